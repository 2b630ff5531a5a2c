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
//
// Then the symbol stack, region by region (a function's body from its
// SUB_TEXT, the code from the start of the code and behind each SUB_LINK
// entry outside the functions, each entered with nothing of its own on the
// stack): one walk over the basic blocks reachable from the entry, with
// each instruction's pops and pushes as the loop makes them (for POFF and
// POES from the shape of the variable's record, for CAT_N and SWITCH_T from
// their operand kinds). No instruction takes more values than the region
// has on the stack or reads above its top, paths that meet bring the same
// depth (so a loop cannot grow the stack round by round), and a function's
// deepest point is kept in its record. A body that branches nowhere and
// holds none of those special instructions needs no more than its depth
// along the code, which the first walk keeps (LineDepth); the others are
// walked by their blocks afterwards (depths).
#include <algorithm>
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
  int32_t function = -1;  // the function whose body it is, or -1
  uint32_t most = 0;      // a straight body's deepest point (saturated)
  bool entered = false;   // code runs from low, with nothing of its own on the stack
  bool straight = false;  // a body whose walk along the code (LineDepth) was the whole check
};
// A depth as a function record keeps it.
uint32_t saturated(int64_t depth) { return depth > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(depth); }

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
std::vector<Region>& region_scratch() {
  static std::vector<Region> regions;
  return regions;
}
std::vector<uint32_t>& region_first_scratch() {
  static std::vector<uint32_t> first;
  return first;
}

// Whether neighbouring functions are walked two at a time (a test turns it
// off to compare).
bool g_pairs = true;
// Whether the symbol stack's depths are checked (tests of the loop's own
// stack guards turn it off).
bool g_depths = true;

// Instructions after which execution does not go on behind them.
constexpr bool ends_flow(uint8_t op) {
  return op == OP_RET || op == OP_BRA || op == OP_F_BRA || op == OP_B_BRA || op == OP_SWITCH_T;
}
// Instructions that may branch (of operand format `format`).
constexpr bool may_branch(int op, uint8_t format) {
  return format == KOBJ_FMT_BRANCH || format == KOBJ_FMT_FORWARD || format == KOBJ_FMT_BACKWARD || op == OP_SWITCH_T;
}

