// Field input and output without the editor: the request offered to the
// field editor, storing what it returns with the checks and their messages,
// and printing fields, constants and blanks through the screen recorder.
#include <gtest/gtest.h>

#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/forms/test/frm_world.h"

namespace frm_field_io_test {

namespace {

class FrmFieldIo : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    put_form("fk600000000001", R"({"layout": "k60", "form": {"occurnr": 3, "step": 10},
        "fields": [{"name": "fi", "type": "l", "maxlen": 5, "echo": 1},
                   {"name": "fd", "type": "d", "maxlen": 9, "echo": 1},
                   {"name": "fs", "type": "s", "maxlen": 5, "diga": 5, "echo": 1, "multioccur": 1}]})");
    session({"fk600000000001"});
    ASSERT_EQ(frm_load_fast(m.proc(), form(0), 0), 0) << messages();
    m.clear_reports();
    ASSERT_EQ(make_current(0, 0), 0);
    frmtest::screen_log.clear();
  }
  field_desc* fld(int i) { return &form(0)->fields[static_cast<size_t>(i)]; }
};

TEST_F(FrmFieldIo, TheOfferedTextAndTheModeString) {
  std::string mode;
  bool changed = false;
  struct Case {
    int dorp;
    int32_t value, previous;
    const char* text;
    bool changed;
  } cases[] = {
      {0, 0, 12, "12", true},  // an empty value offers the previous one
      {0, 0, 0, "", false},    // 0 shows as an empty field
      {0, 7, 12, "7", false},
      {1, 0, 12, "", false},   // the default value, and there is none
  };
  for (const Case& c : cases) {
    nput_lval("attr.dorp", c.dorp);
    nput_lval("fi", c.value);
    fld(0)->prev_l = c.previous;
    EXPECT_EQ(frm_prepare_input(form(0), fld(0), &mode, &changed), c.text) << c.value << "/" << c.previous;
    EXPECT_EQ(changed, c.changed) << c.value << "/" << c.previous;
  }
  EXPECT_EQ(mode, "NRL=''F");
  // Confirming the offered previous value counts as a change.
  nput_lval("attr.dorp", 0);
  nput_lval("fi", 0);
  fld(0)->prev_l = 12;
  frm_prepare_input(form(0), fld(0), &mode, &changed);
  nput_lval("attr.changed", 0);
  EXPECT_EQ(frm_store_input(form(0), fld(0), "12", changed), 0);
  EXPECT_EQ(lvar("fi"), 12);
  EXPECT_EQ(lvar("attr.changed"), 1);
  // A string field with options.
  fld(2)->rec.adju = 'r';
  fld(2)->rec.conv = 'u';
  fld(2)->rec.wait = 1;
  nput_sval("fs", "ab  ");
  EXPECT_EQ(frm_prepare_input(form(0), fld(2), &mode, &changed), "ab");
  EXPECT_EQ(mode, "L=''U>F");
}

