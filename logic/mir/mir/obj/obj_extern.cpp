// Predefined external variables and common variables of application
// processes.
#include "logic/mir/mir/obj/obj_extern.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Sits just above the length byte, so one word carries both: kInherit | 200 is 0x1C8, whose low
// byte is still 200.
constexpr uint32_t kInherit = 0x100;  // second byte of the length word


// Keyed by the address of the process header, so an entry left behind would be found again by a
// later process at the same address. The vectors hold only pointers; the symbols lie in the
// process pool.
std::unordered_map<proces_header*, std::vector<Symbol*>>& commons() {
  static std::unordered_map<proces_header*, std::vector<Symbol*>> table;
  return table;
}

// Creates the table's variables that the process does not have yet and returns how many, or -1
// when a symbol cannot be allocated; those made before the failure stay linked. Without a list,
// room is ignored. With one, creation stops when room entries are filled.
int make_missing(proces_header* proc, Symbol** list, int room) {
  if (tracelevel >= 2) std::fprintf(stderr, list ? "\tinit_extern_ptr %d\n" : "\tinit_extern %d\n", EXTERN_VAR_COUNT);
  int made = 0;
  for (const ExternVar& v : extern_vars) {
    if (sym_hash_find(proc, v.name)) continue;
    if (list && made >= room) break;
    Symbol* s = new_symbol(proc, proc);
    if (!s) return -1;
    s->flags = v.flags | symflags::EXTERN;
    sym_reshaped(s);
    // The name is borrowed from the static table, not copied.
    s->name = v.name;
    // The mask drops the inherit bit, which would otherwise add 256 to the string length.
    if (v.flags & symflags::STRING) {
      s->ndims = 1;
      s->length = static_cast<int32_t>(v.length_word & 0xFF);
    }
    sym_hash_link(proc, s);
    if (tracelevel >= 2) print_loaded_sym(s, "allocated", __FILE__, __LINE__);
    if (list) list[made] = s;
    ++made;
  }
  return made;
}

// A name the process does not have is skipped silently, as in the other setters. Callers rely on
// this for names such as "date$" or "max.main.windows", which are not in extern_vars.
void set_long(proces_header* proc, const char* name, int32_t value) {
  if (Symbol* s = sym_hash_find(proc, name)) put_lval(s, value);
}
void set_double(proces_header* proc, const char* name, double value) {
  if (Symbol* s = sym_hash_find(proc, name)) put_dval(s, value);
}
void set_text(proces_header* proc, const char* name, const char* text) {
  if (Symbol* s = sym_hash_find(proc, name)) put_sval(s, text ? text : "", -1);
}
void set_char(proces_header* proc, const char* name, char c) {
  const char text[2] = {c, '\0'};
  set_text(proc, name, text);
}

}  // namespace

// Columns are name, symbol flags and length word; the low byte of the last counts only for
// strings, which limits them to 255. EXTERN_VAR_COUNT must equal the number of rows: with too few
// rows, the rest would have null names that the loops pass to the lookup.
const ExternVar extern_vars[EXTERN_VAR_COUNT] = {
    {"background", 0x1, kInherit},
    {"job.process", 0x1, kInherit},
    {"parent", 0x1, 0},
    {"language$", 0x604, 1},
    {"free$", 0x604, 50},
    {"user.type$", 0x604, 1},
    {"term$", 0x604, 3},
    {"procesinfo$", 0x4, kInherit | 200},
    {"user.timer", 0x401, 0},
    {"shell.type", 0x401, 0},
    {"shell.cmd$", 0x604, 20},
    {"curr.pacc$", 0x604, 8},
    {"zoomfield$", 0x4, 18},
    {"zoomreturn$", 0x4, 18},
    {"pid", 0x1, 0},
    {"e", 0x1, 0},
    {"maxdouble", 0x2, 0},
    {"graphical.mode", 0x1, kInherit},
    {"spool.id", 0x1, kInherit},
    {"spool.pr.copies", 0x1, kInherit},
    {"spool.fontnumber", 0x1, kInherit},
    {"spool.pg.length", 0x1, kInherit},
    {"spool.pg.width", 0x1, kInherit},
    {"spool.left.mrg", 0x1, kInherit},
    {"spool.date", 0x1, kInherit},
    {"spool.time", 0x1, kInherit},
    {"spool.preview", 0x1, kInherit},
    {"spool.orientation", 0x1, kInherit},
    {"spool.device", 0x4, kInherit | 14},
    {"spool.report", 0x4, kInherit | 20},
    {"spool.fileout", 0x4, kInherit | 100},
    {"spool.paper.type", 0x4, kInherit | 6},
    {"g.use.window.defaults", 0x401, 0},
    {"g.text.auth$", 0x604, 25},
    {"g.def.textg$", 0x604, 25},
    {"g.def.textf$", 0x604, 25},
    {"g.stp.old.options", 0x401, 0},
    {"g.stp.session.code", 0x401, 0},
    {"user.print_delay", 0x401, 0},
    {"user.bidi", 0x401, 0},
    {"user.all_dev", 0x401, 0},
    {"user.locale$", 0x604, 14},
    {"user.toolbar1", 0x401, 0},
    {"user.toolbar2", 0x401, 0},
};

