// System information built-ins: facts about the machine, the installation
// and the database drivers, as short texts.
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_sysinfo.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/sys_int.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace sysbi;

// Size of the text buffers here, terminator included, so a result holds at most 255 characters.
enum : int { kTextSize = 256 };

// Stores a text in argument k, cut to its first 255 bytes; an empty text is stored with length 0.
void put_text(int k, const char* text) {
  size_t n = std::strlen(text);
  if (n > kTextSize - 1) n = kTextSize - 1;
  put_sval(vm_arg(k), text, static_cast<int32_t>(n));
}

// With fewer than two arguments it returns 0 and leaves them untouched. The result tells whether
// the kind is known, not whether a text was found: kinds 1 to 10 return 1 even when the text is
// empty.
int bi_get_system_info(int argc) {
  if (argc < 2) return ret_long(0);
  int32_t kind = get_lval(vm_arg(0));
  char text[kTextSize] = "";
  switch (kind) {
    case 1: SitGetOsName(text, sizeof text); break;
    case 2: SitGetOsVersion(text, sizeof text); break;
    case 3: std::snprintf(text, sizeof text, "%s", getsyshostname()); break;
    case 4: SitGetIpAddress(text, sizeof text); break;
    case 5: SitGetHWName(text, sizeof text); break;
    case 6: SitGetHWType(text, sizeof text); break;
    case 7: SitGetTargetOsVersion(text, sizeof text); break;
    case 8: SitGetBaseKitVersion(text, sizeof text); break;
    case 9: SitGetPortNumber(text, sizeof text); break;
    case 10: {
      const char* path = get_program_fullpath();
      std::snprintf(text, sizeof text, "%s", path != nullptr ? path : "");
      // Keeps the path up to its first blank or plus sign: "/a/b +c" becomes "/a/b". Without
      // either, strcspn gives the full length and the terminator is just rewritten.
      text[std::strcspn(text, " +")] = '\0';
      break;
    }
    default: break;
  }
  // An unknown kind still overwrites argument 1, with an empty text.
  put_text(1, text);
  return ret_long(kind >= 1 && kind <= 10 ? 1 : 0);
}

int bi_get_db_count(int) { return ret_long(kdb_get_nr_drivers()); }

int bi_get_db_system_info(int argc) {
  if (argc < 3) return ret_long(0);
  char text[kTextSize] = "";
  int r = kdb_get_db_system_info(get_lval(vm_arg(0)), get_lval(vm_arg(1)), text, sizeof text);
  // On a negative result the buffer is ignored and the program gets an empty text.
  put_text(2, r >= 0 ? text : "");
  // Variable e takes kdb_errno on success as well as on failure; the early return above leaves e
  // unchanged.
  qput_lval(0, kdb_errno);
  return ret_long(r >= 0 ? 1 : 0);
}

}  // namespace

const ExecBuiltin sysinfo_builtins_rows[] = {
    {"get.system.info", bi_get_system_info},
    {"get.db.count", bi_get_db_count},
    {"get.db.system.info", bi_get_db_system_info},
};
const ExecBuiltinTable sysinfo_builtins = sysinfo_builtins_rows;
