// placeholder
#include "logic/kic/objtools/kic_objtools.h"
int kic_cstub_main(int, char**) { return 1; }
