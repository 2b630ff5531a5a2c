// Accounts, local groups, memberships and the logon right as roles of the
// PostgreSQL cluster, through its administrator data source (unixODBC).
#include "platform/win/netapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace netapi {

namespace {

// Maps accounts and local groups onto PostgreSQL roles: a role that may log in is a user, one that
// may not is a group, a grant is a membership, and the logon rights are a comma-separated setting
// on the role. An entry point that needs the server starts with NETAPI_ENTER, which serves test
// injections and opens the shared g_admin; names are then narrowed, quoted and put into
// statements, and the SQLSTATE that comes back becomes a Status. Identifiers carry the role's oid,
// so role_of can turn them back into names. Nothing locks, so calls must come one at a time.
constexpr const char* kUsersAlias = "Users";  // relative id 545
// PostgreSQL accepts settings it does not know if their name has a dot, so the rights can be kept
// on the role itself without a table.
constexpr const char* kRightsSetting = "kse.logon_rights";
// PostgreSQL's own default count. A verifier records the count it was made with and scram_matches
// reads it from there, so a change here leaves existing passwords valid.
constexpr int kScramIterations = 4096;

// ---- the test hook

struct Injection {
  Status status;
  int times;
};
std::map<std::string, Injection> g_injected;
int g_calls = 0;

// Counts the call whether or not a status is injected for it. An entry is used up after its times
// and then stays in the map without effect.
std::optional<Status> injected(const char* call) {
  ++g_calls;
  auto it = g_injected.find(call);
  if (it == g_injected.end() || it->second.times <= 0) return std::nullopt;
  --it->second.times;
  return it->second.status;
}

// ---- texts

std::string narrow(const wchar_t* w) {
  if (!w) return std::string();
  std::string out;
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  for (; *w; ++w) {
    size_t n = std::wcrtomb(buf, *w, &st);
    if (n == static_cast<size_t>(-1)) out += '?';
    else out.append(buf, n);
  }
  return out;
}


// ---- SCRAM-SHA-256 verifiers, made here so that the server never sees
// the password

std::string base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a closing null, hence the extra byte that resize then drops. A
  // 16-byte salt gives 24 characters, a 32-byte key 44.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

std::vector<unsigned char> unbase64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes. A 32-byte key comes as 44 characters with one
  // equals sign: 33 bytes decoded, less 1.
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

// StoredKey and ServerKey of a password with a salt.
bool scram_keys(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
                unsigned char stored[32], unsigned char server[32]) {
  // The password is stretched once; from the result come the client key, whose hash is the stored
  // key, and the server key. The 10 below is the length of either label.
  unsigned char salted[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), sizeof salted, salted) != 1)
    return false;
  unsigned char client[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), salted, sizeof salted, reinterpret_cast<const unsigned char*>("Client Key"), 10, client, &n);
  SHA256(client, sizeof client, stored);
  HMAC(EVP_sha256(), salted, sizeof salted, reinterpret_cast<const unsigned char*>("Server Key"), 10, server, &n);
  // The client key is enough to log in, unlike the stored key made from it, so neither it nor the
  // salted password is left on the stack.
  OPENSSL_cleanse(salted, sizeof salted);
  OPENSSL_cleanse(client, sizeof client);
  return true;
}

// The salt is fresh on each call, so the same password gives a different verifier each time. An
// empty result means failure, and callers must test for it before building a statement.
std::string scram_verifier(const std::string& password) {
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::string();
  unsigned char stored[32], server[32];
  if (!scram_keys(password, salt, kScramIterations, stored, server)) return std::string();
  return "SCRAM-SHA-256$" + std::to_string(kScramIterations) + ":" + base64(salt.data(), salt.size()) + "$" +
         base64(stored, sizeof stored) + ":" + base64(server, sizeof server);
}

// Whether a password matches a stored verifier.
bool scram_matches(const std::string& verifier, const std::string& password) {
  const std::string head = "SCRAM-SHA-256$";
  // Other forms do not match, including a role without a password, which run returns as an empty
  // string.
  if (verifier.rfind(head, 0) != 0) return false;
  size_t colon = verifier.find(':', head.size());
  size_t dollar = verifier.find('$', head.size());
  size_t colon2 = dollar == std::string::npos ? std::string::npos : verifier.find(':', dollar);
  if (colon == std::string::npos || dollar == std::string::npos || colon2 == std::string::npos || colon > dollar)
    return false;
  int iterations = std::atoi(verifier.substr(head.size(), colon - head.size()).c_str());
  std::vector<unsigned char> salt = unbase64(verifier.substr(colon + 1, dollar - colon - 1));
  std::vector<unsigned char> want = unbase64(verifier.substr(dollar + 1, colon2 - dollar - 1));
  unsigned char stored[32], server[32];
  if (iterations <= 0 || salt.empty() || want.size() != 32 || !scram_keys(password, salt, iterations, stored, server))
    return false;
  // Takes the same time wherever the bytes differ. The server key needs no look, as it comes from
  // the same salted password.
  return CRYPTO_memcmp(stored, want.data(), 32) == 0;
}

