// ntkshell under the test display server (test/peers/dsserver/dsprocess.py):
// programs of programs/ compiled by kic and run on the sample installation
// over a loopback connection or the debug FIFOs, with what the server saw
// (its transcript), what the program printed and what it logged. Each run
// of a short session pays the pause before the close, so the runs of a
// test go side by side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

std::string programs_dir() { return ksetest::source_dir() + "/logic/mir/ds_link/test/programs"; }

// What the server wrote: one JSON record a line.
struct Transcript {
  std::vector<std::string> lines;
  // The first line holding every part, or "".
  std::string find(const std::vector<std::string>& parts) const {
    for (const std::string& line : lines) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return line;
    }
    return "";
  }
  bool has(const std::vector<std::string>& parts) const { return !find(parts).empty(); }
  // The seconds since the start of a record's line.
  static double time_of(const std::string& line) {
    const size_t at = line.rfind("\"t\": ");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 5);
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line.substr(0, 400) + "\n";
    return text;
  }
};

class DsPrograms : public ksetest::programs::SampleRun {
 protected:
  // One run of the server with a program: started at once, finished by
  // finish().
  struct Run {
    std::string name;
    std::unique_ptr<ksetest::Child> server;
    int status = -1;  // the server's: 0 when its script ran to the end
    int exit = -1;    // ntkshell's
    Transcript transcript;
    std::string log, printed;
  };

  // The object of programs/<name>.kic, compiled once per test.
  std::string object(const std::string& name) {
    const std::string path = file(name);
    if (!ksetest::file_exists(path)) {
      ksetest::RunResult c =
          ksetest::run_program({ksetest::bin_path("kic"), "-o", path, programs_dir() + "/" + name + ".kic"}, options());
      EXPECT_EQ(c.status, 0) << c.out << c.err;
    }
    return path;
  }

  // Starts the server with a script (JSON), its options, and ntkshell with
  // the arguments given (the log file and -install added).
  std::unique_ptr<Run> start(const std::string& name, const std::string& script, std::vector<std::string> server_options,
                             const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    auto run = std::make_unique<Run>();
    run->name = name;
    ksetest::write_file(file(name + ".json"), script);
    // The system's interpreter where there is one: it has Pillow for the
    // screen's PNG snapshots.
    const std::string python = ksetest::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, ksetest::source_dir() + "/test/peers/dsserver/dsprocess.py", "run",
                                     file(name + ".json"), "--transcript", file(name + ".transcript"), "--timeout",
                                     "40"};
    argv.insert(argv.end(), server_options.begin(), server_options.end());
    argv.insert(argv.end(), {"--", ksetest::bin_path("ntkshell"), "-install", "-keeplog", "-logfile", file(name + ".log")});
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o = options(env);
    o.timeout_seconds = 60;
    run->server = std::make_unique<ksetest::Child>(argv, o);
    return run;
  }

  void finish(Run& run) {
    run.status = run.server->wait(60);
    bool ok = false;
    const std::string text = ksetest::read_file(file(run.name + ".transcript"), &ok);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      run.transcript.lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    const std::string exit = run.transcript.find({"{\"exit\": "});
    if (!exit.empty()) run.exit = std::atoi(exit.c_str() + 9);
    run.log = ksetest::read_file(file(run.name + ".log"));
    run.printed = ksetest::read_file(file(run.name + ".printed"));
  }

  static std::string what(const Run& run) {
    return run.name + ":\n" + run.transcript.all() + "log:\n" + run.log + "printed:\n" + run.printed;
  }
};

