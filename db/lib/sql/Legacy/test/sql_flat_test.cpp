// The flat statement interface over the virtual tree's in-memory leaves:
// callbacks and their defaults, the errors and their texts, host formats
// in the row buffer, live handles, where-used reports and the close of a
// database session.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/klat/klat.h"
#include "test/support/kse_test.h"

namespace {

using namespace vtt;

// What the callbacks saw.
struct Seen {
  std::vector<std::string> errors;  // "line:text"
  // Names in the order the create callback was asked for them; a select-star table gets the prefix
  // "table ", so a test can tell the two kinds apart.
  std::vector<std::string> created;
  std::vector<std::string> put;     // "handle:type:bytes as hex or text"
  std::vector<std::string> whereUsed;
  // What OnGet answers from. Numbers are kept as text and parsed on each read, so {3, "1000"} is
  // delivered as the long 1000. A name without an entry makes the read fail.
  std::map<std::string, std::pair<int, std::string>> values;  // name -> (type, text or number)
};
// Global because the callbacks are plain function pointers and receive no context of their own.
// SetUp empties it, and tests that loop over cases empty it again for each case.
Seen gSeen;

// The line goes in front of the text: 0 for errors without a place in the statement, a line number
// for syntax errors, as in "2:SQLState 42I46: ...".
void OnError(int line, const char* text) { gSeen.errors.push_back(std::to_string(line) + ":" + text); }
// Stands in for the application's variable lookup. *kind is read here, so the caller must have set
// it before the call. The name "missing" gives null, which sql_exec turns into HYL04.
void* OnCreate(const char* name, unsigned char* kind, void** second, int, int) {
  gSeen.created.push_back(std::string(*kind == SQL_EXTVAR_TABLE ? "table " : "") + name);
  // A marker that is never dereferenced here; the slot itself may be null.
  if (second) *second = reinterpret_cast<void*>(0x2);
  if (std::strcmp(name, "missing") == 0) return nullptr;
  // OnGet and OnPut read the handle back as text, so the name's storage has to stay alive for as
  // long as the statement uses the handle.
  return const_cast<char*>(name);  // the name itself is the handle
}
// Returns 0 when a value was delivered and 1 when the name has no entry; the 1 is what produces
// HYL05 for the variable "nothing".
int OnGet(void* handle, void* value, int* type, int* length) {
  auto it = gSeen.values.find(static_cast<const char*>(handle));
  if (it == gSeen.values.end()) return 1;
  *type = it->second.first;
  // Written as a long because the interface hands over 8 bytes; storing an int would leave half of
  // them unset.
  if (*type == 3) *static_cast<long*>(value) = std::stol(it->second.second);
  // The pointer goes into the string held by gSeen.values, so it is good only until that entry is
  // changed or the map is cleared.
  if (*type == 6) {
    *static_cast<const char**>(value) = it->second.second.c_str();
    *length = static_cast<int>(it->second.second.size());
  }
  return 0;
}
// Records one delivery as "handle:type:value". For a column, count is the whole byte length, so an
// array of 5 integers shows 20 bytes as 40 hex digits. For type 0 the same argument is a table's
// mode, not a length, and data must not be read as row bytes.
void OnPut(void* handle, void* data, int type, int count, int* ints) {
  std::string shown;
  // The count bounds the text, since a host text is blank-padded and carries no terminator.
  if (type == 6) shown = std::string(static_cast<const char*>(data), static_cast<size_t>(count));
  else if (type == 0) shown = "mode " + std::to_string(count);
  else
    for (int i = 0; i < count; ++i) {
      // Two digits and the terminator snprintf writes.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(data)[i]);
      shown += hex;
    }
  gSeen.put.push_back(std::string(handle ? static_cast<const char*>(handle) : "-") + ":" + std::to_string(type) + ":" +
                      shown + (ints ? "" : ""));
}
// The kind comes first, so sorted reports group tables (2) before columns (3).
void OnWhereUsed(const char* text, int kind) { gSeen.whereUsed.push_back(std::to_string(kind) + " " + text); }

// n bytes as hex digits.
std::string hex_of(const unsigned char* p, int n) {
  std::string out;
  char hex[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", p[i]);
    out += hex;
  }
  return out;
}

// tsqlt001 in memory, without rows.
std::shared_ptr<sqlrs_test::Table> table_t1() {
  // Rows are given by position, so their values must follow this order: a, b, arr, amt, dat, ts,
  // mode. arr has depth 5, which makes its host value 5 x 4 bytes.
  return std::make_shared<sqlrs_test::Table>(
      "tsqlt001", std::vector<sqlrs_test::Column>{{"a", SQL_STRING, 30},
                                                  {"b", SQL_INTEGER},
                                                  {"arr", SQL_INTEGER, 0, 5},
                                                  {"amt", SQL_REAL},
                                                  {"dat", SQL_DATE},
                                                  {"ts", SQL_TIMESTAMP},
                                                  {"mode", SQL_INTEGER}});
}

class FlatTest : public VTreeTest {
 protected:
  // The base fixture comes first, then the callbacks and tables are put in place, so each test
  // starts from the same slots even when an earlier one replaced a callback.
  void SetUp() override {
    VTreeTest::SetUp();
    // Done at both ends of a test, here and in TearDown, so that a test does not start with the
    // statement recycler of an earlier one.
    SQLStatement::DeleteStmtRecycler();
    gSeen = Seen();
    // The slots hold one generic function pointer type, so the compiler cannot check the signature
    // behind the cast. Each function must have exactly the type listed for its kind, because
    // calling it through another type is undefined behaviour.
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(OnError));
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(OnCreate));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<SQLCallback>(OnGet));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(OnPut));
    sql_init_func(SQL_WHERE_USED, reinterpret_cast<SQLCallback>(OnWhereUsed));
    sql_dbc_fixture::set_driver("tsqlt001", 0, "drv1");
    sql_dbc_fixture::set_driver("tsqlt002", 0, "drv1");
    t2_ = std::make_shared<sqlrs_test::Table>(
        "tsqlt002", std::vector<sqlrs_test::Column>{{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}});
    // The values are picked for their bytes: 258 is 00 00 01 02, which shows the byte order, and
    // -1 is ff in all four bytes, which shows the sign. Ordering by b turns the rows round, so a
    // missing sort is noticed too.
    t2_->rows = {{sqlrs_test::Str("p"), sqlrs_test::Int(258)}, {sqlrs_test::Str("q"), sqlrs_test::Int(-1)}};
    // The map shares the table object with t2_, so a test that assigns t2_->rows changes what the
    // next statement reads without registering the table again.
    MemTables()["tsqlt002"] = t2_;
  }
  void TearDown() override { SQLStatement::DeleteStmtRecycler(); }
  std::shared_ptr<sqlrs_test::Table> t2_;
};

