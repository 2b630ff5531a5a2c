// The debugger's command interpreter: one input per call, the history,
// the command forms and the single-letter and named commands.
#include "logic/mir/mir/debugger/dbg_interp.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_int.h"
#include "logic/mir/mir/debugger/dbg_value.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"

using namespace dbgi;
using namespace symflags;

namespace {

// Turns one input of the debugger's command line, typed, clicked or pressed, into changes of the
// debugger record and decides whether the stopped process stays at its line or runs on. The
// interpreter gets the input from the console, and typed lines, clicks and buttons mostly end in
// run_command, which picks the single-letter or the named commands. Staying means setting REPEAT
// and REENTERED and ending the slice, so that the same line comes back for the next input. A
// command that asks a question does not block: it ends, is run again on the next visit, and
// dbg_ask hands it the earlier answers from the record. Ending the process removes that record, so
// it is looked up anew after each command.
const char* base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// At least one digit is needed, so "" and a lone "+" are refused. With sign false "+5" is refused
// too, which lets the callers tell a relative number from an absolute one.
bool is_number(const std::string& s, bool sign) {
  size_t i = 0;
  if (sign && !s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

void info(const std::string& text) { dbg_console().info(text.c_str()); }

// ---- History

void history_on(DbgRecord* d) {
  d->mode |= kModeHistory;
  d->history_index = 0;
}
void history_off(DbgRecord* d) { d->mode &= ~kModeHistory; }
bool is_history_on(const DbgRecord* d) { return (d->mode & kModeHistory) != 0; }

// A browsing key moves in the history: true when the key was one.
bool if_history_command(DbgRecord* d, char key) {
  // Outside browsing the same keys are left to single_key, which moves the cursor with them.
  if (!is_history_on(d)) return false;
  // An empty history gives -1, so the up key leaves the index at 0.
  const int last = std::min(static_cast<int>(d->history.size()), kHistorySize) - 1;
  switch (key) {
    case DBG_KEY_DOWN:
      if (d->history_index > 0) --d->history_index;
      return true;
    case DBG_KEY_UP:
      if (d->history_index < last) ++d->history_index;
      return true;
    case DBG_KEY_ESCAPE:
      history_off(d);
      return true;
    default:
      return false;
  }
}

// A one-character command holds the front place just until the next command replaces it. Typing
// "s", "s" and then "status" therefore adds the single entry "status", and a long run of steps
// does not push out older commands.
void update_history(DbgRecord* d, const std::string& command) {
  std::vector<std::string>& h = d->history;
  const bool newest_short = !h.empty() && h.front().size() <= 1;
  if (command.size() == 1) {
    // "q" is stored as an empty entry. That counts as short as well, so the next command takes its
    // place.
    const std::string kept = command == "q" ? "" : command;
    if (newest_short)
      h.front() = kept;
    else
      h.insert(h.begin(), kept);
  } else if (newest_short) {
    h.front() = command;
  } else {
    // A repeat among the 19 newest entries is moved to the front instead of being stored twice; an
    // older repeat stays where it is.
    const size_t window = std::min<size_t>(h.size(), 19);
    auto same = std::find(h.begin(), h.begin() + static_cast<long>(window), command);
    if (same != h.begin() + static_cast<long>(window))
      h.erase(same);
    else if (h.size() >= static_cast<size_t>(kHistorySize))
      h.pop_back();
    h.insert(h.begin(), command);
  }
  // The single-character branch inserts without dropping the oldest entry, so the list can reach
  // 101 here and is cut back.
  if (h.size() > static_cast<size_t>(kHistorySize)) h.resize(kHistorySize);
}

// ---- The view of the source window

int source_window_lines(const DbgRecord* d) { return std::max(3, d->settings.l - d->settings.sp); }

// Moves the cursor by delta lines within the shown source (nothing at the
// ends).
void move_cursor(DbgRecord* d, int delta) {
  if (d->shown == nullptr) return;
  const int32_t to = d->cursor + delta;
  // The upper bound is held at 1 or more, because clamp needs its bounds in order even for a
  // source with no lines.
  d->cursor = std::clamp<int32_t>(to, 1, std::max<int32_t>(1, d->shown->nlines));
}

// Puts the cursor on line n of the shown source: message 10 and the last
// line beyond its end.
void view_line(DbgRecord* d, int32_t n) {
  if (d->shown == nullptr) return;
  if (n > d->shown->nlines || n < 1) {
    // The message is written before n is corrected, so it shows the number the user asked for.
    msg(d->shown->file.c_str(), n, 10);
    n = n < 1 ? 1 : d->shown->nlines;
  }
  d->cursor = n;
}

// From the line after the cursor, wrapping once round the file: the first
// line holding the text, or 0.
int32_t debug_search(const DbgSource* s, int32_t cursor, const std::string& text) {
  if (s == nullptr || s->text.empty() || text.empty()) return 0;
  const int32_t n = static_cast<int32_t>(s->text.size());
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t line = (cursor + k - 1) % n + 1;
    if (s->text[static_cast<size_t>(line - 1)].find(text) != std::string::npos) return line;
  }
  return 0;
}

// The identifier at a column of a line: letters, digits, "_", "$", "." and
// accented letters, at most 255 bytes.
std::string get_vname(const std::string& line, int column) {
  // The bytes are taken as unsigned because isalnum is undefined for negative values and the test
  // against 0xC0 would fail for a signed char.
  auto part = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '.' || c >= 0xC0; };
  if (column < 0 || column >= static_cast<int>(line.size()) || !part(static_cast<unsigned char>(line[static_cast<size_t>(column)])))
    return "";
  // b and e enclose the name as a half-open range that grows in both directions from the column,
  // so a click on any letter of the name finds all of it.
  size_t b = static_cast<size_t>(column), e = b;
  while (b > 0 && part(static_cast<unsigned char>(line[b - 1]))) --b;
  while (e < line.size() && part(static_cast<unsigned char>(line[e]))) ++e;
  return line.substr(b, std::min<size_t>(e - b, 255));
}

std::string expand_tabs(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A tab gives at least one blank and runs to the next multiple of 8: after "ab" it adds six
    // blanks, after eight characters it adds eight.
    if (c == '\t')
      do out += ' ';
      while (out.size() % 8 != 0);
    else
      out += c;
  }
  return out;
}

