// Key bindings (the built-in ones and the user's key map file), the
// session file, the start of sessions and child programs, and the message
// program.
#include "logic/mir/ds_link/ds_keys.h"

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_texts.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Keeps a table from key codes to bindings and carries out the binding of a pressed key: queueing
// a text as events, starting a program, signalling processes or reading another key map. The table
// is made on first use with the built-in bindings, and a key map that opens replaces them all. The
// code that starts programs makes the intended parent the current process for the time of the
// start and then restores the old one. Programs from the session file, from session bindings and
// from run_prg share one helper, which gives each child its own main window.
const char kSource[] = "ds_keys";
DsHashTable* action_table = nullptr;
bool defaults_loaded = false;  // the built-in bindings went into the table
DsSessionSettings settings{};

// The result is never null, so callers test only for an empty text.
const char* resource(const char* name) {
  const char* v = settings.resource ? settings.resource(name) : nullptr;
  return v ? v : "";
}

void free_action(DsAction* a) {
  if (!a) return;
  std::free(a->text);
  std::free(a);
}

DsHashTable* table() {
  if (!action_table) {
    // The table links its elements through the key, next and prev fields inside DsAction.
    // DsNoDestroyHashElement leaves the freeing to this code, so an element taken out must go to
    // free_action or back into the table.
    action_table = DsCreateHashTable(100, offsetof(DsAction, key), offsetof(DsAction, next),
                                     offsetof(DsAction, prev), DsNoDestroyHashElement);
    ds_default_actions();
  }
  return action_table;
}

void clear_actions() {
  if (!action_table) return;
  // Takes out the first element until none is left; each leaves the table before it is freed,
  // because the links run through its own memory.
  while (auto* a = static_cast<DsAction*>(DsFirstHashElement(action_table))) {
    _DsRemoveHashElement(action_table, a);
    free_action(a);
  }
}

// Puts a binding in place of the key's old one; no value removes it.
void bind(uint32_t key, int32_t kind, int32_t action, const char* text) {
  DsHashTable* t = table();
  auto* a = static_cast<DsAction*>(DsGetHashElement(t, key));
  if (a) {
    // The old element leaves the table before it changes and its memory is used again; it goes
    // back only if the new binding has a value.
    _DsRemoveHashElement(t, a);
    // The text argument must not be the old binding's own string, which is freed here before the
    // new one is copied.
    std::free(a->text);
    a->text = nullptr;
  } else {
    a = static_cast<DsAction*>(std::calloc(1, sizeof(DsAction)));
    if (!a) return;
  }
  a->key = key;
  a->kind = kind;
  a->action = action;
  a->text = text ? strdup(text) : nullptr;
  // An action needs a number other than 0 and the other kinds need a text. An unknown action name,
  // which gives 0, therefore unbinds the key.
  if ((kind == DS_BIND_ACTION && action != 0) || (kind != DS_BIND_ACTION && a->text))
    _DsPutHashElement(t, a);
  else
    free_action(a);
}

