// Character sets, locales and Unicode tables in the installation's shared
// area: after the manager (shmmgr create) has loaded them, a process that
// attaches the area takes them from there without opening their files
// (strace) and converts as one that reads the files; an area without
// tables, damaged images and files changed after loading leave the process
// reading the files.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/test/free_area.h"
#include "logic/lib/mb/vss_shm_int.h"
#include "test/support/kse_test.h"

namespace {

namespace fs = std::filesystem;

const char* const kLocales[] = {"SJIS", "GBK", "HEBREW", "CP1252", "GREEK", "ISO-8859-1", "NOSUCH"};
constexpr const char* kTrace = "DEBUG_LEVEL=4000000";  // octal: the VSS trace bit 0x100000

// A fresh installation with the text data of the test fixture and an area
// made by the manager: after copying the data (the manager loads it), or
// before (an area without tables).
class SharedTables {
 public:
  explicit SharedTables(bool data_first, const std::string& store = "", const char* size = "8388608") {
    installation_ = shm_test::free_area_installation();
    if (!store.empty()) env_.push_back("SHMTYPE=" + store);
    if (data_first) copy_data();
    char name[600];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    ksetest::RunOptions o;
    o.env = env_;
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", size}, o);
    created_ = manager_->read_line() == "created";
    if (!data_first) copy_data();
  }
  ~SharedTables() {
    manager_.reset();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    installation_.reset();
  }
  bool created() const { return created_; }
  const ksetest::Installation& installation() const { return *installation_; }
  std::string manager_errors() const { return manager_->err(); }
  // Ends the manager (the area goes with it): all it wrote to its error output.
  std::string stop_manager() {
    manager_->signal(SIGTERM);
    manager_->wait(20);
    return manager_->err();
  }

  // The probe's run: with -link it attaches the area; under strace, the
  // files opened are written to `opened`.
  ksetest::RunResult probe(bool link, std::vector<std::string> extra_env = {}, const std::string& opened = "") const {
    std::vector<std::string> argv;
    if (!opened.empty()) argv = {"strace", "-f", "-qq", "-e", "trace=openat", "-o", opened};
    argv.push_back(ksetest::peer_path("vss_shm_probe"));
    if (link) argv.push_back("-link");
    for (const char* l : kLocales) argv.push_back(l);
    ksetest::RunOptions o;
    o.env = env_;
    for (auto& e : extra_env) o.env.push_back(e);
    o.unset = {"DEBUG_LEVEL", "UNI_2_NAT", "NAT_2_UNI", "LOAD_UNI_MAP"};
    return ksetest::run_program(argv, o);
  }

