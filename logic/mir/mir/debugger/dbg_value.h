// What the debugger shows of a process's values: one value or expression
// in a display format, arrays element by element, assignments, the
// variables of the current program and the open tables, paged in the
// information window (or written to a file, the log or the diagnostic
// lines). Names are looked up as the debugger sees them and expressions are
// evaluated in the debugger's expression mode, their messages shown in the
// information window.
#pragma once

#include <cstdio>

#include "logic/mir/mir/vm/vm_value.h"

// Display formats (the letters after "/" of a command).
enum : int {
  DBG_FMT_DEFAULT = 0,
  DBG_FMT_DECIMAL = 1,   // d
  DBG_FMT_DETAILED = 2,  // D
  DBG_FMT_HEX = 3,       // x
  DBG_FMT_HEX8 = 4,      // X
  DBG_FMT_BINARY = 5,    // b
  DBG_FMT_OCTAL = 6,     // o
  DBG_FMT_UTC = 7,       // u: packed time in UTC
  DBG_FMT_LOCAL = 8,     // l: packed time in the process's zone
};

// "LONG", "DOUBLE", "FXD-BSD", "BASED", "FIXED" or "STRING".
const char* get_type(const Symbol* sym);

// Shows a name (with "tmain" and table ids as tables, arrays whole in the
// formats 0 to 2) or an expression in the information window; counter
// counts the lines of a listing (null: a listing of its own). The number of
// lines written.
int display_value(const char* text, int format, int* counter);
// "name := expression": assigns and writes "\n\r Assignment: %s to %s", or
// message 2 for an unknown name. -1.
int assign_value(const char* command);

// Where a listing goes.
struct DbgSink {
  enum Kind { screen, file, log, diagnostic } kind = screen;
  FILE* out = nullptr;    // file
  int* counter = nullptr; // screen: the listing's line counter
  int page = 0;           // file: the page and its line
  int page_line = 0;
  const char* program = "";  // file: the program named in the page header
};

// Writes every element of an array with its indices and value in the
// display format; false when the user declined the next page.
bool dump_array(Symbol* array, const char* name, int format, DbgSink* sink);
// The variables of the current program by name, or with their values
// (empty and zero values left out): on the screen (to_file 0) or into the
// open file of the sink. -1 when the user stopped the listing, else 0.
int used_vars(DbgSink* sink, int with_values);
// The open tables of the current process, with their columns' values when
// with_rows is set.
int print_file_info(DbgSink* sink, int with_rows);

// Paging of the information window: -1 to go on (the line fits, or the user
// answered "y" to "  More ? "), 1 to go on with a new page but end a table
// dump ("x"), 0 to stop.
int cond_scroll(int* counter, int length);

// Messages of the expression library: into the information window as
// "\n\r %s", or nowhere.
void display_errors(const char* text);
void suppress_errors(const char* text);
