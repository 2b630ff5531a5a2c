// Dictionary files and their reader: the fixture against its generator, the
// layout of a loaded table (offsets, added columns, keys, relations, check
// ranges), the row and key length limits, names refused before any file is
// touched, the new dictionary (mode 3), the cache of missing domain lists,
// and damaged files: every prefix of each file and a short random fuzz.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd_int.h"
#include "db/lib/dbc/test/dd_test.h"
#include "db/lib/dbc/test/fixture/dd_fuzz.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

using dd_test::Dictionary;

std::string part(const dd_column* c) { return c ? c->name + 9 : "(null)"; }

TEST(DictionaryFixture, CheckedInFilesAreWhatTheGeneratorWrites) {
  ksetest::TempDir dir;
  std::string script = ksetest::source_dir() + "/db/lib/dbc/test/fixture/make_dict.py";
  std::string python = ksetest::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  ksetest::RunResult r = ksetest::run_program({python, script, dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = dbc_fixture::file_names();
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names)
    EXPECT_EQ(ksetest::read_file(dir.file(name)), ksetest::read_file(dbc_fixture::fixture_dir() + "/" + name))
        << name << ": run make_dict.py " << dbc_fixture::fixture_dir();
}

// Offsets worked out by hand from the domain types of the fixture:
// l 4, s16, t 4, d 8, e 1, p 4, i 2, s30 x 3, then the not-stored l 4.
TEST_F(Dictionary, TableLayoutWithAddedColumns) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr) << log();
  EXPECT_STREQ(t->name, "tdsls400");
  EXPECT_EQ(t->real_len, 141);
  EXPECT_EQ(t->int_len, 147);
  EXPECT_EQ(t->nkeys, 3);
  EXPECT_STREQ(t->update_restriction, "tdsls400upd");
  EXPECT_STREQ(t->delete_restriction, "tdsls400del");
  struct Expect {
    const char* part;
    int offset, size, depth, type, flags;
  } expected[] = {
      {"orno", 0, 4, 1, 3, 0x02 | 0x04}, {"ofbp", 4, 16, 1, 6, 0x02 | 0x04 | 0x08},
      {"odat", 20, 4, 1, 7, 0},          {"oamt", 24, 8, 1, 5, 0x80},
      {"stat", 32, 1, 1, 11, 0x80},      {"opts", 33, 4, 1, 12, 0},
      {"comp", 37, 2, 1, 2, 0},          {"notes", 39, 90, 3, 6, 0x01},
      {"calc", 129, 4, 1, 3, 0x20},      {"Refcntu", 133, 4, 1, 3, 0},
      {"Refcntd", 137, 4, 1, 3, 0},      {"ordkey", 0, 20, 1, 13, 0},
      {"_dlock", 141, 4, 1, 3, 0},       {"_compnr", 145, 2, 1, 2, 0},
      {"_index1", 0, 4, 1, 13, 0x40},    {"_index2", 4, 20, 1, 13, 0x40},
      {"_index3", 0, 20, 1, 13, 0x40},
  };
  EXPECT_EQ(t->ncolumns, static_cast<int>(std::size(expected)));
  for (const Expect& e : expected) {
    dd_column* c = ddcolumn_by_ddtable(t, e.part);
    ASSERT_NE(c, nullptr) << e.part;
    EXPECT_EQ(std::string(c->name), std::string("tdsls400.") + e.part);
    EXPECT_EQ(c->offset, e.offset) << e.part;
    EXPECT_EQ(c->size, e.size) << e.part;
    EXPECT_EQ(c->depth, e.depth) << e.part;
    EXPECT_EQ(c->type, e.type) << e.part;
    EXPECT_EQ(c->flags, e.flags) << e.part;
  }
  // Sorted by the column part: every neighbour in order.
  for (int k = 1; k < t->ncolumns; ++k) EXPECT_LT(std::strcmp(t->columns[k - 1].name, t->columns[k].name), 0);
  // The index columns are over the stored parts of their keys.
  dd_column* index3 = ddcolumn_by_ddtable(t, "_index3");
  ASSERT_NE(index3->children, nullptr);
  EXPECT_EQ(part(index3->children[0]), "orno");
  EXPECT_EQ(part(index3->children[1]), "ofbp");
  EXPECT_EQ(index3->children[2], nullptr);
  // Keys, primary key, reference counters, the extra list.
  EXPECT_EQ(t->primary, ddcolumn_by_ddtable(t, "orno"));
  struct key_desc* k2 = key_desc(t, 2);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(k2->duplicates, 1);
  EXPECT_EQ(k2->active, 1);
  EXPECT_EQ(key_desc(t, 3)->active, 0);
  EXPECT_EQ(key_desc(t, 4), nullptr);
  EXPECT_EQ(t->refcntu, ddcolumn_by_ddtable(t, "Refcntu"));
  EXPECT_EQ(t->refcntd, ddcolumn_by_ddtable(t, "Refcntd"));
  ASSERT_NE(t->extra, nullptr);
  EXPECT_EQ(part(t->extra[0]), "notes");
  EXPECT_EQ(t->extra[1], nullptr);
  // Section A: oamt (24, 8) and stat (32, 1) touch and merge.
  ASSERT_NE(t->check_ranges, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(t->check_ranges, t->check_ranges + 4), (std::vector<uint16_t>{24, 9, 0, 0}));
  // Relations: (ofbp, odat), then one per remaining stored column.
  const uint16_t* r = t->relations;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 1 + 8);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(part(&t->columns[r[2]]), "ofbp");
  EXPECT_EQ(part(&t->columns[r[3]]), "odat");
  std::vector<std::string> singles;
  for (int k = 0, at = 4; k < 8; ++k, at += 2) {
    EXPECT_EQ(r[at], 1);
    singles.push_back(part(&t->columns[r[at + 1]]));
  }
  EXPECT_EQ(singles, (std::vector<std::string>{"Refcntd", "Refcntu", "comp", "notes", "oamt", "opts", "orno", "stat"}));
}

