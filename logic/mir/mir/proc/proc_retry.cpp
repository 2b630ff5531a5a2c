// Retry points: retry.point(n) records where the process is (the call
// itself, its stacks and the frame of the function that set it);
// jump.retry.point(n) unwinds the calls above that frame and makes the
// retry.point call run again, now returning 1. Point 1 pauses first, so
// that the transaction that failed is not retried at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_random.h"
#include "general/lib/hal/hal.h"
#include "general/lib/klat/klat.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/proc/proc_int.h"
#include "logic/mir/mir/proc/retry.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace prc;

struct RetryRecord {
  RetryRecord* next;
  int32_t number;
  int32_t jumps;
  char* str_top;          // string-stack top when it was set
  const uint8_t* pc;      // the retry.point call itself
  AdresEntry frame;       // copy of the top call frame when it was set
  AdresEntry* adres_top;  // that frame's address
  SymSlot* sym_sp;        // symbol-stack pointer at the call
  // The symbol slots of the statement around the call (above the frame's
  // stack top up to the call's last argument: the target of its result,
  // values pushed for the expression it is in): what ran after the point
  // pushed over them, and the statement must find them again.
  SymSlot* saved;
  int32_t nsaved;
  int32_t room;
};

namespace {

constexpr int kLong = 1, kNone = 5;

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// The start of the built-in call that ends at `end` (the running built-in,
// `argc` arguments): JSR/JSR_P (u16 index, u8 argc) or JSR_B/JSR_P_B (u8
// index, u8 argc). Null when the code before `end` is neither.
const uint8_t* call_start(const uint8_t* end, int argc) {
  const uint32_t no = static_cast<uint32_t>(cpu.builtin_no);
  if ((end[-4] == OP_JSR || end[-4] == OP_JSR_P) && be16(end - 3) == no && end[-1] == argc) return end - 4;
  if ((end[-3] == OP_JSR_B || end[-3] == OP_JSR_P_B) && end[-2] == no && end[-1] == argc) return end - 3;
  return nullptr;
}

RetryRecord* find_record(proces_header* p, int32_t number) {
  for (RetryRecord* r = p->retry_points; r != nullptr; r = r->next)
    if (r->number == number) return r;
  return nullptr;
}

// Valid while its function is still active: the adres stack is at or above
// the saved top and the frame there is unchanged.
bool record_valid(const RetryRecord* r) {
  return cpu.adres_sp >= r->adres_top && std::memcmp(r->adres_top, &r->frame, sizeof(AdresEntry)) == 0;
}

bool test_retry_on() { return check_test_retry() != 0; }

int bi_retry_point(int argc) {
  proces_header* self = cpu.proc;
  const int32_t number = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (cpu.run_flags & AT_RETRY_POINT) {
    cpu.run_flags &= ~static_cast<uint32_t>(AT_RETRY_POINT);
    if (tracing(TRACE_PROC)) trace("arrived in retry.point %d\n", cpu.line);
    self->sig_flags &= ~PROC_SIG_ALARM_WAIT;
    self->wake_flags &= ~PROC_WAKE_ALARM;
    ret_lval(1);
    return kLong;
  }
  if (!(cpu.run_flags & REENTERED)) {
    vm_end_slice();
    cpu.run_flags |= REPEAT | REENTERED;
    return kNone;
  }
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
  const uint8_t* at = call_start(cpu.pc, argc);
  if (at == nullptr) {
    mul_kvs_error("retry.point: not called as a built-in");
    return kNone;
  }
  RetryRecord* r = find_record(self, number);
  if (r == nullptr) {
    r = static_cast<RetryRecord*>(pool_alloc(self, static_cast<int32_t>(sizeof(RetryRecord))));
    if (r == nullptr) {
      mul_kvs_error("No memory for retry.point %d", number);
      return kNone;
    }
    r->next = self->retry_points;
    self->retry_points = r;
  }
  SymSlot* call_sp = cpu.sym_sp + argc - 1;
  SymSlot* statement = cpu.adres_sp->sym_pos != nullptr && cpu.adres_sp->sym_pos >= cpu.sym_base
                           ? cpu.adres_sp->sym_pos + 1
                           : cpu.sym_base + 1;
  const int32_t nslots = call_sp >= statement ? static_cast<int32_t>(call_sp - statement + 1) : 0;
  if (nslots > r->room) {
    auto* room = static_cast<SymSlot*>(pool_alloc(self, static_cast<int32_t>(sizeof(SymSlot)) * nslots));
    if (room == nullptr) {
      mul_kvs_error("No memory for retry.point %d", number);
      return kNone;
    }
    if (r->saved != nullptr) mal_free(r->saved);
    r->saved = room;
    r->room = nslots;
  }
  for (int32_t i = 0; i < nslots; ++i) r->saved[i] = statement[i];
  r->nsaved = nslots;
  klat_retry_point_set(self->pid, self->db_session, number);
  r->number = number;
  r->jumps = 0;
  r->pc = at;
  r->sym_sp = call_sp;
  r->adres_top = cpu.adres_sp;
  r->str_top = cpu.str_top;
  std::memcpy(&r->frame, cpu.adres_sp, sizeof(AdresEntry));
  if (tracing(TRACE_PROC)) trace("set retry.point no %d on %d\n", number, cpu.line);
  ret_lval(0);
  return kLong;
}

int bi_jump_retry_point(int argc) {
  const int32_t number = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (jump_to_retry_point(argc, number) < 0) {
    ret_lval(-1);
    return kLong;
  }
  return kNone;
}

int bi_retry_level(int argc) {
  ret_lval(level_of_retry_point(argc > 0 ? get_lval(vm_arg(0)) : 0));
  return kLong;
}

// The flow-trace line of a call the jump ends; the debug loop heads it with
// the milliseconds the call ran.
void unwind_trace(AdresEntry* frame) {
  char head[32] = "Flow:R<<-- ";
  if (DEBUG_LEVEL & DBG_CPU) std::snprintf(head, sizeof head, "%8d: Flow:R<<-- ", HAL_mtime() - frame->mtime);
  AdresEntry* top = cpu.adres_sp;
  cpu.adres_sp = frame;
  flowtrace_dump(1, tracelevel < 0 ? 0 : tracelevel > 2 ? 2 : static_cast<int>(tracelevel), head, nullptr);
  cpu.adres_sp = top;
}

}  // namespace

