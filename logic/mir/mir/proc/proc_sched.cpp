// The scheduler: the running, blocking, sleeping and terminating lists, the
// state transitions, the choice of the next process at the end of a slice,
// the wait when none can run, and the end of a process in two destruction
// phases (with its accounting line and its parent's wake-up).
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/proc/proc_int.h"
#include "logic/mir/mir/vm/vm_error.h"

namespace prc {

// The state is a function-local static, so it is built on the first call and stays valid whatever
// order the program's files are initialised in. The four lists, the pid table, the init process
// and the end hooks are all reached through it.
State& st() {
  static State state;
  return state;
}

namespace {

// The text of a printf format and its arguments (cut at the buffer's size).
template <size_t N>
const char* format_into(char (&text)[N], const char* format, va_list ap) {
  std::vsnprintf(text, N, format, ap);
  return text;
}

}  // namespace

void trace(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  kvs_mesg("%s", format_into(text, format, ap));
  va_end(ap);
}

void sched_trace(const char* function, const char* format, ...) {
  // The test comes before the formatting, so with tracing off a call costs little more than
  // evaluating its arguments.
  if (!tracing(TRACE_SCHED)) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  kvs_mesg("SCHEDULE DEBUG in %s(): %s", function, format_into(text, format, ap));
  va_end(ap);
}

void sched_error(int line, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  kvs_mesg("%s(%d): %s", "\\logic\\mir\\mir\\schedule", line, format_into(text, format, ap));
  va_end(ap);
}

// get_process looks in the pid table alone, so the init process is compared first. That lets a
// parent pid that names init be resolved.
proces_header* any_process(int32_t pid) {
  if (st().init != nullptr && st().init->pid == pid) return st().init;
  return get_process(pid);
}

// The current process's live flags are in cpu; its regs hold the copy from the last switch and may
// be stale. Code that tests or changes the flags of an arbitrary process has to come through here.
uint32_t& run_flags_of(proces_header* proc) { return proc == cpu.proc ? cpu.run_flags : proc->regs.run_flags; }

// The table has 100 chains, chosen by the pid's last two digits: pid 142 goes to the head of chain
// 42, in front of any pid 42 already there.
void table_add(proces_header* proc) {
  proces_header*& head = st().table[proc->pid % 100];
  proc->table_next = head;
  head = proc;
}

// The walk holds the address of the link that leads to proc, so removing the head of a chain and
// removing a later entry are the same assignment. A process that is not in the chain changes
// nothing.
void table_remove(proces_header* proc) {
  for (proces_header** at = &st().table[proc->pid % 100]; *at != nullptr; at = &(*at)->table_next) {
    if (*at == proc) {
      *at = proc->table_next;
      proc->table_next = nullptr;
      return;
    }
  }
}

// The block is allocated under the process's own pool id. destroy_phase_2 releases that id as a
// whole, so a block kept until the process ends needs no free of its own, and no pointer to it may
// outlive the process.
void* pool_alloc(proces_header* proc, int32_t size) {
  return mal_allocater(size, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, proc->pool, nullptr);
}

bool accounting_on() {
  // A negative value means that no mode was set here, and the base resource's history setting
  // decides; 0 and 1 override it.
  if (st().accounting >= 0) return st().accounting != 0;
  return al_base_res().history != 0;
}

namespace {

// The process is looked up by pid, because it may have ended since the timer was set. The wake
// flag is recorded in whatever state the process is, but a move to the running list is made just
// for a sleeping one.
int alarm_fired(AlTimer* timer) {
  proces_header* p = get_process(timer->process);
  if (p == nullptr) return 0;
  p->alarm_timer = 0;
  p->wake_flags |= PROC_WAKE_ALARM;
  if (p->state == PS_SLEEP) make_running(p);
  return 0;
}

}  // namespace

int32_t start_signal_alarm(proces_header* proc, int32_t milliseconds) {
  timers_create();
  // A process has one alarm at a time: setting a new one cancels the one still pending, so an
  // earlier, shorter wait cannot wake it during the new one.
  if (proc->alarm_timer != 0) timers_kill_timer(proc->alarm_timer);
  proc->alarm_timer = timers_add_timer(proc->pid, milliseconds, AL_SIGNAL_ALARM, alarm_fired);
  return proc->alarm_timer;
}

}  // namespace prc