// ---- Breakpoint lists

void print_bp_file(const DbgSource& s) {
  if (s.nbp == 0) return;
  info(format_text("\n\r %d breakpoint(s) in %s", s.nbp, s.file.c_str()));
  // Flags are indexed by line number from 1 on; slot 0 is not used.
  for (int32_t line = 1; line <= s.nlines; ++line)
    if (s.bp[static_cast<size_t>(line)]) info(format_text("\n\r   %-14s %d", base_name(s.file), line));
}

void del_all_bp(DbgRecord* d, DbgSource& s) {
  if (s.nbp == 0) {
    msg(s.file.c_str(), 0, 16);
    return;
  }
  std::fill(s.bp.begin(), s.bp.end(), 0);
  // The count and the flags must change together, since the listing and this function's first test
  // go by nbp alone.
  s.nbp = 0;
  msg(s.file.c_str(), 0, 5);
  (void)d;
}

void cancel_unresolved(DbgRecord* d, const char* file, int32_t line) {
  auto& u = d->unresolved;
  u.erase(std::remove_if(u.begin(), u.end(),
                         [&](const auto& e) { return (file == nullptr || e.first == file) && (line == 0 || e.second == line); }),
          u.end());
}

// ---- Prompts

// Ends a replay: what the command writes from here on is new.
void end_replay(DbgRecord* d) {
  // The mute is lifted with the flag; otherwise the prompt that ends the replay would not reach
  // the screen.
  d->replaying = false;
  dbg_mute_console(false);
}

// Asks for each breakpoint of the shown source: "y" deletes, "q" stops.
void ask_del_bp(DbgRecord* d) {
  DbgSource* s = d->shown;
  if (s == nullptr) return;
  for (int32_t line = 1; line <= s->nlines; ++line) {
    if (!s->bp[static_cast<size_t>(line)]) continue;
    std::string answer;
    if (!dbg_ask(format_text("Delete breakpoint %s: %d ?:", base_name(s->file), line).c_str(), "n", &answer)) return;
    answer = trimmed(answer);
    if (answer == "q") return;
    // An answer other than "y" or "q" keeps this breakpoint and goes on to the next.
    if (answer == "y") del_bp(d->proc, s->file.c_str(), line);
  }
}

// ---- The call stack on the screen

// The source line of the last line instruction of the function before at.
bool frame_location(const FunctionEntry* fe, const uint8_t* at, std::string* file, int* line) {
  const oip* o = fe != nullptr ? fe->owner : nullptr;
  // An address beyond the owner's code has no location here. One equal to the end is accepted, as
  // a return address may follow the last instruction.
  if (o == nullptr || fe->code == nullptr || at == nullptr || at < fe->code || at > o->code + o->code_size) return false;
  const uint8_t* end = o->code + o->code_size;
  bool found = false;
  // The walk goes instruction by instruction from the function's start, because a byte equal to
  // OP_LINE may also be part of an operand. It stops before at, so a line instruction that begins
  // exactly at the return address does not count and the call keeps its own line.
  for (const uint8_t* p = fe->code; p < at;) {
    const int64_t n = sizeof_instruction(p, static_cast<size_t>(end - p));
    // A length of 0 or less would keep p in place or move it back, so the walk ends with the last
    // line found.
    if (n <= 0) break;
    if (p[0] == OP_LINE) {
      *line = (p[1] << 8) | p[2];
      // The operands are big-endian: two bytes of line number, then three bytes of offset into the
      // object's strings. Line bytes 1 and 0x2C give 256 + 44 = 300.
      const uint32_t offset = (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 8) | p[5];
      *file = o->strings != nullptr && o->strings + offset + 2 < o->strings_end ? o->strings + offset + 2 : "";
      found = true;
    }
    p += n;
  }
  return found;
}

// The one counter is passed to cond_scroll for the heading and each frame, so the listing is
// counted as a whole. A 0 from it ends the output, and returning false from the visitor ends the
// frame walk as well.
void stacktrace(int depth, int mode) {
  int counter = 0;
  if (cond_scroll(&counter, 12) == 0) return;
  info("\n\rStacktrace:");
  dbg_each_frame(depth, [&](const DbgFrame& frame) {
    std::string file;
    int line = 0;
    const oip* o = frame.entry->object;
    const char* object = o != nullptr && o->name != nullptr ? o->name : "--unknown--";
    const std::string location = frame_location(frame.function, frame.at, &file, &line)
                                     ? format_text("at %c%s:%d%c", 140, base_name(file), line, 139)
                                     : format_text("no debug (in %c%s%c)", 140, object, 139);
    const std::string name = format_text("%c%s%c", 140, frame.function->name != nullptr ? frame.function->name : "", 139);
    const std::string head = format_text("\n\r %c%c#%3.3d%c%c ", 0x1B, '4', frame.number, 0x1B, '0');
    // With arguments the call comes first and its place after it; without them the place comes
    // first, followed by the name and "()".
    const std::string text = mode > 0 ? head + name + "(" + exec_frame_arguments(frame.entry, mode) + ") " + location
                                      : head + location + " " + name + "()";
    if (cond_scroll(&counter, static_cast<int>(text.size())) == 0) return false;
    info(text);
    return true;
  });
}

// ---- Output files

// A new output file to print, or null (message 28) when it cannot be made
// or one is still pending.
FILE* create_debug_tmp_file(DbgRecord* d) {
  // The record has room for one output file name, so a second file is refused until the first has
  // been dealt with.
  if (!d->pending_file.empty()) {
    msg("", 0, 28);
    return nullptr;
  }
  char path[4096];
  FILE* out = dbg_open_tmp_file(d->proc->pid, path, sizeof path);
  if (out == nullptr) {
    msg("", 0, 28);
    return nullptr;
  }
  d->pending_file = path;
  d->print_now = true;
  return out;
}

// dict_line receives just the text, so the file it writes to is passed through this variable. It
// is set for the length of the "dd" command and null otherwise, when dict_line writes nothing.
FILE* g_dict_out = nullptr;
void dict_line(const char* text) {
  if (g_dict_out != nullptr) std::fputs(text, g_dict_out);
}

