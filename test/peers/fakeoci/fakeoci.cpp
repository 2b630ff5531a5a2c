// A fake Oracle call-interface library for the Oracle tools' tests, written
// from the calls the tools make (db/servers/ORACLE_2/oci.h). It holds no
// data: a script named by FAKEOCI_SCRIPT tells it the accounts, the server
// banner and what each statement answers; every attach, logon, statement,
// bind, break and transaction call is appended to the transcript named by
// FAKEOCI_TRANSCRIPT (passwords never). The OCI 7 calls serve the same
// script over their data areas.
//
// Script lines (blank lines and lines starting with '#' are skipped; "\n"
// in a text is a line feed):
//   user NAME PASSWORD   an account with a password (names ignore case)
//   external NAME        an account that logs on with external credentials
//   banner TEXT          the server's version banner
//   sql PATTERN          the statements matching the glob PATTERN
//                        (fnmatch) answer with the lines that follow:
//     row V1|V2|...      a row of the select list
//     error N TEXT       Oracle error N with its text
//     block              wait until OCIBreak, then fail with error 2013
//     block-fetch        the same in the first fetch after the execute
// A statement matching no pattern succeeds without rows.
//
// Variants (compile definitions): FAKEOCI_81 exports OCITerminate and
// OCIEnvCreate, FAKEOCI_90 OCIConnectionPoolCreate, FAKEOCI_92
// OCIEnvNlsCreate, FAKEOCI_VSNNUM the data symbol vsnnum with that value,
// FAKEOCI_NO_FETCH leaves OCIStmtFetch out.
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db/servers/ORACLE_2/oci.h"

// Answers database client calls from a script, through C structs that stand behind the opaque
// handles. A caller allocates handles, ties server and session to a service context with
// OCIAttrSet, attaches, logs on, then prepares, defines, executes and fetches. OCIStmtExecute
// picks the first matching rule and copies it into the statement, and copy_rows turns its text
// into values in the caller's buffers. The OCI 7 calls keep one Stmt for each cursor area and pass
// through the same functions. A call that blocks is ended by OCIBreak from another thread, over a
// shared mutex and condition variable.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One "sql" line together with the answer lines below it. An error of 0 means none, and a rule
// with both block and error blocks, because OCIStmtExecute tests block first.
struct Rule {
  std::string pattern;
  std::vector<std::vector<std::string>> rows;
  sb4 error = 0;
  std::string text;
  bool block = false;
  bool block_fetch = false;
};

struct Script {
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::string> external;
  std::string banner = "Oracle9i Enterprise Edition Release 9.2.0.1.0 - Production";
  std::vector<Rule> rules;
};

// Replaced as a whole at each read. Statements hold their own copy of a rule, so a new read
// doesn't disturb rows that are still being fetched.
Script script;
bool script_read = false;
// Guards break_pending and blocked, which the blocked thread and the breaking thread share.
std::mutex lock;
std::condition_variable broken;
bool break_pending = false;
// Serves only the transcript, where OCIBreak tells a break that met a waiting call from an idle
// one.
bool blocked = false;

// Only a backslash followed by n is replaced; other backslashes, also one at the very end, pass
// through unchanged.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Read again at every logon and execute, so that a test may change the
// script between statements.
void read_script() {
  script_read = true;
  // Starting from a fresh Script keeps rules and users of the previous read from piling up, and
  // brings back the default banner if the file has none.
  script = Script{};
  const char* name = std::getenv("FAKEOCI_SCRIPT");
  if (!name) return;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    // For a line of one word, find gives npos and substr takes the whole line, so "block" has an
    // empty rest. A line that starts with a blank gives an empty word, which no branch takes.
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "user") {
      const size_t b = rest.find(' ');
      // The password is everything after the first blank, so it may contain blanks itself.
      script.users.emplace_back(rest.substr(0, b), b == std::string::npos ? "" : rest.substr(b + 1));
    } else if (word == "external") {
      script.external.push_back(rest);
    } else if (word == "banner") {
      script.banner = unescape(rest);
    } else if (word == "sql") {
      // The answer lines that follow attach to the last rule in the list; those that come before
      // the first "sql" line are ignored.
      script.rules.push_back(Rule{unescape(rest), {}, 0, "", false});
    } else if (!script.rules.empty() && word == "row") {
      std::vector<std::string> row;
      size_t from = 0;
      for (;;) {
        const size_t bar = rest.find('|', from);
        // Empty columns are kept: "1||x" gives "1", "" and "x", and a bare "row" gives a single
        // empty column.
        row.push_back(rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      script.rules.back().rows.push_back(row);
    } else if (!script.rules.empty() && word == "error") {
      const size_t b = rest.find(' ');
      // atoi stops at the blank, so "942 some text" gives 942 and the text is cut off separately.
      script.rules.back().error = std::atoi(rest.c_str());
      script.rules.back().text = b == std::string::npos ? "" : unescape(rest.substr(b + 1));
    } else if (!script.rules.empty() && word == "block") {
      script.rules.back().block = true;
    } else if (!script.rules.empty() && word == "block-fetch") {
      script.rules.back().block_fetch = true;
    }
  }
}

