// The field editor on the display link: one field input per process, edited
// key by key from the process's event queues and drawn with the
// character-window senders, or handed to a type-2 display server that
// edits fields itself. ds_rwinput waits cooperatively (the process blocks
// and the call runs again when an event arrives); ds_datainput waits with
// the whole machine.
#include "logic/mir/ds_link/ds_finput.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_keyboard.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/lib/mb/vss_bidi.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Display flags of the process record.
constexpr uint32_t kEditorActive = 0x01000000;  // a local input goes on at the next call
constexpr uint32_t kServerInput = 0x00800000;   // the server's FieldInput was sent; its reply is awaited

// Event types the editor acts on.
enum : int32_t {
  EV_BUTTON_PRESS = 1,
  EV_KEY_PRESS = 4,
  EV_RESIZE = 6,
  EV_MENU_SELECT = 7,
  EV_BUTTON_DPRESS = 14,
  EV_BUTTON_SELECT = 17,
  EV_BUCKET = 18,
  EV_CHANNEL = 37,
};

constexpr int32_t kReverse = 1024, kUnderline = 2048;
constexpr int kMaxTypeAhead = 255;

// What the link keeps of a process's field input.
struct FieldEdit {
  InputFieldState st;
  bool cursor_shown = false;
  bool sub_object = false;  // the input sub-object of a server with flag 0x10
  bool messaged = false;    // a message was shown (its program holds the process)
  DsFieldOffer offer;
};

// Shared: reading the display input inside a step may end the process
// (the server hung up), and the step still holds its state.
std::unordered_map<int32_t, std::shared_ptr<FieldEdit>>& inputs() {
  static std::unordered_map<int32_t, std::shared_ptr<FieldEdit>> table;
  return table;
}

std::shared_ptr<FieldEdit> hold(proces_header* p) {
  auto& slot = inputs()[p->pid];
  if (!slot) slot = std::make_shared<FieldEdit>();
  return slot;
}

FieldEdit& input_of(proces_header* p) { return *hold(p); }

bool under_debugger(const proces_header* p) { return (p->ds_flags & DS_PROC_DEBUGGER) != 0; }

int32_t server_flags() {
  int32_t values[9] = {};
  dslink::ds_get_server_data(values, 9);
  return values[8];
}

bool resource_on(const char* name) {
  const char* v = ds_session_resource(name);
  return v != nullptr && *v != '\0' && *v != '0';
}

// The character a fill option or input_ch gives for the rest of the field:
// 'r' and 'u' are blanks in reverse or underline video.
int32_t fill_attribute(char fill) { return fill == 'r' ? kReverse : fill == 'u' ? kUnderline : 0; }

void show_cursor(proces_header* p, FieldEdit& f) {
  if (f.cursor_shown) return;
  ds_on_cursor(p->pid, f.st.window);
  f.cursor_shown = true;
}

