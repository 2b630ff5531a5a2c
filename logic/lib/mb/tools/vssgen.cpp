// vssgen: builds the text-layer data of an installation from the system's
// iconv conversion data: the compiled character-set file, the locale table,
// the font lists, the Unicode mapping tables and case tables.
//
//   vssgen <root> [release]     (release defaults to 6.2)
//   vssgen --help (or -h)       the usage on standard output
//
// writes below <root>/lib: vss_c<release>, vss_locale<release>,
// unicode/<set>.U2N and .N2U, locale/<locale> and nlsinf/<locale>. The
// binary files are written here byte by byte from their format tables, on
// their own, so that the text layer's reader and writer can be checked
// against them.
//
// VSS values of the characters: ASCII stays itself, the ISO 8859-1
// characters U+00A0-U+00FF (except U+00A4) are their one-byte values, the
// euro sign is 164; every other character of set n with external code c is
// the four-byte value 0x9B, 0x40 + n, then c as two bytes (0x20, c for
// one-byte codes), which keeps each run of external codes one range. No
// trailing byte is 0x01, which printf formats use to protect a '%'.
#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace {

struct SetSpec {
  const char* name;        // set name, also the Unicode table file name
  const char* iconv_name;  // the system's name of the code page
  const char* description;
  const char* locale;       // locale that uses the set
  const char* font1;        // font of the one-byte characters
  const char* font2;        // font of the two-byte characters, or null
  bool identity;            // external 1-255 is VSS 1-255 (the ISO 8859-1 set)
  bool case_table;          // write a case table for the locale
  const char* rtl_font;     // font of the right-to-left letters, or null
  uint32_t prefix;          // first two bytes after 0x9B for one-byte codes (0: 0x40 + set, 0x20)
  const char* rtl_locales;  // bidirectional locales of the set ("NAME:factor ..."), or null
};

const SetSpec kSets[] = {
    {"ISO88591", "ISO-8859-1", "ISO 8859-1 Latin 1, CodePage 28591", "ISO-8859-1",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", nullptr, true, false},
    {"CP1252", "CP1252", "Western European (Windows), CodePage 1252", "CP1252",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-microsoft-cp1252", nullptr, false, false},
    {"CP1250", "CP1250", "Central European (Windows), CodePage 1250", "CP1250",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-microsoft-cp1250", nullptr, false, true},
    {"CP1251", "CP1251", "Cyrillic (Windows), CodePage 1251", "CP1251",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-microsoft-cp1251", nullptr, false, true},
    {"ISO88597", "ISO-8859-7", "Greek ISO 8859-7, CodePage 28597", "GREEK",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-7", nullptr, false, true},
    {"CP932", "CP932", "Japanese Shift-JIS, CodePage 932", "SJIS",
     "-misc-fixed-medium-r-normal--14-130-75-75-c-70-jisx0201.1976-0",
     "-misc-fixed-medium-r-normal--14-130-75-75-c-140-jisx0208.1983-0", false, false},
    {"CP936", "CP936", "Simplified Chinese GBK, CodePage 936", "GBK",
     "-misc-fixed-medium-r-normal--14-130-75-75-c-70-iso8859-1",
     "-misc-fixed-medium-r-normal--14-130-75-75-c-140-gb2312.1980-0", false, false},
    // Hebrew: the letters in a font of their own, whose name marks it right
    // to left, and four-byte values 0x9B 0x30 0x21 c, where the default
    // bidi classes have them. Two locales: multibyte factor 4 (the default
    // class table) and factor 1 (a class table built from the fonts).
    {"ISO88598", "ISO-8859-8", "Hebrew ISO 8859-8, CodePage 28598", "HEBREW",
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", nullptr, false, false,
     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-8", 0x3021, "HEBREW:4 HEBREW1:1"},
};

// Extra locale names of the ISO 8859-1 set.
const char* const kIsoAliases[] = {"ISO88591", "LATIN1"};

constexpr int kUniEntries = 65535;

struct Char {
  uint32_t ext;  // external code
  int bytes;     // 1 or 2
  uint16_t ucs;  // UCS-2 value
  uint32_t vss;  // VSS value
};

struct Range {
  uint32_t ext_low, ext_high, vss_low, vss_high;
  uint16_t ext_bytes, font;
};

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "vssgen: %s\n", what.c_str());
  exit(1);
}

// One conversion of a short byte sequence: 1 converted (out holds the
// bytes), 0 not a character, -1 an incomplete sequence.
int convert(iconv_t cd, const unsigned char* in, size_t n, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char inbuf[8], outbuf[16];
  memcpy(inbuf, in, n);
  char* ip = inbuf;
  char* op = outbuf;
  size_t il = n, ol = sizeof outbuf;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r == static_cast<size_t>(-1)) return errno == EINVAL ? -1 : 0;
  if (il != 0) return 0;
  // Flush a shift state, if any.
  iconv(cd, nullptr, nullptr, &op, &ol);
  out->assign(outbuf, static_cast<size_t>(op - outbuf));
  return 1;
}

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xff);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xff);
}

