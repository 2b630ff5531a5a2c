// The driver framework's hooks (DriverHooks) and formatted debug and message
// texts on top of them.
#include "db/lib/qdb/qdb_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace drvhook {
namespace {

// Callers below test each pointer before using it, so a framework may leave hooks null.
DriverHooks g_host;
int32_t g_errno_own = 0;  // the error code while no framework gave its own

// Measures first, then writes. The measuring pass uses up its argument list, hence the copy. A
// formatting error and an empty result both give an empty string.
std::string vformat(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // One extra byte takes the terminating NUL: "abc" gives n = 3, a buffer of 4, then a cut back to
  // 3.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(s.data(), s.size(), format, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

}  // namespace

const DriverHooks& hooks() { return g_host; }
int32_t get_errno() { return g_host.errno_var ? *g_host.errno_var : g_errno_own; }
void set_errno(int32_t code) {
  if (g_host.errno_var)
    *g_host.errno_var = code;
  else
    g_errno_own = code;
}

void debug(const char* format, ...) {
  // A null debug_on counts as switched on; leaving here also saves the formatting.
  if (!g_host.debug || (g_host.debug_on && !g_host.debug_on())) return;
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  g_host.debug(s.c_str());
}

void log(int32_t mask, const char* format, ...) {
  if (!g_host.log) return;
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  g_host.log(mask, s.c_str());
}

void mesg(const char* format, ...) {
  if (!g_host.mesg) return;
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  g_host.mesg(s.c_str());
}

void new_message(const char* file, int line, const char* keyword) {
  if (g_host.new_message) g_host.new_message(file, line, keyword);
}

// Returns -1 when no hook is set.
int flush_message(const char* file, int line) { return g_host.flush_message ? g_host.flush_message(file, line) : -1; }

void stat_event(int event) {
  if (g_host.stat_event) g_host.stat_event(event);
}

// Never returns null, so callers can use the result as a string directly.
const char* user_name() {
  const char* u = g_host.user_name ? g_host.user_name() : nullptr;
  return u ? u : "";
}

}  // namespace drvhook

// Replaces the whole table. A code already held in g_errno_own is not carried over to a new
// errno_var.
void driver_set_hooks(const DriverHooks& h) { drvhook::g_host = h; }
