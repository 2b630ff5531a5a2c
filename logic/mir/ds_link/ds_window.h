// Main windows, windows, processes and user messages on the display
// server: small operations that each send one request, in the dialect of
// the server's type (2: window messages with a DsNtype sub-operation;
// others: generic objects), the object ids the link hands out, the
// attribute queries (blocking or cooperative) and the user messages.
#pragma once

#include <cstdint>
#include <string>

struct proces_header;

// ---- Object ids -----------------------------------------------------------

// The link's own counter: 11, 12, 13, ...
int32_t DsAllocID();
// The process record's counter; an unknown process is reported and
// gets DsAllocID.
int32_t DsAllocPID(int32_t pid);
// Test access: the counter starts at 11 again.
void ds_reset_ids();

// ---- Main windows -----------------------------------------------------------

struct DsMwindowOptions {
  bool geometry;  // x and y given
  int32_t x, y;
  bool iconic;
  int32_t display;
};

// A new main window for the process's group: its id.
int32_t ds_create_mwindow(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                          const DsMwindowOptions* options);
void ds_rebuild(int32_t pid, int32_t window, int32_t attribute);
void ds_grab_mwindow(int32_t pid, int32_t window, int32_t group);
void ds_set_mwindow_mode(int32_t pid, int32_t window, int32_t mode, int32_t flags);
void ds_change_mwindow_title(int32_t pid, int32_t window, const char* title);
void ds_set_mwindow_size(int32_t pid, int32_t window, int32_t flags, int32_t first, int32_t second);
void ds_set_status_bar(int32_t pid, int32_t window, int on);
void ds_status_field(int32_t pid, int32_t window, int32_t field, const char* text);

// The width-like and height-like attributes of the generic dialect by the
// window's mode and the flags (0: none matches).
int ds_width_attribute(int32_t mode, int32_t flags);
int ds_height_attribute(int32_t mode, int32_t flags);

// Cooperative queries answer the reply state: 0 not yet (the caller gives
// up its slice and runs again; a re-run sends nothing), 1 the reply, -1 a
// reply error.
int ds_current_window(int32_t pid, int32_t window, int32_t* out);
int ds_get_mwindow_mode(int32_t pid, int32_t window, int32_t* mode, int32_t* flags);
// Blocking: the mode, or -1 on a reply error.
int32_t ds_get_mwindow_unit(int32_t pid, int32_t window);
// Blocking: 0, or -1 on failure.
int ds_get_wait_mwindow_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height);
int ds_get_mwindow_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height);
// Cooperative: the values in static storage (overwritten by the next query).
int ds_get_mwindow_attributes(int32_t pid, int32_t window, int32_t* count, const int32_t** values);
// Blocking: true when data came; the data stays the caller's (free()).
bool ds_dump_window(int32_t pid, int32_t window, int32_t object, int32_t size, char** data, int32_t* rows,
                    int32_t* columns);

// ---- Windows ------------------------------------------------------------------

void ds_map_window(int32_t pid, int32_t window);
void ds_unmap_window(int32_t pid, int32_t window);
void ds_make_first_window(int32_t pid, int32_t window);
void ds_make_last_window(int32_t pid, int32_t window);
void ds_refresh(int32_t pid, int32_t window);
void ds_destroy_window(int32_t pid, int32_t window);
void ds_inherit_object(int32_t pid, int32_t other, int32_t object);
// Cooperative, as the main window's; DS_NOT_A_WINDOW when the object of a
// generic server is neither a graphic (class 4) nor a character window
// (class 3).
enum : int { DS_NOT_A_WINDOW = -2 };
int ds_get_window_attributes(int32_t pid, int32_t window, int32_t* count, const int32_t** values);

// ---- Processes ------------------------------------------------------------------

void ds_create_process(proces_header* proc, const char* name);
void ds_destroy_process(int32_t pid);
void ds_link_cwindows(int32_t pid, int32_t other);
void ds_set_option_mask(int32_t pid, int32_t mask);
// The init process's main window "init process" and its 30-minute signal
// timer (once the link runs).
void ds_init_process_window(proces_header* init);
// The first process takes the init process's main window over: titled with
// its session name, given up by the init process, grabbing the input of
// the first process's own new group.
void ds_take_over_init_window(proces_header* first);
void ds_clear_option_mask(int32_t pid, int32_t mask);

// ---- The screen dump of the process dumps ----------------------------------------

// The dump text as the log shows it: line-drawing codes 0x80 to 0x8A as
// "+", "." , "-" or "|", blanks as "#" in graphic mode (0x8C to 0x9A on,
// 0x8B off), an escape and its byte skipped, a newline kept unless a
// newline or carriage return follows; up to the first NUL.
std::string ds_print_screen_dump(const char* data);
// Asks the current process's main window for its size and contents and
// writes them to the log (nothing without a main window or display).
void ds_log_screen_dump();

// ---- User messages ----------------------------------------------------------------

// Kinds 1 message, 2 warning, 3 error, 4 fatal error.
void ds_send_message(int pid, int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes every user message also to the log with its "DS ..." prefix.
extern int dump_ds_message_to_stderr;
// A log record shown as an error message of the current process (process 0
// without one); the log layer's hook.
void log_hook_to_ds(const char* text);
