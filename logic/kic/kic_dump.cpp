// Object dump and instruction listing: the parts of an object that the dump
// options word selects, printed from the compiler's tables after the object
// reader has filled them, and the code as one line per instruction, its
// operands named through the same tables. Every operand is read within the
// instruction's length, which is checked against the code first.
#include "logic/kic/kic_dump.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_objread.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace {

// Set by kic_set_dump_flag_test and read by dump_object. Zero means the object flags are printed;
// a non-zero mask turns the flags branch into a test that ends the program with a status.
uint32_t flag_test = 0;
// Shared between banner and dump_object: true until the first heading of a dump is out, so that
// the blank line separates headings but does not precede the first one.
bool first_banner = true;

// A part counts as selected when its bit is set in the options word. With options 0x9, for
// example, the code (0x1) and the tables (0x8) are selected and the header (0x10) is not.
bool selected(uint32_t part) {
  const uint32_t o = kic_state.dump_options;
  return o == KIC_DUMP_ALL || (o & part) != 0;
}

// Builds a heading 72 characters wide: 27 dashes, the title, then dashes for the rest. "GENERAL
// INFO" has 12 characters, so 72 - 39 = 33 dashes follow it; a title of 45 characters or more gets
// none.
void banner(const char* title) {
  std::string line;
  if (!first_banner) line += "\n";
  first_banner = false;
  line += std::string(27, '-');
  line += title;
  size_t used = 27 + std::strlen(title);
  if (used < 72) line += std::string(72 - used, '-');
  std::printf("%s\n", line.c_str());
}

// The object flags as "1=NOTRANSACTIONS  4=PROFILE  ..." in the order of
// the table.
std::string flag_items(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } items[] = {{KOBJ_NOTRANSACTIONS, "NOTRANSACTIONS"},
               {KOBJ_PROFILE, "PROFILE"},
               {KOBJ_DEBUG, "DEBUG"},
               {KOBJ_DLL, "DLL"},
               {KOBJ_STICKY, "STICKY"}};
  std::string text;
  // Each item carries its own two trailing spaces, so no separator logic is needed. Bits that are
  // not in the table are skipped, and a word with none of these bits gives an empty text.
  for (const auto& item : items)
    if (flags & item.bit) text += std::to_string(item.bit) + "=" + item.name + "  ";
  return text;
}

void print_flags_line(const ObjectHeader& h) { std::printf("object_flags\t= %s\n", flag_items(h.object_flags).c_str()); }

void print_type_words(const kic_symbol* s) {
  const uint32_t f = s->flags;
  if (f & KIC_COMMON) std::printf(" common");
  if (f & KIC_EXTERN) std::printf(" extern");
  if (f & KIC_STATIC) std::printf(" static");
  if (f & KIC_GLOBAL) std::printf(" global");
  // Const wins over ref: an argument that carries both flags is printed as const alone.
  if ((f & KIC_REF_ARG) && !(f & KIC_CONST_ARG)) std::printf(" ref");
  if (f & KIC_CONST_ARG) std::printf(" const");
  if (f & KIC_DD_NAME) std::printf(" DD_NAME");
  if (f & KIC_TABLE) std::printf(" table");
  // The type is a single word chosen in this order. A domain hides the base type, so a long with a
  // domain prints the domain name and not "long".
  if (s->domain) {
    std::printf(" domain %s", s->domain->name);
  } else if (f & KIC_LONG) {
    std::printf(" long");
  } else if (f & KIC_DOUBLE) {
    std::printf(" double");
  } else if (f & (uint32_t{KIC_STRING} | KIC_VSS_STRING)) {
    std::printf(" string");
  } else if (f & (KIC_ENUM | KIC_BITSET)) {
    std::printf(" bset");
  }
}

