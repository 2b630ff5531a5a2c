// The forms' screen operations over the character-window senders. A form's
// window is a character window in its parent, or without one in the
// process's current main window; the other operations act for the running
// process.
#include "logic/mir/ds_link/ds_forms.h"

#include <string>

#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds_request.h"

namespace {

int32_t running() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }

int32_t form_newwin(proces_header* proc, int32_t parent, int rows, int cols, int row, int col, int fg, int bg) {
  const int32_t pid = proc != nullptr ? proc->pid : running();
  const int32_t in = parent != 0 ? parent : (proc != nullptr ? proc->ds_mwindow : 0);
  return ds_newwin(pid, in, col, row, cols, rows, fg, bg);
}

void form_print(int32_t window, int col, int row, int32_t attribute, const char* text, int length) {
  const std::string t = text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
  ds_print_string(running(), window, col, row, attribute, t.c_str());
}

void form_flush() { DsFlush(); }

void form_box(int32_t window, int32_t attribute, int type) { ds_runtime_box(running(), window, type, attribute); }

void form_map(int32_t window, int map) {
  if (map)
    ds_map_window(running(), window);
  else
    ds_unmap_window(running(), window);
}

void form_background(int32_t window, int colour) { ds_set_background(running(), window, colour); }

const FrmScreenOps kFormScreen{form_newwin, form_print, form_flush, form_box, form_map, form_background};

}  // namespace

void ds_install_form_screen() { frm_set_screen_ops(&kFormScreen); }
