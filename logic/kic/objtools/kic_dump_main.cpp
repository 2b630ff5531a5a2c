// Entry point of the `kic_dump` program.
#include "logic/kic/objtools/kic_objtools.h"

int main(int argc, char** argv) { return kic_dump_main(argc, argv); }
