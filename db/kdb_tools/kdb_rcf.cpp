// The column map of a reconfigured table and the conversion of its rows
// from the current layout to the new one.
#include "db/kdb_tools/kdb_rcf.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"

namespace {

const char kConvertSource[] = "kdb_convert";

bool is_byte(int t) { return t == DD_TYPE_B || t == DD_TYPE_E; }
bool is_long_kind(int t) { return t == DD_TYPE_L || t == DD_TYPE_U || t == DD_TYPE_V || t == DD_TYPE_P; }
// Types T (a day number) and K (a packed UTC time) are stored as four-byte integers like the long
// kinds, but their numbers mean different things, so the rules below keep them apart from each
// other.
bool is_four_byte(int t) { return is_long_kind(t) || t == DD_TYPE_T || t == DD_TYPE_K; }
bool is_real(int t) { return t == DD_TYPE_F || t == DD_TYPE_D; }
bool is_string(int t) { return t == DD_TYPE_S || t == DD_TYPE_M; }

// Whether the bytes of an old value of type `from` serve a new column of
// type `to` as they are.
bool compatible(int from, int to) {
  // A new long kind takes the bytes of any four-byte type, and T and K each take those of a long
  // kind. T to K and back is not compatible, because a day number has to be recomputed into
  // seconds and the reverse.
  if (is_byte(to)) return is_byte(from);
  if (is_long_kind(to)) return is_four_byte(from);
  if (to == DD_TYPE_T) return is_long_kind(from) || from == DD_TYPE_T;
  if (to == DD_TYPE_K) return is_long_kind(from) || from == DD_TYPE_K;
  return from == to;
}

// Whether a value of type `from` may lose information in type `to`.
bool loses_data(int from, int to) {
  // build_old_to_new asks this only for pairs that compatible() has refused, so equal types do not
  // get here.
  if (from == DD_TYPE_I)
    return !(is_long_kind(to) || is_real(to) || to == DD_TYPE_T || to == DD_TYPE_K);
  if (is_four_byte(from)) return !is_real(to);
  if (from == DD_TYPE_F) return to != DD_TYPE_D;
  if (from == DD_TYPE_D) return true;
  // Only a byte target counts as a loss for strings; text that goes into a number or a date column
  // raises no warning.
  if (is_string(from)) return is_byte(to);
  return false;
}

const char* text_or_empty(const char* t) { return t ? t : ""; }

// The two constraint texts of a domain: the allowed and the forbidden
// characters.
void constraint_texts(const dd_domain* d, std::string* lechar, std::string* ilchar) {
  const char *le = nullptr, *il = nullptr, *of = nullptr, *inf = nullptr, *err = nullptr;
  // The call hands back five texts, of which the first two are used. Without a domain both results
  // are empty.
  if (d) extract_dom_attributes(d, &le, &il, &of, &inf, &err);
  *lechar = text_or_empty(le);
  *ilchar = text_or_empty(il);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can be.
char lower_letter(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string domain_name(const dd_column* c) {
  char name[32] = "";
  if (c && c->domain) dddomainname_from_domain(c->domain, name);
  return name;
}

// The atomic column names of a key, with its attributes, for comparing two
// dictionaries' keys.
std::string key_signature(const dd_table* t, const struct key_desc* k) {
  // For example, an active value of 1, a duplicates value of 0 and the columns x.a and x.b give
  // "1/0 x.a x.b". The index number is left out, so equality rests on the attributes and the
  // column order alone.
  std::string out = std::to_string(k->active) + "/" + std::to_string(k->duplicates);
  dd_column* list[DD_MAX_COLUMN_LIST];
  if (list_index_columns(t, k->number, list))
    for (dd_column** p = list; *p; ++p) out += std::string(" ") + (*p)->name;
  return out;
}

// Finds the entry by the address of the new column, not by its name, so new_col must come from the
// same dictionary the map was built from. The result points into t->map and is valid only until
// that vector changes.
const RcfColumnMap* map_entry_of(const RcfTable* t, const dd_column* new_col) {
  for (const RcfColumnMap& m : t->map)
    if (m.new_col == new_col) return &m;
  return nullptr;
}

// Pairs the keys of both dictionaries by position and records what must happen to each secondary
// index. It runs after the column map is built, because it adds to the mode bits gathered there or
// replaces them.
void compare_keys(RcfTable* t) {
  const dd_table* o = t->old_dd;
  const dd_table* n = t->new_dd;
  const int no = o->nkeys, nn = n->nkeys;
  const bool first_same = (no == 0 && nn == 0) ||
                          (no > 0 && nn > 0 && key_signature(o, &o->keys[0]) == key_signature(n, &n->keys[0]));
  if (!first_same) {
    // Another primary index: the rows go through the dump whatever else
    // changed.
    t->index_map.clear();
    // Assigned, not or-ed: the bits the column map has set are replaced by these two.
    t->mode = RCF_PRE_POST_DUMP | RCF_KEY_MODIFICATION;
    return;
  }
  // Position 0 was settled above. With old keys A, B, C and new keys A, X, B, C, positions 1 and 2
  // differ and are dropped and created, and position 3 exists only in the new dictionary and is
  // created.
  for (int i = 1; i < std::max(no, nn); ++i) {
    if (i < no && i < nn) {
      if (key_signature(o, &o->keys[i]) != key_signature(n, &n->keys[i]))
        t->index_map.push_back({o->keys[i].number, n->keys[i].number, RCF_DROP_AND_CREATE});
    } else if (i < no) {
      t->index_map.push_back({o->keys[i].number, 0, RCF_DROP_OLD_INDEX});
    } else {
      t->index_map.push_back({0, n->keys[i].number, RCF_CREATE_NEW_INDEX});
    }
  }
  if (!t->index_map.empty()) t->mode |= RCF_KEY_MODIFICATION;
}

// The first index of the new dictionary none of whose columns changes, or 0.
int unchanged_index(const RcfTable* t) {
  // Needs the complete column map, so it must run before build_old_to_new clears the map or when
  // it keeps it.
  const dd_table* n = t->new_dd;
  for (int i = 0; i < n->nkeys; ++i) {
    dd_column* list[DD_MAX_COLUMN_LIST];
    if (!list_index_columns(n, n->keys[i].number, list)) continue;
    bool changed = false;
    for (dd_column** p = list; *p && !changed; ++p) {
      const RcfColumnMap* m = map_entry_of(t, *p);
      // A column without a map entry counts as changed, and so does one with any flag at all, even
      // if only its attributes or precision differ.
      changed = !m || m->flags != 0;
    }
    if (!changed) return n->keys[i].number;
  }
  return 0;
}

// ---- Values ------------------------------------------------------------------

int32_t get4(const unsigned char* p) { return dd_stored_int(p, 4); }
// Stores the value with the most significant byte first, whatever the byte order of the machine.
// The shifts work on the unsigned form, so -2 becomes ff ff ff fe.
void put4(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}
// Stores the low 16 bits, high byte first; 70000 (0x11170) is stored as 0x1170, which reads back
// as 4464.
void put2(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 8);
  p[1] = static_cast<unsigned char>(u);
}

// A real truncated toward zero into 32 bits; beyond the range the nearest
// end, NaN 0.
int32_t truncate_real(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it and for
  // values outside the 32-bit range.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The integer at the start of a text as strtol reads it, kept to 32 bits.
int32_t text_integer(const std::string& text) {
  // strtoll saturates at the 64-bit ends, so even a very long row of digits is still caught by the
  // two range checks. "12ab" gives 12, and a text without leading digits gives 0.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string trim_blanks(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  // A text of blanks only must leave here, since substr throws when it starts at npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// One old element as the conversion sees it.
struct Value {
  // The old column's type, which tells which of the three fields below is filled; the others keep
  // their empty defaults.
  int type;
  int64_t integer = 0;  // byte, short and the 4-byte kinds
  double real = 0;
  std::string text;  // strings: the stored bytes up to the first NUL
};

Value read_value(const dd_column* c, const unsigned char* p, int length) {
  Value v{c->type};
  if (is_byte(c->type)) {
    v.integer = p[0];
  } else if (c->type == DD_TYPE_I) {
    v.integer = dd_stored_int(p, 2);
  } else if (is_four_byte(c->type)) {
    v.integer = get4(p);
  } else if (c->type == DD_TYPE_F) {
    v.real = float_out(p);
  } else if (c->type == DD_TYPE_D) {
    v.real = double_out(p);
  } else if (is_string(c->type)) {
    // A stored string may fill its element without a closing NUL, so the search for one stops at
    // the element's length. Trailing blanks stay in the text.
    v.text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), length));
  }
  return v;
}

// The value as an integer for the integer targets: reals truncated,
// strings by their leading digits.
int32_t as_integer(const Value& v) {
  if (is_real(v.type)) return truncate_real(v.real);
  if (is_string(v.type)) return text_integer(v.text);
  // Nothing is cut off here, as read_value fills the integer from at most four stored bytes.
  return static_cast<int32_t>(v.integer);
}

double as_real(const Value& v) {
  if (is_real(v.type)) return v.real;
  if (is_string(v.type)) return std::strtod(v.text.c_str(), nullptr);
  return static_cast<double>(v.integer);
}

int32_t utc_of_date(int32_t day) {
  if (day < AL_DAYNR_1970) return 0;
  // The day 19 January 2038 itself still passes, because its midnight lies before the last second
  // of a signed 32-bit time, 03:14:07 on that day.
  if (day > date_to_num(2038, 1, 19)) return 0x7fffffff;
  int y = 0, m = 0, d = 0;
  int32_t packed = 0;
  if (num_to_date(day, &y, &m, &d) != 0 || al_pack_utc(y, m, d, 0, 0, 0, &packed) != 0) {
    log_mesg(kConvertSource, __LINE__, "Date to UTC Convert", 0, "UTC Conversion Error");
    return 0;
  }
  return packed;
}

int32_t date_of_utc(int32_t utc) {
  int y, mo, d, h, mi, s;
  int32_t day = 0, secs = 0;
  // The time is split into a day number and the seconds of that day (01:02:03 is 3723) and moved
  // to local time, so the result is the local calendar day. The short circuit keeps the fields
  // from being read when unpacking failed.
  if (al_unpack_utc(utc, &y, &mo, &d, &h, &mi, &s) != 0 ||
      al_utc_to_local(&day, &secs, date_to_num(y, mo, d), h * 3600 + mi * 60 + s) != 0) {
    log_mesg(kConvertSource, __LINE__, "UTC to Date Convert", 0, "UTC Conversion Error");
    return AL_DAYNR_1970;
  }
  return day;
}

// "HHMMSSDDMMYYYY" to a packed UTC value; -1 (logged) when it is none.
int32_t utc_of_text(const std::string& raw) {
  const std::string t = trim_blanks(raw);
  int f[6] = {};
  bool ok = t.size() == 14;
  // Each character must be a digit before two() does arithmetic on it.
  for (size_t i = 0; ok && i < t.size(); ++i) ok = t[i] >= '0' && t[i] <= '9';
  int32_t packed = -1;
  if (ok) {
    auto two = [&](int at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    // For "13050007021999" the fields become 13, 5, 0, 7, 2 and 19 * 100 + 99 = 1999, that is
    // 13:05:00 on 7 February 1999. al_pack_utc takes them with the year first, hence the mixed
    // indexes in the call.
    f[0] = two(0), f[1] = two(2), f[2] = two(4), f[3] = two(6), f[4] = two(8);
    f[5] = two(10) * 100 + two(12);
    ok = al_pack_utc(f[5], f[4], f[3], f[0], f[1], f[2], &packed) == 0;
  }
  if (!ok) {
    log_mesg(kConvertSource, __LINE__, "UTC Conversion", 0, "UTC Conversion Error");
    return -1;
  }
  return packed;
}

// The text a value takes in a string column of `width` characters; false
// when a real does not fit (the text is then the field of "*").
bool text_of(const Value& v, int width, std::string* out) {
  char buf[64];
  if (is_byte(v.type)) {
    const char c = static_cast<char>(v.integer);
    *out = c ? std::string(1, c) : std::string();
  } else if (v.type == DD_TYPE_I || is_long_kind(v.type)) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.integer));
    *out = buf;
  } else if (v.type == DD_TYPE_T) {
    // The same day, month, year form that convert_element reads when a string becomes a date.
    format_date(static_cast<int32_t>(v.integer), "DDMMYYYY", buf);
    *out = buf;
  } else if (v.type == DD_TYPE_K) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    al_unpack_utc(static_cast<int32_t>(v.integer), &y, &mo, &d, &h, &mi, &s);
    // Fourteen digits in the order utc_of_text expects, so a time written to a string column can
    // be converted back.
    std::snprintf(buf, sizeof buf, "%.2d%.2d%.2d%.2d%.2d%.4d", h, mi, s, d, mo, y);
    *out = buf;
  } else if (is_real(v.type)) {
    char text[64];
    if (!rcf_real_text(v.real, v.type == DD_TYPE_F ? 6 : 15, width, text, sizeof text)) {
      out->assign(static_cast<size_t>(width), '*');
      return false;
    }
    *out = text;
  } else {
    *out = v.text;
  }
  return true;
}

