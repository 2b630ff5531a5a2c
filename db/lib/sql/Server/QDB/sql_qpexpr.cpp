/*
 * Translates SQL conditions, values and sub-query row sources into the operand and expression-node
 * records handed to the DBMS layer. createQPexprnode, createQPoperand and createQPsubquery call
 * one another and share one SQLQPContext, which carries the pool, the column map and the collected
 * bind variables. A condition is a chain of nodes flagged AND or OR, and a node without the leaf
 * flag holds a nested chain. A null result means that the expression has no translation; it is
 * passed up at once, so one such term rejects the whole condition. Records come from the pool and
 * are not freed here.
 */
#include "db/lib/sql/Server/QDB/sql_qpexpr.h"

#include <cstring>
#include <new>

#include "db/lib/dbs/dbs.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"

// The zero fill is relied on: pointer arrays get their terminating null from it, copied texts
// their final zero byte, and unset record fields read as 0 or null.
void* SQLQPAlloc(size_t size, int32_t pool) {
  void* p = dbs_sql_alloc(size, pool);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, size);
  return p;
}

namespace {

// Pool memory: no destructor is run here, so T should be a plain record that owns nothing.
template <class T>
T* New(int32_t pool) {
  return new (SQLQPAlloc(sizeof(T), pool)) T{};
}

_qp_operand* Operand(int32_t kind, void* record, int32_t pool) {
  auto* o = New<_qp_operand>(pool);
  o->kind = kind;
  o->value.ptr = record;
  return o;
}

// A bind variable over a fresh value operand of a kind.
_qp_operand* BindVariable(int32_t valueKind, int16_t type, int16_t size, uint16_t flags, int32_t paramNo,
                          qp_bindvar** out, int32_t pool) {
  auto* bv = New<qp_bindvar>(pool);
  bv->value = New<_qp_operand>(pool);
  bv->value->kind = valueKind;
  bv->param_no = paramNo;
  bv->data_type = type;
  bv->data_size = size;
  bv->bind_flags = flags;
  if (out) *out = bv;
  return Operand(BindVar, bv, pool);
}

// Flags of a bind variable that carries a constant: the 0x0002 that parameters and outer columns
// also get, plus 0x1000. Constants also pass -1 as their param_no.
constexpr uint16_t ConstFlags = 0x1002;

// The condition check of the DBMS layer: 0 when the DBMS evaluates it.
bool DbmsRefuses(int32_t oper, _qp_operand* a, _qp_operand* b) {
  using CheckOp = int (*)(int32_t, _qp_operand*, _qp_operand*);
  // With no server installed, or one without a check routine, every comparison is accepted.
  if (!dbs_server || !dbs_server->slot.check_condition) return false;
  return reinterpret_cast<CheckOp>(dbs_server->slot.check_condition)(oper, a, b) != 0;
}

// The leaf flag says that child is a qp_expr; without it, child is read as another node chain. The
// AND or OR bit is still missing here and comes from SQLQPLink.
_qp_expr_node* Leaf(int32_t oper, _qp_operand* a, _qp_operand* b, int32_t pool) {
  auto* e = New<qp_expr>(pool);
  e->operand1 = a;
  e->operand2 = b;
  e->oper = oper;
  auto* n = New<_qp_expr_node>(pool);
  n->flags = QP_NODE_LEAF;
  n->child = e;
  return n;
}

// Null when the DBMS layer refuses the operator for these two operands, which makes the callers
// give up the whole translation.
_qp_expr_node* Compare(int32_t oper, _qp_operand* a, _qp_operand* b, int32_t pool) {
  if (DbmsRefuses(oper, a, b)) return nullptr;
  return Leaf(oper, a, b, pool);
}

// One operand of a list: itself for one element, else a combined list.
_qp_operand* ListOperand(const SQLRSSCExprList& list, size_t from, size_t to, SQLQPContext* ctx) {
  if (to - from == 1) return createQPoperand(list[from].get(), ctx);
  // One slot more than there are elements: the last stays null and ends the list, as no count is
  // stored with it. Three elements take four slots.
  auto** parts = static_cast<_qp_operand**>(SQLQPAlloc(sizeof(_qp_operand*) * (to - from + 1), ctx->pool));
  for (size_t i = from; i < to; ++i)
    if (!(parts[i - from] = createQPoperand(list[i].get(), ctx))) return nullptr;
  return Operand(QpValueList, parts, ctx->pool);
}

// The same bind value on both sides of a BETWEEN position.
bool SameBound(SQLRSSCValueExpr* a, SQLRSSCValueExpr* b) {
  // Parameters match by identity, not by value, since their values are not known at translation. A
  // false answer just leaves the pair inside the BETWEEN.
  if (auto* pa = dynamic_cast<SQLRSSCParameterRef*>(a)) {
    auto* pb = dynamic_cast<SQLRSSCParameterRef*>(b);
    return pb && pa->GetParameter() == pb->GetParameter();
  }
  auto* ca = dynamic_cast<SQLRSSCConstant*>(a);
  auto* cb = dynamic_cast<SQLRSSCConstant*>(b);
  // The constants must be of the same class, so an integer 1 and a real 1.0 do not match.
  if (!ca || !cb || typeid(*ca) != typeid(*cb)) return false;
  if (dynamic_cast<SQLRSSCDateConst*>(a)) return false;
  const SQLValueStore* va = ca->GetValue();
  const SQLValueStore* vb = cb->GetValue();
  // A null bound equals nothing, not even another null.
  if (va->NullFlag() == True || vb->NullFlag() == True) return false;
  switch (va->GetType()) {
    case SQL_INTEGER: return va->GetInteger() == vb->GetInteger();
    case SQL_REAL: return va->GetReal() == vb->GetReal();
    case SQL_STRING:
      return va->GetLength() == vb->GetLength() &&
             std::memcmp(va->GetString(), vb->GetString(), static_cast<size_t>(va->GetLength())) == 0;
    default: return false;
  }
}

// Chains translated terms into one AND (1) or OR (2) list.
_qp_expr_node* Combine(const SQLRSSCCondList& terms, uint8_t type, SQLQPContext* ctx) {
  // An empty term list leaves head null, so it is reported like a condition without a translation.
  _qp_expr_node* head = nullptr;
  _qp_expr_node* tail = nullptr;
  for (const auto& term : terms) {
    _qp_expr_node* n = createQPexprnode(term.get(), ctx);
    if (!n) return nullptr;
    // a chain of the same list type is spliced in, another is wrapped
    if (n->next) {
      // The head's flags speak for the whole chain, because SQLQPLink stamps each node of a chain
      // with the same type.
      const uint8_t listType = n->flags & (QP_NODE_AND | QP_NODE_OR);
      if (listType != QP_NODE_AND && listType != QP_NODE_OR)
        SQLAbort(__FILE__, __LINE__, "Unexpected list type %d", listType);
      // Wrapping must come before the final SQLQPLink, which overwrites the list type. In a AND (b
      // OR c) the chain b, c becomes one node, giving a list of two; unwrapped, it would turn into
      // a AND b AND c. For a AND (b AND c) no wrapping is needed and the list simply has three
      // members.
      if (listType != type) n = SQLQPWrapList(n, ctx->pool);
    }
    if (!head) head = n;
    else tail->next = n;
    // A spliced term can be several nodes long, so the tail is its last node and not n itself.
    tail = SQLQPLast(n);
  }
  SQLQPLink(head, type);
  return head;
}

// The pairs are symmetric, so negating twice restores the operator. QP_REF_CLEAR has no opposite
// and aborts, which is why join terms get that operator only after their condition is fully
// translated.
int32_t Opposite(int32_t oper) {
  switch (oper) {
    case QP_EQ: return QP_NE;
    case QP_NE: return QP_EQ;
    case QP_GT: return QP_LE;
    case QP_LE: return QP_GT;
    case QP_GE: return QP_LT;
    case QP_LT: return QP_GE;
    case QP_LIKE: return QP_NOT_LIKE;
    case QP_NOT_LIKE: return QP_LIKE;
    case QP_IN: return QP_NOT_IN;
    case QP_NOT_IN: return QP_IN;
    case QP_EXISTS: return QP_NOT_EXISTS;
    case QP_NOT_EXISTS: return QP_EXISTS;
    case QP_BETWEEN: return QP_NOT_BETWEEN;
    case QP_NOT_BETWEEN: return QP_BETWEEN;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected operator %d\n", oper);
  }
}

// NOT over a translated chain: opposite operators, AND and OR exchanged.
void Negate(_qp_expr_node* chain) {
  // Works in place by De Morgan's rule: NOT (a = 1 AND b < 2) becomes a <> 1 OR b >= 2. The
  // operands are left alone, so the WHERE list inside a sub-query operand keeps its meaning while
  // IN or EXISTS in front of it is reversed.
  for (_qp_expr_node* n = chain; n; n = n->next) {
    const uint8_t type = n->flags & (QP_NODE_AND | QP_NODE_OR);
    // AND is 1 and OR is 2, so the exclusive or with 3 exchanges them: 1 gives 2 and 2 gives 1. A
    // single node not yet linked has neither bit and stays that way.
    if (type) n->flags = static_cast<uint8_t>((n->flags & ~(QP_NODE_AND | QP_NODE_OR)) | (type ^ 0x3));
    if (n->flags & QP_NODE_LEAF) {
      auto* e = static_cast<qp_expr*>(n->child);
      e->oper = Opposite(e->oper);
    } else {
      Negate(static_cast<_qp_expr_node*>(n->child));
    }
  }
}

int32_t ComparisonOperator(SQLRSSCCompOperator op) {
  switch (op) {
    case SQLRSSC_EQUAL: return QP_EQ;
    case SQLRSSC_NOT_EQUAL: return QP_NE;
    case SQLRSSC_LESS_THAN: return QP_LT;
    case SQLRSSC_GREATER_THAN: return QP_GT;
    case SQLRSSC_LESS_THAN_OR_EQUAL: return QP_LE;
    case SQLRSSC_GREATER_THAN_OR_EQUAL: return QP_GE;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected operater %d", static_cast<int>(op));
  }
}

// Splits off the leading positions whose low and high bounds are the same and sends them as an
// equality; the rest stays a range. For (a, b) BETWEEN (1, 5) AND (1, 9), equal is 1 and the
// result is b BETWEEN 5 AND 9 AND a = 1. The length is taken from the value list, so both bound
// lists must be at least as long.
_qp_expr_node* Between(SQLRSSCBetween* b, SQLQPContext* ctx) {
  const SQLRSSCExprList& value = b->GetList(0);
  const SQLRSSCExprList& low = b->GetList(1);
  const SQLRSSCExprList& high = b->GetList(2);
  const size_t n = value.size();
  size_t equal = 0;
  while (equal < n && SameBound(low[equal].get(), high[equal].get())) ++equal;
  _qp_expr_node* eq = nullptr;
  if (equal > 0) {
    _qp_operand* v = ListOperand(value, 0, equal, ctx);
    _qp_operand* l = v ? ListOperand(low, 0, equal, ctx) : nullptr;
    if (!l || !(eq = Compare(QP_EQ, v, l, ctx->pool))) return nullptr;
    // All bounds are the same, so no positions are left for a range and the equality is the whole
    // answer.
    if (equal == n) return eq;
  }
  _qp_operand* v = ListOperand(value, equal, n, ctx);
  _qp_operand* l = v ? ListOperand(low, equal, n, ctx) : nullptr;
  _qp_operand* h = l ? ListOperand(high, equal, n, ctx) : nullptr;
  if (!h) return nullptr;
  // A comparison takes two operands, so both bounds travel in one QP_RNG sub-expression as the
  // right-hand side.
  auto* range = New<qp_subexpr>(ctx->pool);
  range->op = QP_RNG;
  range->operand1 = l;
  range->operand2 = h;
  _qp_expr_node* between = Compare(QP_BETWEEN, v, Operand(QpSubexpr, range, ctx->pool), ctx->pool);
  if (!between) return nullptr;
  if (!eq) return between;
  between->next = eq;
  // Linking gives both nodes the AND bit that Negate needs to turn the pair into NOT BETWEEN OR
  // <>.
  SQLQPLink(between, QP_NODE_AND);
  return between;
}

// A comparison of row values (two or more elements each) element by
// element, as the DBMS is sent no row values: = as an AND of equalities,
// <> as an OR of differences, an order as
//   l1 >= r1 AND (l1 > r1 OR (the rest compared the same way))
// (<= and < for the descending orders), the last element compared with the
// operator itself. Its first term bounds the leading element, so that the
// DBMS can read an index range: the sets of a key-ordered read each start
// where the last ended instead of at the first row.
_qp_expr_node* RowComparison(int32_t oper, const SQLRSSCExprList& l, const SQLRSSCExprList& r, size_t i,
                             SQLQPContext* ctx) {
  // Each call builds new operands. An element compared twice, as in the >= and > of an ordering,
  // therefore has two bind variables, each registered in ctx->params by itself.
  auto element = [&](int32_t op, size_t k) -> _qp_expr_node* {
    _qp_operand* a = createQPoperand(l[k].get(), ctx);
    _qp_operand* b = a ? createQPoperand(r[k].get(), ctx) : nullptr;
    return b ? Compare(op, a, b, ctx->pool) : nullptr;
  };
  // Both lists must have this length; createQPexprnode checks that before it calls.
  const size_t n = l.size();
  if (oper == QP_EQ || oper == QP_NE) {
    _qp_expr_node* head = nullptr;
    _qp_expr_node* tail = nullptr;
    for (size_t k = 0; k < n; ++k) {
      _qp_expr_node* e = element(oper, k);
      if (!e) return nullptr;
      if (!head) head = e;
      else tail->next = e;
      tail = e;
    }
    // Linking waits until the chain is complete, since SQLQPLink stamps just the nodes it can
    // reach at that moment.
    SQLQPLink(head, oper == QP_EQ ? QP_NODE_AND : QP_NODE_OR);
    return head;
  }
  // The recursion ends at the last element, where the given operator decides ties: (a, b) >= (1,
  // 2) becomes a >= 1 AND (a > 1 OR b >= 2).
  if (i + 1 == n) return element(oper, i);
  const bool ascending = oper == QP_GT || oper == QP_GE;
  _qp_expr_node* bound = element(ascending ? QP_GE : QP_LE, i);
  _qp_expr_node* before = bound ? element(ascending ? QP_GT : QP_LT, i) : nullptr;
  _qp_expr_node* rest = before ? RowComparison(oper, l, r, i + 1, ctx) : nullptr;
  if (!rest) return nullptr;
  // A rest of two or more elements comes back as an AND chain. It has to become one node before it
  // joins the OR list, or its members would be relinked as alternatives.
  if (rest->next) rest = SQLQPWrapList(rest, ctx->pool);
  before->next = rest;
  SQLQPLink(before, QP_NODE_OR);
  bound->next = SQLQPWrapList(before, ctx->pool);
  SQLQPLink(bound, QP_NODE_AND);
  return bound;
}

// The sub-query's select items as a level of the column map, for a
// condition over its columns.
bool PushItems(_qps_query* q, SQLQPContext* ctx) {
  // Column ids in the condition index the select items, so entry i stands for out_cols[i]. After a
  // successful push the caller must pop the level, also when the translation gives null. At least
  // one entry is allocated, even for a query without items.
  auto entries = std::make_unique<FetchParamEntry[]>(static_cast<size_t>(q->n_out > 0 ? q->n_out : 1));
  for (int i = 0; i < q->n_out; ++i)
    entries[i] = FetchParamEntry{q->out_cols[i]->table, 0, SQLQP_NAMED, q->out_cols[i]->column};
  return ctx->stack->Push(q->n_out, std::move(entries));
}

// The right sub-query merged into the left one: select items after the
// left's, tables and WHERE lists joined, the right's index hints added to
// the left's own hints.
_qps_query* Merge(_qps_query* left, _qps_query* right, SQLQPContext* ctx) {
  // The right side's items are numbered on from the left's: with two on the left, the right's item
  // 0 becomes column 2. Conditions over the joined row count columns the same way.
  auto** items = static_cast<qp_column**>(
      SQLQPAlloc(sizeof(qp_column*) * static_cast<size_t>(left->n_out + right->n_out + 1), ctx->pool));
  for (int i = 0; i < left->n_out; ++i) items[i] = left->out_cols[i];
  for (int i = 0; i < right->n_out; ++i) items[left->n_out + i] = right->out_cols[i];
  left->out_cols = items;
  left->n_out = static_cast<int16_t>(left->n_out + right->n_out);
  qs_table* last = left->tables;
  while (last && last->next) last = last->next;
  // The table records themselves are linked over, not copied, so a qs_table pointer taken before
  // the merge still identifies the table. The right query shares its chains with the result from
  // here on and should not be used further.
  if (last) last->next = right->tables;
  else left->tables = right->tables;
  if (right->where) {
    // Both lists are joined end to end and relinked as AND, so each must already be a list of AND
    // members; an OR chain has to be wrapped beforehand.
    if (left->where) SQLQPLast(left->where)->next = right->where;
    else left->where = right->where;
    SQLQPLink(left->where, QP_NODE_AND);
  }
  qp_attr* from = right->hints;
  // Index hints are the one kind carried over; anything else in the right side's hints is left
  // behind.
  if (from && (from->present & 0x01) && from->index_hints) {
    if (!left->hints && !(left->hints = qp_attr_new(ctx->pool))) throw std::bad_alloc();
    for (void* e = qp_list_first(from->index_hints); e; e = qp_list_next(from->index_hints)) {
      const auto* h = static_cast<const qp_index_hint*>(e);
      if (qp_attr_add_value(left->hints, h->table, h->parts, h->part_count, h->mode, ctx->pool) != 0)
        throw std::bad_alloc();
    }
  }
  return left;
}

}  // namespace

