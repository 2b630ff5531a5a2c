// The character-window built-ins: windows in the current main window, the
// current character window of the process, cursor, colours, boxes,
// clearing, key input, the screen dump, #output and the auxiliary printer.
// Coordinates count from 1 here and from 0 in the requests. The waits are
// cooperative: a built-in that waits for a reply or a key runs again when
// its process is woken, and a re-run never sends its request again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logic/lib/mb/vss_text.h"
#include "logic/mir/ds_link/ds_bar.h"
#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_display.h"
#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_status.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// The result kinds: kLong follows ret_lval, kString follows s_assign_top, kSleeps means the
// built-in has to wait, and kNone means there is no value.
constexpr int kLong = 1, kString = 3, kSleeps = 4, kNone = 5;
// del.window is waiting for the main window's current window.
constexpr uint32_t kDeleteWaiting = 0x08000000;

int ret(int32_t v) {
  ret_lval(v);
  return kLong;
}

// The fallback stands in only for a missing argument. A 0 that was passed stays 0, so a position
// given as 0 becomes -1 after the callers' "- 1", while a missing one (fallback 1) becomes 0.
int32_t arg(int argc, int k, int32_t fallback = 0) { return k < argc ? get_lval(vm_arg(k)) : fallback; }

proces_header* self() { return cpu.proc; }
int32_t pid() { return cpu.proc->pid; }
int32_t current() { return cpu.proc->ds_cwindow; }
int32_t mwindow() { return cpu.proc->ds_mwindow; }

// The built-in gives up its slice and runs again when woken.
int again() {
  // REENTERED marks the next run as a re-run, which is how next.event tells it from a first call.
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return kSleeps;
}

// Undoes again() once a reply state other than 0 is there; REPEAT is left as it is.
void done_waiting() { cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT); }

int bi_new_window(int argc) {
  // Each pair of arguments is handed on in reverse: (20, 5, 3, 2) reaches ds_newwin as 1, 2, 5,
  // 20.
  const int32_t w =
      ds_newwin(pid(), mwindow(), arg(argc, 3, 1) - 1, arg(argc, 2, 1) - 1, arg(argc, 1), arg(argc, 0), 7, 0);
  // The new window becomes current at once, so built-ins that use current() act on it without a
  // change.window.
  self()->ds_cwindow = w;
  return ret(w);
}

int bi_sub_window(int argc) {
  // Argument 0 is passed on as it is, so the pairs start one place later than in new.window: (9,
  // 20, 5, 3, 2) is sent as 9, 1, 2, 5, 20.
  const int32_t w =
      ds_subwin(pid(), mwindow(), arg(argc, 0), arg(argc, 4, 1) - 1, arg(argc, 3, 1) - 1, arg(argc, 2), arg(argc, 1));
  self()->ds_cwindow = w;
  return ret(w);
}

int bi_frame_window(int argc) {
  const int32_t w = ds_framewin(pid(), mwindow(), arg(argc, 0), arg(argc, 4, 1) - 1, arg(argc, 3, 1) - 1,
                                arg(argc, 2), arg(argc, 1), arg(argc, 6), arg(argc, 5));
  self()->ds_cwindow = w;
  return ret(w);
}

int bi_change_window(int argc) {
  // Only the process's field changes. No request is sent and the number is not checked here.
  self()->ds_cwindow = arg(argc, 0);
  return kNone;
}

int bi_current_window(int) { return ret(current()); }

int bi_del_window(int argc) {
  proces_header* p = self();
  const int32_t w = arg(argc, 0);
  // The flag splits the built-in into two phases: the first run destroys the window, and re-runs
  // skip that and only ask for the reply.
  if (!(p->ds_flags & kDeleteWaiting)) {
    ds_destroy_window(p->pid, w);
    // Deleting a window that is not the current one leaves the current one valid, so there is
    // nothing to wait for.
    if (w != p->ds_cwindow) return kNone;
    // Cleared before the wait, so that after a reply error the process has no current window
    // rather than the destroyed one.
    p->ds_cwindow = 0;
    p->ds_flags |= kDeleteWaiting;
  }
  int32_t now = 0;
  const int state = ds_current_window(p->pid, p->ds_mwindow, &now);
  if (state == 0) return again();
  done_waiting();
  // Without this the next del.window would take itself for a re-run and destroy nothing.
  p->ds_flags &= ~kDeleteWaiting;
  if (state == 1) p->ds_cwindow = now;
  return kNone;
}

int bi_map_window(int argc) {
  ds_map_window(pid(), arg(argc, 0));
  return kNone;
}
int bi_unmap_window(int argc) {
  ds_unmap_window(pid(), arg(argc, 0));
  return kNone;
}
int bi_first_window(int argc) {
  ds_make_first_window(pid(), arg(argc, 0));
  return kNone;
}
int bi_last_window(int argc) {
  ds_make_last_window(pid(), arg(argc, 0));
  return kNone;
}
int bi_wrebuild(int argc) {
  ds_rebuild(pid(), mwindow(), arg(argc, 0));
  return kNone;
}

