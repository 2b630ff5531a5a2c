// The debugger's screens as its command interpreter sees them: what the
// user typed or pressed at the command line, the short prompts of a
// listing, and the lines written to the title bar, the command window and
// the information window. The display link's windows fill it in
// (dbg_set_console); until then the stand-in of dbg_screen.cpp says there
// is no command window, and a stopped process goes on as after "c".
#pragma once

#include <string>

#include "logic/mir/mir/vm/vm_process.h"

// Keys that end the command line as single-key commands (field options
// "FL='^J^K^U^D\E?'FILL=' '").
inline constexpr char DBG_KEY_DOWN = '\n';    // ^J
inline constexpr char DBG_KEY_UP = '\v';      // ^K
inline constexpr char DBG_KEY_PAGE_UP = 0x15;  // ^U
inline constexpr char DBG_KEY_PAGE_DOWN = 0x04;  // ^D
inline constexpr char DBG_KEY_ESCAPE = 0x1B;

// The debugger's buttons (1 to 12, 14 to 16) and "Break".
enum : int {
  DBG_BUT_CONTINUE = 1,
  DBG_BUT_STEP = 2,
  DBG_BUT_NEXT = 3,
  DBG_BUT_RETURN = 4,
  DBG_BUT_BACK = 5,
  DBG_BUT_QUIT = 6,
  DBG_BUT_HELP = 7,
  DBG_BUT_STATUS = 8,
  DBG_BUT_PAGE_UP = 9,
  DBG_BUT_PAGE_DOWN = 10,
  DBG_BUT_STACK = 11,
  DBG_BUT_STACK_DETAILED = 12,
  DBG_BUT_CLOSE_STACK = 14,
  DBG_BUT_SPLIT_PLUS = 15,
  DBG_BUT_SPLIT_MINUS = 16,
  DBG_BUT_BREAK = 2148,
};

// One input of the command line.
struct DbgInput {
  enum Kind {
    none,          // nothing typed yet: the interpreter comes back later
    line,          // text: the line (a single FL key alone for that key)
    closed,        // the debugger's main window was closed
    closed_stack,  // the stack window was closed
    clicked,       // a mouse click in the source window: line, column, click kind
    resize,        // the debugger's window: lines, columns
    resize_stack,  // the stack window: lines, columns
    button,        // button number
    unavailable,   // there is no command window
  };
  Kind kind = none;
  std::string text;
  int number = 0;  // button; click: the source line
  int column = 0;  // click: the column in the source window
  int click = 0;   // click kind (3 puts the name into the history)
  int lines = 0;
  int columns = 0;
};

// What a prompt's reading gave.
enum class DbgReply { answered, waiting, declined };

struct DbgConsole {
  // Whether the process has a command window to type into: without one no
  // process is handed to the debugger (a run-time error ends it as
  // without a debugger) and a stop goes on at once.
  bool (*available)(proces_header* proc);
  // The next input of the command line, prefilled with `prefill`; never
  // waits (kind none while nothing has come: the interpreter ends the
  // slice, and a console with a display sets WANTS_INPUT so that the
  // scheduler blocks the process until display input is pending).
  DbgInput (*read)(proces_header* proc, const char* prefill);
  // The answer to a prompt the debugger has written in the command window
  // ("  More ? ", "Delete breakpoint %s: %d ?:"), with its default answer:
  // answered with the answer; waiting while nothing has been typed yet (the
  // command is carried out again when the process comes back to its line);
  // declined when the window was closed or resized instead.
  DbgReply (*ask)(proces_header* proc, const char* prompt, const char* default_answer, std::string* answer);
  // Text for the title bar, the command window and the information window
  // ("\n\r" starts a line; bytes 140 and 139 and escape "4"/"0" mark
  // highlighting).
  void (*title)(const char* text);
  void (*command)(const char* text);
  void (*info)(const char* text);
  // Lines and columns of the information window (paging).
  int (*info_lines)();
  int (*info_columns)();
  // The number of display-server events waiting for the process.
  int (*pending_events)(proces_header* proc);
  // Whether the debugger has a main window of its own (null: it has); in
  // the process's own window "cc" and "cs" place the command and the
  // source window.
  bool (*own_window)(proces_header* proc);
};

// The console in force: the one set (copied), or the stand-in.
void dbg_set_console(const DbgConsole* console);
const DbgConsole& dbg_console();
// While muted the console's title, command and information writers write
// nothing (the other members work as before).
void dbg_mute_console(bool mute);
// The stand-in's members (no command window; text to the diagnostic lines).
DbgConsole dbg_standin_console();
