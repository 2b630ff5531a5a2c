// Writers of the DBMS configuration files and of the database resource file
// that the administration tools create when a database is set up. Lines are
// written through the base library's streams.
#include "db/lib/adm/dbadm_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

std::string g_root;
// The flag keeps a root set to the empty text apart from none set: the first makes
// dbadmMakeKseLibDir fail, the second falls back to get_kse().
bool g_root_set = false;

std::string root() { return g_root_set ? g_root : std::string(get_kse()); }

std::string path_of(const char* directory, const char* file) {
  return root() + "/" + "lib" + "/" + (directory ? directory : "") + "/" + (file ? file : "");
}

// Writes `text` to the file at path, replaced (create) or appended; a new
// file gets `mode` (the process's umask is not touched).
int write_text(const std::string& path, const std::string& text, bool create, mode_t mode) {
  // O_NOFOLLOW refuses a symbolic link as the file itself. The mode counts just when open creates
  // the file; an existing one keeps its own.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (create ? O_TRUNC : O_APPEND);
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) return -1;
  AlStream* s = sdopen(fd, create ? "wt+" : "at+");
  if (!s) {
    close(fd);
    return -1;
  }
  // The stream is closed even after a failed write, and the result of the close counts, since a
  // write error may first show there.
  int w = sputs(text.c_str(), s);
  int c = sclose(s);
  return (w < 0 || c != 0) ? -1 : 0;
}

int write_line(const char* directory, const char* file, const std::string& line, bool create, mode_t mode) {
  if (dbadmMakeKseLibDir(directory) != 0) return -1;
  return write_text(path_of(directory, file), line, create, mode);
}

// A null field becomes an empty one, since building a std::string from null is undefined.
const char* text(const char* s) { return s ? s : ""; }

}  // namespace

void dbadmSetKseRoot(const char* r) {
  g_root = r ? r : "";
  g_root_set = r != nullptr;
}

