// The one choice of a statement's road through PostgreSQL's driver that
// both stand-ins make, and the trailing comment left out of a text.
#include "platform/odbcbridge/pg_reads.h"

#include <gtest/gtest.h>

namespace odbcbridge {
namespace {

Binding bound_as(SQLSMALLINT sql_type) {
  Binding b;
  b.bound = true;
  b.sql_type = sql_type;
  return b;
}

// Each data source's settings give the same road for the same statement:
// a read of a few rows is read whole and, with a change of a few rows, goes
// with its values in its text; a read of more rows than a cursor's block,
// an unknown size, an array of parameter rows, an insert and a floating
// value or a time stamp keep the data source's road.
TEST(PgRoad, OneChoiceForEveryDataSource) {
  const PgReads cursor{1, 100, 1, 1, 100, 1}, whole{0, 100, 1, 0, 100, 1};
  const std::vector<Binding> key = {bound_as(SQL_CHAR), bound_as(SQL_INTEGER)};
  struct Case {
    const char* text;
    SQLULEN at_most, param_rows;
    std::vector<Binding> params;
    bool in_text, read_whole;  // through a cursor's data source
    bool in_text_no_cursor;    // through one that reads whole
  } cases[] = {
      {"SELECT g FROM t WHERE k = ?", 1, 1, key, true, true, true},
      {"  select g FROM t WHERE k = ?", 100, 1, key, true, true, true},
      {"SELECT g FROM t WHERE k > ?", 101, 1, key, false, false, true},
      {"SELECT g FROM t WHERE k = ?", 0, 1, key, false, false, false},
      {"UPDATE t SET g = ? WHERE k = ?", 1, 1, key, true, false, true},
      {"update t SET g = ? WHERE k = ?", 1, 0, key, true, false, true},
      {"DELETE FROM t WHERE k = ?", 1, 1, {bound_as(SQL_DECIMAL), bound_as(SQL_DATE)}, true, false, true},
      {"DELETE FROM t WHERE k = ?", 1, 1, {bound_as(SQL_SMALLINT), bound_as(SQL_TYPE_DATE)}, true, false, true},
      {"UPDATE t SET g = ? WHERE k = ?", 1, 5, key, false, false, false},
      {"INSERT INTO t VALUES (?, ?)", 1, 1, key, false, false, false},
      {"UPDATE t SET g = g - ? WHERE k = ?", 1, 1, {bound_as(SQL_DOUBLE), bound_as(SQL_INTEGER)}, false, false, false},
      {"UPDATE t SET g = g - ? WHERE k = ?", 1, 1, {bound_as(SQL_REAL)}, false, false, false},
      {"UPDATE t SET g = g - ? WHERE k = ?", 1, 1, {bound_as(SQL_FLOAT)}, false, false, false},
      {"SELECT g FROM t WHERE d = ?", 1, 1, {bound_as(SQL_TIMESTAMP)}, false, true, false},
      {"SELECT g FROM t WHERE d = ?", 1, 1, {bound_as(SQL_TYPE_TIMESTAMP)}, false, true, false},
      {"SELECT g FROM t WHERE b = ?", 1, 1, {bound_as(SQL_BINARY)}, false, true, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at most " + std::to_string(c.at_most));
    // an unbound parameter has no say
    c.params.push_back(bound_as(SQL_DOUBLE));
    c.params.back().bound = false;
    const PgRoad through = pg_road(cursor, pg_verb_of(c.text), c.at_most, c.param_rows, c.params);
    EXPECT_EQ(through.in_text, c.in_text);
    EXPECT_EQ(through.whole, c.read_whole);
    const PgRoad read_whole = pg_road(whole, pg_verb_of(c.text), c.at_most, c.param_rows, c.params);
    EXPECT_EQ(read_whole.in_text, c.in_text_no_cursor);
  }
}

// Nothing of a text is taken out: a text holding "--" gets a newline
// after it, which ends a comment running to the end and is blank space
// anywhere else; a text without one is sent as it is.
TEST(PgText, ALineCommentAtTheEndIsClosedAndNothingIsTakenOut) {
  struct Case {
    const char* text;
    const char* sent;
  } cases[] = {
      {"SELECT 1 -- the end", "SELECT 1 -- the end\n"},
      {"SELECT 1 --", "SELECT 1 --\n"},
      {"SELECT 1\n-- the end\n", "SELECT 1\n-- the end\n"},
      {"SELECT '--' FROM t", "SELECT '--' FROM t\n"},
      {"DELETE FROM t -- only one\rWHERE k = 1", "DELETE FROM t -- only one\rWHERE k = 1\n"},
      {"SELECT length(E'it\\'s -- x')", "SELECT length(E'it\\'s -- x')\n"},
      {"SELECT length($$a -- b$$)", "SELECT length($$a -- b$$)\n"},
      {"-- nothing", "-- nothing\n"},
      {"SELECT 5 - -3", "SELECT 5 - -3"},
      {"SELECT 1 /* a */", "SELECT 1 /* a */"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(with_line_comment_closed(c.text), c.sent) << c.text;
}

}  // namespace
}  // namespace odbcbridge
