// The LZW coder of the .Z format: compression with the compress 4.0 hash
// and block-mode clears, decompression with bounded string walks, and
// the debug listings.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "general/lib/al_1/crypt/al_compress_int.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

constexpr int32_t kFirst = 257;  // first free code in block mode

inline int32_t max_code(int n_bits) { return (1 << n_bits) - 1; }

// Packs codes into groups of eight of the current width.
class CodeWriter {
 public:
  CodeWriter(AlStream* out, int maxbits) : out_(out), maxbits_(maxbits), maxmaxcode_(1 << maxbits) {}

  int n_bits() const { return n_bits_; }
  int64_t bytes_out = 3;  // counts the header, as compress does
  bool failed = false;

  // Writes one code; then, when the table has outgrown the width or a
  // clear was sent, pads the group and changes the width.
  void put(int32_t code, int32_t free_ent, bool clear) {
    int byte = offset_ >> 3;
    uint32_t v = static_cast<uint32_t>(code) << (offset_ & 7);
    buf_[byte] |= static_cast<uint8_t>(v);
    buf_[byte + 1] |= static_cast<uint8_t>(v >> 8);
    buf_[byte + 2] |= static_cast<uint8_t>(v >> 16);
    offset_ += n_bits_;
    if (offset_ == n_bits_ * 8) write_group(n_bits_);
    if (free_ent > maxcode_ || clear) {
      if (offset_ > 0) write_group(n_bits_);
      if (clear) {
        n_bits_ = LZW_INIT_BITS;
        maxcode_ = max_code(n_bits_);
      } else {
        ++n_bits_;
        maxcode_ = n_bits_ == maxbits_ ? maxmaxcode_ : max_code(n_bits_);
      }
    }
  }

  void flush() {
    if (offset_ > 0) write_group((offset_ + 7) / 8);
  }

 private:
  void write_group(int bytes) {
    if (!failed && swrite_blok(buf_, bytes, out_) != bytes) failed = true;
    bytes_out += bytes;
    std::memset(buf_, 0, sizeof buf_);
    offset_ = 0;
  }

  AlStream* out_;
  int maxbits_;
  int32_t maxmaxcode_;
  int n_bits_ = LZW_INIT_BITS;
  int32_t maxcode_ = max_code(LZW_INIT_BITS);
  int offset_ = 0;  // bits used in the group
  uint8_t buf_[LZW_MAX_BITS + 4] = {};
};

// The compression ratio as compress computes it at a checkpoint.
int64_t checkpoint_ratio(int64_t in_count, int64_t bytes_out) {
  if (in_count > 0x007FFFFF) {
    int64_t r = bytes_out >> 8;
    return r == 0 ? 0x7FFFFFFF : in_count / r;
  }
  return (in_count << 8) / bytes_out;
}

void print_escaped(int c) {
  switch (c) {
    case '\b': std::fputs("\\b", stderr); break;
    case '\t': std::fputs("\\t", stderr); break;
    case '\n': std::fputs("\\n", stderr); break;
    case '\f': std::fputs("\\f", stderr); break;
    case '\r': std::fputs("\\r", stderr); break;
    case '\\': std::fputs("\\\\", stderr); break;
    default:
      if (c >= 32 && c < 127)
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\%03o", c);
  }
}

// Table dump of the compressor: every code from the first free one up to
// the last assigned, with its string.
void dump_compress_table(const LzwTables& t, int32_t hsize, int maxbits, int32_t first, int32_t free_ent) {
  for (int32_t code = 0; code < 65536; ++code) t.reverse[code] = -1;
  for (int32_t i = 0; i < hsize; ++i)
    if (t.htab[i] >= 0) t.reverse[t.codetab[i]] = t.htab[i];
  const int32_t mask = (1 << maxbits) - 1;
  uint8_t text[65536];
  for (int32_t code = first; code < free_ent; ++code) {
    int n = 0;
    int32_t c = code;
    while (c >= 256 && n < 65535 && t.reverse[c] >= 0) {
      text[n++] = static_cast<uint8_t>(t.reverse[c] >> maxbits);
      c = t.reverse[c] & mask;
    }
    text[n++] = static_cast<uint8_t>(c);
    std::fprintf(stderr, "%5d: \"", code);
    while (n > 0) print_escaped(text[--n]);
    std::fputs("\"\n", stderr);
  }
}

}  // namespace

