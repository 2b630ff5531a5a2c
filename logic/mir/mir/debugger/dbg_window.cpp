// The debugger's console on the display server: a main window of its own
// with the debugger's button bar, a title line, the command window and the
// information window side by side below it, and the source window under
// them. The command line and the prompts are fields read by the field
// editor from the process's events; a stop never waits: without input the
// process sleeps and the interpreter comes back when input comes.
#include "logic/mir/mir/debugger/dbg_window.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "logic/mir/ds_link/ds_bar.h"
#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/dbg_int.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_texts.h"
#include "ui/lib/ds_1/ds_hooks.h"

namespace {

constexpr int32_t kHighlight = 1;  // attribute of highlighted text
constexpr int kTitleRows = 2;
constexpr int kEventPress = 1;
constexpr int kEventKey = 4;
constexpr int kEventResize = 6;
constexpr int kEventButton = 17;
// The user closed a window (its id in the first value).
constexpr int kEventClosed = 28;
// The command area in the process's own main window.
constexpr int kAreaColumn = 80, kAreaLines = 11, kAreaColumns = 52;

bool g_own_window = true;

struct Screen {
  int32_t mwindow = 0, bar = 0, title = 0, command = 0, info = 0, source = 0;
  // The display process group of the debugger's own windows (0 in the
  // process's window, whose group is the process's).
  int32_t group = 0;
  bool borrowed = false;  // the process's own main window
  int column = 0;         // where the debugger's windows begin
  int lines = 0, columns = 0, split = 0;
  DbgSettings made;  // the settings the windows were made for
  DbgBox made_command, made_source;  // and the places "cc" and "cs" gave
  int source_rows = 0, source_columns = 0;
  // The stack window group: a main window of its own with its button bar,
  // a title line, the stack information window and a command window.
  struct Stack {
    int32_t mwindow = 0, bar = 0, title = 0, info = 0, command = 0;
    int lines = 0, columns = 0;
  } stack;
  std::string prefill;      // the text the line was last prefilled with
  bool prompted = false;    // the prompt of the current line is written
  // What the source window shows.
  const DbgSource* shown = nullptr;
  int32_t first = 1, cursor = 0, exec = 0;
  int nbp = -1;
};

std::map<int32_t, Screen> g_screens;
// What the debugger wrote for a process before its windows were made (the
// source loaded at the first stop): shown in the command window once made.
std::map<int32_t, std::string> g_early;

proces_header* current() { return cpu.proc; }

Screen* screen_of(proces_header* p) {
  if (p == nullptr) return nullptr;
  auto it = g_screens.find(p->pid);
  return it == g_screens.end() ? nullptr : &it->second;
}

// Text with the debugger's marks: "\a" beeps, bytes 140 and 139 and escape
// "4"/"0" switch highlighting on and off.
void write_marked(int32_t pid, int32_t window, const char* text) {
  std::string run;
  auto flush = [&] {
    if (!run.empty()) ds_waddstr(pid, window, run.c_str());
    run.clear();
  };
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0x1B && p[1] != '\0') {
      flush();
      ++p;
      if (*p == '4') ds_wattron(pid, window, kHighlight);
      else if (*p == '0') ds_wattroff(pid, window, kHighlight);
      continue;
    }
    if (c == '\a') {
      flush();
      ds_beep(pid, window);
    } else if (c == 140 || c == 143) {
      flush();
      ds_wattron(pid, window, kHighlight);
    } else if (c == 139) {
      flush();
      ds_wattroff(pid, window, kHighlight);
    } else if (c != '\f') {
      run += static_cast<char>(c);
    }
  }
  flush();
  ds_wrefresh(pid, window, 37);
}

