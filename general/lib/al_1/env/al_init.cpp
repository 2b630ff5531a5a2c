// Start-up of the base library and the fatal-error path.
#include "general/lib/al_1/env/al_init.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/stream/al_txtfile.h"

namespace {

FatalCallback fatal_callback = nullptr;
bool initialised = false;
char program_name[32];
// Built on first use and never freed, so the path can be set or read from static initialisers and
// during program exit.
std::string& full_path() {
  static std::string* p = new std::string();
  return *p;
}
char process_set[256];
bool no_affinity = false;
int kw = 0;
int kw_print = 0;
int (*default_locale)() = nullptr;
void (*kse_from_path)() = nullptr;

}  // namespace

void FatalHandlerSet(FatalCallback callback) { fatal_callback = callback; }

// The text is cut at 1023 characters. It goes to log_mesg through "%s", so a percent sign in it is
// not formatted a second time. The callback runs even when log_mesg drops the record because
// logging is disabled or already under way.
void Fatal(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_mesg(file, line, "Fatal", 0, "%s", text);
  if (fatal_callback) fatal_callback(file, line, text);
}

void BaseInit(const char* path) {
  if (initialised) return;
  // Set before the steps below, so a nested or later call returns at once; a later call with
  // another path changes neither the program name nor the process set.
  initialised = true;
  if (!getvar("CORE")) init_emergency();
  if (default_locale) default_locale();
  BaseProcessSetSet(path);
  if (path && *path) BasePrognameOf(path, program_name, sizeof program_name);
  // Named opens expand logical file names; language texts come from the
  // text files. (No error-mode or socket start-up is needed here.)
  al_fname_install();
  al_set_text_file_reader(read_text_file);
  // Needs program_name from the step above; the opt-out counts only if it was requested before
  // BaseInit.
  if (!no_affinity) Win32ProcessAffinity(program_name);
}

void BaseInitNoWin32ProcessAffinity() { no_affinity = true; }

void BaseInitSetDefaultLocale(int (*set_default_locale)()) {
  default_locale = set_default_locale;
  if (initialised && default_locale) default_locale();
}

void BaseInitSetKseFromPath(void (*enable_kse_from_path)()) { kse_from_path = enable_kse_from_path; }

const char* BasePrognameGet() { return program_name; }

void BasePrognameOf(const char* path, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (!path) return;
  // The folders end before a server's "+(...)" (which holds a "/").
  const char* end = std::strstr(path, "+(");
  if (!end) end = path + std::strlen(path);
  const char* base = path;
  for (const char* p = path; p < end; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  // Stops at the "+" of "+(" at the latest, so the scan never enters the server part:
  // "/bin/srv6.2+(joe:12/PIPE<x>)" has its base at "srv6.2+(..." and gives "srv6".
  size_t n = std::strcspn(base, "+.");
  if (n > size - 1) n = size - 1;
  std::memcpy(out, base, n);
  out[n] = '\0';
}

void set_program_fullpath(const char* path) { full_path() = path ? path : ""; }
const char* get_program_fullpath() { return full_path().c_str(); }

void BaseProcessSetSet(const char* text) {
  if (text) {
    const char* open = std::strchr(text, '<');
    const char* close = open ? std::strchr(open, '>') : nullptr;
    // The first "@" or ":" behind "<" must come before ">": "PIPE<joe@h1:42>" gives "joe@h1:42",
    // while "PIPE<x>" falls through to this process's own identity.
    if (open && close && std::strpbrk(open, "@:") && std::strpbrk(open, "@:") < close) {
      std::snprintf(process_set, sizeof process_set, "%.*s", static_cast<int>(close - open - 1), open + 1);
      return;
    }
  }
  // The effective user counts; without a password entry the user and the "@" are both left out,
  // giving "host:pid".
  const passwd* pw = getpwuid(geteuid());
  std::string user = pw && pw->pw_name ? pw->pw_name : "";
  char host[HOST_NAME_MAX + 1] = "";  // the longest name the system gives
  if (gethostname(host, sizeof host) != 0 || !host[0]) std::snprintf(host, sizeof host, "unknown_host");
  // gethostname need not terminate a name it had to cut.
  host[sizeof host - 1] = '\0';
  std::snprintf(process_set, sizeof process_set, "%s%s%s:%d", user.c_str(), user.empty() ? "" : "@", host,
                static_cast<int>(getpid()));
}

const char* BaseProcessSetGet() { return process_set; }

void BaseSetKw() {
  // Runs on each call, before the mode flag is set, so the callback still sees the old mode.
  if (kse_from_path) kse_from_path();
  kw = 1;
}

void BaseSetKwPrint() {
  if (kse_from_path) kse_from_path();
  kw_print = 1;
}

int BaseIsKW() { return kw; }
int BaseIsKwPrint() { return kw_print; }