int32_t lzw_hash_size(int64_t size) {
  if (size < 0) return LZW_HSIZE;
  if (size < (1 << 12)) return 5003;
  if (size < (1 << 13)) return 9001;
  if (size < (1 << 14)) return 18013;
  if (size < (1 << 15)) return 35023;
  if (size < 47000) return 50021;
  return LZW_HSIZE;
}

void lzw_print_ratio(int64_t a, int64_t b) {
  if (b == 0) b = 1;
  int64_t q = a > 214748 ? a / (b / 10000 > 0 ? b / 10000 : 1) : 10000 * a / b;
  if (q < 0) {
    std::fputc('-', stderr);
    q = -q;
  }
  std::fprintf(stderr, "%lld.%02lld%%", static_cast<long long>(q / 100), static_cast<long long>(q % 100));
}

int lzw_compress(LzwJob& job, LzwTables& t) {
  const int maxbits = job.maxbits;
  const int32_t maxmaxcode = 1 << maxbits;
  int32_t hsize = job.hsize;
  auto shift_for = [](int32_t size) {
    int doublings = 0;
    for (int32_t f = size; f < 65536; f *= 2) ++doublings;
    return 8 - doublings;
  };
  int hshift = shift_for(hsize);
  int32_t* const htab = t.htab;
  uint16_t* const codetab = t.codetab;
  auto clear_hash = [&] {
    for (int32_t i = 0; i < hsize; ++i) htab[i] = -1;
  };

  if (job.header) {
    uint8_t head[3] = {0x1F, 0x9D, static_cast<uint8_t>(maxbits | (job.block ? 0x80 : 0))};
    if (swrite_blok(head, 3, job.out) != 3) return 7;
  }
  CodeWriter writer(job.out, maxbits);
  int32_t free_ent = job.block ? kFirst : 256;
  const int32_t first_free = free_ent;
  int64_t checkpoint = LZW_CHECK_GAP;
  int64_t ratio = 0;
  int64_t in_count = 1;
  int64_t out_count = 0;
  AlStream* in = job.in;

  int c = sgetc(in);
  if (c >= 0) {
    int32_t ent = c;
    clear_hash();
    while ((c = sgetc(in)) >= 0) {
      ++in_count;
      const int32_t fcode = (c << maxbits) + ent;
      int32_t i = (c << hshift) ^ ent;
      if (i >= hsize) i %= hsize;
      if (htab[i] == fcode) {
        ent = codetab[i];
        continue;
      }
      if (htab[i] >= 0) {
        // Secondary probe: fixed displacement downwards, wrapping.
        const int32_t disp = i == 0 ? 1 : hsize - i;
        bool found = false;
        for (;;) {
          if ((i -= disp) < 0) i += hsize;
          if (htab[i] == fcode) {
            found = true;
            break;
          }
          if (htab[i] < 0) break;
        }
        if (found) {
          ent = codetab[i];
          continue;
        }
      }
      writer.put(ent, free_ent, false);
      ++out_count;
      ent = c;
      if (free_ent < maxmaxcode) {
        codetab[i] = static_cast<uint16_t>(free_ent++);
        htab[i] = fcode;
        // A small table chosen from the file size can only fill when the
        // file grew while being read: move to the full table then.
        if (hsize < LZW_HSIZE && free_ent - first_free >= hsize - 16) {
          std::vector<std::pair<int32_t, uint16_t>> entries;
          for (int32_t k = 0; k < hsize; ++k)
            if (htab[k] >= 0) entries.emplace_back(htab[k], codetab[k]);
          hsize = LZW_HSIZE;
          hshift = shift_for(hsize);
          clear_hash();
          for (const auto& [key, code] : entries) {
            int32_t j = ((key >> maxbits) << hshift) ^ (key & (maxmaxcode - 1));
            if (j >= hsize) j %= hsize;
            const int32_t d = j == 0 ? 1 : hsize - j;
            while (htab[j] >= 0) {
              if ((j -= d) < 0) j += hsize;
            }
            htab[j] = key;
            codetab[j] = code;
          }
        }
      } else if (in_count >= checkpoint && job.block) {
        checkpoint = in_count + LZW_CHECK_GAP;
        int64_t r = checkpoint_ratio(in_count, writer.bytes_out);
        if (job.debug) {
          std::fprintf(stderr, "count: %lld, ratio: ", static_cast<long long>(in_count));
          lzw_print_ratio(in_count, writer.bytes_out);
          std::fputc('\n', stderr);
        }
        if (r > ratio) {
          ratio = r;
        } else {
          ratio = 0;
          if (job.debug && t.reverse) {
            std::fputs("clear\n", stderr);
            dump_compress_table(t, hsize, maxbits, first_free, free_ent);
          }
          clear_hash();
          free_ent = kFirst;
          writer.put(LZW_CLEAR, free_ent, true);
          ++out_count;
        }
      }
      if (writer.failed) return 7;
    }
    writer.put(ent, free_ent, false);
    ++out_count;
  }
  writer.flush();
  if (in->flags & AL_S_ERROR) return 8;
  if (writer.failed) return 7;
  job.in_count = in_count;
  job.bytes_out = writer.bytes_out;
  if (job.debug) {
    std::fprintf(stderr,
                 "%lld chars in, %lld codes (%lld bytes) out, compression factor: ", static_cast<long long>(in_count),
                 static_cast<long long>(out_count), static_cast<long long>(writer.bytes_out));
    lzw_print_ratio(in_count, writer.bytes_out);
    std::fputs("\n\tCompression as in compact: ", stderr);
    lzw_print_ratio(in_count - writer.bytes_out, in_count);
    std::fprintf(stderr, "\n\tLargest code (of last block) was %d (%d bits)\n", free_ent - 1, writer.n_bits());
  } else if (job.report) {
    std::fputs("Compression: ", stderr);
    lzw_print_ratio(in_count - writer.bytes_out, in_count);
  }
  return writer.bytes_out > in_count ? 2 : 0;
}

