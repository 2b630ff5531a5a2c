// Character-set files, Unicode tables, the locale file, font lists and the
// selection of a locale, on the installation that vssgen generated.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstring>
#include <string>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

namespace {

using mbtest::path;
using mbtest::read_file;
using mbtest::reported;
using mbtest::write_file;

// A set file written here byte by byte, independent of the library's writer.
struct SetFile {
  // The image grows strictly by appending, so the calls must follow the file's own order:
  // header(), then each set() directly followed by its ranges.
  std::string bytes;
  // High byte first. The cast keeps the low eight bits, so 0x1234 becomes 12 34 and anything above
  // 16 bits is dropped silently.
  void u16(uint32_t v) {
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v);
  }
  void u32(uint32_t v) {
    for (int k = 3; k >= 0; --k) bytes += static_cast<char>(v >> (8 * k));
  }
  void str(const std::string& s) {
    bytes += s;
    bytes += '\0';
  }
  // Two counts of two bytes and 832 zero bytes make a header of 836 bytes. The truncation cases
  // below and the size check on the generated file rely on that length.
  void header(uint32_t version, uint32_t nsets) {
    u16(version);
    u16(nsets);
    bytes.append(832, '\0');
  }
  // nranges is only written down, not checked: the caller has to append exactly that many range()
  // records, or the reader takes the following bytes for something else.
  void set(uint32_t number, uint32_t nranges, uint32_t max_bytes, const std::string& name) {
    u16(number);
    u16(nranges);
    u16(max_bytes);
    str(name);
    str("test set");
  }
  // The first four values are the external and the internal interval, both inclusive. The offset
  // vl - el is unsigned and may wrap; for vl = 0x9b414180 and el = 128 it is 0x9b414100. One kind
  // is written for both directions, and an empty out_formula repeats formula, so a formula range
  // whose directions differ must pass both.
  void range(uint32_t el, uint32_t eh, uint32_t vl, uint32_t vh, uint32_t bytes_, uint32_t kind = 0,
             const std::string& formula = "", const std::string& out_formula = "") {
    u32(el);
    u32(eh);
    u32(vl);
    u32(vh);
    u32(el);
    u32(eh);
    u16(bytes_);
    u16(1);
    u32(vl - el);
    u16(kind);
    u16(kind);
    u32(0);
    u32(0);
    str(formula);
    str(out_formula.empty() ? formula : out_formula);
  }
};

// Each test starts in locale CP1252, and set 1 is therefore the current set unless a test selects
// another. Library state is global to the process, so a test that swaps tables or files has to put
// them back itself.
class Charset : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("CP1252"), 0); }
  void TearDown() override {
    // The mode goes first because the names of the set and locale files depend on it; selecting
    // CP1252 belongs to normal mode. Doing it here also covers a test that leaves early through a
    // failed ASSERT.
    vssi::set_kw_mode(false);
    mbtest::use_locale("CP1252");
  }
  std::string tmp(const std::string& name) { return path("tmp_" + name); }
};

// Writing the loaded table checks the writer; reading that copy and writing it once more checks
// that the reader loses nothing. The set queries that follow then run on the copy that was read
// back.
TEST_F(Charset, GeneratedSetFileReadsBackAndWritesOutIdentically) {
  std::string original = read_file(path("lib/vss_c6.2"));
  // More than the 836-byte header must be there, otherwise the comparisons below could succeed on
  // files without a single set.
  ASSERT_GT(original.size(), 836u);
  EXPECT_EQ(VSSget_nsets(), 8);
  ASSERT_EQ(VSSwrite_compiled_data(tmp("vss_c").c_str()), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the test
  // log.
  EXPECT_TRUE(read_file(tmp("vss_c")) == original);
  ASSERT_EQ(VSSread_compiled_data(tmp("vss_c").c_str(), 0, 0), 0);
  ASSERT_EQ(VSSwrite_compiled_data(tmp("vss_c2").c_str()), 0);
  EXPECT_TRUE(read_file(tmp("vss_c2")) == original);
  const VssCharSet* s = VSSget_setinfo(5);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "CP932");
  EXPECT_EQ(s->max_ext_bytes, 2);
  EXPECT_EQ(s->win_charset, 128);
  EXPECT_EQ(VSSget_setinfo(1)->win_charset, 0);  // CP1252
  EXPECT_EQ(VSSget_setinfo(4)->win_charset, 1);  // ISO 8859-7 has no Windows code page
  EXPECT_EQ(VSSget_setinfo(-1), nullptr);
  // With 8 sets the valid numbers are 0 to 7, so the count itself is the first number past the
  // end.
  EXPECT_EQ(VSSget_setinfo(VSSget_nsets()), nullptr);
  EXPECT_EQ(vss_find_set("CP1251"), 3);
  EXPECT_EQ(vss_find_set("cp1251"), -1);
  EXPECT_TRUE(mbtest::reports.empty());
}

