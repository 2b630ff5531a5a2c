// The statement-wire peer as a child process (see the header).
#include "test/peers/dbdrv/dbdrv_sqlwire.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "test/peers/dbdrv/dbdrv.h"

#ifndef KSE_SOURCE_DIR
// Starts a Python child process and trades length-prefixed frames with it over two pipes, one for
// each direction. A call is strictly serial: it writes one frame, then blocks until the whole
// reply has been read. The free functions share the single instance held by peer(), which stays
// empty until dbdrv_use_sqlwire creates it; until then they do nothing or report success.
#define KSE_SOURCE_DIR "."
#endif

DbdrvSqlWire::DbdrvSqlWire(const std::string& script) {
  const std::string path = script.empty() ? std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py" : script;
  // Close-on-exec: a second peer must not hold this one's pipes open.
  int in[2], out[2];
  // After a failed pipe2 the descriptors stay -1, which makes Call return an empty reply.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // Writing to a child that has exited would otherwise end this process by SIGPIPE; ignored, it
  // makes write fail and Write return false. The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  _pid = fork();
  if (_pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so 0 and 1 survive the exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", "-B", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // With this end left open here, a read would never see end of file after the child exits.
  close(out[1]);
  _to = in[1];
  _from = out[0];
}

DbdrvSqlWire::~DbdrvSqlWire() {
  // Closing comes before waitpid: the child sees end of input and can finish, while waiting first
  // could block for good.
  if (_to >= 0) close(_to);
  if (_from >= 0) close(_from);
  if (_pid > 0) {
    int status = 0;
    waitpid(_pid, &status, 0);
  }
}

bool DbdrvSqlWire::Write(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = write(_to, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool DbdrvSqlWire::Read(char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = read(_from, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

std::string DbdrvSqlWire::Call(const std::string& request) {
  const uint32_t n = static_cast<uint32_t>(request.size());
  // A length of 300 (0x12C) goes out as the bytes 2C 01 00 00.
  const char head[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 24)};
  char reply_head[4];
  if (_to < 0 || !Write(head, 4) || !Write(request.data(), request.size()) || !Read(reply_head, 4)) return "";
  const uint32_t m = static_cast<unsigned char>(reply_head[0]) | (static_cast<unsigned char>(reply_head[1]) << 8) |
                     (static_cast<unsigned char>(reply_head[2]) << 16) |
                     (static_cast<uint32_t>(static_cast<unsigned char>(reply_head[3])) << 24);
  std::string reply(m, '\0');
  if (!Read(reply.data(), m)) return "";
  return reply;
}

std::vector<unsigned char> DbdrvSqlWire::Call(const std::vector<unsigned char>& request) {
  const std::string reply = Call(std::string(request.begin(), request.end()));
  return std::vector<unsigned char>(reply.begin(), reply.end());
}

namespace {

std::unique_ptr<DbdrvSqlWire>& peer() {
  static std::unique_ptr<DbdrvSqlWire> p;
  return p;
}

std::string forward(const std::string& packet) { return peer() ? peer()->Call(packet) : std::string(); }

}  // namespace

void dbdrv_use_sqlwire(const std::string& script) {
  peer() = std::make_unique<DbdrvSqlWire>(script);
  dbdrv_set_sql_handler(forward);
}

bool dbdrv_sqlwire_end_transaction(int32_t session, bool commit) {
  if (!peer()) return true;
  const std::string reply =
      peer()->Call(std::string(commit ? "{\"commit\": " : "{\"abort\": ") + std::to_string(session) + "}");
  return reply.find("\"ok\": false") == std::string::npos;
}

bool dbdrv_sqlwire_active() { return peer() != nullptr; }

namespace {

// A JSON string of the bytes (names and paths of the tests' installations).
std::string json_text(const std::string& s) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up out of the control character branch; they pass
  // through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void dbdrv_sqlwire_database(const std::string& path, const std::string& driver) {
  if (peer()) peer()->Command("{\"database\": " + json_text(path) + ", \"driver\": " + json_text(driver) + "}");
}
