// What the debug loop adds before each instruction: the stack checks with
// their corrections, the -dbginstr trace line and the debugger stop; and the
// traces of LINE and of calls by function index.
#include <cinttypes>
#include <ctime>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Gives 0 without a process, where the prefix that kvs_mesg puts before the same line shows -1.
int pid() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }

// The instruction traces of tracelevel 3: the operands of an arithmetic
// instruction before it runs, and what a push or arithmetic instruction left,
// printed before the next instruction once it ran to its end.
struct AfterTrace {
  // Compared with the pc of the next debugged instruction. A jump, or an instruction that starts a
  // function, makes them differ, and then no AFTER line is printed.
  const uint8_t* next = nullptr;  // where the instruction ends
  proces_header* proc = nullptr;
  int kind = 0;                    // 0 none, 1 push, 2 stack result, 3 variable result
  uint8_t op = 0;
  const char* family = "";
  Symbol* x = nullptr;             // the variable of the variable forms
};
// The one pending trace: trace_before sets it for the instruction about to run, and trace_after
// consumes it at the next call of debug_before.
AfterTrace g_after;

// The arithmetic families: opcode range, label, operand layout, operations.
struct Family {
  // Both ends belong to the range. The opcodes inside must keep the order of kBinaryNames or
  // kUnaryNames, because trace_before indexes those with op - first.
  uint8_t first, last;
  const char* label;
  int operands;   // 1 or 2
  bool variable;  // the result is variable X
  char source[3]; // operands taken from: 't' the stack, 'x'/'y' the instruction's variables
};
constexpr Family kFamilies[] = {
    {OP_ADD, OP_MOD, "\"CALC_TTT\"", 2, false, {'t', 't', 0}},
    {OP_NEG, OP_DECR, "\"CALC_TT\"", 1, false, {'t', 0, 0}},
    {OP_TTX_ADD, OP_TTX_MOD, "\"CALC_TTX\"", 2, false, {'t', 'x', 0}},
    {OP_TXY_ADD, OP_TXY_MOD, "\"CALC_TXY\"", 2, false, {'x', 'y', 0}},
    {OP_TX_NEG, OP_TX_DECR, "\"CALC_TX\"", 1, false, {'x', 0, 0}},
    {OP_XXY_ADD, OP_XXY_MOD, "\"CALC_XXY\"", 2, true, {'x', 'y', 0}},
    {OP_X_NEG, OP_X_DECR, "\"CALC_XX\"", 1, true, {'x', 0, 0}},
};
// The formats print these with %3.3s, so only the first three letters appear: "ADD_LL" is shown as
// ADD.
const char* const kBinaryNames[] = {"ADD_LL", "SUB_LL", "MUL_LL", "DIV_LL", "MOD_LL"};
const char* const kUnaryNames[] = {"NEG_L", "INC_L", "DEC_L"};

// Reads a two-byte variable number from the instruction. Without a current object, or with a
// number not below its nsym, the result is null instead of a read outside the symbol table.
Symbol* variable(const uint8_t* operand) {
  const oip* o = kobj_current();
  const uint32_t index = exi::u16(operand);
  return o != nullptr && index < static_cast<uint32_t>(o->nsym) ? cpu.symtab[index] : nullptr;
}

// Prints what the previous instruction left, provided it ran through to the instruction directly
// behind it.
void trace_after(const uint8_t* pc, SymSlot* sp) {
  const AfterTrace a = g_after;
  // Cleared before the checks, so a trace that does not apply is dropped and cannot match a later
  // pass over the same address.
  g_after.kind = 0;
  // A different pc, another process or a pending error means that the top of the stack or X need
  // not be that instruction's result.
  if (a.kind == 0 || pc != a.next || a.proc != cpu.proc || (cpu.run_flags & (ERROR_PENDING | CREATE_FAILED))) return;
  if (a.kind == 1)
    kvs_mesg("AFTER  %-10s\n   stack value %s\n", pr_instruction_name(a.op), print_sym(1, sp->sym));
  else if (a.kind == 2)
    kvs_mesg("AFTER  %s\n   stack %s\n", a.family, print_sym(1, sp->sym));
  else
    kvs_mesg("AFTER  %s\n   symX %s\n", a.family, print_sym(1, a.x));
}

