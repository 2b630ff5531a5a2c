// The directory interface library over OpenLDAP's client library: objects
// bound by path with a simple bind, attributes typed by the server's
// subschema, changes, children, and searches whose rows are kept here so
// that they can be walked forward and back. Passwords go to the bind and
// nowhere else.
#include <ldap.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ads/api/ads.h"

namespace {

using namespace ads;

// ---- texts ----

std::string to_utf8(const wchar_t* w) {
  // A null pointer gives an empty string, so callers can pass optional texts such as the filter,
  // user and password straight through without a check.
  std::string out;
  if (w == nullptr) return out;
  for (; *w != 0; ++w) {
    // Each wchar_t is taken as one whole code point, and shifts bind tighter than the OR below.
    // U+00E9 shows the two-byte case: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give
    // 0xA9.
    const uint32_t c = static_cast<uint32_t>(*w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Bytes that are not UTF-8 are taken as Latin-1 characters.
std::wstring from_utf8(const char* s, size_t n) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    // The number of continuation bytes that the lead byte announces; 0 means plain ASCII.
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A byte from 0x80 to 0xBF cannot start a character. The -1 makes the check below fail, so it
    // goes out as Latin-1.
    if (c >= 0x80 && more == 0) more = -1;
    uint32_t v = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
    bool ok = more >= 0 && i + static_cast<size_t>(more) < n + (more == 0 ? 1 : 0);
    for (int k = 1; ok && k <= more; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) ok = false;
      else v = v << 6 | (p[i + k] & 0x3F);
    }
    // Only the lead byte is consumed on failure, so decoding resumes at the very next byte and
    // nothing is lost. The bytes E9 74 announce three bytes but end after two: E9 becomes U+00E9,
    // then 74 is read afresh as "t".
    if (!ok) {
      out += static_cast<wchar_t>(c);
      ++i;
    } else {
      out += static_cast<wchar_t>(v);
      i += static_cast<size_t>(more) + 1;
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- memory handed to the caller, released with FreeADsMem ----

// Everything one answer holds: its texts, value arrays and bytes.
struct Block {
  // These are deques because adding at the end never moves elements already there. Value and
  // AttrInfo hold bare pointers into these strings, and short strings keep their characters inside
  // the object, so a vector that grew would leave those pointers dangling.
  std::deque<std::wstring> texts;
  std::deque<std::string> bytes;
  std::deque<std::vector<Value>> values;
  // The exception is a plain vector, because the caller walks it as an array. Its address may be
  // taken only after the last element has been added.
  std::vector<AttrInfo> attributes;
};
// The key is the very address the caller received, so that address alone is enough to find and
// destroy the whole block.
std::unordered_map<void*, std::unique_ptr<Block>>& handed_out() {
  static std::unordered_map<void*, std::unique_ptr<Block>> blocks;
  return blocks;
}
// The address points into the block. Moving the unique_ptr moves only ownership and leaves the
// block where it is, so an address taken beforehand stays good.
void* hand_out(std::unique_ptr<Block> block, void* address) {
  handed_out()[address] = std::move(block);
  return address;
}

// ---- attribute types from the subschema ----

struct AttrType {
  std::vector<std::string> names;
  std::string sup, equality, syntax;
};

// One attribute type description: "( oid NAME 'n' SUP s EQUALITY m SYNTAX o{len} ... )".
AttrType parse_attribute_type(const std::string& text) {
  // The text is first cut into tokens: parentheses stand alone and a quoted text stays whole,
  // spaces included. A quoted token keeps its opening quote, so a description reading 'SUP' can
  // never equal the keyword SUP.
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '(' || c == ')') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      // A text without its closing quote runs to the end of the description.
      tokens.push_back("'" + text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      size_t end = i;
      while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0 && text[end] != '(' &&
             text[end] != ')')
        ++end;
      tokens.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  AttrType t;
  // The value of a keyword: one token, or a parenthesised list.
  auto take = [&](size_t& i) {
    // On return, i stands past the value, closing parenthesis included. The "$" that separates
    // names in a list is dropped.
    std::vector<std::string> out;
    if (i >= tokens.size()) return out;
    if (tokens[i] == "(") {
      for (++i; i < tokens.size() && tokens[i] != ")"; ++i)
        if (tokens[i] != "$") out.push_back(tokens[i]);
      ++i;
    } else {
      out.push_back(tokens[i++]);
    }
    return out;
  };
  auto unquote = [](const std::string& s) { return !s.empty() && s[0] == '\'' ? s.substr(1) : s; };
  // Tokens 0 and 1 are the opening parenthesis and the OID, so keywords start at 2.
  for (size_t i = 2; i < tokens.size();) {
    const std::string key = tokens[i++];
    // These stand alone. Calling take() for them would swallow the keyword that follows and put
    // the rest of the loop out of step.
    if (key == "SINGLE-VALUE" || key == "COLLECTIVE" || key == "NO-USER-MODIFICATION" || key == "OBSOLETE" ||
        key == ")")
      continue;
    // The value is taken for unknown keywords too, such as DESC or ORDERING, so that the next
    // token read is a keyword again.
    const std::vector<std::string> v = take(i);
    if (key == "NAME") {
      // Names are kept in lower case, as is SUP, because attribute names ignore case and both
      // serve as map keys. EQUALITY keeps its case, since type_of_syntax compares it exactly.
      for (const auto& n : v) t.names.push_back(lower(unquote(n)));
    } else if (!v.empty()) {
      if (key == "SUP") t.sup = lower(v[0]);
      if (key == "EQUALITY") t.equality = v[0];
      if (key == "SYNTAX") t.syntax = v[0];
    }
  }
  return t;
}

// Takes a syntax OID with an optional length bound, for example one ending in ".15{64}": the part
// before the brace gives syntax 15 and the part after it gives length 64. Without a brace, substr
// with npos keeps the whole text and the length is 0.
Type type_of_syntax(const std::string& syntax_with_length, const std::string& equality) {
  const size_t brace = syntax_with_length.find('{');
  const std::string syntax = syntax_with_length.substr(0, brace);
  const long length = brace != std::string::npos ? std::atol(syntax_with_length.c_str() + brace + 1) : 0;
  const std::string prefix = "1.3.6.1.4.1.1466.115.121.1.";
  // An empty syntax or one outside this OID arc has no known type. take_values then hands its
  // values over as raw bytes.
  if (syntax.compare(0, prefix.size(), prefix) != 0) return kTypeInvalid;
  const int n = std::atoi(syntax.c_str() + prefix.size());
  const bool exact = equality == "caseExactMatch" || equality == "caseExactIA5Match";
  switch (n) {
    case 12: return kTypeDnString;
    case 15:
    case 26: return exact ? kTypeCaseExactString : kTypeCaseIgnoreString;
    case 44: return kTypePrintableString;
    case 36: return kTypeNumericString;
    case 38: return kTypeObjectClass;
    case 7: return kTypeBoolean;
    // An integer whose length bound passes ten digits does not fit 32 bits.
    case 27: return length > 10 ? kTypeLargeInteger : kTypeInteger;
    case 24:
    case 53: return kTypeUtcTime;
    case 40: return kTypeOctetString;
    default: return kTypeInvalid;
  }
}

using Schema = std::map<std::string, Type>;

Schema build_schema(const std::vector<AttrType>& types) {
  // The pointers refer to elements of the caller's vector, which does not change while this map
  // lives.
  std::map<std::string, const AttrType*> by_name;
  for (const auto& t : types)
    for (const auto& n : t.names) by_name[n] = &t;
  Schema schema;
  for (const auto& t : types) {
    std::string syntax = t.syntax, equality = t.equality;
    const AttrType* p = &t;
    // An attribute type may leave its syntax or matching rule to its supertype, so the SUP chain
    // is climbed until both are found. The nearest definition wins, since only empty fields are
    // filled. The depth limit ends the walk if the server's types refer to each other in a circle.
    for (int depth = 0; depth < 16 && (syntax.empty() || equality.empty()) && !p->sup.empty(); ++depth) {
      auto it = by_name.find(p->sup);
      if (it == by_name.end()) break;
      p = it->second;
      if (syntax.empty()) syntax = p->syntax;
      if (equality.empty()) equality = p->equality;
    }
    const Type type = type_of_syntax(syntax, equality);
    // Every alias gets its own entry, so cn and commonName both lead to the same type.
    for (const auto& n : t.names) schema[n] = type;
  }
  return schema;
}

// ---- connections ----

struct Connection {
  LDAP* ld = nullptr;
  std::string uri;
  // The handle belongs to this struct. Objects share the connection through shared_ptr, so the
  // server is unbound when the last of them goes, and on any early return while opening.
  ~Connection() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

std::map<std::string, Schema>& schemas() {
  static std::map<std::string, Schema> cache;
  return cache;
}

// The subschema of the server, read once per server.
const Schema& schema_of(Connection& c) {
  // Returning a reference is sound because a std::map does not move its entries when others are
  // added.
  auto it = schemas().find(c.uri);
  if (it != schemas().end()) return it->second;
  // Used when the root entry does not name its subschema.
  std::string base = "cn=Subschema";
  // The client library takes the attribute names as char*, not const char*, hence the writable
  // arrays.
  char root_attrs0[] = "subschemaSubentry";
  char* root_attrs[] = {root_attrs0, nullptr};
  LDAPMessage* res = nullptr;
  if (ldap_search_ext_s(c.ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", root_attrs, 0, nullptr, nullptr, nullptr, 0,
                        &res) == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(c.ld, res)) {
      berval** v = ldap_get_values_len(c.ld, e, "subschemaSubentry");
      if (v != nullptr && v[0] != nullptr) base.assign(v[0]->bv_val, v[0]->bv_len);
      ldap_value_free_len(v);
    }
  }
  ldap_msgfree(res);
  res = nullptr;
  std::vector<AttrType> types;
  // This is an operational attribute, which a server returns only when it is asked for by name.
  char attrs0[] = "attributeTypes";
  char* attrs[] = {attrs0, nullptr};
  if (ldap_search_ext_s(c.ld, base.c_str(), LDAP_SCOPE_BASE, "(objectClass=subschema)", attrs, 0, nullptr, nullptr,
                        nullptr, 0, &res) == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(c.ld, res)) {
      berval** v = ldap_get_values_len(c.ld, e, "attributeTypes");
      for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
        types.push_back(parse_attribute_type(std::string(v[i]->bv_val, v[i]->bv_len)));
      ldap_value_free_len(v);
    }
  }
  ldap_msgfree(res);
  return schemas()[c.uri] = build_schema(types);
}

// Looks the name up in lower case. A name with an option, such as "userCertificate;binary", has no
// entry of its own and so comes out as kTypeInvalid, which means raw bytes.
Type type_of(Connection& c, const std::string& attribute) {
  const Schema& s = schema_of(c);
  auto it = s.find(lower(attribute));
  return it != s.end() ? it->second : kTypeInvalid;
}

// ---- values ----

int day_of_week(int y, int m, int d) {
  // Sakamoto's method: 0 = Sunday.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day at the end. For 29
  // February 2024, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29 = 2545; modulo 7
  // that is 4, a Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

// "YYYYMMDDHHMMSS[.fff]Z" (generalized time) or "YYMMDDHHMMSSZ" (UTC time).
SystemTime parse_time(const std::string& s) {
  SystemTime t{};
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])) != 0) ++digits;
  // Reads n digits at a position, or gives 0 if the leading run of digits does not reach that far,
  // so fields that were left out become zero.
  auto num = [&](size_t at, size_t n) { return at + n <= digits ? std::atoi(s.substr(at, n).c_str()) : 0; };
  size_t at = 0;
  if (digits == 12 || digits == 10) {
    const int yy = num(0, 2);
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950.
    t.year = static_cast<uint16_t>(yy < 50 ? 2000 + yy : 1900 + yy);
    at = 2;
  } else {
    t.year = static_cast<uint16_t>(num(0, 4));
    at = 4;
  }
  t.month = static_cast<uint16_t>(num(at, 2));
  t.day = static_cast<uint16_t>(num(at + 2, 2));
  t.hour = static_cast<uint16_t>(num(at + 4, 2));
  t.minute = static_cast<uint16_t>(num(at + 6, 2));
  t.second = static_cast<uint16_t>(num(at + 8, 2));
  if (digits < s.size() && (s[digits] == '.' || s[digits] == ',')) {
    std::string frac = s.substr(digits + 1, 3);
    while (frac.size() < 3) frac += '0';
    t.milliseconds = static_cast<uint16_t>(std::atoi(frac.c_str()));
  }
  // Besides sparing a senseless result, the check protects the table in day_of_week: month 0 would
  // give index -1.
  if (t.month >= 1 && t.month <= 12) t.day_of_week = static_cast<uint16_t>(day_of_week(t.year, t.month, t.day));
  return t;
}