void write_file(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) die("cannot create " + path + ": " + strerror(errno));
  if (fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
    die("cannot write " + path + ": " + strerror(errno));
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("cannot create " + path + ": " + strerror(errno));
}

struct SetData {
  std::vector<Char> chars;  // ascending by external code
  std::vector<uint16_t> u2n, n2u;
  std::vector<Range> ranges;
  int max_bytes = 1;
};

// The characters of a code page, as the system converts them.
SetData read_code_page(const SetSpec& spec, int number) {
  SetData d;
  d.u2n.assign(kUniEntries, 0);
  d.n2u.assign(kUniEntries, 0);
  iconv_t to_ucs = iconv_open("UCS-2BE", spec.iconv_name);
  iconv_t from_ucs = iconv_open(spec.iconv_name, "UCS-2BE");
  if (to_ucs == reinterpret_cast<iconv_t>(-1) || from_ucs == reinterpret_cast<iconv_t>(-1))
    die(std::string("the system has no conversion for ") + spec.iconv_name);
  std::vector<int> leads;
  std::string out;
  for (int c = 1; c < 256; ++c) {
    unsigned char b = static_cast<unsigned char>(c);
    int r = convert(to_ucs, &b, 1, &out);
    if (r < 0) {
      leads.push_back(c);
      d.n2u[static_cast<size_t>(c)] = 0xFFFF;
    } else if (r > 0 && out.size() == 2) {
      uint16_t u =
          static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
      d.chars.push_back({static_cast<uint32_t>(c), 1, u, 0});
      d.n2u[static_cast<size_t>(c)] = u;
    }
  }
  for (int lead : leads) {
    for (int t = 1; t < 256; ++t) {
      unsigned char b[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(t)};
      if (convert(to_ucs, b, 2, &out) <= 0 || out.size() != 2) continue;
      uint32_t code = static_cast<uint32_t>(lead * 256 + t);
      if (code >= kUniEntries) die("two-byte code beyond the Unicode table");
      uint16_t u =
          static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
      d.chars.push_back({code, 2, u, 0});
      d.n2u[code] = u;
      d.max_bytes = 2;
    }
  }
  for (uint32_t u = 1; u < kUniEntries; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    unsigned char b[2] = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    if (convert(from_ucs, b, 2, &out) <= 0 || out.empty() || out.size() > 2) continue;
    uint32_t code = static_cast<unsigned char>(out[0]);
    if (out.size() == 2) code = code * 256 + static_cast<unsigned char>(out[1]);
    d.u2n[u] = static_cast<uint16_t>(code);
  }
  iconv_close(to_ucs);
  iconv_close(from_ucs);

  // VSS values: the one-byte value of a character where VSS has one (the
  // external code that is the character's own value first), else a
  // four-byte value made of the set number and the external code.
  std::map<uint32_t, bool> taken;
  auto one_byte = [](uint16_t u) -> uint32_t {
    if (u >= 1 && u <= 0x7F) return u;
    if (u >= 0xA0 && u <= 0xFF && u != 0xA4) return u;
    if (u == 0x20AC) return 164;
    return 0;
  };
  if (spec.identity)
    for (Char& ch : d.chars) ch.vss = ch.ext;
  for (int pass = 0; pass < 2; ++pass) {
    for (Char& ch : d.chars) {
      if (ch.vss) continue;
      uint32_t v = one_byte(ch.ucs);
      if (pass == 0 && !(v && v == ch.ext)) continue;
      if (v && !taken[v]) {
        ch.vss = v;
        taken[v] = true;
        continue;
      }
      if (pass == 0) continue;
      uint32_t low16 = ch.bytes == 1 ? 0x2000 | ch.ext : ch.ext;
      uint32_t b1 = 0x40 + static_cast<uint32_t>(number);
      if (spec.prefix && ch.bytes == 1) {
        b1 = spec.prefix >> 8;
        low16 = ((spec.prefix & 0xff) << 8) | ch.ext;
      }
      if (b1 > 0xFF || (low16 & 0xff) < 2 || (low16 >> 8) < 2 || (b1 == 0x9C && (low16 >> 8) == 0x9D))
        die(std::string("no four-byte value for a character of ") + spec.name);
      ch.vss = 0x9B000000u | (b1 << 16) | low16;
    }
  }
  // Ranges: runs where external code and VSS value both go up by one.
  for (const Char& ch : d.chars) {
    uint16_t font = static_cast<uint16_t>(ch.bytes == 1 || !spec.font2 ? 1 : 2);
    if (spec.rtl_font && ch.ucs >= 0x0590 && ch.ucs <= 0x08FF) font = 2;
    if (!d.ranges.empty()) {
      Range& r = d.ranges.back();
      if (r.ext_high + 1 == ch.ext && r.vss_high + 1 == ch.vss && r.ext_bytes == ch.bytes && r.font == font &&
          (ch.vss < 256) == (r.vss_high < 256)) {
        r.ext_high = ch.ext;
        r.vss_high = ch.vss;
        continue;
      }
    }
    d.ranges.push_back({ch.ext, ch.ext, ch.vss, ch.vss, static_cast<uint16_t>(ch.bytes), font});
  }
  if (spec.identity) d.ranges = {{1, 255, 1, 255, 1, 1}};
  if (d.ranges.size() > 65535) die(std::string("too many ranges in ") + spec.name);
  return d;
}

