// The callbacks through which the SQL engine reaches a program's variables,
// called as the engine calls them: fetched values of every column type into
// plain variables and arrays (big-endian integers, stored floats rounded by
// the format, texts padded to the element length), the shapes and types
// they refuse with their run-time errors, bind values with a text's length
// up to its NUL, and names of queries looked up in lower case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/builtins/bi_sql.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

class BiSqlCallbacks : public ::testing::Test {
 protected:
  // Stores `data` as the engine stores a fetched column; the format holds
  // the element count, the digits and the rounding argument.
  void put(Symbol* var, std::vector<unsigned char> data, int type, int length, std::vector<int> format = {1, 0, 0}) {
    mir_sql_callbacks().put(var, data.data(), type, length, format.data());
  }
  // The run-time error of the last call, the process running again.
  std::string error() {
    std::string text = m.errors.empty() ? "" : m.errors.back();
    m.clear_reports();
    cpu.run_flags &= ~static_cast<uint32_t>(CREATE_FAILED);
    return text;
  }
  const int32_t* longs(Symbol* var) { return reinterpret_cast<const int32_t*>(var->v.p); }
  const double* doubles(Symbol* var) { return reinterpret_cast<const double*>(var->v.p); }
  std::string chars(Symbol* var, size_t n) { return std::string(var->v.p, n); }

  kvmtest::Machine m;
};

TEST_F(BiSqlCallbacks, FetchedValuesOfEveryClassIntoPlainVariables) {
  Symbol* l = m.long_var("l");
  Symbol* d = m.double_var("d");
  Symbol* s = m.string_var("s", 10);
  struct {
    int type;
    std::vector<unsigned char> data;
    int32_t value;
  } integers[] = {
      {1, {0xFF}, 255},                        // one unsigned byte
      {11, {0x80}, 128},                       // the same
      {2, {0xFF, 0xFE}, -2},                   // 16 bits, big-endian, signed
      {2, {0x01, 0x02}, 258},                  //
      {3, {0x80, 0x00, 0x00, 0x01}, INT32_MIN + 1},  // 32 bits, big-endian
      {7, {0x00, 0x0B, 0x2A, 0x3C}, 0x0B2A3C},       // any other type too
  };
  for (const auto& c : integers) {
    put(l, c.data, c.type, static_cast<int>(c.data.size()));
    EXPECT_EQ(m.lval(l), c.value) << "type " << c.type;
  }
  // a double as stored, a float rounded to the format's digits (6 when 0)
  unsigned char stored[8];
  double_in(1234.5678, stored);
  put(d, {stored, stored + 8}, 5, 8);
  EXPECT_EQ(m.dval(d), 1234.5678);
  float_in(2.345678, stored);
  const double as_float = float_out(stored);
  put(d, {stored, stored + 4}, 4, 4, {1, 2, 1});
  EXPECT_EQ(m.dval(d), f_round(as_float, 2, 1));
  EXPECT_NEAR(m.dval(d), 2.35, 1e-6);
  put(d, {stored, stored + 4}, 4, 4, {1, 0, 0});
  EXPECT_EQ(m.dval(d), f_round(as_float, 6, 0));
  // a text by the length given, types 6 and 14
  for (int type : {6, 14}) {
    put(s, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'X', 'X'}, type, 8);
    EXPECT_EQ(m.sval(s).substr(0, 8), "ABCDEFGH") << type;
    EXPECT_EQ(m.sval(s).find('X'), std::string::npos) << type;
  }
  EXPECT_TRUE(m.errors.empty()) << m.errors.front();
}

