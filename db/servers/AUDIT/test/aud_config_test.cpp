// The audit specification and column logging files, and the trace log.
#include "db/servers/AUDIT/aud_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "db/servers/AUDIT/test/aud_test_log.h"
#include "test/support/kse_test.h"

namespace {

using audtest::logged;

// Every test runs in its own temporary directory: lib holds the two configuration files that the
// tests write, log receives the trace file. Because the environment members are constructed before
// SetUp runs, the reset there already works with the new directory.
class AuditConfig : public testing::Test {
 protected:
  // The forget calls drop what an earlier test in the same process left behind. Without them a
  // specification or auditset read by one test would still decide the next one.
  void SetUp() override {
    ksetest::make_dirs(root_.file("lib"));
    ksetest::make_dirs(root_.file("log"));
    al_env_forget();
    al_fname_install();  // as the base initialisation of a program does
    audit_config_forget();
    logged().clear();
    dbs_errno = 0;
  }
  void TearDown() override {
    audit_config_forget();
    al_env_forget();
  }
  void spec_file(const std::string& text) { ASSERT_TRUE(ksetest::write_file(root_.file("lib/audit_spec"), text)); }
  void set_file(const std::string& text) { ASSERT_TRUE(ksetest::write_file(root_.file("lib/audit_set"), text)); }
  // Every column gets the same type 3, depth 1 and size 4, since the column logging tests tell
  // columns apart by name alone. The names are copied without a length check, so callers must pass
  // names that fit the AuditDD and AuditColumn arrays.
  static AuditDD table(const char* name, int company, std::vector<const char*> columns = {}) {
    AuditDD a;
    std::strcpy(a.table, name);
    a.company = static_cast<int16_t>(company);
    for (const char* c : columns) {
      AuditColumn col{};
      std::strcpy(col.name, c);
      col.type = 3;
      col.depth = 1;
      col.size = 4;
      a.columns.push_back(col);
    }
    return a;
  }
  // The file name ends in the process id, so a test must pass the same getpid() to audit_init_log
  // for this path to match.
  std::string trace_file() const { return root_.file("log/audit.log." + std::to_string(getpid())); }
  // Must stay the first of these members: kse_ and log_ take their values from its path when they
  // are constructed, and members are initialised in the order of declaration.
  ksetest::TempDir root_{"aud_config"};
  ksetest::ScopedEnv kse_{"KSE", root_.path()};
  ksetest::ScopedEnv log_{"KSE_LOG", root_.file("log")};
  ksetest::ScopedEnv min_{"AUD_NO_MINSEQSIZE", nullptr};
  ksetest::ScopedEnv bits_{"AUDITLOG", nullptr};
  audtest::LogCapture capture_;
};

// The rows show how an entry is matched. A table key may be a leading part of the name (tc,
// tcabc), and an empty company field applies to company 7 as well. Where no entry applies, the
// defaults 999, 4 and 2097152 remain. Sizes take K or M in either case: 4M is 4 * 1048576 =
// 4194304.
TEST_F(AuditConfig, SpecificationEntriesSetTheLimits) {
  struct Case {
    std::string file;
    const char* table;
    int company;
    // A result of 1 means that the header was refused, and to, security and size are then not
    // compared. The zeros in such rows are fillers.
    int result, to, security, size;
    // Null where no message is looked for. Some rows expect a message together with result 0,
    // because a warning does not stop the header from being made.
    const char* message;
  } cases[] = {
      {"tcabc:*:TOSEQ 10 MAXSEQSIZE 4M\n", "tcabc001", 5, 0, 10, 4, 4194304, nullptr},
      {"tcabc:*:TOSEQ 10 MAXSEQSIZE 4M\n", "tcxyz001", 5, 0, 999, 4, 2097152, nullptr},
      {"# comment\ntc:001,002:toseq 20 security 12\n", "tcabc001", 2, 0, 20, 12, 2097152, nullptr},
      {"tc:001,002:TOSEQ 20\n", "tcabc001", 3, 0, 999, 4, 2097152, nullptr},
      {"tccom100::TOSEQ 30 MAXSEQSIZE 2048k\n", "tccom100", 7, 0, 30, 4, 2097152, nullptr},
      {"{kelo}tcabc::TOSEQ 7\n", "tcabc001", 1, 0, 7, 4, 2097152, "can not have user specific entry"},
      {"{kelo tcabc::TOSEQ 7\n", "tcabc001", 1, 0, 999, 4, 2097152, nullptr},
      {"tc:01:TOSEQ 7\n", "tcabc001", 1, 0, 999, 4, 2097152, "invalid company number"},
      {"tc:*:MAXSEQSIZE 512K\n", "tcabc001", 1, 1, 0, 0, 0, "Smallest allowed is 1048576"},
      {"tc:*:MAXSEQSIZE 21M\n", "tcabc001", 1, 1, 0, 0, 0, "Largest allowed is 20971520"},
      {"tc:*:SECURITY 49\n", "tcabc001", 1, 1, 0, 0, 0, "invalid SECURITY(49)"},
      // Values are read whole: what a short or 32 bits would make of them
      // (10; 4194304) is never taken.
      {"tc:*:TOSEQ 65546\n", "tcabc001", 1, 1, 0, 0, 0, "invalid TOSEQ ( 65546 ) specified. Valid Range is 2-999."},
      {"tc:*:MAXSEQSIZE 4100M\n", "tcabc001", 1, 1, 0, 0, 0, "invalid MAXSEQSIZE(4299161600)"},
      {"tc:*:TOSEQ 9 SEQREUSE\n", "tcabc001", 1, 0, 9, 4, 2097152, "the obsolete 'SEQREUSE' flag was used"},
      {"tx:*:TOSEQ 5\n*:*:TOSEQ 6\n", "tcabc001", 1, 0, 6, 4, 2097152, nullptr},
      {"tc:*:" + std::string(520, ' ') + "TOSEQ 5\n", "tcabc001", 1, 0, 999, 4, 2097152, "cut to 511 characters"},
  };
  for (const Case& c : cases) {
    // The specification must be forgotten before each row or the file of the row before would
    // still apply. Clearing the log keeps an earlier row's message from satisfying this one.
    audit_config_forget();
    logged().clear();
    dbs_errno = 0;
    spec_file(c.file);
    AuditDD a = table(c.table, c.company);
    EXPECT_EQ(mk_info_hdr(&a), c.result) << c.file;
    if (c.result == 0) {
      EXPECT_EQ(a.info.to, c.to) << c.file;
      EXPECT_EQ(a.info.security, c.security) << c.file;
      EXPECT_EQ(a.info.max_seq_size, c.size) << c.file;
      EXPECT_EQ(a.info.end, -1);
      // The version is padded with blanks to four characters, the width it has in the info file.
      EXPECT_STREQ(a.info.version, "2   ");
    } else {
      EXPECT_EQ(dbs_errno, AUD_E_SETUP) << c.file;
    }
    if (c.message != nullptr) {
      EXPECT_NE(logged().find(c.message), std::string::npos) << c.file << logged();
    }
  }
  // Below the lower bound only with AUD_NO_MINSEQSIZE.
  audit_config_forget();
  // 512K is 524288, half of the 1048576 that the table above names as the smallest allowed. The
  // same entry is refused there and accepted here, with the environment variable as the
  // difference.
  spec_file("tc:*:MAXSEQSIZE 512K\n");
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  AuditDD a = table("tcabc001", 1);
  ASSERT_EQ(mk_info_hdr(&a), 0);
  EXPECT_EQ(a.info.max_seq_size, 524288);
}

TEST_F(AuditConfig, AMissingSpecificationGivesTheDefaultsAndIsTriedAgain) {
  // Two tables are asked for so that the message can be expected twice: a failed read is not
  // remembered as an empty specification.
  for (const char* name : {"tcabc001", "tcabc002"}) {
    AuditDD a = table(name, 1);
    EXPECT_EQ(mk_info_hdr(&a), 0);
    EXPECT_EQ(a.info.to, 999);
  }
  const std::string missing = "Cannot read file '" + root_.file("lib/audit_spec") + "': errno 2";
  const size_t first = logged().find(missing);
  ASSERT_NE(first, std::string::npos) << logged();
  // The search starts one character behind the first hit, so it succeeds only if the message was
  // logged a second time.
  EXPECT_NE(logged().find(missing, first + 1), std::string::npos) << logged();
  // Written without a call to audit_config_forget, so the limit of 50 can only come from
  // mk_info_hdr trying the file again.
  spec_file("*:*:TOSEQ 50\n");
  AuditDD a = table("tcabc003", 1);
  EXPECT_EQ(mk_info_hdr(&a), 0);
  EXPECT_EQ(a.info.to, 50);
}

TEST_F(AuditConfig, ColumnLoggingEntriesDecidePerTableAndColumn) {
  set_file("# per table and column\n"
           "tcabc001:*:Y\n"
           "tcabc001:*:N:col1\n"
           "tc:*:Y:col2\n"
           "tcxyz001:001:N\n"
           "tcxyz001:001:Y\n"
           "tcuvw001:001:Y\n"
           "tcuvw001:001:N\n"
           "garbage line\n"
           "tcrst001:001:maybe\n"
           "tcrst001:" + std::string(4100, '1') + ":Y\n"
           "tcrst001:001:Y\n");
  audit_read_auditset();
  EXPECT_NE(logged().find("Warning no columns allowed with partial table specification"), std::string::npos);
  // The text is compared letter for letter, so it has to follow the spelling that is logged.
  EXPECT_NE(logged().find("Entry ingnored: tc:*:Y:col2"), std::string::npos) << logged();
  EXPECT_NE(logged().find("Error while reading auditset at line 9\ngarbage line"), std::string::npos) << logged();
  EXPECT_NE(logged().find("Error while reading auditset at line 10"), std::string::npos) << logged();
  EXPECT_NE(logged().find("Line 11 of auditset longer than 4094 characters; ignored"), std::string::npos) << logged();
  // Company 5 is reached through the * entries. The table entry says Y for all columns and the
  // entry for col1 takes that column out, which gives 0, 1, 1 and the per-column level.
  AuditDD abc = table("tcabc001", 5, {"col1", "col2", "col3"});
  EXPECT_EQ(audit_is_column_always_logged(&abc, 0), 0);
  EXPECT_EQ(audit_is_column_always_logged(&abc, 1), 1);
  EXPECT_EQ(audit_is_column_always_logged(&abc, 2), 1);
  EXPECT_EQ(abc.level, AUD_LOG_PER_COLUMN);
  AuditDD xyz = table("tcxyz001", 1, {"a"}), uvw = table("tcuvw001", 1, {"a"}), rst = table("tcrst001", 1, {"a"});
  EXPECT_EQ(audit_is_column_always_logged(&xyz, 0), 1);  // N then Y: Y
  EXPECT_EQ(audit_is_column_always_logged(&uvw, 0), 1);  // Y then N: stays Y
  EXPECT_EQ(audit_is_column_always_logged(&rst, 0), 1) << logged();  // the line after the long one is read
  // No entry matches the prefix td, so the column falls back to being logged when changed. The
  // partial entry for tc with a column was dropped and plays no part.
  AuditDD other = table("tdxyz001", 1, {"a"});
  EXPECT_EQ(audit_is_column_always_logged(&other, 0), 0);
  EXPECT_EQ(other.level, AUD_LOG_WHEN_CHANGED);
  audit_read_auditset();
  EXPECT_NE(logged().find("auditset already read"), std::string::npos);
}

// The table's key is looked up in a fixed order; the first found decides.
TEST_F(AuditConfig, TheEightKeysAreTriedInOrder) {
  // The keys run from the whole table name to the name without its last three digits, then its
  // first two characters, then *. At each of these steps the company's own number comes before the
  // * for all companies.
  const std::vector<std::string> keys = {"tcabc001:005", "tcabc001:*", "tcabc:005", "tcabc:*",
                                         "tc:005",       "tc:*",       "*:005",     "*:*"};
  // With winner 2, for example, the file holds tcabc:005:N followed by Y for the five later keys.
  // If one of those were tried earlier, the result would be 1 instead of 0.
  for (size_t winner = 0; winner < keys.size(); ++winner) {
    // The winner says N; every key behind it says Y.
    std::string text = keys[winner] + ":N\n";
    for (size_t k = winner + 1; k < keys.size(); ++k) text += keys[k] + ":Y\n";
    audit_config_forget();
    set_file(text);
    audit_read_auditset();
    AuditDD a = table("tcabc001", 5, {"c"});
    EXPECT_EQ(audit_is_column_always_logged(&a, 0), 0) << keys[winner];
    EXPECT_EQ(a.level, AUD_LOG_WHEN_CHANGED) << keys[winner];
    // An N gives the same answer as the default, so for the last key the check above could not
    // tell a match from no match. Here the following key stands alone with Y, and only a real
    // match gives 1.
    if (winner + 1 < keys.size()) {
      audit_config_forget();
      set_file(keys[winner + 1] + ":Y\n");
      audit_read_auditset();
      AuditDD b = table("tcabc001", 5, {"c"});
      EXPECT_EQ(audit_is_column_always_logged(&b, 0), 1) << keys[winner + 1];
    }
  }
  // Not read at all: the default, with one warning.
  audit_config_forget();
  // The file on disk still holds entries, but audit_read_auditset has not been called since the
  // forget. The query does not read the file by itself.
  AuditDD a = table("tcabc001", 5, {"c"});
  EXPECT_EQ(audit_is_column_always_logged(&a, 0), 0);
  EXPECT_NE(logged().find("auditset info not initialized; using default"), std::string::npos);
}

TEST_F(AuditConfig, TheTraceLogDumpsRowsAndHeaders) {
  // The value is octal: 036 is 2 + 4 + 8 + 16, so bit 1 is left off. It has to be set before
  // audit_init_log.
  ksetest::ScopedEnv bits("AUDITLOG", "036");
  audit_init_log(getpid());
  ASSERT_EQ(audit_trace_bits(), 036);
  AuditDD a = table("tcabc001", 5);
  a.primary = 1;
  // The sum of the three column sizes below, 2 + 4 + 6. With primary at 1, only the first column
  // is dumped as part of the primary index.
  a.row_length = 12;
  AuditColumn key{"k", 2, 1, 2}, when{"d", 7, 1, 4}, text{"t", 6, 1, 6};
  a.columns = {key, when, text};
  audit_dump_dd("audit_handle_ddinfo", a);
  // The data holds the columns back to back, high byte first: 00 2a is 42, and 00 37 b9 dc is
  // 3652060, one more than MAX_DATE. The strings are built with explicit lengths because they
  // contain zero bytes, at which a plain literal would end.
  AuditRow row{0, 7, 0x01020304, 'I', std::string("\x00\x2a", 2) + std::string("\x00\x37\xb9\xdc", 4) + "abcdef"};
  // Nine fixed bytes and 12 bytes of data give the 21 that the dump shows as the row length.
  row.length = static_cast<uint16_t>(9 + row.data.size());
  audit_dump_row("mk_insert_row", a, row);
  // An update carries a two-byte field number, a flag and, for Y, the old and the new value.
  // Fields count from 0, so field 1 is the date column: old value 0 lies below MIN_DATE, new value
  // 1 is the first day.
  AuditRow update{0, 8, 0, 'U', std::string("\x00\x01Y", 3) + std::string("\x00\x00\x00\x00", 4) + std::string("\x00\x00\x00\x01", 4)};
  update.length = static_cast<uint16_t>(9 + update.data.size());
  audit_dump_row("mk_update_row", a, update);
  AuditTranHeader t{};
  std::strcpy(t.user, "kelo");
  t.id1 = 1766664000;
  // In decimal this is 65536 + 4660 = 70196, the second number of the GATI line.
  t.id2 = 0x00011234;
  audit_dump_tran_hdr("flush_to_file", t);
  audit_dump_2phase("flush_to_file", "tcabc001", 3, 111, nullptr);
  audit_trace("not written: bit 1 is off\n");
  // Closed before the file is read, so that the dump is complete on disk.
  audit_close_log();
  struct stat st {};
  // lstat looks at the entry itself and not at the target of a link, so the mode checked is that
  // of the trace file.
  ASSERT_EQ(lstat(trace_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string dump = ksetest::read_file(trace_file());
  // Each part is searched for on its own. The order of the parts and the text between them are not
  // checked.
  for (const char* part : {
           "\t\t*** Audit DD Information in audit_handle_ddinfo()***\n\n",
           "k                \t\t02\t2\t1  (Primary Index Part)\n",
           "\n\t\t*** AUDIT_ROW in mk_insert_row() ***\nRow length = 21\nSNAT = 7\n"
           "Appl Info = <0x01><0x02><0x03><0x04>\nAction = Insert Row\n\n",
           "Col name <k> : \t<42>\n",
           "Col name <d> : \t<3652060> > MAX_DATE (3652059)\n",
           "Col name <t> : \t<abcdef>\n",
           "Action = Update Row\n\nField  No. <1> : OLD VALUE : \t<0> < MIN_DATE (1)\nNEW VALUE : \t<1> 1/1/1\n",
           "\n\t\t*** TRAN HDR in flush_to_file() ***\n",
           "varnel_user\t: kelo\n",
           "GATI   \t\t: ( 1766664000, 70196 )\n",
           "\n\t\t*** 2-Phase Table in flush_to_file() ***\n",
       })
    EXPECT_NE(dump.find(part), std::string::npos) << part << "\n---\n" << dump;
  EXPECT_EQ(dump.find("not written"), std::string::npos);
}

TEST_F(AuditConfig, TheTraceLogIsNeverOpenedThroughALink) {
  ksetest::ScopedEnv bits("AUDITLOG", "1");
  const std::string target = root_.file("elsewhere");
  ASSERT_TRUE(ksetest::write_file(target, "kept\n"));
  // The link takes exactly the name that audit_init_log would open, so it must be in place before
  // that call.
  ASSERT_EQ(symlink(target.c_str(), trace_file().c_str()), 0);
  audit_init_log(getpid());
  // The setting asks for bit 1, but after the refused open the bits read 0, and the audit_trace
  // call that follows leaves the target as it was.
  EXPECT_EQ(audit_trace_bits(), 0);
  audit_trace("In nothing\n");
  EXPECT_EQ(ksetest::read_file(target), "kept\n");
  EXPECT_NE(logged().find("fopen failed for audit.log."), std::string::npos) << logged();
}

TEST_F(AuditConfig, TheNearEndWarningFollowsTheSetting) {
  ksetest::ScopedEnv bits("AUDITLOG", "1");
  audit_init_log(getpid());
  AuditDD a = table("tcabc001", 1);
  // Fills the whole header first. The two values set afterwards leave 10 - 6 = 4 sequences.
  audit_new_info_hdr("tcabc001", 1, &a.info);
  a.info.to = 10;
  a.info.current = 6;
  audit_near_end_warning(a);  // 4 left: quiet at the default 3
  {
    // The setting lasts only for this block. It is set after audit_init_log, so it must be looked
    // up when the warning is decided: 4 left is within 5 but not within the default 3.
    ksetest::ScopedEnv near("AUDIT_NEAR_TOSEQ", "5");
    audit_near_end_warning(a);
  }
  audit_close_log();
  const std::string dump = ksetest::read_file(trace_file());
  const std::string line = "NEAR_END: WARNING : End of sequence approaching ... Curr 6 End 10\n";
  const size_t at = dump.find(line);
  EXPECT_NE(at, std::string::npos) << dump;
  // A second line would mean that the first call had warned as well.
  EXPECT_EQ(dump.find(line, at + 1), std::string::npos) << dump;
}

}  // namespace
