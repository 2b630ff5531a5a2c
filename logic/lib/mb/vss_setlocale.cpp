// Initialisation of the text layer and selection of a locale: the built-in
// ISO 8859-1 default, the loaded character sets and locales, the Unicode
// tables, the font list and the run-time library's locale.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_int.h"
#include "logic/lib/mb/vss_shm_int.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/lib/mb/vss_width.h"

namespace vssi {
// Brings up the text layer and switches the process between two states: a locale taken from the
// loaded tables, or the built-in ISO 8859-1 default. VSSsetlocale first runs VSSinitialize, which
// reads the sets and locales until that has succeeded once, then leaves the default, looks the
// name up and adds Unicode tables, fonts and the C library's locale. vssi::default_in_force
// records which state holds, and the set and reset functions swap the table pointer to match.
// Fatal problems end in fail_to_default, so a caller that gets -1 still has a usable locale.
bool old_bidi = false;
// Set at the end of a successful VSSinitialize, so a failed attempt is repeated in full by the
// next call.
bool initialized = false;
}  // namespace vssi

namespace {

// The base library's case changes, widths and escape sequences (str_toupper,
// str_tolower, the field widths of al_textutil.h and the label layout)
// follow this layer once it is set up.
void vss_text_upper(char* text, int n) { VSSstr_toupper(text, n); }
void vss_text_lower(char* text, int n) { VSSstr_tolower(text, n); }
// The entries are matched by position. The two wrappers above drop the char* that VSSstr_toupper
// and VSSstr_tolower return, because a function returning char* cannot stand where a void one is
// expected.
constexpr AlTextFunctions kVssText = {vss_text_upper, vss_text_lower, VSSmbs_width_n, VSSwc_width, esc_seq};

// Once set by VSSdontreadunicode it stays set for the life of the process.
bool skip_unicode = false;
bool warnings_enabled = false;
// 0 until VSSinitialize has measured it, then 1 for high byte first and 2 for low byte first.
int byte_order = 0;

// Handler in force during VSSsilent(1): it swallows everything below fatal, but a fatal error
// still prints its text and ends the process.
int silent_handler(int level, const char* text) {
  if (level == VSS_FATAL) {
    fputs(text, stderr);
    exit(1);
  }
  return 0;
}

// A key and its code. In kHomeCountries the key is itself a language code, such as "ja", not a
// Windows name.
struct Name {
  const char* windows;
  const char* code;
};

// Keys must be lower case, because windows_parts lowers the name before an exact comparison. The
// codes must be lower case too, since a missing country is made by shifting their letters to upper
// case.
const Name kLanguages[] = {
    {"english", "en"},    {"german", "de"},   {"french", "fr"},     {"italian", "it"}, {"spanish", "es"},
    {"portuguese", "pt"}, {"dutch", "nl"},    {"danish", "da"},     {"swedish", "sv"}, {"norwegian", "nb"},
    {"finnish", "fi"},    {"polish", "pl"},   {"czech", "cs"},      {"slovak", "sk"},  {"hungarian", "hu"},
    {"slovenian", "sl"},  {"croatian", "hr"}, {"romanian", "ro"},   {"russian", "ru"}, {"ukrainian", "uk"},
    {"bulgarian", "bg"},  {"greek", "el"},    {"turkish", "tr"},    {"hebrew", "he"},  {"arabic", "ar"},
    {"japanese", "ja"},   {"chinese", "zh"},  {"korean", "ko"},     {"thai", "th"},    {"vietnamese", "vi"},
    {"estonian", "et"},   {"latvian", "lv"},  {"lithuanian", "lt"},
};

// Keys are lower case for the same exact comparison. A country that is not listed makes
// windows_parts reject the whole name, so an additional spelling needs its own row, as China has.
const Name kCountries[] = {
    {"united states", "US"},
    {"united kingdom", "GB"},
    {"germany", "DE"},
    {"austria", "AT"},
    {"switzerland", "CH"},
    {"france", "FR"},
    {"belgium", "BE"},
    {"canada", "CA"},
    {"italy", "IT"},
    {"spain", "ES"},
    {"portugal", "PT"},
    {"brazil", "BR"},
    {"netherlands", "NL"},
    {"denmark", "DK"},
    {"sweden", "SE"},
    {"norway", "NO"},
    {"finland", "FI"},
    {"poland", "PL"},
    {"czech republic", "CZ"},
    {"slovakia", "SK"},
    {"hungary", "HU"},
    {"slovenia", "SI"},
    {"croatia", "HR"},
    {"romania", "RO"},
    {"russia", "RU"},
    {"ukraine", "UA"},
    {"bulgaria", "BG"},
    {"greece", "GR"},
    {"turkey", "TR"},
    {"israel", "IL"},
    {"saudi arabia", "SA"},
    {"egypt", "EG"},
    {"japan", "JP"},
    {"china", "CN"},
    {"people's republic of china", "CN"},
    {"taiwan", "TW"},
    {"korea", "KR"},
    {"thailand", "TH"},
    {"viet nam", "VN"},
    {"estonia", "EE"},
    {"latvia", "LV"},
    {"lithuania", "LT"},
    {"australia", "AU"},
    {"ireland", "IE"},
    {"luxembourg", "LU"},
    {"mexico", "MX"},
};

// Country of a language when the name gives none.
const Name kHomeCountries[] = {{"en", "US"}, {"ja", "JP"}, {"zh", "CN"}, {"ko", "KR"}, {"el", "GR"},
                               {"he", "IL"}, {"ar", "SA"}, {"cs", "CZ"}, {"da", "DK"}, {"sv", "SE"},
                               {"nb", "NO"}, {"uk", "UA"}, {"sl", "SI"}, {"et", "EE"}, {"vi", "VN"}};

// Windows code pages and the character set appended to the glibc name. The pair need not be the
// same encoding: 932 is a Shift-JIS code page but selects EUC-JP.
const struct {
  unsigned codepage;
  const char* charset;
} kCharsets[] = {{874, "TIS-620"},      {932, "EUC-JP"},      {936, "GB2312"},      {949, "EUC-KR"},
                 {950, "BIG5"},         {1250, "ISO-8859-2"}, {1251, "CP1251"},     {1252, "ISO-8859-1"},
                 {1253, "ISO-8859-7"},  {1254, "ISO-8859-9"}, {1255, "ISO-8859-8"}, {1256, "ISO-8859-6"},
                 {1257, "ISO-8859-13"}, {65001, "UTF-8"}};

// Changes only A to Z, so the result does not depend on the C locale that this code itself
// switches.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const char* lookup(const Name* table, size_t n, const std::string& key) {
  for (size_t k = 0; k < n; ++k)
    if (key == table[k].windows) return table[k].code;
  return nullptr;
}