TEST_F(FlatTest, CallbackSlots) {
  // 3 is an accepted but ignored kind and 9 an unknown one; both answer null, so the result alone
  // does not tell them apart.
  EXPECT_EQ(sql_init_func(3, reinterpret_cast<SQLCallback>(OnError)), nullptr);
  EXPECT_EQ(sql_init_func(9, reinterpret_cast<SQLCallback>(OnError)), nullptr);
  // OnPut serves here only as a second, distinguishable pointer. It has the wrong signature for
  // the error slot, so nothing may raise an error until the next line has put OnError back.
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(OnPut)), reinterpret_cast<SQLCallback>(OnError));
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(OnError)), reinterpret_cast<SQLCallback>(OnPut));
  EXPECT_STREQ(sql_action(1), "select");
  EXPECT_STREQ(sql_action(4), "delete");
  // The action types are single bits, but sql_action names one type, so the combination 1 | 2 has
  // no name.
  EXPECT_STREQ(sql_action(3), "unknown sql statement");
}

TEST_F(FlatTest, RowsReachThePutCallbackInHostFormats) {
  QPCStatement* h = sql_parse("select a, b from tsqlt002 where b < :lim order by b", 1, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  EXPECT_EQ(sql_action_type(h), SQL_ACTION_SELECT);
  EXPECT_EQ(sql_get_num_parameters(h), 1);
  EXPECT_EQ(sql_get_num_resultcols(h), 2);
  // A select item name the statement does not have is still answered with 0, not with an error.
  EXPECT_EQ(sql_sel_bind(h, "nothing", nullptr), 0);
  // Needed before sql_exec, which is when the external variable behind :lim is read.
  gSeen.values["lim"] = {3, "1000"};
  ASSERT_EQ(sql_exec(h, 0), 0) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  // Input parameters get their variables before the result columns, and a column's variable is
  // named table.column.
  EXPECT_EQ(gSeen.created, (std::vector<std::string>{"lim", "tsqlt002.a", "tsqlt002.b"}));
  ASSERT_EQ(sql_fetch(h), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  // Both rows are consumed, so this is the end after data, 110; a result without rows gives 111 at
  // the first fetch instead.
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(kdb_errno, 110);
  // Column a is 30 bytes wide and the values are one character long, so 29 blanks follow.
  const std::string blanks(29, ' ');
  EXPECT_EQ(gSeen.put, (std::vector<std::string>{"tsqlt002.a:6:q" + blanks, "tsqlt002.b:3:ffffffff", "tsqlt002.a:6:p" + blanks,
                                                "tsqlt002.b:3:00000102"}));
  // Bound explicitly now: the external variable is not read again.
  long limit = 0;
  ASSERT_EQ(sql_bind_input(h, "lim", 3, 0, &limit), 0);
  // With no values left, a read of the external variable would fail with HYL05, so the successful
  // exec shows that only the bound value is used. With the limit 0 just the row with b = -1
  // qualifies: one fetch succeeds and the second gives 110.
  gSeen.values.clear();
  ASSERT_EQ(sql_exec(h, 0), 0);
  EXPECT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(kdb_errno, 110);
  // No row has b below -5, so the first fetch already finds the end and reports 111.
  limit = -5;
  ASSERT_EQ(sql_bind_input(h, "lim", 3, 0, &limit), 0);
  ASSERT_EQ(sql_exec(h, 0), 0);
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(kdb_errno, 111);
  int error = 0;
  const char* text = nullptr;
  ASSERT_EQ(sql_get_error(h, &error, &text), 0);
  EXPECT_EQ(error, 111);
  // The end of the rows leaves a number but an empty text, and it does not reach the error
  // callback; the check below depends on that.
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(gSeen.errors.empty());
  EXPECT_EQ(sql_close(h), 0);
}

TEST_F(FlatTest, ErrorsOfTheInterfaceAndTheirTexts) {
  struct Case {
    const char* text;
    int flags;
    // Runs between the parse and the exec; the binds of a case belong here.
    std::function<void(QPCStatement*)> before;
    int kdbErrno;
    const char* error;  // what the error callback got
  } cases[] = {
      {"select a from tsqlt002 where b = :1", 0, nullptr, 301,
       "0:SQLState HYL03: Pseudo variable '1' not bound before sql_exec (301)"},
      {"select a from tsqlt002 where b = :missing", 0, nullptr, 301,
       "0:SQLState HYL04: External variable 'missing' not found (301)"},
      {"select a from tsqlt002 where b = :nothing", 0, nullptr, 301,
       "0:SQLState HYL05: Get value of external variable 'nothing' failed (301)"},
      {"select a from tsqlt002 where b = :v", 0, [](QPCStatement* h) {
         // The unknown name is what gets reported, although the value pointer is null as well.
         EXPECT_EQ(sql_bind_input(h, "w", 3, 0, nullptr), -1);
         EXPECT_EQ(gSeen.errors.back(), "0:SQLState HYL02: Unknown input parameter 'w' (301)");
         double d = 1;
         // Type 4 is a row buffer code; a bind takes 3, 5 or 6.
         EXPECT_EQ(sql_bind_input(h, "v", 4, 0, &d), -1);
         EXPECT_EQ(gSeen.errors.back(), "0:SQLState HYL01: Unsupported type for sql_bind_input (301)");
         const char* s = "x";
         EXPECT_EQ(sql_bind_input(h, "v", 6, 1, &s), -1);  // a string for an integer
         EXPECT_EQ(kdb_errno, 0);  // the statement records it with native 0
         EXPECT_EQ(gSeen.errors.back(), "0:SQLState QP010: Invalid parameter type (error 0)");
       },
       // Marked bound by the failed bind, so not read from its variable;
       // the statement still finds it unbound.
       0, "0:SQLState HYS05: Parameter 'v' not bound before exec (error 0)"},
      {"select a from tsqlt002 where b = :v", 0, [](QPCStatement* h) {
         long v = 1;
         EXPECT_EQ(sql_bind_input(h, "v", 3, 0, &v), 0);
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    gSeen = Seen();
    // v can be read in each case, so when the exec of a case using :v fails, the cause is its bind
    // and not a missing external variable.
    gSeen.values["v"] = {3, "1"};
    QPCStatement* h = sql_parse(c.text, 1, c.flags);
    ASSERT_NE(h, nullptr) << c.text;
    if (c.before) c.before(h);
    const int rc = sql_exec(h, 0);
    EXPECT_EQ(rc, c.error ? -1 : 0) << c.text;
    EXPECT_EQ(kdb_errno, c.kdbErrno) << c.text;
    if (c.error) {
      ASSERT_FALSE(gSeen.errors.empty()) << c.text;
      // The last error is compared, because the binds in before may already have added errors of
      // their own.
      EXPECT_EQ(gSeen.errors.back(), c.error) << c.text;
      int error = 0;
      const char* text = nullptr;
      sql_get_error(h, &error, &text);
      EXPECT_EQ(error, c.kdbErrno);
      // The handle keeps the text without a line, while the callback's record starts with "0:".
      EXPECT_EQ(std::string("0:") + text, c.error);
    }
    sql_close(h);
  }
}

// A result column needs a variable, and that variable is found by the column's name. count(*) and
// max(b) have none, so the parse fails instead of the exec. The item number counts from 1: max(b)
// is item 2.
TEST_F(FlatTest, ParseRefusesWhatTheApplicationCannotReceive) {
  struct {
    const char* text;
    int flags;
    int kdbErrno;
    const char* error;
  } cases[] = {
      {"select count(*) from tsqlt002", 0, 302, "0:SQLState HYL06: select item 1 must be bound explicitly (302)"},
      {"select a, max(b) from tsqlt002 group by a", 0, 302,
       "0:SQLState HYL06: select item 2 must be bound explicitly (302)"},
      {"select a\nfrom tsqlt002 where", 0, 302, "2:SQLState 42I46: Unexpected end of statement (error 302)"},
      {"select a from tsqlt002 where", SQL_PARSE_NO_ERROR_CALLBACK, 302, nullptr},
  };
  for (const auto& c : cases) {
    gSeen = Seen();
    EXPECT_EQ(sql_parse(c.text, 1, c.flags), nullptr) << c.text;
    EXPECT_EQ(kdb_errno, c.kdbErrno) << c.text;
    // The whole list is compared, so one failure must give exactly one callback. With the
    // no-callback flag the list stays empty, yet kdb_errno is set all the same.
    EXPECT_EQ(gSeen.errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.text;
  }
  // The failed parses must leave no statement behind in session 1, or the session would still
  // count as in use.
  EXPECT_EQ(SQLStatement::SessionHasStatements(1), False);
}

// A handle is looked up among the live handles before it is read: a
// closed or forged one is refused with 314 and never touched.
TEST_F(FlatTest, StaleAndForgedHandlesAreRefusedUntouched) {
  QPCStatement* h = sql_parse("select a from tsqlt002", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sql_close(h), 0);
  uint32_t forged[64];
  // A recognizable pattern, compared again at the end to show that none of the calls wrote through
  // the forged handle.
  for (uint32_t& w : forged) w = 0x1A2B3C4D;
  for (QPCStatement* bad : {h, reinterpret_cast<QPCStatement*>(forged), static_cast<QPCStatement*>(nullptr)}) {
    gSeen = Seen();
    int error = 0;
    const char* text = nullptr;
    EXPECT_EQ(sql_get_error(bad, &error, &text), -1);
    EXPECT_EQ(kdb_errno, 314);
    EXPECT_EQ(sql_fetch(bad), -1);
    EXPECT_EQ(sql_close(bad), -1);
    // One error from each of the three calls; the refusal is reported every time, not just at the
    // first use.
    ASSERT_EQ(gSeen.errors.size(), 3u);
    // Only the beginning is compared, since the text ends in the handle's address, which differs
    // from run to run.
    EXPECT_EQ(gSeen.errors[0].rfind("0:SQLState HYL00: Invalid Sql id: ", 0), 0u) << gSeen.errors[0];
  }
  for (uint32_t w : forged) EXPECT_EQ(w, 0x1A2B3C4Du);
}

// A fetched value that does not fit its host field fails that fetch with
// its own text; the next row comes as usual.
TEST_F(FlatTest, AValueTooLongForItsHostFieldFailsTheFetch) {
  // The field holds 30 bytes. 31 characters do not fit, while 30 characters and 3 trailing blanks
  // do, because trailing blanks are dropped before the length is judged.
  t2_->rows = {{sqlrs_test::Str(std::string(31, 'x')), sqlrs_test::Int(1)},
               {sqlrs_test::Str(std::string(30, 'y') + "   "), sqlrs_test::Int(2)}};
  QPCStatement* h = sql_parse("select a from tsqlt002", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sql_exec(h, 0), 0);
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(kdb_errno, 205);
  EXPECT_EQ(gSeen.errors,
            std::vector<std::string>{"0:SQLState 22001: Value of select item 1 (tsqlt002.a) does not fit its host variable (error 205)"});
  EXPECT_TRUE(gSeen.put.empty());
  // The failed fetch has used up its row, so this one delivers the second row and does not repeat
  // the error.
  EXPECT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(gSeen.put, std::vector<std::string>{"tsqlt002.a:6:" + std::string(30, 'y')});
  sql_close(h);
}

// Columns placed in the caller's row get there the bytes put would have
// been given; a null goes through put, and a row with a text too long for
// its field fails with nothing placed nor put.
TEST_F(FlatTest, FetchIntoPlacesTheColumnsWhoseCopyCannotFail) {
  // One row for each path: both columns placed, a null text left to put, a text too long that
  // fails the row, and a text that fills its field exactly together with the smallest integer.
  t2_->rows = {{sqlrs_test::Str("p"), sqlrs_test::Int(258)},
               {sqlrs_test::Null(), sqlrs_test::Int(-1)},
               {sqlrs_test::Str(std::string(31, 'x')), sqlrs_test::Int(7)},
               {sqlrs_test::Str(std::string(30, 'r')), sqlrs_test::Int(INT32_MIN)}};
  QPCStatement* h = sql_parse("select a, b from tsqlt002", 1, 0);
  ASSERT_NE(h, nullptr);
  void* handle = nullptr;
  int type = 0, size = 0, count = 0;
  EXPECT_EQ(sql_get_resultcol_host(h, 0, &handle, &type, &size, &count), -1);  // no variable before the exec
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_get_resultcol_host(h, 0, &handle, &type, &size, &count), 0);
  EXPECT_STREQ(static_cast<const char*>(handle), "tsqlt002.a");
  EXPECT_EQ(std::vector<int>({type, size, count}), std::vector<int>({6, 30, 1}));
  ASSERT_EQ(sql_get_resultcol_host(h, 1, &handle, &type, &size, &count), 0);
  EXPECT_EQ(std::vector<int>({type, size, count}), std::vector<int>({3, 4, 1}));
  // Columns count from 0 here, so with two columns the number 2 is already out of range.
  EXPECT_EQ(sql_get_resultcol_host(h, 2, &handle, &type, &size, &count), -1);
  unsigned char row[40];
  // The fill shows each byte that was not written: the gap at 30-31 and the tail from 36 on must
  // stay ee.
  std::memset(row, 0xee, sizeof row);
  const int offsets[] = {0, 32};  // a in bytes 0-29, b in 32-35
  const auto text = [&] { return std::string(reinterpret_cast<const char*>(row), 30); };
  const auto hex = [&](int from, int n) {
    std::string out;
    char two[3];
    for (int i = from; i < from + n; ++i) {
      std::snprintf(two, sizeof two, "%02x", row[i]);
      out += two;
    }
    return out;
  };
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, offsets, 2), 0);
  EXPECT_TRUE(gSeen.put.empty());
  EXPECT_EQ(text(), "p" + std::string(29, ' '));
  // Two gap bytes, then 258 in four bytes, then four untouched bytes.
  EXPECT_EQ(hex(30, 10), "eeee00000102eeeeeeee");
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, offsets, 2), 0);
  ASSERT_EQ(gSeen.put.size(), 1u);
  EXPECT_EQ(gSeen.put[0].rfind("tsqlt002.a:6:", 0), 0u) << gSeen.put[0];
  // The row buffer still holds the previous row's text at this point. A caller that reuses its
  // buffer gets the null through put alone and must not take the old bytes for the new value.
  EXPECT_EQ(text(), "p" + std::string(29, ' '));  // the null went to put
  EXPECT_EQ(hex(32, 4), "ffffffff");
  gSeen.put.clear();
  EXPECT_EQ(sql_fetch_into(h, OnPut, row, offsets, 2), -1);
  EXPECT_EQ(kdb_errno, 205);
  EXPECT_TRUE(gSeen.put.empty());
  EXPECT_EQ(text(), "p" + std::string(29, ' '));
  // b is 7 in the failed row and would have fitted, yet the -1 of the row before is still there:
  // no column is written until the whole row has passed.
  EXPECT_EQ(hex(32, 4), "ffffffff");
  // -1 and a count of offsets short of the columns leave b to put
  const int first_only[] = {0};
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, first_only, 1), 0);
  EXPECT_EQ(text(), std::string(30, 'r'));
  EXPECT_EQ(gSeen.put, std::vector<std::string>{"tsqlt002.b:3:80000000"});
  // b lies beyond the one offset given, so it came through put and its old place in the row is
  // unchanged.
  EXPECT_EQ(hex(32, 4), "ffffffff");
  EXPECT_EQ(sql_fetch_into(h, OnPut, row, offsets, 2), -1);
  EXPECT_EQ(kdb_errno, 110);
  sql_close(h);
}

