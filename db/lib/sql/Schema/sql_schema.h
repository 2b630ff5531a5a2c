// Table schemas as the SQL engine sees them (columns in row order with SQL
// types, lengths and depths; pseudo columns for combined and index
// columns), built once per table from the data dictionary and cached for
// the process as counted references; and database instances: the driver
// entry (from tabledef) serving a table for a company.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"

struct dd_column;
struct kdb_entry;

// The table is not in the data dictionary (the query compiler turns this
// into its unknown-table error). Native number: kdb_errno of the lookup.
class SQLSchemaExNotExists : public SQLExKDBError {
 public:
  SQLSchemaExNotExists(int32_t native, const SQLString& message) : SQLExKDBError(native, message) {}
};

class SQLColumnDescriptor {
 public:
  SQLColumnDescriptor(const char* name, SQLType type, uint32_t length, int depth)
      : _type(type), _length(length), _depth(depth), _name(name ? name : "") {}
  SQLType GetType() const { return _type; }
  uint32_t GetLength() const { return _length; }
  int GetDepth() const { return _depth; }
  const char* GetName() const { return _name; }
  void Log() const;

 private:
  SQLType _type;
  uint32_t _length;
  int _depth;
  const char* _name;
};

class SQLSchema {
 public:
  struct PseudoCol {
    const char* name;
    std::unique_ptr<intList> ids;
  };

  // Builds the schema of a table from the data dictionary; throws
  // SQLSchemaExNotExists for an unknown table.
  explicit SQLSchema(const char* tableName);
  // Driver build only: stops the client.
  SQLSchema(const char* tableName, int compnr);
  SQLSchema(const SQLSchema&) = delete;
  SQLSchema& operator=(const SQLSchema&) = delete;

  int GetNumCols() const { return _numCols; }
  int GetColumnId(const char* name) const;
  const intList* GetPseudoColByName(const char* name) const;
  const SQLColumnDescriptor* GetColumnDescriptor(int i) const { return _descriptors[static_cast<size_t>(i)].get(); }
  const dd_column* GetDDColumn(int i) const { return _ddColumns[static_cast<size_t>(i)]; }
  const dd_column* GetDBSBaseColumn(int i) const;
  int GetNumPseudoCols() const { return _numPseudoCols; }
  int GetRefCount() const { return _refCount; }
  void Log() const;

 private:
  friend class SQLSchemaPtr;
  ~SQLSchema();

  int _numCols = 0;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _descriptors;
  std::vector<const dd_column*> _ddColumns;
  int _numPseudoCols = 0;
  std::vector<PseudoCol> _pseudoCols;
  int _refCount = 0;
};

// A counted reference to a schema (the count lives in the schema); the last
// one lets it go.
class SQLSchemaPtr {
 public:
  SQLSchemaPtr() = default;
  explicit SQLSchemaPtr(SQLSchema* schema);
  SQLSchemaPtr(const SQLSchemaPtr& other);
  SQLSchemaPtr& operator=(const SQLSchemaPtr& other);
  ~SQLSchemaPtr();
  SQLSchema* operator->() const { return _schema; }
  SQLSchema& operator*() const { return *_schema; }
  SQLSchema* Get() const { return _schema; }

 private:
  void Release();
  SQLSchema* _schema = nullptr;
};

class SQLSchemaMgr {
 public:
  // The cached schema of a table, built on the first request.
  static SQLSchemaPtr GetSchema(const char* tableName);
  // Driver build: a miss builds with (name, company), which stops the client.
  static SQLSchemaPtr GetSchema(const char* tableName, int compnr);
  // Frees the cache; schemas referenced elsewhere live on.
  static void Exit();
  static int NrSchemasBuilt() { return _noSchemas; }

 private:
  static SQLSchemaPtrKeySQLStringHash* _schemas;
  static int _noSchemas;
};

class SQLDatabaseInstance {
 public:
  // Throws SQLExKDBError 505 when no driver serves the table for the company.
  SQLDatabaseInstance(const char* tableName, int compnr);
  // The same, for a driver that reports whether it evaluates filters inside
  // joins (the client's drivers always do).
  SQLDatabaseInstance(const char* tableName, int compnr, Bool filtersInJoins)
      : SQLDatabaseInstance(tableName, compnr) {
    _filtersInJoins = filtersInJoins;
  }
  SQLDatabaseInstance* Copy() const { return new SQLDatabaseInstance(_spec, _filtersInJoins); }
  // The client's driver entry (kept by the client for the process).
  const kdb_entry* GetServerSpec() const { return _spec; }
  // The most tables one pushed-down join may hold: 999, or the answer a
  // driver build installs (its server record's limit).
  int MaxTablesJoined() const { return _maxTablesJoined ? _maxTablesJoined() : 999; }
  static void SetMaxTablesJoined(int (*answer)()) { _maxTablesJoined = answer; }
  Bool SupportsFiltersInJoins() const { return _filtersInJoins; }
  Bool IsCompatible(const SQLDatabaseInstance* other) const;

 private:
  SQLDatabaseInstance(const kdb_entry* spec, Bool flag) : _spec(spec), _filtersInJoins(flag) {}
  const kdb_entry* _spec;
  Bool _filtersInJoins;
  static inline int (*_maxTablesJoined)() = nullptr;
};
