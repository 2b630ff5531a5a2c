// The fake driver's requests, shared by its library and its program: each
// field read or written is kept as hex for the transcript.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test/peers/dbdrv/dbdrv.h"
#include "test/peers/dbdrv/dbdrv_codec.h"
#include "test/peers/dbdrv/dbdrv_store.h"
#include "test/peers/dbdrv/dbdrv_sqlwire.h"

namespace {

struct ScriptLine {
  std::string driver;  // "@name": only for the driver of that name
  int type;
  int nth;  // the nth request of the type since the start, 0 the next one
  int action;  // "<type>:<action>": only a table request of that action, -1 any
  std::string command, argument;
  bool used;
};

struct Driver {
  bool script_read = false;
  std::vector<ScriptLine> script;
  int32_t next_session = 0;
  int expecting_dd = 0;  // DD_INFO_TABLE requests still due
  int interrupted = -1;  // type to come again after them
  DbdrvSqlHandler sql = nullptr;
  int count[256] = {};  // requests of each type since the start
  std::map<int, int> action_count;  // table requests of each action since the start
  // The columns of an update record of each table whose dictionary came:
  // three i32 header fields, then the stored columns in offset order.
  std::map<std::string, std::vector<dbdrv::CodecColumn>> update_columns;
  // The driver's name from its environment message (EXE_SYSTEM code 6).
  std::string name;
  // The tables in SQLite ($DBDRV_DB), and the update data held back while
  // the dictionaries it needs are sent.
  dbdrv::Store* store = nullptr;
  struct Held {
    std::string table;
    int compnr;
    int32_t records;
    std::string data;
  };
  std::vector<Held> held;
  // Without tables in SQLite: the sessions whose row changes since their
  // last commit or abort were taken and could not be kept.
  std::set<int32_t> unkept;
};

Driver& drv() {
  static Driver d;
  return d;
}

dbdrv::Store* store() {
  Driver& d = drv();
  if (!d.store) {
    d.store = new dbdrv::Store;
    // The statement-wire peer works on the same tables.
    if (d.store->open(d.name)) dbdrv_sqlwire_database(d.store->path(), d.name);
  }
  return d.store->active() ? d.store : nullptr;
}

bool transcript_on() {
  const char* path = std::getenv("DBDRV_TRANSCRIPT");
  return path && *path;
}

void append_file(const char* variable, const std::string& text) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << text;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads fields and keeps them for the transcript.
struct Reader {
  AlStream* in;
  std::vector<std::string> fields;
  bool bad = false;
  std::string take(int n) {
    std::string b(static_cast<size_t>(n), '\0');
    if (n > 0 && sread_blok(b.data(), n, in) != n) bad = true;
    // Kept for the transcript only (update data can be large).
    if (keep) fields.push_back(b);
    return b;
  }
  bool keep = transcript_on();
  int u8() { return static_cast<unsigned char>(take(1)[0]); }
  int i16() {
    std::string b = take(2);
    return static_cast<int16_t>((static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]));
  }
  int32_t i32() {
    std::string b = take(4);
    uint32_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return static_cast<int32_t>(v);
  }
  std::string str() {
    std::string s;
    for (;;) {
      int c = sgetc(in);
      if (c < 0) {
        bad = true;
        break;
      }
      s += static_cast<char>(c);
      if (c == 0) break;
    }
    fields.push_back(s);
    if (!s.empty()) s.pop_back();
    return s;
  }
  std::string line() const {
    std::string out = "->";
    for (const std::string& f : fields) out += " " + hex(f);
    return out + "\n";
  }
};

