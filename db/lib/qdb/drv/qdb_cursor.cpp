// Query-layer cursors: creation in the request's pool, the four opens,
// the set-up after generation (plan bits, bind-list copies, value buffers
// by the DBMS's alignment rule), the iteration family and null flags.
#include "db/lib/qdb/drv/qdb_cursor.h"

#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/drv/qdb_gen_int.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Opens and drives the cursors of the query layer. An open allocates a zeroed QdbCursor in the
// request's pool, has the generator produce the statement and its bind lists, and then lets
// cursor_setup choose the plan bits and allocate value buffers from those lists. When a select is
// split into steps, its cursor becomes a parent that serves step 1 itself, while child_iteration
// opens, executes and fetches a further cursor for each later step through the dbs_server slots.
// The parent's step field records where reading stands, and qdb_exec_iter_cursors sets it back to
// 1 for a new run.
enum : int32_t { NO_MEMORY = 501, END_OF_ROWS = 110, MAX_FETCH_ARRAY = 1000 };
// Bits of the request's copy_flags. The COPY bits say that a list would not outlive the open and
// must move to the pool; OUTPUT_PREPARED says that the output needs no further set-up.
enum : int32_t { COPY_WHERE = 0x1, COPY_SET = 0x2, OUTPUT_PREPARED = 0x4 };

// Allocates zeroed memory that belongs to the cursor's pool. A size of 0 is raised to 1, so an
// empty list still gets a pointer and null can only mean failure, for which the error number is
// already set.
void* take(QdbCursor* c, int32_t size) {
  void* p = mal_allocater(size > 0 ? size : 1, MAL_ID_POOL | MAL_ZERO | MAL_TRACKED, c->pool, nullptr);
  if (!p) drvhook::set_errno(NO_MEMORY);
  return p;
}

int new_cursor(DbsSession* session, DbsTable* table, int32_t kind, intptr_t pool, QdbCursor** out) {
  // A pool id must be positive. On this and the next failure *out is left untouched.
  if (pool <= 0) return qdb_internal("malid");
  auto* c = static_cast<QdbCursor*>(
      mal_allocater(sizeof(QdbCursor), MAL_ID_POOL | MAL_ZERO | MAL_TRACKED, static_cast<int32_t>(pool), nullptr));
  if (!c) {
    drvhook::set_errno(NO_MEMORY);
    return -1;
  }
  c->session = session;
  c->table = table;
  c->kind = kind;
  c->pool = static_cast<int32_t>(pool);
  c->position[0] = c->position[1] = -1;
  *out = c;
  return 0;
}

// The dictionary column decides when the entry is flagged for it, otherwise the entry's own words
// do. With two-byte characters a type 8 length of 10 becomes 20 bytes.
void type_len_in(const QdbBind& e, int* type, int* len) {
  if ((e.bind_flags & QDB_BIND_COLUMN) && e.column) {
    *type = e.column->type;
    *len = e.column->size;
  } else {
    *type = e.word4;
    *len = e.word5;
  }
  if (*type == 8 && qdb_dialect().char_width == 2) *len *= 2;
}

// Works like type_len_in, except that a column pointer is enough here and no flag is asked for.
void type_len_out(const dbs_out_bind& e, int* type, int* len) {
  if (e.column) {
    *type = e.column->type;
    *len = e.column->size;
  } else {
    *type = e.type;
    *len = e.size;
  }
  if (*type == 8 && qdb_dialect().char_width == 2) *len *= 2;
}

