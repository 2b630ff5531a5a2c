// The live register block and the allocation of a process's symbol and
// string stacks.
#include "logic/mir/mir/vm/vm_cpu.h"

#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"

CpuRegs cpu;
uint32_t DEBUG_LEVEL = 0;
int32_t tracelevel = 0;

int vm_alloc_stacks(CpuRegs* regs, int32_t slots, int32_t pool) {
  if (slots < S_STACK_MIN) slots = S_STACK_MIN;
  int64_t bytes = static_cast<int64_t>(slots) * static_cast<int64_t>(sizeof(SymSlot));
  if (bytes > INT32_MAX) return -1;
  auto* stack =
      static_cast<SymSlot*>(mal_allocater(static_cast<int32_t>(bytes), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  // One byte more than the arena, so that a text ending at its last byte
  // still has room for its NUL.
  auto* strings = static_cast<char*>(mal_allocater(STR_STACK_SIZE + 1, MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (stack == nullptr || strings == nullptr) return -1;
  for (int32_t i = 0; i < slots; ++i) {
    stack[i].tmp.name = "";
    stack[i].tmp.qid = -1;
    stack[i].sym = &stack[i].tmp;
  }
  regs->sym_base = stack;
  regs->sym_sp = stack;
  regs->sym_end = stack + slots;
  regs->str_base = strings;
  regs->str_top = strings;
  return 0;
}
