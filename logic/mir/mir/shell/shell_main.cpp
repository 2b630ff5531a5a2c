// ntkshell start-up and shut-down: the option table, the start-up steps in
// their fixed order, the log file, stop and the emergency end.
#include "logic/mir/mir/shell/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"
#include "db/lib/sql/AlSql/sql_al_install.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/klat/klat.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_dir.h"
#include "logic/mir/mir/builtins/bi_dll.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "logic/mir/mir/debugger/dbg_settings.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/builtins/bi_tadv999.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/ds_link/ds_bar.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_opcmd.h"
#include "logic/mir/mir/shell/shell_perm.h"
#include "logic/mir/mir/shell/shell_res.h"
#include "logic/mir/mir/vm/vm_error.h"

uint32_t startup_flags = 0;
int has_ui = 0;
int ds_server_type = 0;

namespace {

const char kSource[] = "shell_main";

// Words of the options.
uint32_t memdebug_flags = 0;
uint32_t server_flag = 0;
uint32_t install_flag = 0;
uint32_t norefs_flag = 0;
uint32_t nodebug_flag = 0;
uint32_t lts_debug_level = 0;
uint32_t dsunicode_flag = 0;
uint32_t windownames_flag = 0;
int32_t delay_seconds = 0;
char tagname[64] = "";

// The label modules read -dbglts (a bit of the debug word, which operator
// commands may change) and -dbgltstime through these.
bool label_debug() { return (DEBUG_LEVEL & 0x10000000) != 0; }
bool label_timers() { return (lts_debug_level & 0x1) != 0; }
char logfile_name[1024] = "";
char kse_option[1024] = "";

// The log file: open (stdout and stderr on it), kept at the end.
bool logfile_open = false;
int keep = 0;
struct stat logfile_stat {};

// Special-server record: set when SPECIAL_SERVER exists at start.
struct {
  int flag;
  int32_t pid;
} dllinfo{};
bool special_server_at_start = false;
bool db_lost = false;
bool ds_connection_lost = false;

void show_version() {
  std::fprintf(stderr, "ntkshell %s\n", get_version(0));
  print_version(0);
}

// The machine's resources with the values in force after the defaults
// files and the environment, one "name: value" line each.
void show_resources() {
  set_resources();
  al_load_default_res(nullptr);
  mir_check_resources();
  for (AlResource* r = mir_resource_table(); r->name != nullptr; ++r) {
    char value[1024];
    if (al_getres_by_name(r->name, value, sizeof value) != 1) value[0] = '\0';
    std::printf("%-29s: %s\n", r->name, value);
  }
}

void no_unicode() {}

// -dbgvss: the text layer's trace switch.
constexpr uint32_t kDbgVss = 0x100000;

#define DBG(name, bit) {name, ARG_FLAG, &DEBUG_LEVEL, static_cast<int32_t>(bit)}
const ArgOption kvs_args[] = {
    {"v", ARG_CALL, arg_function(show_version), 1},
    {"V", ARG_CALL, arg_function(show_version), 1},
    {"r", ARG_CALL, arg_function(show_resources), 1},
    {"deftext", ARG_CALL, arg_function(dump_mir_text), 1},
    {"ka", ARG_FLAG, &startup_flags, SF_KA},
    {"kx", ARG_FLAG, &startup_flags, SF_KX},
    {"mdebug", ARG_FLAG, &startup_flags, SF_MDEBUG},
    {"server", ARG_FLAG, &server_flag, 1},
    {"delay", ARG_INT, &delay_seconds, 0},
    DBG("dbgdata", 0x1),
    DBG("dbgobj", 0x2),
    DBG("dbgref", 0x4),
    DBG("dbgfun", 0x10),
    DBG("dbgsym", 0x200000),
    DBG("dbgsrv", 0x20),
    DBG("dbglck", 0x40),
    DBG("dbgmulact", 0x80),
    DBG("dbgrefer", 0x100),
    DBG("dbgkdbact", 0x200),
    DBG("dbgfdev", 0x400),
    DBG("dbgfile", 0x80000),
    DBG("dbgjvmi", 0x8000000),
    DBG("dbglts", 0x10000000),
    {"dbgltstime", ARG_FLAG, &lts_debug_level, 0x1},
    DBG("dbgres", 0x800),
    DBG("dbgenums", 0x1000),
    DBG("dbginstr", 0x2000),
    DBG("dbgcpu", 0x4000),
    DBG("dbgsrdduse", 0x8000),
    DBG("dbggpvar", 0x10000),
    DBG("dbgsched", 0x20000),
    DBG("dbgpty", 0x40000),
    DBG("dbgsock", 0x4000000),
    DBG("dbgvss", kDbgVss),
    {"dbgxml", ARG_FLAG, &xml_debug_level, 0x1},
    {"set", ARG_SETENV, nullptr, 0},
    {"keeplog", ARG_FLAG, &startup_flags, SF_KEEPLOG},
    {"logfile", ARG_STRING, logfile_name, sizeof logfile_name},
    {"appendlog", ARG_FLAG, &startup_flags, SF_APPENDLOG},
    {"nolog", ARG_FLAG, &startup_flags, SF_NOLOG},
    {"norefs", ARG_FLAG, &norefs_flag, 1},
    {"dbgmem", ARG_FLAG, &memdebug_flags, 0xF},
    {"dbgmemtot", ARG_FLAG, &memdebug_flags, 0x1},
    {"dbgmemblk", ARG_FLAG, &memdebug_flags, 0x8},
    {"dbgmemfree", ARG_FLAG, &memdebug_flags, 0x2},
    {"dbgmemused", ARG_FLAG, &memdebug_flags, 0x4},
    DBG("dbgstack", 0x800000),
    {"logtag", ARG_STRING, tagname, sizeof tagname},
    {"dsunicode", ARG_FLAG, &dsunicode_flag, 1},
    {"windownames", ARG_FLAG, &windownames_flag, 1},
    DBG("dbgmesg", 0x1000000),
    DBG("dbgflow", 0x2000000),
    {"logtime", ARG_FLAG, &startup_flags, SF_LOGTIME},
    {"install", ARG_FLAG, &install_flag, 1},
    {"nodebug", ARG_FLAG, &nodebug_flag, 1},
    {"nounicode", ARG_CALL, arg_function(no_unicode), 0},
    {"tracelevel", ARG_INT, &tracelevel, 0},
    {"kse", ARG_STRING, kse_option, sizeof kse_option},
    DBG("dbgyy", 0x8),
    DBG("dbgams", 0x20000000),
    {nullptr, 0, nullptr, 0},
};
#undef DBG

const char* const kHelp[] = {
    "options:",
    "",
    "-vV  : show program version",
    "-r  : show resources",
    "-deftext : show kshell texts",
    "-ka  : connect with ka display server",
    "-kx  : connect with kx display server",
    "-mdebug   : display kshell messages sent to display server",
    "-dbgams  : debug ams",
    "-dbgdata : show datainput options (not for fields!)",
    "-dbgobj  : show object information",
    "-dbgref  : show reference paths",
    "-dbgfun  : debug functions",
    "-dbgsrv  : show kdb server type",
    "-dbglck  : show locking errors",
    "-dbgmulact : show process actions (activate,sleep,kill etc.)",
    "-dbgrefer : show references",
    "-dbgkdbact : show kdb actions",
    "-dbgfdev : debug file access",
    "-dbgfile : show successfully opened sequential files",
    "-dbgjvmi : show JavaVM integration actions",
    "-dbgres  : show loaded resources",
    "-dbgenums : show loading of enums",
    "-dbginstr : show kshell cpu instructions",
    "-dbgcpu  : use debug version of the cpu",
    "-dbgsrdduse : show srdd usage",
    "-dbggpvar : debug get & putvar",
    "-dbgsched : debug scheduler",
    "-dbgpty  : debug pty's",
    "-dbgmem  : show all memory statistics (see below)",
    "-dbgmemtot : show total memory usage",
    "-dbgmemblk : show memory usage per block",
    "-dbgmemfree : show free memory list",
    "-dbgmemused : show used memory list",
    "-dbgxml  : assert correctness of strings written to xml tree",
    "-set var=val : set environment variable 'var' to 'val'",
    "-logfile <file> : log stdout/stderr output in <file>",
    "-keeplog : don't remove the logfile after ending the kshell",
    "-appendlog : append to logfile (only useful with -logfile option)",
    "-nolog  : stdout and stderr will go to the controlling terminal",
    "    (if possible - on remote connection no output will appear)",
    "-delay <sec> : delay for <sec> seconds before continuing",
    "    (useful for attaching with a debugger: set breakpoint",
    "                  at the function 'delay_ready')",
    "-logtag <tag> : used together with -logfile. The <tag> is used in the ",
    "    logfile and is especially useful when logging from ",
    "    multiple kshells",
    "-dsunicode : communicate with the display driver using Unicode strings",
    "-windownames : pass unique window names to user interface for testtools",
    "-dbgmesg : stop in the debugger when a warning message is sent to the",
    "    display server.",
    "-nodebug : disable debugger.",
    "-nounicode : don't read unicode files $KSE/lib/unicode/*.(N2U|U2N).",
    "-server         : run as a server without UI",
};

// The options of the table that the help text above has no line for.
const char* const kMoreHelp[] = {
    "",
    "more options:",
    "-install : run without shared memory (auditing off)",
    "-norefs  : run without reference checks (once lib/defaults/migrations allows it)",
    "-kse <dir> : the installation root (as the first two arguments: KSE is set first)",
    "-logtime : time stamp in every diagnostic line",
    "-tracelevel <n> : trace level of the virtual machine",
    "-dbgsym  : symbol traces",
    "-dbgstack : call stack at every function entry",
    "-dbgflow : flow of 4GL calls and returns",
    "-dbgsock : debug sockets",
    "-dbgvss  : trace the text layer",
    "-dbgyy   : debug the expression compiler",
    "-dbglts  : debug the label modules",
    "-dbgltstime : time the label modules",
    "--help : show this text",
};

void print_usage(FILE* out) {
  std::fprintf(out, "Usage: %s [options] [program...]\n", log_get_progname());
  for (const char* line : kHelp) std::fprintf(out, "%s\n", line);
  for (const char* line : kMoreHelp) std::fprintf(out, "%s\n", line);
}

// The log file is created owner-only, never through a link, and never as
// another user's file: an existing name must be a regular file of this
// user. Returns false (with a message on standard error) otherwise.
bool open_logfile() {
  const bool append = (startup_flags & SF_APPENDLOG) != 0;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = open(logfile_name, flags, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "Cannot open log file '%s': %s\n", logfile_name, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    std::fprintf(stderr, "Log file '%s' refused: not a plain file of this user\n", logfile_name);
    close(fd);
    return false;
  }
  if (!append && ftruncate(fd, 0) != 0) {
    std::fprintf(stderr, "Cannot empty log file '%s': %s\n", logfile_name, std::strerror(errno));
    close(fd);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (dup2(fd, STDERR_FILENO) < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    close(fd);
    return false;
  }
  close(fd);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  logfile_stat = st;
  logfile_open = true;
  return true;
}

// Closes the log file; an empty one is removed unless it is kept. The name
// is removed only while it still names the file that was opened.
void close_logfile() {
  if (!logfile_open || keep != 0 || (startup_flags & SF_KEEPLOG) != 0) return;
  struct stat now {};
  const bool empty = fstat(STDERR_FILENO, &now) == 0 && now.st_size == 0;
  std::fflush(stdout);
  std::fflush(stderr);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  logfile_open = false;
  struct stat named {};
  if (empty && lstat(logfile_name, &named) == 0 && named.st_dev == logfile_stat.st_dev &&
      named.st_ino == logfile_stat.st_ino)
    unlink(logfile_name);
}

// A refusal before the display server's acknowledgement: the negative
// acknowledgement (and the log), the display server's answer, the pause
// that lets a user interface show it, and exit code 1.
[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = shell_vtext(format, ap);
  va_end(ap);
  shell_fail(SHELL_EXIT_START, "%s", text.c_str());
  shell_tell_caller();
  dslink::ds_send_nack("%s", text.c_str());
  dslink::ds_rec_ack();
  al_msleep(5000);
  std::exit(SHELL_EXIT_START);
}

// An error after the acknowledgement: a display message, the pause, stop.
[[noreturn]] void fail_after_ack(const char* text) {
  shell_fail(SHELL_EXIT_START, "%s", text);
  shell_tell_caller();
  ds_send_message(0, 3, "%s", text);
  al_msleep(5000);
  stop(-1);
}

int roles_print(FILE* /*stream*/, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = shell_vtext(format, ap);
  va_end(ap);
  return kvs_mesg_rpl(nullptr, "%s", text.c_str());
}

void stop_hook(int code) { stop(code); }

// Every log record that asks for the hook goes to the current process's
// XML log and to the display as an error message of that process (process
// 0 without one).
void log_hook_to_ds(const char* text) {
  proces_header* p = cpu.proc != nullptr && cpu.proc != proc_init_process() ? cpu.proc : nullptr;
  if (p != nullptr) xl_log_hook(p, text);
  ds_send_message(p != nullptr ? p->pid : 0, 3, "%s", text);
}

// The inactivity handlers; the resources hold their timeouts in seconds
// once armed.
void ds_timeout_stop() {
  log_mesg(kSource, __LINE__, "DS timeout", 0, "Connection to Display Server timed out after %d minutes",
           mir_res().ds_timeout_detect / 60);
  shell_fail(SHELL_EXIT_DISPLAY, "Connection to Display Server timed out after %d minutes",
             mir_res().ds_timeout_detect / 60);
  stop(-1);
}

void session_timeout_stop() {
  log_mesg(kSource, __LINE__, "session timeout", 0,
           "Kshell stopped by Session Timeout Timer (after %d minutes of complete inactivity).",
           mir_res().session_timeout / 60);
  stop(-1);
}

void db_server_died(AlStream* /*input*/, void* /*argument*/) {
  static bool once = false;
  if (once) return;
  once = true;
  log_mesg(kSource, __LINE__, "signal handler", 0, "Detected database server termination");
  shell_fail(SHELL_EXIT_DATABASE, "Detected database server termination");
  shell_tell_caller();
  ds_send_message(0, 4, "Detected database server termination");
  al_msleep(5000);
  db_lost = true;
  stop(-1);
}

int vss_error_callback(int kind, const char* text) {
  if (kind == 1) {
    shell_fail(SHELL_EXIT_RUN_ERROR, "%s", text);
    ds_send_message(0, 4, "%s", text);
    al_msleep(5000);
    stop(-1);
  }
  if (kind == 2) ds_send_message(0, 3, "%s", text);
  return 0;
}

const char* klat_location(int /*which*/) {
  static char text[256];
  const char* object = kobj_current() != nullptr && kobj_current()->name != nullptr ? kobj_current()->name : "";
  const char* builtin = cpu.builtin_fn != nullptr ? get_fun_name(cpu.builtin_fn) : "";
  std::snprintf(text, sizeof text, "%s / %s / %s", shell_session_name(), object, builtin);
  return text;
}

// Whether running without reference checks is allowed: the first line of
// "lib/defaults/migrations" begins with "disable_refs_is_dangerous" and the
// file can be removed (the permission is good for one start).
bool norefs_allowed() {
  char path[2048];
  std::snprintf(path, sizeof path, "%s/%s", get_kse(), "lib/defaults/migrations");
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char line[256] = "";
  const bool first = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!first || std::strncmp(line, "disable_refs_is_dangerous", 25) != 0) return false;
  return unlink(path) == 0;
}

}  // namespace

