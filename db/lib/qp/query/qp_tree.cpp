// Condition trees: node creation with the process-wide serial number,
// pushing a node down, the end-of-query node, evaluation links, AND and OR
// joins, and freeing of permission trees built from freeable blocks.
#include "db/lib/qp/query/qp_query_int.h"

namespace {
// Builds, links and frees condition trees. A leaf's child is a qp_expr, an inner node's child is
// another list, and the flags of a list's first node tell whether it is an AND or an OR list.
// Trees grow through qp_tree_and, qp_tree_or and qp_node_push_down; qp_tree_link_eval then walks
// the finished shape and stores each leaf's successor, so it has to run again after a later change
// of shape.
uint32_t g_node_counter = 0;  // never reset; its low 16 bits become the id

_qp_expr_node* last_of(_qp_expr_node* list) {
  while (list->next) list = list->next;
  return list;
}

// Makes `side` an AND (bit 1) or OR (bit 2) list.
_qp_expr_node* as_list(_qp_expr_node* side, uint8_t bit) {
  if (side->flags & bit) return side;
  // A longer list of the other kind cannot just switch its flag, as its members would change
  // meaning. It goes whole under a new head: for (A OR B) AND C the head carries the AND bit, A
  // and B hang below it, and C becomes its sibling.
  if (side->next) {
    auto* head = static_cast<_qp_expr_node*>(qp_alloc(sizeof(_qp_expr_node), true));
    if (!head) return nullptr;
    head->flags = bit;
    head->child = side;  // id 0: the node counter is not used
    return head;
  }
  // A single node means the same as an AND and as an OR list, so the flag can be switched in
  // place.
  side->flags = static_cast<uint8_t>((side->flags & ~(QP_NODE_AND | QP_NODE_OR)) | bit);
  return side;
}

_qp_expr_node* join(_qp_expr_node* a, _qp_expr_node* b, uint8_t bit) {
  if (!a) return b;
  if (!b) return a;
  a = as_list(a, bit);
  b = as_list(b, bit);
  if (!a || !b) {
    qp_error("Out of memory joining condition lists");
    return nullptr;
  }
  // `b` is appended to the existing chain, so `a` stays the head unless as_list had to wrap it.
  // Callers should go on with the returned pointer.
  last_of(a)->next = b;
  return a;
}
}  // namespace

void* qp_alloc(int32_t size, bool tracked) {
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO | (tracked ? MAL_TRACKED : 0), qp_pool(), nullptr);
}

