// Records of the row-level road of the query processor: search operations
// with their key parts and bound elements, views with their evaluation
// stacks and bound columns, and the pieces the planner, the views and the
// searches share.
#pragma once

#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/qp_query_int.h"

// A bound element of a key part: one value that limits the part.
struct srch_elem {
  srch_elem* next;       // next element of the same list
  srch_elem* cat;        // the element for the following key part ("Cat")
  _qp_operand* operand;
  int32_t op;
};

// Key-part bound flags and part states.
enum : uint8_t {
  SRCH_LO_INCL = 0x01, SRCH_HI_INCL = 0x02, SRCH_LO_SIDE = 0x08, SRCH_HI_SIDE = 0x10,
};
enum : uint8_t { PART_INSIDE = 1, PART_POSITION = 2, PART_DONE = 3, PART_AT_END = 4 };

struct srch_oper_col {
  const dbs_column* column;
  srch_elem* equal;
  srch_elem* lower;
  srch_elem* upper;
  srch_elem* lo_bound;
  srch_elem* hi_bound;
  uint8_t bflags;
  uint8_t pstate;
};

// Search flags (sflags).
enum : uint16_t {
  SRCH_FORWARD = 0x001, SRCH_HAS_LOWER = 0x002, SRCH_HAS_UPPER = 0x004, SRCH_ONE_ROW = 0x008,
  SRCH_FTS_FIRST = 0x020, SRCH_REF = 0x040, SRCH_REF_COND = 0x080, SRCH_REF_NULL = 0x100,
  SRCH_ASC = 0x200, SRCH_DESC = 0x400,
};
enum : uint8_t { SRCH_INDEX = 0, SRCH_FTS = 1 };

struct srch_oper {
  qs_table* table;
  srch_oper_col* cols;
  const dbs_index* key;
  unsigned char* low_key;
  unsigned char* high_key;
  unsigned char* key_mem;
  int32_t key_len;
  uint16_t sflags;
  uint16_t n_cols;
  uint8_t mode;
  uint8_t state;  // 2 to be started, 3 reading
};

// A view-bind slot of a top view: bound column, aggregate group bits, place.
struct qs_out_slot {
  qp_bound_col* bound;   // what the fetch reads
  qp_bound_col* source;  // where a collecting view takes the value
  int32_t group;
  unsigned char* address;
};

// View flags (vflags) besides the kind in bits 0-2.
enum : uint32_t {
  VIEW_KIND = 0x07, VIEW_TOP = 0x08, VIEW_FTS = 0x10, VIEW_INDEX = 0x20, VIEW_ORDER = 0x40,
  VIEW_GROUP = 0x80, VIEW_COLLECT = 0x100, VIEW_NO_SETUP = 0x800, VIEW_ASC = 0x1000,
  VIEW_DESC = 0x2000, VIEW_TABLE = 0x10000,
};
enum : int { KIND_SINGLE = 1, KIND_SET = 2, KIND_EXISTS = 3, KIND_COLLECT = 4, KIND_STREAM = 5 };

struct qs_bound_array {
  qp_bound_col** cols;
  int32_t count;
};

// A view: the qp_view the evaluator sees (kind, result) and its program.
struct QsView : qp_view {
  QsView* next_view;       // the query's list
  _qp_expr_node* expr;     // the program
  _qp_expr_node* filter;   // a grouped top view's having list
  rds* store;
  rds* sorted;             // a grouped view's groups in ORDER BY order
  int32_t max_rows;
  int32_t n_rows;
  unsigned char* rowbuf;
  qs_table* table;         // a table view's table
  qs_bound_array int_cols, ext_cols, extra_cols;
  qs_out_slot* out_cols;
  qp_column** slot_cols;   // the column of each slot
  int32_t n_out_cols;
  _qp_expr_node** base;    // the evaluation stack
  int32_t top;
  int32_t capacity;
  uint32_t vflags;
  uint8_t vstate;          // 1 new, 2 to start, 3 running, 4 no more rows
  _qps_query* block;       // the block whose top view this is
};

inline int view_kind(const QsView* v) { return static_cast<int>(v->vflags & VIEW_KIND); }
inline void view_set_kind(QsView* v, int kind) {
  v->vflags = (v->vflags & ~VIEW_KIND) | static_cast<uint32_t>(kind);
  v->kind = kind;
}

