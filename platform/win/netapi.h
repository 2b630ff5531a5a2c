// The network management and local security authority calls the account
// library of the maintenance tools makes, on this platform's accounts: the
// roles of the PostgreSQL cluster, reached through its administrator data
// source. A user is a LOGIN role (its password stored as a SCRAM verifier
// made here, so the clear text never reaches the server), a local group a
// NOLOGIN role (its comment the role's comment), membership a role grant,
// and an account's rights (the interactive logon right, the login daemon's
// service rights) the list in the role setting "kse.logon_rights". The
// built-in alias "Users" (relative id 545) is the NOLOGIN role "Users". All
// accounts are on the local machine, whose domain is the host name.
//
// Settings: KSE_ACCOUNTS_DSN (default "kadmin") names the data source;
// KSE_DB2ADM_PASSWORD_FILE the owner-only file with its password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netapi {

using Status = uint32_t;  // 0, or a Windows error code

inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInsufficientBuffer = 122;
inline constexpr Status kMemberNotInAlias = 1377;
inline constexpr Status kMemberInAlias = 1378;
inline constexpr Status kAliasExists = 1379;
inline constexpr Status kNoneMapped = 1332;
inline constexpr Status kRpcUnavailable = 1722;
inline constexpr Status kGroupNotFound = 2220;
inline constexpr Status kUserNotFound = 2221;
inline constexpr Status kUserExists = 2224;

// A security identifier: "S-1-5-21-<host id>-<role oid>" for an account,
// "S-1-5-32-<relative id>" for a built-in alias.
using Sid = std::string;
bool IsValidSid(const Sid& sid);
bool EqualSid(const Sid& a, const Sid& b);

// Names are wide texts; an empty or null server is the local machine.
Status NetUserGetInfo(const wchar_t* server, const wchar_t* user);
Status NetLocalGroupGetInfo(const wchar_t* server, const wchar_t* group);
// Level 1 of a user: name, password, privilege, flags.
Status NetUserAdd(const wchar_t* server, const wchar_t* name, const wchar_t* password, uint32_t privilege,
                  uint32_t flags);
Status NetLocalGroupAdd(const wchar_t* server, const wchar_t* group, const wchar_t* comment);
Status NetLocalGroupDel(const wchar_t* server, const wchar_t* group);
Status NetLocalGroupAddMembers(const wchar_t* server, const wchar_t* group, const std::vector<Sid>& members);
Status NetLocalGroupDelMembers(const wchar_t* server, const wchar_t* group, const std::vector<Sid>& members);
Status NetUserChangePassword(const wchar_t* domain, const wchar_t* user, const wchar_t* old_password,
                             const wchar_t* new_password);
Status NetUserSetPassword(const wchar_t* server, const wchar_t* user, const wchar_t* password);  // level 1003
// The domain controller of a domain: this machine.
Status NetGetDCName(const wchar_t* server, const wchar_t* domain, std::wstring* controller);

// The identifier of an account name (sid_size: the buffer the caller
// offers; too small gives 122 with the size needed).
Status LookupAccountNameW(const wchar_t* system, const wchar_t* name, Sid* sid, uint32_t* sid_size);
Status LookupAccountSidA(const char* system, const Sid& sid, std::string* name, std::string* domain);
Sid AllocateAndInitializeSid(uint32_t authority, uint32_t domain_rid, uint32_t rid);

// The local security policy: the accounts holding a right, and adding or
// removing one right of an account.
Status LsaEnumerateAccountsWithUserRight(const wchar_t* system, const char* right, std::vector<Sid>* accounts);
Status LsaAddAccountRights(const wchar_t* system, const Sid& account, const char* right);
Status LsaRemoveAccountRights(const wchar_t* system, const Sid& account, const char* right);

// The process's account and the computer name.
std::string GetComputerNameA();
Status GetProcessAccount(std::string* user, std::string* domain);

// A SCRAM-SHA-256 verifier of a password (fresh salt) for a role's
// PASSWORD clause, so that the server never sees the clear text; empty when
// it cannot be made.
std::string make_scram_verifier(const std::string& password);

// A name and a text as the cluster's SQL writes them: "name" and 'text',
// their quotes doubled.
std::string sql_identifier(const std::string& name);
std::string sql_literal(const std::string& text);

// Test hook: the next call of `call` (its name as above) answers `status`
// without doing anything, `times` times; the count of calls made since the
// last reset.
void test_inject(const char* call, Status status, int times = 1);
int test_calls();
void test_reset();

}  // namespace netapi
