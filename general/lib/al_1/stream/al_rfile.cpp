// Remote files: the connections to remote file servers, the request
// protocol, the streams of remote files, and the file operations by name
// on local and remote names.
//
// Every request starts with a short code; names travel as the part behind
// the "!" with a NUL; the output is flushed after each request and the
// reply read at once. Every reply starts with a short status (0 success,
// else the errno to set), except where noted. Integers are big-endian.
//
//   code request        fields sent                       reply after status 0
//   100  open           name, short flags, short mode*    (before the status:
//                                                         expanded name) short id
//   101  close          short id                          -
//   102  read           short id, long count              long n (0..count), n bytes
//   103  write          short id, long count, the bytes   long n (0..count)
//   104  seek           short id, long offset, short whence  long position (>= 0)
//   105  access         name, short mode                  -
//   106  make directory name                              -
//   107  status         name                              status record
//   108  status of file short id                          status record
//   109  remove file    name                              -
//   111/112/113 lock, unlock, test lock: short id, short type, long offset,
//                       long length                       - (113: short, also
//                                                         after a failing status)
//   115  change mode    name, short mode                  -
//   116  move           source, destination               -
//   117  remove dir     name                              -
//   119  change owner   name, owner, group                -
//   120  open dir       name                              short dir id
//   121  open tree      name, long depth                  short dir id
//   122  next entry     short dir id, short filter        (no status) name ("" at
//                                                         the end), short kind,
//                                                         long value 1, long value 2
//   123  rewind dir     short dir id                      -
//   124  close dir      short dir id                      -
//   125  disk info      name                              volume name, short kind,
//                                                         long serial
//   126  copy           source, destination               -
//   127  quit           -                                 no reply
//   128  binary test    short id                          short answer
//   * the mode only with the create flag 0x100
// Status record: short mode, long inode, long device, long (ignored), short
// links, long owner, long group, long size, long access, modification and
// status-change times.
#include "general/lib/al_1/stream/al_rfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_fcntl.h"
#include "general/lib/al_1/stream/al_rfile_int.h"
#include "general/lib/hal/hal.h"

struct StreamDir {
  int32_t number;        // the server's directory id, or the host layer's slot
  FileServerLink* link;  // null for a local directory
  char name[1024];       // the entry last returned by a remote listing
};