// What an instruction does to the symbol stack, as the loop runs it: the
// values it takes (need), and the change of the depth behind it (fall) and
// at its branch target (branch); a call takes the arguments its count
// operand (at byte argc_at, 0 for none) gives, and leaves its result (fall
// 1) unless it is a P form. The special ones take their counts from their
// operands (Verifier::stack_effect).
enum : uint8_t { kFixed, kPoff, kPoes, kCatN, kSwitch, kUnlisted };
struct StackUse {
  int8_t need, fall, branch;
  uint8_t special;
  uint8_t argc_at = 0;
  bool edges = false;  // it may branch (a branch form or SWITCH_T)
  bool ends = false;   // ends_flow
};
constexpr StackUse stack_use(int op) {
  switch (op) {
    case OP_PUSH: case OP_PUSH_B: case OP_PUSHBYTE: case OP_PUSHINT: case OP_PUSHLONG: case OP_PUSHNEGB:
    case OP_PUSHNEGI: case OP_PUSHNEGL: case OP_PUSHFP_B: case OP_PUSHFP: case OP_PUSHS_B: case OP_PUSHS:
    case OP_PUSHS_3B: case OP_TXY_ADD: case OP_TXY_SUB: case OP_TXY_MUL: case OP_TXY_DIV: case OP_TXY_MOD:
    case OP_TXY_CAT: case OP_TX_NEG: case OP_TX_INCR: case OP_TX_DECR:
      return {0, 1, 0, kFixed};
    case OP_NOP: case OP_RESETBUF: case OP_XY_MOVE: case OP_XY_MOV_B: case OP_XXY_ADD: case OP_XXY_SUB:
    case OP_XXY_MUL: case OP_XXY_DIV: case OP_XXY_MOD: case OP_XXY_CAT: case OP_X_NEG: case OP_X_INCR:
    case OP_X_DECR: case OP_LINE: case OP_BRA: case OP_F_BRA: case OP_B_BRA: case OP_RET: case OP_SUB_TEXT:
    // SUB_LINK makes the stack's top its frame's base: the values below
    // stay, so the depth counted from the region's entry goes on.
    case OP_SUB_LINK:
      return {0, 0, 0, kFixed};
    case OP_MOVE: case OP_BASE: return {2, -2, 0, kFixed};
    case OP_POP: return {1, -1, 0, kFixed};
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_CAT: return {2, -1, 0, kFixed};
    case OP_NEG: case OP_INCR: case OP_DECR: case OP_TTX_ADD: case OP_TTX_SUB: case OP_TTX_MUL: case OP_TTX_DIV:
    case OP_TTX_MOD: case OP_TTX_CAT: case OP_TO_LONG:
      return {1, 0, 0, kFixed};
    case OP_TBGT: case OP_TBLE: case OP_TBEQ: case OP_TBNE: case OP_F_TBGT: case OP_F_TBLE: case OP_F_TBEQ:
    case OP_F_TBNE: case OP_B_TBGT: case OP_B_TBLE: case OP_B_TBEQ: case OP_B_TBNE:
      return {1, -1, -1, kFixed};
    // EQ21 pops both values when they are equal (and branches), else the
    // top one only.
    case OP_EQ21: case OP_F_EQ21: case OP_B_EQ21: return {2, -1, -2, kFixed};
    case OP_CBGT: case OP_CBGE: case OP_CBLT: case OP_CBLE: case OP_CBEQ: case OP_CBNE: case OP_F_CBGT:
    case OP_F_CBGE: case OP_F_CBLT: case OP_F_CBLE: case OP_F_CBEQ: case OP_F_CBNE: case OP_B_CBGT: case OP_B_CBGE:
    case OP_B_CBLT: case OP_B_CBLE: case OP_B_CBEQ: case OP_B_CBNE:
      return {2, -2, -2, kFixed};
    case OP_F_JSR: case OP_B_JSR: case OP_I_JSR: case OP_S_JSR: return {0, 1, 0, kFixed, 1};
    case OP_F_JSR_P: case OP_B_JSR_P: case OP_I_JSR_P: case OP_S_JSR_P: return {0, 0, 0, kFixed, 1};
    case OP_JSR: return {0, 1, 0, kFixed, 3};
    case OP_JSR_P: return {0, 0, 0, kFixed, 3};
    case OP_JSR_B: return {0, 1, 0, kFixed, 2};
    case OP_JSR_P_B: return {0, 0, 0, kFixed, 2};
    case OP_F_JSR_0: case OP_B_JSR_0: case OP_I_JSR_0: case OP_S_JSR_0: case OP_JSR_0: case OP_JSR_0_B:
      return {0, 1, 0, kFixed};
    case OP_F_JSR_0P: case OP_B_JSR_0P: case OP_I_JSR_0P: case OP_S_JSR_0P: case OP_JSR_0P: case OP_JSR_0P_B:
      return {0, 0, 0, kFixed};
    case OP_POFF: return {0, 0, 0, kPoff};
    case OP_POES: return {0, 0, 0, kPoes};
    case OP_CAT_N: return {0, 0, 0, kCatN};
    case OP_SWITCH_T: return {0, 0, 0, kSwitch};
    default:
      // From LAST up the loop takes the byte alone and goes on behind it.
      return op >= OP_LAST ? StackUse{0, 0, 0, kFixed} : StackUse{0, 0, 0, kUnlisted};
  }
}
// The marks of line_step (LineDepth): far above any depth, and below.
constexpr int64_t kEnded = int64_t{1} << 40;
constexpr int64_t kSpoilt = -(int64_t{1} << 50);

