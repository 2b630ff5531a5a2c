// What the DB2 and SQL Server drivers' benchmarks share: a folder of their
// own with a PostgreSQL cluster started and dropped by scripts/pgcluster,
// the cluster's client variables in this process's environment, shell
// commands and psql as "kelo" in the database "kgrp" (or as a group's login
// in its database).
#pragma once

#include <sys/wait.h>

// unixODBC (after db2cli's header where both are used: its macros have the
// values of db2cli's names)
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"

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
    drop_at_exit(this);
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
    forget_at_exit(this);
    drop();
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  bool ok() const { return ok_; }
  const std::string& top() const { return top_; }           // the benchmark's folder
  const std::string& password() const { return password_; }  // of every login
  // A command line with the cluster's variables.
  std::string with_env(const std::string& cmd) const { return env_ + cmd; }
  // psql running `sql` (its output dropped; `options` before it), as
  // "kelo" in "kgrp" or as `login` in its database of the same name.
  std::string psql(const std::string& sql, const std::string& options = "-q", const std::string& login = "") const {
    const std::string who = login.empty() ? "-U kelo -d kgrp" : "-U " + login + " -d " + login;
    return with_env("psql -X " + options + " -v ON_ERROR_STOP=1 " + who + " -c \"" + sql + "\" >/dev/null");
  }

 private:
  static std::string script() { return KSE_SOURCE_DIR "/scripts/pgcluster"; }
  void drop() {
    if (started_) sh(script() + " drop " + dir_ + " >/dev/null");
    if (!top_.empty()) sh("rm -rf " + top_);
    started_ = false;
    top_.clear();
  }
  // A benchmark's --help or an unknown flag ends the process with exit()
  // from the benchmark library, which runs no destructor of main's locals:
  // the clusters still running are dropped by an exit handler instead.
  static std::vector<Cluster*>& running() {
    static std::vector<Cluster*> clusters;
    return clusters;
  }
  static void drop_at_exit(Cluster* c) {
    running();  // made before the handler, so destroyed after it has run
    static const bool registered = std::atexit([] {
      for (Cluster* left : running()) left->drop();
      running().clear();
    }) == 0;
    (void)registered;
    running().push_back(c);
  }
  static void forget_at_exit(Cluster* c) { std::erase(running(), c); }
  std::string top_, dir_, env_, password_;
  bool started_ = false, ok_ = false;
};

// A unixODBC connection to the cluster's DSN "kgrp" as "kelo" (or, with
// `database`, the DSN's server and that database as the login of the same
// name), without autocommit, as the layer's connections are.
struct Odbc {
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  bool ok = false;
  explicit Odbc(const Cluster& c, const char* database = nullptr) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string password = c.password();
    if (database) {
      std::string in = std::string("DSN=kgrp;Database=") + database + ";UID=" + database + ";PWD=" + password + ";";
      SQLCHAR out[1024];
      SQLSMALLINT out_len = 0;
      ok = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out,
                                          &out_len, SQL_DRIVER_NOPROMPT));
    } else {
      ok = SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("kgrp")), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>("kelo")), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS));
    }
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

// The count and a checksum of rows, each row a line of fields: whether two
// programs read the same rows, whatever text forms they print. Each field is
// taken without its trailing blanks, and a field that reads as a number
// whole in the form "%.17g", so that "2", "2.0" and "2.00" agree and the
// padding of a CHAR column does not count.
struct RowSum {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the fields
  int64_t rows = 0;

