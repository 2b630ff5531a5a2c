// SQL Server table actions (slot 9): create and drop tables and indexes,
// clear, lock and count a table, clear its reference counters. The
// statements are made from the table's dictionary and its storage texts;
// data definition runs on the group connection (the group's login owns the
// group's database) and is granted to the group's role, data statements run
// on the session's connection. A statement's text is as long as it needs
// (a table of 1024 columns included), and every word of a storage text or
// the group's name that goes into it must be a plain name or number.
#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/MSQL/msql_table.h"
#include "db/servers/common/dbms_words.h"

using namespace msqlodbc;

namespace {

constexpr const char* kFile = "msql_table.cpp";
// Taken by create_indexes as "the whole set". DBS_T_CREATE_INDEX passes its caller's number
// through the same parameter, so an index numbered 9999 could not be built on its own.
constexpr int kAllIndexes = 9999;

// The low byte picks the name, so flag bits above it, such as 0x200 on an index action, do not
// matter. Past 10 the answer is "?", which keeps the lookup inside the array.
const char* kind_name(int32_t kind) {
  static const char* const names[] = {"",
                                      "MSQL_CREATE_TABLE",
                                      "MSQL_DROP_TABLE",
                                      "MSQL_CREATE_INDEX",
                                      "MSQL_DROP_INDEX",
                                      "MSQL_LOCK_TABLE",
                                      "MSQL_CLEAR_TABLE",
                                      "MSQL_NR_ROWS",
                                      "MSQL_GRANT_TABLE",
                                      "MSQL_CLEAR_REFCNT",
                                      "MSQL_SETUSER"};
  const int k = kind & 0xff;
  return k >= 0 && k <= 10 ? names[k] : "?";
}

int internal(int line, const char* what, int value) {
  drvhook::set_errno(215);
  dbs_exception(kFile, line, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, what, DBS_ARG_DEC, value);
  return -1;
}

// Null for a table without a session. session_statement and clear_refcnt use the result unchecked
// and rely on msql_exec_table having tested connected() first.
MsqlSession* session_of(const DbsTable* table) {
  return table->session ? static_cast<MsqlSession*>(table->session->dbms_private) : nullptr;
}

bool connected(const MsqlSession* ms) { return ms && (ms->conn.state & 0x3) != 0; }

// The table and index statements both take their column names from here, so the two agree on which
// name a column has in the database.
const char* column_name(const dbs_column* c) { return c->dbms_name && *c->dbms_name ? c->dbms_name : c->name; }

// Reports a storage word that is no plain name or number: 514, naming the
// storage-parameter file.
int bad_storage(const char* word, const std::string& value) {
  // The error report begun here is left open, so that callers can add to it; msql_exec_table ends
  // it on its failing returns.
  drvhook::set_errno(514);
  dbms_begin_error(kFile, __LINE__, "MSQL Error");
  drvhook::mesg("\nStorage value '%s' of %s in file '%s' is not allowed.", value.c_str(), word,
                dbs_server && dbs_server->text_files[3] ? dbs_server->text_files[3] : "msql_storage_param");
  return -1;
}

// The keyword (upper or lower case) in the text: where its value starts
// (blanks and tabs skipped), or none.
const char* after_word(const char* text, const char* upper, const char* lower) {
  // The two spellings are searched separately and the earlier hit wins: in "fillfactor 80
  // FILLFACTOR 90" the value is 80. A mixed-case "Fillfactor" is not found.
  const char* p = std::strstr(text, upper);
  const char* q = std::strstr(text, lower);
  const char* at = !p ? q : !q ? p : std::min(p, q);
  if (!at) return nullptr;
  // The length of the upper-case word serves for both spellings, so a pair passed in must be
  // equally long.
  at += std::strlen(upper);
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

std::string word_at(const char* p) {
  const char* e = p;
  while (*e && *e != ' ' && *e != '\t' && *e != '\n') ++e;
  return std::string(p, e);
}

// The storage text of the table (object "T") or of an index ("I<n>").
int storage_text(const dbs_dd* dd, const char* object, std::string* out) {
  char text[1024] = "";
  // One byte longer than the field and zero-filled, so the copy is terminated even when the name
  // fills the whole field.
  char table[sizeof dd->table_name + 1] = {};
  std::memcpy(table, dd->table_name, sizeof dd->table_name);
  if (qdb_get_storage_param(table, dd->company, object, text, sizeof text) < 0) return -1;
  *out = text;
  return 0;
}

// The numbers of a storage text: CLUSTER and OPT_ROWS digits, FILLFACTOR
// 1 to 100; FILEGROUP is checked where its clause is made.
int check_numbers(const std::string& text) {
  const struct {
    const char *upper, *lower;
    int low, high;
  } words[] = {{"CLUSTER", "cluster", 0, 9999}, {"OPT_ROWS", "opt_rows", 0, 1000000000},
               {"FILLFACTOR", "fillfactor", 1, 100}};
  for (const auto& w : words) {
    const char* p = after_word(text.c_str(), w.upper, w.lower);
    // A missing keyword is no error; its clause or option is simply not set by this text.
    if (!p) continue;
    const std::string v = word_at(p);
    // Both tests must come before std::stoll, which throws on text that is no number or is out of
    // range; ten characters always fit a long long. "FILLFACTOR 120" passes here and is then
    // refused because 120 is above 100.
    if (!dbms_plain_word(v.data(), v.size(), true) || v.size() > 10) return bad_storage(w.upper, v);
    const long long n = std::stoll(v);
    if (n < w.low || n > w.high) return bad_storage(w.upper, v);
  }
  return 0;
}

// " ON <filegroup>" of a storage text ("PRIMARY" and "DEFAULT" in
// brackets); empty without FILEGROUP.
int filegroup_clause(const std::string& text, std::string* out) {
  const char* p = after_word(text.c_str(), "FILEGROUP", "filegroup");
  if (!p) return 0;
  std::string rest = p;
  // PRIMARY and DEFAULT are reserved words in SQL Server and need brackets as filegroup names.
  // Both have seven letters, so substr(7) keeps what follows either one: "primary FILLFACTOR 80"
  // becomes "[PRIMARY] FILLFACTOR 80", and word_at then cuts it to "[PRIMARY]".
  for (const char* w : {"PRIMARY", "DEFAULT"}) {
    std::string lower(w);
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    if (rest.find(w) != std::string::npos || rest.find(lower) != std::string::npos) {
      rest = std::string("[") + w + "]" + (rest.size() > 7 ? rest.substr(7) : "");
      break;
    }
  }
  const std::string value = word_at(rest.c_str());
  // The bracketed forms would not count as plain names, so they are let through by exact
  // comparison. Any other value goes into the statement unquoted and has to pass the word test.
  const bool bracketed = value == "[PRIMARY]" || value == "[DEFAULT]";
  if (!bracketed && !dbms_plain_word(value.data(), value.size(), false)) return bad_storage("FILEGROUP", value);
  *out += " ON " + value;
  return 0;
}

// Copies the value without testing it, so check_numbers must have accepted the same text before;
// msql_table_sql calls them in that order.
int fillfactor_clause(const std::string& text, std::string* out) {
  const char* p = after_word(text.c_str(), "FILLFACTOR", "fillfactor");
  if (!p) return 0;
  *out += " WITH FILLFACTOR=" + word_at(p);
  return 0;
}

}  // namespace

// dbms_length is larger than the declared size, by 1 for CHAR and BINARY and by 5 for VARCHAR and
// VARBINARY: a length of 21 gives CHAR(20), a length of 25 gives VARCHAR(20). For a type not
// listed, *out stays as it was and the result is -1 with error 215.
int msql_column_type_text(const dbs_column* c, std::string* out) {
  char text[40];
  switch (c->dbms_sql_type) {
    case SQL_CHAR: std::snprintf(text, sizeof text, "%s(%d)", "CHAR", c->dbms_length - 1); break;
    case SQL_VARCHAR: std::snprintf(text, sizeof text, "%s(%d)", "VARCHAR", c->dbms_length - 5); break;
    case SQL_BINARY: std::snprintf(text, sizeof text, "%s(%d)", "BINARY", c->dbms_length - 1); break;
    case SQL_VARBINARY: std::snprintf(text, sizeof text, "%s(%d)", "VARBINARY", c->dbms_length - 5); break;
    case SQL_INTEGER: std::snprintf(text, sizeof text, "INTEGER"); break;
    case SQL_SMALLINT: std::snprintf(text, sizeof text, "SMALLINT"); break;
    case SQL_TINYINT: std::snprintf(text, sizeof text, "TINYINT"); break;
    case SQL_REAL: std::snprintf(text, sizeof text, "REAL"); break;
    case 6:
    case SQL_DOUBLE: std::snprintf(text, sizeof text, "FLOAT"); break;
    case SQL_TIMESTAMP: std::snprintf(text, sizeof text, "DATETIME"); break;
    default: return internal(__LINE__, "msql_column_type_text", c->dbms_sql_type);
  }
  *out = text;
  return 0;
}

// Makes the text and runs nothing. The low byte of kind selects the statement, and the bits above
// it modify an index. After a result of -1, *sql may hold half a statement, for example a CREATE
// TABLE whose filegroup was refused, and must not be executed.
int msql_table_sql(DbsTable* table, int32_t kind, int32_t argument, std::string* sql) {
  const dbs_dd* dd = table->dd;
  const char* name = dd->phys_name && *dd->phys_name ? dd->phys_name : dd->table_name;
  std::string storage;
  switch (kind & 0xff) {
    case MSQL_CREATE_TABLE: {
      *sql = std::string("CREATE TABLE ") + name + " (";
      // An INTEGER column a and a CHAR column b of length 11 give "(a INTEGER NOT NULL,b CHAR(10)
      // NOT NULL)". A column without a usable type stops the whole statement.
      for (int i = 0; i < dd->ntotal; ++i) {
        const dbs_column* c = &dd->columns[i];
        std::string type;
        if (msql_column_type_text(c, &type) != 0) return -1;
        *sql += std::string(i ? "," : "") + column_name(c) + " " + type + " NOT NULL";
      }
      *sql += ")";
      if (storage_text(dd, "T", &storage) != 0 || check_numbers(storage) != 0 ||
          filegroup_clause(storage, sql) != 0)
        return -1;
      break;
    }
    case MSQL_DROP_TABLE: *sql = std::string("DROP TABLE ") + name; break;
    case MSQL_CREATE_INDEX: {
      const dbs_index* ix = dbs_dict_index_by_number(dd, argument);
      if (!ix) {
        drvhook::set_errno(103);
        return internal(__LINE__, "index", argument);
      }
      // Two storage texts play a part: the table's own says which index is clustered, the index's
      // text, read further down, gives fill factor and filegroup.
      std::string table_storage;
      if (storage_text(dd, "T", &table_storage) != 0 || check_numbers(table_storage) != 0) return -1;
      const MsqlTableOptions options = msql_parse_table_options(table_storage.c_str());
      const char* index_name = msql_index_name(dd, argument, kind & MSQL_INDEX_DESCENDING);
      if (!index_name) return -1;
      *sql = std::string("CREATE ") + (ix->dupl ? "" : "UNIQUE ") +
             (argument == options.clustered_index ? "CLUSTERED " : "NONCLUSTERED ") + "INDEX " + index_name + " ON " +
             name + " (";
      // Bit 0x200 leaves the key parts ascending: parts a and b give "(a,b)" with it and "(a
      // DESC,b DESC)" without it.
      for (int p = 0; p < ix->nparts; ++p)
        *sql += std::string(p ? "," : "") + column_name(ix->parts[p]) + ((kind & 0x200) ? "" : " DESC");
      *sql += ")";
      char object[16];
      std::snprintf(object, sizeof object, "I%d", argument);
      // The clauses are appended in the order SQL Server's CREATE INDEX syntax wants, WITH before
      // ON, and after check_numbers has passed the values.
      if (storage_text(dd, object, &storage) != 0 || check_numbers(storage) != 0 ||
          fillfactor_clause(storage, sql) != 0 || filegroup_clause(storage, sql) != 0)
        return -1;
      break;
    }
    // 1=2 is never true, so the count is 0 whatever the table holds; the statement is sent for its
    // table hint. Argument 2 asks for TABLOCK, any other value for TABLOCKX.
    case MSQL_LOCK_TABLE:
      *sql = std::string("SELECT count(*) from ") + name + " (" + (argument == 2 ? "TABLOCK" : "TABLOCKX") + ") where 1=2";
      break;
    case MSQL_CLEAR_TABLE: *sql = std::string("DELETE from ") + name; break;
    // NOLOCK lets the count run without waiting for writers, so it can include rows that are not
    // committed yet.
    case MSQL_NR_ROWS: *sql = std::string("SELECT count(*) FROM ") + name + " (NOLOCK)"; break;
    case MSQL_GRANT_TABLE: {
      // The role's name is the group's name with a "g" added: group "sales" is granted as
      // "salesg". The name goes in unquoted, hence the test before the text is made.
      const std::string& group = msql_server_info()->group_name;
      if (!dbms_plain_word(group.data(), group.size(), false)) {
        drvhook::set_errno(514);
        dbms_begin_error(kFile, __LINE__, "MSQL Error");
        drvhook::mesg("\nGroup name '%s' in file '%s' is not a plain name.", group.c_str(),
                      dbs_server && dbs_server->text_files[0] ? dbs_server->text_files[0] : "msql_users");
        return -1;
      }
      *sql = std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON ") + name + " TO " + group + "g";
      break;
    }
    case MSQL_CLEAR_REFCNT: {
      // Both counters must exist, as the statement sets and tests the two together. Its condition
      // leaves rows alone whose counters are already 0.
      if (!dd->refcntd_column || !dd->refcntu_column) return internal(__LINE__, "reference counters", 0);
      const std::string d = column_name(dd->refcntd_column), u = column_name(dd->refcntu_column);
      *sql = std::string("UPDATE ") + name + " SET " + d + "=0, " + u + "=0 where " + d + " != 0 or " + u + " != 0";
      break;
    }
    case MSQL_SETUSER:
      // never with a login here: the table actions run as their connection's login
      *sql = "SETUSER";
      break;
    default: return internal(__LINE__, "msql_table_sql", kind);
  }
  drvhook::log(0x100, "\n\nSQL> %s\n", sql->c_str());
  return 0;
}

namespace {

// The group connection, opened on demand.
MsqlConnection* group_connection(DbsTable* table) {
  MsqlServerInfo* server = msql_server_info();
  MsqlEnv* env = server->env;
  if (!env) return nullptr;
  if (!env->group) {
    // Allocated once and kept in the environment. If connecting fails below, the object stays
    // there and the next call finds it and tries to connect again.
    env->group = new (std::nothrow) MsqlConnection;
    if (!env->group) {
      drvhook::set_errno(501);
      return nullptr;
    }
  }
  if ((env->group->state & 0x3) == 0 && msql_connect_session(server, session_of(table), 0) != 0) return nullptr;
  return env->group;
}

// Ends the group connection's transaction. Without an open group connection there is nothing to
// end, and that counts as success.
int group_transact(bool commit) {
  MsqlEnv* env = msql_server_info()->env;
  if (!env || !env->group || (env->group->state & 0x3) == 0) return 0;
  // A rollback usually follows a failure, so the code of that failure is put back afterwards.
  // After a commit the code is left as msql_transact set it, for the caller to see.
  const int32_t code = drvhook::get_errno();
  const int r = msql_transact(commit ? 2 : 1, env->henv, env->group);
  // Cleared on success alone: after a failed commit or rollback the connection still counts as
  // having uncommitted work.
  if (r == 0) env->group->state &= ~MSQL_UNCOMMITTED;
  if (!commit) drvhook::set_errno(code);
  return r;
}

// Returns -1 whatever the rollback gave, so that a failing caller can return this call directly.
int rollback_group() {
  group_transact(false);
  return -1;
}

int create_one_index(DbsTable* table, const dbs_index& ix) {
  // An inactive index is passed over as a success, so it does not stop the others from being
  // built.
  if (!ix.status) {
    drvhook::debug("\nIndex %d on table %s not active.", ix.number, table->dd->phys_name);
    return 0;
  }
  // SQL Server indexes are made in their ascending form only: the layer's
  // index-option query asks for no descending one
  if (owner_execute(table, 0, MSQL_CREATE_INDEX | 0x200, ix.number) != 0) {
    if (drvhook::get_errno() == 507) drvhook::set_errno(108);
    // This undoes all uncommitted work on the group connection. Under create_table that includes
    // the new table and its grant, not just this index.
    return rollback_group();
  }
  return 0;
}

int create_indexes(DbsTable* table, int number, const MsqlTableOptions& options) {
  // With index creation switched off in the storage text, even an unknown number returns success.
  // Nothing is committed in this function; create_table and msql_exec_table do that after it.
  if (!options.index_creation) return 0;
  dbs_dd* dd = table->dd;
  // Asking for all counts as found from the start, so a table that has no indexes succeeds.
  bool found = number == kAllIndexes;
  for (int i = 0; i < dd->nindexes; ++i) {
    if (number != kAllIndexes && dd->indexes[i].number != number) continue;
    found = true;
    if (create_one_index(table, dd->indexes[i]) != 0) return -1;
  }
  if (!found) {
    drvhook::set_errno(103);
    dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DEC, number);
    // Set a second time so that the caller finds 103 whatever the exception call left behind.
    drvhook::set_errno(103);
    return -1;
  }
  return 0;
}

// Table, grant and indexes are made in one transaction on the group connection and committed at
// the end, so a failure at any step leaves none of them. A nonzero argument skips the indexes;
// they must then be requested later with DBS_T_CREATE_INDEX.
int create_table(DbsTable* table, int32_t argument, const MsqlTableOptions& options) {
  drvhook::debug("\n>>msql_create_table ");
  if (owner_execute(table, 0, MSQL_CREATE_TABLE, argument) != 0) {
    if (drvhook::get_errno() == 506) {
      dbms_begin_error(kFile, __LINE__, "MSQL Error");
      drvhook::mesg("\nExecuting Create Table failed.");
    }
    return rollback_group();
  }
  if (owner_execute(table, 0, MSQL_GRANT_TABLE, argument) != 0) return rollback_group();
  if (argument != 0) {
    // the table is going to be loaded: rows go in as array inserts, the
    // indexes come later
    msql_settings().msql_init |= MSQL_ARRAY_INSERT;
    // The dialect is fetched, changed in one field and set again, which keeps its other settings.
    // This function does not switch array inserts off afterwards.
    QdbDialect d = qdb_dialect();
    d.array_insert = true;
    qdb_set_dialect(d);
    drvhook::debug("\nDriver set with Array Inserts");
  } else if (create_indexes(table, kAllIndexes, options) != 0) {
    // No rollback is needed here, as create_one_index has already done it.
    return -1;
  }
  if (group_transact(true) != 0) return rollback_group();
  drvhook::debug("\nmsql_create_table Done...<<");
  return 0;
}

int drop_table(DbsTable* table) {
  int r = owner_execute(table, 0, MSQL_DROP_TABLE, 0);
  // Saved before the transaction ends, so that a failed drop keeps its own code. If the drop
  // worked but the commit failed, the saved code is 0 and the commit's code stands.
  const int32_t code = drvhook::get_errno();
  if (group_transact(r == 0) != 0) r = -1;
  if (r != 0 && code) drvhook::set_errno(code);
  // Done after a failure too, while owner_execute resets this for successful statements only.
  table->dbms_cached = 0;
  drvhook::debug("\nmsql_drop_table Ret %d<<", r);
  return r;
}

// A statement of the session's connection executed directly on a handle of
// its own; with `count` the first column of its row.
int session_statement(DbsTable* table, const std::string& sql, int32_t* count) {
  MsqlEnv* env = msql_server_info()->env;
  MsqlConnection* conn = &session_of(table)->conn;
  SQLHSTMT h = 0;
  // value and indicator are bound to the handle by address and filled by the fetch, so they must
  // live until the handle is freed.
  int32_t value = 0;
  SQLLEN indicator = 0;
  int r = msql_alloc_stmt(env, conn, &h);
  if (r == 0 && !count)
    r = msql_set_stmt_attr(env, conn, h, SQL_ATTR_CURSOR_TYPE, static_cast<intptr_t>(SQL_CURSOR_FORWARD_ONLY),
                           MSQL_CALL_CURSOR_TYPE);
  if (r == 0 && count) r = msql_bind_col(env, conn, h, 1, SQL_C_LONG, &value, 4, &indicator);
  if (r == 0) r = msql_exec_direct(env, conn, h, sql.c_str());
  if (r == 0 && count) r = msql_fetch(env, conn, h, nullptr);
  // Freeing the handle may change the error code, so the statement's own outcome is saved before
  // and restored after.
  const int32_t code = drvhook::get_errno();
  if (h) msql_free_stmt_handle(env, conn, &h);
  drvhook::set_errno(code);
  if (count) *count = r == 0 ? value : 0;
  return r;
}

int lock_table(DbsTable* table) {
  drvhook::debug("\n>>msql_lock_table ");
  std::string sql;
  // always exclusive: mode 1
  if (msql_table_sql(table, MSQL_LOCK_TABLE, 1, &sql) != 0) return -1;
  if (session_statement(table, sql, nullptr) == 0) return 0;
  const int32_t code = drvhook::get_errno();
  // The same mapping as in owner_execute, so callers get 113 from either path.
  if (code == 107) drvhook::set_errno(113);
  // Codes below 1000 are passed on through errno without a message here; the statement text is
  // logged for the higher ones.
  if (code >= 1000) {
    msql_log_fatal_sql(sql.c_str());
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nLock table %s failed.", table->dd->phys_name);
  }
  return -1;
}

int clear_table(DbsTable* table) {
  std::string storage;
  if (storage_text(table->dd, "T", &storage) != 0) return -1;
  // The lock is taken before the delete, and both run on the session's connection (owner 1), so
  // the delete is not held up by its own lock. Neither is committed here.
  if (lock_table(table) != 0) return -1;
  // Code 110 does not count as a failure here or in clear_refcnt; it is reset to 0 so that the
  // caller does not mistake it for one.
  if (owner_execute(table, 1, MSQL_CLEAR_TABLE, 0) != 0 && drvhook::get_errno() != 110) return -1;
  drvhook::set_errno(0);
  drvhook::debug("\nmsql_clear_table Done...<<");
  return 0;
}

int count_rows(DbsTable* table, int32_t* argument) {
  drvhook::debug("\n>>msql_count_rows ");
  *argument = 0;
  std::string sql;
  if (msql_table_sql(table, MSQL_NR_ROWS, 0, &sql) != 0) return -1;
  // On failure session_statement sets the count to 0, so the caller never sees a partial number.
  if (session_statement(table, sql, argument) != 0) {
    if (drvhook::get_errno() >= 1000) {
      msql_log_fatal_sql(sql.c_str());
      dbms_begin_error(kFile, __LINE__, "MSQL Error");
      drvhook::mesg("\nGetting the Count of rows in the table %s failed.", table->dd->phys_name);
    }
    return -1;
  }
  drvhook::debug("--> %ld", static_cast<long>(*argument));
  return 0;
}

int clear_refcnt(DbsTable* table) {
  drvhook::debug("\n>>msql_clear_refcnt ");
  std::string sql;
  if (msql_table_sql(table, MSQL_CLEAR_REFCNT, 0, &sql) != 0) return -1;
  if (msql_exec_immediate(msql_server_info()->env, &session_of(table)->conn, sql.c_str()) == 0) return 0;
  const int32_t code = drvhook::get_errno();
  if (code == 110) {
    drvhook::set_errno(0);
    return 0;
  }
  if (code >= 1000) {
    msql_log_fatal_sql(sql.c_str());
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nFailure clearing ref cnt in table '%s'.", table->dd->phys_name);
  }
  return -1;
}

}  // namespace

