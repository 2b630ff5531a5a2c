// The operator table (every code of the query processor with its printable
// name) and the conversions between dictionary types, store types and
// operand kinds: raw column values to operands, operands to numbers, real
// comparison with rounding, and company-number list texts ("001,002").
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "db/lib/qp/query/qp_query_int.h"
#include "general/lib/al_1/num/al_number.h"

namespace {
// Maps codes 0 to 254 to names in a fixed table, and converts values between stored column bytes,
// dictionary types and operands. qp_oper_init fills the table through qp_oper_register, and
// qp_oper_desc runs it when that has not happened yet. Reals become 32-bit integers through
// qp_double_to_long in both get_long_value and kdbcol_to_iqcol, so they truncate and saturate
// alike. The company-text parser hands each number to a callback, whose non-zero result ends the
// parse.
struct OperSlot {
  int16_t code;
  const char* name;
};
// Indexed by the code itself; a slot is in use when its code field equals its index.
OperSlot g_opers[255];
bool g_opers_filled = false;

void oper_register(int code, const char* name) { qp_oper_register(code, name); }

// Gives the names consecutive codes, so their order matters: from 20 on, NOT BETWEEN is 20,
// INRANGE 21 and NOT_INRANGE 22. A name put in the middle would shift those after it.
void oper_range(int first, std::initializer_list<const char*> names) {
  int code = first;
  for (const char* name : names) oper_register(code++, name);
}
}  // namespace

void qp_oper_init() {
  // Emptying the slots first lets a repeated call refill the table without duplicate reports. It
  // also drops whatever was registered earlier.
  for (auto& slot : g_opers) slot = {-1, nullptr};
  oper_range(1, {"=", "<>", ">", ">=", "<", "<=", "#>", "#>=", "#<", "#<="});
  oper_range(11, {"LIKE", "NOT LIKE", "IN", "NOT IN", "EXISTS", "NOT EXISTS", "BETWEEN", "ChkFilled"});
  oper_range(20, {"NOT BETWEEN", "INRANGE", "NOT_INRANGE"});
  oper_range(23, {"REF (skip)", "REF (clear)", "REF (setunref)", "REF (clrunref)"});
  oper_range(27, {"DBView", "Compnr", "QpcSubQueryExpr", "CompnrChk", "Search", "EndQ"});
  oper_range(33, {"QpString", "QpLong", "QpDouble", "QpSet", "QpSubexpr", "QpNullValue", "QpsSubQueryExpr"});
  oper_range(40, {"QpcCol", "QpcSelPart", "QpcHaving", "QpcHostvar", "QpEnum", "QpcRefTable", "QpcCompnrTbl",
                  "QpCompnrOper", "QpcSubquery", "QpcCombCol", "QpcCombined", "QpcDbView", "QpcSubqView"});
  // Valid codes without a printable name: qp_oper_desc returns null for them, but does not trace
  // an illegal condition.
  for (int code : {60, 62, 64, 65, 66, 70}) oper_register(code, nullptr);
  oper_register(71, "TblView");
  oper_register(73, "DbSrch");
  oper_register(74, "BindVar");
  oper_range(75, {"QpsCompnrTbl", "QpsSubqView", "QpsFillChk", "QpsFixSet", "QpsPermCheck", "QpsPermOper"});
  oper_range(150, {"+", "-", "*", "/", "\\", "&", "RNG", "()", "(,,)"});
  oper_range(160, {"OR", "AND", "UNION", "NOP", "EndExpr", "INCOL", "EndList"});
  oper_range(170, {"DBV_TABLES", "DBV_OUTCOLS", "DBV_INCOLS", "DBV_WHERE", "DBV_HAVING", "DBV_HOSTVAR",
                   "DBV_ORDERBY", "DBV_GROUPBY", "DBV_END_QUERY", "DBV_QUERY_TBL"});
  oper_range(181, {"DBV_MAP_IN_OUT", "DBV_SUBQ_VAR", "DBV_QID", "DBV_UPDATE_SPEC", "DBV_RDS_FULL", "DBV_HINTS"});
  oper_range(190, {"CastAsInteger", "CastAsString", "CastAsDate", "CastAsTimeStamp"});
  oper_range(200, {"DBV_SEND_SEL_STATEMENT", "DBV_SEND_HVARS", "DBV_SEND_INCOLS", "DBV_SEND_FETCH",
                   "DBV_SEND_BREAK", "DBV_SEND_CLOSE", "DBV_SEND_END_MSG", "DBV_SEND_COMPNR",
                   "DBV_SEND_NR_ROWS", "DBV_SEND_PREPARED", "DBV_SEND_SUBQ_RESULT", "AllowedCompnrs",
                   "DBV_SEND_DEL_STATEMENT", "DBV_SEND_UPD_STATEMENT", "DBV_SEND_EXEC", "DBV_SEND_TIMEOUT"});
  oper_range(220, {"DBV_RCV_DD_MISSING", "DBV_RCV_FETCH_CONT", "DBV_RCV_FETCH_END", "DBV_RCV_SUCCESS"});
  oper_register(229, "DBV_RCV_ERROR");
  g_opers_filled = true;
  qp_store_report_init();
}

