// Directory service: objects of the site directory, their elements
// (attributes) with up to 32 values each, and searches, behind integer
// handles, for the dir.* built-ins. The directory is reached through the
// directory interface library activeds.so (platform/ads), loaded by
// DirInitModule along the shared-library search path; without it
// DirInitModule reports -10 and every operation answers -11.
#pragma once

#include <cstdint>

// The text of the "not available" results, shared with the environment
// publishing of the services library.
inline constexpr const char* DIR_NOT_AVAILABLE_TEXT =
    "Directory service not available (no contact to directory server).";

// Result codes (negative; 0 or a count, index or length is success).
enum : int {
  DIR_E_MEMORY = -1,      // memory or handle slots exhausted
  DIR_E_INVALID = -2,     // invalid handle or argument
  DIR_E_BIND = -3,        // binding the directory object failed (or no path)
  DIR_E_REFUSED = -4,     // the directory refused the operation
  DIR_E_NO_OBJECT = -5,   // no object, element list or search in the slot
  DIR_E_RANGE = -6,       // element or value index out of range
  DIR_E_ELEMENTS = -7,    // more than 256 elements
  DIR_E_NOT_FOUND = -8,   // element or named value not found
  DIR_E_TYPE = -9,        // the element's type does not fit the operation
  DIR_E_LIBRARY = -10,    // the directory client library cannot be loaded
  DIR_E_NOT_INIT = -11,   // the module is not initialised
  DIR_E_NO_ROWS = -12,    // no more rows
  DIR_E_BUFFER = -13,     // the caller's buffer is too small
};

// Element types: 1..6 texts, 7 and 8 integers, 9 a time, 10..12 bytes.
enum : int {
  DIR_T_DN = 1, DIR_T_CASE_EXACT = 2, DIR_T_CASE_IGNORE = 3, DIR_T_PRINTABLE = 4, DIR_T_NUMERIC = 5,
  DIR_T_OBJECT_CLASS = 6, DIR_T_BOOLEAN = 7, DIR_T_INTEGER = 8, DIR_T_UTC_TIME = 9, DIR_T_OCTETS = 10,
  DIR_T_BYTES = 11, DIR_T_PROVIDER = 12,
};

// A calendar time (each field 16 bits, as the directory keeps it).
struct DirTime {
  int16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

// Module.
int DirInitModule();
int DirCloseModule();
void DirSetServer(const char* server, const char* naming_context, const char* user, const char* password);
void DirSetProcessHandlers(int32_t (*current_process)(), void (*error_hook)(int32_t code), int32_t (*error_getter)());
void DirFreeProcessObjects(int32_t process);
int DirGetLastError(char* buffer, int size);
int DirIsAvailable();
int DirIsAvailableForRexec();
int DirGetDirSupported(int* flag);
int DirSetDirSupported(int on);
// The three 260-byte texts and two numbers of extended directory errors;
// empty and 0 until a layer over the module records its last message there
// with DirSetErrorMessage (the services library: source file, line,
// operation, kind and text). Texts are cut at 259 characters.
void DirGetErrorMessage(char** text1, int32_t* number1, char** text2, int32_t* number2, char** text3);
void DirSetErrorMessage(const char* text1, int32_t number1, const char* text2, int32_t number2, const char* text3);

// Objects.
int DirInitObject(int32_t* object, int32_t* elements);
int DirFreeObject(int32_t object);
int DirClearObject(int32_t object);
int DirGetObject(int32_t object, const char* name);
int DirCreateObject(int32_t object, const char* parent, const char* relative_name);
int DirUpdateObject(int32_t object);
int DirRemoveObject(const char* name);

// Elements of an element list (of an object or of a search's row).
int DirGetElementCount(int32_t list);
int DirGetElementName(int32_t list, int index, char* buffer, int size);
int DirGetElementType(int32_t list, int index);
int DirGetValueCount(int32_t list, int index);
int DirAddElement(int32_t list, const char* name, int type);
int DirAddElementInt(int32_t list, const char* name, int type, int32_t value);
int DirAddElementStr(int32_t list, const char* name, int type, const char* value);
int DirAddElementTime(int32_t list, const char* name, int type, const DirTime* value);
int DirAddElementBinary(int32_t list, const char* name, int type, const void* value, int size);
int DirRemoveElement(int32_t list, int index);
int DirFindElement(int32_t list, const char* name);
int DirGetValueInt(int32_t list, int index, int value_index, int32_t* value);
int DirGetValueStr(int32_t list, int index, int value_index, char* buffer, int size);
int DirGetValueTime(int32_t list, int index, int value_index, DirTime* value);
int DirGetValueBinary(int32_t list, int index, int value_index, void* buffer, int size);
int DirGetValueNamedStr(int32_t list, int index, const char* key, char* buffer, int size);
int DirSetValueInt(int32_t list, int index, int value_index, int32_t value);
int DirSetValueStr(int32_t list, int index, int value_index, const char* value);
int DirSetValueTime(int32_t list, int index, int value_index, const DirTime* value);
int DirSetValueBinary(int32_t list, int index, int value_index, const void* value, int size);
int DirSetValueNamedStr(int32_t list, int index, const char* key, const char* value);

// Searches.
int DirInitSearch(int32_t* search, int32_t* elements);
int DirFreeSearch(int32_t search);
int DirExecuteSearch(int32_t search, const char* base, const char* filter, const char* attributes, int32_t flags);
int DirAbandonSearch(int32_t search);
int DirGetFirstRow(int32_t search);
int DirGetNextRow(int32_t search);
int DirGetPrevRow(int32_t search);

// The directory path of a name: a name with '/' as it is, else "LDAP://",
// the server and '/' when one is set, the name and ',' when not empty, and
// the naming context.
void DirBuildPath(const char* name, char* buffer, int size);

// Tests: marks the module initialised without a directory, so that the
// handle table and the element model can be used; operations that need the
// directory then fail with DIR_E_BIND.
void DirInitWithoutDirectory();