  void field(std::string_view f) {
    while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
    double d = 0;
    const auto r = std::from_chars(f.data(), f.data() + f.size(), d);
    char number[32];
    if (!f.empty() && r.ec == std::errc() && r.ptr == f.data() + f.size())
      f = std::string_view(number, static_cast<size_t>(std::snprintf(number, sizeof number, "%.17g", d)));
    for (unsigned char c : f) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ '|') * 1099511628211ull;
  }
  void end_row() {
    hash = (hash ^ '\n') * 1099511628211ull;
    ++rows;
  }
  // A line whose fields `separator` separates; only its first `fields`
  // fields (0: all).
  void line(std::string_view text, char separator, int fields = 0) {
    for (int n = 0; fields == 0 || n < fields; ++n) {
      const size_t end = text.find(separator);
      field(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    end_row();
  }
  bool operator==(const RowSum& o) const { return hash == o.hash && rows == o.rows; }
  std::string str() const {
    char text[64];
    std::snprintf(text, sizeof text, "%lld rows, checksum %016llx", static_cast<long long>(rows),
                  static_cast<unsigned long long>(hash));
    return text;
  }
};

// The rows of a file of lines (a program's output).
inline RowSum file_rows(const std::string& path, char separator, int fields = 0) {
  RowSum sum;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) sum.line(text, separator, fields);
  return sum;
}

// The columns of an executed or prepared statement bound to row arrays of
// `rowset` rows as udb5_drv's CLI stand-in binds them on unixODBC:
// integers as 8-byte integers, CHAR columns as their bytes, float4 and
// float8 as their texts (which the stand-in reads itself), anything else as
// text.
class BoundRows {
 public:
  BoundRows(SQLHSTMT s, int rowset) : s_(s), rowset_(static_cast<size_t>(rowset)) {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(s, &n)) || n <= 0) return;
    cols_.resize(static_cast<size_t>(n));
    for (SQLSMALLINT i = 0; i < n; ++i) {
      Col& c = cols_[static_cast<size_t>(i)];
      SQLCHAR name[64];
      SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(s, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &name_len, &type, &size,
                                        &digits, &nullable)))
        return;
      c.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(name_len < 64 ? name_len : 63));
      switch (type) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIGINT: c.kind = kInteger, c.c_type = SQL_C_SBIGINT, c.width = 8; break;
        case SQL_CHAR:
        case SQL_WCHAR: c.kind = kBytes, c.c_type = SQL_C_BINARY, c.width = static_cast<SQLLEN>(size ? size : 1); break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: c.kind = kText, c.c_type = SQL_C_CHAR, c.width = 32; break;
        default: c.kind = kText, c.c_type = SQL_C_CHAR, c.width = 256; break;
      }
      c.data.assign(rowset_ * static_cast<size_t>(c.width), 0);
      c.ind.assign(rowset_, 0);
      if (!SQL_SUCCEEDED(SQLBindCol(s, static_cast<SQLUSMALLINT>(i + 1), c.c_type, c.data.data(), c.width, c.ind.data())))
        return;
    }
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(rowset)), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got_, 0);
    ok_ = true;
  }
  BoundRows(const BoundRows&) = delete;
  BoundRows& operator=(const BoundRows&) = delete;

  bool ok() const { return ok_; }
  // The next rows: how many came, 0 at the end, -1 on a failure.
  int64_t next() {
    const SQLRETURN r = SQLFetchScroll(s_, SQL_FETCH_NEXT, 0);
    if (r == SQL_NO_DATA) return 0;
    return SQL_SUCCEEDED(r) ? static_cast<int64_t>(got_) : -1;
  }
  // The position of the column named `name`, -1 when there is none.
  int find(std::string_view name) const {
    for (size_t i = 0; i < cols_.size(); ++i)
      if (cols_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  // The bytes of a CHAR or text column's value (empty when it is null); a
  // value cut or of an unknown length (SQL_NO_TOTAL) as far as its element
  // holds it.
  std::string_view bytes(size_t col, size_t row) const {
    const Col& c = cols_[col];
    const SQLLEN len = c.ind[row];
    if (len == SQL_NULL_DATA) return {};
    const SQLLEN cap = c.kind == kText ? c.width - 1 : c.width;
    return std::string_view(c.data.data() + row * static_cast<size_t>(c.width),
                            static_cast<size_t>(len >= 0 && len < cap ? len : cap));
  }
  int64_t integer(size_t col, size_t row) const {
    int64_t v;
    std::memcpy(&v, cols_[col].data.data() + row * 8, 8);
    return v;
  }
  // Row `row` of the latest rows into `sum`, its first `fields` columns (0: all).
  void add(RowSum* sum, size_t row, size_t fields = 0) const {
    for (size_t i = 0; i < cols_.size() && (fields == 0 || i < fields); ++i) {
      const Col& c = cols_[i];
      const SQLLEN len = c.ind[row];
      if (len == SQL_NULL_DATA) {
        sum->field("\\N");
        continue;
      }
      if (c.kind == kInteger) {
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, integer(i, row));
        sum->field(std::string_view(text, static_cast<size_t>(r.ptr - text)));
      } else {
        sum->field(bytes(i, row));
      }
    }
    sum->end_row();
  }

 private:
  enum Kind { kInteger, kBytes, kText };
  struct Col {
    std::string name;
    Kind kind = kText;
    SQLSMALLINT c_type = SQL_C_CHAR;
    SQLLEN width = 0;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
  };
  SQLHSTMT s_;
  size_t rowset_;
  std::vector<Col> cols_;
  SQLULEN got_ = 0;
  bool ok_ = false;
};

