// klat tracing: category switches, the "klat" and "klatlog" resources, the
// trace file, record framing, pending and process records, slow-call
// records and the reading side. Recorders (database client, SQL engine)
// build the bodies; this module frames and writes them.
//
// Trace file: records one after another, each a 12-byte header and a body.
//
//   OFFSET  SIZE  MEANING
//   0       4     host id: the writer's IPv4 address in network order
//   4       4     process id, big-endian
//   8       2     category, big-endian
//   10      2     body length, big-endian (at most 65,533)
//   12      n     body: 16-bit subtype first (byte order: klat_order.cpp)
//
// A threshold record's body is 0x7fff, 16 bits zero, the elapsed
// microseconds (32 bits), then the whole body of the slow call.
#include "general/lib/klat/klat.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "general/lib/klat/klat_int.h"
#include "general/lib/tz/kelo_tz.h"

namespace {

using klat::put16;
using klat::put32;

// Keeps the tracing state of the process in one global object and turns record bodies into framed
// records in a trace file. Set-up registers the two resources, writes or queues a start record and
// then applies the settings, which may write a state record. The file is opened by the first write
// or read, and a new file name reopens it in the same mode. Queued records go out ahead of the
// next direct write, while bodies of possibly slow calls wait in slots until their elapsed time is
// checked. Bodies stay in host order until klat_write converts them.
const char* const kNames[KLAT_NCATEGORIES] = {"proc", "sess", "retry", "trans", "sql"};

// The file is opened only from none. Neither a write, a read nor a new file name leaves failed;
// klat_reset does, so a file that cannot be opened is not tried again for each record.
enum class Mode { none, writing, reading, failed };

struct Pending {
  int category;
  std::vector<unsigned char> body;
};

// The spare bytes in front of the body later take the head of the threshold record, so the body
// need not be moved when the call turns out slow.
struct Slot {
  HalClock start{};
  std::vector<unsigned char> saved;  // 8 spare bytes, then the body
  bool used = false;
};

struct State {
  int32_t state[KLAT_NCATEGORIES] = {};
  int32_t threshold[KLAT_NCATEGORIES] = {};
  // The settings as last reported; apply_settings compares against them to decide whether a new
  // state record is due.
  int32_t applied_state[KLAT_NCATEGORIES] = {};
  int32_t applied_threshold[KLAT_NCATEGORIES] = {};
  int nesting = 0;
  bool readonly = false;
  bool tracing_seen = false;
  // Registration with atexit cannot be undone, so it is remembered apart from exit_armed, which
  // decides whether the handler does anything.
  bool exit_registered = false;
  bool exit_armed = false;
  Mode mode = Mode::none;
  int fd = -1;
  // False for standard input and output, which are borrowed and must stay open.
  bool own_fd = false;
  std::string default_name;  // the name made below the temporary folder
  std::string description;
  std::deque<Pending> pending;
  std::vector<Slot> slots[KLAT_NCATEGORIES];
  // klat_read hands out a pointer into this buffer, which is why a returned body lasts only until
  // the next call.
  std::vector<unsigned char> work;  // reading buffer and gathered writes
  KlatLocCallback loc = nullptr;
  KlatHook open_hook = nullptr;
  KlatHook settings_hook = nullptr;
  KlatHook text_hook = nullptr;
  int (*clock)(HalClock*) = HAL_getclock;
};

State g;

char* res_klat = nullptr;
char* res_klatlog = nullptr;

int on_klat_change();
int on_klatlog_change();

// Other code refers to the entries by position, 0 for klatlog and 1 for klat, so their order
// matters.
AlResource resources[] = {
    // Changed at run time by the assignments KLATLOG='...' and KLAT='...'.
    {"klatlog", &res_klatlog, AL_RES_STRING | AL_RES_RAW | AL_RES_MUTABLE | AL_RES_ENV, 0, "", nullptr, nullptr,
     on_klatlog_change},
    {"klat", &res_klat, AL_RES_STRING | AL_RES_RAW | AL_RES_MUTABLE | AL_RES_ENV, 0, "", nullptr, nullptr,
     on_klat_change},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

const char* str_or_empty(const char* s) { return s ? s : ""; }

// Sets a resource from the module itself: the environment does not override
// what the module decided.
void set_resource(AlResource* r, const char* text) {
  uint32_t saved = r->flags & AL_RES_ENV;
  r->flags &= ~AL_RES_ENV;
  al_setres(r, text, 0);
  r->flags |= saved;
}

void now(HalClock* c) {
  // A failing clock yields time zero, so callers never copy unset fields into a record.
  if (g.clock(c) != 0) *c = HalClock{0, 0};
}

// Writes all of data; false on a failed write.
bool write_all(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    // An interrupted call is repeated, and a partial write continues with the rest on the next
    // pass.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads up to n bytes; the count read (short only at the end), -1 on error.
ssize_t read_all(int fd, unsigned char* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, data + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

void close_file() {
  if (g.own_fd && g.fd >= 0) ::close(g.fd);
  g.fd = -1;
  g.own_fd = false;
}

bool open_file(Mode mode) {
  const char* name = str_or_empty(res_klatlog);
  if (mode == Mode::writing && g.open_hook) g.open_hook(name);
  if (!*name) {
    // An empty file name means standard output when writing and standard input when reading.
    g.fd = mode == Mode::writing ? STDOUT_FILENO : STDIN_FILENO;
    g.own_fd = false;
  } else if (mode == Mode::writing) {
    // The default file lies in the temporary folder: made owner-only, or
    // taken only when it is our own.
    g.fd = g.default_name == name ? al_open_private_file(name, O_APPEND | O_RDWR)
                                  : ::open(name, O_CREAT | O_APPEND | O_RDWR | O_CLOEXEC, 0600);
    g.own_fd = true;
  } else {
    g.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    g.own_fd = true;
  }
  if (g.fd < 0) {
    g.own_fd = false;
    g.mode = Mode::failed;
    return false;
  }
  g.mode = mode;
  return true;
}

void reopen() {
  // With no file open yet there is nothing to switch; the first write or read picks up the new
  // name by itself.
  if (g.mode != Mode::writing && g.mode != Mode::reading) return;
  Mode mode = g.mode;
  close_file();
  // open_file has already called the hook before opening, so a successful reopen for writing calls
  // it twice, a first open once.
  if (open_file(mode) && mode == Mode::writing && g.open_hook) g.open_hook(str_or_empty(res_klatlog));
}

// The body must already be in network order. A body of 12 bytes adds 24 bytes to out.
void append_record(std::vector<unsigned char>& out, int category, const unsigned char* body, int length) {
  unsigned char h[KLAT_HEADER_SIZE];
  uint32_t hid = klat_get_hid();
  std::memcpy(h, &hid, 4);  // already in network order
  put32(h + 4, static_cast<uint32_t>(getpid()));
  put16(h + 8, static_cast<uint16_t>(category));
  put16(h + 10, static_cast<uint16_t>(length));
  out.insert(out.end(), h, h + KLAT_HEADER_SIZE);
  out.insert(out.end(), body, body + length);
}

// Text of a threshold in seconds: "%f" without trailing zeros and point.
std::string seconds_text(int32_t microseconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", klat_time_to_secs(microseconds));
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the stripping of zeros, so those before it survive: 1500000 gives "1.5",
  // 10000000 gives "10" and 0 gives "0".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void at_process_end() {
  // klat_reset clears the flag, which turns a handler registered earlier into a no-op.
  if (!g.exit_armed) return;
  g.exit_armed = false;
  // The exit record has to be written before the file is closed.
  klat_proc_exit();
  close_file();
}

// Parses the "klat" text, notes changes, writes the settings record and
// puts the description back into the resource.
void apply_settings() {
  std::string text = str_or_empty(res_klat);
  // An empty text leaves the states and thresholds as they are.
  if (!text.empty()) klat_handle_template(text.c_str());
  bool changed = false;
  std::string description;
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) {
    // The first category found on also switches on category 0 and arms the exit record. This
    // happens once, so a later template can switch category 0 off without it being forced back on.
    // Category 0 has been compared by then, but the category found on still differs from its
    // applied 0 and marks the change.
    if (g.state[k] != 0 && !g.tracing_seen) {
      g.tracing_seen = true;
      g.state[0] = 1;
      g.exit_armed = true;
      if (!g.exit_registered) {
        g.exit_registered = true;
        std::atexit(at_process_end);
      }
    }
    if (g.state[k] != g.applied_state[k] || g.threshold[k] != g.applied_threshold[k]) changed = true;
    if (k >= 1 && g.state[k] != 0) {
      char buf[64];
      // State 1 with a threshold of 1500000 for "sess" adds " sess 01 th 1.5". Category 0 is left
      // out of the description.
      std::snprintf(buf, sizeof buf, " %s %#o th ", kNames[k], static_cast<unsigned>(g.state[k]));
      description += buf;
      description += g.threshold[k] < 0 ? std::string("off") : seconds_text(g.threshold[k]);
    }
  }
  if (description.empty()) description = "all 0";
  // klat_proc_state takes its text from here, so this must come before that call.
  g.description = description;
  if (changed) {
    for (int k = 0; k < KLAT_NCATEGORIES; ++k) {
      g.applied_state[k] = g.state[k];
      g.applied_threshold[k] = g.threshold[k];
    }
    klat_proc_state();
    if (g.settings_hook) g.settings_hook(g.description.c_str());
  }
  set_resource(&resources[1], g.description.c_str());
}

int on_klat_change() {
  // After a read-only set-up, later assignments to the resource do not touch the settings.
  if (!g.readonly) apply_settings();
  return 0;
}

int on_klatlog_change() {
  reopen();
  return 0;
}

int initiate(bool readonly) {
  // The first call finds 0, does the set-up and returns 0; the second returns 2 and does nothing
  // else, its readonly argument included.
  if (g.nesting++ > 0) return g.nesting;
  g.readonly = readonly;
  al_add_resources(resources);
  // Without a configured name each process gets its own file, such as klat.4711 for process 4711.
  // The name is kept so that open_file can recognise it.
  if (!res_klatlog || !*res_klatlog) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, "%s/klat.%d", get_kse_tmp(), static_cast<int>(getpid()));
    g.default_name = buf;
    set_resource(&resources[0], buf);
  }
  // Comes before apply_settings: while category 0 is off the start record is only queued, and so
  // lands ahead of a state record written by the settings.
  if (!readonly) klat_proc_start();
  apply_settings();
  return 0;
}

bool valid_category(int category) { return category >= 0 && category < KLAT_NCATEGORIES; }

// klat_read calls this first, so each of its early returns leaves these values behind. Any of the
// pointers may be null.
void set_failed_read(uint32_t* host_id, int32_t* pid, uint16_t* category, const unsigned char** body, int* length) {
  if (host_id) *host_id = 0;
  if (pid) *pid = -1;
  if (category) *category = 0xffff;
  if (body) *body = nullptr;
  if (length) *length = 0;
}

}  // namespace