struct Writer {
  std::vector<std::string> fields;
  void bytes(const std::string& b) { fields.push_back(b); }
  void u8(int v) { bytes(std::string(1, static_cast<char>(v))); }
  void i16(int v) { bytes({static_cast<char>(v >> 8), static_cast<char>(v)}); }
  void i32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    bytes({static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)});
  }
  void send(AlStream* out) {
    // The transcript first: the client may read it as soon as it has the reply.
    if (transcript_on()) {
      std::string line = "<-";
      for (const std::string& f : fields) line += " " + hex(f);
      append_file("DBDRV_TRANSCRIPT", line + "\n");
    }
    for (const std::string& f : fields) swrite_blok(f.data(), static_cast<int>(f.size()), out);
    sflush(out);
  }
};

void read_script() {
  Driver& d = drv();
  if (d.script_read) return;
  d.script_read = true;
  d.script.clear();
  const char* path = std::getenv("DBDRV_SCRIPT");
  if (!path) return;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    ScriptLine l{"", -1, 0, -1, "", "", false};
    std::string type;
    if (text.size() > 1 && text[0] == '@') words >> l.driver, l.driver.erase(0, 1);
    if (words >> type >> l.command) {
      l.type = std::atoi(type.c_str());
      if (type.find('.') != std::string::npos) l.nth = std::atoi(type.c_str() + type.find('.') + 1);
      if (type.find(':') != std::string::npos) l.action = std::atoi(type.c_str() + type.find(':') + 1);
      std::getline(words >> std::ws, l.argument);
      d.script.push_back(l);
    }
  }
}