// The language and country of a Windows locale name ("German_Germany.1252"),
// or false when the name is not of that form.
bool windows_parts(const std::string& nls, std::string* ll_cc, unsigned* codepage) {
  std::string body = nls, cp;
  size_t dot = nls.find('.');
  // Without a dot, cp stays empty and the code page is reported as 0.
  if (dot != std::string::npos) {
    body = nls.substr(0, dot);
    cp = nls.substr(dot + 1);
  }
  size_t us = body.find('_');
  std::string lang = lower(body.substr(0, us));
  const char* ll = lookup(kLanguages, sizeof kLanguages / sizeof *kLanguages, lang);
  if (!ll) return false;
  const char* cc = nullptr;
  // A country that is given but unknown is an error, while a missing one is filled in: "Japanese"
  // gives ja_JP through kHomeCountries, and "French", which has no row there, gives fr_FR from its
  // own code.
  if (us != std::string::npos) {
    cc = lookup(kCountries, sizeof kCountries / sizeof *kCountries, lower(body.substr(us + 1)));
    if (!cc) return false;
  } else {
    cc = lookup(kHomeCountries, sizeof kHomeCountries / sizeof *kHomeCountries, ll);
  }
  std::string country = cc ? cc : ll;
  if (!cc)
    for (char& c : country) c = static_cast<char>(c - 'a' + 'A');
  *ll_cc = std::string(ll) + "_" + country;
  *codepage = cp.empty() ? 0 : static_cast<unsigned>(strtoul(cp.c_str(), nullptr, 10));
  // strtoul yields 0 for these spellings, so they are mapped to the UTF-8 code page by hand.
  if (lower(cp) == "utf8" || lower(cp) == "utf-8") *codepage = 65001;
  return true;
}

