// The SQL-DMO classes BulkCopy and Transfer over the bulk-copy sessions.
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sqldmobulk/sqldmobulk_com.h"

namespace sqldmo {
namespace {

// Gives the bulk-copy functions and a table scripter the shape of SQL-DMO objects. The setters
// only store paths, flags and log-on data; the work starts with ExportData, ImportData or
// ScriptTransfer, so SetConnection has to come before them. BulkCopy keeps one session and reuses
// it while the database stays the same, whereas Transfer opens a session for each script. Failures
// pass through each class's failed method, which stores the text and returns one common error
// code, except that a null row pointer gives E_POINTER. register_classes makes both classes
// available for creation.
std::wstring text_of(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Appends a line to a file made owner-only (the bulk-copy log and error files).
void append_line(const std::string& path, const std::string& line) {
  // An empty path means that no such file was asked for.
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Logging is best effort: a file that cannot be opened does not change the outcome of the copy.
  if (fd < 0) return;
  // The newline is joined to the text first, so that a line goes out in a single append.
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The failure result of the bulk-data objects.
constexpr HRESULT kBulkFailed = dmo_error(kErrNotPossible);

// Rows of a catalogue query on the session (text columns); false on failure.
bool query(PGconn* conn, const std::string& sql, const std::vector<std::string>& params,
           std::vector<std::vector<std::string>>* rows, std::string* error) {
  // These pointers borrow from params, which outlives the call below.
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // No parameter types are given, so the server infers them from the SQL, as with $1::oid. The
  // final 0 asks for results as text, which is why booleans arrive as "t" or "f".
  PGresult* r = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    *error = PQresultErrorMessage(r);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    PQclear(r);
    return false;
  }
  // Old rows are dropped only after the query succeeded; a caller can then use the same vector for
  // one table after another.
  rows->clear();
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    // PQgetvalue gives an empty string for NULL, so a caller cannot tell the two apart here.
    for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
    rows->push_back(std::move(row));
  }
  PQclear(r);
  return true;
}

// What the script of a database may hold: names that are plain
// identifiers (a name is written bare into the header comments, and a
// quoted one could still end a comment or hold a line "go" that isql takes
// for the end of a batch), and types, defaults and definitions on one line
// each. The failure names the object that stops the script.
bool scriptable(const std::string& what, const std::string& name, std::string* error) {
  if (sqldmo::is_identifier(name)) return true;
  *error = "the " + what + " name '" + sqldmo::shown_name(name) + "' is not a plain identifier and is not scripted";
  return false;
}
bool one_line(const std::string& what, const std::string& text, std::string* error) {
  if (text.find_first_of("\r\n") == std::string::npos) return true;
  *error = what + " takes more than one line and is not scripted";
  return false;
}

}  // namespace

// ---- BulkCopy

BulkCopy::BulkCopy() : Object(IID_BulkCopy) {}
BulkCopy::~BulkCopy() = default;

HRESULT BulkCopy::SetDataFilePath(const wchar_t* path) {
  data_file_ = text_of(path);
  return S_OK;
}
HRESULT BulkCopy::SetErrorFilePath(const wchar_t* path) {
  error_file_ = text_of(path);
  return S_OK;
}
HRESULT BulkCopy::SetLogFilePath(const wchar_t* path) {
  log_file_ = text_of(path);
  return S_OK;
}
HRESULT BulkCopy::SetDataFileType(int32_t type) {
  // A refused type leaves the earlier setting as it was.
  if (type != SQLDMODataFile_NativeFormat) return failed("Only native data files (type 4) are served.");
  type_ = type;
  return S_OK;
}
HRESULT BulkCopy::SetUseExistingConnection(bool on) {
  existing_connection_ = on;
  return S_OK;
}
HRESULT BulkCopy::SetImportRowsPerBatch(int32_t rows) {
  if (rows < 0) return failed("The rows per batch must not be negative.");
  rows_per_batch_ = rows;
  return S_OK;
}
HRESULT BulkCopy::SetConnection(const wchar_t* server, const wchar_t* login, const wchar_t* password) {
  target_.server = narrow(text_of(server));
  target_.login = narrow(text_of(login));
  target_.password = narrow(text_of(password));
  session_database_.clear();
  return S_OK;
}

// Returns the error code itself, so that a caller can store the text, append it to the error file
// and leave in one statement.
HRESULT BulkCopy::failed(const std::string& text) {
  error_ = text;
  append_line(narrow(error_file_), text);
  return kBulkFailed;
}

// An open session is reused only for the same database, because a PostgreSQL connection cannot
// switch to another one.
HRESULT BulkCopy::session_for(const std::wstring& database) {
  if (session_.is_open() && session_database_ == database) return S_OK;
  target_.database = narrow(database);
  std::string error;
  if (session_.open(target_, &error) != 0) return failed("Bulk copy log-on to " + target_.database + ": " + error);
  // Recorded only after the log-on worked. When open fails it leaves the session closed, so the
  // next call tries again.
  session_database_ = database;
  return S_OK;
}

// Shared by both directions. The row pointer is checked before anything else and cleared at once,
// so a failed copy reports 0 rows. The session is made ready before any data file is touched, and
// a failed log-on has already stored its own text.
HRESULT BulkCopy::copy(bool out, const wchar_t* database, const wchar_t* table, int32_t* rows) {
  if (!rows) return E_POINTER;
  *rows = 0;
  if (data_file_.empty()) return failed("No data file is set.");
  if (HRESULT h = session_for(text_of(database)); FAILED(h)) return h;
  const std::string name = narrow(text_of(table)), file = narrow(data_file_);
  int64_t count = 0;
  std::string error;
  // Only the function chosen by out runs; both return 0 on success and fill count and error the
  // same way.
  if (out ? sqldmobulk::export_table(session_, name, file, &count, &error) != 0
          : sqldmobulk::import_table(session_, name, file, &count, &error) != 0)
    return failed(out ? "Export of " + name + " to " + file + ": " + error
                      : "Import of " + file + " into " + name + ": " + error);
  *rows = static_cast<int32_t>(count);
  // For 502 exported rows of a table t the line reads "t: 502 rows copied out."
  append_line(narrow(log_file_), name + ": " + std::to_string(count) + (out ? " rows copied out." : " rows copied in."));
  return S_OK;
}

HRESULT BulkCopy::ExportData(const wchar_t* database, const wchar_t* table, int32_t* rows) {
  return copy(true, database, table, rows);
}

HRESULT BulkCopy::ImportData(const wchar_t* database, const wchar_t* table, int32_t* rows) {
  return copy(false, database, table, rows);
}

// ---- Transfer

Transfer::Transfer() : Object(IID_Transfer) {}
Transfer::~Transfer() = default;

HRESULT Transfer::SetScriptType(int32_t type) {
  type_ = type;
  return S_OK;
}
HRESULT Transfer::SetCopySchema(bool on) {
  copy_schema_ = on;
  return S_OK;
}
HRESULT Transfer::SetConnection(const wchar_t* server, const wchar_t* login, const wchar_t* password) {
  target_.server = narrow(text_of(server));
  target_.login = narrow(text_of(login));
  target_.password = narrow(text_of(password));
  return S_OK;
}

HRESULT Transfer::failed(const std::string& text) {
  error_ = text;
  return kBulkFailed;
}

// Reads the catalogue and builds the whole script in memory before it opens the file, so a log-on,
// query or name check that fails leaves an existing script untouched. The text is gathered in four
// parts, and the type flags choose at the end which of them are written.
HRESULT Transfer::ScriptTransfer(const wchar_t* database, int32_t mode, const wchar_t* path) {
  if (mode != 1) return failed("Only script file mode 1 (one file) is served.");
  const std::string file = narrow(text_of(path));
  target_.database = narrow(text_of(database));
  // A local session, so its connection closes on every way out of this method.
  sqldmobulk::Session session;
  std::string error;
  if (session.open(target_, &error) != 0) return failed("Transfer log-on to " + target_.database + ": " + error);
  PGconn* conn = static_cast<PGconn*>(session.conn());

  std::vector<std::vector<std::string>> tables, columns, keys, indexes;
  if (!query(conn,
             "SELECT c.oid, quote_ident(c.relname), c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
             "c.relnamespace WHERE n.nspname = 'dbo' AND c.relkind IN ('r', 'p') ORDER BY c.relname",
             {}, &tables, &error))
    return failed("Transfer of " + target_.database + ": " + error);

  const bool guard = type_ & SQLDMOScript_IncludeIfNotExists;
  // With the owner flag a table t is written as dbo.t, without it as t alone. The DROP, CREATE and
  // ALTER statements use this name.
  const std::string owner = type_ & SQLDMOScript_OwnerQualify ? "dbo." : "";
  // One string per script part. They are filled table by table but written part by part, so that
  // all drops come before the first CREATE TABLE.
  std::string drops, creates, clustered, others;
  for (const auto& t : tables) {
    const std::string& oid = t[0];
    const std::string name = owner + t[1];
    // t[2] is the raw name, which goes bare into the header comments; t[1] is the form quoted by
    // the server for use in statements.
    if (!scriptable("table", t[2], &error)) return failed("Transfer of " + target_.database + ": " + error);
    if (type_ & SQLDMOScript_IncludeHeaders) {
      drops += "/****** Object:  Table " + std::string("dbo.") + t[2] + " ******/\n";
    }
    drops += "DROP TABLE IF EXISTS " + name + "\nGO\n\n";
    // The three queries are joined by ||, so the first that fails stops the rest and its message
    // stays in error. attnum > 0 leaves out PostgreSQL's system columns, and attisdropped those
    // that were dropped but still have a catalogue row.
    if (!query(conn,
               "SELECT quote_ident(a.attname), format_type(a.atttypid, a.atttypmod), a.attnotnull, "
               "coalesce(pg_get_expr(d.adbin, d.adrelid), ''), a.attname FROM pg_attribute a LEFT JOIN pg_attrdef d ON "
               "d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT "
               "a.attisdropped ORDER BY a.attnum",
               {oid}, &columns, &error) ||
        !query(conn,
               "SELECT quote_ident(conname), pg_get_constraintdef(oid), contype, conname FROM pg_constraint WHERE conrelid = "
               "$1::oid AND contype IN ('p', 'u') ORDER BY contype, conname",
               {oid}, &keys, &error) ||
        !query(conn,
               "SELECT pg_get_indexdef(i.indexrelid), i.indisclustered, c.relname FROM pg_index i JOIN pg_class c ON c.oid = "
               "i.indexrelid WHERE i.indrelid = $1::oid AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE "
               "k.conindid = i.indexrelid) ORDER BY c.relname",
               {oid}, &indexes, &error))
      return failed("Transfer of " + target_.database + "." + t[2] + ": " + error);
    // Once fit is false, && skips the later checks, so error keeps naming the first object that
    // did not pass.
    bool fit = true;
    for (const auto& c : columns)
      fit = fit && scriptable("column", c[4], &error) && one_line("the type of column " + c[4], c[1], &error) &&
            one_line("the default of column " + c[4], c[3], &error);
    for (const auto& k : keys)
      fit = fit && scriptable("constraint", k[3], &error) && one_line("constraint " + k[3], k[1], &error);
    for (const auto& ix : indexes)
      fit = fit && scriptable("index", ix[2], &error) && one_line("index " + ix[2], ix[0], &error);
    if (!fit) return failed("Transfer of " + target_.database + "." + t[2] + ": " + error);
    if (type_ & SQLDMOScript_IncludeHeaders) creates += "/****** Object:  Table dbo." + t[2] + " ******/\n";
    creates += std::string("CREATE TABLE ") + (guard ? "IF NOT EXISTS " : "") + name + " (\n";
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto& c = columns[i];
      // A required column n with a default of 0 becomes "n numeric(12,3) DEFAULT 0 NOT NULL".
      // Every column but the last is followed by a comma.
      creates += "\t" + c[0] + " " + c[1] + (c[3].empty() ? "" : " DEFAULT " + c[3]) +
                 (c[2] == "t" ? " NOT NULL" : " NULL") + (i + 1 < columns.size() ? ",\n" : "\n");
    }
    creates += ")\nGO\n\n";
    for (const auto& k : keys) {
      // PostgreSQL does not cluster by key as SQL Server does, so the primary key ("p") is put
      // with the clustered part and unique constraints with the others.
      std::string& step = k[2] == "p" ? clustered : others;
      step += "ALTER TABLE " + name + " ADD CONSTRAINT " + k[0] + " " + k[1] + "\nGO\n\n";
    }
    for (const auto& ix : indexes) {
      std::string text = ix[0];
      if (guard) {
        // "CREATE [UNIQUE] INDEX name" gets its guard after INDEX
        size_t at = text.find(" INDEX ");
        // " INDEX " is 7 characters long. In "CREATE UNIQUE INDEX ix ON ..." it is found at 13, so
        // the guard goes in at 20: "CREATE UNIQUE INDEX IF NOT EXISTS ix ON ...".
        if (at != std::string::npos) text.insert(at + 7, "IF NOT EXISTS ");
      }
      (ix[1] == "t" ? clustered : others) += text + "\nGO\n\n";
    }
  }
  // The order of the parts matters: drops clear the way for the creates, and keys and indexes need
  // their tables to exist. A type of 1 + 4 + 8 = 13 writes drops, tables and the clustered part,
  // without the others.
  std::string script;
  if (type_ & SQLDMOScript_Drops) script += drops;
  if (type_ & SQLDMOScript_Default) script += creates;
  if (type_ & SQLDMOScript_Clustered) script += clustered;
  if (type_ & SQLDMOScript_NonClusteredIndexes) script += others;

  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed("Cannot write the script " + file + ": " + std::strerror(errno));
  // A short write counts as a failure, since it would leave a script that is cut off.
  bool ok = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  // close runs whether or not the write succeeded, so the descriptor is not leaked.
  if (::close(fd) != 0) ok = false;
  if (!ok) return failed("Cannot write the script " + file + ": " + std::strerror(errno));
  return S_OK;
}

}  // namespace sqldmo

namespace sqldmobulk {

void register_classes() {
  static std::once_flag once;
  // call_once lets several callers, even on different threads, ask for registration while the body
  // runs a single time.
  std::call_once(once, [] {
    sqldmo::register_class(sqldmo::CLSID_BulkCopy, [] { return static_cast<sqldmo::Object*>(new sqldmo::BulkCopy); });
    sqldmo::register_class(sqldmo::CLSID_Transfer, [] { return static_cast<sqldmo::Object*>(new sqldmo::Transfer); });
  });
}

}  // namespace sqldmobulk