// ---- the administrator's connection

class Admin {
 public:
  ~Admin() { close(); }

  // Opens the connection when it is not open: 0, or 1722 (the accounts
  // cannot be reached) or 5 (no password).
  Status open() {
    // dbc_ stays set only while a connection is open, because a failure below ends in close(), so
    // later calls return here.
    if (dbc_) return 0;
    const char* file = std::getenv("KSE_DB2ADM_PASSWORD_FILE");
    if (!file || !*file) return kAccessDenied;
    int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The checks are made on the opened file, so the one checked is the one read. Any permission
    // for group or others refuses it: 0600 passes, 0640 does not.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
      if (fd >= 0) ::close(fd);
      return kAccessDenied;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return kAccessDenied;
    std::string password(buf, static_cast<size_t>(n));
    OPENSSL_cleanse(buf, sizeof buf);
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    const char* dsn = std::getenv("KSE_ACCOUNTS_DSN");
    std::string name = dsn && *dsn ? dsn : "kadmin";
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    if (SQL_SUCCEEDED(r)) r = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQL_SUCCEEDED(r)) r = SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    if (SQL_SUCCEEDED(r))
      r = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS, nullptr, 0,
                     reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
    OPENSSL_cleanse(password.data(), password.size());
    if (!SQL_SUCCEEDED(r)) {
      close();
      return kRpcUnavailable;
    }
    connected_ = true;
    return 0;
  }

  void close() {
    if (dbc_) {
      // ODBC refuses to free a connection handle that is still connected, and an environment that
      // still has connection handles, so the order is fixed.
      if (connected_) SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = env_ = nullptr;
    connected_ = false;
  }

  // Runs a statement; its SQLSTATE on failure ("" on success).
  std::string exec(const std::string& sql) {
    std::vector<std::vector<std::string>> ignored;
    return run(sql, &ignored);
  }

  // The rows of a query, every column as text; the SQLSTATE on failure.
  std::string run(const std::string& sql, std::vector<std::vector<std::string>>* rows) {
    rows->clear();
    SQLHSTMT st = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) return "HY001";
    std::string text = sql;
    SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    std::string state;
    // SQL_NO_DATA is what a statement that touched no rows returns; it counts as success with no
    // rows.
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
      SQLCHAR s[6] = {0}, msg[512];
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, s, &native, msg, sizeof msg, &len);
      state = reinterpret_cast<char*>(s);
      // An empty string means success to the callers, so a failure without a state gets the
      // general one.
      if (state.empty()) state = "HY000";
    } else if (r != SQL_NO_DATA) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      // Statements such as CREATE ROLE have no columns, and a fetch on them would fail.
      while (cols > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
        std::vector<std::string> row;
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
          // A column is cut at 1023 bytes; a null or unreadable one becomes an empty string, so
          // callers cannot tell null from empty.
          char buf[1024];
          SQLLEN ind = 0;
          if (!SQL_SUCCEEDED(SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &ind)) ||
              ind == SQL_NULL_DATA)
            row.emplace_back();
          else
            row.emplace_back(buf);
        }
        rows->push_back(std::move(row));
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return state;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool connected_ = false;
};

Admin g_admin;

// A status for a failed statement.
Status failure(const std::string& state) { return state == "42501" ? kAccessDenied : kRpcUnavailable; }

// The role of a name: its oid and whether it may log in; false when none.
struct Role {
  std::string oid;
  bool login = false;
};
// No role and a failed query both give nullopt; only *status tells them apart, so callers look at
// it before they conclude that the name is free.
std::optional<Role> role(const std::string& name, Status* status) {
  std::vector<std::vector<std::string>> rows;
  std::string state = g_admin.run("SELECT oid, rolcanlogin FROM pg_roles WHERE rolname = " + sql_literal(name), &rows);
  if (!state.empty()) {
    *status = failure(state);
    return std::nullopt;
  }
  *status = 0;
  if (rows.empty() || rows[0].size() < 2) return std::nullopt;
  // The driver may give a boolean as 1 or as t, depending on its settings.
  return Role{rows[0][0], rows[0][1] == "1" || rows[0][1] == "t"};
}