// Sets the run-time library's locale: the glibc form of the name, then, for a
// Windows name whose code page has no glibc locale here, its UTF-8 form.
bool set_nls(const char* nls, std::string* tried) {
  char buffer[128];
  const char* name = VSSnls_glibc_name(nls, buffer, sizeof buffer);
  *tried = name;
  if (setlocale(LC_ALL, name)) return true;
  std::string ll_cc;
  unsigned cp = 0;
  // Code page 65001 is left out because its first attempt already was the UTF-8 form. For
  // "German_Germany.1252" the attempts are de_DE.ISO-8859-1, then de_DE.UTF-8.
  if (windows_parts(nls, &ll_cc, &cp) && cp != 65001) {
    std::string utf8 = ll_cc + ".UTF-8";
    *tried += ", " + utf8;
    if (setlocale(LC_ALL, utf8.c_str())) return true;
  }
  return false;
}

// Recomputes the limits of a single-byte set from the ISO 8859 weights of
// the external bytes 255 down to 1.
void single_byte_limits() {
  VssLocale& l = vssi::locale;
  // The VSS code of an external byte, where 0 means that the set has no character for it. Under
  // ISO 8859-1 both codes are equal and no table is needed.
  auto vss_of = [](uint32_t c) {
    uint32_t v = vssi::is_iso88591 ? c : vssi::extwc2vsswc_quiet(vssi::curset, c);
    return v;
  };
  // Starting candidates, kept unless a mapped byte weighs strictly less or strictly more. On equal
  // weights the byte met first stays.
  uint32_t min_c = 1, max_c = 247;
  for (uint32_t c = 255; c >= 1; --c) {
    if (!vss_of(c)) continue;
    if (iso_weight(static_cast<int>(c)) < iso_weight(static_cast<int>(min_c)))
      min_c = c;
    else if (iso_weight(static_cast<int>(c)) > iso_weight(static_cast<int>(max_c)))
      max_c = c;
  }
  // If the winning byte has no VSS code, the byte value itself serves as the limit.
  uint32_t min_v = vss_of(min_c) ? vss_of(min_c) : min_c;
  uint32_t max_v = vss_of(max_c) ? vss_of(max_c) : max_c;
  // The general and the one-byte limits are the same here, since every character of the set is one
  // byte long.
  l.vss_limits[VSS_LIM_DBMIN] = l.vss_limits[VSS_LIM_1B + VSS_LIM_DBMIN] = min_v;
  l.vss_limits[VSS_LIM_DBMAX] = l.vss_limits[VSS_LIM_1B + VSS_LIM_DBMAX] = max_v;
  l.ext_limits[VSS_LIM_DBMIN] = l.ext_limits[VSS_LIM_1B + VSS_LIM_DBMIN] = static_cast<uint16_t>(min_c);
  l.ext_limits[VSS_LIM_DBMAX] = l.ext_limits[VSS_LIM_1B + VSS_LIM_DBMAX] = static_cast<uint16_t>(max_c);
}

// Puts the built-in locale in force and returns -1, so error paths can return its result directly.
int fail_to_default() {
  VSSset_default_locale();
  VSSbidi_init();
  return -1;
}

}  // namespace

// Gives the glibc form of a locale name in the caller's buffer, cut to size - 1 characters. Null
// and the word "NULL" give an empty text, and a name not of the Windows form passes through
// unchanged. An unlisted code page adds no suffix, so "German" becomes de_DE.
const char* VSSnls_glibc_name(const char* nls, char* buffer, int size) {
  if (size <= 0) return "";
  buffer[0] = 0;
  if (!nls || strcmp(nls, "NULL") == 0) return buffer;
  std::string ll_cc;
  unsigned cp = 0;
  std::string out = nls;
  if (windows_parts(nls, &ll_cc, &cp)) {
    out = ll_cc;
    for (const auto& c : kCharsets)
      if (c.codepage == cp) out += std::string(".") + c.charset;
  }
  snprintf(buffer, static_cast<size_t>(size), "%s", out.c_str());
  return buffer;
}