void print_dimensions(const kic_symbol* s) {
  // At most four dimensions are printed, whatever dim_count says.
  const int n = s->dim_count < 4 ? s->dim_count : 4;
  const bool string = (s->flags & (uint32_t{KIC_STRING} | KIC_VSS_STRING)) != 0;
  // For a string with a domain the first dimension is left out. Dimensions 4 and 20 then print as
  // "(20)", and a single dimension prints nothing because first reaches n.
  const int first = string && s->domain ? 1 : 0;
  if (first >= n) return;
  const bool by_reference = (s->flags & KIC_REF_ARG) != 0;
  std::printf("(");
  for (int i = first; i < n; ++i) {
    if (i > first) std::printf(",");
    // Arguments by reference show the number of dimensions but not their sizes, so two dimensions
    // come out as "(,)".
    if (!by_reference) std::printf("%d", s->dims[i]);
  }
  std::printf(")");
}

void print_attributes(const kic_symbol* s) {
  const uint32_t f = s->flags;
  if (f & KIC_FIXED) std::printf(" fixed");
  if ((f & KIC_BASED) && !(f & KIC_REF_ARG)) std::printf(" based");
  if (f & KIC_VSS_STRING) std::printf(" mb");
  if (f & KIC_WHERE_USED) std::printf(" whereused %d", s->where_used_kind);
}

void print_header(const KicObject* o) {
  const ObjectHeader& h = o->header;
  banner("GENERAL INFO");
  std::printf("Object\t\t= %s\n", o->name.c_str());
  std::printf("Pathname\t= %s\n", o->path.c_str());
  banner("OBJECT HEADER");
  std::printf("Magic\t\t= %s\n", h.magic);
  std::printf("relno\t\t= %d\n", static_cast<int32_t>(h.relno));
  std::printf("bytesheader\t= %d\n", static_cast<int32_t>(h.bytesheader));
  // Just the low 16 bits of the options word are shown; the higher bits are masked off before
  // printing.
  std::printf("options\t\t= %d\n", static_cast<int32_t>(h.options & 0xffff));
  print_flags_line(h);
  std::printf("count_extern\t= %d\n", static_cast<int32_t>(h.count_extern));
  std::printf("obj_revision\t= %d\n", static_cast<int32_t>(h.obj_revision));
  std::printf("fsm\t\t= %d\n", static_cast<int32_t>(h.fsm));
  // The rows are picked by section index and the indexes are not contiguous: 3, 5 and 9 have no
  // row. The tabs in the labels keep the equals signs aligned.
  static const struct {
    int section;
    const char* label;
  } rows[] = {{0, "prototypes\t"}, {1, "used DLL's\t"}, {2, "object\t\t"}, {4, "symtab\t\t"},  {6, "funtab\t\t"},
              {7, "glob fun\t"},   {8, "strings\t\t"},  {10, "doubles\t\t"}, {11, "domains\t\t"}, {12, "idents\t\t"}};
  for (const auto& r : rows) {
    const KobjSection& s = h.sections[r.section];
    std::printf("%s= start: %-6d size: %-6d count: %d\n", r.label, static_cast<int32_t>(s.start),
                static_cast<int32_t>(s.size), s.count);
  }
}

void print_prototype(const kic_symbol* f, bool with_description) {
  std::printf("function");
  print_type_words(f);
  std::printf(" %s(\n\t", f->name);
  // For a function symbol the first two dims hold the least and greatest argument counts, not
  // array sizes.
  const int min = f->dims[0], max = f->dims[1];
  int index = 0;
  for (const kic_symbol* a = f->next_argument; a; a = a->next_argument, ++index) {
    if (index > 0) std::printf(",\n\t");
    // Arguments from index min onward are optional and go in brackets. With min 1 and two
    // arguments, the first is printed plainly and the second as " [ ... ]".
    const bool optional = index >= min;
    if (optional) std::printf(" [");
    print_type_words(a);
    std::printf(" %s", a->name);
    print_dimensions(a);
    print_attributes(a);
    if (optional) std::printf(" ]");
  }
  // A greatest count of 255 stands for an open argument list, shown as "...". The comma and line
  // break are needed only when at least one declared argument came before it.
  if (max == 255) std::printf(index > 0 ? ",\n\t ..." : " ...");
  std::printf(" )\n\n");
  if (with_description) std::printf("%s\n", f->description ? f->description : "");
}