namespace {

struct RetrySettings {
  bool read = false;
  int32_t max_retry = 10;
  int32_t test_retry = 0;
} retry_settings;

}  // namespace

void init_retry_settings() {
  RetrySettings& r = retry_settings;
  const char* max_text = getvar("MAX_RETRY");
  r.max_retry = max_text != nullptr && max_text[0] != '\0' ? std::atoi(max_text) : 10;
  if (r.max_retry < 0) r.max_retry = 0;
  const char* text = getvar("TEST_RETRY");
  r.test_retry = text != nullptr && text[0] != '\0' ? std::atoi(text) : 0;
  if (r.test_retry < 0) r.test_retry = 0;
  if (r.test_retry == 1) {
    kvs_mesg("warning: TEST_RETRY set to 2 (should be > 1)\n");
    r.test_retry = 2;
  }
  if (r.test_retry > r.max_retry) r.test_retry = r.max_retry;
  r.read = true;
}

int max_retry_setting() {
  if (!retry_settings.read) init_retry_settings();
  return retry_settings.max_retry;
}

int check_test_retry() {
  if (!retry_settings.read) init_retry_settings();
  return retry_settings.test_retry;
}

int jump_to_retry_point(int /*ignored*/, int32_t number) {
  proces_header* self = cpu.proc;
  RetryRecord* r = self != nullptr ? find_record(self, number) : nullptr;
  if (r == nullptr || !record_valid(r)) {
    if (tracing(TRACE_PROC)) trace("jump retry.point no %d on %d failed\n", number, cpu.line);
    return -1;
  }
  klat_retry_point_jump(self->pid, self->db_session);
  // The calls above the frame that set the point end here.
  for (AdresEntry* f = cpu.adres_sp; f > r->adres_top; --f) {
    if (f->profiled && mir_hooks().prof_leave != nullptr) mir_hooks().prof_leave(f);
    if (f->fstart != nullptr && f->fstart[0] == OP_SUB_TEXT && f->object != nullptr) {
      const uint32_t position = be16(f->fstart + 5);
      if (position < static_cast<uint32_t>(f->object->nfun)) --f->object->funtab[position].refcount;
    }
    if (DEBUG_LEVEL & DBG_FLOW) unwind_trace(f);
  }
  cpu.pc = r->pc;
  cpu.sym_sp = r->sym_sp;
  SymSlot* statement = r->sym_sp - r->nsaved + 1;
  for (int32_t i = 0; i < r->nsaved; ++i) statement[i] = r->saved[i];
  cpu.adres_sp = r->adres_top;
  cpu.str_top = r->str_top;
  if (r->frame.object != nullptr) kobj_set_current(r->frame.object);
  ++r->jumps;
  vm_end_slice();
  cpu.run_flags |= KEEP_POSITION | AT_RETRY_POINT;
  if (number == 1 && !test_retry_on()) {
    const int32_t pause = (rnd_ri(30) + 10) * 100;
    self->sig_flags |= PROC_SIG_ALARM_WAIT;
    self->wake_flags &= ~PROC_WAKE_ALARM;
    start_signal_alarm(self, pause);
    make_sleeping(self);
  }
  if (tracing(TRACE_PROC)) trace("jump retry.point no %d on %d oke\n", number, cpu.line);
  return 0;
}

int level_of_retry_point(int32_t number) {
  RetryRecord* r = cpu.proc != nullptr ? find_record(cpu.proc, number) : nullptr;
  if (r == nullptr) return -1;
  return record_valid(r) ? r->jumps : -2;
}

void reset_level_of_retry_point(int32_t number) {
  if (RetryRecord* r = cpu.proc != nullptr ? find_record(cpu.proc, number) : nullptr) r->jumps = 0;
}

const ExecBuiltin retry_builtins_rows[] = {
    {"retry.point", bi_retry_point},
    {"jump.retry.point", bi_jump_retry_point},
    {"retry.level", bi_retry_level},
};
const ExecBuiltinTable retry_builtins = retry_builtins_rows;
