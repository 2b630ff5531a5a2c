// Company numbers in the driver: the first driver of a map environment asks
// the client (519) and publishes what SEND_COMPNR brings; a later driver of
// that environment finds it in the installation's shared area and attaches
// with 0; with use_shm_info off every driver asks.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/test/free_area.h"

namespace {

// An installation serving memdrv whose area name no other test's area has.
class FreeArea : public testing::Test {
 protected:
  void SetUp() override {
    dbstest::root();
    installation_ = shm_test::free_area_installation();
    dbstest::serve_memdrv(*installation_);
  }
  void TearDown() override {
    installation_.reset();
    ipc_info_forget();
  }
  // Runs a case table on a new driver program and ends it.
  static std::string run(const char* table) {
    dbstest::Link link("mem_p");
    if (!link.ok()) return "no link";
    return dbstest::run_table(link, dbstest::encode(table));
  }

  std::unique_ptr<shm_test::FreshInstallation> installation_;
};

// The same with its shared area made by the manager.
class SharedArea : public FreeArea {
 protected:
  void SetUp() override {
    FreeArea::SetUp();
    char name[600];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"});
    ASSERT_EQ(manager_->read_line(), "created");
  }
  void TearDown() override {
    manager_.reset();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    FreeArea::TearDown();
  }

  std::string area_, control_;
  std::unique_ptr<ksetest::Child> manager_;
};

TEST_F(SharedArea, SecondDriverFindsThePublishedMap) {
  EXPECT_EQ(run("compnr_first"), "");
  EXPECT_EQ(run("compnr_second"), "");
  EXPECT_EQ(run("compnr_second"), "");
}

TEST_F(SharedArea, WithoutSharedInformationEveryDriverAsks) {
  ksetest::ScopedEnv off("USE_SHM_INFO", "0");
  EXPECT_EQ(run("compnr_first"), "");
  EXPECT_EQ(run("compnr_missing"), "");
}

using NoSharedArea = FreeArea;

TEST_F(NoSharedArea, EveryDriverAsks) {
  EXPECT_EQ(run("compnr_first"), "");
  EXPECT_EQ(run("compnr_missing"), "");
}

}  // namespace
