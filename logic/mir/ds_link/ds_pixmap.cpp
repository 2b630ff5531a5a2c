// Pixmaps as GIF images in strings: get.pixmap.info, compress.pixmap and
// decompress.pixmap over the protocol library's GIF code. Strings are used
// as byte storage of their declared length; nothing is read or written past
// a string's or an array's storage.
#include <cstdint>
#include <vector>

#include "logic/mir/ds_link/ds_gfx_int.h"
#include "ui/lib/ds_1/ds_gif.h"

using namespace dsgfx;

namespace {

// The storage of a string argument (not an array of strings), or null.
unsigned char* bytes(int argc, int k, int32_t* size) {
  *size = 0;
  if (k >= argc) return nullptr;
  Symbol* s = vm_arg(k);
  if ((s->flags & (symflags::ARRAY | symflags::KIND_MASK) & ~symflags::POINTER) != symflags::STRING) return nullptr;
  char* address = nullptr;
  if (get_adrs_and_size(s, &address, size) != 0 || address == nullptr || *size < 0) {
    *size = 0;
    return nullptr;
  }
  return reinterpret_cast<unsigned char*>(address);
}

// A long array argument without the access's run-time error when it is
// none (the built-ins then answer 0).
int32_t* palette_array(int argc, int k, int32_t* size) {
  *size = 0;
  if (k >= argc) return nullptr;
  const uint32_t flags = vm_arg(k)->flags;
  if (!(flags & symflags::ARRAY) || (flags & symflags::KIND_MASK) != symflags::LONG) return nullptr;
  return longs(argc, k, size);
}

// get.pixmap.info(data, colours, width, height): 1 with the colour count
// and the first image's size, 0 when the data is no GIF block with an
// image.
int bi_get_pixmap_info(int argc) {
  int32_t size = 0;
  const unsigned char* data = bytes(argc, 0, &size);
  int32_t colours = 0, width = 0, height = 0;
  if (data == nullptr || !ds_decompress_gif_info(data, size, &colours, &width, &height)) return ret(0);
  put(argc, 1, colours);
  put(argc, 2, width);
  put(argc, 3, height);
  return ret(1);
}

// compress.pixmap(palette, count, pixels, width, height, output, size): 1
// when the width x height pixels were encoded into the output's storage
// (the encoded size into the last argument); 0 when an argument is of the
// wrong kind, the pixel string is shorter than the image or the output
// too small.
int bi_compress_pixmap(int argc) {
  int32_t colours = 0, pixel_size = 0, room = 0;
  const int32_t* palette = palette_array(argc, 0, &colours);
  int32_t count = arg(argc, 1);
  if (count > colours) count = colours;
  const unsigned char* pixels = bytes(argc, 2, &pixel_size);
  const int32_t width = arg(argc, 3), height = arg(argc, 4);
  unsigned char* output = bytes(argc, 5, &room);
  if (palette == nullptr || output == nullptr || pixels == nullptr || count < 1 || width < 1 || height < 1 ||
      static_cast<int64_t>(width) * height > pixel_size)
    return ret(0);
  const std::vector<uint32_t> table(palette, palette + count);
  int32_t encoded = room;
  if (!ds_compress_gif(table.data(), count, pixels, width, height, output, &encoded)) return ret(0);
  put(argc, 6, encoded);
  return ret(1);
}

// decompress.pixmap(data, palette, pixels): 1 when the first image was
// decoded, its colours into the palette and its pixels into the pixel
// string's storage, each within its size.
int bi_decompress_pixmap(int argc) {
  int32_t size = 0, colours = 0, room = 0;
  const unsigned char* data = bytes(argc, 0, &size);
  int32_t* palette = palette_array(argc, 1, &colours);
  unsigned char* pixels = bytes(argc, 2, &room);
  if (data == nullptr || palette == nullptr || pixels == nullptr) return ret(0);
  // Entries the image has no colour for keep their values.
  std::vector<uint32_t> table(palette, palette + colours);
  int32_t transparent = -1;
  if (!ds_decompress_gif(data, size, table.data(), colours, pixels, room, &transparent)) return ret(0);
  for (int32_t k = 0; k < colours; ++k) palette[k] = static_cast<int32_t>(table[static_cast<size_t>(k)]);
  return ret(1);
}

const ExecBuiltin rows[] = {{"get.pixmap.info", bi_get_pixmap_info},
                            {"compress.pixmap", bi_compress_pixmap},
                            {"decompress.pixmap", bi_decompress_pixmap}};

}  // namespace

const ExecBuiltinTable ds_pixmap_builtins = rows;
