// Driver selection: the file "lib/tabledef<release>" (parsed lazily, line by
// line as lookups need them), the forced driver, the shared driver
// specifications, and the session of a transaction for each driver entry.
//
// A line: [{group,...}] tables : companies : drivers [: audit]
//   tables     "*" or items, each a whole table name or its first 5 characters
//   companies  empty or "*" (every company) or 3-digit numbers separated by ","
//   drivers    items joined by "&" (a further driver) or "|" (an alternative):
//              [host!]name[+][(arguments)]; in the arguments a single quote
//              toggles quoting and is dropped, a ',' outside quotes becomes
//              byte 1
//   audit      N (none), Y (an audit server on the file's host), or a host
//
// A driver name that is no DBMS driver or audit server names a host whose
// own "${KSE}/lib/tabledef<release>" (read through its remote-file server)
// gives the drivers; the drivers of a file that came from another host run
// on that host unless they name one.
#include <algorithm>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

struct Line {
  std::vector<std::string> tables;
  bool all_tables = false;
  std::vector<int> compnrs;
  bool all_compnrs = false;
  bool catch_all = false;  // company pattern "*": no later line is reached for the table
  std::vector<kdb_entry> entries;
};

struct Tabledef {
  bool read = false;
  bool ok = false;
  std::string host;  // the host the file came from; empty for this machine's own
  std::string path;
  std::string text;
  size_t position = 0;
  int line_number = 0;
  bool done = false;
  std::vector<Line> lines;
};

struct Selection {
  Tabledef local;
  std::map<const kdb_spec*, Tabledef> hosts;  // the files of host references
  std::vector<std::pair<std::string, std::string>> addresses;  // host name -> first address
  kdb_spec* specs = nullptr;
  // The entries read_driver_for_table has handed out, one per distinct
  // chain; like the specifications they live as long as the process.
  std::deque<kdb_entry> read_entries;
  bool forced_set = false;
  Line forced;
  bool audit_disabled = false;
};

Selection& sel() {
  static Selection s;
  return s;
}

// The first IPv4 address of a host name as text, empty when it has none;
// up to 32 names are remembered.
std::string first_address(const std::string& host) {
  enum { kRemembered = 32 };
  std::vector<std::pair<std::string, std::string>>& known = sel().addresses;
  for (const auto& [name, address] : known) {
    if (strcasecmp(name.c_str(), host.c_str()) == 0) return address;
  }
  std::string address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    char text[NI_MAXHOST] = "";
    if (getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      address = text;
    freeaddrinfo(found);
  }
  if (known.size() < kRemembered) known.emplace_back(host, address);
  return address;
}

// A host is this machine when its first address is that of this machine's
// host name (by name when this machine's name has no address).
bool is_local_host(const std::string& host) {
  if (host.empty()) return true;
  const std::string me = getsyshostname();
  const std::string mine = first_address(me);
  if (mine.empty()) return strcasecmp(host.c_str(), me.c_str()) == 0;
  return first_address(host) == mine;
}

int32_t type_of_name(const std::string& name) {
  for (const char* prefix : {"oracle", "informix", "db2", "msql"}) {
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return KDB_SPEC_DBMS;
  }
  if (name.compare(0, 5, "audit") == 0) return KDB_SPEC_AUDIT;
  return KDB_SPEC_HOST;
}

