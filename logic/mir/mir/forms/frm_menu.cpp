// Character menus: the pages "F_MENU:<code><n>" of a menu, read with the
// form file reader and checked against the page limits, their windows
// (one shared window when the pages are alike), drawing, hot spots, and
// the built-in menu.control that moves between items and pages.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/forms/frm_menu.h"
#include "logic/mir/mir/vm/vm.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Limits of one page.
constexpr size_t kMaxItems = 256, kMaxItemBytes = 4096, kMaxTextBytes = 2048;
// The page number is a single digit at the end of a menu name, which load_menu splits off, so nine
// is the highest page.
constexpr int kMaxPages = 9;
// These are direct indexes into Page::spots, which therefore has kLastSpot + 1 entries. Spots 8 to
// 16 leave room for nine text links besides the two arrows.
constexpr int kPrevSpot = 6, kNextSpot = 7, kFirstFree = 8, kLastSpot = 16;
constexpr uint8_t kLastItem = 4;
// Page flags, kept in Page::flags; kLastItem above is a flag of an item instead.
constexpr uint8_t kHasNext = 0x10, kHasPrev = 8, kShared = 0x40;

// Target of fill_struct for one item record. Its text pointers lead into the page's arena, so
// read_page can copy them into the menu_item as they are.
struct ItemRecord {
  int32_t number;
  const char* title;
  uint8_t kind;
  const char* name;
  const char* menu;
  uint8_t formpos;
  const char* text;
  uint8_t fg, bg;
};

// fill_struct writes through these offsets, so a member's type must fit its encoding: int32_t for
// DecI32, const char* for Text and uint8_t for Byte.
#define ITEM_ENTRY(member, enc) {static_cast<uint16_t>(offsetof(ItemRecord, member)), enc, true, 0, 0, 0, #member}
const layout_entry kItemTable[] = {
    ITEM_ENTRY(number, FrmEnc::DecI32), ITEM_ENTRY(title, FrmEnc::Text), ITEM_ENTRY(kind, FrmEnc::Byte),
    ITEM_ENTRY(name, FrmEnc::Text),     ITEM_ENTRY(menu, FrmEnc::Text),  ITEM_ENTRY(formpos, FrmEnc::Byte),
    ITEM_ENTRY(text, FrmEnc::Text),     ITEM_ENTRY(fg, FrmEnc::Byte),    ITEM_ENTRY(bg, FrmEnc::Byte),
};
#undef ITEM_ENTRY

// target is a page number, or 0 for an arrow without a neighbouring page. Width counts screen
// columns, not bytes.
struct HotSpot {
  bool present = false;
  int target = 0;
  int row = 0, col = 0, width = 0;
};

// Declared ahead because Page points back to the menu that owns it.
struct Menu;

// The form's arena holds the texts of the items, so they live as long as the page. current indexes
// items, which read_page does not let be empty. prev, next and menu are plain pointers without
// ownership.
struct Page {
  form_desc form;  // header members, form record, specials, window
  std::vector<menu_item> items;
  size_t current = 0;
  std::vector<FrmImageItem> background;
  HotSpot spots[kLastSpot + 1];
  char name[17] = "";
  int number = 0;
  Page* prev = nullptr;
  Page* next = nullptr;
  Menu* menu = nullptr;
  int choice_row = 0, choice_col = 0;
  int type = 1;
  uint8_t flags = 0;
};

// Owns its pages one by one, so the addresses kept in prev, next and current stay valid while the
// vector grows. earlier points into a menu lower in the process's stack, which outlives this one
// because close_menu takes menus from the top.
struct Menu {
  std::vector<std::unique_ptr<Page>> pages;
  Page* current = nullptr;
  Page* earlier = nullptr;  // the page current when this menu was loaded
  bool right_to_left = false;
};

// The menus of each process, the current one last.
std::map<const proces_header*, std::vector<std::unique_ptr<Menu>>> menus;

