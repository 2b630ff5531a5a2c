// Storage of the row data store: 4096-byte pages from a process-wide free
// list for the first 64 KB, an owner-only spill file below the temporary
// directory for the rest, removed at reset, close and process exit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

// Maps a store's byte positions onto memory pages and a spill file. write_at and read_at split a
// request at 65536: the part below goes page by page, the rest to spill_write and spill_read,
// which work in file offsets. Spilled bytes may sit in the file, the write buffer and the mirror
// at once; while the mirror exists it holds the newest ones. Before the file is read, flush_spill
// and flush_dirty have to bring it up to date. The free page list and the list of spilling stores
// are shared by the stores of the process.
struct RdsPage {
  RdsPage* next_free;
  unsigned char data[RDS_PAGE_SIZE];
};

namespace {

RdsPage* free_pages = nullptr;
rds* spilling = nullptr;      // stores that have a spill file
uintptr_t spill_counter = 0;  // running counter of spill names
bool exit_hook = false;

// The page keeps whatever bytes it last held, since neither the free list nor malloc clears it.
// next_free means nothing while a store owns the page.
RdsPage* take_page() {
  RdsPage* p = free_pages;
  if (p) {
    free_pages = p->next_free;
    return p;
  }
  return static_cast<RdsPage*>(std::malloc(sizeof(RdsPage)));
}

// Walks the stores themselves, so a store has to leave the list before its memory goes;
// release_storage sees to that.
void remove_spill_files_at_exit() {
  for (rds* s = spilling; s; s = s->next_spilling)
    if (s->spill_name) unlink(s->spill_name);
}

// Walks the links rather than the stores, so removing the head needs no special case. A store that
// is not listed changes nothing but its own link.
void unlink_spilling(rds* store) {
  for (rds** p = &spilling; *p; p = &(*p)->next_spilling)
    if (*p == store) {
      *p = store->next_spilling;
      break;
    }
  store->next_spilling = nullptr;
}

int open_spill(rds* store) {
  const char* dir = get_kse_tmp();
  char name[4096];
  for (int tries = 0; tries < 1000; ++tries) {
    // The counter is kept as a pointer-sized integer because it is printed with %p. For process 42
    // the file name starts with qp000042.
    ++spill_counter;
    snprintf(name, sizeof name, "%s/qp%06d.%p", dir, static_cast<int>(getpid()),
             reinterpret_cast<void*>(spill_counter));
    // O_EXCL makes an existing name fail with EEXIST, which leads to the next counter value; any
    // other error ends the tries.
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      size_t n = strlen(name) + 1;
      store->spill_name = static_cast<char*>(qprds::alloc(store, static_cast<int32_t>(n)));
      store->wbuf = static_cast<unsigned char*>(qprds::alloc(store, qprds::SPILL_BUFFER));
      store->rbuf = static_cast<unsigned char*>(qprds::alloc(store, qprds::SPILL_BUFFER));
      // The store gets all three blocks or none. spill_fd is still -1 here, so a later write tries
      // again from the start.
      if (!store->spill_name || !store->wbuf || !store->rbuf) {
        close(fd);
        unlink(name);
        if (store->spill_name) mal_free(store->spill_name);
        if (store->wbuf) mal_free(store->wbuf);
        if (store->rbuf) mal_free(store->rbuf);
        store->spill_name = nullptr;
        store->wbuf = store->rbuf = nullptr;
        kdb_errno = KDB_E_SQL;
        log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
                 "Can't create overflow-file <%s>, errno %d", name, ENOMEM);
        return -1;
      }
      memcpy(store->spill_name, name, n);
      store->spill_fd = fd;
      store->wbuf_len = store->rbuf_len = 0;
      store->wbuf_start = store->rbuf_start = 0;
      // From here on the exit hook finds the file. The hook is registered once, at the first spill
      // of the process.
      store->next_spilling = spilling;
      spilling = store;
      if (!exit_hook) {
        exit_hook = true;
        atexit(remove_spill_files_at_exit);
      }
      return 0;
    }
    if (errno != EEXIST) break;
  }
  // Taken before log_mesg, which may change errno. After 1000 taken names it is still EEXIST.
  int e = errno;
  kdb_errno = KDB_E_SQL;
  log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
           "Can't create overflow-file <%s>, errno %d", name, e);
  return -1;
}

