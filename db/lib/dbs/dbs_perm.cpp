// Roles and permissions: the PERMISSION request's roles kept as roles of
// role type 1, their entries per table key with levels and row conditions,
// and the check of table and row actions against them.
//
// PERMISSION request (i16 big-endian, str NUL-terminated): per role i16
// length and str name; then groups of entries {str key, i16 level, i16
// condition length, [str condition]}, each group ended by an empty str, the
// role by a further empty str; the list ends with i16 1 and an empty name.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/yy_1/yy_expr.h"

namespace {

// Turns the roles a client sends into permission entries and decides from them whether an action
// on a table or row is allowed. dbs_read_roles fills the role store, compiling each row condition
// as it arrives. dbs_check_permission then lets superusers through, publishes the current table
// and row in file-level variables, and has dbs_action_allowed search the roles, while the
// expression evaluator calls back into column_value for column contents. For callers that want
// conditions as data, dbs_perm_conditions hands them out as trees built from the same compiled
// programs. Evaluator callbacks and file-level state are shared, so checks must not overlap.
const char kFile[] = "dbs_perm.cpp";
constexpr int kRoleType = 1;
constexpr int kTextMax = 4096;

// One link in a chain of entries; the role store holds the chain's head under the key of its first
// entry. Each entry owns its key, its compiled condition and its tree, and free_entries releases
// the whole chain.
struct PermEntry {
  uint8_t level;
  int16_t company;  // -1 for "*"
  // Zero when the request gave no condition. Only values above YY_ALWAYS_TRUE point to a token
  // program that can be read and must be freed.
  YyHandle condition;
  char* key;
  PermEntry* next;
  // The condition as a tree for the query processor (made on first use).
  std::deque<DbsPermNode> nodes;
  // Nodes point at each other and at these texts. A deque leaves its elements in place when it
  // grows at the end; a vector could move them and break those pointers.
  std::deque<std::string> texts;
  const DbsPermNode* tree = nullptr;
  bool tree_made = false, tree_unusable = false;
};

char user_type_override = 0;
bool roles_read_once = false;

// The current table and row of a condition evaluation.
const dbs_dd* current_dd = nullptr;
const unsigned char* current_row = nullptr;
// Holds the string values handed to the evaluator, which gets bare pointers into them. They stay
// until dbs_check_permission clears the list after the evaluation.
std::deque<std::string> value_texts;

bool stream_failed(AlStream* s) { return (s->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

void free_entries(void* data) {
  for (auto* e = static_cast<PermEntry*>(data); e;) {
    PermEntry* next = e->next;
    if (e->condition > YY_ALWAYS_TRUE) yy_free_express(e->condition);
    delete[] e->key;
    delete e;
    e = next;
  }
}

bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '.'; }

// Every name but "and" and "or" gets "$_" so that the compiler takes it
// for a variable; numbers and quoted strings are copied.
std::string normalise(const char* text) {
  // For example, t$qty > 5 AND t$cur = "EUR" becomes t$qty$_ > 5 AND t$cur$_ = "EUR".
  // compile_condition takes the suffix off again once the compiler is done.
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // Numbers are tested before names because digits and the dot are name characters too. A dot
    // with no digit after it starts a name.
    if (std::isdigit(*p) || (*p == '.' && std::isdigit(p[1]))) {
      while (std::isdigit(*p) || *p == '.') out += static_cast<char>(*p++);
      // An "e" belongs to the number only when digits follow, with or without a sign: 1.5e-3 is
      // copied whole, while in 5e the "e" is taken as a name.
      if ((*p == 'e' || *p == 'E') && (std::isdigit(p[1]) || ((p[1] == '+' || p[1] == '-') && std::isdigit(p[2])))) {
        out += static_cast<char>(*p++);
        if (*p == '+' || *p == '-') out += static_cast<char>(*p++);
        while (std::isdigit(*p)) out += static_cast<char>(*p++);
      }
    } else if (*p == '"') {
      out += static_cast<char>(*p++);
      while (*p && *p != '"') {
        // A 0x9b byte is copied together with the three after it, so a quote byte among those does
        // not end the string.
        const int n = *p == 0x9b ? 4 : 1;
        for (int i = 0; i < n && *p; ++i) out += static_cast<char>(*p++);
      }
      if (*p) out += static_cast<char>(*p++);
    } else if (is_name_char(*p)) {
      std::string name;
      while (is_name_char(*p)) name += static_cast<char>(*p++);
      // Only the copy used for the comparison is lower-cased, so AND and Or count as operators
      // while names keep their spelling.
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += name;
      if (lower != "and" && lower != "or") out += "$_";
    } else {
      out += static_cast<char>(*p++);
    }
  }
  return out;
}

// A trial run with every column 0: the evaluator reports what the
// compiler let through ("Syntax error ...").
bool trial_syntax_error = false;
void trial_message(const char* text) {
  if (std::strstr(text, "Syntax error")) trial_syntax_error = true;
}
void trial_value(YyValue* result, const YyValue*) {
  result->type = YY_INTEGER;
  result->integer = 0;
}
bool trial_evaluation(YyHandle h) {
  YyAssignFunc saved_assign = nullptr;
  YyGetFunc saved_get = nullptr;
  // The trial borrows the evaluator's global callbacks, message function and error code. All are
  // put back afterwards, so a trial leaves no trace for the next user of the evaluator.
  yy_get_setid_getid(&saved_assign, &saved_get);
  yy_set_setid_getid(saved_assign, trial_value, nullptr, nullptr);
  YyMessageFunc saved_message = yy_set_message_func(trial_message);
  const int saved = expr_err;
  trial_syntax_error = false;
  yy_b_express(h, 0);
  expr_err = saved;
  yy_set_message_func(saved_message);
  yy_set_setid_getid(saved_assign, saved_get, nullptr, nullptr);
  return !trial_syntax_error;
}

// Compiles a condition; 0 when it does not compile.
YyHandle compile_condition(const char* text) {
  const std::string normal = normalise(text);
  const int saved = expr_err;
  // Cleared first, so that an error left by an earlier expression is not taken for one of this
  // compilation.
  expr_err = 0;
  YyHandle h = yy_expr_compile(normal.c_str(), nullptr);
  bool bad = expr_err != 0;
  expr_err = saved;
  // A handle above YY_ALWAYS_TRUE is the address of a token array that ends with YY_TOK_END; the
  // lower values have no tokens to walk.
  if (h > YY_ALWAYS_TRUE) {
    for (auto* t = reinterpret_cast<YyToken*>(h); t->code != YY_TOK_END; ++t) {
      // A character left in the program is text the compiler could not take.
      if (t->code > 0 && t->code < 256) bad = true;
      if (t->code == 258 && t->value.text) {
        const size_t n = std::strlen(t->value.text);
        // Cuts the suffix in place, so that column_value is asked for t$qty and not for t$qty$_.
        if (n >= 2 && std::strcmp(t->value.text + n - 2, "$_") == 0) t->value.text[n - 2] = '\0';
      }
    }
  }
  if (!bad && h > YY_ALWAYS_TRUE) bad = !trial_evaluation(h);
  if (bad || h == YY_NO_EXPRESSION) {
    if (h > YY_ALWAYS_TRUE) yy_free_express(h);
    return YY_NO_EXPRESSION;
  }
  return h;
}

// Reads one role's groups; false when the role failed (its groups are
// still read to their end). Without a role the entries are dropped.
bool read_groups(AlStream* in, RplRole* role) {
  bool ok = true;
  char key[kTextMax], text[kTextMax];
  if (r_string(in, key, sizeof key) != 0) ok = false;
  if (key[0] == '\0') return ok;
  // Each pass reads one group, and the string after it is either the first key of the next group
  // or the empty string that ends the role. The keys "a:100", "a:100", "", "b:*", "", "" make two
  // groups, the first with two entries.
  while (!stream_failed(in)) {
    PermEntry* first = nullptr;
    PermEntry** tail = &first;
    while (key[0] != '\0' && !stream_failed(in)) {
      auto* e = new PermEntry{};
      e->key = new char[std::strlen(key) + 1];
      std::strcpy(e->key, key);
      e->level = static_cast<uint8_t>(r_short(in));
      const char* colon = std::strchr(key, ':');
      e->company = static_cast<int16_t>(!colon || colon[1] == '*' ? -1 : std::atoi(std::string(colon + 1, 3).c_str()));
      const int length = r_short(in);
      // The length only tells whether a condition follows; the text itself is read as a string.
      if (length != 0) {
        if (r_string(in, text, sizeof text) != 0) ok = false;
        e->condition = compile_condition(text);
        // The bad entry still joins the chain, but the false result makes dbs_read_roles drop the
        // whole role. Keeping it would be dangerous, since an entry without a condition grants its
        // level for every row.
        if (e->condition == YY_NO_EXPRESSION) {
          dbs_errno = 302;
          log_mesg(kFile, __LINE__, "Permission syntax", 0, "Syntax error Role : %s : [%s]", key, text);
          dbs_errno = 0;
          ok = false;
        }
      }
      *tail = e;
      tail = &e->next;
      if (r_string(in, key, sizeof key) != 0) ok = false;
    }
    if (first) {
      // On success the store holds the chain under the first entry's key. With no role, or when
      // the store refuses it, the chain is still ours and is freed here.
      if (!role || rpl_add_perm(role, first->key, first) < 1) {
        free_entries(first);
        ok = false;
      }
    }
    if (r_string(in, key, sizeof key) != 0) ok = false;
    if (key[0] == '\0') break;
  }
  return ok;
}

// Gives the lowest level that permits an action code. Levels are compared by size, so level 8
// covers codes 22, 23 and 25 but not 21. An unknown code gives -1, which dbs_action_allowed treats
// as a refusal.
int threshold(int code) {
  switch (code) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 21: return 16;
    case 22: return 8;
    case 23: return 4;
    case 25: return 2;
    default: return -1;
  }
}

