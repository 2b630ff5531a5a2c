// Error reporting of the display protocol library: every problem is
// reported with its keyword, source file and line to four installable
// handlers (error, fatal error, message, log). Once the fatal-error handler
// has run (ds_aborted), nothing more is sent to the display server.
#pragma once

#include <cstdarg>

enum : int {
  DS_SEVERITY_ERROR = 3,
  DS_SEVERITY_WARNING = 4,
  DS_FORMAT_BUFFER = 256,  // DsVsprintf and DsMessage results
  DS_REPORT_BUFFER = 512,  // a composed report
};

using DsErrorHandler = void (*)(int severity, const char* text, const char* report);
using DsFatalErrorHandler = void (*)(const char* text);
using DsMessageHandler = void (*)(const char* text);
using DsLogHandler = void (*)(const char* file, int line, const char* keyword, int flags, const char* text);

// Set when the fatal-error handler has been called.
extern int ds_aborted;

void DsSetErrorHandler(DsErrorHandler handler);
void DsSetFatalErrorHandler(DsFatalErrorHandler handler);
void DsSetMessageHandler(DsMessageHandler handler);
void DsSetLogHandler(DsLogHandler handler);
void DsResetErrorHandler();       // back to DsStandardError
void DsResetFatalErrorHandler();  // to none
void DsResetMessageHandler();     // back to DsStandardMessage
void DsResetLogHandler();         // back to log_mesg
// The defaults: the composed report or the text, in the external code page,
// to standard error.
void DsStandardError(int severity, const char* text, const char* report);
void DsStandardMessage(const char* text);

// With a fatal-error handler installed: sets ds_aborted and calls it.
void DsFatalError(const char* text);

// Formats into the one shared 256-byte buffer and remembers the keyword of
// the format (the protocol text it is), which _DsError then reports.
const char* DsVsprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* ds_vsprintf_list(const char* format, va_list args);
// Formats into 256 bytes and passes the text to the message handler.
void DsMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "(%4d)%s:\t" with a running counter and the name, then the text, to
// standard error.
void DsDebugMsg(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports with severity 3: the keyword is that of the format DsVsprintf
// used last when the text is its result, else DsKeyword(text).
void _DsError(const char* file, int line, const char* function, const char* text);
// The report itself: log handler, composed report (at most 512 bytes),
// error handler.
void _DsErrorMsg(const char* file, int line, const char* function, int severity, const char* keyword,
                 const char* text);

// Formats a protocol text with DsVsprintf and reports it with the text's
// keyword: the form every reader and writer of the library uses.
void ds_report(const char* file, int line, const char* function, int severity, const char* format, ...);
#define DS_REPORT(severity, ...) ds_report(ds_source_file, __LINE__, __func__, severity, __VA_ARGS__)
