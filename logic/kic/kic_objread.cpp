// Object reader: the header check, the prototypes of DLL objects (read one
// DLL at a time when a called function is not defined in the source), and
// every section of one object for the dump, under the running checksum.
#include "logic/kic/kic_objread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_sum.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"

namespace {

// Turns a compiled object or DLL back into symbols of the compiler. Both ways in, load_next_dll
// and load_object_for_dump, zero the running sum, open the stream, check the header and walk the
// prototypes through callbacks; the dump then reads the other sections too. The reads add to one
// running sum behind obj_check_sum(), so bytes outside the checksum are read with that sum saved
// and put back. Order matters in the dump: function entries look up symbols the prototypes entered
// by number, and domains find variables by the offsets read_symtab stored.
std::vector<uint8_t> code_buffer;
std::string global_description;
void (*dump_hook)(KicObject*, const std::vector<uint8_t>&) = nullptr;
void (*call_check)(kic_symbol*, KicCall*) = nullptr;
KicCall* moved_calls = nullptr;  // call list of a function met again in a DLL

// The two width marks that dimension_width can return. They describe how an entry's dimensions
// were coded, so read_symtab strips them before the flags reach a symbol.
constexpr uint32_t WIDTH_BITS = 0x800 | 0x1000;

[[noreturn]] void read_failure(KicObject* o, const char* reader) {
  // errno is taken before perror can change it. A short read may leave it at 0, and EIO then
  // stands in so that the message carries a real error number.
  int e = errno ? errno : EIO;
  std::perror(reader);
  report_fatal("Error %d while reading '%s'", e, o->name.c_str());
}

[[noreturn]] void malformed(KicObject* o) { report_fatal("object '%s' not in proper format.", o->name.c_str()); }

// Without a usable descriptor the size is unknown and the largest value is returned: the bounds
// tests of the callers then pass, and a file that is too short shows up as a short read instead.
uint64_t file_size(AlStream* s) {
  struct stat st;
  int fd = sfileno(s);
  if (fd >= 0 && fstat(fd, &st) == 0) return static_cast<uint64_t>(st.st_size);
  return UINT64_MAX;
}

// Reads section i whole through the checksummed reads.
std::vector<uint8_t> read_section(KicObject* o, int i, const char* reader) {
  const KobjSection& sec = o->header.sections[i];
  std::vector<uint8_t> bytes;
  uint64_t size = file_size(o->stream);
  // The sum is formed in 64 bits because it could wrap in 32: start 0xfffffff0 with size 0x20
  // gives 0x100000010 here, not 0x10. The test stands before the resize, so a size beyond the end
  // of the file allocates nothing.
  if (static_cast<uint64_t>(sec.start) + sec.size > size) {
    errno = EIO;
    read_failure(o, reader);
  }
  bytes.resize(sec.size);
  // Cleared so that read_failure does not report an error left over from an earlier call.
  errno = 0;
  if (sseek(o->stream, static_cast<int32_t>(sec.start), SEEK_SET) < 0) read_failure(o, reader);
  // An empty section needs no read and leaves the sum unchanged. Otherwise the bytes join the
  // running sum here, so a section read twice would be counted twice.
  if (sec.size && read_obj_block(bytes.data(), static_cast<int>(sec.size), o->stream) != static_cast<int>(sec.size))
    read_failure(o, reader);
  return bytes;
}

// A NUL-terminated text at pos within bytes; false when it has no NUL.
bool take_text(const std::vector<uint8_t>& bytes, size_t* pos, std::string* out) {
  if (*pos > bytes.size()) return false;
  int64_t n = kobj_name_length(bytes.data() + *pos, bytes.size() - *pos);
  if (n < 0) return false;
  // The length n counts the NUL. For "ab" and its NUL n is 3: two characters are copied and pos
  // moves on by three, to the first byte of the next field.
  out->assign(reinterpret_cast<const char*>(bytes.data() + *pos), static_cast<size_t>(n - 1));
  *pos += static_cast<size_t>(n);
  return true;
}

// The compiler's flag word of a record (relno 61: the compiler's flag table).
bool compiler_flags(const std::vector<uint8_t>& bytes, size_t pos, int relno, uint32_t* flags) {
  // A relno-61 record starts with one byte that indexes the flag table, a relno-72 record with the
  // flag word itself, high byte first. pos is left alone, since the record decoder the caller runs
  // next starts at the same byte and returns the whole length.
  if (relno == KOBJ_RELNO_61) {
    if (pos >= bytes.size()) return false;
    const ObjectFlagTable& t = kic_flag_table();
    *flags = t.words[bytes[pos]];
    return true;
  }
  // With pos beyond the end the unsigned difference wraps to a huge number and passes the first
  // test; the second operand is what catches that case.
  if (bytes.size() - pos < 4 || pos > bytes.size()) return false;
  *flags = kobj_be32(bytes.data() + pos);
  return true;
}

// relno-61 prototype flags: the four marks ride in flag bits.
uint32_t convert_release_flags(uint32_t flags, int32_t marks[4]) {
  if (flags & 0x10000) marks[0] = 1;
  if (flags & 0x2000000) marks[1] = 1;
  if (flags & 0x1000000) marks[2] = 1;
  if (flags & 0x20000) marks[3] = 1;
  // The mask removes 0x03030000, which is exactly the four bits tested above. Flags 0x2010004 thus
  // set marks 0 and 1 and come back as 4.
  return flags & 0xfcfcffffu;
}

// The marks of a prototype are added to the symbol's: a function that the
// source already uses stays used.
void copy_marks(kic_symbol* s, const int32_t marks[4]) {
  s->used |= marks[0];
  s->from_dll |= marks[1];
  s->optional |= marks[2];
  s->declared |= marks[3];
}

// State carried between the callbacks of one walk. current is the function whose arguments are
// arriving, or null when the function callback declined it; previous is the last symbol of its
// argument chain, at first the function itself.
struct PrototypeWalk {
  KicObject* object;
  KicDll* dll;
  KicFunctionCallback function;
  KicArgumentCallback argument;
  KicAfterCallback after;
  KicAfterCallback each;
  kic_symbol* current = nullptr;
  kic_symbol* previous = nullptr;
  int32_t marks[4] = {0, 0, 0, 0};

