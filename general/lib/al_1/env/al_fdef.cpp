// Definition files of logical file names: "lib/fd<release>.<package>" per
// package combination, "lib/auditdef<release>" and "lib/isamdef<release>",
// read into sorted key tables on first use, and the key search order.
//
// Line format (after ${VAR} expansion; "#" first on a line is a comment):
//   [{user,user,...}]key,key,...:template                 package files
//   [{user,user,...}]key,key,...:company:template         audit and table files
// company is 1 or 3 characters ("*" or "005"); a template holds one or more
// directories separated by ":".
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_fname_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Turns the definition files into key tables and answers which directories a logical name may lie
// in. definition_table returns a cached table or has load read the file, line by line through
// read_definition, and sort it; lookup then tries a list of keys from the full name down to "*".
// The tables live in one process-wide object until forget_tables drops them, while the directory
// texts stay. User name, language, company and package combination come from installed callbacks
// or else from resources or defaults. As load keeps only lines meant for the current user, install
// the callbacks before the first lookup.
const char kSource[] = "\\general\\lib\\al_1\\AL_FPATH";
const char kKeyword[] = "init filedev";
constexpr size_t kMaxLine = 4096;

// Entries and expansion states hold bare pointers into templates. A std::set does not move its
// elements when others are inserted, so those pointers stay valid as long as nothing is erased.
struct Tables {
  FileDefTable* packages = nullptr;  // one per package combination, newest first
  FileDefTable* audit = nullptr;
  FileDefTable* table = nullptr;
  std::set<std::string> templates;  // each distinct template once
};
Tables& tables() {
  // Allocated once and not deleted, so the tables can still be used while other static objects are
  // being destroyed at exit.
  static Tables* t = new Tables();
  return *t;
}

