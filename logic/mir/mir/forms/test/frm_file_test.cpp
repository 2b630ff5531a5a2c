// Form files of every layout written by the formgen peer, cut into their
// parts and decoded by the layout tables; files cut short, with counts and
// sizes raised past their data, and randomly mutated.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "logic/mir/mir/forms/frm_file.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/forms/test/frm_testkit.h"

namespace {

using frmtest::bytes;
using frmtest::formgen;

// A field with every member set to a value of its own.
const char* kFullField = R"({"row": 3, "col": 4, "name": "fname", "element": 2, "descr": "Descr",
  "domain": "", "type": "s", "conv": "u", "adju": "r", "inpfld": 3, "ille": "IL", "lega": "LE",
  "rang": "RG", "inpc": "1", "nowait": "NW", "deflt": "DF", "oformat": "OF", "formadd": "FA",
  "minlen": 5, "difl": 1, "maxlen": 20, "digv": 21, "multioccur": 1, "zoomcode": 7,
  "zoomsession": "ZS", "zoomreturn": "ZR", "formpos": 9, "dorp": 10, "wait": 11, "message": "MSG",
  "cmes": "CM", "mgui": 12, "prop": 13, "cf": 14, "echo": 15, "color": 16, "seqnr": 17,
  "divf": 100, "rndm": 18, "mxdl": 19, "diga": 22, "itfo": "IT", "domm": "DM", "refpath": "RP",
  "mandatory": 1, "sttp": 23, "grpi": 24, "next": 25, "chld": 26, "pare": -27,
  "fwup": 30, "behi": 31, "depe": 32, "inso": 33, "inmo": 34, "aggr": 35, "ctrl": 36, "lpos": 37,
  "llso": 38, "lhso": 39, "llmo": 40, "lhmo": 41, "optx": 42, "xend": 43, "colu": 44,
  "icon": "IC", "hght": 45, "view": 46, "yesv": 47, "srch": "SR", "link": 48, "cnst": 49,
  "able": 50, "zoomindex": 51, "miscb": 52, "miscsh": -53, "miscstr": "MS", "dfadju": 54})";

// What the full field gives per attribute variable.
const std::map<std::string, std::string> kExpected = {
    {"attr.row", "3"}, {"attr.col", "4"}, {"fattr.currfld$", "fname"}, {"attr.element", "2"},
    {"attr.descr$", "Descr"}, {"attr.domain$", ""}, {"attr.conv", "117"}, {"attr.adju", "114"},
    {"attr.inpfld", "3"}, {"attr.ille$", "IL"}, {"attr.lega$", "LE"}, {"attr.rang", "RG"},
    {"attr.inpc$", "1"}, {"attr.nowait$", "NW"}, {"attr.deflt$", "DF"}, {"attr.oformat$", "OF"},
    {"attr.minlen", "5"}, {"attr.difl", "1"}, {"attr.maxlen", "20"}, {"attr.digv", "21"},
    {"attr.multioccur", "1"}, {"attr.zoomcode", "7"}, {"attr.zoomsession$", "ZS"},
    {"attr.zoomreturn$", "ZR"}, {"attr.formpos", "9"}, {"attr.dorp", "10"}, {"attr.wait", "11"},
    {"attr.message$", "MSG"}, {"attr.cmes$", "CM"}, {"attr.mgui", "12"}, {"attr.prop", "13"},
    {"attr.cf", "14"}, {"attr.echo", "15"}, {"attr.color", "16"}, {"attr.seqnr", "17"},
    {"attr.divf$", "100"}, {"attr.divf", "100"}, {"attr.rndm", "18"}, {"attr.mxdl", "19"},
    {"attr.diga", "22"}, {"attr.itfo$", "IT"}, {"attr.domm$", "DM"}, {"attr.refpath", "RP"},
    {"attr.mandatory", "1"}, {"attr.sttp", "23"}, {"attrdf.grpi", "24"}, {"attrdf.next", "25"},
    {"attrdf.chld", "26"}, {"attrdf.pare", "-27"}, {"attrdf.fwup", "30"}, {"attrdf.behi", "31"},
    {"attrdf.depe", "32"}, {"attrdf.inso", "33"}, {"attrdf.inmo", "34"}, {"attrdf.aggr", "35"},
    {"attrdf.ctrl", "36"}, {"attrdf.lpos", "37"}, {"attrdf.llso", "38"}, {"attrdf.lhso", "39"},
    {"attrdf.llmo", "40"}, {"attrdf.lhmo", "41"}, {"attrdf.optx", "42"}, {"attrdf.xend", "43"},
    {"attrdf.colu", "44"}, {"attrdf.icon$", "IC"}, {"attrdf.hght", "45"}, {"attrdf.view", "46"},
    {"attrdf.yesv", "47"}, {"attrdf.srch$", "SR"}, {"attrdf.link", "48"}, {"attrdf.cnst", "49"},
    {"attrdf.able", "50"}, {"attr.zoomindex", "51"}, {"attrdf.misc.b", "52"},
    {"attrdf.misc.sh", "-53"}, {"attrdf.misc.str", "MS"}, {"attrdf.adju", "54"},
};

