// The bulk-data objects of the SQL-DMO stand-in: bulk copy of a table to
// and from a data file, and the script of a database's tables and indexes.
// A data file in native format (type 4) is PostgreSQL's binary COPY file:
//
//   OFFSET SIZE MEANING
//   0      11   signature "PGCOPY\n\377\r\n\0"
//   11     4    flags, big-endian (bit 16: OIDs included; must be 0)
//   15     4    length of the header extension, big-endian, then that many bytes
//   ...         rows: 16-bit field count, then per field a 32-bit length
//               (-1: NULL) and the bytes; all big-endian
//   end    2    field count -1
//
// The copy runs over a connection of PostgreSQL's client library to the
// cluster database behind the SQL Server data source, found through a
// log-on of the SQL Server ODBC stand-in as the same login.
#pragma once

#include <cstdint>
#include <string>

namespace sqldmobulk {

// Where a copy goes: the data source's server name ("(local)" ...), the
// login and its password, and the database.
struct Target {
  std::string server, login, password, database;
};

// A connection for bulk copies; closed when the object goes.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // 0, or -1 with the reason in *error.
  int open(const Target& target, std::string* error);
  bool is_open() const { return conn_ != nullptr; }
  void* conn() const { return conn_; }

 private:
  void* conn_ = nullptr;  // PGconn
};

// Copies the rows of table dbo.<table> into file (made 0600, replaced):
// 0 with the row count in *rows, or -1 with the reason in *error.
int export_table(Session& session, const std::string& table, const std::string& file, int64_t* rows,
                 std::string* error);
// Loads file into dbo.<table>: 0 with the row count, or -1 with the reason
// (a file that is not a binary COPY file is refused before anything is sent;
// a load that fails leaves the table as it was).
int import_table(Session& session, const std::string& table, const std::string& file, int64_t* rows,
                 std::string* error);
// Whether the first bytes are a binary COPY file's header: 0, or -1 with
// the reason.
int check_header(const unsigned char* data, size_t size, std::string* error);

}  // namespace sqldmobulk