namespace {

// Reads codes group by group as compress writes them. A group shorter than
// the width can only be the last one; when it holds a whole byte more than
// its codes need, the stream was cut inside a code.
class CodeReader {
 public:
  CodeReader(AlStream* in, int maxbits) : in_(in), maxbits_(maxbits), maxmaxcode_(1 << maxbits) {}

  int n_bits() const { return n_bits_; }
  bool truncated = false;
  bool read_error = false;

  // Next code, or -1 at the end of the input.
  inline int32_t get(int32_t free_ent, bool clear) {
    if (__builtin_expect(clear || offset_ >= size_ || free_ent > maxcode_, 0)) {
      if (free_ent > maxcode_) {
        ++n_bits_;
        maxcode_ = n_bits_ == maxbits_ ? maxmaxcode_ : max_code(n_bits_);
      }
      if (clear) {
        n_bits_ = LZW_INIT_BITS;
        maxcode_ = max_code(n_bits_);
      }
      if (at_end_) return -1;
      int got = sread_blok(buf_, n_bits_, in_);
      if (in_->flags & AL_S_ERROR) read_error = true;
      if (got <= 0) {
        at_end_ = true;
        return -1;
      }
      if (got < n_bits_) {
        at_end_ = true;
        int bits = got * 8;
        if (bits % n_bits_ >= 8) truncated = true;
      }
      offset_ = 0;
      size_ = got * 8 - (n_bits_ - 1);
    }
    int byte = offset_ >> 3;
    uint32_t v = uint32_t{buf_[byte]} | (uint32_t{buf_[byte + 1]} << 8) | (uint32_t{buf_[byte + 2]} << 16);
    int32_t code = static_cast<int32_t>((v >> (offset_ & 7)) & static_cast<uint32_t>(max_code(n_bits_)));
    offset_ += n_bits_;
    return code;
  }

 private:
  AlStream* in_;
  int maxbits_;
  int32_t maxmaxcode_;
  int n_bits_ = LZW_INIT_BITS;
  int32_t maxcode_ = max_code(LZW_INIT_BITS);
  int offset_ = 0;
  int size_ = 0;
  bool at_end_ = false;
  uint8_t buf_[LZW_MAX_BITS + 4] = {};
};

}  // namespace

