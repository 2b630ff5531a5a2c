// SQL Server pieces of generated query texts: which conditions SQL Server
// evaluates itself, the hints of a select (row goal, update lock, index
// and join hints, forced order), the forms of modulo, substring and real
// division, LIKE patterns, the index names that hints and table actions
// share, and the table options of a storage text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "db/servers/common/dbms_like.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Passed to the error calls together with __LINE__, so a report names the place in this source
// that raised it.
constexpr const char* kFile = "msql_query.cpp";

// Opens an error report and returns -1 without closing it. The -1 travels up through the check
// functions, and the outermost function closes the report with dbms_end_error, as
// msql_check_condition and msql_gen_substr do.
int internal(int line, const char* what, int value) {
  drvhook::set_errno(215);
  dbms_begin_error(kFile, line, "Illegal condition");
  drvhook::mesg("\nInternal exception error :");
  drvhook::mesg("\n%s, args [%d] : %d", what, 1, value);
  return -1;
}

// ---- conditions

enum : int { kIndexing = 1, kSubexpr = 2 };

// Declared ahead because operands and sub expressions check each other recursively. The checks
// share one result code: 0 the server can evaluate it, 1 it cannot, negative an internal error
// with its report still open.
int check_operand(_qp_operand* node, int flags);

// The order of the tests matters: a column already resolved to a value passes before its flags and
// type are looked at. Code 0x42 passes at the first test, while 0x43 has bit 0x1 set, goes on and
// is refused by the 0x7 mask, provided it has a DBMS column.
int check_column(const qp_column* item, int flags) {
  if (!item) return 0;
  const int32_t code = item->code;
  // resolved to a bound value
  if ((code & 0x2) && (code & (0x40 | 0x100)) && !(code & 0x1)) return 0;
  const dbs_column* c = item->column;
  if (!c) return 0;  // not a DBMS table's column
  if (code & 0x7) {
    drvhook::debug("\nNon-supported flag 0%o column %s.", static_cast<unsigned>(code), c->name);
    return 1;
  }
  // Substring is left to the server only on string and raw columns; a column of another type makes
  // the condition unsupported, not an error.
  if ((flags & kIndexing) && c->type != DBS_T_STRING && c->type != DBS_T_RAW && c->type != DBS_T_TSTRING) {
    drvhook::debug("\nNon-string type column '%s', type %d used for indexing operator.", c->name, c->type);
    return 1;
  }
  if ((flags & kSubexpr) && (c->type == DBS_T_DATE || c->type == DBS_T_TIME)) {
    drvhook::debug("\nDatatype DATE column '%s', type %d used in sub expression.", c->name, c->type);
    return 1;
  }
  return 0;
}

// Checks both sides of an operator and, on the way, marks divisors for the cast. The check
// therefore changes the operand tree, and the text has to be generated after it for the mark to
// have an effect.
int check_subexpr(qp_subexpr* e) {
  switch (e->op) {
    case QP_ADD:
    case QP_SUB:
    case QP_MUL:
    case QP_DIV:
    case QP_MOD:
    case QP_CONCAT: {
      int r = check_operand(e->operand1, kSubexpr);
      if (r == 0) r = check_operand(e->operand2, kSubexpr);
      // a division is written in floating point
      if (r == 0 && e->op == QP_DIV && e->operand2) e->operand2->flags |= QDB_OPND_CAST;
      return r;
    }
    // Answered without descending; check_range takes a range on the right of a comparison apart
    // itself and checks its bounds.
    case QP_RNG:
    case QP_PAREN:
      return 0;
    // operand1 is the text, operand2 the start position and operand4 an optional length. Only the
    // text has to be a string type, so the other two are checked without flags.
    case QP_INDEX: {
      if (!e->operand2) {
        internal(__LINE__, "Substring offset not set in operand.", e->op);
        return -1;
      }
      int r = check_operand(e->operand1, kIndexing);
      if (r == 0) r = check_operand(e->operand2, 0);
      if (r == 0 && e->operand4) r = check_operand(e->operand4, 0);
      return r;
    }
    default:
      return internal(__LINE__, "sub expression operator", e->op);
  }
}

