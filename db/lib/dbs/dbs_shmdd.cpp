// Shared-memory dictionary cache: the dictionaries that the driver processes
// of an installation have built, kept in the installation's shared area so
// that a driver reaching a table another driver of the same connection knows
// takes the dictionary from there instead of asking its client.
//
// The area is mapped at one fixed address below 4 GiB in every process, so
// every link below is a 32-bit absolute address (native little-endian words,
// as the area's own header). Nothing is ever freed inside the cache.
//
// Anchor: directory slot SHM_SLOT_DRIVER_DD: 0 none yet, -8 being created,
// -16 disabled for every process, else the header's address.
//
// Header (56 bytes):
//   OFFSET  SIZE  MEANING
//        0     4  magic 0x07030106
//        4     4  lock owner (process id, 0 free)
//        8     4  list of connection entries
//       12     4  dictionaries stored
//       16     4  bytes used by stored dictionaries
//       20     4  tables invalidated
//       24     4  hits
//       28     4  lookups of invalidated tables
//       32     4  misses
//       36     4  allocations
//       40     4  bytes allocated
//       44     4  maximum size in bytes (0: no total limit)
//       48     1  full (set by the first failed allocation)
//       49     1  failed allocations reported
//       52     4  invalidation table (1001 buckets)
//
// Connection entry (24 bytes): 0 user text, 4 next entry, 8 dictionary
// table (4001 buckets); the other words 0.
// Hash table: {bucket count, buckets...}; dictionary node {next, key
// "%s%03d" of name and physical company, stored copy}; invalidation node
// {next, table name}.
//
// Stored copy of a dictionary (one block):
//   OFFSET  SIZE  MEANING
//        0     4  0 (the process cache's chain)
//        4    12  0 (the key is per process)
//       16     9  table name
//       25     1  reference mode
//       26     2  row length
//       28     4  columns (36 bytes each, ntotal)
//       32     4  combined columns (20 bytes each)
//       36     4  sorted column list (addresses, nbase)
//       40     4  column "Refcntd"
//       44     4  column "Refcntu"
//       48     4  indexes (20 bytes each)
//       52     4  relations ({list, count} each)
//       56     4  float and double columns (addresses, nconversions)
//       60     4  incoming references (20 bytes each)
//       64     4  outgoing references (20 bytes each)
//       68     4  float key positions (16-bit list ended by -1)
//       72     4  float positions (16-bit list ended by -1)
//       76    20  ntotal ncombined nindexes nrelations nconversions nbase
//                 nreal nhash npseudo nrefs_in (16 bits each)
//       96     2  nrefs_out
//       98     2  client columns of the update layout
//      100     4  update layout (four 16-bit words a column)
//      104     4  storage option word
//      108     4  refresh time
//      112     4  bytes of the whole copy
// Column (36): 0 name (9), 9 type, 10 dictionary type, 11 depth, 12 digits
// before, 13 after, 14 element type, 16 size, 18 offset, 20 element, 22
// flags, 24 DBMS length, 26 DBMS SQL type, 28 DBMS name (0: the name).
// Combined column (20): 0 name (9), 12 parts, 16 part list.
// Index (20): 0 uniqueness extension ({list, count}) or 0, 4 part list,
// 8 option word, 12 parts (16 bits), 14 number, 15 duplicates, 16 status.
// Reference (20): 0 flags (16 bits), 2 and 3 kinds of the referencing and
// the referenced side, 4 and 12 their texts, 8 and 16 their local column or
// combined column (0 for the other table's side, kept as its text).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shm.h"

// Serves dictionary lookups from shared memory and publishes newly built dictionaries there. Find
// and store first pass dbs_shm_dd_unusable, which attaches the process to the header and to the
// entry of its user text on first use. A store flattens the dictionary with Writer into a
// relocatable image, moves it into a shared block and hangs it in the entry's hash table; a find
// takes the block and rebuilds a process-local dictionary with Reader. Invalidation works by table
// name across all connections and hides a stored copy without removing it. Readers walk the chains
// without a lock, so a node must be complete before it is linked, and inserts run under the cache
// lock.
static_assert(std::endian::native == std::endian::little, "the shared area is read as native little-endian words");

namespace {

const char kFile[] = "dbs_shmdd.cpp";

constexpr uint32_t kMagic = 0x07030106;
// These two anchor values read as 0xFFFFFFF8 and 0xFFFFFFF0 when unsigned, so code has to compare
// against them before it treats the anchor as an address.
constexpr uint32_t kCreating = static_cast<uint32_t>(-8);
constexpr uint32_t kDisabled = static_cast<uint32_t>(-16);
// Applies only when no total maximum is configured: a single request may then be at most 100 MiB
// (104857600 bytes).
constexpr uint32_t kSingleLimit = 104857600;
constexpr uint32_t kDictBuckets = 4001, kInvalBuckets = 1001;
constexpr int kCreateWaits = 100;  // polls of 10 ms

// Offsets starting with H_ belong to the cache header and those starting with E_ to a connection
// entry. H_FULL and H_REPORTED are single bytes and must not go through get32 or shared_word; the
// other header fields are 32-bit words.
enum : uint32_t {
  H_MAGIC = 0,
  H_OWNER = 4,
  H_CONNECTIONS = 8,
  H_STORED = 12,
  H_USED = 16,
  H_INVALIDATED = 20,
  H_HITS = 24,
  H_INVALID_LOOKUPS = 28,
  H_MISSES = 32,
  H_ALLOCS = 36,
  H_ALLOC_BYTES = 40,
  H_MAXIMUM = 44,
  H_FULL = 48,
  H_REPORTED = 49,
  H_INVAL_TABLE = 52,
  HEADER_SIZE = 56,
  E_TEXT = 0,
  E_NEXT = 4,
  E_TABLE = 8,
  ENTRY_SIZE = 24,
};
// These offsets are shared by Writer and Reader, so a change of layout has to be made in both. The
// ten 16-bit counts from D_COUNTS fill bytes 76 to 95, which is why D_NREFS_OUT follows at 96.
enum : uint32_t {
  D_NAME = 16,
  D_REF_MODE = 25,
  D_ROW_LENGTH = 26,
  D_COLUMNS = 28,
  D_COMBINED = 32,
  D_SORTED = 36,
  D_REFCNTD = 40,
  D_REFCNTU = 44,
  D_INDEXES = 48,
  D_RELATIONS = 52,
  D_CONVERSIONS = 56,
  D_REFS_IN = 60,
  D_REFS_OUT = 64,
  D_FLOAT_KEYS = 68,
  D_FLOATS = 72,
  D_COUNTS = 76,
  D_NREFS_OUT = 96,
  D_NUPDATE = 98,
  D_UPDATE_LAYOUT = 100,
  D_IDXOPT = 104,
  D_REFRESH = 108,
  D_SIZE = 112,
  DD_FIXED = 116,
  COLUMN_SIZE = 36,
  COMBINED_SIZE = 20,
  INDEX_SIZE = 20,
  REF_SIZE = 20,
};

// What this process knows about the cache. The pointers stay valid while the area is mapped, and
// the flags limit log output and the look at the reset variable to once per process until
// dbs_shm_dd_detach clears them.
struct Process {
  unsigned char* header = nullptr;  // the cache, once attached
  unsigned char* entry = nullptr;   // this process's connection entry
  bool unusable_logged = false;
  bool reset_looked = false;
  bool statistics_logged = false;
  bool no_space_logged = false;
};
Process& process() {
  static Process p;
  return p;
}

// Turns a link word back into a pointer. It does no check at all, so callers test for 0 and for
// the special anchor values first, and Reader tests the range.
unsigned char* at(uint32_t address) { return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(address)); }
// Keeps the low 32 bits only, which is lossless for blocks of the shared area but would cut an
// ordinary heap or stack pointer of a 64-bit process.
uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Copying through memcpy avoids alignment and aliasing trouble when a word is taken out of a byte
// block. The read is not atomic; words that need ordering between processes go through shared_word
// or an atomic_ref.
uint32_t get32(const unsigned char* p, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
void put32(unsigned char* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }
uint16_t get16(const unsigned char* p, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}
void put16(unsigned char* p, uint32_t offset, uint16_t v) { std::memcpy(p + offset, &v, 2); }

// Words that other processes change while this one reads them.
std::atomic_ref<uint32_t> shared_word(unsigned char* p, uint32_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + offset));
}
// Adds to a header counter, and does nothing before the process is attached. The atomic add keeps
// concurrent drivers from losing each other's increments; relaxed order is enough because no other
// data is published through these counters.
void count(uint32_t offset, uint32_t n = 1) {
  if (process().header) shared_word(process().header, offset).fetch_add(n, std::memory_order_relaxed);
}