int bi_move_window(int argc) {
  // Works on the current window, unlike map.window and its neighbours, which take the window as an
  // argument. The pair is swapped: (10, 4) is sent as 3, 9.
  ds_move_window(pid(), current(), arg(argc, 1, 1) - 1, arg(argc, 0, 1) - 1);
  return kNone;
}

int bi_resize_window(int argc) {
  ds_resize_window(pid(), current(), arg(argc, 1), arg(argc, 0));
  return kNone;
}

int bi_window_size(int argc) {
  int32_t rows = 0, columns = 0;
  const int state = ds_get_window_size(pid(), current(), &rows, &columns);
  if (state == 0) return again();
  done_waiting();
  // On a reply error the variables keep their old values, though the result is still 1.
  if (state == 1) {
    if (argc > 0) put_lval(vm_arg(0), columns);
    if (argc > 1) put_lval(vm_arg(1), rows);
  }
  return ret(1);
}

// The cursor from 1, or the reply state (1, -1); 0 while waiting.
int cursor(int32_t* row, int32_t* column) {
  const int state = ds_rget_row_column(pid(), current(), row, column);
  if (state != 0) done_waiting();
  // The step from 0-based to 1-based is made in every state, so after a wait or an error the
  // values mean nothing and callers must test the state first.
  ++*row;
  ++*column;
  return state;
}

int bi_get_row(int) {
  int32_t row = 0, column = 0;
  const int state = cursor(&row, &column);
  if (state == 0) return again();
  // Positions count from 1, which leaves 0 free to report a reply error.
  return ret(state == 1 ? row : 0);
}

int bi_get_col(int) {
  int32_t row = 0, column = 0;
  const int state = cursor(&row, &column);
  if (state == 0) return again();
  return ret(state == 1 ? column : 0);
}

int bi_get_cp(int argc) {
  int32_t row = 0, column = 0;
  const int state = cursor(&row, &column);
  if (state == 0) return again();
  if (state == 1) {
    if (argc > 0) put_lval(vm_arg(0), column);
    if (argc > 1) put_lval(vm_arg(1), row);
  }
  // Unlike get.row and get.col, this hands the reply state itself back: 1 with the variables set,
  // -1 with them untouched.
  return ret(state);
}

int bi_cursor_on(int) {
  ds_on_cursor(pid(), current());
  return kNone;
}
int bi_cursor_off(int) {
  ds_off_cursor(pid(), current());
  return kNone;
}
int bi_scroll(int argc) {
  ds_scroll_on(pid(), arg(argc, 0));
  return kNone;
}
int bi_no_scroll(int argc) {
  ds_scroll_off(pid(), arg(argc, 0));
  return kNone;
}
int bi_set_fg_color(int argc) {
  ds_set_foreground(pid(), arg(argc, 0), arg(argc, 1));
  return kNone;
}
int bi_set_bg_color(int argc) {
  ds_set_background(pid(), arg(argc, 0), arg(argc, 1));
  return kNone;
}

int bi_refresh(int argc) {
  // The number of arguments decides, not the value: refresh(0) still takes the first branch.
  if (argc > 0)
    ds_wrefresh(pid(), arg(argc, 0), 37);
  else
    ds_wrefresh(pid(), current(), 1);
  return ret(0);
}

int bi_box(int argc) {
  // The first two arguments keep their order here, unlike in cl.screen: (2, 3) is sent as 1, 2.
  ds_box(pid(), current(), arg(argc, 0, 1) - 1, arg(argc, 1, 1) - 1, arg(argc, 2), arg(argc, 3), arg(argc, 4));
  return kNone;
}

int bi_cl_screen(int argc) {
  // Both pairs are swapped: (3, 2, 20, 5) is sent as 1, 2, 5, 20.
  ds_cl_screen(pid(), current(), arg(argc, 1, 1) - 1, arg(argc, 0, 1) - 1, arg(argc, 3), arg(argc, 2));
  return kNone;
}

