// SQL generation: selects from plans (tree form) and from key bind lists
// (simple form), inserts, updates and deletes; conditions, operands, binds,
// sub-queries and the FROM clause. Key comparisons over several columns
// and ranges are in qdb_keycmp.cpp, outer joins in qdb_oj.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_gen_int.h"
#include "db/lib/qdb/qdb_hooks.h"

namespace {

// The dialect is shared by the whole process: the functions below read it at the moment they write
// a piece. Changing it between two pieces of one statement would mix two DBMSs' syntax in the
// text.
QdbDialect g_dialect;
// qdb_gen_where sets it and qdb_gen_subquery clears it until that sub-query's own WHERE sets it
// again. Both put the earlier value back on their way out, so an outer clause goes on with its own
// setting. gen_condition reads it to decide whether a reference condition may be dropped.
bool g_in_where = false;  // inside a top-level WHERE clause

const char* const kFile = "qdb_gen.cpp";

}  // namespace

void qdb_set_dialect(const QdbDialect& dialect) { g_dialect = dialect; }
const QdbDialect& qdb_dialect() { return g_dialect; }
bool qdb_in_where() { return g_in_where; }

// Appends one formatted piece, whole or not at all. `out` stays on the terminating zero, so the
// next piece overwrites it and the text is a valid string between calls.
bool qdb_put(QdbSqlGen* gen, const char* format, ...) {
  if (gen->overflow) return false;
  va_list ap;
  va_start(ap, format);
  // `end` is the last byte of the buffer, so the 1 counts the terminator's place. With a 10-byte
  // buffer and nothing written, room is 10: a piece of 9 characters fits, one of 10 is refused.
  const size_t room = static_cast<size_t>(gen->end - gen->out) + 1;
  const int n = std::vsnprintf(gen->out, room, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    *gen->out = '\0';  // nothing of the piece stays
    // The flag stays set for the rest of the generation and turns later puts into no-ops. Callers
    // may therefore ignore single results and leave the report to qdb_gen_finish.
    gen->overflow = true;
    return false;
  }
  gen->out += n;
  return true;
}

// Takes back text written since `position`. Only the text goes back: bind entries and numbers
// handed out in the meantime stay counted, so a piece that may still be dropped must not have
// registered a bind.
void qdb_back_to(QdbSqlGen* gen, char* position) {
  // After an overflow the text is left as it is, because `out` then no longer stands where the
  // caller expects it.
  if (gen->overflow || position < gen->start) return;
  gen->out = position;
  *position = '\0';
}

// Reports a message and returns -1, so that callers can return the call itself. It leaves the
// error code alone. As an error climbs through nested operands, the levels that call this add
// their own line, from the innermost outwards. Texts over 511 characters are cut.
int qdb_fail(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  drvhook::mesg("%s", text);
  drvhook::flush_message(kFile, __LINE__);
  return -1;
}

// Unlike qdb_fail this also sets the error code, 215, before it reports, so the caller of an open
// sees an internal error. It returns -1 as well.
int qdb_exception(const char* keyword, const char* what) {
  drvhook::set_errno(215);
  drvhook::new_message(kFile, __LINE__, keyword);
  drvhook::mesg("\nInternal exception error :\n%s, args [1] : [%s] ", keyword, what);
  drvhook::flush_message(kFile, __LINE__);
  return -1;
}

int qdb_internal(const char* what) { return qdb_exception("Illegal condition", what); }

const char* qdb_dd_name(const dbs_dd* dd) { return dd->phys_name && *dd->phys_name ? dd->phys_name : dd->table_name; }

// A table without a dictionary is written under the name its own record carries; otherwise the
// dictionary's physical name goes first.
const char* qdb_table_name(const qs_table* t) {
  const auto* dd = static_cast<const dbs_dd*>(t->dd.dd);
  return dd ? qdb_dd_name(dd) : t->name;
}

const char* qdb_column_name(const dbs_column* c) { return c->dbms_name && *c->dbms_name ? c->dbms_name : c->name; }

// An entry for exactly this table number wins over the entry numbered -1, wherever the two stand
// in the list, which is why the loop goes on after it has met a -1. Null means that no hint is to
// be written.
const char* qdb_table_hint(const QdbSqlGen* gen, int32_t number) {
  const QdbDbmsHints* h = gen->hints;
  if (!h || !(h->flags & 0x2)) return nullptr;
  const char* fallback = nullptr;
  for (int i = 0; i < h->table_count; ++i) {
    if (h->table_numbers[i] == number) return h->table_texts[i];
    if (h->table_numbers[i] == -1) fallback = h->table_texts[i];
  }
  return fallback;
}

