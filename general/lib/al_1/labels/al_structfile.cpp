// The generic reader of structured files: the file header, the section
// headers mapped to the section kinds the caller expects, the data of every
// expected section, and single items read straight from the file.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/labels/al_structfile.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Reads a structured file in two stages: FileHeader_ReadHeadersFromStream reads the headers, ties
// sections to expected kinds by tag and computes where their data lies;
// FileHeader_ReadStructuredFileFromStream builds on that and loads the data.
// SectionHeader_ReadItem uses the same offsets without loading a section. Section headers and
// kinds point at each other, so a kind must come in with a null `section`. After a failure discard
// leaves the kinds to the caller, whereas FileHeader_Destructor frees those tied to a section.
constexpr int kZeroTracked = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;

// Reads exactly n bytes; false on a short read or a stream error.
bool read_exact(AlStream* stream, void* destination, int n) {
  return n == 0 || sread_blok(destination, n, stream) == n;
}

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The size of the stream's file, the position left where it was; -1 when
// the stream cannot tell.
int64_t stream_size(AlStream* stream) {
  int32_t here = stream_stell(stream, 0);
  if (here < 0) return -1;
  int32_t end = sseek(stream, 0, SEEK_END);
  if (sseek(stream, here, SEEK_SET) != here) return -1;
  return end;
}

// Skips forward to an absolute position; false when it cannot be reached.
bool seek_to(AlStream* stream, int64_t position) {
  // The stream takes 32-bit positions; without this test the cast would narrow a larger value and
  // lead elsewhere.
  if (position < 0 || position > INT32_MAX) return false;
  return sseek(stream, static_cast<int32_t>(position), SEEK_SET) == static_cast<int32_t>(position);
}

// The kinds outlive a discarded header; a link left behind would dangle and make the next read
// report the section as found twice.
void unlink_kinds(StructuredFileDescription* d) {
  for (int i = 0; i < d->kind_count; ++i)
    if (d->kinds[i]) d->kinds[i]->section = nullptr;
}

// Frees what a failed read made; the kinds stay with the caller.
void discard(FileHeader* header, StructuredFileDescription* d) {
  // Runs at different stages of a read, so either array may still be null. Section data goes
  // before the array that points to it.
  if (!header) return;
  for (int32_t i = 0; header->sections && i < header->section_count; ++i) {
    SectionHeader* s = SectionHeader_At(header, i);
    if (s->data) mal_free(s->data);
  }
  if (header->sections) mal_free(header->sections);
  if (header->found_sections) mal_free(header->found_sections);
  mal_free(header);
  unlink_kinds(d);
}

}  // namespace

// Returns the bytes consumed, from which the caller works out how much of the header is left to
// skip. The magic is copied here, not judged.
int32_t FileHeader_ReadFromStream(Object* instance, AlStream* stream) {
  auto* header = reinterpret_cast<FileHeader*>(instance);
  unsigned char bytes[5];
  if (!read_exact(stream, bytes, 5)) return -1;
  memcpy(header->magic, bytes, 2);
  header->header_size = bytes[2];
  header->section_count = bytes[3];
  header->section_header_size = bytes[4];
  return 5;
}

int32_t SectionHeader_ReadFromStream(Object* instance, AlStream* stream) {
  auto* section = reinterpret_cast<SectionHeader*>(instance);
  // Decoding from a byte buffer keeps the result independent of struct padding and the host's byte
  // order: 01 02 at bytes 8 and 9 gives an item size of 258.
  unsigned char bytes[14];
  if (!read_exact(stream, bytes, 14)) return -1;
  memcpy(section->tag, bytes, 4);
  section->item_count = be32(bytes + 4);
  section->item_size = static_cast<uint16_t>(bytes[8] << 8 | bytes[9]);
  section->data_size = be32(bytes + 10);
  return 14;
}

// Takes the length from the section header linked to the kind, so that link must belong to the
// file being read; without one nothing is read.
int32_t DataSection_ReadFromStream(DataSection* section, AlStream* stream) {
  auto* kind = reinterpret_cast<DataSectionClass*>(section->cls);
  uint32_t n = kind->section ? kind->section->data_size : 0;
  if (n == 0) return 0;
  return sread_blok(section->bytes, static_cast<int>(n), stream);
}

