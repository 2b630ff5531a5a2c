// SQL generation of the driver query layer: a query processor's plan
// (select record), or a row insert, update or delete of the framework,
// written as one SQL text with bind markers into the DBMS layer's statement
// buffer, the values the markers stand for collected in order into the
// WHERE bind list. DBMS-specific pieces (parameter marker, concatenation,
// casts, MOD and SUBSTR, wrappers, sub-query prefix, single-row table and
// the property bits) come from the dialect the DBMS layer sets.
// Multi-column key comparisons are written in one of four plans (nested,
// iterative, filter, key start) and outer joins as ANSI joins or in the
// "(+)" form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qp/query/qp_dbplan.h"

struct dbs_dd;
struct dbs_index;
struct DbsTable;

// The framework's bind lists are the query layer's.
using QdbBindList = dbs_bind_list;
using QdbBind = dbs_in_bind;

enum : int32_t { QDB_MAX_BINDS = 512 };

// Bind flags the query layer adds to an input bind.
enum : uint16_t {
  QDB_BIND_COLUMN = 0x01,         // type and length from the dictionary column
  QDB_BIND_TYPED = 0x02,          // the DBMS value-type operation fills type and length
  QDB_BIND_LIKE = 0x08,           // a LIKE pattern
  QDB_BIND_INCR = 0x10,           // an increment
  QDB_BIND_FILLED = 0x20,         // filled by the generator from its operand
  QDB_BIND_TEXT = 0x40,           // a text type (6, 8, 9)
  QDB_BIND_USED = 0x80,           // registered by a generation
  QDB_BIND_CONVERT = 0x100,       // the constant's class differs from the column's
  QDB_BIND_NULL = DBS_BIND_NULL,  // the current value is null
};

// The DBMS's hint record of a statement (from the query's string hint).
struct QdbDbmsHints {
  uint32_t flags;             // which texts below are present
  const char* select_text;    // 0x1: after "SELECT "
  const int32_t* table_numbers;  // 0x2: per-table texts, -1 the default
  const char* const* table_texts;
  int32_t table_count;
  const char* join_word;      // 0x4: inside " LEFT %s JOIN "
  const char* trailing;       // 0x8: " %s " at the very end
  const char* update_text;    // 0x10: after "UPDATE "
  const char* delete_text;    // 0x20: after "DELETE "
};

struct QdbSqlGen;
using QdbOperandWriter = int (*)(QdbSqlGen* gen, _qp_operand* operand);

// First and second property words.
enum : uint32_t {
  QDB_P1_ARRAY_FETCH = 0x100, QDB_P1_ARRAY_INSERT = 0x200, QDB_P1_INDICATORS = 0x400,
  QDB_P1_DML_ALIAS = 0x20000, QDB_P1_AVG_CAST = 0x80000, QDB_P1_CAST_FLOAT = 0x100000,
  QDB_P1_CTAB_SELF = 0x200000,
};
enum : uint32_t {
  QDB_P2_ANSI_OJ = 0x20, QDB_P2_OJ_IN_WHERE = 0x40, QDB_P2_NO_FOR_UPDATE = 0x80, QDB_P2_ALIAS_NO_AS = 0x100,
  QDB_P2_CTAB = 0x200,
};

// What the DBMS layer lends the generator. Null operations write the
// standard forms (MOD(a,b), SUBSTR(a,pos,size), CAST(a AS DOUBLE)).
struct QdbDialect {
  const char* marker = nullptr;  // parameter marker; none: binds are numbered ":%d"
  const char* concat = "||";
  uint32_t prop1 = 0, prop2 = 0;
  // The single-row table of constant outer joins: the operation that
  // writes its name into a buffer (its length, -1 when it has none), asked
  // at every select, else the text; neither: the statement cannot be
  // written with a constant outer join.
  int (*single_row_table_name)(char* buffer, size_t size) = nullptr;
  const char* single_row_table = nullptr;
  int (*wrap)(QdbSqlGen* gen, _qp_operand* operand, QdbOperandWriter write) = nullptr;
  int (*real_cast)(QdbSqlGen* gen, _qp_operand* operand, QdbOperandWriter write) = nullptr;
  int (*host_cast)(QdbSqlGen* gen, _qp_operand* bind) = nullptr;
  int (*mod)(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b) = nullptr;
  int (*substr)(QdbSqlGen* gen, qp_subexpr* sub) = nullptr;
  // A concatenation whose operands the DBMS would not take as they are;
  // none: "(" a " " concat " " b ")".
  int (*concatenate)(QdbSqlGen* gen, qp_subexpr* sub) = nullptr;
  const char* (*subquery_prefix)(QdbSqlGen* gen, _qps_query* block) = nullptr;
  // the key-comparison settings (concat_expr); none: the server record's
  const char* concat_expr = nullptr;
  // Cursors: the gap to add before a value of `type` at `offset` (required),
  // the value type of a bind without a dictionary column (fills type and
  // length: word4 and word5 of an input bind, type and size of an output),
  // the indicator width (first property word 0x400), the character width,
  // array fetch (0x100) and insert (0x200) on by default, the default and
  // the largest array size.
  int (*align)(int type, int32_t offset) = nullptr;
  int (*in_value_type)(QdbBind* entry, _qp_operand* operand) = nullptr;
  int (*out_value_type)(dbs_out_bind* entry) = nullptr;
  int32_t indicator_width = 2;
  int32_t char_width = 1;
  bool array_fetch = false, array_insert = false;
  int32_t default_array_size = 100, max_array_size = 1000;
};
void qdb_set_dialect(const QdbDialect& dialect);
const QdbDialect& qdb_dialect();

