// The administration document and its accessors: the installation element
// RDBMS_INSTALLATION with its ACTION, DB_ERROR and PRIVATE_ATTRIBUTES
// children and its option sets with their parameters. A back end declares
// what it needs (discovery), reads the installation program's answers from
// the active option set and reports results and errors into the document.
// Unless stated otherwise a function returns 0 for success and 1 for
// failure and traces ">>name" and "<<name" on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlStream;
struct XmlContext;
struct XmlNode;

// Every out buffer of a value holds DBADM_VALUE_SIZE bytes; the size, raw
// device and protected texts of a FILEINFO DBADM_SHORT_SIZE bytes. A longer
// value fails the read.
inline constexpr size_t DBADM_VALUE_SIZE = 1025;
inline constexpr size_t DBADM_SHORT_SIZE = 16;

// Option sets of every back end; ids above 100 are free; 1 in the set-id
// argument of the add functions means every option set.
enum : int { DBADM_ALL_OPTION_SETS = 1, DBADM_OS_LOCAL = 10, DBADM_OS_REMOTE = 11 };
// Configuration parameter types.
enum : int { DBADM_YENO = 1, DBADM_CHAR = 2, DBADM_INT = 3, DBADM_UINT = 4, DBADM_DROPDOWN = 5 };
// Authentication parameter types.
enum : int { DBADM_AUTH_ADMIN = 1, DBADM_AUTH_GROUP = 2, DBADM_AUTH_CURRENT_USER = 3 };
// Help-id kinds: 1 on the installation element, 2 to 8 on every option set.
enum : int {
  DBADM_HELP_OPTION_SET = 1,
  DBADM_HELP_AUTHENTICATION = 2,
  DBADM_HELP_CONNECT = 3,
  DBADM_HELP_CONFIGURATION = 4,
  DBADM_HELP_STORAGE = 5,
  DBADM_HELP_RESOURCE = 6,
  DBADM_HELP_STORAGE_FILE = 7,
  DBADM_HELP_PARAM_FILE = 8,
};
// Kinds of dbadmValidationFailed.
enum : int { DBADM_KIND_CONNECT = 0, DBADM_KIND_CONFIG = 1, DBADM_KIND_AUTH = 2, DBADM_KIND_STORAGE = 3 };
// Duty bits: which declarations a back-end operation made.
enum : unsigned {
  DBADM_DUTY_OPTION_SET = 0x1,
  DBADM_DUTY_HELP_ID = 0x2,
  DBADM_DUTY_DRIVER_STRING = 0x4,
  DBADM_DUTY_STORAGE_FILE = 0x8,
};

// Process-wide state: the context, the document's top node, the
// installation element and the active option set. Setting the installation
// element hands its KSE attribute to the file writers (dbadmSetKseRoot).
void dbadmSetDocument(XmlContext* context, XmlNode* top, XmlNode* installation, XmlNode* active);
XmlContext* dbadmContext();
XmlNode* dbadmInstallation();
unsigned dbadmDutyBits();
void dbadmDutyReset();

// Seed of the password scrambler: -1 (default) draws it from the time and
// the process; 0 to 90 fixes it (tests).
void dbadmSetScrambleSeed(int seed);

// Document handling. CreateRoot makes the discovery document in `context`
// (the leading comment names `server`); FlushToFile writes it (the comment
// first) and frees it.
int dbadmXmlCreateRoot(XmlContext* context, const char* server, XmlNode** root);
int dbadmXmlFlushToFile(AlStream* stream, XmlNode* root);
XmlNode* dbadmOptionSetGetActive(XmlNode* installation);
XmlNode* dbadmGetChildNodeByAttributeValue(XmlNode* parent, const char* element, const char* attribute,
                                           const char* value);
// The first queued action's code (removed from ACTION), or 0.
int dbadmActionGet(XmlNode* installation);

// Installation element.
int dbadmAttributeGet(const char* name, char* value);
int dbadmMultibyteInstall();
int dbadmRdbmsPutValue(const char* text);
int dbadmDriverStringPutValue(const char* text);
int dbadmStorageFilePutValue(const char* directory, const char* file);
int dbadmDatabaseExists(int flag);
int dbadmDatabaseValidateConf(int flag);
int dbadmHelpIdPutValue(int kind, int id);

// Option sets and parameters. Reads use the active option set; without one
// the process ends with exit code 15. Creating an option set without a
// document ends it with 14.
int dbadmOptionSetCreate(int id, const char* name);
int dbadmAuthParamAdd(int set_id, const char* name, const char* value, int fixed, const char* password, int type);
int dbadmAuthParamGet(const char* name, char* value, char* password, char* stored_password);
int dbadmSetAuthParamValid(const char* name, int flag);
int dbadmSetConnectParamValid(const char* name, int flag);
int dbadmSetConfigParamValid(const char* name, int flag);
int dbadmConnectParamAdd(int set_id, const char* name, const char* value);
int dbadmConnectParamGet(const char* name, char* value);
int dbadmConfigParamAdd(int set_id, const char* name, const char* current, const char* deflt, const char* minimum,
                        const char* maximum, int type, int advanced);
int dbadmConfigParamAddDropdown(int set_id, const char* name, const char* current, const char* deflt,
                                const char* const* choices, int count, int advanced);
int dbadmConfigParamGet(const char* name, char* value, char* current, char* deflt, char* minimum, char* maximum);
int dbadmStorageParamAdd(int set_id, const char* name, int most_names, const char* fixed_value,
                         const char* default_value, int fixed_size, int default_size, int minimum_size,
                         int maximum_size, const char* raw_device);
int dbadmStorageParamPut(int set_id, const char* name, const char* value, int size, int protect);
int dbadmStorageParamGet(const char* name, int index, char* value, char* size, char* raw_device, char* protect);
int dbadmSetStorageParamValid(const char* name, int number, int flag);
int dbadmValidationFailed(int kind, const char* name, int number);

// Errors and private values.
int dbadmMessagePut(int caller, int severity, const char* code, const char* message);
int dbadmErrorCodePut(int number);
int dbadmMessageLog(int caller, int severity, const char* text);
int dbadmPrivateAttributePut(const char* name, const char* value);
int dbadmPrivateAttributeGet(const char* name, char* value);
int dbadmPrivateAttributeDelete(const char* name);