  // A function is complete only when the next prototype begins or the walk ends, so its
  // after-callbacks run from there. Clearing current keeps them from running twice for one
  // function.
  void finish() {
    if (!current) return;
    if (after) after(current);
    if (each) each(current);
    current = nullptr;
  }
};

// Relno 61 carries the marks inside the flag word and they are split off into w->marks; a relno-72
// word is taken as it is.
uint32_t prototype_flags(PrototypeWalk* w, uint32_t raw) {
  uint32_t flags = raw;
  if (w->object->header.relno == KOBJ_RELNO_61) flags = convert_release_flags(raw, w->marks);
  if (flags & KIC_EXT_SYM) {
    std::perror("read_prototypes");
    report_fatal("EXT_SYM symbol type is not supported");
  }
  return flags;
}

int on_prototype(void* user, int, const KobjPrototype& p) {
  PrototypeWalk* w = static_cast<PrototypeWalk*>(user);
  // The preceding function is closed first, while current still points to it and its arguments are
  // all chained.
  w->finish();
  // The reset has to come before prototype_flags, which can only switch marks on.
  w->marks[0] = w->marks[2] = w->marks[3] = 0;
  w->marks[1] = 1;  // from a DLL
  uint32_t flags = prototype_flags(w, p.raw_flags);
  // An absent or empty domain name means no domain and is not looked up.
  const KicDomain* domain = p.domain && *p.domain ? find_domain(p.domain) : nullptr;
  kic_symbol* f = w->function(w->object, w->dll, p.name, domain, flags, p.mandatory, p.total, p.position);
  if (f) copy_marks(f, w->marks);
  // A null here makes on_argument skip the arguments of a declined function, so they are not hung
  // on some other symbol.
  w->current = f;
  w->previous = f;
  return 0;
}

int on_argument(void* user, int, int, const KobjPrototypeArg& a) {
  PrototypeWalk* w = static_cast<PrototypeWalk*>(user);
  if (!w->current) return 0;
  uint32_t flags = prototype_flags(w, a.raw_flags);
  int where_used = a.where_used;
  // For object revision 0 the where-used information is dropped in both places, the flag bit and
  // the kind, so that the two agree.
  if (w->object->header.obj_revision == 0) {
    flags &= ~static_cast<uint32_t>(KIC_WHERE_USED);
    where_used = 0;
  }
  if (where_used < 0) where_used = 0;
  uint32_t dims[4] = {0, 0, 0, 0};
  // The dimensions lie as consecutive 32-bit words, high byte first. The second bound keeps the
  // copy within dims, and entries not filled stay 0.
  for (int i = 0; i < a.ndims && i < 4; ++i) dims[i] = kobj_be32(a.dims + 4 * i);
  std::string text = a.text ? std::string(reinterpret_cast<const char*>(a.text), a.text_length) : "";
  const KicDomain* domain = a.domain && *a.domain ? find_domain(a.domain) : nullptr;
  kic_symbol* s = w->argument(w->object, w->previous, a.name, domain, flags, a.text ? text.c_str() : nullptr,
                              where_used, a.ndims, dims);
  // previous moves on only when the callback delivered a symbol; after a null the next argument is
  // chained behind the same predecessor.
  if (s) {
    copy_marks(s, w->marks);
    w->previous = s;
  }
  return 0;
}

}  // namespace