kdb_spec* find_or_make_spec(int32_t type, const std::string& name, const std::string* args) {
  for (kdb_spec* s = sel().specs; s; s = s->next) {
    if (std::strcmp(s->name, name.c_str()) != 0) continue;
    if ((type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_HOST && (s->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_HOST) return s;
    if ((s->type & KDB_SPEC_READ) == (type & KDB_SPEC_READ) && ((!s->args && !args) ||
                                                                (s->args && args && *args == s->args)))
      return s;
  }
  auto* s = new kdb_spec{};
  s->type = type;
  s->name = strdup(name.c_str());
  s->args = args ? strdup(args->c_str()) : nullptr;
  s->next = sel().specs;
  sel().specs = s;
  return s;
}

void log_line(const Tabledef& file, const char* why) {
  log_mesg(kKdbSource, __LINE__, "tabledef", 0, "%s line %d: %s; line skipped", file.path.c_str(), file.line_number,
           why);
}

// The specification of a driver or audit server on a host (none: this
// machine): named "host!name" and marked remote unless the host is this
// machine.
kdb_spec* spec_on_host(int32_t type, const std::string& host, const std::string& name, const std::string* args) {
  if (is_local_host(host)) return find_or_make_spec(type, name, args);
  return find_or_make_spec(type | KDB_SPEC_REMOTE, host + "!" + name, args);
}

// One driver item of a file; null when it is dropped.
kdb_spec* parse_item(const std::string& item, const Tabledef* file) {
  std::string text = item;
  size_t open = text.find('(');
  std::string args;
  if (open != std::string::npos) {
    bool quoted = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\'') {
        quoted = !quoted;
      } else if (c == ')' && !quoted) {
        break;
      } else if (c == ',' && !quoted) {
        args += '\1';
      } else {
        args += c;
      }
    }
    text.erase(open);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  int32_t flags = 0;
  if (!text.empty() && text.back() == '+') {
    flags |= KDB_SPEC_READ;
    text.pop_back();
  }
  std::string host;
  size_t bang = text.find('!');
  if (bang != std::string::npos) {
    host = text.substr(0, bang);
    text.erase(0, bang + 1);
  }
  if (text.empty()) return nullptr;
  const bool from_host = file && !file->host.empty();
  const int32_t type = type_of_name(text);
  if (type == KDB_SPEC_HOST) {
    if (!host.empty()) {
      log_mesg(kKdbSource, __LINE__, "tabledef", 0, "Unknown driver type: %s", item.c_str());
      kdb_errno = KDB_E_NO_SERVER;
      return nullptr;
    }
    // Another host's file that refers back to this machine.
    if (from_host && is_local_host(text)) return nullptr;
    return find_or_make_spec(type | flags, text, nullptr);
  }
  if (type == KDB_SPEC_AUDIT && sel().audit_disabled) return nullptr;
  if (host.empty() && from_host) host = file->host;
  return spec_on_host(type | flags, host, text, &args);
}

// Splits at a separator outside parentheses and quotes.
std::vector<std::pair<char, std::string>> split_drivers(const std::string& text) {
  std::vector<std::pair<char, std::string>> out;
  std::string current;
  char joiner = '&';
  int depth = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'' && depth > 0) quoted = !quoted;
    if (!quoted) {
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
    }
    if (depth == 0 && !quoted && (c == '&' || c == '|')) {
      out.emplace_back(joiner, current);
      joiner = c;
      current.clear();
      continue;
    }
    current += c;
  }
  out.emplace_back(joiner, current);
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Parses one line of text; false when it does not count or makes no sense.
bool parse_line(Tabledef& file, std::string text, Line& line) {
  text = trim(text);
  if (text.empty() || text[0] == '#') return false;
  if (text[0] == '{') {
    size_t close = text.find('}');
    if (close == std::string::npos) {
      log_line(file, "group without '}'");
      return false;
    }
    bool ours = false;
    for (const std::string& g : split(text.substr(1, close - 1), ',')) {
      if (trim(g) == "kelo") ours = true;
    }
    if (!ours) return false;
    text = trim(text.substr(close + 1));
  }
  // The driver field may hold ':' only inside its parentheses.
  std::vector<std::string> fields;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ':' && depth == 0) {
      fields.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  fields.push_back(current);
  if (fields.size() < 3 || fields.size() > 4) {
    log_line(file, "expected tables:companies:drivers[:audit]");
    return false;
  }
  for (const std::string& t : split(fields[0], ',')) {
    std::string item = trim(t);
    if (item == "*") line.all_tables = true;
    else if (!item.empty()) line.tables.push_back(item);
  }
  const std::string companies = trim(fields[1]);
  if (companies.empty() || companies == "*") {
    line.all_compnrs = true;
    line.catch_all = companies == "*";
  } else {
    for (const std::string& c : split(companies, ',')) {
      std::string item = trim(c);
      if (item.size() != 3 || !std::all_of(item.begin(), item.end(), ::isdigit)) {
        log_line(file, "a company is not a 3-digit number");
        return false;
      }
      line.compnrs.push_back(std::stoi(item));
    }
  }
  for (const auto& [joiner, item] : split_drivers(fields[2])) {
    kdb_spec* spec = parse_item(item, &file);
    if (!spec) continue;
    if (joiner == '|' && !line.entries.empty()) {
      kdb_entry& e = line.entries.back();
      if (e.count < KDB_MAX_SERVERS) e.chain[e.count++] = spec;
    } else {
      kdb_entry e{};
      e.chain[0] = spec;
      e.count = 1;
      line.entries.push_back(e);
    }
  }
  if (fields.size() == 4 && !sel().audit_disabled) {
    std::string audit = trim(fields[3]);
    if (audit == "Y" || audit == "y") {
      kdb_entry e{};
      e.chain[0] = spec_on_host(KDB_SPEC_AUDIT, file.host, "audit", nullptr);
      e.count = 1;
      line.entries.push_back(e);
    } else if (!audit.empty() && audit != "N" && audit != "n") {
      std::string host = audit.substr(0, audit.find('('));
      kdb_spec* spec = parse_item(host + "!audit" + (audit.find('(') != std::string::npos ? audit.substr(audit.find('(')) : ""), &file);
      if (spec) {
        kdb_entry e{};
        e.chain[0] = spec;
        e.count = 1;
        line.entries.push_back(e);
      }
    }
  }
  return true;
}