// The new node has no flags at all: without the leaf bit its child is read as a chain, and the
// caller must give it a list type with SQLQPLink once it is in its place.
_qp_expr_node* SQLQPWrapList(_qp_expr_node* list, int32_t pool) {
  auto* n = New<_qp_expr_node>(pool);
  n->child = list;
  return n;
}

// Replaces the list type on this level and keeps the leaf bit. Chains below wrapped nodes are not
// entered and keep their own type. A null chain is allowed.
void SQLQPLink(_qp_expr_node* chain, uint8_t type) {
  for (_qp_expr_node* n = chain; n; n = n->next)
    n->flags = static_cast<uint8_t>((n->flags & ~(QP_NODE_AND | QP_NODE_OR)) | type);
}

// Makes a chain fit to be joined to an AND list: an OR chain of two or more nodes becomes a single
// member, anything else passes unchanged.
_qp_expr_node* SQLQPAsAndMembers(_qp_expr_node* chain, int32_t pool) {
  if (chain && chain->next && (chain->flags & QP_NODE_OR)) return SQLQPWrapList(chain, pool);
  return chain;
}

_qp_expr_node* SQLQPLast(_qp_expr_node* chain) {
  while (chain && chain->next) chain = chain->next;
  return chain;
}

// In a sub-query the result kind is left out and the type is not checked, so callers may pass
// SQL_UNDEFINED there. Elsewhere MIN and MAX keep the column's own kind, COUNT gives a long, AVG a
// real, and SUM follows the argument's type and aborts unless that is integer or real.
int32_t SQLQPAggregateCode(int func, SQLType type, bool inSubquery) {
  const int32_t own = inSubquery ? 0 : (type == SQL_REAL ? QPC_KIND_REAL : type == SQL_INTEGER ? QPC_KIND_LONG : QPC_KIND_OWN);
  switch (func) {
    case SQLSetFuncMin: return QPC_MIN | QPC_AGGREGATE | QPC_NAMED | (inSubquery ? 0 : QPC_KIND_OWN);
    case SQLSetFuncMax: return QPC_MAX | QPC_AGGREGATE | QPC_NAMED | (inSubquery ? 0 : QPC_KIND_OWN);
    case SQLSetFuncSum:
      if (!inSubquery && type != SQL_INTEGER && type != SQL_REAL)
        SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
      return QPC_SUM | QPC_AGGREGATE | QPC_NAMED | own;
    case SQLSetFuncAvg:
      if (!inSubquery && type != SQL_INTEGER && type != SQL_REAL)
        SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
      return QPC_AVG | QPC_AGGREGATE | QPC_NAMED | (inSubquery ? 0 : QPC_KIND_REAL);
    case SQLSetFuncCount: return QPC_COUNT | QPC_AGGREGATE | QPC_NAMED | (inSubquery ? 0 : QPC_KIND_LONG);
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", func);
  }
}

