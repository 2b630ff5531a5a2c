// The debugger's windows on the display server as its console: installed
// by the shell when a display server with a user interface runs.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/debugger/dbg_console.h"

// Puts the display console in force (dbg_set_console) and forgets a
// process's windows at its end. With `own_main_window` (the resource dbg_disp)
// the debugger gets a main window of its own with its button bar; without,
// it draws into the process's main window: a command area of 11 lines by
// 52 columns from column 80, the source window below it.
void dbg_window_install(bool own_main_window);

// The answer to a prompt of the debugger written in the command window
// ("  More ? ", "Delete breakpoint %s: %d ?:"): a field after the prompt
// holding the default answer, read by the field editor (answered; waiting
// with the process asleep until keys come, the same field going on at the
// next call; declined when a button, a click, a close or a resize came
// instead). Without the debugger's windows the default answer.
DbgReply dbg_prompt_answer(proces_header* proc, const char* prompt, const char* default_answer, std::string* answer);

// Brings the stack window group to the front while it is open (values are
// shown in it).
void dbg_raise_stack_window(proces_header* proc);

// A source line as the source window shows it: tabs to multiples of 8,
// control characters as "^" and the character 64 higher.
std::string dbg_source_text(const std::string& text);
// The first line shown after the cursor moved from `before` (0: a new
// view) to `cursor` in a window of `rows` lines showing from `first`: the
// margin is a quarter of the rows plus one, at most 2; a move of one line
// past it scrolls by one, a longer one puts the cursor in the middle; never
// below 1.
int32_t dbg_scroll_first(int32_t first, int32_t before, int32_t cursor, int rows);