// A text placed into a string column's element by the new domain's
// alignment and case.
void place_text(const std::string& text, const dd_column* c, unsigned char* out, int width) {
  // No domain leaves both codes 0, which means neither alignment nor case conversion.
  const char adjust = c->domain ? lower_letter(c->domain->adjust) : 0;
  // The whole element is blanked first; whatever the text does not cover in front or behind is
  // thereby padded, and no NUL is written.
  std::memset(out, ' ', static_cast<size_t>(width));
  std::string t = text;
  if (adjust == 'c' || adjust == 'l' || adjust == 'r') {
    t = trim_blanks(text);
  } else {
    // Without an alignment the text keeps its leading blanks.
    const size_t end = t.find_last_not_of(' ');
    t = end == std::string::npos ? "" : t.substr(0, end + 1);
  }
  // A text longer than the element is cut at its width, which also keeps front from going
  // negative.
  const int n = std::min<int>(static_cast<int>(t.size()), width);
  int front = 0;
  // Four characters centred in seven give (7 - 4) / 2 = 1 blank in front and two behind; an odd
  // blank goes to the end.
  if (adjust == 'c') front = (width - n) / 2;
  if (adjust == 'r') front = width - n;
  std::memcpy(out + front, t.data(), static_cast<size_t>(n));
  const char conv = c->domain ? lower_letter(c->domain->convert) : 0;
  if (conv == 'l') VSSstr_tolower(reinterpret_cast<char*>(out), width);
  if (conv == 'u') VSSstr_toupper(reinterpret_cast<char*>(out), width);
}

