// Query handles and the lifecycle of the driver's row-action queries: the
// query record in its own pool registered in the id table, the single-table
// queries the framework opens (all rows, or the rows whose key columns
// equal bound values), the per-table cache of such queries with their
// scratch buffers, execution with the company switch, fetching into the
// caller's buffer, reset and close.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Set on a query when its construction completes and cleared by qs_free_worker, so a record
// without it is refused as a query.
constexpr uint8_t kMarker = 0xA6;

// One cached query of a session's table (process-wide pool, freeable).
struct qs_cache_node {
  // Links the list that starts at the table's query_cache; new nodes are pushed at the front.
  qs_cache_node* next;
  int32_t qid;
  // Holds the converted key values that the bind operands point at. It is null when the key
  // columns are all of integer types, which need no room here.
  void* scratch;
  int32_t key;
  // 1 from the open or qs_cache_take until qs_cache_release. Two users of one node would overwrite
  // each other's key values and row position.
  int32_t in_use;
};

// Keeps a code that a deeper call has already set, so the general code given here does not hide
// the more specific cause.
void set_errno_once(int32_t code) {
  if (dbs_errno == 0) dbs_errno = code;
}

// The query's error for the caller: its first error number, else 215.
void report_query_error(const QsQuery* q) { dbs_errno = q->q_errno ? q->q_errno : DBS_E_INTERNAL; }

// Maps a dictionary type to the code kept in out_types and sets its size through the pointer; an
// unlisted type gives 0 for both. For code 6 the size is provisional, as build_table_query
// replaces it.
int32_t store_type_of(const dbs_column* c, int16_t* size) {
  switch (c->type) {
    case DBS_T_CHAR: *size = 1; return 1;
    case DBS_T_SHORT: *size = 2; return 2;
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: *size = 4; return 3;
    case DBS_T_FLOAT: *size = 4; return 4;
    case DBS_T_DOUBLE: *size = 8; return 5;
    case DBS_T_STRING: case DBS_T_RAW: case DBS_T_TSTRING:
      *size = static_cast<int16_t>(dbs_dict_column_size(c));
      return 6;
    default: *size = 0; return 0;
  }
}

// The one table of a cursor query and its select list: the columns of the
// table's first index (mode 1: the first of them).
int build_table_query(QsQuery* q, const dbs_dd* dd, int mode) {
  // Needs a current query whose main block exists. On failure it returns -1 and leaves the partly
  // built pieces to the caller, which must free the whole query.
  auto* t = qs_new<qs_table>();
  auto** all = qs_new<qs_table*>();
  if (!t || !all) return -1;
  std::snprintf(t->name, sizeof t->name, "%.8s", dd->table_name);
  std::strcpy(t->alias, "a");
  t->dd.dd = dd;
  t->dd.lcompnr = dd->company;
  t->dd.pcompnr = dd->phys_company;
  t->dep = 1;
  all[0] = t;
  q->all_tables = all;
  q->n_tables = 1;
  const dbs_index* index = dbs_dict_get_index(dd, 1);
  if (!index) {
    qp_error("No index 1 for table %s", t->name);
    return -1;
  }
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int nkeys = dbs_dict_key_columns(keys, index->parts, index->nparts);
  // For a three-column index, mode 1 selects one column and any other mode selects all three. An
  // index that yields no key columns gives an empty select list.
  const int n = mode == 1 ? (nkeys > 0 ? 1 : 0) : nkeys;
  _qps_query* block = q->main_block;
  // The extra entry keeps the allocation from having zero length when there are no key columns.
  block->out_cols = qs_new<qp_column*>(n + 1);
  q->out_types = qs_new<qs_out_type>(n + 1);
  if (!block->out_cols || !q->out_types) return -1;
  t->dd.first_index_col = nkeys > 0 ? keys[0] : nullptr;
  for (int i = 0; i < n; ++i) {
    qp_column* c = qp_column_get(t, nullptr, 0, keys[i]);
    if (!c) return -1;
    block->out_cols[i] = c;
    qs_out_type& o = q->out_types[i];
    o.type = store_type_of(keys[i], &o.size);
    // Code 6 covers the string and raw types, whose output size is the dictionary's value size
    // rather than the column size.
    if (o.type == 6) o.size = static_cast<int16_t>(dbs_dict_value_size(keys[i]));
    // An array column counts its depth, so depth 5 gives 5. A plain column, or an array with depth
    // 0, counts as 1.
    o.count = static_cast<int16_t>(keys[i]->flags & DBS_COL_ARRAY ? (keys[i]->depth ? keys[i]->depth : 1) : 1);
  }
  block->n_out = static_cast<int16_t>(n);
  q->query_flags |= 0x20;
  t->block = block;
  block->tables = t;
  return 0;
}