namespace {

constexpr const char* kSource = "\\general\\lib\\al_1\\AL_STRM";
constexpr int kRemoteBuffer = 4088;
constexpr size_t kNameMax = 1024;  // longest name a server may send
constexpr size_t kPathMax = 4096;

enum : int {
  RQ_OPEN = 100, RQ_CLOSE, RQ_READ, RQ_WRITE, RQ_SEEK, RQ_ACCESS, RQ_MKDIR, RQ_STAT, RQ_FSTAT, RQ_REMOVE,
  RQ_LOCK = 111, RQ_UNLOCK, RQ_TESTLOCK, RQ_CHMOD = 115, RQ_MOVE, RQ_RMDIR, RQ_CHOWN = 119, RQ_OPENDIR,
  RQ_OPENTREE, RQ_READDIR, RQ_REWINDDIR, RQ_CLOSEDIR, RQ_DISKINFO, RQ_COPY, RQ_QUIT, RQ_BINTEST,
};

AlRemoteAttach remote_attach = nullptr;
FileServerLink* links = nullptr;  // newest first

int32_t debug_word() {
  const char* v = getvar("DEBUG_LEVEL");
  return v ? static_cast<int32_t>(std::strtol(v, nullptr, 8)) : 0;
}
bool tracing() { return (debug_word() & 0x400) != 0; }

// ---------------------------------------------------------------- links

FileServerLink* find_link(const char* host, const char* logon) {
  for (FileServerLink* l = links; l; l = l->next)
    if (!l->broken && std::strcmp(l->host, host) == 0 && std::strcmp(l->logon, logon) == 0) return l;
  return nullptr;
}

// Frees an ended link that nothing uses any more.
void release_link(FileServerLink* l) {
  if (!l->broken || l->users > 0) return;
  for (FileServerLink** p = &links; *p; p = &(*p)->next) {
    if (*p == l) {
      *p = l->next;
      break;
    }
  }
  al_free(l);
}

// Ends a link's connection; the record stays while streams or directory
// handles use it (they then fail with errno 9).
void end_link(FileServerLink* l) {
  l->broken = true;
  AlStream* in = l->input;
  AlStream* out = l->output;
  l->input = l->output = nullptr;
  if (in) sclose(in);
  if (out) sclose(out);
  release_link(l);
}

// Ends a connection whose server broke the protocol.
void drop_link(FileServerLink* l, int code, const char* what) {
  log_mesg(kSource, __LINE__, "remote file", 0,
           "remote file server on '%s': %s in the reply to request %d; connection dropped", l->host, what, code);
  end_link(l);
  errno = EPROTO;
}

// A name's server connection (made when needed): host_node.
FileServerLink* host_node(const char* name) {
  const char* bang = std::strchr(name, '!');
  if (!bang) return nullptr;
  const char* start = name;
  for (const char* p = name; p < bang; ++p)
    if (*p == '}') start = p + 1;
  std::string host, logon, server_prefix;
  if (*start == ':') {
    // ":user:passwd:kse@machine": the password is a fixed-width field, so
    // the "@" is searched 34 characters behind the colon that ends the user.
    const char* colon = std::strchr(start + 1, ':');
    if (!colon || std::strlen(colon) < 34) return nullptr;
    const char* at = std::strchr(colon + 34, '@');
    const char* host_end = at ? std::strchr(at, '!') : nullptr;
    if (!host_end) return nullptr;
    logon.assign(start + 1, colon);
    host.assign(at + 1, host_end);
    server_prefix.assign(start, host_end);
  } else {
    host.assign(start, bang);
    server_prefix = host;
  }
  if (host.empty() || host.size() > 31 || logon.size() > 31) return nullptr;
  if (tracing()) std::fprintf(stderr, "host_node(%s) host (%s)\n", name, host.c_str());
  if (FileServerLink* l = find_link(host.c_str(), logon.c_str())) return l;
  if (!remote_attach) return nullptr;
  const char* base = getvar("FS_SERVER");
  std::string server = server_prefix + "!" + (base && *base ? base : "fs") + get_release();
  std::string set_arg;
  char set_flag[] = "-set";
  char* argv[2] = {set_flag, nullptr};
  int argc = 0;
  if (const char* group = getvar("KELO_SCM_GRP")) {
    set_arg = std::string("KELO_SCM_GRP=") + group;
    argv[1] = set_arg.data();
    argc = 2;
  }
  auto* l = static_cast<FileServerLink*>(al_calloc(1, sizeof(FileServerLink)));
  if (!l) return nullptr;
  std::snprintf(l->host, sizeof l->host, "%s", host.c_str());
  std::snprintf(l->logon, sizeof l->logon, "%s", logon.c_str());
  if (tracing()) std::fprintf(stderr, "attach_process(%s)\n", server.c_str());
  AlStream* streams[2] = {nullptr, nullptr};
  if (remote_attach(server.c_str(), streams, 1, argc, argc ? argv : nullptr) == -1) {
    if (tracing()) std::fprintf(stderr, "attach_process failed\n");
    al_free(l);
    return nullptr;
  }
  if (tracing()) std::fprintf(stderr, "attach_process oke\n");
  l->input = streams[0];
  l->output = streams[1];
  l->next = links;
  links = l;
  return l;
}

// The path a server is sent: behind the "!" (behind the host's "!" for
// the logon form).
const char* remote_path(const char* name) {
  const char* start = name;
  const char* bang = std::strchr(name, '!');
  for (const char* p = name; bang && p < bang; ++p)
    if (*p == '}') start = p + 1;
  if (*start == ':') {
    const char* colon = std::strchr(start + 1, ':');
    const char* at = colon && std::strlen(colon) >= 34 ? std::strchr(colon + 34, '@') : nullptr;
    bang = at ? std::strchr(at, '!') : nullptr;
  }
  return bang ? bang + 1 : name;
}

// host_explode_node: the link of a name (a ":" name reduced to the part
// behind its last "@"), trying its expansions in turn; the expansion used
// into expanded.
FileServerLink* host_explode_node(const char* name, std::string* expanded) {
  if (name[0] == ':') {
    const char* at = std::strrchr(name, '@');
    if (!at) return nullptr;
    name = at + 1;
  }
  char candidate[kPathMax];
  FileServerLink* found = nullptr;
  for (int index = 0; stream_next_candidate("sopen", name, candidate, sizeof candidate, 0, index); ++index) {
    if (std::strchr(candidate, '!') && (found = host_node(candidate)) != nullptr) {
      *expanded = candidate;
      break;
    }
  }
  stream_record_name(found ? expanded->c_str() : name);
  return found;
}

// ---------------------------------------------------------------- requests

bool usable(FileServerLink* l) {
  if (!l || l->broken || !l->input || !l->output) {
    errno = EBADF;
    return false;
  }
  return true;
}

void put_name(FileServerLink* l, const char* path) { swrite_blok(path, static_cast<int>(std::strlen(path)) + 1, l->output); }

bool send_request(FileServerLink* l) {
  if (sflush(l->output) < 0 || (l->output->flags & AL_S_ERROR)) {
    drop_link(l, 0, "failed write");
    return false;
  }
  return true;
}

bool input_failed(FileServerLink* l) { return (l->input->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

// A reply that did not come whole: cut short, or not sent within the
// connection's reply limit (errno ETIMEDOUT from the read, kept).
void reply_failed(FileServerLink* l, int code) {
  if (errno == ETIMEDOUT) {
    drop_link(l, code, "no reply within the time limit");
    errno = ETIMEDOUT;
  } else {
    drop_link(l, code, "truncated reply");
  }
}

bool get_short(FileServerLink* l, int code, int* value) {
  int v = r_short(l->input);
  if (input_failed(l)) {
    reply_failed(l, code);
    return false;
  }
  *value = static_cast<int16_t>(v);
  return true;
}

bool get_long(FileServerLink* l, int code, int32_t* value) {
  int32_t v = r_long(l->input);
  if (input_failed(l)) {
    reply_failed(l, code);
    return false;
  }
  *value = v;
  return true;
}

bool get_text(FileServerLink* l, int code, char* buffer, size_t size) {
  if (r_string(l->input, buffer, size) != 0 && !input_failed(l)) {
    drop_link(l, code, "text longer than its buffer");
    return false;
  }
  if (input_failed(l)) {
    reply_failed(l, code);
    return false;
  }
  return true;
}

// The status of a reply: true for 0; else errno is the server's code.
bool status_ok(FileServerLink* l, int code) {
  int status;
  if (!get_short(l, code, &status)) return false;
  if (status == 0) return true;
  errno = status > 0 ? status : EIO;
  return false;
}

bool read_status_record(FileServerLink* l, int code, struct stat* st) {
  int mode, links_count;
  int32_t inode, device, ignored, owner, group, size, atime, mtime, ctime;
  if (!get_short(l, code, &mode) || !get_long(l, code, &inode) || !get_long(l, code, &device) ||
      !get_long(l, code, &ignored) || !get_short(l, code, &links_count) || !get_long(l, code, &owner) ||
      !get_long(l, code, &group) || !get_long(l, code, &size) || !get_long(l, code, &atime) ||
      !get_long(l, code, &mtime) || !get_long(l, code, &ctime))
    return false;
  *st = {};
  st->st_mode = static_cast<mode_t>(static_cast<uint16_t>(mode));
  st->st_ino = static_cast<uint16_t>(inode);
  st->st_dev = static_cast<dev_t>(static_cast<uint32_t>(device));
  st->st_nlink = static_cast<nlink_t>(static_cast<uint16_t>(links_count));
  st->st_uid = static_cast<uint16_t>(owner);
  st->st_gid = static_cast<uint16_t>(group);
  st->st_size = static_cast<uint32_t>(size);
  st->st_atime = atime;
  st->st_mtime = mtime;
  st->st_ctime = ctime;
  return true;
}

// ---------------------------------------------------------------- remote streams

FileServerLink* stream_link(intptr_t handle) {
  auto* s = reinterpret_cast<AlStream*>(handle);
  return usable(s->remote) ? s->remote : nullptr;
}

int r_read(intptr_t handle, void* destination, int count) {
  FileServerLink* l = stream_link(handle);
  if (!l) return -1;
  auto* s = reinterpret_cast<AlStream*>(handle);
  w_short(l->output, RQ_READ);
  w_short(l->output, s->remote_id);
  w_long(l->output, count);
  int32_t n;
  if (!send_request(l) || !status_ok(l, RQ_READ) || !get_long(l, RQ_READ, &n)) return -1;
  if (n < 0 || n > count) {
    drop_link(l, RQ_READ, "byte count outside the request");
    return -1;
  }
  if (sread_blok(destination, n, l->input) != n) {
    if (errno == ETIMEDOUT)
      reply_failed(l, RQ_READ);
    else
      drop_link(l, RQ_READ, "truncated data");
    return -1;
  }
  return n;
}

int r_write(intptr_t handle, const void* source, int count) {
  FileServerLink* l = stream_link(handle);
  if (!l) return -1;
  auto* s = reinterpret_cast<AlStream*>(handle);
  w_short(l->output, RQ_WRITE);
  w_short(l->output, s->remote_id);
  w_long(l->output, count);
  swrite_blok(source, count, l->output);
  int32_t n;
  if (!send_request(l) || !status_ok(l, RQ_WRITE) || !get_long(l, RQ_WRITE, &n)) return -1;
  if (n < 0 || n > count) {
    drop_link(l, RQ_WRITE, "byte count outside the request");
    return -1;
  }
  return n;
}

int32_t r_seek(intptr_t handle, int32_t offset, int whence) {
  FileServerLink* l = stream_link(handle);
  if (!l) return -1;
  auto* s = reinterpret_cast<AlStream*>(handle);
  w_short(l->output, RQ_SEEK);
  w_short(l->output, s->remote_id);
  w_long(l->output, offset);
  w_short(l->output, whence);
  int32_t position;
  if (!send_request(l) || !status_ok(l, RQ_SEEK) || !get_long(l, RQ_SEEK, &position)) return -1;
  if (position < 0) {
    drop_link(l, RQ_SEEK, "negative position");
    return -1;
  }
  return position;
}

int r_close(intptr_t handle) {
  auto* s = reinterpret_cast<AlStream*>(handle);
  FileServerLink* l = s->remote;
  s->remote = nullptr;
  if (!l) {
    errno = EBADF;
    return -1;
  }
  // The stream still counts as a user while its request runs.
  int result = -1;
  if (usable(l)) {
    w_short(l->output, RQ_CLOSE);
    w_short(l->output, s->remote_id);
    if (send_request(l) && status_ok(l, RQ_CLOSE)) result = 0;
  }
  --l->users;
  int saved = errno;
  release_link(l);
  errno = saved;
  return result;
}

// A lock request of a remote stream; for 113 the answer.
int remote_lock(AlStream* s, int code, int type, int32_t offset, int32_t length) {
  FileServerLink* l = s->remote;
  if (!usable(l)) return -1;
  w_short(l->output, code);
  w_short(l->output, s->remote_id);
  w_short(l->output, type);
  w_long(l->output, offset);
  w_long(l->output, length);
  if (!send_request(l)) return -1;
  int status, answer = 0;
  if (!get_short(l, code, &status)) return -1;
  if (code == RQ_TESTLOCK && !get_short(l, code, &answer)) return -1;
  if (status != 0) {
    errno = status > 0 ? status : EIO;
    return -1;
  }
  return code == RQ_TESTLOCK ? (answer != 0 ? 1 : 0) : 0;
}

int copy_or_move(const char* from, const char* to, bool move);

}  // namespace

// ---------------------------------------------------------------- seams

void al_set_remote_attach(AlRemoteAttach attach) { remote_attach = attach; }

AlStream* r_open(const char* name, const char* mode, int buffer_size, char* name_out, size_t name_size) {
  FileServerLink* l = host_node(name);
  if (!l) {
    if (errno == 0 || errno == EREMOTE) errno = ENOENT;
    return nullptr;
  }
  int open_flags = 0;
  AlStream* s = screate_remote(0, mode, AL_S_REMOTE, buffer_size == -1 ? kRemoteBuffer : buffer_size, r_read,
                               r_write, r_seek, r_close, &open_flags);
  if (!s) return nullptr;
  s->handle = reinterpret_cast<intptr_t>(s);
  w_short(l->output, RQ_OPEN);
  put_name(l, remote_path(name));
  w_short(l->output, open_flags);
  if (open_flags & AL_O_CREAT) w_short(l->output, 0644);
  char expanded[kNameMax];
  int id = 0;
  bool ok = send_request(l) && get_text(l, RQ_OPEN, expanded, sizeof expanded) && status_ok(l, RQ_OPEN) &&
            get_short(l, RQ_OPEN, &id);
  if (tracing()) std::fprintf(stderr, "r_open(%s), fd %d errno %d\n", name, ok ? id : -1, ok ? 0 : errno);
  if (!ok) {
    int saved = errno;
    s->close_op = nullptr;
    sclose(s);
    errno = saved;
    return nullptr;
  }
  s->remote = l;
  ++l->users;
  s->remote_id = static_cast<uint16_t>(id);
  if (name_out && name_size > 0) std::snprintf(name_out, name_size, "%s!%s", l->host, expanded);
  if (debug_word() & 0x80000) std::fprintf(stderr, "r_open %s\n", name);
  return s;
}

int rfile_bin_mode_compatible(AlStream* s) {
  FileServerLink* l = s->remote;
  if (!usable(l)) return 0;
  w_short(l->output, RQ_BINTEST);
  w_short(l->output, s->remote_id);
  int answer;
  if (!send_request(l) || !status_ok(l, RQ_BINTEST) || !get_short(l, RQ_BINTEST, &answer)) return 0;
  return answer != 0 ? 1 : 0;
}

int close_stream_servers() {
  for (FileServerLink* l = links; l;) {
    FileServerLink* next = l->next;
    if (!l->broken) {
      w_short(l->output, RQ_QUIT);
      sflush(l->output);
      end_link(l);
    }
    l = next;
  }
  return 0;
}

// ---------------------------------------------------------------- operations by name

namespace {

// A local name's expansion into out; false with errno 22 when it does not expand.
bool expand_local(const char* name, char* out, size_t size) {
  if (expand_fname(name, out, size) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool is_remote(const char* name) { return std::strchr(name, '!') != nullptr; }

// The link of a remote name, with errno 2 when there is no server.
FileServerLink* remote_of(const char* name, std::string* expanded) {
  FileServerLink* l = host_explode_node(name, expanded);
  if (!l) errno = ENOENT;
  return l;
}

// Starts a request on a remote name: its link (null with errno 2 when
// there is no server), the code and the name's path already written.
FileServerLink* start_name_request(const char* name, int code) {
  std::string expanded;
  FileServerLink* l = remote_of(name, &expanded);
  if (!l) return nullptr;
  w_short(l->output, code);
  put_name(l, remote_path(expanded.c_str()));
  return l;
}

// Sends a request whose reply is the status alone: 0 or -1.
int finish_request(FileServerLink* l, int code) {
  if (!send_request(l)) return -1;
  return status_ok(l, code) ? 0 : -1;
}

}  // namespace

int stream_stat(const char* name, struct stat* status) {
  if (!name || !status) {
    errno = EINVAL;
    return -1;
  }
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_STAT);
    if (!l) return -1;
    if (!send_request(l) || !status_ok(l, RQ_STAT)) return -1;
    return read_status_record(l, RQ_STAT, status) ? 0 : -1;
  }
  char path[kPathMax];
  if (!expand_local(name, path, sizeof path)) return -1;
  size_t n = std::strlen(path);
  // A trailing slash is removed, except from the root itself.
  if (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
  return ::stat(path, status) == 0 ? 0 : -1;
}

int stream_fstat(AlStream* s, struct stat* status) {
  if (!s || (s->flags & (AL_S_IPC | AL_S_MEMORY))) return -1;
  if (s->flags & AL_S_REMOTE) {
    FileServerLink* l = s->remote;
    if (!usable(l)) return -1;
    w_short(l->output, RQ_FSTAT);
    w_short(l->output, s->remote_id);
    if (!send_request(l) || !status_ok(l, RQ_FSTAT)) return -1;
    return read_status_record(l, RQ_FSTAT, status) ? 0 : -1;
  }
  return ::fstat(static_cast<int>(s->handle), status) == 0 ? 0 : -1;
}

int stream_chmod(const char* name, int mode) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_CHMOD);
    if (!l) return -1;
    w_short(l->output, mode);
    return finish_request(l, RQ_CHMOD);
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? HAL_chmod(path, mode) : -1;
}

int stream_chown(const char* name, const char* owner, const char* group) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_CHOWN);
    if (!l) return -1;
    put_name(l, owner ? owner : "");
    put_name(l, group ? group : "");
    return finish_request(l, RQ_CHOWN);
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? HAL_chown(path, owner, group) : -1;
}