const char* klat_category_name(int category) { return valid_category(category) ? kNames[category] : nullptr; }

int klat_initiate() { return initiate(false); }
int klat_initiate_readonly() { return initiate(true); }

// Changes the working value only. The description and the state record follow when apply_settings
// next runs.
int32_t klat_set_state(int category, int32_t value) {
  if (!valid_category(category)) return 0;
  int32_t old = g.state[category];
  g.state[category] = value;
  return old;
}

int32_t klat_get_state(int category) { return valid_category(category) ? g.state[category] : 0; }

int32_t klat_set_threshold(int category, int32_t microseconds) {
  if (!valid_category(category)) return -1;
  int32_t old = g.threshold[category];
  // Every negative value is stored as -1, while 0 remains a live threshold that an elapsed time of
  // 0 already meets.
  g.threshold[category] = microseconds < 0 ? -1 : microseconds;
  return old;
}

int32_t klat_get_threshold(int category) { return valid_category(category) ? g.threshold[category] : -1; }

void klat_set_loc_callback(KlatLocCallback callback) { g.loc = callback; }

const char* klat_loc(int which) {
  // A missing callback and a callback that answers null both lead to the default text.
  const char* s = g.loc ? g.loc(which) : nullptr;
  return s ? s : "-+-+-";
}