std::string format_time(const SystemTime& t) {
  // Forty bytes are enough even if each field had five digits: six fields, a dot, the
  // milliseconds, the Z and the terminator make 38.
  char buf[40];
  if (t.milliseconds != 0)
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u.%03uZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds);
  else
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02uZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// The values of one attribute, taken into a block.
std::vector<Value>& take_values(Block& b, Type type, berval** bv) {
  // The result is a reference into a deque, so it and its data() stay valid while further
  // attributes are taken into the same block.
  std::vector<Value>& out = b.values.emplace_back();
  for (int i = 0; bv != nullptr && bv[i] != nullptr; ++i) {
    // The copy gives the bytes a terminating zero, which a berval does not promise and strtoll
    // relies on.
    const std::string raw(bv[i]->bv_val, bv[i]->bv_len);
    Value v{};
    v.type = type;
    switch (type) {
      case kTypeDnString:
      case kTypeCaseExactString:
      case kTypeCaseIgnoreString:
      case kTypePrintableString:
      case kTypeNumericString:
      case kTypeObjectClass:
        v.text = b.texts.emplace_back(from_utf8(raw.data(), raw.size())).c_str();
        break;
      case kTypeBoolean: v.integer = raw == "TRUE" ? 1 : 0; break;
      // A number past the signed range keeps its low 32 bits instead of being clamped:
      // "2147483650" becomes -2147483646.
      case kTypeInteger: v.integer = static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(raw.c_str(), nullptr, 10))); break;
      case kTypeLargeInteger: v.large = std::strtoll(raw.c_str(), nullptr, 10); break;
      case kTypeUtcTime: v.time = parse_time(raw); break;
      default: {
        // Other types keep their bytes untouched, zeros included, so the length must be used and
        // not a terminator.
        const std::string& kept = b.bytes.emplace_back(raw);
        v.length = static_cast<uint32_t>(kept.size());
        v.bytes = reinterpret_cast<const uint8_t*>(kept.data());
      }
    }
    out.push_back(v);
  }
  return out;
}

