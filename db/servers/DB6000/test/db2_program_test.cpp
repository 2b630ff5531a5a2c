// udb5_drv as a program, reached over its DB_MANUAL FIFOs by the dbclient
// peer (test/peers/dbclient), which speaks the client's requests from the
// request tables alone: attach, a session on its DB2 connection, a
// dictionary, table actions; PostgreSQL then shows what they made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

// An installation for udb5_drv: the text layer's data and the DB2 users
// and groups files; the driver's own user "kelo" logs on with the password
// of the cluster's password file (an empty stored password).
void install(ksetest::Installation& inst) {
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst.path("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  char empty[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", empty, 5), 0);
  ASSERT_TRUE(inst.write("lib/db2/db2_users", std::string("kelo:kelo:") + empty + ":kgrp\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_groups", std::string("kgrp:") + empty + "\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", ""));
  ASSERT_TRUE(inst.write("lib/db2/db2_driver_param", ""));
}

// The dbclient peer driving udb5_drv through a case file.
ksetest::RunResult run_cases(const std::string& cases, std::vector<std::string> env = {}) {
  return ksetest::run_dbclient(ksetest::bin_path("udb5_drv"), cases, std::move(env));
}

// The opening case of a case file: the attach, `sessions` sessions and, for
// each table (name, column list of its dictionary), its dictionary and the
// table made in company 5 (one index on the first column).
std::string attach_case(int sessions, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string cases =
      "case attach\n"
      "send ATT_SERVER (1, 2, 2, 3, \"client\", \"env1\", \"user text\")\n"
      "expect 00000040 ???????? 00000001 00000003 03 00000207\n"
      "send SEND_COMPNR (\"env1\", [])\nexpect 00000000\n";
  for (int i = 1; i <= sessions; ++i)
    cases += "send ATT_SESSION (\"t" + std::to_string(i) + "\",)\nexpect 0000000" + std::to_string(i) + " 00000000\n";
  for (const auto& [name, columns] : tables)
    cases += "send DD_INFO_TABLE (1, \"" + name + "\", 5, [" + columns +
             "], [], [(1, 0, 1, [0])], [], [], [], 0)\nexpect 00000000\n"
             "send EXE_TBL_CNTR (1, \"" + name + "\", 5, 4, 0, 0)\nexpect 00000000 00000000\n";
  return cases;
}

TEST(Udb5Program, TableActionsThroughTheClientPeer) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
  const ksetest::RunResult r = run_cases(ksetest::source_dir() + "/db/servers/DB6000/test/cases/tables.cases");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ksetest::psql("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = 'kgrp' "
                          "AND table_name = 'ttdu5005' ORDER BY ordinal_position"),
            "t_orno|integer\nt_name|character\nt_price|double precision\n");
  EXPECT_EQ(ksetest::psql("SELECT indexname FROM pg_indexes WHERE tablename = 'ttdu5005' ORDER BY 1"),
            "ittdu5005_1a\nittdu5005_1d\nittdu5005_2a\nittdu5005_2d\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
}