int lzw_decompress(LzwJob& job, LzwTables& t) {
  const int32_t maxmaxcode = 1 << job.maxbits;
  // Characters in the first 64 kB of the hash table, the length of each
  // code's string in the 128 kB behind them, the prefix codes in the code
  // table. Knowing the length, a string is written backwards straight into
  // the output buffer, without a stack to copy from.
  uint8_t* const suffix = reinterpret_cast<uint8_t*>(t.htab);
  uint16_t* const length = reinterpret_cast<uint16_t*>(suffix + 65536);
  static_assert(65536 + 65536 * sizeof(uint16_t) <= LZW_HSIZE * sizeof(int32_t), "lengths fit in the hash table");
  uint16_t* const prefix = t.codetab;
  for (int c = 0; c < 256; ++c) {
    suffix[c] = static_cast<uint8_t>(c);
    prefix[c] = 0;
    length[c] = 1;
  }

  // Decoded text collects here. Every code's prefix is a smaller code, so a
  // string is at most 65,536 - 256 + 1 bytes long (and one more in the
  // KwKwK case); the lengths fit in 16 bits.
  constexpr int kOut = 1 << 17;
  static_assert(kOut > 65536 + 2, "room for the longest string");
  CodeReader reader(job.in, job.maxbits);
  int32_t free_ent = job.block ? kFirst : 256;
  int32_t oldcode = -1;
  int finchar = 0;
  bool clear = false;
  bool corrupt = false;
  bool write_failed = false;
  int64_t written = 0;

  std::vector<uint8_t> outbuf(kOut);
  size_t used = 0;
  auto flush = [&] {
    if (used && !write_failed && swrite_blok(outbuf.data(), static_cast<int>(used), job.out) != static_cast<int>(used))
      write_failed = true;
    written += static_cast<int64_t>(used);
    used = 0;
  };
  // The new code: the previous string and the first character of this one.
  auto add_entry = [&] {
    if (free_ent < maxmaxcode) {
      prefix[free_ent] = static_cast<uint16_t>(oldcode);
      suffix[free_ent] = static_cast<uint8_t>(finchar);
      length[free_ent] = static_cast<uint16_t>(length[oldcode] + 1);
      ++free_ent;
    }
  };

  for (;;) {
    int32_t code = reader.get(free_ent, clear);
    clear = false;
    if (code < 0) break;
    if (code == LZW_CLEAR && job.block) {
      free_ent = 256;
      clear = true;
      oldcode = -1;
      continue;
    }
    if (oldcode < 0) {
      // The first code after the start or a clear is a single character.
      if (code > 255) {
        corrupt = true;
        break;
      }
      if (used + 1 > outbuf.size()) flush();
      outbuf[used++] = static_cast<uint8_t>(code);
      oldcode = finchar = code;
      if (job.block && free_ent == 256) free_ent = kFirst;
      continue;
    }
    const int32_t incode = code;
    if (code < 256) {
      // A single character: no walk.
      if (used + 1 > outbuf.size()) flush();
      outbuf[used++] = static_cast<uint8_t>(code);
      finchar = code;
      add_entry();
      oldcode = incode;
      continue;
    }
    bool kwkwk = false;
    if (code >= free_ent) {
      // Only the code about to be made may appear (the KwKwK case): the
      // previous string and its own first character.
      if (code > free_ent || code >= maxmaxcode) {
        corrupt = true;
        break;
      }
      kwkwk = true;
      code = oldcode;
    }
    const size_t len = size_t{length[code]} + (kwkwk ? 1 : 0);
    if (used + len > outbuf.size()) flush();
    uint8_t* p = outbuf.data() + used + len;
    if (kwkwk) *--p = static_cast<uint8_t>(finchar);
    // Exactly length - 1 steps lead to the first character. The walk writes
    // only the room reserved above, whatever the tables hold.
    for (int steps = length[code] - 1; steps > 0; --steps) {
      *--p = suffix[code];
      code = prefix[code];
    }
    finchar = suffix[code];
    *--p = static_cast<uint8_t>(finchar);
    used += len;
    add_entry();
    oldcode = incode;
    if (write_failed) break;
  }
  flush();
  job.in_count = written;
  if (write_failed) return 7;
  if (reader.read_error) return 8;
  if (corrupt || reader.truncated) return 14;
  return 0;
}

int lzw_print_codes(LzwJob& job, LzwTables&) {
  const int32_t maxmaxcode = 1 << job.maxbits;
  CodeReader reader(job.in, job.maxbits);
  int32_t free_ent = job.block ? kFirst : 256;
  bool clear = false, first = true;
  int bits = LZW_INIT_BITS, column = 0;
  for (;;) {
    int32_t code = reader.get(free_ent, clear);
    clear = false;
    if (code < 0) break;
    if (reader.n_bits() != bits) {
      bits = reader.n_bits();
      std::fprintf(stderr, "\nChange to %d bits\n", bits);
      column = 0;
    }
    ++column;
    std::fprintf(stderr, "%5d%c", code, column == 12 ? '\n' : ' ');
    if (column == 12) column = 0;
    // Follow the table size as the decoder would, without decoding.
    if (code == LZW_CLEAR && job.block) {
      free_ent = 256;
      clear = true;
      first = true;
    } else if (first) {
      first = false;
      if (job.block && free_ent == 256) free_ent = kFirst;
    } else if (free_ent < maxmaxcode) {
      ++free_ent;
    }
  }
  std::fputc('\n', stderr);
  if (reader.read_error) return 8;
  return 0;
}
