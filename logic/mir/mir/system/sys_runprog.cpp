// Run-program built-ins: run.prog and run.kelo.prog hand each command to a
// cmdhost server (one per host, started on first use through the
// interprocess layer) and read its replies; a process that waits for a
// command's exit status sleeps until the reply wakes it. Also the shell and
// pseudo-terminal built-ins, which this host does not support.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_compress.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/sys_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace sysbi;

constexpr char kSource[] = "\\logic\\mir\\mir\\sh_fun";
constexpr char kGreeting[] = "cmdhost ready";

// First word of a reply. kStarted stands alone, kError is followed by a code and a text,
// kExitStatus by an id and a status; a reader has to take exactly those fields, or the next r_long
// starts in the middle of a reply.
enum : int32_t { kStarted = 0, kError = 1, kExitStatus = 2 };
enum : int { kEvents = 128 };

// The address of a ShellServer is handed to the interprocess layer as callback argument, so a
// connected one must not move. The map of remote servers keeps its elements in place when others
// are added.
struct ShellServer {
  std::string host;  // empty for this host
  bool connected = false;
  AlStream* in = nullptr;
  AlStream* out = nullptr;
  std::set<int32_t> waiting;  // processes sleeping for an exit status from it
};

// A command started with mode 2. Its index, negated, is the id sent to the server; sequence is
// what the built-in returns and what the event sink later receives.
struct EventEntry {
  int32_t pid = 0;  // 0: free
  int32_t sequence = 0;
};

ShellServer local_server;
std::unique_ptr<std::map<std::string, ShellServer>> remote_servers;
EventEntry events[kEvents];  // entry 0 is never used
int32_t next_sequence = 0;
// Written by wake, then read and erased when run_prog runs again for the process.
std::map<int32_t, int32_t> shell_status;  // per process: the exit status it waited for
RunProgEventSink event_sink = nullptr;

const char* host_name(const ShellServer* s) { return s->host.empty() ? "localhost" : s->host.c_str(); }

// The callback is removed before the stream it refers to is closed. The pointers end up null, so a
// second call does nothing; the waiting set is left to the caller.
void close_streams(ShellServer* s) {
  if (s->in != nullptr) IpcDelInputStream(s->in);
  if (s->in != nullptr) sclose(s->in);
  if (s->out != nullptr) sclose(s->out);
  s->in = s->out = nullptr;
  s->connected = false;
}

// The status is stored before the process is made running, because its built-in looks for it as
// soon as it runs again.
void wake(int32_t pid, int32_t status) {
  shell_status[pid] = status;
  proces_header* p = get_process(pid);
  if (p != nullptr && p->state == PS_SLEEP) make_running(p);
}

// The connection to a server broke: every process waiting on it gets -1.
void server_lost(ShellServer* s) {
  log_mesg(kSource, __LINE__, "cmdhost", 0, "Shell server on '%s': connection lost", host_name(s));
  close_streams(s);
  // The set is emptied before anyone is woken, so a later connection to the same host starts with
  // no waiting processes.
  std::set<int32_t> waiting;
  waiting.swap(s->waiting);
  for (int32_t pid : waiting) wake(pid, -1);
}

// The sign of id selects the receiver: a negative one is an event entry, so -5 means events[5],
// and any other is the pid of a sleeping process.
void exit_status(ShellServer* s, int32_t id, int32_t status) {
  // An exit status has eight bits, so a command that ends with -1 is reported as 255.
  if (status == 255) status = -1;
  if (id < 0) {
    int32_t index = -id;
    if (index >= kEvents || events[index].pid == 0) {
      log_mesg(kSource, __LINE__, "cmdhost", 0, "Shell server '%s': no event entry %d", host_name(s), index);
      return;
    }
    // The entry is copied and freed before the sink is called, so its slot can already be taken
    // again by then.
    EventEntry entry = events[index];
    events[index] = EventEntry{};
    if (event_sink != nullptr)
      event_sink(entry.pid, entry.sequence, status);
    else
      log_mesg(kSource, __LINE__, "cmdhost", LOG_INFO,
               "command %d of process %d ended with status %d (no display link for its event)", entry.sequence,
               entry.pid, status);
    return;
  }
  if (get_process(id) == nullptr) {
    log_mesg(kSource, 688, "cmdhost", 0, "Shell server '%s': Can't find associated kshell process - pid = %d",
             host_name(s), id);
    return;
  }
  // Once removed from the set, the process no longer gets a -1 from server_lost if the connection
  // breaks later.
  s->waiting.erase(id);
  wake(id, status);
}

