// The seam between start-up and the process layer: the built-ins of the
// modules above the built-in folder, the machine's hook record, the init
// process and the first application process,
// the end of all processes, and what the operator commands ask of
// processes.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_forms.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/builtins/bi_dir.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "logic/mir/mir/builtins/bi_sql.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_system.h"
#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_interp.h"
#include "logic/mir/mir/debugger/dbg_window.h"
#include "logic/mir/mir/shell/shell_res.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_perm.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

const char kSource[] = "shell_proc";

// The session record check_perm read for a process, kept until the process
// ends for the rdi.session.* questions, which take their texts from here.
struct KeptSession {
  MirSessionRecord record;
  std::string type;                                 // field 2 as its two characters, "" without one
  std::vector<const char*> form_names, form_texts;  // filled afresh for each question
};

// By process id: ids are never given twice, so the record of a process whose
// creation failed after its check (no end hook runs for it) is never taken
// for another one; such records are dropped at the next check.
std::map<int32_t, KeptSession>& kept_sessions() {
  static std::map<int32_t, KeptSession> kept;
  return kept;
}

void keep_session(proces_header* proc, const MirSessionRecord& record) {
  auto& kept = kept_sessions();
  for (auto it = kept.begin(); it != kept.end();)
    it = it->first != proc->pid && get_process(it->first) == nullptr ? kept.erase(it) : std::next(it);
  KeptSession& k = kept[proc->pid];
  k.record = record;
  k.type.clear();
  if (record.session_type != 0) k.type = {record.type_first, record.type_digit};
}

void forget_session(proces_header* proc) { kept_sessions().erase(proc->pid); }

// RdiSessionSource over the kept records; the forms are the process's form
// table, with the description of each form that was read.
bool session_of(proces_header* proc, RdiSessionRecord* out) {
  auto it = kept_sessions().find(proc->pid);
  if (it == kept_sessions().end()) return false;
  KeptSession& k = it->second;
  const MirSessionRecord& r = k.record;
  out->dlls = r.object_field.c_str();
  out->type = k.type.c_str();
  out->number = r.number1;
  out->keys = r.text6.c_str();
  out->subjects1 = r.reports.c_str();
  out->subjects2 = r.text9.c_str();
  out->text_fields = r.text10.c_str();
  k.form_names.clear();
  k.form_texts.clear();
  if (const FrmFormTable* table = frm_table(proc); table != nullptr)
    for (const auto& form : table->forms) {
      k.form_names.push_back(form->name);
      k.form_texts.push_back(form->rec.descr != nullptr ? form->rec.descr : "");
    }
  out->nforms = static_cast<int>(k.form_names.size());
  out->form_names = k.form_names.data();
  out->form_texts = k.form_texts.data();
  return true;
}

// The reports text of a process's session record, for its dump.
const char* session_reports(proces_header* proc) {
  auto it = kept_sessions().find(proc->pid);
  return it != kept_sessions().end() ? it->second.record.reports.c_str() : nullptr;
}

// The loader's session check of a plain object or session name: 1 allowed.
// The session record names the object the process runs, its main table and
// (for a session) its form table, and is kept for the session questions.
int check_perm_hook(proces_header* proc, const char* name) {
  MirSessionRecord record;
  if (check_perm(name, &record) != 0) return 0;
  if (proc != nullptr) shell_session_from_record(proc, record);
  return 1;
}

int islang_bidi_hook(const char* language) { return VSSislang_bidi(language != nullptr ? language[0] : '\0'); }

int company_now() { return cpu.proc != nullptr ? cpu.proc->company : al_base_res().compnr; }

const char* parent_session() {
  if (cpu.proc == nullptr) return "";
  proces_header* parent = get_process(cpu.proc->parent);
  return parent != nullptr ? parent->session_code : "";
}

void display_hook(proces_header* proc, int kind, const char* text) {
  ds_send_message(proc != nullptr ? proc->pid : 0, kind, "%s", text);
}

char state_letter(int state) {
  switch (state) {
    case PS_INIT: return 'I';
    case PS_RUN: return 'R';
    case PS_BLOCK: return 'B';
    case PS_SLEEP: return 'S';
    case PS_TERM: return 'T';
    default: return '?';
  }
}

}  // namespace

