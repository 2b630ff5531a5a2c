// Field data input on the display link: the field editor fed by the key
// and button events of the process's queues and drawn through the
// character-window senders (or, on a type-2 display server that announced
// it, the server's own field input), and the built-ins data.input, get,
// #input and input.field on it.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/forms/frm_editor.h"
#include "ui/lib/ds_1/ds_types.h"

struct proces_header;

// Results of ds_rwinput.
enum : int {
  DS_INPUT_FINISHED = 1,   // the text is in the result
  DS_INPUT_WAITING = 2,    // waiting for the display server's reply
  DS_INPUT_NO_EVENT = 3,   // waiting for an event (the process is blocked)
  DS_INPUT_BUTTON = 4,     // a button press outside the field
  DS_INPUT_RESIZED = 5,    // the window was resized
  DS_INPUT_SELECTED = 6,   // a menu or button selection
  DS_INPUT_DEBUGGER = 7,   // the debugger key
  DS_INPUT_MESSAGE = 9,    // a bucket message or channel event
  DS_INPUT_SERVER = 10,    // finished by the display server
};

// The key that hands the process to its debugger.
inline constexpr uint16_t DS_DEBUGGER_KEY = 856;

// The cooperative field input of the current process in a window at row,
// column (from 0). While the editor is active (results 2 and 3) a call goes
// on where the last one stopped and its other arguments are not read
// again. For 4, 5, 6 and 9 the result is the initial text. The last key
// goes to *last_key when given.
int ds_rwinput(int32_t window, int32_t row, int32_t column, std::string* result, const char* initial, int minl,
               int maxl, int maxbytes, const char* options, uint16_t* last_key);
// The same editor run with the whole machine waiting, at the window's
// cursor; only a finished input ends it. The last key.
uint16_t ds_datainput(std::string* result, const char* initial, int minl, int maxl, int maxbytes,
                      const char* options, int32_t window);
// Goes on with the current process's field input after its window was
// rebuilt (or a stored text was refused): the server's input is asked
// again, a local field is redrawn and its editor made active.
void ds_winput_restart();
// A button press on the field's window and row within its display length
// moves the cursor to the character clicked (the end of the text past it):
// true when it did.
bool check_mouse_input(const DsEvent* event, InputFieldState* state);

// True while the process's editor is active or its server input pending.
bool ds_field_input_active(const proces_header* proc);
// The editor state of a process (made at first use).
InputFieldState* ds_field_input_state(proces_header* proc);
// What input.field offered for the field under way (kept between runs).
struct DsFieldOffer {
  std::string text;
  bool changed = false;  // an empty value was replaced
};
DsFieldOffer* ds_field_offer(proces_header* proc);
// Frees the field input of a process (its end).
void ds_field_input_forget(int32_t pid);

// Registers data.input, get, #input and input.field.
void ds_register_input_builtins();
