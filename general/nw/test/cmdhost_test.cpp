// cmdhost as a program: a client attaches it through the interprocess layer
// and checks greetings, replies, exit statuses, the process limit, commands
// that carry shell characters, redirection, and the refusal of a client of
// another user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/nw/cmdhost.h"
#include "test/support/kse_test.h"

namespace {

struct Reply {
  int32_t kind = -1;
  int32_t a = 0, b = 0;  // error: value; exit status: client id, status
  std::string text;
};

// A client of a cmdhost started through lib/ipc_info (by default over a
// named pipe, the program itself).
class CmdhostClient {
 public:
  explicit CmdhostClient(const std::string& kind = "P", const std::string& program = ksetest::bin_path("cmdhost")) {
    // The layers read KSE once per process: one installation for all.
    const ksetest::Installation& kse = ksetest::shared_installation();
    kse.write("lib/ipc_info", "cmdhost " + kind + " " + program + "\n");
    ipc_info_forget();
    ok_ = attach_process("cmdhost", s_, 0, 0, nullptr) == 0;
    if (ok_) {
      char greeting[64];
      ok_ = r_string(s_[0], greeting, sizeof greeting) == 0 && std::string(greeting) == CMDHOST_GREETING;
    }
  }
  ~CmdhostClient() {
    if (ok_) {
      request("QUIT", "", 0, 0);
      read_reply();
    }
    if (s_[0] != nullptr) sclose(s_[0]);
    if (s_[1] != nullptr) sclose(s_[1]);
  }
  bool ok() const { return ok_; }

  void request(const std::string& command, const std::string& args, int32_t client, int32_t blocking,
               const std::string& in = "", const std::string& out = "", const std::string& err = "") {
    AlStream* o = s_[1];
    swrite_blok(command.c_str(), static_cast<int>(command.size()) + 1, o);
    swrite_blok(args.c_str(), static_cast<int>(args.size()) + 1, o);
    w_long(o, client);
    w_long(o, blocking);
    for (const std::string* f : {&in, &out, &err}) swrite_blok(f->c_str(), static_cast<int>(f->size()) + 1, o);
    sflush(o);
  }

  Reply read_reply() {
    Reply r;
    AlStream* i = s_[0];
    r.kind = r_long(i);
    if (r.kind == CMDHOST_ERROR) {
      r.a = r_long(i);
      char text[1100];
      r_string(i, text, sizeof text);
      r.text = text;
    } else if (r.kind == CMDHOST_EXIT_STATUS) {
      r.a = r_long(i);
      r.b = r_long(i);
    }
    if (i->flags & (AL_S_EOF | AL_S_ERROR)) r.kind = -1;
    return r;
  }

  // Runs one command and waits for its exit status.
  int32_t run(const std::string& command, const std::string& args, const std::string& in = "",
              const std::string& out = "", const std::string& err = "") {
    request(command, args, 77, 1, in, out, err);
    Reply started = read_reply();
    if (started.kind != CMDHOST_STARTED) {
      ADD_FAILURE() << "not started: kind " << started.kind << " " << started.text;
      return -1000;
    }
    Reply end = read_reply();
    EXPECT_EQ(end.kind, CMDHOST_EXIT_STATUS);
    EXPECT_EQ(end.a, 77);
    return end.b;
  }

