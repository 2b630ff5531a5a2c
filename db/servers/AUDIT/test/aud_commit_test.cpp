// A client transaction's audit rows through to the audit files: rows and
// their buffering, the first commit into a new table, sequence switches,
// the checks against the files on disk, a failing table among several, and
// a server killed at every write of a commit. The independent reader
// test/peers/auditread judges every file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_io.h"
#include "db/servers/AUDIT/aud_seq.h"
#include "db/servers/AUDIT/aud_trans.h"
#include "db/servers/AUDIT/aud_write.h"
#include "db/servers/AUDIT/test/aud_test_log.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "test/support/kse_test.h"

namespace {

using audtest::bytes;
using audtest::logged;

constexpr int kRowLength = 10;

// One server's view: the table records and the session of a client.
struct Server {
  std::vector<std::unique_ptr<AuditDD>> dds;
  std::vector<std::unique_ptr<AuditTable>> tables;
  AuditSessionRec session;
  Server() {
    session.id = 1;
    std::strcpy(session.name, "sess1");
  }
  // A table tcabc<n> of company 5: k1 (2 bytes) and k2 (4) of the primary
  // index, then val (4).
  AuditTable* table(const char* name) {
    auto dd = std::make_unique<AuditDD>();
    std::strcpy(dd->table, name);
    dd->company = 5;
    dd->columns = {{"k1", 2, 1, 2}, {"k2", 6, 1, 4}, {"val", 3, 1, 4}};
    dd->offsets = {0, 2, 6};
    dd->primary = 2;
    dd->dd_row_length = kRowLength;
    dd->row_length = 10;
    // As the dictionary's build does: the audit folder is made.
    EXPECT_EQ(check_audit_setup(dd.get()), 0);
    auto t = std::make_unique<AuditTable>();
    t->dd = dd.get();
    t->session = &session;
    dds.push_back(std::move(dd));
    tables.push_back(std::move(t));
    return tables.back().get();
  }
  ~Server() {
    for (auto& t : tables) {
      audit_release_segments(t.get());
      delete t->mem;
    }
    audit_handlers_forget();
  }
  std::vector<AuditTable*> all() {
    std::vector<AuditTable*> v;
    for (auto& t : tables) v.push_back(t.get());
    return v;
  }
  int commit(int32_t id) {
    session.tid[0] = 1766664000 + id;
    session.tid[1] = id;
    session.commit_time = 1766664000 + id;
    std::vector<AuditTable*> v = all();
    return audit_commit(&session, v);
  }
};

std::string row(int k1, const char* k2, int val) {
  std::string r(kRowLength, '\0');
  r[0] = static_cast<char>(k1 >> 8);
  r[1] = static_cast<char>(k1);
  std::memcpy(&r[2], k2, 4);
  for (int i = 0; i < 4; ++i) r[6 + i] = static_cast<char>(val >> (24 - 8 * i));
  return r;
}

class AuditCommit : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.write("lib/auditdef6.2", "*:*:" + inst_.path("audit") + "\n"));
    ksetest::make_dirs(inst_.path("tmp"));
    al_env_forget();
    al_fname_forget();
    al_fname_install();
    audit_config_forget();
    aud_io_reset();
    audit_set_lock_retry(600);
  }
  void TearDown() override {
    audit_handlers_forget();
    audit_config_forget();
    al_fname_forget();
    al_env_forget();
  }
  std::string info(const char* table = "tcabc001") const {
    char out[1024];
    EXPECT_EQ(audit_info_path(table, 5, out, sizeof out), 1);
    return out;
  }
  std::string seq(int n, const char* table = "tcabc001") const {
    char out[1024];
    EXPECT_EQ(mk_seq_filename(info(table).c_str(), n, out, sizeof out), 1);
    return out;
  }
  // auditread's verdict (exit 0) and its listing.
  std::string read_back(const char* table = "tcabc001", int* status = nullptr) const {
    ksetest::RunResult r = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/test/peers/auditread/auditread.py", info(table)});
    if (status != nullptr) *status = r.status;
    EXPECT_TRUE(status != nullptr || r.status == 0) << r.out << r.err;
    return r.out + r.err;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  }
  static off_t size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  void spec(const std::string& text) {
    ASSERT_TRUE(inst_.write("lib/audit_spec", text));
    audit_config_forget();
  }
  ksetest::Installation inst_;
  audtest::LogCapture capture_;
};

