// The DB2 module's operations: operating-system accounts and groups through
// the account library, logins to the group's database and the group's
// database privileges through the DB2 layer's call wrappers.
#include "db/servers/DB6000/care/db2_maint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dba/nt/nt_account.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/DB6000/db2_cli.h"
#include "db/servers/DB6000/db2_drv.h"
#include "db/servers/common/dbms_error.h"

using db2cli::SQLHDBC;
using db2cli::SQLHENV;

namespace {

constexpr const char* kSource = "db2_maint";
constexpr int32_t kNotHeld = -556;  // a revoked privilege that was not held

// The DB2 error text of the last call, cleared by every operation.
std::string g_db2_text;

// The text outlives a request, so without this a message with no DB2 error of its own would end in
// the text of an earlier one.
void clear_error() { g_db2_text.clear(); }

// Called before the report is ended, and in Login::fail() also before the handles are freed, so
// that the text is that of the call that failed.
void take_db2_error() {
  const char* m = db2_last_message();
  g_db2_text = m ? m : "";
}

// Sets the request's error number and module message "%s %s" (the text and
// the DB2 error text without its trailing newline).
void db2_maint_message(DbaRequest* req, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void db2_maint_message(DbaRequest* req, int code, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::string extra = g_db2_text;
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
  req->error_number = code;
  // With no DB2 text the message still ends in the separating space, as in "Login of user 'x'
  // failed ".
  req->module_message = std::string(text) + " " + extra;
}

// Returned by value: the temporary lives to the end of the full expression, so its c_str() may be
// passed straight to db2_maint_message().
std::string nt_text(int code) {
  char buf[512];
  return nt_error_text(code, buf, sizeof buf);
}

// The connect half of a login check.
struct Login {
  // Zero means not held. connect() fills the environment first and the connection second; close()
  // and fail() release them in reverse and zero them, so a further release does nothing.
  SQLHENV henv = 0;
  SQLHDBC hdbc = 0;
  bool connected = false;

  int connect(const char* database, const char* user, const char* password) {
    // db2_alloc_henv() can fail with the handle already allocated, when an attribute is refused;
    // fail() then frees it.
    if (db2_alloc_henv(&henv, 0) != 0) return fail();
    if (db2_alloc_conn_handle(henv, &hdbc) != 0) return fail();
    if (db2_connect(henv, hdbc, database, user, password) != 0) return fail();
    connected = true;
    return 0;
  }
  // Disconnects and frees: 0, or -1 with the report flushed.
  int close() {
    // A failing step does not stop the later ones, so a refused disconnect still leads to the
    // attempts to free both handles. One failure is enough to make the result -1.
    bool ok = true;
    if (connected && db2_disconnect(henv, hdbc) != 0) ok = false;
    connected = false;
    if (hdbc && db2_free_conn_handle(henv, hdbc) != 0) ok = false;
    hdbc = 0;
    if (henv && db2_free_env_handle(henv) != 0) ok = false;
    henv = 0;
    if (!ok) {
      take_db2_error();
      dbms_end_error(kSource, __LINE__);
    }
    return ok ? 0 : -1;
  }
  // Covers returns that skip close(). After an explicit close() or a failed connect() all handles
  // are zero and this does nothing.
  ~Login() { close(); }

 private:
  int fail() {
    take_db2_error();
    if (hdbc) db2_free_conn_handle(henv, hdbc);
    hdbc = 0;
    if (henv) db2_free_env_handle(henv);
    henv = 0;
    dbms_end_error(kSource, __LINE__);
    return -1;
  }
};

}  // namespace

// Passing means more than being let in: a failure to disconnect or to free a handle also gives -1,
// because close() supplies the result.
int db2_maint_check_login(const char* database, const char* user, const char* password) {
  Login login;
  if (login.connect(database, user, password) != 0) return -1;
  return login.close();
}

namespace {

const char* server() { return nt_account_server(); }

// The product's own login (the users-file entry of "kelo"): 0, or -1.
int product_login(DbaRequest* req, QdbUserInfo* ui) {
  int r = qdb_get_user_info(req->info.users_path.c_str(), dba_user_name(), ui, nullptr);
  return r < 0 ? -1 : 0;
}

// Three outcomes: -1 when the users file gives no login, with no message set here; failure_result
// with a message when the login is refused; 0 when it works. The failure text is a format whose
// single %s takes the group.
int check_product_login(DbaRequest* req, const char* failure, int failure_result) {
  QdbUserInfo ui;
  if (product_login(req, &ui) != 0) return -1;
  int r = db2_maint_check_login(req->group.c_str(), ui.login.c_str(), ui.password);
  memset(ui.password, 0, sizeof ui.password);
  if (r != 0) {
    db2_maint_message(req, db2_last_sqlcode(), failure, req->group.c_str());
    return failure_result;
  }
  return 0;
}

// Opens no connection. Each operation makes its own login later, which is why the module has no
// logoff.
int db2_maint_connect(DbaRequest*) {
  db2_read_environment();
  clear_error();
  return 0;
}

// Administrator's work on the group's database: the statements in order,
// each a failure text; a statement failing with `tolerated` is no error.
struct AdminStep {
  std::string sql;
  std::string failure;
  // 0 means that no error code is tolerated.
  int32_t tolerated;
};

// Runs the steps over one administrator connection and stops at the first failure that is not
// tolerated. Gives 0, or 1 with the message of the step that failed.
int admin_work(DbaRequest* req, const AdminStep* steps, int count) {
  Login admin;
  if (admin.connect(req->group.c_str(), req->admin.c_str(), req->admin_password.c_str()) != 0) {
    db2_maint_message(req, db2_last_sqlcode(), "Administrator login '%s' failed", req->admin.c_str());
    return 1;
  }
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    if (db2_exec_immediate(admin.henv, admin.hdbc, steps[i].sql.c_str(), 0, 0) != 0) {
      int32_t code = db2_last_sqlcode();
      take_db2_error();
      dbms_end_error(kSource, __LINE__);
      // The code was read before the report was ended. For example, -556 from the second step of
      // db2_maint_grant_group() moves on, while any other code sets the message and ends the loop.
      if (steps[i].tolerated != 0 && code == steps[i].tolerated) continue;
      db2_maint_message(req, code, "%s", steps[i].failure.c_str());
      result = 1;
    }
  }
  if (admin.close() != 0) result = 1;
  return result;
}

int db2_maint_grant_group(DbaRequest* req) {
  // The group gets its own connect right before PUBLIC loses it, so its members are not shut out
  // in between. PUBLIC may already have lost its privileges, so kNotHeld is accepted there.
  const AdminStep steps[] = {
      {"GRANT connect,createtab ON DATABASE TO group " + req->group, "Grant privileges to group " + req->group +
                                                                          " failed", 0},
      {"REVOKE connect,bindadd,createtab ON DATABASE FROM public", "Revoke privileges from PUBLIC failed", kNotHeld},
  };
  return admin_work(req, steps, 2);
}

int db2_maint_revoke_group(DbaRequest* req) {
  // The reverse of db2_maint_grant_group(), again granting first: PUBLIC can connect before the
  // group's own right goes. bindadd is missing from the revoke because the group was not granted
  // it.
  const AdminStep steps[] = {
      {"GRANT connect,bindadd,createtab ON DATABASE TO public", "Grant privileges to PUBLIC failed", 0},
      {"REVOKE connect, createtab ON DATABASE FROM group " + req->group,
       "Revoke privileges from group '" + req->group + "' failed", 0},
  };
  return admin_work(req, steps, 2);
}

// Finds or creates the account, puts it in the group and then proves the result by a login to the
// database named like the group. Nothing done earlier is undone when a later step fails.
int db2_maint_add_user(DbaRequest* req) {
  clear_error();
  const char* user = req->dbms_user.c_str();
  const char* group = req->group.c_str();
  // An existing account keeps its password; the one in the request is only tried in the login
  // below. A group that does not exist is no error at this point, the membership is just left out.
  if (nt_user_exists(server(), user)) {
    if (nt_local_group_exists(server(), group)) {
      if (int e = nt_add_group_member(server(), group, user)) {
        db2_maint_message(req, e, "Add OS user '%s' to OS group %s failed. %s", user, group, nt_text(e).c_str());
        return 1;
      }
    }
  } else {
    if (int e = nt_add_user(server(), user, req->user_password.c_str(), group, group)) {
      db2_maint_message(req, e, "Add NT user '%s' failed. %s", user, nt_text(e).c_str());
      return 1;
    }
    // A new user joins its group only when the users alias lacks the logon
    // right; once the group alone may connect to its database, the new
    // user must be in it, as an existing user is put in it above.
    if (nt_local_group_exists(server(), group)) {
      if (int e = nt_add_group_member(server(), group, user)) {
        db2_maint_message(req, e, "Add OS user '%s' to OS group %s failed. %s", user, group, nt_text(e).c_str());
        return 1;
      }
    }
  }
  if (db2_maint_check_login(group, user, req->user_password.c_str()) != 0) {
    db2_maint_message(req, db2_last_sqlcode(), "Login of user '%s' failed", user);
    return 1;
  }
  return 0;
}

// Takes the user out of the group but leaves the account itself in place. A missing user or group
// means there is nothing to remove and is no error.
int db2_maint_drop_user(DbaRequest* req) {
  clear_error();
  const char* user = req->dbms_user.c_str();
  const char* group = req->group.c_str();
  if (nt_user_exists(server(), user) && nt_local_group_exists(server(), group)) {
    if (int e = nt_remove_group_member(server(), group, user)) {
      db2_maint_message(req, e, "Removal of OS user '%s' from OS group %s failed. %s", user, group,
                        nt_text(e).c_str());
      return 1;
    }
  }
  // Only the presence of a password is tested here, no login is made with it. Without one and
  // without DBA_FORCE the result is 3, although the membership is already gone.
  if (!req->user_password.empty() || (req->switches & DBA_FORCE)) return 0;
  db2_maint_message(req, 0, "Unable to verify existence of user '%s' at the OS level - No password provided.", user);
  return 3;
}

// Changes no password: it tests whether the one in the request already logs in. If not, DBA_FORCE
// turns the plain failure 1 into 3 with a text asking for the change at the OS level.
int db2_maint_change_user_password(DbaRequest* req) {
  clear_error();
  const char* user = req->dbms_user.c_str();
  bool force = req->switches & DBA_FORCE;
  // The group names the database to log in to, so without it there is nothing to test against.
  if (req->group.empty()) {
    db2_maint_message(req, 0, "Unable to verify password of user '%s' at the OS level - No group provided.", user);
    return force ? 3 : 1;
  }
  if (db2_maint_check_login(req->group.c_str(), user, req->user_password.c_str()) == 0) return 0;
  if (force) {
    db2_maint_message(req, db2_last_sqlcode(), "Please CHANGE USER password for user '%s' at the OS level", user);
    return 3;
  }
  db2_maint_message(req, db2_last_sqlcode(), "Login of user '%s' failed", user);
  return 1;
}

int db2_maint_add_group(DbaRequest* req) {
  clear_error();
  const char* group = req->group.c_str();
  if (!nt_local_group_exists(server(), group)) {
    if (int e = nt_add_local_group(server(), group, group)) {
      db2_maint_message(req, e, "Add NT group '%s' failed. %s", group, nt_text(e).c_str());
      return 1;
    }
  }
  int r = check_product_login(req, "Login of group '%s' failed", 1);
  if (r < 0) return -1;
  // With DBA_FORCE a refused product login (r = 1) is not final, and the administrator's grants
  // decide the result. A failed users-file lookup (-1) has already returned.
  if (req->switches & DBA_FORCE) return db2_maint_grant_group(req);
  return r;
}

int db2_maint_drop_group(DbaRequest* req) {
  clear_error();
  const char* group = req->group.c_str();
  if (nt_local_group_exists(server(), group)) {
    if (int e = nt_delete_local_group(server(), group)) {
      db2_maint_message(req, e, "Drop NT group '%s' failed. %s", group, nt_text(e).c_str());
      return 1;
    }
  }
  int r = check_product_login(req, "Login of group '%s' failed", 1);
  if (r < 0) return -1;
  // As in db2_maint_add_group(), DBA_FORCE lets the administrator's statements decide the result
  // in place of the product login.
  if (req->switches & DBA_FORCE) return db2_maint_revoke_group(req);
  return r;
}

// Like the user variant it only checks, here with the product's own login. The group's password in
// the request is not used.
int db2_maint_change_group_password(DbaRequest* req) {
  clear_error();
  bool force = req->switches & DBA_FORCE;
  return check_product_login(req, force ? "Please CHANGE GROUP password for group '%s' at the OS level"
                                        : "Login of group '%s' failed",
                             force ? 3 : 1);
}

int db2_maint_login_test(DbaRequest* req) {
  clear_error();
  if (db2_maint_check_login(req->group.c_str(), req->dbms_user.c_str(), req->user_password.c_str()) == 0) return 0;
  db2_maint_message(req, db2_last_sqlcode(), "Login of user '%s' failed", req->dbms_user.c_str());
  return 1;
}

}  // namespace

void db2_maint_init(DbaRequest* req) {
  DbaModule& m = req->module;
  m.logon = db2_maint_connect;
  m.logoff = nullptr;
  m.add_user = db2_maint_add_user;
  m.drop_user = db2_maint_drop_user;
  m.change_user_password = db2_maint_change_user_password;
  m.add_group = db2_maint_add_group;
  m.drop_group = db2_maint_drop_group;
  m.change_group_password = db2_maint_change_group_password;
  m.check_password = db2_maint_login_test;
  m.usage = nullptr;
  const std::string* paths = db2_info_file_paths();
  // The order of the array matters: users, groups, storage, storage parameters, driver parameters.
  req->info.users_path = paths[0];
  req->info.groups_path = paths[1];
  req->info.storage_path = paths[2];
  req->info.storage_param_path = paths[3];
  req->info.driver_param_path = paths[4];
  dbs_register_resources();  // the framework's table, which holds the DB2 rows
  db2_register_resources();
}
