// Response timing (ntkshell -dbgltstime): the first process started as
// "rovodedodod" or "xqdskbbrowser" is the timing parent. A child it starts
// is timed, under its session code, from its creation until it first waits
// for an event, a zoom.to$ of its own returns, or it ends; then every run
// timer of the program (the label
// modules' among them) is printed to the virtual machine's message output
// and reset.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/hal/hal.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc_int.h"

namespace prc {

namespace {

struct ResponseTiming {
  int32_t parent = 0;  // pid of the timing parent, 0 until one starts
  int32_t timed = 0;   // pid of the child being timed, 0 when none
  bool listed = false;
  char name[17] = {};
  AlRunTimer timer{};
};

ResponseTiming& timing() {
  static ResponseTiming t;
  return t;
}

bool timing_parent_name(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* file = slash != nullptr ? slash + 1 : name;
  return std::strcmp(file, "rovodedodod") == 0 || std::strcmp(file, "xqdskbbrowser") == 0;
}

}  // namespace

void rtimer_process_started(const proces_header* parent, const proces_header* p, const char* name) {
  if (!al_lts_timers()) return;
  ResponseTiming& t = timing();
  if (t.parent == 0) {
    if (timing_parent_name(name)) t.parent = p->pid;
    return;
  }
  if (parent == nullptr || parent->pid != t.parent || t.timed != 0) return;
  t.timed = p->pid;
  std::snprintf(t.name, sizeof t.name, "%s", p->session_code);
  t.timer.name = t.name;
  if (!t.listed) {
    al_rtimer_add_to_list(&t.timer);
    t.listed = true;
  }
  HAL_getUnrelatedClock(&t.timer.start);
}

}  // namespace prc

void proc_response_timing_end(const proces_header* p) {
  prc::ResponseTiming& t = prc::timing();
  if (p == nullptr || t.timed == 0 || p->pid != t.timed) return;
  t.timed = 0;
  al_rtimer_stop(&t.timer);
  al_rtimer_print_list(kvs_mesg);
}

