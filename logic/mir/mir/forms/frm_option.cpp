// Options, choices and input codes: the installation's option vocabulary
// from "lib/dtopt<language>" (28 categories and 50 status texts), the key
// and option lookups, is.option.on with its user-type rules, the option
// built-ins, and the right-to-left question for a language.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/vm/vm.h"

using namespace symflags;

namespace {

// Keeps the option vocabulary in one process-wide store and answers key, option and mask questions
// from it. read_from_dd fills the store; until it has run, lookups in the numbered categories find
// nothing. set_of turns a category number into a set, with 100 standing for the current form's own
// options. The variants that take a category and those that take a form share the set_ helpers,
// which add an optional mask to the lookup. is_option_on adds rules on user type, form and current
// field, and the functions in the table at the end wrap these answers as built-ins.
constexpr int kCategories = 28;
// A letter's index is its category number, and case matters: 'c' is 0 but 'C' is 4. Index 5 holds
// a NUL, so that category has no letter, and the string must be scanned by count, not as a C
// string.
constexpr char kLetters[kCategories + 1] = "cmsfC\0SFtTporqbPuvwxZYXWVUQO";
constexpr int kStatusTexts = 50;

struct Options {
  option_set sets[kCategories];
  // Indexed by the status number itself, 1 to 50; entry 0 stays unused.
  std::string status[kStatusTexts + 1];
  // A deque, because push_back leaves existing elements where they are; the items hold raw
  // pointers into these strings, which a growing vector would break.
  std::deque<std::string> texts;  // the items' texts (shared when equal)
  bool loaded = false;
};
Options& opts() {
  static Options o;
  return o;
}

// Gives -1 for a letter that names no category. For example 'S' gives 6, because the NUL at index
// 5 counts as a place.
int category_of(char letter) {
  if (letter == '\0') return -1;
  for (int i = 0; i < kCategories; ++i)
    if (i != 5 && kLetters[i] == letter) return i;
  return -1;
}

// Returns a pointer that outlives a reload, since texts is not cleared by read_from_dd. The search
// is linear, which is paid only while the file is loaded.
const char* keep(const std::string& text) {
  if (text.empty()) return "";
  for (const std::string& t : opts().texts)
    if (t == text) return t.c_str();
  opts().texts.push_back(text);
  return opts().texts.back().c_str();
}

// Splits the items of a line from `from`: ":" ends an item unless an odd
// number of backslashes stands before it; 0x9B and the three bytes after
// it are taken as they are.
std::vector<std::string> items(const std::string& line, size_t from) {
  // Starts with one empty item, so callers may read element 0 even when the line has no text.
  std::vector<std::string> out(1);
  for (size_t i = from; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x9B) {
      // append stops at the end of the line, so a cut-off sequence is taken as far as it goes. A
      // ":" among these bytes does not split the item.
      out.back().append(line, i, 4);
      i += 3;
      continue;
    }
    if (c == ':') {
      size_t slashes = 0;
      // Counts the backslashes already collected at the end of the item. They stay in the text:
      // a\:b:c gives the two items a\:b and c.
      for (size_t k = out.back().size(); k > 0 && out.back()[k - 1] == '\\'; --k) ++slashes;
      if (slashes % 2 == 0) {
        out.emplace_back();
        continue;
      }
    }
    out.back().push_back(static_cast<char>(c));
  }
  return out;
}

// Skips anything but digits, so a blank-padded " 7" gives 7, and columns past the end of the line
// give 0.
int two_digits(const std::string& line, size_t at) {
  int v = 0;
  for (size_t i = at; i < at + 2 && i < line.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(line[i]))) v = v * 10 + (line[i] - '0');
  return v;
}

int (*user_type_fn)() = nullptr;
// An installed function takes precedence; otherwise the user type is the digit in the base
// resources, and a character that is no digit counts as 0.
int user_type() {
  if (user_type_fn != nullptr) return user_type_fn();
  const char t = al_base_res().usertype;
  return t >= '0' && t <= '9' ? t - '0' : 0;
}