// Opens the file anew for each line and appends it with a single write, line feed included. If the
// variable is missing or the file can't be opened, the line is dropped and the call being recorded
// goes on as usual.
void transcript(const std::string& line) {
  const char* name = std::getenv("FAKEOCI_TRANSCRIPT");
  if (!name) return;
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

// Base of the handle structs. It has no virtual functions, so a handle must be deleted through its
// concrete type, which OCIHandleFree picks from the type argument.
struct Handle {
  ub4 type;
};
struct Env : Handle {};
// Holds the latest failure only; code 0 means there has been none. Successful calls don't clear
// it, so it is meaningful only right after a failed one.
struct Error : Handle {
  sb4 code = 0;
  std::string text;
};
struct Server : Handle {
  std::string dbase;
  bool attached = false;
};
struct Session : Handle {
  std::string user, password;
};
// Describes the caller's output array for one column. The address is borrowed and must stay valid
// until the last fetch; size is the width of one element and thus also the step from row to row.
struct Define {
  void* address;
  sb4 size;
  ub2 type;
};
struct Stmt : Handle {
  std::string sql;
  ub2 kind = OCI_STMT_OTHER;
  std::vector<Define> defines;
  // A copy, not a pointer, since read_script replaces the whole rule list while this statement may
  // still have rows to fetch.
  Rule rule;
  bool has_rule = false;
  size_t next_row = 0;
  // Running total since the last execute, not the count of the last fetch.
  ub4 row_count = 0;
  // Has no effect on the rows; a value other than 1 is shown in the transcript's execute line.
  ub4 prefetch = 1;
  bool executed = false;
  // Set once a block-fetch rule has blocked, so that later fetches of the same execution deliver
  // rows.
  bool fetch_blocked = false;
};
// Only borrows the environment, server and session; freeing the context leaves them alive.
struct SvcCtx : Handle {
  Env* env = nullptr;
  Server* server = nullptr;
  Session* session = nullptr;
};

// Records the error if there is a handle for it and returns OCI_ERROR in either case, so callers
// can return its result directly.
sword fail(OCIError* errhp, sb4 code, const std::string& text) {
  if (errhp) {
    Error* e = reinterpret_cast<Error*>(errhp);
    e->code = code;
    e->text = text;
  }
  return OCI_ERROR;
}

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Converts one script text to the column's type and stores it in the array element for that row:
// with size 20, index 2 lands at offset 40.
void put_value(const Define& d, size_t index, const std::string& value) {
  char* at = static_cast<char*>(d.address) + index * static_cast<size_t>(d.size);
  if (d.type == SQLT_INT) {
    const int64_t v = std::atoll(value.c_str());
    if (d.size == 2) {
      const int16_t x = static_cast<int16_t>(v);
      std::memcpy(at, &x, 2);
    } else if (d.size == 8) {
      std::memcpy(at, &v, 8);
    } else {
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(at, &x, 4);
    }
  } else if (d.type == SQLT_AFC) {
    // Fixed-width text is padded with blanks and gets no terminator: "AB" in a size of 5 becomes
    // "AB" and three blanks.
    std::memset(at, ' ', static_cast<size_t>(d.size));
    std::memcpy(at, value.data(), std::min(value.size(), static_cast<size_t>(d.size)));
  } else {
    if (d.size <= 0) return;
    // One byte is kept for the terminator, so "HELLO" in a size of 4 is cut to "HEL". The size
    // check before it matters because size minus one would wrap around for zero.
    const size_t n = std::min(value.size(), static_cast<size_t>(d.size) - 1);
    std::memcpy(at, value.data(), n);
    at[n] = '\0';
  }
}

// Copies up to `wanted` rows into the defines; the number copied.
ub4 copy_rows(Stmt* s, ub4 wanted) {
  // Counts from zero on each call, so every fetch fills the arrays from their start, while
  // next_row carries on through the rule's rows.
  ub4 done = 0;
  if (!s->has_rule) return 0;
  while (done < wanted && s->next_row < s->rule.rows.size()) {
    const std::vector<std::string>& row = s->rule.rows[s->next_row++];
    // Stops at the shorter of defines and columns; buffers without a matching column keep their
    // old contents.
    for (size_t c = 0; c < s->defines.size() && c < row.size(); ++c)
      if (s->defines[c].address) put_value(s->defines[c], done, row[c]);
    ++done;
  }
  s->row_count += done;
  return done;
}

}  // namespace

