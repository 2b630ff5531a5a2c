// The queries of the driver's own row actions: handles, lifecycle and the
// per-table query cache (open, bind, execute, fetch, reset, close, take and
// release), planned by the optimiser and read through views and search
// operations over the driver framework's cursors.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/qp/query/qp_query.h"

struct DbsTable;
struct dbs_dd;
struct dbs_column;

// Query handles.
QsQuery* qs_get_query(int32_t* qid, int32_t session_id);
_qps_query* qs_new_block(int32_t pool);
void qs_reset_worker(QsQuery* query);
void qs_free_worker(QsQuery* query, int32_t qid);
void qs_bind_types(_qp_operand* a, _qp_operand* b);
qs_table* qs_operand_table(_qp_operand* operand);
void qs_table_mark_ref_check(qs_table* table);
int qs_type_detail(int dict_type);

// Entry points of the framework (0 / -1 with dbs_errno; an unknown id -1).
int qs_open_query(int32_t* qid, DbsTable* tab, int16_t company, int mode);
int qs_open_cached_query(int32_t* qid, int32_t key, dbs_dd* table, dbs_column** key_cols, const unsigned char* values,
                         DbsTable* tab, int16_t company, void** scratch, int mode);
int32_t qs_cache_take(DbsTable* tab, int32_t key, void** scratch);
void qs_cache_release(DbsTable* tab, int32_t qid);
int qs_bind_values(int32_t qid, dbs_column** cols, const unsigned char* values, int count, void* scratch);
int qs_exec_query(int32_t qid, int16_t company);
int qs_fetch_row(int32_t qid, unsigned char* dst);
int qs_reset_query(int32_t qid);
int qs_close_query(int32_t qid);
void qs_close_table_cursors(QsQuery* query);
// Closes every cached query of a session's table and frees the cache nodes
// (session close): 0, or -1 when a query could not be closed.
int qs_close_table_queries(DbsTable* tab);

// Puts the driver's log and exception report in force for the query
// processor (attach step 14 does, before qs_start).
void qs_install_driver_hooks();
// Names the query processor's entry points to the driver framework
// (dbs_set_query_entries): its start at attach, the change callback of the
// resource xq_sql_trace, the close of a table's cached queries. The driver
// entry (program and shared library) calls it before driver_init.
void qs_register_with_framework();

// Permission conditions of a query table (qs_perm.cpp), from the user's
// roles (superusers: none). qp_perm_check_needed: 0 when the table needs
// the check (read for a reference action other than REF (skip), or table
// flag 0x10000). qp_perm_build: 1 no access, 2 access, restricted by the
// list when one is returned. qp_perm_apply installs the list in the
// table's permission leaf (or marks it without access); qp_perm_refresh
// does so when the table's companies differ from the leaf's record.
// qp_perm_eval is the permission leaf's row test; qp_perm_columns adds the
// columns that the conditions name.
int qp_perm_check_needed(const qs_table* table);
int qp_perm_build(qs_table* table, int pcompnr, int lcompnr, _qp_expr_node** list);
int qp_perm_apply(qs_table* table);
int qp_perm_refresh(qs_table* table);
int qp_perm_eval(qp_expr* expr);
void qp_perm_columns(qs_table* table, std::vector<qp_column*>* columns);
// The smallest and largest text key values of the current locale (qs_start).
void qs_set_key_limits();
