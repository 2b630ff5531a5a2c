// The SQL Server layer's table actions on the test cluster: the statements
// as the driver log shows them at 0x100 and what psql finds afterwards
// (types, owner, grants, indexes, locks, counts), the storage texts'
// options, the refusals of storage words and group names that are not
// plain, and a table of 1024 columns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/MSQL/msql_table.h"
#include "db/servers/MSQL/test/msql_fixture.h"

namespace msql_table_test {

namespace {

using msql_fixture::pg_in_group;
using namespace msqlodbc;

// A dictionary of a table of company 1 with a column of every type and the
// two reference counters; a unique index 1 on k and a duplicate index 2 on
// (s, str). `extra` more LONG columns make it wide.
struct TableDef {
  std::vector<dbs_column> cols;
  std::vector<std::string> names;
  dbs_column* ix1_parts[1] = {};
  dbs_column* ix2_parts[2] = {};
  dbs_index ix[2] = {};
  dbs_dd dd = {};
  DbsTable table = {};
  DbsCursor cursor = {};

  TableDef(DbsSession* session, const char* name, int extra = 0) {
    const struct {
      const char* name;
      uint8_t type;
      uint16_t size;
    } defs[] = {{"k", DBS_T_LONG, 4},    {"c", DBS_T_CHAR, 1},     {"s", DBS_T_SHORT, 2},   {"f", DBS_T_FLOAT, 4},
                {"d", DBS_T_DOUBLE, 8},  {"str", DBS_T_STRING, 10}, {"dt", DBS_T_DATE, 4},   {"r", DBS_T_RAW, 4},
                {"v", DBS_T_TSTRING, 12}, {"t", DBS_T_TIME, 4},     {"refcntd", DBS_T_LONG, 4}, {"refcntu", DBS_T_LONG, 4}};
    for (const auto& d : defs) add(d.name, d.type, d.size);
    for (int i = 0; i < extra; ++i) add(("x" + std::to_string(i)).c_str(), DBS_T_LONG, 4);
    uint16_t offset = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
      cols[i].offset = offset;
      offset = static_cast<uint16_t>(offset + cols[i].size);
      cols[i].dbms_name = names[i].c_str();
    }
    ix1_parts[0] = &cols[0];
    ix2_parts[0] = &cols[2];
    ix2_parts[1] = &cols[5];
    ix[0] = {nullptr, ix1_parts, 0, 1, 1, 0, 1};
    ix[1] = {nullptr, ix2_parts, 0, 2, 2, 1, 1};
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name);
    dd.columns = cols.data();
    dd.ntotal = static_cast<int32_t>(cols.size());
    dd.indexes = ix;
    dd.nindexes = 2;
    dd.refcntd_column = &cols[10];
    dd.refcntu_column = &cols[11];
    dd.company = dd.phys_company = 1;
    dd.pool = dbs_dict_pool();
    table.session = session;
    table.dd = &dd;
    cursor.table = &table;
  }
  void add(const char* name, uint8_t type, uint16_t size) {
    dbs_column c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.type = c.dd_type = type;
    c.size = size;
    msql_column_db_type(nullptr, &c);
    cols.push_back(c);
    names.emplace_back(name);
  }
};

class MsqlTables : public msql_fixture::MsqlSetup {
 protected:
  DbsSession* s = nullptr;
  std::vector<std::string> made;