// One session of a user with a password field: the first bytes, the
// start-up data of InitServer in its byte form (the password masked, the
// installation's ui_resources entries), events reaching the program, and
// the close two seconds after the handshake of a short session.
TEST_F(DsPrograms, HandshakeEventsAndTheCloseOfAShortSession) {
  const std::string prog = object("oevents");
  const std::string script = R"({"steps": [
    {"expect": "ChangeObject", "with": "DsNeventMask", "as": "p"},
    {"keys": "Ab", "target": "$p", "window": 7, "state": 16},
    {"send": {"class": 4, "type": "DsNbuttonPress", "target": "$p", "values": [7, 3, 4, 100, 200, 5, 6]}},
    {"expect": "ChangeObject", "with": "DsNeventMask"},
    {"send": {"class": 4, "type": "DsNbuttonPress", "target": "$p", "values": [9, 1, 2, 0, 0, 0, 0]}}]})";
  auto run = start("events", script, {}, {prog, file("events.printed"), prog}, {"USER=kwuser"});
  finish(*run);
  const Transcript& t = run->transcript;
  EXPECT_EQ(run->status, 0) << what(*run);
  EXPECT_EQ(run->exit, 0) << what(*run);
  EXPECT_TRUE(t.has({"{\"first\": \"4f2e4b2e00\""})) << what(*run);
  EXPECT_TRUE(t.has({"{\"ack_in\": \"O.K.\""}));

  const std::string init = t.find({"\"dir\": \"in\"", "\"type\": \"InitServer\""});
  EXPECT_NE(init.find(R"("name": "DsNdata", "value": {"startup": [["lang", "2"], ["user", "kwuser"], ["group", )"),
            std::string::npos)
      << init;
  EXPECT_NE(
      init.find(R"(], ["passwd", "********************************"], ["wait_sec", "0"], ["locale", "ISO-8859-1"], )"
                R"(["port_set", )"),
      std::string::npos)
      << init;
  for (const char* name : {"port_no", "port_date", "machine_id", "os_release"})
    EXPECT_NE(init.find(std::string("[\"") + name + "\", "), std::string::npos) << name;
  EXPECT_NE(init.find(R"(], ["ui_font", "fixed 12"], ["ui_colour", "blue"], ["<END>", null]]})"), std::string::npos)
      << init;
  // The password's bytes (its scrambled form, as the user file holds it)
  // are masked in the hex form too: "passwd,33," and 32 stars with the zero
  // byte; the clear text is nowhere.
  std::string masked = "7061737377642c33332c";
  for (int i = 0; i < 32; ++i) masked += "2a";
  EXPECT_NE(init.find(masked + "00"), std::string::npos) << init;
  EXPECT_EQ(ksetest::read_file(file("events.transcript")).find("733363723374"), std::string::npos);

  EXPECT_EQ(run->printed,
            "key 4: 7 65 0 0 0 0 16\n"
            "key 4: 7 98 0 0 0 0 16\n"
            "button 1: 7 3 4 200 100 5 6\n"
            "sent back 1\n"
            "pending 3\n"
            "take 16 7\n"
            "take 16 8\n"
            "take 1 9\n"
            "child 19 2 1\n"
            "timer 16 1\n")
      << what(*run);

  const std::string reply = t.find({"\"dir\": \"out\"", "\"type\": \"InitServer\""});
  const std::string close = t.find({"\"dir\": \"in\"", "\"type\": \"CloseServer\""});
  ASSERT_FALSE(close.empty()) << what(*run);
  EXPECT_GE(Transcript::time_of(close) - Transcript::time_of(reply), 1.95) << what(*run);
  // The wait after CloseServer ends when the server hangs up.
  EXPECT_LT(Transcript::time_of(t.find({"{\"exit\": "})) - Transcript::time_of(close), 4.0) << what(*run);
  EXPECT_EQ(run->log, "");
}