// Uses find, because the index operator would create an empty stack for a process that is merely
// asked about.
Menu* current_menu(const proces_header* proc) {
  auto it = menus.find(proc);
  return it == menus.end() || it->second.empty() ? nullptr : it->second.back().get();
}

const char* keyword(const proces_header* proc) { return proc != nullptr ? proc->session_code : ""; }

void refuse(const proces_header* proc, const char* path, size_t offset, const char* what) {
  log_mesg(__FILE__, __LINE__, keyword(proc), 0, "menu page '%s' at offset %zu: %s", path, offset, what);
}

// Reads one page; null when the file is missing, refused or has no items.
std::unique_ptr<Page> read_page(proces_header* proc, const char* code, int number, bool right_to_left) {
  char path[64];
  // After page 1 a missing file is the normal end of the menu, so the prefix keeps frm_open_file
  // from displaying an error. Code "abc" gives F_MENU:abc1 and then {nofdlog}F_MENU:abc2.
  std::snprintf(path, sizeof path, "%sF_MENU:%s%d", number > 1 ? "{nofdlog}" : "", code, number);
  FrmFile file;
  if (frm_open_file(proc, path, FrmKind::Menu, 0, &file) != FRM_PARSE_OK) return nullptr;
  auto page = std::make_unique<Page>();
  form_desc& f = page->form;
  f.layout = FRM_MENU_PAGE;
  f.height = file.hdr.h1 - 1;
  f.width = file.hdr.h2 - 1;
  f.row = file.hdr.row;
  f.col = file.hdr.col;
  // The form record's texts are not kept.
  char scratch[512];
  FrmTextSink scratch_sink;
  scratch_sink.scratch = scratch;
  scratch_sink.scratch_size = sizeof scratch;
  const FrmTable ft = frm_form_table(FRM_MENU_PAGE);
  fill_struct(&f.rec, ft.entries, ft.count, file.form_record.data(), file.form_record.size(), &scratch_sink);
  // The decoded texts point into the scratch buffer, which ends with this function. They are
  // replaced by empty strings so that no dangling pointer stays in the form.
  f.rec.descr = f.rec.udate = f.rec.version = f.rec.shde = f.rec.dsdo = "";
  size_t text_bytes = 0;
  for (FrmImageItem& it : file.image) {
    // A text costs its length plus 5 bytes against the limit, so "OK" counts as 7.
    text_bytes += 4 + it.text.size() + 1;
    if (text_bytes > kMaxTextBytes) {
      refuse(proc, path, it.at, "background text past 2048 bytes");
      return nullptr;
    }
    page->background.push_back(std::move(it));
  }
  size_t item_bytes = 0;
  FrmTextSink sink{&f.arena};
  for (const FrmRecordItem& r : file.records) {
    // The choice record gives only its position; control hands it out under code 23.
    if (r.kind == 'x') {
      page->choice_row = r.row;
      page->choice_col = r.col;
      continue;
    }
    if (r.kind != 0) {
      fill_special(&f, r, right_to_left);
      continue;
    }
    if (page->items.size() == kMaxItems) {
      refuse(proc, path, r.at, "more than 256 items");
      return nullptr;
    }
    // For an item record r.third is the record's length. It counts towards the page limit, bounds
    // the decoding below and is kept as the item's length.
    item_bytes += static_cast<size_t>(r.third);
    if (item_bytes > kMaxItemBytes) {
      refuse(proc, path, r.at, "item records past 4096 bytes");
      return nullptr;
    }
    ItemRecord rec{};
    fill_struct(&rec, kItemTable, static_cast<int>(std::size(kItemTable)), r.rec.data(),
                static_cast<size_t>(r.third), &sink);
    menu_item item;
    item.number = rec.number;
    item.row = r.row;
    item.number_col = item.title_col = r.col;
    item.length = r.third;
    item.title = rec.title;
    item.kind = static_cast<char>(rec.kind);
    item.name = rec.name;
    item.menu = rec.menu;
    item.text = rec.text;
    item.form_position = rec.formpos;
    item.fg = rec.fg;
    item.bg = rec.bg;
    item.width = VSSmbs_width_n(item.title, static_cast<int>(std::strlen(item.title)));
    // Left to right the title starts 4 columns after the number: column 10 gives 14. Right to left
    // it ends before the number: with number column 40 and width 8 it starts at 29 and fills 29 to
    // 36.
    item.title_col = right_to_left ? item.number_col - item.width - 3 : item.number_col + 4;
    // One number of two digits is enough to make the page type 2, which control reports under code
    // 23.
    if (item.number >= 10) page->type = 2;
    page->items.push_back(item);
  }
  // A page without items counts as missing and so ends the search for pages in load_menu. It also
  // lets the drawing and moving code index items without a test.
  if (page->items.empty()) return nullptr;
  page->items.back().flags |= kLastItem;
  std::snprintf(page->name, sizeof page->name, "%s%d", code, number);
  std::memcpy(f.name, page->name, sizeof f.name - 1);
  page->number = number;
  return page;
}

