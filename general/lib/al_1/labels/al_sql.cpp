// The base library's access to the SQL engine: the installed function
// table, the use-counted opening with the layer's callbacks, and the copy of
// fetched values into the bound variables.
#include "general/lib/al_1/labels/al_sql.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/num/al_number.h"

namespace {

// Forwards calls to the installed engine functions and turns a missing table into -1 or null
// instead of a call through a null pointer. The order is al_sql_set_functions,
// al_sql_open_database, then parse, bind, execute and fetch, with one closing call for each
// opening. Values come back through the value_copy callback, which hands them to al_sql_copy_value
// to fill the bound descriptor. The session outlives the use periods, while the callbacks are
// swapped in and out with them.
AlSqlFunctions functions{};
bool installed = false;

// Counts nested openings. At 255 al_sql_open_database refuses another, which would wrap the count
// to 0.
uint8_t uses = 0;
void* session = nullptr;
constexpr int kKinds[] = {AL_SQL_FUNC_ERROR,       AL_SQL_FUNC_HANDLE_STAR, AL_SQL_FUNC_CRT_EXTVAR,
                          AL_SQL_FUNC_GET_EXTVAR,  AL_SQL_FUNC_VALUE_COPY,  AL_SQL_FUNC_WHERE_USED,
                          AL_SQL_FUNC_UPDATE};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
AlSqlCallback kept[kKindCount];

// The callbacks the layer does not support say so on the standard error.
void sql_error(int, const char*) { fprintf(stderr, "Function FUNC_SQL_ERROR not implemented for AL_SQL\n"); }
int handle_star() {
  fprintf(stderr, "Function FUNC_SQL_HANDLE_STAR not implemented for AL_SQL\n");
  return 0;
}
void* crt_extvar(const char*, unsigned char*, void**, int, int) {
  fprintf(stderr, "Function FUNC_SQL_CRT_EXTVAR not implemented for AL_SQL\n");
  return nullptr;
}
int get_extvar(void*, void*, int*, int*) {
  fprintf(stderr, "Function FUNC_SQL_GET_EXTVAR not implemented for AL_SQL\n");
  return -1;
}
void where_used(const char*, int) { fprintf(stderr, "Function FUNC_SQL_WHERE_USED not implemented for AL_SQL\n"); }
int update() {
  fprintf(stderr, "Function FUNC_SQL_UPDATE not implemented for AL_SQL\n");
  return 0;
}
void value_copy(void* descriptor, void* value, int kind, int length, int*) {
  al_sql_copy_value(descriptor, value, kind, length);
}

// Casts each callback to one common pointer type; a call is valid only after a cast back to its
// real signature.
AlSqlCallback callback_of(int kind) {
  switch (kind) {
    case AL_SQL_FUNC_ERROR: return reinterpret_cast<AlSqlCallback>(sql_error);
    case AL_SQL_FUNC_HANDLE_STAR: return reinterpret_cast<AlSqlCallback>(handle_star);
    case AL_SQL_FUNC_CRT_EXTVAR: return reinterpret_cast<AlSqlCallback>(crt_extvar);
    case AL_SQL_FUNC_GET_EXTVAR: return reinterpret_cast<AlSqlCallback>(get_extvar);
    case AL_SQL_FUNC_VALUE_COPY: return reinterpret_cast<AlSqlCallback>(value_copy);
    case AL_SQL_FUNC_WHERE_USED: return reinterpret_cast<AlSqlCallback>(where_used);
    default: return reinterpret_cast<AlSqlCallback>(update);
  }
}

// Widening to unsigned first keeps the shift by 24 defined for high bytes: FF FF FF FE becomes -2.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

// 0 marks a type that takes no numbers, text among them; al_sql_copy_value then leaves the
// variable alone.
int element_size(uint8_t type) {
  switch (type) {
    case AL_SQL_BYTE:
    case AL_SQL_BYTE2: return 1;
    case AL_SQL_SHORT: return 2;
    case AL_SQL_FLOAT: return 4;
    case AL_SQL_DOUBLE: return 8;
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12: return 4;
    default: return 0;
  }
}

}  // namespace

// The table is copied, so the caller's own need not live on; null uninstalls it.
void al_sql_set_functions(const AlSqlFunctions* f) {
  installed = f != nullptr;
  functions = f ? *f : AlSqlFunctions{};
}

bool al_sql_installed() { return installed; }
void* al_sql_session() { return session; }

