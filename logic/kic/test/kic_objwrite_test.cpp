// The object writer: a compilation's tables written as an object file, held
// byte for byte against the independent object writer peer given the same
// content, loaded by the virtual machine's loader, written atomically (no
// file at all after a failure) and the same on every run but for the
// identifier's time and the checksum.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_finish.h"
#include "logic/kic/kic_objwrite.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"

namespace {

// One form of object to write: relno selects how flags are coded, debug adds KIC_OPT_DEBUG, and
// dll makes compile add an exported function with descriptions.
struct Variant {
  int relno;
  bool debug;
  bool dll;
};

// The values 3 and 10 recur in domain_length as type and length, so the writer's and the loader's
// view of the domain agree; change them together.
const KicDomain kDomain{"dom", 3, 10, nullptr};
const std::string kUtc = "UTC";

std::time_t fixed_clock() { return 1700000000; }  // 2023-11-14 22:13:20 UTC
// One day, one hour and one minute later is 2023-11-15 23:14:20, so day, hour and minute all
// change in the identifier while its length stays the same.
std::time_t later_clock() { return 1700000000 + 86400 + 3600 + 60; }

// ---- JSON of the peer -----------------------------------------------------------

std::string q(const std::string& text) {
  // Escapes quotes and backslashes only, so the text must not contain control characters, which
  // JSON does not allow unescaped in a string.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Big-endian bytes of v, highest first: be(300, 2) gives 0x01 0x2c. Higher bits that do not fit
// are dropped, and bytes must not exceed 4, the width of v.
std::string be(uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The items must already be JSON, quoted with q where they are strings; they are only joined here.
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

// Run-time width bit of a record's size values as the peer takes it.
uint32_t runtime_width(uint32_t kic_width) {
  if (kic_width == 0x1000) return SYM_WIDTH_FOUR;
  if (kic_width == 0x800) return SYM_WIDTH_TWO;
  return 0;
}

// Release 61 has no separate place for the marks, so they travel inside the flag word: an optional
// argument with flags 0x1 becomes 0x1000001. For other releases the flags go out unchanged.
uint32_t fold_marks(const kic_symbol* s, int relno) {
  uint32_t f = s->flags;
  if (relno == 61) {
    if (s->optional) f |= 0x1000000;
    if (s->from_dll) f |= 0x2000000;
    if (s->declared) f |= 0x20000;
  }
  return f;
}

// The object's content, taken from the compiler's tables, as the peer's spec.
std::string peer_spec(const Variant& v, const std::string& path, const std::vector<std::string>& idents) {
  std::vector<std::string> symbols, funtab, globfun, strings, doubles, domains, prototypes;
  std::vector<std::string> domain_members;
  // Position among the records actually written. It differs from s->number as soon as a symbol is
  // skipped, and the domain's member list needs the written position.
  int index = 0;
  for (kic_symbol* s = kic_list(KIC_VARIABLES)->head; s; s = s->next_in_section) {
    // A variable nobody uses is left out, unless it is external.
    if (!s->used && !(s->flags & KIC_EXTERN)) continue;
    uint32_t flags = s->flags;
    // A GLOBAL symbol is written as external too, which is why the loader later counts two
    // externals, e and g.
    if (flags & KIC_GLOBAL) flags |= KIC_EXTERN;
    // Clears bit 20 and bits 26 to 30 before the flags are mapped; the object is not meant to
    // carry them.
    flags &= 0x83efffffu;
    std::string rec = "{\"flags\": " + std::to_string(map_kic_flags(flags));
    // A local is qualified by its function, so x in f is written as "f.x".
    std::string name = s->scope ? std::string(s->scope->name) + "." + s->name : s->name;
    rec += ", \"name\": " + q(name);
    if (flags & KIC_ARRAY) {
      std::vector<std::string> dims;
      for (int i = 0; i < s->dim_count; ++i) dims.push_back(std::to_string(s->dims[i]));
      rec += ", \"dims\": " + list(dims);
    } else if (flags & KIC_STRING) {
      // A string with a domain takes the two-byte width whatever its length: ds has length 10 and
      // still gets 0x800. Without a domain the length decides, so t with 300 gets 0x800 and a
      // length of 255 would get 0.
      const uint32_t width = s->domain ? 0x800 : (s->dims[0] < 256 ? 0 : 0x800);
      rec += ", \"strlen\": " + std::to_string(s->dims[0]) + ", \"width\": " + std::to_string(runtime_width(width));
      if (s->domain) domain_members.push_back(std::to_string(index));
    }
    symbols.push_back(rec + "}");
    ++index;
  }
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section) {
    if (!f->used) continue;
    funtab.push_back("{\"flags\": " + std::to_string(SYM_FUNCTION) + ", \"offset\": " + std::to_string(f->offset) +
                     ", \"name\": " + q(f->name) + "}");
  }
  // Built-ins and doubles are listed without a test for use, unlike functions and strings; the
  // constant "never" is there to exercise that difference.
  for (kic_symbol* b = kic_list(KIC_BUILTINS)->head; b; b = b->next_in_section) globfun.push_back(q(b->name));
  for (kic_symbol* t = kic_list(KIC_STRINGS)->head; t; t = t->next_in_section)
    if (t->used) strings.push_back(q(t->name));
  for (kic_symbol* d = kic_list(KIC_DOUBLES)->head; d; d = d->next_in_section) doubles.push_back(q(d->name));
  // A single record covers all members, as kDomain is the only domain compile ever uses.
  if (!domain_members.empty()) domains.push_back("{\"name\": \"dom\", \"symbols\": " + list(domain_members) + "}");
  std::string description;
  std::string entries;
  int described = 0;
  for (KicNode* n = kic_prototypes(); n; n = n->next) {
    const kic_symbol* f = n->symbol;
    std::vector<std::string> args;
    for (const kic_symbol* a = f->next_argument; a; a = a->next_argument)
      args.push_back("{\"name\": " + q(a->name) + ", \"raw_flags\": " + std::to_string(fold_marks(a, v.relno)) + "}");
    prototypes.push_back("{\"name\": " + q(f->name) + ", \"position\": " + std::to_string(f->number) +
                         ", \"raw_flags\": " + std::to_string(fold_marks(f, v.relno)) +
                         ", \"mandatory\": " + std::to_string(f->dims[0]) + ", \"total\": " +
                         std::to_string(f->dims[1]) + ", \"args\": " + list(args) + "}");
    // An entry is a four-byte length that counts the closing zero, the function's number in two
    // bytes, the text and the zero. "Adds one" has 8 characters, so its length is 9 and the entry
    // takes 15 bytes.
    if (!n->description.empty()) {
      entries += be(static_cast<uint32_t>(n->description.size() + 1), 4) + be(f->number, 2) + n->description +
                 std::string(1, '\0');
      ++described;
    }
  }
  const std::string& global = global_description();
  // The block starts with the number of entries, then the global description, for which a bare
  // zero length stands when there is none.
  std::string body = be(static_cast<uint16_t>(described), 2);
  body += global.empty() ? be(0, 4) : be(static_cast<uint32_t>(global.size() + 1), 4) + global + std::string(1, '\0');
  body += entries;
  // The leading length does not count its own four bytes. With both descriptions set the body is 2
  // + 4 + 13 + 15 = 34 bytes; with none it is 2 + 4 = 6.
  description = be(static_cast<uint32_t>(body.size()), 4) + body;

  std::vector<std::string> id;
  for (const std::string& t : idents) id.push_back(q(t));
  uint32_t oflags = (v.debug ? uint32_t{KOBJ_DEBUG} : 0u) | (v.dll ? uint32_t{KOBJ_DLL} : 0u);
  // The code bytes are copied from the compiler's own buffer, so the comparison tests the layout
  // of the object and not the code generation.
  return "{\"relno\": " + std::to_string(v.relno) + ", \"dll\": " + (v.dll ? "true" : "false") +
         ", \"object_flags\": " + std::to_string(oflags) + ", \"path\": " + q(path) + ", \"code\": \"" +
         ksetest::hex(code_section(), static_cast<size_t>(code_section_length())) + "\", \"symbols\": " + list(symbols) +
         ", \"funtab\": " + list(funtab) + ", \"globfun\": " + list(globfun) + ", \"strings\": " + list(strings) +
         ", \"doubles\": " + list(doubles) + ", \"domains\": " + list(domains) + ", \"idents\": " + list(id) +
         ", \"prototypes\": " + list(prototypes) + ", \"description\": \"" +
         ksetest::hex(reinterpret_cast<const uint8_t*>(description.data()), description.size()) + "\"}";
}

// ---- A compilation built by hand ---------------------------------------------------

kic_symbol* variable(kic_symbol* scope, const char* name, uint32_t flags) {
  kic_symbol* v = new_symbol(scope, name, flags, KIC_IDENTIFIER, 0, 0, 0, 1);
  number_variable(v);
  return v;
}

// Pushes and drops the variable, and names it in the trailer of the
// function being compiled, as the parser does: the code of a function uses
// only the symbols its trailer names (or externals).
bool is_argument(const kic_symbol* f, const kic_symbol* v) {
  // Starts behind the function symbol itself, whose next_argument is the first argument, and
  // compares by address, not by name.
  for (const kic_symbol* a = f->next_argument; a; a = a->next_argument)
    if (a == v) return true;
  return false;
}

void use(kic_symbol* v) {
  kic_symbol* f = kic_state.current_scope;
  // Globals and the function's own locals are recorded through different calls. An argument is not
  // added at all, because it is already chained to the function: x in f is added, n in api is not.
  if (f && v->scope == nullptr)
    add_used_symbol(f, v);
  else if (f && v->scope == f && !is_argument(f, v))
    add_used_symbol2(f, v);
  // The pop keeps the stack level, so any number of uses can follow one another in a body.
  push_symbol(v);
  emit_op(OP_POP);
}

// Globals of every record form, a local, strings (one unused), a double,
// a built-in, a called function and (DLL) an exported function with its
// prototype and descriptions; then the object written.
void compile(const Variant& v, const std::string& path, bool drop_domain = false, uint32_t odd_flags = 0) {
  // The options, release and names are set before any table is filled, and the code buffer exists
  // before emit_program_frame puts the first code into it.
  kic_state.options = KIC_OPT_OBJECT | (v.debug ? uint32_t{KIC_OPT_DEBUG} : 0u);
  kic_state.release = v.relno;
  kic_state.compiling_dll = v.dll;
  kic_state.object_name = "objwrite";
  kic_state.object_path = path;
  kic_state.main_source_path = "/src/app/objwrite.kic";
  declare_predefined_functions();
  allocate_code_buffer();
  reset_statements();
  emit_program_frame();
  kic_symbol* a = variable(nullptr, "a", KIC_LONG);
  // Never passed to use, so it tests that an external variable is written even though no code
  // touches it.
  variable(nullptr, "e", KIC_LONG | KIC_EXTERN);
  kic_symbol* g = variable(nullptr, "g", KIC_LONG | KIC_GLOBAL);
  kic_symbol* t = variable(nullptr, "t", KIC_STRING);
  // Above 255, so the length needs the two-byte width.
  t->dims[0] = 300;
  kic_symbol* arr = variable(nullptr, "arr", KIC_LONG | KIC_ARRAY);
  arr->dim_count = 2;
  arr->dims[0] = 3;
  arr->dims[1] = 400;
  // Only made on request, with a flag combination that release 61 cannot code.
  kic_symbol* odd = odd_flags ? variable(nullptr, "odd", odd_flags) : nullptr;
  kic_symbol* ds = variable(nullptr, "ds", KIC_STRING);
  ds->dims[0] = 10;
  ds->domain = &kDomain;
  // The writer looks the domain up by this name. Leaving it out while ds still points at the
  // domain brings on the fatal error in the middle of writing.
  if (!drop_domain) new_symbol(nullptr, "dom", 0, KIC_DOMAIN_NAME);
  kic_symbol* hello = find_or_add_constant("hello", KIC_STRING_CONST);
  number_string(hello);
  // Numbered like "hello" but never pushed, so it must be missing from the strings section.
  kic_symbol* unused = find_or_add_constant("never", KIC_STRING_CONST);
  number_string(unused);
  kic_symbol* half = find_or_add_constant("2.5", KIC_DOUBLE_CONST);
  number_double(half);
  number_builtin(new_symbol(nullptr, "strip$", KIC_FUNCTION, KIC_FUNCTION_NAME));
  // Comes second in the object, behind the identifier that the writer makes from source path and
  // time.
  add_ident("@(#)-DX=1");

  kic_symbol* main_fn = kic_main_function();
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  number_function(f);
  add_call(main_fn, f);
  // Has to be set before use is called, which takes the function whose trailer it extends from
  // here.
  kic_state.current_scope = f;
  begin_function_body(f);
  kic_symbol* x = variable(f, "x", KIC_LONG);
  use(x);
  end_function_body(f);

  if (v.dll) {
    kic_symbol* api = new_symbol(nullptr, "api", KIC_FUNCTION | KIC_EXTERN, KIC_FUNCTION_NAME, 0, 0, 0, 1);
    api->dims[0] = 1;
    api->dims[1] = 1;
    kic_symbol* n = new_symbol(api, "n", KIC_LONG | KIC_REF_ARG, KIC_IDENTIFIER, 0, 0, 0, 1);
    // The argument is appended behind the function symbol itself, as api has no earlier argument;
    // dims above announces exactly this one.
    chain_argument(api, api, n);
    kic_state.current_scope = api;
    begin_function_body(api);
    // With api as the current scope the text becomes the description of api. The later call, made
    // with no current scope, sets the global description instead.
    set_description("Adds one", false);
    use(n);
    end_function_body(api);
    kic_state.current_scope = nullptr;
    set_description("The test DLL", false);
  }

  // The object initialiser the frame calls: empty, as the parser gives it.
  kic_symbol* init = find_symbol_by_kind(nullptr, "__initialize_object", KIC_FUNCTION_NAME);
  // The body may be empty but must exist, since the program frame calls this function.
  kic_state.current_scope = init;
  begin_function_body(init);
  end_function_body(init);

  kic_state.current_scope = main_fn;
  begin_function_body(main_fn);
  for (kic_symbol* s : {a, g, t, arr, ds}) use(s);
  if (odd) use(odd);
  // Pushes the offset that number_string gave the constant, so the numbering above has to come
  // first.
  push_string_offset(static_cast<uint32_t>(hello->offset));
  emit_op(OP_POP);
  // Calls f by its number, which number_function assigned above.
  emit_op_16(OP_S_JSR_0P, f->number);
  end_function_body(main_fn);
  kic_state.current_scope = nullptr;
  // Installed just before generation, which then runs the writer and leaves the finished file at
  // object_path.
  kic_install_object_writer(nullptr);
  generate_object_code();
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  const std::string text = ksetest::read_file(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The names come in directory order, unsorted, so callers compare a single name or the count. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> folder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Domain lookup for the loader: 0 with length and type filled in for "dom", -1 for any other name.
int domain_length(const char* name, int32_t* length, int* type) {
  if (std::strcmp(name, "dom") != 0) return -1;
  *length = 10;
  *type = 3;
  return 0;
}

class ObjectWriter : public ::testing::TestWithParam<Variant> {
 protected:
  // Both hooks are global, so TearDown clears them, along with the loader's objects and the code
  // buffer that compile allocated.
  void SetUp() override {
    kic_objwrite_set_clock(fixed_clock);
    kobj_set_domain_lookup(domain_length);
  }
  void TearDown() override {
    kic_objwrite_set_clock(nullptr);
    kobj_set_domain_lookup(nullptr);
    kobj_forget_all();
    release_code_buffer();
  }
  // Keeps the time zone at UTC for the whole test, as the expected identifier holds a formatted
  // time.
  ksetest::ScopedEnv tz_{"TZ", &kUtc};
  ksetest::TempDir dir_;
};

TEST_P(ObjectWriter, SameBytesAsThePeerAndTheLoaderTakesIt) {
  const Variant v = GetParam();
  const std::string path = dir_.file("objwrite");
  kictest::Compiler compiler;
  // Makes the C library take up the TZ value that the fixture has just set.
  tzset();
  EXPECT_EQ(compiler.run([&] { compile(v, path); }), "");
  ASSERT_TRUE(ksetest::file_exists(path));
  // Has to be checked before spec.json and the peer's output are put into the same folder.
  EXPECT_EQ(folder(dir_.path()).size(), 1u) << "no temporary left";
  const std::vector<std::string> idents = {"@(#)/src/app/objwrite.kic, 23/11/14 [22:13], From kelo", "@(#)-DX=1"};
  ASSERT_TRUE(ksetest::write_file(dir_.file("spec.json"), peer_spec(v, path, idents)));
  ksetest::RunResult r = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/test/peers/objwriter/kobjwriter.py", dir_.file("spec.json"), dir_.file("peer")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> ours = bytes_of(path), theirs = bytes_of(dir_.file("peer"));
  // Equal sizes are required first, so the loop below cannot read past the end of the peer's
  // bytes.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], theirs[i]) << "first difference at offset " << i << "\n" << ksetest::read_file(dir_.file("spec.json"));

  KobjError error{};
  // The path must be the one the object was written for, since the header holds a sum over it.
  oic* o = object_from_bytes("objwrite", path.c_str(), ours.data(), ours.size(), &error, 0, 0);
  ASSERT_NE(o, nullptr) << error.text << " " << error.detail;
  EXPECT_EQ(std::string(o->header.magic), v.dll ? "[_kic_dll_]" : "[_kic_obj_]");
  EXPECT_EQ(o->header.count_extern, 2u);  // e and the GLOBAL g
  EXPECT_EQ(o->prototype_count, v.dll ? 1 : 0);
  // Moved elsewhere, the object is refused by its path sum.
  KobjError moved{};
  EXPECT_EQ(object_from_bytes("moved", "/else/where", ours.data(), ours.size(), &moved, 1, 0), nullptr);
  EXPECT_EQ(moved.code, KOBJ_E_PATH);
}

// Four forms out of eight, chosen so that every pair of settings occurs: each release with and
// without debug and DLL, and each combination of debug and DLL once.
INSTANTIATE_TEST_SUITE_P(Forms, ObjectWriter,
                         ::testing::Values(Variant{72, false, false}, Variant{72, true, true}, Variant{61, false, true},
                                           Variant{61, true, false}));

TEST(ObjectWriterRuns, TwoRunsDifferOnlyInTheIdentTimeAndTheChecksum) {
  ksetest::ScopedEnv tz("TZ", &kUtc);
  tzset();
  ksetest::TempDir dir;
  std::vector<uint8_t> runs[2];
  // Both runs write to the same path; another path would change the path sum in the header and
  // with it a further difference.
  for (int i = 0; i < 2; ++i) {
    kictest::Compiler compiler;
    kic_objwrite_set_clock(i == 0 ? fixed_clock : later_clock);
    EXPECT_EQ(compiler.run([&] { compile(Variant{72, true, true}, dir.file("obj")); }), "");
    runs[i] = bytes_of(dir.file("obj"));
    // Frees the buffer before the next round allocates its own.
    release_code_buffer();
  }
  kic_objwrite_set_clock(nullptr);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ObjectHeader h{};
  kobj_decode_header(runs[0].data(), &h);
  const uint32_t idents = h.sections[KOBJ_SEC_IDENTS].start;
  // In the identifier the time starts after 27 characters and is 16 long, so it ends at 43, well
  // inside this window even with some bytes ahead of the text.
  const std::string first(runs[0].begin() + idents, runs[0].begin() + idents + 60);
  const size_t stamp = first.find("23/11/14 [22:13]");
  ASSERT_NE(stamp, std::string::npos) << first;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    const bool checksum = i >= KOBJ_OFFSET_CHECKSUM && i < KOBJ_OFFSET_CHECKSUM + 4;
    const bool time = i >= idents + stamp && i < idents + stamp + 16;
    if (!checksum && !time) {
      ASSERT_EQ(runs[0][i], runs[1][i]) << "offset " << i;
    }
  }
  // Without this the test would also pass if the writer ignored the clock.
  EXPECT_NE(runs[0], runs[1]);
}

// A fatal error while writing (a string variable's domain is gone) ends the
// compilation and leaves neither the object nor its temporary file; an
// object that was there before stays as it was.
TEST(ObjectWriterRuns, AFailedWriteLeavesNoHalfObject) {
  ksetest::TempDir dir;
  const std::string path = dir.file("obj");
  ASSERT_TRUE(ksetest::write_file(path, "previous object"));
  kictest::Compiler compiler;
  // The last argument drops the domain's name, so the failure comes from within the writer, after
  // the compilation itself has gone through.
  const std::string out = compiler.run([&] { compile(Variant{72, false, false}, path, true); });
  EXPECT_NE(out.find("Fatal Error: Domain 'dom' not found."), std::string::npos) << out;
  EXPECT_NE(out.find("ENDED"), std::string::npos);
  EXPECT_EQ(ksetest::read_file(path), "previous object");
  // Exactly one name, so no temporary file was left beside the old object.
  EXPECT_EQ(folder(dir.path()), std::vector<std::string>{"obj"});
  release_code_buffer();
}

// A relno-61 object cannot code a flag word its flag table lacks: the
// symbol is reported, and the failed compilation leaves no object.
TEST(ObjectWriterRuns, AnUncodableSymbolIsAnErrorAndNoObject) {
  ksetest::TempDir dir;
  kictest::Compiler compiler;
  // Both type bits in one word give the 3 that the message prints.
  const std::string out = compiler.run([&] { compile(Variant{61, false, false}, dir.file("obj"), false, KIC_LONG | KIC_DOUBLE); });
  EXPECT_NE(out.find("Error: Illegal symbol 'odd' in object. flag 00000000003"), std::string::npos) << out;
  // This error is counted and not fatal, so the writer must hold back the object because of the
  // count.
  EXPECT_EQ(kic_state.error_count, 1);
  EXPECT_TRUE(folder(dir.path()).empty());
  release_code_buffer();
}

// A folder that cannot be made (a plain file is in the way): the fatal
// diagnostic names the path, and nothing is written.
TEST(ObjectWriterRuns, AFolderThatCannotBeMadeIsAFatalError) {
  ksetest::TempDir dir;
  ASSERT_TRUE(ksetest::write_file(dir.file("plain"), "a file"));
  kictest::Compiler compiler;
  const std::string out = compiler.run([&] { compile(Variant{72, false, false}, dir.file("plain/obj")); });
  EXPECT_NE(out.find("Fatal Error: Can't open output file '" + dir.file("plain/obj") + "'."), std::string::npos) << out;
  // The file in the way is still there, and nothing was created beside it.
  EXPECT_EQ(folder(dir.path()), std::vector<std::string>{"plain"});
  release_code_buffer();
}

}  // namespace
