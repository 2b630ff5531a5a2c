// The groups of the grouped count that sets a parent's reference
// counters, from fetch answers given in order: which answers end the
// groups, which fail the count, and which leave the rows to be read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_refcount.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace refcount_test {
namespace {

// A fetch's answer and the error number it leaves.
struct Fetched {
  int rc;
  int32_t error;
};

TEST(GroupedCount, OnlyTheFetchsNoDataAnswersEndTheGroups) {
  struct Case {
    const char* what;
    int32_t after_exec;  // the error number the statement's execution left
    std::vector<Fetched> fetches;
    int failing_take;  // the group whose count fails (0: none)
    int rc;
    int taken;
    const char* error;
  } cases[] = {
      {"end of file after two groups", 0, {{0, 0}, {0, 0}, {-1, 110}}, 0, 0, 2, ""},
      {"not found after a group", 0, {{0, 0}, {-1, 111}}, 0, 0, 1, ""},
      {"no data at the first fetch", 0, {{-1, 110}}, 0, 0, 0, ""},
      {"an execution that found no rows", 111, {}, 0, 0, 0, ""},
      // Partial counts are no success.
      {"a failure naming no error after a group", 0, {{0, 0}, {-1, 0}}, 0, -1, 1, "error 0 counting rctst861"},
      {"a failure with its error after groups", 0, {{0, 0}, {0, 0}, {-1, 215}}, 0, -1, 2,
       "error 215 counting rctst861"},
      // Nothing counted yet: the caller reads the rows whole.
      {"a first fetch failing without an error", 0, {{-1, 0}}, 0, 1, 0, ""},
      {"a first fetch failing with an error", 0, {{-1, 215}}, 0, 1, 0, ""},
      {"a group whose count fails", 0, {{0, 0}, {0, 0}}, 2, -1, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kdb_errno = c.after_exec;
    size_t next = 0;
    int taken = 0;
    std::string error;
    auto fetch = [&] {
      if (next >= c.fetches.size()) {
        ADD_FAILURE() << "a fetch after the last answer";
        kdb_errno = 110;
        return -1;
      }
      kdb_errno = c.fetches[next].error;
      return c.fetches[next++].rc;
    };
    auto take = [&] { return ++taken == c.failing_take ? -1 : 0; };
    EXPECT_EQ(count_groups("rctst861", fetch, take, &error), c.rc);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(next, c.fetches.size());
    EXPECT_EQ(error, c.error);
  }
  kdb_errno = 0;
}

}  // namespace
}  // namespace refcount_test
