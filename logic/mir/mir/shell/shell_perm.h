// Session permissions: whether one of the user's session roles grants a
// session code for a company at the present time of day, the library
// permission, the permission bits of a session, the overrule switch by which
// the workflow system takes over, and check_perm, which decides whether a
// session, object or report may start and reads its session record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What check_perm learns of a code (the caller puts it into the process).
struct MirSessionRecord {
  char session[14];   // the code padded to 13 characters
  std::string object; // the object to run (field 1 up to ':' or blank, or the code)
  std::string object_field;  // field 1 as written
  int kind = 0;              // 0 session, 1 object ("o..."), 2 report ("r...")
  bool clear_status = false; // the module record begins with "0": the process starts without status flags
  unsigned char session_type = 0;
  char type_first = ' ', type_digit = ' ';
  std::string main_table;
  int32_t number1 = 0, number2 = 0;
  std::string text6;
  struct Form {
    std::string name;
    int number;
    char zoom;
    char flag;
    bool last;
  };
  std::vector<Form> forms;
  std::string reports, text9, text10;
};

// Reads a session record (the text of table "adv999" for the key) into
// text; 0, or -1 when there is none. Until the table layer is built the
// reader is unset and every session uses the empty record.
using MirRecordReader = int (*)(const char* key, std::string* text);
void mir_perm_set_record_reader(MirRecordReader reader);

// The current process's company and its parent's session code (reports are
// checked with the parent's code); defaults: the user's company, "".
void mir_perm_set_context(int (*company)(), const char* (*parent_session)());
// The clock of the checks (seconds since 1970; null: the system clock).
void mir_perm_set_clock(int32_t (*now)());

// 0 when the code may run and its record was read (filled into *record when
// given); -1 for an empty code; 1 when refused or the record is corrupt.
int check_perm(const char* code, MirSessionRecord* record = nullptr);
// 1 when a role grants the session for the current company now.
int permission_for_session(const char* code);
int allowed_to_start_session_in_company(const char* code, int company);
// 1 when a role grants the library (entries without a time table only).
int lib_permission(const char* name);
// The permission bits of all roles for the code in the current company.
int32_t session_permission(const char* code);
// The overrule switch (0, or the value given when the workflow object
// exists and dem_and_ams_combined is not 29000).
void init_dms_overrules_ams(int value);
int dms_overrules_ams();

// Built-ins "get.session.permission" and "ams.control".
int get_session_permission_builtin(int argc);
int ams_control_builtin(int argc);

// The key of a code for company c at level 1..8 (library keys: levels 2,
// 4, 6, 8 of the library form).
std::string perm_key(const char* code, int company, int level, bool library = false);
