// Form windows: the screen operations the forms use, activating and
// deactivating a form's window (form_win), the special texts (fill_special,
// print_special), the choice mask and the form's own options.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/forms/frm_editor.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/vm/vm.h"

namespace {

// These do-nothing operations let the form code call through the table without testing for null.
// no_newwin returns 0 as its window number.
int32_t no_newwin(proces_header*, int32_t, int, int, int, int, int, int) { return 0; }
void no_print(int32_t, int, int, int32_t, const char*, int) {}
void no_flush() {}
void no_box(int32_t, int32_t, int) {}
void no_map(int32_t, int) {}
void no_background(int32_t, int) {}
void no_destroy(int32_t) {}

FrmScreenOps ops{no_newwin, no_print, no_flush, no_box, no_map, no_background, no_destroy};

struct SpecialKind {
  char kind;
  uint8_t width;
};
// The index in this table is the slot number that fill_special stores under and print_special
// switches on, so the order must match that switch. The width applies when the form's record gives
// 0.
const SpecialKind kSpecials[6] = {{'C', 30}, {'U', 3}, {'D', 8}, {'S', 60}, {'P', 60}, {'Y', 12}};

// A null MR_CHOICETX counts as empty. Trailing blanks go, because fill_special measures this text
// to place it.
std::string prompt_text() {
  std::string t = MR_CHOICETX != nullptr ? MR_CHOICETX : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string var_text(const char* name) {
  char buf[512];
  nget_sval(name, buf, sizeof buf);
  std::string t = buf;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

// Null brings back the do-nothing table, and a table with null members gets them filled one by
// one, so no caller meets a null operation.
void frm_set_screen_ops(const FrmScreenOps* o) {
  ops = o != nullptr ? *o : FrmScreenOps{no_newwin, no_print, no_flush, no_box, no_map, no_background, no_destroy};
  if (!ops.newwin) ops.newwin = no_newwin;
  if (!ops.print) ops.print = no_print;
  if (!ops.flush) ops.flush = no_flush;
  if (!ops.runtime_box) ops.runtime_box = no_box;
  if (!ops.map) ops.map = no_map;
  if (!ops.background) ops.background = no_background;
  if (!ops.destroy) ops.destroy = no_destroy;
}

const FrmScreenOps& frm_screen() { return ops; }

// Lays the text out in a field of the given width. A width of 0 or less, or an out_size below 2,
// gives an empty string, which also keeps the smaller size of the second layout above zero.
std::string frm_fit(const std::string& text, size_t max_bytes, int width, int mode, size_t out_size) {
  if (width <= 0 || out_size < 2) return "";
  std::vector<char> out(out_size, '\0');
  const int n = static_cast<int>(text.size() > max_bytes ? max_bytes : text.size());
  const char* end = nullptr;
  VSSdisplay(out.data(), text.c_str(), n, static_cast<int>(out_size), width, &end, ' ', mode);
  // VSSdisplay reports in end where it stopped. Reaching the end of the n bytes means they all
  // fitted; bytes cut off by max_bytes add no marker.
  if (end == nullptr || end >= text.c_str() + n) return out.data();
  // It does not fit: what fits into one column less, then the marker, so
  // that no character is cut in its bytes and the field keeps its width.
  VSSdisplay(out.data(), text.c_str(), n, static_cast<int>(out_size) - 1, width - 1, nullptr, ' ', mode);
  return std::string(out.data()) + fe_ghost_end();
}

// Bit 1 of flags selects the active colours and bit 4 forces a redraw. Without force, box and
// background are redrawn only where active and inactive colours differ; mapping does not depend on
// force.
void form_win(form_desc* form, int flags) {
  if (form == nullptr || (form->layout != FRM_CURRENT && form->layout != FRM_MENU_PAGE)) return;
  const bool activate = (flags & 1) != 0, force = (flags & 4) != 0;
  const FrmFormRecord& r = form->rec;
  // The box colour packs both values above the low byte: background 1 and foreground 7 give (1 *
  // 16 + 7) * 256 = 5888.
  const uint8_t fg = activate ? r.cfba : r.cfbn, bg = activate ? r.coba : r.cobn;
  if (r.rbox && (force || r.cfba != r.cfbn || r.coba != r.cobn))
    ops.runtime_box(form->window, (static_cast<int32_t>(bg) * 16 + fg) * 256, r.tbox);
  if (form->map) ops.map(form->window, activate ? 1 : 0);
  if (force || r.cosa != r.cosn) ops.background(form->window, activate ? r.cosa : r.cosn);
}

// State 1 activates and any other state deactivates, never with force. Without a table or a
// current form nothing happens.
void frm_current_form_window(proces_header* proc, int state) {
  FrmFormTable* t = frm_table(proc);
  if (t != nullptr && t->current != nullptr) form_win(t->current, state == 1 ? 1 : 0);
}

// Stores the item in the slot of its kind; an unknown kind leaves the form unchanged.
void fill_special(form_desc* form, const FrmRecordItem& p, bool right_to_left) {
  for (int slot = 0; slot < 6; ++slot) {
    if (kSpecials[slot].kind != static_cast<char>(p.kind)) continue;
    special_slot& s = form->specials[slot];
    s.present = true;
    s.row = p.row;
    s.col = p.col;
    // The high byte of third is the background and the low byte the foreground: 0x0107 gives 1 and
    // 7.
    s.background = static_cast<uint8_t>((static_cast<uint16_t>(p.third) >> 8) & 0xFF);
    s.foreground = static_cast<uint8_t>(p.third & 0xFF);
    const int declared = p.width != 0 ? p.width : kSpecials[slot].width;
    s.width = static_cast<uint8_t>(declared);
    // The prompt is right-aligned in its declared width: column 60, width 12 and a text of 5
    // columns give column 67, and never less than 0. Right-to-left forms keep the declared column.
    if (slot == 5) {
      const std::string t = prompt_text();
      const int shown = VSSmbs_width_n(t.c_str(), static_cast<int>(t.size()));
      s.width = static_cast<uint8_t>(shown);
      if (!right_to_left) {
        const int col = p.col + declared - shown;
        s.col = static_cast<uint8_t>(col < 0 ? 0 : col);
      }
    }
    return;
  }
}

void print_special(proces_header* proc, int32_t window, const special_slot* specials) {
  for (int slot = 0; slot < 6; ++slot) {
    const special_slot& s = specials[slot];
    if (!s.present) continue;
    std::string text;
    char buf[32];
    switch (slot) {
      case 0: text = var_text("attr.company$"); break;
      case 1:
        std::snprintf(buf, sizeof buf, "%03d", proc != nullptr ? proc->company : 0);
        text = buf;
        break;
      case 2: {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // tm_mon counts from 0, hence the added 1. The two-digit year keeps the text at 8
        // characters, the slot's default width.
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
        text = buf;
        break;
      }
      case 3: text = var_text("sattr.descr$"); break;
      case 4: {
        FrmFormTable* t = frm_table(proc);
        // The description comes from the process's current form, which need not be the form that
        // owns these slots.
        if (t != nullptr && t->current != nullptr && t->current->rec.descr != nullptr) text = t->current->rec.descr;
        break;
      }
      default: text = prompt_text(); break;
    }
    const std::string shown = frm_fit(text, 32767, s.width, slot == 0 || slot == 3 || slot == 4 ? 3 : 2, 8193);
    ops.print(window, s.col, s.row, (static_cast<int32_t>(s.background) * 16 + s.foreground) * 256, shown.c_str(),
              static_cast<int>(shown.size()));
  }
}

void frm_set_choice_mask(form_desc* form, const std::vector<uint8_t>& choice) {
  std::memset(form->choice_mask, 0, sizeof form->choice_mask);
  // Option 19 sets bit 3 of byte 2. The last byte of choice is not taken as an option, and writing
  // the test as i + 1 keeps an empty vector from wrapping around.
  for (size_t i = 0; i + 1 < choice.size(); ++i) form->choice_mask[choice[i] / 8] |= static_cast<uint8_t>(1u << (choice[i] % 8));
  // The form's own options count as chosen too, so get_user_options must have run before.
  for (const option_item& o : form->options.items)
    if (o.option < 256) form->choice_mask[o.option / 8] |= static_cast<uint8_t>(1u << (o.option % 8));
}

// Turns the written form of a key into its code: a plain character, a backslash escape or a caret
// form. A lone backslash or caret stands for itself.
uint16_t frm_key_code(const char* key) {
  if (key == nullptr || *key == '\0') return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  if (p[0] == '\\' && p[1] != '\0') {
    if (p[1] >= '0' && p[1] <= '7') {
      unsigned v = 0;
      // Takes up to three octal digits: \033 gives 3 * 8 + 3 = 27.
      for (int i = 1; i <= 3 && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
      return static_cast<uint16_t>(v & 0xFF);
    }
    switch (p[1]) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'e': return 033;
      case 'b': return '\b';
      default: return p[1];
    }
  }
  // Keeping the low five bits makes ^C and ^c both 3.
  if (p[0] == '^' && p[1] != '\0') return static_cast<uint16_t>(p[1] & 0x1F);
  return p[0];
}

void get_user_options(form_desc* form, const std::vector<uint8_t>& section) {
  form->options = option_set{};
  int count = get_number_of_options(section.data(), section.size(), nullptr);
  if (count < 0) return;  // the reader refused such a section before
  if (count > 255) count = 255;
  size_t at = 0;
  // Returns an arena copy, so the text outlives the section, and moves at past the null byte. The
  // calls below must therefore keep the order in which the section stores its texts.
  auto text = [&]() {
    const char* start = reinterpret_cast<const char*>(section.data() + at);
    const size_t n = std::strlen(start);
    at += n + 1;
    return form->arena.copy(start, n);
  };
  for (int i = 0; i < count; ++i) {
    option_item o{};
    o.option = section[at];
    o.a = section[at + 1];
    at += 3;
    o.descr = text();
    const char* key = text();
    o.second = text();
    o.third = text();
    o.c = section[at++];
    o.key = frm_key_code(key);
    form->options.items.push_back(o);
    // keys runs parallel to items, so a position found in one is valid in the other.
    form->options.keys.push_back(static_cast<char>(o.key));
  }
}
