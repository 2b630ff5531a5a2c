// Displays and main windows of a process: the display-server name table
// and the display and main-window built-ins.
#pragma once

#include <cstdint>

// The name table of display servers ("kx debug", "ka debug"): the row's
// server type or connection type, 0 for a name not in the table.
int ds_server_type_of(const char* name);
int ds_connection_type_of(const char* name);

// Display requests: ChangeServer of the process with a DsNtype kind. The
// ones with a reply wait cooperatively (the request goes once; 0 while no
// reply is there, the caller runs again; 1 the reply; -1 a reply error).
// Kind 5: a new display by name; *display is the reply's DsNdisplay.
int ds_open_display(int32_t pid, const char* name, int32_t* display);
// Kind 6.
void ds_close_display(int32_t pid, int32_t display);
// Kind 7: the display linked to the other one.
int ds_link_display(int32_t pid, int32_t display, int32_t other);
// Kinds 1 (the terminal's mode and columns set back) and 2 (its mode
// set), each followed by a sync round trip; kinds 3 and 4 (the server
// locked, unlocked for other clients), flushed.
void ds_reset_tty(int32_t pid, int32_t mode, int32_t columns);
void ds_set_tty(int32_t pid, int32_t mode);
void ds_lock_server(int32_t pid);
void ds_unlock_server(int32_t pid);

// get.display.data, open.display, link.display, close.display,
// change.display, current.display, change.mwindow, current.mwindow,
// sync.display.server, inherit.object, destroy.mwindow, set.mwindow.title,
// create.mwindow, set.mwindow.mode, get.mwindow.mode, set.mwindow.size,
// get.mwindow.size, get.mwindow.attrs, get.window.attrs; with them the
// keyboard, dialog and pixmap built-ins.
void ds_register_display_builtins();