// pwrite may write less than asked, so the loop goes on behind the bytes that were taken; an
// interrupted call is repeated.
int pwrite_all(int fd, const unsigned char* p, int64_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, static_cast<size_t>(n), offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (w == 0) {
      // A write of nothing sets no errno, and the callers log errno, so one is supplied.
      errno = ENOSPC;
      return -1;
    }
    p += w;
    n -= w;
    offset += w;
  }
  return 0;
}

int flush_spill(rds* store) {
  if (store->wbuf_len == 0) return 0;
  if (pwrite_all(store->spill_fd, store->wbuf, store->wbuf_len, store->wbuf_start) < 0) {
    log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
             "Can't flush to overflow-file, errno %d", errno);
    return -1;
  }
  // Cleared only after the write succeeded; on a failure the bytes stay in the buffer.
  store->wbuf_len = 0;
  return 0;
}

// Writes the rewrites that so far went only to the mirror into the file.
int flush_dirty(rds* store) {
  // An empty stretch is the usual case, and also the only one possible without a mirror.
  if (store->dirty_end <= store->dirty_start) return 0;
  if (pwrite_all(store->spill_fd, store->mirror + store->dirty_start, store->dirty_end - store->dirty_start,
                 store->dirty_start) < 0) {
    log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
             "Can't flush to overflow-file, errno %d", errno);
    return -1;
  }
  store->dirty_start = store->dirty_end = 0;
  return 0;
}

// Stops the read cache for this store's data, its rewrites written first.
int drop_mirror(rds* store) {
  // The mirror may hold the only copy of some rewrites, so they go to the file before it is freed.
  // It is freed even when that write fails, and the failure is returned.
  int r = flush_dirty(store);
  std::free(store->mirror);
  store->mirror = nullptr;
  // With a length of -1 every later offset lies past the end, so mirror_write keeps ending here
  // and no cache is built again until release_storage sets the length back to 0.
  store->mirror_len = store->mirror_room = -1;  // off for this store's data
  store->dirty_start = store->dirty_end = 0;
  return r;
}

// Keeps the read cache of the spill file in step with a write; past its
// limit, or out of memory, the cache is dropped and reads go to the file.
int mirror_write(rds* store, int64_t offset, const unsigned char* p, int32_t n) {
  // The mirror is an unbroken copy from offset 0. A write that would leave a gap, or a first write
  // elsewhere than at 0, cannot be represented in it.
  if (offset > store->mirror_len || (!store->mirror && offset != 0)) return drop_mirror(store);
  if (store->mirror_len < 0) return 0;
  int64_t end = offset + n;
  if (end > store->mirror_room) {
    // Room doubles from 65536: a write ending at 200000 passes 131072 and gets 262144 bytes.
    int64_t room = store->mirror_room > 0 ? store->mirror_room : 65536;
    while (room < end) room *= 2;
    // A failed realloc leaves the old block in place, which drop_mirror still needs for the
    // waiting rewrites.
    void* grown = room <= qprds::MIRROR_LIMIT ? std::realloc(store->mirror, static_cast<size_t>(room)) : nullptr;
    if (!grown) return drop_mirror(store);
    store->mirror = static_cast<unsigned char*>(grown);
    store->mirror_room = room;
  }
  memcpy(store->mirror + offset, p, static_cast<size_t>(n));
  if (end > store->mirror_len) store->mirror_len = end;
  return 0;
}