// The keys of the options a mask enables, kept for the last mask asked of
// each set: a choice field asks again at every key.
struct KeyCache {
  const option_set* set = nullptr;
  // The address alone does not identify a set, as its contents can be replaced in place; a changed
  // key string makes the cache miss.
  std::string set_keys;  // the set's key string when it was asked
  uint8_t mask[sizeof form_desc::choice_mask] = {};
  std::string keys;
  bool valid = false;
};
// Two caches, so that questions about a category and about a given form do not push each other
// out.
KeyCache category_keys, form_keys;

FrmBidiRowRead bidi_read = nullptr;
// The language bidi_answer belongs to; NUL means that no answer is kept.
char bidi_language = '\0';
int bidi_answer = 0;

form_desc* cur_form(proces_header* proc) {
  FrmFormTable* t = frm_table(proc);
  return t != nullptr ? t->current : nullptr;
}

bool set_has(const option_set& s, int option) {
  for (const option_item& o : s.items)
    if (o.option == option) return true;
  return false;
}

// Null means there is no such set: an unknown category, or 100 without a current form. The set_
// helpers accept that null.
const option_set* set_of(proces_header* proc, int category) {
  if (category == 100) {
    form_desc* f = cur_form(proc);
    return f != nullptr ? &f->options : nullptr;
  }
  if (category < 0 || category >= kCategories) return nullptr;
  return &opts().sets[category];
}

// The option of the first item with the key; keys are compared upper-cased
// (the item's key as the file gives it).
int set_key_to_option(const option_set* s, int key) {
  if (s == nullptr) return -1;
  // Only codes 0 to 127 are folded, which keeps toupper within its domain and leaves function key
  // codes alone. So key 97 ('a') matches an item with key 65 ('A').
  auto upper = [](int k) { return k >= 0 && k < 128 ? std::toupper(k) : k; };
  for (const option_item& o : s->items)
    if (o.key != 0 && upper(o.key) == upper(key)) return o.option;
  return -1;
}

}  // namespace

// Replaces the whole vocabulary with that of one language. The old contents are cleared before the
// file is opened, so a failed open returns -1 with empty sets.
int read_from_dd(char language, std::string* file) {
  Options& o = opts();
  // The sets keep their addresses over a reload and may get equal key strings with other options,
  // so the caches must be dropped explicitly.
  category_keys.valid = form_keys.valid = false;
  for (option_set& s : o.sets) s = option_set{};
  for (std::string& s : o.status) s.clear();
  char name[32];
  std::snprintf(name, sizeof name, "lib/dtopt%c", language);
  // Set before the open, so the caller can name the file in a message even on -1.
  if (file != nullptr) *file = name;
  char path[512];
  std::snprintf(path, sizeof path, "${KSE}/%s", name);
  AlStream* s = kelo_sopen(path, "r");
  if (s == nullptr) return -1;
  char buf[257];
  // Below any real category, so the first item line starts a run and close_run then has nothing to
  // store.
  int current = -2;  // category of the run being collected
  option_set run;
  // A run replaces what its category held before, so the lines of one category must stand
  // together: with runs c, m, c only the last c run remains.
  auto close_run = [&]() {
    if (current >= 0) o.sets[current] = std::move(run);
    run = option_set{};
  };
  while (sgets(buf, 256, s) != nullptr) {
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Empty lines and "#" lines do not end a run.
    if (line.empty() || line[0] == '#') continue;
    const char letter = line[0];
    // Columns 1 to 3 hold the option number; a blank in column 1 marks a line without one.
    const int option = line.size() > 1 && line[1] != ' ' ? std::atoi(line.substr(1, 3).c_str()) : 0;
    // Must come before category_of, which does not know 'l' and would have the line skipped.
    // Status lines leave the open run as it is.
    if (letter == 'l') {
      const std::vector<std::string> it = items(line, line.size() > 12 ? 12 : line.size());
      if (option >= 1 && option <= kStatusTexts) o.status[option] = it[0];
      continue;
    }
    const int category = category_of(letter);
    if (category < 0) continue;
    if (category != current) {
      close_run();
      current = category;
    }
    option_item item{};
    // The two numbers take columns 7-8 and 9-10; the text starts at column 12. With "0102" from
    // column 7, a is 1 and b is 2.
    item.a = static_cast<uint8_t>(two_digits(line, 7));
    item.b = static_cast<uint8_t>(two_digits(line, 9));
    const std::vector<std::string> it = items(line, line.size() > 12 ? 12 : line.size());
    item.descr = keep(it[0]);
    item.second = item.third = "";
    // A numbered line is a real option, whose items are description, key, second and third text;
    // absent ones become "".
    if (line.size() > 1 && line[1] != ' ') {
      item.option = static_cast<uint16_t>(option);
      item.key = frm_key_code(it.size() > 1 ? it[1].c_str() : "");
      item.second = keep(it.size() > 2 ? it[2] : "");
      item.third = keep(it.size() > 3 ? it[3] : "");
      run.keys.push_back(static_cast<char>(item.key));
    } else {
      // Lines without an option keep option 0 and key 0 and still add a byte, so that keys[i]
      // belongs to items[i].
      run.keys.push_back('\0');
    }
    run.items.push_back(item);
  }
  // The last run has no following category to close it, so without this call it would be lost.
  close_run();
  sclose(s);
  o.loaded = true;
  return 0;
}