FAKE_EXPORT sword OCIInitialize(ub4, void*, OciMalloc, OciRealloc, OciFree) {
  transcript("initialize");
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4, size_t, void**) {
  *envp = reinterpret_cast<OCIEnv*>(new Env{{OCI_HTYPE_ENV}});
  return OCI_SUCCESS;
}

#ifdef FAKEOCI_81
// Adds its transcript line and leaves the allocation to OCIEnvInit, so both ways give the same
// kind of handle, freed by OCIHandleFree.
FAKE_EXPORT sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void*, OciMalloc, OciRealloc, OciFree, size_t x, void** u) {
  transcript(mode & OCI_THREADED ? "env threaded" : "env");
  return OCIEnvInit(envp, mode, x, u);
}
FAKE_EXPORT sword OCITerminate(ub4) { return OCI_SUCCESS; }
#endif
#ifdef FAKEOCI_90
// Always answers with an error and takes no parameters; what counts for a caller is that the
// symbol exists.
FAKE_EXPORT sword OCIConnectionPoolCreate() { return OCI_ERROR; }
#endif
#ifdef FAKEOCI_92
FAKE_EXPORT sword OCIEnvNlsCreate() { return OCI_ERROR; }
#endif
#ifdef FAKEOCI_VSNNUM
FAKE_EXPORT const ub4 vsnnum = FAKEOCI_VSNNUM;
#endif

namespace {

// Blocks the call until OCIBreak comes, then fails it with the user-cancel
// error.
sword wait_for_break(Stmt* s, OCIError* errhp) {
  std::unique_lock<std::mutex> guard(lock);
  // Forgets a break that arrived while nothing was waiting; otherwise the wait would end at once.
  break_pending = false;
  blocked = true;
  // The wait releases the mutex, which OCIBreak needs, and the condition guards against spurious
  // wake-ups. There is no time limit: without a break the call stays here.
  broken.wait(guard, [] { return break_pending; });
  blocked = false;
  break_pending = false;
  // Follows the "break" line in the transcript, because OCIBreak writes that line before it sets
  // the flag, both under the mutex.
  transcript("cancelled " + s->sql);
  return fail(errhp, ORA_USER_CANCEL, "ORA-02013: user requested cancel of current operation");
}

}  // namespace

// Environments come from OCIEnvInit instead, so asking for one here gives OCI_INVALID_HANDLE and
// leaves the output pointer untouched. The parent matters only for a service context, which hands
// it out again as OCI_ATTR_ENV.
FAKE_EXPORT sword OCIHandleAlloc(const void* parent, void** hndlpp, ub4 type, size_t, void**) {
  Handle* h = nullptr;
  switch (type) {
    case OCI_HTYPE_ERROR: h = new Error{{type}}; break;
    case OCI_HTYPE_SERVER: h = new Server{{type}}; break;
    case OCI_HTYPE_SESSION: h = new Session{{type}}; break;
    case OCI_HTYPE_STMT: h = new Stmt{{type}}; break;
    case OCI_HTYPE_SVCCTX: {
      SvcCtx* c = new SvcCtx{{type}};
      c->env = const_cast<Env*>(static_cast<const Env*>(parent));
      h = c;
      break;
    }
    default: return OCI_INVALID_HANDLE;
  }
  *hndlpp = h;
  return OCI_SUCCESS;
}

