// The connection to the display server (see ds_connect.h).
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_keys.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/sock_lib.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace dslink {

namespace {
// Opens the link to the display server, runs its start-up handshake and closes it again.
// DsConnectDs fills ds_instream and ds_outstream by connection kind. ds_init_server then reads the
// acknowledgement, sends InitServer with the text of ds_startup_data and stores the reply in the
// static link, which the getters read. ds_close_server acts only while ds_server_is_running is 1,
// the value ds_init_server sets on success, so the order is connect, initialise, close.
const char* const ds_source_file = "logic/mir/ds_link/ds_connect.cpp";

// State of the single connection. The defaults are what the getters report before a handshake, and
// ds_reset_link restores them by assigning a fresh Link.
struct Link {
  int type = 0;
  int kind = 0;
  int64_t start_time = 0;
  // Short values from the InitServer reply. Values the server does not send stay 0, and index 7 is
  // handed out only by ds_field_input_capability.
  int16_t display[8] = {};
  int32_t flags = 0;
  std::string prog_id;
  // Tells a missing program id from an empty one, so ds_get_prog_id can return null for the first.
  bool has_prog_id = false;
  char address[32] = "127.0.0.1";
  bool utf8 = false;
  // Set by the first refusal and cleared only by ds_reset_link, so at most one refusal goes out
  // per link.
  bool nack_sent = false;
  DeathCallback death = nullptr;
};
Link link;
// Milliseconds: the wait between reply tries, the pause before closing a young connection, and the
// longest wait for the server to hang up. They lie outside Link, so ds_reset_link leaves them as
// they are.
int32_t try_wait_ms = 1000, young_pause_ms = 2000, close_wait_ms = 5000;

// Termination callback of both interprocess streams. The caller's own handler, if one was given,
// runs before ds_link_died.
void stream_died(AlStream*, void*) {
  if (link.death) link.death();
  ds_link_died();
}

// A FIFO of the debug connection in the owner-only folder: made with mode
// 0600 when missing, opened without following a link, and refused unless
// it is a FIFO of this user.
int open_fifo(const std::string& path, int flags) {
  // A FIFO left by an earlier run is accepted here (EEXIST). Whether the existing path really is a
  // suitable FIFO is decided after the open.
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    log_mesg(ds_source_file, __LINE__, "DsConnectDs", LOG_ERRNO, "Cannot make %s", path.c_str());
    return -1;
  }
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    log_mesg(ds_source_file, __LINE__, "DsConnectDs", LOG_ERRNO, "Cannot open %s", path.c_str());
    return -1;
  }
  struct stat st {};
  // The check uses the open descriptor, not the path, so it describes the very object that will be
  // read or written. Any permission bit for group or others also leads to refusal: mode 0600
  // passes, 0640 does not.
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
    log_mesg(ds_source_file, __LINE__, "DsConnectDs", 0, "Refused %s: not a FIFO of this user", path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

bool open_debug_files(int type) {
  const char* server = getenv("DS_SERVER");
  int peer = type;
  if (server && std::strncmp(server, "ka", 2) == 0)
    peer = 2;
  else if (server && std::strncmp(server, "kx", 2) == 0)
    peer = 1;
  if (peer != 1 && peer != 2) return false;
  const char* name = peer == 1 ? "kx" : "ka";
  char dir[512];
  if (al_private_dir(dir, sizeof dir) != 0) return false;
  const std::string out_path = std::string(dir) + "/" + name + ".to.kshell";
  const std::string in_path = std::string(dir) + "/kshell.to." + name;
  // Input first and without waiting for a writer, then the output, which
  // waits for the server to open its reading end.
  int in = open_fifo(in_path, O_RDONLY | O_NONBLOCK);
  if (in < 0) return false;
  int out = open_fifo(out_path, O_WRONLY);
  if (out < 0) {
    close(in);
    return false;
  }
  // Non-blocking mode was needed only to open without a writer. It is taken off again so that
  // later reads wait for data.
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  ds_instream = sdopen(in, "r");
  ds_outstream = sdopen(out, "w");
  DsMessage("manually connected\n");
  return true;
}

// Appends one start-up entry, ended by a zero byte in both forms. In the plain form the length
// counts that zero byte: lang with value E becomes "lang,2,E" plus the zero, while the UTF-8 form
// is "lang=E" plus the zero.
void add_entry(std::string& data, bool utf8, const std::string& name, const std::string& value) {
  if (utf8) {
    data += name + "=" + value;
    data += '\0';
  } else {
    data += name + "," + std::to_string(value.size() + 1) + "," + value;
    data += '\0';
  }
}

// An effective group id without an entry in the group database gives an empty name, not an error.
std::string group_name() {
  struct group* g = getgrgid(getegid());
  return g ? g->gr_name : "";
}

// The descriptor of the display input: the connection's socket or pipe for
// an interprocess stream, else the stream's own.
int input_fd() {
  if (!ds_instream) return -1;
  if (IpcConnection* c = ipc_connection_of(ds_instream)) return ipc_fileno(c);
  return DsInputFileNo();
}

// Waits up to `ms` for the server to close its end of the input, without
// reading it.
void wait_for_hang_up(int32_t ms) {
  int fd = input_fd();
  if (fd < 0 || ms <= 0) {
    // Without a descriptor nothing can be watched, so the full time is slept instead.
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1000
    // - 800 = 200 ms elapsed, which leaves 4800 of 5000.
    int64_t left = ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) return;
    // POLLIN is left out on purpose: unread input would otherwise wake poll at once each time and
    // turn the wait into a busy loop.
    pollfd p{fd, POLLRDHUP, 0};
    // Slices of at most 50 ms. A poll that ends early, by a signal for instance, only leads to a
    // new computation of the time left.
    int r = poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
    if (r > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) return;
  }
}

}  // namespace

