// Entry point of the `kic` program.
#include "logic/kic/prog/kic_prog.h"

int main(int argc, char** argv) { return kic_main(argc, argv); }
