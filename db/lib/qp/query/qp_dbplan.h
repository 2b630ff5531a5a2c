// The plan of a DBMS expression and its DBMS search record. The plan
// describes one statement that an SQL driver's DBMS reads in one go: its
// tables, the conditions the DBMS evaluates, its output columns, the ORDER
// BY and GROUP BY it carries out and the hints; the driver query layer turns
// it into the SQL text (it is the query layer's select record). The search
// record owns the DBMS cursor of the plan and steps through its rows as the
// Search operator of a query's evaluation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/qp/query/qp_query.h"

struct DbsSession;

// The bound columns through which fetched values reach the first table's
// view, and the row-store limit of the query.
struct qp_db_binding {
  qp_bound_col** cols;
  int32_t count;
  int16_t rds_full;
};

// One ORDER BY entry of a plan: position in `columns`, descending flag.
struct qp_db_order {
  int16_t position;
  uint8_t desc;
};

// Plan flags (select record flags).
enum : int32_t {
  QP_PLAN_TREE = 0x1,       // the conditions are a query tree
  QP_PLAN_LOCK = 0x2,       // the rows are locked (FOR UPDATE)
  QP_PLAN_ITERATIVE = 0x4,  // a multi-column key comparison drives an iteration
  QP_PLAN_COPY = 0x8,       // a copy that opens one iteration step
  QP_PLAN_EXAMINED = 0x10,  // the iteration check has run
  QP_PLAN_PREPARED = 0x40,  // the output buffers are prepared
};

enum : int32_t { QP_PLAN_MAX_SUBQUERY_TABLES = 256 };

// The plan is also the select record of the framework's own single-table
// statements (21 pointer-sized words): there word 2 is the output bind
// list, word 3 the table's dictionary, word 5 the key bind list, word 15
// the options word without QP_PLAN_TREE and word 21 the pool. The words
// keep those places here.
struct qp_db_plan {
  DbsSession* session;
  qp_db_binding* binding;
  qp_column** columns;            // output columns (the select list)
  qs_table** tables;              // the group's tables, NULL-terminated
  _qp_expr_node* conditions;      // evaluated by the DBMS
  _qp_expr_node* having;          // with a pushed GROUP BY
  qp_db_order* order_map;
  int16_t* group_map;             // positions in `columns`
  qp_attr* hints;
  intptr_t table_count, column_count, order_count, group_count;
  qs_table** subquery_tables;     // the group's and its sub-queries' tables, NULL-terminated
  intptr_t flags;                 // QP_PLAN_*; the query processor sets QP_PLAN_TREE
  // The query layer's: iteration step of a copy and the comparison that
  // drives the iteration, the DBMS's hint record, the chosen index and its
  // direction (1 ascending, 2 descending).
  intptr_t iter_step;
  qp_expr* iter_expr;
  void* dbms_hints;
  const void* index;
  intptr_t direction;
  intptr_t result_pool;           // the plan's own pool, or the query's
  QsQuery* query;                 // the query the plan belongs to
  qp_db_binding bound;            // where `binding` points
};
static_assert(offsetof(qp_db_plan, flags) == 14 * sizeof(void*) &&
              offsetof(qp_db_plan, result_pool) == 20 * sizeof(void*));

// DBMS search record states and flags.
enum : int32_t { QP_DBS_NEW = 1, QP_DBS_OPENED = 2, QP_DBS_FETCHING = 3, QP_DBS_DONE = 7 };
enum : int32_t { QP_DBS_SELECT = 1, QP_DBS_KIND = 0x7, QP_DBS_BROKEN = 0x20, QP_DBS_CLOSED = 0x28 };

struct qp_db_srch {
  qp_db_srch* next;  // the query's list, newest first
  qp_db_plan* plan;
  void* cursor;      // the DBMS cursor; null while closed
  int32_t state;
  int32_t flags;
};

// One step of a DBMS search: 0 a row, 1 no more rows, -1 error (query error
// set; 313 when the query's deadline has passed).
int qp_db_search_step(qp_db_srch* search);
// A search whose view starts over (a sub-query run again for the next row
// of its outer query): a search in the middle of its rows is broken, so
// that its next step executes the statement again. 0, or -1 with the query
// error.
int qp_db_search_reset(qp_db_srch* search);
// Update and delete queries carried out by the DBMS (update_flags 0x02):
// the first DBMS search record's cursor broken or closed; 0 or -1.
int update_query_handled_by_dbms(QsQuery* query);
int break_update_query(QsQuery* query);
int close_update_query(QsQuery* query);
// The "DbExpr:" dump of a search record (query trace).
void qp_dump_db_srch(qp_db_srch* search, int indent);
// Fixed value sets: a one-column sub-query's store turned into a set of
// typed bind values (the operand becomes kind QpsFixSet), and the set
// rebuilt from its store (its earlier arrays freed). 0, or -1 with the
// query error.
int qs_gen_fix_set(_qp_operand* operand, rds* store);
int qs_fill_fix_set(qp_fix_set* set);
// The query layer's place for a query's deadline in its cursor; set by the
// query layer when it is linked (none: the deadline is checked here alone).
void qp_db_set_deadline_op(void (*op)(void* cursor, int32_t deadline));
