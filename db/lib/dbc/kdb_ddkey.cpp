// Keys and column values of a row: key lookups, copying key parts between a
// row and a packed key, comparing keys, column defaults, and the lists of
// stored columns that the client and the SQL engine build rows from.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_text.h"

using namespace kdb_dd;

// Linear search by the key's own number, which is not its index in the array. The result points
// into the table and lives as long as the table does; null means no table, no keys or no such
// number.
struct key_desc* key_desc(const dd_table* table, int key_number) {
  if (!table || !table->keys) return nullptr;
  for (int k = 0; k < table->nkeys; ++k)
    if (table->keys[k].number == key_number) return &table->keys[k];
  return nullptr;
}

// Hands out the key's own null-terminated parts list, not a copy, and passes on the null of
// key_desc for an unknown key.
dd_column** search_key_parts(const dd_table* table, int key_number) {
  struct key_desc* key = key_desc(table, key_number);
  return key ? key->parts : nullptr;
}

// Matches by address, not by name, so column has to be the very record the parts point to. A
// combined part matches itself and, through the recursion, its children at any depth.
int is_key_part(dd_column* const* parts, const dd_column* column) {
  if (!parts || !column) return 0;
  for (; *parts; ++parts) {
    if (*parts == column) return 1;
    if ((*parts)->type == DD_TYPE_C && is_key_part((*parts)->children, column)) return 1;
  }
  return 0;
}

// Counts only the leaves: the size field of a combined part is ignored and its children are summed
// instead. A part of 2 bytes and a combined one of 4 and 8 give 14, which is what extract writes
// for the same list.
int _kdb_key_size(dd_column* const* parts) {
  int size = 0;
  if (!parts) return 0;
  for (; *parts; ++parts) size += (*parts)->type == DD_TYPE_C ? _kdb_key_size((*parts)->children) : (*parts)->size;
  return size;
}

int kdb_max_key_size_of_table(const dd_table* table) {
  int largest = 0;
  for (int k = 0; table && k < table->nkeys; ++k) largest = std::max(largest, _kdb_key_size(table->keys[k].parts));
  return largest;
}

namespace {

// Packs the leaves in list order without gaps or bounds checks, so destination needs _kdb_key_size
// bytes for the parts. A negative n takes the whole list; otherwise n counts entries of this list,
// a combined one as a single entry, which is why its children are copied with -1. The returned end
// pointer lets the caller go on where the copy stopped.
unsigned char* extract(unsigned char* destination, const unsigned char* row, dd_column* const* parts, int n) {
  for (int k = 0; parts && parts[k] && (n < 0 || k < n); ++k) {
    const dd_column* c = parts[k];
    if (c->type == DD_TYPE_C) {
      destination = extract(destination, row, c->children, -1);
    } else {
      std::memcpy(destination, row + c->offset, c->size);
      destination += c->size;
    }
  }
  return destination;
}

// Inverse of extract: it walks the parts in the same order with the same meaning of n, so both
// must change together. Bytes of the row outside these parts stay as they are.
const unsigned char* fill(unsigned char* row, const unsigned char* source, dd_column* const* parts, int n) {
  for (int k = 0; parts && parts[k] && (n < 0 || k < n); ++k) {
    const dd_column* c = parts[k];
    if (c->type == DD_TYPE_C) {
      source = fill(row, source, c->children, -1);
    } else {
      std::memcpy(row + c->offset, source, c->size);
      source += c->size;
    }
  }
  return source;
}

int32_t be32(const unsigned char* p) {
  // The shifts are unsigned so that a first byte of 0x80 or more does not run into a sign bit. The
  // cast then restores the sign: FF FF FF FE gives -2.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
int16_t be16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

int sign(int d) { return (d > 0) - (d < 0); }
template <typename T>
int order(T a, T b) {
  // Two comparisons instead of a subtraction, which could overflow for values far apart. A NaN
  // makes both false and so counts as equal to any real.
  return (a > b) - (a < b);
}

// Reals are stored in the machine's byte order.
template <typename T>
int compare_real(const unsigned char* a, const unsigned char* b) {
  T x, y;
  // Copied out because a value in a row or packed key may lie at an address not aligned for T.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return order(x, y);
}

// Compares one stored value of a column (all elements of an array); -2 for
// a type that has no comparison.
int compare_value(const dd_column* c, const unsigned char* a, const unsigned char* b) {
  int depth = c->depth > 0 ? c->depth : 1;
  // The column's size covers the whole array: 12 bytes at depth 3 make elements of 4.
  int element = c->size / depth;
  static const int8_t widths[] = {0, 1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 0};
  // widths holds, by type code, the least element size for a typed comparison. A shorter element
  // is compared as raw bytes over the whole column instead, which keeps the reads below inside the
  // value.
  if (c->type < sizeof widths && widths[c->type] > element) return sign(std::memcmp(a, b, c->size));
  for (int e = 0; e < depth; ++e, a += element, b += element) {
    int r;
    switch (c->type) {
      case DD_TYPE_B:
      case DD_TYPE_E: r = order(a[0], b[0]); break;
      case DD_TYPE_I: r = order(be16(a), be16(b)); break;
      case DD_TYPE_L:
      case DD_TYPE_T:
      case DD_TYPE_K:
      case DD_TYPE_U:
      case DD_TYPE_V:
      case DD_TYPE_P: r = order(be32(a), be32(b)); break;
      case DD_TYPE_F: r = compare_real<float>(a, b); break;
      case DD_TYPE_D: r = compare_real<double>(a, b); break;
      case DD_TYPE_S:
        // sign limits the result to -1, 0 and 1; a raw -2 from the library would be taken for the
        // mark of an unknown type.
        r = sign(iso_strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), element));
        break;
      case DD_TYPE_M:
        r = sign(VSSmbs_strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), element));
        break;
      default: return -2;
    }
    if (r != 0) return r;
  }
  return 0;
}