// Operands are translated left to right and register their bind variables in ctx->params on the
// way. Those registrations stay in place when a later part returns null.
_qp_operand* createQPoperand(SQLRSSCValueExpr* expr, SQLQPContext* ctx) {
  const int32_t pool = ctx->pool;
  if (auto* c = dynamic_cast<SQLRSSCColumnRef*>(expr)) {
    const FetchParamEntry* e = ctx->stack->At(c->GetLevel(), c->GetColumnId());
    if (!e) {
      // No entry although the level lies within the map: the column can't be expressed. A sum
      // below zero means a row outside the statement, whose column is sent as a bind variable
      // instead. With Top() at 1, level -2 gives -1 and is bound, while level -1 gives 0 and is
      // refused.
      if (ctx->stack->Top() + c->GetLevel() >= 0) return nullptr;
      qp_bindvar* bv = nullptr;
      _qp_operand* o = BindVariable(0, 0, 0, 0x0002, 0, &bv, pool);
      const SQLColumnDescriptor* d = c->GetColumnDescriptor();
      if (d->GetType() == SQL_STRING && static_cast<int32_t>(d->GetLength()) > SQLServerStringLimit()) return nullptr;
      // Registered by its level relative to the bottom of the map, hence a negative number. Kind,
      // type and size of the bind variable are still zero at this point.
      ctx->params->Add(c->GetLevel() + ctx->stack->Top(), c->GetColumnId(), bv);
      return o;
    }
    auto* col = New<qp_column>(pool);
    col->table = e->table;
    col->column = e->base;
    // A plain column is a column reference without item flags: the DBMS
    // layers' condition checks refuse a column with the named or aggregate
    // bits, which only select items carry.
    col->code = e->kind == SQLQP_NAMED ? 0 : e->kind;
    return Operand(QpColumn, col, pool);
  }
  if (auto* p = dynamic_cast<SQLRSSCParameterRef*>(expr)) {
    const SQLParameter* parameter = p->GetParameter();
    // Texts longer than the server's limit can't be bound, so the whole expression is given up.
    // String constants and outer columns follow the same rule.
    if (parameter->GetType() == SQL_STRING && static_cast<int32_t>(parameter->GetLength()) > SQLServerStringLimit())
      return nullptr;
    qp_bindvar* bv = nullptr;
    _qp_operand* o = BindVariable(0, 0, 0, 0x0002, static_cast<int32_t>(parameter->GetId()), &bv, pool);
    ctx->params->AddParameter(parameter, bv);
    return o;
  }
  if (auto* s = dynamic_cast<SQLRSSCStringConst*>(expr)) {
    const SQLValueStore* v = s->GetValue();
    int32_t n = v->GetLength();
    if (n > SQLServerStringLimit()) return nullptr;
    const char* text = v->GetString();
    if (n == 0) text = " ", n = 1;  // an empty text goes out as one blank
    // The extra byte is already zero from the allocation and terminates the copy.
    auto* copy = static_cast<char*>(SQLQPAlloc(static_cast<size_t>(n) + 1, pool));
    std::memcpy(copy, text, static_cast<size_t>(n));
    qp_bindvar* bv = nullptr;
    _qp_operand* o = BindVariable(QpString, 9, static_cast<int16_t>(n), ConstFlags, -1, &bv, pool);
    bv->value->value.ptr = copy;
    return o;
  }
  if (auto* i = dynamic_cast<SQLRSSCIntegerConst*>(expr)) {
    qp_bindvar* bv = nullptr;
    _qp_operand* o = BindVariable(QpLong, 3, 4, ConstFlags, -1, &bv, pool);
    bv->value->value.lval = i->GetValue()->GetInteger();
    return o;
  }
  if (auto* r = dynamic_cast<SQLRSSCRealConst*>(expr)) {
    qp_bindvar* bv = nullptr;
    _qp_operand* o = BindVariable(QpDouble, 5, 8, ConstFlags, -1, &bv, pool);
    // A real is held in a record of its own and reached by pointer, whereas integers and dates sit
    // directly in the operand.
    auto* real = New<qp_real>(pool);
    const SQLValueStore* v = r->GetValue();
    // A real constant may hold an integer value; 3 is sent as 3.0.
    real->value = v->GetType() == SQL_REAL ? v->GetReal() : static_cast<double>(v->GetInteger());
    bv->value->value.ptr = real;
    return o;
  }
  if (auto* d = dynamic_cast<SQLRSSCDateConst*>(expr)) {
    qp_bindvar* bv = nullptr;
    // A date goes out as a long, told apart from an integer by its data_type, 7 instead of 3.
    _qp_operand* o = BindVariable(QpLong, 7, 4, ConstFlags, -1, &bv, pool);
    bv->value->value.lval = d->GetValue()->GetDate();
    return o;
  }
  if (dynamic_cast<SQLRSSCIndexing*>(expr)) return nullptr;
  if (auto* dy = dynamic_cast<SQLRSSCDyadic*>(expr)) {
    uint8_t op;
    if (dynamic_cast<SQLRSSCAdd*>(expr)) op = QP_ADD;
    else if (dynamic_cast<SQLRSSCSubtract*>(expr)) op = QP_SUB;
    else if (dynamic_cast<SQLRSSCMultiply*>(expr)) op = QP_MUL;
    else if (dynamic_cast<SQLRSSCDivide*>(expr)) op = QP_DIV;
    else if (dynamic_cast<SQLRSSCModulo*>(expr)) op = QP_MOD;
    else if (dynamic_cast<SQLRSSCConcatenate*>(expr)) op = QP_CONCAT;
    else return nullptr;
    _qp_operand* a = createQPoperand(dy->GetLeft(), ctx);
    _qp_operand* b = a ? createQPoperand(dy->GetRight(), ctx) : nullptr;
    if (!b) return nullptr;
    auto* sub = New<qp_subexpr>(pool);
    sub->op = op;
    sub->operand1 = a;
    sub->operand2 = b;
    return Operand(QpSubexpr, sub, pool);
  }
  if (auto* s = dynamic_cast<SQLRSSCSubstr*>(expr)) {
    _qp_operand* text = createQPoperand(s->GetOperand(0), ctx);
    _qp_operand* start = text ? createQPoperand(s->GetOperand(1), ctx) : nullptr;
    if (!start) return nullptr;
    _qp_operand* length = nullptr;
    // A missing length leaves operand4 null, but a length that is given and can't be translated
    // fails the whole expression.
    if (s->GetOperand(2) && !(length = createQPoperand(s->GetOperand(2), ctx))) return nullptr;
    auto* sub = New<qp_subexpr>(pool);
    sub->op = QP_INDEX;
    sub->operand1 = text;
    sub->operand2 = start;
    sub->operand4 = length;
    return Operand(QpSubexpr, sub, pool);
  }
  // Takes bind variables that already hold a long or a double, which means constants: a
  // parameter's value kind is still 0 and a column is no bind variable, so both are refused. The
  // stored value is not converted, just relabelled. An integer constant 20000 cast to a date keeps
  // its value, while data_type goes from 3 to 7 and the flags from 0x1002 to 0x1102.
  if (auto* cast = dynamic_cast<SQLRSSCReinterpretCast*>(expr)) {
    _qp_operand* o = createQPoperand(cast->GetOperand(), ctx);
    if (!o || o->kind != BindVar) return nullptr;
    auto* bv = static_cast<qp_bindvar*>(o->value.ptr);
    const int32_t kind = bv->value ? bv->value->kind : 0;
    if (kind != QpLong && kind != QpDouble) return nullptr;
    bv->bind_flags = static_cast<uint16_t>(bv->bind_flags | (kind == QpLong ? 0x0100 : 0x0200));
    switch (cast->GetTarget()) {
      case SQL_DATE: bv->data_type = 7; break;
      case SQL_TIMESTAMP: bv->data_type = 12; break;
      case SQL_INTERVAL_DAYS:
      case SQL_INTERVAL_SECONDS: bv->data_type = 3; break;
      default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(cast->GetTarget()));
    }
    bv->data_size = 4;
    return o;
  }
  if (auto* sq = dynamic_cast<SQLRSSCScalarSubquery*>(expr)) {
    _qps_query* q = createQPsubquery(sq->GetSubquery(), ctx);
    return q ? Operand(QpSubquery, q, pool) : nullptr;
  }
  return nullptr;
}