std::string set_record(const SetSpec& spec, int number, const SetData& d) {
  std::string s;
  put16(s, static_cast<uint32_t>(number));
  put16(s, static_cast<uint32_t>(d.ranges.size()));
  put16(s, static_cast<uint32_t>(d.max_bytes));
  s += spec.name;
  s += '\0';
  s += spec.description;
  s += '\0';
  for (const Range& r : d.ranges) {
    put32(s, r.ext_low);
    put32(s, r.ext_high);
    put32(s, r.vss_low);
    put32(s, r.vss_high);
    put32(s, r.ext_low);  // intrinsic value = external code
    put32(s, r.ext_high);
    put16(s, r.ext_bytes);
    put16(s, r.font);
    put32(s, r.vss_low - r.ext_low);  // base
    put16(s, 0);                      // input kind 0: VSS = code + base
    put16(s, 0);                      // output kind 0
    put32(s, 0);
    put32(s, 0);
    s += '\0';
    s += '\0';
  }
  return s;
}

std::string uni_table(const std::vector<uint16_t>& t) {
  std::string s;
  for (uint16_t v : t) put16(s, v);
  return s;
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// A case table for a single-byte code page: the letter pairs whose case
// partners are both in the code page.
std::string case_table(const SetSpec& spec, const SetData& d) {
  std::string out =
      std::string("# Case pairs of ") + spec.description + ", made by vssgen from iconv\n(shift)\n(clear)\n";
  for (const Char& ch : d.chars) {
    if (ch.bytes != 1) continue;
    wint_t up = towupper(ch.ucs);
    if (up == ch.ucs || up > 0xFFFF) continue;
    uint16_t code = d.u2n[up];
    if (code == 0 || code > 255 || code == ch.ext) continue;
    char line[64];
    snprintf(line, sizeof line, "\\0x%02x \\0x%02x\n", ch.ext, code);
    out += line;
  }
  out += "(end)\n";
  return out;
}

// The usage; on standard output when asked for. The program links none of
// the system's libraries (it is the text layer's independent writer), so it
// reads its few arguments itself.
int usage(bool help) {
  fprintf(help ? stdout : stderr,
          "usage: vssgen <root> [release]\n"
          "Writes the character sets, locales and Unicode tables of the installation\n"
          "<root> below <root>/lib, from the system's iconv data (release default 6.2).\n");
  return help ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return usage(true);
  // An option is never a root: "vssgen -x" makes no folder "-x".
  if (argc < 2 || argc > 3 || argv[1][0] == '-' || (argc > 2 && argv[2][0] == '-')) return usage(false);
  std::string root = argv[1];
  std::string release = argc > 2 ? argv[2] : "6.2";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) die("the C.UTF-8 locale is missing");
  make_dir(root);
  make_dir(root + "/lib");
  make_dir(root + "/lib/unicode");
  make_dir(root + "/lib/locale");
  make_dir(root + "/lib/nlsinf");

  const int nsets = static_cast<int>(sizeof kSets / sizeof *kSets);
  std::string sets;
  put16(sets, 10);
  put16(sets, static_cast<uint32_t>(nsets));
  sets.append(832, '\0');
  std::string locales =
      "# VSS locales, made by vssgen from iconv.\n"
      "# name: set, NLS locale, external db min, max, forms min, max (multibyte),\n"
      "#       the same for single-byte strings, bidi, internal factor, database factor\n";
  for (int n = 0; n < nsets; ++n) {
    const SetSpec& spec = kSets[n];
    SetData d = read_code_page(spec, n);
    sets += set_record(spec, n, d);
    write_file(root + "/lib/unicode/" + spec.name + ".U2N", uni_table(d.u2n));
    write_file(root + "/lib/unicode/" + spec.name + ".N2U", uni_table(d.n2u));
    std::vector<std::string> names = {spec.locale};
    if (spec.identity) names.insert(names.end(), std::begin(kIsoAliases), std::end(kIsoAliases));
    std::string fonts = std::string(spec.font1) + " 1\n";
    if (spec.font2) fonts += std::string(spec.font2) + " 2\n";
    if (spec.rtl_font) fonts += std::string(spec.rtl_font) + " 1\n";
    if (spec.rtl_locales) {
      // name:factor pairs; the limits are the set's lowest and highest codes.
      names.clear();
      char buffer[128];
      snprintf(buffer, sizeof buffer, "%s", spec.rtl_locales);
      for (char* tok = strtok(buffer, " "); tok; tok = strtok(nullptr, " ")) {
        char* colon = strchr(tok, ':');
        if (!colon) die("bad bidirectional locale list");
        *colon = 0;
        std::string name = tok;
        locales += name + ": " + spec.name + ", NULL, 0x20, 0xfe, 0x20, 0xfe, 0x20, 0xfe, 0x20, 0xfe, 1, " +
                   (colon + 1) + ", 1\n";
        write_file(root + "/lib/locale/" + name, fonts);
      }
    }
    for (const std::string& name : names) {
      if (d.max_bytes == 1) {
        locales += name + ": " + spec.name + ", NULL\n";
      } else {
        uint32_t mb_max = 0, sb_max = 0;
        for (const Char& ch : d.chars) {
          mb_max = ch.ext > mb_max ? ch.ext : mb_max;
          if (ch.bytes == 1) sb_max = ch.ext > sb_max ? ch.ext : sb_max;
        }
        locales += name + ": " + spec.name + ", NULL, 0x20, " + hex(mb_max) + ", 0x20, " + hex(mb_max) + ", 0x20, " +
                   hex(sb_max) + ", 0x20, " + hex(sb_max) + ", 0, 4, 2\n";
      }
      write_file(root + "/lib/locale/" + name, fonts);
      if (spec.case_table) write_file(root + "/lib/nlsinf/" + name, case_table(spec, d));
    }
  }
  write_file(root + "/lib/vss_c" + release, sets);
  write_file(root + "/lib/vss_locale" + release, locales);
  return 0;
}
