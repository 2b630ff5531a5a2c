// Readers of the driver information files, each file read whole once and
// kept until the driver detaches, and the line scanners of their formats:
//   users file:  user:login:<32-character stored password>:group
//   groups file: group:<32-character stored password>
//   parameter files: [{users}]tables:companies:objects:... (backslash at a
//   line's end continues it; a tab counts as a blank)
#include "db/lib/qdb/qdb_info.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info_int.h"
#include "general/lib/al_1/crypt/al_decrypt.h"

using qdbinfo::fail;
using qdbinfo::fmt;

namespace {

// Answers lookups in the information files by moving a pointer through cached text. A public
// reader settles the file format through decide where two formats exist, has load fill the cache,
// and finds its line with find_param_line, find_single_row_line or find_keyed_line. The scanners
// then take one field after another, so their call order has to follow the field order of the
// line. Caches, format modes, the extraction position and the server record are file-wide state
// shared by the calls. The parameter readers return -1 until qdb_set_server_info has supplied a
// record.
enum FileKind { kUsers, kGroups, kObsolete, kStorage, kDriver, kFileKinds };

struct Cache {
  bool loaded = false;
  std::string text;
};
Cache g_cache[kFileKinds];

QdbServerInfo* g_server = nullptr;

enum class Mode { Undecided, New, Obsolete };
// Each reader settles its format separately, so driver parameters can come from the new file while
// storage texts still come from the combined one.
Mode g_driver_mode = Mode::Undecided;
Mode g_storage_mode = Mode::Undecided;
Mode g_single_mode = Mode::Undecided;

// the iteration position of qdb_extract_name
int g_extract_kind = -1;
// An offset rather than a pointer, since the cached text can be replaced between two calls; npos
// means that no iteration is running.
size_t g_extract_pos = std::string::npos;


// Loads a file whole into its cache (sql_read_file); parameter files are
// joined. A file that cannot be read is cached as the empty text.
int load(FileKind kind, const std::string& path) {
  Cache& c = g_cache[kind];
  if (c.loaded) return 0;
  // Marked before the open, so a missing file is tried and reported once: the first call returns
  // -1, later ones return 0 and search an empty text until the cache is dropped.
  c.loaded = true;
  c.text.clear();
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return fail("Info file", fmt("Cannot read file '%s': errno %d.", path.c_str(), errno), 514);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) c.text.append(buf, n);
  bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) c.text.clear();
  // a zero byte would end the text early
  size_t z = c.text.find('\0');
  if (z != std::string::npos) c.text.erase(z);
  // Joining puts two characters in place of two, so the length stays and the string's own buffer
  // can be edited. Users and groups texts keep their backslashes and tabs.
  if (kind == kObsolete || kind == kStorage || kind == kDriver) join_lines(c.text.data());
  return 0;
}

// ---- line scanners over a position in a cached text

bool at_field_end(const char* p) { return *p == ':' || *p == '\n' || *p == '\0'; }
void skip_blanks(const char*& p) {
  while (*p == ' ') ++p;
}
// one entry of a comma list, up to ',' or the end of the field
std::string entry(const char*& p, char stop = ':') {
  // Leading blanks are the caller's to skip; trailing ones are cut here. The pointer stays on the
  // ',' or the stop character, which the caller has to step over.
  const char* b = p;
  while (*p != ',' && *p != stop && *p != '\n' && *p != '\0') ++p;
  std::string e(b, p);
  while (!e.empty() && e.back() == ' ') e.pop_back();
  return e;
}
// past the ':' that ends a field; false at the line's end
bool end_field(const char*& p) {
  while (!at_field_end(p)) ++p;
  if (*p != ':') return false;
  ++p;
  return true;
}

// A line without a '{' list is open to every user. Otherwise the whole list is read even after a
// match, so that p ends behind the '}' where the table field begins.
int sql_scan_user(const char*& p, const char* user, int strict) {
  (void)strict;
  if (*p != '{') return 1;
  ++p;
  bool match = false;
  while (*p && *p != '}' && *p != '\n') {
    skip_blanks(p);
    std::string e = entry(p, '}');
    if (e == user) match = true;
    if (*p == ',') ++p;
  }
  if (*p == '}') ++p;
  return match ? 1 : 0;
}

