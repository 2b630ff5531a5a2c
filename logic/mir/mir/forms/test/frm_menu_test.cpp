// Character menus through menu.control: pages from formgen where F_MENU
// finds them, the windows and drawing on the screen recorder.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/forms/test/frm_world.h"

using namespace frmtest;

namespace {

// A page of one row of items at the given number columns (numbers from
// `first`), with a background text.
std::string page_json(const std::string& background, std::initializer_list<int> cols, int first = 1,
                      const std::string& extra = "") {
  std::string items;
  int n = first;
  for (int col : cols) {
    if (!items.empty()) items += ",";
    items += R"({"row": 3, "col": )" + std::to_string(col) + R"(, "number": )" + std::to_string(n) +
             R"(, "title": "Item )" + std::to_string(n) + R"(", "kind_letter": "p", "target": "prog)" +
             std::to_string(n) + R"(", "fg": 7, "bg": 1})";
    ++n;
  }
  return R"({"height": 10, "width": 60, "positions": [[2, 3]], "form": {"tbox": 1},
             "image": [{"col": 4, "row": 8, "attr": 1, "text": ")" + background + R"("}],
             "items": [)" + items + "]" + extra + "}";
}

class FrmMenu : public FrmWorld {
 protected:
  int32_t control(int code, std::initializer_list<kvmtest::Arg> args = {}) {
    std::vector<kvmtest::Arg> all{kvmtest::Arg(code)};
    all.insert(all.end(), args.begin(), args.end());
    switch (all.size()) {
      case 1: return call("menu.control", {all[0]});
      case 2: return call("menu.control", {all[0], all[1]});
      case 3: return call("menu.control", {all[0], all[1], all[2]});
      case 5: return call("menu.control", {all[0], all[1], all[2], all[3], all[4]});
      case 8: return call("menu.control", {all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7]});
      default: ADD_FAILURE() << all.size(); return 0;
    }
  }
  // The current page number and the page count (code 24).
  std::pair<int, int> where() {
    Symbol* page = m.long_var(nullptr);
    Symbol* pages = m.long_var(nullptr);
    EXPECT_EQ(control(24, {page, pages}), 1);
    return {m.lval(page), m.lval(pages)};
  }
  // The current item's number (code 23).
  int item() {
    Symbol* a = m.long_var(nullptr);
    Symbol* b = m.long_var(nullptr);
    Symbol* c = m.long_var(nullptr);
    Symbol* d = m.long_var(nullptr);
    EXPECT_EQ(control(23, {a, b, c, d}), 1);
    return m.lval(d);
  }
  std::string page_name() {
    Symbol* s = m.string_var(nullptr, 40);
    EXPECT_EQ(control(22, {s}), 1);
    return str(s);
  }
  std::string str(Symbol* s) { return m.sval(s).c_str(); }
  std::string session() { return std::string(m.proc()->session_code); }
};

// Pages are read until one is missing; the start digit chooses the page,
// 0 the middle one; the session name becomes the start page's name without
// its number.
TEST_F(FrmMenu, PagesAndTheStartPage) {
  put_menu("mabmain1", page_json("First", {2}));
  put_menu("mabmain2", page_json("Second", {2}));
  put_menu("mabmain4", page_json("Fourth", {2}));
  EXPECT_EQ(control(19, {"mabmain1"}), 1);
  EXPECT_EQ(where(), std::make_pair(1, 2));
  EXPECT_EQ(session(), "mabmain         ");
  EXPECT_EQ(page_name(), "mabmain1");
  put_menu("mabthree1", page_json("One", {2}));
  put_menu("mabthree2", page_json("Two", {2}));
  put_menu("mabthree3", page_json("Three", {2}));
  screen_log.clear();
  EXPECT_EQ(control(19, {"mabthree0"}), 1);
  EXPECT_EQ(where(), std::make_pair(2, 3));
  EXPECT_EQ(screen_log.find("newwin"), screen_log.rfind("newwin")) << "one shared window: " << screen_log;
  EXPECT_EQ(page_name(), "mabthree2");
  // Moving between pages: last, first, next, previous (stays on the first).
  // The pages share one window: it is blanked and the page drawn into it.
  screen_log.clear();
  EXPECT_EQ(control(10), 1);
  EXPECT_EQ(where().first, 3);
  EXPECT_NE(screen_log.find("print 77 0,9 0x0000 '" + std::string(60, ' ') + "'\nprint 77 4,8 0x0100 'Three'"),
            std::string::npos)
      << screen_log;
  EXPECT_EQ(screen_log.find("newwin"), std::string::npos);
  EXPECT_EQ(control(9), 1);
  EXPECT_EQ(control(12), 1);
  EXPECT_EQ(where().first, 1);
  EXPECT_EQ(control(11), 1);
  EXPECT_EQ(where().first, 2);
  // A missing first page is not a menu.
  EXPECT_EQ(control(19, {"mabnone1"}), -1);
}