_qp_expr_node* qp_node_new(int32_t pool) {
  auto* node = static_cast<_qp_expr_node*>(mal_allocater(sizeof(_qp_expr_node), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (!node) return nullptr;
  // Ids wrap with the low 16 bits: counter 32768 gives -32768 and 65536 gives 0 again, so an id is
  // a label for traces and not a unique key.
  node->id = static_cast<int16_t>(static_cast<uint16_t>(g_node_counter));
  ++g_node_counter;
  return node;
}

_qp_expr_node* qp_node_push_down(_qp_expr_node* node, int copy) {
  _qp_expr_node* fresh = qp_node_new(qp_pool());
  if (!fresh) {
    qp_error("Out of memory pushing down node [%d]", node->id);
    return nullptr;
  }
  if (copy) {
    *fresh = *node;
    fresh->next = nullptr;  // a single-member list: the siblings stay with `node`
    fresh->flags = static_cast<uint8_t>((fresh->flags & ~(QP_NODE_OR | QP_NODE_SPLIT)) | QP_NODE_AND);
    // With `copy` the node keeps its address and its place among its siblings and becomes the
    // parent of its own copy. The copy took over the id as well, so both show the same number.
    node->child = fresh;
    node->flags = static_cast<uint8_t>(node->flags & ~QP_NODE_LEAF);
    return node;
  }
  fresh->flags = QP_NODE_AND;
  // Without `copy` the new node is the parent and the caller has to put it in the old place.
  // `node` keeps its next pointer, so the siblings after it move down with it.
  fresh->child = node;
  return fresh;
}

_qp_expr_node* qp_node_end_query() {
  _qp_expr_node* node = qp_node_new(qp_pool());
  if (!node) return nullptr;
  auto* expr = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
  if (!expr) return nullptr;
  expr->oper = QP_ENDQ;
  node->flags = QP_NODE_LEAF | QP_NODE_AND;
  node->child = expr;
  return node;
}

void qp_tree_link_eval(_qp_expr_node* list, _qp_expr_node* after) {
  if (!list) return;
  bool and_list = (list->flags & QP_NODE_AND) != 0;
  for (_qp_expr_node* node = list; node && node != after; node = node->next) {
    // In A AND (B OR C) AND D, A leads to the group, B and C both lead to D, and D leads to
    // `after`. Members of an OR list share one successor, because a single true member settles the
    // list.
    _qp_expr_node* successor = and_list ? (node->next ? node->next : after) : after;
    if (node->flags & QP_NODE_LEAF)
      node->next_eval = successor;
    else
      qp_tree_link_eval(static_cast<_qp_expr_node*>(node->child), successor);
  }
}

_qp_expr_node* qp_tree_and(_qp_expr_node* a, _qp_expr_node* b) { return join(a, b, QP_NODE_AND); }
_qp_expr_node* qp_tree_or(_qp_expr_node* a, _qp_expr_node* b) { return join(a, b, QP_NODE_OR); }

void qp_tree_free(_qp_expr_node* list) {
  while (list) {
    // The next pointer is read first, since the node is gone before the loop moves on.
    _qp_expr_node* next = list->next;
    if (list->flags & QP_NODE_LEAF) {
      auto* expr = static_cast<qp_expr*>(list->child);
      if (expr) {
        qp_operand_free(expr->operand1);
        qp_operand_free(expr->operand2);
        mal_free(expr);
      }
    } else {
      qp_tree_free(static_cast<_qp_expr_node*>(list->child));
    }
    mal_free(list);
    list = next;
  }
}

void qp_operand_free(_qp_operand* operand) {
  if (!operand) return;
  switch (operand->kind) {
    case QpString:
    case QpLong:
    case QpColumn:
      break;  // the text and the column belong to others
    case QpDouble:
      mal_free(operand->value.ptr);
      break;
    case QpSubexpr: {
      auto* sub = static_cast<qp_subexpr*>(operand->value.ptr);
      if (sub) {
        qp_operand_free(sub->operand1);
        qp_operand_free(sub->operand2);
        mal_free(sub);
      }
      break;
    }
    case BindVar: {
      auto* bind = static_cast<qp_bindvar*>(operand->value.ptr);
      if (bind) {
        qp_operand_free(bind->value);
        mal_free(bind);
      }
      break;
    }
    default:
      // An unlisted kind is reported, its value is left alone, and the operand block itself is
      // still freed below.
      qp_exception(__FILE__, __LINE__, "qp_operand_free: operand kind %d", operand->kind);
      break;
  }
  mal_free(operand);
}

// Turns the operand into a bind variable in place, so pointers to it stay valid. It has to be a
// column operand: value.ptr is taken as a qp_column without a look at the kind. On failure the
// operand is unchanged.
int qp_operand_to_bindvar(_qp_operand* operand) {
  auto* bind = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
  auto* value = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand)));
  if (!bind || !value) {
    qp_error("Out of memory making a bind variable");
    return -1;
  }
  *value = *operand;
  // The copy was taken before kind and pointer are overwritten below, so it still describes the
  // column.
  bind->value = value;
  bind->column = static_cast<qp_column*>(operand->value.ptr);
  bind->bind_flags = 1;
  operand->kind = BindVar;
  operand->value.ptr = bind;
  return 0;
}