FileHeader* FileHeader_ReadHeadersFromStream(StructuredFileDescription* d) {
  StructFile_Initialize();
  AlStream* stream = d->stream;
  int64_t file_size = stream_size(stream);
  if (file_size < 0) return nullptr;
  FileHeader* header = DerivedFileHeader_New(d->file_header_class);
  if (!header) return nullptr;
  int32_t got = header->cls->ReadFromStream ? header->cls->ReadFromStream(reinterpret_cast<Object*>(header), stream) : -1;
  if (got < 0) {
    discard(header, d);
    return nullptr;
  }
  // A size below what was consumed would put the next header behind the current position. A larger
  // one is skipped below: size 12 with 7 bytes read skips 5.
  if (header->header_size < got) {
    fprintf(stderr, "unexpected small file header size %d\n", header->header_size);
    discard(header, d);
    return nullptr;
  }
  if (header->header_size > got && sseek(stream, header->header_size - got, SEEK_CUR) < 0) {
    discard(header, d);
    return nullptr;
  }
  // The extra slot keeps the allocation above zero bytes when no kinds are expected.
  header->found_sections = static_cast<SectionHeader**>(
      mal_allocater(static_cast<int32_t>(sizeof(SectionHeader*) * (d->kind_count + 1u)), kZeroTracked, 0, nullptr));
  header->sections = DerivedSectionHeader_NewArray(d->section_header_class, header->section_count);
  if (!header->found_sections || (header->section_count > 0 && !header->sections)) {
    discard(header, d);
    return nullptr;
  }
  for (int32_t i = 0; i < header->section_count; ++i) {
    SectionHeader* s = SectionHeader_At(header, i);
    int32_t read = s->cls->ReadFromStream ? s->cls->ReadFromStream(reinterpret_cast<Object*>(s), stream) : -1;
    if (read < 0) {
      discard(header, d);
      return nullptr;
    }
    if (header->section_header_size < read) {
      fprintf(stderr, "unexpected small section header size %d\n", header->section_header_size);
      discard(header, d);
      return nullptr;
    }
    if (header->section_header_size > read && sseek(stream, header->section_header_size - read, SEEK_CUR) < 0) {
      discard(header, d);
      return nullptr;
    }
  }
  int64_t position = stream_stell(stream, 0);
  if (position < 0) {
    discard(header, d);
    return nullptr;
  }
  for (int32_t i = 0; i < header->section_count; ++i) {
    SectionHeader* s = SectionHeader_At(header, i);
    // Goes from the last kind to the first, so of two kinds with the same tag the later one gets
    // the section.
    for (int k = d->kind_count - 1; k >= 0; --k) {
      DataSectionClass* kind = d->kinds[k];
      if (memcmp(kind->tag, s->tag, 4) != 0) continue;
      if (kind->section) {
        // The stored tag has no NUL, which the %4s below needs.
        char tag[5] = {s->tag[0], s->tag[1], s->tag[2], s->tag[3], '\0'};
        fprintf(stderr, "Section \"%4s\" (\"%s\") found twice\n", tag, kind->base.name);
        discard(header, d);
        return nullptr;
      }
      kind->section = s;
      s->kind = kind;
      header->found_sections[k] = s;
      break;
    }
    // Sections lie without gaps: data starting at 100 with sizes 40 and 25 gives offsets 100 and
    // 140 and an end of 165. The 64-bit sum cannot overflow with at most 255 sections of 32-bit
    // sizes.
    s->data_offset = position;
    position += s->data_size;
    // A section must lie inside the file: every later read trusts it.
    if (position > file_size) {
      fprintf(stderr, "Section \"%.4s\" ends past the end of the file\n", s->tag);
      discard(header, d);
      return nullptr;
    }
  }
  return header;
}

FileHeader* FileHeader_ReadStructuredFileFromStream(StructuredFileDescription* d) {
  FileHeader* header = FileHeader_ReadHeadersFromStream(d);
  if (!header) return nullptr;
  AlStream* stream = d->stream;
  bool ok = true;
  for (int32_t i = 0; ok && i < header->section_count; ++i) {
    SectionHeader* s = SectionHeader_At(header, i);
    if (!s->kind) {
      // Sections without a kind must be passed too, or the end-of-file test after the loop would
      // meet their bytes.
      ok = seek_to(stream, s->data_offset + s->data_size);
      continue;
    }
    DataSection* data = DataSection_New(s->kind);
    if (!data) {
      ok = false;
      break;
    }
    // Attached before the read, so that discard frees it if the read fails.
    s->data = data;
    ok = seek_to(stream, s->data_offset) &&
         DataSection_ReadFromStream(data, stream) == static_cast<int32_t>(s->data_size);
  }
  if (ok && sgetc(stream) != -1) ok = false;
  if (!ok) {
    discard(header, d);
    return nullptr;
  }
  return header;
}

int32_t SectionHeader_ReadItem(SectionHeader* section, void* destination, int64_t offset, int32_t length,
                               AlStream* stream) {
  // With a data size of 100, offset 96 and length 4 pass but length 5 does not; an empty read at
  // 100 is accepted.
  if (offset < 0 || length < 0 || offset + length > int64_t{section->data_size}) return -1;
  int64_t at = section->data_offset + offset;
  if (!seek_to(stream, at)) return -1;
  return sread_blok(destination, length, stream);
}

// Frees the kind along with the data, so a kind tied to a section cannot serve another file
// afterwards. The nulled pointers make a repeated call do nothing.
void SectionHeader_Destructor(SectionHeader* section) {
  if (section->data) mal_free(section->data);
  section->data = nullptr;
  if (section->kind) mal_free(section->kind);
  section->kind = nullptr;
}

void FileHeader_Destructor(FileHeader* header) {
  if (!header) return;
  for (int32_t i = 0; header->sections && i < header->section_count; ++i)
    SectionHeader_Destructor(SectionHeader_At(header, i));
  // Freed only after the loop, which still reads the section headers in it; the null then keeps a
  // second call out of the loop.
  if (header->sections) mal_free(header->sections);
  header->sections = nullptr;
  if (header->found_sections) mal_free(header->found_sections);
  header->found_sections = nullptr;
}
