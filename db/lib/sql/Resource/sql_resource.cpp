// SQLResource: the engine's settings read from the database client's
// resources.
#include "db/lib/sql/Resource/sql_resource.h"

#include <cstdlib>

#include "general/lib/al_1/env/al_resource.h"

int32_t sql_resource_int(const char* name, int32_t default_value) {
  AlResource* r = al_findres(name);
  if (!r || !r->value) return default_value;
  switch (r->flags & AL_RES_TYPE_MASK) {
    case AL_RES_INT:
    case AL_RES_LONG: return *static_cast<const int32_t*>(r->value);
    case AL_RES_SHORT: return *static_cast<const int16_t*>(r->value);
    case AL_RES_BYTE: return *static_cast<const int8_t*>(r->value);
    case AL_RES_TEXT: return static_cast<int32_t>(std::strtol(static_cast<const char*>(r->value), nullptr, 0));
    case AL_RES_STRING: {
      const char* text = *static_cast<char* const*>(r->value);
      return text ? static_cast<int32_t>(std::strtol(text, nullptr, 0)) : default_value;
    }
    default: return default_value;
  }
}

int SQLResource::kelo_sql_trace() { return sql_resource_int("kelo_sql_trace", 0); }
int SQLResource::kelo_sql_stmt_cache_size() { return sql_resource_int("kelo_sql_stmt_cache_size", -1); }
int SQLResource::kelo_sql_cacherows() { return sql_resource_int("kelo_sql_cacherows", -1); }
int SQLResource::kelo_sql_commu_buffer_rows() { return sql_resource_int("rds_full", 5); }