// A value in the form the server takes.
std::string value_text(const Value& v) {
  switch (v.type) {
    case kTypeDnString:
    case kTypeCaseExactString:
    case kTypeCaseIgnoreString:
    case kTypePrintableString:
    case kTypeNumericString:
    case kTypeObjectClass: return to_utf8(v.text);
    // The LDAP boolean syntax allows just these two words, in capitals.
    case kTypeBoolean: return v.integer != 0 ? "TRUE" : "FALSE";
    case kTypeInteger: return std::to_string(v.integer);
    case kTypeLargeInteger: return std::to_string(v.large);
    case kTypeUtcTime: return format_time(v.time);
    default: return std::string(reinterpret_cast<const char*>(v.bytes), v.length);
  }
}

// LDAP modifications of an attribute array, with the storage they point
// into.
struct Mods {
  // The client library follows bare pointers through all of this, so the deques matter: growth
  // must not move an element that is already pointed to. For the same reason this object must
  // outlive the LDAP call and must not be copied, as a copy would still point into the original.
  std::deque<std::string> names, texts;
  std::deque<berval> bervals;
  std::deque<std::vector<berval*>> lists;
  std::deque<LDAPMod> mods;
  std::vector<LDAPMod*> array;
  Mods(const AttrInfo* attributes, uint32_t count, bool add) {
    for (uint32_t i = 0; i < count; ++i) {
      const AttrInfo& a = attributes[i];
      LDAPMod& m = mods.emplace_back();
      int op = LDAP_MOD_REPLACE;
      if (add || a.control == kAppend) op = LDAP_MOD_ADD;
      // kDelete removes the listed values, while kClear removes the whole attribute. The
      // difference lies in the value list built below.
      if (a.control == kClear || a.control == kDelete) op = LDAP_MOD_DELETE;
      // The flag makes the library read mod_bvalues, with explicit lengths. Values may contain
      // zero bytes, so C strings would not do.
      m.mod_op = op | LDAP_MOD_BVALUES;
      m.mod_type = names.emplace_back(to_utf8(a.name)).data();
      std::vector<berval*>& list = lists.emplace_back();
      if (a.control != kClear) {
        for (uint32_t k = 0; k < a.count; ++k) {
          const std::string& t = texts.emplace_back(value_text(a.values[k]));
          berval& bv = bervals.emplace_back();
          bv.bv_len = t.size();
          bv.bv_val = const_cast<char*>(t.data());
          list.push_back(&bv);
        }
      }
      // The null ends the list. For kClear it is the only element, and a delete without values
      // removes the attribute entirely. data() is read after this last push, because growing the
      // vector may move its buffer.
      list.push_back(nullptr);
      m.mod_bvalues = list.data();
      array.push_back(&m);
    }
    array.push_back(nullptr);
  }
};

