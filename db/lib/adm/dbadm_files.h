// DBMS configuration files of the administration tools: the users, groups,
// storage-parameter and driver-parameter files below <root>/lib/<dbms>, and
// the database resource file lib/defaults/db_resource. Each writer returns 0,
// or -1 on any failure.
#pragma once

#include <cstddef>

// The root the writers use: the KSE attribute of the administration
// document (default: the process's root).
void dbadmSetKseRoot(const char* root);

// <root>/lib and <root>/lib/<directory> are made when missing; the root must exist.
int dbadmMakeKseLibDir(const char* directory);

// One line "%s:%s\n"; Create replaces the file, Append adds to it. The users
// and groups files hold stored passwords: a new one is owner-only (0600).
int dbadmGroupsFileCreate(const char* directory, const char* file, const char* group, const char* stored_password);
int dbadmGroupsFileAppend(const char* directory, const char* file, const char* group, const char* stored_password);
// One line "%s:%s:%s:%s\n".
int dbadmUsersFileCreate(const char* directory, const char* file, const char* user, const char* login,
                         const char* stored_password, const char* group);
int dbadmUsersFileAppend(const char* directory, const char* file, const char* user, const char* login,
                         const char* stored_password, const char* group);
// One line "%s:%s:%s\n" (storage-parameter and driver-parameter files).
int dbadmDriverConfigFileCreate(const char* directory, const char* file, const char* tables, const char* companies,
                                const char* rest);
int dbadmDriverConfigFileAppend(const char* directory, const char* file, const char* tables, const char* companies,
                                const char* rest);

// Database resources: a table of at most 500 names, set up at first use
// from the existing lib/defaults/db_resource (its lines survive); every put
// writes the whole file anew, one "%s:%s\n" line per resource in table order.
int dbadmResourcePut(const char* name, const char* value);
// 0 with the value, 1 with an empty text when the name is unknown; -1 when
// the value does not fit `size` bytes.
int dbadmResourceGet(const char* name, char* out, size_t size);
// 0 with the old value, the entry becoming unused (the next put rewrites the
// file); 1 when unknown.
int dbadmResourceDelete(const char* name, char* out, size_t size);
// Forgets the table (tests).
void dbadmResourceReset();
