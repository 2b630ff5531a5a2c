// The bidirectional class table of the current locale and the reordering of
// VSS text into visual order by the classic steps of the Unicode
// bidirectional algorithm, as the display uses it when unicode_l2d is set.
//
// Levels here start from a bottom level of 1: a paragraph runs right to
// left. Escape sequences and format codes stay at level 0, where nothing is
// reversed, so they keep their places.
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_bidi_int.h"
#include "logic/lib/mb/vss_int.h"

namespace {

// Counting on from VSS_BIDI_L = 0 gives these short names the same numbers as the VSS_BIDI_
// constants. The order must also match kClassNames, which the trace indexes by class.
enum { L = VSS_BIDI_L, R, EN, ES, ET, AN, CS, B, SS, WS, ON };
constexpr int kNone = -1;  // no direction, no override
constexpr int kMaxLevel = 15;
constexpr int kStackDepth = 32;

const char* const kClassNames[] = {"L", "R", "EN", "ES", "ET", "AN", "CS", "B", "SS", "WS", "ON"};

// class_in searches this table by halving, so the ranges must stay ascending and must not overlap.
// Gaps need no entry, because a value in no range reads as ON: '(' (0x28) falls between 0x26 and
// 0x2B. No entry here gives AN or B; those classes can only come from a font's bidi field.
const std::vector<vssi::BidiRange> kDefaultTable = {
    {0x09, 0x09, SS},
    {0x20, 0x20, WS},
    {0x23, 0x25, ET},
    {0x26, 0x26, L},
    {0x2B, 0x2B, ET},
    {0x2C, 0x2C, CS},
    {0x2D, 0x2D, ET},
    {0x2E, 0x2F, ES},
    {0x30, 0x39, EN},
    {0x3A, 0x3A, CS},
    {0x40, 0x5A, L},
    {0x61, 0x7A, L},
    {0x80, 0x9F, SS},
    {0xA0, 0xA0, WS},
    {0xA2, 0xA5, ET},
    {0xB0, 0xB1, EN},
    {0xB9, 0xB9, EN},
    {0xC0, 0xD6, L},
    {0xD8, 0xF6, L},
    {0xF8, 0xFF, L},
    {0x9B212121, 0x9B217E7E, L},
    {0x9B2321A1, 0x9B2321DF, L},
    {0x9B25A1A1, 0x9B25FEFE, L},
    {0x9B27A140, 0x9B27F9D5, L},
    {0x9B3021E0, 0x9B3021FA, R},
};

// Starts as a copy of the default so that lookups work before VSSbidi_init has run. It must stay
// below kDefaultTable, since objects in one source file are initialized in order of definition.
std::vector<vssi::BidiRange> class_table = kDefaultTable;
bool built_table = false;  // the table is the one built for the locale

// Binary search over the half-open span [lo, hi). An empty table gives ON for every value.
int class_in(const std::vector<vssi::BidiRange>& t, uint32_t v) {
  size_t lo = 0, hi = t.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (v < t[mid].low)
      hi = mid;
    else if (v > t[mid].high)
      lo = mid + 1;
    else
      return t[mid].cls;
  }
  return ON;
}

// Embedding stack of {level, override class}.
struct Stack {
  int level[kStackDepth];
  int over[kStackDepth];
  int top = 0;
  void start(int bottom) {
    top = 0;
    level[0] = bottom;
    over[0] = kNone;
  }
  // Direction 1 pushes the least even level above the top, 0 the least odd
  // one; above 15 the top entry is pushed again.
  void push(int direction) {
    // A full stack ignores the push, so top never passes the last slot.
    if (top + 1 >= kStackDepth) return;
    int l = level[top] + 1;
    // l starts one above the top level and moves one further when its parity does not fit the
    // direction. From level 1, direction 1 gives 2 and direction 0 gives 3; from level 0 they give
    // 2 and 1.
    if ((l % 2 == 0) != (direction == 1)) ++l;
    if (l > kMaxLevel) {
      level[top + 1] = level[top];
      over[top + 1] = over[top];
    } else {
      level[top + 1] = l;
      over[top + 1] = kNone;
    }
    ++top;
  }
};

