// The debugger's line hook, run state, breakpoints and entries.
#include "logic/mir/mir/debugger/debugger.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_int.h"
#include "logic/mir/mir/debugger/dbg_settings.h"
#include "logic/mir/mir/debugger/dbg_value.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_change.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"

using namespace dbgi;

namespace {

// Decides, as a debugged process passes its source lines, whether it runs on or stops for
// commands. The line hook finds or makes the process's record, debug_line_3b ties the line to a
// source record, is_interpreter_active weighs entries, breakpoints and the run count, and the
// installed interpreter then takes over. Afterwards the code offset and both stack tops are saved,
// which debug_resume needs to rewind a failed statement. Breakpoints and entries that cannot be
// placed yet wait in the record and are tried again later. dbg_install must run first, as it fills
// the hook table.
int g_disabled = 0;
DbgInterpreter g_interpreter = nullptr;
DbgOutput g_output = nullptr;

struct Message {
  int code;
  const char* text;
};
// The codes have gaps (22 and 45 have no text), so the table is searched by code and must not be
// indexed.
const Message kMessages[] = {
    {1, "\a%s: Unknown file"},
    {2, "\a%s: Unknown identifier"},
    {3, "\a%s: Index error"},
    {4, "\a%s: Unknown function"},
    {5, "%s: All breakpoints deleted"},
    {6, "\a%s: Illegal command (format)"},
    {7, "\a%s: Pattern not found"},
    {8, "\a%s: No statement found at %d"},
    {9, "\a%s: Variable already traced"},
    {10, "\aNo line %d in %s"},
    {11, "Breakpoint set at %d in %s"},
    {12, "Breakpoint deleted at %d in %s"},
    {13, "\aNo breakpoint at %d in %s"},
    {14, "\aBreakpoint already set at %d in %s"},
    {15, "Breakpoint hit at %d in %s"},
    {16, "No breakpoints in %s"},
    {17, "%s: Tracing has started"},
    {18, "\a%s has incompatible type"},
    {19, "%s: Tracing has stopped"},
    {20, "\aError in printing"},
    {21, "\a%s: Source file not found"},
    {23, "\aSource %s newer than object"},
    {24, "\a%s: variable not traced"},
    {25, "\aValue must be between 0 and 100"},
    {26, "Slowdown factor is %d now"},
    {27, "Error in starting trace %s"},
    {28, "Error in creating output file"},
    {29, "Starting help viewer..."},
    {30, "Can not continue"},
    {31, "[%d] stop if \"%s\""},
    {32, "[%d] trace on %s"},
    {33, "[%d] deleted"},
    {34, "[%d] stopped on \"%s\""},
    {35, "[%d] stopped on %s"},
    {36, "\aIllegal expression : \"%s\""},
    {37, "\aCannot trace variable twice"},
    {38, "\a[%d] unknown"},
    {39, "Recording is already on"},
    {40, "Can't open record/play file %s"},
    {41, "Play already on"},
    {42, "[%d] stop in \"%s\""},
    {43, "[%d] stopped in %s"},
    {44, "\a%s: not found"},
    {46, "[%d] stop in \"%s\" (unresolved)"},
    {47, "\a%s: Breakpoint unresolved (pending)"},
    {48, "Unresolved breakpoint for %s line %d"},
    {49, "All unresolved breakpoints cancelled"},
    {50, "Cancelled all unresolved breakpoints for %s"},
    {51, "\aObject for source %s not loaded"},
};


}  // namespace

void dbgi::msg(const char* text, long number, int code) {
  const std::string line = "\n\r " + dbg_message_text(code, text, number);
  if (g_output != nullptr) {
    g_output(line.c_str());
    return;
  }
  // The three characters skipped are the line feed, the return and the blank put in front above.
  // The bells are left out as well, since they serve the console only.
  std::string plain;
  for (char c : line.substr(3))
    if (c != '\a') plain += c;
  kvs_mesg("%s\n", plain.c_str());
}

namespace {

void msg_c(int code, const char* text, long number) { msg(text, number, code); }

// ---- Line instructions of an object

uint32_t u16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
// Operands are stored high byte first: the bytes 1, 2, 3 give 65536 + 512 + 3 = 66051.
uint32_t u24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]; }

// The source file a line instruction names ("" when out of the strings).
const char* line_file(const oip* o, const uint8_t* at) {
  // A line instruction takes six bytes: the opcode, two bytes of line number and three bytes of
  // string offset. The name itself starts two bytes after that offset.
  const uint32_t offset = u24(at + 3);
  if (o->strings == nullptr || o->strings + offset + 2 >= o->strings_end) return "";
  return o->strings + offset + 2;
}

