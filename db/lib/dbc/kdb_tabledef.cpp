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
#include <algorithm>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <new>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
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
  std::string path;
  std::string text;
  size_t position = 0;
  int line_number = 0;
  bool done = false;
  std::vector<Line> lines;
};

struct Selection {
  Tabledef local;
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

bool is_local_host(const std::string& host) {
  return host.empty() || host == "localhost" || strcasecmp(host.c_str(), getsyshostname()) == 0;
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

// One driver item; null when it is dropped.
kdb_spec* parse_item(const std::string& item, const Tabledef* file) {
  std::string text = item;
  size_t open = text.find('(');
  std::string args;
  bool has_args = false;
  if (open != std::string::npos) {
    has_args = true;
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
  const int32_t type = type_of_name(text);
  if (type == KDB_SPEC_HOST) {
    if (!host.empty()) {
      log_mesg(kKdbSource, __LINE__, "tabledef", 0, "Unknown driver type: %s", item.c_str());
      kdb_errno = 505;
      return nullptr;
    }
    return find_or_make_spec(type | flags, text, nullptr);
  }
  if (type == KDB_SPEC_AUDIT && sel().audit_disabled) return nullptr;
  (void)file;
  std::string name = text;
  if (!is_local_host(host)) {
    name = host + "!" + text;
    flags |= KDB_SPEC_REMOTE;
  }
  return find_or_make_spec(type | flags, name, has_args ? &args : (type == KDB_SPEC_HOST ? nullptr : &args));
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
      e.chain[0] = find_or_make_spec(KDB_SPEC_AUDIT, "audit", nullptr);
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

bool load(Tabledef& file) {
  if (file.read) return file.ok;
  file.read = true;
  AlStream* in = open_kse_file("lib/tabledef%s", get_release());
  if (!in) {
    log_mesg(kKdbSource, __LINE__, "tabledef", 0, "%s open error %d", ("lib/tabledef" + std::string(get_release())).c_str(), errno);
    return false;
  }
  char path[1024] = "";
  get_last_exploded_fname(path, sizeof path);
  file.path = path;
  char buffer[4096];
  int n;
  while ((n = sread_blok(buffer, sizeof buffer, in)) > 0) file.text.append(buffer, static_cast<size_t>(n));
  sclose(in);
  file.text += '\n';
  file.ok = true;
  return true;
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

// The first line of the local file that matches; null when none.
const Line* find_line(const char* table, int compnr, bool* unreadable) {
  Selection& s = sel();
  *unreadable = false;
  if (s.forced_set) return &s.forced;
  if (!load(s.local)) {
    *unreadable = true;
    return nullptr;
  }
  for (size_t i = 0;; ++i) {
    if (i == s.local.lines.size() && !parse_next(s.local)) return nullptr;
    const Line& line = s.local.lines[i];
    if (table_matches(line, table) && company_matches(line, compnr)) return &line;
  }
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
    kdb_errno = 505;
    return -1;
  }
  std::vector<kdb_entry> entries;
  for (const kdb_entry& e : line->entries) {
    // A reference to another host's tabledef needs remote files: such an
    // alternative cannot be read and the next one is tried.
    kdb_entry usable{};
    for (int i = 0; i < e.count; ++i) {
      kdb_spec* spec = e.chain[i];
      if ((spec->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_HOST) {
        if (!(spec->type & KDB_SPEC_FAILED)) {
          log_mesg(kKdbSource, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, compnr);
          spec->type |= KDB_SPEC_FAILED;
        }
        continue;
      }
      usable.chain[usable.count++] = spec;
    }
    if (usable.count == 0) {
      kdb_errno = 505;
      return -1;
    }
    entries.push_back(usable);
  }
  if (entries.size() > KDB_MAX_SERVERS) {
    log_mesg(kKdbSource, __LINE__, "tabledef", 0, "More than %d servers defined for table %s compnr %d",
             KDB_MAX_SERVERS, table, compnr);
    kdb_errno = 505;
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
    kdb_errno = 505;
    return -1;
  }
  for (const kdb_entry& e : entries) out->entries[out->count++] = e;
  return 0;
}

namespace {

// Calls visit for every line of the local file (all of it parsed) that
// matches the table for some company, in file order, up to and including
// the first catch-all line; with a forced driver, its line alone. False
// when the file cannot be read.
template <typename Visit>
bool for_table_lines(const char* table, Visit visit) {
  Selection& s = sel();
  if (s.forced_set) {
    visit(s.forced);
    return true;
  }
  if (!load(s.local)) return false;
  while (parse_next(s.local)) {
  }
  for (const Line& line : s.local.lines) {
    if (!table_matches(line, table)) continue;
    if (!visit(line) || line.catch_all) break;
  }
  return true;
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
    kdb_errno = 505;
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
    for (const kdb_entry& e : line.entries) {
      for (int i = 0; i < e.count; ++i) {
        if (spec_equal(e.chain[i], spec)) named = true;
      }
    }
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
    kdb_errno = 215;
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
  return 0;
}

void kdb_disable_audit() { sel().audit_disabled = true; }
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
    kdb_errno = 501;
    return -1;
  }
  server->spec = *entry;
  server->number = ++st.server_counter;
  int32_t first = 0;
  for (int i = 0; i < entry->count; ++i) {
    server->current = entry->chain[i];
    kdb_errno = 0;
    if (kdb_attach_server(server) != 0) {
      if (!first) first = kdb_errno ? kdb_errno : 505;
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
    if (!first) first = kdb_errno ? kdb_errno : 505;
    delete s;
    kdb_detach_server(server);
  }
  delete server;
  kdb_errno = first ? first : 505;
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
      if (!kdb_errno) kdb_errno = 505;
      return -1;
    }
    if (!kdb_table_entry_for(session, table->name, physical)) {
      kdb_errno = 501;
      return -1;
    }
  }
  return 0;
}

void kdb_tabledef_forget() {
  Selection& s = sel();
  s.local = Tabledef{};
  s.forced_set = false;
  s.forced = Line{};
  s.audit_disabled = false;
  // Specifications live as long as the process (servers may point at them).
}
