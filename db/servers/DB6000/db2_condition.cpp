// The DB2 condition check: whether DB2 can evaluate a condition of a query
// (0) or the query processor must filter the fetched rows itself (1, 2).
// On the way it marks the bind variables used, asks typed casts for pairs
// of parameters DB2 could not type, and casts divisors to DOUBLE so that a
// division is done in floating point.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"

namespace {

// Decides, for one condition, between handing it to DB2 and filtering rows here. Control starts in
// db2_check_condition, which answers some operators at once and sends the rest, ranges split in
// two, to check_pair; from there check_node and check_subexpr call each other down the operand
// trees. The first result other than 0 ends the walk and is returned as it is. The marks and casts
// are written into the caller's operands during the walk and stay there even when a later operand
// refuses the condition.
constexpr const char* kFile = "db2_condition.cpp";

// Check flags of a node: string operand of a substring, inside an
// arithmetic expression, operand of an arithmetic operator.
enum : int { kInSubstring = 1, kInArithmetic = 2, kArithmeticOperand = 4 };

// Returns -1, so that the callers' tests for a result other than 0 pass it up unchanged and it
// stays distinct from the answers 1 and 2.
int internal(int line, int kind, int value) {
  db2::set_errno(215);
  dbs_exception(kFile, line, kind, 1, DBS_ARG_DEC, value);
  return -1;
}

bool is_bind(const _qp_operand* o) { return o && o->kind == BindVar; }

// Both operands must be bind variables, as value.ptr is cast unchecked; the callers test is_bind
// first.
void typed_casts(_qp_operand* a, _qp_operand* b) {
  static_cast<qp_bindvar*>(a->value.ptr)->bind_flags |= 0x800;
  static_cast<qp_bindvar*>(b->value.ptr)->bind_flags |= 0x800;
}

int check_node(_qp_operand* node, int flag);

int check_column(const qp_column* item, int flag) {
  if (!item) return 0;
  const int32_t code = item->code;
  // A COUNT with bit 0x2 and without bit 0x1 has to pass here, because the test of the bits 0x7
  // below would refuse it for its 0x2.
  if ((code & 0x2) && (code & QPC_FUNC_MASK) == QPC_COUNT && !(code & 0x1)) return 0;
  const dbs_column* c = item->column;
  if (!c) return 0;
  if (code & 0x7) {
    db2::logf(DBS_LOG_DEBUG, "\nNon-supported flag 0%o column %s.", static_cast<unsigned>(code), c->name);
    return 1;
  }
  if ((flag & kInSubstring) && c->type != DBS_T_STRING && c->type != DBS_T_RAW && c->type != DBS_T_TSTRING) {
    db2::logf(DBS_LOG_DEBUG, "\nNon-string type column '%s', type %d used for indexing operator.", c->name, c->type);
    return 1;
  }
  if ((flag & kInArithmetic) && (c->type == DBS_T_DATE || c->type == DBS_T_TIME)) {
    db2::logf(DBS_LOG_DEBUG, "\nDatatype DATE column '%s', type %d used in sub expression.", c->name, c->type);
    return 1;
  }
  // Only operands of an arithmetic operator carry this flag. A raw column that is merely compared
  // with an expression gets kInArithmetic alone and passes.
  if ((flag & kArithmeticOperand) && c->type == DBS_T_RAW) {
    db2::logf(DBS_LOG_DEBUG, "\nDatatype CHAR column '%s', type %d used in sub expression.", c->name, c->type);
    return 1;
  }
  return 0;
}

// The flag of the enclosing node does not reach this point: each operator sets the flags for its
// own operands anew.
int check_subexpr(qp_subexpr* e) {
  switch (e->op) {
    case QP_ADD:
    case QP_SUB:
    case QP_MUL:
    case QP_DIV:
    case QP_CONCAT:
    case QP_MOD: {
      if (e->op != QP_MOD && is_bind(e->operand1) && is_bind(e->operand2)) typed_casts(e->operand1, e->operand2);
      int r = check_node(e->operand1, kInArithmetic | kArithmeticOperand);
      if (r == 0) r = check_node(e->operand2, kInArithmetic | kArithmeticOperand);
      // a division is done in floating point
      if (r == 0 && e->op == QP_DIV && e->operand2) e->operand2->flags |= QDB_OPND_CAST;
      return r;
    }
    // Accepted without visiting the operands, so nothing below them is marked or cast here.
    // check_range takes a range on the right side apart before it could get this far.
    case QP_PAREN:
    case QP_RNG:
      return 0;
    // Only the indexed operand must be a string type; the offset is required and operand4 is
    // optional, and both are checked without flags.
    case QP_INDEX: {
      if (!e->operand2) {
        dbms_begin_error(kFile, __LINE__, "Illegal condition");
        db2::mesg("Substring offset not set in operand.");
        return internal(__LINE__, DBS_EXC_ILLEGAL, e->op);
      }
      int r = check_node(e->operand1, kInSubstring);
      if (r == 0) r = check_node(e->operand2, 0);
      if (r == 0 && e->operand4) r = check_node(e->operand4, 0);
      return r;
    }
    default:
      return internal(__LINE__, DBS_EXC_ILLEGAL, e->op);
  }
}

int check_node(_qp_operand* node, int flag) {
  // Null counts as accepted: check_pair passes null for the missing partners of a shorter list.
  if (!node) return 0;
  switch (node->kind) {
    case QpIndexCol: {
      auto* list = static_cast<qp_index_col*>(node->value.ptr);
      if (!list || !list->cols || !list->cols[0]) return internal(__LINE__, DBS_EXC_ILLEGAL, node->kind);
      return check_node(list->cols[0], flag);
    }
    case QpSubexpr:
      return check_subexpr(static_cast<qp_subexpr*>(node->value.ptr));
    case QpSubquery:
    case QpsFixSet:
      return 0;
    case QpColumn:
      return check_column(static_cast<const qp_column*>(node->value.ptr), flag);
    // An item is built on the stack from the column and the flags of the bound, so that the same
    // column rules apply as for a plain column.
    case QpInBind: {
      const auto* b = static_cast<const qp_in_bind*>(node->value.ptr);
      if (!b || !b->column) return 0;
      qp_column item{};
      item.column = b->column;
      item.code = b->bound ? b->bound->flags : 0;
      return check_column(&item, flag);
    }
    case BindVar:
      node->flags |= 0x8;  // bind variable used
      return 0;
    case 63:
      return internal(__LINE__, DBS_EXC_NOT_IMPL, node->kind);
    case QpCombined:
    case QpValueList:
      return internal(__LINE__, DBS_EXC_ILLEGAL, node->kind);
    // A kind not named above is no error: the answer 1 leaves the condition to the query
    // processor.
    default:
      return 1;
  }
}

// The nodes an operand stands for: the columns of a key-column list, else
// the operand itself.
std::vector<_qp_operand*> node_list(_qp_operand* o) {
  std::vector<_qp_operand*> nodes;
  if (o && o->kind == QpIndexCol) {
    auto* list = static_cast<qp_index_col*>(o->value.ptr);
    for (_qp_operand** c = list && list->cols ? list->cols : nullptr; c && *c; ++c) nodes.push_back(*c);
    if (nodes.empty()) nodes.push_back(o);  // checked (and refused) as a list
  } else if (o) {
    nodes.push_back(o);
  }
  return nodes;
}

int check_pair(int32_t oper, _qp_operand* left, _qp_operand* right) {
  std::vector<_qp_operand*> a = node_list(left), b = node_list(right);
  // Lists are paired by position and the shorter one is filled with null. Three key columns
  // against one operand x give (c1, x), (c2, null), (c3, null).
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    _qp_operand* x = i < a.size() ? a[i] : nullptr;
    _qp_operand* y = i < b.size() ? b[i] : nullptr;
    if (x && y && oper >= 1 && oper <= 10 && is_bind(x) && is_bind(y)) typed_casts(x, y);
    // Each side is checked with a view to the other: a date or time column compared with a
    // sub-expression is refused just as if it stood inside it.
    int r = check_node(x, y && y->kind == QpSubexpr ? kInArithmetic : 0);
    if (r == 0) r = check_node(y, x && x->kind == QpSubexpr ? kInArithmetic : 0);
    if (r != 0) return r;
  }
  return 0;
}

