// The requests a test machine sent, as the test display server decodes
// them: one line per request, "Type process object Name=value ...".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/mir/ds_link/test/ds_world.h"
#include "test/support/kse_test.h"

namespace dltest {

inline std::vector<std::string> decoded_requests(const std::string& bytes) {
  const std::string command = "python3 " + ksetest::source_dir() + "/test/peers/dsserver/dsgraphic.py requests";
  ksetest::RunResult r = ksetest::run_shell(command, {.input = bytes});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The decoded requests of one type.
inline std::vector<std::string> requests_of(const std::string& bytes, const std::string& type) {
  std::vector<std::string> out;
  for (const std::string& line : decoded_requests(bytes))
    if (line.compare(0, type.size() + 1, type + " ") == 0) out.push_back(line);
  return out;
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// One program run alone in a fresh machine: the replies fed before it
// runs, the requests it sent and what it logged.
struct RequestCase {
  const char* name;
  std::function<void(Prog&)> program;
  std::string replies;                // JSON lines; {P} is the process id
  std::vector<std::string> requests;  // decoded; {P} is the process id
  std::vector<std::string> log;       // without the "<pid>:" prefix
  std::vector<std::string> errors = {};  // run-time errors expected on standard error
};

// The standard error of the run.
inline std::string run_case(const RequestCase& c) {
  SCOPED_TRACE(c.name);
  testing::internal::CaptureStderr();
  World w;
  Prog g;
  c.program(g);
  EXPECT_TRUE(w.add("ocase", g.done()));
  const int32_t pid = w.start("ocase");
  const std::string p = std::to_string(pid);
  if (!c.replies.empty()) w.feed(replace_all(c.replies, "{P}", p));
  w.run();
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> want;
  for (const std::string& r : c.requests) want.push_back(replace_all(r, "{P}", p));
  EXPECT_EQ(decoded_requests(w.sent()), want);
  std::vector<std::string> log;
  for (const std::string& l : c.log) log.push_back(p + ":" + l);
  EXPECT_EQ(w.log, log) << ::testing::PrintToString(w.reports);
  for (const std::string& e : c.errors)
    EXPECT_NE(err.find("FATAL ERROR: " + replace_all(e, "{P}", p) + "\n"), std::string::npos) << e << " not in " << err;
  return err;
}

}  // namespace dltest
