// The engine's tuning values and trace settings: resources of the database
// client, read as integers through the base library's resource tables. A
// resource that no table declares has its default.
#pragma once

#include <cstdint>

struct AlResource;

// The integer value of a resource, or default_value when no table declares
// it. Integer resources give their value; text resources are read with
// strtol base 0 (so "04000" is octal).
int32_t sql_resource_int(const char* name, int32_t default_value);
// The same for a resource read at every fetched row: the record is found
// once and again only after the resource tables change, its value is read
// at every call.
struct SQLResourceRef {
  const char* name;
  const AlResource* row = nullptr;
  unsigned generation = 0;
  bool found = false;
};
int32_t sql_resource_int(SQLResourceRef& ref, int32_t default_value);

class SQLResource {
 public:
  static int kelo_sql_trace();              // "kelo_sql_trace", default 0
  static int kelo_sql_stmt_cache_size();    // "kelo_sql_stmt_cache_size", default -1
  static int kelo_sql_cacherows();          // "kelo_sql_cacherows", default -1
  static int kelo_sql_commu_buffer_rows();  // "rds_full", default 5
};