int stream_access(const char* name, int mode) {
  if (mode != 0 && mode != 2 && mode != 4 && mode != 6) {
    errno = EINVAL;
    return -1;
  }
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_ACCESS);
    if (!l) return -1;
    w_short(l->output, mode);
    return finish_request(l, RQ_ACCESS);
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? HAL_access(path, mode) : -1;
}

int stream_mkdir(const char* name) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_MKDIR);
    if (!l) return -1;
    return finish_request(l, RQ_MKDIR) == 0 ? 1 : -1;
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? make_dir(path) : -1;
}

int stream_rmdir(const char* name) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_RMDIR);
    if (!l) return -1;
    return finish_request(l, RQ_RMDIR) == 0 ? 1 : -1;
  }
  char path[kPathMax];
  if (!expand_local(name, path, sizeof path)) return -1;
  int r = HAL_rmdir(path);
  return r == 0 ? 1 : r;
}

int stream_unlink(const char* name) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_REMOVE);
    if (!l) return -1;
    return finish_request(l, RQ_REMOVE);
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? HAL_rm(path) : -1;
}

int stream_rm(const char* name) {
  int r = stream_unlink(name);
  return r == 0 ? 1 : r;
}

namespace {

StreamDir* open_listing(const char* name, bool tree, int32_t depth) {
  auto* d = static_cast<StreamDir*>(al_calloc(1, sizeof(StreamDir)));
  if (!d) return nullptr;
  if (is_remote(name)) {
    std::string expanded;
    FileServerLink* l = remote_of(name, &expanded);
    int id = 0;
    if (l) {
      w_short(l->output, tree ? RQ_OPENTREE : RQ_OPENDIR);
      put_name(l, remote_path(expanded.c_str()));
      if (tree) w_long(l->output, depth);
    }
    if (!l || !send_request(l) || !status_ok(l, tree ? RQ_OPENTREE : RQ_OPENDIR) ||
        !get_short(l, tree ? RQ_OPENTREE : RQ_OPENDIR, &id)) {
      al_free(d);
      return nullptr;
    }
    d->number = static_cast<uint16_t>(id);
    d->link = l;
    ++l->users;
    return d;
  }
  char path[kPathMax];
  int slot = expand_local(name, path, sizeof path) ? (tree ? HAL_opentree(path, nullptr, depth) : HAL_opendir(path)) : -1;
  if (slot < 0) {
    al_free(d);
    return nullptr;
  }
  d->number = slot;
  return d;
}

// A request on a remote directory id with nothing back: 0 or -1.
int dir_request(StreamDir* d, int code) {
  FileServerLink* l = d->link;
  if (!usable(l)) return -1;
  w_short(l->output, code);
  w_short(l->output, d->number);
  if (!send_request(l)) return -1;
  return status_ok(l, code) ? 0 : -1;
}

}  // namespace