// Draws the field: the visible part of the text from the display start,
// overflow markers at either edge, the fill up to maxbytes and blanks
// beyond; plain drawing (the end of an input) has blank fill and no
// attribute and starts at the text's start.
void draw(proces_header* p, FieldEdit& f, bool plain) {
  InputFieldState& st = f.st;
  const int32_t pid = p->pid, w = st.window;
  const int width = st.display_length > 0 ? st.display_length : 0;
  const std::string& t = st.text;
  if (plain) {
    st.display_start = 0;
  } else {
    // The cursor stays inside the field: the display start moves by whole
    // characters until the cursor's column is visible.
    if (st.cursor < st.display_start) st.display_start = st.cursor;
    auto needed = [&] {
      const int under = st.cursor < t.size() ? fe_columns(t, st.cursor, fe_next(t, st.cursor)) : 1;
      return fe_columns(t, st.display_start, st.cursor) + under;
    };
    while (st.display_start < st.cursor && needed() > width) st.display_start = fe_next(t, st.display_start);
  }
  if (f.cursor_shown) ds_off_cursor(pid, w);
  ds_wmove(pid, w, st.row, st.col);
  if (!(st.flags & FE_PRIVATE)) {
    // The characters that fit from the display start.
    size_t stop = st.display_start;
    int shown_width = 0;
    while (stop < t.size()) {
      const size_t next = fe_next(t, stop);
      const int cw = fe_columns(t, stop, next);
      if (shown_width + cw > width) break;
      shown_width += cw;
      stop = next;
    }
    std::string shown = t.substr(st.display_start, stop - st.display_start);
    // The overflow markers take the first or last column; a wider character
    // there gives way to the marker and blanks. Right-to-left fields
    // exchange them.
    const bool rtl = (st.flags & FE_BIDI) != 0;
    const char before = rtl ? fe_ghost_end() : fe_ghost_start(), after = rtl ? fe_ghost_start() : fe_ghost_end();
    if (!shown.empty() && st.display_start > 0) {
      const size_t first = fe_next(shown, 0);
      const int cw = fe_columns(shown, 0, first);
      shown.replace(0, first, std::string(1, before).append(cw > 1 ? cw - 1 : 0, ' '));
    }
    if (!shown.empty() && stop < t.size()) {
      const size_t last = fe_prev(shown, shown.size());
      const int cw = fe_columns(shown, last, shown.size());
      shown.replace(last, std::string::npos, std::string(cw > 1 ? cw - 1 : 0, ' ') + after);
    }
    const int32_t attribute = plain ? 0 : fill_attribute(st.fill);
    const char fill = plain || attribute != 0 ? ' ' : st.fill;
    // Fill characters stand where text may still go (up to maxbytes).
    const int start_col = fe_columns(t, 0, st.display_start);
    const int end = start_col + width;
    const int limit = st.maxbytes > 0 ? st.maxbytes : 0;
    const int text_end = start_col + shown_width;
    const int fill_end = limit < text_end ? text_end : limit < end ? limit : end;
    if (rtl) {
      // Reversed for display: the blanks beyond maxbytes first, then the
      // fill and the text in reverse order.
      std::vector<char> reversed(shown.size() + 1, '\0');
      VSSreverse_vssmbs(reversed.data(), shown.c_str(), static_cast<int>(shown.size()));
      if (end > fill_end) ds_wnaddch(pid, w, ' ', end - fill_end);
      if (attribute != 0) ds_wattron(pid, w, attribute);
      if (fill_end > text_end) ds_wnaddch(pid, w, fill, fill_end - text_end);
      if (!shown.empty()) ds_print_primitive(pid, w, reversed.data(), static_cast<int32_t>(shown.size()));
      if (attribute != 0) ds_wattroff(pid, w, attribute);
    } else {
      if (attribute != 0) ds_wattron(pid, w, attribute);
      if (!shown.empty()) ds_print_primitive(pid, w, shown.data(), static_cast<int32_t>(shown.size()));
      if (fill_end > text_end) ds_wnaddch(pid, w, fill, fill_end - text_end);
      if (attribute != 0) ds_wattroff(pid, w, attribute);
      if (end > fill_end) ds_wnaddch(pid, w, ' ', end - fill_end);
    }
  } else if (plain && width > 0) {
    ds_wnaddch(pid, w, ' ', width);
  }
  // The cursor's column; right to left counted from the field's right end.
  int at = plain ? 0 : fe_columns(t, st.display_start, st.cursor);
  if (st.flags & FE_BIDI) at = width > 0 ? width - 1 - at : 0;
  ds_wmove(pid, w, st.row, st.col + at);
  if (f.cursor_shown) ds_on_cursor(pid, w);
  if (!(st.flags & FE_DISPLAY_ONLY)) ds_wrefresh(pid, w, 37);
}

void sub_object(proces_header* p, FieldEdit& f, bool create) {
  const int32_t pid = p->pid, w = f.st.window;
  if (create) {
    DsSetRequest(ChangeObject, pid, w);
    DsSetAttribute(DsNsetState, 6);
    DsSendRequest();
    DsSetRequest(CreateSubObject, pid, 0);
    DsSetAttribute(DsNparent, w);
    DsSetAttribute(DsNrow, f.st.row);
    DsSetAttribute(DsNcolumn, f.st.col);
    DsSetAttribute(DsNrows, 1);
    DsSetAttribute(DsNcolumns, f.st.display_length);
    DsSendRequest();
  } else {
    DsSetRequest(DestroySubObject, pid, 0);
    DsSetAttribute(DsNparent, w);
    DsSendRequest();
    DsSetRequest(ChangeObject, pid, w);
    DsSetAttribute(DsNsetState, 7);
    DsSendRequest();
  }
  f.sub_object = create;
}