TEST_F(BiSqlCallbacks, ArraysTakeTheSmallerCountAndTextElementsArePadded) {
  Symbol* three = m.long_array("three", {3});
  reinterpret_cast<int32_t*>(three->v.p)[2] = 99;
  put(three, {0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}, 3, 8, {2, 0, 0});
  EXPECT_EQ(std::vector<int32_t>(longs(three), longs(three) + 3), (std::vector<int32_t>{7, -1, 99}));
  // more elements than the array holds: only its own are written
  Symbol* two = m.long_array("two", {2});
  put(two, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}, 2, 10, {5, 0, 0});
  EXPECT_EQ(std::vector<int32_t>(longs(two), longs(two) + 2), (std::vector<int32_t>{1, 2}));
  // doubles: raw stored doubles, and integers converted
  Symbol* reals = m.double_array("reals", {2});
  std::vector<unsigned char> both(16);
  double_in(-0.5, both.data());
  double_in(1e10, both.data() + 8);
  put(reals, both, 5, 16, {2, 0, 0});
  EXPECT_EQ(doubles(reals)[0], -0.5);
  EXPECT_EQ(doubles(reals)[1], 1e10);
  put(reals, {0x00, 0x01}, 11, 2, {2, 0, 0});
  EXPECT_EQ(doubles(reals)[0], 0.0);
  EXPECT_EQ(doubles(reals)[1], 1.0);
  // three texts of 8 characters into elements of 10: two blanks each
  Symbol* names = m.string_array("names", {3, 10});
  const std::string columns = "ABCDEFGHIJKLMNOPQRSTUVWX";
  put(names, {columns.begin(), columns.end()}, 6, 24, {3, 0, 0});
  EXPECT_EQ(chars(names, 30), "ABCDEFGH  IJKLMNOP  QRSTUVWX  ");
  // texts longer than the element are cut to it, the next one untouched
  Symbol* short_names = m.string_array("short", {2, 4});
  put(short_names, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, 6, 6, {1, 0, 0});
  EXPECT_EQ(chars(short_names, 4), "abcd");
  EXPECT_TRUE(m.errors.empty()) << m.errors.front();
}

// A text column into a numeric array: each element's text is read as a
// number, as a text into a numeric variable is, and nothing past the
// column's bytes is read.
TEST_F(BiSqlCallbacks, TextsIntoNumericArraysAreReadAsNumbers) {
  Symbol* l = m.long_var("l");
  put(l, {'4', '2', ' ', ' '}, 6, 4);
  EXPECT_EQ(m.lval(l), 42);
  Symbol* longs_var = m.long_array("numbers", {3});
  const std::string texts = "12  -7  ";
  put(longs_var, {texts.begin(), texts.end()}, 6, 8, {2, 0, 0});
  EXPECT_EQ(std::vector<int32_t>(longs(longs_var), longs(longs_var) + 2), (std::vector<int32_t>{12, -7}));
  Symbol* reals = m.double_array("reals", {2});
  const std::string decimals = "2.5 -0.25";
  put(reals, {decimals.begin(), decimals.end() - 1}, 14, 8, {2, 0, 0});
  EXPECT_EQ(doubles(reals)[0], 2.5);
  EXPECT_EQ(doubles(reals)[1], -0.2);
  EXPECT_TRUE(m.errors.empty()) << m.errors.front();
}

TEST_F(BiSqlCallbacks, ShapesAndTypesNotStoredAreRunTimeErrors) {
  Symbol* matrix = m.long_array("matrix", {2, 2});
  put(matrix, {0, 0, 0, 1}, 3, 4);
  EXPECT_EQ(error(), "Too many dimensions for symbol matrix");
  EXPECT_EQ(longs(matrix)[0], 0);
  Symbol* cube = m.string_array("cube", {2, 2, 4});
  put(cube, {'a', 'b'}, 6, 2);
  EXPECT_EQ(error(), "Too many dimensions for symbol cube");
  Symbol* l = m.long_var("l", 5);
  for (int type : {13, 15, 99}) {
    put(l, {0, 0, 0, 1}, type, 4);
    EXPECT_EQ(error(), "Illegal type " + std::to_string(type) + " in mir_sql_put_extvar");
    EXPECT_EQ(m.lval(l), 5);
  }
  // a text array of two dimensions is a list of texts, not too many
  Symbol* texts = m.string_array("texts", {2, 4});
  put(texts, {'a', 'b'}, 6, 2);
  EXPECT_EQ(error(), "");
}

