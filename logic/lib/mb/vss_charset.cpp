// The character-set tables in force and their lookups: sets by name and
// number, ranges by external code, VSS value and intrinsic value, the
// conversion kinds, character information and the Windows character sets.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss_int.h"

namespace {

// These are writable arrays because the fields they initialise are plain char*, to which C++ does
// not convert a string literal.
char kEmpty[] = "";
char kIsoName[] = "ISO88591";
char kIsoDescription[] = "default charset";
char kDefaultLocaleName[] = "ISO-8859-1";
char kNull[] = "NULL";

// Set 0 of the built-in table: external 1-255 is VSS 1-255.
VssRange builtin_range = {
    .ext_low = 1,
    .ext_high = 255,
    .vss_low = 1,
    .vss_high = 255,
    .intr_low = 1,
    .intr_high = 255,
    .ext_bytes = 1,
    .font = 0,
    .base = 0,
    .in_kind = VSS_KIND_SAME,
    .out_kind = VSS_KIND_SAME,
    .in_operand = 0,
    .out_operand = 0,
    .in_formula = kEmpty,
    .out_formula = kEmpty,
    .in_compiled = nullptr,
    .out_compiled = nullptr,
};
// With a single range both sort orders are the same one entry. The entries must still exist,
// because out_range and vss_find_i_range search through the indexes even for the built-in set.
VssRange* builtin_index[1] = {&builtin_range};
VssRange* builtin_intr_index[1] = {&builtin_range};
VssCharSet builtin_set = {
    .number = 0,
    .name = kIsoName,
    .description = kIsoDescription,
    .win_charset = 1,
    .ranges = &builtin_range,
    .out_index = builtin_index,
    .intr_index = builtin_intr_index,
    .nranges = 1,
    .max_ext_bytes = 1,
    .bidi = 0,
};

// Value initialisation leaves every slot but 0 null and the reserved bytes zero, so only set 0 can
// be found.
VssSetTable make_builtin() {
  VssSetTable t{};
  t.sets[0] = &builtin_set;
  t.nsets = 1;
  return t;
}

}  // namespace

namespace vssi {

VssSetTable builtin_table = make_builtin();
VssSetTable* loaded_table = nullptr;
// Lookups by name or number go through this pointer, lookups without a number through curset. They
// are separate variables, so pointing table elsewhere does not move curset, and a change of table
// has to deal with both.
VssSetTable* table = &builtin_table;
VssCharSet* curset = &builtin_set;
// The locale in force before any is set, and after a reset.
const VssLocale builtin_locale = {
    .next = nullptr,
    .set_number = 0,
    .name = kDefaultLocaleName,
    .nls_locale = kNull,
    .set_name = kIsoName,
    .internal_factor = 1,
    .database_factor = 1,
    .vss_limits = {1, 247, 32, 122, 1, 247, 32, 122},
    .flags = 0,
    .ext_limits = {1, 247, 32, 122, 1, 247, 32, 122},
};
// A copy of the record, so changing the locale in force leaves builtin_locale intact for a reset.
// The copy is shallow: both records point at the same name strings until those pointers are
// replaced.
VssLocale locale = builtin_locale;
bool locale_set = true;
// Has to agree with the set in force. While it is true, external codes and intrinsic values below
// 256 are taken as they are without a range lookup, and the collation code uses the ISO weights
// directly.
bool is_iso88591 = true;
bool default_in_force = true;
const uint16_t* pUni2Nat = nullptr;
const uint16_t* pNat2Uni = nullptr;
int is_shared = 0;
int vss_find_vss_searches = 0;
unsigned generation = 0;

// A null result means no table, a number outside 0 to nsets - 1, or an empty slot, so callers need
// only one test. The argument is the slot index in the table.
VssCharSet* set_by_number(const VssSetTable* t, int set) {
  if (!t || set < 0 || set >= t->nsets) return nullptr;
  return t->sets[set];
}

// Both index arrays must already have room for nranges entries. Only the pointers are sorted; the
// ranges stay ascending by external code, which in_range depends on. The indexes point into
// set->ranges, so moving or changing the ranges calls for another run.
void build_indexes(VssCharSet* set) {
  for (uint16_t k = 0; k < set->nranges; ++k) set->out_index[k] = set->intr_index[k] = &set->ranges[k];
  std::stable_sort(set->out_index, set->out_index + set->nranges,
                   [](const VssRange* a, const VssRange* b) { return a->vss_low < b->vss_low; });
  // Intrinsic numbers start again in each font, so the font has to be the leading key.
  // vss_find_i_range searches with the same order, and the two comparisons must stay in step.
  std::stable_sort(set->intr_index, set->intr_index + set->nranges, [](const VssRange* a, const VssRange* b) {
    if (a->font != b->font) return a->font < b->font;
    return a->intr_low < b->intr_low;
  });
}

// The code page is taken from a name such as "CP1252" and, failing that, from the text "CodePage
// 1252" anywhere in the description. Both examples give 1252 and so character set 0. With neither,
// cp stays 0 and the result is 1.
uint8_t win_charset_of(const char* name, const char* description) {
  unsigned cp = 0;
  if (name && sscanf(name, "CP%u", &cp) != 1) cp = 0;
  if (cp == 0 && description) {
    const char* p = strstr(description, "CodePage ");
    if (!p || sscanf(p, "CodePage %u", &cp) != 1) cp = 0;
  }
  return static_cast<uint8_t>(vss_codepage2charset(cp));
}

}  // namespace vssi