const FrmScreenOps& screen() { return frm_screen(); }

// Background 1 and foreground 7 give 23 * 256 = 5888. A foreground with bit 0x10 adds another 16
// and so raises the background part by one, which is what the highlight relies on.
int32_t colour(int bg, int fg) { return (bg * 16 + fg) * 256; }

void draw_item(const Page& p, const menu_item& it, bool highlight) {
  // Flips bit 0x10 for the highlight. The number is printed with that bit cleared, so it looks the
  // same in both states and only the title changes.
  const int fg = highlight ? (it.fg ^ 0x10) : it.fg;
  char num[16];
  std::snprintf(num, sizeof num, "%2d", it.number);
  // Right to left the two-character number starts one column earlier.
  const int ncol = p.menu->right_to_left ? it.number_col - 1 : it.number_col;
  screen().print(p.form.window, ncol, it.row, colour(it.bg, fg & ~0x10), num, static_cast<int>(std::strlen(num)));
  screen().print(p.form.window, it.title_col, it.row, colour(it.bg, fg), it.title, static_cast<int>(std::strlen(it.title)));
}

// The order matters, since later prints cover earlier ones: background, items, the current item
// again with its highlight, then the specials. One flush at the end sends the page as a whole.
void draw_page(proces_header* proc, const Page& p) {
  for (const FrmImageItem& t : p.background)
    screen().print(p.form.window, t.col, t.row, static_cast<int32_t>(t.attr) * 256, t.text.data(),
                   static_cast<int>(t.text.size()));
  for (const menu_item& it : p.items) draw_item(p, it, false);
  if (!p.items.empty()) draw_item(p, p.items[p.current], true);
  print_special(proc, p.form.window, p.form.specials);
  screen().flush();
}

// Compares size, position, colours and box settings, the things a single window would have to have
// in common to serve both pages.
bool alike(const Page& a, const Page& b) {
  const form_desc &x = a.form, &y = b.form;
  return x.height == y.height && x.width == y.width && x.row == y.row && x.col == y.col &&
         x.rec.cfba == y.rec.cfba && x.rec.coba == y.rec.coba && x.rec.cosa == y.rec.cosa &&
         x.rec.cfbn == y.rec.cfbn && x.rec.cobn == y.rec.cobn && x.rec.cosn == y.rec.cosn &&
         x.rec.rbox == y.rec.rbox && x.rec.tbox == y.rec.tbox;
}

