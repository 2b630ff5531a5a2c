// File-system built-ins by name. Names are resolved through the logical
// file names first (a kind-qualified name such as "F_SRC:name", ${VAR}
// references), then handed to the host layer; a name on another machine
// ("machine!path") goes to that machine's remote file server through the
// stream layer and never to a local file. Every failure stores the system's
// error number in the process's error variable e; none raises a run-time
// error.
#include "logic/mir/mir/builtins/bi_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/hal/hal.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_stream_int.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

constexpr int kLongPath = 1023;
constexpr int kShortPath = 256;
constexpr uint32_t kPathnameTrace = 0x400;  // debug_level bit: pathname logs its steps

void set_e(int value) { qput_lval(0, value); }

int ret_long(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}

// The candidate paths of a name: those of its logical names, or the name
// itself when it has none.
std::vector<std::string> candidates(const char* name) {
  std::vector<std::string> out;
  ExplodeState st{};
  char path[AL_EXPLODE_PATH];
  const int saved = errno;
  while (out.size() < 64 && _explode_fname("sopen", name, path, sizeof path, 0, &st) == 1) {
    out.push_back(path);
    errno = ENOENT;  // ask for the next one
  }
  errno = saved;
  if (out.empty()) out.push_back(name);
  return out;
}

// A resolved name: a local path, or a name on another machine.
struct Name {
  std::string path;
  bool remote = false;
};

// The path argument k (at most size - 1 characters) resolved: the first
// local candidate that exists, else the first candidate. A name with a
// machine ("machine!path") is remote as it stands, and so is a logical
// name whose first candidate is one; no local file is looked at for them.
Name name_arg(int k, int size) {
  std::vector<char> buf(static_cast<size_t>(size) + 1);
  bi_text_arg(vm_arg(k), buf.data(), size + 1);
  if (bi_remote_name(buf.data())) return {buf.data(), true};
  std::vector<std::string> list = candidates(buf.data());
  struct stat st {};
  for (const std::string& c : list)
    if (!bi_remote_name(c.c_str()) && lstat(c.c_str(), &st) == 0) return {c, false};
  return {list.front(), bi_remote_name(list.front().c_str())};
}

// A request on a remote name failed: the log says which name and why
// (without a remote file server on that machine: errno 2).
void remote_failed(const char* builtin, const Name& name) {
  if (name.remote) bi_remote_failed(builtin, name.path.c_str());
}

// 0 on success; else -1 with e set.
int32_t done(int rc) {
  if (rc < 0) {
    set_e(errno);
    return -1;
  }
  return 0;
}

// A copy or move by the stream layer when a side is remote, else by the
// host layer: its result.
int copy_or_move(const char* builtin, bool move) {
  Name from = name_arg(0, kLongPath);
  Name to = name_arg(1, kLongPath);
  errno = 0;
  if (!from.remote && !to.remote)
    return move ? HAL_mv(from.path.c_str(), to.path.c_str()) : HAL_cp(from.path.c_str(), to.path.c_str());
  int rc = move ? stream_mv(from.path.c_str(), to.path.c_str()) : stream_cp(from.path.c_str(), to.path.c_str());
  if (rc != 0)
    remote_failed(builtin, from.remote ? from : to);
  else
    errno = 0;  // what the connection's waits left behind is no error of the copy
  return rc;
}

int file_cp(int) {
  int rc = copy_or_move("file.cp", false);
  // A copy onto the file itself leaves it alone and counts as done (errno
  // says so).
  set_e(errno);
  return ret_long(rc == 0 ? 1 : (rc < 0 ? rc : -rc));
}

int file_mv(int) {
  int rc = copy_or_move("file.mv", true);
  if (rc != 0) set_e(errno);
  return ret_long(rc);
}

// A remote request's result (the stream layer's success value ok) as 0 or
// -1, with the log record of a failure.
int remote_done(const char* builtin, const Name& name, int rc, int ok) {
  if (rc == ok) return 0;
  remote_failed(builtin, name);
  return -1;
}