// Places every row of every entry by the alignment rule; with `rows` null
// only measures. The size is measured by the same walk that places, so
// that the rows always lie inside the block.
template <class Entry, class TypeLen>
int32_t place(const Entry* entries, int count, int32_t array_size, TypeLen type_len, char* values, void** rows) {
  int32_t offset = 0;
  for (int i = 0; i < count; ++i) {
    int type = 0, len = 0;
    type_len(entries[i], &type, &len);
    for (int r = 0; r < array_size; ++r) {
      // align returns the padding to add, not the aligned offset. If it pads to multiples of 4,
      // two rows of length 6 start at 0 and 8 and the size is 14. Offsets count from the start of
      // the block.
      offset += qdb_dialect().align(type, offset);
      // The rows of one entry lie together: with an array size of 10, row 2 of entry 1 is slot 12.
      if (rows) rows[i * array_size + r] = values + offset;
      offset += len;
    }
  }
  return offset;
}

template <class Entry, class TypeLen>
int alloc_buffers(QdbCursor* c, const Entry* entries, int count, int32_t array_size, TypeLen type_len, QdbBuffers* b) {
  *b = QdbBuffers{};
  b->array_size = array_size;
  const QdbDialect& d = qdb_dialect();
  // Without this property the indicators pointer stays null.
  if (d.prop1 & QDB_P1_INDICATORS) {
    b->indicators = static_cast<char*>(take(c, count * array_size * d.indicator_width));
    if (!b->indicators) return -1;
  }
  // The first walk measures and the second one places, so both must get the same entries, array
  // size and type_len.
  b->size = place(entries, count, array_size, type_len, nullptr, nullptr);
  b->values = static_cast<char*>(take(c, b->size));
  b->rows = static_cast<void**>(take(c, static_cast<int32_t>(sizeof(void*)) * count * array_size));
  if (!b->values || !b->rows) return -1;
  place(entries, count, array_size, type_len, b->values, b->rows);
  return 0;
}

// An input list: copied into the cursor's pool when it lives in the
// caller's frame, typed, and given its buffers.
int setup_bind_list(QdbCursor* c, QdbBindList** list, bool copy, QdbBuffers* buffers) {
  QdbBindList* l = *list;
  if (copy) {
    auto* head = static_cast<QdbBindList*>(take(c, sizeof(QdbBindList)));
    auto* entries = static_cast<QdbBind*>(take(c, static_cast<int32_t>(sizeof(QdbBind)) * l->count));
    if (!head || !entries) return -1;
    // Only the entries in use are copied, and the copy is shallow: pointers inside an entry still
    // lead to the caller's data.
    std::memcpy(entries, l->entries, sizeof(QdbBind) * static_cast<size_t>(l->count));
    *head = *l;
    // The head was copied whole, so it still points at the old entries until this line.
    head->entries = entries;
    *list = l = head;
  }
  int32_t array_size = 1;
  if (c->plan & QDB_PLAN_ARRAY_INSERT) {
    // The DBMS's array size, or the rows a caller asks for while the array
    // insert switch is off (a block of the framework's inserts), within
    // the DBMS's limit of an insert.
    constexpr int32_t kMostInsertRows = 1000;
    const int32_t max = !qdb_dialect().array_insert && l->array_size > 1 ? kMostInsertRows : qdb_dialect().max_array_size;
    // A size from 1 to max is taken as asked; anything else becomes max. With the switch off, 200
    // stays 200 and 5000 becomes 1000.
    array_size = l->array_size > 0 && l->array_size <= max ? l->array_size : max;
  }
  auto* e = static_cast<QdbBind*>(l->entries);
  // The hook must run before alloc_buffers, which takes its lengths from the same entries. It gets
  // the operand of the same index, or null when the cursor holds no operands, as in the inserts,
  // updates and deletes opened here.
  if (qdb_dialect().in_value_type)
    for (int i = 0; i < l->count; ++i)
      if ((e[i].bind_flags & QDB_BIND_TYPED) && qdb_dialect().in_value_type(&e[i], c->operands ? c->operands[i] : nullptr) < 0)
        return -1;
  return alloc_buffers(c, e, l->count, array_size, type_len_in, buffers);
}