void print_used_dlls() {
  banner("USED DLL'S");
  for (KicDll* d = kic_dll_list(); d; d = d->next) std::printf("Used DLL\t= %s\n", d->name.c_str());
  // The hints are left out when the tables are dumped too, because print_tables puts the same DLL
  // hint beside each function that has one.
  if (kic_state.dump_options == KIC_DUMP_ALL || (kic_state.dump_options & KIC_DUMP_TABLES)) return;
  banner("DLL HINTS");
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section)
    if (f->dll) std::printf("function %-25s (Hint: Located in DLL: %s)\n", f->name, f->dll->name.c_str());
}

void print_tables() {
  banner("SYMBOL TABLE");
  for (kic_symbol* s = kic_list(KIC_VARIABLES)->head; s; s = s->next_in_section) {
    std::printf("%-3d", s->number);
    print_type_words(s);
    std::printf(" %s", s->name);
    print_dimensions(s);
    print_attributes(s);
    std::printf("\n");
  }
  banner("FUNCTION TABLE");
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section) {
    std::printf("%-3d %s", f->number, f->name);
    if (f->dll) std::printf("\t(Hint: Located in DLL: %s)", f->dll->name.c_str());
    std::printf("\n");
  }
  // The lists from here on get a heading only when they have entries, whereas the symbol and
  // function tables above print theirs even when empty.
  if (kic_list(KIC_BUILTINS)->head) {
    banner("GLOBAL FUNCTIONS");
    for (kic_symbol* s = kic_list(KIC_BUILTINS)->head; s; s = s->next_in_section) std::printf("%s\n", s->name);
  }
  if (kic_list(KIC_STRINGS)->head) {
    banner("STRING CONSTANTS");
    for (kic_symbol* s = kic_list(KIC_STRINGS)->head; s; s = s->next_in_section) std::printf("\"%s\"\n", s->name);
  }
  if (kic_list(KIC_DOUBLES)->head) {
    banner("DOUBLE CONSTANTS");
    for (kic_symbol* s = kic_list(KIC_DOUBLES)->head; s; s = s->next_in_section) std::printf("%s\n", s->name);
  }
}

// The domain names of the raw domain section (the reader checked its
// entries; a short one ends the list).
void print_domains(const KicObject* o, const std::vector<uint8_t>& raw) {
  const int count = o->header.sections[KOBJ_SEC_DOMAINS].count;
  if (count == 0) return;
  banner("DOMAINS");
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    if (pos >= raw.size()) return;
    // An entry is a name, a two-byte big-endian count and that many four-byte values. A negative
    // name length means no complete name is left, and the list ends there.
    int64_t n = kobj_name_length(raw.data() + pos, raw.size() - pos);
    if (n < 0) return;
    std::printf("%s\n", reinterpret_cast<const char*>(raw.data() + pos));
    pos += static_cast<size_t>(n);
    if (raw.size() - pos < 2) return;
    size_t k = kobj_be16(raw.data() + pos);
    pos += 2;
    // Compares the whole four-byte values still available with the count before skipping them.
    // With 10 bytes left there is room for 2 values, so a count of 3 ends the list.
    if ((raw.size() - pos) / 4 < k) return;
    pos += 4 * k;
  }
}

void print_code() {
  banner("ASSEMBLER CODE");
  // The listing goes through a second stream with its own buffer on the same output. Without this
  // flush, the headings still held by stdout could appear after the code.
  std::fflush(stdout);
  // The descriptor is duplicated so that the fclose at the end closes the copy and leaves stdout
  // usable for whatever is printed later.
  int fd = dup(STDOUT_FILENO);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    // When dup worked but fdopen did not, no stream owns the descriptor, so it is closed by hand.
    // The code below needs a valid stream and depends on report_fatal not returning.
    if (fd >= 0) close(fd);
    report_fatal("Can't re-open stdout");
  }
  const std::vector<uint8_t>& code = kic_object_code();
  list_code(out, code.data(), code.size());
  std::fclose(out);
}

// ---- Listing ------------------------------------------------------------------

[[noreturn]] void bad_code() { report_fatal("ERROR IN OBJECT CODE"); }

// Both family tests are range checks, so they hold only while the opcodes of a family stay
// consecutive and new ones are placed between the two ends.
bool is_s_jsr(uint8_t op) { return op >= OP_S_JSR && op <= OP_S_JSR_0P; }
bool is_i_jsr(uint8_t op) { return op >= OP_I_JSR && op <= OP_I_JSR_0P; }

