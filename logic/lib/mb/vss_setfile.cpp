// Reading and writing the compiled character-set file (format table in
// vss_charset.h), and the set table's image in the shared area (layout in
// vss_shm_int.h). A file or an image is checked completely before anything
// of it is kept: a short, inconsistent or unknown one leaves the tables as
// they were.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss_int.h"
#include "logic/lib/mb/vss_shm_int.h"

namespace {

// Character sets are read from bytes, either a compiled file or an image in the shared area, into
// staging structures first. Each set then goes through stage, which checks it and puts it in the
// slot of its number, and only when every set has passed does build_table make the real table.
// install_table comes last and switches the vssi globals over, so a refused source never reaches
// them. In the other direction, sets_to_image lays a table out for the shared area, and
// VSSwrite_compiled_data writes the table in force back in the field order the reader expects.
struct StagedRange {
  VssRange r;
  std::string in_formula, out_formula;
};

// nranges is the count the source announces and ranges holds what was really read. The two agree
// once a set has been read to its end without failure, and build_table relies on that: it sizes
// its arrays by ranges.size() but stores nranges.
struct StagedSet {
  uint16_t number = 0, nranges = 0, max_ext_bytes = 0;
  std::string name, description;
  std::vector<StagedRange> ranges;
};

// Checked big-endian reader over the bytes of a file: every read is checked
// against the end, and the first failure sticks.
class Cursor {
 public:
  // Keeps a pointer into data, so the string must outlive the cursor and stay unchanged while it
  // is in use.
  Cursor(const std::string& data) : p_(reinterpret_cast<const unsigned char*>(data.data())), n_(data.size()) {}
  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }
  // A failed read gives 0, which is also a valid value, so callers must ask ok() before trusting
  // what they got. The bytes 01 02 give 0x0102, that is 258.
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v =
        (uint32_t{p_[pos_]} << 24) | (uint32_t{p_[pos_ + 1]} << 16) | (uint32_t{p_[pos_ + 2]} << 8) | p_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  // On failure out is left untouched, so an uninitialised buffer must not be used before ok() has
  // been checked.
  void bytes(unsigned char* out, size_t count) {
    if (!need(count)) return;
    memcpy(out, p_ + pos_, count);
    pos_ += count;
  }
  // Reads up to the next zero byte and steps over it. An empty string is a lone zero byte and
  // succeeds; a string with no terminator before the end of the data fails, so the search never
  // leaves the buffer.
  std::string str() {
    if (!ok_) return {};
    const void* nul = memchr(p_ + pos_, 0, n_ - pos_);
    if (!nul) {
      ok_ = false;
      return {};
    }
    size_t len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (p_ + pos_));
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len + 1;
    return s;
  }

 private:
  bool need(size_t count) {
    // pos_ never passes n_, because it moves only after a successful check, so the subtraction
    // cannot wrap. Comparing the bytes left with count also avoids the overflow that pos_ + count
    // could have.
    if (ok_ && n_ - pos_ >= count) return true;
    ok_ = false;
    return false;
  }
  const unsigned char* p_;
  size_t n_, pos_ = 0;
  bool ok_ = true;
};

// Tells whether code can be written in the given number of bytes: with 2 bytes the limit is 1 <<
// 16, so 65535 fits and 65536 does not. Four bytes or more hold any uint32_t, and answering that
// first avoids a shift by 32, which is undefined.
bool external_fits(uint32_t code, uint16_t bytes) { return bytes >= 4 || code < (1u << (8 * bytes)); }