void ds_set_unicode(bool on) { link.utf8 = on; }

bool ds_connect_server(int argc, char** argv, int type, int kind, DsFatalErrorHandler fatal) {
  // A type below 1 means the server is not chosen here, so the connection handed over in the start
  // arguments is used whatever kind was asked for.
  if (type < 1) {
    type = 0;
    kind = DS_KIND_ARGUMENTS;
  }
  link.type = type;
  link.kind = kind;
  ds_set_server_type(type, kind);
  return DsConnectDs(argc, argv, type, kind, fatal, link.utf8, nullptr);
}

// Checks the four protocol tables first, so a mismatch fails before any stream is opened. The type
// and kind are recorded before the streams exist, and a later failure does not take them back.
bool DsConnectDs(int argc, char** argv, int type, int kind, DsFatalErrorHandler fatal, bool utf8,
                 DeathCallback death) {
  if (!DsCheckMessageTypeTable() || !DsCheckAttributeTypeTable() || !DsCheckObjectTypeTable() ||
      !DsCheckEventTypeTable())
    return false;
  link.type = type;
  link.kind = kind;
  link.death = death;
  ds_set_server_type(type, kind);
  switch (kind) {
    case DS_KIND_DEBUG_FILES:
      if (!open_debug_files(type)) return false;
      break;
    case DS_KIND_ARGUMENTS: {
      AlStream* streams[2] = {nullptr, nullptr};
      // init_server fills the array with the input stream first and the output stream second.
      if (init_server(argc, argv, nullptr, streams) != 0) return false;
      ds_instream = streams[0];
      ds_outstream = streams[1];
      break;
    }
    case DS_KIND_NULL_DEVICE:
      // The null device goes only with type 5. This branch returns by itself: no termination
      // callback or input watch is set up, and the utf8 argument is not stored.
      if (type != 5) return false;
      ds_outstream = kelo_sopen("/dev/null", "w");
      ds_instream = kelo_sopen("/dev/null", "r");
      DsNoInputStreamCheck();
      DsSetFatalErrorHandler(fatal);
      return ds_outstream && ds_instream;
    default:
      return false;
  }
  if (!ds_instream || !ds_outstream) return false;
  // Interprocess streams report their end through stream_died. For other streams only the input
  // descriptor is registered for waiting, and stream_died is not attached.
  if (ipc_connection_of(ds_instream)) {
    IpcAddInputStream(ds_instream, nullptr, nullptr);
    IpcSetOnTermination(ds_instream, stream_died, nullptr);
    IpcSetOnTermination(ds_outstream, stream_died, nullptr);
  } else {
    EnableSelect();
    IpcAddInputFd(sfileno(ds_instream), nullptr, nullptr);
  }
  if (fatal) DsSetFatalErrorHandler(fatal);
  link.utf8 = utf8;
  DsSetUTF8Mode(utf8);
  return true;
}

void ds_send_ack() {
  if (!ds_outstream) return;
  // Five bytes: the four characters and the zero byte, which is what ends the reading loop in
  // DsRecAck.
  swrite_blok("O.K.", 5, ds_outstream);
  sflush(ds_outstream);
}

void ds_send_nack(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // One byte is held back for the newline: at most 1022 characters are written, so adding the
  // newline and the zero byte fills exactly 1024.
  std::vsnprintf(text, sizeof text - 1, format, ap);
  va_end(ap);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::strcat(text, "\n");
  DsSendNAck(text);
}