// Every row of `sql` on the DSN through SQLFetchScroll of `rowset` rows,
// bound as the stand-in binds (BoundRows), up to `limit` rows (0: all);
// with `sum`, each row's first `fields` columns go into it. The rows read,
// -1 on a failure.
inline int64_t odbc_rows_as_driver(const Odbc& db, const std::string& sql, int rowset, int64_t limit = 0,
                                   RowSum* sum = nullptr, size_t fields = 0) {
  SQLHSTMT s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s))) return -1;
  int64_t total = -1;
  if (SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    BoundRows rows(s, rowset);
    if (rows.ok()) {
      total = 0;
      int64_t n = 0;
      while ((!limit || total < limit) && (n = rows.next()) > 0) {
        if (sum)
          for (int64_t i = 0; i < n && (!limit || total + i < limit); ++i) rows.add(sum, static_cast<size_t>(i), fields);
        total += n;
      }
      if (n < 0) total = -1;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLEndTran(SQL_HANDLE_DBC, db.dbc, SQL_COMMIT);
  return total;
}

// A key column of a continuation select: its name, and whether its values
// are texts (CHAR) rather than integers.
struct KeyColumn {
  std::string name;
  bool text = false;
};

// The filter form of "the key after the values bound", as the driver writes
// the continuation of a table's reads: for one column "k > ?", for more
// "k1 >= ? AND NOT(k1 = ? AND (...))" with the rest compared as "at most"
// ("k2 < ? OR k2 = ? AND (...)", the last "kn <= ?"). Every column but the
// last takes two values.
inline std::string key_after(const std::vector<KeyColumn>& keys) {
  if (keys.size() == 1) return keys[0].name + " > ?";
  std::string rest = keys.back().name + " <= ?";
  for (size_t i = keys.size() - 2; i > 0; --i)
    rest = keys[i].name + " < ? OR " + keys[i].name + " = ? AND (" + rest + ")";
  return "(" + keys[0].name + " >= ? AND NOT (" + keys[0].name + " = ? AND (" + rest + ")))";
}

// The reads as the client's rule makes the driver do them: `sets`
// executions of the continuation select of `table` over `keys` (the
// columns of its unique index, in order) with `select_list`, prepared once,
// each fetching one set of `set_rows` rows bound as the driver binds them
// (BoundRows) from the last key of the set before (the first from below
// every key: integers from the least 4-byte integer, texts from ""). With `sum`,
// each row's first `fields` columns (0: all) go into it. The rows read, -1
// on a failure.
inline int64_t odbc_continuation(const Odbc& db, const std::string& table, const std::vector<KeyColumn>& keys,
                                 const std::string& select_list, int set_rows, int sets, RowSum* sum = nullptr,
                                 size_t fields = 0) {
  if (keys.empty()) return -1;
  std::string order;
  for (const KeyColumn& k : keys) order += (order.empty() ? "" : ", ") + k.name;
  const std::string sql = "SELECT " + select_list + " FROM " + table + " WHERE " + key_after(keys) + " ORDER BY " +
                          order + " LIMIT " + std::to_string(set_rows);
  // Every key's value (the last key's as its column reads), and the
  // parameters that take them: each key but the last twice.
  constexpr SQLLEN kTextCap = 256;
  struct Value {
    SQLINTEGER integer = INT32_MIN;
    char text[kTextCap] = "";
    SQLLEN ind = 0;
    int col = -1;
  };
  std::vector<Value> values(keys.size());
  SQLHSTMT s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s))) return -1;
  bool ok = SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
  SQLUSMALLINT param = 0;
  for (size_t k = 0; ok && k < keys.size(); ++k) {
    Value& v = values[k];
    if (keys[k].text) v.ind = SQL_NTS;
    for (int twice = k + 1 < keys.size() ? 2 : 1; ok && twice > 0; --twice)
      ok = keys[k].text ? SQL_SUCCEEDED(SQLBindParameter(s, ++param, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kTextCap - 1,
                                                         0, v.text, kTextCap, &v.ind))
                        : SQL_SUCCEEDED(SQLBindParameter(s, ++param, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                         &v.integer, 0, &v.ind));
  }
  std::unique_ptr<BoundRows> rows;
  int64_t total = ok ? 0 : -1;
  for (int set = 0; ok && set < sets; ++set) {
    if (!SQL_SUCCEEDED(SQLExecute(s))) {
      total = -1;
      break;
    }
    if (!rows) {
      rows = std::make_unique<BoundRows>(s, set_rows);
      for (size_t k = 0; rows->ok() && k < keys.size(); ++k)
        if ((values[k].col = rows->find(keys[k].name)) < 0) ok = false;
      if (!rows->ok() || !ok) {
        total = -1;
        break;
      }
    }
    int64_t n, last = 0;
    while ((n = rows->next()) > 0) {
      if (sum)
        for (int64_t i = 0; i < n; ++i) rows->add(sum, static_cast<size_t>(i), fields);
      const size_t end = static_cast<size_t>(n - 1);
      for (size_t k = 0; k < keys.size(); ++k) {
        Value& v = values[k];
        if (!keys[k].text) {
          v.integer = static_cast<SQLINTEGER>(rows->integer(static_cast<size_t>(v.col), end));
          continue;
        }
        const std::string_view b = rows->bytes(static_cast<size_t>(v.col), end);
        const size_t len = b.size() < kTextCap - 1 ? b.size() : kTextCap - 1;
        std::memcpy(v.text, b.data(), len);
        v.text[len] = '\0';
      }
      last += n;
    }
    SQLFreeStmt(s, SQL_CLOSE);
    if (n < 0) total = -1;
    if (n < 0 || last == 0) break;
    total += last;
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

// The table of the drivers' cursor-slot benchmarks in company 1: k (a
// long, unique index 1, column "t_k") and c (a string of kSlotText, "t_c"),
// each column completed by the layer's column operation.
constexpr int kSlotText = 20;
struct SlotTable {
  dbs_column cols[2] = {};
  dbs_column* parts[1] = {};
  dbs_index ix[1] = {};
  dbs_dd dd = {};
  DbsTable table = {};
  DbsCursor cursor = {};
  static constexpr int kRowSize = 4 + kSlotText;

  template <class ColumnOp>
  SlotTable(DbsSession* session, const char* name, ColumnOp column_op) {
    std::snprintf(cols[0].name, sizeof cols[0].name, "k");
    cols[0].type = cols[0].dd_type = DBS_T_LONG;
    cols[0].size = 4;
    cols[0].dbms_name = "t_k";
    std::snprintf(cols[1].name, sizeof cols[1].name, "c");
    cols[1].type = cols[1].dd_type = DBS_T_STRING;
    cols[1].size = kSlotText;
    cols[1].offset = 4;
    cols[1].dbms_name = "t_c";
    for (auto& c : cols) column_op(nullptr, &c);
    parts[0] = &cols[0];
    ix[0] = {nullptr, parts, 0, 1, 1, 0, 1};
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name);
    dd.columns = cols;
    dd.ntotal = 2;
    dd.indexes = ix;
    dd.nindexes = 1;
    dd.company = dd.phys_company = 1;
    dd.pool = dbs_dict_pool();
    table.session = session;
    table.dd = &dd;
    cursor.table = &table;
  }
};