StreamDir* stream_opendir(const char* name) { return open_listing(name, false, 0); }
StreamDir* stream_opentree(const char* name, int32_t depth) { return open_listing(name, true, depth); }

const char* stream_readdir(StreamDir* d, int filter, int* kind, int32_t* value1, int32_t* value2) {
  if (!d) return nullptr;
  if (!d->link) {
    const HalDirEntry* e = HAL_readdir(d->number, filter);
    if (!e) return nullptr;
    if (kind) *kind = e->kind;
    if (value1) *value1 = e->mode;
    if (value2) *value2 = static_cast<int32_t>(e->size);
    return e->name;
  }
  FileServerLink* l = d->link;
  if (!usable(l)) return nullptr;
  w_short(l->output, RQ_READDIR);
  w_short(l->output, d->number);
  w_short(l->output, filter);
  int entry_kind;
  int32_t v1, v2;
  if (!send_request(l) || !get_text(l, RQ_READDIR, d->name, sizeof d->name) || !get_short(l, RQ_READDIR, &entry_kind) ||
      !get_long(l, RQ_READDIR, &v1) || !get_long(l, RQ_READDIR, &v2))
    return nullptr;
  if (d->name[0] == '\0') return nullptr;
  if (kind) *kind = entry_kind;
  if (value1) *value1 = v1;
  if (value2) *value2 = v2;
  return d->name;
}

