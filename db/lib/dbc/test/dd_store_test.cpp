// The shared dictionary store: a process that fills the store (a global
// dictionary in the shared area) registers domain lists and tables; another
// process finds them there instead of reading the files, and reads from the
// files what the store does not hold or was not built with.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <ctime>

#include <string>

#include "db/lib/dbc/test/dd_test.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"

namespace {

constexpr uint32_t kAddress = 0x50000000;
constexpr int32_t kSize = 8 * 1024 * 1024;

void* shared_block(int32_t size) { return shm_brk(size); }

class SharedStore : public dd_test::Dictionary {
 protected:
  void SetUp() override {
    Dictionary::SetUp();
    shm_store_forget();
    char name[256];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    testing::internal::CaptureStderr();
    int rc = alloc_m_seg(kSize, 1, kAddress, 0);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 1) << err;
    slot_ = &ShmGetDirectory()->slot[SHM_SLOT_OBJECTS];
  }
  void TearDown() override {
    dd_forget();
    shm_store_forget();
    while (shm_linked() > 0) unlink_shm();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    Dictionary::TearDown();
  }
  // This process as the one that fills the store, then as a reader.
  void fill(const char* type) {
    setenv("SHMTYPE", type, 1);
    shm_store_forget();
    if (std::string(type) == "static") {
      shmInitGlobals(shared_block, slot_);
      ASSERT_EQ(srddInitNodeArrays(300), 0);
    } else {
      sds_set_alloc(shared_block);
    }
    dd_forget();
    init_global_dd(shared_block);
    EXPECT_EQ(ddtable("tcibd001"), nullptr);  // the filling process never loads for itself
    ASSERT_EQ(read_dd_domain_list_in_sds("", "dtc.pd"), 0) << log();
    ASSERT_EQ(read_dd_table_in_sds("", "dtcibd001"), 0) << log();
    if (std::string(type) == "static")
      shmInitGlobals(nullptr, slot_);
    else
      sds_set_alloc(nullptr);
    dd_forget();
    init_local_dd();
    dd_set_debug(DD_DBG_SRDDUSE);
  }
  static bool in_area(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= kAddress && a < kAddress + static_cast<uintptr_t>(kSize);
  }
  std::string area_, control_;
  uint32_t* slot_ = nullptr;
};

TEST_F(SharedStore, StaticStore) {
  fill("static");
  testing::internal::CaptureStdout();
  dd_table* t = ddtable("tcibd001");
  dd_table* other = ddtable("tccom100");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(t, nullptr) << log();
  EXPECT_TRUE(in_area(t));
  EXPECT_TRUE(in_area(ddcolumn_by_ddtable(t, "item")->domain));
  EXPECT_EQ(ddcolumn_by_ddtable(t, "item")->size, 16);
  ASSERT_NE(other, nullptr) << log();
  EXPECT_FALSE(in_area(other));
  EXPECT_NE(out.find("Table dump tcibd001 load from srdd (no disk check done)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Domain dump tc load from srdd\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Table dump tccom100 load from disk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Domain dump tf load from disk\n"), std::string::npos) << out;
  unsetenv("SHMTYPE");
}

TEST_F(SharedStore, DynamicStoreChecksTheFile) {
  fill("dynamic");
  testing::internal::CaptureStdout();
  dd_table* t = ddtable("tcibd001");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(t, nullptr) << log();
  EXPECT_TRUE(in_area(t));
  EXPECT_NE(out.find("Table dump tcibd001 load from srdd\n"), std::string::npos) << out;
  // A changed file is no longer the one in the store.
  dd_forget();
  init_local_dd();
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dbc_fixture::dictionary_path(inst_.root(), "dtcibd001").c_str(), times, 0), 0);
  t = ddtable("tcibd001");
  ASSERT_NE(t, nullptr) << log();
  EXPECT_FALSE(in_area(t));
  unsetenv("SHMTYPE");
}

}  // namespace
