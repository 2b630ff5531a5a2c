// cmdhost: the shell command server of the virtual machine.
#include "general/nw/cmdhost.h"

int main(int argc, char** argv) { return cmdhost_main(argc, argv); }
