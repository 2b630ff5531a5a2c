// The maintenance tools' driver: reads one request from the command line or
// one per line of a batch file, checks its arguments, keeps the users and
// groups files in step through the locked edit protocol and calls the DBMS
// module for the DBMS side; every outcome is one result line.
#include "db/lib/dba/dba_comm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "logic/kic/kic_getopt.h"

namespace {

// A letter followed by ':' takes an argument. read_options and masked_line both look at the
// character after the letter here to learn that, so an option added with or without its colon
// changes parsing, error texts and log masking together.
constexpr const char* kOptions = ":a:A:b:c:d:D:G:i:m:o:O:p:P:q:r:R:FhnU";
constexpr size_t kMaxUserName = 8;         // application user names
// This is also the fgets buffer, whose last byte is the NUL. The longest accepted line is
// therefore 1022 characters and a newline, 1023 bytes in all.
constexpr size_t kBatchLine = 1024;        // bytes of a batch line, its newline included
// process_batch puts a program name before the words and a null after them, so a full line makes
// an argument vector of 64 entries.
constexpr int kBatchWords = 62;            // words of a batch line
// Kept in step with the buffer in descramble, which has room for 63 characters and the NUL.
constexpr size_t kBatchWord = 63;          // characters of a word
constexpr const char* kMask = "********";  // a password's place in the DBA log

// Formats in two passes: the first, on a copy because vsnprintf uses up its va_list, only
// measures; the second writes into a string of that size. For "%s=%d" with "a" and 5 the measure
// is 3, and the second call gets room for 4 bytes, the NUL landing on the string's own terminator.
// An empty or failed result gives an empty string.
std::string vformat(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(s.data(), s.size() + 1, format, ap);
  return s;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = vformat(f, ap);
  va_end(ap);
  return s;
}

// The volatile pointer keeps the writes from being dropped as stores nobody reads. The clear comes
// last because it sets the size to 0, and the loop runs over that size.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// ---- the information-file layer's messages
//
// The edit protocol and the readers report through the driver hooks; the
// tool keeps the last message, so that a kind-4 result line carries the
// reason, and logs it.

struct LayerMessage {
  std::string keyword;
  std::string text;
} g_layer;
// The layer is handed this variable's address through the hooks in dba_main, so it must outlive
// every call into the layer.
int32_t g_dbs_errno = 0;

// Starts a message: the text of the one before is dropped here and not at the flush, so layer_text
// can still read it after a failed call has returned. A null keyword counts as empty.
void layer_new(const char*, int, const char* keyword) {
  g_layer.keyword = keyword ? keyword : "";
  g_layer.text.clear();
}
// Appends, since one message may arrive in several pieces between layer_new and layer_flush.
void layer_mesg(const char* text) { g_layer.text += text; }
// Passes the text as an argument of "%s", so a percent sign in it is not taken as a conversion.
// g_layer is left as it is for the result line that follows.
int layer_flush(const char* file, int line) {
  log_mesg(file, line, g_layer.keyword.c_str(), 0, "%s", g_layer.text.c_str());
  dba_log("%s: %s\n", g_layer.keyword.c_str(), g_layer.text.c_str());
  return -1;
}
const char* layer_user() { return dba_user_name(); }

// The layer's last message, for a result line.
std::string layer_text() { return g_layer.text.empty() ? std::string("information file error") : g_layer.text; }

// ---- output

bool open_output(DbaRequest* req) {
  // Binds the results to stdout at the first report unless -q has already chosen a file. With
  // descriptor 1 closed there is nowhere to write results, so the process ends here with status 2;
  // callers need no check, as a return means the stream is set.
  if (req->out) return true;
  if (fcntl(1, F_GETFD) == -1) {
    fprintf(stderr, "Error %d when re-opening stdout\n", errno);
    exit(2);
  }
  req->out = stdout;
  return true;
}

const char* report_name(const DbaRequest* req) {
  if (!req->user.empty()) return req->user.c_str();
  if (!req->dbms_user.empty()) return req->dbms_user.c_str();
  if (!req->group.empty()) return req->group.c_str();
  return "????";
}

// ---- users- and groups-file lines in the DBA log

// "user:login:<password>:group" with the password field masked.
std::string masked_user_line(const std::string& user, const std::string& login, const std::string& group) {
  return user + ":" + login + ":" + kMask + ":" + group + "\n";
}

// Scrambles a password for a file line: 0, or a kind-2 report and -1.
int scramble(DbaRequest* req, const std::string& password, const std::string& owner, char* out) {
  // `out` must hold the scrambled text; both callers pass 40 bytes. The message names the owner
  // and leaves the password out.
  if (kelo_encrypt(password.c_str(), out) != 0) {
    dba_report(req, DBA_REPORT_ERROR, "Password specified for '%s' contains trailing spaces", owner.c_str());
    return -1;
  }
  return 0;
}

// ---- file edits

// One edit of the users or groups file, rolled back unless committed.
class FileEdit {
 public:
  // Building the object touches no file. Under -n it is created but not prepared, and then commit
  // and the rollback in the destructor do nothing.
  FileEdit(DbaRequest* req, const std::string& path, bool users) : req_(req), path_(path), users_(users) {}
  // Runs on every return path of an operation, so a refusal or a failed step needs no cleanup of
  // its own: whatever was prepared and not committed is undone.
  ~FileEdit() {
    if (prepared_) qdb_rollback_file(path_.c_str());
    // the caches may hold the text of before the edit
    qdb_free_info_files();
  }
  // Must succeed before change is called. The operations also call it before their lookups, so
  // that what they check and what they change belong to the same edit.
  int prepare() {
    if (qdb_prepare_file(path_.c_str()) != 0) {
      dba_report(req_, DBA_REPORT_SYSTEM, "%s", layer_text().c_str());
      return -1;
    }
    // Set only after success, so a failed prepare is not followed by a rollback.
    prepared_ = true;
    return 0;
  }
  // One line change; `failure` is the result line's format for a failure
  // (with the error number when it holds "%d").
  int change(int mode, const std::string& key, const std::string& line, const char* failure) {
    int r = qdb_manipulate_line(path_.c_str(), mode, key.c_str(), line.c_str());
    // A negative result fails in every mode; 0 is accepted from an add but counts as a failure for
    // a remove or a replace.
    if (r < 0 || (mode != QDB_ADD_LINE && r == 0)) {
      // Saved at once, because the calls that follow may overwrite errno.
      int e = errno;
      // Both kinds of text share one parameter: "Error %d while updating user file" gets the
      // number, while a text without "%d" is printed as plain data.
      if (std::strstr(failure, "%d"))
        dba_report(req_, DBA_REPORT_SYSTEM, failure, e);
      else
        dba_report(req_, DBA_REPORT_SYSTEM, "%s", failure);
      return -1;
    }
    return 0;
  }
  int commit() {
    // Nothing was prepared under -n, and that counts as success, so finish can serve both modes.
    if (!prepared_) return 0;
    // Cleared before the call: once a commit has been tried, the destructor must not roll back,
    // whether it succeeded or failed.
    prepared_ = false;
    if (qdb_commit_file(path_.c_str()) != 0) {
      int e = errno;
      dba_report(req_, DBA_REPORT_SYSTEM,
                 users_ ? "ERROR : Error %d while commiting changes to user file"
                        : "ERROR : Error %d while commiting changes to group file",
                 e);
      return -1;
    }
    return 0;
  }

