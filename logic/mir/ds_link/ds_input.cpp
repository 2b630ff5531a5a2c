// The dispatch of display input: every message waiting is read and handed
// to its place (replies to their process, events to queues or key
// bindings, signals, DLL messages to the message system); the display
// signals; event and signal timers; the display and session inactivity
// timers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_timer.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_xma.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

// In seconds. display_timer_fired puts it back to 30 when it is out of range.
int32_t ds_max_wait = 30;
// -1 marks a link that died and 0 one that was closed. ds_link_died and ds_send_dll_report do
// nothing once it is -1.
int ds_server_is_running = 0;
// On the same seconds clock as last_input. The session timer compares the two with its limit
// separately.
int64_t last_schedule = 0;

namespace {
const char* const ds_source_file = "logic/mir/ds_link/ds_input.cpp";

// An inactivity timer.
struct Inactivity {
  int32_t seconds = 0;
  DsTimeoutHandler handler = nullptr;
  int32_t timer = 0;
};

// What the dispatch keeps between calls.
struct InputState {
  // An entry left null falls through to the real function, so a test replaces only the calls it
  // names.
  DsLinkTestCalls test_calls{};
  int64_t (*seconds_clock)() = nullptr;
  Inactivity display_idle, session_idle;
  bool sync_check = false;           // the display timer's sync is waiting for its answer
  int64_t sync_wait_unit = 1000000;  // IpcWait units (microseconds) per second of ds_max_wait
  int64_t last_input = 0;            // when input was last read (seconds clock)
};
InputState state;

int64_t now_seconds() { return state.seconds_clock ? state.seconds_clock() : static_cast<int64_t>(time(nullptr)); }

bool alive(const proces_header* p) { return p && p->state != PS_TERM && p->destroy_phase == PROC_ALIVE; }

void close_link() {
  DsCloseUiConnections();
  ds_server_is_running = 0;
}

void stop_machine(int code) {
  // Without a stop hook the whole program exits with this code.
  if (mir_hooks().stop)
    mir_hooks().stop(code);
  else
    std::exit(code);
}

// The real call gets the text through "%s", so a percent sign in it is not read as a format.
void send_message(int32_t pid, int kind, const char* text) {
  if (state.test_calls.send_message)
    state.test_calls.send_message(pid, kind, text);
  else
    ds_send_message(pid, kind, "%s", text);
}

void read_dll() {
  // Static, so the 128 KB are allocated once and reused for each message.
  static std::vector<char> text(128 * 1024);
  // Ends the text before the read, so strlen finds an empty string and not the previous message if
  // nothing is written.
  text[0] = '\0';
  int32_t mode = DsReadDLL(text.data(), text.size());
  // Mode 0 counts as 3: the link has no DLL-function process registered.
  if (mode == 0) mode = 3;
  // Mode 3, and so also 0, sends "kms.exit" in place of the text read. Modes 1 and 2 send the
  // text, and other modes are dropped.
  const char* what = mode == 3 ? "kms.exit" : (mode == 1 || mode == 2) ? text.data() : nullptr;
  if (!what) return;
  const auto length = static_cast<int32_t>(std::strlen(what));
  if (state.test_calls.send_dll)
    state.test_calls.send_dll(what, length);
  else
    kms_send_dll(what, length);
}

void fatal_message() {
  int32_t pid = DsReadMulFatalError();
  proces_header* p = get_process(pid);
  // While ds_synchronize is on, the process is neither terminated nor sent the message.
  if (alive(p) && !ds_synchronize) {
    terminate_process(p);
    send_message(pid, 4, DS_REQERRMESS);
  }
}

void start_service(const char* resource) {
  const char* command = ds_session_resource(resource);
  if (!command || !*command) {
    log_mesg(ds_source_file, __LINE__, "ds_process_signal", 0, "no session started for %s", resource);
    return;
  }
  // Input can be read while no process is current; the session is then started under the init
  // process.
  ds_start_session(command, cpu.proc ? cpu.proc : proc_init_process());
}

int signal_timer_fired(AlTimer* timer) {
  ds_handle_signal_timer(timer->process);
  return 0;
}

int event_timer_fired(AlTimer* timer) {
  DsEvent event{};
  // Type 16 is addressed to a process, so ds_send_event puts it in the process's own queue and
  // wakes that process. value[0] tells the program which of its timers expired.
  event.type = 16;
  event.target = timer->process;
  event.value[0] = timer->id;
  ds_send_event(&event);
  return 0;
}

int display_timer_fired(AlTimer* timer);
int session_timer_fired(AlTimer* timer);
int session_alarm_fired(AlTimer*) {
  close_link();
  if (state.session_idle.handler) state.session_idle.handler();
  return 0;
}

// Arms an inactivity check as an alarm due `after` seconds from now: each
// check arms the next one, which is the repeating timer with its next
// expiry moved.
void rearm(Inactivity& idle, int64_t after, AlTimerCallback callback) {
  // An overdue or immediate check is put one second ahead, never at zero or a negative time.
  if (after < 1) after = 1;
  // The delay is passed as 32-bit milliseconds, which limits after to about 2.1 million seconds.
  idle.timer = timers_add_timer(0, static_cast<int32_t>(after * 1000), AL_TIMER_ALARM, callback);
}

int display_timer_fired(AlTimer*) {
  // A wait outside 1 to 3000 seconds, or one not shorter than the idle limit, is replaced by 30.
  if (ds_max_wait >= state.display_idle.seconds || ds_max_wait <= 0 || ds_max_wait > 3000) ds_max_wait = 30;
  const int64_t began = now_seconds();
  // With a limit of 600 seconds and input 200 seconds ago, nothing is sent and the next check
  // comes in 400 seconds.
  if (began - state.last_input <= state.display_idle.seconds) {
    rearm(state.display_idle, state.last_input + state.display_idle.seconds - began, display_timer_fired);
    return 0;
  }
  // While this is set, ds_link_read_input leaves last_input alone, so the traffic of this check
  // does not count as input.
  state.sync_check = true;
  while (!DsSendSync(static_cast<int64_t>(ds_max_wait) * state.sync_wait_unit)) {
    // A sync that comes back without an answer is sent again until more than ds_max_wait seconds
    // have passed since the check began. Only then is the link closed and the handler called.
    if (now_seconds() - began > ds_max_wait) {
      state.sync_check = false;
      close_link();
      if (state.display_idle.handler) state.display_idle.handler();
      return 0;
    }
  }
  state.sync_check = false;
  // An answer starts a new idle period. This timer therefore acts on a display that does not
  // respond, not on a user who is merely quiet.
  state.last_input = now_seconds();
  rearm(state.display_idle, state.display_idle.seconds, display_timer_fired);
  return 0;
}

int session_timer_fired(AlTimer*) {
  const int64_t now = now_seconds();
  const bool input_idle = now - state.last_input > state.session_idle.seconds;
  const bool schedule_idle = now - last_schedule > state.session_idle.seconds;
  // All three must hold: no recent input, no recent scheduling and nothing ready to run.
  if (input_idle && schedule_idle && NoRunnableProcess()) {
    char text[128];
    std::snprintf(text, sizeof text, "Kshell stopped by Session Timeout Timer (after %d minutes)",
                  state.session_idle.seconds / 60);
    send_message(0, 2, text);
    ds_message("%s", text);
    // Leaves five seconds between the message and the closing of the link. This path does not arm
    // another check.
    timers_add_timer(0, 5000, AL_TIMER_ALARM, session_alarm_fired);
    return 0;
  }
  // The next check falls when the newer condition runs out: input 100 seconds ago with a limit of
  // 900 gives 800 seconds. If both are past the limit but a process can run, the difference is not
  // positive and rearm makes it one second.
  const int64_t checked = !input_idle ? state.last_input : last_schedule;
  rearm(state.session_idle, checked + state.session_idle.seconds - now, session_timer_fired);
  return 0;
}

}  // namespace