// The key of a level 5-14 for a table and company.
bool level_key(int level, const char* table, int company, char* out, size_t size) {
  // Keys run from the most specific to the most general. For table abcde001 and company 100,
  // levels 5 to 14 give abcde001:100c, abcde001:*c, abcde001:100, abcde001:*, abcde:100, abcde:*,
  // ab:100, ab:*, *:100 and *:*.
  switch (level) {
    case 5: std::snprintf(out, size, "%.8s:%03dc", table, company); break;
    case 6: std::snprintf(out, size, "%.8s:*c", table); break;
    case 7: std::snprintf(out, size, "%.8s:%03d", table, company); break;
    case 8: std::snprintf(out, size, "%.8s:*", table); break;
    case 9: std::snprintf(out, size, "%.*s:%03d", 5, table, company); break;
    case 10: std::snprintf(out, size, "%.*s:*", 5, table); break;
    case 11: std::snprintf(out, size, "%.*s:%03d", 2, table, company); break;
    case 12: std::snprintf(out, size, "%.*s:*", 2, table); break;
    case 13: std::snprintf(out, size, "*:%03d", company); break;
    case 14: std::snprintf(out, size, "*:*"); break;
    default:
      log_mesg(kFile, __LINE__, "get_perm_level_name", 0, "Wrong level ('%d') specified", level);
      return false;
  }
  return true;
}

