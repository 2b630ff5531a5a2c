// The object loader against objects made by the independent writer peer:
// good objects load and decode; damaged, truncated, renamed and moved ones
// are refused with the loader's messages; the shared table counts uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/text/al_sum.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/test/obj_peer.h"

namespace {

using objtest::ObjInstall;
using objtest::Reports;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

oic* load_bytes(const std::string& data, const std::string& path, KobjError* e, int quiet = 0) {
  return object_from_bytes("otstab1100", path.c_str(), bytes_of(data), data.size(), e, quiet, 0);
}

class ObjLoader : public ::testing::Test {
 protected:
  void TearDown() override { kobj_forget_all(); }
  ObjInstall install;
  Reports reports;
};

TEST_F(ObjLoader, PeerObjectLoadsByLogicalNameAndDecodes) {
  const std::string path = install.object_path("otstab1100");
  const std::string data = objtest::fixture("small72");
  ASSERT_TRUE(objtest::install_fixture("small72", path));
  // The checksum field holds the byte sum of everything else (no extension
  // payload, no description block in this object).
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); ++i)
    if (i < 178 || i >= 190) sum += static_cast<uint8_t>(data[i]);
  EXPECT_EQ(kobj_be32(bytes_of(data) + 178), sum);

  KobjError e;
  oic* o = object_in_core("otstab1100", &e, 0, 0, 0);
  ASSERT_NE(o, nullptr) << e.text << " " << e.detail;
  EXPECT_EQ(o->use_count, 0);
  EXPECT_EQ(std::string(o->path), path);
  EXPECT_EQ(search_object_in_core("otstab1100"), o);
  EXPECT_EQ(o->header.relno, 72u);
  EXPECT_EQ(o->header.count_extern, 2u);
  ASSERT_EQ(oic_count(o, KOBJ_SEC_SYMTAB), 5);
  EXPECT_STREQ(o->symbol_names[0], "alpha.a");
  EXPECT_STREQ(o->symbol_names[4], "arr");
  EXPECT_STREQ(o->used_dlls[0], "odllab1100");
  EXPECT_STREQ(o->builtins[1], "len");
  EXPECT_STREQ(o->doubles[1], "2.25");
  ASSERT_EQ(oic_count(o, KOBJ_SEC_FUNTAB), 3);
  EXPECT_STREQ(o->function_names[2], "gamma");
  EXPECT_EQ(o->functions[2].flags, uint32_t{SYM_FUNCTION | SYM_EXTERN});
  EXPECT_EQ(o->functions[2].hint, 1);
  KobjTrailer t;
  ASSERT_EQ(
      kobj_read_trailer(oic_section(o, KOBJ_SEC_CODE), oic_section_size(o, KOBJ_SEC_CODE), o->functions[0].offset, &t),
      0);
  EXPECT_EQ(t.arguments, 1);
  EXPECT_EQ(kobj_be16(t.refs), 0x8000);
  // Prototypes: two signatures of "alpha" chained, "beta" variable.
  ASSERT_EQ(o->prototype_count, 2);
  const OicPrototype* alpha = o->prototypes[0];
  EXPECT_STREQ(alpha->name, "alpha");
  ASSERT_NE(alpha->next, nullptr);
  EXPECT_EQ(alpha->next->total, 2);
  EXPECT_EQ(alpha->args[0].raw_flags, 0x8000001u);
  EXPECT_STREQ(alpha->next->args[1].domain, "dlen20");
  const OicPrototype* beta = o->prototypes[1];
  EXPECT_EQ(beta->total, 255);
  EXPECT_EQ(beta->nargs, 1);
  EXPECT_STREQ(beta->domain, "dlen20");
  // The domain-typed string took its length from the dictionary.
  KobjSymbolRecord rec;
  const uint8_t* s4 = oic_section(o, KOBJ_SEC_SYMTAB);
  ASSERT_GT(kobj_decode_symbol(s4 + o->symbol_offsets[3], oic_section_size(o, KOBJ_SEC_SYMTAB), 72, &rec), 0);
  EXPECT_EQ(rec.dims[1], 300u);
  EXPECT_TRUE(reports.texts().empty());
  std::string listing;
  EXPECT_EQ(get_objects_in_core(&listing), 1);
  EXPECT_NE(listing.find("     N    N    0"), std::string::npos) << listing;
  EXPECT_NE(listing.find("otstab1100"), std::string::npos);
}