// The title line, the command and information windows side by side and
// the source window, in the sizes of the settings.
void make_windows(proces_header* p, Screen& s, const DbgRecord* d) {
  const DbgSettings& set = d->settings;
  const int32_t pid = p->pid;
  s.made = set;
  s.lines = set.l;
  s.columns = set.c;
  s.split = set.sp;
  int row = 0;
  if (s.borrowed) {
    // Beside the application's screen the area is too narrow to split:
    // the information goes to the command window. "cc" and "cs" may have
    // placed the windows elsewhere.
    s.made_command = d->command_box;
    s.made_source = d->source_box;
    s.columns = kAreaColumns;
    s.split = kAreaLines;
    s.column = kAreaColumn;
    if (d->command_box.lines != 0) {
      row = d->command_box.line - 1;
      s.column = d->command_box.column - 1;
      s.columns = d->command_box.columns;
      s.split = d->command_box.lines;
    }
  } else if (ds_get_server_type() == 2) {
    // A server of type 2 shows the debugger's window 80 columns wide.
    s.columns = 80;
    s.split = kAreaLines;
  }
  const int area = std::max(1, s.split - kTitleRows);
  s.title = ds_newwin(pid, s.mwindow, s.column, row, s.columns, kTitleRows, 7, 0);
  if (s.borrowed) {
    s.command = s.info = ds_newwin(pid, s.mwindow, s.column, row + kTitleRows, s.columns, area, 7, 0);
  } else {
    const int half = s.columns / 2;
    s.command = ds_newwin(pid, s.mwindow, s.column, kTitleRows, half, area, 7, 0);
    s.info = ds_newwin(pid, s.mwindow, s.column + half, kTitleRows, s.columns - half, area, 7, 0);
  }
  int source_row = row + s.split, source_column = s.column;
  s.source_rows = std::max(3, s.lines - s.split);
  s.source_columns = s.columns;
  if (s.borrowed) {
    s.source_rows = std::max(3, s.lines - kAreaLines);
    if (d->source_box.lines != 0) {
      source_row = d->source_box.line - 1;
      source_column = d->source_box.column - 1;
      s.source_rows = d->source_box.lines;
      s.source_columns = d->source_box.columns;
    }
  }
  s.source = ds_newwin(pid, s.mwindow, source_column, source_row, s.source_columns, s.source_rows, 7, 0);
  ds_scroll_on(pid, s.command);
  if (s.info != s.command) ds_scroll_on(pid, s.info);
  s.shown = nullptr;  // the source is drawn again
  s.prompted = false;
}

void destroy_windows(int32_t pid, const Screen& s) {
  for (const int32_t w : {s.title, s.command, s.source}) ds_destroy_window(pid, w);
  if (s.info != s.command) ds_destroy_window(pid, s.info);
}

// What the debugger wrote before its windows were made.
void show_early(int32_t pid, const Screen& s) {
  auto early = g_early.find(pid);
  if (early == g_early.end()) return;
  write_marked(pid, s.command, early->second.c_str());
  g_early.erase(early);
}

// The stack window group's title, information and command windows in its
// main window of the stack settings' size.
constexpr int kStackCommandRows = 3;

void make_stack_windows(int32_t pid, Screen::Stack& k, const DbgSettings& set) {
  k.lines = set.sl;
  k.columns = set.sc;
  ds_set_mwindow_size(pid, k.mwindow, 1, k.columns, k.lines);
  const int info_rows = std::max(1, k.lines - kTitleRows - kStackCommandRows);
  k.title = ds_newwin(pid, k.mwindow, 0, 0, k.columns, kTitleRows, 7, 0);
  k.info = ds_newwin(pid, k.mwindow, 0, kTitleRows, k.columns, info_rows, 7, 0);
  k.command = ds_newwin(pid, k.mwindow, 0, kTitleRows + info_rows, k.columns, kStackCommandRows, 7, 0);
  ds_scroll_on(pid, k.info);
  ds_scroll_on(pid, k.command);
}

void close_stack(int32_t pid, Screen& s) {
  if (s.stack.mwindow != 0) ds_destroy_window(pid, s.stack.mwindow);
  s.stack = Screen::Stack{};
}

// Opens, closes or lays out again the stack window group as the record
// wants it (commands "swin", "H", "ds", the Close button, a resize).
void sync_stack(proces_header* p, Screen& s, DbgRecord* d) {
  const int32_t pid = p->pid;
  const bool wanted = d->stack_window && !s.borrowed && ds_get_server_type() != 2;
  Screen::Stack& k = s.stack;
  if (!wanted) {
    close_stack(pid, s);
    return;
  }
  const DbgSettings& set = d->settings;
  if (k.mwindow != 0) {
    if (k.lines == set.sl && k.columns == set.sc) return;
    for (const int32_t w : {k.title, k.info, k.command}) ds_destroy_window(pid, w);
    make_stack_windows(pid, k, set);
    return;
  }
  k.mwindow = ds_create_mwindow(pid, s.group, MR_DEBUGGER, 1, 1, nullptr);
  k.bar = ds_create_bar(pid, k.mwindow, 0);
  ds_create_bar_button(pid, k.bar, DBG_BUT_CLOSE_STACK, "Close", 0);
  ds_create_bar_button(pid, k.bar, DBG_BUT_STACK, MR_DBG_STACK_BUT, 0);
  ds_create_bar_button(pid, k.bar, DBG_BUT_STACK_DETAILED, "Stack Detailed", 0);
  make_stack_windows(pid, k, set);
  if (d->current != nullptr) {
    char title[600];
    std::snprintf(title, sizeof title, MR_DBG_SRCTIT, d->current->file.c_str(), p->obj_name, static_cast<long>(pid));
    ds_change_mwindow_title(pid, k.mwindow, (std::string(title) + " (stack and variables)").c_str());
  }
  ds_map_window(pid, k.mwindow);
}