// Moving in a row: code 1 on the leftmost item of the first page wraps to
// the rightmost; code 2 goes right; 16 finds an item by number; 5 after the
// last is the first. The highlight toggles the foreground's bit 4.
TEST_F(FrmMenu, MovingInARowAndTheHighlight) {
  put_menu("mabrow1", page_json("Row", {2, 20, 40}));
  ASSERT_EQ(control(19, {"mabrow1"}), 1);
  EXPECT_EQ(item(), 1);
  // Background, the items, then the current one highlighted.
  EXPECT_NE(screen_log.find("print 77 4,8 0x0100 'Row'\nprint 77 2,3 0x1700 ' 1'\nprint 77 6,3 0x1700 'Item 1'\n"
                            "print 77 20,3 0x1700 ' 2'\nprint 77 24,3 0x1700 'Item 2'\n"
                            "print 77 40,3 0x1700 ' 3'\nprint 77 44,3 0x1700 'Item 3'\n"
                            "print 77 2,3 0x1700 ' 1'\nprint 77 6,3 0x2700 'Item 1'"),
            std::string::npos)
      << screen_log;
  screen_log.clear();
  EXPECT_EQ(control(1), 1);
  EXPECT_EQ(item(), 3);
  EXPECT_NE(screen_log.find("print 77 6,3 0x1700 'Item 1'\nprint 77 40,3 0x1700 ' 3'\nprint 77 44,3 0x2700 'Item 3'"),
            std::string::npos)
      << screen_log;
  EXPECT_EQ(control(2), 1);
  EXPECT_EQ(item(), 1) << "no next page: the leftmost";
  EXPECT_EQ(control(2), 1);
  EXPECT_EQ(item(), 2);
  EXPECT_EQ(control(16, {3}), 1);
  EXPECT_EQ(item(), 3);
  EXPECT_EQ(control(16, {9}), -1);
  EXPECT_EQ(control(5), 1);
  EXPECT_EQ(item(), 1);
  // What the current item starts.
  Symbol* kind = m.long_var(nullptr);
  Symbol* name = m.string_var(nullptr, 40);
  Symbol* title = m.string_var(nullptr, 240);
  Symbol* text = m.string_var(nullptr, 40);
  EXPECT_EQ(control(13, {kind, name, title, text}), 1);
  EXPECT_EQ(m.lval(kind), 1);
  EXPECT_EQ(str(name), "prog1");
  EXPECT_EQ(str(title), "Item 1");
}

