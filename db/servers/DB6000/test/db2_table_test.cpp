// DB2 table actions on the test cluster: the statements they send (the
// "SQL>" lines of the driver log), what PostgreSQL then holds (columns and
// their types, indexes, statistics, rows, locks), the names of tables and
// indexes, the single-row table, and the refusals of unsafe names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/servers/DB6000/test/db2_table_fixture.h"

namespace {

// The physical name is put together from the user's group, a "t", the table's name and the company
// in three digits: kgrp, dna and company 1 give kgrp.tdna001. db2_handle_ddinfo fills phys_name,
// so it has to run before that name can be used for an index.
TEST_F(Db2Tables, NamesFromTheGroup) {
  ASSERT_TRUE(start("dna")) << r.text();
  Table t(s, "dna");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0) << r.text();
  EXPECT_STREQ(t.dd.phys_name, "kgrp.tdna001");
  EXPECT_STREQ(static_cast<const char*>(t.dd.dbms_owner), "kgrp");
  char name[64];
  // The index name keeps only the part after the dot: kgrp.tdna001 with number 3 gives "I",
  // tdna001 and "_3", and the true argument adds "d" for descending. A name without a dot cannot
  // be split and returns -1 with a message.
  ASSERT_EQ(db2_index_name(t.dd.phys_name, 3, true, name, sizeof name), 0);
  EXPECT_STREQ(name, "Itdna001_3d");
  EXPECT_EQ(db2_index_name("nodot", 1, false, name, sizeof name), -1);
  EXPECT_NE(r.text().find("\nTable name format <owner>.<table>"), std::string::npos) << r.text();
  // An aggregate without GROUP BY returns one row even when its WHERE clause matches nothing, so
  // this subselect serves as a single-row table without any table being created.
  ASSERT_GT(db2_single_row_table_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "(select count(*) from syscat.tables where 0=1)");
}

