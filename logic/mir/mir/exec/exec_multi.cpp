// The two instructions with operand lists: CAT_N (many texts into one
// target) and SWITCH_T (a case table searched by a selector). Each operand
// is a kind byte and the bytes of that kind.
#include <cmath>
#include <cstring>

#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace exi {

namespace {

// An operand of kind `kind` at *pc (moved behind it). Stack operands move
// *pos (kind 1 pops, kind 13 takes the next slot upwards). Constants are made
// in *scratch. Null for a kind outside 1..13.
Symbol* operand(int kind, const uint8_t** pc, SymSlot** pos, Symbol* scratch) {
  // The operand size follows from the kind alone, so *pc is moved before the kind is examined. A
  // null result has therefore already consumed the operand's bytes.
  const uint8_t* p = *pc;
  const int n = kobj_operand_size(kind);
  *pc = p + n;
  switch (kind) {
    case KIND_TOP: {
      // The slot at sym_base counts as empty, so a pop needs *pos above it.
      if (*pos <= cpu.sym_base) return nullptr;  // nothing on the stack
      Symbol* s = (*pos)->sym;
      --*pos;
      return s;
    }
    case KIND_NEXT:
      // The position moves before the read, so the caller must first set *pos one slot below the
      // first operand wanted.
      if (*pos + 1 >= cpu.sym_end) return nullptr;
      ++*pos;
      return (*pos)->sym;
    case KIND_VAR8:
    case KIND_VAR16: return cpu.symtab[kobj_be(p, n)];
    case KIND_STR8:
    case KIND_STR16:
    case KIND_STR24:
      if (pool_string(kobj_be(p, n), scratch) < 0) return nullptr;
      return scratch;
    case KIND_LONG8:
    case KIND_LONG16:
    case KIND_LONG24:
    case KIND_LONG32:
      scratch->flags = LONG;
      scratch->v.l = static_cast<int32_t>(kobj_be(p, n));
      return scratch;
    case KIND_DOUBLE8:
    case KIND_DOUBLE16: {
      const oip* o = kobj_current();
      const uint32_t index = kobj_be(p, n);
      // The index comes from the code bytes and is checked against the running object's own count
      // of doubles.
      if (o == nullptr || index >= static_cast<uint32_t>(o->ndoubles)) return nullptr;
      scratch->flags = DOUBLE;
      scratch->v.d = cpu.doubles[index];
      return scratch;
    }
    default: return nullptr;
  }
}

// Relies on the LONG and DOUBLE kinds being numbered consecutively.
bool is_numeric_kind(int kind) { return kind >= KIND_LONG8 && kind <= KIND_DOUBLE16; }

}  // namespace

