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
