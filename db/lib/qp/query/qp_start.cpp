// Start of the query processor when a client attaches to a driver: the
// query trace word from the resource xq_sql_trace, the operator table and
// the smallest and largest text key values.
#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/qp_query_int.h"
#include "general/lib/al_1/env/al_resource.h"

namespace {

// The value of the resource xq_sql_trace; 0 when the process has none.
int32_t trace_resource() {
  const AlResource* r = al_findres("xq_sql_trace");
  return r && r->value ? *static_cast<const int32_t*>(r->value) : 0;
}

}  // namespace

void qs_start() {
  qp_trace_init(trace_resource());
  qp_oper_init();
  qs_set_key_limits();
}

int qs_trace_changed() {
  const int32_t value = trace_resource();
  XQ_SQL_TRACE = value;
  qp_trace(0, "Server Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(value));
  return 0;
}
