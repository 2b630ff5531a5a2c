// Argument vectors: a text split into fields at separator characters, with
// trim characters cut from the fields' ends and, for split_string, double
// quotes protecting separators.
#include <cstring>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

bool in_set(const char* set, char c) { return set && c != '\0' && std::strchr(set, c) != nullptr; }

// Splits text in place into at most capacity fields (plus the null
// terminator in vector[capacity]); returns the number of fields.
int split_in_place(char* text, char** vector, int capacity, const char* seps, const char* trim, bool merge,
                   bool quotes) {
  int n = 0;
  size_t w = 0;                  // write position (quotes are removed)
  size_t start = 0;              // start of the current field in the written text
  size_t protect_lo = SIZE_MAX;  // written range that came from inside quotes
  size_t protect_hi = 0;
  bool inside = false;
  bool prev_sep = true;  // the start of the text counts as a separator
  bool in_run = false;   // the previous byte was a separator that is also a trim byte
  auto end_field = [&](size_t end) {
    size_t s = start, e = end;
    while (s < e && in_set(trim, text[s]) && s < protect_lo) ++s;
    while (e > s && in_set(trim, text[e - 1]) && e > protect_hi) --e;
    text[e] = '\0';
    if (n < capacity) vector[n] = text + s;
    ++n;
  };
  for (size_t r = 0; text[r] != '\0'; ++r) {
    char c = text[r];
    if (quotes && c == '"') {
      inside = !inside;
      if (protect_lo == SIZE_MAX) protect_lo = w;
      protect_hi = w;
      prev_sep = in_run = false;
      continue;
    }
    if (!inside && in_set(seps, c)) {
      bool sep_trim = in_set(trim, c);
      bool field_empty = w == start && protect_lo == SIZE_MAX;
      // A run of separators ends one field when merging; a separator that is
      // also a trim byte merges with a run or is skipped at a field's start.
      if ((merge && prev_sep) || (sep_trim && (in_run || (field_empty && n > 0)))) {
        prev_sep = true;
        in_run = in_run || sep_trim;
        continue;
      }
      end_field(w);
      ++w;  // the field's NUL may stand here
      start = w;
      protect_lo = SIZE_MAX;
      protect_hi = 0;
      prev_sep = true;
      in_run = sep_trim;
      continue;
    }
    text[w++] = c;
    prev_sep = in_run = false;
  }
  if (!(merge && prev_sep))
    end_field(w);
  else
    text[w] = '\0';
  if (n <= capacity) vector[n] = nullptr;
  return n;
}

}  // namespace

int arglist_count(const char* text, const char* seps, int merge, bool quotes) {
  if (!text || !*text) return 0;
  int n = 0;
  bool inside = false, prev_sep = true;
  for (const char* p = text; *p; ++p) {
    if (quotes && *p == '"') {
      inside = !inside;
      prev_sep = false;
    } else if (!inside && in_set(seps, *p)) {
      if (!merge || !prev_sep) ++n;
      prev_sep = true;
    } else {
      prev_sep = false;
    }
  }
  if (!(merge && prev_sep)) ++n;
  return n;
}

namespace {

ArgList make_list(const char* text, const char* seps, const char* trim, int merge, bool quotes) {
  if (!text || !*text) return nullptr;
  int count = arglist_count(text, seps, merge, quotes);
  size_t length = std::strlen(text);
  size_t pointers = sizeof(char*) * (static_cast<size_t>(count) + 1);
  size_t size = pointers + length + 1;
  if (size > INT32_MAX) return nullptr;
  auto* block = static_cast<char*>(
      mal_allocater(static_cast<int32_t>(size), MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
  if (!block) return nullptr;
  auto** vector = reinterpret_cast<char**>(block);
  char* copy = block + pointers;
  std::memcpy(copy, text, length + 1);
  split_in_place(copy, vector, count, seps, trim, merge != 0, quotes);
  return vector;
}

}  // namespace

ArgList make_arglist(const char* text, const char* seps, const char* trim, int merge) {
  return make_list(text, seps, trim, merge, false);
}

ArgList split_string(const char* text) { return make_list(text, " ", " ", 1, true); }

ArgList fill_arglist(char** vector, int capacity, char* buffer, int buffer_size, char* text, const char* seps,
                     const char* trim, int merge) {
  if (!vector || !text || !*text || capacity < 0) return nullptr;
  if (arglist_count(text, seps, merge, false) > capacity) return nullptr;
  if (buffer) {
    // The copy needs the text and its NUL.
    size_t length = std::strlen(text);
    if (buffer_size < 0 || static_cast<size_t>(buffer_size) < length + 1) return nullptr;
    std::memcpy(buffer, text, length + 1);
    text = buffer;
  }
  split_in_place(text, vector, capacity, seps, trim, merge != 0, false);
  return vector;
}

ArgList modify_arglist(char** vector, int capacity, char* text, const char* seps, const char* trim, int merge) {
  return fill_arglist(vector, capacity, nullptr, 0, text, seps, trim, merge);
}

void destroy_arglist(ArgList vector) {
  if (vector) mal_free(vector);
}

int string2argv(char* text, int maximum, char** vector, int* count) {
  if (!text || !vector || !count) return -1;
  if (*count >= maximum) return -1;
  vector[(*count)++] = text;
  bool splitting = true;
  for (char* p = text; *p; ++p) {
    if (splitting && p > text && p[-1] == ' ') {
      if (*count >= maximum) return -1;
      p[-1] = '\0';
      vector[(*count)++] = p;
    }
    // A quote stops splitting until the matching quote; splitting resumes
    // right after it.
    if (*p == '"') splitting = !splitting;
  }
  return 0;
}