TEST_F(AuditCommit, TheFirstCommitMakesTheFolderTheInfoFileAndSequenceZero) {
  Server s;
  AuditTable* t = s.table("tcabc001");
  ASSERT_EQ(check_audit_setup(t->dd), 0);
  EXPECT_EQ(access(inst_.path("audit/atcabc").c_str(), F_OK), 0);
  ASSERT_EQ(audit_exec_row(t, 22, bytes(row(1, "AB01", 5)), 1), 0);
  const std::string update = row(1, "AB01", 5) + row(1, "AB01", 6);
  ASSERT_EQ(audit_exec_row(t, 23, bytes(update), 2), 0);
  const std::string unchanged = row(1, "AB01", 6) + row(1, "AB01", 6);
  ASSERT_EQ(audit_exec_row(t, 23, bytes(unchanged), 3), 0);  // no audited column changed: no row
  ASSERT_EQ(audit_exec_row(t, 21, bytes(row(1, "AB01", 6)), 4), 0);
  ASSERT_EQ(audit_exec_table(t, 5), 0);
  EXPECT_EQ(t->tran.rows, 4);
  ASSERT_EQ(s.commit(1), 0) << logged();
  EXPECT_EQ(size_of(info()), 41 + 101);
  const std::string listing = read_back();
  EXPECT_NE(listing.find("row @189 snat=1 appl=0 I 00014142303100000005"), std::string::npos) << listing;
  EXPECT_NE(listing.find("snat=2 appl=0 U 0N:0001 1N:41423031 2Y:0000000500000006"), std::string::npos) << listing;
  EXPECT_NE(listing.find("snat=4 appl=0 D"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" L "), std::string::npos) << listing;
  EXPECT_NE(listing.find("status=0x9 rows=4 id=(1766664001,0x00000001)"), std::string::npos) << listing;
  EXPECT_EQ(size_of(seq(0)), 75 + 36 + 78 + 21 + 34 + 21 + 11);
  // The reply's entry: sequence 0 at the first transaction's offset.
  ASSERT_EQ(s.session.ti_list.size(), 1u);
  EXPECT_EQ(s.session.ti_list[0].table, "tcabc001");
  EXPECT_EQ(s.session.ti_list[0].seqnr, 0);
  EXPECT_EQ(s.session.ti_list[0].offset, 111);
  struct stat st {};
  ASSERT_EQ(stat(seq(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditCommit, RowsSpillToTheOverflowFileInOrderAndAreCountedToTheLimit) {
  Server s;
  AuditTable* t = s.table("tcabc001");
  // 3,000 inserts of 21 bytes: 63,000 bytes, past the five segments.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", i)), i + 1), 0);
  const std::string overflow = audit_overflow_path(s.session);
  struct stat st {};
  ASSERT_EQ(stat(overflow.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, AUD_CHUNK);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(logged().find("Overflow file required. Sess sess1 Table tcabc001005"), std::string::npos);
  ASSERT_EQ(s.commit(1), 0) << logged();
  // The file stays for the session's next transaction.
  struct stat kept {};
  ASSERT_EQ(stat(overflow.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, st.st_ino);
  const std::string listing = read_back();
  EXPECT_EQ(count(listing, " I "), 3000u);
  // In the order of the actions: the SNATs follow each other.
  size_t at = 0;
  for (int i = 1; i <= 3000; i += 499) {
    const size_t found = listing.find("snat=" + std::to_string(i) + " ", at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
  }
  // The 32768th action of one table in one transaction fails.
  for (int i = 0; i < AUD_MAX_ROWS; ++i) ASSERT_EQ(audit_exec_table(t, 5), 0) << i;
  dbs_errno = 0;
  EXPECT_EQ(audit_exec_table(t, 5), -1);
  EXPECT_EQ(dbs_errno, AUD_E_COMMIT);
  EXPECT_NE(logged().find("Reached maximum audit records/table per\ntransaction. Session sess1, table tcabc001005 "
                          "Limit = 32767. ABORT !!!"),
            std::string::npos);
  std::vector<AuditTable*> v = s.all();
  audit_abort(&s.session, v);
  EXPECT_EQ(size_of(overflow), 7 * AUD_CHUNK);
  // A transaction spills into the same file from its start: the second
  // transaction's rows are its own, behind the first's.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "CD02", i)), i + 1), 0);
  ASSERT_EQ(s.commit(2), 0) << logged();
  const std::string second = read_back();
  EXPECT_EQ(count(second, " I "), 6000u);
  EXPECT_EQ(count(second, "43443032"), 3000u);  // "CD02"
  EXPECT_EQ(count(second, "tran @"), 2u);
  // The session ends: the file goes.
  audit_remove_overflow(&s.session);
  EXPECT_NE(access(overflow.c_str(), F_OK), 0);
}

// The overflow file is only ever one the session made: a file already at
// its name (not a dead server's: those went at attach) is neither written
// nor read, and the row that needed the spill fails; one put at its name
// after the session's file was removed by others stays at the session's
// end.
TEST_F(AuditCommit, AFileAtTheOverflowNameThatTheSessionDidNotMakeIsNeitherUsedNorRemoved) {
  Server s;
  AuditTable* t = s.table("tcabc001");
  const std::string overflow = audit_overflow_path(s.session);
  ASSERT_TRUE(ksetest::write_file(overflow, "not the server's"));
  int failed_at = 0;
  for (int i = 0; i < 3000 && failed_at == 0; ++i)
    if (audit_exec_row(t, 22, bytes(row(i, "AB01", i)), i + 1) != 0) failed_at = i + 1;
  EXPECT_EQ(failed_at, AUD_CHUNK / 21 + 1);  // the row that crossed the five segments
  EXPECT_EQ(dbs_errno, EEXIST);
  EXPECT_NE(logged().find("Session sess1 Overflow file " + overflow + " open failed"), std::string::npos) << logged();
  EXPECT_EQ(ksetest::read_file(overflow), "not the server's");
  std::vector<AuditTable*> v = s.all();
  audit_abort(&s.session, v);
  EXPECT_EQ(ksetest::read_file(overflow), "not the server's");
  ASSERT_EQ(unlink(overflow.c_str()), 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", i)), i + 1), 0);
  ASSERT_EQ(unlink(overflow.c_str()), 0);
  ASSERT_TRUE(ksetest::write_file(overflow, "another's"));
  ASSERT_EQ(s.commit(1), 0) << logged();
  EXPECT_EQ(count(read_back(), " I "), 3000u);
  audit_remove_overflow(&s.session);
  EXPECT_EQ(ksetest::read_file(overflow), "another's");
}

// What a session's overflow file keeps between transactions is bounded: a
// transaction that spilled more leaves it cut to AUD_OVERFLOW_KEPT.
TEST_F(AuditCommit, ALongSpillIsCutWhenItsTransactionEnds) {
  Server s;
  AuditTable* tables[] = {s.table("tcabc001"), s.table("tcabc002")};
  // 2 x 25,000 updates of every column: 40 bytes each, 19 chunks a table.
  for (AuditTable* t : tables)
    for (int i = 0; i < 25000; ++i) {
      const std::string update = row(i, "AB01", i) + row(i + 1, "CD02", i + 1);
      ASSERT_EQ(audit_exec_row(t, 23, bytes(update), i + 1), 0);
    }
  const std::string overflow = audit_overflow_path(s.session);
  EXPECT_EQ(size_of(overflow), 38 * AUD_CHUNK);
  ASSERT_EQ(s.commit(1), 0) << logged();
  EXPECT_EQ(size_of(overflow), AUD_OVERFLOW_KEPT);
  for (const char* name : {"tcabc001", "tcabc002"}) EXPECT_EQ(count(read_back(name), " U "), 25000u) << name;
  audit_remove_overflow(&s.session);
}

TEST_F(AuditCommit, SequencesSwitchOnSizeOnChangedColumnsAndRefuseWhatCannotFit) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K TOSEQ 3\n");
  Server s;
  AuditTable* t = s.table("tcabc001");
  // A transaction larger than any sequence: 254, no file made.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", i)), i + 1), 0);
  EXPECT_EQ(s.commit(1), -1);
  EXPECT_NE(logged().find("Long transaction in sess sess1 table tcabc001005. ABORT !!!"), std::string::npos);
  EXPECT_NE(access(info().c_str(), F_OK), 0);
  // Transactions of 10 rows (288 bytes): three fit in 1K with the header.
  int id = 1;
  auto commit_ten = [&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", id)), i + 1), 0);
    return s.commit(id++);
  };
  for (int n = 0; n < 4; ++n) ASSERT_EQ(commit_ten(), 0) << logged();
  std::string listing = read_back();
  EXPECT_NE(listing.find("seq 0 @41 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("status=0x41 transactions=3"), std::string::npos) << listing;
  EXPECT_EQ(size_of(seq(0)), 1024);  // padded to the maximum
  EXPECT_NE(listing.find("seq 1 @142 "), std::string::npos) << listing;
  // An added audited column closes the sequence with 0x02; the new header
  // lists it.
  t->dd->columns.push_back({"extra", 3, 1, 4});
  t->dd->offsets.push_back(6);
  ASSERT_EQ(commit_ten(), 0) << logged();
  listing = read_back();
  EXPECT_NE(listing.find("status=0x42"), std::string::npos) << listing;
  EXPECT_NE(listing.find("columns=4 primary=2 k1/2/1/2 k2/6/1/4 val/3/1/4 extra/3/1/4"), std::string::npos) << listing;
  // Through 3 and back to 0, whose file is still there: 251.
  t->dd->columns.pop_back();
  t->dd->offsets.pop_back();
  int result = 0;
  for (int n = 0; n < 12 && result == 0; ++n) result = commit_ten();
  EXPECT_EQ(result, -1);
  EXPECT_NE(logged().find("Seq no 0 of tcabc001005 exists. Delete it using Audit 4GL"), std::string::npos) << logged();
  read_back();
}

TEST_F(AuditCommit, AMissingCurrentSequenceFileIsReported) {
  Server s;
  AuditTable* t = s.table("tcabc001");
  ASSERT_EQ(audit_exec_row(t, 22, bytes(row(1, "AB01", 1)), 1), 0);
  ASSERT_EQ(s.commit(1), 0);
  ASSERT_EQ(unlink(seq(0).c_str()), 0);
  ASSERT_EQ(audit_exec_row(t, 22, bytes(row(2, "AB01", 2)), 1), 0);
  dbs_errno = 0;
  EXPECT_EQ(s.commit(2), -1);
  EXPECT_NE(logged().find("Open Sequence file tcabc001005.000 found deleted"), std::string::npos) << logged();
  EXPECT_NE(logged().find("for seq. 0 of tcabc001005 is missing. Terminate sequence using Audit 4GL"), std::string::npos)
      << logged();
}

// A failure at the second of three tables: the first keeps its transaction
// with status 2 (and the long-form bit), the third gets nothing, 254.
TEST_F(AuditCommit, AFailingTableRollsBackTheTablesWrittenBeforeIt) {
  Server s;
  AuditTable* tables[] = {s.table("tcabc001"), s.table("tcabc002"), s.table("tcabc003")};
  for (AuditTable* t : tables) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(1, "AB01", 1)), 1), 0);
  ASSERT_EQ(s.commit(1), 0) << logged();
  // A second transaction: each existing table's commit makes 7 calls of the
  // write seam, so the 8th is the second table's first.
  for (AuditTable* t : tables) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(2, "AB01", 2)), 1), 0);
  ksetest::ScopedEnv fault("KSE_AUDIT_IO_FAULT", "8:fail");
  aud_io_reset();
  EXPECT_EQ(s.commit(2), -1);
  EXPECT_NE(logged().find("Sess sess1 : flush_to_file failed for table tcabc002005. ABORT !!!"), std::string::npos)
      << logged();
  EXPECT_NE(read_back("tcabc001").find("status=0xa rows=1 id=(1766664002"), std::string::npos);
  EXPECT_EQ(count(read_back("tcabc002"), "tran @"), 1u);
  EXPECT_EQ(count(read_back("tcabc003"), "tran @"), 1u);
}

// A server killed at each write, truncate, sync and rename of a commit (the
// first into a new table, then one into an existing table, then one that
// switches sequences): the next server commits once more, and every
// answered transaction is there once, in order, the killed one whole or
// absent.
TEST_F(AuditCommit, AServerKilledAtAnyWriteLosesNoAnsweredTransaction) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K\n");
  for (int before = 0; before <= 3; before += 3) {  // 0: a new table; 3: the next commit switches
    for (int n = 1;; ++n) {
      ksetest::remove_tree(inst_.path("audit"));
      int answered = 0;
      {
        Server s;
        AuditTable* t = s.table("tcabc001");
        for (int k = 0; k < before; ++k) {
          for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", k)), i + 1), 0);
          ASSERT_EQ(s.commit(k + 1), 0) << logged();
          ++answered;
        }
      }
      audit_handlers_forget();
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setenv("KSE_AUDIT_IO_FAULT", (std::to_string(n) + ":kill").c_str(), 1);
        aud_io_reset();
        Server s;
        AuditTable* t = s.table("tcabc001");
        for (int i = 0; i < 10; ++i) audit_exec_row(t, 22, bytes(row(i, "KILL", 100)), i + 1);
        _exit(s.commit(100) == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const bool killed = WIFSIGNALED(status);
      {
        Server s;
        AuditTable* t = s.table("tcabc001");
        for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "NEXT", 200)), i + 1), 0);
        ASSERT_EQ(s.commit(200), 0) << "killed at call " << n << "\n" << logged();
      }
      audit_handlers_forget();
      int verdict = 0;
      const std::string listing = read_back("tcabc001", &verdict);
      ASSERT_EQ(verdict, 0) << "killed at call " << n << "\n" << listing;
      const size_t killed_rows = count(listing, "4b494c4c");  // "KILL"
      EXPECT_TRUE(killed_rows == 0 || killed_rows == 10) << n << "\n" << listing;
      if (!killed) {
        EXPECT_EQ(killed_rows, 10u) << n;
      }
      EXPECT_EQ(count(listing, "tran @"), static_cast<size_t>(answered + 1) + (killed_rows ? 1 : 0)) << n << listing;
      EXPECT_EQ(count(listing, "4e455854"), 10u) << n;  // "NEXT", once
      if (!killed) break;  // the commit made fewer calls than n
    }
  }
}

}  // namespace