// Prints the operands of an arithmetic instruction and arms g_after for it. A push has no operands
// to show, so it only arms g_after; other instructions do neither.
void trace_before(const uint8_t* pc, SymSlot* sp) {
  const uint8_t op = pc[0];
  const long depth = sp - cpu.sym_base;
  if ((op >= OP_PUSH && op <= OP_PUSHS_3B && op != OP_RESETBUF)) {
    g_after = AfterTrace{pc + kobj_fixed_size(op), cpu.proc, 1, op, "", nullptr};
    return;
  }
  for (const Family& f : kFamilies) {
    if (op < f.first || op > f.last) continue;
    const char* name = f.operands == 2 ? kBinaryNames[op - f.first] : kUnaryNames[op - f.first];
    // Counts the operands the stack supplies: 2 for CALC_TTT, 1 for CALC_TTX, 0 for CALC_TXY.
    const int from_stack = (f.source[0] == 't') + (f.source[1] == 't');
    // With too few values on the stack, the slots below would not be operands, so neither a BEFORE
    // nor an AFTER line is produced.
    if (depth < from_stack) return;
    Symbol* operand[2] = {nullptr, nullptr};
    // sp points at the top value itself. With two stack operands the slot starts at sp - 1, so the
    // deeper value becomes the first operand and the top the second.
    SymSlot* slot = sp - from_stack + 1;
    const uint8_t* at = pc + 1;
    for (int i = 0; i < f.operands; ++i) {
      if (f.source[i] == 't') {
        operand[i] = (slot++)->sym;
      } else {
        // Variable numbers follow the opcode at two bytes each: for CALC_TXY, x is read at pc + 1
        // and y at pc + 3.
        operand[i] = variable(at);
        at += 2;
      }
    }
    if (f.variable) {
      if (f.operands == 2)
        kvs_mesg("BEFORE %s (%3.3s)\n   symX %s\n   symY %s\n", f.label, name, print_sym(1, operand[0]),
                 print_sym(2, operand[1]));
      else
        kvs_mesg("BEFORE %s (%3.3s)\n   symX %s\n", f.label, name, print_sym(1, operand[0]));
    } else {
      // At depth 0, sp stands on the base slot, which holds no value of the stack.
      Symbol* top = depth > 0 ? sp->sym : nullptr;
      if (f.operands == 2)
        kvs_mesg("BEFORE %s (%3.3s)\n   stack %s\n   sym1  %s\n   sym2  %s\n", f.label, name, print_sym(1, top),
                 print_sym(2, operand[0]), print_sym(3, operand[1]));
      else
        kvs_mesg("BEFORE %s (%3.3s)\n   stack %s\n   sym1  %s\n", f.label, name, print_sym(1, top),
                 print_sym(2, operand[0]));
    }
    // For the variable forms operand[0] is X, which is also the result, so kind 3 can print it
    // again afterwards. Kind 2 reads the stack top instead.
    g_after = AfterTrace{pc + kobj_fixed_size(op), cpu.proc, f.variable ? 3 : 2, op, f.label, operand[0]};
    return;
  }
}

}  // namespace

