// Label index files: the file header, the search of a lookup key through
// the index nodes, the choice of a size variant, and the reading of the
// chosen texts from the dump files.
#include "general/lib/al_1/labels/al_lts_idx.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/labels/al_lts_int.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/hal/hal.h"

// Resolves label keys against an open index file and fetches the texts of the labels it finds.
// al_lts_idx_read_headers must run first: it puts the section headers, the root slots and the
// number of usable lists into the shared LtsIndexState. al_lts_idx_search_label then takes one
// label at a time down the nodes, checks the stored compact key and hangs a request record on the
// list of the VRC that holds the text. al_lts_idx_read_labels_from_dump closes the index stream
// and works through the lists, one dump file per list, so no search can follow it.
// al_lts_idx_free_all releases what is left, also after a failed step.
Class* IdxFileHeaderClass = nullptr;

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_LTS_IDX";
constexpr int kZeroTracked = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;
constexpr int kWorkBuffer = 280;  // line selection works on at most this much text
// Bounds the descent in al_lts_idx_search_label and sizes its arrays of rests, so the two change
// together.
constexpr int kMaxDepth = 64;     // index levels below the root
constexpr int kRestSize = 22;

// The eight sections, in the order of the kinds.
enum Kind { VRCH, VRCD, IDXH, IDXD, LKPH, LKPD, LLBH, HLBH, KIND_COUNT };
// Names and tags are paired by position, and found_sections is read with the same index, so both
// tables must keep the order of Kind.
const char* const kKindNames[KIND_COUNT] = {"VRCHeaderSection",      "VRCDataSection",
                                            "IndexHeaderSection",    "IndexDataSection",
                                            "LookupkeyHeaderSection", "LookupkeyDataSection",
                                            "LowLabelheaderSection", "HighLabelheaderSection"};
const char* const kKindTags[KIND_COUNT] = {"vrch", "vrcd", "idxh", "idxd", "lkph", "lkpd", "llbh", "hlbh"};

// Counts successful opens only; a dump file that cannot be opened leaves it unchanged.
int64_t dump_opens = 0;

LtsTimer read_root_timer{{"ReadIdxdRootItem"}, false};
LtsTimer find_header_timer{{"FindLabelHeaderItems"}, false};
LtsTimer lkph_timer{{"read.lkph.item"}, false};
LtsTimer lkpd_timer{{"read.lkpd.item"}, false};
LtsTimer compare_timer{{"compare.compact.part"}, false};
LtsTimer select_timer{{"SelectLabelHeaderItem"}, false};
LtsTimer dump_timer{{"read_labels_from_dump"}, false};

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

SectionHeader* section(LtsIndexState* st, Kind kind) { return st->header->base.found_sections[kind]; }

// Reads `length` bytes of item `item` of a section; false when the section's
// items are smaller or the item lies past the section.
bool read_item(LtsIndexState* st, Kind kind, uint64_t item, void* destination, int32_t length) {
  // The step from item to item is the size given in the section header, not `length`. Items may
  // therefore be longer than the fields read here, and their tail is ignored; shorter items are
  // refused.
  SectionHeader* s = section(st, kind);
  if (s->item_size < length) return false;
  uint64_t offset = item * s->item_size;
  if (offset > s->data_size) return false;
  return SectionHeader_ReadItem(s, destination, static_cast<int64_t>(offset), length, st->stream) == length;
}

