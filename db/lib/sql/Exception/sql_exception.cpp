// SQLException and the native-number form SQLExKDBError.
#include "db/lib/sql/Exception/sql_exception.h"

#include <cstring>

SQLException::SQLException(const char* sqlstate) : SQLException(sqlstate, 304) {}

SQLException::SQLException(const char* sqlstate, int32_t native) : _sqlstate{}, _native(native), _message() {
  SetState(sqlstate);
}

SQLException::SQLException(const char* sqlstate, int32_t native, const SQLString& message)
    : _sqlstate{}, _native(native), _message(message) {
  SetState(sqlstate);
}

SQLException::SQLException(int32_t native) : SQLException("QP999", native) {}

void SQLException::SetState(const char* sqlstate) {
  std::memset(_sqlstate, 0, sizeof _sqlstate);
  if (sqlstate) std::strncpy(_sqlstate, sqlstate, 5);
}

namespace {

const char* state_of_native(int32_t native) {
  switch (native) {
    case 306: return "22012";
    case 307: return "22001";
    case 309: return "22011";
    case 310: return "21000";
    // DB2's range check of a fetched value (-802), e.g. a SUM that leaves
    // its 4-byte slot: the overflow the engine's own SUM reports
    case 1802: return "22003";
    // SQL Server's arithmetic overflow (8115), e.g. a SUM past its int
    case 9115: return "22003";
    default: return "QP999";
  }
}

}  // namespace

SQLExKDBError::SQLExKDBError(int32_t native) : SQLException(native) { SetState(state_of_native(native)); }

SQLExKDBError::SQLExKDBError(int32_t native, const SQLString& message)
    : SQLException(state_of_native(native), native, message) {}
