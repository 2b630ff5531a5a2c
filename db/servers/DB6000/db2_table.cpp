// DB2 table actions (create and drop tables and indexes, clear, lock, count
// rows, clear reference counters), the statements they run, the DB2 names
// of tables and indexes, and the single-row table of constant selects.
// Data-definition statements run on the group connection and are committed
// at once; row statements of table actions run on the session connection.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/servers/common/dbms_words.h"

using namespace db2cli;

namespace {

// Passed with the line number to the error calls below, so that a report names the place where it
// was raised.
constexpr const char* kFile = "db2_table.cpp";
// An index number with this value means all active indexes of the table; see create_indexes.
constexpr int kAllIndexes = 9999;

// The low nine bits of an action hold the statement kind. The two direction bits lie above them
// and are ORed onto kCreateIndex, so a descending index is 3 | 0x400 = 0x403. A new kind must stay
// below 0x200, or the mask 0x1ff would cut it.
enum : int32_t {
  kCreateTable = 1,
  kDropTable = 2,
  kCreateIndex = 3,
  kLockTable = 5,
  kClearTable = 6,
  kCountRows = 7,
  kGrant = 8,
  kClearRefs = 9,
  kAscending = 0x200,
  kDescending = 0x400,
};

// Name of a statement for error messages. The mask drops the direction bits, so both forms of an
// index (0x203 and 0x403) give DB2_CRIDX.
const char* statement_name(int kind) {
  switch (kind & 0x1ff) {
    case kCreateTable: return "DB2_CRTBL";
    case kDropTable: return "DB2_DRTBL";
    case kCreateIndex: return "DB2_CRIDX";
    case kLockTable: return "DB2_LOCK";
    case kClearTable: return "DB2_CLTBL";
    case kCountRows: return "DB2_NRROWS";
    case kGrant: return "DB2_GRANT";
    case kClearRefs: return "DB2_CLREF";
    default: return "?";
  }
}

// Lock mode of each session table, until its transaction ends.
std::unordered_map<const DbsTable*, int> g_locks;

// True when the settings select DB2 on MVS, where index names, grants and index storage are
// written differently.
bool mvs() { return db2_settings.init & DB2_INIT_MVS; }

// Points into the server info's own string, so the caller must not free it or keep it past a
// change of that info. Without server info or a group it gives an empty text, not null.
const char* group_name() {
  QdbServerInfo* info = db2::server_info();
  return info && info->group ? info->group->name.c_str() : "";
}

// Reports an internal error with code 215. The caller passes its own __LINE__, so that the report
// names the caller's place, and can return the result directly because it is -1 in every case.
int internal(int line, const char* what, int value) {
  db2::set_errno(215);
  dbs_exception(kFile, line, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, what, DBS_ARG_DEC, value);
  return -1;
}

// A value of the storage text after `keyword` (upper case, else lower
// case): from the first character after blanks and tabs to the next blank.
// Only identifiers and numbers reach a statement; anything else is refused.
int storage_value(const char* text, const char* upper, const char* lower, std::string* value, bool* found) {
  *found = false;
  // This is a plain substring search without a test for word boundaries, so a new keyword must not
  // occur inside another word of the storage text. The upper case form is looked for in the whole
  // text first; mixed case is not found.
  const char* p = std::strstr(text, upper);
  const char* kw = upper;
  if (!p) {
    p = std::strstr(text, lower);
    kw = lower;
  }
  // A missing keyword is no error: the result is 0 with found still false, and the caller leaves
  // the clause out.
  if (!p) return 0;
  p += std::strlen(kw);
  while (*p == ' ' || *p == '\t') ++p;
  const char* b = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
  // With the text "T_SPACE  TS1 I_SPACE TS2" and the keyword T_SPACE, the two blanks are skipped
  // and the value is "TS1". A newline ends a value too, but is not skipped before one, so a
  // keyword at the end of its line gives an empty value to the check below.
  value->assign(b, p);
  // The value is pasted into the statement unquoted, so it has to pass as a name or as a number
  // before it is handed on.
  if (!db2::plain_word(value->data(), value->size(), false) && !db2::plain_word(value->data(), value->size(), true)) {
    db2::set_errno(514);
    dbms_begin_error(kFile, __LINE__, "Storage");
    db2::mesg("\nStorage value '%s' of %s in file '%s' is neither a name nor a number.", value->c_str(), upper,
              db2::server_info()->storage_param_path.c_str());
    return -1;
  }
  *found = true;
  return 0;
}

// Appends " <clause> value" when the keyword is in the storage text.
int storage_clause(const char* text, const char* upper, const char* lower, const char* clause, std::string* out) {
  std::string value;
  bool found = false;
  // On a refused value nothing has been appended, and the -1 makes the caller give up the whole
  // statement.
  if (storage_value(text, upper, lower, &value, &found) != 0) return -1;
  // The clause brings its own blanks on both sides: " IN " and "TS1" append " IN TS1".
  if (found) *out += std::string(clause) + value;
  return 0;
}

// Reads the storage text of one object of the table, "T" for the table itself or "I" with a number
// for an index, for the table's company.
int table_storage(const dbs_dd* dd, const char* object, char* out, size_t size) {
  // One byte longer than the field and zeroed, so the name is terminated even when it fills the
  // whole field.
  char name[sizeof dd->table_name + 1] = {};
  std::memcpy(name, dd->table_name, sizeof dd->table_name);
  return qdb_get_storage_param(name, dd->phys_company, object, out, size);
}

// Gives one column of a CREATE TABLE list, for example "qty INTEGER NOT NULL". For a type without
// a DB2 counterpart it returns an empty text and puts the type into bad. Otherwise bad is left as
// it was, so the caller has to set it to 0 first.
std::string column_definition(const dbs_column* c, int* bad) {
  const char* name = c->dbms_name ? c->dbms_name : c->name;
  char text[128];
  // The types here have to agree with the buffers that the value conversion fills: a one-byte
  // number goes into a SMALLINT, and a time, kept as a number in the row, becomes a TIMESTAMP.
  switch (c->type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT: std::snprintf(text, sizeof text, "%s SMALLINT", name); break;
    case DBS_T_LONG: std::snprintf(text, sizeof text, "%s INTEGER", name); break;
    case DBS_T_FLOAT: std::snprintf(text, sizeof text, "%s FLOAT", name); break;
    case DBS_T_DOUBLE: std::snprintf(text, sizeof text, "%s DOUBLE", name); break;
    case DBS_T_DATE: std::snprintf(text, sizeof text, "%s DATE", name); break;
    case DBS_T_TIME: std::snprintf(text, sizeof text, "%s TIMESTAMP", name); break;
    case DBS_T_STRING:
    // The length is that of the DBMS column, which can differ from the size in the stored row.
    case DBS_T_TSTRING: std::snprintf(text, sizeof text, "%s %s(%d)%s", name, "CHAR", c->dbms_length, ""); break;
    case DBS_T_RAW:
      // FOR BIT DATA keeps DB2 from converting the bytes between code pages, which would change
      // raw values.
      std::snprintf(text, sizeof text, "%s %s(%d)%s", name, "CHAR", c->dbms_length, " FOR BIT DATA");
      break;
    default:
      *bad = c->type;
      return "";
  }
  // No column takes NULL, so an empty value has to be stored as a real one, such as 0001-01-01 for
  // an empty date.
  return std::string(text) + " NOT NULL";
}

// The statement text into the shared buffer; -1 when it does not fit.
int put_sql(const std::string& text) {
  // The buffer is shared by all statements. Its text stays there after execution, and the error
  // paths log it from there, so no other statement may be built between a failure and its report.
  char* buffer = db2_sql_buffer();
  // The comparison is >= because the closing zero byte needs room too: a buffer of 100 bytes takes
  // a text of 99 at most.
  if (!buffer || text.size() >= db2_sql_buffer_size()) {
    db2::set_errno(215);
    dbms_begin_error(kFile, __LINE__, "Sql buffer");
    db2::mesg("\nStatement of %zu bytes does not fit the SQL buffer.", text.size());
    return -1;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  db2::logf(DBS_LOG_SQL, "\nSQL> %s\n", buffer);
  return 0;
}

// Turns a lock mode into the word for LOCK TABLE. Modes other than 1 and 2 are an internal error
// and leave the text unset, so 0 has to be replaced before it gets here.
int lock_mode_text(int mode, const char** text) {
  if (mode == 1) *text = "EXCLUSIVE";
  else if (mode == 2) *text = "SHARE";
  else return internal(__LINE__, "lock mode", mode);
  return 0;
}

// True when the session has DB2 data and a connection that is not closed. The table actions rely
// on this check having passed before they use the session's connection.
bool session_open(DbsSession* session) {
  Db2Session* ds = db2_session_of(session);
  return ds && ds->conn && ds->conn->state != DB2_CONN_CLOSED;
}

// Rolls the group connection back, keeping the failure's code; -1.
int rollback_group() {
  // The rollback can set an error code of its own, so the code of the failure is taken first and
  // put back afterwards.
  const int32_t code = db2::get_errno();
  db2_group_transact(false);
  db2::set_errno(code);
  return -1;
}

// The ascending and descending forms of an index (with bidirectional
// indexes the ascending one alone, which scans both ways); an index that
// exists already is a key that exists (108). A failure rolls back.
int make_index(DbsTable* table, const dbs_index& ix) {
  // The ascending form comes first, so that the break below leaves exactly that one when indexes
  // can be scanned both ways.
  for (int form : {kAscending, kDescending}) {
    if ((db2_settings.init & DB2_INIT_BIDI) && form == kDescending) break;
    if (owner_execute(table, Db2Which::Group, kCreateIndex | form, ix.number) != 0) {
      // The code is translated before the rollback, which keeps the code it finds, so the caller
      // sees 108.
      if (db2::get_errno() == 507) db2::set_errno(108);
      // The rollback takes back everything not yet committed on the group connection: the
      // ascending form, the indexes made before this one and, when called from create_table, the
      // table and its grant.
      return rollback_group();
    }
  }
  return 0;
}

// Creates one index by its number, or all active ones for kAllIndexes, in a single transaction on
// the group connection. Either all of them are committed at the end or a failure takes them all
// back.
int create_indexes(DbsTable* table, int number) {
  db2::debug("\n>>db2_create_index ");
  dbs_dd* dd = table->dd;
  // A request for all indexes counts as found from the start, so a table without any index is not
  // an error.
  bool found = number == kAllIndexes;
  for (int i = 0; i < dd->nindexes; ++i) {
    const dbs_index& ix = dd->indexes[i];
    if (number != kAllIndexes && ix.number != number) continue;
    found = true;
    // An inactive index is passed over, yet counts as found: asking for it by number succeeds
    // without creating anything.
    if (!ix.status) {
      db2::debug("\nIndex %d on table %s not active.", ix.number, dd->phys_name);
      continue;
    }
    if (make_index(table, ix) != 0) return -1;
  }
  if (!found) {
    db2::set_errno(103);
    dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DEC, number);
    // Set again after the report, so that the caller sees 103 whatever the report left in the
    // error code.
    db2::set_errno(103);
    return -1;
  }
  // The table's entry goes before the commit, so it is gone even when the steps below fail.
  g_locks.erase(table);
  // Statistics are refreshed once after the whole set, not for a single index and not on MVS. They
  // run before the commit, so a failure here still takes the new indexes back.
  if (number == kAllIndexes && !mvs() && db2_update_statistics(table->session, dd->phys_name) != 0)
    return rollback_group();
  if (db2_group_transact(true) != 0) return -1;
  db2::debug("\ndb2_create_index Done...<<");
  return 0;
}

// Creates the table, grants the group its rights and, when the argument is 0, builds the active
// indexes, all in one transaction. With another argument the indexes are left for a later
// create_indexes call, so that rows can be loaded first.
int create_table(DbsTable* table, int32_t argument) {
  db2::debug("\n>>db2_create_table ");
  if (owner_execute(table, Db2Which::Group, kCreateTable, argument) != 0) {
    const int32_t code = db2::get_errno();
    // owner_execute logs the statement just for code 850 and for codes from 1000 on, so for 506 it
    // is logged here together with the hint.
    if (code == 506) {
      dbms_begin_error(kFile, __LINE__, "DB2 Error");
      db2::mesg("\nExecuting Create Table failed, check existence of tablespace name if specified");
      dbms_log_fatal_sql(db2_sql_buffer());
    }
    return rollback_group();
  }
  db2::debug("\n>>db2_grant_table ");
  // The grant belongs to the same transaction as the table, so a table without rights for the
  // group is not left behind when it fails.
  if (owner_execute(table, Db2Which::Group, kGrant, argument) != 0) return rollback_group();
  db2::debug("\ndb2_grant_table Done...<<");
  if (argument != 0) {
    // meant for loading: rows go in as array inserts, indexes come later
    db2_settings.init |= DB2_INIT_ARRAY_INSERT;
    db2::debug("\nDriver set with Array Inserts");
  } else {
    dbs_dd* dd = table->dd;
    // Inactive indexes are skipped here as well. A failed make_index has already rolled back, so
    // there is nothing left to undo before returning.
    for (int i = 0; i < dd->nindexes; ++i)
      if (dd->indexes[i].status && make_index(table, dd->indexes[i]) != 0) return -1;
  }
  g_locks.erase(table);
  if (db2_group_transact(true) != 0) return -1;
  db2::debug("\ndb2_create_table Done...<<");
  return 0;
}

// Drops the table on the group connection, then commits or rolls back at once. The session's
// cursors on the table are closed before that.
int drop_table(DbsTable* table) {
  db2::debug("\n>>db2_drop_table ");
  // the session's statements on the table give their handles up first
  db2_close_table_cursors(db2_session_of(table->session), table->dd);
  int r = owner_execute(table, Db2Which::Group, kDropTable, 0);
  // Taken before the commit or rollback, which may replace it.
  const int32_t code = db2::get_errno();
  // A failed commit turns a successful drop into a failure. After a failed drop the call is a
  // rollback, and its own result does not matter because r is already set.
  if (db2_group_transact(r == 0) != 0 && r == 0) r = -1;
  // The code is 0 when the drop itself worked, so a commit that failed afterwards keeps the code
  // it set.
  if (r != 0 && code) db2::set_errno(code);
  g_locks.erase(table);
  db2::debug("\ndb2_drop_table Ret %d<<", r);
  return r;
}

// Locks the table and notes it in g_locks. The mode picks just the connection: 1 takes the
// group's, 0 and 2 the session's. The statement gets argument 1, which is EXCLUSIVE, in all three
// cases.
int lock_table(DbsTable* table, int mode) {
  db2::debug("\n>>db2_lock_table ");
  if (mode != 0 && mode != 1 && mode != 2) {
    internal(__LINE__, "lock mode", mode);
    db2::mesg("\nLock table for %s failed.", table->dd->phys_name);
    return -1;
  }
  if (owner_execute(table, mode == 1 ? Db2Which::Group : Db2Which::Session, kLockTable, 1) != 0) return -1;
  // Entered after the statement has worked, so a failed lock leaves no entry. clear_refs looks the
  // entry up by the table's pointer.
  g_locks[table] = 1;
  db2::debug("\ndb2_lock_table Done...<<");
  return 0;
}

// Deletes all rows under a table lock. Both statements run on the session connection and nothing
// is committed here, so the rows are gone for good when the session's transaction commits.
int clear_table(DbsTable* table) {
  db2::debug("\n>>db2_clear_table ");
  char text[1024];
  if (table_storage(table->dd, "T", text, sizeof text) != 0) return -1;
  if (lock_table(table, 2) != 0) return -1;
  // Code 110 is accepted like success, and the reset below keeps it from reaching the caller.
  if (owner_execute(table, Db2Which::Session, kClearTable, 0) != 0 && db2::get_errno() != 110) return -1;
  db2::set_errno(0);
  db2::debug("\ndb2_clear_table Done...<<");
  return 0;
}

// Sets both reference counters to 0 in the session's transaction. A table that has an entry in
// g_locks is locked once more on the session connection first.
int clear_refs(DbsTable* table) {
  if (g_locks.count(table) && lock_table(table, 0) != 0) return -1;
  if (owner_execute(table, Db2Which::Session, kClearRefs, 0) != 0 && db2::get_errno() != 110) return -1;
  db2::set_errno(0);
  return 0;
}

// Counts the rows through the session connection, so the session's own uncommitted changes are
// included. The count goes back through the argument, which stays 0 on failure.
int count_rows(DbsTable* table, int32_t* argument) {
  db2::debug("\n>>db2_nr_rows ");
  *argument = 0;
  // This statement has a result to fetch, which owner_execute does not do, so the text is built
  // here and run with a statement handle of its own.
  if (make_table_sql(table, kCountRows, 0) != 0) return -1;
  Db2Env* env = db2_env();
  Db2Connection* conn = db2_holder(table->session, Db2Which::Session);
  SQLHSTMT h = 0;
  int32_t count = 0;
  SQLLEN indicator = 0;
  // Each step runs only when the one before it has worked, so the first error is the one reported
  // and the handle is freed in one place.
  int r = db2_alloc_stmt(env->henv, conn->hdbc, &h, false);
  if (r == 0) r = db2_exec_direct(env->henv, conn->hdbc, h, db2_sql_buffer());
  if (r == 0) r = db2_bind_output(env->henv, conn->hdbc, h, 1, SQL_C_LONG, SQL_INTEGER, 4, &count, &indicator);
  if (r == 0) r = db2_single_fetch(env->henv, conn->hdbc, h, 0, 0);
  // Freeing the handle can change the error code, so it is saved first.
  const int32_t code = db2::get_errno();
  // The handle is still 0 when the allocation failed, and then there is nothing to free.
  if (h) db2_free_stmt(env->henv, conn->hdbc, &h);
  if (r != 0) {
    db2::set_errno(code);
    if (code >= 1000) dbms_log_fatal_sql(db2_sql_buffer());
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nGetting the Count of rows in the table %s failed.", table->dd->phys_name);
    return -1;
  }
  *argument = count;
  db2::debug("--> %ld", static_cast<long>(count));
  return 0;
}

}  // namespace

