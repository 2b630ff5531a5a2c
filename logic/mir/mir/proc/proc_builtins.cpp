// The process-control built-ins: starting children with their arguments,
// waiting for them, sleeping and waking, ending processes and groups,
// signals, timers, nice values, process information and variables of other
// processes. A built-in that waits puts its process to sleep with REPEAT and
// REENTERED and checks its condition again when it runs once more.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/proc/proc_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace prc;
using namespace symflags;

namespace {

// Carries out the calls by which application programs control processes. Each bi_ function reads
// its arguments through vm_arg and returns one of these codes to tell what it left behind: kLong
// after ret_lval, kString after s_assign_top, kNone for no result, kSleeps when the process was
// put to sleep and the same call must run again. State between two runs of a waiting call lives in
// cpu.run_flags and in the process record (sig_flags, wake_flags, ended_child, exit value), so
// whoever finishes a wait must clear those flags.
constexpr int kLong = 1, kString = 3, kSleeps = 4, kNone = 5;

// Argument k as text (at most size - 1 characters, trailing blanks cut).
void arg_text(int k, char* buf, int32_t size) { _get_sval(vm_arg(k), buf, size, SVAL_STRIP | SVAL_NOWARN); }

int ret_long(int32_t value) {
  ret_lval(value);
  return kLong;
}

int ret_text(const char* text) {
  s_assign_top(text, -1);
  return kString;
}

// The argument table of a new process from the caller's arguments
// first..argc-1: a string array gives one entry per string, anything else
// its text (31 characters at most, trailing blanks cut).
void args_from_call(proces_header* p, int first, int argc) {
  // The first pass only counts the entries, so that the table can be allocated in one piece. The
  // second pass must use the same array test and the same product, or slots would run past the
  // table.
  int count = 0;
  for (int k = first; k < argc; ++k) {
    Symbol* s = vm_arg(k);
    if ((s->flags & ARRAY) && (s->flags & STRING) && s->ndims >= 1) {
      int32_t n = 1;
      // The last dimension of a string array is the string length and is left out of the product:
      // a 3 by 4 array of strings has ndims 3 and gives 12 entries.
      for (int d = 0; d + 1 < s->ndims; ++d) n *= sym_dims(s)[d].size;
      count += n;
    } else {
      ++count;
    }
  }
  // Without arguments no table is made, and argv and arg_count stay as the creation of the process
  // left them.
  if (count == 0) return;
  // The table comes from the new process's pool, not the caller's, as it belongs to the child. The
  // one slot more than count stays zero from MAL_ZERO and ends the table with a null pointer.
  auto** table = static_cast<ProcArg**>(mal_allocater(static_cast<int32_t>(sizeof(ProcArg*)) * (count + 1),
                                                      MAL_ID_POOL | MAL_ZERO, p->pool, nullptr));
  if (table == nullptr) return;
  int slot = 0;
  for (int k = first; k < argc; ++k) {
    Symbol* s = vm_arg(k);
    if ((s->flags & ARRAY) && (s->flags & STRING) && s->ndims >= 1) {
      int32_t n = 1;
      for (int d = 0; d + 1 < s->ndims; ++d) n *= sym_dims(s)[d].size;
      for (int32_t e = 0; e < n; ++e) {
        std::string text;
        if (s->v.p != nullptr) {
          // Elements lie one after the other, s->length bytes each: with length 30, element 2
          // starts at byte 60. An element that fills its length has no NUL, hence strnlen. An
          // array without storage gives empty texts but still takes its slots.
          const char* at = s->v.p + static_cast<size_t>(e) * static_cast<size_t>(s->length);
          text.assign(at, strnlen(at, static_cast<size_t>(s->length)));
        }
        // Slots count from 0 and argument numbers from 1, so slot 0 holds what the child reads as
        // argv$(1).
        mul_set_arg(p, p->pool, table, slot, slot + 1, text.c_str());
        ++slot;
      }
    } else {
      char text[32];
      _get_sval(s, text, sizeof text, SVAL_STRIP | SVAL_NOWARN);
      mul_set_arg(p, p->pool, table, slot, slot + 1, text);
      ++slot;
    }
  }
  p->argv = table;
  p->arg_count = slot;
}

// Common part of activate and act.and.sleep, which differ in the mode bit PROC_RUNNING and the
// trace text. The result is the child's id, or 0 when no name was given or the process could not
// start. The arguments are attached after exec_process, while the caller still has its slice.
int start_child(int argc, int mode, const char* trace_format) {
  if (argc < 1) return ret_long(0);
  char name[256];
  arg_text(0, name, sizeof name);
  proces_header* p = exec_process(name, mode);
  if (p == nullptr) return ret_long(0);
  args_from_call(p, 1, argc);
  if (tracing(TRACE_PROC)) trace(trace_format, name, p->pid, cpu.proc->pid);
  return ret_long(p->pid);
}

int bi_activate(int argc) { return start_child(argc, PROC_RUNNING, "activate '%s': %d by %d\n"); }
int bi_act_and_sleep(int argc) { return start_child(argc, 0, "activate and sleep '%s': %d by %d\n"); }

// Takes a list of names separated by ";" and starts the first one that can start: with "a;b", b is
// tried only when a fails. The caller then sleeps, and the result is the id of the started child,
// or 0 without sleeping when none started.
int bi_wait_and_activate(int argc) {
  if (argc < 1) return ret_long(0);
  char names[1024];
  arg_text(0, names, sizeof names);
  proces_header* p = nullptr;
  char* save = nullptr;
  std::vector<char*> list;
  // The names are collected first because the loop below must know which is the last. strtok_r
  // skips empty names, so "a;;b" gives two.
  for (char* t = strtok_r(names, ";", &save); t != nullptr; t = strtok_r(nullptr, ";", &save)) list.push_back(t);
  const char* started = "";
  for (size_t i = 0; i < list.size() && p == nullptr; ++i) {
    // The quiet flag is set for all but the last name, so the loader's messages appear only when
    // the last choice fails too.
    p = exec_process_ext(list[i], PROC_RUNNING, i + 1 < list.size() ? 1 : 0);
    started = list[i];
  }
  if (p == nullptr) return ret_long(0);
  args_from_call(p, 1, argc);
  if (tracing(TRACE_PROC)) trace("wait and activate '%s' %d by %d\n", started, p->pid, cpu.proc->pid);
  // The result is stored before the sleep, and the sleep has no REPEAT: once woken, the process
  // goes on behind this call instead of starting another child.
  ret_lval(p->pid);
  proc_sleep_current(0);
  return kLong;
}

int bi_reactivate(int argc) {
  const int32_t pid = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (tracing(TRACE_PROC)) trace("reactivate %d by %d\n", pid, cpu.proc->pid);
  // Only a sleeping process is made running; an id that is unknown or in another state is passed
  // over silently.
  if (proces_header* p = search_process(PS_SLEEP, pid)) make_running(p);
  return kNone;
}

int bi_sleep(int argc) {
  const int32_t pid = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (proces_header* p = search_process(PS_RUN, pid)) {
    if (tracing(TRACE_PROC)) trace("sleep %d by %d\n", pid, cpu.proc->pid);
    make_sleeping(p);
  }
  // The caller's slice ends in any case, also when another process was put to sleep or none was
  // found, so sleep can serve as a plain yield.
  vm_end_slice();
  return kNone;
}

// Hands the ended child's id and exit value to the caller.
int collect_child(proces_header* self) {
  put_lval(vm_arg(0), self->ended_child);
  // Without clearing the flag the next wait would report the same child again. The exit value is
  // handed over before free_exit_val, after which get_exit_val gives "".
  self->wake_flags &= ~PROC_WAKE_CHILD;
  s_assign_top(get_exit_val(self), -1);
  free_exit_val(self);
  return kString;
}

// Waits for child ends and gives the exit value, with the child's id in the first argument. That
// argument becomes -1 when there is no child left to wait for, and 0 when mode 1 asks only for a
// look and no child has ended.
int bi_wait(int argc) {
  proces_header* self = cpu.proc;
  if (argc < 1) return ret_text("");
  const int32_t mode = argc > 1 ? get_lval(vm_arg(1)) : 0;
  const bool pending = (self->wake_flags & PROC_WAKE_CHILD) != 0;
  // These quick answers belong to the first run of the call. A repeated run has already decided to
  // wait and goes straight to the test below.
  if (!(cpu.run_flags & REENTERED)) {
    if (self->live_children <= 0) {
      if (pending) return collect_child(self);
      put_lval(vm_arg(0), -1);
      return ret_text("");
    }
    if (mode == 1) {
      if (pending) return collect_child(self);
      put_lval(vm_arg(0), 0);
      return ret_text("");
    }
  }
  const bool no_children = self->live_children <= 0;
  // One ended child is enough only with PROC_SIG_CHILD_WAKE set (signal type 5). Otherwise the
  // wait lasts until no child lives: with two children, the end of the first leaves live_children
  // at 1 and the process sleeps on; at the end of the second it is 0 and ended_child is reported.
  if ((pending || no_children) && ((self->sig_flags & PROC_SIG_CHILD_WAKE) || no_children)) {
    // REENTERED must go before the call returns for good, or the next waiting built-in of this
    // process would take its first run for a repeated one.
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WAIT_CHILD);
    if (!pending) {
      put_lval(vm_arg(0), -1);
      return ret_text("");
    }
    return collect_child(self);
  }
  proc_sleep_current(REPEAT | REENTERED | WAIT_CHILD);
  return kSleeps;
}