// ---- searches ----

struct Row {
  // Attribute names as the server spelled them, each with its raw values. Types are applied only
  // when GetColumn asks for a column.
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

struct Search {
  std::vector<Row> rows;
  long current = -1;  // -1 before the first row, rows.size() after the last
  // Index into the attributes of the current row, used by GetNextColumnName. Moving to another row
  // sets it back to 0.
  size_t next_column = 0;
};

// ---- objects ----

class Object final : public IADs, public IDirectoryObject, public IDirectorySearch {
 public:
  Object(std::shared_ptr<Connection> c, std::string dn) : c_(std::move(c)), dn_(std::move(dn)) {}

  HRESULT QueryInterface(int iid, void** out) override {
    if (out == nullptr) return kInvalidArgument;
    switch (iid) {
      // Each interface is a separate base at its own address, so the cast must come before the
      // conversion to void*. Storing plain "this" would give callers the wrong method table.
      case kIidADs: *out = static_cast<IADs*>(this); break;
      case kIidDirectoryObject: *out = static_cast<IDirectoryObject*>(this); break;
      case kIidDirectorySearch: *out = static_cast<IDirectorySearch*>(this); break;
      default: *out = nullptr; return kNoInterface;
    }
    ++refs_;
    return kOk;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Get(const wchar_t* name, wchar_t** value) override {
    if (name == nullptr || value == nullptr) return kInvalidArgument;
    *value = nullptr;
    const std::string n = to_utf8(name);
    // A second copy, since the library wants a writable name while n is still needed to read the
    // values.
    std::string attr0 = n;
    char* attrs[] = {attr0.data(), nullptr};
    LDAPMessage* res = nullptr;
    const int rc = ldap_search_ext_s(c_->ld, dn_.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                                     nullptr, nullptr, 0, &res);
    // A search that succeeds may still bring no such attribute, so success starts out as kNotFound
    // until a value is seen.
    HRESULT hr = rc == LDAP_SUCCESS ? kNotFound : from_ldap(rc);
    if (rc == LDAP_SUCCESS) {
      if (LDAPMessage* e = ldap_first_entry(c_->ld, res)) {
        berval** v = ldap_get_values_len(c_->ld, e, n.c_str());
        if (v != nullptr && v[0] != nullptr) {
          auto b = std::make_unique<Block>();
          // Only the first value is returned, as text whatever its syntax. The caller gets the
          // address of the characters themselves and releases it with FreeADsMem.
          std::wstring& w = b->texts.emplace_back(from_utf8(v[0]->bv_val, v[0]->bv_len));
          *value = static_cast<wchar_t*>(hand_out(std::move(b), w.data()));
          hr = kOk;
        }
        ldap_value_free_len(v);
      }
    }
    ldap_msgfree(res);
    return hr;
  }

  HRESULT GetObjectAttributes(const wchar_t* const* names, uint32_t count, AttrInfo** attributes,
                              uint32_t* returned) override {
    if (attributes == nullptr || returned == nullptr) return kInvalidArgument;
    *attributes = nullptr;
    *returned = 0;
    std::vector<std::string> wanted;
    std::vector<char*> attrs;
    // A count of -1 asks for all attributes: attrs stays empty and a null list is passed, which
    // LDAP reads as every user attribute.
    if (count != static_cast<uint32_t>(-1)) {
      for (uint32_t i = 0; i < count; ++i) wanted.push_back(to_utf8(names[i]));
      // A loop of its own, because adding to wanted can move its strings and spoil pointers taken
      // earlier. ExecuteSearch does the same.
      for (auto& w : wanted) attrs.push_back(w.data());
      attrs.push_back(nullptr);
    }
    LDAPMessage* res = nullptr;
    const int rc = ldap_search_ext_s(c_->ld, dn_.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                     attrs.empty() ? nullptr : attrs.data(), 0, nullptr, nullptr, nullptr, 0, &res);
    if (rc != LDAP_SUCCESS) {
      ldap_msgfree(res);
      return from_ldap(rc);
    }
    auto b = std::make_unique<Block>();
    if (LDAPMessage* e = ldap_first_entry(c_->ld, res)) {
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(c_->ld, e, &ber); a != nullptr; a = ldap_next_attribute(c_->ld, e, ber)) {
        berval** v = ldap_get_values_len(c_->ld, e, a);
        // The first lookup for a server runs searches on this same connection. They finish before
        // returning and have results of their own, so res and e are not disturbed.
        const Type type = type_of(*c_, a);
        std::vector<Value>& values = take_values(*b, type, v);
        const std::wstring& name = b->texts.emplace_back(from_utf8(a, std::strlen(a)));
        b->attributes.push_back(AttrInfo{name.c_str(), kUpdate, type, values.data(), static_cast<uint32_t>(values.size())});
        ldap_value_free_len(v);
        ldap_memfree(a);
      }
      // The 0 leaves the buffer alone, since it belongs to the message that ldap_msgfree releases
      // next.
      ber_free(ber, 0);
    }
    ldap_msgfree(res);
    *returned = static_cast<uint32_t>(b->attributes.size());
    // With nothing to point at, the caller gets a null array, a count of 0 and success. The block
    // is freed here, so there is nothing to release.
    if (b->attributes.empty()) return kOk;
    // Read in its own statement: inside the call below, b might already have been moved from, as
    // the order of arguments is not fixed.
    AttrInfo* first = b->attributes.data();
    *attributes = static_cast<AttrInfo*>(hand_out(std::move(b), first));
    return kOk;
  }