void shell_reread_keeplog() {
  char value[32];
  if (al_getres_by_name("keeplog", value, sizeof value) == 1 && std::atoi(value) != 0) set_keeplog(1);
}

const char* shell_logfile_name() { return logfile_name; }

void shell_first_process_started(int32_t pid) {
  // A special server's first process answers the display server's DLL
  // calls: their results go back to it (with a user interface, the one
  // that sent them).
  if (dllinfo.flag != 0) dll_set_outside_process(pid);
  if (dllinfo.flag != 0 && has_ui == 0)
    dllinfo.pid = pid;
  else
    shell_lead_own_group(pid);
}

const char* get_logfile() { return logfile_name; }
void set_keeplog(int on) { keep = on; }
int keeplog() { return keep != 0 || (startup_flags & SF_KEEPLOG) != 0; }

void stop(int signal) {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  if (signal == SIGINT)
    log_mesg(kSource, __LINE__, "stop", 0, "kshell received SIGINT ");
  else if (signal == SIGTERM)
    log_mesg(kSource, __LINE__, "stop", 0, "kshell received SIGTERM ");
  else if (signal != -1)
    log_mesg(kSource, __LINE__, "stop", 0, "kshell received (signal: %d)", signal);
  // Ended by a signal: 128 + its number, as a shell reports it.
  if (signal > 0) {
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : nullptr;
    if (name != nullptr)
      shell_fail(SHELL_EXIT_SIGNAL + signal, "kshell received %s", name);
    else
      shell_fail(SHELL_EXIT_SIGNAL + signal, "kshell received (signal: %d)", signal);
  }
  shell_end_processes();
  javaStopVm();
  DirCloseModule();
  close_shell_server();
  close_all_ptys();
  // the XML SQL cache's statements go before the database connection
  xmlSqlDestroyCache();
  if (!db_lost) kdb_logoff();
  if (memdebug_flags != 0) m_help(static_cast<int>(memdebug_flags));
  opcmd_close_endpoint();
  if (install_flag == 0) unlink_shm();
  if (!special_server_at_start && has_ui == 1 && !ds_connection_lost) dslink::ds_close_server();
  unset_signalhandlers();
  timers_destroy();
  close_logfile();
  shell_tell_caller();
  std::_Exit(shell_exit_status());
}