// Returns one member as text so that it compares with kExpected. The entry gives the member's
// offset in the struct and its encoding. Values are copied out with memcpy, so the member needs no
// alignment for the type it is read as. Encodings without a case of their own are read as
// four-byte signed integers.
std::string value_of(const void* record, const layout_entry& e) {
  const uint8_t* m = static_cast<const uint8_t*>(record) + e.offset;
  switch (e.enc) {
    case FrmEnc::Text: {
      const char* t;
      std::memcpy(&t, m, sizeof t);
      // A null pointer becomes "(null)", which keeps it apart from an empty text. A layout that
      // leaves an absent text null therefore fails the comparison with "".
      return t ? t : "(null)";
    }
    case FrmEnc::FixedText: return reinterpret_cast<const char*>(m);
    case FrmEnc::Byte:
    case FrmEnc::DecByte: return std::to_string(*m);
    case FrmEnc::I16: {
      int16_t v;
      std::memcpy(&v, m, 2);
      return std::to_string(v);
    }
    default: {
      int32_t v;
      std::memcpy(&v, m, 4);
      return std::to_string(v);
    }
  }
}

// Builds the form description handed to formgen: three position pairs, the full field and a
// second, nearly empty one. The extra text goes in behind the "fields" array and inside the outer
// object, so it has to begin with a comma, as in `, "choice": [5, 6]`.
std::string form_json(const char* layout, const std::string& extra = "") {
  return std::string(R"({"layout": ")") + layout + R"(", "height": 12, "width": 60,
    "positions": [[1, 2], [3, 4], [5, 6]],
    "form": {"descr": "Orders", "ftype": 1, "occurnr": 3, "step": 2, "horizontal": 1, "cosa": 4},
    "fields": [)" + kFullField + R"(, {"name": "second", "domain": "tcqty", "element": 0}])" +
         extra + "}";
}

// Ties the layout name formgen understands to the reader kind that takes the file and to the
// layout code the parser must report. Three rows share FrmKind::Fast, so for those the parser has
// to tell the layout from the file's own bytes.
struct LayoutCase {
  const char* name;
  FrmKind kind;
  uint8_t layout;
};
const LayoutCase kLayouts[] = {
    {"current", FrmKind::Current, FRM_CURRENT},
    {"k40", FrmKind::Fast, FRM_K40},
    {"k50", FrmKind::Fast, FRM_K50},
    {"k60", FrmKind::Fast, FRM_K60},
};

