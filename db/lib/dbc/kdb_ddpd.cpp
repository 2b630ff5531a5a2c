// Domain list files: the reader that turns the file of one package's domains
// ("F_BRDD:d<pk>.pd") into its dd_domain_list, the cache of lists, and the
// text that names the dictionary environment to the drivers.
//
// A domain list file is a sequence of D records, each followed by its
// attribute lines (layout in kdb_ddfile.cpp); lines hold at most 511
// characters. Attributes by their key letters:
//
//   KEY    VALUE                  FIELD
//   A      letter                 adjust
//   B      count n                the next n lines are enumeration constants
//   CL     number (CLEN)          length (below 1: a warning, kept)
//   CO     letter (CONV)          convert, text types only
//   DIGA   number                 diga
//   DIGV   number                 digv
//   DIV    number                 div
//   DM     text                   dom_err
//   IF     text                   iformat
//   IL     text (ILCH)            ilchar
//   L      text (LECH)            lechar
//   N      name from position 9   name (at most 12 characters)
//   O      text                   oformat
//   P      number                 p
//   RA     expression (RANG)      range (empty: none)
//   RN     number                 rn
//   T      letter [languages]     type; length = the type's default unless s;
//                                 for e and p the language letters follow
//
// An enumeration constant line:
//
//   POSITION   SIZE   MEANING
//   1          1      not read (":" in the files, so that counting D
//                     records passes over it)
//   2-4        3      the constant's number, decimal
//   5-         ..     keyword up to '~' (at most 16 characters), then one
//                     description per language, each ended by '~' (at most
//                     256 characters); "\~" is '~', "\\" is '\', a byte 0x9B
//                     and the three after it are one multibyte character
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace kdb_dd {

namespace {

// Positions count from 1, as in the layout above, so 0 must not be passed. Beyond the end the
// answer is a zero byte, which lets callers test short lines without checking the length.
char at(const std::string& l, size_t position) { return position <= l.size() ? l[position - 1] : '\0'; }
// Compares from position 2 on and only as far as letters goes, so it tests a prefix of the key:
// "DIV" needs those three characters at positions 2 to 4.
bool key_is(const std::string& l, const char* letters) {
  for (size_t i = 0; letters[i]; ++i)
    if (at(l, i + 2) != letters[i]) return false;
  return true;
}
template <typename T>
T clamp_to(int32_t v) {
  // Out of range numbers stick to the nearest limit instead of wrapping: for uint8_t, 300 becomes
  // 255 and -5 becomes 0.
  return static_cast<T>(std::clamp<int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Gives the expression compiler the dictionary's allocator. A size beyond int32_t is refused with
// null, because the cast would change it.
void* yy_block(size_t size) { return size > INT32_MAX ? nullptr : alloc(static_cast<int32_t>(size)); }

// One unescaped text up to '~' (or the end of the line) from position p,
// keeping at most limit bytes and never half a multibyte character.
std::string enum_text(const std::string& l, size_t* p, size_t limit) {
  std::string out;
  size_t i = *p;
  while (i < l.size() && l[i] != '~') {
    size_t unit = 1;
    const char* from = &l[i];
    // The backslash is dropped only before '~' or another backslash, so "a\~b~" reads as "a~b";
    // before other characters it is kept as text.
    if (l[i] == '\\' && i + 1 < l.size() && (l[i + 1] == '~' || l[i + 1] == '\\')) {
      from = &l[i + 1];
      i += 2;
    } else if (static_cast<unsigned char>(l[i]) == 0x9B) {
      // The whole unit is stepped over at once, so a '~' or backslash byte inside a multibyte
      // character neither ends the text nor escapes anything. A character cut off by the line end
      // takes what is left.
      unit = std::min<size_t>(4, l.size() - i);
      i += unit;
    } else {
      ++i;
    }
    // Units that do not fit are dropped but still scanned, so the position handed back is the
    // start of the next text even when this one was too long.
    if (out.size() + unit <= limit) out.append(from, unit);
  }
  *p = i < l.size() ? i + 1 : i;
  return rstrip(out);
}

// A constant as parsed from its line, before its texts move to the pool. descriptions runs
// parallel to the domain's language letters; value is the number itself, or a single bit for a
// set.
struct Constant {
  std::string keyword;
  std::vector<std::string> descriptions;
  uint32_t value;
};

// Parses the lines of one file in a single pass. i_ is the cursor shared by the methods: read
// finds the D records, read_domain consumes one record with its attributes, and read_constants the
// enumeration lines within it, each leaving i_ on the next unread line. An object therefore serves
// for one read.
class DomainReader {
 public:
  // Keeps the pointers and the reference without copying, so the names and lines must outlive the
  // reader.
  DomainReader(const char* package, const char* file, const std::vector<std::string>& lines)
      : package_(package), file_(file), lines_(lines) {}
  dd_domain_list* read();

 private:
  // The format is argument 2 because the hidden this counts as the first.
  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool read_domain(dd_domain* d);
  bool read_constants(dd_domain* d, int32_t n, const std::string& languages);
  const char* shared_text(char language, const std::string& text);

  const char* package_;
  const char* file_;
  const std::vector<std::string>& lines_;
  size_t i_ = 0;
  // Descriptions already saved from this file, by language and text, so that equal texts of
  // different domains share one pooled string.
  std::map<std::pair<char, std::string>, const char*> texts_;
};

// Formats the message, sets kdb_errno and logs with the file name. It returns false so that a bool
// method can report and leave in one statement; messages are cut at 511 characters.
bool DomainReader::fail(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kdb_errno = KDB_E_CORRUPT_DD;
  log_mesg(kSource, __LINE__, "Read domain", 0, "%s (%s)", text, file_);
  return false;
}

const char* DomainReader::shared_text(char language, const std::string& text) {
  auto key = std::make_pair(language, text);
  auto found = texts_.find(key);
  if (found != texts_.end()) return found->second;
  const char* saved = pool_strsave(text.c_str(), text.size());
  // A failed save is not remembered; the null goes back to read_constants, which rejects the file.
  if (saved) texts_.emplace(std::move(key), saved);
  return saved;
}

dd_domain_list* DomainReader::read() {
  while (i_ < lines_.size() && at(lines_[i_], 1) == ':') ++i_;
  // Counted in advance so that the domains fit in one array. This works because constant lines
  // start with ':' and are not taken for D records.
  int n = count_lines(lines_, i_, "D");
  if (n > UINT16_MAX) {
    fail("too many domains");
    return nullptr;
  }
  auto* list = static_cast<dd_domain_list*>(alloc(sizeof(dd_domain_list)));
  // At least one element is requested, so a file without domains is not mistaken for a failed
  // allocation.
  dd_domain* domains = alloc_array<dd_domain>(std::max(n, 1));
  if (!list || !domains) {
    fail("out of memory");
    return nullptr;
  }
  std::snprintf(list->package, sizeof list->package, "%.2s", package_);
  list->domains = domains;
  // count is raised here without having been set, so alloc must return zeroed memory; the domain
  // fields that no attribute line sets depend on that too.
  while (i_ < lines_.size() && at(lines_[i_], 1) == 'D' && list->count < n) {
    // One bad domain rejects the whole file; no partial list is returned.
    if (!read_domain(&domains[list->count])) return nullptr;
    ++list->count;
  }
  // Sorting moves the records themselves, so no pointer to a domain may be taken before it. The
  // enumerations and texts lie in blocks of their own, and the pointers to them stay valid.
  std::sort(domains, domains + list->count,
            [](const dd_domain& a, const dd_domain& b) { return compare_names(a.name, b.name) < 0; });
  return list;
}

// Starts on the D record and takes lines as long as they begin with ':'. Unknown letters are
// skipped. What depends on several attributes, such as convert and the shared text block, is
// settled after the loop, when the order of the lines no longer matters.
bool DomainReader::read_domain(dd_domain* d) {
  std::string texts[5];  // lechar, ilchar, oformat, iformat, dom_err
  std::string range, languages;
  for (++i_; i_ < lines_.size() && at(lines_[i_], 1) == ':';) {
    const std::string& l = lines_[i_++];
    std::string v = value_of(l, 7);
    switch (at(l, 2)) {
      case 'A': d->adjust = v.empty() ? 0 : v[0]; break;
      case 'B':
        // Uses the type and languages set by a T line, which therefore has to come before B in the
        // file.
        if (!read_constants(d, number_of(v), languages)) return false;
        break;
      case 'C':
        if (at(l, 3) == 'L') {
          int32_t length = number_of(v);
          if (length < 1)
            log_mesg(kSource, __LINE__, "Read domain", LOG_WARNING, "WARNING: invalid string len for %s (CLEN): %d",
                     d->name, length);
          // The value is stored even after the warning, limited to 16 bits: 40000 becomes 32767.
          d->length = clamp_to<int16_t>(length);
        } else if (at(l, 3) == 'O') {
          d->convert = v.empty() ? 0 : v[0];
        }
        break;
      case 'D':
        if (key_is(l, "DIGA"))
          d->diga = clamp_to<uint8_t>(number_of(v));
        else if (key_is(l, "DIGV"))
          d->digv = clamp_to<uint8_t>(number_of(v));
        else if (key_is(l, "DIV"))
          d->div = number_of(v);
        else if (key_is(l, "DM"))
          texts[4] = v;
        break;
      case 'I':
        if (at(l, 3) == 'F')
          texts[3] = v;
        else if (at(l, 3) == 'L')
          texts[1] = v;
        break;
      case 'L': texts[0] = v; break;
      case 'N': std::snprintf(d->name, sizeof d->name, "%s", rstrip(value_of(l, 9)).c_str()); break;
      case 'O': texts[2] = v; break;
      case 'P': d->p = clamp_to<int16_t>(number_of(v)); break;
      case 'R':
        if (at(l, 3) == 'A')
          range = rstrip(v);
        else if (at(l, 3) == 'N')
          d->rn = clamp_to<uint8_t>(number_of(v));
        break;
      case 'T': {
        int letter = v.empty() ? 0 : static_cast<unsigned char>(v[0]);
        d->type = type_of_letter(letter);
        // For types other than s the default replaces a length read earlier, while a CL line after
        // this one overrides the default. For s the length comes from CL alone, in either order.
        if (letter != 's') d->length = static_cast<int16_t>(type_default_length(d->type));
        // Each character after the type letter is one language: "eDE" gives the languages D and E,
        // and each constant line is then read for two descriptions.
        languages = (d->type == DD_TYPE_E || d->type == DD_TYPE_P) ? rstrip(v.substr(1)) : std::string();
        break;
      }
      default: break;
    }
  }
  // Done after the loop because the CO line may come before the T line.
  if (d->type != DD_TYPE_S && d->type != DD_TYPE_M) d->convert = 0;
  d->range_text = range.empty() ? kEmpty : pool_strsave(range.c_str(), range.size());
  d->range = range.empty() ? YY_NO_EXPRESSION : yy_expr_compile(range.c_str(), yy_block);
  // The five texts in one block; all empty share one block.
  size_t total = 0;
  for (const std::string& t : texts) total += t.size() + 1;
  // Each text adds its length and a terminator, so five empty texts come to exactly 5.
  if (total == 5) {
    d->attributes = kNoAttributes;
  } else {
    std::string block;
    // strlen cuts a text at an embedded zero byte, so the block has exactly five terminators and
    // can be walked from text to text. With lechar "A", oformat "X" and the rest empty it is 7
    // bytes: two characters and five zeros.
    for (const std::string& t : texts) block.append(t.c_str(), std::strlen(t.c_str())).push_back('\0');
    char* p = static_cast<char*>(alloc(static_cast<int32_t>(block.size())));
    if (!p) return fail("out of memory");
    std::memcpy(p, block.data(), block.size());
    d->attributes = p;
  }
  if (!d->range_text) return fail("out of memory");
  return true;
}

bool DomainReader::read_constants(dd_domain* d, int32_t n, const std::string& languages) {
  // The count is later stored in a uint8_t, hence the limit of 255.
  if (n < 0 || n > 255) return fail("domain %s: invalid enumeration count %d", d->name, n);
  // Checked before the loop, which then reads n lines without testing the end again.
  if (i_ + static_cast<size_t>(n) > lines_.size()) return fail("domain %s: the enumeration ends early", d->name);
  std::vector<Constant> constants;
  for (int32_t k = 0; k < n; ++k) {
    const std::string& l = lines_[i_++];
    int32_t number = 0;
    // Indexes 1 to 3 are positions 2 to 4 of the layout. All three must be digits, so 7 is written
    // as 007.
    for (size_t p = 1; p < 4; ++p) {
      if (p >= l.size() || !std::isdigit(static_cast<unsigned char>(l[p])))
        return fail("domain %s: constant line without a number", d->name);
      number = number * 10 + (l[p] - '0');
    }
    Constant c;
    if (d->type == DD_TYPE_P) {
      if (number < 1 || number > 32) return fail("domain %s: invalid set constant %d", d->name, number);
      // A set constant is a bit number counted from 1: 1 gives 1, 4 gives 8 and 32 gives
      // 0x80000000. The check above keeps the shift between 0 and 31.
      c.value = uint32_t{1} << (number - 1);
    } else {
      if (d->type == DD_TYPE_E && number > 255) return fail("domain %s: invalid constant %d", d->name, number);
      c.value = static_cast<uint32_t>(number);
    }
    // Index 4 is position 5, where the keyword starts; each enum_text call then moves p past the
    // '~' it ended on.
    size_t p = 4;
    c.keyword = enum_text(l, &p, 16);
    // At the end of the line enum_text returns an empty text, so there is one description for each
    // language even when the line holds fewer.
    for (size_t lang = 0; lang < languages.size(); ++lang) c.descriptions.push_back(enum_text(l, &p, 256));
    constants.push_back(std::move(c));
  }
  // For other types the lines are still read and checked, which moves i_ past them, but nothing is
  // stored.
  if (d->type != DD_TYPE_E && d->type != DD_TYPE_P) return true;
  // Constants with equal values keep their order in the file.
  std::stable_sort(constants.begin(), constants.end(),
                   [](const Constant& a, const Constant& b) { return a.value < b.value; });
  std::vector<const char*> keywords;
  // Keywords do not depend on the language, so each is saved once and shared by the arrays of all
  // languages.
  for (const Constant& c : constants) keywords.push_back(pool_strsave(c.keyword.c_str(), c.keyword.size()));
  // tail is the link to set next, so the list keeps the order of the language letters without a
  // special case for the first entry.
  dd_enum_lang** tail = &d->enums;
  for (size_t lang = 0; lang < languages.size(); ++lang) {
    auto* e = static_cast<dd_enum_lang*>(alloc(sizeof(dd_enum_lang)));
    dd_enum_const* array = alloc_array<dd_enum_const>(std::max(n, 1));
    if (!e || !array) return fail("out of memory");
    e->language = languages[lang];
    e->constants = array;
    e->count = static_cast<uint8_t>(n);
    for (size_t k = 0; k < constants.size(); ++k) {
      const std::string& text = constants[k].descriptions[lang];
      array[k].keyword = keywords[k];
      array[k].description = shared_text(e->language, text);
      array[k].value = constants[k].value;
      if (!array[k].keyword || !array[k].description) return fail("out of memory");
      // longest counts bytes and stops at 255 to fit its field, so a description of 256 bytes is
      // recorded as 255.
      e->longest = static_cast<uint8_t>(std::max<size_t>(e->longest, std::min<size_t>(text.size(), 255)));
    }
    *tail = e;
    tail = &e->next;
  }
  return true;
}

void print_enums(const dd_domain_list* list) {
  for (int k = 0; k < list->count; ++k) {
    const dd_domain& d = list->domains[k];
    if (d.type != DD_TYPE_E && d.type != DD_TYPE_P) continue;
    std::printf("%s %.2s%s\n", d.type == DD_TYPE_E ? "ENUM" : "BSET", list->package, d.name);
    for (const dd_enum_lang* e = d.enums; e; e = e->next)
      for (int c = 0; c < e->count; ++c) {
        std::printf("\tKeyword: %-20s, lang %c\n", e->constants[c].keyword, e->language);
        std::printf("\t%d: %s\n", static_cast<int>(e->constants[c].value), e->constants[c].description);
      }
  }
}

bool ends_with_new(const char* path) {
  size_t n = std::strlen(path);
  return n >= 4 && std::strcmp(path + n - 4, ".new") == 0;
}

}  // namespace

// Parses a text already in memory, so the cache and the shared store use the same reader. A single
// overlong line rejects the file, since its cut remainder could not be read reliably.
dd_domain_list* read_domain_file(const char* package, const char* file_name, const std::string& text) {
  Lines lines;
  split_lines(text, 511, &lines);
  if (lines.too_long) {
    kdb_errno = KDB_E_CORRUPT_DD;
    log_mesg(kSource, __LINE__, "Read domain", 0, "line %zu is longer than %zu characters (%s)", lines.too_long_line,
             lines.max_length, file_name);
    return nullptr;
  }
  DomainReader reader(package, file_name, lines.lines);
  return reader.read();
}

}  // namespace kdb_dd

using namespace kdb_dd;

namespace {

// Lists live in the cache whatever becomes of a table load that reads them:
// their blocks are never the load's.
struct OutsideTableLoad {
  // Takes the load's block list away for the lifetime of the object; the destructor puts it back
  // on every return path of the function.
  OutsideTableLoad() : saved(state().load_blocks) { state().load_blocks = nullptr; }
  ~OutsideTableLoad() { state().load_blocks = saved; }
  std::vector<void*>* saved;
};

}  // namespace

// Looks in the cache, then the shared store, then the file, and enters what it finds into the
// cache. Only the first two characters of name count, so a full domain name works as well as a
// package. Null stands for a failure and also for a package without domains.
dd_domain_list* read_domain_list(const char* name) {
  State& s = state();
  if (!name || strnlen(name, 2) < 2 || !s.lists) return nullptr;
  OutsideTableLoad outside;
  char package[3];
  std::snprintf(package, sizeof package, "%.2s", name);
  // An empty list in the cache records a package already found to have no domains, so it is
  // answered with null without opening the file again.
  if (dd_domain_list* loaded = dddomain_list(package)) return loaded->count ? loaded : nullptr;
  int kind = shmGetShmType();
  // If the store is not ready, nothing is entered in the cache, so a later call tries again.
  if (kind == SHM_STORE_DYNAMIC ? sds_load_possible() != 0 : shmIamSrddInit() != 0) return nullptr;
  char file[64];
  // For package "ab" this gives "{nofdlog}F_BRDD:dab.pd", with ".new" added when DD_MODE3 is set.
  std::snprintf(file, sizeof file, "{nofdlog}F_BRDD:d%s.pd%s", package, (s.mode & DD_MODE3) ? ".new" : "");
  AlStream* stream = kelo_sopen(file, "r");
  // Remembers a file that could not be opened as a list without domains, under the current visible
  // mode.
  auto enter_empty = [&] {
    auto* empty = static_cast<dd_domain_list*>(alloc(sizeof(dd_domain_list)));
    if (!empty) return;
    std::snprintf(empty->package, sizeof empty->package, "%s", package);
    empty->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
    enter_list(empty);
  };
  if (!stream) {
    enter_empty();
    return nullptr;
  }
  std::string path = get_last_exploded_fname_ptr();
  dd_domain_list* list = nullptr;
  if (kind == SHM_STORE_DYNAMIC) {
    struct stat status;
    if (fstat(sfileno(stream), &status) != 0) {
      log_mesg(kSource, __LINE__, "Read domain", 0, "stream_fstat failed\n");
      sclose(stream);
      return nullptr;
    }
    // The dynamic store is searched by path and file status, which is why the file is opened first
    // even when the list comes from the store. The other kind is searched by a short name such as
    // "dab.pd".
    list = static_cast<dd_domain_list*>(sds_search(path.c_str(), &status));
  } else {
    char description[16];
    std::snprintf(description, sizeof description, "d%s.pd", package);
    list = static_cast<dd_domain_list*>(shmGetObject(description));
  }
  const char* from = list ? "srdd" : "disk";
  if (list) {
    // The cache links its records: a list of the store gets a header of
    // this process over the store's domains.
    auto* local = static_cast<dd_domain_list*>(alloc(sizeof(dd_domain_list)));
    if (!local) {
      sclose(stream);
      return nullptr;
    }
    *local = *list;
    // The copied link and mode belong to the store's header; here they must suit this process's
    // cache. The domains themselves are not copied.
    local->next_in_bucket = nullptr;
    local->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
    list = local;
  } else {
    std::string text;
    bool ok = read_stream(stream, &text);
    std::vector<void*> blocks;
    // Collects the blocks allocated during parsing so that a failed read can release them. The
    // pointer is reset right after, because it refers to a local vector.
    s.load_blocks = &blocks;
    list = ok ? read_domain_file(package, path.c_str(), text) : nullptr;
    s.load_blocks = nullptr;
    if (!list) {
      if (!ok) log_mesg(kSource, __LINE__, "Read domain", 0, "cannot read %s", path.c_str());
      drop_load_blocks(&blocks);
      sclose(stream);
      // Unlike a missing file, an unreadable or corrupt one is not entered, so the next request
      // reads it again.
      return nullptr;
    }
    list->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
    list->from_new = ends_with_new(path.c_str());
    if (s.debug & DD_DBG_ENUMS) print_enums(list);
  }
  sclose(stream);
  if (s.debug & DD_DBG_SRDDUSE) std::printf("Domain dump %s load from %s\n", package, from);
  // Entered only when complete. A list without domains is entered too but reported as null, as the
  // lookup at the top does on later calls.
  enter_list(list);
  return list->count ? list : nullptr;
}

// Builds the text once and keeps it in the shared state, so later changes to the environment are
// not seen. The returned pointer stays valid as long as env_text is left alone.
const char* qpdDDGetEnv() {
  State& s = state();
  if (!s.env_text.empty()) return s.env_text.c_str();
  const char* remote = getvar("KSE_REM");
  const char* packages = al_base_res().pacc;
  char text[1024];
  if (remote && remote[0]) {
    std::snprintf(text, sizeof text, "%s %s", remote, packages);
  } else {
    char host[256] = "";
    // The array starts zeroed and its last byte is not offered, so a host name that fills the
    // space is still terminated.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string root = get_kse() ? get_kse() : "";
    std::string h = host;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : root) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only root and host are in lower case: "/KSE" on "Srv1" with packages "X" gives "/kse@srv1
    // X".
    std::snprintf(text, sizeof text, "%s@%s %s", root.c_str(), h.c_str(), packages);
  }
  s.env_text = text;
  return s.env_text.c_str();
}

// ---- Loading into the shared store ------------------------------------------

namespace {

// Reads "{package=<package>}F_BRDD:<file>" (the plain name for an empty
// package): its text, the path that opened and its status; false when it
// cannot be opened or read.
bool read_for_store(const char* package, const char* file_name, std::string* text, std::string* path,
                    struct stat* status) {
  char name[128];
  if (package && package[0])
    std::snprintf(name, sizeof name, "{package=%s}F_BRDD:%s", package, file_name);
  else
    std::snprintf(name, sizeof name, "F_BRDD:%s", file_name);
  AlStream* stream = kelo_sopen(name, "r");
  if (!stream) return false;
  *path = get_last_exploded_fname_ptr();
  // The status comes from the open stream, so it describes the very file whose text is read. The
  // stream is closed whether or not this succeeds.
  bool ok = fstat(sfileno(stream), status) == 0 && read_stream(stream, text);
  sclose(stream);
  return ok;
}

// Hands a finished object to whichever store is in use and turns the result into 0 or -1. package,
// description and type reach only the static store; the dynamic one identifies the object by path
// and status. keyword serves only the log.
int register_object(const char* package, const char* description, const std::string& path, const struct stat& status,
                    int type, void* object, const char* keyword) {
  bool ok;
  if (shmGetShmType() != SHM_STORE_STATIC && sds_search(path.c_str(), &status)) keyword = "Reload object to SHM";
  // The three calls report success differently: not negative for the static store, 0 for a change
  // and 1 for an addition.
  if (shmGetShmType() == SHM_STORE_STATIC)
    ok = shmAddObjectToShm(package ? package : "", description, path.c_str(), type, object) >= 0;
  else if (sds_search(path.c_str(), &status))
    ok = sds_change(path.c_str(), &status, object) == 0;
  else
    ok = sds_add(path.c_str(), &status, object) == 1;
  if (!ok) log_mesg(kSource, __LINE__, keyword, 0, "shmAddObjectToShm failed\n");
  return ok ? 0 : -1;
}

}  // namespace

int read_dd_domain_list_in_sds(const char* package, const char* file_name) {
  State& s = state();
  if (!file_name || strnlen(file_name, 3) < 3 || !s.lists) return -1;
  std::string text, path;
  struct stat status;
  if (!read_for_store(package, file_name, &text, &path, &status)) return -1;
  char code[3];
  // The package code is the two characters after the first letter: "dab.pd" gives "ab".
  std::snprintf(code, sizeof code, "%.2s", file_name + 1);
  dd_domain_list* list = read_domain_file(code, path.c_str(), text);
  if (!list) return -1;
  list->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
  list->from_new = ends_with_new(path.c_str());
  // The old list leaves the cache only after the new one has been read, so a bad file keeps the
  // old list in use. The new one stays in the cache even if registering it fails.
  unlink_domain_list(code);
  enter_list(list);
  return register_object(package, file_name, path, status, SHM_OBJ_DOMAINS, list, "Add object to SHM");
}

int qpdrLoadPDomainList(const char* package, const char* domain_package) {
  if (!domain_package || strnlen(domain_package, 2) < 2) return -1;
  char file[16];
  std::snprintf(file, sizeof file, "d%.2s.pd", domain_package);
  return read_dd_domain_list_in_sds(package, file);
}

int read_dd_table_in_sds(const char* package, const char* file_name) {
  State& s = state();
  // Exactly nine characters: one leading letter and a table name of eight. The limit of 10 is
  // enough to tell a longer name from a fitting one.
  if (!file_name || strnlen(file_name, 10) != 9 || !s.tables) return -1;
  std::string text, path;
  struct stat status;
  if (!read_for_store(package, file_name, &text, &path, &status)) return -1;
  auto* table = static_cast<dd_table*>(alloc(sizeof(dd_table)));
  if (!table) return -1;
  std::snprintf(table->name, sizeof table->name, "%s", file_name + 1);
  table->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
  table->from_new = ends_with_new(path.c_str());
  if (read_table_file(table, path.c_str(), text) != 0) return -1;
  // The object: the table and the domain lists its columns use.
  std::vector<dd_domain_list*> lists;
  for (int k = 0; k < table->ncolumns; ++k) {
    dd_domain_list* list = table->columns[k].domain ? dddomain_list_from_domain(table->columns[k].domain) : nullptr;
    // Each list is taken once, in order of first use: columns with domains from ab, cd and ab give
    // two lists.
    if (list && std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
  }
  auto* object = static_cast<dd_shared_table*>(alloc(sizeof(dd_shared_table)));
  // The extra entry keeps the request above zero for a table whose columns use no domain list.
  dd_domain_list** array = alloc_array<dd_domain_list*>(static_cast<int32_t>(lists.size()) + 1);
  if (!object || !array) return -1;
  std::copy(lists.begin(), lists.end(), array);
  // The object holds pointers to the table and the lists, not copies, so they must stay in place
  // as long as it is used.
  object->table = table;
  object->lists = array;
  object->nlists = static_cast<int32_t>(lists.size());
  return register_object(package, file_name, path, status, SHM_OBJ_DICTIONARY, object, "Add object to SHM");
}
