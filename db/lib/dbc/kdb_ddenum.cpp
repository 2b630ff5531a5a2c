// Enumerated and set domains: the constants of a language, a value's
// description, the value of an input text or a keyword, and the range of
// values.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "logic/lib/mb/vss_text.h"

using namespace kdb_dd;

namespace {

// Translates between the stored number of an enumerated or set domain and the texts of its
// constants. get_enum_def picks the constant list of a language, and get_enum_descr and
// get_enum_const use it to go from number to description and back; keywords are looked up in the
// first language list alone. An enumeration (type E) holds one constant's value, while a set (type
// P) holds the bitwise or of several, written with '/' between the descriptions. The lookups from
// text return 0 when nothing matches, so a caller cannot tell that from a constant whose value is
// 0.
bool is_enum(const dd_domain* domain) { return domain && (domain->type == DD_TYPE_E || domain->type == DD_TYPE_P); }

// Falls back to '2' when the user environment names no language.
int current_language() {
  char language = al_base_res().language;
  return language ? language : '2';
}

std::string lowered(const char* text) {
  std::string s = text;
  if (!s.empty()) VSSstr_tolower(s.data(), static_cast<int>(s.size()));
  return s;
}

// The allowed values are the bytes of a string; null or empty allows everything. Value 0 ends the
// string and values above 255 fit no byte, so neither can be listed.
bool allowed_value(const char* allowed, uint32_t value) {
  if (!allowed || !allowed[0]) return true;
  for (const char* p = allowed; *p; ++p)
    if (static_cast<unsigned char>(*p) == value) return true;
  return false;
}

// The first of a round of matches: an equal description wins at once, else
// the first of which the input is a prefix or that is a prefix of the input.
const dd_enum_const* prefix_round(const dd_enum_lang* e, const char* allowed, const std::string& input, bool fold) {
  const dd_enum_const* first = nullptr;
  for (int k = 0; k < e->count; ++k) {
    const dd_enum_const& c = e->constants[k];
    // An empty description is skipped because it would count as a prefix of any input.
    if (!allowed_value(allowed, c.value) || !c.description[0]) continue;
    std::string d = fold ? lowered(c.description) : std::string(c.description);
    // An equal text further down still beats an earlier prefix match: input "openly" finds
    // "openly" even when "open" comes first.
    if (d == input) return &c;
    if (!first && (d.compare(0, input.size(), input) == 0 || input.compare(0, d.size(), d) == 0)) first = &c;
  }
  return first;
}

// The description in which the input occurs earliest at the start of a word.
const dd_enum_const* word_round(const dd_enum_lang* e, const char* allowed, const std::string& input, bool fold) {
  const dd_enum_const* best = nullptr;
  size_t best_at = std::string::npos;
  for (int k = 0; k < e->count; ++k) {
    const dd_enum_const& c = e->constants[k];
    if (!allowed_value(allowed, c.value)) continue;
    std::string d = fold ? lowered(c.description) : std::string(c.description);
    for (size_t at = d.find(input); at != std::string::npos; at = d.find(input, at + 1)) {
      // A hit inside a word does not count. For input "order", "reorder" is passed over, and "old
      // order" (position 4) beats "sales order" (position 6); at equal positions the earlier
      // constant stays.
      if (at != 0 && d[at - 1] != ' ') continue;
      if (at < best_at) {
        best = &c;
        best_at = at;
      }
      break;
    }
  }
  return best;
}

const dd_enum_const* keyword_const(const dd_domain* domain, const char* keyword) {
  if (!is_enum(domain) || !domain->enums || !keyword) return nullptr;
  const dd_enum_lang* e = domain->enums;
  for (int k = 0; k < e->count; ++k)
    if (std::strcmp(e->constants[k].keyword, keyword) == 0) return &e->constants[k];
  return nullptr;
}

}  // namespace

dd_enum_lang* get_enum_def(const dd_domain* domain, int language) {
  if (!is_enum(domain)) return nullptr;
  // Language -1 stands for the user's current language.
  if (language == -1) language = current_language();
  for (dd_enum_lang* e = domain->enums; e; e = e->next)
    if (e->language == language) return e;
  log_mesg(kSource, __LINE__, "get_enum_def", 0, "Language %c error in domain '%s'", language, domain->name);
  return nullptr;
}