void kic_set_dump_hook(void (*dump)(KicObject*, const std::vector<uint8_t>&)) { dump_hook = dump; }
void kic_set_postponed_call_check(void (*check)(kic_symbol*, KicCall*)) { call_check = check; }
const std::vector<uint8_t>& kic_object_code() { return code_buffer; }
const std::string& kic_object_description() { return global_description; }

int check_object_header(KicObject* o, AlStream* s, const char* name, const char* path) {
  uint8_t bytes[KOBJ_HEADER_SIZE];
  o->stream = s;
  // The header goes through the checksummed read as well, because its bytes are part of the total.
  if (read_obj_block(bytes, KOBJ_HEADER_SIZE, s) != KOBJ_HEADER_SIZE) return -1;
  o->name = name;
  o->path = path;
  kobj_decode_header(bytes, &o->header);
  o->expected = o->header.expected_total;
  if (std::memcmp(bytes, KOBJ_MAGIC_OBJ, sizeof KOBJ_MAGIC_OBJ) != 0 &&
      std::memcmp(bytes, KOBJ_MAGIC_DLL, sizeof KOBJ_MAGIC_DLL) != 0)
    return -1;
  if ((o->header.relno != KOBJ_RELNO_61 && o->header.relno != KOBJ_RELNO_72) ||
      o->header.bytesheader != KOBJ_HEADER_SIZE)
    return -1;
  // The writer stored the sum of the object's final path, so an object moved or renamed since then
  // ends here with -2. This is why callers pass the resolved path and not the name they were
  // given.
  if (fname_sum(path) != o->header.fsm) return -2;
  if (o->header.relno == KOBJ_RELNO_72) {
    // The extension block lies outside the sum.
    uint32_t saved = obj_check_sum();
    int64_t word = read_obj_long(s);
    int64_t length = read_obj_long(s);
    obj_check_sum() = saved;
    if (word < 0 || length < 0 || static_cast<uint64_t>(length) > file_size(s)) return -1;
    if (length > 0 && sseek(s, static_cast<int32_t>(length), SEEK_CUR) < 0) return -1;
  }
  return 0;
}

