// The audit specification and column logging files, and the trace log with
// its dumps.
#include "db/servers/AUDIT/aud_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/qdb_info.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_hash.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/stream/al_tmpfile.h"

namespace {

// Works out how each audited table is logged and keeps an optional trace of that work. mk_info_hdr
// and audit_get_spec find the table's entry in lib/audit_spec and turn its options into the limits
// in the info header. audit_read_auditset loads lib/audit_set into a hash table, from which
// audit_is_column_always_logged settles a table's level at the first question. Both texts and the
// trace file live in function-local statics shared by all callers, until audit_config_forget drops
// them. The dump functions print rows and headers to the trace, each under its own trace bit.
const char kFile[] = "aud_config.cpp";

// Used when an option is missing or has no number; the size is in bytes, 2 MiB within a permitted
// range of 1 to 20 MiB.
constexpr int kDefaultTo = 999, kDefaultSecurity = 4, kDefaultSize = 2097152;
constexpr int kMinSize = 1048576, kMaxSize = 20971520, kMaxDate = 3652059;

// ---- Trace log --------------------------------------------------------------

struct Trace {
  // Null means tracing is off, whatever the bits say.
  FILE* file = nullptr;
  int bits = 0;
};

Trace& trace() {
  static Trace t;
  return t;
}

bool tracing(int bit) { return trace().file != nullptr && (trace().bits & bit) != 0; }

// Declared apart from the definition because GCC takes the format attribute only on a declaration;
// with it the compiler checks the arguments against the format.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to the file without looking whether there is one, so a caller must have passed a
// tracing() test first.
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(trace().file, format, args);
  va_end(args);
}

// ---- Audit specification ----------------------------------------------------

struct Spec {
  // Set only after a successful read; from then on the file is not opened again until
  // audit_config_forget.
  bool read = false;
  std::string text;
};

Spec& spec() {
  static Spec s;
  return s;
}