// Replies that arrive while the machine waits: exit statuses only.
void on_reply(AlStream* in, void* argument) {
  auto* s = static_cast<ShellServer*>(argument);
  int32_t kind = r_long(in);
  // The stream flags, not the number returned, tell whether the read succeeded.
  if (in->flags & (AL_S_EOF | AL_S_ERROR)) {
    server_lost(s);
    return;
  }
  // A start or error reply belongs to await_answer, which reads it directly. Seen here, it means
  // both sides are out of step, and the connection is given up.
  if (kind != kExitStatus) {
    log_mesg(kSource, 631, "cmdhost", 0,
             "Shell server on '%s': Protocol violation - SH_EXITSTATUS (%d) expected, %d received", host_name(s),
             kExitStatus, kind);
    server_lost(s);
    return;
  }
  int32_t id = r_long(in);
  int32_t status = r_long(in);
  if (in->flags & (AL_S_EOF | AL_S_ERROR)) {
    server_lost(s);
    return;
  }
  exit_status(s, id, status);
}

void on_termination(AlStream*, void* argument) { server_lost(static_cast<ShellServer*>(argument)); }

bool connect_server(ShellServer* s) {
  const char* program = std::getenv("CMDHOST");
  std::string name = program != nullptr && *program ? program : "cmdhost";
  // With host "srv1" and no CMDHOST set, the name becomes "srv1!cmdhost".
  if (!s->host.empty()) name = s->host + "!" + name;
  std::vector<std::string> args;
  if (std::getenv("SH_DEBUG") != nullptr) args.emplace_back("-debug");
  if (const char* group = std::getenv("KELO_SCM_GRP")) {
    args.emplace_back("-set");
    args.emplace_back(std::string("KELO_SCM_GRP=") + group);
  }
  // These pointers refer to the strings in args, so args must be complete before they are taken
  // and must outlive the attach call. The closing null is not part of the count passed on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  AlStream* streams[2] = {nullptr, nullptr};
  if (attach_process(name.c_str(), streams, 0, static_cast<int>(args.size()), argv.data()) != 0) {
    log_mesg(kSource, 506, "cmdhost", 0, "Failed to connect to '%s'", name.c_str());
    return false;
  }
  s->in = streams[0];
  s->out = streams[1];
  IpcSetOnTermination(s->in, on_termination, s);
  char greeting[64];
  if (r_string(s->in, greeting, sizeof greeting) != 0 || std::strcmp(greeting, kGreeting) != 0) {
    log_mesg(kSource, __LINE__, "cmdhost", 0, "Shell server on '%s': no greeting", host_name(s));
    close_streams(s);
    return false;
  }
  // on_reply is registered only after the greeting has been read; otherwise the greeting's bytes
  // would be taken for a reply kind.
  s->connected = true;
  IpcAddInputStream(s->in, on_reply, s);
  return true;
}

// The terminating zero is sent too: "ls" goes out as 3 bytes, an empty text as one.
void put_text(AlStream* out, const std::string& text) {
  swrite_blok(text.c_str(), static_cast<int>(text.size()) + 1, out);
}

// The order of the fields is the protocol. All three file names are sent, empty ones included, so
// that a request has a fixed number of fields.
bool send_request(ShellServer* s, const std::string& command, const std::string& args, int32_t id, int32_t mode,
                  const std::string files[3]) {
  put_text(s->out, command);
  put_text(s->out, args);
  w_long(s->out, id);
  w_long(s->out, mode);
  for (int i = 0; i < 3; ++i) put_text(s->out, files[i]);
  // The single writes are not checked; a failure shows up in the flush or in the stream's error
  // flag.
  return sflush(s->out) == 0 && (s->out->flags & AL_S_ERROR) == 0;
}