// A variable operand: a string constant quoted, a local with its function.
std::string variable_text(uint32_t number) {
  const kic_symbol* s = symbol_by_number_fast(static_cast<int32_t>(number), KIC_VARIABLES);
  if (s->kind == KIC_STRING_CONST) return '"' + std::string(s->name) + '"';
  // A variable whose scope is not the global one is qualified by it: x in function main is listed
  // as "main.x". Without a scope, or in the global one, the bare name is used.
  if (s->scope && s->scope != kic_state.global_scope) return std::string(s->scope->name) + "." + s->name;
  return s->name;
}

std::string function_by_number(uint32_t number) {
  return symbol_by_number_fast(static_cast<int32_t>(number), KIC_FUNCTIONS)->name;
}

// The function whose code starts at offset, or "[offset]".
std::string function_at(int64_t offset) {
  // The range test comes before the narrowing cast; otherwise an offset outside 32 bits could wrap
  // to a different value and match an unrelated function.
  const kic_symbol* f = offset >= 0 && offset <= INT32_MAX ? symbol_by_offset(static_cast<int32_t>(offset)) : nullptr;
  if (f) return f->name;
  return '[' + std::to_string(offset) + ']';
}

const char* builtin_name(uint32_t number) {
  return symbol_by_number(static_cast<int32_t>(number), KIC_BUILTINS)->name;
}

const char* string_at(uint32_t offset) { return string_by_offset(static_cast<int32_t>(offset))->name; }

void list_sub_link(FILE* out, const uint8_t* q, size_t n) {
  const int args = q[5];
  const int locals = kobj_be16(q + 6), externals = kobj_be16(q + 8);
  // The references are two bytes each and follow the fixed head. Two arguments, one local and one
  // external need 8 bytes after it; if the instruction has fewer, listing stops before any is
  // read.
  const uint64_t refs = static_cast<uint64_t>(args) + locals + externals;
  if ((n - KOBJ_TRAILER_HEAD) / 2 < refs) bad_code();
  std::fprintf(out, "   %d arguments, %d locals, %d externs/global/statics:\n", args, locals, externals);
  // One pointer runs through all three loops, so their order must match the stored order:
  // arguments, then locals, then externals.
  const uint8_t* r = q + KOBJ_TRAILER_HEAD;
  for (int i = 0; i < args; ++i, r += 2) {
    const uint32_t ref = kobj_be16(r);
    // The low 15 bits are the variable number; the by-reference mark is kept outside them and has
    // to be masked off before the lookup. That mark takes precedence over the symbol's const flag.
    const kic_symbol* s = symbol_by_number_fast(static_cast<int32_t>(ref & 0x7fff), KIC_VARIABLES);
    const char* how = (ref & KOBJ_REF_BY_REFERENCE) ? "\t\t   (ref)     "
                      : (s->flags & KIC_CONST_ARG)  ? "\t\t   (const)   "
                                                    : "\t\t   (val)     ";
    std::fprintf(out, "%s%s\n", how, s->name);
  }
  for (int i = 0; i < locals; ++i, r += 2)
    std::fprintf(out, "\t\t   (loc)     %s\n", symbol_by_number_fast(kobj_be16(r), KIC_VARIABLES)->name);
  for (int i = 0; i < externals; ++i, r += 2) {
    const kic_symbol* s = symbol_by_number_fast(kobj_be16(r), KIC_VARIABLES);
    const char* how = (s->flags & KIC_STATIC) ? "(static)  " : (s->flags & KIC_EXTERN) ? "(extern)  " : "(global)  ";
    std::fprintf(out, "\t\t   %s%s\n", how, s->name);
  }
}

