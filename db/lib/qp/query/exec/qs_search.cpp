// Search operations: one table of a query read through the framework's
// table cursor, along an index between a lower and an upper key built from
// the query's conditions (which bound wins, which bounds conflict, which are
// inclusive), or as a full table scan; rows are checked against the range
// and published to the bound columns of the table's view.
#include <cmath>
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"

namespace {

// Reads the rows of one table search and copies them to the bound columns of its view.
// srch_next_row drives it: in state 2 srch_prepare reduces each key part's conditions to a lower
// and an upper bound and encodes them, the cursor is put on the right index, and state 3 fetches.
// srch_fetch repeats three steps: srch_next_key writes the wanted key into the table's row buffer
// and picks a read kind, the cursor reads, and chk_valid_row sets the part states that steer the
// next key. The row buffer is both key and result, so it must stay unchanged between reads.
enum Cls { C_EQ, C_GT, C_GE, C_LT, C_LE, C_BAD };

// Folds the REF operators into equality and the QP_H* operators into their plain counterparts, so
// the bound rules need five cases. The order of the enumerators is also the row and column order
// of the table in srch_cmp_bounds, so neither can be reordered alone.
Cls op_class(int32_t op) {
  switch (op) {
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return C_EQ;
    case QP_GT: case QP_HGT: return C_GT;
    case QP_GE: case QP_HGE: return C_GE;
    case QP_LT: case QP_HLT: return C_LT;
    case QP_LE: case QP_HLE: return C_LE;
    default: return C_BAD;
  }
}

// Depends on the REF operators being numbered as one block with no other operator between its two
// ends.
bool is_ref(int32_t op) { return op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF; }

// The constant value of a bound element (kind QpNullValue for NULL).
int elem_value(const srch_elem* e, _qp_operand** value, QpScratch* scratch) {
  return qp_operand_value(value, e->operand, scratch);
}

int compare_values(const _qp_operand* a, const _qp_operand* b) { return qp_do_compare(a, b); }

// Bound comparison: 1 p replaces q, 0 q stays, 2 no value satisfies both,
// -1 an internal error.
int srch_cmp_bounds(const srch_elem* p, const srch_elem* q) {
  const Cls cp = op_class(p->op), cq = op_class(q->op);
  if (cp == C_BAD || cq == C_BAD) {
    qp_exception(__FILE__, __LINE__, "bound operator %d", cp == C_BAD ? p->op : q->op);
    return -1;
  }
  int r = 0;
  const srch_elem* a = p;
  const srch_elem* b = q;
  // Compares value by value along the cat chains, as for a tuple: (5, 3) against (5, 7) is equal
  // on the first value and decided by the second. The loop stops at the first difference or when
  // one chain ends.
  for (;;) {
    QpScratch sa, sb;
    _qp_operand *va, *vb;
    if (elem_value(a, &va, &sa) != 0 || elem_value(b, &vb, &sb) != 0) return -1;
    r = compare_values(va, vb);
    if (r != 0 || !a->cat || !b->cat) break;
    a = a->cat;
    b = b->cat;
  }
  if (r == 0) {
    if (!a->cat && !b->cat) {
      // Same value on both sides, row p against column q. With p > 5 and q >= 5 the entry is 1,
      // since the strict bound is tighter; > 5 against < 5 gives 2, while >= 5 against <= 5 gives
      // 0 because the value 5 still fits.
      static const int table[5][5] = {
          {0, 2, 0, 2, 0},  // =
          {2, 0, 1, 2, 2},  // >
          {0, 0, 0, 2, 0},  // >=
          {2, 2, 2, 0, 1},  // <
          {0, 2, 0, 0, 0},  // <=
      };
      return table[cp][cq];
    }
    // A shorter bound covers a whole group of longer keys. As >= or < it stands before the group,
    // as > or <= behind it, so a longer p with the same leading values compares as greater or
    // smaller accordingly. Against a short equality the longer p wins, as it says more.
    if (!b->cat) {  // q's chain ended first
      if (cq == C_EQ) return 1;
      r = (cq == C_GE || cq == C_LT) ? 1 : -1;
    } else {  // p's chain ended first
      if (cp == C_EQ) return 0;
      r = (cp == C_GE || cp == C_LT) ? -1 : 1;
    }
  }
  // From here r is the order of the two values. Two lower bounds keep the larger one, while a
  // lower bound above an upper bound or an equality leaves no value: > 7 against = 5 returns 2.
  if (cp == C_GE || cp == C_GT) {
    if (cq == C_GE || cq == C_GT) return r > 0 ? 1 : 0;
    return r > 0 ? 2 : 0;
  }
  if (cp == C_LE || cp == C_LT) {
    if (cq == C_LE || cq == C_LT) return r < 0 ? 1 : 0;
    return r < 0 ? 2 : 0;
  }
  // An equality p that satisfies the range bound q replaces it, being the tighter of the two. Two
  // different equalities fall through to the conflict at the end.
  if (cq == C_GE || cq == C_GT) return r < 0 ? 2 : 1;
  if (cq == C_LE || cq == C_LT) return r > 0 ? 2 : 1;
  return 2;
}

// An operator of the opposite side yields false, as do the strict ones; equality counts as
// inclusive at both ends.
bool inclusive(int32_t op, bool lower) {
  if (op == QP_EQ || op == QP_BETWEEN || is_ref(op)) return true;
  return lower ? (op == QP_GE || op == QP_HGE) : (op == QP_LE || op == QP_HLE);
}

void trace_conflict(int line, const srch_elem* a, const srch_elem* b) {
  if (!qp_traced(XQ_DETAIL)) return;
  qp_trace(0, "Conflict[%d] \n", line);
  qp_dump_node(a->operand, 1);
  qp_dump_node(b->operand, 1);
}

// Bounds of one key part: 1 done, 0 a NULL value, 2 conflicting bounds,
// -1 an error. Encodes into *low and, when separate, *high.
int srch_part_bounds(srch_oper* s, srch_oper_col* part, unsigned char** low, unsigned char** high) {
  // The flags are worked out anew at each preparation, because other operand values can make a
  // different bound win.
  part->bflags &= static_cast<uint8_t>(~(SRCH_LO_INCL | SRCH_HI_INCL));
  srch_elem* lo = nullptr;
  srch_elem* hi = nullptr;
  auto null_check = [](const srch_elem* e) {
    QpScratch scratch;
    _qp_operand* v;
    if (elem_value(e, &v, &scratch) != 0) return -1;
    if (v->kind == QpNullValue) {
      if (qp_traced(XQ_DETAIL)) qp_trace(0, "NULL value for key(part)\n");
      return 0;
    }
    return 1;
  };
  // All equalities must agree. The first becomes the candidate and the others are compared with
  // it, so a = 3 and a = 4 end here as a conflict, while a repeated a = 3 is harmless.
  for (srch_elem* e = part->equal; e; e = e->next) {
    const int n = null_check(e);
    if (n <= 0) return n;
    if (!lo) {
      lo = e;
      continue;
    }
    QpScratch sa, sb;
    _qp_operand *va, *vb;
    if (elem_value(e, &va, &sa) != 0 || elem_value(lo, &vb, &sb) != 0) return -1;
    if (compare_values(va, vb) != 0) {
      trace_conflict(471, e, lo);
      return 2;
    }
  }
  if (lo) hi = lo;
  // One side's elements: each must leave room for the other side's chosen
  // bound, and the tighter one is chosen.
  auto side = [&](srch_elem* list, srch_elem** chosen, srch_elem* other, int conflict_line) {
    // The elements are tested in list order, and a NULL value ends the whole part with 0, even
    // when a tighter bound has already been chosen.
    for (srch_elem* e = list; e; e = e->next) {
      const int n = null_check(e);
      if (n <= 0) return n;
      if (other) {
        const int c = srch_cmp_bounds(e, other);
        if (c < 0) return -1;
        if (c == 2) {
          trace_conflict(conflict_line, e, other);
          return 2;
        }
      }
      if (!*chosen) {
        *chosen = e;
      } else {
        // An equality already chosen withstands a plain range bound. A chained bound starting with
        // the same value replaces it: with a = 5, the bound (a, b) > (5, 3) becomes the start
        // because it says more about the following part.
        const int c = srch_cmp_bounds(e, *chosen);
        if (c < 0) return -1;
        if (c == 1) *chosen = e;
      }
    }
    return 1;
  };
  // The lower side runs first, against the equality if there is one. The upper side is then
  // checked against the lower bound just chosen, so a > 7 with a < 5 is caught in the second call.
  int r = side(part->lower, &lo, hi, 523);
  if (r != 1) return r;
  r = side(part->upper, &hi, lo, 580);
  if (r != 1) return r;
  if (lo && inclusive(lo->op, true)) part->bflags |= SRCH_LO_INCL;
  if (hi && inclusive(hi->op, false)) part->bflags |= SRCH_HI_INCL;
  if (lo) {
    if (build_key(lo->operand, low, part->column) < 0) return -1;
  } else {
    fill_min_max_key(low, part->column, 0);
  }
  // With an equality on each part both pointers name the same memory and one encoding serves as
  // start and end. Otherwise a missing upper bound is filled with the largest value of the column,
  // as a missing lower bound is with the smallest.
  if (s->high_key != s->low_key) {
    if (hi) {
      if (build_key(hi->operand, high, part->column) < 0) return -1;
    } else {
      fill_min_max_key(high, part->column, 1);
    }
  }
  // Kept beside the encoded keys because srch_next_key and compare_part still need the cat chains,
  // which the key bytes of this part do not hold.
  part->lo_bound = lo;
  part->hi_bound = hi;
  return 1;
}

QsView* table_view(const srch_oper* s) { return static_cast<QsView*>(s->table->view); }

// 1 the range is ready, 0 no row can match, -1 an error.
int srch_prepare(srch_oper* s) {
  s->sflags &= static_cast<uint16_t>(~SRCH_REF_NULL);
  qs_table* t = s->table;
  QsView* view = table_view(s);
  if (s->mode == SRCH_FTS) {
    // A full scan needs an index for its order: the one already recorded on the table, or index 1
    // when that is zero.
    if (!s->key) s->key = dbs_dict_index_by_number(table_dd(t), t->index ? t->index : 1);
    s->sflags |= SRCH_FTS_FIRST;
    if (!(view && (view->vflags & VIEW_DESC)))
      s->sflags |= SRCH_FORWARD;
    else
      s->sflags &= static_cast<uint16_t>(~SRCH_FORWARD);
    return 1;
  }
  // Allocated at the first preparation and reused later. For a key length of 10, equality on all
  // parts takes 21 bytes with both keys at offset 10; otherwise it takes 31 bytes with the upper
  // key at offset 20.
  if (!s->key_mem) {
    bool all_equal = true;
    for (int i = 0; i < s->n_cols; ++i)
      if (!s->cols[i].equal) all_equal = false;
    s->key_len = dbs_dict_key_length(s->key);
    s->key_mem = static_cast<unsigned char*>(qp_alloc(s->key_len * (all_equal ? 2 : 3) + 1));
    if (!s->key_mem) {
      qp_error("Out of memory for the keys of %s", t->name);
      return -1;
    }
    s->low_key = s->key_mem + s->key_len;
    s->high_key = all_equal ? s->low_key : s->key_mem + 2 * s->key_len;
  }
  // A REF search, or equality on all parts of an index without duplicates, can hit one row at
  // most. srch_next_key then asks for an exact read and stops after it.
  if ((s->sflags & SRCH_REF) || (s->low_key == s->high_key && !s->key->dupl)) s->sflags |= SRCH_ONE_ROW;
  s->sflags &= static_cast<uint16_t>(~(SRCH_HAS_LOWER | SRCH_HAS_UPPER));
  unsigned char* low = s->low_key;
  unsigned char* high = s->high_key;
  for (int i = 0; i < s->n_cols; ++i) {
    srch_oper_col* part = &s->cols[i];
    const int r = srch_part_bounds(s, part, &low, &high);
    if (r < 0) return -1;
    // A comparison with NULL matches no row, so an ordinary search ends here. A REF search counts
    // as ready instead and carries SRCH_REF_NULL.
    if (r == 0) {
      if (s->sflags & SRCH_REF) {
        s->sflags |= SRCH_REF_NULL;
        part->pstate = PART_POSITION;
        return 1;
      }
      if (qp_traced(XQ_DETAIL)) qp_trace(0, "Srch: NULL value result\n");
      return 0;
    }
    if (r == 2) {
      if (qp_traced(XQ_DETAIL)) qp_trace(0, "Srch: No/Conflicting conditions\n");
      return 0;
    }
    // Parts fixed by an equality do not count as having a range, even if they also carry range
    // conditions.
    if (!part->equal) {
      if (part->lower) s->sflags |= SRCH_HAS_LOWER;
      if (part->upper) s->sflags |= SRCH_HAS_UPPER;
    }
    part->pstate = PART_POSITION;
  }
  // The view's direction takes precedence over the search's own flags. Without either, the scan
  // goes backward when the first part has nothing but an upper bound: for a <= 5 it starts at 5
  // and runs down to the beginning of the index, so it starts on a bound instead of at the far
  // end.
  bool forward;
  if (view && (view->vflags & (VIEW_ASC | VIEW_DESC)))
    forward = (view->vflags & VIEW_ASC) != 0;
  else if (s->sflags & (SRCH_ASC | SRCH_DESC))
    forward = (s->sflags & SRCH_ASC) != 0;
  else
    forward = !(s->n_cols > 0 && !s->cols[0].equal && !s->cols[0].lower && s->cols[0].upper);
  if (forward)
    s->sflags |= SRCH_FORWARD;
  else
    s->sflags &= static_cast<uint16_t>(~SRCH_FORWARD);
  if (qp_traced(XQ_DETAIL)) {
    qp_trace(0, "Srch condition for %s:\n", t->name);
    qp_dump_srch(s, 1);
  }
  return 1;
}

// Offset of key part i inside a key.
int part_offset(const srch_oper* s, int i) {
  // Parts lie back to back in the encoded keys, unlike in the row, where each column has its own
  // offset. With sizes 4, 2 and 8, part 2 starts at 6.
  int at = 0;
  for (int k = 0; k < i; ++k) at += dbs_dict_column_size(s->cols[k].column);
  return at;
}

// The advanced position is dropped, since the column offset already says where the value goes.
void fill_part(unsigned char* row, const dbs_column* c, int which) {
  unsigned char* at = row + c->offset;
  fill_min_max_key(&at, c, which);
}

// The next read: a read kind (0 beyond, 1 at or beyond, 2 following,
// 3 first, 4 exact), or -1 when no more rows can come.
int srch_next_key(srch_oper* s) {
  if (s->mode == SRCH_FTS) {
    if (s->sflags & SRCH_FTS_FIRST) {
      s->sflags &= static_cast<uint16_t>(~SRCH_FTS_FIRST);
      return 3;
    }
    return 2;
  }
  const bool forward = (s->sflags & SRCH_FORWARD) != 0;
  const unsigned char* start = forward ? s->low_key : s->high_key;
  unsigned char* row = s->table->row;
  // The first part is in this state after a preparation, or when chk_valid_row asked for a new
  // position from part 0.
  const bool first_positioning = s->n_cols > 0 && s->cols[0].pstate == PART_POSITION;
  if (!first_positioning && (s->sflags & SRCH_ONE_ROW)) {
    if (qp_traced(XQ_DETAIL)) qp_trace(0, "Only one result expected\n");
    return -1;
  }
  int kind = -1;
  bool all_at_end = true;
  const srch_elem* pending = nullptr;
  for (int i = 0; i < s->n_cols; ++i) {
    srch_oper_col* part = &s->cols[i];
    const dbs_column* c = part->column;
    const int size = dbs_dict_column_size(c);
    const srch_elem* bound = forward ? part->lo_bound : part->hi_bound;
    const bool incl = (part->bflags & (forward ? SRCH_LO_INCL : SRCH_HI_INCL)) != 0;
    switch (part->pstate) {
      case PART_POSITION:
        // The previous part's bound was a tuple and its next value applies here. The part's own
        // bound takes over if it is tighter; otherwise the tuple value is encoded directly, as the
        // start key does not contain it, and the read kind set by the head of the tuple stays.
        if (pending) {
          const srch_elem* used = pending;
          if (bound) {
            const int c2 = srch_cmp_bounds(bound, pending);
            if (c2 < 0) return -1;
            if (c2 == 1) used = bound;
          }
          if (used == bound) {
            kind = incl ? 1 : 0;
            std::memcpy(row + c->offset, start + part_offset(s, i), static_cast<size_t>(size));
          } else {
            unsigned char* at = row + c->offset;
            if (build_key(used->operand, &at, c) < 0) return -1;
          }
          pending = used->cat;
        } else if (kind == 0) {
          // An earlier part is exclusive, so its whole group must be skipped. For a > 5 on index
          // (a, b), the forward key is (5, largest) and the read goes beyond it, which lands on
          // the first a above 5.
          fill_part(row, c, forward ? 1 : 0);
        } else if (bound) {
          kind = incl ? 1 : 0;
          std::memcpy(row + c->offset, start + part_offset(s, i), static_cast<size_t>(size));
          pending = bound->cat;
        } else {
          // Without a start bound the part begins at its extreme value in scan direction, so no
          // row of the group is passed over.
          fill_part(row, c, forward ? 0 : 1);
        }
        break;
      case PART_DONE:
        // The earlier parts are at their end values and this one is past its own, so later rows
        // lie outside the range. For part 0 this holds at once.
        if (all_at_end) {
          if (qp_traced(XQ_DETAIL)) qp_trace(0, "No more rows expected (MAX)\n");
          return -1;
        }
        // This group is exhausted but a later one may match. With a >= 1 and b <= 5, the row (1,
        // 6) leads to the key (1, largest), read beyond, and the scan goes on with the next a.
        fill_part(row, c, forward ? 1 : 0);
        kind = 0;
        break;
      // Parts inside the range or at their end keep the value of the last row, which is still in
      // the row buffer and forms the leading part of the next key.
      default: break;
    }
    if (part->pstate != PART_AT_END) all_at_end = false;
  }
  // No part asked for a position: either the search starts without a start bound, or the last row
  // was in range and the next one follows it.
  if (kind < 0) kind = first_positioning ? 3 : 2;
  if (s->sflags & SRCH_ONE_ROW) kind = 4;
  return kind;
}

// The row's value of key part i against a bound's encoding (and its cat
// chain): <0 before, 0 equal, >0 beyond, in scan order.
int compare_part(srch_oper* s, int i, const unsigned char* key, const srch_elem* bound, bool forward, int* error) {
  // The first value is compared in its encoded form. The chain values are not in the key, so they
  // are compared as operands with the columns of the following parts. The index is a local copy,
  // so the caller's part number is untouched.
  const dbs_column* c = s->cols[i].column;
  dbs_column* list[2] = {const_cast<dbs_column*>(c), nullptr};
  int d = dbs_dict_compare_cols(s->table->row + c->offset, key + part_offset(s, i), list, 1);
  for (const srch_elem* cat = bound ? bound->cat : nullptr; d == 0 && cat && i + 1 < s->n_cols; cat = cat->cat) {
    ++i;
    const dbs_column* next = s->cols[i].column;
    QpScratch sa, sb;
    _qp_operand row_value{};
    if (define_operand(&row_value, s->table->row + next->offset, next->type, dbs_dict_column_size(next), next, &sa) != 0) {
      *error = 1;
      return 0;
    }
    _qp_operand* v;
    if (qp_operand_value(&v, cat->operand, &sb) != 0) {
      *error = 1;
      return 0;
    }
    if (next->type == DBS_T_STRING && row_value.kind == QpString && v->kind == QpString)
      d = qp_strcmp_len(static_cast<const char*>(row_value.value.ptr), static_cast<const char*>(v->value.ptr),
                        dbs_dict_column_size(next));
    else
      d = qp_do_compare(&row_value, v);
  }
  // Turned round for a backward scan, so that negative means before the start in either direction.
  return forward ? d : -d;
}

void set_from(srch_oper* s, int i, uint8_t state) {
  for (int k = i; k < s->n_cols; ++k) s->cols[k].pstate = state;
}

// 1 the row is inside the range, 0 position again, -1 an error.
int chk_valid_row(srch_oper* s) {
  const bool forward = (s->sflags & SRCH_FORWARD) != 0;
  const uint8_t start_side = forward ? SRCH_LO_SIDE : SRCH_HI_SIDE;
  const uint8_t end_side = forward ? SRCH_HI_SIDE : SRCH_LO_SIDE;
  // Stays true while the earlier parts sit exactly on their start bounds. Then a value before the
  // start means the read returned a row ahead of the requested key, which is an error. Once a part
  // has moved past its start, later parts may begin anew at low values.
  bool guard = true;
  for (int i = 0; i < s->n_cols; ++i) {
    srch_oper_col* part = &s->cols[i];
    part->pstate = PART_INSIDE;
    int error = 0;
    if (part->bflags & start_side) {
      const srch_elem* bound = forward ? part->lo_bound : part->hi_bound;
      const bool incl = (part->bflags & (forward ? SRCH_LO_INCL : SRCH_HI_INCL)) != 0;
      const int d = compare_part(s, i, forward ? s->low_key : s->high_key, bound, forward, &error);
      if (error) return -1;
      if (d < 0 && guard) {
        const dbs_dd* dd = table_dd(s->table);
        log_mesg(__FILE__, __LINE__, "chk_valid_row", 0, "Wrong row returned for table %s%03d", s->table->name,
                 dd ? dd->phys_company : 0);
        drvhook::set_errno(305);
        qp_error("Wrong row returned for table %s%03d", s->table->name, dd ? dd->phys_company : 0);
        return -1;
      }
      if (d > 0) {
        guard = false;
      } else if (d < 0 || !incl) {
        // With a >= 1 and b >= 5, the row (2, 3) after (1, 7) is such a fresh start: b is
        // positioned again and the next key is (2, 5). An exclusive bound hit exactly is skipped
        // in the same way.
        set_from(s, i, PART_POSITION);
        return 0;
      }
    } else {
      guard = false;
    }
    if (part->bflags & end_side) {
      const srch_elem* bound = forward ? part->hi_bound : part->lo_bound;
      const bool incl = (part->bflags & (forward ? SRCH_HI_INCL : SRCH_LO_INCL)) != 0;
      const int d = compare_part(s, i, forward ? s->high_key : s->low_key, bound, forward, &error);
      if (error) return -1;
      if (d > 0 || (d == 0 && !incl)) {
        set_from(s, i, PART_DONE);
        // Parts just before this one that are at their end value have nothing left either. With a
        // <= 3 and b <= 5, the row (3, 6) marks both as done and the search ends; for (2, 6) part
        // a is still inside and the scan moves to the next a.
        for (int k = i - 1; k >= 0 && s->cols[k].pstate == PART_AT_END; --k) s->cols[k].pstate = PART_DONE;
        return 0;
      }
      if (d == 0) part->pstate = PART_AT_END;
    }
  }
  return 1;
}

// Rows of the table are the read kinds 0 to 4, columns are forward and backward. An exact read has
// no direction, hence the same action twice. A negative kind must be handled before the call.
int read_action(int kind, bool forward) {
  static const int actions[5][2] = {{9, 17}, {11, 19}, {5, 7}, {1, 3}, {13, 13}};
  return actions[kind][forward ? 0 : 1];
}

// 1 an error, 2 no more rows, 3 a row (or a result without a row).
int srch_fetch(srch_oper* s) {
  qs_table* t = s->table;
  const dbs_dd* dd = table_dd(t);
  // Goes round until a row passes all checks. Each turn computes a new key from the part states,
  // so a rejected row leads to a jump or to the following row.
  for (;;) {
    const int kind = srch_next_key(s);
    if (kind < 0) return 2;
    const int action = read_action(kind, (s->sflags & SRCH_FORWARD) != 0);
    int r;
    // Reported with an error number treated below as the end of data, so a table without access
    // yields no rows instead of a failure.
    if (t->tflags & T_NO_ACCESS) {
      dbs_errno = 111;
      r = -1;
    } else {
      r = dbs_exec_row_id(t->cursor_id, action, t->row, dd->row_length);
    }
    if (r < 0) {
      const int32_t e = dbs_errno;
      if (e == 208) continue;
      if (e == 110 || e == 111) return 2;
      qp_set_errno(e);
      qp_error("Read row error %d on %s%03d\n", e, t->name, dd->phys_company);
      return 1;
    }
    // A full scan has no bounds to check, and srch_next_key simply continues with the following
    // row.
    if (s->mode != SRCH_FTS) {
      const int v = chk_valid_row(s);
      if (v < 0) return 1;
      if (v == 0) continue;
    }
    if (t->tflags & T_DUPCHECK) {
      const int seen = qp_dup_seen(t);
      if (seen != 0) continue;
    }
    t->read_state = 2;
    return 3;
  }
}

void publish(qs_bound_array& a, const qs_table* t) {
  for (int i = 0; i < a.count; ++i) {
    qp_bound_col* b = a.cols[i];
    if (!b->column) continue;
    // A value is copied from the row only when a row was read; in other read states the column
    // gets a state alone and its old bytes stay.
    if (t->read_state == 2) {
      b->state = 3;
      std::memcpy(b->value, t->row + b->column->offset, static_cast<size_t>(b->size));
    } else {
      b->state = t->read_state == 3 ? 5 : 4;
    }
  }
}

void srch_publish_row(srch_oper* s) {
  QsView* v = table_view(s);
  if (!v) return;
  publish(v->ext_cols, s->table);
  publish(v->int_cols, s->table);
}

}  // namespace