int al_sql_open_database(int32_t pool) {
  if (!installed || uses == UINT8_MAX) return -1;
  if (!session) {
    session = functions.start_session(pool, "main(al_sql)");
    if (!session) return -1;
  }
  // Only the step from 0 to 1 installs callbacks; a nested opening would otherwise save the
  // layer's own ones in `kept` and lose those from before.
  if (uses == 0)
    for (int i = 0; i < kKindCount; ++i) kept[i] = functions.init_func(kKinds[i], callback_of(kKinds[i]));
  ++uses;
  return 0;
}

void al_sql_close_database() {
  if (uses == 0) return;
  // After two openings the first close changes only the count. `installed` is tested because an
  // emptied table has a null init_func.
  if (--uses == 0 && installed)
    for (int i = 0; i < kKindCount; ++i) functions.init_func(kKinds[i], kept[i]);
}

void al_sql_forget() {
  session = nullptr;
  uses = 0;
}

AlSqlValue* _al_sql_get_bind_instance(AlSqlValue* table, uint8_t count, const void* address) {
  for (int i = 0; i < count; ++i)
    if (table[i].address == address) return &table[i];
  return nullptr;
}

int al_sql_sel_bind_void(void* statement, const char* item, AlSqlValue* descriptor) {
  return installed ? functions.sel_bind(statement, item, descriptor) : -1;
}

void* al_sql_parse(const char* text) {
  return installed && session ? functions.parse(text, session, 0) : nullptr;
}
int al_sql_wh_bind(void* statement, const char* name, int type, int length, const AlSqlWhere* where) {
  if (!installed || !where || !where->address) return -1;
  if (type == AL_SQL_TEXT) {
    // The engine gets the address of this local pointer, which suffices because it takes the value
    // during the call.
    const char* text = static_cast<const char*>(where->address);
    return functions.wh_bind(statement, name, type, length, &text);
  }
  if (type != AL_SQL_LONG) return -1;
  // Widened because the engine reads a long, which on many 64-bit platforms is larger than the
  // 32-bit variable.
  long value = *static_cast<const int32_t*>(where->address);
  return functions.wh_bind(statement, name, type, length, &value);
}
int al_sql_exec(void* statement) { return installed ? functions.exec(statement) : -1; }
int al_sql_fetch(void* statement) { return installed ? functions.fetch(statement) : -1; }
int al_sql_break(void* statement) { return installed ? functions.brk(statement) : -1; }
int al_sql_close(void* statement) { return installed ? functions.close(statement) : -1; }

// `kind` describes the incoming bytes, the descriptor's type the variable they go to. The result
// is 0 even when nothing is copied, so it does not tell whether the variable changed.
int al_sql_copy_value(void* descriptor, const void* value, int kind, int length) {
  auto* d = static_cast<AlSqlValue*>(descriptor);
  if (!d || !value || length < 0) return 0;
  const auto* in = static_cast<const unsigned char*>(value);
  auto* out = static_cast<unsigned char*>(d->address);
  if (kind == 6) {
    // Never more than the variable holds.
    int n = length < d->size ? length : d->size;
    if (n > 0) memcpy(out, in, static_cast<size_t>(n));
    return 0;
  }
  const int size = element_size(d->type);
  if (size == 0) return 0;
  int elements = d->elements;
  // Keeps the loops inside the variable: 32 elements of 4 bytes in a size of 64 become 16.
  if (elements * size > d->size) elements = d->size / size;
  if (kind == 3 || kind == 7 || kind == 8) {
    // Only whole incoming values count: 10 bytes give 2 elements.
    if (elements > length / 4) elements = length / 4;
    for (int e = 0; e < elements; ++e, in += 4, out += size) {
      // The engine's big-endian value becomes the variable's own integer.
      int32_t v = be32(in);
      switch (size) {
        case 1:
          out[0] = static_cast<unsigned char>(v);
          break;
        case 2: {
          // Keeps the low 16 bits: 0x12345 becomes 0x2345.
          auto low = static_cast<int16_t>(static_cast<uint16_t>(v));
          memcpy(out, &low, 2);
          break;
        }
        default:
          // Integer bytes are not stored in a floating-point variable, which keeps its former
          // value.
          if (d->type == AL_SQL_FLOAT || d->type == AL_SQL_DOUBLE) break;
          memcpy(out, &v, 4);
          break;
      }
    }
  } else if (kind == 5) {
    // Incoming values take 8 bytes whatever the variable's element size, so `in` and `out` advance
    // by different steps. Integer variables stay unchanged.
    if (elements > length / 8) elements = length / 8;
    for (int e = 0; e < elements; ++e, in += 8, out += size) {
      double v = double_out(in);
      if (d->type == AL_SQL_FLOAT) float_in(v, out);
      if (d->type == AL_SQL_DOUBLE) double_in(v, out);
    }
  }
  return 0;
}
