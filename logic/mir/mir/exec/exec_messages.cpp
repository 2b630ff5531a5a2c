// The interpreter message table "mr": keys, their global text pointers and
// default texts, and the loading of a language file over them.
#include "logic/mir/mir/exec/exec_messages.h"

#include "general/lib/al_1/stream/al_txtfile.h"

#define MIR_TEXT_ROW(key, text) {#key, &key, text},
AlTextRow mir_text_rows[] = {MIR_TEXTS(MIR_TEXT_ROW){nullptr, nullptr, nullptr}};
#undef MIR_TEXT_ROW
static_assert(MIR_TEXT_COUNT == 97, "the table \"mr\" has 97 keys");

void init_mir_text() { init_text_array(mir_text_rows); }

int init_messages(int language) { return read_text_file(mir_text_rows, "mr", language); }

void dump_mir_text() { dump_text(mir_text_rows); }
