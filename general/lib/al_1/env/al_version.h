// Version texts of the base library, the build's configuration lines, the
// development tools level, file versions, the checkpoint log for timing
// measurements and the profile settings reader (INI files below the root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Kinds of get_version.
enum : int {
  VERSION_PORT = 0,
  VERSION_MACHINE = 3,
  VERSION_OS = 4,
  VERSION_PRODUCT = 8,
  VERSION_RELEASE = 9,
  VERSION_COPYRIGHT = 10,
  VERSION_PRODUCT_NAME = 11,
  VERSION_FILE = 12,
  VERSION_FILE_PRODUCT = 13,
};

// The text of a kind; "unknown" for kinds without one. Texts made with a
// format live in one process-wide buffer that the next call overwrites.
const char* get_version(int kind);

// Version records and configuration lines: each line begins with a
// ten-character marker that is never printed; a list ends with null.
inline constexpr int VERSION_MARKER_LEN = 10;

// Copyright, product version and port number to standard error, then the
// build's configuration lines (print_configspec).
void print_version(int flag);
// Flag 1: the product version and the first seven record lines; flag 2 the
// eighth; framed by dash lines and followed by the copyright line. Null
// records: as print_version without the configuration lines (flag 1).
void print_version_ex(int flags, const char* const* records);
void print_lib_version(const char* const* records);

// Only when the environment variable CONFIGSPEC is exactly "PRINT": the
// lines not beginning with '#' under "Config spec: " and a dash line.
void print_configspec(const char* const* lines);
void print_configspec_ex(FILE* stream, const char* const* lines);
void print_lib_configspec(const char* const* lines);
// The build's own configuration lines (null-ended, with markers).
const char* const* al_configspec();

// Development tools level of the installed application packages: true when
// decided (is_GTEQ_release then tells whether it is the newer level).
bool determine_DT_version();
bool is_GTEQ_release();

// One measurement, owned by the caller.
struct ChkpntRecord {
  int32_t seconds;      // wall clock
  int32_t nanoseconds;
  int32_t user_ms;      // processor times of the process
  int32_t system_ms;
  int32_t level;        // nesting level when taken
};
// Takes the start of a measurement and raises the nesting level; nothing
// when checkpoints are off (the variable CHKPNT does not begin with '1').
void ChkpntStart(ChkpntRecord* record);
// Writes one line measured against the start and sets the level back.
void ChkpntStop(const ChkpntRecord* record, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Closes the checkpoint file and forgets the decision (tests).
void chkpnt_reset();

// The file-version text of a program or shared library, and its fixed
// version "%d.%d.%d.%d", from the version note the build writes into it
// (kse_version_note); 0, or -1 with an empty out for a file without one.
int get_DLL_version(const char* file, char* out, size_t size);
int get_bin_version(const char* file, char* out, size_t size);

// Reads key of section from the profile file "<root>/lib/<file>.ini" (".ini"
// not doubled when present in any case); the default when the file, the
// section or the key is missing. The text is cut to size - 1 characters; the
// result is its length.
int ConfigStringGet(const char* file, const char* section, const char* key, const char* default_value,
                    char* out, size_t size);
