// Argument helpers of the graphic, context, font and generic-object
// built-ins.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_symbol.h"
#include "logic/mir/mir/vm/vm_value.h"

// The built-in families of the folder's files (ds_register_gfx_builtins).
extern const ExecBuiltinTable ds_gc_builtins;
extern const ExecBuiltinTable ds_arglist_builtins;
extern const ExecBuiltinTable ds_object_builtins;
extern const ExecBuiltinTable ds_gpart_builtins;
// The keyboard, dialog and pixmap built-ins (registered with the display
// built-ins).
extern const ExecBuiltinTable ds_keyboard_builtins;
extern const ExecBuiltinTable ds_dialog_builtins;
extern const ExecBuiltinTable ds_pixmap_builtins;

// Frees a process's argument lists (ds_arglist.cpp).
void ds_forget_arglists(int32_t pid);

namespace dsgfx {

constexpr int kLong = 1, kString = 3, kSleeps = 4, kNone = 5;

inline int ret(int32_t value) {
  ret_lval(value);
  return kLong;
}
inline int32_t pid() { return cpu.proc->pid; }
inline int32_t arg(int argc, int k) { return k < argc ? get_lval(vm_arg(k)) : 0; }

// A one-dimensional long array argument: its elements and their number;
// null when the argument is missing or not one (reported by the access).
inline int32_t* longs(int argc, int k, int32_t* size) {
  *size = 0;
  char* base = nullptr;
  int32_t sizes[1] = {0};
  if (k >= argc || get_aval(vm_arg(k), &base, symflags::LONG, 1, sizes) != 0) return nullptr;
  *size = sizes[0];
  return reinterpret_cast<int32_t*>(base);
}

// A two-dimensional long array argument: rows and columns, row by row.
inline int32_t* table(int argc, int k, int32_t* rows, int32_t* cols) {
  *rows = *cols = 0;
  char* base = nullptr;
  int32_t sizes[2] = {0, 0};
  if (k >= argc || get_aval(vm_arg(k), &base, symflags::LONG, 2, sizes) != 0) return nullptr;
  *rows = sizes[0];
  *cols = sizes[1];
  return reinterpret_cast<int32_t*>(base);
}

// A text argument, at most size - 1 bytes.
inline void text(int argc, int k, char* buf, int32_t size) {
  buf[0] = 0;
  if (k < argc) _get_sval(vm_arg(k), buf, size, SVAL_NOWARN);
}

inline void put(int argc, int k, int32_t value) {
  if (k < argc) put_lval(vm_arg(k), value);
}

// A built-in whose cooperative request has no reply yet (the wait gave up
// the slice): the interpreter runs it again when the process is woken.
inline int sleep_for_reply() {
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return kSleeps;
}
// The reply came (or failed): the re-run ends here.
inline void reply_taken() { cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT); }

}  // namespace dsgfx