using namespace prc;

namespace {

// The state number is the index, so the order must match the PS_ values. A new state also needs an
// entry in the message tables of transition.
const char* const kStateNames[] = {"Init", "Run", "Block", "Sleep", "Term"};

void list_append(List& list, proces_header* p) {
  p->list_next = nullptr;
  p->list_prev = list.last;
  if (list.last != nullptr)
    list.last->list_next = p;
  else
    list.first = p;
  list.last = p;
}

// The ends of the list are moved only when they really point at p, so a process without links that
// is not in this list leaves it as it was. Clearing both links afterwards lets list_append take p
// over.
void list_remove(List& list, proces_header* p) {
  if (p->list_prev != nullptr)
    p->list_prev->list_next = p->list_next;
  else if (list.first == p)
    list.first = p->list_next;
  if (p->list_next != nullptr)
    p->list_next->list_prev = p->list_prev;
  else if (list.last == p)
    list.last = p->list_prev;
  p->list_prev = p->list_next = nullptr;
}

List* list_of(uint8_t state) {
  switch (state) {
    case PS_RUN:
      return &st().running;
    case PS_BLOCK:
      return &st().blocking;
    case PS_SLEEP:
      return &st().sleeping;
    case PS_TERM:
      return &st().terminating;
    default:
      // PS_INIT has no list, so a process in that state is found through the pid table alone, and
      // transition has nothing to unlink when it leaves it.
      return nullptr;
  }
}

// Moves p into `to`'s list; the table of the transitions: Init and the
// waiting states may go anywhere, Term nowhere.
bool transition(proces_header* p, uint8_t to, const char* function) {
  if (p == st().init && to == PS_RUN) {
    sched_trace(function, "init process is illegal here\n");
    return false;
  }
  const uint8_t from = p->state;
  // This check must stay ahead of the rest, because a corrupt state would pick no list to unlink
  // from and the process could end up linked in two.
  if (from > PS_TERM) {
    sched_error(__LINE__, to == PS_RUN ? "unknown state %d for process %d" : "unknown state %d for process %d\n",
                from, p->pid);
    return false;
  }
  // Asking for the state a process already has is harmless: it keeps its place in the list, and
  // the false result tells that nothing moved.
  if (from == to) {
    static const char* const kAlready[] = {"", "process %d allready running\n", "process %d allready blocking\n",
                                           "process %d allready sleeping\n", "process %d allready terminating\n"};
    sched_trace(function, kAlready[to], p->pid);
    return false;
  }
  if (from == PS_TERM) {
    static const char* const kTerm[] = {"", "cannot make terminating process %d running",
                                        "cannot make terminating process %d blocking\n",
                                        "cannot make terminating process %d sleeping\n", ""};
    sched_error(__LINE__, kTerm[to], p->pid);
    return false;
  }
  if (List* l = list_of(from)) list_remove(*l, p);
  if (from == PS_BLOCK) sched_trace(function, "process %d removed from pgrp %d\n", p->pid, p->pgrp);
  // The starting priority is set on the first entry to the running list: nice 0 gives 20, nice 5
  // gives 15. Later moves between the lists keep the priority that was reached.
  if (from == PS_INIT && to == PS_RUN) p->priority = static_cast<int16_t>(20 - p->nice);
  p->state = to;
  // The list is dereferenced without a test, so `to` must be one of the four states that have a
  // list; PS_INIT is not a valid target. The hook below is called after the move and sees the
  // process in its new state.
  list_append(*list_of(to), p);
  if ((to == PS_RUN || to == PS_BLOCK) && mir_hooks().state_entered != nullptr) mir_hooks().state_entered(p);
  if (to == PS_BLOCK) sched_trace(function, "process %d added to pgrp %d\n", p->pid, p->pgrp);
  static const char* const kEntered[] = {"", "process %d running\n", "process %d blocking\n", "process %d sleeping\n",
                                         "process %d terminating\n"};
  if (tracing(TRACE_SCHED)) sched_trace(function, kEntered[to], p->pid);
  return true;
}

void make_terminating(proces_header* p) { transition(p, PS_TERM, "make_terminating"); }

int input_pending(proces_header* p) {
  return mir_hooks().input_pending != nullptr ? mir_hooks().input_pending(p) : 0;
}

// The line of "%s/lib/TIME.HIS" for a process that ends: company, "kelo",
// session code, start and end as day, month, year, hour, minute.
void write_accounting(proces_header* p) {
  // A start time of 0 means that no start was recorded, and no line is written. Years are cut to
  // two digits: tm_year counts from 1900, so 2024 is 124 and is printed as 24.
  if (p->acct_start == 0) return;
  const time_t start = static_cast<time_t>(p->acct_start), now = time(nullptr);
  struct tm a{}, b{};
  localtime_r(&start, &a);
  localtime_r(&now, &b);
  const int company = cpu.proc != nullptr ? cpu.proc->company : p->company;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%03d|%-8.8s|%-13.13s|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d\n",
                              company, "kelo", p->session_code, a.tm_mday, a.tm_mon + 1, a.tm_year % 100, a.tm_hour,
                              a.tm_min, b.tm_mday, b.tm_mon + 1, b.tm_year % 100, b.tm_hour, b.tm_min);
  char path[1024];
  std::snprintf(path, sizeof path, "%s/lib/TIME.HIS", get_kse());
  // Owner-only: the file tells who worked when.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    kvs_mesg("cannot open %s: %s\n", path, std::strerror(errno));
    return;
  }
  // The whole line goes out in one write on a descriptor opened with O_APPEND, so it is placed at
  // the current end of the file even when other programs append to it too.
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) != n) kvs_mesg("cannot write %s: %s\n", path, std::strerror(errno));
  close(fd);
}