// The most init_extern_ptr can create, so a list with this much room is never cut short.
int count_extern_symbols() { return EXTERN_VAR_COUNT; }
int init_extern(proces_header* proc) { return make_missing(proc, nullptr, 0); }
int init_extern_ptr(proces_header* proc, Symbol** list, int room) { return make_missing(proc, list, room); }

// Sets values only in symbols that already exist, so the variables must be created first. It also
// resets inheritable ones such as spool.fontnumber and spool.pr.copies, so running it after
// inherit_var would overwrite the parent's values.
void fill_extern(proces_header* proc) {
  const AlBaseResources& res = al_base_res();
  set_double(proc, "maxdouble", 9.999999999999e75);
  set_long(proc, "pid", proc->pid);
  set_long(proc, "parent", proc->parent);
  set_long(proc, "spool.fontnumber", 1);
  set_long(proc, "spool.pr.copies", 1);
  set_long(proc, "spool.preview", 0);
  set_text(proc, "logname$", "kelo");
  std::string table = "t";
  // Without the hook, or when it returns null, the name stays just "t".
  const char* main_table = mir_hooks().main_table ? mir_hooks().main_table(proc) : nullptr;
  if (main_table) table += main_table;
  set_text(proc, "main.table$", table.c_str());
  set_text(proc, "zoomfield$", proc->zoom_field);
  set_text(proc, "zoomreturn$", proc->zoom_return);
  // "date$": month, year, day, two digits each.
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char date[3 * 11 + 1];  // room for any three ints: the text is never cut
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 has 2 and 124 and gives "032405".
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.tm_mon + 1, t.tm_year % 100, t.tm_mday);
  set_text(proc, "date$", date);
  set_long(proc, "shell.type", res.exec_perms);
  set_long(proc, "user.timer", res.timer);
  set_long(proc, "max.main.windows", res.max_main);
  set_long(proc, "g.use.window.defaults", res.stp_win_def);
  set_text(proc, "g.text.auth$", res.text_auth);
  set_text(proc, "g.def.textg$", res.def_textg);
  set_text(proc, "g.def.textf$", res.def_textf);
  set_long(proc, "g.stp.old.options", res.stp_old_options);
  set_long(proc, "g.stp.session.code", res.stp_session_code);
  set_long(proc, "user.print_delay", res.print_delay);
  set_long(proc, "user.bidi", res.bidi);
  set_long(proc, "user.all_dev", res.all_dev);
  set_long(proc, "user.toolbar1", res.toolbar1);
  set_long(proc, "user.toolbar2", res.toolbar2);
  set_text(proc, "user.locale$", "ISO-8859-1");
}

// Turns the setting, where '2' is Monday and '7' Saturday, into 1 Tuesday to 7 Monday. Null, '1',
// longer text and anything else give 6, Sunday. For example '2' gives 7, which the caller's % 7
// makes 0, and '7' gives 5.
int first_dow_of(const char* setting) {
  if (setting && setting[0] >= '2' && setting[0] <= '7' && setting[1] == '\0') {
    static constexpr int kDays[] = {7, 1, 2, 3, 4, 5};
    return kDays[setting[0] - '2'];
  }
  return 6;
}

void init_environ(proces_header* proc) {
  const AlBaseResources& res = al_base_res();
  set_text(proc, "term$", mir_hooks().terminal ? mir_hooks().terminal(proc) : "");
  set_char(proc, "language$", res.language);
  set_char(proc, "user.type$", res.usertype);
  set_long(proc, "shell.type", res.exec_perms);
  set_text(proc, "shell.cmd$", res.shell);
  set_text(proc, "curr.pacc$", res.pacc);
  // A zero first_dow becomes an empty text and so falls back to Sunday.
  const char dow[2] = {res.first_dow, '\0'};
  // The date library counts 0 Monday .. 6 Sunday: the setting's 7 is its 0.
  set_first_day_of_week(first_dow_of(dow) % 7);
}

