// Hands the installation's zone functions to the base library before main,
// so that its dates take the installation's zone rules and its log stamps
// the installation's wall-clock zone. The linker is told to keep this file
// (kelo_tz_linked) in every program that links the library.
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"

namespace {

int client_mode() { return kelo_tz::client_mode() ? 1 : 0; }

void set_zone(const char* name) { kelo_timezone_set(name); }

int32_t standard_offset_west() {
  kelo_tzset();
  return kelo_timezone;
}

struct Installer {
  Installer() { kelo_tz_install(); }
} installer;

}  // namespace

// The symbol the library's link option names (CMakeLists.txt).
extern "C" const int kelo_tz_linked = 1;

void kelo_tz_install() {
  static constexpr AlZoneFunctions kInstallation = {
      .localtime = kelo_localtime,
      .gmtime = kelo_gmtime,
      .mktime = kelo_mktime,
      .timegm = kelo_timegm,
      .client_mode = client_mode,
      .set_zone = set_zone,
      .standard_offset_west = standard_offset_west,
      .log_localtime = kelo_wall_localtime,
      .log_offset_west = kelo_wall_timezone,
  };
  al_set_zone_functions(&kInstallation);
}
