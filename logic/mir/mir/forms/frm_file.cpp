// Cuts a form or menu file into its parts. Every count and size read from
// the file is checked against the bytes that are there and against the
// buffers of the records (form record 512, field record 1024 bytes); what
// does not fit refuses the file with the offset and what it was. A file
// that ends at a record boundary is a form with the records up to there.
#include "logic/mir/mir/forms/frm_file.h"

#include <cstdio>
#include <cstring>

namespace {

// A forward reader over the file's bytes that does not own them. i16, i32, byte, here and skip
// check nothing, so each read has to be covered by an earlier need for the same bytes. The
// position must not pass the size, or left would wrap round to a huge number.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t size, FrmFileError* error) : p_(p), size_(size), error_(error) {}
  size_t at() const { return at_; }
  size_t left() const { return size_ - at_; }
  bool failed() const { return failed_; }
  // A fault at the current offset (the first one is kept).
  bool fail(const char* what, long value = -1) {
    // Returning false lets callers write "return c.fail(...)" straight from a bool function.
    if (!failed_ && error_ != nullptr) {
      error_->offset = at_;
      char text[160];
      // A negative value is left out of the text, so a length of -5 is reported by its message and
      // offset alone.
      if (value >= 0)
        std::snprintf(text, sizeof text, "%s (%ld)", what, value);
      else
        std::snprintf(text, sizeof text, "%s", what);
      error_->what = text;
    }
    failed_ = true;
    return false;
  }
  // Compares with the bytes left instead of adding n to the position, so a huge n cannot overflow
  // the sum.
  bool need(size_t n, const char* what) { return n <= left() ? true : fail(what, static_cast<long>(n)); }
  int16_t i16() {
    // High byte first: 0x18 0x03 gives 0x1803, which is 014003 in octal.
    const uint16_t v = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
    at_ += 2;
    return static_cast<int16_t>(v);
  }
  int32_t i32() {
    uint32_t v = 0;
    // Gathered in an unsigned value, so that shifting into the top bit is well defined; the sign
    // appears with the cast at the end.
    for (int k = 0; k < 4; ++k) v = v << 8 | p_[at_ + k];
    at_ += 4;
    return static_cast<int32_t>(v);
  }
  uint8_t byte() { return p_[at_++]; }
  const uint8_t* here() const { return p_ + at_; }
  void skip(size_t n) { at_ += n; }
  void seek(size_t at) { at_ = at; }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t at_ = 0;
  FrmFileError* error_;
  bool failed_ = false;
};

// The result is FRM_PAD bytes longer than the record, so a text that lacks its NUL at the record's
// end still meets a zero. Whoever needs the true length has to subtract FRM_PAD.
std::vector<uint8_t> padded(const uint8_t* p, size_t n) {
  std::vector<uint8_t> v(p, p + n);
  v.resize(n + FRM_PAD, 0);
  return v;
}

// A block of n bytes (n from the file) into out.
bool block(Cursor& c, int32_t n, const char* what, std::vector<uint8_t>* out) {
  // Tested before the cast to size_t, which would turn a negative length into a huge one.
  if (n < 0) return c.fail(what, n);
  if (!c.need(static_cast<size_t>(n), what)) return false;
  // A null out skips the block but still checks it.
  if (out != nullptr) out->assign(c.here(), c.here() + n);
  c.skip(static_cast<size_t>(n));
  return true;
}

bool header56(Cursor& c, bool menu, int position_index, form_header* h) {
  // This one check covers all the reads below: eight 16-bit values and ten pairs of them, 16 + 40
  // = 56 bytes.
  if (!c.need(FRM_HEADER_SIZE, "cut inside the header")) return false;
  h->magic = c.i16();
  h->h1 = c.i16() + 1;
  h->h2 = c.i16() + 1;
  h->h3 = c.i16();
  h->h4 = c.i16();
  h->h5 = c.i16();
  h->h6 = c.i16();
  h->h7 = c.i16();
  // A menu page's last four values are read to keep the cursor in step, then dropped.
  if (menu) h->h4 = h->h5 = h->h6 = h->h7 = 0;
  const int n = position_index < 0 || position_index > 9 ? 0 : position_index;
  // All ten pairs are read even after the chosen one, so the cursor ends just behind the header.
  for (int i = 0; i < 10; ++i) {
    // Separate declarators are initialized from left to right, which keeps the row read before the
    // column.
    const int16_t row = c.i16(), col = c.i16();
    if (i == n) {
      h->row = row;
      h->col = col;
    }
  }
  if (h->h3 < 0 || h->h3 > FRM_MAX_FORM_RECORD) return c.fail("form record length past its 512-byte buffer", h->h3);
  return true;
}