void destroy_phase_1(proces_header* p) {
  sched_trace("process_destroy_fase_1", "process %d \n", p->pid);
  if (p->state != PS_TERM) make_terminating(p);
  // The phase, not the state, tells whether this work was done, since terminate_process and
  // run_terminating can both come here for one process.
  if (p->destroy_phase != PROC_ALIVE) {
    sched_error(1217, "process is allready in fase %d\n", p->destroy_phase);
    return;
  }
  // The accounting line must be written before the session code is replaced by "<defunct>" at the
  // end of this function, because the line contains that code.
  if (accounting_on()) write_accounting(p);
  if (p == st().init) {
    sched_error(1226, "cannot unlink initial process\n");
    return;
  }
  timers_kill_timers_process(p->pid);
  p->alarm_timer = 0;
  // The hooks run in the order they were added, while the record, its pool and its table entry
  // still exist; these go in the second phase.
  for (int i = 0; i < st().end_hook_count; ++i) st().end_hooks[i](p);
  kms_try_to_send_shutdown(p);
  p->destroy_phase = PROC_PHASE1_DONE;
  std::snprintf(p->session_code, sizeof p->session_code, "%s", "<defunct>");
}

// The group of the process's debugger's own windows, 0 when none.
int32_t debugger_group(proces_header* p) {
  return mir_hooks().debugger_group != nullptr ? mir_hooks().debugger_group(p) : 0;
}

// Decides whether an ended process can be removed or has to wait as a zombie. It may be called
// again for a zombie, and run_terminating does so on its passes, so a parent that has since become
// ready is told then.
void update_process_state(proces_header* p) {
  proces_header* parent = p->parent != 0 ? any_process(p->parent) : nullptr;
  if (p->parent == 0 || parent == nullptr) {
    if (p->parent != 0) sched_trace("update_process_state", "parent process %d is probably killed\n", p->parent);
    p->destroy_phase = PROC_REMOVABLE;
    p->parent = 0;
    return;
  }
  // The parent has room for one ended child (ended_child and exit_val). If children 7 and 8 end in
  // turn and the parent listens for the signal, 7 sets the wake flag and 8 stays a zombie until
  // that flag is cleared; otherwise 8 would overwrite 7's result.
  if ((parent->sig_flags & PROC_SIG_CHILD_WAKE) && (parent->wake_flags & PROC_WAKE_CHILD)) {
    if (p->destroy_phase != PROC_ZOMBIE) sched_trace("update_process_state", "process %d turned into a zombie\n", p->pid);
    p->destroy_phase = PROC_ZOMBIE;
    return;
  }
  p->destroy_phase = PROC_REMOVABLE;
  // The child is uncounted here, on the way to removal, and not while it is a zombie; a waiting
  // zombie therefore still counts as a live child of its parent.
  --parent->live_children;
  const bool wake = (parent->sig_flags & PROC_SIG_CHILD_WAKE) || (run_flags_of(parent) & WAIT_CHILD) ||
                    parent->pgrp == p->pgrp || (p->pgrp != 0 && debugger_group(parent) == p->pgrp);
  if (!wake) return;
  sched_trace("update_process_state", "process %d awakens parent %d\n", p->pid, parent->pid);
  parent->wake_flags |= PROC_WAKE_CHILD;
  parent->ended_child = p->pid;
  // Ownership of the exit value moves to the parent: its previous value is released first, and the
  // child's pointer is cleared so that the second phase does not free the value again.
  free_exit_val(parent);
  parent->exit_val = p->exit_val;
  p->exit_val = nullptr;
  // zoom.to$ hid the parent's form window.
  if (parent->destroy_phase == 0 && parent->state != PS_TERM && mir_hooks().form_window != nullptr)
    mir_hooks().form_window(parent, 1);
  // A sleeping parent that also wants input goes to the blocking list when there is none, since
  // running it would only make the scheduler block it. A parent in another state stays in its list
  // and finds the wake flag set.
  if (parent->state == PS_SLEEP) {
    if ((run_flags_of(parent) & WANTS_INPUT) && !input_pending(parent))
      make_blocking(parent);
    else
      make_running(parent);
  }
}