// Returns the earlier set so that a test can put it back.
DsLinkTestCalls ds_link_replace_for_test(const DsLinkTestCalls& calls) {
  const DsLinkTestCalls before = state.test_calls;
  state.test_calls = calls;
  return before;
}

void ds_link_died() {
  // Set to -1 before the stop is called, so a second failure noticed during the stop does not
  // start another one.
  if (ds_server_is_running == -1) return;
  ds_server_is_running = -1;
  // The orderly stop, which only logs the termination: no close message
  // goes to a dead link.
  if (state.test_calls.server_died)
    state.test_calls.server_died();
  else
    stop_machine(-1);
}
void ds_set_seconds_clock(int64_t (*now)(), int64_t wait_unit) {
  state.seconds_clock = now;
  // A null clock brings back the system time and, whatever wait_unit says, microseconds.
  state.sync_wait_unit = now ? wait_unit : 1000000;
}

// Takes over the element: each path frees it or passes it to DsAppendToEventQueue. The result is
// the target to wake, or 0 for none.
int32_t ds_dispatch_event(DsEventElement* e) {
  DsEvent& ev = e->event;
  if (ev.type == 4 && ds_is_translation_on(ev.target)) {
    uint32_t key = static_cast<uint32_t>(ev.value[1]);
    // Keys below 0x9B000000 are looked up with bit 0x800 of value[4] added, so key 0x41 with that
    // bit set is searched as 0x841.
    if (key < 0x9B000000u) key += static_cast<uint32_t>(ev.value[4]) & 0x800u;
    if (ds_key_action(ev.target, key, &ev)) {
      // Copied out first, because ev refers into the element freed on the next line. A key with an
      // action is not queued, but its target is still returned and woken.
      int32_t target = ev.target;
      DsFreeEventElement(e);
      return target;
    }
    return DsAppendToEventQueue(e);
  }
  if (ev.type == 36) {
    DsXMADispatchRequest(e);
    DsFreeEventElement(e);
    return 0;
  }
  if (ev.type == 30) {
    DsSetRequest(SendDLL, 0, 0);
    DsSendRequest();
    // Flushed at once so that the request does not stay in the buffer while the link waits for
    // input.
    DsFlush();
    DsFreeEventElement(e);
    return 0;
  }
  return DsAppendToEventQueue(e);
}