void mem_line(const char* text) { info(std::string("\n\r") + text); }

// ---- Commands

enum class Done { stay, resume };

// At most three words are split off, so parts is 3 for longer lines too; commands that take free
// text read the remainder from text.
struct Command {
  std::string text;  // the whole line
  std::string word, a2, a3;
  int parts = 0;
};

Command split(const std::string& text) {
  Command c;
  c.text = text;
  char w[1024] = "", x[1024] = "", y[1024] = "";
  // The widths leave room for the closing null in the buffers. A blank line makes sscanf return
  // EOF, which becomes 0 parts.
  const int n = std::sscanf(text.c_str(), "%1023s %1023s %1023s", w, x, y);
  c.parts = n < 0 ? 0 : n;
  c.word = w;
  c.a2 = x;
  c.a3 = y;
  return c;
}

// The rest of the line after its first `words` words.
std::string rest_after(const std::string& text, int words) {
  size_t at = 0;
  // Each round skips blanks and then one word: for "stop if a > 1" and 2 words, at goes from 4 to
  // 7 and the rest is "a > 1" with its inner blanks kept.
  for (int k = 0; k < words; ++k) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = text.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  return trimmed(text.substr(at));
}

// A run-time error handed the process to the debugger: it cannot continue.
bool no_continue() { return (cpu.run_flags & IN_DEBUGGER) != 0; }

void run_continue(DbgRecord* d, int count, bool animate) {
  // A negative count means breakpoint hits: "c 3" stores -3 and stops at the third. "c 0" is
  // raised to one hit, because a stored 0 would stop at the next line instead. The marker is
  // cleared so that no depth from an earlier step remains.
  d->run_count = -std::max(1, count);
  d->marker = nullptr;
  d->animate = animate;
}

// A missing or non-numeric count means 1.
int count_arg(const Command& c) { return c.parts >= 2 && is_number(c.a2, false) ? std::atoi(c.a2.c_str()) : 1; }

void start_help(const std::string& topic) {
  msg("", 0, 29);
  dbg_start_program("oxqstpdebughelp", topic.c_str());
}

void resize_debugger(DbgRecord* d, int lines, int columns) {
  d->settings.l = std::clamp(lines, 24, 80);
  d->settings.c = std::clamp(columns, 80, 132);
  // If the new l leaves too little beside sp, the split falls back to 11, which fits since l is at
  // least 24 here. With l 24, an sp of 20 is kept and 21 becomes 11.
  if (d->settings.sp + 3 >= d->settings.l) d->settings.sp = 11;
}
void resize_debugger_stack(DbgRecord* d, int lines, int columns) {
  d->settings.sl = std::clamp(lines, 5, 80);
  d->settings.sc = std::clamp(columns, 40, 160);
}
// With l 24 the split can lie between 5 and 20, so l - sp stays at 4 or more.
void change_layout(DbgRecord* d, int sp) { d->settings.sp = std::clamp(sp, 5, d->settings.l - 4); }

// The dimension box: the four values of a window's place and size asked
// in turn, each held within its range (a value outside beeps and becomes
// the nearest bound), then "input ok (y/n):"; true when confirmed.
struct BoxRange {
  int low, high;
};

// The values are collected in a local array and reach *box after the final "y"; a refused or still
// waiting prompt leaves the box as it was. A rerun gets the earlier values back from dbg_ask.
bool ask_boxinfo(const char* title, const BoxRange (&ranges)[4], DbgBox* box) {
  // The labels are the prompt texts by which dbg_ask recognises its stored answers, so their order
  // has to match values and ranges.
  static const char* const kLabels[4] = {"start line    :", "start column  :", "no of lines   :", "no of columns :"};
  int values[4] = {box->line, box->column, box->lines, box->columns};
  dbg_console().command((std::string("\n\r") + title).c_str());
  for (int k = 0; k < 4; ++k) {
    std::string answer;
    if (!dbg_ask(kLabels[k], std::to_string(values[k]).c_str(), &answer)) return false;
    answer = trimmed(answer);
    // An answer that is not a number keeps the value offered. A sign is accepted so that "-3" is
    // read as a number and raised to the lower bound.
    int value = is_number(answer, true) ? std::atoi(answer.c_str()) : values[k];
    if (value < ranges[k].low || value > ranges[k].high) {
      dbg_console().command("\a");
      value = std::clamp(value, ranges[k].low, ranges[k].high);
    }
    values[k] = value;
  }
  std::string ok;
  if (!dbg_ask("input ok (y/n):", "y", &ok) || trimmed(ok) != "y") return false;
  *box = DbgBox{values[0], values[1], values[2], values[3]};
  return true;
}

// "cs" and "cc": in the process's own window the source or the command
// window is placed anew through the dimension box; with windows of their
// own the source window is only drawn again.
void change_window(DbgRecord* d, bool source) {
  const DbgConsole& con = dbg_console();
  if (con.own_window == nullptr || con.own_window(d->proc)) {
    d->redraw = true;
    return;
  }
  static const BoxRange kSource[4] = {{1, 22}, {1, 130}, {3, 24}, {32, 132}};
  static const BoxRange kCommand[4] = {{1, 22}, {1, 130}, {8, 23}, {52, 132}};
  // The standard places: the command area of 11 lines by 52 columns from
  // column 80, the source window below it.
  DbgBox box = source ? d->source_box : d->command_box;
  if (box == DbgBox{})
    box = source ? DbgBox{12, 81, std::clamp(d->settings.l - 11, 3, 24), 52} : DbgBox{1, 81, 11, 52};
  if (ask_boxinfo(source ? "Dim source window" : "Dim command window", source ? kSource : kCommand, &box))
    (source ? d->source_box : d->command_box) = box;
}

DbgEntry* trace_of(DbgRecord* d, const std::string& name, int* number) {
  for (auto& [n, e] : d->entries)
    if (e.kind == kTrace && e.text == name) {
      *number = n;
      return &e;
    }
  return nullptr;
}

