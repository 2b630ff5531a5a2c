// The link tests' virtual machine (see ds_world.h).
#include "logic/mir/ds_link/test/ds_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

namespace dltest {

namespace {

// Builds a virtual machine inside the test process, its display input coming from a pipe and its
// display output kept in memory. A test queues programs with add, starts them by name, writes
// encoded messages into the pipe, calls run and then compares log, reports and requests. The
// callbacks get no context pointer, so they reach the current World through this global, which
// limits the setup to one World at a time. serve swaps the memory output for a live child process
// and end_serving swaps it back. The Prog methods at the end emit the opcodes of the small test
// programs.
World* g_world = nullptr;
// The hooks in force before the constructor ran; the destructor puts them back.
MirHooks saved_hooks{};

int ret0() {
  ret_lval(0);
  return 1;
}

// Declared ahead because the built-in table below needs it before its definition.
int t_pid(int);
int t_log(int argc) {
  char text[256] = "";
  if (argc > 0) _get_sval(vm_arg(0), text, sizeof text, SVAL_STRIP);
  if (g_world) g_world->log.push_back(std::to_string(cpu.proc->pid) + ":" + text);
  return ret0();
}

// A long array holding 1, 2, 3 in process 5 is logged as "5:[1 2 3]". An argument that is no
// one-dimensional long array logs nothing, yet the call still returns 0.
int t_arr(int argc) {
  char* base = nullptr;
  int32_t size[1] = {0};
  if (argc < 1 || get_aval(vm_arg(0), &base, symflags::LONG, 1, size) != 0) return ret0();
  std::string out = "[";
  for (int32_t k = 0; k < size[0]; ++k) out += (k ? " " : "") + std::to_string(reinterpret_cast<int32_t*>(base)[k]);
  if (g_world) g_world->log.push_back(std::to_string(cpu.proc->pid) + ":" + out + "]");
  return ret0();
}

int t_fill(int argc) {
  char* base = nullptr;
  int32_t size[1] = {0};
  if (argc < 1 || get_aval(vm_arg(0), &base, symflags::LONG, 1, size) != 0) return ret0();
  // Argument k lands in element k - 1, so t.fill(ev, 7, 8) has argc 3 and sets elements 0 and 1.
  // Surplus values are dropped and elements without a value stay as they were.
  for (int k = 1; k < argc && k - 1 < size[0]; ++k) reinterpret_cast<int32_t*>(base)[k - 1] = get_lval(vm_arg(k));
  return ret0();
}

const ExecBuiltin kTestBuiltins[] = {{"t.log", t_log}, {"t.arr", t_arr}, {"t.fill", t_fill}, {"t.pid", t_pid}};

void log_handler(const char*, int, const char*, int, const char* text) {
  if (g_world) g_world->reports.push_back(text ? text : "");
}
void quiet_error(int, const char*, const char*) {}
void quiet_message(const char*) {}
// The server hung up: every process ends, so the run returns.
void server_died() {
  if (g_world) g_world->reports.push_back("server died");
  for (proces_header* p = find_first_process(); p; p = find_next_process(p)) terminate_process(p);
}
int t_pid(int) {
  ret_lval(cpu.proc->pid);
  return 1;
}
void send_message(int32_t pid, int kind, const char* text) {
  if (g_world) g_world->reports.push_back("message " + std::to_string(pid) + " " + std::to_string(kind) + " " + text);
}
void send_dll(const char* text, int32_t) {
  if (g_world) g_world->dll_texts.push_back(text);
}

std::string object_path(const std::string& spec) {
  return ksetest::binary_dir() + "/ds_link_objects/" + exectest::object_file_name(spec);
}

// Object files stay on disk between runs under a name derived from their spec, so the writer runs
// just for specs that have no file yet.
void write_missing(const std::vector<std::string>& specs) {
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const std::string& spec : specs) {
    const std::string path = object_path(spec);
    // The process id in the temporary name keeps test processes running in parallel from writing
    // to the same file.
    if (!ksetest::file_exists(path)) jobs.emplace_back(spec, path + "." + std::to_string(getpid()));
  }
  if (jobs.empty()) return;
  ksetest::make_dirs(ksetest::binary_dir() + "/ds_link_objects");
  EXPECT_EQ(exectest::write_objects(ksetest::source_dir(), jobs), 0);
  // Renaming within one directory is atomic, so another test process sees either no object file or
  // a complete one.
  for (const auto& [spec, part] : jobs) std::rename(part.c_str(), object_path(spec).c_str());
}

}  // namespace

