// Error texts: the texts of database error numbers (kdb_errno), of run-time
// library error numbers and of system error codes, as shown and logged by
// every program that uses the database layer.
#pragma once

#include <cstddef>
#include <cstdint>

// The process-wide error number of the database layer, set by the database
// client and the drivers. Codes 1..1000 are the system's own; a code above
// 1000 carries the DBMS's error number plus 1000.
extern int32_t kdb_errno;

// The database error codes, one row each: the one source of the KDB_E_*
// names the code sets and tests kdb_errno by, and of the texts kdberrorstr
// gives, searched in this order (the first row of a code wins, so the range
// markers at 600 and 850 shadow the texts after them).
//
// X(NAME, code, text): KDB_E_<NAME> is `code`. A null text marks a code the
// layers set that has no text: kdberrorstr names its number.
#define KDB_ERRORS(X)                                                                            \
  X(DUPLICATE, 100, "Duplicate value")                                                           \
  X(NOT_OPEN, 101, "Table is not open")                                                          \
  X(ILLEGAL_ARGUMENT, 102, "Illegal argument")                                                   \
  X(ILLEGAL_KEY, 103, "Illegal key description")                                                 \
  X(NOT_EXCLUSIVE, 106, "Table is not exclusively locked")                                       \
  X(LOCKED, 107, "Record is locked")                                                             \
  X(KEY_EXISTS, 108, "Key already exists")                                                       \
  X(END_OF_FILE, 110, "End of file reached")                                                     \
  X(NOT_FOUND, 111, "No record found")                                                           \
  X(NO_CURRENT, 112, "No current record")                                                        \
  X(TABLE_LOCKED, 113, "Table is locked")                                                        \
  X(CHANGED, 201, "Record changed after delayed lock")                                           \
  X(DATABASE_LOCKED, 202, "Database is locked")                                                  \
  X(IN_TRANSACTION, 203, "Action not allowed within transaction")                                \
  X(READ_ONLY, 204, "Transaction is read only")                                                  \
  X(OUT_OF_RANGE, 205, "Out of range")                                                           \
  X(NOT_LOCKED, 206, "Record is not locked")                                                     \
  X(AUDIT_TRAILER, 207, "Error of audit trailer")                                                \
  X(PERMISSION, 208, "Permission denied")                                                        \
  X(MIRRORING, 209, "Error on mirroring databases")                                              \
  X(MIRROR_LOCKED, 210, "Record is locked in mirrored database")                                 \
  X(NOT_UPDATED, 213, "Transaction is started but not updated")                                  \
  X(COMPANY_MAPPING, 214, "Unallowed operation for mapping company numbers")                     \
  X(ILLEGAL_STATE, 215, "Illegal state")                                                         \
  X(AUDIT_SETUP, 251, "The audit server setup is not correct")                                   \
  X(AUDIT_CORRUPT, 252, "An audit file is corrupt")                                              \
  X(AUDIT_LOCKED, 253, "Audit file is locked by another user")                                   \
  X(AUDIT_COMMIT, 254, "Commit transaction has failed in the audit server")                      \
  X(QUERY, 301, "Query not correct")                                                             \
  X(SQL_SYNTAX, 302, "SQL syntax not correct")                                                   \
  X(QUERY_REFERENCE, 303, "Reference in query not found")                                        \
  X(SQL, 304, "General SQL error")                                                               \
  X(WRONG_ROW, 305, "Wrong row returned")                                                        \
  X(CONFIG_CORRUPT, 401, "A configuration file is corrupt")                                      \
  X(CONFIG, 402, "Configuration error detected")                                                 \
  X(SQL_DIVISION, 306, "SQL: Division by zero")                                                  \
  X(SQL_TRUNCATION, 307, "SQL: String truncation")                                               \
  X(SQL_INDEX, 308, "SQL: Index outside dimensions of array")                                    \
  X(SQL_SUBSTRING, 309, "SQL: Substring error")                                                  \
  X(SQL_CARDINALITY, 310, "SQL: Cardinality violation")                                          \
  X(SQL_FILE_IO, 311, "SQL: File IO error")                                                      \
  X(SQL_PARAMETER_TYPE, 312, "SQL: Invalid parameter type")                                      \
  X(QUERY_TIMEOUT, 313, "Query time out error")                                                  \
  X(SQL_HANDLE, 314, nullptr)                                                                    \
  X(MEMORY, 501, "Memory error")                                                                 \
  X(LOGGED_ON, 502, "Already logged on")                                                         \
  X(ILLEGAL_ADDRESS, 503, "Illegal address")                                                     \
  X(UNDEFINED_COLUMN, 504, "Undefined column")                                                   \
  X(NO_SERVER, 505, "No server specified in tabledef or server cannot be started")               \
  X(NO_TABLE, 506, "Table does not exist")                                                       \
  X(TABLE_EXISTS, 507, "Table already exists")                                                   \
  X(NOT_LOGGED_ON, 508, "Not logged on to a database")                                           \
  X(BAD_CURSOR, 509, "Bad memory cursor; bad table pointer specified")                           \
  X(DATABASE_NOT_ON, 510, "Database not on")                                                     \
  X(VERSION, 511, "Version of client versus server not correct")                                 \
  X(CORRUPT_DD, 512, "Corrupted data dictionary")                                                \
  X(ROLE_FILE, 217, "Role file corrupt")                                                         \
  X(NO_DD, 513, "Data dictionary not found")                                                     \
  X(SECURITY, 514, "Security error; probably no permission")                                     \
  X(NO_RESOURCE, 525, "No resource available")                                                   \
  X(ROLLBACK_SEGMENTS, 516, "Error during making/filling rollback segments; probably disk full") \
  X(DLOCK, 517, "General error for delayed locking")                                             \
  X(SESSION_CODE, 518, "Invalid session code specified")                                         \
  X(COMPNR, 519, "No company number specified or illegal company number")                        \
  X(BUFFERED_UPDATE, 520, "Error during buffered updates")                                       \
  X(NO_SHARED_MEMORY, 521, "Shared memory not loaded")                                           \
  X(CONNECTION_LOST, 522, "Database driver lost connection to the database")                     \
  X(DATABASE_FULL, 523, "Database full, please contact your system administrator")               \
  X(LOGON_DENIED, 540, "Database logon denied, please contact your system administrator")        \
  X(REFERENCE_START, 600, "E_KDB_REFERENCE_START")                                               \
  X(REFERENCE, 600, "General reference error")                                                   \
  X(REFERENCE_TABLE_LOCKED, 601, "Reference table is locked")                                    \
  X(REFERENCE_UNDEFINED, 602, "Reference is not defined")                                        \
  X(REFERENCE_UPDATE, 604, "Cannot update reference")                                            \
  X(REFERENCE_EXISTS, 605, "Cannot delete record, because reference exists")                     \
  X(REFERENCE_MISSING, 606, "Reference does not exist")                                          \
  X(REFERENCE_TABLE_MISSING, 607, "Reference table not found")                                   \
  X(NO_REFERENCE_COUNTER, 608, "No reference counter present")                                   \
  X(REFERENCE_COUNTER, 609, "Error when updating reference counter")                             \
  X(REFERENCE_END, 649, "E_KDB_REFERENCE_END")                                                   \
  X(LOCALE, 700, "Error when setting locale")                                                    \
  X(FATAL_START, 850, "E_KDB_FATAL_START")                                                       \
  X(ABORTED, 850, "Current transaction is aborted")                                              \
  X(FATAL_END, 899, "E_KDB_FATAL_END")

enum : int32_t {
#define KDB_ERROR_CODE(NAME, CODE, TEXT) KDB_E_##NAME = CODE,
  KDB_ERRORS(KDB_ERROR_CODE)
#undef KDB_ERROR_CODE
};
// Codes above it carry a DBMS's error number plus it.
inline constexpr int32_t KDB_E_DBMS_BASE = 1000;

// The text of a database error code: "" for 0, "database error %d" (code
// less 1000) above 1000, the table text of a listed code (the first row
// wins), else "kdb_errno %d". The built texts share one buffer that the
// next call overwrites.
const char* kdberrorstr(int32_t code);

// The run-time library's text of the current errno, or "Error %d" when it
// has none (built in one buffer). errno is unchanged.
const char* errorstr();

// The system's text of a system error code without its final line end, in
// buffer (size bytes, cut to fit) or, with a null buffer, in one buffer of
// 256 bytes; "" when the system has no text for the code.
const char* GetErrorText(uint32_t code, char* buffer, size_t size);