// Runs a command whose word is one character. The argument forms are checked before anything
// changes, and a wrong form reports the whole line with message 6. Only c, C, q, s and S return
// resume; the others leave the process at its line.
Done single_letter(DbgRecord* d, const Command& c) {
  proces_header* proc = d->proc;
  const char letter = c.word[0];
  const std::string shown_file = d->shown != nullptr ? d->shown->file : "";
  auto illegal = [&]() {
    msg(c.text.c_str(), 0, 6);
    return Done::stay;
  };
  switch (letter) {
    case '?':
      if (c.parts != 1) return illegal();
      start_help("");
      return Done::stay;
    case 'b': {
      if (c.parts == 1) {
        if (d->shown != nullptr) dbg_toggle_break(proc, shown_file.c_str(), d->cursor);
      } else if (c.parts == 2 && is_number(c.a2, false)) {
        dbg_toggle_break(proc, shown_file.c_str(), std::atoi(c.a2.c_str()));
      } else if (c.parts == 3 && is_number(c.a3, false)) {
        dbg_toggle_break(proc, c.a2.c_str(), std::atoi(c.a3.c_str()));
        if (DbgSource* s = dbg_find_source(d, c.a2.c_str())) d->shown = s;
      } else {
        return illegal();
      }
      return Done::stay;
    }
    case 'B':
      if (c.parts > 2) return illegal();
      for (auto& [file, s] : d->sources)
        if (c.parts == 1 || file == c.a2) print_bp_file(s);
      print_unres_bp(proc, c.parts == 2 ? c.a2.c_str() : nullptr);
      return Done::stay;
    case 'c':
    case 'C':
      if (c.parts > 2 || (c.parts == 2 && !is_number(c.a2, false))) return illegal();
      // After a run-time error there is nothing to go on with, so message 30 is given and the
      // process stays.
      if (no_continue()) {
        msg("", 0, 30);
        return Done::stay;
      }
      run_continue(d, count_arg(c), false);
      return Done::resume;
    case 'd':
      if (c.parts == 1) {
        ask_del_bp(d);
      } else if (c.parts == 2 && is_number(c.a2, false)) {
        if (d->shown != nullptr) del_bp(proc, shown_file.c_str(), std::atoi(c.a2.c_str()));
      } else if (c.parts == 3 && is_number(c.a3, false)) {
        // A file that is not among the sources can still have breakpoints waiting in the
        // unresolved list, so the request is taken from there.
        if (dbg_find_source(d, c.a2.c_str()) != nullptr)
          del_bp(proc, c.a2.c_str(), std::atoi(c.a3.c_str()));
        else
          cancel_unresolved(d, c.a2.c_str(), std::atoi(c.a3.c_str()));
      } else {
        return illegal();
      }
      return Done::stay;
    case 'D':
      if (c.parts == 1) {
        // Breakpoints of known sources and those still unresolved are kept apart, so clearing all
        // of them takes both steps.
        for (auto& [file, s] : d->sources) del_all_bp(d, s);
        cancel_unresolved(d, nullptr, 0);
        msg("", 0, 49);
      } else if (c.parts == 2) {
        if (DbgSource* s = dbg_find_source(d, c.a2.c_str())) {
          del_all_bp(d, *s);
        } else {
          cancel_unresolved(d, c.a2.c_str(), 0);
          msg(c.a2.c_str(), 0, 50);
        }
      } else {
        return illegal();
      }
      return Done::stay;
    case 'f': {
      int mode = 2, depth = -1;
      if (c.parts >= 2) {
        // The second word is either a mode or a depth: "f noarg" lists all frames without
        // arguments, "f 5" five frames with names and values.
        if (c.a2 == "fullarg")
          mode = 2;
        else if (c.a2 == "noarg")
          mode = 0;
        else if (c.a2 == "noname")
          mode = 1;
        else if (is_number(c.a2, false))
          depth = std::atoi(c.a2.c_str());
        else
          return illegal();
      }
      if (c.parts == 3) {
        if (!is_number(c.a3, false)) return illegal();
        // The third word decides the depth in the end: "f noname 3" gives mode 1 and depth 3.
        depth = std::atoi(c.a3.c_str());
      }
      stacktrace(depth, mode);
      return Done::stay;
    }
    case 'g': {
      // Without a file name the jump refers to the source being executed, not to the one on view.
      std::string file = d->current != nullptr ? d->current->file : "";
      std::string number;
      if (c.parts == 2) {
        number = c.a2;
      } else if (c.parts == 3) {
        file = c.a2;
        number = c.a3;
      } else {
        return illegal();
      }
      if (!is_number(number, false) || std::atoi(number.c_str()) == 0) return illegal();
      const int32_t n = std::atoi(number.c_str());
      if (debug_goto(file.c_str(), n, kobj_current()) != 0) {
        msg(file.c_str(), n, 8);
        return Done::stay;
      }
      // Moves the displayed line along with the jump. The process itself still waits, as the
      // command returns stay.
      d->exec_line = d->cursor = n;
      return Done::stay;
    }
    case 'H':
      if (c.parts != 1) return illegal();
      d->stack_window = false;
      return Done::stay;
    case 'l':
    case 'L': {
      if (c.parts != 1) return illegal();
      DbgSink sink;
      used_vars(&sink, letter == 'L');
      return Done::stay;
    }
    case 'p':
      if (c.parts != 1) return illegal();
      // Brings the view back to the line being executed after the user has looked elsewhere.
      d->shown = d->current;
      d->cursor = d->exec_line;
      return Done::stay;
    case 'q':
      if (c.parts != 1) return illegal();
      // The process's record goes with it, so d must not be touched after this call; the callers
      // up to the interpreter just pass the result on.
      dbg_end_process(proc);
      return Done::resume;
    case 's':
    case 'S':
      if (c.parts > 2 || (c.parts == 2 && !is_number(c.a2, false))) return illegal();
      d->run_count = std::max(1, count_arg(c));
      // "S" counts lines at the present call depth alone, so functions called on the way run
      // through without a stop. "s" sets no marker and stops inside them as well.
      d->marker = letter == 'S' ? cpu.adres_sp : nullptr;
      d->animate = false;
      return Done::resume;
    case 't':
    case 'T': {
      if (c.parts < 2) return illegal();
      // The value is the remainder of the line, not just the third word: "t x 10 20" passes "10
      // 20". Without a value put_trace gets null.
      const std::string value = c.parts == 3 ? rest_after(c.text, 2) : "";
      if (put_trace(proc, c.a2.c_str(), letter == 't', value.empty() ? nullptr : value.c_str()) == -1)
        msg(c.a2.c_str(), 0, 9);
      return Done::stay;
    }
    case 'u': {
      if (c.parts != 2) return illegal();
      int number = 0;
      // Three cases are told apart: a traced variable loses its trace, a known variable without
      // one gives message 24, and an unknown name gives message 2.
      if (trace_of(d, c.a2, &number) != nullptr)
        del_bet(proc, number);
      else if (get_symbol_in_debug_mode(c.a2.c_str()) != nullptr)
        msg(c.a2.c_str(), 0, 24);
      else
        msg(c.a2.c_str(), 0, 2);
      return Done::stay;
    }
    case 'U': {
      if (c.parts != 1) return illegal();
      // The numbers are gathered first so that the map is not being iterated while del_bet works
      // on the entries.
      std::vector<int> traces;
      for (const auto& [n, e] : d->entries)
        if (e.kind == kTrace) traces.push_back(n);
      for (int n : traces) del_bet(proc, n);
      return Done::stay;
    }
    case 'v':
      if (c.parts == 2) {
        if (is_number(c.a2, false)) {
          view_line(d, std::atoi(c.a2.c_str()));
        } else if (is_number(c.a2, true)) {
          view_line(d, d->cursor + std::atoi(c.a2.c_str()));
        } else if (DbgSource* s = dbg_find_source(d, c.a2.c_str())) {
          d->shown = s;
          d->cursor = 1;
        } else {
          msg(c.a2.c_str(), 0, 51);
        }
      } else if (c.parts == 3 && is_number(c.a3, false)) {
        if (std::atoi(c.a3.c_str()) == 0) return illegal();
        DbgSource* s = dbg_find_source(d, c.a2.c_str());
        if (s == nullptr) {
          msg(c.a2.c_str(), 0, 51);
        } else {
          d->shown = s;
          view_line(d, std::atoi(c.a3.c_str()));
        }
      } else {
        return illegal();
      }
      return Done::stay;
    default:
      if (c.parts != 1) return illegal();
      // A letter that is no command is shown as a variable of that name.
      display_value(c.word.c_str(), DBG_FMT_DEFAULT, nullptr);
      return Done::stay;
  }
}