int sql_scan_table(const char*& p, const char* table, int strict) {
  skip_blanks(p);
  bool match = false;
  size_t len = strlen(table);
  while (!at_field_end(p)) {
    skip_blanks(p);
    std::string e = entry(p);
    if (e == table) match = true;
    if (strict == 2) {
      if (e == "*") match = true;
      // An entry of exactly 2 or 5 characters is also a prefix: "ab" takes table "abq" and "abcde"
      // takes "abcdefg", while "tab" with its 3 characters does not take "tabx".
      if ((e.size() == 2 || e.size() == 5) && len >= e.size() && strncmp(table, e.c_str(), e.size()) == 0) match = true;
    }
    if (*p == ',') ++p;
  }
  // end_field runs first, so p moves on to the next field whether or not the table matched. A line
  // that stops here without a ':' counts as no match.
  return end_field(p) && match ? 1 : 0;
}

int sql_scan_cnum(const char*& p, int company, int strict) {
  (void)strict;
  skip_blanks(p);
  bool match = at_field_end(p);  // empty: every company
  while (!at_field_end(p)) {
    skip_blanks(p);
    std::string e = entry(p);
    if (e == "*") match = true;
    // The digit test comes before atoi, which would turn a word into 0 and so match company 0.
    // Entries of more than three digits are ignored.
    if (!e.empty() && e.size() <= 3 && e.find_first_not_of("0123456789") == std::string::npos && atoi(e.c_str()) == company)
      match = true;
    if (*p == ',') ++p;
  }
  return end_field(p) && match ? 1 : 0;
}

int sql_scan_object(const char*& p, const char* object, int strict) {
  (void)strict;
  skip_blanks(p);
  // An empty object field matches any object, the table as well as its indexes.
  bool match = at_field_end(p);
  bool want_index = object[0] == 'I';
  while (!at_field_end(p)) {
    skip_blanks(p);
    std::string e = entry(p);
    if (e == "*") match = true;
    if (e == "T" && strcmp(object, "T") == 0) match = true;
    if (e == "I" && want_index) match = true;
    // The index numbers are compared as whole numbers: entry "I2" against object "I12" compares 2
    // with 12 and fails. The digit test refuses an entry such as "I2x", which atoi would also read
    // as 2.
    if (e.size() > 1 && e[0] == 'I' && want_index && atoi(e.c_str() + 1) == atoi(object + 1) &&
        e.find_first_not_of("0123456789", 1) == std::string::npos)
      match = true;
    if (*p == ',') ++p;
  }
  return end_field(p) && match ? 1 : 0;
}

void sql_skip_field(const char*& p) { end_field(p); }
bool sql_skip_field_end(const char*& p) { return end_field(p); }

// An empty field leaves *value as the caller set it, and a null value just passes the field. The
// pointer ends behind the ':' or stays at the line's end, where a further scan finds another empty
// field.
void sql_scan_number(const char*& p, int32_t* value, int base) {
  skip_blanks(p);
  const char* b = p;
  while (!at_field_end(p)) ++p;
  std::string field(b, p);
  while (!field.empty() && field.back() == ' ') field.pop_back();
  if (!field.empty() && value) *value = static_cast<int32_t>(strtol(field.c_str(), nullptr, base));
  if (*p == ':') ++p;
}
// Base 0 lets the prefix choose the notation: "0x10" gives 16, "0010" is octal and gives 8, "7"
// gives 7. The refresh time below is read as decimal only.
void sql_scan_idxopt(const char*& p, int32_t* v) { sql_scan_number(p, v, 0); }
void sql_scan_refresh(const char*& p, int32_t* v) { sql_scan_number(p, v, 10); }

// The rest of the line into out; false when it does not fit.
bool sql_copy_rest(const char* p, char* out, size_t size) {
  const char* e = p;
  while (*e && *e != '\n') ++e;
  size_t n = static_cast<size_t>(e - p);
  // One byte is kept for the closing zero, so 63 characters are the longest text for a buffer of
  // 64. Nothing is written when the text does not fit.
  if (!out || n + 1 > size) return false;
  memcpy(out, p, n);
  out[n] = 0;
  return true;
}

