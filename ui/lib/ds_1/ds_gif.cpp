// GIF pixmaps: finding the first image of a GIF block, its LZW decoder, and
// the LZW encoder that writes a palette and pixels as a GIF87a block.
//
// A GIF block (16-bit fields least significant byte first):
//
//   OFFSET  SIZE  MEANING
//   0       6     "GIF87a" or "GIF89a"
//   6       2     logical screen width
//   8       2     logical screen height
//   10      1     flags: 0x80 global colour table, 0x70 colour resolution - 1,
//                 0x07 table size (2 << n entries)
//   11      1     background colour index
//   12      1     pixel aspect
//   13      3*n   global colour table (red, green, blue per entry) with flag 0x80
//   then blocks, each told by its first byte:
//   0x21 '!'      extension: a label byte, then data sub-blocks; label 0xF9
//                 (graphic control) has one sub-block of 4: flags (bit 0:
//                 transparent index valid), delay (2), transparent index;
//                 label 0x01 (plain text) is drawn and uses that extension up
//   0x2C ','      image: left (2), top (2), width (2), height (2), flags (0x80
//                 local colour table, 0x40 interlaced, 0x07 table size), the
//                 local table, the LZW minimum code size (1), data sub-blocks
//   0x3B ';'      trailer
//   Data sub-blocks: a count byte (1 to 255) and that many bytes; a count of
//   0 ends them.
//
// LZW codes are packed least significant bit first; with minimum code size
// m the clear code is 1 << m, the end code the next, and codes start at m + 1
// bits, growing to 12 as the table fills.
#include "ui/lib/ds_1/ds_gif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

thread_local const char* gif_error = "";

bool fail(const char* why) {
  gif_error = why;
  return false;
}

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;  // codes 0 to 4095
constexpr int kHashSize = 5003;                // a prime above 4096 * 1.2
constexpr int kHashShift = 4;                  // spreads the colour over the hash
constexpr unsigned kBlockMax = 254;            // bytes per data sub-block written
constexpr size_t kStoreStep = 20000;           // the decoder's string store grows by this

// Where the first image of a block lies, and what precedes it.
struct GifImage {
  size_t global_table = 0;  // offset of the global table
  int32_t global_colours = 0;
  int32_t width = 0, height = 0;
  bool interlaced = false;
  size_t local_table = 0;  // offset of the local table
  int32_t local_colours = 0;
  size_t data = 0;  // offset of the minimum code size byte
  int32_t transparent = -1;
};

// Skips data sub-blocks up to their zero count.
bool skip_sub_blocks(const unsigned char* p, size_t size, size_t* pos) {
  for (;;) {
    if (*pos >= size) return false;
    size_t count = p[(*pos)++];
    if (count == 0) return true;
    if (size - *pos < count) return false;
    *pos += count;
  }
}

unsigned u16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

// Reads the header, the global table and the blocks up to the first image
// descriptor and its local table.
bool find_image(const void* data, int32_t size, GifImage* image) {
  if (!data || size < 0) return fail("no GIF data");
  const auto* p = static_cast<const unsigned char*>(data);
  const auto n = static_cast<size_t>(size);
  if (n < 13 || (memcmp(p, "GIF87a", 6) != 0 && memcmp(p, "GIF89a", 6) != 0))
    return fail("not a GIF block (no GIF87a or GIF89a header)");
  size_t pos = 13;
  if (p[10] & 0x80) {
    image->global_colours = 2 << (p[10] & 7);
    image->global_table = pos;
    if (n - pos < 3u * image->global_colours) return fail("GIF block ends inside the global colour table");
    pos += 3u * image->global_colours;
  }
  for (;;) {
    if (pos >= n) return fail("GIF block ends before an image");
    unsigned char kind = p[pos++];
    if (kind == 0x21) {
      if (pos >= n) return fail("GIF block ends inside an extension");
      unsigned char label = p[pos++];
      if (label == 0xF9 && pos < n && p[pos] >= 4 && n - pos > 4) {
        image->transparent = (p[pos + 1] & 1) ? p[pos + 4] : -1;
      } else if (label == 0x01) {
        image->transparent = -1;
      }
      if (!skip_sub_blocks(p, n, &pos)) return fail("GIF block ends inside an extension");
    } else if (kind == 0x2C) {
      if (n - pos < 9) return fail("GIF block ends inside the image descriptor");
      image->width = static_cast<int32_t>(u16(p + pos + 4));
      image->height = static_cast<int32_t>(u16(p + pos + 6));
      unsigned char flags = p[pos + 8];
      image->interlaced = flags & 0x40;
      pos += 9;
      if (flags & 0x80) {
        image->local_colours = 2 << (flags & 7);
        image->local_table = pos;
        if (n - pos < 3u * image->local_colours) return fail("GIF block ends inside the local colour table");
        pos += 3u * image->local_colours;
      }
      image->data = pos;
      return true;
    } else if (kind == 0x3B) {
      return fail("GIF block has no image before its trailer");
    } else {
      return fail("GIF block holds an unknown block kind");
    }
  }
}

