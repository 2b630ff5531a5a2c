// The account library over the platform's network management and security
// policy calls: length checks, the machine that holds the accounts,
// identifier lookups with their retries, and readable error texts.
#include "db/lib/dba/nt/nt_account.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/netapi.h"

namespace {

// Manages operating-system users, local groups, group memberships and the interactive logon right
// through the netapi calls. An operation first measures its names and passwords, then finds the
// machine or the account's identifier, then makes the call and passes its status through result(),
// which keeps it as the thread's last error. Text arrives as narrow strings and is widened just
// before a call. Adding a user chains the smaller operations: create the account, join the
// built-in users alias, and join the caller's group when the logon right is still lacking.
constexpr const char* kLogonRight = "SeInteractiveLogonRight";
constexpr unsigned kUsersAliasRid = 545;
// Counted in two ways: lookup_sid gives up at the third unavailable answer, while the right calls
// and the alias lookup make one call and then up to three more, four in all.
constexpr int kRpcRetries = 3;
constexpr uint32_t kSidBuffer = 256;

// Codes the length checks return themselves; a status from a platform call is passed on as it
// came.
constexpr int kInvalidComputerName = 1210;
constexpr int kInvalidGroupName = 1209;
constexpr int kInvalidDomainName = 1212;
constexpr int kInvalidPassword = 1216;
constexpr int kInvalidAccountName = 1315;

// Kept per thread, so one thread's failure does not show up in another's nt_last_error().
thread_local int g_last_error = 0;

// Also stores 0, so an operation that returns through here with success clears an earlier error.
int result(int code) {
  g_last_error = code;
  return code;
}

// Converts by the current locale in two passes, the first only counting characters. If the bytes
// are not valid in that locale, each byte becomes one character instead, so the bytes C3 A9 give
// two characters rather than a failure. Null gives an empty string.
std::wstring wide(const char* text) {
  std::wstring out;
  if (!text) return out;
  std::mbstate_t st{};
  const char* p = text;
  size_t n = std::mbsrtowcs(nullptr, &p, 0, &st);
  if (n == static_cast<size_t>(-1)) {
    for (const char* q = text; *q; ++q) out += static_cast<wchar_t>(static_cast<unsigned char>(*q));
    return out;
  }
  out.resize(n);
  p = text;
  st = std::mbstate_t{};
  // The limit n leaves no room for a terminator, which is right here: the string was sized to n
  // characters and keeps its own.
  std::mbsrtowcs(out.data(), &p, n, &st);
  return out;
}

// Counts bytes before widening. The limit itself passes: with 128, a name of 128 bytes is accepted
// and one of 129 refused. Null is never too long, so optional arguments need no test of their own.
bool too_long(const char* text, size_t limit) { return text && std::strlen(text) > limit; }

// The process account's location, taken once.
struct Location {
  bool known = false;
  std::string user, domain, computer;
};
// Fills the record at the first call and returns the same object afterwards, so pointers into its
// strings stay good for later callers as long as nobody changes them. The flag is set before the
// queries, so they are made once whatever they answer.
Location& location() {
  static Location loc;
  if (!loc.known) {
    loc.known = true;
    netapi::GetProcessAccount(&loc.user, &loc.domain);
    loc.computer = netapi::GetComputerNameA();
    loc.user.resize(std::min<size_t>(loc.user.size(), 127));
    loc.domain.resize(std::min<size_t>(loc.domain.size(), 127));
    loc.computer.resize(std::min<size_t>(loc.computer.size(), 127));
  }
  return loc;
}

// The machine a call goes to: the domain's controller when a server other
// than this computer is named, else this machine (empty).
int target(const char* server, std::wstring* machine) {
  machine->clear();
  if (!server || !*server) return 0;
  std::wstring s = wide(server);
  // The comparison is exact, including upper and lower case; a server name that differs only in
  // case goes on to the controller lookup.
  if (s == wide(location().computer.c_str())) return 0;
  return static_cast<int>(netapi::NetGetDCName(nullptr, s.c_str(), machine));
}

// The identifier of an account, looked up on `system` (or this computer).
int lookup_sid(const char* system, const char* account, netapi::Sid* sid) {
  std::wstring sys = wide(system && *system ? system : location().computer.c_str());
  std::wstring name = wide(account);
  uint32_t size = kSidBuffer;
  bool reallocated = false;
  for (int attempt = 0;; ++attempt) {
    netapi::Status s = netapi::LookupAccountNameW(sys.c_str(), name.c_str(), sid, &size);
    if (s == netapi::kInsufficientBuffer && !reallocated) {
      reallocated = true;
      std::fputs("HeapAlloc: successfully reallocated Sid.\n", stderr);
      continue;
    }
    if (s == netapi::kRpcUnavailable && attempt < kRpcRetries - 1) continue;
    return static_cast<int>(s);
  }
}

// A right call repeated while the RPC server is unavailable.
template <typename Call>
int with_rpc_retries(Call call) {
  netapi::Status s = call();
  for (int i = 0; i < kRpcRetries && s == netapi::kRpcUnavailable; ++i) s = call();
  return static_cast<int>(s);
}

// The logon right operations pass the computer-name code instead of the default, so the same
// overlong server gives 1210 there and 1212 elsewhere.
int check_server(const char* server, int code = kInvalidDomainName) {
  return too_long(server, NT_MAX_NAME) ? code : 0;
}

}  // namespace

