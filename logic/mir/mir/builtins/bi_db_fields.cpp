// Field links and record images: the column variables of a table buffer
// encoded into its row image before a write and decoded after a read
// (integers big-endian, reals little-endian, texts as they are), the link
// of a table field or record name to its variable, record copies in
// assignments, and the strip-mode built-ins.
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "logic/mir/mir/builtins/bi_system.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

bool is_array(const dd_column* c) { return (c->flags & 0x01) != 0 && c->depth > 1; }

void put_be(unsigned char* to, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    to[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

// One element of a numeric column from a long or a double.
void encode_number(int type, int32_t l, double d, unsigned char* to) {
  switch (type) {
    case DD_TYPE_B:
    case DD_TYPE_E: to[0] = static_cast<unsigned char>(l); break;
    case DD_TYPE_I: put_be(to, static_cast<uint32_t>(l), 2); break;
    case DD_TYPE_F: {
      const float f = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(bits >> (8 * i));
      break;
    }
    case DD_TYPE_D: {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(bits >> (8 * i));
      break;
    }
    default: put_be(to, static_cast<uint32_t>(l), 4); break;
  }
}

int32_t decode_long(int type, const unsigned char* from) {
  switch (type) {
    case DD_TYPE_B:
    case DD_TYPE_E: return from[0];
    case DD_TYPE_I: return static_cast<int16_t>(static_cast<uint16_t>(from[0] << 8 | from[1]));
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(from[0]) << 24 | static_cast<uint32_t>(from[1]) << 16 |
                                  static_cast<uint32_t>(from[2]) << 8 | from[3]);
  }
}

double decode_double(int type, const unsigned char* from) {
  if (type == DD_TYPE_F) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(from[i]) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(from[i]) << (8 * i);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

bool text_type(int type) { return type == DD_TYPE_S || type == DD_TYPE_M; }
bool double_type(int type) { return type == DD_TYPE_F || type == DD_TYPE_D; }
bool numeric_type(int type) { return type >= DD_TYPE_B && type <= DD_TYPE_P && type != DD_TYPE_S; }

// One column between its variable and its bytes in the image: into the
// image (fill) or out of it. The direction is a template argument so that
// a row's walk inlines it: every fetched row passes each column here.
template <bool fill>
inline void transfer(const dd_column* c, Symbol* var, unsigned char* at) {
  if (text_type(c->type)) {
    if (!(var->flags & STRING) || var->v.p == nullptr) return;
    const int32_t have = static_cast<int32_t>(var->end - var->v.p);
    const int32_t n = have < c->size ? have : c->size;
    if (n > 0) std::memcpy(fill ? static_cast<void*>(at) : var->v.p, fill ? static_cast<const void*>(var->v.p) : at, static_cast<size_t>(n));
    if (fill && n < c->size) std::memset(at + (n > 0 ? n : 0), ' ', static_cast<size_t>(c->size - (n > 0 ? n : 0)));
    return;
  }
  if (!numeric_type(c->type)) return;
  const bool real = double_type(c->type);
  if (is_array(c)) {
    const int width = c->size / c->depth;
    for (int k = 0; k < c->depth && var->v.p != nullptr; ++k) {
      unsigned char* element = at + k * width;
      auto* d = reinterpret_cast<double*>(var->v.p) + k;
      auto* l = reinterpret_cast<int32_t*>(var->v.p) + k;
      if (fill)
        real ? encode_number(c->type, 0, *d, element) : encode_number(c->type, *l, 0, element);
      else if (real)
        *d = decode_double(c->type, element);
      else
        *l = decode_long(c->type, element);
    }
    return;
  }
  if (fill) {
    if (var->flags & DOUBLE)
      encode_number(c->type, vm_dtol(var->v.d), var->v.d, at);
    else
      encode_number(c->type, var->v.l, var->v.l, at);
  } else if (var->flags & DOUBLE) {
    var->v.d = real ? decode_double(c->type, at) : decode_long(c->type, at);
  } else {
    var->v.l = real ? vm_dtol(decode_double(c->type, at)) : decode_long(c->type, at);
  }
}

// The column variables over an image (the entry's own, or its record's).
template <bool fill>
int walk(PrTable* entry) {
  if (entry == nullptr || entry->table == nullptr) return -1;
  if (entry->table->ncolumns <= 0) return -1;
  PrColumns* cols = entry->columns;
  if (cols == nullptr || entry->record == nullptr) return 0;
  for (int i = 0; i < cols->ncolumns; ++i) {
    Symbol* var = cols->vars[i];
    if (var == nullptr) continue;
    const dd_column* c = &cols->table->columns[i];
    transfer<fill>(c, var, entry->record + c->offset);
  }
  return 0;
}

// The program entry behind a record variable.
PrTable* entry_of_record(Symbol* sym) {
  PrColumns* cols = dbi::columns_of_record(sym);
  if (cols == nullptr) return nullptr;
  return find_or_creat_pr_table(nullptr, cols->table->name, PR_PROGRAM);
}

bool record_hook(Symbol* sym, char** image, int32_t* size) {
  PrColumns* cols = dbi::columns_of_record(sym);
  if (cols == nullptr) return false;
  *image = reinterpret_cast<char*>(cols->record);
  *size = cols->table->int_len;
  return true;
}
void fill_hook(Symbol* sym) { fill_record(entry_of_record(sym)); }
void extract_hook(Symbol* sym) { extract_fields(entry_of_record(sym)); }

// ---- Strip modes ---------------------------------------------------------------

int long_result(int32_t value) {
  ret_lval(value);
  return dbi::kLong;
}

// Sets or clears the strip flag of a string variable; false for another kind.
bool set_strip(Symbol* var, int32_t mode) {
  if (var == nullptr || !(var->flags & STRING)) return false;
  if (mode != 0)
    var->flags |= STRIP_SYM;
  else
    var->flags &= ~STRIP_SYM;
  return true;
}

int bi_set_strip_mode(int /*argc*/) {
  Symbol* table = vm_arg(0);
  const int32_t mode = get_lval(vm_arg(1));
  auto* e = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, get_lval(table)));
  if (e == nullptr && table->name != nullptr && table->name[0] != '\0')
    e = find_or_creat_pr_table(nullptr, table->name + 1, PR_PROGRAM);
  if (e == nullptr || e->columns == nullptr) return long_result(-1);
  for (int i = 0; i < e->columns->ncolumns; ++i) set_strip(e->columns->vars[i], mode);
  return long_result(0);
}