void read_table(const unsigned char* table, int32_t colours, uint32_t* palette) {
  for (int32_t k = 0; k < colours; ++k, table += 3)
    palette[k] = static_cast<uint32_t>(table[0]) << 16 | static_cast<uint32_t>(table[1]) << 8 | table[2];
}

// The LZW data of one image as a stream of codes, across its sub-blocks.
class CodeReader {
 public:
  enum : int { kEndOfData = -1, kTruncated = -2 };
  CodeReader(const unsigned char* p, size_t size, size_t pos) : p_(p), size_(size), pos_(pos) {}

  // The next code of `bits` bits; kEndOfData at the zero-count block,
  // kTruncated when the block ends first.
  int next(int bits) {
    while (have_ < bits) {
      if (block_left_ == 0) {
        if (pos_ >= size_) return kTruncated;
        block_left_ = p_[pos_++];
        if (block_left_ == 0) return kEndOfData;
      }
      if (pos_ >= size_) return kTruncated;
      size_t take = std::min<size_t>({block_left_, size_ - pos_, static_cast<size_t>((64 - have_) / 8)});
      for (size_t k = 0; k < take; ++k, have_ += 8) bits_ |= static_cast<uint64_t>(p_[pos_++]) << have_;
      block_left_ -= static_cast<unsigned>(take);
    }
    int code = static_cast<int>(bits_ & ((1u << bits) - 1));
    bits_ >>= bits;
    have_ -= bits;
    return code;
  }

 private:
  const unsigned char* p_;
  size_t size_, pos_;
  unsigned block_left_ = 0;
  uint64_t bits_ = 0;
  int have_ = 0;
};

// Places decoded strings into the pixels: row after row, or by the four
// interlace passes; nothing beyond the capacity.
class PixelSink {
 public:
  PixelSink(unsigned char* pixels, size_t capacity, int32_t width, int32_t height, bool interlaced)
      : pixels_(pixels), width_(static_cast<size_t>(width)), height_(static_cast<size_t>(height)),
        interlaced_(interlaced) {
    total_ = width_ * height_;
    limit_ = std::min(capacity, total_);
    done_ = limit_ == 0;
    if (interlaced_ && limit_ > 0) memset(pixels_, 0, limit_);
  }
  bool done() const { return done_; }

  void put(const unsigned char* s, size_t n) {
    if (!interlaced_) {
      size_t k = std::min(n, limit_ - at_);
      memcpy(pixels_ + at_, s, k);
      at_ += k;
      done_ = at_ == limit_;
      return;
    }
    while (n > 0 && !done_) {
      size_t k = std::min(n, width_ - x_);
      size_t dest = row_ * width_ + x_;
      if (dest < limit_) memcpy(pixels_ + dest, s, std::min(k, limit_ - dest));
      s += k;
      n -= k;
      x_ += k;
      if (x_ == width_) next_row();
    }
  }
  // Pixels that no code reached are 0.
  void finish() {
    if (!interlaced_ && at_ < limit_) memset(pixels_ + at_, 0, limit_ - at_);
  }

 private:
  void next_row() {
    static constexpr size_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    x_ = 0;
    row_ += kStep[pass_];
    while (row_ >= height_) {
      if (++pass_ == 4) {
        done_ = true;
        return;
      }
      row_ = kStart[pass_];
    }
  }

  unsigned char* pixels_;
  size_t width_, height_, total_, limit_;
  bool interlaced_;
  bool done_;
  size_t at_ = 0;           // next pixel, rows in order
  size_t row_ = 0, x_ = 0;  // next pixel, interlaced
  int pass_ = 0;
};

// The decoded strings of the code table: every entry's bytes whole, one
// after the other, so that a code is written out by one copy.
class StringStore {
 public:
  ~StringStore() { free(bytes_); }
  bool reserve(size_t more) {
    if (capacity_ - used_ >= more) return true;
    size_t capacity = capacity_;
    while (capacity - used_ < more) capacity += kStoreStep;
    auto* bytes = static_cast<unsigned char*>(realloc(bytes_, capacity));
    if (!bytes) return false;
    bytes_ = bytes;
    capacity_ = capacity;
    return true;
  }
  unsigned char* bytes_ = nullptr;
  size_t capacity_ = 0, used_ = 0;
};