// Reads the whole file; false (logged) when it cannot be opened or read.
bool read_text(Tabledef& file, AlStream* in, const std::string& name) {
  if (!in) {
    log_mesg(kKdbSource, __LINE__, "tabledef", 0, "%s open error %d", name.c_str(), errno);
    return false;
  }
  char buffer[4096];
  int n;
  while ((n = sread_blok(buffer, sizeof buffer, in)) > 0) file.text.append(buffer, static_cast<size_t>(n));
  const bool failed = n < 0 || (in->flags & AL_S_ERROR);
  sclose(in);
  if (failed) {
    log_mesg(kKdbSource, __LINE__, "tabledef", 0, "%s read error %d", name.c_str(), errno);
    file.text.clear();
    return false;
  }
  file.text += '\n';
  file.ok = true;
  return true;
}

// The host a found path names ("host!path", or "...@host!path" with a
// logon), empty for a local path.
std::string host_of_path(const std::string& path) {
  const size_t bang = path.find('!');
  if (bang == std::string::npos) return "";
  size_t from = path.rfind('}', bang);
  from = from == std::string::npos ? 0 : from + 1;
  const size_t at = path.rfind('@', bang);
  if (at != std::string::npos && at >= from) from = at + 1;
  return path.substr(from, bang - from);
}

// This machine's file, below the root or on the host KSE_REM names; when it
// was found on a host, its drivers run on that host.
bool load(Tabledef& file) {
  if (file.read) return file.ok;
  file.read = true;
  AlStream* in = open_kse_file("lib/tabledef%s", get_release());
  char path[1024] = "";
  if (in) get_last_exploded_fname(path, sizeof path);
  file.path = path;
  file.host = host_of_path(file.path);
  return read_text(file, in, in ? file.path : "lib/tabledef" + std::string(get_release()));
}

// The file of a host reference, read on first use through the host's
// remote-file server; null when it cannot be read (the reference is then
// marked and skipped from then on).
Tabledef* host_file(kdb_spec* spec) {
  if (spec->type & KDB_SPEC_FAILED) return nullptr;
  Tabledef& file = sel().hosts[spec];
  if (!file.read) {
    file.read = true;
    file.host = spec->name;
    file.path = std::string(spec->name) + '!' + "${KSE}" + "/lib/tabledef" + get_release();
    read_text(file, kelo_sopen(file.path.c_str(), "rt"), file.path);
  }
  if (!file.ok) {
    spec->type |= KDB_SPEC_FAILED;
    return nullptr;
  }
  return &file;
}