namespace exi {

// Returns false when one of the three stacks was out of its range: a run-time error is then raised
// and the pointer is put back on the nearest valid position. sp comes by address so that this
// correction reaches the caller.
bool debug_before(const uint8_t* pc, SymSlot** sp) {
  if (g_after.kind != 0) trace_after(pc, *sp);
  const long slots = cpu.sym_end - cpu.sym_base;
  const long depth = *sp - cpu.sym_base;
  // Depth 0 is the empty stack and is allowed; only a pointer below the base counts as underflow.
  if (depth < 0) {
    runtime_error("%d: Symbol stack underflow %d\n", pid(), static_cast<int>(depth));
    *sp = cpu.sym_base;
    return false;
  }
  // The last usable depth is slots - 1: with 100 slots, 99 passes, while 100 is reported and set
  // back to 99.
  if (depth >= slots) {
    runtime_error("%d: Symbol stack overflow %d\n", pid(), static_cast<int>(depth));
    *sp = cpu.sym_end - 1;
    return false;
  }
  const long frames = cpu.adres_sp - cpu.adres_base;
  if (frames < 0) {
    runtime_error("%d: Adres stack underflow %d\n", pid(), static_cast<int>(frames));
    cpu.adres_sp = cpu.adres_base;
    return false;
  }
  if (frames >= cpu.adres_end - cpu.adres_base) {
    runtime_error("%d: Adres stack overflow %d\n", pid(), static_cast<int>(frames));
    cpu.adres_sp = cpu.adres_end - 1;
    return false;
  }
  const long used = cpu.str_top - cpu.str_base;
  if (used < 0) {
    runtime_error("%d: String stack underflow %d\n", pid(), static_cast<int>(used));
    cpu.str_top = cpu.str_base;
    return false;
  }
  if (used >= STR_STACK_SIZE) {
    runtime_error("%d: String stack overflow %d\n", pid(), static_cast<int>(used));
    cpu.str_top = cpu.str_base + STR_STACK_SIZE - 1;
    return false;
  }
  // The opcode is printed in octal, and the last column, n_free, shows the bytes in use on the
  // string stack.
  if (DEBUG_LEVEL & DBG_INSTR) {
    const oip* o = kobj_current();
    const long offset = o != nullptr ? pc - o->code : 0;
    // The address in hexadecimal behind "0x" (%p would print its own "0x").
    kvs_mesg("%d line %d pc 0x%08" PRIxPTR ":%5d) instr %3o:%-10s) s_stack %2d a_stack %2d n_free %2d\n", pid(),
             static_cast<int>(cpu.line), reinterpret_cast<uintptr_t>(pc), static_cast<int>(offset), pc[0],
             pr_instruction_name(pc[0]), static_cast<int>(depth), static_cast<int>(frames), static_cast<int>(used));
    if (tracelevel >= 3) trace_before(pc, *sp);
  }
  // Cleared before the hook is called, so one request stops once. It is also used up when there is
  // no hook or no process.
  if (global_stop_debug_flag) {
    global_stop_debug_flag = 0;
    if (mir_hooks().to_debugger != nullptr && cpu.proc != nullptr) mir_hooks().to_debugger(cpu.proc);
  }
  return true;
}

}  // namespace exi

// Lists the call frames from the innermost outwards. The entry at adres_base is not a frame and is
// left out.
void pr_stack(const char* text) {
  kvs_mesg("\nStack -----------%s %s\n", cpu.proc != nullptr ? cpu.proc->obj_name : "", text != nullptr ? text : "");
  if (cpu.adres_base == nullptr) return;
  for (AdresEntry* f = cpu.adres_sp; f > cpu.adres_base; --f) {
    const int depth = static_cast<int>(f - cpu.adres_base);
    const oip* o = f->object;
    if (o == nullptr || f->fstart == nullptr || f->fstart < o->code || f->fstart >= o->code + o->code_size) {
      kvs_mesg("%d: ???\n", depth);
      continue;
    }
    const FunctionEntry* fe = nullptr;
    // A function that starts with SUB_TEXT carries its number five bytes in. Any other start, or a
    // number not below nfun, leaves the name empty and the refcount 0.
    if (f->fstart[0] == OP_SUB_TEXT) {
      const uint32_t number = exi::u16(f->fstart + 5);
      if (number < static_cast<uint32_t>(o->nfun)) fe = &o->funtab[number];
    }
    // The pc shown is the offset of the function's start in the code, not the place where it is
    // executing.
    kvs_mesg("%d: %s:%s pc=%d refcount=%d:\n", depth, o->name, fe != nullptr && fe->name != nullptr ? fe->name : "",
             static_cast<int>(f->fstart - o->code), fe != nullptr ? static_cast<int>(fe->refcount) : 0);
  }
}

// Lists the values from top down to the slot above sym_base; the caller passes its own stack
// pointer as top.
void pr_sym_stack(SymSlot* top, const char* text) {
  if (cpu.sym_base == nullptr || top == nullptr) return;
  const int depth = static_cast<int>(top - cpu.sym_base);
  kvs_mesg("\n-------SYMBOL STACK---------VALUE---------%s-size=%d\n", text != nullptr ? text : "", depth);
  for (SymSlot* slot = top; slot > cpu.sym_base; --slot) {
    Symbol* s = slot->sym;
    char value[256] = "";
    const char* name = "NULL";
    if (s != nullptr) {
      // A symbol stored in the slot's own tmp is a temporary; any other pointer refers to a symbol
      // elsewhere, shown by its name.
      name = s == &slot->tmp ? "[tempsym]" : (s->name != nullptr ? s->name : "");
      // The value stays empty for a zero pointer or when the low five flag bits are all 0; the
      // conversion is asked not to warn.
      if (!sym_zero_pointer(s) && (s->flags & 0x1F) != 0) _get_sval(s, value, sizeof value, SVAL_NOWARN);
    }
    kvs_mesg("%4d = %x %-20.20s (%s)\n", static_cast<int>(slot - cpu.sym_base),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), name, value);
  }
}
