// Object writer: the sections of a finished compilation written behind the
// header position through the checksummed primitives (kic_objcode.h), then
// the description block, then the header with the checksum. The layout of
// header, sections and records is the object format's (kobj_format.h);
// behind section 12, outside the checksum, lies the description block:
//
//   OFFSET SIZE MEANING
//      0    4   length of the block behind this word
//      4    2   entries (prototypes with a description)
//      6    4   g: length of the object's description (0: none)
//     10    g   the description, text and NUL
//   per entry:  4 length e, 2 function number, e bytes (text and NUL)
#include "logic/kic/kic_objwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_sum.h"
#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_finish.h"
#include "logic/kic/kic_objcode.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_format.h"

namespace {

// Writes a finished compilation as an object file. open_object picks the path and leaves room for
// the header, write_object writes the sections, the description block and last the header, and
// close_object moves the result into place. They share the stream in kic_state and the record kept
// here, and have to run in that order. Each write primitive returns the sum of its bytes;
// write_object adds up those that count and stores the total as the header's last word. The
// readers in kic_objread.cpp depend on the same field order and the same rules for when a name is
// written.
struct Output {
  std::string final_path;  // where the object goes
  std::string temp_path;   // written here first (empty: written in place)
  uint16_t path_sum = 0;
  // Error count when writing began. close_object compares it with the current count to tell
  // whether writing itself raised errors.
  int errors_at_open = 0;
};
Output output;
// When set, it supplies the time for the generated identifier in place of the system clock.
std::time_t (*clock_hook)() = nullptr;

// Compiler option bit of profiling code.
constexpr uint32_t KIC_OPT_PROFILE = 0x4;
// Relno-61 prototype marks folded into the flag word.
constexpr uint32_t MARK_OPTIONAL = 0x1000000, MARK_FROM_DLL = 0x2000000, MARK_DECLARED = 0x20000;
// Cleared before a symbol is coded: CONST_ARG, GLOBAL, IDENT_NAME, REF_ARG,
// WHERE_USED and STATIC.
constexpr uint32_t SYMBOL_KEEP = 0x83efffffu;

// "/a/b" gives "/a", "/b" gives "/", and a plain "b" gives ".", so the result can be used as a
// folder in each case.
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The candidate of the logical name whose folder exists, else the first
// candidate; empty when the name expands to nothing.
std::string object_location(const std::string& logical) {
  ExplodeState state{};
  state.options = AL_EXPLODE_NOLOG | AL_EXPLODE_NOFDLOG;  // probing: no log records
  char candidate[AL_EXPLODE_PATH];
  std::string first;
  // Each call yields the next candidate, with state remembering the place. The first one is kept
  // as a fallback, so that open_object can create its folder when no candidate has an existing
  // one.
  while (_explode_fname("sopen", logical.c_str(), candidate, sizeof candidate, 0, &state)) {
    if (first.empty()) first = candidate;
    if (is_directory(directory_of(candidate))) return candidate;
  }
  return first;
}

[[noreturn]] void cannot_open(const std::string& path) {
  std::perror(kic_state.object_name.c_str());
  report_fatal("Can't open output file '%s'.\n", path.c_str());
}

// A new file beside the object, created exclusively, 0644 (an object holds
// no secrets, and other users run it).
int open_temporary(const std::string& final_path, std::string* temp) {
  const std::string dir = directory_of(final_path);
  const char* base = al_basename(final_path.c_str());
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = dir + "/." + base + ".kic" + std::to_string(getpid()) + "." + std::to_string(++counter);
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name that is already taken leads to another attempt, with the next counter value;
    // other errors would recur and are returned at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void flush_section(AlStream* s) {
  // The stream's error flag is tested along with the flush, which is why the single writes before
  // it need no check of their own.
  if (sflush(s) < 0 || (s->flags & AL_S_ERROR)) {
    std::perror("sflush");
    report_fatal("Write error");
  }
}

uint32_t position(AlStream* s) { return static_cast<uint32_t>(stream_stell(s, 0)); }

int32_t counted_name(AlStream* s, const char* name) {
  // The length includes the NUL: "abc" is written as 4 followed by four bytes.
  return write_obj_short(s, static_cast<int>(std::strlen(name)) + 1) + write_obj_string(s, name);
}

int32_t domain_field(AlStream* s, const KicDomain* domain) {
  // A length of 0 without text means no domain; it cannot be confused with an empty name, whose
  // length would be 1.
  if (!domain || !domain->name) return write_obj_short(s, 0);
  return counted_name(s, domain->name);
}

// The flag word of a prototype or argument: relno 61 carries the marks.
uint32_t prototype_flags(const kic_symbol* sym, int relno) {
  uint32_t flags = sym->flags;
  if (relno == KOBJ_RELNO_61) {
    if (sym->optional) flags |= MARK_OPTIONAL;
    if (sym->from_dll) flags |= MARK_FROM_DLL;
    if (sym->declared) flags |= MARK_DECLARED;
  }
  return flags;
}

int32_t write_prototypes(AlStream* s, int relno, int* count) {
  int32_t sum = 0;
  *count = 0;
  for (KicNode* n = kic_prototypes(); n; n = n->next) {
    const kic_symbol* f = n->symbol;
    // A node without a symbol writes nothing and is not counted, so the count matches the records
    // in the section.
    if (!f) continue;
    sum += counted_name(s, f->name);
    sum += write_obj_short(s, f->number);
    sum += domain_field(s, f->domain);
    sum += write_obj_long(s, prototype_flags(f, relno));
    // The smallest and largest argument count, one byte each, where prototype_function_symbol puts
    // them back.
    sum += write_obj_char(s, f->dims[0]);
    sum += write_obj_char(s, f->dims[1]);
    for (const kic_symbol* a = f->next_argument; a; a = a->next_argument) {
      sum += counted_name(s, a->name);
      sum += domain_field(s, a->domain);
      const uint32_t flags = prototype_flags(a, relno);
      sum += write_obj_long(s, flags);
      sum += write_obj_short(s, 0);
      // This field exists only when the flag word just written says so; flag and field have to
      // stay together or the rest of the record shifts.
      if (flags & KIC_WHERE_USED) sum += write_obj_short(s, a->where_used_kind);
      // A symbol holds four dimensions, so the number written is capped to match the words that
      // follow.
      const int dims = a->dim_count > 4 ? 4 : a->dim_count;
      sum += write_obj_char(s, dims);
      for (int i = 0; i < dims; ++i) sum += write_obj_long(s, static_cast<uint32_t>(a->dims[i]));
    }
    ++*count;
  }
  return sum;
}

// "f.x" for a variable of function f, else the plain name.
std::string symbol_name(const kic_symbol* v) {
  if (v->scope && v->scope != kic_state.global_scope && v->scope->name) return std::string(v->scope->name) + "." + v->name;
  return v->name;
}

// Filled by write_symbols and written out by write_object in the domain section, which is why the
// symbol table has to come first.
struct DomainUse {
  std::map<const kic_symbol*, std::vector<uint32_t>> offsets;  // domain symbol -> symbol offsets
};

int32_t write_symbols(AlStream* s, int relno, uint32_t section_start, uint32_t* count_extern, DomainUse* domains,
                      int* count) {
  int32_t sum = 0;
  *count = 0;
  for (kic_symbol* v = kic_list(KIC_VARIABLES)->head; v; v = v->next_in_section) {
    // The variables finish_object_code numbered: used ones and externals.
    if (!(v->used || ((v->flags & KIC_EXTERN) && !(v->flags & KIC_DD_NAME)))) continue;
    KicDiagAt at(v->source, v->line);
    // Taken before the entry is written, so it is the entry's start within the section: at
    // position 540 in a section starting at 500 it is 40. The reader finds the variable by this
    // number.
    const uint32_t offset = position(s) - section_start;
    if ((v->flags & KIC_STRING) && v->domain && v->domain->name) {
      kic_symbol* d = find_symbol_by_kind(nullptr, v->domain->name, KIC_DOMAIN_NAME);
      if (!d) report_fatal("Domain '%s' not found.", v->domain->name);
      // Number 0 stands for a domain not numbered yet; it gets its number at the first variable
      // that uses it.
      if (d->number == 0) number_domain(d);
      domains->offsets[d].push_back(offset);
    }
    uint32_t flags = v->flags;
    // Enums and bit sets are coded as plain longs; their own type bits do not reach the object.
    if (flags & (KIC_ENUM | KIC_BITSET)) flags = (flags & ~(KIC_ENUM | KIC_BITSET)) | KIC_LONG;
    // This has to precede the masking below, which clears the global bit: a global variable would
    // otherwise lose its external mark and with it its name.
    if (flags & KIC_GLOBAL) flags |= KIC_EXTERN;
    if ((flags & KIC_EXTERN) && !(flags & (KIC_TABLE | KIC_DD_NAME))) ++*count_extern;
    flags &= SYMBOL_KEEP;
    // A copy is coded, so the flags changed for the object do not alter the compiler's own symbol.
    kic_symbol coded = *v;
    coded.flags = flags;
    const int32_t entry = write_symbol_entry(s, &coded, relno);
    // An entry that cannot be coded is left out and not counted. The error reported here makes
    // close_object discard the temporary file.
    if (entry < 0) {
      report_error("Illegal symbol '%s' in object. flag %011o", v->name, flags);
      continue;
    }
    sum += entry;
    // The reader decides by the same two conditions, the debug mark of the object and the external
    // flag, whether a name follows.
    if ((kic_state.options & KIC_OPT_DEBUG) || (flags & KIC_EXTERN)) sum += write_obj_string(s, symbol_name(v).c_str());
    ++*count;
  }
  return sum;
}

int32_t write_functions(AlStream* s, int relno, uint32_t object_flags, int* count) {
  int32_t sum = 0;
  *count = 0;
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section) {
    if (!f->used) continue;
    KicDiagAt at(f->source, f->line);
    kic_symbol coded = *f;
    // Only these two flag words occur in the function table; read_funtab tells a DLL function by
    // comparing the whole word.
    coded.flags = f->dll ? (KIC_FUNCTION | KIC_EXTERN) : KIC_FUNCTION;
    const int32_t entry = write_symbol_entry(s, &coded, relno);
    if (entry < 0) {
      report_error("Illegal function '%s' in object. flag %011o", f->name, coded.flags);
      continue;
    }
    sum += entry;
    // Has to agree with the naming rule in read_funtab, else the reader would lose its place in
    // the table.
    if (relno == KOBJ_RELNO_72 || (object_flags & (KOBJ_DEBUG | KOBJ_PROFILE)) || (coded.flags & KIC_EXTERN))
      sum += write_obj_string(s, f->name);
    ++*count;
  }
  return sum;
}

