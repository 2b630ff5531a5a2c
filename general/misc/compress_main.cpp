// Entry point of the `compress` program.
#include "general/misc/compress_prog.h"

int main(int argc, char** argv) { return compress_main(argc, argv); }