// Table flags used here (qs_table::tflags).
enum : uint32_t {
  T_NO_ACCESS = 0x02, T_FTS = 0x04, T_PLACED = 0x08, T_DUPCHECK = 0x20, T_COMPNR_SPEC = 0x40,
  T_CURRENT = 0x80, T_ORDER_COMPNR = 0x2000, T_DUP_KEYS = 0x4000, T_COMPNR_OUT = 0x40000,
};
// Block flags (_qps_query::flags).
enum : uint32_t {
  B_SUBQUERY = 0x02, B_GROUPED = 0x08, B_ONCE = 0x80, B_ONCE_TESTED = 0x100, B_EVALUATED = 0x200,
  B_SCALAR = 0x400, B_SET = 0x800, B_EXISTS = 0x1000, B_DRIVER = 0x2000, B_STORED = 0x4000,
  B_MAX = 0x40000, B_MIN = 0x80000, B_MINMAX = 0xC0000, B_UPDATE = 0x30000,
};

// The driver dictionary of a query table.
inline const dbs_dd* table_dd(const qs_table* t) { return static_cast<const dbs_dd*>(t->dd.dd); }

// Allocation in the current query's pool, typed.
template <class T>
T* qs_new(int n = 1) {
  return static_cast<T*>(qp_alloc(static_cast<int32_t>(sizeof(T)) * n));
}

// Views (qs_view.cpp).
QsView* qs_view_new(QsQuery* query);
void qs_view_reset(QsView* view);
void qs_view_reinit(QsView* view);
_qp_expr_node* qs_make_table_view(_qps_query* block, qs_table* table, _qp_expr_node* conds, _qp_expr_node* rest);
int qs_out_layout(QsView* view, _qps_query* block);
// The binding of a column in its table's view: the bound column of the
// same dictionary column whose code agrees in value kind and function
// group (bits 3-8), or null.
qp_bound_col* qp_view_bind_for_column(const qp_column* column);
// Binds a view's external and internal columns (each column once, in that
// order: `order` gets it) and lays their values out in the view's row.
int qs_view_bind(QsView* view, const std::vector<qp_column*>& external, const std::vector<qp_column*>& internal,
                 std::vector<qp_column*>* order);
// Walker wrappers.
int qs_node_level(_qp_expr_node* node, qs_table* table, _qps_query* block, int b);
int qs_operand_not_constant(_qp_operand* operand, qs_table* table);
int qs_refers_compnr_cond(_qp_expr_node* list, qs_table* table);
int qs_block_is_fixed(_qps_query* block);
// The first node of `list` that holds `subquery` (also inside a nested
// sub-query's where list), or null.
_qp_expr_node* qp_find_node_of_subquery(_qps_query* subquery, _qp_expr_node* list);
// 1 when every column the node reads is of a table placed before (outer).
int qp_node_refers_outer(_qp_expr_node* node);
void qs_reset_list(_qp_expr_node* list);
void qs_collect_cols(_qp_expr_node* list, qs_table* table, std::vector<qp_column*>* out, int b);
// 1 when the DBMS takes every condition of a list (and of the sub-queries
// in its comparisons) as it is, else 0; for a block its where list and
// its HAVING.
int qs_list_dbms_evaluable(_qp_expr_node* list);
int qp_query_is_dbms_evaluable(_qps_query* block);

// Searches (qs_search.cpp, qs_srch_build.cpp).
void srch_reset(srch_oper* search);
int build_key(_qp_operand* operand, unsigned char** position, const dbs_column* column);
void fill_min_max_key(unsigned char** position, const dbs_column* column, int which);
int qps_cost_of_column(_qp_operand* operand);
// The level of an index match class (1 -> 3, 2 -> 4, 3 and 4 -> 5, 5 -> 6).
int level_of_class(int mclass);
int qs_make_index_srch(_qps_query* block, _qp_expr_node* leaf);
int qs_make_fts_srch(_qps_query* block, _qp_expr_node* after, QsView* view);
int qs_make_table_searches(_qps_query* block, QsView* view);
void qs_apply_index_hints(_qp_expr_node** list, qp_attr* hints, qs_table* table);