using vssi::curset;

// Conversion kinds. Kind 5 evaluates the range's compiled formula of the
// expression language with $$ bound to the code; a formula that fails to
// evaluate is reported and gives 0.
namespace {
// A formula that was never compiled is handled like one that fails. The 0 is not the final answer
// on input: calc_in still adds the base, so a failed input formula yields the range's base value.
uint32_t formula_value(const VssRange* r, bool in, uint32_t x) {
  const void* compiled = in ? r->in_compiled : r->out_compiled;
  int32_t value = 0;
  if (!compiled || yy_formula_eval(reinterpret_cast<YyHandle>(compiled), static_cast<int32_t>(x), &value) != 0) {
    vss_error(in ? "calc_in (conversion formula failed)" : "calc_out (conversion formula failed)", VSS_WARNING,
              VSS_E_EXPR);
    return 0;
  }
  return static_cast<uint32_t>(value);
}
}  // namespace

// The arithmetic is unsigned and wraps, so x must lie inside the range for the result to mean
// anything. With kind MINUS and operand 100, code 165 gives 165 - 100 = 65. A kind outside the
// listed ones is also sent to the formula.
uint32_t calc_ext_intrinsic(const VssRange* r, uint32_t x) {
  switch (r->in_kind) {
    case VSS_KIND_SAME: return x;
    case VSS_KIND_MINUS: return x - r->in_operand;
    case VSS_KIND_PLUS: return r->in_operand + x;
    case VSS_KIND_AND: return x & r->in_operand;
    case VSS_KIND_OR: return x | r->in_operand;
    default: return formula_value(r, true, x);
  }
}

// With base 1000 and an intrinsic value of 65 the VSS value is 1065.
uint32_t calc_in(const VssRange* r, uint32_t x) { return r->base + calc_ext_intrinsic(r, x); }

// Undoes calc_in, but by the range's own output kind and operand, which are stored apart from the
// input ones. If input is MINUS 100 with base 1000, code 165 became 1065; output PLUS 100 gives
// 100 + 1065 - 1000 = 165. For AND, OR and formulas the base must come off first, while for sums
// the order does not matter.
uint32_t calc_out(const VssRange* r, uint32_t v) {
  switch (r->out_kind) {
    case VSS_KIND_SAME: return v - r->base;
    case VSS_KIND_MINUS: return v - r->out_operand - r->base;
    case VSS_KIND_PLUS: return r->out_operand + v - r->base;
    case VSS_KIND_AND: return (v - r->base) & r->out_operand;
    case VSS_KIND_OR: return (v - r->base) | r->out_operand;
    default: return formula_value(r, false, v - r->base);
  }
}

// Needs only the base, whatever the conversion kinds are. Nothing is checked here, so v must come
// from a range lookup that returned r.
uint32_t calc_vss_intrinsic(const VssRange* r, uint32_t v) { return v - r->base; }
uint32_t calc_vss_from_intrinsic(const VssRange* r, uint32_t i) { return i + r->base; }