// The flags describe the context the operand stands in and are handed on to the column test. A
// missing operand counts as supported, which check_pair relies on for lists of unequal length.
int check_operand(_qp_operand* node, int flags) {
  if (!node) return 0;
  switch (node->kind) {
    // Only the first column of a combined list is looked at here. In a comparison, check_pair has
    // already split the list through children, so each column gets its own check there.
    case QpIndexCol: {
      auto* list = static_cast<qp_index_col*>(node->value.ptr);
      if (!list || !list->cols || !list->cols[0]) return internal(__LINE__, "empty combined list", node->kind);
      return check_operand(list->cols[0], flags);
    }
    case QpSubexpr:
      return check_subexpr(static_cast<qp_subexpr*>(node->value.ptr));
    case QpSubquery:
    case BindVar:
    case QpsFixSet:
      return 0;
    case QpColumn:
      return check_column(static_cast<const qp_column*>(node->value.ptr), flags);
    // This kind has no qp_column of its own, so a temporary one is built from its column and the
    // flags of its bound entry, and the ordinary column rules apply. Without a bound entry the
    // code is 0 and only the type can refuse it.
    case QpInBind: {
      const auto* b = static_cast<const qp_in_bind*>(node->value.ptr);
      if (!b || !b->column) return 0;
      qp_column item{};
      item.column = b->column;
      item.code = b->bound ? b->bound->flags : 0;
      return check_column(&item, flags);
    }
    case 63:
    case QpCombined:
    case QpValueList:
      return internal(__LINE__, qp_oper_desc(node->kind), node->kind);
    default:
      return 1;  // constants, the null value
  }
}

// Splits a combined list into its columns, up to the null that ends the array; any other operand
// becomes a list of one and null an empty list. An empty combined list is returned as itself, so
// that check_operand meets it and reports the internal error.
std::vector<_qp_operand*> children(_qp_operand* o) {
  std::vector<_qp_operand*> nodes;
  if (o && o->kind == QpIndexCol) {
    auto* list = static_cast<qp_index_col*>(o->value.ptr);
    for (_qp_operand** c = list && list->cols ? list->cols : nullptr; c && *c; ++c) nodes.push_back(*c);
    if (nodes.empty()) nodes.push_back(o);
  } else if (o) {
    nodes.push_back(o);
  }
  return nodes;
}

bool is_subexpr(const _qp_operand* o) { return o && o->kind == QpSubexpr; }

// Compares combined lists position by position. With three columns on the left and two on the
// right, the third is checked against null, which passes. The first result other than 0 ends the
// loop, so a refusal can hide a later internal error.
int check_pair(_qp_operand* left, _qp_operand* right) {
  const std::vector<_qp_operand*> a = children(left), b = children(right);
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    _qp_operand* x = i < a.size() ? a[i] : nullptr;
    _qp_operand* y = i < b.size() ? b[i] : nullptr;
    // Each side is told whether the other is a sub expression, so a date column compared with
    // arithmetic is refused even though it stands alone on its own side.
    int r = check_operand(x, is_subexpr(y) ? kSubexpr : 0);
    if (r == 0) r = check_operand(y, is_subexpr(x) ? kSubexpr : 0);
    if (r != 0) return r;
  }
  return 0;
}

// With a QP_RNG on the right, the left operand is checked against the lower and then the upper
// bound. Any other right operand serves as both, so the same pair is checked twice with the same
// result.
int check_range(_qp_operand* left, _qp_operand* right) {
  _qp_operand* low = right;
  _qp_operand* high = right;
  if (is_subexpr(right) && static_cast<qp_subexpr*>(right->value.ptr)->op == QP_RNG) {
    low = static_cast<qp_subexpr*>(right->value.ptr)->operand1;
    high = static_cast<qp_subexpr*>(right->value.ptr)->operand2;
  }
  const int r = check_pair(left, low);
  return r != 0 ? r : check_pair(left, high);
}

// ---- expression forms

int operand_error(const char* which, const char* oper) {
  drvhook::mesg("\nError in sub_expr operand%s: operator '%s'.", which, oper);
  dbms_end_error(kFile, __LINE__);
  return -1;
}

// Passes the text as an argument, not as the format, so a percent sign in it is written as it
// stands.
bool put(QdbSqlGen* gen, const char* text) { return qdb_put(gen, "%s", text); }

// ---- hints

constexpr size_t kHintText = 120;