bool is_cf(uint32_t v) { return v >= VSS_CF_FIRST && v <= VSS_CF_LAST; }

// Direction of the next strong character after i: 1 for R; 0 for L,
// another B or the end of the text.
int next_direction(const int* cls, int i, int n) {
  for (int j = i + 1; j < n; ++j) {
    if (cls[j] == R) return 1;
    if (cls[j] == L || cls[j] == B) return 0;
  }
  return 0;
}

// The label is part of the format of element 0 only, so an empty text prints blank lines without
// labels.
void print(const char* step, const uint32_t* values, const int* cls, const int* lvl, int n) {
  fprintf(stderr, "%s\n", step);
  for (int i = 0; i < n; ++i) fprintf(stderr, i ? " %X" : "Text  : %X", values[i]);
  fprintf(stderr, "\n");
  for (int i = 0; i < n; ++i) fprintf(stderr, i ? " %d" : "Levels: %d", lvl[i]);
  fprintf(stderr, "\n");
  for (int i = 0; i < n; ++i)
    fprintf(stderr, i ? " %s" : "Class : %s", cls[i] >= 0 && cls[i] <= ON ? kClassNames[cls[i]] : "?");
  fprintf(stderr, "\n");
}

void resolve_explicit_levels(const uint32_t* values, int* cls, int* lvl, const bool* esc, int n) {
  Stack stack;
  stack.start(1);
  for (int i = 0; i < n; ++i) {
    if (esc[i]) {
      // Class SS keeps this level at 0 to the end: no later step raises an SS character, and
      // neutrals next to it do not take a direction from it. bidi_reorder moves nothing below
      // level 1, so the bytes of a sequence stay together and in order.
      lvl[i] = 0;
      cls[i] = SS;
    } else if (is_cf(values[i])) {
      lvl[i] = 0;
    } else if (cls[i] == B) {
      // Each separator restarts the stack from the text that follows it. If R comes next, d is 1
      // and the following characters get level 2; otherwise d is 0 and they get level 1. Text
      // before the first separator has level 1 from the start call above.
      int d = next_direction(cls, i, n);
      lvl[i] = d;
      stack.start(d);
      stack.push(d);
    } else {
      lvl[i] = stack.level[stack.top];
      if (stack.over[stack.top] != kNone) cls[i] = stack.over[stack.top];
    }
  }
}

bool separator_neighbour(int c) { return c == L || c == R || c == ES || c == CS || c == WS || c == ON; }

// Works in place from left to right. Separators go first, so that "1.2" is already one EN run when
// the terminators look at their neighbours. Only a single separator joins two numbers: in "1..2"
// each dot has another ES beside it, and both end as ON.
void resolve_weak_type(int* cls, int n) {
  // change_euro_numbers: nothing to change without Arabic letters.
  // change_seperators
  for (int i = 1; i + 1 < n; ++i) {
    if (cls[i] == ES && cls[i - 1] == EN && cls[i + 1] == EN)
      cls[i] = EN;
    else if (cls[i] == CS && cls[i - 1] == EN && cls[i + 1] == EN)
      cls[i] = EN;
    else if (cls[i] == CS && cls[i - 1] == AN && cls[i + 1] == AN)
      cls[i] = AN;
  }
  // change_terminators: runs of ET with a class on both sides.
  for (int i = 0; i < n;) {
    if (cls[i] != ET) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && cls[j] == ET) ++j;
    // A run that touches either end of the text keeps ET here and becomes ON in the last loop.
    if (i > 0 && j < n) {
      int p = cls[i - 1], q = cls[j], to = ET;
      // The two ON cases are tested before the EN case, so their order matters. With the default
      // table, a blank before "$5" turns the '$' into ON, while a tab (SS) before it lets the '$'
      // join the number as EN.
      if (separator_neighbour(p) && q == EN)
        to = ON;
      else if (p == EN && separator_neighbour(q))
        to = ON;
      else if (p == EN || q == EN)
        to = EN;
      for (int k = i; k < j; ++k) cls[k] = to;
    }
    i = j;
  }
  // Has to come last, because the loop above still looks for ET. Afterwards WS and ON are the only
  // neutrals left for resolve_neutrals to collect.
  for (int i = 0; i < n; ++i)
    if (cls[i] == ES || cls[i] == ET || cls[i] == CS) cls[i] = ON;
}