 private:
  DbaRequest* req_;
  std::string path_;
  bool users_;
  bool prepared_ = false;
};

// Looks the user up in the users file: 1 found (entry filled), 0 not, -1 error.
int find_user(DbaRequest* req, const std::string& user) {
  // Fills the group entry as well as the user entry; dropping a user and changing a password rely
  // on its name to know the user's real group. A later find_group writes over that entry.
  int r = qdb_get_user_info(req->info.users_path.c_str(), user.c_str(), &req->user_entry, &req->group_entry);
  if (r < 0) {
    dba_report(req, DBA_REPORT_SYSTEM, "%s", layer_text().c_str());
    return -1;
  }
  return r == 1 ? 1 : 0;
}

// Looks the group up in the groups file: 1 found (entry and member list
// filled), 0 not, -1 error.
int find_group(DbaRequest* req, const std::string& group) {
  // The entry outlives a request, since clear_request does not touch it. Without this reset the
  // emptiness test in dba_drop_group could see the members of an earlier lookup or batch line.
  req->group_entry.members.clear();
  req->group_entry.members_built = false;
  int r = qdb_get_group_info(req->info.groups_path.c_str(), req->info.users_path.c_str(), group.c_str(),
                             &req->group_entry, req->info.quote);
  if (r < 0) {
    dba_report(req, DBA_REPORT_SYSTEM, "%s", layer_text().c_str());
    return -1;
  }
  return r == 1 ? 1 : 0;
}

// The application user whose login is `login`: 1 (its name in `owner`), 0
// none, -1 error.
int dbms_user_in_use(DbaRequest* req, const std::string& login, std::string* owner) {
  // Works in two rounds: all names are gathered first, and only then is each looked up, so no
  // lookup falls between two steps of the running extraction. The first match ends the search;
  // without one `owner` is left unchanged.
  std::vector<std::string> names;
  char name[256];
  int restart = 1;
  for (;;) {
    int r = qdb_extract_name(req->info.users_path.c_str(), 1, restart, name, sizeof name);
    // Only the first call starts from the top; the following ones carry on from where the last one
    // stopped.
    restart = 0;
    if (r < 0) {
      dba_report(req, DBA_REPORT_SYSTEM, "%s", layer_text().c_str());
      return -1;
    }
    if (r != 1) break;
    names.emplace_back(name);
  }
  for (const std::string& n : names) {
    QdbUserInfo ui;
    int r = qdb_get_user_info(req->info.users_path.c_str(), n.c_str(), &ui, nullptr);
    // Only the login is compared, so the password is blanked straight away, before the result is
    // tested, and the error path leaves none behind either.
    memset(ui.password, 0, sizeof ui.password);
    if (r < 0) {
      dba_report(req, DBA_REPORT_SYSTEM, "%s", layer_text().c_str());
      return -1;
    }
    if (r == 1 && ui.login == login) {
      *owner = n;
      return 1;
    }
  }
  return 0;
}

// Calls a module operation: 0, or its failure reported and -1.
int call_module(DbaRequest* req, int (*op)(DbaRequest*), const char* name) {
  // A module may leave an operation out; that counts as success and the file side goes ahead
  // alone.
  if (!op) return 0;
  // Both are reset so that a failure which sets neither does not show the text or number of an
  // earlier call.
  req->module_message.clear();
  req->error_number = 0;
  int r = op(req);
  if (r == 0) return 0;
  // A return of 3 is told apart from other failures: its result line has status -2 instead of -1.
  // With no error number set by the module, the code field is -1 in both cases.
  dba_report(req, r == 3 ? DBA_REPORT_MODULE3 : DBA_REPORT_MODULE, "ERROR : %s failed", name);
  return -1;
}

// False under -n: the users and groups files are then neither read nor changed, and the checks
// that depend on them are skipped.
bool files_kept(const DbaRequest* req) { return !(req->switches & DBA_DBMS_ONLY); }

// A kind-2 report: the request is refused (-1).
int refuse(DbaRequest* req, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The fixed -1 lets a check report and leave in one statement; an edit already prepared is then
// rolled back by its destructor.
int refuse(DbaRequest* req, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  dba_report(req, DBA_REPORT_ERROR, "%s", text.c_str());
  return -1;
}

// Adds or replaces the user's line of the users file, its password
// scrambled; the DBA log gets it masked.
int write_user_line(DbaRequest* req, FileEdit& edit, int mode, const std::string& key, const std::string& group,
                    const char* failure) {
  // The scrambled form is handled like the password itself: the array and the finished line are
  // both overwritten after use, on failure of the change too.
  char scrambled[40];
  if (scramble(req, req->user_password, req->user, scrambled) != 0) return -1;
  // User "ann" with login "ann1" in group "dev" becomes "ann:ann1:<scrambled>:dev". A later
  // replace or remove addresses this line by its first two fields, "ann:ann1:", so their order
  // here must match the keys built by the callers.
  std::string line = req->user + ":" + req->dbms_user + ":" + scrambled + ":" + group + "\n";
  memset(scrambled, 0, sizeof scrambled);
  int r = edit.change(mode, key, line, failure);
  wipe(line);
  if (r != 0) return -1;
  // Logged only once the change has gone through, so a refused or failed one leaves no line of
  // this form in the DBA log.
  dba_log("%s", masked_user_line(req->user, req->dbms_user, group).c_str());
  return 0;
}

// The same for the group's line of the groups file.
int write_group_line(DbaRequest* req, FileEdit& edit, int mode, const std::string& key, const char* failure) {
  char scrambled[40];
  if (scramble(req, req->group_password, req->group, scrambled) != 0) return -1;
  // Two fields only, the name and the scrambled password; membership is recorded in the users
  // file, in the last field of a user's line.
  std::string line = req->group + ":" + scrambled + "\n";
  memset(scrambled, 0, sizeof scrambled);
  int r = edit.change(mode, key, line, failure);
  wipe(line);
  if (r != 0) return -1;
  dba_log("%s:%s\n", req->group.c_str(), kMask);
  return 0;
}

// The module's part, then the commit of the file edit; the success line
// and the operation's closing log line.
int finish(DbaRequest* req, FileEdit& edit, int (*op)(DbaRequest*), const char* name, const std::string& success) {
  // The order matters: the module runs while the file edit is still open, so its failure leaves
  // the edit uncommitted and the destructor undoes it. Committing first would leave a line in the
  // file for a change the DBMS had refused.
  if (call_module(req, op, name) != 0) return -1;
  if (edit.commit() != 0) return -1;
  dba_report(req, DBA_REPORT_OK, "%s", success.c_str());
  dba_log("%s done.\n\n", name);
  return 0;
}

// ---- the six operations

int dba_add_user(DbaRequest* req) {
  dba_log("ADD User Kelo '%s' DBMS '%s' Group '%s'\n", req->user.c_str(), req->dbms_user.c_str(), req->group.c_str());
  FileEdit edit(req, req->info.users_path, true);
  if (files_kept(req)) {
    // Tested before prepare, as it needs nothing from the files.
    if (req->user.size() > kMaxUserName)
      return refuse(req, "Kelo user name length can not exceed %d characters", static_cast<int>(kMaxUserName));
    if (edit.prepare() != 0) return -1;
    int r = find_user(req, req->user);
    if (r < 0) return -1;
    if (r == 1) return refuse(req, "Kelo user '%s' already exists", req->user.c_str());
    if ((r = find_group(req, req->group)) < 0) return -1;
    if (r == 0) return refuse(req, "Group '%s' does not exist", req->group.c_str());
    // DBMS users and groups share one set of names: a login may not equal a group's name.
    // dba_add_group makes the same test from the other side.
    if ((r = find_group(req, req->dbms_user)) < 0) return -1;
    if (r == 1) return refuse(req, "ERROR : DBMS user '%s' exists as a group", req->dbms_user.c_str());
    // A DBMS login belongs to at most one application user, so the refusal names the user who has
    // it.
    std::string owner;
    if ((r = dbms_user_in_use(req, req->dbms_user, &owner)) < 0) return -1;
    if (r == 1)
      return refuse(req, "ERROR : DBMS user '%s' is already being used by Kelo user '%s'", req->dbms_user.c_str(),
                    owner.c_str());
    if (write_user_line(req, edit, QDB_ADD_LINE, "", req->group, "ERROR : Could not add user to user file") != 0)
      return -1;
  }
  // Under -n no application user is recorded, so the success line names the DBMS user instead.
  return finish(req, edit, req->module.add_user, "dba_add_user",
                format("User '%s' is added to group '%s'", files_kept(req) ? req->user.c_str() : req->dbms_user.c_str(),
                       req->group.c_str()));
}

int dba_drop_user(DbaRequest* req) {
  // -m is not required for a drop, so the DBMS name may still be unknown at this point and is
  // logged as "null".
  dba_log("DROP User Kelo '%s' DBMS '%s' Group %s\n", req->user.c_str(),
          req->dbms_user.empty() ? "null" : req->dbms_user.c_str(), req->group.c_str());
  FileEdit edit(req, req->info.users_path, true);
  if (files_kept(req)) {
    if (edit.prepare() != 0) return -1;
    int r = find_user(req, req->user);
    if (r < 0) return -1;
    if (r == 0) return refuse(req, "Kelo user '%s' does not exist", req->user.c_str());
    // The group given must be the one the file records. A mismatch is refused before anything is
    // changed.
    if (req->group_entry.name != req->group)
      return refuse(req, "ERROR : User '%s' is in group '%s', not in '%s'", req->user.c_str(),
                    req->group_entry.name.c_str(), req->group.c_str());
    // The login comes from the file and replaces any -m value: the key below must match the stored
    // line, and the module must drop the user that the line names.
    req->dbms_user = req->user_entry.login;
    // For "ann" with login "ann1" the key is "ann:ann1:". Its closing colon keeps it from also
    // being the start of a line for a login such as "ann12".
    std::string key = req->user + ":" + req->dbms_user + ":";
    if (edit.change(QDB_REMOVE_LINE, key, "", "ERROR : Error %d during drop user from user file") != 0) return -1;
  } else {
    // Without the files there is nothing to translate the name, so the one given with -d is taken
    // as the DBMS user.
    req->dbms_user = req->user;
  }
  return finish(req, edit, req->module.drop_user, "dba_drop_user",
                format("User '%s' is dropped from group '%s'", req->user.c_str(), req->group.c_str()));
}

int dba_change_user_password(DbaRequest* req) {
  dba_log("Change Password for User Kelo '%s' DBMS '%s'\n", req->user.c_str(), req->dbms_user.c_str());
  FileEdit edit(req, req->info.users_path, true);
  if (files_kept(req)) {
    if (edit.prepare() != 0) return -1;
    int r = find_user(req, req->user);
    if (r < 0) return -1;
    if (r == 0) return refuse(req, "Kelo user '%s' does not exist", req->user.c_str());
    // dba_check_args does not ask for a group here, so a missing one is filled in from the file
    // before the module gets the request.
    if (req->group.empty()) req->group = req->group_entry.name;
    // The stored login must equal -m, because the replace key is built from it and the new line
    // writes it back.
    if (req->user_entry.login != req->dbms_user)
      return refuse(req, "ERROR : Kelo user %s uses DBMS user %s, not %s", req->user.c_str(),
                    req->user_entry.login.c_str(), req->dbms_user.c_str());
    // The user stays in the group the file gives it.
    if (write_user_line(req, edit, QDB_REPLACE_LINE, req->user + ":" + req->dbms_user + ":", req->group_entry.name,
                        "ERROR : Error %d while updating user file") != 0)
      return -1;
  }
  return finish(req, edit, req->module.change_user_password, "dba_change_user_password",
                format("Password changed for Kelo user '%s'", req->user.c_str()));
}

int dba_add_group(DbaRequest* req) {
  dba_log("ADD Group '%s'\n", req->group.c_str());
  FileEdit edit(req, req->info.groups_path, false);
  if (files_kept(req)) {
    if (edit.prepare() != 0) return -1;
    int r = find_group(req, req->group);
    if (r < 0) return -1;
    if (r == 1) return refuse(req, "Group '%s' already exists", req->group.c_str());
    std::string owner;
    // The counterpart of the test in dba_add_user: a new group may not take the name of an
    // existing DBMS login.
    if ((r = dbms_user_in_use(req, req->group, &owner)) < 0) return -1;
    if (r == 1) return refuse(req, "ERROR : There is already an DBMS user with name '%s'", req->group.c_str());
    if (write_group_line(req, edit, QDB_ADD_LINE, "", "ERROR : Error %d while adding group to group file") != 0)
      return -1;
  }
  return finish(req, edit, req->module.add_group, "dba_add_group", format("Group '%s' is added", req->group.c_str()));
}

int dba_drop_group(DbaRequest* req) {
  dba_log("DROP Group '%s'\n", req->group.c_str());
  FileEdit edit(req, req->info.groups_path, false);
  if (files_kept(req)) {
    if (edit.prepare() != 0) return -1;
    int r = find_group(req, req->group);
    if (r < 0) return -1;
    if (r == 0) return refuse(req, "Group '%s' does not exist", req->group.c_str());
    // find_group has just filled the member list. Dropping a group that still has members would
    // leave user lines naming a group that no longer exists.
    if (!req->group_entry.members.empty())
      return refuse(req, "ERROR : Group '%s' is not empty. Users in the group: %s", req->group.c_str(),
                    req->group_entry.members.c_str());
    if (edit.change(QDB_REMOVE_LINE, req->group + ":", "", "ERROR : Error %d while dropping group from group file") !=
        0)
      return -1;
  }
  return finish(req, edit, req->module.drop_group, "dba_drop_group",
                format("Group '%s' is dropped", req->group.c_str()));
}

int dba_change_group_password(DbaRequest* req) {
  dba_log("Change Password for Group '%s'", req->group.c_str());
  FileEdit edit(req, req->info.groups_path, false);
  if (files_kept(req)) {
    if (edit.prepare() != 0) return -1;
    int r = find_group(req, req->group);
    if (r < 0) return -1;
    // The group must already have a line, since what follows is a replace and not an add.
    if (r == 0) return refuse(req, "Group '%s' does not exist", req->group.c_str());
    if (write_group_line(req, edit, QDB_REPLACE_LINE, req->group + ":", "ERROR : Error %d while updating group file") !=
        0)
      return -1;
  }
  return finish(req, edit, req->module.change_group_password, "dba_change_group_password",
                format("Password changed for group '%s'", req->group.c_str()));
}

// ---- options

bool is_password_option(int c) { return c == 'p' || c == 'P' || c == 'i' || c == 'o'; }

// Overwrites a password in the argument vector, so that the process's
// command line no longer shows it.
void erase_argument(const char* text) {
  // The text belongs to the argument vector, which a program may modify, so the cast is allowed.
  // The caller must have copied the value first: afterwards it reads as empty, and an attached
  // "-psecret" has shrunk to "-p".
  volatile char* p = const_cast<char*>(text);
  while (*p) *p++ = 0;
}

// The options that name the request kind or fill a field.
struct OptionField {
  char option;
  // When several options name a kind, the last one read wins, but the fields filled by the earlier
  // ones stay set.
  int kind;                        // DBA_NONE: the kind stays
  // A pointer to member, so read_options can store the value into whichever request it was given.
  std::string DbaRequest::*value;  // null: the option takes no argument
};
// F, n, b and q are not listed, as they set switches or open files; read_options handles them in
// its switch.
constexpr OptionField kOptionFields[] = {
    {'a', DBA_ADD_USER, &DbaRequest::user},
    {'d', DBA_DROP_USER, &DbaRequest::user},
    {'r', DBA_CHANGE_USER_PASSWORD, &DbaRequest::user},
    {'A', DBA_ADD_GROUP, &DbaRequest::group},
    {'D', DBA_DROP_GROUP, &DbaRequest::group},
    {'R', DBA_CHANGE_GROUP_PASSWORD, &DbaRequest::group},
    {'h', DBA_CHECK_PASSWORD, nullptr},
    {'O', DBA_SET_ENVIRONMENT, &DbaRequest::env_list},
    {'U', DBA_USAGE, nullptr},
    {'G', DBA_NONE, &DbaRequest::group},
    {'m', DBA_NONE, &DbaRequest::dbms_user},
    {'c', DBA_NONE, &DbaRequest::admin},
    {'i', DBA_NONE, &DbaRequest::admin_password},
    {'o', DBA_NONE, &DbaRequest::current_password},
    {'p', DBA_NONE, &DbaRequest::user_password},
    {'P', DBA_NONE, &DbaRequest::group_password},
};

// kError lets the reading go on, so one line can report several bad options; kFatal stops it at
// once.
enum class OptionResult { kOk, kError, kFatal };

// Reads the options of a command line or batch line into the request.
// kError: an option error was reported (the request fails); kFatal: a file
// could not be opened (exit 2).
OptionResult read_options(DbaRequest* req, int argc, char** argv, bool erase) {
  // The scanner keeps its position in globals, and a batch run parses many argument vectors one
  // after another; without the reset a line would start where the one before it stopped.
  kic::getopt_reset();
  // Keeps the scanner from printing its own messages; errors are reported below as result lines.
  kic::opterr = 0;
  OptionResult result = OptionResult::kOk;
  int c;
  while ((c = kic::getopt(argc, argv, kOptions)) != -1) {
    if (c == '?') {
      // The option string tells the two errors apart: 'p' is followed by ':' and so lacked its
      // argument, while 'z' is not listed at all. ':' is excluded because it would be found in the
      // string without being an option.
      const char* at = kic::optopt == ':' ? nullptr : std::strchr(kOptions, kic::optopt);
      if (at && at[1] == ':')
        dba_report(req, DBA_REPORT_ERROR, "Missing argument for option: %c", kic::optopt);
      else
        dba_report(req, DBA_REPORT_ERROR, "Illegal option: %c", kic::optopt);
      req->status = -1;
      result = OptionResult::kError;
      continue;
    }
    std::string value;
    if (kic::optarg) {
      // No value can start with '-'. In "-a -m bob" the scanner offers "-m" as the value of -a;
      // stepping optind back makes it be read as an option, the user stays empty, and
      // dba_check_args then reports it. In an attached "-a-m" the value does not start an
      // argument, so there is nothing to step back to and it is dropped.
      if (kic::optarg[0] == '-') {
        // not taken: read as the next option, the field stays empty
        if (kic::optind > 0 && kic::optarg == argv[kic::optind - 1]) --kic::optind;
      } else {
        value = kic::optarg;
        if (erase && is_password_option(c)) erase_argument(kic::optarg);
      }
    }
    const OptionField* field = nullptr;
    for (const OptionField& f : kOptionFields)
      if (f.option == c) field = &f;
    if (field) {
      if (field->kind != DBA_NONE) req->kind = field->kind;
      // Stored even when empty, so repeating an option without a usable value clears what it held
      // before.
      if (field->value) req->*(field->value) = value;
      continue;
    }
    switch (c) {
      case 'F': req->switches |= DBA_FORCE; break;
      case 'n': req->switches |= DBA_DBMS_ONLY; break;
      case 'b':
        // The switch survives clear_request, so this refuses a -b inside a batch line as well as a
        // second one on the command line.
        if (req->switches & DBA_BATCH) {
          dba_report(req, DBA_REPORT_ERROR, "Recursive batch file not allowed");
          req->status = -1;
          result = OptionResult::kError;
          break;
        }
        if (value.empty()) break;
        req->batch = fopen(value.c_str(), "r");
        if (!req->batch) {
          fprintf(stderr, "Error %d when opening file %s\n", errno, value.c_str());
          return OptionResult::kFatal;
        }
        // Set only after the file has opened, as dba_main takes the switch to mean that req->batch
        // is readable.
        req->switches |= DBA_BATCH;
        break;
      case 'q':
        // An output already bound to stdout by an earlier report may still be replaced, but a file
        // once opened may not. A -q in a batch line thus holds for the lines after it.
        if (req->out && req->out != stdout) {
          dba_report(req, DBA_REPORT_ERROR, "Recursive output file not allowed");
          req->status = -1;
          result = OptionResult::kError;
          break;
        }
        if (value.empty()) break;
        // If this fails the stream is null, and the next report falls back to stdout through
        // open_output.
        req->out = fopen(value.c_str(), "w");
        if (!req->out) {
          fprintf(stderr, "Error %d when opening file %s\n", errno, value.c_str());
          return OptionResult::kFatal;
        }
        break;
      default: break;
    }
  }
  return result;
}

// ---- batch files

// Clears the request for the next batch line; the log-on, the streams and
// the batch switch stay.
void clear_request(DbaRequest* req) {
  // Uses wipe and not plain clearing because four of the strings are passwords. It also runs at
  // the end of a batch and of dba_main, so the last request's passwords are overwritten as well.
  req->kind = DBA_NONE;
  req->status = 0;
  req->error_number = 0;
  // Only the switches that belong to a single line are dropped, so a -F or -n does not carry over
  // to the next one.
  req->switches &= ~(DBA_FORCE | DBA_DBMS_ONLY);
  for (std::string* s :
       {&req->user, &req->dbms_user, &req->group, &req->admin, &req->current_password, &req->user_password,
        &req->group_password, &req->admin_password, &req->env_list, &req->module_message})
    wipe(*s);
}

// The words of a batch line: leading blanks skipped, a word ends at a blank
// or at the byte 0x01. false when the line holds more words, or longer
// ones, than a request takes.
bool split_words(const char* line, std::vector<std::string>* words) {
  // Counting '\r' as a blank lets files with CR LF line ends work. There is no quoting, so a word
  // cannot contain a blank.
  auto separator = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\x01'; };
  const char* p = line;
  for (;;) {
    while (*p && separator(*p)) ++p;
    // Tested after the blanks are skipped, so trailing blanks add no empty word and an empty line
    // gives none.
    if (!*p) return true;
    const char* b = p;
    while (*p && !separator(*p)) ++p;
    // Checked before adding: 62 words pass and a 63rd is refused. The words found so far stay in
    // the list, which lets the caller log them.
    if (words->size() == static_cast<size_t>(kBatchWords) || static_cast<size_t>(p - b) > kBatchWord) return false;
    words->emplace_back(b, p);
  }
}

// The batch line for the DBA log, every password argument masked.
std::string masked_line(const std::vector<std::string>& words) {
  // Follows the option scanner's rules for where an argument lies, so both spellings are covered:
  // "-p secret" becomes "-p ********" and "-npsecret" becomes "-np********".
  std::string out;
  bool mask_next = false;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    // The word after a password option is masked whatever it looks like, even one starting with
    // '-' that read_options would take as the next option.
    if (mask_next) {
      out += kMask;
      mask_next = false;
      continue;
    }
    if (w.size() < 2 || w[0] != '-') {
      out += w;
      continue;
    }
    // walk the option cluster up to the first option that takes an argument
    size_t i = 1;
    // The first option that takes an argument ends the cluster, and the rest of the word is its
    // value. If it is the word's last character, the value is the next word.
    for (; i < w.size(); ++i) {
      const char* at = w[i] == ':' ? nullptr : std::strchr(kOptions, w[i]);
      if (at && at[1] == ':') break;
    }
    if (i >= w.size()) {
      out += w;
    } else if (i + 1 < w.size()) {
      out += w.substr(0, i + 1) + (is_password_option(w[i]) ? kMask : w.substr(i + 1));
    } else {
      out += w;
      mask_next = is_password_option(w[i]);
    }
  }
  return out;
}

// Batch files hold passwords in their scrambled form.
void descramble(std::string& field) {
  // Empty stays empty, so that dba_check_args can still see that a password is missing.
  if (field.empty()) return;
  char clear[64] = {0};
  descramble_info_text(field.c_str(), clear);
  wipe(field);
  field = clear;
  memset(clear, 0, sizeof clear);
}

// The arguments are checked before dba_execute, so an incomplete request causes no log-on and
// opens no file edit.
int run_request(DbaRequest* req) {
  if (dba_check_args(req) != 0) return -1;
  return dba_execute(req);
}

int process_batch(DbaRequest* req) {
  dba_log("process_batch:\n");
  // Turns to 1 at the first failing line and stays there; later lines are still processed.
  int result = 0;
  char line[kBatchLine];
  bool continuation = false;  // the rest of a line longer than kBatchLine
  while (fgets(line, sizeof line, req->batch)) {
    size_t n = strlen(line);
    bool complete = n > 0 && line[n - 1] == '\n';
    bool rest = continuation;
    // A full buffer without a newline means more of the line follows; at the end of the file it is
    // just a last line lacking its newline. For a 1500-byte line the first 1023 bytes set this and
    // are reported once, and the remaining 477 are skipped as the rest. It is computed before the
    // '#' test, so the tail of a long comment is skipped too.
    continuation = !complete && !feof(req->batch);
    if (rest) continue;
    if (line[0] == '#') continue;
    if (char* lf = std::strchr(line, '\n')) *lf = '\0';
    // Comes before any report on this line, since report_name would otherwise show the user or
    // group of the line before.
    clear_request(req);
    if (continuation) {
      dba_log("\n(batch line longer than %d bytes)\n", static_cast<int>(kBatchLine - 1));
      dba_report(req, DBA_REPORT_ERROR, "Batch line longer than %d characters", static_cast<int>(kBatchLine - 2));
      result = 1;
      continue;
    }
    std::vector<std::string> words;
    bool fits = split_words(line, &words);
    // The raw line may hold passwords; once the words are copied the buffer is blanked.
    memset(line, 0, sizeof line);
    dba_log("\n%s\n", masked_line(words).c_str());
    if (!fits) {
      dba_report(req, DBA_REPORT_ERROR, "Batch line has more than %d words or a word longer than %d characters",
                 kBatchWords, static_cast<int>(kBatchWord));
      result = 1;
      continue;
    }
    // Holds pointers into the words, which must not be changed or moved until read_options is
    // done. The scanner starts at index 1, hence the program name in front; the count passed on
    // includes it but not the closing null.
    std::vector<char*> argv;
    static char program[] = "batch";
    argv.push_back(program);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Nothing is erased while parsing, because the next statement wipes all the words; the request
    // has its own copies by then.
    OptionResult options = read_options(req, static_cast<int>(words.size() + 1), argv.data(), false);
    for (std::string& w : words) wipe(w);
    // On the command line this ends the run with status 2; in a batch it costs only the current
    // line.
    if (options == OptionResult::kFatal) {
      result = 1;
      continue;
    }
    if (options == OptionResult::kError) result = 1;
    // A usage text has no place among result lines, so -U in a batch is refused as an error.
    if (req->kind == DBA_USAGE) {
      req->status = -1;
      dba_report(req, DBA_REPORT_ERROR, "Invalid arguments");
      result = 1;
      continue;
    }
    // Done after parsing, when the values are in their fields. Passwords from the command line are
    // taken as typed and do not pass through here.
    descramble(req->admin_password);
    descramble(req->group_password);
    descramble(req->user_password);
    descramble(req->current_password);
    // A blank line also gets here: it has no request kind, passes the argument check and is
    // reported by dba_execute as lacking an option.
    if (run_request(req) != 0) result = 1;
  }
  clear_request(req);
  dba_log("process_batch done ret = %d\n", result);
  return result;
}

}  // namespace