// The scratch bytes the converted key values need.
int32_t scratch_size(dbs_column* const* cols, int n) {
  // Must follow the same layout as qs_bind_values, or binding would run past the buffer. A 9-byte
  // string followed by a double takes 10 bytes, is rounded up to 16 and ends at 32. Types without
  // a branch here add nothing.
  int32_t total = 0;
  for (int i = 0; i < n; ++i) {
    const int type = cols[i]->type;
    if (type == DBS_T_FLOAT || type == DBS_T_DOUBLE)
      total = ((total + 7) & ~7) + 16;
    else if (type == DBS_T_STRING || type == DBS_T_TSTRING)
      total += dbs_dict_column_size(cols[i]) + 1;
  }
  return total;
}

// The where condition: the key columns equal one bind variable each.
int build_key_condition(QsQuery* q, dbs_column* const* key_cols, int n) {
  // The table comes from build_table_query, which therefore has to run first.
  qs_table* t = q->all_tables[0];
  auto** columns = qs_new<_qp_operand*>(n + 1);
  auto** values = qs_new<_qp_operand*>(n + 1);
  q->binds = qs_new<_qp_operand*>(n + 1);
  auto* leaf = qs_new<qp_expr>();
  auto* list1 = qs_new<_qp_operand>();
  auto* list2 = qs_new<_qp_operand>();
  if (!columns || !values || !q->binds || !leaf || !list1 || !list2) return -1;
  for (int i = 0; i < n; ++i) {
    qp_column* c = qp_column_get(t, nullptr, 0, key_cols[i]);
    auto* col = qs_new<_qp_operand>();
    auto* bind_op = qs_new<_qp_operand>();
    auto* bind = qs_new<qp_bindvar>();
    auto* value = qs_new<_qp_operand>();
    if (!c || !col || !bind_op || !bind || !value) return -1;
    col->kind = QpColumn;
    col->value.ptr = c;
    // A placeholder until qs_bind_values puts a kind and a value into this same operand.
    value->kind = QpNullValue;
    bind->value = value;
    bind->column = c;
    // Bit 1 says the column is already known, so type_one does not replace it.
    bind->bind_flags = 1;
    bind->param_no = -1;
    bind_op->kind = BindVar;
    bind_op->value.ptr = bind;
    columns[i] = col;
    values[i] = bind_op;
    // The condition and the binds array share one operand, so a value stored through q->binds[i]
    // shows up in the where tree without a search. The order is that of key_cols, and callers must
    // bind in that order.
    q->binds[i] = bind_op;
  }
  q->n_binds = static_cast<int16_t>(n);
  // All keys go into one leaf that compares two lists, as in (k1, k2) = (v1, v2), instead of one
  // leaf per column joined by AND.
  list1->kind = QpCombined;
  list1->value.ptr = columns;
  list2->kind = QpValueList;
  list2->value.ptr = values;
  leaf->operand1 = list1;
  leaf->operand2 = list2;
  leaf->oper = QP_EQ;
  _qp_expr_node* node = qp_node_new(q->mem_id);
  if (!node) return -1;
  node->flags = QP_NODE_LEAF | QP_NODE_AND;
  node->child = leaf;
  q->main_block->where = node;
  return 0;
}