// The end keys offered in the "L=" list come from the option file: the
// movement keys of the form's kind, the values key of fields that are not
// strings and the zoom key of fields zoomed on request.
class FrmFieldIoEndKeys : public FrmFieldIo {
 protected:
  void SetUp() override {
    FrmFieldIo::SetUp();
    std::string lines;
    auto line = [&lines](const char* letter, int option, const char* key) {
      if (!lines.empty()) lines += ",";
      lines += std::string(R"({"letter": ")") + letter + R"(", "option": )" + std::to_string(option) +
               R"(, "descr": "k", "key": ")" + key + R"("})";
    };
    // Option 5 of the field category has no key: it is left out.
    const struct {
      int option;
      const char* field_key;
      const char* form_key;
    } keys[] = {{6, "a", "A"}, {12, "b", "B"}, {9, "c", "C"}, {8, "d", "D"}, {1, "e", "E"}, {3, "f", "F"},
                {4, "g", "G"}, {5, "", "J"},  {11, "h", "H"}, {10, "i", "I"}, {7, "z", "Z"}, {2, "w", "W"}};
    for (const auto& k : keys) line("F", k.option, k.field_key);
    for (const auto& k : keys) line("c", k.option, k.form_key);
    line("f", 2, "v");
    line("f", 1, "u");
    ASSERT_TRUE(inst.write("lib/dtopt2", formgen("options", R"({"lines": [)" + lines + "]}")));
    std::string file;
    ASSERT_EQ(read_from_dd('2', &file), 0) << file;
  }
  // The option tables are the process's: later tests start without them.
  void TearDown() override {
    std::string file;
    read_from_dd('9', &file);
    FrmFieldIo::TearDown();
  }
  std::string end_list(int field) {
    std::string mode;
    bool changed = false;
    frm_prepare_input(form(0), fld(field), &mode, &changed);
    const size_t at = mode.find("L='");
    if (at == std::string::npos) return "no list in " + mode;
    return mode.substr(at + 3, mode.find('\'', at + 3) - at - 3);
  }
};

TEST_F(FrmFieldIoEndKeys, TheEndKeysByFormAndField) {
  struct Case {
    int occurnr, ftype, horizontal;
    int field;  // 0 integer, 1 double, 2 string
    int zoomcode;
    const char* nowait;
    const char* list;
  } cases[] = {
      {1, 1, 0, 0, 0, "", "abcdefgv"},          // single form: the field category's movement keys
      {1, 2, 1, 0, 0, "", "abcdefgv"},          // a list form of one occurrence stays with them
      {3, 1, 0, 0, 0, "", "abcdefghiv"},        // occurrences add the keys between them
      {3, 3, 0, 1, 0, "", "abcdefghiv"},        // a table form that is not horizontal
      {3, 2, 1, 0, 0, "", "ABCDEFGJHIv"},        // horizontal list form: the form's category
      {3, 3, 1, 2, 0, "", "ABCDEFGJHI"},         // a string field has no values key
      {1, 1, 0, 2, 0, "", "abcdefg"},
      {1, 1, 0, 0, 1, "", "abcdefgvz"},         // zoom on request
      {3, 2, 1, 0, 8, "", "ABCDEFGJHIvZ"},
      {1, 1, 0, 0, 4, "", "abcdefgv"},          // automatic zoom: no zoom key
      {1, 1, 0, 0, 5, "", "abcdefgv"},
      {1, 1, 0, 2, 0, "xy", "xyabcdefg"},       // attr.nowait$ comes first
  };
  for (const Case& c : cases) {
    form(0)->rec.occurnr = static_cast<uint8_t>(c.occurnr);
    form(0)->rec.ftype = static_cast<uint8_t>(c.ftype);
    form(0)->rec.horizontal = static_cast<uint8_t>(c.horizontal);
    field_desc* f = fld(c.field);
    f->rec.zoomcode = static_cast<uint8_t>(c.zoomcode);
    f->rec.nowait = c.nowait;
    EXPECT_EQ(end_list(c.field), c.list) << c.occurnr << "/" << c.ftype << "/" << c.horizontal << " field "
                                         << c.field << " zoom " << c.zoomcode;
    f->rec.zoomcode = 0;
    f->rec.nowait = "";
  }
}

// What a field of each kind and output format draws.
TEST_F(FrmFieldIo, TheTextDrawnByTypeAndFormat) {
  struct Case {
    int field;  // 0 integer, 1 double, 2 string
    const char* oformat;
    const char* addition;
    double value;
    const char* drawn;
    const char* message;
  } cases[] = {
      {0, "", "", 42, "42", nullptr},
      {0, "%05d", "", 42, "00042", nullptr},       // a format of its own
      {0, "%d", "kg", 42, "42,kg", nullptr},      // with its addition
      {0, "ZZZ9", "", 42, "  42", nullptr},        // an edit mask
      {0, "%@ZZ9", "", 42, "", "Unknown format '%@ZZ9'"},       // refused: reported, nothing drawn
      {1, "", "", 12.5, "12.50", nullptr},         // the field's digits after the point
      {1, "ZZ9.V99", "", 12.5, " 12.50", nullptr},
      {1, "%.1f", "", 12.25, "12.2", nullptr},
      {1, "%@Z", "", 1, "", "Unknown currency format '%@Z'"},
      {2, "", "", 0, "ab", nullptr},
  };
  fld(1)->rec.diga = 2;
  nput_sval("fs", "ab  ");
  for (const Case& c : cases) {
    field_desc* f = fld(c.field);
    f->rec.oformat = c.oformat;
    f->rec.formadd = c.addition;
    if (c.field == 0) nput_lval("fi", static_cast<int32_t>(c.value));
    if (c.field == 1) put_dval(f->sym, c.value);
    m.clear_reports();
    EXPECT_EQ(frm_field_text(f), c.drawn) << c.oformat;
    if (c.message != nullptr) {
      ASSERT_EQ(m.messages.size(), 1u) << c.oformat;
      EXPECT_EQ(m.messages[0].text, c.message) << c.oformat;
    } else {
      EXPECT_TRUE(m.messages.empty()) << c.oformat << ": " << messages();
    }
    f->rec.oformat = "";
    f->rec.formadd = "";
  }
}

// Fields of enumerations, sets and dates.
class FrmFieldIoKinds : public FrmFieldIo {
 protected:
  void SetUp() override {
    FrmFieldIo::SetUp();
    put_form("fe600000000001", R"({"layout": "k60", "fields": [
        {"name": "fe", "domain": "tcstat", "maxlen": 14, "echo": 1},
        {"name": "fo", "domain": "tcopts", "maxlen": 12, "echo": 1},
        {"name": "ft", "domain": "tcdate", "maxlen": 6, "echo": 1}]})");
    session({"fe600000000001"});
    ASSERT_EQ(frm_load_fast(m.proc(), form(0), 0), 0) << messages();
    for (field_desc& f : form(0)->fields) ASSERT_NE(f.sym, nullptr) << f.rec.name;
    ASSERT_EQ(fld(0)->rec.type, 11);
    ASSERT_EQ(fld(1)->rec.type, 12);
    ASSERT_EQ(fld(2)->rec.type, 7);
    m.clear_reports();
  }
  std::string offered(int field) {
    std::string mode;
    bool changed = false;
    return frm_prepare_input(form(0), fld(field), &mode, &changed);
  }
};