std::string trimmed(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

int text_width(const std::string& s) { return VSSmbs_width_n(s.c_str(), static_cast<int>(s.size())); }

// The column comes from the display width of the text before the match, not from its byte offset,
// so wide characters are counted properly. Width 2 fits the arrows; for a text link the caller
// sets the width afterwards.
void set_spot(HotSpot& h, int target, const FrmImageItem& t, size_t at) {
  h.present = true;
  h.target = target;
  h.row = t.row;
  h.col = t.col + text_width(t.text.substr(0, at));
  h.width = 2;
}

// Needs the pages already linked, because the arrows take their targets from prev and next. A
// later arrow of the same kind on a page replaces an earlier one, since each kind has one spot.
void hot_spots(Menu& m) {
  for (auto& pp : m.pages) {
    Page& p = *pp;
    for (const FrmImageItem& t : p.background) {
      if (size_t at = t.text.find("->"); at != std::string::npos)
        set_spot(p.spots[kNextSpot], p.next ? p.next->number : 0, t, at);
      if (size_t at = t.text.find("<-"); at != std::string::npos)
        set_spot(p.spots[kPrevSpot], p.prev ? p.prev->number : 0, t, at);
    }
  }
  // A shown text of one page that another page's text holds leads there.
  for (auto& src : m.pages)
    for (const FrmImageItem& t : src->background) {
      // Trailing blanks are dropped, so that padding does not prevent a match. Leading blanks
      // remain part of the key.
      const std::string key = trimmed(t.text);
      if (t.attr == 0 || key.empty()) continue;
      for (auto& other : m.pages) {
        if (other.get() == src.get()) continue;
        for (const FrmImageItem& o : other->background) {
          // The key may stand anywhere in the other page's text. The link takes the first free
          // spot from 8 to 16, and when those are taken it is left out.
          const size_t at = o.text.find(key);
          if (at == std::string::npos) continue;
          for (int s = kFirstFree; s <= kLastSpot; ++s)
            if (!other->spots[s].present) {
              set_spot(other->spots[s], src->number, o, at);
              other->spots[s].width = text_width(key);
              break;
            }
          // One match on a page is enough: the first text that holds the key gets the link, and
          // the search goes on with the next page.
          break;
        }
      }
    }
}

// The name is padded with blanks to the full size of session_code. The copy is bounded by n, the
// name's own length and the buffer, and callers use n to leave off the end of a name.
void set_session_name(proces_header* proc, const char* name, size_t n) {
  char buf[sizeof proc->session_code];
  std::memset(buf, ' ', sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  std::memcpy(buf, name, std::min({n, std::strlen(name), sizeof buf - 1}));
  std::memcpy(proc->session_code, buf, sizeof buf);
}

// Blanks a shared window before another page is drawn into it; inside
// the box (one character in from each side) when it has a runtime box.
void clear_window(const form_desc& f) {
  // height and width are last indexes, hence the + 1. A width of 79 gives 80 columns without a
  // box; with one it gives 78, starting at column 1 and leaving out the first and last row.
  const int in = f.rec.rbox ? 1 : 0;
  const int cols = f.width + 1 - 2 * in;
  if (cols <= 0) return;
  const std::string blanks(static_cast<size_t>(cols), ' ');
  for (int row = in; row <= f.height - in; ++row)
    screen().print(f.window, in, row, 0, blanks.c_str(), cols);
}

// Shows a page of the current menu in place of the one shown.
void show_page(proces_header* proc, Page* from, Page* to) {
  Menu& m = *to->menu;
  const bool shared = (to->flags & kShared) != 0;
  // The old page is hidden unless both pages use the same shared window; hiding that would take
  // the new page away as well.
  if (from != nullptr && from != to && !(shared && (from->flags & kShared) && from->menu == to->menu))
    form_win(&from->form, 2);
  // A shared window holds the content of one page, so it is blanked and drawn anew. A page with
  // its own window was drawn when the menu was loaded and only has to be shown.
  if (shared) {
    clear_window(to->form);
    draw_page(proc, *to);
  } else {
    form_win(&to->form, 1);
  }
  m.current = to;
  if (FrmFormTable* t = frm_table(proc)) t->last_window = to->form.window;
}

// Redraws just the two items concerned. Moving to the item that is already current prints nothing.
void move_item(proces_header* proc, Page& p, size_t to) {
  if (to == p.current) return;
  draw_item(p, p.items[p.current], false);
  p.current = to;
  draw_item(p, p.items[p.current], true);
  screen().flush();
}

// Reads the pages of a menu, gives them windows, puts the menu on top of the process's stack and
// shows its starting page. An empty name means the session code. Returns 1, or -1 when no page
// could be read, in which case the stack and the menu shown stay as they were.
int load_menu(proces_header* proc, std::string name) {
  if (name.empty()) name = proc->session_code;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > 127) name.resize(127);
  if (name.empty()) return -1;
  const char digit = name.back();
  // The last character is cut off whatever it is: "abc2" means menu abc starting at page 2, while
  // "abcx" means menu abc with the default start.
  const std::string code = name.substr(0, name.size() - 1);
  auto m = std::make_unique<Menu>();
  m->right_to_left = VSSislang_bidi(frm_language()) == 1;
  Menu* before = current_menu(proc);
  // Remembered so that close_menu can bring this page back.
  m->earlier = before != nullptr ? before->current : nullptr;
  for (int n = 1; n <= kMaxPages; ++n) {
    std::unique_ptr<Page> p = read_page(proc, code.c_str(), n, m->right_to_left);
    if (!p) break;
    // Must be set before draw_page, since draw_item reads the writing direction through it.
    p->menu = m.get();
    if (!m->pages.empty()) {
      p->prev = m->pages.back().get();
      p->prev->next = p.get();
      p->prev->flags |= kHasNext;
      p->flags |= kHasPrev;
    }
    m->pages.push_back(std::move(p));
  }
  if (m->pages.empty()) return -1;
  // Sharing needs at least two pages, tbox 1 on the last one, and every page alike to that last
  // page.
  bool shared = m->pages.size() >= 2 && m->pages.back()->form.rec.tbox == 1;
  for (auto& p : m->pages) shared = shared && alike(*p, *m->pages.back());
  FrmFormTable* table = frm_table(proc);
  const int32_t parent = table != nullptr ? table->parent_window : 0;
  if (shared) {
    const form_desc& g = m->pages.back()->form;
    const int32_t w = screen().newwin(proc, parent, g.height + 1, g.width + 1, g.row, g.col, 7, g.rec.cosa);
    for (auto& p : m->pages) {
      p->form.window = w;
      p->flags |= kShared;
    }
  } else {
    // Each page gets its own window, drawn now and left hidden. show_page relies on this and does
    // not draw such pages again.
    for (auto& p : m->pages) {
      form_desc& f = p->form;
      f.window = screen().newwin(proc, parent, f.height + 1, f.width + 1, f.row, f.col, 7, f.rec.cosa);
      draw_page(proc, *p);
      form_win(&f, 2 | 4);
    }
  }
  hot_spots(*m);
  const int count = static_cast<int>(m->pages.size());
  // Without a digit from 1 to 9 the menu opens at the middle page: 5 pages give 3 and 4 pages give
  // 2. A digit past the end is lowered to the last page.
  int start = digit >= '1' && digit <= '9' ? digit - '0' : (count + 1) / 2;
  if (start > count) start = count;
  Page* first = m->pages[static_cast<size_t>(start - 1)].get();
  Page* shown_before = m->earlier;
  // Moving the unique_ptr leaves the Menu where it is, so first and the pages' menu pointers stay
  // valid. m itself is null from here on, which is why what is needed from it was taken out
  // before.
  menus[proc].push_back(std::move(m));
  if (shown_before != nullptr) form_win(&shown_before->form, 2);
  if (shared) {
    // The shared window is new and empty, so it is shown and drawn directly, without the blanking
    // done by show_page.
    form_win(&first->form, 1 | 4);
    draw_page(proc, *first);
    first->menu->current = first;
  } else {
    show_page(proc, nullptr, first);
  }
  if (table != nullptr) table->last_window = first->form.window;
  // One character less leaves off the page digit, so the session code becomes the menu's code.
  set_session_name(proc, first->name, std::strlen(first->name) - 1);
  return 1;
}

// Requires a menu on the stack; control has checked this before it calls. The return value is -1
// when no earlier page can be shown, although the menu is closed then too.
int close_menu(proces_header* proc) {
  auto& stack = menus[proc];
  // Taken off the stack first, so that current_menu below sees the menu underneath. m keeps the
  // pages alive until the function returns.
  std::unique_ptr<Menu> m = std::move(stack.back());
  stack.pop_back();
  // A window the pages share is destroyed once.
  int32_t destroyed = -1;
  for (auto& p : m->pages)
    if (!(p->flags & kShared) || p->form.window != destroyed) {
      screen().destroy(p->form.window);
      destroyed = p->form.window;
    }
  Page* earlier = m->earlier;
  if (earlier == nullptr || current_menu(proc) == nullptr) return -1;
  set_session_name(proc, earlier->name, sizeof earlier->name - 1);
  show_page(proc, nullptr, earlier);
  return 1;
}

// Null stands for no neighbour, so paging past either end changes nothing.
void go_page(proces_header* proc, Menu& m, Page* to) {
  if (to != nullptr && to != m.current) show_page(proc, m.current, to);
}

// Left: the nearest item of the row with a smaller number column; right:
// the nearest whose number column lies beyond the current item's number
// column plus its title width. Without one the neighbouring page, or at
// the end of the chain the item at the row's other end.
int code_horizontal(proces_header* proc, Menu& m, bool left) {
  Page& p = *m.current;
  const menu_item& cur = p.items[p.current];
  // Going left the larger column is the nearer one, going right the smaller.
  auto closer = [left](int a, int b) { return left ? a > b : a < b; };
  int best = -1, wrap = -1;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const menu_item& it = p.items[i];
    if (it.row != cur.row || i == p.current) continue;
    // With the current number at column 10 and a title 8 wide, an item to the right must have its
    // number beyond column 18.
    const bool beyond = left ? it.number_col < cur.number_col : it.number_col > cur.number_col + cur.width;
    if (beyond && (best < 0 || closer(it.number_col, p.items[static_cast<size_t>(best)].number_col)))
      best = static_cast<int>(i);
    // The far end of the row: the largest column going left, the smallest
    // going right.
    if (wrap < 0 || (left ? it.number_col > p.items[static_cast<size_t>(wrap)].number_col
                          : it.number_col < p.items[static_cast<size_t>(wrap)].number_col))
      wrap = static_cast<int>(i);
  }
  Page* neighbour = left ? p.prev : p.next;
  if (best >= 0) {
    move_item(proc, p, static_cast<size_t>(best));
  } else if (neighbour != nullptr) {
    go_page(proc, m, neighbour);
  } else if (wrap >= 0) {
    move_item(proc, p, static_cast<size_t>(wrap));
  }
  // Returns 1 also when there was nowhere to go.
  return 1;
}