// A node read from idxh; false for a node the search cannot use.
bool read_node(LtsIndexState* st, uint64_t item, LtsNode* node) {
  unsigned char b[24];
  if (!read_item(st, IDXH, item, b, 24)) return false;
  node->offset = be32(b);
  node->key_bits = b[4];
  node->slot_count = be32(b + 5);
  node->slot_width = b[9];
  node->first_child = be16(b + 10);
  node->internal_limit = be16(b + 12);
  node->first_label = be32(b + 14);
  node->leaf_count = be32(b + 18);
  node->multi_line_limit = be16(b + 22);
  // The upper limit of 32 bits keeps a slot within five bytes wherever it starts, which is the
  // size of the buffer in read_slot.
  if (node->slot_count == 0 || node->slot_width == 0 || node->slot_width > 32) return false;
  // The node's whole slot array must lie inside idxd.
  uint64_t bytes = (uint64_t{node->slot_count} * node->slot_width + 7) / 8;
  // Computed in 64 bits so that large counts cannot wrap. For example, 100 slots of 12 bits take
  // 150 bytes, so with offset 1000 the section must hold at least 1150 bytes. The slot reads that
  // follow rely on this check.
  return uint64_t{node->offset} + bytes <= section(st, IDXD)->data_size;
}

// Slot s of a slot array whose bytes start at `bytes` (bit offset relative
// to `first_bit`).
uint32_t slot_value(const unsigned char* bytes, uint64_t bit, int width) {
  // Gathers the bytes from the last to the first, so that byte 0 ends up lowest, then shifts the
  // slot down and masks it. With bit 5 and width 12, three bytes are read, shifted right by 5 and
  // masked with 0xFFF. Callers pass a bit offset below 8, so at most 39 bits are needed and the
  // 64-bit value holds them.
  uint64_t v = 0;
  int n = static_cast<int>((bit + width + 7) / 8);
  for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[i];
  v >>= bit;
  return static_cast<uint32_t>(width == 32 ? v & 0xFFFFFFFFu : v & ((uint64_t{1} << width) - 1));
}

// A child node's slot, read straight from the file.
bool read_slot(LtsIndexState* st, const LtsNode& node, uint32_t slot, uint32_t* value) {
  // Slot 3 of width 12 starts at bit 36, that is in byte 4 at bit 4, and needs (4 + 12 + 7) / 8 =
  // 2 bytes. Only the root's slots are held in memory; a child's slot costs this small read.
  uint64_t bit = uint64_t{slot} * node.slot_width;
  uint64_t first = bit / 8;
  int n = static_cast<int>((bit % 8 + node.slot_width + 7) / 8);
  unsigned char b[5];
  SectionHeader* idxd = section(st, IDXD);
  if (SectionHeader_ReadItem(idxd, b, int64_t{node.offset} + static_cast<int64_t>(first), n, st->stream) != n)
    return false;
  *value = slot_value(b, bit % 8, node.slot_width);
  return true;
}

// Common form of both variant kinds: a one-line variant gets height 1 and preference 0, so the
// code after the choice need not tell them apart.
struct Variant {
  int height;
  int length;
  int preference;
  int vrc;
  uint32_t position;
  uint16_t text_length;
};

// Category of a multi-line variant: 0 fits, 1 too long only, 2 too high
// only, 3 both.
int category(const Variant& v, int h, int w) { return (v.height > h ? 2 : 0) | (v.length > w ? 1 : 0); }

// The one-line variant that fits, or -1.
int choose_one_line(const Variant* v, int n, int w, bool longer) {
  // Relies on the ascending order by length and on at least one variant. The binary search keeps
  // the longest length not above w: with lengths 5, 8, 12 and w = 10 it tries 8, keeps it, rejects
  // 12 and returns index 1.
  if (v[0].length < w) {
    int lo = 0, hi = n - 1, best = 0;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (v[mid].length == w) return mid;
      if (v[mid].length < w) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }
  // Even the shortest variant is too long here, so it is the closest one, and it is taken only
  // when the request allows longer texts.
  if (v[0].length > w) return longer ? 0 : -1;
  return 0;
}

