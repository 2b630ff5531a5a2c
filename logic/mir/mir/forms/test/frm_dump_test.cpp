// The forms a process has read in its information block of the log: one
// line a form (name, description, "*" for the current form), only once a
// form was read.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/forms/test/frm_world.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace frm_dump_test {

std::string dumped;

class FrmDump : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    MirHooks hooks = mir_hooks();
    hooks.forms_read = frm_forms_read;
    saved_ = mir_replace_hooks_for_test(hooks);
  }
  void TearDown() override {
    mir_replace_hooks_for_test(saved_);
    FrmWorld::TearDown();
  }
  // The lines of the block between "Objects in process" (or the object
  // part) and "Tables:".
  std::string block() {
    dumped.clear();
    kvs_set_ds_echo([](const char* text) { dumped += text; });
    log_proces(m.proc());
    kvs_set_ds_echo(nullptr);
    // The echo's lines come with their kind and process ("B:::(00002):").
    std::string lines;
    for (size_t at = 0; at < dumped.size();) {
      size_t end = dumped.find('\n', at);
      if (end == std::string::npos) end = dumped.size();
      const std::string line = dumped.substr(at, end - at);
      const size_t tag = line.find("):");
      if (tag != std::string::npos && tag + 2 < line.size()) lines += line.substr(tag + 2) + "\n";
      at = end + 1;
    }
    dumped = lines;
    const size_t end = dumped.find("Tables:\n");
    const size_t begin = dumped.find("forms read:\n");
    if (begin == std::string::npos || end == std::string::npos || begin > end) return "";
    return dumped.substr(begin, end - begin);
  }
  MirHooks saved_{};
};

TEST_F(FrmDump, FormsReadWithTheirTextsAndTheCurrentOne) {
  put_form("fa0000000000001", R"({"form": {"descr": "Orders"}, "fields": [{"name": "x1", "type": "l"}]})");
  put_form("fb0000000000001", R"({"fields": [{"name": "x2", "type": "l"}]})");
  session({"fa0000000000001", "fb0000000000001"});
  EXPECT_EQ(block(), "") << "no form read yet:\n" << dumped;
  EXPECT_NE(dumped.find("Tables:\n"), std::string::npos) << dumped;

  ASSERT_EQ(call("read.form"), 0) << messages();
  ASSERT_EQ(make_current(1, -1), 0);
  EXPECT_EQ(block(),
            "forms read:\n"
            "fa0000000000001 Orders  \n"
            "fb0000000000001  *\n")
      << dumped;
}

}  // namespace frm_dump_test