// Both names were cut to 127 characters before this comparison. The pointer belongs to the static
// location record and must not be freed.
const char* nt_account_server() {
  Location& loc = location();
  return loc.domain == loc.computer ? nullptr : loc.domain.c_str();
}

const char* nt_account_domain() {
  Location& loc = location();
  return loc.domain == loc.computer ? loc.computer.c_str() : loc.domain.c_str();
}

int nt_last_error() { return g_last_error; }

int nt_user_exists(const char* server, const char* user) {
  // The comma expression records the code and still returns 0, so callers of an existence test
  // learn of a failure only from nt_last_error().
  if (int e = check_server(server)) return result(e), 0;
  if (too_long(user, NT_MAX_NAME)) return result(kInvalidAccountName), 0;
  std::wstring machine;
  if (int e = target(server, &machine)) return result(e), 0;
  netapi::Status s = netapi::NetUserGetInfo(machine.c_str(), wide(user).c_str());
  if (s == 0) return 1;
  // A plain "not found" is an answer, not an error, and leaves the last error as it was. A value
  // found there after a 0 may therefore date from an earlier operation.
  if (s != netapi::kUserNotFound) result(static_cast<int>(s));
  return 0;
}

int nt_local_group_exists(const char* server, const char* group) {
  if (int e = check_server(server)) return result(e), 0;
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName), 0;
  std::wstring machine;
  if (int e = target(server, &machine)) return result(e), 0;
  netapi::Status s = netapi::NetLocalGroupGetInfo(machine.c_str(), wide(group).c_str());
  if (s == 0) return 1;
  if (s != netapi::kGroupNotFound) result(static_cast<int>(s));
  return 0;
}

int nt_add_local_group(const char* server, const char* group, const char* comment) {
  if (int e = check_server(server)) return result(e);
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName);
  std::wstring machine;
  if (int e = target(server, &machine)) return result(e);
  // The comment is shortened to 64 bytes rather than refused, unlike an overlong name; null
  // becomes an empty comment.
  std::string c = comment ? std::string(comment).substr(0, 64) : std::string();
  return result(static_cast<int>(netapi::NetLocalGroupAdd(machine.c_str(), wide(group).c_str(), wide(c.c_str()).c_str())));
}

int nt_delete_local_group(const char* server, const char* group) {
  if (int e = check_server(server)) return result(e);
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName);
  std::wstring machine;
  if (int e = target(server, &machine)) return result(e);
  return result(static_cast<int>(netapi::NetLocalGroupDel(machine.c_str(), wide(group).c_str())));
}