TEST_F(Db2Tables, CreateTableWithEveryTypeAndItsIndexes) {
  ASSERT_TRUE(start("dct")) << r.text();
  Table t(s, "dct");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  // Switched on only after the session is open, so the statements searched for in r.debug are
  // those of the table actions.
  log_mode(DBS_LOG_SQL);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  // Lengths come from the dictionary sizes (str of 10 gives CHAR(10)), and every column is NOT
  // NULL. A one-byte DBS_T_CHAR is a number and becomes SMALLINT, while raw bytes become CHAR FOR
  // BIT DATA so that they are not treated as text.
  EXPECT_NE(r.debug.find("\nSQL> CREATE TABLE kgrp.tdct001 (t_k INTEGER NOT NULL,t_c SMALLINT NOT NULL,t_s SMALLINT "
                         "NOT NULL,t_f FLOAT NOT NULL,t_d DOUBLE NOT NULL,t_str CHAR(10) NOT NULL,t_dt DATE NOT "
                         "NULL,t_r CHAR(4) FOR BIT DATA NOT NULL,t_v CHAR(12) NOT NULL,t_t TIMESTAMP NOT "
                         "NULL,t_refcntd INTEGER NOT NULL,t_refcntu INTEGER NOT NULL)\n"),
            std::string::npos)
      << r.debug;
  EXPECT_NE(r.debug.find("\nSQL> GRANT SELECT, INSERT, UPDATE, DELETE ON kgrp.tdct001 TO group kgrp\n"),
            std::string::npos);
  // Without db2_bidi each dictionary index is built twice, once ascending ("a") and once with DESC
  // on each of its columns ("d"). Two dictionary indexes therefore give four in the database, and
  // only those of index 1 are UNIQUE, since index 2 allows duplicates.
  EXPECT_NE(r.debug.find("\nSQL> CREATE UNIQUE INDEX Itdct001_1a ON kgrp.tdct001 (t_k)\n"), std::string::npos);
  EXPECT_NE(r.debug.find("\nSQL> CREATE UNIQUE INDEX Itdct001_1d ON kgrp.tdct001 (t_k DESC)\n"), std::string::npos);
  EXPECT_NE(r.debug.find("\nSQL> CREATE INDEX Itdct001_2d ON kgrp.tdct001 (t_s DESC,t_str DESC)\n"),
            std::string::npos);
  // The DB2 types end up as PostgreSQL's own: FLOAT and DOUBLE are both double precision, and
  // CHAR(4) FOR BIT DATA is bytea.
  EXPECT_EQ(ksetest::psql("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = 'kgrp' "
                          "AND table_name = 'tdct001' ORDER BY ordinal_position"),
            "t_k|integer\nt_c|smallint\nt_s|smallint\nt_f|double precision\nt_d|double precision\n"
            "t_str|character\nt_dt|date\nt_r|bytea\nt_v|character\nt_t|timestamp without time zone\n"
            "t_refcntd|integer\nt_refcntu|integer\n");
  // PostgreSQL folds unquoted names to lower case, so the index sent as Itdct001_1a is listed as
  // itdct001_1a.
  EXPECT_EQ(ksetest::psql("SELECT indexname FROM pg_indexes WHERE tablename = 'tdct001' ORDER BY 1"),
            "itdct001_1a\nitdct001_1d\nitdct001_2a\nitdct001_2d\n");
  // the table belongs to kelo; the session's user may use it
  EXPECT_EQ(ksetest::psql("SELECT tableowner FROM pg_tables WHERE tablename = 'tdct001'"), "kelo\n");
  EXPECT_EQ(count(t), 0);
  // an index made again: key exists
  EXPECT_EQ(action(t, DBS_T_CREATE_INDEX, 1), -1);
  EXPECT_EQ(r.dbs_errno, 108);
  // an unknown index number
  EXPECT_EQ(action(t, DBS_T_CREATE_INDEX, 7), -1);
  EXPECT_EQ(r.dbs_errno, 103);
  EXPECT_EQ(action(t, DBS_T_DROP_INDEX, 1), 0);
  // the count's read holds the table until the session's transaction ends:
  // a drop then waits and reports the table locked
  EXPECT_EQ(action(t, DBS_T_DROP_TABLE), -1);
  EXPECT_EQ(r.dbs_errno, 113);
  // The commit ends the transaction of the count's read and with it the lock, so the drop that has
  // just failed with 113 now goes through.
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  ASSERT_EQ(action(t, DBS_T_DROP_TABLE), 0) << r.text() << r.dbs_errno;
  // to_regclass returns null for a missing table instead of raising an error, so the query still
  // delivers a row to compare.
  EXPECT_EQ(ksetest::psql("SELECT to_regclass('kgrp.tdct001') IS NULL"), "t\n");
}

TEST_F(Db2Tables, BidirectionalIndexesOnce) {
  // Set before start(), so that the attach and the opening of the session already run with the
  // resource in place.
  ASSERT_EQ(al_setres_by_name("db2_bidi", "1", 1), 0);
  ASSERT_TRUE(start("dbi")) << r.text();
  Table t(s, "dbi");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  log_mode(DBS_LOG_SQL);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  // One index that can be read in both directions replaces the ascending and descending pair, so
  // the two dictionary indexes give two in the database, both with the suffix "a".
  EXPECT_NE(r.debug.find("\nSQL> CREATE UNIQUE INDEX Itdbi001_1a ON kgrp.tdbi001 (t_k) ALLOW REVERSE SCANS \n"),
            std::string::npos)
      << r.debug;
  EXPECT_EQ(ksetest::psql("SELECT indexname FROM pg_indexes WHERE tablename = 'tdbi001' ORDER BY 1"),
            "itdbi001_1a\nitdbi001_2a\n");
}

