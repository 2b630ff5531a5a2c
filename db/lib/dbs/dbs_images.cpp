// Transaction row images: the rows the buffered row actions insert, delete
// and update, kept per table of a session for a DBMS layer that applies or
// undoes them in a second phase. A table holds 100 images in memory (ten
// blocks of ten); the 101st sends those 100 to the session's overflow file
// as one batch, whose offset the table's index records keep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_update.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

// Collects tagged row images per table and spills full sets to one file shared by the session's
// tables. dbs_image_save creates a table's store on first use and fills its slots; once 100 are
// taken, write_batch puts them at the session's running offset and notes that offset in the
// table's index, since batches of different tables interleave in the file. dbs_image_reset drops
// the images but keeps the session state, while dbs_image_close also removes the file and frees
// that state.
const char kFile[] = "dbs_images.cpp";
constexpr int kBlocks = 10;
constexpr int kPerBlock = 10;
constexpr int kInMemory = kBlocks * kPerBlock;
constexpr int kBatchesPerIndex = 20;
constexpr int32_t kOverflowError = 516;

// A run of up to 20 batch offsets, count of them filled. Twenty batches are 2000 images, so a
// table's 21st batch makes write_batch append a second record.
struct BatchIndex {
  int count = 0;
  int64_t offsets[kBatchesPerIndex] = {};
};

struct TableImages {
  int count = 0;
  std::vector<unsigned char> blocks[kBlocks];
  std::vector<BatchIndex> index;  // newest last
};

struct SessionImages {
  std::string path;
  int fd = -1;
  int64_t offset = 0;
};

SessionImages* session_images(DbsSession* s, bool make) {
  if (!s->images && make) s->images = new (std::nothrow) SessionImages;
  return static_cast<SessionImages*>(s->images);
}

// The overflow file, created empty for the owner only and never through a
// link.
int open_overflow(SessionImages* si, const char* message) {
  si->fd = open(si->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (si->fd < 0) {
    log_mesg(kFile, __LINE__, "overflow", 0, message, si->path.c_str(), errno);
    dbs_errno = kOverflowError;
    return -1;
  }
  // O_TRUNC has emptied the file, so offsets restart. When the open fails, fd stays -1 and the
  // next spill tries again.
  si->offset = 0;
  return 0;
}

// Writes the ten blocks back to back from the session offset. With length 50 a block is 500 bytes,
// block 3 starts 1500 bytes into the batch, and the next batch starts 5000 bytes further on.
// length must be the one the images were saved with.
int write_batch(DbsSession* s, TableImages* ti, int length) {
  SessionImages* si = session_images(s, true);
  if (!si) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  if (si->path.empty()) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/rb%06d.%04d", get_kse_tmp(), static_cast<int>(getpid()), s->id);
    si->path = path;
  }
  if (si->fd < 0 && open_overflow(si, "Cannot open %s errno %d") < 0) return -1;
  if (ti->index.empty() || ti->index.back().count == kBatchesPerIndex) ti->index.emplace_back();
  BatchIndex& entry = ti->index.back();
  const size_t block_bytes = static_cast<size_t>(length) * kPerBlock;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<unsigned char>& block = ti->blocks[b];
    block.resize(block_bytes, 0);
    const off_t at = static_cast<off_t>(si->offset + static_cast<int64_t>(b) * static_cast<int64_t>(block_bytes));
    size_t done = 0;
    while (done < block_bytes) {
      const ssize_t n = pwrite(si->fd, block.data() + done, block_bytes - done, at + static_cast<off_t>(done));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        log_mesg(kFile, __LINE__, "write overflow", 0, "write overflow file %s error %d", si->path.c_str(),
                 n < 0 ? errno : ENOSPC);
        dbs_errno = kOverflowError;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
  }
  // Index, offset and count change only after the last block is written. A failed write leaves the
  // 100 images in memory, and a retry writes over the same place.
  entry.offsets[entry.count++] = si->offset;
  si->offset += static_cast<int64_t>(kInMemory) * length;
  ti->count = 0;
  return 0;
}

}  // namespace

// A slot is one tag byte followed by length - 1 row bytes. At count 37 and length 50 the image
// goes to block 3, slot 7, byte 350 of that block. A length below 1 is refused because length - 1
// would wrap to a huge copy size.
int dbs_image_save(DbsTable* t, const unsigned char* row, int tag, int length) {
  if (!t->images) t->images = new (std::nothrow) TableImages;
  auto* ti = static_cast<TableImages*>(t->images);
  if (!ti || length < 1) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  if (ti->count > kInMemory) std::fprintf(stderr, "Error %s:%d\n", kFile, __LINE__);
  if (ti->count >= kInMemory && write_batch(t->session, ti, length) < 0) return -1;
  std::vector<unsigned char>& block = ti->blocks[ti->count / kPerBlock];
  block.resize(static_cast<size_t>(length) * kPerBlock, 0);
  unsigned char* slot = block.data() + static_cast<size_t>(ti->count % kPerBlock) * static_cast<size_t>(length);
  if (tag != 0) *slot = static_cast<unsigned char>(tag);
  std::memcpy(slot + 1, row, static_cast<size_t>(length - 1));
  ++ti->count;
  return 0;
}

// Counts the images in memory, not those already in the file: after the 101st save it returns 1.
int dbs_image_count(const DbsTable* t) {
  const auto* ti = static_cast<const TableImages*>(t->images);
  return ti ? ti->count : 0;
}

const char* dbs_image_path(const DbsSession* s) {
  const auto* si = static_cast<const SessionImages*>(s->images);
  return si && !si->path.empty() ? si->path.c_str() : "";
}

int dbs_image_reset(DbsSession* s) {
  for (DbsTable* t = s->tables; t; t = t->next) {
    delete static_cast<TableImages*>(t->images);
    t->images = nullptr;
  }
  SessionImages* si = session_images(s, false);
  // With nothing spilled, an open file is still empty and is kept; otherwise it is reopened to
  // truncate it.
  if (!si || si->fd < 0 || si->offset == 0) return 0;
  close(si->fd);
  si->fd = -1;
  return open_overflow(si, "Cannot re-open %s errno %d");
}

void dbs_image_close(DbsSession* s) {
  for (DbsTable* t = s->tables; t; t = t->next) {
    delete static_cast<TableImages*>(t->images);
    t->images = nullptr;
  }
  SessionImages* si = session_images(s, false);
  if (!si) return;
  if (si->fd >= 0) close(si->fd);
  if (!si->path.empty()) unlink(si->path.c_str());
  delete si;
  s->images = nullptr;
}