// The start-up data in the UTF-8 form; the start object by the type the
// server gives: type 2 takes startprogram (kwuser's, or none: the menu
// program, missing here), type 3 startprogram_gui.
TEST_F(DsPrograms, UnicodeStartUpDataAndTheStartProgramOfTheServerType) {
  const std::string none = R"({"steps": []})";
  auto unicode = start("unicode", none, {"--utf8", "--server-type", "2"}, {"-dsunicode"}, {"USER=kwuser"});
  auto no_start = start("type2", none, {"--server-type", "2"}, {});
  auto gui = start("type3", none, {"--server-type", "3"}, {});
  for (Run* run : {unicode.get(), no_start.get(), gui.get()}) finish(*run);

  const std::string init = unicode->transcript.find({"\"dir\": \"in\"", "\"type\": \"InitServer\""});
  EXPECT_NE(init.find(R"("name": "DsNstringArray", "value": ["lang=2", "user=kwuser", "group=)"), std::string::npos)
      << what(*unicode);
  EXPECT_NE(init.find(R"(", "passwd=********************************", "wait_sec=0", "locale=ISO-8859-1", "port_set=)"),
            std::string::npos)
      << init;
  EXPECT_NE(init.find(R"(", "ui_font=fixed 12", "ui_colour=blue"]})"), std::string::npos) << init;
  EXPECT_EQ(init.find("<END>"), std::string::npos);
  EXPECT_EQ(init.find("s3cr3t"), std::string::npos);

  for (Run* run : {unicode.get(), no_start.get(), gui.get()}) {
    EXPECT_EQ(run->status, 0) << what(*run);
    // The missing menu program is a first process that cannot start.
    EXPECT_EQ(run->exit, run == no_start.get() ? 4 : 0) << what(*run);
    EXPECT_TRUE(run->transcript.has({"\"dir\": \"in\"", "\"type\": \"CloseServer\""})) << what(*run);
  }
  EXPECT_EQ(unicode->log, "");
  EXPECT_NE(no_start->log.find("Cannot execute process mmen00000000"), std::string::npos) << what(*no_start);
  EXPECT_EQ(gui->log, "");
}

// A user without a user file is refused with the text, a newline and the
// zero byte (exit 1); a reply error to InitServer fails the start; the
// server hanging up stops the machine without a close message.
TEST_F(DsPrograms, RefusalFailedHandshakeAndHangUp) {
  const std::string prog = object("oevents");
  auto refused = start("refused", R"({"steps": []})", {}, {}, {"USER=nosuch"});
  auto no_reply = start("noreply", R"({"steps": [{"expect": "InitServer", "reply_error": true}]})", {}, {});
  auto hang_up = start("hangup", R"({"steps": [{"expect": "ChangeObject"}, {"hang_up": true}]})", {},
                       {prog, file("hangup.printed"), prog});
  for (Run* run : {refused.get(), no_reply.get(), hang_up.get()}) finish(*run);

  EXPECT_EQ(refused->exit, 1) << what(*refused);
  EXPECT_TRUE(refused->transcript.has({R"({"ack_in": "Not authorized to run as user 'nosuch'\n")"})) << what(*refused);
  EXPECT_FALSE(refused->transcript.has({"\"class\": 1"}));

  EXPECT_EQ(no_reply->exit, 1) << what(*no_reply);  // no start-up without the handshake
  EXPECT_NE(no_reply->log.find("No response of display server\n"), std::string::npos) << what(*no_reply);
  EXPECT_FALSE(no_reply->transcript.has({"\"type\": \"CloseServer\""}));

  EXPECT_EQ(hang_up->status, 0) << what(*hang_up);
  EXPECT_EQ(hang_up->exit, 0) << what(*hang_up);
  EXPECT_NE(hang_up->log.find("Detected Display Server Termination"), std::string::npos) << what(*hang_up);
  EXPECT_FALSE(hang_up->transcript.has({"\"type\": \"CloseServer\""}));
}

