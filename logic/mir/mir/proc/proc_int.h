// Private state of the process module: the scheduler's lists, the process
// table, the hooks, and the helpers shared by creation, scheduling, the
// built-ins, KMS and retry points.
#pragma once

#include <cstdint>

#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace prc {

// A scheduler list (running, blocking, sleeping, terminating).
struct List {
  proces_header* first = nullptr;
  proces_header* last = nullptr;
  bool empty() const { return first == nullptr; }
};

struct State {
  List running, blocking, sleeping, terminating;
  proces_header* table[100] = {};  // process table, by pid % 100
  proces_header* init = nullptr;
  int32_t next_pid = 1;
  bool scheduling = false;  // init_schedule has run
  bool all_ended = false;   // the run loop found no process left
  void (*end_hooks[32])(proces_header*) = {};
  int end_hook_count = 0;
  int accounting = -1;
  void (*switch_observer)(proces_header* to) = nullptr;  // tests only
};
State& st();

// Response timing under the run timers (ntkshell -dbgltstime): a process
// started (by `parent`, under the name it was started with). Nothing
// without the run timers.
void rtimer_process_started(const proces_header* parent, const proces_header* p, const char* name);

// Trace bits of the virtual machine's debug word.
inline constexpr uint32_t TRACE_PROC = 0x80;       // process built-ins, retry points
inline constexpr uint32_t TRACE_SCHED = 0x20000;   // scheduler
// Asked on every switch: inline, so that an untraced run pays one test.
inline bool tracing(uint32_t bit) { return (DEBUG_LEVEL & bit) != 0; }
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Scheduler trace "SCHEDULE DEBUG in %s(): %s" (nothing without TRACE_SCHED;
// the paths taken on every switch test tracing first).
void sched_trace(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error of the scheduler's checks, with its source name and line.
void sched_error(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The record of a process id, the init process included.
proces_header* any_process(int32_t pid);
// The live cpu flags of the current process, the saved ones of the others.
uint32_t& run_flags_of(proces_header* proc);

// Process table.
void table_add(proces_header* proc);
void table_remove(proces_header* proc);

// Allocation from a process's pool: tracked blocks (freed one by one, or
// with the pool).
void* pool_alloc(proces_header* proc, int32_t size);

// The accounting setting in force.
bool accounting_on();

// Waking a process whose signal alarm fired (suspend, retry point 1).
int32_t start_signal_alarm(proces_header* proc, int32_t milliseconds);

}  // namespace prc

// KMS services the process life uses (proc_kms.cpp).
void kms_send_startup(proces_header* proc, int to_parent);
void kms_send_exit(proces_header* proc, int to_parent);
void kms_try_to_send_shutdown(proces_header* proc);
