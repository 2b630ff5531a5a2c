// Tagged data buffers of named, length-prefixed records.
#include "general/lib/al_1/mem/al_data.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes and reads flat buffers of records whose text headers stand in front of raw bytes. Each
// add call returns the position behind its record, so calls chain, and a call with a null name
// closes the buffer. Both readers rely on parse: one scans from the buffer's start for a name, the
// other steps through a position kept in a file-wide pointer that its callers share.
const char kEnd[] = "<END>";
const char* current = nullptr;

// One parsed record header: name span, byte count and the bytes.
struct Record {
  const char* name;
  size_t name_length;
  int32_t length;
  const char* bytes;
  bool end;
};

// Parses the record at p; false when it is malformed.
bool parse(const char* p, Record* r) {
  // The first comma ends the name, so a name cannot contain one. "ab,3,xyz" gives name_length 2,
  // length 3 and bytes at "xyz".
  const char* comma = std::strchr(p, ',');
  if (!comma) return false;
  r->name = p;
  r->name_length = static_cast<size_t>(comma - p);
  r->end = r->name_length == 5 && std::memcmp(p, kEnd, 5) == 0;
  // The end record leaves length and bytes unset, so callers must test end before using them.
  if (r->end) return true;
  const char* q = comma + 1;
  int64_t n = 0;
  if (*q < '0' || *q > '9') return false;
  while (*q >= '0' && *q <= '9') {
    n = n * 10 + (*q++ - '0');
    // Checked after each digit, so n cannot overflow its 64 bits however long the number is.
    if (n > INT32_MAX) return false;
  }
  if (*q != ',') return false;
  r->length = static_cast<int32_t>(n);
  r->bytes = q + 1;
  return true;
}

}  // namespace

char* add_data(const char* name, const void* source, char* dest, int32_t length) {
  if (!dest) return nullptr;
  if (!name) {
    std::memcpy(dest, "<END>,", 6);
    return dest + 6;
  }
  if (length < 0) length = 0;
  // The NUL that sprintf adds lands on the first data byte, so dest needs room for it even when
  // length is 0.
  int n = std::sprintf(dest, "%s,%d,", name, static_cast<int>(length));
  dest += n;
  if (length > 0 && source) std::memcpy(dest, source, length);
  return dest + length;
}

char* add_string(const char* name, const char* text, char* dest) {
  if (!text) return add_data(name, "", dest, 1);
  return add_data(name, text, dest, static_cast<int32_t>(std::strlen(text) + 1));
}

char* get_data(const char* name, const char* buffer, void* dest, int32_t* length) {
  if (length) *length = 0;
  if (!name || !buffer) return nullptr;
  size_t want = std::strlen(name);
  Record r;
  for (const char* p = buffer; parse(p, &r) && !r.end; p = r.bytes + r.length) {
    if (r.name_length != want || std::memcmp(r.name, name, want) != 0) continue;
    // An empty record ends the search, even if a later one has the same name.
    if (r.length == 0) return nullptr;
    if (dest) std::memcpy(dest, r.bytes, r.length);
    if (length) *length = r.length;
    return const_cast<char*>(r.bytes);
  }
  return nullptr;
}

void set_data_buf(const char* buffer) { current = buffer; }

const char* get_next(char* name, int32_t name_size, void* dest, int32_t* length) {
  if (length) *length = 0;
  Record r;
  if (!current || !parse(current, &r) || r.end) return nullptr;
  if (name && name_size > 0) {
    size_t n = r.name_length < static_cast<size_t>(name_size - 1) ? r.name_length : name_size - 1;
    std::memcpy(name, r.name, n);
    name[n] = '\0';
  }
  if (dest && r.length > 0) std::memcpy(dest, r.bytes, r.length);
  if (length) *length = r.length;
  // Moves only after a good record; at the end record, repeated calls keep returning null.
  current = r.bytes + r.length;
  return r.bytes;
}

void get_string() { current = nullptr; }