// The users alias always exists.
Status ensure_users_alias() {
  Status s = 0;
  if (role(kUsersAlias, &s) || s) return s;
  std::string state = g_admin.exec("CREATE ROLE " + sql_identifier(kUsersAlias) + " NOLOGIN");
  // 42710 means the role exists by now: another session made it after the look above, which serves
  // as well.
  return state.empty() || state == "42710" ? 0 : failure(state);
}

// A role with oid 16384 is S-1-5-21-1-16384. A role dropped and made again gets another oid as a
// rule, so old identifiers do not reach it.
const std::string kAccountPrefix = "S-1-5-21-1-";
const std::string kAliasPrefix = "S-1-5-32-";

// The role name of an identifier; empty when none.
std::string role_of(const Sid& sid, Status* status) {
  *status = 0;
  // Answered without a query, so the role itself may not exist yet; LsaAddAccountRights creates it
  // for that reason.
  if (sid == kAliasPrefix + "545") return kUsersAlias;
  if (sid.rfind(kAccountPrefix, 0) != 0) return std::string();
  std::string oid = sid.substr(kAccountPrefix.size());
  // The rest goes into the statement unquoted, so only digits are let through.
  if (oid.empty() || oid.find_first_not_of("0123456789") != std::string::npos) return std::string();
  std::vector<std::vector<std::string>> rows;
  std::string state = g_admin.run("SELECT rolname FROM pg_roles WHERE oid = " + oid, &rows);
  if (!state.empty()) {
    *status = failure(state);
    return std::string();
  }
  return rows.empty() ? std::string() : rows[0][0];
}

// Must stand first in a function returning Status, since it returns from it. The injection comes
// before the connection, so injected failures need no server.
#define NETAPI_ENTER(call)                      \
  if (auto inj = injected(call)) return *inj;   \
  if (Status open_status = g_admin.open()) return open_status

// A local group: 0 when the name is a NOLOGIN role (the users alias
// included), else 2220 or the failure.
Status local_group(const std::string& group) {
  if (group == kUsersAlias) {
    if (Status s = ensure_users_alias()) return s;
  }
  Status s = 0;
  std::optional<Role> r = role(group, &s);
  if (s) return s;
  return r && !r->login ? 0 : kGroupNotFound;
}

// Whether `member` is a direct member of `group`.
std::optional<bool> is_member(const std::string& group, const std::string& member, Status* status) {
  std::vector<std::vector<std::string>> rows;
  std::string state = g_admin.run(
      "SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles u ON u.oid = m.member "
      "WHERE g.rolname = " + sql_literal(group) + " AND u.rolname = " + sql_literal(member),
      &rows);
  if (!state.empty()) {
    *status = failure(state);
    return std::nullopt;
  }
  *status = 0;
  return !rows.empty();
}

}  // namespace

bool IsValidSid(const Sid& sid) { return sid.rfind(kAccountPrefix, 0) == 0 || sid.rfind(kAliasPrefix, 0) == 0; }
bool EqualSid(const Sid& a, const Sid& b) { return a == b; }

Status NetUserGetInfo(const wchar_t*, const wchar_t* user) {
  NETAPI_ENTER("NetUserGetInfo");
  Status s = 0;
  std::optional<Role> r = role(narrow(user), &s);
  if (s) return s;
  return r && r->login ? 0 : kUserNotFound;
}

Status NetLocalGroupGetInfo(const wchar_t*, const wchar_t* group) {
  NETAPI_ENTER("NetLocalGroupGetInfo");
  return local_group(narrow(group));
}

Status NetUserAdd(const wchar_t*, const wchar_t* name, const wchar_t* password, uint32_t, uint32_t) {
  NETAPI_ENTER("NetUserAdd");
  std::string n = narrow(name);
  Status s = 0;
  // Users and groups share one set of role names, so a group of this name also gives kUserExists.
  if (role(n, &s)) return kUserExists;
  if (s) return s;
  std::string pw = narrow(password);
  std::string verifier = scram_verifier(pw);
  OPENSSL_cleanse(pw.data(), pw.size());
  if (verifier.empty()) return kAccessDenied;
  std::string state = g_admin.exec("CREATE ROLE " + sql_identifier(n) + " LOGIN PASSWORD " + sql_literal(verifier));
  if (state == "42710") return kUserExists;
  return state.empty() ? 0 : failure(state);
}