// The callers count on zeroed memory: new hint texts start as empty strings, and the record's
// flags and pointers start at 0. The memory belongs to the given pool and is not freed in this
// code.
void* pool_alloc(int32_t pool, size_t size) {
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_ZERO | MAL_TRACKED, pool, nullptr);
}

// Appends to a table's 120-byte text; false (and a log line) when the text
// would not fit: what was written stays, nothing goes past the buffer.
bool append(char* text, const char* piece, const char* table) {
  // The comparison keeps room for the null: after 100 characters a piece of 19 still fits, one of
  // 20 is left out whole.
  const size_t used = std::strlen(text), n = std::strlen(piece);
  if (used + n >= kHintText) {
    drvhook::debug("\nHint text of table %s is full (%zu bytes): '%s' left out.", table, kHintText, piece);
    return false;
  }
  std::memcpy(text + used, piece, n + 1);
  return true;
}

const char* dd_table(const dbs_dd* dd) { return dd && dd->phys_name ? dd->phys_name : "?"; }

}  // namespace

// ---- conditions

int msql_check_condition(int32_t oper, _qp_operand* left, _qp_operand* right) {
  int r = 0;
  switch (oper) {
    case QP_LIKE:
    case QP_NOT_LIKE:
      drvhook::debug("\nNot supported operator %d.", oper);
      return 1;
    case QP_REF_CLRUNREF:
      return 2;
    case QP_COMPNR:
      return 0;
    case QP_BETWEEN:
    case QP_NOT_BETWEEN:
    case QP_INRANGE:
    case QP_NOT_INRANGE:
      // as >= and <= (and their negated and "#" forms): the bounds each
      // against the left operand
      r = check_range(left, right);
      break;
    default:
      r = check_pair(left, right);
  }
  // Closes the report that internal opened further down; results of 0 or more have opened none.
  if (r < 0) dbms_end_error(kFile, __LINE__);
  return r;
}

// ---- expression forms

int msql_gen_mod(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b) {
  if (qdb_tree_gen_sql(gen, a) != 0) return gen->overflow ? -1 : operand_error("1", qp_oper_desc(QP_MOD));
  if (!qdb_put(gen, "%% ")) return -1;
  if (qdb_tree_gen_sql(gen, b) != 0) return gen->overflow ? -1 : operand_error("2", qp_oper_desc(QP_MOD));
  return 0;
}

// Writes "substring(text,start,length) ". The offset is tested again before anything is written,
// so a missing one leaves no half-written call in the buffer.
int msql_gen_substr(QdbSqlGen* gen, qp_subexpr* s) {
  if (!s->operand2) {
    internal(__LINE__, "Substring offset not set in operand.", s->op);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  const char* name = qp_oper_desc(QP_INDEX);
  if (!put(gen, "substring(")) return -1;
  if (qdb_tree_gen_sql(gen, s->operand1) != 0) return gen->overflow ? -1 : operand_error("1", name);
  if (!put(gen, ",")) return -1;
  if (qdb_tree_gen_sql(gen, s->operand2) != 0) return gen->overflow ? -1 : operand_error("2[POS]", name);
  if (s->operand4) {
    if (!put(gen, ",")) return -1;
    if (qdb_tree_gen_sql(gen, s->operand4) != 0) return gen->overflow ? -1 : operand_error("2[SIZE]", name);
  } else if (!qdb_put(gen, ",%d", 8000)) {
    return -1;
  }
  return put(gen, ") ") ? 0 : -1;
}

// Wraps an operand marked by check_subexpr. With integers SQL Server computes 7 / 2 as 3, while 7
// / CAST(2 AS FLOAT) gives 3.5.
int msql_gen_real_cast(QdbSqlGen* gen, _qp_operand* operand, QdbOperandWriter write) {
  if (!put(gen, "CAST(")) return -1;
  const uint32_t flags = operand->flags;
  // The mark is taken off while the operand is written, so that a writer testing it does not wrap
  // the operand again. It is put back before the result is tested, so a failure leaves the tree
  // unchanged too.
  operand->flags &= ~QDB_OPND_CAST;
  const int r = write(gen, operand);
  operand->flags = flags;
  if (r != 0) return -1;
  return put(gen, " AS FLOAT)") ? 0 : -1;
}

// ---- LIKE patterns

int msql_map_like(const char* pattern, char* dest, size_t length) { return dbms_map_like(pattern, dest, length); }

// Tests whether a pattern can be mapped and throws the mapped text away. The result is turned
// round: 1 for a usable pattern, 0 for a refused one, whereas msql_map_like gives 0 on success. A
// length of 0 or less means the pattern ends at its null.
int msql_like_pattern(const char* pattern, int length) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(pattern);
  std::string scratch(n + 1, '\0');
  std::string text(pattern, strnlen(pattern, n));
  if (msql_map_like(text.c_str(), scratch.data(), scratch.size()) == 0) return 1;
  dbms_end_error(kFile, __LINE__);  // the refusal's report, not left pending
  return 0;
}

