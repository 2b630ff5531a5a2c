// DB2 hints of a select: the row goal ("OPTIMIZE FOR") and the row limit
// ("FETCH FIRST") appended to the generated text, from the driver's hint
// bits, the query's row limit and its hint attributes; and the execution
// of a statement under a deadline.
#include <cstdio>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "general/lib/hal/hal.h"

using namespace db2cli;

Db2Hints db2_hint_text(int32_t hints, int32_t opt_rows, int32_t row_limit, const qp_attr* attrs, bool locks) {
  Db2Hints h;
  int32_t bits = hints;
  int32_t n = 0;
  if (bits & DB2_HINT_FETCH_FIRST) {
    if (row_limit > 0)
      n = row_limit;
    else
      bits &= ~DB2_HINT_FETCH_FIRST;
  }
  h.one_row = (hints & DB2_HINT_FETCH_FIRST) && row_limit == 1;
  if (attrs) {
    if (qp_attr_any(attrs)) {
      if (qp_attr_has(attrs, 4)) {
        if (attrs->first_rows == 1)
          bits |= DB2_HINT_OPTIMIZE;
        else
          bits &= ~DB2_HINT_OPTIMIZE;
      }
    } else if (qp_attr_has(attrs, 7)) {
      bits &= ~DB2_HINT_OPTIMIZE;
    }
  }
  if (bits && !locks) {
    int32_t r = opt_rows;
    if (r == 0) bits &= ~DB2_HINT_OPTIMIZE;
    if ((bits & DB2_HINT_FETCH_FIRST) && n == 1) {
      // one row: MAX_ROWS 1 on the handle instead of a FETCH FIRST clause
      bits &= ~DB2_HINT_FETCH_FIRST;
      if (r > 1) r = 1;
    }
    char text[96] = "";
    if ((bits & DB2_HINT_FETCH_FIRST) && (bits & DB2_HINT_OPTIMIZE))
      std::snprintf(text, sizeof text, " FETCH FIRST %d ROWS ONLY OPTIMIZE FOR %d ROWS ", n, n < r ? n : r);
    else if (bits & DB2_HINT_FETCH_FIRST)
      std::snprintf(text, sizeof text, " FETCH FIRST %d ROWS ONLY ", n);
    else if (bits & DB2_HINT_OPTIMIZE)
      std::snprintf(text, sizeof text, " OPTIMIZE FOR %d ROWS ", r);
    h.text = text;
  }
  h.bits = bits;
  return h;
}

int db2_seconds_left(int32_t deadline) {
  if (deadline == 0) return 0;
  HalClock now{};
  if (HAL_getclock(&now) != 0) return -1;
  const int64_t left = static_cast<int64_t>(deadline) - now.seconds;
  return left > 0 ? static_cast<int>(left) : -1;
}

int db2_execute_until(Db2Session* s, db2_cursor* h, int32_t deadline) {
  Db2Env* env = db2_env();
  int seconds = 0;
  if (deadline != 0) {
    seconds = db2_seconds_left(deadline);
    if (seconds < 0) {  // passed: nothing is sent
      db2::set_errno(313);
      return -1;
    }
    // the statement may not run past the deadline: the DBMS cancels it
    if (db2_set_stmt_option(env->henv, s->conn->hdbc, h->hstmt, SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(seconds)) != 0)
      return -1;
  }
  const int r = db2_execute(env->henv, s->conn->hdbc, h->hstmt, seconds, 313);
  if (r == 0) h->state |= DB2C_RESULT_OPEN;
  return r;
}