// The multi-line variant that fits best, or -1.
int choose_multi_line(const Variant* v, int n, int h, int w, bool longer, bool higher) {
  // `current` is the best candidate so far, `k` its category, `found` whether it may be returned,
  // and `go` whether the next variant is still worth a look. The first variant sets all four, and
  // the loop then changes them variant by variant.
  int current = 0;
  int k = category(v[0], h, w);
  bool found = false, go = false;
  switch (k) {
    case 0:
      found = true;
      go = v[0].height < h || v[0].length < w;
      break;
    case 1:
      found = longer;
      go = v[0].height < h || (!longer && higher);
      break;
    case 2:
      found = higher;
      go = v[0].length < w && higher;
      break;
    default:
      found = longer && higher;
      go = v[0].height <= 2 && higher;
      break;
  }
  for (int i = 1; go && i < n; ++i) {
    const Variant& c = v[current];
    const Variant& x = v[i];
    int kv = category(x, h, w);
    bool replace = false;
    switch (kv) {
      case 0:
        // A fitting variant displaces a too long one outright, and others only if its preference
        // is not lower, so on a tie the later one wins. For a request of 2 by 20, a first variant
        // of 1 by 10 leaves room and the scan goes on; an equally preferred 2 by 20 replaces it
        // and ends the scan.
        replace = k == 1 || c.preference <= x.preference;
        go = x.height < h || x.length < w;
        break;
      case 1:
        // Among variants that are merely too long the shorter wins, and at equal length the later
        // one if its preference is at least as high.
        replace = k == 1 && longer && (x.length < c.length || (x.length == c.length && x.preference >= c.preference));
        go = x.height < h ? true : (longer ? false : higher);
        break;
      case 2:
        replace = (k == 2 && higher && x.height == c.height && x.preference >= c.preference) ||
                  (k == 1 && !longer) || (k == 3 && higher);
        // Once the current choice fits, or is an allowed too long one, a variant that is too high
        // cannot improve on it and the scan ends.
        go = (k == 0 || (k == 1 && longer) || x.length >= w) ? false : higher;
        break;
      default:
        // A variant too high and too long is never taken during the scan; it can only be chosen as
        // the first one. It merely decides whether to look further.
        go = !(k == 0 || (k == 1 && longer) || x.height > 2 || !higher);
        break;
    }
    if (replace) {
      current = i;
      k = kv;
      found = true;
    }
  }
  return found ? current : -1;
}

// Reads the variants of the found label and files a request record for the
// one that fits; false when none fits.
bool select_variant(LtsIndexState* st) {
  lts_timer_start(&select_timer);
  const LabelRequest& r = st->request;
  const int32_t i = st->label;
  const int h = r.requested_heights[i];
  const int w = r.requested_lengths[i];
  const int32_t flags = r.label_flags[i];
  const bool longer = flags & LTS_ALLOW_LONGER;
  const bool higher = flags & LTS_ALLOW_HIGHER;
  int line_mode = (flags & LTS_LINE_MODE) >> LTS_LINE_SHIFT;
  // variant_count is a single byte, so at most 255 entries are filled.
  Variant v[256];
  const int n = st->variant_count;
  bool ok = n > 0;
  for (int k = 0; ok && k < n; ++k) {
    unsigned char b[10];
    if (st->multi_line) {
      ok = read_item(st, HLBH, uint64_t{st->first_variant} + k, b, 10);
      v[k] = {b[0], b[1], b[2], b[3], be32(b + 4), be16(b + 8)};
    } else {
      ok = read_item(st, LLBH, uint64_t{st->first_variant} + k, b, 8);
      v[k] = {1, b[0], 0, b[1], be32(b + 2), be16(b + 6)};
    }
  }
  int chosen = -1;
  if (ok) chosen = st->multi_line ? choose_multi_line(v, n, h, w, longer, higher) : choose_one_line(v, n, w, longer);
  // The VRC index from the file selects a list head below, so it must lie under list_count. A
  // choice beyond it counts as not found; no second variant is tried.
  if (chosen >= 0 && static_cast<uint32_t>(v[chosen].vrc) >= st->list_count) chosen = -1;
  if (chosen < 0) {
    lts_timer_stop(&select_timer, 1);
    return false;
  }
  const Variant& c = v[chosen];
  LtsRequestRecord* rec = &st->records[i];
  // Line mode 1 on a one-line variant is handled as mode 0, so the whole text goes straight to the
  // output and height and length come from the variant.
  if (!st->multi_line && line_mode == 1) line_mode = 0;
  if (line_mode == 0) {
    r.output_heights[i] = c.height;
    r.output_lengths[i] = c.length;
    rec->line_limit = 0;
  } else {
    // The output length is not set here: the record carries a pointer to it, which is handed to
    // SelectLineFromLabel once the text has been read.
    r.output_heights[i] = 1;
    rec->line_limit = st->multi_line ? c.height : 1;
  }
  rec->position = c.position;
  rec->text_length = c.text_length;
  rec->output = lts_output(&r, i);
  rec->line_mode = static_cast<uint8_t>(line_mode);
  rec->output_length = &r.output_lengths[i];
  rec->label = i;
  // Pushed at the head, so a list runs in reverse order of the finds. Each label has one record
  // with one link, so a label may be filed only once per batch; filing it again would break the
  // chain.
  rec->next = st->lists[c.vrc];
  st->lists[c.vrc] = rec;
  lts_timer_stop(&select_timer, 1);
  return true;
}

