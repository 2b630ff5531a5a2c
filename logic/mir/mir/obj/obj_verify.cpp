// Verification of an object's code at load, so that the instruction loop
// may trust it: one pass over the code section decodes it into instructions
// as the loop executes them, with every function (its SUB_TEXT, body and
// trailer) on instruction boundaries, and checks every operand against its
// table (a symbol the running code can see, a function, a built-in, a real
// constant, a string constant), every branch against the instruction starts
// of the branching function and every relative call against the entries.
//
// The code is cut into regions: a function's body (behind its SUB_TEXT,
// before its trailer, ending with an instruction that does not go on behind
// it), and the code outside the functions, cut again behind every SUB_LINK
// entry there. Code may use the symbols that instantiation makes and those
// its region's SUB_TEXT (trailer) or SUB_LINK entry names, which exist when
// that entry has run; branches stay in their region. Calls go to a
// function's SUB_TEXT or to a SUB_LINK entry outside the functions (the
// list of those is kept for calls through a variable). Nothing runs off the
// end of the code.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_int.h"

namespace kobj_int {
namespace {

// A stretch of code that branches stay inside: a function's body (behind
// its SUB_TEXT, before its trailer), or code outside every function.
struct Region {
  uint32_t low, high;
};

struct Branch {
  uint32_t at;      // the branching instruction
  int64_t target;   // code offset
  uint32_t region;  // index into regions; kCall for a relative call
};
constexpr uint32_t kCall = UINT32_MAX;

enum : uint8_t { kStart = 1, kEntry = 2 };

std::vector<uint8_t>& scratch() {
  static std::vector<uint8_t> marks;
  return marks;
}
std::vector<uint32_t>& visible_scratch() {
  static std::vector<uint32_t> visible;
  return visible;
}
std::vector<uint32_t>& second_visible_scratch() {
  static std::vector<uint32_t> visible;
  return visible;
}

// Whether neighbouring functions are walked two at a time (a test turns it
// off to compare).
bool g_pairs = true;

// Per opcode byte, as the loop decodes it: the length (0: one of the
// instructions of variable length; 1 for the bytes from LAST up, which the
// loop takes alone) and the operand format (none from LAST up). One small
// row per byte, so that the walk finds both with one load.
struct Decode {
  int8_t size;
  uint8_t format;
};
struct DecodeTable {
  Decode row[256];
};
constexpr DecodeTable decode_table() {
  DecodeTable t{};
  for (int op = 0; op < 256; ++op) t.row[op] = {1, KOBJ_FMT_NONE};
#define KOBJ_DECODE_ROW(op, name, size, format, related, short_form) \
  if (op < OP_LAST) t.row[op] = {static_cast<int8_t>(size), static_cast<uint8_t>(format)};
  KOBJ_OPCODE_LIST(KOBJ_DECODE_ROW)
#undef KOBJ_DECODE_ROW
  return t;
}
constexpr DecodeTable kDecode = decode_table();

// The length of the instruction at `at` with row d, not reaching `end`:
// -1 when it does not decode.
inline int64_t decoded_length(const uint8_t* code, uint32_t at, uint32_t end, Decode d) {
  return d.size > 0 ? (d.size <= int64_t{end} - at ? d.size : -1) : sizeof_instruction(code + at, end - at);
}

// What the commonest operands are checked against, held in locals by the
// walks (a store through a byte pointer would make the compiler read
// members again at every instruction).
struct OperandTables {
  const uint8_t* external;  // per symbol: made when the object is instantiated
  uint32_t nsym;
  const uint8_t* pool;
  uint32_t pool_size;
};

// The commonest operands (variables, LINE's string) of the instruction q
// (opcode op, format) checked as Verifier::symbol and Verifier::string
// check them, with the symbols that region marks in visible; false for a
// fault and for every other format, which Verifier::operands checks (and
// reports).
__attribute__((always_inline)) inline bool common_operands_ok(const OperandTables& t, uint8_t op, uint8_t format,
                                                              const uint8_t* q, const uint32_t* visible,
                                                              uint32_t region) {
  auto visible_symbol = [&](uint32_t i) { return i < t.nsym && (visible[i] == region || t.external[i]); };
  switch (format) {
    case KOBJ_FMT_NONE: return true;
    case KOBJ_FMT_VAR8: return visible_symbol(q[1]);
    case KOBJ_FMT_VAR16: return (op < OP_S_JSR || op > OP_S_JSR_0P) && visible_symbol(kobj_be16(q + 1));
    case KOBJ_FMT_LINE: {
      const uint32_t offset = kobj_be(q + 3, 3);
      return uint64_t{offset} + 2 <= t.pool_size && uint64_t{offset} + 2 + kobj_be16(t.pool + offset) <= t.pool_size;
    }
    default: return false;
  }
}

// Instructions after which execution does not go on behind them.
bool ends_flow(uint8_t op) {
  return op == OP_RET || op == OP_BRA || op == OP_F_BRA || op == OP_B_BRA || op == OP_SWITCH_T;
}

class Verifier {
 public:
  Verifier(const oic* o, KobjError* e)
      : o_(o),
        e_(e),
        code_(oic_section(o, KOBJ_SEC_CODE)),
        size_(oic_section_size(o, KOBJ_SEC_CODE)),
        nsym_(oic_count(o, KOBJ_SEC_SYMTAB)),
        nfun_(oic_count(o, KOBJ_SEC_FUNTAB)),
        nbuiltins_(oic_count(o, KOBJ_SEC_GLOBFUN)),
        ndoubles_(oic_count(o, KOBJ_SEC_DOUBLES)),
        pool_(oic_section(o, KOBJ_SEC_STRINGS)),
        pool_size_(oic_section_size(o, KOBJ_SEC_STRINGS)) {}