// The anchor word in the area's directory; null when no area is attached.
uint32_t* anchor() {
  auto* node = static_cast<unsigned char*>(ShmGetNode());
  if (!node) return nullptr;
  return reinterpret_cast<uint32_t*>(node + SHM_H_DIRECTORY + 4u * SHM_SLOT_DRIVER_DD);
}

bool audit_level() { return (dbs_level_word() & DBS_LEVEL_AUDIT) != 0; }

// Good for 0 to 999 ms only, since the whole time goes into the nanosecond field, which must stay
// below one second. A signal can end the sleep early, so callers test their condition again
// afterwards.
void sleep_ms(int ms) {
  timespec t{0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

// 32-bit FNV-1a over the bytes up to the terminator. Every process that shares the area has to
// compute the same value, because the bucket a key was stored in is found again through this hash.
uint32_t text_hash(const char* text) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

// Hash tables in the area: {bucket count, buckets}; nodes begin with the
// chain word and then the key text's address.
unsigned char* hash_create(uint32_t buckets) {
  auto* table = static_cast<unsigned char*>(dbs_shm_alloc(static_cast<int32_t>(4 * (buckets + 1))));
  if (table) put32(table, 0, buckets);
  return table;
}
// The count comes from the table itself, so tables of different sizes share this code. With 4001
// buckets a hash of 4003 gives bucket 2, which lies at byte 4 + 4 * 2 = 12. A count of 0 would
// divide by zero.
uint32_t& bucket(unsigned char* table, const char* key) {
  const uint32_t n = get32(table, 0);
  return *reinterpret_cast<uint32_t*>(table + 4 + 4 * (text_hash(key) % n));
}
// Needs no lock: nodes are added only at the head of a chain and are not unlinked or changed
// afterwards, so a reader sees either the old chain or the new one. The acquire load pairs with
// the release store in hash_insert and makes the node's contents visible. A null table counts as
// empty.
unsigned char* hash_find(unsigned char* table, const char* key) {
  if (!table) return nullptr;
  for (uint32_t node = std::atomic_ref<uint32_t>(bucket(table, key)).load(std::memory_order_acquire); node;
       node = get32(at(node), 0))
    if (std::strcmp(reinterpret_cast<const char*>(at(get32(at(node), 4))), key) == 0) return at(node);
  return nullptr;
}
// Under the cache lock: the node is complete before it becomes visible.
void hash_insert(unsigned char* table, const char* key, unsigned char* node) {
  // The new node takes over the old head as its successor. Duplicates are not looked for here, so
  // callers repeat hash_find under the lock before they insert.
  uint32_t& head = bucket(table, key);
  put32(node, 0, head);
  std::atomic_ref<uint32_t>(head).store(address(node), std::memory_order_release);
}

// Set as the shm_brk error handler only around this file's own allocations and taken away right
// after, so that other users of the area do not get the cache's message. It logs once per process.
int no_space() {
  if (!process().no_space_logged) {
    process().no_space_logged = true;
    dbs_log_printf(DBS_LOG_DEBUG, "dbs_shm: non_fatal: no more shared memory available");
    log_mesg(kFile, __LINE__, "DD cache", 0, "dbs_shm: non_fatal: no more shared memory available");
  }
  return 1;
}

// Attaches this process to the cache and to its connection entry.
bool attach() {
  Process& p = process();
  uint32_t* word = anchor();
  if (!word) return false;
  std::atomic_ref<uint32_t> anchor_word(*word);
  if (!p.header) {
    // A creator that died between claiming the anchor and storing the
    // header would leave it claimed for ever: after a second of waiting
    // the cache counts as unusable for this process.
    int waits = 0;
    for (;;) {
      uint32_t value = anchor_word.load();
      if (value == 0) {
        // The anchor is read again under the area's mutex so that just one process claims the
        // creation. A process that finds it changed goes round the loop and handles the new value.
        lock_shm();
        value = anchor_word.load();
        if (value == 0) anchor_word.store(kCreating);
        unlock_shm();
        if (value != 0) continue;
        // The mutex is already released here. The others are held off by the kCreating mark, not
        // by the lock, while the header is allocated.
        SetShmBrkErrHandler(no_space);
        auto* header = static_cast<unsigned char*>(shm_brk(HEADER_SIZE));
        SetShmBrkErrHandler(nullptr);
        if (header) {
          // Magic and maximum are written before the address goes into the anchor, because other
          // processes use the header as soon as they see that address. The maximum therefore comes
          // from the driver that creates the cache and holds for all of them.
          put32(header, H_MAGIC, kMagic);
          put32(header, H_MAXIMUM, static_cast<uint32_t>(dbs_server->shm_max_dd_cache_size));
        }
        // When the header can't be allocated the cache is switched off for every process, which
        // also ends the wait of those that poll for kCreating.
        anchor_word.store(header ? address(header) : kDisabled);
        continue;
      }
      if (value == kCreating) {
        // Counts the polls: after 100 of them, 10 ms each, the 101st pass gives up. The anchor is
        // left as it is, so a slow creator can still finish for other processes.
        if (++waits > kCreateWaits) {
          log_mesg(kFile, __LINE__, "DD cache", 0, "Shared dictionary cache still being created after %d ms",
                   10 * kCreateWaits);
          return false;
        }
        sleep_ms(10);
        continue;
      }
      // A wrong magic makes the cache unusable for this process only; the anchor word is not
      // touched.
      if (value == kDisabled || get32(at(value), H_MAGIC) != kMagic) return false;
      p.header = at(value);
      break;
    }
  }
  if (p.entry) return true;
  // Dictionaries are shared only between drivers with the same user text. A missing text is
  // treated as an empty one, so such drivers share one entry.
  const char* user = dbs_server->user_text ? dbs_server->user_text : "";
  // Search and insertion happen under one lock, otherwise two drivers starting together could each
  // add an entry for the same user and then not see each other's dictionaries.
  dbs_shm_lock();
  unsigned char* entry = nullptr;
  for (uint32_t e = get32(p.header, H_CONNECTIONS); e; e = get32(at(e), E_NEXT))
    if (std::strcmp(reinterpret_cast<const char*>(at(get32(at(e), E_TEXT))), user) == 0) {
      entry = at(e);
      break;
    }
  if (!entry) {
    char* text = dbs_shm_strdup(user);
    entry = text ? static_cast<unsigned char*>(dbs_shm_alloc(ENTRY_SIZE)) : nullptr;
    if (entry) {
      put32(entry, E_TEXT, address(text));
      put32(entry, E_NEXT, get32(p.header, H_CONNECTIONS));
      // Linking is the last step, after the text and the successor are in place. If either
      // allocation failed nothing is linked, and the entry stays null.
      shared_word(p.header, H_CONNECTIONS).store(address(entry));
    }
  }
  dbs_shm_unlock();
  p.entry = entry;
  return entry != nullptr;
}

// Reads the counters without the lock, so figures printed together may come from slightly
// different moments. The header must be attached, since it is not tested here.
void log_statistics() {
  unsigned char* h = process().header;
  dbs_log_printf(DBS_LOG_DEBUG, "\nShare database driver cache:");
  dbs_log_printf(DBS_LOG_DEBUG, "\n\tmax_cache_size   = %d", static_cast<int32_t>(get32(h, H_MAXIMUM)));
  dbs_log_printf(DBS_LOG_DEBUG, "\n\tn_alloc_dd       = %d", static_cast<int32_t>(get32(h, H_STORED)));
  dbs_log_printf(DBS_LOG_DEBUG, ", # bytes = %d", static_cast<int32_t>(get32(h, H_USED)));
  dbs_log_printf(DBS_LOG_DEBUG, "\n\ttotal allocs     = %d", static_cast<int32_t>(get32(h, H_ALLOCS)));
  dbs_log_printf(DBS_LOG_DEBUG, ", # bytes = %d", static_cast<int32_t>(get32(h, H_ALLOC_BYTES)));
  dbs_log_printf(DBS_LOG_DEBUG, "\n\tn_inval_dd       = %d", static_cast<int32_t>(get32(h, H_INVALIDATED)));
  dbs_log_printf(DBS_LOG_DEBUG, "\nCache efficiency:");
  dbs_log_printf(DBS_LOG_DEBUG, "\n\tdbs_dd:   Hit %d, Invalid %d, Miss %d", static_cast<int32_t>(get32(h, H_HITS)),
                 static_cast<int32_t>(get32(h, H_INVALID_LOOKUPS)), static_cast<int32_t>(get32(h, H_MISSES)));
}

// The name alone decides, so an invalidated table is refused for every company and every
// connection. As long as no invalidation table exists, nothing has been invalidated.
bool invalidated(const char* table) {
  const uint32_t t = get32(process().header, H_INVAL_TABLE);
  return t && hash_find(at(t), table);
}

// Builds the lookup key from at most 8 characters of the name and three company digits, so table
// "orders" in company 7 gives "orders007". The longest key takes 12 bytes with its terminator, and
// the buffer must hold 16.
void make_key(char* key, const char* table, int company) { std::snprintf(key, 16, "%.8s%03d", table, company % 1000); }

// ---- The stored copy --------------------------------------------------------

// The copy is laid out in a buffer with offsets from its start, then moved
// into one block of the area and its links made absolute.
struct Image {
  std::vector<unsigned char> bytes;
  std::vector<uint32_t> links;  // positions of link words
  // Rounds the start up to a multiple of 4, so a block requested at size 117 begins at 120, and
  // fills it with zeros. The resize may move the storage: a pointer into bytes taken before this
  // call must be fetched again.
  uint32_t reserve(size_t n) {
    const uint32_t pos = static_cast<uint32_t>((bytes.size() + 3) & ~size_t{3});
    bytes.resize(pos + n, 0);
    return pos;
  }
  // Each position may be linked only once, because the store adds the block address once for every
  // recorded position. A word that was not linked stays 0 and means "none".
  void link(uint32_t pos, uint32_t target) {
    put32(bytes.data(), pos, target);
    links.push_back(pos);
  }
  uint32_t text(const char* s) {
    const size_t n = std::strlen(s) + 1;
    const uint32_t pos = reserve(n);
    std::memcpy(bytes.data() + pos, s, n);
    return pos;
  }
};

// Flattens one dictionary. Errors do not stop the work at once: they set failed, and write()
// reports it at the end, so the image must be dropped when write() returns false.
struct Writer {
  const dbs_dd* dd;
  Image image;
  uint32_t columns = 0, combined = 0;
  bool failed = false;

  // The copy's column for a column of the dictionary (found by name when it
  // is not one of the dictionary's own records).
  uint32_t column(const dbs_column* c) {
    if (!c) return 0;
    if (c >= dd->columns && c < dd->columns + dd->ntotal)
      return columns + COLUMN_SIZE * static_cast<uint32_t>(c - dd->columns);
    const dbs_column* own = dbs_dict_find_column(dd, c->name);
    if (!own) {
      failed = true;
      return 0;
    }
    return column(own);
  }
  void link_column(uint32_t pos, const dbs_column* c) {
    if (const uint32_t target = column(c)) image.link(pos, target);
  }
  // A null list gives 0, while an empty list still gets a position of its own through the spare
  // word. That lets the reader tell the two apart.
  uint32_t column_list(dbs_column* const* list, int n) {
    if (!list) return 0;
    const uint32_t pos = image.reserve(4u * static_cast<uint32_t>(n) + 4);
    for (int i = 0; i < n; ++i) link_column(pos + 4u * static_cast<uint32_t>(i), list[i]);
    return pos;
  }
  // The list carries no length, so it must end with -1; the ending is copied too because the
  // reader searches for it.
  uint32_t short_list(const int16_t* list) {
    if (!list) return 0;
    int n = 0;
    while (list[n] != -1) ++n;
    const uint32_t pos = image.reserve(2u * static_cast<uint32_t>(n + 1));
    std::memcpy(image.bytes.data() + pos, list, 2u * static_cast<uint32_t>(n + 1));
    return pos;
  }
  // Writes one side of a reference. Kind 1 links a column and kind 2 a combined column of this
  // table; the other table's side is stored as kind 3 with its text only, since its records are
  // not part of this copy. A local side that fits none of these makes the write fail.
  void side(uint32_t ref, uint32_t kind_at, uint32_t text_at, uint32_t target_at, const dbs_ref_side& s, bool local) {
    image.link(ref + text_at, image.text(s.text));
    if (!local || s.kind == 3) {
      image.bytes[ref + kind_at] = 3;
      return;
    }
    image.bytes[ref + kind_at] = static_cast<unsigned char>(s.kind);
    if (s.kind == 1) {
      link_column(ref + target_at, s.column);
    } else if (s.kind == 2 && s.combined >= dd->combined && s.combined < dd->combined + dd->ncombined) {
      image.link(ref + target_at, combined + COMBINED_SIZE * static_cast<uint32_t>(s.combined - dd->combined));
    } else {
      failed = true;
    }
  }
  uint32_t refs(const dbs_ref* list, int n, bool incoming) {
    const uint32_t pos = image.reserve(REF_SIZE * static_cast<uint32_t>(n) + 4);
    for (int i = 0; i < n; ++i) {
      const uint32_t r = pos + REF_SIZE * static_cast<uint32_t>(i);
      put16(image.bytes.data(), r, list[i].ref_flags);
      // The referenced side of an incoming link and the referencing side of
      // an outgoing one are this table's columns.
      side(r, 2, 4, 8, list[i].referencing, !incoming);
      side(r, 3, 12, 16, list[i].referenced, incoming);
    }
    return pos;
  }

  // The order matters: the fixed part must sit at offset 0, and the positions of columns and
  // combined columns must be known before any list, index or reference links to them.
  bool write() {
    image.reserve(DD_FIXED);
    // Usable only up to the next reserve, which may move the buffer. The later steps fetch
    // bytes.data() anew for that reason.
    unsigned char* b = image.bytes.data();
    std::memcpy(b + D_NAME, dd->table_name, 9);
    b[D_REF_MODE] = dd->ref_mode;
    put16(b, D_ROW_LENGTH, dd->row_length);
    const uint16_t counts[10] = {dd->ntotal, dd->ncombined, dd->nindexes, dd->nrelations, dd->nconversions,
                                 dd->nbase,  dd->nreal,     dd->nhash,    dd->npseudo,    dd->nrefs_in};
    for (int i = 0; i < 10; ++i) put16(b, D_COUNTS + 2u * static_cast<uint32_t>(i), counts[i]);
    put16(b, D_NREFS_OUT, dd->nrefs_out);
    put16(b, D_NUPDATE, dd->nupdate_columns);
    put32(b, D_IDXOPT, static_cast<uint32_t>(dd->idxopt));
    put32(b, D_REFRESH, static_cast<uint32_t>(dd->refresh_time));

    columns = image.reserve(COLUMN_SIZE * static_cast<size_t>(dd->ntotal));
    image.link(D_COLUMNS, columns);
    combined = image.reserve(COMBINED_SIZE * static_cast<size_t>(dd->ncombined) + 4);
    image.link(D_COMBINED, combined);
    for (int i = 0; i < dd->ntotal; ++i) {
      const dbs_column& c = dd->columns[i];
      const uint32_t at_column = columns + COLUMN_SIZE * static_cast<uint32_t>(i);
      // The DBMS name is stored before the column pointer is taken, as storing it can move the
      // buffer. A name equal by address to the column's own is left as 0, and the reader then
      // points it at its own copy of the name.
      const uint32_t name = c.dbms_name && c.dbms_name != c.name ? image.text(c.dbms_name) : 0;
      unsigned char* p = image.bytes.data() + at_column;
      std::memcpy(p, c.name, 9);
      p[9] = c.type;
      p[10] = c.dd_type;
      p[11] = c.depth;
      p[12] = c.digits_before;
      p[13] = c.digits_after;
      p[14] = c.element_type;
      put16(p, 16, c.size);
      put16(p, 18, c.offset);
      put16(p, 20, c.element);
      put16(p, 22, c.flags);
      put16(p, 24, static_cast<uint16_t>(c.dbms_length));
      put16(p, 26, static_cast<uint16_t>(c.dbms_sql_type));
      if (name) image.link(at_column + 28, name);
    }
    for (int i = 0; i < dd->ncombined; ++i) {
      const dbs_combined& c = dd->combined[i];
      const uint32_t pos = combined + COMBINED_SIZE * static_cast<uint32_t>(i);
      std::memcpy(image.bytes.data() + pos, c.name, 9);
      put32(image.bytes.data(), pos + 12, static_cast<uint32_t>(c.nparts));
      if (const uint32_t list = column_list(c.parts, c.nparts)) image.link(pos + 16, list);
    }
    if (const uint32_t list = column_list(dd->sorted_columns, dd->nbase)) image.link(D_SORTED, list);
    link_column(D_REFCNTD, dd->refcntd_column);
    link_column(D_REFCNTU, dd->refcntu_column);
    const uint32_t indexes = image.reserve(INDEX_SIZE * static_cast<size_t>(dd->nindexes) + 4);
    image.link(D_INDEXES, indexes);
    for (int i = 0; i < dd->nindexes; ++i) {
      const dbs_index& x = dd->indexes[i];
      const uint32_t pos = indexes + INDEX_SIZE * static_cast<uint32_t>(i);
      if (x.extra) {
        const uint32_t extra = image.reserve(8);
        put32(image.bytes.data(), extra + 4, static_cast<uint32_t>(x.extra->count));
        if (const uint32_t list = column_list(x.extra->columns, x.extra->count)) image.link(extra, list);
        image.link(pos, extra);
      }
      if (const uint32_t list = column_list(x.parts, x.nparts)) image.link(pos + 4, list);
      unsigned char* p = image.bytes.data() + pos;
      put32(p, 8, static_cast<uint32_t>(x.idxopt));
      put16(p, 12, x.nparts);
      p[14] = x.number;
      p[15] = x.dupl;
      p[16] = x.status;
    }
    if (dd->relations) {
      const uint32_t relations = image.reserve(8u * dd->nrelations + 4);
      image.link(D_RELATIONS, relations);
      for (int i = 0; i < dd->nrelations; ++i) {
        const dbs_relation& r = dd->relations[i];
        const uint32_t pos = relations + 8u * static_cast<uint32_t>(i);
        put32(image.bytes.data(), pos + 4, static_cast<uint32_t>(r.count));
        if (const uint32_t list = column_list(r.columns, r.count)) image.link(pos, list);
      }
    }
    if (const uint32_t list = column_list(dd->conversions, dd->nconversions)) image.link(D_CONVERSIONS, list);
    image.link(D_REFS_IN, refs(dd->refs_in, dd->nrefs_in, true));
    image.link(D_REFS_OUT, refs(dd->refs_out, dd->nrefs_out, false));
    if (const uint32_t list = short_list(dd->float_key_positions)) image.link(D_FLOAT_KEYS, list);
    if (const uint32_t list = short_list(dd->float_positions)) image.link(D_FLOATS, list);
    if (dd->update_layout) {
      // Counted in 16-bit words, four per column: 3 columns make 12 words, 24 bytes, with 2 spare
      // bytes reserved behind them.
      const size_t n = 4u * dd->nupdate_columns;
      const uint32_t pos = image.reserve(2 * n + 2);
      std::memcpy(image.bytes.data() + pos, dd->update_layout, 2 * n);
      image.link(D_UPDATE_LAYOUT, pos);
    }
    // Written last, when the image has its final length; the reader uses this size as the limit
    // for every link.
    put32(image.bytes.data(), D_SIZE, static_cast<uint32_t>(image.bytes.size()));
    return !failed;
  }
};

// Reads a stored copy back into the process; every link is checked to lie
// inside the copy, so a damaged copy fails instead of being followed.
struct Reader {
  const unsigned char* base = nullptr;
  uint32_t size = 0;
  int32_t pool = 0;
  dbs_dd* dd = nullptr;
  bool failed = false;

  // Checks that a block of the given length lies inside the copy. The subtractions are ordered so
  // that they can't wrap: in a copy of 200 bytes a link to offset 180 leaves 20, so a request for
  // 24 fails. The end itself passes for a length of 0.
  const unsigned char* ref(uint32_t link, uint32_t bytes) {
    const uint32_t start = address(base);
    if (link < start || link - start > size || bytes > size - (link - start)) {
      failed = true;
      return nullptr;
    }
    return at(link);
  }
  template <typename T>
  T* alloc(size_t n) {
    auto* p = static_cast<T*>(dbs_dict_alloc(pool, sizeof(T) * (n + 1)));
    if (!p) failed = true;
    return p;
  }
  // Maps a link to the process's column by its distance from the start of the stored columns. A
  // distance of 72 gives column 2, while 40 is no multiple of 36 and fails. It depends on ntotal
  // and dd->columns being set, so the columns have to be read before anything that refers to them.
  dbs_column* column(uint32_t link) {
    if (!link) return nullptr;
    const uint32_t first = get32(base, D_COLUMNS);
    if (link < first || (link - first) % COLUMN_SIZE != 0 || (link - first) / COLUMN_SIZE >= dd->ntotal) {
      failed = true;
      return nullptr;
    }
    return dd->columns + (link - first) / COLUMN_SIZE;
  }
  // A zero link gives null without an error, for lists that the dictionary did not have. Inside a
  // list, however, each entry must name a column, and an empty one makes the copy fail.
  dbs_column** column_list(uint32_t link, int n) {
    if (!link || n < 0) return nullptr;
    const unsigned char* p = ref(link, 4u * static_cast<uint32_t>(n));
    auto** list = alloc<dbs_column*>(static_cast<size_t>(n));
    if (!p || !list) return nullptr;
    for (int i = 0; i < n; ++i)
      if (!(list[i] = column(get32(p, 4u * static_cast<uint32_t>(i))))) failed = true;
    return list;
  }
  // A 16-bit list: `fixed` words, or (0) up to and with the ending -1.
  int16_t* short_list(uint32_t link, size_t fixed = 0) {
    if (!link) return nullptr;
    const unsigned char* p = ref(link, 2);
    if (!p) return nullptr;
    // Number of 16-bit words between the link and the end of the copy: at offset 190 of 200 bytes
    // there are 5. The search for the ending -1 stops there instead of running into the next
    // block.
    const size_t room = (size - (link - address(base))) / 2;
    size_t n = fixed;
    if (!fixed) {
      while (n < room && get16(p, static_cast<uint32_t>(2 * n)) != 0xffff) ++n;
      if (n == room) {
        failed = true;
        return nullptr;
      }
      ++n;
    } else if (n > room) {
      failed = true;
      return nullptr;
    }
    auto* list = alloc<int16_t>(n);
    if (list) std::memcpy(list, p, 2 * n);
    return list;
  }
  // Returns a pointer into the shared copy, not a private one, so callers copy the text. The
  // terminator is looked for within the copy first, which makes the later strlen and snprintf stay
  // inside it.
  const char* text(uint32_t link) {
    const unsigned char* p = ref(link, 1);
    if (!p) return nullptr;
    const uint32_t room = size - (link - address(base));
    if (!std::memchr(p, 0, room)) {
      failed = true;
      return nullptr;
    }
    return reinterpret_cast<const char*>(p);
  }
  // Needs the columns and combined columns to be in place already, as kinds 1 and 2 are turned
  // into pointers to them. An unknown kind, or a target that hits no record, makes the copy fail.
  void side(const unsigned char* r, uint32_t kind_at, uint32_t text_at, uint32_t target_at, dbs_ref_side* s) {
    const char* t = text(get32(r, text_at));
    if (!t) return;
    std::snprintf(s->text, sizeof s->text, "%s", t);
    s->kind = r[kind_at];
    const uint32_t target = get32(r, target_at);
    if (s->kind == 1) {
      if (!(s->column = column(target))) failed = true;
    } else if (s->kind == 2) {
      const uint32_t first = get32(base, D_COMBINED);
      if (target < first || (target - first) % COMBINED_SIZE != 0 || (target - first) / COMBINED_SIZE >= dd->ncombined)
        failed = true;
      else
        s->combined = dd->combined + (target - first) / COMBINED_SIZE;
    } else if (s->kind != 3) {
      failed = true;
    }
  }
  // Stops at the first error, leaving the remaining elements unfilled. The list is returned even
  // then, so callers have to go by failed and not by the pointer.
  dbs_ref* refs(uint32_t link, int n) {
    const unsigned char* p = ref(link, REF_SIZE * static_cast<uint32_t>(n));
    auto* list = alloc<dbs_ref>(static_cast<size_t>(n));
    if (!p || !list) return list;
    for (int i = 0; i < n && !failed; ++i) {
      const unsigned char* r = p + REF_SIZE * static_cast<uint32_t>(i);
      list[i].ref_flags = get16(r, 0);
      side(r, 2, 4, 8, &list[i].referencing);
      side(r, 3, 12, 16, &list[i].referenced);
    }
    return list;
  }

  // Goes through the copy in order of dependence: counts first, then columns, combined columns,
  // and after these whatever links to them. It returns false at once where later steps would need
  // the missing data; other errors show up in the final test.
  bool read() {
    if (!ref(address(base), DD_FIXED)) return false;
    std::memcpy(dd->table_name, base + D_NAME, 9);
    dd->table_name[8] = '\0';
    dd->ref_mode = base[D_REF_MODE];
    dd->row_length = get16(base, D_ROW_LENGTH);
    uint16_t* counts[10] = {&dd->ntotal, &dd->ncombined, &dd->nindexes, &dd->nrelations, &dd->nconversions,
                            &dd->nbase,  &dd->nreal,     &dd->nhash,    &dd->npseudo,    &dd->nrefs_in};
    for (int i = 0; i < 10; ++i) *counts[i] = get16(base, D_COUNTS + 2u * static_cast<uint32_t>(i));
    dd->nrefs_out = get16(base, D_NREFS_OUT);
    dd->nupdate_columns = get16(base, D_NUPDATE);
    dd->idxopt = static_cast<int32_t>(get32(base, D_IDXOPT));
    dd->refresh_time = static_cast<int32_t>(get32(base, D_REFRESH));
    // Both counts describe subsets of the columns, so a larger value can only come from a damaged
    // copy and would let later loops run past the array.
    if (dd->nreal > dd->ntotal || dd->nbase > dd->ntotal) return false;

    const unsigned char* cols = ref(get32(base, D_COLUMNS), COLUMN_SIZE * static_cast<uint32_t>(dd->ntotal));
    dd->columns = alloc<dbs_column>(dd->ntotal);
    if (!cols || !dd->columns) return false;
    for (int i = 0; i < dd->ntotal; ++i) {
      const unsigned char* p = cols + COLUMN_SIZE * static_cast<uint32_t>(i);
      dbs_column& c = dd->columns[i];
      std::memcpy(c.name, p, 9);
      c.name[8] = '\0';
      c.type = p[9];
      c.dd_type = p[10];
      c.depth = p[11];
      c.digits_before = p[12];
      c.digits_after = p[13];
      c.element_type = p[14];
      c.size = get16(p, 16);
      c.offset = get16(p, 18);
      c.element = get16(p, 20);
      c.flags = get16(p, 22);
      c.dbms_length = static_cast<int16_t>(get16(p, 24));
      c.dbms_sql_type = static_cast<int16_t>(get16(p, 26));
      // The default points into the process's own record, so the dictionary's column array must
      // not be moved afterwards.
      c.dbms_name = c.name;
      if (const uint32_t name = get32(p, 28)) {
        const char* t = text(name);
        const size_t n = t ? std::strlen(t) + 1 : 0;
        char* own = t ? alloc<char>(n) : nullptr;
        if (!own) return false;
        std::memcpy(own, t, n);
        c.dbms_name = own;
      }
      // A column has to end within 65535 bytes: offset 65000 with size 600 gives 65600 and is
      // refused. The sum is taken in 32 bits so that it can't wrap.
      if (static_cast<uint32_t>(c.offset) + c.size > 0xffff) return false;
    }
    const unsigned char* comb = ref(get32(base, D_COMBINED), COMBINED_SIZE * static_cast<uint32_t>(dd->ncombined));
    dd->combined = alloc<dbs_combined>(dd->ncombined);
    if (!comb || !dd->combined) return false;
    for (int i = 0; i < dd->ncombined; ++i) {
      const unsigned char* p = comb + COMBINED_SIZE * static_cast<uint32_t>(i);
      dbs_combined& c = dd->combined[i];
      std::memcpy(c.name, p, 9);
      c.name[8] = '\0';
      c.nparts = static_cast<int32_t>(get32(p, 12));
      // The part count is a full 32-bit word in the copy, so it is limited before it sizes an
      // allocation and a loop.
      if (c.nparts < 0 || c.nparts > DBS_MAX_PARTS) return false;
      c.parts = column_list(get32(p, 16), c.nparts);
    }
    dd->sorted_columns = column_list(get32(base, D_SORTED), dd->nbase);
    dd->refcntd_column = column(get32(base, D_REFCNTD));
    dd->refcntu_column = column(get32(base, D_REFCNTU));
    const unsigned char* idx = ref(get32(base, D_INDEXES), INDEX_SIZE * static_cast<uint32_t>(dd->nindexes));
    dd->indexes = alloc<dbs_index>(dd->nindexes);
    if (!idx || !dd->indexes) return false;
    for (int i = 0; i < dd->nindexes; ++i) {
      const unsigned char* p = idx + INDEX_SIZE * static_cast<uint32_t>(i);
      dbs_index& x = dd->indexes[i];
      x.idxopt = static_cast<int32_t>(get32(p, 8));
      x.nparts = get16(p, 12);
      x.number = p[14];
      x.dupl = p[15];
      x.status = p[16];
      if (x.nparts > DBS_MAX_KEY_COLUMNS) return false;
      x.parts = column_list(get32(p, 4), x.nparts);
      if (const uint32_t extra = get32(p, 0)) {
        const unsigned char* e = ref(extra, 8);
        x.extra = alloc<dbs_unique_ext>(1);
        if (!e || !x.extra) return false;
        x.extra->count = static_cast<int32_t>(get32(e, 4));
        if (x.extra->count < 0 || x.extra->count > DBS_MAX_EXT_COLUMNS) return false;
        x.extra->columns = column_list(get32(e, 0), x.extra->count);
        if (!x.extra->columns) x.extra->columns = alloc<dbs_column*>(0);
      }
    }
    if (const uint32_t rel = get32(base, D_RELATIONS)) {
      const unsigned char* p = ref(rel, 8u * dd->nrelations);
      dd->relations = alloc<dbs_relation>(dd->nrelations);
      if (!p || !dd->relations) return false;
      for (int i = 0; i < dd->nrelations; ++i) {
        dd->relations[i].count = static_cast<int32_t>(get32(p, 8u * static_cast<uint32_t>(i) + 4));
        if (dd->relations[i].count < 0 || dd->relations[i].count > DBS_MAX_DD_COLUMNS) return false;
        dd->relations[i].columns = column_list(get32(p, 8u * static_cast<uint32_t>(i)), dd->relations[i].count);
      }
    } else {
      dd->nrelations = 0;
    }
    dd->conversions = column_list(get32(base, D_CONVERSIONS), dd->nconversions);
    // Count and list are kept in step: without a list the count becomes 0, so code that loops by
    // the count does not touch a null pointer.
    if (!dd->conversions) dd->nconversions = 0;
    dd->refs_in = refs(get32(base, D_REFS_IN), dd->nrefs_in);
    dd->refs_out = refs(get32(base, D_REFS_OUT), dd->nrefs_out);
    dd->float_key_positions = short_list(get32(base, D_FLOAT_KEYS));
    dd->float_positions = short_list(get32(base, D_FLOATS));
    if (const uint32_t layout = get32(base, D_UPDATE_LAYOUT))
      dd->update_layout = short_list(layout, 4u * dd->nupdate_columns);
    else
      dd->nupdate_columns = 0;
    return !failed && dd->refs_in && dd->refs_out && dd->indexes;
  }
};

// The process copy of a stored dictionary for a logical company.
dbs_dd* process_copy(DbsSession* session, const unsigned char* stored, int company) {
  Reader r;
  r.base = stored;
  r.size = DD_FIXED;
  if (!r.ref(address(stored), DD_FIXED)) return nullptr;
  r.size = get32(stored, D_SIZE);
  // The size comes from the copy itself; anything shorter than the 116 fixed bytes can't hold the
  // counts and links that read() starts from.
  if (r.size < DD_FIXED) return nullptr;
  r.pool = dbs_dict_pool();
  r.dd = static_cast<dbs_dd*>(dbs_dict_alloc(r.pool, sizeof(dbs_dd)));
  if (!r.dd) return nullptr;
  dbs_dd* dd = r.dd;
  dd->pool = r.pool;
  if (!r.read()) return nullptr;
  dbs_dict_set_companies(dd, company);
  // The process key carries the logical company, while the shared key carries the physical one.
  // Logical companies 100 and 200 that both map to physical 100 thus use one stored copy but get
  // separate process dictionaries.
  std::snprintf(dd->dd_key, sizeof dd->dd_key, "%.8s%03d", dd->table_name, company);
  if (DbsCopyCompleteOp complete = dbs_server->dict_copy_complete) {
    if (complete(dd, session) != 0) {
      if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
      dbs_log_printf(DBS_LOG_DEBUG, "\nDuplication error %d.", dbs_errno);
      return nullptr;
    }
  }
  dbs_log_printf(DBS_LOG_DEBUG, "\nDuplication done.");
  dbs_dict_cache_link(dd);
  if (dbs_log_mode() & DBS_LOG_DICT) dbs_dict_dump(dd);
  return dd;
}

}  // namespace

// ---- Interface ----------------------------------------------------------------

void* dbs_shm_alloc(int32_t size) {
  unsigned char* h = process().header;
  if (!h || h[H_FULL] || size < 0) return nullptr;
  const uint32_t maximum = get32(h, H_MAXIMUM);
  // With a maximum of 1000000 and 990000 bytes allocated, 10000 remain and a request for 12000
  // fails. The min keeps the result at 0 instead of wrapping when the total has already passed the
  // maximum.
  const uint32_t room = maximum == 0 ? kSingleLimit : maximum - std::min(maximum, get32(h, H_ALLOC_BYTES));
  void* block = nullptr;
  if (static_cast<uint32_t>(size) <= room) {
    SetShmBrkErrHandler(no_space);
    block = shm_brk(size);
    SetShmBrkErrHandler(nullptr);
  }
  if (block) {
    count(H_ALLOC_BYTES, static_cast<uint32_t>(size));
    count(H_ALLOCS);
    return block;
  }
  h[H_FULL] = 1;
  if (h[H_REPORTED]++ == 0) {
    // The error number is set only so that the log record shows it, and is put back afterwards: a
    // full cache is no failure for the caller's request.
    const int32_t saved = dbs_errno;
    dbs_errno = DBS_E_NOMEM;
    log_mesg(kFile, __LINE__, "DD cache", 0,
             "Error is not fatal.\nCache size limit reached. (resource shm_max_dd_cache_size)\n"
             "\nAllocated %d bytes. (# dbs_dd: %d)\n",
             static_cast<int32_t>(get32(h, H_ALLOC_BYTES)), static_cast<int32_t>(get32(h, H_STORED)));
    dbs_errno = saved;
  }
  return nullptr;
}

char* dbs_shm_strdup(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(dbs_shm_alloc(static_cast<int32_t>(n)));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// The lock is the owner word in the header; the area's mutex is held just while that word is
// tested and set, so allocations made under the cache lock do not run inside it. It is not
// recursive: a holder calling it again would wait for itself without end.
void dbs_shm_lock() {
  unsigned char* h = process().header;
  if (!h) return;
  std::atomic_ref<uint32_t> owner = shared_word(h, H_OWNER);
  for (int attempts = 1;; ++attempts) {
    bool mutex = false;
    // While another process holds the lock, the mutex is left alone except on every tenth attempt,
    // when the holder is checked. With sleeps of 20 ms that is about every 200 ms.
    if (owner.load() == 0 || attempts % 10 == 0) {
      lock_shm();
      mutex = true;
    }
    if (attempts % 10 == 0) {
      // An owner that ended without releasing the lock is cleared.
      const pid_t holder = static_cast<pid_t>(owner.load());
      // Signal 0 only asks whether the process exists. ESRCH alone counts as gone, since other
      // errors, such as a missing permission, mean that it is still there.
      if (holder != 0 && kill(holder, 0) != 0 && errno == ESRCH) owner.store(0);
    }
    if (mutex) {
      // The first look was made without the mutex, so another process may have taken the lock in
      // between. Leaving the loop here keeps the mutex held until the owner is stored.
      if (owner.load() == 0) break;
      unlock_shm();
    }
    sleep_ms(20);
  }
  owner.store(static_cast<uint32_t>(getpid()));
  unlock_shm();
}

// Clears the owner without comparing it to this process, so only the holder may call it.
void dbs_shm_unlock() {
  if (unsigned char* h = process().header) shared_word(h, H_OWNER).store(0);
}

// Returns 0 when the cache can be used and 1 otherwise. The anchor is read on every call, so a
// process already attached also stops when another one disables the cache. The second round runs
// only after the anchor was reset.
int dbs_shm_dd_unusable() {
  if (audit_level() || !dbs_server) return 1;
  Process& p = process();
  for (int round = 0; round < 2; ++round) {
    uint32_t* word = anchor();
    if (word && std::atomic_ref<uint32_t>(*word).load() != kDisabled) {
      // A negative setting disables the cache for all processes, a positive one asks to use it,
      // and 0 leaves it alone for this process. The negative value is turned into 0 so that the
      // anchor is not written again on later calls.
      if (dbs_server->use_shm_info < 0) {
        std::atomic_ref<uint32_t>(*word).store(kDisabled);
        dbs_server->use_shm_info = 0;
        p.header = nullptr;
        p.entry = nullptr;
        dbs_log_printf(DBS_LOG_DEBUG, "\nShared DBS_DD's: disable future use (all processes)");
      } else if (dbs_server->use_shm_info > 0) {
        if (!attach()) dbs_server->use_shm_info = 0;
        if (dbs_server->references_off) dbs_server->use_shm_info = 0;
        if (dbs_server->use_shm_info > 0) {
          if (!p.statistics_logged) {
            p.statistics_logged = true;
            log_statistics();
          }
          return 0;
        }
      }
    }
    // From the second refusal on, neither the messages nor the look at DBS_DD_RESET are repeated.
    if (p.unusable_logged) return 1;
    p.unusable_logged = true;
    dbs_log_printf(DBS_LOG_DEBUG, "\nShared DBS_DD's: Shared memory can not be used");
    if (word && std::atomic_ref<uint32_t>(*word).load() == kDisabled) {
      const bool reset = !p.reset_looked && getvar("DBS_DD_RESET") != nullptr;
      p.reset_looked = true;
      if (reset && round == 0) {
        // Setting the anchor back to 0 lets the next round create a new cache if use_shm_info is
        // positive. Limiting this to round 0 keeps a failing creation from being retried without
        // end.
        std::atomic_ref<uint32_t>(*word).store(0);
        p.unusable_logged = false;
        continue;
      }
      dbs_log_printf(DBS_LOG_DEBUG, " : disabled for all processes");
    }
    if (dbs_server->use_shm_info <= 0)
      dbs_log_printf(DBS_LOG_DEBUG,
                     dbs_server->references_off ? " : client ignores all references" : " : resource disabled");
    return 1;
  }
  return 1;
}

// Null tells the caller that the shared cache has no usable dictionary. The invalidation check
// comes before the key lookup because an invalidated copy is still linked in the hash table.
dbs_dd* dbs_shm_dd_find(DbsSession* session, const char* table, int company) {
  if (audit_level() || dbs_shm_dd_unusable()) return nullptr;
  Process& p = process();
  dbs_log_printf(DBS_LOG_DEBUG, "\nSearch DBS_DD in shared memory for '%s%03d' ", table, company);
  if (invalidated(table)) {
    dbs_log_printf(DBS_LOG_DEBUG, " - Found but invalidated ");
    count(H_INVALID_LOOKUPS);
    return nullptr;
  }
  // The probe exists only to map the logical company to its physical one, which the shared key is
  // made of.
  dbs_dd probe{};
  std::snprintf(probe.table_name, sizeof probe.table_name, "%s", table);
  dbs_dict_set_companies(&probe, company);
  char key[16];
  make_key(key, table, probe.phys_company);
  const uint32_t t = get32(p.entry, E_TABLE);
  unsigned char* node = t ? hash_find(at(t), key) : nullptr;
  if (!node) {
    dbs_log_printf(DBS_LOG_DEBUG, " - Not found ");
    count(H_MISSES);
    return nullptr;
  }
  dbs_log_printf(DBS_LOG_DEBUG, " - Found ");
  const int32_t saved = dbs_errno;
  dbs_dd* dd = process_copy(session, at(get32(node, 8)), company);
  if (!dd) {
    dbs_log_printf(DBS_LOG_DEBUG, " - Converting failed ");
    // A copy that can't be converted here is marked for all processes, so none of them tries it
    // again. The caller's error number is restored because the lookup just counts as a miss.
    dbs_shm_dd_invalidate(0, table);
    dbs_errno = saved;
    count(H_MISSES);
    return nullptr;
  }
  if (dbs_dict_resolve_references(session, dd) != 0) {
    // By now the dictionary is linked in the process cache, so it has to be taken out of there and
    // off the pending list. The shared copy itself was readable and is therefore not invalidated.
    dbs_dict_cache_unlink(dd);
    dbs_dict_pending_remove(dd);
    dbs_errno = saved;
    count(H_MISSES);
    return nullptr;
  }
  count(H_HITS);
  return dd;
}

// Returns 0 when the dictionary is stored, already there or not wanted in the cache, and -1 when
// it could not be written or no space was left.
int dbs_shm_dd_store(const dbs_dd* dd) {
  if (audit_level() || dbs_shm_dd_unusable()) return 0;
  Process& p = process();
  if (p.header[H_FULL] || invalidated(dd->table_name)) return 0;
  char key[16];
  make_key(key, dd->table_name, dd->phys_company);
  dbs_log_printf(DBS_LOG_DEBUG, "\nStore dbs_dd in shared memory, key = '%s'", key);
  // Taken before the hash table, node, copy and key are allocated; the growth since this moment is
  // what H_USED is raised by at the end.
  const uint32_t allocated = get32(p.header, H_ALLOC_BYTES);
  if (get32(p.entry, E_TABLE) == 0) {
    dbs_shm_lock();
    // Looked at again under the lock, as another driver with the same user text may have created
    // the table while this one waited.
    if (get32(p.entry, E_TABLE) == 0) {
      unsigned char* table = hash_create(kDictBuckets);
      if (table) {
        shared_word(p.entry, E_TABLE).store(address(table));
        dbs_log_printf(DBS_LOG_DEBUG, " - hash created");
      }
    }
    dbs_shm_unlock();
    if (get32(p.entry, E_TABLE) == 0) return -1;
  }
  unsigned char* table = at(get32(p.entry, E_TABLE));
  if (hash_find(table, key)) return 0;
  Writer w;
  w.dd = dd;
  if (!w.write()) return -1;
  // Node, copy and key text are allocated in turn, each only if the one before succeeded, so
  // testing the last covers all three. Nothing is linked yet at this point, and a failure leaves
  // the hash table as it was.
  auto* node = static_cast<unsigned char*>(dbs_shm_alloc(12));
  auto* copy = node ? static_cast<unsigned char*>(dbs_shm_alloc(static_cast<int32_t>(w.image.bytes.size()))) : nullptr;
  char* text = copy ? dbs_shm_strdup(key) : nullptr;
  if (!text) return -1;
  std::memcpy(copy, w.image.bytes.data(), w.image.bytes.size());
  // Turns offsets into absolute addresses: offset 116 in a copy at 0x10000000 becomes 0x10000074.
  // This must be done before the node is inserted, since readers follow the links at once.
  for (uint32_t pos : w.image.links) put32(copy, pos, get32(copy, pos) + address(copy));
  put32(node, 4, address(text));
  put32(node, 8, address(copy));
  dbs_shm_lock();
  // Another driver may have stored the same key while this one was writing its copy outside the
  // lock. The first copy stays, and the blocks allocated here remain unused.
  if (hash_find(table, key)) {
    dbs_log_printf(DBS_LOG_DEBUG, " - not saved (already done)");
  } else {
    hash_insert(table, key, node);
    count(H_STORED);
    count(H_USED, get32(p.header, H_ALLOC_BYTES) - allocated);
  }
  dbs_shm_unlock();
  return 0;
}

// Marks a table as invalid for every connection and company. The first argument is not used.
// Returns 0 when the mark is set or no usable cache exists, and -1 when the header is not valid or
// there is no room for the mark.
int dbs_shm_dd_invalidate(int, const char* table) {
  if (audit_level()) return 0;
  Process& p = process();
  if (!p.header) {
    // A process that has not attached yet takes the header straight from the anchor. It does not
    // create a cache or a connection entry just to invalidate something in it.
    uint32_t* word = anchor();
    const uint32_t value = word ? std::atomic_ref<uint32_t>(*word).load() : 0;
    if (value == 0 || value == kDisabled || value == kCreating) return 0;
    if (get32(at(value), H_MAGIC) != kMagic) return -1;
    p.header = at(value);
  }
  if (get32(p.header, H_MAGIC) != kMagic) return -1;
  char name[9] = {};
  std::snprintf(name, sizeof name, "%s", table);
  dbs_log_printf(DBS_LOG_DEBUG, "\nInvalidate DBS_DD in shared memory. tname = '%s'", name);
  if (get32(p.header, H_INVAL_TABLE) == 0) {
    dbs_shm_lock();
    if (get32(p.header, H_INVAL_TABLE) == 0)
      if (unsigned char* t = hash_create(kInvalBuckets)) shared_word(p.header, H_INVAL_TABLE).store(address(t));
    dbs_shm_unlock();
    if (get32(p.header, H_INVAL_TABLE) == 0) return -1;
  }
  unsigned char* t = at(get32(p.header, H_INVAL_TABLE));
  if (hash_find(t, name)) {
    dbs_log_printf(DBS_LOG_DEBUG, " - already invalidated before");
    return 0;
  }
  auto* node = static_cast<unsigned char*>(dbs_shm_alloc(8));
  char* text = node ? dbs_shm_strdup(name) : nullptr;
  if (!text) return -1;
  put32(node, 4, address(text));
  dbs_shm_lock();
  // The second look under the lock keeps a table from being listed and counted twice when two
  // drivers invalidate it together.
  if (!hash_find(t, name)) {
    hash_insert(t, name, node);
    count(H_INVALIDATED);
    dbs_log_printf(DBS_LOG_DEBUG, " - invalidated");
  } else {
    dbs_log_printf(DBS_LOG_DEBUG, " - already invalidated before");
  }
  dbs_shm_unlock();
  return 0;
}

// Only this process forgets the cache; header, entries and stored dictionaries stay for the
// others. A later lookup attaches again from the anchor, and the messages given once per process
// can then appear again.
void dbs_shm_dd_detach() { process() = Process{}; }
