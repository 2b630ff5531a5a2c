// The sql.* built-ins: embedded SQL statements of a program over the SQL
// engine's flat interface. Each process keeps a list of the statements it
// parsed, with the retry state of those that carry a retry clause; the
// engine reaches the program's variables and tables through the callbacks
// installed by init_sql_funcs.
#include "logic/mir/mir/builtins/bi_sql.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/retry.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace dbi;
using namespace symflags;

namespace {

// The longest query text and column name taken: a longer one is refused,
// as a cut text would be another statement.
constexpr int kMaxQuery = 8191;
constexpr int kMaxColumnName = 255;

// Retry states of a statement.
constexpr int kNoRetryClause = -3;
// The statement has a retry clause but has not run since its parse or its last sql.break, so there
// is no position to return to.
constexpr int kNotRun = -2;
// Set by mir_sql_save_retry. A retry value of 0 or more is the level of the retry point at the
// statement's last execution.
constexpr int kSaved = -1;

// One parsed statement in its process's list, newest first. The list answers for the statement:
// bi_sql_close and close_sql_list close it and then delete the node.
struct SqlNode {
  SqlNode* next;
  QPCStatement* statement;
  int32_t id;
  // One of the states above, or a retry-point level.
  int retry;
};

std::unordered_map<const proces_header*, SqlNode*>& lists() {
  // The map is never deleted, so it can still be used while static objects are destroyed at exit.
  static auto* map = new std::unordered_map<const proces_header*, SqlNode*>;
  return *map;
}

// Handlers end through this when they have a value for the program. After an error that the error
// policy took over they return kNone instead and leave the result slot alone.
int long_result(int32_t value) {
  ret_lval(value);
  return kLong;
}

// The node of a statement id of the running process, or null: an id that
// was never given, was closed or belongs to another process finds none, and
// nothing behind it is read.
SqlNode* find_node(int32_t id, SqlNode*** link = nullptr) {
  // The pointer behind the id is only compared, not followed, until a node of the running process
  // matches both pointer and id. The id is compared too because a new statement may get the
  // address of a closed one.
  if (cpu.proc == nullptr) return nullptr;
  auto* statement = static_cast<QPCStatement*>(id_to_pointer(OBJID_SQL, id));
  if (statement == nullptr) return nullptr;
  auto it = lists().find(cpu.proc);
  if (it == lists().end()) return nullptr;
  for (SqlNode** at = &it->second; *at != nullptr; at = &(*at)->next)
    if ((*at)->statement == statement && (*at)->id == id) {
      // The link is the pointer that leads to the node, either the list head or the previous
      // node's next, so a caller can unlink both in the same way.
      if (link) *link = at;
      return *at;
    }
  return nullptr;
}

// Copies the engine's error number into the program's variable. Callers settle kdb_errno first,
// since the program sees what it holds at this moment.
void set_e() { qput_lval(E_QID, kdb_errno); }

// A profiled process charges the time of a parse, an execution or a fetch
// to the built-in, on the arc of the statement's query id (the label's
// first 8 characters); a parse also names the statement's text once.
bool profiled() { return (cpu.run_flags & PROFILED) != 0; }
// Each call must be matched by one sys_b_auto_off on the same path, either through profile_off or
// directly as in bi_sql_parse.
void profile_on() {
  if (profiled()) sys_b_auto_on();
}
void profile_off(int32_t id) {
  // The width of 8 makes up the arc's key: id 12 gives six blanks and "12".
  if (profiled()) sys_b_auto_off("%8d<A HREF=\"#query id %8d\"> query id %d</A>", id, id, id);
}

// A message of the engine for the user: logged in the process's XML log and
// shown as an error, unless the process bypasses errors.
void sql_user_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sql_user_message(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // A message longer than 1023 characters is cut.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (cpu.proc == nullptr || error_bypass() == 1) return;
  xlPutStrToLog(cpu.proc, text);
  if (mir_hooks().display != nullptr) mir_hooks().display(cpu.proc, 3, text);
}

// ---- Callbacks of the engine --------------------------------------------------

void mir_sql_message(int /*line*/, const char* text) {
  // a failure of buffered updates is reported by the error policy
  if (kdb_errno == 520) return;
  // The text goes through "%s" because a percent sign in an engine message would otherwise be read
  // as a format.
  sql_user_message("%s", text != nullptr ? text : "");
}

void mir_sql_extract(void* table) {
  if (table != nullptr) extract_fields(static_cast<PrTable*>(table));
}

void* mir_sql_var(const char* query_name, unsigned char* kind, void** extra, int, int) {
  // Turns a name used in a query into the handle the engine passes back later: a Symbol for a
  // variable or column, a PrTable entry for a table. Null refuses the name.
  if (query_name == nullptr || kind == nullptr || cpu.proc == nullptr) return nullptr;
  std::string name(query_name);
  // Symbols and tables are looked up in lower case, so the spelling in the query does not matter.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  void* found = nullptr;
  switch (*kind) {
    case SQL_EXTVAR_VARIABLE: {
      Symbol* var = get_symbol(name.c_str());
      // If the caller also wants the table entry, the name must have the form table.column even
      // when the symbol is already known. A plain variable name passes only without extra.
      if (var == nullptr || extra != nullptr) {
        const size_t point = name.find('.');
        if (point == std::string::npos) {
          trace("Illegal column name '%s'\n", name.c_str());
          return nullptr;
        }
        const std::string table = name.substr(0, point);
        PrTable* entry = find_or_creat_pr_table(cpu.proc, table.c_str(), PR_PROGRAM);
        if (entry == nullptr) {
          sql_user_message("Undefined table %s used", table.c_str());
          return nullptr;
        }
        if (extra != nullptr) *extra = entry;
        // Looked up again now that the table has its program entry, so that a column symbol that
        // came with the entry is found. If it is still missing, the message at the end reports it.
        var = get_symbol(name.c_str());
      }
      found = var;
      break;
    }
    case SQL_EXTVAR_TABLE: {
      PrTable* entry = find_or_creat_pr_table(cpu.proc, name.c_str(), PR_PROGRAM);
      if (entry == nullptr) {
        sql_user_message("Undefined table %s used", name.c_str());
        return nullptr;
      }
      // The lock variable may be missing. mir_sql_put_dlock accepts null for it and then stores
      // the lock id in the row only.
      if (extra != nullptr) *extra = get_symbol((name + "._dlock").c_str());
      found = entry;
      break;
    }
    default:
      trace("Unexpected type %d in mir_sql_var\n", *kind);
      return nullptr;
  }
  if (found == nullptr) sql_user_message("Undefined symbol %s (type %d) used in query", name.c_str(), *kind);
  return found;
}

// The length of a text up to its first NUL within its declared length.
int32_t text_length(const char* text, int32_t declared) {
  if (text == nullptr || declared <= 0) return 0;
  // The search stops at the declared length, so a text without a NUL is not read past its end:
  // "ab", NUL, "cd" with length 5 gives 2, and "abcde" gives 5.
  const void* nul = std::memchr(text, 0, static_cast<size_t>(declared));
  return nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : declared;
}

// Gives the engine a variable's current value. The type tells what value receives: a long for 3, a
// double for 5, a pointer to the text for 6. Arrays are refused with a message.
int mir_sql_get_extvar(void* handle, void* value, int* type, int* length) {
  auto* var = static_cast<Symbol*>(handle);
  if (var == nullptr) return -1;
  // The pointer bit is dropped, so a pointer to a long is handled like a long.
  const uint32_t k = sym_kind(var) & ~POINTER;
  if ((var->flags & ARRAY) == 0 && k == LONG) {
    *static_cast<long*>(value) = get_lval(var);
    *type = 3, *length = 4;
    return 0;
  }
  if ((var->flags & ARRAY) == 0 && k == DOUBLE) {
    *static_cast<double*>(value) = get_dval(var);
    *type = 5, *length = 8;
    return 0;
  }
  if ((var->flags & ARRAY) == 0 && k == STRING) {
    char* text = nullptr;
    int32_t n = 0;
    // The text is passed as a pointer and not copied here, and its length ends at the first NUL
    // rather than at the declared size.
    if (get_sval(var, &text, &n, 0) != 0) return -1;
    *static_cast<const char**>(value) = text;
    *type = 6, *length = text_length(text, n);
    return 0;
  }
  sql_user_message("Symbol type %o not (yet) implemented", var->flags);
  return -1;
}

// The value class of a column's host type.
enum class Cls { Byte, Short, Long, Float, Double, Text, Bad };
// Groups host types by how their bytes are read. Types 3, 7 to 10 and 12 all fall to the default
// as four-byte integers; 13 and anything outside 0 to 14 are refused.
Cls class_of(int type) {
  switch (type) {
    case 1:
    case 11: return Cls::Byte;
    case 2: return Cls::Short;
    case 4: return Cls::Float;
    case 5: return Cls::Double;
    case 6:
    case 14: return Cls::Text;
    case 13: return Cls::Bad;
    default: return type > 14 || type < 0 ? Cls::Bad : Cls::Long;
  }
}

// The int16_t cast carries the sign into the result: bytes FF FE give -2, not 65534.
int32_t be16(const unsigned char* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
// The default of 4 covers longs and floats. A text element has no fixed size, and its caller works
// the size out from the column length.
int element_size(Cls c) {
  switch (c) {
    case Cls::Byte: return 1;
    case Cls::Short: return 2;
    case Cls::Double: return 8;
    default: return 4;
  }
}
// An element of a text column as a text to read a number from: up to its
// first NUL.
std::string number_text(const unsigned char* p, int length) {
  const auto* text = reinterpret_cast<const char*>(p);
  // The copy adds the terminator that the number readers need, since an element that fills its
  // whole length has none.
  return std::string(text, static_cast<size_t>(text_length(text, length)));
}
double rounded_float(const unsigned char* p, const int* format) {
  // format[1] is the number of digits passed to f_round; a missing format or a 0 there means 6.
  const int digits = format != nullptr && format[1] != 0 ? format[1] : 6;
  return f_round(float_out(p), digits, format != nullptr ? format[2] : 0);
}

int mir_sql_put_dlock(PrTable* entry, Symbol* dlock, bool commit_resistant);

// Stores one fetched value in a program variable, or a whole row when type is 0. The column's
// bytes are converted by their class and then stored to suit the variable: through the put
// functions for a single value, or straight into the storage of an array.
void mir_sql_put_extvar(void* handle, void* data, int type, int length, int* format) {
  if (handle == nullptr) return;
  if (type == 0) {
    // a whole row: the table's program entry and its "_dlock" variable
    auto* entry = static_cast<PrTable*>(handle);
    // Runs before the lock is set, which reads the entry's record and writes the lock id into it.
    fill_record(entry);
    // For a whole row the length is a switch: 0 takes no lock, 2 a commit-resistant one, any other
    // value an ordinary one.
    if (length != 0) mir_sql_put_dlock(entry, static_cast<Symbol*>(data), length == 2);
    return;
  }
  auto* var = static_cast<Symbol*>(handle);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const Cls c = class_of(type);
  if (c == Cls::Bad) {
    mul_kvs_error("Illegal type %d in mir_sql_put_extvar", type);
    return;
  }
  const bool array = (var->flags & ARRAY) != 0;
  const bool text_var = (sym_kind(var) & STRING) != 0;
  // A string array's last dimension is the length of its strings, so it may have two dimensions
  // where a numeric array may have one.
  if (array && var->ndims > (text_var ? 2 : 1)) {
    mul_kvs_error("Too many dimensions for symbol %s", var->name != nullptr ? var->name : "");
    return;
  }
  // A string with a single dimension is one text, not a list, and takes the same path as a plain
  // variable.
  if (!array || (text_var && var->ndims <= 1)) {
    // The column's class picks the call, whatever the variable's own kind is.
    switch (c) {
      case Cls::Byte: put_lval(var, bytes[0]); break;
      case Cls::Short: put_lval(var, be16(bytes)); break;
      case Cls::Long: put_lval(var, be32(bytes)); break;
      case Cls::Float: put_dval(var, rounded_float(bytes, format)); break;
      case Cls::Double: put_dval(var, double_out(bytes)); break;
      default: put_sval(var, reinterpret_cast<const char*>(bytes), length); break;
    }
    return;
  }
  // format[0] is the number of elements in the column. It is at least 1 here, which the divisions
  // below rely on.
  const int count = format != nullptr && format[0] > 0 ? format[0] : 1;
  const DimPair* dims = sym_dims(var);
  if (text_var) {
    // strings of the declared element length, blank-padded
    const int32_t declared = dims[var->ndims - 1].size;
    const int32_t strings = dims[0].size;
    // The smaller of both counts is filled. Further strings of the variable keep what they held.
    const int n = strings < count ? strings : count;
    // A column of 30 bytes with 3 elements gives 10 bytes each. A variable with strings of 12 gets
    // 10 bytes and 2 blanks; one with strings of 8 gets the first 8.
    const int32_t from_len = length / count;
    char* base = var->v.p;
    if (base == nullptr) return;
    for (int i = 0; i < n; ++i) {
      char* to = base + static_cast<ptrdiff_t>(i) * declared;
      const int32_t copy = from_len < declared ? from_len : declared;
      std::memcpy(to, bytes + static_cast<ptrdiff_t>(i) * from_len, static_cast<size_t>(copy));
      std::memset(to + copy, ' ', static_cast<size_t>(declared - copy));
    }
    return;
  }
  const int32_t size = dims[0].size;
  const int n = size < count ? size : count;
  const bool double_var = (sym_kind(var) & DOUBLE) != 0;
  char* base = var->v.p;
  if (base == nullptr) return;
  // A text column's elements are its length divided by the count long,
  // each read as a number as a text into a numeric variable is.
  const int step = c == Cls::Text ? length / count : element_size(c);
  for (int i = 0; i < n; ++i) {
    // Source and target advance by different amounts: a column of two-byte integers read into a
    // double array moves by 2 on one side and by 8 on the other.
    const unsigned char* from = bytes + static_cast<ptrdiff_t>(i) * step;
    if (double_var) {
      double d = 0;
      switch (c) {
        case Cls::Byte: d = from[0]; break;
        case Cls::Short: d = be16(from); break;
        case Cls::Long: d = be32(from); break;
        case Cls::Float: d = rounded_float(from, format); break;
        case Cls::Text: d = kelo_atof(number_text(from, step).c_str()); break;
        default: d = double_out(from); break;
      }
      // The value goes into the storage in the machine's own layout, as the program keeps it, and
      // not in the byte order of the column.
      std::memcpy(base + static_cast<ptrdiff_t>(i) * 8, &d, 8);
    } else {
      int32_t l = 0;
      switch (c) {
        case Cls::Byte: l = from[0]; break;
        case Cls::Short: l = be16(from); break;
        case Cls::Long: l = be32(from); break;
        case Cls::Float: l = vm_dtol(rounded_float(from, format)); break;
        case Cls::Text: l = vm_atol(number_text(from, step).c_str()); break;
        default: l = vm_dtol(double_out(from)); break;
      }
      std::memcpy(base + static_cast<ptrdiff_t>(i) * 4, &l, 4);
    }
  }
}

// The delayed lock of a row fetched whole into a table's program entry: the
// lock's id goes into the row image and into the "_dlock" variable, so that
// a later update of the row finds out whether another process changed it
// first. A commit-resistant lock outlives the transaction's commit. 0; -1
// when no lock could be taken (the entry's error says why).
int mir_sql_put_dlock(PrTable* entry, Symbol* dlock, bool commit_resistant) {
  proces_header* p = cpu.proc;
  // There is nothing to lock without a table, a fetched record and a running process.
  if (entry == nullptr || entry->table == nullptr || entry->record == nullptr || p == nullptr) return -1;
  if (check_or_set_transaction_id() != 0) return -1;
  // The cursor is opened at the first lock and kept in the entry for later rows.
  if (entry->cursor == nullptr &&
      kdb_open_row(&entry->cursor, entry->table->name, p->company, entry->record, p->db_session) != 0) {
    // Set back to null so that the next call tries to open it again.
    entry->cursor = nullptr;
    entry->last_error = kdb_errno;
    return -1;
  }
  const int row_company = get_compnr_from_row(entry->table, entry->record);
  // The cursor is opened for the process's company, but the row may belong to another. If the
  // cursor is bound to 100 and the row says 200, 200 is bound before the row cursor is determined,
  // so that the lock is sought in the row's company.
  if (row_company != get_compnr_from_bind(entry->cursor)) put_compnr_in_bind(entry->cursor, row_company);
  kdb_int_cursor* row_cursor = nullptr;
  if (kdb_determine_row_cursor(&row_cursor, entry->cursor) != 0 || row_cursor == nullptr) return -1;
  const int32_t id = commit_resistant ? put_commit_resistant_dlock_row(row_cursor, entry->record)
                                      : put_dlock_row(row_cursor, entry->record);
  if (id < 0) return -1;
  // Written only after the lock was taken on the record as it was fetched, because this changes
  // the record.
  put_dlock_in_row(entry->table, entry->record, id);
  if (dlock != nullptr) put_lval(dlock, id);
  return 0;
}

// ---- The built-ins ---------------------------------------------------------------

// Reads a text argument of at most `limit` characters into `out`: false
// for a longer one.
bool read_text(Symbol* arg, int limit, std::string* out) {
  char* text = nullptr;
  int32_t n = 0;
  if (get_sval(arg, &text, &n, 0) != 0) return false;
  // The limit applies to the text up to its first NUL, so a short query in a variable declared
  // longer than the limit is accepted.
  n = text_length(text, n);
  if (n > limit) return false;
  out->assign(text != nullptr ? text : "", static_cast<size_t>(n));
  return true;
}

// Parses a query and returns its id, or 0 when there is no statement. A statement that gets an id
// joins the process's list, where the other handlers find it.
int bi_sql_parse(int argc) {
  if (check_or_set_transaction_id() != 0) return kNone;
  // Only the three low bits are passed on as parse flags; without a second argument they are 0.
  const int flags = argc >= 2 ? get_lval(vm_arg(1)) & 7 : 0;
  std::string text;
  QPCStatement* statement = nullptr;
  bool parsed = false;
  if (!read_text(vm_arg(0), kMaxQuery, &text)) {
    // A refused text continues as a failed parse: the statement stays null, the id stays 0, and
    // the error number takes the common path below.
    kdb_errno = KDB_E_QUERY;
    if ((flags & SQL_PARSE_NO_ERROR_CALLBACK) == 0)
      sql_user_message("sql.parse: query longer than %d characters refused", kMaxQuery);
  } else {
    profile_on();
    parsed = true;
    statement = sql_parse(text.c_str(), static_cast<unsigned long>(cpu.proc->db_session), flags);
  }
  int32_t id = 0;
  if (statement != nullptr) {
    id = pointer_to_id(OBJID_SQL, statement);
    if (id == 0) {
      // Without an id the program could never close the statement, so it is closed here.
      sql_close(statement);
      statement = nullptr;
      kdb_errno = KDB_E_MEMORY;
    } else {
      auto* node = new SqlNode{nullptr, statement, id, sql_query_with_rpoint(statement) ? kNotRun : kNoRetryClause};
      // The first statement of a process creates its entry with a null head. The reference lets
      // the new node become the head without a second lookup.
      SqlNode*& head = lists()[cpu.proc];
      node->next = head;
      head = node;
    }
  }
  // Tied to parsed because profile_on did not run for a refused text. The id is known only now, so
  // profile_off could not name the statement's text. A failed parse is charged under id 0.
  if (parsed && profiled())
    sys_b_auto_off("%8d<A NAME=\"#query id %8d\"> query id %d</A>\n        %s", id, id, id, text.c_str());
  // A nonzero answer from the error policy ends the call without a result. Otherwise the program
  // gets 0 and can read the error number.
  if (id == 0 && (flags & SQL_PARSE_NO_ERROR_CALLBACK) == 0 && handle_kdb_sql_error(0) != 0) return kNone;
  set_e();
  return long_result(id);
}

bool bindable_kind(Symbol* var) {
  const uint32_t k = sym_kind(var) & ~POINTER;
  return k == LONG || k == DOUBLE || k == STRING;
}

int bi_sql_select_bind(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  std::string name;
  if (!read_text(vm_arg(1), kMaxColumnName, &name)) {
    kdb_errno = KDB_E_QUERY;
    sql_user_message("sql.select.bind: column name longer than %d characters refused", kMaxColumnName);
    return long_result(-1);
  }
  Symbol* var = vm_arg(2);
  if (!bindable_kind(var)) {
    mul_kvs_error("Unimplemented type %#o for '%s'", var->flags, name.c_str());
    return long_result(-1);
  }
  // The symbol itself is handed over, the kind of handle mir_sql_put_extvar stores into, so that
  // fetched values can reach the variable.
  return long_result(sql_sel_bind(node->statement, name.c_str(), var));
}

int bi_sql_where_bind(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  std::string name;
  if (!read_text(vm_arg(1), kMaxColumnName, &name)) {
    kdb_errno = KDB_E_QUERY;
    sql_user_message("sql.where.bind: parameter name longer than %d characters refused", kMaxColumnName);
    return long_result(-1);
  }
  Symbol* var = vm_arg(2);
  if (var->flags & ARRAY) {
    mul_kvs_error("Array not implemented");
    return long_result(-1);
  }
  // Unlike a select binding, this reads the variable now and passes its value, with the same type
  // numbers and lengths that mir_sql_get_extvar reports.
  const uint32_t k = sym_kind(var) & ~POINTER;
  if (k == LONG) {
    const long value = get_lval(var);
    return long_result(sql_bind_input(node->statement, name.c_str(), 3, 4, &value));
  }
  if (k == DOUBLE) {
    const double value = get_dval(var);
    return long_result(sql_bind_input(node->statement, name.c_str(), 5, 8, &value));
  }
  if (k == STRING) {
    char* text = nullptr;
    int32_t n = 0;
    if (get_sval(var, &text, &n, 0) != 0) return long_result(-1);
    const char* value = text;
    // For text the engine gets the address of the pointer, matching what mir_sql_get_extvar fills
    // in.
    return long_result(sql_bind_input(node->statement, name.c_str(), 6, text_length(text, n), &value));
  }
  mul_kvs_error("Unimplemented type %#o for '%s'", var->flags, name.c_str());
  return long_result(-1);
}

int bi_sql_set_rds_full(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  return long_result(sql_set_rds_full(node->statement, get_lval(vm_arg(1))));
}

int bi_sql_exec(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  // Cleared so that the number tested below can only come from this execution.
  kdb_errno = 0;
  int result;
  profile_on();
  if (node->retry == kNoRetryClause) {
    result = sql_exec(node->statement, cpu.proc->company);
    // 111 is handed to the program as a result and not treated as an error: the call returns 111
    // and the error number is 0.
    if (result < 0 && kdb_errno == 111) {
      result = 111;
      kdb_errno = 0;
    }
  } else {
    const int level = level_of_retry_point(1);
    if (level < 0) {
      // The missing retry point is only reported; the statement still runs.
      sql_user_message("sql_exec: No RetryPoint specified");
      result = sql_exec(node->statement, cpu.proc->company);
    } else if (node->retry != kNotRun && node->retry != level) {
      // back through the retry point, or saved at a commit: positioned again
      result = sql_retry(node->statement);
    } else {
      result = sql_exec(node->statement, cpu.proc->company);
    }
    // Remembered whatever the outcome. A statement that ran at level 1 is simply executed again at
    // level 1. Once mir_sql_save_retry has marked it, its state -1 differs from the level and the
    // next call goes to sql_retry.
    node->retry = level;
  }
  // Stopped before the error handling, so that its time is not charged to the statement.
  profile_off(node->id);
  const int action = sql_action_type(node->statement);
  if (result != 0 && result != 111) {
    // A nonzero answer ends the handler without a result and without updating the program's error
    // variable.
    if (handle_kdb_sql_error(action) != 0) return kNone;
  } else if (result == 0 && (action == SQL_ACTION_UPDATE || action == SQL_ACTION_DELETE)) {
    add_bonus_ticks();
  }
  set_e();
  return long_result(result);
}

int bi_sql_fetch(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  kdb_errno = 0;
  profile_on();
  int result = sql_fetch(node->statement);
  profile_off(node->id);
  // 110 and 111 are ordinary outcomes of a fetch for the program, so they are returned as positive
  // results with the error number cleared and do not reach the error policy.
  if (result < 0 && (kdb_errno == 110 || kdb_errno == 111)) {
    result = kdb_errno;
    kdb_errno = 0;
  } else if (result < 0) {
    const int32_t error = kdb_errno;
    if (handle_kdb_sql_error(sql_action_type(node->statement)) != 0) return kNone;
    // Put back because the error policy may change the number, and set_e should report the fetch's
    // own error.
    kdb_errno = error;
  }
  set_e();
  return long_result(result);
}

int bi_sql_break(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  const int result = sql_break(node->statement);
  // A statement that is broken off starts afresh, so the next sql.exec executes it and does not
  // position it again. The comparison leaves statements without a retry clause as they are.
  if (result >= 0 && node->retry >= kNotRun) node->retry = kNotRun;
  return long_result(result);
}

int bi_sql_error(int) {
  SqlNode* node = find_node(get_lval(vm_arg(0)));
  if (node == nullptr) return long_result(-1);
  int native = 0;
  const char* text = nullptr;
  // On failure the two output arguments keep their old values.
  if (sql_get_error(node->statement, &native, &text) != 0) return long_result(-1);
  put_lval(vm_arg(1), native);
  put_sval(vm_arg(2), text != nullptr ? text : "", -1);
  return long_result(0);
}

int bi_sql_close(int) {
  const int32_t id = get_lval(vm_arg(0));
  SqlNode** link = nullptr;
  SqlNode* node = find_node(id, &link);
  if (node == nullptr) return long_result(-1);
  // The node and the id are given up whatever the engine answers, so a second close of the same id
  // finds nothing and returns -1.
  const int result = sql_close(node->statement);
  *link = node->next;
  // Safe only after the link has taken over node->next, which is read from this node.
  delete node;
  free_object_id(OBJID_SQL, id);
  return long_result(result);
}

// Names as programs call them, with their handlers. sql.where.bind and sql.bind.input share one
// handler and behave alike.
const ExecBuiltin sql_rows[] = {
    {"sql.parse", bi_sql_parse},
    {"sql.select.bind", bi_sql_select_bind},
    {"sql.where.bind", bi_sql_where_bind},
    {"sql.bind.input", bi_sql_where_bind},
    {"sql.set.rds.full", bi_sql_set_rds_full},
    {"sql.exec", bi_sql_exec},
    {"sql.fetch", bi_sql_fetch},
    {"sql.break", bi_sql_break},
    {"sql.error", bi_sql_error},
    {"sql.close", bi_sql_close},
};

}  // namespace

const ExecBuiltinTable sql_builtins = sql_rows;

const SqlCallbacks& mir_sql_callbacks() {
  static const SqlCallbacks table = {mir_sql_message, mir_sql_extract, mir_sql_var, mir_sql_get_extvar,
                                     mir_sql_put_extvar};
  return table;
}

// Replaces the engine's callbacks and returns the ones it had, so a caller can put them back by
// passing the result in again.
SqlCallbacks install_sql_callbacks(const SqlCallbacks& callbacks) {
  SqlCallbacks previous{};
  // Function pointers travel through one generic callback type. Each must be cast back to its own
  // type before it is called, as is done for the returned ones here.
  previous.message = reinterpret_cast<SQLErrorFunc>(
      sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(callbacks.message)));
  // the engine keeps no kind-3 callback; installed all the same
  sql_init_func(3, reinterpret_cast<SQLCallback>(callbacks.extract));
  // As the engine has no earlier function to give back for this kind, the module's own is
  // reported.
  previous.extract = mir_sql_extract;
  previous.var = reinterpret_cast<SQLCrtExtvarFunc>(
      sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(callbacks.var)));
  previous.get = reinterpret_cast<SQLGetExtvarFunc>(
      sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<SQLCallback>(callbacks.get)));
  previous.put = reinterpret_cast<SQLPutExtvarFunc>(
      sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(callbacks.put)));
  return previous;
}