// Reads the file once; false when it could not be opened (logged; the
// next table tries again).
bool read_spec() {
  Spec& s = spec();
  if (s.read) return true;
  const std::string path = std::string(get_kse()) + "/lib/audit_spec";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    log_mesg(kFile, __LINE__, "AUDIT_SPECS", 0, "Cannot read file '%s': errno %d", path.c_str(), errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  join_lines(text.data());
  // Assigning from c_str() stops at the terminator, so the string's size follows the shortened
  // text and the stale tail is dropped.
  s.text = text.c_str();  // join_lines shortens the text in place
  s.read = true;
  return true;
}

// The length must be exact: with n = 3, "012" passes, while "12" and "0012" do not.
bool is_digits(const std::string& t, size_t n) {
  if (t.size() != n) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// Does the tables part (up to its ':') match the table? Sets *valid false
// for a part that makes the entry match nothing.
bool tables_match(const std::string& part, const char* table, bool* valid) {
  // An alternative of 2 or 5 characters is a prefix: "tt" and "ttadv" both match table "ttadv100".
  // Other lengths need the full name, and "*" takes any table. The scan goes on after a match, so
  // a later alternative with an unclosed '{' still voids the entire entry.
  bool match = false;
  size_t at = 0;
  while (at <= part.size()) {
    size_t end = part.find(',', at);
    if (end == std::string::npos) end = part.size();
    std::string alt = part.substr(at, end - at);
    // After the last alternative this passes part.size() and ends the loop. With the <= test an
    // empty part gives one empty alternative, which matches nothing.
    at = end + 1;
    if (!alt.empty() && alt[0] == '{') {
      const size_t close = alt.find('}');
      if (close == std::string::npos) {
        *valid = false;
        return false;
      }
      log_mesg(kFile, __LINE__, "BAD_SPEC_USER", 0, "WARNING : audit_spec file can not have user specific entry. Ignored\n");
      // Only the braces and what they hold are dropped; the name behind them still counts, for
      // every user.
      alt = alt.substr(close + 1);
    }
    while (!alt.empty() && alt.front() == ' ') alt.erase(0, 1);
    while (!alt.empty() && alt.back() == ' ') alt.pop_back();
    if (alt == "*") {
      match = true;
    } else if (alt.size() == 2 || alt.size() == 5) {
      if (std::strncmp(table, alt.c_str(), alt.size()) == 0) match = true;
    } else if (!alt.empty() && alt == table) {
      match = true;
    }
  }
  return match;
}

bool companies_match(const std::string& part, int company, bool* valid) {
  std::string p = part;
  while (!p.empty() && p.front() == ' ') p.erase(0, 1);
  while (!p.empty() && p.back() == ' ') p.pop_back();
  // An entry that names no company holds for all of them.
  if (p.empty()) return true;
  bool match = false;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(',', at);
    if (end == std::string::npos) end = p.size();
    const std::string alt = p.substr(at, end - at);
    at = end + 1;
    if (alt == "*") {
      // As with tables, the scan goes on after a match, so a bad number later in the list still
      // voids the entry.
      match = true;
    } else if (is_digits(alt, 3)) {
      // Read as decimal despite leading zeros: "012" is company 12.
      if (std::atoi(alt.c_str()) == company) match = true;
    } else {
      log_mesg(kFile, __LINE__, "BAD_SPEC_COMPNR", 0, "audit_spec file has invalid company number\n");
      *valid = false;
      return false;
    }
  }
  return match;
}

// The word after `word` (upper or lower case) in the options, or null.
const char* option_value(const std::string& options, const char* upper, const char* lower, bool* present) {
  // Only the all-upper and all-lower spellings are found, the upper one first; "Toseq" counts as
  // absent.
  size_t at = options.find(upper);
  if (at == std::string::npos) at = options.find(lower);
  *present = at != std::string::npos;
  if (!*present) return nullptr;
  // The length of the upper spelling serves for both, so the two must be equally long. The result
  // points into the options string and holds only while that string is unchanged.
  const char* p = options.c_str() + at + std::strlen(upper);
  while (*p == ' ') ++p;
  return p;
}

// A number of the options, read whole: false when no digits follow.
bool read_number(const char* p, long long* value, char* suffix) {
  // Null is what option_value gives for an absent option, so the two calls can be nested and
  // absence reads as "no number".
  if (p == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(p, &end, 10);
  if (end == p) return false;
  *value = errno == ERANGE ? (v < 0 ? -(1LL << 62) : (1LL << 62)) : v;
  // The character straight after the digits, or the terminator at the end of the text: "4M" gives
  // 4 and 'M'.
  if (suffix != nullptr) *suffix = *end;
  return true;
}

// The options text of the first entry matching the table; false for none.
bool matching_options(const char* table, int company, std::string* options) {
  // Entries have the form tables:companies:options, and the first match wins, so a specific entry
  // must stand above a general one. For table ttadv100 and company 12, the line "ttadv:012:TOSEQ
  // 50" matches by prefix and number and yields "TOSEQ 50".
  const std::string& text = spec().text;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(':');
    if (first == std::string::npos) {
      log_mesg(kFile, __LINE__, "BAD_SPEC_TABLE", 0, "audit_spec file has invalid table name\n");
      continue;
    }
    bool valid = true;
    // An invalid part skips just this entry; the search goes on with the next line.
    if (!tables_match(line.substr(0, first), table, &valid) || !valid) continue;
    const size_t second = line.find(':', first + 1);
    // Without a second colon the companies run to the end of the line and the options are empty,
    // which leaves the table on the defaults.
    const std::string companies = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!companies_match(companies, company, &valid) || !valid) continue;
    *options = second == std::string::npos ? "" : line.substr(second + 1);
    if (options->size() > AUD_SPEC_OPTIONS_MAX) {
      log_mesg(kFile, __LINE__, "AUDIT_SPECS", 0, "audit_spec options for table %s%03d cut to %d characters", table,
               company, AUD_SPEC_OPTIONS_MAX);
      // Cutting keeps the front, so an option beyond the limit is treated as absent.
      options->resize(AUD_SPEC_OPTIONS_MAX);
    }
    return true;
  }
  return false;
}

// ---- Column logging file ----------------------------------------------------

struct SetEntry {
  SetEntry* link;
  // Points into this entry's own text, so an entry must not move or change its text once it is
  // linked.
  const char* key;
  char flag;
  std::string text;
};

struct AuditSet {
  int state = 0;  // 0 not read, 1 read, 2 defaults
  bool warned = false;
  HashTable* table = nullptr;
  // A deque, because push_back leaves existing elements where they are. The hash table and the key
  // pointers refer to the entries by address, which a growing vector would break.
  std::deque<SetEntry> entries;
};

AuditSet& auditset() {
  static AuditSet s;
  return s;
}