// Clearing both fields makes the next start attach a cursor again and choose the index again.
void srch_detach_cursor(qs_table* t) {
  if (t->cursor_id) dbs_detach_cursor(t->cursor_id);
  t->cursor_id = 0;
  t->index = 0;
}

// A running search goes back to state 2, so the bounds are rebuilt from current values. The cursor
// stays attached and is reused. The chained elements must be walked too, as their operands hold
// values of their own.
void srch_reset(srch_oper* s) {
  if (s->state != 1 && s->state != 2) s->state = 2;
  void* ctx[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < s->n_cols; ++i)
    for (srch_elem* list : {s->cols[i].equal, s->cols[i].lower, s->cols[i].upper})
      for (srch_elem* e = list; e; e = e->next)
        for (srch_elem* c = e; c; c = c->cat) qp_walk_operand(c->operand, WALK_RESET, ctx, 0);
}

// Returns 0 for a row, 1 for no more rows and -1 for an error. After the end the state is 2 again,
// so a further call starts the search from the beginning.
int srch_next_row(srch_oper* s) {
  qs_table* t = s->table;
  const dbs_dd* dd = table_dd(t);
  if (s->state == 2) {
    const int r = srch_prepare(s);
    if (r <= 0) return r == 0 ? 1 : -1;
    if (!t->cursor_id) {
      if (dbs_attach_cursor(&t->cursor_id, qp_current_query->session_id, dd->table_name, dd->phys_company, 1) != 0) {
        qp_error("Cannot attach a cursor to %s%03d (error %d)", t->name, dd->phys_company, dbs_errno);
        return -1;
      }
      t->index = 0;
    }
    // The order is changed only when the cursor is not already on that index; after attaching, the
    // recorded index is 0.
    const int number = s->key ? s->key->number : 1;
    if (number != t->index) {
      int32_t argument = number;
      const int32_t action = DBS_T_CHANGE_ORDER | 3;
      if (dbs_exec_table_id(t->cursor_id, action, &argument) != 0) {
        if (dbs_errno == DBS_E_NO_TABLE)
          qp_error("Table %s%03d does not exist", t->name, dd->phys_company);
        else
          qp_error("Change order (to idx %d) error %d on %s%03d", number, dbs_errno, t->name, dd->phys_company);
        return -1;
      }
      t->index = static_cast<uint8_t>(number);
    }
    qp_perm_refresh(t);
    s->state = 3;
  }
  switch (srch_fetch(s)) {
    case 1: return -1;
    case 2:
      s->state = 2;
      srch_detach_cursor(t);
      return 1;
    case 3:
      srch_publish_row(s);
      return 0;
    default:
      QP_ILLEGAL();
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Key encoding.

int build_key(_qp_operand* operand, unsigned char** position, const dbs_column* c) {
  // The position moves on by the full column width before anything can fail, so the following
  // parts keep their offsets whatever happens to this one.
  unsigned char* at = *position;
  const int width = dbs_dict_column_size(c);
  *position += width;
  QpScratch scratch;
  _qp_operand* v = operand;
  // Plain constants are used as they are; anything else is evaluated first, and the scratch must
  // live until the key is written.
  if (operand->kind != QpLong && operand->kind != QpDouble && operand->kind != QpString) {
    if (qp_operand_value(&v, operand, &scratch) != 0) return -1;
  }
  if (v->kind == QpNullValue) return dbs_is_sql_driver() ? 1 : 0;
  const bool is_int = v->kind == QpLong;
  const bool is_real = v->kind == QpDouble;
  const double real = is_real ? static_cast<qp_real*>(v->value.ptr)->value : 0;
  auto wrong = [&](const char* what) {
    log_mesg(__FILE__, __LINE__, "build_key", 0, "Wrong QPoperand type %d assigned to %s (column %s)", v->kind, what,
             c->name);
    return 0;
  };
  // Values outside the column's range go to its nearest end instead of wrapping: 40000 for a SHORT
  // becomes 32767, and 300 for a CHAR becomes 255, not 44. Fractions are cut off first in these
  // two types, so 3.7 becomes 3.
  auto clamp = [](double x, double lo, double hi) { return x > hi ? hi : (x < lo ? lo : x); };
  switch (c->type) {
    case DBS_T_CHAR: {
      // byte columns compare unsigned: the whole range 0..255 is a key value
      if (!is_int && !is_real) return wrong("CHAR");
      const double x = is_int ? v->value.lval : std::trunc(real);
      at[0] = static_cast<unsigned char>(clamp(x, 0, 255));
      return 0;
    }
    case DBS_T_SHORT: {
      if (!is_int && !is_real) return wrong("SHORT");
      const double x = is_int ? v->value.lval : std::trunc(real);
      qp_put_be16(at, static_cast<int32_t>(clamp(x, -32768, 32767)));
      return 0;
    }
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME:
      if (!is_int && !is_real) return wrong("LONG");
      qp_put_be32(at, is_int ? v->value.lval : qp_double_to_long(real));
      return 0;
    case DBS_T_FLOAT:
      if (!is_int && !is_real) return wrong("FLOAT");
      float_in(clamp(is_int ? v->value.lval : real, -9.999999999999e31, 9.999999999999e31), at);
      return 0;
    case DBS_T_DOUBLE:
      if (!is_int && !is_real) return wrong("DOUBLE");
      double_in(is_int ? v->value.lval : real, at);
      return 0;
    case DBS_T_STRING: case DBS_T_TSTRING: {
      if (v->kind != QpString) return wrong("STRING");
      const char* text = static_cast<const char*>(v->value.ptr);
      // Text is cut at the column width and padded with blanks, without a terminator: "AB" in a
      // column of width 5 is stored with three trailing blanks.
      size_t n = std::strlen(text);
      if (n > static_cast<size_t>(width)) n = static_cast<size_t>(width);
      std::memcpy(at, text, n);
      std::memset(at + n, ' ', static_cast<size_t>(width) - n);
      return 0;
    }
    default:
      qp_trace(0, "Unimplemented type in build_key %d\n", c->type);
      return 0;
  }
}

namespace {
// The characters of the smallest and largest text key values, set when the
// query processor starts (the same for every query).
uint32_t g_text_limits[4];  // one-byte min, max; multibyte min, max
// Lets fill_min_max_key fetch the limits itself if nobody has set them before the first key is
// built.
bool g_text_limits_set = false;
}  // namespace

void qs_set_key_limits() {
  g_text_limits[0] = VSS_1B_min();
  g_text_limits[1] = VSS_1B_max();
  g_text_limits[2] = VSSmin();
  g_text_limits[3] = VSSmax();
  g_text_limits_set = true;
}

// Writes the smallest value for which = 0 and the largest otherwise, and advances the position
// like build_key, so both can be mixed while a key is assembled part by part.
void fill_min_max_key(unsigned char** position, const dbs_column* c, int which) {
  if (!g_text_limits_set) qs_set_key_limits();
  unsigned char* at = *position;
  const int width = dbs_dict_column_size(c);
  *position += width;
  switch (c->type) {
    case DBS_T_CHAR: std::memset(at, which ? 0xFF : 0x00, static_cast<size_t>(width)); return;
    case DBS_T_SHORT: qp_put_be16(at, which ? 32767 : -32768); return;
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: qp_put_be32(at, which ? INT32_MAX : INT32_MIN); return;
    // Lies just outside the limits to which build_key clamps a FLOAT, so a filled part encloses
    // all condition values.
    case DBS_T_FLOAT: float_in(which ? 1.0e32 : -1.0e32, at); return;
    case DBS_T_DOUBLE: double_in(which ? 9.999999999999e75 : -9.999999999999e75, at); return;
    case DBS_T_STRING:
      VSSmbs_replicate(reinterpret_cast<char*>(at), g_text_limits[which ? 1 : 0], width);
      return;
    case DBS_T_TSTRING:
      VSSmbs_replicate(reinterpret_cast<char*>(at), g_text_limits[which ? 3 : 2], width);
      return;
    default: QP_ILLEGAL(); return;
  }
}

// The result is that of qp_strcmp_len, unchanged; the trace output is the sole addition.
int qp_cmp_text_len(const _qp_operand* a, const _qp_operand* b, int length) {
  const int r = qp_strcmp_len(static_cast<const char*>(a->value.ptr), static_cast<const char*>(b->value.ptr), length);
  if (qp_traced(XQ_DETAIL))
    qp_trace(0, "CmpStr '%s' and '%s' len %d ret %d\n", static_cast<const char*>(a->value.ptr),
             static_cast<const char*>(b->value.ptr), length, r);
  return r;
}
