// placeholder
#include "logic/kic/objtools/kic_objtools.h"
int kic_unpack_main(int, char**) { return 1; }
