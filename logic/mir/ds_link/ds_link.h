// The display link: what joins the virtual machine's processes to the
// display protocol library. Process groups and their event queues, every
// process's own event queue, the dispatch of display input (DsReadInput),
// display signals, event and signal timers, the inactivity timers, the
// event array of the application language and the event built-ins.
// ds_link_install puts all of it in place, once, at the start of ntkshell.
#pragma once

#include <cstdint>

#include "ui/lib/ds_1/ds_container.h"
#include "ui/lib/ds_1/ds_types.h"

struct proces_header;

struct MirHooks;

// Installs the link: the protocol library's entry points (process fields,
// run-time errors, DsReadInput), the machine's display members of `hooks`
// (input pending, idle wait, created, server type; the caller installs the
// record), the process end hook and the event sinks of the run-program
// and Java built-ins. The event built-ins are registered apart
// (ds_register_event_builtins), after the process built-ins.
void ds_link_fill_hooks(MirHooks* hooks);

// ---- Process groups and event queues --------------------------------------

// One queued event: a record and, for extended events, its attributes.
struct DsEventElement {
  DsEventElement* next;
  DsEventElement* prev;
  int32_t spare;
  DsEvent event;
  DsEventAttributes* attributes;  // null for class-4 events
};

struct DsProcessGroup {
  int32_t id;  // the process id of the process that made the group
  DsProcessGroup* next;
  DsProcessGroup* prev;
  DsLinkedList* queue;  // of DsEventElement
  int32_t references;   // processes linked to the group
  int32_t translate;    // key presses are checked against the key bindings
};

enum : int {
  DS_BUCKETS_GROUPS = 11,
  DS_EVENT_ELEMENTS = 100,  // preallocated elements
};

DsProcessGroup* ds_link_process_group(int32_t pid, int32_t group);
void ds_unlink_process_group(int32_t group);
DsProcessGroup* ds_get_pgrp(int32_t group);
void ds_set_translate(int32_t group, int on);
int ds_is_translation_on(int32_t group);
DsLinkedList* ds_create_event_queue();
void ds_destroy_event_queue(DsLinkedList* queue);
void ds_destroy_ds_process_group_table();

DsEventElement* DsMallocEventElement(bool with_block);
void DsFreeEventElement(DsEventElement* element);
void DsFreeEventAttr(DsEventAttributes* block);
// Queues by the event's type (process-targeted types on the process's own
// queue, the debug button, all others on the group's queue): the target to
// wake, or 0 when the element was not queued (it is then freed).
int32_t DsAppendToEventQueue(DsEventElement* element);
// A copy of the record queued and its target woken; the target or 0.
int32_t ds_send_event(const DsEvent* event);
void DsClearProcessEventQueue(int32_t group);
// True for the types whose target is a process: 16, 18, 19, 28, 34, 37.
bool ds_event_for_process(int32_t type);
// Wakes the target of a queued event by the type's rule.
void ds_wake_event_target(int32_t type, int32_t target);

// Own queue, then the group's; the input is read once when both are empty.
int ds_next_event(proces_header* proc, DsEvent* out);
int ds_peek_event(proces_header* proc, DsEvent* out);
int ds_pending_events(proces_header* proc);
int ds_next_pgrp_event(proces_header* proc, DsEvent* out);
int ds_peek_pgrp_event(proces_header* proc, DsEvent* out);
int ds_pending_pgrp_events(proces_header* proc);

// The group the debugger records for a process (read while the process's
// debugger is active, flag 0x200); 0 forgets it.
void ds_set_debugger_group(int32_t pid, int32_t group);
// A display process group of the debugger's own for a process: its id is
// a new process id, which no process has or will get, and it is made as
// every group is, by its id as its maker; the process reads it while its
// debugger is active. The id, or 0 for an unknown process.
int32_t ds_create_debugger_group(int32_t pid);
// Unlinks that group (its queued events go with it) and forgets it for
// the process.
void ds_destroy_debugger_group(int32_t pid, int32_t group);
// The debugger's main window of its own for a process (0 forgets it): a
// child started while the debugger is active shows in it.
void ds_set_debugger_window(int32_t pid, int32_t window);
// The group whose input the process reads: its own, or, while its debugger
// is active, the one its debugger records.
int32_t ds_input_group(proces_header* proc);
// The group its debugger records (active or not), or 0.
int32_t ds_debugger_group(proces_header* proc);
// The debugger's main window of its own for the process, or 0.
int32_t ds_debugger_window(proces_header* proc);
// Makes running the processes blocked on input for `group`: its members
// and, while it is stopped in its debugger, the process whose debugger's
// group it is.
void ds_activate_group(int32_t group);
// The process's own queue (made at first use; null for an unknown process).
DsLinkedList* ds_process_queue(proces_header* proc);
// Frees what the link holds for a process (its own queue, its group link).
void ds_forget_process(proces_header* proc);