int key_to_option(int category, int key) { return set_key_to_option(set_of(cpu.proc, category), key); }

// Returns 0 both for an option that is not in the set and for one without a key.
int option_to_key(int category, int option) {
  const option_set* s = set_of(cpu.proc, category);
  if (s == nullptr) return 0;
  for (const option_item& o : s->items)
    if (o.option == option) return o.key;
  return 0;
}

// The pointer leads into the store, so its text lasts only until the next read_from_dd. A number
// outside 1 to 50 gives "".
const char* get_text(int n) { return n >= 1 && n <= kStatusTexts ? opts().status[n].c_str() : ""; }

namespace {

// Tells two refusals apart: -1 when no item has the key, -2 when its option exists but the mask
// leaves it out. A null mask allows all options.
int set_input_code(const option_set* s, int key, const uint8_t* mask) {
  const int option = set_key_to_option(s, key);
  if (option < 0) return -1;
  return mask != nullptr && !frm_mask_has(mask, option) ? -2 : option;
}

int set_option_on(const option_set* s, int option, const uint8_t* mask) {
  return s != nullptr && set_has(*s, option) && (mask == nullptr || frm_mask_has(mask, option)) ? 1 : 0;
}


// Without a mask the set's own key string is returned and the cache is not touched. Otherwise the
// pointer leads into the cache and holds only until that cache is refilled or reset.
const char* set_input_keys(const option_set* s, const uint8_t* mask, KeyCache* cache) {
  if (s == nullptr) return "";
  if (mask == nullptr) return s->keys.c_str();
  if (cache->valid && cache->set == s && cache->set_keys == s->keys &&
      std::memcmp(cache->mask, mask, sizeof cache->mask) == 0)
    return cache->keys.c_str();
  cache->keys.clear();
  // Keys outside 1 to 127 are left out, as the result is a C string with one byte per key.
  for (const option_item& o : s->items)
    if (o.key >= 1 && o.key <= 127 && frm_mask_has(mask, o.option)) cache->keys.push_back(static_cast<char>(o.key));
  cache->set = s;
  cache->set_keys = s->keys;
  std::memcpy(cache->mask, mask, sizeof cache->mask);
  cache->valid = true;
  return cache->keys.c_str();
}

}  // namespace

int key_to_form_option(const form_desc* form, int key) {
  return set_key_to_option(form != nullptr ? &form->options : nullptr, key);
}

int cmp_inp_code(int category, int key, const uint8_t* mask) {
  return set_input_code(set_of(cpu.proc, category), key, mask);
}

int cmp_frm_inp_code(const form_desc* form, int key, const uint8_t* mask) {
  return set_input_code(form != nullptr ? &form->options : nullptr, key, mask);
}

int bool_opt_on(int category, int option, const uint8_t* mask) {
  return set_option_on(set_of(cpu.proc, category), option, mask);
}

int bool_frm_opt_on(const form_desc* form, int option, const uint8_t* mask) {
  return set_option_on(form != nullptr ? &form->options : nullptr, option, mask);
}

// A negative bit, such as the -1 of a failed lookup, counts as off even without a mask.
int test_option(int bit, const uint8_t* mask) {
  if (bit < 0) return 0;
  return mask != nullptr && !frm_mask_has(mask, bit) ? 0 : 1;
}

