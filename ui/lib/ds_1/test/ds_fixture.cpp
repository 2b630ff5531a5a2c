/*
 * Each test gets a fresh set of global library state: SetUp installs recording handlers and hooks,
 * feeds input from a pipe and collects output in a memory stream. What the library reports lands
 * in file-level variables, which the accessors read and the next SetUp clears. Tests write server
 * bytes with feed and take requests from sent, or from readable once output_to_pipe has replaced
 * the memory stream. The free functions at the end convert hex text and run an external Python
 * peer that encodes or decodes messages independently.
 */
#include "ds_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/lib/mb/vss.h"

namespace fs = std::filesystem;

namespace dstest {

namespace {
// Made by the first SetUp and kept for the later tests, so the fixture tree is copied once per
// run.
std::unique_ptr<ksetest::TempDir> root_dir;
std::vector<Report> recorded;
int fatals = 0;
std::string fatal_text;
int input_reads = 0;
int pipe_write = -1;
std::string printed;
std::map<int32_t, DsTest::Process>* processes = nullptr;

int quiet(int, const char*) { return 0; }

void log_handler(const char*, int, const char* keyword, int, const char* text) {
  recorded.push_back({0, keyword ? keyword : "", text ? text : ""});
}
// The severity arrives separately from the text, so it is patched into the newest report; this
// relies on the log handler having run first for the same error.
void error_handler(int severity, const char*, const char*) {
  if (!recorded.empty()) recorded.back().severity = severity;
}
void message_handler(const char* text) { printed += text ? text : ""; }
void fatal_handler(const char* text) {
  ++fatals;
  fatal_text = text;
}

// Hands out pointers into the map's node. They stay valid while other processes are added, but not
// after drop_process for this pid.
bool fake_process(int32_t pid, DsProcessFields* out) {
  auto it = processes->find(pid);
  if (it == processes->end()) return false;
  *out = {&it->second.reply, &it->second.event, &it->second.attributes, &it->second.flags};
  return true;
}
int counting_read_input() {
  ++input_reads;
  return ds_minimal_read_input();
}
void run_time_error(const char* text) { recorded.push_back({0, "run_time_error", text}); }
}  // namespace

void DsTest::SetUp() {
  if (!root_dir) {
    root_dir = std::make_unique<ksetest::TempDir>("ds_test");
    fs::copy(MB_FIXTURE, root_dir->path(), fs::copy_options::recursive);
    setenv("KSE", root_dir->path().c_str(), 1);
  }
  al_fname_install();
  ASSERT_EQ(VSSsetlocale("ISO-8859-1", quiet), 0);
  recorded.clear();
  fatals = 0;
  fatal_text.clear();
  input_reads = 0;
  printed.clear();
  processes = new std::map<int32_t, Process>;
  (*processes)[0];
  DsSetLogHandler(log_handler);
  DsSetErrorHandler(error_handler);
  DsSetMessageHandler(message_handler);
  DsSetFatalErrorHandler(fatal_handler);
  DsSetVmHooks({fake_process, run_time_error, counting_read_input});
  ds_aborted = 0;
  ds_print_message = ds_print_event = ds_auto_flush = ds_synchronize = 0;
  DsSetUTF8Mode(false);
  ASSERT_TRUE(DsCheckAttributeTypeTable());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // feed writes everything before the test reads, in the same thread, so a pipe too small for the
  // data would block for good.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pipe_write = fds[1];
  ds_instream = sdopen(fds[0], "r");
  ASSERT_NE(ds_instream, nullptr);
  EnableSelect();
  IpcAddInputFd(fds[0], nullptr, nullptr);
  ds_outstream = sopenVariableByteArray("w", 4096, 0);
  ASSERT_NE(ds_outstream, nullptr);
  DsSetRequest(InitServer, 0, 0);
  // Leaves no request pending, whatever the previous test had begun.
  ds_request.type = -1;
}

void DsTest::TearDown() {
  close_input();
  // Runs while the hooks and the process map still exist, since fake_process dereferences the map.
  DsCloseUiConnections();
  for (auto& [pid, p] : *processes) {
    DsCleanMessage(p.reply.slots);
    if (p.attributes) {
      DsCleanMessage(p.attributes->slots);
      // The attributes are deleted here, so a test must allocate them with new.
      delete p.attributes;
    }
  }
  delete processes;
  processes = nullptr;
  DsResetVmHooks();
  DsResetFatalErrorHandler();
  ds_aborted = 0;
}

void DsTest::feed(const std::string& bytes) {
  ASSERT_EQ(write(pipe_write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void DsTest::close_input() {
  if (pipe_write >= 0) close(pipe_write);
  // Marks the end as closed, so the call in TearDown does nothing after a test has closed the
  // input itself.
  pipe_write = -1;
}

// Works on the memory stream only and does not consume: a second call returns the same bytes plus
// anything sent since.
std::string DsTest::sent() {
  sflush(ds_outstream);
  void* data = nullptr;
  int32_t length = 0;
  if (getByteArrayProperties(ds_outstream, &data, &length) < 0) return "";
  return std::string(static_cast<const char*>(data), static_cast<size_t>(length));
}

// Also brings output back to memory after output_to_pipe.
void DsTest::clear_sent() {
  sclose(ds_outstream);
  ds_outstream = sopenVariableByteArray("w", 4096, 0);
}

const std::vector<Report>& DsTest::reports() const { return recorded; }
// The whole text must match, including its closing newline.
bool DsTest::reported(const std::string& text) const {
  for (const Report& r : recorded)
    if (r.text == text) return true;
  return false;
}
int DsTest::fatal_count() const { return fatals; }
std::string DsTest::last_fatal() const { return fatal_text; }
void DsTest::clear_reports() { recorded.clear(); }

// Asking for an unknown pid creates it, and fake_process finds it from then on.
DsTest::Process& DsTest::process(int32_t pid) { return (*processes)[pid]; }
void DsTest::drop_process(int32_t pid) { processes->erase(pid); }
int DsTest::read_input_calls() const { return input_reads; }
const std::string& DsTest::messages() const { return printed; }
void DsTest::clear_messages() { printed.clear(); }

std::string peer(const std::string& command, const std::string& input, bool utf8) {
  std::string line = "python3 " + ksetest::source_dir() + "/test/peers/dsserver/dsserver.py " + command +
                     (utf8 ? " --utf8" : "");
  ksetest::RunResult r = ksetest::run_shell(line, {.input = input});
  // A failing peer marks the test as failed but does not stop it; the output so far is still
  // returned.
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  return r.out;
}

std::string peer_encode(const std::string& json_lines, bool utf8) { return peer("encode", json_lines, utf8); }

std::vector<std::string> peer_decode(const std::string& bytes, bool utf8) {
  std::string out = peer("decode", bytes, utf8);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    // A last line without a newline still counts, while a closing newline adds no empty line.
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::string unhex(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  // Everything but hex digits was skipped, so "9AEA 0001" gives 4 bytes; an odd last digit is
  // dropped.
  for (size_t k = 0; k + 1 < digits.size(); k += 2) out += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
  return out;
}

std::string hex(const std::string& bytes) { return ksetest::hex(bytes.data(), bytes.size()); }

int output_to_pipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // Lets readable stop at an empty pipe instead of waiting for more. The caller closes the
  // returned descriptor.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  if (ds_outstream) sclose(ds_outstream);
  ds_outstream = sdopen(fds[1], "w");
  return fds[0];
}

std::string readable(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

}  // namespace dstest