int cursor_setup(QdbCursor* c, QdbOpenRequest* r) {
  const QdbDialect& d = qdb_dialect();
  if (!d.align) return qdb_internal("db_align");
  // An empty WHERE list is turned into null, so later code need only test the pointer or the plan
  // bit.
  if (r->where && r->where->count > 0)
    c->plan |= QDB_PLAN_WHERE;
  else
    r->where = nullptr;
  if (r->set && r->set->count > 0) c->plan |= QDB_PLAN_SET;
  if (r->output && r->output->count > 0) c->plan |= QDB_PLAN_OUTPUT;
  // The DBMS must support array fetching before the dialect's default or a hint counts. A hint
  // overrides the default, and if both hint bits are set, enabling wins.
  if (c->kind == 1 && (d.prop1 & QDB_P1_ARRAY_FETCH)) {
    if (d.array_fetch) c->plan |= QDB_PLAN_ARRAY_FETCH;
    if (r->array_fetch & 0x1) {
      c->plan |= QDB_PLAN_ARRAY_FETCH;
      drvhook::log(0x4, "Hint used: array fetching enabled");
    } else if (r->array_fetch & 0x2) {
      c->plan &= ~QDB_PLAN_ARRAY_FETCH;
      drvhook::log(0x4, "Hint used: array fetching disabled");
    }
  }
  // This has to be settled before the SET list is set up, because setup_bind_list reads the bit to
  // choose the number of rows.
  if (c->kind == 2 && (d.prop1 & QDB_P1_ARRAY_INSERT) && (d.array_insert || (r->set && r->set->array_size > 1)))
    c->plan |= QDB_PLAN_ARRAY_INSERT;
  if (c->plan & QDB_PLAN_SET) {
    if (setup_bind_list(c, &r->set, (r->copy_flags & COPY_SET) != 0, &c->set_buffers) != 0) return -1;
    c->set = r->set;
  }
  if (c->plan & QDB_PLAN_WHERE) {
    if (setup_bind_list(c, &r->where, (r->copy_flags & COPY_WHERE) != 0, &c->where_buffers) != 0) return -1;
    c->where = r->where;
    if (r->copy_flags & COPY_WHERE)
      for (int i = 0; i < r->n_operands; ++i)
        if (r->operands[i] && r->operands[i]->kind == BindVar)
          static_cast<qp_bindvar*>(r->operands[i]->value.ptr)->spare = 0;  // numbered again next time
  }
  if (c->plan & QDB_PLAN_OUTPUT) {
    c->output = r->output;
    if (c->plan & QDB_PLAN_ARRAY_FETCH) {
      // A size of 0 means the dialect's default. The limit applies to both sources, so 5000
      // becomes 1000.
      int32_t size = r->output->array_size ? r->output->array_size : d.default_array_size;
      if (size > MAX_FETCH_ARRAY) {
        size = MAX_FETCH_ARRAY;
        drvhook::log(0x4, "\nArray size exceeds limit: reduced to %d", MAX_FETCH_ARRAY);
      }
      c->array_size = size;
    } else {
      c->array_size = 1;
    }
    // A request that comes in with the bit set, as a tree-form plan marked QP_PLAN_PREPARED
    // causes, skips the type hook and gets no output buffers here.
    if (!(r->copy_flags & OUTPUT_PREPARED)) {
      auto* e = static_cast<dbs_out_bind*>(r->output->entries);
      if (d.out_value_type)
        for (int i = 0; i < r->output->count; ++i)
          if (!e[i].column && d.out_value_type(&e[i]) < 0) return -1;
      if (alloc_buffers(c, e, r->output->count, c->array_size, type_len_out, &c->output_buffers) != 0) return -1;
      r->copy_flags |= OUTPUT_PREPARED;
    }
  }
  if (r->buffer) drvhook::log(0x100, "\nSQL> %s", r->buffer);
  drvhook::log(0x4, "\nPlan : 0%o ", static_cast<unsigned>(c->plan));
  return 0;
}

