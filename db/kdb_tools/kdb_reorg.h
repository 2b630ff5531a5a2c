// kdbreorg: brings the stored rows of tables in line with their new data
// dictionary (reconfiguration), or rebuilds tables with their current one
// (-Z), through a dump and a reload or in place, with an undo when a step
// fails. The program's main calls kdbreorg_main.
#pragma once

// The exit status: 0 everything worked, 1 a table failed or a start-up
// error, 2 after an interrupt or terminate signal.
int kdbreorg_main(int argc, char** argv);