const char* dba_user_name() { return "kelo"; }

// Writes name, status, code and text separated by tabs, for example "ann", -1, -1, "Group 'x' does
// not exist". The parameter is called fmt because the name format would hide the helper called
// below.
void dba_report(DbaRequest* req, int kind, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  int status = 0, code = 0;
  switch (kind) {
    case DBA_REPORT_OK: break;
    case DBA_REPORT_SYSTEM:
      status = -1;
      // Takes errno as it stands, or -1 when it is 0, so a failure does not show 0 as its code.
      code = errno ? errno : -1;
      break;
    case DBA_REPORT_MODULE:
      status = -1;
      code = req->error_number ? req->error_number : -1;
      break;
    case DBA_REPORT_MODULE3:
      status = -2;
      code = req->error_number ? req->error_number : -1;
      break;
    default:
      status = -1;
      code = -1;
      break;
  }
  std::string line = format("%s\t%d\t%d\t%s", report_name(req), status, code, text.c_str());
  // The module's own text follows in brackets; they appear even when it gave none.
  if (kind == DBA_REPORT_MODULE || kind == DBA_REPORT_MODULE3) line += "[" + req->module_message + "]";
  line += "\n";
  open_output(req);
  fputs(line.c_str(), req->out);
  // Flushed line by line, so results already produced are out even if a later request ends the
  // process.
  fflush(req->out);
  dba_log("%s", line.c_str());
}

