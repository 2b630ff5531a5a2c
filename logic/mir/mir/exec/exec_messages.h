// The interpreter's message texts: one table "mr" of keys with built-in
// default texts, each reachable through a global text pointer named like its
// key, replaceable per user language from "lib/textinf/mrtext0<language>".
#pragma once

#include "general/lib/al_1/env/al_text.h"
#include "logic/mir/mir/vm/vm_texts.h"

// The rows {key, global pointer, default text} of MIR_TEXTS in table order,
// ended by a row of nulls.
extern AlTextRow mir_text_rows[];

// Every pointer to its default text.
void init_mir_text();
// Reads the language file of the table "mr" for the language character
// below the installation root and replaces the texts of the keys it names:
// 0, or -1 when the file cannot be opened (the defaults stay).
int init_messages(int language);
// Every row to stdout as "%-15s \"%s\"\n" (text shortened to 110 bytes).
void dump_mir_text();

