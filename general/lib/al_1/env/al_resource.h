// Resources: the named settings of a program, declared in static tables,
// given their defaults, then set from resource files, environment variables
// and command strings, and queried by name.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlResource;

using AlResConvert = int (*)(AlResource* record, const char* text);
using AlResChange = int (*)();

// Types (flags & AL_RES_TYPE_MASK).
inline constexpr uint32_t AL_RES_CHAR = 1;   // one character
inline constexpr uint32_t AL_RES_SHORT = 2;  // int16_t
inline constexpr uint32_t AL_RES_INT = 4;    // int32_t
inline constexpr uint32_t AL_RES_LONG = 8;   // int32_t
inline constexpr uint32_t AL_RES_FLOAT = 16;
inline constexpr uint32_t AL_RES_DOUBLE = 32;
inline constexpr uint32_t AL_RES_TEXT = 64;     // char buffer of `size` bytes
inline constexpr uint32_t AL_RES_STRING = 128;  // char* to an owned copy
inline constexpr uint32_t AL_RES_BYTE = 512;    // int8_t
inline constexpr uint32_t AL_RES_TYPE_MASK = 0x2ff;

// Flag bits.
inline constexpr uint32_t AL_RES_CONVERT = 0x100;  // the conversion function receives the text
inline constexpr uint32_t AL_RES_OCTAL = 0x400;
inline constexpr uint32_t AL_RES_HEX = 0x800;
inline constexpr uint32_t AL_RES_RAW = 0x1000;        // no escape conversion
inline constexpr uint32_t AL_RES_ENV = 0x2000;        // an environment variable overrides the value
inline constexpr uint32_t AL_RES_SET = 0x4000;        // set from a text other than the row's default
inline constexpr uint32_t AL_RES_MUTABLE = 0x8000;    // may change at run time through command strings
inline constexpr uint32_t AL_RES_RESERVED = 0x10000;  // empty row for al_addres_reserved
inline constexpr uint32_t AL_RES_EXPORT = 0x20000;    // export name=value into the environment
inline constexpr uint32_t AL_RES_EXPORTED = 0x40000;  // was exported; the environment no longer overrides

// One row of a resource table; a table ends with a row whose name is empty
// (or null).
struct AlResource {
  const char* name;
  void* value;
  uint32_t flags;
  int32_t size;              // AL_RES_TEXT: buffer size, terminator included
  const char* default_text;  // null: no default
  AlResConvert convert;
  const char* env_name;  // null: upper-cased name; "": none
  AlResChange on_change;
};

enum : int { AL_MAX_RES_TABLES = 5 };

void al_add_resources(AlResource* table);
// Loads a resource file; unknown names become string resources. "@path"
// opens path directly; other paths are looked for below the root. The count
// of resources set, or -1 when the file cannot be opened.
int al_loadres(const char* path);
// As al_loadres without inserting unknown names; with a table, only that
// table is consulted. -1 also when the program name is unknown.
int al_load_specified_res(const char* path, AlResource* table);
int al_setres_by_name(const char* name, const char* text, int convert);
int al_setres(AlResource* record, const char* text, int convert);
// The value as text in buffer (size bytes); 1, or -1 when there is no such
// resource, its type has no text form, or the text does not fit.
int al_getres_by_name(const char* name, char* buffer, size_t size);
// The record of a name (registered tables, then undefined ones), or null.
AlResource* al_findres(const char* name);
// Changes whenever a search by name could find another record (tables
// registered, swapped or dropped, a reserved row filled, unknown names
// added); a record found before stays the answer while it is unchanged.
// Values set into a record do not change it.
unsigned al_res_generation();
int al_setres_mutfun(const char* name, AlResChange on_change, AlResource* table = nullptr);
int al_addres_reserved(const AlResource* record, AlResource* table = nullptr);
int al_updreses_by_comstring(const char* command, AlResource* table);
void al_dump_res();

// Class name of a program name: lower case, '.' and '*' removed. out needs
// strlen(name) + 1 bytes.
char* cvt_class_name(char* out, const char* name);
// Removes trailing blanks / all trailing white space in place.
char* strip(char* text);
char* strip_whitespace(char* text);
char* ncopystr(char* destination, const char* source, int n, int terminate);

// Forgets every registered table and undefined resource (tests).
void al_res_reset();