int file_rm(int) {
  Name name = name_arg(0, kLongPath);
  const char* path = name.path.c_str();
  return ret_long(done(name.remote ? remote_done("file.rm", name, stream_rm(path), 1) : HAL_rm(path)));
}

int file_chmod(int) {
  Name name = name_arg(0, kLongPath);
  const char* path = name.path.c_str();
  const int32_t mode = get_lval(vm_arg(1));
  return ret_long(done(name.remote ? remote_done("file.chmod", name, stream_chmod(path, mode), 0) : HAL_chmod(path, mode)));
}

int file_chown(int) {
  Name name = name_arg(0, kLongPath);
  const char* path = name.path.c_str();
  char owner[kLongPath + 1], group[kLongPath + 1];
  bi_text_arg(vm_arg(1), owner, sizeof owner);
  bi_text_arg(vm_arg(2), group, sizeof group);
  return ret_long(done(name.remote ? remote_done("file.chown", name, stream_chown(path, owner, group), 0)
                                   : HAL_chown(path, owner, group)));
}

// Makes the directory and any missing parents; one that exists is fine.
int mkdir_builtin(int) {
  Name name = name_arg(0, 255);
  const char* path = name.path.c_str();
  return ret_long(done(name.remote ? remote_done("mkdir", name, stream_mkdir(path), 1) : make_dir(path) < 0 ? -1 : 0));
}

int rmdir_builtin(int) {
  Name name = name_arg(0, kLongPath);
  const char* path = name.path.c_str();
  return ret_long(done(name.remote ? remote_done("rmdir", name, stream_rmdir(path), 1) : HAL_rmdir(path)));
}

// The status of a name: a trailing slash is dropped (not from "/").
int stat_of(const char* builtin, int k, struct stat* st) {
  Name name = name_arg(k, kShortPath - 1);
  std::string& path = name.path;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if ((name.remote ? remote_done(builtin, name, stream_stat(path.c_str(), st), 0) : stat(path.c_str(), st)) != 0) {
    int err = errno;
    set_e(err);
    return err;
  }
  return 0;
}

int file_stat(int argc) {
  struct stat st {};
  int rc = stat_of("file.stat", 0, &st);
  if (rc != 0) return ret_long(rc);
  const int32_t values[] = {static_cast<int32_t>(st.st_size), static_cast<int32_t>(st.st_ctime),
                            static_cast<int32_t>(st.st_mtime), static_cast<int32_t>(st.st_atime)};
  for (int i = 0; i < 4 && i + 1 < argc; ++i) put_lval(vm_arg(i + 1), values[i]);
  return ret_long(0);
}

int stat_info(int argc) {
  struct stat st {};
  int rc = stat_of("stat.info", 0, &st);
  if (rc != 0) return ret_long(rc);
  bi_store_stat(st, 1, argc);
  return ret_long(0);
}

int disk_info(int argc) {
  Name name = name_arg(0, kShortPath - 1);
  const char* path = name.path.c_str();
  int kind = 0;
  char volume[256] = "";
  uint32_t serial = 0;
  errno = 0;
  if (name.remote ? remote_done("disk.info", name, stream_diskinfo(path, &kind, volume, sizeof volume, &serial), 0) != 0
                  : HAL_diskinfo(path, &kind, volume, sizeof volume, &serial) != 0) {
    int err = errno != 0 ? errno : ENOENT;
    set_e(err);
    return ret_long(err);
  }
  if (argc > 1) put_lval(vm_arg(1), kind);
  if (argc > 2) put_sval(vm_arg(2), volume, -1);
  if (argc > 3) put_lval(vm_arg(3), static_cast<int32_t>(serial));
  return ret_long(0);
}

// ---- pathname ----------------------------------------------------------------