// Also used on a partly filled array, hence the null test. Kinds that have a section belong to the
// header and are left alone.
void free_kinds(DataSectionClass** kinds) {
  for (int k = 0; k < KIND_COUNT; ++k)
    if (kinds[k] && !kinds[k]->section) mal_free(kinds[k]);
}

IdxFileHeader* read_idx(AlStream* stream, bool whole) {
  IdxFileHeader_Initialize();
  DataSectionClass* kinds[KIND_COUNT] = {};
  for (int k = 0; k < KIND_COUNT; ++k) {
    kinds[k] = DataSectionClass_New(kKindNames[k], kKindTags[k]);
    if (!kinds[k]) {
      free_kinds(kinds);
      return nullptr;
    }
  }
  StructuredFileDescription d{IdxFileHeaderClass, SectionHeaderClass, KIND_COUNT, kinds, stream};
  FileHeader* header = whole ? FileHeader_ReadStructuredFileFromStream(&d) : FileHeader_ReadHeadersFromStream(&d);
  if (!header) {
    free_kinds(kinds);
    return nullptr;
  }
  // Checked from the last kind to the first, and the first gap found ends the read, so one message
  // appears even if several sections are missing.
  for (int k = KIND_COUNT - 1; k >= 0; --k) {
    if (header->found_sections[k]) continue;
    fprintf(stderr, "Section not found: %s (\"%.4s\")\n", kKindNames[k], kKindTags[k]);
    // The kinds without a section first: the header frees the others.
    free_kinds(kinds);
    FileHeader_Destructor(header);
    mal_free(header);
    return nullptr;
  }
  // Valid because FileHeader is the first member of IdxFileHeader, so both share one address.
  return reinterpret_cast<IdxFileHeader*>(header);
}

}  // namespace

void lts_timer_start(LtsTimer* t) {
  if (!al_lts_timers()) return;
  if (!t->listed) {
    al_rtimer_add_to_list(&t->timer);
    t->listed = true;
  }
  HAL_getUnrelatedClock(&t->timer.start);
}

void lts_timer_stop(LtsTimer* t, int events) {
  // A timer not yet listed was never started, which happens when timing is switched on between
  // start and stop.
  if (!al_lts_timers() || !t->listed) return;
  al_rtimer_stop(&t->timer);
  t->timer.events += events;
}

int64_t al_lts_idx_dump_opens() { return dump_opens; }

