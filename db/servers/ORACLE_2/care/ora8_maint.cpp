// The Oracle module of the maintenance tool (ora8_care): every group of the
// users file is an Oracle user of that name owning the group's tables,
// with the role R_<group>; an application user's login is an Oracle user
// with CONNECT and the group's role. The operations run as the
// administrator, or without the force switch as the group's own user.
#include "db/servers/ORACLE_2/care/ora8_maint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"

namespace {

// The administrator's session, shared by the operations: admin_session opens it on first need and
// ora_maint_end closes it. An operation must not log it off itself.
OraSession* admin = nullptr;
int context = 0;  // the layer's context (none is needed beyond its presence)

void ora_maint_message(DbaRequest* req, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes the error from dbs_errno at the time of the call, so it has to run before any further
// database call changes that. Each call replaces the previous message.
void ora_maint_message(DbaRequest* req, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  req->module_message = text;
  req->error_number = dbs_errno;
  // Values above 1000 are Oracle's own codes raised by 1000, for example 2918 for ORA-01918. For
  // these the server's text is added; smaller ones come without it.
  if (dbs_errno > 1000) {
    char oracle[4096] = "";
    sb4 code = 0;
    if (ora_err())
      OCIErrorGet(ora_err(), 1, nullptr, &code, reinterpret_cast<OraText*>(oracle), sizeof oracle, OCI_HTYPE_ERROR);
    oracle[sizeof oracle - 1] = '\0';
    // Oracle ends its text with a newline, which would break the message in two.
    size_t n = std::strlen(oracle);
    if (n > 0 && oracle[n - 1] == '\n') oracle[n - 1] = '\0';
    req->module_message += " ";
    req->module_message += oracle;
  }
}

// Returns at once when the session is open, so the administrator's name and password are used for
// the first logon only.
int admin_session(DbaRequest* req) {
  if (admin) return 0;
  if (OraLogon(0, &admin, req->admin.c_str(), req->admin_password.c_str()) != 0) {
    ora_maint_message(req, "Login failed for user '%s'", req->admin.c_str());
    return 1;
  }
  return 0;
}

// Names reaching a statement must be identifiers and passwords safe as
// quoted identifiers; a refusal comes before anything is sent.
int refuse_name(DbaRequest* req, const std::string& name) {
  // Cleared so that the message does not pick up the text of an earlier Oracle error. The request
  // then carries error number 0, and the result 1 alone tells of the refusal.
  dbs_errno = 0;
  ora_maint_message(req, "The name '%.200s' is not an Oracle identifier", name.c_str());
  return 1;
}
int refuse_password(DbaRequest* req, const std::string& name) {
  dbs_errno = 0;
  ora_maint_message(req, "The password for '%.200s' holds a blank, a quote or \"--\"", name.c_str());
  return 1;
}

// Expects a name the caller has already checked. An unset or empty resource leaves Oracle's own
// choice in place, and a set one must be an identifier because it goes into the statement
// unquoted.
int tablespaces(DbaRequest* req, const std::string& name, OraSession* s) {
  const char* deflt = ora_res.ora_default_tablespace;
  if (deflt && *deflt) {
    if (!ora8_valid_name(deflt)) return refuse_name(req, deflt);
    if (ora_exec_sql(s, "ALTER USER %s DEFAULT TABLESPACE %s", name.c_str(), deflt) != 0) {
      ora_maint_message(req, "Could not set default tablespace for Oracle user '%s'", name.c_str());
      return 1;
    }
  }
  const char* temp = ora_res.ora_temporary_tablespace;
  if (temp && *temp) {
    if (!ora8_valid_name(temp)) return refuse_name(req, temp);
    if (ora_exec_sql(s, "ALTER USER %s TEMPORARY TABLESPACE %s", name.c_str(), temp) != 0) {
      ora_maint_message(req, "Could not set temporary tablespace for Oracle user '%s'", name.c_str());
      return 1;
    }
  }
  return 0;
}

// Resources are registered before they are given values, and the layer is initialized last, once
// the Oracle environment is known. Any failing step ends the start with 1.
int ora_maint_start(DbaRequest* req) {
  dbs_errno = 0;
  req->module_data = &context;
  initialize_driver_fixed_properties();
  dbs_register_resources();
  if (initialize_driver_resources() != 0) return 1;
  dbs_set_resources();
  if (get_oracle_environment() != 0) return 1;
  initialize_driver_variable_properties();
  return ora_initialize(&context) != 0 ? 1 : 0;
}

int ora_maint_end(DbaRequest* /*req*/) {
  dbs_errno = 0;
  // The session goes first, while the layer it depends on is still up.
  OraLogoff(&admin);
  ora_finalize(&context);
  return 0;
}

int ora_maint_add_user(DbaRequest* req) {
  const std::string& user = req->dbms_user;
  if (!ora8_valid_name(user.c_str())) return refuse_name(req, user);
  if (!ora8_valid_name(req->group.c_str())) return refuse_name(req, req->group);
  // With the force switch the shared administrator session does the work, otherwise a session of
  // the group's own user opened for this call.
  const bool force = req->switches & DBA_FORCE;
  OraSession* s = nullptr;
  if (force) {
    if (admin_session(req) != 0) return 1;
    s = admin;
  } else if (OraLogon(0, &s, req->group.c_str(), req->group_password.c_str()) != 0) {
    ora_maint_message(req, "Login failed for user '%s'", req->group.c_str());
    return 1;
  }
  // Every return after the logon goes through here: it closes the group's session but leaves the
  // shared one open for later operations.
  auto done = [&](int result) {
    if (!force) OraLogoff(&s);
    return result;
  };
  bool created = false;
  // A login that already works is kept, so adding the same user again goes straight to the grant.
  // If the name exists with another password, CREATE USER is tried and Oracle rejects it.
  if (!OraLoginIsValid(user.c_str(), req->user_password.c_str())) {
    if (!ora8_valid_password(req->user_password.c_str())) return done(refuse_password(req, user));
    if (ora_exec_sql(s, "CREATE USER %s IDENTIFIED BY \"%s\"", user.c_str(), req->user_password.c_str()) != 0) {
      ora_maint_message(req, "Could not create Oracle user '%s'", user.c_str());
      return done(1);
    }
    created = true;
  }
  if (ora_exec_sql(s, "GRANT connect, %s%s TO %s", "R_", req->group.c_str(), user.c_str()) != 0) {
    // The DROP USER below sets dbs_errno anew, so the error of the grant is saved and put back;
    // the caller should see why the operation failed, not how the cleanup went.
    const int grant_error = dbs_errno;
    ora_maint_message(req, "Could not grant priviliges to user '%s'", user.c_str());
    // Only an account created in this call is removed; one that existed before stays.
    if (created) ora_exec_sql(s, "DROP USER %s", user.c_str());
    dbs_errno = grant_error;
    req->error_number = grant_error;
    return done(1);
  }
  // A failure here is reported, but the user and its grant remain.
  if (tablespaces(req, user, s) != 0) return done(1);
  return done(0);
}

int ora_maint_drop_user(DbaRequest* req) {
  if (!ora8_valid_name(req->dbms_user.c_str())) return refuse_name(req, req->dbms_user);
  if (admin_session(req) != 0) return 1;
  const int e = ora_exec_sql(admin, "DROP USER %s", req->dbms_user.c_str());
  // 2918 is Oracle's "user does not exist", so dropping a user twice succeeds.
  if (e == 0 || e == 2918) return 0;
  ora_maint_message(req, "Could not drop Oracle login for user '%s'", req->dbms_user.c_str());
  return 1;
}

// Runs as the administrator whatever the force switch says. After a failed statement the remaining
// steps are still tried, so the result is 1 if any failed, and the message is that of the last
// failure.
int ora_maint_add_group(DbaRequest* req) {
  const std::string& group = req->group;
  if (!ora8_valid_name(group.c_str())) return refuse_name(req, group);
  if (admin_session(req) != 0) return 1;
  int result = 0;
  if (!OraLoginIsValid(group.c_str(), req->group_password.c_str())) {
    if (!ora8_valid_password(req->group_password.c_str())) return refuse_password(req, group);
    if (ora_exec_sql(admin, "CREATE USER %s IDENTIFIED BY \"%s\"", group.c_str(), req->group_password.c_str()) != 0) {
      ora_maint_message(req, "Could not create Oracle user for group '%s'", group.c_str());
      result = 1;
    }
  }
  if (tablespaces(req, group, admin) != 0) result = 1;
  const int e = ora_exec_sql(admin, "CREATE ROLE %s%s", "R_", group.c_str());
  // 2921 means the name is already taken by a user or role, as when the group is added again, and
  // counts as done.
  if (e != 0 && e != 2921) {
    ora_maint_message(req, "Could not create role '%s%s'", "R_", group.c_str());
    result = 1;
  }
  if (ora_exec_sql(admin, "GRANT connect, resource, %s%s TO %s", "R_", group.c_str(), group.c_str()) != 0) {
    ora_maint_message(req, "Could not grant priviliges to user '%s'", group.c_str());
    result = 1;
  }
  return result;
}

int drop_role(DbaRequest* req, OraSession* s) {
  const int e = ora_exec_sql(s, "DROP ROLE %s%s", "R_", req->group.c_str());
  // Both codes say that the role is not there, which is the state wanted.
  if (e == 0 || e == 2917 || e == 2919) return 0;
  ora_maint_message(req, "Could not drop Oracle role '%s%s'", "R_", req->group.c_str());
  return 1;
}

int ora_maint_drop_group(DbaRequest* req) {
  if (!ora8_valid_name(req->group.c_str())) return refuse_name(req, req->group);
  if (req->switches & DBA_FORCE) {
    if (admin_session(req) != 0) return 1;
    if (drop_role(req, admin) != 0) return 1;
    // Without CASCADE Oracle refuses to drop a user who still owns tables, so the group's data
    // survives; the role is gone by then.
    const int e = ora_exec_sql(admin, "DROP USER %s", req->group.c_str());
    if (e == 0 || e == 2917 || e == 2918) return 0;
    ora_maint_message(req, "Could not drop Oracle user '%s'", req->group.c_str());
    return 1;
  }
  // Without the force switch only the role is dropped, by the group's own user, and that user
  // stays.
  OraSession* s = nullptr;
  if (OraLogon(0, &s, req->group.c_str(), req->group_password.c_str()) != 0) return 1;
  const int result = drop_role(req, s);
  OraLogoff(&s);
  return result;
}

int ora_maint_change_password(DbaRequest* req) {
  const bool user_kind = req->kind == DBA_CHANGE_USER_PASSWORD;
  const std::string& target = user_kind ? req->dbms_user : req->group;
  const std::string& password = user_kind ? req->user_password : req->group_password;
  // A named administrator makes the change with its own password; without one, the account logs on
  // itself with its current password.
  const bool by_admin = !req->admin.empty();
  const std::string& login = by_admin ? req->admin : target;
  const std::string& login_password = by_admin ? req->admin_password : req->current_password;
  // Without the force switch nothing is changed: the call only tells whether the login would work.
  if (!(req->switches & DBA_FORCE)) return OraLoginIsValid(login.c_str(), login_password.c_str()) ? 0 : 1;
  if (!ora8_valid_name(target.c_str())) return refuse_name(req, target);
  if (!ora8_valid_password(password.c_str())) return refuse_password(req, target);
  OraSession* s = nullptr;
  if (by_admin) {
    if (admin_session(req) != 0) return 1;
    s = admin;
  } else if (OraLogon(0, &s, login.c_str(), login_password.c_str()) != 0) {
    ora_maint_message(req, "Login failed for user '%s'", login.c_str());
    return 1;
  }
  int result = 0;
  if (ora_exec_sql(s, "ALTER USER %s IDENTIFIED BY \"%s\"", target.c_str(), password.c_str()) != 0) {
    ora_maint_message(req, "Could not change Oracle password for user '%s'", target.c_str());
    result = 1;
  }
  // Only a session opened in this call is closed.
  if (!by_admin) OraLogoff(&s);
  return result;
}

int ora_maint_login_test(DbaRequest* req) {
  if (!OraLoginIsValid(req->dbms_user.c_str(), req->user_password.c_str())) {
    ora_maint_message(req, "Login failed for user '%s'", req->dbms_user.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void ora_maint_init(DbaRequest* req) {
  // Has to come first, as the file paths are read from static_server right after it.
  initialize_driver_fixed_properties();
  const DbsServer& s = static_server;
  req->info.users_path = s.text_files[0];
  req->info.groups_path = s.text_files[1];
  req->info.storage_path = s.text_files[2];
  req->info.storage_param_path = s.text_files[3];
  req->info.driver_param_path = s.text_files[4];
  DbaModule& m = req->module;
  m.logon = ora_maint_start;
  m.logoff = ora_maint_end;
  m.add_user = ora_maint_add_user;
  m.drop_user = ora_maint_drop_user;
  m.change_user_password = ora_maint_change_password;
  m.add_group = ora_maint_add_group;
  m.drop_group = ora_maint_drop_group;
  // One function serves both password entries and tells them apart by the kind of the request.
  m.change_group_password = ora_maint_change_password;
  m.check_password = ora_maint_login_test;
  m.usage = nullptr;
}
