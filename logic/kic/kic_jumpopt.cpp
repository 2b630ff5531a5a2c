// Jump optimisation of a closed function: branches retargeted through chains
// of BRA, a BRA to RET made a RET, dead code removed, branches, moves and
// built-in calls shortened, and the code compacted with every relative
// offset rewritten.
#include <cstring>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_codegen_int.h"
#include "logic/mir/mir/obj/kobj_code.h"

using namespace kicgen;

namespace {

// The three tests rely on the opcode order: long, F_ and B_ branches each fill one unbroken range,
// with BRA the last of its range.
bool is_long_branch(uint8_t op) { return op >= OP_TBGT && op <= OP_BRA; }
bool is_forward_branch(uint8_t op) { return op >= OP_F_TBGT && op <= OP_F_BRA; }
bool is_backward_branch(uint8_t op) { return op >= OP_B_TBGT && op <= OP_B_BRA; }

// One function's code being optimised: positions 0 to n.
class Optimiser {
 public:
  explicit Optimiser(int32_t n) : n_(n), code_(at(0)) {}

  // Retargeting comes first because it lowers the counts that dead code removal reads. That
  // removal runs twice: dropping a dead backward branch can free code the first pass has already
  // gone by. Code that cannot be walked is left untouched and keeps its length.
  int32_t run() {
    if (!walkable()) return n_;
    retarget();
    remove_dead_code();
    remove_dead_code();
    return compact();
  }

 private:
  int32_t n_;
  uint8_t* code_;

  // Once walkable() has passed, the other methods step by this length without testing for -1. Each
  // rewrite must therefore leave whole instructions, filling freed bytes with NOP.
  int length_at(int32_t p) const {
    const int64_t len = sizeof_instruction(code_ + p, static_cast<size_t>(n_ - p));
    return len <= 0 ? -1 : static_cast<int>(len);
  }
  // Every instruction has a length and the last one ends at n.
  bool walkable() const {
    for (int32_t p = 0; p < n_;) {
      const int len = length_at(p);
      if (len < 0) return false;
      p += len;
    }
    return true;
  }
  // Position n itself counts as inside, so a branch may go to just behind the last instruction.
  bool inside(int64_t t) const { return t >= 0 && t <= n_; }
  // Target of a branch at p (-1 when it lies outside the function).
  int32_t target(int32_t p) const {
    const uint8_t op = code_[p];
    if (!is_long_branch(op) && !is_forward_branch(op) && !is_backward_branch(op)) return -1;
    const int64_t t = p + kobj_branch_target(code_ + p, 0);
    return inside(t) ? static_cast<int32_t>(t) : -1;
  }
  int32_t skip_nops(int32_t t) const {
    while (t < n_ && code_[t] == OP_NOP) ++t;
    return t;
  }
  // counter(t) is the number of references to position t. The -1 that target() returns is ignored,
  // and a count stops at zero.
  void uncount(int32_t t) {
    if (t >= 0 && counter(t) > 0) --counter(t);
  }
  // The final destination of a jump to t through chains of BRA.
  int32_t follow(int32_t t) {
    // The BRAs already visited are kept so that a cycle ends: with a BRA at 10 to 20 and a BRA at
    // 20 to 10, follow(10) sees 10 again and returns 10.
    std::vector<int32_t> marked;
    t = skip_nops(t);
    while (t < n_ && code_[t] == OP_BRA) {
      bool seen = false;
      for (int32_t m : marked) seen = seen || m == t;
      if (seen) break;
      marked.push_back(t);
      const int32_t next = target(t);
      // A chain that leaves the function ends at its last BRA inside.
      if (next < 0) break;
      t = skip_nops(next);
    }
    return t;
  }
  // Offsets count from the byte after the opcode and are signed 16-bit, high byte first: a branch
  // at 10 to 300 stores 289, bytes 01 21. When the new offset does not fit, the branch keeps its
  // old target and the counts stay as they are.
  void set_long_target(int32_t p, int32_t old_target, int32_t t) {
    const int32_t offset = t - (p + 1);
    if (t == old_target || offset < -32768 || offset > 32767) return;
    uncount(old_target);
    ++counter(t);
    code_[p + 1] = static_cast<uint8_t>(offset >> 8);
    code_[p + 2] = static_cast<uint8_t>(offset);
  }