// Loads the init process's registers (the current process is going away).
void switch_to_init() {
  // The registers are copied as a whole, cpu.proc included, so the saved regs of a process must
  // name that process. What cpu held before is dropped, which suits a process that will not run
  // again.
  proces_header* init = st().init;
  if (cpu.proc == init) return;
  cpu = init->regs;
}

void destroy_phase_2(proces_header* p) {
  sched_trace("process_destroy_fase_2", "process %d \n", p->pid);
  if (p == st().init) {
    sched_error(1294, "cannot unlink initial process\n");
    return;
  }
  if (p == cpu.proc) {
    sched_trace("process_destroy_fase_2", "should not unlink current process\n");
    switch_to_init();
  }
  if (p->state != PS_TERM) {
    sched_error(1311, "process %d has wrong state %d\n", p->pid, p->state);
    return;
  }
  // The process is taken out of the list and the table before its memory goes, because the links
  // are in the record and the record is in its pool. That pool is freed last, and p is invalid
  // from then on.
  list_remove(st().terminating, p);
  update_oics(p);
  table_remove(p);
  free_exit_val(p);
  if (p->pool2 > 0) mal_free_id(p->pool2);
  mal_free_id(p->pool);  // the record itself
}

// Steps 3 and 10 of schedule: the first phase, the parent's wake-up, and
// (with `remove`) the second phase of every process that is not a zombie.
void run_terminating(bool remove) {
  // The successor is read first because the second phase frees p. With `remove`, one pass can take
  // a process from alive through both phases; the current process is left, since its registers are
  // still to be saved into its record.
  for (proces_header* p = st().terminating.first; p != nullptr;) {
    proces_header* next = p->list_next;
    if (p->destroy_phase == PROC_ALIVE) destroy_phase_1(p);
    if (p->destroy_phase == PROC_PHASE1_DONE || p->destroy_phase == PROC_ZOMBIE) update_process_state(p);
    if (remove && p->destroy_phase == PROC_REMOVABLE && p != cpu.proc) destroy_phase_2(p);
    p = next;
  }
}

// The tick account wraps like the counter it is.
void charge(proces_header* p, int32_t ticks) {
  // The sum is made in unsigned arithmetic because signed overflow is undefined: 2147483647 plus 1
  // becomes -2147483648 here.
  p->ticks_used = static_cast<int32_t>(static_cast<uint32_t>(p->ticks_used) + static_cast<uint32_t>(ticks));
}

void set_up_slice(proces_header* p) {
  int32_t slice;
  // A boosted process gets its bonus quota for as long as CPU_BOOST is set. Extra ticks come next
  // and are used up by one slice. Otherwise the process's own slice applies, or the global
  // timeslice when it has none.
  if (p->bonus_quota > 0 && (cpu.run_flags & CPU_BOOST)) {
    slice = p->bonus_quota;
    charge(p, slice);
  } else if (p->extra_ticks > 0) {
    slice = p->extra_ticks;
    p->extra_ticks = 0;
    charge(p, p->time_slice);
  } else {
    slice = p->time_slice > 0 ? p->time_slice : timeslice;
    charge(p, slice);
  }
  cpu.slice = slice;
}

