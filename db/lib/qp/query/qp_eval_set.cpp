// Evaluation over row data stores: set membership, company-number sets and
// their conditions (Compnr steps through the companies of a set, CompnrChk
// tests one), average finishing of grouped rows, and set dumps.
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Turns company lists, given as text, an integer or a stored set, into stores of big-endian
// four-byte numbers, and walks or searches such stores. Unless the list is one number,
// qp_eval_compnr has the set built on its first call; later calls go on through the same store,
// giving 0 for each company the table is switched to and 1 at the end. qp_eval_compnr_chk builds
// nothing and tests one number against the list's current value. Expression results are 0 true, 1
// false and -1 error, while qp_set_contains answers 1 for found.
int add_company(void* ctx, int32_t number) {
  unsigned char row[4];
  qp_put_be32(row, number);
  return qp_rds_put_unique(static_cast<rds*>(ctx), row) == 0 ? 0 : -1;
}

// A text list "001,002" holds the number: 0 yes, 1 no, -1 bad format.
int text_holds(const char* text, int32_t number) {
  struct Find {
    int32_t number;
    bool found;
  } find{number, false};
  // The callback's 1 ends the scan at the first match, so text after the match is not checked for
  // format. "001,002" with number 2 visits 1, then 2, and returns 0.
  int r = qp_compnr_text_each(
      text,
      [](void* ctx, int32_t n) {
        auto* f = static_cast<Find*>(ctx);
        if (n != f->number) return 0;
        f->found = true;
        return 1;  // stop
      },
      &find);
  if (r < 0) return -1;
  if (qp_traced(XQ_DETAIL)) qp_trace(0, "CmpComp %d and %d\n", number, find.found ? number : -1);
  return find.found ? 0 : 1;
}

// Adds the company numbers of one evaluated company-list value to a set.
int add_value(rds* set, const _qp_operand* value) {
  switch (value->kind) {
    case QpString:
      return qp_compnr_text_each(static_cast<const char*>(value->value.ptr), add_company, set);
    case QpLong:
      return add_company(set, value->value.lval);
    case QpSet: {
      auto* from = static_cast<rds*>(value->value.ptr);
      int n = 0;
      const RdsColumn* columns = rds_columns(from, &n);
      if (n < 1 || columns[0].kind != RDS_LONG) {
        qp_error("Expected SetOfLONG for compnr\n");
        return -1;
      }
      unsigned char row[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
      for (int32_t i = 0;; ++i) {
        // 0 is a row, 1 is past the last row and a negative result is an error.
        int r = qp_rds_row_at(from, i, row);
        if (r < 0) return -1;
        if (r == 1) return 0;
        if (add_company(set, qp_get_be32(row + columns[0].offset)) != 0) return -1;
      }
    }
    default:
      qp_error("Expected LONG for compnr, found type %d\n", value->kind);
      return -1;
  }
}

// Builds the company set of a company list on its first use.
int build_company_set(qp_compnr_spec* spec, qs_table* table) {
  _qp_operand* source = spec->spec;
  bool from_bind = source && source->kind == BindVar;
  QpScratch scratch;
  _qp_operand* value = nullptr;
  if (source && qp_operand_value(&value, source, &scratch) != 0) return -1;
  // An evaluated set is used as it stands: spec->set points to the operand's own store, nothing is
  // copied, and the walk in qp_eval_compnr goes through that store itself.
  if (value && (value->kind == QpSet || value->kind == QpsFixSet)) {
    spec->set = value->kind == QpSet ? static_cast<rds*>(value->value.ptr)
                                     : static_cast<qp_fix_set*>(value->value.ptr)->store;
    return 0;
  }
  rds* set = qp_rds_open_value_set(QpLong, 4, qp_pool());
  if (!set) return -1;
  if (from_bind) qp_rds_keep(set);
  if (!value) {
    for (int i = 0; i < table->n_allowed; ++i)
      if (add_company(set, table->allowed[i]) != 0) return -1;
  } else if (value->kind != QpString) {
    // qp_eval_compnr has already dealt with a single integer, so a value that gets this far must
    // be text.
    qp_error("Expected LONG for compnr, found type %d\n", value->kind);
    return -1;
  } else if (add_value(set, value) != 0) {
    return -1;
  }
  // Stored only after every number was added, so a failed build leaves spec->set null and the next
  // evaluation tries again.
  spec->set = set;
  if (qp_traced(XQ_COMPNR)) qp_rds_dump(set);
  return 0;
}

}  // namespace

