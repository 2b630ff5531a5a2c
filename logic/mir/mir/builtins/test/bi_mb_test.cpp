// Multibyte text built-ins called as the instruction loop calls them, over
// the text layer's generated test installation: a multilingual text through
// UTF-8, UCS-2 and the code pages held against iconv, malformed input, the
// line-drawing escape step, positions, reversal, characters, locales and
// sets, and the display hooks.
#include "logic/mir/mir/builtins/bi_mb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "test/support/kse_test.h"

namespace {

namespace fs = std::filesystem;

std::string iconv(const std::string& from, const std::string& to, const std::string& input) {
  ksetest::RunResult r = ksetest::run_shell("iconv -f " + from + " -t " + to, {.input = input});
  EXPECT_EQ(r.status, 0) << "iconv " << from << " -> " << to << ": " << r.err;
  return r.out;
}

int quiet(int, const char*) { return 0; }

class BiMb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<ksetest::TempDir>("bi_mb");
    fs::copy(MB_FIXTURE, root_->path(), fs::copy_options::recursive);
    kse_ = std::make_unique<ksetest::ScopedEnv>("KSE", root_->path());
    al_env_forget();
  }
  // KSE names again the installation it named before, for the tests of
  // this process that follow.
  static void TearDownTestSuite() {
    kse_.reset();
    root_.reset();
    al_env_forget();
  }
  void SetUp() override {
    ASSERT_EQ(VSSsetlocale("CP1252", quiet), 0);
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : mb_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // A string variable of `length` bytes holding exactly `text` (NUL padded).
  Symbol* var(int32_t length, const std::string& text = "") {
    Symbol* s = m.string_var("", length);
    std::memset(s->v.p, 0, static_cast<size_t>(length));
    std::memcpy(s->v.p, text.data(), std::min(text.size(), static_cast<size_t>(length)));
    return s;
  }
  // The variable's text up to its first NUL, or its full storage.
  static std::string text(Symbol* s, bool full = false) {
    std::string t(s->v.p, static_cast<size_t>(s->length));
    return full ? t : t.substr(0, t.find('\0'));
  }
  std::string str(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.sval(m.call(name, args)); }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  // The multilingual text as VSS text of the current locale.
  std::string vss_of(const std::string& utf8) {
    Symbol* v = var(4000);
    EXPECT_GT(num("utf8.import", {v, utf8, 0}), 0);
    return text(v);
  }

  kvmtest::Machine m;
  static std::unique_ptr<ksetest::TempDir> root_;
  static std::unique_ptr<ksetest::ScopedEnv> kse_;
};
std::unique_ptr<ksetest::TempDir> BiMb::root_;
std::unique_ptr<ksetest::ScopedEnv> BiMb::kse_;