TEST_F(Db2Tables, LoadingTableGetsIndexesAndStatisticsLater) {
  ASSERT_TRUE(start("dld")) << r.text();
  Table t(s, "dld");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  log_mode(DBS_LOG_DEBUG);
  // The argument 1 creates the table for loading: array inserts are switched on in the global
  // db2_settings, and neither indexes nor statistics are made yet. With the default argument 0 the
  // indexes come with the table.
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE, 1), 0) << r.text();
  EXPECT_NE(r.debug.find("\nDriver set with Array Inserts"), std::string::npos);
  EXPECT_TRUE(db2_settings.init & DB2_INIT_ARRAY_INSERT);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_indexes WHERE tablename = 'tdld001'"), "0\n");
  EXPECT_EQ(ksetest::psql("SELECT reltuples FROM pg_class WHERE relname = 'tdld001'"), "-1\n");  // never analysed
  // Here 9999 stands for all indexes of the dictionary rather than for one index number, hence the
  // four found afterwards.
  ASSERT_EQ(action(t, DBS_T_CREATE_INDEX, 9999), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_indexes WHERE tablename = 'tdld001'"), "4\n");
  // The change from -1 to 0 shows that the statistics were taken along with the indexes: the table
  // is now known to be empty instead of never analysed.
  EXPECT_EQ(ksetest::psql("SELECT reltuples FROM pg_class WHERE relname = 'tdld001'"), "0\n");
}