// At the end of a row the neighbouring page takes over; up and down stay
// in the number column and wrap round.
TEST_F(FrmMenu, RowEndsChangePagesColumnsWrap) {
  put_menu("mabnav1", page_json("One", {2, 30}));
  put_menu("mabnav2", R"({"height": 10, "width": 60, "positions": [[2, 3]], "form": {"tbox": 1}, "items": [
      {"row": 3, "col": 2, "number": 1, "title": "a"}, {"row": 5, "col": 2, "number": 2, "title": "b"},
      {"row": 7, "col": 2, "number": 3, "title": "c"}, {"row": 5, "col": 30, "number": 4, "title": "d"}]})");
  ASSERT_EQ(control(19, {"mabnav1"}), 1);
  EXPECT_EQ(control(2), 1);
  EXPECT_EQ(item(), 2);
  EXPECT_EQ(control(2), 1);
  EXPECT_EQ(where().first, 2);
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(control(4), 1);
  EXPECT_EQ(item(), 3) << "above the top: the bottom";
  EXPECT_EQ(control(3), 1);
  EXPECT_EQ(item(), 1) << "below the bottom: the top";
  EXPECT_EQ(control(3), 1);
  EXPECT_EQ(item(), 2);
  EXPECT_EQ(control(1), 1);
  EXPECT_EQ(where().first, 1) << "left of the leftmost: the previous page";
  EXPECT_EQ(control(17, {2, 2}), 1);
  EXPECT_EQ(where().first, 2);
  EXPECT_EQ(control(14), 1);
  EXPECT_EQ(where().first, 2) << "the middle of two pages";
}

// Highlight colours: a foreground with bit 4 set loses it on the number
// and on the title of an item drawn normally; the current one toggles it.
TEST_F(FrmMenu, HighlightTogglesForegroundBit4) {
  put_menu("mabhi1", R"({"height": 5, "width": 30, "items": [
      {"row": 1, "col": 2, "number": 1, "title": "A", "fg": 2, "bg": 3},
      {"row": 2, "col": 2, "number": 12, "title": "B", "fg": 18, "bg": 3}]})");
  ASSERT_EQ(control(19, {"mabhi1"}), 1);
  EXPECT_NE(screen_log.find("print 77 2,1 0x3200 ' 1'\nprint 77 6,1 0x3200 'A'\n"
                            "print 77 2,2 0x3200 '12'\nprint 77 6,2 0x4200 'B'\n"
                            "print 77 2,1 0x3200 ' 1'\nprint 77 6,1 0x4200 'A'"),
            std::string::npos)
      << screen_log;
}

// A page whose text holds "->" gets a hot spot to the next page: a hit
// there (code 15) reports the page; a hit on an item its number.
TEST_F(FrmMenu, HotSpotsAndHits) {
  put_menu("mabhot1", page_json("more ->", {2, 30}));
  put_menu("mabhot2", page_json("<- back", {2}));
  ASSERT_EQ(control(19, {"mabhot1"}), 1);
  Symbol* item_no = m.long_var(nullptr);
  Symbol* window = m.long_var(nullptr);
  Symbol* level = m.long_var(nullptr);
  Symbol* spot = m.long_var(nullptr);
  EXPECT_EQ(control(15, {77, 9, 8, item_no, window, level, spot}), 1);
  EXPECT_EQ(m.lval(item_no), -1);
  EXPECT_EQ(m.lval(spot), 2);
  EXPECT_EQ(m.lval(level), 0);
  EXPECT_EQ(control(15, {77, 31, 3, item_no, window, level, spot}), 1);
  EXPECT_EQ(m.lval(item_no), 2);
  EXPECT_EQ(control(15, {77, 50, 8, item_no, window, level, spot}), 1);
  EXPECT_EQ(m.lval(item_no), -1);
  EXPECT_EQ(m.lval(spot), -1);
  EXPECT_EQ(control(15, {12, 9, 8, item_no, window, level, spot}), -1) << "not a window of a page";
}