void insert_key(const std::string& key, char flag) {
  AuditSet& s = auditset();
  // The table is made with the first key, so a null table means that no key has been stored and
  // lookup() finds nothing.
  if (s.table == nullptr) {
    SetEntry sample{};
    s.table = creat_hash_tbl(nullptr, &sample, &sample.link, &sample.key, 221, HASH_KEY_POINTER, nullptr);
    if (s.table == nullptr) return;
  }
  auto* found = static_cast<SetEntry*>(hash_psearch(s.table, key.c_str()));
  if (found == nullptr) {
    s.entries.push_back(SetEntry{nullptr, nullptr, flag, key});
    SetEntry& e = s.entries.back();
    // Set only now that the entry has its final place: a short string may keep its characters
    // inside the object, so a pointer taken before the move into the deque could dangle.
    e.key = e.text.c_str();
    hash_link(s.table, &e);
    audit_trace("In insert_entry_in_hash inserting key [%s]; %s added to log\n", key.c_str(),
                flag == 'Y' ? "always" : "not");
  } else if (found->flag == 'N' && flag == 'Y') {
    // 'Y' beats 'N' in whatever order the lines come: N then Y ends as Y, and Y then N stays Y.
    found->flag = 'Y';
    audit_trace("In insert_entry_in_hash overruling key [%s]\n", key.c_str());
  }
}

// Validates one (table, column, company) pair; false, logged, when invalid.
bool valid_pair(const std::string& table, const std::string* column, const std::string& company) {
  // The lower bound matters too: split() returns empty parts, for instance for two commas in a
  // row, and they are refused here.
  if (table.empty() || table.size() > 8) {
    log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Warning tablename '%s' invalid", table.c_str());
    return false;
  }
  if (column != nullptr && (column->empty() || column->size() > 8)) {
    log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Warning columnname '%s' invalid", column->c_str());
    return false;
  }
  if (company == "*" || is_digits(company, 3)) {
    // Column entries need a full 8-character table name; a null column marks an entry for the
    // table as a whole, where "tt" or "*" will do. So "tt:001:Y" is accepted and "tt:001:Y:*" is
    // not.
    if (column == nullptr || table.size() == 8) return true;
    log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Warning no columns allowed with partial table specification");
    return false;
  }
  log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Warning company number '%s' invalid", company.c_str());
  return false;
}

// Returns at least one part, and keeps empty ones: "a,,b" gives three parts and an empty text
// gives one empty part.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(by, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// Cuts the right end only; this also removes the carriage return of a file with CRLF line ends.
std::string trimmed(std::string t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) t.pop_back();
  return t;
}

// Takes table:companies:flag with an optional :columns, and stores one key per company and column.
// "ttadv100:001,002:Y:cola,colb" gives four keys, from "ttadv100:001:cola" to "ttadv100:002:colb",
// all with flag Y. Without columns the keys are "ttadv100:001" and "ttadv100:002".
void read_auditset_line(const std::string& raw, int number, bool* any) {
  const std::string line = trimmed(raw);
  if (line.empty() || line[0] == '#') return;
  const size_t first = line.find(':');
  // Each further colon is sought only if the one before was found; npos + 1 wraps to 0 and would
  // start the search again at the front of the line.
  const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
  const size_t third = second == std::string::npos ? std::string::npos : line.find(':', second + 1);
  const std::string flag =
      second == std::string::npos ? "" : line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  // The flag must be exactly one capital letter, with no spaces round it.
  if (second == std::string::npos || (flag != "Y" && flag != "N")) {
    log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Error while reading auditset at line %d\n%s", number,
             line.c_str());
    return;
  }
  *any = true;
  const std::string table = line.substr(0, first);
  const std::vector<std::string> companies = split(line.substr(first + 1, second - first - 1), ',');
  const bool has_columns = third != std::string::npos;
  const std::vector<std::string> columns = has_columns ? split(line.substr(third + 1), ',') : std::vector<std::string>{};
  for (const std::string& company : companies) {
    if (!has_columns) {
      if (!valid_pair(table, nullptr, company)) {
        log_mesg(kFile, __LINE__, "Load auditset", 0, "Entry ingnored: %s", line.c_str());
        return;
      }
      insert_key(table + ":" + company, flag[0]);
      continue;
    }
    for (const std::string& column : columns) {
      if (!valid_pair(table, &column, company)) {
        log_mesg(kFile, __LINE__, "Load auditset", 0, "Entry ingnored: %s", line.c_str());
        return;
      }
      // valid_pair has refused an empty column, so column[0] exists. A column beginning with '*'
      // is stored under the key of the table itself.
      insert_key(column[0] == '*' ? table + ":" + company : table + ":" + company + ":" + column, flag[0]);
    }
  }
}

// The next line without its newline; *too_long when it held more than
// AUD_SET_LINE_MAX characters (the rest of it is read and dropped). False
// at the end of the input.
bool read_line(AlStream* in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  // The first character is read ahead of the loop to tell an empty line, which returns true, from
  // the end of the input. A last line without a newline is still returned.
  int c = sgetc(in);
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = sgetc(in)) {
    if (line->size() < AUD_SET_LINE_MAX)
      line->push_back(static_cast<char>(c));
    else
      *too_long = true;
  }
  return true;
}