namespace {

// A commit that wraps around onto a removed sequence with a header of
// another length (an audited column was added) moves the info file's tail
// through a side file. A server killed at each write, truncate, sync and
// rename of that commit leaves nothing the reader rejects; the next server
// completes the move and commits once more.
TEST_F(AuditCommit, AServerKilledDuringAHeaderMoveLosesNoAnsweredTransaction) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K TOSEQ 2\n");
  const std::string reader = ksetest::source_dir() + "/test/peers/auditread/auditread.py";
  auto with_extra_column = [](AuditTable* t) {
    t->dd->columns.push_back({"extra", 3, 1, 4});
    t->dd->offsets.push_back(6);
  };
  for (int n = 1;; ++n) {
    ksetest::remove_tree(inst_.path("audit"));
    {
      // Sequences 0, 1 and 2 full (three transactions of ten rows each).
      Server s;
      AuditTable* t = s.table("tcabc001");
      for (int k = 0; k < 9; ++k) {
        for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", k)), i + 1), 0);
        ASSERT_EQ(s.commit(k + 1), 0) << logged();
      }
    }
    audit_handlers_forget();
    ASSERT_EQ(ksetest::run_program({"python3", reader, "remove", info(), "0"}).status, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("KSE_AUDIT_IO_FAULT", (std::to_string(n) + ":kill").c_str(), 1);
      aud_io_reset();
      Server s;
      AuditTable* t = s.table("tcabc001");
      with_extra_column(t);
      for (int i = 0; i < 10; ++i) audit_exec_row(t, 22, bytes(row(i, "KILL", 100)), i + 1);
      _exit(s.commit(100) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status);
    if (!killed) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "call " << n;
    }
    {
      Server s;
      AuditTable* t = s.table("tcabc001");
      with_extra_column(t);
      for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "NEXT", 200)), i + 1), 0);
      ASSERT_EQ(s.commit(200), 0) << "killed at call " << n << "\n" << logged();
    }
    audit_handlers_forget();
    int verdict = 0;
    const std::string listing = read_back("tcabc001", &verdict);
    ASSERT_EQ(verdict, 0) << "killed at call " << n << "\n" << listing;
    EXPECT_EQ(access((info() + ".mov").c_str(), F_OK), -1) << n;
    EXPECT_NE(listing.find("columns=4 primary=2 k1/2/1/2 k2/6/1/4 val/3/1/4 extra/3/1/4"), std::string::npos)
        << n << "\n" << listing;
    const size_t killed_rows = count(listing, "4b494c4c");  // "KILL"
    EXPECT_TRUE(killed_rows == 0 || killed_rows == 10) << n << "\n" << listing;
    if (!killed) {
      EXPECT_EQ(killed_rows, 10u) << n;
    }
    // Sequences 1 and 2, then the killed one when it got in, then NEXT.
    EXPECT_EQ(count(listing, "tran @"), 7u + (killed_rows ? 1 : 0)) << n << listing;
    EXPECT_EQ(count(listing, "4e455854"), 10u) << n;  // "NEXT", once
    if (!killed) break;  // the commit made fewer calls than n
  }
}

}  // namespace

