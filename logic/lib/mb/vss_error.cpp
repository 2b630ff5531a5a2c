// vss_error and its message table: the one place where the text layer
// reports problems, through the program's handler or to the error output.
#include "logic/lib/mb/vss_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "general/lib/al_1/env/al_env.h"
#include "logic/lib/mb/vss_int.h"

// The index is the error code, so entries must keep their places; vss_error also uses entry 21 as
// the prefix naming the function. The conversions in a text must match the arguments its callers
// pass: the "not big enough" message takes two ints.
const char* const vss_errors[VSS_N_ERRORS] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    ("Bad character set spec"
     "ification.\n"),  // the system's own text, byte for byte
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find VSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert VSS character 0x%x\n",
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening xqaad110 in company 000\n",
};

// Holds the code of the latest report; nothing here sets it back to 0 after a success.
int vss_errno = 0;

namespace {

VssErrorHandler handler = nullptr;
VssErrorHandler saved_handler = nullptr;
// A separate flag, because a null handler is a valid state to save and restore.
bool handler_saved = false;
const char* default_error_locale = nullptr;

// VSSABORT: the N-th report of the process aborts it (N from 1 to 127).
bool abort_read = false;
bool abort_on = false;
int32_t abort_counter = 0;

void read_abort_setting() {
  // Set before the variable is examined, so the environment is read once per process even when
  // VSSABORT is absent.
  abort_read = true;
  const char* v = getvar("VSSABORT");
  if (!v) return;
  int n = atoi(v);
  int low = n & 0xff;
  if (low >= 1 && low <= 127) {
    abort_on = true;
    abort_counter = n;
  }
}

// Counts one report; aborts the process at the N-th.
void count_for_abort() {
  if (!abort_on) return;
  int32_t was = abort_counter;
  abort_counter = static_cast<int32_t>(static_cast<uint32_t>(abort_counter) - 1u);
  // With VSSABORT=3 the counter is 3 and then 2 at the first two reports, which return here; the
  // third finds 1 and aborts.
  if (was >= 2 && was <= 128) return;
  fprintf(stderr, "%s: vss_error: aborting process...\n", vssi::progname());
  fflush(stderr);
  abort();
}

}  // namespace

void vss_set_error_handler(VssErrorHandler h) { handler = h; }
VssErrorHandler vss_get_error_handler() { return handler; }

// One level deep: a second save before the restore is ignored, so the handler saved first is the
// one that comes back.
void vss_save_error_handler() {
  if (handler_saved) return;
  saved_handler = handler;
  handler_saved = true;
}

void vss_restore_error_handler() {
  if (!handler_saved) return;
  handler = saved_handler;
  saved_handler = nullptr;
  handler_saved = false;
}

// The pointer is kept, not the text, so the name must stay valid as long as reports can occur.
void vss_set_default_error_locale_name(const char* name) { default_error_locale = name; }

const char* VSSerrorstr(int code) {
  if (code < 0 || code >= VSS_N_ERRORS) return "Unknown error code\n";
  return vss_errors[code];
}

// Returns the handler's result, or 0 after writing to the error output. VSS_FATAL ends the process
// on the path without a handler; with one, the level is passed on and the decision is left to it.
int vss_error(const char* function, int level, int code, ...) {
  if (!abort_read) read_abort_setting();
  // Set before the handler runs, so the handler can read the code, which it does not get as an
  // argument.
  vss_errno = code;
  const char* message = VSSerrorstr(code);
  va_list args;
  va_start(args, code);
  if (handler) {
    char text[512];
    size_t used = 0;
    // snprintf returns the length the full text would have had, so the sum can pass the buffer.
    // With 500 used and a message of 40 the sum 540 is brought back to 511, which keeps `sizeof
    // text - used` at 1 or more for the next call.
    auto add = [&](int n) {
      if (n > 0) used += static_cast<size_t>(n);
      if (used >= sizeof text) used = sizeof text - 1;
    };
    // The locale name comes from the text layer first, then from the default set by the program,
    // then the fixed "Unknown locale".
    const char* name = vssi::error_locale_name();
    if (!name) name = default_error_locale;
    if (name)
      add(snprintf(text, sizeof text, "(%s) ", name));
    else
      add(snprintf(text, sizeof text, "(Unknown locale) "));
    if (function && *function) add(snprintf(text + used, sizeof text - used, vss_errors[21], function));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    add(vsnprintf(text + used, sizeof text - used, message, args));
#pragma GCC diagnostic pop
    va_end(args);
    // Called before the count, so the report that aborts the process still reaches the handler.
    int result = handler(level, text);
    count_for_abort();
    return result;
  }
  if (function && *function) fprintf(stderr, vss_errors[21], function);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vfprintf(stderr, message, args);
#pragma GCC diagnostic pop
  va_end(args);
  fflush(stderr);
  // Comes before the exit below: when a fatal report is also the N-th, the process aborts instead
  // of leaving with status 1.
  count_for_abort();
  if (level == VSS_FATAL) exit(1);
  return 0;
}
