// Schemas from the driver dictionary, the SQL settings, fetch parameters
// and output-column decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/Server/Driver/sql_fetchparams.h"
#include "db/lib/sql/Server/Driver/sql_schemaserver.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace {

// Builds one dictionary entry. It starts zeroed, so a field not set here, such as element, is 0,
// and a name shorter than eight characters is padded with zeros by strncpy.
dbs_column Col(const char* name, int type, int size, int flags = 0, int depth = 1) {
  dbs_column c{};
  std::strncpy(c.name, name, 8);
  c.type = static_cast<uint8_t>(type);
  c.size = static_cast<uint16_t>(size);
  c.flags = static_cast<uint16_t>(flags);
  c.depth = static_cast<uint8_t>(depth);
  return c;
}

// Ten dictionary entries must give four columns: the three entries of arr count as one, and the
// two reference counters and the client's two words are left out.
TEST(SchemaServer, ColumnsFromTheDictionary) {
  std::vector<dbs_column> cols = {
      Col("name", 6, 30),
      Col("amount", 3, 4),
      // one array column of dimension 3 over three entries
      Col("arr", 3, 4, DBS_COL_ARRAY | DBS_COL_MORE, 3), Col("arr", 3, 4, DBS_COL_MORE), Col("arr", 3, 4),
      Col("Refcntd", 3, 4),
      Col("Refcntu", 3, 4),
      Col("day", 7, 4),
      // the client's two words of an SQL driver's row
      Col("_dlock", 3, 4),
      Col("_compnr", 2, 2),
  };
  // The schema's constructor reads the column array, its length and the two counter pointers, so
  // nothing else of the dictionary is filled in.
  dbs_dd dd{};
  dd.columns = cols.data();
  dd.ntotal = static_cast<uint16_t>(cols.size());
  // The constructor recognises the counters by address, not by name: the pointers must lead into
  // cols itself, and cols must not be reallocated or reordered afterwards.
  dd.refcntd_column = &cols[5];
  dd.refcntu_column = &cols[6];
  // The schema keeps pointers to the entries of cols, so cols has to outlive it.
  SQLSchemaServer schema(&dd);
  ASSERT_EQ(schema.GetNumCols(), 4);
  struct Expect {
    const char* name;
    SQLType type;
    uint32_t length;
    int depth;
  };
  // Only types 6 and 9 keep their length, so amount with its 4 bytes reports 0. The depth of arr
  // comes from its first entry, the one that carries the array flag.
  const Expect expect[] = {{"name", SQL_STRING, 30, 1}, {"amount", SQL_INTEGER, 0, 1},
                           {"arr", SQL_INTEGER, 0, 3}, {"day", SQL_DATE, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    const SQLColumnDescriptor* d = schema.GetColumnDescriptor(i);
    EXPECT_EQ(d->GetType(), expect[i].type) << i;
    EXPECT_EQ(d->GetLength(), expect[i].length) << i;
    EXPECT_EQ(d->GetDepth(), expect[i].depth) << i;
    EXPECT_STREQ(schema.GetDBSBaseColumn(i)->name, expect[i].name);
  }
  // The entry of day is at index 7 in the dictionary, but its column number is 3, because two
  // continuation entries and two counters before it are not counted.
  EXPECT_EQ(schema.GetColumnId("day"), 3);
  // A continued column is represented by its first entry, here index 2, not by the last one read.
  EXPECT_EQ(schema.GetDBSBaseColumn(2), &cols[2]);
}

// A row count below 2 is replaced by 71; a count from 2 upwards is taken as given.
TEST(SchemaServer, Settings) {
  EXPECT_EQ(SQLServerCacheRows(1), 71);
  EXPECT_EQ(SQLServerCacheRows(0), 71);
  EXPECT_EQ(SQLServerCacheRows(500), 500);
}

// Each case decodes raw column bytes and renders the store as "type:value", so one comparison
// checks the SQL type and the value. Integers are stored high byte first: 00 01 00 00 is 65536,
// and 00 0B 1A 2B is 727595. Type 1 is unsigned (FF gives 255) while type 2 is signed (FF FE gives
// -2).
TEST(OutputCol, DecodesEachType) {
  struct Case {
    int type;
    std::vector<unsigned char> bytes;
    std::string expect;
  };
  // double_in and float_in write the numbers in the form in which columns store them, so the real
  // cases need no bytes written out by hand.
  unsigned char d[8];
  double_in(2.5, d);
  unsigned char f[4];
  float_in(-0.5, f);
  const Case cases[] = {
      {1, {0xFF}, "1:255"},
      {2, {0xFF, 0xFE}, "1:-2"},
      {3, {0xFF, 0xFF, 0xFF, 0xFD}, "1:-3"},
      {3, {0x00, 0x01, 0x00, 0x00}, "1:65536"},
      {5, std::vector<unsigned char>(d, d + 8), "4:2.5"},
      {4, std::vector<unsigned char>(f, f + 4), "4:-0.5"},
      {6, {'a', 'b', ' '}, "2:ab "},
      {7, {0x00, 0x0B, 0x1A, 0x2B}, "8:727595"},
      {12, {0x80, 0x00, 0x00, 0x00}, "16:-2147483648"},
  };
  for (const Case& c : cases) {
    SQLValueStore v;
    SQLOutputCol::DecodeElement(c.bytes.data(), static_cast<int>(c.bytes.size()), c.type, &v);
    std::string text = std::to_string(v.GetType()) + ":";
    // Dates have no case of their own: like integers they are read with GetInteger in the default
    // branch, and the type number in front of the text tells the two apart.
    switch (v.GetType()) {
      case SQL_REAL: {
        char b[32];
        // With %g the value prints as 2.5; std::to_string would give 2.500000 and miss the
        // expected text.
        std::snprintf(b, sizeof b, "%g", v.GetReal());
        text += b;
        break;
      }
      // The length is passed explicitly, so the trailing blank of "ab " takes part in the
      // comparison.
      case SQL_STRING: text += std::string(v.GetString(), static_cast<size_t>(v.GetLength())); break;
      case SQL_TIMESTAMP: text += std::to_string(v.GetTimestamp()); break;
      default: text += std::to_string(v.GetInteger());
    }
    EXPECT_EQ(text, c.expect) << "type " << c.type;
  }
}

// One indicator stands for the whole array column: set to 1, it makes all three elements null
// although the row still holds 1, 2 and 3.
TEST(OutputCol, NullIndicatorNullsEveryElement) {
  const unsigned char row[] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  char indicator = 0;
  SQLOutputCol col(0, 0, SQLOutputCol::Plain, 0);
  // Three elements of 4 bytes and type 3. The column is bound once, and each Decode reads the
  // indicator and the row again, so both must stay alive as long as the column is decoded.
  col.Bind(&indicator, 3, row, 4, 3);
  col.Decode();
  ASSERT_EQ(col.Value()->GetDimension(), 3);
  // Elements count from 0, so element 2 is the last four bytes of the row.
  EXPECT_EQ(col.Value()->GetElement(2)->GetInteger(), 3);
  indicator = 1;
  col.Decode();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(col.Value()->GetElement(i)->IsNull(), True) << i;
}

// An element shorter than its type's bytes is refused when the column is
// bound, never read past; strings take any length.
TEST(OutputColDeathTest, AnElementShorterThanItsTypeIsRefused) {
  unsigned char row[8] = {};
  char indicator = 0;
  // Each length is below what its type needs, for example 3 bytes for the 4-byte integer of type
  // 3, down to 0 bytes for type 12.
  const struct {
    int type, length;
  } cases[] = {{2, 1}, {3, 3}, {4, 2}, {5, 4}, {7, 3}, {12, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    SQLOutputCol col(0, 0, SQLOutputCol::Plain, 0);
    EXPECT_DEATH(col.Bind(&indicator, 1, row, c.length, c.type), "too short for type");
  }
  SQLOutputCol text(0, 0, SQLOutputCol::Plain, 0);
  // A text of length 0 is accepted by Bind and decodes to a string, not to a null or an error.
  text.Bind(&indicator, 1, row, 0, 6);
  text.Decode();
  EXPECT_EQ(text.Value()->GetType(), SQL_STRING);
}

// A plain column (one element) decodes into its store itself, each fetched
// row again: a null and then a value, a double's bits exactly as stored.
TEST(OutputCol, PlainColumnDecodesEveryRowIntoItsStore) {
  // Values that a careless conversion would change: negative zero, the largest finite double, the
  // smallest denormal, minus infinity, and 0.1, which has no exact binary form.
  const double values[] = {-0.0, 1.7976931348623157e308, 4.9406564584124654e-324, -HUGE_VAL, 0.1};
  unsigned char row[8] = {};
  char indicator = 0;
  SQLOutputCol col(0, 0, SQLOutputCol::Plain, 0);
  col.Bind(&indicator, 1, row, 8, 5);
  for (const double v : values) {
    // Every round decodes a null first, so the store must come back from null to a real each time,
    // with the column still bound to the same buffer.
    indicator = 1;
    col.Decode();
    EXPECT_EQ(col.Value()->IsNull(), True);
    indicator = 0;
    double_in(v, row);
    col.Decode();
    ASSERT_EQ(col.Value()->IsNull(), False);
    ASSERT_EQ(col.Value()->GetType(), SQL_REAL);
    const double got = col.Value()->GetReal();
    // The bytes are compared because == would take 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&got, &v, 8), 0) << v;
  }
  // texts of the three string types keep their blanks
  for (int type : {6, 8, 9}) {
    SQLValueStore v;
    const unsigned char text[] = {' ', 'x', ' ', ' '};
    SQLOutputCol::DecodeElement(text, 4, type, &v);
    EXPECT_EQ(std::string(v.GetString(), static_cast<size_t>(v.GetLength())), " x  ") << type;
  }
}

// GetLayout must give the element count, the length in bytes and the type code of an output
// column. The two entries of c form one split column, number 4, whose length is the sum 3 + 4 = 7.
TEST(OutputCol, Layouts) {
  std::vector<dbs_column> cols = {Col("n", 3, 4), Col("r", 5, 8), Col("s", 6, 10),
                                  Col("a", 2, 2, DBS_COL_ARRAY, 5), Col("c", 6, 3, DBS_COL_SPLIT | DBS_COL_MORE),
                                  Col("c", 6, 4)};
  dbs_dd dd{};
  dd.columns = cols.data();
  dd.ntotal = static_cast<uint16_t>(cols.size());
  SQLSchemaServer schema(&dd);
  std::vector<const SQLSchemaServer*> schemas = {&schema};
  struct Case {
    int column, kind, aggregate;
    int elements, length, type;
  };
  // A row count is a 4-byte integer. Aggregate 1 on s keeps the column's own layout, 2 keeps 4
  // bytes for the integer n and 8 for the real r, 3 turns the integer n into an 8-byte real, and 4
  // gives a 4-byte integer even for a string. The array a reports its 5 elements with the length
  // of one, 2 bytes.
  const Case cases[] = {
      {0, SQLOutputCol::CountRows, 0, 1, 4, 3}, {2, SQLOutputCol::Aggregate, 1, 1, 10, 6},
      {0, SQLOutputCol::Aggregate, 2, 1, 4, 3}, {1, SQLOutputCol::Aggregate, 2, 1, 8, 5},
      {0, SQLOutputCol::Aggregate, 3, 1, 8, 5}, {2, SQLOutputCol::Aggregate, 4, 1, 4, 3},
      {3, SQLOutputCol::Plain, 0, 5, 2, 2},     {4, SQLOutputCol::Plain, 0, 1, 7, 6},
      {2, SQLOutputCol::Plain, 0, 1, 10, 6},
  };
  for (const Case& c : cases) {
    int e, l, t;
    SQLOutputCol(0, c.column, c.kind, c.aggregate).GetLayout(schemas, &e, &l, &t);
    EXPECT_EQ(e, c.elements) << c.column << "/" << c.kind << "/" << c.aggregate;
    EXPECT_EQ(l, c.length) << c.column << "/" << c.kind << "/" << c.aggregate;
    EXPECT_EQ(t, c.type) << c.column << "/" << c.kind << "/" << c.aggregate;
  }
}

// Eleven tables are the fewest that show the carry in the names: the digit runs from 0 to 9 within
// a letter, so index 9 is a9 and index 10 becomes b0.
TEST(FetchParameters, TablesAreNamedInRegistrationOrder) {
  std::vector<qs_table> tables(11);
  SQLRSFetchParameters p;
  for (qs_table& t : tables) p.AddTable(&t);
  SQLRSPrepareContext context;
  p.Prepare(&context);
  EXPECT_STREQ(tables[0].alias, "a0");
  EXPECT_STREQ(tables[1].alias, "a1");
  EXPECT_STREQ(tables[2].alias, "a2");
  EXPECT_STREQ(tables[9].alias, "a9");
  EXPECT_STREQ(tables[10].alias, "b0");
  EXPECT_EQ(tables[10].index, 10);
}

// A parameter's value reaches the operand behind its bind variable when SetValues runs, not when
// the value is bound, so each change below is followed by another SetValues.
TEST(FetchParameters, HostValuesReachTheBindVariables) {
  SQLParameter s, i, r;
  s.SetType(SQL_STRING, 4);
  i.SetType(SQL_INTEGER, 4);
  r.SetType(SQL_REAL, 8);
  _qp_operand so, io, ro;
  qp_bindvar sv{}, iv{}, rv{};
  sv.value = &so, iv.value = &io, rv.value = &ro;
  SQLRSFetchParameters p;
  p.AddParameter(&s, &sv);
  p.AddParameter(&i, &iv);
  p.AddParameter(&r, &rv);
  // Registering the string parameter already gives its bind variable the type and the declared
  // length, before there is a value.
  EXPECT_EQ(sv.data_type, 9);
  EXPECT_EQ(sv.data_size, 4);
  s.BindString("", 0);
  i.BindInteger(-7);
  r.BindReal(1.5);
  p.SetValues();
  EXPECT_EQ(so.kind, QpString);
  EXPECT_STREQ(static_cast<char*>(so.value.ptr), " ");  // empty: one blank
  EXPECT_EQ(io.kind, QpLong);
  EXPECT_EQ(io.value.lval, -7);
  EXPECT_EQ(static_cast<qp_real*>(ro.value.ptr)->value, 1.5);
  // A null changes the operand's kind, and the next value has to change it back; otherwise a
  // statement executed again would keep sending null.
  i.SetNull();
  p.SetValues();
  EXPECT_EQ(io.kind, QpNullValue);
  i.BindInteger(3);
  p.SetValues();
  EXPECT_EQ(io.kind, QpLong);
  // A parameter's first value may be longer than its declared length (the
  // parameter adapts); the bind buffer of 4 + 1 bytes does not: the
  // statement fails instead of overrunning it.
  SQLParameter longer;
  longer.SetType(SQL_STRING, 4);
  _qp_operand lo;
  qp_bindvar lv{};
  lv.value = &lo;
  SQLRSFetchParameters q;
  q.AddParameter(&longer, &lv);
  // Seven characters against a declared length of 4. The error comes from SetValues, not from
  // BindString.
  longer.BindString("toolong", 7);
  try {
    q.SetValues();
    FAIL() << "no error";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22001");
    EXPECT_EQ(e.GetKDBError(), 205);
  }
}

// Refresh marks what is registered so far, and Skip drops what was added after the mark: the
// second parameter, the second table and the outer reference go, the first parameter and table
// stay.
TEST(FetchParameters, SkipUndoesAFailedTranslation) {
  SQLParameter a;
  a.SetType(SQL_INTEGER, 4);
  _qp_operand o1, o2;
  qp_bindvar v1{}, v2{};
  v1.value = &o1, v2.value = &o2;
  qs_table t1{}, t2{};
  SQLRSFetchParameters p;
  p.AddParameter(&a, &v1);
  p.AddTable(&t1);
  p.Refresh();
  p.AddParameter(&a, &v2);
  p.AddTable(&t2);
  // Level -1 refers to the query around the current one, which is why NumOuterReferences must be
  // back at 0 after Skip.
  p.Add(-1, 0, &v2);
  p.Skip();
  EXPECT_EQ(p.NumParameters(), 1);
  EXPECT_EQ(p.NumTables(), 1);
  EXPECT_EQ(p.NumOuterReferences(), 0);
}

// Each level stores its own number as the column of entry 1, so the checks can tell which level At
// reached: 0 is the top of the stack and -1 the level below it.
TEST(FetchParamStack, TenLevelsThenNotTranslatable) {
  SQLFetchParamStack stack;
  for (int i = 0; i < SQLFetchParamStack::MaxLevels; ++i) {
    auto entries = std::make_unique<FetchParamEntry[]>(2);
    entries[1].column = i;
    ASSERT_TRUE(stack.Push(2, std::move(entries))) << i;
  }
  // With ten levels on the stack a further Push returns false and leaves the top as it was.
  EXPECT_FALSE(stack.Push(1, std::make_unique<FetchParamEntry[]>(1)));
  EXPECT_EQ(stack.At(0, 1)->column, 9);
  EXPECT_EQ(stack.At(-1, 1)->column, 8);
  // Indexes outside the stack give null: entry 2 of a level with two entries, and level -10 when
  // the levels run from 0 to -9.
  EXPECT_EQ(stack.At(0, 2), nullptr);
  EXPECT_EQ(stack.At(-10, 0), nullptr);
  stack.Pop();
  EXPECT_EQ(stack.At(0, 1)->column, 8);
}

}  // namespace

namespace {

TEST(ServerInstall, ServerRecordGivesLimitsAndTheClientsCodes) {
  // The server record is global, so the pointer and the contents are both saved here and put back
  // at the end for the tests that follow.
  DbsServer* saved = dbs_server;
  dbs_server = &static_server;
  const DbsServer before = static_server;
  // 0 means not configured and gives 999; a positive number is used as it is.
  static_server.tables_joined = 0;
  EXPECT_EQ(SQLServerMaxTablesJoined(), 999);
  static_server.tables_joined = 4;
  EXPECT_EQ(SQLServerMaxTablesJoined(), 4);
  static_server.server_id = 31;
  // A format code of 0 would be replaced by 2 in the refresh, so 1 shows that the record's own
  // code is taken.
  static_server.data_format[0] = 1;
  static_server.data_format[1] = 1;
  // The environment holds copies of the record's values, so a change to the record shows only
  // after a refresh.
  SQLServerRefreshEnvironment();
  const SQLServerEnvironment& env = SQLNetAgentServer::Instance().Environment();
  EXPECT_EQ(env.serverId, 31);
  EXPECT_EQ(env.floatFormat, 1);
  EXPECT_EQ(env.byteOrder, 1);
  // No dictionary of that table in the driver: 513, and the agent's check
  // leaves dbs_errno as it was.
  dbs_errno = 0;
  EXPECT_EQ(SQLServerGetDD("nosuch", 100), nullptr);
  EXPECT_EQ(dbs_errno, 513);
  dbs_errno = 0;
  // The same lookup sets 513 when called directly; hasDictionary puts the earlier number back, so
  // a mere question does not look like a failed request.
  EXPECT_FALSE(env.hasDictionary("nosuch", 100));
  EXPECT_EQ(dbs_errno, 0);
  dbs_trace_set_statement(12);
  EXPECT_EQ(dbs_trace_statement(), 12);
  env.traceClear();
  EXPECT_EQ(dbs_trace_statement(), 0);
  static_server = before;
  dbs_server = saved;
}

}  // namespace

namespace {

// The engine's trace in the driver: the flags of both settings, and a
// trace switched on with the driver log closed starts the log with mode
// 1024; an open log keeps its mode. Either way the trace lines land in it.
TEST(ServerInstall, TraceFlagsStartAClosedDriverLog) {
  struct Case {
    const char* kelo;
    const char* xq;
    // The opener is asked for whenever the log's mode is not above 0, so -1 counts as closed just
    // like 0.
    int32_t dbslog;       // before the flags are read
    int32_t flags;
    int32_t mode_after;   // the driver log's mode afterwards (0: closed)
  } cases[] = {
      {"0", "0", 0, 0, 0},                        // no trace: no log
      {"1024", "0", 0, 1024, 1024},               // QPS trace, log closed
      {"0", "040000", -1, 128, 1024},             // the packet trace alone
      {"0", "020", 0, 4 | 8 | 16 | 32, 1024},
      {"0", "04000", 0, 1 | 2, 1024},
      {"1", "0", 010, 1, 010},                    // log open: mode kept
  };
  DbsServer* saved = dbs_server;
  dbs_server = &static_server;
  const DbsServer before = static_server;
  // Installs only the log writer and opener, which is all this test needs; no leaves or message
  // handler are registered.
  SQLServerInstallLog();
  for (const Case& c : cases) {
    // A new directory for each case, so the text read back holds this case's lines alone.
    ksetest::TempDir dir;
    std::string path = dir.file("dbs.log");
    // The record points into path, so the log must be closed before path goes out of scope at the
    // end of the round.
    static_server.dbslog_name = path.data();
    static_server.dbslog = c.dbslog;
    // Closing first makes the start that follows use this case's name and mode rather than go on
    // with an open log.
    dbs_log_close();
    ASSERT_EQ(dbs_log_start(), 0);
    sql_dbc_fixture::reset();
    ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", c.kelo));
    ASSERT_TRUE(sql_dbc_fixture::set_resource("xq_sql_trace", c.xq));
    // The flags combine both settings and are compared once as computed and once as held by the
    // logger; the log's mode is checked after both steps.
    EXPECT_EQ(SQL_get_log_flags(), c.flags) << c.kelo << " " << c.xq;
    SQLLoggerInitLogFlags();
    EXPECT_EQ(SQLLogger::Instance().LogFlags(), c.flags);
    EXPECT_EQ(dbs_log_mode(), c.mode_after) << c.kelo << " " << c.xq;
    EXPECT_EQ(SQL_log_is_open(), c.mode_after > 0 ? True : False);
    SQL_log("engine trace %d\n", 7);
    const std::string text = ksetest::read_file(path);
    if (c.mode_after == 0) {
      EXPECT_TRUE(text.empty()) << text;
    } else {
      EXPECT_NE(text.find("\nengine trace 7\n"), std::string::npos) << text;
    }
    // Only the cases that began with a closed log and ended with an open one went through the
    // opener. The mode is written in octal, so 1024 appears as 02000.
    if (c.dbslog <= 0 && c.mode_after) {
      EXPECT_EQ(static_server.dbslog, 1024);
      EXPECT_NE(text.find("Logging started mode 02000\n\t---- LOG QPS   INFO [0002000] ----\n"), std::string::npos)
          << text;
    }
    dbs_log_close();
  }
  // Settings, flags, writer and opener are process-wide; they are cleared so that later tests do
  // not trace into this log.
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  SQL_set_log_writer(nullptr);
  SQL_set_log_opener(nullptr, nullptr);
  static_server = before;
  dbs_server = saved;
}

}  // namespace
