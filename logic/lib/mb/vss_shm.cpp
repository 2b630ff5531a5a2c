// The text layer's use of the installation's shared area: whether it is
// linked, the object store in which the tables' images are registered
// under their file names, and the checked building and reading of images
// (layout in vss_shm_int.h).
#include "logic/lib/mb/vss_shm_int.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "logic/lib/mb/vss_int.h"

// Builds table images in the shared area and finds and reads them again. A writer fills an
// ImageBuilder with offsets, place() turns these into absolute addresses in a freshly allocated
// block, and shm_register enters the block under its file's path. A reader gets the path from
// shm_locate, the block from shm_find, and goes through it with an ImageView, whose first failed
// check spoils all later reads. The store comes in two kinds, chosen by shmGetShmType at each
// access.
static_assert(std::endian::native == std::endian::little, "the shared area is read as native little-endian words");

namespace {

// The part of the attached area that blocks are handed out from.
bool area(uintptr_t* low, uintptr_t* high) {
  // Null when no area is attached, which makes every in_area test fail.
  const auto* node = static_cast<const unsigned char*>(ShmGetNode());
  if (!node) return false;
  uint32_t segsize;
  memcpy(&segsize, node + SHM_H_SEGSIZE, 4);
  *low = reinterpret_cast<uintptr_t>(node) + SHM_HEADER_SIZE;
  *high = reinterpret_cast<uintptr_t>(node) + segsize;
  return *high > *low;
}

// True when [p, p + n) lies inside the area.
bool in_area(const void* p, uint64_t n) {
  uintptr_t low, high;
  const auto a = reinterpret_cast<uintptr_t>(p);
  // Compares n with the space left instead of adding it to the address, so a huge n cannot wrap
  // round and pass.
  return area(&low, &high) && a >= low && a < high && n <= high - a;
}

uint32_t word_at(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

namespace vssi {

bool shm_linked() { return ::shm_linked() > 0; }

// Alternatives are separated by semicolons and tried from left to right, empty ones being skipped.
// On false *path is unchanged, but *status may hold the data of a rejected entry such as a
// directory.
bool shm_locate(const char* name, std::string* path, struct stat* status) {
  if (!name) return false;
  const std::string all = name;
  size_t start = 0;
  for (;;) {
    const size_t semi = all.find(';', start);
    const std::string alt = all.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!alt.empty()) {
      std::string full = kse_path(alt.c_str());
      if (stat(full.c_str(), status) == 0 && S_ISREG(status->st_mode)) {
        *path = std::move(full);
        return true;
      }
    }
    if (semi == std::string::npos) return false;
    start = semi + 1;
  }
}

// The static store is given the address of the directory slot, the other kind the value in it.
void shm_open_store() {
  ShmDirectory* directory = ShmGetDirectory();
  if (!directory) return;
  if (shmGetShmType() == SHM_STORE_STATIC)
    shmSetShmContents(&directory->slot[SHM_SLOT_OBJECTS]);
  else
    sds_set_base(directory->slot[SHM_SLOT_OBJECTS]);
}

const unsigned char* shm_find(const std::string& path, const struct stat& status, uint32_t magic) {
  if (!shm_linked() || update_shm_link() != 0) return nullptr;
  const void* object =
      shmGetShmType() == SHM_STORE_STATIC ? shmGetObjectByFN(path.c_str()) : sds_search(path.c_str(), &status);
  const auto* image = static_cast<const unsigned char*>(object);
  // The first 8 bytes must lie inside before the magic and the size can be read; only then can the
  // whole length be checked.
  if (!image || !in_area(image, 8)) return nullptr;
  if (word_at(image + IMG_MAGIC) != magic || !in_area(image, word_at(image + IMG_BYTES))) return nullptr;
  return image;
}

int shm_register(const char* name, const std::string& path, const struct stat& status, const unsigned char* image) {
  if (!image || !shm_linked()) return -1;
  if (shmGetShmType() == SHM_STORE_STATIC)
    return shmAddObjectToShm(nullptr, name, path.c_str(), SHM_OBJ_CHARSET, const_cast<unsigned char*>(image)) >= 0
               ? 0
               : -1;
  int r = sds_add(path.c_str(), &status, const_cast<unsigned char*>(image));
  // An answer of -1 from sds_add leads to an attempt to change the entry. Its success code 0 is
  // turned into 1, the value the next line tests for.
  if (r == -1) r = sds_change(path.c_str(), &status, const_cast<unsigned char*>(image)) == 0 ? 1 : 0;
  return r == 1 ? 0 : -1;
}

ImageBuilder::ImageBuilder(uint32_t magic, size_t header) : bytes_(header, '\0') {
  put32(IMG_MAGIC, magic);
}

// Rounds the end up to a multiple of 4 first: at 850 bytes the piece starts at 852. Growing may
// move the buffer, so callers keep offsets, not pointers.
uint32_t ImageBuilder::reserve(size_t n) {
  bytes_.resize((bytes_.size() + 3) & ~size_t{3});
  const auto at = static_cast<uint32_t>(bytes_.size());
  bytes_.resize(bytes_.size() + n);
  return at;
}

void ImageBuilder::put16(uint32_t at, uint16_t v) { memcpy(&bytes_[at], &v, 2); }
void ImageBuilder::put32(uint32_t at, uint32_t v) { memcpy(&bytes_[at], &v, 4); }
void ImageBuilder::copy(uint32_t at, const void* data, size_t n) { memcpy(&bytes_[at], data, n); }

// Stores the offset for now and remembers the place, so that place() can add the block's address.
void ImageBuilder::link(uint32_t at, uint32_t target) {
  put32(at, target);
  links_.push_back(at);
}

void ImageBuilder::text(uint32_t at, const char* s) {
  if (!s) s = "";
  const size_t n = strlen(s) + 1;
  const uint32_t where = reserve(n);
  copy(where, s, n);
  link(at, where);
}

// Call it once per builder, because the links in bytes_ are changed in place and a second call
// would add another base to them.
unsigned char* ImageBuilder::place() {
  // Only the store's loader (the manager) can register what it places.
  const bool loader = shmGetShmType() == SHM_STORE_STATIC ? shmIamSrddInit() : sds_load_possible();
  if (!loader || bytes_.size() > INT32_MAX) return nullptr;
  put32(IMG_BYTES, static_cast<uint32_t>(bytes_.size()));
  auto* block = static_cast<unsigned char*>(shm_brk(static_cast<int32_t>(bytes_.size())));
  const auto base = reinterpret_cast<uintptr_t>(block);
  // The last byte must have a 32-bit address, as links are 32 bits wide.
  if (!block || base > UINT32_MAX - bytes_.size()) return nullptr;
  for (uint32_t at : links_) {
    uint32_t v;
    memcpy(&v, &bytes_[at], 4);
    // With the block at 0x10000000, a link to offset 848 becomes 0x10000350.
    v += static_cast<uint32_t>(base);
    memcpy(&bytes_[at], &v, 4);
  }
  memcpy(block, bytes_.data(), bytes_.size());
  return block;
}

// Reads the size at once, so the image must already have passed shm_find.
ImageView::ImageView(const unsigned char* image)
    : p_(image), base_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image))), size_(word_at(image + IMG_BYTES)) {}