Status NetLocalGroupAdd(const wchar_t*, const wchar_t* group, const wchar_t* comment) {
  NETAPI_ENTER("NetLocalGroupAdd");
  std::string g = narrow(group);
  std::string state = g_admin.exec("CREATE ROLE " + sql_identifier(g) + " NOLOGIN");
  if (state == "42710") return kAliasExists;
  if (!state.empty()) return failure(state);
  std::string c = narrow(comment).substr(0, 64);
  // The result is not looked at: the group exists by now, with or without its comment.
  if (!c.empty()) g_admin.exec("COMMENT ON ROLE " + sql_identifier(g) + " IS " + sql_literal(c));
  return 0;
}

Status NetLocalGroupDel(const wchar_t*, const wchar_t* group) {
  NETAPI_ENTER("NetLocalGroupDel");
  std::string g = narrow(group);
  if (g == kUsersAlias) return kAccessDenied;
  if (Status s = local_group(g)) return s;
  // A deleted group loses its database privileges with its role.
  std::vector<std::vector<std::string>> dbs;
  // DROP ROLE fails while privileges still name the role, so the databases whose access list has
  // it are found and revoked first. Each statement takes effect by itself: after a failure halfway
  // the earlier revokes stay.
  std::string state = g_admin.run(
      "SELECT d.datname FROM pg_database d, pg_roles r WHERE r.rolname = " + sql_literal(g) +
          " AND EXISTS (SELECT 1 FROM aclexplode(d.datacl) a WHERE a.grantee = r.oid)",
      &dbs);
  if (!state.empty()) return failure(state);
  for (const auto& row : dbs) {
    state = g_admin.exec("REVOKE ALL ON DATABASE " + sql_identifier(row[0]) + " FROM " + sql_identifier(g));
    if (!state.empty()) return failure(state);
  }
  state = g_admin.exec("DROP ROLE " + sql_identifier(g));
  return state.empty() ? 0 : failure(state);
}

Status NetLocalGroupAddMembers(const wchar_t*, const wchar_t* group, const std::vector<Sid>& members) {
  NETAPI_ENTER("NetLocalGroupAddMembers");
  std::string g = narrow(group);
  if (Status s = local_group(g)) return s;
  // Members are handled in order, and the first failure ends the call with the earlier grants in
  // place.
  for (const Sid& sid : members) {
    Status s = 0;
    std::string m = role_of(sid, &s);
    if (s) return s;
    if (m.empty()) return 1387;  // no such member
    std::optional<bool> in = is_member(g, m, &s);
    if (s) return s;
    // Tested beforehand because PostgreSQL accepts a repeated grant with just a notice.
    if (*in) return kMemberInAlias;
    std::string state = g_admin.exec("GRANT " + sql_identifier(g) + " TO " + sql_identifier(m));
    if (!state.empty()) return failure(state);
  }
  return 0;
}

Status NetLocalGroupDelMembers(const wchar_t*, const wchar_t* group, const std::vector<Sid>& members) {
  NETAPI_ENTER("NetLocalGroupDelMembers");
  std::string g = narrow(group);
  if (Status s = local_group(g)) return s;
  for (const Sid& sid : members) {
    Status s = 0;
    std::string m = role_of(sid, &s);
    if (s) return s;
    if (m.empty()) return 1387;
    std::optional<bool> in = is_member(g, m, &s);
    if (s) return s;
    // Revoking a membership that does not exist is only a warning in PostgreSQL, so the statement
    // itself would not report it.
    if (!*in) return kMemberNotInAlias;
    std::string state = g_admin.exec("REVOKE " + sql_identifier(g) + " FROM " + sql_identifier(m));
    if (!state.empty()) return failure(state);
  }
  return 0;
}

Status NetUserChangePassword(const wchar_t*, const wchar_t* user, const wchar_t* old_password,
                             const wchar_t* new_password) {
  NETAPI_ENTER("NetUserChangePassword");
  std::string u = narrow(user);
  std::vector<std::vector<std::string>> rows;
  // pg_roles masks the password, so it is read from pg_authid, which only a privileged
  // administrator may query.
  std::string state =
      g_admin.run("SELECT rolpassword FROM pg_authid WHERE rolcanlogin AND rolname = " + sql_literal(u), &rows);
  if (!state.empty()) return failure(state);
  if (rows.empty()) return kUserNotFound;
  std::string old = narrow(old_password);
  bool ok = scram_matches(rows[0][0], old);
  OPENSSL_cleanse(old.data(), old.size());
  if (!ok) return 86;  // invalid password
  // Counts as a second call and can be injected as NetUserSetInfo, after the old password was
  // accepted.
  return NetUserSetPassword(nullptr, user, new_password);
}

