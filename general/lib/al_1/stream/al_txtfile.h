// Language text files below "$KSE/lib/textinf": lines of a name and a
// double-quoted text holding the escape notation, read into the text arrays
// of the programs (rows of name, variable, default text).
//
//   # comment
//   AL_CANTOPEN     "Can't open %s: error %d\n"
//
// Inside the quotes \" is a quote; a 4-byte character of the internal code
// (lead byte 155) is taken whole. A malformed line is logged (keyword
// "hashtext", with the line number and file) and skipped.
#pragma once

#include "general/lib/al_1/env/al_text.h"

// Reads "lib/textinf/<first two characters of name>text0<language>": every
// entry named by a row replaces the row's text when it differs (a copy in
// the system pool). 0, or -1 when the file cannot be opened.
int read_text_file(AlTextRow* rows, const char* name, int language);
// Every row's variable gets its default text with the escapes decoded.
void init_text_array(AlTextRow* rows);
// Prints "%-15s \"%s\"\n" for every row, the text in printable form (at
// most 110 characters).
void dump_text(AlTextRow* rows);

// Calls function(entry name, decoded text, argument) for each entry of
// "lib/textinf/<name>0<language>" until it returns nonzero, and returns
// that; 0 after the last entry, -1 without a function or file.
using TxtfileFunction = int (*)(const char* name, const char* text, void* argument);
int TxtfileScan(const char* name, int language, TxtfileFunction function, void* argument);
// Prints "Contents of textfile <name>0<language>" and every entry.
int TxtfileDump(const char* name, int language);
