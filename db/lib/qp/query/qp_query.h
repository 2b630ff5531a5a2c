// The query processor's records: operands, expressions, condition trees,
// sub-expressions and value records, the query and table records they refer
// to, and the services every query-processor module shares (trees, lists and
// hints, the operator table and conversions, query columns and errors,
// expression evaluation, dumps and the query trace).
#pragma once

#include <cstdarg>
#include <cstdint>

struct dbs_column;  // driver dictionary column (db/lib/dbs/dbs_dict.h)
struct rds;        // row data store
struct QpList;
struct qp_attr;
struct qp_view;
struct qs_table;
struct _qps_query;
struct qp_expr;
struct _qp_expr_node;
struct qp_subexpr;
struct qp_db_srch;

// ---------------------------------------------------------------------------
// Codes: one number space for operators, operand kinds, node kinds and
// messages; the operator table (qp_oper_desc) gives their names.
enum : int32_t {
  QP_EQ = 1, QP_NE = 2, QP_GT = 3, QP_GE = 4, QP_LT = 5, QP_LE = 6,
  QP_HGT = 7, QP_HGE = 8, QP_HLT = 9, QP_HLE = 10,  // the "#" forms
  QP_LIKE = 11, QP_NOT_LIKE = 12, QP_IN = 13, QP_NOT_IN = 14,
  QP_EXISTS = 15, QP_NOT_EXISTS = 16, QP_BETWEEN = 17, QP_CHKFILLED = 18,
  QP_NOT_BETWEEN = 20, QP_INRANGE = 21, QP_NOT_INRANGE = 22,
  QP_REF_SKIP = 23, QP_REF_CLEAR = 24, QP_REF_SETUNREF = 25, QP_REF_CLRUNREF = 26,
  QP_DBVIEW = 27, QP_COMPNR = 28, QP_QPC_SUBQUERY_EXPR = 29, QP_COMPNR_CHK = 30,
  QP_SEARCH = 31, QP_ENDQ = 32, QP_QPS_SUBQUERY_EXPR = 39, QP_PERM_OPER = 80,
};

// Operand kinds.
enum : int32_t {
  QpString = 33, QpLong = 34, QpDouble = 35, QpSet = 36, QpSubexpr = 37, QpNullValue = 38,
  QpCompnrOper = 47, QpcSubquery = 48, QpPermData = 53, QpColumn = 60, QpInBind = 62,
  QpSrchOper = 64, QpSubquery = 65, QpCombined = 66, QpValueList = 70, TblView = 71,
  QpIndexCol = 72, DbSrch = 73, BindVar = 74, QpsCompnrTbl = 75, QpsSubqView = 76,
  QpsFillChk = 77, QpsFixSet = 78, QpsPermCheck = 79,
};

// Sub-expression operators.
enum : int32_t {
  QP_ADD = 150, QP_SUB = 151, QP_MUL = 152, QP_DIV = 153, QP_MOD = 154, QP_CONCAT = 155,
  QP_RNG = 156, QP_PAREN = 157, QP_INDEX = 158,
  QP_CAST_INT = 190, QP_CAST_STRING = 191, QP_CAST_DATE = 192, QP_CAST_TIMESTAMP = 193,
};

// Node flags.
enum : uint8_t {
  QP_NODE_AND = 0x01, QP_NODE_OR = 0x02, QP_NODE_SPLIT = 0x04, QP_NODE_LEAF = 0x08,
  QP_NODE_HINTED = 0x20, QP_NODE_TESTED = 0x40,
};

// ---------------------------------------------------------------------------
// Records of a query tree. Every record lives in the current query's pool.

struct _qp_operand {
  int32_t kind = 0;
  union {
    int32_t lval;      // QpLong
    void* ptr;         // every other kind: its value record
  } value{};
  uint32_t flags = 0;  // printed in octal by the dumps
};

struct qp_expr {
  _qp_operand* operand1;
  _qp_operand* operand2;
  int32_t oper;  // the operator code ("operator")
};

struct _qp_expr_node {
  _qp_expr_node* next;       // next node of the same list
  _qp_expr_node* next_eval;  // node to evaluate next
  int16_t id;                // serial number ("[%d]" in dumps)
  uint8_t level;             // evaluation level 0-8 ("cost")
  uint8_t flags;             // QP_NODE_*
  void* child;               // qp_expr (leaf) or first node of a sub-list
};

