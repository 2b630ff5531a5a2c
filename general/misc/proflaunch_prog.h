// proflaunch: put in place of a program to be profiled, it reads the
// profiler's command line from the control file beside itself (its own
// path with the extension replaced by ".txt"), appends its own arguments
// and starts that command detached.
#pragma once

#include <string>
#include <vector>

namespace proflaunch {

// The control file of the launcher at `self`: the extension of its file
// name replaced by ".txt" (added when it has none).
std::string control_file(const std::string& self);

// A command line split into arguments: blanks and tabs separate them,
// double quotes group blanks into one argument, a backslash before a quote
// makes it literal (2n backslashes before a quote give n and the quote
// groups; 2n + 1 give n and a literal quote). No shell is involved.
std::vector<std::string> split_command_line(const std::string& line);

// The program: `self` is the launcher's own file path, args its arguments
// (without the program name). 0 after help, version or a start; -1 on
// failure (logged) and after an option it does not know (the help on
// standard error). pause_ms is the wait after a start.
int run(const std::string& self, const std::vector<std::string>& args, int pause_ms = 2000);

}  // namespace proflaunch