void make_screen(proces_header* p, DbgRecord* d) {
  Screen& s = g_screens[p->pid];
  const DbgSettings& set = d->settings;
  const int32_t pid = p->pid;
  if (s.mwindow != 0) {
    // "split", "width" and the split buttons change the layout: the
    // windows are made again in the new sizes (beside the application's
    // screen the area keeps its size).
    if (s.borrowed) {
      if (d->command_box == s.made_command && d->source_box == s.made_source) return;
      destroy_windows(pid, s);
      make_windows(p, s, d);
      return;
    }
    if (set.l == s.made.l && set.c == s.made.c && set.sp == s.made.sp) return;
    destroy_windows(pid, s);
    make_windows(p, s, d);
    ds_set_mwindow_size(pid, s.mwindow, 1, s.columns, s.lines);
    return;
  }
  if (!g_own_window && p->ds_mwindow != 0) {
    s.mwindow = p->ds_mwindow;
    s.borrowed = true;
    make_windows(p, s, d);
    write_marked(pid, s.command, "Type \"help\" or \"?\" for command reference");
    show_early(pid, s);
    return;
  }
  // Its own windows have a group of their own: what is typed in them is
  // the debugger's, and the application's input waits in its group.
  s.group = ds_create_debugger_group(pid);
  if (s.group == 0) s.group = p->pgrp;
  s.mwindow = ds_create_mwindow(pid, s.group, MR_DEBUGGER, 1, 1, nullptr);
  // The programs the debugger starts (help, printing) show in it.
  ds_set_debugger_window(pid, s.mwindow);
  ds_set_mwindow_size(pid, s.mwindow, 1, ds_get_server_type() == 2 ? 80 : set.c, set.l);
  s.bar = ds_create_bar(pid, s.mwindow, 0);
  const struct {
    int item;
    const char* label;
  } buttons[] = {
      {DBG_BUT_CONTINUE, MR_DBG_CONTINUE_BUT}, {DBG_BUT_STEP, MR_DBG_STEP_BUT},
      {DBG_BUT_NEXT, MR_DBG_NEXT_BUT},         {DBG_BUT_RETURN, MR_DBG_RETURN_BUT},
      {DBG_BUT_BACK, MR_DBG_BACK_BUT},         {DBG_BUT_STACK, MR_DBG_STACK_BUT},
      {DBG_BUT_PAGE_UP, MR_DBG_PGUP_BUT},      {DBG_BUT_PAGE_DOWN, MR_DBG_PGDN_BUT},
      {DBG_BUT_QUIT, MR_DBG_QUIT_BUT},         {DBG_BUT_STATUS, MR_DBG_STATUS_BUT},
      {DBG_BUT_HELP, MR_DBG_HELP_BUT},         {DBG_BUT_BREAK, "Break"},
      {DBG_BUT_SPLIT_PLUS, "Split+5"},         {DBG_BUT_SPLIT_MINUS, "Split-5"},
  };
  for (const auto& b : buttons) ds_create_bar_button(pid, s.bar, b.item, b.label, 0);
  make_windows(p, s, d);
  // The window's title names the source, the main object and the process.
  if (d->current != nullptr) {
    char title[512];
    std::snprintf(title, sizeof title, MR_DBG_SRCTIT, d->current->file.c_str(), p->obj_name, static_cast<long>(pid));
    ds_change_mwindow_title(pid, s.mwindow, title);
  }
  ds_map_window(pid, s.mwindow);
  write_marked(pid, s.command, "Type \"help\" or \"?\" for command reference");
  show_early(pid, s);
}

}  // namespace

// ---- The source window