bool decode_lzw(const unsigned char* p, size_t size, size_t pos, PixelSink* sink) {
  if (pos >= size) return fail("GIF block ends before the image data");
  const int min_bits = p[pos++];
  if (min_bits < 2 || min_bits > 8) return fail("GIF image has a bad LZW minimum code size");
  const int clear = 1 << min_bits, end = clear + 1, first = clear + 2;

  StringStore store;
  if (!store.reserve(kStoreStep)) return fail("no memory for the GIF string store");
  uint32_t offset[kTableSize];
  uint16_t length[kTableSize];
  for (int code = 0; code < clear; ++code) {
    store.bytes_[code] = static_cast<unsigned char>(code);
    offset[code] = static_cast<uint32_t>(code);
    length[code] = 1;
  }
  const size_t roots = static_cast<size_t>(clear);
  store.used_ = roots;

  CodeReader reader(p, size, pos);
  int bits = min_bits + 1, avail = first, prev = -1;
  while (!sink->done()) {
    int code = reader.next(bits);
    if (code == CodeReader::kTruncated) return fail("GIF block ends inside the image data");
    if (code == CodeReader::kEndOfData || code == end) break;
    if (code == clear) {
      bits = min_bits + 1;
      avail = first;
      prev = -1;
      store.used_ = roots;
      continue;
    }
    if (prev < 0) {
      if (code > clear) return fail("GIF image data starts with an undefined code");
    } else {
      if (code > avail) return fail("GIF image data holds an undefined code");
      if (avail < kTableSize) {
        // The new entry: the previous string and the first byte of this one
        // (of the previous one itself when this code is the new entry).
        const size_t n = length[prev] + 1u;
        if (!store.reserve(n)) return fail("no memory for the GIF string store");
        unsigned char* s = store.bytes_ + store.used_;
        memcpy(s, store.bytes_ + offset[prev], n - 1);
        s[n - 1] = store.bytes_[offset[code == avail ? prev : code]];
        offset[avail] = static_cast<uint32_t>(store.used_);
        length[avail] = static_cast<uint16_t>(n);
        store.used_ += n;
        ++avail;
        if (avail == 1 << bits && bits < kMaxCodeBits) ++bits;
      }
    }
    sink->put(store.bytes_ + offset[code], length[code]);
    prev = code;
  }
  sink->finish();
  return true;
}

// Codes packed into data sub-blocks of at most kBlockMax bytes, straight
// into the caller's buffer; `full` once it does not fit.
class CodeWriter {
 public:
  CodeWriter(unsigned char* out, size_t capacity, size_t pos) : out_(out), capacity_(capacity), pos_(pos) {
    open_block();
  }
  bool full() const { return full_; }
  size_t size() const { return pos_; }

  void put(int code, int bits) {
    bits_ |= static_cast<uint32_t>(code) << have_;
    have_ += bits;
    while (have_ >= 8) {
      byte(static_cast<unsigned char>(bits_));
      bits_ >>= 8;
      have_ -= 8;
    }
  }
  // The last bits, the last block, the zero-count block and the trailer.
  void finish() {
    if (have_ > 0) byte(static_cast<unsigned char>(bits_));
    if (full_) return;
    if (block_ == 0) {
      --pos_;  // an empty block is the terminator itself
    } else {
      out_[count_at_] = static_cast<unsigned char>(block_);
    }
    if (capacity_ - pos_ < 2) {
      full_ = true;
      return;
    }
    out_[pos_++] = 0;
    out_[pos_++] = ';';
  }

 private:
  void open_block() {
    if (pos_ >= capacity_) {
      full_ = true;
      return;
    }
    count_at_ = pos_++;
    block_ = 0;
  }
  void byte(unsigned char b) {
    if (full_) return;
    if (block_ == kBlockMax) {
      out_[count_at_] = static_cast<unsigned char>(kBlockMax);
      open_block();
      if (full_) return;
    }
    if (pos_ >= capacity_) {
      full_ = true;
      return;
    }
    out_[pos_++] = b;
    ++block_;
  }

  unsigned char* out_;
  size_t capacity_, pos_, count_at_ = 0;
  unsigned block_ = 0;
  uint32_t bits_ = 0;
  int have_ = 0;
  bool full_ = false;
};

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Header, screen descriptor, 256-entry table and image descriptor: the
// bytes before the LZW data.
constexpr size_t kPrefixSize = 13 + 3 * 256 + 10 + 1;

}  // namespace

const char* ds_gif_error() { return gif_error; }

bool ds_decompress_gif_info(const void* data, int32_t size, int32_t* colours, int32_t* width, int32_t* height) {
  GifImage image;
  if (!find_image(data, size, &image)) return false;
  if (colours) *colours = image.local_colours ? image.local_colours : image.global_colours;
  if (width) *width = image.width;
  if (height) *height = image.height;
  return true;
}