void shell_process_list(ShmPrintFn out, void* context) {
  for (proces_header* p = find_first_process(); p != nullptr; p = find_next_process(p)) {
    const uint32_t flags = p == cpu.proc ? cpu.run_flags : p->regs.run_flags;
    out(context, "%6d %6d %6d %-15.15s %8d %08o %c %03d %8d\n", p->pid, p->parent, p->pgrp, p->session_code,
        p->ticks_used, flags, state_letter(p->state), p->company, malloc_totals(p->pool));
    out(context, "object: %s\n", p->obj_name);
    if (oip* o = kobj_process_objects(p); o != nullptr) {
      out(context, "oic:\n");
      for (; o != nullptr; o = o->next) out(context, "\t%s\n", o->name != nullptr ? o->name : "");
    }
    struct Listing {
      ShmPrintFn out;
      void* context;
      bool any;
    } listing{out, context, false};
    frm_forms_read(p, [](const char* name, const char*, bool current, void* data) {
      auto* l = static_cast<Listing*>(data);
      if (!l->any) l->out(l->context, "forms:\n");
      l->any = true;
      l->out(l->context, "\t%s%s\n", name, current ? "*" : "");
    }, &listing);
  }
}

int shell_kill_process(int32_t pid) {
  proces_header* p = get_process(pid);
  if (p == nullptr) return -1;
  if (p->regs.run_flags & PROFILED)
    terminate_thru_profiler(p);
  else
    terminate_process(p);
  return 0;
}

void shell_kill_all() {
  std::vector<proces_header*> all;
  for (proces_header* p = find_first_process(); p != nullptr; p = find_next_process(p)) all.push_back(p);
  for (proces_header* p : all) terminate_process(p);
}

void shell_session_from_record(proces_header* proc, const MirSessionRecord& record) {
  std::snprintf(proc->obj_name, sizeof proc->obj_name, "%.16s", record.object.c_str());
  std::snprintf(proc->main_table, sizeof proc->main_table, "%s", record.main_table.c_str());
  if (record.clear_status) proc->status_flags = 0;
  if (record.kind == 0) shell_forms_from_record(proc, record);
  keep_session(proc, record);
}

void shell_forms_from_record(proces_header* proc, const MirSessionRecord& record) {
  std::vector<FrmListEntry> list;
  for (const MirSessionRecord::Form& f : record.forms) {
    // A zoom into the session forces the position index of its forms.
    char zoom = f.zoom;
    if (proc->zoom_mode != 0)
      zoom = proc->zoom_mode < 10 ? static_cast<char>('0' + proc->zoom_mode) : static_cast<char>(proc->zoom_mode);
    list.push_back({f.name, f.number, zoom, f.flag, f.last});
  }
  frm_init_form_table(proc, list);
}

void shell_register_builtins() {
  static const ExecBuiltin rows[] = {
      {"toggle.cpu", toggle_cpu},
      {"get.session.permission", get_session_permission_builtin},
      {"ams.control", ams_control_builtin},
  };
  exec_register_table(rows);
  exec_register_table(exec_own_builtins);
  exec_register_table(proc_builtins);
  exec_register_table(kms_builtins);
  exec_register_table(retry_builtins);
  system_register_builtins();
  forms_register_builtins();
  // After the process built-ins: the profiler's exit writes the report.
  prof_register_builtins();
  // The display link's event built-ins and its event-timer forms of the
  // process built-ins' timers and set.pgrp.
  ds_register_event_builtins();
  ds_register_screen_builtins();
}

void shell_install_hooks(void (*stop)(int code)) {
  MirHooks hooks{};
  hooks.display = display_hook;
  hooks.xml_log = xl_log_hook;
  hooks.stop = stop;
  hooks.failed = shell_failed_hook;
  hooks.check_perm = check_perm_hook;
  hooks.lib_permission = lib_permission;
  hooks.company_allowed = allowed_to_start_session_in_company;
  hooks.islang_bidi = islang_bidi_hook;
  hooks.current_field = frm_current_field_name;
  hooks.form_window = frm_current_form_window;
  hooks.forms_read = frm_forms_read;
  hooks.session_reports = session_reports;
  // What other modules hold for a process is closed at its end.
  proc_add_end_hook(close_sio_tbl);
  proc_add_end_hook(destroyJavaStructsOfProces);
  proc_add_end_hook(dir_free_process_objects);
  proc_add_end_hook(frm_process_end);
  proc_add_end_hook(forget_session);
  rdi_set_session_source(session_of);
  prof_install(&hooks);
  dbg_install(&hooks);
  dbg_interpreter_install();
  proc_add_end_hook(xml_end_process);
  // Table buffers, the open transaction and the process's database session.
  db_install_links(&hooks);
  // Open SQL statements close before the session they run in ends.
  proc_add_end_hook(close_sql_list);
  proc_add_end_hook(db_process_end);
  ds_link_fill_hooks(&hooks);
  // Form windows go to the display server.
  ds_install_form_screen();
  if (mir_install_hooks(hooks) != 0) stop(-1);
}