// Release 61 without DEBUG: only externals carry names; functions only
// with EXTERN; flags are table indexes.
TEST_F(ObjLoader, Release61WithoutDebugKeepsOnlyExternalNames) {
  ASSERT_TRUE(objtest::install_fixture("small61", install.object_path("otstab1100")));
  KobjError e;
  oic* o = object_in_core("otstab1100", &e, 0, 0, 0);
  ASSERT_NE(o, nullptr) << e.text << " " << e.detail;
  EXPECT_EQ(o->symbol_names[0], nullptr);
  EXPECT_STREQ(o->symbol_names[2], "ext1");
  EXPECT_EQ(o->function_names[0], nullptr);
  EXPECT_STREQ(o->function_names[2], "gamma");
}

TEST_F(ObjLoader, MissingFileAndNotAnObject) {
  KobjError e;
  EXPECT_EQ(object_in_core("onosuch1100", &e, 0, 0, 0), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_OPEN);
  EXPECT_EQ(reports.last(), "Can't read session or object (onosuch1100)");
  reports.clear();
  EXPECT_EQ(object_in_core("onosuch1100", &e, 1, 1, 0), nullptr);
  EXPECT_TRUE(reports.texts().empty());  // quiet
  ksetest::write_file(install.object_path("otext1100"), std::string(300, 'x'));
  EXPECT_EQ(object_in_core("otext1100", &e, 0, 0, 0), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_NOT_OBJECT);
}

// Header refusals in the loader's order, each with its message.
TEST_F(ObjLoader, HeaderRefusals) {
  const std::string path = "/x/otstab/otab1100";
  struct Case {
    const char* fixture;
    int code;
    const char* message;
  } cases[] = {
      {"release65", KOBJ_E_RELEASE, "(otstab1100) Object release 6.5, expected 7.2."},
      {"bytes180", KOBJ_E_BYTES, "Illegal number of bytes in Object header."},
      {"options3", KOBJ_E_NOT_ALLOWED, "Not allowed to run otstab1100"},
      {"fsm1", KOBJ_E_PATH, "Illegal object '/x/otstab/otab1100' (error type 1)"},
  };
  for (const Case& c : cases) {
    KobjError e;
    reports.clear();
    EXPECT_EQ(load_bytes(objtest::fixture(c.fixture), path, &e), nullptr);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(reports.last(), c.message);
  }
}

// Every one-byte change of a counted byte is refused; changes of a section
// or a reserved word reach the checksum test.
TEST_F(ObjLoader, EveryByteFlipIsRefused) {
  const std::string path = "/x/otstab/otab1100";
  const std::string good = objtest::fixture("small72");
  ASSERT_FALSE(good.empty());
  KobjError e;
  oic* o = load_bytes(good, path, &e);
  ASSERT_NE(o, nullptr) << e.text;
  kobj_forget_all();
  for (size_t i = 0; i < good.size(); ++i) {
    if (i >= 182 && i < 186) continue;  // the extension's first word is not counted
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    reports.clear();
    EXPECT_EQ(load_bytes(bad, path, &e), nullptr) << "byte " << i;
    const bool section = i >= 190;
    const bool reserved = (i >= 20 && i < 28) || (i >= 28 && i < 30) || (i >= 32 && i < 34);
    if (section || reserved) {
      EXPECT_EQ(e.code, KOBJ_E_CHECKSUM) << "byte " << i;
      EXPECT_NE(reports.last().find("(otstab1100) corrupted tot_bytes: "), std::string::npos) << reports.last();
    }
  }
  // The uncounted word indeed is not counted.
  std::string ext = good;
  ext[183] ^= 0x11;
  oic* again = load_bytes(ext, path, &e);
  EXPECT_NE(again, nullptr) << e.text;
}

// The release-72 header extension and the description block behind section
// 12 lie outside the checksum: changing them changes nothing.
TEST_F(ObjLoader, ExtensionAndDescriptionAreNotCounted) {
  const std::string path = "/x/otstab/otab1100";
  std::string data = objtest::fixture("extension72");
  ASSERT_FALSE(data.empty());
  KobjError e;
  ASSERT_NE(load_bytes(data, path, &e), nullptr) << e.text;
  EXPECT_EQ(reports.last(), "Extended Object header with 5 bytes ignored\n");
  kobj_forget_all();
  data[182 + 8] ^= 0x77;          // the extension's first byte
  data[data.size() - 1] ^= 0x77;  // the description block's last byte
  EXPECT_NE(load_bytes(data, path, &e), nullptr) << e.text;
}

