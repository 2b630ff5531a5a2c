// The format engine of sprintf$ and of native callers. A directive is
//   "%" [index "$"] ["-"] ["+"] ["0"] [width | "*" [index "$"]]
//       ["." (precision | "*" [index "$"])] conversion
// with the flags only in that order, widths and precisions above 512 (or
// negative) ignored, and the conversions d o x f e E g G s t T @ A D u U.
// The text is written straight into the caller's buffer, whose size is
// checked on every write.
#include "logic/mir/mir/builtins/bi_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_datecurr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/tz/kelo_tz.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

constexpr int kMaxWidth = 512;        // larger widths and precisions count as 0
constexpr int kFormatCopy = 1024;     // work copy of a format outside the string stack
constexpr int kTextArg = 8192;        // a number shown by %s
constexpr unsigned char kMbLead = 0x9B;  // first byte of a 4-byte character

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Names of days (Sunday first) and months in one language: the
// descriptions of the dictionary's enumerated domains "xqaad.daab",
// "xqaad.danm", "xqaad.moab" and "xqaad.monm" (values 1..7 and 1..12); a
// set whose domain cannot be read or lacks a text for one of its values is
// English. Loaded again only when another language is asked for.
constexpr size_t kNameSlot = 60;
struct NameSet {
  char text[12][kNameSlot];
};
struct Names {
  char language = 0;  // none loaded yet
  NameSet day_abbr, day, month_abbr, month;
};

void load_set(const char* domain_name, int count, char language, size_t english_length, const char* const* english,
              NameSet* set) {
  const dd_domain* domain = dddomain_with_read(domain_name);
  bool complete = domain != nullptr;
  for (int v = 1; complete && v <= count; ++v) {
    char text[DD_MAX_ENUM_TEXT];
    complete = get_enum_descr(domain, static_cast<uint32_t>(v), text, language) == 1;
    if (complete) std::snprintf(set->text[v - 1], kNameSlot, "%.*s", static_cast<int>(kNameSlot - 1), text);
  }
  if (!complete)
    for (int v = 0; v < count; ++v) std::snprintf(set->text[v], kNameSlot, "%.*s", static_cast<int>(english_length), english[v]);
}

const Names& names_in(char language) {
  static Names names;
  if (names.language != language) {
    load_set("xqaad.daab", 7, language, 3, kDayNames, &names.day_abbr);
    load_set("xqaad.danm", 7, language, kNameSlot - 1, kDayNames, &names.day);
    load_set("xqaad.moab", 12, language, 3, kMonthNames, &names.month_abbr);
    load_set("xqaad.monm", 12, language, kNameSlot - 1, kMonthNames, &names.month);
    names.language = language;
  }
  return names;
}

// The output buffer: every write is checked against its size.
struct Out {
  char* p;
  size_t size;  // bytes, the terminator included
  size_t n = 0;
  bool full = false;
  void put(char c) {
    if (n + 1 < size)
      p[n++] = c;
    else
      full = true;
  }
  void put(const char* s, size_t len) {
    if (full) return;
    if (n + len + 1 > size) {
      len = size > n + 1 ? size - n - 1 : 0;
      full = true;
    }
    std::memcpy(p + n, s, len);
    n += len;
  }
  void fill(char c, int count) {
    for (int i = 0; i < count && !full; ++i) put(c);
  }
};

// One directive's flags, width and precision (-1: not given).
struct Spec {
  bool left = false;
  bool plus = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
};

// Writes text (len bytes, cols display columns) with the padding rule: a
// sign takes one column of the padding; "0" fill puts the sign first, then
// the zeros; blank fill the blanks, then the sign; left-justified text is
// followed by blanks only.
void pad_text(Out* o, const Spec& s, const char* text, int len, int cols, char sign) {
  int pad = s.width > 0 ? s.width - cols : 0;
  if (sign != 0) --pad;
  if (s.left) {
    if (sign != 0) o->put(sign);
    o->put(text, static_cast<size_t>(len));
    o->fill(' ', pad);
  } else if (s.zero) {
    if (sign != 0) o->put(sign);
    o->fill('0', pad);
    o->put(text, static_cast<size_t>(len));
  } else {
    o->fill(' ', pad);
    if (sign != 0) o->put(sign);
    o->put(text, static_cast<size_t>(len));
  }
}