SetEntry* lookup(const char* format, ...) __attribute__((format(printf, 1, 2)));
SetEntry* lookup(const char* format, ...) {
  AuditSet& s = auditset();
  if (s.table == nullptr) return nullptr;
  // Ample for any stored key: valid_pair limits these to 8 + 1 + 3 + 1 + 8 = 21 characters.
  // vsnprintf cuts a longer request instead of overrunning.
  char key[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(key, sizeof key, format, args);
  va_end(args);
  return static_cast<SetEntry*>(hash_psearch(s.table, key));
}

// The table's level from its entries (state 1).
void decide_level(AuditDD* a) {
  const char* t = a->table;
  const int c = a->company;
  // Goes from the most to the least specific key and stops at the first hit, even one with flag N.
  // Table ttadv100 in company 12 tries "ttadv100:012", "ttadv100:*", "ttadv:012", "ttadv:*",
  // "tt:012", "tt:*", "*:012" and "*:*".
  SetEntry* e = lookup("%s:%03d", t, c);
  if (e == nullptr) e = lookup("%s:*", t);
  if (e == nullptr) e = lookup("%.*s:%03d", 5, t, c);
  if (e == nullptr) e = lookup("%.*s:*", 5, t);
  if (e == nullptr) e = lookup("%.*s:%03d", 2, t, c);
  if (e == nullptr) e = lookup("%.*s:*", 2, t);
  if (e == nullptr) e = lookup("*:%03d", c);
  if (e == nullptr) e = lookup("*:*");
  // With no key at all the table is logged only when changed.
  a->level = e != nullptr && e->flag == 'Y' ? AUD_LOG_ALWAYS : AUD_LOG_WHEN_CHANGED;
  for (size_t i = 0; i < a->columns.size(); ++i) {
    // A key for the exact company goes before one for all companies.
    SetEntry* col = lookup("%s:%03d:%s", t, c, a->columns[i].name);
    if (col == nullptr) col = lookup("%s:*:%s", t, a->columns[i].name);
    if (col == nullptr) continue;
    if (a->level != AUD_LOG_PER_COLUMN) {
      // At the first column with a key of its own, every column starts from the table's answer, so
      // those without a key keep it. This must come before the level is overwritten, since it
      // reads the level.
      a->always.assign(a->columns.size(), a->level == AUD_LOG_ALWAYS);
      a->level = AUD_LOG_PER_COLUMN;
    }
    a->always[i] = col->flag == 'Y';
  }
}

// ---- Dumps ------------------------------------------------------------------

// One value of a column of the given type, each element on its own line.
void dump_value(const AuditColumn& c, const unsigned char* v) {
  // A depth of zero counts as one, which keeps the division below defined. A column of size 12 and
  // depth 3 is shown as three elements of 4 bytes.
  const int depth = c.depth > 0 ? c.depth : 1;
  const int element = c.size / depth;
  for (int e = 0; e < depth; ++e, v += element) {
    switch (c.type) {
      case 1:
      case 11:
        for (int i = 0; i < element; ++i) out("\t<%d>\n", v[i]);
        break;
      case 2:
        out("\t<%d>\n", static_cast<int16_t>(audit_get16(v)));
        break;
      case 4:
        out("\t<%f>\n", float_out(v));
        break;
      case 5:
        out("\t<%e>\n", double_out(v));
        break;
      case 6:
      case 14:
        // The precision limits the output to the element's bytes, as a fixed-width field need not
        // end in a terminator.
        out("\t<%-.*s>\n", element, reinterpret_cast<const char*>(v));
        break;
      case 7: {
        // The cast to a signed type lets values with the top bit set show as negative and fall
        // under the minimum; num_to_date sees only days within the range.
        const int32_t day = static_cast<int32_t>(audit_get32(v));
        int y = 0, m = 0, d = 0;
        if (day >= kMaxDate + 1)
          out("\t<%d> > MAX_DATE (%d)\n", day, kMaxDate);
        else if (day <= 0)
          out("\t<%d> < MIN_DATE (%d)\n", day, 1);
        else if (num_to_date(day, &y, &m, &d) != 0)
          out("\t<%d> Conversion Error\n", day);
        else
          out("\t<%d> %d/%d/%d\n", day, d, m, y);
        break;
      }
      case 8: {
        const int32_t t = static_cast<int32_t>(audit_get32(v));
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        if (t < 0)
          out("\t<%d> < MIN_TIME (%d)\n", t, 0);
        else if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s) != 0)
          out("\t<%d> UTC conversion Error\n", t);
        else
          out("\t<%d> [%.2d:%.2d:%.2d %d/%d/%d]\n", t, h, mi, s, d, mo, y);
        break;
      }
      case 0:
      case 13:
        out("Invalid field type %#x\n", c.type);
        break;
      default:
        // Reached below 15 by types without a case of their own, such as 3, 9, 10 and 12, which
        // print as a signed 32-bit number.
        if (c.type >= 15)
          out("Invalid field type %#x\n", c.type);
        else
          out("\t<%d>\n", static_cast<int32_t>(audit_get32(v)));
    }
  }
}

}  // namespace

