// Building the bidirectional class table of the current locale belongs to
// the bidi layer; until it is linked, selecting a locale builds nothing.
#include "logic/lib/mb/vss_charset.h"

void VSSbidi_init() {}
