// The locale table: reading the locale file, completing its records, lookup
// and enumeration; and the font list of the current locale.
//
// Locale file ("lib/vss_locale" + release), one locale a line:
//   name: set, NLS locale[, 4 multibyte limits[, 4 single-byte limits[, bidi[, ifactor, dfactor]]]]
// fields separated by ',', ':', ';' or blanks; '#' and '!' start comments.
// The table's image in the shared area: vss_shm_int.h.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/lib/mb/vss_int.h"
#include "logic/lib/mb/vss_shm_int.h"

namespace {

// The table is a chained hash of 19 buckets keyed by the locale name, with
// the key hash of the base library's hash tables, each chain in key order.
constexpr int kBuckets = 19;
// Null until a table is loaded. Blocks come from the VSSmalloc hook, and dropping the table only
// forgets this pointer.
VssLocale** buckets = nullptr;

// Adds and multiplies by alternate bytes, the first byte being counted twice. "AB" gives 65 + 65 =
// 130, times 66 = 8580, which modulo 19 is bucket 11. Insertion and lookup must both use this
// function.
uint32_t key_hash(const char* key) {
  auto p = reinterpret_cast<const unsigned char*>(key);
  if (!p[0]) return 0;
  uint32_t h = p[0];
  for (size_t k = 0; p[k]; k += 2) {
    h += p[k];
    if (!p[k + 1]) break;
    h *= p[k + 1];
  }
  return h;
}

int key_cmp(const char* a, const char* b) {
  return strcmp(a, b);  // strcmp compares as unsigned bytes
}

// The hook is not relied on to clear its block, so the chain heads are set here; the result is
// null when the allocation fails.
VssLocale** new_buckets() {
  auto* table = static_cast<VssLocale**>(VSSmalloc(sizeof(VssLocale*) * kBuckets));
  if (table)
    for (int k = 0; k < kBuckets; ++k) table[k] = nullptr;
  return table;
}

bool table_ready() {
  if (!buckets) buckets = new_buckets();
  return buckets != nullptr;
}

// Walks by the address of each link, so inserting at the head, middle or end is the same step.
// Keeping the chain sorted is what lets locale_table_find stop early.
void link_locale(VssLocale** table, VssLocale* rec) {
  VssLocale** at = &table[key_hash(rec->name) % kBuckets];
  while (*at && key_cmp((*at)->name, rec->name) < 0) at = &(*at)->next;
  rec->next = *at;
  *at = rec;
}

// Fallback limits in the order database minimum, database maximum, forms minimum, forms maximum,
// used for multibyte and single-byte strings alike.
const uint32_t kDefaultValues[4] = {1, 247, 32, 122};

// Font list of the current locale.
std::vector<VssFont> fonts;
// Holds the text that the name pointers in fonts refer to, so the two lists must be replaced or
// cleared together.
std::vector<std::string> font_names;

void dump_locale(const VssLocale* l) {
  fprintf(stderr, "VSS locale         : %s\n", l->name);
  fprintf(stderr, "VSS characterset   : %s\n", l->set_name);
  fprintf(stderr, "NLS locale         : %s\n", l->nls_locale);
  fprintf(stderr, "Internal Factor    : %d\n", l->internal_factor);
  fprintf(stderr, "Database Factor    : %d\n", l->database_factor);
  const char* heads[4] = {"Multi byte strings (external):\n", "Single byte strings (external):\n",
                          "Multi byte strings (vss):\n", "Single byte strings (vss):\n"};
  for (int g = 0; g < 4; ++g) {
    fputs(heads[g], stderr);
    // Odd groups are the single-byte ones and start at VSS_LIM_1B; groups 0 and 1 show external
    // codes, 2 and 3 the VSS values.
    int base = (g % 2) * VSS_LIM_1B;
    uint32_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = g < 2 ? l->ext_limits[base + k] : l->vss_limits[base + k];
    fprintf(stderr, " Database min.     : 0x%x\n", v[0]);
    fprintf(stderr, " Database max.     : 0x%x\n", v[1]);
    fprintf(stderr, " Forms min.        : 0x%x\n", v[2]);
    fprintf(stderr, " Forms max.        : 0x%x\n", v[3]);
  }
  fprintf(stderr, " BIDI              : %d\n", (l->flags & VSS_LOC_BIDI) ? 1 : 0);
  fprintf(stderr, "-------------------------------------\n");
}

// Converts the external limits of a record to VSS values and fills in the
// defaults; conversion failures are not reported.
void complete_locale(VssLocale* l) {
  // Needs set_number and the external limits filled in beforehand. Reports are held back because a
  // limit that cannot be converted is simply replaced by its default below.
  VSSsilent(1);
  const char* previous = vssi::error_locale_name();
  vssi::set_error_locale_name(l->name);
  for (int k = 0; k < 8; ++k)
    if (l->ext_limits[k] != 0) l->vss_limits[k] = VSSextwc2vsswc_id(l->ext_limits[k], l->set_number);
  // A zero means the limit was not given or did not convert. Both forms are then overwritten so
  // that they agree: index 5 takes the default at 5 % 4 = 1, which is 247.
  for (int k = 0; k < 8; ++k) {
    if (l->vss_limits[k] == 0) {
      l->vss_limits[k] = kDefaultValues[k % 4];
      l->ext_limits[k] = static_cast<uint16_t>(kDefaultValues[k % 4]);
    }
  }
  vssi::set_error_locale_name(previous);
  VSSsilent(0);
}

// Gives an unlinked record with its own copies of the three names, or null when any allocation
// fails. The caller adds the set number, flags and limits.
VssLocale* new_locale(const char* name, const char* set_name, const char* nls) {
  auto* l = static_cast<VssLocale*>(VSSmalloc(sizeof(VssLocale)));
  if (!l) return nullptr;
  // Zeroed limits matter: complete_locale reads 0 as not given.
  memset(l, 0, sizeof *l);
  l->name = VSSstrsave(name);
  l->set_name = VSSstrsave(set_name);
  l->nls_locale = VSSstrsave(nls);
  if (!l->name || !l->set_name || !l->nls_locale) return nullptr;
  // These factors remain in force for a line that does not carry both factor fields.
  l->internal_factor = l->database_factor = 1;
  return l;
}

// A run of separators counts as one, so a field cannot be left empty: "a,,b" gives two fields, and
// later values move up a position.
std::vector<std::string> split_fields(const std::string& rest) {
  std::vector<std::string> fields;
  std::string cur;
  for (char c : rest) {
    if (c == ',' || c == ':' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) fields.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(cur);
  return fields;
}

// A file name below a directory of the root must not leave it.
bool safe_name(const char* name) {
  // Locale names become file names in read_fonts, so separators and ".." are refused, as are null
  // and a name of no length.
  return name && *name && !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, "..") != 0;
}

// The locale table in the area, for the processes that find it there.
unsigned char* locales_to_image() {
  using namespace vssi;
  // Gathered first because the header and the reserved block both need the number of records.
  std::vector<const VssLocale*> all;
  for (int k = 0; buckets && k < kBuckets; ++k)
    for (const VssLocale* l = buckets[k]; l; l = l->next) all.push_back(l);
  ImageBuilder b(kVssShmLocales, LOCALES_HEADER);
  b.put32(IMG_COUNT, static_cast<uint32_t>(all.size()));
  // All records are reserved as one block before any text is added, so record k lies at records +
  // k * LOC_RECORD and the reader can find it by index alone.
  const uint32_t records = b.reserve(all.size() * LOC_RECORD);
  b.link(IMG_RECORDS, records);
  for (size_t k = 0; k < all.size(); ++k) {
    const VssLocale* l = all[k];
    const auto rec = static_cast<uint32_t>(records + k * LOC_RECORD);
    b.put32(rec + LOC_SET, static_cast<uint32_t>(l->set_number));
    b.text(rec + LOC_NAME, l->name);
    b.text(rec + LOC_NLS, l->nls_locale);
    b.text(rec + LOC_SET_NAME, l->set_name);
    b.put32(rec + LOC_IFACTOR, static_cast<uint32_t>(l->internal_factor));
    b.put32(rec + LOC_DFACTOR, static_cast<uint32_t>(l->database_factor));
    b.put32(rec + LOC_FLAGS, static_cast<uint32_t>(l->flags));
    for (int j = 0; j < 8; ++j) {
      b.put32(rec + LOC_VSS_LIMITS + 4 * static_cast<uint32_t>(j), l->vss_limits[j]);
      b.put16(rec + LOC_EXT_LIMITS + 2 * static_cast<uint32_t>(j), l->ext_limits[j]);
    }
  }
  return b.place();
}

// A process table built from the image; null when the image is damaged (a
// link outside it, a set that the set table lacks or names otherwise, a
// factor out of range).
VssLocale** locales_from_image(const unsigned char* image) {
  using namespace vssi;
  ImageView v(image);
  const uint32_t count = v.u32(IMG_COUNT);
  // The size is computed in 64 bits so that a large count from the image cannot wrap round to a
  // small one and pass the check.
  const uint32_t records = v.link(IMG_RECORDS, uint64_t{count} * LOC_RECORD);
  VssLocale** table = v.ok() ? new_buckets() : nullptr;
  if (!table) return nullptr;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t rec = records + k * LOC_RECORD;
    const std::string name = v.text(rec + LOC_NAME), nls = v.text(rec + LOC_NLS), set_name = v.text(rec + LOC_SET_NAME);
    const auto set = static_cast<int32_t>(v.u32(rec + LOC_SET));
    const auto ifactor = static_cast<int32_t>(v.u32(rec + LOC_IFACTOR));
    const auto dfactor = static_cast<int32_t>(v.u32(rec + LOC_DFACTOR));
    // The set must be the one the record names: a set file read again since
    // may number its sets otherwise.
    VssCharSet* s = set >= 0 && set < VSSget_nsets() ? VSSget_setinfo(set) : nullptr;
    // The state of the view is tested after all reads of the record and before anything is built
    // from them. A failure gives up the new table; the one in force is untouched, as the caller
    // assigns buckets only on success.
    if (!v.ok() || !s || set_name != s->name || ifactor < 1 || ifactor > 4 || dfactor < 1 || dfactor > 4)
      return nullptr;
    VssLocale* l = new_locale(name.c_str(), set_name.c_str(), nls.c_str());
    if (!l) return nullptr;
    l->set_number = set;
    l->internal_factor = ifactor;
    l->database_factor = dfactor;
    // Only the two known flags are taken over; other bits in the image are dropped.
    l->flags = static_cast<int>(v.u32(rec + LOC_FLAGS)) & (VSS_LOC_BIDI | VSS_LOC_SINGLEBYTE);
    // Both forms of the limits were completed before they were stored, so complete_locale is not
    // needed here.
    for (int j = 0; j < 8; ++j) {
      l->vss_limits[j] = v.u32(rec + LOC_VSS_LIMITS + 4 * static_cast<uint32_t>(j));
      l->ext_limits[j] = v.u16(rec + LOC_EXT_LIMITS + 2 * static_cast<uint32_t>(j));
    }
    link_locale(table, l);
    // The bidi mark on the set is not part of the locale record and has to be made again, as it is
    // when the file is read.
    if (l->flags & VSS_LOC_BIDI) s->bidi = 1;
  }
  return table;
}

}  // namespace

