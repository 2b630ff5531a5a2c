// Bulk copy of a table to and from a binary COPY file over a connection of
// PostgreSQL's client library.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/msqlodbc/msqlodbc.h"
#include "platform/sqldmobulk/sqldmobulk.h"

namespace sqldmobulk {
namespace {

// Runs PostgreSQL's binary COPY in both directions for one dbo table. Session::open first learns
// the server's address, port, role and database from a short ODBC log-on, then opens a libpq
// connection that export_table and import_table take from the session. Export gathers the server's
// rows into large writes; import checks the first chunk's header before it starts the COPY, then
// streams the file. Both read the command's results to the end, because libpq takes no new command
// before that. Failures come back as -1 with a text in *error.
constexpr unsigned char kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};
constexpr size_t kHeaderSize = 19;     // signature, flags, extension length
constexpr size_t kChunk = 1u << 20;    // bytes read from a data file at a time
constexpr uint32_t kOidsFlag = 1u << 16;
constexpr msqlodbc::SQLUSMALLINT kServerName = 13;  // SQLGetInfo: SQL_SERVER_NAME

// Each byte is widened to uint32_t before its shift, since a plain unsigned char would become a
// signed int and a high first byte would reach its sign bit. The bytes 00 01 00 00 give
// 0x00010000, which is kOidsFlag.
uint32_t big_endian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// The name goes into the COPY text, which takes no parameters, so it is quoted here and inner
// quotes are doubled: a"b becomes dbo."a""b". Quoting also keeps the case, so the caller must pass
// the name exactly as the catalogue holds it.
std::string quoted_table(const std::string& table) {
  std::string out = "dbo.\"";
  for (char c : table) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string odbc_error(msqlodbc::SQLSMALLINT type, msqlodbc::SQLHANDLE handle) {
  msqlodbc::SQLCHAR state[6] = {0}, message[1025] = {0};
  msqlodbc::SQLINTEGER native = 0;
  msqlodbc::SQLSMALLINT length = 0;
  if (msqlodbc::SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) < 0)
    return "unknown error";
  return reinterpret_cast<char*>(message);
}

// Where the data source's database lives: asked of a log-on through the
// SQL Server ODBC stand-in, so that the data source stays the one place
// that names the cluster.
struct Place {
  std::string host, port, user, database;
};

// The cluster role a login logs on as: "sa" is the administrator that the
// SQL-DMO stand-in names (KSE_SQLDMO_ADMIN, default "postgres").
std::string role_of(const std::string& login) {
  // The comparison ignores case, so "SA" is mapped as well; other logins pass through unchanged.
  if (strcasecmp(login.c_str(), "sa") != 0) return login;
  const char* admin = std::getenv("KSE_SQLDMO_ADMIN");
  // A variable that is set but empty counts as unset.
  return admin && *admin ? admin : "postgres";
}

// Each step of the if chain runs only when the ones before it succeeded, and a failing step fills
// *error. All paths then meet at the clean-up below, where a handle that is still 0 was never
// allocated and is skipped.
int find_place(const Target& t, Place* place, std::string* error) {
  using namespace msqlodbc;
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  SQLHSTMT stmt = 0;
  int rc = -1;
  std::string connect =
      "SERVER=" + braced_value(t.server) + ";UID=" + braced_value(role_of(t.login)) + ";PWD=" + braced_value(t.password) + ";";
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    *error = "cannot allocate an ODBC handle";
  } else if (SQLDriverConnect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(connect.c_str()), SQL_NTS, nullptr, 0,
                              nullptr, SQL_DRIVER_NOPROMPT) < 0 ||
             (!t.database.empty() && SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG,
                                                       const_cast<char*>(t.database.c_str()), SQL_NTS) < 0)) {
    *error = odbc_error(SQL_HANDLE_DBC, dbc);
  } else if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    *error = odbc_error(SQL_HANDLE_DBC, dbc);
  } else {
    // The server's address (a host, or the socket folder) is the data
    // source's; its port and the log-on's role the server's own.
    const char* sql = "SELECT current_setting('port'), current_user, current_database()";
    char server[1024] = {};
    SQLSMALLINT server_length = 0;
    char columns[3][1024] = {};
    SQLLEN lengths[3] = {};
    bool ok = SQLGetInfo(dbc, kServerName, server, sizeof server, &server_length) >= 0 &&
              SQLExecDirect(stmt, reinterpret_cast<const SQLCHAR*>(sql), SQL_NTS) >= 0;
    // ODBC numbers columns from 1, hence i + 1. The buffers must be bound before SQLFetch, which
    // is what fills them.
    for (SQLUSMALLINT i = 0; ok && i < 3; ++i)
      ok = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, columns[i], sizeof columns[i], &lengths[i]) >= 0;
    if (ok && SQLFetch(stmt) == SQL_SUCCESS) {
      place->host = server;
      place->port = columns[0];
      place->user = columns[1];
      place->database = columns[2];
      rc = 0;
    } else {
      *error = odbc_error(SQL_HANDLE_STMT, stmt);
    }
  }
  std::memset(connect.data(), 0, connect.size());
  // Handles go in the reverse order of their making: the statement before its connection, and the
  // connection, once disconnected, before its environment.
  if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rc;
}