TEST_F(BiSqlCallbacks, BindValuesOfVariables) {
  Symbol* code = m.string_var("code", 10, "ab");
  const char* text = nullptr;
  int type = 0, length = 0;
  ASSERT_EQ(mir_sql_callbacks().get(code, &text, &type, &length), 0);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string(text, 2), "ab");
  Symbol* full = m.string_var("full", 4, "abcd");
  ASSERT_EQ(mir_sql_callbacks().get(full, &text, &type, &length), 0);
  EXPECT_EQ(length, 4);
  long l = 0;
  ASSERT_EQ(mir_sql_callbacks().get(m.long_var("n", -42), &l, &type, &length), 0);
  EXPECT_EQ(l, -42);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(length, 4);
  double d = 0;
  ASSERT_EQ(mir_sql_callbacks().get(m.double_var("x", 2.5), &d, &type, &length), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(length, 8);
  // an array is no bind value
  long unused = 0;
  EXPECT_EQ(mir_sql_callbacks().get(m.long_array("list", {2}), &unused, &type, &length), -1);
  ASSERT_FALSE(m.messages.empty());
  EXPECT_NE(m.messages.back().text.find("not (yet) implemented"), std::string::npos) << m.messages.back().text;
  EXPECT_EQ(mir_sql_callbacks().get(nullptr, &unused, &type, &length), -1);
}

TEST_F(BiSqlCallbacks, NamesOfQueriesAreVariablesInLowerCase) {
  Symbol* qty = m.long_var("qty", 3);
  unsigned char kind = SQL_EXTVAR_VARIABLE;
  EXPECT_EQ(mir_sql_callbacks().var("QTY", &kind, nullptr, 0, 0), qty);
  EXPECT_EQ(mir_sql_callbacks().var("qty", &kind, nullptr, 0, 0), qty);
  // neither a variable nor a column of a table (no point)
  EXPECT_EQ(mir_sql_callbacks().var("nosuch", &kind, nullptr, 0, 0), nullptr);
  kind = 3;
  EXPECT_EQ(mir_sql_callbacks().var("qty", &kind, nullptr, 0, 0), nullptr);
}

// The engine's messages reach the user, except while buffered updates
// failed (the error policy reports those) and while the process bypasses
// errors.
TEST_F(BiSqlCallbacks, EngineMessagesShownUnlessBufferedUpdatesFailedOrBypassed) {
  const int32_t saved = kdb_errno;
  kdb_errno = 0;
  mir_sql_callbacks().message(1, "Table tnosuch does not exist");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].kind, 3);
  EXPECT_EQ(m.messages[0].text, "Table tnosuch does not exist");
  m.clear_reports();
  kdb_errno = 520;
  mir_sql_callbacks().message(1, "buffered");
  EXPECT_TRUE(m.messages.empty());
  // nor while the process bypasses errors
  kdb_errno = 0;
  Symbol* bypass = m.long_var("error.bypass", 1);
  mir_sql_callbacks().message(1, "bypassed");
  EXPECT_TRUE(m.messages.empty());
  put_lval(bypass, 0);
  mir_sql_callbacks().message(1, "shown again");
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "shown again");
  kdb_errno = saved;
}

}  // namespace

// ---- Statements of a process, on the fake driver with the SQL peer's items ----

#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/test/sqlwire_items.h"

namespace bi_sql_test {

namespace {

class BiSqlStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sqlwire_items::log_on(inst_, "[\"I01\", \"item\", 1.5], [\"I02\", \"item\", 2.5]"));
    std::vector<kvmtest::BuiltinRow> table;
    for (const ExecBuiltin& b : sql_builtins) table.push_back({b.name, b.handler});
    kvmtest::register_builtins(table.data(), static_cast<int>(table.size()));
    install_sql_callbacks(mir_sql_callbacks());
  }
  void TearDown() override {
    close_sql_list(m.proc());
    db_process_end(m.proc());
    sqlwire_items::log_off();
  }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  unsigned long session() { return static_cast<unsigned long>(m.proc()->db_session); }
  std::string error() {
    std::string text = m.errors.empty() ? "" : m.errors.back();
    m.clear_reports();
    cpu.run_flags &= ~static_cast<uint32_t>(CREATE_FAILED);
    return text;
  }

  kvmtest::Machine m;
  ksetest::Installation inst_;
};