// Every member a layout holds decodes to the value formgen wrote from its
// own tables; members not in the file are empty texts and zeros.
TEST(FrmFile, EveryLayoutDecodesWhatFormgenWrote) {
  for (const LayoutCase& lc : kLayouts) {
    SCOPED_TRACE(lc.name);
    const auto data = bytes(formgen("form", form_json(lc.name)));
    FrmFile f;
    FrmFileError e;
    // Position index 1 selects the second pair of form_json, [3, 4]. The header checks at the end
    // of the loop depend on it.
    ASSERT_EQ(frm_parse(data.data(), data.size(), lc.kind, 1, &f, &e), FRM_PARSE_OK) << e.what;
    EXPECT_EQ(f.layout, lc.layout);
    // Only records of kind 0 count as fields here. The pointers refer to elements of f.records, so
    // f must not be parsed into again while they are in use.
    std::vector<const FrmRecordItem*> fields;
    for (const FrmRecordItem& r : f.records)
      if (r.kind == 0) fields.push_back(&r);
    ASSERT_EQ(fields.size(), 2u);
    FrmArena arena;
    FrmTextSink sink{&arena};
    FrmFieldRecord rec{};
    const FrmTable t = frm_field_table(lc.layout);
    fill_struct(&rec, t.entries, t.count, fields[0]->rec.data(), fields[0]->rec.size(), &sink);
    form_header hdr = f.hdr;
    // K50 and K60 keep part of a field's members in the "doma" block, and the other two layouts
    // have everything in the field record and its prefix. Both branches end with one rec that the
    // common loop below checks.
    if (lc.layout == FRM_K50 || lc.layout == FRM_K60) {
      ASSERT_GE(hdr.doma.size(), 2u);
      // The block starts with a two-byte length, high byte first, which does not count itself:
      // bytes 01 2C announce 300 bytes that begin at index 2.
      const size_t len = static_cast<size_t>(hdr.doma[0] << 8 | hdr.doma[1]);
      std::vector<uint8_t> ext(hdr.doma.begin() + 2, hdr.doma.begin() + 2 + static_cast<long>(len));
      const FrmTable x = frm_ext_table(lc.layout);
      // Decodes the extension into the same rec that the field table has filled. The field table's
      // entries are compared only afterwards, so an extension that overwrote one of their members
      // with another value would show up there.
      fill_struct(&rec, x.entries, x.count, ext.data(), ext.size(), &sink);
      for (int i = 0; i < x.count; ++i) {
        const layout_entry& en = x.entries[i];
        // Entries without a name have no key in kExpected. Named ones are looked up with at(),
        // which throws for an unknown key, so a new named table entry needs a value in both
        // kFullField and kExpected.
        if (!en.present || *en.name == '\0') continue;
        EXPECT_EQ(value_of(&rec, en), kExpected.at(en.name)) << en.name;
      }
      // The type letter has no key in kExpected, so the loops over the tables cannot cover it, and
      // each branch checks it directly.
      EXPECT_EQ(rec.type_letter, 's');
    } else {
      EXPECT_EQ(rec.row, 0) << "the prefix's row is set by the loader";
      // In these two layouts row and column come from the prefix in front of the record. The
      // parser returns them in the record item, and fill_struct leaves rec.row at its initial
      // zero.
      EXPECT_EQ(fields[0]->row, 3);
      EXPECT_EQ(fields[0]->col, 4);
      EXPECT_EQ(rec.type_letter, 's');
      EXPECT_STREQ(rec.formadd, "FA");
    }
    // Counts the entries really compared. Without the minimum below, an empty table, or one with
    // no entry marked present, would pass without testing anything.
    int checked = 0;
    for (int i = 0; i < t.count; ++i) {
      const layout_entry& en = t.entries[i];
      if (*en.name == '\0') continue;
      // A text the layout does not hold must still come out as an empty string. This runs after
      // the extension was decoded, so a field table entry marked absent must not refer to a text
      // the extension has filled.
      if (!en.present) {
        if (en.enc == FrmEnc::Text) {
          EXPECT_EQ(value_of(&rec, en), "") << en.name;
        }
        continue;
      }
      EXPECT_EQ(value_of(&rec, en), kExpected.at(en.name)) << en.name;
      ++checked;
    }
    EXPECT_GT(checked, 20);
    // The form record.
    FrmFormRecord form{};
    // The form record is decoded like a field, with a table chosen by layout. Four members are
    // compared for every layout. The description, cosa and the header's size and position are
    // compared only for the current layout and K40.
    const FrmTable ft = frm_form_table(lc.layout);
    fill_struct(&form, ft.entries, ft.count, f.form_record.data(), f.form_record.size(), &sink);
    EXPECT_EQ(form.ftype, 1);
    EXPECT_EQ(form.occurnr, 3);
    EXPECT_EQ(form.step, 2);
    EXPECT_EQ(form.horizontal, 1);
    if (lc.layout == FRM_CURRENT || lc.layout == FRM_K40) {
      EXPECT_STREQ(form.descr, "Orders");
      EXPECT_EQ(form.cosa, 4);
      EXPECT_EQ(f.hdr.h1, 12);
      EXPECT_EQ(f.hdr.h2, 60);
      EXPECT_EQ(f.hdr.row, 3);  // pair 1
      EXPECT_EQ(f.hdr.col, 4);
    }
  }
}