int bi_keyin(int argc) {
  int32_t key = 0;
  // No key yet. The run flags are not touched here, unlike in again().
  if (ds_keyin(current(), &key, arg(argc, 0)) == 0) return kSleeps;
  char bytes[8];
  int32_t n = 0;
  // Unsigned, because a code with 0x9B on top is negative as int32_t: it would pass the "<= 256"
  // test, and its shift would carry the sign along.
  const auto code = static_cast<uint32_t>(key);
  // Code 0 gives an empty string, 1 to 256 one byte, and 0x9B010203 the bytes 9B 01 02 03. 256 is
  // cut to a zero byte, a string of length 1 and so distinct from code 0. Other codes leave n at
  // 0.
  if (code == 0) {
    n = 0;
  } else if (code <= 256) {
    bytes[0] = static_cast<char>(code);
    n = 1;
  } else if ((code >> 24) == 0x9B) {
    // A multibyte code: its 4-byte form.
    bytes[0] = static_cast<char>(code >> 24);
    bytes[1] = static_cast<char>(code >> 16);
    bytes[2] = static_cast<char>(code >> 8);
    bytes[3] = static_cast<char>(code);
    n = 4;
  }
  s_assign_top(bytes, n);
  return kString;
}

int bi_dump_screen(int argc) {
  if (argc < 1) return ret(-1);
  Symbol* target = vm_arg(0);
  char* address = nullptr;
  int32_t capacity = 0;
  // The target must be a string variable with storage of its own, since its capacity is passed on
  // to the dump request.
  if (!(target->flags & symflags::STRING) || get_adrs_and_size(target, &address, &capacity) != 0) return ret(-1);
  char* data = nullptr;
  int32_t rows = 0, columns = 0;
  if (!ds_dump_window(pid(), mwindow(), arg(argc, 1), capacity, &data, &rows, &columns)) return ret(-1);
  put_sval(target, data, -1);
  // The dump's buffer is ours to free, but only after put_sval has read it.
  std::free(data);
  return ret(rows);
}

int bi_output(int argc) {
  const int32_t w = current();
  // Without a current window the output is dropped silently.
  if (w == 0) return kNone;
  for (int k = 0; k < argc; ++k) {
    Symbol* v = vm_arg(k);
    if (v && (v->flags & symflags::STRING)) {
      char* t = nullptr;
      int32_t n = 0;
      // Strings go out with their own length, not up to a terminator. An argument that cannot be
      // read is skipped and the rest still print.
      if (get_sval(v, &t, &n, 0) == 0 && t) ds_print_primitive(pid(), w, t, n);
    } else {
      char text[128];
      // Other values are turned into text first, in at most 128 bytes; a negative result skips the
      // value.
      if (_get_sval(v, text, sizeof text, SVAL_NOWARN) >= 0)
        ds_print_primitive(pid(), w, text, static_cast<int32_t>(std::strlen(text)));
    }
  }
  return kNone;
}

int bi_aux_open(int) { return ret(ds_open_aux(pid(), mwindow())); }

int bi_aux_print(int argc) {
  char* t = nullptr;
  int32_t n = 0;
  if (argc < 1 || get_sval(vm_arg(0), &t, &n, 0) != 0 || !t) return kNone;
  // The copy adds the terminating zero that c_str() promises, as the value itself comes as a
  // pointer and a length.
  const std::string text(t, static_cast<size_t>(n));
  ds_print_aux(pid(), mwindow(), text.c_str(), n, arg(argc, 1));
  return kNone;
}

int bi_aux_close(int) {
  ds_close_aux(pid(), mwindow());
  return kNone;
}

// The names the language calls these functions by; free.window is a second name for del.window.
const ExecBuiltin rows[] = {
    {"new.window", bi_new_window},     {"sub.window", bi_sub_window},       {"frame.window", bi_frame_window},
    {"change.window", bi_change_window}, {"current.window", bi_current_window}, {"del.window", bi_del_window},
    {"free.window", bi_del_window},    {"map.window", bi_map_window},       {"unmap.window", bi_unmap_window},
    {"first.window", bi_first_window}, {"last.window", bi_last_window},     {"wrebuild", bi_wrebuild},
    {"move.window", bi_move_window},   {"resize.window", bi_resize_window}, {"window.size", bi_window_size},
    {"get.row", bi_get_row},           {"get.col", bi_get_col},             {"get.cp", bi_get_cp},
    {"cursor.on", bi_cursor_on},       {"cursor.off", bi_cursor_off},       {"scroll", bi_scroll},
    {"no.scroll", bi_no_scroll},       {"set.fg.color", bi_set_fg_color},   {"set.bg.color", bi_set_bg_color},
    {"refresh", bi_refresh},           {"box", bi_box},                     {"cl.screen", bi_cl_screen},
    {"keyin$", bi_keyin},              {"dump.screen", bi_dump_screen},     {"#output", bi_output},
    {"aux.open", bi_aux_open},         {"aux.print", bi_aux_print},         {"aux.close", bi_aux_close},
};

}  // namespace

// Registers this table and then those of the related modules; the display step also brings in the
// keyboard, dialog and pixmap built-ins.
void ds_register_screen_builtins() {
  exec_register_table(rows);
  ds_register_bar_builtins();
  ds_register_status_builtins();
  ds_register_display_builtins();
  ds_register_input_builtins();
}