// The output list of a tree-form plan: one entry per select item.
dbs_bind_list* plan_outputs(QdbCursor* c, qp_db_plan* q) {
  auto* list = static_cast<dbs_bind_list*>(take(c, sizeof(dbs_bind_list)));
  auto* e = static_cast<dbs_out_bind*>(take(c, static_cast<int32_t>(sizeof(dbs_out_bind) * q->column_count)));
  if (!list || !e) return nullptr;
  for (int i = 0; i < q->column_count; ++i) {
    const qp_column* col = q->columns[i];
    const int32_t func = col->code & QPC_FUNC_MASK;
    // Functions other than COUNT and AVG return a value of the column's own type, so the
    // dictionary column describes the result. An average needs its own type, since the average of
    // whole numbers need not be whole.
    if (col->column && func != QPC_COUNT && func != QPC_AVG) {
      e[i].column = const_cast<dbs_column*>(col->column);
      e[i].kind = 9;
    } else if (func == QPC_AVG) {
      e[i].type = 5;
      e[i].size = 8;
    } else {
      e[i].type = 3;  // COUNT
      e[i].size = 4;
    }
  }
  list->entries = e;
  list->count = static_cast<int32_t>(q->column_count);
  // Without this hint the size stays 0, which cursor_setup replaces by the default.
  if (q->hints && (q->hints->present & 0x08)) list->array_size = static_cast<int16_t>(q->hints->array_size);
  return list;
}

// Leaves at most one cursor of a family marked as executed. The others lose the mark, so a step
// that is reached again is executed again before its next fetch.
void clear_executed(QdbCursor* parent, QdbCursor* except) {
  if (parent != except) parent->state &= ~QDB_CS_EXECUTED;
  for (int s = 0; s + 1 < parent->steps && parent->children; ++s)
    if (parent->children[s] && parent->children[s] != except) parent->children[s]->state &= ~QDB_CS_EXECUTED;
}

// Fetches the next row from the current step or, when that is exhausted, from the first later step
// that has one. Steps are opened only when reached. The position moves on a successful fetch or at
// the end of the last step, not on an error.
int child_iteration(QdbCursor* c) {
  for (int s = c->step; s <= c->steps; ++s) {
    drvhook::debug("\nIteration cursor %p, step %d ", static_cast<void*>(c), s);
    // Step 1 is the parent itself, so step 2 sits in slot 0.
    QdbCursor*& slot = c->children[s - 2];
    if (!slot || !(slot->state & QDB_CS_OPENED)) {
      // All the steps share this one plan copy, so the step number must be set right before each
      // open.
      c->copy->iter_step = s;
      void* handle = nullptr;
      if (!dbs_server->slot.open_cursor || dbs_server->slot.open_cursor(1, &handle, c->copy) < 0) return -1;
      slot = static_cast<QdbCursor*>(handle);
    }
    if (!(slot->state & QDB_CS_EXECUTED)) {
      int32_t rows = 0;
      if (dbs_server->slot.exec_cursor(slot, 0, &rows) < 0) return -1;
      clear_executed(c, slot);
    }
    if (dbs_server->slot.fetch_cursor(slot) == 0) {
      c->step = s;
      // An exhausted earlier step may have left END_OF_ROWS behind, which must not be seen next to
      // a fetched row.
      drvhook::set_errno(0);
      return 0;
    }
    slot->state &= ~QDB_CS_EXECUTED;
    // Only the end of the rows leads on to the next step; any other error ends the fetch.
    if (drvhook::get_errno() != END_OF_ROWS) return -1;
  }
  // One past the last step marks the family as finished, so a further fetch in mode 1 ends at
  // once.
  c->step = c->steps + 1;
  drvhook::set_errno(END_OF_ROWS);
  return -1;
}

