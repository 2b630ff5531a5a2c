// Key bindings, the session file, session and child starts and the
// message program: the key map file as tables of bindings, bindings run
// through the link's input, sessions started by signals, bindings and the
// session file, the message program's two arguments.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_keys_test {

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

std::string at(int32_t pid, const std::string& text) { return std::to_string(pid) + ":" + text; }

// An installation root with the user's files, the settings of the
// bindings and sessions, and the permission to start sessions.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = get_kse();
    set_kse(root_.path().c_str());
    ds_forget_actions();
    ds_set_session_settings({lookup, "kmap", "ostart rest"});
    perms_ = const_cast<AlBaseResources&>(al_base_res()).exec_perms;
    const_cast<AlBaseResources&>(al_base_res()).exec_perms = 4;
  }
  void TearDown() override {
    const_cast<AlBaseResources&>(al_base_res()).exec_perms = perms_;
    ds_forget_actions();
    ds_set_session_settings({});
    set_kse(before_.c_str());
  }
  void keymap(const std::string& name, const std::string& text) { ksetest::write_file(root_.file("lib/user/" + name), text); }
  static const char* lookup(const char* name) {
    const std::string n = name;
    if (n == "3gl_shell") return "oshell";
    if (n == "sessions") return "sess";
    if (n == "3gl_message_prog") return message_prog;
    return "";
  }
  // The binding of a key as "kind value".
  static std::string binding(uint32_t key) {
    const DsAction* a = ds_find_action(key);
    if (!a) return "none";
    return std::to_string(a->kind) + " " + (a->kind == DS_BIND_ACTION ? std::to_string(a->action) : a->text);
  }
  static inline const char* message_prog = "omsg";
  ksetest::TempDir root_;
  std::string before_;
  int8_t perms_ = 0;
};

exectest::Program sayer(const std::string& text) {
  Prog g;
  g.say(text);
  return g.done();
}

}  // namespace