// The type must be the one the handle was allocated with, since it alone decides which destructor
// runs.
FAKE_EXPORT sword OCIHandleFree(void* hndlp, ub4 type) {
  if (!hndlp) return OCI_INVALID_HANDLE;
  switch (type) {
    case OCI_HTYPE_ENV: delete static_cast<Env*>(hndlp); break;
    case OCI_HTYPE_ERROR: delete static_cast<Error*>(hndlp); break;
    case OCI_HTYPE_SERVER: delete static_cast<Server*>(hndlp); break;
    case OCI_HTYPE_SESSION: delete static_cast<Session*>(hndlp); break;
    case OCI_HTYPE_STMT: delete static_cast<Stmt*>(hndlp); break;
    case OCI_HTYPE_SVCCTX: delete static_cast<SvcCtx*>(hndlp); break;
    default: return OCI_INVALID_HANDLE;
  }
  return OCI_SUCCESS;
}

// Accepts any name; the attached flag it sets is what OCISessionBegin requires.
FAKE_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError*, const OraText* dblink, sb4 length, ub4) {
  Server* s = reinterpret_cast<Server*>(srvhp);
  s->dbase.assign(reinterpret_cast<const char*>(dblink), static_cast<size_t>(length));
  s->attached = true;
  transcript("attach " + s->dbase);
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError*, ub4) {
  Server* s = reinterpret_cast<Server*>(srvhp);
  s->attached = false;
  transcript("detach " + s->dbase);
  return OCI_SUCCESS;
}