// ---- Specification ----------------------------------------------------------

int mk_info_hdr(AuditDD* a) {
  // The header is made first because audit_get_spec then writes the limits into that same a->info.
  // A result of 1 means the entry was refused, with dbs_errno set to AUD_E_SETUP.
  audit_new_info_hdr(a->table, a->company, &a->info);
  if (audit_get_spec(a) != 0) {
    audit_trace("mk_info_hdr(): audit_get_spec fails.\n");
    return 1;
  }
  return 0;
}

int audit_get_spec(AuditDD* a) {
  AuditInfoHeader& h = a->info;
  // The defaults go in before anything can fail, so a refused option leaves the header with the
  // defaults and not with half of the entry's values.
  h.from = 0;
  h.to = kDefaultTo;
  h.end = -1;
  h.current = 0;
  h.security = kDefaultSecurity;
  h.max_seq_size = kDefaultSize;
  h.status = 0;
  std::string options;
  // A file that cannot be opened or has no matching entry is no error: empty options give the
  // defaults below.
  if (!read_spec() || !matching_options(a->table, a->company, &options)) options.clear();
  bool present = false;
  long long to = kDefaultTo, security = kDefaultSecurity, size = kDefaultSize;
  char suffix = 0;
  if (!read_number(option_value(options, "TOSEQ", "toseq", &present), &to, nullptr)) {
    to = kDefaultTo;
    audit_trace("DEFAULT_TO_SEQ: For table %s%03d, default TO sequence %03d will be used\n", a->table, a->company,
                kDefaultTo);
  }
  if (!read_number(option_value(options, "SECURITY", "security", &present), &security, nullptr)) {
    security = kDefaultSecurity;
    audit_trace("DEFAULT_SECURITY: For table %s%03d, default SECURITY %d will be used\n", a->table, a->company,
                kDefaultSecurity);
  }
  if (read_number(option_value(options, "MAXSEQSIZE", "maxseqsize", &present), &size, &suffix)) {
    // The unit must follow the digits directly: "4M" becomes 4194304 and "2048K" becomes 2097152.
    // Any other character leaves the number in bytes.
    if (suffix == 'K' || suffix == 'k') size *= 1024;
    if (suffix == 'M' || suffix == 'm') size *= 1048576;
  } else {
    size = kDefaultSize;
    audit_trace("DEFAULT_SEQ_SIZE: For table %s%03d, default seq. size of %d bytes will be used.\n", a->table,
                a->company, kDefaultSize);
  }
  if (to < 2 || to > AUD_MAX_SEQNR) {
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "BAD_TO_SEQ", 0, "For table %s%03d, invalid TOSEQ ( %lld ) specified. Valid Range is %d-%d.\n",
             a->table, a->company, to, 2, AUD_MAX_SEQNR);
    return 1;
  }
  if (security < 4 || security > 48) {
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "BAD_SECURITY", 0, "For table %s%03d, invalid SECURITY(%lld) specified.\n", a->table,
             a->company, security);
    return 1;
  }
  // This bound has no exception; only the lower one can be lifted.
  if (size > kMaxSize) {
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "BAD_MAXSEQSIZE", 0,
             "For table %s%03d, invalid MAXSEQSIZE(%lld) specified. Largest allowed is %d.\n", a->table, a->company,
             size, kMaxSize);
    return 1;
  }
  // The variable's presence is enough, even with an empty value.
  if (size < kMinSize && std::getenv("AUD_NO_MINSEQSIZE") == nullptr) {
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "BAD_MAXSEQSIZE", 0,
             "For table %s%03d, invalid MAXSEQSIZE(%lld) specified. Smallest allowed is %d.\n", a->table, a->company,
             size, kMinSize);
    return 1;
  }
  if (size < 1) {  // even without the lower bound a sequence must hold something
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "BAD_MAXSEQSIZE", 0,
             "For table %s%03d, invalid MAXSEQSIZE(%lld) specified. Smallest allowed is %d.\n", a->table, a->company,
             size, 1);
    return 1;
  }
  // Written only after every check has passed, so an entry is taken whole or not at all; the
  // checks also bound the values before they are narrowed.
  h.to = static_cast<int16_t>(to);
  h.security = static_cast<int16_t>(security);
  h.max_seq_size = static_cast<int32_t>(size);
  // Called just for `present`: the word is reported and has no other effect.
  option_value(options, "SEQREUSE", "seqreuse", &present);
  if (present)
    log_mesg(kFile, __LINE__, "SEQREUSE", 0, "For table %s%03d, the obsolete 'SEQREUSE' flag was used.\n", a->table,
             a->company);
  return 0;
}

