// Driver information files: the users, groups, storage-parameter,
// driver-parameter and older combined storage files of a DBMS, each read
// whole once and cached, and the locked edit protocol with which the
// maintenance tools change one line of such a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The current user's entry of the users file.
struct QdbUserInfo {
  std::string login;
  char password[33] = {0};  // descrambled
};

// The current group's entry of the groups file and its members' logins.
struct QdbGroupInfo {
  std::string name;
  char password[33] = {0};  // descrambled
  std::string members;      // logins of the group's users, comma-separated, quoted when the DBMS quotes
  bool members_built = false;
};

// What the DBMS layer puts into the driver's server record for this layer.
struct QdbServerInfo {
  std::string users_path;
  std::string groups_path;
  std::string storage_path;        // the older combined storage file
  std::string storage_param_path;
  std::string driver_param_path;
  char quote = 0;                  // identifier quote character, 0 for none
  int32_t log_mode = 0;            // driver log bits (0x80 users and groups)
  QdbUserInfo* user = nullptr;     // set by qdb_get_security_info
  QdbGroupInfo* group = nullptr;
};

// The record the parameter readers and mk_db_tname use (the driver's one).
void qdb_set_server_info(QdbServerInfo* info);

int qdb_get_driver_param(const char* table, int company, const char* object, int32_t* idxopt, int32_t* refresh);
// The storage text of the first matching line into `out` (`size` bytes);
// a text that does not fit is an error, never cut or overrun.
int qdb_get_storage_param(const char* table, int company, const char* object, char* out, size_t size);
int qdb_get_storage_param_for_single_row_table(char* out, size_t size);

// Storage parameters of a table: its index optimisation and refresh time,
// and each index's optimisation (index 1 first).
struct QdbStorageParams {
  int32_t table_idxopt = 0;
  int32_t refresh = 0;
  std::vector<int32_t> index_idxopt;
};
int qdb_table_storage_params(const char* table, int company, int indexes, QdbStorageParams* out);

int qdb_get_security_info(QdbServerInfo* info);
int qdb_get_user_info(const char* users_path, const char* user, QdbUserInfo* ui, QdbGroupInfo* gi);
int qdb_get_group_info(const char* groups_path, const char* users_path, const char* group, QdbGroupInfo* gi,
                       char quote);
void qdb_remove_security_info(QdbServerInfo* info);
void qdb_free_info_files();
// The readers decide their file format again at their next call (tests; a
// driver keeps its decision for its life).
void qdb_reset_format_modes();
int qdb_extract_name(const char* path, int which, int restart, char* out, size_t size);

// Edit protocol: qdb_prepare_file, qdb_manipulate_line..., then
// qdb_commit_file, or qdb_rollback_file on any failure.
inline constexpr int QDB_ADD_LINE = 1;
inline constexpr int QDB_REMOVE_LINE = 2;
inline constexpr int QDB_REPLACE_LINE = 3;
int qdb_prepare_file(const char* path);
int qdb_manipulate_line(const char* path, int mode, const char* key, const char* line);
int qdb_commit_file(const char* path);
int qdb_rollback_file(const char* path);
int qdb_lock_file(const char* path, int mode);

// Backslash-newline becomes two blanks, every tab a blank; in place.
char* join_lines(char* text);
// The name between two identifier quote characters (two static buffers, so
// that two results can be used together).
const char* mk_db_tname(const char* name);
const char* mk_db_tname2(const char* name);
