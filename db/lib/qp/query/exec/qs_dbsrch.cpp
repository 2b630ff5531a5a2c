// DBMS search records: the Search operator of an SQL driver's DBMS
// expression. One step opens the plan's DBMS cursor when it has none,
// executes it when it is not running, fetches the next row and marks the
// value states of the delivered columns; the end of the rows breaks the
// cursor (or closes it for a view that rebuilds its result), so that the
// next step runs the statement again. Update and delete queries that the
// DBMS carries out break and close the cursor of their first search.
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/hal/hal.h"

namespace {

void (*g_deadline_op)(void* cursor, int32_t deadline) = nullptr;

enum : uint32_t {
  T_REF_CHECK = 0x800, T_PHYS_CHANGED = 0x8000,
  V_KEEP_RESULT = 0x4000, V_OWN_POOL = 0x20000,
};
enum : int32_t { DBMS_END_OF_ROWS = 110, DBMS_NO_ERROR_CODE = 304, DEADLINE_PASSED = 313 };

QsView* first_view(const qp_db_plan* plan) {
  return plan->tables && plan->tables[0] ? static_cast<QsView*>(plan->tables[0]->view) : nullptr;
}

// The driver's error as the query's error; -1.
int dbms_failed(int32_t fallback = 0) {
  qp_set_errno(dbs_errno ? dbs_errno : fallback);
  return -1;
}

// The value state that a table's reference operator gives the columns of a
// row that is missing: 4 cleared, 5 unreferenced; -1 internal error.
int ref_mask(qs_table* table) {
  if (!table->ref) {
    qp_exception(__FILE__, __LINE__, "Reference check of %s without reference record", table->name);
    return -1;
  }
  const int32_t op = table->ref_override ? table->ref_override : table->ref->oper;
  switch (op) {
    case QP_REF_CLEAR: return 4;
    case QP_REF_SETUNREF: return 5;
    case QP_REF_CLRUNREF: return qp_key_columns_filled(table, table->ref->operand2) == 0 ? 5 : 4;
    default:
      qp_exception(__FILE__, __LINE__, "Unknown reference operator %d of %s", op, table->name);
      return -1;
  }
}

// The bound column of an output column; an internal error names it.
qp_bound_col* bound_of(const qp_column* column) {
  if (column && column->bind) return column->bind;
  const char* table = column && column->table ? column->table->name : "<unknown table>";
  const char* name = column && column->column ? column->column->name
                     : column && column->name ? column->name
                                              : "<unknown column>";
  qp_exception(__FILE__, __LINE__, "Output column %s.%s without bound column", table, name);
  return nullptr;
}

// Every output column gets `state` (all of them), or only those still
// undefined get their own table's masking state (only_undefined).
int mark_columns(qp_db_plan* plan, int state, bool only_undefined) {
  for (int i = 0; i < plan->column_count; ++i) {
    qp_bound_col* b = bound_of(plan->columns[i]);
    if (!b) return -1;
    if (!only_undefined) {
      b->state = state;
      continue;
    }
    if (b->state != 1) continue;
    qs_table* t = plan->columns[i]->table;
    if (!t || (!t->ref && !t->ref_override)) continue;  // a plain column: the DBMS's state stands
    const int mask = ref_mask(t);
    if (mask < 0) return -1;
    b->state = mask;
  }
  return 0;
}

// The end of the rows: close and start over, or break and re-execute.
int end_search(qp_db_srch* s) {
  qp_db_plan* plan = s->plan;
  QsView* view = first_view(plan);
  if (view && (view->vflags & V_KEEP_RESULT)) {
    if (s->cursor && dbms_close_cursor(s->cursor) != 0) return dbms_failed();
    s->cursor = nullptr;
    if (plan->result_pool && (view->vflags & V_OWN_POOL)) mal_reset_id(static_cast<int32_t>(plan->result_pool));
    s->state = QP_DBS_NEW;
  } else {
    if (s->cursor && dbms_break_cursor(s->cursor) != 0) return dbms_failed();
    s->state = QP_DBS_OPENED;
  }
  return 1;
}

bool deadline_passed(const QsQuery* q) {
  if (!q || q->deadline <= 0) return false;
  HalClock now{};
  return HAL_getclock(&now) == 0 && now.seconds >= q->deadline;
}

// A table whose dictionary moved to other companies than its permission
// data recorded gets them recorded and its permission conditions rebuilt.
void refresh_permission_companies(qp_db_plan* plan) {
  for (int i = 0; i < plan->table_count; ++i)
    if (qs_table* t = plan->tables[i]) qp_perm_refresh(t);
}

int fetch(qp_db_srch* s) {
  qp_db_plan* plan = s->plan;
  qs_table* first = plan->tables[0];
  for (;;) {
    if (dbms_fetch_cursor(s->cursor) != 0) {
      if (dbs_errno != DBMS_END_OF_ROWS) return dbms_failed();
      if (first->tflags & T_REF_CHECK) {
        // no referring row: the columns read as the reference operator says,
        // and the next step ends the search
        const int mask = ref_mask(first);
        if (mask < 0 || mark_columns(plan, mask, false) != 0) return -1;
        dbs_errno = 0;
        return 0;
      }
      dbs_errno = 0;
      s->state = QP_DBS_DONE;
      return end_search(s);
    }
    // a row another OR branch delivered already is skipped; a check that
    // fails (no key value, no first index) is an error with its text, not
    // every row taken for one seen before
    if (first->tflags & (T_DUP_KEYS | T_DUPCHECK)) {
      const int seen = qp_dup_seen(first);
      if (seen < 0) return -1;
      if (seen) continue;
      if ((first->tflags & T_DUP_KEYS) && qp_dup_record(first) != 0) return -1;
    }
    return mark_columns(plan, 0, true) == 0 ? 0 : -1;
  }
}

}  // namespace