// Ends a process for kill and abort; a profiled one goes through the profiler.
void end_process(proces_header* p) {
  if (run_flags_of(p) & PROFILED)
    terminate_thru_profiler(p);
  else
    terminate_process(p);
}

int bi_kill(int argc) {
  const int32_t pid = argc > 0 ? get_lval(vm_arg(0)) : 0;
  // Id 0 ends nothing, and the init process cannot be reached here because get_process searches
  // the process table, which does not hold it.
  proces_header* p = pid != 0 ? get_process(pid) : nullptr;
  if (p == nullptr) return kNone;
  if (tracing(TRACE_PROC)) {
    if (p == cpu.proc)
      trace("kill %d\n", pid);
    else
      trace("kill %d by %d\n", pid, cpu.proc->pid);
  }
  end_process(p);
  return kNone;
}

int bi_abort(int) {
  // The init process belongs to the virtual machine and is never scheduled, so abort and exit
  // leave it alone.
  if (cpu.proc != nullptr && cpu.proc != st().init) end_process(cpu.proc);
  return kNone;
}

int bi_exit(int argc) {
  proces_header* self = cpu.proc;
  if (self == nullptr || self == st().init) return kNone;
  if (argc > 0) {
    char* text = nullptr;
    int32_t length = 0;
    if (get_sval(vm_arg(0), &text, &length, 0) == 0) {
      // The copy gives the text a NUL at its end and cuts it to the 1024 characters an exit value
      // may have; a negative length counts as empty. When get_sval fails, an exit value set
      // earlier stays.
      std::string value(text, static_cast<size_t>(length < 0 ? 0 : length > 1024 ? 1024 : length));
      set_exit_val(self, value.c_str());
    }
  } else {
    // An exit without an argument drops a value left from before, so that the parent does not
    // receive it.
    free_exit_val(self);
  }
  terminate_process(self);
  return kNone;
}

