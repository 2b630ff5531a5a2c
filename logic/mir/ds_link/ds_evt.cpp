// The event array of the application language and the event built-ins:
// select.event.input, pending.events, peek.event, next.event, send.event,
// send.signal, get.event.attribute and get.event.attribute.size.
#include <cstring>

#include "logic/mir/ds_link/ds_arglist.h"
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

constexpr int kLong = 1, kSleeps = 4, kNone = 5;
constexpr uint32_t kDbgMulact = 0x80;  // -dbgmulact

// Elements after the type that a type's array carries, in record order
// (element k is record word k + 1), for the types without a special form.
int plain_count(int32_t type) {
  switch (type) {
    case 3: return 6;
    case 5: case 6: case 10: case 11: return 5;
    case 7: case 31: case 20: case 34: return 2;
    case 8: case 12: case 16: case 35: return 1;
    case 9: case 21: case 15: case 18: case 19: case 28: return 3;
    case 17: case 25: case 26: case 23: case 33: case 37: return 4;
    case 27: case 32: return 5;
    default: return 9;  // types without a row: the nine values as they are
  }
}

int32_t ret(int32_t value) {
  ret_lval(value);
  return kLong;
}

// The array argument k: its first element and its size (1 dimension).
int32_t* array_arg(int k, int32_t* size) {
  char* base = nullptr;
  int32_t sizes[1] = {0};
  if (get_aval(vm_arg(k), &base, symflags::LONG, 1, sizes) != 0) return nullptr;
  *size = sizes[0];
  return reinterpret_cast<int32_t*>(base);
}

void fill_array(const DsEvent& event) {
  int32_t size = 0;
  int32_t* out = array_arg(0, &size);
  if (!out) return;
  int32_t values[EVT_ARRAY_SIZE];
  evt_get_event(&event, values);
  for (int32_t k = 0; k < size && k < EVT_ARRAY_SIZE; ++k) out[k] = values[k];
}

// The waiting convention: blocked waiting for input, the call runs again
// when the process is woken. The event wait keeps its own mark (0x20 of the
// display flags) apart from the reply wait's.
int wait_for_event() {
  cpu.proc->ds_flags |= DS_PROC_WAIT_EVENT;
  vm_end_slice();
  // The scheduler finds no input for it and moves it to the blocking list;
  // queueing an event for it or its group makes it run again.
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return kSleeps;
}

int take_event(int argc, bool remove) {
  proces_header* self = cpu.proc;
  DsEvent event{};
  int found = remove ? ds_next_event(self, &event) : ds_peek_event(self, &event);
  if (!found) {
    if (!ds_get_pgrp(self->pgrp) && !(self->ds_flags & DS_PROC_DEBUGGER)) return ret(0);  // no group: reported
    return wait_for_event();
  }
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT);
  self->ds_flags &= ~DS_PROC_WAIT_EVENT;
  if (remove) {
    if (DsEvent* current = DsGetCurrentEvent(self->pid)) *current = event;
  }
  // -dbgmulact: the process actions, here the events taken.
  if (remove && (DEBUG_LEVEL & kDbgMulact))
    kvs_mesg("next.event() %d received event %s\n", self->pid, DsEventTypeName(event.type));
  if (argc == 1) fill_array(event);
  return ret(event.type);
}

int evt_select_event_input(int argc) {
  const int32_t window = argc > 0 ? get_lval(vm_arg(0)) : 0;
  const int32_t mask = argc > 1 ? get_lval(vm_arg(1)) : 0;
  if (window != 0) {
    ds_set_wevent_mask(cpu.proc->pid, window, mask);
    return kNone;
  }
  if (mask & 0x10000)
    cpu.proc->sig_flags |= PROC_SIG_CHILD_EVENT;
  else
    cpu.proc->sig_flags &= ~PROC_SIG_CHILD_EVENT;
  ds_set_socket_events(cpu.proc->pid, (mask & 0x20000) != 0);
  return kNone;
}

int evt_pending_events(int) { return ret(ds_pending_events(cpu.proc)); }
int evt_peek_event(int argc) { return take_event(argc, false); }
int evt_next_event(int argc) {
  // A timed start ends when the started process first asks for an event.
  if (!(cpu.run_flags & REENTERED)) proc_response_timing_end(cpu.proc);
  return take_event(argc, true);
}

int evt_send_event(int argc) {
  if (argc != 2) return ret(0);
  int32_t size = 0;
  const int32_t* in = array_arg(1, &size);
  if (!in) return ret(0);
  int32_t values[EVT_ARRAY_SIZE] = {};
  for (int32_t k = 0; k < size && k < EVT_ARRAY_SIZE; ++k) values[k] = in[k];
  DsEvent event{};
  evt_put_event(&event, values);
  const int32_t target = get_lval(vm_arg(0));
  if (target < 1) return ret(0);
  event.target = target;
  return ret(ds_send_event(&event));
}

int evt_send_signal(int argc) {
  const int32_t kind = argc > 0 ? get_lval(vm_arg(0)) : 0;
  const int32_t first = argc > 1 ? get_lval(vm_arg(1)) : 0;
  const int32_t second = argc > 2 ? get_lval(vm_arg(2)) : 0;
  ds_process_signal(kind, first, second);
  return kNone;
}

