// Regular expressions of the expression language: compiling a pattern into a
// byte form and matching it with backtracking (longest repeat first, given
// back one character at a time). The `in` operator, SQL LIKE and the query
// processor's LIKE use them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"
#include "general/lib/yy_1/yy_int.h"

// Compiled form:
//
//   OFFSET  SIZE  MEANING
//   0       1     flags: 0x01 anchored at the start (pattern began with ^)
//   1       1     number of groups
//   2       ...   elements, ended by OP_END
//
// An element is an opcode byte and its operands; the opcode's top bits mark a
// repeat: 0x80 zero or more, 0x40 counted, with the minimum (1 byte) and the
// maximum (2 bytes, low byte first, 0xFFFF for no maximum) after the operands.
//
//   OPCODE    OPERANDS        MATCHES
//   OP_END    -               end of the pattern: success
//   OP_CHR    c               the one-byte character c
//   OP_CHR4   b0 b1 b2 b3     the 4-byte character b0..b3
//   OP_DOT    -               any character
//   OP_CCL    16-byte bitmap  an ASCII character of the class
//   OP_NCCL   16-byte bitmap  any character not in the class
//   OP_BRA    n               opens group n (matches nothing)
//   OP_KET    n               closes group n (matches nothing)
//   OP_BACK   n               the text matched by group n
//   OP_EOL    -               the end of the subject

int yy_regex_error = 0;

namespace yy {
const char* loc1 = nullptr;
const char* loc2 = nullptr;
}  // namespace yy

namespace {

enum : unsigned char {
  OP_END = 1,
  OP_CHR,
  OP_CHR4,
  OP_DOT,
  OP_CCL,
  OP_NCCL,
  OP_BRA,
  OP_KET,
  OP_BACK,
  OP_EOL,
};
constexpr unsigned char kStar = 0x80;
constexpr unsigned char kCounted = 0x40;
constexpr unsigned char kOpMask = 0x3f;
constexpr unsigned kNoMax = 0xffff;
constexpr int kMaxGroups = 9;
constexpr unsigned kMaxCount = 255;
// Matching recurses once per repeated element; bounding their number bounds
// the recursion, whatever the pattern's length.
constexpr int kMaxRepeats = 1000;

int operand_bytes(unsigned char op) {
  switch (op & kOpMask) {
    case OP_CHR:
    case OP_BRA:
    case OP_KET:
    case OP_BACK: return 1;
    case OP_CHR4: return 4;
    case OP_CCL:
    case OP_NCCL: return 16;
    default: return 0;
  }
}

class PatternCompiler {
 public:
  PatternCompiler(const unsigned char* text, unsigned char* buffer, const unsigned char* end, int delimiter)
      : p_(text), ep_(buffer), end_(end), delimiter_(delimiter) {}

  // The end of the compiled form, or null with the error number in error_.
  unsigned char* run();
  int error() const { return error_; }

 private:
  bool at_end(const unsigned char* q) const { return *q == '\0' || *q == delimiter_; }
  bool room(size_t n) {
    if (static_cast<size_t>(end_ - ep_) < n) {
      error_ = 50;
      return false;
    }
    return true;
  }
  bool literal(const unsigned char* q, int len);
  bool cclass();
  bool counted();
  // Parses digits up to a backslash or a comma into *value.
  bool number(unsigned* value);