// A new query reading all rows of a table for the session of `tab`.
QsQuery* open_table_query(int32_t* qid, DbsTable* tab, int16_t company, int mode) {
  *qid = 0;
  // Zero asks qs_get_query for a new query instead of a lookup.
  int32_t id = 0;
  QsQuery* q = qs_get_query(&id, tab->session->id);
  if (!q) {
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  q->compnr = company;
  q->main_block->flags |= B_DRIVER;
  if (build_table_query(q, tab->dd, mode) != 0) {
    set_errno_once(DBS_E_NOMEM);
    // Releases the id and the pool, and with the pool everything built so far. The caller's id
    // stays 0.
    qs_free_worker(q, id);
    return nullptr;
  }
  *qid = id;
  return q;
}

// A valid query by id made current, or null.
QsQuery* lookup(int32_t qid) {
  // Zero must be stopped here, because qs_get_query would take it as a request to create a query.
  if (qid <= 0) return nullptr;
  int32_t id = qid;
  return qs_get_query(&id, 0);
}

// Live queries: an id whose slot holds a session or a cursor is never read
// as a query.
std::unordered_set<const QsQuery*>& live_queries() {
  static std::unordered_set<const QsQuery*> set;
  return set;
}

// Takes a select back to its start without planning it again. Stores are reset in states 4 to 6
// only, while the main view is reset whenever there is one. State 7 tells qs_exec_query that the
// plan can be run again.
void reset_select(QsQuery* q) {
  if (q->state >= 4 && q->state <= 6)
    for (auto* v = static_cast<QsView*>(q->views); v; v = v->next_view)
      if (v->store) rds_reset(v->store, 1);
  _qps_query* main = q->main_block;
  if (main && main->view) {
    auto* v = static_cast<QsView*>(main->view);
    qs_reset_list(v->expr);
    qs_view_reset(v);
  }
  // Blocks that are evaluated once lose their evaluated mark, so the next run computes them
  // afresh, possibly for another company.
  for (_qps_query* b = q->blocks; b; b = b->next)
    if (b->flags & B_ONCE) b->flags &= ~B_EVALUATED;
  q->state = 7;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles.

QsQuery* qs_get_query(int32_t* qid, int32_t session_id) {
  // Cleared first, so that a failed lookup leaves no current query behind from an earlier call.
  qp_current_query = nullptr;
  if (*qid != 0) {
    auto* q = static_cast<QsQuery*>(dbs_id_to_ptr(*qid));
    // The order matters: membership in the live set is tested by pointer value alone, and only
    // then are the marker and id read. An id that belongs to another kind of object is thus
    // refused without reading its memory as a query.
    if (!q || !live_queries().count(q) || q->marker != kMarker || q->qid != *qid) return nullptr;
    qp_current_query = q;
    return q;
  }
  // The record and its main block live in this pool, so the failure paths below can undo the
  // construction by freeing the pool.
  const int32_t pool = mal_reserve_id(0, 1024);
  if (pool <= 0) return nullptr;
  auto* q = static_cast<QsQuery*>(mal_allocater(sizeof(QsQuery), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (!q) {
    mal_free_id(pool);
    return nullptr;
  }
  q->mem_id = pool;
  // Has to be current before the block is made, because qs_new_block links the block into the
  // current query's list.
  qp_current_query = q;
  q->main_block = qs_new_block(pool);
  const int32_t id = q->main_block ? dbs_id_alloc(q) : 0;
  if (id <= 0) {
    qp_current_query = nullptr;
    mal_free_id(pool);
    return nullptr;
  }
  q->blocks = q->main_block;
  // Entered only after the last step that can fail, so an abandoned construction leaves no
  // dangling pointer in the set.
  live_queries().insert(q);
  q->session_id = session_id;
  q->marker = kMarker;
  q->state = 1;
  q->qid = id;
  if (dbs_is_sql_driver()) q->query_flags = 0x14;
  *qid = id;
  return q;
}

_qps_query* qs_new_block(int32_t pool) {
  auto* block = static_cast<_qps_query*>(mal_allocater(sizeof(_qps_query), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (!block) return nullptr;
  // Appends at the end, which keeps the blocks in order of creation. Without a current query the
  // block is returned unlinked.
  if (QsQuery* q = qp_current_query) {
    _qps_query** at = &q->blocks;
    while (*at) at = &(*at)->next;
    if (*at != block) *at = block;
  }
  return block;
}

void qs_reset_worker(QsQuery* q) {
  switch (q->state) {
    // These states are left as they are. In particular 22, a failed query, survives a reset, so
    // qs_exec_query keeps reporting the failure.
    case 1: case 2: case 3: case 22: return;
    default: break;
  }
  if (q->main_block && (q->main_block->flags & B_UPDATE)) {
    if (update_query_handled_by_dbms(q)) {
      // An update is broken off rather than rewound; if that fails, the query is marked as failed.
      if (break_update_query(q) != 0) q->state = 22;
      return;
    }
    // An update or delete that no DBMS carries out cannot run here.
    qp_exception(__FILE__, __LINE__, "Update queries handled by driver are not supported");
    q->state = 22;
    return;
  }
  reset_select(q);
}

void qs_free_worker(QsQuery* q, int32_t qid) {
  // Lets callers pass null or a record whose marker is not set without effect.
  if (!q || q->marker != kMarker) return;
  qp_current_query = q;
  // State 7 means the select was already reset, so the work is not repeated.
  if (q->state != 7) qs_reset_worker(q);
  // Result stores are closed one by one while the views can still be read; the views must not be
  // touched once the pool is gone. Each pointer is nulled so that nothing later closes it again.
  for (auto* v = static_cast<QsView*>(q->views); v; v = v->next_view) {
    if (v->sorted) {
      rds_close(v->sorted);
      v->sorted = nullptr;
    }
    if (v->store) {
      rds_close(v->store);
      v->store = nullptr;
    }
    if (v->result && v->result->kind == QpSet && v->result->value.ptr) {
      rds_close(static_cast<rds*>(v->result->value.ptr));  // an IN sub-query's value set
      v->result->value.ptr = nullptr;
    }
  }
  for (auto* v = static_cast<QsView*>(q->views); v; v = v->next_view)
    if (v->table && v->table->cursor_id) srch_detach_cursor(v->table);
  if (q->pruned) qp_list_free(q->pruned);
  q->pruned = nullptr;
  // An update query the DBMS does not handle is freed as well: nothing else
  // would ever release it.
  if (q->main_block && (q->main_block->flags & B_UPDATE)) {
    if (update_query_handled_by_dbms(q))
      close_update_query(q);
    else
      qp_exception(__FILE__, __LINE__, "Update queries handled by driver are not supported");
  }
  // Cursors are closed in the DBMS explicitly, since giving back memory alone would leave them
  // open there.
  for (qp_db_srch* s = q->db_srchs; s; s = s->next)
    if (s->cursor) {
      dbms_close_cursor(s->cursor);
      s->cursor = nullptr;
    }
  if (q->kept_block) mal_free(q->kept_block);
  // From here the order is fixed: the record leaves the live set and the id table before its pool
  // is freed, so no lookup can reach released memory. After the last call q is invalid.
  const int32_t pool = q->mem_id;
  q->marker = 0;
  live_queries().erase(q);
  if (qid > 0) dbs_id_release(qid);
  if (qp_current_query == q) qp_current_query = nullptr;
  mal_free_id(pool);
}

// Gives the detail codes that type_one switches on; there 6 becomes a 4-byte type and 7 an 8-byte
// type.
int qs_type_detail(int dict_type) {
  switch (dict_type) {
    case 1: case 2: case 3: case 7: case 12: return 6;
    case 4: case 5: return 7;
    case 6: case 8: return 9;
    case 9: return 8;
    default:
      QP_ILLEGAL();
      return 1;
  }
}

namespace {

// Accepts null and answers false, so type_one can pass a missing partner directly.
bool is_list_kind(const _qp_operand* o) {
  return o && (o->kind == QpCombined || o->kind == QpValueList || o->kind == QpIndexCol);
}
// Call it only for the kinds that is_list_kind accepts. The array ends at a null entry, which the
// loops in type_one rely on.
_qp_operand** list_of(const _qp_operand* o) {
  return o->kind == QpIndexCol ? static_cast<qp_index_col*>(o->value.ptr)->cols
                               : static_cast<_qp_operand**>(o->value.ptr);
}

// Types the bind variables of `a` from what they meet in `b` (may be null).
void type_one(_qp_operand* a, _qp_operand* b) {
  if (!a) return;
  switch (a->kind) {
    case QpSubexpr: {
      auto* s = static_cast<qp_subexpr*>(a->value.ptr);
      // Both bounds of a range are compared with b, so each bound and b are typed from one
      // another. Operands of other operators have no such partner and are typed from their own
      // values.
      if (s->op == QP_RNG) {
        type_one(s->operand1, b);
        type_one(b, s->operand1);
        type_one(s->operand2, b);
        type_one(b, s->operand2);
      } else if (s->op == QP_INDEX) {
        type_one(s->operand1, nullptr);
        type_one(s->operand2, nullptr);
        type_one(s->operand3, nullptr);
        type_one(s->operand4, nullptr);
      } else {
        type_one(s->operand1, nullptr);
        type_one(s->operand2, nullptr);
      }
      return;
    }
    case QpCompnrOper:
      type_one(static_cast<qp_compnr_spec*>(a->value.ptr)->spec, nullptr);
      return;
    case QpCombined: case QpValueList: case QpIndexCol: {
      _qp_operand** ea = list_of(a);
      if (is_list_kind(b)) {
        _qp_operand** eb = list_of(b);
        int i = 0;
        // Elements are paired by position and typed in both directions. With (a, b, c) against (x,
        // y), a meets x and b meets y, and c is then typed alone.
        for (; ea && eb && ea[i] && eb[i]; ++i) {
          type_one(ea[i], eb[i]);
          type_one(eb[i], ea[i]);
        }
        for (int j = i; ea && ea[j]; ++j) type_one(ea[j], nullptr);
        for (int j = i; eb && eb[j]; ++j) type_one(eb[j], nullptr);
      } else if (ea && ea[0]) {
        // Against a single operand only the leading element of the list takes part.
        type_one(ea[0], b);
        type_one(b, ea[0]);
      }
      return;
    }
    case BindVar: {
      auto* v = static_cast<qp_bindvar*>(a->value.ptr);
      v->reserved[0] = nullptr;
      // A variable without a value gets detail 4, which leaves its type and size at 0 and its
      // flags unchanged.
      const int detail = v->value ? get_qp_type_detail(v->value) : 4;
      // The first column met decides, and its type takes precedence over one derived from the
      // value. The two higher flag bits record that the value was of detail 6 or 7.
      if (b && b->kind == QpColumn && !(v->bind_flags & 1)) {
        v->column = static_cast<qp_column*>(b->value.ptr);
        v->bind_flags = 1;
        if (detail == 6) v->bind_flags |= 0x100;
        if (detail == 7) v->bind_flags |= 0x200;
        return;
      }
      // A variable that already has a type keeps it, so later passes over the same expression do
      // not change it.
      if ((v->bind_flags & 3) && v->data_type) return;
      int type = 0, size = 0;
      switch (detail) {
        case 4: break;
        case 6: type = 3; size = 4; break;
        case 7: type = 5; size = 8; break;
        case 8: case 9:
          // The size is the text length when the value is a string operand, for example 5 for
          // "abcde", and otherwise stays 0.
          type = detail == 8 ? 6 : 9;
          if (v->value && v->value->kind == QpString)
            size = static_cast<int>(std::strlen(static_cast<const char*>(v->value->value.ptr)));
          break;
        default: QP_ILLEGAL(); break;
      }
      v->data_type = static_cast<int16_t>(type);
      v->data_size = static_cast<int16_t>(size);
      if (type) v->bind_flags = 2;
      return;
    }
    default: return;
  }
}

}  // namespace

// type_one starts from its first argument, so the second call covers variables on the other side.
// A null b types a on its own.
void qs_bind_types(_qp_operand* a, _qp_operand* b) {
  type_one(a, b);
  if (b) type_one(b, a);
}

// For a list the leading element decides, followed through nested lists until a column is found.
// An empty list or any other kind of operand gives null.
qs_table* qs_operand_table(_qp_operand* operand) {
  while (operand) {
    switch (operand->kind) {
      case QpColumn: return static_cast<qp_column*>(operand->value.ptr)->table;
      case QpCombined: case QpValueList: {
        auto** e = static_cast<_qp_operand**>(operand->value.ptr);
        operand = e ? e[0] : nullptr;
        break;
      }
      case QpIndexCol: {
        auto** e = static_cast<qp_index_col*>(operand->value.ptr)->cols;
        operand = e ? e[0] : nullptr;
        break;
      }
      default: return nullptr;
    }
  }
  return nullptr;
}

void qs_table_mark_ref_check(qs_table* table) {
  table->tflags |= 0x0C10u;
  if (table->ref) table->ref_override = static_cast<uint8_t>(table->ref->oper);
}

// ---------------------------------------------------------------------------
// Entry points.

int qs_open_query(int32_t* qid, DbsTable* tab, int16_t company, int mode) {
  return open_table_query(qid, tab, company, mode) ? 0 : -1;
}

// Builds the query and leaves its node marked as in use. The key values are not bound here: the
// caller passes the returned scratch buffer to qs_bind_values before running the query, and hands
// the node back with qs_cache_release.
int qs_open_cached_query(int32_t* qid, int32_t key, dbs_dd* table, dbs_column** key_cols, const unsigned char*,
                         DbsTable* tab, int16_t company, void** scratch, int mode) {
  *qid = 0;
  int32_t id = 0;
  QsQuery* q = qs_get_query(&id, tab->session->id);
  if (!q) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  q->compnr = company;
  q->main_block->flags |= B_DRIVER;
  int n = 0;
  while (key_cols && key_cols[n]) ++n;
  const int32_t size = scratch_size(key_cols, n);
  void* buffer = nullptr;
  // The node is allocated outside the query's pool because qs_close_table_queries still has to
  // free it after closing the query.
  auto* node = static_cast<qs_cache_node*>(mal_allocater(sizeof(qs_cache_node), MAL_DEFAULT_POOL | MAL_ZERO | MAL_TRACKED, 0, nullptr));
  // The order is needed: the condition uses the table that build_table_query stores in the query.
  bool built = node && build_table_query(q, table, mode) == 0 && build_key_condition(q, key_cols, n) == 0;
  if (built && size > 0) {
    buffer = qp_alloc(size);
    built = buffer != nullptr;
  }
  if (!built) {
    // The node is not yet linked into the cache, so it can be freed directly, and the query is
    // freed with all its parts.
    if (node) mal_free(node);
    dbs_errno = DBS_E_NOMEM;
    qs_free_worker(q, id);
    return -1;
  }
  node->qid = id;
  node->scratch = buffer;
  node->key = key;
  node->in_use = 1;
  node->next = static_cast<qs_cache_node*>(tab->query_cache);
  tab->query_cache = node;
  if (scratch) *scratch = buffer;
  *qid = id;
  return 0;
}

// Hands out an idle query with the same key together with its scratch buffer, so it can be bound
// and run again without a new plan. Zero means none is idle and the caller has to open one.
int32_t qs_cache_take(DbsTable* tab, int32_t key, void** scratch) {
  for (auto* n = static_cast<qs_cache_node*>(tab->query_cache); n; n = n->next)
    if (!n->in_use && n->key == key) {
      n->in_use = 1;
      if (scratch) *scratch = n->scratch;
      return n->qid;
    }
  return 0;
}

// Only makes the node available again. The query keeps its state and values until the next user
// binds and executes it; an id not in this cache is ignored.
void qs_cache_release(DbsTable* tab, int32_t qid) {
  for (auto* n = static_cast<qs_cache_node*>(tab->query_cache); n; n = n->next)
    if (n->qid == qid) {
      n->in_use = 0;
      return;
    }
}

int qs_close_table_queries(DbsTable* tab) {
  int result = 0;
  // Each node is unlinked before its query is closed, so the loop ends even if a close fails. The
  // remaining queries are still closed and the failure is returned at the end.
  while (auto* n = static_cast<qs_cache_node*>(tab->query_cache)) {
    tab->query_cache = n->next;
    if (qs_close_query(n->qid) != 0) result = -1;
    mal_free(n);
  }
  return result;
}

// The values lie packed in column order, each taking its dictionary column size. Strings and reals
// are converted into scratch, which must stay in place while the query uses them; integers are
// stored in the operand itself.
int qs_bind_values(int32_t qid, dbs_column** cols, const unsigned char* values, int count, void* scratch) {
  QsQuery* q = lookup(qid);
  if (!q) return -1;
  if (count <= 0) return 0;
  // Fewer values than variables are accepted, and the remaining variables keep what they held
  // before.
  if (count > q->n_binds) {
    qp_error("%d key values for a query of %d bind variables", count, q->n_binds);
    dbs_errno = DBS_E_INTERNAL;
    return -1;
  }
  auto* space = static_cast<unsigned char*>(scratch);
  int32_t at = 0;
  const unsigned char* raw = values;
  for (int i = 0; i < count; ++i) {
    const dbs_column* c = cols[i];
    const int size = dbs_dict_column_size(c);
    _qp_operand* value = static_cast<qp_bindvar*>(q->binds[i]->value.ptr)->value;
    value->flags = 0;
    switch (c->type) {
      case DBS_T_CHAR: value->kind = QpLong; value->value.lval = raw[0]; break;
      case DBS_T_SHORT: value->kind = QpLong; value->value.lval = qp_get_be16(raw); break;
      case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME:
        value->kind = QpLong;
        value->value.lval = qp_get_be32(raw);
        break;
      case DBS_T_FLOAT: case DBS_T_DOUBLE: {
        // Aligns the real to 8 bytes from the start of scratch; after a 9-byte string and its
        // terminator, offset 10 becomes 16. The 16 bytes added below match scratch_size.
        at = (at + 7) & ~7;
        auto* real = reinterpret_cast<qp_real*>(space + at);
        real->value = c->type == DBS_T_FLOAT ? float_out(raw) : double_out(raw);
        real->digits = c->digits_after;
        real->rnd = 1;
        at += 16;
        value->kind = QpDouble;
        value->value.ptr = real;
        break;
      }
      case DBS_T_STRING: case DBS_T_TSTRING: {
        auto* text = reinterpret_cast<char*>(space + at);
        std::memcpy(text, raw, static_cast<size_t>(size));
        // The column bytes are copied at full size without a terminator of their own, hence the
        // extra byte per string in scratch_size.
        text[size] = '\0';
        at += size + 1;
        value->kind = QpString;
        value->value.ptr = text;
        break;
      }
      default:
        qp_error("Key column %s of type %d cannot be bound", c->name, c->type);
        dbs_errno = DBS_E_INTERNAL;
        return -1;
    }
    raw += size;
  }
  return 0;
}

// The first run plans the query and uses the company given at opening; the company argument takes
// effect on later runs. Those skip planning, reset a query that was still open or at its end, and
// switch the company.
int qs_exec_query(int32_t qid, int16_t company) {
  QsQuery* q = lookup(qid);
  if (!q) return -1;
  if (q->state == 22) {
    // A failed query reports its failure again instead of opening empty.
    report_query_error(q);
    return -1;
  }
  if (q->state == 1) q->state = 3;
  if (q->state == 3) {
    if (qs_plan(q) != 0) {
      q->state = 22;
      report_query_error(q);
      return -1;
    }
    q->state = 5;
    return 0;
  }
  // After this a query that was open or exhausted is in state 7, the same as one reset through
  // qs_reset_query, so both take the path below.
  if (q->state == 5 || q->state == 6) reset_select(q);
  if (q->state == 7) {
    qp_query_set_company(q, company);
    if (q->state == 20) {
      // no dictionary for the new company: the caller must learn it
      report_query_error(q);
      return -1;
    }
    q->state = 5;
  }
  return 0;
}

// Writes the columns one after another without padding, so dst must have room for the sum of their
// sizes. A row returns 0; the end of the rows returns -1 with dbs_errno 110, and a failure returns
// -1 with the query's own error.
int qs_fetch_row(int32_t qid, unsigned char* dst) {
  QsQuery* q = lookup(qid);
  if (!q) return -1;
  // Only an executed query can be fetched from. After the last row the state is 6, so a further
  // fetch ends here until the query is executed again.
  if (q->state != 5) {
    set_errno_once(110);
    return -1;
  }
  auto* view = static_cast<QsView*>(q->main_block->view);
  const int r = view ? qs_view_next(view) : -1;
  if (r == 0) {
    _qps_query* main = q->main_block;
    if (main->n_out != q->n_out) QP_ILLEGAL();
    auto* slots = static_cast<qs_out_slot*>(q->out_slots);
    unsigned char* at = dst;
    for (int i = 0; i < q->n_out; ++i) {
      const qp_column* c = i < main->n_out ? main->out_cols[i] : nullptr;
      // The dictionary size sets the step in dst, and the bound size serves when the column is
      // unknown.
      const int size = c && c->column ? c->column->size : (slots[i].bound ? slots[i].bound->size : 0);
      const qp_bound_col* b = slots[i].bound;
      // State 3 copies the value, limited to the shorter of the two sizes, and states 1, 4 and 5
      // write zeros. In any other state the bytes in dst stay as the caller left them, but the
      // position still moves on.
      const int state = b ? b->state : 2;
      if (state == 3 && b->value)
        std::memcpy(at, b->value, static_cast<size_t>(size < b->size ? size : b->size));
      else if (state == 1 || state == 4 || state == 5)
        std::memset(at, 0, static_cast<size_t>(size));
      at += size;
    }
    return 0;
  }
  // At the end of the rows or on an error the table cursors are given up at once instead of being
  // held until the query is closed.
  qs_close_table_cursors(q);
  if (r == 1) {
    q->state = 6;
    dbs_errno = 110;
  } else {
    q->state = 20;
    report_query_error(q);
  }
  return -1;
}

int qs_reset_query(int32_t qid) {
  QsQuery* q = lookup(qid);
  if (!q) return -1;
  qs_reset_worker(q);
  return 0;
}

// An id that has already been closed fails the lookup and returns -1, so a second close does not
// free anything twice.
int qs_close_query(int32_t qid) {
  QsQuery* q = lookup(qid);
  if (!q) return -1;
  qs_free_worker(q, qid);
  return 0;
}

void qs_close_table_cursors(QsQuery* q) {
  for (auto* v = static_cast<QsView*>(q->views); v; v = v->next_view)
    if (v->table) srch_detach_cursor(v->table);
}
