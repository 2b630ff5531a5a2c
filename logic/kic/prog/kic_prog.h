// The compiler program `kic`: its command line and the compilation of one
// source into an object.
#pragma once

// The whole program: 0 when the source compiled without errors, 1 after
// errors, 2 for a wrong command line.
int kic_main(int argc, char** argv);