  const unsigned char* p_;
  unsigned char* ep_;
  const unsigned char* end_;
  int delimiter_;
  unsigned char* lastep_ = nullptr;  // the element a repeat would apply to
  int error_ = 0;
  int repeats_ = 0;
};

bool PatternCompiler::literal(const unsigned char* q, int len) {
  if (!room(static_cast<size_t>(len) + 1)) return false;
  lastep_ = ep_;
  *ep_++ = len == 4 ? OP_CHR4 : OP_CHR;
  std::memcpy(ep_, q, static_cast<size_t>(len));
  ep_ += len;
  return true;
}

bool PatternCompiler::cclass() {
  unsigned char map[16] = {};
  bool negate = false;
  if (*p_ == '^') {
    negate = true;
    p_++;
  }
  bool first = true;
  int previous = -1;  // the last single member: a '-' after it makes a range
  for (;;) {
    unsigned c = *p_;
    if (c == '\0' || c == '\n') {
      error_ = 49;
      return false;
    }
    if (c == ']' && !first) {
      p_++;
      break;
    }
    if (c == '\\' && p_[1] == 'n') {
      c = '\n';
      p_ += 2;
    } else if (c == '-' && !first && previous >= 0 && p_[1] != ']') {
      unsigned hi = p_[1];
      if (hi == '\\' && p_[2] == 'n') {
        hi = '\n';
        p_ += 3;
      } else {
        if (hi == '\0') {
          error_ = 49;
          return false;
        }
        if (hi > 127) {
          error_ = 10;
          return false;
        }
        p_ += 2;
      }
      for (unsigned x = static_cast<unsigned>(previous); x <= hi; x++)
        map[x >> 3] |= static_cast<unsigned char>(1u << (x & 7));
      previous = -1;
      first = false;
      continue;
    } else {
      if (c > 127) {
        error_ = 10;
        return false;
      }
      p_++;
    }
    map[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
    previous = static_cast<int>(c);
    first = false;
  }
  if (!room(17)) return false;
  lastep_ = ep_;
  *ep_++ = negate ? OP_NCCL : OP_CCL;
  std::memcpy(ep_, map, 16);
  ep_ += 16;
  return true;
}

bool PatternCompiler::number(unsigned* value) {
  unsigned v = 0;
  bool any = false;
  while (*p_ != '\\' && *p_ != ',') {
    if (*p_ < '0' || *p_ > '9') {
      error_ = 16;
      return false;
    }
    if (v < 100000) v = v * 10 + (*p_ - '0');
    any = true;
    p_++;
  }
  if (!any) {
    error_ = 16;
    return false;
  }
  if (v > kMaxCount) {
    error_ = 11;
    return false;
  }
  *value = v;
  return true;
}

// {m\}, {m,\} or {m,n\} after an element; p_ is behind the '{'.
bool PatternCompiler::counted() {
  unsigned lo = 0;
  if (!number(&lo)) return false;
  unsigned hi = lo;
  if (*p_ == ',') {
    p_++;
    if (*p_ == '\\') {
      hi = kNoMax;
    } else {
      if (!number(&hi)) return false;
      if (*p_ == ',') {
        error_ = 44;
        return false;
      }
    }
  }
  // number() stops only at a backslash or a comma; a comma is handled above.
  p_++;
  if (*p_ != '}') {
    error_ = 45;
    return false;
  }
  p_++;
  if (hi != kNoMax && lo > hi) {
    error_ = 46;
    return false;
  }
  if (!room(3)) return false;
  *lastep_ |= kCounted;
  *ep_++ = static_cast<unsigned char>(lo);
  *ep_++ = static_cast<unsigned char>(hi & 0xff);
  *ep_++ = static_cast<unsigned char>(hi >> 8);
  return true;
}

unsigned char* PatternCompiler::run() {
  unsigned char* start = ep_;
  if (!room(2)) return nullptr;
  ep_ += 2;
  start[0] = 0;
  if (at_end(p_)) {
    error_ = 41;
    return nullptr;
  }
  if (*p_ == '^') {
    start[0] |= 0x01;
    p_++;
  }
  int groups = 0;
  int open[kMaxGroups];
  int nopen = 0;
  bool closed[kMaxGroups] = {};
  for (;;) {
    if (at_end(p_)) {
      if (nopen > 0) {
        error_ = 42;
        return nullptr;
      }
      if (!room(1)) return nullptr;
      *ep_++ = OP_END;
      start[1] = static_cast<unsigned char>(groups);
      return ep_;
    }
    unsigned char c = *p_;
    if (c == '\n') {
      error_ = 36;
      return nullptr;
    }
    switch (c) {
      case '.':
        p_++;
        if (!room(1)) return nullptr;
        lastep_ = ep_;
        *ep_++ = OP_DOT;
        break;
      case '*':
        if (lastep_ == nullptr) {
          if (!literal(p_++, 1)) return nullptr;
          break;
        }
        p_++;
        if (++repeats_ > kMaxRepeats) {
          error_ = 50;
          return nullptr;
        }
        *lastep_ |= kStar;
        lastep_ = nullptr;
        break;
      case '{':
        if (lastep_ == nullptr) {
          if (!literal(p_++, 1)) return nullptr;
          break;
        }
        p_++;
        if (++repeats_ > kMaxRepeats) {
          error_ = 50;
          return nullptr;
        }
        if (!counted()) return nullptr;
        lastep_ = nullptr;
        break;
      case '$':
        if (at_end(p_ + 1)) {
          p_++;
          if (!room(1)) return nullptr;
          *ep_++ = OP_EOL;
          lastep_ = nullptr;
        } else if (!literal(p_++, 1)) {
          return nullptr;
        }
        break;
      case '[':
        p_++;
        if (!cclass()) return nullptr;
        break;
      case '(':
        p_++;
        if (groups >= kMaxGroups) {
          error_ = 43;
          return nullptr;
        }
        if (!room(2)) return nullptr;
        *ep_++ = OP_BRA;
        *ep_++ = static_cast<unsigned char>(groups);
        open[nopen++] = groups++;
        lastep_ = nullptr;
        break;
      case ')': {
        p_++;
        if (nopen == 0) {
          error_ = 42;
          return nullptr;
        }
        int n = open[--nopen];
        if (!room(2)) return nullptr;
        *ep_++ = OP_KET;
        *ep_++ = static_cast<unsigned char>(n);
        closed[n] = true;
        lastep_ = nullptr;
        break;
      }
      case '\\': {
        unsigned char next = p_[1];
        if (next == '\0' || next == '\n' || static_cast<int>(next) == delimiter_) {
          error_ = 36;
          return nullptr;
        }
        if (next >= '1' && next <= '9') {
          int n = next - '1';
          if (n >= groups || !closed[n]) {
            error_ = 25;
            return nullptr;
          }
          p_ += 2;
          if (!room(2)) return nullptr;
          lastep_ = ep_;
          *ep_++ = OP_BACK;
          *ep_++ = static_cast<unsigned char>(n);
          break;
        }
        p_++;
        if (next == 'n') {
          static const unsigned char newline = '\n';
          p_++;
          if (!literal(&newline, 1)) return nullptr;
          break;
        }
        int len = yy::char_len(p_);
        if (!literal(p_, len)) return nullptr;
        p_ += len;
        break;
      }
      default: {
        int len = yy::char_len(p_);
        if (!literal(p_, len)) return nullptr;
        p_ += len;
        break;
      }
    }
  }
}

// Backtracking alone takes time exponential in the number of repeats (k
// stars before a character that never matches try every split of the
// text). The matcher remembers every state that failed: a state is the
// element, the subject position and, when the pattern refers back to groups,
// the bounds of those groups set before the element. Groups are never
// repeated and the pattern has no alternatives, so whether the rest of the
// pattern matches from a state depends on nothing else; each state fails
// once, and the work is polynomial in the subject's length.
// A failed state of a pattern with back references: the element and the
// subject position, then the bounds of the named groups set before it.
struct StateKey {
  uint64_t words[1 + kMaxGroups];
  int count;
  bool operator==(const StateKey& other) const {
    return count == other.count && std::equal(words, words + count, other.words);
  }
};
struct StateKeyHash {
  size_t operator()(const StateKey& k) const {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < k.count; i++) h = (h ^ k.words[i]) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct Matcher {
  const char* group_start[kMaxGroups] = {};
  const char* group_end[kMaxGroups] = {};

  const unsigned char* form = nullptr;  // first element
  const char* subject = nullptr;
  // Per group that a back reference names: the element offsets of its
  // OP_BRA and OP_KET; -1 for the others.
  int referenced_bra[kMaxGroups] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  int referenced_ket[kMaxGroups] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool back_references = false;
  std::unordered_set<uint64_t> failed;                     // without back references
  std::unordered_set<StateKey, StateKeyHash> failed_with;  // with them

  void scan() {
    int bra[kMaxGroups] = {};
    int ket[kMaxGroups] = {};
    bool named[kMaxGroups] = {};
    for (const unsigned char* ep = form; (*ep & kOpMask) != OP_END;) {
      unsigned char op = *ep & kOpMask;
      if (op == OP_BRA) bra[ep[1]] = static_cast<int>(ep - form);
      if (op == OP_KET) ket[ep[1]] = static_cast<int>(ep - form);
      if (op == OP_BACK) {
        named[ep[1]] = true;
        back_references = true;
      }
      ep += 1 + operand_bytes(*ep) + ((*ep & kCounted) ? 3 : 0);
    }
    for (int n = 0; n < kMaxGroups; n++)
      if (named[n]) {
        referenced_bra[n] = bra[n];
        referenced_ket[n] = ket[n];
      }
  }

  // The key of a state in `failed_with`: the bounds of the named groups
  // that were set before the element (the start of a group opened before
  // it, the end of one closed before it).
  StateKey key(const char* lp, const unsigned char* ep) const {
    const int element = static_cast<int>(ep - form);
    StateKey k;
    k.count = 0;
    auto put = [&k](uint64_t v) { k.words[k.count++] = v; };
    put((static_cast<uint64_t>(element) << 32) | static_cast<uint64_t>(lp - subject));
    for (int n = 0; n < kMaxGroups; n++) {
      if (referenced_bra[n] < 0 || referenced_bra[n] >= element) continue;
      const bool closed = referenced_ket[n] < element;
      put((static_cast<uint64_t>(group_start[n] - subject) << 32) |
          (closed ? static_cast<uint64_t>(group_end[n] - subject) : 0xffffffffu));
    }
    return k;
  }
  uint64_t plain_key(const char* lp, const unsigned char* ep) const {
    return (static_cast<uint64_t>(ep - form) << 32) | static_cast<uint64_t>(lp - subject);
  }
  bool known_failure(const char* lp, const unsigned char* ep) const {
    return back_references ? failed_with.count(key(lp, ep)) != 0 : failed.count(plain_key(lp, ep)) != 0;
  }
  void remember_failure(const char* lp, const unsigned char* ep) {
    if (back_references)
      failed_with.insert(key(lp, ep));
    else
      failed.insert(plain_key(lp, ep));
  }
};

// Bytes of the subject that one element matches at lp, or -1.
int match_one(const char* lp, const unsigned char* ep, const Matcher& m) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(lp);
  switch (*ep & kOpMask) {
    case OP_CHR: return *s == ep[1] ? 1 : -1;
    case OP_CHR4:
      // The pattern's bytes are never 0: a shorter subject stops at its end.
      for (int i = 0; i < 4; i++)
        if (s[i] != ep[1 + i]) return -1;
      return 4;
    case OP_DOT: return *s == '\0' ? -1 : yy::char_len(s);
    case OP_CCL: return (*s != '\0' && *s < 128 && (ep[1 + (*s >> 3)] & (1u << (*s & 7)))) ? 1 : -1;
    case OP_NCCL:
      if (*s == '\0' || (*s < 128 && (ep[1 + (*s >> 3)] & (1u << (*s & 7))))) return -1;
      return yy::char_len(s);
    case OP_BACK: {
      const char* start = m.group_start[ep[1]];
      const char* end = m.group_end[ep[1]];
      if (start == nullptr || end == nullptr || end < start) return -1;
      size_t n = static_cast<size_t>(end - start);
      return std::strncmp(lp, start, n) == 0 ? static_cast<int>(n) : -1;
    }
    default: return -1;
  }
}

bool advance(const char* lp, const unsigned char* ep, Matcher& m);

// The pattern from ep on against the subject from lp on, once per state.
bool advance_once(const char* lp, const unsigned char* ep, Matcher& m) {
  if (m.known_failure(lp, ep)) return false;
  if (advance(lp, ep, m)) return true;
  // The group bounds the key holds were set before ep: advance did not
  // change them.
  m.remember_failure(lp, ep);
  return false;
}

bool advance(const char* lp, const unsigned char* ep, Matcher& m) {
  for (;;) {
    unsigned char op = *ep & kOpMask;
    switch (op) {
      case OP_END: yy::loc2 = lp; return true;
      case OP_EOL:
        if (*lp != '\0') return false;
        ep++;
        continue;
      case OP_BRA:
        m.group_start[ep[1]] = lp;
        ep += 2;
        continue;
      case OP_KET:
        m.group_end[ep[1]] = lp;
        ep += 2;
        continue;
      default: break;
    }
    const unsigned char* operands_end = ep + 1 + operand_bytes(*ep);
    if ((*ep & (kStar | kCounted)) == 0) {
      int len = match_one(lp, ep, m);
      if (len < 0) return false;
      lp += len;
      ep = operands_end;
      continue;
    }
    unsigned lo = 0;
    unsigned hi = kNoMax;
    const unsigned char* next = operands_end;
    if (*ep & kCounted) {
      lo = operands_end[0];
      hi = operands_end[1] | (operands_end[2] << 8);
      next = operands_end + 3;
    }
    // Take as many as allowed, then give them back one by one.
    std::vector<const char*> ends;
    ends.push_back(lp);
    bool empty_repeats = false;
    const char* cur = lp;
    while (hi == kNoMax || ends.size() - 1 < hi) {
      int len = match_one(cur, ep, m);
      if (len < 0) break;
      if (len == 0) {
        // An empty group text repeats without moving.
        empty_repeats = true;
        break;
      }
      cur += len;
      ends.push_back(cur);
    }
    for (size_t k = ends.size(); k-- > 0;) {
      if (k < lo && !empty_repeats) break;
      if (advance_once(ends[k], next, m)) return true;
    }
    return false;
  }
}

}  // namespace

char* yy_expr_compile_low_level(const char* text, char* buffer, const char* end, int delimiter) {
  PatternCompiler compiler(reinterpret_cast<const unsigned char*>(text), reinterpret_cast<unsigned char*>(buffer),
                           reinterpret_cast<const unsigned char*>(end), delimiter);
  unsigned char* result = compiler.run();
  yy_regex_error = compiler.error();
  if (result == nullptr) {
    yy_message("Regular expression error nr %d\n", compiler.error());
    return nullptr;
  }
  return reinterpret_cast<char*>(result);
}

int yy_expr_step(const char* subject, const char* compiled) {
  const unsigned char* form = reinterpret_cast<const unsigned char*>(compiled);
  const unsigned char* ep = form + 2;
  Matcher m;
  m.form = ep;
  m.subject = subject;
  m.scan();
  if (form[0] & 0x01) {
    if (advance_once(subject, ep, m)) {
      yy::loc1 = subject;
      return 1;
    }
    return 0;
  }
  // A pattern that begins with a plain character is tried only where the
  // subject holds it.
  int first = (*ep == OP_CHR) ? ep[1] : -1;
  for (const char* lp = subject;; lp += yy::char_len(reinterpret_cast<const unsigned char*>(lp))) {
    if ((first < 0 || static_cast<unsigned char>(*lp) == first) && advance_once(lp, ep, m)) {
      yy::loc1 = lp;
      return 1;
    }
    if (*lp == '\0') return 0;
  }
}
