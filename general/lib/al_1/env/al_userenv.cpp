// Establishing the user environment: the application user from USER or
// KSE_USER and the check that the operating-system user may act as that
// user, the user's file, working hours, terminal and company number, and
// the providers this module gives to the log records and the time zones.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_datecurr.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_userenv_int.h"
#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/env/al_zone.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_USER";
const char kTerminal[] = "CON:";
constexpr size_t kShortName = 8;     // the user name of log records and messages
constexpr size_t kUserNameMax = 20;  // USER and KSE_USER
constexpr size_t kCwdMax = 255;      // GETCWD

struct UserState {
  char short_name[kShortName + 1] = "kelo";
  std::string full_name;
  std::string os_user;
  std::string cwd;
  int mode = 0;
};

UserState& state() {
  static UserState s;
  return s;
}

int32_t (*clock_source)() = nullptr;
AlFormattedDate formatted_date{"YYYYMMDD", "YYYY/MM/DD", "MM/DD"};

// ---- Providers -------------------------------------------------------------

char provide_user_type() {
  char c = al_base_res().usertype;
  return c != '\0' ? c : 'S';
}
char provide_language() {
  char c = al_base_res().language;
  return c != '\0' ? c : '2';
}
const char* provide_user_name() { return state().short_name; }
const char* provide_tty_name() { return kTerminal; }
int provide_kdb_errno() { return kdb_errno; }
const char* provide_kdberrorstr(int code) { return kdberrorstr(code); }

const char* provide_user_zone() {
  const char* zone = al_base_res().timezone;
  return zone[0] != '\0' ? zone : nullptr;
}

// ---- Helpers ---------------------------------------------------------------

// An octal environment variable; 0 when unset.
uint32_t octal_var(const char* name) {
  const char* v = getvar(name);
  return v != nullptr ? static_cast<uint32_t>(std::strtoul(v, nullptr, 8)) : 0;
}

// A user name becomes part of the user file's path below the root: it may
// not reach another directory, another alternative of the search list (';'),
// a remote host ('!'), a variable ("${...}") or a logical name (':').
bool acceptable_user_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
    if (std::strchr("/\\;!${}:", *p) != nullptr) return false;
  }
  return true;
}

// The operating-system user of the process: the account of the real user
// id, never the environment, which the caller controls.
bool read_os_user(std::string* name, int* error) {
  errno = 0;
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0') {
    *error = errno != 0 ? errno : ENOENT;
    return false;
  }
  *name = pw->pw_name;
  return true;
}

// Whether a list of names separated by ':', ';' or ',' (blanks and tabs
// around names ignored) names the user, without regard to case.
bool list_names(const char* list, const std::string& user) {
  if (list == nullptr) return false;
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + std::strcspn(p, ":;,");
    const char* a = p;
    const char* b = end;
    while (a < b && (*a == ' ' || *a == '\t')) ++a;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
    size_t n = static_cast<size_t>(b - a);
    if (n > 0 && n == user.size() && strncasecmp(a, user.c_str(), n) == 0) return true;
    if (*end == '\0') break;
    p = end + 1;
  }
  return false;
}

void set_user_names(const char* user) {
  std::snprintf(state().short_name, sizeof state().short_name, "%s", user);
  state().full_name = user;
}

// The current local time in the user's zone as hours * 100 + minutes.
int time_of_day() {
  int32_t now = clock_source != nullptr ? clock_source() : static_cast<int32_t>(std::time(nullptr));
  const struct tm* t = al_zone().localtime(&now);
  return t != nullptr ? t->tm_hour * 100 + t->tm_min : 0;
}

bool within_hours(int start, int end, int now) {
  if (start < end) return start <= now && now <= end;
  return now >= start || now <= end;  // a window over midnight
}

// KSE_COMPNR: replaces the company number; 0, or 1 (logged) for a value
// that is no company number 0..999.
int apply_compnr_override() {
  const char* v = getvar("KSE_COMPNR");
  if (v == nullptr || v[0] == '\0') return AL_USER_READY;
  const char* p = v;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  long number = 0;
  int digits = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)) && digits < 9; ++p, ++digits) number = number * 10 + (*p - '0');
  while (*p == ' ') ++p;
  if (digits == 0 || *p != '\0') {
    log_mesg(kSource, __LINE__, "user", 0, "Invalid KSE_COMPNR = '%s'", v);
    return AL_USER_ERROR;
  }
  if (negative) number = -number;
  if (number < 0 || number > 999) {
    log_mesg(kSource, __LINE__, "user", 0, "Invalid KSE_COMPNR = %d", static_cast<int>(number));
    return AL_USER_ERROR;
  }
  al_base_res_values().compnr = static_cast<int16_t>(number);
  return AL_USER_READY;
}