// Writes into the spill file at offset (relative to the file).
int spill_write(rds* store, int64_t offset, const unsigned char* p, int32_t n) {
  if (store->spill_fd < 0 && open_spill(store) < 0) return -1;
  // Decided before mirror_write, which extends mirror_len; afterwards a plain append would look
  // like a rewrite too.
  const bool rewrite = store->mirror && offset + n <= store->mirror_len;
  if (mirror_write(store, offset, p, n) < 0) return -1;
  // Whatever is cached for reading there is stale now.
  if (store->rbuf_len && offset < store->rbuf_start + store->rbuf_len && offset + n > store->rbuf_start)
    store->rbuf_len = 0;
  // A rewrite of mirrored bytes that the write buffer does not touch waits
  // in the mirror: a grouped store updates its rows in any order, and a
  // file write for each would cost a system call per row.
  if (rewrite && store->mirror &&
      !(store->wbuf_len && offset <= store->wbuf_start + store->wbuf_len && offset + n >= store->wbuf_start)) {
    if (store->dirty_end <= store->dirty_start) {
      store->dirty_start = offset;
      store->dirty_end = offset + n;
    } else {
      // One stretch covers all waiting rewrites: 100 to 150 and 400 to 450 become 100 to 450. The
      // bytes between are written again unchanged, as the mirror holds them as well.
      if (offset < store->dirty_start) store->dirty_start = offset;
      if (offset + n > store->dirty_end) store->dirty_end = offset + n;
    }
    return 0;
  }
  // Appends right after the buffered bytes collect in the write buffer.
  if (store->wbuf_len && offset == store->wbuf_start + store->wbuf_len && store->wbuf_len + n <= qprds::SPILL_BUFFER) {
    memcpy(store->wbuf + store->wbuf_len, p, static_cast<size_t>(n));
    store->wbuf_len += n;
    return 0;
  }
  // Inside the buffered bytes: patch them.
  if (store->wbuf_len && offset >= store->wbuf_start && offset + n <= store->wbuf_start + store->wbuf_len) {
    memcpy(store->wbuf + (offset - store->wbuf_start), p, static_cast<size_t>(n));
    return 0;
  }
  // Neither an append that fits nor a patch, for example 20 bytes at 90 against a buffer of 0 to
  // 100. The older bytes must reach the file first, or they would later overwrite the newer ones.
  if (flush_spill(store) < 0) return -1;
  if (n <= qprds::SPILL_BUFFER) {
    memcpy(store->wbuf, p, static_cast<size_t>(n));
    store->wbuf_start = offset;
    store->wbuf_len = n;
    return 0;
  }
  // More than a whole buffer goes straight to the file. The write buffer was just emptied, so
  // nothing older can follow it.
  if (pwrite_all(store->spill_fd, p, n, offset) < 0) {
    log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
             "Can't write to overflow-file, errno %d", errno);
    return -1;
  }
  return 0;
}

// An errno of 0 in the log means that data was missing, not that a system call failed.
int read_failure(int e) {
  log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
           "Can't read from overflow-file, errno %d", e);
  return -1;
}

int spill_read(rds* store, int64_t offset, unsigned char* p, int32_t n) {
  if (store->spill_fd < 0) return read_failure(ENOENT);
  if (store->mirror && offset + n <= store->mirror_len) {
    // the file gets what is still buffered, as a read from it would
    if (store->wbuf_len && flush_spill(store) < 0) return -1;
    // Waiting rewrites need no flush here, because the mirror already contains them.
    memcpy(p, store->mirror + offset, static_cast<size_t>(n));
    return 0;
  }
  while (n > 0) {
    if (store->rbuf_len && offset >= store->rbuf_start && offset < store->rbuf_start + store->rbuf_len) {
      // The request may reach past the buffer: with 100 bytes left there and 300 wanted, 100 are
      // copied and the loop refills for the rest.
      int64_t k = store->rbuf_start + store->rbuf_len - offset;
      if (k > n) k = n;
      memcpy(p, store->rbuf + (offset - store->rbuf_start), static_cast<size_t>(k));
      p += k;
      n -= static_cast<int32_t>(k);
      offset += k;
      continue;
    }
    // Bytes still in the write buffer or the mirror go to the file first.
    if (store->wbuf_len && flush_spill(store) < 0) return -1;
    // Part of the request lies outside the mirror, so the file itself is read and must contain the
    // rewrites first.
    if (flush_dirty(store) < 0) return -1;
    // highest counts from the start of the store, the file from 65536, hence the subtraction.
    int64_t end = store->highest - qprds::MEMORY_BYTES;
    int64_t want = end - offset;
    if (want > qprds::SPILL_BUFFER) want = qprds::SPILL_BUFFER;
    // Fewer bytes remain than are wanted. A request larger than the buffer is no failure as long
    // as a full buffer can be read; it takes several rounds.
    if (want < n && want < qprds::SPILL_BUFFER) return read_failure(0);
    ssize_t r;
    do r = pread(store->spill_fd, store->rbuf, static_cast<size_t>(want), offset);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return read_failure(r < 0 ? errno : 0);
    store->rbuf_start = offset;
    // A short read is enough, as the loop copies what came and reads on from there.
    store->rbuf_len = static_cast<int32_t>(r);
  }
  return 0;
}

}  // namespace