  HRESULT SetObjectAttributes(const AttrInfo* attributes, uint32_t count, uint32_t* modified) override {
    if (modified != nullptr) *modified = 0;
    if (count == 0) return kOk;
    if (attributes == nullptr) return kInvalidArgument;
    Mods m(attributes, count, false);
    // All changes travel in one LDAP modify, which the server applies completely or not at all.
    // That is why the reported number is either 0 or the full count.
    const int rc = ldap_modify_ext_s(c_->ld, dn_.c_str(), m.array.data(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return from_ldap(rc);
    if (modified != nullptr) *modified = count;
    return kOk;
  }

  HRESULT CreateDSObject(const wchar_t* relative_name, const AttrInfo* attributes, uint32_t count,
                         IADs** child) override {
    if (child != nullptr) *child = nullptr;
    if (relative_name == nullptr || (count > 0 && attributes == nullptr)) return kInvalidArgument;
    const std::string dn = child_dn(relative_name);
    Mods m(attributes, count, true);
    const int rc = ldap_add_ext_s(c_->ld, dn.c_str(), m.array.data(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return from_ldap(rc);
    if (child != nullptr) *child = new Object(c_, dn);
    return kOk;
  }

  HRESULT DeleteDSObject(const wchar_t* relative_name) override {
    if (relative_name == nullptr) return kInvalidArgument;
    // The temporary name lives until the end of this full expression, so the pointer holds during
    // the call. LDAP deletes leaf entries only; an entry with children comes back as an error.
    const int rc = ldap_delete_ext_s(c_->ld, child_dn(relative_name).c_str(), nullptr, nullptr);
    return rc == LDAP_SUCCESS ? kOk : from_ldap(rc);
  }

  HRESULT SetSearchPreference(SearchPref* preferences, uint32_t count) override {
    if (count > 0 && preferences == nullptr) return kInvalidArgument;
    HRESULT hr = kOk;
    // A preference that is refused does not stop the loop. Each one reports its own status, the
    // accepted ones take effect, and the return value is the last failure.
    for (uint32_t i = 0; i < count; ++i) {
      SearchPref& p = preferences[i];
      p.status = kOk;
      switch (p.preference) {
        case kPrefScope:
          if (p.value == kScopeBase) scope_ = LDAP_SCOPE_BASE;
          else if (p.value == kScopeOneLevel) scope_ = LDAP_SCOPE_ONELEVEL;
          else if (p.value == kScopeSubtree) scope_ = LDAP_SCOPE_SUBTREE;
          else p.status = kInvalidArgument;
          break;
        case kPrefDerefAliases: deref_ = p.value; break;
        case kPrefChaseReferrals: referrals_ = p.value != 0; break;
        case kPrefAsynchronous:  // every search is read whole
        case kPrefSortOn: break;
        default: p.status = kInvalidArgument;
      }
      if (failed(p.status)) hr = p.status;
    }
    return hr;
  }

  HRESULT ExecuteSearch(const wchar_t* filter, const wchar_t* const* names, uint32_t count,
                        SearchHandle* search) override {
    if (search == nullptr) return kInvalidArgument;
    *search = nullptr;
    std::string f = to_utf8(filter);
    // A null or empty filter matches every entry, as each has an object class.
    if (f.empty()) f = "(objectClass=*)";
    std::vector<std::string> wanted;
    std::vector<char*> attrs;
    if (count != static_cast<uint32_t>(-1)) {
      for (uint32_t i = 0; i < count; ++i) wanted.push_back(to_utf8(names[i]));
      for (auto& w : wanted) attrs.push_back(w.data());
      attrs.push_back(nullptr);
    }
    // Both options sit on the connection, which other objects may share and may have set
    // differently, so they are written again before each search. The scope travels with the
    // request itself.
    ldap_set_option(c_->ld, LDAP_OPT_DEREF, &deref_);
    ldap_set_option(c_->ld, LDAP_OPT_REFERRALS, referrals_ ? LDAP_OPT_ON : LDAP_OPT_OFF);
    LDAPMessage* res = nullptr;
    const int rc = ldap_search_ext_s(c_->ld, dn_.c_str(), scope_, f.c_str(), attrs.empty() ? nullptr : attrs.data(),
                                     0, nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &res);
    // Any result but success, a reached size limit included, discards the entries received so far,
    // and no handle is given out.
    if (rc != LDAP_SUCCESS) {
      ldap_msgfree(res);
      return from_ldap(rc);
    }
    auto s = std::make_unique<Search>();
    for (LDAPMessage* e = ldap_first_entry(c_->ld, res); e != nullptr; e = ldap_next_entry(c_->ld, e)) {
      Row& row = s->rows.emplace_back();
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(c_->ld, e, &ber); a != nullptr; a = ldap_next_attribute(c_->ld, e, ber)) {
        auto& column = row.attributes.emplace_back(a, std::vector<std::string>());
        berval** v = ldap_get_values_len(c_->ld, e, a);
        // Names and values are copied with their lengths, because everything the library returned
        // is released before this method ends.
        for (int i = 0; v != nullptr && v[i] != nullptr; ++i) column.second.emplace_back(v[i]->bv_val, v[i]->bv_len);
        ldap_value_free_len(v);
        ldap_memfree(a);
      }
      ber_free(ber, 0);
    }
    ldap_msgfree(res);
    *search = s.get();
    // The handle is the address of the Search. Holding it by unique_ptr keeps that address fixed
    // when the vector grows.
    searches_.push_back(std::move(s));
    return kOk;
  }

  HRESULT AbandonSearch(SearchHandle search) override {
    Search* s = find(search);
    if (s == nullptr) return kInvalidArgument;
    // The rows go but the handle stays valid: later row calls answer kNoMoreRows, and
    // CloseSearchHandle is still needed to free it.
    s->rows.clear();
    s->current = -1;
    return kOk;
  }

  HRESULT GetFirstRow(SearchHandle search) override {
    Search* s = find(search);
    if (s == nullptr) return kInvalidArgument;
    // Rewinding in front of the rows lets GetNextRow do the rest, including the answer for an
    // empty result.
    s->current = -1;
    return GetNextRow(search);
  }

  HRESULT GetNextRow(SearchHandle search) override {
    Search* s = find(search);
    if (s == nullptr) return kInvalidArgument;
    const long n = static_cast<long>(s->rows.size());
    s->next_column = 0;
    // With two rows, current goes from -1 to 0, 1 and then 2, the place after the end, where it
    // stays on further calls. GetPreviousRow from there returns to row 1.
    if (s->current + 1 >= n) {
      s->current = n;
      return kNoMoreRows;
    }
    ++s->current;
    return kOk;
  }

  HRESULT GetPreviousRow(SearchHandle search) override {
    Search* s = find(search);
    if (s == nullptr) return kInvalidArgument;
    s->next_column = 0;
    // Mirrors GetNextRow: stepping back from row 0 parks at -1, so the next GetNextRow gives row 0
    // again.
    if (s->current - 1 < 0) {
      s->current = -1;
      return kNoMoreRows;
    }
    --s->current;
    return kOk;
  }

  HRESULT GetNextColumnName(SearchHandle search, wchar_t** name) override {
    Search* s = find(search);
    if (s == nullptr || name == nullptr) return kInvalidArgument;
    *name = nullptr;
    const Row* row = current_row(*s);
    // Also the answer when no row is current, before the first GetNextRow or after the last row.
    if (row == nullptr || s->next_column >= row->attributes.size()) return kNoMoreColumns;
    const std::string& n = row->attributes[s->next_column++].first;
    // Each name is a block of its own, so the caller frees every name separately with FreeADsMem.
    auto b = std::make_unique<Block>();
    std::wstring& w = b->texts.emplace_back(from_utf8(n.data(), n.size()));
    *name = static_cast<wchar_t*>(hand_out(std::move(b), w.data()));
    return kOk;
  }

  HRESULT GetColumn(SearchHandle search, const wchar_t* name, Column* column) override {
    Search* s = find(search);
    if (s == nullptr || name == nullptr || column == nullptr) return kInvalidArgument;
    *column = Column{};
    const Row* row = current_row(*s);
    if (row == nullptr) return kNoMoreRows;
    const std::string n = to_utf8(name);
    for (const auto& a : row->attributes) {
      // Attribute names ignore case. The column carries the server's spelling, not the caller's.
      if (strcasecmp(a.first.c_str(), n.c_str()) != 0) continue;
      // This block is not entered in handed_out(). It travels in column->internal, so it must be
      // released with FreeColumn and not FreeADsMem.
      auto* b = new Block;
      const Type type = type_of(*c_, a.first);
      // Sized in advance, so the addresses collected in list stay valid.
      std::vector<berval> bv(a.second.size());
      std::vector<berval*> list;
      for (size_t i = 0; i < a.second.size(); ++i) {
        bv[i].bv_len = a.second[i].size();
        bv[i].bv_val = const_cast<char*>(a.second[i].data());
        list.push_back(&bv[i]);
      }
      list.push_back(nullptr);
      // take_values copies everything, so bv and list may be locals, and the column outlives a
      // move to another row or the closing of the search.
      std::vector<Value>& values = take_values(*b, type, list.data());
      column->name = b->texts.emplace_back(from_utf8(a.first.data(), a.first.size())).c_str();
      column->type = type;
      column->values = values.data();
      column->count = static_cast<uint32_t>(values.size());
      column->internal = b;
      return kOk;
    }
    return kNotFound;
  }

  HRESULT FreeColumn(Column* column) override {
    if (column == nullptr) return kInvalidArgument;
    // Deleting null does nothing, so a column that GetColumn cleared but did not fill may be
    // passed too. The reset afterwards keeps a second call from freeing the block twice.
    delete static_cast<Block*>(column->internal);
    *column = Column{};
    return kOk;
  }

  HRESULT CloseSearchHandle(SearchHandle search) override {
    for (auto it = searches_.begin(); it != searches_.end(); ++it) {
      // Handles are only compared by address and never followed, so an unknown or closed one is
      // refused without touching its memory.
      if (it->get() == search) {
        searches_.erase(it);
        return kOk;
      }
    }
    return kInvalidArgument;
  }

 private:
  // Private, so that Release is the only way to destroy an object; it cannot live on the stack or
  // be deleted from outside.
  ~Object() = default;

  // The name is joined as it stands, so it must already be escaped as a DN: "cn=a" under "dc=x"
  // gives "cn=a,dc=x". Under the root, whose name is empty, it is used alone.
  std::string child_dn(const wchar_t* relative_name) const {
    std::string dn = to_utf8(relative_name);
    if (!dn_.empty()) dn += "," + dn_;
    return dn;
  }
  // Knows only searches started by this object; a handle from another object gives null.
  Search* find(SearchHandle h) {
    for (auto& s : searches_)
      if (s.get() == h) return s.get();
    return nullptr;
  }
  static const Row* current_row(const Search& s) {
    return s.current >= 0 && s.current < static_cast<long>(s.rows.size()) ? &s.rows[static_cast<size_t>(s.current)]
                                                                           : nullptr;
  }

  std::shared_ptr<Connection> c_;
  std::string dn_;
  // Starts at 0: the first reference is the one QueryInterface takes.
  uint32_t refs_ = 0;
  // Used by each later ExecuteSearch. Changing a preference does not affect rows already read.
  int scope_ = LDAP_SCOPE_SUBTREE;
  int deref_ = LDAP_DEREF_NEVER;
  bool referrals_ = false;
  std::vector<std::unique_ptr<Search>> searches_;
};

// "LDAP://[server/]dn": the server's URI (empty: the client library's
// default, LDAPURI or ldap.conf) and the distinguished name ("RootDSE" is
// the root). A server of the form "%2F..." is an escaped ldapi socket path,
// any other "host[:port]".
bool parse_path(const std::string& path, std::string* uri, std::string* dn, bool* root) {
  if (strncasecmp(path.c_str(), "LDAP://", 7) != 0) return false;
  std::string rest = path.substr(7);
  std::string server;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    server = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
  }
  if (server.empty()) uri->clear();
  else if (strncasecmp(server.c_str(), "%2F", 3) == 0) *uri = "ldapi://" + server;
  else *uri = "ldap://" + server;
  *root = strcasecmp(rest.c_str(), "RootDSE") == 0;
  *dn = *root ? std::string() : rest;
  return true;
}

HRESULT open_object(const wchar_t* path, const wchar_t* user, const wchar_t* password, int iid, void** out) {
  if (out == nullptr) return kInvalidArgument;
  *out = nullptr;
  std::string uri, dn;
  bool root = false;
  if (path == nullptr || !parse_path(to_utf8(path), &uri, &dn, &root)) return kBadPath;
  // Shared from the start, so every failing return below closes the handle by itself.
  auto c = std::make_shared<Connection>();
  c->uri = uri;
  // The default server: LDAPURI as it is now (the client library reads
  // its environment once per process), else ldap.conf's.
  const char* default_uri = std::getenv("LDAPURI");
  int rc = ldap_initialize(&c->ld, !uri.empty() ? uri.c_str() : default_uri != nullptr && *default_uri != '\0' ? default_uri : nullptr);
  if (rc != LDAP_SUCCESS) return from_ldap(rc);
  const int version = LDAP_VERSION3;
  // ldap_initialize only prepares the handle. The bind is the first step that connects, so the
  // options have to be set before it.
  ldap_set_option(c->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(c->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Ten seconds is the limit for reaching the server, not for the operations that follow.
  timeval timeout{10, 0};
  ldap_set_option(c->ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  const std::string who = to_utf8(user), secret = to_utf8(password);
  berval cred;
  // cred points into secret, which therefore has to live until the bind returns.
  cred.bv_val = const_cast<char*>(secret.data());
  cred.bv_len = secret.size();
  rc = ldap_sasl_bind_s(c->ld, who.empty() ? nullptr : who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                        nullptr);
  if (rc != LDAP_SUCCESS) return from_ldap(rc);
  // The object must exist to be bound.
  char none[] = LDAP_NO_ATTRS;
  // LDAP_NO_ATTRS asks for the entry without its attributes, as only the result code matters here.
  char* attrs[] = {none, nullptr};
  LDAPMessage* res = nullptr;
  rc = ldap_search_ext_s(c->ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr, nullptr,
                         0, &res);
  ldap_msgfree(res);
  if (rc != LDAP_SUCCESS) return from_ldap(rc);
  auto* o = new Object(c, dn);
  const HRESULT hr = o->QueryInterface(iid, out);
  if (failed(hr)) {
    // A refused interface leaves the count at 0, where a bare Release would wrap around. Raising
    // it to 1 first lets Release reach 0 and delete the object.
    o->AddRef();
    o->Release();
  }
  return hr;
}

}  // namespace

extern "C" {

// Without user and password the bind is anonymous.
__attribute__((visibility("default"))) HRESULT ADsGetObject(const wchar_t* path, int iid, void** object) {
  return open_object(path, nullptr, nullptr, iid, object);
}

// The unnamed fourth argument is accepted and ignored.
__attribute__((visibility("default"))) HRESULT ADsOpenObject(const wchar_t* path, const wchar_t* user,
                                                             const wchar_t* password, uint32_t, int iid,
                                                             void** object) {
  return open_object(path, user, password, iid, object);
}

__attribute__((visibility("default"))) int FreeADsMem(void* memory) {
  // Null counts as released. Otherwise the result is 1 only for an address that was handed out and
  // not yet freed; a pointer to something inside an answer gives 0. One call frees the whole
  // answer with its names, values and bytes.
  if (memory == nullptr) return 1;
  return handed_out().erase(memory) != 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int ADsErrorText(HRESULT result, char* buffer, int size) {
  const uint32_t u = static_cast<uint32_t>(result);
  const char* text = nullptr;
  // The low twelve bits carry the LDAP code: 0x31 under the server base is 49, invalid
  // credentials. The client library's own codes are negative, so they are stored without the sign
  // and negated again below.
  if ((u & 0xFFFFF000u) == kLdapServerBase) text = ldap_err2string(static_cast<int>(u & 0xFFF));
  else if ((u & 0xFFFFF000u) == kLdapClientBase) text = ldap_err2string(-static_cast<int>(u & 0xFFF));
  else if (result == kBadPath) text = "The directory path is not valid";
  else if (result == kNotFound) text = "The directory property cannot be found";
  // No text is known for the code; the buffer is left untouched.
  if (text == nullptr) return -1;
  // The full length is returned even if the copy was cut to fit. A caller can pass a null buffer
  // to measure and then provide one byte more for the terminator.
  const int n = static_cast<int>(std::strlen(text));
  if (buffer != nullptr && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  return n;
}

}  // extern "C"