  int run();
  // The SUB_LINK entries outside the functions, in code order.
  const std::vector<uint32_t>& link_entries() const { return links_; }

 private:
  // Fills the detail and fails the load with error type 3.
  int bad(const char* format, ...) __attribute__((format(printf, 2, 3), cold, noinline));
  int entries();
  int symbol(uint32_t at, uint32_t index);
  int string(uint32_t at, uint32_t offset);
  int real(uint32_t at, uint32_t index);
  int kind_operand(uint32_t at, int kind, const uint8_t* p);
  int operands(uint32_t at, const uint8_t* q, size_t length);
  int descriptors(uint32_t at, const uint8_t* q, size_t length);
  int switch_table(uint32_t at, const uint8_t* q, size_t length);
  int targets(uint32_t at, const uint8_t* q);
  // vis: the symbols' array that the region marks (visible_ when null).
  void open_region(uint32_t low, uint32_t high, const uint8_t* refs, int count, int arguments,
                   uint32_t* vis = nullptr);
  bool table_function(uint32_t at, KobjTrailer* t);
  // Its own function: inlined into run(), its positions would not stay in
  // registers.
  bool walk_pair(uint32_t a, const KobjTrailer& ta, uint32_t b, const KobjTrailer& tb, uint32_t* last_at,
                 uint8_t* last) __attribute__((noinline));