// Sleeps for the given time by means of the signal alarm. With 0 no alarm is started and only the
// slice ends.
int bi_suspend(int argc) {
  proces_header* self = cpu.proc;
  const int32_t ms = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (!(cpu.run_flags & REENTERED)) {
    if (ms != 0) {
      self->sig_flags |= PROC_SIG_ALARM_WAIT;
      // An alarm mark left from before is cleared ahead of the start, or the first repeated run
      // would take it for this alarm and return early.
      self->wake_flags &= ~PROC_WAKE_ALARM;
      start_signal_alarm(self, ms);
      proc_sleep_current(REPEAT | REENTERED);
      return kSleeps;
    }
    vm_end_slice();
    return kNone;
  }
  if (self->wake_flags & PROC_WAKE_ALARM) {
    self->sig_flags &= ~PROC_SIG_ALARM_WAIT;
    self->wake_flags &= ~PROC_WAKE_ALARM;
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
    return kNone;
  }
  // The process was woken by something other than the alarm, so it goes back to sleep; the running
  // alarm is not started again.
  proc_sleep_current(REPEAT | REENTERED);
  return kSleeps;
}

// Sets how the caller treats a signal type from 0 to 9, kept as bit 1 << type of sig_flags. Type 5
// gives 0x20, which is PROC_SIG_CHILD_WAKE, so signal(5, 2) makes wait return at each child end.
int bi_signal(int argc) {
  if (argc < 2) return kNone;
  const int32_t type = get_lval(vm_arg(0));
  if (type < 0 || type > 9) {
    kvs_mesg("%s(%d) %s: signal type %d unknown\n", "\\logic\\mir\\mir\\mul_fun", 563, "mul_signal", type);
    return kNone;
  }
  Symbol* how = vm_arg(1);
  proces_header* self = cpu.proc;
  const uint32_t bit = 1u << type;
  // A function is stored as its symbol's address and switches the bit on. A LONG is a mode: 0 and
  // 1 clear the bit, 2 sets it, and other numbers change nothing.
  if (how->flags & FUNCTION) {
    self->sig_values[type] = reinterpret_cast<intptr_t>(how);
    self->sig_flags |= bit;
  } else if (sym_kind(how) == LONG) {
    const int32_t mode = how->v.l;
    if (mode == 0 || mode == 1) self->sig_flags &= ~bit;
    if (mode == 2) self->sig_flags |= bit;
  }
  return kNone;
}