AlFnameUser installed{};
const AlFnameUser* installed_user = nullptr;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Gives at least one part, and keeps empty ones: "a,,b" becomes "a", "" and "b". Callers must skip
// empty parts themselves.
std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(separator, start);
    parts.push_back(trim(s.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Reads one line without its end; false at the end of the stream. A line
// longer than kMaxLine is consumed whole and marked.
bool read_line(AlStream* s, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c = sgetc(s);
  // Only an end of stream before the first character counts as the end; a last line without a
  // newline is still returned.
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = sgetc(s)) {
    // Characters beyond the limit are read but dropped, so the next call starts at the next line
    // and the line numbers in messages stay right.
    if (line->size() < kMaxLine)
      line->push_back(static_cast<char>(c));
    else
      *too_long = true;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void malformed(const std::string& file, int number, const char* what) {
  log_mesg(kSource, __LINE__, kKeyword, 0, "%s at line %d of %s", what, number, file.c_str());
}

// Adds the definitions of one line; malformed lines are logged and skipped.
void read_definition(FileDefTable* t, const std::string& raw, bool with_company, const std::string& file, int number) {
  std::string text = trim(raw);
  // Comments are dropped before expansion, so an unknown variable inside a comment causes no
  // message.
  if (text.empty() || text[0] == '#') return;
  // Expansion can lengthen a line, hence a buffer of four times the input limit; a longer result
  // is reported as malformed.
  std::string line(4 * kMaxLine, '\0');
  if (!expand_fname(text.c_str(), line.data(), line.size())) {
    malformed(file, number, "Unknown variable, missing '}' or expansion too long");
    return;
  }
  line.resize(std::strlen(line.c_str()));
  if (line.find(':') == std::string::npos) {
    malformed(file, number, "Missing ':'");
    return;
  }
  std::string prefix;
  size_t at = 0;
  if (line[0] == '{') {
    size_t close = line.find('}');
    if (close == std::string::npos) {
      malformed(file, number, "Missing '}' after the user list");
      return;
    }
    std::vector<std::string> users = split(line.substr(1, close - 1), ',');
    std::string me = al_fname::user_name();
    // The user check happens at load time, so the table depends on who the user was then. For user
    // "anna" the line "{anna,bob}tdsls:/x" is stored under "{anna}tdsls", the form lookup searches
    // first.
    if (std::find(users.begin(), users.end(), me) == users.end()) return;  // not for this user
    prefix = "{" + me + "}";
    at = close + 1;
  }
  // Searched from behind the user list, so a ":" between the braces is not taken for the end of
  // the keys.
  size_t colon = line.find(':', at);
  if (colon == std::string::npos) {
    malformed(file, number, "Missing ':'");
    return;
  }
  std::vector<std::string> keys = split(line.substr(at, colon - at), ',');
  std::string rest = line.substr(colon + 1);
  std::string company;
  if (with_company) {
    size_t second = rest.find(':');
    company = second == std::string::npos ? "" : trim(rest.substr(0, second));
    // With "tdsls400:005:/a:/b" the company is "005" and "/a:/b" remains as the template, giving
    // the key "tdsls400|005". Lookup builds its keys with three digits or "*", so the field must
    // be written in one of these ways to match.
    if (second == std::string::npos || (company.size() != 1 && company.size() != 3)) {
      malformed(file, number, "Missing company field of 1 or 3 characters");
      return;
    }
    rest = rest.substr(second + 1);
  }
  std::string directories = trim(rest);
  if (directories.empty()) {
    malformed(file, number, "Missing directory");
    return;
  }
  // Insert returns the existing element for a known text, so lines with the same template share
  // one pointer.
  const char* stored = tables().templates.insert(directories).first->c_str();
  bool any = false;
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    t->entries.push_back({prefix + key + (with_company ? "|" + company : ""), stored});
    any = true;
  }
  if (!any) malformed(file, number, "Missing key");
}

FileDefTable* load(al_fname::DefFile kind, const char* package) {
  char relative[128];
  switch (kind) {
    case al_fname::DefFile::kPackage:
      std::snprintf(relative, sizeof relative, "lib/fd%s.%s", get_release(), package);
      break;
    case al_fname::DefFile::kAudit: std::snprintf(relative, sizeof relative, "lib/auditdef%s", get_release()); break;
    case al_fname::DefFile::kTable: std::snprintf(relative, sizeof relative, "lib/isamdef%s", get_release()); break;
  }
  AlStream* s = open_kse_file("%s", relative);
  if (!s) {
    // Logging may change errno, but _explode_fname reads it after a failed load, so it is saved
    // here and put back.
    int error = errno;
    log_mesg(kSource, __LINE__, kKeyword, 0, "Can not open '%s/%s' error %d", get_kse(), relative, error);
    errno = error;
    return nullptr;
  }
  // Copied right after the open, because a later named open replaces the last expanded name.
  std::string file = get_last_exploded_fname_ptr();
  auto* t = new FileDefTable{};
  std::snprintf(t->package, sizeof t->package, "%s", package ? package : "");
  size_t bang = file.find('!');
  if (bang != std::string::npos) {
    // Found on another host: that host expands every name of the package.
    if (kind != al_fname::DefFile::kPackage) {
      sclose(s);
      delete t;
      log_mesg(kSource, __LINE__, kKeyword, 0, "Can not open '%s/%s' error %d", get_kse(), relative, EREMOTE);
      errno = EREMOTE;
      return nullptr;
    }
    // A remote table keeps its host and no entries; the expander tests host before it calls
    // lookup.
    std::snprintf(t->host, sizeof t->host, "%.*s", static_cast<int>(std::min<size_t>(bang, 31)), file.c_str());
  } else {
    bool with_company = kind != al_fname::DefFile::kPackage;
    std::string line;
    bool too_long = false;
    int number = 0;
    while (read_line(s, &line, &too_long)) {
      ++number;
      if (too_long)
        malformed(file, number, "Line too long");
      else
        read_definition(t, line, with_company, file, number);
    }
    // find_key needs this order for its binary search. The sort is stable so that of several lines
    // with the same key the first in the file wins.
    std::stable_sort(t->entries.begin(), t->entries.end(),
                     [](const FileDefEntry& a, const FileDefEntry& b) { return a.key < b.key; });
  }
  sclose(s);
  t->count = static_cast<int>(t->entries.size());
  t->loaded = true;
  return t;
}

const char* find_key(const FileDefTable* t, const std::string& key) {
  auto it = std::lower_bound(t->entries.begin(), t->entries.end(), key,
                             [](const FileDefEntry& e, const std::string& k) { return e.key < k; });
  return it != t->entries.end() && it->key == key ? it->directories : nullptr;
}

}  // namespace

namespace al_fname {

FileDefTable* definition_table(DefFile file, const char* package) {
  Tables& all = tables();
  switch (file) {
    case DefFile::kAudit:
      // A failed load leaves the pointer null, so the next call tries the file again. The same
      // holds for table files and packages.
      if (!all.audit) all.audit = load(file, "");
      return all.audit;
    case DefFile::kTable:
      if (!all.table) all.table = load(file, "");
      return all.table;
    case DefFile::kPackage: break;
  }
  for (FileDefTable* t = all.packages; t; t = t->next)
    if (std::strcmp(t->package, package) == 0) return t;
  FileDefTable* t = load(file, package);
  if (t) {
    t->next = all.packages;
    all.packages = t;
  }
  return t;
}

const char* lookup(const FileDefTable* t, const char* name, bool with_company, int company) {
  std::string n = name;
  std::vector<std::string> keys;
  if (with_company) {
    char c[16];
    std::snprintf(c, sizeof c, "|%03d", company);
    // Each stem is tried with the company and then with "*". For "tdsls400" and company 5 the
    // order starts "tdsls400|005", "tdsls400|*", "tdsls|005", "tdsls|*", "td|005".
    for (const std::string& stem : {n, n.substr(0, 5), n.substr(0, 2), std::string("*")}) {
      keys.push_back(stem + c);
      keys.push_back(stem + "|*");
    }
  } else {
    // For "otdsls4001" the keys are the full name, "otdsls", "otd", "?tdsls", "?td", "o" and "*".
    // The min keeps substr from throwing on an empty name.
    keys = {n,
            n.substr(0, 6),
            n.substr(0, 3),
            '?' + n.substr(std::min<size_t>(1, n.size()), 5),
            '?' + n.substr(std::min<size_t>(1, n.size()), 2),
            n.substr(0, 1),
            "*"};
  }
  std::string user = std::string("{") + user_name() + "}";
  for (const std::string& key : keys) {
    // The user's entry goes first for the same key only: a general entry for the full name still
    // beats a user entry for "*".
    if (const char* hit = find_key(t, user + key)) return hit;
    if (const char* hit = find_key(t, key)) return hit;
  }
  return nullptr;
}

// The next definition_table call reads the files again, which is also how a changed user name
// takes effect on the stored lines.
void forget_tables() {
  Tables& all = tables();
  while (all.packages) {
    FileDefTable* next = all.packages->next;
    delete all.packages;
    all.packages = next;
  }
  delete all.audit;
  delete all.table;
  all.audit = all.table = nullptr;
  // Templates stay: candidates handed out earlier may still point at them.
}

const char* user_name() {
  const char* name = installed_user && installed_user->user_name ? installed_user->user_name() : nullptr;
  // A null or empty name becomes "kelo", so the user prefix in lookup is not left empty.
  return name && *name ? name : "kelo";
}

int language() {
  if (installed_user && installed_user->language) return installed_user->language();
  char buffer[8];
  // The language is a character code, not a number: only the first character of the resource
  // counts, and '2' stands in when there is none.
  return al_getres_by_name("language", buffer, sizeof buffer) == 1 && buffer[0] ? buffer[0] : '2';
}

int company() {
  if (installed_user && installed_user->company) return installed_user->company();
  char buffer[16];
  return al_getres_by_name("compnr", buffer, sizeof buffer) == 1 ? std::atoi(buffer) : 0;
}

std::string package_combination() {
  const char* p =
      installed_user && installed_user->package_combination ? installed_user->package_combination() : nullptr;
  // Only a null result falls back to the resource; an empty text from the callback is returned as
  // it is.
  if (p) return p;
  char buffer[32];
  return al_getres_by_name("pacc", buffer, sizeof buffer) == 1 ? buffer : "";
}

bool tracing() {
  char buffer[16];
  // Tests one bit, not a level: "1024" turns tracing on, while "1023" does not.
  return al_getres_by_name("debug_level", buffer, sizeof buffer) == 1 && (std::atoi(buffer) & 0x400) != 0;
}

}  // namespace al_fname

void al_fname_set_user(const AlFnameUser* user) {
  // The structure is copied, so the caller need not keep it, but the functions it points to must
  // stay callable. Null returns to the resources and defaults.
  if (user) installed = *user;
  installed_user = user ? &installed : nullptr;
}

void al_fname_forget() { al_fname::forget_tables(); }