  const oic* o_;
  KobjError* e_;
  const uint8_t* code_;
  const uint32_t size_;
  const uint32_t nsym_, nfun_, nbuiltins_, ndoubles_;
  const uint8_t* pool_;
  const uint32_t pool_size_;
  // Per code byte, kStart: an instruction starts there, kEntry: a call may
  // go there. One buffer kept for every load (loading runs on one thread):
  // fresh memory of the code's size at every load would cost more in page
  // faults than the whole check.
  std::vector<uint8_t>& marks_ = scratch();
  std::vector<uint8_t> external_;   // per symbol: made when the object is instantiated
  std::vector<uint32_t>& visible_ = visible_scratch();  // per symbol: the last region whose entry names it
  // Per symbol, for the second function of a pair walked together
  // (walk_pair): the last region whose entry names it.
  std::vector<uint32_t>& visible2_ = second_visible_scratch();
  std::vector<Region> regions_;     // the region being walked is the last, or one of a pair's
  uint32_t region_ = 0;             // its number (its index + 1)
  const uint32_t* region_visible_ = nullptr;  // the array that region_ marks
  uint32_t branch_region_ = 0;      // the index in regions_ of the region walked
  bool quiet_ = false;              // faults only fail, unreported (walk_pair)
  std::vector<Branch> branches_;
  std::vector<uint32_t> links_;
};

int Verifier::bad(const char* format, ...) {
  if (quiet_) return -1;
  va_list args;
  va_start(args, format);
  std::vsnprintf(e_->detail, sizeof e_->detail, format, args);
  va_end(args);
  fail(e_, KOBJ_E_RECORDS, true, "Illegal object '%s' (error type %d)", o_->path, 3);
  return -1;
}

// Where calls may go: the SUB_TEXT of every function of the table (its
// trailer was read with the tables; the SUB_LINK entries follow in the
// walk); which symbols exist before any function runs.
int Verifier::entries() {
  if (marks_.size() < size_ + 1) marks_.resize(size_ + 1);
  std::memset(marks_.data(), 0, size_ + 1);
  for (uint32_t i = 0; i < nfun_; ++i) {
    const KobjFunctionRecord& f = o_->functions[i];
    if (f.ext_length >= 0 || (f.flags & SYM_EXTERN)) continue;
    if (f.offset >= size_) return bad("code of function %u", i);
    marks_[f.offset] |= kEntry;
  }
  external_.assign(nsym_, 0);
  const uint8_t* s4 = oic_section(o_, KOBJ_SEC_SYMTAB);
  const size_t s4_size = oic_section_size(o_, KOBJ_SEC_SYMTAB);
  const int relno = static_cast<int>(o_->header.relno);
  for (uint32_t i = 0; i < nsym_; ++i) {
    const uint32_t offset = o_->symbol_offsets[i];
    const int64_t flags = read_symbol_flag_from_core(s4 + offset, s4_size - offset, relno);
    external_[i] = flags >= 0 && plain_external(static_cast<uint32_t>(flags));
  }
  return 0;
}

// A symbol operand: the function's own (an argument, local or external of
// its trailer) or one that instantiation makes.
int Verifier::symbol(uint32_t at, uint32_t index) {
  if (__builtin_expect(index < nsym_ && (region_visible_[index] == region_ || external_[index]), 1)) return 0;
  if (index >= nsym_) return bad("code offset %u: symbol %u out of bounds (%u symbols)", at, index, nsym_);
  return bad("code offset %u: symbol %u is not one of its function's", at, index);
}

// A new region [low, high) whose code sees the `count` symbols of refs (the
// first `arguments` of them with the by-reference bit).
void Verifier::open_region(uint32_t low, uint32_t high, const uint8_t* refs, int count, int arguments,
                           uint32_t* vis) {
  if (vis == nullptr) vis = visible_.data();
  regions_.push_back({low, high});
  region_ = static_cast<uint32_t>(regions_.size());
  region_visible_ = vis;
  branch_region_ = region_ - 1;
  for (int r = 0; r < count; ++r) {
    const uint32_t ref = kobj_be16(refs + 2 * r) & (r < arguments ? 0x7FFFu : 0xFFFFu);
    if (ref < nsym_) vis[ref] = region_;
  }
}

// A string operand: the offset of a pool string (a 16-bit length and its
// characters) that lies whole in the pool.
int Verifier::string(uint32_t at, uint32_t offset) {
  if (__builtin_expect(uint64_t{offset} + 2 <= pool_size_ && uint64_t{offset} + 2 + kobj_be16(pool_ + offset) <= pool_size_, 1))
    return 0;
  return bad("code offset %u: string constant %u out of bounds", at, offset);
}

int Verifier::real(uint32_t at, uint32_t index) {
  if (index >= ndoubles_) return bad("code offset %u: real constant %u out of bounds", at, index);
  return 0;
}

// A (kind, operand) descriptor of CAT_N or SWITCH_T.
int Verifier::kind_operand(uint32_t at, int kind, const uint8_t* p) {
  const int n = kobj_operand_size(kind);
  switch (kind) {
    case KIND_VAR8:
    case KIND_VAR16: return symbol(at, kobj_be(p, n));
    case KIND_STR8:
    case KIND_STR16:
    case KIND_STR24: return string(at, kobj_be(p, n));
    case KIND_DOUBLE8:
    case KIND_DOUBLE16: return real(at, kobj_be(p, n));
    default: return kind >= KIND_TOP && kind <= KIND_NEXT ? 0 : bad("code offset %u: operand kind %d", at, kind);
  }
}

// CAT_N: the count, then descriptors up to an end kind.
int Verifier::descriptors(uint32_t at, const uint8_t* q, size_t length) {
  for (size_t d = 2; d < length;) {
    const int kind = q[d++];
    if (kind < KIND_TOP || kind > KIND_NEXT) break;
    if (kind_operand(at, kind, q + d) < 0) return -1;
    d += static_cast<size_t>(kobj_operand_size(kind));
  }
  return 0;
}

// SWITCH_T: the selector, four long constants (count, default, base, step),
// the key and target kinds, then the entries' keys.
int Verifier::switch_table(uint32_t at, const uint8_t* q, size_t length) {
  const uint8_t* p = q + 1;
  if (kind_operand(at, p[0], p + 1) < 0) return -1;
  p += 1 + kobj_operand_size(p[0]);
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[0] < KIND_LONG8 || p[0] > KIND_LONG32) return bad("code offset %u: case table number kind %d", at, p[0]);
    if (i == 0) count = kobj_be(p + 1, kobj_operand_size(p[0]));
    p += 1 + kobj_operand_size(p[0]);
  }
  const int key_kind = p[0];
  const bool key_ok = key_kind == 0 || (key_kind >= KIND_STR8 && key_kind <= KIND_DOUBLE16);
  if (!key_ok) return bad("code offset %u: case table key kind %d", at, key_kind);
  const size_t ks = static_cast<size_t>(kobj_operand_size(key_kind));
  const size_t step = ks + static_cast<size_t>(kobj_operand_size(p[1]));
  p += 2;
  // sizeof_instruction has fitted the entries into the instruction.
  if (key_kind != 0)
    for (uint32_t i = 0; i < count && static_cast<size_t>(p - q) + step <= length; ++i, p += step)
      if (kind_operand(at, key_kind, p) < 0) return -1;
  return 0;
}