// The edge cases of the layouts, one row each.
TEST(FrmFile, EdgeCases) {
  // 014003 through the fast reader decodes with the K40 tables.
  {
    const auto data = bytes(formgen("form", R"({"layout": "current", "fields": [{"name": "a"}]})"));
    FrmFile f;
    ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Fast, 0, &f, nullptr), FRM_PARSE_OK);
    EXPECT_EQ(f.layout, FRM_K40);
    // The constants are octal because of their leading zero. 015000 is the last value tested that
    // still gives K40, and 015001 already gives K50, so the boundary lies between the two.
    EXPECT_EQ(frm_fast_layout(014003), FRM_K40);
    EXPECT_EQ(frm_fast_layout(015000), FRM_K40);
    EXPECT_EQ(frm_fast_layout(015001), FRM_K50);
    EXPECT_EQ(frm_fast_layout(016001), FRM_K60);
    // 0100000 is 32768, which turns into -32768 when read as a signed 16-bit number and so falls
    // below every known layout.
    EXPECT_EQ(frm_fast_layout(0100000), -1) << "read as a signed number";
    EXPECT_EQ(frm_parse(data.data(), data.size(), FrmKind::Menu, 0, &f, nullptr), FRM_PARSE_MAGIC);
  }
  // A short record: the items behind its end are empty texts and zeros.
  for (const LayoutCase& lc : kLayouts) {
    SCOPED_TRACE(lc.name);
    // The cut differs by layout so that name and element still decode while descr, message and
    // minlen fall behind the record's end. The choice between 8 and 6 compares layout codes, so
    // FRM_K50 and FRM_K60 have to stay numerically above the other two.
    const std::string json = std::string(R"({"layout": ")") + lc.name +
                             R"(", "fields": [{"name": "abc", "element": 9, "descr": "xyz", "message": "m",
                               "row": 1, "col": 1, "cut": )" +
                             (lc.layout >= FRM_K50 ? "8" : "6") + "}]}";
    const auto data = bytes(formgen("form", json));
    FrmFile f;
    FrmFileError e;
    ASSERT_EQ(frm_parse(data.data(), data.size(), lc.kind, 0, &f, &e), FRM_PARSE_OK) << e.what;
    ASSERT_EQ(f.records.size(), 1u);
    FrmArena arena;
    FrmTextSink sink{&arena};
    FrmFieldRecord rec{};
    const FrmTable t = frm_field_table(lc.layout);
    fill_struct(&rec, t.entries, t.count, f.records[0].rec.data(), f.records[0].rec.size(), &sink);
    EXPECT_STREQ(rec.name, "abc");
    EXPECT_EQ(rec.element, 9);
    // EXPECT_STREQ treats a null pointer and an empty string as different, so a text missing from
    // the record has to read as "".
    EXPECT_STREQ(rec.descr, "");
    EXPECT_STREQ(rec.message, "");
    EXPECT_EQ(rec.minlen, 0);
  }
  // Position index 10 takes pair 0.
  {
    const auto data = bytes(formgen("form", R"({"positions": [[7, 8], [1, 1]]})"));
    FrmFile f;
    // The two pairs differ, so 7 and 8 can only come from pair 0.
    ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Current, 10, &f, nullptr), FRM_PARSE_OK);
    EXPECT_EQ(f.hdr.row, 7);
    EXPECT_EQ(f.hdr.col, 8);
  }
  // "doma" with count 0 loads no extensions.
  {
    // The field has a type and a "lega" text, yet a count of 0 must leave hdr.doma empty without
    // making the parse fail.
    const auto data = bytes(formgen(
        "form", R"({"layout": "k60", "doma_count": 0, "fields": [{"name": "a", "type": "l", "lega": "X"}]})"));
    FrmFile f;
    FrmFileError e;
    ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Fast, 0, &f, &e), FRM_PARSE_OK) << e.what;
    EXPECT_TRUE(f.hdr.doma.empty());
    EXPECT_EQ(f.hdr.doma_count, 0);
  }
  // A K50 record is taken whole from its length, whatever the table decodes.
  {
    // The first record carries 40 bytes of padding. The second is found only if the parser
    // advances by the stored length and not by what the table decodes; otherwise name "b" and
    // element 4 would not come out.
    const auto data = bytes(formgen(
        "form", R"({"layout": "k50", "fields": [{"name": "a", "pad": 40}, {"name": "b", "element": 4}]})"));
    FrmFile f;
    FrmFileError e;
    ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Fast, 0, &f, &e), FRM_PARSE_OK) << e.what;
    ASSERT_EQ(f.records.size(), 2u);
    FrmArena arena;
    FrmTextSink sink{&arena};
    FrmFieldRecord rec{};
    const FrmTable t = frm_field_table(FRM_K50);
    fill_struct(&rec, t.entries, t.count, f.records[1].rec.data(), f.records[1].rec.size(), &sink);
    EXPECT_STREQ(rec.name, "b");
    EXPECT_EQ(rec.element, 4);
  }
  // K50/K60 without a "form" section, or without entries.
  {
    // Both files are refused with FRM_PARSE_NO_FORM and not with FRM_PARSE_BAD, so a caller can
    // tell an absent form section from damaged data.
    const auto data = bytes(formgen("form", R"({"layout": "k50", "sections": ["flds", "doma"]})"));
    FrmFile f;
    EXPECT_EQ(frm_parse(data.data(), data.size(), FrmKind::Fast, 0, &f, nullptr), FRM_PARSE_NO_FORM);
    const auto none = bytes(formgen("form", R"({"layout": "k60", "entries": 0, "sections": []})"));
    EXPECT_EQ(frm_parse(none.data(), none.size(), FrmKind::Fast, 0, &f, nullptr), FRM_PARSE_NO_FORM);
  }
  // Other tags only count for the places of the sections behind them.
  {
    // "xtra" stands in front of "form", so its size has to be added to reach the form record,
    // whose first byte is then the ftype 5. No "doma" section is listed, and the file still parses
    // although its field names a domain.
    const auto data = bytes(formgen("form", R"({"layout": "k60", "sections": ["xtra", "form", "flds"],
        "form": {"ftype": 5}, "fields": [{"name": "a", "domain": "d"}]})"));
    FrmFile f;
    FrmFileError e;
    ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Fast, 0, &f, &e), FRM_PARSE_OK) << e.what;
    EXPECT_EQ(f.form_record[0], 5);
    EXPECT_EQ(f.records.size(), 1u);
  }
}