// ---- Input dispatch, signals and timers ------------------------------------

// Reads and dispatches every message waiting (the link's DsReadInput).
int ds_link_read_input();
int ds_input_present(proces_header* proc);
int32_t ds_process_signal(int kind, int32_t first, int32_t second);
// Routes an event read from the display: the target to wake, or 0.
int32_t ds_dispatch_event(DsEventElement* element);
// The answer to a DLL call the display server asked for (RecvDLL): the
// call text with the arguments' values after the call as DsNreturnCall,
// the result or error text as DsNfunctionCall and the error code as the one
// element of DsNchildren. Nothing once the server has gone.
void ds_send_dll_report(const char* arguments, const char* result, int32_t code);

int32_t ds_set_event_timer(int32_t pid, int32_t milliseconds);
int32_t ds_set_event_alarm(int32_t pid, int32_t milliseconds);
void ds_kill_event_timer(int32_t pid, int32_t timer);
int32_t ds_set_signal_timer(int32_t pid, int32_t milliseconds);
int32_t ds_set_signal_alarm(int32_t pid, int32_t milliseconds);
void ds_kill_signal_timer(int32_t pid);
void ds_handle_signal_timer(int32_t pid);

using DsTimeoutHandler = void (*)();
void ds_set_ds_timeout_timer(int32_t seconds, DsTimeoutHandler handler);
void ds_set_session_timeout_timer(int32_t seconds, DsTimeoutHandler handler);
// The resource ds_max_wait (seconds; 30 until set).
extern int32_t ds_max_wait;

// The display server closed its end (read failure or the connection's
// termination callback): the link is dead, and the machine stops
// (MirHooks::stop with -1) without a close message. Runs once.
void ds_link_died();

// Tests only: what a test puts in place of the link's calls out of the
// machine, the message system's DLL texts (kms_send_dll), the messages the
// input dispatch sends to processes (ds_send_message) and the stop when the
// display server hangs up. A null member keeps the link's own call. Returns
// the record in force before.
struct DsLinkTestCalls {
  void (*send_dll)(const char* text, int32_t length);
  void (*send_message)(int32_t pid, int kind, const char* text);
  void (*server_died)();
};
DsLinkTestCalls ds_link_replace_for_test(const DsLinkTestCalls& calls);

// Seconds clock of the inactivity timers and the wait of their sync per
// second of ds_max_wait in IpcWait's units (tests replace both; null:
// time() and a second).
void ds_set_seconds_clock(int64_t (*now)(), int64_t wait_unit);
// 1 running, 0 not started or closed, -1 the connection died.
extern int ds_server_is_running;
// The time of the last scheduling activity (session timeout).
extern int64_t last_schedule;
// True when no process is in the running state.
bool NoRunnableProcess();

// ---- The event array and the event built-ins -------------------------------

enum : int { EVT_ARRAY_SIZE = 12 };
void evt_get_event(const DsEvent* event, int32_t array[EVT_ARRAY_SIZE]);
void evt_put_event(DsEvent* event, const int32_t array[EVT_ARRAY_SIZE]);
// Registers select.event.input, pending.events, peek.event, next.event,
// send.event, send.signal, get.event.attribute(.size), and the event
// timer forms of set.timer, set.alarm, kill.timer and the group-moving
// set.pgrp (after the process built-ins, whose set.pgrp it calls).
void ds_register_event_builtins();
// Registers the character-window built-ins (new.window ... keyin$,
// dump.screen, #output, aux.*) and the bar built-ins.
void ds_register_screen_builtins();
// Socket events wanted by the process (select.event.input bit 0x20000).
void ds_set_socket_events(int32_t pid, bool on);
bool ds_socket_events_wanted(int32_t pid);
// Removes the socket events (type 34) of a socket's handle still queued for
// the process.
void ds_remove_socket_events(int32_t pid, int32_t handle);
// Sends a window's event mask: for a display server of type 2 a
// ChangeWindow with DsNtype 32 and DsNinputMask, else a ChangeObject with
// DsNeventMask.
void ds_set_wevent_mask(int32_t pid, int32_t window, int32_t mask);
// The display server's type (5: none) and the link's connection kind.
int ds_get_server_type();
int ds_get_server_protocol();
void ds_set_server_type(int type, int protocol);