// The end mark is a whole four-byte head with length 0, so even an empty image takes four bytes.
// For example 5 2 7 3 "ABC" 0 0 0 0 is one item at column 5, row 2, and uses 11 bytes.
bool image_current(Cursor& c, std::vector<FrmImageItem>* out) {
  for (;;) {
    if (!c.need(4, "cut inside an image record")) return false;
    FrmImageItem it;
    it.at = c.at();
    it.col = c.byte();
    it.row = c.byte();
    it.attr = c.byte();
    const uint8_t n = c.byte();
    if (n == 0) return true;
    if (!c.need(n, "image text past the end of the file")) return false;
    it.text.assign(reinterpret_cast<const char*>(c.here()), n);
    c.skip(n);
    out->push_back(std::move(it));
  }
}

// Checks and skips the image without keeping it. One extra byte stands between length and text,
// hence 1 + n; the closing head has no such byte.
bool image_k40(Cursor& c) {
  for (;;) {
    if (!c.need(4, "cut inside an image record")) return false;
    c.skip(3);
    const uint8_t n = c.byte();
    if (n == 0) return true;
    if (!c.need(1u + n, "image text past the end of the file")) return false;
    c.skip(1u + n);
  }
}

// Record prefixes and their records up to the end of the file.
bool prefixed_records(Cursor& c, FrmFile* f, int32_t max_fields, bool keep_specials) {
  // Only kind 0 counts towards the limit; choice fields and specials do not. Fewer fields than the
  // limit are accepted, because the end of the file ends the loop.
  int32_t fields = 0;
  while (c.left() > 0) {
    if (!c.need(FRM_PREFIX_SIZE, "cut inside a record prefix")) return false;
    FrmRecordItem r;
    r.at = c.at();
    r.row = static_cast<uint8_t>(c.i16() & 0xFF);
    r.col = static_cast<uint8_t>(c.i16() & 0xFF);
    r.third = c.i16();
    r.width = c.byte();
    r.kind = c.byte();
    // Must come before the length checks: a special's third value holds colours, not a length, and
    // no record bytes follow its prefix.
    if (r.kind != 0 && r.kind != 'x') {
      if (keep_specials) f->records.push_back(std::move(r));
      continue;
    }
    if (r.kind == 0 && ++fields > max_fields) return c.fail("more field records than the header's count", max_fields);
    if (r.third < 0 || r.third > FRM_MAX_FIELD_RECORD)
      return c.fail("field record length past its 1024-byte buffer", r.third);
    if (!c.need(static_cast<size_t>(r.third), "field record past the end of the file")) return false;
    r.rec = padded(c.here(), static_cast<size_t>(r.third));
    c.skip(static_cast<size_t>(r.third));
    f->records.push_back(std::move(r));
  }
  return true;
}

// Reads the blocks in file order, since each one starts where the previous one ended. f->layout
// must be set beforehand, because it selects the K40 branch.
int classic(Cursor& c, FrmKind kind, int position_index, FrmFile* f) {
  const bool menu = kind == FrmKind::Menu;
  if (!header56(c, menu, position_index, &f->hdr)) return FRM_PARSE_BAD;
  std::vector<uint8_t> rec;
  if (!block(c, f->hdr.h3, "form record past the end of the file", &rec)) return FRM_PARSE_BAD;
  f->form_record = padded(rec.data(), rec.size());
  if (menu) {
    if (!image_current(c, &f->image) || !prefixed_records(c, f, INT32_MAX, true)) return FRM_PARSE_BAD;
    return FRM_PARSE_OK;
  }
  if (!block(c, f->hdr.h5, "choice list past the end of the file", &f->choice)) return FRM_PARSE_BAD;
  if (!block(c, f->hdr.h6, "option section past the end of the file", &f->options)) return FRM_PARSE_BAD;
  if (f->hdr.h6 > 0) {
    // A separate error, because the walk reports offsets from the start of the section, not of the
    // file.
    FrmFileError e;
    if (get_number_of_options(f->options.data(), f->options.size(), &e) < 0) {
      // The cursor already stands behind the section, so go back by its length and add the offset
      // within it: at 640 with 40 option bytes and a fault at 12, the file offset is 612.
      c.seek(c.at() - f->options.size() + e.offset);
      return c.fail(e.what.c_str()), FRM_PARSE_BAD;
    }
  }
  if (f->hdr.h7 < 0) return c.fail("negative field count", f->hdr.h7), FRM_PARSE_BAD;
  if (f->layout == FRM_K40) {
    if (!block(c, f->hdr.h4, "block after the option section past the end of the file", nullptr)) return FRM_PARSE_BAD;
    if (!image_k40(c)) return FRM_PARSE_BAD;
    // K40 hands over neither list, though both had to be read to reach the records.
    f->choice.clear();
    f->options.clear();
    return prefixed_records(c, f, f->hdr.h7, false) ? FRM_PARSE_OK : FRM_PARSE_BAD;
  }
  if (!image_current(c, &f->image)) return FRM_PARSE_BAD;
  return prefixed_records(c, f, f->hdr.h7, true) ? FRM_PARSE_OK : FRM_PARSE_BAD;
}