int shell_init_process(int install) {
  if (init_schedule() != 0) return -1;
  mir_perm_set_context(company_now, parent_session);
  // Expressions evaluated at run time see the process's variables.
  expr_builtins_start();
  init_db_funcs();
  init_sql_funcs();
  if (init_process(install) == nullptr) return -1;
  // The display keyword texts of the user's language and the InitServer
  // exchange, which fixes the display server's type.
  DsInitText(al_base_res().language);
  if (!dslink::ds_init_server(proc_init_process(), has_ui != 0, false)) return -1;
  // Its main window, once the display link runs.
  ds_init_process_window(proc_init_process());
  // A debugged process gets its windows on a display server the user sees.
  if (has_ui && ds_server_is_running == 1) dbg_window_install(mir_res().dbg_disp != 0);
  // Programs the mask file starts at boot come up with the machine.
  kms_init();
  return 0;
}

int shell_start_first(const std::string& start_object, bool workflow, int argc, char** argv) {
  std::string name;
  std::vector<std::string> args;
  if (argc > 0) {
    bool daemon = false;
    for (const char* d : {"stpoledaem", "boaserver", "stpcondaem", "midsleeping"})
      if (std::strstr(argv[0], d) != nullptr) daemon = true;
    if (workflow && !daemon) {
      name = start_object;
      args.assign(argv, argv + argc);
    } else {
      name = argv[0];
      args.assign(argv + 1, argv + argc);
    }
  } else if (has_ui) {
    name = start_object.empty() ? "mmen00000000" : start_object;
    const size_t blank = name.find_first_of(" \t");
    if (blank != std::string::npos) {
      std::string rest = name.substr(blank + 1);
      name.resize(blank);
      size_t at = 0;
      while ((at = rest.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = rest.find_first_of(" \t", at);
        args.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
      }
    }
  } else {
    name = "oxqmidsleeping";
  }
  proces_header* p = exec_process(name.c_str(), PROC_RUNNING);
  if (p == nullptr) {
    kvs_mesg("Cannot execute process %s\n", name.c_str());
    shell_fail(SHELL_EXIT_NO_OBJECT, "Cannot execute process %s", name.c_str());
    return -1;
  }
  std::vector<const char*> vector;
  for (const std::string& a : args) vector.push_back(a.c_str());
  vector.push_back(nullptr);
  gen_arg_tbl_ptr(0, p, vector.data());
  shell_first_process_started(p->pid);
  if (has_ui) {
    ds_take_over_init_window(p);
    ds_execute_session_file();
  }
  return 0;
}

void shell_lead_own_group(int32_t pid) {
  proces_header* p = get_process(pid);
  if (p == nullptr || p->pgrp == p->pid) return;
  const int32_t before = p->pgrp;
  p->pgrp = p->pid;
  if (ds_get_pgrp(before) != nullptr) ds_unlink_process_group(before);
  ds_link_process_group(p->pid, p->pid);
}

int shell_run() { return proc_run(); }

void shell_end_processes() {
  clean_proces_tbl();
  stop_kms();
}

void shell_log_emergency() {
  proces_header* p = cpu.proc;
  if (p == nullptr || p == proc_init_process()) return;
  log_start_mesg(kSource, __LINE__, "4GL/3GL Process information:", 0);
  log_printf("Active session: %s\n", p->session_code);
  log_printf("Company number: %d\n", p->company);
  if (cpu.builtin_fn != nullptr) log_printf("Executing 3GL function: %s\n", get_fun_name(cpu.builtin_fn));
  log_printf("Stack information:\n");
  const bool sym_bad = cpu.sym_sp < cpu.sym_base || cpu.sym_sp >= cpu.sym_end;
  const bool adres_bad = cpu.adres_sp < cpu.adres_base || cpu.adres_sp >= cpu.adres_end;
  const bool str_bad = cpu.str_top < cpu.str_base || cpu.str_top > cpu.str_base + STR_STACK_SIZE;
  if (sym_bad) log_printf("Symbol stack underflow/overflow\n");
  if (adres_bad) log_printf("Address stack underflow/overflow\n");
  if (str_bad) log_printf("String stack underflow/overflow\n");
  if (sym_bad || adres_bad || str_bad) {
    log_printf("Object Name: (unknown)\n");
    log_printf("4GL/3GL Stack Corrupt\n");
  } else if (kobj_current() != nullptr) {
    log_printf("Object Name: %s\n", kobj_current()->name != nullptr ? kobj_current()->name : "(None)");
    log_printf("4GL/3GL Stack Trace\n");
    stacktrace_log(-1, 2);
  } else {
    log_printf("(No Object Name)\n");
    log_printf("(No 4GL/3GL Stack)\n");
  }
  log_proces(p);
  log_stop_mesg();
}

const char* shell_session_name() { return cpu.proc != nullptr ? cpu.proc->session_code : ""; }