void init_sql_funcs() {
  init_qpc_debug();
  install_sql_callbacks(mir_sql_callbacks());
}

// Closes what a process left open. It works for any process, not just the running one, and does
// nothing for a process that never parsed a statement.
void close_sql_list(proces_header* proc) {
  auto it = lists().find(proc);
  if (it == lists().end()) return;
  SqlNode* node = it->second;
  // The list is taken out of the map before any statement is closed, so find_node can no longer
  // reach a node that is about to be deleted.
  lists().erase(it);
  while (node != nullptr) {
    // Read first, because the node is gone after the delete.
    SqlNode* next = node->next;
    sql_close(node->statement);
    delete node;
    node = next;
  }
}

int mir_sql_save_retry() {
  // Without a process or a retry point there is nothing to return to, which is reported as -1. A
  // process without statements is no failure and gives 0.
  if (cpu.proc == nullptr || level_of_retry_point(1) == -1) return -1;
  auto it = lists().find(cpu.proc);
  if (it == lists().end()) return 0;
  for (SqlNode* node = it->second; node != nullptr; node = node->next)
    if (node->retry >= kSaved) {
      // Reached by statements that ran under a retry point and by those saved earlier, whose
      // position is saved again. Those not yet run or without a retry clause have lower states and
      // are skipped.
      sql_save_rpoint(node->statement);
      // -1 never equals a valid level, so the next sql.exec under a retry point positions the
      // statement again through sql_retry.
      node->retry = kSaved;
    }
  return 0;
}