// ---- names

const char* msql_index_name(const dbs_dd* dd, int number, int32_t flags) {
  static char name[96];
  const char* table = dd ? dd->phys_name : nullptr;
  const char* dot = table ? std::strchr(table, '.') : nullptr;
  if (!dot) {
    internal(__LINE__, "msql_index_name", number);
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nTable name format <owner>.<table>");
    return nullptr;
  }
  std::snprintf(name, sizeof name, "%s%s%c%d%s", "I", dot + 1, '_', number,
                (flags & MSQL_INDEX_DESCENDING) ? "d" : "a");
  return name;
}

// ---- table options

MsqlTableOptions msql_parse_table_options(const char* text) {
  MsqlTableOptions o;
  o.row_goal = msql_settings().msql_opt_rows;
  if (!text || !*text) return o;
  // Finds the earlier of the all-upper and all-lower spelling; a mixed spelling such as "NoIndex"
  // is not recognised.
  auto find = [text](const char* upper, const char* lower) -> const char* {
    const char* p = std::strstr(text, upper);
    const char* q = std::strstr(text, lower);
    return !p ? q : !q ? p : std::min(p, q);
  };
  const char* noindex = find("NOINDEX", "noindex");
  if (const char* p = find("OPT_ROWS", "opt_rows")) {
    p += 8;
    while (*p == ' ' || *p == '\t') ++p;
    o.row_goal = std::atoi(p);
  }
  if (find("NOIDXHINT", "noidxhint")) o.index_hints = false;
  const char* cluster = find("CLUSTER", "cluster");
  // CLUSTER counts only when it stands before NOINDEX: "CLUSTER 1 NOINDEX" keeps index 1, "NOINDEX
  // CLUSTER 1" ignores it.
  if (cluster && (!noindex || cluster < noindex)) {
    const char* p = cluster + 7;
    while (*p == ' ' || *p == '\t') ++p;
    o.clustered_index = std::atoi(p);
  }
  // Without created indexes a hint would name one that does not exist, so NOINDEX switches the
  // index hints off as well.
  if (noindex) o.index_creation = false, o.index_hints = false;
  return o;
}

// Needs a dictionary that is not null; msql_setup_hints tests this before each call. A failed
// lookup is treated as an empty text and gives the defaults.
MsqlTableOptions msql_table_options(const dbs_dd* dd) {
  char text[1024] = "";
  // One byte longer than the field and zeroed, so the name is terminated even when it fills the
  // field completely.
  char table[sizeof dd->table_name + 1] = {};
  std::memcpy(table, dd->table_name, sizeof dd->table_name);
  if (qdb_get_storage_param(table, dd->company, "T", text, sizeof text) < 0) text[0] = 0;
  return msql_parse_table_options(text);
}

// ---- hints