int stream_rewinddir(StreamDir* d) {
  if (!d) return -1;
  if (!d->link) return HAL_rewinddir(d->number) == 0 ? 0 : -1;
  return dir_request(d, RQ_REWINDDIR);
}

int stream_closedir(StreamDir* d) {
  if (!d) return -1;
  int r = d->link ? dir_request(d, RQ_CLOSEDIR) : (HAL_closedir(d->number) == 0 ? 0 : -1);
  if (FileServerLink* l = d->link) {
    --l->users;
    int saved = errno;
    release_link(l);
    errno = saved;
  }
  al_free(d);
  return r;
}

int stream_diskinfo(const char* name, int* drive_kind, char* volume, size_t volume_size, uint32_t* serial) {
  if (is_remote(name)) {
    FileServerLink* l = start_name_request(name, RQ_DISKINFO);
    if (!l) return -1;
    char text[kNameMax];
    int kind;
    int32_t number;
    if (!send_request(l) || !status_ok(l, RQ_DISKINFO) || !get_text(l, RQ_DISKINFO, text, sizeof text) ||
        !get_short(l, RQ_DISKINFO, &kind) || !get_long(l, RQ_DISKINFO, &number))
      return -1;
    if (volume && volume_size > 0) std::snprintf(volume, volume_size, "%s", text);
    if (drive_kind) *drive_kind = kind;
    if (serial) *serial = static_cast<uint32_t>(number);
    return 0;
  }
  char path[kPathMax];
  return expand_local(name, path, sizeof path) ? HAL_diskinfo(path, drive_kind, volume, volume_size, serial) : -1;
}