// Returns the level one role gives, from the first key in level_key's order that settles it. A
// narrow entry therefore overrides a broader one even when it grants less: level 2 on the table
// hides level 16 on *:*.
int role_level(RplRole* role, const char* table, const unsigned char* row, int company) {
  char key[64];
  for (int level = 5; level <= 14; ++level) {
    if (!level_key(level, table, company, key, sizeof key)) continue;
    auto* e = static_cast<PermEntry*>(rpl_get_perm_from_role(role, key));
    if (!e) continue;
    // Without a row a condition cannot be tested, so a conditional first entry counts as level 1,
    // which is below every threshold.
    if (!row) return e->condition ? 1 : e->level;
    // The first entry whose condition holds decides, so order within the group matters. When none
    // holds, the search goes on with the next broader key.
    for (; e; e = e->next)
      if (!e->condition || yy_b_express(e->condition, 0)) return e->level;
  }
  return 1;
}

// Column values of the current row for the condition's variables.
void column_value(YyValue* result, const YyValue* name) {
  result->type = 0;
  // Type 0 is left in the result when there is no current row or the column is not found.
  if (!current_dd || !current_row || !name->string) return;
  const dbs_column* c = dbs_dict_find_column(current_dd, name->string);
  // The second search ignores case, for names the dictionary lookup did not find as written.
  for (int i = 0; !c && i < current_dd->nbase; ++i)
    if (strcasecmp(current_dd->sorted_columns[i]->name, name->string) == 0) c = current_dd->sorted_columns[i];
  if (!c) return;
  const unsigned char* p = current_row + c->offset;
  switch (c->type) {
    case DBS_T_CHAR: result->type = YY_INTEGER; result->integer = p[0]; break;
    // Row values are stored high byte first: 0x01 0x2c gives 300, and the cast to a signed type
    // makes 0xff 0xfe -2.
    case DBS_T_SHORT: result->type = YY_INTEGER; result->integer = static_cast<int16_t>((p[0] << 8) | p[1]); break;
    case DBS_T_LONG:
      result->type = YY_INTEGER;
      result->integer = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
      break;
    case DBS_T_FLOAT: result->type = YY_REAL; result->real = float_out(p); break;
    case DBS_T_DOUBLE: result->type = YY_REAL; result->real = double_out(p); break;
    case DBS_T_STRING:
    case DBS_T_TSTRING: {
      std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(dbs_dict_column_size(c)));
      // Columns have a fixed width, so trailing blanks are cut before comparing; a column of
      // blanks only becomes the empty string.
      const size_t end = text.find_last_not_of(' ');
      text.erase(end == std::string::npos ? 0 : end + 1);
      value_texts.push_back(text);
      result->type = YY_STRING;
      result->string = value_texts.back().data();
      break;
    }
    default: break;
  }
}