// The built-in bindings until a key map is read; the file's lines as a
// table of bindings.
TEST_F(Keys, KeyMapFile) {
  World w;
  EXPECT_EQ(binding(0x870), "2 rovodedodod");
  EXPECT_EQ(binding(0x872), "4 4");
  EXPECT_EQ(binding(0x864), "4 3");
  keymap("kmap",
         "# test bindings\n"
         "\n"
         "a:action(kill)\n"
         "b process osess -x\n"
         "c subprocess ochild\n"
         "d string \"x\\ty\"\n"
         "e keymap other\n"
         "f action kill\n"
         "f action nosuch\n"
         "g\tstring none\n"
         "h frobnicate x\n"
         "i action\n"
         "~a action debug\n");
  ds_read_keymap(nullptr);
  struct Case {
    uint32_t key;
    std::string binding;
  };
  const Case cases[] = {
      {0x870, "none"},           {0x872, "none"},           {0x864, "none"},  // the built-in ones are gone
      {'a', "4 1"},              {'b', "2 osess"},          {'c', "3 ochild"},
      {'d', "1 x\ty"},           {'e', "5 other"},          {'f', "none"},  // an unknown action removes it
      {'g', "none"},             {'h', "none"},             {'i', "none"},
      {0x800 + 'a', "4 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(binding(c.key), c.binding) << c.key;
  // A missing file changes nothing; another name replaces all bindings.
  ds_read_keymap("nosuch");
  EXPECT_EQ(binding('a'), "4 1");
  keymap("other", "z action restart\n");
  ds_read_keymap("other");
  EXPECT_EQ(binding('a'), "none");
  EXPECT_EQ(binding('z'), "4 4");
  char name[32];
  ds_action_name(name, 4);
  EXPECT_STREQ(name, "restart actions");
  ds_action_name(name, 9);
  EXPECT_STREQ(name, "unknown");
}

// Through the link: a key bound to "kill" ends the group's active process
// and is consumed; a string binding becomes one key press per character
// with the same target; signal 7 reads the key map again.
TEST_F(Keys, BindingsThroughTheLink) {
  World w;
  keymap("kmap", "k action kill\ns string \"xyz\"\n");
  ds_read_keymap(nullptr);
  ASSERT_TRUE(w.add("owait", event_waiter(3)));
  const int32_t victim = w.start("owait");
  const std::string group = std::to_string(World::group(victim));
  w.feed(R"({"class": 4, "type": "DsNkeyPress", "target": )" + group + R"(, "values": [0, 107, 0]})" "\n");
  w.run();
  EXPECT_EQ(w.log, Lines{});
  EXPECT_EQ(get_process(victim), nullptr);
  // No active process: nothing happens, the key is still consumed.
  DsEvent key{};
  key.type = 4;
  EXPECT_TRUE(ds_key_action(9999, 'k', &key));
  EXPECT_FALSE(ds_key_action(9999, 'q', &key));

  const int32_t reader = w.start("owait");
  const std::string g2 = std::to_string(World::group(reader));
  w.feed(R"({"class": 4, "type": "DsNkeyPress", "target": )" + g2 + R"(, "values": [5, 115, 0]})" "\n");
  w.run();
  EXPECT_EQ(w.log, (Lines{at(reader, "[4 5 120]"), at(reader, "[4 5 121]"), at(reader, "[4 5 122]")}));

  keymap("kmap", "r action restart\n");
  ASSERT_TRUE(w.add("owait2", event_waiter(2)));
  const int32_t third = w.start("owait2");
  const std::string g3 = std::to_string(World::group(third));
  w.feed(R"({"class": 6, "kind": 7, "first": 0, "second": 0})" "\n" R"({"class": 4, "type": "DsNkeyPress", "target": )" +
         g3 + R"(, "values": [0, 115, 0]})" "\n" R"({"class": 4, "type": "DsNkeyPress", "target": )" + g3 +
         R"(, "values": [0, 114, 0]})" "\n" R"({"class": 4, "type": "DsNkeyPress", "target": )" + g3 +
         R"(, "values": [0, 116, 0]})" "\n");
  w.run();
  // "s" is no binding any more and arrives; "r" restarts; "t" arrives.
  EXPECT_EQ(w.log.back(), at(third, "[4 0 116]"));
  EXPECT_EQ(binding('r'), "4 4");
  EXPECT_EQ(binding('s'), "none");
}

// Signal 6 starts 3gl_shell as a new session: its own main window (made by
// the parent, then given up) and its own group, which the window's input
// goes to.
TEST_F(Keys, SignalStartsTheShellAsASession) {
  World w;
  w.serve("");
  ASSERT_TRUE(w.add("oshell", sayer("shell")));
  ASSERT_TRUE(w.add("osay", event_waiter(1)));
  const int32_t first = w.start("osay");
  w.requests();
  ds_reset_ids();
  w.feed(R"({"class": 6, "kind": 6, "first": 0, "second": 0})" "\n" R"({"class": 4, "type": "DsNkeyPress", "target": )" +
         std::to_string(World::group(first)) + R"(, "values": [0, 65, 0]})" "\n");
  w.run();
  ASSERT_EQ(w.log.size(), 2u) << ::testing::PrintToString(w.log);
  const std::string said = w.log[0].find("shell") != std::string::npos ? w.log[0] : w.log[1];
  const int32_t shell = std::stoi(said.substr(0, said.find(':')));
  EXPECT_EQ(said, at(shell, "shell"));
  EXPECT_NE(shell, first);
  EXPECT_TRUE(w.log[0] == at(first, "[4 0 65]") || w.log[1] == at(first, "[4 0 65]"));
  const Lines sent = w.requests();
  const std::string s = std::to_string(shell);
  ASSERT_GE(sent.size(), 3u) << ::testing::PrintToString(sent);
  EXPECT_NE(sent[0].find("CreateObject "), std::string::npos);
  EXPECT_NE(sent[0].find(" 11 DsNobjectType=2 DsNiconic=0 DsNtitle=\"oshell\""), std::string::npos) << sent[0];
  EXPECT_EQ(sent[1], "ChangeObject " + s + " 11 DsNprocessGroup=" + s);
  EXPECT_EQ(sent[2].substr(0, 14), "DestroyObject ");
}

// The session file: lower case, "#" ends a line, -geom x y and -iconic for
// the main window, the rest is the argument text.
TEST_F(Keys, SessionFile) {
  World w;
  w.serve("");
  keymap("sess", "# sessions\n\nOPROG -geom 10 20 -iconic Arg1 two # comment\n");
  Prog g;
  g.say("prog");
  ASSERT_TRUE(w.add("oprog", g.done()));
  w.load();
  ds_reset_ids();
  w.requests();
  ds_execute_session_file();
  const Lines sent = w.requests();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" 11 DsNobjectType=2 DsNx=10 DsNy=20 DsNiconic=1 DsNtitle=\"oprog arg1 two\""),
            std::string::npos)
      << sent[0];
  proces_header* p = nullptr;
  for (proces_header* q = find_first_process(); q; q = find_next_process(q))
    if (std::string(q->session_code) == "oprog") p = q;
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->arg_count, 2);
  EXPECT_STREQ(p->argv[0]->text, "arg1");
  EXPECT_STREQ(p->argv[1]->text, "two");
  EXPECT_EQ(p->pgrp, p->pid);
  w.run();
  // A missing session file is reported.
  ds_set_session_settings({[](const char*) -> const char* { return "nosess"; }, "", ""});
  testing::internal::CaptureStderr();
  ds_execute_session_file();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can't open session file " + root_.path() + "/lib/user/nosess"), std::string::npos) << err;
}