// ---- Column logging ---------------------------------------------------------

void audit_read_auditset() {
  AuditSet& s = auditset();
  // A second load is refused, also after a first one that ended in the defaults;
  // audit_config_forget resets the state.
  if (s.state != 0) {
    log_mesg(kFile, __LINE__, "Load auditset", 0, "auditset already read");
    return;
  }
  AlStream* in = open_kse_file("lib/audit_set");
  if (in == nullptr) {
    audit_trace("In audit_read_auditset : no audit_set file; using default\n");
    s.state = 2;
    return;
  }
  bool any = false;
  int number = 0;
  std::string line;
  bool too_long = false;
  while (read_line(in, &line, &too_long)) {
    // Counts every line, including comments and dropped ones, so the numbers in the messages agree
    // with the file.
    ++number;
    if (too_long) {
      // A longer line is dropped whole, never read as two entries.
      log_mesg(kFile, __LINE__, "Reading auditset file", 0, "Line %d of auditset longer than %d characters; ignored",
               number, AUD_SET_LINE_MAX);
      continue;
    }
    read_auditset_line(line, number, &any);
  }
  sclose(in);
  // `any` is set by each line of valid form, before its names are checked. A file with nothing but
  // comments or malformed lines therefore ends in the defaults.
  if (!any && s.entries.empty()) {
    audit_trace("In audit_read_auditset : audit_set file is empty; using default\n");
    s.state = 2;
    return;
  }
  s.state = 1;
}

int audit_is_column_always_logged(AuditDD* a, int position) {
  AuditSet& s = auditset();
  // The level is decided once per AuditDD and then kept, so its table, company and columns must be
  // filled in, and the audit_set file read, before the first call.
  if (a->level == AUD_LOG_UNDECIDED) {
    // State 1 does not promise any keys, as every entry may have been refused; the second test
    // sends that case to the default.
    if (s.state == 1 && !s.entries.empty()) {
      decide_level(a);
    } else {
      if (s.state == 0 && !s.warned) {
        s.warned = true;
        log_mesg(kFile, __LINE__, "IsColumnAlwaysLogged", 0, "auditset info not initialized; using default");
      }
      a->level = AUD_LOG_WHEN_CHANGED;
    }
  }
  // Stays 0 for a position outside the columns when the level is per column; an always-logged
  // table answers 1 for any position.
  int always = 0;
  if (a->level == AUD_LOG_ALWAYS) always = 1;
  if (a->level == AUD_LOG_PER_COLUMN && position >= 0 && static_cast<size_t>(position) < a->always.size())
    always = a->always[static_cast<size_t>(position)] ? 1 : 0;
  const char* name = position >= 0 && static_cast<size_t>(position) < a->columns.size() ? a->columns[position].name : "";
  audit_trace("Out audit_is_column_always_logged returns %s for '%s%03d.%s'\n", always ? "LogAlways" : "OnlyWhenChanged",
              a->table, a->company, name);
  return always;
}

// ---- Trace log --------------------------------------------------------------

void audit_init_log(int pid) {
  Trace& t = trace();
  const char* bits = std::getenv("AUDITLOG");
  unsigned value = 0;
  // AUDITLOG is read as octal, so "17" sets bits value 15. Unset, unreadable or zero means that no
  // file is made.
  if (bits == nullptr || std::sscanf(bits, "%o", &value) != 1 || value == 0) return;
  const char* folder = std::getenv("KSE_LOG");
  const std::string dir = folder != nullptr && *folder ? folder : std::string(get_kse()) + "/log";
  const std::string path = dir + "/audit.log." + std::to_string(pid);
  // The trace holds row values: owner-only, in the log folder, never
  // through a link.
  const int fd = al_open_private_file(path.c_str(), O_RDWR | O_TRUNC);
  FILE* f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (f == nullptr) {
    // Kept before close(), which may change errno.
    const int error = errno;
    // When fdopen fails the descriptor is still ours to close; when it succeeds the FILE owns it
    // and audit_close_log closes both.
    if (fd >= 0) close(fd);
    log_mesg(kFile, __LINE__, "audit_init_log", 0, "fopen failed for audit.log. Error %d\n", error);
    return;
  }
  // Unbuffered, so what was traced is in the file even if the process dies; setvbuf has to come
  // before any other operation on the stream.
  setvbuf(f, nullptr, _IONBF, 0);
  t.file = f;
  t.bits = static_cast<int>(value);
}