// Display signals: an unknown kind is reported, kind 1 ends the process
// named; kind 5 stops the machine at once (0, 1) or without the close
// message (0, 0). DLL messages reach the holder of "kms.exec.dll"; mode 3
// sends "kms.exit".
TEST_F(DsPrograms, SignalsAndDllMessages) {
  const std::string prog = object("osignals");
  auto signals = start("signals", R"j({"steps": [
    {"expect": "ChangeObject", "as": "p"},
    {"send": [{"class": 6, "kind": 9, "first": 1, "second": 2},
              {"class": 9, "type": "SendDLL", "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "f(1)"], ["DsNmode", 1]]},
              {"class": 9, "type": "SendDLL", "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "g()"], ["DsNmode", 3]]}]},
    {"sleep": 300},
    {"send": {"class": 6, "kind": 1, "first": "$p"}}]})j",
                       {}, {prog, file("signals.printed"), "2"});
  auto at_once = start("stop1", R"({"steps": [{"expect": "ChangeObject"},
    {"send": {"class": 6, "kind": 5, "first": 0, "second": 1}}]})",
                       {}, {prog, file("stop1.printed"), "0"});
  auto unclosed = start("stop0", R"({"steps": [{"expect": "ChangeObject"},
    {"send": {"class": 6, "kind": 5, "first": 0, "second": 0}}]})",
                        {}, {prog, file("stop0.printed"), "0"});
  for (Run* run : {signals.get(), at_once.get(), unclosed.get()}) {
    finish(*run);
    EXPECT_EQ(run->status, 0) << what(*run);
    EXPECT_EQ(run->exit, 0) << what(*run);
    EXPECT_EQ(run->printed.find("after"), std::string::npos) << what(*run);
  }
  EXPECT_EQ(signals->printed, "dll lib f(1)\ndll kms.exit\n") << what(*signals);
  EXPECT_NE(signals->log.find("Unknown signal type 9\n"), std::string::npos) << what(*signals);
  EXPECT_TRUE(signals->transcript.has({"\"type\": \"CloseServer\""}));
  EXPECT_TRUE(at_once->transcript.has({"\"type\": \"CloseServer\""})) << what(*at_once);
  EXPECT_FALSE(unclosed->transcript.has({"\"type\": \"CloseServer\""})) << what(*unclosed);
}

// A special server's first process makes the DLL calls the display
// server sends and the server gets each answer: the call text with the
// arguments' values after the call, the result, the error code; a call of
// a function the DLL lacks is answered with its error.
TEST_F(DsPrograms, DllCallsOfTheDisplayServerAreAnswered) {
  const std::string prog = object("ocalls"), dll = object("ocalc");
  auto send_dll = [&](const std::string& call) {
    return R"({"class": 9, "type": "SendDLL", "attrs": [["DsNdllName", ")" + dll + R"("], ["DsNfunctionCall", ")" + call +
           R"("], ["DsNmode", 1]]})";
  };
  auto calls = start("calls", R"({"steps": [{"expect": "ChangeObject"}, {"send": [)" + send_dll("add(2, 40)") + ", " +
                                  send_dll("bump(4)") + ", " + send_dll("nosuch(1)") +
                                  R"(]}, {"expect": "RecvDLL"}, {"expect": "RecvDLL"}, {"expect": "RecvDLL"}]})",
                     {}, {prog, "3"}, {"SPECIAL_SERVER=1"});
  finish(*calls);
  EXPECT_EQ(calls->status, 0) << what(*calls);
  EXPECT_EQ(calls->exit, 0) << what(*calls);
  auto hex = [](const std::string& text) {
    std::string out;
    char two[3];
    for (unsigned char c : text) {
      std::snprintf(two, sizeof two, "%02x", c);
      out += two;
    }
    return out;
  };
  const struct {
    const char* call;
    const char* result;
    int code;
  } kAnswers[] = {{"add(2,40)", "42", 0}, {"bump(5)", "50", 0}, {"", "Function not found.", -2}};
  for (const auto& a : kAnswers)
    EXPECT_TRUE(calls->transcript.has(
        {"\"dir\": \"in\"", "\"type\": \"RecvDLL\"",
         "\"name\": \"DsNreturnCall\", \"value\": {\"hex\": \"" + hex(a.call) + "\"}",
         std::string("\"name\": \"DsNfunctionCall\", \"value\": \"") + a.result + "\"",
         "\"name\": \"DsNchildren\", \"value\": [" + std::to_string(a.code) + "]"}))
        << a.call << "\n" << what(*calls);
}

// A KMS message with event values, and the "exit" message of an ended
// child, reach next.event as bucket-message events (the sender in element
// 2) before the messages are received; get.kw.username and get.kw.hostname
// answer from the process-set information ("user@host:...") under a
// display server of type 3 only.
TEST_F(DsPrograms, KmsMessagesAsEventsAndTheClientOfType3) {
  const std::string prog = object("okms");
  const std::vector<std::string> env = {};
  auto client = start("kms3", R"({"steps": []})", {"--server-type", "3"}, {prog, file("kms3.printed"), prog}, env);
  auto other = start("kms2", R"({"steps": []})", {"--server-type", "2"}, {prog, file("kms2.printed"), prog}, env);
  const std::string messages = "event 18 1 5 6\ntext hello\nexit event 18 1\ntext exit\n";
  for (Run* run : {client.get(), other.get()}) {
    finish(*run);
    EXPECT_EQ(run->exit, 0) << what(*run);
  }
  const std::string me = ksetest::shell_output("id -un | tr -d '\\n'");
  const std::string answered = messages + "client 1 1 " + me + " ";
  EXPECT_EQ(client->printed.substr(0, answered.size()), answered) << what(*client);
  EXPECT_EQ(client->printed.find("before"), std::string::npos) << what(*client);
  EXPECT_EQ(other->printed, messages + "client 0 0 before before\n") << what(*other);
}