// An "m" command: on a type-2 server as it is, on others through the
// start program's first word and -m.
TEST_F(Keys, MenuCommandsAndThePermission) {
  World w;
  ASSERT_TRUE(w.add("ostart", sayer("start")));
  w.load();
  proces_header* init = proc_init_process();
  ds_set_server_type(3, 0);
  proces_header* started = ds_start_session("mtest", init);
  ds_set_server_type(2, 0);
  proces_header* as_is = ds_start_session("mtest", init);
  ds_set_server_type(0, 0);
  ASSERT_NE(started, nullptr);
  EXPECT_STREQ(started->session_code, "ostart");
  ASSERT_EQ(started->arg_count, 2);
  EXPECT_STREQ(started->argv[0]->text, "-m");
  EXPECT_STREQ(started->argv[1]->text, "mtest");
  EXPECT_EQ(as_is, nullptr);  // the menu driver runs "mtest" itself: not in this machine
  // Without the user's permission nothing starts.
  const_cast<AlBaseResources&>(al_base_res()).exec_perms = 1;
  EXPECT_EQ(ds_start_session("ostart", init), nullptr);
  EXPECT_EQ(ds_start_subprocess("ostart", init), nullptr);
  const_cast<AlBaseResources&>(al_base_res()).exec_perms = 4;
  proces_header* child = ds_start_subprocess("ostart", init);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->status_flags & 4, 0u);
  w.run();
}

// The message program gets the text and the prompt as two arguments, blanks
// and all; without it both go to standard error.
TEST_F(Keys, MessageProgram) {
  World w;
  ASSERT_TRUE(w.add("omsg", sayer("msg")));
  w.load();
  ds_message("disk %s is full", "/tmp");
  proces_header* p = nullptr;
  for (proces_header* q = find_first_process(); q; q = find_next_process(q))
    if (std::string(q->session_code) == "omsg") p = q;
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->arg_count, 2);
  EXPECT_STREQ(p->argv[0]->text, "disk /tmp is full");
  EXPECT_STREQ(p->argv[1]->text, "Press any key");
  w.run();
  message_prog = "onomsg";
  testing::internal::CaptureStderr();
  ds_message("lost %d", 3);
  const std::string err = testing::internal::GetCapturedStderr();
  message_prog = "omsg";
  EXPECT_NE(err.find("lost 3\nPress any key\n"), std::string::npos) << err;
}

