// Set-oriented DELETE and UPDATE of one table, run wholly inside the driver
// that serves the table: encoded once, registered with the wire client as
// a statement without rows, and per execution bound and executed for the
// number of rows processed. And the copy of a value into a row in one of
// the application's storage formats (host type codes), which the update
// uses to check a SET value against its column's domain.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_rsnetfetchparams.h"
#include "general/lib/al_1/num/al_number.h"

// Host type codes and their stored forms:
//   1, 11            one unsigned byte, 0..255
//   2                two bytes signed, most significant first
//   3, 8, 9, 10, 12  four bytes, most significant first (low 32 bits)
//   4                a float in the portable form (float_in), |v| <= 9.999999999999e31
//   5                a double in the portable form (double_in)
//   6, 14            exactly element-size bytes of text, blank-padded
//   7                a day number, four bytes, most significant first
// Other codes store nothing. A null stores 0 (numbers) or element-size fill
// characters (text). Out of range: "22003" (205); text that does not fit
// except for trailing blanks: "22001" (205). An element count other than 1
// copies that many elements of an array value, element-size bytes apart.
void copyValueStoreToRowBuffer(int hostType, int elementSize, int elementCount, const SQLValueStore* value,
                               unsigned char* buffer, int offset, char fill);

// The usual cases of copyValueStoreToRowBuffer inline, for a caller that
// copies every fetched row: one integer into a four-byte field (3), one
// real into a double (5) and one string that fits its text field (6, 14),
// none null. Fits tells
// whether a value is such a case, copyFittingValueStore copies one, and
// Fast does both (false, with nothing written, for any other case). None
// can fail.
inline bool copyValueStoreToRowBufferFits(int hostType, int elementSize, int elementCount, const SQLValueStore* value) {
  if (elementCount != 1 || value->NullFlag()) return false;
  const SQLType type = value->GetType();
  if (hostType == 3) return type == SQL_INTEGER;
  if (hostType == 5) return type == SQL_REAL && elementSize == 8;
  // a longer text takes the long way, which checks that the rest is blank
  return (hostType == 6 || hostType == 14) && type == SQL_STRING && value->GetLength() <= elementSize;
}
// The copy of a value that Fits.
inline void copyFittingValueStore(int hostType, int elementSize, const SQLValueStore* value, unsigned char* p) {
  if (hostType == 3) {
    const auto v = static_cast<uint32_t>(value->GetInteger());
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return;
  }
  if (hostType == 5) {
    double_in(value->GetReal(), p);
    return;
  }
  const int n = value->GetLength();
  std::memcpy(p, value->GetString(), static_cast<size_t>(n));
  std::memset(p + n, ' ', static_cast<size_t>(elementSize - n));
}
inline bool copyValueStoreToRowBufferFast(int hostType, int elementSize, int elementCount, const SQLValueStore* value,
                                          unsigned char* p) {
  if (!copyValueStoreToRowBufferFits(hostType, elementSize, elementCount, value)) return false;
  copyFittingValueStore(hostType, elementSize, value, p);
  return true;
}

// What a delete and an update share: the body, the database instance, the
// parameters bound at each execution and the statement on the wire client.
class SQLETNetStatement : public SQLExecTree {
 public:
  ~SQLETNetStatement() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Attach(unsigned long sessionId) override;
  void SetTimeOut(int32_t deadline) override;
  void Close() override;
  void Log() override;
  int GetNumCols() override { Refuse("GetNumCols"); }
  const SQLColumnDescriptor* GetColumnDescriptor(int) override { Refuse("GetColumnDescriptor"); }
  const SQLValueStore* GetValueStoreAddr(int) override { Refuse("GetValueStoreAddr"); }
  void SetMaxRows(int) override { Refuse("SetMaxRows"); }
  void SetBufferSize(int) override { Refuse("SetBufferSize"); }
  void SetHints(const SQLHints*) override { Refuse("SetHints"); }
  int Fetch() override { Refuse("Fetch"); }
  void Break() override { Refuse("Break"); }

  const SQLTokenString& GetTokenString() const { return _ts; }
  uint32_t GetStatementId() const { return _statementId; }
  const pconstSQLParameterList& GetParameters() const { return _params; }

 protected:
  // Starts the body: [token][memory table][bs2 company].
  SQLETNetStatement(const char* name, int16_t token, const char* table, int compnr);
  std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) override { return self; }
  // Fails with "QP060" and the text when the condition needs a fetch on
  // another driver.
  void CheckDriver(SQLRSSCSearchCond* condition, const char* text);
  template <class Node>
  void AddParameters(Node* node);
  int BindAndExec();
  [[noreturn]] void Refuse(const char* operation);

  const char* _name;
  SQLSchemaPtr _schema;
  SQLTokenString _ts{20};
  std::unique_ptr<SQLDatabaseInstance> _instance;
  pconstSQLParameterList _params;
  SQLRSNetFetchParams _fetchParams;
  uint32_t _statementId = 0;
};

class SQLETNetDelete : public SQLETNetStatement {
 public:
  // Takes the condition (none: every row); encodes it and lets it go.
  SQLETNetDelete(const char* table, int compnr, SQLRSSCCondPtr condition);
  int Exec() override;
};

class SQLETNetUpdate : public SQLETNetStatement {
 public:
  // SET columns[i] = values[i] (at least one pair) WHERE condition.
  SQLETNetUpdate(const char* table, int compnr, std::unique_ptr<intList> columns, SQLRSSCExprList values,
                 SQLRSSCCondPtr condition);
  void Prepare(SQLRSPrepareContext* ctx) override;
  // Checks every SET value against its column (nothing is sent when one
  // fails), then binds and executes.
  int Exec() override;

  // The row the SET values are checked in.
  static constexpr int CheckRowSize = 3072;

 private:
  std::unique_ptr<intList> _columns;
  SQLRSSCExprList _values;
  std::vector<const SQLValueStore*> _results;  // null: a value read from the row, checked by the driver
};
