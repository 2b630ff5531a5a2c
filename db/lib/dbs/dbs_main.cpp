// Driver entry, start-up and stop: the program's entry and wait loop, the
// initialisation both builds share, the library's per-request entry, and
// the one orderly stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "general/lib/klat/klat.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"

DbsServer static_server;
DbsServer* dbs_server = nullptr;
int dbs_immediate_dd_off = 1;

namespace {

const char kFile[] = "dbs_main.cpp";

AlStream* request_stream = nullptr;
AlStream* reply_stream = nullptr;
uint32_t level_word = 0;
char request_tag[24] = "";
char error_file[256] = "";
bool library_build = false;
bool stopped = false;

// SIGTERM only raises a flag and wakes the wait; the stop itself runs at
// the next wait point, never inside the handler.
volatile sig_atomic_t terminate_requested = 0;
int terminate_event = -1;

void on_terminate(int) {
  terminate_requested = 1;
  if (terminate_event >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(terminate_event, &one, sizeof one);
    (void)ignored;
  }
}

void terminate_wake(IpcHandle, void*) { dbs_shutdown(SIGTERM); }

void connection_broken(AlStream*, void*) { dbs_shutdown(-1); }

// Whether the client's next request has come already, in the stream's
// buffer or on its descriptor: it is served before any work ahead, which
// could only delay it (a break after one packet would wait for the next).
bool request_waiting(AlStream* in) {
  if (in->read_count > 0) return true;
  pollfd p{sfileno(in), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// A request from the client's link; with its reply out and no other
// request waiting, work can be done ahead while the client takes the
// reply.
void serve_request(AlStream* in, void* reply) {
  dbs_handle_request(in, reply);
  if (!library_build && !stopped && request_stream && !request_waiting(request_stream)) dbs_run_idle_handler();
}

// DB_MANUAL input is a FIFO, not a connection: the wait wakes when it is
// readable, and every request already in the stream's buffer is served.
bool manual = false;
void manual_input(IpcHandle, void*) {
  do dbs_handle_request(request_stream, reply_stream);
  while (request_stream && request_stream->read_count > 0);
}

// Opens one of the DB_MANUAL FIFOs: only a FIFO of this user, never through
// a symbolic link.
AlStream* open_manual_fifo(const char* name, int flags, const char* mode) {
  char path[512];
  if (std::snprintf(path, sizeof path, "%s/%s", get_kse_tmp(), name) >= static_cast<int>(sizeof path)) return nullptr;
  const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  AlStream* s = sdopen(fd, mode);
  if (!s) close(fd);
  return s;
}

// The error file may hold SQL and values, and its folder (the temporary
// folder) may be shared: it is made exclusively and owner-only, never
// through a link; one already there is taken only when it is this user's
// own, closed to others (a process id used again). The folder must be one
// where no one else can swap the file: this user's or root's, and not open
// to everyone for writing unless it has the sticky bit.
int open_error_file(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string folder = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))) {
    errno = EPERM;
    return -1;
  }
  return al_open_private_file(path, O_WRONLY | O_TRUNC);
}

}  // namespace

uint32_t dbs_level_word() { return level_word; }
void dbs_set_level_word(uint32_t level) { level_word = level; }
const char* dbs_error_file() { return error_file; }
AlStream* dbs_request_stream() { return request_stream; }
AlStream* dbs_reply_stream() { return reply_stream; }
const char* dbs_request_tag() { return request_tag; }

int dbs_main(int argc, char** argv, char** envp) {
  if (argc == 2 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'v')) {
    print_version(0);
    std::exit(0);
  }
  // The client starts a driver with four connection arguments or more, the
  // first of them its own process id in decimal: one argument alone that
  // begins with "-" comes from a user. --help or -h is answered with the
  // usage; any other option gets it on standard error (before that stream
  // goes into the error file) and the driver ends with 1.
  if (argc == 2 && argv[1][0] == '-') {
    const char* name = std::strrchr(argv[0], '/');
    return arg_usage(arg_help_asked(argc, argv, ARG_HELP_SHORT | ARG_HELP_ALONE), 1,
                     "Usage: %s [-V]\n"
                     "A database driver: the database client starts it with its connection arguments\n"
                     "(the client's process id, its connection flags and two of transport data) and\n"
                     "sends it its requests.\n"
                     "  -V, -v  print the version\n",
                     name ? name + 1 : argv[0]);
  }
  dbs_start_log(argc, argv);
  if (driver_init(argc, argv, envp, reinterpret_cast<void*>(1)) < 0) return 1;
  int result;
  for (;;) {
    errno = 0;
    result = IpcWait(-1);
    if (terminate_requested) dbs_shutdown(SIGTERM);
    if (result > 0 || (result < 0 && errno == EINTR)) continue;
    break;
  }
  log_mesg(kFile, __LINE__, "dbs", 0, "No more data available (errno %d)", errno);
  DestroyKeloMsgWin();
  return 0;
}

