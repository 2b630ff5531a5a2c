// Small helpers of the interprocess layer and its seams to modules built
// elsewhere: the user's name, the process-set text, the emergency handlers
// and the password descrambler.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_emergency.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/nw_int.h"

#if __has_include("general/lib/al_1/al_decrypt.h")
#include "general/lib/al_1/al_decrypt.h"
#define NW_HAVE_DESCRAMBLE 1
#endif

const char* ipc_user_name() {
  // The user environment's rule: KSE_USER wins over USER; at most 20
  // characters. Before either is known the process's login name serves.
  static char name[21];
  const char* v = getvar("KSE_USER");
  if (!v || !*v) v = getvar("USER");
  if (!v || !*v) {
    passwd* pw = getpwuid(geteuid());
    v = pw && pw->pw_name ? pw->pw_name : "kelo";
  }
  std::snprintf(name, sizeof name, "%s", v);
  return name;
}

const char* ipc_process_set() {
  const char* set = log_get_process_set();
  return set ? set : "";
}

void ipc_emergency_exit(int code) {
  do_emergency();
  std::exit(code);
}

bool ipc_parse_int(const char* text, long long minimum, long long maximum, long long* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
  *value = v;
  return true;
}

void ipc_descramble(const char* scrambled, char* out) {
#ifdef NW_HAVE_DESCRAMBLE
  char work[64];
  descramble_info_text(scrambled, work);
  std::snprintf(out, 33, "%s", work);
#else
  // The descrambler is not linked yet: no password.
  (void)scrambled;
  out[0] = '\0';
#endif
}