Status NetUserSetPassword(const wchar_t*, const wchar_t* user, const wchar_t* password) {
  NETAPI_ENTER("NetUserSetInfo");
  std::string u = narrow(user);
  Status s = 0;
  std::optional<Role> r = role(u, &s);
  if (s) return s;
  if (!r || !r->login) return kUserNotFound;
  std::string pw = narrow(password);
  std::string verifier = scram_verifier(pw);
  OPENSSL_cleanse(pw.data(), pw.size());
  if (verifier.empty()) return kAccessDenied;
  std::string state = g_admin.exec("ALTER ROLE " + sql_identifier(u) + " PASSWORD " + sql_literal(verifier));
  return state.empty() ? 0 : failure(state);
}

Status NetGetDCName(const wchar_t*, const wchar_t*, std::wstring* controller) {
  if (auto inj = injected("NetGetDCName")) return *inj;
  std::string host = GetComputerNameA();
  controller->assign(host.begin(), host.end());
  return 0;
}

Status LookupAccountNameW(const wchar_t*, const wchar_t* name, Sid* sid, uint32_t* sid_size) {
  NETAPI_ENTER("LookupAccountNameW");
  std::string n = narrow(name);
  Sid found;
  if (n == kUsersAlias) {
    found = kAliasPrefix + "545";
  } else {
    Status s = 0;
    std::optional<Role> r = role(n, &s);
    if (s) return s;
    if (!r) return kNoneMapped;
    found = kAccountPrefix + r->oid;
  }
  // The size includes a closing null. For S-1-5-32-545, 12 characters, the caller must offer 13;
  // with less it gets the needed size and *sid stays as it was.
  if (*sid_size < found.size() + 1) {
    *sid_size = static_cast<uint32_t>(found.size() + 1);
    return kInsufficientBuffer;
  }
  *sid = found;
  return 0;
}

Status LookupAccountSidA(const char*, const Sid& sid, std::string* name, std::string* domain) {
  NETAPI_ENTER("LookupAccountSidA");
  if (sid.rfind(kAliasPrefix, 0) == 0) {
    if (sid != kAliasPrefix + "545") return kNoneMapped;
    *name = kUsersAlias;
    *domain = "BUILTIN";
    return 0;
  }
  Status s = 0;
  std::string r = role_of(sid, &s);
  if (s) return s;
  if (r.empty()) return kNoneMapped;
  *name = r;
  *domain = GetComputerNameA();
  return 0;
}

Sid AllocateAndInitializeSid(uint32_t authority, uint32_t domain_rid, uint32_t rid) {
  // Authority 5 with 32 and 545 gives S-1-5-32-545, the identifier of the users alias.
  return "S-1-" + std::to_string(authority) + "-" + std::to_string(domain_rid) + "-" + std::to_string(rid);
}

Status LsaEnumerateAccountsWithUserRight(const wchar_t*, const char* right, std::vector<Sid>* accounts) {
  NETAPI_ENTER("LsaEnumerateAccountsWithUserRight");
  accounts->clear();
  std::vector<std::vector<std::string>> rows;
  // Settings are stored as name=value. The name has 16 characters, so substr starts at 18, after
  // the equals sign. The right must equal a whole list element; setdatabase 0 limits the search to
  // settings made for all databases.
  std::string state = g_admin.run(
      "SELECT DISTINCT r.oid, r.rolname FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole, "
      "unnest(s.setconfig) c WHERE s.setdatabase = 0 AND c LIKE " + sql_literal(std::string(kRightsSetting) + "=%") +
          " AND " + sql_literal(right) + " = ANY (string_to_array(substr(c, " +
          std::to_string(std::strlen(kRightsSetting) + 2) + "), ','))",
      &rows);
  if (!state.empty()) return failure(state);
  // The alias goes back under its fixed identifier, not its oid, so that EqualSid matches what
  // LookupAccountNameW returns.
  for (const auto& row : rows) accounts->push_back(row[1] == kUsersAlias ? kAliasPrefix + "545" : kAccountPrefix + row[0]);
  return 0;
}