// Converts one element; false when the value could not be converted.
bool convert_element(const dd_column* from, const unsigned char* in, const dd_column* to, unsigned char* out) {
  // The size of a column covers all its elements, so one element is the size divided by the depth;
  // a depth of 0 counts as 1.
  const int in_len = from->size / std::max<int>(from->depth, 1);
  const int out_len = to->size / std::max<int>(to->depth, 1);
  const Value v = read_value(from, in, in_len);
  const int t = to->type;
  if (is_byte(t)) {
    out[0] = static_cast<unsigned char>(static_cast<uint32_t>(as_integer(v)) & 0xff);
  } else if (t == DD_TYPE_I) {
    put2(out, as_integer(v));
  } else if (t == DD_TYPE_F) {
    float_in(static_cast<float>(as_real(v)), out);
  } else if (t == DD_TYPE_D) {
    double_in(as_real(v), out);
  } else if (is_string(t)) {
    std::string text;
    const bool ok = text_of(v, out_len, &text);
    // The text is placed even when the real did not fit, so the column then shows the field of "*"
    // while the result reports the failure.
    place_text(text, to, out, out_len);
    return ok;
  } else if (t == DD_TYPE_T) {
    int32_t day;
    if (is_string(v.type)) {
      day = str_to_date(trim_blanks(v.text).c_str(), "DDMMYYYY");
    } else if (v.type == DD_TYPE_K) {
      day = date_of_utc(static_cast<int32_t>(v.integer));
    } else {
      day = as_integer(v);
    }
    // A negative day, from whichever source, is stored as 0.
    put4(out, day < 0 ? 0 : day);
  } else if (t == DD_TYPE_K) {
    int32_t utc;
    if (is_string(v.type)) {
      utc = utc_of_text(v.text);
    } else if (v.type == DD_TYPE_T) {
      utc = utc_of_date(static_cast<int32_t>(v.integer));
    } else {
      utc = as_integer(v);
    }
    put4(out, utc);
  } else if (is_long_kind(t)) {
    put4(out, as_integer(v));
  } else {
    // Nothing is written to the element here, so it keeps the default that convert_row has put
    // into the new row beforehand.
    std::fprintf(stderr, "Type %d not correct\n", t);
    return false;
  }
  return true;
}

}  // namespace

