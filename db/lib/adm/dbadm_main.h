// The administration tool: its main, the action codes it dispatches, the
// wrappers around the back end, and the entry points every back end
// supplies. One back end is linked into each tool program.
#pragma once

// Action codes (ACTION attribute names in dbadm_xml.cpp).
enum : int {
  DBADM_ACTION_CHECK = 2,
  DBADM_ACTION_VALIDATE_CONF = 3,
  DBADM_ACTION_VALIDATE = 4,
  DBADM_ACTION_GENERATE_STORAGE = 5,
  DBADM_ACTION_VALIDATE_STORAGE = 6,
  DBADM_ACTION_ADD = 7,
  DBADM_ACTION_UNINSTALL = 8,
  DBADM_ACTION_LOAD_START = 9,
  DBADM_ACTION_COMPLETE = 10,
};

// Runs the tool: -C <document> executes its queued actions and rewrites
// it, -x <document> writes a discovery document. The exit code (0 to 15).
int dbadmMain(int argc, char** argv);

// Wrappers: ">>name" and "<<name" around the back-end call; 0 for success,
// 1 for any failure.
int dbadmInitialize();
int dbadmDiscovery(const char* argument);
int dbadmValidateConnect(int set_id);
int dbadmValidateConf(int set_id);
int dbadmValidateInput(int set_id);
int dbadmGenerateStorage(int set_id);
int dbadmValidateStorage(int set_id);
int dbadmDatabaseAdd(int set_id);
int dbadmDatabaseRemove(int set_id);
int dbadmDatabaseLoadStart(int set_id);
int dbadmDatabaseLoadComplete(int set_id);

// Entry points of the back end: 0 for success, non-zero for failure
// (reported into the document's DB_ERROR by the back end itself).
int db_Initialize();
int db_Discovery(const char* argument);
int db_ValidateConnect(int set_id);
int db_ValidateConf(int set_id);
int db_ValidateInput(int set_id);
int db_GenerateStorage(int set_id);
int db_ValidateStorage(int set_id);
int db_DatabaseAdd(int set_id);
int db_DatabaseRemove(int set_id);
int db_DatabaseLoadStart(int set_id);
int db_DatabaseLoadComplete(int set_id);

// Faults no document can cause, for the tests' back end: the context is
// not made (exit 9), the document cannot be opened again (6) or written (7).
struct DbadmFaults {
  bool no_context = false;
  bool no_reopen = false;
  bool no_write = false;
};
void dbadmSetFaults(const DbadmFaults& faults);