// An auxiliary program (the operator's message, the terminal of do_shell):
// a child of the init process in a main window titled with its name, the
// formatted text as its one argument, its own group with the window's
// input; the init process's main window stays as it was. A program that
// cannot start gives null and leaves nothing behind.
TEST_F(Keys, AuxiliaryProgramsOfTheInitProcess) {
  World w;
  w.serve("");
  ASSERT_TRUE(w.add("vuradudide", sayer("message")));
  w.load();
  proces_header* init = proc_init_process();
  const int32_t init_window = init->ds_mwindow;
  w.requests();
  proces_header* p = run_prg("vuradudide", "Message from %s: '%s'", "op", "disk full at 10:00");
  const Lines sent = w.requests();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->parent, init->pid);
  ASSERT_EQ(p->arg_count, 1);
  EXPECT_STREQ(p->argv[0]->text, "Message from op: 'disk full at 10:00'");
  EXPECT_EQ(p->pgrp, p->pid);
  EXPECT_NE(p->ds_mwindow, 0);
  EXPECT_NE(p->ds_mwindow, init_window);
  EXPECT_EQ(init->ds_mwindow, init_window);
  std::string all;
  for (const std::string& l : sent) all += l + "\n";
  EXPECT_NE(all.find("DsNtitle=\"vuradudide\""), std::string::npos) << all;
  w.run();
  testing::internal::CaptureStderr();
  EXPECT_EQ(do_shell("ls %s", "-l"), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(init->ds_mwindow, init_window);
}

namespace {

class MessageProgramStandIn : public ksetest::programs::SampleRun {};

}  // namespace

// The sample installation's message program logs its two texts whole.
TEST_F(MessageProgramStandIn, LogsItsTwoArguments) {
  const std::string object = ksetest::programs::shared_root() + "/dict/vuradu/vadudide";
  ASSERT_NE(ksetest::read_file(ksetest::programs::shared_root() + "/lib/defaults/ntkshell").find("3gl_message_prog: " + object),
            std::string::npos);
  const ksetest::RunResult r = ntkshell({object, "disk /tmp is full", "Press any key"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string logged;
  if (DIR* d = opendir(work_.path().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("kshell.", 0) == 0) logged += ksetest::read_file(file(e->d_name));
    closedir(d);
  }
  EXPECT_NE(logged.find("message program: [disk /tmp is full] [Press any key]"), std::string::npos) << logged << r.err;
}

namespace {

// A fake clock for the session timer.
struct SessionClock {
  static inline int64_t ms = 0;
  static int64_t now_ms() { return ms; }
  static int64_t seconds() { return ms / 1000; }
  static inline int ended = 0;
  static void end() { ++ended; }
};

}  // namespace

// A session timeout of one minute: the warning goes to the display and
// through the message program, and the session ends 5 s later.
TEST_F(Keys, SessionTimeoutOnAFakeClock) {
  World w;
  ASSERT_TRUE(w.add("omsg", sayer("msg")));
  w.load();
  SessionClock::ms = 5000000;
  SessionClock::ended = 0;
  timers_set_clock(SessionClock::now_ms);
  ds_set_seconds_clock(SessionClock::seconds, 1000);
  ds_set_session_timeout_timer(60, SessionClock::end);
  SessionClock::ms += 61000;
  timers_handle_timers();
  const std::string text = "Kshell stopped by Session Timeout Timer (after 1 minutes)";
  EXPECT_NE(std::find(w.reports.begin(), w.reports.end(), "message 0 2 " + text), w.reports.end())
      << ::testing::PrintToString(w.reports);
  proces_header* shown = nullptr;
  for (proces_header* q = find_first_process(); q; q = find_next_process(q))
    if (std::string(q->session_code) == "omsg") shown = q;
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown->argv[0]->text, text.c_str());
  EXPECT_EQ(SessionClock::ended, 0);
  SessionClock::ms += 4000;
  timers_handle_timers();
  EXPECT_EQ(SessionClock::ended, 0);
  SessionClock::ms += 1500;
  timers_handle_timers();
  EXPECT_EQ(SessionClock::ended, 1);
  timers_set_clock(nullptr);
  ds_set_seconds_clock(nullptr, 0);
  ds_server_is_running = 0;
  w.run();
}

}  // namespace ds_keys_test