int timer_fired(AlTimer*) { return 0; }

int bi_set_timer(int argc) {
  const int32_t ms = argc > 0 ? get_lval(vm_arg(0)) : 0;
  // The timer module must be set up before a timer is added. The timer is entered under the
  // caller's process id, and the number returned is what kill.timer takes.
  timers_create();
  return ret_long(timers_add_timer(cpu.proc->pid, ms, AL_TIMER_REPEATING, timer_fired));
}

int bi_set_alarm(int argc) {
  const int32_t ms = argc > 0 ? get_lval(vm_arg(0)) : 0;
  timers_create();
  return ret_long(timers_add_timer(cpu.proc->pid, ms, AL_TIMER_ALARM, timer_fired));
}

int bi_kill_timer(int argc) {
  if (argc > 0) timers_kill_timer(get_lval(vm_arg(0)));
  return kNone;
}

int bi_renice(int argc) {
  if (argc < 2) return ret_long(0);
  const int32_t pid = get_lval(vm_arg(0)), nice = get_lval(vm_arg(1));
  proces_header* p = pid != 0 ? any_process(pid) : nullptr;
  if (p == nullptr) return ret_long(0);
  const int32_t old = p->nice;
  // A value outside -20 to 20 changes nothing, yet the old value is still returned, so renice(pid,
  // 99) just reads the nice value.
  if (nice >= -20 && nice <= 20) p->nice = static_cast<int16_t>(nice);
  return ret_long(old);
}

int bi_set_pgrp(int argc) {
  if (argc < 2) return ret_long(0);
  const int32_t pid = get_lval(vm_arg(0)), group = get_lval(vm_arg(1));
  if (group == 0) {
    kvs_mesg("%s(%d) %s: illegal process group id 0\n", "\\logic\\mir\\mir\\mul_fun", 690, "mul_setpgrp");
    return ret_long(0);
  }
  proces_header* p = pid == 0 ? cpu.proc : any_process(pid);
  if (p != nullptr && p->pgrp != group) {
    p->pgrp = group;
    // A process whose group is its own id leads that group, and its variable "background", if it
    // has one, is set to 0.
    if (group == p->pid) {
      if (Symbol* s = sym_hash_find(p, "background")) put_lval(s, 0);
    }
  }
  return ret_long(group);
}

int bi_get_pgrp(int argc) {
  const int32_t pid = argc > 0 ? get_lval(vm_arg(0)) : 0;
  proces_header* p = pid == 0 ? cpu.proc : any_process(pid);
  return ret_long(p != nullptr ? p->pgrp : -1);
}

int bi_kill_pgrp(int argc) {
  const int32_t group = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (group != 0) terminate_process_group_id(group);
  return kNone;
}

int bi_grab_mwindow(int) { return kNone; }