// Returns the slot index, which is what set_by_number expects. The comparison is case-sensitive,
// and the first of two equal names wins.
int vss_find_set(const char* name) {
  const VssSetTable* t = vssi::table;
  if (!t || !name) return -1;
  for (int k = 0; k < t->nsets; ++k)
    if (t->sets[k] && strcmp(t->sets[k]->name, name) == 0) return k;
  return -1;
}

namespace {

// Binary search for the last range that starts at or below ext; this needs ranges that ascend by
// ext_low and do not overlap. With ranges 1-100 and 200-255, code 150 steps back to the first,
// fails 150 <= 100 and gives null.
VssRange* in_range(const VssCharSet* set, uint32_t ext) {
  if (!set || set->nranges == 0) return nullptr;
  const VssRange* first = set->ranges;
  const VssRange* last = set->ranges + set->nranges;
  const VssRange* it = std::upper_bound(first, last, ext, [](uint32_t e, const VssRange& r) { return e < r.ext_low; });
  if (it == first) return nullptr;
  --it;
  return ext <= it->ext_high ? const_cast<VssRange*>(it) : nullptr;
}

// The same search as in_range, but through out_index, because the ranges themselves are in
// external order and their VSS values need not ascend. build_indexes must have run for a loaded
// set.
VssRange* out_range(const VssCharSet* set, uint32_t v) {
  if (!set || set->nranges == 0) return nullptr;
  VssRange** first = set->out_index;
  VssRange** last = first + set->nranges;
  VssRange** it = std::upper_bound(first, last, v, [](uint32_t x, const VssRange* r) { return x < r->vss_low; });
  if (it == first) return nullptr;
  --it;
  return v <= (*it)->vss_high ? *it : nullptr;
}

}  // namespace

namespace vssi {
VssRange* range_of_ext(const VssCharSet* set, uint32_t ext) { return in_range(set, ext); }
VssRange* range_of_vss(const VssCharSet* set, uint32_t v) { return out_range(set, v); }
}  // namespace vssi

VssRange* vss_find_in_range(uint32_t ext) { return in_range(curset, ext); }
VssRange* vss_find_in_range_id(int set, uint32_t ext) { return in_range(vssi::set_by_number(vssi::table, set), ext); }
VssRange* vss_find_out_range(uint32_t v) { return out_range(curset, v); }
VssRange* vss_find_out_range_id(int set, uint32_t v) { return out_range(vssi::set_by_number(vssi::table, set), v); }

VssRange* vss_find_i_range(uint32_t intrinsic, int font) {
  if (!curset || curset->nranges == 0) return nullptr;
  VssRange** first = curset->intr_index;
  VssRange** last = first + curset->nranges;
  VssRange** it = std::upper_bound(first, last, std::make_pair(font, intrinsic),
                                   [](const std::pair<int, uint32_t>& key, const VssRange* r) {
                                     if (key.first != r->font) return key.first < r->font;
                                     return key.second < r->intr_low;
                                   });
  if (it == first) return nullptr;
  --it;
  // Stepping back can land in another font. If font 1 holds 1-255 and font 2 starts at 500, the
  // key (2, 10) arrives at font 1's range, and only the font test rejects it.
  if ((*it)->font != font || intrinsic > (*it)->intr_high) return nullptr;
  return *it;
}

// Tries the set that answered last, then the current set, then the others in table order, since
// neighbouring characters tend to share a set. If several sets hold the value, the answer
// therefore depends on earlier calls. Either output pointer may be null; when nothing is found the
// outputs are set to null and the result is -1.
int vss_find_vss(uint32_t v, VssCharSet** set_out, VssRange** range_out) {
  // Kept as a number and not as a pointer, so it is looked up again in whatever table is in force
  // at each call.
  static int last_set = -1;
  const VssSetTable* t = vssi::table;
  auto answer = [&](VssCharSet* s, VssRange* r) {
    last_set = s->number;
    if (set_out) *set_out = s;
    if (range_out) *range_out = r;
    return static_cast<int>(s->number);
  };
  VssCharSet* tried_last = vssi::set_by_number(t, last_set);
  if (tried_last && tried_last->number == last_set) {
    if (VssRange* r = out_range(tried_last, v)) return answer(tried_last, r);
  }
  if (curset && curset != tried_last) {
    if (VssRange* r = out_range(curset, v)) return answer(curset, r);
  }
  for (int k = 0; t && k < t->nsets; ++k) {
    VssCharSet* s = t->sets[k];
    if (!s || s == tried_last || s == curset) continue;
    // Counts one per set searched in this loop; a hit in either shortcut above adds nothing.
    ++vssi::vss_find_vss_searches;
    if (VssRange* r = out_range(s, v)) return answer(s, r);
  }
  if (set_out) *set_out = nullptr;
  if (range_out) *range_out = nullptr;
  return -1;
}