struct Section {
  char tag[5];
  int16_t count;
  int32_t size;
  size_t at;
};

int sectioned(Cursor& c, FrmFile* f) {
  if (!c.need(8, "cut inside the header")) return FRM_PARSE_BAD;
  f->hdr.magic = c.i16();
  f->entries = c.i16();
  f->entry_size = c.i16();
  f->third = c.i16();
  // No window size: the directory's count and entry size stand in the
  // height and width members.
  f->hdr.h1 = f->entries + 1;
  f->hdr.h2 = f->entry_size + 1;
  // Returned without filling in the error, as is the result for a missing "form" section below.
  if (f->entries <= 0) return FRM_PARSE_NO_FORM;
  if (f->entry_size < 12) return c.fail("directory entry size below 12", f->entry_size), FRM_PARSE_BAD;
  std::vector<Section> dir;
  const size_t dir_bytes = static_cast<size_t>(f->entries) * static_cast<size_t>(f->entry_size);
  if (!c.need(dir_bytes, "directory past the end of the file")) return FRM_PARSE_BAD;
  // The directory stores sizes but no offsets, so starts are summed up. With 2 entries of 12 bytes
  // the data begins at 8 + 24 = 32; if the first section has 100 bytes, the second starts at 132.
  size_t data_at = c.at() + dir_bytes;
  for (int i = 0; i < f->entries; ++i) {
    Section s{};
    std::memcpy(s.tag, c.here(), 4);
    c.skip(4);
    s.count = c.i16();
    c.skip(2);
    s.size = c.i32();
    c.skip(static_cast<size_t>(f->entry_size - 12));
    // A negative size would throw off the start of every later section.
    if (s.size < 0) return c.fail("negative section size", s.size), FRM_PARSE_BAD;
    s.at = data_at;
    data_at += static_cast<size_t>(s.size);
    dir.push_back(s);
  }
  // These point into dir, which must not grow from here on. If a tag occurs twice, the first entry
  // wins.
  const Section* form = nullptr;
  const Section* flds = nullptr;
  const Section* doma = nullptr;
  for (const Section& s : dir) {
    if (form == nullptr && std::memcmp(s.tag, "form", 4) == 0) form = &s;
    if (flds == nullptr && std::memcmp(s.tag, "flds", 4) == 0) flds = &s;
    if (doma == nullptr && std::memcmp(s.tag, "doma", 4) == 0) doma = &s;
  }
  if (form == nullptr) return FRM_PARSE_NO_FORM;
  const size_t end = c.at() + c.left();
  // Applied just to the sections that are used; an unused one may run past the end. On failure the
  // offset is held to the file's end, as a start summed from sizes can lie beyond it.
  auto fits = [&](const Section* s, const char* what) {
    if (s->at + static_cast<size_t>(s->size) > end) {
      c.seek(s->at <= end ? s->at : end);
      return c.fail(what, s->size);
    }
    return true;
  };
  if (!fits(form, "\"form\" section past the end of the file")) return FRM_PARSE_BAD;
  if (form->size < FRM_K5_FORM_SKIP) {
    c.seek(form->at);
    return c.fail("\"form\" section shorter than its 62-byte head", form->size), FRM_PARSE_BAD;
  }
  size_t n = static_cast<size_t>(form->size) - FRM_K5_FORM_SKIP;
  // A longer record is shortened here, not refused: a section of 700 bytes leaves 638 after the
  // head, of which 512 are kept.
  if (n > FRM_MAX_FORM_RECORD) n = FRM_MAX_FORM_RECORD;
  c.seek(form->at + FRM_K5_FORM_SKIP);
  f->form_record = padded(c.here(), n);
  if (doma != nullptr && doma->count != 0) {
    if (!fits(doma, "\"doma\" section past the end of the file")) return FRM_PARSE_BAD;
    c.seek(doma->at);
    f->hdr.doma.assign(c.here(), c.here() + doma->size);
    f->hdr.doma_count = static_cast<uint16_t>(doma->count);
    // Every extension's length must lie inside the section.
    for (size_t at = 0; at < f->hdr.doma.size();) {
      if (at + 2 > f->hdr.doma.size()) {
        c.seek(doma->at + at);
        return c.fail("cut inside a \"doma\" length"), FRM_PARSE_BAD;
      }
      const int16_t len = static_cast<int16_t>(f->hdr.doma[at] << 8 | f->hdr.doma[at + 1]);
      if (len < 0 || at + 2 + static_cast<size_t>(len) > f->hdr.doma.size()) {
        c.seek(doma->at + at);
        return c.fail("\"doma\" extension length past its section", len), FRM_PARSE_BAD;
      }
      // Moves on by at least the two length bytes, so a zero length is a valid empty extension and
      // the loop still ends.
      at += 2 + static_cast<size_t>(len);
    }
  }
  if (flds == nullptr) return FRM_PARSE_OK;  // no fields
  if (flds->count < 0) return c.fail("negative \"flds\" count", flds->count), FRM_PARSE_BAD;
  if (!fits(flds, "\"flds\" section past the end of the file")) return FRM_PARSE_BAD;
  f->hdr.h7 = flds->count;
  c.seek(flds->at);
  // Records are held to the section's end, not the file's, so a wrong length cannot reach into the
  // next section.
  const size_t flds_end = flds->at + static_cast<size_t>(flds->size);
  for (int i = 0; i < flds->count; ++i) {
    if (c.at() + 2 > flds_end) return c.fail("\"flds\" count past its section", flds->count), FRM_PARSE_BAD;
    const int16_t len = c.i16();
    if (len < 0 || len > FRM_MAX_FIELD_RECORD)
      return c.fail("field record length past its 1024-byte buffer", len), FRM_PARSE_BAD;
    if (c.at() + static_cast<size_t>(len) > flds_end)
      return c.fail("field record past its \"flds\" section", len), FRM_PARSE_BAD;
    // These records have no prefix: the zeros make each one kind 0, an ordinary field, and third
    // stays 0, so its length shows only in rec.size() less FRM_PAD.
    FrmRecordItem r{};
    r.rec = padded(c.here(), static_cast<size_t>(len));
    c.skip(static_cast<size_t>(len));
    f->records.push_back(std::move(r));
  }
  return FRM_PARSE_OK;
}

}  // namespace

