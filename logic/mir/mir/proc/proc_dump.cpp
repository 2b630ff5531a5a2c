// Process information dumps for the log: the list of every process and the
// information block of one process (run-time errors, fatal errors,
// signals).
#include <cctype>
#include <cstring>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace {

void one(proces_header* p, void* /*data*/) { log_proces(p); }

void (*screen_dump)() = nullptr;

// The reports text of a session record: records of a separator, two
// characters, a 12-character report name, a width of two digits and a value
// of that width, up to a NUL or the separator "+". A record cut short ends
// the list.
void log_reports(const char* text) {
  if (text == nullptr || *text == '\0') return;
  kvs_mesg("reports:\n");
  const size_t size = std::strlen(text);
  constexpr size_t kName = 3, kWidth = 15, kValue = 17;
  for (size_t at = 0; at < size && text[at] != '+';) {
    if (size - at < kValue || !std::isdigit(static_cast<unsigned char>(text[at + kWidth])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + kWidth + 1])))
      break;
    const int width = (text[at + kWidth] - '0') * 10 + (text[at + kWidth + 1] - '0');
    if (size - at - kValue < static_cast<size_t>(width)) break;
    kvs_mesg("report name 'r%12.12s' : %*.*s\n", text + at + kName, width, width, text + at + kValue);
    at += kValue + static_cast<size_t>(width);
  }
}

}  // namespace

void proc_set_screen_dump(void (*dump)()) { screen_dump = dump; }

void log_all_processes() {
  kvs_mesg("**** S T A R T  Proces list: ****\n");
  loop_proc_list(one, nullptr);
  kvs_mesg("**** E N D  Proces list ****\n");
  kvs_mesg("**** S T A R T  Screen dump: ****\n");
  if (screen_dump != nullptr) screen_dump();
  kvs_mesg("**** E N D  Screen dump ****\n");
}

void log_proces(proces_header* p) {
  if (p == nullptr) p = cpu.proc;
  kvs_mesg("**** S T A R T  Proces Information: ****\n");
  if (p != nullptr) {
    const uint32_t flags = p == cpu.proc ? cpu.run_flags : p->regs.run_flags;
    kvs_mesg("Pid %d Parent %d Pstate %s cpu.flags %o name '%s' line %d\n", p->pid, p->parent,
             p->state <= PS_TERM ? proc_state_name(p->state) : "Unknown", flags, p->session_code,
             p == cpu.proc ? cpu.line : p->regs.line);
    kvs_mesg("session code : '%s' pid %d parent %d\n", p->session_code, p->pid, p->parent);
    if (p->obj_name[0] != '\0') kvs_mesg("object : '%s'\n", p->obj_name);
    if (p->main_table[0] != '\0') kvs_mesg("main table : '%.8s'\n", p->main_table);
    if (p->zoom_field[0] != '\0') kvs_mesg("zoomed field : '%.17s'\n", p->zoom_field);
    if (p->zoom_return[0] != '\0') kvs_mesg("ret zoomed field : '%.17s'\n", p->zoom_return);
    if (p->default_printer[0] != '\0') kvs_mesg("default printer : '%.64s'\n", p->default_printer);
    if (oip* o = kobj_process_objects(p); o != nullptr) {
      kvs_mesg("Objects in process:\n");
      for (; o != nullptr; o = o->next) kvs_mesg("\t%s\n", o->name != nullptr ? o->name : "");
    }
    if (mir_hooks().forms_read != nullptr) {
      // One line a form: its name, its description and "*" for the current one.
      bool any = false;
      mir_hooks().forms_read(p, [](const char* name, const char* text, bool current, void* data) {
        bool* listed = static_cast<bool*>(data);
        if (!*listed) kvs_mesg("forms read:\n");
        *listed = true;
        kvs_mesg("%-14s %s %c\n", name, text, current ? '*' : ' ');
      }, &any);
    }
    if (mir_hooks().session_reports != nullptr) log_reports(mir_hooks().session_reports(p));
  }
  kvs_mesg("Tables:\n");
  if (mir_hooks().dump_tables != nullptr) mir_hooks().dump_tables(p);
  kvs_mesg("variables:\n");
  // The variables are the running process's own objects'.
  if (p != nullptr && p == cpu.proc && mir_hooks().dump_variables != nullptr) mir_hooks().dump_variables(p);
  kvs_mesg("stack trace:\n");
  // The frames are the running process's registers.
  if (p != nullptr && p == cpu.proc) stacktrace_dump(-1, tracelevel < 0 ? 0 : tracelevel > 2 ? 2 : tracelevel);
  kvs_mesg("**** E N D  Proces Information ****\n");
}