// Packed values one after another.
int compare_packed(const unsigned char** a, const unsigned char** b, dd_column* const* parts) {
  for (; parts && *parts; ++parts) {
    const dd_column* c = *parts;
    if (c->type == DD_TYPE_C) {
      // The nested call moves the shared read positions, so after equal children the next part
      // starts right behind the last of them.
      int r = compare_packed(a, b, c->children);
      if (r != 0) return r;
      continue;
    }
    int r = compare_value(c, *a, *b);
    if (r == -2) {
      log_mesg(kSource, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n", c->type);
      continue;
    }
    if (r != 0) return r;
    *a += c->size;
    *b += c->size;
  }
  return 0;
}

int compare_in_row(const unsigned char* a, const unsigned char* b, dd_column* const* parts) {
  for (; parts && *parts; ++parts) {
    const dd_column* c = *parts;
    // Offsets count from the start of the row for children too, so the recursion gets the same row
    // pointers.
    int r = c->type == DD_TYPE_C ? compare_in_row(a, b, c->children) : compare_value(c, a + c->offset, b + c->offset);
    // Only compare_value can yield -2 here, as the recursion skips its own unknown types. Such a
    // column counts as equal and the later parts decide.
    if (r == -2) {
      log_mesg(kSource, __LINE__, "_compare_cols", 0, "Unknown type in compare_column %s : 0%o\n", c->name, c->type);
      continue;
    }
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

unsigned char* kdb_extract_key(unsigned char* destination, const unsigned char* row, const struct key_desc* key) {
  return key ? extract(destination, row, key->parts, -1) : destination;
}
unsigned char* kdb_extract_cols(unsigned char* destination, const unsigned char* row, dd_column* const* parts) {
  return extract(destination, row, parts, -1);
}
unsigned char* kdb_extract_n_cols(unsigned char* destination, const unsigned char* row, dd_column* const* parts,
                                  int n) {
  // A count of zero or less copies nothing; extract would read a negative n as the whole list.
  return extract(destination, row, parts, std::max(n, 0));
}
const unsigned char* kdb_fill_key(unsigned char* row, const unsigned char* source, const struct key_desc* key) {
  return key ? fill(row, source, key->parts, -1) : source;
}
const unsigned char* kdb_fill_cols(unsigned char* row, const unsigned char* source, dd_column* const* parts) {
  return fill(row, source, parts, -1);
}
const unsigned char* kdb_fill_n_cols(unsigned char* row, const unsigned char* source, dd_column* const* parts, int n) {
  return fill(row, source, parts, std::max(n, 0));
}

int kdb_compare_key(const unsigned char* a, const unsigned char* b, const struct key_desc* key) {
  // A missing key compares as equal. The positions that advance are this function's own
  // parameters, so the caller's pointers do not move.
  return key ? compare_packed(&a, &b, key->parts) : 0;
}
// Both sides are packed values in the order of parts, as kdb_extract_cols writes them, not rows.
int kdb_compare_cols(const unsigned char* a, const unsigned char* b, dd_column* const* parts) {
  return compare_packed(&a, &b, parts);
}
int kdb_compare_key_in_row(const unsigned char* a, const unsigned char* b, const struct key_desc* key) {
  return key ? compare_in_row(a, b, key->parts) : 0;
}

// ---- Defaults ---------------------------------------------------------------

void fill_default(const dd_column* column, unsigned char* row, const char* text) {
  if (!column || !row) return;
  // A null text acts like an empty one: blanks for text columns, zero for the integer types.
  if (!text) text = "";
  int depth = column->depth > 0 ? column->depth : 1;
  int element = column->size / depth;
  unsigned char* p = row + column->offset;
  unsigned char value[8] = {};
  int width = 0;
  switch (column->type) {
    case DD_TYPE_S:
    case DD_TYPE_M: {
      // Text is cut at the element's width and padded with blanks, without a terminator: "AB" in
      // an element of 5 becomes "AB" and three blanks.
      size_t n = std::min(std::strlen(text), static_cast<size_t>(element));
      for (int e = 0; e < depth; ++e, p += element) {
        std::memcpy(p, text, n);
        std::memset(p + n, ' ', static_cast<size_t>(element) - n);
      }
      return;
    }
    case DD_TYPE_B:
    case DD_TYPE_E:
    case DD_TYPE_I:
    case DD_TYPE_L:
    case DD_TYPE_T:
    case DD_TYPE_K:
    case DD_TYPE_U:
    case DD_TYPE_V:
    case DD_TYPE_P: {
      // The low bits of the decimal value, big-endian.
      auto v = static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text, nullptr, 10)));
      // Bytes above the width are dropped without a message. For two bytes, 258 is stored as 01 02
      // and 65537 as 00 01.
      width = column->type == DD_TYPE_B || column->type == DD_TYPE_E ? 1 : column->type == DD_TYPE_I ? 2 : 4;
      for (int k = 0; k < width; ++k) value[k] = static_cast<unsigned char>(v >> (8 * (width - 1 - k)));
      break;
    }
    case DD_TYPE_F: {
      // Reals are copied in the machine's byte order, as compare_real and defa_domain read them.
      float f = static_cast<float>(kelo_atof(text));
      width = sizeof f;
      std::memcpy(value, &f, sizeof f);
      break;
    }
    case DD_TYPE_D: {
      double d = kelo_atof(text);
      width = sizeof d;
      std::memcpy(value, &d, sizeof d);
      break;
    }
    default:
      log_mesg(kSource, __LINE__, "fill_default", 0, "(1) unknown type in fill_default 0%o\n", column->type);
      return;
  }
  // Writing a value wider than the element would run into the next element or column, so the row
  // is left untouched.
  if (width > element) {
    log_mesg(kSource, __LINE__, "fill_default", 0, "(2) unknown type in fill_default 0%o\n", column->type);
    return;
  }
  // An array gets the same default in each element.
  for (int e = 0; e < depth; ++e, p += element) std::memcpy(p, value, static_cast<size_t>(width));
}