void DsSendNAck(const char* text) {
  if (link.nack_sent) {
    log_mesg(ds_source_file, __LINE__, "DsSendNAck", 0, "DsSendNAck called twice");
    return;
  }
  // Marked before the stream is tested, so a refusal without an output stream is logged and still
  // counts as sent.
  link.nack_sent = true;
  if (!text || !*text) text = "ERROR (empty message)\n";
  log_mesg(ds_source_file, __LINE__, "DsSendNAck", 0, "%s", text);
  if (!ds_outstream) return;
  swrite_blok(text, static_cast<int>(std::strlen(text) + 1), ds_outstream);
  sflush(ds_outstream);
}

// Reads one zero-terminated answer and leaves the text in the buffer, so a caller can show a
// refusal. Only the first four characters decide the result.
bool DsRecAck(char* buffer, size_t size) {
  size_t n = 0;
  if (!ds_instream || size == 0) return false;
  for (;;) {
    int c = sgetc(ds_instream);
    if (c < 0 || c == 0) break;
    // Characters that do not fit are read and dropped, which leaves the stream just behind the
    // zero byte. A 256-byte buffer keeps 255 characters, a 100-byte one 99.
    if (n + 1 < size && n < 255) buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return std::strncmp(buffer, "O.K.", 4) == 0;
}

bool ds_rec_ack() {
  char buffer[256];
  return DsRecAck(buffer, sizeof buffer);
}

// Builds the fixed entries first and then those of the ui_resources file. A file that cannot be
// opened adds nothing, and a name that occurs twice is sent twice.
std::string ds_startup_data(bool utf8) {
  const AlBaseResources& base = al_base_res();
  std::string data;
  data.reserve(DS_STARTUP_BUFFER);
  add_entry(data, utf8, "lang", std::string(1, base.language));
  add_entry(data, utf8, "user", al_user_name());
  add_entry(data, utf8, "group", group_name());
  add_entry(data, utf8, "passwd", base.passwd);
  add_entry(data, utf8, "wait_sec", "0");
  add_entry(data, utf8, "locale", "ISO-8859-1");
  add_entry(data, utf8, "port_set", get_version(VERSION_PRODUCT));
  add_entry(data, utf8, "port_no", get_version(VERSION_PORT));
  add_entry(data, utf8, "port_date", get_version(1));
  add_entry(data, utf8, "machine_id", get_version(VERSION_MACHINE));
  add_entry(data, utf8, "os_release", get_version(VERSION_OS));
  const std::string path = std::string(get_kse()) + "/lib/defaults/ui_resources";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    std::string line;
    char piece[1025];
    while (std::fgets(piece, sizeof piece, f)) {
      line += piece;
      if (line.back() != '\n' && !std::feof(f)) continue;  // a long line comes in pieces
      size_t at = line.find_first_not_of(" \t\r\n");
      std::string text = at == std::string::npos ? "" : line.substr(at);
      line.clear();
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.empty() || text[0] == '!' || text[0] == '#') continue;
      // The first colon splits the line, so a value may contain further colons. "  title:  a:b  "
      // gives the name title and the value a:b. A line without a colon or without a value is
      // skipped.
      size_t colon = text.find(':');
      if (colon == std::string::npos) continue;
      std::string name = text.substr(0, colon);
      size_t v = text.find_first_not_of(" \t", colon + 1);
      std::string value = v == std::string::npos ? "" : text.substr(v);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (value.empty()) continue;
      add_entry(data, utf8, name, value);
    }
    std::fclose(f);
  }
  // The plain form needs a closing mark, which has no zero byte after it.
  if (!utf8) data += "<END>,";
  return data;
}

