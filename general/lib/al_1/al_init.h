// Start-up of the base library and the fatal-error path.
#pragma once

using FatalCallback = void (*)(const char* file, int line, const char* text);

// Formats the text, writes a log record with keyword "Fatal" and calls the
// handler set with FatalHandlerSet. Returns; callers end the program.
void Fatal(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FatalHandlerSet(FatalCallback callback);

// Once per program: the emergency handlers (unless CORE is set), the
// process-set text and the program name from the program path.
void BaseInit(const char* path);
// The program name: the base name of the path given to BaseInit, cut at the
// first '+' and '.', at most 31 characters; empty before BaseInit.
const char* BasePrognameGet();
// "<user@host:pid>" taken from a text holding "<", "@" or ":" and ">",
// else "user@host:pid" of this process.
void BaseProcessSetSet(const char* text);
const char* BaseProcessSetGet();
