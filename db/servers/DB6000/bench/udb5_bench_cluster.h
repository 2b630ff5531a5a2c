// What the DB2 driver's benchmarks share: a folder of their own with a
// PostgreSQL cluster started and stopped by scripts/pgcluster, the cluster's
// client variables in this process's environment, shell commands and psql
// as "kelo" in the database "kgrp".
#pragma once

#include <sys/wait.h>

// unixODBC (after db2cli's header where both are used: its macros have the
// values of db2cli's names)
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace udb5bench {

inline int sh(const std::string& cmd) {
  const int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Cluster {
 public:
  // Starts the cluster in a new folder below /tmp; ok() tells whether it
  // runs and its variables are set.
  explicit Cluster(const char* name) {
    std::string pattern = "/tmp/kse-" + std::string(name) + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    top_ = pattern;
    dir_ = top_ + "/pg";
    env_ = ". " + dir_ + "/env && ";
    if (sh(script() + " start " + dir_ + " >/dev/null") != 0) {
      fprintf(stderr, "%s: the cluster did not start\n", name);
      return;
    }
    started_ = true;
    std::ifstream in(dir_ + "/env");
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
      if (line.compare(0, 7, "export ") != 0) continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
      any = true;
    }
    std::ifstream pw(dir_ + "/password");
    std::getline(pw, password_);
    ok_ = any && !password_.empty();
    if (!ok_) fprintf(stderr, "%s: no environment of the cluster in %s\n", name, dir_.c_str());
  }
  ~Cluster() {
    if (started_) sh(script() + " stop " + dir_ + " >/dev/null");
    if (!top_.empty()) sh("rm -rf " + top_);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  bool ok() const { return ok_; }
  const std::string& top() const { return top_; }           // the benchmark's folder
  const std::string& password() const { return password_; }  // of every login
  // A command line with the cluster's variables.
  std::string with_env(const std::string& cmd) const { return env_ + cmd; }
  // psql running `sql` (its output dropped; `options` before it).
  std::string psql(const std::string& sql, const std::string& options = "-q") const {
    return with_env("psql -X " + options + " -v ON_ERROR_STOP=1 -U kelo -d kgrp -c \"" + sql + "\" >/dev/null");
  }

 private:
  static std::string script() { return KSE_SOURCE_DIR "/scripts/pgcluster"; }
  std::string top_, dir_, env_, password_;
  bool started_ = false, ok_ = false;
};

// A unixODBC connection to the cluster's DSN "kgrp" as "kelo", without
// autocommit, as the layer's connections are.
struct Odbc {
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  bool ok = false;
  explicit Odbc(const Cluster& c) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string password = c.password();
    ok = SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("kgrp")), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>("kelo")), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS));
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  ~Odbc() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Odbc(const Odbc&) = delete;
  Odbc& operator=(const Odbc&) = delete;
};

// The order lines' select on the DSN with every column bound in its own C
// type, `rowset` rows per SQLFetchScroll (SQLFetch row by row when 0), up
// to `limit` rows (0: all); the rows fetched, -1 on a failure.
inline int64_t odbc_order_lines(const Odbc& db, const char* sql, int rowset, int64_t limit = 0) {
  const size_t n = rowset ? static_cast<size_t>(rowset) : 1;
  std::vector<SQLINTEGER> orno(n), pono(n), qnty(n);
  std::vector<char> cuno(n * 9), item(n * 9);
  std::vector<double> amnt(n);
  std::vector<SQLLEN> ind(n * 6);
  SQLHSTMT s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s))) return -1;
  SQLULEN got = 0;
  if (rowset) {
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(rowset)), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
  }
  int64_t total = -1;
  if (SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
    SQLBindCol(s, 1, SQL_C_SLONG, orno.data(), 4, &ind[0]);
    SQLBindCol(s, 2, SQL_C_SLONG, pono.data(), 4, &ind[n]);
    SQLBindCol(s, 3, SQL_C_CHAR, cuno.data(), 9, &ind[2 * n]);
    SQLBindCol(s, 4, SQL_C_CHAR, item.data(), 9, &ind[3 * n]);
    SQLBindCol(s, 5, SQL_C_SLONG, qnty.data(), 4, &ind[4 * n]);
    SQLBindCol(s, 6, SQL_C_DOUBLE, amnt.data(), 8, &ind[5 * n]);
    total = 0;
    if (rowset)
      while ((!limit || total < limit) && SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0)))
        total += static_cast<int64_t>(got);
    else
      while ((!limit || total < limit) && SQL_SUCCEEDED(SQLFetch(s))) ++total;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLEndTran(SQL_HANDLE_DBC, db.dbc, SQL_COMMIT);
  return total;
}

// The sample installation with every table in udb5_drv on the cluster, the
// driver fetching 100 rows per DBMS call; false when it could not be made.
inline bool make_udb5_installation(const Cluster& c, const std::string& root) {
  if (sh(c.with_env("KSE_BUILD_DIR=" KSE_BINARY_DIR " " KSE_SOURCE_DIR "/scripts/sample-installation " + root +
                    " udb5 >/dev/null")) != 0)
    return false;
  std::ofstream(root + "/lib/defaults/db_resource") << "db2_array_fetch:1\ndb2_max_array_size:100\n";
  return true;
}

// The sample installation's order lines (obord100 of company 0) as the
// driver creates them (its column types, the unique index 1 on the key),
// with `rows` rows.
inline bool load_order_lines(const Cluster& c, int rows) {
  return sh(c.psql("CREATE TABLE kgrp.tobord100000 (t_orno INTEGER NOT NULL, t_pono INTEGER NOT NULL, "
                   "t_cuno CHAR(8) NOT NULL, t_item CHAR(8) NOT NULL, t_qnty INTEGER NOT NULL, "
                   "t_amnt DOUBLE PRECISION NOT NULL); "
                   "INSERT INTO kgrp.tobord100000 SELECT g / 10, g % 10, 'C' || (g % 100), 'I' || (g % 37), g % 7, "
                   "g * 0.25 FROM generate_series(0, " +
                   std::to_string(rows - 1) +
                   ") g; CREATE UNIQUE INDEX iobord100000_1a ON kgrp.tobord100000 (t_orno, t_pono); "
                   "ANALYZE kgrp.tobord100000")) == 0;
}

}  // namespace udb5bench
