// Inside the SQL-DMO stand-in: the connection behind a SQLServer object,
// its statements on the cluster, the thread's error object and the names
// it refuses.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/msqlodbc/msqlodbc.h"
#include "platform/sqldmo/sqldmo.h"
#include "platform/win/netapi.h"

namespace sqldmo {

using Rows = std::vector<std::vector<std::string>>;

// Sets the thread's error object and returns the SQL-DMO error.
HRESULT fail(int32_t number, const std::string& description, const std::string& sqlstate = "");
// The armed test failure, taken (S_OK when none).
HRESULT hooked();
#define SQLDMO_CALL()                               \
  do {                                              \
    if (HRESULT hooked_ = hooked(); FAILED(hooked_)) \
      return hooked_;                               \
  } while (0)

BSTR bstr(const std::string& s);
HRESULT bad_name(const std::string& what, const std::string& name);
inline std::string ident(const std::string& name) { return netapi::sql_identifier(name); }
inline std::string literal(const std::string& text) { return netapi::sql_literal(text); }

class Server {
 public:
  ~Server();
  HRESULT connect(const std::string& server, const std::string& login, const std::string& password);
  void disconnect();
  bool connected() const { return master_ != 0; }

  // Runs a statement in `database` ("" for the data source's); rows of
  // `columns` text columns in *rows when asked.
  HRESULT run(const std::string& database, const std::string& sql, Rows* rows = nullptr, int columns = 0);
  // The first column of the first row, or "" (found: whether there was a row).
  HRESULT value(const std::string& database, const std::string& sql, std::string* out, bool* found = nullptr);
  // Closes the connection kept to a database (before it is dropped).
  void forget(const std::string& database);

  // The cluster's role of a login ("sa" is the administrator) and back.
  std::string role_of(const std::string& login) const;
  std::string login_of(const std::string& role) const;
  const std::string& admin_role() const { return admin_role_; }
  bool admin() const { return admin_; }
  HRESULT require_admin(const char* what);

  std::string role, login, password, server;
  int32_t login_timeout = 60;
  std::map<int32_t, int32_t> pending_config;

 private:
  HRESULT open(const std::string& database, msqlodbc::SQLHDBC* dbc);
  HRESULT ensure_catalogue();
  msqlodbc::SQLHENV env_ = 0;
  msqlodbc::SQLHDBC master_ = 0;
  std::map<std::string, msqlodbc::SQLHDBC> databases_;
  std::string admin_role_;
  bool admin_ = false;
};

// The server of an object, or the error of one that belongs to none.
HRESULT need_server(Server* s);

}  // namespace sqldmo