namespace {

// The sequence a switch goes to must be free: a number never used has no
// file; one the numbers wrap around to must have been removed by the audit
// tools (its header marked, its file gone). Each other state is 251 with
// what to do. A sequence the tools terminated is switched from at the next
// commit.
TEST_F(AuditCommit, ASwitchGoesOnlyToAFreeSequence) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K TOSEQ 2\n");
  const std::string reader = ksetest::source_dir() + "/test/peers/auditread/auditread.py";
  auto remove = [&](int n) { return ksetest::run_program({"python3", reader, "remove", info(), std::to_string(n)}); };
  auto touch = [&](int n) { ksetest::write_file(seq(n), "stray"); };
  struct Case {
    const char* name;
    int before;  // commits of ten rows first: 3 fill sequence 0, 9 all three
    std::function<void()> prepare;
    const char* logged;  // null: the switch succeeds
  };
  const Case cases[] = {
      {"a new number", 3, [] {}, nullptr},
      {"a new number with a stray file", 3, [&] { touch(1); },
       "for seq. 1 of tcabc001005 exists. Delete it using unix command"},
      {"wrapped onto a removed sequence", 9, [&] { remove(0); }, nullptr},
      {"wrapped onto a deleted file not marked", 9, [&] { unlink(seq(0).c_str()); },
       "does not exists. Mark the sequence as deleted using Audit 4GL"},
      {"wrapped onto a marked sequence whose file is back", 9,
       [&] {
         remove(0);
         touch(0);
       },
       "exists although marked deleted. Delete it using unix command"},
      {"wrapped onto a sequence still there", 9, [] {}, "Seq no 0 of tcabc001005 exists. Delete it using Audit 4GL"},
  };
  for (const Case& c : cases) {
    ksetest::remove_tree(inst_.path("audit"));
    logged().clear();
    Server s;
    AuditTable* t = s.table("tcabc001");
    int id = 1;
    auto commit_ten = [&] {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", id)), i + 1), 0);
      return s.commit(id++);
    };
    for (int k = 0; k < c.before; ++k) ASSERT_EQ(commit_ten(), 0) << c.name << "\n" << logged();
    c.prepare();
    const int result = commit_ten();
    if (c.logged == nullptr) {
      EXPECT_EQ(result, 0) << c.name << "\n" << logged();
      read_back();
    } else {
      EXPECT_EQ(result, -1) << c.name;
      EXPECT_EQ(dbs_errno, AUD_E_COMMIT) << c.name;
      EXPECT_NE(logged().find(c.logged), std::string::npos) << c.name << "\n" << logged();
    }
  }