// Text measured in display columns and cut to the precision: the bytes of at
// most `limit` columns (-1: all) and their column count.
void fit_columns(const char* text, int len, int limit, int* bytes, int* cols) {
  int c = VSSmbs_width_n(text, len);
  bool plain = c == len;  // one column a byte: no need to step characters
  if (limit < 0 || c <= limit) {
    *bytes = len;
    *cols = c;
    return;
  }
  if (plain) {
    *bytes = limit;
    *cols = limit;
    return;
  }
  // Step whole characters until the next one would pass the limit.
  int used = 0, at = 0;
  while (at < len) {
    int step = static_cast<unsigned char>(text[at]) == kMbLead && at + 4 <= len ? 4 : 1;
    int w = VSSmbs_width_n(text + at, step);
    if (used + w > limit) break;
    used += w;
    at += step;
  }
  *bytes = at;
  *cols = used;
}

// Writes a text directive (%s and the date and time conversions).
void put_columns(Out* o, const Spec& s, const char* text, int len) {
  int bytes = 0, cols = 0;
  fit_columns(text, len, s.precision, &bytes, &cols);
  Spec t = s;
  pad_text(o, t, text, bytes, cols, 0);
}

// A number directive of d: digits of the absolute value, at least precision
// digits.
void put_decimal(Out* o, const Spec& s, int32_t v) {
  uint32_t a = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  char digits[16];
  char* end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0);
  const int n = static_cast<int>(end - first);
  std::memmove(digits, first, static_cast<size_t>(n));
  char text[kMaxWidth + 16];
  int lead = s.precision > n ? s.precision - n : 0;
  std::memset(text, '0', static_cast<size_t>(lead));
  std::memcpy(text + lead, digits, static_cast<size_t>(n));
  char sign = v < 0 ? '-' : (s.plus ? '+' : 0);
  pad_text(o, s, text, lead + n, lead + n, sign);
}

// o and x: right-aligned in the width, zeros with the "0" flag; no sign,
// no left-justification, no precision.
void put_unsigned(Out* o, const Spec& s, int32_t v, const char* conv) {
  char text[16];
  int n = std::snprintf(text, sizeof text, conv, static_cast<uint32_t>(v));
  Spec t;
  t.width = s.width;
  t.zero = s.zero;
  pad_text(o, t, text, n, n, 0);
}

void put_double(Out* o, const Spec& s, double x, char conv) {
  char text[AL_NUMTEXT_SIZE + 512];
  int negative = 0, n = 0;
  switch (conv) {
    case 'f':
      n = prt_f(x, text, sizeof text, s.precision, &negative);
      break;
    case 'e':
    case 'E':
      n = prt_e(x, text, sizeof text, s.precision, conv, &negative);
      break;
    default:
      n = prt_g(x, text, sizeof text, s.precision, conv == 'g' ? 'e' : 'E', &negative);
      break;
  }
  if (n >= static_cast<int>(sizeof text)) n = static_cast<int>(sizeof text) - 1;
  char sign = negative ? '-' : (s.plus ? '+' : 0);
  pad_text(o, s, text, n, n, sign);
}

std::string resource(const char* name, const char* fallback) {
  char buf[64];
  if (al_getres_by_name(name, buf, sizeof buf) == 1 && buf[0] != '\0') return buf;
  return fallback;
}

// The engine's state over one format.
class Engine {
 public:
  Engine(SymSlot* args, int count, Out* out, const char* format, va_list* values)
      : args_(args), count_(count), left_(count), out_(out), format_(format), values_(values) {}

  // 0 after a null based variable, else 1.
  int run();

 private:
  enum Mode { kUnknown, kIndexed, kSequential };

  bool direct() const { return args_ == nullptr; }
  void error(const char* message) { vm_display(3, message, format_); }
  bool mode_ok(bool indexed);
  // Parses digits followed by "$" at p: the index (>0) and p moved past it;
  // 0 and p unmoved when there is none.
  static int parse_index(const char** p);
  // Takes the value argument of a directive (index 0: the next one). Null
  // after an error (reported); stop_ then says whether to end.
  Symbol* take(int index);
  bool take_number(int index, int32_t* value);  // width or precision "*"
  bool next_direct();
  int32_t long_arg(int index, bool* ok);
  double double_arg(int index, bool* ok);
  // A value as text for %s, @ and A; false after an error.
  bool text_arg(int index, std::string* text, int precision_for_double);

  void date_directive(char conv, const Spec& spec, int32_t value, const std::string& format);
  void time_directive(const Spec& spec, int32_t value, const std::string& format);
  // The format after a %D, %u or %U: "(" format ")" or a three-character
  // code with an optional "," and language. False when it cannot be had.
  bool date_format(char conv, const char** p, std::string* format);
  char borrowed_language(const char* from);
  char names_language_ = 0;  // language of the date format last read
  bool currency(const Spec& spec, const char** p, int index);