std::string ident_text() {
  const std::time_t now = clock_hook ? clock_hook() : std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char stamp[32];
  // Ten digits, two each for year, month, day, hour and minute in local time. The pairs starting
  // at 0, 2 and 4 form the date, those at 6 and 8 the time in brackets.
  std::strftime(stamp, sizeof stamp, "%y%m%d%H%M", &t);
  const std::string st = stamp;
  return "@(#)" + kic_state.main_source_path + ", " + st.substr(0, 2) + "/" + st.substr(2, 2) + "/" + st.substr(4, 2) +
         " [" + st.substr(6, 2) + ":" + st.substr(8, 2) + "], From kelo";
}

}  // namespace

const std::string& kic_object_file_path() { return output.final_path; }

void kic_objwrite_set_clock(std::time_t (*now)()) { clock_hook = now; }

int open_object() {
  // Starts from an empty record, so no path or temporary name of an earlier object is carried
  // over.
  output = Output{};
  const std::string& name = kic_state.object_name;
  AlStream* stream = nullptr;
  if (kic_state.object_path.empty() && name.find('!') != std::string::npos) {
    // A remote or explicit name: opened as it is, written in place.
    output.final_path = name;
    stream = kelo_sopen(name.c_str(), "wb");
    if (!stream) cannot_open(name);
    kic_state.object_path = name;
  } else {
    std::string path = kic_state.object_path.empty() ? object_location("F_OBJ:" + name) : kic_state.object_path;
    if (path.empty()) cannot_open("F_OBJ:" + name);
    char absolute[4096];
    // The absolute form is preferred because the path sum is taken from this path, and the reader
    // compares it with the path its stream layer resolved.
    if (make_absolute_path(path.c_str(), absolute, sizeof absolute) == 0) path = absolute;
    const std::string dir = directory_of(path);
    // The result is not tested for failure here: if the folder could not be made, creating the
    // temporary file in it fails and ends in cannot_open.
    if (!is_directory(dir) && make_dir(dir.c_str()) == 1) std::fprintf(stderr, "Directory '%s' Created\n", dir.c_str());
    output.final_path = path;
    const int fd = open_temporary(path, &output.temp_path);
    if (fd < 0) cannot_open(path);
    stream = sdopen(fd, "wb");
    if (!stream) {
      close(fd);
      std::remove(output.temp_path.c_str());
      cannot_open(path);
    }
    // A fatal error from here on removes the temporary file.
    kic_state.object_path = output.temp_path;
  }
  kic_state.object_stream = stream;
  output.errors_at_open = kic_state.error_count;
  // Summed over the final path, not the temporary one, because the object will be opened under the
  // final path.
  output.path_sum = fname_sum(output.final_path.c_str());
  // The header needs the section positions and the total, so its place is skipped now and filled
  // at the end.
  if (sseek(stream, KOBJ_HEADER_SIZE, SEEK_SET) < 0) {
    std::perror("sseek");
    report_fatal("Write error");
  }
  return 0;
}