// Runs the commands of two or more characters. The comparisons are exact and case matters, so "CC"
// and "cc" are different commands; a word that matches none is treated as a variable name at the
// end.
Done named(DbgRecord* d, const Command& c) {
  proces_header* proc = d->proc;
  const std::string& w = c.word;
  auto illegal = [&]() {
    msg(c.text.c_str(), 0, 6);
    return Done::stay;
  };
  if (w == "CC") {
    if (c.parts > 2 || (c.parts == 2 && !is_number(c.a2, false))) return illegal();
    if (no_continue()) {
      msg("", 0, 30);
      return Done::stay;
    }
    run_continue(d, count_arg(c), true);
    return Done::resume;
  }
  if (w == "slow") {
    // The sign is let through so that "slow -1" gets the range message 25 and resets the factor,
    // instead of counting as a malformed command.
    if (c.parts != 2 || !is_number(c.a2, true)) return illegal();
    const int n = std::atoi(c.a2.c_str());
    if (n < 0 || n > 100) {
      msg("", 0, 25);
      d->slow = 0;
    } else {
      // The factor grows in steps of 15000: "slow 10" stores 150000 and "slow 0" turns the delay
      // off.
      d->slow = n * 15000;
      msg("", n, 26);
    }
    return Done::stay;
  }
  if (w == "sym") {
    if (c.parts > 2 || (c.parts == 2 && !is_number(c.a2, false))) return illegal();
    // pr_symbol_tbl makes its own file and does not go through create_debug_tmp_file, so the test
    // for a pending file is repeated here.
    if (!d->pending_file.empty()) {
      msg("", 0, 28);
      return Done::stay;
    }
    char path[4096];
    if (pr_symbol_tbl(c.parts == 2 ? std::atoi(c.a2.c_str()) : proc->pid, path, sizeof path) != 0) {
      msg("", 0, 28);
      return Done::stay;
    }
    d->pending_file = path;
    d->print_now = true;
    return Done::stay;
  }
  if (w == "dd") {
    if (FILE* out = create_debug_tmp_file(d)) {
      g_dict_out = out;
      dict_debug(dict_line);
      // Reset before the file is closed, so that dict_line cannot write to a closed stream.
      g_dict_out = nullptr;
      std::fclose(out);
    }
    return Done::stay;
  }
  if (w == "mem") {
    // The hook sends the totals to the information window for this one call and is taken out again
    // right after it.
    m_help_hook(mem_line);
    m_help(MHELP_TOTALS);
    m_help_hook(nullptr);
    return Done::stay;
  }
  if (w == "fdebug" || w == "Fdebug") {
    DbgSink sink;
    print_file_info(&sink, w == "Fdebug");
    return Done::stay;
  }
  if (w == "lp" || w == "Lp") {
    if (FILE* out = create_debug_tmp_file(d)) {
      DbgSink sink;
      sink.kind = DbgSink::file;
      sink.out = out;
      sink.program = proc->obj_name;
      used_vars(&sink, w == "Lp");
      // The file is closed here so that its text is complete when the printing program starts;
      // that is left to print_now and pending_file.
      std::fclose(out);
    }
    return Done::stay;
  }
  if (w == "split") {
    if (c.parts != 2 || !is_number(c.a2, true)) return illegal();
    // A sign is accepted and the result held in range: "split -3" sets 5.
    change_layout(d, std::atoi(c.a2.c_str()));
    return Done::stay;
  }
  if (w == "status") {
    if (c.parts == 1) {
      list_all_bet(proc, 0);
    } else if (c.a2 == "stop") {
      list_all_bet(proc, kStopIn);
      list_all_bet(proc, kStopIf);
    } else if (c.a2 == "trace") {
      list_all_bet(proc, kTrace);
    } else if (is_number(c.a2, false)) {
      list_bet(proc, std::atoi(c.a2.c_str()));
    } else {
      return illegal();
    }
    return Done::stay;
  }
  if (w == "stop") {
    if (c.a2 == "in") {
      // The name is read as the rest of the line; with nothing after "in" the existing stops of
      // that kind are listed instead.
      const std::string name = rest_after(c.text, 2);
      if (name.empty())
        list_all_bet(proc, kStopIn);
      else
        put_breakpoint(proc, name.c_str());
    } else if (c.a2 == "if") {
      // An expression may hold blanks, so it is taken from the whole line and not from the split
      // words.
      const std::string expr = rest_after(c.text, 2);
      if (expr.empty())
        list_all_bet(proc, kStopIf);
      else
        put_express(proc, expr.c_str());
    } else {
      return illegal();
    }
    return Done::stay;
  }
  if (w == "delete") {
    if (c.parts != 2) return illegal();
    if (c.a2 == "all") {
      std::vector<int> all;
      // As with "U", the numbers are copied out before del_bet works on the entries.
      for (const auto& [n, e] : d->entries) all.push_back(n);
      for (int n : all) del_bet(proc, n);
    } else if (is_number(c.a2, false)) {
      del_bet(proc, std::atoi(c.a2.c_str()));
    } else {
      return illegal();
    }
    return Done::stay;
  }
  if (w == "width") {
    if (c.parts != 2 || !is_number(c.a2, false)) return illegal();
    resize_debugger(d, d->settings.l, std::atoi(c.a2.c_str()));
    return Done::stay;
  }
  if (w == "swap" || w == "hide") {
    const bool off = c.parts == 2 && c.a2 == "off";
    // "swap" alone means on, whereas "hide" has to be followed by "on" or "off".
    if (c.parts > 2 || (c.parts == 2 && c.a2 != "off" && c.a2 != "on") || (w == "hide" && c.parts != 2)) return illegal();
    const uint32_t bit = w == "swap" ? kModeSwap : kModeHide;
    if (off)
      d->mode &= ~bit;
    else
      d->mode |= bit;
    return Done::stay;
  }
  if (w == "swin") {
    if (c.parts > 2 || (c.parts == 2 && c.a2 != "off")) return illegal();
    // A plain "swin" opens the stack window unless the server_type hook is set and answers 2; then
    // the command turns it off, just as "swin off" does. The setting follows the result.
    const bool on = c.parts == 1 && !(mir_hooks().server_type != nullptr && mir_hooks().server_type() == 2);
    d->stack_window = on;
    d->settings.swin = on ? 1 : 0;
    return Done::stay;
  }
  if (w == "clear") {
    dbg_console().info("\f");
    return Done::stay;
  }
  if (w == "return") {
    if (c.parts != 1) return illegal();
    d->run_count = 1;
    // The marker is the caller's entry, one below the top, so the single step counts when a line
    // is reached at that depth: the process stops once the function has returned.
    d->marker = cpu.adres_sp - 1;
    d->animate = false;
    return Done::resume;
  }
  if (w == "help") {
    start_help(c.parts >= 2 ? c.a2 : "");
    return Done::stay;
  }
  if (w == "cc") {
    if (c.parts != 1) return illegal();
    change_window(d, false);
    return Done::stay;
  }
  if (w == "cs") {
    if (c.parts > 2) return illegal();
    if (c.parts == 2) {
      if (DbgSource* s = dbg_find_source(d, c.a2.c_str())) {
        d->shown = s;
        d->cursor = 1;
      } else {
        msg(c.a2.c_str(), 0, 1);
      }
    } else {
      change_window(d, true);
    }
    return Done::stay;
  }
  if (w == "ds") {
    d->stack_window = false;
    return Done::stay;
  }
  if (w == "trap") {
    if (c.parts != 2 || (c.a2 != "on" && c.a2 != "off")) return illegal();
    global_trap_debug_flag = c.a2 == "on" ? 1 : 0;
    return Done::stay;
  }
  if (w == "pending.events") {
    info(format_text("\n\rPending Events: %d", dbg_console().pending_events(proc)));
    return Done::stay;
  }
  // An unknown word standing alone is a variable to display; followed by more words it is an
  // error.
  if (c.parts != 1) return illegal();
  display_value(w.c_str(), DBG_FMT_DEFAULT, nullptr);
  return Done::stay;
}