int get_enum_descr(const dd_domain* domain, uint32_t value, char* text, int language) {
  static char own[DD_MAX_ENUM_TEXT];
  // With a null text the result goes to a private buffer, so the call serves as a test whether the
  // value exists. A caller's buffer must hold DD_MAX_ENUM_TEXT bytes.
  char* out = text ? text : own;
  const dd_enum_lang* e = get_enum_def(domain, language);
  if (!e) return 0;
  if (domain->type == DD_TYPE_E) {
    // This binary search needs the constants sorted by rising value.
    int low = 0, high = e->count - 1;
    while (low <= high) {
      int middle = (low + high) / 2;
      if (e->constants[middle].value == value) {
        std::snprintf(out, DD_MAX_ENUM_TEXT, "%s", e->constants[middle].description);
        return 1;
      }
      if (e->constants[middle].value < value)
        low = middle + 1;
      else
        high = middle - 1;
    }
    return 0;
  }
  // A set value with a bit that no constant covers is refused. With constants 1 "red", 2 "green"
  // and 4 "blue", 5 gives "red/blue", 8 fails, and 0 succeeds with an empty text.
  uint32_t all = 0;
  for (int k = 0; k < e->count; ++k) all |= e->constants[k].value;
  if (value & ~all) return 0;
  std::string joined;
  for (int k = 0; k < e->count; ++k) {
    if (!(value & e->constants[k].value)) continue;
    if (!joined.empty()) joined += '/';
    joined += e->constants[k].description;
  }
  std::snprintf(out, DD_MAX_ENUM_TEXT, "%s", joined.c_str());
  return 1;
}

uint32_t get_enum_const(const dd_domain* domain, const char* input, const char* allowed) {
  if (!input || !input[0]) return 0;
  const dd_enum_lang* e = get_enum_def(domain, -1);
  if (!e) return 0;
  if (domain->type == DD_TYPE_P) {
    uint32_t value = 0;
    std::string all = input;
    size_t start = 0;
    while (start <= all.size()) {
      size_t slash = all.find('/', start);
      std::string piece = all.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // An empty piece, as after a closing '/', is skipped; compared over zero characters it would
      // match every constant.
      if (!piece.empty())
        for (int k = 0; k < e->count; ++k)
          if (std::strncmp(e->constants[k].description, piece.c_str(), piece.size()) == 0)
            value |= e->constants[k].value;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return value;
  }
  // Four rounds from strict to loose: beginnings of descriptions before word starts inside them,
  // and for both the input as typed before the lower-case form.
  std::string exact = input, folded = lowered(input);
  const dd_enum_const* c = prefix_round(e, allowed, exact, false);
  if (!c) c = prefix_round(e, allowed, folded, true);
  if (!c) c = word_round(e, allowed, exact, false);
  if (!c) c = word_round(e, allowed, folded, true);
  return c ? c->value : 0;
}

uint32_t enum_keyw_const(const dd_domain* domain, const char* keyword) {
  const dd_enum_const* c = keyword_const(domain, keyword);
  return c ? c->value : 0;
}

dd_domain* dddomain_from_enum_keyw(const char* text, uint32_t* value) {
  if (!text) return nullptr;
  std::string name = text;
  // Splits at the last point first and moves left until a domain is found: "ab.cd.ef" is tried as
  // domain "ab.cd" with keyword "ef", then as "ab" with "cd.ef". The test point > 0 keeps point -
  // 1 from wrapping around and rules out an empty domain name.
  for (size_t point = name.rfind('.'); point != std::string::npos && point > 0; point = name.rfind('.', point - 1)) {
    dd_domain* domain = dddomain_with_read(name.substr(0, point).c_str());
    if (!domain) continue;
    if (!is_enum(domain)) return nullptr;
    const dd_enum_const* c = keyword_const(domain, name.c_str() + point + 1);
    if (!c) return nullptr;
    if (value) *value = c->value;
    return domain;
  }
  return nullptr;
}

// For an enumeration the smallest and largest constant, for a set 0 and all bits together:
// constants 1, 2 and 4 give 0 to 7. Anything else gives 0 and 0, and either result pointer may be
// null.
void get_enum_minmax(const dd_domain* domain, uint32_t* minimum, uint32_t* maximum) {
  uint32_t low = 0, high = 0;
  if (is_enum(domain) && domain->enums && domain->enums->count > 0) {
    const dd_enum_lang* e = domain->enums;
    if (domain->type == DD_TYPE_E) {
      low = high = e->constants[0].value;
      for (int k = 0; k < e->count; ++k) {
        low = std::min(low, e->constants[k].value);
        high = std::max(high, e->constants[k].value);
      }
    } else {
      for (int k = 0; k < e->count; ++k) high |= e->constants[k].value;
    }
  }
  if (minimum) *minimum = low;
  if (maximum) *maximum = high;
}