  void TearDown() override {
    MsqlSetup::TearDown();
    for (const std::string& t : made) pg_in_group("DROP TABLE IF EXISTS " + t);
  }
  bool start() {
    if (!ksetest::pg_cluster().ok || msql_attach_server(&static_server) != 0) return false;
    s = session("tabs");
    return msql_open_session(s) == 0;
  }
  // The table's dictionary with its DBMS name, no table of that name left.
  std::unique_ptr<TableDef> table(const char* name, int extra = 0) {
    auto t = std::make_unique<TableDef>(s, name, extra);
    EXPECT_EQ(msql_handle_ddinfo(s, &t->dd, nullptr), 0);
    made.push_back(t->dd.phys_name);
    pg_in_group("DROP TABLE IF EXISTS " + made.back());
    return t;
  }
  int action(TableDef& t, int32_t code, int32_t argument = 0) {
    r.messages.clear();
    r.dbs_errno = 0;
    return msql_exec_table(&t.cursor, code, &argument);
  }
  // The statements the driver log shows at 0x100 during one action.
  std::string statements(TableDef& t, int32_t code, int32_t argument = 0, int* result = nullptr) {
    log_mode(0x100);
    r.log_mask = 0x100;
    r.log.clear();
    const int rc = action(t, code, argument);
    if (result) *result = rc;
    else EXPECT_EQ(rc, 0) << r.text();
    return r.log;
  }
  std::string indexes(const std::string& table) {
    const std::string bare = table.substr(table.find('.') + 1);
    return pg_in_group("SELECT string_agg(indexname || '=' || coalesce(array_to_string(c.reloptions, ','), ''), ' ' "
                       "ORDER BY indexname) FROM pg_indexes i JOIN pg_class c ON c.relname = i.indexname WHERE "
                       "i.tablename = '" + bare + "'");
  }
};

TEST_F(MsqlTables, CreateTableOwnedByTheGroupAndGranted) {
  ASSERT_TRUE(inst.write("lib/msql/msql_storage_param", "tabc:*:T:FILEGROUP primary\n"));
  ASSERT_TRUE(start()) << r.text();
  auto t = table("tabc");
  EXPECT_EQ(statements(*t, DBS_T_CREATE_TABLE),
            "\n\nSQL> CREATE TABLE dbo.ttabc001 (k INTEGER NOT NULL,c INTEGER NOT NULL,s INTEGER NOT NULL,"
            "f REAL NOT NULL,d FLOAT NOT NULL,str CHAR(10) NOT NULL,dt DATETIME NOT NULL,r BINARY(4) NOT NULL,"
            "v CHAR(12) NOT NULL,t DATETIME NOT NULL,refcntd INTEGER NOT NULL,refcntu INTEGER NOT NULL) ON [PRIMARY]\n"
            "\n\nSQL> GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.ttabc001 TO mgrpg\n"
            "\n\nSQL> CREATE UNIQUE CLUSTERED INDEX Ittabc001_1a ON dbo.ttabc001 (k)\n"
            "\n\nSQL> CREATE NONCLUSTERED INDEX Ittabc001_2a ON dbo.ttabc001 (s,str)\n");
  EXPECT_EQ(pg_in_group("SELECT string_agg(column_name || ':' || data_type || ':' || is_nullable, ',' ORDER BY "
                        "ordinal_position) FROM information_schema.columns WHERE table_name = 'ttabc001'"),
            "k:integer:NO,c:integer:NO,s:integer:NO,f:real:NO,d:double precision:NO,str:character:NO,"
            "dt:timestamp without time zone:NO,r:bytea:NO,v:character:NO,t:timestamp without time zone:NO,"
            "refcntd:integer:NO,refcntu:integer:NO");
  EXPECT_EQ(pg_in_group("SELECT tableowner FROM pg_tables WHERE tablename = 'ttabc001'"), "mgrp");
  EXPECT_EQ(pg_in_group("SELECT has_table_privilege('mgrpg', 'dbo.ttabc001', 'SELECT, INSERT, UPDATE, DELETE')"), "t");
  // committed at the end of the action: a user of the group sees it
  EXPECT_EQ(ksetest::psql("\\c mgrp\nSELECT count(*) FROM dbo.ttabc001", nullptr, "kuser2"), "0\n");
  EXPECT_EQ(indexes(t->dd.phys_name), "ittabc001_1a= ittabc001_2a=");
  // a second one exists
  EXPECT_EQ(action(*t, DBS_T_CREATE_TABLE), -1);
  EXPECT_EQ(r.dbs_errno, 507);
  // a statement on the group's connection waits for its commit: until then
  // the group's users do not see the table
  auto v = table("tvis");
  MsqlEnv* env = msql_server_info()->env;
  ASSERT_EQ(owner_execute(&v->table, 0, MSQL_CREATE_TABLE, 0), 0) << r.text();
  EXPECT_TRUE(env->group->state & MSQL_UNCOMMITTED);
  const std::string seen = "\\c mgrp\nSELECT count(*) FROM pg_tables WHERE tablename = 'ttvis001'";
  EXPECT_EQ(ksetest::psql(seen, nullptr, "kuser2"), "0\n");
  ASSERT_EQ(msql_transact(2, env->henv, env->group), 0) << r.text();
  EXPECT_EQ(ksetest::psql(seen, nullptr, "kuser2"), "1\n");
}