namespace vssi {

// Clears only the locale bit, so is_shared 3 becomes 1 and the mark for shared sets remains.
// Records are not released.
void forget_locales() {
  buckets = nullptr;
  is_shared &= ~2;
}

VssLocale* locale_table_find(const char* name) {
  if (!buckets || !name) return nullptr;
  for (VssLocale* l = buckets[key_hash(name) % kBuckets]; l; l = l->next) {
    int c = key_cmp(l->name, name);
    if (c == 0) return l;
    // Chains are in ascending key order, so a greater key proves that the name is absent.
    if (c > 0) break;
  }
  return nullptr;
}

// Pointers handed out by VSSsetinfo are invalid after this.
void forget_fonts() {
  fonts.clear();
  font_names.clear();
}

int font_count() { return static_cast<int>(fonts.size()); }

}  // namespace vssi

// Takes the table from the shared area when a usable image is there, otherwise parses the file;
// with shared set, the parsed table is then stored in the area. Returns 0 or -1. The character
// sets must be loaded first, since both ways look up each locale's set.
int VSSread_locales(int shared, int verbose) {
  const char* file = GetVssLocFilename();
  std::string data, path;
  struct stat status {};
  auto cannot_open = [&] {
    std::string where = vssi::kse_path(file);
    vss_error("VSSread_locales", VSS_WARNING, VSS_E_OPEN, where.c_str());
    return -1;
  };
  if (vssi::shm_linked()) {
    // The file must be there, but a table in the area spares reading it.
    if (!vssi::shm_locate(file, &path, &status)) return cannot_open();
    if (const unsigned char* image = vssi::shm_find(path, status, vssi::kVssShmLocales)) {
      if (VssLocale** b = locales_from_image(image)) {
        // The image replaces the process table as a whole, whereas lines from the file are added
        // to the existing one.
        buckets = b;
        vssi::is_shared |= 2;
        if (vssi::trace()) fprintf(stderr, "Found locales in shared memory\n");
        if (verbose) printf("VSS: locales already loaded\n");
        return 0;
      }
      if (vssi::trace()) fprintf(stderr, "VSS: locales in shared memory are damaged, reading %s\n", path.c_str());
    }
    if (vssi::read_kse_file(file, &data, &path) != 0) return cannot_open();
  } else {
    // The file is read before the check of shared, so an unreadable file is reported even when the
    // call must fail for lack of an area.
    if (vssi::read_kse_file(file, &data, &path) != 0) return cannot_open();
    if (shared) {
      if (verbose) printf("VSS: no shared memory\n");
      return -1;
    }
  }
  if (verbose) printf("VSS: loading locales...\n");
  // An existing table is kept, so reading again only adds names that are not there yet.
  if (!table_ready()) return -1;

  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string line = data.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // A last line without a newline moves pos to the end of the data, which ends the loop after
    // that line.
    pos = eol == std::string::npos ? data.size() : eol + 1;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line.empty() || line[0] == '!' || line[0] == '#' || line[0] == '\r') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::vector<std::string> f = split_fields(line.substr(colon + 1));
    bool tr = vssi::trace();
    if (tr) fprintf(stderr, "%s ... ", name.c_str());
    // The first definition of a name wins; later ones are skipped without a report unless tracing
    // is on.
    if (vssi::locale_table_find(name.c_str())) {
      if (tr) fprintf(stderr, "already loaded.\n");
      continue;
    }
    // The set name and the NLS locale are required. A bad line costs only its own locale, and
    // reading goes on.
    if (f.size() < 2) {
      if (tr) fprintf(stderr, "\n");
      vss_error("VSSread_locales", VSS_WARNING, VSS_E_BADLINE, path.c_str(), name.c_str());
      continue;
    }
    int set = vss_find_set(f[0].c_str());
    if (set < 0) {
      if (tr) fprintf(stderr, "\n");
      vss_error("VSSread_locales", VSS_WARNING, VSS_E_NOSET, f[0].c_str(), name.c_str());
      continue;
    }
    if (tr) fprintf(stderr, "set %d (%s) ...", set, f[0].c_str());
    VssLocale* l = new_locale(name.c_str(), f[0].c_str(), f[1].c_str());
    if (!l) return -1;
    l->set_number = set;
    // Base 0 accepts decimal, octal and hexadecimal, so 255, 0377 and 0xff are the same limit; the
    // value is then cut to 16 bits.
    auto num = [&](size_t k) { return static_cast<uint16_t>(strtoul(f[k].c_str(), nullptr, 0)); };
    // Each group of four limits is taken only when complete: fields 2 to 5 need at least six
    // fields, and fields 6 to 9 at least ten. Otherwise the group stays 0 and gets defaults.
    if (f.size() > 5)
      for (int k = 0; k < 4; ++k) l->ext_limits[k] = num(2 + static_cast<size_t>(k));
    if (f.size() > 9)
      for (int k = 0; k < 4; ++k) l->ext_limits[VSS_LIM_1B + k] = num(6 + static_cast<size_t>(k));
    if (f.size() > 10 && f[10] == "1") l->flags |= VSS_LOC_BIDI;
    // The factors are read only as a pair, in fields 11 and 12.
    if (f.size() >= 13) {
      l->internal_factor = atoi(f[11].c_str());
      l->database_factor = atoi(f[12].c_str());
      // Unlike a bad line, a factor outside 1 to 4 ends the whole read. This record is not linked,
      // but locales from earlier lines stay in the table.
      if (l->internal_factor < 1 || l->internal_factor > 4) {
        if (tr) fprintf(stderr, "\n");
        vss_error("VSSread_locales", VSS_FATAL, VSS_E_IFACTOR, l->internal_factor);
        return -1;
      }
      if (l->database_factor < 1 || l->database_factor > 4) {
        if (tr) fprintf(stderr, "\n");
        vss_error("VSSread_locales", VSS_FATAL, VSS_E_DFACTOR, l->database_factor);
        return -1;
      }
    }
    VssCharSet* s = VSSget_setinfo(set);
    // Only a warning: the locale is stored all the same, and limits that do not convert fall back
    // to the defaults.
    if (!s || s->nranges == 0) vss_error("VSSread_locales", VSS_WARNING, VSS_E_EMPTYSET, f[0].c_str(), name.c_str());
    complete_locale(l);
    link_locale(buckets, l);
    // The mark is on the set, so it applies to every locale that uses the set.
    if ((l->flags & VSS_LOC_BIDI) && s) s->bidi = 1;
    if (tr) {
      fprintf(stderr, "stored.\n");
      dump_locale(l);
    }
  }
  if (shared) {
    // The image is built after the last line so that it holds the complete table. If storing fails
    // the result is -1, yet the locales remain usable in this process.
    if (stat(path.c_str(), &status) != 0 || vssi::shm_register(file, path, status, locales_to_image()) != 0) {
      const std::string what = path + " (not stored in shared memory)";
      vss_error("VSSread_locales", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
      return -1;
    }
    vssi::is_shared |= 2;
  }
  return 0;
}