KlatHook klat_set_open_hook(KlatHook hook) {
  KlatHook old = g.open_hook;
  g.open_hook = hook;
  return old;
}
KlatHook klat_set_settings_hook(KlatHook hook) {
  KlatHook old = g.settings_hook;
  g.settings_hook = hook;
  return old;
}
KlatHook klat_set_text_hook(KlatHook hook) {
  KlatHook old = g.text_hook;
  g.text_hook = hook;
  return old;
}

// The category's state is not looked at here; whether a record is wanted is for the caller to
// decide.
int klat_write(int category, void* body, int length) {
  if (g.mode == Mode::none) open_file(Mode::writing);
  if (g.mode != Mode::writing || length > KLAT_MAX_BODY || length < 0) return -1;
  std::vector<unsigned char>& out = g.work;
  out.clear();
  // Pending records go first into the same buffer, which keeps them ahead of the new one in the
  // file.
  for (Pending& p : g.pending) {
    klat_hton(p.category, p.body.data(), static_cast<int>(p.body.size()));
    append_record(out, p.category, p.body.data(), static_cast<int>(p.body.size()));
  }
  // A call without a body still sends out the pending records, and returns 0.
  bool have_body = body && length > 0;
  if (have_body) {
    klat_hton(category, body, length);
    append_record(out, category, static_cast<const unsigned char*>(body), length);
  }
  if (out.empty()) return 0;
  if (!write_all(g.fd, out.data(), out.size())) return -1;
  g.pending.clear();
  // Pending bytes are not counted: a body of 20 gives 32 however many records went ahead of it.
  return have_body ? KLAT_HEADER_SIZE + length : 0;
}