namespace qprds {

void* alloc(rds* store, int32_t size) { return mal_allocater(size, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, store->pool, nullptr); }

int write_at(rds* store, int64_t position, const void* source, int32_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(source);
  int64_t end = position + count;
  while (count > 0 && position < MEMORY_BYTES) {
    // Position 5000 is page 1 at 904, which leaves 3192 bytes in that page; a longer write goes on
    // at the start of page 2.
    int page = static_cast<int>(position / RDS_PAGE_SIZE);
    int at = static_cast<int>(position % RDS_PAGE_SIZE);
    int k = RDS_PAGE_SIZE - at;
    if (k > count) k = count;
    if (!store->pages[page]) {
      store->pages[page] = take_page();
      if (!store->pages[page]) {
        log_mesg(__FILE__, __LINE__, "rds_page", LOG_FILE | LOG_STDERR, "Out of memory for a row data store page");
        return -1;
      }
    }
    memcpy(store->pages[page]->data + at, p, static_cast<size_t>(k));
    p += k;
    count -= k;
    position += k;
  }
  // The loop ended at 65536 or began beyond it. Ten bytes at 65530 put six into the last page and
  // four at file offset 0.
  if (count > 0 && spill_write(store, position - MEMORY_BYTES, p, count) < 0) return -1;
  // Raised only when every part was written, so a failed write does not widen what read_at
  // accepts.
  if (end > store->highest) store->highest = end;
  return 0;
}

int read_at(rds* store, int64_t position, void* destination, int32_t count) {
  if (position < 0 || count < 0 || position + count > store->highest) {
    log_mesg(__FILE__, __LINE__, "open_overflow_file", LOG_FILE | LOG_STDERR,
             "Can't read from overflow-file, errno %d (position %lld beyond %lld)", 0,
             static_cast<long long>(position + count), static_cast<long long>(store->highest));
    return -1;
  }
  unsigned char* p = static_cast<unsigned char*>(destination);
  while (count > 0 && position < MEMORY_BYTES) {
    int page = static_cast<int>(position / RDS_PAGE_SIZE);
    int at = static_cast<int>(position % RDS_PAGE_SIZE);
    int k = RDS_PAGE_SIZE - at;
    if (k > count) k = count;
    // A page that was never written reads as zeros; it can lie below highest when a write skipped
    // it.
    if (store->pages[page])
      memcpy(p, store->pages[page]->data + at, static_cast<size_t>(k));
    else
      memset(p, 0, static_cast<size_t>(k));
    p += k;
    count -= k;
    position += k;
  }
  if (count > 0) return spill_read(store, position - MEMORY_BYTES, p, count);
  return 0;
}

void release_storage(rds* store) {
  for (RdsPage*& page : store->pages) {
    if (!page) continue;
    // Pages go back to the process-wide list, not to the heap, and serve the next store that needs
    // one.
    page->next_free = free_pages;
    free_pages = page;
    page = nullptr;
  }
  if (store->spill_fd >= 0) {
    close(store->spill_fd);
    store->spill_fd = -1;
  }
  if (store->spill_name) {
    // The name is needed here and by the exit hook, so the file and the list entry go before the
    // string is freed.
    unlink(store->spill_name);
    unlink_spilling(store);
    mal_free(store->spill_name);
    store->spill_name = nullptr;
  }
  if (store->wbuf) mal_free(store->wbuf);
  if (store->rbuf) mal_free(store->rbuf);
  store->wbuf = store->rbuf = nullptr;
  // The mirror comes from realloc, the buffers from the store's pool, so each is freed its own
  // way. Buffered bytes are dropped unwritten because the file is gone.
  std::free(store->mirror);
  store->mirror = nullptr;
  // Zero, not -1: the next data of this store may be mirrored again.
  store->mirror_len = store->mirror_room = 0;
  store->dirty_start = store->dirty_end = 0;
  store->wbuf_len = store->rbuf_len = 0;
  store->highest = 0;
}

}  // namespace qprds