// A real placed in the caller's row is the double put would have been
// given; a null real still goes through put, and a real placed once does
// not stay placed for a later row.
TEST_F(FlatTest, FetchIntoPlacesARealAsPutWouldGetIt) {
  using sqlrs_test::Int;
  auto t1 = table_t1();
  // Builds a whole row, because values go by position; only amt, the fourth, varies and the others
  // merely fill their columns.
  const auto with_amt = [](sqlrs_test::Value amt) {
    return std::vector<sqlrs_test::Value>{sqlrs_test::Str("x"), Int(1), sqlrs_test::Null(), amt, Int(0), Int(0), Int(0)};
  };
  t1->rows = {with_amt(sqlrs_test::Real(1.1)), with_amt(sqlrs_test::Null()), with_amt(sqlrs_test::Real(-2.5))};
  MemTables()["tsqlt001"] = t1;
  QPCStatement* h = sql_parse("select amt from tsqlt001", 1, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  ASSERT_EQ(sql_exec(h, 0), 0);
  void* handle = nullptr;
  int type = 0, size = 0, count = 0;
  ASSERT_EQ(sql_get_resultcol_host(h, 0, &handle, &type, &size, &count), 0);
  EXPECT_EQ(std::vector<int>({type, size, count}), std::vector<int>({5, 8, 1}));
  unsigned char row[12];
  std::memset(row, 0xee, sizeof row);
  // An odd start in a 12-byte row: the double takes bytes 2 to 9, with two ee bytes on each side
  // to catch a copy that runs over.
  const int offsets[] = {2};
  unsigned char one_one[8], minus[8];
  // The expected bytes come from double_in itself, so this test checks the placing and not the
  // format; the format is pinned in HostFormatsOfTheRowBuffer.
  double_in(1.1, one_one);
  double_in(-2.5, minus);
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, offsets, 1), 0);
  EXPECT_TRUE(gSeen.put.empty());
  EXPECT_EQ(hex_of(row, 12), "eeee" + hex_of(one_one, 8) + "eeee");
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, offsets, 1), 0);
  // Put receives a null real as eight zero bytes, while the row keeps the 1.1 of the row before.
  EXPECT_EQ(gSeen.put, std::vector<std::string>{"tsqlt001.amt:5:0000000000000000"});
  EXPECT_EQ(hex_of(row + 2, 8), hex_of(one_one, 8));
  gSeen.put.clear();
  ASSERT_EQ(sql_fetch_into(h, OnPut, row, offsets, 1), 0);
  EXPECT_TRUE(gSeen.put.empty());
  EXPECT_EQ(hex_of(row, 12), "eeee" + hex_of(minus, 8) + "eeee");
  // through put the same value comes as the same bytes
  sql_close(h);
  // A new statement, to read the first row again, this time by the ordinary way.
  h = sql_parse("select amt from tsqlt001", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(gSeen.put, std::vector<std::string>{"tsqlt001.amt:5:" + hex_of(one_one, 8)});
  sql_close(h);
}