// Column names of the client's dictionary go into CREATE TABLE and CREATE
// INDEX as they are: a name that is not a plain word (an index column, a
// data column) refuses the dictionary (512), so the create that follows
// asks for it again and nothing reaches PostgreSQL.
TEST(Udb5Program, ColumnNameThatIsNoPlainWordMakesNoTable) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  const std::pair<const char*, const char*> kCases[] = {
      {"tcn1", R"(("k int)--", 4, 0, 3, 0, 0, 9, 0), ("v", 4, 4, 3, 0, 0, 9, 0))"},
      {"tcn2", R"(("k", 4, 0, 3, 0, 0, 9, 0), ("v;drop", 4, 4, 3, 0, 0, 9, 0))"},
      {"tcn3", R"(("k", 4, 0, 3, 0, 0, 9, 0), ("v'x", 4, 4, 3, 0, 0, 9, 0))"}};
  std::string cases = attach_case(1, {}), tables;
  for (const auto& [name, columns] : kCases) {
    const std::string t = name, hex = ksetest::hex(name, 4);
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + t + "005", nullptr, "kelo");
    tables += std::string(tables.empty() ? "'t" : ", 't") + t + "005'";
    cases += "case " + t + "\nsend DD_INFO_TABLE (1, \"" + t + "\", 5, [" + columns +
             "], [], [(1, 0, 1, [0])], [], [], [], 0)\nexpect 00000200\n"
             "send EXE_TBL_CNTR (1, \"" + t + "\", 5, 4, 0, 0)\nexpect 00000000 00000201 00000001 " + hex +
             "00000000 0005\n";
  }
  ASSERT_TRUE(inst.write("names.cases", cases));
  const ksetest::RunResult r = run_cases(inst.path("names.cases"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_class WHERE relname IN (" + tables + ")", nullptr, "kelo"), "0\n");
  std::string logs;
  for (const auto& f : std::filesystem::directory_iterator(inst.path("log"))) logs += ksetest::read_file(f.path().string());
  EXPECT_NE(logs.find("Column name 't_k int)--' of table 'tcn1' is not a plain name."), std::string::npos) << logs;
}

// A multibyte text longer than a DBMS column (400 bytes: the parts t_v_1
// and t_v_2, the framework's 251 bytes each) in the driver's GBK code: a
// four-byte character that the end of the first part cuts goes whole into
// one part, so the parts are whole GBK texts. The characters chosen are
// also valid UTF-8 as bytes, so iconv finds a character broken at the
// boundary. Each value reads back byte for byte, and psql's join of the
// parts is the value's GBK text; a value whose last character is cut is
// refused before anything is sent, and its row is not stored.
TEST(Udb5Program, LongMultibyteTextRoundTripsInWholeCharacters) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ASSERT_TRUE(inst.write("lib/defaults/db_resource", "locale:GBK\n"));
  ASSERT_TRUE(inst.write("lib/vss_mbstore6.2", "tvs\n"));
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttvs005", nullptr, "kelo");
  // A GBK character in the text layer's code (0x9B, 0x40 + the set CP936,
  // the two bytes), and in GBK.
  auto vss = [](int i) {
    const int hi = 0xc4 + i % 16, lo = 0xa1 + i * 7 % 31;
    return std::string{'\x9b', '\x46', static_cast<char>(hi), static_cast<char>(lo)};
  };
  auto gbk = [&](const std::string& v) {
    std::string out;
    for (size_t at = 0; at < v.size();)
      if (static_cast<unsigned char>(v[at]) == 0x9b) out += v.substr(at + 2, 2), at += 4;
      else out += v[at++];
    return out;
  };
  auto chars = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += vss(i);
    return s;
  };
  struct Value {
    int key;
    std::string text;  // 400 bytes
  };
  const Value kValues[] = {
      {1, chars(100)},                                          // a character across the parts' boundary
      {2, std::string(245, 'a') + "   " + chars(38)},            // blanks before it
      {3, std::string(251, 'b') + chars(37) + "c"},             // a character at the boundary
      {4, "short" + std::string(395, ' ')},
  };
  const std::string cut = "a" + chars(99) + std::string("\x9b\x46\xc4", 3);  // its last character lost a byte
  std::string cases = attach_case(1, {{"tvs", "(\"k\", 4, 0, 3, 0, 0, 9, 0), (\"v\", 400, 4, 14, 0, 0, 0, 0)"}});
  auto key = [](int k) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(k));
    return std::string(b);
  };
  int sequence = 0;
  auto insert = [&](int k, const std::string& text) {
    return "send EXE_UPDATE (1, [(\"tvs\", 5, (\"3:4,7:400\", [[" + std::to_string(++sequence) + ", 1, 0, \"" +
           key(k) + "\", \"" + ksetest::hex(text.data(), text.size()) + "\"]]))])\n";
  };
  for (const Value& v : kValues) {
    ASSERT_EQ(v.text.size(), 400u);
    cases += "case value " + std::to_string(v.key) + "\n" + insert(v.key, v.text) + "expect 00000000\n" +
             "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ????????\n" +
             "send EXE_ROW_CNTR (1, \"tvs\", 5, 0, b\"" + std::string("\\x00\\x00\\x00\\x0") + std::to_string(v.key) +
             "\")\nexpect 0194 " + key(v.key) + ksetest::hex(v.text.data(), v.text.size()) + " 00000000\n";
  }
  ASSERT_EQ(cut.size(), 400u);
  cases += "case a cut last character\n" + insert(9, cut) + "expect 00000208 000000cd 7476730000000000 0005 00000000\n" +
           "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ????????\n";
  ASSERT_TRUE(inst.write("vstring.cases", cases));
  const ksetest::RunResult r = run_cases(inst.path("vstring.cases"));
  std::string logs;
  for (const auto& f : std::filesystem::directory_iterator(inst.path("log"))) logs += ksetest::read_file(f.path().string());
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs;

  // The parts as PostgreSQL holds them: each a GBK text of whole characters.
  std::string joined;
  for (const Value& v : kValues) {
    std::string text = gbk(v.text);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    joined += std::to_string(v.key) + "|" + text + "\n";
  }
  EXPECT_EQ(ksetest::psql("SELECT t_k, t_v_1 || t_v_2 FROM kgrp.ttvs005 ORDER BY 1", nullptr, "kelo"), joined);
  // each part on its own (a character split between the parts would leave a
  // lone byte before the "|")
  const std::string parts =
      ksetest::psql("SELECT t_k, t_v_1 || '|' || t_v_2 FROM kgrp.ttvs005 ORDER BY 1", nullptr, "kelo");
  int status = -1;
  ksetest::shell_output("iconv -f UTF-8 -t UTF-8 >/dev/null", &status, parts);
  EXPECT_EQ(status, 0) << parts;
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.ttvs005 WHERE t_k = 9", nullptr, "kelo"), "0\n");
  EXPECT_NE(logs.find("db2_fill_input_bind (incomplete VSS character)"), std::string::npos) << logs;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttvs005", nullptr, "kelo");
}