_qp_expr_node* createQPexprnode(SQLRSSCSearchCond* condition, SQLQPContext* ctx) {
  const int32_t pool = ctx->pool;
  if (auto* a = dynamic_cast<SQLRSSCAnd*>(condition)) return Combine(a->GetConditions(), QP_NODE_AND, ctx);
  if (auto* o = dynamic_cast<SQLRSSCOr*>(condition)) return Combine(o->GetConditions(), QP_NODE_OR, ctx);
  // The node format is given no NOT: the inner condition is translated first and then reversed in
  // place.
  if (auto* n = dynamic_cast<SQLRSSCNot*>(condition)) {
    _qp_expr_node* inner = createQPexprnode(n->GetCondition(), ctx);
    if (inner) Negate(inner);
    return inner;
  }
  if (auto* c = dynamic_cast<SQLRSSCComparison*>(condition)) {
    const int32_t oper = ComparisonOperator(c->GetOperator());
    // Row values of equal length are taken apart element by element; what remains is sent as it
    // stands, each side as a single operand or a value list.
    if (c->GetLeft().size() > 1 && c->GetLeft().size() == c->GetRight().size())
      return RowComparison(oper, c->GetLeft(), c->GetRight(), 0, ctx);
    _qp_operand* a = ListOperand(c->GetLeft(), 0, c->GetLeft().size(), ctx);
    _qp_operand* b = a ? ListOperand(c->GetRight(), 0, c->GetRight().size(), ctx) : nullptr;
    return b ? Compare(oper, a, b, pool) : nullptr;
  }
  if (auto* b = dynamic_cast<SQLRSSCBetween*>(condition)) return Between(b, ctx);
  if (auto* in = dynamic_cast<SQLRSSCInSet*>(condition)) {
    _qp_operand* v = createQPoperand(in->GetValue(), ctx);
    if (!v) return nullptr;
    const auto& set = in->GetSet();
    // The set is one contiguous array of bind records, so each member must translate to a bind
    // variable; a column or a computed value among them rejects the condition.
    auto* fix = New<qp_fix_set>(pool);
    fix->count = static_cast<int32_t>(set.size());
    fix->elements = static_cast<qp_bindvar*>(SQLQPAlloc(sizeof(qp_bindvar) * set.size(), pool));
    for (size_t i = 0; i < set.size(); ++i) {
      _qp_operand* m = createQPoperand(set[i].get(), ctx);
      if (!m || m->kind != BindVar) return nullptr;
      // The record is copied, but the copy still points to the same value operand as the original.
      fix->elements[i] = *static_cast<qp_bindvar*>(m->value.ptr);
    }
    qp_bindvar* holder = nullptr;
    _qp_operand* s = BindVariable(QpsFixSet, 0, 0, 0, -1, &holder, pool);
    holder->value->value.ptr = fix;
    return Compare(QP_IN, v, s, pool);
  }
  if (auto* l = dynamic_cast<SQLRSSCLike*>(condition)) {
    _qp_operand* v = createQPoperand(l->GetValue(), ctx);
    _qp_operand* p = v ? createQPoperand(l->GetPattern(), ctx) : nullptr;
    return p ? Compare(QP_LIKE, v, p, pool) : nullptr;
  }
  if (auto* in = dynamic_cast<SQLRSSCInSubquery*>(condition)) {
    _qp_operand* v = createQPoperand(in->GetValue(), ctx);
    _qps_query* q = v ? createQPsubquery(in->GetSubquery(), ctx) : nullptr;
    return q ? Compare(QP_IN, v, Operand(QpSubquery, q, pool), pool) : nullptr;
  }
  if (auto* ex = dynamic_cast<SQLRSSCExists*>(condition)) {
    _qps_query* q = createQPsubquery(ex->GetSubquery(), ctx);
    // EXISTS has no left operand and is built without asking the DBMS layer's condition check.
    return q ? Leaf(QP_EXISTS, nullptr, Operand(QpSubquery, q, pool), pool) : nullptr;
  }
  return nullptr;
}