TEST_F(FrmFieldIoKinds, EnumerationsDrawTheirDescriptions) {
  field_desc* e = fld(0);
  field_desc* o = fld(1);
  put_lval(e->sym, 5);
  EXPECT_EQ(frm_field_text(e), "Closed order");
  put_lval(e->sym, 4);
  EXPECT_EQ(frm_field_text(e), "") << "no such constant";
  put_lval(o->sym, 3);
  EXPECT_EQ(frm_field_text(o), "Red/Green");
}

// The editor is offered the text that storing reads back.
TEST_F(FrmFieldIoKinds, EnumerationsAndDatesAreOfferedAsTheyAreTyped) {
  nput_lval("attr.dorp", 1);
  put_lval(fld(0)->sym, 3);
  EXPECT_EQ(offered(0), "On hold ~ waiting");
  put_lval(fld(0)->sym, 0);
  EXPECT_EQ(frm_store_input(form(0), fld(0), "On hold ~ waiting", false), 0) << messages();
  EXPECT_EQ(get_lval(fld(0)->sym), 3);
  put_lval(fld(1)->sym, 3);
  EXPECT_EQ(offered(1), "Red/Green");
  EXPECT_EQ(frm_store_input(form(0), fld(1), "Red/Green", false), 0) << messages();
  EXPECT_EQ(get_lval(fld(1)->sym), 3);
  // Dates as day, month and year.
  const int32_t day = date_to_num(1999, 12, 19);
  put_lval(fld(2)->sym, day);
  EXPECT_EQ(offered(2), "191299");
  put_lval(fld(2)->sym, 0);
  EXPECT_EQ(offered(2), "") << "no date";
  nput_lval("attr.changed", 0);
  EXPECT_EQ(frm_store_input(form(0), fld(2), "191299", false), 0) << messages();
  EXPECT_EQ(get_lval(fld(2)->sym), day);
  EXPECT_EQ(lvar("attr.changed"), 1);
  EXPECT_TRUE(m.messages.empty()) << messages();
  EXPECT_EQ(frm_store_input(form(0), fld(2), "321326", false), -1) << "no such day";
  EXPECT_EQ(get_lval(fld(2)->sym), day);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].text, "Bad date");
}

