// The debugger's settings and command history of one user: the file
// "lib/user/h<user>" below the installation root, owner-only, replaced
// whole through a temporary file, so that users never share one and two
// processes ending together leave one whole file.
#pragma once

#include <string>
#include <vector>

struct DbgSettings {
  int l = 37;    // lines of the debugger's window
  int sl = 20;   // lines of the stack window
  int c = 90;    // columns
  int sc = 90;   // columns of the stack window
  int sp = 11;   // lines of the command area
  int swin = 1;  // the stack window is used
  bool operator==(const DbgSettings&) const = default;
};

// The file of that user below root (root null: the installation root), or
// "" for a user name that is no plain file name (empty, "." first, a "/").
std::string dbg_settings_path(const char* root, const char* user);

// Reads the file: its first line, when it begins with "#", as
// "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d" (0 or a missing value is the
// default; a command area that leaves fewer than 3 lines puts sp and l back
// to 11 and 37); each further line (at most 99) one history entry, newest
// first. A missing file gives the defaults: false, else true.
bool dbg_read_settings(const std::string& path, DbgSettings* settings, std::vector<std::string>* history);
// Writes the file through a new owner-only temporary file in its folder and
// a rename: 0, or -1 (nothing changed).
int dbg_write_settings(const std::string& path, const DbgSettings& settings, const std::vector<std::string>& history);

// The stack-window setting (the resource dbg_swin; -1 off); the shell sets
// it. Display servers of type 2 never get one.
void dbg_set_stack_window(int swin);
int dbg_stack_window();