// Calls f(at) for every line instruction of the object's code in [from, to).
template <typename F>
void each_line(const oip* o, const uint8_t* from, const uint8_t* to, F f) {
  if (o == nullptr || o->code == nullptr) return;
  const uint8_t* end = o->code + o->code_size;
  if (to == nullptr || to > end) to = end;
  // The walk must begin on an instruction boundary, because each step adds the decoded size to
  // reach the next one.
  for (const uint8_t* p = from != nullptr ? from : o->code; p < to;) {
    const int64_t n = sizeof_instruction(p, static_cast<size_t>(end - p));
    // Without a valid size the next boundary is unknown, and going on could take operand bytes for
    // a line instruction.
    if (n <= 0) return;
    if (p[0] == OP_LINE && !f(p)) return;
    p += n;
  }
}

// The line instruction of that line and file in the object, or null.
const uint8_t* find_line(const oip* o, const char* file, int32_t line) {
  // The first match in code order wins when a line has several line instructions. Line numbers in
  // the code are 16 bits wide, so a line above 65535 is not found.
  const uint8_t* found = nullptr;
  each_line(o, nullptr, nullptr, [&](const uint8_t* at) {
    if (static_cast<int32_t>(u16(at + 1)) == line && std::strcmp(line_file(o, at), file) == 0) {
      found = at;
      return false;
    }
    return true;
  });
  return found;
}

// ---- Sources

DbgSource* find_source(DbgRecord* d, const char* file) { return dbg_find_source(d, file); }

// The source file's lines, when it can be read (the view and the search of
// the command interpreter use them).
std::vector<std::string> read_source_text(const std::string& file) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return lines;
  std::string line;
  // The character is kept as an int so that EOF stays distinct from a byte of value 255.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  // A last line without a newline still counts; a newline at the very end adds no empty line.
  if (!line.empty()) lines.push_back(line);
  std::fclose(f);
  return lines;
}

void check_unresolved_breaks(DbgRecord* d, DbgSource* s);

}  // namespace

std::string explode_sourcename(const std::string& name) {
  auto opens = [](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
  };
  // The installation's definition of source files first.
  const std::string logical = "{nolog}F_SRC:" + name;
  ExplodeState state{};
  char candidate[AL_EXPLODE_PATH];
  // Candidates are tried in the order the expansion yields them, and the first one that can be
  // opened is taken.
  while (_explode_fname("explode_sourcename", logical.c_str(), candidate, sizeof candidate, 0, &state) == 1) {
    if (opens(candidate)) {
      _explode_fname("explode_sourcename", logical.c_str(), candidate, sizeof candidate, 1, &state);
      return candidate;
    }
  }
  if (opens(name)) return name;
  char tmp[AL_EXPLODE_PATH] = "";
  if (expand_fname("${KSE_TMP}", tmp, sizeof tmp) == 1 && tmp[0] != '\0' && opens(std::string(tmp) + "/" + name))
    return std::string(tmp) + "/" + name;
  // The unchanged name comes back when nothing could be opened, so a result does not prove that
  // the file exists.
  return name;
}