bool tracing() {
  char buf[32];
  if (al_getres_by_name("debug_level", buf, sizeof buf) != 1) return false;
  return (std::strtoul(buf, nullptr, 0) & kPathnameTrace) != 0;
}

// The list of logical names for a component name of a kind (D, M, O, P, S);
// false for another kind.
bool logical_list(char kind, const std::string& name, std::string* list) {
  const char* logical = nullptr;
  switch (kind) {
    case 'D': logical = "F_BRDD"; break;
    case 'M': logical = "F_MENU"; break;
    case 'O': logical = "F_OBJ"; break;
    case 'P': logical = "F_SRC"; break;
    case 'S': logical = "F_FORM"; break;
    default: return false;
  }
  const std::string l = logical;
  if ((kind == 'M' || kind == 'S') && !name.empty() && name.size() <= 16) {
    // Menus and forms: the name padded to 15 characters and followed by 0
    // first, then the plain name.
    std::string padded = name;
    if (padded.size() < 15) padded.resize(15, ' ');
    *list = l + ":" + padded + "0;" + l + ":" + name;
  } else if (kind == 'O' && !name.empty() && name[0] == 'r') {
    char buf[8] = "2";
    al_getres_by_name("language", buf, sizeof buf);
    *list = l + ":" + name + ";" + l + ":" + name + "0;" + l + ":" + name + (buf[0] ? buf[0] : '2');
  } else {
    *list = l + ":" + name;
  }
  return true;
}

int pathname(int argc) {
  char name[33], kind[33];
  bi_text_arg(vm_arg(0), name, sizeof name);
  bi_text_arg(vm_arg(1), kind, sizeof kind);
  Symbol* out = argc > 2 ? vm_arg(2) : nullptr;
  std::string list;
  if (!logical_list(kind[0], name, &list)) {
    if (out != nullptr) put_sval(out, name, -1);
    return ret_long(-1);
  }
  const bool trace = tracing();
  ExplodeState st{};
  char path[AL_EXPLODE_PATH];
  std::string first, last;
  int err = ENOENT;
  bool any = false;
  errno = 0;
  while (_explode_fname("pathname", list.c_str(), path, sizeof path, 0, &st) == 1) {
    any = true;
    if (first.empty()) first = path;
    last = path;
    errno = 0;
    // A candidate on another machine is opened through its remote file
    // server, never as a local file.
    bool opened = false;
    if (bi_remote_name(path)) {
      AlStream* s = kelo_sopen(path, "r");
      opened = s != nullptr && sclose(s) == 0;
    } else if (FILE* f = std::fopen(path, "r")) {
      opened = std::fclose(f) == 0;
    }
    if (opened) {
      if (trace) log_mesg(__FILE__, __LINE__, "pathname", 0, "fil_pathname(%s:%s), oke\n", kind, name);
      if (out != nullptr) put_sval(out, path, -1);
      return ret_long(0);
    }
    err = errno;
    if (trace) log_mesg(__FILE__, __LINE__, "pathname", 0, "fil_pathname(%s:%s), not found errno %d\n", kind, name, err);
    errno = err;  // tells the expansion why this candidate failed
  }
  if (!any) {
    if (trace) log_mesg(__FILE__, __LINE__, "pathname", 0, "fil_pathname(%s), not found in fd-file\n", name);
    err = ENOENT;
  }
  if (out != nullptr) put_sval(out, err == ENOENT ? first.c_str() : last.c_str(), -1);
  set_e(err);
  return ret_long(err);
}

}  // namespace

const ExecBuiltin files_builtins_rows[] = {
    {"file.cp", file_cp},     {"file.mv", file_mv},     {"file.rm", file_rm},       {"file.chmod", file_chmod},
    {"file.chown", file_chown}, {"mkdir", mkdir_builtin}, {"rmdir", rmdir_builtin}, {"file.stat", file_stat},
    {"stat.info", stat_info}, {"disk.info", disk_info}, {"pathname", pathname},
};
const ExecBuiltinTable files_builtins = files_builtins_rows;
