// What a driver fetch, delete or update hands its query as bind variables,
// and how fetched bytes become value stores:
//   SQLRSFetchParameters  the client's host parameters and the outer
//                         references of correlated sub-queries bound to the
//                         query's bind variables, and the query's tables
//                         (named a0, a1, .., a9, b0, .. in registration order)
//   SQLFetchParamStack    (SQLColumnRef2QDBColumnIdMap) column reference
//                         (level, column) -> the query's table column, one
//                         level per (sub-)query being translated, at most 10
//   SQLOutputCol          one output column: its layout in the row buffer
//                         and the decoding of its bytes
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/Server/Driver/sql_schemaserver.h"
#include "general/lib/al_1/num/al_number.h"

class SQLRSFetchParameters {
 public:
  SQLRSFetchParameters() = default;
  SQLRSFetchParameters(const SQLRSFetchParameters&) = delete;
  SQLRSFetchParameters& operator=(const SQLRSFetchParameters&) = delete;

  // The bind variable gets its type from the parameter at once.
  void AddParameter(const SQLParameter* parameter, qp_bindvar* variable);
  // Typed at Prepare from the scope's column descriptor.
  void Add(int level, int column, qp_bindvar* variable);
  void AddTable(qs_table* table);
  void Refresh();
  // Drops every entry added since the last Refresh.
  void Skip();
  // Moves the other's host parameters to the end of this one's.
  void MoveAll(SQLRSFetchParameters* other);
  void Prepare(SQLRSPrepareContext* context);
  // Copies the current values into the bind variables; a string longer
  // than its bind buffer fails with "22001", native 205.
  void SetValues();
  void GetVariableStores(int level, std::vector<const SQLValueStore*>* out) const;
  void Log() const;

  int NumParameters() const { return static_cast<int>(_parameters.size()); }
  int NumOuterReferences() const { return static_cast<int>(_outer.size()); }
  int NumTables() const { return static_cast<int>(_tables.size()); }

  // Types a bind variable for an SQL type and length; the buffers it needs
  // are kept in `buffers`.
  static void TypeBindVar(qp_bindvar* variable, SQLType type, uint32_t length,
                          std::vector<std::unique_ptr<char[]>>* buffers);

 private:
  struct Host {
    const SQLParameter* parameter;
    qp_bindvar* variable;
    int32_t kind;  // the value kind of its type
  };
  struct Outer {
    int level, column;
    qp_bindvar* variable;
    int32_t kind;
    const SQLValueStore* store;
  };
  std::vector<Host> _parameters;
  std::vector<Outer> _outer;
  std::vector<qs_table*> _tables;
  size_t _counts[3] = {0, 0, 0};
  std::vector<std::unique_ptr<char[]>> _buffers;
};

// One column of a translated query: the table record, the schema column and
// the select kind code, and the dictionary column it stands for.
struct FetchParamEntry {
  qs_table* table;
  int column;
  int kind;
  const dbs_column* base = nullptr;
};

class SQLFetchParamStack {
 public:
  static constexpr int MaxLevels = 10;
  // Takes the entries; false (and the entries freed) when the stack is
  // full: the sub-query is then not translatable.
  bool Push(int count, std::unique_ptr<FetchParamEntry[]> entries);
  void Pop();
  // Entry `column` of level top + level (0 the top, -1 the level below);
  // none outside the stack.
  const FetchParamEntry* At(int level, int column) const;
  int Top() const { return _top; }

 private:
  std::unique_ptr<FetchParamEntry[]> _levels[MaxLevels];
  int _counts[MaxLevels] = {};
  int _top = -1;
};
using SQLColumnRef2QDBColumnIdMap = SQLFetchParamStack;

class SQLOutputCol {
 public:
  enum Kind { Plain = 0, Aggregate = 1, CountRows = 2 };
  SQLOutputCol(int table, int column, int kind, int aggregate)
      : _table(table), _column(column), _kind(kind), _aggregate(aggregate) {}

  // Elements, element length and data type of the column in the row
  // buffer, from the schema column of its table.
  void GetLayout(const std::vector<const SQLSchemaServer*>& schemas, int* elements, int* length, int* type) const;
  // Where the fetched bytes are: the null indicator, `count` elements of
  // `length` bytes of data type `type` from `data` on.
  void Bind(const char* indicator, int count, const unsigned char* data, int length, int type);
  // Decodes the fetched bytes into the value store (inline: once a column
  // of every fetched row).
  void Decode() {
    const bool null = _indicator && *_indicator == 1;
    if (_count == 1) {  // a plain column: the store itself
      if (null) _value.SetNull();
      else DecodeElement(_data, _length, _type, &_value);
      return;
    }
    for (int i = 0; i < _count; ++i) {
      SQLValueStore* target = _value.GetElement(i);
      if (null) target->SetNull();
      else DecodeElement(_data + static_cast<size_t>(i) * static_cast<size_t>(_length), _length, _type, target);
    }
  }
  SQLValueStore* Value() { return &_value; }

  // Decodes one element of a data type into a store by its type class;
  // Bind has checked that the element holds the type's bytes.
  static void DecodeElement(const unsigned char* b, int length, int type, SQLValueStore* out) {
    auto be32 = [b] {
      return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                  static_cast<uint32_t>(b[2]) << 8 | b[3]);
    };
    switch (SQLServerTypeClass(type)) {
      case SQL_INTEGER:
        if (type == 1) out->SetInteger(b[0]);
        else if (type == 2) out->SetInteger(static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1])));
        else out->SetInteger(be32());
        return;
      case SQL_REAL:
        if (type == 4) {
          out->SetReal(float_out(b));
        } else if constexpr (std::endian::native == std::endian::little) {
          double d;  // stored little-endian
          std::memcpy(&d, b, sizeof d);
          out->SetReal(d);
        } else {
          out->SetReal(double_out(b));
        }
        return;
      case SQL_STRING: out->SetString(reinterpret_cast<const char*>(b), static_cast<uint32_t>(length)); return;
      case SQL_DATE: out->SetDate(be32()); return;
      case SQL_TIMESTAMP: out->SetTimestamp(static_cast<int64_t>(be32())); return;
      default: BadType(type);
    }
  }

 private:
  [[noreturn]] static void BadType(int type);
  int _table, _column, _kind, _aggregate;
  SQLValueStore _value;
  const char* _indicator = nullptr;
  int _count = 0, _length = 0, _type = 0;
  const unsigned char* _data = nullptr;
};
