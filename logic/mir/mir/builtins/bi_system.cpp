// Environment, company and system built-ins, and the rows of the table that
// are accepted but do nothing.
#include "logic/mir/mir/builtins/bi_system.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "general/lib/al_1/text/al_sum.h"
#include "general/lib/hal/hal.h"
#include "general/lib/nw_1/asm_client.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {


constexpr uint32_t DEBUG_CPU_LOOP = 0x4000;  // -dbgcpu: the debugging instruction loop
// The result of every row served by MW_dummy.
constexpr int32_t MIDDLEWARE_STUB = -100;

// Argument k as text of at most `limit` bytes.
std::string arg_text(int k, size_t limit) {
  std::string s = bi_arg_text(k);
  // The limit counts bytes, so a multi-byte character that straddles it is split.
  if (s.size() > limit) s.resize(limit);
  return s;
}

int text_result(const char* text, const char* builtin) {
  // A null from a library call becomes empty text, so a program sees no difference between a
  // missing value and an empty one.
  if (text == nullptr) text = "";
  return bi_text_result(text, static_cast<int32_t>(std::strlen(text)), builtin);
}

int long_result(int32_t value) {
  ret_lval(value);
  return RET_LONG;
}

// ---- Company ----------------------------------------------------------------

}  // namespace

// Returns the company in force before, or -1 with the process unchanged. It does not call
// company_switched; a caller that wants the table buffers to follow does that itself, as
// kis_comp_aut does.
int set_new_compnr(int company) {
  proces_header* proc = cpu.proc;
  // The range test must come before the narrowing to int16_t below: 70000 would otherwise wrap to
  // 4464 and select another company.
  if (proc == nullptr || company < INT16_MIN || company > INT16_MAX) return -1;
  // The program name, at most 16 characters, trailing blanks cut.
  char program[17];
  std::snprintf(program, sizeof program, "%s", proc->obj_name);
  // Works back from the end and stops at the first non-blank, so blanks inside the name stay: "a b
  // " becomes "a b".
  for (size_t n = std::strlen(program); n > 0 && program[n - 1] == ' '; --n) program[n - 1] = '\0';
  // Without a permission hook the change is refused, and only an answer of exactly 1 allows it.
  if (mir_hooks().company_allowed == nullptr || mir_hooks().company_allowed(program, company) != 1) return -1;
  const int previous = proc->company;
  proc->company = static_cast<int16_t>(company);
  return previous;
}