// Both bits are needed. A step cursor comes from a plan marked as a copy and never gets
// QDB_PLAN_PARENT, so it does not iterate itself. The parent bit is set only after copy and
// children are allocated, so callers may use both without a test.
bool family(const QdbCursor* c) { return (c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT)) == (QDB_PLAN_ITER | QDB_PLAN_PARENT); }

// The WHERE list of a tree-form statement lives in the open's frame.
struct LocalWhere {
  QdbBind entries[QDB_MAX_BINDS];
  _qp_operand* operands[QDB_MAX_BINDS];
  QdbBindList list;
};

}  // namespace

int qdb_open_select_cursor(qp_db_plan* q, QdbCursor** out, QdbOpenRequest* r) {
  drvhook::log(0x200, "\nqdb_open_select_cursor");
  QdbCursor* c = nullptr;
  if (new_cursor(q->session, nullptr, 1, q->result_pool, &c) != 0) return -1;
  *out = c;
  // Scratch space for the generator. Whatever the cursor needs later is copied into the pool
  // before this is deleted.
  auto* local = new LocalWhere{};
  const bool tree = (q->flags & QP_PLAN_TREE) != 0;
  if (tree) {
    local->list = QdbBindList{local->entries, 0, 0};
    r->where = &local->list;
    r->copy_flags |= COPY_WHERE | ((q->flags & QP_PLAN_PREPARED) ? OUTPUT_PREPARED : 0);
    r->output = plan_outputs(c, q);
    if (!r->output) {
      delete local;
      return -1;
    }
  } else {
    // In the other form the plan is read as an array of pointers, with the output list in word 1
    // and the WHERE list in word 4. This branch asks for no copy, so those lists must outlive the
    // cursor.
    auto** words = reinterpret_cast<void**>(q);
    r->where = static_cast<QdbBindList*>(words[4]);
    r->output = static_cast<dbs_bind_list*>(words[1]);
  }
  if (!r->operands) r->operands = local->operands;
  int result = qdb_gen_select(q, r);
  if (result == 0) {
    // the operands stay with the cursor (null flags before each execution)
    if (r->n_operands) {
      c->operands = static_cast<_qp_operand**>(take(c, static_cast<int32_t>(sizeof(void*)) * r->n_operands));
      if (!c->operands) result = -1;
      else std::memcpy(c->operands, r->operands, sizeof(void*) * static_cast<size_t>(r->n_operands));
      c->n_operands = r->n_operands;
    }
  }
  if (result == 0) result = cursor_setup(c, r);
  // The request outlives this call, so it must not keep pointers into the scratch space. After a
  // successful set-up the WHERE pointer is already the pool's copy or null; the test below matters
  // when an earlier step failed.
  if (r->operands == local->operands) r->operands = nullptr;
  if (r->where == &local->list) r->where = nullptr;
  delete local;
  if (result != 0) return -1;
  // With fewer than two steps there is nothing to iterate, so the plan goes on as an ordinary one.
  if ((q->flags & QP_PLAN_ITERATIVE) && r->steps < 2) q->flags &= ~QP_PLAN_ITERATIVE;
  if (q->flags & QP_PLAN_ITERATIVE) {
    c->plan |= QDB_PLAN_ITER;
    if (!(q->flags & QP_PLAN_COPY)) {
      c->copy = static_cast<qp_db_plan*>(take(c, sizeof(qp_db_plan)));
      c->children = static_cast<QdbCursor**>(take(c, static_cast<int32_t>(sizeof(void*)) * r->steps));
      if (!c->copy || !c->children) return -1;
      *c->copy = *q;
      // The copy is shallow and is used again whenever a later step is opened, so the tables and
      // conditions it points to must last as long as the cursor iterates.
      c->copy->flags |= QP_PLAN_COPY | ((r->copy_flags & OUTPUT_PREPARED) ? QP_PLAN_PREPARED : 0);
      c->steps = r->steps;
      c->step = 1;
      c->plan |= QDB_PLAN_PARENT;
    }
  }
  // This must follow the copy above: it strips QP_PLAN_ITERATIVE and other bits from the caller's
  // plan, and the step cursors still need them.
  if ((c->plan & QDB_PLAN_OUTPUT) && !(q->flags & QP_PLAN_COPY)) q->flags &= QP_PLAN_TREE | QP_PLAN_LOCK;
  drvhook::log(0x200, "\nqdb_open_select_cursor done.");
  return 0;
}