// The session keeps its connection as void*, so the header needs no libpq include. The result is
// null until open has succeeded.
PGconn* pg(Session& s) { return static_cast<PGconn*>(s.conn()); }

// libpq ends its messages with a newline; it is cut off so that callers can build the text into a
// longer line.
std::string pg_error(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The result of a finished COPY: 0 with its row count, or -1.
int copy_result(PGconn* conn, int64_t* rows, std::string* error) {
  int rc = 0;
  // PQgetResult must be called until it returns null, or the connection stays busy and refuses the
  // next command. The loop therefore goes on after an error, and only the first error's text is
  // kept.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) == PGRES_COMMAND_OK) {
      *rows = std::strtoll(PQcmdTuples(r), nullptr, 10);
    } else if (rc == 0) {
      *error = PQresultErrorMessage(r);
      while (!error->empty() && error->back() == '\n') error->pop_back();
      rc = -1;
    }
    // The count and the message above point into the result, so they are converted or copied
    // before it is freed.
    PQclear(r);
  }
  return rc;
}

// One write may take only part of the data: if 400 of 1000 bytes go out, the next turn offers the
// remaining 600. On failure errno is left for the caller's message.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Session::~Session() {
  if (conn_) PQfinish(static_cast<PGconn*>(conn_));
}

int Session::open(const Target& target, std::string* error) {
  // The old connection is closed and forgotten first, so a failed open leaves the session closed
  // rather than still tied to the earlier target.
  if (conn_) PQfinish(static_cast<PGconn*>(conn_));
  conn_ = nullptr;
  Place place;
  if (find_place(target, &place, error) != 0) return -1;
  // keys and values run in parallel and both end with a null. The values only borrow their text
  // from place and target, which must outlive the connect call.
  const char* keys[] = {"host", "port", "dbname", "user", "password", "application_name", nullptr};
  const char* values[] = {place.host.c_str(), place.port.c_str(), place.database.c_str(), place.user.c_str(),
                          target.password.empty() ? nullptr : target.password.c_str(), "sqldmo bulk copy", nullptr};
  // The last argument 0 keeps libpq from expanding dbname as a connection string, so it is taken
  // as a plain name.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = pg_error(conn);
    // Even a failed attempt returns an object that must be freed, and its message has to be read
    // before that.
    PQfinish(conn);
    return -1;
  }
  conn_ = conn;
  return 0;
}

int check_header(const unsigned char* data, size_t size, std::string* error) {
  // The size is tested first, so neither memcmp nor the flag read at bytes 11 to 14 goes past the
  // data. 19 is 11 bytes of signature, 4 of flags and 4 of extension length.
  if (size < kHeaderSize || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
    *error = "not a native bulk-copy data file (no binary COPY header)";
    return -1;
  }
  if (big_endian32(data + 11) & kOidsFlag) {
    *error = "the data file holds row identifiers, which no table here has";
    return -1;
  }
  return 0;
}