void next_line(const char*& p) {
  while (*p && *p != '\n') ++p;
  if (*p == '\n') ++p;
}
bool comment(const char* p) { return *p == '#' || *p == '\n'; }

std::string lookup_name(const char* table) {
  std::string t = table ? table : "";
  // Only the first letter of the name asked for is lowered, "Xyz" to "xyz"; the entries in the
  // file are compared as written.
  if (!t.empty() && isupper(static_cast<unsigned char>(t[0]))) t[0] = static_cast<char>(tolower(t[0]));
  return t;
}

const char* current_user() { return drvhook::user_name(); }

Mode decide(Mode* mode, const std::string& new_path, const std::string& old_path, const char* what) {
  // The first decision stands, even if the new file appears or vanishes later, until
  // qdb_reset_format_modes.
  if (*mode != Mode::Undecided) return *mode;
  bool log = g_server && (g_server->log_mode & 0x200);
  if (!new_path.empty() && access(new_path.c_str(), R_OK) == 0) {
    *mode = Mode::New;
    if (log) drvhook::debug("\nReading %s parameters from '%s'", what, new_path.c_str());
  } else {
    *mode = Mode::Obsolete;
    if (log) drvhook::debug("\nReading %s parameters from '%s' (obsolete)", what, old_path.c_str());
  }
  return *mode;
}

// First matching line of a parameter file: the position after its object field.
const char* find_param_line(const std::string& text, const char* table, int company, const char* object) {
  std::string t = lookup_name(table);
  for (const char* p = text.c_str(); *p; next_line(p)) {
    if (comment(p)) continue;
    // The scanners move a copy, so that a line failing halfway leaves p at its start for
    // next_line. The first line to pass all four tests wins, which is why a catch-all line such as
    // "*::T,I::1:99" belongs below the specific ones.
    const char* q = p;
    if (sql_scan_user(q, current_user(), 2) && sql_scan_table(q, t.c_str(), 2) && sql_scan_cnum(q, company, 2) &&
        sql_scan_object(q, object, 2))
      return q;
  }
  return nullptr;
}

const char* find_single_row_line(const std::string& text) {
  for (const char* p = text.c_str(); *p; next_line(p)) {
    if (comment(p)) continue;
    const char* q = p;
    if (!sql_scan_user(q, current_user(), 2)) continue;
    // The table and company fields are passed unread, so the first line for this user whose object
    // field takes "T" is used whatever table it names.
    sql_skip_field(q);
    sql_skip_field(q);
    if (sql_scan_object(q, "T", 2)) return q;
  }
  return nullptr;
}

}  // namespace

// Only the pointer is kept, so the record has to outlive the readers' use of it.
void qdb_set_server_info(QdbServerInfo* info) { g_server = info; }

char* join_lines(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p == '\\' && p[1] == '\n') {
      p[0] = ' ';
      p[1] = ' ';
      ++p;
    } else if (*p == '\t') {
      *p = ' ';
    }
  }
  return text;
}

// Returns 0 also when no line matches, with both values untouched, so callers preset their
// defaults. -1 means that there is no server record or that loading the file failed.
int qdb_get_driver_param(const char* table, int company, const char* object, int32_t* idxopt, int32_t* refresh) {
  if (!g_server) return -1;
  Mode m = decide(&g_driver_mode, g_server->driver_param_path, g_server->storage_path, "driver");
  if (m == Mode::New) {
    if (load(kDriver, g_server->driver_param_path) != 0) return -1;
    const char* q = find_param_line(g_cache[kDriver].text, table, company, object);
    if (!q) return 0;
    // One field lies between the object and the index optimisation; a line that ends before it
    // changes nothing.
    if (!sql_skip_field_end(q)) return 0;
    sql_scan_idxopt(q, idxopt);
    sql_scan_refresh(q, refresh);
    return 0;
  }
  // With neither value wanted, the combined file need not be read.
  if (!idxopt && !refresh) return 0;
  if (load(kObsolete, g_server->storage_path) != 0) return -1;
  const char* q = find_param_line(g_cache[kObsolete].text, table, company, object);
  if (!q || !sql_skip_field_end(q)) return 0;
  sql_scan_idxopt(q, idxopt);
  sql_scan_refresh(q, refresh);
  return 0;
}