bool db2::plain_word(const char* text, size_t length, bool number) { return dbms_plain_word(text, length, number); }

// Builds the name of an index from the table's name. For "own.tord100", index 2, descending, it is
// "Itord100_2d", and on MVS "own.Itord100_2d". The last letter keeps the two forms of an index
// apart.
int db2_index_name(const char* table, int number, bool descending, char* out, size_t size) {
  const char* dot = std::strchr(table, '.');
  if (!dot) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nTable name format <owner>.<table>");
    // A name without an owner part is an internal error, because both the owner and the table are
    // cut out at the dot.
    return internal(__LINE__, table, number);
  }
  int n;
  if (mvs())
    n = std::snprintf(out, size, "%.*s.I%s%c%d%s", static_cast<int>(dot - table), table, dot + 1, '_', number,
                      descending ? "d" : "a");
  else
    n = std::snprintf(out, size, "I%s%c%d%s", dot + 1, '_', number, descending ? "d" : "a");
  // snprintf returns the length it needed, so a length of size or more means that the name was
  // cut. A cut name is refused, since two indexes could end up with the same one.
  return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Builds the text of one statement and leaves it in the shared buffer. The argument is the index
// number for kCreateIndex and the lock mode for kLockTable; the other kinds ignore it. On -1 no
// new text was put there, so the caller must not execute the buffer.
int make_table_sql(DbsTable* table, int32_t kind, int32_t argument) {
  db2::debug(">>make_table_sql (%#o) ", static_cast<unsigned>(kind));
  const dbs_dd* dd = table->dd;
  const char* name = dd->phys_name;
  std::string sql;
  char text[1024];
  switch (kind & 0x1ff) {
    case kCreateTable: {
      // With two columns and a T_SPACE value of TS1 the result is "CREATE TABLE own.tord100 (a
      // INTEGER NOT NULL,b CHAR(8) NOT NULL) IN TS1".
      sql = std::string("CREATE TABLE ") + name + " (";
      for (int i = 0; i < dd->ntotal; ++i) {
        int bad = 0;
        std::string def = column_definition(&dd->columns[i], &bad);
        if (bad) return internal(__LINE__, "column type", bad);
        if (i) sql += ",";
        sql += def;
      }
      sql += ")";
      if (table_storage(dd, "T", text, sizeof text) != 0) return -1;
      if (storage_clause(text, "T_SPACE", "t_space", " IN ", &sql) != 0 ||
          storage_clause(text, "I_SPACE", "i_space", " INDEX IN ", &sql) != 0)
        return -1;
      break;
    }
    case kDropTable:
      sql = std::string("DROP TABLE ") + name;
      break;
    case kCreateIndex: {
      // The argument is the number of the index in the dictionary, not its position in the list.
      const dbs_index* ix = dbs_dict_index_by_number(dd, argument);
      if (!ix) {
        db2::set_errno(103);
        return internal(__LINE__, "index", argument);
      }
      char index_name[160];
      const bool desc = kind & kDescending;
      if (db2_index_name(name, argument, desc, index_name, sizeof index_name) != 0) return -1;
      // An index that does not allow duplicates becomes UNIQUE, so DB2 itself refuses a second row
      // with the same key.
      sql = std::string("CREATE ") + (ix->dupl ? "" : "UNIQUE ") + "INDEX " + index_name + " ON " + name + " (";
      for (int p = 0; p < ix->nparts; ++p) {
        const dbs_column* c = ix->parts[p];
        if (p) sql += ",";
        // DESC has to follow every part, because in DB2 the direction belongs to the single column
        // and ascending is the default.
        sql += std::string(c->dbms_name ? c->dbms_name : c->name) + (desc ? " DESC" : "");
      }
      sql += ")";
      // Lets DB2 read the index backwards too, which is why make_index skips the descending form
      // under the same setting.
      if (db2_settings.init & DB2_INIT_BIDI) sql += " ALLOW REVERSE SCANS ";
      if (mvs()) {
        // Wide enough for any 32-bit number: the letter, up to 11 characters for the number and
        // the closing zero byte make 13.
        char object[16];
        std::snprintf(object, sizeof object, "I%d", argument);
        if (table_storage(dd, object, text, sizeof text) != 0) return -1;
        static const char* const kIndexWords[][3] = {
            {"STOGROUP", "stogroup", " USING STOGROUP "}, {"PRIQTY", "priqty", " PRIQTY "},
            {"SECQTY", "secqty", " SECQTY "},             {"BUFFERPOOL", "bufferpool", " BUFFERPOOL "},
            {"DEFINE", "define", " DEFINE "},             {"FREEPAGE", "freepage", " FREEPAGE "},
            {"PCTFREE", "pctfree", " PCTFREE "},          {"DEFER", "defer", " DEFER "}};
        // Clauses are appended in the order of the list, whatever their order in the storage text;
        // a keyword that is not there adds nothing.
        for (const auto& w : kIndexWords)
          if (storage_clause(text, w[0], w[1], w[2], &sql) != 0) return -1;
      }
      break;
    }
    case kLockTable: {
      const char* mode = nullptr;
      if (lock_mode_text(argument, &mode) != 0) return -1;
      sql = std::string("LOCK TABLE ") + name + " IN " + mode + " MODE";
      break;
    }
    case kClearTable:
      sql = std::string("DELETE FROM ") + name;
      break;
    case kCountRows:
      sql = std::string("SELECT count(*) FROM ") + name;
      break;
    case kGrant:
      // Outside MVS the word "group" tells DB2 that the name is a group and not a user; on MVS the
      // name stands alone.
      sql = std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON ") + name + (mvs() ? " TO " : " TO group ") +
            group_name();
      break;
    case kClearRefs: {
      // Both counters are needed, because one statement resets the two together.
      if (!dd->refcntd_column || !dd->refcntu_column) return internal(__LINE__, "reference counters", 0);
      const char* d = dd->refcntd_column->dbms_name ? dd->refcntd_column->dbms_name : dd->refcntd_column->name;
      const char* u = dd->refcntu_column->dbms_name ? dd->refcntu_column->dbms_name : dd->refcntu_column->name;
      // The condition leaves rows alone whose counters are both 0 already, so they are neither
      // rewritten nor logged by DB2.
      std::snprintf(text, sizeof text, "update %s set %s = 0, %s = 0 where %s <> 0 or %s <> 0", name, d, u, d, u);
      sql = text;
      break;
    }
    default:
      return internal(__LINE__, "make_table_sql", kind);
  }
  return put_sql(sql);
}