// With socket events selected, a connection request and data arrive as
// I/O events naming the socket; closing a socket takes its events along.
// (No display server: the events are the machine's own.)
TEST_F(DsPrograms, SocketReadinessAsEvents) {
  const std::string prog = object("osockets");
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  close(probe);
  ksetest::RunResult r = ntkshell({"-keeplog", "-logfile", file("sockets.log"), prog, file("sockets.printed"), port});
  EXPECT_EQ(r.status, 0) << r.err << ksetest::read_file(file("sockets.log"));
  EXPECT_EQ(ksetest::read_file(file("sockets.printed")), "listen 34 1 1\ndata 34 2 1\nrecv 2 hi\npending 0\n")
      << ksetest::read_file(file("sockets.log"));
}

// -kx meets the server through the debug FIFOs of the owner-only folder; a
// link planted at a FIFO's name, or a FIFO others may open, is refused and
// logged (exit 2).
TEST_F(DsPrograms, DebugFifos) {
  auto fifo = start("fifo", R"({"steps": []})", {"--fifo", "kx"}, {"-kx"});
  finish(*fifo);
  EXPECT_EQ(fifo->status, 0) << what(*fifo);
  EXPECT_EQ(fifo->exit, 0) << what(*fifo);
  EXPECT_TRUE(fifo->transcript.has({"{\"first\": \"4f2e4b2e00\""})) << what(*fifo);
  EXPECT_TRUE(fifo->transcript.has({"\"dir\": \"in\"", "\"type\": \"InitServer\""}));
  EXPECT_TRUE(fifo->transcript.has({"\"dir\": \"in\"", "\"type\": \"CloseServer\""}));
  const std::string folder = work_.path() + "/kelo." + std::to_string(geteuid());
  struct stat st {};
  ASSERT_EQ(lstat((folder + "/kshell.to.kx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* name;
    const char* expected;  // in the log
  };
  std::vector<Case> cases = {{"link", "Cannot open"}, {"open", "not a FIFO of this user"}};
  if (geteuid() == 0) cases.push_back({"other", "not a FIFO of this user"});
  for (const Case& c : cases) {
    const std::string tmp = file(std::string("tmp_") + c.name);
    const std::string dir = tmp + "/kelo." + std::to_string(geteuid());
    ksetest::make_dirs(dir);
    chmod(dir.c_str(), 0700);
    const std::string target = dir + "/kshell.to.kx";
    if (std::string(c.name) == "link") {
      ksetest::write_file(tmp + "/elsewhere", "");
      ASSERT_EQ(symlink((tmp + "/elsewhere").c_str(), target.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      if (std::string(c.name) == "open") {
        chmod(target.c_str(), 0666);
      } else {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
      }
    }
    ksetest::RunOptions o = options();
    for (std::string& e : o.env)
      if (e.rfind("KSE_TMP=", 0) == 0 || e.rfind("KSE_LOG=", 0) == 0) e = e.substr(0, e.find('=') + 1) + tmp;
    ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("ntkshell"), "-kx", "-install"}, o);
    EXPECT_EQ(r.status, 2) << c.name << r.err;
    EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << c.name << ": " << r.out << r.err;
  }
}

// A program draws in a graphic window: the test server keeps the parts,
// contexts and font sets, and answers the sequence, hit, geometry, context,
// font and class queries from its model; the requests as it decoded them.
TEST_F(DsPrograms, GraphicWindowPartsContextsAndClasses) {
  const std::string prog = object("ographic");
  ksetest::make_dirs(file("graphic.snapshots"));
  auto run = start("graphic", R"({"init": {"prog_id": "Kelo.Test"}, "steps": []})", {}, {prog, file("graphic.printed")},
                   {"DSGRAPHIC_SNAPSHOTS=" + file("graphic.snapshots")});
  finish(*run);
  ASSERT_EQ(run->status, 0) << what(*run);
  EXPECT_EQ(run->exit, 0) << what(*run);
  EXPECT_EQ(run->printed, "parts 13 14 15 16\n"
                          "first 15 last 14 next 16 prev 15\n"
                          "at 50,50 15\n"
                          "which 1 1 15\n"
                          "polygon 1 600 150 100 159 159\n"
                          "rectangle 1 40 40 60 30\n"
                          "after shift first 13 last 15\n"
                          "gc 1 2047 5 2\n"
                          "font 17 0 20 8\n"
                          "extends 1 40 16\n"
                          "class 1 DsCgwindow 12\n"
                          "resource 1 DsNpointArray 8\n"
                          "event 1 DsNkeyPress DsNkeyPressMask 8\n"
                          "Kelo.Test\n"
                          "last after destroy 15\n")
      << what(*run);
  const Transcript& t = run->transcript;
  const std::string polygon = t.find({"\"dir\": \"in\"", "\"type\": \"CreateSubObject\"", "\"DsNpointArray\""});
  size_t values = 0;
  for (size_t at = polygon.find("\"DsNpointArray\", \"value\": ["); at != std::string::npos && at < polygon.size(); ++at) {
    if (polygon[at] == ']') break;
    values += polygon[at] == ',';
  }
  // One comma after the key, one between each two of the values.
  EXPECT_EQ(values, 1200u) << polygon.substr(0, 300);
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"type\": \"ChangeObject\"", "\"DsNx\", \"value\": 77",
                     "\"DsNstring\", \"value\": \"title\""}))
      << what(*run);

  // The server's picture of the window against ImageMagick's drawing of
  // the program's own coordinates (what is left at the end: the first
  // line, the rectangle and the polygon of ten columns of 60 points).
  std::string polygon_points;
  for (int i = 0; i < 600; ++i)
    polygon_points += " " + std::to_string(150 + i / 60) + "," + std::to_string(100 + i % 60);
  const std::string theirs = file("graphic.pgm");
  ksetest::RunResult im = ksetest::run_program(
      {"convert", "-size", "320x240", "xc:white", "+antialias", "-fill", "none", "-stroke", "black", "-strokewidth", "1",
       "-draw", "line 10,10 200,10", "-draw", "rectangle 40,40 99,69", "-draw", "polygon" + polygon_points, "-depth",
       "8", "pgm:" + theirs});
  ASSERT_EQ(im.status, 0) << im.err;
  ksetest::RunResult cmp = ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/dsserver/dsgraphic.py",
                                                 "compare", file("graphic.snapshots/gwindow-11.png"), theirs, "1"});
  ASSERT_EQ(cmp.status, 0) << cmp.err;
  int off = -1, ours = 0, im_dark = 0;
  std::sscanf(cmp.out.c_str(), "%d %d %d", &off, &ours, &im_dark);
  EXPECT_EQ(off, 0) << cmp.out;
  // Both drew the three shapes: 191 + 176 pixels of line and rectangle,
  // and the polygon's outline.
  EXPECT_GT(ours, 900) << cmp.out;
  EXPECT_GT(im_dark, 900) << cmp.out;
}