// Each script of the multilingual text in a locale whose set holds it:
// UTF-8 -> VSS -> UTF-8, and VSS -> UCS-2 in both byte orders, agree with
// iconv, and UCS-2 from iconv comes back as the same VSS text.
TEST_F(BiMb, MultilingualTextAgreesWithIconv) {
  struct Case {
    const char* locale;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP1252", "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
      {"GREEK", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
      {"SJIS", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xEF\xBD\xB1"},
      {"HEBREW", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string ucs2be = iconv("UTF-8", "UCS-2BE", c.utf8);
    const std::string ucs2le = iconv("UTF-8", "UCS-2LE", c.utf8);
    ASSERT_EQ(VSSsetlocale(c.locale, quiet), 0);
    std::string vss = vss_of(c.utf8);
    ASSERT_FALSE(vss.empty());

    Symbol* out = var(4000);
    EXPECT_EQ(num("utf8.export", {out, vss, 0}), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(text(out), c.utf8);

    struct Order {
      int32_t mode;
      const std::string& expected;
    };
    for (const Order& o : {Order{1, ucs2be}, Order{2, ucs2le}}) {
      Symbol* u = var(200);
      ASSERT_EQ(num("uni.export", {u, vss, o.mode}), static_cast<int32_t>(o.expected.size())) << o.mode;
      EXPECT_EQ(text(u, true).substr(0, o.expected.size()), o.expected) << o.mode;
      Symbol* back = var(400);
      EXPECT_EQ(num("uni.import", {back, o.expected, o.mode}), static_cast<int32_t>(vss.size())) << o.mode;
      EXPECT_EQ(text(back), vss) << o.mode;
    }
    Symbol* dflt = var(200);
    num("uni.export", {dflt, vss});
    EXPECT_EQ(text(dflt, true).substr(0, ucs2be.size()), ucs2be) << "mode 1 (high byte first) is the default";
  }
}

// Text of each code page: external bytes from iconv -> VSS -> the same
// external bytes, and the VSS text is the one UTF-8 gives.
TEST_F(BiMb, CodePagesAgreeWithIconv) {
  struct Case {
    const char* locale;
    const char* iconv_name;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP1252", "CP1252", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5"},
      {"CP1251", "CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"SJIS", "SJIS", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xEF\xBD\xB1"},
      {"HEBREW", "ISO-8859-8", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_EQ(VSSsetlocale(c.locale, quiet), 0);
    const std::string external = iconv("UTF-8", c.iconv_name, c.utf8);
    const std::string vss = vss_of(c.utf8);
    for (const char* import : {"mb.import$", "mb.import.raw"}) {
      Symbol* v = var(200);
      EXPECT_EQ(num(import, {v, external}), static_cast<int32_t>(vss.size())) << import;
      EXPECT_EQ(text(v), vss) << import;
    }
    Symbol* e = var(200);
    EXPECT_EQ(num("mb.export.raw", {e, vss}), static_cast<int32_t>(external.size()));
    EXPECT_EQ(text(e), external);
  }
}

// Malformed or unconvertible input gives a negative result and the empty
// string, never a wrong character.
TEST_F(BiMb, MalformedInputGivesErrorAndEmptyText) {
  struct Case {
    const char* builtin;
    std::string input;
  };
  const Case cases[] = {
      {"utf8.import", "ab\xC0\xAF"},          // overlong '/'
      {"utf8.import", "ab\xE6\x97"},          // truncated
      {"utf8.import", "ab\xED\xA0\x80"},      // surrogate
      {"utf8.import", "ab\xF0\x9F\x98\x80"},  // beyond UCS-2
      {"utf8.import", "ab\x80"},              // stray continuation byte
      {"utf8.import", "ab\xD0\x9F"},          // Cyrillic: no character of CP1252
      {"uni.import", std::string("\x00" "a\xD8\x00", 4)},  // lone surrogate
      {"utf8.export", "ab\x9B\x01\x02"},      // incomplete 4-byte character
  };
  for (const Case& c : cases) {
    Symbol* v = var(50, "old");
    int32_t r = c.builtin == std::string("uni.import") ? num(c.builtin, {v, c.input, 1}) : num(c.builtin, {v, c.input, 0});
    EXPECT_LT(r, 0) << c.builtin << " " << testing::PrintToString(c.input);
    EXPECT_EQ(text(v), "") << c.builtin << " " << testing::PrintToString(c.input);
  }
  // A byte sequence that is no character of SJIS stays unconverted: the
  // variable of mb.import$ is left as it was.
  ASSERT_EQ(VSSsetlocale("SJIS", quiet), 0);
  Symbol* v = var(50, "old");
  EXPECT_LT(num("mb.import.raw", {v, std::string("a\x81\x7F", 3)}), 0);
  EXPECT_EQ(text(v), "old");
  Symbol* e = var(50, "old");
  EXPECT_EQ(num("mb.import$", {e, ""}), 0);
  EXPECT_EQ(text(e), "");
}

// The output of utf8.import and utf8.export stops at the variable's
// declared length; a character that does not fit whole is not cut.
TEST_F(BiMb, Utf8OutputLimitedToDeclaredLength) {
  Symbol* v = var(10);
  EXPECT_EQ(num("utf8.import", {v, "abcdefghijklmnop", 0}), 10);
  EXPECT_EQ(text(v, true), "abcdefghij");
  ASSERT_EQ(VSSsetlocale("CP1251", quiet), 0);
  Symbol* u = var(5);
  int32_t n = num("utf8.export", {u, vss_of("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"), 0});
  EXPECT_LE(n, 5);
  EXPECT_EQ(text(u), std::string("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2").substr(0, text(u).size()));
  EXPECT_EQ(text(u).size() % 2, 0u);
}

// The line-drawing step: escapes expand on import and line-drawing and
// control bytes become escapes on export, unless switched off by the
// resource or the ISO 8859-1 locale is in force.
TEST_F(BiMb, LineDrawingConversion) {
  const std::string ldc = "a\x80|\x8A" "b";
  const std::string escaped = "a\\0x80|\\0x8ab";
  Symbol* e = var(100);
  EXPECT_EQ(num("mb.export$", {e, ldc}), static_cast<int32_t>(escaped.size()));
  EXPECT_EQ(text(e), escaped);
  Symbol* i = var(100);
  EXPECT_EQ(num("mb.import$", {i, escaped}), static_cast<int32_t>(ldc.size()));
  EXPECT_EQ(text(i), ldc);
  Symbol* r = var(100);
  EXPECT_EQ(num("mb.import.raw", {r, escaped}), static_cast<int32_t>(escaped.size()));
  EXPECT_EQ(text(r), escaped);

  ASSERT_GE(al_setres_by_name(MB_LDC_RESOURCE, "0", 0), 0);
  EXPECT_EQ(mb_ldc_conversion(), 0);
  Symbol* off = var(100);
  num("mb.import$", {off, escaped});
  EXPECT_EQ(text(off), escaped);
  al_setres_by_name(MB_LDC_RESOURCE, "-1", 0);
  EXPECT_EQ(mb_ldc_conversion(), 1);
  ASSERT_EQ(VSSsetlocale("ISO-8859-1", quiet), 0);
  EXPECT_EQ(mb_ldc_conversion(), 0);
  al_setres_by_name(MB_LDC_RESOURCE, "1", 0);
  EXPECT_EQ(mb_ldc_conversion(), 1);
  al_setres_by_name(MB_LDC_RESOURCE, "-1", 0);
}

TEST_F(BiMb, WidthAndPositions) {
  ASSERT_EQ(VSSsetlocale("SJIS", quiet), 0);
  const std::string kanji = vss_of("\xE6\x97\xA5\xE6\x9C\xAC");  // two wide characters
  const std::string s = "ab" + kanji + "c";
  const int32_t w = num("mb.width", {s});
  EXPECT_EQ(w, 3 + 2 * VSSmb_width(kanji.c_str()));
  EXPECT_EQ(num("mb.strpos", {s, 1}), 1);
  EXPECT_EQ(num("mb.strpos", {s, 3}), 3);
  EXPECT_EQ(num("mb.strpos", {s, w}), 5);
  EXPECT_EQ(num("mb.strpos", {s, w + 5}), -1);
  EXPECT_EQ(num("mb.strpos", {s, 0}), -1);
  EXPECT_EQ(num("mb.scrpos", {s, 1}), 1);
  EXPECT_EQ(num("mb.scrpos", {s, 4}), 3 + VSSmb_width(kanji.c_str()));
  EXPECT_EQ(num("mb.scrpos", {s, 5, 1}), w);
  EXPECT_EQ(num("mb.scrpos", {s, 9}), -1);
  EXPECT_FALSE(VSSbidi_ignored()) << "the bidi-ignore mode is switched off again";
}

TEST_F(BiMb, CharactersAndTheVssFlag) {
  const struct {
    int64_t code;
    int32_t kind;
  } chars[] = {{0, 0}, {256, 0}, {65, 1}, {255, 1}, {-1, 2}, {0x9B000000, 2}, {0x9AFFFFFF, 0}};
  for (auto c : chars) EXPECT_EQ(num("mb.char", {static_cast<int32_t>(c.code)}), c.kind) << c.code;

  Symbol* plain = var(5, "ab");
  EXPECT_EQ(num("mb.type", {plain}), 0);
  Symbol* cast = m.call("mb.cast$", {"ab"});
  EXPECT_TRUE(cast->flags & symflags::VSS_STRING);
  EXPECT_EQ(m.sval(cast), "ab");
  Symbol* mb = m.string_var("", 4, "xy", symflags::VSS_STRING);
  EXPECT_EQ(num("mb.type", {mb}), 1);
  Symbol* back = m.call("mb.cast.to.str$", {mb});
  EXPECT_FALSE(back->flags & symflags::VSS_STRING);

  ASSERT_EQ(VSSsetlocale("SJIS", quiet), 0);
  const std::string kanji = vss_of("\xE6\x97\xA5");
  ASSERT_EQ(kanji.size(), 4u);
  uint32_t code = VSSmbs2wc(kanji.c_str());
  EXPECT_EQ(str("mb.long.to.str$", {static_cast<int32_t>(code)}), kanji);
  EXPECT_EQ(str("mb.long.to.str$", {65}), "A");
  EXPECT_EQ(num("mb.char.info", {kanji}), VSSget_charinfo(code));
  EXPECT_GE(num("mb.char.info", {kanji}), 0);
  EXPECT_EQ(num("mb.char.info", {"A"}), VSSget_charinfo('A'));
  EXPECT_EQ(num("mb.char.info", {""}), -1);
}

TEST_F(BiMb, CleanReplacesInvalidCharactersInPlace) {
  ASSERT_EQ(VSSsetlocale("SJIS", quiet), 0);
  const std::string kanji = vss_of("\xE6\x97\xA5");
  Symbol* clean = var(20, "ab" + kanji);
  EXPECT_EQ(num("mb.vss.clean$", {clean}), 0);
  EXPECT_EQ(text(clean), "ab" + kanji);
  Symbol* bad = var(20, "ab\x9B\xFF\xFF\xFF" "c");
  EXPECT_EQ(num("mb.vss.clean$", {bad}), 3);
  EXPECT_EQ(text(bad), "ab    c");
  Symbol* ext = var(20, std::string("a\x81\x7F" "b", 4));
  EXPECT_EQ(num("mb.ext.clean$", {ext}), 2);
  EXPECT_EQ(text(ext), "a \x7F" "b");
}

TEST_F(BiMb, ReverseAndDisplay) {
  struct Case {
    std::string in;
    int32_t mode;
    std::string out;
  };
  const Case cases[] = {
      {"abc def", 0, "abc def"}, {"abc def", 12, "fed cba"}, {"abc def", 8, "abc def"},
      {"abc", 2, "abc"},  // visual order of left-to-right text         {"", 12, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(str("mb.rev$", {c.in, c.mode}), c.out) << c.in << " " << c.mode;
  EXPECT_EQ(str("mb.rev$", {"abc"}), "cba") << "mode 12 is the default";
  Symbol* flagged = m.string_var("", 3, "xyz", symflags::VSS_STRING);
  EXPECT_TRUE(m.call("mb.rev$", {flagged})->flags & symflags::VSS_STRING);
  EXPECT_EQ(str("mb.rev$", {std::string(3000, 'a'), 12}).size(), 1023u);

  Symbol* d = var(20);
  EXPECT_EQ(num("mb.display", {"abcdef", d, 4}), 5);
  EXPECT_EQ(text(d), "abcd");
  EXPECT_EQ(num("mb.display", {"ab", d, 4}), 3);
  EXPECT_EQ(text(d), "ab  ") << "mode 1 pads to the width";
  EXPECT_EQ(num("mb.display", {"ab", d, 4, 0}), 3);
  EXPECT_EQ(text(d), "ab");
  EXPECT_EQ(num("mb.display", {"", d, 4, 0}), 0);
  // The text layer's display options add to the mode: here line-drawing
  // characters are dropped.
  VSSset_display_options(VSS_FILTER_LDC);
  EXPECT_EQ(VSSdisplay_options(), VSS_FILTER_LDC);
  EXPECT_EQ(num("mb.display", {"a\x80" "b", d, 4, 0}), 3);
  EXPECT_EQ(text(d), "ab");
  VSSset_display_options(0);
  EXPECT_EQ(num("mb.display", {"a\x80" "b", d, 4, 0}), 4);
  EXPECT_EQ(text(d), "a\x80" "b");

  EXPECT_EQ(num("mb.isbidi", {}), 0);
  EXPECT_EQ(num("mb.hasbidi", {"abc"}), 0);
  ASSERT_EQ(VSSsetlocale("HEBREW", quiet), 0);
  EXPECT_EQ(num("mb.isbidi", {}), 1);
  EXPECT_EQ(num("mb.hasbidi", {vss_of("ab \xD7\xA9")}), 1);
}

TEST_F(BiMb, LocalesAndSets) {
  EXPECT_EQ(str("mb.localename$", {}), "CP1252");
  EXPECT_EQ(str("mb.locale.info", {1}), "CP1252");
  EXPECT_EQ(str("mb.locale.info", {3}), VSSget_locale()->set_name);
  EXPECT_EQ(str("mb.locale.info", {4}), std::to_string(VSSget_locale()->internal_factor));
  EXPECT_EQ(str("mb.locale.info", {5}), std::to_string(VSSget_locale()->database_factor));
  EXPECT_EQ(str("mb.locale.info", {9}), "");
  EXPECT_EQ(str("mb.locale.info", {0}), "");

  const int32_t nsets = num("mb.nsets", {});
  ASSERT_GT(nsets, 0);
  EXPECT_EQ(nsets, VSSget_nsets());
  Symbol* name = var(40, "keep");
  Symbol* second = var(80, "keep");
  Symbol* count = m.long_var("", 7);
  for (int32_t bad : {-1, nsets}) {
    EXPECT_EQ(num("mb.set.info", {bad, name, second, count}), -1);
    EXPECT_EQ(text(name), "keep");
    EXPECT_EQ(m.lval(count), 7);
  }
  EXPECT_EQ(num("mb.set.info", {0, name, second, count}), 0);
  EXPECT_EQ(text(name), VSSget_setinfo(0)->name);
  EXPECT_EQ(text(second), VSSget_setinfo(0)->description);
  EXPECT_EQ(m.lval(count), VSSget_setinfo(0)->nranges);
}

// The locale enumeration is an element of the process's XML context with
// one child per locale (or the one named), written out and compared with
// the locale table; the display hooks are called when installed.
TEST_F(BiMb, EnumerationAndDisplayHooks) {
  const int32_t all = num("mb.locale.enumerate", {""});
  ASSERT_NE(all, 0);
  EXPECT_TRUE(m.errors.empty());
  XmlNode* e = xmlGetHandleNode(static_cast<uint32_t>(all));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(xmlGetNameValue(e), "enumeration");
  EXPECT_STREQ(xmlGetAttributeValue(e, "type"), "locales");
  int locales = 0;
  VSSenumerate_locales([](VssLocale*, void* n) { return ++*static_cast<int*>(n), 1; }, &locales);
  EXPECT_GT(locales, 0);
  EXPECT_EQ(xmlGetNumChilds(e), locales);
  const int32_t one = num("mb.locale.enumerate", {"CP1252"});
  XmlNode* o = xmlGetHandleNode(static_cast<uint32_t>(one));
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(xmlGetAttributeValue(o, "name"), "CP1252");
  ASSERT_EQ(xmlGetNumChilds(o), 1);
  XmlNode* l = xmlGetFChild(o);
  const VssLocale* cp = VSSfind_locale("CP1252");
  ASSERT_NE(cp, nullptr);
  EXPECT_STREQ(xmlGetAttributeValue(l, "vssname"), cp->set_name);
  EXPECT_EQ(std::string(xmlGetAttributeValue(l, "internal_factor")), std::to_string(cp->internal_factor));
  EXPECT_EQ(std::string(xmlGetAttributeValue(l, "vss_characterset_id")), std::to_string(cp->set_number));
  xml_end_process(m.proc());
  EXPECT_EQ(xmlGetHandleNode(static_cast<uint32_t>(all)), nullptr);
  m.clear_reports();

  static int32_t asked = -5;
  static std::string language;
  EXPECT_EQ(num("mb.isbidi.language", {"he"}), 0);
  m.call("mb.kb.lang", {1});
  EXPECT_EQ(m.last_return(), 5);
  MirHooks hooks = mir_hooks();
  hooks.kb_lang = [](proces_header*, int32_t l) { asked = l; };
  hooks.islang_bidi = [](const char* l) {
    language = l;
    return language == "he" ? 1 : language == "xx" ? -1 : 0;
  };
  const MirHooks old = mir_replace_hooks_for_test(hooks);
  m.call("mb.kb.lang", {1});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(num("mb.isbidi.language", {"he"}), 1);
  EXPECT_EQ(num("mb.isbidi.language", {"de"}), 0);
  EXPECT_EQ(num("mb.isbidi.language", {"xx"}), 0);
  mir_replace_hooks_for_test(old);
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