namespace {

// The condition of an outer join as reference conditions against its
// inner table, at the head of the sub-query's WHERE list. Every term must
// be an equality of a column of the inner table with a column of the
// preserved side (a join of two tables) or with a value (a join to one
// constant row); its first operand becomes the inner table's column, which
// the query layer writes into the sub-query's FROM as an outer join.
// False for a term of any other form.
bool AddJoinTerms(SQLRSSCSearchCond* condition, _qps_query* q, const qs_table* inner, bool to_constant,
                  SQLQPContext* ctx) {
  if (!condition || !PushItems(q, ctx)) return false;
  _qp_expr_node* n = createQPexprnode(condition, ctx);
  // The level is popped before the result is looked at, so the map is balanced on failure too.
  ctx->stack->Pop();
  if (!n) return false;
  // A condition joined by OR ends up as one non-leaf node, which the loop below then refuses.
  n = SQLQPAsAndMembers(n, ctx->pool);
  const auto table_of = [](const _qp_operand* o) -> const qs_table* {
    return o && o->kind == QpColumn && o->value.ptr ? static_cast<const qp_column*>(o->value.ptr)->table : nullptr;
  };
  for (_qp_expr_node* m = n; m; m = m->next) {
    if (!(m->flags & QP_NODE_LEAF) || !m->child) return false;
    auto* e = static_cast<qp_expr*>(m->child);
    const qs_table* a = table_of(e->operand1);
    const qs_table* b = table_of(e->operand2);
    // Exactly one side must belong to the inner table: inner.x = inner.y is refused, and so is a
    // term that doesn't mention the inner table. A bind variable counts as having no table.
    if (e->oper != QP_EQ || (a == inner) == (b == inner)) return false;
    // The inner table's column always ends up first, so 5 = t.x is stored as t.x, 5.
    if (b == inner) std::swap(e->operand1, e->operand2);
    const _qp_operand* other = e->operand2;
    if (to_constant ? !other || other->kind != BindVar : !table_of(other)) return false;
    e->oper = QP_REF_CLEAR;
  }
  // q->where changes only after all terms have passed. On an earlier return some terms may already
  // be rewritten, and the callers drop the query.
  SQLQPLast(n)->next = q->where;
  SQLQPLink(n, QP_NODE_AND);
  q->where = n;
  return true;
}

// A left outer join of two sub-queries: the inner (right) side's rows may
// be missing, so it must bring no WHERE list of its own (that would drop
// the rows without a match) and be one table.
_qps_query* OuterJoinSubquery(SQLRSLeftOuterJoin* join, SQLQPContext* ctx) {
  if (!join->GetCondition()) return nullptr;
  _qps_query* left = createQPsubquery(join->GetLeft(), ctx);
  _qps_query* right = left ? createQPsubquery(join->GetRight(), ctx) : nullptr;
  // The checks must precede Merge, which puts the right side's tables and WHERE list among the
  // left's, where they can no longer be told apart.
  if (!right || right->where || !right->tables || right->tables->next) return nullptr;
  const qs_table* inner = right->tables;
  _qps_query* q = Merge(left, right, ctx);
  return AddJoinTerms(join->GetCondition(), q, inner, false, ctx) ? q : nullptr;
}

// One constant row outer-joined to a table: the table's matching rows, or
// one row of nulls. The table is the inner side; a WHERE list of its own
// would run after the join and drop the row of nulls, so there must be
// none.
_qps_query* ConstOuterJoinSubquery(SQLRSConstLeftOuterJoin* join, SQLQPContext* ctx) {
  _qps_query* q = createQPsubquery(join->GetChild(), ctx);
  if (!q || q->where || !q->tables || q->tables->next) return nullptr;
  return AddJoinTerms(join->GetCondition(), q, q->tables, true, ctx) ? q : nullptr;
}

}  // namespace

