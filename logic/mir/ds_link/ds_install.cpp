// The link's place in the virtual machine: the protocol library's entry
// points over the process records, the scheduler's display hooks, the
// event built-ins, and what the scheduler asks of the link.
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_keyboard.h"
#include "logic/mir/ds_link/ds_status.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {

int server_type = 0;
int server_protocol = 0;

proces_header* process_of(int32_t pid) { return pid == 0 ? proc_init_process() : get_process(pid); }

bool vm_process_fields(int32_t pid, DsProcessFields* out) {
  proces_header* p = process_of(pid);
  if (!p) return false;
  // A process whose end freed its reply slot gets none again: a wait for
  // its reply (it was ended while it waited, by a key binding or a signal
  // read meanwhile) ends as a reply error instead of waiting for a reply
  // that went with the slot.
  if (p->destroy_phase != PROC_ALIVE && !p->ds_reply) return false;
  if (!p->ds_reply) p->ds_reply = static_cast<DsReply*>(std::calloc(1, sizeof(DsReply)));
  if (!p->ds_event) p->ds_event = static_cast<DsEvent*>(std::calloc(1, sizeof(DsEvent)));
  if (!p->ds_reply || !p->ds_event) return false;
  *out = {p->ds_reply, p->ds_event, &p->ds_event_attrs, &p->ds_flags};
  return true;
}

void vm_run_time_error(const char* text) { mul_kvs_error("%s", text); }

void count_running(proces_header* p, void* data) {
  if (p->state == PS_RUN) ++*static_cast<int*>(data);
}

// The scheduler asks while it picks the next process: scheduling activity.
int input_pending(proces_header* p) {
  last_schedule = static_cast<int64_t>(time(nullptr));
  return ds_input_present(p);
}

void end_waiting(proces_header* p, void* data) {
  if (p->state == PS_BLOCK || p->state == PS_SLEEP) {
    terminate_process(p);
    ++*static_cast<int*>(data);
  }
}

// No process can run: wait for display input or a timer, then read what
// came. A wait that had neither can never make a process run: the waiting
// processes end (as the machine's own wait does without a display).
void idle_wait() {
  if (DsSomeThingInStreamBuffer()) {
    DsReadInput();
    return;
  }
  // What the processes sent goes out before the machine waits for the
  // answer to it.
  DsFlush();
  // The wait is measured as the current process's wait for the display. A
  // process waiting for an event has that measurement running until the
  // event reaches it; any other (one sleeping until its alarm, as before a
  // retry) gets none that would end: the wait started here ends here.
  const bool measured = sys_s_auto_on(0);
  const bool timers = timers_any_timer_set() != 0;
  const int served = IpcWait(-1);
  if (measured) sys_s_auto_off(0, "kshell waiting for UI events", "UI wait ", "");
  if (DsSomeThingPending(0)) {
    DsReadInput();
  } else if (served <= 0 && !timers && NoRunnableProcess()) {
    int count = 0;
    loop_proc_list(end_waiting, &count);
    kvs_mesg("no process can run and none can be woken: %d waiting processes ended\n", count);
  }
}

void created(proces_header* p) {
  proces_header* parent = p->parent ? ds_process_record(p->parent) : nullptr;
  if (ds_server_is_running == 1) ds_create_process(p, p->session_code);
  // A child shows itself in its parent's main window (and, unless the
  // server is of type 2, in its character window); the server is told. A
  // parent stopped in its debugger hands on the debugger's window (its
  // own, when the debugger has none), and no character window.
  const bool debugged = parent && (parent->ds_flags & DS_PROC_DEBUGGER);
  int32_t window = parent ? parent->ds_mwindow : 0;
  if (debugged && ds_debugger_window(parent)) window = ds_debugger_window(parent);
  if (parent && !p->ds_mwindow && window) {
    p->ds_mwindow = window;
    if (ds_server_is_running == 1) ds_inherit_object(parent->pid, p->pid, p->ds_mwindow);
    if (ds_get_server_type() != 2 && !debugged && parent->ds_cwindow) {
      p->ds_cwindow = parent->ds_cwindow;
      if (ds_server_is_running == 1) ds_inherit_object(parent->pid, p->pid, p->ds_cwindow);
    }
  }
  // A group whose maker the link did not see (the init process's, made
  // before the link was installed) is made by its first member.
  if (!ds_link_process_group(p->pid, p->pgrp)) ds_link_process_group(p->pgrp, p->pgrp);
  ds_status_created(p, parent);
}