// Carries out one typed command.
Done run_command(DbgRecord* d, const std::string& text) {
  // Noted before the command runs, because a prompt that has to wait makes the interpreter carry
  // out this text again.
  d->command = text;
  d->command_is_name = false;
  // Tested before the command words, so "c := 5" assigns to the variable c and does not continue
  // the process.
  if (text.find(":=") != std::string::npos) {
    assign_value(text.c_str());
    return Done::stay;
  }
  if (text[0] == '/') {
    const std::string what = text.substr(1);
    // The search text is all that follows the slash, blanks included. A lone "/" searches for
    // nothing and gives message 7.
    const int32_t found = debug_search(d->shown, d->cursor, what);
    if (found == 0)
      msg(what.c_str(), 0, 7);
    else
      d->cursor = found;
    return Done::stay;
  }
  const Command c = split(text);
  if (c.parts == 0) return Done::stay;
  const std::string& w = c.word;
  if (w.size() >= 2 && w[w.size() - 2] == '/' && std::isalpha(static_cast<unsigned char>(w.back()))) {
    static const char kLetters[] = "dDxXboul";
    const char* at = std::strchr(kLetters, w.back());
    if (at == nullptr) {
      msg(text.c_str(), 0, 6);
      return Done::stay;
    }
    // The format number is the letter's place in kLetters counted from 1: "total/x" displays total
    // with format 3. A letter missing from the list is an error.
    display_value(w.substr(0, w.size() - 2).c_str(), static_cast<int>(at - kLetters) + 1, nullptr);
    return Done::stay;
  }
  // A trailing slash shows a variable whose name is also a command: "c/" reaches display_value as
  // "c " and does not continue the process.
  if (w.back() == '/') {
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '/', ' ');
    display_value(shown.c_str(), DBG_FMT_DEFAULT, nullptr);
    return Done::stay;
  }
  return w.size() == 1 ? single_letter(d, c) : named(d, c);
}

