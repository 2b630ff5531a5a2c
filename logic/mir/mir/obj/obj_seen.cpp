// Images seen before: the object images that passed the checks of a load
// that depend on the image alone (the checksum, the tables and every
// function trailer, the code), each kept whole with what those checks
// decoded, so that loading the same bytes again (an object released and
// loaded anew, a further process of the same program) takes the tables from
// here instead of checking and decoding them again.
//
// An image counts as seen only when every one of its bytes equals a kept
// one: never by name, path or time, and a change that keeps the size and
// the byte sum (two bytes swapped) is checked again. Only passed images are
// kept, so a refused one is checked again and reports its first fault as
// before. The checks that depend on more than the image (the path sum, the
// options, the domains of the dictionary) run at every load. Loading runs
// on one thread. The least recently used images go first when they pass
// the budget (of bytes, and of images).
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "logic/mir/mir/obj/obj_int.h"

namespace kobj_int {

namespace {

constexpr uint32_t kNoName = UINT32_MAX;

}  // namespace

struct SeenImage {
  std::unique_ptr<uint8_t[]> image;
  uint32_t size;
  uint32_t checksum;  // the header's checksum field: passes over most others cheaply
  uint32_t total;     // the byte sum of the image
  uint64_t used;      // when it was last found
  // The tables as read_tables and verify_code left them, names as image
  // offsets (kNoName for none).
  std::vector<uint32_t> symbol_offsets, symbol_names, function_names, builtins, doubles, used_dlls, links;
  std::vector<KobjFunctionRecord> functions;
  std::vector<double> double_values;
};

namespace {

// At most this many images, so that finding one stays a short scan.
constexpr size_t kMostImages = 1024;

struct SeenImages {
  std::vector<std::unique_ptr<SeenImage>> images;
  size_t bytes = 0;                  // the images' sizes summed
  size_t budget = size_t{32} << 20;  // at most; 0: none is kept
  uint64_t clock = 0;
};

SeenImages& seen() {
  static SeenImages images;
  return images;
}

uint32_t checksum_field(const oic* o) { return kobj_be32(o->image + KOBJ_OFFSET_CHECKSUM); }

void forget_oldest(SeenImages& m) {
  size_t oldest = 0;
  for (size_t i = 1; i < m.images.size(); ++i)
    if (m.images[i]->used < m.images[oldest]->used) oldest = i;
  m.bytes -= m.images[oldest]->size;
  m.images.erase(m.images.begin() + static_cast<std::ptrdiff_t>(oldest));
}

void keep_names(const oic* o, const char* const* names, int count, std::vector<uint32_t>* out) {
  out->resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    (*out)[i] = names[i] ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(names[i]) - o->image) : kNoName;
}

// A table of count + 1 entries in the object's pool (the last zero), as
// read_tables makes them.
template <typename T>
T* pool_table(oic* o, const std::vector<T>& from) {
  auto* table = static_cast<T*>(alloc_raw(o, sizeof(T) * (from.size() + 1)));
  if (!table) return nullptr;
  if (!from.empty()) std::memcpy(table, from.data(), sizeof(T) * from.size());
  std::memset(static_cast<void*>(table + from.size()), 0, sizeof(T));
  return table;
}

const char** pool_names(oic* o, const std::vector<uint32_t>& from) {
  auto* table = static_cast<const char**>(alloc_raw(o, sizeof(char*) * (from.size() + 1)));
  if (!table) return nullptr;
  const char* base = reinterpret_cast<const char*>(o->image);
  for (size_t i = 0; i < from.size(); ++i) table[i] = from[i] == kNoName ? nullptr : base + from[i];
  table[from.size()] = nullptr;
  return table;
}

}  // namespace

const SeenImage* seen_image(const oic* o) {
  SeenImages& m = seen();
  if (o->image_size < KOBJ_HEADER_SIZE) return nullptr;
  const uint32_t checksum = checksum_field(o);
  for (const auto& s : m.images)
    if (s->size == o->image_size && s->checksum == checksum && std::memcmp(s->image.get(), o->image, s->size) == 0) {
      s->used = ++m.clock;
      return s.get();
    }
  return nullptr;
}

uint32_t seen_total(const SeenImage* s) { return s->total; }

int restore_seen(oic* o, const SeenImage* s, KobjError* e) {
  o->symbol_offsets = pool_table(o, s->symbol_offsets);
  o->functions = pool_table(o, s->functions);
  o->symbol_names = pool_names(o, s->symbol_names);
  o->function_names = pool_names(o, s->function_names);
  o->builtins = pool_names(o, s->builtins);
  o->doubles = pool_names(o, s->doubles);
  o->used_dlls = pool_names(o, s->used_dlls);
  o->double_values = pool_table(o, s->double_values);
  o->nlink_entries = static_cast<int32_t>(s->links.size());
  o->link_entries = s->links.empty() ? nullptr : pool_table(o, s->links);
  if (!o->symbol_offsets || !o->functions || !o->symbol_names || !o->function_names || !o->builtins || !o->doubles ||
      !o->used_dlls || !o->double_values || (!s->links.empty() && !o->link_entries)) {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the tables of '%s'", o->path);
    return -1;
  }
  return 0;
}

void remember_image(const oic* o) {
  SeenImages& m = seen();
  if (o->image_size > m.budget || o->image_size < KOBJ_HEADER_SIZE) return;
  // A sticky object and an image of the shared store stay loaded: never
  // read again, they need no copy.
  if ((o->header.object_flags & KOBJ_STICKY) || (o->flags & OIC_SHM_IMAGE)) return;
  while (!m.images.empty() && (m.bytes + o->image_size > m.budget || m.images.size() >= kMostImages)) forget_oldest(m);
  std::unique_ptr<SeenImage> s(new (std::nothrow) SeenImage);
  if (!s) return;  // not kept: the next load checks again
  s->image.reset(new (std::nothrow) uint8_t[o->image_size]);
  if (!s->image) return;
  std::memcpy(s->image.get(), o->image, o->image_size);
  s->size = o->image_size;
  s->checksum = checksum_field(o);
  s->total = o->image_total;
  s->used = ++m.clock;
  const int nsym = oic_count(o, KOBJ_SEC_SYMTAB), nfun = oic_count(o, KOBJ_SEC_FUNTAB);
  try {
    s->symbol_offsets.assign(o->symbol_offsets, o->symbol_offsets + nsym);
    s->functions.assign(o->functions, o->functions + nfun);
    s->double_values.assign(o->double_values, o->double_values + oic_count(o, KOBJ_SEC_DOUBLES));
    keep_names(o, o->symbol_names, nsym, &s->symbol_names);
    keep_names(o, o->function_names, nfun, &s->function_names);
    keep_names(o, o->builtins, oic_count(o, KOBJ_SEC_GLOBFUN), &s->builtins);
    keep_names(o, o->doubles, oic_count(o, KOBJ_SEC_DOUBLES), &s->doubles);
    keep_names(o, o->used_dlls, oic_count(o, KOBJ_SEC_USED_DLLS), &s->used_dlls);
    s->links.assign(o->link_entries, o->link_entries + o->nlink_entries);
  } catch (const std::bad_alloc&) {
    return;
  }
  m.bytes += s->size;
  m.images.push_back(std::move(s));
}

void remember_verdicts(size_t budget) {
  SeenImages& m = seen();
  m.budget = budget;
  while (!m.images.empty() && m.bytes > budget) forget_oldest(m);
}

}  // namespace kobj_int