// Operand flags the generator reads.
enum : uint32_t { QDB_OPND_WRAP = 0x1000, QDB_OPND_CAST = 0x2000, QDB_OPND_SINGLE = 0x4000 };
// Bind-variable flag: a typed marker (the DBMS host-parameter cast).
enum : uint16_t { QDB_BV_HOST_CAST = 0x800 };

// The request of one open: the statement buffer, the bind lists and what
// the generation reports back.
struct QdbOpenRequest {
  int32_t length;            // out: length of the text
  int32_t copy_flags;        // 0x1 WHERE list to copy, 0x2 SET list, 0x4 output buffers prepared
  int32_t steps;             // out: iteration steps found
  char* buffer;              // the DBMS layer's statement buffer
  int32_t buffer_size;
  QdbBindList* where;
  QdbBindList* set;
  dbs_bind_list* output;
  _qp_operand** operands;    // the WHERE binds' operands (QDB_MAX_BINDS places)
  int32_t n_operands;
  int32_t array_fetch;       // out: 0x1 hints enable array fetching, 0x2 disable
};

// The row requests of kinds 2-4 are the framework's open records; their
// hint, when there is one, is a QdbDbmsHints (qdb_row_hints).
using QdbInsertRequest = DbsInsertRecord;
using QdbUpdateRequest = DbsUpdateRecord;
using QdbDeleteRequest = DbsDeleteRecord;
inline QdbDbmsHints* qdb_row_hints(void* hint) { return static_cast<QdbDbmsHints*>(hint); }

// The tables of a sub-query being written, and of the sub-queries around
// it: a column of one of them is written with its table's alias.
struct QdbScope {
  qs_table* const* tables;
  int count;
  const QdbScope* outer;
};

// Comparison plans.
enum : int32_t { QDB_PLAN_NESTED = 1, QDB_PLAN_ITERATIVE = 2, QDB_PLAN_FILTER = 3, QDB_PLAN_KEYSTART = 5 };

struct QdbSqlGen {
  int32_t kind;
  char* start;
  char* out;                  // the text stays NUL-terminated here
  char* end;                  // last byte of the buffer (the NUL's place)
  bool overflow;
  QdbBind* bind;              // next free entry of the WHERE list
  QdbBind* binds;             // the WHERE list's entries
  _qp_operand** operands;
  int32_t n_binds;
  int32_t next_number;
  qp_db_plan* plan;
  qp_expr* iter_expr;
  int32_t step, steps;
  const dbs_index* index;
  int32_t direction;
  bool column_vs_bind;
  QdbDbmsHints* hints;
  const char* single_row;     // the single-row table's name, none without one
  char single_row_name[128];
  bool ansi;                  // outer joins as ANSI joins in this statement
  bool in_on;                 // writing an ON clause
  bool dml_alias;             // columns qualified with "a" (delete, update)
  const dbs_dd* dml_table;    // the table of a delete or update
  const QdbScope* scope;      // the tables of the sub-queries being written
  _qp_operand* ctab[64];      // binds of the constant table
  int32_t n_ctab;
  int32_t ctab_counter;
  int32_t skip_pairs;         // leading pairs written by a range's equality prefix
};

// The generators: 0 with the text and its length in the request, or -1
// (a message flushed to the driver's error log; dbs_errno 215 for internal
// faults).
int qdb_gen_select(qp_db_plan* plan, QdbOpenRequest* request);
int qdb_gen_insert(QdbInsertRequest* insert, QdbOpenRequest* request);
int qdb_gen_update(QdbUpdateRequest* update, QdbOpenRequest* request);
int qdb_gen_delete(QdbDeleteRequest* del, QdbOpenRequest* request);
// Pieces the dialect operations call back.
int qdb_tree_gen_sql(QdbSqlGen* gen, _qp_operand* operand);
int qdb_gen_cond_list(QdbSqlGen* gen, _qp_expr_node* list);
int qdb_gen_compare(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b, int32_t oper);
int qdb_add_bind(QdbSqlGen* gen, _qp_operand* bind);
// Writes text at the output position (false once the buffer is full).
bool qdb_put(QdbSqlGen* gen, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Key-comparison settings: the plan, the fall-back plan and the BETWEEN
// plan, read once (concat_expr, BETWEEN_EXPR); reread after a reset.
struct QdbSettings {
  int32_t plan, fallback, between, ignore_or;
};
const QdbSettings& qdb_settings();
void qdb_settings_reset();

// Index choice of a select: the index of the table whose key parts the
// WHERE list's columns match longest (in dictionary order on equal
// counts), none when no column matches.
const dbs_index* qdb_tree_collect(_qp_expr_node* where, const dbs_dd* dd);
const dbs_index* qdb_tree_collect_list(const dbs_dd* dd, const QdbBindList* keys);
// The index of an ORDER BY over one table in one direction (out: 1
// ascending, 2 descending), none otherwise.
const dbs_index* qdb_tree_collect_keys(const qp_db_plan* plan, int32_t* direction);
// The index that the hints name when they name exactly one index, of one
// key column: its table, and the direction (2 for a descending hint, else
// 1). None otherwise.
const dbs_index* qdb_tree_find_sort_column(qp_attr* hints, const qs_table** table, int32_t* direction);
// The iteration check of a select: marks the plan iterative when exactly
// one key comparison over the chosen index's leading parts drives it.
void qdb_iter_check(qp_db_plan* plan);