namespace {

// The storage text of the first line `table` names (null: the single-row
// table's line) into out, from the file the reader's format mode chose.
int storage_text(Mode* mode, const char* table, int company, const char* object, char* out, size_t size) {
  if (!g_server || !out || size == 0) return -1;
  out[0] = 0;
  Mode m = decide(mode, g_server->storage_param_path, g_server->storage_path, "storage");
  FileKind kind = m == Mode::New ? kStorage : kObsolete;
  const std::string& path = m == Mode::New ? g_server->storage_param_path : g_server->storage_path;
  if (load(kind, path) != 0) return -1;
  const char* q = table ? find_param_line(g_cache[kind].text, table, company, object)
                        : find_single_row_line(g_cache[kind].text);
  if (!q) return 0;
  // The combined file has three more fields before the storage text, which the new file puts right
  // behind the object. In "tab:*:T:skip:12:34:T_SPACE old" these steps pass "skip", 12 and 34 and
  // leave "T_SPACE old".
  if (kind == kObsolete) {
    if (!sql_skip_field_end(q)) return 0;
    sql_scan_idxopt(q, nullptr);
    sql_scan_refresh(q, nullptr);
  }
  if (!sql_copy_rest(q, out, size)) {
    // Emptied again, so that a caller who ignores the -1 finds no text.
    out[0] = 0;
    return fail("Storage", fmt("Storage text for table '%s' in '%s' is longer than %zu characters.",
                               table ? table : "(single row)", path.c_str(), size - 1));
  }
  return 0;
}

}  // namespace

int qdb_get_storage_param(const char* table, int company, const char* object, char* out, size_t size) {
  // A null table becomes an empty name here, because storage_text takes null as the request for
  // the single-row table.
  return storage_text(&g_storage_mode, table ? table : "", company, object, out, size);
}

int qdb_get_storage_param_for_single_row_table(char* out, size_t size) {
  return storage_text(&g_single_mode, nullptr, 0, "T", out, size);
}

int qdb_table_storage_params(const char* table, int company, int indexes, QdbStorageParams* out) {
  if (qdb_get_driver_param(table, company, "T", &out->table_idxopt, &out->refresh) != 0) return -1;
  // Each index starts with the table's value, and the loop overwrites it only where a line for
  // that index gives one. A count of zero or less leaves the list empty.
  out->index_idxopt.assign(indexes > 0 ? static_cast<size_t>(indexes) : 0, out->table_idxopt);
  for (int i = 1; i <= indexes; ++i) {
    std::string object = 'I' + std::to_string(i);
    if (qdb_get_driver_param(table, company, object.c_str(), &out->index_idxopt[i - 1], nullptr) != 0) return -1;
  }
  return 0;
}

// ---- users and groups