namespace {

// The shared open for insert (2), update (3) and delete (4). The request pointer is cast according
// to kind, so the two must agree. *out is set before the text is generated, so a later failure
// still leaves the cursor with the caller.
int open_dml(int32_t kind, DbsSession* session, DbsTable* table, intptr_t pool, QdbBindList* keys, intptr_t options,
             QdbBindList* set, QdbCursor** out, QdbOpenRequest* r, void* request) {
  QdbCursor* c = nullptr;
  if (new_cursor(session, table, kind, pool, &c) != 0) return -1;
  *out = c;
  auto* local = new LocalWhere{};
  // With this option the generator fills a scratch WHERE list that is copied to the pool;
  // otherwise the caller's key list is used in place and must stay alive.
  if (options & 1) {
    local->list = QdbBindList{local->entries, 0, 0};
    r->where = &local->list;
    r->copy_flags |= COPY_WHERE;
  } else {
    r->where = keys;
  }
  r->set = set;
  if (!r->operands) r->operands = local->operands;
  int result;
  switch (kind) {
    case 2: result = qdb_gen_insert(static_cast<QdbInsertRequest*>(request), r); break;
    case 3: result = qdb_gen_update(static_cast<QdbUpdateRequest*>(request), r); break;
    default: result = qdb_gen_delete(static_cast<QdbDeleteRequest*>(request), r); break;
  }
  if (result == 0) result = cursor_setup(c, r);
  if (r->operands == local->operands) r->operands = nullptr;
  if (r->where == &local->list) r->where = nullptr;
  delete local;
  return result;
}

}  // namespace

int qdb_open_insert_cursor(QdbInsertRequest* ins, QdbCursor** out, QdbOpenRequest* r) {
  drvhook::log(0x200, "\nqdb_open_insert_cursor");
  // An insert has no WHERE, hence no keys and no options.
  if (open_dml(2, ins->table ? ins->table->session : nullptr, ins->table, ins->pool, nullptr, 0, ins->values, out, r,
               ins) != 0)
    return -1;
  drvhook::log(0x200, "\nqdb_open_insert_cursor done.");
  return 0;
}

int qdb_open_update_cursor(QdbUpdateRequest* up, QdbCursor** out, QdbOpenRequest* r) {
  drvhook::log(0x200, "\nqdb_open_update_cursor");
  if (open_dml(3, up->session, up->table, up->pool, up->keys, up->options, up->values, out, r, up) != 0) return -1;
  drvhook::log(0x200, "\nqdb_open_update_cursor done.");
  return 0;
}

int qdb_open_delete_cursor(QdbDeleteRequest* del, QdbCursor** out, QdbOpenRequest* r) {
  drvhook::log(0x200, "\nqdb_open_delete_cursor");
  return open_dml(4, del->session, del->table, del->pool, del->keys, del->options, nullptr, out, r, del);
}

// Returns 1 when the cursor should fetch from its own statement, 0 when a step cursor has fetched
// a row, and -1 on an error or at the end. Mode 1 stays at the current step; mode 2 moves on to
// the next one. With three steps, mode 2 at step 3 makes the step 4, so no cursor is tried and
// END_OF_ROWS is set.
int qdb_iter_step(QdbCursor* c, int mode) {
  if (!family(c)) return 1;
  drvhook::debug("\nIteration parent %p current step %d, mode %d.", static_cast<void*>(c), c->step, mode);
  if (mode == 1) {
    if (c->step < 2) return 1;
    if (c->step > c->steps) {
      drvhook::set_errno(END_OF_ROWS);
      return -1;
    }
    return child_iteration(c);
  }
  if (mode == 2) {
    ++c->step;
    return child_iteration(c);
  }
  return qdb_internal("iteration mode");
}