// Codes 6, 7 and 8 are run-time errors; without a menu every code but 19
// fails.
TEST_F(FrmMenu, UnbuiltCodesAndNoMenu) {
  const struct {
    int code;
    const char* error;
  } cases[] = {
      {6, "mnu_control : not impl MNU_EXECUTE_CHOICE\n"},
      {7, "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n"},
      {8, "mnu_control :not impl MNU_FIND_ITEM\n"},
  };
  for (const auto& c : cases) {
    m.clear_reports();
    cpu.run_flags &= ~static_cast<uint32_t>(CREATE_FAILED);
    EXPECT_EQ(control(c.code), -1) << c.code;
    ASSERT_EQ(m.errors.size(), 1u) << c.code;
    EXPECT_EQ(m.errors[0], c.error);
  }
  cpu.run_flags &= ~static_cast<uint32_t>(CREATE_FAILED);
  for (int code : {1, 9, 18, 21}) EXPECT_EQ(control(code), -1) << code;
}

// Closing a menu shows the page current when it was loaded again and
// gives the session that page's whole name; the first menu closed has no
// earlier page (-1).
TEST_F(FrmMenu, CloseRestoresTheEarlierPage) {
  put_menu("mabtop1", page_json("Top", {2}));
  put_menu("mabtop2", page_json("Top two", {2}));
  put_menu("mabsub1", page_json("Sub", {2}));
  ASSERT_EQ(control(19, {"mabtop2"}), 1);
  ASSERT_EQ(control(19, {"mabsub1"}), 1);
  EXPECT_EQ(session(), "mabsub          ");
  screen_log.clear();
  EXPECT_EQ(control(21), 1);
  EXPECT_EQ(session(), std::string("mabtop2") + std::string(9, ' '));
  EXPECT_EQ(page_name(), "mabtop2");
  EXPECT_NE(screen_log.find("destroy 77"), std::string::npos) << screen_log;
  EXPECT_EQ(control(21), -1);
  EXPECT_EQ(control(22, {m.string_var(nullptr, 20)}), -1);
}

// Pages past the limits, or cut inside a record, are refused and logged
// with the file and the offset; a refused first page is no menu.
TEST_F(FrmMenu, PagesPastTheLimitsOrCutAreRefused) {
  std::string many;
  for (int k = 0; k < 257; ++k) many += std::string(k ? "," : "") + R"({"row": 1, "col": 2, "number": 1, "title": "t"})";
  const std::string long_title(300, 'w');
  std::string heavy;
  for (int k = 0; k < 14; ++k) heavy += std::string(k ? "," : "") + R"({"row": 1, "col": 2, "title": ")" + long_title + R"("})";
  std::string texts;
  for (int k = 0; k < 9; ++k) texts += std::string(k ? "," : "") + R"({"col": 1, "row": 1, "attr": 0, "text": ")" + std::string(250, 'b') + R"("})";
  const struct {
    const char* name;
    std::string json;
    const char* what;
  } cases[] = {
      {"mablim1", R"({"items": [)" + many + "]}", "more than 256 items"},
      {"mabbig1", R"({"items": [)" + heavy + "]}", "item records past 4096 bytes"},
      {"mabtxt1", R"({"image": [)" + texts + R"(], "items": [{"row": 1, "col": 2, "title": "t"}]})",
       "background text past 2048 bytes"},
      {"mabcut1", R"({"items": [{"row": 1, "col": 2, "title": "a long title"}], "cut": 90})", "past the end of the file"},
  };
  for (const auto& c : cases) {
    log_text.clear();
    put_menu(c.name, c.json);
    const std::string code = std::string(c.name).substr(0, std::string(c.name).size() - 1);
    EXPECT_EQ(control(19, {code + "1"}), -1) << c.name;
    EXPECT_NE(log_text.find(c.what), std::string::npos) << c.name << ": " << log_text;
    EXPECT_NE(log_text.find("F_MENU:" + std::string(c.name) + "' at offset "), std::string::npos) << log_text;
  }
  // Within the limits: 256 items and 2,048 bytes of text load.
  std::string fits;
  for (int k = 0; k < 256; ++k) fits += std::string(k ? "," : "") + R"({"row": 1, "col": 2, "number": 1})";
  put_menu("mabok1", R"({"items": [)" + fits + "]}");
  EXPECT_EQ(control(19, {"mabok1"}), 1) << log_text;
}

}  // namespace