bool rcf_real_text(double value, int digits, int width, char* out, int out_size) {
  if (width <= 0 || out_size <= 1) return false;
  char text[400];
  if (value == 0) {
    std::snprintf(text, sizeof text, "0");
  } else {
    // An empty text means that no form has fitted yet; the steps below go on only while it is
    // empty.
    text[0] = '\0';
    int decpt = 0, sign = 0;
    if (std::isfinite(value) && std::fabs(value) < 1) {
      // 0.000ddd: the significant digits behind the zeros after the point.
      std::string d = ecvt(value, digits, &decpt, &sign);
      const size_t last = d.find_last_not_of('0');
      d = last == std::string::npos ? "" : d.substr(0, last + 1);
      // For 0.00123 with 6 digits ecvt gives "123000" and decpt -2, which becomes "0." + "00" +
      // "123". A value that rounds up to 1, such as 0.9999999, has decpt 1 and is left to the
      // general form.
      if (decpt <= 0 && !d.empty()) {
        std::string fixed = std::string(sign ? "-" : "") + "0." + std::string(static_cast<size_t>(-decpt), '0') + d;
        if (static_cast<int>(fixed.size()) <= width) std::snprintf(text, sizeof text, "%s", fixed.c_str());
      }
    }
    // The general form with as many digits as the width allows.
    for (int p = digits; !text[0] && p >= 1; --p) {
      char g[400];
      gcvt(value, p, g);
      if (static_cast<int>(std::strlen(g)) <= width) std::snprintf(text, sizeof text, "%s", g);
    }
    if (!text[0]) return false;
  }
  if (static_cast<int>(std::strlen(text)) > width || static_cast<int>(std::strlen(text)) >= out_size) return false;
  std::snprintf(out, static_cast<size_t>(out_size), "%s", text);
  return true;
}