int bi_set_symbol_strip_mode(int /*argc*/) { return long_result(set_strip(vm_arg(0), get_lval(vm_arg(1))) ? 0 : -1); }

const ExecBuiltin dbfield_rows[] = {
    {"set.strip.mode", bi_set_strip_mode},
    {"set.symbol.strip.mode", bi_set_symbol_strip_mode},
};

}  // namespace

const ExecBuiltinTable dbfield_builtins = dbfield_rows;

void fill_buffer_with_column_value(const dd_column* c, Symbol* var, unsigned char* to) { transfer<true>(c, var, to); }

int fill_record(PrTable* entry) { return walk<true>(entry); }
int extract_fields(PrTable* entry) { return walk<false>(entry); }

Symbol* search_name(proces_header* proc, const char* name) {
  if (proc == nullptr || name == nullptr) return nullptr;
  if (Symbol* s = sym_hash_find(proc, name)) return s;
  char other[256];
  const size_t n = std::strlen(name);
  if (n == 0 || n + 2 > sizeof other) return nullptr;
  std::memcpy(other, name, n + 1);
  if (other[n - 1] == '$')
    other[n - 1] = '\0';
  else
    std::memcpy(other + n, "$", 2);
  return sym_hash_find(proc, other);
}

Symbol* file_field_link(proces_header* proc, const char* name, Symbol* var) {
  if (proc == nullptr) proc = cpu.proc;
  if (proc == nullptr || name == nullptr) return nullptr;
  if (var == nullptr) {
    if (Symbol* s = search_name(proc, name); s != nullptr && (s->flags & DD_NAME)) return s;
  } else if (!(var->flags & DD_NAME)) {
    return nullptr;
  }
  char table[16];
  if (std::strncmp(name, "rcd.t", 5) == 0) {
    std::snprintf(table, sizeof table, "%.8s", name + 5);
  } else {
    if (var == nullptr && check_syntax_column_name(name) == 0) return nullptr;
    char buffer[32];
    const char* t = ddtablename_from_columnname(name, buffer);
    if (t == nullptr || t[0] == '\0') return nullptr;
    std::snprintf(table, sizeof table, "%s", t);
    if (var != nullptr && ddcolumn(name) == nullptr) return nullptr;
  }
  // A loader's symbol becomes the variable when the process has none yet.
  if (var != nullptr && sym_hash_find(proc, name) == nullptr) {
    var->name = name;
    if (sym_hash_link(proc, var) < 0) return nullptr;
  }
  if (find_or_creat_pr_table(proc, table, PR_PROGRAM) == nullptr) return nullptr;
  return search_name(proc, name);
}

namespace {

Symbol* expression_field(const char* name) { return file_field_link(nullptr, name, nullptr); }

// A process's new company: every buffer but a bound one with a cursor of its
// own follows it. An open cursor takes it as its default; the buffer's
// company variable goes back to -1 ("the process's company"), so that the
// next action on the buffer works in the new company.
void company_switched(proces_header* proc, int company) {
  for (PrTableBlock* b = proc != nullptr ? proc->pr_tables : nullptr; b != nullptr; b = b->next)
    for (PrTable& e : b->entries) {
      if (e.table == nullptr || (e.flags & PR_OWN_CURSOR)) continue;
      if (e.cursor != nullptr) kdb_set_default_compnr(e.cursor, company);
      if (e.compnr_var != nullptr) put_lval(e.compnr_var, -1);
    }
}

// The process dump's lines of the table buffers.
void dump_tables(proces_header* proc) {
  char line[128];
  for (PrTable* e = file_access_debug(proc, nullptr, line, sizeof line); e != nullptr;
       e = file_access_debug(proc, e, line, sizeof line))
    kvs_mesg("%s", line);
}

}  // namespace

void db_flush_measured(int on) {
  if (on != 0)
    sys_s_auto_on(1);
  else
    sys_s_auto_off(1, "database flush pending updates/inserts/deletes", "flush db", "");
}

void db_install_links(MirHooks* hooks) {
  hooks->comb_record = record_hook;
  hooks->comb_fill = fill_hook;
  hooks->comb_extract = extract_hook;
  hooks->field_symbol = expression_field;
  hooks->company_switched = company_switched;
  hooks->file_field_link = db_loader_field_link;
  hooks->dump_tables = dump_tables;
}

Symbol* db_loader_field_link(proces_header* proc, Symbol* sym, const char* name) {
  return file_field_link(proc, name, sym);
}