// The parts of an operand: a combined operand's parts, else the operand.
int qdb_parts(_qp_operand* operand, _qp_operand** parts, int room) {
  // A missing operand has no parts, so a pairwise comparison with it has nothing to write.
  if (!operand) return 0;
  _qp_operand** list = nullptr;
  if (operand->kind == QpCombined || operand->kind == QpValueList) list = static_cast<_qp_operand**>(operand->value.ptr);
  if (operand->kind == QpIndexCol) list = static_cast<qp_index_col*>(operand->value.ptr)->cols;
  if (!list) {
    parts[0] = operand;
    return 1;
  }
  int n = 0;
  // The part list ends with a null pointer. At most `room` parts are copied, so a caller that
  // needs the first part alone passes 1.
  while (list[n] && n < room) {
    parts[n] = list[n];
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Binds.

namespace {

// The number that qdb_add_bindvar stored in the variable's `spare` field. It means something only
// after the variable has been registered in the current generation, since an earlier statement may
// have left its own number there.
int32_t& bind_number(_qp_operand* operand) { return static_cast<qp_bindvar*>(operand->value.ptr)->spare; }

// Type code and length of a constant's class.
void constant_type(const _qp_operand* v, int32_t* type, int32_t* length) {
  // A missing value is treated like a NULL constant and takes the default, type 3 with length 4. A
  // string's length is measured here, without its terminator: "ABC" gives type 6, length 3.
  switch (v ? v->kind : QpNullValue) {
    case QpString:
      *type = 6;
      *length = static_cast<int32_t>(std::strlen(static_cast<const char*>(v->value.ptr)));
      break;
    case QpDouble: *type = 5; *length = 8; break;
    default: *type = 3; *length = 4; break;
  }
}

// The address of the value itself, not a copy. For a long it lies inside the operand, so the
// operand has to stay in place for as long as the bind entry is used.
void* value_address(_qp_operand* v) {
  if (!v) return nullptr;
  switch (v->kind) {
    case QpLong: return &v->value.lval;
    case QpDouble: return &static_cast<qp_real*>(v->value.ptr)->value;
    default: return v->value.ptr;
  }
}

// Takes type and length from the first source that applies: the column the variable is compared
// with, the type stated in the variable (flag 0x2), or the class of the constant. The entry is
// filled in place, but it does not count as used until qdb_add_bindvar moves past it.
int fill_bind(QdbBind* entry, qp_bindvar* bv) {
  int32_t type = 0, length = 0;
  entry->range = 0;
  entry->bind_flags = QDB_BIND_FILLED;
  entry->column = nullptr;
  if ((bv->bind_flags & 0x1) && bv->column && bv->column->column) {
    const dbs_column* c = bv->column->column;
    entry->column = const_cast<dbs_column*>(c);
    entry->bind_flags |= QDB_BIND_COLUMN;
    type = c->type;
    length = c->size;
    // The value's class is checked against the column's type. A long for a column of type 4 or 5
    // gets the convert flag, and so does a double for a type other than 4, 5, 6, 8 and 9. For a
    // type 5 column, a long is marked and a double is not.
    const int32_t vk = bv->value ? bv->value->kind : 0;
    if ((vk == QpLong && (type == 4 || type == 5)) || (vk == QpDouble && type != 4 && type != 5 && type != 6 && type != 8 &&
                                                       type != 9))
      entry->bind_flags |= QDB_BIND_CONVERT;
  } else if (bv->bind_flags & 0x2) {
    type = bv->data_type;
    length = bv->data_size;
    entry->bind_flags |= QDB_BIND_TYPED;
  } else {
    constant_type(bv->value, &type, &length);
  }
  // Types outside 1 to 12 are refused before a value address is stored; the caller turns this into
  // an internal error.
  if (type < 1 || type > 12) return -1;
  if (type == 6 || type == 8 || type == 9) entry->bind_flags |= QDB_BIND_TEXT;
  if ((entry->bind_flags & QDB_BIND_COLUMN) && bv->value && bv->value->kind == QpColumn)
    // a column of a row read before: its current value, as the row holds it
    entry->value = bv->column->bind ? bv->column->bind->value : nullptr;
  else
    entry->value = value_address(bv->value);
  entry->word4 = type;
  entry->word5 = length;
  return 0;
}

}  // namespace

int qdb_add_bind(QdbSqlGen* gen, _qp_operand* operand) {
  return qdb_add_bindvar(gen, static_cast<qp_bindvar*>(operand->value.ptr), operand);
}

// Registers a variable as the next WHERE bind. The list position, the operand slot and the count
// move together, so operand i belongs to entry i. They move only after the entry was filled, so a
// failed fill leaves the count as it was.
int qdb_add_bindvar(QdbSqlGen* gen, qp_bindvar* bv, _qp_operand* operand) {
  if (gen->n_binds >= QDB_MAX_BINDS) {
    qdb_internal("MaxInputBinds");
    return -1;
  }
  // The list is missing when the request came without a WHERE list; a condition with binds cannot
  // be written then.
  if (!gen->bind) return qdb_internal("bind without bind list");
  QdbBind* entry = gen->bind;
  if (fill_bind(entry, bv) != 0) {
    qdb_internal("bind type");
    return -1;
  }
  entry->bind_flags |= QDB_BIND_USED;
  if (bv->value && bv->value->kind == QpNullValue) entry->bind_flags |= QDB_BIND_NULL;
  // Numbers start at 1 and need not equal the entry's position plus one: in an update with
  // numbered binds the SET columns take the first numbers. After two SET columns, WHERE entry 0
  // gets number 3.
  bv->spare = gen->next_number++;
  if (gen->operands) gen->operands[gen->n_binds] = operand;
  ++gen->n_binds;
  ++gen->bind;
  return 0;
}

// A bind variable at its place in the text.
static int gen_bind(QdbSqlGen* gen, _qp_operand* operand) {
  auto* bv = static_cast<qp_bindvar*>(operand->value.ptr);
  if (!bv) return qdb_internal("bind without record");
  // A variable that stands for a fixed set is written as the set's list; its elements become binds
  // of their own and the variable itself gets no entry.
  if (bv->value && bv->value->kind == QpsFixSet) return qdb_tree_gen_sql(gen, bv->value);
  // Markers are matched by position, so the same operand written twice needs two entries, in the
  // order of the text. The bind is registered before the marker or its cast is written.
  if (g_dialect.marker) {
    if (qdb_add_bind(gen, operand) != 0) return -1;
    if ((bv->bind_flags & QDB_BV_HOST_CAST) && g_dialect.host_cast) return g_dialect.host_cast(gen, operand);
    return qdb_put(gen, "%s", g_dialect.marker) ? 0 : -1;
  }
  // numbered binds: registered at the first use, the same number after
  bool known = false;
  // Operands are recognised by their address. If one is used twice, the second place finds it in
  // the array and writes the same number, say :3 again, without a new entry. When the request has
  // no operand array, each use is registered anew.
  for (int i = 0; i < gen->n_binds && !known; ++i) known = gen->operands && gen->operands[i] == operand;
  if (!known && qdb_add_bind(gen, operand) != 0) return -1;
  return qdb_put(gen, ":%d", bind_number(operand)) ? 0 : -1;
}

static int gen_fix_set(QdbSqlGen* gen, _qp_operand* operand) {
  auto* set = static_cast<qp_fix_set*>(operand->value.ptr);
  // An empty set is refused here, and the code below relies on it: with at least one element the
  // text ends in a comma.
  if (!set || set->count <= 0 || !set->elements) return qdb_internal("empty fixed set");
  if (!qdb_put(gen, "(")) return -1;
  for (int i = 0; i < set->count; ++i) {
    // The elements have no operand of their own, so their slots in the operand array are null and
    // the search for known operands does not match them.
    if (qdb_add_bindvar(gen, &set->elements[i], nullptr) != 0) return -1;
    if (g_dialect.marker ? !qdb_put(gen, "%s,", g_dialect.marker) : !qdb_put(gen, ":%d,", set->elements[i].spare))
      return -1;
  }
  // The last comma becomes the closing bracket. Three elements numbered from 4 are first written
  // as "(:4,:5,:6," and end as "(:4,:5,:6)".
  gen->out[-1] = ')';
  return 0;
}

// ---------------------------------------------------------------------------
// Operands.

static const char* aggregate_name(int32_t code) {
  // The function sits above the low six bits of the code, hence the shift. Null tells the caller
  // that the column is plain.
  switch ((code & QPC_FUNC_MASK) >> 6) {
    case 1: return "MIN";
    case 2: return "MAX";
    case 3: return "SUM";
    case 4: return "AVG";
    case 5: return "COUNT";
    default: return nullptr;
  }
}

static bool in_scope(const QdbSqlGen* gen, const qs_table* table) {
  // Walks from the innermost sub-query outwards and compares table records, not names. A column
  // that refers to a table of an enclosing sub-query is therefore found too, and gets that table's
  // alias.
  for (const QdbScope* s = gen->scope; s; s = s->outer)
    for (int i = 0; i < s->count; ++i)
      if (s->tables[i] == table) return true;
  return false;
}

// A column of a select, or of a sub-query's own table, with its table's
// alias. In a delete or update a column of the statement's table (also one
// a sub-query refers to) is written with the alias "a" when the DBMS puts
// it after the table, else alone, and inside a sub-query with the table's
// name, where a table of the sub-query may have a column of that name.
static int gen_column(QdbSqlGen* gen, const qp_column* c) {
  if (!c || !c->table) return qdb_internal("column without table");
  // The name comes from the dictionary column when there is one, since the DBMS may know the
  // column under another name than the plan does.
  const char* name = c->column ? qdb_column_name(c->column) : c->name;
  if (!name) return qdb_internal("column without name");
  if (gen->kind == 1 || in_scope(gen, c->table)) return qdb_put(gen, "%s.%s", c->table->alias, name) ? 0 : -1;
  if (gen->dml_alias) return qdb_put(gen, "a.%s", name) ? 0 : -1;
  if (gen->scope && gen->dml_table) return qdb_put(gen, "%s.%s", qdb_dd_name(gen->dml_table), name) ? 0 : -1;
  return qdb_put(gen, "%s", name) ? 0 : -1;
}

// One item of a select list.
int qdb_gen_select_item(QdbSqlGen* gen, const qp_column* c) {
  const char* func = aggregate_name(c->code);
  if (!func) return gen_column(gen, c);
  // A function without a column is applied to the row as a whole.
  if (!c->column) return qdb_put(gen, "%s(*)", func) ? 0 : -1;
  // COUNT over a column is written as COUNT(*) as well, so it counts rows, including those in
  // which the column is NULL.
  if ((c->code & QPC_FUNC_MASK) == QPC_COUNT) return qdb_put(gen, "COUNT(*)") ? 0 : -1;
  const char* name = qdb_column_name(c->column);
  // Some DBMSs average an integer column in integer arithmetic. The cast makes the result a
  // floating-point one, under the type name that the dialect accepts.
  if ((c->code & QPC_FUNC_MASK) == QPC_AVG && (g_dialect.prop1 & QDB_P1_AVG_CAST))
    return qdb_put(gen, "%s(CAST(%s.%s AS %s))", func, c->table->alias, name,
                   (g_dialect.prop1 & QDB_P1_CAST_FLOAT) ? "FLOAT" : "DOUBLE")
               ? 0
               : -1;
  return qdb_put(gen, "%s(%s.%s)", func, c->table->alias, name) ? 0 : -1;
}

static int gen_subexpr(QdbSqlGen* gen, qp_subexpr* s) {
  const char* text = nullptr;
  switch (s->op) {
    case QP_ADD: text = "+"; break;
    case QP_SUB: text = "-"; break;
    case QP_MUL: text = "*"; break;
    case QP_DIV: text = "/"; break;
    case QP_CONCAT:
      // A dialect function takes over the whole expression; failing that the dialect's own
      // operator is used, and "||" when it has none.
      if (g_dialect.concatenate) return g_dialect.concatenate(gen, s);
      text = g_dialect.concat ? g_dialect.concat : "||";
      break;
    case QP_MOD:
      if (g_dialect.mod) return g_dialect.mod(gen, s->operand1, s->operand2);
      if (!qdb_put(gen, "MOD(") || qdb_tree_gen_sql(gen, s->operand1) != 0 || !qdb_put(gen, ",") ||
          qdb_tree_gen_sql(gen, s->operand2) != 0 || !qdb_put(gen, ")"))
        return qdb_fail("\nError in sub_expr operator");
      return 0;
    case QP_INDEX:
      if (g_dialect.substr) return g_dialect.substr(gen, s);
      if (!qdb_put(gen, "SUBSTR(") || qdb_tree_gen_sql(gen, s->operand1) != 0 || !qdb_put(gen, ",") ||
          qdb_tree_gen_sql(gen, s->operand2) != 0)
        return qdb_fail("\nError in sub_expr operator");
      // The length is optional: without operand4 the function gets two arguments and takes the
      // rest of the text.
      if (s->operand4 && (!qdb_put(gen, ",") || qdb_tree_gen_sql(gen, s->operand4) != 0))
        return qdb_fail("\nError in sub_expr operator");
      return qdb_put(gen, ")") ? 0 : -1;
    default: return qdb_internal("sub-expression operator");
  }
  // The brackets keep the grouping of the tree, since the text alone would follow SQL's
  // precedence: a product whose second operand is a sum comes out as (a * (b + c)).
  if (!qdb_put(gen, "(")) return -1;
  if (qdb_tree_gen_sql(gen, s->operand1) != 0)
    return qdb_fail("\nError in sub_expr operand%s: operator '%s'.", "1", text);
  if (!qdb_put(gen, " %s ", text)) return -1;
  if (qdb_tree_gen_sql(gen, s->operand2) != 0)
    return qdb_fail("\nError in sub_expr operand%s: operator '%s'.", "2", text);
  return qdb_put(gen, ")") ? 0 : -1;
}

// Writes one operand by its kind and calls itself for nested ones. The order of writing is also
// the order in which binds are registered, so operands must be written from left to right as they
// stand in the text.
int qdb_tree_gen_sql(QdbSqlGen* gen, _qp_operand* o) {
  if (!o) return qdb_internal("operand missing");
  if (gen->overflow) return -1;
  if ((o->flags & QDB_OPND_WRAP) && o->kind != QpSubquery && g_dialect.wrap) {
    // The wrapper calls back here with the same operand. With the flag still set that would
    // recurse without end, so it is off during the call and set again afterwards, which leaves the
    // operand unchanged for a later generation.
    o->flags &= ~QDB_OPND_WRAP;
    const int r = g_dialect.wrap(gen, o, qdb_tree_gen_sql);
    o->flags |= QDB_OPND_WRAP;
    return r;
  }
  // The cast flag is lifted and restored in the same way. It is tested after the wrapper, so an
  // operand with both flags gets its cast inside the wrapping when the wrapper calls back.
  if (o->flags & QDB_OPND_CAST) {
    o->flags &= ~QDB_OPND_CAST;
    int r;
    if (g_dialect.real_cast) {
      r = g_dialect.real_cast(gen, o, qdb_tree_gen_sql);
    } else {
      r = qdb_put(gen, "CAST(") && qdb_tree_gen_sql(gen, o) == 0 && qdb_put(gen, " AS DOUBLE)") ? 0 : -1;
    }
    o->flags |= QDB_OPND_CAST;
    return r;
  }
  switch (o->kind) {
    case QpColumn: {
      // an aggregate (in a HAVING list) as its function over the column
      const auto* c = static_cast<qp_column*>(o->value.ptr);
      return c && (c->code & QPC_FUNC_MASK) ? qdb_gen_select_item(gen, c) : gen_column(gen, c);
    }
    case QpIndexCol: {
      // A combined column in a place for one value stands for its first part. If qdb_parts hands
      // back the operand itself, there was no part list, and going on would recurse without end.
      _qp_operand* first = nullptr;
      qdb_parts(o, &first, 1);
      if (!first || first == o) return qdb_internal("combined operand without parts");
      return qdb_tree_gen_sql(gen, first);
    }
    case QpSubquery: return qdb_gen_subquery(gen, static_cast<_qps_query*>(o->value.ptr), (o->flags & QDB_OPND_SINGLE) != 0);
    case QpSubexpr: return gen_subexpr(gen, static_cast<qp_subexpr*>(o->value.ptr));
    case BindVar: return gen_bind(gen, o);
    case QpsFixSet: return gen_fix_set(gen, o);
    case QpNullValue: return qdb_put(gen, "NULL") ? 0 : -1;
    case QpString: {
      // a constant text as an SQL literal (quotes doubled)
      if (!qdb_put(gen, "'")) return -1;
      // Written character by character so that a quote can be doubled: it's becomes 'it''s'. A
      // null pointer gives the empty literal.
      for (const char* p = static_cast<const char*>(o->value.ptr); p && *p; ++p)
        if (!qdb_put(gen, *p == '\'' ? "''" : "%c", *p)) return -1;
      return qdb_put(gen, "'") ? 0 : -1;
    }
    case QpLong: return qdb_put(gen, "%d", o->value.lval) ? 0 : -1;
    // Seventeen significant digits are enough to read the same double back.
    case QpDouble: return qdb_put(gen, "%.17g", static_cast<qp_real*>(o->value.ptr)->value) ? 0 : -1;
    case QpInBind: {
      char kind[16];
      std::snprintf(kind, sizeof kind, "%d", o->kind);
      return qdb_exception("Not implemented", kind);
    }
    default: {
      char kind[32];
      std::snprintf(kind, sizeof kind, "operand kind %d", o->kind);
      return qdb_internal(kind);
    }
  }
}

// ---------------------------------------------------------------------------
// Conditions.

namespace {

const char* compare_text(int32_t oper) {
  switch (oper) {
    // The reference operators are equalities in SQL; what sets them apart is handled before the
    // text is used. Null marks an operator that is no simple comparison.
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return "=";
    case QP_NE: return "<>";
    case QP_GT: case QP_HGT: return ">";
    case QP_GE: case QP_HGE: return ">=";
    case QP_LT: case QP_HLT: return "<";
    case QP_LE: case QP_HLE: return "<=";
    default: return nullptr;
  }
}

// A range test, which holds only while the reference operators keep adjacent values from
// QP_REF_CLEAR to QP_REF_CLRUNREF.
bool is_ref(int32_t oper) { return oper >= QP_REF_CLEAR && oper <= QP_REF_CLRUNREF; }

}  // namespace

int qdb_gen_compare(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b, int32_t oper) {
  const char* text = compare_text(oper);
  if (!text) return qdb_fail("\nError in basic expr.");
  if (is_ref(oper)) return qdb_gen_ref_compare(gen, a, b);
  // Noted whichever side the bind stands on, and before the operands are written.
  if (a && b && ((a->kind == QpColumn && b->kind == BindVar) || (a->kind == BindVar && b->kind == QpColumn)))
    gen->column_vs_bind = true;
  if (qdb_tree_gen_sql(gen, a) != 0) return qdb_fail("\nError in basic expr operand%d, operator '%d'.", 1, oper);
  if (!qdb_put(gen, " %s ", text)) return -1;
  if (qdb_tree_gen_sql(gen, b) != 0) return qdb_fail("\nError in basic expr operand%d, operator '%d'.", 2, oper);
  return 0;
}

// Pairwise comparisons joined by `joiner`; the first `skip` pairs are
// already written. 1 when nothing was left to write.
int qdb_gen_pairs(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b, int32_t oper, const char* joiner, int skip) {
  _qp_operand* pa[QDB_MAX_PARTS];
  _qp_operand* pb[QDB_MAX_PARTS];
  const int na = qdb_parts(a, pa, QDB_MAX_PARTS);
  const int nb = qdb_parts(b, pb, QDB_MAX_PARTS);
  // The shorter side decides: three columns against two values give two comparisons.
  const int n = na < nb ? na : nb;
  // The result 1 also covers operands without parts. It lets the caller take back the connector or
  // keyword it has already written.
  if (skip >= n) {
    drvhook::debug("\nAll (%d) columns in INRANGE optimized.", n);
    return 1;
  }
  for (int i = skip; i < n; ++i) {
    if (i > skip && !qdb_put(gen, "%s", joiner)) return -1;
    if (qdb_gen_compare(gen, pa[i], pb[i], oper) != 0) return -1;
  }
  return 0;
}

namespace {

// 0 written, 1 dropped, -1 error.
int gen_condition(QdbSqlGen* gen, qp_expr* e) {
  switch (e->oper) {
    // These operators compare part by part and join with AND. For two columns QP_HGE gives a >= :1
    // AND b >= :2, which is not the ordering of the combined key; QP_GT and its like go to
    // qdb_gen_order_compare instead.
    case QP_EQ: case QP_HGT: case QP_HGE: case QP_HLT: case QP_HLE: case QP_REF_SKIP: {
      const int r = qdb_gen_pairs(gen, e->operand1, e->operand2, e->oper, " AND ", 0);
      if (r < 0) return qdb_fail("\nError in '%s'-expression operator '%s'.", "AND", qp_oper_desc(e->oper));
      return r;
    }
    case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
      // In the ANSI form the FROM clause already carries the join condition, so it is dropped from
      // the WHERE unless the dialect wants it there too. Outside a WHERE it is written.
      if (gen->ansi && g_in_where && !(g_dialect.prop2 & QDB_P2_OJ_IN_WHERE)) return 1;
      return qdb_gen_compare(gen, e->operand1, e->operand2, e->oper) == 0 ? 0 : -1;
    case QP_NE: {
      _qp_operand* pa[QDB_MAX_PARTS];
      const int n = qdb_parts(e->operand1, pa, QDB_MAX_PARTS);
      // Two combined keys differ as soon as one part differs, hence OR. The brackets are needed
      // because AND binds more tightly: without them " ( a <> :1 OR b <> :2 ) " would merge with
      // the neighbouring conditions.
      if (n >= 2 && !qdb_put(gen, " ( ")) return -1;
      if (qdb_gen_pairs(gen, e->operand1, e->operand2, QP_NE, " OR ", 0) < 0)
        return qdb_fail("\nError in 'not equal'-expression operator '%s'.", qp_oper_desc(e->oper));
      if (n >= 2 && !qdb_put(gen, " ) ")) return -1;
      return 0;
    }
    case QP_GT: case QP_GE: case QP_LT: case QP_LE:
      return qdb_gen_order_compare(gen, e, e->operand1, e->operand2, e->oper, 0, false);
    case QP_LIKE: case QP_NOT_LIKE: {
      if (!e->operand2 || e->operand2->kind != BindVar) return qdb_internal("LIKE without bind");
      if (qdb_tree_gen_sql(gen, e->operand1) != 0) return -1;
      if (!qdb_put(gen, " %sLIKE ", e->oper == QP_NOT_LIKE ? "NOT " : "")) return -1;
      // The entry is remembered beforehand, because writing the operand moves gen->bind on. A
      // numbered bind that was registered earlier adds no entry, and this pointer is then the next
      // free one, so the flag is set only if the count grew.
      QdbBind* entry = gen->bind;
      const int32_t before = gen->n_binds;
      if (qdb_tree_gen_sql(gen, e->operand2) != 0) return -1;
      if (gen->n_binds > before) entry->bind_flags |= QDB_BIND_LIKE;
      // The C literal yields ESCAPE '\', so a backslash in the bound pattern makes the character
      // after it literal.
      return qdb_put(gen, " ESCAPE '\\'") ? 0 : -1;
    }
    case QP_IN: case QP_NOT_IN:
      // IN adds no brackets, since a fixed set and a sub-query's SELECT bring their own.
      if (qdb_tree_gen_sql(gen, e->operand1) != 0) return -1;
      if (!qdb_put(gen, " %sIN ", e->oper == QP_NOT_IN ? "NOT " : "")) return -1;
      return qdb_tree_gen_sql(gen, e->operand2) == 0 ? 0 : -1;
    case QP_EXISTS: case QP_NOT_EXISTS:
      if (!e->operand2 || e->operand2->kind != QpSubquery) return qdb_internal("EXISTS without sub-query");
      if (!qdb_put(gen, "%sEXISTS ", e->oper == QP_NOT_EXISTS ? "NOT " : "")) return -1;
      return qdb_tree_gen_sql(gen, e->operand2) == 0 ? 0 : -1;
    case QP_BETWEEN: case QP_NOT_BETWEEN: return qdb_gen_between(gen, e);
    case QP_INRANGE: case QP_NOT_INRANGE: return qdb_gen_inrange(gen, e);
    default: {
      char code[32];
      std::snprintf(code, sizeof code, "condition %d", e->oper);
      return qdb_internal(code);
    }
  }
}

}  // namespace

// Returns 0 when something was written, 1 when nothing was, and -1 on error. The 1 travels
// upwards, so a group whose conditions are all dropped vanishes with its brackets, and a WHERE or
// HAVING with its keyword.
int qdb_gen_cond_list(QdbSqlGen* gen, _qp_expr_node* list) {
  bool written = false;
  for (_qp_expr_node* n = list; n; n = n->next) {
    char* before = gen->out;
    // The connector is written before it is known whether the condition stays; if it is dropped,
    // `before` takes back both. With A dropped and B kept, B comes out first and without a
    // connector.
    if (written && !qdb_put(gen, "%s", (n->flags & QP_NODE_OR) ? " OR " : " AND ")) return -1;
    int r;
    if (n->flags & QP_NODE_LEAF) {
      r = gen_condition(gen, static_cast<qp_expr*>(n->child));
    } else {
      char* open = gen->out;
      if (!qdb_put(gen, "(")) return -1;
      r = qdb_gen_cond_list(gen, static_cast<_qp_expr_node*>(n->child));
      if (r == 1) qdb_back_to(gen, open);
      else if (r == 0 && !qdb_put(gen, ")")) return -1;
    }
    if (r < 0) return -1;
    if (r == 1) {
      qdb_back_to(gen, before);
      continue;
    }
    written = true;
  }
  return written ? 0 : 1;
}

// A list whose conditions are all dropped counts as success: the keyword is taken back and the
// statement has no WHERE.
int qdb_gen_where(QdbSqlGen* gen, _qp_expr_node* list) {
  if (!list) return 0;
  char* before = gen->out;
  if (!qdb_put(gen, " WHERE ")) return -1;
  const bool saved = g_in_where;
  g_in_where = true;
  const int r = qdb_gen_cond_list(gen, list);
  g_in_where = saved;
  if (r < 0) return -1;
  if (r == 1) qdb_back_to(gen, before);
  return 0;
}

// ---------------------------------------------------------------------------
// FROM, sub-queries, selects.

int qdb_gen_plain_from(QdbSqlGen* gen, qs_table* const* tables, int count, bool ordered) {
  qs_table* sorted[QDB_MAX_TABLES];
  if (count > QDB_MAX_TABLES) return qdb_internal("MaxSubqTables");
  // Sorting works on a copy, so the caller's table order is left alone. The order is ascending by
  // table number.
  for (int i = 0; i < count; ++i) sorted[i] = tables[i];
  if (ordered) {
    for (int i = 1; i < count; ++i)
      for (int j = i; j > 0 && sorted[j - 1]->index >= sorted[j]->index; --j) {
        if (sorted[j - 1]->index == sorted[j]->index) {
          qdb_internal("equal table numbers");
          break;
        }
        qs_table* t = sorted[j];
        sorted[j] = sorted[j - 1];
        sorted[j - 1] = t;
      }
  }
  if (!qdb_put(gen, " FROM ")) return -1;
  for (int i = 0; i < count; ++i)
    if (!qdb_put(gen, "%s %s,", qdb_table_name(sorted[i]), sorted[i]->alias)) return -1;
  // Removes the comma after the last table. The constant table, which belongs to the non-ANSI
  // form, is added after that.
  qdb_back_to(gen, gen->out - 1);
  if (gen->n_ctab && !gen->ansi) return qdb_gen_ctab(gen);
  return 0;
}

static int gen_group_order(QdbSqlGen* gen, qp_column* const* items, int n_items, const int16_t* group, int n_group,
                           const qp_db_order* order, int n_order, _qp_expr_node* having) {
  if (n_group) {
    if (!qdb_put(gen, " GROUP BY ")) return -1;
    for (int i = 0; i < n_group; ++i) {
      // Group entries are 0-based positions in the select list and are written as the item's text,
      // not as a number. The check keeps a bad position from reading past the items.
      if (group[i] < 0 || group[i] >= n_items) return qdb_internal("group position");
      if (i && !qdb_put(gen, ",")) return -1;
      if (qdb_gen_select_item(gen, items[group[i]]) != 0) return -1;
    }
  }
  if (having) {
    char* before = gen->out;
    if (!qdb_put(gen, " HAVING ")) return -1;
    const int r = qdb_gen_cond_list(gen, having);
    if (r < 0) return qdb_fail("\nError in making HAVING clause.");
    if (r == 1) qdb_back_to(gen, before);
  }
  if (n_order) {
    if (!qdb_put(gen, " ORDER BY ")) return -1;
    bool first = true;
    for (int i = 0; i < n_order; ++i) {
      bool seen = false;
      // A second key on the same column cannot change the order, and some DBMSs reject it, so the
      // first mention with its direction is kept.
      for (int j = 0; j < i && !seen; ++j) seen = order[j].position == order[i].position;
      if (seen) continue;
      if (!first && !qdb_put(gen, ",")) return -1;
      first = false;
      // Positions are 0-based here and 1-based in SQL: position 2, descending, is written "3
      // DESC".
      if (!qdb_put(gen, "%d%s", order[i].position + 1, order[i].desc ? " DESC" : "")) return -1;
    }
  }
  return 0;
}

int qdb_gen_subquery(QdbSqlGen* gen, _qps_query* block, bool single) {
  if (!block || !block->out_cols || block->n_out < 1) return qdb_internal("sub-query without select item");
  // A single item without tables needs no SELECT and is written in place as a plain item.
  if (single && block->n_out == 1 && !block->tables) return qdb_gen_select_item(gen, block->out_cols[0]);
  const bool saved = g_in_where;
  const QdbScope* saved_scope = gen->scope;
  QdbScope scope{};
  g_in_where = false;
  int r = -1;
  // The loop runs once. Its breaks are the error exits, which all pass the restoring lines below
  // it, and r stays -1 until the closing bracket is written.
  do {
    if (!qdb_put(gen, "(SELECT ")) break;
    if (g_dialect.subquery_prefix) {
      const char* prefix = g_dialect.subquery_prefix(gen, block);
      if (prefix && *prefix && !qdb_put(gen, "%s ", prefix)) break;
    }
    qs_table* tables[QDB_MAX_TABLES + 1];
    int n = 0;
    for (qs_table* t = block->tables; t; t = t->next) {
      if (n == QDB_MAX_TABLES) {
        qdb_internal("MaxSubqTables");
        // The break leaves only the loop over the tables, so -1 tells the code after it to give
        // up.
        n = -1;
        break;
      }
      tables[n++] = t;
    }
    if (n < 0) break;
    // The scope has to be in place before the first column is written: in an update or delete it
    // makes the sub-query's own columns take their alias. It points to the array in this block, so
    // it must be taken off before the function returns.
    scope = QdbScope{tables, n, gen->scope};
    gen->scope = &scope;
    if (qdb_gen_select_item(gen, block->out_cols[0]) != 0) break;
    // The statement's constant table belongs to the outer FROM. In the
    // "(+)" form a sub-query's own outer joins on values join from a
    // constant table of its own, in its FROM and for its WHERE.
    const int saved_ctab = gen->n_ctab;
    _qp_operand* outer_ctab[sizeof gen->ctab / sizeof gen->ctab[0]];
    std::copy(gen->ctab, gen->ctab + saved_ctab, outer_ctab);
    gen->n_ctab = 0;
    if (!gen->ansi && (g_dialect.prop2 & QDB_P2_CTAB)) qdb_collect_ctab(gen, block->where);
    // A sub-query's own outer joins go into its FROM as ANSI joins; its
    // WHERE then leaves their reference conditions out (or writes them
    // in the relaxed form), as the statement's own WHERE does.
    const int from = gen->ansi && qdb_has_outer_joins(block->where) ? qdb_gen_ansi_from_of(gen, block->where, tables, n)
                                                                    : qdb_gen_plain_from(gen, tables, n, false);
    const int where = from == 0 ? qdb_gen_where(gen, block->where) : -1;
    // Restored before the results are looked at, so that a failed sub-query also leaves the outer
    // constant table as it was.
    std::copy(outer_ctab, outer_ctab + saved_ctab, gen->ctab);
    gen->n_ctab = saved_ctab;
    if (from != 0 || where != 0) {
      qdb_fail("\nError in from/where clause of subquery.");
      break;
    }
    // sub-query ORDER BY and GROUP BY name 1-based select-list positions
    int16_t group[QDB_MAX_PARTS];
    qp_db_order order[QDB_MAX_PARTS];
    const int ng = std::min<int>(block->n_group, QDB_MAX_PARTS);
    const int no = std::min<int>(block->n_order, QDB_MAX_PARTS);
    // Converted to the 0-based positions that gen_group_order expects. An order pair of 2 and 1
    // becomes position 1, descending, and is written "2 DESC".
    for (int i = 0; i < ng; ++i) group[i] = static_cast<int16_t>(block->group_by[i] - 1);
    for (int i = 0; i < no; ++i)
      order[i] = {static_cast<int16_t>(block->order_by[2 * i] - 1), static_cast<uint8_t>(block->order_by[2 * i + 1] != 0)};
    if (gen_group_order(gen, block->out_cols, block->n_out, group, ng, order, no, block->having) != 0) break;
    if (!qdb_put(gen, ")")) break;
    r = 0;
  } while (false);
  g_in_where = saved;
  gen->scope = saved_scope;
  return r;
}

// The state of one generation over the request's buffer and WHERE list.
void qdb_gen_start(QdbSqlGen* gen, int32_t kind, QdbOpenRequest* request) {
  *gen = QdbSqlGen{};
  gen->kind = kind;
  gen->start = gen->out = request->buffer;
  // The last byte is kept for the terminator, so the buffer must have at least one byte.
  gen->end = request->buffer + request->buffer_size - 1;
  *gen->out = '\0';
  gen->next_number = 1;
  if (request->where) {
    gen->binds = static_cast<QdbBind*>(request->where->entries);
    gen->bind = gen->binds;
  }
  gen->operands = request->operands;
  gen->single_row = g_dialect.single_row_table;
  // The dialect's function replaces the fixed name. A name that does not fit with its terminator
  // leaves no single-row table at all instead of a cut name.
  if (g_dialect.single_row_table_name) {
    const int n = g_dialect.single_row_table_name(gen->single_row_name, sizeof gen->single_row_name);
    gen->single_row = n > 0 && static_cast<size_t>(n) < sizeof gen->single_row_name ? gen->single_row_name : nullptr;
  }
}

// Adds the trailing hint, turns an overflow met anywhere before into one message, and then hands
// the bind count and the text length to the request. The request's results are therefore set only
// for a complete statement.
int qdb_gen_finish(QdbSqlGen* gen, QdbOpenRequest* request) {
  if (gen->hints && (gen->hints->flags & 0x8) && !qdb_put(gen, " %s ", gen->hints->trailing ? gen->hints->trailing : ""))
    return -1;
  if (gen->overflow)
    return qdb_fail("\nStatement longer than the statement buffer of %d bytes.", request->buffer_size);
  if (request->where && gen->binds) request->where->count = gen->n_binds;
  request->n_operands = gen->n_binds;
  request->length = static_cast<int32_t>(gen->out - gen->start);
  return 0;
}

static int gen_key_where(QdbSqlGen* gen, const QdbBindList* keys) {
  // No keys means no WHERE, so the statement then covers the whole table.
  if (!keys || keys->count <= 0) return 0;
  if (!qdb_put(gen, " WHERE ")) return -1;
  const auto* e = static_cast<const dbs_in_bind*>(keys->entries);
  for (int i = 0; i < keys->count; ++i) {
    if (!e[i].column) return qdb_internal("key bind without column");
    const char* name = qdb_column_name(e[i].column);
    // The numbers continue after those already handed out, so an update's keys follow its SET
    // columns: with two of these the first key is :3.
    if (g_dialect.marker ? !qdb_put(gen, "%s=%s AND ", name, g_dialect.marker)
                         : !qdb_put(gen, "%s=:%d AND ", name, gen->next_number++))
      return -1;
  }
  // Takes back the final " AND ", which is five characters.
  qdb_back_to(gen, gen->out - 5);
  // the key list is the statement's WHERE list: its entries are the
  // markers' binds, so the finish keeps their count
  if (gen->binds == e) gen->n_binds = keys->count;
  return 0;
}

static bool for_update(const qp_db_plan* plan) {
  return (plan->flags & QP_PLAN_LOCK) && !(g_dialect.prop2 & QDB_P2_NO_FOR_UPDATE);
}

// A select of one table by key values (the framework's statements).
static int gen_simple_select(QdbSqlGen* gen, qp_db_plan* plan, QdbOpenRequest* request) {
  // The simple form uses the plan's memory as a row of pointers: word 1 the outputs, word 2 the
  // dictionary, word 4 the keys. A change in the layout of qp_db_plan must keep these places.
  auto** words = reinterpret_cast<void**>(plan);
  auto* outputs = static_cast<dbs_bind_list*>(words[1]);
  auto* dd = static_cast<const dbs_dd*>(words[2]);
  auto* keys = static_cast<const QdbBindList*>(words[4]);
  if (!dd || !outputs || outputs->count <= 0) return qdb_internal("select without columns");
  if (!qdb_put(gen, "SELECT ")) return -1;
  if (gen->hints && (gen->hints->flags & 0x1) && !qdb_put(gen, "%s ", gen->hints->select_text)) return -1;
  const auto* out = static_cast<const dbs_out_bind*>(outputs->entries);
  for (int i = 0; i < outputs->count; ++i) {
    if (!out[i].column) return qdb_internal("output without column");
    if (!qdb_put(gen, "%s%s", i ? "," : "", qdb_column_name(out[i].column))) return -1;
  }
  if (!qdb_put(gen, " FROM %s a", qdb_dd_name(dd))) return -1;
  if (const char* h = qdb_table_hint(gen, 0); h && !qdb_put(gen, " %s ", h)) return -1;
  gen->dml_alias = false;
  if (gen_key_where(gen, keys) != 0) return -1;
  if (for_update(plan) && !qdb_put(gen, " FOR UPDATE")) return -1;
  return qdb_gen_finish(gen, request);
}

int qdb_gen_select(qp_db_plan* plan, QdbOpenRequest* request) {
  QdbSqlGen gen;
  qdb_gen_start(&gen, 1, request);
  gen.plan = plan;
  gen.hints = static_cast<QdbDbmsHints*>(plan->dbms_hints);
  if (!(plan->flags & QP_PLAN_TREE)) return gen_simple_select(&gen, plan, request);
  gen.index = static_cast<const dbs_index*>(plan->index);
  gen.direction = static_cast<int32_t>(plan->direction);
  if (plan->column_count <= 0 || !plan->columns) return qdb_internal("select without select items");
  qdb_init_complex_select(&gen, plan);
  gen.ansi = (g_dialect.prop2 & QDB_P2_ANSI_OJ) != 0;
  if (g_dialect.prop2 & QDB_P2_CTAB) {
    qdb_collect_ctab(&gen, plan->conditions);
    // A statement that needs the constant table cannot use ANSI joins, so it changes to the other
    // join form as a whole, before the first piece of text is written.
    if (gen.n_ctab) gen.ansi = false;
  }
  if (!qdb_put(&gen, "SELECT ")) return qdb_gen_finish(&gen, request);
  if (gen.hints && (gen.hints->flags & 0x1) && !qdb_put(&gen, "%s ", gen.hints->select_text))
    return qdb_gen_finish(&gen, request);
  for (int i = 0; i < plan->column_count; ++i) {
    if (i && !qdb_put(&gen, ",")) break;
    // An overflow is no reason to stop here: the later puts do nothing and qdb_gen_finish reports
    // it once. Other errors have been reported already and end the generation.
    if (qdb_gen_select_item(&gen, plan->columns[i]) != 0 && !gen.overflow) return -1;
  }
  int r;
  const bool ordered = plan->hints && (plan->hints->present & 0x40);
  if (gen.ansi && qdb_has_outer_joins(plan->conditions))
    r = qdb_gen_ansi_from(&gen, plan->tables, static_cast<int>(plan->table_count));
  else
    r = qdb_gen_plain_from(&gen, plan->tables, static_cast<int>(plan->table_count), ordered);
  if (r != 0 && !gen.overflow) return -1;
  if (qdb_gen_where(&gen, plan->conditions) != 0) {
    if (!gen.overflow) return qdb_fail("\nError in making WHERE clause.");
  }
  if (gen_group_order(&gen, plan->columns, static_cast<int>(plan->column_count), plan->group_map,
                      static_cast<int>(plan->group_count), plan->order_map, static_cast<int>(plan->order_count),
                      plan->group_count ? plan->having : nullptr) != 0 &&
      !gen.overflow)
    return -1;
  if (for_update(plan)) qdb_put(&gen, " FOR UPDATE");
  // The count of steps is passed on only if a step was set up during generation; otherwise the
  // request keeps what it had.
  if (gen.step) request->steps = gen.steps;
  if (plan->hints) {
    // A hint sets 0x1 for array fetch and 0x2 against it; without one the request's value stays.
    if (plan->hints->present & 0x04) request->array_fetch = plan->hints->array_fetch ? 0x1 : 0x2;
    if ((plan->hints->present & 0x08) && request->output) {
      // The field has 16 bits, so larger hints are limited: 40000 becomes 32767.
      request->output->array_size = static_cast<int16_t>(plan->hints->array_size > 32767 ? 32767 : plan->hints->array_size);
      drvhook::debug("\nHint used: array size set to %d", plan->hints->array_size);
    }
  }
  return qdb_gen_finish(&gen, request);
}

// ---------------------------------------------------------------------------
// Row statements.

int qdb_gen_insert(QdbInsertRequest* insert, QdbOpenRequest* request) {
  QdbSqlGen gen;
  qdb_gen_start(&gen, 2, request);
  gen.hints = qdb_row_hints(insert->hint);
  const QdbBindList* values = insert->values;
  if (!insert->table || !values || values->count <= 0) return qdb_internal("insert without values");
  const dbs_dd* dd = insert->table->dd;
  // The results of the puts are ignored from here on, as an overflow is kept in the generation's
  // state until the finish. Two columns a and b give "(a,b) VALUES (:1,:2)" with numbered binds.
  qdb_put(&gen, "INSERT INTO %s (", qdb_dd_name(dd));
  const auto* e = static_cast<const dbs_in_bind*>(values->entries);
  for (int i = 0; i < values->count; ++i) qdb_put(&gen, "%s,", qdb_column_name(e[i].column));
  qdb_back_to(&gen, gen.out - 1);
  qdb_put(&gen, ") VALUES (");
  for (int i = 0; i < values->count; ++i)
    g_dialect.marker ? qdb_put(&gen, "%s,", g_dialect.marker) : qdb_put(&gen, ":%d,", gen.next_number++);
  // The test is needed because after an overflow the last character may not be a comma but part of
  // an earlier piece.
  if (!gen.overflow) gen.out[-1] = ')';
  return qdb_gen_finish(&gen, request);
}

static int gen_dml_where(QdbSqlGen* gen, QdbBindList* keys, intptr_t options, const char* what) {
  // Bit 1 of the options decides what the keys pointer really is: a tree of conditions when set, a
  // list of key binds when not. The cast below is valid only under that bit.
  if (options & 1) {
    qdb_init_complex_dml(what);
    if (qdb_gen_where(gen, reinterpret_cast<_qp_expr_node*>(keys)) != 0 && !gen->overflow)
      return qdb_fail("\nError in making WHERE clause for %s.", what);
    return 0;
  }
  return gen_key_where(gen, keys);
}

int qdb_gen_delete(QdbDeleteRequest* del, QdbOpenRequest* request) {
  QdbSqlGen gen;
  qdb_gen_start(&gen, 4, request);
  gen.hints = qdb_row_hints(del->hint);
  gen.dml_alias = (g_dialect.prop1 & QDB_P1_DML_ALIAS) != 0;
  const dbs_dd* dd = del->dd;
  // gen_column needs the table to qualify its columns inside a sub-query when the dialect has no
  // alias for this statement.
  gen.dml_table = dd;
  if (!dd) return qdb_internal("delete without table");
  qdb_put(&gen, "DELETE ");
  if (gen.hints && (gen.hints->flags & 0x20)) qdb_put(&gen, "%s ", gen.hints->delete_text);
  qdb_put(&gen, "FROM %s%s", qdb_dd_name(dd), gen.dml_alias ? " a" : "");
  if (gen_dml_where(&gen, del->keys, del->options, "DELETE") != 0) return -1;
  return qdb_gen_finish(&gen, request);
}

// Writes SET before WHERE, and with numbered binds the numbers follow that order. The SET binds
// belong to a list of their own and do not enter the WHERE bind count.
int qdb_gen_update(QdbUpdateRequest* update, QdbOpenRequest* request) {
  QdbSqlGen gen;
  qdb_gen_start(&gen, 3, request);
  gen.hints = qdb_row_hints(update->hint);
  gen.dml_alias = (g_dialect.prop1 & QDB_P1_DML_ALIAS) != 0;
  const dbs_dd* dd = update->dd;
  gen.dml_table = dd;
  const QdbBindList* set = update->values;
  if (!dd || !set || set->count <= 0) return qdb_internal("update without values");
  qdb_put(&gen, "UPDATE ");
  if (gen.hints && (gen.hints->flags & 0x10)) qdb_put(&gen, "%s ", gen.hints->update_text);
  qdb_put(&gen, "%s%s SET ", qdb_dd_name(dd), gen.dml_alias ? " a" : "");
  const auto* e = static_cast<const dbs_in_bind*>(set->entries);
  for (int i = 0; i < set->count; ++i) {
    const char* c = qdb_column_name(e[i].column);
    // An increment adds the bound value to the column's current one: for column c and number 1 it
    // gives c=c+:1 instead of c=:1.
    const bool incr = (e[i].bind_flags & QDB_BIND_INCR) != 0;
    if (g_dialect.marker)
      incr ? qdb_put(&gen, "%s=%s+ %s,", c, c, g_dialect.marker) : qdb_put(&gen, "%s=%s,", c, g_dialect.marker);
    else
      incr ? qdb_put(&gen, "%s=%s+:%d,", c, c, gen.next_number++) : qdb_put(&gen, "%s=:%d,", c, gen.next_number++);
  }
  qdb_back_to(&gen, gen.out - 1);
  if (gen_dml_where(&gen, update->keys, update->options, "UPDATE") != 0) return -1;
  return qdb_gen_finish(&gen, request);
}