// Needs an attached server set on the service context, and the user name and password set on the
// session beforehand. An unattached context fails before the logon is written to the transcript,
// whereas a refused logon is recorded.
FAKE_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4) {
  SvcCtx* c = reinterpret_cast<SvcCtx*>(svchp);
  Session* s = reinterpret_cast<Session*>(usrhp);
  read_script();
  if (!c->server || !c->server->attached) return fail(errhp, 3114, "ORA-03114: not connected to ORACLE");
  bool ok = false;
  if (credt == OCI_CRED_EXT) {
    for (const std::string& name : script.external) ok = ok || same_name(name, s->user);
  } else {
    // Names ignore case, but the password must match exactly.
    for (const auto& [name, password] : script.users) ok = ok || (same_name(name, s->user) && password == s->password);
  }
  transcript("logon " + s->user + (credt == OCI_CRED_EXT ? " external" : " rdbms") + (ok ? "" : " refused"));
  if (!ok) return fail(errhp, 1017, "ORA-01017: invalid username/password; logon denied");
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCISessionEnd(OCISvcCtx*, OCIError*, OCISession* usrhp, ub4) {
  transcript("logoff " + reinterpret_cast<Session*>(usrhp)->user);
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError*, const OraText* text, ub4 length, ub4, ub4) {
  Stmt* s = reinterpret_cast<Stmt*>(stmtp);
  s->sql.assign(reinterpret_cast<const char*>(text), length);
  // Prepare drops the earlier defines, so the caller has to define its columns after it.
  s->defines.clear();
  s->has_rule = false;
  s->executed = false;
  // Only leading white space is skipped, so a query that begins with a comment or "with" counts as
  // OCI_STMT_OTHER and delivers no rows at execute.
  const size_t first = s->sql.find_first_not_of(" \t\r\n");
  s->kind = first != std::string::npos && strncasecmp(s->sql.c_str() + first, "select", 6) == 0 ? OCI_STMT_SELECT
                                                                                                : OCI_STMT_OTHER;
  transcript("prepare " + s->sql);
  return OCI_SUCCESS;
}

// Reads the value at bind time for the transcript and keeps nothing, so binds don't influence
// which rule matches or what it answers.
FAKE_EXPORT sword OCIBindByName(OCIStmt*, OCIBind**, OCIError*, const OraText* placeholder, sb4 length, void* valuep,
                                sb4 size, ub2 type, void*, ub2*, ub2*, ub4, ub4*, ub4) {
  std::string value;
  if (type == SQLT_INT && size == 4) {
    int32_t v;
    std::memcpy(&v, valuep, 4);
    value = std::to_string(v);
  } else if (type == SQLT_STR) {
    // strnlen stops at the terminator or at the buffer's size, so an unterminated value isn't read
    // past its end.
    value = std::string(static_cast<const char*>(valuep), strnlen(static_cast<const char*>(valuep), size));
  } else {
    value = "(" + std::to_string(size) + " bytes)";
  }
  transcript("bind " + std::string(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(length)) + " " +
             value);
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError*, ub4 position, void* valuep, sb4 size,
                                 ub2 type, void*, ub2*, ub2*, ub4) {
  Stmt* s = reinterpret_cast<Stmt*>(stmtp);
  if (position == 0) return OCI_ERROR;
  // Positions count from 1 and may come in any order. Defining position 3 first makes three
  // entries, two of them with a null address, which copy_rows passes over.
  if (s->defines.size() < position) s->defines.resize(position, Define{nullptr, 0, 0});
  s->defines[position - 1] = Define{valuep, size, type};
  if (defnp) *defnp = reinterpret_cast<OCIDefine*>(&s->defines[position - 1]);
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtExecute(OCISvcCtx*, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff, const OCISnapshot*,
                                 OCISnapshot*, ub4) {
  Stmt* s = reinterpret_cast<Stmt*>(stmtp);
  transcript("execute " + s->sql + " iters=" + std::to_string(iters) + " offset=" + std::to_string(rowoff) +
             (s->prefetch != 1 ? " prefetch=" + std::to_string(s->prefetch) : ""));
  read_script();
  s->has_rule = false;
  s->fetch_blocked = false;
  s->next_row = 0;
  s->row_count = 0;
  // The first match in script order wins, so a narrow pattern must stand before a wider one. The
  // pattern has to cover the whole statement text, and with no flags set "*" also matches slashes
  // and line feeds.
  for (const Rule& r : script.rules)
    if (fnmatch(r.pattern.c_str(), s->sql.c_str(), 0) == 0) {
      s->rule = r;
      s->has_rule = true;
      break;
    }
  if (s->has_rule && s->rule.block) return wait_for_break(s, errhp);
  if (s->has_rule && s->rule.error) return fail(errhp, s->rule.error, s->rule.text);
  s->executed = true;
  if (s->kind == OCI_STMT_SELECT) {
    // With iters 0 a select only opens and its rows come by fetch. With 2 of 3 rows taken here,
    // the next fetch goes on with the third. Too few rows give OCI_NO_DATA, yet those copied are
    // valid; the comma discards the OCI_ERROR that fail returns.
    if (iters > 0 && copy_rows(s, iters) < iters)
      return fail(errhp, ORA_NO_DATA, "ORA-01403: no data found"), OCI_NO_DATA;
  } else {
    // Other statements report iters as the number of rows affected.
    s->row_count = iters;
  }
  return OCI_SUCCESS;
}

namespace {
// Shared by OCIStmtFetch and ofen, so the older call still works when FAKEOCI_NO_FETCH removes the
// newer one.
sword fetch_rows(OCIStmt* stmtp, OCIError* errhp, ub4 nrows) {
  Stmt* s = reinterpret_cast<Stmt*>(stmtp);
  if (!s->executed) return fail(errhp, 1002, "ORA-01002: fetch out of sequence");
  transcript("fetch " + std::to_string(nrows));
  if (s->has_rule && s->rule.block_fetch && !s->fetch_blocked) {
    s->fetch_blocked = true;
    return wait_for_break(s, errhp);
  }
  // A short batch already reports the end: 5 rows fetched by 2 give 2, 2, then 1 with OCI_NO_DATA.
  // With 4 rows the end shows only at the third fetch, which copies none. Callers learn from the
  // row count whether rows came with it.
  if (copy_rows(s, nrows) < nrows) {
    fail(errhp, ORA_NO_DATA, "ORA-01403: no data found");
    return OCI_NO_DATA;
  }
  return OCI_SUCCESS;
}
}  // namespace

#ifndef FAKEOCI_NO_FETCH
FAKE_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4) {
  return fetch_rows(stmtp, errhp, nrows);
}
#endif

FAKE_EXPORT sword OCITransStart(OCISvcCtx*, OCIError*, uword, ub4 flags) {
  transcript(flags & OCI_TRANS_READONLY ? "trans readonly" : "trans");
  return OCI_SUCCESS;
}
FAKE_EXPORT sword OCITransCommit(OCISvcCtx*, OCIError*, ub4) {
  transcript("commit");
  return OCI_SUCCESS;
}
FAKE_EXPORT sword OCITransRollback(OCISvcCtx*, OCIError*, ub4) {
  transcript("rollback");
  return OCI_SUCCESS;
}

// There is a single record, so a caller that loops over record numbers stops at 2. Reading doesn't
// clear the error, and text too long for the buffer is cut and terminated.
FAKE_EXPORT sword OCIErrorGet(void* hndlp, ub4 recordno, OraText*, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4) {
  const Error* e = static_cast<const Error*>(hndlp);
  if (!e || recordno != 1 || e->code == 0) return OCI_NO_DATA;
  if (errcodep) *errcodep = e->code;
  if (bufp && bufsiz > 0) {
    const size_t n = std::min(e->text.size(), static_cast<size_t>(bufsiz) - 1);
    std::memcpy(bufp, e->text.data(), n);
    bufp[n] = '\0';
  }
  return OCI_SUCCESS;
}

// Meant to be called while another thread sits in wait_for_break. Neither argument is used, so it
// wakes whichever call is waiting, and obreak can pass nulls.
FAKE_EXPORT sword OCIBreak(void*, OCIError*) {
  std::lock_guard<std::mutex> guard(lock);
  transcript(blocked ? "break" : "break idle");
  break_pending = true;
  broken.notify_all();
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIServerVersion(void*, OCIError*, OraText* bufp, ub4 bufsz, ub1) {
  // Reading the script here too lets a changed banner show without a new logon.
  read_script();
  if (bufsz == 0) return OCI_ERROR;
  const size_t n = std::min(script.banner.size(), static_cast<size_t>(bufsz) - 1);
  std::memcpy(bufp, script.banner.data(), n);
  bufp[n] = '\0';
  return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIAttrGet(const void* target, ub4 type, void* attributep, ub4* sizep, ub4 attr, OCIError*) {
  if (!target) return OCI_INVALID_HANDLE;
  if (type == OCI_HTYPE_SVCCTX) {
    const SvcCtx* c = static_cast<const SvcCtx*>(target);
    if (attr == OCI_ATTR_ENV)
      *static_cast<Env**>(attributep) = c->env;
    else if (attr == OCI_ATTR_SERVER)
      *static_cast<Server**>(attributep) = c->server;
    else if (attr == OCI_ATTR_SESSION)
      *static_cast<Session**>(attributep) = c->session;
    else
      return OCI_ERROR;
    return OCI_SUCCESS;
  }
  if (type == OCI_HTYPE_STMT) {
    const Stmt* s = static_cast<const Stmt*>(target);
    if (attr == OCI_ATTR_ROW_COUNT)
      *static_cast<ub4*>(attributep) = s->row_count;
    else if (attr == OCI_ATTR_STMT_TYPE)
      *static_cast<ub2*>(attributep) = s->kind;
    else
      return OCI_ERROR;
    // The sizes match the types written above: a ub4 row count and a ub2 statement type.
    if (sizep) *sizep = attr == OCI_ATTR_ROW_COUNT ? 4 : 2;
    return OCI_SUCCESS;
  }
  return OCI_ERROR;
}

// For a service context the attribute is itself the handle, and the pointer is stored, so server
// and session must outlive their use there. User name and password are copied by their given size
// and need no terminator; the prefetch count is read through the pointer.
FAKE_EXPORT sword OCIAttrSet(void* target, ub4 type, void* attributep, ub4 size, ub4 attr, OCIError*) {
  if (!target) return OCI_INVALID_HANDLE;
  if (type == OCI_HTYPE_SVCCTX) {
    SvcCtx* c = static_cast<SvcCtx*>(target);
    if (attr == OCI_ATTR_SERVER)
      c->server = static_cast<Server*>(attributep);
    else if (attr == OCI_ATTR_SESSION)
      c->session = static_cast<Session*>(attributep);
    else
      return OCI_ERROR;
    return OCI_SUCCESS;
  }
  if (type == OCI_HTYPE_SESSION) {
    Session* s = static_cast<Session*>(target);
    const std::string value(static_cast<const char*>(attributep), size);
    if (attr == OCI_ATTR_USERNAME)
      s->user = value;
    else if (attr == OCI_ATTR_PASSWORD)
      s->password = value;
    else
      return OCI_ERROR;
    return OCI_SUCCESS;
  }
  if (type == OCI_HTYPE_STMT && attr == OCI_ATTR_PREFETCH_ROWS) {
    static_cast<Stmt*>(target)->prefetch = *static_cast<ub4*>(attributep);
    return OCI_SUCCESS;
  }
  return OCI_ERROR;
}

// The OCI 7 calls: the same accounts, rules and transcript over the logon
// and cursor data areas. A failure sets the area's return code to the
// Oracle error and answers -1; oerhms gives the text of the last error.
namespace {

// Keyed by the address of the caller's cursor area, which therefore must not move while the cursor
// is in use. References to map elements stay valid when other cursors are opened.
std::map<const Cda_Def*, Stmt> cursors7;
// oerhms receives only a code, so texts are kept by code for all areas together; a later failure
// with the same code replaces the text.
std::map<int, std::string> texts7;

sword fail7(Cda_Def* area, sb4 code, const std::string& text) {
  area->rc = static_cast<ub2>(code);
  texts7[code] = text;
  return -1;
}

sword ok7(Cda_Def* area) {
  area->rc = 0;
  return 0;
}

// A negative length means the text is terminated; otherwise exactly that many bytes are taken.
// Null gives an empty string.
std::string text7(const OraText* text, sword length) {
  if (!text) return "";
  const char* t = reinterpret_cast<const char*>(text);
  return length < 0 ? std::string(t) : std::string(t, static_cast<size_t>(length));
}

}  // namespace

FAKE_EXPORT sword olog(Lda_Def* lda, ub1*, OraText* uid, sword uidl, OraText* pswd, sword pswdl, OraText* conn,
                       sword connl, ub4) {
  read_script();
  const std::string user = text7(uid, uidl), password = text7(pswd, pswdl);
  bool ok = false;
  for (const auto& [name, pw] : script.users) ok = ok || (same_name(name, user) && pw == password);
  // An empty user is the operating-system authenticated one.
  if (user.empty()) ok = !script.external.empty();
  // With an empty user, any "external" line in the script is enough, whatever name it carries, and
  // the passwords play no part.
  transcript("olog " + (user.empty() ? std::string("(external)") : user) + " " + text7(conn, connl) +
             (ok ? "" : " refused"));
  if (!ok) return fail7(lda, 1017, "ORA-01017: invalid username/password; logon denied");
  return ok7(lda);
}
FAKE_EXPORT sword ologof(Lda_Def* lda) {
  transcript("ologof");
  return ok7(lda);
}
FAKE_EXPORT sword ocom(Lda_Def* lda) {
  transcript("commit");
  return ok7(lda);
}
FAKE_EXPORT sword orol(Lda_Def* lda) {
  transcript("rollback");
  return ok7(lda);
}
FAKE_EXPORT sword obreak(Lda_Def* lda) {
  OCIBreak(nullptr, nullptr);
  return ok7(lda);
}
FAKE_EXPORT sword oopen(Cda_Def* cursor, Lda_Def*, OraText*, sword, sword, OraText*, sword) {
  // Opening an area again replaces its old statement, with the defines and rows it had.
  cursors7[cursor] = Stmt{{OCI_HTYPE_STMT}};
  return ok7(cursor);
}
FAKE_EXPORT sword oclose(Cda_Def* cursor) {
  cursors7.erase(cursor);
  return ok7(cursor);
}
// Leaves the work to OCIStmtPrepare, so a parse also clears the cursor's defines and odefin has to
// come after it.
FAKE_EXPORT sword oparse(Cda_Def* cursor, OraText* sqlstm, sb4 sqllen, sword, ub4) {
  Stmt& st = cursors7[cursor];
  const std::string sql = text7(sqlstm, sqllen);
  OCIStmtPrepare(reinterpret_cast<OCIStmt*>(&st), nullptr, reinterpret_cast<const OraText*>(sql.data()),
                 static_cast<ub4>(sql.size()), 0, 0);
  cursor->ft = st.kind == OCI_STMT_SELECT ? 4 : 0;
  return ok7(cursor);
}
FAKE_EXPORT sword odefin(Cda_Def* cursor, sword pos, ub1* buf, sword bufl, sword ftype, sword, sb2*, OraText*, sword,
                         sword, ub2*, ub2*) {
  OCIDefineByPos(reinterpret_cast<OCIStmt*>(&cursors7[cursor]), nullptr, nullptr, static_cast<ub4>(pos), buf, bufl,
                 static_cast<ub2>(ftype), nullptr, nullptr, nullptr, 0);
  return ok7(cursor);
}
FAKE_EXPORT sword obndrv(Cda_Def* cursor, OraText* sqlvar, sword sqlvl, ub1* progv, sword progvl, sword ftype, sword,
                         sb2*, OraText*, sword, sword) {
  // Settles a negative length first, because OCIBindByName needs the real length of the name.
  const std::string name = text7(sqlvar, sqlvl);
  OCIBindByName(reinterpret_cast<OCIStmt*>(&cursors7[cursor]), nullptr, nullptr,
                reinterpret_cast<const OraText*>(name.data()), static_cast<sb4>(name.size()), progv, progvl,
                static_cast<ub2>(ftype), nullptr, nullptr, nullptr, 0, nullptr, 0);
  return ok7(cursor);
}
// Turns a numbered placeholder into a named one, so 3 appears in the transcript as ":3"; the
// length of -1 marks the name as terminated.
FAKE_EXPORT sword obndrn(Cda_Def* cursor, sword sqlvn, ub1* progv, sword progvl, sword ftype, sword scale, sb2* indp,
                         OraText* fmt, sword fmtl, sword fmtt) {
  const std::string name = ":" + std::to_string(sqlvn);
  return obndrv(cursor, reinterpret_cast<OraText*>(const_cast<char*>(name.c_str())), -1, progv, progvl, ftype, scale,
                indp, fmt, fmtl, fmtt);
}
FAKE_EXPORT sword oexn(Cda_Def* cursor, sword iters, sword rowoff) {
  Stmt& st = cursors7[cursor];
  // A temporary error handle catches the code and text, which fail7 then moves to the cursor area
  // and the text table.
  Error e{{OCI_HTYPE_ERROR}};
  // A select's rows come with ofen.
  const ub4 n = st.kind == OCI_STMT_SELECT ? 0 : static_cast<ub4>(iters);
  const sword status = OCIStmtExecute(nullptr, reinterpret_cast<OCIStmt*>(&st), reinterpret_cast<OCIError*>(&e), n,
                                      static_cast<ub4>(rowoff), nullptr, nullptr, 0);
  cursor->rpc = st.row_count;
  if (status != OCI_SUCCESS && e.code != ORA_NO_DATA) return fail7(cursor, e.code, e.text);
  return ok7(cursor);
}
FAKE_EXPORT sword ofen(Cda_Def* cursor, sword nrows) {
  Stmt& st = cursors7[cursor];
  Error e{{OCI_HTYPE_ERROR}};
  const sword status =
      fetch_rows(reinterpret_cast<OCIStmt*>(&st), reinterpret_cast<OCIError*>(&e), static_cast<ub4>(nrows));
  // Set before the status is tested, because a short last batch returns -1 although its rows are
  // valid. The count is cumulative: 5 rows fetched by 2 show 2, 4 and 5, so the caller subtracts
  // the previous value.
  cursor->rpc = st.row_count;
  if (status != OCI_SUCCESS) return fail7(cursor, e.code, e.text);
  return ok7(cursor);
}
FAKE_EXPORT sword ocan(Cda_Def* cursor) {
  transcript("cancel");
  return ok7(cursor);
}
FAKE_EXPORT sword oerhms(Lda_Def*, sb2 rcode, OraText* buf, sword bufsiz) {
  if (buf && bufsiz > 0) {
    const auto at = texts7.find(rcode);
    // A code that has not failed before gives an empty text; snprintf cuts a long one to the
    // buffer and terminates it.
    std::snprintf(reinterpret_cast<char*>(buf), static_cast<size_t>(bufsiz), "%s",
                  at != texts7.end() ? at->second.c_str() : "");
  }
  return 0;
}