// What the process-end hook does: every statement the process still has,
// one in the middle of its rows among them, is closed in the engine, and
// their ids mean nothing afterwards.
TEST_F(BiSqlStatements, AProcessEndLeavesNoStatementInTheEngine) {
  Symbol* item = m.string_var("item", 16);
  const int32_t reading = num("sql.parse", {"select tcibd001.item:item from tcibd001 order by tcibd001.item"});
  ASSERT_NE(reading, 0) << kdb_errno;
  EXPECT_EQ(num("sql.select.bind", {reading, "item", item}), 0);
  ASSERT_EQ(num("sql.exec", {reading}), 0) << kdb_errno;
  ASSERT_EQ(num("sql.fetch", {reading}), 0) << kdb_errno;
  EXPECT_EQ(m.sval(item).substr(0, 3), "I01");
  const int32_t waiting = num("sql.parse", {"select tcibd001.dsca from tcibd001 where tcibd001.item = :item"});
  const int32_t retried = num("sql.parse", {"select tcibd001.item:item from tcibd001 order by tcibd001.item with retry"});
  ASSERT_NE(waiting, 0);
  ASSERT_NE(retried, 0);
  ASSERT_NE(session(), 0u);
  EXPECT_EQ(qpc_session_used(session()), 1);

  close_sql_list(m.proc());
  EXPECT_EQ(qpc_session_used(session()), 0);
  for (int32_t id : {reading, waiting, retried}) {
    EXPECT_EQ(num("sql.fetch", {id}), -1) << id;
    EXPECT_EQ(num("sql.close", {id}), -1) << id;
  }
  // a statement of the next process on the session is a new one
  const int32_t next = num("sql.parse", {"select tcibd001.item:item from tcibd001"});
  EXPECT_NE(next, 0);
  EXPECT_EQ(qpc_session_used(session()), 1);
  EXPECT_EQ(num("sql.close", {next}), 0);
  EXPECT_EQ(qpc_session_used(session()), 0);
}

TEST_F(BiSqlStatements, RowsToTheEndThenTheEndAgainAndFromTheFirstAfterABreak) {
  Symbol* item = m.string_var("item", 16);
  Symbol* price = m.double_var("price");
  const int32_t id = num("sql.parse", {"select tcibd001.item:item, tcibd001.cprice:price from tcibd001 order by tcibd001.item"});
  ASSERT_NE(id, 0) << kdb_errno;
  EXPECT_EQ(num("sql.select.bind", {id, "item", item}), 0);
  EXPECT_EQ(num("sql.select.bind", {id, "price", price}), 0);
  ASSERT_EQ(num("sql.exec", {id}), 0) << kdb_errno;
  std::string rows;
  while (num("sql.fetch", {id}) == 0) rows += m.sval(item).substr(0, 3) + "=" + std::to_string(m.dval(price)) + " ";
  EXPECT_EQ(rows, "I01=1.500000 I02=2.500000 ");
  for (int again = 0; again < 2; ++again) {
    const int32_t end = num("sql.fetch", {id});
    EXPECT_TRUE(end == 110 || end == 111) << end;
    EXPECT_EQ(qget_lval(0), 0);
  }
  // broken off after a row and executed again: the rows from the first on
  EXPECT_EQ(num("sql.exec", {id}), 0) << kdb_errno;
  EXPECT_EQ(num("sql.fetch", {id}), 0) << kdb_errno;
  EXPECT_EQ(num("sql.break", {id}), 0);
  EXPECT_EQ(num("sql.exec", {id}), 0) << kdb_errno;
  EXPECT_EQ(num("sql.fetch", {id}), 0) << kdb_errno;
  EXPECT_EQ(m.sval(item).substr(0, 3), "I01");
  EXPECT_EQ(num("sql.close", {id}), 0);
}

