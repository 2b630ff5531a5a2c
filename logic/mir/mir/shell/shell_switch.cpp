// Run-time switches: the built-in "toggle.cpu" changes the instruction
// loop, the traces and the log of the running machine, and sends operator
// commands to the machine itself.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_opcmd.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

int echo_flag = 0;

// A diagnostic line shown as a message of the current process; the dump
// of user messages to the log is off meanwhile, or the line would be
// logged again.
void echo_to_ds(const char* text) {
  const int dump = dump_ds_message_to_stderr;
  dump_ds_message_to_stderr = 0;
  ds_send_message(cpu.proc != nullptr ? cpu.proc->pid : 0, 1, "%s", text);
  dump_ds_message_to_stderr = dump;
}

void self_command(int32_t command, const char* text) {
  ShmCommand r;
  r.version = SHM_COMMAND_VERSION;
  r.command = command;
  std::snprintf(r.argument, sizeof r.argument, "%s", text);
  do_shm_command(&r, kvs_mesg_ctx, nullptr);
}

std::string text_arg(int k) {
  char buf[256];
  if (_get_sval(vm_arg(k), buf, sizeof buf, SVAL_NOWARN) < 0) buf[0] = '\0';
  return buf;
}

int print_seg_line(void* /*argument*/, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string line = shell_vtext(format, ap);
  va_end(ap);
  return kvs_mesg("%s", line.c_str());
}

}  // namespace

int ds_message_dump() { return dump_ds_message_to_stderr; }
int diag_echo_to_ds() { return echo_flag; }

int toggle_cpu(int argc) {
  const uint32_t before = DEBUG_LEVEL & DBG_CPU;
  const int32_t sub = argc >= 1 ? get_lval(vm_arg(0)) : -1;
  const int32_t a2 = argc >= 2 ? get_lval(vm_arg(1)) : 0;
  const bool query = argc == 3;
  switch (sub) {
    case 0: DEBUG_LEVEL &= ~DBG_CPU; break;
    case 1: DEBUG_LEVEL |= DBG_CPU; break;
    case 2:
    case 3:
    case 4: {
      const char sep = sub == 2 ? '=' : sub == 3 ? '+' : '-';
      const std::string text = text_arg(1) + sep + text_arg(2);
      self_command(7, text.c_str());
      break;
    }
    case 5: self_command(1, ""); break;
    case 6:
      if (a2 != 0) set_keeplog(1);
      if (query) put_sval(vm_arg(2), get_logfile(), -1);
      break;
    case 7:
      if (a2 != 0)
        startup_flags |= SF_LOGTIME;
      else
        startup_flags &= ~SF_LOGTIME;
      kvs_set_logtime(a2 != 0);
      break;
    case 8:
      m_help_hook(kvs_m_help);
      m_help(a2);
      m_help_hook(nullptr);
      break;
    case 9: log_set_dest(a2 != 0 ? 0x43 : 1); break;
    case 10:
      if (query)
        put_lval(vm_arg(2), dump_ds_message_to_stderr != 0 ? 1 : 2);
      else
        dump_ds_message_to_stderr = a2 != 0;
      break;
    case 11: print_m_seg(print_seg_line, nullptr); break;
    case 12:
      if (query) {
        put_lval(vm_arg(2), echo_flag != 0 ? 1 : 2);
      } else {
        echo_flag = a2 != 0;
        kvs_set_ds_echo(echo_flag != 0 ? echo_to_ds : nullptr);
      }
      break;
    case 13:
      if (query) {
        put_lval(vm_arg(2), tracelevel + 1);
      } else {
        // A level below 0 traces everything (the level is unsigned where
        // the traces compare it).
        tracelevel = a2 - 1 < 0 ? INT32_MAX : a2 - 1;
        kvs_mesg("setting tracelevel to %d\n", tracelevel);
      }
      break;
    default: break;
  }
  if ((DEBUG_LEVEL & DBG_CPU) != before) {
    // The other loop takes over at the end of this slice.
    cpu.run_flags |= LOOP_SWITCH;
    cpu.loop_words[0] = cpu.loop_words[1] = 0;
    cpu.last_builtin = cpu.builtin_fn;
    if (cpu.proc != nullptr) cpu.proc->ticks_used -= cpu.slice;
    cpu.slice = 0;
  }
  return 5;
}