  void retarget() {
    // The length is read again after the rewrite, so the step follows the new, shorter instruction
    // and then passes over its NOPs.
    for (int32_t p = 0; p < n_; p += length_at(p)) {
      const uint8_t op = code_[p];
      if (op >= OP_TBGT && op <= OP_CBNE) {
        const int32_t old = target(p);
        if (old >= 0) set_long_target(p, old, follow(old));
      } else if (op == OP_BRA) {
        const int32_t old = target(p);
        if (old < 0) continue;
        const int32_t t = follow(old);
        if (t < n_ && code_[t] == OP_RET) {
          // The RET refers to no position, so the old target loses a reference. NOPs fill the
          // operand bytes because nothing may move before compact().
          uncount(old);
          code_[p] = OP_RET;
          code_[p + 1] = code_[p + 2] = OP_NOP;
        } else {
          set_long_target(p, old, t);
        }
      } else if (op == OP_PUSH && code_[p + 1] == 0) {
        code_[p] = OP_PUSH_B;
        code_[p + 1] = code_[p + 2];
        code_[p + 2] = OP_NOP;
      }
    }
  }

  // The targets of a SWITCH_T at p (default first when it has one).
  std::vector<int32_t> switch_targets(int32_t p, std::vector<int32_t>* fields = nullptr,
                                      std::vector<int>* widths = nullptr) const {
    // Table targets are stored as distances back from the byte after the opcode: a value of 81 in
    // a switch at 200 means position 120. A value of zero stands for no target and is left out.
    // When asked for, fields and widths receive the place and size of each returned target, index
    // by index, for compact() to rewrite.
    std::vector<int32_t> out;
    const int32_t start = p + 1;
    int32_t q = start;
    q += 1 + kobj_operand_size(code_[q]);  // selector
    uint32_t count = 0;
    // Of the four kind and value pairs, the first gives the number of table entries and the second
    // the default target; the other two are only stepped over.
    for (int pair = 0; pair < 4; ++pair) {
      const int kind = code_[q++];
      const int size = kobj_operand_size(kind);
      uint32_t v = 0;
      for (int i = 0; i < size; ++i) v = v << 8 | code_[q + i];
      if (pair == 0) count = v;
      if (pair == 1 && v != 0) {
        out.push_back(start - static_cast<int32_t>(v));
        if (fields) fields->push_back(q), widths->push_back(size);
      }
      q += size;
    }
    const int ks = kobj_operand_size(code_[q]), ts = kobj_operand_size(code_[q + 1]);
    q += 2;
    for (uint32_t i = 0; i < count; ++i, q += ks + ts) {
      uint32_t v = 0;
      for (int b = 0; b < ts; ++b) v = v << 8 | code_[q + ks + b];
      if (v == 0) continue;
      out.push_back(start - static_cast<int32_t>(v));
      if (fields) fields->push_back(q + ks), widths->push_back(ts);
    }
    return out;
  }

  // Must run before the instruction is overwritten, since the targets are read from its bytes.
  void forget_targets(int32_t p) {
    const uint8_t op = code_[p];
    if (is_long_branch(op) || is_forward_branch(op) || is_backward_branch(op)) {
      uncount(target(p));
    } else if (op == OP_SWITCH_T) {
      for (int32_t t : switch_targets(p))
        if (inside(t)) uncount(t);
    }
  }

  void remove_dead_code() {
    for (int32_t p = 0; p < n_;) {
      const int len = length_at(p);
      const uint8_t op = code_[p];
      int32_t q = p + len;
      if (op == OP_BRA || op == OP_RET) {
        // Control does not fall through a BRA or RET, so what follows is dead up to the first
        // position with a reference.
        while (q < n_ && counter(q) == 0) {
          const int dead = length_at(q);
          forget_targets(q);
          std::memset(code_ + q, OP_NOP, static_cast<size_t>(dead));
          q += dead;
        }
        // A BRA that merely reaches the next remaining instruction is dropped too, unless it is
        // itself a branch target.
        if (op == OP_BRA && counter(p) == 0 && target(p) >= 0 && skip_nops(target(p)) == q) {
          uncount(target(p));
          std::memset(code_ + p, OP_NOP, 3);
        }
      }
      p = q;
    }
  }