// Copies the variables marked kInherit that both processes have. It stops with -1 at the first
// type mismatch, and variables copied before that keep the parent's value.
int inherit_var(proces_header* child, proces_header* parent) {
  for (const ExternVar& v : extern_vars) {
    if (!(v.length_word & kInherit)) continue;
    Symbol* to = sym_hash_find(child, v.name);
    Symbol* from = sym_hash_find(parent, v.name);
    if (!to || !from) continue;
    // The flags must match exactly, because the child's flags alone decide below how the parent's
    // value is read.
    if (to->flags != from->flags) {
      mul_kvs_error("Different types by inherit (%s)", v.name);
      return -1;
    }
    if (to->flags & (symflags::STRING | symflags::ARRAY)) {
      // The smaller size keeps the copy inside both buffers. With 200 bytes in the child and 100
      // in the parent, the child's last 100 stay as they were.
      const int32_t n = sym_size(to) < sym_size(from) ? sym_size(to) : sym_size(from);
      if (n > 0 && to->v.p && from->v.p) std::memcpy(to->v.p, from->v.p, static_cast<size_t>(n));
    } else {
      // A scalar's value lies in v itself. For strings and arrays this assignment would make the
      // child point into the parent's storage.
      to->v = from->v;
      sym_reshaped(to);
    }
  }
  return 0;
}

// The first symbol of a name gets storage in the process pool and a registered copy; later ones of
// that name take over the copy's fields, so their strings and arrays share that storage. Returns
// -1 on differing flags or lack of memory.
int link_common_in(proces_header* proc, Symbol* sym) {
  std::vector<Symbol*>& list = commons()[proc];
  for (Symbol* copy : list) {
    if (std::strcmp(copy->name, sym->name) != 0) continue;
    if (copy->flags != sym->flags) {
      char expected[256];
      std::snprintf(expected, sizeof expected, "%s", print_flags(copy->flags));
      mul_kvs_error("Common %s different types:\n(%s expected: %s)\n", sym->name, print_flags(sym->flags), expected);
      return -1;
    }
    // The assignment below overwrites the whole symbol, but these two belong to this one. Losing
    // hash_next would divert its hash chain into the one stored with the copy.
    const int16_t qid = sym->qid;
    Symbol* next = sym->hash_next;
    *sym = *copy;
    sym_reshaped(sym);
    sym->qid = qid;
    sym->hash_next = next;
    return 0;
  }
  // The first of its name: a copy of the symbol, its storage and its name.
  const size_t name_length = std::strlen(sym->name) + 1;
  int64_t storage = 0;
  int32_t ndims = 0;
  if (sym->flags & symflags::ARRAY) {
    ndims = sym->ndims;
    // Each dimension pair takes 8 bytes in front of the elements: 400 bytes of data with 2
    // dimensions need 416, with the elements at offset 16. The 64-bit sum cannot wrap before the
    // limit check.
    storage = static_cast<int64_t>(sym_size(sym)) + 8 * static_cast<int64_t>(ndims);
  } else if (sym->flags & symflags::STRING) {
    storage = sym->length;
  }
  const int64_t total = static_cast<int64_t>(sizeof(Symbol)) + storage + static_cast<int64_t>(name_length) + 8;
  // The limit keeps the cast to int32_t below from changing the size.
  if (storage < 0 || total > 0x7FFFFFF0) {
    mul_kvs_error("No memory for common '%s'", sym->name);
    return -1;
  }
  // One block holds the symbol, its storage and its name, in that order. Array elements are not
  // written here and depend on MAL_ZERO for their initial value.
  auto* block =
      static_cast<char*>(mal_allocater(static_cast<int32_t>(total), MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr));
  if (!block) {
    mul_kvs_error("No memory for common '%s'", sym->name);
    return -1;
  }
  auto* copy = reinterpret_cast<Symbol*>(block);
  char* data = block + sizeof(Symbol);
  sym_reshaped(sym);
  if (sym->flags & symflags::ARRAY) {
    auto* dims = reinterpret_cast<DimPair*>(data);
    std::memcpy(dims, sym_dims(sym), sizeof(DimPair) * static_cast<size_t>(ndims));
    sym->dim_end = dims + ndims;
    sym->v.p = data + 8 * ndims;
    sym->end = sym->v.p + sym_size(sym);
  } else if (sym->flags & symflags::STRING) {
    // Strings start as blanks, not zeros. There is no terminator: end marks the limit, and the
    // name follows directly.
    std::memset(data, ' ', static_cast<size_t>(storage));
    sym->v.p = data;
    sym->end = data + storage;
  }
  char* name = data + storage;
  std::memcpy(name, sym->name, name_length);
  *copy = *sym;
  // The structure was copied after sym got its new pointers, so both refer to the same storage.
  // Only the name differs, so the registered copy does not depend on the lifetime of sym's name.
  copy->name = name;
  list.push_back(copy);
  return 0;
}

// Drops only the list of pointers; the blocks themselves belong to the process pool. A process
// without commons is no error.
void forget_commons(proces_header* proc) { commons().erase(proc); }
