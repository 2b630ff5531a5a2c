// vss_error: message texts, the handler's text, saved handlers, the fatal
// and abort paths, and the allocation hook.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

// The two results differ so that the value returned by vss_error tells which handler is installed.
int first_handler(int, const char*) { return 11; }
int second_handler(int, const char*) { return 22; }

// 53 is the last code with a text of its own; 54 and -1 share the fallback. The %d shows that the
// format comes back unfilled.
TEST(VssError, MessageTableEnds) {
  EXPECT_STREQ(VSSerrorstr(0), "Error 0");
  EXPECT_STREQ(VSSerrorstr(39), "Partial multibyte character at end of string\n");
  EXPECT_STREQ(VSSerrorstr(53), "Database error %d while opening xqaad110 in company 000\n");
  EXPECT_STREQ(VSSerrorstr(54), "Unknown error code\n");
  EXPECT_STREQ(VSSerrorstr(-1), "Unknown error code\n");
}

TEST(VssError, HandlerGetsLocaleFunctionAndMessage) {
  ASSERT_EQ(mbtest::use_locale("CP1252"), 0);
  int r = vss_error("VSSmine", VSS_WARNING, VSS_E_VSSCONV, 0x9b010203u);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(mbtest::reports.size(), 1u);
  EXPECT_EQ(mbtest::reports[0].level, VSS_WARNING);
  EXPECT_EQ(mbtest::reports[0].text, "(CP1252) *** Error in VSSmine:\nCan't convert VSS character 0x9b010203\n");
  EXPECT_EQ(vss_errno, VSS_E_VSSCONV);
  mbtest::reports.clear();
  // Without a function name, null or empty, the "*** Error in" line is dropped and the locale
  // prefix stays.
  vss_error(nullptr, VSS_WARNING, VSS_E_SEEK);
  vss_error("", VSS_WARNING, VSS_E_SEEK);
  ASSERT_EQ(mbtest::reports.size(), 2u);
  EXPECT_EQ(mbtest::reports[0].text, "(CP1252) Seek error\n");
  EXPECT_EQ(mbtest::reports[1].text, "(CP1252) Seek error\n");
}

TEST(VssError, LongArgumentsAreCutToTheBuffer) {
  mbtest::use_locale("CP1252");
  std::string name(2000, 'x');
  vss_error("f", VSS_WARNING, VSS_E_OPEN, name.c_str());
  ASSERT_EQ(mbtest::reports.size(), 1u);
  // 511 characters and a terminator make 512 bytes. The prefix and the message wording count
  // towards that, so fewer than 511 of the 2000 x's remain.
  EXPECT_EQ(mbtest::reports[0].text.size(), 511u);
}

TEST(VssError, SaveKeepsTheFirstRememberedHandler) {
  vss_set_error_handler(first_handler);
  vss_save_error_handler();
  vss_set_error_handler(second_handler);
  vss_save_error_handler();  // one is remembered already: no change
  vss_set_error_handler(nullptr);
  // Brings back first_handler, saved by the first call, although second_handler and then null were
  // installed since.
  vss_restore_error_handler();
  EXPECT_EQ(vss_error("x", VSS_WARNING, 1), 11);
  vss_set_error_handler(second_handler);
  // The restore above used up the remembered handler, so second_handler stays and the result is
  // 22.
  vss_restore_error_handler();  // nothing remembered: nothing changes
  EXPECT_EQ(vss_error("x", VSS_WARNING, 1), 22);
  // The handler is shared by the whole process, so the recording one is put back for later tests.
  vss_set_error_handler(mbtest::record);
}

TEST(VssErrorDeathTest, WithoutHandlerWarningReturnsAndFatalExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so neither the null handler nor the exit touches this one.
  // The closing $ in the pattern makes the match fail if "not reached" is printed.
  EXPECT_EXIT(
      {
        vss_set_error_handler(nullptr);
        vss_error("VSSfoo", VSS_WARNING, VSS_E_INCOMPLETE);
        fprintf(stderr, "still here\n");
        vss_error("VSSbar", VSS_FATAL, VSS_E_PARTIAL);
        fprintf(stderr, "not reached\n");
        exit(0);
      },
      ::testing::ExitedWithCode(1),
      "\\*\\*\\* Error in VSSfoo:\nIncomplete multibyte character\nstill here\n"
      "\\*\\*\\* Error in VSSbar:\nPartial multibyte character at end of string\n$");
}

TEST(VssErrorDeathTest, AbortSettingStopsAtTheNthReportAfterTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With 1 the first report aborts. The handler's line comes before the abort message, which
  // proves the order.
  EXPECT_DEATH(
      {
        setenv("VSSABORT", "1", 1);
        vss_set_error_handler(+[](int, const char*) {
          // Written to stderr because that is the output a death test matches.
          fprintf(stderr, "handler called\n");
          return 0;
        });
        vss_error("x", VSS_WARNING, 1);
      },
      "handler called\n.*: vss_error: aborting process...");
  // With 3, two reports return normally and the third aborts.
  EXPECT_DEATH(
      {
        setenv("VSSABORT", "3", 1);
        vss_set_error_handler(+[](int, const char*) { return 0; });
        vss_error("x", VSS_WARNING, 1);
        vss_error("x", VSS_WARNING, 1);
        fprintf(stderr, "two passed\n");
        vss_error("x", VSS_WARNING, 1);
      },
      "two passed\n.*aborting process");
}

// Publishes its call count in the environment, where the test reads it back as text.
void* counting_alloc(size_t size) {
  static int calls = 0;
  ++calls;
  setenv("MB_ALLOC_CALLS", std::to_string(calls).c_str(), 1);
  return malloc(size);
}

TEST(VssAlloc, HookAndStrsave) {
  EXPECT_EQ(VSSget_alloc(), &vss_malloc);
  VSSset_alloc(counting_alloc);
  char* copy = VSSstrsave("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  // Exactly one allocation went through the hook for the copy.
  EXPECT_STREQ(getenv("MB_ALLOC_CALLS"), "1");
  EXPECT_EQ(VSSstrsave(nullptr), nullptr);
  free(copy);
  // Null brings back the default allocator, as the next line checks.
  VSSset_alloc(nullptr);
  EXPECT_EQ(VSSget_alloc(), &vss_malloc);
  void* a = vss_pool_alloc(10);
  // From here a must not be used, since its block may have moved. b belongs to the pool and is
  // released with it, not with free().
  void* b = vss_pool_realloc(a, 100);
  ASSERT_NE(b, nullptr);
  vss_free_pool();
}

}  // namespace