struct qp_subexpr {
  uint8_t op;
  _qp_operand* operand1;
  _qp_operand* operand2;  // first index for indexing
  _qp_operand* operand3;  // second index
  _qp_operand* operand4;  // size
  int32_t type;           // result kind
  _qp_operand* cached;    // constant result once computed
};

struct qp_real {
  uint8_t digits;  // decimals used in comparisons and rounding
  uint8_t rnd;     // 1 when the value was computed
  double value;
};

struct qp_column;

struct qp_bindvar {
  _qp_operand* value;  // the current value (QpString, QpLong, QpDouble, QpNullValue)
  void* reserved[2];   // zero (the dump reports a non-zero first one)
  int32_t param_no;    // statement parameter, -1 for a literal
  qp_column* column;   // bind_flags bit 0
  int16_t data_type;   // bind_flags bit 1
  int16_t data_size;
  int32_t spare;
  uint16_t bind_flags;  // 1 column, 2 typed, 0x1000 literal pushed down
};

struct qp_fix_set {
  rds* store;
  int32_t count;
  char* texts;
  qp_bindvar* elements;
  _qp_operand* values;
};

struct qp_compnr_spec {
  _qp_operand* spec;  // the company list, null for the table's allowed companies
  rds* set;           // company numbers built on first use
};

struct qp_perm_data {
  qs_table* table;
  int32_t pcompnr = -1;
  int32_t lcompnr = -1;
};

// The value binding of a column (filled by the view layer).
struct qp_bound_col {
  const dbs_column* column;
  unsigned char* value;  // the value's bytes
  int16_t type;          // store type
  int16_t size;
  int32_t flags;         // the qp_column code
  int32_t state;         // 1 undefined, 2 unchanged, 3 value, 4 cleared, 5 no row
};

// Value of an input binding operand (kind 62).
struct qp_in_value {
  void* reserved[2];
  unsigned char* bytes;  // the value's bytes
};
struct qp_in_bind {
  void* reserved[2];
  const dbs_column* column;  // dictionary column description
  qp_bound_col* bound;      // store type, size and column code of the value
  qp_in_value* value;
};

// Index-column record (kind 72).
struct qp_index_col {
  void* key;             // the index chosen
  int16_t mclass;        // index match class
  int16_t mlen;          // matched length
  _qp_operand** cols;    // NULL-terminated column operands
  int32_t order;         // 0 default, 1 ascending, 2 descending
};

// Fill-check record (kind 77).
struct qp_fill_chk {
  qs_table* table;
  _qp_operand* check;  // the key columns to check
  int32_t state;
};

// Column codes.
enum : int32_t {
  QPC_NAMED = 0x01, QPC_AGGREGATE = 0x02, QPC_KIND_MASK = 0x38, QPC_KIND_OWN = 0x08,
  QPC_KIND_LONG = 0x10, QPC_KIND_REAL = 0x18, QPC_KIND_COMPNR = 0x28,
  QPC_FUNC_MASK = 0x1C0, QPC_MIN = 0x40, QPC_MAX = 0x80, QPC_SUM = 0xC0, QPC_AVG = 0x100,
  QPC_COUNT = 0x140, QPC_EXISTS = 0x180,
};

struct qp_column {
  qp_column* next;           // next column of the same table
  qs_table* table;
  const dbs_column* column;   // dictionary column (tables with a dictionary)
  const char* name;          // tables without a dictionary: the name
  qp_bound_col* bind;        // current value binding
  void* bind2;
  int32_t code;
  int32_t id;
  int32_t index;             // array element asked for (0 none)
};

// The dictionary view of a query's table for one company.
struct qp_table_dd {
  const void* dd;         // the driver dictionary entry
  int16_t lcompnr;        // logical company number
  int16_t pcompnr;        // physical company number
  const dbs_column* first_index_col;  // first column of the first index
};

// Duplicate-key store of a table (newest first).
struct qp_dup_part {
  const unsigned char* address;
  int16_t length;
};
struct qp_dup_store {
  qp_dup_store* next;
  qp_dup_part* parts;
  rds* store;
  uint16_t company;   // bit 15: free for reuse
  uint8_t kind;       // 1 row buffer, 2 query column values, 4 per company
  uint8_t part_count;
};