  SymSlot* args_;
  int count_;
  int left_;
  Out* out_;
  const char* format_;
  va_list* values_;
  Mode mode_ = kUnknown;
  bool stop_ = false;
  bool null_based_ = false;
};

bool Engine::mode_ok(bool indexed) {
  if (indexed && direct()) return false;
  Mode m = indexed ? kIndexed : kSequential;
  if (mode_ == kUnknown) mode_ = m;
  if (mode_ != m) {
    error("Mixing index and no-index modes in format '%s'.");
    stop_ = true;
    return false;
  }
  return true;
}

int Engine::parse_index(const char** p) {
  const char* q = *p;
  int n = 0;
  while (*q >= '0' && *q <= '9') {
    if (n < 100000) n = n * 10 + (*q - '0');
    ++q;
  }
  if (q == *p || *q != '$') return 0;
  *p = q + 1;
  return n > 0 ? n : -1;
}

Symbol* Engine::take(int index) {
  if (!mode_ok(index != 0)) return nullptr;
  Symbol* sym = nullptr;
  if (index != 0) {
    if (index < 0 || index > count_) {
      error("Missing argument(s) for format '%s'.");
      stop_ = true;
      return nullptr;
    }
    sym = args_[index].sym;
  } else {
    if (left_ <= 0) {
      error("Missing argument(s) for format '%s'.");
      stop_ = true;
      return nullptr;
    }
    sym = args_[count_ - left_ + 1].sym;
    --left_;
  }
  if ((sym->flags & BASED) && sym_zero_pointer(sym)) {
    // A null based variable stops the whole text, as any null based
    // reference stops the running code.
    cpu.run_flags |= ERROR_PENDING;
    vm_display(3, "'%s' NULL and BASED", sym->name != nullptr ? sym->name : "");
    null_based_ = true;
    stop_ = true;
    return nullptr;
  }
  return sym;
}

// Direct mode: one more value of the native list is due; false after the
// missing-argument message.
bool Engine::next_direct() {
  if (left_ <= 0) {
    error("Missing argument(s) for format '%s'.");
    stop_ = true;
    return false;
  }
  --left_;
  return true;
}

int32_t Engine::long_arg(int index, bool* ok) {
  if (direct()) {
    *ok = next_direct();
    return *ok ? va_arg(*values_, int) : 0;
  }
  Symbol* sym = take(index);
  *ok = sym != nullptr;
  return sym != nullptr ? get_lval(sym) : 0;
}

double Engine::double_arg(int index, bool* ok) {
  if (direct()) {
    *ok = next_direct();
    return *ok ? va_arg(*values_, double) : 0.0;
  }
  Symbol* sym = take(index);
  *ok = sym != nullptr;
  return sym != nullptr ? get_dval(sym) : 0.0;
}

bool Engine::take_number(int index, int32_t* value) {
  bool ok = false;
  *value = long_arg(index, &ok);
  return ok;
}

bool Engine::text_arg(int index, std::string* text, int precision_for_double) {
  if (direct()) {
    if (!next_direct()) return false;
    const char* s = va_arg(*values_, const char*);
    text->assign(s != nullptr ? s : "");
    return true;
  }
  Symbol* sym = take(index);
  if (sym == nullptr) return false;
  if (precision_for_double != -2 && (sym->flags & KIND_MASK & ~POINTER) == DOUBLE) {
    char buf[AL_NUMTEXT_SIZE];
    f_format(get_dval(sym), buf, sizeof buf, precision_for_double < 0 ? 6 : precision_for_double);
    text->assign(buf);
    return true;
  }
  if (sym->flags & STRING) {
    char* p = nullptr;
    int32_t n = 0;
    if (get_sval(sym, &p, &n, 0) < 0) return false;
    text->assign(p, strnlen(p, static_cast<size_t>(n)));
    return true;
  }
  std::string buf(kTextArg, '\0');
  _get_sval(sym, buf.data(), kTextArg, SVAL_NOWARN);
  buf.resize(std::strlen(buf.c_str()));
  *text = buf;
  return true;
}

// ---- Dates and times ----------------------------------------------------------

// Reads a directive's flags, width and precision inside a date or time
// format (no "*" there).
const char* parse_spec(const char* p, Spec* s) {
  if (*p == '-') s->left = true, ++p;
  if (*p == '+') s->plus = true, ++p;
  if (*p == '0') s->zero = true, ++p;
  if (*p >= '0' && *p <= '9') {
    int w = 0;
    while (*p >= '0' && *p <= '9') w = w < 100000 ? w * 10 + (*p++ - '0') : (++p, w);
    s->width = w > kMaxWidth ? -1 : w;
  }
  if (*p == '.') {
    ++p;
    int d = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') d = d < 100000 ? d * 10 + (*p++ - '0') : (++p, d), any = true;
    s->precision = any && d <= kMaxWidth ? d : -1;
  }
  return p;
}