// Makes one statement and runs it on the session's connection for owner 1, otherwise on the
// group's, which is opened if need be. Work on the group connection stays uncommitted until the
// caller ends it with group_transact.
int owner_execute(DbsTable* table, int owner, int32_t kind, int32_t argument) {
  const char* word = owner == 1 ? "User" : "Group";
  MsqlEnv* env = msql_server_info()->env;
  MsqlSession* ms = session_of(table);
  MsqlConnection* holder = owner == 1 ? (ms ? &ms->conn : nullptr) : group_connection(table);
  if (!env || !holder) return -1;
  drvhook::debug("\n>>owner_execute Table <%s> Login name %s Action %d Arg %d", table->dd->phys_name, word,
                 static_cast<int>(kind), static_cast<int>(argument));
  // Must be 0 before the statement runs: success is judged below by the error code, not by what
  // msql_exec_immediate returns.
  drvhook::set_errno(0);
  std::string sql;
  if (msql_table_sql(table, kind, argument, &sql) != 0) return -1;
  msql_exec_immediate(env, holder, sql.c_str());
  // Marked even when the statement failed, since a transaction may be open all the same;
  // group_transact removes the mark.
  if (owner == 0) holder->state |= MSQL_UNCOMMITTED;
  int32_t code = drvhook::get_errno();
  if (code == 0) {
    if (owner == 0) table->dbms_cached = 0;  // a definition statement changed what it may have cached
    drvhook::debug("\nowner_execute Done...<<");
    return 0;
  }
  if (code == 850 && owner == 0 && ms && (ms->conn.state & 0x3)) {
    // the group's transaction is gone: the session's work goes with it
    msql_transact(1, env->henv, &ms->conn);
    // The rollback may have changed the code; 850 is put back so that it is reported below and
    // reaches the caller.
    drvhook::set_errno(code);
  }
  if (code == 107) {
    drvhook::set_errno(113);
    return -1;
  }
  // Other codes return without a message because callers treat them specially: create_one_index
  // turns 507 into 108, create_table adds its own text for 506, and clear_table accepts 110.
  if (code >= 1000 || code == 850) {
    msql_log_fatal_sql(sql.c_str());
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nExecute '%s' statement failed [Owner: %s, Arg %d]", kind_name(kind), word,
                  static_cast<int>(argument));
  }
  return -1;
}