int gfx_get_event_attribute(int argc) {
  if (argc < 2) return ret(0);
  const int id = get_lval(vm_arg(0));
  DsEventAttributes* block = DsGetProcEventAttributes(cpu.proc->pid);
  int32_t count = block ? ds_copy_attribute(DsAttrSource{cpu.proc->pid, block}, id, vm_arg(1)) : -1;
  if (count < 0) return ret(0);
  const int type = ds_attribute_type(id);
  if (argc > 2 && (type == DS_TYPE_BLOCK || type == DS_TYPE_LONGS || type == DS_TYPE_POINTS))
    put_lval(vm_arg(2), count);
  return ret(1);
}

int gfx_get_event_attribute_size(int argc) {
  const int id = argc > 0 ? get_lval(vm_arg(0)) : 0;
  return ret(DsGetEventAttributeSize(cpu.proc->pid, id));
}

// The process built-ins' timers, made event timers: each expiry queues a
// timer event (type 16) for the process.
int evt_set_timer(int argc) { return ret(ds_set_event_timer(cpu.proc->pid, argc > 0 ? get_lval(vm_arg(0)) : 0)); }
int evt_set_alarm(int argc) { return ret(ds_set_event_alarm(cpu.proc->pid, argc > 0 ? get_lval(vm_arg(0)) : 0)); }
int evt_kill_timer(int argc) {
  if (argc > 0) ds_kill_event_timer(cpu.proc->pid, get_lval(vm_arg(0)));
  return kNone;
}

// set.pgrp of the process built-ins, and the process moved to the queue of
// its new group.
BuiltinFn process_set_pgrp = nullptr;
int evt_set_pgrp(int argc) {
  const int32_t pid = argc > 1 ? get_lval(vm_arg(0)) : 0;
  proces_header* p = pid == 0 ? cpu.proc : get_process(pid);
  const int32_t before = p ? p->pgrp : 0;
  const int result = process_set_pgrp ? process_set_pgrp(argc) : kNone;
  if (p && p->pgrp != before) {
    if (ds_get_pgrp(before)) ds_unlink_process_group(before);
    if (!ds_link_process_group(p->pid, p->pgrp)) ds_link_process_group(p->pgrp, p->pgrp);
  }
  return result;
}

const ExecBuiltin event_builtins[] = {
    {"set.timer", evt_set_timer},
    {"set.alarm", evt_set_alarm},
    {"kill.timer", evt_kill_timer},
    {"set.pgrp", evt_set_pgrp},
    {"select.event.input", evt_select_event_input},
    {"pending.events", evt_pending_events},
    {"peek.event", evt_peek_event},
    {"next.event", evt_next_event},
    {"send.event", evt_send_event},
    {"send.signal", evt_send_signal},
    {"get.event.attribute", gfx_get_event_attribute},
    {"get.event.attribute.size", gfx_get_event_attribute_size},
};

}  // namespace

void evt_get_event(const DsEvent* e, int32_t a[EVT_ARRAY_SIZE]) {
  std::memset(a, 0, sizeof(int32_t) * EVT_ARRAY_SIZE);
  a[0] = e->type;
  switch (e->type) {
    case 1: case 2: case 14:  // f4 and f5 change places
      a[1] = e->value[0], a[2] = e->value[1], a[3] = e->value[2], a[4] = e->value[4], a[5] = e->value[3];
      a[6] = e->value[5], a[7] = e->value[6];
      return;
    case 4:
      a[1] = e->value[0], a[2] = e->value[1], a[7] = e->value[4];
      return;
    case 29:
      for (int k = 0; k < 9; ++k) a[1 + k] = e->value[k];
      a[10] = e->field[0], a[11] = e->field[1];
      return;
    default:
      for (int k = 0, n = plain_count(e->type); k < n; ++k) a[1 + k] = e->value[k];
  }
}

void evt_put_event(DsEvent* e, const int32_t a[EVT_ARRAY_SIZE]) {
  std::memset(e, 0, sizeof *e);
  e->type = a[0];
  switch (e->type) {
    case 1: case 2: case 14:
      e->value[0] = a[1], e->value[1] = a[2], e->value[2] = a[3], e->value[4] = a[4], e->value[3] = a[5];
      e->value[5] = a[6], e->value[6] = a[7];
      return;
    case 4:
      e->value[0] = a[1], e->value[1] = a[2], e->value[4] = a[7];
      return;
    case 29:
      for (int k = 0; k < 9; ++k) e->value[k] = a[1 + k];
      e->field[0] = static_cast<int16_t>(a[10]), e->field[1] = static_cast<int16_t>(a[11]);
      return;
    default:
      for (int k = 0, n = plain_count(e->type); k < n; ++k) e->value[k] = a[1 + k];
  }
}

void ds_register_event_builtins() {
  BuiltinFn previous = exec_find_builtin("set.pgrp");
  if (previous != evt_set_pgrp) process_set_pgrp = previous;
  exec_register_table(event_builtins);
  ds_register_gfx_builtins();
}
