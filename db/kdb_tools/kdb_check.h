// kdbcheck: validates the rows of tables against their data dictionary
// (mandatory values and domain constraints) for the companies asked for,
// with findings on standard error and, with -R, one report line each. The
// program's main calls kdbcheck_main.
#pragma once

// 0 when every table and company was checked without a finding, 1 after a
// wrong option, a start-up failure, a finding or a failed check.
int kdbcheck_main(int argc, char** argv);