// Per opcode byte, as the loop decodes it: the length (0: one of the
// instructions of variable length; 1 for the bytes from LAST up, which the
// loop takes alone) and the operand format (none from LAST up); and its use
// of the symbol stack as line_step takes it. One row per byte, so that the
// walk finds them all with one base.
struct Decode {
  int8_t size;
  uint8_t format;
  uint8_t argc_at;    // the count operand's byte (0: the opcode, masked off)
  uint8_t argc_mask;  // 0xFF for a count operand
  int16_t need;       // values taken, the count operand's aside
  int16_t gain;       // need plus the depth's change behind it
  int64_t marks;      // kEnded if it ends the flow, twice that if it is special or may branch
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
  for (int op = 0; op < 256; ++op) {
    Decode& r = t.row[op];
    const StackUse u = stack_use(op);
    r.argc_at = u.argc_at;
    r.argc_mask = u.argc_at ? 0xFF : 0;
    r.need = u.need;
    r.gain = static_cast<int16_t>(u.need + u.fall);
    r.marks = u.special != kFixed || may_branch(op, r.format) ? 2 * kEnded : ends_flow(static_cast<uint8_t>(op)) ? kEnded : 0;
  }
  return t;
}
constexpr DecodeTable kDecode = decode_table();

// The length of the instruction at `at` with row d, not reaching `end`:
// -1 when it does not decode.
inline int64_t decoded_length(const uint8_t* code, uint32_t at, uint32_t end, const Decode& d) {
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

struct StackTable {
  StackUse row[256];
};
constexpr StackTable stack_table() {
  StackTable t{};
  for (int op = 0; op < 256; ++op) {
    t.row[op] = stack_use(op);
    t.row[op].edges = may_branch(op, kDecode.row[op].format);
    t.row[op].ends = ends_flow(static_cast<uint8_t>(op));
  }
  return t;
}
constexpr StackTable kStack = stack_table();
constexpr bool every_opcode_listed() {
  for (const StackUse& u : kStack.row)
    if (u.special == kUnlisted) return false;
  return true;
}
static_assert(every_opcode_listed(), "each opcode has its stack use");

// A function body's depth along its code from its entry, kept by the
// walks of run(): the whole check of a body that branches nowhere, holds
// none of the special instructions and ends its flow only with its last
// instruction (straight); every other body is walked by its blocks
// (Verifier::depths). Two counters per walk: the deepest point, and the
// depth, which carries the instructions' marks in units of kEnded (far
// above any depth: one for each end of the flow, two for each special or
// branching instruction) and turns negative for good (kSpoilt) at one that
// takes more than the stack holds.
struct LineDepth {
  int64_t d = 0, most = 0;
  // One end of the flow, no fault: the walk along the code was the check.
  bool straight() const { return d >= kEnded && d < 2 * kEnded; }
};
__attribute__((always_inline)) inline void line_step(LineDepth& l, const Decode& u, const uint8_t* q) {
  const int64_t argc = q[u.argc_at] & u.argc_mask;
  const int64_t left = l.d - u.need - argc;  // below 0: taken from below the entry
  const int64_t after = left + u.gain;
  // The deepest point before the end's mark is added (a straight body's
  // only end is its last instruction). A branch, not a conditional move: a
  // new deepest point is rare, and the walks keep `most` in memory, where a
  // move at every step would make a chain of loads and stores.
  if (__builtin_expect(after > l.most, 0)) {
    l.most = after;
    __asm__("" ::: "memory");
  }
  l.d = left < 0 ? kSpoilt : after + u.marks;
}

// One region's walk over its blocks (Verifier::depths): where it is and
// the depth there, the deepest point so far, the region's branch targets
// (ascending) with the depth the first path brought to each (-1: none yet)
// and whether a walk has taken it, and the targets reached that no walk
// has taken yet.
struct DepthWalk {
  uint32_t region;
  uint32_t at, high;
  int64_t d, most;
  const uint32_t* targets;
  int64_t* depth;
  uint8_t* walked;
  size_t count, t;  // t: the first target not behind `at` in this block
  std::vector<uint32_t> todo;
  // An element of a symbol whose shape comes with its link (a dictionary
  // field, a COMMON array) was taken: its real rank may differ from the
  // record's, so the deepest point found is no promise.
  bool shape_at_link;
};
enum : int { kWalkOn = 0, kWalkDone = 1, kWalkFault = -1 };

class Verifier {
 public:
  Verifier(oic* o, KobjError* e)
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
  // The region just opened is the body of function `number`.
  void enter_body(int32_t number) {
    regions_.back().function = number;
    regions_.back().entered = true;
  }
  bool table_function(uint32_t at, KobjTrailer* t);
  // Its own function: inlined into run(), its positions would not stay in
  // registers.
  bool walk_pair(uint32_t a, const KobjTrailer& ta, uint32_t b, const KobjTrailer& tb, uint32_t* last_at,
                 uint8_t* last) __attribute__((noinline));
  // The symbol stack of every entered region (run() has passed the code),
  // two regions walked together, so that the processor overlaps their
  // decoding (their faults unreported, then walked again one after the
  // other to report the first).
  int depths() __attribute__((noinline));
  void begin_walk(DepthWalk* w, uint32_t region);
  // One step of a walk: an instruction, or the move to the next block.
  inline int walk_step(DepthWalk* w) __attribute__((always_inline));
  int branch_edges(DepthWalk* w, const uint8_t* q, int64_t branch);
  int next_block(DepthWalk* w);
  int finish_walk(DepthWalk* w);
  // The depth behind the instruction q at `at` with d values on the stack
  // (*fall), and at its branch targets (*branch); -1 at a fault.
  int stack_effect(uint32_t at, const uint8_t* q, int64_t d, int64_t* fall, int64_t* branch, bool* at_link);
  // The values POFF (or POES) of the variable `index` takes, and the depth
  // change.
  void element_use(uint32_t index, bool with_length, int* need, int* change, bool* at_link) const;
  // The faults: paths that meet with different depths, an instruction
  // that takes more values than the stack holds.
  int meet(uint32_t at, int64_t known, int64_t d) __attribute__((cold, noinline));
  int short_of(uint32_t at, uint8_t op, int64_t need, int64_t d) __attribute__((cold, noinline));

  oic* o_;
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
  // the region being walked is the last, or one of a pair's (one buffer
  // kept for every load, as marks_)
  std::vector<Region>& regions_ = region_scratch();
  uint32_t region_ = 0;             // its number (its index + 1)
  const uint32_t* region_visible_ = nullptr;  // the array that region_ marks
  uint32_t branch_region_ = 0;      // the index in regions_ of the region walked
  bool quiet_ = false;              // faults only fail, unreported (walk_pair)
  std::vector<Branch> branches_;
  std::vector<uint32_t> links_;
  // The depth walks': the branch targets of each region (region_first_[r]
  // to region_first_[r + 1] of targets_), the depth a path brings to each,
  // whether a walk has taken it; the walks.
  std::vector<uint64_t> region_targets_;
  std::vector<uint32_t>& region_first_ = region_first_scratch();
  std::vector<uint32_t> targets_;
  std::vector<int64_t> target_depth_;
  std::vector<uint8_t> target_walked_;
  DepthWalk walks_[3];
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
  enter_body(ta.number);
  const uint32_t a_region = region_, a_index = branch_region_;
  const uint32_t* const a_visible = region_visible_;
  marks[a_trailer] |= kStart;
  open_region(b, b, nullptr, 0, 0);
  marks[b] |= kStart;
  open_region(b + kobj_fixed_size(OP_SUB_TEXT), b_trailer, tb.refs, tb.arguments + tb.locals + tb.externals,
              tb.arguments, visible2_.data());
  enter_body(tb.number);
  const uint32_t b_region = region_, b_index = branch_region_;
  const uint32_t* const b_visible = region_visible_;
  // One instruction of a walk, as run() checks it: its length, 0 at a
  // fault. The positions stay in registers, so that the two walks overlap.
  auto step = [=, this](uint32_t at, uint32_t end, const uint32_t* visible, uint32_t region, uint32_t index,
                        LineDepth& line) __attribute__((always_inline)) -> uint32_t {
    const uint8_t op = code[at];
    if (op == OP_SUB_TEXT) return 0;
    const Decode& d = kDecode.row[op];
    const int64_t length = decoded_length(code, at, end, d);
    if (length <= 0) return 0;
    marks[at] |= kStart;
    const uint8_t* q = code + at;
    line_step(line, d, q);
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
  LineDepth line_a, line_b;
  quiet_ = true;
  bool ok = true;
  while (wa < a_trailer && wb < b_trailer) {
    const uint32_t la = step(wa, a_trailer, a_visible, a_region, a_index, line_a);
    const uint32_t lb = step(wb, b_trailer, b_visible, b_region, b_index, line_b);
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
    const uint32_t la = step(wa, a_trailer, a_visible, a_region, a_index, line_a);
    ok = la != 0;
    pa = wa;
    wa += la;
  }
  while (ok && wb < b_trailer) {
    const uint32_t lb = step(wb, b_trailer, b_visible, b_region, b_index, line_b);
    ok = lb != 0;
    pb = wb;
    wb += lb;
  }
  quiet_ = false;
  if (!ok || !ends_flow(code[pa]) || !ends_flow(code[pb])) return false;
  regions_[a_index].straight = line_a.straight();
  regions_[a_index].most = saturated(line_a.most);
  regions_[b_index].straight = line_b.straight();
  regions_[b_index].most = saturated(line_b.most);
  marks[b_trailer] |= kStart;
  *last = code[pb];
  *last_at = pb;
  return true;
}

int Verifier::run() {
  if (entries() < 0) return -1;
  visible_.assign(nsym_, 0);
  visible2_.assign(nsym_, 0);
  regions_.clear();
  open_region(0, size_, nullptr, 0, 0);
  regions_.back().entered = true;  // where a process starts
  uint8_t* const marks = marks_.data();
  const uint8_t* const code = code_;
  const uint32_t* const visible = visible_.data();
  const OperandTables tables{external_.data(), nsym_, pool_, pool_size_};
  uint32_t region = region_;
  uint32_t trailer = UINT32_MAX;  // of the function being walked
  uint8_t last = OP_RET;          // the last instruction walked
  uint32_t last_at = 0;           // and where it lies
  LineDepth line;                 // of the function being walked
  for (uint32_t at = 0; at < size_;) {
    const uint8_t op = code_[at];
    if (at == trailer) {
      // The trailer, read with the function's SUB_TEXT: never run, since
      // the body does not go on into it and calls do not go to it.
      if (!ends_flow(last)) return bad("code offset %u: the function goes on into its trailer", at);
      regions_.back().straight = line.straight();
      regions_.back().most = saturated(line.most);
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
      enter_body(t.number);
      region = region_;
      last = OP_SUB_TEXT;
      line = LineDepth{};
      continue;
    }
    // From LAST up the loop takes the opcode byte alone and goes on behind
    // it; no instruction reaches into a trailer.
    const uint32_t end = trailer != UINT32_MAX ? trailer : size_;
    const Decode& d = kDecode.row[op];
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
    if (trailer != UINT32_MAX) line_step(line, d, q);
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
      regions_.back().entered = true;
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
  return g_depths ? depths() : 0;
}

int Verifier::depths() {
  // Every branch target by its region (calls are no edges of a region).
  region_targets_.clear();
  for (const Branch& b : branches_)
    if (b.region != kCall) region_targets_.push_back(uint64_t{b.region} << 32 | static_cast<uint32_t>(b.target));
  std::sort(region_targets_.begin(), region_targets_.end());
  region_targets_.erase(std::unique(region_targets_.begin(), region_targets_.end()), region_targets_.end());
  const uint32_t regions = static_cast<uint32_t>(regions_.size());
  region_first_.assign(regions + 1, 0);
  targets_.resize(region_targets_.size());
  target_depth_.resize(region_targets_.size());
  target_walked_.resize(region_targets_.size());
  for (size_t k = 0, r = 0; r <= regions; ++r) {
    region_first_[r] = static_cast<uint32_t>(k);
    for (; r < regions && k < region_targets_.size() && region_targets_[k] >> 32 == r; ++k)
      targets_[k] = static_cast<uint32_t>(region_targets_[k]);
  }
  uint32_t next = 0;
  auto take = [&](DepthWalk* w) {
    for (; next < regions; ++next) {
      const Region& g = regions_[next];
      if (g.straight) {
        o_->functions[g.function].max_depth = g.most;
        continue;
      }
      if (g.entered && g.low < g.high) {
        begin_walk(w, next++);
        return true;
      }
    }
    return false;
  };
  DepthWalk* a = &walks_[0];
  DepthWalk* b = &walks_[1];
  bool on_a = take(a), on_b = on_a && take(b);
  quiet_ = true;
  while (on_a && on_b) {
    const int ra = walk_step(a);
    const int rb = walk_step(b);
    if (__builtin_expect(ra == kWalkFault || rb == kWalkFault, 0)) {
      // The region that comes first is walked again first: its fault, if
      // it has one, is the one reported.
      quiet_ = false;
      DepthWalk* again = &walks_[2];
      for (uint32_t r : {std::min(a->region, b->region), std::max(a->region, b->region)}) {
        begin_walk(again, r);
        if (finish_walk(again) < 0) return -1;
      }
      quiet_ = true;
      on_a = take(a);
      on_b = on_a && take(b);
      continue;
    }
    if (ra == kWalkDone) on_a = take(a);
    if (rb == kWalkDone) on_b = take(b);
  }
  quiet_ = false;
  // What is left, one region at a time.
  if (on_a && finish_walk(a) < 0) return -1;
  if (on_b && finish_walk(b) < 0) return -1;
  while (take(a))
    if (finish_walk(a) < 0) return -1;
  return 0;
}

void Verifier::begin_walk(DepthWalk* w, uint32_t region) {
  const Region& g = regions_[region];
  w->region = region;
  w->at = g.low;
  w->high = g.high;
  w->d = 0;
  w->most = 0;
  const uint32_t first = region_first_[region];
  w->count = region_first_[region + 1] - first;
  w->targets = targets_.data() + first;
  w->depth = target_depth_.data() + first;
  w->walked = target_walked_.data() + first;
  std::fill(w->depth, w->depth + w->count, -1);
  std::fill(w->walked, w->walked + w->count, 0);
  w->t = 0;  // every target lies inside the region
  w->todo.clear();
  w->shape_at_link = false;
}

// Each block is walked once, from the first path that reaches it; every
// other path that reaches it must bring the same depth.
inline int Verifier::walk_step(DepthWalk* w) {
  if (w->t < w->count && w->targets[w->t] == w->at) {
    const int64_t known = w->depth[w->t];
    if (known >= 0 && known != w->d) return meet(w->at, known, w->d);
    if (w->walked[w->t]) return next_block(w);
    w->depth[w->t] = w->d;
    w->walked[w->t] = 1;
    ++w->t;
  }
  if (w->at >= w->high) return next_block(w);  // into the next region's code, which is walked on its own
  const uint8_t* q = code_ + w->at;
  const uint8_t op = q[0];
  const StackUse& u = kStack.row[op];
  int64_t fall, branch = w->d + u.branch;
  if (__builtin_expect(u.special != kFixed, 0)) {
    bool at_link = false;
    if (stack_effect(w->at, q, w->d, &fall, &branch, &at_link) < 0) return kWalkFault;
    w->shape_at_link |= at_link;
  } else {
    const int argc = u.argc_at ? q[u.argc_at] : 0;
    if (__builtin_expect(w->d < u.need + argc, 0)) return short_of(w->at, op, u.need + argc, w->d);
    fall = w->d + u.fall - argc;
  }
  // No branch target lies deeper than the fall-through (TB, CB, EQ21 and
  // SWITCH_T pop on every edge, EQ21 one more on its branch).
  if (fall > w->most) w->most = fall;
  if (__builtin_expect(u.edges, 0) && branch_edges(w, q, branch) < 0) return kWalkFault;
  if (u.ends) return next_block(w);
  w->d = fall;
  const Decode& dc = kDecode.row[op];
  w->at += dc.size > 0 ? static_cast<uint32_t>(dc.size) : static_cast<uint32_t>(sizeof_instruction(q, size_ - w->at));
  return kWalkOn;
}

int Verifier::branch_edges(DepthWalk* w, const uint8_t* q, int64_t branch) {
  for (uint32_t k = 0;; ++k) {
    const int64_t distance = kobj_branch_target(q, k);
    if (distance == KOBJ_NO_TARGET) return 0;
    const uint32_t to = static_cast<uint32_t>(int64_t{w->at} + distance);
    const size_t j = static_cast<size_t>(std::lower_bound(w->targets, w->targets + w->count, to) - w->targets);
    if (w->depth[j] < 0) {
      w->depth[j] = branch;
      w->todo.push_back(static_cast<uint32_t>(j));
    } else if (w->depth[j] != branch) {
      return meet(to, w->depth[j], branch);
    }
  }
}

// The next block a branch reached that no walk has taken yet; at the end,
// a function's deepest point into its record.
int Verifier::next_block(DepthWalk* w) {
  while (!w->todo.empty() && w->walked[w->todo.back()]) w->todo.pop_back();
  if (w->todo.empty()) {
    const int32_t function = regions_[w->region].function;
    // (unknown when an element's shape is only known at link: each push of
    // the body then tests the stack's end)
    if (function >= 0)
      o_->functions[function].max_depth = w->shape_at_link ? UINT32_MAX : saturated(w->most);
    return kWalkDone;
  }
  const uint32_t j = w->todo.back();
  w->todo.pop_back();
  w->at = w->targets[j];
  w->d = w->depth[j];
  w->t = j;
  return kWalkOn;
}

int Verifier::finish_walk(DepthWalk* w) {
  for (;;) {
    const int r = walk_step(w);
    if (r != kWalkOn) return r == kWalkDone ? 0 : -1;
  }
}

int Verifier::meet(uint32_t at, int64_t known, int64_t d) {
  return bad("code offset %u: paths meet with %lld and %lld on the symbol stack", at,
             static_cast<long long>(known), static_cast<long long>(d));
}

// `at_link`: the symbol's shape comes with its link (a dictionary field
// from its dictionary, a COMMON array from the first object that declared
// it), so the record's shape is only what this object expected. A COMMON
// that is no array keeps its shape: its link refuses other flags, and a
// string's substring takes one position whatever its length.
void Verifier::element_use(uint32_t index, bool with_length, int* need, int* change, bool* at_link) const {
  *need = 0;
  *change = 0;
  const uint8_t* s4 = oic_section(o_, KOBJ_SEC_SYMTAB);
  const uint32_t offset = o_->symbol_offsets[index];
  KobjSymbolRecord rec;
  if (kobj_decode_symbol(s4 + offset, oic_section_size(o_, KOBJ_SEC_SYMTAB) - offset,
                         static_cast<int>(o_->header.relno), &rec) < 0 || rec.ext_length >= 0)
    return;  // no such symbol is ever made
  *at_link = (rec.flags & SYM_DD_NAME) != 0 || (rec.flags & (SYM_COMMON | SYM_ARRAY)) == (SYM_COMMON | SYM_ARRAY);
  const bool string = rec.flags & SYM_STRING, array = rec.flags & SYM_ARRAY;
  int ndims = rec.ndims;
  // A dictionary field takes its shape from the dictionary when it is
  // made: a text is a string, a field of several elements a
  // one-dimensional array (of strings for a text).
  if (rec.flags & SYM_DD_NAME) ndims = (array ? 1 : 0) + (string ? 1 : 0);
  if (array && ndims == 0) return;  // the loop refuses an array without dimensions
  if (with_length) {
    // The length, the indices and the position; the substring takes the
    // position's slot.
    if (!string) return;
    *need = 1 + (array ? ndims : 1);
    *change = 1 - *need;
    return;
  }
  if (string && !array) {
    *need = 1;  // the position becomes the substring
  } else if (array) {
    *need = ndims;  // the indices (and a string element's position) become the element
    *change = 1 - ndims;
  }
}

int Verifier::stack_effect(uint32_t at, const uint8_t* q, int64_t d, int64_t* fall, int64_t* branch, bool* at_link) {
  const StackUse& u = kStack.row[q[0]];
  int64_t need = u.need;
  *fall = d + u.fall;
  *branch = d + u.branch;
  switch (u.special) {
    case kPoff:
    case kPoes: {
      int n, change;
      element_use(kobj_be16(q + 1), u.special == kPoes, &n, &change, at_link);
      need = n;
      *fall = d + change;
      break;
    }
    case kSwitch:
      // The selector is the only stack operand; every target is reached
      // without it.
      if (q[1] == KIND_NEXT) return bad("code offset %u: SWITCH_T reads above the top of the symbol stack", at);
      need = q[1] == KIND_TOP ? 1 : 0;
      *branch = d - need;
      break;
    case kCatN: {
      // As the loop reads the operands: with a count n above 1 the
      // position first goes n slots down (kind 13 then reads upwards),
      // kind 1 reads the slot at the position and moves it down; at the
      // end the position goes n slots down again, and a temporary target
      // (kind 1) is pushed. Only slots 1 .. d hold values of this region.
      const int n = q[1];
      int64_t pos = n > 1 ? d - n : d;
      bool read_ok = pos >= 0;
      auto read = [&](int kind) {
        if (kind == KIND_TOP) {
          read_ok = read_ok && pos >= 1 && pos <= d;
          --pos;
        } else if (kind == KIND_NEXT) {
          ++pos;
          read_ok = read_ok && pos >= 1 && pos <= d;
        }
      };
      const bool temporary = q[2] == KIND_TOP;
      size_t p = 2;
      if (!temporary) read(q[2]);
      p += 1 + static_cast<size_t>(kobj_operand_size(q[2]));
      for (;;) {
        const int kind = q[p++];
        if (kind < KIND_TOP || kind > KIND_NEXT) break;
        read(kind);
        p += static_cast<size_t>(kobj_operand_size(kind));
      }
      if (n > 1) pos -= n;
      if (!read_ok || pos < 0)
        return bad("code offset %u: CAT_N reaches outside the symbol stack, which holds %lld", at,
                   static_cast<long long>(d));
      *fall = pos + (temporary ? 1 : 0);
      return 0;
    }
    default: break;
  }
  if (d < need) return short_of(at, q[0], need, d);
  return 0;
}

int Verifier::short_of(uint32_t at, uint8_t op, int64_t need, int64_t d) {
  return bad("code offset %u: %s needs %lld, the symbol stack holds %lld", at,
             op < KOBJ_OPCODES ? kobj_itab[op].mnemonic : "?", static_cast<long long>(need), static_cast<long long>(d));
}

}  // namespace

void verify_in_pairs(bool on) { g_pairs = on; }
bool checking_depths() { return g_depths; }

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

void kobj_check_stack_depths_for_test(int on) { kobj_int::g_depths = on != 0; }