// Gives each run of WS and ON the direction of its surroundings. last_strong is taken only from
// characters that were L or R on entry, since the loop jumps over the runs it fills.
void resolve_neutrals(int* cls, const int* lvl, int n) {
  int last_strong = kNone;  // last L or R before i
  for (int i = 0; i < n;) {
    if (cls[i] != WS && cls[i] != ON) {
      if (cls[i] == L || cls[i] == R) last_strong = cls[i];
      ++i;
      continue;
    }
    int j = i;
    while (j < n && (cls[j] == WS || cls[j] == ON)) ++j;
    int embedding = lvl[i] % 2 == 0 ? L : R;
    // The direction a neighbour lends to the run: the ends of the text count as the embedding
    // direction, AN as R, and EN as the last strong character before the run, even when the number
    // stands after it. B, SS and the rest lend none.
    auto side = [&](int at) {
      if (at < 0 || at >= n) return embedding;
      switch (cls[at]) {
        case L:
        case R: return cls[at];
        case AN: return static_cast<int>(R);
        case EN: return last_strong != kNone ? last_strong : embedding;
        default: return kNone;
      }
    };
    // At level 1, a blank between two L becomes L, and one between L and R becomes R, the
    // embedding direction. A blank between two SS stays WS, but between SS and L the sides differ
    // and it becomes R.
    int before = side(i - 1), after = side(j);
    int to;
    if (before == after)
      to = before;  // kNone for both: the run keeps its class
    else
      to = embedding;
    if (to != kNone)
      for (int k = i; k < j; ++k) cls[k] = to;
    i = j;
  }
}

// Raises text that runs against its level. At level 1, R stays while L, EN and AN go to 2; at
// level 2, L stays, R goes to 3 and AN to 4. An EN run on an even level rises by 2 only if
// something follows it and no L stands directly before it.
void resolve_implicit_levels(const int* cls, int* lvl, int n) {
  for (int i = 0; i < n;) {
    if (lvl[i] % 2 == 0) {
      if (cls[i] == EN) {
        int j = i;
        while (j < n && cls[j] == EN && lvl[j] % 2 == 0) ++j;
        bool raise = j < n && (i == 0 || cls[i - 1] != L);
        if (raise)
          for (int k = i; k < j; ++k) lvl[k] += 2;
        i = j;
        continue;
      }
      if (cls[i] == R)
        lvl[i] += 1;
      else if (cls[i] == AN)
        lvl[i] += 2;
    } else if (cls[i] == L || cls[i] == EN || cls[i] == AN) {
      lvl[i] += 1;
    }
    ++i;
  }
  for (int i = 0; i < n; ++i)
    if (lvl[i] > kMaxLevel) lvl[i] = kMaxLevel;
}

uint32_t mirrored(uint32_t v) {
  switch (v) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return v;
  }
}

// Counts the characters of VSS text and fills the arrays when given.
int split(const char* src, size_t left, uint32_t* values, bool* esc) {
  // Called twice by VSSbidi_reverse_vssmbs, first to size the arrays and then to fill them, so
  // both calls must take the same path through the text. Pass both arrays or neither.
  const unsigned char* s = vssi::ub(src);
  vssi::EscWalk walk;
  size_t pos = 0;
  int n = 0;
  while (left > 0 && s[pos] != 0) {
    uint32_t v = s[pos];
    size_t len = 1;
    // The walker sees the byte before it is tried as a lead byte, so a 0x9B inside an escape
    // sequence stays a single byte. A lead byte that take_char cannot decode is also kept as one.
    bool e = walk.escape(v);
    if (!e && v == VSS_LEAD) {
      uint32_t wc;
      int k = vssi::take_char(s + pos, left, &wc);
      if (k > 0) {
        v = wc;
        len = 4;
      }
    }
    if (values) {
      values[n] = v;
      esc[n] = e;
    }
    ++n;
    pos += len;
    left -= len;
  }
  return n;
}

}  // namespace