// Branches land in the branching instruction's region (checked once every
// instruction start is known); relative calls on a function's SUB_TEXT or
// trailer.
int Verifier::targets(uint32_t at, const uint8_t* q) {
  const uint8_t op = q[0];
  const bool call = op >= OP_F_JSR && op <= OP_B_JSR_0P;
  for (uint32_t k = 0;; ++k) {
    const int64_t distance = kobj_branch_target(q, k);
    if (distance == KOBJ_NO_TARGET) return 0;
    branches_.push_back({at, int64_t{at} + distance, call ? kCall : branch_region_});
  }
}

// Every operand of the instruction at `at` (q, length bytes).
int Verifier::operands(uint32_t at, const uint8_t* q, size_t length) {
  const uint8_t op = q[0];
  const bool s_jsr = op >= OP_S_JSR && op <= OP_S_JSR_0P;
  switch (kobj_itab[op].format) {
    case KOBJ_FMT_VAR16:
      if (s_jsr) {
        if (kobj_be16(q + 1) >= nfun_) return bad("code offset %u: function %u out of bounds", at, kobj_be16(q + 1));
        return 0;
      }
      return symbol(at, kobj_be16(q + 1));
    case KOBJ_FMT_VAR8: return symbol(at, q[1]);
    case KOBJ_FMT_VAR16_VAR16: return symbol(at, kobj_be16(q + 1)) < 0 ? -1 : symbol(at, kobj_be16(q + 3));
    case KOBJ_FMT_VAR8_VAR8: return symbol(at, q[1]) < 0 ? -1 : symbol(at, q[2]);
    case KOBJ_FMT_ARGC_INDEX:
      if (s_jsr) {
        if (kobj_be16(q + 2) >= nfun_) return bad("code offset %u: function %u out of bounds", at, kobj_be16(q + 2));
        return 0;
      }
      return symbol(at, kobj_be16(q + 2));
    case KOBJ_FMT_BUILTIN8:
    case KOBJ_FMT_BUILTIN8_ARGC:
    case KOBJ_FMT_BUILTIN16:
    case KOBJ_FMT_BUILTIN16_ARGC: {
      const bool wide = kobj_itab[op].format == KOBJ_FMT_BUILTIN16 || kobj_itab[op].format == KOBJ_FMT_BUILTIN16_ARGC;
      const uint32_t index = wide ? kobj_be16(q + 1) : q[1];
      if (index >= nbuiltins_) return bad("code offset %u: built-in %u out of bounds", at, index);
      return 0;
    }
    case KOBJ_FMT_DOUBLE8: return real(at, q[1]);
    case KOBJ_FMT_DOUBLE16: return real(at, kobj_be16(q + 1));
    case KOBJ_FMT_STRING8: return string(at, q[1]);
    case KOBJ_FMT_STRING16: return string(at, kobj_be16(q + 1));
    case KOBJ_FMT_STRING24: return string(at, kobj_be(q + 1, 3));
    case KOBJ_FMT_LINE: return string(at, kobj_be(q + 3, 3));
    case KOBJ_FMT_SUB_LINK:
      // An entry with its parameters in the record: the references it binds.
      for (size_t r = KOBJ_TRAILER_HEAD; r + 2 <= length; r += 2)
        if ((kobj_be16(q + r) & 0x7FFFu) >= nsym_)
          return bad("code offset %u: symbol %u out of bounds", at, kobj_be16(q + r) & 0x7FFFu);
      return 0;
    case KOBJ_FMT_CAT_N: return descriptors(at, q, length);
    case KOBJ_FMT_SWITCH_T: return switch_table(at, q, length) < 0 ? -1 : targets(at, q);
    case KOBJ_FMT_BRANCH:
    case KOBJ_FMT_FORWARD:
    case KOBJ_FMT_BACKWARD:
    case KOBJ_FMT_CALL_FORWARD:
    case KOBJ_FMT_CALL_BACKWARD:
    case KOBJ_FMT_ARGC_CALL_FORWARD:
    case KOBJ_FMT_ARGC_CALL_BACKWARD: return targets(at, q);
    default: return 0;  // values, SUB_TEXT (walked by run)
  }
}

