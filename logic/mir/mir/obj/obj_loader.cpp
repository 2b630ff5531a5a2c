// The object loader: finds an object file by logical name or path, takes its
// bytes from the shared-memory object store or the disk, has them checked and
// decoded, and keeps the result in the shared object table with a use count.
#include "logic/mir/mir/obj/obj_loader.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/mir/obj/obj_int.h"

namespace {

// Brings an object from its name to a decoded record in memory. A load opens the file, makes an
// oic with its own memory pool, copies the bytes into that pool from the shared store or the
// stream, and hands them to kobj_int::parse_image; if that succeeds, the record is linked by name
// into one process-wide hash table. Private loads skip both the store and the table. Because a
// record's memory lies in its pool, dropping the pool is the whole clean-up, after a failed load
// as at the end of use. The kobj_int helpers give the parser allocation, reporting and tracing,
// steered by the same loader state.
constexpr char kSource[] = "logic/mir/mir/obj/obj_loader.cpp";

// What the loader keeps for the process.
struct LoaderState {
  HashTable* table = nullptr;         // the object table, by name (made at first use)
  KobjDomainLookup lookup = nullptr;  // the dictionary's domains, for the records' checks
  KobjReportHook report = nullptr;    // where warnings and failures go (null: the log)
  int multibyte = 0;                  // the locale is a multibyte one
  int trace = 0;                      // trace flags (kobj_set_trace)
};
LoaderState loader;

void default_report(int fatal, const char* text) {
  log_mesg(kSource, __LINE__, "kshell", fatal ? 0 : LOG_WARNING, "%s", text);
}

void report(int fatal, const char* text) { (loader.report ? loader.report : default_report)(fatal, text); }

// The pool holds the record itself as well as all it points to. Zero-filling starts use_count at 0
// and the table pointers at null; nothing in this loader raises the count. A path longer than 255
// bytes is cut.
oic* new_record(const char* name, const char* path, KobjError* e) {
  int32_t pool = mal_reserve_id(0, 64 * 1024);
  if (pool <= 0) {
    kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory pool for object '%s'", name);
    return nullptr;
  }
  auto* o = static_cast<oic*>(mal_allocater(sizeof(oic), MAL_ID_POOL | MAL_ZERO, pool, nullptr));
  if (!o) {
    // Until the record is returned nobody else knows the pool id, so each failure has to give it
    // back here.
    mal_free_id(pool);
    kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory for object '%s'", name);
    return nullptr;
  }
  o->pool = pool;
  o->name = mal_strsave(name, MAL_ID_POOL, pool);
  std::snprintf(o->path, sizeof o->path, "%s", path);
  if (!o->name) {
    mal_free_id(pool);
    kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory for object '%s'", name);
    return nullptr;
  }
  return o;
}

void free_record(oic* o) {
  // The record goes with its pool, so o and every name, table or image pointer taken from it are
  // dead afterwards.
  if (o) mal_free_id(o->pool);
}

// Reads the rest of the stream into the object's pool.
int read_stream(oic* o, AlStream* stream, KobjError* e) {
  struct stat st;
  int fd = sfileno(stream);
  size_t capacity = 64 * 1024;
  // The extra byte lets the loop see the end without growing: a 100-byte file gets 101 places, the
  // first read fills 100, the next brings nothing, and 100 < 101 ends it. Other streams start with
  // 64 KB.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) capacity = static_cast<size_t>(st.st_size) + 1;
  size_t used = 0;
  uint8_t* buffer = nullptr;
  for (;;) {
    // Keeps the size within the int that sread_blok is given. Doubling from 65536 gets as far as
    // 2^30 and is refused at 2^31.
    if (capacity > 0x7FFFFFF0u) {
      kobj_int::fail(e, KOBJ_E_READ, true, "Object '%s' is too large", o->path);
      return -1;
    }
    // Not zero-filled: every byte used is read into it.
    auto* grown = static_cast<uint8_t*>(kobj_int::alloc_raw(o, capacity));
    if (!grown) {
      kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory to read object '%s'", o->path);
      return -1;
    }
    // The outgrown buffer is not freed by itself; it stays in the pool until the record goes.
    if (used) std::memcpy(grown, buffer, used);
    buffer = grown;
    // A regular file in one read of its size and one more byte, which
    // finds its end.
    while (used < capacity) {
      int n = sread_blok(buffer + used, static_cast<int>(capacity - used), stream);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    // The inner loop stops at 0 and at negative results alike, so the stream's flag has to tell an
    // error from the end of the file.
    if (stream->flags & AL_S_ERROR) {
      kobj_int::fail(e, KOBJ_E_READ, true, "Read error on object '%s'", o->path);
      return -1;
    }
    // A full buffer may mean that more follows: 70000 bytes from a pipe fill the first 65536
    // places, go on with 131072 and end there.
    if (used < capacity) break;
    capacity *= 2;
  }
  o->image = buffer;
  o->image_size = static_cast<uint32_t>(used);
  return 0;
}

// The object's bytes from the shared-memory store, when it holds them: an
// image there is a 32-bit length followed by the file's bytes.
const uint8_t* from_shared_store(oic* o, AlStream* stream, uint32_t* length) {
  // The result points into the store, so the caller has to copy it; null sends the caller to the
  // stream instead. A dynamic store is searched by path and file status, which is why the stream
  // must still be open. Any other store is asked by the object's name.
  const void* image = nullptr;
  if (shmGetShmType() == SHM_STORE_DYNAMIC) {
    struct stat st;
    int fd = sfileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
    o->mtime = st.st_mtime;
    image = sds_search(o->path, &st);
  } else {
    image = shmGetObject(o->name);
  }
  if (!image) return nullptr;
  std::memcpy(length, image, 4);
  return static_cast<const uint8_t*>(image) + 4;
}

// Links without looking for an entry of the same name; a caller that wants the object already
// loaded asks search_object_in_core first.
void enter(oic* o) {
  init_dll__hash_tables();
  hash_link(loader.table, o);
}

// The common end of both loaders. Any negative result, -2 included, frees the record and gives
// null, while *e keeps the reason. An object enters the table only here, after its parse, so a
// search cannot meet a half-checked one.
oic* finish(oic* o, int r, int private_load, KobjError* e) {
  if (r < 0) {
    free_record(o);
    return nullptr;
  }
  if (!private_load) enter(o);
  e->code = KOBJ_E_NONE;
  return o;
}

}  // namespace

namespace kobj_int {

void* alloc(oic* o, size_t size) {
  // The allocator takes a signed 32-bit size, so a larger request fails here instead of wrapping.
  // A request for 0 bytes asks for 1.
  if (size > 0x7FFFFFF0u) return nullptr;
  return mal_allocater(static_cast<int32_t>(size ? size : 1), MAL_ID_POOL | MAL_ZERO, o->pool, nullptr);
}

void* alloc_raw(oic* o, size_t size) {
  if (size > 0x7FFFFFF0u) return nullptr;
  return mal_allocater(static_cast<int32_t>(size ? size : 1), MAL_ID_POOL, o->pool, nullptr);
}

// Fills code and text even when do_report is false, so a quiet caller can still read them. A
// caller with a detail to give writes it before the call; the loaders clear *e at their start so
// that no old detail is reported.
void fail(KobjError* e, int code, bool do_report, const char* format, ...) {
  e->code = code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(e->text, sizeof e->text, format, args);
  va_end(args);
  // What exactly was wrong goes first, as a warning; then the message.
  if (do_report && e->detail[0] && (code == KOBJ_E_LAYOUT || code == KOBJ_E_RECORDS)) report(0, e->detail);
  if (do_report) report(1, e->text);
}

void warn(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report(0, text);
}

int trace_flags() { return loader.trace; }

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

int multibyte_locale() { return loader.multibyte; }
KobjDomainLookup domain_lookup() { return loader.lookup; }

}  // namespace kobj_int

void kobj_set_domain_lookup(KobjDomainLookup lookup) { loader.lookup = lookup; }
void kobj_set_multibyte_locale(int multibyte) { loader.multibyte = multibyte; }
void kobj_set_report_hook(KobjReportHook hook) { loader.report = hook; }
void kobj_set_trace(int flags) { loader.trace = flags; }

void init_dll__hash_tables() {
  // The sample is never an object of the table; it only shows where the link and the name lie
  // within an oic.
  if (loader.table) return;
  static oic sample;
  loader.table = creat_hash_tbl(nullptr, &sample, &sample.hash_next, &sample.name, 31, HASH_KEY_POINTER, nullptr);
}

// Neither loads a missing object nor raises its use count; before the table has been made the
// answer is null.
oic* search_object_in_core(const char* name) {
  if (!loader.table || !name) return nullptr;
  return static_cast<oic*>(hash_search(loader.table, name));
}

oic* object_in_core(const char* name, KobjError* e, int quiet, int no_fd_log, int private_load) {
  *e = KobjError{};
  if (loader.trace & 2) kobj_int::trace("object_in_core: loading object %s\n", name);
  char open_name[512];
  // A name with '!' is opened as given and also serves as the path. Others go through the logical
  // name: "abc" becomes "F_OBJ:abc", or "{nofdlog}F_OBJ:abc" with no_fd_log.
  const bool remote = std::strchr(name, '!') != nullptr;
  if (remote)
    std::snprintf(open_name, sizeof open_name, "%s", name);
  else
    std::snprintf(open_name, sizeof open_name, "%sF_OBJ:%s", no_fd_log ? "{nofdlog}" : "", name);
  AlStream* stream = kelo_sopen(open_name, "r");
  if (!stream) {
    kobj_int::fail(e, KOBJ_E_OPEN, !quiet, "Can't read session or object (%s)", name);
    return nullptr;
  }
  char path[256];
  if (remote)
    std::snprintf(path, sizeof path, "%s", name);
  else
    get_last_exploded_fname(path, sizeof path);
  oic* o = new_record(name, path, e);
  if (!o) {
    sclose(stream);
    return nullptr;
  }
  int r = 0;
  uint32_t length = 0;
  const uint8_t* image = private_load ? nullptr : from_shared_store(o, stream, &length);
  if (image) {
    // The flag makes update_oic keep the record at 0 uses. The bytes are copied all the same,
    // because patch_domains later writes domain lengths into o->image, and those must not reach
    // the shared store.
    o->flags |= OIC_SHM_IMAGE;
    o->image = static_cast<uint8_t*>(kobj_int::alloc_raw(o, length));
    if (o->image) {
      std::memcpy(o->image, image, length);
      o->image_size = length;
    } else {
      kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory for object '%s'", name);
      r = -1;
    }
  } else {
    r = read_stream(o, stream, e);
  }
  // Closed only now, since both sources may need it: one reads it, the other takes the file's
  // status from it.
  sclose(stream);
  if (loader.trace & 0x8000) kobj_int::trace("Object %s load from %s %s\n", o->path, image ? "srdd" : "disk", "");
  if (r == 0) r = kobj_int::parse_image(o, private_load, quiet, e);
  return finish(o, r, private_load, e);
}

oic* object_from_bytes(const char* name, const char* path, const uint8_t* bytes, size_t size, KobjError* e, int quiet,
                       int private_load) {
  *e = KobjError{};
  oic* o = new_record(name, path, e);
  if (!o) return nullptr;
  // Stays -1 unless the parse runs, so finish also frees the record when memory ran out.
  int r = -1;
  o->image = static_cast<uint8_t*>(kobj_int::alloc_raw(o, size));
  if (!o->image || size > 0x7FFFFFF0u) {
    kobj_int::fail(e, KOBJ_E_MEMORY, true, "No memory for object '%s'", name);
  } else {
    if (size) std::memcpy(o->image, bytes, size);
    o->image_size = static_cast<uint32_t>(size);
    r = kobj_int::parse_image(o, private_load, quiet, e);
  }
  return finish(o, r, private_load, e);
}

void kobj_free_private(oic* o) { free_record(o); }

void update_oic(oic* o) {
  if (!o) return;
  // With 2 uses the first call leaves 1 and returns, the second reaches 0 and goes on. A count
  // below 0 is logged, set back to 0 and then handled like 0.
  if (--o->use_count > 0) return;
  if (o->use_count < 0) {
    log_mesg(kSource, __LINE__, "kshell", LOG_WARNING, "Object reference count less than 0");
    o->use_count = 0;
  }
  // A kept object stays in the table with a count of 0, so the next search finds it without a
  // load.
  if ((o->header.object_flags & KOBJ_STICKY) || (o->flags & OIC_SHM_IMAGE)) return;
  // Unlinking comes first because the link and the key of the table lie in the pool about to be
  // freed.
  if (loader.table) hash_unlink(loader.table, o);
  free_record(o);
}

int get_objects_in_core(std::string* text) {
  text->clear();
  if (!loader.table) return 0;
  int count = 0;
  int32_t bucket = 0;
  for (void* r = hash_seq(loader.table, nullptr, &bucket); r; r = hash_seq(loader.table, r, &bucket)) {
    const auto* o = static_cast<const oic*>(r);
    char line[128];
    // Rounded up to whole kilobytes: 1 byte shows as 1, 1025 bytes as 2.
    const int32_t kb = (malloc_totals(o->pool) + 1023) / 1024;
    std::snprintf(line, sizeof line, "%6s %4s %4d %5d  %-20.20s;", o->header.object_flags & KOBJ_STICKY ? "Y" : "N",
                  o->flags & OIC_SHM_IMAGE ? "Y" : "N", o->use_count, kb, o->name);
    *text += line;
    ++count;
  }
  return count;
}

void print_header(const oic* o) {
  const ObjectHeader& h = o->header;
  kobj_int::trace("---------------------------OBJECT HEADER--------------------------------\n");
  kobj_int::trace("Object\t= %s\n", o->name);
  kobj_int::trace("Pathname\t= %s\n", o->path);
  kobj_int::trace("Magic\t\t= %s\n", h.magic);
  kobj_int::trace("relno\t\t= %d\n", static_cast<int>(h.relno));
  kobj_int::trace("obj_revision\t= %d\n", static_cast<int>(h.obj_revision));
  kobj_int::trace("object_flags\t= %o\n", h.object_flags);
  kobj_int::trace("reserved\t= %d\n", static_cast<int>(h.reserved1));
}

void kobj_forget_all() {
  if (!loader.table) return;
  int32_t bucket = 0;
  void* r = hash_seq(loader.table, nullptr, &bucket);
  while (r) {
    // The successor is fetched while r is still linked and its memory valid. Use counts and the
    // sticky flag are not looked at, and the table itself stays, empty, for later loads.
    void* next = hash_seq(loader.table, r, &bucket);
    hash_unlink(loader.table, r);
    free_record(static_cast<oic*>(r));
    r = next;
  }
}