// SWITCH_T: the sizes were checked by sizeof_instruction.
void list_switch(FILE* out, const uint8_t* q, size_t position) {
  // Behind the opcode come the selector (a kind byte and its operand), four kind-and-value pairs,
  // the key and target kinds, and then the entries. The pointer must step over each piece by its
  // kind's size to find the next.
  const uint8_t* p = q + 1;
  const int selector_kind = *p;
  p += 1 + kobj_operand_size(selector_kind);
  int64_t values[4];
  for (int64_t& v : values) {
    const int n = kobj_operand_size(*p);
    const uint32_t raw = kobj_be(p + 1, n);
    // Four-byte operands are signed and shorter ones unsigned: 0xffffffff reads as -1, while a
    // single byte 0xff reads as 255.
    v = n == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
    p += 1 + n;
  }
  const int key_kind = p[0], target_kind = p[1];
  p += 2;
  const int ks = kobj_operand_size(key_kind), ts = kobj_operand_size(target_kind);
  // The first value is the number of entries; a negative one is taken as an empty table.
  const int64_t count = values[0] < 0 ? 0 : values[0];
  const int64_t at = static_cast<int64_t>(position);
  // Branch target 0 is the default and entry i uses target i + 1. Both are relative to the start
  // of this instruction, so its position is added to print absolute offsets.
  const int64_t fallback = at + kobj_branch_target(q, 0);
  std::fprintf(out, "\n\tType arg:  %d\n", selector_kind);
  std::fprintf(out, "\tDept:      %d\n", static_cast<int32_t>(count));
  std::fprintf(out, "\tDefault:   %d\n", static_cast<int32_t>(fallback));
  std::fprintf(out, "\tSubtract:  %d\n", static_cast<int32_t>(values[2]));
  std::fprintf(out, "\tDivide:\t   %d\n", static_cast<int32_t>(values[3]));
  std::fprintf(out, key_kind == 0 ? "\tJump    -> addr\n" : "\tSearch  -> addr\n");
  std::fprintf(out, "\t---------------\n");
  const bool strings = key_kind >= KIND_STR8 && key_kind <= KIND_STR24;
  // A divisor of zero is treated as 1, so that the case values below are not all multiplied down
  // to the same number.
  const int64_t step = values[3] == 0 ? 1 : values[3];
  for (int64_t i = 0; i < count; ++i, p += ks + ts) {
    const int64_t target = at + kobj_branch_target(q, static_cast<uint32_t>(i + 1));
    if (strings) {
      std::fprintf(out, "\t        -> %-5d \"%s\"\n", static_cast<int32_t>(target), string_at(kobj_be(p, ks)));
    } else if (key_kind == KIND_DOUBLE8 || key_kind == KIND_DOUBLE16) {
      const char* text = symbol_by_number(static_cast<int32_t>(kobj_be(p, ks)), KIC_DOUBLES)->name;
      std::fprintf(out, "\t%-5s   -> %-5d\n", text, static_cast<int32_t>(target));
    } else {
      int64_t value;
      if (key_kind == 0) {
        // In a jump table the case value follows from the entry's index. With subtract 10 and
        // divide 5, entry 2 is printed as 10 + 2 * 5 = 20.
        value = values[2] + i * step;
      } else {
        const uint32_t raw = kobj_be(p, ks);
        // In a search table the stored key is the reduced value, so the reduction is undone: key 3
        // with subtract 10 and divide 5 is printed as 25.
        value = (ks == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw)) * step + values[2];
      }
      std::fprintf(out, "\t%-5d   -> %-5d\n", static_cast<int32_t>(value), static_cast<int32_t>(target));
    }
  }
}

}  // namespace

void kic_set_dump_flag_test(uint32_t flags) { flag_test = flags; }