// A single key of the command line (the FL keys and a space): true when it
// was one.
bool single_key(DbgRecord* d, const std::string& text, Done* done) {
  if (text.size() != 1) return false;
  // A page is one line less than the window, so a line of the old page stays in view: l 24 and sp
  // 11 give a window of 13 and a page of 12.
  const int page = source_window_lines(d) - 1;
  switch (text[0]) {
    case DBG_KEY_DOWN: move_cursor(d, 1); break;
    case DBG_KEY_UP: move_cursor(d, -1); break;
    case DBG_KEY_PAGE_DOWN: move_cursor(d, page); break;
    case DBG_KEY_PAGE_UP: move_cursor(d, -page); break;
    case DBG_KEY_ESCAPE: history_on(d); break;
    case ' ': break;
    default: return false;
  }
  *done = Done::stay;
  return true;
}

Done typed_line(DbgRecord* d, std::string text) {
  // While browsing, the history gets the key first. Anything it does not take ends the browsing
  // and is then handled as ordinary input.
  if (text.size() == 1 && if_history_command(d, text[0])) return Done::stay;
  history_off(d);
  // The line's fill blanks.
  while (text.size() > 1 && text.back() == ' ') text.pop_back();
  Done done = Done::stay;
  // Keys such as page up are dealt with here and do not enter the history.
  if (text.empty() || single_key(d, text, &done)) return done;
  // Into the history first: a "q" ends the process, whose end writes the
  // history to the user's file.
  if (std::isprint(static_cast<unsigned char>(text[0]))) update_history(d, text);
  return run_command(d, text);
}

Done clicked(DbgRecord* d, const DbgInput& in) {
  DbgSource* s = d->shown;
  if (s == nullptr) return Done::stay;
  // The column chooses the action: up to 1 sets the cursor, 2 to 5 toggles a breakpoint on the
  // clicked line, and further right picks the name under the pointer.
  if (in.column <= 1) {
    view_line(d, in.number);
    return Done::stay;
  }
  if (in.column <= 5) {
    dbg_toggle_break(d->proc, s->file.c_str(), in.number);
    return Done::stay;
  }
  // The text is empty when the file could not be read, so a click then finds no name.
  if (in.number < 1 || in.number > static_cast<int>(s->text.size())) return Done::stay;
  // The line shows the marker, "%04d" and ": " before its text.
  const std::string name = get_vname(expand_tabs(s->text[static_cast<size_t>(in.number - 1)]), in.column - 7);
  if (name.empty()) return Done::stay;
  if (in.click == 3) {
    d->history.insert(d->history.begin(), name);
    if (d->history.size() > static_cast<size_t>(kHistorySize)) d->history.resize(kHistorySize);
    return Done::stay;
  }
  // The name is noted as a clicked one, so that a repeat shows it again through display_value and
  // does not read it as a command.
  d->command = name;
  d->command_is_name = true;
  display_value(name.c_str(), DBG_FMT_DEFAULT, nullptr);
  // The display stopped at a prompt without an answer, so nothing further is started on this run.
  if (d->asking) return Done::stay;
  Symbol* var = get_symbol_in_debug_mode(name.c_str());
  // A plain long may be an XML handle. When its value belongs to a node, the XML display program
  // is started with that number in addition to the value shown.
  if (var != nullptr && sym_kind(var) == LONG && !(var->flags & (ARRAY | POINTER)) &&
      xmlGetHandleNode(static_cast<uint32_t>(get_lval(var))) != nullptr)
    dbg_start_program("oxqstpxmlshow", std::to_string(get_lval(var)).c_str());
  return Done::stay;
}

// Most buttons run the command they stand for, with the same checks as when it is typed, but
// without an entry in the history.
Done button(DbgRecord* d, int number) {
  switch (number) {
    case DBG_BUT_CONTINUE: return run_command(d, "c");
    case DBG_BUT_STEP: return run_command(d, "s");
    case DBG_BUT_NEXT: return run_command(d, "S");
    case DBG_BUT_RETURN: return run_command(d, "return");
    case DBG_BUT_BACK: return run_command(d, "p");
    case DBG_BUT_QUIT: return run_command(d, "q");
    case DBG_BUT_HELP: return run_command(d, "help");
    case DBG_BUT_STATUS: return run_command(d, "status");
    case DBG_BUT_PAGE_UP: move_cursor(d, -(source_window_lines(d) - 1)); return Done::stay;
    case DBG_BUT_PAGE_DOWN: move_cursor(d, source_window_lines(d) - 1); return Done::stay;
    case DBG_BUT_STACK: return run_command(d, "f noname");
    case DBG_BUT_STACK_DETAILED: return run_command(d, "f fullarg");
    case DBG_BUT_CLOSE_STACK: return run_command(d, "H");
    // The buttons move the split by 5 at a time, and change_layout keeps it within its range.
    case DBG_BUT_SPLIT_PLUS: change_layout(d, d->settings.sp + 5); return Done::stay;
    case DBG_BUT_SPLIT_MINUS: change_layout(d, d->settings.sp - 5); return Done::stay;
    case DBG_BUT_BREAK: control_to_debugger(d->proc); return Done::stay;
    default: return Done::stay;
  }
}

// Carries out one input of the command line.
Done read_and_run(DbgRecord* d, const DbgInput& in) {
  // Cleared for each input and set again when none has come. The interpreter then leaves the view
  // and the title as they are on its next visit.
  d->waiting = false;
  switch (in.kind) {
    case DbgInput::none:
      d->waiting = true;
      return Done::stay;
    case DbgInput::unavailable:
      // Nobody can type: the process goes on as after "c".
      run_continue(d, 1, false);
      return Done::resume;
    case DbgInput::line: return typed_line(d, in.text);
    // Closing the main window ends the process just as "q" does.
    case DbgInput::closed: return run_command(d, "q");
    case DbgInput::closed_stack: return run_command(d, "H");
    case DbgInput::clicked: return clicked(d, in);
    case DbgInput::resize: resize_debugger(d, in.lines, in.columns); return Done::stay;
    case DbgInput::resize_stack: resize_debugger_stack(d, in.lines, in.columns); return Done::stay;
    case DbgInput::button: return button(d, in.number);
  }
  return Done::stay;
}