// Character screens through a whole program on the test server's screen,
// on both dialects: a box with "Hello" inside it in the text snapshot taken
// at the dump and in dump.screen, the PNG of the same, the current window
// before and after a window is deleted, a key read when there is none, the
// cursor, and the escape built-ins' bytes (a text from a variable longer
// than its text among them).
TEST_F(DsPrograms, CharacterScreensAndEscapes) {
  const std::string prog = object("ocscreen");
  std::string rule;
  for (int k = 0; k < 18; ++k) rule += "\u2500";
  struct Dialect {
    const char* name;
    int type;
    const char* dump;  // the request of dump.screen
  };
  for (const Dialect& d : {Dialect{"generic", 3, "GetObject"}, Dialect{"type2", 2, "GetMainWindow"}}) {
    SCOPED_TRACE(d.name);
    const std::string name = std::string("cscreen.") + d.name;
    const std::string snapshots = file(name + ".snapshots");
    const std::string script =
        std::string(R"({"steps": [{"expect": ")") + d.dump + R"(", "with": "DsNsize"}, {"snapshot": true}]})";
    auto run = start(name, script, {"--server-type", std::to_string(d.type), "--snapshots", snapshots},
                     {prog, file(name + ".printed")});
    finish(*run);
    ASSERT_EQ(run->status, 0) << what(*run);
    EXPECT_EQ(run->exit, 0) << what(*run);
    EXPECT_EQ(run->printed,
              "windows 12 13 current 13\n"
              "cursor 1 6\n"
              "dump 25\n"
              "top 8088888888888888888888888888888888888881\n"
              "second 892048656c6c6f20\n"
              "other 14 current 14\n"
              "after delete 13\n"
              "key 0\n"
              "bs \n"
              "cs 1b07\n"
              "tab 1b142245\n"
              "pp223 226 1b22ff\n"
              "pp224 0\n")
        << what(*run);
    bool ok = false;
    const std::string text = ksetest::read_file(snapshots + "/mwindow-11.txt", &ok);
    ASSERT_TRUE(ok) << what(*run);
    EXPECT_NE(text.find("title: ocscreen\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nscreen:\n\u250c" + rule + "\u2510"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\u2502 Hello            \u2502"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\u2514" + rule + "\u2518"), std::string::npos) << text;
    const std::string png = ksetest::read_file(snapshots + "/mwindow-11.png", &ok);
    ASSERT_TRUE(ok) << what(*run);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// Fields typed into under the server: data.input (upper-cased, Enter in the
// event array), get over its initial text, and INPUT's 132-wide field at
// the cursor; the label printed; with server flag 0x10 each field has an
// input sub-object while it is edited.
TEST_F(DsPrograms, FieldInputTypedIntoLocally) {
  const std::string prog = object("ofinput");
  const std::string script = R"({"steps": [
    {"expect": "CreateCWindow", "as": "p"},
    {"keys": "ada\r", "target": "$p", "window": 0},
    {"keys": "Paris\r", "target": "$p", "window": 0},
    {"keys": "42\r", "target": "$p", "window": 0}]})";
  auto run = start("finput", script, {}, {prog, file("finput.printed")});
  // A server with flag 0x10 gets an input sub-object over each field.
  auto sub = start("finputsub", script, {"--flags", "16"}, {prog, file("finputsub.printed")});
  finish(*run);
  finish(*sub);
  EXPECT_EQ(sub->printed, run->printed) << what(*sub);
  EXPECT_TRUE(sub->transcript.has({"\"dir\": \"in\"", "\"type\": \"CreateSubObject\"", "\"DsNcolumns\", \"value\": 10"}))
      << what(*sub);
  EXPECT_TRUE(sub->transcript.has({"\"dir\": \"in\"", "\"type\": \"DestroySubObject\""})) << what(*sub);
  EXPECT_TRUE(sub->transcript.has({"\"dir\": \"in\"", "\"DsNsetState\", \"value\": 7"})) << what(*sub);
  EXPECT_FALSE(run->transcript.has({"\"type\": \"CreateSubObject\""}));
  EXPECT_EQ(run->status, 0) << what(*run);
  EXPECT_EQ(run->exit, 0) << what(*run);
  EXPECT_EQ(run->printed,
            "data.input 1 [ADA] 0 4 13\n"
            "get 1 [Paris]\n"
            "input [42]\n")
      << what(*run);
  const Transcript& t = run->transcript;
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"type\": \"PrintString\"", "City:"})) << what(*run);
  // INPUT asks the cursor once.
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"type\": \"GetCWindow\""})) << what(*run);
}

