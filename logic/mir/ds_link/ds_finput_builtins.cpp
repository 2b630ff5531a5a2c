// The field input built-ins: data.input and get (cooperative, run again
// while the editor waits), #input (the whole machine waits) and
// input.field, which edits the current field of the current form and
// stores what was typed in its variable.
#include <cstdlib>
#include <cstring>
#include <string>

#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace {

constexpr int kLong = 1, kSleeps = 4, kNone = 5;
// get has drawn its label for the input under way.
constexpr uint32_t kLabelShown = 0x00400000;
// input.field's input of the current field was started.
constexpr uint32_t kFieldStarted = 0x00200000;
// The quick variable last.input.
constexpr int kLastInput = 12;
constexpr int32_t kKeyPress = 4;

int ret(int32_t v) {
  ret_lval(v);
  return kLong;
}

// The built-in gives up its slice and runs again when woken.
int again() {
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return kSleeps;
}

// The built-in runs again at once (a new input begins).
int restart() {
  cpu.run_flags |= REPEAT;
  return kNone;
}

void done_waiting() { cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT); }

std::string text_arg(int k) {
  char* t = nullptr;
  int32_t n = 0;
  if (get_sval(vm_arg(k), &t, &n, 0) != 0 || t == nullptr) return "";
  return std::string(t, static_cast<size_t>(n));
}

// The position-and-options string: column, row (from 1), minl and maxl,
// then the options.
struct Position {
  int32_t col = 0, row = 0, minl = 0, maxl = 0;
  std::string options;
};

Position parse_position(const std::string& s) {
  Position pos;
  int32_t* numbers[4] = {&pos.col, &pos.row, &pos.minl, &pos.maxl};
  const char* p = s.c_str();
  for (int32_t* n : numbers) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    *n = v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : static_cast<int32_t>(v);
    p = end;
  }
  pos.options = p;
  return pos;
}

// The editor on a position string: 0 while the cursor is asked, else the
// ending of ds_rwinput.
int edit(const Position& pos, const std::string& initial, bool multibyte, std::string* text, uint16_t* last_key) {
  proces_header* p = cpu.proc;
  const int32_t window = p->ds_cwindow;
  int32_t row = pos.row - 1, col = pos.col - 1;
  if (!ds_field_input_active(p) && (pos.col == 0 || pos.row == 0)) {
    int32_t r = 0, c = 0;
    const int state = ds_rget_row_column(p->pid, window, &r, &c);
    if (state == 0) return 0;
    done_waiting();
    row = r;
    col = c;
  }
  const std::string options = multibyte ? pos.options + "MB" : pos.options;
  return ds_rwinput(window, row, col, text, initial.c_str(), pos.minl, pos.maxl, pos.maxl, options.c_str(), last_key);
}

bool waiting(int code) { return code == 0 || code == DS_INPUT_WAITING || code == DS_INPUT_NO_EVENT; }
bool broken(int code) { return code < 1 || code > 10 || code == 8; }

// The event array argument k with at least 12 elements, or null after the
// run-time error.
int32_t* event_array(int k) {
  char* base = nullptr;
  int32_t sizes[1] = {0};
  if (get_aval(vm_arg(k), &base, symflags::LONG, 1, sizes) != 0) return nullptr;
  if (sizes[0] < EVT_ARRAY_SIZE) {
    mul_kvs_error("Dimensions too small for event structure");
    return nullptr;
  }
  return reinterpret_cast<int32_t*>(base);
}

void current_event_into(int32_t* array) {
  DsEvent* current = DsGetCurrentEvent(cpu.proc->pid);
  DsEvent none{};
  evt_get_event(current != nullptr ? current : &none, array);
}

// data.input(position, variable, initial [, event array, last key]).
int bi_data_input(int argc) {
  if (argc < 3) return ret(-1);
  const bool five = argc >= 5;
  int32_t* array = nullptr;
  if (five && (array = event_array(3)) == nullptr) return ret(-1);
  Symbol* var = vm_arg(1);
  const Position pos = parse_position(text_arg(0));
  const std::string initial = text_arg(2);
  // A reply error of the server leaves the initial text.
  std::string text = initial;
  uint16_t last_key = 0;
  const int code = edit(pos, initial, (var->flags & symflags::VSS_STRING) != 0, &text, &last_key);
  if (waiting(code)) return again();
  done_waiting();
  if (broken(code)) {
    ds_winput_restart();
    return again();
  }
  if (code == DS_INPUT_DEBUGGER || (!five && code != DS_INPUT_FINISHED && code != DS_INPUT_SERVER)) return restart();
  const bool stored = code == DS_INPUT_FINISHED || code == DS_INPUT_SERVER;
  put_sval(var, stored ? text.c_str() : "", -1);
  if (five) {
    if (code == DS_INPUT_SERVER) {
      array[0] = kKeyPress;
      array[2] = last_key != 0 ? last_key : 13;
    } else {
      current_event_into(array);
    }
    put_lval(vm_arg(4), last_key);
  }
  return ret(code);
}