// The results are GDI character set numbers. 0 is a real answer (ANSI_CHARSET), while 1
// (DEFAULT_CHARSET) stands for an unknown code page, and vss_get_win32charset tests for that 1.
int vss_codepage2charset(unsigned codepage) {
  switch (codepage) {
    case 874: return 222;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    case 1250: return 238;
    case 1251: return 204;
    case 1252: return 0;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1258: return 163;
    case 1361: return 130;
    default: return 1;
  }
}

int vss_locale2charset(const char* name) {
  static const struct {
    const char* name;
    int charset;
  } names[] = {{"THAI", 222},       {"SJIS", 128},    {"GB", 134},     {"KSC", 129},        {"BIG5", 136},
               {"EASTEUROPE", 238}, {"RUSSIAN", 204}, {"ISO", 0},      {"GREEK", 161},      {"TURKISH", 162},
               {"HEBREW", 177},     {"ARABIC", 178},  {"BALTIC", 186}, {"VIETNAMESE", 163}, {"JOHAB", 130}};
  if (!name) return 1;
  for (const auto& n : names)
    if (strcmp(n.name, name) == 0) return n.charset;
  return 1;
}

// The current set's own value wins unless it is 1, the unknown value; only then does the LOCALE
// variable decide.
int vss_get_win32charset() {
  if (curset && curset->win_charset != 1) return curset->win_charset;
  // LOCALE is read once, at the first call that needs it, and later changes to it go unnoticed. No
  // result of vss_locale2charset is negative, so -1 can mark the value as not yet read.
  static int from_locale = -1;
  if (from_locale < 0) from_locale = vss_locale2charset(getvar("LOCALE"));
  return from_locale;
}

int VSSget_nsets() { return vssi::table ? vssi::table->nsets : 0; }
VssCharSet* VSSget_setinfo(int set) { return vssi::set_by_number(vssi::table, set); }
int VSSget_charinfo(uint32_t v) { return vss_find_vss(v, nullptr, nullptr); }

// Values up to 155 answer as themselves in font 1 before any range is consulted. Ranges are tried
// before placeholders, so a placeholder value that the current set maps is reported as that
// character. On failure info is left untouched.
int VSSvsswc_charinfo(VssCharInfo* info, uint32_t v) {
  if (v <= 155) {
    *info = {1, 1, v, v};
    return 0;
  }
  if (VssRange* r = vss_find_out_range(v)) {
    uint32_t intrinsic = calc_vss_intrinsic(r, v);
    *info = {r->font, static_cast<uint16_t>(intrinsic < 256 ? 1 : 2), intrinsic, calc_out(r, v)};
    return 0;
  }
  // A placeholder has no character of its own and is described as a blank, code 32 in font 1.
  if (VSSis_placeholder(v)) {
    *info = {1, 1, 32, 32};
    return 0;
  }
  vss_error("VSSvsswc_charinfo", VSS_WARNING, VSS_E_VSSCONV, v);
  return -1;
}

int VSSvssmb_charinfo(VssCharInfo* info, const char* p) {
  uint32_t wc;
  if (vssi::take_char(vssi::ub(p), SIZE_MAX, &wc) < 0) {
    vss_error("VSSvssmb_charinfo", VSS_WARNING, VSS_E_INCOMPLETE);
    return -1;
  }
  return VSSvsswc_charinfo(info, wc);
}

// In the ISO case any code is accepted without a range check. On failure info is still filled,
// with a blank in font 1 and the original code, so a caller that ignores the -1 has something to
// show.
int VSSextwc_charinfo(VssCharInfo* info, uint32_t ext) {
  if (vssi::is_iso88591) {
    *info = {1, 1, ext, ext};
    return 0;
  }
  if (VssRange* r = vss_find_in_range(ext)) {
    uint32_t intrinsic = calc_ext_intrinsic(r, ext);
    *info = {r->font, static_cast<uint16_t>(intrinsic < 256 ? 1 : 2), intrinsic, ext};
    return 0;
  }
  vss_error("VSSextwc_charinfo", VSS_WARNING, VSS_E_VSSCONV, ext);
  *info = {1, 1, 32, ext};
  return -1;
}