std::string dbg_source_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') {
      do out += ' ';
      while (out.size() % 8 != 0);
    } else if (u < 0x20 || u == 0x7F) {
      out += '^';
      out += static_cast<char>((u + 64) & 0x7F);
    } else {
      out += c;
    }
  }
  return out;
}

int32_t dbg_scroll_first(int32_t first, int32_t before, int32_t cursor, int rows) {
  if (rows < 1) return std::max<int32_t>(1, cursor);
  const int margin = std::min(2, rows / 4 + 1);
  const int lower = rows - margin + 1;
  const int32_t at = cursor - first + 1;  // the cursor's row, from 1
  if (at >= margin && at <= lower) return first;
  if (before != 0 && (cursor - before == 1 || before - cursor == 1))
    first += at < margin ? -1 : 1;
  else
    first = cursor - rows / 2;
  return std::max<int32_t>(1, first);
}

namespace {

void draw_source(proces_header* p, Screen& s, DbgRecord* d) {
  const DbgSource* src = d->shown;
  const int rows = s.source_rows;
  if (src == nullptr) return;
  const int32_t before = src == s.shown ? s.cursor : 0;
  int32_t first = src == s.shown ? s.first : 1;
  // A new stop whose line has left the window comes into its middle.
  if (d->exec_line != s.exec && (d->exec_line < first || d->exec_line >= first + rows))
    first = std::max<int32_t>(1, d->exec_line - rows / 2);
  first = dbg_scroll_first(first, before, d->cursor, rows);
  if (src == s.shown && first == s.first && d->cursor == s.cursor && d->exec_line == s.exec && src->nbp == s.nbp)
    return;
  s.shown = src;
  s.first = first;
  s.cursor = d->cursor;
  s.exec = d->exec_line;
  s.nbp = src->nbp;
  const int32_t pid = p->pid;
  ds_cl_screen(pid, s.source, 0, 0, rows, s.source_columns);
  for (int r = 0; r < rows; ++r) {
    const int32_t line = first + r;
    if (line > src->nlines && line > static_cast<int32_t>(src->text.size())) break;
    ds_wmove(pid, s.source, r, 0);
    const bool bp = line >= 1 && line < static_cast<int32_t>(src->bp.size()) && src->bp[static_cast<size_t>(line)] != 0;
    std::string text = line == d->exec_line ? ">" : " ";
    char number[16];
    std::snprintf(number, sizeof number, "%04d", line);
    text += bp ? '\x8f' + std::string(number) + '\x8b' : std::string(number);
    text += ": ";
    if (line <= static_cast<int32_t>(src->text.size())) text += dbg_source_text(src->text[static_cast<size_t>(line - 1)]);
    if (line == d->cursor) text = "\x8c" + text + "\x8b";
    write_marked(pid, s.source, text.c_str());
  }
  ds_wrefresh(pid, s.source, 37);
}

// ---- The command line

// The command line's field: the history keys, Escape and '?' end it as
// Enter does.
constexpr const char* kCommandOptions = "FL='^J^K^U^D\\E?'FILL=' '";
constexpr int kCommandLength = 255;
// A prompt's answer: a short field ended by Enter.
constexpr const char* kPromptOptions = "FILL=' '";
constexpr int kPromptLength = 20;

// The command a finished field gives: an empty line is a blank; a field
// left by one of its ending keys (which end it only before the first
// character, where a history entry shown is not yet edited) is that key
// alone.
std::string command_text(const std::string& text, uint16_t last_key) {
  switch (last_key) {
    case DBG_KEY_DOWN:
    case DBG_KEY_UP:
    case DBG_KEY_PAGE_UP:
    case DBG_KEY_PAGE_DOWN:
    case DBG_KEY_ESCAPE:
    case '?': return std::string(1, static_cast<char>(last_key));
    default: break;
  }
  return text.find_first_not_of(' ') == std::string::npos ? std::string(" ") : text;
}

// The process's own events (a window closed), then its debugger's group's
// (the process's group without windows of the debugger's own).
int peek_event(proces_header* p, DsEvent* event) { return ds_peek_event(p, event); }
int next_event(proces_header* p, DsEvent* event) { return ds_next_event(p, event); }

// An event that is the debugger's, not the command field's: true with
// `in` filled.
bool window_event(const Screen& s, const DsEvent& event, DbgInput* in) {
  if (event.type == kEventButton) {
    in->kind = DbgInput::button;
    in->number = event.value[1];
    return true;
  }
  if (event.type == kEventPress && event.value[0] == s.source && s.shown != nullptr) {
    // A click in the source window: its column and row count from 1; the
    // line is the one shown on that row.
    in->kind = DbgInput::clicked;
    in->number = s.first + event.value[2] - 1;
    in->column = event.value[1] - 1;
    in->click = event.value[4];
    return true;
  }
  if (event.type == kEventClosed && event.value[0] != 0 &&
      (event.value[0] == s.stack.mwindow || event.value[0] == s.mwindow)) {
    // The stack window closed closes that window only; the debugger's main
    // window (or the process's window it draws in) ends the process.
    in->kind = event.value[0] == s.stack.mwindow ? DbgInput::closed_stack : DbgInput::closed;
    return true;
  }
  if (event.type == kEventResize && event.value[0] != 0 &&
      (event.value[0] == s.stack.mwindow || (event.value[0] == s.mwindow && !s.borrowed))) {
    in->kind = event.value[0] == s.stack.mwindow ? DbgInput::resize_stack : DbgInput::resize;
    in->columns = event.value[1];
    in->lines = event.value[2];
    return true;
  }
  return false;
}

// Nothing to act on yet: the process sleeps until display input comes.
void sleep_for_input(proces_header* p) {
  p->ds_flags |= DS_PROC_WAIT_EVENT;
  cpu.run_flags |= WANTS_INPUT;
}
void woken(proces_header* p) {
  p->ds_flags &= ~static_cast<uint32_t>(DS_PROC_WAIT_EVENT);
  cpu.run_flags &= ~static_cast<uint32_t>(WANTS_INPUT);
}

// One step of a field in a command window at its cursor: the field
// editor draws it with its initial text and reads the keys queued; the
// debugger's own events (buttons, clicks in the source window, closes and
// resizes) end it with nothing typed. True when the field or an event gave
// `in` (a finished field's text also in `text`); false while waiting, the
// process sleeping until display input comes.
bool field_step(proces_header* p, const Screen& s, int32_t window, const std::string& initial, const char* options,
                int maxl, DbgInput* in, std::string* text) {
  const int columns = window == s.stack.command && s.stack.mwindow != 0 ? s.stack.columns
                      : s.command == s.info                            ? s.columns
                                                                       : s.columns / 2;
  for (;;) {
    DsEvent event{};
    const bool queued = peek_event(p, &event) != 0;
    if (queued) woken(p);
    DbgInput taken;
    if (queued && window_event(s, event, &taken)) {
      // A field under way ends on it (and takes it off the queue); a
      // closed window is never the field's, the editor would drop it.
      if (ds_field_input_active(p) && event.type != kEventClosed)
        ds_rwinput(window, 0, 0, text, initial.c_str(), 0, maxl, maxl, options, nullptr);
      else
        next_event(p, &event);
      *in = taken;
      return true;
    }
    if (queued && !ds_field_input_active(p) && event.type != kEventKey) {
      next_event(p, &event);  // nothing for the debugger
      continue;
    }
    int32_t row = 0, column = 0;
    std::string shown = options;
    if (!ds_field_input_active(p)) {
      // The field shows what fits on the rest of the line and scrolls.
      ds_get_row_column(p->pid, window, &row, &column);
      shown += "LEN" + std::to_string(std::max(1, columns - column - 1));
    }
    uint16_t last_key = 0;
    const int code = ds_rwinput(window, row, column, text, initial.c_str(), 0, maxl, maxl, shown.c_str(), &last_key);
    if (code == DS_INPUT_FINISHED) {
      in->kind = DbgInput::line;
      in->text = command_text(*text, last_key);
      return true;
    }
    if (code == DS_INPUT_NO_EVENT || code == DS_INPUT_WAITING) break;
  }
  sleep_for_input(p);
  return false;
}

bool available(proces_header*) { return ds_server_is_running == 1; }

DbgInput read(proces_header* p, const char* prefill) {
  DbgInput in;
  DbgRecord* d = dbg_record(p);
  if (d == nullptr || ds_server_is_running != 1) {
    in.kind = DbgInput::unavailable;
    return in;
  }
  make_screen(p, d);
  Screen& s = g_screens[p->pid];
  sync_stack(p, s, d);
  if (d->redraw) {
    d->redraw = false;
    s.shown = nullptr;
  }
  draw_source(p, s, d);
  const std::string fill = prefill != nullptr ? prefill : "";
  if (!ds_field_input_active(p) && (!s.prompted || fill != s.prefill)) {
    s.prefill = fill;
    s.prompted = true;
    write_marked(p->pid, s.command, "\n\r> ");
  }
  std::string text;
  if (field_step(p, s, s.command, fill, kCommandOptions, kCommandLength, &in, &text)) s.prompted = false;
  return in;
}

// While the stack window group is open, the debugger's title, command and
// information output goes to its windows.
void title(const char* text) {
  proces_header* p = current();
  Screen* s = screen_of(p);
  if (s == nullptr) return;
  const bool stack = s->stack.mwindow != 0;
  const int32_t window = stack ? s->stack.title : s->title;
  ds_cl_screen(p->pid, window, 0, 0, kTitleRows, stack ? s->stack.columns : s->columns);
  ds_wmove(p->pid, window, 0, 0);
  write_marked(p->pid, window, text);
}

void to_window(int32_t Screen::*which, int32_t Screen::Stack::*in_stack, const char* text) {
  proces_header* p = current();
  Screen* s = screen_of(p);
  if (s == nullptr) {
    if (p != nullptr && dbg_record(p) != nullptr && ds_server_is_running == 1)
      g_early[p->pid] += text != nullptr ? text : "";
    else
      dbg_standin_console().command(text);
    return;
  }
  if (s->stack.mwindow != 0) {
    write_marked(p->pid, s->stack.*in_stack, text);
    return;
  }
  s->prompted = false;
  write_marked(p->pid, s->*which, text);
}

void command(const char* text) { to_window(&Screen::command, &Screen::Stack::command, text); }
void info(const char* text) { to_window(&Screen::info, &Screen::Stack::info, text); }

int info_lines() {
  Screen* s = screen_of(current());
  if (s != nullptr && s->stack.mwindow != 0) return std::max(1, s->stack.lines - kTitleRows - kStackCommandRows);
  return s != nullptr ? std::max(1, s->split - kTitleRows) : 24;
}
int info_columns() {
  Screen* s = screen_of(current());
  if (s == nullptr) return 80;
  if (s->stack.mwindow != 0) return s->stack.columns;
  return s->info == s->command ? s->columns : s->columns - s->columns / 2;
}
int pending(proces_header* p) { return ds_pending_events(p); }
bool own_window(proces_header* p) {
  Screen* s = screen_of(p);
  return s == nullptr || !s->borrowed;
}

void forget(proces_header* p) {
  g_early.erase(p->pid);
  auto it = g_screens.find(p->pid);
  if (it == g_screens.end()) return;
  if (ds_server_is_running == 1) {
    // The process's own window stays: only the debugger's part of it goes.
    close_stack(p->pid, it->second);
    if (it->second.borrowed)
      destroy_windows(p->pid, it->second);
    else
      ds_destroy_window(p->pid, it->second.mwindow);
  }
  ds_set_debugger_window(p->pid, 0);
  if (it->second.group != p->pgrp) ds_destroy_debugger_group(p->pid, it->second.group);
  g_screens.erase(it);
}

}  // namespace