int VSSinitialize(VssErrorHandler handler) {
  // Installed before the early return, so each call changes the handler even when the tables are
  // already read.
  vss_set_error_handler(handler);
  if (vssi::initialized) return 0;
  if (vssi::shm_linked()) {
    vssi::shm_open_store();
  } else if (vssi::trace()) {
    fprintf(stderr, "VSSsetlocale: no shared memory available\n");
    fprintf(stderr, "\tCharactersets and locales will be loaded in process memory\n");
  }
  // Makes vssi::table the loaded table again before the files are read. The -1 returned when the
  // default was not in force is harmless.
  VSSreset_default_locale();
  vssi::old_bidi = getvar("OLD_BIDI") != nullptr;
  const char* sets = GetVssOFilename();
  if (VSSread_compiled_data(sets, 0, 0) < 0) {
    std::string where = vssi::kse_path(sets);
    vss_error("VSSinitialize", VSS_FATAL, VSS_E_OPENREAD, where.c_str());
    return -1;
  }
  if (!vssi::kw_mode() && VSSread_locales(0, 0) < 0) return -1;
  // The byte stored first in memory tells the order: 0x01 for high byte first, 0x02 for low byte
  // first.
  const uint16_t probe = 0x0102;
  byte_order = reinterpret_cast<const unsigned char*>(&probe)[0] == 0x01 ? 1 : 2;
  vssi::initialized = true;
  // Done last, so the base library does not call into this layer before its tables exist.
  al_set_text_functions(&kVssText);
  return 0;
}

// Returns 0 on success, which includes an unknown name: that one ends in the built-in default. A
// null name asks for the default outright and skips the Unicode tables.
int VSSsetlocale(const char* name, VssErrorHandler handler) {
  vssi::tables_changed();
  if (VSSinitialize(handler) < 0) return fail_to_default();
  // The lookup below needs the loaded table, which the default had replaced.
  VSSreset_default_locale();
  if (!name) {
    VSSset_default_locale();
    VSSbidi_init();
    return 0;
  }
  init_iso(name);
  bool iso = strcmp(name, "ISO88591") == 0 || strcmp(name, "ISO-8859-1") == 0;
  if (VssLocale* found = VSSfind_locale(name)) {
    // A copy, because the flags and limits are changed further down and the list entry must keep
    // its loaded values. The link is cleared so that the copy does not lead into the list.
    vssi::locale = *found;
    vssi::locale.next = nullptr;
    vssi::curset = vssi::set_by_number(vssi::table, found->set_number);
    vssi::is_iso88591 = iso;
  } else {
    VSSset_default_locale();
    VSSbidi_init();
  }
  vssi::locale_set = true;
  vssi::set_error_locale_name(vssi::locale.name);
  VssCharSet* set = vssi::curset;
  if (!set || set->nranges == 0) {
    vss_error("VSSsetlocale", VSS_FATAL, VSS_E_EMPTYSET, vssi::locale.set_name, vssi::locale.name);
    return fail_to_default();
  }
  if (!skip_unicode) {
    std::string base = std::string("lib/unicode/") + set->name;
    // Cleared first, so that a failed read leaves no mapping of the previous set behind. Such a
    // failure only warns.
    vssi::pUni2Nat = vssi::pNat2Uni = nullptr;
    vssi::tables_changed();
    std::string u2n = base + ".U2N", n2u = base + ".N2U";
    if (UNIread_mapping_table(u2n.c_str(), 0, 0, 1) < 0)
      vss_error("VSSsetlocale", VSS_WARNING, VSS_E_OPENREAD, vssi::kse_path(u2n.c_str()).c_str());
    if (UNIread_mapping_table(n2u.c_str(), 0, 0, 2) < 0)
      vss_error("VSSsetlocale", VSS_WARNING, VSS_E_OPENREAD, vssi::kse_path(n2u.c_str()).c_str());
  }
  // The built-in default needs no fonts, range checks or change of the C locale.
  if (vssi::default_in_force) return 0;
  if (!vssi::kw_mode() && read_fonts(name) < 0) return fail_to_default();
  // Assumed at first, then withdrawn by the loop as soon as one range uses more than one external
  // byte.
  vssi::locale.flags |= VSS_LOC_SINGLEBYTE;
  for (uint16_t k = 0; k < set->nranges; ++k) {
    const VssRange& r = set->ranges[k];
    if (!vssi::kw_mode() && r.font > vssi::font_count()) {
      vss_error("VSSsetlocale", VSS_FATAL, VSS_E_FONTNR, r.font, set->name, vssi::locale.name);
      return fail_to_default();
    }
    if (r.ext_bytes > 1) vssi::locale.flags &= ~VSS_LOC_SINGLEBYTE;
  }
  const char* nls = strcmp(vssi::locale.nls_locale, "NULL") == 0 ? "" : vssi::locale.nls_locale;
  std::string tried;
  if (!set_nls(nls, &tried)) {
    std::string what = std::string(vssi::locale.nls_locale) + " (tried as " + tried + ")";
    vss_error("VSSsetlocale", VSS_FATAL, VSS_E_NLS, what.c_str());
    return fail_to_default();
  }
  // Must follow the LC_ALL call in set_nls, which would otherwise leave a decimal comma in number
  // formatting and parsing for some locales.
  setlocale(LC_NUMERIC, "C");
  char lang_buffer[128];
  setenv("LANG", VSSnls_glibc_name(nls, lang_buffer, sizeof lang_buffer), 1);
  if (vssi::single_byte()) single_byte_limits();
  vssi::tables_changed();
  if (vssi::trace()) fprintf(stderr, "Current locale = %s\n", vssi::locale.name);
  VSSbidi_init();
  return 0;
}

