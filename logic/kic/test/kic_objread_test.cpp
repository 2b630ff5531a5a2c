// Object reader: DLL prototypes read into the symbol tables, the choice
// between DLLs defining one function, and whole objects for the dump with
// their checksum, on objects made by the independent object writer peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_objread.h"
#include "logic/kic/test/kic_test_util.h"

using kictest::Compiler;

namespace {

// The expander is installed as a plain function pointer and can capture nothing, so the fixture
// hands it the folder through this variable.
std::string object_dir;

// "{nofdlog}F_OBJ:name" names a file of the test's object folder.
int expander(const char*, const char* name, char* out, size_t out_size, int, int index) {
  // One candidate is offered for a name, at index 0; returning 0 for a higher index reports that
  // there is no further one.
  if (index > 0) return 0;
  const char* prefix = "{nofdlog}F_OBJ:";
  // "{nofdlog}F_OBJ:dlla" becomes object_dir + "/dlla", while a name without the prefix passes
  // through unchanged.
  std::string path = std::strncmp(name, prefix, std::strlen(prefix)) == 0
                         ? object_dir + "/" + (name + std::strlen(prefix))
                         : std::string(name);
  std::snprintf(out, out_size, "%s", path.c_str());
  return 1;
}

class KicObjread : public testing::Test {
 protected:
  void SetUp() override {
    // Set ahead of the expander, which reads it on each call. The hook is global and outlives the
    // test, so TearDown has to take it out again.
    object_dir = dir_.path();
    al_set_fname_expander(expander);
  }
  void TearDown() override { al_set_fname_expander(nullptr); }
  // Copies the peer's object `name` into the object folder.
  void make(const std::string& name) { put(name, ksetest::read_file(std::string(KIC_FIXTURES) + "/" + name)); }
  std::string bytes(const std::string& name) { return ksetest::read_file(dir_.file(name)); }
  // Overwrites the file, so a test can fetch an object with make, alter its bytes and put it back
  // under the same name.
  void put(const std::string& name, const std::string& data) { ksetest::write_file(dir_.file(name), data); }
  ksetest::TempDir dir_;
};

TEST_F(KicObjread, DllPrototypesResolveCalls) {
  make("dlla");
  make("dllb");
  kictest::Compiler compiler;
  // The listing order matters: both DLLs define fa, and the one read first keeps it.
  add_dll_list("dlla");
  add_dll_list("dllb");
  kic_symbol* fa = new_symbol(nullptr, "fa", 0, KIC_FUNCTION_NAME);
  // No load_next_dll call is needed before this: fa is bound to its DLL when the call returns, and
  // dllb is still unread, as the later load shows.
  number_function(fa);
  ASSERT_TRUE(is_resolved(fa));
  ASSERT_NE(fa->dll, nullptr);
  EXPECT_EQ(fa->dll->name, "dlla");
  // On a function symbol dims[0] holds the mandatory arguments and dims[1] the total, which is
  // also how peer_spec in the writer test reads them.
  EXPECT_EQ(fa->dims[0], 1);
  EXPECT_EQ(fa->dims[1], 1);
  ASSERT_NE(fa->next_argument, nullptr);
  EXPECT_STREQ(fa->next_argument->name, "x");
  EXPECT_EQ(fa->next_argument->scope, fa);

  // The test itself made only fa, so fv and fw can be found only because the reader also enters
  // prototypes that nothing has called yet.
  kic_symbol* fv = find_symbol_by_kind(nullptr, "fv", KIC_FUNCTION_NAME);
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fv->dim_count, 1);  // string result
  EXPECT_EQ(fv->dims[1], 255);
  ASSERT_NE(fv->next_argument, nullptr);
  ASSERT_NE(fv->next_argument->next_argument, nullptr);
  EXPECT_EQ(fv->next_argument->next_argument->dims[0], 30);
  // The chain ends after two arguments although dims[1] is 255, so code that walks arguments must
  // stop at null and not count up to dims[1].
  EXPECT_EQ(fv->next_argument->next_argument->next_argument, nullptr);

  kic_symbol* fw = find_symbol_by_kind(nullptr, "fw", KIC_FUNCTION_NAME);
  ASSERT_NE(fw, nullptr);
  EXPECT_EQ(fw->next_argument->where_used_kind, 2);
  EXPECT_TRUE(fw->next_argument->flags & KIC_WHERE_USED);