TEST_F(Dictionary, DefaultRowAndCompanyNumber) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr) << log();
  const unsigned char* row = t->default_row;
  double amount;
  std::memcpy(&amount, row + 24, sizeof amount);  // little-endian double
  EXPECT_EQ(amount, 12.5);
  EXPECT_EQ(row[32], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row) + 39, 90),
            "none" + std::string(26, ' ') + "none" + std::string(26, ' ') + "none" + std::string(26, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row) + 4, 16), std::string(16, ' '));
  EXPECT_EQ(row[145], 0xFF);
  EXPECT_EQ(row[146], 0xFF);
  std::vector<unsigned char> copy(row, row + t->int_len);
  put_compnr_in_row(t, copy.data(), 0x1234);
  EXPECT_EQ(copy[145], 0x12);
  EXPECT_EQ(copy[146], 0x34);
}

TEST_F(Dictionary, RowLengthLimit) {
  dd_table* t = ddtable("ttrow066");
  ASSERT_NE(t, nullptr) << log();
  EXPECT_EQ(t->real_len, 3066);
  EXPECT_EQ(t->int_len, 3072);
  EXPECT_EQ(ddtable("ttrow067"), nullptr);
  EXPECT_EQ(kdb_errno, 512);
  EXPECT_NE(log().find("table ttrow067 exceeds max rowlength (=3072)"), std::string::npos) << log();
  EXPECT_EQ(ddtable_local("ttrow067"), nullptr);
}

TEST_F(Dictionary, KeyLengthLimit) {
  dd_table* t = ddtable("ttkey247");
  ASSERT_NE(t, nullptr) << log();
  EXPECT_EQ(_kdb_key_size(search_key_parts(t, 2)), 247);
  EXPECT_EQ(kdb_max_key_size_of_table(t), 247);
  EXPECT_EQ(ddtable("ttkey248"), nullptr);
  EXPECT_EQ(kdb_errno, 512);
  EXPECT_NE(log().find("table ttkey248 exceeds max indexlength (=247) for index 2"), std::string::npos) << log();
}