// `action`: the table action of the request (lines of an action match only
// it, their nth counting the requests of that action), -1 for any other.
ScriptLine* scripted(int type, const char* command = nullptr, int action = -1) {
  for (ScriptLine& l : drv().script) {
    const int seen = l.action >= 0 ? drv().action_count[l.action] : drv().count[type];
    if (!l.used && l.type == type && l.action == action && (l.nth == 0 || l.nth == seen) &&
        (l.driver.empty() || l.driver == drv().name) &&
        (!command || l.command == command))
      return &l;
  }
  return nullptr;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The decoded dictionary of DD_INFO_TABLE as text.
void decode_dd(Reader& r, int32_t) {
  std::ostringstream o;
  std::string name = r.take(9);
  name.resize(std::strlen(name.c_str()));
  int counts[8];
  for (int& c : counts) c = r.i16();
  o << "table " << name << " compnr " << counts[4] << " refflags " << counts[7] << "\n";
  std::vector<dbdrv::CodecColumn> columns(3, dbdrv::CodecColumn{3, 4, 1});
  dbdrv::StoreTable def;
  for (int i = 0; i < counts[0]; ++i) {
    std::string col = r.str();
    int size = r.i16(), offset = r.i16(), type = r.u8(), flags = r.u8(), depth = r.u8(), digv = r.u8(),
        diga = r.u8();
    // Kinds of the update records by the dictionary's type codes.
    int elements = depth > 0 ? depth : 1;
    int kind = type == 1 || type == 11 ? 1 : type == 2 ? 2 : type == 4 ? 4 : type == 5 ? 5 : 3;
    if (type == 6 || type == 14) kind = elements == 1 && size > 8 ? 7 : 6;
    columns.push_back(dbdrv::CodecColumn{kind, size / elements, elements});
    def.columns.push_back(dbdrv::StoreColumn{col, size, offset, kind, elements, col != "_dlock" && col != "_compnr"});
    o << "column " << i << " " << col << " size " << size << " offset " << offset << " type " << type << " flags "
      << flags << " depth " << depth << " digits " << digv << "." << diga << "\n";
  }
  for (int i = 0; i < counts[1]; ++i) {
    const std::string combined = r.str();
    o << "combined " << combined << ":";
    std::vector<int>& parts = def.combined[combined];
    int n = r.i16();
    for (int k = 0; k < n; ++k) {
      const int position = r.i16();
      o << " " << position;
      if (position >= 0 && position < static_cast<int>(def.columns.size())) parts.push_back(position);
    }
    o << "\n";
  }
  for (int i = 0; i < counts[2]; ++i) {
    int number = r.u8(), dup = r.u8(), active = r.u8();
    o << "key " << number << " dup " << dup << " active " << active << ":";
    int n = r.i16();
    for (int k = 0; k < n; ++k) {
      const int position = r.i16();
      o << " " << position;
      if (number == 1 && position >= 0 && position < static_cast<int>(def.columns.size())) def.key.push_back(position);
    }
    o << "\n";
  }
  o << "relations:";
  for (int i = 0; i < counts[3]; ++i) o << " " << r.i16();
  o << "\n";
  // References by qualified column names "<table>.<column>".
  auto table_of = [](const std::string& q) { return q.substr(0, std::min(q.find('.'), size_t{8})); };
  auto column_of = [](const std::string& q) { return q.find('.') == std::string::npos ? q : q.substr(q.find('.') + 1); };
  for (int i = 0; i < counts[5]; ++i) {
    std::string ref = r.str();
    const int mode = r.i16();
    o << "to " << ref << " mode " << mode << "\n";
    def.in.push_back(dbdrv::StoreRef{table_of(ref), column_of(ref), "", mode & 0xffff});
  }
  for (int i = 0; i < counts[6]; ++i) {
    std::string from = r.str(), to = r.str();
    const int mode = r.i16();
    o << "from " << from << " -> " << to << " mode " << mode << "\n";
    def.out.push_back(dbdrv::StoreRef{table_of(to), column_of(from), column_of(to), mode & 0xffff});
  }
  def.refflags = counts[7];
  append_file("DBDRV_DD", o.str());
  drv().update_columns[name] = columns;
  if (dbdrv::Store* st = store()) st->define(name, def);
}

// The statement-wire peer's changes of a session end with the driver's
// commit or abort of that session; the store holds no write lock then.
bool end_sql_transaction(int32_t session, bool commit) {
  if (!dbdrv_sqlwire_active()) return true;
  if (Driver& d = drv(); d.store && d.store->active()) d.store->release();
  return dbdrv_sqlwire_end_transaction(session, commit);
}

// `strict`: the client must send every table named before the request
// comes again (tables reached only through references it may leave out:
// those it does not keep on this driver).
void dd_request(Writer& w, const std::string& tables, int compnr = 0, bool strict = true) {
  std::vector<std::string> names;
  std::stringstream list(tables);
  for (std::string t; std::getline(list, t, ',');) names.push_back(t);
  w.i32(513);
  w.i32(static_cast<int32_t>(names.size()));
  for (std::string n : names) {
    n.resize(8, ' ');
    w.bytes(n);
    w.i16(compnr);
  }
  drv().expecting_dd = strict ? static_cast<int>(names.size()) : 0;
}

std::string trimmed(std::string name) {
  name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
  return name;
}

// The buffered updates of held tables: decoded into $DBDRV_UPDATES and,
// with the tables in SQLite, checked and kept for the session's commit.
// Returns the tables whose dictionaries the driver asks for first (its
// changes then wait, and nothing is written), else "" after the reply.
std::string run_updates(Writer& w, int32_t session, const std::vector<Driver::Held>& tables, int32_t status) {
  Driver& d = drv();
  std::string text;
  std::vector<dbdrv::StoreRecord> records;
  size_t total = 0;
  for (const Driver::Held& t : tables) total += t.records > 0 ? static_cast<size_t>(t.records) : 0;
  records.reserve(total);
  for (const Driver::Held& t : tables) {
    text += "update " + t.table + " " + std::to_string(t.compnr) + " " + std::to_string(t.records) + "\n";
    auto known = d.update_columns.find(t.table);
    if (known == d.update_columns.end()) {
      text += "error no dictionary\n";
      continue;
    }
    std::string why;
    std::vector<dbdrv::CodecRow> rows = dbdrv::decode_changes(
        known->second, reinterpret_cast<const unsigned char*>(t.data.data()), t.data.size(), &why,
        t.records > 0 ? static_cast<size_t>(t.records) : 0);
    if (!why.empty()) text += "error " + why + "\n";
    const char* wanted = std::getenv("DBDRV_UPDATES");
    for (dbdrv::CodecRow& row : rows) {
      if (wanted && *wanted) text += std::to_string(row.number) + " " + hex(row.data) + "\n";
      records.push_back(dbdrv::StoreRecord{t.table, t.compnr, std::move(row.data)});
    }
  }
  dbdrv::Store* st = store();
  if (status == 0 && st) {
    // Changes with reference work need the dictionaries of the tables the
    // references reach: each is asked for once (the client sends only
    // those of this driver).
    bool references = false;
    for (const dbdrv::StoreRecord& r : records) {
      if (r.packed.size() < 12) continue;
      const int kind = static_cast<unsigned char>(r.packed[7]);
      const int flags = static_cast<unsigned char>(r.packed[9]);  // bits 16-23
      references = references || kind == 6 || kind == 7 || kind == 9 || kind == 10 || (flags & 0x30);
    }
    if (references) {
      std::vector<std::string> names;
      for (const Driver::Held& t : tables) names.push_back(t.table);
      std::string missing;
      for (const std::string& t : st->missing_related(names)) missing += (missing.empty() ? "" : ",") + t;
      if (!missing.empty()) return missing;
    }
  }
  append_file("DBDRV_UPDATES", text);
  if (status == 0 && !st && total > 0) d.unkept.insert(session);
  if (status != 0 || !st) {
    w.i32(status);
    return "";
  }
  // The records of all tables in sequence order (one table's are already).
  if (tables.size() > 1)
    std::stable_sort(records.begin(), records.end(), [](const dbdrv::StoreRecord& a, const dbdrv::StoreRecord& b) {
    return a.packed.compare(0, 4, b.packed, 0, 4) < 0;
  });
  dbdrv::StoreError error;
  st->take(session, std::move(records), &error);
  if (error.code == 0) {
    w.i32(0);
    return "";
  }
  // The detail error of the first failing record.
  w.i32(520);
  w.i32(error.code);
  std::string name = error.table;
  name.resize(8, ' ');
  w.bytes(name);
  w.i16(error.compnr);
  // The reference's message, else the failing record's sequence number.
  const std::string extra = error.text.empty() ? "dub_id " + std::to_string(error.sequence) : error.text;
  w.i32(static_cast<int32_t>(extra.size()));
  w.bytes(extra);
  return "";
}

}  // namespace