int stream_cp(const char* from, const char* to) { return copy_or_move(from, to, false); }
int stream_mv(const char* from, const char* to) { return copy_or_move(from, to, true); }

namespace {

int copy_or_move(const char* from, const char* to, bool move) {
  bool remote_from = is_remote(from), remote_to = is_remote(to);
  if (remote_from && remote_to) {
    std::string from_expanded, to_expanded;
    FileServerLink* a = remote_of(from, &from_expanded);
    FileServerLink* b = a ? remote_of(to, &to_expanded) : nullptr;
    if (!a || !b) return -1;
    if (a == b) {
      int code = move ? RQ_MOVE : RQ_COPY;
      w_short(a->output, code);
      put_name(a, remote_path(from_expanded.c_str()));
      put_name(a, remote_path(to_expanded.c_str()));
      if (!send_request(a)) return -3;
      return status_ok(a, code) ? 0 : -3;
    }
  } else if (!remote_from && !remote_to) {
    char source[kPathMax], target[kPathMax];
    if (!expand_local(from, source, sizeof source) || !expand_local(to, target, sizeof target)) return -1;
    return move ? HAL_mv(source, target) : HAL_cp(source, target);
  }
  // Through two streams, block by block.
  AlStream* in = kelo_sopen(from, "r");
  if (!in) return -1;
  AlStream* out = kelo_sopen(to, "w");
  if (!out) {
    sclose(in);
    return -1;
  }
  char block[4096];
  int result = 0;
  for (;;) {
    int n = sread_blok(block, sizeof block, in);
    if (n < 0 || (in->flags & AL_S_ERROR)) {
      result = -2;
      break;
    }
    if (n == 0) break;
    if (swrite_blok(block, n, out) != n) {
      result = -3;
      break;
    }
    if (n < static_cast<int>(sizeof block)) break;
  }
  sclose(in);
  if (sclose(out) != 0 && result == 0) result = -3;
  if (result != 0) {
    stream_unlink(to);
    return result;
  }
  if (move && stream_unlink(from) != 0) {
    stream_unlink(to);
    return -4;
  }
  return 0;
}

// Checks a lock request: 0, or -1 (errno 22 for an unknown type).
int check_lock(AlStream* s, int type, int32_t offset, int32_t length) {
  if (!s || (s->flags & (AL_S_IPC | AL_S_MEMORY))) return -1;
  if (type == 1 || type == 2) return offset >= 0 && length > 0 ? 0 : -1;
  if (type == 3 || type == 4) return 0;
  errno = EINVAL;
  return -1;
}

int local_lock(AlStream* s, int lock_type, int type, int32_t offset, int32_t length) {
  AlFlock lock{};
  lock.l_type = static_cast<int16_t>(lock_type);
  lock.l_whence = 0;
  lock.l_start = type <= 2 ? offset : 0;
  lock.l_len = type <= 2 ? length : 0;
  return win_fcntl(static_cast<int>(s->handle), AL_F_SETLK, &lock);
}

}  // namespace