void write_object() {
  AlStream* s = kic_state.object_stream;
  if (!s) return;
  // Every release other than 61 is written as 72.
  const int relno = kic_state.release == KOBJ_RELNO_61 ? KOBJ_RELNO_61 : KOBJ_RELNO_72;
  const uint32_t options = kic_state.options;
  uint32_t object_flags = 0;
  if (!kic_state.transactions) object_flags |= KOBJ_NOTRANSACTIONS;
  if (options & KIC_OPT_DEBUG) object_flags |= KOBJ_DEBUG;
  if (options & KIC_OPT_PROFILE) object_flags |= KOBJ_PROFILE;
  if (kic_state.compiling_dll) object_flags |= KOBJ_DLL;
  if (kic_state.sticky) object_flags |= KOBJ_STICKY;

  // The release-72 extension: outside the checksum, no payload.
  if (relno == KOBJ_RELNO_72) {
    write_obj_long(s, 1);
    write_obj_long(s, 0);
  }
  flush_section(s);

  ObjectHeader h{};
  uint32_t total = 0;
  // Read from the stream, so for relno 72 the first section starts behind the two extension words.
  uint32_t start = position(s);
  // Ends section i at the current position and begins the next one there, so sections follow each
  // other without gaps: start 200 and end 240 give size 40, and the next section starts at 240.
  // The total is unsigned and simply wraps on overflow.
  auto close_section = [&](int i, int32_t sum, int count) {
    flush_section(s);
    const uint32_t end = position(s);
    h.sections[i] = KobjSection{start, end - start, static_cast<uint16_t>(count)};
    total += static_cast<uint32_t>(sum);
    start = end;
  };
  // A section that is just one zero word, with count 1. The dump reads such sections only for the
  // checksum.
  auto reserved_word = [&](int i) { close_section(i, write_obj_long(s, 0), 1); };

  int count = 0;
  int32_t sum = write_prototypes(s, relno, &count);
  close_section(KOBJ_SEC_PROTOTYPES, sum, count);

  sum = 0;
  count = 0;
  for (KicDll* d = kic_dll_list(); d; d = d->next)
    if (d->number) {
      sum += write_obj_string(s, d->name.c_str());
      ++count;
    }
  close_section(KOBJ_SEC_USED_DLLS, sum, count);

  close_section(KOBJ_SEC_CODE, write_obj_block(s, code_section(), code_section_length()), 1);
  reserved_word(3);

  uint32_t count_extern = 0;
  DomainUse domains;
  // start was moved on by the preceding close_section and so is the beginning of the symbol table,
  // the base of the entry offsets.
  sum = write_symbols(s, relno, start, &count_extern, &domains, &count);
  close_section(KOBJ_SEC_SYMTAB, sum, count);
  reserved_word(5);

  sum = write_functions(s, relno, object_flags, &count);
  close_section(KOBJ_SEC_FUNTAB, sum, count);

  sum = 0;
  count = 0;
  for (kic_symbol* b = kic_list(KIC_BUILTINS)->head; b; b = b->next_in_section) {
    sum += write_obj_string(s, b->name);
    // The count follows the number of the last builtin, not a tally: a last number of 4 gives 5.
    count = b->number + 1;
  }
  close_section(KOBJ_SEC_GLOBFUN, sum, count);

  sum = 0;
  count = 0;
  for (kic_symbol* t = kic_list(KIC_STRINGS)->head; t; t = t->next_in_section) {
    if (!t->used) continue;
    // Here the length leaves out the NUL although the NUL is written, as read_strings expects.
    sum += write_obj_short(s, static_cast<int>(std::strlen(t->name)));
    sum += write_obj_string(s, t->name);
    ++count;
  }
  close_section(KOBJ_SEC_STRINGS, sum, count);
  reserved_word(9);

  sum = 0;
  count = 0;
  for (kic_symbol* d = kic_list(KIC_DOUBLES)->head; d; d = d->next_in_section) {
    sum += write_obj_string(s, d->name);
    ++count;
  }
  close_section(KOBJ_SEC_DOUBLES, sum, count);

  sum = 0;
  count = 0;
  for (kic_symbol* d = kic_list(KIC_DOMAINS)->head; d; d = d->next_in_section) {
    // A domain that no written variable uses gets an empty list here and is written with a count
    // of 0.
    const std::vector<uint32_t>& offsets = domains.offsets[d];
    sum += write_obj_string(s, d->name);
    sum += write_obj_short(s, static_cast<int>(offsets.size()));
    for (uint32_t offset : offsets) sum += write_obj_long(s, offset);
    ++count;
  }
  // One closing zero byte, written only when there is at least one domain; it belongs to the
  // section's size and sum but not to its count.
  if (count > 0) sum += write_obj_char(s, 0);
  close_section(KOBJ_SEC_DOMAINS, sum, count);

  // The generated identifier first. Its bytes count unsigned like every
  // other byte of the sections, which is how the loader sums them.
  sum = write_obj_string(s, ident_text().c_str());
  // Starts at 1 for the generated identifier just written.
  count = 1;
  for (KicNode* n = kic_idents(); n; n = n->next) {
    sum += write_obj_string(s, n->text.c_str());
    ++count;
  }
  close_section(KOBJ_SEC_IDENTS, sum, count);

  // The description block: length and count filled in at its end.
  const uint32_t block = position(s);
  write_obj_long(s, 0);
  write_obj_short(s, 0);
  const std::string& global = global_description();
  if (global.empty()) {
    write_obj_long(s, 0);
  } else {
    // The stored length includes the NUL, hence one more than the text; the entries below do the
    // same.
    write_obj_long(s, static_cast<uint32_t>(global.size()) + 1);
    write_obj_string(s, global.c_str());
  }
  int described = 0;
  for (KicNode* n = kic_prototypes(); n; n = n->next) {
    if (n->description.empty() || !n->symbol) continue;
    write_obj_long(s, static_cast<uint32_t>(n->description.size()) + 1);
    write_obj_short(s, n->symbol->number);
    write_obj_string(s, n->description.c_str());
    ++described;
  }
  flush_section(s);
  const uint32_t block_end = position(s);
  sseek(s, static_cast<int32_t>(block), SEEK_SET);
  // The length does not count its own word. With no description at all the block takes 4 + 2 + 4 =
  // 10 bytes and the length is 6, the least read_descriptions accepts. The sums returned for the
  // block are dropped, as it lies outside the checksum.
  write_obj_long(s, block_end - block - 4);
  write_obj_short(s, described);
  flush_section(s);

  // The header.
  std::memcpy(h.magic, kic_state.compiling_dll ? KOBJ_MAGIC_DLL : KOBJ_MAGIC_OBJ, sizeof h.magic);
  // Back to the place open_object skipped; by now every section's position, size and count is
  // known.
  sseek(s, 0, SEEK_SET);
  int32_t head = write_obj_block(s, h.magic, sizeof h.magic);
  const uint32_t words[9] = {static_cast<uint32_t>(relno), KOBJ_HEADER_SIZE, 0, 0, 1, object_flags, count_extern, 1,
                             output.path_sum};
  for (uint32_t w : words) head += write_obj_long(s, w);
  for (const KobjSection& sec : h.sections)
    head += write_obj_long(s, sec.start) + write_obj_long(s, sec.size) + write_obj_short(s, sec.count);
  total += static_cast<uint32_t>(head);
  // The total covers the sections and the header words before it, but not its own four bytes. The
  // reader's expected value adds those, since its running sum includes them.
  write_obj_long(s, total);
  flush_section(s);
}