int read_prototypes(KicObject* o, KicDll* dll, KicFunctionCallback function, KicArgumentCallback argument,
                    KicAfterCallback after, KicAfterCallback each) {
  // The section is read whole before the first callback runs, so a failed read leaves no symbols
  // half entered. Each record then reaches the caller's callbacks through the walk.
  std::vector<uint8_t> bytes = read_section(o, KOBJ_SEC_PROTOTYPES, "read_prototypes");
  PrototypeWalk walk{o, dll, function, argument, after, each};
  KobjPrototypeCallbacks callbacks{on_prototype, on_argument};
  char why[256] = "";
  int r =
      kobj_read_prototypes(bytes.data(), bytes.size(), o->header.sections[0].count, static_cast<int>(o->header.relno),
                           o->header.obj_revision, callbacks, &walk, why, sizeof why);
  // The last prototype has no successor to close it. This stands before the result test, so the
  // functions delivered ahead of a malformed record get their after-callbacks too.
  walk.finish();
  if (r < 0) {
    // A bad DLL is reported and the caller goes on with -1; a bad object ends the run in
    // malformed.
    if (dll)
      report_error("DLL '%s' not in proper format.", o->name.c_str());
    else
      malformed(o);
    return -1;
  }
  return 0;
}

// Decides whether a prototype takes effect. A function already taken from a DLL, or declared in
// the source, wins over a later one, with a warning only when it is used; null then tells the walk
// to drop the arguments. A symbol known merely from calls is filled in, and an unknown name gets a
// new symbol.
kic_symbol* prototype_function_symbol(KicObject*, KicDll* dll, const char* name, const KicDomain* domain,
                                      uint32_t flags, int min, int max, int number) {
  const char* dll_name = dll ? dll->name.c_str() : "";
  kic_symbol* f = find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME);
  if (f && f->dll) {
    if (f->used)
      report_warning(19, "Function '%s' in DLL '%s' ignored. Taken from DLL '%s'", name, dll_name,
                     f->dll->name.c_str());
    return nullptr;
  }
  if (f && f->declared) {
    if (f->used)
      report_warning(19, "Function '%s' in DLL '%s' ignored. Taken from %s(%d)", name, dll_name,
                     f->source ? f->source : "", f->line);
    return nullptr;
  }
  if (f) {
    if (f->used) {
      // These calls were recorded before the prototype was known. They are parked until the
      // arguments are chained, and after_dll_prototype then has them checked.
      moved_calls = f->calls;
      f->calls = nullptr;
    }
    f->flags = flags;
  } else {
    f = new_symbol(nullptr, name, flags, KIC_FUNCTION_NAME);
  }
  f->domain = domain;
  f->dim_count = static_cast<uint16_t>((flags & KIC_STRING) >> 2);
  // For a function the first two dimensions hold the smallest and largest argument count;
  // write_prototypes writes them from the same places.
  f->dims[0] = min;
  f->dims[1] = max;
  f->source = dll ? dll->name.c_str() : f->source;
  f->line = 0;
  f->dll = dll;
  // For a dump the function is entered under its number, which lets read_funtab find this symbol
  // again and keep its prototype data.
  if (kic_state.dump_options) {
    f->number = static_cast<uint16_t>(number);
    enter_numbered(KIC_FUNCTIONS, number, f);
    add_prototype_sorted(f, nullptr);
  }
  return f;
}