TEST_F(Db2Tables, RowsCountedClearedAndCountersReset) {
  ASSERT_TRUE(start("drc")) << r.text();
  Table t(s, "drc");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  ASSERT_EQ(action(t, DBS_T_CLEAR_TABLE), 0) << r.text();  // an empty table clears too
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  int status = 0;
  // g % 2 sets t_refcntd to 1 in the 19 odd rows of 37 and to 0 in the other 18, so the reset of
  // the counters below has rows to change.
  ksetest::psql("INSERT INTO kgrp.tdrc001 SELECT g, 1, 2, 3, 4, 'x', '2000-01-01', '\\x00', 'v', now(), g % 2, 0 "
                "FROM generate_series(1, 37) g",
                &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(count(t), 37);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tdrc001"), "37\n");
  ASSERT_EQ(action(t, DBS_T_CLR_REF_CNT), 0) << r.text();
  // psql reads over a connection of its own and sees committed data only, so the session commits
  // before each look at the rows.
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tdrc001 WHERE t_refcntd <> 0"), "0\n");
  ASSERT_EQ(action(t, DBS_T_CLEAR_TABLE), 0) << r.text();
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tdrc001"), "0\n");
}

TEST_F(Db2Tables, GroupLockEndsWithAbort) {
  ASSERT_TRUE(start("dlk")) << r.text();
  Table t(s, "dlk");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  // Counts the ExclusiveLock entries on this table held by backends of the user kelo, which keeps
  // locks of the session's own user out of the result. The regclass cast fails if the table does
  // not exist, so this query can be used only until the drop.
  const char* locks =
      "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.relation = "
      "'kgrp.tdlk001'::regclass AND l.mode = 'ExclusiveLock' AND a.usename = 'kelo'";
  ASSERT_EQ(action(t, DBS_T_LOCK_TABLE, 1), 0) << r.text();
  EXPECT_EQ(ksetest::psql(locks), "1\n");
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  EXPECT_EQ(ksetest::psql(locks), "1\n");  // a commit leaves the group connection alone
  ASSERT_EQ(db2_exec_session(s, DBS_D_ABORT), 0);
  EXPECT_EQ(ksetest::psql(locks), "0\n");
  // A lock argument that is not known is refused with 215.
  EXPECT_EQ(action(t, DBS_T_LOCK_TABLE, 5), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  // a lock held on the group connection also ends with the drop's commit
  ASSERT_EQ(action(t, DBS_T_LOCK_TABLE, 1), 0) << r.text();
  EXPECT_EQ(ksetest::psql(locks), "1\n");
  // The backend's process number is fetched while the connection still holds the lock. After the
  // drop the table's name no longer resolves, so the locks left over can be looked up only by this
  // number.
  const long group = scalar(db2_holder(s, Db2Which::Group)->hdbc, "SELECT pg_backend_pid()");
  ASSERT_GT(group, 0);
  ASSERT_EQ(action(t, DBS_T_DROP_TABLE), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_locks WHERE locktype = 'relation' AND pid = " +
                          std::to_string(group)),
            "0\n");
}

TEST_F(Db2Tables, MissingTablespace) {
  // The entry is found by the table's name in its first field, and the T_SPACE value goes into the
  // CREATE TABLE statement as "IN nosuchspace". The file is written before start(), so it is there
  // when the server is attached.
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", "dms:*:T:T_SPACE nosuchspace\n"));
  ASSERT_TRUE(start("dms")) << r.text();
  Table t(s, "dms");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  log_mode(DBS_LOG_SQL);
  EXPECT_EQ(action(t, DBS_T_CREATE_TABLE), -1);
  EXPECT_EQ(r.dbs_errno, 506);
  EXPECT_NE(r.debug.find(" IN nosuchspace\n"), std::string::npos) << r.debug;
  EXPECT_NE(r.text().find("\nExecuting Create Table failed, check existence of tablespace name if specified"),
            std::string::npos)
      << r.text();
  // The refused statement leaves no table behind.
  EXPECT_EQ(ksetest::psql("SELECT to_regclass('kgrp.tdms001') IS NULL"), "t\n");
}

TEST_F(Db2Tables, TablespaceOfTheStorageText) {
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", "dts:*:T:T_SPACE userspace1 I_SPACE idxspace\n"));
  ASSERT_TRUE(start("dts")) << r.text();
  Table t(s, "dts");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  // pg_tables leaves the tablespace empty for a table in the database's default one, so a name
  // here shows that the clause took effect.
  EXPECT_EQ(ksetest::psql("SELECT tablespace FROM pg_tables WHERE tablename = 'tdts001'"), "userspace1\n");
}

TEST_F(Db2Tables, StorageValuesAndGroupNamesMustBePlain) {
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", "dsv:*:T:T_SPACE x;DROP\n"));
  ASSERT_TRUE(start("dsv")) << r.text();
  Table t(s, "dsv");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  log_mode(DBS_LOG_SQL);
  EXPECT_EQ(action(t, DBS_T_CREATE_TABLE), -1);
  // The semicolon makes the value more than a plain name, so the action ends with 514 before a
  // statement is built from it; the message names the storage file.
  EXPECT_EQ(r.dbs_errno, 514);
  EXPECT_NE(r.text().find("db2_storage_param'"), std::string::npos) << r.text();
  EXPECT_EQ(r.debug.find("CREATE TABLE"), std::string::npos);  // nothing was sent
  // a group whose name is not a plain name names no table
  db2_close_session(s);
  db2_detach_server(&static_server);
  const std::string pw = stored("");
  ASSERT_TRUE(inst.write("lib/db2/db2_users", "tester:kuser1:" + pw + ":kgrp x\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_groups", "kgrp x:" + pw + "\n", 0600));
  r.clear();
  ASSERT_TRUE(attach()) << r.text();
  Table u(s, "dsv");
  // The session is not opened again after the attach: the table name is made from the group alone
  // and needs no connection, so the group "kgrp x" is refused here already, before any action.
  EXPECT_EQ(db2_handle_ddinfo(s, &u.dd, nullptr), -1);
  EXPECT_EQ(r.dbs_errno, 514);
  EXPECT_NE(r.text().find("db2_users'"), std::string::npos) << r.text();
}

TEST_F(Db2Tables, SingleRowTableUnderMvsOnce) {
  ASSERT_EQ(al_setres_by_name("db2_mvs_syntax", "1", 1), 0);
  // Dropped beforehand, so that the first call below has to create the table and the second one
  // finds it.
  ksetest::psql("DROP TABLE IF EXISTS kgrp.kelodual", nullptr, "kelo");
  ASSERT_TRUE(start()) << r.text();
  char name[64];
  ASSERT_GT(db2_single_row_table_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "kgrp.kelodual");
  ASSERT_EQ(db2_create_single_row_table(s), 0) << r.text();
  ASSERT_EQ(db2_create_single_row_table(s), 0) << r.text();  // exists: silent
  EXPECT_EQ(r.text(), "");
  // One row after two calls shows that the second call did not insert again. The test itself never
  // commits, yet psql sees the row, so db2_create_single_row_table leaves its work committed.
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.kelodual"), "1\n");
}

TEST_F(Db2Tables, ActionWithoutSessionConnection) {
  ASSERT_TRUE(attach()) << r.text();
  // The session is made but db2_open_session is not called for it. The table's name can still be
  // worked out; the action is the first step that needs the connection, and its message names the
  // session.
  DbsSession* none = session("nocon");
  Table t(none, "abc");
  ASSERT_EQ(db2_handle_ddinfo(none, &t.dd, nullptr), 0);
  EXPECT_EQ(action(t, DBS_T_CREATE_TABLE), -1);
  EXPECT_NE(r.text().find("as DB2 connection does not exist for the session nocon"), std::string::npos) << r.text();
}

// One session on SQLite: the table actions without locks between sessions.
TEST_F(Db2Tables, SqliteSingleSession) {
  write_users(true, "ksqlite");
  ASSERT_TRUE(start()) << r.text();
  Table t(s, "dsq");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0);
  EXPECT_STREQ(t.dd.phys_name, "ksqlite.tdsq001");
  // The result is ignored on purpose: the table may or may not be left over from an earlier run,
  // and the create below needs it gone.
  action(t, DBS_T_DROP_TABLE);
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  EXPECT_EQ(count(t), 0);
  ASSERT_EQ(action(t, DBS_T_CLEAR_TABLE), 0) << r.text();
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  // Creating the table has already built index 1, so making it again gives the same 108 as on
  // PostgreSQL.
  EXPECT_EQ(action(t, DBS_T_CREATE_INDEX, 1), -1);
  EXPECT_EQ(r.dbs_errno, 108);
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  ASSERT_EQ(action(t, DBS_T_DROP_TABLE), 0) << r.text();
}