int build_old_to_new(RcfTable* t, bool test_mode, FILE* messages) {
  // Everything derived is reset first, so the same entry can be built again without leftovers of
  // an earlier run.
  t->old_cols.clear();
  t->new_cols.clear();
  t->map.clear();
  t->index_map.clear();
  t->mode = 0;
  t->read_index = 1;
  dd_column* list[DD_MAX_COLUMN_LIST];
  if (!sort_columns_by_offset(nullptr, t->old_dd, list)) return 1;
  // Only pointers are collected; the columns still belong to the dictionaries, which must outlive
  // the lists and the map.
  for (dd_column** p = list; *p; ++p) t->old_cols.push_back(*p);
  if (!sort_columns_by_offset(nullptr, t->new_dd, list)) return 1;
  for (dd_column** p = list; *p; ++p) t->new_cols.push_back(*p);

  // 1. The column map.
  for (dd_column* nc : t->new_cols) {
    // Columns are matched by the name from the dot onward, so the part before it may differ. A
    // name without a dot finds no partner and counts as new.
    const char* part = std::strchr(nc->name, '.');
    dd_column* oc = nullptr;
    for (dd_column* c : t->old_cols) {
      const char* op = std::strchr(c->name, '.');
      if (op && part && std::strcmp(op, part) == 0) oc = c;
    }
    RcfColumnMap m{oc, nc, 0};
    if (!oc) {
      m.flags = RCF_COL_NEW;
      t->mode |= RCF_PRE_POST_DUMP;
      t->map.push_back(m);
      continue;
    }
    const int from = oc->type, to = nc->type;
    if (to == DD_TYPE_C || to < DD_TYPE_B || to > DD_TYPE_M) {
      if (messages) std::fprintf(messages, "wrong domain type (%d) for domain %s\n", from, domain_name(nc).c_str());
      m.flags |= RCF_COL_CONVERT;
      t->mode |= RCF_PRE_POST_DUMP | RCF_DOMAIN_CHANGE;
    } else if (!compatible(from, to)) {
      m.flags |= RCF_COL_CONVERT;
      t->mode |= RCF_PRE_POST_DUMP | RCF_DOMAIN_CHANGE;
      if (loses_data(from, to)) {
        m.flags |= RCF_COL_LOSS;
        if (messages) std::fputs("WARNING: Possible loss of data\n", messages);
      }
    }
    const dd_domain* od = oc->domain;
    const dd_domain* nd = nc->domain;
    // A precision change by itself does not ask for a dump, and since no conversion flag is set,
    // convert_row copies the stored bytes.
    if (is_real(from) && from == to && od && nd && (od->digv != nd->digv || od->diga != nd->diga)) {
      m.flags |= RCF_COL_PRECISION;
      t->mode |= RCF_PRECISION_CHANGE;
    }
    if (is_string(from) && od && nd) {
      // Another length means every value must be placed anew. Alignment, case and constraints are
      // compared only at equal length, and the constraint texts only when the first two agree,
      // since either difference sets the same flag.
      if (od->length != nd->length) {
        m.flags |= RCF_COL_CONVERT;
        t->mode |= RCF_PRE_POST_DUMP | RCF_DOMAIN_CHANGE;
      } else if (lower_letter(od->adjust) != lower_letter(nd->adjust) ||
                 lower_letter(od->convert) != lower_letter(nd->convert)) {
        m.flags |= RCF_COL_ATTRS;
        t->mode |= RCF_CONSTRAINTS_ONLY;
      } else {
        std::string ole, oil, nle, nil;
        constraint_texts(od, &ole, &oil);
        constraint_texts(nd, &nle, &nil);
        if (ole != nle || oil != nil) {
          m.flags |= RCF_COL_ATTRS;
          t->mode |= RCF_CONSTRAINTS_ONLY;
        }
      }
    }
    if (oc->offset != nc->offset) {
      m.flags |= RCF_COL_OFFSET;
      t->mode |= RCF_PRE_POST_DUMP;
    }
    if (oc->depth != nc->depth) {
      m.flags |= RCF_COL_DEPTH;
      t->mode |= RCF_PRE_POST_DUMP;
    }
    t->map.push_back(m);
  }

  // 2. The index map.
  compare_keys(t);

  // 3. A dropped column moves every row.
  if (t->old_cols.size() != t->new_cols.size()) t->mode |= RCF_PRE_POST_DUMP;
  // Once the rows are dumped and rebuilt, the change is no longer one of constraints alone.
  if (t->mode & RCF_PRE_POST_DUMP) t->mode &= ~RCF_CONSTRAINTS_ONLY;
  // The mode and the index map stay filled here, so a caller in test mode can still see what would
  // be done.
  if (t->mode == 0 || test_mode) {
    t->map.clear();
    return 0;
  }

  // 4. The index by which the in-place road reads.
  if (t->mode & RCF_PRE_POST_DUMP) {
    t->read_index = 1;
  } else if (int index = unchanged_index(t); index > 0) {
    t->read_index = index;
  } else {
    // Without an index whose columns are all unchanged the rows cannot be read in place, so the
    // dump replaces whatever mode was set.
    t->mode = RCF_PRE_POST_DUMP;
    t->read_index = 1;
  }
  return 0;
}