// Outside client mode this is a plain table lookup that returns null for an unknown name without
// reporting it.
VssLocale* VSSfind_locale(const char* name) {
  if (!name) return nullptr;
  if (!vssi::kw_mode()) return vssi::locale_table_find(name);
  // The client reads no locale file: its one locale is made from the name.
  static VssLocale* client_locale = nullptr;
  // The client keeps one locale for the life of the process. Another name is a fatal report, and
  // if the handler lets the program go on, the first locale is returned.
  if (client_locale) {
    if (strcmp(client_locale->name, name) != 0)
      vss_error("VSSfind_locale", VSS_FATAL, VSS_E_NOLOCALE, name, client_locale->name);
    return client_locale;
  }
  const char* set_name = strcmp(name, "ISO") == 0 ? "ISO88591" : name;
  VssLocale* l = new_locale(name, set_name, "NULL");
  if (!l) return nullptr;
  l->set_number = vss_find_set(set_name);
  // Nothing is kept on failure, so a later call tries again from the start.
  if (l->set_number < 0) {
    vss_error("VSSfind_locale", VSS_WARNING, VSS_E_NOSET, set_name, name);
    return nullptr;
  }
  complete_locale(l);
  client_locale = l;
  return l;
}

// A callback result of 0 stops the walk and makes the function return 0; otherwise the result is
// 1, also when there is no callback or no table. The order is by bucket, not by name over the
// whole table.
int VSSenumerate_locales(int (*callback)(VssLocale*, void*), void* user) {
  if (!callback) return 1;
  if (!buckets) return 1;
  for (int k = 0; k < kBuckets; ++k) {
    for (VssLocale* l = buckets[k]; l;) {
      // Fetched before the call so that the callback may unlink or change the record it is given.
      VssLocale* next = l->next;
      if (!callback(l, user)) return 0;
      l = next;
    }
  }
  return 1;
}