// pgbench's select-only transaction (one read of `table` by a random key of
// 1..`rows`), prepared, one client, `reads` transactions, as `login` in the
// database `database`: the command line.
inline std::string pgbench_key_reads(const Cluster& c, const std::string& table, int rows, int reads,
                                     const std::string& login, const std::string& database) {
  const std::string script = c.top() + "/key_read.sql";
  std::ofstream(script) << "\\set k random(1, " << rows << ")\nSELECT t_k, t_c FROM " << table
                        << " WHERE t_k = :k;\n";
  return c.with_env("pgbench -n -M prepared -c 1 -t " + std::to_string(reads) + " -f " + script + " -U " + login +
                    " " + database + " >/dev/null 2>&1");
}

// The rows 1..`rows` of a SlotTable ("<k>\trow") in psql's copy format, in
// a file of the benchmark's folder: its name.
inline std::string slot_rows_file(const Cluster& c, int rows) {
  const std::string file = c.top() + "/rows.txt";
  std::ofstream out(file);
  for (int i = 1; i <= rows; ++i) out << i << "\trow\n";
  return file;
}

// The items of the locked-action benchmarks: the sample installation's
// items table of company 0 (kLockedItemsTable) holding the items I0000001
// to I0000100 alone (stock 1 to 100), each read by key with a lock and
// then updated (its stock one more) or deleted, with one commit.
constexpr int kLockedItems = 100;
constexpr char kLockedItemsTable[] = "kgrp.tobitm100000";