// Below (down) or above: the nearest item of the same number column,
// wrapping round.
int code_vertical(proces_header* proc, Menu& m, bool down) {
  // Unlike the horizontal move this one stays on the page. One pass collects both the nearest item
  // in the direction and the farthest on the opposite side. With rows 3, 5 and 8 and the current
  // item at 8, down finds nothing beyond and wraps to 3.
  Page& p = *m.current;
  const menu_item& cur = p.items[p.current];
  int best = -1, wrap = -1;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const menu_item& it = p.items[i];
    if (it.number_col != cur.number_col || i == p.current) continue;
    const int bi = best, wi = wrap;
    const bool beyond = down ? it.row > cur.row : it.row < cur.row;
    if (beyond && (bi < 0 || (down ? it.row < p.items[static_cast<size_t>(bi)].row : it.row > p.items[static_cast<size_t>(bi)].row)))
      best = static_cast<int>(i);
    if (wi < 0 || (down ? it.row < p.items[static_cast<size_t>(wi)].row : it.row > p.items[static_cast<size_t>(wi)].row))
      wrap = static_cast<int>(i);
  }
  const int to = best >= 0 ? best : wrap;
  // An item alone in its column has no target and stays current.
  if (to >= 0) move_item(proc, p, static_cast<size_t>(to));
  return 1;
}