// Writes a date or time format: literal text, "%%", and the directives that
// `field` knows (it writes one and returns true); "%" before anything else
// is written as it stands. The whole text is then padded as one field.
template <typename Field>
void put_date_format(Out* out, const Spec& spec, const std::string& format, bool empty, Field field) {
  char buf[kMaxWidth * 2 + 64];
  Out o{buf, sizeof buf};
  for (const char* p = format.c_str(); !empty && *p != '\0' && !o.full; ++p) {
    if (*p != '%') {
      o.put(*p);
      continue;
    }
    Spec s;
    const char* q = parse_spec(p + 1, &s);
    if (*q == '%') {
      o.put('%');
    } else if (!field(*q, s, &o)) {
      o.put('%');  // not a directive: the text goes on after the "%"
      continue;
    }
    p = q;
  }
  put_columns(out, spec, buf, static_cast<int>(o.n));
}

void put_word(Out* o, const Spec& s, const std::string& word) {
  put_columns(o, s, word.data(), static_cast<int>(word.size()));
}
void put_word(Out* o, const Spec& s, const char* word) { put_columns(o, s, word, static_cast<int>(std::strlen(word))); }

void Engine::date_directive(char conv, const Spec& spec, int32_t value, const std::string& format) {
  int32_t day = 0;
  if (conv == 'u') {
    struct tm* t = value > 0 ? kelo_localtime(&value) : nullptr;
    if (t != nullptr) day = date_to_num(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
  } else {
    day = value;
  }
  if (day > AL_MAX_DAYNR) day = AL_MAX_DAYNR;
  int year = 0, month = 1, mday = 0;
  int weekday = 0, yday = 0, week = 0, wyear = 0, raw_week = 0;
  bool week_year = false, weeks = false;  // W, and any of j e w W: the week numbers are needed
  for (char c : format) {
    week_year = week_year || c == 'W';
    weeks = weeks || c == 'j' || c == 'e' || c == 'w' || c == 'W';
  }
  if (day > 0) {
    num_to_date(day, &year, &month, &mday);
    if (weeks) {
      num_to_week(day, nullptr, &weekday, &yday, &week, week_year ? &wyear : nullptr);
      int unused_weekday = 0, unused_yday = 0;
      num_to_week(day, nullptr, &unused_weekday, &unused_yday, &raw_week, nullptr);
    }
  }
  const int shown_year = week_year && wyear != 0 ? wyear : year;
  const Names& names = names_in(names_language_);
  const int weekday_index = (day % 7 + 7) % 7;  // Sunday 0; day 1 was a Monday
  put_date_format(out_, spec, format, day <= 0, [&](char c, const Spec& s, Out* o) {
    switch (c) {
      case 'd': put_decimal(o, s, mday); break;
      case 'm': put_decimal(o, s, month); break;
      case 'y': put_decimal(o, s, shown_year % 100); break;
      case 'Y': put_decimal(o, s, shown_year); break;
      case 'j': put_decimal(o, s, yday); break;
      case 'e': put_decimal(o, s, weekday); break;
      case 'w': put_decimal(o, s, raw_week); break;
      case 'W': put_decimal(o, s, week); break;
      case 'a': put_word(o, s, names.day_abbr.text[weekday_index]); break;
      case 'A': put_word(o, s, names.day.text[weekday_index]); break;
      case 'h': put_word(o, s, names.month_abbr.text[month - 1]); break;
      case 'H': put_word(o, s, names.month.text[month - 1]); break;
      default: return false;
    }
    return true;
  });
}

void Engine::time_directive(const Spec& spec, int32_t value, const std::string& format) {
  struct tm* t = value > 0 ? kelo_localtime(&value) : nullptr;
  const int hour = t != nullptr ? t->tm_hour : 0, minute = t != nullptr ? t->tm_min : 0;
  const int second = t != nullptr ? t->tm_sec : 0;
  put_date_format(out_, spec, format, t == nullptr, [&](char c, const Spec& s, Out* o) {
    switch (c) {
      case 'H': put_decimal(o, s, hour); break;
      case 'h': put_decimal(o, s, hour % 12 == 0 ? 12 : hour % 12); break;
      case 'm': put_decimal(o, s, minute); break;
      case 's': put_decimal(o, s, second); break;
      case 'a': put_word(o, s, hour < 12 ? resource("timeam", "am") : resource("timepm", "pm")); break;
      case 'x': put_word(o, s, resource("timesep", ":").substr(0, 1)); break;
      default: return false;
    }
    return true;
  });
}

// The language of a later %U or %u directive of the format written with a
// three-character code, a comma and a language character; 0 when none.
char Engine::borrowed_language(const char* from) {
  for (const char* p = std::strchr(from, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
    const char* q = p + 1;
    if (*q == '%') {
      p = q;
      continue;
    }
    while (*q != '\0' && std::strchr("-+0123456789.*$", *q) != nullptr) ++q;
    if ((*q == 'u' || *q == 'U') && q[1] && q[2] && q[3] && q[1] != '(' && q[4] == ',' && q[5] != '\0' && q[5] != ' ')
      return q[5];
  }
  return 0;
}

bool Engine::date_format(char conv, const char** p, std::string* format) {
  const char* q = *p;
  const std::string language = resource("language", "2");
  if (*q == '(') {
    int depth = 1;
    const char* start = q + 1;
    for (++q; *q != '\0'; ++q) {
      if (*q == '(') ++depth;
      if (*q == ')' && --depth == 0) break;
    }
    if (*q != ')') return false;
    format->assign(start, static_cast<size_t>(q - start));
    names_language_ = language[0];
    *p = q + 1;
    return true;
  }
  if (!q[0] || !q[1] || !q[2]) return false;
  std::string key(q, 3);
  q += 3;
  char lang = 0;
  if (*q == ',' && q[1] != '\0') {
    lang = q[1] == ' ' ? 0 : q[1];
    q += 2;
  } else {
    lang = borrowed_language(q);
  }
  if (lang == 0) lang = language[0];
  key += lang;
  char buf[256];
  int rc = conv == 'U' ? get_utc_format(key.c_str(), lang - '0', buf, sizeof buf, 0)
                       : get_date_format(key.c_str(), lang - '0', buf, sizeof buf, 0);
  if (rc != 0) return false;
  format->assign(buf);
  names_language_ = lang;
  *p = q;
  return true;
}

// %A fff[,ccc]: the value edited by the currency format's mask, each "$"
// replaced by the next character of the currency text.
bool Engine::currency(const Spec& spec, const char** p, int index) {
  const char* q = *p;
  std::string code;
  while (code.size() < 3 && *q != '\0' && *q != ',') code += *q++;
  std::string currency;
  if (*q == ',') {
    ++q;
    while (currency.size() < 3 && *q != '\0') currency += *q++;
  }
  code.resize(3, ' ');
  if (currency.find_first_not_of(' ') == std::string::npos) {
    char def[16] = "";
    const std::string language = resource("language", "2");
    if (get_default_currency_code(def, sizeof def, language[0] - '0') != 0) return false;
    currency = def;
  }
  currency.resize(3, ' ');
  std::string value;
  if (!text_arg(index, &value, spec.precision)) return false;
  char symbol[64] = "", mask[256] = "";
  if (get_currency_format((code + currency).c_str(), 0, symbol, sizeof symbol, 0) != 0 ||
      get_currency_format((code + currency).c_str(), 0, mask, sizeof mask, 1) != 0)
    return false;
  std::string edited(std::strlen(mask) + 1, '\0');
  if (str_edit(value.c_str(), mask, edited.data()) == nullptr)
    log_mesg(__FILE__, __LINE__, "sprintf", LOG_WARNING, "Overflow: format='%s' value='%s'", mask, value.c_str());
  edited.resize(std::strlen(edited.c_str()));
  size_t next = 0;
  for (char& c : edited)
    if (c == '$') c = next < std::strlen(symbol) ? symbol[next++] : ' ';
  const int p_limit = spec.precision;
  if (p_limit >= 0 && static_cast<int>(edited.size()) > p_limit) {
    size_t surplus = edited.size() - static_cast<size_t>(p_limit);
    bool droppable = edited.find_first_of("123456789-") >= surplus;
    if (droppable)
      edited.erase(0, surplus);
    else
      edited.assign(static_cast<size_t>(p_limit), resource("overflow_ch", "!")[0]);
  }
  Spec s = spec;
  s.precision = -1;
  s.plus = false;
  pad_text(out_, s, edited.data(), static_cast<int>(edited.size()), static_cast<int>(edited.size()), 0);
  *p = q;
  return true;
}

int Engine::run() {
  const char* p = format_;
  while (!stop_ && !out_->full) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') break;
    if (c == kMbLead) {
      // A 4-byte character is copied whole; a NUL inside it ends the text.
      int k = 0;
      for (; k < 4 && p[k] != '\0'; ++k) out_->put(p[k]);
      if (k < 4) break;
      p += 4;
      continue;
    }
    if (c != '%') {
      out_->put(*p++);
      continue;
    }
    if (p[1] == '%') {
      out_->put('%');
      p += 2;
      continue;
    }
    const char* directive = p;
    const char* q = p + 1;
    const int index = parse_index(&q);
    if (index != 0 && direct()) {
      error("Argument indexing not supported internally in Kshell (format '%s')");
      break;
    }
    Spec s;
    if (*q == '-') s.left = true, ++q;
    if (*q == '+') s.plus = true, ++q;
    if (*q == '0') s.zero = true, ++q;
    int32_t width = -1, precision = -1;
    if (*q == '*') {
      ++q;
      int wi = parse_index(&q);
      if (wi != 0 && direct()) {
        vm_display(3, "Argument indexing not supported internally in Kshell");
        break;
      }
      if (!take_number(wi, &width)) break;
    } else if (*q >= '0' && *q <= '9') {
      width = 0;
      while (*q >= '0' && *q <= '9') width = width < 100000 ? width * 10 + (*q++ - '0') : (++q, width);
    }
    if (*q == '.') {
      ++q;
      if (*q == '*') {
        ++q;
        int pi = parse_index(&q);
        if (pi != 0 && direct()) {
          error("Argument indexing not supported internally in Kshell (format '%s')");
          break;
        }
        if (!take_number(pi, &precision)) break;
      } else if (*q >= '0' && *q <= '9') {
        precision = 0;
        while (*q >= '0' && *q <= '9') precision = precision < 100000 ? precision * 10 + (*q++ - '0') : (++q, precision);
      }
    }
    s.width = width > kMaxWidth || width < 0 ? -1 : width;
    s.precision = precision > kMaxWidth || precision < 0 ? -1 : precision;
    const char conv = *q;
    if (conv == '\0') {
      out_->put('%');
      break;
    }
    ++q;
    bool ok = true;
    switch (conv) {
      case 'd': {
        int32_t v = long_arg(index, &ok);
        if (ok) put_decimal(out_, s, v);
        break;
      }
      case 'o':
      case 'x': {
        int32_t v = long_arg(index, &ok);
        if (ok) put_unsigned(out_, s, v, conv == 'o' ? "%o" : "%x");
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v = double_arg(index, &ok);
        if (ok) put_double(out_, s, v, conv);
        break;
      }
      case 's': {
        std::string text;
        ok = text_arg(index, &text, -2);
        if (ok) put_columns(out_, s, text.data(), static_cast<int>(text.size()));
        break;
      }
      case 't':
      case 'T': {
        int32_t v = long_arg(index, &ok);
        if (!ok) break;
        const char* layout = conv == 't' ? (s.width < 8 ? "YYMMDD" : "YYYYMMDD") : (s.width < 10 ? "YY:MM:DD" : "YYYY:MM:DD");
        char buf[16];
        int n = format_date(v, layout, buf);
        Spec t = s;
        t.precision = -1;
        pad_text(out_, t, buf, n, n, 0);
        break;
      }
      case '@': {
        const char* close = std::strchr(q, '@');
        if (close == nullptr) {
          out_->put('%');
          stop_ = true;
          break;
        }
        std::string mask(q, static_cast<size_t>(close - q));
        q = close + 1;
        std::string value;
        if (direct()) {
          bool have = false;
          double v = double_arg(0, &have);
          if (!have) break;
          char buf[AL_NUMTEXT_SIZE];
          f_format(v, buf, sizeof buf, s.precision < 0 ? 6 : s.precision);
          value = buf;
        } else if (!text_arg(index, &value, s.precision)) {
          break;
        }
        std::string edited(mask.size() + 1, '\0');
        if (str_edit(value.c_str(), mask.c_str(), edited.data()) == nullptr)
          log_mesg(__FILE__, __LINE__, "sprintf", LOG_WARNING, "Overflow: format='%s' value='%s'", mask.c_str(),
                   value.c_str());
        edited.resize(std::strlen(edited.c_str()));
        Spec t = s;
        t.plus = false;
        t.precision = -1;
        pad_text(out_, t, edited.data(), static_cast<int>(edited.size()), static_cast<int>(edited.size()), 0);
        break;
      }
      case 'A':
        if (!currency(s, &q, index) && !stop_) {
          out_->put('%');
          stop_ = true;
        }
        break;
      case 'D':
      case 'u':
      case 'U': {
        std::string fmt;
        if (!date_format(conv, &q, &fmt)) {
          out_->put('%');
          stop_ = true;
          break;
        }
        int32_t v = long_arg(index, &ok);
        if (!ok) break;
        if (conv == 'U')
          time_directive(s, v, fmt);
        else
          date_directive(conv, s, v, fmt);
        break;
      }
      default: {
        // Not a conversion: the argument stays consumed, "%" is written and
        // the text goes on with the character after it.
        // A native list is not read here, as the value's type is unknown.
        ok = direct() ? next_direct() : take(index) != nullptr;
        if (ok) {
          out_->put('%');
          q = directive + 1;
        }
        break;
      }
    }
    if (!ok) stop_ = true;
    p = q;
  }
  return null_based_ ? 0 : 1;
}

// A text longer than the string stack's free room: the run-time error.
void too_long(const char* builtin, int32_t room) {
  mul_kvs_error("%s: the result does not fit the string stack (%d bytes left)", builtin, static_cast<int>(room));
}

// The string value of the format argument, NUL-terminated: in place when it
// is on the string stack or among the object's string constants, else a
// copy of at most 1023 characters in `copy`.
const char* format_text(Symbol* sym, char* copy) {
  char* p = nullptr;
  int32_t n = 0;
  if (get_sval(sym, &p, &n, 0) < 0 || p == nullptr) return "";
  const bool constant = cpu.string_pool != nullptr && p >= cpu.string_pool && p < cpu.string_pool_end;
  // Text at or above the string-stack top would be overwritten by the result.
  const bool below_top = vm_on_str_stack(p) && p < cpu.str_top;
  if ((below_top || constant) && memchr(p, '\0', static_cast<size_t>(n) + 1) != nullptr) return p;
  size_t len = strnlen(p, static_cast<size_t>(n));
  if (len > kFormatCopy - 1) len = kFormatCopy - 1;
  std::memcpy(copy, p, len);
  copy[len] = '\0';
  return copy;
}

int kis_sprintf(int argc) {
  char copy[kFormatCopy];
  Symbol* fsym = vm_arg(0);
  const int multibyte = (fsym->flags & VSS_STRING) != 0;
  const char* format = format_text(fsym, copy);
  char* out = cpu.str_top;
  const int32_t room = vm_str_left();
  if (room < 1) {
    (void)bi_result_room(1, "sprintf$");
    return bi_text_result("", 0, "sprintf$");
  }
  int n = sym_sprintf(cpu.sym_sp, argc - 1, out, static_cast<size_t>(room), format);
  if (n < 0) {
    too_long("sprintf$", room);
    n = 0;
  }
  return bi_result_finish(out, n, multibyte);
}

// ---- Variable arguments --------------------------------------------------------

// The running function's arguments as the instruction loop's call frames
// hold them; tests may put a frame of their own in their place.
const RunningArgs kLoopFrame = {exec_running_argc, exec_running_arg, exec_running_arg_by_reference};
const RunningArgs* running = &kLoopFrame;

int running_count() { return running != nullptr && running->count != nullptr ? running->count() : 0; }
Symbol* running_arg(int i) {
  if (running == nullptr || running->arg == nullptr || i < 1 || i > running_count()) return nullptr;
  return running->arg(i);
}

int kis_vsprintf(int) {
  char copy[kFormatCopy / 2];  // a format outside the string stack: at most 511 characters
  Symbol* fsym = vm_arg(0);
  const int multibyte = (fsym->flags & VSS_STRING) != 0;
  char* p = nullptr;
  int32_t n = 0;
  const char* format = "";
  if (get_sval(fsym, &p, &n, 0) == 0 && p != nullptr) {
    size_t len = strnlen(p, static_cast<size_t>(n));
    if (len > sizeof copy - 1) len = sizeof copy - 1;
    std::memcpy(copy, p, len);
    copy[len] = '\0';
    format = copy;
  }
  int32_t first = get_lval(vm_arg(1));
  if (first < 1) first = 1;  // an index before the first argument starts at the first
  const int argc = running_count();
  const int count = argc - first + 1 > 0 ? argc - first + 1 : 0;
  // The run of slots the engine reads: slot k is argument first + k - 1.
  std::string slots_memory(sizeof(SymSlot) * static_cast<size_t>(count + 1), '\0');
  auto* slots = reinterpret_cast<SymSlot*>(slots_memory.data());
  for (int k = 1; k <= count; ++k) slots[k].sym = running_arg(first + k - 1);
  char* out = cpu.str_top;
  const int32_t room = vm_str_left();
  if (room < 1) {
    (void)bi_result_room(1, "vsprintf$");
    return bi_text_result("", 0, "vsprintf$");
  }
  int written = sym_sprintf(slots, count, out, static_cast<size_t>(room), format);
  if (written < 0) {
    too_long("vsprintf$", room);
    written = 0;
  }
  return bi_result_finish(out, written, multibyte);
}

int get_argc(int) {
  ret_lval(running_count());
  return RET_LONG;
}

int get_long_arg(int) {
  Symbol* a = running_arg(get_lval(vm_arg(0)));
  ret_lval(a != nullptr ? get_lval(a) : 0);
  return RET_LONG;
}

int get_double_arg(int) {
  Symbol* a = running_arg(get_lval(vm_arg(0)));
  ret_dval(a != nullptr ? get_dval(a) : 0.0);
  return RET_LONG;
}

int get_string_arg(int) {
  Symbol* a = running_arg(get_lval(vm_arg(0)));
  if (a == nullptr) return bi_text_result("", 0, "get.string.arg");
  const int multibyte = (a->flags & VSS_STRING) != 0;
  char* p = nullptr;
  int32_t n = 0;
  if (get_sval(a, &p, &n, 1) < 0 || p == nullptr) return bi_text_result("", 0, "get.string.arg");
  mbs_assign_top(p, static_cast<int32_t>(strnlen(p, static_cast<size_t>(n))), multibyte);
  return RET_STRING;
}

// Type codes: 3 long, 5 double, 6 string, 14 multibyte string; -1 other.
int get_arg_type(int) {
  Symbol* a = running_arg(get_lval(vm_arg(0)));
  int32_t type = -1;
  if (a != nullptr && !(a->flags & ARRAY)) {
    const uint32_t kind = a->flags & (LONG | DOUBLE | STRING);
    type = kind == LONG ? 3 : kind == DOUBLE ? 5 : kind == STRING ? ((a->flags & VSS_STRING) ? 14 : 6) : -1;
  }
  ret_lval(type);
  return RET_LONG;
}

// The argument to store into: one the caller passed by reference; an
// argument passed by value (a copy of the running function's own) is left.
Symbol* writable_arg(int32_t i) {
  Symbol* a = running_arg(i);
  if (a == nullptr || running->by_reference == nullptr || !running->by_reference(i)) return nullptr;
  return a;
}

int put_long_arg(int) {
  Symbol* a = writable_arg(get_lval(vm_arg(0)));
  int32_t rc = a != nullptr && put_lval(a, get_lval(vm_arg(1))) == 0 ? 0 : -1;
  ret_lval(rc);
  return RET_LONG;
}

int put_double_arg(int) {
  Symbol* a = writable_arg(get_lval(vm_arg(0)));
  int32_t rc = a != nullptr && put_dval(a, get_dval(vm_arg(1))) == 0 ? 0 : -1;
  ret_lval(rc);
  return RET_LONG;
}

int put_string_arg(int) {
  Symbol* a = writable_arg(get_lval(vm_arg(0)));
  int32_t rc = -1;
  if (a != nullptr) {
    char* p = nullptr;
    int32_t n = 0;
    if (get_sval(vm_arg(1), &p, &n, 1) == 0 && p != nullptr)
      rc = put_sval(a, p, static_cast<int32_t>(strnlen(p, static_cast<size_t>(n)))) == 0 ? 0 : -1;
  }
  ret_lval(rc);
  return RET_LONG;
}

}  // namespace