// A code outside the table is ignored, and a code already present is traced and then replaced.
// Only the name's pointer is kept, so the text must outlive the table.
void qp_oper_register(int32_t code, const char* name) {
  if (code < 0 || code > 254) return;
  if (g_opers[code].code == code) qp_trace(0, "Dumplicate entry %d\n", code);
  g_opers[code].code = static_cast<int16_t>(code);
  g_opers[code].name = name;
}

const char* qp_oper_desc(int32_t code) {
  if (!g_opers_filled) qp_oper_init();
  if (code < 0 || code > 254 || g_opers[code].code != code) {
    QP_ILLEGAL();
    return nullptr;
  }
  return g_opers[code].name;
}

// Groups the types as kdbcol_to_iqcol does when no kind is asked for, so the two must change
// together. An undefined type gives 0, which is no operand kind.
int32_t dbstype_to_qptype(int type) {
  switch (type) {
    case 1: case 2: case 3: case 7: case 12: return QpLong;
    case 4: case 5: return QpDouble;
    case 6: case 9: return QpString;
    default:
      fprintf(stderr, "Undefined type %d in dbstype_to_qptype\n", type);
      return 0;
  }
}

// Types 1 to 5 keep their number, while 6 and 7 both become 6, so the mapping cannot be reversed.
int rdstype_to_dbstype(int type) {
  if (type >= 1 && type <= 5) return type;
  if (type == 6 || type == 7) return 6;
  qp_trace(0, "Undefined type %d in rdstype_to_dbstype\n", type);
  return 0;
}

namespace {
int detail_of_dict_type(int type) {
  switch (type) {
    case 4: case 5: return 7;
    case 9: return 8;
    case 6: case 8: return 9;
    default: return 6;
  }
}
}  // namespace

// A missing operand, kind 0 and a set all give 4, and so does an unexpected kind after it is
// traced.
int get_qp_type_detail(const _qp_operand* operand) {
  if (!operand || operand->kind == 0 || operand->kind == QpSet) return 4;
  switch (operand->kind) {
    case QpString: return 8;
    // 44 and 46 have no enum constant; the operator table names them QpEnum and QpcCompnrTbl.
    case QpLong: case 44: case 46: case QpCompnrOper: return 6;
    case QpDouble: return 7;
    // The sub-expression's own type is returned as stored, without mapping.
    case QpSubexpr: return static_cast<const qp_subexpr*>(operand->value.ptr)->type;
    case QpColumn: {
      auto* column = static_cast<const qp_column*>(operand->value.ptr);
      // A column without a dictionary entry has no type to look up and counts as 6, like an
      // integer.
      return column->column ? detail_of_dict_type(qp_dd_type(column->column)) : 6;
    }
    case QpCombined: case QpValueList: return 5;
    default:
      qp_trace(0, "Unexpected type %d in get_qp_type_detail()\n", operand->kind);
      QP_ILLEGAL();
      return 4;
  }
}

int32_t get_long_value(const _qp_operand* operand) {
  if (operand->kind == QpLong) return operand->value.lval;
  if (operand->kind == QpDouble) return qp_double_to_long(static_cast<const qp_real*>(operand->value.ptr)->value);
  // The -1 returned here can also be a real value; the query error marks the failure.
  qp_error("Illegal type %d for get_long_value", operand->kind);
  return -1;
}

// An integer reports 6 decimals, a real its own. For another kind digits is left untouched, and
// -1.0 comes back with the query error.
double get_dbl_value(const _qp_operand* operand, int* digits) {
  if (operand->kind == QpLong) {
    *digits = 6;
    return operand->value.lval;
  }
  if (operand->kind == QpDouble) {
    auto* real = static_cast<const qp_real*>(operand->value.ptr);
    *digits = real->digits;
    return real->value;
  }
  qp_error("Illegal type %d for get_dbl_value", operand->kind);
  return -1.0;
}