std::string lower(std::string s) {
  // Without the cast, bytes above 127 could reach tolower as negative values, for which it is not
  // defined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void ds_set_session_settings(const DsSessionSettings& s) { settings = s; }
const char* ds_session_resource(const char* name) { return resource(name); }

void ds_default_actions() {
  if (defaults_loaded) return;
  // Set before the first bind, because bind calls table(), which calls this function again when it
  // has just created the table.
  defaults_loaded = true;
  bind(0x870, DS_BIND_PROCESS, 0, "rovodedodod");
  // The numbers are those of ds_action_value: 4 is "restart" and 3, below, is "debug".
  bind(0x872, DS_BIND_ACTION, 4, nullptr);
  bind(0x864, DS_BIND_ACTION, 3, nullptr);
}

// The elements are freed first, since destroying the table does not free them. With the flag
// reset, the next use makes a new table with the built-in bindings.
void ds_forget_actions() {
  clear_actions();
  if (action_table) DsDestroyHashTable(action_table);
  action_table = nullptr;
  defaults_loaded = false;
}

// The result points at the table's own element: rebinding the key changes or frees it, and reading
// a key map frees it.
const DsAction* ds_find_action(uint32_t key) { return static_cast<DsAction*>(DsGetHashElement(table(), key)); }

// The value is the position in the list plus one, so "debug" at index 2 gives 3. An unknown or
// null name is logged and gives 0.
int32_t ds_action_value(const char* name) {
  static const char* const names[] = {"kill", "abort", "debug", "restart"};
  for (int32_t k = 0; k < 4; ++k)
    if (name && std::strcmp(name, names[k]) == 0) return k + 1;
  log_mesg(kSource, __LINE__, "ds_action_value", 0, "Unknown action %s\n", name ? name : "");
  return 0;
}

// The caller's buffer needs at least 16 bytes: "restart actions" has 15 characters and the
// terminator follows.
void ds_action_name(char* buffer, int32_t number) {
  static const char* const names[] = {"kill", "abort", "debug", "restart actions"};
  std::strcpy(buffer, number >= 1 && number <= 4 ? names[number - 1] : "unknown");
}

void ds_read_keymap(const char* name) {
  // The file name comes from the argument, then the settings, then the "keymap" resource. If all
  // are empty, or the file does not open, the present bindings stay.
  const char* file = name && *name ? name : settings.default_keymap;
  if (!file || !*file) file = resource("keymap");
  if (!file || !*file) return;
  AlStream* s = open_kse_file("lib/user/%s", file);
  if (!s) return;
  // Creates the table now, so that the built-in bindings are loaded and then cleared with the
  // rest. Otherwise the first bind below would load them in among the new ones.
  table();
  clear_actions();
  char line[512];
  while (sgets(line, sizeof line, s)) {
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    char copy[512], buffer[512];
    // The words are split from a copy, because the "string" kind searches the untouched line for
    // its quotes.
    std::snprintf(copy, sizeof copy, "%s", line);
    // One slot more than the 30 that may be filled, so the list always ends in a null.
    char* fields[31] = {};
    fill_arglist(fields, 30, buffer, sizeof buffer, copy, ":() \t\r\n", nullptr, 1);
    int n = 0;
    while (n < 30 && fields[n]) ++n;
    // A binding needs a key, a kind and a value: "KEY action kill" binds KEY to action 1. Shorter
    // lines are skipped and change nothing.
    if (n < 3) continue;
    const uint32_t key = make_ascii16(fields[0]);
    const std::string kind = fields[1];
    if (kind == "process") {
      bind(key, DS_BIND_PROCESS, 0, fields[2]);
    } else if (kind == "subprocess") {
      bind(key, DS_BIND_SUBPROCESS, 0, fields[2]);
    } else if (kind == "action") {
      bind(key, DS_BIND_ACTION, ds_action_value(fields[2]), nullptr);
    } else if (kind == "keymap") {
      bind(key, DS_BIND_KEYMAP, 0, fields[2]);
    } else if (kind == "string") {
      // The text is taken between the first two quotes of the line, since the split fields would
      // break it at blanks. Without a closing quote the key loses its binding.
      const char* open = std::strchr(line, '"');
      const char* close = open ? std::strchr(open + 1, '"') : nullptr;
      if (!close) {
        bind(key, DS_BIND_STRING, 0, nullptr);
        continue;
      }
      const std::string raw(open + 1, static_cast<size_t>(close - open - 1));
      // There is room for a converted text as long as the raw one, plus the terminator.
      std::vector<char> text(raw.size() + 1);
      make_string(raw.c_str(), text.data());
      bind(key, DS_BIND_STRING, 0, text.data());
    } else {
      // An unknown kind has no value for bind, so it removes what an earlier line gave the key.
      bind(key, 0, 0, nullptr);
    }
  }
  sclose(s);
}

namespace {

// The characters of a text of the internal code: 4 bytes after 0x9B, else 1.
std::vector<uint32_t> characters(const char* text) {
  std::vector<uint32_t> out;
  for (const char* p = text; *p;) {
    out.push_back(VSSmbs2wc(p));
    const size_t step = static_cast<unsigned char>(*p) == 0x9B ? 4 : 1;
    // Stops at the terminator too, so a text cut off inside a 4-byte character does not carry the
    // loop past its end.
    for (size_t k = 0; k < step && *p; ++k) ++p;
  }
  return out;
}

}  // namespace

// Returns true for every bound key, even when nothing could be started or signalled; false means
// only that the key has no binding.
bool ds_key_action(int32_t group, uint32_t key, DsEvent* event) {
  const auto* a = static_cast<const DsAction*>(DsGetHashElement(table(), key));
  if (!a) return false;
  // Any process of the group may take a child: the scheduler's flag
  // would keep a subprocess binding to processes under the debugger.
  proces_header* active = find_active_process_by_group(group, 0);
  switch (a->kind) {
    case DS_BIND_STRING:
      for (uint32_t code : characters(a->text)) {
        DsEventElement* e = DsMallocEventElement(false);
        if (!e) break;
        // Each character gets a copy of the key's event with only value[1] replaced, so a text of
        // three characters queues three events in order. If an element can't be had, those already
        // queued stay.
        e->event = *event;
        e->event.value[1] = static_cast<int32_t>(code);
        DsAppendToEventQueue(e);
      }
      break;
    case DS_BIND_PROCESS:
      ds_start_session(a->text, active ? active : proc_init_process());
      break;
    case DS_BIND_SUBPROCESS:
      // Unlike a session, a subprocess has no fallback to the init process: without an active
      // process nothing starts.
      ds_start_subprocess(a->text, active);
      break;
    case DS_BIND_ACTION:
      // Actions 1 and 3 signal the group's active process and do nothing without one; actions 2
      // and 4 are sent with process 0.
      if (a->action == 1 && active) ds_process_signal(1, active->pid, 0);
      if (a->action == 2) ds_process_signal(5, 0, 0);
      if (a->action == 3 && active) ds_process_signal(3, active->pid, 0);
      if (a->action == 4) ds_process_signal(7, 0, 0);
      break;
    case DS_BIND_KEYMAP: {
      const std::string name = a->text;  // the reading frees the binding
      ds_read_keymap(name.c_str());
      break;
    }
    default:
      break;
  }
  return true;
}

// ---- Sessions ---------------------------------------------------------------

int32_t create_session_mwindow(const char* command, const DsMwindowOptions* options) {
  // start_in_window makes the parent current before it calls this, so the window is created for
  // the parent and its group.
  proces_header* p = cpu.proc ? cpu.proc : proc_init_process();
  return ds_create_mwindow(p ? p->pid : 0, p ? p->pgrp : 0, command, 1, 1, options);
}

namespace {

// Tests the bit of value 4; without it ds_start_session and ds_start_subprocess return null.
bool may_start_sessions() { return (al_base_res().exec_perms & 4) != 0; }

// Starts a program as a child of `parent` in a new main window titled
// `title`: the child gets the arguments (a null-terminated list, or none),
// leads its own group and has the window's input; the parent's reference to
// the window goes and its own main window comes back.
proces_header* start_in_window(const std::string& title, const std::string& program, const char* const* args,
                               proces_header* parent, const DsMwindowOptions* options) {
  if (!parent) return nullptr;
  proces_header* const saved = cpu.proc;
  cpu.proc = parent;
  const int32_t saved_window = parent->ds_mwindow;
  const int32_t window = create_session_mwindow(title.c_str(), options);
  // Set before the child exists, because the created hook hands the parent's main window on to a
  // new child.
  parent->ds_mwindow = window;
  proces_header* child = exec_process(program.c_str(), PROC_RUNNING);
  if (child) {
    if (args && args[0]) gen_arg_tbl_ptr(0, child, args);
    ds_link_process_group(child->pid, child->pid);
    child->pgrp = child->pid;
    // Set here as well, since for a parent in its debugger the created hook may have handed on the
    // debugger's window.
    child->ds_mwindow = window;
    ds_grab_mwindow(child->pid, window, child->pid);
  }
  // This also runs when no child was made, so a failed start does not leave the parent holding the
  // new window.
  ds_destroy_window(parent->pid, window);
  parent->ds_mwindow = saved_window;
  cpu.proc = saved;
  return child;
}

}  // namespace

proces_header* ds_start_session(const char* command, proces_header* parent) {
  if (!command || !may_start_sessions()) return nullptr;
  std::string line = command;
  // With a start program "prog -x", the command "menu a" becomes "prog -m menu a": only the first
  // word of the setting is kept, and "-m", "menu" and "a" become the arguments.
  if (line[0] == 'm' && ds_get_server_type() != 2) {
    std::string start = settings.start_program ? settings.start_program : "";
    start = start.substr(0, start.find_first_of(" \t"));
    line = start + " -m " + line;
  }
  // The limit of 300 characters counts the start program put in front; the window title is still
  // the command as given.
  if (line.size() > 300) line.resize(300);
  // The command's words after the program are its arguments.
  const size_t blank = line.find(' ');
  ArgList args = blank != std::string::npos ? make_arglist(line.c_str() + blank + 1, " \t", nullptr, 1) : nullptr;
  proces_header* child = start_in_window(command, line.substr(0, blank), args, parent, nullptr);
  if (args) destroy_arglist(args);
  return child;
}

proces_header* run_prg(const char* program, const char* format, ...) {
  if (!program || !format) return nullptr;
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The whole formatted text is one argument and is not split at blanks.
  const char* const args[] = {text, nullptr};
  return start_in_window(program, program, args, proc_init_process(), nullptr);
}

proces_header* do_shell(const char* format, ...) {
  if (!format) return nullptr;
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Passed through "%s" so that percent signs in the finished text are not read as conversions
  // again.
  return run_prg("oxqstpvtemul", "%s", text);
}

proces_header* ds_start_subprocess(const char* command, proces_header* proc) {
  if (!command || !proc || !may_start_sessions()) return nullptr;
  proces_header* const saved = cpu.proc;
  // The child is started with proc as the current process and gets no new window or group here,
  // unlike in start_in_window.
  cpu.proc = proc;
  proces_header* child = exec_process(command, PROC_RUNNING);
  if (child) child->status_flags &= ~4u;
  cpu.proc = saved;
  return child;
}

void ds_execute_session_file() {
  const char* name = resource("sessions");
  if (!*name) return;
  AlStream* s = open_kse_file("lib/user/%s", name);
  if (!s) {
    log_mesg(kSource, __LINE__, "ds_execute_session_file", 0, "Can't open session file %s/lib/user/%s\n", get_kse(),
             name);
    return;
  }
  char raw[512];
  while (sgets(raw, sizeof raw, s)) {
    // The whole line becomes lower case, so program names and arguments do too.
    std::string line = lower(raw);
    // A "#" ends the line wherever it stands, even inside a word.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    size_t at = line.find_first_not_of(" \t\r\n");
    if (at == std::string::npos) continue;
    const size_t end = line.find_first_of(" \t\r\n", at);
    const std::string program = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    DsMwindowOptions options{};
    std::string arguments;
    // Options introduced by "-": geom x y, iconic; the rest is the argument text.
    std::vector<std::string> words;
    for (size_t p = at; p != std::string::npos && p < line.size();) {
      p = line.find_first_not_of(" \t\r\n", p);
      if (p == std::string::npos) break;
      const size_t e = line.find_first_of(" \t\r\n", p);
      words.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
      p = e;
    }
    size_t k = 0;
    while (k < words.size() && words[k][0] == '-') {
      // For "-geom 10 20 foo" x is 10, y is 20 and "foo" is the first argument. With fewer than
      // two words after it, "-geom" alone is skipped and the rest is read on.
      if (words[k] == "-geom" && k + 2 < words.size()) {
        options.geometry = true;
        options.x = std::atoi(words[k + 1].c_str());
        options.y = std::atoi(words[k + 2].c_str());
        k += 3;
      } else if (words[k] == "-iconic") {
        options.iconic = true;
        ++k;
      } else {
        ++k;
      }
    }
    std::vector<const char*> args;
    for (; k < words.size(); ++k) {
      arguments += (arguments.empty() ? "" : " ") + words[k];
      // These pointers lead into words, which must not change until the program has started.
      args.push_back(words[k].c_str());
    }
    args.push_back(nullptr);
    const std::string command = arguments.empty() ? program : program + " " + arguments;
    start_in_window(command, program, args.data(), cpu.proc ? cpu.proc : proc_init_process(), &options);
  }
  sclose(s);
}

void ds_message(const char* format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const char* prog = resource("3gl_message_prog");
  if (!*prog) prog = "vuradudide";
  proces_header* child = exec_process(prog, PROC_RUNNING);
  // If the program can't be started, the text goes to stderr and the caller goes on without
  // sleeping.
  if (!child) {
    std::fprintf(stderr, "%s\n%s\n", text, MR_MSG_TKST);
    return;
  }
  // Two arguments as they are, never split at blanks.
  const char* const argv[] = {text, MR_MSG_TKST, nullptr};
  gen_arg_tbl_ptr(0, child, argv);
  // The caller waits for the program (its end wakes it).
  if (cpu.proc && cpu.proc != proc_init_process()) proc_sleep_current(0);
}
