// The global pointers of the interpreter's message texts, each set to its
// default text (vm_texts.h).
#include "logic/mir/mir/vm/vm_texts.h"

#define MIR_TEXT_DEFINE(key, text) const char* key = text;
MIR_TEXTS(MIR_TEXT_DEFINE)
#undef MIR_TEXT_DEFINE
