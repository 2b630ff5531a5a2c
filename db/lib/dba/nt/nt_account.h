// Operating-system users, local groups and the interactive logon right for
// the maintenance modules of DBMSs that authenticate against the operating
// system. Every operation returns 0 or an error code (also kept as the last
// error); the existence tests return 1 or 0. Name and password lengths are
// checked before any account call.
#pragma once

#include <cstddef>

// Where the accounts are: no server (null, the local machine) when the
// process's account belongs to this computer, else its domain; the domain
// is then the computer name, else that domain.
const char* nt_account_server();
const char* nt_account_domain();

int nt_user_exists(const char* server, const char* user);
int nt_local_group_exists(const char* server, const char* group);
// Creates the user; unless the users alias or the new user holds the
// interactive logon right, the user joins `group` (made with `comment` and
// given the right when missing).
int nt_add_user(const char* server, const char* user, const char* password, const char* group, const char* comment);
int nt_add_local_group(const char* server, const char* group, const char* comment);
int nt_delete_local_group(const char* server, const char* group);
// An account already a member counts as added.
int nt_add_group_member(const char* server, const char* group, const char* account);
int nt_remove_group_member(const char* server, const char* group, const char* account);
// With an old password a change the user could make; without one the
// administrator's reset.
int nt_change_user_password(const char* domain, const char* user, const char* old_password, const char* new_password);
// 1 when the account holds the right, 0 when not, else an error code.
int nt_has_interactive_logon(const char* server, const char* account);
int nt_grant_interactive_logon(const char* server, const char* account);
int nt_revoke_interactive_logon(const char* server, const char* account);
// The name of the built-in alias with relative id `rid` (545: the users).
int nt_builtin_alias_name(const char* system, unsigned rid, char* out, size_t size);
// A readable text for an error code, in `out` (`size` bytes); returns out.
const char* nt_error_text(int code, char* out, size_t size);
int nt_last_error();

// Limits of names and passwords.
inline constexpr size_t NT_MAX_NAME = 128;
inline constexpr size_t NT_MAX_PASSWORD = 14;