// A range: its bounds are the operands of a range sub-expression.
int check_range(int32_t first, int32_t second, _qp_operand* left, _qp_operand* right) {
  // Without a range sub-expression both bounds are the same operand, which is then checked twice;
  // that does no harm, as the marks are only set bits.
  _qp_operand* low = right;
  _qp_operand* high = right;
  if (right && right->kind == QpSubexpr && static_cast<qp_subexpr*>(right->value.ptr)->op == QP_RNG) {
    low = static_cast<qp_subexpr*>(right->value.ptr)->operand1;
    high = static_cast<qp_subexpr*>(right->value.ptr)->operand2;
  }
  int r = check_pair(first, left, low);
  return r != 0 ? r : check_pair(second, left, high);
}

}  // namespace

int db2_check_condition(int32_t oper, _qp_operand* left, _qp_operand* right) {
  switch (oper) {
    case QP_LIKE:
    case QP_NOT_LIKE:
      return 1;
    case QP_REF_CLRUNREF:
      return 2;
    case QP_COMPNR:
      return 0;
    case QP_BETWEEN:
      return check_range(QP_GE, QP_LE, left, right);
    // The negated form is checked as its two outer halves, below the low bound and above the high
    // one.
    case QP_NOT_BETWEEN:
      return check_range(QP_LT, QP_GT, left, right);
    case QP_INRANGE:
      return check_range(QP_HGE, QP_HLE, left, right);
    case QP_NOT_INRANGE:
      return check_range(QP_HLT, QP_HGT, left, right);
    default:
      return check_pair(oper, left, right);
  }
}