void dba_usage(const DbaRequest* req, FILE* out) {
  static const char* const kLines[] = {
      "\nUsage:\n\n",
      "Add an user.\n",
      "[ -n ] -a Kelo User -m DBMS User -p User Password -G group { -F -c DBMS Admin -i DBMS Admin Password |  -P "
      "Group Password }\n\n",
      "Change user password.\n",
      "[ -n ] -r Kelo User -m DBMS User -p New Password -G group { -o Current Password | -F -c DBMS Admin -i DBMS "
      "Admin Password }\n\n",
      "Drop an user.\n",
      "[ -n ] -d Kelo/DBMS User -G Group { -F -c DBMS Admin -i DBMS Admin Password | -P Group Password }\n\n",
      "Add a group.\n",
      "[ -n ] -A group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password }\n\n",
      "Change group password.\n",
      "[ -n ] -R group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password | -o Current Group Password }\n\n",
      "Drop a group.\n",
      "[ -n ] -D group { -P Group password | -F -c DBMS Admin -i DBMS Admin Password }\n\n",
      "Check password:\n",
      "-h -m DBMS user -p password -G group\n\n",
      "Batch mode:\n",
      "-b batchFile\n\n",
      // A command line is visible to every user of the machine while the
      // tool runs; a batch file holds passwords scrambled.
      "Passwords (-p, -P, -i, -o) are safer in a batch file: a command line can be seen by other users.\n\n",
      "Redirect errors to errorFile:\n",
      "-q errorFile\n\n",
      "Set environment variables:\n",
      "-O environmentList\n\n",
      "Print Usage.\n",
      "-U\n\n",
      "Print Version Information.\n",
      "-v or -V\n\n",
  };
  for (const char* line : kLines) fputs(line, out);
  // The module's hook takes no stream, so it is called only when the text goes to stdout. `req`
  // may be null, which leaves that part out.
  if (out == stdout && req && req->module.usage) req->module.usage();
  fflush(out);
}