// Checks one set's ranges; reports and returns false on the first fault.
bool check_set(const StagedSet& s, const std::string& where) {
  // The names the reports give, made only for a report.
  auto set_fn = [&] {
    return "VSSread_compiled_data (" + where + ", set " + std::to_string(s.number) + " '" + s.name + "')";
  };
  auto range_fn = [&](size_t k) { return set_fn() + " range " + std::to_string(k); };
  if (s.max_ext_bytes < 1 || s.max_ext_bytes > 4) {
    vss_error(set_fn().c_str(), VSS_WARNING, VSS_E_SWITCH, s.max_ext_bytes);
    return false;
  }
  for (size_t k = 0; k < s.ranges.size(); ++k) {
    const VssRange& r = s.ranges[k].r;
    // The tests run in order: ext_bytes is known to lie between 1 and max_ext_bytes before
    // external_fits uses it. Testing only ext_high is enough there, since ext_low is not above it.
    if (r.ext_bytes < 1 || r.ext_bytes > s.max_ext_bytes || r.ext_low > r.ext_high ||
        !external_fits(r.ext_high, r.ext_bytes) || r.vss_low > r.vss_high || r.intr_low > r.intr_high ||
        r.in_kind > VSS_KIND_FORMULA || r.out_kind > VSS_KIND_FORMULA) {
      vss_error(range_fn(k).c_str(), VSS_WARNING, VSS_E_BADRANGE);
      return false;
    }
    if (k > 0) {
      const VssRange& p = s.ranges[k - 1].r;
      // The external ranges must already be in ascending order in the source, so comparing each
      // with the one before finds every overlap. Both ends are inclusive: after a range 32 to 127,
      // one that starts at 127 is refused and one that starts at 128 passes.
      if (r.ext_low <= p.ext_high) {
        vss_error(range_fn(k).c_str(), VSS_WARNING, VSS_E_OVERLAP, r.ext_low, r.ext_high, p.ext_low, p.ext_high,
                  s.name.c_str());
        return false;
      }
    }
  }
  // The VSS ranges may come in any order, so pointers to them are sorted and the ranges themselves
  // stay where they are. Once sorted by vss_low, any overlap shows up between some pair of
  // neighbours, and one pass is enough.
  std::vector<const VssRange*> out;
  for (const auto& sr : s.ranges) out.push_back(&sr.r);
  std::stable_sort(out.begin(), out.end(),
                   [](const VssRange* a, const VssRange* b) { return a->vss_low < b->vss_low; });
  for (size_t k = 1; k < out.size(); ++k) {
    if (out[k]->vss_low <= out[k - 1]->vss_high) {
      vss_error(set_fn().c_str(), VSS_WARNING, VSS_E_OVERLAP_OUT, out[k]->vss_low, out[k]->vss_high, out[k - 1]->vss_low,
                out[k - 1]->vss_high, s.name.c_str());
      return false;
    }
  }
  return true;
}

// A size of 0, as for a set without ranges, is raised to 1 byte, so that a null result can be
// taken as a failed allocation.
void* alloc_zero(size_t size) {
  void* p = VSSmalloc(size ? size : 1);
  if (p) memset(p, 0, size ? size : 1);
  return p;
}