struct qs_table {
  qs_table* next;
  _qps_query* block;
  qp_view* view;
  char name[9];
  char alias[3];
  qp_bound_col* compnr_col;
  qp_table_dd dd;            // current dictionary entry; dd.dd null: no dictionary
  qp_column* used_cols;
  int32_t cursor_id;
  QpList* compnr_spec;       // the table's company conditions (Compnr leaves), null when none
  qp_dup_store* dup_stores;
  unsigned char* row;
  qp_expr* ref;
  QpList* ref_exprs;
  qp_expr* perm;
  uint16_t* allowed;
  uint16_t n_allowed;
  uint16_t n_or_srch;
  uint32_t tflags;
  uint8_t index;
  uint8_t dep;
  uint8_t read_state;
  uint8_t ref_override;
  unsigned char* compnr_buf;  // the table's company buffer (tflags 0x40000)
  // A split OR list read in statements of several tables: the other tables
  // whose company and first key join this table's duplicate key, and the
  // tables read later whose company its branches switch (company alone);
  // both NULL-terminated, null when none.
  qs_table** dup_joined;
  qs_table** dup_switched;
};

struct qp_view {
  int32_t kind;          // 1 single value, 2 set, 3 existence, 4 collected, 5 streamed
  _qp_operand* result;   // result operand of a sub-query view
  void* impl;            // the view layer's own record
};

struct _qps_query {
  _qps_query* next;
  _qps_query* parent;
  qp_column** out_cols;
  QpList* having_cols;
  qs_table* tables;
  int32_t* order_by;
  int32_t* group_by;
  _qp_expr_node* where;
  _qp_expr_node* having;
  qp_attr* hints;
  qp_view* view;
  int16_t n_out, n_order, n_group;
  uint32_t flags;
};

// An input column of a query: index, store type, size, depth.
struct qs_in_col {
  int16_t index, type, size, depth;
};

// An output column's type until planning: store type (1 byte, 2 short,
// 3 long, 4 float, 5 double, 6 string), size and element count.
struct qs_out_type {
  int32_t type;
  int16_t size;
  int16_t count;
};

struct QsQuery {
  _qps_query* main_block;
  _qps_query* blocks;
  void* views;
  void* value_sets;
  rds* stores;
  int32_t mem_id;
  int32_t session_id;
  int32_t qid;
  int16_t compnr;
  qs_in_col* in_cols;
  int16_t n_in;
  rds* rds_in;
  rds* rds_out;       // the output store (query_flags 0x20 clear)
  int32_t* io_map;    // input/output column pairs
  int16_t n_io;
  QpList* pruned;     // tables whose company-number expressions were pruned
  int32_t rds_full;
  qs_table** all_tables;
  int16_t n_tables;
  uint8_t query_flags;
  uint8_t update_flags;
  uint8_t state;
  uint8_t marker;
  int32_t q_errno;
  char* q_errtext;
  int32_t q_errsize;
  int32_t col_counter;
  _qp_operand** binds;      // bind operands of a cached cursor query
  int16_t n_binds;
  int16_t n_out;
  void* out_slots;          // output slots (planning): the top view's view-bind slots
  qs_out_type* out_types;   // output type array until planning (query_flags 0x20)
  int32_t max_rows;         // rows to deliver at most, 0 no limit
  void* kept_block;         // a block freed at close
  qp_db_srch* db_srchs;      // DBMS search records of an SQL driver, newest first
  int32_t deadline;         // clock seconds after which a DBMS search fails (313), 0 none
};

// ---------------------------------------------------------------------------
// Process-wide state.

extern QsQuery* qp_current_query;  // the query being prepared or executed
extern int32_t XQ_SQL_TRACE;       // the query trace word

// What the query processor takes from outside itself: the driver log (its
// mode bits and the write of one line) and the report of an internal
// inconsistency. The query processor's start at a client's attach puts the
// driver's in force (qs_install_driver_hooks); before it, members are null:
// the trace is silent and an inconsistency only sets the error 215.
struct QpHooks {
  int32_t* log_level = nullptr;                                // the driver's log mode bits
  int (*log_write)(int32_t mask, const char* text) = nullptr;  // driver log, one line
  // internal inconsistency: module, line, and a description
  void (*exception)(const char* file, int line, const char* what) = nullptr;
};
const QpHooks& qp_hooks();

// Tests only: each puts its own in place of the query processor's and
// returns what was in force before (for the three steps, null: the
// query processor's own, which a null argument puts back).
// - the log and exception hooks;
QpHooks qp_replace_hooks_for_test(const QpHooks& hooks);
// - the dictionary entry of a table name for a company (0, -1 none);
using QpDdLookup = int (*)(int32_t session_id, const char* name, int company, qp_table_dd* out);
QpDdLookup qp_replace_dd_lookup_for_test(QpDdLookup lookup);
// - the columns of a table's first index (NULL-terminated);
using QpFirstIndex = const dbs_column* const* (*)(qs_table* table);
QpFirstIndex qp_replace_first_index_for_test(QpFirstIndex first_index);
// - the step of a search operation (the next row of a Search leaf).
using QpSearchStep = int (*)(void* search);
QpSearchStep qp_replace_search_step_for_test(QpSearchStep step);

