// SQLParameter: a typed value slot that a statement's trees read at
// execution time (host variables, company numbers, dates, retry keys,
// outer references). Typed binds check the value against the declared
// type; the first bind may adapt the type and length.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"

class SQLParameter {
 public:
  SQLParameter();
  SQLParameter(const SQLParameter&) = delete;
  SQLParameter& operator=(const SQLParameter&) = delete;

  // A length of 0 gives 254.
  void SetType(SQLType type, uint32_t length);
  SQLType GetType() const { return _type; }
  uint32_t GetLength() const { return _length; }
  uint32_t GetId() const { return _id; }
  Bool IsAdaptable() const { return _adaptable; }

  void SetNull() { _value.SetNull(); }
  Bool IsNull() const;

  // Each throws SQLExInvalidParameterType ("QP010") for a type it does not
  // fit; BindString throws "22001" for a text longer than the length.
  void BindVS(const SQLValueStore* store);
  void BindInteger(int32_t value);
  void BindReal(double value);
  void BindString(const char* text, uint32_t length);
  void BindDate(int32_t day);
  void BindTimestamp(int64_t seconds);
  void BindIntervalDays(int32_t days);
  void BindIntervalSeconds(int64_t seconds);

  void CopyIntoVS(SQLValueStore* store) const { store->Copy(&_value); }
  int32_t GetInteger() const { return _value.GetInteger(); }
  int32_t GetDate() const { return _value.GetDate(); }
  int32_t GetIntervalDays() const { return _value.GetIntervalDays(); }
  int64_t GetTimestamp() const { return _value.GetTimestamp(); }
  int64_t GetIntervalSeconds() const { return _value.GetIntervalSeconds(); }
  double GetReal() const;
  void GetString(const char** text, uint32_t* length) const;
  const SQLValueStore* GetValueStore() const { return &_value; }
  SQLValueStore* GetValueStore() { return &_value; }
  void Log() const;

  // The id the next parameter gets (ids count up from 0 across the process).
  static uint32_t NextId();

 private:
  SQLType _type = SQL_UNDEFINED;
  uint32_t _length = 0;
  SQLValueStore _value;
  Bool _adaptable = True;
  uint32_t _id;
};