// Menu pages: the same header, a form record whose texts the menu keeps in
// a scratch buffer, each behind the previous one, the image and the items.
TEST(FrmFile, MenuPagesAndTextsInAScratchBuffer) {
  // The second item's kind is given as 83, the character code of 'S', which is what the parsed
  // record must show.
  const auto data = bytes(formgen("menu", R"({"form": {"descr": "Main menu", "udate": "d", "version": "v7"},
      "positions": [[4, 5], [6, 7]], "image": [{"col": 2, "row": 1, "attr": 0, "text": "Menu"}],
      "items": [{"row": 3, "col": 2, "name": "item1"}, {"row": 4, "col": 2, "kind": 83}]})"));
  FrmFile f;
  FrmFileError e;
  ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Menu, 1, &f, &e), FRM_PARSE_OK) << e.what;
  EXPECT_EQ(f.layout, FRM_MENU_PAGE);
  EXPECT_EQ(f.hdr.row, 6);
  ASSERT_EQ(f.image.size(), 1u);
  EXPECT_EQ(f.image[0].text, "Menu");
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[1].kind, 'S');
  EXPECT_EQ(frm_parse(data.data(), data.size(), FrmKind::Current, 0, &f, nullptr), FRM_PARSE_MAGIC);
  // Parses again with the right kind, because the refused call just before was given the same f
  // and the form record is needed next.
  ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Menu, 0, &f, nullptr), FRM_PARSE_OK);
  char scratch[64];
  // Filling the buffer with 'x' makes a missing terminator visible: the string comparisons would
  // run on into the x characters.
  std::memset(scratch, 'x', sizeof scratch);
  FrmTextSink sink;
  sink.scratch = scratch;
  sink.scratch_size = sizeof scratch;
  FrmFormRecord rec{};
  const FrmTable t = frm_form_table(FRM_MENU_PAGE);
  fill_struct(&rec, t.entries, t.count, f.form_record.data(), f.form_record.size(), &sink);
  // This compares addresses, not characters. "Main menu" takes nine characters and a terminator,
  // so the next text starts at 10; "d" takes two bytes, so the version starts at 12.
  EXPECT_EQ(rec.descr, scratch);
  EXPECT_STREQ(rec.descr, "Main menu");
  EXPECT_EQ(rec.udate, scratch + 10);
  EXPECT_EQ(rec.version, scratch + 12);
  EXPECT_STREQ(rec.version, "v7");
  // A buffer too small keeps what fits and never writes past its end.
  char tiny[6];
  FrmTextSink small;
  small.scratch = tiny;
  small.scratch_size = sizeof tiny;
  // Reuses rec, whose version was "v7" until now, so the empty version below must come from this
  // call. Six bytes hold "Main " and its terminator, which leaves no room for the texts after it.
  fill_struct(&rec, t.entries, t.count, f.form_record.data(), f.form_record.size(), &small);
  EXPECT_STREQ(rec.descr, "Main ");
  EXPECT_STREQ(rec.version, "");
}