kic_symbol* prototype_argument_symbol(KicObject*, kic_symbol* previous, const char* name, const KicDomain* domain,
                                      uint32_t flags, const char*, int where_used, int ndims, const uint32_t* dims) {
  // An argument chain that already exists is followed, not extended: the existing symbol is
  // returned unchanged, and only the marks are added to it by the walk.
  if (previous->next_argument) return previous->next_argument;
  // For the first argument previous is the function, which has no scope of its own; for later ones
  // it is an argument whose scope is the function. Either way the new symbol lands in the
  // function's scope.
  kic_symbol* scope = previous->scope ? previous->scope : previous;
  kic_symbol* s = new_symbol(scope, name, flags, KIC_IDENTIFIER);
  s->domain = domain;
  s->dim_count = static_cast<uint16_t>(ndims);
  s->where_used_kind = static_cast<uint16_t>(where_used);
  for (int i = 0; i < 4; ++i) s->dims[i] = static_cast<int32_t>(dims[i]);
  s->source = scope->source;
  s->line = 0;
  chain_argument(scope, previous, s);
  return s;
}

void after_dll_prototype(kic_symbol* function) {
  KicCall* calls = moved_calls;
  // The global is cleared before the check and also when no check is installed, so the calls of
  // one function cannot be charged to the next prototype.
  moved_calls = nullptr;
  if (calls && call_check) call_check(function, calls);
}

KicDll* load_next_dll() {
  KicDll* d = kic_dll_list();
  while (d && d->read) d = d->next;
  if (!d) return nullptr;
  obj_check_sum() = 0;
  std::string logical = "{nofdlog}F_OBJ:" + d->name;
  AlStream* s = kelo_sopen(logical.c_str(), "r");
  if (!s) {
    std::perror(d->name.c_str());
    report_fatal("Can't open DLL '%s' for reading", d->name.c_str());
  }
  KicObject object;
  // Copied straight after the open, because the pointer refers to the name expanded last and
  // another expansion would change it.
  std::string path = get_last_exploded_fname_ptr();
  if (check_object_header(&object, s, d->name.c_str(), path.c_str()) != 0) {
    report_error("DLL '%s' not in proper format.", d->name.c_str());
  } else {
    read_prototypes(&object, d, prototype_function_symbol, prototype_argument_symbol, after_dll_prototype, nullptr);
  }
  sclose(s);
  // Set for a malformed DLL too. Otherwise the next call would pick the same DLL again, and a
  // caller looping until null would not end.
  d->read = 1;
  return d;
}

// ---- Sections of the dump ---------------------------------------------------------

namespace {

// Sections of `count` NUL-terminated texts: each handed to fn.
template <typename Fn>
void for_each_text(KicObject* o, int section, const char* reader, Fn fn) {
  // The count comes from the section header; running out of terminated texts before it is reached
  // is fatal.
  std::vector<uint8_t> b = read_section(o, section, reader);
  size_t pos = 0;
  for (int i = 0; i < o->header.sections[section].count; ++i) {
    std::string text;
    if (!take_text(b, &pos, &text)) malformed(o);
    fn(text);
  }
}

}  // namespace

void read_used_dlls(KicObject* o) {
  // Has to run before read_funtab, which resolves DLL functions by their number in this list.
  for_each_text(o, KOBJ_SEC_USED_DLLS, "read_used_dlls", [](const std::string& name) { add_dll_list(name.c_str()); });
}

void read_object_code(KicObject* o) { code_buffer = read_section(o, KOBJ_SEC_CODE, "read_object_code"); }