// Turns a column's value in the default row into text; of an array only the first element is
// shown. text comes without a size, so the caller must provide room: one element and a terminator
// for text types, and more than 300 characters for the largest doubles under %f.
void defa_domain(const dd_table* table, const dd_column* column, char* text) {
  if (!table || !column || !text || !table->default_row) return;
  const unsigned char* p = table->default_row + column->offset;
  // A column reaching past the default row has no default to show and gives an empty text.
  // Combined columns are exempt because their case reads nothing from the row.
  if (column->type != DD_TYPE_C && column->offset + column->size > table->int_len) {
    text[0] = '\0';
    return;
  }
  switch (column->type) {
    case DD_TYPE_B:
    case DD_TYPE_E: std::sprintf(text, "%d", p[0]); break;
    case DD_TYPE_I: std::sprintf(text, "%d", be16(p)); break;
    case DD_TYPE_L:
    case DD_TYPE_T:
    case DD_TYPE_K:
    case DD_TYPE_U:
    case DD_TYPE_V:
    case DD_TYPE_P: std::sprintf(text, "%d", be32(p)); break;
    case DD_TYPE_F: {
      float f;
      std::memcpy(&f, p, sizeof f);
      std::sprintf(text, "%f", static_cast<double>(f));
      break;
    }
    case DD_TYPE_D: {
      double d;
      std::memcpy(&d, p, sizeof d);
      std::sprintf(text, "%f", d);
      break;
    }
    case DD_TYPE_S:
    case DD_TYPE_M: {
      int element = column->size / (column->depth > 0 ? column->depth : 1);
      std::memcpy(text, p, static_cast<size_t>(element));
      text[element] = '\0';
      break;
    }
    case DD_TYPE_C: text[0] = '\0'; break;
    default: log_mesg(kSource, __LINE__, "_defa_domain", 0, "unknown type in defa domain 0%o\n", column->type); break;
  }
}

