// Start-up of the base library and the fatal-error path.
#pragma once

using FatalCallback = void (*)(const char* file, int line, const char* text);

// Formats the text, writes a log record with keyword "Fatal" and calls the
// handler set with FatalHandlerSet. Returns; callers end the program.
void Fatal(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FatalHandlerSet(FatalCallback callback);