World::World() {
  g_world = this;
  al_fname_install();
  exec_register_table(kTestBuiltins);
  exec_register_table(proc_builtins);
  exec_register_table(kms_builtins);
  init_dll__hash_tables();
  timers_create();
  init_schedule();
  MirHooks hooks{};
  ds_link_fill_hooks(&hooks);
  saved_hooks = mir_replace_hooks_for_test(hooks);
  ds_register_event_builtins();
  ds_register_screen_builtins();
  DsLinkTestCalls calls{};
  calls.send_dll = send_dll;
  calls.server_died = server_died;
  calls.send_message = send_message;
  ds_link_replace_for_test(calls);
  DsSetLogHandler(log_handler);
  DsSetErrorHandler(quiet_error);
  DsSetMessageHandler(quiet_message);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // feed writes its whole batch before the same thread gets to read it in run. With the usual
  // smaller pipe a large batch would block in write forever, so 1 MiB is requested.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pipe_write_ = fds[1];
  ds_instream = sdopen(fds[0], "r");
  EnableSelect();
  IpcAddInputFd(fds[0], nullptr, nullptr);
  ds_outstream = sopenVariableByteArray("w", 4096, 0);
  EXPECT_NE(init_process(0), nullptr);
}

World::~World() {
  // The live server has to end first, while the output stream it reads from is still in place.
  end_serving();
  stop_schedule();
  stop_kms();
  hang_up();
  DsCloseUiConnections();
  ds_destroy_ds_process_group_table();
  mir_replace_hooks_for_test(saved_hooks);
  DsResetVmHooks();
  DsResetLogHandler();
  DsResetErrorHandler();
  DsResetMessageHandler();
  ds_link_replace_for_test(DsLinkTestCalls{});
  kobj_forget_all();
  exec_clear_builtins();
  timers_destroy();
  // Cleared last, so that callbacks fired during the teardown above still find the world.
  g_world = nullptr;
}

// Just queues the spec; files are written and objects loaded in load, so the result is true even
// for a program that later fails to load.
bool World::add(const std::string& name, const exectest::Program& program) {
  pending_.emplace_back(name, program.spec_json());
  return true;
}

int32_t World::start(const std::string& name, std::vector<std::string> args, int mode) {
  load();
  proces_header* p = exec_process(name.c_str(), mode);
  if (!p) return 0;
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The argument table is passed without a count, so a null pointer marks its end.
  argv.push_back(nullptr);
  gen_arg_tbl_ptr(0, p, argv.data());
  return p->pid;
}