// The -dbgdata traces of an input's start and end.
bool tracing() { return (DEBUG_LEVEL & 0x1) != 0; }

void trace(int32_t pid, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(int32_t pid, const char* format, ...) {
  char line[1200];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  ds_send_message(pid, 1, "%s", line);
}

void trace_start(proces_header* p, const InputFieldState& st, const char* options) {
  const int32_t pid = p->pid;
  trace(pid, "** data.input (pid %d, gid %d, wid %d, line %d, col %d):\n", pid, p->pgrp, st.window, st.row, st.col);
  trace(pid, "\toptions  '%s'\n", options != nullptr ? options : "");
  trace(pid, "\toinp     '%s'\n", st.initial.c_str());
  trace(pid, "\tminl     %d\n", st.minl);
  trace(pid, "\tmaxl     %d\n", st.maxl);
  trace(pid, "\tmaxbytes %d\n", st.maxbytes);
  trace(pid, "\tbytes    %d\n", static_cast<int>(st.text.size()));
  trace(pid, "\tsiz      %d\n", st.display_length);
  trace(pid, "\tflags    %o (octal)\n", st.flags);
}

void trace_end(proces_header* p, const InputFieldState& st, const std::string& result) {
  const int32_t pid = p->pid;
  const int width = st.display_length > 0 ? st.display_length : 0;
  const char* ghost = fe_columns(st.text, st.display_start, st.text.size()) > width ? "at end of string"
                      : st.display_start > 0                                       ? "at start of string"
                                                                                   : "not present";
  size_t chars = 0;
  for (size_t i = 0; i < st.text.size(); i = fe_next(st.text, i)) ++chars;
  trace(pid, "\tdinp     '%s'\n", result.c_str());
  trace(pid, "\tnchars   %d\n", static_cast<int>(chars));
  trace(pid, "\toutlen   %d\n", static_cast<int>(result.size()));
  trace(pid, "\tghost    %s\n", ghost);
}

// The keyboard direction of the process's main window, told in a
// right-to-left locale (elsewhere the keyboard stays left to right).
void keyboard_direction(proces_header* p, bool right_to_left) {
  if (VSSbidi_locale()) ds_change_kb_lang(p->pid, p->ds_mwindow, right_to_left ? 1 : 0);
}

void start_local(proces_header* p, FieldEdit& f, int32_t window, int32_t row, int32_t column, const char* initial,
                 int minl, int maxl, int maxbytes, const char* options) {
  InputFieldState& st = f.st;
  st.row = static_cast<int16_t>(row);
  st.col = static_cast<int16_t>(column);
  const char input_ch = al_base_res().input_ch;
  const int32_t pid = p->pid;
  fe_start(&st, initial, minl, maxl, maxbytes, options, input_ch != '\0' ? std::string(1, input_ch) : "",
           resource_on("insert_mode"), resource_on("append_mode"),
           [pid](const std::string& text) { ds_send_message(pid, 2, "%s", text.c_str()); });
  st.window = window;
  st.display_start = 0;
  f.cursor_shown = false;
  ds_cursor_shape(pid, window, (st.flags & FE_INSERT) ? 1 : 2);
  keyboard_direction(p, st.rtl_keyboard);
  draw(p, f, false);
  if (tracing()) trace_start(p, st, options);
  if (server_flags() & 0x10) sub_object(p, f, true);
  p->ds_flags |= kEditorActive;
}

// A refused character or a failed check: the text goes to the message
// program, which the process waits for.
auto shower(FieldEdit& f) {
  return [&f](const std::string& text) {
    f.messaged = true;
    ds_message("%s", text.c_str());
  };
}

// The end of a local input: the field drawn plainly, the result by the
// ending.
int end_local(proces_header* p, FieldEdit& f, int code, std::string* result) {
  InputFieldState& st = f.st;
  if (f.cursor_shown) ds_off_cursor(p->pid, st.window);
  f.cursor_shown = false;
  // The overflow marker as the field stood (the plain drawing scrolls back).
  if (tracing()) trace_end(p, st, st.last_key == 0 ? st.text : fe_result(&st));
  draw(p, f, true);
  if (f.sub_object) sub_object(p, f, false);
  p->ds_flags &= ~kEditorActive;
  if (code == DS_INPUT_BUTTON || code == DS_INPUT_RESIZED || code == DS_INPUT_SELECTED || code == DS_INPUT_MESSAGE) {
    if (result) *result = st.initial;
    return code;
  }
  if (st.last_key == DS_DEBUGGER_KEY) {
    if (mir_hooks().to_debugger) mir_hooks().to_debugger(p);
    return DS_INPUT_DEBUGGER;
  }
  if (result) *result = fe_result(&st);
  ds_cursor_shape(p->pid, st.window, 2);
  if (st.rtl_keyboard) keyboard_direction(p, false);
  st.rtl_keyboard = false;
  return DS_INPUT_FINISHED;
}

// The last key a selection sets for a process with a debugger record.
uint16_t selection_key(const DsEvent& ev) {
  if (ev.type != EV_BUTTON_SELECT) return 0;
  switch (ev.value[1]) {
    case 6: case 14: return 1027;
    case 15: return 0xFF9A;
    case 16: return 0xFF9B;
    default: return 0;
  }
}

// Editing steps while events are queued: the ending, or 3 when the queue
// is empty.
int local_steps(proces_header* p, FieldEdit& f, std::string* result) {
  InputFieldState& st = f.st;
  if (st.flags & FE_DISPLAY_ONLY) return end_local(p, f, DS_INPUT_FINISHED, result);
  show_cursor(p, f);
  for (;;) {
    uint32_t key = 0, state = 0;
    // Automatic return: the last position was typed into.
    const bool full = st.maxl > 0 && st.cursor >= st.text.size() && fe_columns(st.text, 0, st.cursor) >= st.maxl;
    const bool assumed = !st.first_pass && (st.flags & FE_AUTO_RETURN) && full && !(st.flags & FE_ERROR_PENDING);
    if (assumed) {
      key = 13;
    } else {
      DsEvent ev{};
      const int found = under_debugger(p) ? ds_next_pgrp_event(p, &ev) : ds_next_event(p, &ev);
      if (!found) return DS_INPUT_NO_EVENT;
      if (DsEvent* current = DsGetCurrentEvent(p->pid)) *current = ev;
      switch (ev.type) {
        case EV_KEY_PRESS:
          key = static_cast<uint32_t>(ev.value[1]);
          state = static_cast<uint32_t>(ev.value[2]);
          break;
        case EV_BUTTON_PRESS:
        case EV_BUTTON_DPRESS: {
          const bool elsewhere = ev.value[0] != st.window;
          if (elsewhere && !under_debugger(p)) continue;
          if (!elsewhere && check_mouse_input(&ev, &st)) {
            draw(p, f, false);
            continue;
          }
          if (fe_finish_check(&st, shower(f))) {
            st.last_key = 13;
            return end_local(p, f, DS_INPUT_BUTTON, result);
          }
          draw(p, f, false);
          if (f.messaged) break;
          continue;
        }
        case EV_RESIZE: return end_local(p, f, DS_INPUT_RESIZED, result);
        case EV_MENU_SELECT:
        case EV_BUTTON_SELECT:
          if (p->debugger) st.last_key = selection_key(ev);
          return end_local(p, f, DS_INPUT_SELECTED, result);
        case EV_BUCKET:
        case EV_CHANNEL: return end_local(p, f, DS_INPUT_MESSAGE, result);
        default: continue;  // dropped
      }
    }
    if (f.messaged) {
      // The message program runs first; the input goes on after it.
      f.messaged = false;
      return DS_INPUT_NO_EVENT;
    }
    const bool keyboard = st.rtl_keyboard;
    const FeStep step = fe_key(&st, key, state, shower(f));
    if (st.rtl_keyboard != keyboard) keyboard_direction(p, st.rtl_keyboard);
    switch (step) {
      case FeStep::Finished: return end_local(p, f, DS_INPUT_FINISHED, result);
      case FeStep::Beep:
        ds_beep(p->pid, st.window);
        ds_wrefresh(p->pid, st.window, 37);
        break;
      case FeStep::Continue: draw(p, f, false); break;
    }
    // An assumed Enter that was refused must not be assumed again at once.
    if (assumed) st.flags |= FE_ERROR_PENDING;
    if (f.messaged) {
      f.messaged = false;
      return DS_INPUT_NO_EVENT;
    }
  }
}

// The key presses queued for the process's group, taken off its queue as
// 4-byte big-endian codes (at most 255); its other events are dropped.
std::string type_ahead(proces_header* p) {
  std::string keys;
  DsProcessGroup* g = ds_get_pgrp(p->pgrp);
  if (!g || !g->queue) return keys;
  while (auto* e = static_cast<DsEventElement*>(g->queue->head)) {
    if (e->event.type == EV_KEY_PRESS && keys.size() < 4u * kMaxTypeAhead) {
      const auto code = static_cast<uint32_t>(e->event.value[1]);
      for (int shift = 24; shift >= 0; shift -= 8) keys += static_cast<char>((code >> shift) & 0xFF);
    }
    _DsRemoveListElement(g->queue, e);
    DsFreeEventElement(e);
  }
  return keys;
}

void send_field_input(proces_header* p, int32_t window, int32_t row, int32_t column, const char* initial, int minl,
                      int maxl, int maxbytes, const char* options) {
  const std::string keys = type_ahead(p);
  DsSetRequest(FieldInput, p->pid, window);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumn, column);
  DsSetAttribute(DsNdata, keys.data(), static_cast<int32_t>(keys.size()));
  DsSetAttribute(DsNoinp, initial != nullptr ? initial : "");
  DsSetAttribute(DsNminl, minl);
  DsSetAttribute(DsNmaxl, maxl);
  DsSetAttribute(DsNmaxbytes, maxbytes);
  DsSetAttribute(DsNoptions, options != nullptr ? options : "");
  DsSendRequest();
}