// The server only says where the account's identifier is looked up; the group itself is always the
// one on this machine, as the null first argument of the call shows. The same holds for removal.
int nt_add_group_member(const char* server, const char* group, const char* account) {
  if (int e = check_server(server)) return result(e);
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName);
  if (too_long(account, NT_MAX_NAME)) return result(kInvalidAccountName);
  netapi::Sid sid;
  if (int e = lookup_sid(server, account, &sid)) return result(e);
  netapi::Status s = netapi::NetLocalGroupAddMembers(nullptr, wide(group).c_str(), {sid});
  return result(s == netapi::kMemberInAlias ? 0 : static_cast<int>(s));
}

int nt_remove_group_member(const char* server, const char* group, const char* account) {
  if (int e = check_server(server)) return result(e);
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName);
  if (too_long(account, NT_MAX_NAME)) return result(kInvalidAccountName);
  netapi::Sid sid;
  if (int e = lookup_sid(server, account, &sid)) return result(e);
  return result(static_cast<int>(netapi::NetLocalGroupDelMembers(nullptr, wide(group).c_str(), {sid})));
}

int nt_change_user_password(const char* domain, const char* user, const char* old_password,
                            const char* new_password) {
  if (int e = check_server(domain)) return result(e);
  if (too_long(user, NT_MAX_NAME)) return result(kInvalidAccountName);
  if (too_long(old_password, NT_MAX_PASSWORD) || too_long(new_password, NT_MAX_PASSWORD))
    return result(kInvalidPassword);
  // Null, not an empty string, selects the reset: an old password of "" still takes this branch.
  // The change is addressed to the domain by name, the reset below to the machine that target()
  // finds.
  if (old_password) {
    std::wstring d = wide(domain && *domain ? domain : location().computer.c_str());
    return result(static_cast<int>(netapi::NetUserChangePassword(d.c_str(), wide(user).c_str(),
                                                                 wide(old_password).c_str(),
                                                                 wide(new_password).c_str())));
  }
  std::wstring machine;
  if (int e = target(domain, &machine)) return result(e);
  return result(static_cast<int>(
      netapi::NetUserSetPassword(machine.c_str(), wide(user).c_str(), wide(new_password).c_str())));
}

int nt_has_interactive_logon(const char* server, const char* account) {
  if (int e = check_server(server, kInvalidComputerName)) return result(e);
  if (too_long(account, NT_MAX_NAME)) return result(kInvalidAccountName);
  netapi::Sid sid;
  if (int e = lookup_sid(server, account, &sid)) return result(e);
  std::wstring sys = wide(server && *server ? server : location().computer.c_str());
  std::vector<netapi::Sid> holders;
  if (netapi::Status s = netapi::LsaEnumerateAccountsWithUserRight(sys.c_str(), kLogonRight, &holders))
    return result(static_cast<int>(s));
  for (const netapi::Sid& h : holders)
    if (netapi::IsValidSid(h) && netapi::EqualSid(h, sid)) return 1;
  return 0;
}

int nt_grant_interactive_logon(const char* server, const char* account) {
  if (int e = check_server(server, kInvalidComputerName)) return result(e);
  if (too_long(account, NT_MAX_NAME)) return result(kInvalidAccountName);
  netapi::Sid sid;
  if (int e = lookup_sid(server, account, &sid)) return result(e);
  std::wstring sys = wide(server && *server ? server : location().computer.c_str());
  // The lookup above has retries of its own, so this wrapper repeats only the change of the right,
  // with the identifier already found.
  return result(with_rpc_retries([&] { return netapi::LsaAddAccountRights(sys.c_str(), sid, kLogonRight); }));
}

int nt_revoke_interactive_logon(const char* server, const char* account) {
  if (int e = check_server(server, kInvalidComputerName)) return result(e);
  if (too_long(account, NT_MAX_NAME)) return result(kInvalidAccountName);
  netapi::Sid sid;
  if (int e = lookup_sid(server, account, &sid)) return result(e);
  std::wstring sys = wide(server && *server ? server : location().computer.c_str());
  return result(with_rpc_retries([&] { return netapi::LsaRemoveAccountRights(sys.c_str(), sid, kLogonRight); }));
}