void read_symtab(KicObject* o) {
  std::vector<uint8_t> b = read_section(o, KOBJ_SEC_SYMTAB, "read_symtab");
  const int relno = static_cast<int>(o->header.relno);
  size_t pos = 0;
  for (int i = 0; i < o->header.sections[KOBJ_SEC_SYMTAB].count; ++i) {
    uint32_t flags = 0;
    if (!compiler_flags(b, pos, relno, &flags)) malformed(o);
    if (flags & KIC_EXT_SYM) report_fatal("EXT_SYM symbol type is not supported");
    KobjSymbolRecord rec;
    int64_t length = kobj_decode_symbol(b.data() + pos, b.size() - pos, relno, &rec);
    if (length < 0) malformed(o);
    // The start of the entry is kept because it becomes the symbol's offset, the key by which
    // read_domains finds the variable.
    size_t entry = pos;
    pos += static_cast<size_t>(length);
    flags &= ~WIDTH_BITS;
    std::string name;
    // This condition has to match the one in write_symbols. If they differed, a name would be
    // taken for the next entry or the reverse. Entries without a name get one from their index,
    // "<2>" for the third.
    if ((flags & KIC_EXTERN) || (o->header.object_flags & KOBJ_DEBUG)) {
      if (!take_text(b, &pos, &name)) malformed(o);
    } else {
      name = '<' + std::to_string(i) + '>';
    }
    kic_symbol* s = new_symbol(nullptr, name.c_str(), flags | KIC_IDENT_NAME, KIC_IDENTIFIER);
    int n = (flags & KIC_DD_NAME) ? 0 : rec.ndims;
    s->dim_count = static_cast<uint16_t>(n);
    // The record's dimensions are used from index 1, the symbol's from 0, so rec.dims[1] goes to
    // dims[0].
    for (int d = 1; d <= n && d <= 4; ++d) s->dims[d - 1] = static_cast<int32_t>(rec.dims[d]);
    s->offset = static_cast<int32_t>(entry);
    if (kic_state.dump_options) enter_numbered(KIC_VARIABLES, i, s);
    number_variable(s);
  }
}

void read_funtab(KicObject* o) {
  std::vector<uint8_t> b = read_section(o, KOBJ_SEC_FUNTAB, "read_funtab");
  const int relno = static_cast<int>(o->header.relno);
  size_t pos = 0;
  for (int i = 0; i < o->header.sections[KOBJ_SEC_FUNTAB].count; ++i) {
    uint32_t flags = 0;
    if (!compiler_flags(b, pos, relno, &flags)) malformed(o);
    if (flags & KIC_EXT_SYM) report_fatal("EXT_SYM symbol type is not supported");
    KobjFunctionRecord rec;
    int64_t length = read_function_from_core(b.data() + pos, b.size() - pos, relno, &rec);
    if (length < 0) malformed(o);
    // The last four bytes of the record hold its value: in a record of 8 bytes, bytes 4 to 7. It
    // is read before pos moves on.
    uint32_t value = kobj_be32(b.data() + pos + static_cast<size_t>(length) - 4);
    pos += static_cast<size_t>(length);
    std::string name;
    // The same rule as in write_functions: relno 72 names each function, relno 61 only external
    // ones unless the object was built for debugging or profiling.
    bool named =
        relno == KOBJ_RELNO_72 || (flags & KIC_EXTERN) || (o->header.object_flags & (KOBJ_DEBUG | KOBJ_PROFILE));
    if (named) {
      if (!take_text(b, &pos, &name)) malformed(o);
    } else {
      name = '<' + std::to_string(i) + '>';
    }
    kic_symbol* f = nullptr;
    if (kic_state.dump_options) {
      f = numbered_symbol(KIC_FUNCTIONS, i);
    }
    // Only a function without a numbered prototype gets a new symbol; one found above keeps its
    // arguments and domain.
    if (!f) f = new_symbol(nullptr, name.c_str(), flags | KIC_IDENT_NAME, KIC_FUNCTION_NAME);
    f->used = 1;
    // The whole flag word is compared, as the writer codes a DLL function with exactly these two
    // flags. Its value is a DLL number, otherwise it is the function's offset.
    if (flags == (KIC_FUNCTION | KIC_EXTERN))
      f->dll = dll_by_number(value);
    else
      f->offset = static_cast<int32_t>(value);
    if (kic_state.dump_options) enter_numbered(KIC_FUNCTIONS, i, f);
    number_function(f);
  }
}

void read_global_functions(KicObject* o) {
  for_each_text(o, KOBJ_SEC_GLOBFUN, "read_global_functions", [](const std::string& name) {
    number_builtin(new_symbol(nullptr, name.c_str(), 0x10000200, KIC_FUNCTION_NAME));
  });
}