// An event that the virtual machine makes for one process, from its array.
void send_to_process(int32_t pid, std::initializer_list<int32_t> values) {
  int32_t array[EVT_ARRAY_SIZE] = {};
  int k = 0;
  for (int32_t v : values) array[k++] = v;
  DsEvent event{};
  evt_put_event(&event, array);
  event.target = pid;
  ds_send_event(&event);
}

// A command started without waiting has ended.
void runprog_ended(int32_t pid, int32_t sequence, int32_t status) {
  send_to_process(pid, {19, 3, sequence, status == 255 ? -1 : status});
}

// A bucket waits on a queue the process listens to.
void java_bucket(int32_t pid, int32_t, int32_t queue, int32_t value) { send_to_process(pid, {37, 0, queue, value, 0}); }

// A socket of the process is ready: reason 1 a connection request, 2 data,
// 3 an I/O error; the socket's handle.
void socket_ready(int32_t pid, int32_t reason, int32_t handle) { send_to_process(pid, {34, reason, handle}); }

// The event of a KMS message (type 18): the sender, then the message's
// values as far as the event array takes them.
bool kms_event(int32_t pid, int32_t sender, const int32_t* values, int count) {
  int32_t array[EVT_ARRAY_SIZE] = {18, sender};
  for (int k = 0; k < count && k + 2 < EVT_ARRAY_SIZE; ++k) array[k + 2] = values[k];
  DsEvent event{};
  evt_put_event(&event, array);
  event.target = pid;
  return ds_send_event(&event) != 0;
}

void ended(proces_header* p) {
  // The parent asked for the ends of its children as events.
  proces_header* parent = p->parent ? get_process(p->parent) : nullptr;
  if (parent && parent->state != PS_TERM && (parent->sig_flags & PROC_SIG_CHILD_EVENT))
    send_to_process(parent->pid, {19, 2, p->pid});
  ds_destroy_process(p->pid);  // only while the link runs
  ds_forget_process(p);
  if (p->ds_reply) DsCleanMessage(p->ds_reply->slots);
  std::free(p->ds_reply);
  std::free(p->ds_event);
  p->ds_reply = nullptr;
  p->ds_event = nullptr;
}

}  // namespace

bool NoRunnableProcess() {
  int running = 0;
  loop_proc_list(count_running, &running);
  return running == 0;
}

int ds_get_server_type() { return server_type; }
int ds_get_server_protocol() { return server_protocol; }
void ds_set_server_type(int type, int protocol) {
  server_type = type;
  server_protocol = protocol;
}

void ds_link_fill_hooks(MirHooks* hooks) {
  DsVmHooks vm{};
  vm.process = vm_process_fields;
  vm.run_time_error = vm_run_time_error;
  vm.read_input = ds_link_read_input;
  DsSetVmHooks(vm);
  hooks->input_pending = input_pending;
  hooks->idle_wait = idle_wait;
  hooks->created = created;
  hooks->state_entered = ds_restore_status_fields;
  hooks->server_type = ds_get_server_type;
  hooks->kb_lang = ds_kb_lang;
  hooks->dll_report = ds_send_dll_report;
  hooks->input_group = ds_input_group;
  hooks->debugger_group = ds_debugger_group;
  proc_add_end_hook(ended);
  proc_set_screen_dump(ds_log_screen_dump);
  runprog_set_event_sink(runprog_ended);
  java_set_event_sink(java_bucket);
  kms_set_event_sink(kms_event);
  sock_set_event_link({ds_socket_events_wanted, socket_ready, ds_remove_socket_events});
}