// Choice codes of 128 and up enable their options: the mask has 256 bits.
TEST(FrmFile, ChoiceCodesUpTo255SetTheirBits) {
  auto form = std::make_unique<form_desc>();
  // Codes 250 and 129 appear only among the options and not in the choice list. The doubled
  // backslash is JSON quoting: the key text in the file is a backslash followed by 033, which has
  // to become the single character 27.
  const auto data = bytes(formgen("form", R"({"choice": [1, 127, 128, 200, 255],
      "options": [{"code": 250, "descr": "Own", "key": "o"}, {"code": 129, "key": "\\033"}]})"));
  FrmFile f;
  FrmFileError e;
  ASSERT_EQ(frm_parse(data.data(), data.size(), FrmKind::Current, 0, &f, &e), FRM_PARSE_OK) << e.what;
  EXPECT_EQ(f.choice.size(), 6u) << "the list carries one byte more than its codes";
  // Fills form->options and is called before the mask is set. Once both calls are done, the mask
  // must hold the codes of the choice list and those of the options.
  get_user_options(form.get(), f.options);
  frm_set_choice_mask(form.get(), f.choice);
  for (int code : {1, 127, 128, 200, 255, 250, 129}) EXPECT_TRUE(frm_mask_has(form->choice_mask, code)) << code;
  // Checks neighbours of enabled codes, such as 199 and 201 around 200. Code 0 would be set if 128
  // were reduced to seven bits, or if the list's extra last byte were taken for a code.
  for (int code : {0, 2, 126, 199, 201, 254}) EXPECT_FALSE(frm_mask_has(form->choice_mask, code)) << code;
  ASSERT_EQ(form->options.items.size(), 2u);
  EXPECT_EQ(form->options.items[0].option, 250);
  EXPECT_EQ(form->options.items[0].key, 'o');
  EXPECT_STREQ(form->options.items[0].descr, "Own");
  EXPECT_EQ(form->options.items[1].key, 033) << "escape processing of the key text";
}

// Every cut inside a header, record or section is refused with what did
// not fit; a cut at a record boundary is a form with fewer fields.
TEST(FrmFile, CutFilesAreRefusedOrEndAtARecordBoundary) {
  const std::string extra = R"(, "choice": [5, 6], "options": [{"code": 9, "descr": "d", "key": "k"}],
      "image": [{"col": 1, "row": 0, "attr": 1, "text": "Order"}],
      "specials": [{"kind": "C", "row": 0, "col": 30}], "choice_field": {"name": "choice", "row": 1, "col": 1})";
  for (const LayoutCase& lc : kLayouts) {
    SCOPED_TRACE(lc.name);
    const auto data = bytes(formgen("form", form_json(lc.name, extra)));
    FrmFile full;
    FrmFileError e;
    ASSERT_EQ(frm_parse(data.data(), data.size(), lc.kind, 0, &full, &e), FRM_PARSE_OK) << e.what;
    // Counts the shortened files that still parse. In the current layout and K40 a file that ends
    // between two records looks like a complete form with fewer of them. K50 and K60 state their
    // section sizes in the directory, so there no shortened file may pass.
    int fewer = 0;
    // Tries every length from 0 up to one byte less than the whole file, so each possible cut is
    // covered once.
    for (size_t n = 0; n < data.size(); ++n) {
      FrmFile f;
      FrmFileError err;
      const int rc = frm_parse(data.data(), n, lc.kind, 0, &f, &err);
      if (rc == FRM_PARSE_OK) {
        // An accepted file must have lost at least one record, and those it kept must match the
        // full file's byte for byte. A partly read record can therefore not pass as a whole one.
        ASSERT_LT(f.records.size(), full.records.size()) << n;
        for (size_t i = 0; i < f.records.size(); ++i) EXPECT_EQ(f.records[i].rec, full.records[i].rec) << n;
        ++fewer;
      } else {
        EXPECT_TRUE(rc == FRM_PARSE_BAD || (n < 2 && rc == FRM_PARSE_BAD)) << n << " " << rc;
        EXPECT_FALSE(err.what.empty()) << n;
        // The reported offset must lie within the n bytes that were given, or exactly at their
        // end.
        EXPECT_LE(err.offset, n) << n << " " << err.what;
      }
    }
    if (lc.layout == FRM_CURRENT || lc.layout == FRM_K40)
      EXPECT_GE(fewer, 3) << "the boundaries after the image, the choice field and the specials";
    else
      EXPECT_EQ(fewer, 0) << "every section must be whole";
  }
}

