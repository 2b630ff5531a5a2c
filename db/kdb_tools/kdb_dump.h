// Dump files of the table tools: one logical dump made of numbered
// sequences ("name", "name.1", "name.2", ...) so that no file grows past a
// maximum size, with a status byte per sequence (0 while written, 255 once
// the dump is complete) or a timestamp line per sequence, and the removal
// of a whole dump. One dump is open at a time. The files hold table rows:
// they are created 0600.
#pragma once

#include <cstdint>
#include <string>

// Flags of a dump.
enum : int {
  DUMP_RECORDS = 0x1,      // fixed-length binary records, no timestamp lines
  DUMP_STATUS_BYTE = 0x4,  // every sequence starts with its status byte
};

inline constexpr int32_t DUMP_MAX_SIZE = 2147483647;
inline constexpr unsigned char DUMP_COMPLETE = 255;

// Opens a dump: mode "w+" or "w" (new sequences), "r" or "r+" (reading).
// Refused (-1) when the name is longer than 1024 characters, the size is
// negative, the flags are outside 1 to 5 or a dump is open; -1 with errno
// when the first sequence cannot be opened, or when a line dump read back
// has a bad timestamp line (reported as "Timestamp incorrect or failing for
// '%s' (dump ignored)"). 0 on success. The names "standard output" and
// "standard input" are the program's streams, never split.
int dump_open(const char* name, const char* mode, int32_t max_size, int flags);
// Closes the current sequence; the dump state is cleared. 0, or -1 when
// what was still buffered could not be written.
int dump_close();
// Writes one record (or line); a sequence that would pass the maximum size
// is closed and the next one begun. 0, or -1 (errno) after which the dump
// is closed.
int dump_write(const void* data, int length);
// Puts every record written so far on disk: the stream's buffer written
// out and the file synchronised. Rows may be changed elsewhere only once
// their copy is flushed. 0, or -1 (errno) after which the dump is closed.
int dump_flush();
// Sets the status byte of every sequence written to 255, once their
// records are on disk, and puts the status bytes on disk. 0 or -1 (errno).
int dump_mark_complete();
// Reads one record of `length` bytes (record dump) or one line of at most
// length - 1 characters (line dump) into buffer, going on into the next
// sequence at the end of one. The bytes read, 0 at the end of the dump, -1
// on an error (a sequence that is not complete, a short record, a line
// sequence of another timestamp: "Timestamp incorrect for '%s' (end of dump
// assumed)" and the end).
int dump_read(void* buffer, int length);
// The fraction of a split dump read so far (0 to 1).
double dump_progress();
// For a dump with status bytes: 1 when every sequence is complete, 0 when
// one is not; -1 (errno) when the first sequence cannot be opened.
int dump_check(const char* name, int flags);
// The first file of the dump `name` on disk: the name itself, or else the
// lowest of its sequences "%s.<n>" in the dump's folder, whatever files
// are missing before it (a new dump would write over it or read it as its
// own). Empty when there is none.
std::string dump_file_present(const char* name);
// Removes the dump's file and then "%s.%d" with 1, 2, ... up to the first
// that is missing. The number of files removed.
int dump_remove(const char* name);
// The maximum size of a sequence from a text: a decimal number, optionally
// with "K" or "k" (at most 2097152), "M" (at most 2048) or "G" (at most 2);
// a text beyond its limit, of 0 or less or beyond 2147483647 (or that is no
// number) gives 2147483647.
int32_t parse_dump_size(const char* text);

// Markers of a line dump: the dictionary block, "#$d<table>\n" and the text
// of the table's dictionary file ("Can't find datadefinition (%s) error
// %d\n" when it cannot be read), which a reader skips; and the pre-dump
// header "#$!pre-dump!$#" with "%04d%02x%c" and a line end.
int dump_write_dictionary(const char* table);
int dump_write_predump_header(int number, int byte, char kind);

// Where the dump layer's messages go (standard error by default); the
// program's report sets its own.
using DumpReport = void (*)(const char* text);
void dump_set_report(DumpReport report);
