// Error reporting of the display protocol library: handlers, the shared
// formatting buffer and the composed report.
#include "ui/lib/ds_1/ds_error.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_convert.h"
#include "logic/lib/mb/vss_text.h"
#include "ui/lib/ds_1/ds_vocab.h"

// Formats printf-style texts and hands them to four replaceable handlers held in file-level
// pointers. DsFatalError and DsMessage reach their handlers directly, while ds_report and _DsError
// both end in _DsErrorMsg, which calls the log handler first and the error handler last.
// ds_vsprintf_list leaves its text in one shared buffer together with the format it came from, so
// _DsError must follow before the next formatting call replaces both.
int ds_aborted = 0;

namespace {

void log_default(const char* file, int line, const char* keyword, int flags, const char* text) {
  log_mesg(file, line, keyword, flags, "%s", text);
}

DsErrorHandler error_handler = DsStandardError;
DsFatalErrorHandler fatal_handler = nullptr;
DsMessageHandler message_handler = DsStandardMessage;
DsLogHandler log_handler = log_default;

char format_buffer[DS_FORMAT_BUFFER];
const char* last_format = nullptr;  // the format of the text in format_buffer

// Formats for multibyte text: a '%' byte inside a four-byte character of
// the format is protected while printf runs and restored afterwards.
void format_into(char* out, size_t size, const char* format, va_list args) {
  char prepared[DS_REPORT_BUFFER];
  VSSprep_fmt(prepared, format, sizeof prepared, 1);
  char formatted[DS_REPORT_BUFFER];
  // The limit counts bytes and includes the terminator: a 256-byte destination gets at most 255
  // bytes of text, and the rest is dropped silently.
  vsnprintf(formatted, size < sizeof formatted ? size : sizeof formatted, prepared, args);
  VSSprep_fmt(out, formatted, static_cast<int>(size), 0);
}

void to_stderr(const char* text) {
  // The external form can take more bytes than the internal one (a
  // four-byte character becomes up to two bytes, never more than four).
  char external[DS_REPORT_BUFFER * 4 + 1];
  // A negative result means the conversion failed; the unconverted text is then printed, so the
  // message is not lost.
  if (VSSvssmbs2extmbs_n(external, text, sizeof external) < 0) snprintf(external, sizeof external, "%s", text);
  fputs(external, stderr);
}

}  // namespace

// Null is accepted here and switches error output off, because the pointer is tested before each
// call.
void DsSetErrorHandler(DsErrorHandler handler) { error_handler = handler; }
void DsSetFatalErrorHandler(DsFatalErrorHandler handler) { fatal_handler = handler; }
void DsSetMessageHandler(DsMessageHandler handler) { message_handler = handler; }
void DsSetLogHandler(DsLogHandler handler) { log_handler = handler; }
void DsResetErrorHandler() { error_handler = DsStandardError; }
void DsResetFatalErrorHandler() { fatal_handler = nullptr; }
void DsResetMessageHandler() { message_handler = DsStandardMessage; }
void DsResetLogHandler() { log_handler = log_default; }

void DsStandardError(int, const char*, const char* report) { to_stderr(report); }
void DsStandardMessage(const char* text) { to_stderr(text); }

void DsFatalError(const char* text) {
  if (!fatal_handler) return;
  // Set before the call, so the handler already sees the flag. With no handler installed the flag
  // stays unchanged.
  ds_aborted = 1;
  fatal_handler(text);
}

const char* ds_vsprintf_list(const char* format, va_list args) {
  format_into(format_buffer, sizeof format_buffer, format, args);
  // Only the pointer is kept, so the format must outlive the text, as a string literal does.
  last_format = format;
  return format_buffer;
}

const char* DsVsprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = ds_vsprintf_list(format, args);
  va_end(args);
  return text;
}

void DsMessage(const char* format, ...) {
  // A local buffer leaves format_buffer and last_format untouched, so a DsVsprintf result still
  // waiting for _DsError survives a message.
  char text[DS_FORMAT_BUFFER];
  va_list args;
  va_start(args, format);
  format_into(text, sizeof text, format, args);
  va_end(args);
  if (message_handler) message_handler(text);
}

void DsDebugMsg(const char* name, const char* format, ...) {
  static int counter = 0;
  fprintf(stderr, "(%4d)%s:\t", ++counter, name);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void _DsError(const char* file, int line, const char* function, const char* text) {
  // This compares addresses, not contents: a copy of a DsVsprintf result is looked up by its own
  // text, with the arguments already filled in.
  const char* keyword = text == format_buffer && last_format ? DsKeyword(last_format) : DsKeyword(text);
  _DsErrorMsg(file, line, function, DS_SEVERITY_ERROR, keyword, text);
}

namespace {
// Appends a formatted piece to the report, never past its end.
void report_append(char* report, size_t& used, const char* format, ...) {
  if (used >= DS_REPORT_BUFFER - 1) return;
  char prepared[DS_REPORT_BUFFER];
  VSSprep_fmt(prepared, format, sizeof prepared, 1);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(report + used, DS_REPORT_BUFFER - used, prepared, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what fitted. With used at 100 and n at 600, used
  // becomes 511, the terminator's place, and later pieces are skipped.
  if (n > 0) used += static_cast<size_t>(n) < DS_REPORT_BUFFER - used ? static_cast<size_t>(n) : DS_REPORT_BUFFER - 1 - used;
}
}  // namespace

void _DsErrorMsg(const char* file, int line, const char* function, int severity, const char* keyword,
                 const char* text) {
  if (!keyword) keyword = "DS_NOKEYWORD";
  if (!text) text = "";
  if (!function) function = "";
  // Logging comes before the report is composed, so the log gets the whole text, even where the
  // report is cut.
  if (log_handler) log_handler(file, line, keyword, 0, text);
  char report[DS_REPORT_BUFFER];
  size_t used = 0;
  report[0] = 0;
  report_append(report, used, DS_ERRORIN, function);
  // The placeholder keyword goes to the log but prints as an empty string in the report.
  report_append(report, used, DS_KEYWORDDEBUGMESS, strcmp(keyword, "DS_NOKEYWORD") ? keyword : "", file, line, text);
  char restored[DS_REPORT_BUFFER];
  VSSprep_fmt(restored, report, sizeof restored, 0);
  // The report lives on this stack frame, so a handler that keeps it must copy it.
  if (error_handler) error_handler(severity, text, restored);
}

void ds_report(const char* file, int line, const char* function, int severity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = ds_vsprintf_list(format, args);
  va_end(args);
  // The keyword is looked up from the format, since the finished text no longer matches it once
  // arguments are filled in.
  _DsErrorMsg(file, line, function, severity, DsKeyword(format), text);
}
