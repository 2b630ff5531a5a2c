// The system information texts of the EXE_SYSTEM information request,
// taken from the base library.
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_sysinfo.h"

// Fills the caller's buffer with one text about the host, the DBMS or the base library, chosen by
// a numeric code. The buffer is emptied first, so a code without a case yields an empty string;
// size must therefore be at least 1.
void dbs_system_info(int32_t code, char* out, size_t size) {
  out[0] = '\0';
  switch (code) {
    case 101: SitGetDbmsVersion(out, size); break;
    case 102: std::snprintf(out, size, "-.-"); break;
    case 105: SitGetOsName(out, size); break;
    case 106: SitGetOsVersion(out, size); break;
    case 107: std::snprintf(out, size, "%s", getsyshostname()); break;
    case 108: SitGetIpAddress(out, size); break;
    case 109: SitGetHWName(out, size); break;
    case 110: SitGetHWType(out, size); break;
    case 111: SitGetTargetOsVersion(out, size); break;
    case 112: SitGetBaseKitVersion(out, size); break;
    case 113: SitGetPortNumber(out, size); break;
    default: break;
  }
}