namespace {

// The rights a role holds (the setting's comma-separated list).
std::optional<std::vector<std::string>> rights_of(const std::string& role_name, Status* status) {
  std::vector<std::vector<std::string>> rows;
  std::string state = g_admin.run(
      "SELECT substr(c, " + std::to_string(std::strlen(kRightsSetting) + 2) +
          ") FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole, unnest(s.setconfig) c "
          "WHERE s.setdatabase = 0 AND r.rolname = " + sql_literal(role_name) + " AND c LIKE " +
          sql_literal(std::string(kRightsSetting) + "=%"),
      &rows);
  if (!state.empty()) {
    *status = failure(state);
    return std::nullopt;
  }
  *status = 0;
  std::vector<std::string> out;
  if (!rows.empty()) {
    const std::string& list = rows[0][0];
    // Splits at commas and skips empty parts. With a,b the pieces start at 0 and 2; then b is 4,
    // past the size of 3, and the loop ends.
    for (size_t b = 0; b <= list.size();) {
      size_t e = list.find(',', b);
      if (e == std::string::npos) e = list.size();
      if (e > b) out.push_back(list.substr(b, e - b));
      b = e + 1;
    }
  }
  return out;
}

Status set_rights(const std::string& role_name, const std::vector<std::string>& rights) {
  std::string list;
  for (const std::string& r : rights) list += (list.empty() ? "" : ",") + r;
  // Replaces the whole list, so callers pass the rights to keep as well. An empty list removes the
  // setting instead of storing an empty text.
  std::string state = list.empty() ? g_admin.exec("ALTER ROLE " + sql_identifier(role_name) + " RESET " + kRightsSetting)
                                   : g_admin.exec("ALTER ROLE " + sql_identifier(role_name) + " SET " + kRightsSetting + " = " +
                                                  sql_literal(list));
  return state.empty() ? 0 : failure(state);
}

}  // namespace

Status LsaAddAccountRights(const wchar_t*, const Sid& account, const char* right) {
  NETAPI_ENTER("LsaAddAccountRights");
  Status s = 0;
  std::string r = role_of(account, &s);
  if (s) return s;
  if (r == kUsersAlias && (s = ensure_users_alias())) return s;
  if (r.empty()) return kNoneMapped;
  std::optional<std::vector<std::string>> rights = rights_of(r, &s);
  if (!rights) return s;
  for (const std::string& held : *rights)
    if (held == right) return 0;
  rights->push_back(right);
  return set_rights(r, *rights);
}

Status LsaRemoveAccountRights(const wchar_t*, const Sid& account, const char* right) {
  NETAPI_ENTER("LsaRemoveAccountRights");
  Status s = 0;
  std::string r = role_of(account, &s);
  if (s) return s;
  if (r.empty()) return kNoneMapped;
  std::optional<std::vector<std::string>> rights = rights_of(r, &s);
  if (!rights) return s;
  std::vector<std::string> kept;
  for (const std::string& held : *rights)
    if (held != right) kept.push_back(held);
  // Nothing removed means nothing to write, and a right that was not held counts as success.
  return kept.size() == rights->size() ? 0 : set_rights(r, kept);
}

std::string GetComputerNameA() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  return host;
}

Status GetProcessAccount(std::string* user, std::string* domain) {
  if (auto inj = injected("GetProcessAccount")) return *inj;
  struct passwd* pw = getpwuid(geteuid());
  *user = pw ? pw->pw_name : std::to_string(geteuid());
  *domain = GetComputerNameA();
  return 0;
}

// Replaces an earlier injection for the same call. The name is the text the function passes to
// injected, which for NetUserSetPassword is NetUserSetInfo.
void test_inject(const char* call, Status status, int times) { g_injected[call] = Injection{status, times}; }
int test_calls() { return g_calls; }
void test_reset() {
  g_injected.clear();
  g_calls = 0;
  g_admin.close();
}

std::string make_scram_verifier(const std::string& password) { return scram_verifier(password); }

std::string sql_identifier(const std::string& name) {
  std::string out = "\"";
  // A quote in the name is doubled, so it cannot end the identifier: a"b becomes "a""b".
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string sql_literal(const std::string& text) {
  std::string out = "'";
  // Single quotes are doubled; a backslash goes through as it is, which PostgreSQL reads as a
  // plain character with its default standard_conforming_strings.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace netapi