int convert_row(const RcfTable* t, const unsigned char* old_row, unsigned char* new_row) {
  const dd_table* nt = t->new_dd;
  // Starting from the default row gives a defined value to every byte the loop does not write,
  // such as array elements the old column did not have.
  std::memcpy(new_row, nt->default_row, static_cast<size_t>(nt->int_len));
  int failed = 0;
  for (const RcfColumnMap& m : t->map) {
    const dd_column* nc = m.new_col;
    if (!m.old_col) {
      std::memcpy(new_row + nc->offset, nt->default_row + nc->offset, nc->size);
      continue;
    }
    const dd_column* oc = m.old_col;
    const int od = std::max<int>(oc->depth, 1), nd = std::max<int>(nc->depth, 1);
    const int ol = oc->size / od, nl = nc->size / nd;
    // Going from 3 elements to 5 leaves the last two at their defaults; going from 5 to 3 drops
    // the last two.
    for (int e = 0; e < std::min(od, nd); ++e) {
      const unsigned char* in = old_row + oc->offset + e * ol;
      unsigned char* out = new_row + nc->offset + e * nl;
      if (m.flags & RCF_COL_CONVERT) {
        if (!convert_element(oc, in, nc, out)) failed = 1;
      } else if (is_string(nc->type) && is_string(oc->type)) {
        // Strings are placed anew even without a conversion flag, so that a changed alignment or
        // case of the domain takes effect on the old values.
        place_text(read_value(oc, in, ol).text, nc, out, nl);
      } else {
        // The bytes are compatible as they stand; the smaller length keeps the copy inside both
        // elements.
        std::memcpy(out, in, static_cast<size_t>(std::min(ol, nl)));
      }
    }
  }
  return failed;
}
