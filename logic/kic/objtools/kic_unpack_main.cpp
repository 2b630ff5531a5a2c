// Entry point of the `kic_unpack` program.
#include "logic/kic/objtools/kic_objtools.h"

int main(int argc, char** argv) { return kic_unpack_main(argc, argv); }