// Two-digit years read as 19yy: a date of this century confirmed as it
// was offered keeps its day; typed anew, the text is read by its format.
TEST_F(FrmFieldIoKinds, ADateConfirmedAsOfferedKeepsItsCentury) {
  const int32_t day = date_to_num(2026, 12, 19);
  put_lval(fld(2)->sym, day);
  ASSERT_EQ(offered(2), "191226");
  nput_lval("attr.changed", 0);
  EXPECT_EQ(frm_store_input(form(0), fld(2), "191226", false), 0) << messages();
  EXPECT_EQ(get_lval(fld(2)->sym), day);
  EXPECT_EQ(lvar("attr.changed"), 0);
  EXPECT_EQ(frm_store_input(form(0), fld(2), "201226", false), 0) << messages();
  EXPECT_EQ(get_lval(fld(2)->sym), date_to_num(1926, 12, 20));
  EXPECT_EQ(lvar("attr.changed"), 1);
}

// A printed field is fitted into attr.maxlen columns: adjusted, cut with the
// overflow marker in its last column (187 while ghostend is empty, as here),
// and the printed value becomes the field's previous value.
TEST_F(FrmFieldIo, PrintedFieldsFitTheirLengthAndBecomeThePreviousValue) {
  struct Case {
    int field;  // 0 integer, 1 double, 2 string
    int maxlen;
    uint8_t adju;
    double number;
    const char* text;
    const char* drawn;
  } cases[] = {
      {0, 5, 'r', 42, "", "   42"},
      {0, 5, 'c', 42, "", " 42  "},
      {0, 5, 'l', 42, "", "42   "},
      {0, 5, 'r', 1234567, "", "1234\xBB"},  // longer: cut, also right-adjusted
      {0, 7, 'r', 1234567, "", "1234567"},   // exactly as wide: no marker
      {1, 9, 'l', 12.5, "", "12.50    "},
      {1, 4, 'r', 12345.5, "", "123\xBB"},
      {2, 3, 'l', 0, "abcde", "ab\xBB"},
      {2, 5, 'l', 0, "abcde", "abcde"},
      {2, 5, 'r', 0, "ab", "   ab"},
      {2, 1, 'l', 0, "ab", "\xBB"},
  };
  fld(1)->rec.diga = 2;
  for (const Case& c : cases) {
    field_desc* f = fld(c.field);
    f->rec.maxlen = static_cast<int16_t>(c.maxlen);
    f->rec.adju = c.adju;
    f->prev_l = -1;
    f->prev_d = -1;
    if (c.field == 0) nput_lval("fi", static_cast<int32_t>(c.number));
    if (c.field == 1) put_dval(f->sym, c.number);
    if (c.field == 2) nput_sval("fs", c.text);
    frmtest::screen_log.clear();
    frm_print_field(form(0), f, 0);
    const std::string line = frmtest::screen_log.substr(frmtest::screen_log.find('\'') + 1);
    EXPECT_EQ(line, std::string(c.drawn) + "'\n") << c.field << " " << c.number << c.text;
    if (c.field == 0) {
      EXPECT_EQ(f->prev_l, static_cast<int32_t>(c.number));
    }
    if (c.field == 1) {
      EXPECT_DOUBLE_EQ(f->prev_d, c.number);
    }
    if (c.field == 2) {
      EXPECT_EQ(std::string(f->prev_text), std::string(c.text).substr(0, static_cast<size_t>(f->rec.imax)));
    }
  }
  // A field without echo prints blanks and keeps its previous value.
  fld(0)->rec.echo = 0;
  fld(0)->rec.maxlen = 3;
  fld(0)->prev_l = 9;
  nput_lval("fi", 5);
  frmtest::screen_log.clear();
  frm_print_field(form(0), fld(0), 0);
  EXPECT_NE(frmtest::screen_log.find("'   '"), std::string::npos) << frmtest::screen_log;
  EXPECT_EQ(fld(0)->prev_l, 9);
  // output.field prints the output copy and keeps the value in the field.
  fld(0)->rec.echo = 1;
  nput_lval("attr.echo", 1);
  nput_lval("attr.maxlen", 3);
  nput_lval("fi", 77);
  EXPECT_EQ(call("output.field"), 0);
  EXPECT_EQ(fld(0)->prev_l, 77);
  // Offered again when the variable is emptied (attr.dorp 0).
  nput_lval("fi", 0);
  nput_lval("attr.dorp", 0);
  std::string mode;
  bool changed = false;
  EXPECT_EQ(frm_prepare_input(form(0), fld(0), &mode, &changed), "77");
  EXPECT_TRUE(changed);
}