// The server's reply: its text and end key; 10 either way (a reply error
// leaves the result as it was).
int server_reply(proces_header* p, int state, std::string* result, uint16_t* last_key) {
  FieldEdit& f = input_of(p);
  f.st.last_key = 0;
  if (state == DS_REPLY_ARRIVED) {
    int32_t value = 0;
    void* text = nullptr;
    if (DsGetAttribute(p->pid, DsNoinp, &value, &text) && text && result)
      *result = static_cast<const char*>(text);
    f.st.last_key = static_cast<uint16_t>(ds_reply_long(p->pid, DsNreturnValue));
  }
  if (last_key) *last_key = f.st.last_key;
  return DS_INPUT_SERVER;
}

bool server_edits() { return ds_get_server_type() == 2 && dslink::ds_field_input_capability() != 0; }

}  // namespace

bool check_mouse_input(const DsEvent* ev, InputFieldState* st) {
  if (ev->type != EV_BUTTON_PRESS || ev->value[0] != st->window) return false;
  const int32_t column = ev->value[1] - 1, row = ev->value[2] - 1;  // the event counts from 1
  if (row != st->row || column < st->col || column >= st->col + st->display_length) return false;
  // Right-to-left fields count from their right end.
  const int at = (st->flags & FE_BIDI) ? st->display_length - 1 - (column - st->col) : column - st->col;
  st->cursor = fe_at_column(st->text, st->display_start, at);
  return true;
}