namespace vssi {

int EscWalk::step(uint32_t value) { return esc_seq(value < 256 ? static_cast<int>(value) : 0xFF, &state, &count); }

// The reference stays valid, but VSSbidi_init replaces the elements, so keep no iterators across a
// locale change.
const std::vector<BidiRange>& bidi_table() { return class_table; }

void bidi_weak_types(int* cls, int n) { resolve_weak_type(cls, n); }

void bidi_levels(const uint32_t* values, int* cls, int* lvl, const bool* esc, int n, bool trace) {
  resolve_explicit_levels(values, cls, lvl, esc, n);
  if (trace) print("after resolve_explicit_levels", values, cls, lvl, n);
  resolve_weak_type(cls, n);
  if (trace) print("after resolve_weak_type", values, cls, lvl, n);
  resolve_neutrals(cls, lvl, n);
  if (trace) print("after resolve_neutrals", values, cls, lvl, n);
  resolve_implicit_levels(cls, lvl, n);
  if (trace) print("after resolve_implicit_levels", values, cls, lvl, n);
  // The separators get their final level only now, when neutrals have become L or R and count as
  // strong in the search. The trace shows these levels first after the reordering.
  for (int i = 0; i < n; ++i)
    if (cls[i] == B) lvl[i] = next_direction(cls, i, n);
}

void bidi_reorder(uint32_t* values, int* cls, int* lvl, int* index, int n) {
  // One above kMaxLevel means that no odd level was found; levels are at most 15, so the loop
  // below then does nothing.
  int highest = 0, lowest_odd = kMaxLevel + 1;
  for (int i = 0; i < n; ++i) {
    if (lvl[i] > highest) highest = lvl[i];
    if (lvl[i] % 2 == 1 && lvl[i] < lowest_odd) lowest_odd = lvl[i];
  }
  // For "A12B" with levels 1 2 2 1, the pass at level 2 gives "A21B" and the pass at level 1 gives
  // "B12A": the letters are reversed and the number still reads forwards.
  for (int level = highest; level >= lowest_odd; --level) {
    for (int i = 0; i < n;) {
      if (lvl[i] < level) {
        ++i;
        continue;
      }
      int j = i;
      while (j < n && lvl[j] >= level) ++j;
      for (int a = i, b = j - 1; a < b; ++a, --b) {
        std::swap(values[a], values[b]);
        std::swap(cls[a], cls[b]);
        std::swap(lvl[a], lvl[b]);
        if (index) std::swap(index[a], index[b]);
      }
      // A bracket is mirrored once for each reversal it takes part in, so at level 1 it flips and
      // at level 2 it flips twice and looks as before. The levels are used up: after the call they
      // no longer hold the embedding levels.
      for (int k = i; k < j; ++k) {
        values[k] = mirrored(values[k]);
        --lvl[k];
      }
      i = j;
    }
  }
}

}  // namespace vssi

int VSSbidi_class(uint32_t wc) { return class_in(class_table, wc); }