void IdxFileHeader_Initialize() {
  // Must precede Class_New, which takes FileHeaderClass as the parent. Later calls return at the
  // test below and keep the one class object.
  StructFile_Initialize();
  if (IdxFileHeaderClass) return;
  IdxFileHeaderClass = Class_New(static_cast<int32_t>(sizeof(Class)), FileHeaderClass, "IdxFileHeader",
                                 static_cast<int32_t>(sizeof(IdxFileHeader)));
  IdxFileHeaderClass->ReadFromStream = IdxFileHeader_ReadFromStream;
}

int32_t IdxFileHeader_ReadFromStream(Object* instance, AlStream* stream) {
  auto* header = reinterpret_cast<IdxFileHeader*>(instance);
  if (FileHeader_ReadFromStream(instance, stream) < 0) return -1;
  const FileHeader& b = header->base;
  // A base header that does not qualify returns 5, the number of bytes consumed so far, while a
  // short read returns -1. Full success returns 34, which is 5 plus the 29 bytes below.
  if (memcmp(b.magic, "I0", 2) != 0 || b.header_size < 34 || b.section_count < 8 || b.section_header_size < 14)
    return 5;
  unsigned char e[29];
  if (sread_blok(e, 29, stream) != 29) return -1;
  header->extension_byte = e[0];
  // The 29 bytes divide as 1 + 14 + 2 + 12. The texts have no terminator in the file, so one is
  // added, for which the fields are a byte larger.
  memcpy(header->extension_text1, e + 1, 14);
  header->extension_text1[14] = '\0';
  memcpy(header->extension_bytes, e + 15, 2);
  memcpy(header->extension_text2, e + 17, 12);
  header->extension_text2[12] = '\0';
  return 34;
}

IdxFileHeader* IdxFileHeader_ReadHeadersFromStream(AlStream* stream) { return read_idx(stream, false); }
IdxFileHeader* IdxFileHeader_ReadStructuredFileFromStream(AlStream* stream) { return read_idx(stream, true); }

void IdxFileHeader_Free(IdxFileHeader* header) {
  if (!header) return;
  FileHeader_Destructor(&header->base);
  mal_free(header);
}

// On false, whatever was already obtained stays in the state for al_lts_idx_free_all to release.
bool al_lts_idx_read_headers(LtsIndexState* st) {
  st->header = IdxFileHeader_ReadHeadersFromStream(st->stream);
  if (!st->header) return false;
  lts_timer_start(&read_root_timer);
  bool ok = read_node(st, 0, &st->root);
  if (ok) {
    uint64_t bytes = (uint64_t{st->root.slot_count} * st->root.slot_width + 7) / 8;
    // Every search begins at the root, so its slots are kept in memory and the first step of each
    // label needs no file read.
    st->root_slots = static_cast<unsigned char*>(mal_allocater(static_cast<int32_t>(bytes), kZeroTracked, 0, nullptr));
    ok = st->root_slots && SectionHeader_ReadItem(section(st, IDXD), st->root_slots, st->root.offset,
                                                  static_cast<int32_t>(bytes), st->stream) == static_cast<int32_t>(bytes);
  }
  lts_timer_stop(&read_root_timer, 1);
  // One list per VRC the variants can name (their VRC index is a byte) and
  // the vrch section really holds.
  st->list_count = 0;
  if (ok) {
    SectionHeader* vrch = section(st, VRCH);
    // Items under 12 bytes cannot hold a VRC name, so they give no lists at all. With 17-byte
    // items, 51 bytes of data and a stated count of 5, only 3 are held and list_count becomes 3.
    uint64_t held = vrch->item_size >= 12 ? vrch->data_size / vrch->item_size : 0;
    uint64_t n = vrch->item_count < held ? vrch->item_count : held;
    st->list_count = static_cast<uint32_t>(n < 256 ? n : 256);
  }
  return ok;
}

