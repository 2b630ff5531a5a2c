// The generic record decoder of form files: walks a layout table over the
// raw bytes of a record and fills the members in table order. Reading past
// the record's end gives what the zero bytes behind a record read give:
// empty texts and zeros; nothing is read beyond the bytes given.
#include <cstdlib>
#include <cstring>

#include "logic/mir/mir/forms/frm_format.h"

// Unpacks a raw byte record into a struct, one layout entry at a time. A single Reader cursor runs
// through the whole record, so present entries must stand in byte order, and one wrong encoding
// shifts every member after it. Variable texts pass through keep_text into the caller's sink,
// either its scratch buffer or its arena. The struct receives just the pointers, so the sink's
// storage must outlive the struct.
const char* FrmArena::copy(const char* text, size_t n) {
  if (n == 0) return "";
  char* p = alloc(n + 1);
  std::memcpy(p, text, n);
  return p;
}

// The trailing () zeroes the block, which is why copy need not write a NUL.
char* FrmArena::alloc(size_t n) {
  blocks_.emplace_back(new char[n == 0 ? 1 : n]());
  return blocks_.back().get();
}

namespace {

struct Reader {
  const uint8_t* p;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? p[at++] : 0; }
  // A text up to its NUL (or the end of the bytes): start and length.
  size_t text(const char** start) {
    *start = p != nullptr ? reinterpret_cast<const char*>(p + (at < size ? at : size)) : "";
    size_t n = 0;
    while (at < size && p[at] != 0) {
      ++at;
      ++n;
    }
    // A text cut off by the end of the bytes has no NUL to step over, so at stays at size.
    if (at < size) ++at;  // the NUL
    return n;
  }
};

const char* keep_text(FrmTextSink* sink, const char* text, size_t n) {
  if (sink == nullptr) return "";
  if (sink->scratch != nullptr) {
    if (n == 0) return "";
    if (sink->scratch_used + n + 1 > sink->scratch_size) {
      // Cuts the text to leave one byte for the NUL: with scratch_size 10 and 6 used, a 5-byte
      // text keeps 3.
      n = sink->scratch_used < sink->scratch_size ? sink->scratch_size - sink->scratch_used - 1 : 0;
      if (sink->scratch_used >= sink->scratch_size) return "";
    }
    char* out = sink->scratch + sink->scratch_used;
    std::memcpy(out, text, n);
    out[n] = '\0';
    sink->scratch_used += n + 1;
    return out;
  }
  return sink->arena != nullptr ? sink->arena->copy(text, n) : "";
}

// The text need not end in a NUL, so it is copied and terminated before strtol sees it; an empty
// text gives 0.
int32_t decimal(const char* text, size_t n) {
  char buf[32];
  if (n >= sizeof buf) n = sizeof buf - 1;
  if (n > 0) std::memcpy(buf, text, n);
  buf[n] = '\0';
  return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

}  // namespace

size_t fill_struct(void* record, const layout_entry* table, int count, const uint8_t* raw, size_t size,
                   FrmTextSink* texts) {
  auto* base = static_cast<uint8_t*>(record);
  Reader r{raw, raw == nullptr ? 0 : size};
  for (int i = 0; i < count; ++i) {
    const layout_entry& e = table[i];
    uint8_t* member = base + e.offset;
    // An absent entry takes no bytes from the record. Its text pointer is still set to "", while
    // other members keep what the caller left there.
    if (!e.present) {
      if (e.enc == FrmEnc::Text) {
        const char* empty = "";
        std::memcpy(member, &empty, sizeof empty);
      }
      continue;
    }
    switch (e.enc) {
      case FrmEnc::Text: {
        const char* start = nullptr;
        const size_t n = r.text(&start);
        const char* kept = keep_text(texts, start, n);
        std::memcpy(member, &kept, sizeof kept);
        break;
      }
      case FrmEnc::FixedText: {
        const char* start = nullptr;
        // The whole text is consumed before any cut or size check, so the next entry starts at the
        // right byte.
        size_t n = r.text(&start);
        if (e.size == 0) break;
        if (n > static_cast<size_t>(e.size) - 1) n = static_cast<size_t>(e.size) - 1;
        std::memset(member, 0, e.size);
        std::memcpy(member, start, n);
        break;
      }
      case FrmEnc::Byte:
        *member = r.byte();
        break;
      case FrmEnc::I16: {
        // High byte first: 0x01 0x02 gives 258, and 0xFF 0xFE gives -2.
        const uint16_t hi = r.byte(), lo = r.byte();
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
        std::memcpy(member, &v, sizeof v);
        break;
      }
      case FrmEnc::DecByte: {
        const char* start = nullptr;
        const size_t n = r.text(&start);
        *member = static_cast<uint8_t>(decimal(start, n));
        break;
      }
      case FrmEnc::DecI32: {
        const char* start = nullptr;
        const size_t n = r.text(&start);
        const int32_t v = decimal(start, n);
        std::memcpy(member, &v, sizeof v);
        break;
      }
      case FrmEnc::I32: {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | r.byte();
        const int32_t s = static_cast<int32_t>(v);
        std::memcpy(member, &s, sizeof s);
        break;
      }
    }
  }
  return r.at;
}