int msql_hint_record(const MsqlHintRequest& rq, QdbDbmsHints** out) {
  *out = nullptr;
  // Everything is allocated before any text is built. The two arrays have one element more than
  // there are tables, for the end marks set at the bottom.
  const MsqlSettings& set = msql_settings();
  int32_t bits = rq.bits;
  auto* h = static_cast<QdbDbmsHints*>(pool_alloc(rq.pool, sizeof(QdbDbmsHints)));
  const size_t n = rq.tables.size();
  auto* trailing = static_cast<char*>(pool_alloc(rq.pool, kHintText));
  auto* numbers = static_cast<int32_t*>(pool_alloc(rq.pool, sizeof(int32_t) * (n + 1)));
  auto* texts = static_cast<char**>(pool_alloc(rq.pool, sizeof(char*) * (n + 1)));
  bool ok = h && trailing && numbers && texts;
  for (size_t i = 0; ok && i < n; ++i) ok = (texts[i] = static_cast<char*>(pool_alloc(rq.pool, kHintText))) != nullptr;
  if (!ok) {
    drvhook::set_errno(501);
    return -1;
  }
  // The row goal setting selects the form: negative gives no hint, 0 leaves the bit for a
  // FASTFIRSTROW on each table, and 1 or more gives one FAST clause for the whole statement.
  // Clearing the bit in the last case keeps the tables from repeating it.
  if (set.msql_opt_rows < 0) bits &= ~MSQL_HINT_FIRST_ROW;
  // the trailing OPTION clause
  if ((bits & MSQL_HINT_FIRST_ROW) && set.msql_opt_rows >= 1) {
    std::snprintf(trailing, kHintText, " OPTION (FAST %d", set.msql_opt_rows);
    bits &= ~MSQL_HINT_FIRST_ROW;
  }
  // Shares the parenthesis of a FAST clause if there is one: a goal of 10 with forced order ends
  // as " OPTION (FAST 10,FORCE ORDER) ".
  if (bits & MSQL_HINT_FORCE_ORDER) {
    std::strcat(trailing, trailing[0] ? "," : " OPTION (");
    std::strcat(trailing, "FORCE ORDER");
    bits &= ~MSQL_HINT_FORCE_ORDER;
  }
  if (trailing[0]) {
    std::strcat(trailing, ") ");
    h->flags |= 0x8;
    h->trailing = trailing;
  }
  if (!set.msql_join_hint.empty()) {
    h->flags |= 0x4;
    // Points into the settings' string without a copy, so the record is good only as long as that
    // setting is not changed.
    h->join_word = set.msql_join_hint.c_str();
    drvhook::debug("join hint: %s", set.msql_join_hint.c_str());
  }
  // the per-table texts
  h->flags |= 0x2;
  for (size_t i = 0; i < n; ++i) {
    const MsqlHintTable& t = rq.tables[i];
    int32_t tb = bits;
    if (rq.index_hint) tb |= MSQL_HINT_INDEX;
    // With named indexes, a table is hinted when it has entries of its own; otherwise only the
    // table whose dictionary holds the chosen key. A table's NOIDXHINT or NOINDEX option overrides
    // both.
    const bool hinted = rq.named_indexes ? !t.indexes.empty() : t.dd == rq.key_dd;
    if (!t.options.index_hints || !hinted) tb &= ~MSQL_HINT_INDEX;
    numbers[i] = t.number;
    char* text = texts[i];
    // A table without one of these bits keeps an empty text, so no empty "WITH ()" is produced.
    if (tb & (MSQL_HINT_UPDLOCK | MSQL_HINT_FIRST_ROW | MSQL_HINT_INDEX)) {
      const char* name = dd_table(t.dd);
      append(text, "WITH (", name);
      if (tb & MSQL_HINT_UPDLOCK) append(text, " UPDLOCK ROWLOCK ", name);
      if (tb & MSQL_HINT_FIRST_ROW) append(text, " FASTFIRSTROW", name);
      if (tb & MSQL_HINT_INDEX) {
        if (rq.named_indexes) {
          // the closing ") " is kept room for, so that a long list ends
          // with its last whole name
          std::string list = " INDEX ( ";
          for (size_t k = 0; k < t.indexes.size(); ++k) {
            const char* index = msql_index_name(t.dd, t.indexes[k], 0);
            if (!index) return -1;
            const std::string piece = (k ? ", " : "") + std::string(index);
            // The two extra pairs of characters are the list's " )" and the clause's ") ". After
            // "WITH (" the first name "Iorders_1a" counts 6 + 9 + 10 + 4 = 29, well below 120.
            if (std::strlen(text) + list.size() + piece.size() + 2 + 2 >= kHintText) {
              drvhook::debug("\nHint text of table %s is full (%zu bytes): index %d and those after it left out.",
                             name, kHintText, t.indexes[k]);
              break;
            }
            list += piece;
          }
          append(text, (list + " )").c_str(), name);
        } else {
          // The direction is part of the index name, so a descending read names the "d" index. The
          // name is copied into piece at once, before the static buffer can be reused.
          const char* index = msql_index_name(t.dd, rq.key_index, rq.key_descending ? MSQL_INDEX_DESCENDING : 0);
          if (!index) return -1;
          char piece[128];
          std::snprintf(piece, sizeof piece, " INDEX=%s", index);
          append(text, piece, name);
        }
      }
      append(text, ") ", name);
    }
  }
  // End marks for readers that walk the arrays without the count: -1 after the table numbers, null
  // after the texts.
  numbers[n] = -1;
  texts[n] = nullptr;
  h->table_numbers = numbers;
  h->table_texts = texts;
  h->table_count = static_cast<int32_t>(n);
  *out = h;
  return 0;
}

