// ntkshell: the application virtual machine as a program.
#include "logic/mir/mir/shell/shell.h"

int main(int argc, char** argv) { return kshell_main(argc, argv); }