// After a zoom the value its session left is offered: shown only when the
// field's zoom code has 8 (the zoom then lasts to the input's end), else for
// editing with the zoom ended; a value equal to the variable's is no change.
TEST_F(FrmFieldIo, TheZoomReturnIsOffered) {
  struct Case {
    bool zoom;
    const char* returned;
    int zoomcode;
    int field;  // 0 integer, 2 string
    const char* text;
    bool changed, shown_only, zoom_after;
  } cases[] = {
      {true, "77", 8, 0, "77", true, true, true},
      {true, "77", 1, 0, "77", true, false, false},
      {true, "5", 8, 0, "5", false, true, true},
      {true, "", 8, 0, "5", false, false, false},  // nothing returned: the zoom ends
      {false, "77", 8, 0, "5", false, false, false},
      {true, "xyz", 8, 2, "xyz", true, true, true},
      {true, "ab", 0, 2, "ab", false, false, false},
  };
  FrmFormTable* table = frm_table(m.proc());
  ASSERT_NE(table, nullptr);
  for (const Case& c : cases) {
    nput_lval("fi", 5);
    nput_sval("fs", "ab");
    fld(c.field)->rec.zoomcode = static_cast<uint8_t>(c.zoomcode);
    table->zoom_active = c.zoom;
    set_exit_val(m.proc(), c.returned);
    std::string mode;
    bool changed = false;
    EXPECT_EQ(frm_prepare_input(form(0), fld(c.field), &mode, &changed), c.text) << c.returned;
    EXPECT_EQ(changed, c.changed) << c.returned;
    EXPECT_EQ(mode.find('X') != std::string::npos, c.shown_only) << c.returned << ": " << mode;
    EXPECT_EQ(table->zoom_active, c.zoom_after) << c.returned;
  }
  free_exit_val(m.proc());
  table->zoom_active = false;
}

TEST_F(FrmFieldIo, StoringChecksDigitsAndDivisor) {
  field_desc* d = fld(1);
  d->rec.diga = 2;
  d->rec.digv = 4;
  struct Case {
    int32_t divf;
    const char* typed;
    int result;
    double stored;
    const char* message;
  } cases[] = {
      {100, "12345", 0, 123.45, nullptr},
      {100, "1.5", 0, 1.5, nullptr},
      {0, "1.234", -1, 1.5, "More then 2 digits after decimal point"},
      {0, "12345.5", -1, 1.5, "More than 4 digits before decimal point"},
      {0, "-1234.25", 0, -1234.25, nullptr},
      {1, "7", 0, 7, nullptr},
  };
  for (const Case& c : cases) {
    d->rec.divf = c.divf;
    m.clear_reports();
    EXPECT_EQ(frm_store_input(form(0), d, c.typed, false), c.result) << c.typed;
    EXPECT_DOUBLE_EQ(get_dval(d->sym), c.stored) << c.typed;
    if (c.message != nullptr) {
      ASSERT_EQ(m.messages.size(), 1u) << c.typed;
      EXPECT_NE(m.messages[0].text.find(c.message), std::string::npos) << m.messages[0].text;
    } else {
      EXPECT_TRUE(m.messages.empty()) << messages();
    }
  }
  // Strings: the typed text; a change against the old value sets attr.changed.
  nput_lval("attr.changed", 0);
  nput_sval("fs", "ab");
  EXPECT_EQ(frm_store_input(form(0), fld(2), "ab", false), 0);
  EXPECT_EQ(lvar("attr.changed"), 0);
  EXPECT_EQ(frm_store_input(form(0), fld(2), "abc", false), 0);
  EXPECT_EQ(svar("fs"), "abc");
  EXPECT_EQ(lvar("attr.changed"), 1);
}