  // The second DLL's fa is ignored, with warning 19 because fa is used.
  EXPECT_NE(load_next_dll(), nullptr);
  // Null means that the list is used up, not that a DLL failed to load.
  EXPECT_EQ(load_next_dll(), nullptr);
  EXPECT_EQ(fa->dll->name, "dlla");
  // The whole text is compared, so a second message of any kind would fail here too.
  EXPECT_EQ(compiler.diagnostics(), ": Warning(19): Function 'fa' in DLL 'dllb' ignored. Taken from DLL 'dlla'\n");
}

TEST_F(KicObjread, RevisionZeroDropsWhereUsed) {
  make("dllr");
  kictest::Compiler compiler;
  add_dll_list("dllr");
  load_next_dll();
  kic_symbol* fw = find_symbol_by_kind(nullptr, "fw", KIC_FUNCTION_NAME);
  ASSERT_NE(fw, nullptr);
  ASSERT_NE(fw->next_argument, nullptr);
  // The flag and the kind are dropped as a pair; DllPrototypesResolveCalls expects both to be set
  // on fw's argument.
  EXPECT_FALSE(fw->next_argument->flags & KIC_WHERE_USED);
  EXPECT_EQ(fw->next_argument->where_used_kind, 0);
  EXPECT_EQ(compiler.diagnostics(), "");
}

// relno 61: the marks ride in flag bits, which the reader takes out.
TEST_F(KicObjread, Release61Prototypes) {
  make("dll61");
  Compiler compiler;
  add_dll_list("dll61");
  load_next_dll();
  kic_symbol* g = find_symbol_by_kind(nullptr, "g61", KIC_FUNCTION_NAME);
  ASSERT_NE(g, nullptr);
  // With the bits fold_marks uses in the writer test, 0x201 plus declared (0x20000) and from_dll
  // (0x2000000) is stored as 0x2020201 and must come back as 0x201 with the two fields set.
  EXPECT_EQ(g->flags, 0x201u);
  EXPECT_EQ(g->used, 1);
  EXPECT_EQ(g->declared, 1);
  EXPECT_EQ(g->from_dll, 1);
  EXPECT_EQ(g->optional, 0);
  ASSERT_NE(g->next_argument, nullptr);
  EXPECT_EQ(g->next_argument->flags, 0x1u);
  EXPECT_EQ(g->next_argument->optional, 1);
  EXPECT_EQ(compiler.diagnostics(), "");
}

TEST_F(KicObjread, BadDllIsAnErrorAndTheCompilationGoesOn) {
  make("dlla");
  std::string b = bytes("dlla");
  b[3] = 'X';  // magic
  put("dllx", b);
  kictest::Compiler compiler;
  add_dll_list("dllx");
  add_dll_list("dllnone");
  // The rejected DLL still gives a non-null result, so a caller that loops until null goes on to
  // the next entry.
  EXPECT_NE(load_next_dll(), nullptr);
  EXPECT_EQ(compiler.diagnostics(), ": Error: DLL 'dllx' not in proper format.\n");
  try {
    load_next_dll();
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "a missing DLL is fatal";
  } catch (const kictest::Ended& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(compiler.diagnostics().find(": Fatal Error: Can't open DLL 'dllnone' for reading\n"), std::string::npos);
}

// "obj": relno 61, no debug names, a description block behind section 12;
// "obj72" the same in relno 72 with an extension block.
struct DumpResult {
  // Stays -1 when the load returns normally; an Ended exception replaces it with the exit status.
  int status = -1;
  std::string diagnostics;
};

DumpResult dump(kictest::Compiler& compiler, const char* name) {
  DumpResult r;
  // Overwrites whatever the caller chose, so a test that needs other options has to call the
  // loader itself.
  kic_state.dump_options = 1;
  try {
    load_object_for_dump(name);
  } catch (const kictest::Ended& e) {
    r.status = e.status;
  }
  r.diagnostics = compiler.diagnostics();
  return r;
}

TEST_F(KicObjread, ObjectForDump) {
  make("obj");
  kictest::Compiler compiler;
  DumpResult r = dump(compiler, "obj");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.diagnostics, "");
  std::string names;
  for (kic_symbol* s = kic_list(KIC_VARIABLES)->head; s; s = s->next_in_section)
    names += std::string(s->name) + ":" + std::to_string(s->number) + " ";
  // Without debug names the reader makes names up from the symbol's number; only ext brings its
  // own name from the object.
  EXPECT_EQ(names, "<0>:0 <1>:1 ext:2 ");
  EXPECT_EQ(kic_list(KIC_VARIABLES)->head->next_in_section->dims[0], 80);
  kic_symbol* f = kic_list(KIC_FUNCTIONS)->head;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "<0>");
  ASSERT_NE(f->description, nullptr);
  EXPECT_STREQ(f->description, "abc");
  EXPECT_EQ(kic_list(KIC_STRINGS)->head->next_in_section->offset, 8);  // "hello" + 3
  EXPECT_EQ(kic_object_code().size(), 1u);
  ASSERT_NE(kic_idents(), nullptr);
  EXPECT_EQ(kic_idents()->text, "@(#)ident");
}

