// The query processor's side of its row data stores: value sets of an
// operand kind, aggregate functions of query columns, and stored values as
// operands; and the reporting of the store operations into the query trace
// and the current query's error.
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/num/al_number.h"

namespace {
// The text goes in as an argument to "%s", not as the format, so a percent sign inside a store
// message is printed as it stands. The same holds for errors below.
void report_trace(const char* text) { qp_trace(0, "%s", text); }
void report_error(const char* text) { qp_error("%s", text); }
}  // namespace

void qp_store_report_init() {
  RdsReport report;
  report.trace = report_trace;
  report.error = report_error;
  // Hands over the address of the trace word, so a mask set later by qs_trace_changed can be seen
  // through it without registering again.
  report.trace_word = &XQ_SQL_TRACE;
  rds_set_report(report);
}

// The set is a store of one column whose width depends on the kind; size counts for texts only. An
// unsupported kind or width sets the query error and gives null.
rds* qp_rds_open_value_set(int32_t kind, int size, int32_t pool) {
  RdsColumn column{};
  column.count = 1;
  switch (kind) {
    case QpString: column.kind = RDS_TEXT; column.width = static_cast<int16_t>(size); break;
    case QpLong: column.kind = RDS_LONG; column.width = 4; break;
    case QpDouble: column.kind = RDS_DOUBLE; column.width = 8; break;
    default:
      qp_error("No value set of operand kind %d", kind);
      return nullptr;
  }
  if (column.width <= 0) {
    qp_error("No value set of %d-byte texts", size);
    return nullptr;
  }
  return qp_rds_open(column.width, column.width, 1, &column, pool, RDS_ROWS | RDS_SORTED);
}

// Function bits outside QPC_FUNC_MASK are ignored, and 0 means the code is no aggregate. Sums and
// averages also depend on the column kind: QPC_AVG gives RDS_AGG_SUM_INT2 for RDS_LONG but
// RDS_AGG_SUM_REAL2 for RDS_DOUBLE.
int qp_rds_group_function(int32_t code, int kind) {
  bool real = kind == RDS_FLOAT || kind == RDS_DOUBLE;
  switch (code & QPC_FUNC_MASK) {
    case QPC_MIN: return RDS_AGG_MIN;
    case QPC_MAX: return RDS_AGG_MAX;
    case QPC_SUM: return real ? RDS_AGG_SUM_REAL : RDS_AGG_SUM_INT;
    case QPC_AVG: return real ? RDS_AGG_SUM_REAL2 : RDS_AGG_SUM_INT2;
    case QPC_COUNT: return RDS_AGG_COUNT;
    case QPC_EXISTS: return RDS_AGG_EXISTS;
    default: return 0;
  }
}

// Columns count from 1. Integers are stored in the operand itself, while reals and texts get their
// own qp_alloc memory, so the operand doesn't point into the row. Null means a bad column number,
// an unknown type or a failed allocation.
_qp_operand* qp_rds_value_operand(rds* store, const unsigned char* row, int column, _qp_operand* operand) {
  int count = 0;
  RdsColumn* columns = rds_columns(store, &count);
  if (column < 1 || column > count) {
    qp_trace(0, "RdsId out of range: %d (nr_cols %d)\n", column, count);
    return nullptr;
  }
  const RdsColumn& c = columns[column - 1];
  const unsigned char* p = row + c.offset;
  operand->flags = 0;
  switch (c.kind) {
    case RDS_BYTE: case RDS_SHORT: case RDS_LONG:
      operand->kind = QpLong;
      // A byte is read unsigned, 0 to 255, but a short keeps its sign: bytes FF FE give -2.
      operand->value.lval = c.kind == RDS_BYTE ? p[0] : c.kind == RDS_SHORT ? qp_get_be16(p) : qp_get_be32(p);
      return operand;
    case RDS_FLOAT: case RDS_DOUBLE: {
      auto* real = static_cast<qp_real*>(qp_alloc(sizeof(qp_real)));
      if (!real) return nullptr;
      real->value = c.kind == RDS_FLOAT ? float_out(p) : double_out(p);
      real->digits = 255;
      operand->kind = QpDouble;
      operand->value.ptr = real;
      return operand;
    }
    case RDS_TEXT: case RDS_LONGTEXT: {
      // All elements of an array column are taken as one text: 3 elements of 10 bytes make 30.
      int n = c.width * c.count;
      auto* text = static_cast<char*>(qp_alloc(n + 1));
      if (!text) return nullptr;
      memcpy(text, p, static_cast<size_t>(n));
      operand->kind = QpString;
      operand->value.ptr = text;
      return operand;
    }
    default:
      qp_error("Store column %d of unknown type %d", column, c.kind);
      return nullptr;
  }
}