bool ds_init_server(proces_header* proc, bool has_ui, bool embedded) {
  ds_rec_ack();
  // The key bindings hold from the first key on: the built-in ones, then
  // the user's key map file when one is named.
  ds_default_actions();
  if (*ds_session_resource("keymap")) ds_read_keymap(nullptr);
  link.start_time = static_cast<int64_t>(time(nullptr));
  // No InitServer is sent here. The link takes type 5, the null device's type, with zeroed display
  // values, and counts as running at once.
  if (embedded || !has_ui) {
    std::memset(link.display, 0, sizeof link.display);
    link.flags = 0;
    link.type = 5;
    link.has_prog_id = false;
    ds_set_server_type(5, link.kind);
    ds_set_server_flags(0);
    ds_server_is_running = 1;
    return true;
  }
  // The initial process, or none, is addressed as 0. Reply and attributes below must be fetched
  // under this same number.
  const int32_t pid = proc && proc != proc_init_process() ? proc->pid : 0;
  DsSetRequest(InitServer, pid, 0);
  const std::string data = ds_startup_data(link.utf8);
  if (!data.empty()) {
    if (link.utf8)
      DsSetAttribute(DsNstringArray, data.data(), static_cast<int32_t>(data.size()));
    else
      DsSetAttribute(DsNdata, data.data(), static_cast<int32_t>(data.size()));
  }
  DsSendRequest();
  DsFlush();
  int state = 0;
  // At most 100 tries. With the default wait of 1000 ms that is about 100 seconds when each wait
  // runs its full length.
  for (int tries = 0; tries < 100; ++tries) {
    state = DsNextReply(pid);
    if (state != 0) break;
    DsSomeThingPending(static_cast<int64_t>(try_wait_ms) * 1000);
    // A failed input ends the tries only once the stream buffer is empty, since the reply may
    // already lie in it.
    if (ds_input_failed() && !DsSomeThingInStreamBuffer()) break;
  }
  if (state != DS_REPLY_ARRIVED) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_NORESPONSE);
    return false;
  }
  int32_t value = 0;
  void* values = nullptr;
  std::memset(link.display, 0, sizeof link.display);
  if (DsGetAttribute(pid, DsNshortArray, &value, &values) && values) {
    int32_t n = DsGetAttributeSize(pid, DsNshortArray);
    for (int32_t k = 0; k < n && k < 8; ++k) link.display[k] = static_cast<const int16_t*>(values)[k];
  }
  // The server may correct the type assumed at connect time; without this attribute the earlier
  // type stays.
  if (DsGetAttribute(pid, DsNserverType, &value, nullptr)) link.type = value;
  link.flags = DsGetAttribute(pid, DsNflags, &value, nullptr) ? value : 0;
  // The character screens act on some of the server's flags (0x10: a
  // refresh also sends the window's extra state).
  ds_set_server_flags(link.flags);
  void* text = nullptr;
  link.has_prog_id = DsGetAttribute(pid, DsNprogId, &value, &text) && text;
  link.prog_id = link.has_prog_id ? static_cast<const char*>(text) : "";
  if (DsGetAttribute(pid, DsNname, &value, &text) && text) {
    std::snprintf(link.address, sizeof link.address, "%s", static_cast<const char*>(text));
  } else {
    bool found = false;
    // With no name in the reply, the peer's address is tried for a start-argument connection, and
    // the local host name is the last resort.
    if (link.kind == DS_KIND_ARGUMENTS && input_fd() >= 0)
      found = SockGetPeerName(input_fd(), link.address, sizeof link.address) >= 0;
    if (!found) {
      int size = sizeof link.address;
      GetHostName(link.address, &size);
    }
  }
  // Published again because the reply may have changed the type since DsConnectDs; ds_wrefresh
  // chooses its request by it.
  ds_set_server_type(link.type, link.kind);
  ds_server_is_running = 1;
  return true;
}

// Ends a running link once: the state becomes 0, so a second call returns early. A state of -1 is
// only logged, as there is nobody left to take CloseServer.
void ds_close_server() {
  if (ds_server_is_running == -1) {
    log_mesg(ds_source_file, __LINE__, "ds_close_server", 0, "Detected Display Server Termination");
    return;
  }
  if (ds_server_is_running != 1) return;
  // A connection younger than 10 seconds gets its output flushed and a pause, 2 seconds by
  // default, before the close request.
  if (static_cast<int64_t>(time(nullptr)) - link.start_time < 10) {
    DsFlush();
    usleep(static_cast<useconds_t>(young_pause_ms) * 1000);
  }
  DsSynchronize(0);
  DsSetRequest(CloseServer, 0, 0);
  DsSendRequest();
  DsFlush();
  wait_for_hang_up(close_wait_ms);
  // The server may have gone already: closing is no death of the link.
  for (AlStream* stream : {ds_instream, ds_outstream})
    if (stream && ipc_connection_of(stream)) IpcSetOnTermination(stream, nullptr, nullptr);
  DsCloseUiConnections();
  ds_server_is_running = 0;
}

int ds_field_input_capability() { return link.display[7]; }

int ds_get_server_data(int32_t* values, int n) {
  // Slot 0 is the type, 1 to 7 are display[0] to display[6], 8 is the flags, and further slots are
  // 0. The eighth display value is not among them.
  for (int k = 0; k < n; ++k) values[k] = k == 0 ? link.type : k <= 7 ? link.display[k - 1] : k == 8 ? link.flags : 0;
  return link.type;
}

const char* ds_get_server_ip() { return link.address; }
// The pointer refers to the link's own string, so a new handshake or ds_reset_link may invalidate
// it.
const char* ds_get_prog_id() { return link.has_prog_id ? link.prog_id.c_str() : nullptr; }
void ds_flush() { DsFlush(); }

void ds_set_link_waits(int32_t try_wait, int32_t young_pause, int32_t close_wait) {
  try_wait_ms = try_wait;
  young_pause_ms = young_pause;
  close_wait_ms = close_wait;
}

// Forgets the state only; the streams are neither closed nor cleared.
void ds_reset_link() {
  link = Link{};
  ds_server_is_running = 0;
}

}  // namespace dslink
