// Table tests on the test cluster: a dictionary of one column of every
// type (with the DB2 names the layer gives it), a session, the table
// actions, and a full scan through the framework's statements.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"

// A dictionary of a table of company 1 with one column of every type with a
// unique index 1 on k and a duplicate index 2 on (s, str).
struct Table {
  dbs_column cols[12] = {};
  dbs_column* ix1_parts[1] = {};
  dbs_column* ix2_parts[2] = {};
  dbs_index ix[2] = {};
  dbs_dd dd = {};
  DbsTable table = {};
  DbsCursor cursor = {};

  Table(DbsSession* session, const char* name) {
    struct Def {
      const char* name;
      uint8_t type;
      uint16_t size;
      const char* dbms;
    } defs[] = {{"k", DBS_T_LONG, 4, "t_k"},        {"c", DBS_T_CHAR, 1, "t_c"},      {"s", DBS_T_SHORT, 2, "t_s"},
                {"f", DBS_T_FLOAT, 4, "t_f"},       {"d", DBS_T_DOUBLE, 8, "t_d"},    {"str", DBS_T_STRING, 10, "t_str"},
                {"dt", DBS_T_DATE, 4, "t_dt"},      {"r", DBS_T_RAW, 4, "t_r"},       {"v", DBS_T_TSTRING, 12, "t_v"},
                {"t", DBS_T_TIME, 4, "t_t"},        {"Refcntd", DBS_T_LONG, 4, "t_refcntd"},
                {"Refcntu", DBS_T_LONG, 4, "t_refcntu"}};
    uint16_t offset = 0;
    for (size_t i = 0; i < 12; ++i) {
      dbs_column& c = cols[i];
      std::snprintf(c.name, sizeof c.name, "%s", defs[i].name);
      c.type = c.dd_type = defs[i].type;
      c.size = defs[i].size;
      c.offset = offset;
      offset = static_cast<uint16_t>(offset + c.size);
      c.dbms_name = defs[i].dbms;
      db2_column_op(nullptr, &c);
    }
    ix1_parts[0] = &cols[0];
    ix2_parts[0] = &cols[2];
    ix2_parts[1] = &cols[5];
    ix[0] = {nullptr, ix1_parts, 0, 1, 1, 0, 1};
    ix[1] = {nullptr, ix2_parts, 0, 2, 2, 1, 1};
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name);
    dd.columns = cols;
    dd.ntotal = 12;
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
};

class Db2Tables : public Db2Fixture {
 protected:
  DbsSession* s = nullptr;
  // Every test has a table of its own ("kgrp.t<name>001"), so that the
  // tests may run side by side on the one cluster.
  bool start(const char* table = nullptr) {
    if (table) ksetest::psql(std::string("DROP TABLE IF EXISTS kgrp.t") + table + "001", nullptr, "kelo");
    if (!attach()) return false;
    s = session("tabs");
    return db2_open_session(s) == 0;
  }
  int action(Table& t, int32_t code, int32_t argument = 0) {
    r.messages.clear();
    r.dbs_errno = 0;
    return db2_exec_table(&t.cursor, code, &argument);
  }
  int32_t count(Table& t) {
    int32_t n = -1;
    EXPECT_EQ(db2_exec_table(&t.cursor, DBS_T_NR_ROWS, &n), 0) << r.text();
    return n;
  }
  // A full scan through the framework's statement, broken after its first
  // row and executed again: the rows of the second execution (until the end
  // of the rows, 110), -1 on a failure.
  int scan_after_break(Table& t, int32_t pool) {
    DbsStmt* scan = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_ALL_OUTPUTS, nullptr, 0, nullptr, 0);
    scan->pool = pool;
    char row[128];
    int n = -1;
    if (dbs_stmt_open(&t.table, scan) == 0 && dbs_stmt_exec(scan, nullptr, nullptr, 0) == 0 &&
        dbs_stmt_fetch(scan, row) == 0 && dbs_stmt_break(scan) == 0 && dbs_stmt_exec(scan, nullptr, nullptr, 0) == 0) {
      n = 0;
      while (dbs_stmt_fetch(scan, row) == 0) ++n;
      if (r.dbs_errno != 110) n = -1;
    }
    EXPECT_EQ(dbs_stmt_close(scan), 0);
    dbs_stmt_free(scan);
    return n;
  }
};