// A compiled condition (its token program) as a tree: a recursive descent
// over the tokens for the forms a permission condition takes (AND, OR,
// comparisons of values, columns and arithmetic, parentheses).
struct TreeParser {
  PermEntry* entry;
  const YyToken* t;
  bool failed = false;

  int code() const { return t->code; }
  DbsPermNode* node() {
    entry->nodes.push_back(DbsPermNode{});
    return &entry->nodes.back();
  }
  // One operand into kind and value; false when it is not one.
  bool operand(int32_t* kind, DbsPermNode::Value* v) {
    // The kind tells which member of the value is in use: 1 integer, 2 real, 4 string, 8 column
    // name, 16 a further node. On false the token position may have moved, so only a caller that
    // saved it can try another reading.
    switch (code()) {
      case YY_TOK_INTEGER:
        *kind = 1;
        v->integer = t->value.integer;
        ++t;
        return true;
      case YY_TOK_REAL:
        *kind = 2;
        v->real = t->value.real;
        ++t;
        return true;
      case YY_TOK_STRING:
      case YY_TOK_NAME:
        *kind = code() == YY_TOK_NAME ? 8 : 4;
        entry->texts.emplace_back(t->value.text ? t->value.text : "");
        v->text = entry->texts.back().c_str();
        ++t;
        return true;
      case YY_TOK_LPAREN: {
        ++t;
        if (!arith(kind, v) || code() != YY_TOK_RPAREN) return false;
        ++t;
        return true;
      }
      default: return false;
    }
  }
  bool arith_level(int32_t* kind, DbsPermNode::Value* v, bool sum) {
    // One function serves both precedence levels: with sum set its operands are whole products,
    // otherwise single operands. Each new node takes the result so far as its left side, so a + b
    // * 2 - 1 becomes (a + (b * 2)) - 1.
    if (!(sum ? arith_level(kind, v, false) : operand(kind, v))) return false;
    for (;;) {
      const int c = code();
      const bool ours = sum ? (c == YY_TOK_PLUS || c == YY_TOK_MINUS || c == YY_TOK_CONCAT)
                            : (c == YY_TOK_MUL || c == YY_TOK_DIV || c == YY_TOK_REM);
      if (!ours) return true;
      ++t;
      DbsPermNode* n = node();
      n->type = c;
      n->left_kind = *kind;
      n->left = *v;
      if (!(sum ? arith_level(&n->right_kind, &n->right, false) : operand(&n->right_kind, &n->right))) return false;
      *kind = 16;
      *v = DbsPermNode::Value{};
      v->node = n;
    }
  }
  bool arith(int32_t* kind, DbsPermNode::Value* v) { return arith_level(kind, v, true); }
  const DbsPermNode* comparison() {
    if (code() == YY_TOK_LPAREN) {
      // A parenthesised condition, unless a comparison follows it.
      const YyToken* saved = t;
      ++t;
      // An opening parenthesis may enclose a condition or only arithmetic, so the condition is
      // tried first. In (a + b) * 2 > c the try fails at the closing parenthesis, the position is
      // reset and the text is read as a comparison. Nodes from the failed try stay in the entry,
      // unreferenced, until it is freed.
      const DbsPermNode* inner = disjunction();
      if (inner && code() == YY_TOK_RPAREN) {
        ++t;
        if (code() < YY_TOK_EQ || code() > YY_TOK_GT) return inner;
      }
      t = saved;
    }
    DbsPermNode* n = node();
    if (!arith(&n->left_kind, &n->left)) return nullptr;
    if (code() < YY_TOK_EQ || code() > YY_TOK_GT) return nullptr;
    n->type = code();
    ++t;
    if (!arith(&n->right_kind, &n->right)) return nullptr;
    return n;
  }
  // Joins sides to the left under one operator. The sides of OR are whole AND chains, so a = 1 or
  // b = 2 and c = 3 becomes OR(a = 1, AND(b = 2, c = 3)).
  const DbsPermNode* joined(int op, const std::function<const DbsPermNode*()>& side) {
    const DbsPermNode* left = side();
    while (left && code() == op) {
      ++t;
      const DbsPermNode* right = side();
      if (!right) return nullptr;
      DbsPermNode* n = node();
      n->type = op;
      n->left_kind = n->right_kind = 16;
      n->left.node = left;
      n->right.node = right;
      left = n;
    }
    return left;
  }
  const DbsPermNode* conjunction() {
    return joined(YY_TOK_AND, [this] { return comparison(); });
  }
  const DbsPermNode* disjunction() {
    return joined(YY_TOK_OR, [this] { return conjunction(); });
  }
};

