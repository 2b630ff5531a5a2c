// Values by name and by quick-access index: the forms built-ins use for the
// variables of the current process that they know by name or by the index of
// a predefined variable.
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_hash.h"
#include "logic/mir/mir/vm/vm_int.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

// Gives null without a current process or for an index outside 0 to 142. A slot inside the range
// may be null as well, so callers test the result before they use it.
Symbol* quick_entry(int index) {
  if (cpu.proc == nullptr || index < 0 || index >= QUICK_ACCESS_COUNT) return nullptr;
  return cpu.proc->quick[index];
}

// The table names are looked up in: the cpu's, else the current process's.
HashTable* current_table() {
  HashTable* table = cpu.symhash;
  if (table == nullptr && cpu.proc != nullptr) table = cpu.proc->symhash;
  return table;
}

}  // namespace

Symbol* get_symbol(const char* name) {
  if (name == nullptr) return nullptr;
  HashTable* table = current_table();
  if (table == nullptr) return nullptr;
  return static_cast<Symbol*>(hash_search(table, name));
}

// Keeps the last result in the reference and searches again only when the table or the generation
// differs. A failed search is kept too: null comes back without a search until the generation
// moves. The name is not compared, so a reference whose name is changed in place can still give
// the symbol of the old name.
Symbol* get_symbol(NamedSymbol& ref) {
  HashTable* table = current_table();
  if (table == nullptr || ref.name == nullptr) return nullptr;
  const uint32_t generation = sym_hash_generation();
  if (ref.table != table || ref.generation != generation) {
    ref.sym = static_cast<Symbol*>(hash_search(table, ref.name));
    ref.table = table;
    ref.generation = generation;
  }
  return ref.sym;
}

int32_t nget_lval(const char* name) {
  Symbol* sym = get_symbol(name);
  return sym != nullptr ? get_lval(sym) : 0;
}

int32_t nget_lval(NamedSymbol& ref) {
  Symbol* sym = get_symbol(ref);
  return sym != nullptr ? get_lval(sym) : 0;
}

// A name that is not found is skipped silently; the caller gets no sign that nothing was stored.
void nput_lval(const char* name, int32_t value) {
  if (Symbol* sym = get_symbol(name)) put_lval(sym, value);
}

void nput_dval(const char* name, double value) {
  if (Symbol* sym = get_symbol(name)) put_dval(sym, value);
}

void nput_sval(const char* name, const char* text) {
  if (Symbol* sym = get_symbol(name)) put_sval(sym, text, -1);
}

void nget_sval(const char* name, char* buf, int32_t size) {
  if (buf == nullptr || size <= 0) return;
  // Emptied before the lookup, so that an unknown name leaves "" and not the buffer's old content.
  buf[0] = '\0';
  if (Symbol* sym = get_symbol(name)) _get_sval(sym, buf, size, SVAL_NOWARN);
}

int32_t qget_lval(int index) {
  Symbol* sym = quick_entry(index);
  return sym != nullptr ? get_lval(sym) : 0;
}

void qget_sval(int index, char* buf, int32_t size) {
  if (buf == nullptr || size <= 0) return;
  buf[0] = '\0';
  if (Symbol* sym = quick_entry(index)) _get_sval(sym, buf, size, SVAL_NOWARN);
}

void qput_lval(int index, int32_t value) {
  Symbol* sym = quick_entry(index);
  if (sym == nullptr) return;
  // ARRAY is part of the mask, so only a plain long is stored directly; an array of longs fails
  // the comparison and goes through put_lval like the other kinds.
  if ((sym->flags & (KIND_MASK | ARRAY)) == LONG)
    sym->v.l = value;
  else
    put_lval(sym, value);
  // Both bits of 0x4010 must be set: a level of 0x4000 or 0x0010 alone does not pass.
  if (index == 0 && tracelevel != 0 && (DEBUG_LEVEL & 0x4010) == 0x4010) cpu.e_written = 1;
}

void qput_sval(int index, const char* text) {
  if (Symbol* sym = quick_entry(index)) put_sval(sym, text, -1);
}

// Gives -1 for a null symbol. The range is checked for the log text only: 142 is logged as valid
// and 143 as invalid, but both are returned unchanged.
int16_t get_qid(const Symbol* sym) {
  int16_t id = sym != nullptr ? sym->qid : -1;
  if (tracelevel > 2 && (DEBUG_LEVEL & 0x10))
    log_mesg(__FILE__, __LINE__, "get_qid", LOG_INFO, "get_qid(\"%s\") returns id %d %s\n",
             sym != nullptr && sym->name != nullptr ? sym->name : "", id,
             id >= 0 && id < QUICK_ACCESS_COUNT ? "valid" : "invalid");
  return id;
}
