// Date, time and time-zone built-ins over the base library's calendar and
// the installation's zone rules. Date numbers count days from 1 January of
// year 1 (= 1); times of day are seconds since midnight; UTC times are
// seconds since 1970.
#include "logic/mir/mir/builtins/bi_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/tz/kelo_tz.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

constexpr int ZONE_LENGTH = 50;

char zone_name[ZONE_LENGTH + 1] = "";  // the zone set by set.time.zone

int long_result(int32_t value) {
  ret_lval(value);
  return RET_LONG;
}

// Every conversion argument is a plain long variable.
bool all_long_variables(int argc) {
  for (int k = 0; k < argc; ++k) {
    uint32_t f = vm_arg(k)->flags;
    if (!(f & symflags::LONG) || (f & (symflags::ARRAY | symflags::DOUBLE | symflags::STRING))) return false;
  }
  return true;
}

// Date number of a zone-function record (month 0..11).
int32_t date_of(const struct tm* t) { return date_to_num(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday); }
int32_t secs_of(const struct tm* t) { return t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec; }

int kis_date_num(int) { return long_result(date_num()); }
int kis_time_num(int) { return long_result(secs_of(al_getdate())); }
int kis_utc_num(int) { return long_result(static_cast<int32_t>(std::time(nullptr))); }

int kis_date_time_utc(int) {
  const struct tm* t = al_getdate_utc();
  put_lval(vm_arg(0), date_num_utc());
  put_lval(vm_arg(1), secs_of(t));
  return long_result(0);
}

int kis_dte(int) {
  const struct tm* t = al_getdate();  // month 1..12
  char text[32];
  int n = std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t->tm_mon, t->tm_mday, t->tm_year % 100,
                        t->tm_hour, t->tm_min, t->tm_sec);
  return bi_text_result(text, n < 0 ? 0 : n, "dte$");
}

int kis_local_to_utc(int argc) {
  if ((argc != 3 && argc != 4) || !all_long_variables(argc)) return long_result(-1);
  if (argc == 4) {
    int32_t day = 0, secs = 0;
    int r = al_local_to_utc(&day, &secs, get_lval(vm_arg(2)), get_lval(vm_arg(3)));
    if (r != 0) day = secs = 0;
    put_lval(vm_arg(0), day);
    put_lval(vm_arg(1), secs);
    return long_result(r != 0 ? 1 : 0);
  }
  int year, month, mday;
  int32_t time = get_lval(vm_arg(1));
  if (num_to_date(get_lval(vm_arg(0)), &year, &month, &mday) != 0) return long_result(-1);
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = mday;
  t.tm_hour = time / 3600;
  t.tm_min = (time % 3600) / 60;
  t.tm_sec = time % 60;
  t.tm_isdst = -1;  // left to the zone rules
  int32_t utc = kelo_mktime(&t);
  if (utc == -1) return long_result(-1);
  put_lval(vm_arg(2), utc);
  return long_result(0);
}

int kis_utc_to_local(int argc) {
  if ((argc != 3 && argc != 4) || !all_long_variables(argc)) return long_result(-1);
  if (argc == 4) {
    int32_t day = 0, secs = 0;
    int r = al_utc_to_local(&day, &secs, get_lval(vm_arg(2)), get_lval(vm_arg(3)));
    if (r != 0) day = secs = 0;
    put_lval(vm_arg(0), day);
    put_lval(vm_arg(1), secs);
    return long_result(r != 0 ? 1 : 0);
  }
  int32_t utc = get_lval(vm_arg(0));
  if (utc < 0) return long_result(-1);
  const struct tm* t = kelo_localtime(&utc);
  if (t == nullptr) return long_result(-1);
  int32_t date = date_of(t);
  if (date < 0) return long_result(-1);
  put_lval(vm_arg(1), date);
  put_lval(vm_arg(2), secs_of(t));
  return long_result(0);
}

int kis_set_time_zone(int) {
  char* p = nullptr;
  int32_t n = 0;
  get_sval(vm_arg(0), &p, &n, 0);
  size_t len = p ? strnlen(p, static_cast<size_t>(n < 0 ? 0 : n)) : 0;
  if (len > ZONE_LENGTH) len = ZONE_LENGTH;
  std::memcpy(zone_name, p, len);
  zone_name[len] = '\0';
  kelo_timezone_set(zone_name);
  kelo_tzset();
  return long_result(0);
}

}  // namespace

const char* time_zone_setting() { return zone_name; }

namespace {

int kis_get_time_zone(int) {
  put_sval(vm_arg(0), zone_name, static_cast<int32_t>(std::strlen(zone_name)));
  return long_result(0);
}

int kis_mtime(int) {
  using clock = std::chrono::steady_clock;
  static const clock::time_point origin = clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - origin).count();
  return long_result(static_cast<int32_t>(static_cast<uint32_t>(ms)));
}

// get.kw.username and get.kw.hostname answer for a user-interface client
// only (display-server kind 3), from the program's process-set information
// "user@host:rest": the user is the text before the first "@", the host the
// text between it and the next ":".
constexpr int KW_SERVER = 3;
constexpr size_t KW_USER_MAX = 127;
constexpr size_t KW_HOST_MAX = 63;

// The user (or the host) of the process-set information; false when the
// display server is no such client or the information does not hold it.
bool kw_field(bool host, std::string* out) {
  if (mir_hooks().server_type == nullptr || mir_hooks().server_type() != KW_SERVER) return false;
  const char* set = log_get_process_set();
  const char* at = set != nullptr ? std::strchr(set, '@') : nullptr;
  if (at == nullptr) return false;
  if (!host) {
    out->assign(set, std::min(static_cast<size_t>(at - set), KW_USER_MAX));
    return true;
  }
  const char* colon = std::strchr(at + 1, ':');
  if (colon == nullptr) return false;
  out->assign(at + 1, std::min(static_cast<size_t>(colon - at - 1), KW_HOST_MAX));
  return true;
}

// 1 with the text stored into the argument; 0 with the argument unchanged.
int kw_result(bool host) {
  std::string text;
  if (!kw_field(host, &text)) return long_result(0);
  put_sval(vm_arg(0), text.c_str(), static_cast<int32_t>(text.size()));
  return long_result(1);
}

int kis_get_kw_username(int) { return kw_result(false); }
int kis_get_kw_hostname(int) { return kw_result(true); }

}  // namespace

const ExecBuiltin time_builtins_rows[] = {
    {"date.num", kis_date_num},
    {"time.num", kis_time_num},
    {"utc.num", kis_utc_num},
    {"date.time.utc", kis_date_time_utc},
    {"dte$", kis_dte},
    {"local.to.utc", kis_local_to_utc},
    {"utc.to.local", kis_utc_to_local},
    {"set.time.zone", kis_set_time_zone},
    {"get.time.zone", kis_get_time_zone},
    {"mtime", kis_mtime},
    {"get.kw.username", kis_get_kw_username},
    {"get.kw.hostname", kis_get_kw_hostname},
};
const ExecBuiltinTable time_builtins = time_builtins_rows;