// Ends the waiting processes when nothing is left that could wake them.
void end_stuck_processes() {
  int count = 0;
  for (List* l : {&st().sleeping, &st().blocking}) {
    // Taking the head again and again works because terminate_process moves it to the terminating
    // list. A parent that is woken by a child's end goes to the running list and so escapes this
    // loop.
    while (proces_header* p = l->first) {
      terminate_process(p);
      ++count;
    }
  }
  kvs_mesg("no process can run and none can be woken: %d waiting processes ended\n", count);
}

// Waits for input or a timer. Without an idle hook, a wait that had
// neither a timer nor an input to wait for can never make a process run.
void idle_wait() {
  if (mir_hooks().idle_wait != nullptr) {
    mir_hooks().idle_wait();
    return;
  }
  // The timers are checked before the wait, because one that expires during it may no longer be
  // set afterwards, and the wait would then look as if nothing could have ended it.
  const bool timers = timers_any_timer_set() != 0;
  const int served = IpcWait(-1);
  if (served <= 0 && !timers && st().running.empty()) end_stuck_processes();
}


// The current process has reached the end of its start code (its main
// function returned) or was stopped by a run-time error.
void end_of_current() {
  proces_header* p = cpu.proc;
  if (p == nullptr || p == st().init || p->state == PS_TERM) return;
  // The start code's call takes 4 bytes, so a pc just behind it means that the main function has
  // returned. A first byte of 0 is not taken as finished start code.
  const bool finished = cpu.pc == p->start_code + 4 && p->start_code[0] != 0;
  if (finished || (cpu.run_flags & CREATE_FAILED)) terminate_process(p);
}

}  // namespace

// Adding the same hook again succeeds without a second entry, so the hook still runs once per
// process. There is room for 32 hooks; a further one gets -1.
int proc_add_end_hook(void (*hook)(proces_header* proc)) {
  State& s = st();
  for (int i = 0; i < s.end_hook_count; ++i)
    if (s.end_hooks[i] == hook) return 0;
  if (s.end_hook_count >= 32) return -1;
  s.end_hooks[s.end_hook_count++] = hook;
  return 0;
}

// A negative mode goes back to the base resource's setting, 0 turns accounting off and every other
// value is stored as 1.
void proc_set_accounting(int mode) { st().accounting = mode < 0 ? -1 : mode != 0; }

int init_schedule() {
  State& s = st();
  // The lists and the table are emptied without freeing what they held, so processes of an earlier
  // run must have been ended by stop_schedule first.
  s.running = s.blocking = s.sleeping = s.terminating = List{};
  std::memset(s.table, 0, sizeof s.table);
  s.scheduling = true;
  s.all_ended = false;
  timers_create();
  if (tracing(TRACE_SCHED)) kvs_mesg("schedule debugging on\n");
  return 0;
}

proces_header* get_process(int32_t pid) {
  // The cast keeps the index inside the table for a negative pid: -1 becomes 4294967295 and looks
  // in chain 95, where a signed remainder would give index -1.
  for (proces_header* p = st().table[static_cast<uint32_t>(pid) % 100]; p != nullptr; p = p->table_next)
    if (p->pid == pid) return p;
  return nullptr;
}

proces_header* search_process(int state, int32_t pid) {
  proces_header* p = get_process(pid);
  return p != nullptr && p->state == state ? p : nullptr;
}

proces_header* find_first_process() {
  for (proces_header* head : st().table)
    if (head != nullptr) return head;
  return nullptr;
}

// Continues from proc's own link and chain, so proc must still be in the table. A caller that
// removes processes has to fetch the next one first. Terminating processes are met as well, as
// they stay in the table until the second phase.
proces_header* find_next_process(proces_header* proc) {
  if (proc == nullptr) return nullptr;
  if (proc->table_next != nullptr) return proc->table_next;
  for (int i = proc->pid % 100 + 1; i < 100; ++i)
    if (st().table[i] != nullptr) return st().table[i];
  return nullptr;
}

int32_t get_pgrp(proces_header* proc) { return proc != nullptr ? proc->pgrp : 0; }