// Rounds both values to the same decimals before comparing, so differences beyond them do not
// count: with 2 digits, 1.231 and 1.234 are equal. Negative digits mean 6.
int qp_cmp_real(int digits, double a, double b) {
  if (digits < 0) digits = 6;
  double ra = b_round(a, digits, 1);
  double rb = b_round(b, digits, 1);
  return ra > rb ? 1 : ra < rb ? -1 : 0;
}

// Two integers stay an integer, and an integer with a real becomes a real.
int32_t qp_num_result_kind(int32_t a, int32_t b) { return a == b ? a : QpDouble; }

// Any kind but QpLong is read as a qp_real without a check, so the caller must pass a number.
double qp_value_as_double(const _qp_operand* operand) {
  if (operand->kind == QpLong) return operand->value.lval;
  return static_cast<const qp_real*>(operand->value.ptr)->value;
}

int32_t qp_double_to_long(double value) {
  // truncation toward zero; values outside the 32-bit range saturate
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast, because casting a double that does not fit is undefined
  // in C++. 3e9 gives INT32_MAX and -2.7 gives -2.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Converts one stored value to the wanted kind, or to the type's own kind when wanted is 0.
// digits_or_size is the decimals of a real or the byte length of a text. Integers and reals
// convert to each other, but a text only to a text; other pairs reach the error at the end.
int kdbcol_to_iqcol(const unsigned char* raw, int type, int digits_or_size, char* buffer, int32_t wanted,
                    _qp_operand* out, qp_real* real) {
  auto make_real = [&](double value, int digits) -> int {
    // The caller's record is used when given; otherwise one is taken from the current query's
    // pool.
    qp_real* r = real ? real : static_cast<qp_real*>(qp_alloc(sizeof(qp_real)));
    if (!r) {
      qp_error("Out of memory converting a column value");
      return -1;
    }
    r->value = value;
    r->digits = static_cast<uint8_t>(digits);
    r->rnd = 1;
    out->kind = QpDouble;
    out->value.ptr = r;
    return 0;
  };
  int32_t integer = 0;
  bool is_integer = true;
  switch (type) {
    case 1: integer = raw[0]; break;
    case 2: integer = qp_get_be16(raw); break;
    case 3: case 7: case 12: integer = qp_get_be32(raw); break;
    case 4: case 5: {
      is_integer = false;
      double value = type == 4 ? float_out(raw) : double_out(raw);
      if (wanted == 0 || wanted == QpDouble) return make_real(value, digits_or_size);
      if (wanted == QpLong) {
        out->kind = QpLong;
        out->value.lval = qp_double_to_long(value);
        return 0;
      }
      break;
    }
    case 6: case 9: {
      is_integer = false;
      if (wanted != 0 && wanted != QpString) break;
      if (digits_or_size <= 0) {
        fprintf(stderr, "Size = 0 in kdbcol_to_iqcol\n");
        return -1;
      }
      // A buffer passed in must hold digits_or_size + 1 bytes, for the closing zero. Trailing
      // blanks of the stored text are kept.
      char* text = buffer ? buffer : static_cast<char*>(qp_alloc(digits_or_size + 1));
      if (!text) {
        qp_error("Out of memory converting a column value");
        return -1;
      }
      memcpy(text, raw, static_cast<size_t>(digits_or_size));
      text[digits_or_size] = '\0';
      out->kind = QpString;
      out->value.ptr = text;
      return 0;
    }
    default:
      is_integer = false;
      break;
  }
  if (is_integer) {
    if (wanted == 0 || wanted == QpLong) {
      out->kind = QpLong;
      out->value.lval = integer;
      return 0;
    }
    // An integer made real gets 0 decimals: a short of 5 becomes 5.0 with digits 0.
    if (wanted == QpDouble) return make_real(integer, 0);
  }
  qp_error("Converting dbs type %d to qp type %d not allowed\n", type, wanted);
  return -1;
}

// Numbers are handed over as they are read, so a later format error does not undo earlier ones:
// "001,2" passes 1 to the callback and then fails. An empty text gives 0 without a call.
int qp_compnr_text_each(const char* text, int (*add)(void* ctx, int32_t number), void* ctx) {
  const char* p = text;
  while (*p) {
    // Exactly three digits are needed, with leading zeros. The tests stop at the first mismatch,
    // so a text that ends early is not read past its closing zero.
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9')) {
      qp_error("Incorrect format for companynr specification");
      return -1;
    }
    int32_t number = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    int r = add(ctx, number);
    // The callback's result is passed on unchanged: text_holds stops with 1 on a match,
    // add_company with -1 on a store failure.
    if (r != 0) return r;
    p += 3;
    if (*p == ',')
      ++p;
    else if (*p != '\0') {
      qp_error("Incorrect format for companynr specification");
      return -1;
    }
  }
  return 0;
}
