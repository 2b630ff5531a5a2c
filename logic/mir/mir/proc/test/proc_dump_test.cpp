// The object part of a process's information block in the log: the
// default printer the process took from its parent, and the reports of its
// session record one line a report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/test/proc_world.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"

namespace proc_dump_test {

using prctest::Prog;
using prctest::World;

// Globals, because the hook and echo lambdas in object_part capture nothing: the echo appends to
// dumped, the hook returns reports.
std::string dumped;
const char* reports = nullptr;

// The lines of log_proces(p) from the session-code line up to "Tables:",
// without their "B:...:(pid):" heads.
std::string object_part(proces_header* p) {
  // Copies the hook record in force and changes one entry, so the other hooks stay as they were
  // during the dump.
  MirHooks hooks = mir_hooks();
  hooks.session_reports = [](proces_header*) { return reports; };
  const MirHooks saved = mir_replace_hooks_for_test(hooks);
  dumped.clear();
  kvs_set_ds_echo([](const char* text) { dumped += text; });
  log_proces(p);
  kvs_set_ds_echo(nullptr);
  mir_replace_hooks_for_test(saved);
  std::string lines;
  // Keeps what follows the first "):" of a line and drops lines without one. A last line with no
  // newline ends at dumped.size(), and end + 1 then stops the loop.
  for (size_t at = 0; at < dumped.size();) {
    size_t end = dumped.find('\n', at);
    if (end == std::string::npos) end = dumped.size();
    const std::string line = dumped.substr(at, end - at);
    const size_t tag = line.find("):");
    if (tag != std::string::npos) lines += line.substr(tag + 2) + "\n";
    at = end + 1;
  }
  const size_t begin = lines.find("session code : "), stop = lines.find("Tables:\n");
  // With a marker missing the whole text comes back, so the failed comparison shows what was
  // logged.
  if (begin == std::string::npos || stop == std::string::npos) return lines;
  std::string part = lines.substr(begin, stop - begin);
  // The objects linked in are not what these tests look at.
  const size_t objects = part.find("Objects in process:\n");
  // The heading goes together with the tab-indented lines after it: "Objects in
  // process:\n\ta\n\tb\nx" leaves "x".
  if (objects != std::string::npos) {
    size_t end = objects + std::strlen("Objects in process:\n");
    while (end < part.size() && part[end] == '\t') end = part.find('\n', end) + 1;
    part.erase(objects, end - objects);
  }
  return part;
}

TEST(ProcessDump, TheDefaultPrinterComesFromTheParent) {
  World w;
  Prog g;
  g.say("x");
  ASSERT_TRUE(w.add("oprinter", g.done()));
  std::snprintf(proc_init_process()->default_printer, sizeof proc_init_process()->default_printer, "%s", "lp7");
  const int32_t pid = w.start("oprinter", {}, 0);
  // Cleared once the process exists, so an 'lp7' in the dump can only be the process's own copy.
  proc_init_process()->default_printer[0] = '\0';
  proces_header* p = get_process(pid);
  ASSERT_NE(p, nullptr);
  reports = nullptr;
  const std::string head = "session code : 'oprinter' pid " + std::to_string(pid) + " parent " +
                           std::to_string(proc_init_process()->pid) + "\nobject : 'oprinter'\n";
  EXPECT_EQ(object_part(p), head + "default printer : 'lp7'\n");
  p->default_printer[0] = '\0';
  EXPECT_EQ(object_part(p), head) << "no printer, no line";
}

TEST(ProcessDump, TheReportsOfTheSessionRecord) {
  World w;
  Prog g;
  g.say("x");
  ASSERT_TRUE(w.add("oreports", g.done()));
  const int32_t pid = w.start("oreports", {}, 0);
  proces_header* p = get_process(pid);
  ASSERT_NE(p, nullptr);
  // In "|01tdsls410110105abcde" the 12 characters after "|01" are printed behind an 'r' as the
  // name, and "05" is the length of the value "abcde". Length "00" still prints a line with an
  // empty value. A '+' in place of '|' ends the list, while null or empty text gives not even the
  // heading.
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"|01tdsls410110105abcde|02tdsls410120203xyz",
       "reports:\nreport name 'rtdsls4101101' : abcde\nreport name 'rtdsls4101202' : xyz\n"},
      {"|01tdsls410110101a+02tdsls410120203xyz", "reports:\nreport name 'rtdsls4101101' : a\n"},
      {"+01tdsls410110101a", "reports:\n"},
      {"|01tdsls410110100", "reports:\nreport name 'rtdsls4101101' : \n"},
      {"|01tdsls410110109short", "reports:\n"},  // a value cut short ends the list
  };
  for (const Case& c : cases) {
    reports = c.text;
    const std::string part = object_part(p);
    // Only the text from the heading on is compared; no heading counts as an empty string, which
    // the first two cases expect.
    const size_t at = part.find("reports:\n");
    EXPECT_EQ(at == std::string::npos ? std::string() : part.substr(at), c.lines) << (c.text ? c.text : "null");
  }
  reports = nullptr;
}

}  // namespace proc_dump_test