// Builds a statement and runs it on the group's or the session's connection. It neither commits
// nor rolls back, except after code 850 on the group connection; otherwise ending the transaction
// is up to the caller. On failure the error code tells the caller what happened.
int owner_execute(DbsTable* table, Db2Which which, int32_t kind, int32_t argument) {
  DbsSession* session = table->session;
  const char* owner = which == Db2Which::Group ? "Group" : "User";
  Db2Connection* holder = db2_holder(session, which);
  if (!holder) return -1;
  // The group connection is opened on demand. The session's own connection has to be open already.
  if (which == Db2Which::Group && db2_connect_session(session, Db2Which::Group) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  db2::debug("\n>>owner_execute Table <%s> Login name %s Action %d Arg %d", table->dd->phys_name, owner,
             static_cast<int>(kind), static_cast<int>(argument));
  // Success is judged by the error code after the call, so an old code must not be left standing.
  db2::set_errno(0);
  if (make_table_sql(table, kind, argument) != 0) return -1;
  Db2Env* env = db2_env();
  db2_exec_immediate(env->henv, holder->hdbc, db2_sql_buffer(), 0, 0);
  // Marked also when the statement failed, since the connection has been used either way.
  if (which == Db2Which::Group) holder->state |= DB2_CONN_DIRTY;
  int32_t code = db2::get_errno();
  if (code == 0) {
    db2::debug("\nowner_execute Done...<<");
    return 0;
  }
  // The rollback may bring an error of its own, which then takes the place of 850; if it brings
  // none, 850 is put back.
  if (code == 850 && which == Db2Which::Group) {
    db2_group_transact(false);
    if (db2::get_errno() != 0) code = db2::get_errno();
    db2::set_errno(code);
  }
  if (code == 107) {
    db2::set_errno(113);  // the table is locked
    return -1;
  }
  // Other codes, such as 506, 507 and 110, go back without a log entry, because callers treat some
  // of them as expected results.
  if (code >= 1000 || code == 850) {
    dbms_log_fatal_sql(db2_sql_buffer());
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nExecute '%s' statement failed [Owner: %s, Arg %d]", statement_name(kind), owner,
              static_cast<int>(argument));
  }
  return -1;
}