int stream_lock(AlStream* s, int type, int32_t offset, int32_t length) {
  if (check_lock(s, type, offset, length) != 0) return -1;
  if (s->flags & AL_S_REMOTE) return remote_lock(s, RQ_LOCK, type, offset, length);
  return local_lock(s, type == 1 || type == 3 ? AL_F_RDLCK : AL_F_WRLCK, type, offset, length);
}

int stream_unlock(AlStream* s, int type, int32_t offset, int32_t length) {
  if (check_lock(s, type, offset, length) != 0) return -1;
  if (s->flags & AL_S_REMOTE) return remote_lock(s, RQ_UNLOCK, type, offset, length);
  return local_lock(s, AL_F_UNLCK, type, offset, length);
}

int stream_islocked(AlStream* s, int type, int32_t offset, int32_t length) {
  if (check_lock(s, type, offset, length) != 0) return -1;
  if (s->flags & AL_S_REMOTE) return remote_lock(s, RQ_TESTLOCK, type, offset, length);
  // The lock emulation has no command that asks for a conflicting lock.
  errno = EINVAL;
  return -1;
}

int get_explode_fname(const char* name) {
  if (name[0] == ':') {
    const char* at = std::strrchr(name, '@');
    if (!at) {
      if (tracing())
        std::fprintf(stderr,
                     "get_explode_fname(%s) failed.\nValid format ':user:passwd:kse@machine!file_path' or "
                     "'machine!file_path'.",
                     name);
      return 0;
    }
    name = at + 1;
  }
  char candidate[kPathMax];
  if (stream_next_candidate("sopen", name, candidate, sizeof candidate, 0, 0))
    stream_record_name(candidate);
  else
    stream_record_name(name);
  return 1;
}

int stream_stat_with_explode(const char* name, struct stat* status) {
  std::string logon;
  const char* base = name;
  if (name[0] == ':') {
    const char* at = std::strrchr(name, '@');
    if (!at) {
      if (tracing())
        std::fprintf(stderr,
                     "stream_stat_with_explode(%s) failed.\nValid format ':user:passwd:kse@machine!file_path' or "
                     "'machine!file_path'.",
                     name);
      errno = EINVAL;
      return -1;
    }
    logon.assign(name, at + 1);
    base = at + 1;
  }
  char candidate[kPathMax];
  for (int index = 0; stream_next_candidate("sopen", base, candidate, sizeof candidate, 0, index); ++index) {
    std::string full = is_remote(candidate) && !logon.empty() ? logon + candidate : candidate;
    if (stream_stat(full.c_str(), status) == 0) {
      stream_record_name(candidate);
      return 0;
    }
  }
  stream_record_name(name);
  return -1;
}

int set_close_on_exec(int descriptor) {
  int flags = fcntl(descriptor, F_GETFD);
  return flags < 0 ? -1 : fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

int reset_close_on_exec(int descriptor) {
  int flags = fcntl(descriptor, F_GETFD);
  return flags < 0 ? -1 : fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
}