TEST_F(FlatTest, HostFormatsOfTheRowBuffer) {
  // One value copied into one host format. Integers come most significant byte first, so the day
  // 737425 is 000b4091, while a double comes least significant first: -2.75 ends in 06c0. A real
  // going into an integer loses its fraction towards zero, -2.75 to -2. Only trailing blanks of a
  // text may be dropped: "ab" and 300 blanks fit in 5 bytes, 300 blanks and "z" do not.
  struct Case {
    int type, size;
    std::function<void(SQLValueStore*)> set;
    const char* bytes;  // hex, or "!" + SQLSTATE
    // What a null text is filled with; a null number becomes zero bytes whatever the fill is.
    char fill = ' ';
  } cases[] = {
      {6, 5, [](SQLValueStore* v) { v->SetString("ab", 2); }, "6162202020"},
      {6, 5, [](SQLValueStore* v) { v->SetString("abcde   ", 8); }, "6162636465"},
      {6, 5, [](SQLValueStore* v) { v->SetString("abcdef", 6); }, "!22001"},
      {6, 5, [](SQLValueStore* v) { v->SetNull(); }, "2a2a2a2a2a", '*'},
      {1, 1, [](SQLValueStore* v) { v->SetInteger(300); }, "!22003"},
      {1, 1, [](SQLValueStore* v) { v->SetInteger(255); }, "ff"},
      {2, 2, [](SQLValueStore* v) { v->SetInteger(-32768); }, "8000"},
      {2, 2, [](SQLValueStore* v) { v->SetInteger(32768); }, "!22003"},
      {3, 4, [](SQLValueStore* v) { v->SetInteger(-2); }, "fffffffe"},
      {7, 4, [](SQLValueStore* v) { v->SetDate(737425); }, "000b4091"},
      {3, 4, [](SQLValueStore* v) { v->SetNull(); }, "00000000"},
      {3, 4, [](SQLValueStore* v) { v->SetInteger(INT32_MIN); }, "80000000"},
      {3, 4, [](SQLValueStore* v) { v->SetInteger(INT32_MAX); }, "7fffffff"},
      {3, 4, [](SQLValueStore* v) { v->SetReal(-2.75); }, "fffffffe"},
      {3, 4, [](SQLValueStore* v) { v->SetTimestamp(-1); }, "ffffffff"},
      {5, 8, [](SQLValueStore* v) { v->SetReal(-2.75); }, "00000000000006c0"},
      {5, 8, [](SQLValueStore* v) { v->SetNull(); }, "0000000000000000"},
      {5, 8, [](SQLValueStore* v) { v->SetInteger(3); }, "0000000000000840"},
      {6, 5, [](SQLValueStore* v) { v->SetString("", 0); }, "2020202020"},
      {6, 5, [](SQLValueStore* v) { v->SetString("     ", 5); }, "2020202020"},
      {6, 5, [](SQLValueStore* v) { v->SetString("abcde", 5); }, "6162636465"},
      {14, 5, [](SQLValueStore* v) { v->SetString("a\nb", 3); }, "610a622020"},
      {6, 5, [](SQLValueStore* v) { v->SetString(("ab" + std::string(300, ' ')).c_str(), 302); }, "6162202020"},
      {6, 5, [](SQLValueStore* v) { v->SetString((std::string(300, ' ') + "z").c_str(), 301); }, "!22001"},
      {6, 5, [](SQLValueStore* v) { v->SetInteger(7); }, "!22000"},
      {6, 5, [](SQLValueStore* v) { v->SetNull(); }, "2020202020"},
  };
  for (const Case& c : cases) {
    SQLValueStore v;
    c.set(&v);
    // Larger than the largest size in the table (8), so there is always a guard byte right behind
    // the value.
    unsigned char buffer[16];
    std::memset(buffer, 0xee, sizeof buffer);
    std::string got;
    // The copy is called directly here, below the flat interface, so its failure arrives as an
    // exception and not as a result of -1.
    try {
      copyValueStoreToRowBuffer(c.type, c.size, 1, &v, buffer, 0, c.fill);
      got = hex_of(buffer, c.size);
      EXPECT_EQ(buffer[c.size], 0xee);
    } catch (const SQLException& e) {
      got = std::string("!") + e.GetSQLState();
    }
    EXPECT_EQ(got, c.bytes) << c.type << "/" << c.size << " " << c.bytes;
    // The inline copy of fetched rows writes the same bytes where it takes
    // the value, and nothing where it leaves it to the long way.
    unsigned char fast[16];
    std::memset(fast, 0xee, sizeof fast);
    // A value the long way refuses must be left alone here too: if the inline copy took it, its
    // bytes would be compared with a text such as "!22001" and the test would fail.
    if (copyValueStoreToRowBufferFast(c.type, c.size, 1, &v, fast)) {
      EXPECT_EQ(hex_of(fast, c.size), c.bytes) << c.type << "/" << c.size << " " << c.bytes;
      EXPECT_EQ(fast[c.size], 0xee);
    } else {
      // Each untouched byte is ee, hence two digits "e" for every byte of the size.
      EXPECT_EQ(hex_of(fast, c.size), std::string(2 * static_cast<size_t>(c.size), 'e')) << c.bytes;
    }
  }
  // The inline copy takes integers and fitting texts, and leaves arrays to
  // the long way.
  SQLValueStore one;
  one.SetInteger(5);
  unsigned char out[8];
  EXPECT_TRUE(copyValueStoreToRowBufferFast(3, 4, 1, &one, out));
  EXPECT_FALSE(copyValueStoreToRowBufferFast(3, 4, 2, &one, out));
  // 5 would fit in one byte, but the inline copy leaves host type 1 to the long way whatever the
  // value is.
  EXPECT_FALSE(copyValueStoreToRowBufferFast(1, 1, 1, &one, out));
  one.SetString("abc", 3);
  EXPECT_TRUE(copyValueStoreToRowBufferFast(6, 3, 1, &one, out));
  // Three characters for two bytes: it declines instead of cutting the text, and the long way then
  // raises the error.
  EXPECT_FALSE(copyValueStoreToRowBufferFast(6, 2, 1, &one, out));
}