// 014003 itself yields K40 here, although it is also the current layout's magic; the kind asked of
// frm_parse decides between them. Values with the top bit set are negative and give -1.
int frm_fast_layout(int32_t magic) {
  const int16_t m = static_cast<int16_t>(magic);
  if (m < FRM_MAGIC_CURRENT) return -1;
  if (m <= FRM_MAGIC_K40_LAST) return FRM_K40;
  if (m <= FRM_MAGIC_K50_LAST) return FRM_K50;
  return FRM_K60;
}

// An entry is 3 bytes, four NUL-terminated texts and 1 byte, so at least 8 bytes. With "ab" as
// first text and the others empty it takes 3 + 3 + 1 + 1 + 1 + 1 = 10. An empty section gives 0.
int get_number_of_options(const uint8_t* data, size_t size, FrmFileError* error) {
  size_t at = 0;
  int count = 0;
  auto fail = [&](const char* what) {
    if (error != nullptr) {
      error->offset = at;
      error->what = what;
    }
    return -1;
  };
  while (at < size) {
    if (size - at < 3) return fail("cut inside an option entry");
    at += 3;
    for (int t = 0; t < 4; ++t) {
      while (at < size && data[at] != 0) ++at;
      if (at >= size) return fail("option text past the option section");
      ++at;
    }
    if (at >= size) return fail("cut inside an option entry");
    ++at;
    ++count;
  }
  return count;
}

int frm_parse(const uint8_t* data, size_t size, FrmKind kind, int position_index, FrmFile* out, FrmFileError* error) {
  *out = FrmFile{};
  Cursor c(data, size, error);
  if (!c.need(2, "cut inside the header")) return FRM_PARSE_BAD;
  // Looks at the magic without moving the cursor, because the layout readers read the header again
  // from offset 0.
  const int32_t magic = static_cast<int16_t>(data[0] << 8 | data[1]);
  out->hdr.magic = magic;
  if (kind == FrmKind::Current) {
    // A wrong magic leaves the error untouched, so its text means something only with
    // FRM_PARSE_BAD.
    if (magic != FRM_MAGIC_CURRENT) return FRM_PARSE_MAGIC;
    out->layout = FRM_CURRENT;
    return classic(c, kind, position_index, out);
  }
  if (kind == FrmKind::Menu) {
    if (magic != FRM_MAGIC_MENU) return FRM_PARSE_MAGIC;
    out->layout = FRM_MENU_PAGE;
    return classic(c, kind, position_index, out);
  }
  const int layout = frm_fast_layout(magic);
  if (layout < 0) return FRM_PARSE_MAGIC;
  out->layout = static_cast<uint8_t>(layout);
  if (layout == FRM_K40) return classic(c, kind, position_index, out);
  // K50 and K60 take no position_index, and their row and col stay 0.
  return sectioned(c, out);
}