// fn may end or move the process it is given, as the successor is already known, but it must leave
// that successor in its list. A running process that fn puts to sleep is met a second time, in the
// sleeping list.
void loop_proc_list(void (*fn)(proces_header* proc, void* data), void* data) {
  for (List* l : {&st().running, &st().sleeping, &st().blocking}) {
    for (proces_header* p = l->first; p != nullptr;) {
      proces_header* next = p->list_next;
      fn(p, data);
      p = next;
    }
  }
}

proces_header* find_active_process_by_group(int32_t pgrp, int debugger_only) {
  for (List* l : {&st().running, &st().blocking}) {
    for (proces_header* p = l->first; p != nullptr; p = p->list_next) {
      if (p->destroy_phase != PROC_ALIVE || (debugger_only && p->debugger == nullptr)) continue;
      // Group 0 is left out of the debugger comparison because debugger_group answers 0 for
      // "none", which would make processes without a debugger window match.
      if (p->pgrp == pgrp || (pgrp != 0 && debugger_group(p) == pgrp)) return p;
    }
  }
  return nullptr;
}

void make_running(proces_header* proc) { transition(proc, PS_RUN, "make_running"); }
void make_blocking(proces_header* proc) { transition(proc, PS_BLOCK, "make_blocking"); }
void make_sleeping(proces_header* proc) { transition(proc, PS_SLEEP, "make_sleeping"); }

void activate_blocking_list(int32_t pgrp) {
  for (proces_header* p = st().blocking.first; p != nullptr;) {
    // make_running relinks p at the end of the running list, so following p->list_next after it
    // would leave the blocking list.
    proces_header* next = p->list_next;
    if (p->pgrp == pgrp) make_running(p);
    p = next;
  }
}

void activate_blocking_process(int32_t pid) {
  proces_header* p = get_process(pid);
  if (p != nullptr && p->state == PS_BLOCK) make_running(p);
}

// The flags are added to cpu because they belong to the current process, and are saved with its
// registers when schedule switches away. The init process gets the flags but is not put to sleep.
void proc_sleep_current(uint32_t run_flags) {
  vm_end_slice();
  cpu.run_flags |= run_flags;
  if (cpu.proc != nullptr && cpu.proc != st().init) make_sleeping(cpu.proc);
}