// Reads a slot count, the target, then sources up to a kind byte outside 1..13. *spp and *pcp are
// written only on success, so a failed call leaves both where they were.
int cat_n(const uint8_t** pcp, SymSlot** spp) {
  const uint8_t* pc = *pcp;
  const int n = *pc++;
  SymSlot* pos = *spp;
  // Steps below the n pushed operands so that KIND_NEXT reads them in push order. With n = 3 and
  // the top at slot 5, pos becomes 2 and the reads take slots 3, 4 and 5.
  if (n > 1) pos -= n;
  Symbol scratch{};
  const int target_kind = *pc++;
  Symbol* target = nullptr;
  char* out;
  int32_t room;
  if (target_kind == KIND_TOP) {
    // The 100 bytes held back leave space for the closing NUL, which is not counted in room.
    room = vm_str_left() - 100;
    if (room < 0) {
      runtime_error("%d: String stack overflow %d\n", cpu.proc != nullptr ? cpu.proc->pid : 0, STR_STACK_SIZE);
      return E_FAIL;
    }
    out = cpu.str_top;
  } else {
    target = operand(target_kind, &pc, &pos, &scratch);
    // A constant lands in scratch and cannot be assigned to, so it is refused like a target that
    // is no string.
    if (target == nullptr || target == &scratch || !(target->flags & STRING)) {
      corrupt_code("CAT_N target");
      return E_FAIL;
    }
    if (target->v.p == nullptr) return E_NULL;
    out = target->v.p;
    room = target->length > 0 ? target->length : 0;
  }
  int32_t used = 0;
  uint32_t vss = 0;
  bool first = true;
  for (;;) {
    const int kind = *pc++;
    if (kind < 1 || kind > 13) break;
    if (is_numeric_kind(kind)) {  // numbers are no text: skipped
      // Only numeric constants are skipped; a numeric variable still goes through text_of.
      // Clearing first means a target named after a number is copied like any other source.
      pc += kobj_operand_size(kind);
      first = false;
      continue;
    }
    Symbol* source = operand(kind, &pc, &pos, &scratch);
    if (source == nullptr) {
      corrupt_code("CAT_N operand");
      return E_FAIL;
    }
    vss |= source->flags & VSS_STRING;
    if (first && source == target) {
      // The target's own text is already in place, so appending starts at its end. A full target
      // has no NUL, hence the bound.
      used = static_cast<int32_t>(strnlen(out, static_cast<size_t>(room)));
      first = false;
      continue;
    }
    first = false;
    const char* text;
    int32_t length;
    const int rc = text_of(source, &text, &length);
    if (rc < 0) return rc;
    // An example for a variable target: with room 5, used 3 and a source of 4 bytes, 2 bytes are
    // appended. Setting room to used then keeps later texts out, while the loop goes on decoding
    // them so that pc still reaches the end of the list.
    if (length > room - used) [[unlikely]] {
      if (target == nullptr) {
        runtime_error("%d: String stack overflow %d\n", cpu.proc != nullptr ? cpu.proc->pid : 0,
                      static_cast<int>(out - cpu.str_base) + used + length + 1);
        return E_FAIL;
      }
      // The target is full: the cut ends at a whole character, as a
      // string assignment's does, and nothing is written behind it.
      if (room > used) used = append_padded(target, used, text, room - used);
      room = used;
      continue;
    }
    std::memmove(out + used, text, static_cast<size_t>(length));
    used += length;
  }
  // The upward reads brought pos back to the old top; this second step drops the n operands. In
  // the example above pos returns to 2 and a stack result goes into slot 3.
  if (n > 1) pos -= n;
  if (target == nullptr) {
    if (pos + 1 >= cpu.sym_end) {
      sym_overflow(pos + 1);
      return E_FAIL;
    }
    out[used] = '\0';
    // The next temporary text starts behind this one's NUL, which keeps the result intact.
    cpu.str_top = out + used + 1;
    SymSlot* slot = ++pos;
    slot->tmp.v.p = out;
    slot->tmp.base = out;
    slot->tmp.end = out + used;
    slot->tmp.length = used;
    slot->tmp.flags = STRING | vss;
    slot->tmp.ndims = 1;
    slot->sym = &slot->tmp;
  } else {
    handle_end_after_copy(target, used);
    // With the result in a variable, the texts above the call's mark on the string stack are
    // released.
    cpu.str_top = cpu.adres_sp->str_mark;
  }
  *spp = pos;
  *pcp = pc;
  return OK;
}