// The next parsed line, or false at the end of the file.
bool parse_next(Tabledef& file) {
  while (file.position < file.text.size()) {
    size_t end = file.text.find('\n', file.position);
    std::string text = file.text.substr(file.position, end - file.position);
    file.position = end + 1;
    ++file.line_number;
    Line line;
    if (parse_line(file, text, line)) {
      file.lines.push_back(std::move(line));
      return true;
    }
  }
  return false;
}

bool table_matches(const Line& line, const char* table) {
  if (line.all_tables) return true;
  for (const std::string& item : line.tables) {
    if (item == table || (std::strlen(table) >= 5 && item.size() == 5 && item.compare(0, 5, table, 5) == 0))
      return true;
  }
  return false;
}

bool company_matches(const Line& line, int compnr) {
  if (line.all_compnrs || compnr == -1) return true;
  return std::find(line.compnrs.begin(), line.compnrs.end(), compnr) != line.compnrs.end();
}

// The first line of a read file that matches; null when none.
const Line* first_match(Tabledef& file, const char* table, int compnr) {
  for (size_t i = 0;; ++i) {
    if (i == file.lines.size() && !parse_next(file)) return nullptr;
    const Line& line = file.lines[i];
    if (table_matches(line, table) && company_matches(line, compnr)) return &line;
  }
}

// The first line of the local file that matches; null when none.
const Line* find_line(const char* table, int compnr, bool* unreadable) {
  Selection& s = sel();
  *unreadable = false;
  if (s.forced_set) return &s.forced;
  if (!load(s.local)) {
    *unreadable = true;
    return nullptr;
  }
  return first_match(s.local, table, compnr);
}

// Host references within host files are followed this deep at most.
constexpr int kHostDepth = 8;

bool is_host_reference(const kdb_spec* spec) { return (spec->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_HOST; }

// Adds the entries one "&" item gives a table and company: a chain whose
// preferred driver is no host reference is one entry (host references
// among its alternatives dropped); a host reference adds every entry of
// the first line of that host's file that matches, and when that file
// cannot be read the next alternative is tried. False when no alternative
// is left.
bool add_item_entries(const kdb_entry& item, const char* table, int compnr, int depth, std::vector<kdb_entry>* out) {
  for (int i = 0; i < item.count; ++i) {
    kdb_spec* spec = item.chain[i];
    if (!is_host_reference(spec)) {
      kdb_entry e{};
      for (int j = i; j < item.count; ++j) {
        if (!is_host_reference(item.chain[j])) e.chain[e.count++] = item.chain[j];
      }
      out->push_back(e);
      return true;
    }
    Tabledef* file = depth < kHostDepth ? host_file(spec) : nullptr;
    if (!file) continue;
    if (const Line* line = first_match(*file, table, compnr)) {
      for (const kdb_entry& e : line->entries) {
        if (!add_item_entries(e, table, compnr, depth + 1, out)) return false;
      }
    }
    return true;
  }
  return false;
}

// Driver selection is traced with bit 32 of the debug word, on standard
// error.
bool trace_selection() { return (al_debug_level() & 32) != 0; }

// The entries found for a table, then every specification made so far.
void trace_entries(const char* table, int compnr, const std::vector<kdb_entry>& entries) {
  std::fprintf(stderr, "Driver(s) for %s%03d, total %d:\n", table, compnr, static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    for (int k = 0; k < entries[i].count; ++k) {
      const kdb_spec* spec = entries[i].chain[k];
      std::fprintf(stderr, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", static_cast<int>(i), spec->name,
                   spec->args ? spec->args : "", static_cast<unsigned>(spec->type), static_cast<const void*>(spec));
    }
  }
  std::fprintf(stderr, "---------- start global server list -------------\n");
  for (const kdb_spec* spec = sel().specs; spec; spec = spec->next) {
    const bool host = (spec->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_HOST;
    std::fprintf(stderr, "server '%s' specs '%s' server %p type 0%o\n", spec->name,
                 host ? "*remote*" : (spec->args ? spec->args : ""), static_cast<const void*>(spec),
                 static_cast<unsigned>(spec->type));
  }
  std::fprintf(stderr, "--------------- end server list -----------------\n");
}

bool spec_equal(const kdb_spec* a, const kdb_spec* b) {
  if (a == b) return true;
  return std::strcmp(a->name, b->name) == 0 && (a->type & KDB_SPEC_READ) == (b->type & KDB_SPEC_READ) &&
         ((!a->args && !b->args) || (a->args && b->args && std::strcmp(a->args, b->args) == 0));
}

}  // namespace

int client_get_tabledef(const char* table, int compnr, kdb_entry_list* out) {
  out->count = 0;
  bool unreadable = false;
  const Line* line = find_line(table, compnr, &unreadable);
  if (!line) {
    if (unreadable) {
      log_mesg(kKdbSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, compnr);
    } else {
      log_mesg(kKdbSource, __LINE__, "server_spec", 0, "no server defined for '%s%03d', cannot start driver", table,
               compnr);
    }
    kdb_errno = KDB_E_NO_SERVER;
    return -1;
  }
  std::vector<kdb_entry> entries;
  for (const kdb_entry& e : line->entries) {
    if (!add_item_entries(e, table, compnr, 0, &entries)) {
      log_mesg(kKdbSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, compnr);
      kdb_errno = KDB_E_NO_SERVER;
      return -1;
    }
  }
  if (entries.size() > KDB_MAX_SERVERS) {
    log_mesg(kKdbSource, __LINE__, "tabledef", 0, "More than %d servers defined for table %s compnr %d",
             KDB_MAX_SERVERS, table, compnr);
    kdb_errno = KDB_E_NO_SERVER;
    return -1;
  }
  if (std::strncmp(table, "xqaud", 5) == 0) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const kdb_entry& e) {
                                   return (e.chain[0]->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_AUDIT;
                                 }),
                  entries.end());
  }
  if (entries.empty()) {
    log_mesg(kKdbSource, __LINE__, "server_spec", 0, "no server defined for '%s%03d', cannot start driver", table,
             compnr);
    kdb_errno = KDB_E_NO_SERVER;
    return -1;
  }
  for (const kdb_entry& e : entries) out->entries[out->count++] = e;
  if (trace_selection()) trace_entries(table, compnr, entries);
  return 0;
}

