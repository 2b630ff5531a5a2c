// The Informix maintenance module: accounts for users and groups, their
// privileges and roles granted and revoked with SQL on the group's
// database through one working connection, passwords of the accounts
// changed, and logins tested. Every failing database step leaves its text
// in the last message, which the module message carries behind its own.
#include "db/servers/INFORMIX_1/ifx_maint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/servers/INFORMIX_1/ifx_names.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "platform/ifxesql/ifxesql.h"

namespace {

namespace esql = ifxesql;

// Turns the maintenance driver's requests into calls of the account library and SQL on the group's
// database. A slot function such as add_user checks the names, has ensure_account make the account
// where one is needed, then calls exec with an operation number; exec connects through login and
// sends the statements. The functions share one State: the open connection with its credentials
// and the last message, which fail copies behind the module's own text. The account functions must
// be set before accounts are added or passwords changed. A login test closes the working
// connection, so the next operation connects again.
const char kSource[] = "dba_esql";
constexpr char kQuote = '"';

struct State {
  bool open = false;
  std::string database, login, password;
  bool ansi = false;
  std::string last;  // the run time's last message
};
// Kept on the heap and not destroyed, so the remembered connection and the last message stay
// usable until the process ends.
State& st() {
  static State* s = new State();
  return *s;
}
IfxAccounts& accounts() {
  static IfxAccounts a;
  return a;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text past 4095 characters is cut off. The return value is built from the buffer before it goes
// out of scope.
std::string format(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Read afresh at each use: the value belongs to the latest run-time call, so test it before making
// another one.
int32_t code() { return *esql::sqlcode(); }
int32_t isam() { return esql::sqlca()->sqlerrd[1]; }
// "Not found" counts as a failure here, so a caller that accepts a missing row must test for it
// first, as one_row does.
bool failed() { return code() < 0 || code() == esql::kNotFound; }

// The module message: the text, a blank and the last message; the error
// number is the current SQL code.
int fail(DbaRequest* req, const std::string& text, int result = 1) {
  // Texts passed in often end in a blank already, so the joined message then shows two: "Login
  // failed for 'x'.  Database name, ...".
  req->error_number = code();
  req->module_message = text + " " + st().last;
  return result;
}

const char* account_server() { return accounts().server ? accounts().server() : nullptr; }

std::string account_error(int rc) {
  // Stays empty when no error_text function is set, so the caller's message then ends without a
  // reason.
  char text[512] = "";
  if (accounts().error_text) accounts().error_text(rc, text, sizeof text);
  return text;
}

// "%s\%s": the account domain and the login; empty when too long.
std::string qualified(const std::string& login) {
  const char* domain = accounts().domain ? accounts().domain() : "";
  std::string q = std::string(domain ? domain : "") + "\\" + login;
  // The separator counts too: a domain of 140 and a login of 23 characters make 164, one over the
  // limit of 163.
  if (q.size() > IFX_MAX_QUALIFIED) {
    st().last = format("Qualified login of '%s' longer than %zu characters", login.c_str(), IFX_MAX_QUALIFIED);
    return std::string();
  }
  return q;
}

// The text goes in as an argument of "%s", so a percent sign in a name or statement is not read as
// a format.
void log(const char* keyword, const std::string& text) { log_mesg(kSource, __LINE__, keyword, 0, "%s", text.c_str()); }

// Opens the working connection: 0, 1 (refused or failed) or -1 (the old
// one could not be closed).
int login(const std::string& database, const std::string& user, const std::string& password) {
  State& s = st();
  if (database.size() > IFX_MAX_DATABASE || user.size() > IFX_MAX_LOGIN || password.size() > IFX_MAX_PASSWORD) {
    s.last = format("Database name, login or password too long (at most %zu, %zu and %zu characters)",
                    IFX_MAX_DATABASE, IFX_MAX_LOGIN, IFX_MAX_PASSWORD);
    return 1;
  }
  // Database, login and password must all match for the connection to be reused; an operation that
  // switches between the group and the administrator therefore reconnects.
  if (s.open && s.database == database && s.login == user && s.password == password) return 0;
  // The old connection is closed before the new one is tried, so a refused login leaves none open.
  // If closing fails, the old one stays remembered.
  if (s.open) {
    esql::close_current();
    if (code() < 0) {
      s.last = format("Disconnect current login failed. SQL error %d", code());
      return -1;
    }
    s.open = false;
  }
  const std::string q = qualified(user);
  if (q.empty()) return 1;
  void* block = esql::login_new(q.c_str(), password.c_str());
  esql::connect(database.c_str(), nullptr, block);
  // The block is released whether or not the connect worked. The connect's SQL code is read only
  // after this call.
  esql::login_free(block);
  if (failed()) {
    log("ADM_LOGIN_ERR", format("Login to database %s failed. SQL error %d\n", database.c_str(), code()));
    s.last = format("Database login failed. SQL error %d", code());
    return 1;
  }
  const esql::Sqlca* ca = esql::sqlca();
  // After a connect, the first of these flags marks a database with transactions and the second an
  // ANSI one. In an ANSI database a transaction starts implicitly, so one_row skips begin work and
  // exec ends its operations itself.
  s.ansi = ca->sqlwarn[1] == 'W' && ca->sqlwarn[2] == 'W';
  esql::exec_immediate(" set isolation to committed read");
  if (failed()) {
    log("SET_ISOLATION_ERR", format("set isolation failed. SQL error %d\n", code()));
    s.last = format("set isolation failed. SQL error %d", code());
    // Without the isolation level the connection is not kept: it is closed, and as open is still
    // false the next operation starts over.
    esql::close_default();
    return 1;
  }
  // Remembered only after every step has succeeded, so an open State describes a usable
  // connection.
  s.database = database;
  s.login = user;
  s.password = password;
  s.open = true;
  return 0;
}

// Returns 0 or -1, with the reason in the last message. The whole statement appears in that
// message, so statements sent through here should carry no passwords.
int exec_immediate(const std::string& statement) {
  if (statement.size() > IFX_MAX_STATEMENT) {
    st().last = format("Statement longer than %zu characters: '%.60s...'", IFX_MAX_STATEMENT, statement.c_str());
    return -1;
  }
  esql::exec_immediate(statement.c_str());
  if (failed()) {
    st().last = format("Error while executing command '%s'. SQL %d ISAM %d", statement.c_str(), code(), isam());
    return -1;
  }
  return 0;
}

// A quoted name and the quoted role of a group.
std::string quoted(const std::string& name) { return kQuote + name + kQuote; }
// The leading quote joined to the group makes a std::string first, so 'r' is appended as a
// character and not added as a number. Group kgrp gives "kgrpr" in quotes.
std::string role(const std::string& group) { return kQuote + group + 'r' + kQuote; }

// The frame of the two checks: a cursor on `statement` with one text
// parameter, its first row into `out`. 0 with a row, 100 without one, -1
// after a failure (last message set from `what`, logged, work committed).
int one_row(const char* cursor, const char* statement, const std::string& parameter, char* out, size_t size,
            const char* what, bool not_found_ok) {
  State& s = st();
  auto failure = [&]() {
    // The message is built first because the calls below may change the SQL and ISAM codes it
    // reports.
    s.last = format("%s User '%s' SQL %d ISAM %d", what, parameter.c_str(), code(), isam());
    log("INFORMIX_MAINTAIN", s.last + "\n");
    char text[1024];
    esql::message(code(), text, sizeof text);
    log("INFORMIX_ERROR_MESSAGE", format("Message %s\n", text));
    // Ends the transaction on the failure path too, so the connection, which later operations
    // reuse, is not left inside it.
    esql::commit_work();
    return -1;
  };
  // The comma expression makes the call and then tests its code; the same form serves the steps
  // below.
  if (!s.ansi && (esql::begin_work(), failed())) return failure();
  if ((esql::declare_cursor(cursor, statement), failed())) return failure();
  if ((esql::open_cursor(cursor, parameter.c_str()), failed())) return failure();
  esql::fetch_cursor(cursor, out, size);
  // Must come before the failed() test, which would take a missing row for an error. ISAM code
  // -111 is accepted as a missing row as well. The output buffer then keeps what the caller put in
  // it.
  if (not_found_ok && (code() == esql::kNotFound || isam() == -111)) {
    esql::close_cursor(cursor);
    esql::commit_work();
    return esql::kNotFound;
  }
  if (failed()) return failure();
  if ((esql::close_cursor(cursor), failed())) return failure();
  if ((esql::commit_work(), failed())) return failure();
  return 0;
}

// 1 when the owner has tables, 0 when not, -1 when the count failed.
int has_objects(const std::string& owner) {
  char count[32] = "";
  // The owner is bound to the "?" and not spliced into the text. A count yields a row even when it
  // is zero, so a missing row is treated as a failure here.
  int rc = one_row("dba_esql_o_cnt", " select count ( * ) from \"informix\" . systables where owner = ?", owner, count,
                   sizeof count, "Check to see if user has objects failed.", false);
  if (rc < 0) return -1;
  return std::atoi(count) != 0 ? 1 : 0;
}

// 1 when the user holds the privilege (code 9: RESOURCE or DBA; code 10:
// DBA), 0 when not, -1 when the check failed.
int privilege(const std::string& user, int op) {
  char type[8] = "";
  int rc = one_row("dba_esql_c_res", " select usertype from \"informix\" . sysusers where username = ?", user, type,
                   sizeof type, "Check to see if user has resource privilege failed.", true);
  if (rc < 0) return -1;
  // A user without a row in sysusers holds nothing yet, which is a plain "no" and lets the caller
  // go on to grant.
  if (rc == esql::kNotFound) return 0;
  // DBA includes what RESOURCE allows, so either letter satisfies code 9. A user with only CONNECT
  // gets 0 from both codes.
  if (op == 9) return type[0] == 'R' || type[0] == 'D' ? 1 : 0;
  return type[0] == 'D' ? 1 : 0;
}

// Runs operation `op` on the group's database (see the table of the
// operations): 0, 1 or -1.
int exec(DbaRequest* req, int op) {
  // With DBA_FORCE the administrator logs in, otherwise the group itself with its own password.
  // Either way the database is the one named after the group.
  const bool force = (req->switches & DBA_FORCE) != 0;
  const std::string& who = force ? req->admin : req->group;
  const std::string& password = force ? req->admin_password : req->group_password;
  if (login(req->group, who, password) != 0) return fail(req, format("Login failed for '%s'. ", who.c_str()), -1);
  // Quoting does not escape anything, so the slot functions must have passed the names an
  // operation uses through names_ok before they get here.
  const std::string u = quoted(req->dbms_user), g = quoted(req->group), r = role(req->group);
  std::vector<std::string> statements;
  switch (op) {
    case 1: statements = {"GRANT resource TO " + u + ";", "GRANT connect TO " + u}; break;
    case 2: statements = {"REVOKE resource FROM " + u + ";", "REVOKE connect FROM " + u + ";"}; break;
    case 3: statements = {"GRANT dba TO " + g + ";"}; break;
    case 4: statements = {"REVOKE dba FROM " + g + ";", "REVOKE connect FROM " + g + ";"}; break;
    case 5: statements = {"grant " + r + " to " + u}; break;
    case 6: statements = {"revoke " + r + " from " + u}; break;
    case 7: statements = {"create role " + r}; break;
    case 8:
      // A result of 1 is returned only from here, so drop_group can tell a group that still owns
      // tables from a failed statement, which gives -1.
      if (has_objects(req->group) == 1)
        return fail(req, format("Group '%s' still has objects in the database. ", req->group.c_str()));
      statements = {"drop role " + r};
      break;
    case 9: return privilege(req->dbms_user, 9);
    case 10: return privilege(req->group, 10);
    default: return -1;
  }
  int rc = 0;
  // Stops at the first failing statement; rc then decides between commit and rollback below.
  for (const std::string& s : statements)
    if ((rc = exec_immediate(s)) != 0) break;
  if (st().ansi) {
    if (rc == 0) return exec_immediate("commit work");
    // A rollback that fails would overwrite the last message, so the text of the statement that
    // caused it is saved and put back.
    const std::string last = st().last;
    exec_immediate("rollback work");
    st().last = last;
  }
  return rc;
}

// Names go into quoted identifiers: refused before any call.
bool names_ok(DbaRequest* req, std::initializer_list<const std::string*> names) {
  for (const std::string* n : names)
    if (!ifx_valid_name(n->c_str())) {
      fail(req, format("Name '%s' is not a valid Informix name: only letters, digits and '_' (not first), at most 63. ",
                       n->c_str()));
      return false;
    }
  return true;
}

// Creates the account `name` when it does not exist: 0, or 1 after the
// module message was set.
int ensure_account(DbaRequest* req, const std::string& name, const std::string& password) {
  IfxAccounts& a = accounts();
  if (!a.user_exists || !a.add_user)
    return fail(req, format("Add NT user '%s' failed. %s", name.c_str(), "No account library"));
  // An existing account is left as it is, and the password given is not applied to it. Any answer
  // other than 1 leads to an attempt to add.
  if (a.user_exists(account_server(), name.c_str()) == 1) return 0;
  int rc = a.add_user(account_server(), name.c_str(), password.c_str(), "Kelo-Informix", "Kelo/Informix database users");
  if (rc != 0) return fail(req, format("Add NT user '%s' failed. %s", name.c_str(), account_error(rc).c_str()));
  return 0;
}

int start(DbaRequest*) {
  // allocated copies that stay where they are: the run time may keep the
  // texts, as putenv does
  static auto* kept = new std::deque<std::string>();
  for (const char* name : {"INFORMIXDIR", "INFORMIXSERVER", "INFORMIXSQLHOSTS", "DB_LOCALE", "CLIENT_LOCALE", "DBTEMP",
                           "DBLANG", "LANG"}) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one are both skipped, so the run time is not handed an empty
    // setting.
    if (!v || !*v) continue;
    kept->push_back(std::string(name) + "=" + v);
    esql::set_environment(kept->back().c_str());
  }
  return 0;
}

int end(DbaRequest* req) {
  if (!st().open) return 0;
  esql::close_default();
  // Cleared before the result is looked at: after a failed disconnect the next operation connects
  // anew. Calling logoff with nothing open does nothing and succeeds.
  st().open = false;
  if (code() < 0) {
    st().last = format("Disconnect failed. SQL error %d", code());
    return fail(req, "DBMS logout failed. ");
  }
  return 0;
}

int add_user(DbaRequest* req) {
  // "informix" would pass the name check, so it needs a test of its own, made before any account
  // or database call.
  if (req->dbms_user == "informix") return fail(req, "Informix user can not be 'informix'. ");
  if (!names_ok(req, {&req->dbms_user, &req->group})) return 1;
  if (ensure_account(req, req->dbms_user, req->user_password)) return 1;
  int has = exec(req, 9);
  if (has < 0) {
    // A failed login has already set the module message in exec, while a failed privilege query
    // has set only the last message. Filling it only when empty keeps the more exact text; this
    // relies on the caller clearing the message between operations.
    if (req->module_message.empty()) fail(req, format("Could not add user '%s'. ", req->dbms_user.c_str()));
    return 1;
  }
  // A user that already holds RESOURCE or DBA skips the grants, but the role is granted below in
  // either case.
  if (has == 0 && exec(req, 1) != 0) return fail(req, format("Could not add user '%s'. ", req->dbms_user.c_str()));
  if (exec(req, 5) != 0) return fail(req, format("Could not grant role to user '%s'. ", req->dbms_user.c_str()));
  return 0;
}

int drop_user(DbaRequest* req) {
  if (!names_ok(req, {&req->dbms_user, &req->group})) return 1;
  // The role goes first, then RESOURCE and CONNECT; a failure stops the sequence. The
  // operating-system account is not removed.
  if (exec(req, 6) != 0) return fail(req, format("Could not revoke role from user '%s'. ", req->dbms_user.c_str()));
  if (exec(req, 2) != 0) return fail(req, format("Could not drop user '%s'. ", req->dbms_user.c_str()));
  return 0;
}

int add_group(DbaRequest* req) {
  if (req->group == "informix") return fail(req, "Informix group can not be 'informix'. ");
  if (!names_ok(req, {&req->group})) return 1;
  if (ensure_account(req, req->group, req->group_password)) return 1;
  int has = exec(req, 10);
  if (has < 0) {
    if (req->module_message.empty()) fail(req, format("Could not add group '%s'. ", req->group.c_str()));
    return 1;
  }
  if (has == 0 && exec(req, 3) != 0) return fail(req, format("Could not add group '%s'. ", req->group.c_str()));
  // Nothing checks whether the role exists, so adding the same group twice fails at this step,
  // although its account and DBA privilege are accepted as they are.
  if (exec(req, 7) != 0) return fail(req, format("Could not create role for group '%s'. ", req->group.c_str()));
  return 0;
}

int drop_group(DbaRequest* req) {
  if (!names_ok(req, {&req->group})) return 1;
  // Operation 8 comes first because it holds the check for owned tables: a group refused there
  // keeps both its role and its DBA privilege.
  int rc = exec(req, 8);
  if (rc == 1) return 1;  // still owns tables: its message stays
  if (rc != 0) return fail(req, format("Could not drop role from group '%s'. ", req->group.c_str()));
  if (exec(req, 4) != 0) return fail(req, format("Could not drop group '%s'. ", req->group.c_str()));
  return 0;
}

// Fills both password slots; the request's kind decides whether the user or the group is meant.
// Only the account library is called, no SQL.
int change_password(DbaRequest* req) {
  const bool user = req->kind == DBA_CHANGE_USER_PASSWORD;
  const std::string& target = user ? req->dbms_user : req->group;
  const std::string& password = user ? req->user_password : req->group_password;
  // Without DBA_FORCE nothing is changed and the call still reports success.
  if (!(req->switches & DBA_FORCE)) return 0;
  IfxAccounts& a = accounts();
  int rc = a.change_password ? a.change_password(account_server(), target.c_str(), req->current_password.c_str(),
                                                 password.c_str())
                             : -1;
  if (rc != 0) {
    const std::string why = a.change_password ? account_error(rc) : std::string("No account library");
    return fail(req, format("Change NT user password failed for user '%s'. %s", target.c_str(), why.c_str()));
  }
  return 0;
}

// Logs on as `user` under the connection name "login_test": 0 or 1.
int check_login(const std::string& user, const std::string& password, const std::string& database) {
  State& s = st();
  // The working connection is given up so that the test logs in on its own; the next operation's
  // login then connects again.
  if (s.open) {
    esql::close_current();
    if (code() < 0) return -1;
    s.open = false;
  }
  auto failure = [&]() {
    s.last = format("DBMS user %s could not login to database %s. SQL error %d", user.c_str(), database.c_str(), code());
    log("TEST_DBMS_LOGIN", s.last);
    return 1;
  };
  if (database.size() > IFX_MAX_DATABASE || user.size() > IFX_MAX_LOGIN || password.size() > IFX_MAX_PASSWORD)
    return failure();
  const std::string q = qualified(user);
  if (q.empty()) return failure();
  void* block = esql::login_new(q.c_str(), password.c_str());
  esql::connect(database.c_str(), "login_test", block);
  esql::login_free(block);
  if (failed()) return failure();
  // A successful test connection is closed at once, and a failure to close it counts as a failed
  // test.
  esql::close_current();
  if (failed()) return failure();
  s.last = format("DBMS user %s login to %s OK\n", user.c_str(), database.c_str());
  return 0;
}

int login_test(DbaRequest* req) {
  // The group's name serves as the database to log in to.
  if (check_login(req->dbms_user, req->user_password, req->group) != 0)
    return fail(req, format("Login failed for %s. ", req->dbms_user.c_str()));
  return 0;
}

}  // namespace

// The whole set is replaced: a function left null in the new one is gone, even if an earlier call
// had set it.
void ifx_maint_set_accounts(const IfxAccounts& a) { accounts() = a; }

void ifx_maint_init(DbaRequest* req) {
  // With no root known the paths start at "/lib/informix".
  const std::string root = get_kse() ? get_kse() : "";
  req->info.users_path = root + "/lib/informix/inf_users";
  req->info.groups_path = root + "/lib/informix/inf_groups";
  req->info.storage_path = root + "/lib/informix/inf_storage";
  req->info.storage_param_path = root + "/lib/informix/inf_storage_param";
  req->info.driver_param_path = root + "/lib/informix/inf_driver_param";
  req->info.quote = kQuote;
  req->module.logon = start;
  req->module.logoff = end;
  req->module.add_user = add_user;
  req->module.drop_user = drop_user;
  req->module.change_user_password = change_password;
  req->module.add_group = add_group;
  req->module.drop_group = drop_group;
  req->module.change_group_password = change_password;
  req->module.check_password = login_test;
  req->module.usage = nullptr;
}