bool ImageView::need(uint32_t at, uint64_t n) {
  // Testing at first keeps size_ - at from wrapping. In an image of 100 bytes, 4 bytes at 98 fail
  // because only 2 are left.
  if (ok_ && at <= size_ && n <= size_ - at) return true;
  ok_ = false;
  return false;
}

uint8_t ImageView::u8(uint32_t at) { return need(at, 1) ? p_[at] : 0; }

uint16_t ImageView::u16(uint32_t at) {
  uint16_t v = 0;
  if (need(at, 2)) memcpy(&v, p_ + at, 2);
  return v;
}

uint32_t ImageView::u32(uint32_t at) { return need(at, 4) ? word_at(p_ + at) : 0; }

void ImageView::bytes(uint32_t at, void* out, size_t n) {
  if (need(at, n))
    memcpy(out, p_ + at, n);
  else
    memset(out, 0, n);
}

uint32_t ImageView::link(uint32_t at, uint64_t need_bytes) {
  const uint32_t address = u32(at);
  // An address below the base would wrap to a large offset, so it is refused before the
  // subtraction. The 0 returned on failure is also a valid offset; callers tell them apart by
  // ok().
  if (!ok_ || address < base_ || !need(address - base_, need_bytes)) {
    ok_ = false;
    return 0;
  }
  return address - base_;
}

std::string ImageView::text(uint32_t at) {
  const uint32_t start = link(at, 1);
  if (!ok_) return {};
  // The search ends with the image, so a text without a terminator fails instead of running on.
  const void* nul = memchr(p_ + start, 0, size_ - start);
  if (!nul) {
    ok_ = false;
    return {};
  }
  return std::string(reinterpret_cast<const char*>(p_ + start), static_cast<const unsigned char*>(nul) - (p_ + start));
}

}  // namespace vssi