bool al_lts_idx_search_label(LtsIndexState* st) {
  // Two quotient buffers alternate: each level splits the quotient of the one above into the other
  // buffer, and `q` marks the current one. The rests of all levels are kept for the final
  // comparison.
  char quotient[2][LOOKUPKEY_SIZE + 2];
  unsigned char rests[kMaxDepth + 2][kRestSize];
  int rest_lengths[kMaxDepth + 2];
  int pieces = 0;
  int q = 0;

  // Root: split the key, pick the slot from memory.
  LtsNode node = st->root;
  uint32_t s = BitstreamSplitDivMod(st->key, node.key_bits, node.slot_count, quotient[q], rests[pieces],
                                    &rest_lengths[pieces]);
  ++pieces;
  uint32_t v = slot_value(st->root_slots + (uint64_t{s} * node.slot_width) / 8,
                          (uint64_t{s} * node.slot_width) % 8, node.slot_width);
  // Down through child nodes while the slot names one.
  while (v >= 1 && v <= node.internal_limit) {
    if (pieces > kMaxDepth) return false;  // a loop in the index
    lts_timer_start(&find_header_timer);
    LtsNode child;
    bool ok = read_node(st, uint64_t{node.first_child} + v - 1, &child);
    if (ok) {
      s = BitstreamSplitDivMod(quotient[q], child.key_bits, child.slot_count, quotient[1 - q], rests[pieces],
                               &rest_lengths[pieces]);
      q = 1 - q;
      ++pieces;
      ok = read_slot(st, child, s, &v);
    }
    lts_timer_stop(&find_header_timer, 1);
    if (!ok) return false;
    node = child;
  }
  if (v == 0) return false;
  // Cannot go below zero, since the loop ends only with 0 or a value above the internal limit, and
  // 0 has just been returned.
  const uint64_t leaf = uint64_t{v} - 1 - node.internal_limit;
  if (leaf >= node.leaf_count) return false;
  st->multi_line = leaf < node.multi_line_limit;

  // The label's compact key.
  unsigned char item[10];
  lts_timer_start(&lkph_timer);
  bool ok = read_item(st, LKPH, uint64_t{node.first_label} + leaf, item, 10);
  lts_timer_stop(&lkph_timer, 1);
  if (!ok) return false;
  const uint32_t key_offset = be32(item);
  const int key_length = item[4];
  // The key length is one byte, so 256 bytes hold any stored key.
  unsigned char compact[256];
  lts_timer_start(&lkpd_timer);
  ok = SectionHeader_ReadItem(section(st, LKPD), compact, key_offset, key_length, st->stream) == key_length;
  lts_timer_stop(&lkpd_timer, 1);
  if (!ok) return false;

  // The pieces must spell the compact key exactly: the final quotient
  // first, then the rests from the deepest level up.
  lts_timer_start(&compare_timer);
  char head[LOOKUPKEY_SIZE + 2];
  unsigned char last[kRestSize];
  int last_length = BitstreamSplit(quotient[q], 0, head, last);
  int used = 0;
  bool match = used + last_length <= key_length && memcmp(compact + used, last, static_cast<size_t>(last_length)) == 0;
  used += last_length;
  for (int p = pieces - 1; match && p >= 0; --p) {
    match = used + rest_lengths[p] <= key_length &&
            memcmp(compact + used, rests[p], static_cast<size_t>(rest_lengths[p])) == 0;
    used += rest_lengths[p];
  }
  // The lengths must agree as well: pieces of 3, 2 and 4 bytes match only a stored key of 9 bytes,
  // not a longer one that merely begins the same.
  match = match && used == key_length;
  lts_timer_stop(&compare_timer, 1);
  if (!match) return false;
  st->first_variant = be32(item + 5);
  st->variant_count = item[9];
  return select_variant(st);
}

