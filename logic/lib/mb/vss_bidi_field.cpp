// Reversal of VSS text for right-to-left display: the plain reversal by
// characters, the field reversal that keeps left-to-right runs readable once
// the display reverses the whole field, the tests for right-to-left
// characters and the bidi-ignore switch of the position functions.
#include <cstring>
#include <vector>

#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_bidi_int.h"
#include "logic/lib/mb/vss_int.h"

using vssi::ub;

namespace {

bool ignored = false;

constexpr int kMaxFormatCodes = 256;

bool is_cf(uint32_t v) { return v >= VSS_CF_FIRST && v <= VSS_CF_LAST; }

// A piece of multibyte text that moves as a whole.
struct Unit {
  size_t start, len;
  bool format_code;
};

}  // namespace

char* VSSreverse_vssmbs(char* dst, const char* src, int nbytes) {
  const unsigned char* s = ub(src);
  size_t left = vssi::limit_of(nbytes), pos = 0;
  std::vector<Unit> units;
  std::vector<unsigned char> codes;  // format codes in source order
  bool too_many = false;
  vssi::EscWalk walk;
  while (left > 0 && s[pos] != 0) {
    unsigned char c = s[pos];
    int e = walk.step(c);
    if (e != 0) {
      // ESC starts a sequence; the bytes after it belong to the same piece.
      if (e == 1 || units.empty())
        units.push_back({pos, 1, false});
      else
        ++units.back().len;
      ++pos;
      --left;
      continue;
    }
    if (c == VSS_LEAD) {
      // A four-byte character, or what is left of one, keeps its order.
      size_t len = 1;
      while (len < 4 && len < left && s[pos + len] != 0) ++len;
      units.push_back({pos, len, false});
      pos += len;
      left -= len;
      continue;
    }
    bool cf = is_cf(c);
    if (cf) {
      if (codes.size() < kMaxFormatCodes) {
        codes.push_back(c);
      } else {
        if (!too_many) vss_error("VSSreverse_vssmbs", VSS_WARNING, VSS_E_CODES, kMaxFormatCodes);
        too_many = true;
        cf = false;
      }
    }
    units.push_back({pos, 1, cf});
    ++pos;
    --left;
  }
  size_t out = 0, next_code = 0;
  for (size_t k = units.size(); k-- > 0;) {
    const Unit& u = units[k];
    if (u.format_code) {
      dst[out++] = static_cast<char>(codes[next_code++]);
    } else {
      memmove(dst + out, src + u.start, u.len);
      out += u.len;
    }
  }
  dst[out] = 0;
  return dst + out;
}

// Leading blanks stay in front and trailing blanks at the end. Between them,
// right-to-left characters, format codes, line-drawing characters and the
// bytes of escape sequences keep their order, and every run of other
// characters (left-to-right text with blanks inside it) is reversed; blanks
// after such a run stay after it.
int VSSfield_reverse_vsswcs(uint32_t* dst, const uint32_t* src, int count, int* map) {
  size_t n = 0, limit = count < 0 ? 0 : static_cast<size_t>(count);
  while (n < limit && src[n] != 0) ++n;
  std::vector<char> fixed(n), blank(n);
  vssi::EscWalk walk;
  for (size_t i = 0; i < n; ++i) {
    bool esc = walk.escape(src[i]);
    fixed[i] = esc || vssi::is_ldc_or_cf(src[i]) || VSSisBIDI_wc(src[i]);
    blank[i] = !esc && src[i] == ' ';
  }
  size_t out = 0;
  auto emit = [&](size_t i) {
    dst[out] = src[i];
    if (map) map[out] = static_cast<int>(i);
    ++out;
  };
  size_t lead = 0, tail = n;
  while (lead < n && blank[lead]) emit(lead++);
  while (tail > lead && blank[tail - 1]) --tail;
  for (size_t i = lead; i < tail;) {
    if (fixed[i] || blank[i]) {
      emit(i++);
      continue;
    }
    size_t last = i;
    for (size_t j = i; j < tail && !fixed[j]; ++j)
      if (!blank[j]) last = j;
    for (size_t k = last + 1; k-- > i;) emit(k);
    i = last + 1;
  }
  for (size_t i = tail; i < n; ++i) emit(i);
  return static_cast<int>(out);
}

int VSSfield_reverse_vssmbs(char* dst, const char* src, int nbytes) {
  const unsigned char* s = ub(src);
  size_t left = vssi::limit_of(nbytes), pos = 0;
  std::vector<uint32_t> wide;
  while (left > 0 && s[pos] != 0) {
    uint32_t wc;
    int len = vssi::take_char(s + pos, left, &wc);
    if (len < 0) {  // the bytes of a cut four-byte character, one by one
      wc = s[pos];
      len = 1;
    }
    wide.push_back(wc);
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  std::vector<uint32_t> reversed(wide.size() + 1);
  int n = VSSfield_reverse_vsswcs(reversed.data(), wide.data(), static_cast<int>(wide.size()), nullptr);
  size_t out = 0;
  for (int k = 0; k < n; ++k) out += static_cast<size_t>(VSSwc2mbs(dst + out, reversed[static_cast<size_t>(k)]));
  dst[out] = 0;
  return static_cast<int>(out);
}

int old_VSSisBIDI_wc(uint32_t wc) { return wc >= 224 && wc <= 250 ? 1 : 0; }

int VSSisBIDI_wc(uint32_t wc) {
  if (vssi::old_bidi) return old_VSSisBIDI_wc(wc);
  if (wc < 128 || vssi::is_ldc_or_cf(wc)) return 0;
  VssCharSet* set = nullptr;
  if (vss_find_vss(wc, &set, nullptr) < 0 || !set) return 0;
  return set->bidi ? 1 : 0;
}

int VSSisBIDI_wcs(const uint32_t* wcs, int count) {
  vssi::EscWalk walk;
  for (int k = 0; k < count && wcs[k] != 0; ++k)
    if (!walk.escape(wcs[k]) && VSSisBIDI_wc(wcs[k])) return 1;
  return 0;
}

int old_VSSisBIDI_wcs(const uint32_t* wcs, int count) {
  for (int k = 0; k < count && wcs[k] != 0; ++k)
    if (old_VSSisBIDI_wc(wcs[k])) return 1;
  return 0;
}

namespace {

// Walks the characters of multibyte text (escape bytes left out) until
// `test` says yes.
template <typename Test>
int any_character(const char* s, int nbytes, bool single_bytes_only, Test test) {
  const unsigned char* p = ub(s);
  size_t left = vssi::limit_of(nbytes), pos = 0;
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
    if ((len == 1 || !single_bytes_only) && test(wc)) return 1;
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  return 0;
}

}  // namespace

int VSSisBIDI(const char* s, int nbytes) { return any_character(s, nbytes, false, VSSisBIDI_wc); }
int old_VSSisBIDI(const char* s, int nbytes) { return any_character(s, nbytes, true, old_VSSisBIDI_wc); }

void VSSbidi_ignore_on() { ignored = true; }
void VSSbidi_ignore_off() { ignored = false; }
int VSSbidi_ignored() { return ignored ? 1 : 0; }
