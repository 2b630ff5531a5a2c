// The debugger's console until the display link's windows take it: no
// command window, so a stopped process goes on; what the debugger writes
// reaches the diagnostic lines without its line starts, bells and
// highlighting bytes.
#include <string>

#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/exec/exec_diag.h"

namespace {

void write_plain(const char* text) {
  std::string plain;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0x1B && p[1] != '\0') {
      ++p;  // escape and its letter
      continue;
    }
    if (c == '\a' || c == '\r' || c == 139 || c == 140 || c == 143) continue;
    plain += static_cast<char>(c);
  }
  while (!plain.empty() && plain.front() == '\n') plain.erase(0, 1);
  if (!plain.empty()) kvs_mesg("%s\n", plain.c_str());
}

bool none(proces_header*) { return false; }

DbgInput no_window(proces_header*, const char*) {
  DbgInput in;
  in.kind = DbgInput::unavailable;
  return in;
}
DbgReply default_answer(proces_header*, const char*, const char* answer, std::string* out) {
  *out = answer != nullptr ? answer : "";
  return DbgReply::answered;
}
void no_title(const char*) {}
int lines() { return 1 << 20; }
int columns() { return 132; }
int no_events(proces_header*) { return 0; }

void silent(const char*) {}

DbgConsole g_console = dbg_standin_console();
// The console in force with its writers silenced (a command carried out
// again writes nothing it wrote before).
DbgConsole muted_of(DbgConsole console) {
  console.title = console.command = console.info = silent;
  return console;
}
DbgConsole g_muted = muted_of(g_console);
bool g_mute = false;

}  // namespace

DbgConsole dbg_standin_console() { return DbgConsole{none, no_window, default_answer, no_title, write_plain, write_plain, lines, columns, no_events}; }

void dbg_set_console(const DbgConsole* console) {
  g_console = console != nullptr ? *console : dbg_standin_console();
  g_muted = muted_of(g_console);
}
const DbgConsole& dbg_console() { return g_mute ? g_muted : g_console; }
void dbg_mute_console(bool mute) { g_mute = mute; }
