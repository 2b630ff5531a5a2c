// Entry points through which the protocol library reaches what it does not
// own: the virtual machine's process records and run-time errors, and the
// display link's input dispatch. The virtual machine and the link install
// them; until then the defaults below stand in (no processes; run-time
// errors logged; a reader of replies, reply errors, syncs and class-8
// messages).
#pragma once

#include <cstdint>

#include "ui/lib/ds_1/ds_types.h"

// The display fields of one process record.
struct DsProcessFields {
  DsReply* reply;                    // its reply slot
  DsEvent* event;                    // its current event record
  DsEventAttributes** attributes;    // attribute block of its current event, or null
  uint32_t* flags;                   // display wait bits (below)
};

// Display wait bits of a process.
enum : uint32_t {
  DS_PROC_REPLY_SENT_A = 0x08,  // window-attribute and current-window requests sent
  DS_PROC_REPLY_SENT_B = 0x10,  // main-window mode and size requests sent
  DS_PROC_WAIT_INPUT = 0x10,    // waits for display input
  DS_PROC_WAIT_EVENT = 0x20,    // waits for an event
  DS_PROC_DEBUGGER = 0x200,     // its debugger is active
};

struct DsVmHooks {
  // The fields of process `pid` (0: the first process); false when there
  // is no such process.
  bool (*process)(int32_t pid, DsProcessFields* out);
  // A run-time error in the current process (mul_kvs_error).
  void (*run_time_error)(const char* text);
  // Reads and dispatches the display input that is waiting; the class of
  // the last message read, 0 when nothing was pending.
  int (*read_input)();
};

// Installs the hooks; a null member keeps the default.
void DsSetVmHooks(const DsVmHooks& hooks);
void DsResetVmHooks();

// The library's calls through the hooks.
bool ds_process_fields(int32_t pid, DsProcessFields* out);
void ds_run_time_error(const char* text);
int DsReadInput();
// The stand-in reader: finds markers and handles classes 3, 5, 7 and 8 (and
// reads through 4, 6, 9 and 10) while input is pending.
int ds_minimal_read_input();
