// The fake Informix administration library: ONW's ordinals over the state
// file of fakeifx_state.h. SQL of ordinal 31 knows the statements of the
// administration tool: connection tests, the sysmaster lookups, creating
// and dropping databases, roles and grants.
// (g++ 12 warns wrongly inside <regex>)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "platform/onw/onw.h"
#include "test/peers/fakeifx/fakeifx_state.h"

namespace {

using fakeifx::State;

// A null field counts as an empty one. The password shows only as "****" when one was given and as
// nothing when it is null or empty, so the transcript tells the two cases apart without holding
// the secret.
std::string who(const onw::Connection* c) {
  auto t = [](const char* s) { return std::string(s ? s : ""); };
  return "server=" + t(c->server) + " host=" + t(c->host) + " port=" + t(c->port) + " login=" + t(c->login) +
         " password=" + (c->password && *c->password ? "****" : "");
}

// Returns false so that a body can write "return set_error(...) ? 0 : -1", which comes out as -1.
// Text longer than the message field is cut, and the "%s" keeps percent signs in it literal.
bool set_error(onw::Error* e, const std::string& text) {
  e->failed = 1;
  std::snprintf(e->message, sizeof e->message, "%s", text.c_str());
  return false;
}

// One call: the state loaded, the transcript line written, an injected
// failure taken; `body` does the work and the state is saved.
template <typename Body>
int call(int ordinal, const onw::Connection* c, const std::string& arguments, onw::Error* e, Body body) {
  // Cleared before anything else: ONW_31 reads e->failed after its statement to choose its return
  // code, so a failure left from an earlier call must not remain.
  e->failed = 0;
  e->message[0] = '\0';
  State s = fakeifx::load();
  // Written before the failure is looked up, so calls that are made to fail are in the transcript
  // too.
  fakeifx::transcript("ONW_" + std::to_string(ordinal) + " " + (c ? who(c) + " " : std::string()) + arguments);
  // Gets the state by pointer and may change it, which is why the save below runs on the failing
  // path as well.
  std::string fail = fakeifx::injected(&s, ordinal, arguments);
  int rc = 0;
  if (!fail.empty()) {
    set_error(e, fail);
    rc = -1;
  } else {
    rc = body(s);
  }
  fakeifx::save(s);
  return rc;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "7" is what ONW_14 stores; ONW_15 stores "5", which counts as not on-line.
bool online(const State& s) { return s.mode == "7"; }

// Returns the result text and reports failure only through e, since an empty text is also the good
// answer of a lookup that finds nothing. Each pattern must match the whole statement, in any
// letter case; the checks between the patterns depend on their order.
std::string sql(State& s, const onw::Connection* c, const std::string& database, const std::string& text,
                onw::Error* e) {
  std::smatch m;
  const std::regex::flag_type f = std::regex::icase | std::regex::ECMAScript;
  // Answered ahead of the on-line check, so this query gets a reply in every mode.
  if (std::regex_match(text, m, std::regex(R"(\s*select \* from sysusers\s*)", f))) {
    // Counts down one per query, and call() saves the new count. With online_wait at 2, two
    // queries get the -27002 text and the third gets the list. The text is a result, not an error:
    // e stays clear and ONW_31 returns 0.
    if (s.online_wait > 0) {
      --s.online_wait;
      return "-27002 No connection to the server while it comes on-line\n";
    }
    std::string out;
    for (const std::string& u : s.dbas) out += u + "|D\n";
    return out;
  }
  if (!online(s)) {
    set_error(e, "Server is not on-line");
    return "";
  }
  // This tests the database the call was made on, not one named in the statement. sysmaster and
  // sysutils pass without an entry in the state.
  if (database != "sysmaster" && database != "sysutils" && !s.databases.count(database)) {
    set_error(e, "Database not found or no system permission: " + database);
    return "";
  }
  // The first group stops at the first "@": 'stores@srv1' gives database "stores" and server
  // "srv1". A state with no server name accepts any server.
  if (std::regex_match(text, m, std::regex(R"(\s*connect to '([^'@]*)@([^']*)'\s*)", f))) {
    if (!s.server.empty() && m[2] != s.server) {
      set_error(e, "Cannot connect to server " + m[2].str());
      return "";
    }
    if (m[1] != "sysmaster" && !s.databases.count(m[1])) {
      set_error(e, "Database not found or no system permission: " + m[1].str());
      return "";
    }
    return "Connected.\n";
  }
  if (std::regex_match(text, m, std::regex(R"(\s*database sysmaster; select name from sysdatabases where name='([^']*)'\s*)", f)))
    return s.databases.count(m[1]) ? m[1].str() + "\n" : "";
  if (std::regex_match(text, m, std::regex(R"(\s*select username from sysusers where usertype='D' and username='([^']*)'\s*)", f)))
    return s.dbas.count(m[1]) ? m[1].str() + "\n" : "";
  if (std::regex_match(text, m, std::regex(R"(\s*drop database '([^']*)'\s*;?\s*)", f))) {
    if (!s.databases.erase(m[1])) {
      set_error(e, "Database not found or no system permission: " + m[1].str());
      return "";
    }
    const std::string db = m[1];
    // Roles, grants and tables carry their database's name as first element. Left behind, they
    // would show up again in a new database of the same name.
    std::erase_if(s.roles, [&](const auto& r) { return r.first == db; });
    std::erase_if(s.grants, [&](const auto& g) { return std::get<0>(g) == db; });
    std::erase_if(s.tables, [&](const auto& t) { return std::get<0>(t) == db; });
    return "Database dropped.\n";
  }
  if (std::regex_match(text, m, std::regex(R"(\s*create database '([^']*)' in (\w+) (with log mode ansi|with buffered log|with log)\s*)", f))) {
    if (s.databases.count(m[1])) {
      set_error(e, "Database " + m[1].str() + " already exists");
      return "";
    }
    if (!s.dbspaces.count(m[2])) {
      set_error(e, "Dbspace " + m[2].str() + " not found");
      return "";
    }
    // The pattern ignores case but the match keeps the caller's spelling, so it is lowered before
    // comparing. Plain "with log" falls through to "UNBUFFERED".
    const std::string how = lower(m[3]);
    s.databases[m[1]] = how == "with log mode ansi" ? "ANSI" : how == "with buffered log" ? "BUFFERED" : "UNBUFFERED";
    // The creator becomes dba of the new database; a null login is stored as an empty name.
    s.grants.insert({m[1], "dba", c->login ? c->login : ""});
    return "Database created.\n";
  }
  if (std::regex_match(text, m, std::regex(R"(\s*create role '([^']*)'\s*;?\s*)", f))) {
    // The key is the pair of database and role, so the same role name may exist in two databases.
    if (!s.roles.insert({database, m[1]}).second) {
      set_error(e, "Role " + m[1].str() + " already exists");
      return "";
    }
    return "Role created.\n";
  }
  if (std::regex_match(text, m, std::regex(R"(\s*grant (dba|connect|resource) to '([^']*)'\s*;?\s*)", f))) {
    // The privilege is stored in lower case, whatever the statement used. The insert's outcome is
    // not looked at, so repeating a grant succeeds again.
    s.grants.insert({database, lower(m[1]), m[2]});
    return "Permission granted.\n";
  }
  // The quotes tell a role from a privilege: "grant dba to 'anna'" is taken above, "grant 'clerk'
  // to 'anna'" here, and the role must exist in the current database.
  if (std::regex_match(text, m, std::regex(R"(\s*grant '([^']*)' to '([^']*)'\s*;?\s*)", f))) {
    if (!s.roles.count({database, m[1]})) {
      set_error(e, "Role " + m[1].str() + " not found");
      return "";
    }
    s.grants.insert({database, m[1], m[2]});
    return "Permission granted.\n";
  }
  set_error(e, "Syntax error: " + text);
  return "";
}

}  // namespace

extern "C" {

// There is no connection, so the transcript line holds only the ordinal and the argument.
__attribute__((visibility("default"))) int ONW_1(int argument, onw::Error* e) {
  return call(1, nullptr, std::to_string(argument), e, [](State&) { return 0; });
}

// The version number itself is the return value; an injected failure gives -1 instead.
__attribute__((visibility("default"))) int ONW_6(const onw::Connection* c, onw::Error* e) {
  return call(6, c, "", e, [](State& s) { return s.major; });
}

__attribute__((visibility("default"))) int ONW_7(const onw::Connection* c, onw::Error* e) {
  return call(7, c, "", e, [](State& s) { return s.minor; });
}

__attribute__((visibility("default"))) int ONW_8(const onw::Connection* c, int* mode, onw::Error* e) {
  return call(8, c, "", e, [&](State& s) {
    // Mode "none" returns 0 and leaves *mode untouched; otherwise 1 is returned and *mode is set,
    // for example to 7 for "7".
    if (s.mode == "none") return 0;
    *mode = std::atoi(s.mode.c_str());
    return 1;
  });
}

// The two numbers go only to the transcript and the failure lookup; they do not affect the change
// of mode.
__attribute__((visibility("default"))) int ONW_14(const onw::Connection* c, int a, int b, onw::Error* e) {
  return call(14, c, std::to_string(a) + " " + std::to_string(b), e, [](State& s) {
    s.mode = "7";
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_15(const onw::Connection* c, int a, int b, int d, onw::Error* e) {
  return call(15, c, std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d), e, [](State& s) {
    // From here on sql() refuses everything but the sysusers query, until ONW_14 sets "7" again.
    s.mode = "5";
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_18(const onw::Connection* c, const char* name, const char* value,
                                                  onw::Error* e) {
  // Both strings must be non-null, as they are built into a std::string. The lambda may capture by
  // reference because call() runs it before returning.
  return call(18, c, std::string(name) + " " + value, e, [&](State& s) {
    s.onconfig[name] = value;
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_22(const onw::Connection* c, const char* name, const char* path, int kb,
                                                  int a, int b, int d, int temporary, int f, int g, onw::Error* e) {
  char args[1200];
  // An overlong name or path is cut here, but only for the transcript and the failure lookup; the
  // state below keeps the full strings.
  std::snprintf(args, sizeof args, "%s %s %d %d %d %d %d %d %d", name, path, kb, a, b, d, temporary, f, g);
  return call(22, c, args, e, [&](State& s) {
    if (s.dbspaces.count(name)) return set_error(e, std::string("Space already exists.")) ? 0 : -1;
    s.dbspaces[name] = fakeifx::Dbspace{kb, temporary, path};
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_26(const onw::Connection* c, const char* dbspace, int kb, int a,
                                                  onw::Error* e) {
  return call(26, c, std::string(dbspace) + " " + std::to_string(kb) + " " + std::to_string(a), e, [&](State& s) {
    // A dbspace must have been created before the physical log can move to it; on failure the old
    // place and size stay.
    if (!s.dbspaces.count(dbspace)) return set_error(e, std::string("Dbspace not found: ") + dbspace) ? 0 : -1;
    s.physlog = dbspace;
    s.physlog_kb = kb;
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_27(const onw::Connection* c, const char* dbspace, int kb, onw::Error* e) {
  return call(27, c, std::string(dbspace) + " " + std::to_string(kb), e, [&](State& s) {
    if (!s.dbspaces.count(dbspace)) return set_error(e, std::string("Dbspace not found: ") + dbspace) ? 0 : -1;
    // the lowest free number
    int next = 1;
    while (std::any_of(s.logs.begin(), s.logs.end(), [&](const fakeifx::Log& l) { return l.number == next; })) ++next;
    s.logs.push_back(fakeifx::Log{next, kb, dbspace});
    // Zero means no current log yet, so the first log added becomes the current one.
    if (!s.current_log) s.current_log = next;
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_28(const onw::Connection* c, int number, onw::Error* e) {
  return call(28, c, std::to_string(number), e, [&](State& s) {
    // Keeps current_log pointing at a log that exists.
    if (number == s.current_log) return set_error(e, "Cannot drop the current log") ? 0 : -1;
    auto it = std::find_if(s.logs.begin(), s.logs.end(), [&](const fakeifx::Log& l) { return l.number == number; });
    if (it == s.logs.end()) return set_error(e, "Log not found: " + std::to_string(number)) ? 0 : -1;
    s.logs.erase(it);
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_29(const onw::Connection* c, onw::Error* e) {
  return call(29, c, "", e, [](State&) { return 0; });
}

__attribute__((visibility("default"))) int ONW_30(const onw::Connection* c, int* first, int* current, int* count,
                                                  onw::Error* e) {
  return call(30, c, "", e, [&](State& s) {
    int lowest = 0;
    // The list is not sorted, since a reused number is appended at the end, so the minimum is
    // searched for. Zero stands for "none seen yet" and is also the answer for an empty list.
    for (const fakeifx::Log& l : s.logs) lowest = lowest ? std::min(lowest, l.number) : l.number;
    *first = lowest;
    *current = s.current_log;
    *count = static_cast<int>(s.logs.size());
    return 0;
  });
}

__attribute__((visibility("default"))) int ONW_31(const onw::Connection* c, const char* database, const char* statement,
                                                  char* result, size_t size, onw::Error* e) {
  return call(31, c, std::string(database) + ": " + statement, e, [&](State& s) {
    std::string out = sql(s, c, database, statement, e);
    // The result is cut to size - 1 characters and ended with a NUL. After a failed statement it
    // is an empty string; an injected failure leaves the buffer untouched.
    std::snprintf(result, size, "%s", out.c_str());
    return e->failed ? -1 : 0;
  });
}

}  // extern "C"