namespace {

// The source record of a file of the object, made at its first line.
DbgSource* new_src(DbgRecord* d, const oip* o, const char* file) {
  if (DbgSource* s = find_source(d, file)) return s;
  DbgSource s;
  s.file = file;
  s.object = o;
  // The highest line number with code gives the first measure of the file's length. If it stays 0,
  // the object has no line of this file and no record is made.
  each_line(o, nullptr, nullptr, [&](const uint8_t* at) {
    if (std::strcmp(line_file(o, at), file) == 0) s.nlines = std::max<int32_t>(s.nlines, static_cast<int32_t>(u16(at + 1)));
    return true;
  });
  if (s.nlines == 0) {
    msg_c(21, file, 0);
    return nullptr;
  }
  const std::string path = explode_sourcename(s.file);
  s.text = read_source_text(path);
  // A source changed after its object was compiled shows other lines than
  // the code runs.
  struct stat st{}, object_st{};
  // The time held with the object is preferred; if it is 0, the time of the object file on disk is
  // used. If both fail, compiled stays 0 and the comparison is skipped.
  time_t compiled = 0;
  if (o != nullptr && o->object != nullptr) {
    compiled = o->object->mtime;
    if (compiled == 0 && ::stat(o->object->path, &object_st) == 0) compiled = object_st.st_mtime;
  }
  if (!s.text.empty() && compiled != 0 && ::stat(path.c_str(), &st) == 0 && st.st_mtime > compiled && g_output != nullptr)
    g_output(dbgi::format_text("\r\n \aWARNING: Source file \"%s\" more recent than object file.", path.c_str()).c_str());
  // The text may go on after the last line with code, or be empty because the file could not be
  // read, so the larger count holds. With 40 lines bp gets 41 flags, so that a line number indexes
  // it directly.
  s.nlines = std::max(s.nlines, static_cast<int32_t>(s.text.size()));
  s.bp.assign(static_cast<size_t>(s.nlines) + 1, 0);
  // The record goes into the map before the pending breakpoints are tried, so that their flags are
  // set in the stored record and the pointer returned refers to it.
  DbgSource* made = &d->sources.emplace(s.file, std::move(s)).first->second;
  check_unresolved_breaks(d, made);
  return made;
}

// Sets the flag and keeps nbp equal to the number of set flags. A line outside 1 to nlines or one
// already set gets a message and -1, with nothing changed.
int set_flag(DbgSource* s, int32_t line) {
  if (line < 1 || line > s->nlines) {
    msg_c(10, s->file.c_str(), line);
    return -1;
  }
  if (s->bp[line]) {
    msg_c(14, s->file.c_str(), line);
    return -1;
  }
  s->bp[line] = 1;
  ++s->nbp;
  msg_c(11, s->file.c_str(), line);
  return 0;
}

// ---- Entries

void list_entry(int number, const DbgEntry& e) {
  switch (e.kind) {
    case kStopIn:
      msg_c(e.resolved ? 42 : 46, e.text.c_str(), number);
      break;
    case kStopIf:
      msg_c(31, e.text.c_str(), number);
      break;
    case kTrace: {
      // A trace of "total" with halt and the value 5 is listed as "total (halt) 5", with "
      // (unresolved)" after it while the variable is unknown.
      std::string what = e.text;
      if (e.halt) what += " (halt)";
      if (!e.value.empty()) what += " " + e.value;
      if (!e.resolved) what += " (unresolved)";
      msg_c(32, what.c_str(), number);
      break;
    }
    default:
      break;
  }
}

// Numbers the entry, keeps it and lists it.
int add_entry(DbgRecord* d, DbgEntry e) {
  // Numbers only go up, so a deleted entry's number is not given to a later one of the same
  // process.
  const int number = d->next_number++;
  list_entry(number, d->entries.emplace(number, std::move(e)).first->second);
  return number;
}

// Looks the function up by name and takes the first line instruction at or after its code. On
// failure the entry stays unresolved and can be tried again.
bool resolve_stop_in(DbgEntry& e) {
  const FunctionEntry* f = find_function_symbol_with_name(e.text.c_str());
  if (f == nullptr || f->code == nullptr) return false;
  e.line_at = get_first_line_statement(f->code, f->owner);
  e.resolved = e.line_at != nullptr;
  return e.resolved;
}

// 0 with the change check made, -1 when the variable is unknown, -2 when
// the check cannot be made.
int resolve_trace(DbgRecord* d, DbgEntry& e) {
  Symbol* var = get_symbol_in_debug_mode(e.text.c_str());
  if (var == nullptr) return -1;
  ChangeCheck* check = nullptr;
  // The entry is filled in only after the check has been made, so a failed attempt leaves it as it
  // was and drop_entry has nothing to release.
  if (add_change_check(d->proc, kTraceList, var, &check) < 0) return -2;
  e.var = var;
  e.check = check;
  e.resolved = true;
  return 0;
}

// Runs when a source gets its record: first the pending line breakpoints of that file are settled,
// then the process's unresolved function stops are looked up again.
void check_unresolved_breaks(DbgRecord* d, DbgSource* s) {
  for (auto it = d->unresolved.begin(); it != d->unresolved.end();) {
    if (it->first != s->file) {
      ++it;
      continue;
    }
    if (find_line(s->object, s->file.c_str(), it->second) != nullptr)
      set_flag(s, it->second);
    else
      msg_c(8, "pending break", it->second);
    // The pending item goes in either case, set or reported as having no statement, so it is not
    // tried twice. erase gives the next valid position, which is why the loop has no step of its
    // own.
    it = d->unresolved.erase(it);
  }
  for (auto& [number, e] : d->entries)
    if (e.kind == kStopIn && !e.resolved && resolve_stop_in(e)) list_entry(number, e);
}

// Gives back what the entry holds outside the record, its change check or compiled expression.
// Both fields are then cleared, so a second call releases nothing.
void drop_entry(DbgRecord* d, DbgEntry& e) {
  if (e.kind == kTrace && e.var != nullptr) drop_change_check(d->proc, kTraceList, e.var);
  if (e.kind == kStopIf && e.expr != 0) yy_free_express(e.expr);
  e.var = nullptr;
  e.expr = 0;
}

// The value text of a variable (up to 1023 bytes).
std::string value_text(Symbol* var) {
  char buf[1024];
  nget_sval(var->name, buf, sizeof buf);
  return buf;
}

// Whether the entry stops the process at this line.
bool search_bet(DbgRecord* d, int number, DbgEntry& e) {
  if (!e.active || !e.resolved) return false;
  switch (e.kind) {
    case kStopIn:
      // The line instruction has already been fetched when the hook runs, so pc stands six bytes
      // after its start, while line_at is the start itself.
      if (cpu.pc - 6 != e.line_at) return false;
      msg_c(43, e.text.c_str(), number);
      return true;
    case kStopIf: {
      set_debug_expression_mode();
      // Errors during evaluation go to the debugger's display. The message function and the
      // expression mode are both put back before the result is looked at, so the program's own
      // expressions are not affected.
      const YyMessageFunc saved = yy_set_message_func(display_errors);
      const int32_t v = yy_l_express(e.expr, 0);
      yy_set_message_func(saved);
      set_original_expression_mode();
      if (v == 0) return false;
      msg_c(34, e.text.c_str(), number);
      return true;
    }
    case kTrace: {
      // Only a result of 1 counts as a change; the new value is then shown whether or not the
      // process stops.
      if (validate_change_check(d->proc, kTraceList, e.var, e.check, 0) != 1) return false;
      display_value(e.text.c_str(), DBG_FMT_DEFAULT, nullptr);
      // With halt set, a change is enough to stop. Without it the new value must equal the text
      // asked for: a trace for "5" shows a change from 3 to 4 and runs on, then stops at 5. With
      // neither, the trace only displays.
      if (!e.halt && (e.value.empty() || value_text(e.var) != e.value)) return false;
      msg_c(35, e.text.c_str(), number);
      return true;
    }
    default:
      return false;
  }
}

std::string stripped(const char* text, bool lower) {
  std::string s = trimmed(text != nullptr ? text : "");
  if (lower)
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only prepares the stop: the run count becomes 0 and the interpreter gets control at the next
// line hook. It returns 0 when no stop can be arranged, 1 otherwise.
int to_debugger(proces_header* proc) {
  if (proc == nullptr || g_disabled || g_interpreter == nullptr) return 0;
  // Nobody could type at the stop.
  if (!dbg_console().available(proc)) return 0;
  if (init_debug(proc) == nullptr) return 0;
  control_to_debugger(proc);
  return 1;
}

// A run-time error: the process goes back to the start of the line it
// last passed, where it stops; the rest of the failed statement never runs
// (it would work on the half-built stack of the statement).
int debug_resume(proces_header* proc) {
  DbgRecord* d = dbg_record(proc);
  // The registers in cpu belong to the running process, so another process cannot be rewound here.
  if (d == nullptr || proc != cpu.proc || d->object == nullptr || d->object->code == nullptr) return 0;
  // stmt is an offset into the object's code and is checked before it becomes an address again.
  if (d->stmt < 0 || static_cast<size_t>(d->stmt) >= d->object->code_size) return 0;
  if (d->object != kobj_current()) kobj_set_current(const_cast<oip*>(d->object));
  // pc is set to the line instruction itself, so the line hook runs once more. The two stack tops
  // are those saved at that line, which discards what the failed statement had pushed.
  cpu.pc = d->object->code + d->stmt;
  cpu.sym_sp = const_cast<SymSlot*>(d->sym_top);
  cpu.adres_sp = const_cast<AdresEntry*>(d->adres_top);
  return 1;
}

// Retries the running process's function stops and traces. Pending line breakpoints are not
// touched here: they wait until new_src makes the record of their source.
void object_loaded(oip*) { check_unresolved_traces(); }

void dump_variables(proces_header*) {
  DbgSink sink;
  sink.kind = DbgSink::diagnostic;
  used_vars(&sink, 1);
}

// The process that printed an output file waits for the printing program.
DbgStartProgram g_start_program = nullptr;

// An installed starter replaces the default way entirely. By default the child gets its argument
// first and only then does the current process go to sleep; -1 means that no child was made.
int start_program(const char* name, const char* argument) {
  if (g_start_program != nullptr) return g_start_program(name, argument);
  proces_header* child = exec_process(name, PROC_RUNNING);
  if (child == nullptr) return -1;
  const char* argv[] = {argument, nullptr};
  gen_arg_tbl_ptr(0, child, argv);
  proc_sleep_current(0);
  return 0;
}

// The display link's flag stays while the interpreter waits for its next
// command (it comes back to the line): the process then waits for the
// debugger's input, not for its own windows'.
void leave_debugger_unless_waiting(proces_header* proc) {
  if (!(cpu.run_flags & REENTERED)) proc->ds_flags &= ~kDsInDebugger;
}

void debug_line_3b(DbgRecord* d, int32_t line, const char* source) {
  // Coming back to the same line while the interpreter waits for its next
  // command: straight to it.
  proces_header* proc = d->proc;
  // The saved line, offset and stack tops are left alone on this path, and neither entries nor run
  // count are looked at again, so waiting for a command does not use up steps.
  if ((cpu.run_flags & REENTERED) && g_interpreter != nullptr) {
    proc->ds_flags |= kDsInDebugger;
    g_interpreter(proc, line, source);
    // The record is fetched anew because the command just run may have ended the process and
    // deleted it.
    dbg_print_pending(dbg_record(proc));
    leave_debugger_unless_waiting(proc);
    return;
  }
  const oip* o = kobj_current();
  // The source is looked up again only when the object or the file changes. After a failed new_src
  // current is null, so the next line tries again.
  if (o != d->last_object || d->current == nullptr || d->current->file != source) {
    d->last_object = o;
    d->current = new_src(d, o, source);
  }
  if (d->current == nullptr) {
    // After a run-time error the process cannot go on past a line the
    // debugger cannot show.
    if (cpu.run_flags & IN_DEBUGGER) log_printf("illegal continue\n");
    return;
  }
  // An output file named at an earlier line must not be printed again for this one.
  d->pending_file.clear();
  // In the debugger: the loop's state and the display link's flag.
  cpu.run_flags |= DEBUG_STOP;
  d->proc->ds_flags |= kDsInDebugger;
  // is_interpreter_active comes first because it also counts the line and reports hits, which must
  // happen even if no interpreter is installed.
  if (is_interpreter_active(d, line) && g_interpreter != nullptr) g_interpreter(proc, line, source);
  cpu.run_flags &= ~static_cast<uint32_t>(DEBUG_STOP);
  // A command may have ended the process, and its record with it. The
  // printing program starts while the process is still in its debugger:
  // it joins the debugger's group and window.
  d = dbg_record(proc);
  if (d != nullptr) dbg_print_pending(d);
  leave_debugger_unless_waiting(proc);
  if (d == nullptr) return;
  d->line = line;
  // The position of this line instruction is kept as an offset from the code's start, together
  // with the stack tops before the statement runs: the state to which debug_resume returns.
  d->stmt = o != nullptr ? cpu.pc - 6 - o->code : 0;
  d->sym_top = cpu.sym_sp;
  d->adres_top = cpu.adres_sp;
  d->object = o;
}

void line_hook(int32_t line, const char* source) {
  proces_header* p = cpu.proc;
  if (p == nullptr || g_disabled) return;
  DbgRecord* d = dbg_record(p);
  if (d == nullptr) {
    // A process without a record gets one here only when the debug level asks for it; otherwise
    // its lines run on at once.
    if (!(DEBUG_LEVEL & DBG_CPU)) return;
    d = init_debug(p);
    if (d == nullptr) return;
  }
  debug_line_3b(d, line, source != nullptr ? source : "");
}

}  // namespace

// Fills one text and one number into the format, each by its own mark, so their order in the
// format is free. Code 11 with "a.c" and 12 gives "Breakpoint set at 12 in a.c". An unknown code
// gives "Message not found", and a null text counts as empty.
std::string dbg_message_text(int code, const char* text, long number) {
  const char* format = "\aMessage not found";
  for (const Message& m : kMessages)
    if (m.code == code) format = m.text;
  std::string out;
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 's') {
      out += text != nullptr ? text : "";
      ++f;
    } else if (f[0] == '%' && f[1] == 'd') {
      out += std::to_string(number);
      ++f;
    } else {
      out += *f;
    }
  }
  return out;
}