// Reads replies up to the request's own (kind 0 or 1); exit statuses of
// earlier commands on the way are handled. 0 started, -1 failed.
int await_answer(ShellServer* s) {
  for (;;) {
    int32_t kind = r_long(s->in);
    if (s->in->flags & (AL_S_EOF | AL_S_ERROR)) break;
    if (kind == kStarted) return 0;
    if (kind == kError) {
      int32_t code = r_long(s->in);
      char text[1100];
      r_string(s->in, text, sizeof text);
      if (s->in->flags & (AL_S_EOF | AL_S_ERROR)) break;
      log_mesg(kSource, 599, "cmdhost", 0, "Shell server on '%s': %s (error %d)", host_name(s), text, code);
      // The server refused this command, but the connection is still in step and stays open.
      return -1;
    }
    if (kind == kExitStatus) {
      int32_t id = r_long(s->in);
      int32_t status = r_long(s->in);
      if (s->in->flags & (AL_S_EOF | AL_S_ERROR)) break;
      exit_status(s, id, status);
      continue;
    }
    log_mesg(kSource, __LINE__, "cmdhost", 0, "Shell server on '%s': unknown reply %d", host_name(s), kind);
    break;
  }
  // Reached when the stream ended or a reply made no sense. Other processes waiting on this server
  // are woken with -1 as well.
  server_lost(s);
  return -1;
}

// The first use of a remote host creates an unconnected entry; run_prog connects it.
ShellServer* server_of(const std::string& host) {
  if (host.empty()) return &local_server;
  if (!remote_servers) remote_servers = std::make_unique<std::map<std::string, ShellServer>>();
  ShellServer& s = (*remote_servers)[host];
  s.host = host;
  return &s;
}

// compress run inside the machine: 0 or the compressor's result, 1 for what
// it cannot do here.
int32_t compress_in_process(const std::string& args) {
  // The program name in front gives the words the shape of an argument vector.
  std::string line = "compress " + args;
  ArgList words = split_string(line.c_str());
  if (words == nullptr) return 1;
  int count = 0;
  while (words[count] != nullptr && count < 512) ++count;
  // One element more than there are words, all null, so the list stays null-terminated however
  // many names are filled in.
  std::vector<char*> files(static_cast<size_t>(count) + 1, nullptr);
  int flags = COMPRESS_DEFAULT_FLAGS, mode = 0;
  char message[COMPRESS_MESSAGE_SIZE] = "";
  int32_t result = 1;
  if (count <= 512 && parse_compress_arguments(count, words, files.data(), &flags, &mode, message) == 0 &&
      files[0] != nullptr)
    result = process_compress_filelist(files.data(), flags, mode, nullptr);
  destroy_arglist(words);
  return result;
}