// The SUB_TEXT at `at` as the function table holds it: its trailer read.
bool Verifier::table_function(uint32_t at, KobjTrailer* t) {
  return kobj_read_trailer(code_, size_, at, t) == 0 && t->number < nfun_ && o_->functions[t->number].offset == at &&
         !(o_->functions[t->number].flags & SYM_EXTERN) && o_->functions[t->number].ext_length < 0;
}

// The bodies of two neighbouring functions, the SUB_TEXTs at a and b (b
// right behind a's trailer), walked together with the checks of run(): the
// two walks are independent, so the processor overlaps their decoding. The
// regions are those run() makes (a's body, the empty stretch between, b's
// body), b's symbols marked in visible2_. True with *last and *last_at those
// of b's body; false at the first fault, reported by none (run() walks
// the two again one after the other and reports it).
bool Verifier::walk_pair(uint32_t a, const KobjTrailer& ta, uint32_t b, const KobjTrailer& tb, uint32_t* last_at,
                         uint8_t* last) {
  uint8_t* const marks = marks_.data();
  const uint8_t* const code = code_;
  const OperandTables tables{external_.data(), nsym_, pool_, pool_size_};
  const uint32_t a_trailer = a + ta.length, b_trailer = b + tb.length;
  regions_.back().high = a;
  marks[a] |= kStart;
  open_region(a + kobj_fixed_size(OP_SUB_TEXT), a_trailer, ta.refs, ta.arguments + ta.locals + ta.externals,
              ta.arguments);
  const uint32_t a_region = region_, a_index = branch_region_;
  const uint32_t* const a_visible = region_visible_;
  marks[a_trailer] |= kStart;
  open_region(b, b, nullptr, 0, 0);
  marks[b] |= kStart;
  open_region(b + kobj_fixed_size(OP_SUB_TEXT), b_trailer, tb.refs, tb.arguments + tb.locals + tb.externals,
              tb.arguments, visible2_.data());
  const uint32_t b_region = region_, b_index = branch_region_;
  const uint32_t* const b_visible = region_visible_;
  // One instruction of a walk, as run() checks it: its length, 0 at a
  // fault. The positions stay in registers, so that the two walks overlap.
  auto step = [=, this](uint32_t at, uint32_t end, const uint32_t* visible, uint32_t region,
                        uint32_t index) __attribute__((always_inline)) -> uint32_t {
    const uint8_t op = code[at];
    if (op == OP_SUB_TEXT) return 0;
    const Decode d = kDecode.row[op];
    const int64_t length = decoded_length(code, at, end, d);
    if (length <= 0) return 0;
    marks[at] |= kStart;
    const uint8_t* q = code + at;
    if (__builtin_expect(!common_operands_ok(tables, op, d.format, q, visible, region), 0)) {
      region_ = region;
      region_visible_ = visible;
      branch_region_ = index;
      if (operands(at, q, static_cast<size_t>(length)) < 0) return 0;
    }
    return static_cast<uint32_t>(length);
  };
  // Each walk's position and its last instruction's (the SUB_TEXT before
  // the first).
  uint32_t pa = a, wa = a + kobj_fixed_size(OP_SUB_TEXT), pb = b, wb = b + kobj_fixed_size(OP_SUB_TEXT);
  quiet_ = true;
  bool ok = true;
  while (wa < a_trailer && wb < b_trailer) {
    const uint32_t la = step(wa, a_trailer, a_visible, a_region, a_index);
    const uint32_t lb = step(wb, b_trailer, b_visible, b_region, b_index);
    if (la == 0 || lb == 0) {
      ok = false;
      break;
    }
    pa = wa;
    wa += la;
    pb = wb;
    wb += lb;
  }
  while (ok && wa < a_trailer) {
    const uint32_t la = step(wa, a_trailer, a_visible, a_region, a_index);
    ok = la != 0;
    pa = wa;
    wa += la;
  }
  while (ok && wb < b_trailer) {
    const uint32_t lb = step(wb, b_trailer, b_visible, b_region, b_index);
    ok = lb != 0;
    pb = wb;
    wb += lb;
  }
  quiet_ = false;
  if (!ok || !ends_flow(code[pa]) || !ends_flow(code[pb])) return false;
  marks[b_trailer] |= kStart;
  *last = code[pb];
  *last_at = pb;
  return true;
}

