// Audit file records through the stream layer's big-endian field forms, the
// audit file names, and positioning inside info and sequence files.
#include "db/servers/AUDIT/aud_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Turns audit headers and rows into their fixed big-endian bytes and back, and finds records
// inside open info and sequence files. Encoders push fields through a Fields stream and append the
// result to the caller's string; decoders pull the same fields through a Reader. No field offsets
// are kept in the calls, so the order in a put function and its get function must stay identical.
// The positioning functions read with read_at and hop from record to record by the stored lengths,
// so one wrong length misplaces all that follows it.
const char kFile[] = "aud_files.cpp";

// Field writer over a growing memory stream.
class Fields {
 public:
  Fields() : s_(sopenVariableByteArray("w+", 128, 128)) {}
  ~Fields() {
    if (s_ != nullptr) sclose(s_);
  }
  // A copy would hold the same stream pointer, and both destructors would close it.
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  void u8(unsigned v) { sputc(static_cast<int>(v & 0xff), s_); }
  // Signed fields are cast to uint16_t by the callers, so an end of -1 arrives as 65535 and is
  // stored as FF FF.
  void u16(unsigned v) { w_short(s_, static_cast<int>(v)); }
  void u32(uint32_t v) { w_long(s_, static_cast<int32_t>(v)); }
  // A text of `width` bytes: the characters up to the NUL, then `pad`.
  void text(const char* t, size_t width, char pad) {
    // A text that fills the field is stored without a NUL and a longer one is cut: "abc" in width
    // 8 gives 3 characters and 5 pad bytes.
    const size_t n = strnlen(t, width);
    swrite_blok(t, static_cast<int>(n), s_);
    for (size_t i = n; i < width; ++i) sputc(pad, s_);
  }
  void bytes(const std::string& b) { swrite_blok(b.data(), static_cast<int>(b.size()), s_); }
  void append_to(std::string* out) {
    // Flushed first so that the array and length fetched next cover all that was written; the
    // bytes are copied out before the destructor closes the stream.
    sflush(s_);
    void* data = nullptr;
    int32_t length = 0;
    getByteArrayProperties(s_, &data, &length);
    out->append(static_cast<const char*>(data), static_cast<size_t>(length));
  }

 private:
  AlStream* s_;
};

