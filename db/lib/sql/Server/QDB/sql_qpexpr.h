// Translation of row-source conditions, expressions and sub-queries into
// the query processor's records, which the query layer writes as SQL for
// the DBMS. Everything is allocated in the caller's pool (dbs_sql_alloc)
// and freed with it. A piece the DBMS cannot evaluate answers null and
// stays with the executor in the driver; inconsistent codes stop the
// driver (SQLAbort).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/qp/query/qp_query.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Server/Driver/sql_fetchparams.h"

// What one translation works with: the column map of the (sub-)queries
// being translated, the bind variables collected, and the pool.
class SQLRSQDBFetch;
struct SQLQPContext {
  SQLColumnRef2QDBColumnIdMap* stack;
  SQLRSFetchParameters* params;
  int32_t pool;
  // The fetches whose records a translated sub-query uses: once the whole
  // translation has succeeded, the caller takes over their pools and host
  // parameters (SQLRSQDBFetch::TakeOver); none: sub-queries of fetches
  // are not translated.
  std::vector<SQLRSQDBFetch*>* taken = nullptr;
};

// A zeroed block of the pool; bad_alloc when none is left.
void* SQLQPAlloc(size_t size, int32_t pool);

// The condition as a node (flag 8 a comparison, else a nested list), or
// null when the DBMS cannot evaluate it.
_qp_expr_node* createQPexprnode(SQLRSSCSearchCond* condition, SQLQPContext* ctx);
// The value expression as an operand, or null.
_qp_operand* createQPoperand(SQLRSSCValueExpr* expr, SQLQPContext* ctx);
// The row source as a sub-query record with one select item, or null.
_qps_query* createQPsubquery(SQLRowSource* rs, SQLQPContext* ctx);

// A node that is a list wrapped in a node of its own, so that it can be
// linked into another list.
_qp_expr_node* SQLQPWrapList(_qp_expr_node* list, int32_t pool);
// A translated chain ready to be prepended to an AND list: an OR chain
// wrapped in a node of its own, anything else as it is.
_qp_expr_node* SQLQPAsAndMembers(_qp_expr_node* chain, int32_t pool);
// Marks the nodes of a chain as members of an AND (1) or OR (2) list.
void SQLQPLink(_qp_expr_node* chain, uint8_t type);
// The last node of a chain.
_qp_expr_node* SQLQPLast(_qp_expr_node* chain);

// The select-kind codes of the query processor's columns.
enum : int32_t {
  SQLQP_PLAIN = 9,        // a plain column of the select list
  SQLQP_NAMED = 1,        // a plain column inside a sub-query
  SQLQP_COUNT_ROWS = 338, // COUNT(*)
};
// The code of an aggregate (0 min .. 4 count) over a column of a type
// class; inSubquery: the sub-query form (without the own-kind bits).
int32_t SQLQPAggregateCode(int func, SQLType type, bool inSubquery);