// With the driver log's DBMS section (dbslog 0100) a read by key logs the
// values bound to its WHERE list and the row the DBMS gives, the fetch
// that finds no row the end of the set; with the ROW section (010) the row
// as the query layer takes it. Each section writes only its own lines.
TEST(Udb5Program, ValueLogsOfAReadByKey) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  const std::string columns = R"(("k", 4, 0, 3, 0, 0, 9, 0), ("v", 4, 4, 3, 0, 0, 9, 0))";
  for (const char* mode : {"0110", "0100", "010", "01000"}) {
    ksetest::Installation inst;
    install(inst);
    ksetest::psql("DROP TABLE IF EXISTS kgrp.ttvl005", nullptr, "kelo");
    ASSERT_TRUE(inst.write("create.cases", attach_case(1, {{"tvl", columns}})));
    ksetest::RunResult r = run_cases(inst.path("create.cases"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ksetest::psql("INSERT INTO kgrp.ttvl005 (t_k, t_v) VALUES (7, 42)", nullptr, "kelo");
    const std::string cases = attach_case(1, {}) + "send DD_INFO_TABLE (1, \"tvl\", 5, [" + columns +
                              "], [], [(1, 0, 1, [0])], [], [], [], 0)\nexpect 00000000\n"
                              "case a read of a row\n"
                              "send EXE_ROW_CNTR (1, \"tvl\", 5, 0, b\"\\x00\\x00\\x00\\x07\")\n"
                              "expect 0008 00000007 0000002a 00000000\n"
                              "case a read of a missing row\n"
                              "send EXE_ROW_CNTR (1, \"tvl\", 5, 0, b\"\\x00\\x00\\x00\\x08\")\n"
                              "expect 0000 0000006f\n";
    ASSERT_TRUE(inst.write("values.cases", cases));
    const std::string log = inst.path("log/values.log");
    r = run_cases(inst.path("values.cases"), {"DBSLOG=" + std::string(mode), "DBSLOG_NAME=" + log});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = ksetest::read_file(log);
    const int32_t sections = static_cast<int32_t>(std::stol(mode, nullptr, 8));
    const std::pair<int32_t, const char*> lines[] = {
        {0100, "\n----- DBMS Where Input ----\nBind nr 1 : k          : [0x"},
        {0100, "] long    : <7>"},
        {0100, "] long    : <8>"},
        {0100, "\n----- DBMS Output Row ----\nBind nr 1 : k          : [0x"},
        {0100, "\nBind nr 2 : v          : [0x"},
        {0100, "\nFetch : end of set."},
        {010, "\n------ QPS Output Row -------\nBind 1   : k       : long    : <7>\nBind 2   : v       : long    : <42>"}};
    for (const auto& [section, line] : lines)
      EXPECT_EQ(text.find(line) != std::string::npos, (sections & section) != 0) << mode << ": " << line << "\n" << text;
    ksetest::psql("DROP TABLE IF EXISTS kgrp.ttvl005", nullptr, "kelo");
  }
}

// With the driver log's ROW section every buffered insert has its entry
// (title and row): the rows then go one by one, not in blocks.
TEST(Udb5Program, RowLogHasEveryBufferedInsert) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttri005", nullptr, "kelo");
  const std::string cases = attach_case(1, {{"tri", R"(("k", 4, 0, 3, 0, 0, 9, 0), ("v", 4, 4, 3, 0, 0, 9, 0))"}}) +
                            "case three inserts\nsend EXE_UPDATE (1, [(\"tri\", 5, (\"3:4,3:4\", [[1, 1, 0, "
                            "\"00000001\", \"0000000a\"], [2, 1, 0, \"00000002\", \"0000000b\"], [3, 1, 0, "
                            "\"00000003\", \"0000000c\"]]))])\nexpect 00000000\n"
                            "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ????????\n";
  ASSERT_TRUE(inst.write("inserts.cases", cases));
  const std::string log = inst.path("log/inserts.log");
  const ksetest::RunResult r = run_cases(inst.path("inserts.cases"), {"DBSLOG=010", "DBSLOG_NAME=" + log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = ksetest::read_file(log);
  size_t entries = 0;
  for (size_t at = 0; (at = text.find("--------- R_INS on tri ------------\n\nRow : ", at)) != std::string::npos; ++at)
    ++entries;
  EXPECT_EQ(entries, 3u) << text;
  EXPECT_NE(text.find("\nCol  k          : long    : <3>\nCol  v          : long    : <12>"), std::string::npos) << text;
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.ttri005", nullptr, "kelo"), "3\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttri005", nullptr, "kelo");
}

// Plain inserts that follow one another go in blocks of one statement.
// A block whose row fails (a duplicate key) leaves what the rows run one
// by one leave: the rows before the failing one stored, the failing row's
// error with its table and company (520), and none of the rows after it,
// wherever the row lies: the first row of a request, the first, a middle
// and the last row of a block, the last row of a request, a row of a later
// block, a
// duplicate inside the request itself; a row locked by another session
// fails with 107 after its retries. Changes of another table that come
// between by sequence number end a block and still run in order.
TEST(Udb5Program, InsertBlockWithAFailingRowLeavesWhatRowByRowLeaves) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttbk005, kgrp.ttbl005", nullptr, "kelo");
  const std::string columns = "(\"k\", 4, 0, 3, 0, 0, 9, 0), (\"v\", 4, 4, 3, 0, 0, 9, 0)";
  std::string cases = attach_case(2, {{"tbk", columns}, {"tbl", columns}});
  int sequence = 0;
  auto hex = [](int v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(v));
    return std::string(b);
  };
  auto record = [&](int key, int value, int flags = 0) {
    return "[" + std::to_string(++sequence) + ", 1, " + std::to_string(flags) + ", \"" + hex(key) + "\", \"" +
           hex(value) + "\"]";
  };
  auto table = [](const char* name, const std::string& records) {
    return std::string("(\"") + name + "\", 5, (\"3:4,3:4\", [" + records + "]))";
  };
  const std::string failed = "expect 00000208 00000064 74626b0000000000 0005 00000000\n";
  const std::string commit = "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ????????\n";
  // Case c: rows c*1000 + 1 .. c*1000 + rows of value 1 into tbk, after a
  // committed row of key c*1000 + at (value 0): row `at` is a duplicate.
  // A block holds 200 rows of tbk (two columns).
  struct Case {
    const char* name;
    int rows, at;
  };
  const Case kCases[] = {{"the first row of a request", 201, 1}, {"the second row of a request", 201, 2},
                         {"a middle row of a block", 201, 101},   {"the last row of a block", 201, 201},
                         {"a row of the third block", 450, 430},  {"none: every row goes in", 450, 0},
                         {"the last row of a full block", 201, 200}, {"the last row of a request", 150, 150}};
  std::string expected;
  for (int c = 1; c <= static_cast<int>(std::size(kCases)); ++c) {
    const Case& k = kCases[c - 1];
    cases += std::string("case a duplicate at ") + k.name + "\n";
    if (k.at) cases += "send EXE_UPDATE (1, [" + table("tbk", record(c * 1000 + k.at, 0)) + "])\nexpect 00000000\n" + commit;
    std::string records;
    for (int i = 1; i <= k.rows; ++i) records += (i > 1 ? ", " : "") + record(c * 1000 + i, 1);
    cases += "send EXE_UPDATE (1, [" + table("tbk", records) + "])\n" + (k.at ? failed : "expect 00000000\n") + commit;
    const int stored = k.at ? k.at - 1 : k.rows;  // rows of value 1
    expected += std::to_string(c) + "|" + std::to_string(stored + (k.at ? 1 : 0)) + "|" + std::to_string(stored) + "\n";
  }
  // A duplicate inside the request (row 150 repeats row 40), and rows of tbl
  // between rows of tbk by sequence number, one of them a duplicate: tbk's
  // rows before it and tbl's rows before it stay, nothing after it runs.
  {
    const int c = 9;
    cases += "case a duplicate inside the request\n";
    std::string records;
    for (int i = 1; i <= 180; ++i) records += (i > 1 ? ", " : "") + record(c * 1000 + (i == 150 ? 40 : i), 1);
    cases += "send EXE_UPDATE (1, [" + table("tbk", records) + "])\n" + failed + commit;
    expected += "9|149|149\n";
  }
  {
    const int c = 10;
    cases += "case changes of another table between, one a duplicate\n";
    cases += "send EXE_UPDATE (1, [" + table("tbl", record(c * 1000 + 13, 0)) + "])\nexpect 00000000\n" + commit;
    std::string a, b;
    for (int i = 1; i <= 50; ++i) a += (i > 1 ? ", " : "") + record(c * 1000 + i, 1);
    for (int i = 51; i <= 60; ++i) b += (i > 51 ? ", " : "") + record(c * 1000 + i - 50, 1);  // tbl 1..10, then 13 fails
    b += ", " + record(c * 1000 + 13, 1);
    for (int i = 61; i <= 100; ++i) a += ", " + record(c * 1000 + i, 1);
    cases += "send EXE_UPDATE (1, [" + table("tbk", a) + ", " + table("tbl", b) + "])\n" +
             "expect 00000208 00000064 74626c0000000000 0005 00000000\n" + commit;
    expected += "10|50|50\n";
  }
  {
    // Row 101's key is locked by session 2's open insert: the block waits
    // and fails, and row 101 alone meets the lock on every retry (107).
    const int c = 11;
    cases += "case a row locked by another session\n";
    cases += "send EXE_UPDATE (2, [" + table("tbk", record(c * 1000 + 101, 0)) + "])\nexpect 00000000\n";
    std::string records;
    for (int i = 1; i <= 150; ++i) records += (i > 1 ? ", " : "") + record(c * 1000 + i, 1);
    cases += "send EXE_UPDATE (1, [" + table("tbk", records) + "])\n" +
             "expect 00000208 0000006b 74626b0000000000 0005 00000000\n" +
             "send EXE_DB_CNTR (2, 3, 0, 0, 0)\nexpect 00000000\n" + commit;
    expected += "11|100|100\n";
  }
  {
    // Records that ask for their parents' checks and counters (0x200000,
    // as with the client's references off) go in blocks too where the
    // table refers to none, and a duplicate leaves the same.
    const int c = 12;
    cases += "case a duplicate in a block of rows asking for their parents' counters\n";
    cases += "send EXE_UPDATE (1, [" + table("tbk", record(c * 1000 + 101, 0)) + "])\nexpect 00000000\n" + commit;
    std::string records;
    for (int i = 1; i <= 201; ++i) records += (i > 1 ? ", " : "") + record(c * 1000 + i, 1, 0x200000);
    cases += "send EXE_UPDATE (1, [" + table("tbk", records) + "])\n" + failed + commit;
    expected += "12|101|100\n";
  }
  ASSERT_TRUE(inst.write("blocks.cases", cases));
  // The same changes run twice: with the debug log on, which keeps every
  // insert on its own (the rows one by one), and then in blocks; both give
  // the replies the case file expects and leave the same rows. A locked
  // row is tried twice, 10 ms apart (each try waits for the cluster's lock
  // timeout), instead of the default schedule's eleven tries over three
  // seconds: the row still meets the lock on its retry.
  auto run = [&](const std::string& resources) {
    ksetest::psql("DROP TABLE IF EXISTS kgrp.ttbk005, kgrp.ttbl005", nullptr, "kelo");
    EXPECT_TRUE(inst.write("lib/defaults/db_resource", "lock_retry:1,10\n" + resources));
    const ksetest::RunResult r = run_cases(inst.path("blocks.cases"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return ksetest::psql("SELECT t_k / 1000, count(*), sum(t_v) FROM kgrp.ttbk005 GROUP BY 1 ORDER BY 1", nullptr,
                         "kelo") +
           "--\n" + ksetest::psql("SELECT t_k % 1000, t_v FROM kgrp.ttbl005 ORDER BY 1", nullptr, "kelo");
  };
  const std::string alone = run("dbslog:1000\ndbslog_name:" + inst.path("log/dbs.log") + "\n");
  const std::string log = ksetest::read_file(inst.path("log/dbs.log"));
  EXPECT_NE(log.find("Exec Update Dub"), std::string::npos);
  EXPECT_NE(log.find("No_retry 1, sleep_time 10."), std::string::npos) << log;
  EXPECT_EQ(alone, expected + "--\n1|1\n2|1\n3|1\n4|1\n5|1\n6|1\n7|1\n8|1\n9|1\n10|1\n13|0\n");
  EXPECT_EQ(run(""), alone);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttbk005, kgrp.ttbl005", nullptr, "kelo");
}

// A row of a block that the driver refuses for one of its values (a date
// past 9999) fails as it fails alone: 520 with 205, the rows before it
// stored, none after it, and its message written once, not once more for
// the block: the first row of a run (alone), a block's first and a middle
// row.
TEST(Udb5Program, InsertBlockRowRefusedForItsValueFailsAsAlone) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttbd005", nullptr, "kelo");
  std::string cases = attach_case(1, {{"tbd", "(\"k\", 4, 0, 3, 0, 0, 9, 0), (\"d\", 4, 4, 7, 0, 0, 9, 0)"}});
  int sequence = 0;
  // Case c: rows c*1000 + 1 .. c*1000 + 120, row `at` dated past 9999.
  for (const auto& [c, at] : {std::pair{1, 1}, std::pair{2, 60}, std::pair{3, 2}}) {
    std::string records;
    for (int i = 1; i <= 120; ++i) {
      char r[96];
      std::snprintf(r, sizeof r, "%s[%d, 1, 0, \"%08x\", \"%s\"]", i > 1 ? ", " : "", ++sequence, c * 1000 + i,
                    i == at ? "7fffffff" : "000b2d05");
      records += r;
    }
    cases += "case a bad date at row " + std::to_string(at) + "\nsend EXE_UPDATE (1, [(\"tbd\", 5, (\"3:4,3:4\", [" +
             records + "]))])\nexpect 00000208 000000cd 7462640000000000 0005 00000000\n" +
             "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ????????\n";
  }
  ASSERT_TRUE(inst.write("dates.cases", cases));
  const ksetest::RunResult r = run_cases(inst.path("dates.cases"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ksetest::psql("SELECT t_k / 1000, count(*), max(t_k % 1000) FROM kgrp.ttbd005 GROUP BY 1 ORDER BY 1",
                          nullptr, "kelo"),
            "2|59|59\n3|1|1\n");
  std::string logs;
  for (const auto& f : std::filesystem::directory_iterator(inst.path("log"))) logs += ksetest::read_file(f.path().string());
  size_t messages = 0;
  for (size_t at = logs.find("is not supported"); at != std::string::npos; at = logs.find("is not supported", at + 1))
    ++messages;
  EXPECT_EQ(messages, 3u) << logs;  // one for each request's bad row
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttbd005", nullptr, "kelo");
}

// The row-action case tables of the SQL drivers, answered by udb5_drv on
// PostgreSQL (where the peer commits a session before another session's
// request: PostgreSQL shows no uncommitted rows to another connection),
// and the rows psql then shows.
struct CaseTable {
  const char* file;   // below the source folder
  const char* check;  // what psql then shows
  const char* rows;
  bool commits = false;  // the peer commits a session before another's request
};
void PrintTo(const CaseTable& c, std::ostream* out) { *out << c.file; }
class Udb5CaseTable : public testing::TestWithParam<CaseTable> {};

TEST_P(Udb5CaseTable, Answers) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  std::string drop = "DROP TABLE IF EXISTS";
  // each case drops only the tables it makes: the cases run at the same
  // time in separate processes
  const std::vector<std::string> tables =
      ksetest::dbclient_tables(ksetest::read_file(ksetest::source_dir() + GetParam().file));
  ASSERT_FALSE(tables.empty()) << GetParam().file;
  for (const std::string& t : tables) drop += std::string(drop.back() == 'S' ? " " : ", ") + "kgrp.t" + t + "005";
  ksetest::psql(drop, nullptr, "kelo");
  const ksetest::RunResult r = run_cases(ksetest::source_dir() + GetParam().file,
                                         GetParam().commits ? std::vector<std::string>{"DBCLIENT_COMMITS=1"}
                                                            : std::vector<std::string>{});
  std::string logs;
  if (r.status != 0)
    for (const auto& f : std::filesystem::directory_iterator(inst.path("log")))
      logs += f.path().string() + ":\n" + ksetest::read_file(f.path().string()) + "\n";
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs;
  EXPECT_EQ(ksetest::psql(GetParam().check, nullptr, "kelo"), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Udb5CaseTable,
    testing::Values(CaseTable{"/test/peers/dbclient/cases/lock.cases", "SELECT t_k, t_v FROM kgrp.ttlk005 ORDER BY 1",
                              "1|10\n"},
                    CaseTable{"/test/peers/dbclient/cases/sql.cases",
                              "SELECT t_k, t_a, t_b, t_c FROM kgrp.ttsq005 ORDER BY 1",
                              "1|99|1|1\n2|2|99|2\n3|3|3|99\n5|5|5|5\n6|6|6|6\n7|7|7|7\n8|8|8|8\n", true},
                    CaseTable{"/test/peers/dbclient/cases/update.cases", "SELECT t_k, t_v FROM kgrp.ttua005 ORDER BY 1",
                              "1|99\n4|13\n5|1\n6|1\n7|1\n17|1\n32|1\n64|1\n81|2\n", true}),
    [](const testing::TestParamInfo<CaseTable>& info) {
      std::string name = info.param.file;
      name = name.substr(name.rfind('/') + 1);
      return name.substr(0, name.find('.'));
    });

}  // namespace
