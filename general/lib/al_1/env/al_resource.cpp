// Resource tables and resource files: defaults, files of "name: value"
// lines, environment overrides, command strings and queries by name.
#include "general/lib/al_1/env/al_resource.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// Named settings live in up to five borrowed tables and in a growing array of string rows for
// names met only while a file is loaded. File lines and defaults end in al_setres, which settles
// the text, stores or converts it and may export it; command strings take their own path through
// apply_item and match rows by environment name. Tables should be registered before a file is
// loaded: a name unknown at that moment becomes an undefined row, which a table registered later
// hides. Whatever changes the rows a search can see must also bump generation, on which the
// remembered lookups depend.
const char kSource[] = "\\general\\lib\\al_1\\AL_RES";
constexpr int kLineSize = 1024;
constexpr int kUndefinedStep = 32;

// Holds the callers' pointers, not copies, so a registered table has to outlive its registration.
// Two functions below put another table into slot 0 for a while and then restore the whole array.
AlResource* tables[AL_MAX_RES_TABLES];
int table_count = 0;
// True only while al_loadres reads a file; at other times al_setres_by_name answers -1 for an
// unknown name instead of creating a row.
bool insertion_allowed = false;

// Undefined resources: rows and their value slots, grown together.
AlResource* undefined = nullptr;
// The slots are kept apart from the rows because each undefined row's value points at its slot,
// just as a static table's row points at a variable.
char** undefined_values = nullptr;
int undefined_count = 0;
int undefined_capacity = 0;

// Bumped whenever what a search walks changes (tables registered, swapped
// or dropped, a reserved row filled, the undefined rows grown), so that the
// lookups remembered below are forgotten.
unsigned generation = 0;

// A reserved row needs a non-empty placeholder name, since an empty one would end the walk and
// hide it and the rows behind it.
bool end_of_table(const AlResource* r) { return !r->name || !r->name[0]; }
// The mask 0x2ff leaves out 0x100, so AL_RES_CONVERT can be combined with a type without changing
// what this returns.
uint32_t type_of(const AlResource* r) { return r->flags & AL_RES_TYPE_MASK; }
bool integer_type(uint32_t t) { return t == AL_RES_SHORT || t == AL_RES_INT || t == AL_RES_LONG || t == AL_RES_BYTE; }

void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bit 0x800 of the resource debug_level switches the trace on.
bool tracing() {
  // The lookup runs on each debug call, so the trace follows a level set a moment ago. Nothing
  // below find may call debug, or the two would recurse without end.
  AlResource* r = al_findres("debug_level");
  if (!r || !r->value) return false;
  int32_t level = 0;
  switch (type_of(r)) {
    case AL_RES_SHORT: level = *static_cast<int16_t*>(r->value); break;
    case AL_RES_INT:
    case AL_RES_LONG: level = *static_cast<int32_t*>(r->value); break;
    default: return false;
  }
  return (level & 0x800) != 0;
}

