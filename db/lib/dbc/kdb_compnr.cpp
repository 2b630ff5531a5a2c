// Company numbers: reading "lib/compnr<release>", the per-name mappings,
// their inheritance, the map shared by the processes of one installation,
// and the body of the company-number message.
//
// Shared area, directory slot 6 (native words; addresses 32-bit absolute):
//
//   CompnrShmHeader           OFFSET  SIZE  MEANING
//                                  0     2  mark 0xB501
//                                  2     2  kept 0 (the mutex guards the list)
//                                  4     4  newest map record, 0 none
//                                  8    40  robust process-shared mutex
//   CompnrShmMap                   0     4  next map record, 0 none
//                                  4     4  length of the body
//                                  8     n  body, in the message form (kdb_compnr.h)
//
// Records are written whole before the one store that links them, so
// readers take no lock; writers take the mutex with a bounded wait, and a
// holder that died leaves the list as it was.
#include "db/lib/dbc/kdb_compnr.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/stream/al_stream.h"

// One physical number with the logical numbers mapped to it, in the order they were added. The
// physical number itself is not listed, because add_pair keeps a pair such as {100, 100} out of
// physics.
struct CompnrPhysic {
  int16_t physical;
  std::vector<int16_t> logicals;
};

// Holds one mapping in both directions: pairs answers logical to physical, physics answers
// physical to logicals. add_pair fills the two together, so pairs should be added through it or
// the two views drift apart.
struct CompnrMapping {
  uint16_t mark = 0xC0DA;
  // Identity pairs are kept here too. They change no lookup, but they stop inherit from bringing
  // in another target for that number.
  std::vector<std::pair<int16_t, int16_t>> pairs;  // {logical, physical}
  std::vector<CompnrPhysic> physics;
};