int Verifier::run() {
  if (entries() < 0) return -1;
  visible_.assign(nsym_, 0);
  visible2_.assign(nsym_, 0);
  open_region(0, size_, nullptr, 0, 0);
  uint8_t* const marks = marks_.data();
  const uint8_t* const code = code_;
  const uint32_t* const visible = visible_.data();
  const OperandTables tables{external_.data(), nsym_, pool_, pool_size_};
  uint32_t region = region_;
  uint32_t trailer = UINT32_MAX;  // of the function being walked
  uint8_t last = OP_RET;          // the last instruction walked
  uint32_t last_at = 0;           // and where it lies
  for (uint32_t at = 0; at < size_;) {
    const uint8_t op = code_[at];
    if (at == trailer) {
      // The trailer, read with the function's SUB_TEXT: never run, since
      // the body does not go on into it and calls do not go to it.
      if (!ends_flow(last)) return bad("code offset %u: the function goes on into its trailer", at);
      marks[at] |= kStart;
      at += kobj_be32(code_ + at + 1);
      trailer = UINT32_MAX;
      open_region(at, size_, nullptr, 0, 0);
      region = region_;
      continue;
    }
    if (op == OP_SUB_TEXT) {
      KobjTrailer t;
      if (trailer != UINT32_MAX) return bad("code offset %u: function inside the function at %u", at, regions_.back().low - 7);
      if (!table_function(at, &t)) return bad("code offset %u: function that the function table does not hold", at);
      // With the next function right behind this one's trailer, both
      // bodies walked together; at a fault, one after the other below.
      const uint32_t next = at + t.length + kobj_be32(code + at + t.length + 1);
      KobjTrailer u;
      if (g_pairs && next < size_ && code[next] == OP_SUB_TEXT && table_function(next, &u)) {
        const size_t branches = branches_.size();
        if (walk_pair(at, t, next, u, &last_at, &last)) {
          at = next + u.length + kobj_be32(code + next + u.length + 1);
          open_region(at, size_, nullptr, 0, 0);
          region = region_;
          continue;
        }
        branches_.resize(branches);
      }
      regions_.back().high = at;
      marks[at] |= kStart;
      trailer = at + t.length;
      at += kobj_fixed_size(OP_SUB_TEXT);
      open_region(at, trailer, t.refs, t.arguments + t.locals + t.externals, t.arguments);
      region = region_;
      last = OP_SUB_TEXT;
      continue;
    }
    // From LAST up the loop takes the opcode byte alone and goes on behind
    // it; no instruction reaches into a trailer.
    const uint32_t end = trailer != UINT32_MAX ? trailer : size_;
    const Decode d = kDecode.row[op];
    const int64_t length = decoded_length(code, at, end, d);
    if (length <= 0)
      return bad("code offset %u: instruction %s does not decode", at, op < KOBJ_OPCODES ? kobj_itab[op].mnemonic : "?");
    marks[at] |= kStart;
    // The commonest operands checked here, the others by operands() (which
    // also reports the faults).
    const uint8_t* q = code + at;
    if (!common_operands_ok(tables, op, d.format, q, visible, region) &&
        operands(at, q, static_cast<size_t>(length)) < 0)
      return -1;
    last = op;
    last_at = at;
    at += static_cast<uint32_t>(length);
    if (op == OP_SUB_LINK && trailer == UINT32_MAX) {
      // An entry outside the functions: the code behind it sees its symbols.
      const uint32_t entry = at - static_cast<uint32_t>(length);
      marks[entry] |= kEntry;
      links_.push_back(entry);
      const int count = (static_cast<int>(length) - KOBJ_TRAILER_HEAD) / 2;
      regions_.back().high = entry;
      open_region(at, size_, code_ + entry + KOBJ_TRAILER_HEAD, count, code_[entry + 5]);
      region = region_;
    }
  }
  if (trailer != UINT32_MAX) return bad("code offset %u: function without its trailer", trailer);
  // The last instruction outside the functions (a SUB_LINK entry opens an
  // empty region at the end) must not go on behind the code.
  if ((regions_.back().low < size_ || last == OP_SUB_LINK) && !ends_flow(last))
    return bad("code offset %u: the code runs off its end", last_at);
  for (uint32_t i = 0; i < nfun_; ++i) {
    const KobjFunctionRecord& f = o_->functions[i];
    if (f.ext_length < 0 && !(f.flags & SYM_EXTERN) && !(marks_[f.offset] & kStart))
      return bad("function %u: code offset %u is no instruction", i, f.offset);
  }
  for (const Branch& b : branches_) {
    const bool inside = b.target >= 0 && b.target < int64_t{size_};
    if (b.region == kCall) {
      if (!inside || marks_[static_cast<size_t>(b.target)] != (kStart | kEntry))
        return bad("code offset %u: call of code offset %lld, no function", b.at, static_cast<long long>(b.target));
      continue;
    }
    const Region& r = regions_[b.region];
    if (b.target < r.low || b.target >= r.high || !(marks_[static_cast<size_t>(b.target)] & kStart))
      return bad("code offset %u: branch to code offset %lld, no instruction of its function", b.at,
                 static_cast<long long>(b.target));
  }
  return 0;
}

}  // namespace

void verify_in_pairs(bool on) { g_pairs = on; }

int verify_code(oic* o, KobjError* e) {
  Verifier v(o, e);
  if (v.run() < 0) return -1;
  const std::vector<uint32_t>& links = v.link_entries();
  o->nlink_entries = static_cast<int32_t>(links.size());
  if (links.empty()) return 0;
  auto* copy = static_cast<uint32_t*>(alloc_raw(o, sizeof(uint32_t) * links.size()));
  if (copy == nullptr) {
    fail(e, KOBJ_E_MEMORY, true, "No memory for the tables of '%s'", o->path);
    return -1;
  }
  std::memcpy(copy, links.data(), sizeof(uint32_t) * links.size());
  o->link_entries = copy;
  return 0;
}

}  // namespace kobj_int
