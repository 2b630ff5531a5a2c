// Command-line option scanner of the compiler tools, the table tools and the
// maintenance tools: POSIX getopt with a fixed error text and no reordering
// of arguments. In namespace kic: the C library has the same names.
#pragma once

namespace kic {

extern int optind;          // index of the argument being scanned (start 1)
extern const char* optarg;  // argument of the last option that takes one, else null
extern int opterr;          // non-zero: errors are written to standard error
extern int optopt;          // the last option character met

// The next option character, '?' for an unknown option or a missing
// argument, -1 when the options end. A character followed by ':' in the
// option string takes an argument.
int getopt(int argc, char* const argv[], const char* options);

// Back to the start values (a new command line in the same process).
void getopt_reset();

}  // namespace kic
