// Message slots: short typed texts between application programs, also of
// other virtual machines of the same user on this computer, over the base
// library's mailslots (Unix datagram sockets in the user's owner-only
// folder; a message from another user never reaches a program). And remote
// field assignment: a process assigns values to the variables of another
// process of the same machine.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_sysinfo.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/sys_int.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace sysbi;

enum : int { kTextLimit = 4096 };

int bi_open_message(int argc) {
  if (argc < 3) return ret_long(-1);
  int32_t key = get_lval(vm_arg(0));
  std::string name = text_arg(1, 255);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int32_t mode = get_lval(vm_arg(2));
  if (mode == 1) {
    // A name of this process's own: no other process can hold it.
    char unique[1100];
    std::snprintf(unique, sizeof unique, "%sPostB%.5d", get_kse_tmp(), cpu.proc != nullptr ? cpu.proc->pid : 0);
    name = unique;
  }
  errno = 0;
  int32_t handle = MSltOpen(key, name.c_str(), mode == 0 || mode == 1 ? 1 : 0);
  if (handle < 0 && errno == 0) errno = ENOENT;
  set_e(handle < 0 ? errno : 0);
  return ret_long(handle);
}

int bi_send_message(int argc) {
  if (argc < 3) return ret_long(EINVAL);
  int32_t handle = get_lval(vm_arg(0));
  int32_t type = get_lval(vm_arg(1));
  std::string text = text_arg(2, MSLT_MAX_TEXT + 1, 0);
  errno = 0;
  int32_t result = MSltSend(handle, type, text.c_str(), static_cast<int32_t>(text.size())) ? 0 : errno;
  set_e(result);
  return ret_long(result);
}

int bi_recv_message(int argc) {
  if (argc < 4) return ret_long(-1);
  int32_t handle = get_lval(vm_arg(0));
  int32_t type = get_lval(vm_arg(1));
  int32_t seconds = get_lval(vm_arg(2));
  int32_t timeout = seconds < 0 ? -1 : seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
  char buffer[MSLT_MAX_TEXT + 1];
  int32_t length = sizeof buffer;
  errno = 0;
  int32_t got = MSltRecv(handle, type, timeout, buffer, &length);
  set_e(got < 0 ? errno : 0);
  if (got < 0) return ret_long(-1);
  int32_t n = length < kTextLimit ? length : kTextLimit;
  put_sval(vm_arg(3), buffer, n);
  return ret_long(got);
}

int bi_close_message(int argc) {
  if (argc > 0) MSltClose(get_lval(vm_arg(0)));
  set_e(0);
  return RET_NONE;
}

// The target of brp.field per process: the id of the process chosen.
std::map<int32_t, int32_t> brp_target;

int bi_brp_build(int argc) {
  int32_t self = cpu.proc != nullptr ? cpu.proc->pid : 0;
  int32_t pid = argc > 0 ? get_lval(vm_arg(0)) : 0;
  auto it = brp_target.find(self);
  if (it != brp_target.end() && it->second == pid && get_process(pid) != nullptr) {
    set_e(0);
    return RET_NONE;
  }
  if (get_process(pid) != nullptr) {
    brp_target[self] = pid;
    set_e(0);
  } else {
    brp_target.erase(self);
    set_e(2);
  }
  return RET_NONE;
}

int bi_brp_field(int argc) {
  int32_t self = cpu.proc != nullptr ? cpu.proc->pid : 0;
  auto it = brp_target.find(self);
  // The target is looked up again: it may have ended since brp.build.
  proces_header* target = it != brp_target.end() ? get_process(it->second) : nullptr;
  if (argc < 2 || target == nullptr) {
    set_e(2);
    return RET_NONE;
  }
  std::string name = text_arg(0, 255);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  Symbol* sym = sym_hash_find(target, name.c_str());
  if (sym == nullptr || mv_symbols(sym, vm_arg(1)) != 0) {
    set_e(2);
    return RET_NONE;
  }
  set_e(0);
  return RET_NONE;
}

}  // namespace

const ExecBuiltin mslot_builtins_rows[] = {
    {"open.message", bi_open_message}, {"send.message", bi_send_message}, {"recv.message", bi_recv_message},
    {"close.message", bi_close_message}, {"brp.build", bi_brp_build},   {"brp.field", bi_brp_field},
};
const ExecBuiltinTable mslot_builtins = mslot_builtins_rows;