// get(column, row, label, attribute, position, variable, initial).
int bi_get(int argc) {
  if (argc < 7) return ret(-1);
  proces_header* p = cpu.proc;
  const int32_t window = p->ds_cwindow;
  const int32_t col = get_lval(vm_arg(0)) - 1, row = get_lval(vm_arg(1)) - 1;
  const std::string label = text_arg(2);
  if (!ds_field_input_active(p) && !(p->ds_flags & kLabelShown)) {
    ds_print_string(p->pid, window, col, row, get_lval(vm_arg(3)), label.c_str());
    p->ds_flags |= kLabelShown;
  }
  Symbol* var = vm_arg(5);
  const std::string initial = text_arg(6);
  std::string text = initial;
  uint16_t last_key = 0;
  const int code =
      edit(parse_position(text_arg(4)), initial, (var->flags & symflags::VSS_STRING) != 0, &text, &last_key);
  if (waiting(code)) return again();
  done_waiting();
  if (broken(code)) {
    ds_winput_restart();
    return again();
  }
  if (code != DS_INPUT_FINISHED && code != DS_INPUT_SERVER) return restart();
  p->ds_flags &= ~kLabelShown;
  ds_print_string(p->pid, window, col, row, 0, label.c_str());
  ds_wrefresh(p->pid, window, 37);
  put_sval(var, text.c_str(), -1);
  return ret(code);
}

// #input(variables): each variable (or once without any) from a 132-wide
// field at the cursor, the whole machine waiting.
int bi_input(int argc) {
  const int32_t window = cpu.proc->ds_cwindow;
  for (int k = 0; k < (argc > 0 ? argc : 1); ++k) {
    std::string text;
    ds_datainput(&text, "", 0, 0, 0, "", window);
    if (k < argc) put_sval(vm_arg(k), text.c_str(), -1);
  }
  return kNone;
}

// The event array of a finished field input.
void field_event(int argc, int code, uint16_t last_key, bool zoomed) {
  if (argc < 1) return;
  char* base = nullptr;
  int32_t sizes[1] = {0};
  if (get_aval(vm_arg(0), &base, symflags::LONG, 1, sizes) != 0) return;
  int32_t values[EVT_ARRAY_SIZE] = {};
  if (zoomed || code == DS_INPUT_SERVER) {
    values[0] = kKeyPress;
    values[2] = zoomed || last_key == 0 ? 13 : last_key;
  } else {
    current_event_into(values);
  }
  auto* out = reinterpret_cast<int32_t*>(base);
  for (int32_t k = 0; k < sizes[0] && k < EVT_ARRAY_SIZE; ++k) out[k] = values[k];
}

// input.field(event array): the current field edited and stored.
int bi_input_field(int argc) {
  proces_header* p = cpu.proc;
  FrmFormTable* table = frm_table(p);
  form_desc* form = table != nullptr ? table->current : nullptr;
  field_desc* field = form != nullptr ? form->current : nullptr;
  if (field == nullptr) return ret(-1);
  DsFieldOffer* offer = ds_field_offer(p);
  std::string mode, initial;
  int row = 0, col = 0;
  if (!(p->ds_flags & kFieldStarted)) {
    frm_field_position(form, field, &row, &col);
    FrmArena arena;
    const field_desc copy = prog_to_fld(form, field, &arena);
    if ((copy.rec.zoomcode & 4) && !table->zoom_active) {
      // Automatic zoom: the input ends at once with the zoom key.
      const int32_t key = option_to_key(0, 34);
      qput_lval(kLastInput, key);
      field_event(argc, DS_INPUT_SERVER, static_cast<uint16_t>(key), false);
      return ret(0);
    }
    initial = frm_prepare_input(form, field, &mode, &offer->changed);
    offer->text = initial;
  }
  const FrmFieldRecord& r = field->rec;
  const int maxl = r.type == 6 || r.type == 14 ? (r.diga != 0 ? r.diga : r.maxlen) : r.maxlen;
  // Copies: reading the display input may end the process and free them.
  const std::string offered = offer->text;
  const bool offered_change = offer->changed;
  // A reply error of the server leaves the offered text.
  std::string text = offered;
  uint16_t last_key = 0;
  const int code = ds_rwinput(form->window, row, col, &text, initial.c_str(), r.minlen, maxl, r.imax, mode.c_str(),
                              &last_key);
  if (broken(code)) {
    p->ds_flags |= kFieldStarted;
    ds_winput_restart();
    return again();
  }
  if (code == DS_INPUT_WAITING || code == DS_INPUT_NO_EVENT) {
    p->ds_flags |= kFieldStarted;
    return again();
  }
  done_waiting();
  p->ds_flags &= ~kFieldStarted;
  if (code == DS_INPUT_DEBUGGER) return restart();
  const bool zoomed = table->zoom_active;
  if (last_key != 0 && last_key != 13 && last_key != 10) {
    qput_lval(kLastInput, last_key);
  } else {
    if (frm_store_input(form, field, text.c_str(), offered_change) != 0) {
      p->ds_flags |= kFieldStarted;
      ds_winput_restart();
      return again();
    }
  }
  table->zoom_active = false;
  frm_print_field(form, field, 0);
  field_event(argc, code, last_key, zoomed);
  return ret(0);
}

const ExecBuiltin rows[] = {
    {"data.input", bi_data_input},
    {"get", bi_get},
    {"#input", bi_input},
    {"input.field", bi_input_field},
};

}  // namespace

void ds_register_input_builtins() { exec_register_table(rows); }