TEST_F(FlatTest, WhereUsedReportsTablesAndColumns) {
  QPCStatement* h = sql_parse("select a from tsqlt002 where b = 1", 1, SQL_PARSE_WHERE_USED);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> seen = gSeen.whereUsed;
  // Sorted because the order of the reports is not part of what is checked. Column b appears
  // although it is used only in the where clause.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"2 tsqlt002", "3 tsqlt002.a", "3 tsqlt002.b"}));
  sql_close(h);
  gSeen = Seen();
  // The callback is still installed here; without the flag it is simply not called.
  h = sql_parse("select b from tsqlt002 where a = 'x'", 1, 0);
  EXPECT_TRUE(gSeen.whereUsed.empty());
  sql_close(h);
}

TEST_F(FlatTest, AClosedSessionLeavesTheHandleValidAndItsStatementReset) {
  QPCStatement* h = sql_parse("select a from tsqlt002", 9, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sql_exec(h, 0), 0);
  // Session 9 is used by this test alone in this file, so the answers before and after depend only
  // on this handle.
  EXPECT_EQ(qpc_session_used(9), 1);
  SQLOnCloseSession(9);
  EXPECT_EQ(qpc_session_used(9), 0);
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(gSeen.errors.back(), "0:SQLState HY010: Function sequence error - Fetch called out of sequence (error 0)");
  // Closing the session resets the statement but does not release the handle; the caller still has
  // to close it, and that succeeds.
  EXPECT_EQ(sql_close(h), 0);
}