// Chooses an index, lets the query's attributes change the hints, collects the tables and has
// msql_hint_record write the texts. Kinds other than 1 get no hints. On failure plan->dbms_hints
// is left as it was, though index and direction may already be set.
int msql_setup_hints(qp_db_plan* plan, int kind) {
  if (kind != 1) {
    plan->dbms_hints = nullptr;
    return 0;
  }
  MsqlHintRequest rq;
  rq.pool = static_cast<int32_t>(plan->result_pool);
  rq.bits = MSQL_HINT_FIRST_ROW | ((plan->flags & QP_PLAN_LOCK) ? MSQL_HINT_UPDLOCK : 0);
  // Without this flag the pointer is really a select record, whose dictionary and keys are read as
  // words of an array. Flags, pool, index, direction and hints go through qp_db_plan in both
  // cases, so the two layouts must agree on those fields.
  const bool tree = plan->flags & QP_PLAN_TREE;
  qp_attr* attrs = tree ? plan->hints : nullptr;
  const dbs_index* index = nullptr;
  int32_t direction = 1;
  if (tree && plan->tables) {
    // The sources are tried in order and exclude each other: the attributes' sort column, then the
    // plan's order, then the conditions of a single-table query. A join with neither attributes
    // nor order gets no index here.
    if (attrs && attrs->present) {
      const qs_table* table = nullptr;
      index = qdb_tree_find_sort_column(attrs, &table, &direction);
      if (index && table) rq.key_dd = static_cast<const dbs_dd*>(table->dd.dd);
    } else if (plan->order_count > 0) {
      index = qdb_tree_collect_keys(plan, &direction);
    } else if (plan->table_count == 1 && plan->tables[0]) {
      const auto* dd = static_cast<const dbs_dd*>(plan->tables[0]->dd.dd);
      index = qdb_tree_collect(plan->conditions, dd);
      if (index) rq.key_dd = dd;
    }
  } else if (!tree) {
    // the framework's select record: the index its key list names
    auto** words = reinterpret_cast<void**>(plan);
    const auto* dd = static_cast<const dbs_dd*>(words[DBS_SEL_DD]);
    if (dd) index = qdb_tree_collect_list(dd, static_cast<const QdbBindList*>(words[DBS_SEL_KEYS]));
    if (index) rq.key_dd = dd;
  }
  if (index) {
    plan->index = index;
    plan->direction = direction;
    rq.bits |= MSQL_HINT_INDEX;
    rq.index_hint = true;
    rq.key_index = index->number;
    rq.key_descending = direction == 2;
    // The order search does not say which table its index belongs to, so the first table is taken.
    if (!rq.key_dd && plan->tables && plan->tables[0]) rq.key_dd = static_cast<const dbs_dd*>(plan->tables[0]->dd.dd);
  }
  // Attribute 7 wins over the others: index and first-row hints go, an update lock stays.
  if (attrs && qp_attr_has(attrs, 7)) {
    rq.bits &= ~(MSQL_HINT_INDEX | MSQL_HINT_FIRST_ROW);
    rq.index_hint = false;
  } else if (attrs && (qp_attr_has(attrs, 0) || qp_attr_has(attrs, 4) || qp_attr_has(attrs, 6) || qp_attr_has(attrs, 5))) {
    if (qp_attr_has(attrs, 4)) {
      if (attrs->first_rows == 1) rq.bits |= MSQL_HINT_FIRST_ROW;
      else rq.bits &= ~MSQL_HINT_FIRST_ROW;
    }
    // Indexes named by the query replace the chosen key in the hint text, while plan->index keeps
    // the chosen one.
    if (qp_attr_has(attrs, 0)) {
      rq.bits |= MSQL_HINT_INDEX;
      rq.index_hint = true;
      rq.named_indexes = true;
    }
    if (qp_attr_has(attrs, 6)) rq.bits |= MSQL_HINT_FORCE_ORDER;
  }
  if (!tree) {
    // the framework's select record: its one table is its dictionary
    MsqlHintTable t;
    t.dd = static_cast<const dbs_dd*>(reinterpret_cast<void**>(plan)[DBS_SEL_DD]);
    if (t.dd) t.options = msql_table_options(t.dd);
    rq.tables.push_back(std::move(t));
  }
  const intptr_t count = tree ? plan->table_count : 0;
  // Stops at a null entry even if the count is higher. The position in the plan becomes the
  // table's number in the record.
  for (intptr_t i = 0; i < count && plan->tables && plan->tables[i]; ++i) {
    const qs_table* table = plan->tables[i];
    MsqlHintTable t;
    t.dd = static_cast<const dbs_dd*>(table->dd.dd);
    t.number = tree ? static_cast<int32_t>(i) : 0;
    if (t.dd) t.options = msql_table_options(t.dd);
    // Entries are matched by table reference, not by dictionary, so two uses of one table in a
    // query can name different indexes. Each entry gives at most four.
    if (rq.named_indexes && attrs->index_hints) {
      // msql_find_table_ref: the attribute's entries for this table
      for (auto* e = static_cast<qp_index_hint*>(qp_list_first(attrs->index_hints)); e;
           e = static_cast<qp_index_hint*>(qp_list_next(attrs->index_hints)))
        if (e->table == table)
          for (int k = 0; k < e->part_count && k < 4; ++k) t.indexes.push_back(e->parts[k]);
    }
    rq.tables.push_back(std::move(t));
  }
  QdbDbmsHints* h = nullptr;
  if (msql_hint_record(rq, &h) != 0) return -1;
  plan->dbms_hints = h;
  return 0;
}