// Counts and sizes raised past the data or past the record buffers.
TEST(FrmFile, CountsAndSizesPastTheirDataAreRefused) {
  // Takes the vector by value and returns the changed copy, so each case starts from an undamaged
  // file. The number is stored high byte first: 513 becomes 02 01, and -1 becomes FF FF.
  auto set16 = [](std::vector<uint8_t> d, size_t at, int v) {
    d[at] = static_cast<uint8_t>(v >> 8);
    d[at + 1] = static_cast<uint8_t>(v);
    return d;
  };
  const auto cur = bytes(formgen("form", R"({"choice": [1], "options": [{"code": 2, "key": "a"}],
      "fields": [{"name": "a"}, {"name": "b"}]})"));
  FrmFile ok;
  // Proves the undamaged file valid and supplies the section sizes from which the offset of the
  // first field's prefix is worked out. The field's length stands four bytes into that prefix.
  ASSERT_EQ(frm_parse(cur.data(), cur.size(), FrmKind::Current, 0, &ok, nullptr), FRM_PARSE_OK);
  // The first field's prefix: behind the image (4 bytes) after the option section.
  const size_t first_prefix = 56 + static_cast<size_t>(ok.hdr.h3 + ok.hdr.h5 + ok.hdr.h6) + 4;
  // Bytes 2 and 4 of this file hold the number of directory entries and the size of one entry.
  // Within an entry the count is at +4 and the size at +10, so the "flds" count is at 24 and its
  // size at 30.
  const auto k50 = bytes(formgen("form", R"({"layout": "k50", "fields": [{"name": "a"}, {"name": "b"}]})"));
  // Directory of K50: entries at 8, 20, 32: {tag, count, -, size}.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    FrmKind kind;
    // A part of the expected error text. Every case returns the same FRM_PARSE_BAD, so only this
    // text shows that the intended check refused the file and not some other one.
    const char* message;
  } cases[] = {
      {"H3 over 512", set16(cur, 6, 513), FrmKind::Current, "512-byte"},
      {"H3 past the data", set16(cur, 6, 500), FrmKind::Current, "past the end"},
      {"negative H3", set16(cur, 6, -1), FrmKind::Current, "512-byte"},
      {"H5 past the data", set16(cur, 10, 30000), FrmKind::Current, "choice list"},
      {"H6 past the data", set16(cur, 12, 30000), FrmKind::Current, "option section"},
      {"H6 inside an option entry", set16(cur, 12, ok.hdr.h6 - 1), FrmKind::Current, "option"},
      {"more fields than H7", set16(cur, 14, 1), FrmKind::Current, "more field records"},
      {"negative H7", set16(cur, 14, -1), FrmKind::Current, "negative"},
      {"field record over 1024", set16(cur, first_prefix + 4, 1025), FrmKind::Current, "1024-byte"},
      {"field record past the data", set16(cur, first_prefix + 4, 1000), FrmKind::Current, "past the end"},
      {"directory entries raised", set16(k50, 2, 3000), FrmKind::Fast, "directory"},
      {"entry size below 12", set16(k50, 4, 11), FrmKind::Fast, "below 12"},
      {"entry size raised", set16(k50, 4, 4000), FrmKind::Fast, "directory"},
      {"\"form\" size raised", set16(k50, 8 + 10, 30000), FrmKind::Fast, "\"form\""},
      {"\"form\" under its head", set16(k50, 8 + 10, 10), FrmKind::Fast, "62-byte"},
      {"\"flds\" count raised", set16(k50, 20 + 4, 3), FrmKind::Fast, "\"flds\" count"},
      {"\"flds\" size raised", set16(k50, 20 + 10, 30000), FrmKind::Fast, "section past the end"},
      {"\"doma\" size raised", set16(k50, 32 + 10, 30000), FrmKind::Fast, "\"doma\""},
  };
  for (const Case& c : cases) {
    FrmFile f;
    FrmFileError e;
    EXPECT_EQ(frm_parse(c.data.data(), c.data.size(), c.kind, 0, &f, &e), FRM_PARSE_BAD) << c.what;
    EXPECT_NE(e.what.find(c.message), std::string::npos) << c.what << ": " << e.what;
  }
  // A field record length past the "flds" section, and a "doma" length past its section.
  {
    FrmFile f;
    ASSERT_EQ(frm_parse(k50.data(), k50.size(), FrmKind::Fast, 0, &f, nullptr), FRM_PARSE_OK);
    // Eight bytes of header and three directory entries of 12 bytes each, so the first section
    // starts at 44. The sections follow one another without gaps, in directory order.
    const size_t dir_end = 8 + 3 * 12;
    const size_t form_size = static_cast<size_t>(k50[8 + 10] << 8 | k50[8 + 11]);
    const size_t flds_at = dir_end + form_size;
    FrmFileError e;
    // The "flds" section begins with the length of its first record. At 1000 that record would
    // reach beyond the section, although the directory itself is still correct.
    auto bad = set16(k50, flds_at, 1000);
    EXPECT_EQ(frm_parse(bad.data(), bad.size(), FrmKind::Fast, 0, &f, &e), FRM_PARSE_BAD);
    EXPECT_NE(e.what.find("\"flds\""), std::string::npos) << e.what;
    const size_t flds_size = static_cast<size_t>(k50[20 + 10] << 8 | k50[20 + 11]);
    // Starts again from the undamaged file so that only one fault is present. The "doma" section
    // follows "flds" directly and begins with its own length, which is raised to 200 here.
    bad = set16(k50, flds_at + flds_size, 200);
    EXPECT_EQ(frm_parse(bad.data(), bad.size(), FrmKind::Fast, 0, &f, &e), FRM_PARSE_BAD);
    EXPECT_NE(e.what.find("\"doma\""), std::string::npos) << e.what;
  }
}