namespace {

// The built-in ptrace's two texts, kept in the process's record.
void store_ptrace(proces_header* proc, const char* first, const char* second) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return;
  // The texts are cut to 31 and 127 characters, and a null becomes an empty text.
  d->ptrace_first = std::string(first != nullptr ? first : "").substr(0, 31);
  d->ptrace_second = std::string(second != nullptr ? second : "").substr(0, 127);
}

}  // namespace

void dbg_ptrace_texts(proces_header* proc, std::string* first, std::string* second) {
  DbgRecord* d = dbg_record(proc);
  *first = d != nullptr ? d->ptrace_first : "";
  *second = d != nullptr ? d->ptrace_second : "";
}

void dbg_install(MirHooks* hooks) {
  if (hooks == nullptr) return;
  hooks->debug_symbol = get_symbol_in_debug_mode;
  hooks->to_debugger = to_debugger;
  hooks->debug_resume = debug_resume;
  hooks->line = line_hook;
  hooks->object_loaded = object_loaded;
  hooks->dump_variables = dump_variables;
  hooks->ptrace = store_ptrace;
  // The static makes the registration happen once, however often the hooks are installed; a second
  // one would call clear_debug again for the same process end.
  static const bool registered = proc_add_end_hook(clear_debug) == 0;
  (void)registered;
}