int qdb_close_iter_cursors(QdbCursor* c) {
  if (!family(c)) return 0;
  drvhook::debug("\nClosing iter cursors : %d : ", c->steps);
  int result = 0;
  // Three steps mean two slots, 0 and 1. A failed close does not stop the loop, and its slot is
  // cleared as well, so no step cursor is closed twice.
  for (int s = 0; s + 1 < c->steps; ++s) {
    if (!c->children[s]) continue;
    drvhook::debug("%p ", static_cast<void*>(c->children[s]));
    if (dbs_server->slot.close_cursor(c->children[s]) < 0) result = -1;
    c->children[s] = nullptr;
  }
  return result;
}

int qdb_break_iter_cursors(QdbCursor* c) {
  if (!family(c)) return 0;
  int result = 0;
  for (int s = 0; s + 1 < c->steps; ++s)
    if (c->children[s] && dbs_server->slot.break_cursor && dbs_server->slot.break_cursor(c->children[s]) < 0) result = -1;
  return result;
}

// Prepares a new run: reading starts again with the parent's own rows, and the step cursors stay
// open but must be executed again before they are fetched.
void qdb_exec_iter_cursors(QdbCursor* c) {
  if (!family(c)) return;
  for (int s = 0; s + 1 < c->steps; ++s)
    if (c->children[s]) c->children[s]->state &= ~QDB_CS_EXECUTED;
  c->step = 1;
}

void qdb_sql_layer_init() {
  DriverHooks h = drvhook::hooks();
  // Only the log hook is replaced; the others keep their values. The text is passed through %s
  // because SQL may contain percent signs, as in LIKE 'a%'.
  h.log = [](int32_t mask, const char* text) { dbs_log_printf(mask, "%s", text); };
  driver_set_hooks(h);
  qp_db_set_deadline_op([](void* cursor, int32_t deadline) {
    qdb_set_cursor_deadline(static_cast<QdbCursor*>(cursor), deadline);
  });
}

int qdb_cursor_kind(const QdbCursor* c) { return c->kind; }
void qdb_set_cursor_deadline(QdbCursor* c, int32_t deadline) { c->deadline = deadline; }
void qdb_set_cursor_row_limit(QdbCursor* c, int32_t rows) { c->row_limit = rows > 0 ? rows : 0; }
void qdb_nothing(QdbCursor*) {}

// Sets the null flag of each WHERE entry from the operand with the same index, so the operands
// must be at least as many as the entries.
void qdb_tree_mark_columns(_qp_operand* const* operands, QdbBindList* where) {
  if (!operands || !where) return;
  auto* e = static_cast<QdbBind*>(where->entries);
  for (int i = 0; i < where->count; ++i) {
    const _qp_operand* o = operands[i];
    bool null = false;
    if (o && o->kind == QpNullValue) null = true;
    if (o && o->kind == BindVar) {
      const auto* bv = static_cast<const qp_bindvar*>(o->value.ptr);
      if (bv->value && bv->value->kind == QpNullValue) null = true;
      // A bind variable tied to a bound column also counts as null when that column's state is 1,
      // 4 or 5.
      if ((bv->bind_flags & 0x1) && bv->column && bv->column->bind) {
        const int32_t state = bv->column->bind->state;
        null = null || state == 1 || state == 4 || state == 5;
      }
    }
    // The flag is cleared as well as set, since the same entry may have been null in the previous
    // execution.
    if (null)
      e[i].bind_flags |= QDB_BIND_NULL;
    else
      e[i].bind_flags &= ~QDB_BIND_NULL;
  }
}