void VSSbidi_init() {
  vssi::tables_changed();
  if (vssi::kw_mode()) return;
  // Going back to the default first keeps a table built for an earlier locale from lasting into
  // one that builds none.
  class_table = kDefaultTable;
  built_table = false;
  const VssLocale* l = VSSget_locale();
  if (VSSbidi_locale() && l->internal_factor != 4) {
    // Classes of the values 1 to 255 from the fonts of the external
    // characters; runs of equal class become ranges (ON runs and a run that
    // reaches 255 are left out).
    std::vector<vssi::BidiRange> built;
    int run_class = kNone;
    uint32_t run_low = 0;
    auto close = [&](uint32_t high) {
      // ON runs can be dropped because class_in returns ON for gaps. A built table has no ranges
      // from 256 up, so those values read as ON too.
      if (run_class != kNone && run_class != ON && high != 255) built.push_back({run_low, high, run_class});
    };
    for (uint32_t v = 1; v <= 255; ++v) {
      int font = 1;
      if (!vssi::is_iso88591)
        if (const VssRange* r = vssi::range_of_ext(vssi::curset, v)) font = r->font;
      const VssFont* f = font >= 1 && font <= vssi::font_count() ? VSSsetinfo(font) : nullptr;
      // A font without a class of its own (-1) leaves the value to the default table, so digits in
      // such a font still form the range 0x30 to 0x39 as EN.
      int c = f && f->bidi != -1 ? f->bidi : class_in(kDefaultTable, v);
      if (c != run_class) {
        close(v - 1);
        run_class = c;
        run_low = v;
      }
    }
    close(255);
    class_table = std::move(built);
    built_table = true;
  }
  if (vssi::trace()) {
    fprintf(stderr, "Bidicategory for %s\n", built_table ? "Constructed table for BIDI" : "Default");
    for (const vssi::BidiRange& r : class_table)
      fprintf(stderr, "From: %08x to: %08x cat=%2s\n", r.low, r.high, kClassNames[r.cls]);
  }
}

// The source is read completely before the first byte of dst is written, and the failure path uses
// memmove, so dst may be the same buffer as src. Both paths add a terminator, for which dst needs
// room.
int VSSbidi_reverse_vssmbs(int32_t pool, char* dst, const char* src, int nbytes) {
  size_t left = vssi::limit_of(nbytes);
  int n = split(src, left, nullptr, nullptr);
  size_t src_len = 0;
  while (src_len < left && src[src_len] != 0) ++src_len;
  // One block for the four working arrays.
  size_t bytes = static_cast<size_t>(n) * (sizeof(uint32_t) + 2 * sizeof(int) + sizeof(bool)) + 16;
  void* block = bytes <= INT32_MAX
                    ? mal_allocater(static_cast<int32_t>(bytes), MAL_ID_POOL | MAL_TRACKED, pool, nullptr)
                    : nullptr;
  if (!block) {
    vss_error("VSSbidi_reverse_vssmbs", VSS_WARNING, VSS_E_TOOSMALL, n, nbytes);
    memmove(dst, src, src_len);
    dst[src_len] = 0;
    return -1;
  }
  // The bool array comes last so that the wider arrays before it stay aligned without padding. The
  // 16 extra bytes keep the request above zero, so an empty text takes the normal path and returns
  // 0.
  auto* values = static_cast<uint32_t*>(block);
  int* cls = reinterpret_cast<int*>(values + n);
  int* lvl = cls + n;
  bool* esc = reinterpret_cast<bool*>(lvl + n);
  split(src, left, values, esc);
  bool trace = vssi::trace();
  if (trace) fprintf(stderr, "Input : %.*s\n", static_cast<int>(src_len), src);
  // Escape bytes are looked up as well, but resolve_explicit_levels replaces their class with SS.
  for (int i = 0; i < n; ++i) cls[i] = class_in(class_table, values[i]);
  vssi::bidi_levels(values, cls, lvl, esc, n, trace);
  vssi::bidi_reorder(values, cls, lvl, nullptr, n);
  if (trace) print("after reorder_resolved_levels", values, cls, lvl, n);
  size_t out = 0;
  for (int i = 0; i < n; ++i) {
    // Escape bytes are single bytes even where their value is 0x9B.
    if (values[i] < 256) {
      dst[out++] = static_cast<char>(values[i]);
    } else {
      out += static_cast<size_t>(VSSwc2mbs(dst + out, values[i]));
    }
  }
  dst[out] = 0;
  if (trace) fprintf(stderr, "Output: %s\n", dst);
  mal_free(block);
  return static_cast<int>(out);
}
