// SQLResource: the engine's settings read from the database client's
// resources.
#include "db/lib/sql/Resource/sql_resource.h"

#include <cstdlib>

#include "general/lib/al_1/env/al_resource.h"

namespace {

// Reads integer settings from the resource tables. Both overloads of sql_resource_int find a
// record and pass it to value_of, which decodes it by the type bits of its flags and gives the
// caller's default for a missing record, a null value or another type. The overload taking a
// SQLResourceRef keeps the record between calls.
int32_t value_of(const AlResource* r, int32_t default_value) {
  if (!r || !r->value) return default_value;
  switch (r->flags & AL_RES_TYPE_MASK) {
    case AL_RES_INT:
    case AL_RES_LONG: return *static_cast<const int32_t*>(r->value);
    case AL_RES_SHORT: return *static_cast<const int16_t*>(r->value);
    case AL_RES_BYTE: return *static_cast<const int8_t*>(r->value);
    case AL_RES_TEXT: return static_cast<int32_t>(std::strtol(static_cast<const char*>(r->value), nullptr, 0));
    // Unlike AL_RES_TEXT, the value is the address of a char pointer, so one more dereference is
    // needed and that pointer may be null.
    case AL_RES_STRING: {
      const char* text = *static_cast<char* const*>(r->value);
      return text ? static_cast<int32_t>(std::strtol(text, nullptr, 0)) : default_value;
    }
    default: return default_value;
  }
}

}  // namespace

int32_t sql_resource_int(const char* name, int32_t default_value) { return value_of(al_findres(name), default_value); }

int32_t sql_resource_int(SQLResourceRef& ref, int32_t default_value) {
  // Taken before the lookup, so a table change during al_findres leaves an older number in ref and
  // the next call searches again.
  const unsigned generation = al_res_generation();
  // A remembered miss (found with a null row) is not searched again until the generation changes,
  // while a reserved row is searched for at every call.
  if (!ref.found || ref.generation != generation || (ref.row && (ref.row->flags & AL_RES_RESERVED))) {
    ref.row = al_findres(ref.name);
    ref.generation = generation;
    ref.found = true;
  }
  return value_of(ref.row, default_value);
}

int SQLResource::kelo_sql_trace() { return sql_resource_int("kelo_sql_trace", 0); }
int SQLResource::kelo_sql_stmt_cache_size() { return sql_resource_int("kelo_sql_stmt_cache_size", -1); }
int SQLResource::kelo_sql_cacherows() { return sql_resource_int("kelo_sql_cacherows", -1); }
int SQLResource::kelo_sql_commu_buffer_rows() { return sql_resource_int("rds_full", 5); }