  // Terminated by the tools: the next commit closes the sequence with 0x04
  // and goes into the next one.
  ksetest::remove_tree(inst_.path("audit"));
  Server s;
  AuditTable* t = s.table("tcabc001");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", 1)), i + 1), 0);
  ASSERT_EQ(s.commit(1), 0) << logged();
  ASSERT_EQ(ksetest::run_program({"python3", reader, "terminate", info()}).status, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", 2)), i + 1), 0);
  ASSERT_EQ(s.commit(2), 0) << logged();
  const std::string listing = read_back();
  EXPECT_NE(listing.find("seq 0 @41 start="), std::string::npos) << listing;
  EXPECT_NE(listing.find("status=0x44 transactions=1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seq 1 "), std::string::npos) << listing;
}

}  // namespace

namespace {

// A server whose table another server switched to a new sequence in the
// meantime follows it: its next commit goes into that sequence.
TEST_F(AuditCommit, AnotherServersSwitchIsFollowed) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K\n");
  Server s;
  AuditTable* t = s.table("tcabc001");
  auto commit_ten = [&](Server& server, AuditTable* table, int id) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(audit_exec_row(table, 22, bytes(row(i, "AB01", id)), i + 1), 0);
    return server.commit(id);
  };
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(commit_ten(s, t, id), 0) << logged();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    audit_handlers_forget();
    Server other;
    _exit(commit_ten(other, other.table("tcabc001"), 4) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(commit_ten(s, t, 5), 0) << logged();
  const std::string listing = read_back();
  EXPECT_NE(listing.find("status=0x41 transactions=3"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seq 1 @142 "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("seq 2 "), std::string::npos) << listing;
  EXPECT_EQ(count(listing, "tran @"), 5u) << listing;
}

}  // namespace

namespace {

// Descriptors run out in the middle of a commit: the second table's open
// gives up the first table's files (least recently used), and when the
// second table then fails, the first is opened again, checked and its
// transaction rewritten with status 2.
TEST_F(AuditCommit, ATableWhoseFilesWereGivenUpIsReopenedForItsRollback) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K\n");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Server s;
    AuditTable* a = s.table("tcabc001");
    AuditTable* b = s.table("tcabc002");
    for (AuditTable* t : {a, b})
      for (int i = 0; i < 5; ++i) audit_exec_row(t, 22, bytes(row(i, "AB01", 1)), i + 1);
    if (s.commit(1) != 0) _exit(2);
    // Both tables' files were open; the second's are closed, and no
    // descriptor is left for them.
    audit_close_tbl_files(b->dd);
    const int next = dup(0);
    close(next);
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(next);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    for (int i = 0; i < 5; ++i) audit_exec_row(a, 22, bytes(row(i, "AB01", 2)), i + 1);
    // Too long for any sequence of 1K: the second table fails.
    for (int i = 0; i < 40; ++i) audit_exec_row(b, 22, bytes(row(i, "AB01", 2)), i + 1);
    const int result = s.commit(2);
    if (result != -1 || dbs_errno != AUD_E_COMMIT) _exit(4);
    // The first table's files were the ones given up, its locks with them.
    if (logged().find("A handler with locks was chosen as LRU. Table tcabc001005.") == std::string::npos) {
      std::fprintf(stderr, "%s", logged().c_str());
      _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << logged();
  const std::string listing = read_back("tcabc001");
  EXPECT_NE(listing.find("status=0x9 rows=5 id=(1766664001"), std::string::npos) << listing;
  EXPECT_NE(listing.find("status=0xa rows=5 id=(1766664002"), std::string::npos) << listing;
  EXPECT_EQ(count(read_back("tcabc002"), "tran @"), 1u);
}

}  // namespace

namespace {

// The same commit, stopped between its tables: the first table's files were
// given up for the second's (descriptors ran out), and another server
// commits into the first table before the second one fails. The rollback
// of the first table's transaction finds it where it was written, or fails
// with 254 when the sequence it lay in is not the one written any more,
// rewriting nothing of the other server's.
TEST_F(AuditCommit, ARollbackAfterAnotherServersCommitsFindsItsOwnTransactionOrNone) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K TOSEQ 2\n");
  const std::string reader = ksetest::source_dir() + "/test/peers/auditread/auditread.py";
  const std::string changed = "Seq header for tcabc001005.000 was changed after it was closed for LRU. ABORT";
  struct Case {
    const char* name;
    int commits;     // of five rows by the other server; 183 bytes each
    int remove_at;   // after this many the tools remove sequence 0 (0: never)
    bool rewritten;  // the rollback lands (else 254 and nothing rewritten)
    size_t listed;   // committed transactions the reader lists
  };
  // Sequence 0 holds the stopped server's two transactions (477 bytes):
  // two more fill it, the third switches to 1, the seventh to 2 and the
  // eleventh back to a new 0, with the other server's transactions at the
  // offsets the first 0 had.
  const Case cases[] = {
      {"a commit into the same sequence", 1, 0, true, 2},
      {"a switch to the next sequence", 3, 0, true, 4},
      {"the numbers come round to a new sequence 0", 12, 3, false, 10},
  };
  for (const Case& c : cases) {
    ksetest::remove_tree(inst_.path("audit"));
    logged().clear();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Server s;
      AuditTable* a = s.table("tcabc001");
      AuditTable* b = s.table("tcabc002");
      for (AuditTable* t : {a, b})
        for (int i = 0; i < 5; ++i) audit_exec_row(t, 22, bytes(row(i, "AB01", 1)), i + 1);
      if (s.commit(1) != 0) {
        std::fprintf(stderr, "%s", logged().c_str());
        _exit(2);
      }
      audit_close_tbl_files(b->dd);
      const int next = dup(0);
      close(next);
      rlimit limit {};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(next);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
      for (AuditTable* t : {a, b})
        for (int i = 0; i < 5; ++i) audit_exec_row(t, 22, bytes(row(i, "AB01", 2)), i + 1);
      // The first table takes 7 calls; stopped before the second table's
      // first (its files opened in place of the first's), failed at its
      // second.
      setenv("KSE_AUDIT_IO_FAULT", "8:stop,9:fail", 1);
      aud_io_reset();
      if (s.commit(2) != -1 || dbs_errno != AUD_E_COMMIT) _exit(4);
      const bool refused = logged().find(changed) != std::string::npos;
      if (refused == c.rewritten) {
        std::fprintf(stderr, "%s", logged().c_str());
        _exit(5);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid) << c.name;
    if (!WIFSTOPPED(status)) {
      ADD_FAILURE() << c.name << ": not stopped, status " << status;
      continue;
    }
    {
      Server other;
      AuditTable* t = other.table("tcabc001");
      for (int k = 1; k <= c.commits; ++k) {
        for (int i = 0; i < 5; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "OTHR", k)), i + 1), 0);
        ASSERT_EQ(other.commit(100 + k), 0) << c.name << "\n" << logged();
        if (k == c.remove_at) {
          ASSERT_EQ(ksetest::run_program({"python3", reader, "remove", info(), "0"}).status, 0);
        }
      }
    }
    audit_handlers_forget();
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name << " " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    const std::string listing = read_back();
    EXPECT_EQ(count(listing, "status=0x9 rows=5 "), c.listed) << c.name << "\n" << listing;
    EXPECT_EQ(count(listing, "status=0xa rows=5 id=(1766664002,"), c.rewritten ? 1u : 0u) << c.name << "\n" << listing;
    EXPECT_EQ(count(listing, "status=0xa "), c.rewritten ? 1u : 0u) << c.name << "\n" << listing;
  }
}

}  // namespace