bool ds_decompress_gif(const void* data, int32_t size, uint32_t* palette, int32_t palette_capacity,
                       unsigned char* pixels, int32_t pixel_capacity, int32_t* transparent) {
  GifImage image;
  if (!find_image(data, size, &image)) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  const int32_t room = palette ? std::max(palette_capacity, 0) : 0;
  if (image.global_colours > room || image.local_colours > room)
    return fail("GIF colour table larger than the palette");
  if (image.global_colours) read_table(p + image.global_table, image.global_colours, palette);
  if (image.local_colours) read_table(p + image.local_table, image.local_colours, palette);
  if (transparent) *transparent = image.transparent;
  if (!pixels) pixel_capacity = 0;
  PixelSink sink(pixels, static_cast<size_t>(std::max(pixel_capacity, 0)), image.width, image.height,
                 image.interlaced);
  return decode_lzw(p, static_cast<size_t>(size), image.data, &sink);
}

bool ds_compress_gif(const uint32_t* palette, int32_t palette_count, const unsigned char* pixels, int32_t width,
                     int32_t height, unsigned char* output, int32_t* size) {
  if (!palette || palette_count <= 0) return fail("GIF encoding needs a palette of at least one colour");
  if (!pixels || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
    return fail("GIF encoding needs 1 to 65535 rows and columns of pixels");
  if (!output || !size || *size < 0) return fail("GIF encoding has no output buffer");
  const auto capacity = static_cast<size_t>(*size);
  if (capacity < kPrefixSize) return fail("GIF output buffer too small");

  unsigned char* o = output;
  memcpy(o, "GIF87a", 6);
  put16(o + 6, static_cast<unsigned>(width));
  put16(o + 8, static_cast<unsigned>(height));
  o[10] = 0xE7;  // global table of 256 entries, 8 bits of colour resolution
  o[11] = 0;     // background
  o[12] = 0;     // aspect
  o += 13;
  const int32_t used = std::min(palette_count, 256);
  for (int k = 0; k < 256; ++k, o += 3) {
    uint32_t rgb = palette[k % used];
    o[0] = static_cast<unsigned char>(rgb >> 16);
    o[1] = static_cast<unsigned char>(rgb >> 8);
    o[2] = static_cast<unsigned char>(rgb);
  }
  o[0] = ',';
  put16(o + 1, 0);
  put16(o + 3, 0);
  put16(o + 5, static_cast<unsigned>(width));
  put16(o + 7, static_cast<unsigned>(height));
  o[9] = 0;   // no local table, not interlaced
  o[10] = 8;  // minimum code size
  static_assert(kPrefixSize == 13 + 768 + 11);

  constexpr int kClear = 256, kEnd = 257, kFirst = 258;
  CodeWriter writer(output, capacity, kPrefixSize);
  int32_t hash_code[kHashSize];  // (pixel << 12) + prefix code, -1 when free
  uint16_t hash_entry[kHashSize];
  std::fill_n(hash_code, kHashSize, -1);
  int bits = 9, next_entry = kFirst;
  int max_code = (1 << bits) - 1;
  // A code out, and a wider code once the decoder's table reaches the
  // present width (it adds its entry one code after ours).
  auto emit = [&](int code) {
    writer.put(code, bits);
    if (next_entry > max_code && bits < kMaxCodeBits) max_code = (1 << ++bits) - 1;
  };

  writer.put(kClear, bits);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  int prefix = pixels[0];
  for (size_t k = 1; k < count; ++k) {
    const int c = pixels[k];
    const int32_t key = (c << kMaxCodeBits) + prefix;
    int h = (c << kHashShift) ^ prefix;
    if (hash_code[h] == key) {
      prefix = hash_entry[h];
      continue;
    }
    if (hash_code[h] >= 0) {
      const int step = h == 0 ? 1 : kHashSize - h;
      bool found = false;
      do {
        h -= step;
        if (h < 0) h += kHashSize;
        if (hash_code[h] == key) {
          found = true;
          break;
        }
      } while (hash_code[h] >= 0);
      if (found) {
        prefix = hash_entry[h];
        continue;
      }
    }
    emit(prefix);
    if (writer.full()) break;
    prefix = c;
    if (next_entry < kTableSize) {
      hash_entry[h] = static_cast<uint16_t>(next_entry++);
      hash_code[h] = key;
    } else {
      // The table is full: a clear code, at the present width, starts it anew.
      std::fill_n(hash_code, kHashSize, -1);
      writer.put(kClear, bits);
      next_entry = kFirst;
      bits = 9;
      max_code = (1 << bits) - 1;
    }
  }
  emit(prefix);
  writer.put(kEnd, bits);
  writer.finish();
  if (writer.full()) return fail("GIF output buffer too small");
  *size = static_cast<int32_t>(writer.size());
  return true;
}
