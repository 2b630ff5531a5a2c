// Entry point of the `kic_cstub` program.
#include "logic/kic/objtools/kic_objtools.h"

int main(int argc, char** argv) { return kic_cstub_main(argc, argv); }