// Reports one process and returns the id of the next, so a caller can walk them all: start with 0
// for the init process, pass each result in again, and stop at 0. An id that no longer exists
// gives -1.
int bi_pstat(int argc) {
  if (argc < 1) return ret_long(-1);
  const int32_t pid = get_lval(vm_arg(0));
  proces_header* p = pid == 0 || pid == -1 ? st().init : get_process(pid);
  if (p == nullptr) return ret_long(-1);
  proces_header* next = p == st().init ? find_first_process() : find_next_process(p);
  // The first argument receives the real id, since 0 and -1 were accepted for the init process.
  put_lval(vm_arg(0), p->pid);
  if (argc > 1) put_sval(vm_arg(1), p->session_code, -1);
  if (argc > 2 && (vm_arg(2)->flags & ARRAY) && sym_kind(vm_arg(2)) == LONG && vm_arg(2)->ndims == 1 &&
      vm_arg(2)->v.p != nullptr) {
    auto* values = reinterpret_cast<int32_t*>(vm_arg(2)->v.p);
    const int32_t memory = malloc_totals(p->pool);
    // The position in this array is the interface to the programs; entries must not be moved.
    const int32_t info[12] = {p->state,    p->pgrp,   p->parent,    static_cast<int32_t>(run_flags_of(p)),
                              p->nice,     p->ticks_used, 0,        p->priority,
                              memory,      0,         0,            0};
    // A shorter array receives just the leading values: one of length 4 gets state, group, parent
    // and run flags.
    const int32_t n = vm_arg(2)->length < 12 ? vm_arg(2)->length : 12;
    for (int32_t i = 0; i < n; ++i) values[i] = info[i];
  }
  return ret_long(next != nullptr ? next->pid : 0);
}

// Walks the objects of a process as pstat walks processes: id -1 gives the name of the first
// object, and the result is the id of the next one, or 0 at the end of the list.
int bi_oipstat(int argc) {
  if (argc < 3) return ret_long(0);
  proces_header* p = any_process(get_lval(vm_arg(0)));
  const int32_t id = get_lval(vm_arg(1));
  if (p == nullptr) return ret_long(0);
  for (oip* o = kobj_process_objects(p); o != nullptr; o = o->next) {
    if (id == -1 || o->id == id) {
      put_sval(vm_arg(2), o->name, -1);
      return ret_long(o->next != nullptr ? o->next->id : 0);
    }
  }
  return ret_long(0);
}

int bi_obj_in_core(int argc) {
  std::string text;
  get_objects_in_core(&text);
  if (argc > 0) put_sval(vm_arg(0), text.c_str(), static_cast<int32_t>(text.size()));
  return ret_long(0);
}

int bi_ptrace(int argc) {
  proces_header* p = argc > 0 ? any_process(get_lval(vm_arg(0))) : nullptr;
  // A process without a debugger record gives -1. With one the result is 1, whether or not a
  // ptrace hook is installed.
  if (p == nullptr || p->debugger == nullptr) return ret_long(-1);
  char first[32] = "", second[128] = "";
  if (argc > 1) arg_text(1, first, sizeof first);
  if (argc > 2) arg_text(2, second, sizeof second);
  if (mir_hooks().ptrace != nullptr) mir_hooks().ptrace(p, first, second);
  return ret_long(1);
}

// Number 0 gives the object's name and 1 to arg_count the arguments, number n lying in slot n - 1;
// any other number gives "".
int bi_argv(int argc) {
  const int32_t n = argc > 0 ? get_lval(vm_arg(0)) : 0;
  proces_header* self = cpu.proc;
  if (n == 0) return ret_text(self->obj_name);
  if (self->argv != nullptr && n > 0 && n <= self->arg_count) return ret_text(self->argv[n - 1]->text);
  return ret_text("");
}

int bi_argc(int) { return ret_long(cpu.proc->arg_count); }

// get.var / put.var: a variable of another process by name.
int exchange_var(int argc, bool get) {
  if (argc < 3) return ret_long(0);
  proces_header* other = any_process(get_lval(vm_arg(0)));
  if (other == nullptr) return ret_long(0);
  char name[64];
  arg_text(1, name, sizeof name);
  Symbol* theirs = sym_hash_find(other, name);
  if (theirs == nullptr) {
    // A missing variable is reported only at this debug level, and a fourth argument of any value
    // keeps the message away.
    if ((DEBUG_LEVEL & 0x10000) && name[0] != '\0' && argc < 4)
      vm_display(3, get ? "get.var/import: can't find (%s)" : "put.var/export: can't find (%s)", name);
    return ret_long(0);
  }
  Symbol* mine = vm_arg(2);
  // mv_symbols takes the destination first: get writes the caller's variable, put the other
  // process's.
  if (get)
    mv_symbols(mine, theirs);
  else
    mv_symbols(theirs, mine);
  return ret_long(1);
}