namespace {

// Calls visit for every line of a read file (all of it parsed) that
// matches the table for some company, in file order, up to and including
// the first catch-all line, while visit says go on.
template <typename Visit>
void for_file_lines(Tabledef& file, const char* table, Visit visit) {
  while (parse_next(file)) {
  }
  for (const Line& line : file.lines) {
    if (!table_matches(line, table)) continue;
    if (!visit(line) || line.catch_all) break;
  }
}

// The same over the local file; with a forced driver, its line alone.
// False when the file cannot be read.
template <typename Visit>
bool for_table_lines(const char* table, Visit visit) {
  Selection& s = sel();
  if (s.forced_set) {
    visit(s.forced);
    return true;
  }
  if (!load(s.local)) return false;
  for_file_lines(s.local, table, visit);
  return true;
}

// Whether a line names the specification for the table, in its own entries
// or in the lines of the host files it refers to.
bool line_names(const Line& line, const char* table, const kdb_spec* spec, int depth) {
  for (const kdb_entry& e : line.entries) {
    for (int i = 0; i < e.count; ++i) {
      if (spec_equal(e.chain[i], spec)) return true;
      Tabledef* file = is_host_reference(e.chain[i]) && depth < kHostDepth ? host_file(e.chain[i]) : nullptr;
      if (!file) continue;
      bool named = false;
      for_file_lines(*file, table, [&](const Line& l) {
        named = line_names(l, table, spec, depth + 1);
        return !named;
      });
      if (named) return true;
    }
  }
  return false;
}

// The line's entry that reads the table: the last whose preferred driver
// is a read driver, else the first that is not an audit server; null when
// none.
const kdb_entry* reading_entry(const kdb_entry* entries, int count) {
  const kdb_entry* found = nullptr;
  for (int i = 0; i < count; ++i) {
    if (entries[i].count > 0 && (entries[i].chain[0]->type & KDB_SPEC_READ)) found = &entries[i];
  }
  for (int i = 0; !found && i < count; ++i) {
    if (entries[i].count > 0 && (entries[i].chain[0]->type & KDB_SPEC_TYPE_MASK) != KDB_SPEC_AUDIT)
      found = &entries[i];
  }
  return found;
}

}  // namespace