// Works from the innermost row source outwards: the fetch supplies the query, and each node above
// rewrites that same record in place. Other row sources give null, but a sort or a prepared set at
// this place is treated as an internal error and aborts.
_qps_query* createQPsubquery(SQLRowSource* rs, SQLQPContext* ctx) {
  if (auto* f = dynamic_cast<SQLRSQDBFetch*>(rs)) return f->createQPsubquery(ctx);
  if (dynamic_cast<SQLRSSort*>(rs)) SQLAbort(__FILE__, __LINE__, "Unexpected; subqueries can't contain an order by clause");
  if (dynamic_cast<SQLRSPrepare*>(rs))
    SQLAbort(__FILE__, __LINE__, "Unexpected; subqueries can't contain an \"as prepared set\"");
  if (auto* join = dynamic_cast<SQLRSCrossJoin*>(rs)) {
    _qps_query* left = createQPsubquery(join->GetLeft(), ctx);
    _qps_query* right = left ? createQPsubquery(join->GetRight(), ctx) : nullptr;
    return right ? Merge(left, right, ctx) : nullptr;
  }
  if (auto* join = dynamic_cast<SQLRSLeftOuterJoin*>(rs)) return OuterJoinSubquery(join, ctx);
  if (auto* join = dynamic_cast<SQLRSConstLeftOuterJoin*>(rs)) return ConstOuterJoinSubquery(join, ctx);
  if (auto* filter = dynamic_cast<SQLRSFilter*>(rs)) {
    // The child comes first, because the filter's column ids refer to the child's select items.
    _qps_query* q = createQPsubquery(filter->GetChild(), ctx);
    if (!q) return nullptr;
    if (!PushItems(q, ctx)) return nullptr;
    _qp_expr_node* n = filter->GetCondition() ? createQPexprnode(filter->GetCondition(), ctx) : nullptr;
    ctx->stack->Pop();
    if (!n) return nullptr;
    // For a filter a OR b over a query with WHERE c the result is (a OR b) AND c; without the
    // wrapping, the relinking below would make it a AND b AND c.
    n = SQLQPAsAndMembers(n, ctx->pool);
    SQLQPLast(n)->next = q->where;
    SQLQPLink(n, QP_NODE_AND);
    q->where = n;
    return q;
  }
  if (auto* p = dynamic_cast<SQLRSProject*>(rs)) {
    _qps_query* q = createQPsubquery(p->GetChild(), ctx);
    const intList* cols = p->GetColumns();
    if (!q || !cols || !cols->Head()) return nullptr;
    // The first projected column is the one kept; it moves to slot 0 and the item count drops to
    // 1. An id outside the child's items gives null.
    const int c = cols->Head()->element;
    if (c < 0 || c >= q->n_out) return nullptr;
    const dbs_column* base = q->out_cols[c]->column;
    if (base && (base->flags & (DBS_COL_ARRAY | DBS_COL_COMPRESSED))) return nullptr;
    q->out_cols[0] = q->out_cols[c];
    q->n_out = 1;
    return q;
  }
  if (auto* g = dynamic_cast<SQLRSGroup*>(rs)) {
    _qps_query* q = createQPsubquery(g->GetChild(), ctx);
    const SQLGroupSpecList* specs = g->GetSpecs();
    if (!q || !specs || !specs->Head()) return nullptr;
    const SQLGroupSpec& spec = specs->Head()->element;
    if (g->GetGroupColumns() && g->GetGroupColumns()->Head()) return nullptr;  // a grouped sub-query
    if (spec.kind == SQLGroupSpec::CountStar) {
      // COUNT(*) has no column of its own, so it names the query's first table and leaves the
      // column null.
      auto* col = New<qp_column>(ctx->pool);
      col->table = q->tables;
      col->code = QPC_COUNT | QPC_AGGREGATE;
      q->out_cols[0] = col;
    } else {
      if (spec.columnId < 0 || spec.columnId >= q->n_out) return nullptr;
      qp_column* src = q->out_cols[spec.columnId];
      if (src->column && (src->column->flags & (DBS_COL_ARRAY | DBS_COL_COMPRESSED))) return nullptr;
      // The aggregate code goes on a copy, so the child's item record keeps the code it had for
      // anything else that refers to it.
      auto* col = New<qp_column>(ctx->pool);
      *col = *src;
      col->code = spec.kind == SQLGroupSpec::GroupColumn
                      ? SQLQP_NAMED
                      : SQLQPAggregateCode(spec.setFunc, SQL_UNDEFINED, true);
      q->out_cols[0] = col;
    }
    q->n_out = 1;
    return q;
  }
  return nullptr;
}
