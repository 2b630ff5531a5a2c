// The assignment rule's conversions of combined fields: a COMBINED string is
// either plain bytes or backed by a record (the row image of a table
// buffer), whose image is made current from its column variables before it
// is read and spread back to them after it was written.
#include <cstring>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_symbol.h"

namespace {

// The bytes of a combined field: its record's image (made current when it
// is to be read), else its own data.
char* bytes_of(Symbol* s, bool reading, int32_t* size) {
  char* image = nullptr;
  int32_t image_size = 0;
  if (mir_hooks().comb_record != nullptr && mir_hooks().comb_record(s, &image, &image_size) && image != nullptr) {
    if (reading && mir_hooks().comb_fill != nullptr) mir_hooks().comb_fill(s);
    *size = image_size;
    return image;
  }
  *size = s->length;
  return s->v.p;
}

void written(Symbol* s, const char* bytes) {
  if (bytes != s->v.p && mir_hooks().comb_extract != nullptr) mir_hooks().comb_extract(s);
}

void copy(char* to, const char* from, int32_t a, int32_t b) {
  const int32_t n = a < b ? a : b;
  if (n > 0 && to != nullptr && from != nullptr) std::memmove(to, from, static_cast<size_t>(n));
}

}  // namespace

void comb_to_sym(Symbol* target, Symbol* source) {
  int32_t size;
  const char* from = bytes_of(source, true, &size);
  copy(target->v.p, from, target->length, size);
}

void sym_to_comb(Symbol* target, Symbol* source) {
  int32_t size;
  char* to = bytes_of(target, false, &size);
  copy(to, source->v.p, size, source->length);
  written(target, to);
}

void comb_to_comb(Symbol* target, Symbol* source) {
  int32_t from_size, to_size;
  const char* from = bytes_of(source, true, &from_size);
  char* to = bytes_of(target, false, &to_size);
  copy(to, from, to_size, from_size);
  written(target, to);
}
