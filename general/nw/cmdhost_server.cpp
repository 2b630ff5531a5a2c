// The cmdhost server loop: takes its connection from the command line,
// greets the client, serves one request at a time from IpcWait, starts each
// command with posix_spawn (never through a shell) and reports the exit
// status of the commands the client waits for. Only a client of the user
// who started the server is served.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/nw/cmdhost.h"

extern char** environ;

namespace {

constexpr const char* kSource = "\\general\\nw\\cmdhost";

struct ShellProcess {
  pid_t pid = 0;
  int watch = -1;  // descriptor that becomes readable when the process ends
  int32_t client_id = 0;
  int32_t blocking = 0;
  bool in_use = false;
};

ShellProcess table[CMDHOST_MAX_PROCESSES];
AlStream* input = nullptr;
AlStream* output = nullptr;
bool running = true;
int failures = 0;

// ---- Debug log -------------------------------------------------------------------------------

bool debug_on = false;
bool debug_failed = false;
FILE* debug_file = nullptr;

void sh_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sh_log(const char* format, ...) {
  if (!debug_on || debug_failed) return;
  if (debug_file == nullptr) {
    char path[1100];
    std::snprintf(path, sizeof path, "%s/sh%d.log", get_kse_tmp(), static_cast<int>(getpid()));
    // A trace shows the commands' texts: owner-only, never through a link,
    // and never into a file of another user.
    int fd = al_open_private_file(path, O_WRONLY | O_TRUNC);
    debug_file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (debug_file == nullptr) {
      log_mesg(kSource, __LINE__, "cmdhost", 0, "cannot open the debug log '%s' (error %d)", path, errno);
      if (fd >= 0) close(fd);
      debug_failed = true;
      return;
    }
  }
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(debug_file, "%s\n", line);
  std::fflush(debug_file);
}

void close_debug_log() {
  if (debug_file != nullptr) std::fclose(debug_file);
  debug_file = nullptr;
}

// ---- Replies ---------------------------------------------------------------------------------

void reply_started() {
  w_long(output, CMDHOST_STARTED);
  sflush(output);
}

void reply_exit_status(int32_t client_id, int32_t status) {
  w_long(output, CMDHOST_EXIT_STATUS);
  w_long(output, client_id);
  w_long(output, status);
  sflush(output);
}

// An error reply with the value the message shows (0 when none); also logged.
void reply_error(int32_t value, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reply_error(int32_t value, const char* format, ...) {
  char text[1024];
  if (std::strlen(format) > 1022) {
    std::snprintf(text, sizeof text, "Programming error - bye");
  } else {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  sh_log("%s", text);
  log_mesg(kSource, __LINE__, "cmdhost", 0, "%s", text);
  w_long(output, CMDHOST_ERROR);
  w_long(output, value);
  swrite_blok(text, static_cast<int>(std::strlen(text)) + 1, output);
  sflush(output);
}

// ---- Processes ------------------------------------------------------------------------------

void log_table() {
  sh_log("* process table:");
  for (int i = 0; i < CMDHOST_MAX_PROCESSES; ++i)
    if (table[i].in_use)
      sh_log("   %2d: %6d %6d %d", i, static_cast<int>(table[i].pid), table[i].client_id, table[i].blocking);
}

void on_process_exit(IpcHandle watch, void* argument) {
  auto* entry = static_cast<ShellProcess*>(argument);
  pid_t pid = entry->pid;
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return;  // still running
  int32_t code;
  if (r < 0) {
    sh_log("GetExitCodeProcess( handle = 0X%x ) failed: error %d", static_cast<unsigned>(watch), errno);
    code = 255;
  } else if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else {
    // Ended by a signal: reported as a shell reports it.
    code = 128 + WTERMSIG(status);
  }
  sh_log("pid %d returned with code %d", static_cast<int>(pid), code);
  sh_log("-> found in list (pid %d = %d, clientId %d, blocking %d )", static_cast<int>(pid), static_cast<int>(pid),
         entry->client_id, entry->blocking);
  if (entry->blocking) {
    sh_log("Send exitstatus for clientId %d (%d)", entry->client_id, code);
    reply_exit_status(entry->client_id, code);
  }
  IpcDelObject(watch);
  sh_log("Closing handle for this process");
  close(watch);
  *entry = ShellProcess{};
}

int open_file(const char* name, bool for_output) {
  if (name[0] == '\0') return open("/dev/null", (for_output ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (!for_output) return open(name, O_RDONLY | O_CLOEXEC);
  return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Starts the command of an entry; false after an error reply.
bool start_process(ShellProcess* entry, const char* command, const char* arguments, const char* in_name,
                   const char* out_name, const char* err_name) {
  std::string program;
  if (!cmdhost_program(command, &program)) {
    reply_error(0, "Error in environment expansion");
    return false;
  }
  sh_log("Expanded command: %s", program.c_str());
  char expanded[CMDHOST_TEXT_LIMIT * 2];
  if (expand_fname(arguments, expanded, sizeof expanded) != 1) {
    reply_error(0, "Error in environment expansion");
    return false;
  }
  std::string quoted = program;
  if (program[0] != '"') quoted = "\"" + program + "\"";
  sh_log(" Quoted command: %s :to: %s", program.c_str(), quoted.c_str());

  int in = open_file(in_name, false);
  if (in < 0) {
    reply_error(errno, "Open of stdin failed. Error: %d", errno);
    return false;
  }
  int out = open_file(out_name, true);
  if (out < 0) {
    int e = errno;
    close(in);
    reply_error(e, "Open of stdout failed. Error: %d", e);
    return false;
  }
  int err = out;
  if (std::strcmp(err_name, out_name) != 0) {
    err = open_file(err_name, true);
    if (err < 0) {
      int e = errno;
      close(in);
      close(out);
      reply_error(e, "Open of stderr failed. Error: %d", e);
      return false;
    }
  }

  std::string line = quoted + " " + expanded;
  sh_log("CreateProcess for command: \"%s\"", line.c_str());
  std::vector<std::string> fields = cmdhost_split(line.c_str());
  std::vector<char*> argv;
  for (std::string& f : fields) argv.push_back(f.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // A program without a folder is searched along PATH, as the original
  // process creation does; the program is never handed to a shell.
  int r = program.find('/') == std::string::npos
              ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
              : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in);
  close(out);
  if (err != out) close(err);
  if (r != 0) {
    reply_error(r, "CreateProcess failed: error %d", r);
    return false;
  }
  int watch = -1;
#ifdef SYS_pidfd_open
  watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  if (watch < 0) {
    int e = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reply_error(e, "CreateProcess failed: error %d", e);
    return false;
  }
  fcntl(watch, F_SETFD, FD_CLOEXEC);
  entry->pid = pid;
  entry->watch = watch;
  IpcAddObject(watch, on_process_exit, entry);
  reply_started();
  sh_log("new proc handle %d, client id %d, blocking %d", watch, entry->client_id, entry->blocking);
  return true;
}

// ---- Requests -------------------------------------------------------------------------------

void bad_request() {
  sh_log("HandleRequest() failed, terminate");
  if (++failures > CMDHOST_MAX_ERRORS) {
    reply_error(0, "Too many errors - bye");
    running = false;
  } else {
    reply_error(0, "Bad command (empty)");
  }
}

void handle_request(AlStream* stream, void*) {
  char command[CMDHOST_TEXT_LIMIT], arguments[CMDHOST_TEXT_LIMIT];
  char in_name[CMDHOST_FILE_LIMIT], out_name[CMDHOST_FILE_LIMIT], err_name[CMDHOST_FILE_LIMIT];
  // A text beyond its limit is outside the protocol: the request is refused.
  bool fits = r_string(stream, command, sizeof command) == 0;
  fits = r_string(stream, arguments, sizeof arguments) == 0 && fits;
  int32_t client_id = r_long(stream);
  int32_t blocking = r_long(stream);
  fits = r_string(stream, in_name, sizeof in_name) == 0 && fits;
  fits = r_string(stream, out_name, sizeof out_name) == 0 && fits;
  fits = r_string(stream, err_name, sizeof err_name) == 0 && fits;
  if (command[0] == '\0' || !fits || (stream->flags & (AL_S_EOF | AL_S_ERROR)) != 0) {
    bad_request();
    return;
  }

  bool control = true;
  if (std::strcmp(command, "QUIT") == 0) {
    sh_log("Exit on request");
    running = false;
  } else if (std::strcmp(command, "DEBUG ON") == 0) {
    debug_on = true;
    sh_log("debug mode on");
  } else if (std::strcmp(command, "DEBUG OFF") == 0) {
    sh_log("debug mode off");
    debug_on = false;
  } else {
    control = false;
  }
  if (control) {
    reply_started();
    if (blocking) reply_exit_status(client_id, 0);
    return;
  }

  ShellProcess* entry = nullptr;
  for (ShellProcess& e : table)
    if (!e.in_use) {
      entry = &e;
      break;
    }
  if (entry == nullptr) {
    reply_error(0, "Too many shell processes");
    return;
  }
  sh_log("got command: '%s', args '%s'", command, arguments);
  sh_log("blocking mode = %d, client id = %d", blocking, client_id);
  sh_log("stdin = %s\nstdout = %s\nstderr = %s", in_name, out_name, err_name);
  entry->in_use = true;
  entry->client_id = client_id;
  entry->blocking = blocking;
  if (start_process(entry, command, arguments, in_name, out_name, err_name))
    log_table();
  else
    *entry = ShellProcess{};
}

void on_termination(AlStream*, void*) {
  sh_log("Shell server terminated");
  log_mesg(kSource, __LINE__, "cmdhost", LOG_INFO, "Shell server terminated");
  close_debug_log();
  std::_Exit(1);
}

// The usage text, on standard error (-u, -U, a bad argument) or, asked for
// with --help or -h, on standard output.
void usage(const char* name, bool help = false) {
  arg_usage(help, 1,
            "Usage: %s [-uUvV]\n"
            "\t-uU             : show program usage\n"
            "\t-vV             : show program version\n"
            "\t-debug=1        : debug cmdhostn"
            "\t-set=<name>     : set environment variable",
            name);
}

}  // namespace

int cmdhost_main(int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : "cmdhost";
  const char* base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  log_set_progname("cmdhost", LOG_FILE);

  // The connection layer's own arguments come first; ours follow them.
  int count = 0, dropped = 0;
  char** options = strip_ipc_digits(argc, argv, &count, &dropped);
  if (arg_help_asked(count, options, ARG_HELP_SHORT)) {
    usage(base, true);
    return 0;
  }
  for (int i = 1; i < count; ++i) {
    const char* a = options[i];
    if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "-V") == 0) {
      print_version(1);
      return 0;
    }
    if (std::strcmp(a, "-u") == 0 || std::strcmp(a, "-U") == 0) {
      usage(base);
      return 0;
    }
    const char* pair_text = std::strncmp(a, "-set=", 5) == 0 ? a + 5
                            : std::strcmp(a, "-set") == 0 && i + 1 < count ? options[++i]
                                                                            : nullptr;
    if (pair_text != nullptr && std::strchr(pair_text, '=') != nullptr && pair_text[0] != '=') {
      std::string pair = pair_text;
      size_t eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
      continue;
    }
    if (std::strcmp(a, "-debug=1") == 0 || std::strcmp(a, "-debug") == 0) {
      debug_on = true;
      continue;
    }
    log_mesg(kSource, __LINE__, "cmdhost", 0, "Bad argument\n");
    usage(base);
    return 1;
  }
  if (base[0] == 'd' || base[0] == 'D') debug_on = true;
  const char* sh_debug = std::getenv("SH_DEBUG");
  if (sh_debug != nullptr && std::strcmp(sh_debug, "1") == 0) {
    debug_on = true;
    sh_log("progname is '%s'", name);
  }

  AlStream* streams[2] = {nullptr, nullptr};
  if (init_server(argc, argv, nullptr, streams) != 0 || streams[0] == nullptr) {
    sh_log("init_server() failed, terminate");
    log_mesg(kSource, __LINE__, "cmdhost", 0, "init_server() failed, terminate");
    return 1;
  }
  // Commands run with the rights of the user who started the server: a
  // connection from any other user is refused before anything is read.
  long long peer = ipc_peer_uid(streams[0]);
  if (peer != static_cast<long long>(geteuid())) {
    log_mesg(kSource, __LINE__, "cmdhost", 0, "client of user %lld refused: the server runs as user %u", peer,
             static_cast<unsigned>(geteuid()));
    return 1;
  }
  input = streams[0];
  output = streams[1];
  IpcSetOnTermination(input, on_termination, nullptr);
  IpcAddInputStream(input, handle_request, nullptr);
  swrite_blok(CMDHOST_GREETING, sizeof CMDHOST_GREETING, output);
  sflush(output);

  while (running) {
    sh_log("--- waiting for command ---");
    int r = IpcWait(-1);
    if (r < 0 && errno != EINTR) {
      sh_log("No more data available (errno %d)", errno);
      log_mesg(kSource, __LINE__, "cmdhost", 0, "No more data available (errno %d)", errno);
      break;
    }
  }
  close_debug_log();
  usleep(1000 * 1000);
  return 0;
}