void debug(const char* format, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// The text with its escape notation decoded.
std::string decode_escapes(const char* text) {
  std::string out(std::strlen(text) + 1, '\0');
  int n = make_string(text, out.data());
  // A positive count is taken as the length, which keeps NUL bytes produced by an escape;
  // otherwise the length is found by the terminator.
  out.resize(n > 0 ? static_cast<size_t>(n) : std::strlen(out.c_str()));
  return out;
}

std::string upper(const char* s) {
  std::string u(s ? s : "");
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The environment name of a record, or empty when it has none.
std::string env_name_of(const AlResource* r) {
  // An empty env_name therefore means no variable at all, while a null one makes debug_level
  // answer to DEBUG_LEVEL.
  if (r->env_name) return r->env_name;
  return upper(r->name);
}

bool registered(const AlResource* t) {
  for (int i = 0; i < table_count; ++i)
    if (tables[i] == t) return true;
  return false;
}

void apply_defaults(AlResource* t) {
  for (AlResource* r = t; !end_of_table(r); ++r) {
    if (r->flags & AL_RES_RESERVED) continue;
    // The default's own pointer is passed because al_setres compares pointers, not contents, to
    // decide whether AL_RES_SET is due. Rows already set are passed over, so applying defaults
    // again does not undo a value from a file.
    if (r->default_text && !(r->flags & AL_RES_SET)) al_setres(r, r->default_text, 1);
  }
}

int32_t parse_integer(const AlResource* r, const char* text) {
  // Octal wins when a row carries both base flags.
  int base = (r->flags & AL_RES_OCTAL) ? 8 : (r->flags & AL_RES_HEX) ? 16 : 10;
  if (base == 10) return static_cast<int32_t>(std::strtol(text, nullptr, 10));
  // The unsigned parse takes full 32-bit patterns even where long has 32 bits: "ffffffff" in a hex
  // row is stored as -1, where strtol would stop at the largest long.
  return static_cast<int32_t>(std::strtoul(text, nullptr, base));
}

// Callers check for an integer type and a non-null value first; the default branch would read four
// bytes from whatever the value points at.
int32_t read_integer(const AlResource* r) {
  switch (type_of(r)) {
    case AL_RES_SHORT: return *static_cast<int16_t*>(r->value);
    case AL_RES_BYTE: return *static_cast<int8_t*>(r->value);
    default: return *static_cast<int32_t*>(r->value);
  }
}

// Values are cut to the width of the type without a range check: 300 written to a byte row becomes
// 300 - 256 = 44.
void write_integer(AlResource* r, int32_t v) {
  switch (type_of(r)) {
    case AL_RES_SHORT: *static_cast<int16_t*>(r->value) = static_cast<int16_t>(v); break;
    case AL_RES_BYTE: *static_cast<int8_t*>(r->value) = static_cast<int8_t>(v); break;
    default: *static_cast<int32_t*>(r->value) = v; break;
  }
}

// Searches the registered tables, then the undefined resources.
AlResource* search(const char* name) {
  // The first match wins, so with equal names the table registered earlier hides the later one,
  // and both hide an undefined row.
  for (int i = 0; i < table_count; ++i)
    for (AlResource* r = tables[i]; !end_of_table(r); ++r)
      if (!(r->flags & AL_RES_RESERVED) && std::strcmp(r->name, name) == 0) return r;
  for (int i = 0; i < undefined_count; ++i)
    if (std::strcmp(undefined[i].name, name) == 0) return &undefined[i];
  return nullptr;
}

// The search by name, remembered per name pointer and thread: callers ask
// for the same few names again and again (the SQL engine reads its trace
// resource at every callback change, that is several times a fetched row),
// and a search walks every row before them. A remembered row counts while
// nothing searched has changed and it still bears the name asked for.
struct Remembered {
  // Kept as an address for a quick comparison; the text behind it may have changed since, as
  // callers can reuse a buffer.
  const char* name = nullptr;
  AlResource* found = nullptr;
  unsigned generation = 0;
};
constexpr size_t kRemembered = 64;
thread_local Remembered remembered[kRemembered];

AlResource* find(const char* name) {
  if (!name) return nullptr;
  // Each address has exactly one slot, and a collision simply overwrites it. Names 512 bytes apart
  // share one, since 512 >> 3 is 64, a full turn of the array.
  Remembered& m = remembered[(reinterpret_cast<uintptr_t>(name) >> 3) % kRemembered];
  // The order of these tests matters: generation is compared before found is dereferenced, because
  // a remembered row may lie in an array freed since. The final strcmp catches a reused buffer,
  // such as the line buffer of read_file, that now holds another name at the same address.
  if (m.name == name && m.generation == generation && m.found && !(m.found->flags & AL_RES_RESERVED) &&
      m.found->name && std::strcmp(m.found->name, name) == 0)
    return m.found;
  AlResource* found = search(name);
  // Misses are not remembered, so asking for an unknown name walks all rows each time.
  if (found) m = Remembered{name, found, generation};
  return found;
}

// The caller must have searched for the name already, as duplicates are not checked here. The
// returned row stays valid only until the array grows: with a step of 32, inserting the 33rd name
// moves all rows.
AlResource* insert_undefined(const char* name) {
  if (undefined_count == undefined_capacity) {
    int capacity = undefined_capacity + kUndefinedStep;
    auto* rows = static_cast<AlResource*>(mal_allocater(static_cast<int32_t>(sizeof(AlResource) * (capacity + 1)),
                                                        MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
    auto* values = static_cast<char**>(mal_allocater(static_cast<int32_t>(sizeof(char*) * capacity),
                                                     MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
    // Both arrays are needed together; if either is missing the old pair stays in use and the
    // existing rows remain valid.
    if (!rows || !values) {
      mal_free(rows);
      mal_free(values);
      log_mesg(kSource, __LINE__, "resource", 0, "No memory");
      return nullptr;
    }
    if (undefined_count) {
      std::memcpy(rows, undefined, sizeof(AlResource) * undefined_count);
      std::memcpy(values, undefined_values, sizeof(char*) * undefined_count);
    }
    // The copied rows still point into the old slot array, which is freed next, so each value is
    // redirected to its new slot.
    for (int i = 0; i < undefined_count; ++i) rows[i].value = &values[i];
    mal_free(undefined);
    mal_free(undefined_values);
    undefined = rows;
    undefined_values = values;
    if (undefined_capacity == 0)
      debug("Created space for %d undefined resources\n", capacity);
    else
      debug("Created space for %d extra undefined resources\n", kUndefinedStep);
    undefined_capacity = capacity;
  }
  // The name is copied because it usually lies in a line buffer that the next line overwrites.
  char* copy = mal_strsave(name, MAL_DEFAULT_POOL | MAL_TRACKED, 0);
  if (!copy) {
    log_mesg(kSource, __LINE__, "resource", 0, "No memory");
    return nullptr;
  }
  AlResource* r = &undefined[undefined_count];
  *r = AlResource{copy, &undefined_values[undefined_count], AL_RES_STRING, 0, nullptr, nullptr, nullptr, nullptr};
  ++undefined_count;
  ++generation;  // the rows may have moved
  debug("Inserted undefined resource '%s'\n", name);
  return r;
}

std::string program_class() {
  const char* name = BasePrognameGet();
  if (!name || !*name) return "";
  std::string out(std::strlen(name) + 1, '\0');
  cvt_class_name(out.data(), name);
  // Dropped '.' and '*' characters make the class shorter than the program name, so the string is
  // cut at the terminator.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Reads one line of at most kLineSize - 1 bytes without its end-of-line
// characters; a longer line is consumed whole and marked. False at the end.
bool read_line(AlStream* s, char* line, bool* too_long) {
  // line has kLineSize + 1 bytes: room for a carriage return behind a line
  // of full length.
  size_t n = 0;
  int c = sgetc(s);
  // Only a failure on the very first byte ends the file; a last line without a newline is still
  // delivered.
  if (c < 0) return false;
  *too_long = false;
  for (; c >= 0 && c != '\n'; c = sgetc(s)) {
    // One byte more than the limit is stored so that a carriage return can be dropped first: 1023
    // characters and a '\r' fill 1024 bytes and pass, while 1024 characters without one are too
    // long.
    if (n < kLineSize)
      line[n++] = static_cast<char>(c);
    else
      *too_long = true;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  if (n > kLineSize - 1) *too_long = true;
  line[n] = '\0';
  return true;
}

// Reads one resource file line by line; the count of resources set.
int read_file(AlStream* s, const char* file) {
  // Lines qualified by a class apply only to this program; unqualified ones apply to all programs.
  std::string klass = program_class();
  debug("Loading resource file %s (class = %s)\n", file, klass.c_str());
  char line[kLineSize + 1];
  int number = 0, count = 0;
  bool too_long = false;
  while (read_line(s, line, &too_long)) {
    ++number;
    if (too_long) {
      log_mesg(kSource, __LINE__, "resource", 0, "Line %d of %s too long (ignored)\n", number, file);
      continue;
    }
    char* p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || *p == '#' || *p == '!') continue;
    // One leading separator is skipped, so "*debug_level: 1" counts as unqualified.
    if (*p == '.' || *p == '*') ++p;
    // The first colon separates, so the value may contain more of them: "path: a:b" gives "a:b".
    char* colon = std::strchr(p, ':');
    if (!colon) {
      log_mesg(kSource, __LINE__, "resource", 0, "Missing ':' at line %d of %s\n", number, file);
      continue;
    }
    *colon = '\0';
    char* name = p;
    // The colon is already a NUL here, so dots in the value are not seen. The first separator
    // splits: "prog.a.b" has class "prog" and name "a.b".
    char* dot = std::strpbrk(p, ".*");
    if (dot) {
      *dot = '\0';
      name = dot + 1;
      // Only the class is folded, to match the lower-case form of program_class; resource names
      // stay case-sensitive.
      for (char* c = p; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      // Without a known program name the class is empty and each qualified line is skipped.
      if (klass.empty() || klass != p) {
        debug("Skip %s.%s\n", p, name);
        continue;
      }
    }
    char* value = colon + 1;
    while (std::isspace(static_cast<unsigned char>(*value))) ++value;
    strip(value);
    // A file cannot set a resource to the empty text; such a line is reported and the old value
    // stays.
    if (*value == '\0') {
      log_mesg(kSource, __LINE__, "resource", 0, AL_UNEXEOL, number, file);
      continue;
    }
    // A name that is unknown while insertion is off is neither counted nor reported.
    if (al_setres_by_name(name, value, 1) == 0) ++count;
  }
  // A read that failed (no memory for the buffer, an I/O error) is no end
  // of file: the rest of the file was never seen.
  if (s->flags & AL_S_ERROR) {
    log_mesg(kSource, __LINE__, "resource", LOG_ERRNO, "Read error in resource file %s", file);
    // Values from the lines before the error stay set although the result is -1.
    return -1;
  }
  return count;
}

AlStream* open_resource_file(const char* path, std::string* name) {
  AlStream* s;
  if (path[0] == '@') {
    s = kelo_sopen(path + 1, "rt");
    *name = path + 1;
  } else {
    // The path goes in as an argument and not as the format, so a percent sign in it is taken
    // literally.
    s = open_kse_file("%s", path);
    const char* opened = s ? get_last_exploded_fname_ptr() : nullptr;
    *name = opened && *opened ? opened : path;
  }
  return s;
}

}  // namespace

AlResource* al_findres(const char* name) { return find(name); }

unsigned al_res_generation() { return generation; }

void al_add_resources(AlResource* table) {
  // Registering a table twice is harmless: the second call neither uses a slot nor applies
  // defaults.
  if (!table || registered(table)) return;
  if (table_count >= AL_MAX_RES_TABLES) {
    log_mesg(kSource, __LINE__, "resource", 0, AL_MAXRES, AL_MAX_RES_TABLES);
    return;
  }
  tables[table_count++] = table;
  ++generation;
  apply_defaults(table);
}

int al_loadres(const char* path) {
  if (!path || !*path) return -1;
  std::string name;
  AlStream* s = open_resource_file(path, &name);
  if (!s) return -1;
  // Saved and restored instead of simply cleared, so that a load started by a conversion function
  // during another load leaves the outer one's permission standing.
  bool saved = insertion_allowed;
  insertion_allowed = true;
  int count = read_file(s, name.c_str());
  insertion_allowed = saved;
  sclose(s);
  return count;
}

int al_load_specified_res(const char* path, AlResource* table) {
  const char* prog = BasePrognameGet();
  if (!prog || !*prog) {
    log_mesg(kSource, __LINE__, "user", 0, "Program error: progname unknown");
    return -1;
  }
  if (!path || !*path) return -1;
  debug("Loading a specified resource\n");
  std::string name;
  AlStream* s = open_resource_file(path, &name);
  if (!s) return -1;
  AlResource* saved[AL_MAX_RES_TABLES];
  int saved_count = table_count;
  std::memcpy(saved, tables, sizeof tables);
  // With a table given, names are looked up in it and then among the undefined rows; with null the
  // registered tables stay in place.
  if (table) {
    tables[0] = table;
    table_count = 1;
    // Without this bump a remembered row of a table just swapped out would still answer for its
    // name.
    ++generation;
    apply_defaults(table);
  }
  bool saved_insertion = insertion_allowed;
  // Switched off even when this runs inside al_loadres, so that unknown names in the file create
  // no rows.
  insertion_allowed = false;
  int count = read_file(s, name.c_str());
  insertion_allowed = saved_insertion;
  std::memcpy(tables, saved, sizeof tables);
  table_count = saved_count;
  ++generation;
  sclose(s);
  return count;
}

int al_setres_by_name(const char* name, const char* text, int convert) {
  AlResource* r = find(name);
  if (!r) {
    if (!insertion_allowed) return -1;
    r = insert_undefined(name);
    if (!r) return -1;
  }
  return al_setres(r, text, convert);
}

int al_setres(AlResource* r, const char* text, int convert) {
  if (!r) return -1;
  if (!text) text = "";
  // 1. Environment override.
  std::string env = env_name_of(r);
  // The environment beats the text passed in, whether that is a default or a file's value.
  // AL_RES_EXPORTED shuts this off for a variable the program itself wrote: after a default "10"
  // has been exported, a file's "20" must not be replaced by that "10".
  if ((r->flags & AL_RES_ENV) && !(r->flags & AL_RES_EXPORTED) && !env.empty()) {
    const char* v = getvar(env.c_str());
    if (v && *v) text = v;
  }
  // 2. Yes and no for characters and numbers.
  if ((r->flags & 0xff) < 64) {
    // Byte rows get here too, since 512 & 0xff is 0, while text (64) and string (128) rows keep a
    // literal "yes".
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes" || lower == "true")
      text = "1";
    else if (lower == "no" || lower == "false")
      text = "0";
  }
  // 3. Set from a text other than the row's own default.
  if (text != r->default_text) r->flags |= AL_RES_SET;
  debug("Setting resource '%s' to '%s'\n", r->name, text);
  // 4. Conversion function or store by type.
  if (convert && (r->flags & AL_RES_CONVERT) && r->convert) {
    debug("Starting resource conversion function for resource '%s'\n", r->name);
    // The conversion function takes over storing, so the steps below, the export included, are not
    // reached. It can call al_setres with convert 0 to store by type without calling itself again.
    return r->convert(r, text) < 0 ? -1 : 0;
  }
  bool raw = (r->flags & AL_RES_RAW) != 0;
  uint32_t type = type_of(r);
  // A row without storage is sent to the bad-type branch instead of being written through a null
  // pointer.
  if (!r->value && type != 0) type = 0;
  switch (type) {
    case AL_RES_CHAR: *static_cast<char*>(r->value) = raw ? text[0] : decode_escapes(text).c_str()[0]; break;
    case AL_RES_SHORT:
    case AL_RES_INT:
    case AL_RES_LONG: write_integer(r, parse_integer(r, text)); break;
    case AL_RES_BYTE: write_integer(r, static_cast<int32_t>(std::strtol(text, nullptr, 10))); break;
    case AL_RES_FLOAT: *static_cast<float*>(r->value) = std::strtof(text, nullptr); break;
    case AL_RES_DOUBLE: *static_cast<double*>(r->value) = std::strtod(text, nullptr); break;
    case AL_RES_TEXT: {
      if (r->size < 1) break;
      std::string v = raw ? std::string(text) : decode_escapes(text);
      // One byte is kept for the terminator: ten characters into a size of 8 store seven and a
      // NUL.
      size_t n = v.size() < static_cast<size_t>(r->size - 1) ? v.size() : r->size - 1;
      std::memcpy(r->value, v.data(), n);
      static_cast<char*>(r->value)[n] = '\0';
      break;
    }
    case AL_RES_STRING: {
      // The old copy is not freed: callers may still hold it.
      std::string v = raw ? std::string(text) : decode_escapes(text);
      char* copy = mal_strsave(v.c_str(), MAL_DEFAULT_POOL | MAL_TRACKED, 0);
      if (!copy) {
        log_mesg(kSource, __LINE__, "resource", 0, "No memory");
        return -1;
      }
      *static_cast<char**>(r->value) = copy;
      break;
    }
    default: log_mesg(kSource, __LINE__, "resource", 0, AL_BADRESTYPE, r->name); return -1;
  }
  // 5. Export into the environment.
  if ((r->flags & AL_RES_EXPORT) && !env.empty()) {
    // The text is exported as settled by the steps above but with its escapes undecoded: "yes" for
    // an integer row goes out as "1". The value is already stored should this fail.
    if (al_setenv(env.c_str(), text, 1) != 0) {
      log_mesg(kSource, __LINE__, "resource", 0, "Variable %s could not be added to environment", env.c_str());
      return -1;
    }
    // Only an exported default is marked, so that it does not come back as an override of a later
    // text.
    if (!(r->flags & AL_RES_SET)) r->flags |= AL_RES_EXPORTED;
  }
  return 0;
}

// A text into a buffer as snprintf's "%s" puts it (cut to the buffer and
// terminated; its whole length returned), without the formatting machinery:
// formatting built-ins read resources for every value.
static int copy_text(char* buffer, size_t size, const char* text) {
  // size must be at least 1, as size - 1 would wrap around at 0. "12345" into 4 bytes leaves "123"
  // and returns 5, which tells the caller it was cut.
  const size_t length = std::strlen(text);
  const size_t kept = length < size ? length : size - 1;
  std::memcpy(buffer, text, kept);
  buffer[kept] = '\0';
  return static_cast<int>(length);
}

int al_getres_by_name(const char* name, char* buffer, size_t size) {
  AlResource* r = find(name);
  if (!r || !buffer || size == 0 || !r->value) return -1;
  int n;
  switch (type_of(r)) {
    case AL_RES_CHAR: {
      // "%c" of a NUL still counts one character.
      const char c[2] = {*static_cast<char*>(r->value), '\0'};
      n = c[0] == '\0' ? (buffer[0] = '\0', 1) : copy_text(buffer, size, c);
      break;
    }
    case AL_RES_SHORT:
    case AL_RES_INT:
    case AL_RES_LONG:
    case AL_RES_BYTE: {
      // Enough for the longest value, "-2147483648" with 11 characters; one byte is withheld from
      // to_chars because it writes no terminator.
      char digits[16];
      const std::to_chars_result d =
          std::to_chars(digits, digits + sizeof digits - 1, static_cast<int>(read_integer(r)));
      *d.ptr = '\0';
      n = copy_text(buffer, size, digits);
      break;
    }
    case AL_RES_FLOAT: n = std::snprintf(buffer, size, "%f", *static_cast<float*>(r->value)); break;
    case AL_RES_DOUBLE: n = std::snprintf(buffer, size, "%f", *static_cast<double*>(r->value)); break;
    case AL_RES_TEXT: n = copy_text(buffer, size, static_cast<char*>(r->value)); break;
    case AL_RES_STRING: {
      const char* v = *static_cast<char**>(r->value);
      n = copy_text(buffer, size, v ? v : "");
      break;
    }
    default: return -1;
  }
  // The terminator must fit too, so "1234" into 4 bytes is a failure. The buffer then holds the
  // cut text, not its earlier content.
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : -1;
}

int al_setres_mutfun(const char* name, AlResChange on_change, AlResource* table) {
  AlResource* found = nullptr;
  if (table) {
    for (AlResource* r = table; !end_of_table(r) && !found; ++r)
      if (!(r->flags & AL_RES_RESERVED) && std::strcmp(r->name, name) == 0) found = r;
  } else {
    // The tables are walked directly instead of through find because undefined rows are not to be
    // made mutable here.
    for (int i = 0; i < table_count && !found; ++i)
      for (AlResource* r = tables[i]; !end_of_table(r) && !found; ++r)
        if (!(r->flags & AL_RES_RESERVED) && std::strcmp(r->name, name) == 0) found = r;
  }
  if (!found) {
    log_mesg(kSource, __LINE__, "change resource", 0, AL_RESNOTFND, name);
    return -1;
  }
  // This flag is what apply_item demands before a command string may change the row; a null
  // on_change just means nobody is told.
  found->flags |= AL_RES_MUTABLE;
  found->on_change = on_change;
  return 0;
}

int al_addres_reserved(const AlResource* record, AlResource* table) {
  if (!record || !record->name) return -1;
  AlResource* list[AL_MAX_RES_TABLES];
  int n = 0;
  if (table)
    list[n++] = table;
  else
    for (int i = 0; i < table_count; ++i) list[n++] = tables[i];
  for (int i = 0; i < n; ++i) {
    for (AlResource* r = list[i]; !end_of_table(r); ++r) {
      if (r->flags & AL_RES_RESERVED) {
        *r = *record;
        // The record may carry the reserved flag itself, and a row with it would stay invisible to
        // searches. Its strings are shared, not copied, so they must outlive the table, and its
        // default is not applied here.
        r->flags &= ~AL_RES_RESERVED;
        ++generation;
        return 0;
      }
      if (std::strcmp(r->name, record->name) == 0) {
        log_mesg(kSource, __LINE__, "add resource", 0, "Resource '%s' already exists (ignored)", record->name);
        // An existing name counts as success and keeps its row unchanged.
        return 0;
      }
    }
  }
  log_mesg(kSource, __LINE__, "add resource", 0, "Resource '%s' could not be added (no reserved entries available)",
           record->name);
  return -1;
}

namespace {

// Command strings address a row by its environment name, so only rows with AL_RES_ENV can be
// reached, and undefined rows cannot.
AlResource* find_by_env_name(const std::string& name) {
  for (int i = 0; i < table_count; ++i)
    for (AlResource* r = tables[i]; !end_of_table(r); ++r)
      if (!(r->flags & AL_RES_RESERVED) && (r->flags & AL_RES_ENV) && env_name_of(r) == name) return r;
  return nullptr;
}

// Applies one item; false when it failed.
bool apply_item(const std::string& name, char op, const std::string& value) {
  debug("Updating resource '%s' ('%c''%s')\n", name.c_str(), op, value.c_str());
  AlResource* r = find_by_env_name(name);
  if (!r) {
    log_mesg(kSource, __LINE__, "resource update", 0, "WARNING: Resource '%s' was not found (ignored)\n", name.c_str());
    return false;
  }
  if (!(r->flags & AL_RES_MUTABLE)) {
    log_mesg(kSource, __LINE__, "resource update", 0,
             "WARNING: Resource '%s' cannot be changed at run time (ignored)\n", name.c_str());
    return false;
  }
  uint32_t type = type_of(r);
  bool bits = (r->flags & (AL_RES_OCTAL | AL_RES_HEX)) != 0;
  if ((r->flags & AL_RES_CONVERT) && r->convert) {
    if (r->convert(r, value.c_str()) < 0) return false;
  } else if (integer_type(type) && r->value) {
    if (bits && !(r->flags & AL_RES_SET)) write_integer(r, 0);
    int32_t v = parse_integer(r, value.c_str());
    int32_t old = read_integer(r);
    switch (op) {
      case '=': write_integer(r, v); break;
      // Plus and minus set and clear bits and do no arithmetic: with 12 stored in a decimal row,
      // "+4" leaves 12 because that bit is already set, and "-4" gives 8.
      case '+': write_integer(r, static_cast<int32_t>(static_cast<uint32_t>(old) | static_cast<uint32_t>(v))); break;
      case '-': write_integer(r, static_cast<int32_t>(static_cast<uint32_t>(old) & ~static_cast<uint32_t>(v))); break;
      default: break;
    }
  } else if (bits && op != '=') {
    log_mesg(kSource, __LINE__, "change resource", 0, "WARNING: No bitwise operators possible for %s (ignored)\n",
             r->name);
    return false;
  } else {
    uint32_t saved = r->flags;
    // The override is switched off for this call, or a variable in the environment would replace
    // the value from the command.
    r->flags &= ~AL_RES_ENV;
    int result = al_setres(r, value.c_str(), 1);
    // Only the AL_RES_ENV bit is brought back; restoring all saved flags would lose AL_RES_SET and
    // AL_RES_EXPORTED as set by the call.
    r->flags = (r->flags & ~AL_RES_ENV) | (saved & AL_RES_ENV);
    if (result < 0) return false;
  }
  // The callback runs after the store, so it sees the new value; if it refuses, the item counts as
  // failed but the value stays.
  if (r->on_change && r->on_change() < 0) return false;
  return true;
}

}  // namespace

int al_updreses_by_comstring(const char* command, AlResource* table) {
  if (!command) return -1;
  debug("Updating resources with command '%s'\n", command);
  AlResource* saved[AL_MAX_RES_TABLES];
  int saved_count = table_count;
  std::memcpy(saved, tables, sizeof tables);
  if (table) {
    tables[0] = table;
    table_count = 1;
    ++generation;
    apply_defaults(table);
  }
  int result = 0;
  const char* p = command;
  for (;;) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    // An item is a name of letters and underscores, one operator character and a value: A_B='x y'
    // C+4 yields A_B, '=', "x y" and then C, '+', "4".
    std::string name, value;
    char op = '\0';
    while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') name += *p++;
    if (*p && !std::isspace(static_cast<unsigned char>(*p))) op = *p++;
    if (op && (*p == '"' || *p == '\'')) {
      // There is no escape for the quote inside a quoted value, and without a closing quote the
      // value runs to the end of the command.
      char quote = *p++;
      while (*p && *p != quote) value += *p++;
      if (*p == quote) ++p;
    } else if (op) {
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) value += *p++;
    }
    // An empty value is malformed even when quoted. The rest of the word is skipped and the result
    // stays as it was; only an item that fails in apply_item turns it into -1.
    if (name.empty() || !op || value.empty()) {
      log_mesg(kSource, __LINE__, "resource update", 0, "Command \"%s%c%s\" not correct. (ignored)", name.c_str(),
               op ? op : ' ', value.c_str());
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
      continue;
    }
    if (!apply_item(name, op, value)) {
      log_mesg(kSource, __LINE__, "resource update", 0, "Command \"%s%c%s\" failed. (ignored)", name.c_str(), op,
               value.c_str());
      // Later items are still applied, so -1 means at least one failed, not that nothing changed.
      result = -1;
    }
  }
  std::memcpy(tables, saved, sizeof tables);
  table_count = saved_count;
  ++generation;
  return result;
}

// Prints the default texts, not the current values, and leaves out the undefined rows.
void al_dump_res() {
  std::string klass = program_class();
  for (int i = 0; i < table_count; ++i) {
    for (AlResource* r = tables[i]; !end_of_table(r); ++r) {
      std::string full = klass + "." + r->name;
      std::fprintf(stderr, "%-29s: %s\n", full.c_str(), r->default_text ? r->default_text : "");
    }
  }
}

char* cvt_class_name(char* out, const char* name) {
  if (!out) return nullptr;
  // The write position never passes the read position, so out may be the same buffer as name.
  // "My.Prog*2" becomes "myprog2".
  char* w = out;
  for (const char* p = name ? name : ""; *p; ++p) {
    if (*p == '.' || *p == '*') continue;
    *w++ = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  *w = '\0';
  return out;
}

char* strip(char* text) {
  if (!text) return text;
  // Only blanks go, so a trailing tab stays and also shields the blanks before it.
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

char* strip_whitespace(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

char* ncopystr(char* destination, const char* source, int n, int terminate) {
  int i = 0;
  // Apart buffers (the common case, a value onto the string stack) take one
  // search for the NUL and one copy; overlapping ones the byte loop.
  const auto to = reinterpret_cast<uintptr_t>(destination), from = reinterpret_cast<uintptr_t>(source);
  // Tests that the two ranges of n bytes do not touch, as memcpy must not be used on overlapping
  // ones.
  if (n > 0 && (to + static_cast<uintptr_t>(n) <= from || from + static_cast<uintptr_t>(n) <= to)) {
    const void* nul = std::memchr(source, '\0', static_cast<size_t>(n));
    // The NUL counts as copied: "ab" with n = 5 gives i = 3. With terminate a second NUL follows
    // at index 3 and the result is destination + 4, so the destination needs up to n + 1 bytes.
    i = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - source) + 1 : n;
    std::memcpy(destination, source, static_cast<size_t>(i));
    n = 0;
  }
  // Bytes move upwards, so an overlapping destination that lies below the source reads each byte
  // before it is overwritten.
  while (i < n) {
    destination[i] = source[i];
    ++i;
    if (source[i - 1] == '\0') break;
  }
  if (terminate) {
    destination[i] = '\0';
    return destination + i + 1;
  }
  return destination + i;
}

void al_res_reset() {
  table_count = 0;
  // The counter is advanced and not set back to 0, since a lookup remembered under an earlier
  // number would otherwise count again and point into the rows freed below.
  ++generation;
  // The names are copies made by insert_undefined and belong to the rows; string values are left
  // alone because callers may still hold them.
  for (int i = 0; i < undefined_count; ++i) mal_free(const_cast<char*>(undefined[i].name));
  mal_free(undefined);
  mal_free(undefined_values);
  undefined = nullptr;
  undefined_values = nullptr;
  undefined_count = undefined_capacity = 0;
}
