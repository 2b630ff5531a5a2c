// Display widths of VSS characters and text, and the conversion between
// string positions and screen columns, left to right or, for right-to-left
// text of a bidirectional locale, on the field-reversed text that the
// display shows reversed.
#include <vector>

#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_bidi_int.h"
#include "logic/lib/mb/vss_int.h"

using vssi::ub;

namespace {

bool zero_width_byte(uint32_t v) { return v < 32 || v == 127 || (v >= 139 && v <= 159); }

// The width a sum counts for one character: the ISO mode rule of the sums.
int sum_width(uint32_t v) {
  if (vssi::is_iso88591) return zero_width_byte(v) ? 0 : 1;
  return VSSwc_width(v);
}

bool is_cf(uint32_t v) { return v >= VSS_CF_FIRST && v <= VSS_CF_LAST; }

// Wide form of multibyte text (a cut four-byte character ends it).
std::vector<uint32_t> widen(const char* s, int nbytes, size_t* bytes) {
  std::vector<uint32_t> w;
  size_t left = vssi::limit_of(nbytes), pos = 0;
  for (;;) {
    uint32_t wc;
    int len = vssi::take_char(ub(s) + pos, left, &wc);
    if (len <= 0) break;
    w.push_back(wc);
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  w.push_back(0);
  if (bytes) *bytes = pos;
  return w;
}

bool right_to_left(const uint32_t* wcs, int n, bool forced) {
  if (VSSbidi_ignored()) return false;
  return forced || (VSSbidi_locale() && VSSisBIDI_wcs(wcs, n));
}

// The field-reversed text with its map, and the widths of its characters in
// that order (0 for escape bytes and, with `skip_cf`, format codes).
struct Visual {
  std::vector<uint32_t> text;
  std::vector<int> map, widths;
  int total = 0;
  Visual(const uint32_t* wcs, int n, bool skip_cf) : text(static_cast<size_t>(n) + 1), map(static_cast<size_t>(n) + 1) {
    int m = VSSfield_reverse_vsswcs(text.data(), wcs, n, map.data());
    widths.resize(static_cast<size_t>(m));
    vssi::EscWalk walk;
    for (int k = 0; k < m; ++k) {
      uint32_t v = text[static_cast<size_t>(k)];
      bool skip = walk.escape(v) || (skip_cf && is_cf(v));
      widths[static_cast<size_t>(k)] = skip ? -1 : sum_width(v);
      if (!skip) total += widths[static_cast<size_t>(k)];
    }
  }
  int size() const { return static_cast<int>(widths.size()); }
};

}  // namespace

int VSSwc_width(uint32_t v) {
  if (v < 256) {
    if ((v >= 32 && v <= 126) || v >= 160 || (v >= VSS_LDC_FIRST && v <= VSS_LDC_LAST)) return 1;
    return 0;
  }
  if (const VssRange* r = vss_find_out_range(v)) {
    if (vssi::kw_mode()) return r->ext_bytes;
    // A font the list does not have (reported) still takes a cell.
    const VssFont* f = VSSsetinfo(r->font);
    return f ? f->width : 1;
  }
  if (VSSis_placeholder(v)) return 1;
  vss_error("VSSwc_width", VSS_WARNING, VSS_E_VSSCONV, v);
  return 0;
}

int VSSmb_width(const char* p) { return VSSwc_width(VSSmbs2wc(p)); }

int VSSwcs_width(const uint32_t* wcs) {
  int sum = 0;
  vssi::EscWalk walk;
  for (; *wcs; ++wcs)
    if (!walk.escape(*wcs)) sum += sum_width(*wcs);
  return sum;
}

int VSSmbs_width_n(const char* s, int nbytes) {
  const unsigned char* p = ub(s);
  size_t left = vssi::limit_of(nbytes), pos = 0;
  int sum = 0;
  // Printable ASCII takes one column a byte in every mode and starts no
  // escape sequence: a leading run of it is counted without the walk.
  while (left > 0 && p[pos] >= 32 && p[pos] <= 126) {
    ++sum;
    ++pos;
    --left;
  }
  vssi::EscWalk walk;
  while (left > 0 && p[pos] != 0) {
    if (walk.escape(p[pos])) {
      ++pos;
      --left;
      continue;
    }
    uint32_t wc;
    int len = vssi::take_char(p + pos, left, &wc);
    if (len <= 0) break;
    sum += sum_width(wc);
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  return sum;
}

int VSSmbs_width(const char* s) { return VSSmbs_width_n(s, VSS_NOLIMIT); }

int VSSwcs_scrpos(const uint32_t* wcs, int pos, uint16_t* widths, int flags) {
  if (pos < 0) return -1;
  int n = VSSwclen(wcs);
  if (!right_to_left(wcs, n, (flags & VSS_SCRPOS_RTL) != 0)) {
    int column = 0;
    vssi::EscWalk walk;
    for (int i = 0; i < n && i < pos; ++i) {
      int w = walk.escape(wcs[i]) ? 0 : sum_width(wcs[i]);
      if (widths) widths[i] = static_cast<uint16_t>(w);
      column += w;
    }
    if (pos < n) return column;
    return (flags & VSS_SCRPOS_PAST) ? column + (pos - n) : -1;
  }
  // The display shows the field-reversed text reversed again.
  Visual v(wcs, n, false);
  int before = 0, found = -1;
  for (int k = 0; k < v.size(); ++k) {
    int w = v.widths[static_cast<size_t>(k)] < 0 ? 0 : v.widths[static_cast<size_t>(k)];
    int source = v.map[static_cast<size_t>(k)];
    if (widths) widths[source] = static_cast<uint16_t>(w);
    if (source == pos) found = before;
    before += w;
  }
  return found < 0 ? -1 : v.total - found - 1;
}

int VSSwcs_strpos(const uint32_t* wcs, int column) {
  if (column < 0) return -1;
  int n = VSSwclen(wcs);
  if (!right_to_left(wcs, n, false)) {
    int sum = 0;
    vssi::EscWalk walk;
    for (int i = 0; i < n; ++i) {
      if (walk.escape(wcs[i]) || is_cf(wcs[i])) continue;
      sum += sum_width(wcs[i]);
      if (sum > column) return i;
    }
    return -1;
  }
  Visual v(wcs, n, true);
  if (column >= v.total) return -1;
  int mirrored = v.total - column - 1, before = 0;
  for (int k = 0; k < v.size(); ++k) {
    int w = v.widths[static_cast<size_t>(k)];
    if (w < 0) continue;
    if (before >= mirrored) return v.map[static_cast<size_t>(k)];
    before += w;
  }
  return -1;
}

int VSSmbs_scrpos(const char* s, int nbytes, int pos) {
  std::vector<uint32_t> w = widen(s, nbytes, nullptr);
  return VSSwcs_scrpos(w.data(), pos, nullptr, 0);
}

int VSSmbs_strpos(const char* s, int nbytes, int column) {
  size_t bytes = 0;
  std::vector<uint32_t> w = widen(s, nbytes, &bytes);
  int r = VSSwcs_strpos(w.data(), column);
  if (r >= 0 || column < 0) return r;
  // Within a field the text may be followed by room that still holds
  // positions: one a column beyond the text's width.
  int total = 0;
  vssi::EscWalk walk;
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (!walk.escape(w[i]) && !is_cf(w[i])) total += sum_width(w[i]);
  if (column < total) return -1;
  size_t limit = vssi::limit_of(nbytes);
  size_t room = limit == SIZE_MAX ? 0 : limit - bytes;
  size_t beyond = static_cast<size_t>(column - total);
  if (beyond >= room) return -1;
  return static_cast<int>(w.size() - 1 + beyond);
}