namespace {

constexpr const char* kSource = "kdb_compnr";
constexpr uint16_t kShmMark = 0xB501;
constexpr int kMaxCompnr = 999;
// Limits of a received body: a map names far fewer.
constexpr int32_t kMaxEntries = 100000;
// 1000 is enough for each number from 0 to 999 once, both for the physical numbers of an entry and
// for the logical numbers under one of them.
constexpr int kMaxNumbers = 1000;
constexpr size_t kMaxEnvironment = 1024;

// Processes read this struct straight from shared memory, so all of them must agree on its layout.
// A 32-bit address instead of a pointer for list keeps the mutex at offset 8.
struct CompnrShmHeader {
  uint16_t mark;
  uint16_t busy;
  uint32_t list;
  pthread_mutex_t mutex;
};

// The body starts directly behind this struct, where shared_body looks for it. length counts the
// body alone, not these eight bytes.
struct CompnrShmMap {
  uint32_t next;
  uint32_t length;
};

struct Entry {
  std::string name;
  CompnrMapping mapping;
};

struct State {
  // Kept apart from env, because an empty env with this flag set means that the host name could
  // not be read and is not asked for again.
  bool env_done = false;
  std::string env;
  bool loaded = false;
  bool refused = false;        // the file was inconsistent: every mapping is refused
  std::vector<Entry> entries;  // file order
  // Only tells which record matches this process; lookups use entries, a private copy, and never
  // read the shared record.
  uint32_t shared = 0;         // map record in use in the shared area, 0 none
  // Handed out when no entry matches, so that callers can tell "nothing mapped" from the null that
  // means "refused".
  CompnrMapping empty;
};

State& state() {
  static State s;
  return s;
}

// Widens the 32-bit address without sign extension. This works because shared records lie below 4
// GB and at the same address in each process that links the area.
template <typename T>
T* at(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// ---- Mappings ---------------------------------------------------------------

// Appends a pair after the checks against every pair from the last; the
// text of the violation, or null.
const char* add_pair(CompnrMapping& m, int16_t logical, int16_t physical) {
  // The checks keep a number from being both a mapped logical number and the target of another
  // one, so one lookup step always reaches the final company.
  for (size_t i = m.pairs.size(); i-- > 0;) {
    const auto [l, p] = m.pairs[i];
    // A repeated pair counts as success and is not stored twice.
    if (logical == l && physical == p) return nullptr;
    if (logical == l) return "logical company number already mapped to another physical company";
    // With {100, 200} present, {200, 300} is refused here and {300, 100} by the next check, as
    // both would form a chain. {200, 200} passes, since a target may map to itself.
    if (logical == p && physical != p) return "logical company number already used as a physical company";
    if (physical == l && physical != p) return "physical company number already used as a logical company";
  }
  m.pairs.emplace_back(logical, physical);
  // An identity pair stays out of physics, and so out of the message body, which is written from
  // physics. A receiver still gets the same answer, because an unmapped number maps to itself.
  if (logical != physical) {
    for (CompnrPhysic& ph : m.physics) {
      if (ph.physical == physical) {
        ph.logicals.push_back(logical);
        return nullptr;
      }
    }
    m.physics.push_back({physical, {logical}});
  }
  return nullptr;
}

// Inherited pairs never override: one that would clash is skipped.
void inherit(CompnrMapping& to, const CompnrMapping& from) {
  for (size_t i = from.pairs.size(); i-- > 0;) {
    const auto [l, p] = from.pairs[i];
    bool clash = false;
    for (const auto& [tl, tp] : to.pairs) {
      // Beyond a logical number that is already mapped, this catches chains: with {100, 200} in
      // the module, the package's {200, 300} is skipped.
      if (tl == l || (tp == l && tl != tp) || (tl == p && tl != tp)) clash = true;
    }
    // The result can be ignored: each case that add_pair refuses has been sorted out by the clash
    // test above.
    if (!clash) add_pair(to, l, p);
  }
}

// The pointer leads into the vector and is valid only until an entry is added or the vector is
// replaced.
Entry* find_entry(std::vector<Entry>& entries, const std::string& name) {
  for (Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void apply_inheritance(std::vector<Entry>& entries) {
  // Modules (5) come before tables (8), so the module a table inherits from already carries the
  // pairs of its package.
  for (size_t length : {size_t{5}, size_t{8}}) {
    for (Entry& e : entries) {
      if (e.name.size() != length) continue;
      // The parent is named by the leading characters: "ttadv" looks for "tt", and "ttadv100"
      // looks for "ttadv".
      Entry* parent = find_entry(entries, e.name.substr(0, length == 5 ? 2 : 5));
      if (parent) inherit(e.mapping, parent->mapping);
    }
  }
}

// ---- The file -----------------------------------------------------------------

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A company number of the file: leading blanks, decimal digits, trailing
// blanks; -1 for anything else or a number outside 0..999.
int parse_number(const std::string& text) {
  std::string t = trim(text);
  // The length limit also keeps v from overflowing. "007" gives 7, while "0100" is refused
  // although its value would fit.
  if (t.empty() || t.size() > 3) return -1;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= kMaxCompnr ? v : -1;
}

void skip_line(const char* file, int line_number, const char* why) {
  log_mesg(kSource, __LINE__, "compnr", 0, "%s line %d: %s; line skipped", file, line_number, why);
}

// Reads the file into entries; false when it was inconsistent.
bool read_file(AlStream* in, const char* file, std::vector<Entry>& entries) {
  bool consistent = true;
  char buffer[4096];
  int line_number = 0;
  while (sgets(buffer, sizeof buffer, in)) {
    ++line_number;
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A comment needs its # in the first column; a line with blanks before the # goes on to the
    // field checks.
    if (trim(line).empty() || line[0] == '#') continue;
    size_t c1 = line.find(':');
    // If the first colon is missing, c2 takes over npos, so the one test below covers both colons.
    size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) {
      skip_line(file, line_number, "expected name:physical:logical,...");
      continue;
    }
    std::string name = trim(line.substr(0, c1));
    if (name.size() != 2 && name.size() != 5 && name.size() != 8) {
      skip_line(file, line_number, "the name is not a package (2), module (5) or table (8 characters)");
      continue;
    }
    int physical = parse_number(line.substr(c1 + 1, c2 - c1 - 1));
    if (physical < 0) {
      skip_line(file, line_number, "the physical company number is not a number from 0 to 999");
      continue;
    }
    // The numbers are collected before any is added, so a line with one bad number leaves no part
    // of itself in the mapping.
    std::vector<int> logicals;
    bool bad = false;
    std::string list = line.substr(c2 + 1);
    // The bound is inclusive so that an empty last item is seen too: "1,2," has size 4, from
    // reaches 4, and the empty text makes the line bad. An empty list fails the same way.
    for (size_t from = 0; from <= list.size();) {
      size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      int logical = parse_number(list.substr(from, comma - from));
      if (logical < 0) bad = true;
      logicals.push_back(logical);
      from = comma + 1;
    }
    if (bad) {
      skip_line(file, line_number, "a logical company number is not a number from 0 to 999");
      continue;
    }
    // Several lines may name the same entry; their pairs gather in one mapping and are checked
    // against each other.
    Entry* e = find_entry(entries, name);
    if (!e) {
      entries.push_back({name, {}});
      e = &entries.back();
    }
    for (int logical : logicals) {
      const char* violation = add_pair(e->mapping, static_cast<int16_t>(logical), static_cast<int16_t>(physical));
      if (!violation) continue;
      // The general message is logged once, before the first violation. Reading goes on so that
      // the log shows the other violations of the file too.
      if (consistent) {
        log_mesg(kSource, __LINE__, "compnr", 0,
                 "Inconsistent company mapping\nCompany mapping $KSE/lib/compnr%s will be ignored.\n", get_release());
      }
      consistent = false;
      log_mesg(kSource, __LINE__, "compnr", 0, "\n%s (phys = %03d, log = %03d):\n%s.", line.c_str(), physical, logical,
               violation);
    }
  }
  return consistent;
}

// ---- The message body -----------------------------------------------------------

void write_body(AlStream* out, const std::string& env, const std::vector<Entry>& entries) {
  // The length includes the terminating NUL, which find_shared compares and read_body needs to
  // find the end of the text.
  swrite_blok(env.c_str(), static_cast<int>(env.size()) + 1, out);
  w_long(out, static_cast<int32_t>(entries.size()));
  for (const Entry& e : entries) {
    swrite_blok(e.name.c_str(), static_cast<int>(e.name.size()) + 1, out);
    w_long(out, static_cast<int32_t>(e.mapping.physics.size()));
    for (const CompnrPhysic& ph : e.mapping.physics) {
      w_short(out, ph.physical);
      w_short(out, static_cast<int>(ph.logicals.size()));
      for (int16_t l : ph.logicals) w_short(out, l);
    }
  }
}

bool stream_ok(AlStream* s) { return !(s->flags & (AL_S_EOF | AL_S_ERROR)); }

// Reads a body; false (with the reason in *why) when it is malformed.
bool read_body(AlStream* in, std::string& env, std::vector<Entry>& entries, const char** why) {
  char text[kMaxEnvironment];
  // Whatever fails from here on, env and entries may be partly filled; callers must drop them when
  // the result is false.
  if (r_string(in, text, sizeof text) != 0 || !stream_ok(in)) {
    *why = "map environment too long or cut";
    return false;
  }
  env = text;
  const int32_t count = r_long(in);
  // The stream state is tested before the count is used, and the count is bounded before it drives
  // a loop, so a cut or damaged body ends here.
  if (!stream_ok(in) || count < 0 || count > kMaxEntries) {
    *why = "bad number of entries";
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    char name[16];
    if (r_string(in, name, sizeof name) != 0 || !stream_ok(in)) {
      *why = "entry name too long or cut";
      return false;
    }
    const size_t length = std::strlen(name);
    if (length != 2 && length != 5 && length != 8) {
      *why = "entry name is not 2, 5 or 8 characters";
      return false;
    }
    Entry e{name, {}};
    const int32_t nphys = r_long(in);
    if (!stream_ok(in) || nphys < 0 || nphys > kMaxNumbers) {
      *why = "bad number of physical company numbers";
      return false;
    }
    for (int32_t k = 0; k < nphys; ++k) {
      // The cast restores the sign of a 16-bit value: 0xFFFF becomes -1 and fails the range check
      // instead of passing as 65535.
      const int physical = static_cast<int16_t>(r_short(in));
      const int n = static_cast<int16_t>(r_short(in));
      if (!stream_ok(in) || physical < 0 || physical > kMaxCompnr || n < 0 || n > kMaxNumbers) {
        *why = "bad physical company number or count";
        return false;
      }
      for (int j = 0; j < n; ++j) {
        const int logical = static_cast<int16_t>(r_short(in));
        if (!stream_ok(in) || logical < 0 || logical > kMaxCompnr) {
          *why = "bad logical company number";
          return false;
        }
        // Received pairs go through the same rules as lines of the file, which also rebuilds pairs
        // and physics together.
        if (add_pair(e.mapping, static_cast<int16_t>(logical), static_cast<int16_t>(physical))) {
          *why = "inconsistent mapping";
          return false;
        }
      }
    }
    if (find_entry(entries, e.name)) {
      *why = "entry named twice";
      return false;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

// ---- The shared area ------------------------------------------------------------

int lock_bounded(CompnrShmHeader* h) {
  // pthread_mutex_timedlock takes an absolute time of CLOCK_REALTIME, not a duration, so the wait
  // is added to the current time.
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += COMPNR_LOCK_WAIT_MS / 1000;
  until.tv_nsec += static_cast<long>(COMPNR_LOCK_WAIT_MS % 1000) * 1000000L;
  // tv_nsec must stay below one second: 900000000 plus 300 ms gives 1200000000, which becomes one
  // second more and 200000000.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  int r = pthread_mutex_timedlock(&h->mutex, &until);
  // The lock is held in this case too. Without the call to pthread_mutex_consistent, the next
  // unlock would make the mutex unusable for all processes.
  if (r == EOWNERDEAD) {
    // The list is changed by one store of a finished record: what the dead
    // holder left is consistent.
    pthread_mutex_consistent(&h->mutex);
    return 0;
  }
  if (r != 0) {
    log_mesg(kSource, __LINE__, "compnr", 0,
             "the lock of the shared company map was not free within %d ms (error %d); this process keeps its own map",
             COMPNR_LOCK_WAIT_MS, r);
    return -1;
  }
  return 0;
}

// The header of the shared maps, made by the first process that needs it;
// null when the area is not linked or holds something else.
CompnrShmHeader* shared_header() {
  ShmDirectory* directory = shm_linked() > 0 ? ShmGetDirectory() : nullptr;
  if (!directory) return nullptr;
  uint32_t slot = __atomic_load_n(&directory->slot[SHM_SLOT_COMPNRS], __ATOMIC_ACQUIRE);
  if (slot == 0) {
    // The header is filled in completely before its address is published, because other processes
    // use the slot without taking a lock.
    auto* h = static_cast<CompnrShmHeader*>(shm_brk(sizeof(CompnrShmHeader)));
    if (!h) return nullptr;
    h->mark = kShmMark;
    h->busy = 0;
    h->list = 0;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    lock_shm();
    // Tested again under the lock, since another process may have published its header meanwhile.
    // The loser leaves its own header unlinked and takes the winner's address from the slot.
    if (directory->slot[SHM_SLOT_COMPNRS] == 0) {
      __atomic_store_n(&directory->slot[SHM_SLOT_COMPNRS], address_of(h), __ATOMIC_RELEASE);
    }
    unlock_shm();
    slot = __atomic_load_n(&directory->slot[SHM_SLOT_COMPNRS], __ATOMIC_ACQUIRE);
  }
  auto* h = at<CompnrShmHeader>(slot);
  // A slot that leads to something without the mark is treated as if there were no shared maps.
  return h->mark == kShmMark ? h : nullptr;
}

const char* shared_body(const CompnrShmMap* m) { return reinterpret_cast<const char*>(m + 1); }

// The record whose body starts with the environment string, or 0.
uint32_t find_shared(CompnrShmHeader* h, const std::string& env) {
  // The acquire load pairs with the release store in share, so a record seen here is complete;
  // next needs no atomic load because it is set before the record is linked.
  for (uint32_t a = __atomic_load_n(&h->list, __ATOMIC_ACQUIRE); a != 0; a = at<CompnrShmMap>(a)->next) {
    const CompnrShmMap* m = at<CompnrShmMap>(a);
    // The length test keeps the comparison inside the body. Comparing the NUL as well stops an
    // environment from matching a longer one that merely begins with it.
    if (m->length > env.size() && std::memcmp(shared_body(m), env.c_str(), env.size() + 1) == 0) return a;
  }
  return 0;
}

bool load_shared(uint32_t record, std::vector<Entry>& entries) {
  auto* m = at<CompnrShmMap>(record);
  // Parses a private copy, so the stream never works on shared memory. On false, entries may hold
  // part of the map.
  std::string body(shared_body(m), m->length);
  AlStream* in = sopenFixedByteArray(body.data(), static_cast<int32_t>(body.size()), "r");
  if (!in) return false;
  std::string env;
  const char* why = "";
  bool ok = read_body(in, env, entries, &why);
  sclose(in);
  if (!ok) log_mesg(kSource, __LINE__, "compnr", 0, "shared company map damaged: %s", why);
  return ok;
}

// Adds this process's map under its environment unless another process
// did meanwhile; the record in use, or 0.
uint32_t share(CompnrShmHeader* h, const std::string& env, const std::vector<Entry>& entries) {
  // The body is built before the lock is taken, so other processes wait only for the search, the
  // allocation and the copy.
  AlStream* out = sopenVariableByteArray("w+", 0, 0);
  if (!out) return 0;
  write_body(out, env, entries);
  sflush(out);
  void* data = nullptr;
  int32_t length = 0;
  getByteArrayProperties(out, &data, &length);
  // Copied out before sclose, as the data belongs to the stream.
  std::string body(static_cast<const char*>(data), static_cast<size_t>(length));
  sclose(out);
  if (lock_bounded(h) != 0) return 0;
  // Searched again under the lock: two processes may both have found nothing and come here with
  // the same environment, and this keeps the second from adding a duplicate.
  uint32_t record = find_shared(h, env);
  if (record == 0) {
    auto* m = static_cast<CompnrShmMap*>(shm_brk(static_cast<int32_t>(sizeof(CompnrShmMap) + body.size())));
    if (m) {
      m->length = static_cast<uint32_t>(body.size());
      std::memcpy(m + 1, body.data(), body.size());
      // next must be set before the release store below, or a reader could follow an unset link.
      // If shm_brk fails, record stays 0 and the process works with its own map.
      m->next = h->list;
      record = address_of(m);
      __atomic_store_n(&h->list, record, __ATOMIC_RELEASE);
    }
  }
  pthread_mutex_unlock(&h->mutex);
  return record;
}

int use_shm_info() {
  char value[32];
  // Sharing is on unless the resource is set; a value that atoi reads as 0, including text without
  // a leading number, turns it off.
  if (al_getres_by_name("use_shm_info", value, sizeof value) != 1) return 1;
  return std::atoi(value);
}

// ---- Loading --------------------------------------------------------------------

void compute_env(State& s, AlStream* file) {
  s.env_done = true;
  const char* host = getsyshostname();
  if (!host || !*host) return;
  char when[32] = "no-time";
  struct stat st {};
  // Without a readable file the text "no-time" remains, so processes that find no file still agree
  // on one environment.
  if (file && sfileno(file) >= 0 && fstat(sfileno(file), &st) == 0) {
    struct tm t {};
    gmtime_r(&st.st_mtime, &t);
    // UTC keeps the text equal for processes with different time zones. tm_year counts from 1900,
    // so 124 prints as 24, and tm_mon counts from 0.
    std::snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
  }
  s.env = std::string(get_kse()) + "@" + host + " " + when;
}

void load() {
  State& s = state();
  if (s.loaded) return;
  // Set before the work, so a load that fails or finds nothing is not tried again until
  // compnr_forget.
  s.loaded = true;
  // Opened even when the map will come from the shared area, since its modification time is part
  // of the environment that is searched for.
  AlStream* file = open_kse_file("lib/compnr%s", get_release());
  char path[1024] = "";
  if (file) get_last_exploded_fname(path, sizeof path);
  if (!s.env_done) compute_env(s, file);
  // Without an environment there is no key for sharing, and the file is not read either; lookups
  // then return the empty mapping.
  if (s.env.empty()) {
    if (file) sclose(file);
    return;
  }
  CompnrShmHeader* h = use_shm_info() != 0 ? shared_header() : nullptr;
  if (h) {
    uint32_t record = find_shared(h, s.env);
    if (record && load_shared(record, s.entries)) {
      s.shared = record;
      if (file) sclose(file);
      return;
    }
    // Drops what a failed load_shared may have left before the file is read into the same vector.
    s.entries.clear();
  }
  if (file) {
    const bool consistent = read_file(file, path, s.entries);
    sclose(file);
    // Leaves before share, so an inconsistent map never reaches other processes.
    if (!consistent) {
      kdb_errno = KDB_E_CONFIG_CORRUPT;
      s.refused = true;
      s.entries.clear();
      return;
    }
    apply_inheritance(s.entries);
  }
  // Inheritance is already applied at this point, so processes that take the record need not
  // repeat it.
  if (h) s.shared = share(h, s.env, s.entries);
}

void print_mapping(const Entry& e) {
  std::fprintf(stderr, "\n\t%s\n\t   Logic to Physic:", e.name.c_str());
  for (const auto& [l, p] : e.mapping.pairs) std::fprintf(stderr, " %03d->%03d", l, p);
  std::fprintf(stderr, "\n\t   Physic to Logic:");
  for (const CompnrPhysic& ph : e.mapping.physics) {
    std::fprintf(stderr, " %03d<-", ph.physical);
    for (size_t i = 0; i < ph.logicals.size(); ++i) std::fprintf(stderr, "%s%03d", i ? "," : "", ph.logicals[i]);
  }
}

}  // namespace

const char* compnrGetEnv() {
  State& s = state();
  if (!s.env_done) load();
  return s.env.c_str();
}

int compnrInit(const char* environment) {
  State& s = state();
  CompnrShmHeader* h = shared_header();
  if (!h || !environment) return -1;
  uint32_t record = find_shared(h, environment);
  std::vector<Entry> entries;
  // Parsed into a local vector first, so on failure the map in use stays as it was. On success the
  // old entries are replaced, and mapping pointers handed out earlier become invalid.
  if (!record || !load_shared(record, entries)) return -1;
  s.env_done = s.loaded = true;
  s.env = environment;
  s.refused = false;
  s.entries = std::move(entries);
  s.shared = record;
  return 0;
}

const CompnrMapping* compnrGetCompnrData(const char* table) {
  load();
  State& s = state();
  if (s.refused) {
    kdb_errno = KDB_E_CONFIG_CORRUPT;
    return nullptr;
  }
  if (!table) return &s.empty;
  // Looks at no more than 8 characters, so a longer table name is cut. "ttadv100" is tried as
  // "ttadv100", "ttadv" and "tt"; a name of 6 characters only with its first 5 and 2.
  const size_t length = strnlen(table, 8);
  for (size_t n : {size_t{8}, size_t{5}, size_t{2}}) {
    if (length < n) continue;
    for (const Entry& e : s.entries) {
      // The pointer stays valid until compnrInit, compnr_receive or compnr_forget replaces the
      // entries.
      if (e.name.size() == n && e.name.compare(0, n, table, n) == 0) return &e.mapping;
    }
  }
  return &s.empty;
}

int compnrLogicToPhysic(const CompnrMapping* mapping, int logical) {
  if (!mapping) return logical;
  // A logical number occurs at most once in pairs, as add_pair ensures, so the direction of the
  // search does not affect the result.
  for (size_t i = mapping->pairs.size(); i-- > 0;) {
    if (mapping->pairs[i].first == logical) return mapping->pairs[i].second;
  }
  return logical;
}

int compnrGetLogicCompnrs(const CompnrMapping* mapping, int physical, const int16_t** logicals) {
  *logicals = nullptr;
  if (!mapping) return 0;
  for (const CompnrPhysic& ph : mapping->physics) {
    if (ph.physical == physical && !ph.logicals.empty()) {
      *logicals = ph.logicals.data();
      return static_cast<int>(ph.logicals.size());
    }
  }
  return 0;
}

int compnrIsPhysic(const CompnrMapping* mapping, int number) {
  return compnrLogicToPhysic(mapping, number) != number ? 0 : 1;
}

void compnrPrintData() {
  load();
  State& s = state();
  std::fprintf(stderr, "\n==== company numbers: internal data ====");
  CompnrShmHeader* h = s.shared ? shared_header() : nullptr;
  if (h) {
    std::fprintf(stderr, "\n** SHARED MEMORY **");
    for (uint32_t a = __atomic_load_n(&h->list, __ATOMIC_ACQUIRE); a != 0; a = at<CompnrShmMap>(a)->next) {
      // Prints just the environment, because the body begins with that text and its NUL ends the
      // output.
      std::fprintf(stderr, "\n%s", shared_body(at<CompnrShmMap>(a)));
      if (a == s.shared) {
        std::fprintf(stderr, "\n\t<<< USED BY THIS PROCESS >>>\n");
        for (const Entry& e : s.entries) print_mapping(e);
      }
    }
  } else {
    std::fprintf(stderr, "\n** PROCESS USES LOCAL DATA  **\n%s", s.env.c_str());
    for (const Entry& e : s.entries) print_mapping(e);
  }
  std::fprintf(stderr, "\n");
}

// Does not load the map: before the first call that does, the count is 0 and the two functions
// below return null.
int compnr_mapping_count() { return static_cast<int>(state().entries.size()); }

const char* compnr_mapping_name(int index) {
  const State& s = state();
  return index >= 0 && static_cast<size_t>(index) < s.entries.size() ? s.entries[static_cast<size_t>(index)].name.c_str()
                                                                      : nullptr;
}

const CompnrMapping* compnr_mapping_at(int index) {
  const State& s = state();
  return index >= 0 && static_cast<size_t>(index) < s.entries.size() ? &s.entries[static_cast<size_t>(index)].mapping
                                                                      : nullptr;
}

int compnr_pair_count(const CompnrMapping* m) { return m ? static_cast<int>(m->pairs.size()) : 0; }

// Returns -1 for a null mapping or an index out of range and then leaves *physical untouched.
int compnr_pair(const CompnrMapping* m, int index, int* physical) {
  if (!m || index < 0 || static_cast<size_t>(index) >= m->pairs.size()) return -1;
  const auto& p = m->pairs[static_cast<size_t>(index)];
  *physical = p.second;
  return p.first;
}

int compnr_physical_count(const CompnrMapping* m) { return m ? static_cast<int>(m->physics.size()) : 0; }

int compnr_physical(const CompnrMapping* m, int index, const int16_t** logicals, int* count) {
  if (!m || index < 0 || static_cast<size_t>(index) >= m->physics.size()) return -1;
  const CompnrPhysic& p = m->physics[static_cast<size_t>(index)];
  *logicals = p.logicals.data();
  *count = static_cast<int>(p.logicals.size());
  return p.physical;
}

int dbc_send_compnrs(AlStream* stream) {
  load();
  State& s = state();
  if (s.refused) {
    kdb_errno = KDB_E_CONFIG_CORRUPT;
    return -1;
  }
  write_body(stream, s.env, s.entries);
  return 0;
}

int compnr_receive(AlStream* stream, const char* peer, bool install) {
  std::string env;
  std::vector<Entry> entries;
  const char* why = "";
  // Reads into local variables, so a malformed body cannot disturb the map in use.
  if (!read_body(stream, env, entries, &why)) {
    log_mesg(kSource, __LINE__, "compnr", 0, "company map from %s refused: %s", peer ? peer : "?", why);
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  // The body has been consumed by now, so the stream stands behind it even when the map is not
  // installed.
  if (!install) return 0;
  State& s = state();
  s.env_done = s.loaded = true;
  s.refused = false;
  s.env = env;
  s.entries = std::move(entries);
  // The old record belongs to the former environment; share below sets the new one, or it stays 0
  // and the map is local.
  s.shared = 0;
  CompnrShmHeader* h = use_shm_info() != 0 ? shared_header() : nullptr;
  if (h) s.shared = share(h, s.env, s.entries);
  return 0;
}

void compnr_forget() {
  // Clears this process's state only; records in the shared area stay linked for others.
  State& s = state();
  s = State{};
}

int compnr_hold_shared_lock() {
  // No function here gives this lock back. Other processes run into the bounded wait until the
  // holder ends, and then get EOWNERDEAD.
  CompnrShmHeader* h = shared_header();
  if (!h) return -1;
  return lock_bounded(h);
}
