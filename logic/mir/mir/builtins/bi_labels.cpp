// Label texts resolved for a program's arrays (resolve.labels.by.lookupkey,
// resolve.labels.by.codepair), and label lookup keys packed and unpacked
// (lookupkey.hash, lookupkey.unhash). The request's layout is the label
// module's LabelRequest: output and default texts are string arrays whose
// element width is the string length, heights, lengths, flags and context
// codes are long arrays.
#include <cstdint>
#include <cstring>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "logic/mir/mir/builtins/bi_keys.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

// Argument k as text up to its first NUL and at most `most` bytes, into a
// terminated buffer of most + 1 bytes.
void arg_text(int k, char* buffer, int32_t most) {
  std::memset(buffer, 0, static_cast<size_t>(most) + 1);
  char* text = nullptr;
  int32_t length = 0;
  if (get_sval(vm_arg(k), &text, &length, 0) < 0 || text == nullptr) return;
  const auto n = strnlen(text, static_cast<size_t>(length < most ? length : most));
  std::memcpy(buffer, text, n);
}

// A text field of the request: the argument's first `width` bytes, the rest
// NUL.
void code_field(int k, char* field, int32_t width) {
  char buffer[8];
  arg_text(k, buffer, width);
  std::memcpy(field, buffer, static_cast<size_t>(width));
}

// A long array argument with at least `count` elements in its first
// dimension; null otherwise.
int32_t* long_array(int k, int32_t count) {
  Symbol* s = vm_arg(k);
  if ((s->flags & (ARRAY | KIND_MASK)) != (ARRAY | LONG) || s->v.p == nullptr) return nullptr;
  int32_t sizes[64];
  if (s->ndims < 1 || s->ndims > 64 || get_dims(s, sizes) < 1 || sizes[0] < count) return nullptr;
  return reinterpret_cast<int32_t*>(s->v.p);
}

// A string array argument of two dimensions (elements, string length) with
// at least `count` elements: its storage and element width; null otherwise.
char* text_array(int k, int32_t count, int32_t* width) {
  Symbol* s = vm_arg(k);
  if ((s->flags & (ARRAY | KIND_MASK)) != (ARRAY | STRING) || s->v.p == nullptr || s->ndims != 2) return nullptr;
  int32_t sizes[2];
  if (get_dims(s, sizes) != 2 || sizes[0] < count || sizes[1] < 1) return nullptr;
  *width = sizes[1];
  return s->v.p;
}

// The two resolve built-ins; `pairs` for the code-pair variant.
int resolve(int argc, bool pairs) {
  int32_t result = -1;
  LabelRequest q{};
  if (argc >= 7) {
    q.flags = get_lval(vm_arg(5));
    q.count = get_lval(vm_arg(6));
  }
  // With flag 2 (defaults only) the keys or codes are left out.
  const bool defaults_only = (q.flags & 2) != 0;
  const int needed = defaults_only ? 14 : pairs ? 16 : 15;
  if (argc >= needed) {
    code_field(0, q.language, sizeof q.language);
    code_field(1, q.package, sizeof q.package);
    code_field(2, q.version, sizeof q.version);
    code_field(3, q.release, sizeof q.release);
    code_field(4, q.customer, sizeof q.customer);
    const int32_t n = q.count;
    bool ok = (q.output_texts = text_array(7, n, &q.output_width)) != nullptr &&
              (q.output_heights = long_array(8, n)) != nullptr && (q.output_lengths = long_array(9, n)) != nullptr &&
              (q.default_texts = text_array(10, n, &q.default_width)) != nullptr &&
              (q.requested_heights = long_array(11, n)) != nullptr &&
              (q.requested_lengths = long_array(12, n)) != nullptr && (q.label_flags = long_array(13, n)) != nullptr;
    if (ok && !defaults_only) {
      if (pairs)
        ok = (q.codes = text_array(14, n, &q.code_width)) != nullptr && (q.context_codes = long_array(15, n)) != nullptr;
      else
        ok = (q.keys = text_array(14, n, &q.key_width)) != nullptr;
    }
    if (ok) result = resolve_labels(&q);
  }
  ret_lval(result);
  return RET_LONG;
}

int resolve_by_lookupkey(int argc) { return resolve(argc, false); }
int resolve_by_codepair(int argc) { return resolve(argc, true); }

// lookupkey.hash (label code, number, out key).
int lookupkey_hash_builtin(int) {
  char code[LABELCODE_SIZE + 1];
  arg_text(0, code, LABELCODE_SIZE);
  char key[LOOKUPKEY_SIZE + 1] = {};
  const int status = lookupkey_hash(code, get_lval(vm_arg(1)), key);
  if (status == 0) put_sval(vm_arg(2), key, -1);
  ret_lval(status);
  return RET_LONG;
}

// lookupkey.unhash (out label code, out number, key).
int lookupkey_unhash_builtin(int) {
  char key[LOOKUPKEY_SIZE + 1];
  arg_text(2, key, LOOKUPKEY_SIZE);
  char code[LABELCODE_SIZE + 1] = {};
  int number = 0;
  const int status = lookupkey_unhash(code, &number, key);
  if (status == 0) {
    put_sval(vm_arg(0), code, -1);
    put_lval(vm_arg(1), number);
  }
  ret_lval(status);
  return RET_LONG;
}

}  // namespace

const ExecBuiltin labels_builtins_rows[] = {
    {"resolve.labels.by.lookupkey", resolve_by_lookupkey},
    {"resolve.labels.by.codepair", resolve_by_codepair},
    {"lookupkey.hash", lookupkey_hash_builtin},
    {"lookupkey.unhash", lookupkey_unhash_builtin},
};
const ExecBuiltinTable labels_builtins = labels_builtins_rows;
