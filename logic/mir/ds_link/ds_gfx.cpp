// What the graphic, context, font and generic-object senders and built-ins
// share: object ids, reply readers and the cooperative reply wait.
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// The request-sent bit of the built-ins that wait for a reply.
constexpr uint32_t kRequestSent = DS_PROC_REPLY_SENT_A;

}  // namespace

// Graphic parts, contexts, fonts and generic objects take the process's own
// object ids, as its windows do.
int32_t ds_gfx_alloc_id(int32_t pid) { return DsAllocPID(pid); }
void ds_gfx_forget_process(int32_t pid) { ds_forget_arglists(pid); }

bool ds_reply_long(int32_t pid, int id, int32_t* out) {
  int32_t value = 0;
  void* data = nullptr;
  if (!DsGetAttribute(pid, id, &value, &data)) return false;
  *out = value;
  return true;
}

const void* ds_reply_data(int32_t pid, int id, int32_t* size) {
  int32_t value = 0;
  void* data = nullptr;
  *size = 0;
  if (!DsGetAttribute(pid, id, &value, &data)) return nullptr;
  *size = DsGetAttributeSize(pid, id);
  if (*size < 0) *size = 0;
  return data ? data : "";
}

int ds_reply_step(void (*send)(int argc), int argc) {
  proces_header* p = cpu.proc;
  if (!(p->ds_flags & kRequestSent)) {
    send(argc);
    // A request left pending was not sent (its pairs raised a run-time
    // error): there is no reply to wait for.
    if (DsGetRequestType() != -1) return -1;
    DsFlush();
  }
  const int state = DsNextReply(p->pid);
  if (state == DS_REPLY_NONE) {
    p->ds_flags |= kRequestSent | DS_PROC_WAIT_INPUT;
    return 0;
  }
  p->ds_flags &= ~(kRequestSent | DS_PROC_WAIT_INPUT);
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT);
  return state == DS_REPLY_ARRIVED ? 1 : -1;
}

int ds_wait_again() {
  vm_end_slice();
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return dsgfx::kSleeps;
}

void ds_register_gfx_builtins() {
  exec_register_table(ds_gc_builtins);
  exec_register_table(ds_arglist_builtins);
  exec_register_table(ds_object_builtins);
  exec_register_table(ds_gpart_builtins);
}
