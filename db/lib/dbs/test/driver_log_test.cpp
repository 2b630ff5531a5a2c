// The driver log as memdrv writes it for the requests of the dbclient peer:
// the dictionary dump, the titles and key lines of row requests with their
// value formats, the DEBUG lines of cursors and commits, and two drivers
// sharing one log file without splitting an entry.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/test/dbs_link.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Runs the case file on memdrv over a named pipe with the log settings; the
// log's text.
std::string run_logged(const std::string& mode, const std::string& log, std::vector<std::string> env = {}) {
  unlink(log.c_str());
  env.push_back("DBSLOG=" + mode);
  env.push_back("DBSLOG_NAME=" + log);
  ksetest::RunResult r = dbstest::run_peer("pipe", "driverlog.cases", env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return ksetest::read_file(log);
}

TEST(DriverLog, DictionaryDumpOfATable) {
  ksetest::TempDir dir;
  const std::string text = run_logged("01", dir.file("dbs.log"));
  EXPECT_NE(text.find("> ----- Dictionary for tdlog compnr 005 -----\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNumber of total columns : 3"), std::string::npos) << text;
  EXPECT_NE(text.find("\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName"), std::string::npos) << text;
  // Column 1: d, a date (type 7) of 4 bytes, and its DBMS name.
  EXPECT_NE(text.find("\n1    d           7    4    0    0  8512    0    0 t_d"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nIndexes: \nI  Dupl Opt Status Parts\n1     0 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t--------------------------------\n"), std::string::npos) << text;
  // The ROW and DEBUG sections are off: no titles, no unique parts.
  EXPECT_EQ(text.find("R_EQUAL"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unique parts"), std::string::npos) << text;
}

// On the row-level path and on an SQL driver's statements alike.
TEST(DriverLog, ReadByKeyWritesItsTitleAndTheKeyValues) {
  for (const char* setting : {"", "sql=1"}) {
    SCOPED_TRACE(setting);
    ksetest::TempDir dir;
    const std::string text = run_logged("010", dir.file("dbs.log"), {std::string("MEMDBMS=") + setting});
    const std::regex title("\n\n<\\d+> [^\n]* \\[1\\]--------- R_EQUAL on tdlog ------------\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), title), std::sregex_iterator()), 2) << text;
    EXPECT_NE(text.find("\nKey values index 1, idxopt "), std::string::npos) << text;
    EXPECT_NE(text.find("\nCol  a          : long    : <1>"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCol  d          : date    : <0> : < MIN_DATE (1)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCol  d          : date    : <738000> : 29/7/2021"), std::string::npos) << text;
    // The buffered inserts: their titles and rows.
    EXPECT_EQ(count(text, "--------- R_INS on tdupd ------------\n\nRow : "), 2u) << text;
    EXPECT_NE(text.find("\nRow : \nCol  k          : long    : <3>\nCol  v          : long    : <1>"),
              std::string::npos)
        << text;
    // DICT is off: no dump.
    EXPECT_EQ(text.find("Dictionary for"), std::string::npos) << text;
  }
}

// EXE_UPDATE under DEBUG: the second request on a table finds its store;
// with the query trace's protocol bit (xq_sql_trace 040000) the items the
// request reads and the reply writes are traced.
TEST(DriverLog, BufferedUpdatesTraceTheirItems) {
  ksetest::TempDir dir;
  const std::string text = run_logged("01400", dir.file("dbs.log"), {"XQ_SQL_TRACE=040000"});
  EXPECT_EQ(count(text, "\nDUB already present\n"), 1u) << text;
  EXPECT_EQ(count(text, "(Bu2)1 (M8)tdupd (Bu2)5 "), 2u) << text;
  EXPECT_EQ(count(text, "(bu4)0 "), 2u) << text;
  EXPECT_NE(text.find("(Bu2)1 (M8)tdmiss (Bu2)5 "), std::string::npos) << text;
  EXPECT_NE(text.find("(bu4)513 (bu4)1 (m8)tdmiss (bu2)5 "), std::string::npos) << text;
}

// The DEBUG section: the cursor searches and row requests, the commit of
// a session that changed a table, refreshing the other session's table of
// the same dictionary.
TEST(DriverLog, DebugLinesOfCursorsRowsAndTheCommit) {
  ksetest::TempDir dir;
  const std::string log = dir.file("dbs.log");
  ksetest::RunResult r = dbstest::run_peer("pipe", "debuglog.cases", {"DBSLOG=01000", "DBSLOG_NAME=" + log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = ksetest::read_file(log);
  size_t at = 0;
  for (const char* line : {"\nIn dbs_attach_cursor \nSearch for 'tdbg005'\nFound 'tdbg005' phys_compnr 005, log_compnr "
                           "005.\nCursor attached : cursor_id ",
                           "\ndbms_exec_row : cursor ", "\n[1] Exec Update Dub 1.", "\ndbms_exec_row : cursor "}) {
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
  }
  // t1's commit refreshes t2's table (session 2), then its own cursors
  const std::regex commit(
      "\nDbs_on_transaction_commit s_id 1 \nRefresh other sessions.\ndbs_refresh_tables_in_session "
      "\ndbs_refresh_table 0x[0-9a-f]+ \\(tdbg\\), s_id 2 refresh 0\ndbs_refresh_table 0x[0-9a-f]+ \\(tdbg\\), s_id 1 "
      "refresh 0done.");
  EXPECT_TRUE(std::regex_search(text.substr(at), commit)) << text;
}

// Two drivers on one log file: every entry stays whole, so each title is
// followed by its own key lines and each driver's titles are all there.
TEST(DriverLog, TwoDriversNeverSplitAnEntry) {
  ksetest::TempDir dir;
  const std::string log = dir.file("dbs.log");
  dbstest::root();
  const std::string run = "python3 " + ksetest::shell_quote(dbstest::peer()) + " pipe " +
                          ksetest::shell_quote(dbstest::memdrv()) + " " +
                          ksetest::shell_quote(dbstest::cases("driverlog.cases"));
  const std::string env = "DBSLOG=030 DBSLOG_NAME=" + ksetest::shell_quote(log) + " ";
  std::string command;
  for (int i = 0; i < 4; ++i) command += env + run + " >/dev/null & ";
  int status = -1;
  ksetest::shell_output(command + "wait", &status);
  EXPECT_EQ(status, 0);
  const std::string text = ksetest::read_file(log);
  EXPECT_EQ(count(text, "Logging started mode 030\n"), 4u) << text;
  EXPECT_EQ(count(text, "--------- R_EQUAL on tdlog ------------\n"), 8u) << text;
  EXPECT_EQ(count(text, "--------- T_CRTBL 0 on tdlog ------------\n"), 4u) << text;
  // The table request that found no dictionary had no cursor.
  EXPECT_EQ(count(text, " [1]--------- T_CRTBL on DATABASE ------------\n\nError 513 ."), 4u) << text;
  // A row title, then its key block, with nothing of another driver between.
  const std::regex entry(
      "--------- R_EQUAL on tdlog ------------\n\nKey values index 1, idxopt [0-7]+:"
      "\nCol  a          : long    : <[12]>\nCol  d          : date    : <[0-9]+> : [^\n]*(\n\n?<|$)");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator()), 8) << text;
}

// The value formats of the log lines.
TEST(DriverLog, ValueFormats) {
  struct Case {
    int type;
    std::string bytes;
    const char* text;
  } cases[] = {
      {1, std::string("\x41", 1), "<65>"},
      {2, std::string("\xff\xfe", 2), "<-2>"},
      {3, std::string("\x00\x00\x01\x00", 4), "<256>"},
      {7, std::string("\x00\x00\x00\x00", 4), "<0> : < MIN_DATE (1)"},
      {7, std::string("\x00\x37\xb9\xdc", 4), "<3652060> : > MAX_DATE (3652059)"},
      {7, std::string("\x00\x00\x00\x01", 4), "<1> : 1/1/1"},
      {12, std::string("\xff\xff\xff\xff", 4), "<-1> : < MIN_TIME (0)"},
      {12, std::string("\x00\x00\x00\x3d", 4), "<61> : [00:01:01 1/1/1970]"},
      {6, std::string("ab\0c", 4), "'ab\\0c'"},
      {9, std::string("x\x9b\x01\x02\x03y", 6), "'x\x9b\x01\x02\x03y'"},
      {9, std::string("\x9b\x01\x00\x03", 4), "'[0x9b010003]'"},
      {8, std::string("\x01\xff", 2), "001 255 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbs_log_value_text(c.type, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 static_cast<int>(c.bytes.size())),
              c.text)
        << c.type;
  // A DBMS whose binary values are hexadecimal text shows the text.
  DbsServer* const before = dbs_server;
  dbs_server = &static_server;
  static_server.name_bytes[1] = DBS_BINARY_AS_TEXT;
  EXPECT_EQ(dbs_log_value_text(8, reinterpret_cast<const unsigned char*>("0a1b\0\0"), 6), "0x0a1b");
  static_server.name_bytes[1] = 1;
  EXPECT_EQ(dbs_log_value_text(8, reinterpret_cast<const unsigned char*>("0a"), 2), "048 097 ");
  dbs_server = before;
  // Texts are cut at 1024 characters and say how long they were.
  const std::string long_text(1500, 'z');
  EXPECT_EQ(dbs_log_value_text(6, reinterpret_cast<const unsigned char*>(long_text.data()), 1500),
            "'" + std::string(1024, 'z') + "' > 1500");
}

}  // namespace

namespace {

// The driver log of this process, on a file of a temporary folder.
class DriverLogInProcess : public testing::Test {
 protected:
  void SetUp() override {
    before_ = dbs_server;
    dbs_server = &static_server;
    path_ = dir_.file("dbs.log");
    static_server.dbslog_name = path_.data();
    static_server.dbslog = DBS_LOG_ROW | DBS_LOG_DBMS;
    ASSERT_EQ(dbs_log_start(), 0);
    start_ = ksetest::read_file(path_).size();
  }
  void TearDown() override {
    dbs_log_close();
    static_server.dbslog = -1;
    static_server.dbslog_name = nullptr;
    static_server.slot.slots25_34[33 - 25] = nullptr;
    dbs_server = before_;
  }
  std::string written() const { return ksetest::read_file(path_).substr(start_); }
  static std::string at(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "[%#x] ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return text;
  }

  ksetest::TempDir dir_;
  std::string path_;
  size_t start_ = 0;
  DbsServer* before_ = nullptr;
};

dbs_column column(const char* name, int type, int size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = static_cast<decltype(c.type)>(type);
  c.size = static_cast<decltype(c.size)>(size);
  return c;
}

// An input list: stored values of columns, a range bound, nulls (no value,
// or marked null by the query layer) and values in the host's form.
TEST_F(DriverLogInProcess, InputBindList) {
  dbs_column k = column("k", 3, 4), t = column("t", 6, 3);
  const unsigned char key[] = {0, 0, 1, 0};
  const char text[] = "ab ";
  const double real = 2.5;
  const int32_t day = 738000;
  dbs_in_bind e[7] = {};
  e[0] = {0, DBS_BIND_COLUMN, &k, const_cast<unsigned char*>(key), 0, 0};
  e[1] = {0, DBS_BIND_COLUMN, &t, const_cast<char*>(text), 0, 0};
  e[2] = {2, DBS_BIND_COLUMN, &k, const_cast<unsigned char*>(key), 0, 0};
  e[3] = {0, DBS_BIND_COLUMN, &k, nullptr, 0, 0};
  e[4] = {0, DBS_BIND_NULL, nullptr, const_cast<unsigned char*>(key), 3, 4};
  e[5] = {0, 0, nullptr, const_cast<double*>(&real), 5, 8};
  e[6] = {0, 0, nullptr, const_cast<int32_t*>(&day), 7, 4};
  dbs_bind_list list{e, 7, 1};
  dbs_log_title_list(&list, "Where binds");
  EXPECT_EQ(written(), "\n------ Where binds -------\nBind :1   : long    : " + at(key) + "<256>" +
                           "\nBind :2   : string  : " + at(text) + "'ab '" + "\nBind :3   : long    : HIGH" +
                           "\nBind :4   : [NULL]\nBind :5   : [NULL]" + "\nBind :6   : double  : " + at(&real) +
                           "<       2.50000000>" + "\nBind :7   : date    : " + at(&day) + "'29/7/2021'");
}

// An output row: a value, the states the layer sets, a value without a
// column, and an entry without a target (left out).
TEST_F(DriverLogInProcess, OutputRow) {
  dbs_column k = column("k", 3, 4);
  const unsigned char value[] = {0, 0, 0, 7};
  char special[] = "xy";
  dbs_out_bind e[7] = {};
  for (dbs_out_bind& b : e) {
    b.column = &k;
    b.target = const_cast<unsigned char*>(value);
  }
  e[1].state = DBS_OUT_NULL;
  e[2].state = DBS_OUT_ERROR;
  e[3].state = DBS_OUT_CLEAR;
  e[4].state = DBS_OUT_UNREF;
  e[5].column = nullptr;
  e[5].target = special;
  e[5].type = 6;
  e[5].size = 2;
  e[6].target = nullptr;
  dbs_bind_list list{e, 7, 1};
  dbs_errno = 205;
  dbs_log_title_list2(&list, "QPS Output Row");
  dbs_errno = 0;
  EXPECT_EQ(written(),
            "\n------ QPS Output Row -------\nBind 1   : k       : long    : <7>\nBind 2   : k       : long    : [NULL]"
            "\nBind 3   : k       : long    : [ERROR 205]\nBind 4   : k       : long    : [CLEAR]"
            "\nBind 5   : k       : long    : [UNREF]\nBind 6   : Special : string  : 'xy'");
}

// The dictionary dump in the DICT section, and under DEBUG the parts that
// make a duplicates index unique.
TEST_F(DriverLogInProcess, DictionaryDumpWithTheUniquePartsOfADuplicatesIndex) {
  static_server.dbslog = DBS_LOG_DICT | DBS_LOG_DEBUG;
  ASSERT_EQ(dbs_log_start(), 0);
  start_ = ksetest::read_file(path_).size();
  dbs_column cols[2] = {column("k", 3, 4), column("s", 6, 10)};
  cols[0].dbms_name = "t_k";
  cols[1].dbms_name = "t_s";
  cols[1].offset = 4;
  cols[1].flags = DBS_COL_HEAD;
  dbs_column* k[] = {&cols[0]};
  dbs_column* s[] = {&cols[1]};
  dbs_column* ks[] = {&cols[0], &cols[1]};
  dbs_combined combined{"ks", 2, ks};
  dbs_unique_ext extra{k, 1};
  dbs_index indexes[2] = {{nullptr, k, 0, 1, 1, 0, 1}, {&extra, s, 010, 1, 2, 1, 3}};
  dbs_dd dd{};
  std::snprintf(dd.table_name, sizeof dd.table_name, "tdd");
  dd.company = 7;
  dd.phys_name = "kgrp.ttdd007";
  dd.columns = cols;
  dd.ntotal = dd.nreal = dd.nbase = 2;
  dd.combined = &combined;
  dd.ncombined = 1;
  dd.indexes = indexes;
  dd.nindexes = 2;
  dd.refresh_time = 30;
  dd.idxopt = 0200;
  dbs_dict_dump(&dd);
  EXPECT_EQ(written(),
            "\n<" + std::to_string(getpid()) + "> ----- Dictionary for tdd compnr 007 -----\n"
            "\nPhysical table name : 'kgrp.ttdd007'\nNumber of total columns : 2\nNumber of real columns : 2"
            "\nNumber of hash columns : 0\nNumber of pseudo columns : 0\nNumber of base columns : 2"
            "\nNumber of combined columns : 1\nNumber of column relations : 0\nNumber of column conversions : 0"
            "\nNumber of indexes : 2\nRefresh Time: 30 \nTable idxopt: 0200 "
            "\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName"
            "\n0    k           3    4    0    0     0    0    0 t_k"
            "\n1    s           6   10    0    0    64    0    0 t_s"
            "\n\nCombined columns: \nName     Parts\nks       k        s        "
            "\n\nIndexes: \nI  Dupl Opt Status Parts\n1     0   0      1 k        \n2     1  10      3 s        "
            "\n\nUnique parts for Dupl. indexes: \nI  Parts\n2  k        "
            "\n\t--------------------------------\n");
}

const char* layer_text(const void* value, int type, int length) {
  static char text[64];
  std::snprintf(text, sizeof text, "<%d:%d:%.*s>", type, length, length, static_cast<const char*>(value));
  return text;
}

// The DBMS section: a row with the layer's value texts, failed or not, and
// a failed statement; without the layer's operation the values are left out.
TEST_F(DriverLogInProcess, DbmsSectionLines) {
  dbs_column k = column("k", 3, 4), t = column("t", 6, 2);
  const DbsDbmsValue values[] = {{&k, "12", 2}, {&t, "ab", 2}};
  dbs_log_dbms_row("DELETE tdlog", nullptr, values, 2);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(written(), "\n<" + pid + "> DELETE tdlog\nBind k          : long    : \nBind t          : string  : ");
  static_server.slot.slots25_34[33 - 25] = reinterpret_cast<DbsAnySlot>(layer_text);
  start_ = ksetest::read_file(path_).size();
  dbs_log_dbms_row("INSERT tdlog", dbs_error_name(100), values, 2);
  dbs_log_dbms_error("INSERT INTO t VALUES (?)", dbs_error_name(100));
  EXPECT_EQ(written(), "\n<" + pid + "> INSERT tdlog ERROR 100 DUPL\nBind k          : long    : <3:2:12>" +
                           "\nBind t          : string  : <6:2:ab>\nINSERT INTO t VALUES (?) ERROR 100 DUPL");
}

}  // namespace