void dump_object(KicObject* o, const std::vector<uint8_t>& domains) {
  const uint32_t options = kic_state.dump_options;
  // Reset here because the marker outlives a single dump; a second call would otherwise start with
  // a blank line.
  first_banner = true;
  if (selected(KIC_DUMP_HEADER)) {
    print_header(o);
  } else if (options & KIC_DUMP_FLAGS) {
    // Reached only when the header is not selected, since print_header shows the flags itself.
    // With a test mask of 0x6, object flags 0x7 give status 0 and 0x2 give status 1, and none of
    // the parts below is printed.
    if (flag_test) kic_exit((o->header.object_flags & flag_test) == flag_test ? 0 : 1);
    banner("OBJECT FLAGS");
    print_flags_line(o->header);
  }
  const std::string& description = kic_object_description();
  if (selected(KIC_DUMP_DESCRIPTIONS) && !description.empty()) {
    banner("DLL USAGE DESCRIPTION");
    std::printf("%s\n", description.c_str());
  }
  if (selected(KIC_DUMP_PROTOTYPES) && kic_prototypes()) {
    banner("DLL PROTOTYPES");
    for (KicNode* n = kic_prototypes(); n; n = n->next) print_prototype(n->symbol, selected(KIC_DUMP_DESCRIPTIONS));
  }
  if (selected(KIC_DUMP_USED_DLLS)) print_used_dlls();
  if (selected(KIC_DUMP_TABLES)) print_tables();
  // Domains have no bit of their own, so the comparison is with the full options word and not
  // through selected.
  if (options == KIC_DUMP_ALL) print_domains(o, domains);
  if (selected(KIC_DUMP_IDENTS)) {
    banner("OBJECT IDENTS");
    for (KicNode* n = kic_idents(); n; n = n->next) std::printf("%s\n", n->text.c_str());
  }
  if (selected(KIC_DUMP_CODE)) print_code();
  std::fflush(stdout);
}

FILE* open_listing(const char* object_name, const char* source_path) {
  FILE* out = std::fopen(object_name, "w");
  if (!out) {
    // perror comes first so that the system's reason is reported before report_fatal ends the run.
    // On success the caller owns the stream and has to close it.
    std::perror(object_name);
    report_fatal("Can't open output file '%s'.\n", object_name);
  }
  std::fprintf(out, "Instructions from programm: %s\n\n", source_path);
  return out;
}

void list_code(FILE* out, const uint8_t* code, size_t length) {
  for (size_t position = 0; position < length;) {
    size_t next = list_instruction(out, code, length, position);
    // An unchanged position ends the loop, so that it cannot repeat the same instruction forever.
    if (next == position) break;
    position = next;
  }
}