int export_table(Session& session, const std::string& table, const std::string& file, int64_t* rows,
                 std::string* error) {
  *rows = 0;
  PGconn* conn = pg(session);
  if (!conn) {
    *error = "no bulk-copy connection";
    return -1;
  }
  // The file holds the table's rows: owner-only, an older one too, and
  // never written through a symbolic link put in its place.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    *error = "cannot write " + file + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  const std::string sql = "COPY " + quoted_table(table) + " TO STDOUT (FORMAT binary)";
  // For a COPY, PQexec returns as soon as the server is ready to stream; the rows are fetched
  // separately below.
  PGresult* r = PQexec(conn, sql.c_str());
  int rc = 0;
  if (PQresultStatus(r) != PGRES_COPY_OUT) {
    *error = PQresultErrorMessage(r);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    PQclear(r);
    rc = -1;
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
  } else {
    PQclear(r);
    // The server sends a row a message: they are gathered into large
    // writes.
    bool written = true;
    std::string pending;
    // The extra 64 KiB leave room for the row that carries the buffer past 1 MiB, so that it
    // seldom has to grow.
    pending.reserve(kChunk + 65536);
    char* buffer = nullptr;
    int n;
    // With 0 as its last argument the call waits for data. It returns a row's length, -1 at the
    // end of the copy or -2 on an error.
    while ((n = PQgetCopyData(conn, &buffer, 0)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      PQfreemem(buffer);
      if (pending.size() >= kChunk) {
        if (written && !write_all(fd, pending.data(), pending.size())) {
          *error = "cannot write " + file + ": " + std::strerror(errno);
          written = false;
        }
        // After a failed write the loop still reads and drops the remaining rows, so the copy
        // comes to its end and the session stays usable. Clearing here keeps that from filling
        // memory.
        pending.clear();
      }
    }
    if (written && !write_all(fd, pending.data(), pending.size())) {
      *error = "cannot write " + file + ": " + std::strerror(errno);
      written = false;
    }
    if (n == -2) {
      *error = pg_error(conn);
      rc = -1;
    }
    std::string copy_error;
    // copy_result stands first in the condition so that it runs even when rc is already -1: the
    // results have to be drained in either case.
    if (copy_result(conn, rows, &copy_error) != 0 && rc == 0) {
      *error = copy_error;
      rc = -1;
    }
    if (!written) rc = -1;
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0 && rc == 0) {
    *error = "cannot write " + file + ": " + std::strerror(errno);
    rc = -1;
  }
  if (rc != 0) unlink(file.c_str());  // never half a data file
  return rc;
}

int import_table(Session& session, const std::string& table, const std::string& file, int64_t* rows,
                 std::string* error) {
  *rows = 0;
  PGconn* conn = pg(session);
  if (!conn) {
    *error = "no bulk-copy connection";
    return -1;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot read " + file + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<char> buffer(kChunk);
  ssize_t n;
  do {
    n = read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  // The first chunk is read before the COPY starts, so a wrong file is refused without a word to
  // the server. If the read failed, the header check is skipped.
  if (n < 0 || check_header(reinterpret_cast<const unsigned char*>(buffer.data()), n < 0 ? 0 : static_cast<size_t>(n),
                            error) != 0) {
    if (n < 0) *error = "cannot read " + file + ": " + std::strerror(errno);
    else *error = file + ": " + *error;
    close(fd);
    return -1;
  }
  const std::string sql = "COPY " + quoted_table(table) + " FROM STDIN (FORMAT binary)";
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) {
    *error = PQresultErrorMessage(r);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    PQclear(r);
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    close(fd);
    return -1;
  }
  PQclear(r);
  std::string failure;
  // The first turn sends the chunk already read for the header check. Chunks need not end at row
  // borders. The loop stops at end of file (0) and at a read error (-1), which leaves its text in
  // failure.
  while (n > 0) {
    if (PQputCopyData(conn, buffer.data(), static_cast<int>(n)) != 1) {
      failure = pg_error(conn);
      break;
    }
    do {
      n = read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) failure = "cannot read " + file + ": " + std::strerror(errno);
  }
  close(fd);
  // A failure ends the copy with an error: the server rolls it back whole.
  PQputCopyEnd(conn, failure.empty() ? nullptr : failure.c_str());
  std::string copy_error;
  int rc = copy_result(conn, rows, &copy_error);
  // The local cause wins over the server's text, which only reports that the client ended the
  // copy.
  if (!failure.empty()) {
    *error = failure;
    *rows = 0;
    return -1;
  }
  if (rc != 0) *error = copy_error;
  return rc;
}

}  // namespace sqldmobulk