void read_strings(KicObject* o) {
  std::vector<uint8_t> b = read_section(o, KOBJ_SEC_STRINGS, "read_strings");
  size_t pos = 0;
  for (int i = 0; i < o->header.sections[KOBJ_SEC_STRINGS].count; ++i) {
    if (b.size() - pos < 2 || pos > b.size()) malformed(o);
    // The stored length leaves out the NUL, unlike the counted names of the prototypes. For "abc"
    // n is 3, four more bytes must follow, and pos advances by 6: two for the length, three
    // characters and the NUL.
    size_t n = kobj_be16(b.data() + pos);
    if (b.size() - pos - 2 < n + 1) malformed(o);
    std::string text(reinterpret_cast<const char*>(b.data() + pos + 2), n);
    pos += n + 3;
    number_string(find_or_add_constant(text.c_str(), KIC_STRING_CONST));
  }
}

void read_doubles(KicObject* o) {
  for_each_text(o, KOBJ_SEC_DOUBLES, "read_doubles",
                [](const std::string& text) { number_double(find_or_add_constant(text.c_str(), KIC_DOUBLE_CONST)); });
}

void read_domains(KicObject* o, std::vector<uint8_t>* raw) {
  std::vector<uint8_t> b = read_section(o, KOBJ_SEC_DOMAINS, "read_domains");
  size_t pos = 0;
  // The loop goes by the count, so the zero byte the writer puts behind the last domain is read
  // and summed with the section but not decoded.
  for (int i = 0; i < o->header.sections[KOBJ_SEC_DOMAINS].count; ++i) {
    std::string name;
    if (!take_text(b, &pos, &name)) malformed(o);
    if (b.size() - pos < 2) malformed(o);
    size_t k = kobj_be16(b.data() + pos);
    pos += 2;
    // Compares whole words: 11 bytes left hold two offsets, so a k of 3 is malformed.
    if ((b.size() - pos) / 4 < k) malformed(o);
    const KicDomain* domain = find_domain(name.c_str());
    if (!domain) report_error("Domain '%s' not found in data dictionary.", name.c_str());
    // pos advances in the loop header, so the offsets of an unknown domain are still stepped over
    // and the next name starts at the right byte.
    for (size_t j = 0; j < k; ++j, pos += 4) {
      int32_t offset = static_cast<int32_t>(kobj_be32(b.data() + pos));
      if (!domain) continue;
      // Relies on the entry offsets stored by read_symtab, which therefore has to run first.
      for (kic_symbol* s = kic_list(KIC_VARIABLES)->head; s; s = s->next_in_section)
        if (s->offset == offset) s->domain = domain;
    }
  }
  if (raw) *raw = std::move(b);
}

void read_idents(KicObject* o) {
  for_each_text(o, KOBJ_SEC_IDENTS, "read_idents", [](const std::string& text) {
    find_or_add_constant(text.c_str(), KIC_STRING_CONST);
    add_ident_text(text.c_str());
  });
}