// An update that changed rows gives the process the CPU boost; one that
// found none gives 111 with e 0 and no boost; a select does not boost.
TEST_F(BiSqlStatements, ChangesBoostTheProcessAndNoRowsIs111) {
  m.proc()->bonus_quota = 50;
  struct {
    const char* query;
    int32_t result;
    bool boost;
  } cases[] = {
      {"select tcibd001.item from tcibd001", 0, false},
      {"update tcibd001 set tcibd001.cprice = 9.5 where tcibd001.item = 'I01'", 0, true},
      {"update tcibd001 set tcibd001.cprice = 9.5 where tcibd001.item = 'NONE'", 111, false},
      {"update tcibd001 set tcibd001.dsca = 'other' where tcibd001.cprice > 1.0", 0, true},
  };
  for (const auto& c : cases) {
    cpu.run_flags &= ~static_cast<uint32_t>(CPU_BOOST);
    const int32_t id = num("sql.parse", {c.query});
    ASSERT_NE(id, 0) << c.query << ": " << kdb_errno;
    EXPECT_EQ(num("sql.exec", {id}), c.result) << c.query;
    EXPECT_EQ(qget_lval(0), 0) << c.query;
    EXPECT_EQ((cpu.run_flags & CPU_BOOST) != 0, c.boost) << c.query;
    EXPECT_EQ(num("sql.close", {id}), 0);
  }
  EXPECT_TRUE(m.errors.empty()) << m.errors.front();
  cpu.run_flags &= ~static_cast<uint32_t>(CPU_BOOST);
}

// An execution that fails goes to the error policy, which reports it; the
// engine's error stays with the statement for sql.error.
TEST_F(BiSqlStatements, AFailedExecutionIsReportedAndKeptForSqlError) {
  Symbol* native = m.long_var("native");
  Symbol* text = m.string_var("text", 200);
  const int32_t id = num("sql.parse", {"select tcibd001.item:item from tcibd001 where tcibd001.item = :nosuch"});
  ASSERT_NE(id, 0) << kdb_errno;
  num("sql.exec", {id});
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0].rfind("Error 301 (", 0), 0u) << m.errors[0];
  EXPECT_NE(m.errors[0].find(" on sql statement"), std::string::npos) << m.errors[0];
  error();
  EXPECT_EQ(num("sql.error", {id, native, text}), 0);
  EXPECT_EQ(m.lval(native), 301);
  EXPECT_NE(m.sval(text).find("nosuch"), std::string::npos) << m.sval(text);
  EXPECT_EQ(num("sql.close", {id}), 0);
}

// Binding a variable the engine cannot take is a run-time error, and the
// statement is left as it was.
TEST_F(BiSqlStatements, BindsOfKindsNotTakenAreRunTimeErrors) {
  const int32_t id = num("sql.parse", {"select tcibd001.item:item from tcibd001 where tcibd001.item = :code"});
  ASSERT_NE(id, 0) << kdb_errno;
  EXPECT_EQ(num("sql.where.bind", {id, "code", m.long_array("codes", {2})}), -1);
  EXPECT_EQ(error(), "Array not implemented");
  EXPECT_EQ(num("sql.bind.input", {id, "code", m.string_array("texts", {2, 4})}), -1);
  EXPECT_EQ(error(), "Array not implemented");
  Symbol* odd = m.make("odd", symflags::FIXED, 4);
  EXPECT_EQ(num("sql.select.bind", {id, "item", odd}), -1);
  EXPECT_EQ(error(), "Unimplemented type 040 for 'item'");
  EXPECT_EQ(num("sql.where.bind", {id, "code", odd}), -1);
  EXPECT_EQ(error(), "Unimplemented type 040 for 'code'");
  EXPECT_EQ(num("sql.where.bind", {id, "code", m.string_var("code", 8, "I02")}), 0);
  EXPECT_EQ(num("sql.select.bind", {id, "item", m.string_var("item", 16)}), 0);
  EXPECT_EQ(num("sql.exec", {id}), 0) << kdb_errno;
  EXPECT_EQ(num("sql.fetch", {id}), 0) << kdb_errno;
  EXPECT_EQ(num("sql.close", {id}), 0);
}

}  // namespace

}  // namespace bi_sql_test