int bi_get_var(int argc) { return exchange_var(argc, true); }
int bi_put_var(int argc) { return exchange_var(argc, false); }

// get.indexed.var / put.indexed.var: one element of another process's
// variable. 0 done, 1 too few arguments or no process, 2 wrong number of
// indices, 3 no such variable, 4 index out of range.
int exchange_indexed(int argc, bool get) {
  if (argc < 4) return ret_long(1);
  proces_header* other = any_process(get_lval(vm_arg(0)));
  if (other == nullptr) return ret_long(1);
  char name[64];
  arg_text(1, name, sizeof name);
  Symbol* theirs = sym_hash_find(other, name);
  if (theirs == nullptr) return ret_long(3);
  Symbol* mine = vm_arg(2);
  const int given = argc - 3;
  Symbol element{};
  Symbol* target = theirs;
  if (theirs->flags & ARRAY) {
    const bool text = (theirs->flags & STRING) != 0;
    // For strings the last dimension is the length and takes no index from the caller. The limit
    // of 16 keeps the indices, with the two added for strings, within the 18 places of the array.
    const int wanted = text ? theirs->ndims - 1 : theirs->ndims;
    if (given != wanted || given > 16) return ret_long(2);
    int32_t indices[18];
    int k = 0;
    // set_point is given a first and last character around the indices of a string element, so
    // that the whole element is meant: index 5 in an array of strings of length 30 becomes 1, 5,
    // 30.
    if (text) indices[k++] = 1;
    for (int i = 0; i < given; ++i) indices[k++] = get_lval(vm_arg(3 + i));
    if (text) indices[k++] = theirs->length;
    if (set_point(&element, theirs, indices) < 0) return ret_long(4);
    element.name = "";
    element.qid = -1;
    target = &element;
  } else if (given != 1 || get_lval(vm_arg(3)) != 1) {
    return ret_long(2);
  }
  if (get)
    mv_symbols(mine, target);
  else
    mv_symbols(target, mine);
  return ret_long(0);
}

int bi_get_indexed_var(int argc) { return exchange_indexed(argc, true); }
int bi_put_indexed_var(int argc) { return exchange_indexed(argc, false); }

// Gives a number that stands for one of the caller's variables, or 0 when the name is unknown.
// link.on.stack turns such a number back into the symbol, so both must use OBJID_SYMBOL.
int bi_get_symbol(int argc) {
  char name[256];
  if (argc < 1) return ret_long(0);
  arg_text(0, name, sizeof name);
  Symbol* s = sym_hash_find(cpu.proc, name);
  return ret_long(s != nullptr ? pointer_to_id(OBJID_SYMBOL, s) : 0);
}

// The first argument's slot stands for the variable itself afterwards.
int bi_link_on_stack(int argc) {
  auto* s = argc > 0 ? static_cast<Symbol*>(id_to_pointer(OBJID_SYMBOL, get_lval(vm_arg(0)))) : nullptr;
  if (s == nullptr) {
    mul_kvs_error("Link on stack failed zero pointer pushed");
    return kNone;
  }
  cpu.sym_sp->sym = s;
  return kNone;
}

// Does get.symbol and link.on.stack in one step, from the name of a variable of the caller. An
// unknown or absent name is reported as an error and leaves the stack slot as it was.
int bi_push_by_name(int argc) {
  char name[256] = "";
  if (argc > 0) arg_text(0, name, sizeof name);
  Symbol* s = sym_hash_find(cpu.proc, name);
  if (s == nullptr) {
    mul_kvs_error("push LONG on stack failed zero pointer pushed");
    return kNone;
  }
  cpu.sym_sp->sym = s;
  return kNone;
}

