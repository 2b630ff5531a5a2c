// key.compare and table.round (set.fields.default is a forms built-in,
// logic/mir/mir/forms/frm_fields.cpp).
#include "logic/mir/mir/builtins/bi_keys.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

int32_t load_be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
int16_t load_be16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Reals: less unless greater or equal, so that a part that is not a number
// on either side compares less.
template <typename T>
int real_order(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (!(x >= y)) return -1;
  return x > y ? 1 : 0;
}

// A row image argument: its bytes (NUL bytes included) and their number.
bool image(Symbol* sym, const uint8_t** data, int32_t* size) {
  char* text = nullptr;
  int32_t length = 0;
  if (get_sval(sym, &text, &length, 0) < 0 || text == nullptr) return false;
  *data = reinterpret_cast<const uint8_t*>(text);
  *size = length;
  return true;
}

// key.compare (image 1, image 2, keys, parts): the walk over the key parts,
// three longs each (1-based offset, length, type), stops at the first
// difference. A part of type 13 or outside 1..14 ends it, and so does a
// part that does not lie inside both images: its bytes are not there to
// compare.
int key_compare(int) {
  const uint8_t *a = nullptr, *b = nullptr;
  int32_t size_a = 0, size_b = 0;
  int32_t result = 0;
  Symbol* keys = vm_arg(2);
  char* kaddress = nullptr;
  int32_t kbytes = 0;
  int64_t parts = get_lval(vm_arg(3));
  if (image(vm_arg(0), &a, &size_a) && image(vm_arg(1), &b, &size_b) && (keys->flags & (LONG | ARRAY)) == (LONG | ARRAY) &&
      (keys->flags & (DOUBLE | STRING)) == 0 && get_adrs_and_size(keys, &kaddress, &kbytes) >= 0 && kaddress != nullptr) {
    if (parts > kbytes / 12) parts = kbytes / 12;
    const auto* key = reinterpret_cast<const int32_t*>(kaddress);
    for (int64_t i = 0; i < parts && result == 0; ++i, key += 3) {
      const int64_t start = int64_t{key[0]} - 1;
      int64_t length = key[1];
      const int32_t type = key[2];
      switch (type) {
        case 2: length = 2; break;
        case 3: case 7: case 8: case 9: case 10: case 12: length = 4; break;
        case 4: length = 4; break;
        case 5: length = 8; break;
        default: break;
      }
      if (type < 1 || type > 14 || type == 13) break;
      if (start < 0 || length < 0 || start + length > size_a || start + length > size_b) break;
      const uint8_t* pa = a + start;
      const uint8_t* pb = b + start;
      switch (type) {
        case 1: case 6: case 11: case 14:
          result = VSSmbs_strncmp(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb),
                                  static_cast<int>(length));
          break;
        case 2: result = three_way(load_be16(pa), load_be16(pb)); break;
        case 4: result = real_order<float>(pa, pb); break;
        case 5: result = real_order<double>(pa, pb); break;
        default: result = three_way(load_be32(pa), load_be32(pb)); break;
      }
    }
  }
  ret_lval(result);
  return RET_LONG;
}

// ---- table.round ---------------------------------------------------------------

// The process's own entry of a table (the one with its column variables),
// or null when the process has none: rounding makes no variables.
PrTable* program_entry(proces_header* proc, const char* table) {
  if (proc == nullptr || table == nullptr || table[0] == '\0') return nullptr;
  for (PrTableBlock* b = proc->pr_tables; b != nullptr; b = b->next)
    for (PrTable& e : b->entries)
      if (e.table != nullptr && e.columns != nullptr && (e.flags & PR_PROGRAM) && !e.handed_over &&
          std::strncmp(e.table->name, table, sizeof e.table->name) == 0)
        return &e;
  return nullptr;
}

// A double variable, each element of an array, to its column's domain: the
// domain's decimals and its rounding method.
void round_to_domain(const dd_column* column, Symbol* var) {
  if (var == nullptr || column->domain == nullptr || (var->flags & KIND_MASK) != DOUBLE) return;
  const int decimals = column->domain->diga, method = column->domain->rn;
  if ((var->flags & ARRAY) == 0) {
    put_dval(var, b_round(get_dval(var), decimals, method));
    return;
  }
  char* address = nullptr;
  int32_t bytes = 0;
  if (get_adrs_and_size(var, &address, &bytes) < 0 || address == nullptr) return;
  for (int32_t at = 0; at + 8 <= bytes; at += 8) {
    double value;
    std::memcpy(&value, address + at, sizeof value);
    value = b_round(value, decimals, method);
    std::memcpy(address + at, &value, sizeof value);
  }
}

// Every column of the entry, or only the one whose variable is `only`.
void round_entry(PrTable* entry, const Symbol* only) {
  PrColumns* cols = entry->columns;
  for (int i = 0; i < cols->ncolumns; ++i)
    if (cols->vars[i] != nullptr && (only == nullptr || cols->vars[i] == only))
      round_to_domain(&cols->table->columns[i], cols->vars[i]);
}

// The table a table argument names: a string by its text, a table variable
// by its name, each without the first character ("tobitm100"); at most 32
// characters of it. False for any other argument.
bool table_argument(Symbol* arg, char* name, size_t size) {
  const char* text = nullptr;
  int32_t length = 0;
  char* chars = nullptr;
  if ((arg->flags & (STRING | ARRAY)) == STRING) {
    if (get_sval(arg, &chars, &length, 0) < 0 || chars == nullptr) return false;
    text = chars;
  } else if ((arg->flags & TABLE) && arg->name != nullptr) {
    text = arg->name;
    length = static_cast<int32_t>(std::strlen(arg->name));
  } else {
    return false;
  }
  if (length > 33) length = 33;
  if (length < 1) length = 1;
  std::snprintf(name, size, "%.*s", static_cast<int>(length - 1), text + 1);
  for (size_t n = std::strlen(name); n > 0 && name[n - 1] == ' ';) name[--n] = '\0';
  return true;
}

// table.round ([table or field, ...]): the double column variables of the
// main table's entry without arguments; else per argument those of the
// table it names, or, for a field (or a table the process has no entry of),
// the one column of the table its variable's name derives from whose
// variable it is.
int table_round(int argc) {
  proces_header* proc = cpu.proc;
  if (argc == 0) {
    if (proc != nullptr)
      if (PrTable* entry = program_entry(proc, proc->main_table)) round_entry(entry, nullptr);
  }
  for (int k = 0; k < argc; ++k) {
    Symbol* arg = vm_arg(k);
    char name[40];
    if (table_argument(arg, name, sizeof name)) {
      if (PrTable* entry = program_entry(proc, name)) {
        round_entry(entry, nullptr);
        continue;
      }
    }
    if (arg->name == nullptr || arg->name[0] == '\0') continue;
    char table[16];
    if (const char* t = ddtablename_from_columnname(arg->name, table))
      if (PrTable* entry = program_entry(proc, t)) round_entry(entry, arg);
  }
  ret_lval(0);
  return RET_LONG;
}

}  // namespace

const ExecBuiltin keys_builtins_rows[] = {
    {"key.compare", key_compare},
    {"table.round", table_round},
};
const ExecBuiltinTable keys_builtins = keys_builtins_rows;