// Reads until nothing is waiting and returns the class of the last message, or 0 when there was
// none. Sync and fatal messages end the loop early, so messages behind them stay for the next
// call.
int ds_link_read_input() {
  if (!DsSomeThingPending(0)) return 0;
  int last = 0;
  while (!ds_aborted && DsSomeThingPending(0)) {
    // Any message counts as input for both idle timers, not just events, except while the display
    // timer waits for its own sync.
    if ((state.display_idle.seconds > 0 || state.session_idle.seconds > 0) && !state.sync_check)
      state.last_input = now_seconds();
    if (!DsReadMessageNumber()) {
      ds_link_died();
      return 0;
    }
    const int cls = DsReadMessageClass();
    if (ds_input_failed()) {
      ds_link_died();
      return last;
    }
    last = cls;
    switch (cls) {
      case DS_CLASS_REPLY:
        activate_blocking_process(DsReadReply());
        break;
      case DS_CLASS_EVENT: {
        DsEventElement* e = DsMallocEventElement(false);
        if (!e) break;
        if (!DsReadEvent(&e->event)) {
          DsFreeEventElement(e);
          break;
        }
        if (ds_print_event) DsMessage("** event %s, target %d **\n", DsEventTypeName(e->event.type), e->event.target);
        // Saved because the dispatch may free the element.
        const int32_t type = e->event.type;
        if (int32_t target = ds_dispatch_event(e)) {
          if (type != 30) ds_wake_event_target(type, target);
        }
        break;
      }
      case DS_CLASS_REPLY_ERROR:
        activate_blocking_process(DsReadReplyError());
        break;
      case DS_CLASS_SIGNAL: {
        int kind;
        int32_t first, second;
        DsReadSignal(&kind, &first, &second);
        // After a failed read the three values cannot be relied on, so the signal is not carried
        // out.
        if (!ds_input_failed()) ds_process_signal(kind, first, second);
        break;
      }
      case DS_CLASS_SYNC:
        return DS_CLASS_SYNC;
      case DS_CLASS_FATAL:
        fatal_message();
        // Ends the read like a sync, so a sync wait sees every one.
        return DS_CLASS_FATAL;
      case DS_CLASS_DLL:
        read_dll();
        break;
      case DS_CLASS_EXT_EVENT: {
        DsEventElement* e = DsMallocEventElement(true);
        // DsFreeEventElement accepts null, so one call covers a missing element and a missing
        // block.
        if (!e || !e->attributes) {
          DsFreeEventElement(e);
          break;
        }
        if (!DsReadExtEvent(&e->event, e->attributes)) {
          DsFreeEventElement(e);
          break;
        }
        if (int32_t target = ds_dispatch_event(e)) ds_activate_group(target);
        break;
      }
      default:
        DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNMESSCLASS, cls);
        break;
    }
  }
  return last;
}

// Gives the number of waiting events when the process waits for events, otherwise the state of its
// reply. The flag that decides is set in events when a next or peek finds nothing.
int ds_input_present(proces_header* p) {
  if (!p) return 0;
  // A process stopped in its debugger waits for its own events (a window
  // closed) and for its debugger's group, which its group then is.
  if (p->ds_flags & DS_PROC_WAIT_EVENT) return ds_pending_events(p);
  DsReply* reply = DsGetReply(p->pid);
  if (!reply) return 0;
  if (reply->state == DS_REPLY_NONE) {
    DsReadInput();
    // Fetched again because the input just handled may have terminated the process, and its reply
    // with it.
    reply = DsGetReply(p->pid);
    if (!reply) return 0;
  }
  return reply->state;
}