void dbg_set_disabled(int disabled) { g_disabled = disabled; }
void dbg_set_interpreter(DbgInterpreter interpreter) { g_interpreter = interpreter; }
void dbg_set_output(DbgOutput output) { g_output = output; }

DbgSource* dbg_find_source(DbgRecord* d, const char* file) {
  auto it = d->sources.find(file != nullptr ? file : "");
  return it != d->sources.end() ? &it->second : nullptr;
}

void dbg_set_program_starter(DbgStartProgram start) { g_start_program = start; }

namespace {
DbgEndProcess g_end_process = nullptr;
}  // namespace

void dbg_set_process_ender(DbgEndProcess end) { g_end_process = end; }

// An installed ender takes over completely, including the end of the time slice. Otherwise a
// profiled process ends through the profiler, and the slice is ended in both cases.
void dbg_end_process(proces_header* proc) {
  if (g_end_process != nullptr) {
    g_end_process(proc);
    return;
  }
  if (cpu.run_flags & PROFILED)
    terminate_thru_profiler(proc);
  else
    terminate_process(proc);
  vm_end_slice();
}
int dbg_start_program(const char* name, const char* argument) { return start_program(name, argument); }

void dbg_print_pending(DbgRecord* d) {
  // The interpreter is done with the line: an output file it made goes to
  // the printing program, which the process waits for.
  if (d == nullptr || !d->print_now || d->pending_file.empty()) return;
  // The request is cleared before the program starts, so coming back to this point does not start
  // it a second time.
  d->print_now = false;
  start_program("oxqstpdbgspool", d->pending_file.c_str());
}