TEST_F(KicObjread, ChecksumCoversEveryCountedByte) {
  make("obj");
  std::string good = bytes("obj");
  // A byte of "hello" in the strings section, then the description block
  // and (relno 72) the extension block, which lie outside the sum.
  size_t at = good.find("hello");
  ASSERT_NE(at, std::string::npos);
  std::string flipped = good;
  flipped[at] ^= 0x01;
  put("obj", flipped);
  {
    kictest::Compiler compiler;
    DumpResult r = dump(compiler, "obj");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.diagnostics.find(": Fatal Error: Illegal checksum "), std::string::npos) << r.diagnostics;
    int e = 0, g = 0;
    // e takes the number after "checksum" and g the one after "expected". Since g is the larger by
    // one, it is the sum over the altered bytes, and e is the value stored in the header.
    ASSERT_EQ(std::sscanf(r.diagnostics.c_str() + r.diagnostics.find("checksum"), "checksum %d expected %d", &e, &g),
              2);
    EXPECT_EQ(g - e, 1);  // 'h' ^ 1 is 'i': the running sum is one more
  }
  // The last byte of the file belongs to the description block, so changing it must leave the load
  // successful.
  std::string described = good;
  described[described.size() - 1] ^= 0x20;  // "abc" -> "abC"
  put("obj", described);
  {
    kictest::Compiler compiler;
    DumpResult r = dump(compiler, "obj");
    EXPECT_EQ(r.status, -1) << r.diagnostics;
  }
  make("obj72");
  std::string ext = bytes("obj72");
  // The offset is fixed to the layout of this fixture and has to be worked out again if obj72
  // changes.
  ext[182 + 8] ^= 0x7f;
  put("obj72", ext);
  {
    kictest::Compiler compiler;
    DumpResult r = dump(compiler, "obj72");
    EXPECT_EQ(r.status, -1) << r.diagnostics;
  }
  {
    kic_state.dump_options = 0x41;
    put("obj", flipped);
    kictest::Compiler compiler;
    // Set again after the compiler is made, in case its construction resets the state. Compared
    // with the value 1 in dump, the added bit 0x40 silences the message but keeps exit status 1.
    kic_state.dump_options = 0x41;
    try {
      load_object_for_dump("obj");
      ADD_FAILURE();
    } catch (const kictest::Ended& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(compiler.diagnostics(), "");
  }
}

TEST_F(KicObjread, HeaderRefusals) {
  make("obj");
  std::string good = bytes("obj");
  struct Case {
    size_t offset;
    char value;
    const char* message;
  } cases[] = {
      {2, 'x', ": Fatal Error: object 'obj' not in proper format.\n"},
      {15, 62, ": Fatal Error: object 'obj' not in proper format.\n"},
      {19, 0, ": Fatal Error: object 'obj' not in proper format.\n"},
      {47, 0x55, ": Fatal Error: object 'obj' has incorrect path or name.\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from the good bytes, so exactly one byte is wrong and the message can be
    // tied to it.
    std::string b = good;
    b[c.offset] = c.value;
    put("obj", b);
    kictest::Compiler compiler;
    DumpResult r = dump(compiler, "obj");
    EXPECT_EQ(r.status, 1);
    // Only the first line is compared. With no newline at all, npos + 1 wraps to 0 and the empty
    // result fails the comparison.
    EXPECT_EQ(r.diagnostics.substr(0, r.diagnostics.find('\n') + 1), c.message) << c.offset;
  }
  // The cut leaves every byte before offset 100 intact, so the refusal must come from the missing
  // rest and not from a bad field.
  put("obj", good.substr(0, 100));
  kictest::Compiler compiler;
  DumpResult r = dump(compiler, "obj");
  EXPECT_EQ(r.diagnostics.substr(0, r.diagnostics.find('\n') + 1),
            ": Fatal Error: object 'obj' not in proper format.\n");
}

}  // namespace