int dbs_start_log(int argc, char** argv) {
  (void)argc;
  dbs_immediate_dd_off = 0;
  signal(SIGINT, SIG_IGN);
  terminate_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  log_set_progname(argv[0], 1);
  init_server_user();
  // Everything written to standard error from now on lands in the error
  // file.
  const char* program = log_get_progname();
  const char* base = std::strrchr(program, '/');
  std::snprintf(error_file, sizeof error_file, "%s/%s%d.err", get_kse_tmp(), base ? base + 1 : program,
                static_cast<int>(getpid()));
  const int fd = open_error_file(error_file);
  if (fd >= 0) {
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
    close(fd);
  } else {
    log_mesg(kFile, __LINE__, "dbs", LOG_ERRNO, "Cannot open the error file %s", error_file);
    error_file[0] = '\0';
  }
  return 0;
}

extern "C" int driver_init(int argc, char** argv, void*, void* register_input) {
  if (argc == 0) {
    // A client that detached the library and attaches it again may find it
    // still loaded: the driver starts over.
    library_build = true;
    stopped = false;
    log_set_progname("dbserver_dll", 1);
    init_server_user();
  }
  if (getvar("DB_MANUAL") != nullptr) {
    reply_stream = open_manual_fifo("dbs.to.client", O_WRONLY, "w");
    request_stream = reply_stream ? open_manual_fifo("client.to.dbs", O_RDONLY, "r") : nullptr;
    if (!reply_stream || !request_stream) {
      std::fputs("Could not start db driver manually\n", stderr);
      std::exit(1);
    }
    manual = true;
    klat_initiate();
    std::fputs("Started db driver manually\n", stderr);
    std::fflush(stderr);
  } else {
    // The creation mask stays as the process got it.
    AlStream* streams[2] = {nullptr, nullptr};
    if (init_server(argc, argv, nullptr, streams) != 0 || !streams[0] || !streams[1]) {
      log_mesg(kFile, __LINE__, "init_server", 0, "init_server() failed.");
      std::exit(1);
    }
    request_stream = streams[0];
    reply_stream = streams[1];
    ipc_control(request_stream, 1, reinterpret_cast<void*>(&connection_broken));
  }
  dbs_server = &static_server;
  dbs_server->server_name = argc > 0 ? argv[0] : "local_server";
  if (argc > 0) klat_initiate();
  if (argc >= 2) {
    char host[128] = "";
    ipc_control(request_stream, 16, host);
    klat_proc_ppid(std::atoi(argv[1]), host);
  }
  dbs_register_resources();
  level_word = dbs_layer_init(dbs_server);
  std::snprintf(request_tag, sizeof request_tag, "db.%d", sfileno(request_stream));
  // The library build runs inside the client, whose own endpoint takes the
  // operator commands of that process.
  if (!library_build) dbs_open_operator_window();
  if (register_input != nullptr) {
    if (manual)
      IpcAddObject(sfileno(request_stream), manual_input, nullptr);
    else
      IpcAddInputStream(request_stream, serve_request, reply_stream);
    if (terminate_event >= 0) IpcAddObject(terminate_event, terminate_wake, nullptr);
  }
  return 0;
}

extern "C" void driver_main_loop() {
  if (!stopped && request_stream && reply_stream) dbs_handle_request(request_stream, reply_stream);
}

void dbs_shutdown(int) {
  signal(SIGTERM, SIG_IGN);
  if (dbs_server) dbs_detach_server(dbs_server);
  dbs_log_close();
  if (library_build) {
    // Inside the client's process a stop must not end the client: the
    // driver only stops answering, and the client sees its link end.
    stopped = true;
    return;
  }
  if (reply_stream) sclose(reply_stream);
  if (request_stream) sclose(request_stream);
  reply_stream = request_stream = nullptr;
  // The operator endpoint's name goes with the process.
  DestroyKeloMsgWin();
  std::fclose(stderr);
  if (error_file[0] != '\0') {
    struct stat st {};
    if (lstat(error_file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(error_file);
  }
  std::_Exit(0);
}

bool dbs_stopped() { return stopped; }