void exit_kshell(int /*argument*/) {
  static bool once = false;
  if (once) return;
  once = true;
  shell_log_emergency();
  kdb_logoff();
  dslink::ds_close_server();
  unset_signalhandlers();
  timers_destroy();
  if (install_flag == 0) unlink_shm();
  close_logfile();
}

void stop_db_connection_lost() {
  ds_connection_lost = true;
  stop(-1);
}

namespace {

// What the start-up steps hand on to each other.
struct StartUp {
  int argc;
  char** argv;
  // The arguments with a display server's connection digits taken out
  // (`dropped` of them), and the application program's among them.
  char** args = nullptr;
  int count = 0;
  int dropped = 0;
  char** program_args = nullptr;
  int program_count = 0;
  std::string start_object;
  bool workflow = false;
};

// The root from "-kse <dir>" before anything else; false when it cannot be
// set.
bool take_root(const StartUp& s) {
  if (s.argc >= 3 && std::strcmp(s.argv[1], "-kse") == 0 && al_setenv("KSE", s.argv[2], 1) != 0) {
    std::fputs("Cannot set KSE. Exiting...\n", stderr);
    return false;
  }
  return true;
}

// The process-set name, inherited by every child.
void name_process_set(const StartUp& s) {
  BaseInit(s.argv[0]);
  if (const char* set = getvar("PROCESS_SET_INFO"); set != nullptr && *set != '\0') {
    log_set_progname(set, LOG_STDERR);
  } else {
    char text[2048];
    std::snprintf(text, sizeof text, "%.2030s", s.argv[0]);
    al_setenv("PROCESS_SET_INFO", text, 1);
    log_set_progname(BasePrognameGet(), LOG_STDERR);
  }
}

void prepare_program(const StartUp& s) {
  set_program_fullpath(s.argv[0]);
  tagname[0] = '\0';
  log_no_default_mail();
  init_mir_text();
  enable_FPE_traps();
}

// Connection arguments of a display server.
void strip_display_arguments(StartUp& s) {
  s.count = s.argc;
  s.args = strip_ipc_digits(s.argc, s.argv, &s.count, &s.dropped);
  if (s.args == nullptr) {
    s.args = s.argv;
    s.count = s.argc;
    s.dropped = 0;
  }
}

void read_options(StartUp& s) {
  logfile_name[0] = '\0';
  const int first_program = parse_arguments(s.count, s.args, kvs_args);
  if (first_program < 0) {
    print_usage(stderr);
    std::exit(SHELL_EXIT_START);
  }
  // The option parser stops at "--", so "--help" in place of the next
  // option comes back as the first program argument.
  if (first_program < s.count && std::strcmp(s.args[first_program], "--help") == 0) {
    print_usage(stdout);
    std::exit(0);
  }
  s.program_count = s.count - first_program;
  s.program_args = s.args + first_program;
}

// Label switches, log times and tag, the window station of a server, the
// resources.
void apply_switches() {
  static const AlLabelSwitches label_switches{label_debug, label_timers};
  al_lts_set_switches(&label_switches);
  // The label and package modules' statements through the SQL engine.
  sql_al_install();
  if (DEBUG_LEVEL & 0x8000000) startup_flags |= SF_LOGTIME;
  if (startup_flags & SF_LOGTIME) kvs_set_logtime(1);
  kvs_set_tagname(tagname);
  if (server_flag) CreateKeloWinStation();
  set_resources();
  if (nodebug_flag) mir_res().disable_debugger = 1;
  dbg_set_disabled(mir_res().disable_debugger);
  dbg_set_stack_window(mir_res().dbg_swin);
}

// The log file's name, the start delay, the timers.
void name_logfile_and_wait() {
  if (logfile_name[0] == '\0')
    std::snprintf(logfile_name, sizeof logfile_name, "%s/kshell.%d", get_kse_tmp(), static_cast<int>(getpid()));
  if (delay_seconds > 0) {
    sleep(static_cast<unsigned>(delay_seconds));
    delay_ready();
  }
  timers_create();
  rpl_print_function(roles_print);
}

// Display-server connection kind and mode, the log file opened, and the
// connection made.
void connect_display(const StartUp& s) {
  const bool connection = s.dropped > 0;
  int kind = 0, mode = 0;
  if (startup_flags & (SF_KA | SF_KX)) {
    has_ui = 1;
    kind = (startup_flags & SF_KA) ? 2 : 1;
  } else if (server_flag && connection) {
    has_ui = 1;
    open_logfile();
  } else if (server_flag) {
    has_ui = 0;
    if (al_setenv("SPECIAL_SERVER", "UIINDEPENDANT", 1) != 0) {
      kvs_mesg("Cannot set environment variable SPECIAL_SERVER, unable to continue.\n");
      std::exit(1);
    }
    kind = 5;
    mode = 4;
    open_logfile();
  } else if (!connection) {
    kvs_mesg("%s", MR_START_UI);
    std::exit(1);
  } else {
    has_ui = 1;
    open_logfile();
  }
  dslink::ds_set_unicode(dsunicode_flag != 0);
  ds_set_window_names(windownames_flag != 0);
  if (!dslink::ds_connect_server(s.argc, s.argv, kind, mode, shell_fatal_display_error)) {
    shell_fail(SHELL_EXIT_DISPLAY, "Cannot connect to the display server");
    shell_tell_caller();
    std::exit(SHELL_EXIT_DISPLAY);
  }
  ds_server_type = ds_get_server_type();
}

// The user, the resources checked, the user's language.
void identify_user() {
  switch (init_kshell_user()) {
    case AL_USER_READY: break;
    case AL_USER_ERROR: refuse(MR_E_USER, al_user_name());
    case AL_USER_TERMINAL: refuse("%s", MR_E_TERM);
    case AL_USER_HOURS: refuse("%s", MR_E_TIME);
    default: refuse(MR_BAD_USER, al_user_name());
  }
  mir_check_resources();
  init_messages(al_base_res().language);
}

// Database call traces, the XML debug level, the user's key map.
// The resources the key bindings and session starts read.
const char* session_resource(const char* name) {
  const MirResources& r = mir_res();
  const std::string n = name;
  if (n == "keymap") return r.keymap;
  if (n == "sessions") return r.sessions;
  if (n == "3gl_shell") return r.shell_3gl;
  if (n == "3gl_menu_shell") return r.menu_shell_3gl;
  if (n == "3gl_message_prog") return r.message_prog_3gl;
  if (n == "debug_tool") return r.debug_tool;
  if (n == "sup_info_tool") return r.sup_info_tool;
  if (n == "gbf_process") return r.gbf_process;
  // The field editor's switches.
  if (n == "insert_mode") return r.insert_mode ? "1" : nullptr;
  if (n == "append_mode") return r.append_mode ? "1" : nullptr;
  return nullptr;
}

void start_traces_and_keymap() {
  klat_initiate();
  klat_set_loc_callback(klat_location);
  if (tracelevel > 0 && (xml_debug_level & 1)) xml_debug_level |= 2;
  if (mir_res().keymap == nullptr || mir_res().keymap[0] == '\0') {
    char keymap[64];
    std::snprintf(keymap, sizeof keymap, "k%s", al_user_name());
    al_setres_by_name("keymap", keymap, 0);
  }
}

void load_session_roles() {
  if (mir_load_roles() == 0) refuse("An error occurred while reading the Session-Roles");
  if (DEBUG_LEVEL & 0x20000000) rpl_print_roles(MIR_ROLE_TYPE);
}

// Shared memory, or none in install mode.
void attach_shared_memory() {
  if (install_flag == 0) {
    if (link_shm() != 0) {
      // The caller's line says what to do; the display server gets the
      // refusal's own text.
      shell_fail(SHELL_EXIT_START,
                 "Shared memory not loaded or not accesible: no shared area for the installation %s "
                 "(make it with 'shmmgr create', or run ntkshell with -install)",
                 get_kse());
      refuse("Shared memory not loaded or not accesible");
    }
  } else {
    kdb_disable_audit();
  }
}

// The local dictionary, the character set, the program's stop and the
// signal handlers, the emergency end.
void open_dictionary_and_signals() {
  init_local_dd();
  if (DEBUG_LEVEL & kDbgVss) VSSset_trace(1);
  VSSsetlocale("ISO-8859-1", vss_error_callback);
  init_dd_mode(4);
  // The machine's hooks, before the first signal handler may stop it.
  shell_install_hooks(stop_hook);
  set_signalhandlers();
  if (getvar("CORE") != nullptr)
    log_mesg(kSource, __LINE__, "signal handler", LOG_INFO, "CORE is set; not setting emergency handler exit_kshell");
  else if (add_emergency(exit_kshell, 0) != 0)
    log_mesg(kSource, __LINE__, "signal handler", 0, "Unable to add function exit_kshell() to signal handling facility");
}

// A special server at start, the built-in table with every family
// registered, the display server's acknowledgement.
void build_builtin_table() {
  special_server_at_start = getvar("SPECIAL_SERVER") != nullptr;
  dllinfo.flag = special_server_at_start ? 1 : 0;
  dllinfo.pid = 0;
  shell_register_builtins();
  init_fhash();
  if (has_ui) dslink::ds_send_ack();
}

// The process machinery, the operator-command endpoint, the inactivity
// timers.
void start_machine() {
  log_set_hook(log_hook_to_ds);
  // The option vocabulary of the user's language. A server without a user
  // interface shows no options: there a missing file is only logged.
  std::string options_file;
  const char language = al_base_res().language != '\0' ? al_base_res().language : '2';
  if (read_from_dd(language, &options_file) != 0) {
    if (has_ui) refuse(MR_OPT_FILE, options_file.c_str());
    log_mesg(kSource, __LINE__, "options", 0, MR_OPT_FILE, options_file.c_str());
  }
  frm_set_measuring([] { return label_timers() ? 1 : 0; });
  ds_set_menu_timeout(mir_res().timeout);
  ds_set_session_settings({session_resource, nullptr, al_base_res().startprogram_gui});
  if (shell_init_process(install_flag) != 0) {
    shell_fail(SHELL_EXIT_START, "The init process could not be started");
    stop(-1);
  }
  // The handshake fixed the display server's type.
  ds_server_type = ds_get_server_type();
  kdb_set_server_death_handler(db_server_died);
  opcmd_open_endpoint();
  ds_max_wait = mir_res().ds_max_wait;
  xml_sql_resources(mir_res().xml_numCursors, mir_res().xml_numQueries, mir_res().xml_intervalCursors,
                    mir_res().xml_intervalQueries);
  if (mir_res().ds_timeout_detect > 0 && ds_server_type != 5) {
    mir_res().ds_timeout_detect *= 60;
    ds_set_ds_timeout_timer(mir_res().ds_timeout_detect, ds_timeout_stop);
  }
  if (mir_res().session_timeout > 0) {
    mir_res().session_timeout *= 60;
    ds_set_session_timeout_timer(mir_res().session_timeout, session_timeout_stop);
  }
}

// Database logon (resources and roles; no driver yet) and the norefs mode.
void log_on_database() {
  if (kdb_logon(al_user_name()) == -1)
    fail_after_ack(kdb_errno == KDB_E_ROLE_FILE ? "There is a corrupt role." : "Could not log you on to the database");
  // Positioned reads and the referencing side of references run as SQL
  // statements of the engine.
  kdb_sql_reads_install();
  kdb_refer_sql_install();
  // A profiled process's flushes of buffered updates are measured.
  kdb_set_profile_callback(db_flush_measured);
  // The development table's reader reads with the client's row action, and
  // the session permission check reads its records through it.
  tadv999_set_row_action(
      [](void* handle, int code) { return kdb_exec_row(static_cast<kdb_cursor*>(handle), code, 0, -1); });
  mir_perm_set_record_reader(tadv999_record);
  if (norefs_flag) {
    if (norefs_allowed()) {
      kdb_disable_references();
      ds_send_message(0, 2, "You are running without reference checks\n");
    } else {
      fail_after_ack("norefs mode is not allowed");
    }
  }
}

// The start object by display-server type, and whether it is the workflow
// client.
void choose_start_object(StartUp& s) {
  const AlBaseResources& base = al_base_res();
  const char* start = nullptr;
  switch (ds_server_type) {
    case 2: start = base.startprogram; break;
    case 3:
    case 5: start = base.startprogram_gui; break;
    case 4: start = base.startprogram_inet; break;
    default:
      if (has_ui) {
        kvs_mesg("Invalid server type.\n");
        shell_fail(SHELL_EXIT_START, "Invalid server type.");
        shell_tell_caller();
        std::exit(SHELL_EXIT_START);
      }
  }
  if (start != nullptr && *start != '\0') {
    s.start_object = start;
  } else if (ds_server_type == 3 || ds_server_type == 5) {
    errno = 0;
    log_mesg(kSource, __LINE__, "kshell", 0, "The user is not allowed to use KW directly.");
    shell_fail(SHELL_EXIT_START, "The user is not allowed to use KW directly.");
    shell_tell_caller();
    ds_send_message(0, 3, "%s", MR_KW_NOT_ALLOWED);
    ds_send_message(0, 3, "%s", MR_CONTACT_ADMIN);
    al_msleep(60000);
    stop(-1);
  }
  s.workflow = s.start_object == "xmrol4260m000" || s.start_object == "tgwmsclient";
  init_dms_overrules_ams(s.workflow ? 1 : 0);
}

}  // namespace

int kshell_main(int argc, char** argv) {
  shell_keep_caller_stderr();
  StartUp s{argc, argv};
  if (!take_root(s)) return -1;
  name_process_set(s);
  prepare_program(s);
  strip_display_arguments(s);
  read_options(s);
  apply_switches();
  name_logfile_and_wait();
  connect_display(s);
  identify_user();
  start_traces_and_keymap();
  load_session_roles();
  attach_shared_memory();
  open_dictionary_and_signals();
  build_builtin_table();
  start_machine();
  log_on_database();
  choose_start_object(s);
  // The first application process; then the instruction loop (ordinary or
  // debug, as DEBUG_LEVEL says) runs the processes until none is left, and
  // the machine stops.
  if (shell_start_first(s.start_object, s.workflow, s.program_count, s.program_args) != 0) stop(-1);
  shell_run();
  stop(-1);
}