 private:
  void copy_data() {
    for (const char* part : {"vss_c6.2", "vss_locale6.2", "unicode", "locale", "nlsinf"})
      fs::copy(std::string(MB_FIXTURE) + "/lib/" + part, installation_->path(std::string("lib/") + part),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::unique_ptr<shm_test::FreshInstallation> installation_;
  std::unique_ptr<ksetest::Child> manager_;
  std::vector<std::string> env_;
  std::string area_, control_;
  bool created_ = false;
};

// The probe's output without its lines about the area.
std::string tables_only(const std::string& out) {
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("link ", 0) != 0 && line.rfind("shared ", 0) != 0) kept += line + "\n";
  return kept;
}

std::string shared_bits(const std::string& out) {
  size_t at = out.find("\nshared ");
  return at == std::string::npos ? "" : out.substr(at + 8, out.find('\n', at + 1) - at - 8);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class VssSharedArea : public testing::TestWithParam<const char*> {};

TEST_P(VssSharedArea, TablesComeFromTheAreaAndConvertAsFromTheFiles) {
  SharedTables area(true, GetParam());
  ASSERT_TRUE(area.created()) << area.manager_errors();
  const std::string opened = area.installation().path("tmp/strace.txt");
  ksetest::RunResult linked = area.probe(true, {kTrace}, opened);
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(contains(linked.out, "link 0\n")) << linked.out;
  for (const char* trace : {"VSS: Found charactersets in shared memory\n", "Found locales in shared memory\n",
                            "UNI: Found unicode mapping table\n"})
    EXPECT_TRUE(contains(linked.err, trace)) << trace << linked.err;
  EXPECT_FALSE(contains(linked.err, "no shared memory available")) << linked.err;
  EXPECT_EQ(shared_bits(linked.out), "3");
  // Not one of the table files was opened; the font lists still are.
  const std::string calls = ksetest::read_file(opened);
  ASSERT_TRUE(contains(calls, "openat(")) << calls;
  for (const char* file : {"lib/vss_c6.2", "lib/vss_locale6.2", "lib/unicode/"})
    EXPECT_FALSE(contains(calls, file)) << file << "\n" << calls;
  EXPECT_TRUE(contains(calls, "lib/locale/SJIS")) << calls;

  ksetest::RunResult alone = area.probe(false, {kTrace});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(contains(alone.err, "VSSsetlocale: no shared memory available\n"
                                  "\tCharactersets and locales will be loaded in process memory\n"))
      << alone.err;
  EXPECT_EQ(shared_bits(alone.out), "0");
  EXPECT_EQ(tables_only(linked.out), tables_only(alone.out));
  // The sample covers multibyte and bidirectional sets with their Unicode values.
  EXPECT_TRUE(contains(alone.out, "locale SJIS: 0 -> SJIS")) << alone.out;
  EXPECT_TRUE(contains(alone.out, "locale HEBREW: 0 -> HEBREW")) << alone.out;
  EXPECT_TRUE(contains(alone.out, "locale NOSUCH: 0 -> ISO-8859-1")) << alone.out;
}

INSTANTIATE_TEST_SUITE_P(Stores, VssSharedArea, testing::Values("", "static"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param ? p.param : "dynamic");
                         });

TEST(VssSharedAreaEmpty, AnAreaWithoutTablesLeavesTheFiles) {
  SharedTables area(false);
  ASSERT_TRUE(area.created()) << area.manager_errors();
  ksetest::RunResult linked = area.probe(true, {kTrace});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(contains(linked.out, "link 0\n")) << linked.out;
  EXPECT_FALSE(contains(linked.err, "in shared memory")) << linked.err;
  EXPECT_FALSE(contains(linked.err, "no shared memory available")) << linked.err;
  EXPECT_EQ(shared_bits(linked.out), "0");
  ksetest::RunResult alone = area.probe(false);
  EXPECT_EQ(tables_only(linked.out), tables_only(alone.out));
  // LOAD_UNI_MAP asks for the Unicode tables in the area: only the manager
  // can put them there, so they are reported and kept in process memory.
  ksetest::RunResult asked = area.probe(true, {"LOAD_UNI_MAP=1"});
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_TRUE(contains(asked.err, "(not stored in shared memory)")) << asked.err;
  EXPECT_EQ(tables_only(asked.out), tables_only(alone.out));
}

TEST(VssSharedAreaEmpty, AnAreaTooSmallKeepsWhatFits) {
  // 1 MiB: the sets and locales fit, not every one of the 131,070-byte
  // Unicode tables; those that do not are read from their files.
  SharedTables area(true, "", "1048576");
  ASSERT_TRUE(area.created()) << area.manager_errors();
  ksetest::RunResult linked = area.probe(true, {kTrace});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(shared_bits(linked.out), "3");
  EXPECT_TRUE(contains(linked.err, "UNI: Found unicode mapping table\n")) << linked.err;
  EXPECT_EQ(tables_only(linked.out), tables_only(area.probe(false).out));
  const std::string said = area.stop_manager();
  EXPECT_TRUE(contains(said, "Error in VSSread_compiled_data:\nCan't open or read ")) << said;
}

// Bytes of an image in the area, changed for one case and put back.
class Patch {
 public:
  Patch(unsigned char* at, const void* bytes, size_t n) : at_(at), old_(at, at + n) { memcpy(at, bytes, n); }
  ~Patch() { memcpy(at_, old_.data(), old_.size()); }