// The arguments behind the code.
Symbol* arg(int k) { return vm_arg(k + 1); }

// The right edge is exclusive: start 5 and width 2 cover columns 5 and 6. A negative width covers
// nothing.
bool inside(int col, int row, int c0, int r0, int width) { return row == r0 && col >= c0 && col < c0 + width; }

// Tells what lies at a screen position. The first three arguments are window, column and row; the
// next four receive item number, window, menu level and target page. Item and target are -1 where
// nothing was hit. The result is -1 only for too few arguments or a window that belongs to no
// current page.
int code_hit(int argc) {
  if (argc < 7) return -1;
  proces_header* proc = cpu.proc;
  const int32_t window = get_lval(arg(0));
  const int col = get_lval(arg(1)), row = get_lval(arg(2));
  auto& stack = menus[proc];
  // Level 0 is the menu on top of the stack, and the number rises towards the older ones.
  int level = 0;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it, ++level) {
    for (auto& pp : (*it)->pages) {
      Page& p = *pp;
      // Pages that share a window have the same number, so only the page now drawn there may
      // answer.
      if (p.form.window != window || (p.flags & kShared && (*it)->current != &p)) continue;
      int item = -1, spot = -1;
      // Left to right the first test covers number, gap and title. Right to left its width is -3
      // and matches nothing, so the second test finds the title.
      for (const menu_item& i : p.items)
        if (inside(col, row, i.number_col, i.row, i.title_col + i.width - i.number_col) ||
            inside(col, row, i.title_col, i.row, i.width))
          item = i.number;
      // Hot spots count only where no item was hit, and the lowest matching spot wins.
      if (item < 0)
        for (int s = kPrevSpot; s <= kLastSpot; ++s)
          if (p.spots[s].present && inside(col, row, p.spots[s].col, p.spots[s].row, p.spots[s].width)) {
            spot = p.spots[s].target;
            break;
          }
      put_lval(arg(3), item);
      put_lval(arg(4), window);
      put_lval(arg(5), level);
      put_lval(arg(6), spot);
      return 1;
    }
  }
  return -1;
}