// Returns 1 when it switched and 0 when the default was already in force.
int VSSset_default_locale() {
  if (vssi::default_in_force) return 0;
  vssi::set_locale_resource("ISO-8859-1");
  vssi::locale = vssi::builtin_locale;
  vssi::locale_set = true;
  vssi::set_error_locale_name(vssi::locale.name);
  vssi::table = &vssi::builtin_table;
  vssi::curset = vssi::builtin_table.sets[0];
  vssi::is_iso88591 = true;
  init_iso_defaults();
  vssi::default_in_force = true;
  vssi::tables_changed();
  return 1;
}

// Leaves no current set, while vssi::locale keeps its old contents. A caller must therefore select
// a locale or set the default again before text is converted. Returns -1 when there was nothing to
// undo.
int VSSreset_default_locale() {
  if (!vssi::default_in_force) return -1;
  vssi::table = vssi::loaded_table;
  vssi::forget_fonts();
  vssi::curset = nullptr;
  vssi::is_iso88591 = false;
  vssi::default_in_force = false;
  vssi::tables_changed();
  return 0;
}

void VSSdontreadunicode() { skip_unicode = true; }
void VSSenablewarnings(int on) { warnings_enabled = on != 0; }

// Does nothing once warnings are enabled. Otherwise a call with 1 saves the current handler and a
// call with 0 brings it back, so the calls belong in pairs.
void VSSsilent(int on) {
  if (warnings_enabled) return;
  if (on) {
    vss_save_error_handler();
    vss_set_error_handler(silent_handler);
  } else {
    vss_restore_error_handler();
  }
}

int VSSis_shared() { return vssi::is_shared; }
// Adds bits to those already set; it cannot clear one.
void VSSset_shared(int bits) { vssi::is_shared |= bits; }
int VSSbyte_order() { return byte_order; }

// Reads the files twice: first into process memory, which shows that they are readable, then with
// the shared flag set to build the images.
int VSSload_in_shared_memory(int verbose) {
  const char* sets = GetVssOFilename();
  // The tables read are the ones the locale lines name their sets in.
  VSSreset_default_locale();
  if (VSSread_compiled_data(sets, 0, verbose) < 0 || VSSread_locales(0, verbose) < 0) {
    vss_error("VSSload_in_shared_memory", VSS_FATAL, VSS_E_OPENREAD, vssi::kse_path(sets).c_str());
    return -1;
  }
  // Without the shared area the second reading cannot succeed: keep the
  // process tables rather than forgetting them first.
  if (!vssi::shm_linked()) {
    vss_error("VSSload_in_shared_memory", VSS_WARNING, VSS_E_NOSHM);
    return -1;
  }
  vssi::forget_locales();
  VSSread_compiled_data(sets, 1, verbose);
  return VSSread_locales(1, verbose) < 0 ? -1 : 0;
}
