// Password and cipher built-ins: the keyless password scrambler and its
// check, the hexadecimal block cipher under a caller's key or under the
// installation's user-password key, and the check of a user's password by
// the login daemon of the local host.
#pragma once

#include <cstddef>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

extern const ExecBuiltinTable cipher_builtins;

// The resource naming the user-password key (64 hexadecimal characters),
// a value of the installation's configuration.
inline constexpr const char* USER_PASSWORD_KEY_RESOURCE = "user.password.key";
// The user-password key in force, read once and kept: the resource when it
// is set; while it is not, the login protocol's cipher key (its own setting
// or its default), so that passwords enciphered here are the ones the login
// daemon reads. Null (and one log record) while the resource holds anything
// but 64 hexadecimal characters.
const char* cipher_user_password_key();

// How verify.user.password asks whether a user's password is right: 0 when
// the login is accepted, else non-zero with the reason in message (at most
// size - 1 bytes). The default asks the login daemon of "localhost" on its
// default port (KeloLogin). Returns the previous function; null restores
// the default.
using CipherLoginCheck = int (*)(const char* user, const char* password, char* message, size_t size);
CipherLoginCheck cipher_set_login_check(CipherLoginCheck check);
// Empties the cache of verified users (entries are otherwise kept for the
// life of the machine).
void cipher_forget_verified_users();