void close_object() {
  AlStream* s = kic_state.object_stream;
  if (!s) return;
  // Cleared at once, so a second call finds no stream and does nothing.
  kic_state.object_stream = nullptr;
  // Closing can still fail to bring out buffered bytes, so its result counts as a write result.
  const bool closed = sclose(s) == 0;
  if (output.temp_path.empty()) {
    if (!closed) {
      std::perror("sclose");
      report_fatal("Write error");
    }
  } else {
    // Errors while writing (symbols that could not be coded) leave no object.
    if (!closed || kic_state.error_count != output.errors_at_open ||
        std::rename(output.temp_path.c_str(), output.final_path.c_str()) != 0) {
      // Kept because removing the file may change errno before the message is printed.
      const int saved = errno;
      std::remove(output.temp_path.c_str());
      kic_state.object_path.clear();
      // These errors have already been reported, so the function returns without a second message;
      // the object that was there before stays as it was.
      if (kic_state.error_count != output.errors_at_open) return;
      errno = saved;
      std::perror(output.final_path.c_str());
      report_fatal("Write error");
    }
    kic_state.object_path = output.final_path;
  }
  if (kic_state.options & KIC_OPT_VERBOSE) std::printf("Generated: '%s' Objectfile\n", kic_state.object_name.c_str());
}

void kic_write_object_file() {
  open_object();
  write_object();
  close_object();
}

void kic_install_object_writer(void (*write_listing)()) {
  // Static because only its address is handed over, and the record has to outlive this call.
  static KicObjectWriters writers{};
  writers.write_object = kic_write_object_file;
  writers.write_listing = write_listing;
  kic_set_object_writers(&writers);
}