DbgRecord* dbg_record(proces_header* proc) {
  return proc != nullptr ? static_cast<DbgRecord*>(proc->debugger) : nullptr;
}

// Returns the existing record or makes one, and is null for a null process or while the debugger
// is disabled. The record belongs to proc->debugger until clear_debug deletes it.
DbgRecord* init_debug(proces_header* proc) {
  if (proc == nullptr || g_disabled) return nullptr;
  if (DbgRecord* d = dbg_record(proc)) return d;
  auto* d = new DbgRecord;
  d->proc = proc;
  // The settings are read once per virtual machine, each record starts
  // from them; the stack window follows the resource.
  static DbgSettings settings;
  static std::vector<std::string> history;
  // The static initialiser fills settings and history on the first call; later records copy these
  // values, not changes made in another process's record.
  static const bool read = dbg_read_settings(dbg_settings_path(nullptr, al_user_name()), &settings, &history);
  (void)read;
  d->settings = settings;
  d->settings.swin = dbg_stack_window();
  d->stack_window = d->settings.swin == 1;
  d->history = history;
  // These copies are the reference for clear_debug. They are taken after swin has been set from
  // the resource, so that alone does not count as a change to be written back.
  d->settings_read = d->settings;
  d->history_read = d->history;
  proc->debugger = d;
  return d;
}

void clear_debug(proces_header* proc) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return;
  // The entries are released while the record still exists, since dropping a trace needs d->proc.
  for (auto& [number, e] : d->entries) drop_entry(d, e);
  // The settings file is written only if the settings or the history differ from what this record
  // started with.
  if (!(d->settings == d->settings_read) || d->history != d->history_read)
    dbg_write_settings(dbg_settings_path(nullptr, al_user_name()), d->settings, d->history);
  proc->debugger = nullptr;
  delete d;
}

DbgSettings* dbg_settings(DbgRecord* d) { return d != nullptr ? &d->settings : nullptr; }
std::vector<std::string>* dbg_history(DbgRecord* d) { return d != nullptr ? &d->history : nullptr; }

// A run count of 0 stops at the next line, and the marker must go too, or that line could still be
// passed over as part of a deeper call.
void control_to_debugger(proces_header* proc) {
  if (DbgRecord* d = dbg_record(proc)) {
    d->run_count = 0;
    d->marker = nullptr;
  }
}

int dbg_set_run_for_test(proces_header* proc, DbgRun how, int count) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return -1;
  if (count < 1) count = 1;
  // A marker left from an earlier step over or return would otherwise hold back a plain step or a
  // continue.
  d->marker = nullptr;
  switch (how) {
    case DbgRun::step:
      d->run_count = count;
      break;
    case DbgRun::step_over:
      d->run_count = count;
      // Lines count only while the address stack is no higher than now, so the lines of called
      // functions are passed over.
      d->marker = cpu.adres_sp;
      break;
    case DbgRun::cont:
      // A negative count stands for breakpoints still to be hit: continuing with 2 stores -2, the
      // first hit makes it -1 and the second 0, which stops.
      d->run_count = -count;
      break;
    case DbgRun::ret:
      d->run_count = 1;
      // The marker lies one entry below the present top, so the first line that counts is one
      // reached after the current function has returned.
      d->marker = cpu.adres_sp - 1;
      break;
  }
  return 0;
}