void dbdrv_set_sql_handler(DbdrvSqlHandler handler) { drv().sql = handler; }

void dbdrv_start() {
  Driver& d = drv();
  // SQL messages go to the statement-wire peer when $DBDRV_SQLWIRE names
  // its script (started once, for the program and the library alike).
  if (const char* script = std::getenv("DBDRV_SQLWIRE"); script && !d.sql) dbdrv_use_sqlwire(script);
  DbdrvSqlHandler sql = d.sql;
  delete d.store;
  d = Driver{};
  d.sql = sql;
  read_script();
}

int dbdrv_serve(AlStream* input, AlStream* output) {
  Driver& d = drv();
  read_script();
  const int type = sgetc(input);
  if (type < 0) return -1;
  ++d.count[type];
  Reader r{input, {}};
  r.fields.push_back(std::string(1, static_cast<char>(type)));
  Writer w;
  if (ScriptLine* h = scripted(type, "hangup")) {
    h->used = true;
    append_file("DBDRV_TRANSCRIPT", "hangup\n");
    _exit(0);
  }
  if (d.expecting_dd > 0 && type != 8) {
    append_file("DBDRV_TRANSCRIPT", "Communication out of sync, driver terminated.\n");
    _exit(215);
  }
  ScriptLine* ret = scripted(type, "ret");
  int32_t status = 0;
  if (ret) {
    ret->used = true;
    status = std::atoi(ret->argument.c_str());
  }
  bool end = false;
  switch (type) {
    case 0: {  // ATT_SERVER
      r.i32();
      r.i16();
      r.i16();
      r.i32();
      r.str();
      r.str();
      if (r.str() == "NO REFS") r.str();
      int32_t protocol = 3;
      if (ScriptLine* p = scripted(0, "proto")) {
        p->used = true;
        protocol = std::atoi(p->argument.c_str());
      }
      w.i32(64);
      w.i32(static_cast<int32_t>(getpid()));
      w.i32(0);
      w.i32(protocol);
      w.u8(2);
      w.i32(status);
      break;
    }
    case 1:  // DET_SERVER
      if (const char* dump = std::getenv("DBDRV_DUMP"); dump && *dump)
        if (dbdrv::Store* st = store()) append_file("DBDRV_DUMP", st->dump());
      w.i32(status);
      end = true;
      break;
    case 2:                                     // ATT_SESSION
      r.str();
      w.i32(++d.next_session);
      w.i32(status);
      break;
    case 3: {  // DET_SESSION
      const int32_t session = r.i32();
      r.u8();
      if (dbdrv::Store* st = store()) st->abort(session);
      end_sql_transaction(session, false);
      d.unkept.erase(session);
      w.i32(status);
      break;
    }
    case 4: {  // EXE_TBL_CNTR
      const int32_t session = r.i32();
      const std::string table = r.str();
      const int compnr = r.i16();
      const int32_t action = r.i32();
      int32_t argument = r.i32();
      r.i32();
      // The request that asked for dictionaries comes again: counted once.
      const bool again = d.interrupted == 4;
      d.interrupted = -1;
      if (!again) ++d.action_count[action & 0xff];
      if (ScriptLine* by_action = ret ? nullptr : scripted(4, "ret", action & 0xff)) {
        ret = by_action;
        ret->used = true;
        status = std::atoi(ret->argument.c_str());
      }
      dbdrv::Store* st = store();
      if (ScriptLine* dd = scripted(4, "dd")) {
        // The part of the reply before the return value, then 513 and the list.
        dd->used = true;
        w.i32(0);
        dd_request(w, dd->argument);
        d.interrupted = 4;
      } else if (st && !st->known(table)) {
        if (ret) ret->used = false;  // for the request that comes again
        w.i32(0);
        dd_request(w, table, compnr);
        d.interrupted = 4;
      } else {
        if (st && !ret) status = st->table_action(session, table, compnr, action & 0xff, &argument);
        if (ScriptLine* a = scripted(4, "arg")) {
          a->used = true;
          argument = std::atoi(a->argument.c_str());
        }
        w.i32(argument);
        w.i32(status);
      }
      break;
    }
    case 5: {  // EXE_DB_CNTR
      const int32_t session = r.i32();
      const int32_t action = r.i32();
      r.i32();
      r.i32();
      r.i32();
      const int code = action & 0xff;
      const bool commit = code == 1 || code == 7;
      if (dbdrv::Store* st = store(); st && !ret) {
        if (commit) status = st->commit(session);
        if (code == 3 || code == 8) st->abort(session);
        if (code == 5) status = st->pending(session) ? 203 : 213;
      } else if (ret && (code == 3 || code == 8)) {
        if (dbdrv::Store* s2 = store()) s2->abort(session);
      }
      if (commit && !ret && d.unkept.count(session) && !store()) {
        // Row changes that no table keeps: the commit is refused, never
        // answered as if they were stored.
        std::fprintf(stderr,
                     "fake driver %s: commit refused: its tables are kept only in the SQLite file that DBDRV_DB "
                     "names; the fake driver is a test peer, programs run on udb5_drv "
                     "(scripts/sample-installation <root> udb5)\n",
                     d.name.empty() ? "dbdrv" : d.name.c_str());
        status = 402;
      }
      // The statement-wire peer's changes follow the same commit and abort
      // (after the row changes, whose replay is the likelier to fail); a
      // peer that cannot apply them fails the commit, never silently.
      if (commit && status == 0 && !end_sql_transaction(session, true)) status = 215;
      if (commit || code == 3 || code == 8) d.unkept.erase(session);
      if (code == 3 || code == 8) end_sql_transaction(session, false);
      w.i32(status);
      if (code == 1 || code == 7) {
        const char* audit = std::getenv("DBDRV_AUDIT");
        if (audit && *audit && status == 0) {
          // Audit values and one entry per commit.
          w.i32(11);
          w.i32(22);
          w.i32(33);
          w.bytes(std::string(audit) + std::string(1, '\0'));
          w.i16(0);
          w.i16(d.count[5]);
          w.i32(0);
          w.bytes(std::string(1, '\0'));
        } else {
          w.i32(-1);
        }
      }
      break;
    }
    case 6:  // EXE_SESSION
    case 7: {  // EXE_SYSTEM
      if (type == 6) r.i32();
      const int32_t code = r.i32();
      const int n = r.i16();
      std::string data = r.take(n < 0 ? 0 : n);
      std::string answer;
      if (type == 7 && code == 5 && data != std::string("\0\0\2\x80", 4)) status = 511;
      if (type == 7 && code == 9) answer = "info " + std::to_string(static_cast<uint8_t>(data[3]));
      if (type == 7 && code == 6 && !data.empty()) d.name = data.substr(1, static_cast<uint8_t>(data[0]));
      w.i16(static_cast<int>(answer.size()));
      if (!answer.empty()) w.bytes(answer);
      w.i32(status);
      break;
    }
    case 8:  // DD_INFO_TABLE
      decode_dd(r, r.i32());
      if (d.expecting_dd > 0) --d.expecting_dd;
      w.i32(status);
      break;
    case 9: {  // PERMISSION
      // Per role: i16 name length + 1, str name, then key groups of entries
      // {str object, i16 bits, i16 condition length + 1 (0: none), str
      // condition}, each group and then the role ended by an empty str;
      // i16 1 and an empty str end the list. Decoded into $DBDRV_PERM.
      std::string text;
      for (;;) {
        const int n = r.i16();
        std::string role = r.str();
        if (r.bad || (n == 1 && role.empty())) break;
        if (n != static_cast<int>(role.size()) + 1) text += "bad role length " + std::to_string(n) + "\n";
        text += "role " + role + "\n";
        for (;;) {
          std::string object = r.str();
          if (r.bad || object.empty()) break;  // end of the role
          while (!r.bad && !object.empty()) {
            const int bits = r.i16();
            const int length = r.i16();
            std::string condition = length != 0 ? r.str() : std::string();
            if (length != 0 && length != static_cast<int>(condition.size()) + 1)
              text += "bad condition length " + std::to_string(length) + "\n";
            text += "  " + object + " " + std::to_string(bits) + (length ? " if " + condition : "") + "\n";
            object = r.str();  // the next entry of the group, or its end
          }
          text += "  --\n";
        }
      }
      append_file("DBDRV_PERM", text + "end\n");
      w.i32(status);
      break;
    }
    case 10: {  // SQL_MESSAGE
      const int32_t n = r.i32();
      std::string packet = r.take(n < 0 ? 0 : n);
      // The peer may write the tables: the store's open changes step aside.
      if (dbdrv::Store* st = store()) st->release();
      std::string reply = d.sql ? d.sql(packet) : packet;
      w.i32(static_cast<int32_t>(reply.size()));
      w.bytes(reply);
      break;
    }
    case 11: {  // EXE_UPDATE
      // The records of each table are decoded with the columns of its
      // dictionary into $DBDRV_UPDATES: "update <table> <compnr> <records>",
      // then a line "<number> <hex of the row>" each, or "error <why>". A
      // table whose dictionary is missing (with the tables in SQLite), or
      // a scripted "11 dd", holds the data back and asks for dictionaries;
      // the request that follows them carries no tables.
      const int32_t session = r.i32();
      const int n = r.i16();
      std::vector<Driver::Held> tables;
      for (int i = 0; i < n && !r.bad; ++i) {
        std::string name = trimmed(r.take(8));
        const int compnr = r.i16();
        const int32_t size = r.i32();
        if (size <= 0) continue;
        const int32_t records = r.i32();
        tables.push_back(Driver::Held{name, compnr, records, r.take(size)});
      }
      if (n == 0 && !d.held.empty()) tables = std::move(d.held);
      d.held.clear();
      std::string missing;
      int missing_compnr = 0;
      ScriptLine* dd = scripted(11, "dd");
      if (dd) {
        dd->used = true;
        missing = dd->argument;
      } else if (store()) {
        for (const Driver::Held& t : tables) {
          if (store()->known(t.table) || missing.find(t.table) != std::string::npos) continue;
          missing += (missing.empty() ? "" : ",") + t.table;
          missing_compnr = t.compnr;
        }
      }
      if (!missing.empty()) {
        if (ret && !dd) ret->used = false;
        d.held = std::move(tables);
        dd_request(w, missing, missing_compnr);
        d.interrupted = 11;
        break;
      }
      missing = run_updates(w, session, tables, status);
      if (!missing.empty()) {
        // Dictionaries reached through references (the client may leave
        // out those of other drivers).
        if (ret) ret->used = false;
        dd_request(w, missing, tables.front().compnr, false);
        d.held = std::move(tables);
        d.interrupted = 11;
      }
      break;
    }
    case 12: {  // EXE_ROW_CNTR
      const int32_t session = r.i32();
      const std::string table = r.str();
      const int compnr = r.i16();
      const int32_t argument = r.i32();
      const int n = r.i16();
      const std::string key = r.take(n < 0 ? 0 : n);
      dbdrv::Store* st = store();
      if (st && !ret && !st->known(table)) {
        w.i16(0);
        dd_request(w, table, compnr);
        d.interrupted = 12;
        break;
      }
      std::string row;
      if (st && !ret) {
        status = argument == 1 ? st->lock(session, table, compnr, key) : 0;
        if (status == 0 && !st->read(session, table, compnr, key, &row)) status = 111;
        // Restriction checks: 3, 5, 7 ask about deletes (the row's delete
        // counter), 4, 6, 8 about updates; a referenced row refuses (605).
        if (status == 0 && argument >= 3 && argument <= 8) {
          const bool deletes = argument % 2 == 1;
          if (st->counter_value(table, row, deletes ? "Refcntd" : "Refcntu") != 0) status = 605;
        }
        if (status != 0) row.clear();
      }
      w.i16(static_cast<int>(row.size()));
      if (!row.empty()) w.bytes(row);
      w.i32(status);
      break;
    }
    case 13: {  // SEND_COMPNR
      r.str();
      const int32_t entries = r.i32();
      for (int32_t i = 0; i < entries && !r.bad; ++i) {
        r.str();
        const int32_t phys = r.i32();
        for (int32_t k = 0; k < phys && !r.bad; ++k) {
          r.i16();
          const int n = r.i16();
          for (int j = 0; j < n; ++j) r.i16();
        }
      }
      w.i32(status);
      break;
    }
    default: w.i32(215); break;
  }
  if (transcript_on()) append_file("DBDRV_TRANSCRIPT", r.line());
  if (ScriptLine* raw = scripted(type, "raw")) {
    raw->used = true;
    w.fields = {unhex(raw->argument)};
  }
  if (ScriptLine* cut = scripted(type, "cut")) {
    cut->used = true;
    w.fields = {unhex(cut->argument)};
    w.send(output);
    append_file("DBDRV_TRANSCRIPT", "cut\n");
    _exit(0);
  }
  w.send(output);
  return end ? -1 : 0;
}