namespace {

// The table buffers follow a change made here, not the passing switches of
// other built-ins (db.bind with a company switches and switches back).
int kis_comp_aut(int) {
  const int company = get_lval(vm_arg(0));
  const int previous = set_new_compnr(company);
  if (previous < 0) return long_result(0);
  // Runs after the process already carries the new number. Asking for the current company still
  // goes through the permission check and gives 1, but the buffers are left alone.
  if (previous != company && mir_hooks().company_switched != nullptr) mir_hooks().company_switched(cpu.proc, company);
  return long_result(1);
}

// Gives 0 when no process is running.
int kis_get_compnr(int) { return long_result(cpu.proc != nullptr ? cpu.proc->company : 0); }

// ---- Installation, environment and resources -----------------------------------

int kis_kse_dir(int) { return text_result(get_kse(), "kse.dir$"); }
int kis_kse_tmp_dir(int) { return text_result(get_kse_tmp(), "kse.tmp.dir$"); }
int kis_kse_release(int) { return text_result(get_release(), "kse.release$"); }
int kis_kse_kbase(int) { return text_result(get_version(VERSION_PORT), "kse.kbase$"); }

int kis_getenv(int) {
  const std::string name = arg_text(0, 255);
  return text_result(getvar(name.c_str()), "getenv$");
}

int kis_get_resource(int) {
  const std::string name = arg_text(0, 255);
  // One buffer shared by all calls; each call overwrites the value of the one before.
  static char value[8192];
  // Emptied on failure, since the static buffer may still hold the text of an earlier call.
  if (al_getres_by_name(name.c_str(), value, sizeof value) != 1) value[0] = '\0';
  return text_result(value, "get.resource$");
}

// ---- Host, terminal, files ----------------------------------------------------

int kis_hostname(int) { return text_result(getsyshostname(), "hostname$"); }
// A constant 0; the terminal's name comes from ttyname$ instead.
int kis_ttyname(int) { return long_result(0); }
int kis_sttyname(int) { return text_result(get_tty_name(), "ttyname$"); }

int kis_creat_tmp_file(int argc) {
  std::string directory;
  if (argc >= 1) directory = arg_text(0, 511);
  // Counts up over the life of the process, also after a failed attempt, so each call passes a new
  // number.
  static int number = 0;
  char path[1024] = "";
  // A directory argument that is left out and one that is empty are treated alike: both pass null.
  int rc = creat_tmp_file(directory.empty() ? nullptr : directory.c_str(), "tmp", number++, path, sizeof path);
  if (rc != 0) {
    path[0] = '\0';
    // A failure gives empty text as the result, with the error code handed over separately here.
    qput_lval(0, rc);
  }
  return text_result(path, "creat.tmp.file$");
}

int kis_getcwd(int) {
  char buffer[1024] = "";
  // After a failed call the buffer's contents cannot be relied on, so it is emptied.
  if (HAL_getcwd(0, buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
  return text_result(buffer, "getcwd");
}

int os(int) { return long_result(HAL_os()); }

int user_exists(int) { return long_result(HAL_user_exists(arg_text(0, 255).c_str())); }
int group_exists(int) { return long_result(HAL_group_exists(arg_text(0, 255).c_str())); }
int is_administrator(int) { return long_result(HAL_is_administrator()); }

int kshell_pid(int) {
  // Read on the first call and kept from then on.
  static const int32_t pid = static_cast<int32_t>(getpid());
  return long_result(pid);
}

int kis_fsum(int) {
  // Only the first 254 bytes enter the sum; longer texts that agree in those bytes give the same
  // result.
  const std::string text = arg_text(0, 254);
  return long_result(fsum16(text.data(), static_cast<int32_t>(text.size())));
}

int kis_asm_put_instance_id(int) {
  const std::string instance = bi_arg_text(0);
  const int32_t number = get_lval(vm_arg(1));
  // Turns the library's 0 for success into 1 for the program, and any other code into 0.
  return long_result(ASM_PutInstanceID(number, 2, instance.c_str()) == 0 ? 1 : 0);
}

// ---- Debug options ------------------------------------------------------------

int set_dbg_opts(int) {
  const uint32_t bits = static_cast<uint32_t>(get_lval(vm_arg(0)));
  const uint32_t previous = DEBUG_LEVEL & DEBUG_OPTS_MASK;
  // Bits outside the mask keep their state. With DEBUG_LEVEL 0x4001 and an argument of 0x4002, the
  // level becomes 0x4002 and the result is 1: bit 0x4000 stays because it was set before, not
  // because it was asked for.
  DEBUG_LEVEL = (DEBUG_LEVEL & ~DEBUG_OPTS_MASK) | (bits & DEBUG_OPTS_MASK);
  // The old options come back in the form the argument takes, so a program can restore them by
  // passing this result in again.
  return long_result(static_cast<int32_t>(previous));
}

int get_dbg_opts(int) { return long_result(static_cast<int32_t>(DEBUG_LEVEL & DEBUG_OPTS_MASK)); }
int cpu_is_debug(int) { return long_result((DEBUG_LEVEL & DEBUG_CPU_LOOP) != 0 ? 1 : 0); }

// ---- Rows that do nothing ------------------------------------------------------

int kis_dummy(int) { return RET_NONE; }
int CORBA_available(int) { return long_result(0); }
// Reads no arguments and answers the same for every call, so programs that use these names still
// load and run up to their own check of the result.
int MW_dummy(int) { return long_result(MIDDLEWARE_STUB); }

}  // namespace

// init_fhash matches these rows by name, so their order here does not matter to lookup. Where rows
// share a handler, as with kis_dummy and MW_dummy, the reverse lookup from handler to name gives
// only the first such row of the built-in table, so a message may show a different name from the
// one called.
const ExecBuiltin system_builtins_rows[] = {
    {"compnr.check", kis_comp_aut},
    {"get.compnr", kis_get_compnr},
    {"kse.dir$", kis_kse_dir},
    {"kse.tmp.dir$", kis_kse_tmp_dir},
    {"kse.release$", kis_kse_release},
    {"kse.kbase$", kis_kse_kbase},
    {"getenv$", kis_getenv},
    {"get.resource$", kis_get_resource},
    {"hostname$", kis_hostname},
    {"ttyname", kis_ttyname},
    {"ttyname$", kis_sttyname},
    {"creat.tmp.file$", kis_creat_tmp_file},
    {"getcwd", kis_getcwd},
    {"ostype", os},
    {"user.exists", user_exists},
    {"group.exists", group_exists},
    {"is.administrator", is_administrator},
    {"kshell.pid", kshell_pid},
    {"fsum", kis_fsum},
    {"asm.put.instance.id", kis_asm_put_instance_id},
    {"set.debug.cpu.opts", set_dbg_opts},
    {"get.debug.cpu.opts", get_dbg_opts},
    {"cpu.is.debug", cpu_is_debug},
    {"dummy", kis_dummy},
    {"start.mark", kis_dummy},
    {"end.mark", kis_dummy},
    {"corba.available", CORBA_available},
    {"type.define", MW_dummy},
    {"type.free", MW_dummy},
    {"type.get.fieldnumber", MW_dummy},
    {"container.create", MW_dummy},
    {"container.clear", MW_dummy},
    {"container.resize", MW_dummy},
    {"container.set.nfields", MW_dummy},
    {"container.set.ifields", MW_dummy},
    {"container.set.fields", MW_dummy},
    {"container.get.nfields", MW_dummy},
    {"container.get.ifields", MW_dummy},
    {"container.get.fields", MW_dummy},
    {"container.actual.size", MW_dummy},
    {"container.get.actual.size", MW_dummy},
    {"container.set.actual.size", MW_dummy},
    {"container.size", MW_dummy},
    {"container.free", MW_dummy},
    {"xma.process_next_event", MW_dummy},
    {"xma.init_instance", MW_dummy},
    {"fini.service", MW_dummy},
    {"corba.boa.process_next_event", MW_dummy},
    {"corba.boa.set_impl", MW_dummy},
    {"corba.orb.string_to_object", MW_dummy},
    {"corba.orb.release", MW_dummy},
    {"corba.request.invoke", MW_dummy},
    {"corba.request.send", MW_dummy},
    {"corba.request.get_response", MW_dummy},
    {"corba.request.object", MW_dummy},
    {"corba.request.delete", MW_dummy},
};
// In init_fhash's list of families, those placed before this one win any name that both provide.
const ExecBuiltinTable system_builtins = system_builtins_rows;
