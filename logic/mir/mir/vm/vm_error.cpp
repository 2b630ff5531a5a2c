// Run-time errors: the report to the user and the log, the fate of the
// process, and the errors value access raises (zero pointer, illegal kind,
// full string stack).
#include "logic/mir/mir/vm/vm_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_int.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

constexpr int kMessageSize = 1024;

bool reporting = false;  // a report is in progress: further errors are dropped

void vdisplay(int kind, const char* format, va_list args) {
  if (mir_hooks().display == nullptr) return;
  char text[kMessageSize + 1];
  std::vsnprintf(text, sizeof text, format, args);
  mir_hooks().display(cpu.proc, kind, text);
}

}  // namespace

namespace vmi {

char empty_text[1] = {'\0'};

// Covers both a null symbol and an empty name, so messages can print the result with %s.
const char* name_of(const Symbol* sym) {
  return sym != nullptr && sym->name != nullptr && sym->name[0] != '\0' ? sym->name : "<noname>";
}

void display(int kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdisplay(kind, format, args);
  va_end(args);
}

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Checks the room but does not move str_top: until the caller advances it, a second call returns
// the same address. A request for exactly the bytes left succeeds. Failure raises the run-time
// error and returns null, so callers must test the result.
char* str_room(int32_t bytes) {
  if (cpu.str_base == nullptr || bytes < 0 || bytes > vm_str_left()) {
    mul_kvs_error("%d: String stack overflow %d\n", cpu.proc != nullptr ? cpu.proc->pid : 0,
                  static_cast<int>(cpu.str_top - cpu.str_base) + (bytes > 0 ? bytes : 0));
    return nullptr;
  }
  return cpu.str_top;
}

}  // namespace vmi

void vm_display(int kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdisplay(kind, format, args);
  va_end(args);
}

// Safe to repeat for the tick count: the first call sets slice to 0, so a second one charges
// nothing more.
void vm_end_slice() {
  if (cpu.proc != nullptr && cpu.slice > 0) cpu.proc->ticks_used += cpu.slice;
  cpu.slice = 0;
  cpu.last_builtin = cpu.builtin_fn;
}

// Works in a fixed order: format, display, log, then decide what becomes of the process. The log
// dump needs the process, so ending it comes last. With no current process the message is still
// shown and logged, and the last step is skipped.
void mul_kvs_error(const char* format, ...) {
  if (reporting) return;
  // Stays set until the end because the hooks and the process dump called below could raise errors
  // of their own, which would otherwise start a report inside this one.
  reporting = true;

  // VSS text in the format is protected from printf and restored after it.
  char prepared[kMessageSize + 1], formatted[kMessageSize + 1], message[kMessageSize + 1];
  VSSprep_fmt(prepared, format, sizeof prepared, 1);
  va_list args;
  va_start(args, format);
  std::vsnprintf(formatted, sizeof formatted, prepared, args);
  va_end(args);
  // The second pass works on the finished text, after the arguments are in place.
  VSSprep_fmt(message, formatted, sizeof message, 0);

  const MirHooks& hooks = mir_hooks();
  proces_header* proc = cpu.proc;
  if (hooks.xml_log != nullptr) hooks.xml_log(proc, message);
  if (hooks.display != nullptr) hooks.display(proc, 4, message);

  char function[256] = "", dll[256] = "";
  const bool frame = exec_error_frame(proc, function, sizeof function, dll, sizeof dll) != 0;
  const char* object = proc != nullptr ? proc->obj_name : "";
  const char* in_dll = dll[0] != '\0' ? " in DLL: " : "";
  if (frame && hooks.display != nullptr) {
    const char* builtin = exec_builtin_name(cpu.last_builtin);
    char second[kMessageSize + 1];
    std::snprintf(second, sizeof second, "Can not continue in %s%s%s (%s)[%s]", object, in_dll, dll, function,
                  builtin != nullptr ? builtin : "");
    hooks.display(proc, 4, second);
  }

  int32_t level = tracelevel;
  // The process dump runs at trace level 2 whatever the current setting; the saved level is put
  // back afterwards.
  tracelevel = 2;
  log_start_mesg("\\logic\\mir\\mir\\mul_fun", 463, "Process state:", 0);
  log_printf("FATAL ERROR: %s\n", message);
  if (frame) log_printf("Can not continue in %s%s%s (%s)\n", object, in_dll, dll, function);
  if (proc != nullptr) log_proces(proc);
  log_stop_mesg();
  tracelevel = level;

  if (proc != nullptr) {
    // A process still being created is only marked here. Otherwise the debugger keeps it when
    // to_debugger accepts it and debug_resume is absent or returns nonzero; a debug_resume result
    // of 0 leads to the ending branch.
    if (proc->state == PS_INIT) {
      cpu.run_flags |= CREATE_FAILED;
    } else if (hooks.to_debugger != nullptr && hooks.to_debugger(proc) != 0 &&
               (hooks.debug_resume == nullptr || hooks.debug_resume(proc) != 0)) {
      cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
      cpu.run_flags |= IN_DEBUGGER | KEEP_POSITION;
      vm_end_slice();
    } else {
      if (hooks.failed != nullptr) hooks.failed(MIR_FAILED_PROCESS, message);
      // Without the scheduler (a test machine) the process only stops.
      if (proc_scheduling()) terminate_process(proc);
      // The process runs no further instruction: a built-in that raised the
      // error returns to the loop, which ends the slice there.
      if (proc == cpu.proc) {
        // These registers belong to whichever process is current, so they are changed only if that
        // is still the failed one after terminate_process.
        cpu.run_flags |= CREATE_FAILED;
        vm_end_slice();
      }
    }
  }
  reporting = false;
}

void zero_error_handler(Symbol* sym, const char* operation) {
  cpu.run_flags |= ERROR_PENDING;
  // Ending the slice before the report also copies the running built-in to last_builtin, which
  // mul_kvs_error reads to name it in the display line.
  vm_end_slice();
  mul_kvs_error("Zero pointer: name '%s' in %s", vmi::name_of(sym), operation);
}

void illegal_type_error(Symbol* sym, const char* operation) {
  char flags[512];
  // Prints the flags twice, in octal and as names, because sym_flag_text leaves out bits that its
  // table does not know.
  mul_kvs_error("Illegal type (%o %s) name '%s' in %s", sym->flags, sym_flag_text(sym->flags, flags, sizeof flags),
                vmi::name_of(sym), operation);
}