// Steps shared by the three init functions.
int init_user_mode(int mode) {
  UserState& s = state();
  s.mode = mode;
  al_userenv_install_providers();

  // 1. Octal and text variables.
  if (const char* v = getvar("DEBUG_LEVEL"))
    al_base_res_values().debug_level = static_cast<int32_t>(std::strtoul(v, nullptr, 8));
  const char* kmask_text = getvar("KMASK");
  uint32_t kmask = octal_var("KMASK") & 0777;
  uint32_t absolute = octal_var("USE_KMASK_AS_ABSOLUTE");
  std::string app_user;
  bool given = false;
  for (const char* name : {"USER", "KSE_USER"}) {
    const char* v = getvar(name);
    if (v != nullptr && v[0] != '\0') {
      app_user = v;
      given = true;
    }
  }
  if (const char* v = getvar("GETCWD")) {
    if (std::strlen(v) <= kCwdMax)
      s.cwd = v;
    else
      log_mesg(kSource, __LINE__, "user", 0, "GETCWD longer than %d characters (ignored)", static_cast<int>(kCwdMax));
  }

  // 3. File-creation mask.
  if (absolute != 0) {
    if (kmask_text != nullptr) umask(static_cast<mode_t>(kmask));
  } else {
    mode_t current = umask(0);
    umask(static_cast<mode_t>(current | kmask | 06));
  }

  // 4. The operating-system user.
  int error = 0;
  if (!read_os_user(&s.os_user, &error)) {
    log_mesg(kSource, __LINE__, "user", 0, "GetUserName() failed (error %d)", error);
    return AL_USER_NOT_VALID;
  }

  // 5. USERNAME and LOGNAME when they are not set.
  al_setenv("USERNAME", s.os_user.c_str(), 0);
  al_setenv("LOGNAME", s.os_user.c_str(), 0);

  // 6. The application user.
  if (given) {
    if (app_user.size() > kUserNameMax) {
      log_mesg(kSource, __LINE__, "user", 0, "User name '%s' is longer than %d characters", app_user.c_str(),
               static_cast<int>(kUserNameMax));
      return AL_USER_NOT_VALID;
    }
    if (mode == AL_USER_MODE_KSHELL)
      for (char& c : app_user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else {
    app_user = s.os_user;
  }
  if (!acceptable_user_name(app_user.c_str())) {
    log_mesg(kSource, __LINE__, "user", 0, "Invalid user name '%s'", app_user.c_str());
    return AL_USER_NOT_VALID;
  }
  al_setenv("USER", app_user.c_str(), 1);

  // 7. The group of the application user.
  al_setenv("KELO_SCM_GRP", app_user.c_str(), 0);

  // 8. The user's settings.
  int result = read_user_info(app_user.c_str(), nullptr);

  // 9. The formats (virtual machine), and the check that the operating-system
  // user may act as an application user named in the environment. A user
  // acting as himself needs no entry; every other user must be listed in
  // the resource unixuser of the user named.
  if (mode == AL_USER_MODE_KSHELL) al_read_datecurr();
  if (given && result != AL_USER_NOT_VALID && strcasecmp(app_user.c_str(), s.os_user.c_str()) != 0 &&
      !list_names(al_base_res().unixuser, s.os_user)) {
    log_mesg(kSource, __LINE__, "user", 0, "Operating-system user '%s' may not act as user '%s' (unixuser)",
             s.os_user.c_str(), app_user.c_str());
    result = AL_USER_NOT_VALID;
  }
  if (mode != AL_USER_MODE_KSHELL && result == AL_USER_NOT_VALID)
    log_mesg(kSource, __LINE__, "user", 0, "Current user is not a valid Kelo user.\n");
  return result;
}

}  // namespace

int init_kshell_user() { return init_user_mode(AL_USER_MODE_KSHELL); }
int init_user() { return init_user_mode(AL_USER_MODE_PROGRAM); }
int init_server_user() { return init_user_mode(AL_USER_MODE_SERVER); }

int read_user_info(const char* user, AlPutenvFunc put) {
  // 1. The user's name.
  if (!acceptable_user_name(user)) {
    log_mesg(kSource, __LINE__, "user", 0, "Invalid user name '%s'", user != nullptr ? user : "");
    return AL_USER_NOT_VALID;
  }
  set_user_names(user);

  // 2. Base resources and the defaults files.
  if (al_load_default_res(put) < 0) return AL_USER_ERROR;

  // 3. The user file.
  std::string path = std::string("lib/user/u") + user;
  if (al_loadres(path.c_str()) < 0) {
    log_mesg(kSource, __LINE__, "user", 0, "User file %s not found below %s", path.c_str(), get_kse());
    return AL_USER_NOT_VALID;
  }

  // 4. Date patterns, formats and the user's time zone.
  const AlBaseResources& res = al_base_res();
  set_formatted_date();
  al_install_user_formats();
  al_zone().set_zone(res.timezone);

  // 5. Terminal and working hours.
  if (res.usertype != 'S') {
    if (res.termauth == 0) return AL_USER_TERMINAL;
    if (!within_hours(res.starttime, res.endtime, time_of_day())) return AL_USER_HOURS;
  }

  // 6. Formats are read again for this user.
  al_clear_datecurr();

  // 7. Package combination.
  if (IsPackageCombinationRedefined())
    std::snprintf(al_base_res_values().pacc, sizeof res.pacc, "%s", getvar("PACKAGE_COMB"));

  // 8. Company number.
  return apply_compnr_override();
}

int IsPackageCombinationRedefined() {
  const char* v = getvar("PACKAGE_COMB");
  return v != nullptr && v[0] != '\0' ? 1 : 0;
}

void set_formatted_date() {
  const AlBaseResources& res = al_base_res();
  // The order of the day, month and year fields in dateformat.
  char order[4] = "";
  int n = 0;
  for (const char* p = res.dateformat; *p != '\0' && n < 4; ++p) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (c != 'D' && c != 'M' && c != 'Y') continue;
    if (std::strchr(order, c) != nullptr) continue;
    order[n++] = c;
    order[n] = '\0';
  }
  if (n != 3) {
    log_mesg(kSource, __LINE__, "user", 0, "Invalid dateformat '%s' (YYMMDD taken)", res.dateformat);
    std::strcpy(order, "YMD");
  }
  char sep = res.datesep != '\0' ? res.datesep : '/';
  AlFormattedDate f{};
  std::string full, separated, day_month;
  for (char c : std::string(order)) {
    const char* field = c == 'Y' ? "YYYY" : c == 'M' ? "MM" : "DD";
    full += field;
    if (!separated.empty()) separated += sep;
    separated += field;
    if (c != 'Y') {
      if (!day_month.empty()) day_month += sep;
      day_month += field;
    }
  }
  std::snprintf(f.full, sizeof f.full, "%s", full.c_str());
  std::snprintf(f.separated, sizeof f.separated, "%s", separated.c_str());
  std::snprintf(f.day_month, sizeof f.day_month, "%s", day_month.c_str());
  formatted_date = f;
}