void audit_close_log() {
  Trace& t = trace();
  if (t.file != nullptr) std::fclose(t.file);
  // Turns tracing() off and makes a second close do nothing.
  t.file = nullptr;
  t.bits = 0;
}

int audit_trace_bits() { return trace().file != nullptr ? trace().bits : 0; }

void audit_trace(const char* format, ...) {
  if (!tracing(AUD_TRACE_LINES)) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(trace().file, format, args);
  va_end(args);
  std::fflush(trace().file);
}

void audit_near_end_warning(const AuditDD& a) {
  const char* env = std::getenv("AUDIT_NEAR_TOSEQ");
  const int n = env != nullptr && *env ? std::atoi(env) : 3;
  const AuditInfoHeader& h = a.info;
  // Warns when the range holds fewer than n sequences or fewer than n remain after the current
  // one. With n = 3 and an end of 999 the warning starts at 997, since 999 - 996 is still 3.
  if (h.to - h.from + 1 < n || h.to - h.current < n)
    audit_trace("NEAR_END: WARNING : End of sequence approaching ... Curr %d End %d\n", h.current, h.to);
}

void audit_dump_row(const char* builder, const AuditDD& a, const AuditRow& row) {
  if (!tracing(AUD_TRACE_ROWS)) return;
  out("\n\t\t*** AUDIT_ROW in %s() ***\n", builder);
  out("Row length = %d\n", row.length);
  out("SNAT = %d\n", static_cast<int>(row.snat));
  out("Appl Info = ");
  // Most significant byte first: 0x01020304 prints as <0x01><0x02><0x03><0x04>.
  for (int i = 3; i >= 0; --i) out("<%#.2x>", (row.appl >> (8 * i)) & 0xff);
  out("\n");
  const auto* data = reinterpret_cast<const unsigned char*>(row.data.data());
  const size_t size = row.data.size();
  switch (row.action) {
    // The three table actions end here, as no column values are printed for them.
    case 'C': out("Action = Create Table\n\n"); return;
    case 'R': out("Action = Drop Table\n\n"); return;
    case 'L': out("Action = Clear Table\n\n"); return;
    case 'I': out("Action = Insert Row\n\n"); break;
    case 'D': out("Action = Delete Row\n\n"); break;
    case 'U': out("Action = Update Row\n\n"); break;
    default: out("Action = INVALID\n"); return;
  }
  size_t at = 0;
  // Inserts and deletes hold every column's value back to back in the order of a.columns, with
  // nothing between them; a row that ends early ends the dump.
  if (row.action != 'U') {
    for (const AuditColumn& c : a.columns) {
      if (at + c.size > size) return;
      out("Col name <%s> : ", c.name);
      dump_value(c, data + at);
      at += c.size;
    }
    return;
  }
  // An update is a series of fields, each with a 3-byte head: a 16-bit column index and a flag.
  // After 'Y' come the old and the new value, otherwise a single one. A 4-byte column thus takes 3
  // + 8 = 11 bytes or 3 + 4 = 7.
  while (at + 3 <= size) {
    const unsigned field = audit_get16(data + at);
    const char flag = static_cast<char>(data[at + 2]);
    at += 3;
    // The size of an unknown column is unknown too, so the next field cannot be found and the dump
    // stops.
    if (field >= a.columns.size()) return;
    const AuditColumn& c = a.columns[field];
    out("Field  No. <%d> : ", field);
    if (flag == 'Y') {
      if (at + 2u * c.size > size) return;
      out("OLD VALUE : ");
      dump_value(c, data + at);
      out("NEW VALUE : ");
      dump_value(c, data + at + c.size);
      at += 2u * c.size;
    } else {
      if (at + c.size > size) return;
      dump_value(c, data + at);
      at += c.size;
    }
  }
}