// ---- the query layer's dialect

namespace {

// Used purely as a test: the mapped kind and size are dropped, and only whether SQL Server has a
// type for the value is passed on.
int in_value_type(QdbBind* entry, _qp_operand*) {
  int16_t kind = 0, size = 0;
  return map_db_type(entry->word4, entry->word5, &kind, &size) == 0 ? 0 : -1;
}
int out_value_type(dbs_out_bind* entry) {
  int16_t kind = 0, size = 0;
  return map_db_type(entry->type, entry->size, &kind, &size) == 0 ? 0 : -1;
}
// Gives the length written, or -1 if the buffer is too small, so a cut-off text is not taken for a
// good one.
int dual_table_name(char* buffer, size_t size) {
  const int n = std::snprintf(buffer, size, "%s", msql_dual_table_text());
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

}  // namespace

// A count without GROUP BY gives exactly one row even when nothing matches, so this stands in for
// a single-row table with col1 = 0.
const char* msql_dual_table_text() { return "(select count(*) as col1 from INFORMATION_SCHEMA.TABLES where 1=2)"; }

// The settings are read at the time of the call, so a later change to array size or feature bits
// takes effect only after filling again.
void msql_fill_dialect(QdbDialect* d) {
  const MsqlSettings& set = msql_settings();
  d->marker = "?";
  d->concat = "+";
  d->prop1 = 0x40 | 0x100 | 0x200 | 0x400 | 0x80000 | 0x100000;
  d->prop2 = 0xac;
  d->single_row_table_name = dual_table_name;
  d->mod = msql_gen_mod;
  d->substr = msql_gen_substr;
  d->real_cast = msql_gen_real_cast;
  d->align = msql_type_align;
  d->in_value_type = in_value_type;
  d->out_value_type = out_value_type;
  // ODBC's indicator type differs in width between 32-bit and 64-bit builds, so the size is taken
  // from the type.
  d->indicator_width = static_cast<int32_t>(sizeof(msqlodbc::SQLLEN));
  d->array_fetch = check_init(MSQL_ARRAY_FETCH) != 0;
  d->array_insert = check_init(MSQL_ARRAY_INSERT) != 0;
  // Default and maximum are the same value and at least 1, so a setting of 0 or below means one
  // row at a time.
  d->default_array_size = d->max_array_size = set.msql_max_arrsz > 0 ? set.msql_max_arrsz : 1;
}