int dba_check_args(DbaRequest* req) {
  // The order of these checks is the order of the messages.
  enum Need : unsigned {
    // Each need is its own bit, so a request's needs can be combined in one number and tested one
    // by one against the table below.
    kUser = 1,
    kDbmsUser = 2,
    kUserPassword = 4,
    kGroup = 8,
    kGroupPassword = 16,
    kAdmin = 32,
    kAdminPassword = 64,
    kCurrent = 128,
  };
  // With -F an administrator's name and password take the place of the group password when adding
  // or dropping a user or dropping a group.
  bool force = req->switches & DBA_FORCE;
  unsigned need = 0;
  switch (req->kind) {
    case DBA_ADD_USER:
      need = kUser | kDbmsUser | kGroup | kUserPassword | (force ? kAdmin | kAdminPassword : kGroupPassword);
      break;
    case DBA_DROP_USER: need = kUser | kGroup | (force ? kAdmin | kAdminPassword : kGroupPassword); break;
    case DBA_CHANGE_USER_PASSWORD:
      need = kUser | kDbmsUser | kUserPassword;
      // Under -F the caller proves the right to change either as administrator or with the current
      // password: giving -c makes -i required, leaving it out makes -o required.
      if (force) need |= req->admin.empty() ? kCurrent : kAdmin | kAdminPassword;
      break;
    case DBA_ADD_GROUP: need = kGroup | kGroupPassword | (force ? kAdmin | kAdminPassword : 0); break;
    case DBA_DROP_GROUP: need = kGroup | (force ? kAdmin | kAdminPassword : kGroupPassword); break;
    case DBA_CHANGE_GROUP_PASSWORD:
      need = kGroup | kGroupPassword;
      if (force) need |= req->admin.empty() ? kCurrent : kAdmin | kAdminPassword;
      break;
    case DBA_CHECK_PASSWORD: need = kDbmsUser | kGroup | kUserPassword; break;
    // The other kinds have no required fields; one that names no operation is reported by
    // dba_execute.
    default: return 0;
  }
  struct Check {
    unsigned bit;
    const std::string* field;
    const char* message;
  };
  const Check checks[] = {
      {kUser, &req->user, "Kelo user not specified"},
      {kDbmsUser, &req->dbms_user, "DBMS user not specified"},
      {kUserPassword, &req->user_password, "User password not specified"},
      {kGroup, &req->group, "Group not specified"},
      {kGroupPassword, &req->group_password, "Group password not specified"},
      {kAdmin, &req->admin, "Administrator user not specified"},
      {kAdminPassword, &req->admin_password, "Administrator password not specified"},
      {kCurrent, &req->current_password, "Current password not specified"},
  };
  // Stops at the first gap. "-a ann -m ann1" without -F lacks the user password, the group and the
  // group password, but only "User password not specified" is reported.
  for (const Check& c : checks) {
    if ((need & c.bit) && c.field->empty()) {
      req->status = -1;
      dba_report(req, DBA_REPORT_ERROR, "%s", c.message);
      return -1;
    }
  }
  return 0;
}