void World::load() {
  if (!pending_.empty()) {
    std::vector<std::string> specs;
    for (const auto& [n, spec] : pending_) specs.push_back(spec);
    // One call for the whole queue, so the object writer is started at most once per load.
    write_missing(specs);
    for (const auto& [n, spec] : pending_) {
      bool ok = false;
      const std::string bytes = ksetest::read_file(object_path(spec), &ok);
      KobjError e{};
      oic* o = ok ? object_from_bytes(n.c_str(), "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size(), &e, 0, 0)
                  : nullptr;
      EXPECT_NE(o, nullptr) << n << ": " << e.text << " " << e.detail;
      // Counts a use for the world itself, beside those of processes. Nothing here lowers it
      // again; the destructor drops the objects with kobj_forget_all.
      if (o) ++o->use_count;
    }
    // Emptied even after a failed load, so a later start neither loads a program twice nor repeats
    // the failure.
    pending_.clear();
  }
}

int32_t World::group(int32_t pid) {
  proces_header* p = get_process(pid);
  return p ? p->pgrp : 0;
}

void World::run() { EXPECT_EQ(proc_run(), 0); }

void World::feed(const std::string& json_lines) {
  std::string command = "python3 " + ksetest::source_dir() + "/test/peers/dsserver/dsserver.py encode";
  ksetest::RunResult r = ksetest::run_shell(command, {.input = json_lines});
  ASSERT_EQ(r.status, 0) << r.err;
  // A short write counts as a failure, since the display link would be left with half a message.
  ASSERT_EQ(write(pipe_write_, r.out.data(), r.out.size()), static_cast<ssize_t>(r.out.size()));
}

// The reader sees end of file once the last write end is closed; a live server holds its own copy.
// The -1 makes a second call do nothing.
void World::hang_up() {
  if (pipe_write_ >= 0) close(pipe_write_);
  pipe_write_ = -1;
}

std::string World::sent() {
  sflush(ds_outstream);
  void* data = nullptr;
  int32_t length = 0;
  if (getByteArrayProperties(ds_outstream, &data, &length) < 0) return "";
  return std::string(static_cast<const char*>(data), static_cast<size_t>(length));
}

// The system's interpreter, which has the packages of scripts/packages.d
// (Pillow for the snapshots), before any other on the path.
std::string python_interpreter() { return ksetest::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

namespace {

// A final newline adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty
// line in the middle.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> World::requests(bool utf8) {
  if (server_pid_ > 0) {
    // The round trip makes sure the server has taken in all earlier requests before its transcript
    // is read. The "sync" line this leaves there is filtered out below.
    EXPECT_TRUE(DsSendSync(-1));
    const std::string all = ksetest::read_file(transcript_);
    // substr throws when the start lies beyond the end, hence the min.
    const std::string fresh = all.substr(std::min(requests_seen_, all.size()));
    requests_seen_ = all.size();
    std::vector<std::string> lines;
    for (std::string& line : split_lines(fresh))
      if (line != "sync") lines.push_back(std::move(line));
    return lines;
  }
  const std::string all = sent();
  const std::string fresh = all.substr(std::min(requests_seen_, all.size()));
  requests_seen_ = all.size();
  std::string command = "python3 " + ksetest::source_dir() + "/test/peers/dsserver/dsscreen.py brief";
  if (utf8) command += " --utf8";
  ksetest::RunResult r = ksetest::run_shell(command, {.input = fresh});
  EXPECT_EQ(r.status, 0) << r.err;
  return split_lines(r.out);
}

std::vector<std::string> World::requests_of(int type, const std::function<void()>& send) {
  // Discards what was sent earlier, so the result holds nothing but the requests made by send.
  requests();
  const int before = ds_get_server_type(), protocol = ds_get_server_protocol();
  if (type != 0) ds_set_server_type(type, protocol);
  send();
  ds_set_server_type(before, protocol);
  return requests();
}

void World::serve(const std::string& options) {
  int to_server[2];
  ASSERT_EQ(pipe(to_server), 0);
  static int counter = 0;
  // Process id and counter together keep transcripts apart, both between parallel test processes
  // and between several serve calls in one.
  transcript_ = ksetest::binary_dir() + "/ds_link_objects/transcript." + std::to_string(getpid()) + "." +
                std::to_string(++counter);
  ksetest::make_dirs(ksetest::binary_dir() + "/ds_link_objects");
  // With exec the interpreter replaces the shell, so waitpid in end_serving gets the server's own
  // exit status. The options pass through the shell, which splits them into words.
  const std::string command = "exec " + python_interpreter() + " " + ksetest::source_dir() + "/test/peers/dsserver/dsscreen.py serve --transcript " +
                              transcript_ + " " + options;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(to_server[0], 0);
    // The server's standard output becomes the display input pipe, so its answers arrive where fed
    // messages do. The parent keeps its own write end, and feed goes on working.
    dup2(pipe_write_, 1);
    close(to_server[0]);
    // If the child kept this write end, its standard input would never reach end of file and
    // end_serving would wait forever.
    close(to_server[1]);
    close(pipe_write_);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Leaves without running the exit handlers inherited from the test process. The status 127
    // then fails the check in end_serving.
    _exit(127);
  }
  close(to_server[0]);
  server_pid_ = child;
  // The count now refers to the transcript, which starts empty, and no longer to the memory
  // stream.
  requests_seen_ = 0;
  sclose(ds_outstream);
  ds_outstream = sdopen(to_server[1], "w");
}

void World::end_serving() {
  if (server_pid_ <= 0) return;
  sflush(ds_outstream);
  // Closing the stream gives the server end of file on its input, so this must come before
  // waitpid.
  sclose(ds_outstream);
  ds_outstream = sopenVariableByteArray("w", 4096, 0);
  int status = 0;
  waitpid(server_pid_, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "display server status " << status;
  server_pid_ = -1;
}

// Leaves the result on the stack, where say_call uses it as the argument of t.log; callp is the
// form for calls whose result is not wanted.
Prog& Prog::call(const char* name, int argc) {
  a.op(OP_JSR, {static_cast<uint32_t>(p.builtin(name)), static_cast<uint32_t>(argc)});
  return *this;
}
Prog& Prog::callp(const char* name, int argc) {
  a.op(OP_JSR_P, {static_cast<uint32_t>(p.builtin(name)), static_cast<uint32_t>(argc)});
  return *this;
}
Prog& Prog::text(const std::string& t) {
  a.op(OP_PUSHS, {p.str(t)});
  return *this;
}
Prog& Prog::num(int32_t v) {
  // 255 still fits the byte opcode, 256 needs the long one. Negative values go there too, -1 as
  // 0xFFFFFFFF.
  if (v >= 0 && v < 256)
    a.op(OP_PUSHBYTE, {static_cast<uint32_t>(v)});
  else
    a.op(OP_PUSHLONG, {static_cast<uint32_t>(v)});
  return *this;
}
Prog& Prog::var(int index) {
  a.op(OP_PUSH, {static_cast<uint32_t>(index)});
  return *this;
}
Prog& Prog::fill(int array, std::vector<int32_t> values) {
  var(array);
  for (int32_t v : values) num(v);
  // The array itself is the first argument, hence the extra one: two values make a call with three
  // arguments.
  return callp("t.fill", static_cast<int>(values.size()) + 1);
}
// Comes last, because it wraps the code and the variables gathered so far into main.
exectest::Program Prog::done() {
  p.function("main", a, {}, vars);
  return p;
}

exectest::Program event_waiter(int events) {
  Prog g;
  const int ev = g.larr("ev", 3);
  for (int k = 0; k < events; ++k) g.var(ev).callp("next.event", 1).show(ev);
  return g.done();
}

}  // namespace dltest
