// Plan records: hints report only what was set; the enumerations and
// records keep the values the grammar and the wire rely on.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Statement/sql_plan.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"

namespace {

// Reads the hints of a fresh object first, then sets all of them and reads them again, so both
// answers of each getter are covered.
TEST(SQLHints, OnlySetHintsAreReported) {
  SQLHints h;
  // These start values differ from the initial values of the members, so a getter that wrote
  // without its flag would change them.
  uint32_t rows = 77, size = 77;
  Bool enabled = True;
  const char* text = "untouched";
  SQLHintsRowMode mode = SQLHintsFirstRows;
  EXPECT_EQ(h.GetBufferSize(&rows), False);
  EXPECT_EQ(rows, 77u);
  EXPECT_EQ(h.GetArrayFetchingSize(&size), False);
  EXPECT_EQ(h.GetArrayFetchingEnabled(&enabled), False);
  EXPECT_EQ(h.GetString(&text), False);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(h.GetRowMode(&mode), False);
  EXPECT_EQ(h.GetOrdered(), False);
  EXPECT_EQ(h.GetNoHints(), False);

  h.SetBufferSize(500);
  // Zero, False and SQLHintsAllRows equal the members' initial values: only the flag bits can make
  // the getters return True below.
  h.SetArrayFetchingSize(0);
  h.SetArrayFetchingEnabled(False);
  h.SetRowMode(SQLHintsAllRows);
  h.SetOrdered();
  h.SetNoHints();
  std::string first = "first";
  h.SetString(first.c_str());
  first = "changed";  // a copy is kept
  h.SetString("second");
  EXPECT_EQ(h.GetFlags(), 1 | 2 | 4 | 8 | 16 | 32 | 64);
  EXPECT_EQ(h.GetBufferSize(&rows), True);
  EXPECT_EQ(rows, 500u);
  EXPECT_EQ(h.GetArrayFetchingSize(&size), True);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(h.GetArrayFetchingEnabled(&enabled), True);
  EXPECT_EQ(enabled, False);
  EXPECT_EQ(h.GetString(&text), True);
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(h.GetRowMode(&mode), True);
  EXPECT_EQ(mode, SQLHintsAllRows);
  EXPECT_EQ(h.GetOrdered(), True);
  EXPECT_EQ(h.GetNoHints(), True);
}

TEST(PlanRecords, ValuesAndLists) {
  // Checked at compile time, so renumbering an enumerator stops the build.
  static_assert(SQLSetFuncMin == 0 && SQLSetFuncMax == 1 && SQLSetFuncSum == 2 && SQLSetFuncAvg == 3 &&
                SQLSetFuncCount == 4);
  static_assert(SQLSortAscending == 0 && SQLSortDescending == 1);
  static_assert(SQLUnrefNone == 0 && SQLUnrefSkip == 1 && SQLUnrefClear == 2 && SQLUnrefClearUnref == 3 &&
                SQLUnrefSetUnref == 4 && SQLUnrefFromDD == 5);
  // Three 4-byte members make 12 and two make 8; an added or widened member, or padding, breaks
  // this.
  static_assert(sizeof(SQLGroupSpec) == 12 && sizeof(SQLSortSpec) == 8);
  SQLGroupSpecList groups;
  groups.Append(SQLGroupSpec{3, SQLGroupSpec::SetFunction, SQLSetFuncSum});
  groups.Append(SQLGroupSpec{0, SQLGroupSpec::CountStar, SQLSetFuncMin});
  SQLSortSpecList sorts;
  sorts.Append(SQLSortSpec{2, SQLSortDescending});
  // The cursor is null until First succeeds, and GetCurrent follows it unchecked, hence ASSERT
  // rather than EXPECT.
  ASSERT_EQ(groups.First(), True);
  EXPECT_EQ(groups.GetCurrent().columnId, 3);
  EXPECT_EQ(groups.GetCurrent().setFunc, SQLSetFuncSum);
  ASSERT_EQ(groups.Next(), True);
  EXPECT_EQ(groups.GetCurrent().kind, SQLGroupSpec::CountStar);
  ASSERT_EQ(sorts.First(), True);
  EXPECT_EQ(sorts.GetCurrent().direction, SQLSortDescending);
}

}  // namespace