// Mode 0 returns 0 once the command has started, mode 2 the sequence number of its event, and mode
// 4 works without a server. With other modes the process sleeps and this function runs a second
// time to return the exit status. Failures give -1.
int run_prog(int argc, bool kelo) {
  proces_header* self = cpu.proc;
  const int32_t pid = self != nullptr ? self->pid : 0;
  // Second run, after wake. The flag is cleared so that the process's next call counts as a new
  // one, and the status is erased so that it can't be returned twice.
  if (cpu.run_flags & REENTERED) {
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
    auto it = shell_status.find(pid);
    int32_t status = it != shell_status.end() ? it->second : -1;
    if (it != shell_status.end()) shell_status.erase(it);
    return ret_long(status);
  }
  if (argc < 3) return ret_long(-1);
  std::string command = text_arg(0, 255);
  std::string args = text_arg(1, 4095);
  int32_t mode = get_lval(vm_arg(2));
  std::string files[3];
  for (int i = 0; i < 3 && 3 + i < argc; ++i) files[i] = text_arg(3 + i, 1023);

  std::string host;
  // "srv1!ls" gives host "srv1" and command "ls". With the mark in first place the command stays
  // as it is.
  if (size_t bang = command.find('!'); bang != std::string::npos && bang > 0) {
    host = command.substr(0, bang);
    command = command.substr(bang + 1);
  }
  if (kelo) {
    if (command == "kshell") command = "ntkshell";
    if (command == "explode") command = "kic_unpack";
    bool direct = false;
    if (command == "ntkshell") {
      const char* as = std::getenv("DS_AS");
      // DS_AS goes first, then this program's own name if mode has bit 0x40. If neither yields a
      // server path, the command stays "ntkshell" and gets the colon below.
      std::string other = as != nullptr && *as ? as : (mode & 0x40) ? log_get_progname() : "";
      IpcServerInfo info;
      if (!other.empty() && get_server_info(other.c_str(), &info, 0) == 0 && info.path[0] != '\0') {
        command = info.path;
        direct = true;
      }
    }
    // The bit must go before mode is compared below: 0x42 becomes 2.
    mode &= ~0x40;
    if (!direct) command = ":" + command;
  }

  if (mode == 4) {
    if (command == "compress" && host.empty()) return ret_long(compress_in_process(args));
    log_mesg(kSource, 289, "HandleRunProg", 0, "Could not handle command \"%s\" in-process.", command.c_str());
    return ret_long(-1);
  }

  int32_t id = pid;
  int index = 0;
  if (mode == 2) {
    // The search starts at 1 because the negated index has to be below zero; index 0 also means
    // "no entry" further down. At most 127 such commands can be pending.
    for (index = 1; index < kEvents && events[index].pid != 0; ++index) {
    }
    if (index >= kEvents) {
      log_mesg(kSource, 312, "cmdhost", 0, "Event-pid table overflow (%d).", kEvents);
      return ret_long(-1);
    }
    // The entry is filled before the request goes out because the id sent refers to it: slot 3 is
    // sent as -3.
    events[index] = EventEntry{pid, ++next_sequence};
    id = -index;
  }

  ShellServer* s = server_of(host);
  if ((!s->connected && !connect_server(s)) || !send_request(s, command, args, id, mode, files) ||
      await_answer(s) != 0) {
    // No exit status will come for this command, so its slot is freed again.
    if (index > 0) events[index] = EventEntry{};
    return ret_long(-1);
  }
  if (mode == 0) return ret_long(0);
  if (mode == 2) return ret_long(events[index].sequence);
  // Added only after the server has confirmed the start. REPEAT makes the built-in run again after
  // waking, and REENTERED leads that run to the status.
  s->waiting.insert(pid);
  proc_sleep_current(REPEAT | REENTERED);
  return RET_SLEEPS;
}

int bi_run_prog(int argc) { return run_prog(argc, false); }
int bi_run_kelo_prog(int argc) { return run_prog(argc, true); }

int bi_shell(int argc) {
  std::string command = argc > 0 ? text_arg(0, 255) : "";
  int32_t mode = argc > 1 ? get_lval(vm_arg(1)) : 0;
  mul_kvs_error("Illegal shell( \"%s\", %d ) function call", command.c_str(), mode);
  return RET_NONE;
}

// Pseudo terminals are not supported on this host.
int bi_pty(int) { return ret_long(-1); }

}  // namespace

const ExecBuiltin runprog_builtins_rows[] = {
    {"run.prog", bi_run_prog}, {"run.kelo.prog", bi_run_kelo_prog}, {"shell", bi_shell},
    {"pty.open", bi_pty},      {"pty.close", bi_pty},               {"pty.read", bi_pty},
    {"pty.write", bi_pty},     {"pty.winsize", bi_pty},             {"pty.winsize.ok", bi_pty},
    {"pty.ok", bi_pty},
};
const ExecBuiltinTable runprog_builtins = runprog_builtins_rows;

void runprog_set_event_sink(RunProgEventSink sink) { event_sink = sink; }

void close_shell_server() {
  std::vector<ShellServer*> servers = {&local_server};
  if (remote_servers)
    for (auto& [host, s] : *remote_servers) servers.push_back(&s);
  for (ShellServer* s : servers) {
    if (!s->connected) continue;
    // From here on await_answer reads the replies itself, so on_reply must not take them first.
    IpcDelInputStream(s->in);
    const std::string none[3];
    if (send_request(s, "QUIT", "", 0, 0, none)) await_answer(s);
    // If await_answer has already lost the server, the pointers are null and this does nothing.
    close_streams(s);
  }
  // The list above points into this map, so it is released only after the loop.
  remote_servers.reset();
}

// The pty built-ins open nothing, so there is nothing to close.
void close_ptys_of_this_process() {}
void close_all_ptys() {}