TEST(Db2IndexOptions, Answers) {
  DriverHooksRecord r;
  // -1 sets every bit of the second argument, so these questions answer 0 whatever flags are
  // passed.
  for (int q : {0, 1, 2, 3, 8, 9, 10, 11}) EXPECT_EQ(dbms_idxopt(q, -1), 0) << q;
  // Questions 4, 5 and 6 each pick a single bit out of the flags: 0x3ff holds 0x100, 0x200 and
  // 0x80, so each returns its own bit. Question 6 on 0x100 gives 0, because 0x80 is not set there.
  EXPECT_EQ(dbms_idxopt(4, 0x3ff), 0x100);
  EXPECT_EQ(dbms_idxopt(5, 0x3ff), 0x200);
  EXPECT_EQ(dbms_idxopt(6, 0x3ff), 0x80);
  EXPECT_EQ(dbms_idxopt(6, 0x100), 0);
  EXPECT_EQ(dbms_idxopt(7, 1), 0);
  EXPECT_EQ(r.dbs_errno, 215);
}

}  // namespace

// The framework's own statements on the cursor slots: a select by key
// converts every column of the row back, a key without a row ends at once,
// a fetched row inserted again under another key stores the same values,
// an update by key changes one value, a full scan broken after its first
// row starts again at its next execution and ends after the last row,
// a delete by key removes one row; a tree without select items is an
// internal error that leaves the plan without hints.
TEST_F(Db2Tables, StatementsThroughTheCursorSlots) {
  ASSERT_TRUE(start("dst")) << r.text();
  Table t(s, "dst");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0) << r.text();
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  ksetest::psql("INSERT INTO kgrp.tdst001 VALUES (1, 7, -3, 1.5, 2.25, 'one', '2020-01-02', '\\x01020304', 'vone', "
                "'2020-01-02 03:04:05', 0, 0), (2, 8, 4, 0, 0, 'two', '2020-01-03', '\\x05060708', 'vtwo', "
                "'2020-01-03 00:00:00', 0, 0)",
                nullptr, "kelo");
  // The statements take an array of column pointers and a count, so the address of this one
  // pointer with the count 1 is a complete key list.
  dbs_column* key = &t.cols[0];
  const int32_t pool = mal_reserve_id(0, 1024);
  ASSERT_GT(pool, 0);
  // Key buffers hold integers with the high byte first, whatever the machine's own order: 5
  // becomes the bytes 0, 0, 0, 5. The detour over uint32_t keeps the shifts well defined for
  // negative values.
  auto be32 = [](int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
  };
  struct Case {
    int32_t key;
    bool found;
    const char* str;
  } cases[] = {{1, true, "one"}, {2, true, "two"}, {3, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    DbsStmt* st = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS, &key, 1, nullptr, 0);
    ASSERT_NE(st, nullptr);
    st->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, st), 0) << r.text();
    std::string k = be32(c.key);
    ASSERT_EQ(dbs_stmt_exec(st, k.data(), nullptr, 0), 0) << r.text();
    // The columns lie packed one after the other without padding: k at 0, c at 4, s at 5, f at 7,
    // d at 11, str at 19, dt at 29, r at 33. The last column ends at byte 61, so 128 bytes are
    // enough. Fields have to be reached by their offsets, as they are not aligned.
    char row[128] = {0};
    const int got = dbs_stmt_fetch(st, row);
    if (c.found) {
      ASSERT_EQ(got, 0) << r.text();
      EXPECT_EQ(std::string(row + t.cols[0].offset, 4), k);
      EXPECT_EQ(std::string(row + t.cols[5].offset, 3), c.str);
      // The escapes are octal, so "\10" is the byte 8 and the second string matches \x05060708.
      EXPECT_EQ(std::string(row + t.cols[7].offset, 4), c.key == 1 ? std::string("\1\2\3\4", 4) : "\5\6\7\10");
      EXPECT_NE(dbs_stmt_fetch(st, row), 0);  // one row per key
    } else {
      // A key without a row is no error for the execution, which returned 0 above; it shows only
      // at the fetch.
      EXPECT_NE(got, 0);
    }
    EXPECT_EQ(dbs_stmt_close(st), 0);
    dbs_stmt_free(st);
  }

  // a fetched row stored again under another key, then one value updated
  {
    DbsStmt* sel = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS, &key, 1, nullptr, 0);
    sel->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, sel), 0) << r.text();
    std::string k = be32(1);
    char row[128] = {0};
    ASSERT_EQ(dbs_stmt_exec(sel, k.data(), nullptr, 0), 0) << r.text();
    ASSERT_EQ(dbs_stmt_fetch(sel, row), 0) << r.text();
    EXPECT_EQ(dbs_stmt_close(sel), 0);
    dbs_stmt_free(sel);
    // Only the four key bytes change. Index 1 is unique on k, so the row could not be stored a
    // second time under key 1.
    std::memcpy(row + t.cols[0].offset, be32(5).data(), 4);
    // The insert takes its values from a buffer in the same layout as the fetched row, so all
    // columns pass through both conversions, out of the database and back into it.
    DbsStmt* ins = dbs_stmt_new(DBS_STMT_INSERT, DBS_SF_ALL_VALUES, nullptr, 0, nullptr, 0);
    ins->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, ins), 0) << r.text();
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row, 0), 0) << r.text();
    EXPECT_EQ(dbs_stmt_close(ins), 0);
    dbs_stmt_free(ins);
    dbs_column* value = &t.cols[2];
    DbsStmt* up = dbs_stmt_new(DBS_STMT_UPDATE, DBS_SF_KEYS | DBS_SF_VALUES, &key, 1, &value, 1);
    up->pool = pool;
    ASSERT_EQ(dbs_stmt_open(&t.table, up), 0) << r.text();
    // With DBS_SF_VALUES the buffer holds just the listed values from its start, not a whole row:
    // two bytes, high byte first, for 99, although s has offset 5 in a row.
    const char s99[2] = {0, 99};
    ASSERT_EQ(dbs_stmt_exec(up, be32(5).data(), const_cast<char*>(s99), 0), 0) << r.text();
    EXPECT_EQ(dbs_stmt_close(up), 0);
    dbs_stmt_free(up);
    ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
    const char* cols = "t_c, t_s, t_f, t_d, t_str, t_dt, t_r, t_v, t_t";
    // Only t_s differs from row 1, with 99 in place of -3. The blanks come from the fixed lengths:
    // "one" is filled up to 10 characters and "vone" to 12.
    EXPECT_EQ(ksetest::psql(std::string("SELECT ") + cols + " FROM kgrp.tdst001 WHERE t_k = 5", nullptr, "kelo"),
              "7|99|1.5|2.25|one       |2020-01-02|\\x01020304|vone        |2020-01-02 03:04:05\n");
  }

  // a full scan delivers every row, then the end of the rows
  EXPECT_EQ(scan_after_break(t, pool), 3);

  DbsStmt* del = dbs_stmt_new(DBS_STMT_DELETE, DBS_SF_KEYS, &key, 1, nullptr, 0);
  del->pool = pool;
  ASSERT_EQ(dbs_stmt_open(&t.table, del), 0) << r.text();
  std::string k = be32(2);
  ASSERT_EQ(dbs_stmt_exec(del, k.data(), nullptr, 0), 0) << r.text();
  EXPECT_EQ(dbs_stmt_close(del), 0);
  dbs_stmt_free(del);
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0) << r.text();
  EXPECT_EQ(ksetest::psql("SELECT t_k FROM kgrp.tdst001 ORDER BY t_k", nullptr, "kelo"), "1\n5\n");

  // The plan goes straight to the driver's open_cursor slot, past the dbs_stmt layer, with only
  // the session and the tree flag set.
  qp_db_plan tree{};
  tree.session = s;
  tree.flags = QP_PLAN_TREE;
  void* cursor = nullptr;
  r.messages.clear();
  EXPECT_EQ(static_server.slot.open_cursor(1, &cursor, &tree), -1);
  EXPECT_EQ(r.dbs_errno, 215);  // a tree without select items
  EXPECT_NE(r.text().find("select without select items"), std::string::npos) << r.text();
  EXPECT_EQ(tree.dbms_hints, nullptr);
  // Given back last, after every statement that used the pool has been closed and freed.
  mal_free_id(pool);
}

// Without retained handles a break frees the handle: the next execution
// prepares the statement again on a new one.
TEST_F(Db2Tables, ScanPreparedAgainAfterItsHandleWasFreed) {
  // Set before start(), so that the session opens without retained handles.
  ASSERT_EQ(al_setres_by_name("db2_retained_cursors", "0", 1), 0);
  ASSERT_TRUE(start("dsf")) << r.text();
  Table t(s, "dsf");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0) << r.text();
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  ksetest::psql("INSERT INTO kgrp.tdsf001 SELECT g, 1, 2, 0, 0, 'x', '2020-01-01', '\\x00000000', 'v', "
                "'2020-01-01 00:00:00', 0, 0 FROM generate_series(1, 25) g",
                nullptr, "kelo");
  const int32_t pool = mal_reserve_id(0, 1024);
  // All 25 rows are counted, including the one fetched before the break, so the statement prepared
  // anew begins at the first row.
  EXPECT_EQ(scan_after_break(t, pool), 25) << r.text();
  mal_free_id(pool);
}