// Works on run_count: 0 stops, a positive value counts lines and a negative one counts
// breakpoints. A step of 3 goes 2, 1, 0 and stops at the third line. It returns 1 when the
// interpreter is to take over.
int is_interpreter_active(DbgRecord* d, int32_t line) {
  // The loop does not end at the first match, so that each matching entry is reported and each
  // changed trace shown.
  for (auto& [number, e] : d->entries)
    if (search_bet(d, number, e)) d->run_count = 0;
  if (d->marker != nullptr) {
    // While the address stack is above the marker the process is in a deeper call, and the line is
    // not counted.
    if (cpu.adres_sp > d->marker) return 0;
    if (d->run_count > 0 && --d->run_count != 0) return 0;
    // The marker has done its work once the count is used up; the line then goes through the tests
    // below, where a count of 0 stops.
    d->marker = nullptr;
  }
  DbgSource* s = d->current;
  if (s != nullptr && line >= 1 && line <= s->nlines && s->bp[line]) {
    msg_c(15, s->file.c_str(), line);
    // When continuing, a hit uses up one of the breakpoints asked for. When stepping, it ends the
    // step at once, whatever is left of the count.
    if (d->run_count < 0)
      ++d->run_count;
    else
      d->run_count = 0;
  }
  if (d->run_count == 0) return 1;
  if (d->run_count > 0) return --d->run_count == 0 ? 1 : 0;
  if (d->animate) {
    // "CC": the source window follows the line being executed, slowed down
    // by the factor (microseconds a line).
    d->shown = d->current;
    d->exec_line = d->cursor = line;
    if (d->slow > 0) {
      // The factor is split into seconds and nanoseconds, as tv_nsec must stay below one second:
      // 1500000 gives 1 second and 500000000 nanoseconds.
      const struct timespec pause = {d->slow / 1000000, (d->slow % 1000000) * 1000L};
      nanosleep(&pause, nullptr);
    }
  }
  return 0;
}

int dbg_toggle_break(proces_header* proc, const char* file, int32_t line) {
  DbgRecord* d = init_debug(proc);
  if (d == nullptr || file == nullptr) return -1;
  DbgSource* s = find_source(d, file);
  const int checked = check_statement(s != nullptr ? s->object : nullptr, s != nullptr ? file : nullptr, line);
  // Without a record of the source there is nothing to check the line against, so the breakpoint
  // waits until new_src makes one. That counts as success.
  if (checked == -2) {
    d->unresolved.emplace_back(file, line);
    msg_c(47, file, 0);
    return 0;
  }
  if (checked == -1) {
    msg_c(8, file, line);
    return -1;
  }
  // The line was found in the code, so it is at most nlines and the index lies within bp; s is not
  // null here for the same reason.
  if (s->bp[line]) return del_bp(proc, file, line);
  return set_flag(s, line);
}

// Unlike the toggle, this neither makes a record nor keeps a pending breakpoint, and it does not
// check that the line has a statement.
int put_bp(proces_header* proc, const char* file, int32_t line) {
  DbgRecord* d = dbg_record(proc);
  DbgSource* s = d != nullptr ? find_source(d, file) : nullptr;
  return s != nullptr ? set_flag(s, line) : -1;
}

// Clears the flag and lowers nbp with it. An unknown source returns -1 silently, a line without a
// breakpoint with a message.
int del_bp(proces_header* proc, const char* file, int32_t line) {
  DbgRecord* d = dbg_record(proc);
  DbgSource* s = d != nullptr ? find_source(d, file) : nullptr;
  if (s == nullptr) return -1;
  if (line < 1 || line > s->nlines || !s->bp[line]) {
    msg_c(13, s->file.c_str(), line);
    return -1;
  }
  s->bp[line] = 0;
  --s->nbp;
  msg_c(12, s->file.c_str(), line);
  return 0;
}

// Returns 1 or 0 for a known line and -1 for an unknown source or a line out of range, so callers
// must not take any nonzero value as set.
int is_bp_set(proces_header* proc, const char* file, int32_t line) {
  DbgRecord* d = dbg_record(proc);
  DbgSource* s = d != nullptr ? find_source(d, file) : nullptr;
  if (s == nullptr || line < 1 || line > s->nlines) return -1;
  return s->bp[line];
}

void print_unres_bp(proces_header* proc, const char* file) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return;
  for (const auto& [f, line] : d->unresolved)
    if (file == nullptr || f == file) msg_c(48, f.c_str(), line);
}

int put_breakpoint(proces_header* proc, const char* function) {
  DbgRecord* d = init_debug(proc);
  if (d == nullptr) return -1;
  DbgEntry e;
  e.kind = kStopIn;
  e.text = stripped(function, true);
  // The result is not needed: an unresolved entry is kept and listed as such, and tried again when
  // an object is loaded or a new source gets its record.
  resolve_stop_in(e);
  return add_entry(d, std::move(e));
}

int put_express(proces_header* proc, const char* expression) {
  DbgRecord* d = init_debug(proc);
  if (d == nullptr) return -1;
  const std::string text = stripped(expression, false);
  expr_links_install();
  set_debug_expression_mode();
  // The error flag is cleared first, so that one left by an earlier expression is not taken for a
  // fault in this text.
  expr_err = 0;
  const YyHandle compiled = text.empty() ? 0 : yy_expr_compile(text.c_str(), nullptr);
  const bool bad = text.empty() || expr_err != 0;
  set_original_expression_mode();
  if (bad) {
    // A handle may exist although an error was flagged; no entry will own it, so it is freed here.
    if (compiled != 0) yy_free_express(compiled);
    msg_c(36, text.c_str(), 0);
    return -1;
  }
  DbgEntry e;
  e.kind = kStopIf;
  e.text = text;
  e.expr = compiled;
  e.resolved = true;
  return add_entry(d, std::move(e));
}

