// Copying text into string symbols: the count is limited to the target's
// length, overlapping texts are moved safely, a multibyte target never keeps
// half a character, and the rest is padded as the target's flags say.
#include <cstdint>
#include <cstring>

#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

constexpr unsigned char kVssLead = 0x9B;  // lead byte of a four-byte VSS character

// handle_front_before_copy and handle_end_after_copy, inline in the copies
// below, which run at every string assignment: most targets need neither.
inline void front_before_copy(Symbol* target) {
  if ((target->flags & (EXPR | FIXED)) != EXPR) return;
  char* data = target->v.p;
  char* base = target->base;
  if (data != nullptr && base != nullptr) {
    auto d = reinterpret_cast<uintptr_t>(data), b = reinterpret_cast<uintptr_t>(base);
    if (b <= d)
      for (char* p = data; p > base && p[-1] == '\0'; --p) p[-1] = ' ';
  }
  target->flags |= FIXED;
}

inline void end_after_copy(Symbol* target, int32_t used) {
  if (target->flags & NOT_FIXED) return;
  char* data = target->v.p;
  int32_t length = target->length;
  if (data == nullptr || used < 0 || used >= length) return;
  std::memset(data + used, (target->flags & FIXED) ? ' ' : '\0', static_cast<size_t>(length - used));
}

// The end of `count` bytes just written at `from` into a multibyte target,
// stepped back to a lead byte among the last three of them, so that no
// incomplete character is kept.
inline int32_t whole_characters(const Symbol* target, int32_t from, int32_t count) {
  const int32_t end = from + count;
  if (!(target->flags & VSS_STRING)) return end;
  for (int32_t back = 1; back <= 3 && back <= count; ++back)
    if (static_cast<unsigned char>(target->v.p[end - back]) == kVssLead) return end - back;
  return end;
}

int32_t copy_into(Symbol* target, const char* text, int32_t count, uint32_t source_flags, bool stop_at_nul) {
  char* data = target->v.p;
  if (data == nullptr) return 0;
  if (text == nullptr || count < 0) count = 0;
  if (count > 0 && stop_at_nul) count = static_cast<int32_t>(strnlen(text, static_cast<size_t>(count)));
  if ((source_flags & STRIP_SYM) && count > 0)
    while (count > 0 && text[count - 1] == ' ') --count;
  front_before_copy(target);
  int32_t room = target->length > 0 ? target->length : 0;
  if (count > room) count = room;
  if (count > 0) std::memmove(data, text, static_cast<size_t>(count));
  const int32_t used = whole_characters(target, 0, count);
  end_after_copy(target, used);
  return used;
}

}  // namespace

void handle_front_before_copy(Symbol* target) { front_before_copy(target); }

void handle_end_after_copy(Symbol* target, int32_t used) { end_after_copy(target, used); }

int32_t append_padded(Symbol* target, int32_t used, const char* text, int32_t count) {
  std::memmove(target->v.p + used, text, static_cast<size_t>(count));
  const int32_t end = whole_characters(target, used, count);
  end_after_copy(target, end);
  return end;
}

int32_t strcpy_flags_general(Symbol* target, const char* text, int32_t count, uint32_t source_flags) {
  return copy_into(target, text, count, source_flags, true);
}

int32_t unicpy_flags(Symbol* target, const char* text, int32_t count, uint32_t source_flags) {
  return copy_into(target, text, count, source_flags, false);
}

int32_t _Strcpy(Symbol* target, const char* text, int32_t count) { return copy_into(target, text, count, 0, true); }

int32_t _Unicpy(Symbol* target, const char* text, int32_t count) { return copy_into(target, text, count, 0, false); }
