// The Informix module of the maintenance tool ifx_care: the ten slots of
// the maintenance driver (db/lib/dba) over the Informix embedded-SQL run
// time (platform/ifxesql). A group is a database of the same name, an
// operating-system account holding DBA in it and the role "<group>r"; a
// user is an account holding CONNECT and RESOURCE and granted the role.
#pragma once

#include <cstddef>

#include "db/lib/dba/dba_comm.h"

// The operating-system accounts the module creates and re-passwords, and
// the domain of its logins. The tool sets the account library's functions;
// without them every account operation fails with a message.
struct IfxAccounts {
  const char* (*server)() = nullptr;
  const char* (*domain)() = nullptr;
  int (*user_exists)(const char* server, const char* user) = nullptr;
  int (*add_user)(const char* server, const char* user, const char* password, const char* group,
                  const char* comment) = nullptr;
  int (*change_password)(const char* server, const char* user, const char* old_password,
                         const char* new_password) = nullptr;
  const char* (*error_text)(int code, char* out, size_t size) = nullptr;
};
void ifx_maint_set_accounts(const IfxAccounts& accounts);

// Fills the module slots and the information files of the request.
void ifx_maint_init(DbaRequest* req);

// Limits of the remembered connection and the texts built: longer names
// are refused with a message, before any call of the run time.
inline constexpr size_t IFX_MAX_DATABASE = 63;
inline constexpr size_t IFX_MAX_LOGIN = 31;
inline constexpr size_t IFX_MAX_PASSWORD = 31;
inline constexpr size_t IFX_MAX_QUALIFIED = 163;
inline constexpr size_t IFX_MAX_STATEMENT = 255;
