// The debugger record and what the debugger's own files share of it: the
// sources with their breakpoint flags, the numbered entries, the run state,
// the view of the source window and the command history.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"
#include "logic/mir/mir/debugger/dbg_settings.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_change.h"

namespace dbgi {

// The change-check list of the debugger's traces (the application's is 0).
constexpr int kTraceList = 0x6462;

// proces_header::ds_flags while the process is in the debugger.
constexpr uint32_t kDsInDebugger = 0x200;

enum EntryKind { kStopIn = 1, kStopIf = 2, kTrace = 3 };

// Mode flags of the record: 1 the loop is to come back to this line, 2 the
// cursor is shown, 4 history browsing, 8 swap between the application's and
// the debugger's windows, 0x10 hide.
enum : uint32_t {
  kModeReenter = 0x1,
  kModeCursor = 0x2,
  kModeHistory = 0x4,
  kModeSwap = 0x8,
  kModeHide = 0x10,
};

// History entries kept (entry 0 the newest).
constexpr int kHistorySize = 100;

// printf into a string (at most 1023 bytes).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text without leading and trailing blanks and tabs.
std::string trimmed(const std::string& text);

// Writes "\n\r " and message `code` with the text and number filled in to
// the debugger's command window.
void msg(const char* text, long number, int code);

}  // namespace dbgi

// A source as the debugger knows it: the lines that hold code in its
// object (from the line instructions naming it), the breakpoint flags and,
// when the file can be read, its text.
struct DbgSource {
  std::string file;
  const oip* object = nullptr;
  int32_t nlines = 0;
  std::vector<uint8_t> bp;  // by line, 1..nlines
  int nbp = 0;
  std::vector<std::string> text;  // line i at text[i - 1]; empty when unread
};

struct DbgEntry {
  int kind = 0;
  std::string text;                  // function name, expression or variable name
  const uint8_t* line_at = nullptr;  // stop in: the function's first line instruction
  YyHandle expr = 0;                 // stop if
  Symbol* var = nullptr;             // trace
  ChangeCheck* check = nullptr;
  int halt = 0;
  std::string value;
  bool resolved = false;
  bool active = true;
};

// Where the user put a window in the process's own main window ("cc",
// "cs"): start line and column (from 1), lines and columns; all 0 for the
// standard place.
struct DbgBox {
  int line = 0, column = 0, lines = 0, columns = 0;
  bool operator==(const DbgBox&) const = default;
};

struct DbgRecord {
  proces_header* proc = nullptr;
  std::map<std::string, DbgSource> sources;
  DbgSource* current = nullptr;  // the source of the line being executed
  const oip* last_object = nullptr;
  std::vector<std::pair<std::string, int32_t>> unresolved;  // file, line
  std::map<int, DbgEntry> entries;
  int next_number = 0;
  // Run state: 0 stop at the next line; n > 0 after n lines; n < 0 at the
  // -n-th breakpoint hit. The marker: steps count only at this depth.
  int run_count = 0;
  const AdresEntry* marker = nullptr;
  int slow = 0;          // slowdown factor of the animated run
  bool animate = false;  // the last continue was "CC"
  // The registers at the last stop.
  int32_t line = 0;
  long stmt = 0;
  const SymSlot* sym_top = nullptr;
  const AdresEntry* adres_top = nullptr;
  const oip* object = nullptr;
  // The source window's view: the source shown, the cursor line and the
  // line being executed.
  DbgSource* shown = nullptr;
  int32_t cursor = 0;
  int32_t exec_line = 0;
  uint32_t mode = dbgi::kModeReenter | dbgi::kModeSwap | dbgi::kModeHide;
  bool stack_window = false;
  DbgBox source_box, command_box;
  bool redraw = false;  // the source window is drawn again
  bool waiting = false;  // the interpreter came back without input
  // A command whose prompt waits for its answer is carried out again each
  // time the process comes back to its line: the prompts answered in the
  // runs before give their answers again without being shown, and what
  // the command wrote before the waiting prompt is not written twice.
  std::string command;      // the command being carried out
  bool command_is_name = false;  // a name clicked in the source window, shown
  std::string repeat;        // the command that waits ("" none)
  bool repeat_is_name = false;
  std::vector<std::pair<std::string, std::string>> answered;  // prompt, answer
  size_t replayed = 0;        // answers given again in this run
  bool replaying = false;     // this run has not yet passed the answers
  bool asking = false;        // this run ended at a prompt that waits
  std::string waiting_prompt;  // that prompt (it is on the screen)
  // The command history (entry 0 the newest) and the browse index.
  int history_index = 0;
  // The output file made by the last command, printed when the process
  // leaves the debugger ("" none).
  std::string pending_file;
  bool print_now = false;  // made by this interpreter call: print it
  // The user's settings and command history, written back at the end when
  // they changed.
  DbgSettings settings;
  std::vector<std::string> history;
  DbgSettings settings_read;
  std::vector<std::string> history_read;
  // The two texts the built-in ptrace stored (at most 31 and 127 bytes).
  std::string ptrace_first, ptrace_second;
};

// Asks a prompt in the command window with its default answer (the
// console reads the answer): true with the answer; false when the window
// was closed or resized instead, or when the answer has not come yet (the
// command then ends at once and is carried out again at the next return to
// its line, where this prompt asks again).
bool dbg_ask(const char* prompt, const char* default_answer, std::string* answer);

// The source record of a file of the record's sources, or null.
DbgSource* dbg_find_source(DbgRecord* d, const char* file);
// Starts the printing program on the output file the interpreter made in
// this call (the process then sleeps until the program has ended).
void dbg_print_pending(DbgRecord* d);