// The items table holding the locked actions' items alone: false when they
// were not made.
inline bool fresh_locked_items(const Cluster& c) {
  const std::string t = kLockedItemsTable;
  return sh(c.psql("TRUNCATE " + t + "; INSERT INTO " + t +
                   " SELECT 'I' || lpad(g::text, 7, '0'), 'item', g * 0.25, g, 0, 0 FROM generate_series(1, " +
                   std::to_string(kLockedItems) + ") g")) == 0;
}

// Whether the table is as a run leaves it: every stock one more, or no row.
inline bool locked_items_done(const Cluster& c, bool updated) {
  const int n = kLockedItems;
  const std::string check = updated ? "sum(t_stck) = " + std::to_string(n * (n + 1) / 2 + n) : "count(*) = 0";
  return sh(c.psql("SELECT 1 / (" + check + ")::int FROM " + std::string(kLockedItemsTable))) == 0;
}

// psql running the same statements in one transaction (each item read by
// key FOR UPDATE, then updated or deleted) from a script `name`.sql of the
// benchmark's folder: the command line.
inline std::string psql_locked_actions(const Cluster& c, const std::string& name, bool update) {
  const std::string file = c.top() + "/" + name + ".sql";
  const std::string t = kLockedItemsTable;
  std::ofstream out(file);
  out << "BEGIN;\n";
  for (int i = 1; i <= kLockedItems; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "I%07d", i);
    out << "SELECT * FROM " << t << " WHERE t_item = '" << key << "' FOR UPDATE;\n";
    if (update)
      out << "UPDATE " << t << " SET t_stck = t_stck + 1 WHERE t_item = '" << key << "';\n";
    else
      out << "DELETE FROM " << t << " WHERE t_item = '" << key << "';\n";
  }
  out << "COMMIT;\n";
  return c.with_env("psql -X -q -v ON_ERROR_STOP=1 -U kelo -d kgrp -f " + file + " >/dev/null");
}

}  // namespace udb5bench