void qp_db_set_deadline_op(void (*op)(void* cursor, int32_t deadline)) { g_deadline_op = op; }

int qp_db_search_reset(qp_db_srch* s) {
  if (!s || s->state != QP_DBS_FETCHING) return 0;
  // rows of the last execution are left: the next step executes again
  // (with the values bound then)
  if (s->cursor && dbms_break_cursor(s->cursor) != 0) return dbms_failed();
  s->state = s->cursor ? QP_DBS_OPENED : QP_DBS_NEW;
  return 0;
}

int qp_db_search_step(qp_db_srch* s) {
  if (!s || !s->plan || !s->plan->tables || !s->plan->tables[0]) {
    qp_exception(__FILE__, __LINE__, "DBMS search without plan");
    return -1;
  }
  qp_db_plan* plan = s->plan;
  QsQuery* q = plan->query ? plan->query : qp_current_query;
  if (deadline_passed(q)) {
    qp_set_errno(DEADLINE_PASSED);
    return -1;
  }
  qs_table* first = plan->tables[0];
  if (first->tflags & T_REF_CHECK) {
    if (s->state == QP_DBS_FETCHING) return end_search(s);
    if (first->read_state == 4) {
      if (mark_columns(plan, 4, false) != 0) return -1;
      s->state = QP_DBS_FETCHING;
      return 0;
    }
  }
  if (s->state == QP_DBS_OPENED) {
    bool changed = false;
    for (qs_table** t = plan->subquery_tables; t && *t; ++t)
      if ((*t)->tflags & T_PHYS_CHANGED) {
        (*t)->tflags &= ~T_PHYS_CHANGED;
        changed = true;
      }
    if (changed && s->cursor) {
      // another physical table: the statement names it anew
      if (dbms_close_cursor(s->cursor) != 0) return dbms_failed();
      s->cursor = nullptr;
      QsView* view = first_view(plan);
      if (plan->result_pool && view && (view->vflags & V_OWN_POOL)) mal_reset_id(static_cast<int32_t>(plan->result_pool));
    }
  }
  if (s->state == QP_DBS_NEW || !s->cursor) {
    if (!s->cursor && s->state == QP_DBS_FETCHING) s->state = QP_DBS_NEW;
    if (QsView* view = first_view(plan)) {
      const qs_bound_array& cols = view->ext_cols.count ? view->ext_cols : view->int_cols;
      plan->binding = &plan->bound;
      plan->bound.cols = cols.cols;
      plan->bound.count = view->ext_cols.count + view->int_cols.count;
    }
    if (q) plan->bound.rds_full = static_cast<int16_t>(q->rds_full);
    if (dbms_open_cursor(QP_DBS_SELECT, &s->cursor, plan) != 0) {
      s->cursor = nullptr;
      return dbms_failed();
    }
    s->flags = (s->flags & ~QP_DBS_CLOSED) | QP_DBS_SELECT;
    s->state = QP_DBS_OPENED;
  }
  switch (s->state) {
    case QP_DBS_OPENED: {
      refresh_permission_companies(plan);
      if (q && q->deadline > 0 && g_deadline_op) g_deadline_op(s->cursor, q->deadline);
      int32_t rows = 0;
      if (dbms_exec_cursor(s->cursor, QP_DBS_SELECT, plan->session, 0, &rows) != 0) return dbms_failed();
      s->state = QP_DBS_FETCHING;
      return fetch(s);
    }
    case QP_DBS_FETCHING: return fetch(s);
    case QP_DBS_DONE: return end_search(s);
    default:
      qp_exception(__FILE__, __LINE__, "DBMS search in state %d", s->state);
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Update and delete queries carried out by the DBMS.

namespace {

void log_name(const char* name) {
  if (qp_hooks().log_level && (*qp_hooks().log_level & 0x200) && qp_hooks().log_write) {
    char line[64];
    std::snprintf(line, sizeof line, "%s\n", name);
    qp_hooks().log_write(0x200, line);
  }
}

qp_db_srch* first_search(QsQuery* q) {
  qp_db_srch* s = q ? q->db_srchs : nullptr;
  while (s && s->next) s = s->next;  // newest first: the first made is last
  return s;
}

int break_update_db_expr_cursor(qp_db_srch* s) {
  log_name("break_update_db_expr_cursor");
  if (!s || !s->cursor) return 0;
  if (dbms_break_cursor(s->cursor) != 0) return dbms_failed(DBMS_NO_ERROR_CODE);
  s->flags = (s->flags & ~0x18) | QP_DBS_BROKEN;
  return 0;
}

int close_update_db_expr_cursor(qp_db_srch* s) {
  log_name("close_update_db_expr_cursor");
  if (!s || !s->cursor) return 0;
  if (dbms_close_cursor(s->cursor) != 0) return dbms_failed(DBMS_NO_ERROR_CODE);
  s->cursor = nullptr;
  s->flags = (s->flags & ~0x10) | QP_DBS_CLOSED;
  return 0;
}

}  // namespace

int update_query_handled_by_dbms(QsQuery* q) { return q && (q->update_flags & 0x02) ? 1 : 0; }

int break_update_query(QsQuery* q) {
  log_name("break_update_query");
  return break_update_db_expr_cursor(first_search(q));
}

int close_update_query(QsQuery* q) {
  log_name("close_update_query");
  log_name("close_update_db_expr");
  return close_update_db_expr_cursor(first_search(q));
}

// ---------------------------------------------------------------------------

void qp_dump_db_srch(qp_db_srch* s, int indent) {
  qp_trace(indent, "DbExpr:\n");
  if (!s || !s->plan) {
    QP_ILLEGAL();
    return;
  }
  qp_db_plan* p = s->plan;
  qp_trace(indent, "Tables:\n");
  for (int i = 0; i < p->table_count && p->tables[i]; ++i) {
    const qs_table* t = p->tables[i];
    qp_trace(indent + 1, "%s (%s) dep %d flag 0%o\n", t->name, t->alias, t->dep, t->tflags);
  }
  qp_trace(indent, "Expression:\n");
  if (p->conditions) qp_dump_tree(p->conditions, nullptr, 0, indent + 1);
  qp_trace(indent, "OutCols:\n");
  for (int i = 0; i < p->column_count; ++i) qp_dump_column(p->columns[i], indent + 1);
  qp_trace(indent, "OrderBy:\n");
  if (p->order_count) {
    qp_trace(indent + 1, "%s", "");
    for (int i = 0; i < p->order_count; ++i)
      qp_trace(0, "%d(%c) ", p->order_map[i].position, p->order_map[i].desc ? 'D' : 'A');
    qp_trace(0, "\n");
  }
  qp_trace(indent, "GroupBy:\n");
  if (p->group_count) {
    qp_trace(indent + 1, "%s", "");
    for (int i = 0; i < p->group_count; ++i) qp_trace(0, "%d ", p->group_map[i]);
    qp_trace(0, "\n");
  }
  if (p->group_count && p->having) {
    qp_trace(indent, "Having:\n");
    qp_dump_tree(p->having, nullptr, 0, indent + 1);
  }
  if (p->binding) qp_trace(indent, "Rds Full: %d\n", p->binding->rds_full);
  if (p->hints) qp_dump_hints(p->hints, indent);
}
