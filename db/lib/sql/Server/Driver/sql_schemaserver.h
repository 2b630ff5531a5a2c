// The driver's table schemas, built from its own dictionary, and the
// settings of the SQL engine in the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/sql/Schema/sql_schema.h"

class SQLSchemaServer {
 public:
  // The columns of a dictionary: one per column (a column continued over
  // several entries counts once), without the reference counters.
  explicit SQLSchemaServer(const dbs_dd* dd);
  int GetNumCols() const { return static_cast<int>(_descriptors.size()); }
  // The first column of that name; none stops the driver.
  int GetColumnId(const char* name) const;
  const SQLColumnDescriptor* GetColumnDescriptor(int i) const { return _descriptors[static_cast<size_t>(i)].get(); }
  const dbs_column* GetDBSBaseColumn(int i) const { return _columns[static_cast<size_t>(i)]; }
  void Log() const;

 private:
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _descriptors;
  std::vector<const dbs_column*> _columns;
};

// The SQL type class of a dictionary type code (1, 2, 3 integer; 4, 5
// real; 6, 8, 9 string; 7 date; 12 timestamp), SQL_UNDEFINED for others.
constexpr SQLType SQLServerTypeClass(int type) {
  switch (type) {
    case 1: case 2: case 3: return SQL_INTEGER;
    case 4: case 5: return SQL_REAL;
    case 6: case 8: case 9: return SQL_STRING;
    case 7: return SQL_DATE;
    case 12: return SQL_TIMESTAMP;
    default: return SQL_UNDEFINED;
  }
}
// Rows of a value-store buffer without a size of its own.
int SQLServerCacheRows(int32_t keloSqlCacheRows);