// A null mask answers 1 whatever the bit, even for a negative one, where test_option answers 0.
int bool_choice_on(int bit, const uint8_t* mask) { return mask == nullptr || frm_mask_has(mask, bit) ? 1 : 0; }

const char* get_inp_opts(int category, const uint8_t* mask) {
  return set_input_keys(set_of(cpu.proc, category), mask, &category_keys);
}

const char* get_frm_inp_opts(const form_desc* form, const uint8_t* mask) {
  return set_input_keys(form != nullptr ? &form->options : nullptr, mask, &form_keys);
}

// Writes at most max_lines records of kOptionLine bytes one after another and returns how many;
// the caller's buffer must hold that many.
int options_line(int category, const uint8_t* mask, char* buffer, int max_lines) {
  const option_set* s = set_of(cpu.proc, category);
  if (s == nullptr || buffer == nullptr) return 0;
  int lines = 0;
  for (const option_item& o : s->items) {
    if (lines >= max_lines) break;
    // Asks by key, so items without a key, such as those from lines with no option number, find no
    // match and take no line.
    if (cmp_inp_code(category, o.key, mask) < 0) continue;
    char* line = buffer + static_cast<size_t>(lines) * kOptionLine;
    std::memset(line, 0, kOptionLine);
    // Cuts or pads the description to 23 characters and the second text to 13, so the latter
    // starts at offset 23 in each line.
    std::snprintf(line, kOptionLine, "%-23.23s%-13.13s", o.descr != nullptr ? o.descr : "",
                  o.second != nullptr ? o.second : "");
    ++lines;
  }
  return lines;
}

// Passing null goes back to the user type of the base resources.
void frm_set_user_type(int (*fn)()) { user_type_fn = fn; }

// The case is chosen by category, then by option number. An option that is not in the set asked
// about is off, except for the range 60 to 255 in categories 0, 4 and 11.
int is_option_on(proces_header* proc, int c, int o) {
  form_desc* form = cur_form(proc);
  const bool privileged = user_type() == 1 || user_type() == 2;
  auto has = [&](int category) { return category >= 0 && category < kCategories && set_has(opts().sets[category], o); };
  switch (c) {
    case 0:
    case 4:
    case 11:
      if (form == nullptr) return 0;
      // These options are on without looking in any set; only 66 depends on the user type, so type
      // 0 gets 0 and type 1 gets 1.
      if (o >= 60 && o <= 255) return o == 66 ? (privileged ? 1 : 0) : 1;
      // Categories 4 and 11 also look in category 0 here. The choice mask limits those options,
      // while an option of the form itself counts without the mask.
      return ((has(0) && frm_mask_has(form->choice_mask, o)) || set_has(form->options, o)) ? 1 : 0;
    case 3:
    case 7: {
      if (!has(c)) return 0;
      field_desc* f = form != nullptr ? form->current : nullptr;
      // Options 2, 7, 10 and 11 depend on the current field and are off when there is none.
      if (o == 2) return f != nullptr && f->rec.type != 6 && f->rec.type != 14 ? 1 : 0;
      if (o == 4) return privileged ? 1 : 0;
      if (o == 7) return f != nullptr && f->rec.zoomcode != 0 ? 1 : 0;
      // A non-null f implies a non-null form, so form->rec can be read here. Both a
      // multi-occurrence field and at least two occurrences are needed.
      if (o == 10 || o == 11) return f != nullptr && f->rec.multioccur && form->rec.occurnr >= 2 ? 1 : 0;
      return 1;
    }
    case 1: case 5: case 10:  // option 19 guarded
    case 2: case 6:           // option 10 guarded
    case 8: case 9:           // option 66 guarded
    case 14: case 15: {       // option 14 guarded
      if (!has(c)) return 0;
      // Each category has one option kept for user types 1 and 2. For c = 8, option 66 is off for
      // type 0, while the others in the set are on.
      const int guarded = c == 1 || c == 5 || c == 10 ? 19 : c == 2 || c == 6 ? 10 : c == 8 || c == 9 ? 66 : 14;
      return o == guarded && !privileged ? 0 : 1;
    }
    case 100:
      // Unlike categories 0, 4 and 11, the form's own option must be enabled by the choice mask
      // too.
      return form != nullptr && set_has(form->options, o) && frm_mask_has(form->choice_mask, o) ? 1 : 0;
    default: return 0;
  }
}