// A program may end with handles still open, executed and in the session
// pool: ending it must not close them after the pool and the caches are
// gone (the run-time's checks would stop the exit).
TEST_F(FlatTest, AProgramEndsWithHandlesStillOpen) {
  // Runs in a child process, so the handles left open do not disturb the other tests. One handle
  // is in the middle of its rows and the other only parsed. std::exit runs the static destructors,
  // which is the part under test; _Exit skips them, and its codes 2 and 3 tell which preparation
  // failed.
  EXPECT_EXIT(
      {
        QPCStatement* h = sql_parse("select a, b from tsqlt002 order by b", 4, 0);
        if (!h || sql_exec(h, 0) != 0 || sql_fetch(h) != 0) std::_Exit(2);
        if (!sql_parse("select a from tsqlt002", 4, 0)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Array columns come as their elements side by side; a CLEARUNREF column
// whose reference finds no row is filled with the unreferenced mark
// ("*" while noref_ch is 0).
TEST_F(FlatTest, ArraysAndUnreferencedColumns) {
  using sqlrs_test::Int;
  auto t1 = table_t1();
  sqlrs_test::Value arr;
  // Set by hand because the value is put together from its elements and not made by one of the
  // helpers.
  arr.null = false;
  for (int v : {1, 2, 3, 4, -1}) arr.elements.push_back(Int(v));
  sqlrs_test::Value day = Int(737425);
  t1->rows = {{sqlrs_test::Str("x"), Int(5), arr, sqlrs_test::Real(2.5), day, Int(0), Int(1)}};
  MemTables()["tsqlt001"] = t1;
  QPCStatement* h = sql_parse("select arr, dat from tsqlt001", 1, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  // The array arrives in a single put of 20 bytes, its elements in order, and not in one call for
  // each element.
  EXPECT_EQ(gSeen.put, (std::vector<std::string>{"tsqlt001.arr:3:00000001000000020000000300000004ffffffff",
                                                 "tsqlt001.dat:7:000b4091"}));
  sql_close(h);
  gSeen = Seen();
  // Row x has b = 5, which matches nothing in tsqlt002, so the second column is delivered as 30
  // marks, the full width of the field, and the row itself is still returned.
  h = sql_parse("select tsqlt001.a, tsqlt002.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref clearunref",
                1, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(gSeen.put, (std::vector<std::string>{"tsqlt001.a:6:x" + std::string(29, ' '),
                                                 "tsqlt002.a:6:" + std::string(30, '*')}));
  sql_close(h);
}

TEST_F(FlatTest, DebugFlagsAreReadOnceFromXqSqlTrace) {
  // The flags belong to the process and are read once, so this test works only if nothing called
  // init_qpc_debug before it, and the value it sets stays for the tests that follow.
  ASSERT_EQ(qpc_debug_flags(), 0);
  // The value is octal: 0500 is 0400 and 0100, and since 0400 is left out, 0100 remains.
  ASSERT_TRUE(sql_dbc_fixture::set_resource("xq_sql_trace", "0500"));
  testing::internal::CaptureStderr();
  init_qpc_debug();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tracing on: XQ_SQL_TRACE = 0100\n");
  EXPECT_EQ(qpc_debug_flags(), 0100);
  // A different value now, to show that the second call does not read the resource again.
  ASSERT_TRUE(sql_dbc_fixture::set_resource("xq_sql_trace", "02"));
  init_qpc_debug();
  EXPECT_EQ(qpc_debug_flags(), 0100);
}

// A select-star table is found through the create callback (kind 2, with
// the slot of its second handle) and told after each row with its mode.
TEST_F(FlatTest, SelectStarTablesAfterEachRow) {
  QPCStatement* h = sql_parse("select * from tsqlt002 for update", 1, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  ASSERT_EQ(sql_exec(h, 0), 0) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  EXPECT_EQ(gSeen.created.back(), "table tsqlt002");
  ASSERT_EQ(sql_fetch(h), 0);
  ASSERT_FALSE(gSeen.put.empty());
  // The table is told last, after the row's data. The type is 0 and the count carries the mode, 1
  // for a select with "for update".
  EXPECT_EQ(gSeen.put.back(), "tsqlt002:0:mode 1");
  sql_close(h);
}

// The SQL trace of the statements: each action of the flat interface is
// framed by the trace hooks, the parse gives the statement's session and
// text; the records are read back by the independent reader. With the
// category off nothing is written, and no statement's trace record stays
// behind a close or a failed parse.
HalClock gTraceNow{1700000000, 0};

class FlatTraceTest : public FlatTest {
 protected:
  // The path is made from inst_, so the base fixture has to be set up first. Trace settings are
  // global to the process and are reset here and in TearDown.
  void SetUp() override {
    FlatTest::SetUp();
    klat_reset();
    // The lambda captures nothing, so it converts to a plain function pointer; that is why the
    // time is a variable of the namespace and not a member.
    klat_set_clock([](HalClock* c) {
      *c = gTraceNow;
      return 0;
    });
    ASSERT_EQ(klat_initiate(), 0);
    path_ = inst_->path("tmp/flat_sql.trace");
    // A file left by an earlier run would be read back as records of this test.
    std::remove(path_.c_str());
    klat_file_name(path_.c_str());
    // This text comes back as the place in the info record of a parse.
    klat_set_loc_callback([](int) -> const char* { return "otsqlt0001 7"; });
    klat_set_threshold(KLAT_SQL, -1);
  }
  void TearDown() override {
    klat_reset();
    FlatTest::TearDown();
  }
  std::vector<std::string> read_back() const {
    // No file means that nothing was traced, and that is a valid result; the test with the
    // category off relies on it.
    if (!ksetest::file_exists(path_)) return {};
    const ksetest::RunResult run = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/general/lib/klat/test/tools/klat_sql_reader.py", path_});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> out;
    size_t at = 0;
    // Each line must end in a newline to be counted; characters after the last one are dropped.
    for (size_t nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(run.out.substr(at, nl - at));
    return out;
  }
  std::string path_;
};

TEST_F(FlatTraceTest, ActionsOfAStatementFramedByTheTraceHooks) {
  klat_set_state(KLAT_SQL, 0x2 | 0x8);
  const char* text = "select a, b from tsqlt002 order by b";
  // Session 6 is the number expected after the statement's id in the info record.
  QPCStatement* h = sql_parse(text, 6, 0);
  ASSERT_NE(h, nullptr) << (gSeen.errors.empty() ? "" : gSeen.errors[0]);
  unsigned long id = 0;
  ASSERT_EQ(sql_get_stmt_id(h, &id, nullptr), 0);
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  ASSERT_EQ(sql_exec(h, 0), 0);  // breaks the open cursor first
  // The second exec starts again from the first row, so two rows follow and then the end. The
  // fetch that finds the end is traced like the others, which makes three fetch records after the
  // second exec.
  ASSERT_EQ(sql_fetch(h), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(sql_close(h), 0);
  const std::string n = std::to_string(id);
  auto action = [&](int type) { return "action " + std::to_string(type) + " " + n + " 1700000000 0"; };
  EXPECT_EQ(read_back(), (std::vector<std::string>{
                             action(KLAT_SQL_PARSE),
                             "info " + n + " 6 'otsqlt0001 7' '" + text + "'",
                             action(KLAT_SQL_EXEC),
                             action(KLAT_SQL_FETCH),
                             action(KLAT_SQL_BREAK),
                             action(KLAT_SQL_EXEC),
                             action(KLAT_SQL_FETCH),
                             action(KLAT_SQL_FETCH),
                             action(KLAT_SQL_FETCH),
                             action(KLAT_SQL_CLOSE),
                         }));
  // The close must have dropped the statement's trace record; otherwise each statement run while
  // tracing would leave one behind.
  EXPECT_EQ(klat_sql_statement_count(), 0);
}

TEST_F(FlatTraceTest, NoRecordWithTheCategoryOffNorAfterAFailedParse) {
  klat_set_state(KLAT_SQL, 0);
  QPCStatement* h = sql_parse("select a from tsqlt002", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sql_exec(h, 0), 0);
  ASSERT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(sql_close(h), 0);
  EXPECT_EQ(read_back(), std::vector<std::string>{});
  EXPECT_EQ(klat_sql_statement_count(), 0);
  // Tracing is on again for the failing parse; with it off, the count of 0 would prove nothing
  // about the cleanup.
  klat_set_state(KLAT_SQL, 0x1);
  EXPECT_EQ(sql_parse("select nosuch from tsqlt002", 1, SQL_PARSE_NO_ERROR_CALLBACK), nullptr);
  EXPECT_EQ(klat_sql_statement_count(), 0);
}

}  // namespace