// The entry is kept for the process (callers such as the SQL engine's
// database instances hold it and compare it later): the same chain always
// gives the same record, never a slot that the next lookup overwrites.
kdb_entry* read_driver_for_table(const char* table, int compnr) {
  kdb_entry_list list;
  if (client_get_tabledef(table, compnr, &list) != 0) return nullptr;
  const kdb_entry* found = reading_entry(list.entries, list.count);
  if (!found) {
    log_mesg(kKdbSource, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table, compnr);
    kdb_errno = KDB_E_NO_SERVER;
    return nullptr;
  }
  std::deque<kdb_entry>& kept = sel().read_entries;
  for (kdb_entry& e : kept) {
    if (e.count == found->count && std::equal(e.chain, e.chain + e.count, found->chain)) return &e;
  }
  kept.push_back(*found);
  return &kept.back();
}

int table_in_driver(const char* table, const kdb_spec* spec) {
  bool named = false;
  for_table_lines(table, [&](const Line& line) {
    named = line_names(line, table, spec, 0);
    return !named;
  });
  return named ? 1 : 0;
}

const kdb_spec* table_fixed_driver(const char* table) {
  const kdb_spec* agreed = nullptr;
  bool differ = false;
  for_table_lines(table, [&](const Line& line) {
    const kdb_entry* e = reading_entry(line.entries.data(), static_cast<int>(line.entries.size()));
    const kdb_spec* spec = e ? e->chain[0] : nullptr;
    if (!spec || (agreed && !spec_equal(agreed, spec))) {
      differ = true;
      return false;
    }
    agreed = spec;
    return true;
  });
  return differ ? nullptr : agreed;
}

int get_audit_hosts(const char* table, int compnr, char* buffer, size_t size) {
  kdb_entry_list list;
  if (client_get_tabledef(table, compnr, &list) != 0) return -1;
  std::string hosts;
  for (int i = 0; i < list.count; ++i) {
    const kdb_spec* spec = list.entries[i].chain[0];
    if ((spec->type & KDB_SPEC_TYPE_MASK) != KDB_SPEC_AUDIT) continue;
    const char* bang = (spec->type & KDB_SPEC_REMOTE) ? std::strchr(spec->name, '!') : nullptr;
    if (!hosts.empty()) hosts += ',';
    hosts += bang ? std::string(spec->name, static_cast<size_t>(bang - spec->name)) : std::string("localhost");
  }
  if (size == 0 || hosts.size() >= size) {
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  std::memcpy(buffer, hosts.c_str(), hosts.size() + 1);
  return 0;
}

int compare_single_spec(const kdb_entry* a, const kdb_entry* b) {
  if (a->count != b->count) return 1;
  for (int i = 0; i < a->count; ++i) {
    if (!spec_equal(a->chain[i], b->chain[i])) return 1;
  }
  return 0;
}

int specify_server(const char* text) {
  Selection& s = sel();
  if (s.forced_set) {
    log_mesg(kKdbSource, __LINE__, "server_spec", 0, "Can't redefine server ('%s' ignored)", text);
    return -1;
  }
  Tabledef pseudo;
  pseudo.path = "kdb_driver";
  Line line;
  if (!parse_line(pseudo, std::string("*:*:") + text, line)) return -1;
  s.forced = line;
  s.forced_set = true;
  if (trace_selection()) std::fprintf(stderr, "Specified server: %s\n", text);
  return 0;
}

void kdb_disable_audit() {
  sel().audit_disabled = true;
  if (trace_selection()) std::fprintf(stderr, "kdb_disable_audit: Auditing disabled\n");
}
int32_t server_kdb_type(const kdb_spec* spec) { return spec->type; }

_kdb_session* kdb_session_for(int trans_id, const kdb_entry* entry) {
  kdb_trans* t = nullptr;
  if (kdb_get_trans(trans_id, &t) != 0 || !t) return nullptr;
  for (_kdb_session* s = t->sessions; s; s = s->next_in_trans) {
    if (compare_single_spec(&s->server->spec, entry) == 0) return s;
  }
  return nullptr;
}

int kdb_sql_get_server(const kdb_entry* entry, int trans_id, _kdb_session** session_out, _kdb_server** server_out) {
  KdbState& st = kdb_state();
  kdb_trans* trans = kdb_get_trans_by_id(trans_id);
  if (!trans) return -1;
  if (_kdb_session* s = kdb_session_for(trans_id, entry)) {
    *session_out = s;
    *server_out = s->server;
    return 0;
  }
  auto link = [&](_kdb_session* s, _kdb_server* server) {
    s->next_on_server = server->sessions;
    server->sessions = s;
    s->next_in_trans = trans->sessions;
    trans->sessions = s;
    ++server->used_sessions;
    *session_out = s;
    *server_out = server;
  };
  for (_kdb_server* server = st.servers; server; server = server->next) {
    if (server->dropped || compare_single_spec(&server->spec, entry) != 0 ||
        server->used_sessions >= server->max_sessions)
      continue;
    _kdb_session* s = kdb_new_session(trans, server);
    if (!s) return -1;
    if (kdb_attach_session(s) != 0) {
      delete s;
      return -1;
    }
    link(s, server);
    return 0;
  }
  auto* server = new (std::nothrow) _kdb_server{};
  if (!server) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  }
  server->spec = *entry;
  server->number = ++st.server_counter;
  int32_t first = 0;
  for (int i = 0; i < entry->count; ++i) {
    server->current = entry->chain[i];
    kdb_errno = 0;
    if (kdb_attach_server(server) != 0) {
      if (!first) first = kdb_errno ? kdb_errno : KDB_E_NO_SERVER;
      continue;
    }
    klat_proc_new_server(server);
    _kdb_session* s = kdb_new_session(trans, server);
    if (s && kdb_attach_session(s) == 0) {
      server->next = st.servers;
      st.servers = server;
      link(s, server);
      return 0;
    }
    if (!first) first = kdb_errno ? kdb_errno : KDB_E_NO_SERVER;
    delete s;
    kdb_detach_server(server);
  }
  delete server;
  kdb_errno = first ? first : KDB_E_NO_SERVER;
  return -1;
}