// An answer kept from the previous reader must not survive the change, so the kept language is
// reset.
void frm_set_bidi_row_read(FrmBidiRowRead read) {
  bidi_read = read;
  bidi_language = '\0';
}

// Returns 1 for right-to-left, 0 for not, and -1 when the table cannot be read or no reader is
// installed. Only the last language is kept.
int VSSislang_bidi(char language) {
  if (language != '\0' && language == bidi_language) return bidi_answer;
  // A private session "kshell(bidi)" reads the language table xqaad110 by
  // the language code; the row read is the seam.
  int rtl = 0;
  const int rc = bidi_read != nullptr ? bidi_read(language, &rtl) : -1;
  if (rc < 0) {
    log_mesg(__FILE__, __LINE__, "kshell(bidi)", 0, "cannot open table xqaad110 for language %c", language);
    return -1;
  }
  // A positive code counts as not right-to-left but is not kept, so the next call reads again.
  if (rc > 0) return 0;
  bidi_language = language;
  bidi_answer = rtl == 1 ? 1 : 0;
  return bidi_answer;
}

namespace {

// An argument the caller left out reads as 0, which the built-ins below rely on for optional
// arguments.
int32_t larg(int argc, int k) { return k < argc ? get_lval(vm_arg(k)) : 0; }

int key_to_option_bi(int argc) {
  const int category = larg(argc, 0);
  int key = larg(argc, 1);  // in the display server's coding (the screens translate it)
  // Key -1 and the codes 513 to 1107 are answered with -1 without any lookup.
  if (key == -1 || (key > 512 && key < 1108)) {
    ret_lval(-1);
    return 1;
  }
  if (key >= 0 && key < 256) key = std::toupper(key);
  int option = key_to_option(category, key);
  // A key unknown to category 0 or 4 may still belong to the form's own options, so those are
  // tried second.
  if (option < 0 && (category == 0 || category == 4)) option = key_to_option(100, key);
  ret_lval(option);
  return 1;
}

int option_to_key_bi(int argc) {
  ret_lval(option_to_key(larg(argc, 0), larg(argc, 1)));
  return 1;
}

int is_option_on_bi(int argc) {
  ret_lval(is_option_on(cpu.proc, larg(argc, 0), larg(argc, 1)));
  return 1;
}

// Returns 0 without a current form and 1 otherwise, whether or not an array was passed.
int get_choice_data(int argc) {
  form_desc* form = cur_form(cpu.proc);
  if (form == nullptr) {
    ret_lval(0);
    return 1;
  }
  if (argc > 0 && (vm_arg(0)->flags & ARRAY) && sym_kind(vm_arg(0)) == LONG) {
    char* base = nullptr;
    int32_t sizes[8] = {};
    if (get_aval(vm_arg(0), &base, LONG, 1, sizes) == 0 && base != nullptr) {
      const int32_t values[5] = {form->choice_col + 1, form->choice_row + 1, form->choice_maxlen, form->choice_color,
                                 form->choice_cf};
      // Fills no more than the array's first dimension holds: with 3 elements only the column, row
      // and maximum length are copied.
      for (int i = 0; i < 5 && i < sizes[0]; ++i) std::memcpy(base + 4 * i, &values[i], 4);
    }
  }
  proces_header* p = cpu.proc;
  if (Symbol* v = p->quick[52]) put_lval(v, form->choice_zoomcode);
  if (Symbol* v = p->quick[53]) put_sval(v, form->choice_zoomsession ? form->choice_zoomsession : "", -1);
  if (Symbol* v = p->quick[43]) put_sval(v, form->choice_message ? form->choice_message : "", -1);
  ret_lval(1);
  return 1;
}

// Index 0 returns the number of items and puts the title in argument 4; 1 up to that number fills
// arguments 2 to 11 and returns 0. An unknown set or index returns -1.
int rdi_option_info(int argc) {
  const option_set* s = set_of(cpu.proc, larg(argc, 0));
  const int32_t index = larg(argc, 1);
  if (s == nullptr) {
    ret_lval(-1);
    return 1;
  }
  if (index == 0) {
    if (argc > 4) put_sval(vm_arg(4), s->title.c_str(), -1);
    ret_lval(static_cast<int32_t>(s->items.size()));
    return 1;
  }
  if (index < 1 || static_cast<size_t>(index) > s->items.size()) {
    ret_lval(-1);
    return 1;
  }
  const option_item& o = s->items[static_cast<size_t>(index - 1)];
  // Output arguments are optional; those beyond argc are skipped.
  auto put_l = [&](int k, int32_t v) {
    if (k < argc) put_lval(vm_arg(k), v);
  };
  auto put_s = [&](int k, const char* v) {
    if (k < argc) put_sval(vm_arg(k), v ? v : "", -1);
  };
  put_l(2, o.option);
  put_l(3, o.a);
  put_l(4, o.b);
  put_s(5, o.descr);
  put_s(6, o.second);
  put_l(7, o.key);
  put_s(8, o.third);
  put_l(9, o.c);
  put_l(10, 0);
  put_l(11, 0);
  ret_lval(0);
  return 1;
}

// Here the count is returned only when the index is left out; an index of 0 is out of range and
// gives -1, unlike in rdi_option_info.
int rdi_option_short(int argc) {
  const option_set* s = set_of(cpu.proc, larg(argc, 0));
  if (s == nullptr) {
    ret_lval(-1);
    return 1;
  }
  if (argc < 2) {
    ret_lval(static_cast<int32_t>(s->items.size()));
    return 1;
  }
  const int32_t index = larg(argc, 1);
  if (index < 1 || static_cast<size_t>(index) > s->items.size()) {
    ret_lval(-1);
    return 1;
  }
  const option_item& o = s->items[static_cast<size_t>(index - 1)];
  if (argc > 2) put_lval(vm_arg(2), o.option);
  if (argc > 3) put_lval(vm_arg(3), o.a);
  if (argc > 4) put_sval(vm_arg(4), o.descr, -1);
  ret_lval(0);
  return 1;
}

int get_status_text(int argc) {
  s_assign_top(get_text(larg(argc, 0)), -1);
  return 1;
}

// Value 0 gives an empty text without a domain lookup or a message. Other values that cannot be
// described also give an empty text, with a warning unless the fourth argument is nonzero.
int enum_descr(int argc) {
  char domain[64] = "";
  _get_sval(vm_arg(0), domain, sizeof domain, SVAL_STRIP | SVAL_NOWARN);
  const int32_t value = larg(argc, 1);
  if (value == 0) {
    s_assign_top("", 0);
    return 1;
  }
  int language = frm_language();
  if (argc > 2) {
    char l[8] = "";
    _get_sval(vm_arg(2), l, sizeof l, SVAL_NOWARN);
    // Only the first character of the argument counts; an empty one keeps the default language.
    if (l[0] != '\0') language = l[0];
  }
  const bool silent = argc > 3 && larg(argc, 3) != 0;
  const dd_domain* d = dddomain_with_read(domain);
  static char text[DD_MAX_ENUM_TEXT];
  text[0] = '\0';
  // Only domain types 11 and 12 are asked for a description, and only a result of 1 counts as
  // found.
  if (d != nullptr && (d->type == 11 || d->type == 12) &&
      get_enum_descr(d, static_cast<uint32_t>(value), text, language) == 1) {
    s_assign_top(text, -1);
    return 1;
  }
  if (!silent) vm_display(3, MR_DOM_WRNG, domain);
  s_assign_top("", 0);
  return 1;
}

}  // namespace

extern const ExecBuiltin frm_option_builtins_rows[] = {
    {"key.to.option", key_to_option_bi},
    {"option.to.key", option_to_key_bi},
    {"is.option.on", is_option_on_bi},
    {"get.choice.data", get_choice_data},
    {"rdi.option.info", rdi_option_info},
    {"rdi.option.short", rdi_option_short},
    {"get.status.text", get_status_text},
    {"enum.descr$", enum_descr},
};
// Must equal the number of rows above, because the other file sees the array without its bound.
extern const int frm_option_builtins_count = 8;