void bi_set_running_args(const RunningArgs* access) { running = access != nullptr ? access : &kLoopFrame; }

int vsym_sprintf(SymSlot* args, int count, char* out, size_t size, const char* format, va_list values) {
  if (out == nullptr || size == 0) return -1;
  Out o{out, size};
  va_list copy;
  va_copy(copy, values);
  Engine engine(args, count, &o, format != nullptr ? format : "", &copy);
  int kept = engine.run();
  va_end(copy);
  if (kept == 0) o.n = 0;
  out[o.n] = '\0';
  return o.full ? -1 : static_cast<int>(o.n);
}

int sym_sprintf(SymSlot* args, int count, char* out, size_t size, const char* format, ...) {
  va_list values;
  va_start(values, format);
  int n = vsym_sprintf(args, count, out, size, format, values);
  va_end(values);
  return n;
}

const ExecBuiltin format_builtins_rows[] = {
    {"sprintf$", kis_sprintf},          {"vsprintf$", kis_vsprintf},        {"get.argc", get_argc},
    {"get.long.arg", get_long_arg},     {"get.double.arg", get_double_arg}, {"get.string.arg", get_string_arg},
    {"get.arg.type", get_arg_type},     {"put.long.arg", put_long_arg},     {"put.double.arg", put_double_arg},
    {"put.string.arg", put_string_arg},
};
const ExecBuiltinTable format_builtins = format_builtins_rows;