int ds_rwinput(int32_t window, int32_t row, int32_t column, std::string* result, const char* initial, int minl,
               int maxl, int maxbytes, const char* options, uint16_t* last_key) {
  proces_header* p = cpu.proc;
  if (!p) return DS_INPUT_FINISHED;
  p->ds_flags &= ~static_cast<uint32_t>(DS_PROC_WAIT_EVENT);
  if (server_edits() || (p->ds_flags & kServerInput)) {
    const int state = ds_cooperative_reply(p->pid, kServerInput, [&] {
      send_field_input(p, window, row, column, initial, minl, maxl, maxbytes, options);
    });
    if (state == 0) return DS_INPUT_WAITING;
    return server_reply(p, state, result, last_key);
  }
  const auto held = hold(p);
  FieldEdit& f = *held;
  if (!(p->ds_flags & kEditorActive)) start_local(p, f, window, row, column, initial, minl, maxl, maxbytes, options);
  const int code = local_steps(p, f, result);
  if (code == DS_INPUT_NO_EVENT) {
    // The waiting convention: the process blocks until an event for it or
    // its group is queued, and the caller runs again.
    p->ds_flags |= DS_PROC_WAIT_EVENT;
    vm_end_slice();
  }
  if (last_key) *last_key = f.st.last_key;
  return code;
}