TEST_F(FrmFieldIo, PutAndGetTheCurrentFieldsVariable) {
  EXPECT_EQ(call("put.var.to.field", {5}), 0);
  EXPECT_EQ(lvar("fi"), 5);
  EXPECT_EQ(fld(0)->prev_l, 5);
  Symbol* out = m.long_var("out");
  EXPECT_EQ(call("get.var.from.field", {out}), 0);
  EXPECT_EQ(get_lval(out), 5);
  ASSERT_EQ(call("init.next"), 0);
  fld(1)->rec.digv = 2;
  fld(1)->rec.diga = 1;
  EXPECT_EQ(call("put.var.to.field", {12.5}), 0);
  EXPECT_DOUBLE_EQ(get_dval(fld(1)->sym), 12.5);
  EXPECT_EQ(call("put.var.to.field", {123.5}), -1) << "three digits before the point";
  EXPECT_DOUBLE_EQ(get_dval(fld(1)->sym), 12.5);
  ASSERT_EQ(call("init.next"), 0);
  EXPECT_EQ(call("put.var.to.field", {"ab"}), 0);
  EXPECT_EQ(svar("fs"), "ab");
  EXPECT_STREQ(fld(2)->prev_text, "ab   ") << "blank-padded to attr.imax";
}

TEST_F(FrmFieldIo, PrintingConstantsBlanksAndFields) {
  const std::string w = std::to_string(form(0)->window);
  nput_lval("attr.echo", 1);
  nput_lval("attr.maxlen", 5);
  EXPECT_EQ(call("print.const", {"-"}), 0);
  EXPECT_NE(frmtest::screen_log.find("'-----'"), std::string::npos) << frmtest::screen_log;
  frmtest::screen_log.clear();
  EXPECT_EQ(call("print.const", {"abcdefg"}), 0);
  EXPECT_NE(frmtest::screen_log.find("'abcde'"), std::string::npos) << frmtest::screen_log;
  frmtest::screen_log.clear();
  EXPECT_EQ(call("print.const"), 0);
  EXPECT_NE(frmtest::screen_log.find("'*****'"), std::string::npos) << frmtest::screen_log;
  // set.field.blank: empty ranges give -1 and blank nothing.
  frmtest::screen_log.clear();
  EXPECT_EQ(call("set.field.blank", {3, 2}), -1);
  EXPECT_EQ(call("set.field.blank", {0, 2}), -1);
  nput_lval("fattr.occurnr", 0);
  EXPECT_EQ(call("set.field.blank"), -1);
  EXPECT_EQ(frmtest::screen_log, "");
  // Occurrences 2 and 3 of the multi-occurrence field only.
  nput_lval("fattr.occurnr", 3);
  nput_lval("fattr.step", 10);
  nput_lval("fattr.horizontal", 0);
  EXPECT_EQ(call("set.field.blank", {2, 3}), 0);
  EXPECT_EQ(frmtest::screen_log, "print " + w + " 10,0 0x0000 '     '\nprint " + w + " 20,0 0x0000 '     '\nflush\n");
  // output.field: the current field adjusted into its length.
  frmtest::screen_log.clear();
  nput_lval("fi", 42);
  nput_lval("attr.adju", 'r');
  fld(0)->rec.adju = 'r';
  EXPECT_EQ(call("output.field"), 0);
  EXPECT_NE(frmtest::screen_log.find("'   42'"), std::string::npos) << frmtest::screen_log;
}

}  // namespace

}  // namespace frm_field_io_test
