// Password and cipher built-ins: the keyless password scrambler and its
// check, and the hexadecimal block cipher under a caller's key or under the
// installation's user-password key.
#pragma once

#include "logic/mir/mir/vm/vm_cpu.h"

struct CipherBuiltin {
  const char* name;
  BuiltinFn handler;
};
extern const CipherBuiltin cipher_builtins[6];

// The resource naming the user-password key (64 hexadecimal characters),
// a value of the installation's configuration; none is built in.
inline constexpr const char* USER_PASSWORD_KEY_RESOURCE = "user.password.key";
// The user-password key in force: the resource when it holds 64
// hexadecimal characters, read once and kept; null (and one log record)
// while none is set.
const char* cipher_user_password_key();