int msql_exec_table(DbsCursor* cursor, int32_t action, int32_t* argument) {
  DbsTable* table = cursor->table;
  const int32_t code = action & 0xff;
  std::string storage;
  // The table's storage text is tested before the action is looked at, so a bad value stops even a
  // count or a drop.
  if (storage_text(table->dd, "T", &storage) != 0 || check_numbers(storage) != 0) {
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nUnable to get table info");
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  const MsqlTableOptions options = msql_parse_table_options(storage.c_str());
  if (!connected(session_of(table))) {
    dbms_begin_error(kFile, __LINE__, "MSQL Error");
    drvhook::mesg("\nTable action %s cannot be executed for table %s as MSQL connection does not exist for the session %s",
                  dbs_table_action_name(code), table->dd->phys_name, table->session ? table->session->name : "");
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  // A missing argument acts as 0: create table then builds the indexes at once, and a row count is
  // made but its result dropped.
  int32_t none = 0;
  if (!argument) argument = &none;
  int r;
  switch (code) {
    case DBS_T_CREATE_INDEX:
      r = create_indexes(table, *argument, options);
      // create_indexes leaves its work uncommitted, so it is committed here, once for all the
      // indexes built.
      if (r == 0 && group_transact(true) != 0) r = rollback_group();
      if (r == 0) drvhook::debug("\nmsql_create_index Done...<<");
      break;
    case DBS_T_DROP_INDEX: return 0;
    case DBS_T_CREATE_TABLE: r = create_table(table, *argument, options); break;
    case DBS_T_CLEAR_TABLE: r = clear_table(table); break;
    case DBS_T_DROP_TABLE: r = drop_table(table); break;
    case DBS_T_LOCK_TABLE: r = lock_table(table); break;
    case DBS_T_NR_ROWS: r = count_rows(table, argument); break;
    case DBS_T_CLR_REF_CNT: r = clear_refcnt(table); break;
    default: r = internal(__LINE__, "msql_exec_table", code);
  }
  // Ends the report that a failing step may have begun; the early returns above end their own.
  if (r != 0) dbms_end_error(kFile, __LINE__);
  return r;
}