// zoom.to$(name, mode, zoom field, return field, zoom byte): starts the
// session with the zoom values and waits for its end; its exit value.
int bi_zoom_to(int argc) {
  proces_header* self = cpu.proc;
  // The repeated run, after the sleep at the end of this function: it returns the child's exit
  // value and clears the marks of the wait.
  if (cpu.run_flags & REENTERED) {
    // A timed session that zoomed on is answered when the zoom returns.
    proc_response_timing_end(self);
    if (tracing(TRACE_PROC)) trace("zoom.to returned %d\n", self->ended_child);
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
    self->wake_flags &= ~PROC_WAKE_CHILD;
    s_assign_top(get_exit_val(self), -1);
    free_exit_val(self);
    return kString;
  }
  char name[33] = "", field[33] = "", back[33] = "";
  if (argc > 0) arg_text(0, name, sizeof name);
  const int32_t mode = argc > 1 ? get_lval(vm_arg(1)) : 0;
  if (argc > 2) arg_text(2, field, sizeof field);
  if (argc > 3) arg_text(3, back, sizeof back);
  const uint8_t byte = argc > 4 ? static_cast<uint8_t>(get_lval(vm_arg(4))) : 0;
  char old_field[18], old_back[18];
  // The zoom values are set in the caller's own record just for the time of exec_process, which
  // has no parameter for them. The old ones are saved here and put back afterwards, because the
  // caller may itself have been started by a zoom.
  std::memcpy(old_field, self->zoom_field, sizeof old_field);
  std::memcpy(old_back, self->zoom_return, sizeof old_back);
  const uint8_t old_byte = self->zoom_mode;
  vm_end_slice();
  if (mir_hooks().form_window != nullptr) mir_hooks().form_window(self, 2);
  if (tracing(TRACE_PROC)) trace((mode & 1) ? "zoom.to %d menu '%s'\n" : "zoom.to %d sessie '%s'\n", self->pid, name);
  // At most 17 characters are kept, which with the NUL fill the 18 bytes that are saved and
  // restored.
  std::snprintf(self->zoom_field, sizeof self->zoom_field, "%.17s", field);
  std::snprintf(self->zoom_return, sizeof self->zoom_return, "%.17s", back);
  self->zoom_mode = byte;
  // An exit value left from an earlier child must not be returned as the result of this zoom.
  free_exit_val(self);
  proces_header* child = exec_process(name, PROC_RUNNING);
  std::memcpy(self->zoom_field, old_field, sizeof old_field);
  std::memcpy(self->zoom_return, old_back, sizeof old_back);
  self->zoom_mode = old_byte;
  // With no child there is no end to wait for, so the call must not sleep; it calls the form
  // window hook again, now with 1, and returns "".
  if (child == nullptr) {
    if (mir_hooks().form_window != nullptr) mir_hooks().form_window(self, 1);
    return ret_text("");
  }
  proc_sleep_current(REPEAT | REENTERED);
  return kSleeps;
}

}  // namespace

// Programs reach these functions by the names in the rows; a new built-in needs a row here, and a
// changed name no longer matches the programs that call it.
const ExecBuiltin proc_builtins_rows[] = {
    {"activate", bi_activate},
    {"act.and.sleep", bi_act_and_sleep},
    {"wait.and.activate", bi_wait_and_activate},
    {"reactivate", bi_reactivate},
    {"sleep", bi_sleep},
    {"wait", bi_wait},
    {"kill", bi_kill},
    {"abort", bi_abort},
    {"exit", bi_exit},
    {"suspend", bi_suspend},
    {"signal", bi_signal},
    {"set.timer", bi_set_timer},
    {"set.alarm", bi_set_alarm},
    {"kill.timer", bi_kill_timer},
    {"renice", bi_renice},
    {"set.pgrp", bi_set_pgrp},
    {"get.pgrp", bi_get_pgrp},
    {"kill.pgrp", bi_kill_pgrp},
    {"grab.mwindow", bi_grab_mwindow},
    {"pstat", bi_pstat},
    {"oipstat", bi_oipstat},
    {"obj_in_core", bi_obj_in_core},
    {"ptrace", bi_ptrace},
    {"argv$", bi_argv},
    {"argc", bi_argc},
    {"get.var", bi_get_var},
    {"put.var", bi_put_var},
    {"get.indexed.var", bi_get_indexed_var},
    {"put.indexed.var", bi_put_indexed_var},
    {"get.symbol", bi_get_symbol},
    {"link.on.stack", bi_link_on_stack},
    {"push.by.name", bi_push_by_name},
    {"zoom.to$", bi_zoom_to},
};
// Passed to exec_register_table at start-up, before objects that call these built-ins are loaded.
const ExecBuiltinTable proc_builtins = proc_builtins_rows;