// Field reader over fixed bytes; ok() fails once a read ran past the end.
class Reader {
 public:
  // The cast only fits the stream call's parameter type; the stream is opened for reading.
  Reader(const unsigned char* bytes, size_t size)
      : s_(sopenFixedByteArray(const_cast<unsigned char*>(bytes), static_cast<int32_t>(size), "r")) {}
  ~Reader() {
    if (s_ != nullptr) sclose(s_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // At the end of the data this gives 0, which looks like a real value, so callers must rely on
  // ok() and not on the number.
  unsigned u8() {
    const int c = sgetc(s_);
    return c < 0 ? 0 : static_cast<unsigned>(c);
  }
  unsigned u16() { return static_cast<unsigned>(r_short(s_)); }
  uint32_t u32() { return static_cast<uint32_t>(r_long(s_)); }
  // `width` bytes into out (width + 1 bytes), NUL-terminated.
  void text(char* out, size_t width) {
    const int n = sread_blok(out, static_cast<int>(width), s_);
    if (n != static_cast<int>(width)) failed_ = true;
    // A short or failed read still leaves a terminated string, empty when nothing was read.
    out[n > 0 ? n : 0] = '\0';
  }
  void skip(size_t n) {
    if (sskip(s_, static_cast<int32_t>(n)) != 0) failed_ = true;
  }
  // Failure sticks, so a decoder can read a whole run of fields and ask once; until then the
  // values are provisional.
  bool ok() const { return s_ != nullptr && !failed_ && !(s_->flags & (AL_S_EOF | AL_S_ERROR)); }

 private:
  AlStream* s_;
  bool failed_ = false;
};

// size counts the terminating NUL. strncpy writes none when the text is too long, hence the
// explicit last byte; a null text becomes an empty one.
void copy_text(char* out, size_t size, const char* text) {
  std::strncpy(out, text != nullptr ? text : "", size - 1);
  out[size - 1] = '\0';
}

// Reads exactly n bytes at offset; 0, or 1 with dbs_errno (a short read is
// an end of file: 0 bytes read gives *got 0 and success for the caller to
// judge).
int read_at(int fd, uint32_t offset, void* out, size_t n, size_t* got) {
  // pread may return fewer bytes than asked, so the loop goes on from what it has. *got is set
  // only on success, so callers test the return value first.
  size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's file position unmoved. Both parts are
    // widened to off_t before adding, so the sum cannot wrap at 32 bits.
    const ssize_t r = pread(fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      dbs_errno = errno;
      return 1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return 0;
}

// True with its offset when a header of sequence n lies at or behind at;
// the walk stops at the first length that cannot be a header.
bool find_header_behind(int fd, uint32_t at, int seqnr, int32_t* position) {
  for (;;) {
    unsigned char head[4];
    size_t got = 0;
    if (read_at(fd, at, head, sizeof head, &got) != 0 || got < sizeof head) return false;
    Reader r(head, sizeof head);
    const unsigned length = r.u16();
    if (static_cast<int16_t>(r.u16()) == seqnr) {
      *position = static_cast<int32_t>(at);
      return true;
    }
    // The length field does not count its own 2 bytes: a header without columns holds 63 and takes
    // 65.
    if (length < AUD_SEQ_HDR_FIXED - 2) return false;
    at += 2 + length;
  }
}

}  // namespace

void put_info_hdr(const AuditInfoHeader& h, std::string* out) {
  Fields f;
  f.text(h.version, 4, ' ');
  f.text(h.table, 8, '\0');
  f.u16(static_cast<uint16_t>(h.company));
  f.u8(h.status);
  f.u16(static_cast<uint16_t>(h.from));
  f.u16(static_cast<uint16_t>(h.to));
  f.u16(static_cast<uint16_t>(h.end));
  f.u32(static_cast<uint32_t>(h.max_seq_size));
  f.u16(static_cast<uint16_t>(h.security));
  f.u16(static_cast<uint16_t>(h.current));
  f.u32(h.current_offset);
  f.text(h.reserved, 8, ' ');
  f.append_to(out);
}

// On -1 the header may be partly filled. Bytes behind the first 41 are ignored, so a buffer that
// goes on with sequence headers is accepted.
int get_info_hdr(const unsigned char* bytes, size_t size, AuditInfoHeader* h) {
  if (size < AUD_INFO_HDR_SIZE) return -1;
  Reader r(bytes, AUD_INFO_HDR_SIZE);
  r.text(h->version, 4);
  r.text(h->table, 8);
  h->company = static_cast<int16_t>(r.u16());
  h->status = static_cast<uint8_t>(r.u8());
  h->from = static_cast<int16_t>(r.u16());
  h->to = static_cast<int16_t>(r.u16());
  h->end = static_cast<int16_t>(r.u16());
  h->max_seq_size = static_cast<int32_t>(r.u32());
  h->security = static_cast<int16_t>(r.u16());
  h->current = static_cast<int16_t>(r.u16());
  h->current_offset = r.u32();
  r.text(h->reserved, 8);
  return r.ok() ? 0 : -1;
}

void put_seq_hdr(const AuditSeqHeader& h, std::string* out) {
  Fields f;
  // Computed from the column list; h.length is not consulted. Three columns give 63 + 36 = 99, and
  // the header takes 101 bytes.
  f.u16(static_cast<unsigned>(AUD_SEQ_HDR_FIXED - 2 + AUD_COLUMN_SIZE * h.columns.size()));
  f.u16(static_cast<uint16_t>(h.seqnr));
  f.text(h.start, 14, ' ');
  f.text(h.end, 14, ' ');
  f.u16(h.status);
  f.u32(h.transactions);
  for (uint32_t a : h.appl) f.u32(a);
  f.u16(static_cast<unsigned>(h.columns.size()));
  f.u8(h.primary);
  f.text(h.version, 4, ' ');
  f.text(h.reserved, 4, ' ');
  for (const AuditColumn& c : h.columns) {
    f.text(c.name, 8, '\0');
    f.u8(c.type);
    f.u8(c.depth);
    f.u16(c.size);
  }
  f.append_to(out);
}

int get_seq_hdr(const unsigned char* bytes, size_t size, AuditSeqHeader* h) {
  if (size < AUD_SEQ_HDR_FIXED) return -1;
  Reader r(bytes, size);
  h->length = static_cast<uint16_t>(r.u16());
  h->seqnr = static_cast<int16_t>(r.u16());
  r.text(h->start, 14);
  r.text(h->end, 14);
  h->status = static_cast<uint16_t>(r.u16());
  h->transactions = r.u32();
  for (uint32_t& a : h->appl) a = r.u32();
  // Kept apart from h->columns until the length check below has confirmed it.
  const unsigned columns = r.u16();
  h->primary = static_cast<uint8_t>(r.u8());
  r.text(h->version, 4);
  r.text(h->reserved, 4);
  // The length field must describe exactly this header, and its columns
  // must lie inside the bytes given.
  if (!r.ok() || h->length != AUD_SEQ_HDR_FIXED - 2 + AUD_COLUMN_SIZE * columns ||
      size < static_cast<size_t>(h->length) + 2 || h->primary > columns)
    return -1;
  // The 16-bit length has bounded the count by now, to (65535 - 63) / 12 = 5456 columns, so a
  // damaged count cannot ask for a huge list.
  h->columns.assign(columns, AuditColumn{});
  for (AuditColumn& c : h->columns) {
    r.text(c.name, 8);
    c.type = static_cast<uint8_t>(r.u8());
    c.depth = static_cast<uint8_t>(r.u8());
    c.size = static_cast<uint16_t>(r.u16());
  }
  return r.ok() ? 0 : -1;
}

void put_tran_hdr(const AuditTranHeader& h, std::string* out) {
  Fields f;
  f.u32(h.os_user);
  f.text(h.user, 8, '\0');
  f.text(h.datetime, 14, ' ');
  f.text(h.session, 15, '\0');
  // The long bit is forced on whatever the caller's status, because get_tran_hdr refuses a header
  // without it.
  f.u8(h.status | AUD_TRAN_LONG);
  f.u16(h.rows);
  f.u32(h.id1);
  f.u32(h.id2);
  f.text(h.commit_time, 14, ' ');
  f.text(h.reserved, 8, ' ');
  // audit_seek_tran steps over the rows by this value, so it must equal the bytes of the rows that
  // follow.
  f.u32(h.bytes);
  f.append_to(out);
}

int get_tran_hdr(const unsigned char* bytes, size_t size, AuditTranHeader* h) {
  if (size < AUD_SHORT_TRAN_HDR_SIZE) return -1;
  // Byte 41 is the status (4 + 8 + 14 + 15 bytes precede it). It is tested before the full 78
  // bytes are demanded, so a short header of 48 bytes yields -2 and not -1.
  if (!(bytes[41] & AUD_TRAN_LONG)) return -2;
  if (size < AUD_TRAN_HDR_SIZE) return -1;
  Reader r(bytes, AUD_TRAN_HDR_SIZE);
  h->os_user = r.u32();
  r.text(h->user, 8);
  r.text(h->datetime, 14);
  r.text(h->session, 15);
  h->status = static_cast<uint8_t>(r.u8());
  h->rows = static_cast<uint16_t>(r.u16());
  h->id1 = r.u32();
  h->id2 = r.u32();
  r.text(h->commit_time, 14);
  r.text(h->reserved, 8);
  h->bytes = r.u32();
  return r.ok() ? 0 : -1;
}

// The head is reserved first and filled last, since its length comes from the finished string.
// row.length and row.appl are not used.
void put_audit_row(const AuditRow& row, std::string* out) {
  const size_t start = out->size();
  out->append(AUD_ROW_HEAD, '\0');
  out->append(row.data);
  audit_set_row_head(out, start, row.snat, row.action);
}

void audit_set_row_head(std::string* row, size_t start, uint32_t snat, char action) {
  // Big-endian, byte by byte: length (the bytes behind it), SNAT, the
  // application word (0), the action letter.
  char* p = row->data() + start;
  // Everything up to the end of the string counts as this row, so the head must be set before
  // another row is appended. With 20 data bytes the row takes 31 and the length is 29. The field
  // has 16 bits, which leaves room for 65526 data bytes.
  const size_t length = row->size() - start - 2;
  const uint32_t words[] = {snat, 0};
  p[0] = static_cast<char>((length >> 8) & 0xff);
  p[1] = static_cast<char>(length & 0xff);
  // The SNAT fills bytes 2 to 5 and the zero word bytes 6 to 9, highest byte first.
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) p[2 + 4 * w + i] = static_cast<char>((words[w] >> (24 - 8 * i)) & 0xff);
  p[10] = action;
}

int get_audit_row(const unsigned char* bytes, size_t size, AuditRow* row, size_t* used) {
  if (size < AUD_ROW_HEAD) return -1;
  Reader r(bytes, AUD_ROW_HEAD);
  row->length = static_cast<uint16_t>(r.u16());
  row->snat = r.u32();
  row->appl = r.u32();
  row->action = static_cast<char>(r.u8());
  if (!r.ok() || row->length < AUD_ROW_HEAD - 2 || size < static_cast<size_t>(row->length) + 2) return -1;
  // The length includes the 9 head bytes behind it: a length of 29 leaves 20 data bytes, and *used
  // becomes 31, the step to the next row.
  row->data.assign(reinterpret_cast<const char*>(bytes) + AUD_ROW_HEAD, row->length - (AUD_ROW_HEAD - 2));
  *used = static_cast<size_t>(row->length) + 2;
  return 0;
}

// No size is passed, so the caller must know that 2 bytes, or 4 for audit_get32, lie at p.
uint16_t audit_get16(const unsigned char* p) { return static_cast<uint16_t>(Reader(p, 2).u16()); }
uint32_t audit_get32(const unsigned char* p) { return Reader(p, 4).u32(); }

void audit_put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

void audit_new_info_hdr(const char* table, int company, AuditInfoHeader* h) {
  *h = AuditInfoHeader{};
  copy_text(h->version, sizeof h->version, "2   ");
  copy_text(h->table, sizeof h->table, table);
  h->company = static_cast<int16_t>(company);
  h->from = 0;
  h->to = AUD_MAX_SEQNR;
  h->end = -1;
  h->max_seq_size = 2097152;
  h->security = 4;
  copy_text(h->reserved, sizeof h->reserved, "        ");
}

// columns must not be h's own list: the reset below empties it before it is counted and copied.
void audit_new_seq_hdr(int seqnr, const char* start, const std::vector<AuditColumn>& columns, int primary,
                       AuditSeqHeader* h) {
  *h = AuditSeqHeader{};
  h->length = static_cast<uint16_t>(AUD_SEQ_HDR_FIXED - 2 + AUD_COLUMN_SIZE * columns.size());
  h->seqnr = static_cast<int16_t>(seqnr);
  copy_text(h->start, sizeof h->start, start);
  copy_text(h->end, sizeof h->end, "              ");
  h->status = AUD_SEQ_HAS_VERSION;
  h->primary = static_cast<uint8_t>(primary);
  copy_text(h->version, sizeof h->version, "5   ");
  copy_text(h->reserved, sizeof h->reserved, "    ");
  h->columns = columns;
}

// Followed by put_seq_hdr, this makes the complete start of a sequence file, the size
// audit_seq_data_start computes.
void put_seq_file_head(const char* table, int company, std::string* out) {
  Fields f;
  f.text(table, 8, '\0');
  f.u16(static_cast<uint16_t>(company));
  f.append_to(out);
}

int audit_info_path(const char* table, int company, char* out, size_t out_size) {
  return explode_aname(table, out, out_size, company);
}

int mk_seq_filename(const char* info_path, int seqnr, char* out, size_t out_size) {
  const size_t n = std::strlen(info_path);
  // Limiting seqnr to 0..999 keeps the new suffix at four characters like ".inf", so n + 1 bytes
  // suffice: sequence 7 turns "x.inf" into "x.007".
  if (n < 4 || std::strcmp(info_path + n - 4, ".inf") != 0 || seqnr < 0 || seqnr > AUD_MAX_SEQNR ||
      out_size < n + 1)
    return 0;
  std::memcpy(out, info_path, n - 4);
  std::snprintf(out + n - 4, out_size - (n - 4), ".%03d", seqnr);
  return 1;
}

// Success does not say whether sequence n exists: the position may be its header, an older header
// whose slot it takes, or the end of the file.
int audit_seek_mgmt(int fd, int seqnr, int32_t* position) {
  uint32_t at = AUD_INFO_HDR_SIZE;
  int previous = -1;
  bool first = true;
  for (;;) {
    unsigned char head[4];
    size_t got = 0;
    if (read_at(fd, at, head, sizeof head, &got) != 0) return 1;
    // A single leftover byte also counts as the end; two or three bytes are a cut header and are
    // refused below.
    if (got < 2) {  // no further length: a new header goes at the end
      *position = static_cast<int32_t>(at);
      return 0;
    }
    if (got < 4) {
      dbs_errno = AUD_E_CORRUPT;
      return 1;
    }
    Reader r(head, sizeof head);
    const unsigned length = r.u16();
    const int s = static_cast<int16_t>(r.u16());
    // Tested before the order check, so a header that carries n itself is accepted even where the
    // numbering breaks.
    if (s == seqnr) {
      *position = static_cast<int32_t>(at);
      return 0;
    }
    // The first header has no predecessor and may carry any number. In the series 3, 4, 0, 1 the
    // break is at 0: a search for 5 gets that slot, while a search for 1 walks on behind it.
    if (!first && s != previous + 1) {
      if (seqnr == previous + 1) {  // the wrapped series: this slot is n's
        *position = static_cast<int32_t>(at);
        return 0;
      }
      // A header of n itself behind the break (the wrapped series 3, 4, 0,
      // 1 holds 1 there) is n's, or the current sequence of such a file
      // could never be locked.
      if (find_header_behind(fd, at, seqnr, position)) return 0;
      dbs_errno = AUD_E_CORRUPT;
      log_mesg(kFile, __LINE__, "INFO_FILE_CORRUPT", 0,
               "Info. file is corrupted. Prev seq %d Curr Seq %d. Mapped to error %d !!!\n", previous, s,
               AUD_E_CORRUPT);
      return 1;
    }
    // A length below the fixed header's would walk backwards or in place.
    if (length < AUD_SEQ_HDR_FIXED - 2) {
      dbs_errno = AUD_E_CORRUPT;
      return 1;
    }
    first = false;
    previous = s;
    at += 2 + length;
  }
}

int audit_seek_tran(int fd, int k, uint32_t* position) {
  unsigned char two[2];
  size_t got = 0;
  if (k < 1 || read_at(fd, AUD_SEQ_FILE_HEAD, two, sizeof two, &got) != 0 || got != sizeof two) return 1;
  // With three columns the length is 99, so the first transaction starts at 10 + 2 + 99 = 111.
  uint32_t at = AUD_SEQ_FILE_HEAD + 2 + Reader(two, sizeof two).u16();
  // Only the transactions before k are read. With k one above the number present, the result is
  // the offset behind the last one.
  for (int i = 1; i < k; ++i) {
    unsigned char four[4];
    if (read_at(fd, at + AUD_TRAN_HDR_SIZE - 4, four, sizeof four, &got) != 0 || got != sizeof four) return 1;
    const uint32_t bytes = Reader(four, sizeof four).u32();
    // Compared by subtraction, since adding first could wrap the 32-bit offset and send the walk
    // back into earlier data.
    if (bytes > UINT32_MAX - at - AUD_TRAN_HDR_SIZE) return 1;
    at += AUD_TRAN_HDR_SIZE + bytes;
  }
  *position = at;
  return 0;
}

// Neither the transaction's row count nor its byte total is consulted, so the caller must keep r
// within the header's rows; beyond them the walk would take the next transaction's bytes for a row
// length.
int audit_seek_row(int fd, uint32_t tran_position, int r, uint32_t* position) {
  if (r < 1) return 1;
  uint32_t at = tran_position + AUD_TRAN_HDR_SIZE;
  for (int i = 1; i < r; ++i) {
    unsigned char two[2];
    size_t got = 0;
    if (read_at(fd, at, two, sizeof two, &got) != 0 || got != sizeof two) return 1;
    at += 2 + Reader(two, sizeof two).u16();
  }
  *position = at;
  return 0;
}