// Names that cannot be table names are refused before any file is opened:
// files of those names exist and would load.
TEST_F(Dictionary, WrongTableNamesTouchNoFile) {
  std::string good = fixture("dtcibd001");
  auto renamed = [&](const std::string& name) {
    std::string text = good;
    for (size_t at = text.find("tcibd001"); at != std::string::npos; at = text.find("tcibd001", at + 1))
      text.replace(at, 8, name.substr(0, 8));
    return text;
  };
  for (std::string name : {"tcibd00", "tcibd0011", "tcibd.01", " cibd001", ""}) {
    if (!name.empty()) {
      ASSERT_TRUE(write("d" + name, renamed(name + "        ")));
    }
    kdb_errno = 0;
    EXPECT_EQ(ddtable(name.c_str()), nullptr) << name;
    EXPECT_EQ(kdb_errno, 0) << name;
  }
  EXPECT_EQ(ddtable(nullptr), nullptr);
  EXPECT_EQ(local_ddtable("tcibd001.item"), nullptr);
  EXPECT_EQ(ddtable_local("tcibd001.item"), nullptr);
}

// The same through the system calls of a program: no file is named.
TEST_F(Dictionary, WrongTableNamesUnderStrace) {
  ksetest::RunOptions options;
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak checker cannot run under ptrace
  ksetest::RunResult r = ksetest::run_program(
      {"strace", "-f", "-e", "trace=file", ksetest::bin_path("dddump"), "tcibd00", "tcibd0011", "tcibd.01"}, options);
  ASSERT_NE(r.status, -1);
  EXPECT_EQ(r.err.find("dtcibd"), std::string::npos) << r.err;
  r = ksetest::run_program({"strace", "-f", "-e", "trace=file", ksetest::bin_path("dddump"), "tcibd001"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("dtcibd/dtcibd001"), std::string::npos) << r.err;
}

// The dump program's command line: a table dumped, a missing one and a
// wrong command line reported by the status; nothing to dump is a failure,
// not an empty dump.
TEST_F(Dictionary, DumpProgramStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // the start of standard output
    const char* err;  // a line of standard error
  } cases[] = {
      {{"tcibd001"}, 0, "DD description\n", ""},
      {{"tzzzz999"}, 1, "DD description\n", "dddump: table tzzzz999: "},
      {{}, 2, "", "dddump: no table given\nusage: dddump [-i] [-3] table...\n"},
      {{"-3"}, 2, "", "dddump: no table given\nusage: dddump "},
      {{"-x", "tcibd001"}, 2, "", "usage: dddump "},
      {{"--help"}, 0, "usage: dddump [-i] [-3] table...\n", ""},
      {{"tcibd001", "-h"}, 0, "usage: dddump ", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{ksetest::bin_path("dddump")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ksetest::RunResult r = ksetest::run_program(argv);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (!*c.err) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(Dictionary, MissingTableAndUninitialisedDictionary) {
  EXPECT_EQ(ddtable("tzzzz999"), nullptr);
  EXPECT_EQ(kdb_errno, 513);
  dd_forget();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ddtable("tdsls400"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "local_DD uninitialized (call init_local_dd)\n");
}

TEST_F(Dictionary, MissingDomainListIsAnsweredFromTheCache) {
  EXPECT_EQ(read_domain_list("zzdomain"), nullptr);
  ASSERT_TRUE(write("dzz.pd", "D\n:NAME zzdomain\n:TYPE l\n"));
  EXPECT_EQ(read_domain_list("zz"), nullptr);
  EXPECT_EQ(dddomain_with_read("zzdomain"), nullptr);
  unlink_domain_list("zz");
  ASSERT_NE(dddomain_with_read("zzdomain"), nullptr);
  EXPECT_EQ(read_domain_list("z"), nullptr);
}

TEST_F(Dictionary, NewDictionaryMode) {
  // Loaded in mode 1; not seen in mode 3, seen again in mode 1.
  ASSERT_NE(ddtable("tcibd001"), nullptr);
  init_dd_mode(3);
  EXPECT_EQ(get_dd_mode(), 3);
  EXPECT_EQ(ddtable_local("tcibd001"), nullptr);
  // Only in the current dictionary, domains unchanged: nothing new to give.
  EXPECT_EQ(ddtable("tdsls401"), nullptr);
  // A table of the new dictionary loads, with the current domains.
  std::string changed = fixture("dtccom100");
  changed.replace(changed.find(":DEFA 100"), 9, ":DEFA 200");
  ASSERT_TRUE(write("dtccom100.new", changed));
  dd_table* t = ddtable("tccom100");
  ASSERT_NE(t, nullptr) << log();
  char text[64];
  defa_domain(t, ddcolumn_by_ddtable(t, "comp"), text);
  EXPECT_STREQ(text, "200");
  // A new domain list makes a table of the current dictionary new too.
  std::string domains = fixture("dtc.pd");
  domains.replace(domains.find(":CLEN 16"), 8, ":CLEN 18");
  ASSERT_TRUE(write("dtc.pd.new", domains));
  unlink_domain_list("tc");
  t = ddtable("tcibd001");
  ASSERT_NE(t, nullptr) << log();
  EXPECT_EQ(ddcolumn_by_ddtable(t, "item")->size, 18);
  init_dd_mode(1);
  EXPECT_EQ(get_dd_mode(), 1);
  ASSERT_NE(ddtable_local("tcibd001"), nullptr);
  EXPECT_EQ(ddcolumn_by_ddtable(ddtable_local("tcibd001"), "item")->size, 16);
  testing::internal::CaptureStderr();
  init_dd_mode(2);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(log().find("Illegal dd_mode 2 set."), std::string::npos);
}

// Damaged tables: each refusal sets 512 and names the table or its file.
TEST_F(Dictionary, DamagedTableFilesAreRefused) {
  std::string good = fixture("dtdsls400");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string content;
    const char* message;
    int code;
  } cases[] = {
      {with("F\n:NAME tdsls400.orno", "I\n:NAME tdsls400.orno"), "a column (F) record expected", 512},
      {with(":COMB tdsls400.orno    tdsls400.ofbp", ":COMB tdsls400.orno    tdsls400.nope"),
       "Can't find child column - dictionary may contain conflicting versions or could be corrupted", 512},
      {with(":COMB tdsls400.orno    tdsls400.ofbp", ":COMB tdsls400.ordkey"), "Can't find child column", 512},
      {with(":KEYF tdsls400.ofbp    tdsls400.odat", ":KEYF tdsls400.ofbp    tdsls400.nope"),
       "column tdsls400.nope not found in DD", 512},
      {with(":KEYF tdsls400.orno\n", ":KEYF tdsls400.calc\n"), "part tdsls400.calc is not a stored column", 512},
      {with(":DOMA tcdate", ":DOMA tcnope"), "search domain 'tcnope' failed", 0},
      {with(":COLN tdsls400.ofbp\n", ":COLN tdsls400.nope\n"), "Column offset too large or too small.", 0},
      {with(":NAME tdsls400.odat", ":NAME tdsls400odat"), "invalid column name", 512},
      {with(":DEPT 3", ":DEPT 300"), "invalid depth 300", 512},
      {with(":DEPT 3", ":DEPT 101"), "table tdsls400 exceeds max rowlength (=3072)", 512},
      {with(":INUM 2", ":INUM 200"), "invalid key number 200", 512},
      {with(":DEFA none", ":DEFA " + std::string(9000, 'x')), "longer than 8191 characters", 512},
  };
  for (const Case& c : cases) {
    dd_forget();
    init_local_dd();
    dd_test::captured_log().clear();
    kdb_errno = 0;
    ASSERT_TRUE(write("dtdsls400", c.content));
    EXPECT_EQ(ddtable("tdsls400"), nullptr) << c.message;
    EXPECT_EQ(kdb_errno, c.code) << c.message;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n" << log();
    EXPECT_NE(log().find("dictionary of table tdsls400 refused: " + inst_.root()), std::string::npos) << log();
    EXPECT_EQ(ddtable_local("tdsls400"), nullptr);
  }
  // The good file loads again after a refusal, in the same dictionary.
  ASSERT_TRUE(write("dtdsls400", good));
  EXPECT_NE(ddtable("tdsls400"), nullptr) << log();
}

TEST_F(Dictionary, DamagedDomainListsAreRefused) {
  std::string good = fixture("dtc.pd");
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {":BSET 2\n", ":BSET 250\n", "the enumeration ends early"},
      {":002no~", ":0x2no~", "constant line without a number"},
      {":003blue", ":033blue", "invalid set constant 33"},
      {":BSET 2", ":BSET 300", "invalid enumeration count 300"},
      {":CLEN 3\n", ":CLEN 3" + std::string(600, ' ') + "\n", "longer than 511 characters"},
  };
  for (const Case& c : cases) {
    dd_forget();
    init_local_dd();
    dd_test::captured_log().clear();
    std::string text = good;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    ASSERT_TRUE(write("dtc.pd", text.replace(at, c.from.size(), c.to)));
    EXPECT_EQ(read_domain_list("tc"), nullptr) << c.message;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n" << log();
    EXPECT_NE(log().find("dtc.pd"), std::string::npos) << log();
    EXPECT_EQ(ddtable("tcibd001"), nullptr);
  }
}

// Every prefix of every fixture file, read straight from memory with the
// domain lists loaded: refused with a code and a message, or (cut at a
// record boundary) a smaller table that holds together.
TEST_F(Dictionary, EveryPrefixOfEveryFileIsHandled) {
  log_set_dest(0);
  ASSERT_NE(read_domain_list("tc"), nullptr);
  ASSERT_NE(read_domain_list("tf"), nullptr);
  kdb_dd::State& s = kdb_dd::state();
  int loaded = 0, refused = 0;
  for (const std::string& name : dbc_fixture::file_names()) {
    std::string good = fixture(name);
    bool is_table = name.size() == 9;
    for (size_t n = 0; n <= good.size(); ++n) {
      std::string prefix = good.substr(0, n);
      std::vector<void*> blocks;
      s.load_blocks = &blocks;
      kdb_errno = 0;
      bool ok;
      if (is_table) {
        dd_table t{};
        std::snprintf(t.name, sizeof t.name, "%s", name.c_str() + 1);
        ok = kdb_dd::read_table_file(&t, name.c_str(), prefix) == 0;
        if (ok) {
          EXPECT_EQ(t.int_len, t.real_len + 6);
          for (int k = 0; k < t.ncolumns; ++k) {
            const dd_column& c = t.columns[k];
            if (c.type != DD_TYPE_C && !(c.flags & DD_COL_NOT_STORED)) {
              EXPECT_LE(c.offset + c.size, t.int_len) << name << " " << n;
            }
          }
          for (int k = 0; k < t.nkeys; ++k) EXPECT_LE(_kdb_key_size(t.keys[k].parts), DD_MAX_KEYLENGTH);
        }
      } else {
        dd_domain_list* list = kdb_dd::read_domain_file(name.c_str() + 1, name.c_str(), prefix);
        ok = list != nullptr;
        for (int k = 0; ok && k < list->count; ++k) EXPECT_NE(list->domains[k].attributes, nullptr);
      }
      s.load_blocks = nullptr;
      kdb_dd::drop_load_blocks(&blocks);
      if (ok) {
        ++loaded;
      } else {
        ++refused;
        EXPECT_TRUE(kdb_errno == 0 || kdb_errno == 512) << name << " " << n << " " << kdb_errno;
      }
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(Dictionary, ShortRandomCorruption) {
  log_set_dest(0);
  dbc_fixture::DictionaryFuzzer fuzzer(inst_.root(), 20261217);
  testing::internal::CaptureStderr();  // "Illegal key" lines
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    fuzzer.round();
    ++rounds;
  }
  testing::internal::GetCapturedStderr();
  fuzzer.restore();
  EXPECT_GT(rounds, 10);
  dd_forget();
  init_local_dd();
  EXPECT_NE(ddtable("tdsls400"), nullptr);
}

TEST_F(Dictionary, CountItems) {
  std::string text = fixture("dtdsls400");
  AlStream* s = sopenFixedByteArray(text.data(), static_cast<int32_t>(text.size()), "r");
  ASSERT_NE(s, nullptr);
  char line[512];
  for (int k = 0; k < 5; ++k) sgets(line, sizeof line, s);  // the header and the skipped domain
  int32_t at = stream_stell(s, 0);
  EXPECT_EQ(count_items(s, "F;I"), 12 + 3);
  EXPECT_EQ(count_items(s, "F,REFR"), 1);
  EXPECT_EQ(stream_stell(s, 0), at);
  EXPECT_EQ(count_items(s, "REFC"), 1);
  sclose(s);
  std::string domains = fixture("dtc.pd");
  s = sopenFixedByteArray(domains.data(), static_cast<int32_t>(domains.size()), "r");
  EXPECT_EQ(count_items(s, "D"), 20);
  sclose(s);
}

}  // namespace