int32_t ds_process_signal(int kind, int32_t first, int32_t second) {
  switch (kind) {
    case 0:
      DsMessagePrintSwitch();
      return 0;
    case 1:
      // A first value of 0 names no process and is passed over. This is the only kind that returns
      // something other than 0.
      if (first != 0) terminate_process_id(first);
      return first;
    case 2:
      if (first != 0) terminate_process_group_id(first);
      return 0;
    case 3: {
      proces_header* p = get_process(first);
      if (!p) return 0;
      if (mir_hooks().to_debugger) mir_hooks().to_debugger(p);
      // The waiting events are dropped only if the process really has a debugger after the hook
      // ran.
      if (p->debugger) DsClearProcessEventQueue(p->pgrp);
      return 0;
    }
    case 4:
      DsAutoFlushSwitch();
      DsSynchronize(second);
      return 0;
    case 5:
      // A second value of 1 stops whatever first is. Two zeros clear the running mark first, and
      // other pairs are only reported.
      if (second == 1) {
        stop_machine(-1);
      } else if (first == 0 && second == 0) {
        ds_server_is_running = 0;  // no close message goes out
        stop_machine(-1);
      } else {
        DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
      }
      return 0;
    case 6:
      start_service("3gl_shell");
      return 0;
    case 7:
      ds_read_keymap(nullptr);
      return 0;
    case 8:
      ds_handle_signal_timer(first);
      return 0;
    case 10:
      if (second == 0) {
        std::fputs("********** start m_help kshell ***********\n", stderr);
        std::fputs("************* end m_help *****************\n", stderr);
      } else if (second >= 1 && second <= 3) {
        static const char* const tools[] = {"debug_tool", "sup_info_tool", "gbf_process"};
        start_service(tools[second - 1]);
      }
      return 0;
    default:
      DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNSIG, kind);
      return 0;
  }
}

int32_t ds_set_event_timer(int32_t pid, int32_t ms) {
  // Called before each timer is added, so no separate set-up of the timers is needed.
  timers_create();
  return timers_add_timer(pid, ms, AL_TIMER_REPEATING, event_timer_fired);
}

int32_t ds_set_event_alarm(int32_t pid, int32_t ms) {
  timers_create();
  return timers_add_timer(pid, ms, AL_TIMER_ALARM, event_timer_fired);
}

// The timer id is enough to find the timer; the process id is not looked at.
void ds_kill_event_timer(int32_t, int32_t timer) { timers_kill_timer(timer); }

int32_t ds_set_signal_timer(int32_t pid, int32_t ms) {
  timers_create();
  return timers_add_timer(pid, ms, AL_SIGNAL_REPEATING, signal_timer_fired);
}

int32_t ds_set_signal_alarm(int32_t pid, int32_t ms) {
  timers_create();
  return timers_add_timer(pid, ms, AL_SIGNAL_ALARM, signal_timer_fired);
}

// Signal timers are ended by process, so no timer id is needed and all of them go together.
void ds_kill_signal_timer(int32_t pid) { timers_kill_signal_timers_process(pid); }

void ds_handle_signal_timer(int32_t pid) {
  proces_header* p = get_process(pid);
  // An alarm for a process that has gone, or that is not waiting for one, is dropped.
  if (!p || !(p->sig_flags & PROC_SIG_ALARM_WAIT)) return;
  // The flag is set even if the process is not asleep; only a sleeping one has to be made running.
  p->wake_flags |= PROC_WAKE_ALARM;
  if (p->state == PS_SLEEP) make_running(p);
}

void ds_set_ds_timeout_timer(int32_t seconds, DsTimeoutHandler handler) {
  // Zero or a negative time changes nothing, so it does not switch off a timer already set.
  if (seconds <= 0) return;
  state.display_idle.seconds = seconds;
  state.display_idle.handler = handler;
  // The idle time counts from now. Left at its initial 0, the first check would take the display
  // as idle since the start of the clock.
  state.last_input = now_seconds();
  timers_create();
  rearm(state.display_idle, seconds, display_timer_fired);
}

void ds_set_session_timeout_timer(int32_t seconds, DsTimeoutHandler handler) {
  if (seconds <= 0) return;
  state.session_idle.seconds = seconds;
  state.session_idle.handler = handler;
  state.last_input = now_seconds();
  // Scheduling starts from the same moment as input, so neither looks idle before the full time
  // has passed.
  last_schedule = state.last_input;
  timers_create();
  rearm(state.session_idle, seconds, session_timer_fired);
}

void ds_send_dll_report(const char* arguments, const char* result, int32_t code) {
  if (ds_server_is_running == -1) return;  // the server is gone
  // A null argument text is sent as an empty string, and the string object gives the length that
  // DsSetAttribute is passed.
  const std::string call = arguments != nullptr ? arguments : "";
  // The code travels as an array of one element, hence the count of 1 below.
  const int32_t codes[1] = {code};
  DsSetRequest(RecvDLL, 0, 0);
  DsSetAttribute(DsNreturnCall, call.data(), static_cast<int32_t>(call.size()));
  DsSetAttribute(DsNfunctionCall, result != nullptr ? result : "");
  DsSetAttribute(DsNchildren, codes, 1);
  DsSendRequest();
  DsFlush();
}
