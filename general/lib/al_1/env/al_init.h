// Start-up of the base library and the fatal-error path.
#pragma once

#include <cstddef>

using FatalCallback = void (*)(const char* file, int line, const char* text);

// Formats the text, writes a log record with keyword "Fatal" and calls the
// handler set with FatalHandlerSet. Returns; callers end the program.
void Fatal(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FatalHandlerSet(FatalCallback callback);

// Once per program, first of all: the emergency handlers (unless CORE is
// set), the default locale of the text layer, the process-set text and the
// program name from the program path, the logical-file-name expansion of
// the stream layer and the language text-file reader, and the processor
// affinity (unless BaseInitNoWin32ProcessAffinity was called).
void BaseInit(const char* path);
void BaseInitNoWin32ProcessAffinity();

// The text layer's default locale, which start-up sets (the text layer sits
// above the base library and registers it); registered after BaseInit has
// run, it is called at once.
void BaseInitSetDefaultLocale(int (*set_default_locale)());
// The registered environment taken from the program's path (registry
// environments), enabled by BaseSetKw and BaseSetKwPrint.
void BaseInitSetKseFromPath(void (*enable_kse_from_path)());

// The program name: the base name of the path given to BaseInit, cut at the
// first '+' and '.', at most 31 characters; empty before BaseInit.
const char* BasePrognameGet();
// That name of a path into out (size bytes with its NUL). A server started
// through a pipe has "name+(user:pid/PIPE<set>)" for its path: what follows
// "+(" is no folder, and the name is the one before it.
void BasePrognameOf(const char* path, char* out, size_t size);
void set_program_fullpath(const char* path);
const char* get_program_fullpath();

// "<user@host:pid>" taken from a text holding "<", "@" or ":" and ">",
// else "user@host:pid" of this process.
void BaseProcessSetSet(const char* text);
const char* BaseProcessSetGet();

// User-interface-client mode, for a host program that links the base
// library; no program of this system sets it.
void BaseSetKw();
void BaseSetKwPrint();
int BaseIsKW();
int BaseIsKwPrint();
