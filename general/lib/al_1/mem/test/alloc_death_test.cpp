// Fatal ends of the tracked pools: every kind of bad free writes the memory
// report and ends the program with exit code 1; so does running out of
// memory.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_int.h"
#include "general/lib/al_1/test/alloc_support.h"

using namespace alloc_test;

namespace {

struct BadFree {
  const char* name;
  // Runs in the test process; its result is handed to fail, which runs in
  // the child that must die.
  std::function<void*()> prepare;
  std::function<void(void*)> fail;
  bool names_prepared = true;  // the report line names the prepared pointer
};

void* tracked(int32_t n) { return al_malloc(static_cast<size_t>(n)); }

const BadFree kBadFrees[] = {
    {"Misaligned", [] { return static_cast<void*>(static_cast<char*>(tracked(16)) + 4); }, [](void* p) { al_free(p); }},
    {"InsideABlock", [] { return static_cast<void*>(static_cast<char*>(tracked(64)) + 32); },
     [](void* p) { al_free(p); }},
    {"Twice",
     [] {
       void* p = tracked(16);
       tracked(16);
       al_free(p);
       return p;
     },
     [](void* p) { al_free(p); }},
    {"NotPoolMemory",
     [] {
       alignas(16) static char outside[64];
       return static_cast<void*>(outside + 16);
     },
     [](void* p) { al_free(p); }},
    {"ReallocOfAFreedBlock",
     [] {
       void* p = tracked(16);
       tracked(16);
       al_free(p);
       return p;
     },
     [](void* p) { al_realloc(p, 100); }},
    {"AfterItsIdWasFreed",
     [] {
       int32_t id = mal_reserve_id(0, 0);
       void* p = mal_allocater(32, MAL_ID_POOL | MAL_TRACKED, id, nullptr);
       mal_free_id(id);
       return p;
     },
     [](void* p) { mal_free(p); }},
    {"HeaderLinksBroken",
     [] {
       char* p = static_cast<char*>(tracked(32));
       tracked(32);
       memset(p - 8, 0x11, 8);  // a write before the block hits next and prev
       return static_cast<void*>(p);
     },
     [](void* p) { al_free(p); }},
    {"TooManyOneByteSlots", [] { return static_cast<void*>(mal_create_entry(300, 1, 0)); },
     [](void* t) { mal_new_entry(static_cast<MalEntryTable*>(t)); }, false},
    {"ForeignPointerToASystemTable", [] { return static_cast<void*>(mal_create_entry(4, 8, -1)); },
     [](void* t) {
       alignas(16) static char outside[64];
       mal_free_entry(static_cast<MalEntryTable*>(t), outside + 16);
     },
     false},
    {"BrokenSlotChain",
     [] {
       MalEntryTable* t = mal_create_entry(4, 8, 0);
       void* slot = mal_new_entry(t);
       mal_free_entry(t, slot);
       memset(slot, 0xFF, 1);  // the chain number kept in a free slot is overwritten
       return static_cast<void*>(t);
     },
     [](void* t) { mal_new_entry(static_cast<MalEntryTable*>(t)); }, false},
    {"PointerInsideASlot",
     [] {
       MalEntryTable* t = mal_create_entry(4, 8, 0);
       mal_new_entry(t);
       return static_cast<void*>(t);
     },
     [](void* t) {
       MalEntryTable* table = static_cast<MalEntryTable*>(t);
       char* slot = static_cast<char*>(mal_new_entry(table));
       mal_free_entry(table, slot + 3);
     },
     false},
};

class AllocBadFree : public ::testing::TestWithParam<BadFree> {};

TEST_P(AllocBadFree, WritesTheReportAndEndsTheProgram) {
  const std::string path = report_path();
  ksetest::write_file(path, "");
  const BadFree& c = GetParam();
  void* pointer = c.prepare();
  EXPECT_EXIT(c.fail(pointer), ::testing::ExitedWithCode(1), "Free error - error log in file \"" + path + "\"");

  std::string report = read_file(path);
  EXPECT_NE(report.find("\\general\\lib\\al_1\\AL_ALLOC: "), std::string::npos) << report;
  EXPECT_NE(report.find(" in free.\n"), std::string::npos);
  EXPECT_NE(report.find("*** m_help called from 'al_1_test' with flags 07\n"), std::string::npos);
  EXPECT_NE(report.find("\ntotal "), std::string::npos);
  EXPECT_NE(report.find("Details of group 0 (32K): free_list (0x"), std::string::npos);
  if (c.names_prepared) {
    char line[64];
    snprintf(line, sizeof line, " bad mem 0x%016" PRIXPTR " id ", reinterpret_cast<uintptr_t>(pointer));
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report.substr(0, 300);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocBadFree, ::testing::ValuesIn(kBadFrees),
                         [](const ::testing::TestParamInfo<BadFree>& info) { return std::string(info.param.name); });

TEST(AllocFatal, OutOfMemoryEndsTheProgram) {
  // Plain blocks are never touched, so only address space is used up.
  auto exhaust = [] {
    int32_t id = mal_reserve_id(0, 0);
    for (int i = 0; i < 64; ++i) mal_allocater(0x7FF00000, MAL_ID_POOL, id, nullptr);
  };
  EXPECT_EXIT(exhaust(), ::testing::ExitedWithCode(1), "Can't reserve & commit virtual memory");
}

#ifdef MAL_ASAN
// Freed blocks, the bump region and freed pools are poisoned, so the
// sanitizer build catches their use.
TEST(AllocPoison, UseOfFreedPoolMemoryIsCaught) {
  char* p = static_cast<char*>(al_malloc(64));
  al_malloc(8);
  al_free(p);
  EXPECT_DEATH(p[8] = 1, "use-after-poison");
  int32_t id = mal_reserve_id(0, 0);
  char* q = static_cast<char*>(mal_allocater(64, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
  char* r = static_cast<char*>(mal_allocater(64, MAL_ID_POOL, id, nullptr));
  EXPECT_DEATH(r[100] = 1, "use-after-poison");  // the bump region behind r
  mal_free_id(id);
  EXPECT_DEATH(q[0] = 1, "use-after-poison");
}
#endif

}  // namespace