TEST_F(Charset, DamagedSetFilesAreRefusedWhole) {
  std::string good = read_file(path("lib/vss_c6.2"));
  // Kept as a pointer, not as contents: a refused file must leave the very same table object in
  // force.
  VssSetTable* before = vssi::loaded_table;
  struct Case {
    std::string name, bytes, fragment;
  };
  std::vector<Case> cases;
  // The cuts fall before any data, inside the counts, one byte short of the 836-byte header, four
  // bytes into the first set, in the middle, and just before the last byte.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{835}, size_t{840}, good.size() / 2, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), "Can't open or read"});
  SetFile v9;
  v9.header(9, 0);
  cases.push_back({"version 9", v9.bytes, "Bad header"});
  // With one set in the header the only valid number is 0, hence "between 0 and 0" in the message.
  SetFile badnr;
  badnr.header(10, 1);
  badnr.set(1, 0, 1, "X");
  cases.push_back({"set number out of range", badnr.bytes, "1 : bad set number; must be between 0 and 0"});
  SetFile twice;
  twice.header(10, 2);
  twice.set(0, 0, 1, "A");
  twice.set(0, 0, 1, "B");
  cases.push_back({"set number twice", twice.bytes, "set 0 already used by A"});
  // Only the external codes collide: 50-60 lies within 1-100, while the internal values are far
  // apart. The message prints in hexadecimal, so 50-60 appears as 0x32-0x3c and 100 as 0x64.
  SetFile overlap;
  overlap.header(10, 1);
  overlap.set(0, 2, 1, "O");
  overlap.range(1, 100, 1, 100, 1);
  overlap.range(50, 60, 0x9b414141, 0x9b41414b, 1);
  cases.push_back({"overlapping ranges", overlap.bytes, "Range 0x32-0x3c overlaps 0x1-0x64 (O)"});
  // The reverse case: external 1-10 and 20-30 are disjoint, but internal 1-10 and 5-15 share 5 to
  // 10, so converting back would be ambiguous. Both sides of the second range hold 11 values,
  // which leaves the overlap as the only thing wrong.
  SetFile overlap_out;
  overlap_out.header(10, 1);
  overlap_out.set(0, 2, 1, "P");
  overlap_out.range(1, 10, 1, 10, 1);
  overlap_out.range(20, 30, 5, 15, 1);
  cases.push_back({"overlap after conversion", overlap_out.bytes, "after conversion (P)"});
  SetFile width;
  width.header(10, 1);
  width.set(0, 1, 1, "W");
  width.range(0x8140, 0x8150, 0x9b418140, 0x9b418150, 1);  // two-byte codes in a one-byte range
  cases.push_back({"code wider than its range", width.bytes, "Bad range"});
  // The interval is the same harmless 1-10 used above, so the refusal can only come from kind 7.
  SetFile kind;
  kind.header(10, 1);
  kind.set(0, 1, 1, "K");
  kind.range(1, 10, 1, 10, 1, 7);
  cases.push_back({"unknown conversion kind", kind.bytes, "Bad range"});
  for (const Case& c : cases) {
    // Several cases expect the same fragment, so a report left over from the previous one could
    // satisfy the check.
    mbtest::reports.clear();
    write_file(tmp("bad"), c.bytes);
    EXPECT_EQ(VSSread_compiled_data(tmp("bad").c_str(), 0, 0), -1) << c.name;
    EXPECT_TRUE(reported(c.fragment)) << c.name << ": " << (mbtest::reports.empty() ? "" : mbtest::reports[0].text);
    EXPECT_EQ(vssi::loaded_table, before) << c.name;
  }
  EXPECT_EQ(VSSread_compiled_data(tmp("missing").c_str(), 0, 0), -1);
  // Nothing of them was kept: the sets in force still convert.
  EXPECT_EQ(VSSextwc2vsswc(0x80), 164u);
  EXPECT_EQ(VSSget_nsets(), 8);
}