int schedule() {
  State& s = st();
  proces_header* cur = cpu.proc;
  if (tracing(TRACE_SCHED)) {
    if (cur != nullptr)
      sched_trace("schedule", "start - proces_header = %d\n", cur->pid);
    else
      sched_trace("schedule", "start - proces_header == NULL\n");
  }
  // The current process falls back to its base priority while the others keep what they gathered.
  // With A (current) and then B in the list, both nice 0 and at 20, a pass makes both 40 and A
  // stays; the next makes A 40 and B 60, and B runs.
  if (cur != nullptr) cur->priority = static_cast<int16_t>(20 - cur->nice);
  end_of_current();
  // Timers that have expired (alarms of sleeping processes) are served
  // while other processes keep the processor busy; the precise clock is
  // read only when one may be due.
  if (timers_timer_due()) timers_handle_timers();
  // Nothing is freed yet: the current process may be among the terminating ones, and its record is
  // still used below.
  if (!s.terminating.empty()) run_terminating(false);
  if (tracing(TRACE_SCHED) && cur != nullptr && (cpu.run_flags & CPU_EXIT) && cur->state != PS_TERM)
    sched_trace("schedule", "process %d has CPU_EXIT flag in wrong queue\n", cur->pid);
  if (cur != nullptr && cur->state == PS_RUN && (cpu.run_flags & WANTS_INPUT) && !input_pending(cur)) {
    sched_trace("schedule", "current process %d to blocking queue, ip=%d\n", cur->pid,
                cur->regs.pc != nullptr ? 1 : 0);
    make_blocking(cur);
  }
  // With a slice of -2 or -3 a current process that can still run goes on with a new slice, and no
  // other is considered. The answer 1 for -3 does not mean that all has ended; proc_run therefore
  // also tests all_ended.
  if ((cpu.slice == -2 || cpu.slice == -3) && cur != nullptr && cur->state == PS_RUN) {
    const int answer = cpu.slice == -3 ? 1 : 0;
    set_up_slice(cur);
    return answer;
  }
  proces_header* candidate = nullptr;
  // The pass below can move the last running process to the blocking list, which leaves no
  // candidate; the loop then waits again.
  while (candidate == nullptr) {
    while (s.running.empty() && !(s.blocking.empty() && s.sleeping.empty())) {
      sched_trace("schedule", "no running process - blocking\n");
      idle_wait();
      if (!s.terminating.empty()) run_terminating(false);
    }
    if (s.running.empty()) {
      // No process is left: the init process is current again.
      switch_to_init();
      // With init current, none of the terminating processes is exempt as the current one any
      // more, so those that are not zombies can be freed. cur may be gone after this and is not
      // used again.
      run_terminating(true);
      s.all_ended = true;
      return 1;
    }
    candidate = cur != nullptr && cur->state == PS_RUN ? cur : nullptr;
    for (proces_header* p = s.running.first; p != nullptr;) {
      proces_header* next = p->list_next;
      const uint32_t flags = run_flags_of(p);
      if (flags & CPU_EXIT) {
        sched_trace("schedule", "process %d with CPU_EXIT flag\n", p->pid);
      } else if ((flags & WANTS_INPUT) && !input_pending(p)) {
        sched_trace("schedule", "process %d has no input\n", p->pid);
        make_blocking(p);
        if (candidate == p) candidate = nullptr;
      } else {
        p->priority = static_cast<int16_t>(p->priority + 20);
        if (candidate == nullptr || candidate->priority < p->priority) candidate = p;
      }
      p = next;
    }
  }
  if (candidate != cur) {
    if (s.switch_observer != nullptr) s.switch_observer(candidate);
    const MirHooks& hooks = mir_hooks();
    if (cur != nullptr && (cpu.run_flags & PROFILED) && hooks.prof_switch_out != nullptr) hooks.prof_switch_out(cur);
    // The registers are saved before cpu is overwritten, even when cur has just been terminated.
    // Its record must therefore exist until here, which is why removal waits for the call after
    // the switch.
    if (cur != nullptr) cur->regs = cpu;
    cpu = candidate->regs;
    if ((cpu.run_flags & PROFILED) && hooks.prof_switch_in != nullptr) hooks.prof_switch_in(candidate);
  }
  if (candidate->profiler_stop && (cpu.run_flags & PROFILED)) {
    cpu.pc = candidate->regs.pc;
    cpu.run_flags = candidate->regs.run_flags;
  }
  set_up_slice(candidate);
  if (!s.terminating.empty()) run_terminating(true);
  if (tracing(TRACE_SCHED)) sched_trace("schedule", "end - proces_header = %d\n", candidate->pid);
  return 0;
}

int proc_run() {
  State& s = st();
  if (s.init == nullptr) return -1;
  s.all_ended = false;
  if (cpu.proc == nullptr) cpu = s.init->regs;
  // Clearing the slice keeps a leftover -2 or -3 from making schedule skip its choice of a
  // process.
  cpu.slice = 0;
  if (schedule() != 0 && s.all_ended) return 0;
  for (;;) {
    if (DEBUG_LEVEL & DBG_CPU)
      kelo_cpu_debug();
    else
      kelo_cpu();
    if (s.all_ended) return 0;
  }
}

// Works for the current process and for others, and does nothing on null, init or a process
// already terminating. The record is not freed here but by a later run_terminating, so a caller
// can still read it on return.
void terminate_process(proces_header* p) {
  if (p == nullptr || p == st().init || p->state == PS_TERM) return;
  proc_response_timing_end(p);
  kms_send_exit(p, 1);
  kms_send_exit(p, 0);
  if (p == cpu.proc) {
    vm_end_slice();
    cpu.run_flags |= CPU_EXIT;
  }
  make_terminating(p);
  if (p->destroy_phase == PROC_ALIVE) destroy_phase_1(p);
  if (p->destroy_phase == PROC_PHASE1_DONE || p->destroy_phase == PROC_ZOMBIE) update_process_state(p);
}

void terminate_process_id(int32_t pid) { terminate_process(get_process(pid)); }

