// The process's symbol hash table: symbols found by name, linked through
// their hash_next field.
#include "logic/mir/mir/vm/vm_process.h"

#include <cstddef>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"

namespace {

constexpr int32_t kSymbolBuckets = 1999;
// One counter serves the tables of all processes, so a link in one process also makes names cached
// for another be searched again.
uint32_t g_generation = 0;

void* pool_alloc(int32_t size, void* argument) {
  auto* proc = static_cast<proces_header*>(argument);
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr);
}

}  // namespace

int sym_hash_create(proces_header* proc) {
  if (proc->symhash != nullptr) return 0;
  // Never linked itself: the addresses of its members show the hash library where a Symbol keeps
  // its chain link and its name.
  Symbol sample{};
  proc->symhash = creat_hash_tbl(proc, &sample, &sample.hash_next, &sample.name, kSymbolBuckets,
                                 HASH_KEY_POINTER | HASH_CALLER_ALLOC, pool_alloc);
  sym_hash_changed();
  return proc->symhash != nullptr ? 0 : -1;
}

int sym_hash_link(proces_header* proc, Symbol* sym) {
  if (sym->name == nullptr || sym->name[0] == '\0') return -1;
  if (sym_hash_create(proc) != 0) return -1;
  hash_link(proc->symhash, sym);
  // Counted after the link, because a NamedSymbol may hold a null from an earlier failed search;
  // without the new generation it would go on missing this symbol.
  sym_hash_changed();
  return 0;
}

Symbol* sym_hash_find(proces_header* proc, const char* name) {
  if (proc == nullptr || proc->symhash == nullptr || name == nullptr) return nullptr;
  return static_cast<Symbol*>(hash_search(proc->symhash, name));
}

uint32_t sym_hash_generation() { return g_generation; }

void sym_hash_changed() { ++g_generation; }
