// User messages: a text of kind 1 message, 2 warning, 3 error or 4 fatal
// error for a process, sent to the message system, the log and the
// display server, or to standard error and the log without a display.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

int dump_ds_message_to_stderr = 0;

namespace {

const char kSource[] = "ds_message";
enum : int { kTextSize = 4096 };

// Messages go to the display server only while the link runs to a user
// interface: a virtual machine without one (server type 5, the null device)
// writes them to standard error and the log.
bool shows_messages() { return ds_server_is_running == 1 && ds_get_server_type() != 5; }

// "%" doubled so that the text can go through printf-style layers again;
// a four-byte multibyte sequence (0x9B and three bytes) is left alone.
std::string double_percent(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) == 0x9B) {
      out += *p;
      for (int k = 0; k < 3 && p[1]; ++k) out += *++p;
      continue;
    }
    out += *p;
    if (*p == '%') out += '%';
  }
  return out;
}

const char* const kPrefixes[] = {"DS MESSAGE:     %s\n", "DS MESSAGE:     %s\n", "DS WARNING:     %s\n",
                                 "DS ERROR:       %s\n", "DS FATAL ERROR: %s\n"};
const char* const kWords[] = {"", "", "warning", "error", "fatal.error"};

}  // namespace

void ds_send_message(int pid, int kind, const char* format, ...) {
  char prepared[kTextSize], formatted[kTextSize], converted[kTextSize];
  VSSprep_fmt(prepared, format, sizeof prepared, 1);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(formatted, sizeof formatted, prepared, ap);
  va_end(ap);
  VSSprep_fmt(converted, formatted, sizeof converted, 0);
  std::string text = double_percent(converted);
  if ((kind == 2 || kind == 3) && cpu.proc != nullptr) {
    char location[600] = "";
    get_curr_3gl_location(location, sizeof location);
    text += location;
  }
  if (kind >= 2 && kind <= 4) {
    kms_send_message_with_mask(cpu.proc, "kshell.message", kWords[kind], text.c_str());
  }
  const int k = kind >= 1 && kind <= 4 ? kind : 1;
  if (dump_ds_message_to_stderr) kvs_mesg(kPrefixes[k], text.c_str());
  if (shows_messages()) {
    DsSetRequest(SendMessage, pid, 0);
    DsSetAttribute(DsNtype, kind);
    DsSetAttribute(DsNstring, text.c_str());
    DsSendRequest();
    DsFlush();
    if (kind >= 2 && (DEBUG_LEVEL & 0x1000000) && mir_hooks().to_debugger)
      if (proces_header* p = ds_process_record(pid)) mir_hooks().to_debugger(p);
    return;
  }
  // The process goes on the message's own line in the log: a text that
  // ends its line (many run-time errors do) loses that end first.
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::fprintf(stderr, "%s\n", line.c_str());
  log_mesg(kSource, __LINE__, "ds_send_message", 0, "%s (process %d)", line.c_str(), pid);
}

void log_hook_to_ds(const char* text) {
  static bool busy = false;
  if (!text || busy) return;
  busy = true;
  proces_header* proc = cpu.proc;
  if (mir_hooks().xml_log) mir_hooks().xml_log(proc, text);
  // Shown only on a display: without one the message would be logged
  // again, and the record is in the log already.
  if (shows_messages()) ds_send_message(proc ? proc->pid : 0, 3, "%s", text);
  busy = false;
}
