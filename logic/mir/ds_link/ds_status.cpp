// Status fields: each process keeps the five texts it showed; a process
// that runs after another one of its main window wrote there shows its own
// again.
#include "logic/mir/ds_link/ds_status.h"

#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_userenv.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_symbol.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds_request.h"

namespace {

// Stores each process's status texts in its record and passes changes on to the display server. A
// write goes through ds_process_status, which picks the text, fits it, stores it and sends it only
// when it differs from the stored one and the process has a main window. ds_restore_status_fields
// replays the stored texts and marks the window's other processes for a replay of their own.
// Switching the bar on or off changes flags in ds_status and sends nothing itself.
constexpr int kNone = 5;
constexpr int kBytes = 60, kColumns = 15;

// The text fitted into a status field: at most 60 bytes and 15 columns; a
// longer text is cut and ends with the right overflow marker.
std::string fit(const char* text) {
  char out[kBytes + 1];
  const char* end = nullptr;
  const int n = static_cast<int>(std::strlen(text));
  VSSdisplay(out, text, n, sizeof out, kColumns, &end, ' ', 0);
  std::string r = out;
  // An end before the text's own end means that something was cut. The marker replaces the last
  // byte instead of being appended, so the result does not grow.
  if (end != nullptr && end < text + n && !r.empty()) {
    const char marker = al_base_res().ghostend != '\0' ? al_base_res().ghostend : '>';
    r.back() = marker;
  }
  return r;
}

// Fields count from 1 in the callers but from 0 in the record and the request: field 5 is element
// 4.
void send_field(proces_header* p, int field) {
  ds_status_field(p->pid, p->ds_mwindow, field - 1, p->ds_status_text[field - 1]);
}

// mark_sharing leaves self out of the marking, while switch_sharing reads it just as a flag: set
// for on, null for off.
struct Sharing {
  const proces_header* self;
  int32_t mwindow;
};

void mark_sharing(proces_header* other, void* data) {
  const auto* s = static_cast<const Sharing*>(data);
  if (other != s->self && other->ds_mwindow == s->mwindow) other->ds_status |= DS_STATUS_RESTORE;
}

void switch_one(proces_header* p, bool on);

// status.on or status.off (self set: on) for every process of a main window.
void switch_sharing(proces_header* other, void* data) {
  const auto* s = static_cast<const Sharing*>(data);
  if (other->ds_mwindow == s->mwindow) switch_one(other, s->self != nullptr);
}

// Field 1's text: the object name when it is a menu ("m..."), else the
// session's program.
const char* own_name(const proces_header* p) { return p->obj_name[0] == 'm' ? p->obj_name : p->session_code; }

// ---- Built-ins

bool text_argument(int k) { return (sym_kind(vm_arg(k)) & symflags::STRING) != 0; }

// A non-string argument is passed as a number with a null text, which makes ds_process_status look
// it up with get_text.
void status_of_argument(int field, int k) {
  if (text_argument(k)) {
    char text[512];
    _get_sval(vm_arg(k), text, sizeof text, SVAL_NOWARN);
    ds_process_status(cpu.proc, field, text, 0);
  } else {
    ds_process_status(cpu.proc, field, nullptr, get_lval(vm_arg(k)));
  }
}

// Just the two shown bits change: switching off turns 0x0F into 0x0C, so a pending restore mark
// survives.
void switch_one(proces_header* p, bool on) {
  constexpr uint8_t kShown = DS_STATUS_ON | DS_STATUS_VISIBLE;
  if (on)
    p->ds_status |= kShown;
  else
    p->ds_status &= static_cast<uint8_t>(~kShown);
}

void switch_status(int argc, bool on) {
  proces_header* p = cpu.proc;
  // Without a main window the process is switched alone, because matching on 0 would also hit the
  // others that have none.
  if ((argc > 0 && get_lval(vm_arg(0)) != 0) || p->ds_mwindow == 0) {
    switch_one(p, on);
    return;
  }
  Sharing s{on ? p : nullptr, p->ds_mwindow};
  loop_proc_list(switch_sharing, &s);
}

int bi_status_on(int argc) {
  if (ds_get_server_type() != 4) switch_status(argc, true);
  return kNone;
}

int bi_status_off(int argc) {
  switch_status(argc, false);
  return kNone;
}

int bi_status_mess(int argc) {
  if (argc > 0) status_of_argument(2, 0);
  return kNone;
}

int bi_status_field(int argc) {
  if (argc < 2) return kNone;
  const int32_t field = get_lval(vm_arg(0));
  if (field >= 1 && field <= 5) status_of_argument(field, 1);
  return kNone;
}

const ExecBuiltin kStatusBuiltins[] = {
    {"status.on", bi_status_on},
    {"status.off", bi_status_off},
    {"status.mess", bi_status_mess},
    {"status.field", bi_status_field},
};

}  // namespace

void ds_process_status(proces_header* p, int field, const char* text, int number) {
  if (p == nullptr || field < 1 || field > 5 || !(p->ds_status & DS_STATUS_ON)) return;
  p->ds_status |= DS_STATUS_WRITTEN;
  const char* shown = "";
  if (field == 1)
    shown = own_name(p);
  else if (text != nullptr)
    shown = text;
  else if (const char* t = get_text(number))
    shown = t;
  char* stored = p->ds_status_text[field - 1];
  // The comparison must come before storing. An empty text for a field that is still empty ends
  // here too.
  if (std::strncmp(stored, shown, kBytes) == 0) return;
  const std::string fitted = fit(shown);
  std::snprintf(stored, sizeof p->ds_status_text[0], "%s", fitted.c_str());
  // The text is already stored, so a process without a window can show it once it has one and is
  // restored.
  if (p->ds_mwindow == 0) return;
  send_field(p, field);
  DsFlush();
}

void ds_restore_status_fields(proces_header* p) {
  // While the bar is off the mark stays set, so the replay happens on the first call after it is
  // switched on.
  if (p == nullptr || (p->ds_status & (DS_STATUS_ON | DS_STATUS_RESTORE)) != (DS_STATUS_ON | DS_STATUS_RESTORE)) return;
  int from = 1;
  if (p->ds_status_text[0][0] == '\0') {
    ds_process_status(p, 1, nullptr, 0);
    // The call above has dealt with field 1, so the loop starts at 2 and does not send it twice.
    if (p->ds_mwindow != 0) from = 2;
  }
  if (p->ds_mwindow != 0) {
    for (int field = from; field <= 5; ++field) send_field(p, field);
    DsFlush();
    Sharing s{p, p->ds_mwindow};
    loop_proc_list(mark_sharing, &s);
  }
  p->ds_status &= static_cast<uint8_t>(~DS_STATUS_RESTORE);
}

void ds_status_created(proces_header* p, const proces_header* parent) {
  // The restore mark is added after the copy, which would otherwise overwrite it.
  if (parent != nullptr) p->ds_status = parent->ds_status;
  p->ds_status |= DS_STATUS_RESTORE;
  if (p->ds_mwindow != 0 && ds_get_server_type() == 2 && ds_server_is_running == 1) {
    ds_set_status_bar(p->pid, p->ds_mwindow, (p->ds_status & DS_STATUS_VISIBLE) != 0);
  }
}

void ds_register_status_builtins() {
  exec_register_builtins(kStatusBuiltins, sizeof kStatusBuiltins / sizeof kStatusBuiltins[0]);
}