// A range of kind 5 converts through its formulas of the expression
// language: $$ is the external code going in, the value less the base going out.
TEST_F(Charset, FormulaRangesConvertThroughTheirExpressions) {
  SetFile f;
  f.header(10, 1);
  f.set(0, 2, 1, "F");
  f.range(1, 127, 1, 127, 1);
  f.range(128, 255, 0x9b414180, 0x9b4141ff, 1, 5, "$$ + 1", "$$ - 1");
  write_file(tmp("formula"), f.bytes);
  // The test later puts this table back by pointer, so it relies on a successful read leaving the
  // previous table allocated.
  VssSetTable* keep = vssi::loaded_table;
  ASSERT_EQ(VSSread_compiled_data(tmp("formula").c_str(), 0, 0), 0);
  // The formula texts have to survive the round trip too. The expected bytes come from SetFile, so
  // a mistake shared by the library's reader and writer would still show.
  ASSERT_EQ(VSSwrite_compiled_data(tmp("formula2").c_str()), 0);
  EXPECT_TRUE(read_file(tmp("formula2")) == f.bytes);
  // The base is 0x9b414100. External 0x90 goes through "$$ + 1" to 0x91 and becomes 0x9b414191; on
  // the way out the base is taken off first and "$$ - 1" turns 0x91 back into 0x90.
  const uint32_t base = 0x9b414180 - 128;
  EXPECT_EQ(VSSextwc2vsswc_id(0x41, 0), 0x41u);
  EXPECT_EQ(VSSextwc2vsswc_id(0x90, 0), base + 0x91);
  const VssRange& r = vssi::loaded_table->sets[0]->ranges[1];
  EXPECT_EQ(calc_in(&r, 0x90), base + 0x91);
  EXPECT_EQ(calc_out(&r, base + 0x91), 0x90u);
  // The intrinsic code is the bare result of the formula, 0xA0 + 1, without the base added.
  EXPECT_EQ(calc_ext_intrinsic(&r, 0xA0), 0xA1u);
  // Both pointers must go back together, since TearDown selects CP1252 by name and the one-set
  // test table has no such set.
  vssi::loaded_table = vssi::table = keep;
}

// A formula that cannot be evaluated is reported and gives no character.
TEST_F(Charset, AFormulaThatFailsIsReported) {
  SetFile f;
  f.header(10, 1);
  f.set(0, 2, 1, "F");
  f.range(1, 127, 1, 127, 1);
  f.range(128, 255, 0x9b414180, 0x9b4141ff, 1, 5, "$$ +", "$$");
  write_file(tmp("badformula"), f.bytes);
  VssSetTable* keep = vssi::loaded_table;
  // Loading succeeds although "$$ +" lacks an operand: the formula is not rejected at load time,
  // and the failure shows up only when a character is converted.
  ASSERT_EQ(VSSread_compiled_data(tmp("badformula").c_str(), 0, 0), 0);
  mbtest::reports.clear();
  const VssRange& r = vssi::loaded_table->sets[0]->ranges[1];
  EXPECT_EQ(calc_ext_intrinsic(&r, 0x90), 0u);
  EXPECT_TRUE(reported("calc_in (conversion formula failed)"));
  vssi::loaded_table = vssi::table = keep;
}

TEST_F(Charset, UnknownLocaleEndsInTheDefaultSetWithItsUnicodeTables) {
  // An unknown name is not an error for the caller: the result is 0 and the default locale with
  // its single built-in set takes over.
  EXPECT_EQ(mbtest::use_locale("NO_SUCH_LOCALE"), 0);
  EXPECT_EQ(VSSis_iso88591(), 1);
  EXPECT_STREQ(VSSget_locale()->name, "ISO-8859-1");
  EXPECT_EQ(VSSnat2uni(0xe4), 0xe4);  // ISO88591.N2U is loaded
  EXPECT_EQ(VSSuni2nat(0xe4), 0xe4);
  EXPECT_EQ(VSSget_nsets(), 1);  // the built-in table
  EXPECT_EQ(VSSsetlocale(nullptr, mbtest::record), 0);
  EXPECT_EQ(VSSis_iso88591(), 1);
  // Leaving the default brings back the 8 loaded sets and gives 0; a second call has nothing to
  // leave and gives -1. Entering it mirrors this with 1 for a change and 0 when it is already in
  // force.
  EXPECT_EQ(VSSreset_default_locale(), 0);
  EXPECT_EQ(VSSget_nsets(), 8);
  EXPECT_EQ(VSSreset_default_locale(), -1);
  EXPECT_EQ(VSSset_default_locale(), 1);
  EXPECT_EQ(VSSset_default_locale(), 0);
}