void make_tree(PermEntry* e) {
  if (e->tree_made) return;
  // Set before parsing, so a condition that cannot be turned into a tree is not tried again at
  // each call.
  e->tree_made = true;
  if (e->condition <= YY_ALWAYS_TRUE) {
    // A null tree has two meanings: with tree_unusable false the entry has no condition, with it
    // true there is one that the tree cannot express. Callers must not read the second as
    // unconditional.
    e->tree_unusable = e->condition != YY_NO_EXPRESSION;
    return;
  }
  TreeParser p{e, reinterpret_cast<const YyToken*>(e->condition)};
  e->tree = p.disjunction();
  // Tokens left over mean that only the beginning was understood; using that part alone would
  // change the condition.
  if (!e->tree || p.code() != YY_TOK_END) {
    e->tree = nullptr;
    e->tree_unusable = true;
  }
}

}  // namespace

int dbs_perm_superuser() {
  const char type = user_type_override ? user_type_override : al_base_res().usertype;
  return type == 'S' || type == '\0';
}

// The store keeps the position of the walk, so it must not be mixed with another one, such as the
// loop in dbs_action_allowed.
void* dbs_perm_role(bool first) { return rpl_get_role(kRoleType, first ? 1 : 0); }

// Fills out with at most max entries of the one key for this level and returns their number, 0 for
// a null role or a wrong level. The trees belong to the entries and are gone once dbs_read_roles
// replaces the roles.
int dbs_perm_conditions(void* role, int level, const char* table, int company, DbsPermCondition* out, int max) {
  char key[64];
  if (!role || !level_key(level, table, company, key, sizeof key)) return 0;
  int n = 0;
  for (auto* e = static_cast<PermEntry*>(rpl_get_perm_from_role(static_cast<RplRole*>(role), key)); e && n < max;
       e = e->next) {
    make_tree(e);
    out[n++] = DbsPermCondition{e->level, e->tree, e->tree_unusable};
  }
  return n;
}