// The table's cached DBMS field: a definition statement that succeeds
// resets it, one that fails keeps it, and a drop resets it either way.
TEST_F(MsqlTables, DefinitionStatementsResetTheCachedField) {
  ASSERT_TRUE(start()) << r.text();
  auto t = table("tcf");
  t->table.dbms_cached = 5;
  ASSERT_EQ(action(*t, DBS_T_CREATE_TABLE), 0) << r.text();
  EXPECT_EQ(t->table.dbms_cached, 0);
  t->table.dbms_cached = 5;
  EXPECT_EQ(action(*t, DBS_T_CREATE_TABLE), -1);  // 507: it exists
  EXPECT_EQ(t->table.dbms_cached, 5);
  ASSERT_EQ(action(*t, DBS_T_DROP_TABLE), 0) << r.text();
  EXPECT_EQ(t->table.dbms_cached, 0);
  t->table.dbms_cached = 5;
  EXPECT_EQ(action(*t, DBS_T_DROP_TABLE), -1);  // gone already
  EXPECT_EQ(t->table.dbms_cached, 0);
}

// The index options of the storage texts: the clustered index, a fill
// factor, no indexes at all.
TEST_F(MsqlTables, StorageOptionsOfIndexes) {
  ASSERT_TRUE(inst.write("lib/msql/msql_storage_param",
                         "tcl:*:T:CLUSTER 2\ntff:*:I1:FILLFACTOR 80\ntno:*:T:NOINDEX CLUSTER 2\n"));
  ASSERT_TRUE(start()) << r.text();
  const struct {
    const char* name;
    std::string sql_tail;  // the index statements
    std::string indexes;   // as psql finds them
  } cases[] = {
      {"tcl",
       "\n\nSQL> CREATE UNIQUE NONCLUSTERED INDEX Ittcl001_1a ON dbo.ttcl001 (k)\n"
       "\n\nSQL> CREATE CLUSTERED INDEX Ittcl001_2a ON dbo.ttcl001 (s,str)\n",
       "ittcl001_1a= ittcl001_2a="},
      {"tff",
       "\n\nSQL> CREATE UNIQUE CLUSTERED INDEX Ittff001_1a ON dbo.ttff001 (k) WITH FILLFACTOR=80\n"
       "\n\nSQL> CREATE NONCLUSTERED INDEX Ittff001_2a ON dbo.ttff001 (s,str)\n",
       "ittff001_1a=fillfactor=80 ittff001_2a="},
      {"tno", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = table(c.name);
    const std::string sql = statements(*t, DBS_T_CREATE_TABLE);
    const size_t at = sql.find("\n\nSQL> CREATE", 10);
    EXPECT_EQ(at == std::string::npos ? "" : sql.substr(at), c.sql_tail);
    EXPECT_EQ(indexes(t->dd.phys_name), c.indexes);
  }
}

// A table made for loading gets its indexes later; an index made twice is
// a key that exists; dropping an index does nothing.
TEST_F(MsqlTables, LoadedTablesGetTheirIndexesLater) {
  ASSERT_TRUE(start()) << r.text();
  auto t = table("tld");
  log_mode(DBS_LOG_DEBUG);
  ASSERT_EQ(action(*t, DBS_T_CREATE_TABLE, 1), 0) << r.text();
  EXPECT_NE(r.debug.find("\nDriver set with Array Inserts"), std::string::npos);
  EXPECT_TRUE(msql_settings().msql_init & MSQL_ARRAY_INSERT);
  EXPECT_EQ(indexes(t->dd.phys_name), "");
  ASSERT_EQ(action(*t, DBS_T_CREATE_INDEX, 9999), 0) << r.text();
  EXPECT_EQ(indexes(t->dd.phys_name), "ittld001_1a= ittld001_2a=");
  EXPECT_EQ(action(*t, DBS_T_CREATE_INDEX, 1), -1);
  EXPECT_EQ(r.dbs_errno, 108);
  EXPECT_EQ(action(*t, DBS_T_CREATE_INDEX, 7), -1);
  EXPECT_EQ(r.dbs_errno, 103);
  EXPECT_EQ(statements(*t, DBS_T_DROP_INDEX, 1), "");
  EXPECT_EQ(action(*t, DBS_T_CHANGE_ORDER), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_EQ(statements(*t, DBS_T_DROP_TABLE), "\n\nSQL> DROP TABLE dbo.ttld001\n");
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM pg_tables WHERE tablename = 'ttld001'"), "0");
}

// Counting, clearing, locking and the reference counters, against psql.
TEST_F(MsqlTables, CountClearLockAndReferenceCounters) {
  ASSERT_TRUE(start()) << r.text();
  auto t = table("tcc");
  ASSERT_EQ(action(*t, DBS_T_CREATE_TABLE), 0) << r.text();
  pg_in_group("INSERT INTO dbo.ttcc001 SELECT g, 1, g, 0, 0, 'a', now(), '\\x00', 'b', now(), g, 2 * g FROM "
              "generate_series(1, 7) g");
  int32_t n = -1;
  ASSERT_EQ(msql_exec_table(&t->cursor, DBS_T_NR_ROWS, &n), 0) << r.text();
  EXPECT_EQ(std::to_string(n), pg_in_group("SELECT count(*) FROM dbo.ttcc001"));
  EXPECT_EQ(statements(*t, DBS_T_CLR_REF_CNT),
            "\n\nSQL> UPDATE dbo.ttcc001 SET refcntd=0, refcntu=0 where refcntd != 0 or refcntu != 0\n");
  ASSERT_EQ(msql_exec_session(s, 1), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM dbo.ttcc001 WHERE refcntd = 0 AND refcntu = 0"), "7");
  // a lock of mode 2 is exclusive all the same, held by the session's transaction
  EXPECT_EQ(statements(*t, DBS_T_LOCK_TABLE, 2), "\n\nSQL> SELECT count(*) from dbo.ttcc001 (TABLOCKX) where 1=2\n");
  EXPECT_EQ(pg_in_group("SELECT string_agg(mode, ',') FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                        "c.relname = 'ttcc001' AND l.granted"),
            "ExclusiveLock");  // TABLOCK would have taken a ShareLock
  // held: another session's lock waits its second and fails, 113
  msql_settings().msql_lock_timeout = 1;
  DbsSession* other = session("other");
  ASSERT_EQ(msql_open_session(other), 0) << r.text();
  TableDef same(other, "tcc");
  ASSERT_EQ(msql_handle_ddinfo(other, &same.dd, nullptr), 0);
  EXPECT_EQ(action(same, DBS_T_LOCK_TABLE, 1), -1);
  EXPECT_EQ(r.dbs_errno, 113);
  ASSERT_EQ(msql_exec_session(s, 1), 0) << r.text();
  ASSERT_EQ(msql_exec_session(other, 3), 0) << r.text();
  ASSERT_EQ(action(*t, DBS_T_CLEAR_TABLE), 0) << r.text();
  ASSERT_EQ(action(*t, DBS_T_CLEAR_TABLE), 0) << r.text();  // empty: still fine
  ASSERT_EQ(msql_exec_session(s, 1), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM dbo.ttcc001"), "0");
}

// A table of 1024 columns: its statement is longer than 8192 bytes and
// goes whole.
TEST_F(MsqlTables, WideTableIsCreatedWhole) {
  ASSERT_TRUE(start()) << r.text();
  auto t = table("twd", 1024 - 12);
  std::string sql;
  ASSERT_EQ(msql_table_sql(&t->table, MSQL_CREATE_TABLE, 0, &sql), 0) << r.text();
  EXPECT_GT(sql.size(), 8192u);
  ASSERT_EQ(action(*t, DBS_T_CREATE_TABLE), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM information_schema.columns WHERE table_name = 'ttwd001'"), "1024");
}

// Storage words and the group's name reach the statements only as plain
// names and numbers: anything else is refused, naming the file, and
// nothing is sent.
TEST_F(MsqlTables, StorageValuesAndGroupNamesMustBePlain) {
  const struct {
    const char* name;
    const char* storage;
    const char* word;
  } cases[] = {{"tb1", "tb1:*:T:FILEGROUP x;DROP\n", "FILEGROUP"},
               {"tb2", "tb2:*:T:CLUSTER 1;x\n", "CLUSTER"},
               {"tb3", "tb3:*:T:OPT_ROWS -5\n", "OPT_ROWS"},
               {"tb4", "tb4:*:I1:FILLFACTOR 80)x\n", "FILLFACTOR"},
               {"tb5", "tb5:*:I1:FILLFACTOR 101\n", "FILLFACTOR"},
               {"tb6", "tb6:*:I2:FILEGROUP [fg]\n", "FILEGROUP"}};
  std::string storage;
  for (const auto& c : cases) storage += c.storage;
  ASSERT_TRUE(inst.write("lib/msql/msql_storage_param", storage));
  ASSERT_TRUE(start()) << r.text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = table(c.name);
    int result = 0;
    const std::string sql = statements(*t, DBS_T_CREATE_TABLE, 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r.dbs_errno, 514);
    EXPECT_NE(r.text().find(std::string("of ") + c.word + " in file '" + inst.path("lib/msql/msql_storage_param") + "'"),
              std::string::npos)
        << r.text();
    // a refused table statement sends nothing; a refused index statement
    // leaves no table behind
    EXPECT_EQ(sql.find("CREATE INDEX"), std::string::npos) << sql;
    EXPECT_EQ(pg_in_group("SELECT count(*) FROM pg_tables WHERE tablename = 't" + std::string(c.name) + "001'"), "0");
  }
  MsqlServerInfo* info = msql_server_info();
  const std::string group = info->group_name;
  info->group_name = "mgrp TO public;--";
  auto t = table("tb7");
  std::string sql;
  EXPECT_EQ(msql_table_sql(&t->table, MSQL_GRANT_TABLE, 0, &sql), -1);
  info->group_name = group;
  EXPECT_EQ(r.dbs_errno, 514);
  EXPECT_NE(r.text().find("in file '" + inst.path("lib/msql/msql_users") + "' is not a plain name"), std::string::npos)
      << r.text();
}

// Without the session's connection a table action says so; an aborted
// transaction on the group's connection rolls the session back first.
TEST_F(MsqlTables, NoConnectionAndTheAbortedGroup) {
  ASSERT_TRUE(start()) << r.text();
  DbsSession* none = session("nocon");
  TableDef n(none, "tnc");
  ASSERT_EQ(msql_handle_ddinfo(none, &n.dd, nullptr), 0);
  EXPECT_EQ(action(n, DBS_T_NR_ROWS), -1);
  EXPECT_NE(r.text().find("\nTable action T_NRROWS cannot be executed for table dbo.ttnc001 as MSQL connection does "
                          "not exist for the session nocon"),
            std::string::npos)
      << r.text();
  auto t = table("tab");
  ASSERT_EQ(action(*t, DBS_T_CREATE_TABLE), 0) << r.text();
  // the session's uncommitted clearing, then a deadlock victim on the
  // group's connection
  pg_in_group("INSERT INTO dbo.ttab001 VALUES (1, 1, 1, 0, 0, 'a', now(), '\\x00', 'b', now(), 0, 0)");
  ASSERT_EQ(action(*t, DBS_T_CLEAR_TABLE), 0) << r.text();
  int32_t count = -1;
  ASSERT_EQ(msql_exec_table(&t->cursor, DBS_T_NR_ROWS, &count), 0) << r.text();
  EXPECT_EQ(count, 0);
  test_inject_result(SQL_ERROR, "40001", 1205, "Transaction was deadlocked");
  EXPECT_EQ(action(*t, DBS_T_DROP_TABLE), -1);
  EXPECT_EQ(r.dbs_errno, 850);
  EXPECT_NE(r.text().find("\nExecute 'MSQL_DROP_TABLE' statement failed [Owner: Group, Arg 0]"), std::string::npos)
      << r.text();
  ASSERT_EQ(msql_exec_table(&t->cursor, DBS_T_NR_ROWS, &count), 0) << r.text();
  EXPECT_EQ(count, 1);
}

}  // namespace

}  // namespace msql_table_test