// Walker (qs_walk.cpp). The question a walk answers is its mode; the
// numbers are those the walker's trace and internal errors print
// ("fmode"). Numbers 2, 4, 6, 7 and 11 are no mode: a walk in one of them
// is an internal error. The context is three words, by mode.
enum QpWalkMode : int {
  WALK_LEVEL = 1,               // evaluation level (0-8) of each node for the current table, stored in the nodes
                                // (context: the table, its block)
  WALK_REFERS_TABLE = 3,        // 1 when the condition refers to the table in word 0
  WALK_COLLECT_COLUMNS = 5,     // the distinct columns used, of the table in word 1 (every table with b set),
                                // into the vector in word 2
  WALK_HAS_SUBQUERY = 8,        // 1 when the condition holds the sub-query in word 0, also inside a nested one
  WALK_DBMS_EVALUABLE = 9,      // 1 when the DBMS takes the condition as it is (its sub-queries included)
  WALK_PREPARE_SUBQUERIES = 10, // kept for the sub-queries of DBMS expressions: no caller walks in it, every
                                // layer answers 0
  WALK_TABLES_LISTED = 12,      // 1 when every column belongs to a table of the list in word 1
  WALK_RESET = 13,              // searches, sub-query states and views back to their state before evaluation
  WALK_OUTER_TO_BINDVAR = 14,   // columns of outer tables become bind variables
  WALK_FIND_COMPNR = 15,        // the company-number condition of the table in word 0: 2 found, 3 error, else 1
  WALK_REFERS_OUTER = 16,       // 1 when the condition refers to an outer table
  WALK_SUBQUERY_LEVEL = 17,     // the level, as WALK_LEVEL, of a condition inside a sub-query
  WALK_FIRST_MODE = WALK_LEVEL,
  WALK_LAST_MODE = WALK_SUBQUERY_LEVEL,
};
int qp_walk_list(_qp_expr_node* first, QpWalkMode mode, void** context, int b);
int qp_walk_expr(qp_expr* expr, QpWalkMode mode, void** context, int b);
int qp_walk_operand(_qp_operand* operand, QpWalkMode mode, void** context, int b);
int qp_walk_subexpr(qp_subexpr* sub, QpWalkMode mode, void** context, int b);
void qp_oper_mirror(qp_expr* expr);

// DBMS expressions of an SQL driver's query (qs_dbexpr.cpp): the block's
// view of table views over DBMS search records.
int qp_build_db_exprs(_qps_query* block);
// The sub-queries of the block that the query processor runs itself: those
// outside every statement's text (in the conditions tested before or after
// a statement's rows, or left to the block's own view).
void qp_db_subqueries_outside(_qps_query* block, std::vector<_qps_query*>* out);

// Company-number specifications (qs_compnr.cpp). The pass before planning
// puts each table's company conditions (the Compnr leaves of the AND lists
// of every block's where and having, which stay where they are) on the
// table's `compnr_spec`, marks the table T_COMPNR_SPEC and lists it once in
// the query's `pruned`; a second company condition of a table, or one in an
// OR list beside them, is a query error (-1).
int qs_prune_compnr(QsQuery* query);
// Unless the list holds the table's company condition itself, a new Compnr
// leaf at its head reads the companies of the table's specification (one
// set of all entries, or the single entry's own); the entries then test
// each row's company (CompnrChk).
int make_fts_srch_with_compnr(_qp_expr_node** list, qs_table* table);
// The company conditions in `list` of tables placed before become CompnrChk.
void qs_mark_compnr_chk(_qp_expr_node* list);
// A full scan after the first company leaf of the list, or one per OR branch
// after the branch's company condition.
int qs_make_or_fts_srchs(_qps_query* block, QsView* view, _qp_expr_node* list);
// A table without a specification whose company conditions are in the
// branches of an OR list: 1 when every branch of that one list (a member of
// the table's conditions) names the table's companies among its own members;
// the list is then moved to the head of the conditions, and the table is
// read one full scan a branch, after the branch's company condition. 0 when
// no condition names them inside an OR list, -1 with a query error
// otherwise.
int qs_or_branch_companies(_qp_expr_node** list, qs_table* table);

// Planner (qs_plan.cpp).
int qs_plan(QsQuery* query);
int complete_tree(_qps_query* block);

// Dumps of these records.
void qs_dump_view_bind(QsView* view, int indent);