void before_interpreter_input(DbgRecord* d, int32_t line, const char* source) {
  d->mode |= kModeCursor;
  dbg_console().title(header_line(source, line, d->shown != nullptr ? d->shown->file.c_str() : "", is_history_on(d),
                                  d->settings.c)
                          .c_str());
}

}  // namespace

bool dbg_ask(const char* prompt, const char* default_answer, std::string* answer) {
  proces_header* proc = cpu.proc;
  DbgRecord* d = dbg_record(proc);
  bool shown = false;
  if (d != nullptr && d->replaying) {
    // Answers are given back in their order and only if the prompt text matches. With two answers
    // stored for the dimension box, the rerun gets both at once and the third label falls through
    // to the console.
    if (d->replayed < d->answered.size() && d->answered[d->replayed].first == prompt) {
      *answer = d->answered[d->replayed++].second;
      return true;
    }
    end_replay(d);
    // The prompt at which the last run stopped is still on the screen, so it is read again without
    // being written a second time.
    shown = d->waiting_prompt == prompt;
  }
  const DbgConsole& con = dbg_console();
  if (!shown) con.command((std::string("\n\r") + prompt).c_str());
  switch (con.ask(proc, prompt, default_answer, answer)) {
    case DbgReply::answered:
      // Kept so that the command gets this answer again if a later prompt of the same run has to
      // wait.
      if (d != nullptr) d->answered.emplace_back(prompt, *answer);
      return true;
    case DbgReply::waiting:
      if (d != nullptr) {
        d->asking = true;
        d->waiting_prompt = prompt;
      }
      // Nothing more of this run reaches the screen: the command goes on
      // from here when it is carried out again.
      dbg_mute_console(true);
      return false;
    // The command ends without asking being set, so the interpreter does not repeat it and forgets
    // its answers.
    case DbgReply::declined:
      break;
  }
  return false;
}

std::string header_line(const char* executing, int32_t line, const char* shown, bool browsing, int width) {
  std::string title = format_text(" Executing:%s:%05d - Source:%s", base_name(executing != nullptr ? executing : ""), line,
                                  base_name(shown != nullptr ? shown : ""));
  if (browsing) {
    const std::string word = "history";
    // Pads so that the word ends at the last column: a title of 40 characters and width 80 take 33
    // blanks before the 7 letters. If it does not fit, one blank separates the two.
    if (static_cast<int>(title.size() + word.size()) < width) title.append(static_cast<size_t>(width) - title.size() - word.size(), ' ');
    else title += ' ';
    title += word;
  }
  return title;
}

// Handles one visit to a stopped line. The first visit sets the view; later ones, marked by
// REENTERED, keep the user's cursor and source. Either a waiting command is repeated or one input
// is read, and the result then sets the run flags.
void interpreter(proces_header* proc, int32_t line, const char* source) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return;
  const DbgConsole& con = dbg_console();
  const bool again = (cpu.run_flags & REENTERED) != 0;
  // If the last visit ended without input nothing has changed, so the view, the title and message
  // 30 are skipped.
  if (!(again && d->waiting)) {
    d->mode &= ~kModeReenter;
    if (!again) {
      // A new stop: the view goes to the line being executed.
      d->exec_line = d->cursor = line;
      d->shown = d->current;
    }
    before_interpreter_input(d, line, source);
    if (!again && no_continue()) msg("", 0, 30);
  }
  const char* prefill = "";
  // While browsing, the chosen history entry is put on the command line for the user to edit or
  // confirm.
  if (is_history_on(d) && d->history_index < static_cast<int>(d->history.size()))
    prefill = d->history[static_cast<size_t>(d->history_index)].c_str();
  Done done = Done::stay;
  if (!d->repeat.empty()) {
    // A command waits for the answer to its prompt: it is carried out
    // again, silently up to that prompt.
    d->waiting = false;
    d->replayed = 0;
    d->replaying = true;
    dbg_mute_console(true);
    // A copy is needed because the command may end the process, and the repeat text would go with
    // its record.
    const std::string command = d->repeat;
    if (d->repeat_is_name) {
      d->command = command;
      d->command_is_name = true;
      display_value(command.c_str(), DBG_FMT_DEFAULT, nullptr);
    } else {
      done = run_command(d, command);
    }
  } else {
    done = read_and_run(d, con.read(proc, prefill));
  }
  // Lifts the mute however the command ended: a replay sets it at the start and a waiting prompt
  // sets it again.
  dbg_mute_console(false);
  // A command that ended the process took its record with it.
  d = dbg_record(proc);
  if (d == nullptr) {
    // With the flags cleared the ended process is not brought back to this line.
    cpu.run_flags &= ~static_cast<uint32_t>(REPEAT | REENTERED);
    return;
  }
  if (d->asking) {
    // Back to this line to carry the command out again.
    d->asking = false;
    d->repeat = d->command;
    d->repeat_is_name = d->command_is_name;
    // Counts as a visit without input, so the next one goes straight to the repeat. The stored
    // answers are kept for it.
    d->waiting = true;
    done = Done::stay;
  } else {
    // The command is finished, so its answers are dropped; otherwise a later command with the same
    // prompts could be given them.
    d->repeat.clear();
    d->answered.clear();
    d->waiting_prompt.clear();
    d->replaying = false;
  }
  if (done == Done::resume) {
    // Both flags must go before the process runs on: REPEAT would bring it back to this line, and
    // REENTERED would make the next stop look like a return to the old one.
    cpu.run_flags &= ~static_cast<uint32_t>(REPEAT | REENTERED);
    d->mode &= ~(kModeReenter | kModeCursor);
    history_off(d);
    con.title("Running...");
    return;
  }
  // Back to this line without executing it; others run meanwhile.
  d->mode |= kModeReenter;
  cpu.run_flags |= REPEAT | REENTERED;
  vm_end_slice();
}

void dbg_interpreter_install() {
  dbg_set_interpreter(interpreter);
  // The console is looked up at each call, so output follows a console set after this
  // installation.
  dbg_set_output([](const char* text) { dbg_console().command(text); });
}