int klat_write_to_buf(int category, const void* body, int length) {
  if (!body || length <= 0 || length > KLAT_MAX_BODY) return -1;
  try {
    auto b = static_cast<const unsigned char*>(body);
    // The copy stays in host order until klat_write flushes it, so the caller may reuse its own
    // buffer at once.
    g.pending.push_back(Pending{category, std::vector<unsigned char>(b, b + length)});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int klat_read(uint32_t* host_id, int32_t* pid, uint16_t* category, const unsigned char** body, int* length) {
  set_failed_read(host_id, pid, category, body, length);
  if (g.mode == Mode::none) open_file(Mode::reading);
  if (g.mode != Mode::reading) return -1;
  for (;;) {
    unsigned char h[KLAT_HEADER_SIZE];
    ssize_t n = read_all(g.fd, h, sizeof h);
    // An end exactly between two records is the normal end of the file; 1 to 11 bytes of a header
    // are an error.
    if (n == 0) return 0;
    if (n != static_cast<ssize_t>(sizeof h)) return -1;
    int cat = klat::get16(h + 8);
    int len = klat::get16(h + 10);
    // Every body holds at least its subtype; no writer makes one longer
    // than the limit.
    if (len < 2 || len > KLAT_MAX_BODY) return -1;
    // One byte more than the body is needed for the terminator set below. Doubling always provides
    // it because len is at least 2: a body of 2 needs 3 bytes and gets 4.
    if (g.work.size() < static_cast<size_t>(len) + 1) g.work.resize(static_cast<size_t>(len) * 2);
    if (read_all(g.fd, g.work.data(), static_cast<size_t>(len)) != len) return -1;
    // Skipped only after the body has been read, so that the file position stands at the next
    // header.
    if (!valid_category(cat) || g.state[cat] == 0) continue;
    g.work[static_cast<size_t>(len)] = 0;  // a stray text ends inside the buffer
    klat_ntoh(cat, g.work.data(), len);
    uint32_t hid;
    // The host id stays in network order, unlike the process id, which is converted.
    std::memcpy(&hid, h, 4);
    if (host_id) *host_id = hid;
    if (pid) *pid = static_cast<int32_t>(klat::get32(h + 4));
    if (category) *category = static_cast<uint16_t>(cat);
    if (body) *body = g.work.data();
    if (length) *length = len;
    return 1;
  }
}

void klat_threshold_save(int category, int slot, const HalClock* start, const void* body, int length) {
  // The limit leaves room for the 8 bytes in front: 65,525 plus 8 is exactly the longest body
  // allowed.
  if (!valid_category(category) || slot < 0 || !start || !body || length <= 0 || length > KLAT_MAX_BODY - 8) return;
  try {
    std::vector<Slot>& slots = g.slots[category];
    // Grows a few slots ahead, so slot 0 makes room for 6. The reference to the slot is taken
    // afterwards, since resizing may move the elements.
    if (static_cast<size_t>(slot) >= slots.size()) slots.resize(static_cast<size_t>(slot) + 6);
    Slot& s = slots[static_cast<size_t>(slot)];
    auto b = static_cast<const unsigned char*>(body);
    s.saved.assign(8, 0);
    s.saved.insert(s.saved.end(), b, b + length);
    s.start = *start;
    s.used = true;
  } catch (const std::bad_alloc&) {
  }
}

void klat_threshold_check(int category, int slot) {
  if (!valid_category(category) || slot < 0) return;
  std::vector<Slot>& slots = g.slots[category];
  if (static_cast<size_t>(slot) >= slots.size()) return;
  Slot& s = slots[static_cast<size_t>(slot)];
  if (!s.used || g.threshold[category] < 0) return;
  HalClock end;
  now(&end);
  int32_t elapsed = klat_time_diff(&s.start, &end);
  // Reaching the threshold counts as slow: with 1500000 set, an elapsed time of 1500000 is
  // recorded and 1499999 is not.
  if (elapsed >= g.threshold[category]) {
    uint16_t head = KLAT_THRESHOLD_SUBTYPE, zero = 0;
    std::memcpy(s.saved.data(), &head, 2);  // host order: klat_write converts
    std::memcpy(s.saved.data() + 2, &zero, 2);
    std::memcpy(s.saved.data() + 4, &elapsed, 4);
    klat_write(category, s.saved.data(), static_cast<int>(s.saved.size()));
  }
  // The slot is released whether or not a record was written, so a second check without a new save
  // does nothing.
  s.saved.clear();
  s.saved.shrink_to_fit();
  s.used = false;
}

void klat_proc_start() {
  HalClock c;
  now(&c);
  std::string user = str_or_empty(getvar("USER"));
  std::string prog = str_or_empty(log_get_progname());
  // Both names together stay far below the body limit.
  if (user.size() > 1024) user.resize(1024);
  if (prog.size() > 1024) prog.resize(1024);
  std::vector<unsigned char> b(16 + user.size() + 1 + prog.size() + 1, 0);
  // Distance from the user name at byte 16 to the program name. For "root" and "sh" it is 5, so
  // the program name starts at 21 and the body has 24 bytes. The subtype 0 comes from the zero
  // fill.
  uint16_t offset = static_cast<uint16_t>(user.size() + 1);
  std::memcpy(b.data() + 4, &offset, 2);
  std::memcpy(b.data() + 8, &c.seconds, 4);
  std::memcpy(b.data() + 12, &c.nanoseconds, 4);
  std::memcpy(b.data() + 16, user.c_str(), user.size() + 1);
  std::memcpy(b.data() + 16 + user.size() + 1, prog.c_str(), prog.size() + 1);
  // With category 0 off the record waits in the queue and reaches the file only if something is
  // written later.
  if (g.state[0] != 0)
    klat_write(0, b.data(), static_cast<int>(b.size()));
  else
    klat_write_to_buf(0, b.data(), static_cast<int>(b.size()));
}

void klat_proc_exit() {
  HalClock c;
  now(&c);
  unsigned char b[12] = {};
  uint16_t subtype = 1;
  std::memcpy(b, &subtype, 2);
  std::memcpy(b + 4, &c.seconds, 4);
  std::memcpy(b + 8, &c.nanoseconds, 4);
  klat_write(0, b, sizeof b);
}

void klat_proc_ppid(int32_t parent_pid, const char* parent_host) {
  // Nothing is recorded when neither a positive process id nor a host name is known.
  if (parent_pid <= 0 && (!parent_host || !*parent_host)) return;
  unsigned char b[12] = {};
  uint16_t subtype = 2;
  // A null or empty host name means the parent ran on this host and gives its own id.
  uint32_t hid = klat_get_hid_host(parent_host);
  std::memcpy(b, &subtype, 2);
  std::memcpy(b + 4, &hid, 4);
  std::memcpy(b + 8, &parent_pid, 4);
  // Queued whatever the state of category 0, so it takes its place behind a start record still
  // waiting there.
  klat_write_to_buf(0, b, sizeof b);
}

void klat_proc_state() {
  const std::string& d = g.description;
  // The 5 bytes are the 4-byte head and a terminating null left by the zero fill; "all 0" makes a
  // body of 10.
  size_t n = d.size() < KLAT_MAX_BODY - 5 ? d.size() : KLAT_MAX_BODY - 5;
  std::vector<unsigned char> b(n + 5, 0);
  uint16_t subtype = 3;
  std::memcpy(b.data(), &subtype, 2);
  std::memcpy(b.data() + 4, d.data(), n);
  klat_write(0, b.data(), static_cast<int>(b.size()));
}

void klat_proc_text(const char* text) {
  HalClock c;
  now(&c);
  std::string t = str_or_empty(text);
  // 14 bytes of head and 3 zero bytes after the text make up the 17: "abc" gives a body of 20 with
  // the text at 14.
  if (t.size() > KLAT_MAX_BODY - 17) t.resize(KLAT_MAX_BODY - 17);
  std::vector<unsigned char> b(t.size() + 17, 0);
  uint16_t subtype = 4;
  std::memcpy(b.data(), &subtype, 2);
  std::memcpy(b.data() + 4, &c.seconds, 4);
  std::memcpy(b.data() + 8, &c.nanoseconds, 4);
  std::memcpy(b.data() + 14, t.data(), t.size());
  klat_write(0, b.data(), static_cast<int>(b.size()));
  // The hook receives the text as shortened above, and is called even when the write failed.
  if (g.text_hook) g.text_hook(t.c_str());
}

void klat_now(HalClock* clock) { now(clock); }

int32_t klat_time_diff(const HalClock* start, const HalClock* end) {
  // 32-bit arithmetic that wraps, as the format's elapsed field does.
  uint32_t us = static_cast<uint32_t>((end->nanoseconds - start->nanoseconds) / 1000);
  uint32_t s = static_cast<uint32_t>(end->seconds) - static_cast<uint32_t>(start->seconds);
  // A negative nanosecond part borrows from the seconds through the wrap-around: from 10 s
  // 900000000 ns to 12 s 100000000 ns gives -800000 + 2000000 = 1200000.
  return static_cast<int32_t>(us + s * 1000000u);
}

double klat_time_to_secs(int32_t microseconds) { return microseconds / 1e6; }

int32_t klat_secs_to_time(double seconds) {
  // Written as a negation so that NaN is turned away together with negative values.
  if (!(seconds >= 0)) return -1;
  double us = std::nearbyint(seconds * 1e6);
  // Longer times are capped at INT32_MAX, about 2147 seconds, because converting a larger double
  // to 32 bits is undefined.
  if (us >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(us);
}

const char* klat_time_str(const HalClock* clock, const char* format) {
  static char out[32];
  HalClock c;
  if (clock)
    c = *clock;
  else
    now(&c);
  if (!format) format = "%Y/%m/%d %T.%s";
  char digits[16];
  int32_t us = c.nanoseconds / 1000;
  // Leading zeros keep the digits in their decimal places: 45000000 ns gives "045000", so "%s"
  // yields "045", "%4s" yields "0450" and "%8s" pads with two blanks.
  std::snprintf(digits, sizeof digits, "%06d", static_cast<int>(us));
  // Expand "%s" and "%<n>s" into the digits; the rest goes to strftime.
  char expanded[64];
  size_t e = 0;
  auto put = [&](const char* s, size_t n) {
    // Cuts the piece so that e never passes 63, which leaves room for the terminator.
    if (e + n >= sizeof expanded) n = e < sizeof expanded - 1 ? sizeof expanded - 1 - e : 0;
    std::memcpy(expanded + e, s, n);
    e += n;
  };
  for (const char* p = format; *p;) {
    // An escaped percent sign is copied as a pair; otherwise the second sign in "%%s" would be
    // taken for the start of "%s".
    if (p[0] == '%' && p[1] == '%') {
      put(p, 2);
      p += 2;
      continue;
    }
    if (p[0] == '%') {
      const char* q = p + 1;
      int width = -1;
      while (*q >= '0' && *q <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (*q - '0');
        // Keeps the field inside the 64 bytes of part and stops a long run of digits from
        // overflowing the integer.
        if (width > 60) width = 60;
        ++q;
      }
      if (*q == 's') {
        char part[64];
        if (width < 0)
          std::snprintf(part, sizeof part, "%-3.3s", digits);
        else
          std::snprintf(part, sizeof part, "%-*.*s", width, width, digits);
        put(part, std::strlen(part));
        p = q + 1;
        continue;
      }
    }
    // Anything else, a percent sign of another conversion included, passes through one character
    // at a time for kelo_strftime.
    put(p, 1);
    ++p;
  }
  expanded[e] = '\0';
  int32_t secs = c.seconds;
  struct tm* tm = kelo_localtime(&secs);
  // Without a broken-down time, or with a result of 0, the caller gets an empty string.
  if (!tm || kelo_strftime(out, sizeof out, expanded, tm) == 0) out[0] = '\0';
  return out;
}

uint32_t klat_get_hid() {
  static bool known = false;
  static uint32_t hid = 0;
  if (!known) {
    // Set before the lookup, because klat_get_hid_host calls back here when the host name is null
    // or empty. That inner call then returns 0 and the loopback address is used, where it would
    // otherwise recurse without end.
    known = true;
    hid = klat_get_hid_host(getsyshostname());
    if (hid == 0) hid = htonl(INADDR_LOOPBACK);
  }
  return hid;
}

uint32_t klat_get_hid_host(const char* name) {
  if (!name || !*name) return klat_get_hid();
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // address found is taken, and 0 stands for a name that does not resolve.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return 0;
  uint32_t hid = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return hid;
}

int klat_hid_to_hostname(uint32_t host_id, char* buffer, int size) {
  static bool cached = false;
  static uint32_t cached_id = 0;
  static char cached_name[NI_MAXHOST];
  // Only the last lookup is remembered, a failed one as "unknown" too. The separate flag is needed
  // because a host id of 0 would match the initial cached_id.
  if (!cached || cached_id != host_id) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = host_id;
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, cached_name, sizeof cached_name, nullptr, 0,
                    NI_NAMEREQD) != 0)
      std::snprintf(cached_name, sizeof cached_name, "unknown");
    cached = true;
    cached_id = host_id;
  }
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", cached_name);
  return 0;
}

void klat_file_name(const char* name) {
  // Before set-up the resources are not registered, so the name is ignored.
  if (g.nesting == 0) return;
  set_resource(&resources[0], str_or_empty(name));
  reopen();
}

const char* klat_get_file_name() { return g.nesting ? str_or_empty(res_klatlog) : nullptr; }
const char* klat_get_description() { return g.nesting ? g.description.c_str() : nullptr; }

void klat_set_clock(int (*clock)(HalClock*)) { g.clock = clock ? clock : HAL_getclock; }

void klat_reset() {
  // Must come first, as the new state no longer knows the descriptor.
  close_file();
  // Carried over because the atexit handler stays registered; losing the flag would register it a
  // second time.
  bool registered = g.exit_registered;
  // Rebuilding the object in place returns every setting, hook and slot to its default and drops
  // the pending records unwritten.
  g.~State();
  new (&g) State();
  g.exit_registered = registered;
  res_klat = nullptr;
  res_klatlog = nullptr;
  for (AlResource* r = resources; r->name; ++r) r->flags &= ~AL_RES_SET;
  klat_template_reset();
  klat_sql_reset();
}