void audit_dump_dd(const char* where, const AuditDD& a) {
  if (!tracing(AUD_TRACE_DD)) return;
  int total_columns = 0, total_length = 0, total_primary = 0;
  // Without a dictionary entry the totals print as zero, while the audited figures come from the
  // AuditDD itself.
  if (a.dd != nullptr) {
    total_columns = a.dd->ntotal;
    total_length = a.dd->row_length;
    if (a.dd->indexes != nullptr) total_primary = a.dd->indexes[0].nparts;
  }
  out("\t\t*** Audit DD Information in %s()***\n\n", where);
  out("Table name\t\t\t: %s\n", a.table);
  out("Total row length\t\t: %d\n", total_length);
  out("Audit row length\t\t: %d\n", a.row_length);
  out("Total columns\t\t\t: %d\n", total_columns);
  out("Audited columns\t\t\t: %d\n", static_cast<int>(a.columns.size()));
  out("Total primary index parts\t: %d\n", total_primary);
  out("Audited primary index parts\t: %d\n", a.primary);
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const AuditColumn& c = a.columns[i];
    // The primary index parts come first in a.columns, so the index alone tells them apart. The
    // type is printed in octal.
    out("%-17s\t\t%#o\t%d\t%d %s\n", c.name, c.type, c.size, c.depth, i < a.primary ? " (Primary Index Part)" : "");
  }
}

void audit_dump_info_hdr(const char* where, const AuditInfoHeader& h) {
  if (!tracing(AUD_TRACE_HEADERS)) return;
  out("\n\t\t*** INFO HDR in %s() ***\n", where);
  out("version\t\t: %s\n", h.version);
  out("table\t\t: %s\n", h.table);
  out("compnr\t\t: %d\n", h.company);
  out("status\t\t: %d\n", h.status);
  out("from\t\t: %d\n", h.from);
  out("to\t\t: %d\n", h.to);
  out("end\t\t: %d\n", h.end);
  out("maxseqsize\t: %d\n", static_cast<int>(h.max_seq_size));
  out("security\t: %d\n", h.security);
  out("current\t\t: %d\n", h.current);
  out("curr_offset\t: %u\n", h.current_offset);
}

void audit_dump_seq_hdr(const char* where, const AuditSeqHeader& h) {
  if (!tracing(AUD_TRACE_HEADERS)) return;
  out("\n\t\t*** SEQ HDR in %s() ***\n\n", where);
  out("length\t\t: %d\n", h.length);
  out("seqnr\t\t: %d\n", h.seqnr);
  out("start\t\t: %s\n", h.start);
  out("end\t\t: %s\n", h.end);
  out("status\t\t: %#x\n", h.status);
  out("transactions\t: %u\n", h.transactions);
  out("columns\t\t: %d\n", static_cast<int>(h.columns.size()));
  out("primary\t\t: %d\n", h.primary);
  out("version\t\t: %s\n", h.version);
  for (const AuditColumn& c : h.columns) out("column\t\t: %s %d %d %d\n", c.name, c.type, c.depth, c.size);
}

void audit_dump_tran_hdr(const char* where, const AuditTranHeader& h) {
  if (!tracing(AUD_TRACE_HEADERS)) return;
  out("\n\t\t*** TRAN HDR in %s() ***\n", where);
  out("os_user\t\t: %u\n", h.os_user);
  out("varnel_user\t: %s\n", h.user);
  out("date_time\t: %s\n", h.datetime);
  out("session\t\t: %s\n", h.session);
  out("status\t\t: %#x\n", h.status);
  out("rows\t\t: %d\n", h.rows);
  // The ids are shown as signed 32-bit numbers; the second cast only fits them to %ld.
  out("GATI   \t\t: ( %ld, %ld )\n", static_cast<long>(static_cast<int32_t>(h.id1)),
      static_cast<long>(static_cast<int32_t>(h.id2)));
  out("commit_time\t: %s\n", h.commit_time);
  out("bytes\t\t: %u\n", h.bytes);
}

void audit_dump_2phase(const char* where, const char* table, int seqnr, uint32_t offset, const void* next) {
  if (!tracing(AUD_TRACE_2PHASE)) return;
  out("\n\t\t*** 2-Phase Table in %s() ***\n", where);
  out("table\t\t: %s\n", table);
  out("seqnr\t\t: %d\n", seqnr);
  out("offset\t\t: %u\n", offset);
  // Only the address is printed; it is not followed.
  out("next\t\t: %p\n", next);
}

// Returns everything to the state before the first read, so both files can be loaded again. An
// AuditDD whose level is already decided keeps it, and tracing needs a new audit_init_log.
void audit_config_forget() {
  spec() = Spec{};
  AuditSet& s = auditset();
  // The table goes before the entries, because it links to them by address and must not outlive
  // them.
  if (s.table != nullptr) clean_hash(s.table);
  s.table = nullptr;
  s.entries.clear();
  s.state = 0;
  s.warned = false;
  audit_close_log();
}