namespace {

// A server keeps a table's files open while other servers fill its
// sequences, the tools remove sequence 0 and the numbers come round to a
// new sequence 0 (within the same second, so with the same start time),
// whose transactions end where this server's last one ended: its next
// commit counts the new sequence's transactions as they are.
TEST_F(AuditCommit, ASequenceMadeAgainUnderItsNumberIsCountedAsItIs) {
  ksetest::ScopedEnv small("AUD_NO_MINSEQSIZE", "1");
  spec("tc:*:MAXSEQSIZE 1K TOSEQ 2\n");
  const std::string reader = ksetest::source_dir() + "/test/peers/auditread/auditread.py";
  Server s;
  AuditTable* t = s.table("tcabc001");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", 1)), i + 1), 0);
  ASSERT_EQ(s.commit(1), 0) << logged();  // sequence 0 ends at 399
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    audit_handlers_forget();
    Server other;
    AuditTable* o = other.table("tcabc001");
    // Two more fill sequence 0, the third goes into 1, the sixth into 2.
    for (int k = 1; k <= 8; ++k) {
      for (int i = 0; i < 10; ++i) audit_exec_row(o, 22, bytes(row(i, "OTHR", k)), i + 1);
      if (other.commit(100 + k) != 0) _exit(2);
      if (k == 3 && ksetest::run_program({"python3", reader, "remove", info(), "0"}).status != 0) _exit(3);
    }
    // Into a new sequence 0: 89 and 199 bytes, together the 288 of the
    // first server's transaction.
    for (int actions : {1, 11}) {
      for (int i = 0; i < actions; ++i) audit_exec_table(o, 5);
      if (other.commit(200 + actions) != 0) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(audit_exec_row(t, 22, bytes(row(i, "AB01", 2)), i + 1), 0);
  ASSERT_EQ(s.commit(2), 0) << logged();
  int verdict = 0;
  const std::string listing = read_back("tcabc001", &verdict);
  EXPECT_EQ(verdict, 0) << listing;
  EXPECT_NE(listing.find("seq 0 @41 start="), std::string::npos) << listing;
  EXPECT_NE(listing.find("status=0x40 transactions=3"), std::string::npos) << listing;
  EXPECT_EQ(logged().find("Transaction count of tcabc001005.000 set"), std::string::npos) << logged();
}

}  // namespace