// Descriptions are optional: a block that is absent, short or inconsistent ends the reading
// quietly, and what was taken up to then stays. Its bytes lie outside the checksum, so the sum is
// restored on each way out.
void read_descriptions(KicObject* o) {
  global_description.clear();
  uint32_t saved = obj_check_sum();
  const KobjSection& last = o->header.sections[KOBJ_SEC_IDENTS];
  uint64_t size = file_size(o->stream);
  uint64_t at = static_cast<uint64_t>(last.start) + last.size;
  uint8_t word[4];
  if (at > size || sseek(o->stream, static_cast<int32_t>(at), SEEK_SET) < 0 ||
      read_obj_block(word, 4, o->stream) != 4) {
    obj_check_sum() = saved;
    return;
  }
  uint32_t length = kobj_be32(word);
  std::vector<uint8_t> block;
  // The four bytes of the length word were just read, so the subtraction leaves what can still
  // follow in the file. A larger length leaves the block empty and the size test below returns.
  if (length <= size - at - 4) {
    block.resize(length);
    if (read_obj_block(block.data(), static_cast<int>(length), o->stream) != static_cast<int>(length)) block.clear();
  }
  obj_check_sum() = saved;
  // 16-bit entry count, 32-bit g and g bytes of the global text, then per
  // entry a 32-bit length e, a 16-bit function number and e bytes.
  if (block.size() < 6) return;
  size_t n = kobj_be16(block.data());
  size_t pos = 2;
  uint32_t g = kobj_be32(block.data() + pos);
  pos += 4;
  if (g > block.size() - pos) return;
  // g counts the NUL the writer adds, so the string holds it as its last character.
  global_description.assign(reinterpret_cast<const char*>(block.data() + pos), g);
  pos += g;
  for (size_t i = 0; i < n; ++i) {
    if (block.size() - pos < 6) return;
    uint32_t e = kobj_be32(block.data() + pos);
    int number = kobj_be16(block.data() + pos + 4);
    pos += 6;
    if (e > block.size() - pos) return;
    for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section)
      if (f->number == number) {
        static std::vector<std::string> texts;  // descriptions live for the run
        texts.emplace_back(reinterpret_cast<const char*>(block.data() + pos), e);
        f->description = texts.back().c_str();
        break;
      }
    pos += e;
  }
}

void verify_object_checksum(KicObject* o, uint32_t running) {
  if (running == o->expected) return;
  // The quiet test is asked for by itself: "every part" (all bits) reports.
  if (kic_state.dump_options != 0xffffffffu && (kic_state.dump_options & 0x40)) kic_exit(1);
  report_fatal("Illegal checksum %d expected %d\n", static_cast<int32_t>(o->expected), static_cast<int32_t>(running));
}

void load_object_for_dump(const char* name) {
  obj_check_sum() = 0;
  std::string logical = std::string("{nofdlog}F_OBJ:") + name;
  AlStream* s = kelo_sopen(logical.c_str(), "r");
  if (!s) {
    std::perror(name);
    report_fatal("Can't open object '%s' for reading", name);
  }
  KicObject object;
  std::string path = get_last_exploded_fname_ptr();
  // Closes the stream when the function returns, after the dump and the checksum test.
  struct Closer {
    AlStream* s;
    ~Closer() { sclose(s); }
  } closer{s};
  int r = check_object_header(&object, s, name, path.c_str());
  if (r == -1) report_fatal("object '%s' not in proper format.", name);
  if (r == -2) report_fatal("object '%s' has incorrect path or name.", name);
  // The tables need their sizes before the first reader enters a symbol by number, which the
  // prototypes already do.
  alloc_number_tables(object.header.sections[KOBJ_SEC_SYMTAB].count, object.header.sections[KOBJ_SEC_FUNTAB].count);
  read_prototypes(&object, nullptr, prototype_function_symbol, prototype_argument_symbol, nullptr, nullptr);
  read_used_dlls(&object);
  read_object_code(&object);
  read_symtab(&object);
  read_funtab(&object);
  read_global_functions(&object);
  read_strings(&object);
  read_doubles(&object);
  std::vector<uint8_t> domains;
  read_domains(&object, &domains);
  read_idents(&object);
  // These sections are not decoded, but their bytes are part of the total, so they have to pass
  // through the summed reads.
  for (int i : {3, 5, 9}) read_section(&object, i, "read_object");
  // Taken once every section has been read and before the descriptions, which do not count.
  uint32_t running = obj_check_sum();
  read_descriptions(&object);
  // The dump comes before the test, so an object with a wrong checksum is still shown.
  if (dump_hook) dump_hook(&object, domains);
  verify_object_checksum(&object, running);
}