int put_trace(proces_header* proc, const char* variable, int halt, const char* value) {
  DbgRecord* d = init_debug(proc);
  if (d == nullptr) return -1;
  const std::string name = stripped(variable, false);
  for (const auto& [number, e] : d->entries)
    if (e.kind == kTrace && e.text == name) {
      msg_c(37, name.c_str(), 0);
      return -1;
    }
  DbgEntry e;
  e.kind = kTrace;
  e.text = name;
  e.halt = halt;
  e.value = value != nullptr ? value : "";
  const int resolved = resolve_trace(d, e);
  // Only a check that cannot be made rejects the trace. An unknown variable (-1) is kept as
  // unresolved, as a later object may bring it.
  if (resolved == -2) {
    msg_c(27, name.c_str(), 0);
    return -2;
  }
  return add_entry(d, std::move(e));
}

int del_bet(proces_header* proc, int number) {
  DbgRecord* d = dbg_record(proc);
  // The empty iterator only fills the place when there is no record; the test of d below comes
  // first, so it is never compared.
  auto it = d != nullptr ? d->entries.find(number) : std::map<int, DbgEntry>::iterator{};
  if (d == nullptr || it == d->entries.end()) {
    msg_c(38, "", number);
    return -1;
  }
  // The check or expression must be released before the erase, as the entry holds the only
  // reference used to free it.
  drop_entry(d, it->second);
  d->entries.erase(it);
  msg_c(33, "", number);
  return 0;
}

void list_all_bet(proces_header* proc, int kind) {
  DbgRecord* d = dbg_record(proc);
  if (d == nullptr) return;
  for (const auto& [number, e] : d->entries)
    if (kind == 0 || e.kind == kind) list_entry(number, e);
}

void list_bet(proces_header* proc, int number) {
  DbgRecord* d = dbg_record(proc);
  auto it = d != nullptr ? d->entries.find(number) : std::map<int, DbgEntry>::iterator{};
  if (d == nullptr || it == d->entries.end()) {
    msg_c(38, "", number);
    return;
  }
  list_entry(number, it->second);
}

// Covers function stops as well as traces, for the running process only. What is still unknown
// stays unresolved for the next load.
void check_unresolved_traces() {
  DbgRecord* d = dbg_record(cpu.proc);
  if (d == nullptr) return;
  for (auto& [number, e] : d->entries) {
    if (e.resolved || !e.active) continue;
    if (e.kind == kStopIn) {
      if (resolve_stop_in(e)) list_entry(number, e);
    } else if (e.kind == kTrace) {
      const int r = resolve_trace(d, e);
      if (r == -2) {
        msg_c(27, e.text.c_str(), 0);
        // A trace whose check cannot be made is switched off, so the same message does not come
        // back at each object load.
        e.active = false;
      } else if (r == 0) {
        list_entry(number, e);
      }
    }
  }
}

// Returns 0 for a line with a statement, -1 for one without, and -2 when object or file is
// missing; dbg_toggle_break makes a pending breakpoint out of the last.
int check_statement(const oip* object, const char* file, int32_t line) {
  if (object == nullptr || file == nullptr) return -2;
  return find_line(object, file, line) != nullptr ? 0 : -1;
}

int debug_goto(const char* file, int32_t line, const oip* object) {
  if (object == nullptr || file == nullptr || cpu.proc == nullptr) return -1;
  const uint8_t* at = find_line(object, file, line);
  if (at == nullptr) return -1;
  // The jump is only requested here, so 0 means that the line was found, not that execution has
  // moved.
  exec_request_jump(cpu.proc, at);
  return 0;
}

// Finds the last line instruction between start and end, stopping early at a return instruction or
// an undecodable one. start must be an instruction boundary; the result is null if no line
// instruction was passed.
const uint8_t* get_line_position(const uint8_t* start, const uint8_t* end) {
  const uint8_t* last = nullptr;
  for (const uint8_t* p = start; p != nullptr && p < end;) {
    if (p[0] == OP_RET) break;
    const int64_t n = sizeof_instruction(p, static_cast<size_t>(end - p));
    if (n <= 0) break;
    if (p[0] == OP_LINE) last = p;
    p += n;
  }
  return last;
}

const uint8_t* get_first_line_statement(const uint8_t* position, const oip* object) {
  if (object == nullptr) object = kobj_current();
  // A position outside the object's code is refused before the walk, which checks only its upper
  // end.
  if (object == nullptr || position < object->code || position >= object->code + object->code_size) return nullptr;
  const uint8_t* found = nullptr;
  each_line(object, position, nullptr, [&](const uint8_t* at) {
    // Returning false ends the walk at the first line instruction found.
    found = at;
    return false;
  });
  return found;
}

// Gives the address as an offset into the current object's code, or -1 without one. The address is
// not checked, so it must belong to that object.
long start_line_statement(const uint8_t* address) {
  const oip* o = kobj_current();
  return o != nullptr ? address - o->code : -1;
}