namespace {

// Exactly 32 characters of a stored password at p, descrambled into out.
bool take_password(const char*& p, char out[33]) {
  char stored[33];
  // The password is counted off, not searched for its end, so a ':' within the 32 characters does
  // not cut it. On a short line p stays where it was.
  for (int i = 0; i < 32; ++i) {
    if (p[i] == '\0' || p[i] == '\n') return false;
    stored[i] = p[i];
  }
  stored[32] = 0;
  p += 32;
  memset(out, 0, 33);
  descramble_info_text(stored, out);
  memset(stored, 0, sizeof stored);
  return true;
}

// the line of `key` followed by ':' in a cached text, or null
const char* find_keyed_line(const std::string& text, const char* key) {
  size_t n = strlen(key);
  for (const char* p = text.c_str(); *p; next_line(p)) {
    if (comment(p)) continue;
    // The ':' right behind the key makes it match whole names only: "kel" does not find the line
    // of "kelo". The result points behind that ':'.
    if (strncmp(p, key, n) == 0 && p[n] == ':') return p + n + 1;
  }
  return nullptr;
}

// The next member of `group` from position p of the users text: its login,
// or false at the end of the text.
bool qdb_next_group_member(const char*& p, const std::string& group, std::string* login) {
  for (; *p; next_line(p)) {
    if (comment(p)) continue;
    const char* q = p;
    // Each continue drops a malformed line quietly and goes on with the next, since p still stands
    // at the line's start.
    if (!end_field(q)) continue;  // user name
    const char* b = q;
    while (!at_field_end(q)) ++q;
    std::string l(b, q);
    if (*q != ':') continue;
    ++q;
    if (l.compare(0, 4, "ops$") == 0) {
      if (!end_field(q)) continue;  // a password of any length
    } else {
      int i = 0;
      while (i < 32 && q[i] && q[i] != '\n') ++i;
      // Exactly 32 characters and then a ':' are needed, so the group name begins 33 characters
      // on.
      if (i < 32 || q[32] != ':') continue;
      q += 33;
    }
    b = q;
    while (!at_field_end(q)) ++q;
    std::string g(b, q);
    // A login equal to the group's own name is not counted as a member.
    if (g == group && l != group) {
      *login = l;
      // p moves past this line before returning, so that the next call goes on behind the member
      // just found.
      next_line(p);
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns 1 when the user is found, 2 when the user is not listed or the text is empty, and -1
// after a failure. With gi given, its member list is reset first, which makes qdb_get_group_info
// build it anew for the group named here.
int qdb_get_user_info(const char* users_path, const char* user, QdbUserInfo* ui, QdbGroupInfo* gi) {
  if (gi) {
    gi->members.clear();
    gi->members_built = false;
  }
  if (load(kUsers, users_path) != 0) return -1;
  const std::string& text = g_cache[kUsers].text;
  if (text.empty()) return 2;
  const char* p = find_keyed_line(text, user);
  if (!p) return 2;
  const char* b = p;
  while (!at_field_end(p)) ++p;
  std::string login(b, p);
  char password[33];
  bool ok = *p == ':';
  if (ok) ++p;
  ok = ok && take_password(p, password) && *p == ':';
  std::string group;
  if (ok) {
    b = ++p;
    while (!at_field_end(p)) ++p;
    group.assign(b, p);
    ok = !group.empty();
  }
  if (!ok) return fail("Format User", fmt("Format problem in users file '%s'.", users_path));
  // The login, the password and the group name are handed over only once the whole line has proved
  // well formed.
  ui->login = login;
  memcpy(ui->password, password, sizeof password);
  memset(password, 0, sizeof password);
  if (gi) gi->name = group;
  return 1;
}

int qdb_get_group_info(const char* groups_path, const char* users_path, const char* group, QdbGroupInfo* gi,
                       char quote) {
  // An empty users_path means that the members come from whatever users text is already cached.
  if (users_path && *users_path && load(kUsers, users_path) != 0) return -1;
  if (load(kGroups, groups_path) != 0) return -1;
  const char* p = find_keyed_line(g_cache[kGroups].text, group);
  if (!p) return 2;
  char password[33];
  if (!take_password(p, password) || !(*p == ':' || *p == '\n' || *p == '\0'))
    return fail("Format Group", fmt("Format problem in groups file '%s'.", groups_path));
  memcpy(gi->password, password, sizeof password);
  memset(password, 0, sizeof password);
  gi->name = group;
  // A list already built is kept; qdb_get_user_info clears the flag when the user is looked up
  // again.
  if (!gi->members_built) {
    std::string list;
    std::string login;
    const char* u = g_cache[kUsers].text.c_str();
    while (qdb_next_group_member(u, group, &login)) {
      if (quote)
        list += std::string(1, quote) + login + std::string(1, quote) + ",";
      else
        list += login + ",";
    }
    if (!list.empty()) list.pop_back();
    gi->members = list;
    gi->members_built = true;
  }
  return 1;
}

int qdb_get_security_info(QdbServerInfo* info) {
  qdb_set_server_info(info);
  if (!info->user) info->user = new QdbUserInfo;
  if (!info->group) info->group = new QdbGroupInfo;
  const char* user = drvhook::user_name();
  // The user comes first: this call loads the users text and names the group. That is why the
  // group lookup below can pass an empty users path.
  int r = qdb_get_user_info(info->users_path.c_str(), user, info->user, info->group);
  if (r < 0) return -1;
  if (r == 2)
    return fail("Security", fmt("User '%s' not specified in file '%s'.", user, info->users_path.c_str()), 514);
  std::string group = info->group->name;
  r = qdb_get_group_info(info->groups_path.c_str(), "", group.c_str(), info->group, info->quote);
  if (r < 0) return -1;
  if (r == 2)
    return fail("Security", fmt("Group '%s' not specified in file '%s'.", group.c_str(), info->groups_path.c_str()),
                514);
  if (info->log_mode & 0x80) {
    drvhook::debug("\nUser '%s' logs on as '%s' and belongs to group %s.", user, info->user->login.c_str(),
                   group.c_str());
    drvhook::debug("\nUser list of group '%s' : '%s'\n", group.c_str(), info->group->members.c_str());
  }
  return 0;
}

void qdb_free_info_files() {
  for (Cache& c : g_cache) {
    c.loaded = false;
    c.text.clear();
  }
  // The saved position belongs to the dropped text, so the iteration ends with it. The format
  // decisions stay.
  g_extract_kind = -1;
  g_extract_pos = std::string::npos;
}

void qdb_reset_format_modes() {
  g_driver_mode = g_storage_mode = g_single_mode = Mode::Undecided;
}

// Deletes the two records that qdb_get_security_info allocated, so they must come from new.
// Setting the pointers to null lets a second call pass and a later qdb_get_security_info allocate
// again.
void qdb_remove_security_info(QdbServerInfo* info) {
  if (info) {
    if (info->user) memset(info->user->password, 0, sizeof info->user->password);
    if (info->group) memset(info->group->password, 0, sizeof info->group->password);
    delete info->user;
    delete info->group;
    info->user = nullptr;
    info->group = nullptr;
  }
  qdb_free_info_files();
}

// Gives the first field of each line in turn: 1 with a name, 2 at the end, -1 on failure. A
// restart of 1 begins at the top. There is one position for both files, so starting on one ends an
// iteration over the other.
int qdb_extract_name(const char* path, int which, int restart, char* out, size_t size) {
  FileKind kind = which == 1 ? kUsers : kGroups;
  if (restart == 1) {
    if (load(kind, path) != 0) return -1;
    g_extract_kind = kind;
    g_extract_pos = 0;
  }
  if (g_extract_kind != kind || g_extract_pos == std::string::npos) return 2;
  const std::string& text = g_cache[kind].text;
  // drop_user_caches can empty the text while the position remains; the limit keeps the pointer
  // within the text, and the call then reports the end.
  const char* p = text.c_str() + std::min(g_extract_pos, text.size());
  while (*p && comment(p)) next_line(p);
  if (!*p) {
    g_extract_pos = std::string::npos;
    return 2;
  }
  const char* b = p;
  while (!at_field_end(p)) ++p;
  std::string name(b, p);
  next_line(p);
  // Moved on before the size test, so a name too long for out gives -1 once and the next call
  // returns the name after it.
  g_extract_pos = static_cast<size_t>(p - text.c_str());
  if (!out || name.size() + 1 > size) return -1;
  memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

namespace {
const char* quoted(std::string* buf, const char* name) {
  char q = g_server ? g_server->quote : 0;
  *buf = q ? std::string(1, q) + name + std::string(1, q) : std::string(name);
  return buf->c_str();
}
}  // namespace

const char* mk_db_tname(const char* name) {
  // The result lasts until the next call of this same function; mk_db_tname2 has its own buffer,
  // so one result of each can stand in one statement.
  static std::string buf;
  return quoted(&buf, name);
}

const char* mk_db_tname2(const char* name) {
  static std::string buf;
  return quoted(&buf, name);
}

namespace qdbinfo {

// The constant -1 lets callers report and return in one statement. A code of 0 leaves the driver's
// error code as it was.
int fail(const char* keyword, const std::string& text, int32_t code) {
  if (code) drvhook::set_errno(code);
  drvhook::new_message(__FILE__, __LINE__, keyword);
  // The text goes through "%s", so a percent sign in a path is not taken as a format.
  drvhook::mesg("%s", text.c_str());
  drvhook::flush_message(__FILE__, __LINE__);
  return -1;
}

std::string fmt(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  // Longer texts are cut to 4095 characters.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

void drop_user_caches() {
  // A fresh Cache has loaded set to false, which makes the next load read the file again. The
  // parameter texts stay cached.
  g_cache[kUsers] = Cache{};
  g_cache[kGroups] = Cache{};
}

}  // namespace qdbinfo