// Refreshes DB2's statistics of one table over the group connection. It does not commit or roll
// back; create_indexes does that according to the result.
int db2_update_statistics(DbsSession* session, const char* table) {
  Db2Env* env = db2_env();
  Db2Connection* holder = db2_holder(session, Db2Which::Group);
  if (!env || !holder) return -1;
  if (db2_connect_session(session, Db2Which::Group) != 0) return -1;
  SQLRETURN rc = sqlustat(holder->hdbc, table);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    db2::debug("\nUpdate Statistics on table %s Done...", table);
    return 0;
  }
  // Five characters of SQLSTATE and the closing zero byte.
  SQLCHAR state[6] = {};
  SQLINTEGER sqlcode = 0;
  SQLCHAR message[1025] = {};
  SQLSMALLINT length = 0;
  SQLError(env->henv, holder->hdbc, 0, state, &sqlcode, message, sizeof message - 1, &length);
  // DB2's own errors are mapped above 1000: sqlcode -911 gives 1911. A code that is not negative
  // gives 1001, so the result is still an error.
  const int32_t code = (sqlcode < 0 ? -sqlcode : 1) + 1000;
  db2::set_errno(code);
  dbms_begin_error(kFile, __LINE__, "DB2 Update Statistics");
  db2::mesg("\nDB2 Error sqlcode %d occurred during %s for table %s", static_cast<int>(sqlcode), "Update Statistics",
            table);
  db2::mesg("\n%s", reinterpret_cast<const char*>(message));
  db2::mesg("\nError KDB-%d returned.", static_cast<int>(code));
  return -1;
}

