// Finishing the object's code: reachability, used marks from the code,
// compact renumbering and the rewrite of every number and offset in the
// code. Operands by the instruction table's format: 1/2 variable (u16/u8;
// S_JSR_0 family: function), 15/16 two variables, 18 argc and variable
// (I_JSR) or function (S_JSR), 26/27/28 string offset, 29 line and string,
// 20 SUB_LINK references, 30 CAT_N and 31 SWITCH_T descriptors.
#include "logic/kic/kic_finish.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_codegen_int.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"

using namespace kicgen;

namespace {

// Tells whether the last finish_object_code left at least one call that names its function by
// number instead of by a relative distance. It is cleared at the start of each run.
bool numbered_calls = false;
// The pointer is kept, not the table behind it, so the table given to kic_set_object_writers must
// stay alive while code is generated. While it is null, nothing is written.
const KicObjectWriters* writers = nullptr;

// Reads n bytes with the highest first: 01 02 gives 258. Together with set it fixes the byte order
// of the operands that are rewritten here.
uint32_t get(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// Fills from the last byte backwards and keeps the low n bytes; higher bits of v are dropped, so
// the value must fit the operand's width.
void set(uint8_t* p, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

bool is_s_jsr(uint8_t op) { return op >= OP_S_JSR && op <= OP_S_JSR_0P; }

// Calls back for every reference of the code section: a variable, string
// or function operand of `size` bytes at `at` (instruction at `op_at`).
struct Visitor {
  // All three callbacks must be set before visit is called, because they are invoked without a
  // test and an empty std::function throws.
  std::function<void(uint8_t* at, int size)> variable, string;
  std::function<void(uint8_t* at, int size, uint32_t op_at)> function;
};

// A descriptor (kind byte and operand) of CAT_N or SWITCH_T.
void visit_kind(uint8_t* p, int kind, const Visitor& v) {
  const int n = kobj_operand_size(kind);
  if (kind == KIND_VAR8 || kind == KIND_VAR16) v.variable(p, n);
  if (kind >= KIND_STR8 && kind <= KIND_STR24) v.string(p, n);
}

void visit(uint8_t* code, uint32_t length, const Visitor& v) {
  for (uint32_t p = 0; p < length;) {
    // The length is taken before the callbacks run, because the rewriting pass may replace the
    // opcode in place. Replacements must therefore keep the instruction's length.
    const int64_t n = sizeof_instruction(code + p, length - p);
    if (n <= 0) return;  // not code generated here: stop rather than guess
    uint8_t* q = code + p;
    const uint8_t op = q[0];
    switch (kobj_itab[op].format) {
      case KOBJ_FMT_VAR16:
        if (is_s_jsr(op))
          v.function(q + 1, 2, p);
        else if (op != OP_PUSH_PR)
          v.variable(q + 1, 2);
        break;
      case KOBJ_FMT_VAR8: v.variable(q + 1, 1); break;
      case KOBJ_FMT_VAR16_VAR16:
        v.variable(q + 1, 2);
        v.variable(q + 3, 2);
        break;
      case KOBJ_FMT_VAR8_VAR8:
        v.variable(q + 1, 1);
        v.variable(q + 2, 1);
        break;
      case KOBJ_FMT_ARGC_INDEX:
        if (is_s_jsr(op))
          v.function(q + 2, 2, p);
        else
          v.variable(q + 2, 2);
        break;
      case KOBJ_FMT_STRING8: v.string(q + 1, 1); break;
      case KOBJ_FMT_STRING16: v.string(q + 1, 2); break;
      case KOBJ_FMT_STRING24: v.string(q + 1, 3); break;
      case KOBJ_FMT_LINE: v.string(q + 3, 3); break;
      case KOBJ_FMT_SUB_LINK: {
        // The number of references follows from the instruction's size, two bytes each, so
        // arguments, locals and externals are handled alike.
        const uint32_t refs = (static_cast<uint32_t>(n) - KOBJ_TRAILER_HEAD) / 2;
        for (uint32_t i = 0; i < refs; ++i) {
          uint8_t* r = q + KOBJ_TRAILER_HEAD + 2 * i;
          const uint32_t flag = get(r, 2) & KOBJ_REF_BY_REFERENCE;
          // The callback gets a copy of the number without the by-reference mark, since the mark
          // would spoil the table lookup. The result is merged back: number 5 renumbered to 2 is
          // stored as 2 with its mark intact.
          uint8_t plain[2] = {static_cast<uint8_t>(r[0] & 0x7f), r[1]};
          v.variable(plain, 2);
          set(r, 2, get(plain, 2) | flag);
        }
        break;
      }
      case KOBJ_FMT_CAT_N: {
        for (uint8_t* d = q + 2; d < q + n;) {
          const int kind = *d++;
          // A kind outside 1 to 13 has no known operand size here, so the walk through this
          // instruction's descriptors stops.
          if (kind < 1 || kind > 13) break;
          visit_kind(d, kind, v);
          d += kobj_operand_size(kind);
        }
        break;
      }
      case KOBJ_FMT_SWITCH_T: {
        uint8_t* d = q + 1;
        visit_kind(d + 1, d[0], v);  // the selector
        d += 1 + kobj_operand_size(d[0]);
        uint32_t count = 0;
        for (int pair = 0; pair < 4; ++pair) {
          const int size = kobj_operand_size(d[0]);
          // The first of the four pairs holds the number of entries; the others are stepped over
          // just to reach the key and target kinds.
          if (pair == 0) count = get(d + 1, size);
          d += 1 + size;
        }
        const int key = d[0], ks = kobj_operand_size(d[0]), ts = kobj_operand_size(d[1]);
        d += 2;
        for (uint32_t i = 0; i < count; ++i, d += ks + ts)
          if (key >= KIND_STR8 && key <= KIND_STR24) v.string(d, ks);
        break;
      }
      default: break;
    }
    p += static_cast<uint32_t>(n);
  }
}

// Drops the code of functions main does not reach, closing the gaps.
void drop_unreachable_functions() {
  if (!has_unreachable_function()) return;
  std::vector<kic_symbol*> coded;
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section)
    if (f->coded && !f->dll) coded.push_back(f);
  // Ascending order makes each move go downward or stay in place, so a function is not overwritten
  // before it has been moved itself.
  std::sort(coded.begin(), coded.end(), [](const kic_symbol* a, const kic_symbol* b) { return a->offset < b->offset; });
  CodeBuffer& b = buffer();
  uint8_t* code = b.bytes.data();
  const uint32_t size = static_cast<uint32_t>(b.cursor);
  uint32_t to = coded.empty() ? size : static_cast<uint32_t>(coded.front()->offset);
  for (kic_symbol* f : coded) {
    KobjTrailer t{};
    if (kobj_read_trailer(code, size, static_cast<uint32_t>(f->offset), &t) != 0) return;  // keep all
    // A function's extent is its text plus the link part behind it. With functions of 100, 40 and
    // 60 bytes from offset 0 and the second unreached, the third moves from 140 to 100 and the
    // code ends at 160.
    const uint32_t extent = t.length + t.link_length;
    if (!f->reached) {
      // Clearing the mark keeps later steps from treating the function as having code in this
      // object, for instance when choosing a relative call.
      f->coded = 0;
      continue;
    }
    // Source and destination may overlap when the gap is smaller than the function, hence memmove.
    std::memmove(code + to, code + f->offset, extent);
    f->offset = static_cast<int32_t>(to);
    to += extent;
  }
  b.cursor = static_cast<int32_t>(to);
}

}  // namespace

bool object_uses_numbered_calls() { return numbered_calls; }

void finish_object_code() {
  numbered_calls = false;
  for (KicListId id : {KIC_VARIABLES, KIC_STRINGS, KIC_FUNCTIONS})
    for (kic_symbol* s = kic_list(id)->head; s; s = s->next_in_section) s->used = 0;
  // Has to come before everything below: it changes function offsets and the code length, and the
  // call distances are computed from both final positions.
  drop_unreachable_functions();

  // The position in these vectors serves as the old number found in the code, so the lists must
  // still be in the order in which the numbers were given out.
  std::vector<kic_symbol*> variables, functions;
  for (kic_symbol* s = kic_list(KIC_VARIABLES)->head; s; s = s->next_in_section) variables.push_back(s);
  for (kic_symbol* s = kic_list(KIC_FUNCTIONS)->head; s; s = s->next_in_section) functions.push_back(s);
  // Keyed by the old offset, which is how the code refers to strings. The map's ascending order is
  // needed again when the gaps are summed up.
  std::map<uint32_t, kic_symbol*> strings;
  for (kic_symbol* s = kic_list(KIC_STRINGS)->head; s; s = s->next_in_section) strings[static_cast<uint32_t>(s->offset)] = s;
  const auto symbol_of = [](const std::vector<kic_symbol*>& table, uint32_t number) -> kic_symbol* {
    return number < table.size() ? table[number] : nullptr;
  };

  uint8_t* code = buffer().bytes.data();
  const uint32_t length = static_cast<uint32_t>(code_section_length());
  Visitor mark;
  mark.variable = [&](uint8_t* at, int n) {
    if (kic_symbol* s = symbol_of(variables, get(at, n))) s->used = 1;
  };
  mark.string = [&](uint8_t* at, int n) {
    auto it = strings.find(get(at, n));
    if (it != strings.end()) it->second->used = 1;
  };
  mark.function = [&](uint8_t* at, int n, uint32_t) {
    if (kic_symbol* s = symbol_of(functions, get(at, n))) s->used = 1;
  };
  // The first pass only sets used marks. The new numbers depend on the complete set of marks, so
  // rewriting needs a second pass.
  visit(code, length, mark);

  // New numbers: functions, variables, string offsets, DLLs.
  std::vector<uint32_t> new_function(functions.size(), 0), new_variable(variables.size(), 0);
  uint32_t next = 0;
  for (size_t i = 0; i < functions.size(); ++i) {
    kic_symbol* f = functions[i];
    if (f->flags & KIC_EXTERN && f->coded) f->used = 1;  // exported: stays in the object
    if (!f->used) continue;
    new_function[i] = next++;
  }
  next = 0;
  for (size_t i = 0; i < variables.size(); ++i) {
    kic_symbol* v = variables[i];
    // External variables keep a number even when the code does not use them, unless they are
    // marked KIC_DD_NAME. The others without a reference get no number of their own and stay at 0.
    if (v->used || ((v->flags & KIC_EXTERN) && !(v->flags & KIC_DD_NAME))) new_variable[i] = next++;
  }
  std::map<uint32_t, uint32_t> new_offset;
  uint32_t dropped = 0;
  for (auto& [offset, s] : strings) {
    if (s->used)
      new_offset[offset] = offset - dropped;
    else
      dropped += static_cast<uint32_t>(std::strlen(s->name)) + 3;
  }

  Visitor rewrite;
  rewrite.variable = [&](uint8_t* at, int n) {
    const uint32_t old = get(at, n);
    if (old < new_variable.size()) set(at, n, new_variable[old]);
  };
  rewrite.string = [&](uint8_t* at, int n) {
    auto it = new_offset.find(get(at, n));
    if (it != new_offset.end()) set(at, n, it->second);
  };
  rewrite.function = [&](uint8_t* at, int n, uint32_t op_at) {
    const uint32_t old = get(at, n);
    kic_symbol* f = symbol_of(functions, old);
    if (!f) return;
    const uint32_t operand = static_cast<uint32_t>(at - code);
    if (f->coded && !f->dll) {
      // The distance runs from the operand, not from the opcode, to the start of the called
      // function. It is stored as a 16-bit magnitude, which is why the limit is 0xffff either way.
      const int64_t distance = static_cast<int64_t>(f->offset) - operand;
      if (distance >= -0xffff && distance <= 0xffff) {
        uint8_t& op = code[op_at];
        op = kobj_itab[op].short_form;  // F_JSR family
        // The direction lies in the opcode, so a backward call takes the short form twice. For an
        // operand at 200, a function at 500 gives a forward 300 and one at 50 a backward 150.
        if (distance < 0) op = kobj_itab[op].short_form;  // B_JSR family
        set(at, n, static_cast<uint32_t>(distance < 0 ? -distance : distance));
        return;
      }
    }
    set(at, n, new_function[old]);
    // Reached for functions in a DLL, for those without code here and for those too far away; such
    // calls keep the function number, now the new one.
    numbered_calls = true;
  };
  visit(code, length, rewrite);

  for (size_t i = 0; i < functions.size(); ++i) {
    kic_symbol* f = functions[i];
    f->number = static_cast<uint16_t>(new_function[i]);
    // Writes the new number into the function's first instruction, at bytes 5 and 6. The bound
    // makes sure that all seven bytes lie within the code.
    if (f->used && f->coded && !f->dll && static_cast<uint32_t>(f->offset) + 7 <= length)
      set(code + f->offset + 5, 2, new_function[i]);
  }
  for (size_t i = 0; i < variables.size(); ++i) variables[i]->number = static_cast<uint16_t>(new_variable[i]);
  for (auto& [offset, s] : strings) s->offset = s->used ? static_cast<int32_t>(new_offset[offset]) : 0;

  std::vector<KicDll*> used_dlls;
  for (kic_symbol* f : functions)
    if (f->used && f->dll && std::find(used_dlls.begin(), used_dlls.end(), f->dll) == used_dlls.end())
      used_dlls.push_back(f->dll);
  uint16_t dll_number = 0;
  // DLLs are numbered from 1 in list order, counting just those that supply a used function; the
  // rest get 0.
  for (KicDll* d = kic_dll_list(); d; d = d->next)
    d->number = std::find(used_dlls.begin(), used_dlls.end(), d) != used_dlls.end() ? ++dll_number : 0;
}

void kic_set_object_writers(const KicObjectWriters* w) { writers = w; }

void generate_object_code() {
  // Nothing is finished or written after compile errors, or when neither an object nor a listing
  // was asked for.
  if (kic_state.error_count != 0) return;
  const uint32_t options = kic_state.options;
  if (!(options & (KIC_OPT_OBJECT | KIC_OPT_LISTING))) return;
  // Runs once, ahead of both writers, so that object and listing are made from the same renumbered
  // code.
  finish_object_code();
  if ((options & KIC_OPT_OBJECT) && writers && writers->write_object) writers->write_object();
  if ((options & KIC_OPT_LISTING) && writers && writers->write_listing) {
    writers->write_listing();
    if (options & KIC_OPT_VERBOSE) std::printf("Generated: '%s' Readable Instructions\n", kic_state.object_name.c_str());
  }
}