bool al_lts_idx_read_labels_from_dump(LtsIndexState* st) {
  lts_timer_start(&dump_timer);
  SectionHeader* vrch = section(st, VRCH);
  const uint32_t count = st->list_count;
  const uint16_t item_size = vrch->item_size;
  bool names_ok = item_size >= 12;
  unsigned char* names = nullptr;
  // The VRC names are in the index file, so they must be read before the stream is closed below.
  if (names_ok && vrch->data_size > 0) {
    names = static_cast<unsigned char*>(mal_allocater(static_cast<int32_t>(vrch->data_size), kZeroTracked, 0, nullptr));
    names_ok = names && SectionHeader_ReadItem(vrch, names, 0, static_cast<int32_t>(vrch->data_size), st->stream) ==
                            static_cast<int32_t>(vrch->data_size);
  }
  if (st->stream) sclose(st->stream);
  st->stream = nullptr;

  bool all = true;
  const LabelRequest& r = st->request;
  const bool debug = al_lts_debug();
  for (uint32_t i = 0; i < count; ++i) {
    LtsRequestRecord* rec = st->lists[i];
    // An empty list costs no file open.
    if (!rec) continue;
    AlStream* dump = nullptr;
    if (names_ok && uint64_t{i} * item_size + 12 <= vrch->data_size) {
      char path[700];
      // The name has no terminator in the section; the precision of 12 stops the copy at its end.
      snprintf(path, sizeof path, "%s/%.*s.lab", st->directory, 12,
               reinterpret_cast<const char*>(names + uint64_t{i} * item_size));
      dump = sopen_ex(path, "rb", LTS_FILE_BUFFER);
      if (dump) ++dump_opens;
    }
    for (; rec; rec = rec->next) {
      // The position is unsigned in the file but sseek takes a signed 32-bit offset, so larger
      // values are refused. If the dump file did not open, each record of its list fails here and
      // gets the default text.
      bool ok = dump && rec->position <= INT32_MAX &&
                sseek(dump, static_cast<int32_t>(rec->position), SEEK_SET) == static_cast<int32_t>(rec->position);
      int32_t length = rec->text_length;
      if (ok && rec->line_mode == 0) {
        // The text goes straight into the output field, cut to its width.
        int32_t take = length < r.output_width ? length : r.output_width;
        ok = sread_blok(rec->output, take, dump) == take;
        if (ok && take < r.output_width) memset(rec->output + take, ' ', static_cast<size_t>(r.output_width - take));
      } else if (ok) {
        char work[kWorkBuffer];
        if (length > kWorkBuffer) {
          log_mesg(kSource, __LINE__, "labeltext", LOG_WARNING,
                   "label text of %d bytes at %u in %s/%.12s.lab cut to %d bytes", length, rec->position,
                   st->directory, reinterpret_cast<const char*>(names + uint64_t{i} * item_size), kWorkBuffer);
          length = kWorkBuffer;
        }
        ok = sread_blok(work, length, dump) == length;
        if (ok)
          SelectLineFromLabel(work, length, rec->line_mode, rec->output, r.output_width, rec->line_limit,
                              rec->output_length);
      }
      if (!ok) {
        // The label keeps nothing half read: it gets its default text.
        all = false;
        lts_default_text(&r, rec->label);
        continue;
      }
      // Under the debug switch an X in the first position marks a text that came from a dump file,
      // unless the text starts with byte 0x9B, which is left intact.
      if (debug && length > 0 && r.output_width > 0 && static_cast<unsigned char>(rec->output[0]) != 0x9B)
        rec->output[0] = 'X';
    }
    if (dump) sclose(dump);
  }
  if (names) mal_free(names);
  lts_timer_stop(&dump_timer, 1);
  // False means that at least one label fell back to its default text or the names could not be
  // read; the other labels still have their texts.
  return all && names_ok;
}

// Works on a partly built state and may be repeated, as each pointer is cleared after its release.
// The records and lists are not released here.
void al_lts_idx_free_all(LtsIndexState* st) {
  if (st->stream) sclose(st->stream);
  st->stream = nullptr;
  IdxFileHeader_Free(st->header);
  st->header = nullptr;
  if (st->root_slots) mal_free(st->root_slots);
  st->root_slots = nullptr;
}