 private:
  unsigned char* at_;
  std::vector<unsigned char> old_;
};

TEST(VssSharedAreaDamage, DamagedImagesAndChangedFilesAreNotUsed) {
  SharedTables area(true);
  ASSERT_TRUE(area.created()) << area.manager_errors();
  const std::string baseline = tables_only(area.probe(false).out);
  ASSERT_TRUE(contains(baseline, "locale SJIS: 0")) << baseline;

  // This process looks at the images as the probe finds them.
  ASSERT_EQ(link_shm_nolog(), 0);
  vssi::shm_open_store();
  auto image = [&](const char* file, uint32_t magic) {
    std::string path;
    struct stat st;
    EXPECT_TRUE(vssi::shm_locate(file, &path, &st)) << file;
    return const_cast<unsigned char*>(vssi::shm_find(path, st, magic));
  };
  unsigned char* sets = image("lib/vss_c6.2", vssi::kVssShmSets);
  unsigned char* locales = image("lib/vss_locale6.2", vssi::kVssShmLocales);
  unsigned char* u2n = image("lib/unicode/CP932.U2N", vssi::kVssShmUnicode);
  ASSERT_TRUE(sets && locales && u2n);
  auto word = [](const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  };
  // Links are absolute addresses.
  unsigned char* first_set = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(word(sets + vssi::IMG_RECORDS)));
  unsigned char* first_range =
      reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(word(first_set + vssi::SET_RANGES)));
  const uint32_t locale_records = word(locales + vssi::IMG_RECORDS);
  unsigned char* first_locale = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(locale_records));
  const uint32_t image_end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sets)) + word(sets + vssi::IMG_BYTES);

  const uint32_t bad_magic = 0x12345678, outside = 0x10, huge = 0x7FFFFFF0, nine = 9, no_set = 999, factor = 7,
                 none = 0, past_end = image_end;
  struct Case {
    const char* name;
    unsigned char* at;
    const void* bytes;
    size_t n;
    const char* shared;  // VSSis_shared afterwards
  } cases[] = {
      {"set table: another magic", sets + vssi::IMG_MAGIC, &bad_magic, 4, "2"},
      {"set table: larger than the area", sets + vssi::IMG_BYTES, &huge, 4, "2"},
      {"set table: records outside the area", sets + vssi::IMG_RECORDS, &outside, 4, "2"},
      {"set table: a name just past the image", first_set + vssi::SET_NAME, &past_end, 4, "2"},
      {"set table: a range of 9 external bytes", first_range + vssi::RANGE_EXT_BYTES, &nine, 2, "2"},
      {"set table: more sets than there can be", sets + vssi::IMG_COUNT, &huge, 4, "2"},
      {"locales: a set that does not exist", first_locale + vssi::LOC_SET, &no_set, 4, "1"},
      {"locales: a factor out of range", first_locale + vssi::LOC_IFACTOR, &factor, 4, "1"},
      {"locales: records outside the area", locales + vssi::IMG_RECORDS, &outside, 4, "1"},
      {"Unicode table: no entries", u2n + vssi::IMG_COUNT, &none, 4, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patch patch(c.at, c.bytes, c.n);
    ksetest::RunResult r = area.probe(true, {kTrace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shared_bits(r.out), c.shared);
    EXPECT_EQ(tables_only(r.out), baseline);
  }

  // A file changed after loading is read again (dynamic store: its
  // modification time no longer matches); the others still come from the area.
  const std::string file = area.installation().path("lib/vss_locale6.2");
  ASSERT_TRUE(ksetest::write_file(file, ksetest::read_file(file) + "ZZLOCAL: CP1252, NULL\n"));
  struct utimbuf later = {time(nullptr) + 100, time(nullptr) + 100};
  ASSERT_EQ(utime(file.c_str(), &later), 0);
  ksetest::RunResult changed = area.probe(true, {kTrace});
  EXPECT_EQ(shared_bits(changed.out), "1");
  EXPECT_FALSE(contains(changed.err, "Found locales in shared memory")) << changed.err;
  EXPECT_TRUE(contains(changed.err, "ZZLOCAL ... set")) << changed.err;

  EXPECT_EQ(unlink_shm(), 0);
  sds_set_base(0);
}

}  // namespace