int dbadmMakeKseLibDir(const char* directory) {
  std::string r = root();
  struct stat st;
  // The root itself is not made here: a missing or empty one, or a plain file, is a failure.
  if (r.empty() || stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  std::string lib = r + "/lib";
  if (make_dir(lib.c_str()) < 0) return -1;
  if (directory && *directory && make_dir((lib + "/" + directory).c_str()) < 0) return -1;
  return 0;
}

int dbadmGroupsFileCreate(const char* directory, const char* file, const char* group, const char* stored_password) {
  return write_line(directory, file, std::string(text(group)) + ":" + text(stored_password) + "\n", true, 0600);
}

int dbadmGroupsFileAppend(const char* directory, const char* file, const char* group, const char* stored_password) {
  return write_line(directory, file, std::string(text(group)) + ":" + text(stored_password) + "\n", false, 0600);
}

int dbadmUsersFileCreate(const char* directory, const char* file, const char* user, const char* login,
                         const char* stored_password, const char* group) {
  return write_line(directory, file,
                    std::string(text(user)) + ":" + text(login) + ":" + text(stored_password) + ":" + text(group) + "\n",
                    true, 0600);
}

int dbadmUsersFileAppend(const char* directory, const char* file, const char* user, const char* login,
                         const char* stored_password, const char* group) {
  return write_line(directory, file,
                    std::string(text(user)) + ":" + text(login) + ":" + text(stored_password) + ":" + text(group) + "\n",
                    false, 0600);
}

// Tables t, companies c and a null rest give the line "t:c:", with the last field empty.
int dbadmDriverConfigFileCreate(const char* directory, const char* file, const char* tables, const char* companies,
                                const char* rest) {
  return write_line(directory, file, std::string(text(tables)) + ":" + text(companies) + ":" + text(rest) + "\n", true,
                    0644);
}

int dbadmDriverConfigFileAppend(const char* directory, const char* file, const char* tables, const char* companies,
                                const char* rest) {
  return write_line(directory, file, std::string(text(tables)) + ":" + text(companies) + ":" + text(rest) + "\n",
                    false, 0644);
}

// ---- database resources

namespace {

constexpr size_t kMaxResources = 500;

// A deleted entry stays in place under the name "-", so the others keep their order in the file; a
// later put of a new name takes the slot.
struct Entry {
  std::string name;  // "-" when unused
  std::string value;
};
std::vector<Entry> g_table;
bool g_ready = false;

std::string resource_path() { return root() + "/lib/defaults/db_resource"; }

// The table starts with the lines of the existing file, so that a put keeps them.
void setup() {
  if (g_ready) return;
  // Set before the file is read: when it cannot be opened, the table starts empty and the file is
  // not tried again until dbadmResourceReset.
  g_ready = true;
  g_table.clear();
  AlStream* s = kelo_sopen(resource_path().c_str(), "rt");
  if (!s) return;
  std::string all;
  char buf[4096];
  int n;
  while ((n = sread_blok(buf, sizeof buf, s)) > 0) all.append(buf, static_cast<size_t>(n));
  sclose(s);
  for (size_t pos = 0; pos < all.size();) {
    size_t nl = all.find('\n', pos);
    // A last line without a newline runs to the end of the text.
    std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? all.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    // The first colon splits the line: a:b:c gives the name a and the value b:c.
    if (g_table.size() < kMaxResources) g_table.push_back(Entry{line.substr(0, colon), line.substr(colon + 1)});
  }
}

// The first match wins. The pointer leads into g_table, so it must not be kept across a push_back
// or a reset.
Entry* find(const char* name) {
  for (Entry& e : g_table)
    if (e.name == name) return &e;
  return nullptr;
}

int rewrite() {
  std::string text;
  for (const Entry& e : g_table)
    if (e.name != "-") text += e.name + ":" + e.value + "\n";
  if (dbadmMakeKseLibDir("defaults") != 0) return -1;
  return write_text(resource_path(), text, true, 0644);
}

int give(const std::string& value, char* out, size_t size) {
  // The terminator counts: a value of three characters needs four bytes. When it does not fit, out
  // is left untouched.
  if (!out || value.size() + 1 > size) return -1;
  memcpy(out, value.c_str(), value.size() + 1);
  return 0;
}

}  // namespace

int dbadmResourcePut(const char* name, const char* value) {
  // These names would not survive the file: a colon would end the name early at the next read, a
  // newline would split the line, and "-" marks an unused entry. A value may hold colons.
  if (!name || !*name || strcmp(name, "-") == 0 || strchr(name, ':') || strchr(name, '\n')) return -1;
  if (value && strchr(value, '\n')) return -1;  // one line per resource
  setup();
  if (Entry* e = find(name)) {
    e->value = text(value);
  } else {
    // A free slot is taken before the table grows, so a full table still accepts a new name after
    // a delete.
    Entry* unused = find("-");
    if (unused) {
      *unused = Entry{name, text(value)};
    } else {
      if (g_table.size() >= kMaxResources) return -1;
      g_table.push_back(Entry{name, text(value)});
    }
  }
  return rewrite();
}

int dbadmResourceGet(const char* name, char* out, size_t size) {
  setup();
  Entry* e = name ? find(name) : nullptr;
  if (!e || e->name == "-") {
    if (out && size) out[0] = 0;
    return 1;
  }
  return give(e->value, out, size);
}

int dbadmResourceDelete(const char* name, char* out, size_t size) {
  setup();
  Entry* e = name ? find(name) : nullptr;
  if (!e || e->name == "-") {
    if (out && size) out[0] = 0;
    return 1;
  }
  // The value is copied before the entry is cleared. The entry goes even when the value does not
  // fit and -1 is returned.
  int r = give(e->value, out, size);
  *e = Entry{"-", ""};
  return r;
}

void dbadmResourceReset() {
  // The next put, get or delete reads the file again.
  g_table.clear();
  g_ready = false;
}