DbgReply dbg_prompt_answer(proces_header* p, const char*, const char* default_answer, std::string* answer) {
  const std::string fallback = default_answer != nullptr ? default_answer : "";
  Screen* s = screen_of(p);
  if (s == nullptr || ds_server_is_running != 1) {
    *answer = fallback;
    return DbgReply::answered;
  }
  // The answer is a field after the prompt, the default answer in it.
  const int32_t window = s->stack.mwindow != 0 ? s->stack.command : s->command;
  DbgInput in;
  std::string text;
  if (!field_step(p, *s, window, fallback, kPromptOptions, kPromptLength, &in, &text)) return DbgReply::waiting;
  if (in.kind != DbgInput::line) return DbgReply::declined;
  *answer = text;
  return DbgReply::answered;
}

void dbg_raise_stack_window(proces_header* p) {
  Screen* s = p != nullptr ? screen_of(p) : nullptr;
  if (s == nullptr || s->stack.mwindow == 0 || ds_server_is_running != 1) return;
  ds_make_first_window(p->pid, s->stack.mwindow);
}

void dbg_window_install(bool own_main_window) {
  g_own_window = own_main_window;
  static const bool hooked = proc_add_end_hook(forget) == 0;
  (void)hooked;
  const DbgConsole console{available,  read,         dbg_prompt_answer, title,     command, info,
                           info_lines, info_columns, pending,           own_window};
  dbg_set_console(&console);
}