TEST_F(ObjLoader, EveryTruncationIsRefused) {
  const std::string path = "/x/otstab/otab1100";
  const std::string good = objtest::fixture("small61");
  ASSERT_FALSE(good.empty());
  KobjError e;
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(load_bytes(good.substr(0, n), path, &e), nullptr) << n;
    if (n < 182) {
      EXPECT_EQ(e.code, KOBJ_E_HEADER) << n;
    }
  }
  EXPECT_EQ(reports.texts().front(), "Corrupted Object header /x/otstab/otab1100\n");
}

// Damage with a repaired checksum reaches the record decoders: nothing may
// crash or read out of bounds (ASan), whatever the result.
TEST_F(ObjLoader, ShortRandomCorruptionWithRepairedChecksum) {
  const std::string path = "/x/otstab/otab1100";
  const std::string good = objtest::fixture("small72");
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(20);
  int loaded = 0;
  for (int round = 0; round < 8000; ++round) {
    std::string bad = good;
    const int changes = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < changes; ++k) bad[12 + rng() % (bad.size() - 12)] = static_cast<char>(rng());
    ObjectHeader h;
    kobj_decode_header(bytes_of(bad), &h);
    kobj_read_extension(bytes_of(bad), bad.size(), &h);
    if (kobj_check_layout(h, bad.size(), nullptr, 0) == 0 && rng() % 4 != 0) {
      // The field holds the sum of the counted bytes other than its own.
      const uint8_t* b = bytes_of(bad);
      const uint32_t sum = kobj_file_sum(b, h) - kobj_byte_sum(b + 178, 4);
      kobj_put32(reinterpret_cast<uint8_t*>(bad.data()) + 178, sum);
    }
    KobjError e;
    oic* o = load_bytes(bad, path, &e, 1);
    if (o) {
      ++loaded;
      o->use_count = 1;
      update_oic(o);
    }
  }
  EXPECT_GT(loaded, 0);  // some damage lands in texts and stays harmless
}

TEST_F(ObjLoader, DomainsFromTheDictionary) {
  const std::string path = "/x/otstab/otab1100";
  KobjError e;
  const std::string data = objtest::fixture("unknown_domain");
  EXPECT_EQ(load_bytes(data, path, &e), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_DOMAIN);
  EXPECT_EQ(reports.last(), "Unknown program domain 'dunknown'");
  reports.clear();
  EXPECT_EQ(load_bytes(data, path, &e, 1), nullptr);
  EXPECT_TRUE(reports.texts().empty());
  // An offset that is not the start of a symbol record is refused.
  EXPECT_EQ(load_bytes(objtest::fixture("bad_domain_offset"), path, &e), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_RECORDS);
  EXPECT_EQ(reports.last(), "Illegal object '/x/otstab/otab1100' (error type 3)");
  EXPECT_EQ(reports.texts().front(), "domain 0 out of bounds");
}

// The path sum: a renamed file is refused; a file moved between folders that
// are no package folders still loads; moved out of its package folder it is
// refused.
TEST_F(ObjLoader, RenamedAndMovedObjects) {
  ksetest::TempDir dir;
  const std::string plain = dir.file("a/otstab1100");
  ASSERT_TRUE(objtest::install_fixture("plain72", plain));
  KobjError e;
  oic* o = object_in_core(plain.c_str(), &e, 0, 0, 0);
  ASSERT_NE(o, nullptr) << e.text;
  kobj_forget_all();
  const std::string renamed = dir.file("a/otstab1101");
  ASSERT_EQ(std::rename(plain.c_str(), renamed.c_str()), 0);
  EXPECT_EQ(object_in_core(renamed.c_str(), &e, 0, 0, 0), nullptr);
  EXPECT_EQ(reports.last(), "Illegal object '" + renamed + "' (error type 1)");
  const std::string moved = dir.file("b/otstab1100");
  ksetest::make_dirs(dir.file("b"));
  ASSERT_EQ(std::rename(renamed.c_str(), moved.c_str()), 0);
  EXPECT_NE(object_in_core(moved.c_str(), &e, 0, 0, 0), nullptr) << e.text;
  kobj_forget_all();

  // In its package folder the folder name is summed.
  const std::string in_package = install.object_path("otstab1100");  // .../otstab/otab1100
  ASSERT_TRUE(objtest::install_fixture("small72", in_package));
  EXPECT_NE(object_in_core("otstab1100", &e, 0, 0, 0), nullptr) << e.text;
  kobj_forget_all();
  const std::string out_of_package = dir.file("b/otab1100");
  ASSERT_EQ(std::rename(in_package.c_str(), out_of_package.c_str()), 0);
  EXPECT_EQ(object_in_core(out_of_package.c_str(), &e, 0, 0, 0), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_PATH);
}