TEST_F(Charset, ShortUnicodeTableIsRefusedWhole) {
  uint16_t before = VSSnat2uni(0x80);
  ASSERT_EQ(before, 0x20AC);
  std::string table = read_file(path("lib/unicode/CP1251.N2U"));
  // A table holds 65535 entries of two bytes, 131070 in all; dropping the last entry leaves
  // 131068.
  write_file(tmp("short.N2U"), table.substr(0, table.size() - 2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(UNIread_mapping_table(tmp("short.N2U").c_str(), 0, 0, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: Unable to read mapping table. \n");
  EXPECT_TRUE(reported("131068 bytes, a mapping table has 131070"));
  EXPECT_EQ(VSSnat2uni(0x80), before);  // the table in force stays
  write_file(tmp("full.N2U"), table);
  EXPECT_EQ(UNIread_mapping_table(tmp("full.N2U").c_str(), 0, 0, 2), 0);
  EXPECT_EQ(VSSnat2uni(0x80), 0x0402);  // CP1251 0x80 is Ђ
  EXPECT_EQ(VSSnat2uni(70000), 0);      // outside the table
  // The same file read again after a change: its new values are in force.
  std::string changed = table;
  // Entry 0x80 starts at byte 0x100 and is stored high byte first, so these two bytes read as
  // 0x1234. Entry 0x81, at 0x102, stays untouched and is checked afterwards.
  changed[2 * 0x80] = '\x12';
  changed[2 * 0x80 + 1] = '\x34';
  write_file(tmp("full.N2U"), changed);
  EXPECT_EQ(UNIread_mapping_table(tmp("full.N2U").c_str(), 0, 0, 2), 0);
  EXPECT_EQ(VSSnat2uni(0x80), 0x1234);
  EXPECT_EQ(VSSnat2uni(0x81), static_cast<uint16_t>((static_cast<unsigned char>(table[0x102]) << 8) |
                                                    static_cast<unsigned char>(table[0x103])));
  EXPECT_EQ(UNIread_mapping_table(tmp("full.N2U").c_str(), 0, 0, 3), -1);
  // The variable takes precedence over the path argument: the file named in the call exists, yet
  // the read fails because NAT_2_UNI points to a missing one. It must be unset again, as it would
  // affect later table reads in this process.
  setenv("NAT_2_UNI", tmp("missing").c_str(), 1);
  EXPECT_EQ(UNIread_mapping_table(tmp("full.N2U").c_str(), 0, 0, 2), -1);
  unsetenv("NAT_2_UNI");
}

// Keeps the locale file and the locale table of the installation: both come
// back when the scope ends.
struct LocaleFile {
  // The content is saved on construction, so the object has to be declared before the test writes
  // or removes the file.
  std::string saved = read_file(path("lib/vss_locale6.2"));
  ~LocaleFile() {
    // The order matters: the file must be back before it is read, the loaded sets must be active
    // because set names are looked up in them, and the table must be emptied so that no entry of
    // the test survives.
    write_file(path("lib/vss_locale6.2"), saved);
    VSSreset_default_locale();
    vssi::forget_locales();
    VSSread_locales(0, 0);
  }
};

// Reads a locale file of the given lines into an empty locale table.
int read_locales(const std::string& lines) {
  write_file(path("lib/vss_locale6.2"), lines);
  VSSreset_default_locale();  // set names are looked up in the loaded sets
  vssi::forget_locales();
  // Cleared last, so that reports[0] in the tests is the first report of this very read.
  mbtest::reports.clear();
  return VSSread_locales(0, 0);
}

TEST_F(Charset, LocaleFileLines) {
  LocaleFile keep;
  // Covers the lenient side of the parser: comments and lines without a colon are skipped, a
  // semicolon separates fields as well as a comma, and an unknown set (C) or too few fields (D)
  // costs only that line. The read still returns 0, with A and B stored.
  EXPECT_EQ(read_locales("  # comment\n! also\nno colon here\nA: CP1252, NULL, 0x20, 0x7e, 0x21, 0x7d, 9\n"
                         "B:CP1251;C.UTF-8\nC: NOSET, NULL\nD: CP1250\n"),
            0);
  const VssLocale* a = VSSfind_locale("A");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->set_name, "CP1252");
  EXPECT_EQ(a->ext_limits[VSS_LIM_FMIN], 0x21);
  EXPECT_EQ(a->vss_limits[VSS_LIM_FMAX], 0x7du);
  EXPECT_EQ(a->vss_limits[VSS_LIM_1B + VSS_LIM_DBMAX], 247u);  // 6 fields: single-byte defaults
  EXPECT_EQ(a->ext_limits[VSS_LIM_1B + VSS_LIM_FMAX], 122);
  EXPECT_EQ(a->internal_factor, 1);
  EXPECT_STREQ(VSSfind_locale("B")->nls_locale, "C.UTF-8");
  EXPECT_EQ(VSSfind_locale("C"), nullptr);
  EXPECT_TRUE(reported("Can't find VSS characterset 'NOSET' for locale 'C'"));
  EXPECT_TRUE(reported("Bad line in " + path("lib/vss_locale6.2") + " (D)"));
  int count = 0;
  // The callback's result steers the loop: 1 carries on and 0 makes the enumeration itself return
  // 0. The context pointer carries the counter, since a function pointer cannot capture it.
  EXPECT_EQ(VSSenumerate_locales(
                +[](VssLocale*, void* n) { return ++*static_cast<int*>(n), 1; }, &count),
            1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(VSSenumerate_locales(
                +[](VssLocale*, void*) { return 0; }, nullptr),
            0);
  EXPECT_EQ(VSSloop_locales(nullptr), 0);

  // After the eight limits come the BIDI flag, the internal factor and the external factor. Unlike
  // a bad line, an invalid factor is fatal and the whole read returns -1.
  EXPECT_EQ(read_locales("E: CP1252, NULL, 1, 2, 3, 4, 5, 6, 7, 8, 0, 5, 1\n"), -1);
  EXPECT_EQ(vss_errno, VSS_E_IFACTOR);
  EXPECT_TRUE(reported("Invalid internal factor: 5"));
  EXPECT_EQ(mbtest::reports[0].level, VSS_FATAL);
  EXPECT_EQ(read_locales("F: CP1252, NULL, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0\n"), -1);
  EXPECT_TRUE(reported("Invalid external factor: 0"));
  EXPECT_EQ(read_locales("G: CP1251, NULL, 0x20, 0xff, 0xc0, 0xdf, 0, 0, 0, 0, 1, 2, 3\n"), 0);
  const VssLocale* g = VSSfind_locale("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flags & VSS_LOC_BIDI, VSS_LOC_BIDI);
  EXPECT_EQ(VSSget_setinfo(3)->bidi, 1);
  EXPECT_EQ(g->internal_factor, 2);
  EXPECT_EQ(g->database_factor, 3);
  EXPECT_EQ(g->vss_limits[VSS_LIM_FMIN], VSSextwc2vsswc_id(0xc0, 3));  // А
  EXPECT_NE(g->vss_limits[VSS_LIM_FMIN], 0xc0u);
  // Reading G marked the character set itself as BIDI. That mark lives in the loaded set, outside
  // what LocaleFile restores, so it is removed by hand.
  VSSget_setinfo(3)->bidi = 0;

  // The unconvertible lower limit falls back to 1 in both the external and the internal array.
  EXPECT_EQ(read_locales("H: CP1252, NULL, 0x81, 0x7e, 0x20, 0x7e\n"), 0);  // 0x81 is no CP1252 character
  EXPECT_TRUE(mbtest::reports.empty());                                     // converted silently
  EXPECT_EQ(VSSfind_locale("H")->vss_limits[VSS_LIM_DBMIN], 1u);
  EXPECT_EQ(VSSfind_locale("H")->ext_limits[VSS_LIM_DBMIN], 1);
}

TEST_F(Charset, MissingLocaleFileIsError23) {
  LocaleFile keep;
  remove(path("lib/vss_locale6.2").c_str());
  EXPECT_EQ(VSSread_locales(0, 0), -1);
  EXPECT_TRUE(reported("Can't open " + path("lib/vss_locale6.2")));
}

TEST_F(Charset, FindVssSearchesOtherSetsOnce) {
  uint32_t cyrillic = VSSextwc2vsswc_id(0xc0, 3);  // А of CP1251; CP1252 is current
  mbtest::reports.clear();
  VssCharSet* set = nullptr;
  VssRange* range = nullptr;
  // The counter runs for the whole process, so only differences count. The first lookup has to go
  // beyond the current set; the second, for a neighbour in the same set, must add no search.
  int before = vssi::vss_find_vss_searches;
  EXPECT_EQ(vss_find_vss(cyrillic, &set, &range), 3);
  int first = vssi::vss_find_vss_searches - before;
  EXPECT_GT(first, 0);
  EXPECT_EQ(vss_find_vss(cyrillic + 1, &set, &range), 3);
  EXPECT_EQ(vssi::vss_find_vss_searches - before, first);  // the remembered set answered
  EXPECT_EQ(set->number, 3);
  EXPECT_LE(range->vss_low, cyrillic + 1);
  EXPECT_EQ(VSSget_charinfo(cyrillic), 3);
  EXPECT_EQ(vss_find_vss(0x9bffffffu, &set, &range), -1);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(range, nullptr);
}

TEST_F(Charset, SingleByteLocaleCaseCompareAndLimits) {
  ASSERT_EQ(mbtest::use_locale("CP1251"), 0);
  EXPECT_EQ(VSSis_iso88591(), 0);
  EXPECT_TRUE(VSSget_locale()->flags & VSS_LOC_SINGLEBYTE);
  uint32_t small_a = VSSextwc2vsswc(0xe0), capital_a = VSSextwc2vsswc(0xc0);
  uint32_t small_che = VSSextwc2vsswc(0xf7), capital_che = VSSextwc2vsswc(0xd7);
  EXPECT_EQ(VSSwc_toupper(small_a), capital_a);
  EXPECT_EQ(VSSwc_toupper(small_che), capital_che);  // from the generated case table
  EXPECT_EQ(VSSwc_tolower(capital_che), small_che);
  EXPECT_TRUE(VSSwc_islower(small_che));
  EXPECT_FALSE(VSSwc_isupper(small_che));
  char text[16];
  // VSSwc2mbs returns the number of bytes without ending the string, hence the running offset and
  // the explicit zero. The Cyrillic letter takes four bytes, which is why the uppercased x is
  // found at text[4].
  int n = VSSwc2mbs(text, small_a);
  n += VSSwc2mbs(text + n, 'x');
  text[n] = 0;
  VSSstr_toupper(text, VSS_NOLIMIT);
  EXPECT_EQ(VSSmbs2wc(text), capital_a);
  EXPECT_EQ(text[4], 'X');
  // Comparison through the external code: А (0xC0) sorts by its byte's weight.
  char a[8], b[8];
  a[VSSwc2mbs(a, capital_a)] = 0;
  b[VSSwc2mbs(b, capital_che)] = 0;
  // The exact difference of the two weights is expected, not merely its sign.
  EXPECT_EQ(VSSmbs_strcmp(a, b), iso_weight(0xc0) - iso_weight(0xd7));
  EXPECT_EQ(VSSwc_weight(capital_a), static_cast<uint32_t>(iso_weight(0xc0)));
  EXPECT_EQ(VSSmbs_strcmp_len(a, b, 4, 4), iso_weight(0xc0) - iso_weight(0xd7));
  // Limits recomputed from the weights of the external bytes.
  EXPECT_EQ(VSSmin(), 1u);
  EXPECT_EQ(VSSmax(), VSSextwc2vsswc(247));
  EXPECT_EQ(VSSget_locale()->ext_limits[VSS_LIM_DBMAX], 247);
  EXPECT_EQ(VSS_1B_max(), VSSmax());
  EXPECT_TRUE(mbtest::reports.empty());
}

TEST_F(Charset, MultibyteLocaleWeightsKeysAndInfo) {
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  EXPECT_FALSE(VSSget_locale()->flags & VSS_LOC_SINGLEBYTE);
  EXPECT_EQ(VSSget_locale()->internal_factor, 4);
  uint32_t hira_a = VSSextwc2vsswc(0x82a0), kata_a = VSSextwc2vsswc(0x8341), half_a = VSSextwc2vsswc(0xb1);
  ASSERT_NE(hira_a, 0u);
  EXPECT_EQ(VSSvsswc2extwc(hira_a), 0x82a0u);
  // Weights are aligned at the top byte: 0x82a0 gives 0x82a00000 and 'A' gives 0x41000000.
  // One-byte and two-byte characters thus compare by their first byte, and half_a with 0xb1000000
  // sorts after hira_a.
  EXPECT_EQ(VSSwc_weight(hira_a), 0x82a0u << 16);
  EXPECT_EQ(VSSwc_weight('A'), uint32_t{'A'} << 24);
  EXPECT_EQ(VSSwc_charcmp(hira_a, kata_a), -1);
  EXPECT_EQ(VSSwc_charcmp(half_a, hira_a), 1);  // 0xB1 sorts after 0x82A0 as a first byte
  char s[16];
  int n = VSSwc2mbs(s, 'A');
  n += VSSwc2mbs(s + n, hira_a);
  s[n] = 0;
  char key[6];
  // One byte for A and two for the kana leave three of the six, which are filled with blanks. The
  // key has no terminator, so it is compared with an explicit length.
  EXPECT_EQ(VSSmbs_n2weights_n_nonull(s, VSS_NOLIMIT, key, 6), 0);
  EXPECT_EQ(std::string(key, 6), std::string("A\x82\xa0   ", 6));
  char ext[8];
  EXPECT_EQ(VSSvssmbs_n2extmbs_n(ext, s, VSS_NOLIMIT, 8), 3);
  EXPECT_STREQ(ext, "A\x82\xa0");
  // The text needs three bytes plus the terminator, so a target of 3 is one too small.
  EXPECT_EQ(VSSvssmbs_n2extmbs_n(ext, s, VSS_NOLIMIT, 3), -1);
  EXPECT_TRUE(reported("Target string (3) not big enough"));
  uint32_t code = 0;
  EXPECT_EQ(VSSdecode_extmb(5, "\x82\xa0", 2, &code), 2);
  EXPECT_EQ(code, 0x82a0u);
  // The result is the number of bytes consumed, so 0 means that no complete character was found.
  EXPECT_EQ(VSSdecode_extmb(5, "\x82", 2, &code), 0);  // a lead byte and the terminator
  VssCharInfo info;
  EXPECT_EQ(VSSvsswc_charinfo(&info, hira_a), 0);
  EXPECT_EQ(info.font, 2);
  EXPECT_EQ(info.size, 2);
  EXPECT_EQ(info.intrinsic, 0x82a0u);
  EXPECT_EQ(info.ext, 0x82a0u);
  EXPECT_EQ(VSSextmb_charinfo(&info, "\xb1"), 0);
  EXPECT_EQ(info.font, 1);
  // Even on failure info is filled in, with a blank (32) as the intrinsic code.
  EXPECT_EQ(VSSextwc_charinfo(&info, 0x81), -1);  // a lead byte alone
  EXPECT_EQ(info.intrinsic, 32u);
  // The second argument is the font number reported by the charinfo calls: 0x82a0 exists in font 2
  // but not in font 1, where the result is 0xFFFFFFFF.
  EXPECT_EQ(VSSchval2vsswc(0x82a0, 2), hira_a);
  EXPECT_EQ(VSSchval2vsswc(0x82a0, 1), 0xFFFFFFFFu);
  EXPECT_TRUE(reported("Can't convert intrinsic character 0x82a0 (set 5)"));
  EXPECT_EQ(VSSchval2vssmb(0x85, 1, s), 1);  // line-drawing characters stay themselves
  ASSERT_NE(VSSsetinfo(2), nullptr);
  EXPECT_EQ(VSSsetinfo(2)->width, 2);
  EXPECT_EQ(VSSsetinfo(3), nullptr);
  EXPECT_TRUE(reported("Bad set number: 3"));
  EXPECT_TRUE(VSSisvalidwc(hira_a));
  EXPECT_FALSE(VSSisvalidwc(hira_a + 0x10000));
  int ranges = 0;
  // The plus turns the lambda into a plain function pointer, which rules out captures. Inside it
  // only EXPECT macros work, because ASSERT returns without a value and the callback has to return
  // an int. Both ends must span the same distance, so a range maps one to one.
  VSSenum_charset(+[](uint16_t lo, uint16_t hi, uint32_t vlo, uint32_t vhi) {
    EXPECT_LE(lo, hi);
    EXPECT_EQ(vhi - vlo, static_cast<uint32_t>(hi - lo));
    return 1;
  });
  VSSenum_charset_n(
      5, +[](uint16_t, uint16_t, uint32_t, uint32_t) { return 0; });
  for (uint16_t k = 0; k < VSSget_setinfo(5)->nranges; ++k) ++ranges;
  EXPECT_GT(ranges, 100);
  EXPECT_EQ(vss_get_win32charset(), 128);
}

TEST_F(Charset, FontListErrors) {
  {
    mbtest::KeepFile keep("lib/locale/CP1250");
    remove(path("lib/locale/CP1250").c_str());
    // Starting from CP1252 shows that the failed selection really moves to the default locale and
    // does not just stay where it was.
    EXPECT_EQ(mbtest::use_locale("CP1252"), 0);
    EXPECT_EQ(VSSsetlocale("CP1250", mbtest::record), -1);
    EXPECT_TRUE(reported("Can't open or read " + path("lib/locale/CP1250")));
    EXPECT_EQ(VSSis_iso88591(), 1);  // back in the default locale
  }
  {
    mbtest::KeepFile keep("lib/locale/CP1250");
    write_file(path("lib/locale/CP1250"), "# fonts\n!\n\nfont-a 0\nfont-b\nfont-8859-8 3\n");
    mbtest::reports.clear();
    EXPECT_EQ(VSSsetlocale("CP1250", mbtest::record), 0);
    EXPECT_TRUE(reported("Error at line 4 of"));
    EXPECT_TRUE(reported("Error at line 5 of"));
    ASSERT_NE(VSSsetinfo(3), nullptr);
    EXPECT_EQ(VSSsetinfo(3)->bidi, 1);
    EXPECT_EQ(VSSsetinfo(3)->width, 3);
    EXPECT_EQ(VSSsetinfo(1)->bidi, -1);
    EXPECT_EQ(VSSsetinfo(1)->width, 1);
  }
  {
    mbtest::KeepFile keep("lib/locale/SJIS");
    // CP932 places its two-byte characters in font 2, so a list with a single font cannot serve it
    // and the selection is refused.
    write_file(path("lib/locale/SJIS"), "only-one 1\n");
    mbtest::reports.clear();
    EXPECT_EQ(VSSsetlocale("SJIS", mbtest::record), -1);
    EXPECT_TRUE(reported("Set number 2 referenced in CP932 not available in SJIS"));
  }
  EXPECT_EQ(VSSsetlocale("../vss_c6.2", mbtest::record), 0);  // no such locale: the default
}

TEST_F(Charset, NlsLocaleNamesAndFailure) {
  char buf[64];
  EXPECT_STREQ(VSSnls_glibc_name("NULL", buf, sizeof buf), "");
  // Windows names of the form Language_Country.codepage are translated, 1252 to ISO-8859-1 and
  // 1251 to CP1251; without a code page the charset is left off. Names already in glibc form pass
  // unchanged.
  EXPECT_STREQ(VSSnls_glibc_name("German_Germany.1252", buf, sizeof buf), "de_DE.ISO-8859-1");
  EXPECT_STREQ(VSSnls_glibc_name("English_United States.1252", buf, sizeof buf), "en_US.ISO-8859-1");
  EXPECT_STREQ(VSSnls_glibc_name("Russian_Russia.1251", buf, sizeof buf), "ru_RU.CP1251");
  EXPECT_STREQ(VSSnls_glibc_name("Japanese", buf, sizeof buf), "ja_JP");
  EXPECT_STREQ(VSSnls_glibc_name("de_DE.UTF-8", buf, sizeof buf), "de_DE.UTF-8");
  EXPECT_STREQ(VSSnls_glibc_name("C.UTF-8", buf, sizeof buf), "C.UTF-8");

  LocaleFile keep;
  read_locales("OK: CP1252, C.UTF-8\nBAD: CP1252, Klingon_Qo'noS.1252\nMISSING: CP1252, xx_YY.UTF-8\n");
  mbtest::KeepFile f1("lib/locale/OK"), f2("lib/locale/BAD"), f3("lib/locale/MISSING");
  // A locale also needs its font list under lib/locale; without it the selection would fail there
  // and never reach the NLS step tested here.
  for (const char* n : {"OK", "BAD", "MISSING"}) write_file(path(std::string("lib/locale/") + n), "f 1\n");
  EXPECT_EQ(VSSsetlocale("OK", mbtest::record), 0);
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  // Numbers keep the C format, so the decimal point does not change with the selected locale.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(getenv("LANG"), "C.UTF-8");
  mbtest::reports.clear();
  EXPECT_EQ(VSSsetlocale("MISSING", mbtest::record), -1);
  EXPECT_TRUE(reported("Can't set NLS locale 'xx_YY.UTF-8 (tried as xx_YY.UTF-8)'"));
  EXPECT_EQ(mbtest::reports[0].level, VSS_FATAL);
  EXPECT_EQ(VSSis_iso88591(), 1);
  mbtest::reports.clear();
  EXPECT_EQ(VSSsetlocale("BAD", mbtest::record), -1);
  EXPECT_TRUE(reported("Can't set NLS locale 'Klingon_Qo'noS.1252"));
  // The C library's locale belongs to the whole process and would otherwise carry over into later
  // tests.
  setlocale(LC_ALL, "C");
}

TEST_F(Charset, ClientModeBuildsOneLocaleFromItsName) {
  // In this mode the locale is built from the requested name at the first lookup. Later lookups
  // return that same object, even for another name, which is merely reported.
  vssi::set_kw_mode(true);
  EXPECT_STREQ(GetVssOFilename(), "lib/vss_kw");
  EXPECT_STREQ(GetVssLocFilename(), "lib/vss_loc6.2");
  VssLocale* l = VSSfind_locale("ISO");
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->set_name, "ISO88591");
  EXPECT_EQ(l->set_number, 0);
  EXPECT_EQ(l->vss_limits[VSS_LIM_DBMAX], 247u);
  EXPECT_EQ(VSSfind_locale("ISO"), l);
  EXPECT_EQ(VSSfind_locale("OTHER"), l);
  EXPECT_TRUE(reported("Can't find locale 'OTHER' in ISO"));
  vssi::set_kw_mode(false);
  EXPECT_STREQ(GetVssOFilename(), "lib/vss_c6.2");
}

TEST_F(Charset, WindowsCharsetTables) {
  EXPECT_EQ(vss_codepage2charset(1253), 161);
  // 1 is the answer for whatever has no entry: an unlisted code page, a name in the wrong case, or
  // null.
  EXPECT_EQ(vss_codepage2charset(437), 1);
  EXPECT_EQ(vss_locale2charset("HEBREW"), 177);
  EXPECT_EQ(vss_locale2charset("hebrew"), 1);
  EXPECT_EQ(vss_locale2charset(nullptr), 1);
  EXPECT_EQ(vss_get_win32charset(), 0);  // CP1252
  EXPECT_EQ(VSSbyte_order(), 2);
}

TEST_F(Charset, TraceShowsStoredLocalesAndComparisons) {
  LocaleFile keep;
  VSSset_trace(1);
  testing::internal::CaptureStderr();
  read_locales("T: CP1252, NULL\n");
  VSSwc_charcmp('a', 'b');
  std::string err = testing::internal::GetCapturedStderr();
  // Switched off before the scope ends, because LocaleFile then reads the locale file again and
  // would trace every locale in it.
  VSSset_trace(0);
  EXPECT_NE(err.find("T ... set 1 (CP1252) ...stored.\nVSS locale         : T\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" BIDI              : 0\n-------------------------------------\n"), std::string::npos);
  // The text has to match the library's trace output letter for letter, including its spelling.
  EXPECT_NE(err.find("weigths compare: "), std::string::npos);
}

}  // namespace
