// dltest: a virtual machine with the scheduler, the init process and the
// display link installed, its display input on a pipe the test writes to
// (through the test display server's encoder), its output to memory.
// Programs are written by the object writer peer.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/proc/proc.h"

namespace dltest {

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  bool add(const std::string& name, const exectest::Program& program);
  // Loads the programs added so far (start does it too), so that the
  // machine can start them by name itself.
  void load();
  int32_t start(const std::string& name, std::vector<std::string> args = {}, int mode = PROC_RUNNING);
  void run();
  // The process group of a process started.
  static int32_t group(int32_t pid);
  // Messages for the display input, as JSON lines of the test server's
  // encoder (byte mode).
  void feed(const std::string& json_lines);
  void hang_up();
  // Everything sent to the display so far.
  std::string sent();
  // The requests sent since the last call, as the test server's screen
  // module prints them: "Type process object Name=value ...".
  std::vector<std::string> requests(bool utf8 = false);
  // The requests that `send` makes on a server of `type` (0: the type in
  // force), the type in force afterwards again.
  std::vector<std::string> requests_of(int type, const std::function<void()>& send);
  // From here on a live test display server (dsscreen.py serve) takes the
  // display output and answers on the display input: queries from its
  // reply script (JSON lines, one per Get or Query request, while lines
  // are left) or from its screen. `options` go to its command line
  // (--type N, --replies FILE, --snapshots DIR). requests() then reads its
  // transcript after a sync round trip.
  void serve(const std::string& options);
  // Ends the live server (its snapshots are written then).
  void end_serving();
  // What the processes logged: "<pid>:<text>"; t.arr logs "<pid>:[a b c]".
  std::vector<std::string> log;
  // Protocol reports (text) and run-time errors ("error: text").
  std::vector<std::string> reports;
  std::vector<std::string> dll_texts;

 private:
  std::vector<std::pair<std::string, std::string>> pending_;
  int pipe_write_ = -1;
  size_t requests_seen_ = 0;
  int server_pid_ = -1;
  std::string transcript_;
};

// The python of the test peers (the system's, with the set-up packages).
std::string python_interpreter();

// A program with the tests' helpers: t.log(x), t.arr(array),
// t.fill(array, v1, ...) (fills the elements in order).
struct Prog {
  exectest::Program p;
  exectest::Asm a;
  std::vector<int> vars;
  int lvar(const std::string& name) {
    vars.push_back(p.long_var(name));
    return vars.back();
  }
  int larr(const std::string& name, int size) {
    vars.push_back(p.long_array(name, {size}));
    return vars.back();
  }
  Prog& call(const char* name, int argc);
  Prog& callp(const char* name, int argc);
  Prog& text(const std::string& t);
  Prog& num(int32_t v);
  Prog& var(int index);
  Prog& say(const std::string& t) { return text(t).callp("t.log", 1); }
  // Logs the result of a built-in call whose arguments were pushed.
  Prog& say_call(const char* name, int argc) { return call(name, argc).callp("t.log", 1); }
  Prog& fill(int array, std::vector<int32_t> values);
  Prog& show(int array) { return var(array).callp("t.arr", 1); }
  exectest::Program done();
};

// A program that takes `events` events (next.event) and logs each array
// of three elements.
exectest::Program event_waiter(int events);

}  // namespace dltest