int qp_compnr_set(rds* set, QpList* companies) {
  // The walk uses the list's own iterator, so the same list must not be walked elsewhere until
  // this loop ends.
  for (void* p = qp_list_first(companies); p; p = qp_list_next(companies)) {
    QpScratch scratch;
    _qp_operand* value;
    if (qp_operand_value(&value, static_cast<_qp_operand*>(p), &scratch) != 0) return -1;
    if (add_value(set, value) != 0) return -1;
  }
  return 0;
}

// Returns 1 when found, 0 when not and -1 on a store error, reading the rows from the first on and
// comparing the first column only. A number whose kind does not fit the column is simply not
// found.
int qp_set_contains(rds* set, const _qp_operand* value) {
  int ncolumns = 0;
  const RdsColumn* columns = rds_columns(set, &ncolumns);
  if (ncolumns < 1) return 0;
  const RdsColumn& c = columns[0];
  int key = c.width * c.count;
  unsigned char row[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
  if (value->kind == QpString) {
    const char* text = static_cast<const char*>(value->value.ptr);
    int length = static_cast<int>(strlen(text));
    // A longer text cannot match, and the check also keeps memcmp within the field.
    if (key < length) return 0;
    for (int32_t i = 0;; ++i) {
      int r = qp_rds_row_at(set, i, row);
      if (r != 0) return r < 0 ? -1 : 0;
      const unsigned char* p = row + c.offset;
      if (memcmp(p, text, static_cast<size_t>(length)) != 0) continue;
      // After the text the field may hold only blanks, up to its end or to a zero byte. In a field
      // of 5, AB matches AB and three blanks, but ABC fails at the C.
      int j = length;
      while (j < key && p[j] == ' ') ++j;
      if (j == key || p[j] == 0) return 1;
    }
    return 0;
  }
  if (value->kind == QpLong || value->kind == QpDouble) {
    int32_t i = 0;
    for (;; ++i) {
      int r = qp_rds_row_at(set, i, row);
      if (r < 0) return -1;
      if (r == 1) break;
      const unsigned char* p = row + c.offset;
      if (value->kind == QpLong && c.kind == RDS_LONG) {
        if (qp_get_be32(p) == value->value.lval) return 1;
      } else if (value->kind == QpDouble && (c.kind == RDS_DOUBLE || c.kind == RDS_FLOAT)) {
        auto* real = static_cast<const qp_real*>(value->value.ptr);
        // Both sides are rounded to the decimals of the value searched for, not of the column:
        // with 2 digits, 1.231 finds a stored 1.234.
        double stored = c.kind == RDS_FLOAT ? float_out(p) : double_out(p);
        if (qp_cmp_real(real->digits, stored, real->value) == 0) return 1;
      }
    }
    if (qp_traced(XQ_DETAIL) && value->kind == QpLong) qp_trace(0, "CmpLongSet: %d %d ret %d\n", value->value.lval, i, 1);
    return 0;
  }
  fprintf(stderr, "Unexpected type %d in SET\n", value->kind);
  return 0;
}

int qp_eval_compnr(qp_expr* expr) {
  if (!expr->operand1 || expr->operand1->kind != QpsCompnrTbl || !expr->operand2 ||
      expr->operand2->kind != QpCompnrOper) {
    qp_exception(__FILE__, __LINE__, "Compnr: operand kinds %d, %d", expr->operand1 ? expr->operand1->kind : 0,
                 expr->operand2 ? expr->operand2->kind : 0);
    return -1;
  }
  auto* table = static_cast<qs_table*>(expr->operand1->value.ptr);
  auto* spec = static_cast<qp_compnr_spec*>(expr->operand2->value.ptr);
  // Evaluated first to see whether the list is one number. In that case spec->set stays null, so
  // the operand is read again at the next call.
  if (spec->spec && !spec->set) {
    QpScratch scratch;
    _qp_operand* value;
    if (qp_operand_value(&value, spec->spec, &scratch) != 0) return -1;
    if (value->kind == QpLong) {
      // one company: switch at once
      if (!qp_company_allowed(table, value->value.lval)) return 1;
      return qp_table_set_company(table, value->value.lval) == 0 ? 0 : -1;
    }
  }
  if (!spec->set && build_company_set(spec, table) != 0) return -1;
  unsigned char row[16];
  for (;;) {
    int r = qp_rds_next_row(spec->set, row);
    if (r != 0) return r < 0 ? -1 : 1;
    int32_t company = qp_get_be32(row);
    // Companies the table may not use are passed over without a result: a set of 1, 2 and 3 with 2
    // not allowed gives 1, then 3, then the end.
    if (!qp_company_allowed(table, company)) continue;
    return qp_table_set_company(table, company) == 0 ? 0 : -1;
  }
}

int qp_eval_compnr_chk(qp_expr* expr) {
  if (!expr->operand2 || expr->operand2->kind != QpCompnrOper) {
    qp_exception(__FILE__, __LINE__, "CompnrChk: operand 2 kind %d", expr->operand2 ? expr->operand2->kind : 0);
    return -1;
  }
  QpScratch s1, s2;
  _qp_operand *company, *value;
  if (qp_operand_value(&company, expr->operand1, &s1) != 0) return -1;
  auto* spec = static_cast<qp_compnr_spec*>(expr->operand2->value.ptr);
  if (!spec->spec) {
    qp_exception(__FILE__, __LINE__, "CompnrChk without a company list");
    return -1;
  }
  // Evaluated afresh on each check and before the company's kind is tested, so an error in the
  // list is reported even when the company is not an integer.
  if (qp_operand_value(&value, spec->spec, &s2) != 0) return -1;
  if (company->kind != QpLong) return 1;
  switch (value->kind) {
    case QpString: return text_holds(static_cast<const char*>(value->value.ptr), company->value.lval);
    case QpLong: return company->value.lval == value->value.lval ? 0 : 1;
    case QpSet: case QpsFixSet: {
      rds* set = value->kind == QpSet ? static_cast<rds*>(value->value.ptr)
                                      : static_cast<qp_fix_set*>(value->value.ptr)->store;
      int r = qp_set_contains(set, company);
      return r < 0 ? -1 : r == 1 ? 0 : 1;
    }
    default:
      qp_exception(__FILE__, __LINE__, "CompnrChk: company list kind %d", value->kind);
      return -1;
  }
}

// Replaces each listed column in place by its value divided by the count, so a row must pass here
// only once. avg_columns holds column indexes and ends at a negative one. Integer columns
// truncate, and stay as they are for a count of 0: 7 over 2 rows gives 3, where a real column
// gives 3.5.
int qp_avg_finish(const RdsColumn* columns, const int16_t* avg_columns, int count_column, unsigned char* row) {
  int32_t n = qp_get_be32(row + columns[count_column].offset);
  for (; *avg_columns >= 0; ++avg_columns) {
    const RdsColumn& c = columns[*avg_columns];
    unsigned char* p = row + c.offset;
    switch (c.kind) {
      case RDS_BYTE: if (n) p[0] = static_cast<unsigned char>(p[0] / n); break;
      case RDS_SHORT: if (n) qp_put_be16(p, qp_get_be16(p) / n); break;
      case RDS_LONG: {
        int32_t v = qp_get_be32(p);
        // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, so that value is left
        // alone.
        if (n && !(v == INT32_MIN && n == -1)) qp_put_be32(p, v / n);
        break;
      }
      case RDS_FLOAT: float_in(float_out(p) / n, p); break;
      case RDS_DOUBLE: double_in(double_out(p) / n, p); break;
      default:
        fprintf(stderr, "Illegal type %d for AVG\n", c.kind);
        return -1;
    }
  }
  return 0;
}

void qp_dump_set(rds* store) { qp_rds_dump(store); }
