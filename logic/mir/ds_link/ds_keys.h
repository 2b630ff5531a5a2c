// Key bindings, the session file, session and child starts, and the
// message program.
#pragma once

#include <cstdint>

struct DsEvent;
struct proces_header;

// One key binding (kept in the action table, 100 buckets by key code).
struct DsAction {
  uint32_t key;  // as it arrives in a key press, with bit 0x800 of the key state
  DsAction* next;
  DsAction* prev;
  int32_t kind;   // 1 string, 2 process, 3 subprocess, 4 action, 5 keymap
  int32_t action; // kind 4: 1 kill, 2 abort, 3 debug, 4 restart
  char* text;     // other kinds: owned by the binding
};

enum : int32_t { DS_BIND_STRING = 1, DS_BIND_PROCESS = 2, DS_BIND_SUBPROCESS = 3, DS_BIND_ACTION = 4, DS_BIND_KEYMAP = 5 };

// What the bindings and session starts read of the machine: the resources
// (keymap, sessions, 3gl_shell, 3gl_message_prog ...; null or "" when not
// set), the default key map name and the start program of server types 3
// and 5.
struct DsSessionSettings {
  const char* (*resource)(const char* name);
  const char* default_keymap;  // "k" and the user name
  const char* start_program;
};
void ds_set_session_settings(const DsSessionSettings& settings);
// A resource of the settings ("" when not set).
const char* ds_session_resource(const char* name);

// The built-in bindings (once; also made by the first use of the table).
void ds_default_actions();
// Reads the key map file "lib/user/<name>" (the default name without one).
void ds_read_keymap(const char* name);
// The binding of a key, or null.
const DsAction* ds_find_action(uint32_t key);
int32_t ds_action_value(const char* name);
void ds_action_name(char* buffer, int32_t number);
// Runs the binding of a key press of a group: true when one ran (the key
// is consumed).
bool ds_key_action(int32_t group, uint32_t key, DsEvent* event);
// Forgets every binding (tests).
void ds_forget_actions();

void ds_execute_session_file();
proces_header* ds_start_session(const char* command, proces_header* parent);
proces_header* ds_start_subprocess(const char* command, proces_header* proc);
// Starts an auxiliary program as a child of the init process, in a main
// window titled with its name, with the formatted text (up to 8191
// characters) as its one argument, in a group of its own with the window's
// input; the init process's main window stays as it was. Null when the
// program cannot start.
proces_header* run_prg(const char* program, const char* format, ...) __attribute__((format(printf, 2, 3)));
// run_prg of the terminal program "oxqstpvtemul" with the command line.
proces_header* do_shell(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A main window for a session of the current process (title: the command).
struct DsMwindowOptions;
int32_t create_session_mwindow(const char* command, const DsMwindowOptions* options);
// Shows a text through the message program (standard error when it cannot
// start).
void ds_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