int control(int argc) {
  proces_header* proc = cpu.proc;
  if (argc < 1) return -1;
  const int32_t code = get_lval(vm_arg(0));
  // From here argc counts the arguments behind the code, in step with arg, whose index 0 is the
  // first of them.
  --argc;
  // Handled before the test for a current menu, because loading is how the first menu comes into
  // being.
  if (code == 19) {
    char name[128] = "";
    if (argc > 0) _get_sval(arg(0), name, sizeof name, SVAL_NOWARN);
    return load_menu(proc, name);
  }
  switch (code) {
    case 6: mul_kvs_error("%s", "mnu_control : not impl MNU_EXECUTE_CHOICE\n"); return -1;
    case 7: mul_kvs_error("%s", "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n"); return -1;
    case 8: mul_kvs_error("%s", "mnu_control :not impl MNU_FIND_ITEM\n"); return -1;
    default: break;
  }
  Menu* m = current_menu(proc);
  if (m == nullptr || m->current == nullptr) return -1;
  Page& p = *m->current;
  switch (code) {
    case 1: return code_horizontal(proc, *m, true);
    case 2: return code_horizontal(proc, *m, false);
    case 3: return code_vertical(proc, *m, true);
    case 4: return code_vertical(proc, *m, false);
    // Steps through the items in file order and returns from the last to the first: with 3 items
    // index 2 goes to 0.
    case 5: move_item(proc, p, (p.current + 1) % p.items.size()); return 1;
    case 9: go_page(proc, *m, m->pages.front().get()); return 1;
    case 10: go_page(proc, *m, m->pages.back().get()); return 1;
    case 11: go_page(proc, *m, p.next); return 1;
    case 12: go_page(proc, *m, p.prev); return 1;
    case 13: {
      if (argc < 4) return -1;
      const menu_item& it = p.items[p.current];
      // Kind 'm' gives 3, 'p' gives 1, 's' gives 2 and anything else 0. For 3 the menu name is
      // handed out below, otherwise the item's name.
      const int kind = it.kind == 'm' ? 3 : it.kind == 'p' ? 1 : it.kind == 's' ? 2 : 0;
      put_lval(arg(0), kind);
      put_sval(arg(1), kind == 3 ? it.menu : it.name, -1);
      std::string title = it.title;
      // The title is cut at 240 bytes, counted without regard to character widths.
      if (title.size() > 240) title.resize(240);
      put_sval(arg(2), title.c_str(), -1);
      put_sval(arg(3), it.text, -1);
      return 1;
    }
    case 14: {
      // Integer division on a zero-based index: 5 pages give index 2, the third page, and a single
      // page gives index 0.
      const size_t half = m->pages.size() / 2;
      go_page(proc, *m, m->pages[half].get());
      return 1;
    }
    case 15: return code_hit(argc);
    case 16: {
      if (argc < 1) return -1;
      const int32_t n = get_lval(arg(0));
      for (size_t i = 0; i < p.items.size(); ++i)
        if (p.items[i].number == n) {
          move_item(proc, p, i);
          return 1;
        }
      return -1;
    }
    case 17: {
      if (argc < 2) return -1;
      // Selector 1 looks for a page by its window and passes over shared windows, where the number
      // would not tell the pages apart. Selector 2 looks by page number. The result is 1 even when
      // nothing matches.
      const int32_t value = get_lval(arg(0)), selector = get_lval(arg(1));
      for (auto& pp : m->pages)
        if ((selector == 1 && pp->form.window == value && !(pp->flags & kShared)) ||
            (selector == 2 && pp->number == value)) {
          go_page(proc, *m, pp.get());
          break;
        }
      return 1;
    }
    case 18: return 1;
    case 20:
      print_special(proc, p.form.window, p.form.specials);
      screen().flush();
      return 1;
    case 21: return close_menu(proc);
    case 22:
      if (argc < 1) return -1;
      put_sval(arg(0), p.name, -1);
      return 1;
    case 23:
      if (argc < 4) return -1;
      // Positions are kept from zero and handed out from one.
      put_lval(arg(0), p.choice_col + 1);
      put_lval(arg(1), p.choice_row + 1);
      put_lval(arg(2), p.type);
      put_lval(arg(3), p.items[p.current].number);
      return 1;
    case 24: {
      if (argc < 2) return -1;
      int n = 1;
      // Counts the links from the first page. The walk ends because the current page belongs to
      // the same chain.
      for (const Page* q = m->pages.front().get(); q != &p; q = q->next) ++n;
      put_lval(arg(0), n);
      put_lval(arg(1), static_cast<int32_t>(m->pages.size()));
      return 1;
    }
    default: return -1;
  }
}

int menu_control(int argc) {
  // The outcome goes to the calling program through ret_lval; the C++ return value is 1 whatever
  // control answered.
  ret_lval(control(argc));
  return 1;
}

}  // namespace

// Drops the process's whole stack of menus. A process without menus is no special case, as erase
// then does nothing.
void frm_menu_process_end(proces_header* proc) { menus.erase(proc); }

extern const ExecBuiltin frm_menu_builtins_rows[] = {
    {"menu.control", menu_control},
};
extern const int frm_menu_builtins_count = 1;