// Copies the string with its terminator into memory from VSSmalloc; null if that fails.
char* save(const std::string& s) {
  char* p = static_cast<char*>(VSSmalloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Builds the table in memory of the allocation hook.
VssSetTable* build_table(const std::vector<StagedSet>& sets, const unsigned char* reserved) {
  auto* t = static_cast<VssSetTable*>(alloc_zero(sizeof(VssSetTable)));
  if (!t) return nullptr;
  t->nsets = static_cast<int>(sets.size());
  memcpy(t->reserved, reserved, sizeof t->reserved);
  for (const StagedSet& s : sets) {
    auto* set = static_cast<VssCharSet*>(alloc_zero(sizeof(VssCharSet)));
    if (!set) return nullptr;
    set->number = s.number;
    set->name = save(s.name);
    set->description = save(s.description);
    set->nranges = s.nranges;
    set->max_ext_bytes = s.max_ext_bytes;
    // The Windows character set is not stored in the file or the image; it is worked out from the
    // name and description each time a table is built.
    set->win_charset = vssi::win_charset_of(s.name.c_str(), s.description.c_str());
    set->ranges = static_cast<VssRange*>(alloc_zero(sizeof(VssRange) * s.ranges.size()));
    set->out_index = static_cast<VssRange**>(alloc_zero(sizeof(VssRange*) * s.ranges.size()));
    set->intr_index = static_cast<VssRange**>(alloc_zero(sizeof(VssRange*) * s.ranges.size()));
    if (!set->name || !set->description || !set->ranges || !set->out_index || !set->intr_index) return nullptr;
    for (size_t k = 0; k < s.ranges.size(); ++k) {
      // The staged range is copied as a whole, then its formula pointers are replaced with copies
      // the table keeps for itself, since the staged strings go away after the load. This has to
      // come before compiling, which reads the saved text.
      set->ranges[k] = s.ranges[k].r;
      VssRange& r = set->ranges[k];
      r.in_formula = save(s.ranges[k].in_formula);
      r.out_formula = save(s.ranges[k].out_formula);
      if (!r.in_formula || !r.out_formula) return nullptr;
      // Formulas of the expression language are compiled once, here.
      if (r.in_kind == VSS_KIND_FORMULA)
        r.in_compiled = reinterpret_cast<void*>(yy_formula_compile(r.in_formula, vss_malloc));
      if (r.out_kind == VSS_KIND_FORMULA)
        r.out_compiled = reinterpret_cast<void*>(yy_formula_compile(r.out_formula, vss_malloc));
    }
    // Runs once the ranges are filled in, since the two index arrays have only been allocated and
    // zeroed so far.
    vssi::build_indexes(set);
    t->sets[s.number] = set;
  }
  return t;
}

// Makes a newly read table the loaded one; the current set follows it by number.
void install_table(VssSetTable* t) {
  // The number is noted before the switch because curset points into the old table. With the
  // default in force, only loaded_table changes here, and table and curset stay as they are.
  int current = vssi::curset ? vssi::curset->number : -1;
  vssi::loaded_table = t;
  vssi::tables_changed();
  if (!vssi::default_in_force) {
    vssi::table = t;
    vssi::curset = current >= 0 ? vssi::set_by_number(t, current) : nullptr;
  }
}

// Takes one set of a file or an image into its slot: its number inside the
// table and not used before, its ranges sound. False (reported) otherwise.
bool stage(StagedSet s, const std::string& where, std::vector<StagedSet>* sets, std::vector<bool>* used) {
  auto fn = [&] { return "VSSread_compiled_data (" + where + ")"; };
  const auto nsets = static_cast<int>(sets->size());
  if (s.number >= nsets) {
    vss_error(fn().c_str(), VSS_WARNING, VSS_E_BADSET, s.number, nsets - 1);
    return false;
  }
  if ((*used)[s.number]) {
    vss_error(fn().c_str(), VSS_WARNING, VSS_E_SETUSED, s.number, (*sets)[s.number].name.c_str());
    return false;
  }
  if (!check_set(s, where)) return false;
  (*used)[s.number] = true;
  // Copied out first, so that the index does not depend on s once it has been moved from.
  const uint16_t number = s.number;
  (*sets)[number] = std::move(s);
  return true;
}

// The set table in the area, for the processes that find it there.
unsigned char* sets_to_image(const VssSetTable* t) {
  using namespace vssi;
  ImageBuilder b(kVssShmSets, SETS_HEADER);
  b.put32(IMG_COUNT, static_cast<uint32_t>(t->nsets));
  b.copy(IMG_RESERVED, t->reserved, sizeof t->reserved);
  // All set records are reserved as one block, so set k is found by arithmetic alone: set 2 starts
  // at records + 2 * SET_RECORD. The ranges of a set are laid out in the same way.
  const uint32_t records = b.reserve(static_cast<size_t>(t->nsets) * SET_RECORD);
  b.link(IMG_RECORDS, records);
  for (int k = 0; k < t->nsets; ++k) {
    const VssCharSet* s = t->sets[k];
    if (!s) return nullptr;
    const uint32_t rec = records + static_cast<uint32_t>(k) * SET_RECORD;
    b.put16(rec + SET_NUMBER, s->number);
    b.put16(rec + SET_NRANGES, s->nranges);
    b.put16(rec + SET_MAX_EXT, s->max_ext_bytes);
    b.text(rec + SET_NAME, s->name);
    b.text(rec + SET_DESCRIPTION, s->description);
    const uint32_t ranges = b.reserve(size_t{s->nranges} * RANGE_RECORD);
    b.link(rec + SET_RANGES, ranges);
    for (uint16_t j = 0; j < s->nranges; ++j) {
      const VssRange& r = s->ranges[j];
      const uint32_t at = ranges + uint32_t{j} * RANGE_RECORD;
      b.put32(at + RANGE_EXT_LOW, r.ext_low);
      b.put32(at + RANGE_EXT_HIGH, r.ext_high);
      b.put32(at + RANGE_VSS_LOW, r.vss_low);
      b.put32(at + RANGE_VSS_HIGH, r.vss_high);
      b.put32(at + RANGE_INTR_LOW, r.intr_low);
      b.put32(at + RANGE_INTR_HIGH, r.intr_high);
      b.put16(at + RANGE_EXT_BYTES, r.ext_bytes);
      b.put16(at + RANGE_FONT, r.font);
      b.put32(at + RANGE_BASE, r.base);
      b.put8(at + RANGE_IN_KIND, r.in_kind);
      b.put8(at + RANGE_OUT_KIND, r.out_kind);
      b.put32(at + RANGE_IN_OPERAND, r.in_operand);
      b.put32(at + RANGE_OUT_OPERAND, r.out_operand);
      b.text(at + RANGE_IN_FORMULA, r.in_formula);
      b.text(at + RANGE_OUT_FORMULA, r.out_formula);
    }
  }
  return b.place();
}

// A process table built from the image, checked as a file is; null (with
// the fault reported) when the image is damaged.
VssSetTable* sets_from_image(const unsigned char* image, const std::string& path) {
  using namespace vssi;
  ImageView v(image);
  const uint32_t nsets = v.u32(IMG_COUNT);
  unsigned char reserved[832];
  v.bytes(IMG_RESERVED, reserved, sizeof reserved);
  // The count is limited before it sizes the vectors and the record block below.
  if (!v.ok() || nsets > VSS_MAX_SETS) return nullptr;
  // The length is multiplied out in 64 bits, so a large count cannot wrap round to a small length
  // that would pass.
  const uint32_t records = v.link(IMG_RECORDS, uint64_t{nsets} * SET_RECORD);
  const std::string where = path + " in shared memory";
  std::vector<StagedSet> sets(nsets);
  std::vector<bool> used(nsets, false);
  for (uint32_t k = 0; k < nsets && v.ok(); ++k) {
    const uint32_t rec = records + k * SET_RECORD;
    StagedSet s;
    s.number = v.u16(rec + SET_NUMBER);
    s.nranges = v.u16(rec + SET_NRANGES);
    s.max_ext_bytes = v.u16(rec + SET_MAX_EXT);
    s.name = v.text(rec + SET_NAME);
    s.description = v.text(rec + SET_DESCRIPTION);
    const uint32_t ranges = v.link(rec + SET_RANGES, uint64_t{s.nranges} * RANGE_RECORD);
    // Testing ok() in each round stops at the first failed read, so a damaged count does not fill
    // the vector with empty ranges.
    for (uint16_t j = 0; j < s.nranges && v.ok(); ++j) {
      const uint32_t at = ranges + uint32_t{j} * RANGE_RECORD;
      StagedRange sr{};
      VssRange& r = sr.r;
      r.ext_low = v.u32(at + RANGE_EXT_LOW);
      r.ext_high = v.u32(at + RANGE_EXT_HIGH);
      r.vss_low = v.u32(at + RANGE_VSS_LOW);
      r.vss_high = v.u32(at + RANGE_VSS_HIGH);
      r.intr_low = v.u32(at + RANGE_INTR_LOW);
      r.intr_high = v.u32(at + RANGE_INTR_HIGH);
      r.ext_bytes = v.u16(at + RANGE_EXT_BYTES);
      r.font = v.u16(at + RANGE_FONT);
      r.base = v.u32(at + RANGE_BASE);
      r.in_kind = v.u8(at + RANGE_IN_KIND);
      r.out_kind = v.u8(at + RANGE_OUT_KIND);
      r.in_operand = v.u32(at + RANGE_IN_OPERAND);
      r.out_operand = v.u32(at + RANGE_OUT_OPERAND);
      sr.in_formula = v.text(at + RANGE_IN_FORMULA);
      sr.out_formula = v.text(at + RANGE_OUT_FORMULA);
      s.ranges.push_back(std::move(sr));
    }
    if (!v.ok() || !stage(std::move(s), where, &sets, &used)) return nullptr;
  }
  // Catches a failure before the first round, such as a bad link to the records, where the loop
  // body never runs.
  if (!v.ok()) return nullptr;
  return build_table(sets, reserved);
}

// Puts the Unicode tables of every set into the area beside the set table.
void load_unicode_tables(const VssSetTable* t, int verbose) {
  const uint16_t* u2n = vssi::pUni2Nat;
  const uint16_t* n2u = vssi::pNat2Uni;
  for (int k = 0; k < t->nsets; ++k) {
    // For a set named "latin1" the two files are lib/unicode/latin1.U2N, read as kind 1, and
    // lib/unicode/latin1.N2U, read as kind 2.
    const std::string base = std::string("lib/unicode/") + t->sets[k]->name;
    for (int kind : {1, 2}) {
      const std::string file = base + (kind == 1 ? ".U2N" : ".N2U");
      VSSsilent(1);
      const int r = UNIread_mapping_table(file.c_str(), 1, verbose, kind);
      VSSsilent(0);
      if (r < 0) vss_error("VSSread_compiled_data", VSS_WARNING, VSS_E_OPENREAD, vssi::kse_path(file.c_str()).c_str());
    }
  }
  // Puts back the pointers noted at the top, so that reading tables for every set does not change
  // which pair is in use.
  vssi::pUni2Nat = u2n;
  vssi::pNat2Uni = n2u;
  vssi::tables_changed();
}

}  // namespace

// Returns 0 when a table has been installed and -1 on failure. An image in the area is used
// whenever one is linked, whether or not shared is set; if it turns out to be damaged, the file is
// read instead.
int VSSread_compiled_data(const char* file, int shared, int verbose) {
  std::string data, path;
  struct stat status {};
  if (!file) return -1;
  if (vssi::shm_linked()) {
    // The file must be there, but a table in the area spares reading it.
    if (!vssi::shm_locate(file, &path, &status)) return -1;
    if (const unsigned char* image = vssi::shm_find(path, status, vssi::kVssShmSets)) {
      if (VssSetTable* t = sets_from_image(image, path)) {
        vssi::is_shared |= 1;
        if (vssi::trace()) fprintf(stderr, "VSS: Found charactersets in shared memory\n");
        if (verbose) printf("VSS: characterset already loaded\n");
        install_table(t);
        return 0;
      }
      if (vssi::trace()) fprintf(stderr, "VSS: charactersets in shared memory are damaged, reading %s\n", path.c_str());
    }
    if (vssi::read_kse_file(file, &data, &path) != 0) return -1;
  } else {
    if (vssi::read_kse_file(file, &data, &path) != 0) return -1;
    // Without a linked area a shared load ends here, before anything is parsed or installed. Past
    // this point, shared therefore implies that the area is linked.
    if (shared) {
      if (verbose) printf("VSS: no shared memory available\n");
      return -1;
    }
  }
  if (verbose) printf("VSS: loading charactersets...\n");

  Cursor in(data);
  uint16_t version = in.u16();
  uint16_t nsets = in.u16();
  unsigned char reserved[832];
  in.bytes(reserved, sizeof reserved);
  std::string fn = "VSSread_compiled_data (" + path + ")";
  // One check covers all three header reads, because a failure sticks. The header takes 2 + 2 +
  // 832 = 836 bytes, and anything shorter is refused here.
  if (!in.ok()) {
    std::string what = path + ": shorter than its header";
    vss_error("VSSread_compiled_data", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
    return -1;
  }
  if (version != VSS_SET_FILE_VERSION || nsets > VSS_MAX_SETS) {
    vss_error(fn.c_str(), VSS_WARNING, 13);
    return -1;
  }
  std::vector<StagedSet> sets(nsets);
  std::vector<bool> used(nsets, false);
  for (uint16_t k = 0; k < nsets; ++k) {
    StagedSet s;
    s.number = in.u16();
    s.nranges = in.u16();
    s.max_ext_bytes = in.u16();
    s.name = in.str();
    s.description = in.str();
    // Checked before the ranges are read, so a bad number is reported as such and its ranges are
    // not parsed. If the reads have already failed, the number means nothing and the check for a
    // short file below reports it.
    if (in.ok() && s.number >= nsets) {
      vss_error(fn.c_str(), VSS_WARNING, VSS_E_BADSET, s.number, nsets - 1);
      return -1;
    }
    for (uint16_t j = 0; j < s.nranges && in.ok(); ++j) {
      // The empty braces matter: members the file does not carry, such as the compiled formulas,
      // start out null, and build_table copies them as they are.
      StagedRange sr{};
      VssRange& r = sr.r;
      r.ext_low = in.u32();
      r.ext_high = in.u32();
      r.vss_low = in.u32();
      r.vss_high = in.u32();
      r.intr_low = in.u32();
      r.intr_high = in.u32();
      r.ext_bytes = in.u16();
      r.font = in.u16();
      r.base = in.u32();
      r.in_kind = static_cast<uint8_t>(in.u16());
      r.out_kind = static_cast<uint8_t>(in.u16());
      r.in_operand = in.u32();
      r.out_operand = in.u32();
      sr.in_formula = in.str();
      sr.out_formula = in.str();
      s.ranges.push_back(std::move(sr));
    }
    if (!in.ok()) {
      std::string what =
          path + ": ends inside set " + std::to_string(k) + " (at byte " + std::to_string(data.size()) + ")";
      vss_error("VSSread_compiled_data", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
      return -1;
    }
    if (!stage(std::move(s), path, &sets, &used)) return -1;
  }
  VssSetTable* t = build_table(sets, reserved);
  if (!t) {
    vss_error("VSSread_compiled_data", VSS_WARNING, VSS_E_OPENREAD, path.c_str());
    return -1;
  }
  // Installed before the sharing steps, so a -1 from those below means only that the table was not
  // stored in the area; it stays loaded in this process.
  install_table(t);
  if (shared) {
    load_unicode_tables(t, verbose);
    if (stat(path.c_str(), &status) != 0 || vssi::shm_register(file, path, status, sets_to_image(t)) != 0) {
      const std::string what = path + " (not stored in shared memory)";
      vss_error("VSSread_compiled_data", VSS_WARNING, VSS_E_OPENREAD, what.c_str());
      return -1;
    }
    vssi::is_shared |= 1;
  }
  return 0;
}

// Writes vssi::table, the table in force, which need not be loaded_table. The sets go out in order
// of their numbers, whatever order they were read in. The whole file is built in memory first, so
// a missing set gives -1 before anything is written.
int VSSwrite_compiled_data(const char* file) {
  const VssSetTable* t = vssi::table;
  if (!file || !t) return -1;
  std::string out;
  auto u16 = [&](uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  };
  auto u32 = [&](uint32_t v) {
    // Highest byte first, to match Cursor::u32: 258 goes out as 00 00 01 02.
    for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  auto str = [&](const char* s) {
    // A null string is written as an empty one. Its terminator must still go out, or the reader
    // would take the next field for this one.
    out += s ? s : "";
    out += '\0';
  };
  u16(VSS_SET_FILE_VERSION);
  u16(static_cast<uint32_t>(t->nsets));
  // The length is given explicitly because the reserved block may contain zero bytes, which would
  // end a plain string append.
  out.append(reinterpret_cast<const char*>(t->reserved), sizeof t->reserved);
  for (int k = 0; k < t->nsets; ++k) {
    const VssCharSet* s = t->sets[k];
    if (!s) return -1;
    u16(s->number);
    u16(s->nranges);
    u16(s->max_ext_bytes);
    str(s->name);
    str(s->description);
    for (uint16_t j = 0; j < s->nranges; ++j) {
      const VssRange& r = s->ranges[j];
      u32(r.ext_low);
      u32(r.ext_high);
      u32(r.vss_low);
      u32(r.vss_high);
      u32(r.intr_low);
      u32(r.intr_high);
      u16(r.ext_bytes);
      u16(r.font);
      u32(r.base);
      u16(r.in_kind);
      u16(r.out_kind);
      u32(r.in_operand);
      u32(r.out_operand);
      str(r.in_formula);
      str(r.out_formula);
    }
  }
  return vssi::write_file(vssi::kse_path(file), out);
}

// Binary and text mode are the same on this platform.
void VSSset_binary_open_mode(AlStream*) {}