 private:
  AlStream* s_[2] = {nullptr, nullptr};
  bool ok_ = false;
};

TEST(CmdhostSplit, FollowsTheCommandLineRulesAndNothingElse) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  } cases[] = {
      {"\"/bin/prog\" a b", {"/bin/prog", "a", "b"}},
      {"  \"/a b/prog\"   x\t y ", {"/a b/prog", "x", "y"}},
      {"prog \"two words\" z", {"prog", "two words", "z"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"a \"\" b\"", {"prog", "a \" b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},   // 2 backslashes + quote: one backslash, quote acts
      {"prog a\\\"b", {"prog", "a\"b"}},           // 1 backslash + quote: a literal quote
      {"prog a\\\\b \\x", {"prog", "a\\\\b", "\\x"}},  // backslashes without a quote stay
      {"prog a;b $(id) `id` | x && y > f", {"prog", "a;b", "$(id)", "`id`", "|", "x", "&&", "y", ">", "f"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdhost_split(c.line), c.fields) << c.line;
}

TEST(CmdhostProgram, InstallationProgramsComeFromKseBinOrTheRootsBin) {
  const ksetest::Installation& kse = ksetest::shared_installation();
  ksetest::TempDir bin;
  {
    ksetest::ScopedEnv env("KSE_BIN", bin.path());
    std::string program;
    ASSERT_TRUE(cmdhost_program(":kshell", &program));
    EXPECT_EQ(program, kse.root() + "/bin/ntkshell");  // not in KSE_BIN
    ksetest::write_file(bin.file("ntkshell"), "#!/bin/sh\n", 0755);
    ASSERT_TRUE(cmdhost_program(":kshell", &program));
    EXPECT_EQ(program, bin.path() + "/ntkshell");
    ASSERT_TRUE(cmdhost_program(":explode", &program));
    EXPECT_EQ(program, kse.root() + "/bin/kic_unpack");
  }
  std::string program;
  ksetest::ScopedEnv env("CMDHOST_TEST_DIR", "/opt/x");
  ASSERT_TRUE(cmdhost_program("${CMDHOST_TEST_DIR}/tool", &program));
  EXPECT_EQ(program, "/opt/x/tool");
  EXPECT_FALSE(cmdhost_program("${CMDHOST_NO_SUCH_VARIABLE}/tool", &program));
}

TEST(Cmdhost, RunsCommandsWithRedirectionAndReportsTheirStatus) {
  ksetest::TempDir dir;
  CmdhostClient c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.run("/bin/sh", "-c \"exit 7\""), 7);
  EXPECT_EQ(c.run("sh", "-c \"exit 0\""), 0);  // found along PATH

  // Standard input from a file, output and error to one shared file.
  ksetest::write_file(dir.file("in"), "line one\n");
  std::string both = dir.file("both");
  EXPECT_EQ(c.run("/bin/sh", "-c \"cat; echo err >&2; echo out\"", dir.file("in"), both, both), 0);
  EXPECT_EQ(ksetest::read_file(both), "line one\nerr\nout\n");
  // Empty names are the null device.
  EXPECT_EQ(c.run("/bin/sh", "-c \"read x; test -z \\\"$x\\\"\""), 0);

  // Errors: a missing input file, a program that does not exist, an
  // empty command; none stops the server.
  c.request("/bin/cat", "", 1, 1, dir.file("missing"));
  Reply r = c.read_reply();
  EXPECT_EQ(r.kind, CMDHOST_ERROR);
  EXPECT_EQ(r.text, "Open of stdin failed. Error: 2");
  EXPECT_EQ(r.a, 2);
  c.request(dir.file("no-such-program"), "", 1, 1);
  r = c.read_reply();
  EXPECT_EQ(r.kind, CMDHOST_ERROR);
  EXPECT_EQ(r.text, "CreateProcess failed: error 2");
  c.request("", "", 1, 1);
  r = c.read_reply();
  EXPECT_EQ(r.kind, CMDHOST_ERROR);
  EXPECT_EQ(r.text, "Bad command (empty)");

  // Control words: started, and status 0 when the client waits.
  c.request("DEBUG ON", "", 5, 1);
  EXPECT_EQ(c.read_reply().kind, CMDHOST_STARTED);
  r = c.read_reply();
  EXPECT_EQ(r.kind, CMDHOST_EXIT_STATUS);
  EXPECT_EQ(r.a, 5);
  EXPECT_EQ(r.b, 0);
  c.request("DEBUG OFF", "", 0, 0);
  EXPECT_EQ(c.read_reply().kind, CMDHOST_STARTED);
  // A command nobody waits for gets only "started": the next reply is the
  // next command's.
  c.request("/bin/true", "", 9, 0);
  EXPECT_EQ(c.read_reply().kind, CMDHOST_STARTED);
  EXPECT_EQ(c.run("/bin/sh", "-c \"exit 3\""), 3);
}

TEST(Cmdhost, ShellCharactersArePlainArguments) {
  ksetest::TempDir dir;
  CmdhostClient c;
  ASSERT_TRUE(c.ok());
  std::string marker = dir.file("marker");
  std::string out = dir.file("out");
  // Each of these would run `touch` if a shell saw the text.
  std::string args = "a;touch " + marker + " $(touch " + marker + ") `touch " + marker + "` | touch " + marker +
                     " && touch " + marker;
  EXPECT_EQ(c.run("/bin/echo", args, "", out, out), 0);
  EXPECT_FALSE(ksetest::file_exists(marker));
  EXPECT_EQ(ksetest::read_file(out), args + "\n");
  // The same characters in the command: one program name that does not exist.
  c.request("/bin/true;touch " + marker, "", 1, 1);
  Reply r = c.read_reply();
  EXPECT_EQ(r.kind, CMDHOST_ERROR);
  EXPECT_FALSE(ksetest::file_exists(marker));
}

TEST(Cmdhost, FiftyCommandsRunAndTheFiftyFirstIsRefused) {
  ksetest::TempDir dir;
  std::string fifo = dir.file("gate");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing: the commands open it at once and
  // block reading until it is closed.
  int gate = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  CmdhostClient c;
  ASSERT_TRUE(c.ok());
  for (int k = 1; k <= CMDHOST_MAX_PROCESSES; ++k) {
    c.request("/bin/sh", "-c \"read x; exit " + std::to_string(k) + "\"", k, 1, fifo);
    Reply r = c.read_reply();
    ASSERT_EQ(r.kind, CMDHOST_STARTED) << k << ": " << r.text;
  }
  c.request("/bin/true", "", 51, 1);
  Reply refused = c.read_reply();
  EXPECT_EQ(refused.kind, CMDHOST_ERROR);
  EXPECT_EQ(refused.text, "Too many shell processes");
  EXPECT_EQ(refused.a, 0);

  close(gate);  // every command reads the end and exits with its number
  std::map<int32_t, int32_t> statuses;
  for (int k = 1; k <= CMDHOST_MAX_PROCESSES; ++k) {
    Reply r = c.read_reply();
    ASSERT_EQ(r.kind, CMDHOST_EXIT_STATUS);
    statuses[r.a] = r.b;
  }
  ASSERT_EQ(statuses.size(), 50u);
  for (auto [client, status] : statuses) EXPECT_EQ(client, status);
  // The table is free again.
  EXPECT_EQ(c.run("/bin/sh", "-c \"exit 51\""), 51);
}

// The debug log "sh<pid>.log" of the temporary folder has a name anyone can
// foresee: a file that another user (or, without root, nobody in
// particular: one open to all) made there first is never written into.
TEST(Cmdhost, DebugLogGoesIntoNoFileOfAnotherUser) {
  ksetest::TempDir base;
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
  const std::string shared = base.file("shared");
  ASSERT_TRUE(ksetest::make_dirs(shared));
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::string plant = "/bin/sh -c 'umask 0; : > \"$1\"' plant";
  if (geteuid() == 0) plant = "setpriv --reuid=65534 --regid=65534 --clear-groups " + plant;
  // The server program: a script that plants the file under the name the
  // server's log will have (exec keeps the process id), then becomes cmdhost
  // with its debug log on, in the shared folder.
  const std::string script = base.file("cmdhost_planted");
  ksetest::write_file(script,
                      "#!/bin/sh\n"
                      "KSE_TMP=" + shared + "; export KSE_TMP\n"
                      "SH_DEBUG=1; export SH_DEBUG\n" +
                          plant + " \"$KSE_TMP/sh$$.log\"\n"
                          "exec " + ksetest::bin_path("cmdhost") + " \"$@\"\n",
                      0755);
  {
    // Over a local socket: the server's own temporary folder holds no pipe.
    CmdhostClient c("S", script);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.run("/bin/sh", "-c \"exit 4\""), 4);
  }
  const std::string planted = ksetest::shell_output("ls " + ksetest::shell_quote(shared) + " | grep '^sh.*\\.log$'");
  ASSERT_FALSE(planted.empty());
  const std::string name = shared + "/" + planted.substr(0, planted.find('\n'));
  EXPECT_EQ(ksetest::read_file(name), "");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// A loopback listener that plays the client side of the connection and
// prints what cmdhost sent it, run as the user given (empty: ours).
std::string listener_sees(const std::string& user_id) {
  const char* script =
      "import socket,sys\n"
      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "c,_=s.accept(); c.settimeout(5); data=b''\n"
      "try:\n"
      "  while len(data) < 14:\n"
      "    d=c.recv(100)\n"
      "    if not d: break\n"
      "    data+=d\n"
      "except Exception: pass\n"
      "print(repr(data), flush=True)\n";
  std::vector<std::string> argv;
  if (!user_id.empty())
    argv = {"setpriv", "--reuid=" + user_id, "--regid=" + user_id, "--clear-groups"};
  argv.insert(argv.end(), {"/usr/bin/python3", "-c", script});
  ksetest::Child listener(argv);
  std::string port = listener.read_line();
  if (port.empty()) return "no listener: " + listener.err();
  // The connection arguments of a local socket: client pid, flags, address, port.
  ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("cmdhost"), "1", std::to_string(IPC_SOCKET | IPC_LOCAL), "127.0.0.1", port});
  listener.wait(10);
  std::string seen = listener.read_line(100);
  if (seen.empty()) {
    std::string out = listener.out();
    seen = out.substr(out.find('\n') + 1);
    while (!seen.empty() && seen.back() == '\n') seen.pop_back();
  }
  return seen + " status " + std::to_string(r.status);
}

TEST(Cmdhost, AClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  ksetest::shared_installation();
  // Our own user is greeted (and the server ends when the listener goes).
  EXPECT_EQ(listener_sees(""), "b'cmdhost ready\\x00' status 1");
  // Another user's end of the connection gets nothing at all.
  EXPECT_EQ(listener_sees("65534"), "b'' status 1");
}

}  // namespace