  // Shortens and copies the code down without NOPs; the new length.
  int32_t compact() {
    struct Item {
      int32_t old_pos, new_pos;
      uint8_t op;  // new opcode
      int len;     // new length (0 for a NOP)
    };
    std::vector<Item> items;
    // Maps each old position to its new one. A NOP has no new length, so its position maps to the
    // next instruction kept.
    std::vector<int32_t> map(static_cast<size_t>(n_) + 1, 0);
    int32_t np = 0;
    for (int32_t p = 0; p < n_;) {
      const int len = length_at(p);
      uint8_t op = code_[p];
      int nlen = len;
      if (op == OP_NOP) {
        nlen = 0;
      } else if (is_long_branch(op)) {
        const int32_t t = target(p);
        const int32_t d = t - (p + 1);
        // The old distance decides. Compaction never lengthens an instruction, so a distance of at
        // most 255 still fits one byte afterwards.
        if (t >= 0 && d != 0 && d >= -255 && d <= 255) {
          op = kobj_itab[op].short_form;  // F_ form
          // The short_form of a long branch is its F_ form, and that of the F_ form is the B_
          // form, hence the second lookup for backward branches.
          if (d < 0) op = kobj_itab[op].short_form;
          nlen = 2;
        }
      } else if (op == OP_XY_MOVE && code_[p + 1] == 0 && code_[p + 3] == 0) {
        op = OP_XY_MOV_B;
        nlen = 3;
      } else if (op >= OP_JSR && op <= OP_JSR_0P && code_[p + 1] == 0) {
        op = kobj_itab[op].short_form;
        nlen = len - 1;
      }
      for (int i = 0; i < len; ++i) map[p + i] = np;
      items.push_back(Item{p, np, op, nlen});
      np += nlen;
      p += len;
    }
    map[n_] = np;
    std::vector<uint8_t> out(static_cast<size_t>(np));
    for (const Item& it : items) {
      if (it.len == 0) continue;
      uint8_t* w = out.data() + it.new_pos;
      const uint8_t* r = code_ + it.old_pos;
      const uint8_t old = r[0];
      w[0] = it.op;
      const int32_t from = it.new_pos + 1;
      if (is_long_branch(old) || is_forward_branch(old) || is_backward_branch(old)) {
        const int32_t t = target(it.old_pos);
        const int32_t nt = t >= 0 ? map[t] : from;
        if (it.len == 3) {
          const int32_t d = nt - from;
          w[1] = static_cast<uint8_t>(d >> 8);
          w[2] = static_cast<uint8_t>(d);
        } else {
          // Short branches store an unsigned distance and the opcode gives the direction: a B_
          // branch at 40 to 10 stores 31.
          w[1] = static_cast<uint8_t>(is_backward_branch(it.op) ? from - nt : nt - from);
        }
      } else if (old == OP_XY_MOVE && it.op == OP_XY_MOV_B) {
        w[1] = r[2];
        w[2] = r[4];
      } else if (old >= OP_JSR && old <= OP_JSR_0P && it.op != old) {
        std::memcpy(w + 1, r + 2, static_cast<size_t>(it.len - 1));
      } else {
        std::memcpy(w, r, static_cast<size_t>(it.len));
        if (old == OP_SWITCH_T) {
          std::vector<int32_t> fields;
          std::vector<int> widths;
          const std::vector<int32_t> targets = switch_targets(it.old_pos, &fields, &widths);
          for (size_t i = 0; i < targets.size(); ++i) {
            const uint32_t d = inside(targets[i]) ? static_cast<uint32_t>(from - map[targets[i]]) : 0;
            // The field keeps its place within the instruction and its width; only the distance is
            // computed anew from the mapped positions.
            uint8_t* f = out.data() + it.new_pos + (fields[i] - it.old_pos);
            for (int b = widths[i] - 1, s = 0; b >= 0; --b, s += 8) f[b] = static_cast<uint8_t>(d >> s);
          }
        }
      }
    }
    std::memcpy(code_, out.data(), out.size());
    std::memset(code_ + np, 0, static_cast<size_t>(n_ - np));
    // The counts belonged to the old positions and mean nothing after the move.
    for (int32_t p = 0; p <= n_; ++p) counter(p) = 0;
    return np;
  }
};

}  // namespace

// Works in place and returns the new length.
int32_t optimise_jumps() { return Optimiser(code_length()).run(); }
