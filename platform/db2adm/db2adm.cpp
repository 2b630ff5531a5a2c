// The DB2 administration API over the PostgreSQL cluster: instances and
// databases are data sources of odbc.ini, statements go through the
// call-level interface stand-in, and what the cluster has no place for
// (configuration tokens, containers) is recorded in the cluster's own
// catalogue: database settings of the class "db2adm" and tablespace
// comments.
#include "platform/db2adm/db2adm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db2cli/db2cli.h"

namespace db2adm {
namespace {

namespace cli = db2cli;

// ---------------------------------------------------------------------------
// Status helpers.

std::map<int32_t, std::string> g_texts;  // the last text given with each SQLCODE

// The common way out of the API calls: it fills the caller's sqlca and returns the code, so
// callers can write `return status(...)`. A failure's whole text is also kept under its code,
// where sqlaintp_api finds it; a later failure with the same code replaces it. Without a sqlca the
// code is returned and no text is kept.
int status(sqlca* ca, int32_t code, const std::string& text) {
  if (!ca) return code;
  *ca = sqlca{};
  ca->sqlcode = code;
  if (code != 0) {
    g_texts[code] = text;
    // The field holds no closing zero; sqlerrml tells how much of it is text, and a longer text is
    // cut.
    size_t n = std::min(text.size(), sizeof ca->sqlerrmc);
    std::memcpy(ca->sqlerrmc, text.data(), n);
    ca->sqlerrml = static_cast<int16_t>(n);
  }
  return code;
}

struct Injected {
  std::string call;
  int32_t code;
  std::string text;
};
std::vector<Injected> g_injected;
std::string g_product = "SQL08015";
std::string g_fourth = "QDB2/LINUXX8664";
std::vector<std::pair<std::string, std::string>> g_extra_entries;
// Answers that read_tokens gives once each in place of the stored value.
std::map<uint16_t, int32_t> g_token_answers;

// An armed status for this call, taken away.
bool take_injected(const char* call, int32_t* code, std::string* text) {
  // The search runs from the oldest entry, so two statuses armed for one call come out in the
  // order they were armed.
  for (auto it = g_injected.begin(); it != g_injected.end(); ++it)
    if (it->call == call) {
      *code = it->code;
      *text = it->text;
      // Code and text are copied out before this, and the loop is left at once, because erase
      // invalidates the iterator.
      g_injected.erase(it);
      return true;
    }
  return false;
}
// The API calls run this first and return ca->sqlcode when it is true, so an armed call needs a
// sqlca. An armed code of 0 makes the call succeed without doing its work.
bool injected(const char* call, sqlca* ca) {
  int32_t code = 0;
  std::string text;
  if (!take_injected(call, &code, &text)) return false;
  status(ca, code, text);
  return true;
}

std::string lower(std::string s) {
  // The cast matters for bytes above 0x7F: tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names are put into SQL without quotes, so they have to pass this test before they are joined to
// a statement.
bool identifier(const std::string& s) { return valid_name(s); }

// A text as an SQL literal: single quotes doubled; a zero byte or a
// backslash (an escape under some settings) is refused.
std::optional<std::string> literal(const std::string& v) {
  if (v.find('\0') != std::string::npos || v.find('\\') != std::string::npos) return std::nullopt;
  return cli::sql_literal(v);
}

// ---------------------------------------------------------------------------
// odbc.ini: sections of "key = value" lines.

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  // Keys are compared without regard to case and the first match wins. A missing key and an empty
  // value both give an empty string.
  std::string get(const char* k) const {
    for (const auto& [key, value] : keys)
      if (lower(key) == lower(k)) return value;
    return std::string();
  }
};

// A newline is not among the characters stripped, so the callers trim, take off the '\n' and trim
// again: "[a] \r\n" becomes "[a] \r" and then "[a]".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// When ODBCINI is unset or empty the path is empty: read_ini then finds no sections and edit_ini
// refuses to write.
std::string ini_path() {
  const char* p = std::getenv("ODBCINI");
  return p && *p ? p : std::string();
}

// Sections come back in file order, and a file that cannot be opened gives an empty list, so to
// callers it looks like an unknown name.
std::vector<Section> read_ini(const std::string& path) {
  std::vector<Section> out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l = trim(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    l = trim(l);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    // For "[kadmin]", 8 characters long, the name is the 6 characters from position 1.
    if (l[0] == '[' && l.back() == ']') {
      out.push_back(Section{l.substr(1, l.size() - 2), {}});
      continue;
    }
    size_t eq = l.find('=');
    // Lines without '=' and keys before the first section header are dropped. The split is at the
    // first '=', so a value may contain more of them.
    if (eq == std::string::npos || out.empty()) continue;
    out.back().keys.emplace_back(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
  }
  std::fclose(f);
  return out;
}

// The pointer leads into `ini` and holds while that vector lives unchanged. Names are compared
// without regard to case, and the first match wins.
const Section* find_section(const std::vector<Section>& ini, const std::string& name) {
  for (const Section& s : ini)
    if (lower(s.name) == lower(name)) return &s;
  return nullptr;
}

// Rewrites odbc.ini under its lock: `change` edits the raw text; the new
// file replaces the old one at once, keeping its mode.
template <typename Change>
bool edit_ini(Change change) {
  const std::string path = ini_path();
  if (path.empty()) return false;
  const std::string lock_path = path + ".lock";
  // The lock sits on a file of its own because the rename below replaces odbc.ini: a lock on
  // odbc.ini itself would stay with the replaced file, and the next writer would lock the new one.
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  bool ok = false;
  if (flock(lock, LOCK_EX) == 0) {
    std::string text;
    // A missing odbc.ini counts as empty text and is then created with mode 0644.
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    struct stat st {};
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    // When `change` returns false nothing is written and edit_ini returns false, as when
    // remove_section finds no such section.
    if (change(&text)) {
      // The temporary file lies beside odbc.ini, so the rename stays within one file system and
      // readers see either the old file or the new one. The process id keeps two processes' files
      // apart.
      std::string tmp = path + ".new." + std::to_string(getpid());
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd >= 0) {
        bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // open() applies the umask, so a mode of 0664 under umask 022 would come out as 0644;
        // fchmod sets it in full. `written` stands last here and below so that fchmod and close
        // run even after a failed write.
        written = fchmod(fd, mode) == 0 && written;
        written = close(fd) == 0 && written;
        ok = written && rename(tmp.c_str(), path.c_str()) == 0;
        // On a failure odbc.ini is still the old file, and just the temporary one has to go.
        if (!ok) unlink(tmp.c_str());
      }
    }
  }
  close(lock);
  return ok;
}

// Removes the section `name` from an ini text (its comment lines stay).
bool remove_section(std::string* text, const std::string& name) {
  // Lines are copied until a header matches `name`, and from there dropped up to the next header
  // that differs, comments between them included. Several sections of the same name all go.
  std::string out;
  bool skipping = false, found = false;
  size_t at = 0;
  while (at < text->size()) {
    size_t nl = text->find('\n', at);
    // The line keeps its newline, so what is copied stays byte for byte as it was, also when the
    // last line has none.
    std::string line = text->substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    at = nl == std::string::npos ? text->size() : nl + 1;
    std::string t = trim(line);
    if (!t.empty() && t.back() == '\n') t.pop_back();
    t = trim(t);
    if (!t.empty() && t[0] == '[') {
      skipping = t.size() > 2 && t.back() == ']' && lower(t.substr(1, t.size() - 2)) == lower(name);
      found = found || skipping;
    }
    if (!skipping) out += line;
  }
  *text = out;
  return found;
}

// ---------------------------------------------------------------------------
// Connections through the call-level interface stand-in.

class Conn {
 public:
  // If this fails env_ stays 0, and open() reports the failure.
  Conn() { cli::SQLAllocEnv(&env_); }
  // The connection is closed before its environment is freed, the order the call-level interface
  // asks for.
  ~Conn() { close(); if (env_) cli::SQLFreeEnv(env_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens one connection at a time, closing an earlier one first. After false, code() and
  // message() tell why.
  bool open(const std::string& dsn, const std::string& user, const std::string& password) {
    close();
    if (!env_ || cli::SQLAllocConnect(env_, &hdbc_) != cli::SQL_SUCCESS) return fail("no connection handle");
    auto* d = reinterpret_cast<const cli::SQLCHAR*>(dsn.c_str());
    auto* u = reinterpret_cast<const cli::SQLCHAR*>(user.c_str());
    auto* p = reinterpret_cast<const cli::SQLCHAR*>(password.c_str());
    if (cli::SQLConnect(hdbc_, d, cli::SQL_NTS, u, cli::SQL_NTS, p, cli::SQL_NTS) != cli::SQL_SUCCESS) {
      // The error is read from the connection handle, so this comes before the handle is freed.
      take_error(0);
      cli::SQLFreeConnect(hdbc_);
      hdbc_ = 0;
      return false;
    }
    connected_ = true;
    return true;
  }
  // The handle is 0 afterwards, so a second call, such as the destructor's after an explicit
  // close, does nothing.
  void close() {
    if (hdbc_) {
      if (connected_) cli::SQLDisconnect(hdbc_);
      cli::SQLFreeConnect(hdbc_);
    }
    hdbc_ = 0;
    connected_ = false;
  }
  bool is_open() const { return connected_; }

  // Runs a statement (autocommit); 0 or its SQLCODE.
  int32_t exec(const std::string& sql) {
    cli::SQLHSTMT s = 0;
    if (cli::SQLAllocStmt(hdbc_, &s) != cli::SQL_SUCCESS) return fail("no statement handle"), code_;
    cli::SQLRETURN r = cli::SQLExecDirect(s, reinterpret_cast<const cli::SQLCHAR*>(sql.c_str()), cli::SQL_NTS);
    code_ = 0;
    // "No data" is no failure here: it is the answer to a statement that touched no row. The error
    // is taken before the statement handle is dropped, because it is read from that handle.
    if (r != cli::SQL_SUCCESS && r != cli::SQL_SUCCESS_WITH_INFO && r != cli::SQL_NO_DATA_FOUND) take_error(s);
    cli::SQLFreeStmt(s, cli::SQL_DROP);
    return code_;
  }
  // The first column of every row as text; nullopt on an error.
  std::optional<std::vector<std::string>> rows(const std::string& sql) {
    cli::SQLHSTMT s = 0;
    if (cli::SQLAllocStmt(hdbc_, &s) != cli::SQL_SUCCESS) return fail("no statement handle"), std::nullopt;
    std::vector<std::string> out;
    char buf[2048];
    cli::SQLLEN ind = 0;
    code_ = 0;
    bool ok = cli::SQLExecDirect(s, reinterpret_cast<const cli::SQLCHAR*>(sql.c_str()), cli::SQL_NTS) ==
                  cli::SQL_SUCCESS &&
              cli::SQLBindCol(s, 1, cli::SQL_C_CHAR, buf, sizeof buf, &ind) == cli::SQL_SUCCESS;
    cli::SQLRETURN r = cli::SQL_SUCCESS;
    // The buffer is cleared before each fetch so that no tail of a longer value remains.
    // SQL_NO_DATA_FOUND is the one good end; with any other result the rows gathered so far are
    // thrown away. A negative indicator, which marks NULL, gives an empty string.
    while (ok && (std::memset(buf, 0, sizeof buf), r = cli::SQLFetch(s)) == cli::SQL_SUCCESS)
      out.push_back(ind < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(ind), std::strlen(buf))));
    if (!ok || r != cli::SQL_NO_DATA_FOUND) {
      take_error(s);
      // Callers return code() as their failure code, so it must not be 0 after a nullopt.
      if (code_ == 0) code_ = SQLE_RC_SYSERR;
      cli::SQLFreeStmt(s, cli::SQL_DROP);
      return std::nullopt;
    }
    cli::SQLFreeStmt(s, cli::SQL_DROP);
    return out;
  }
  // The first row's value. No row gives an empty string, which callers must tell apart from
  // nullopt, the failed statement.
  std::optional<std::string> value(const std::string& sql) {
    auto r = rows(sql);
    if (!r) return std::nullopt;
    return r->empty() ? std::string() : r->front();
  }

  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  // Returns false so that open() can return it directly; exec and rows call it in a comma
  // expression and return their own kind of failure.
  bool fail(const char* text) {
    code_ = SQLE_RC_SYSERR;
    message_ = text;
    return false;
  }
  // With s = 0 the error asked for is the connection's, as after a failed connect.
  void take_error(cli::SQLHSTMT s) {
    cli::SQLCHAR state[6] = {};
    cli::SQLCHAR msg[1025] = {};
    cli::SQLINTEGER code = 0;
    cli::SQLSMALLINT len = 0;
    // A message is also used when the call does not answer SQL_SUCCESS but gives a length, as it
    // may when the text was cut to the buffer.
    if (cli::SQLError(env_, hdbc_, s, state, &code, msg, sizeof msg, &len) == cli::SQL_SUCCESS ||
        len > 0) {
      // A driver code of 0 becomes SQLE_RC_SYSERR, so that a failure cannot be returned as
      // success.
      code_ = code != 0 ? code : SQLE_RC_SYSERR;
      message_ = reinterpret_cast<char*>(msg);
    } else {
      code_ = SQLE_RC_SYSERR;
      message_ = "the data source failed";
    }
  }
  cli::SQLHENV env_ = 0;
  cli::SQLHDBC hdbc_ = 0;
  bool connected_ = false;
  int32_t code_ = 0;
  std::string message_;
};

// ---------------------------------------------------------------------------
// The attached instance.

struct Attached {
  // Detaching clears this flag alone. The other fields stay until the next attach, and open_admin
  // goes by `node`, so administration still works for the last user after a detach.
  bool on = false;
  std::string node;       // its data source
  std::string user;
  std::string server;     // Servername of the instance
  std::string database;   // its maintenance database
  // Set from the user's own role: true when it may create databases or is a superuser.
  bool may_create = false;
};
Attached g_att;

int32_t handler(const std::string& alias, const cli::AdminStatement& a, std::string* message);

// The administrator's connection, for an attached user who may create
// databases; its password comes from an owner-only file.
int32_t open_admin(Conn& admin, std::string* message, const std::string& on_database_dsn = std::string()) {
  // (the last attachment's user, attached still or detached since)
  if (g_att.node.empty()) return *message = "No instance is attached", SQLE_RC_NOT_ATTACHED;
  // The connection opened below has the administrator's rights, so the attached user's own right
  // is tested before it. `return *message = text, code` here stores the text and returns the code
  // after the comma.
  if (!g_att.may_create)
    return *message = "User " + g_att.user + " may not create databases", SQLE_RC_NOTAUTH;
  const char* dsn = std::getenv("KSE_DB2ADM_ADMIN_DSN");
  const char* file = std::getenv("KSE_DB2ADM_PASSWORD_FILE");
  if (!file || !*file) return *message = "KSE_DB2ADM_PASSWORD_FILE is not set", SQLE_RC_NOTAUTH;
  // O_NOFOLLOW refuses a symbolic link as the file, and fstat looks at the descriptor already
  // open, so the file checked is the file read.
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  // Any permission for group or others refuses the file: 0600 & 077 is 0, while 0640 & 077 is 040.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (fd >= 0) close(fd);
    return *message = std::string("The administrator's password file ") + file + " is missing or not owner-only",
           SQLE_RC_NOTAUTH;
  }
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return *message = std::string("The administrator's password file ") + file + " is empty", SQLE_RC_NOTAUTH;
  std::string password(buf, static_cast<size_t>(n));
  // explicit_bzero is used because the compiler may drop a plain memset of a buffer that is not
  // read again.
  explicit_bzero(buf, sizeof buf);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  // on another database: that database's data source with the administrator's login
  const std::string admin_dsn = dsn && *dsn ? dsn : "kadmin";
  std::string login;
  if (!on_database_dsn.empty()) {
    // A database's own section, as sqlecrea_api writes it, names no user, so the login comes from
    // the administrator's section.
    std::vector<Section> ini = read_ini(ini_path());
    const Section* a = find_section(ini, admin_dsn);
    login = a ? a->get("Username") : std::string();
    if (login.empty()) {
      explicit_bzero(password.data(), password.size());
      return *message = "The administrator's data source " + admin_dsn + " names no user", SQLE_RC_NOTAUTH;
    }
  }
  bool ok = admin.open(on_database_dsn.empty() ? admin_dsn : on_database_dsn, login, password);
  // The password is wiped whether or not the connection opened; the early return above does the
  // same.
  explicit_bzero(password.data(), password.size());
  if (!ok) return *message = admin.message(), admin.code();
  return 0;
}

// The database behind a database alias (its data source), or empty.
std::string database_of(const std::string& alias) {
  std::vector<Section> ini = read_ini(ini_path());
  const Section* s = find_section(ini, alias);
  // An alias on another server than the instance's counts as not found, which keeps dropping and
  // configuring to the databases of that instance.
  if (!s || s->get("Servername") != g_att.server) return std::string();
  return s->get("Database");
}

// Settings of the class db2adm (and lock_timeout) of a database.
std::map<std::string, std::string> settings(Conn& c, const std::string& database) {
  // An error gives an empty map, and read_tokens then answers "0" for the stored tokens.
  std::map<std::string, std::string> out;
  auto lit = literal(database);
  if (!lit) return out;
  // PostgreSQL keeps a database's settings as an array of "name=value" texts; unnest makes a row
  // of each, and setrole = 0 picks those that hold for all roles.
  auto r = c.rows("SELECT unnest(s.setconfig) FROM pg_db_role_setting s JOIN pg_database d ON d.oid = s.setdatabase "
                  "WHERE s.setrole = 0 AND d.datname = " + *lit);
  if (!r) return out;
  for (const std::string& kv : *r) {
    // The split is at the first '=': "db2adm.t9=20" gives "db2adm.t9" and "20", and a value may
    // itself contain '='.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

// The width is in bytes, 0 for a text. It decides how many bytes are read or written through the
// caller's pointer, so a wrong entry would touch memory beyond the field.
struct TokenInfo {
  uint16_t token;
  int width;
  bool is_signed;
};
constexpr TokenInfo kTokens[] = {
    {9, 4, false},  {91, 4, false}, {50, 2, false}, {37, 2, false}, {51, 2, false}, {53, 2, false},
    {17, 2, false}, {33, 2, false}, {47, 2, false}, {34, 2, true},  {44, 2, false}, {92, 4, false},
    {20, 0, false}, {21, 4, false}, {306, 2, true},
};
constexpr uint16_t kLockTimeout = 34;
constexpr uint16_t kCollatingSequence = 44;
constexpr int32_t kIdentitySequence = 2;

// Writes through the caller's pointer in the token's own width; a null pointer is passed over.
// Text that is no number becomes 0.
void put_value(const sqlfupd& item, const std::string& text) {
  bool sign = true;
  int w = token_width(item.token, &sign);
  if (!item.ptrvalue) return;
  // A text token gets at most 255 characters and a closing zero, so its field must have room for
  // 256.
  if (w == 0) {
    std::strcpy(static_cast<char*>(item.ptrvalue), text.substr(0, 255).c_str());
    return;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (w == 2) {
    if (sign) *static_cast<int16_t*>(item.ptrvalue) = static_cast<int16_t>(v);
    else *static_cast<uint16_t*>(item.ptrvalue) = static_cast<uint16_t>(v);
  } else {
    if (sign) *static_cast<int32_t*>(item.ptrvalue) = static_cast<int32_t>(v);
    else *static_cast<uint32_t*>(item.ptrvalue) = static_cast<uint32_t>(v);
  }
}

// The counterpart of put_value. The sign matters: two bytes of 0xFFFF are "-1" for token 34, which
// is signed, but "65535" for token 50. A null pointer gives an empty value.
std::string get_value(const sqlfupd& item) {
  bool sign = true;
  int w = token_width(item.token, &sign);
  if (!item.ptrvalue) return std::string();
  if (w == 0) return std::string(static_cast<const char*>(item.ptrvalue));
  if (w == 2) return std::to_string(sign ? *static_cast<const int16_t*>(item.ptrvalue) : *static_cast<const uint16_t*>(item.ptrvalue));
  return std::to_string(sign ? static_cast<long>(*static_cast<const int32_t*>(item.ptrvalue))
                             : static_cast<long>(*static_cast<const uint32_t*>(item.ptrvalue)));
}

// Reads tokens of a database (or, with an empty name, of the instance: its
// maintenance database's records of the class db2adm.sys).
int read_tokens(const std::string& database, bool instance, uint16_t count, sqlfupd* items, sqlca* ca) {
  Conn admin;
  std::string message;
  if (int32_t rc = open_admin(admin, &message)) return status(ca, rc, message);
  // The settings are read once for all items. An armed answer comes first for each token, then the
  // collation, then the stored record, and "0" where nothing is recorded.
  std::map<std::string, std::string> s = settings(admin, database);
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t token = items[i].token;
    auto answer = g_token_answers.find(token);
    if (answer != g_token_answers.end()) {
      put_value(items[i], std::to_string(answer->second));
      g_token_answers.erase(answer);
      continue;
    }
    if (!instance && token == kCollatingSequence) {
      // The literal can be dereferenced because the callers let through names that pass
      // identifier(), which have no backslash or zero byte. Databases made by sqlecrea_api have
      // the collation C and so answer 2.
      auto c = admin.value("SELECT datcollate FROM pg_database WHERE datname = " + *literal(database));
      if (!c) return status(ca, admin.code(), admin.message());
      put_value(items[i], std::to_string(*c == "C" ? kIdentitySequence : 0));
      continue;
    }
    // Token 9 is kept as "db2adm.t9" for a database and as "db2adm.sys_t9" for the instance, so
    // the two cannot mix in the maintenance database.
    auto it = s.find(std::string(instance ? "db2adm.sys_t" : "db2adm.t") + std::to_string(token));
    put_value(items[i], it == s.end() ? std::string("0") : it->second);
  }
  return status(ca, 0, "");
}

// Each item is a statement of its own that commits at once: when one fails, the items before it
// stay written and those after it are not tried.
int write_tokens(const std::string& database, bool instance, uint16_t count, const sqlfupd* items, sqlca* ca) {
  Conn admin;
  std::string message;
  if (int32_t rc = open_admin(admin, &message)) return status(ca, rc, message);
  for (uint16_t i = 0; i < count; ++i) {
    const std::string v = get_value(items[i]);
    auto lit = literal(v);
    if (!lit) return status(ca, SQLE_RC_BADNAME, "The value of token " + std::to_string(items[i].token) + " is not valid");
    const std::string target = "ALTER DATABASE " + database + " SET ";
    std::string name = std::string(instance ? "db2adm.sys_t" : "db2adm.t") + std::to_string(items[i].token);
    // The dot in the name makes it a custom setting, which PostgreSQL stores without knowing what
    // it means.
    if (int32_t rc = admin.exec(target + "\"" + name + "\" = " + *lit)) return status(ca, rc, admin.message());
    // Besides its record, this token takes real effect as lock_timeout: 30 becomes "30s" and -1
    // becomes "0", which in PostgreSQL switches the time-out off. The record keeps the caller's
    // own number for reading back.
    if (!instance && items[i].token == kLockTimeout) {
      // DB2's lock time-out is in seconds, -1 waits for ever: 0 here
      long seconds = std::strtol(v.c_str(), nullptr, 10);
      std::string t = seconds < 0 ? "0" : std::to_string(seconds) + "s";
      if (int32_t rc = admin.exec(target + "lock_timeout = '" + t + "'")) return status(ca, rc, admin.message());
    }
  }
  return status(ca, 0, "");
}

// All processes must use the same key, or they would not keep each other out.
constexpr long kTablespaceLock = 0x44423241;  // advisory lock key of tablespace work

// A tablespace at the folder of its first container: one of that name at
// the same folder is used as it is, at another folder refused. Every
// container and its size is recorded in the tablespace's comment.
int32_t make_tablespace(Conn& admin, const std::string& name, const std::vector<cli::Container>& containers,
                        const std::string& owner, std::string* message) {
  // The name and the containers are checked before the lock is asked for, so bad input neither
  // waits nor changes anything.
  if (!identifier(name)) return *message = "The tablespace name '" + name + "' is not valid", SQLE_RC_BADNAME;
  if (containers.empty()) return *message = "Tablespace " + name + " has no container", SQLE_RC_BADNAME;
  std::string record;
  for (const cli::Container& c : containers) {
    // Refusing what literal() refuses here lets the path go into the literals further down.
    if (c.path.empty() || c.path[0] != '/' || !literal(c.path))
      return *message = "The container '" + c.path + "' is not a valid absolute path", SQLE_RC_BADNAME;
    // A container of kind 'P' at /data/c1 with size 5000 and unit 'M' is recorded as "P /data/c1
    // 5000M; "; without a unit just the number stands there.
    record += std::string(1, c.kind) + " " + c.path + " " + std::to_string(c.size) + (c.unit ? std::string(1, c.unit) : "") + "; ";
  }
  // one maker of tablespaces at a time on the cluster (the comment of a
  // shared tablespace is one row that concurrent writers would collide on);
  // the lock goes with the administrator's session
  if (!admin.value("SELECT pg_advisory_lock(" + std::to_string(kTablespaceLock) + ")"))
    return *message = admin.message(), admin.code();
  // The first container alone decides the folder. Trailing slashes are cut because the folder is
  // compared as text with PostgreSQL's answer; a lone "/" stays.
  std::string dir = cli::container_directory(containers.front());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // PostgreSQL folds unquoted names to lower case, so the catalogue has to be searched in lower
  // case.
  const std::string ts = lower(name);
  auto where = admin.rows("SELECT pg_tablespace_location(oid) FROM pg_tablespace WHERE spcname = " + *literal(ts));
  if (!where) return *message = admin.message(), admin.code();
  if (!where->empty()) {
    if (where->front() != dir)
      return *message = "Tablespace " + name + " exists at " + where->front() + ", not at " + dir, SQLE_RC_TSEXISTS;
  } else if (int32_t rc = admin.exec("CREATE TABLESPACE " + ts + " LOCATION " + *literal(dir))) {
    // another process may have made it at the same moment
    auto again = admin.rows("SELECT pg_tablespace_location(oid) FROM pg_tablespace WHERE spcname = " + *literal(ts));
    // A tablespace now standing at the wanted folder counts as success although CREATE failed. The
    // failure returns `rc`, saved from the CREATE, since the query in between has reset code().
    if (!again || again->empty() || again->front() != dir) return *message = admin.message(), rc;
  }
  // The tablespace belongs to the administrator, so the owner needs this grant to create tables in
  // it. An owner that is no plain name is passed over.
  if (identifier(owner))
    if (int32_t rc = admin.exec("GRANT CREATE ON TABLESPACE " + ts + " TO " + owner)) return *message = admin.message(), rc;
  // The comment is replaced as a whole, so a tablespace used again carries the containers of the
  // latest call.
  if (int32_t rc = admin.exec("COMMENT ON TABLESPACE " + ts + " IS " + *literal(record)))
    return *message = admin.message(), rc;
  return 0;
}

// The order is kept, since make_tablespace takes the folder from the first container. The unit is
// left at its default.
std::vector<cli::Container> containers_of(const SQLETSDESC& d) {
  std::vector<cli::Container> out;
  for (const SQLETSCDESC& c : d.containers) {
    cli::Container k;
    k.kind = c.sqlctype;
    k.path = c.sqlcontr;
    k.size = c.sqlcsize;
    out.push_back(k);
  }
  return out;
}

// The handler of the statements the call-level interface hands over.
int32_t handler(const std::string& alias, const cli::AdminStatement& a, std::string* message) {
  // A status armed as "grant" answers before any connection is made. As for the other failures
  // here, the result is the SQLCODE and *message its text; 0 means the statement is done.
  int32_t armed = 0;
  if (a.kind == cli::AdminKind::GroupRole && take_injected("grant", &armed, message)) return armed;
  Conn admin;
  if (int32_t rc = open_admin(admin, message)) return rc;
  switch (a.kind) {
    // The attached user gets the right to create in the tablespace, although the administrator
    // makes it.
    case cli::AdminKind::Tablespace: return make_tablespace(admin, a.name, a.containers, g_att.user, message);
    case cli::AdminKind::GroupRole: {
      // DB2 takes any group name; here the group becomes a role first
      if (!identifier(a.name)) return *message = "The group name '" + a.name + "' is not valid", SQLE_RC_BADNAME;
      const std::string role = lower(a.name);
      // count(*) gives one row in every case, so the answer is "0" or "1" as text, and nullopt
      // means the query failed.
      auto has = admin.value("SELECT count(*) FROM pg_roles WHERE rolname = " + *literal(role));
      if (!has) return *message = admin.message(), admin.code();
      if (*has == "0" && admin.exec("CREATE ROLE " + role + " NOLOGIN") != 0) {
        auto again = admin.value("SELECT count(*) FROM pg_roles WHERE rolname = " + *literal(role));
        if (!again || *again == "0") return *message = admin.message(), admin.code();
      }
      return 0;
    }
    case cli::AdminKind::Bufferpool: {
      const std::string db = database_of(alias);
      if (db.empty() || !identifier(db)) return *message = "No database " + alias, SQLE_RC_NOSUDB;
      if (!identifier(a.name)) return *message = "The buffer pool name '" + a.name + "' is not valid", SQLE_RC_BADNAME;
      // The pool is just recorded: BP8K with size 1000 on database sales becomes the setting
      // "db2adm.bufferpool_bp8k" = '1000' of sales.
      if (admin.exec("ALTER DATABASE " + db + " SET \"db2adm.bufferpool_" + lower(a.name) + "\" = '" +
                     std::to_string(a.size) + "'") != 0)
        return *message = admin.message(), admin.code();
      return 0;
    }
    // Other kinds of statement are accepted and nothing is done for them.
    default: return 0;
  }
}

// Directory scans: one open at a time.
struct Scan {
  // sqledgne_api hands out pointers into `entries`, so they hold until the next sqledosd_api
  // replaces the vector; closing the scan just clears `open`.
  bool open = false;
  std::vector<sqledinfo> entries;
  size_t next = 0;
};
Scan g_scan;

// Fills a fixed-width field without a closing zero: "SALES" in 8 bytes gets three blanks behind
// it, and a longer text is cut.
void padded(char* field, size_t size, const std::string& v) {
  std::memset(field, ' ', size);
  std::memcpy(field, v.data(), std::min(size, v.size()));
}

}  // namespace

bool valid_name(const std::string& s) {
  // PostgreSQL cuts identifiers at 63 bytes, so two longer names could end up as the same one.
  if (s.empty() || s.size() > 63) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

int token_width(uint16_t token, bool* is_signed) {
  for (const TokenInfo& t : kTokens)
    if (t.token == token) {
      if (is_signed) *is_signed = t.is_signed;
      return t.width;
    }
  // A token not in the table is taken as a signed 4-byte number, so the caller's field must be
  // that wide.
  if (is_signed) *is_signed = true;
  return 4;
}

int sqleatin_api(const char* node, const char* user, const char* password, sqlca* ca) {
  if (injected("sqleatin_api", ca)) return ca->sqlcode;
  // The former attachment is dropped before anything is checked, so after a failed attach no
  // instance is attached and open_admin refuses as well.
  g_att = Attached{};
  const std::string n = node ? node : "";
  std::vector<Section> ini = read_ini(ini_path());
  const Section* s = find_section(ini, n);
  if (n.empty() || !s) return status(ca, SQLE_RC_NODENOTFOUND, "The node name " + n + " was not found");
  Conn c;
  // The user logs in with their own password, so it is the server that accepts or refuses the
  // attachment.
  if (!c.open(n, user ? user : "", password ? password : "")) return status(ca, c.code(), c.message());
  // No row gives an empty string, which is not "Y", so the user may then not create databases.
  auto may = c.value("SELECT CASE WHEN rolcreatedb OR rolsuper THEN 'Y' ELSE 'N' END FROM pg_roles "
                     "WHERE rolname = current_user");
  if (!may) return status(ca, c.code(), c.message());
  // The fields are set after the login and the query have both succeeded, so a failure leaves the
  // attachment empty.
  g_att.on = true;
  g_att.node = n;
  g_att.user = user ? user : "";
  g_att.server = s->get("Servername");
  g_att.database = s->get("Database");
  g_att.may_create = *may == "Y";
  // From here on the administration statements of the call-level interface come to handler().
  cli::set_admin_handler(handler);
  // status() clears the sqlca, so it has to run before the tokens and the product are written.
  // They are separated by the byte 0xFF, and the sqlca must not be null.
  status(ca, 0, "");
  // tokens: country code, code page, authorisation id, server product, node
  std::string tokens = std::string("1") + '\xFF' + "819" + '\xFF' + upper(g_att.user) + '\xFF' + g_fourth + '\xFF' +
                       upper(n);
  size_t len = std::min(tokens.size(), sizeof ca->sqlerrmc);
  std::memcpy(ca->sqlerrmc, tokens.data(), len);
  ca->sqlerrml = static_cast<int16_t>(len);
  std::memcpy(ca->sqlerrp, g_product.data(), std::min(g_product.size(), sizeof ca->sqlerrp));
  return 0;
}

int sqledtin_api(sqlca* ca) {
  if (injected("sqledtin_api", ca)) return ca->sqlcode;
  if (!g_att.on) return status(ca, SQLE_RC_NOT_ATTACHED, "No instance is attached");
  // Node, user and rights stay, so that open_admin and sqlfxsys still work after the detach.
  g_att.on = false;
  return status(ca, 0, "");
}

int sqledosd_api(const char*, uint16_t* handle, uint16_t* count, sqlca* ca) {
  if (injected("sqledosd_api", ca)) return ca->sqlcode;
  if (!g_att.on) return status(ca, SQLE_RC_NOT_ATTACHED, "No instance is attached");
  // A new scan replaces an earlier one, open or not, and starts again at the first entry.
  g_scan = Scan{};
  for (const Section& s : read_ini(ini_path())) {
    // Leaves out the data sources of other servers and those on the maintenance database, the
    // attached node's own among them.
    if (s.get("Servername") != g_att.server || lower(s.get("Database")) == lower(g_att.database)) continue;
    sqledinfo e{};
    padded(e.alias, sizeof e.alias, upper(s.name));
    padded(e.dbname, sizeof e.dbname, upper(s.get("Database")));
    padded(e.nodename, sizeof e.nodename, upper(g_att.node));
    e.type = '0';
    g_scan.entries.push_back(e);
  }
  // These entries are taken as given, without upper-casing, and their node name and type stay
  // zero.
  for (const auto& [alias, db] : g_extra_entries) {
    sqledinfo e{};
    padded(e.alias, sizeof e.alias, alias);
    padded(e.dbname, sizeof e.dbname, db);
    g_scan.entries.push_back(e);
  }
  if (g_scan.entries.empty()) return status(ca, SQLE_RC_NODBDIR, "The system database directory is empty");
  g_scan.open = true;
  // With one scan at a time the handle is 1 each time, and the calls that take it do not look at
  // it.
  if (handle) *handle = 1;
  if (count) *count = static_cast<uint16_t>(g_scan.entries.size());
  return status(ca, 0, "");
}

int sqledgne_api(uint16_t, sqledinfo** entry, sqlca* ca) {
  if (injected("sqledgne_api", ca)) return ca->sqlcode;
  // A scan that is not open and one that has reached its end give the same status, so a caller's
  // loop stops in both cases.
  if (!g_scan.open || g_scan.next >= g_scan.entries.size())
    return status(ca, SQLE_RC_NODBDIR, "No more entries in the database directory");
  *entry = &g_scan.entries[g_scan.next++];
  return status(ca, 0, "");
}

int sqledcls_api(uint16_t, sqlca* ca) {
  if (injected("sqledcls_api", ca)) return ca->sqlcode;
  g_scan.open = false;
  return status(ca, 0, "");
}

int sqlecrea_api(const char* name, const char* alias, const char*, const SQLEDBDESC* desc,
                 const SQLEDBTERRITORYINFO*, sqlca* ca) {
  if (injected("sqlecrea_api", ca)) return ca->sqlcode;
  const std::string db = lower(name ? name : "");
  // Without an alias the database name, already in lower case, serves as the alias; a given alias
  // keeps its case in odbc.ini.
  const std::string al = alias && *alias ? alias : db;
  if (!identifier(db) || !identifier(al)) return status(ca, SQLE_RC_BADNAME, "The database name '" + db + "' is not valid");
  if (!identifier(g_att.user)) return status(ca, SQLE_RC_BADNAME, "The user name '" + g_att.user + "' is not valid");
  Conn admin;
  std::string message;
  if (int32_t rc = open_admin(admin, &message)) return status(ca, rc, message);
  std::vector<Section> ini = read_ini(ini_path());
  const Section* inst = find_section(ini, g_att.node);
  if (!inst) return status(ca, SQLE_RC_NODENOTFOUND, "The node name " + g_att.node + " was not found");
  // Checked before anything is created, so an alias already in use leaves the cluster and odbc.ini
  // as they were.
  if (find_section(ini, al)) return status(ca, SQLE_RC_DBEXISTS, "The database alias " + al + " already exists");
  // PostgreSQL accepts a collation that differs from the template's just with template0. The
  // collation C is what read_tokens later reports as 2.
  if (int32_t rc = admin.exec("CREATE DATABASE " + db + " OWNER " + g_att.user +
                              " TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"))
    return status(ca, rc, admin.message());
  // Takes back the new database after a later step has failed; FORCE ends sessions still on it. A
  // tablespace made meanwhile stays, since it belongs to the cluster and other databases may use
  // it.
  auto undo = [&](int32_t rc, const std::string& text) {
    admin.exec("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    return status(ca, rc, text);
  };
  // the tables' tablespace, and the catalogue of the others' containers
  if (desc && desc->sqlusrts && !desc->sqlusrts->containers.empty())
    if (int32_t rc = make_tablespace(admin, "USERSPACE1", containers_of(*desc->sqlusrts), g_att.user, &message))
      return undo(rc, message);
  // The containers of these two are recorded as settings of the database and no tablespace is
  // made; a missing description is passed over.
  for (auto [ts, key] : {std::pair{desc ? desc->sqlcatts : nullptr, "catalog"}, {desc ? desc->sqltmpts : nullptr, "temporary"}}) {
    if (!ts) continue;
    std::string record;
    for (const SQLETSCDESC& c : ts->containers)
      record += std::string(1, c.sqlctype) + " " + c.sqlcontr + " " + std::to_string(c.sqlcsize) + "; ";
    auto lit = literal(record);
    if (!lit) return undo(SQLE_RC_BADNAME, std::string("A container of the ") + key + " tablespace is not valid");
    if (int32_t rc = admin.exec("ALTER DATABASE " + db + " SET \"db2adm." + key + "\" = " + *lit))
      return undo(rc, admin.message());
  }
  // the group's schema (DB2 makes it with the first table) and its search path
  if (int32_t rc = admin.exec("ALTER DATABASE " + db + " SET search_path = " + lower(al) + ", public"))
    return undo(rc, admin.message());
  // the database's data source: the instance's, on the new database, without a password
  std::string section = "\n[" + al + "]\n";
  for (const auto& [k, v] : inst->keys) {
    std::string lk = lower(k);
    // Login and password are left out, so the new section carries no credentials. The server name
    // is copied, and by it database_of and the directory scan know the database as one of the
    // instance's.
    if (lk == "password" || lk == "pwd" || lk == "username" || lk == "uid" || lk == "user") continue;
    section += k + " = " + (lk == "database" ? db : v) + "\n";
  }
  if (!edit_ini([&](std::string* text) {
        // Without this, a file whose last line has no newline would lose the blank line that sets
        // the new section apart.
        if (!text->empty() && text->back() != '\n') *text += "\n";
        *text += section;
        return true;
      }))
    return undo(SQLE_RC_SYSERR, "The data source of " + al + " could not be written to " + ini_path());
  // the schema of the tables (DB2 makes it with the first table), owned by the database's owner
  Conn created;
  // Connects through the section just written, so it has to come after edit_ini. From here a
  // failure has two things to take back, the section and the database.
  if (int32_t rc = open_admin(created, &message, al)) {
    edit_ini([&](std::string* text) { return remove_section(text, al); });
    return undo(rc, message);
  }
  // The schema has the name that search_path was given above, so tables created without a schema
  // name land in it.
  if (int32_t rc = created.exec("CREATE SCHEMA IF NOT EXISTS " + lower(al) + " AUTHORIZATION " + g_att.user)) {
    // The text is copied and this session closed before undo drops the database it is connected
    // to.
    std::string text = created.message();
    created.close();
    edit_ini([&](std::string* t) { return remove_section(t, al); });
    return undo(rc, text);
  }
  return status(ca, 0, "");
}

int sqledrpd_api(const char* alias, sqlca* ca) {
  if (injected("sqledrpd_api", ca)) return ca->sqlcode;
  const std::string al = alias ? alias : "";
  const std::string db = database_of(al);
  if (db.empty()) return status(ca, SQLE_RC_NOSUDB, "The database alias " + al + " was not found");
  // The name comes from odbc.ini, which may be edited by hand, so it is checked before it goes
  // into the statement.
  if (!identifier(db)) return status(ca, SQLE_RC_BADNAME, "The database name '" + db + "' is not valid");
  Conn admin;
  std::string message;
  if (int32_t rc = open_admin(admin, &message)) return status(ca, rc, message);
  // The section is removed after the drop, so a failed drop leaves the alias in place for another
  // try. IF EXISTS lets a database that is already gone still lose its section.
  if (int32_t rc = admin.exec("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)")) return status(ca, rc, admin.message());
  edit_ini([&](std::string* text) { return remove_section(text, al); });
  return status(ca, 0, "");
}

int sqlfxdb(const char* alias, uint16_t count, sqlfupd* items, sqlca* ca) {
  if (injected("sqlfxdb", ca)) return ca->sqlcode;
  // Just a data source on the attached instance's server is accepted; a null alias is looked up as
  // an empty name.
  const std::string db = database_of(alias ? alias : "");
  if (db.empty() || !identifier(db)) return status(ca, SQLE_RC_NOSUDB, std::string("The database alias ") + (alias ? alias : "") + " was not found");
  return read_tokens(db, false, count, items, ca);
}

int sqlfudb(const char* alias, uint16_t count, const sqlfupd* items, sqlca* ca) {
  if (injected("sqlfudb", ca)) return ca->sqlcode;
  const std::string db = database_of(alias ? alias : "");
  if (db.empty() || !identifier(db)) return status(ca, SQLE_RC_NOSUDB, std::string("The database alias ") + (alias ? alias : "") + " was not found");
  return write_tokens(db, false, count, items, ca);
}

int sqlfxsys(uint16_t count, sqlfupd* items, sqlca* ca) {
  if (injected("sqlfxsys", ca)) return ca->sqlcode;
  // Goes by the node and not by `on`, so reading still works after a detach; sqlfusys, which
  // writes, needs the attachment.
  if (g_att.node.empty()) return status(ca, SQLE_RC_NOT_ATTACHED, "No instance is attached");
  if (!identifier(g_att.database)) return status(ca, SQLE_RC_BADNAME, "The instance's database is not valid");
  return read_tokens(g_att.database, true, count, items, ca);
}

int sqlfusys(uint16_t count, const sqlfupd* items, sqlca* ca) {
  if (injected("sqlfusys", ca)) return ca->sqlcode;
  if (!g_att.on) return status(ca, SQLE_RC_NOT_ATTACHED, "No instance is attached");
  if (!identifier(g_att.database)) return status(ca, SQLE_RC_BADNAME, "The instance's database is not valid");
  return write_tokens(g_att.database, true, count, items, ca);
}

int sqlepstp_api(sqlca* ca) {
  if (injected("sqlepstp_api", ca)) return ca->sqlcode;
  // Stopping the instance is answered with success and leaves the cluster running.
  return status(ca, 0, "");
}

int sqlepstart_api(sqlca* ca) {
  if (injected("sqlepstart_api", ca)) return ca->sqlcode;
  Conn admin;
  std::string message;
  if (int32_t rc = open_admin(admin, &message)) return status(ca, rc, message);
  // Starting the instance becomes a reload of the cluster's configuration files, for which
  // open_admin demands the same right as for creating databases.
  if (!admin.value("SELECT pg_reload_conf()")) return status(ca, admin.code(), admin.message());
  return status(ca, 0, "");
}

int sqlaintp_api(char* buffer, int16_t size, int16_t, const char*, const sqlca* ca) {
  if (!buffer || size <= 0 || !ca) return -1;
  // The text is found by its code alone, so it is the last one given with that code. Codes that
  // have had no text give "Unknown status".
  auto it = g_texts.find(ca->sqlcode);
  std::string text = it != g_texts.end() ? it->second : std::string("Unknown status");
  // a text that already carries its SQL head (the interface's messages) stays as it is
  char head[16];
  // The code appears without its sign and with at least four digits: -1013 gives "SQL1013N" and
  // -30 gives "SQL0030N".
  std::snprintf(head, sizeof head, "SQL%04dN", static_cast<int>(ca->sqlcode < 0 ? -ca->sqlcode : ca->sqlcode));
  std::string full = text.rfind("SQL", 0) == 0 ? text : std::string(head) + "  " + text;
  // One byte is kept for the closing zero: with size 10 at most 9 characters are copied. The
  // result is the length without that zero.
  size_t n = std::min(full.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, full.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

void test_inject_status(const char* call, int32_t sqlcode, const char* text) {
  // Statuses queue up, one for each coming call. The name must be spelled as the call passes it to
  // injected(), or "grant" for the group roles in handler().
  g_injected.push_back(Injected{call ? call : "", sqlcode, text ? text : ""});
}
void test_set_product(const char* product, const char* fourth) {
  g_product = product ? product : "";
  g_fourth = fourth ? fourth : "";
}
void test_add_directory_entry(const char* alias, const char* dbname) {
  g_extra_entries.emplace_back(alias ? alias : "", dbname ? dbname : "");
}
// Holds for one reading of the token; arming it again before that replaces the value.
void test_answer_token(uint16_t token, int32_t value) { g_token_answers[token] = value; }
void test_reset() {
  // Clears what the test calls have set and restores the two defaults. The attachment, the scan
  // and the recorded texts stay as they are.
  g_injected.clear();
  g_product = "SQL08015";
  g_fourth = "QDB2/LINUXX8664";
  g_extra_entries.clear();
  g_token_answers.clear();
}

}  // namespace db2adm
