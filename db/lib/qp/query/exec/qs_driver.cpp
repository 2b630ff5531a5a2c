// The query processor and the driver framework around it: the driver log
// and the exception report put in force at attach, the start that the
// framework runs at attach, the entry points the driver entry names to the
// framework, and the framework's dictionaries seen from a query table
// (a table's entry per company, its first index, the fill test of key
// columns).
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec_int.h"

namespace {

int log_write(int32_t mask, const char* text) { return dbs_log_printf(mask, "%s", text); }

void exception(const char* file, int line, const char* what) {
  dbs_exception(file, line, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, what);
}

// Attach step 14: the driver's log and exception report, then the start
// (trace word, operator table, key limits).
void attach_start() {
  qs_install_driver_hooks();
  qs_start();
}

// The steps a test put in place of the framework's (null: none).
QpDdLookup dd_lookup_for_test = nullptr;
QpFirstIndex first_index_for_test = nullptr;

}  // namespace

void qs_install_driver_hooks() {
  QpHooks h;
  h.log_level = &log_level;
  h.log_write = log_write;
  h.exception = exception;
  qp_install_hooks(h);
}

void qs_register_with_framework() { dbs_set_query_entries({attach_start, qs_trace_changed, qs_close_table_queries}); }

int qp_table_dd_for_company(int32_t session_id, const char* name, int company, qp_table_dd* out) {
  if (dd_lookup_for_test) return dd_lookup_for_test(session_id, name, company, out);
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

const dbs_column* const* qp_first_index(qs_table* table) {
  if (first_index_for_test) return first_index_for_test(table);
  const dbs_index* index = dbs_dict_get_index(table_dd(table), 1);
  if (!index) return nullptr;
  auto** keys = qs_new<dbs_column*>(index->nparts + 1);
  if (!keys) return nullptr;
  dbs_dict_key_columns(keys, index->parts, index->nparts);
  return keys;
}

int qp_key_columns_filled(qs_table* table, _qp_operand* check) {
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

QpDdLookup qp_replace_dd_lookup_for_test(QpDdLookup lookup) {
  const QpDdLookup before = dd_lookup_for_test;
  dd_lookup_for_test = lookup;
  return before;
}

QpFirstIndex qp_replace_first_index_for_test(QpFirstIndex first_index) {
  const QpFirstIndex before = first_index_for_test;
  first_index_for_test = first_index;
  return before;
}