int dba_set_environment(DbaRequest* req) {
  dba_log("\nenv_list is %s\n", req->env_list.c_str());
  size_t start = 0;
  const std::string& list = req->env_list;
  // The bound includes the list's size, a valid start for substr: after a trailing comma the last
  // item is empty and skipped. "A=1,,B=2" sets A and B, and a comma cannot be part of a value.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) {
      // putenv keeps the text: it lives for the process
      char* copy = strdup(item.c_str());
      int r = copy ? putenv(copy) : -1;
      if (r != 0) {
        dba_log("\nputenv failed for (%s) ret = %d\n", item.c_str(), r);
        // Freed only on failure, when the environment has not taken the text over. Items set
        // before this one stay set.
        free(copy);
        dba_report(req, DBA_REPORT_SYSTEM, "putenv failed for (%s)", item.c_str());
        return -1;
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 0;
}

int dba_execute(DbaRequest* req) {
  // Logs on once per run, at the first request that needs it. Environment requests are exempt, so
  // a batch can set variables before the log-on happens.
  if (!(req->state & DBA_LOGGED_ON) && req->kind != DBA_SET_ENVIRONMENT && req->kind != DBA_NONE) {
    if (req->module.logon) {
      req->module_message.clear();
      if (req->module.logon(req) != 0) {
        dba_report(req, DBA_REPORT_MODULE, "ERROR : Log-on failed");
        return -1;
      }
    }
    // Set even when the module has no log-on, so the test above is passed from then on. After a
    // failed log-on it stays clear, and the next batch line tries again.
    req->state |= DBA_LOGGED_ON;
  }
  switch (req->kind) {
    case DBA_ADD_USER: return dba_add_user(req);
    case DBA_DROP_USER: return dba_drop_user(req);
    case DBA_CHANGE_USER_PASSWORD: return dba_change_user_password(req);
    case DBA_ADD_GROUP: return dba_add_group(req);
    case DBA_DROP_GROUP: return dba_drop_group(req);
    case DBA_CHANGE_GROUP_PASSWORD: return dba_change_group_password(req);
    case DBA_CHECK_PASSWORD:
      if (call_module(req, req->module.check_password, "Database login") != 0) return -1;
      dba_report(req, DBA_REPORT_OK, "Database login successful");
      return 0;
    case DBA_SET_ENVIRONMENT: return dba_set_environment(req);
    default:
      req->status = -1;
      dba_report(req, DBA_REPORT_ERROR, "ERROR : No option a, A, d, D, r, R, h or U specified");
      return -1;
  }
}

int dba_main(int argc, char** argv, void (*module_init)(DbaRequest*)) {
  // With standard error closed there is nowhere to report, so the status is the only sign.
  if (fcntl(2, F_GETFD) == -1) return 2;
  if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    print_version(0);
    return 0;
  }
  // --help, and any other word of two dashes, before anything else: the
  // usage on standard output, or on standard error with status 1.
  if (argc == 2 && std::strncmp(argv[1], "--", 2) == 0) {
    // A request of its own, needed only because the module fills in its usage hook; no log is
    // opened and nobody is logged on.
    DbaRequest req;
    if (module_init) module_init(&req);
    bool help = std::strcmp(argv[1], "--help") == 0;
    dba_usage(&req, help ? stdout : stderr);
    return help ? 0 : 1;
  }
  // The argument vector may be empty or start with null, so a fixed name stands in.
  const char* program = argc > 0 && argv[0] ? argv[0] : "dba";
  const char* slash = std::strrchr(program, '/');
  log_set_progname(slash ? slash + 1 : program, LOG_STDERR);
  init_user();

  // The information-file layer reports through the tool.
  DriverHooks saved = drvhook::hooks();
  DriverHooks hooks;
  g_dbs_errno = 0;
  hooks.errno_var = &g_dbs_errno;
  hooks.new_message = layer_new;
  hooks.mesg = layer_mesg;
  hooks.flush_message = layer_flush;
  hooks.user_name = layer_user;
  driver_set_hooks(hooks);

  dba_log_open();
  DbaRequest req;
  if (module_init) module_init(&req);

  int result = 0;
  // Erasing is on here, since these arguments are the process's own command line.
  OptionResult options = read_options(&req, argc, argv, true);
  if (options == OptionResult::kFatal) {
    result = 2;
  } else if (options == OptionResult::kError) {
    result = 1;
  } else if (req.kind == DBA_USAGE && !(req.switches & DBA_BATCH)) {
    dba_usage(&req);
  } else if (req.switches & DBA_BATCH) {
    result = process_batch(&req);
  } else {
    // The status is 0 for success, 1 for a failed request and 2 for a file that could not be
    // opened.
    result = run_request(&req) == 0 ? 0 : 1;
  }

  // Comes before the request is cleared, because the module's log-off is handed that request.
  if ((req.state & DBA_LOGGED_ON) && req.module.logoff) req.module.logoff(&req);
  clear_request(&req);
  qdb_free_info_files();
  if (req.batch) fclose(req.batch);
  // A -q file is closed, but stdout is only flushed, since it belongs to the process and not to
  // this run.
  if (req.out && req.out != stdout)
    fclose(req.out);
  else if (req.out)
    fflush(req.out);
  dba_log_close();
  // Put back last, after the final call into the layer, so that its messages reach this tool's
  // hooks up to the end.
  driver_set_hooks(saved);
  return result;
}