// Visits every record whatever the handler returns. Here a null handler gives 0, unlike in
// VSSenumerate_locales.
int VSSloop_locales(int (*handler)(VssLocale*)) {
  if (!handler) return 0;
  if (!buckets) return 1;
  for (int k = 0; k < kBuckets; ++k) {
    for (VssLocale* l = buckets[k]; l;) {
      VssLocale* next = l->next;
      handler(l);
      l = next;
    }
  }
  return 1;
}

int read_fonts(const char* locale_name) {
  std::string file = std::string("lib/locale/") + (locale_name ? locale_name : "");
  std::string data, path;
  // The name is checked first, so a refused or null name never reaches the file system.
  if (!safe_name(locale_name) || vssi::read_kse_file(file.c_str(), &data, &path) != 0) {
    std::string where = vssi::kse_path(file.c_str());
    vss_error("read_fonts", VSS_FATAL, VSS_E_FONTFILE, where.c_str());
    return -1;
  }
  // Filled aside and moved into place at the end, so a file that cannot be read leaves the
  // previous fonts in force.
  std::vector<VssFont> list;
  std::vector<std::string> names;
  size_t pos = 0;
  int line_no = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string line = data.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? data.size() : eol + 1;
    ++line_no;
    if (line.empty() || line[0] == '!' || line[0] == '#' || line[0] == '\r') continue;
    char name[256] = "";
    int width = 0;
    int got = sscanf(line.c_str(), "%255s %d", name, &width);
    if (got <= 0) continue;  // a line of blanks only
    // A line without a usable width is reported but, if the handler returns, kept with width 1.
    // Font numbers follow the order of the lines, so leaving it out would shift all later ones.
    if (got != 2 || width < 1) {
      vss_error("read_fonts", VSS_FATAL, VSS_E_LINE, line_no, path.c_str());
      if (width < 1) width = 1;
    }
    names.emplace_back(name);
    // The name pointer stays null for now, because strings may move in memory while the list of
    // names grows.
    list.push_back({nullptr, width, (strstr(name, "8859-6") || strstr(name, "8859-8")) ? 1 : -1});
  }
  fonts = std::move(list);
  font_names = std::move(names);
  // Set only after both lists have reached their final place, so that the pointers stay valid
  // until the fonts are next replaced or cleared.
  for (size_t k = 0; k < fonts.size(); ++k) fonts[k].name = font_names[k].data();
  return 0;
}

// Fonts are numbered from 1, so font 1 is element 0; 0 and numbers beyond the list are reported
// and give null.
VssFont* VSSsetinfo(int font) {
  if (font < 1 || font > static_cast<int>(fonts.size())) {
    vss_error("VSSsetinfo", VSS_WARNING, VSS_E_SETNR, font);
    return nullptr;
  }
  return &fonts[static_cast<size_t>(font - 1)];
}

// The text lives in a static string and is valid until the next call. The client's name carries no
// release, while the other becomes "lib/vss_c6.2".
const char* GetVssOFilename() {
  static std::string name;
  name = vssi::kw_mode() ? std::string("lib/vss_kw") : std::string("lib/vss_c") + vssi::release();
  return name.c_str();
}

// Both names carry the release here, for example "lib/vss_locale6.2". As above, the next call
// overwrites the text.
const char* GetVssLocFilename() {
  static std::string name;
  name = std::string(vssi::kw_mode() ? "lib/vss_loc" : "lib/vss_locale") + vssi::release();
  return name.c_str();
}