int dbs_perm_access_value(void* role, const char* table, int company) {
  char key[64];
  // Starts at 7, leaving out the two keys that end in "c", and takes the first entry's level
  // without looking at its condition.
  for (int level = 7; level <= 14; ++level) {
    if (!level_key(level, table, company, key, sizeof key)) continue;
    if (auto* e = static_cast<PermEntry*>(rpl_get_perm_from_role(static_cast<RplRole*>(role), key))) return e->level;
  }
  return 1;
}

// A zero character removes the override, and the user type from al_base_res applies again.
void dbs_set_user_type(char type) { user_type_override = type; }

void dbs_read_permission(DbsRequest*, AlStream* in) { dbs_read_roles(in); }

int dbs_read_roles(AlStream* in) {
  // A second PERMISSION replaces the roles held: they are dropped first
  // (role names stay taken in a type, so the role store starts anew).
  if (roles_read_once) {
    // Asks for the first role each time, because the one just destroyed can no longer serve as a
    // place to continue from.
    for (RplRole* r = rpl_get_role(kRoleType, 1); r; r = rpl_get_role(kRoleType, 1)) rpl_destroy_role(r, free_entries);
    rpl_reset();
  }
  roles_read_once = true;
  // When this fails the list is still read to its end, with the entries dropped, so that the
  // stream is left at the right place for what follows.
  const bool ready = rpl_init_role_type(kRoleType) == 1;
  char name[kTextMax];
  int result = ready ? 0 : -1;
  while (!stream_failed(in)) {
    r_short(in);
    if (r_string(in, name, sizeof name) != 0) result = -1;
    if (name[0] == '\0') break;
    RplRole* role = nullptr;
    if (!ready || rpl_new_role(kRoleType, name, &role) != 1) {
      role = nullptr;
      result = -1;
    }
    // A role with any failed group is removed whole, including groups already added, and reading
    // goes on with the next role.
    if (!read_groups(in, role) && role) rpl_destroy_role(role, free_entries);
  }
  return result;
}

int dbs_action_allowed(const char* table, const unsigned char* row, int code, int logical, int physical) {
  const int needed = threshold(code);
  if (needed < 0) log_mesg(kFile, __LINE__, "dbs_action_allowed", 0, "Wrong com_code (%d)", code);
  // Both companies need the level, but different roles may supply it. For code 22, which needs 8,
  // one role with 8 for the logical company and another with 16 for the physical one are enough.
  // When the companies are equal, one test serves for both.
  bool physical_ok = false, logical_ok = logical == physical;
  for (RplRole* role = rpl_get_role(kRoleType, 1); role && needed > 0; role = rpl_get_role(kRoleType, 0)) {
    if (!physical_ok) physical_ok = role_level(role, table, row, physical) >= needed;
    if (!logical_ok) logical_ok = role_level(role, table, row, logical) >= needed;
    if (physical_ok && logical_ok) return 0;
  }
  dbs_errno = DBS_E_NO_PERMISSION;
  return -1;
}

int dbs_check_permission(DbsCursor* c, int code, const unsigned char* row) {
  const char type = user_type_override ? user_type_override : al_base_res().usertype;
  // Superusers leave before the callbacks are changed, so nothing has to be restored on this path.
  if (type == 'S' || type == '\0') return 0;
  YyAssignFunc saved_assign = nullptr;
  YyGetFunc saved_get = nullptr;
  yy_get_setid_getid(&saved_assign, &saved_get);
  yy_set_setid_getid(saved_assign, column_value, nullptr, nullptr);
  const dbs_dd* dd = c->table->dd;
  current_dd = dd;
  current_row = row;
  char table[9];
  // Copies nine bytes, which table_name must have. The key formats read eight characters at most,
  // so a name that fills all eight is handled as well.
  std::memcpy(table, dd->table_name, sizeof table);
  table[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(table[0])));
  const int result = dbs_action_allowed(table, row, code, dd->company, dd->phys_company);
  // The callbacks are global to the evaluator, and current_row points into the caller's row, so
  // neither may stay set after the check.
  yy_set_setid_getid(saved_assign, saved_get, nullptr, nullptr);
  current_dd = nullptr;
  current_row = nullptr;
  value_texts.clear();
  return result;
}
