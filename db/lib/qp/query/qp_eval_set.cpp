// Evaluation over row data stores: set membership, company-number sets and
// their conditions (Compnr steps through the companies of a set, CompnrChk
// tests one), average finishing of grouped rows, and set dumps.
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"

#if __has_include("db/lib/qp/rds/qp_rds.h")
#define QP_HAVE_RDS 1
#endif

#ifdef QP_HAVE_RDS
#error store not wired yet
#else
int qp_set_contains(rds*, const _qp_operand*) {
  qp_error("No row data store in this build");
  return -1;
}
int qp_eval_compnr(qp_expr*) {
  qp_error("No row data store in this build");
  return -1;
}
int qp_eval_compnr_chk(qp_expr*) {
  qp_error("No row data store in this build");
  return -1;
}
void qp_dump_set(rds*) {}
int qp_avg_finish(const RdsColumn*, const int16_t*, int, unsigned char*) { return -1; }
#endif
