// The status bar of a process: five status fields, shown in the process's
// main window and shown again when the process runs after another process
// of the same main window wrote its own.
#pragma once

#include <cstdint>

struct proces_header;

// Status-bar flags of the process record (ds_status).
enum : uint8_t {
  DS_STATUS_VISIBLE = 0x1,
  DS_STATUS_ON = 0x2,
  DS_STATUS_RESTORE = 0x4,
  DS_STATUS_WRITTEN = 0x8,
};

// Field 1 to 5: the text, else (null) the status text `number`, else the
// empty text; field 1 always shows the process's own name. Nothing unless
// the process's status bar is on; an unchanged text is not sent again.
void ds_process_status(proces_header* proc, int field, const char* text, int number);
// The process runs again: its texts are sent again when it is marked, and
// the other processes of its main window are marked.
void ds_restore_status_fields(proces_header* proc);
// A new process: its parent's status flags, marked for restoring, and the
// status bar of its main window on a type-2 server.
void ds_status_created(proces_header* proc, const proces_header* parent);
// status.on, status.off, status.mess, status.field.
void ds_register_status_builtins();