size_t list_instruction(FILE* out, const uint8_t* code, size_t length, size_t position) {
  if (position >= length) return position;
  const uint8_t* q = code + position;
  // The size is measured against the bytes that remain. The operand reads below use fixed
  // distances from q and rely on this check having passed.
  const int64_t size = sizeof_instruction(q, length - position);
  if (size <= 0) {
    // Pushes out the lines already listed, so that the output shows how far the code was readable
    // before the error message.
    std::fflush(out);
    bad_code();
  }
  const size_t n = static_cast<size_t>(size);
  const uint8_t op = q[0];
  const int pos = static_cast<int>(position);
  if (op == OP_SUB_TEXT) {
    // A function's text instruction gets a heading, looked up by code offset. If no function
    // symbol starts here, the offset itself is printed in brackets.
    const kic_symbol* f = symbol_by_offset(pos);
    if (f)
      std::fprintf(out, "\nfunction %s:\n", f->name);
    else
      std::fprintf(out, "\nfunction [%d]:\n", pos);
  }
  std::fprintf(out, "%5d\t%-8s", pos, kobj_itab[op].mnemonic);
  switch (kobj_itab[op].format) {
    case KOBJ_FMT_NONE: std::fprintf(out, "\n"); break;
    case KOBJ_FMT_VAR16:
      // The same 16-bit format carries three kinds of number: a function for the S_JSR family, a
      // plain number for PUSH_PR, and a variable otherwise. The opcode decides which table is
      // used.
      if (is_s_jsr(op))
        std::fprintf(out, "   %s\n", function_by_number(kobj_be16(q + 1)).c_str());
      else if (op == OP_PUSH_PR)  // a predefined variable of the machine, by its number
        std::fprintf(out, "   %d\n", kobj_be16(q + 1));
      else
        std::fprintf(out, "   %s\n", variable_text(kobj_be16(q + 1)).c_str());
      break;
    case KOBJ_FMT_VAR8: std::fprintf(out, "   %s\n", variable_text(q[1]).c_str()); break;
    case KOBJ_FMT_BRANCH:
    case KOBJ_FMT_FORWARD:
    case KOBJ_FMT_BACKWARD:
      // Branch distances count from the start of the instruction: at position 100, a distance of
      // -20 is listed as 80.
      std::fprintf(out, "   %d\n", static_cast<int32_t>(pos + kobj_branch_target(q, 0)));
      break;
    case KOBJ_FMT_CALL_FORWARD:
    case KOBJ_FMT_CALL_BACKWARD: std::fprintf(out, "   %s\n", function_at(pos + kobj_branch_target(q, 0)).c_str()); break;
    case KOBJ_FMT_ARGC_CALL_FORWARD:
    case KOBJ_FMT_ARGC_CALL_BACKWARD:
      std::fprintf(out, "   %s   %d\n", function_at(pos + kobj_branch_target(q, 0)).c_str(), q[1]);
      break;
    case KOBJ_FMT_BUILTIN8: std::fprintf(out, "   %s\n", builtin_name(q[1])); break;
    case KOBJ_FMT_BUILTIN16: std::fprintf(out, "   %s\n", builtin_name(kobj_be16(q + 1))); break;
    case KOBJ_FMT_BUILTIN8_ARGC: std::fprintf(out, "   %s   %d\n", builtin_name(q[1]), q[2]); break;
    case KOBJ_FMT_BUILTIN16_ARGC: std::fprintf(out, "   %s   %d\n", builtin_name(kobj_be16(q + 1)), q[3]); break;
    case KOBJ_FMT_VAR16_VAR16:
      std::fprintf(out, "   %s", variable_text(kobj_be16(q + 1)).c_str());
      std::fprintf(out, "   %s\n", variable_text(kobj_be16(q + 3)).c_str());
      break;
    case KOBJ_FMT_VAR8_VAR8:
      std::fprintf(out, "   %s", variable_text(q[1]).c_str());
      std::fprintf(out, "   %s\n", variable_text(q[2]).c_str());
      break;
    case KOBJ_FMT_ARGC_INDEX: {
      // The argument count is the byte before the index. The index refers to a variable for the
      // I_JSR family and to a function otherwise.
      const uint32_t index = kobj_be16(q + 2);
      std::string name = is_i_jsr(op) ? variable_text(index) : function_by_number(index);
      std::fprintf(out, "   %s   %d\n", name.c_str(), q[1]);
      break;
    }
    // Bytes 1 to 4 hold the size and bytes 5 and 6 the function number, the same two bytes that
    // finish_object_code fills in after renumbering.
    case KOBJ_FMT_SUB_TEXT: std::fprintf(out, "   size(%d) funnr <%d>\n", static_cast<int32_t>(kobj_be32(q + 1)), kobj_be16(q + 5)); break;
    case KOBJ_FMT_SUB_LINK: list_sub_link(out, q, n); break;
    case KOBJ_FMT_VALUE8: std::fprintf(out, "   %d\n", q[1]); break;
    case KOBJ_FMT_VALUE16: std::fprintf(out, "   %d\n", kobj_be16(q + 1)); break;
    case KOBJ_FMT_VALUE32: std::fprintf(out, "   %u\n", kobj_be32(q + 1)); break;
    case KOBJ_FMT_DOUBLE8: std::fprintf(out, "   %s\n", symbol_by_number(q[1], KIC_DOUBLES)->name); break;
    case KOBJ_FMT_DOUBLE16: std::fprintf(out, "   %s\n", symbol_by_number(kobj_be16(q + 1), KIC_DOUBLES)->name); break;
    case KOBJ_FMT_STRING8: std::fprintf(out, "   \"%s\"\n", string_at(q[1])); break;
    case KOBJ_FMT_STRING16: std::fprintf(out, "   \"%s\"\n", string_at(kobj_be16(q + 1))); break;
    case KOBJ_FMT_STRING24: std::fprintf(out, "   \"%s\"\n", string_at(kobj_be(q + 1, 3))); break;
    case KOBJ_FMT_LINE:
      std::fprintf(out, "   %d", kobj_be16(q + 1));
      std::fprintf(out, "   %s\n", string_at(kobj_be(q + 3, 3)));
      break;
    case KOBJ_FMT_SWITCH_T: list_switch(out, q, position); break;
    default:
      // The mnemonic has already been written, so the line is ended and flushed before the fatal
      // message.
      std::fprintf(out, "\n");
      std::fflush(out);
      bad_code();
  }
  // Flushed per instruction, so that each finished line is out even if a later one ends the
  // program.
  std::fflush(out);
  return position + n;
}