int nt_builtin_alias_name(const char* system, unsigned rid, char* out, size_t size) {
  if (int e = check_server(system, kInvalidComputerName)) return result(e);
  netapi::Sid sid = netapi::AllocateAndInitializeSid(5, 32, rid);  // the NT authority's built-in domain
  std::string name, domain;
  netapi::Status s = netapi::LookupAccountSidA(system, sid, &name, &domain);
  // Each repeat prints a dot on standard output, flushed at once, so that someone waiting at the
  // terminal sees progress.
  for (int i = 0; i < kRpcRetries && s == netapi::kRpcUnavailable; ++i) {
    std::fputs(".", stdout);
    std::fflush(stdout);
    s = netapi::LookupAccountSidA(system, sid, &name, &domain);
  }
  if (s) return result(static_cast<int>(s));
  // The terminator counts: a name of 255 characters just fits a buffer of 256. On failure `out` is
  // left untouched.
  if (name.size() + 1 > size) return result(static_cast<int>(netapi::kInsufficientBuffer));
  std::memcpy(out, name.c_str(), name.size() + 1);
  return result(0);
}

int nt_add_user(const char* server, const char* user, const char* password, const char* group, const char* comment) {
  // 1. lengths, before any call; the target machine
  if (int e = check_server(server)) return result(e);
  if (too_long(user, NT_MAX_NAME)) return result(kInvalidAccountName);
  if (too_long(group, NT_MAX_NAME)) return result(kInvalidGroupName);
  if (too_long(password, NT_MAX_PASSWORD)) return result(kInvalidPassword);
  std::wstring machine;
  if (int e = target(server, &machine)) return result(e);
  // 2. the user: privilege "user", flags logon script and normal account
  if (netapi::Status s = netapi::NetUserAdd(machine.c_str(), wide(user).c_str(), wide(password).c_str(), 1, 513))
    return result(static_cast<int>(s));
  // 3. to 5. on this machine: the users alias, then the group when the
  // logon right does not come with the alias
  char alias[256];
  // The alias is found by its relative id because its name depends on the language of the Windows
  // installation.
  if (int e = nt_builtin_alias_name(nullptr, kUsersAliasRid, alias, sizeof alias)) return result(e);
  if (int e = nt_add_group_member(nullptr, alias, user)) return result(e);
  if (nt_has_interactive_logon(nullptr, alias) != 0 || nt_has_interactive_logon(nullptr, user) != 0) return result(0);
  if (!nt_local_group_exists(nullptr, group)) {
    if (int e = nt_add_local_group(nullptr, group, comment)) return result(e);
    if (int e = nt_grant_interactive_logon(nullptr, group)) return result(e);
  }
  return result(nt_add_group_member(nullptr, group, user));
}

// Looks the code up in the table; a text longer than the buffer is cut and still terminated. With
// a null buffer or size 0 nothing is written.
const char* nt_error_text(int code, char* out, size_t size) {
  static const struct {
    int code;
    const char* text;
  } kTexts[] = {
      {5, "No permission, Access denied."},
      {86, "ERROR_INVALID_PASSWORD: Invalid password."},
      {122, "Error Insufficient Buffer."},
      {127, "Proc not found."},
      {1216, "ERROR_INVALID_PASSWORDNAME: Invalid password."},
      {1337, "ERROR_INVALID_SID: Invalid SID."},
      {1722, "RPC S Server Unavailable. Often occurs on first attempt."},
      {2220, "NERR_GroupNotFound: NT Group not found."},
      {2221, "NERR_UserNotFound: NT User not found."},
      {2224, "NERR_UserExists:  NT User already exist."},
      {2351, "NERR_InvalidComputer: Invalid computer."},
      {2453, "NERR_DCNotFound: Domain Controller not found."},
  };
  if (!out || size == 0) return out;
  for (const auto& t : kTexts) {
    if (t.code == code) {
      std::snprintf(out, size, "%s", t.text);
      return out;
    }
  }
  // the platform has no message table: the last error's number
  std::snprintf(out, size, "Error %d.", g_last_error);
  return out;
}