void terminate_process_group_id(int32_t pgrp) {
  // The running list comes last on purpose: a group member that is woken by its child's end, or
  // made running to leave through the profiler, has moved there and is still met. Sending a
  // profiled process to exit twice just sets the same position again.
  for (List* l : {&st().sleeping, &st().blocking, &st().running}) {
    for (proces_header* p = l->first; p != nullptr;) {
      proces_header* next = p->list_next;
      if (p->pgrp == pgrp) {
        if (run_flags_of(p) & PROFILED)
          terminate_thru_profiler(p);
        else
          terminate_process(p);
      }
      p = next;
    }
  }
}

void terminate_thru_profiler(proces_header* p) {
  // Built-in 0 of every object is exit, which writes the profile report.
  static const uint8_t kCallExit[2] = {OP_JSR_0P_B, 0};
  if (p == nullptr || p == st().init) return;
  if (p == cpu.proc) {
    // The process ends by executing exit itself. The two code bytes are static because pc goes on
    // pointing at them after this function returns. REENTERED is cleared so that exit does not
    // take its first run for the repeat of an interrupted built-in.
    cpu.pc = kCallExit;
    cpu.run_flags = (cpu.run_flags & ~static_cast<uint32_t>(REENTERED)) | KEEP_POSITION;
    vm_end_slice();
  } else {
    p->regs.pc = kCallExit;
    p->regs.run_flags &= ~static_cast<uint32_t>(REENTERED);
  }
  p->profiler_stop = 1;
  // A waiting process has to run once more to reach the exit call, whatever it was waiting for.
  if (p->state != PS_RUN && p->state != PS_TERM) make_running(p);
}

void exit_proces() {
  if (cpu.proc != nullptr && cpu.proc != st().init) terminate_process(cpu.proc);
}

// Each round must take the head out of its chain, or the loop would not end. Parents are not told
// and zombies do not wait, since all processes go.
void clean_proces_tbl() {
  for (int i = 0; i < 100; ++i) {
    while (proces_header* p = st().table[i]) {
      if (p->state != PS_TERM) {
        if (List* l = list_of(p->state)) list_remove(*l, p);
        // Resetting the state by hand makes transition accept the process even if its state was
        // invalid; the second phase refuses a process that is not terminating.
        p->state = PS_INIT;
        make_terminating(p);
      }
      if (p->destroy_phase == PROC_ALIVE) destroy_phase_1(p);
      destroy_phase_2(p);
    }
  }
}

void stop_schedule() {
  State& s = st();
  if (!s.scheduling) return;
  // Init becomes current first, so that no process about to be destroyed is. Init itself goes
  // last, and cpu is cleared before its pool is freed because cpu.proc points into that pool.
  if (s.init != nullptr) switch_to_init();
  clean_proces_tbl();
  if (s.init != nullptr) {
    proces_header* init = s.init;
    free_exit_val(init);
    s.init = nullptr;
    cpu = CpuRegs{};
    mal_free_id(init->pool);
  }
  s.running = s.blocking = s.sleeping = s.terminating = List{};
  s.scheduling = false;
}

int proc_scheduling() { return st().scheduling ? 1 : 0; }

void proc_observe_switches_for_test(void (*observer)(proces_header* to)) { st().switch_observer = observer; }

void add_bonus_ticks() {
  proces_header* p = cpu.proc;
  // A boost that is already on is not started again, so repeated calls do not charge the quota
  // twice. While the flag stays set, set_up_slice grants and charges the quota again for each new
  // slice.
  if (p == nullptr || p->bonus_quota <= 0 || (cpu.run_flags & CPU_BOOST)) return;
  vm_end_slice();
  cpu.run_flags |= CPU_BOOST;
  if (DEBUG_LEVEL & 0x200) kvs_mesg("Start of CPU Boost\n");
  cpu.slice = p->bonus_quota;
  charge(p, p->bonus_quota);
  sched_trace("add_bonus_ticks", "Boosting current cpu\n");
}

void del_bonus_ticks() {
  proces_header* p = cpu.proc;
  if (p == nullptr || p->bonus_quota <= 0) return;
  if (DEBUG_LEVEL & 0x200) kvs_mesg("End of CPU Boost\n");
  vm_end_slice();
  // With the flag gone, the next set_up_slice falls back to the extra ticks or the normal slice.
  cpu.run_flags &= ~static_cast<uint32_t>(CPU_BOOST);
  sched_trace("del_bonus_ticks", "Loosing bonus ticks\n");
}

const char* proc_state_name(int state) { return state >= 0 && state <= PS_TERM ? kStateNames[state] : "?"; }