// ---------------------------------------------------------------------------
// Query trace (writes to the driver log when its mode has 0x400 or 0x800).
void qp_trace(int indent, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qp_vtrace(int indent, const char* format, va_list ap);
// "Illegal condition at %s:%d\n": internal inconsistency at a module line
#define QP_ILLEGAL() qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__)
void qp_exception(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Trace word from the resource value (0 or less: off).
void qp_trace_init(int32_t value);
// At a client's attach: the trace word from the resource xq_sql_trace and
// the operator table. qs_trace_changed is that resource's change callback.
void qs_start();
int qs_trace_changed();

// ---------------------------------------------------------------------------
// Trees and operands.
_qp_expr_node* qp_node_new(int32_t pool);
_qp_expr_node* qp_node_push_down(_qp_expr_node* node, int copy);
_qp_expr_node* qp_node_end_query();
void qp_tree_link_eval(_qp_expr_node* list, _qp_expr_node* after);
_qp_expr_node* qp_tree_and(_qp_expr_node* a, _qp_expr_node* b);
_qp_expr_node* qp_tree_or(_qp_expr_node* a, _qp_expr_node* b);
void qp_tree_free(_qp_expr_node* list);
void qp_operand_free(_qp_operand* operand);
int qp_operand_to_bindvar(_qp_operand* operand);
// Allocation in the current query's pool (zeroed; tracked = freeable).
void* qp_alloc(int32_t size, bool tracked = false);

// ---------------------------------------------------------------------------
// Lists and hints.
struct QpListNode {
  QpListNode* next;
  void* payload;
};
struct QpList {
  QpListNode* head;
  QpListNode* iter;  // node before the current element; the header itself at the start
  int32_t started;
  int32_t pool;
};
int qp_list_new(QpList** out, int32_t pool);
void qp_list_free(QpList* list);
int qp_list_push(QpList* list, void* payload);
void* qp_list_first(QpList* list);
void* qp_list_next(QpList* list);

struct qp_index_hint {
  qs_table* table;
  uint8_t parts[4];
  uint8_t part_count;
  uint8_t mode;  // 0 default, 1 ascending, 2 descending
};
struct qp_attr {
  uint32_t present;
  QpList* index_hints;
  int32_t buffer_rows;
  int32_t array_size;
  uint8_t array_fetch;
  uint8_t first_rows;
  char* string_hint;
  int32_t pool;
};
qp_attr* qp_attr_new(int32_t pool);
void qp_attr_free(qp_attr* attr);
int qp_attr_has(const qp_attr* attr, int bit);
int qp_attr_any(const qp_attr* attr);
void qp_attr_set1(qp_attr* attr, int32_t rows);
void qp_attr_set2(qp_attr* attr, int enable);
void qp_attr_set3(qp_attr* attr, int32_t size);
void qp_attr_set4(qp_attr* attr, int first_rows);
int qp_attr_set5(qp_attr* attr, const char* text, int32_t pool);
void qp_attr_set6(qp_attr* attr);
void qp_attr_set7(qp_attr* attr);
int qp_attr_add_value(qp_attr* attr, qs_table* table, const uint8_t* parts, int count, int mode, int32_t pool);

// Byte readers of the store loader: the read position is the third word;
// `end` bounds it (reads past it fail: -1 / no copy).
struct QpReader {
  const unsigned char* base;
  const unsigned char* end;
  const unsigned char* pos;
};
int32_t qp_read_long(QpReader* reader);
int qp_read_block(void* destination, int32_t length, QpReader* reader);

// ---------------------------------------------------------------------------
// Operator table and conversions.
void qp_oper_init();
const char* qp_oper_desc(int32_t code);
void qp_oper_register(int32_t code, const char* name);  // a second registration replaces
int32_t dbstype_to_qptype(int type);
int rdstype_to_dbstype(int type);
int get_qp_type_detail(const _qp_operand* operand);
int32_t get_long_value(const _qp_operand* operand);
double get_dbl_value(const _qp_operand* operand, int* digits);
int qp_cmp_real(int digits, double a, double b);
int32_t qp_num_result_kind(int32_t a, int32_t b);
double qp_value_as_double(const _qp_operand* operand);
int kdbcol_to_iqcol(const unsigned char* raw, int type, int digits_or_size, char* buffer, int32_t wanted,
                    _qp_operand* out, qp_real* real = nullptr);
// Adds the company numbers of a company list (operands in list order:
// texts "001,002", integers, sets of integers) to a set: 0, or -1 with the
// query error.
int qp_compnr_set(rds* set, QpList* companies);
// Company numbers of a company-list text ("001,002"): each number to `add`;
// -1 with the query error on a bad separator.
int qp_compnr_text_each(const char* text, int (*add)(void* ctx, int32_t number), void* ctx);

// ---------------------------------------------------------------------------
// Query columns, company numbers and errors.
qp_column* qp_column_get(qs_table* table, const char* name, int selector, const dbs_column* column);
int qp_column_is_rownr(const qp_column* column);
int qp_column_position(const qp_column* column, qp_column* const* array, int count);
qp_column* qp_column_compnr(qs_table* table);
// A column that stands for a row of the table: the first column of its first
// index, or "Refcntu" for a table without a dictionary.
qp_column* qp_column_row_ref(qs_table* table, int selector);
int32_t qp_column_code(int selector, bool named);
int qp_company_allowed(const qs_table* table, int company);
void qp_query_set_company(QsQuery* query, int company);
int qp_table_set_company(qs_table* table, int company);
// Duplicate keys: 1 seen, 0 new, -1 error; record; empty every store
// (per-company stores become free).
int qp_dup_seen(qs_table* table);
int qp_dup_record(qs_table* table);
void qp_dup_reset(qs_table* table);
void qp_set_errno(int32_t code);
void qp_add_errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qp_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Expression evaluation: 0 true, 1 false, -1 error.
enum { QP_SCRATCH = 3072 };
struct QpScratch {
  _qp_operand operand;
  qp_real real;
  char text[QP_SCRATCH];
};
int qp_eval_list(_qp_expr_node* first);
int qp_eval_expr(_qp_expr_node* leaf);
int qp_operand_value(_qp_operand** slot, _qp_operand* operand, QpScratch* scratch);
int qp_compare(_qp_operand* a, _qp_operand* b, int32_t oper, int reverse);
int qp_do_compare(const _qp_operand* a, const _qp_operand* b);
int qp_strcmp(const char* a, const char* b);
int qp_cmp_text_len(const _qp_operand* a, const _qp_operand* b, int length);
int qp_set_contains(rds* set, const _qp_operand* value);
int qp_eval_subexpr(qp_subexpr* sub, _qp_operand** slot, QpScratch* scratch);
int define_operand(_qp_operand* operand, const unsigned char* raw, int type, int length,
                   const dbs_column* column, QpScratch* scratch);
// The value of a column for its current binding (array element `index`, 0 none).
// (has_index: an array element was asked for).
int qp_column_value(_qp_operand** slot, qp_column* column, bool has_index, int32_t index, QpScratch* scratch);
// Divides the average columns of a grouped row by its count column.
struct RdsColumn;
int qp_avg_finish(const RdsColumn* columns, const int16_t* avg_columns, int count_column, unsigned char* row);

// ---------------------------------------------------------------------------
// The query processor's side of its stores (the store kinds themselves:
// db/lib/qp/rds/qp_rds_query.h).
// Store operations report into the query trace and the current query's
// error from here on (qp_oper_init calls it).
void qp_store_report_init();
// A sorted set of values of one operand kind (QpString of `size` bytes,
// QpLong, QpDouble).
rds* qp_rds_open_value_set(int32_t kind, int size, int32_t pool);
// Store aggregate function of a column code's group bits for a column kind.
int qp_rds_group_function(int32_t code, int kind);
// A stored value as an operand (texts and reals in the current query's pool).
_qp_operand* qp_rds_value_operand(rds* store, const unsigned char* row, int column, _qp_operand* operand);

// ---------------------------------------------------------------------------
// Dumps (to the query trace).
void qp_dump_query(QsQuery* query);
void qp_dump_block(_qps_query* block, int indent);
void qp_dump_tree(_qp_expr_node* node, _qp_expr_node* stop, int mode, int indent);
void qp_dump_expr(qp_expr* expr, int indent);
void qp_dump_node(_qp_operand* operand, int indent);
void qp_dump_subexpr(qp_subexpr* sub, int indent);
void qp_dump_column(qp_column* column, int indent);
void qp_dump_hints(qp_attr* attr, int indent);
void qp_dump_set(rds* store);  // a value set (the store's dump)
