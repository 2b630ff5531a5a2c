// The SQL Server module of the maintenance tool sqs7_care: every group is a
// database of the same name owned by the group's login, with the role
// "<group>g"; every user is a login and a user of the group's database in
// that role. The work goes through the SQL-DMO operations library over one
// connection, kept while the next operation asks for the same server and
// login.
#include "db/servers/MSQL/care/msql_maint.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "db/servers/MSQL/adm/sqs7adm.h"
#include "general/lib/al_1/env/al_env.h"

namespace {

// The open connection: its server and login, and the use count.
struct Connection {
  std::string server, login;
  // Either 0 or 1: a reused connection is not counted again, and a new one is counted only after
  // the old count has been brought down to 0.
  int uses = 0;
};
Connection g_conn;
std::string g_extra;  // the module message's extra text, cleared by each operation

// Read from the environment at each operation; an unset and an empty variable both give "(local)".
std::string server_name() {
  const char* s = getenv("MSQL_SERVERHOST");
  return s && *s ? s : "(local)";
}

// The attribute lets the compiler check the arguments against the format, which is parameter 2
// with its values from parameter 3 on.
void message(DbaRequest* req, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message(DbaRequest* req, const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Replaces any earlier message, so the last call in an operation decides what the caller sees.
  // Text beyond 2047 characters is cut.
  req->module_message = std::string(text) + " " + g_extra;
  req->error_number = errno;
}

// The SQL-DMO text of the last failure.
std::string last_text() {
  // The result is returned as a string copy because these buffers end with the call. Callers pass
  // last_text().c_str() straight into message(), where the temporary lives until that call
  // returns.
  char text[1025], source[256], number[16];
  GetLastAdmError(text, source, number);
  return text;
}

// Gives back one use and disconnects on the last. With nothing open it does nothing, so the loops
// that call it simply end when the count reaches 0.
void msql_dba_release() {
  if (g_conn.uses > 0 && --g_conn.uses == 0) {
    DisconnectServer();
    g_conn.server.clear();
    g_conn.login.clear();
  }
}

// Makes the one connection belong to the given server and login. The server name is compared
// without case, the login exactly; a match keeps the open connection, anything else closes it
// before connecting anew. Returns 0 on success, or 1 with the module message set.
int msql_dba_connect(DbaRequest* req, const std::string& server, const std::string& login, const std::string& password) {
  if (g_conn.uses > 0 && strcasecmp(g_conn.server.c_str(), server.c_str()) == 0 && g_conn.login == login) return 0;
  while (g_conn.uses > 0) msql_dba_release();
  if (ConnectServer(server.c_str(), login.c_str(), password.c_str()) != 0) {
    g_conn = Connection{};
    char text[1025], source[256], number[16];
    GetLastAdmError(text, source, number);
    // Keeps only the first line of a multi-line error text, so that the message stays on one line.
    if (char* cr = strchr(text, '\r')) *cr = '\0';
    message(req, "MSQL logon failed. Connect error %s from '%s' as '%s' to server '%s'. %s", number, source,
            login.c_str(), server.c_str(), text);
    return 1;
  }
  ++g_conn.uses;
  g_conn.server = server;
  g_conn.login = login;
  return 0;
}

// The administrator of the request ("sa" when none is given).
std::string admin_of(const DbaRequest* req) { return req->admin.empty() ? std::string("sa") : req->admin; }

int connect_admin(DbaRequest* req, const std::string& server) {
  return msql_dba_connect(req, server, admin_of(req), req->admin_password);
}

// Opens no connection: each operation connects for itself with the credentials in its request.
int msql_dba_logon(DbaRequest*) {
  g_extra.clear();
  SetAdmDataRoot("");
  return 0;
}

// The connection is closed before AdmFinish, while the operations library is still up.
int msql_dba_logoff(DbaRequest*) {
  while (g_conn.uses > 0) msql_dba_release();
  AdmFinish();
  return 0;
}

int msql_dba_add_user(DbaRequest* req) {
  g_extra.clear();
  const std::string server = server_name();
  const char* user = req->dbms_user.c_str();
  const char* group = req->group.c_str();
  if (connect_admin(req, server) != 0) return 1;
  // The DoesExist calls answer 0 for "yes", the same way the other operations answer 0 for
  // success.
  bool exists = LoginDoesExist(user) == 0;
  if (exists) {
    // an existing login is taken only with its own password
    if (msql_dba_connect(req, server, req->dbms_user, req->user_password) != 0) {
      message(req,
              "Add user failed. Login for user '%s' already exists in '%s' and has a different password! Specify the "
              "same password and try again",
              user, server.c_str());
      return 1;
    }
    // The password test replaced the administrator's connection with the user's own, so the
    // administrator's is opened again for the work below.
    if (connect_admin(req, server) != 0) return 1;
  }
  char role[300];
  // The role is the group name plus "g": group "mgrp" gives "mgrpg".
  snprintf(role, sizeof role, "%s%s", group, "g");
  if (GroupDoesExist(role, group) != 0) {
    message(req, "Add user '%s' failed. Group '%s' does not exist in database '%s:%s'", user, role, server.c_str(), group);
    return 1;
  }
  // The login has to be there before the database user that refers to it. If AddUser then fails,
  // the new login stays, and a repeated call finds it and goes through the password test above.
  if (!exists && AddLogin(user, req->user_password.c_str(), group) != 0) {
    message(req, "Add user failed adding login '%s' to '%s' : error %s", user, server.c_str(), last_text().c_str());
    return 1;
  }
  if (AddUser(user, user, role, group) != 0) {
    message(req, "Add user '%s' to '%s:%s' failed : error %s", user, server.c_str(), group, last_text().c_str());
    return 1;
  }
  return 0;
}

int msql_dba_drop_user(DbaRequest* req) {
  g_extra.clear();
  const std::string server = server_name();
  const char* user = req->dbms_user.c_str();
  const char* group = req->group.c_str();
  if (connect_admin(req, server) != 0) return 1;
  if (LoginDoesExist(user) != 0) {
    message(req, "Drop user failed. Login '%s' does not exist in server '%s'", user, server.c_str());
    return 1;
  }
  // A failure to remove the user doesn't stop the login from being dropped. Either failure gives
  // 1, and when both fail the login's message replaces the user's.
  int rc = 0;
  if (RemoveUser(user, group) != 0) {
    message(req, "Drop user failed deleting user '%s' from '%s:%s' : error '%s'", user, server.c_str(), group,
            last_text().c_str());
    rc = 1;
  }
  if (DropLogin(user) != 0) {
    message(req, "Cannot drop login '%s' in '%s:%s' : error %s", user, server.c_str(), group, last_text().c_str());
    rc = 1;
  }
  return rc;
}

int msql_dba_add_group(DbaRequest* req) {
  g_extra.clear();
  const std::string server = server_name();
  const char* group = req->group.c_str();
  if (connect_admin(req, server) != 0) return 1;
  // the database is the administration tool's to make, not this one's
  if (DatabaseDoesExist(group) != 0) {
    message(req, "Add group failed. Database '%s' does not exist in '%s'", group, server.c_str());
    return 1;
  }
  char role[300];
  snprintf(role, sizeof role, "%s%s", group, "g");
  if (GroupDoesExist(role, group) == 0) {
    message(req, "Add group failed. Group '%s' already exists in '%s'", group, server.c_str());
    return 1;
  }
  // The login comes first because the next step makes it the owner of the database. Steps already
  // done are not undone when a later one fails.
  if (AddLogin(group, req->group_password.c_str(), group) != 0) {
    message(req, "Add group failed adding login '%s' to '%s' failed : error %s", group, server.c_str(),
            last_text().c_str());
    return 1;
  }
  if (SetDatabaseOwner(group, group) != 0) {
    message(req, "Add group failed setting database '%s' owner to '%s' : error %s", group, group, last_text().c_str());
    return 1;
  }
  // The role is made last, and it is what the existence test above looks for, so a call that
  // stopped earlier is not refused by that test when repeated.
  if (AddGroup(role, group) != 0) {
    message(req, "Add group failed creating group '%s' in '%s:%s' : error %s", role, server.c_str(), group,
            last_text().c_str());
    return 1;
  }
  return 0;
}

// Undoes msql_dba_add_group: role, ownership, then login. The database itself is left in place.
// Each step returns on failure, so the later ones run only after the earlier ones succeeded.
int msql_dba_drop_group(DbaRequest* req) {
  g_extra.clear();
  const std::string server = server_name();
  const char* group = req->group.c_str();
  if (connect_admin(req, server) != 0) return 1;
  if (DatabaseDoesExist(group) != 0) {
    message(req, "Drop group failed. Database '%s' does not exist in '%s'", group, server.c_str());
    return 1;
  }
  char role[300];
  snprintf(role, sizeof role, "%s%s", group, "g");
  if (GroupDoesExist(role, group) != 0) {
    message(req, "Drop group failed. Group '%s' does not exist in server '%s'", role, server.c_str());
    return 1;
  }
  if (RemoveGroup(role, group) != 0) {
    message(req, "Drop group '%s' in database '%s:%s' failed : error %s", role, server.c_str(), group,
            last_text().c_str());
    return 1;
  }
  // the database goes to "sa" first: its owner's login could not be dropped
  if (SetDatabaseOwner(group, "sa") != 0) {
    message(req, "Drop group failed setting database '%s' owner to '%s' : error %s", group, "sa", last_text().c_str());
    return 1;
  }
  if (DropLogin(group) != 0) {
    message(req, "Drop group failed deleting login '%s' in '%s:%s': error %s", group, server.c_str(), group,
            last_text().c_str());
    return 1;
  }
  return 0;
}

// Serves both users and groups; the request's kind picks which name and new password apply. With
// an administrator given, the connection is the administrator's; without one, the login connects
// itself with its current password, and there is no fall back to "sa" as in connect_admin.
int msql_dba_change_password(DbaRequest* req) {
  g_extra.clear();
  const std::string server = server_name();
  const bool user_kind = req->kind == DBA_CHANGE_USER_PASSWORD;
  const std::string& login = user_kind ? req->dbms_user : req->group;
  const std::string& fresh = user_kind ? req->user_password : req->group_password;
  const bool by_admin = !req->admin.empty();
  const std::string& connection_password = by_admin ? req->admin_password : req->current_password;
  if (msql_dba_connect(req, server, by_admin ? req->admin : login, connection_password) != 0) return 1;
  if (LoginDoesExist(login.c_str()) != 0) {
    message(req, "Change password failed. Login '%s' does not exist in server '%s'", login.c_str(), server.c_str());
    return 1;
  }
  if (ChangeLoginPassword(login.c_str(), connection_password.c_str(), fresh.c_str()) != 0) {
    message(req, "Change password for '%s' failed in '%s': error %s", login.c_str(), server.c_str(), last_text().c_str());
    return 1;
  }
  // Success sets a message too, so a filled module_message does not mean failure; the return value
  // tells.
  message(req,
          "Change password for '%s' in '%s' done.\t\t\t\t\t   If user is also used in other Kelo environments, do change "
          "password here as well.",
          login.c_str(), server.c_str());
  return 0;
}

// Any failure to connect gives 1, with the cause in the module message. The connection stays open
// under the user's login until an operation needs another login or the module logs off.
int msql_dba_check_password(DbaRequest* req) {
  g_extra.clear();
  return msql_dba_connect(req, server_name(), req->dbms_user, req->user_password) != 0 ? 1 : 0;
}

}  // namespace

// Fills the request's table of operations, through which the functions above are reached, since
// they are local to this source. Both password entries point to one function that tells them apart
// by req->kind.
void msql_dba_module_init(DbaRequest* req) {
  DbaModule& m = req->module;
  m.logon = msql_dba_logon;
  m.logoff = msql_dba_logoff;
  m.add_user = msql_dba_add_user;
  m.drop_user = msql_dba_drop_user;
  m.change_user_password = msql_dba_change_password;
  m.change_group_password = msql_dba_change_password;
  m.add_group = msql_dba_add_group;
  m.drop_group = msql_dba_drop_group;
  m.check_password = msql_dba_check_password;
  m.usage = nullptr;
  req->info.quote = 0;
  // The paths are fixed from the root as it is now; a later change of the root does not reach
  // them.
  const std::string root = get_kse();
  req->info.storage_path = root + "/lib/msql/msql_storage";
  req->info.storage_param_path = root + "/lib/msql/msql_storage_param";
  req->info.driver_param_path = root + "/lib/msql/msql_driver_param";
  req->info.users_path = root + "/lib/msql/msql_users";
  req->info.groups_path = root + "/lib/msql/msql_groups";
}
