// The DB2 layer's set-up on the driver framework: its settings from the
// resources, the settings block of the driver log, the server commands and
// the environment text, and on the test cluster the session and group
// connections (who logs on as whom) and the transaction actions.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"
#include "general/lib/al_1/env/al_resource.h"

namespace {

// ---- settings from resources

struct SettingsCase {
  // Doubles as the test's name suffix, so it must be unique within the table and use only letters,
  // digits and underscores.
  const char* name;
  // Resource names and values set before the settings are read; an empty list checks the defaults.
  std::vector<std::pair<const char*, const char*>> resources;
  // Effective values expected afterwards, which may differ from the resources: 10 handles leaves
  // 100, while 30 is taken and also lowers 50 retained cursors to 30.
  int32_t init, max_open_handles, retained_cursors, hints, opt_rows, max_sql_buffer;
};

// googletest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name and not as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Two columns depend on several resources. init is a bit mask: 0x50 by default, 0x10 with
// db2_minmem off, and 0x473 when four more switches add 0x423. Bit 1 of hints follows opt_rows:
// zero rows turns hints 3 into 2, while the default 5 rows turns 2 into 3.
const SettingsCase kSettings[] = {
    {"defaults", {}, 0x50, 100, 20, 1, 5, 16000},
    {"ten_handles_keeps_100", {{"db2_max_open_handles", "10"}}, 0x50, 100, 20, 1, 5, 16000},
    {"thirty_handles_cap_retained", {{"db2_max_open_handles", "30"}, {"db2_retained_cursors", "50"}}, 0x50, 30, 30, 1,
     5, 16000},
    {"retained_zero", {{"db2_retained_cursors", "0"}}, 0x50, 100, 0, 1, 5, 16000},
    {"opt_rows_zero_clears_hint", {{"db2_opt_rows", "0"}, {"db2_hints", "3"}}, 0x50, 100, 20, 2, 0, 16000},
    {"opt_rows_forces_hint", {{"db2_hints", "2"}}, 0x50, 100, 20, 3, 5, 16000},
    {"small_buffer_raised", {{"max_sql_buffer", "8000"}}, 0x50, 100, 20, 1, 5, 16000},
    {"large_buffer", {{"max_sql_buffer", "64000"}}, 0x50, 100, 20, 1, 5, 64000},
    {"bidi_array_mvs", {{"db2_bidi", "1"}, {"db2_array_fetch", "1"}, {"db2_array_insert", "1"}, {"db2_mvs_syntax", "1"}},
     0x473, 100, 20, 1, 5, 16000},
    {"no_minmem", {{"db2_minmem", "0"}}, 0x10, 100, 20, 1, 5, 16000},
};

// Adds the parameter to the plain fixture, so the TEST_F tests below can go on using Db2Fixture
// without one.
class Db2Settings : public Db2Fixture, public ::testing::WithParamInterface<SettingsCase> {};

// The resources have to be in place before db2_read_environment, which works out db2_settings from
// them. A resource that can't be set ends the case at once, since the comparisons would then be
// made against other input.
TEST_P(Db2Settings, ResourcesGiveTheEffectiveSettings) {
  const SettingsCase& c = GetParam();
  for (const auto& [name, value] : c.resources) ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
  db2_read_environment();
  EXPECT_EQ(db2_settings.init, c.init);
  EXPECT_EQ(db2_settings.max_open_handles, c.max_open_handles);
  EXPECT_EQ(db2_settings.retained_cursors, c.retained_cursors);
  EXPECT_EQ(db2_settings.hints, c.hints);
  EXPECT_EQ(db2_settings.opt_rows, c.opt_rows);
  EXPECT_EQ(db2_settings.max_sql_buffer, c.max_sql_buffer);
}

INSTANTIATE_TEST_SUITE_P(Db2, Db2Settings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the same environment under two log modes: the SQL bit alone writes nothing, the debug bit
// writes the whole block. The text is compared in full, so tabs, order and number format count;
// db2_init is printed in octal, 0120 being the 0x50 of the default case.
TEST_F(Db2Fixture, SettingsBlockUnderDebugBit) {
  ksetest::ScopedEnv instance("DB2INSTANCE", "db2inst1");
  log_mode(DBS_LOG_SQL);
  db2_read_environment();
  EXPECT_EQ(r.debug, "");
  log_mode(DBS_LOG_DEBUG);
  db2_read_environment();
  const std::string dashes(80, '-');
  EXPECT_EQ(r.debug, "\n" + dashes + "\n\t\t\t   EFFECTIVE DB2 DRIVER SETTINGS\n" + dashes + "\n" +
                         "\tDB2INSTANCE\t\t\t: db2inst1\n\tdb2_init\t\t\t: 0120\n\tdb2_max_open_handles\t\t: 100\n"
                         "\tdb2_opt_rows\t\t\t: 5\n\tdb2_max_conn\t\t\t: 0\n\tdb2_mvs_syntax\t\t\t: OFF\n"
                         "\tDB2_ARRAY_INSERT\t\t: 0\n\tDB2_ARRAY_FETCH\t\t\t: 0\n\tdb2_max_array_size\t\t: 1\n"
                         "\tdb2_max_ret_rows\t\t: 0\n\tdb2_opt_level\t\t\t: 0\n\tdb2_minmem\t\t\t: ON\n"
                         "\tmax_sql_buffer\t\t\t: 16000\n\tdb2_hints\t\t\t: 01\n"
                         "\tdb2_retained_cursors\t\t: 20\n" +
                         dashes + "\n");
}

TEST_F(Db2Fixture, ServerCommandsAndEnvironmentText) {
  unsigned char buffer[64] = "xxxx";
  unsigned char* data = buffer;
  for (int code : {4, 7}) {
    // Passed in as 4 and expected back as 1, the length of the one-byte answer.
    int32_t length = 4;
    EXPECT_EQ(db2_exec_server(&static_server, code, &data, &length), 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 'Y');
  }
  {
    ksetest::ScopedEnv empty("DB2INSTANCE", "");
    EXPECT_STREQ(db2_environment_text(), " ");  // computed once per attach
  }
  // Detaching drops the text kept from the first call; without it the blank would still be
  // returned after DB2INSTANCE changes.
  db2_detach_server(&static_server);
  ksetest::ScopedEnv set("DB2INSTANCE", "inst9");
  EXPECT_STREQ(db2_environment_text(), "DB2INSTANCE=inst9");
}

// Looks at static_server without attaching, so these values must be there before any connection is
// made.
TEST_F(Db2Fixture, InitFillsSlotsAndProperties) {
  EXPECT_EQ(static_server.max_sessions, 64);
  EXPECT_EQ(static_server.text_files[0], inst.root() + "/lib/db2/db2_users");
  EXPECT_EQ(static_server.text_files[4], inst.root() + "/lib/db2/db2_driver_param");
  EXPECT_STREQ(static_server.column_prefix, "t_");
  EXPECT_EQ(static_server.dict_properties, 0x40);
  EXPECT_NE(static_server.slot.exec_table, nullptr);
  EXPECT_NE(static_server.slot.key_fill, nullptr);
  EXPECT_EQ(static_server.slot.key_column_fill, nullptr);
}

// ---- on the test cluster

TEST_F(Db2Fixture, AttachWithAMissingUserFails) {
  // The users file must be written before the attach, which looks the user up in it and fails with
  // 514 when there is no entry.
  write_users(false);
  EXPECT_EQ(db2_attach_server(&static_server), -1);
  EXPECT_EQ(r.dbs_errno, 514);
  EXPECT_NE(r.text().find("User 'tester' not specified in file"), std::string::npos) << r.text();
}

// Each connection is asked for its backend's process id, and psql then looks that id up in
// pg_stat_activity. The log-on names thus come from the server itself and not from the layer's own
// records.
TEST_F(Db2Fixture, SessionLogsOnAsItsLoginAndGroupAsKelo) {
  ASSERT_TRUE(attach()) << r.text();
  EXPECT_EQ(static_server.tables_joined, 999);
  // All four bits of 0x6c must be set; masking first leaves the other properties free to differ.
  EXPECT_EQ(static_server.driver_properties & 0x6c, 0x6cu);
  // the generator writes outer joins by the same word: ANSI joins, DB2 has no "(+)"
  EXPECT_EQ(qdb_dialect().prop2 & 0x6c, 0x6cu);
  DbsSession* s = session("sess1");
  ASSERT_EQ(db2_open_session(s), 0) << r.text();
  ASSERT_EQ(db2_open_session(s), 0);  // open already: nothing to do
  ASSERT_EQ(db2_connect_session(s, Db2Which::Group), 0) << r.text();
  const long mine = scalar(db2_holder(s, Db2Which::Session)->hdbc, "SELECT pg_backend_pid()");
  const long group = scalar(db2_holder(s, Db2Which::Group)->hdbc, "SELECT pg_backend_pid()");
  ASSERT_GT(mine, 0);
  ASSERT_GT(group, 0);
  EXPECT_EQ(ksetest::psql("SELECT usename, datname FROM pg_stat_activity WHERE pid = " + std::to_string(mine)),
            "kuser1|kgrp\n");
  EXPECT_EQ(ksetest::psql("SELECT usename, datname FROM pg_stat_activity WHERE pid = " + std::to_string(group)),
            "kelo|kgrp\n");
  EXPECT_EQ(db2_close_session(s), 0);
}

// Row 1 goes in on the session's connection and row 2 on the group's. The commit makes only row 1
// visible to psql, which reads through a connection of its own. Row 3 then goes in on the
// session's, and the abort undoes rows 2 and 3, so psql still sees 1 alone.
TEST_F(Db2Fixture, CommitCommitsTheSessionOnlyAndAbortRollsBackBoth) {
  ksetest::psql("DROP TABLE IF EXISTS kgrp.st_commit; CREATE TABLE kgrp.st_commit (k int)");
  ASSERT_TRUE(attach()) << r.text();
  DbsSession* s = session("sess1");
  ASSERT_EQ(db2_open_session(s), 0) << r.text();
  Db2Connection* group = db2_holder(s, Db2Which::Group);
  ASSERT_EQ(db2_connect_session(s, Db2Which::Group), 0);
  Db2Connection* mine = db2_holder(s, Db2Which::Session);
  ASSERT_EQ(db2_exec_immediate(db2_env()->henv, mine->hdbc, "INSERT INTO kgrp.st_commit VALUES (1)", 0, 0), 0);
  ASSERT_EQ(db2_exec_immediate(db2_env()->henv, group->hdbc, "INSERT INTO kgrp.st_commit VALUES (2)", 0, 0), 0);
  // The insert above was given only the raw handles, so the test itself marks the group connection
  // as having changes.
  group->state |= DB2_CONN_DIRTY;
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT k FROM kgrp.st_commit ORDER BY k"), "1\n");
  ASSERT_EQ(db2_exec_immediate(db2_env()->henv, mine->hdbc, "INSERT INTO kgrp.st_commit VALUES (3)", 0, 0), 0);
  ASSERT_EQ(db2_exec_session(s, DBS_D_ABORT), 0) << r.text();
  // Equality, not a bit test: the dirty mark must be gone after the rollback. psql could not show
  // this, as a pending row 2 is as invisible to it as one rolled back.
  EXPECT_EQ(group->state, DB2_CONN_GROUP);
  EXPECT_EQ(ksetest::psql("SELECT k FROM kgrp.st_commit ORDER BY k"), "1\n");
  EXPECT_EQ(db2_exec_session(s, DBS_D_START), 0);
  EXPECT_EQ(db2_close_session(s), 0);
  // a closed session has no connection for a transaction action
  DbsSession* t = session("sess2");
  // Empties the collected messages, so that the text searched below comes from the failing commit.
  r.clear();
  EXPECT_EQ(db2_exec_session(t, DBS_D_COMMIT), -1);
  EXPECT_NE(r.text().find("connection does not exist for the session sess2"), std::string::npos) << r.text();
}

// Opens the same session under two attaches. The level stays 3 throughout, so the missing SET
// statement in the second round is due to db2_mvs_syntax.
TEST_F(Db2Fixture, OptimisationClassSetUnlessMvs) {
  ASSERT_EQ(al_setres_by_name("db2_opt_level", "3", 1), 0);
  log_mode(DBS_LOG_SQL);
  ASSERT_TRUE(attach()) << r.text();
  DbsSession* s = session("sess1");
  ASSERT_EQ(db2_open_session(s), 0) << r.text();
  EXPECT_NE(r.debug.find("\nSQL> SET CURRENT QUERY OPTIMIZATION = 3\n"), std::string::npos) << r.debug;
  db2_close_session(s);
  // The session is closed and the server detached before the resource changes, so that the next
  // attach starts afresh with the new setting.
  db2_detach_server(&static_server);
  ASSERT_EQ(al_setres_by_name("db2_mvs_syntax", "1", 1), 0);
  r.clear();
  // The first round's SET statement is still in this log and would otherwise be found by the
  // search below.
  r.debug.clear();
  ASSERT_TRUE(attach()) << r.text();
  ASSERT_EQ(db2_open_session(s), 0) << r.text();
  EXPECT_EQ(r.debug.find("SET CURRENT QUERY OPTIMIZATION"), std::string::npos) << r.debug;
  EXPECT_NE(static_server.slot.create_single_row_table, nullptr);
}

}  // namespace