kdb_table_entry* kdb_table_entry_for(_kdb_session* session, const char* table, int compnr) {
  for (kdb_table_entry* e = session->tables; e; e = e->next)
    if (std::strcmp(e->table, table) == 0 && e->ncompnrs == 1 && e->compnrs[0] == compnr) return e;
  auto* e = new (std::nothrow) kdb_table_entry{};
  if (!e) return nullptr;
  std::snprintf(e->table, sizeof e->table, "%s", table);
  e->compnrs[0] = static_cast<int16_t>(compnr);
  e->ncompnrs = 1;
  e->next = session->tables;
  session->tables = e;
  return e;
}

int kdb_start_drivers_for_table(const dd_table* table, int compnr, int trans_id) {
  const int physical = kdb_get_physical_compnr(table->name, compnr);
  if (physical < 0) return -1;
  kdb_entry_list list;
  if (client_get_tabledef(table->name, physical, &list) != 0) return -1;
  for (int i = list.count - 1; i >= 0; --i) {
    _kdb_session* session = nullptr;
    _kdb_server* server = nullptr;
    kdb_errno = 0;
    if (kdb_sql_get_server(&list.entries[i], trans_id, &session, &server) != 0) {
      if (!kdb_errno) kdb_errno = KDB_E_NO_SERVER;
      return -1;
    }
    if (!kdb_table_entry_for(session, table->name, physical)) {
      kdb_errno = KDB_E_MEMORY;
      return -1;
    }
  }
  return 0;
}

void kdb_tabledef_forget() {
  Selection& s = sel();
  s.local = Tabledef{};
  s.hosts.clear();
  s.addresses.clear();
  s.forced_set = false;
  s.forced = Line{};
  s.audit_disabled = false;
  // Specifications live as long as the process (servers may point at them);
  // host references may be read again.
  for (kdb_spec* spec = s.specs; spec; spec = spec->next) spec->type &= ~KDB_SPEC_FAILED;
}