// Random mutations of files of every layout: every outcome is a clean
// refusal or a file whose parts decode within their bytes.
TEST(FrmFile, MutatedFilesFindNothing) {
  const std::string extra = R"(, "choice": [5, 200], "options": [{"code": 9, "descr": "d", "key": "k"}],
      "image": [{"col": 1, "row": 0, "attr": 1, "text": "Order"}],
      "specials": [{"kind": "Y", "row": 0, "col": 30}], "choice_field": {"name": "choice"})";
  // The fixed seed gives the same sequence of mutations on every run, so a failure can be
  // repeated. Adding a layout or changing the number of draws shifts every mutation that follows.
  std::mt19937 rng(20261219);
  int accepted = 0;
  for (const LayoutCase& lc : kLayouts) {
    const auto data = bytes(formgen("form", form_json(lc.name, extra)));
    for (int round = 0; round < 1500; ++round) {
      std::vector<uint8_t> m = data;
      // Each round applies one to six changes: a random byte, a byte set to FF, or a cut at a
      // random place.
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < flips; ++k) {
        const size_t at = rng() % m.size();
        switch (rng() % 3) {
          case 0: m[at] = static_cast<uint8_t>(rng()); break;
          case 1: m[at] = 0xFF; break;
          default: m.resize(at); break;
        }
        // A cut at position 0 empties the file. Going on would compute rng() % 0 in the next pass,
        // so the loop stops and the empty file goes to the parser.
        if (m.empty()) break;
      }
      FrmFile f;
      FrmFileError e;
      // Position indexes 0 to 11 are used, so values beyond 9 also occur. A refused file ends the
      // round here, since its parts are not to be decoded.
      if (frm_parse(m.data(), m.size(), lc.kind, static_cast<int>(rng() % 12), &f, &e) != FRM_PARSE_OK) continue;
      ++accepted;
      // Each accepted file gets a new form. The sink refers to the arena inside it, so the form
      // has to live as long as the decoding below.
      auto form = std::make_unique<form_desc>();
      FrmTextSink sink{&form->arena};
      // The table follows the layout the parser found and not the one the file was written in,
      // because a changed byte can turn one fast layout into another.
      const FrmTable ft = frm_form_table(f.layout);
      fill_struct(&form->rec, ft.entries, ft.count, f.form_record.data(), f.form_record.size(), &sink);
      get_user_options(form.get(), f.options);
      frm_set_choice_mask(form.get(), f.choice);
      for (const FrmRecordItem& r : f.records) {
        // Kinds 0 and 'x' are decoded with the field table; all others go to fill_special.
        if (r.kind != 0 && r.kind != 'x') {
          fill_special(form.get(), r, false);
          continue;
        }
        FrmFieldRecord rec{};
        const FrmTable t = frm_field_table(f.layout);
        fill_struct(&rec, t.entries, t.count, r.rec.data(), r.rec.size(), &sink);
        const FrmTable x = frm_ext_table(f.layout);
        // Here the whole "doma" block is passed, its two length bytes included, unlike in the
        // layout test above. The resulting values are not compared; what matters is that decoding
        // arbitrary bytes stays within their bounds.
        fill_struct(&rec, x.entries, x.count, f.hdr.doma.data(), f.hdr.doma.size(), &sink);
      }
    }
  }
  // Of 6000 mutated files more than 100 must be accepted. Otherwise the decoding calls above would
  // hardly have run, and the test would say little about them.
  EXPECT_GT(accepted, 100);
}

}  // namespace
