// The trace logger: flags from the two settings, indentation and the
// output of each inserted type.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Resource/sql_resource.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_resource.h"

namespace {

// Checks how the settings become flags, how resources are looked up, and what text the logger
// produces. Settings, the shared logger's flags and the log writer outlive a single test, so the
// tests put them back at their end. After a reset of the settings the shared logger must read its
// flags again, or it would keep those of the last case. The output tests use loggers of their own
// and compare the complete text, either captured from standard error or collected by a writer.
TEST(SQLLogger, FlagsFromSettings) {
  struct {
    const char* kelo;
    const char* xq;
    int32_t flags;
  } cases[] = {
      {"0", "04000", 3},         // trees only, not the statement calls
      {"0", "020", 4 | 8 | 16 | 32},
      {"0", "040000", 128},
      {"0", "044020", 1 | 2 | 4 | 8 | 16 | 32 | 128},
      {"0", "01", 0},            // a bit without a meaning adds nothing
      {"1024", "-1", 1024},      // a negative value adds nothing
      {"64", "-04000", 64},
      {"3072", "04000", 3075},
  };
  for (auto& c : cases) {
    sql_dbc_fixture::reset();
    ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", c.kelo));
    ASSERT_TRUE(sql_dbc_fixture::set_resource("xq_sql_trace", c.xq));
    // The function is checked first, then the shared logger, which takes on the new settings only
    // through SQLLoggerInitLogFlags.
    EXPECT_EQ(SQL_get_log_flags(), c.flags) << c.kelo << " " << c.xq;
    EXPECT_EQ(SQLLoggerInitLogFlags(), 0);
    EXPECT_EQ(SQLLogger::Instance().LogFlags(), c.flags);
  }
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  // Always has all bits set, so False here means that no flag at all is left.
  EXPECT_EQ(SQLLogger::Instance().LogFlagIsSet(SQLLogger::Always), False);
}

TEST(SQLLogger, MaskTests) {
  sql_dbc_fixture::reset();
  // 2048 is 0x800, which lies in Interface (0xC00) as well as in InterfaceDetailed (0x800). One
  // common bit is enough for LogFlagIsSet, so both masks match.
  sql_dbc_fixture::set_resource("kelo_sql_trace", "2048");
  SQLLoggerInitLogFlags();
  SQLLogger& log = SQLLogger::Instance();
  EXPECT_EQ(log.LogFlagIsSet(SQLLogger::Interface), True);
  EXPECT_EQ(log.LogFlagIsSet(SQLLogger::InterfaceDetailed), True);
  EXPECT_EQ(log.LogFlagIsSet(SQLLogger::Tree::Vt), False);
  EXPECT_EQ(log.LogFlagIsSet(SQLLogger::Always), True);
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
}

TEST(SQLResource, DefaultsAndSettings) {
  sql_dbc_fixture::reset();
  EXPECT_EQ(SQLResource::kelo_sql_stmt_cache_size(), -1);
  EXPECT_EQ(SQLResource::kelo_sql_cacherows(), -1);
  EXPECT_EQ(SQLResource::kelo_sql_commu_buffer_rows(), 5);
  EXPECT_EQ(SQLResource::kelo_sql_trace(), 0);
  // The buffer rows are read from the resource rds_full, whose name differs from the function's.
  sql_dbc_fixture::set_resource("rds_full", "12");
  EXPECT_EQ(SQLResource::kelo_sql_commu_buffer_rows(), 12);
  EXPECT_EQ(sql_resource_int("no_such_resource", 77), 77);
  sql_dbc_fixture::reset();
}

// A resource read through a remembered record follows its value and the
// tables: declared later, set, and gone with the tables.
TEST(SQLResource, RememberedRecordFollowsTablesAndValues) {
  sql_dbc_fixture::reset();
  // The same ref serves all the reads below, so whatever it remembers must not outlast a change of
  // value or the loss of the tables.
  SQLResourceRef ref{"sqlres_remembered"};
  EXPECT_EQ(sql_resource_int(ref, 7), 7);  // declared nowhere yet
  // Static storage keeps value and table alive after the test, in case the resource tables still
  // point to them.
  static int32_t value = 0;
  static AlResource table[] = {
      {"sqlres_remembered", &value, AL_RES_INT, 0, "3", nullptr, "", nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(table);
  ASSERT_GE(al_setres(&table[0], "3", 1), 0);
  // The earlier miss must not be remembered: the ref now has to find the table added since.
  EXPECT_EQ(sql_resource_int(ref, 7), 3);
  ASSERT_GE(al_setres(&table[0], "11", 1), 0);
  EXPECT_EQ(sql_resource_int(ref, 7), 11);
  al_res_reset();  // every table forgotten
  EXPECT_EQ(sql_resource_int(ref, 7), 7);
  sql_dbc_fixture::reset();
  EXPECT_EQ(sql_resource_int(ref, 7), 7);
}

// A new logger for each case starts at level 0 and not at a line start. The capture sees the text
// only while no writer is set, since SQL_log would otherwise bypass standard error.
std::string capture(void (*write)(SQLLogger&)) {
  SQLLogger log;
  testing::internal::CaptureStderr();
  write(log);
  return testing::internal::GetCapturedStderr();
}

TEST(SQLLogger, IndentationAndTypes) {
  struct {
    const char* name;
    void (*write)(SQLLogger&);
    const char* out;
  } cases[] = {
      {"first text not indented", [](SQLLogger& l) { l << incind << "a"; }, "a"},
      {"two levels after an end of line",
       [](SQLLogger& l) { l << "a" << incind << incind << endl << "b" << "c"; }, "a\n      bc"},
      {"empty line still indented", [](SQLLogger& l) { l << incind << endl << endl << "x"; }, "\n   \n   x"},
      {"decind at 0 stays 0", [](SQLLogger& l) { l << decind << decind << incind << endl << "x"; }, "\n   x"},
      {"resetind", [](SQLLogger& l) { l << incind << incind << resetind << endl << "x"; }, "\nx"},
      {"numbers",
       [](SQLLogger& l) {
         // The explicit types select the overloads; -9000000000 does not fit in 32 bits and so
         // proves the 64-bit path.
         l << int32_t{-7} << " " << uint32_t{7} << " " << 2.5 << " " << int64_t{-9000000000} << " " << True << " "
           << False;
       },
       "-7 7 2.500000 -9000000000 True False"},
      {"types",
       [](SQLLogger& l) {
         // 3 is a type value without a name, so nothing may appear between the two bars.
         l << SQL_UNDEFINED << " " << SQL_INTEGER << " " << SQL_INTERVAL_SECONDS << " " << SQL_ARRAY << "|"
           << static_cast<SQLType>(3) << "|";
       },
       "SQL_UNDEFINED SQL_INTEGER SQL_INTERVAL_SECONDS SQL_ARRAY||"},
      {"text of an SQLString", [](SQLLogger& l) { l << SQLString("abc"); }, "abc"},
  };
  for (auto& c : cases) EXPECT_EQ(capture(c.write), c.out) << c.name;
  SQLLogger log;
  log.DecIndent();
  EXPECT_EQ(log.IndentLevel(), 0);
  EXPECT_EQ(log.OutputFormat(), SQLLogOutputText);
}

TEST(SQLLogger, WriterTakesTheOutput) {
  // Static, because a lambda passed as a plain function pointer cannot capture a local variable.
  static std::string written;
  written.clear();
  SQL_set_log_writer([](const char* text) { written += text; });
  SQLLogger log;
  log << "a" << int32_t{7} << endl;
  // 2000 characters exceed the 512-byte buffer in SQL_log and force its second formatting pass.
  const std::string longText(2000, 'x');
  SQL_log("%s", longText.c_str());
  // Set back before the comparison, so that later tests write to standard error again.
  SQL_set_log_writer(nullptr);
  EXPECT_EQ(written, "a7\n" + longText);
}

}  // namespace