int VSSextmb_charinfo(VssCharInfo* info, const char* p) {
  // The first byte alone is the fallback: it is used when the locale is ISO, when there is no
  // current set, or when no range accepts the bytes at p.
  uint32_t code = vssi::ub(p)[0];
  if (!vssi::is_iso88591 && curset) {
    uint32_t decoded;
    if (VSSdecode_extmb(curset->number, p, 4, &decoded) > 0) code = decoded;
  }
  return VSSextwc_charinfo(info, code);
}

// The two shortcuts ignore the font, and only the range lookup uses it. The failure value is
// 0xFFFFFFFF because 0 can be a proper result of the shortcuts.
uint32_t VSSchval2vsswc(uint32_t intrinsic, int font) {
  if (vssi::is_iso88591 && intrinsic < 256) return intrinsic;
  if (vssi::is_ldc_or_cf(intrinsic)) return intrinsic;
  if (VssRange* r = vss_find_i_range(intrinsic, font)) return calc_vss_from_intrinsic(r, intrinsic);
  vss_error("VSSchval2vsswc", VSS_WARNING, VSS_E_INTRCONV, intrinsic, curset ? curset->number : -1);
  return 0xFFFFFFFFu;
}

int VSSchval2vssmb(uint32_t intrinsic, int font, char* buffer) {
  uint32_t v = VSSchval2vsswc(intrinsic, font);
  if (v == 0xFFFFFFFFu) return -1;
  return VSSwc2mbs(buffer, v);
}

// The callback sees the ranges in external order and stops the walk by returning 0. Stopping early
// still gives 0; -1 means only a missing set or callback.
int VSSenum_charset_n(int set, int (*callback)(uint16_t, uint16_t, uint32_t, uint32_t)) {
  const VssCharSet* s = vssi::set_by_number(vssi::table, set);
  if (!s || !callback) return -1;
  for (uint16_t k = 0; k < s->nranges; ++k) {
    const VssRange* r = &s->ranges[k];
    if (!callback(static_cast<uint16_t>(r->ext_low), static_cast<uint16_t>(r->ext_high), calc_in(r, r->ext_low),
                  calc_in(r, r->ext_high)))
      break;
  }
  return 0;
}

int VSSenum_charset(int (*callback)(uint16_t, uint16_t, uint32_t, uint32_t)) {
  return curset ? VSSenum_charset_n(curset->number, callback) : -1;
}

// Values of the current locale.
uint32_t VSSmin() { return vssi::locale.vss_limits[VSS_LIM_DBMIN]; }
uint32_t VSSmax() { return vssi::locale.vss_limits[VSS_LIM_DBMAX]; }
uint32_t VSSfmin() { return vssi::locale.vss_limits[VSS_LIM_FMIN]; }
uint32_t VSSfmax() { return vssi::locale.vss_limits[VSS_LIM_FMAX]; }
// The single-byte group starts at index 4, so this reads vss_limits[4] and VSS_1B_fmax reads
// vss_limits[7].
uint32_t VSS_1B_min() { return vssi::locale.vss_limits[VSS_LIM_1B + VSS_LIM_DBMIN]; }
uint32_t VSS_1B_max() { return vssi::locale.vss_limits[VSS_LIM_1B + VSS_LIM_DBMAX]; }
uint32_t VSS_1B_fmin() { return vssi::locale.vss_limits[VSS_LIM_1B + VSS_LIM_FMIN]; }
uint32_t VSS_1B_fmax() { return vssi::locale.vss_limits[VSS_LIM_1B + VSS_LIM_FMAX]; }
int VSSbidi_locale() { return (vssi::locale.flags & VSS_LOC_BIDI) ? 1 : 0; }
int VSSis_iso88591() { return vssi::is_iso88591 ? 1 : 0; }
// Hands out the address of the live record, so a later change of locale shows through a pointer
// the caller has kept.
const VssLocale* VSSget_locale() { return &vssi::locale; }
