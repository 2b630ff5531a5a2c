// The exceptions of the SQL engine: an SQLSTATE, a native database-layer
// error number (kdb_errno's numbers) and a message. Thrown by value inside
// the engine, turned into diagnostics at the statement boundary.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/sql_common.h"

class SQLException {
 public:
  explicit SQLException(const char* sqlstate);  // native 304, empty message
  SQLException(const char* sqlstate, int32_t native);
  SQLException(const char* sqlstate, int32_t native, const SQLString& message);
  SQLException(const SQLException& other) = default;

  const char* GetSQLState() const { return _sqlstate; }
  int32_t GetKDBError() const { return _native; }
  const char* GetMessageText() const { return _message.GetString(); }

 protected:
  explicit SQLException(int32_t native);  // "QP999"
  void SetState(const char* sqlstate);

 private:
  char _sqlstate[6];
  int32_t _native;
  SQLString _message;
};

// A database-layer error number, with the SQLSTATE of the numbers that
// have one (306, 307, 309, 310) and "QP999" for the rest.
class SQLExKDBError : public SQLException {
 public:
  explicit SQLExKDBError(int32_t native);
  SQLExKDBError(int32_t native, const SQLString& message);
};

class SQLExCardinalityViolation : public SQLException {
 public:
  SQLExCardinalityViolation() : SQLException("21000", 310) {}
  explicit SQLExCardinalityViolation(const SQLString& m) : SQLException("21000", 310, m) {}
};

class SQLExDataException : public SQLException {
 protected:
  SQLExDataException() : SQLException("22000", 215) {}
  SQLExDataException(const char* state, int32_t native, const SQLString& m) : SQLException(state, native, m) {}
};

class SQLExDEDatetimeFieldOverflow : public SQLExDataException {
 public:
  explicit SQLExDEDatetimeFieldOverflow(const SQLString& m = SQLString()) : SQLExDataException("22008", 205, m) {}
};

class SQLExDEDivisionByZero : public SQLExDataException {
 public:
  explicit SQLExDEDivisionByZero(const SQLString& m = SQLString()) : SQLExDataException("22012", 306, m) {}
};

// An integer result outside 32 bits: the sum of a group, or an integer
// sum, difference or product of an expression.
class SQLExDENumericValueOutOfRange : public SQLExDataException {
 public:
  explicit SQLExDENumericValueOutOfRange(const SQLString& m = SQLString()) : SQLExDataException("22003", 215, m) {}
};

class SQLExDEStringDataRightTruncation : public SQLExDataException {
 public:
  explicit SQLExDEStringDataRightTruncation(const SQLString& m = SQLString())
      : SQLExDataException("22001", 307, m) {}
};

class SQLExDESubstringError : public SQLExDataException {
 public:
  explicit SQLExDESubstringError(const SQLString& m = SQLString()) : SQLExDataException("22011", 309, m) {}
};

class SQLExKelo : public SQLException {
 protected:
  SQLExKelo() : SQLException("QP000", 215) {}
  SQLExKelo(const char* state, int32_t native, const SQLString& m) : SQLException(state, native, m) {}
};

class SQLExFileIOError : public SQLExKelo {
 public:
  explicit SQLExFileIOError(const SQLString& m = SQLString()) : SQLExKelo("QP020", 311, m) {}
};

class SQLExInvalidParameterType : public SQLExKelo {
 public:
  explicit SQLExInvalidParameterType(const SQLString& m = SQLString()) : SQLExKelo("QP010", 312, m) {}
};

class SQLExSyntaxError : public SQLException {
 public:
  SQLExSyntaxError(const char* sqlstate, const SQLString& message, int32_t position)
      : SQLException(sqlstate, 302, message), _position(position) {}
  int32_t GetPosition() const { return _position; }

 private:
  int32_t _position;
};