// Sets *pcp to the chosen case or the fallback. The selector is popped before the search, so a
// later error leaves *spp already moved but *pcp unchanged.
int switch_t(const uint8_t** pcp, SymSlot** spp) {
  const uint8_t* start = *pcp;  // the byte after the opcode
  const uint8_t* pc = start;
  SymSlot* pos = *spp;
  Symbol scratch{};
  Symbol* selector = operand(*pc++, &pc, &pos, &scratch);
  if (selector == nullptr) {
    corrupt_code("SWITCH_T selector");
    return E_FAIL;
  }
  // Table offsets and jump targets are all counted from the opcode, not from the operand bytes.
  const uint8_t* insn = start - 1;  // the opcode
  KobjSwitchTable table;
  kobj_switch_table(insn, &table);
  if (!table.numbers_valid) {
    corrupt_code("SWITCH_T count");
    return E_FAIL;
  }
  const int64_t count = table.count, b = table.base, step = table.step;
  const int key_kind = table.key_kind;
  const int ks = table.key_size, ts = table.target_size;
  const uint8_t* entries = insn + table.entries;
  auto target_of = [&](int64_t i) { return insn + kobj_switch_entry(insn, table, i); };
  // Only a hit replaces this, so a selector without a matching case still returns OK and continues
  // at the fallback.
  const uint8_t* target = insn + table.fallback;
  *spp = pos;
  // Binary search of the sorted keys: key_vs(i) compares key i with the
  // value sought (-1, 0, 1; E_FAIL for a corrupt key).
  auto search = [&](auto key_vs) -> int {
    // An empty table gives high = -1 and the loop never runs.
    int64_t low = 0, high = count - 1;
    while (low <= high) {
      const int64_t mid = (low + high) / 2;
      const int c = key_vs(mid);
      // E_FAIL shares the return value with the ordering, so key_vs must reduce its comparisons to
      // -1, 0 or 1.
      if (c == E_FAIL) {
        corrupt_code("SWITCH_T key");
        return E_FAIL;
      }
      if (c == 0) {
        target = target_of(mid);
        return OK;
      }
      if (c < 0)
        low = mid + 1;
      else
        high = mid - 1;
    }
    return OK;
  };
  const uint8_t* keys = entries;
  // Each entry is a key followed by its target: with ks = 2 and ts = 3, key 2 starts at byte 10.
  auto key_bytes = [&](int64_t i) { return kobj_be(keys + i * (ks + ts), ks); };
  int rc = OK;
  if (key_kind == 0 || (key_kind >= KIND_LONG8 && key_kind <= KIND_LONG32)) {
    int32_t l;
    double dv;
    const int k = num_read(selector, &l, &dv);
    if (k == E_NULL) return E_NULL;
    // Subtracting in 64 bits avoids overflow for selectors at the ends of the LONG range.
    int64_t x = (k == 1 ? l : vm_dtol(dv)) - b;
    bool ok = true;
    if (step != 0) {
      // With base 10 and step 5, selector 20 becomes 2, while 22 leaves remainder 2 and takes the
      // fallback. Stored keys are compared with this reduced value, not with the selector.
      ok = x % step == 0;
      x /= step;
    }
    if (ok && key_kind == 0) {
      // Without stored keys the reduced value is itself the entry index.
      if (x >= 0 && x < count) target = target_of(x);
    } else if (ok) {
      rc = search([&](int64_t i) {
        const uint32_t raw = key_bytes(i);
        // Four-byte keys are signed, shorter ones unsigned: a one-byte 0xFF is 255, a four-byte
        // 0xFFFFFFFF is -1.
        const int64_t key = ks == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
        return (key > x) - (key < x);
      });
    }
  } else if (key_kind == KIND_DOUBLE8 || key_kind == KIND_DOUBLE16) {
    int32_t l;
    double v;
    const int k = num_read(selector, &l, &v);
    if (k == E_NULL) return E_NULL;
    if (k == 1) v = l;
    v -= static_cast<double>(b);
    bool ok = true;
    if (step != 0) {
      // The same reduction as for LONG keys, but with a tolerance of 1e-7 because the values may
      // carry rounding errors.
      ok = double_cmp(std::fmod(v, static_cast<double>(step)), 0.0, 1e-7) == 0;
      v /= static_cast<double>(step);
    }
    const oip* o = kobj_current();
    if (ok)
      rc = search([&](int64_t i) {
        const uint32_t index = key_bytes(i);
        if (o == nullptr || index >= static_cast<uint32_t>(o->ndoubles)) return static_cast<int>(E_FAIL);
        return double_cmp(cpu.doubles[index], v, 1e-7);
      });
  } else if (key_kind >= KIND_STR8 && key_kind <= KIND_STR24) {
    const char* text;
    int32_t length;
    rc = text_of(selector, &text, &length);
    if (rc < 0) return rc;
    rc = search([&](int64_t i) {
      Symbol key{};
      if (pool_string(key_bytes(i), &key) < 0) return static_cast<int>(E_FAIL);
      // Base and step play no part for texts. The keys must be sorted in iso_Strcmp's order, or
      // the binary search misses entries.
      const int c = iso_Strcmp(key.v.p, text, key.length, length);
      return (c > 0) - (c < 0);
    });
  } else {
    corrupt_code("SWITCH_T key kind");
    return E_FAIL;
  }
  if (rc < 0) return rc;
  *pcp = target;
  return OK;
}

}  // namespace exi
