// The pieces the query layer's SQL generators share.
#pragma once

#include "db/lib/qdb/drv/qdb_sql.h"

enum : int { QDB_MAX_PARTS = 64, QDB_MAX_TABLES = 64, QDB_MAX_COLLECT = 1023, QDB_MAX_ORDER_COLLECT = 254 };

bool qdb_in_where();
void qdb_back_to(QdbSqlGen* gen, char* position);
// A message flushed to the driver's error log; -1.
int qdb_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An internal exception naming `what` (dbs_errno 215); -1.
int qdb_internal(const char* what);
const char* qdb_dd_name(const dbs_dd* dd);  // the DBMS's name of a table
const char* qdb_table_name(const qs_table* table);
const char* qdb_column_name(const dbs_column* column);
const char* qdb_table_hint(const QdbSqlGen* gen, int32_t number);
int qdb_parts(_qp_operand* operand, _qp_operand** parts, int room);
int qdb_add_bindvar(QdbSqlGen* gen, qp_bindvar* bind, _qp_operand* operand);
int qdb_gen_select_item(QdbSqlGen* gen, const qp_column* column);
int qdb_gen_pairs(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b, int32_t oper, const char* joiner, int skip);
int qdb_gen_where(QdbSqlGen* gen, _qp_expr_node* list);
int qdb_gen_plain_from(QdbSqlGen* gen, qs_table* const* tables, int count, bool ordered);
int qdb_gen_subquery(QdbSqlGen* gen, _qps_query* block, bool single);
void qdb_gen_start(QdbSqlGen* gen, int32_t kind, QdbOpenRequest* request);
int qdb_gen_finish(QdbSqlGen* gen, QdbOpenRequest* request);

// Key comparisons (qdb_keycmp.cpp).
void qdb_init_complex_select(QdbSqlGen* gen, qp_db_plan* plan);
void qdb_init_complex_dml(const char* what);
int qdb_gen_order_compare(QdbSqlGen* gen, qp_expr* cond, _qp_operand* a, _qp_operand* b, int32_t oper, int skip,
                          bool from_between);
int qdb_gen_between(QdbSqlGen* gen, qp_expr* cond);
int qdb_gen_inrange(QdbSqlGen* gen, qp_expr* cond);

// Outer joins (qdb_oj.cpp).
bool qdb_has_outer_joins(_qp_expr_node* list);
void qdb_collect_ctab(QdbSqlGen* gen, _qp_expr_node* list);
int qdb_gen_ctab(QdbSqlGen* gen);
int qdb_gen_ansi_from(QdbSqlGen* gen, qs_table* const* tables, int count);
// The same for a sub-query: its outer joins are the reference conditions of
// its own WHERE list.
int qdb_gen_ansi_from_of(QdbSqlGen* gen, _qp_expr_node* where, qs_table* const* tables, int count);
int qdb_gen_ref_compare(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b);
