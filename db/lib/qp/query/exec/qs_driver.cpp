// The query processor's hooks into the driver around it: the driver log
// and its mode, internal exceptions, the SQL-driver test, dictionaries per
// session and company, column lookup, the first index, the fill test of key
// columns and cursor detaching; and its own steps (searches, views,
// sub-queries, permission leaves, search dumps, index numbers).
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_dbplan.h"

namespace {

int log_write(int32_t mask, const char* text) { return dbs_log_printf(mask, "%s", text); }

void exception(const char* file, int line, const char* what) {
  dbs_exception(file, line, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, what);
}

int get_dd(int32_t session_id, const char* name, int company, qp_table_dd* out) {
  DbsSession* s = dbs_find_session(session_id);
  if (!s) return -1;
  dbs_dd* dd = dbs_dict_get_dd(s, name, company);
  if (!dd) return -1;
  out->dd = dd;
  out->lcompnr = dd->company;
  out->pcompnr = dd->phys_company;
  const dbs_index* index = dbs_dict_get_index(dd, 1);
  out->first_index_col = index && index->nparts ? index->parts[0] : nullptr;
  return 0;
}

const dbs_column* find_column(const void* dd, const char* name) {
  return dbs_dict_find_column(static_cast<const dbs_dd*>(dd), name);
}

const dbs_column* const* first_index(qs_table* table) {
  const dbs_index* index = dbs_dict_get_index(table_dd(table), 1);
  if (!index) return nullptr;
  auto** keys = qs_new<dbs_column*>(index->nparts + 1);
  if (!keys) return nullptr;
  dbs_dict_key_columns(keys, index->parts, index->nparts);
  return keys;
}

int columns_filled(qs_table* table, _qp_operand* check) {
  dbs_column* list[DBS_MAX_KEY_COLUMNS + 1];
  int n = 0;
  auto add = [&](_qp_operand* o) {
    if (o && o->kind == QpColumn && n < DBS_MAX_KEY_COLUMNS)
      list[n++] = const_cast<dbs_column*>(static_cast<qp_column*>(o->value.ptr)->column);
  };
  if (check && (check->kind == QpCombined || check->kind == QpValueList))
    for (auto** e = static_cast<_qp_operand**>(check->value.ptr); e && *e; ++e) add(*e);
  else
    add(check);
  list[n] = nullptr;
  if (n == 0 || !table->row) return -1;
  // the key columns lie in the row buffer at their offsets: pack them first
  unsigned char key[4096];
  int length = 0;
  for (int i = 0; i < n; ++i) length += dbs_dict_column_size(list[i]);
  if (length > static_cast<int>(sizeof key)) return -1;
  dbs_dict_get_columns(key, table->row, list, n);
  return dbs_data_columns_filled(list, key, n) ? 0 : -1;
}

void detach_cursor(qs_table* table) { srch_detach_cursor(table); }

int search_step(void* search) { return srch_next_row(static_cast<srch_oper*>(search)); }
int view_next(qp_view* view) { return qs_view_next(static_cast<QsView*>(view)); }

void dump_search(void* search, int indent) { qp_dump_srch(static_cast<srch_oper*>(search), indent); }
int index_number(const void* key) { return static_cast<const dbs_index*>(key)->number; }
void dump_view(qp_view* view, int indent) { qs_dump_view(static_cast<QsView*>(view), indent); }
// Slot 21 of the server record, typed by the layer that fills it.
int check_condition(int32_t oper, _qp_operand* a, _qp_operand* b) {
  using CheckOp = int (*)(int32_t, _qp_operand*, _qp_operand*);
  if (!dbs_server || !dbs_server->slot.check_condition) return 0;
  return reinterpret_cast<CheckOp>(dbs_server->slot.check_condition)(oper, a, b);
}
int db_search_step(void* search) { return qp_db_search_step(static_cast<qp_db_srch*>(search)); }
void dump_db_search(void* search, int indent) { qp_dump_db_srch(static_cast<qp_db_srch*>(search), indent); }

}  // namespace

void qs_install_driver_hooks() {
  QpHooks h;
  h.log_level = &log_level;
  h.log_write = log_write;
  h.exception = exception;
  h.is_sql_driver = dbs_is_sql_driver;
  h.get_dd = get_dd;
  h.find_column = find_column;
  h.first_index = first_index;
  h.columns_filled = columns_filled;
  h.detach_cursor = detach_cursor;
  h.search_step = search_step;
  h.db_search_step = db_search_step;
  h.dump_db_search = dump_db_search;
  h.fill_fix_set = qs_fill_fix_set;
  h.check_condition = check_condition;
  h.view_next = view_next;
  h.subquery_run = qs_subquery_run;
  h.perm_check = qp_perm_eval;
  h.dump_search = dump_search;
  h.index_number = index_number;
  h.dump_view = dump_view;
  h.dump_block_view = qs_dump_block_view;
  qp_set_hooks(h);
}
