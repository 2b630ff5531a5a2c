// The function table of al_sql over the flat statement interface and
// kdb_start_session. The base library's statements run for company 0 (the
// tools package's tables); a session is the client's session number.
#include "db/lib/sql/AlSql/sql_al_install.h"

#include <cstdint>

#include "db/lib/dbc/kdb.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/labels/al_sql.h"

namespace {

QPCStatement* handle(void* statement) { return static_cast<QPCStatement*>(statement); }

}  // namespace

void sql_al_install() {
  static const AlSqlFunctions functions{
      [](int32_t, const char* name) -> void* {
        const int id = kdb_start_session(name);
        return id > 0 ? reinterpret_cast<void*>(static_cast<uintptr_t>(id)) : nullptr;
      },
      [](const char* text, void* session, int options) -> void* {
        return sql_parse(text, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(session)), options);
      },
      [](void* s, const char* item, void* descriptor) { return sql_sel_bind(handle(s), item, descriptor); },
      [](void* s, const char* name, int type, int length, const void* value) {
        return sql_wh_bind(handle(s), name, type, length, value);
      },
      [](void* s) { return sql_exec(handle(s), 0); },
      [](void* s) { return sql_fetch(handle(s)); },
      [](void* s) { return sql_break(handle(s)); },
      [](void* s) { return sql_close(handle(s)); },
      [](int kind, AlSqlCallback function) { return sql_init_func(kind, function); },
  };
  al_sql_set_functions(&functions);
}