// Entry point for the table actions: checks the session, picks the handler by the action and ends
// the error report if the handler failed. The argument is input for most actions and receives the
// row count for DBS_T_NR_ROWS.
int db2_exec_table(DbsCursor* cursor, int32_t action, int32_t* argument) {
  DbsTable* table = cursor->table;
  DbsSession* session = table->session;
  // The action sits in the low byte; higher bits are ignored here.
  const int32_t code = action & 0xff;
  if (!session_open(session)) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nTable action %s cannot be executed for table %s as DB2 connection does not exist for the session %s",
              dbs_table_action_name(code), table->dd->phys_name, session->name);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  int32_t none = 0;
  // Handlers read and write through the pointer, so a missing argument is replaced by a local 0. A
  // row count is then simply lost.
  if (!argument) argument = &none;
  int r;
  switch (code) {
    case DBS_T_CREATE_INDEX: r = create_indexes(table, *argument); break;
    // Dropping an index by itself does nothing here and reports success.
    case DBS_T_DROP_INDEX: return 0;
    case DBS_T_CREATE_TABLE: r = create_table(table, *argument); break;
    case DBS_T_CLEAR_TABLE: r = clear_table(table); break;
    case DBS_T_DROP_TABLE: r = drop_table(table); break;
    case DBS_T_LOCK_TABLE: r = lock_table(table, *argument); break;
    case DBS_T_NR_ROWS: r = count_rows(table, argument); break;
    case DBS_T_CLR_REF_CNT: r = clear_refs(table); break;
    default: r = internal(__LINE__, "table action", code);
  }
  if (r != 0) dbms_end_error(kFile, __LINE__);
  return r;
}