TEST_F(ObjLoader, UseCountsAndStickyObjects) {
  const std::string path = install.object_path("otstab1100");
  ASSERT_TRUE(objtest::install_fixture("small72", path));
  KobjError e;
  oic* o = object_in_core("otstab1100", &e, 0, 0, 0);
  ASSERT_NE(o, nullptr);
  o->use_count = 2;
  update_oic(o);
  EXPECT_EQ(search_object_in_core("otstab1100"), o);
  update_oic(o);
  EXPECT_EQ(search_object_in_core("otstab1100"), nullptr);
  // STICKY (0x10) stays loaded with use count 0.
  ASSERT_TRUE(objtest::install_fixture("sticky", path));
  o = object_in_core("otstab1100", &e, 0, 0, 0);
  ASSERT_NE(o, nullptr);
  o->use_count = 1;
  update_oic(o);
  EXPECT_EQ(search_object_in_core("otstab1100"), o);
  EXPECT_EQ(o->use_count, 0);
  std::string listing;
  get_objects_in_core(&listing);
  EXPECT_EQ(listing.substr(0, 16), "     Y    N    0");
}

TEST_F(ObjLoader, PrivateLoadReadsPrototypesOnly) {
  // Private loads do not check the path.
  ASSERT_TRUE(objtest::install_fixture("fsm1", install.object_path("otstab1100")));
  KobjError e;
  oic* o = object_in_core("otstab1100", &e, 0, 0, 1);
  ASSERT_NE(o, nullptr) << e.text;
  EXPECT_EQ(o->prototype_count, 2);
  EXPECT_EQ(o->symbol_offsets, nullptr);
  EXPECT_EQ(search_object_in_core("otstab1100"), nullptr);
  kobj_free_private(o);
}

// With a shared area, an object the manager loaded into the dynamic store is
// taken from there (the file is not read again) and stays loaded at use
// count 0.
TEST_F(ObjLoader, ObjectFromTheSharedStore) {
  const std::string path = install.object_path("otstab1100");
  const std::string data = objtest::fixture("small72");
  ASSERT_TRUE(objtest::install_fixture("small72", path));
  unsetenv("SHMTYPE");
  shm_store_forget();
  // The area and its control object are removed however the test ends.
  struct AreaRemover {
    ~AreaRemover() {
      char name[600];
      if (shm_area_name(name, sizeof name)) shm_unlink(name);
      if (shm_control_name(name, sizeof name)) shm_unlink(name);
    }
  } remover;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(alloc_m_seg(4 * 1024 * 1024, 1, 0x51000000, 0), 1) << ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStderr();
  uint32_t* slot = &ShmGetDirectory()->slot[SHM_SLOT_OBJECTS];
  sds_set_alloc([](int32_t size) { return shm_brk(size); });
  sds_set_base(*slot);
  auto* block = static_cast<uint8_t*>(shm_brk(static_cast<int32_t>(data.size() + 4)));
  ASSERT_NE(block, nullptr);
  const auto length = static_cast<uint32_t>(data.size());
  std::memcpy(block, &length, 4);
  std::memcpy(block + 4, data.data(), data.size());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(sds_add(path.c_str(), &st, block), 1);
  sds_get_base(slot);
  // The file's bytes change, its status does not: only the store's copy is good.
  {
    std::string damaged = data;
    damaged[300] ^= 0x40;
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(damaged.data(), 1, damaged.size(), f), damaged.size());
    std::fclose(f);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  KobjError e;
  oic* o = object_in_core("otstab1100", &e, 0, 0, 0);
  ASSERT_NE(o, nullptr) << e.text;
  EXPECT_TRUE(o->flags & OIC_SHM_IMAGE);
  o->use_count = 1;
  update_oic(o);
  EXPECT_EQ(search_object_in_core("otstab1100"), o);
  std::string listing;
  get_objects_in_core(&listing);
  EXPECT_EQ(listing.substr(0, 16), "     N    Y    0");
  kobj_forget_all();
  shm_store_forget();
  while (shm_linked() > 0) unlink_shm();
  // Without the store the damaged file is refused.
  EXPECT_EQ(object_in_core("otstab1100", &e, 0, 0, 0), nullptr);
  EXPECT_EQ(e.code, KOBJ_E_CHECKSUM);
}

}  // namespace
