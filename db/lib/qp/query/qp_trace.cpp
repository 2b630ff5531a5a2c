// The query trace: indented lines to the driver log under log bit 0x400, the
// trace word XQ_SQL_TRACE and the hooks of the driver log and the exception
// report.
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"

// Formats trace and exception texts and passes them to the callbacks in g_hooks; trace lines are
// dropped while the log hooks are unset. Both qp_trace and the start message of qp_trace_init run
// through qp_vtrace, which asks the driver's log level and not XQ_SQL_TRACE, so the trace word
// alone does not open the log.
QsQuery* qp_current_query = nullptr;
int32_t XQ_SQL_TRACE = 0;

namespace {
QpHooks g_hooks;
}  // namespace

void qp_install_hooks(const QpHooks& hooks) { g_hooks = hooks; }
QpHooks qp_replace_hooks_for_test(const QpHooks& hooks) {
  const QpHooks before = g_hooks;
  g_hooks = hooks;
  return before;
}
const QpHooks& qp_hooks() { return g_hooks; }

void qp_vtrace(int indent, const char* format, va_list ap) {
  // Either bit of 0xC00 lets the line through, so level 0x800 is enough although the line is
  // written under 0x400.
  if (!g_hooks.log_level || !g_hooks.log_write || !(*g_hooks.log_level & 0xC00)) return;
  enum { LIMIT = 10240 };
  char line[LIMIT];
  int blanks = indent * 3;
  // 129 blanks are 43 levels of 3. At least 10111 bytes stay for the text, and vsnprintf cuts a
  // longer one.
  if (blanks > 129) blanks = 129;
  if (blanks < 0) blanks = 0;
  memset(line, ' ', static_cast<size_t>(blanks));
  vsnprintf(line + blanks, LIMIT - static_cast<size_t>(blanks), format, ap);
  g_hooks.log_write(0x400, line);
}

void qp_trace(int indent, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  qp_vtrace(indent, format, ap);
  va_end(ap);
}

void qp_exception(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (g_hooks.exception) g_hooks.exception(file, line, text);
  // The error number is set even when no exception hook is installed.
  drvhook::set_errno(215);
}

void qp_trace_init(int32_t value) {
  if (value <= 0) {
    XQ_SQL_TRACE = 0;
    return;
  }
  XQ_SQL_TRACE = value;
  qp_trace(0, "Server Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(value));
}