// A type-2 server with the field-input capability edits the field: the
// request carries the keys typed ahead as 4-byte codes (sent in one write
// with the button press, so that the program sees both keys queued); the server's text
// and end key come back with result 10; a reply error gives 10 and leaves
// the initial text.
TEST_F(DsPrograms, FieldInputEditedByTheServer) {
  const std::string prog = object("osrvinput");
  const std::string script = R"({"steps": [
    {"expect": "CreateCWindow", "as": "p"},
    {"send": [{"class": 4, "type": "DsNbuttonPress", "target": "$p", "values": [1, 1, 1, 0, 0, 0, 0]},
              {"class": 4, "type": "DsNkeyPress", "target": "$p", "values": [0, 97, 0]},
              {"class": 4, "type": "DsNkeyPress", "target": "$p", "values": [0, 98, 0]}]},
    {"expect": "FieldInput", "with": "DsNmaxbytes", "reply": [["DsNoinp", "Bob"], ["DsNreturnValue", 600]]},
    {"expect": "FieldInput", "with": "DsNoptions", "reply_error": true}]})";
  auto run = start("srvinput", script, {"--server-type", "2", "--short-array", "80,25,8,16,0,0,0,1"},
                   {prog, file("srvinput.printed")});
  finish(*run);
  EXPECT_EQ(run->status, 0) << what(*run);
  EXPECT_EQ(run->exit, 0) << what(*run);
  EXPECT_EQ(run->printed,
            "server 10 [Bob] 600 4 600\n"
            "error 10 [Ams]\n")
      << what(*run);
  const std::string request = run->transcript.find({"\"dir\": \"in\"", "\"type\": \"FieldInput\""});
  EXPECT_NE(request.find("0000006100000062"), std::string::npos) << request;
}

}  // namespace