const AlFormattedDate& al_formatted_date() { return formatted_date; }

const char* get_tty_name() { return kTerminal; }

const char* al_user_name() { return state().short_name; }
const char* al_user_full_name() { return state().full_name.c_str(); }
const char* al_os_user_name() { return state().os_user.c_str(); }
int al_user_mode() { return state().mode; }
const char* al_user_cwd() { return state().cwd.c_str(); }

void al_userenv_install_providers() {
  static const LogProviders providers{
      .user_type = provide_user_type,
      .language = provide_language,
      .user_name = provide_user_name,
      .tty_name = provide_tty_name,
      .kdb_errno = provide_kdb_errno,
      .kdberrorstr = provide_kdberrorstr,
  };
  log_set_providers(&providers);
  al_set_user_zone_source(provide_user_zone);
  // Logical file names expand per user, language, company and packages.
  static const AlFnameUser fname_user{provide_user_name, [] { return static_cast<int>(provide_language()); },
                                      [] { return static_cast<int>(al_base_res().compnr); }, alGetPacComb};
  al_fname_set_user(&fname_user);
}

void al_userenv_set_clock(int32_t (*now)()) { clock_source = now; }

void al_userenv_reset() {
  state() = UserState{};
  clock_source = nullptr;
  formatted_date = AlFormattedDate{"YYYYMMDD", "YYYY/MM/DD", "MM/DD"};
  al_userres_reset();
  al_clear_datecurr();
  al_user_formats() = AlUserFormats{};
  log_set_providers(nullptr);
  al_set_user_zone_source(nullptr);
  al_fname_set_user(nullptr);
}
