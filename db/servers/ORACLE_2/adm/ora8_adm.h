// The Oracle back end of the administration tool (ora8_setup): the db_*
// entry points of db/lib/adm/dbadm_main.h over the Oracle session layer,
// and the query and account routines they use on one DBA session.
#pragma once

#include <string>
#include <vector>

#include "db/lib/adm/dbadm_main.h"

inline constexpr int ORA8_SET_LOCAL = 101;
inline constexpr int ORA8_SET_SERVICE = 102;

// The default DBA password that discovery offers (a setting of the tool;
// empty when unset).
inline constexpr char kOra8DbaPasswordVariable[] = "KSE_ORA_DBA_PASSWORD";

int ORA_user_exists(const char* name);
int ORA_user_owns_tables(const char* name);
// The names, or none (an empty list) when the query failed.
std::vector<std::string> ORA_get_tablespaces(const char* contents);
int ORA_get_tablespace_data(int set_id, const char* tablespace, const char* storage_param);
std::string ORA_get_nls_lang();
int ORA_make_tablespaces();
int ORA_add_group(const char* owner, const char* password);
int ORA_add_user(const char* user, const char* password, const char* owner);
int ORA_drop_group(const char* owner);

// Tests: forget the DBA session and the values db_Initialize read.
void ora8_reset();
