// Growing byte arrays whose storage a program variable points at
// (ims.getproperties). The array's own storage moves when it grows and is
// freed when it closes; a variable still pointing there would read freed
// memory. So a lent block is never freed under the variable: before the
// array grows past it or closes, the array goes on in a copy and the lent
// block is kept for the borrowing process until that process ends. A
// process that ends is struck off the borrowers of the arrays still open,
// so that a later move keeps nothing for it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_stream_int.h"
#include "logic/mir/mir/vm/vm_cpu.h"

namespace {

// One array whose storage is lent, with the stream operations the lending
// replaced.
struct Lent {
  AlStream* stream;
  ByteArray* array;
  unsigned char* block;  // the storage the variables point at
  std::vector<proces_header*> borrowers;
  AlWriteOp write;
  AlSeekOp seek;
  AlCloseOp close;
};

std::vector<Lent> lent;
// A block an array left behind, one row per borrower: a block is freed
// when its last borrower has ended.
struct Kept {
  proces_header* borrower;
  unsigned char* block;
  int64_t size;
};
std::vector<Kept> kept;

Lent* find(intptr_t handle) {
  for (Lent& l : lent)
    if (reinterpret_cast<intptr_t>(l.array) == handle) return &l;
  return nullptr;
}

int64_t capacity(const ByteArray* a) { return a->end_storage - a->start; }

// The lending ends: the stream gets its own operations back.
Lent take_back(Lent* l) {
  Lent copy = *l;
  copy.stream->write_op = copy.write;
  copy.stream->seek_op = copy.seek;
  copy.stream->close_op = copy.close;
  lent.erase(lent.begin() + (l - lent.data()));
  return copy;
}

void keep(const Lent& l, int64_t size) {
  for (proces_header* p : l.borrowers) kept.push_back(Kept{p, l.block, size});
}

// The array moves into a copy of its storage; the lent block stays where
// it is for the borrower. False (errno ENOMEM) when no copy can be made.
bool move_off(Lent* l) {
  ByteArray* a = l->array;
  const int64_t size = capacity(a);
  auto* copy = static_cast<unsigned char*>(al_malloc(static_cast<size_t>(size)));
  if (copy == nullptr) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(copy, a->start, static_cast<size_t>(size));
  a->position = copy + (a->position - a->start);
  a->end_data = copy + (a->end_data - a->start);
  a->end_storage = copy + size;
  a->start = copy;
  keep(*l, size);
  return true;
}

int lent_write(intptr_t handle, const void* source, int count) {
  Lent* l = find(handle);
  ByteArray* a = l->array;
  AlWriteOp write = l->write;
  if (count > 0 && (a->position - a->start) + int64_t{count} > capacity(a)) {
    if (!move_off(l)) return -1;
    write = take_back(l).write;
  }
  return write(handle, source, count);
}

int32_t lent_seek(intptr_t handle, int32_t offset, int whence) {
  Lent* l = find(handle);
  ByteArray* a = l->array;
  AlSeekOp seek = l->seek;
  const int64_t base = whence == SEEK_CUR ? a->position - a->start : whence == SEEK_END ? a->end_data - a->start : 0;
  if (base + offset > capacity(a)) {
    if (!move_off(l)) return -1;
    seek = take_back(l).seek;
  }
  return seek(handle, offset, whence);
}

int lent_close(intptr_t handle) {
  Lent l = take_back(find(handle));
  // The storage stays with the borrower; the array lets go of it.
  keep(l, capacity(l.array));
  l.array->start = l.array->position = l.array->end_data = l.array->end_storage = nullptr;
  return l.close(handle);
}

}  // namespace

int sio_lend_array(AlStream* s, void** data, int32_t* length) {
  if (getByteArrayProperties(s, data, length) != 0) return -1;
  if (isFixedByteArray(s)) return 0;  // the program's own variable holds it
  auto* a = reinterpret_cast<ByteArray*>(s->handle);
  if (Lent* l = find(s->handle)) {
    // The same block, lent again.
    if (std::find(l->borrowers.begin(), l->borrowers.end(), cpu.proc) == l->borrowers.end())
      l->borrowers.push_back(cpu.proc);
    return 0;
  }
  lent.push_back(Lent{s, a, a->start, {cpu.proc}, s->write_op, s->seek_op, s->close_op});
  s->write_op = lent_write;
  s->seek_op = lent_seek;
  s->close_op = lent_close;
  return 0;
}

void sio_release_kept(proces_header* proc) {
  // Arrays still open lend no more to the process; one lent to nobody
  // goes back to its own operations.
  for (size_t i = 0; i < lent.size();) {
    std::vector<proces_header*>& b = lent[i].borrowers;
    b.erase(std::remove(b.begin(), b.end(), proc), b.end());
    if (b.empty())
      take_back(&lent[i]);
    else
      ++i;
  }
  std::vector<Kept> released;
  for (size_t i = 0; i < kept.size();) {
    if (kept[i].borrower == proc) {
      released.push_back(kept[i]);
      kept[i] = kept.back();
      kept.pop_back();
    } else {
      ++i;
    }
  }
  std::sort(released.begin(), released.end(), [](const Kept& a, const Kept& b) { return a.block < b.block; });
  released.erase(std::unique(released.begin(), released.end(),
                             [](const Kept& a, const Kept& b) { return a.block == b.block; }),
                 released.end());
  for (const Kept& r : released) {
    if (std::any_of(kept.begin(), kept.end(), [&r](const Kept& k) { return k.block == r.block; })) continue;
    // Variables laid over the block (base.extern, at.base) keep a copy.
    char* start = reinterpret_cast<char*>(r.block);
    mem_share_storage_gone(start, start + r.size, nullptr);
    al_free(r.block);
  }
}

size_t sio_kept_blocks() { return kept.size(); }