uint16_t ds_datainput(std::string* result, const char* initial, int minl, int maxl, int maxbytes,
                      const char* options, int32_t window) {
  proces_header* p = cpu.proc;
  if (!p) return 0;
  const auto held = hold(p);
  FieldEdit& f = *held;
  if (server_edits()) {
    int32_t row = 0, column = 0;
    ds_get_row_column(p->pid, window, &row, &column);
    send_field_input(p, window, row, column, initial, minl, maxl, maxbytes, options);
    server_reply(p, ds_blocking_reply(p->pid), result, nullptr);
    return f.st.last_key;
  }
  for (;;) {
    if (!(p->ds_flags & kEditorActive)) {
      int32_t row = 0, column = 0;
      ds_get_row_column(p->pid, window, &row, &column);
      start_local(p, f, window, row, column, initial, minl, maxl, maxbytes, options);
      if (f.st.flags & FE_DISPLAY_ONLY) {
        end_local(p, f, DS_INPUT_FINISHED, result);
        return f.st.last_key;
      }
    }
    const int pending = under_debugger(p) ? ds_pending_pgrp_events(p) : ds_pending_events(p);
    if (pending == 0) {
      // Nothing queued: the whole machine waits for display input. A link
      // that is gone ends the input with the text as it stands.
      if (ds_server_is_running != 1 || !DsSomeThingPending(-1)) {
        end_local(p, f, DS_INPUT_FINISHED, result);
        return f.st.last_key;
      }
      continue;
    }
    const int code = local_steps(p, f, result);
    if (code == DS_INPUT_FINISHED) return f.st.last_key;
    if (p->debugger && code == DS_INPUT_RESIZED) return 0xFF99;
    if (p->debugger && code == DS_INPUT_SELECTED) return f.st.last_key;
    // Other endings are ignored: the input starts again.
  }
}

void ds_winput_restart() {
  proces_header* p = cpu.proc;
  if (!p) return;
  if (server_edits()) {
    const std::string keys = type_ahead(p);
    DsSetRequest(FieldInput, p->pid, input_of(p).st.window);
    DsSetAttribute(DsNrow, 255);
    DsSetAttribute(DsNcolumn, 255);
    DsSetAttribute(DsNdata, keys.data(), static_cast<int32_t>(keys.size()));
    DsSetAttribute(DsNoinp, "");
    DsSetAttribute(DsNminl, 0);
    DsSetAttribute(DsNmaxl, 0);
    DsSetAttribute(DsNmaxbytes, 0);
    DsSetAttribute(DsNoptions, "");
    DsSendRequest();
    DsFlush();
    // The next ds_rwinput waits for the reply without asking again.
    p->ds_flags |= kServerInput | DS_PROC_WAIT_INPUT;
    vm_end_slice();
    return;
  }
  FieldEdit& f = input_of(p);
  f.cursor_shown = false;
  draw(p, f, false);
  show_cursor(p, f);
  ds_cursor_shape(p->pid, f.st.window, 2);
  // The caller runs again when an event arrives (the waiting convention).
  p->ds_flags |= kEditorActive | DS_PROC_WAIT_EVENT;
  vm_end_slice();
}

bool ds_field_input_active(const proces_header* p) { return p && (p->ds_flags & (kEditorActive | kServerInput)); }

InputFieldState* ds_field_input_state(proces_header* p) { return p ? &input_of(p).st : nullptr; }

DsFieldOffer* ds_field_offer(proces_header* p) { return p ? &input_of(p).offer : nullptr; }

void ds_field_input_forget(int32_t pid) { inputs().erase(pid); }