// Removes the lock entries of one session. It reads the session out of every table in the map, so
// it has to run while those tables still exist.
void db2_forget_locks(DbsSession* session) {
  for (auto it = g_locks.begin(); it != g_locks.end();)
    it = it->first->session == session ? g_locks.erase(it) : std::next(it);
}

// Completes a table's dictionary entry with its owner, its DB2 name and an empty private area. All
// names that later go into statements unquoted are checked first, and the entry is changed only
// after everything has worked.
int db2_handle_ddinfo(DbsSession*, dbs_dd* dd, const int32_t*) {
  db2::debug("\ndb2_handle_ddinfo ");
  const char* group = group_name();
  if (!db2::plain_word(group, std::strlen(group), false)) {
    db2::set_errno(514);
    dbms_begin_error(kFile, __LINE__, "Security");
    db2::mesg("\nGroup name '%s' in file '%s' is not a plain name.", group, db2::server_info()->users_path.c_str());
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  char table[sizeof dd->table_name + 1] = {};
  std::memcpy(table, dd->table_name, sizeof dd->table_name);
  if (!db2::plain_word(table, std::strlen(table), false)) return internal(__LINE__, "table name", 0);
  // The column names of the client's dictionary go into every statement on
  // the table as they are (CREATE TABLE and CREATE INDEX on the group's
  // connection too): a name that is not a plain word is refused here, before
  // any statement is made.
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column& c = dd->columns[i];
    const char* column = c.dbms_name ? c.dbms_name : c.name;
    // The name field may be filled to its end without a zero byte, so its length is bounded by the
    // field; dbms_name is read as a terminated string.
    const size_t length = c.dbms_name ? std::strlen(column) : strnlen(column, sizeof c.name);
    if (db2::plain_word(column, length, false)) continue;
    db2::set_errno(512);
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nColumn name '%.*s' of table '%s' is not a plain name.", static_cast<int>(length), column, table);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  char name[64];
  // Group "own", table "ord" and company 7 give "own.tord007". The dot is what db2_index_name
  // later splits at.
  std::snprintf(name, sizeof name, "%s.t%s%03d", group, table, static_cast<int>(dd->phys_company));
  const size_t glen = std::strlen(group) + 1, nlen = std::strlen(name) + 1;
  // The three areas come from the dictionary's pool, so they belong to it and are not released one
  // by one, not even when one allocation fails.
  auto* owner = static_cast<char*>(dbs_dict_alloc(dd->pool, glen));
  auto* phys = static_cast<char*>(dbs_dict_alloc(dd->pool, nlen));
  auto* word = dbs_dict_alloc(dd->pool, 4);
  if (!owner || !phys || !word) {
    db2::set_errno(501);
    return -1;
  }
  std::memcpy(owner, group, glen);
  std::memcpy(phys, name, nlen);
  std::memset(word, 0, 4);
  dd->dbms_owner = owner;
  dd->phys_name = phys;
  dd->dbms_private = word;
  db2::debug("\ndb2_handle_ddinfo Done...");
  return 0;
}

// Writes what a constant select names after FROM, and returns its length or -1 when it does not
// fit. On MVS it is a real table. Elsewhere it is a subselect: count(*) without grouping gives one
// row even though 0=1 matches nothing.
int db2_single_row_table_name(char* buffer, size_t size) {
  int n = mvs() ? std::snprintf(buffer, size, "%s.%s", group_name(), "kelodual")
                : std::snprintf(buffer, size, "%s", "(select count(*) from syscat.tables where 0=1)");
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// Creates the single-row table on the group connection, grants the group its rights and inserts
// the one row, all in one transaction. A table that exists already counts as success.
int db2_create_single_row_table(DbsSession* session) {
  db2::debug("\n>>db2_create_single_row_table");
  char name[64];
  if (db2_single_row_table_name(name, sizeof name) < 0) return -1;
  char text[1024] = {};
  if (qdb_get_storage_param("xqadv000", 0, "T", text, sizeof text) != 0) return -1;
  // The second source is asked only when the first call worked but gave an empty text.
  if (!*text && qdb_get_storage_param_for_single_row_table(text, sizeof text) != 0) return -1;
  std::string clause;
  if (storage_clause(text, "T_SPACE", "t_space", " IN ", &clause) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  Db2Env* env = db2_env();
  Db2Connection* holder = db2_holder(session, Db2Which::Group);
  if (!env || !holder || db2_connect_session(session, Db2Which::Group) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  const std::string group = group_name();
  std::string create = "CREATE TABLE " + std::string(name) + " ( X char(1) ) " + clause;
  db2::logf(DBS_LOG_SQL, "\nSQL> %s\n", create.c_str());
  int r = db2_exec_immediate(env->henv, holder->hdbc, create.c_str(), 0, 0);
  holder->state |= DB2_CONN_DIRTY;
  // The grant and the insert depend on this flag: a table that was there before has its row
  // already, and a second one would make constant selects return two rows.
  bool created = r == 0;
  if (r != 0 && db2::get_errno() == 507) {  // exists already
    db2::set_errno(0);
    r = 0;
  }
  if (created) {
    std::string grant = "GRANT SELECT, INSERT, UPDATE, DELETE ON " + std::string(name) + " TO " + group;
    r = db2_exec_immediate(env->henv, holder->hdbc, grant.c_str(), 0, 0);
    if (r == 0) {
      std::string insert = "insert into " + std::string(name) + " values ( 'x' )";
      db2::debug("\n Insert values:%s", insert.c_str());
      r = db2_exec_immediate(env->henv, holder->hdbc, insert.c_str(), 0, 0);
    }
  }
  // Saved before the commit or rollback below, which may change it.
  const int32_t code = db2::get_errno();
  db2_group_transact(r == 0);
  if (r != 0) {
    db2::set_errno(code);
    dbms_end_error(kFile, __LINE__);
  }
  db2::debug("\n>>db2_create_single_row_table...done");
  return r == 0 ? 0 : -1;
}

// Answers one question about an index option. The result is the bit itself, not 1: option 0x280
// gives 0x200 for query 5 and 0x80 for query 6, but 0 for query 4. An unknown query also gives 0,
// and the error code 215 tells it apart.
int dbms_idxopt(int query, int32_t option) {
  switch (query) {
    case 0: case 1: case 2: case 3: case 8: case 9: case 10: case 11: return 0;
    case 4: return option & 0x100;
    case 5: return option & 0x200;
    case 6: return option & 0x80;
    default:
      db2::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 2, DBS_ARG_DEC, static_cast<int>(option), DBS_ARG_DEC, query);
      db2::mesg("\nIllegal idxopt %d with type %d encountered.", static_cast<int>(option), query);
      return 0;
  }
}
