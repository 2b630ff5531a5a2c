// Reading and writing the fake Informix server's state file and transcript.
#include "test/peers/fakeifx/fakeifx_state.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fakeifx {

namespace {
// Keeps a fake server's state between calls as a text file. load parses the file's lines into a
// State and save writes the same keywords back, so a key added to one needs its counterpart in the
// other or it is lost at the next save. injected changes only the State in memory, so a used-up
// failure stays used up only if the caller saves afterwards. transcript stands apart and appends
// to a file of its own. Without a state path, load returns the defaults and save does nothing.
const char* state_path() {
  const char* p = std::getenv("KSE_FAKEIFX_STATE");
  // A variable that is set but empty counts as unset.
  return p && *p ? p : nullptr;
}
}  // namespace

// A file that can't be opened yields no lines, so the defaults of State remain. Blank lines and
// unknown keys match no branch and are skipped. A repeated single value or map name takes the last
// line, while logs, tables and fails pile up in file order.
State load() {
  State s;
  const char* path = state_path();
  if (!path) return s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "server") {
      w >> s.server;
    } else if (key == "mode") {
      w >> s.mode;
    } else if (key == "version") {
      w >> s.major >> s.minor;
    } else if (key == "online_wait") {
      w >> s.online_wait;
    } else if (key == "onconfig") {
      std::string n, v;
      w >> n;
      std::getline(w >> std::ws, v);
      s.onconfig[n] = v;
    } else if (key == "dbspace") {
      std::string n;
      Dbspace d;
      w >> n >> d.kb >> d.temporary;
      // Skipping white space first drops the separator, and getline then keeps inner blanks:
      // "dbspace d1 2000 1 /a b" gives kb 2000, temporary 1 and path "/a b".
      std::getline(w >> std::ws, d.path);
      s.dbspaces[n] = d;
    } else if (key == "log") {
      Log l;
      w >> l.number >> l.kb >> l.dbspace;
      s.logs.push_back(l);
    } else if (key == "current_log") {
      w >> s.current_log;
    } else if (key == "physlog") {
      w >> s.physlog >> s.physlog_kb;
    } else if (key == "database") {
      std::string n, m;
      w >> n >> m;
      s.databases[n] = m;
    } else if (key == "dba") {
      std::string u;
      w >> u;
      s.dbas.insert(u);
    } else if (key == "role") {
      std::string d, r;
      w >> d >> r;
      s.roles.insert({d, r});
    } else if (key == "grant") {
      std::string d, p, u;
      w >> d >> p >> u;
      s.grants.insert({d, p, u});
    } else if (key == "table") {
      std::string d, n, o;
      w >> d >> n >> o;
      s.tables.emplace_back(d, n, o);
    } else if (key == "account") {
      std::string n, p;
      w >> n >> p;
      s.accounts[n] = p;
    } else if (key == "accounts_dsn") {
      w >> s.accounts_dsn;
    } else if (key == "fail") {
      Fail f;
      w >> f.ordinal >> f.match;
      std::getline(w >> std::ws, f.message);
      s.fails.push_back(f);
    }
  }
  return s;
}

void save(const State& s) {
  const char* path = state_path();
  if (!path) return;
  std::ostringstream o;
  if (!s.server.empty()) o << "server " << s.server << "\n";
  o << "mode " << s.mode << "\nversion " << s.major << " " << s.minor << "\n";
  // Zero counts and empty names are left out, because load comes back to the same values from the
  // defaults.
  if (s.online_wait) o << "online_wait " << s.online_wait << "\n";
  for (const auto& [n, v] : s.onconfig) o << "onconfig " << n << " " << v << "\n";
  for (const auto& [n, d] : s.dbspaces) o << "dbspace " << n << " " << d.kb << " " << d.temporary << " " << d.path << "\n";
  for (const Log& l : s.logs) o << "log " << l.number << " " << l.kb << " " << l.dbspace << "\n";
  if (s.current_log) o << "current_log " << s.current_log << "\n";
  if (!s.physlog.empty()) o << "physlog " << s.physlog << " " << s.physlog_kb << "\n";
  for (const auto& [n, m] : s.databases) o << "database " << n << " " << m << "\n";
  for (const std::string& u : s.dbas) o << "dba " << u << "\n";
  for (const auto& [d, r] : s.roles) o << "role " << d << " " << r << "\n";
  for (const auto& [d, p, u] : s.grants) o << "grant " << d << " " << p << " " << u << "\n";
  for (const auto& [d, n, w] : s.tables) o << "table " << d << " " << n << " " << w << "\n";
  for (const auto& [n, p] : s.accounts) o << "account " << n << " " << p << "\n";
  if (!s.accounts_dsn.empty()) o << "accounts_dsn " << s.accounts_dsn << "\n";
  for (const Fail& f : s.fails) o << "fail " << f.ordinal << " " << f.match << " " << f.message << "\n";
  const std::string tmp = std::string(path) + ".new";
  {
    // The inner block closes and flushes the stream before the rename, so the complete text is in
    // place when the new file takes over the name.
    std::ofstream out(tmp, std::ios::trunc);
    out << o.str();
  }
  std::rename(tmp.c_str(), path);
}

// The first entry that fits is used and removed, so two entries for the same ordinal fail two
// calls in turn.
std::string injected(State* s, int ordinal, const std::string& arguments) {
  for (auto it = s->fails.begin(); it != s->fails.end(); ++it) {
    if (it->ordinal != ordinal) continue;
    if (it->match != "*" && arguments.find(it->match) == std::string::npos) continue;
    std::string m = it->message;
    s->fails.erase(it);
    // An empty result tells the caller that nothing was injected, so an entry without a message
    // needs a substitute text.
    return m.empty() ? "injected failure" : m;
  }
  return std::string();
}

void transcript(const std::string& line) {
  const char* p = std::getenv("KSE_FAKEIFX_TRANSCRIPT");
  if (!p || !*p) return;
  std::ofstream out(p, std::ios::app);
  out << line << "\n";
}

}  // namespace fakeifx