namespace ds_display_programs {

// A program opens and links a second display, links its keyboard (the
// server refuses) and unlinks it, asks its main window's mode, switches the
// keyboard language, sends a warning by dialog and closes the display: the
// requests as the server decoded them and what the program made of the
// replies.
TEST_F(DsPrograms, DisplaysKeyboardsAndDialogs) {
  const std::string prog = object("odisplay");
  auto run = start("display", R"({"model": {"GetObject": [["DsNmode", 1], ["DsNflags", 6]]}, "steps": [
    {"expect": "ChangeServer", "with": "DsNname", "reply": [["DsNdisplay", 40]]},
    {"expect": "ChangeServer", "with": "DsNdisplay", "reply": []},
    {"expect": "ChangeServer", "with": "DsNdisplay", "reply_error": true},
    {"expect": "ChangeServer", "with": "DsNtype", "reply": []},
    {"expect": "ChangeServer", "with": "DsNkeyboardLang"},
    {"expect": "SendMessage"},
    {"expect": "ChangeServer", "with": "DsNtype"}]})",
                   {}, {prog, file("display.printed")});
  finish(*run);
  ASSERT_EQ(run->status, 0) << what(*run);
  EXPECT_EQ(run->exit, 0) << what(*run);
  EXPECT_EQ(run->printed, "open 40\nlink 1\nkeyboard 0\nunlink 1\nmode 1 1 6\n") << what(*run);
  const Transcript& t = run->transcript;
  // Each request once (a re-run while waiting sends nothing), in order.
  std::vector<std::string> kinds;
  for (const std::string& line : t.lines) {
    if (line.find("\"dir\": \"in\"") == std::string::npos || line.find("\"ChangeServer\"") == std::string::npos)
      continue;
    const size_t at = line.find("\"DsNtype\", \"value\": ");
    kinds.push_back(at == std::string::npos ? "?" : line.substr(at + 20, line.find('}', at) - at - 20));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"5", "7", "8", "9", "11", "6"})) << what(*run);
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"ChangeServer\"", "\"DsNname\", \"value\": \"remote:0\""})) << what(*run);
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"ChangeServer\"", "\"object\": 40", "\"DsNdisplay\", \"value\": 7"}));
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"ChangeServer\"", "\"DsNkeyboardLang\", \"value\": 1"})) << what(*run);
  EXPECT_TRUE(t.has({"\"dir\": \"in\"", "\"SendMessage\"", "\"DsNtype\", \"value\": 2",
                     "\"3 of ten: 50%% ("}))
      << what(*run);
}

}  // namespace ds_display_programs
