// Displays and main windows of a process: the display-server name table
// and the display and main-window built-ins.
#pragma once

// The name table of display servers ("kx debug", "ka debug"): the row's
// server type or connection type, 0 for a name not in the table.
int ds_server_type_of(const char* name);
int ds_connection_type_of(const char* name);
// get.display.data, change.display, current.display, change.mwindow,
// current.mwindow, sync.display.server, inherit.object, destroy.mwindow,
// set.mwindow.title, create.mwindow, get.mwindow.size.
void ds_register_display_builtins();