// ---- Column lists -----------------------------------------------------------

namespace {

dd_column** new_list(int32_t entries) { return alloc_array<dd_column*>(entries); }

// Appends the stored columns of parts (combined ones through their children);
// the count so far, kept below the list's room.
int flatten(dd_column* const* parts, dd_column** list, int n) {
  // One entry stays free for the terminating null. Columns beyond the limit are left out without a
  // message.
  for (; parts && *parts && n < DD_MAX_COLUMN_LIST - 1; ++parts) {
    dd_column* c = *parts;
    // Tested before the type, so a combined column with this flag drops out together with its
    // children.
    if (c->flags & DD_COL_NOT_STORED) continue;
    if (c->type == DD_TYPE_C)
      n = flatten(c->children, list, n);
    else
      list[n++] = c;
  }
  return n;
}

}  // namespace

dd_column** list_all_columns(dd_column* const* parts, dd_column** list) {
  // A list passed in must have room for DD_MAX_COLUMN_LIST entries, since flatten knows no other
  // limit. Null parts still give a list, holding just the terminator.
  if (!list && !(list = new_list(DD_MAX_COLUMN_LIST))) return nullptr;
  list[flatten(parts, list, 0)] = nullptr;
  return list;
}

dd_column** list_column_columns(const dd_column* column, dd_column** list) {
  // The one column is wrapped in a list of its own so that a combined one is expanded like any key
  // part.
  dd_column* single[2] = {const_cast<dd_column*>(column), nullptr};
  return list_all_columns(column ? single : nullptr, list);
}

dd_column** list_index_columns(const dd_table* table, int key_number, dd_column** list) {
  // An unknown key number gives an empty list, not null; null means that no list could be
  // allocated.
  return list_all_columns(search_key_parts(table, key_number), list);
}

dd_column** sort_columns_by_offset(DdAllocFunc allocator, const dd_table* table, dd_column** list) {
  if (!table) return nullptr;
  if (!list) {
    // The allocator is asked in bytes, new_list in entries. A list passed in needs the same room,
    // one entry more than the table has columns.
    list = allocator
               ? static_cast<dd_column**>(allocator(static_cast<int32_t>(sizeof(dd_column*)) * (table->ncolumns + 1)))
               : new_list(table->ncolumns + 1);
    if (!list) return nullptr;
  }
  int n = 0;
  for (int k = 0; k < table->ncolumns; ++k) {
    dd_column* c = &table->columns[k];
    // Combined columns have no bytes of their own to place, so only stored leaves are listed and n
    // may end below ncolumns.
    if (c->type != DD_TYPE_C && !(c->flags & DD_COL_NOT_STORED)) list[n++] = c;
  }
  // Stable, so columns that share an offset keep their order in the table.
  std::stable_sort(list, list + n, [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  list[n] = nullptr;
  return list;
}
