// Driver dictionary lookups: finding a table's dictionary (process cache,
// then a copy of the table's dictionary for another company number),
// columns, combined columns and indexes; the choice of the index that best
// serves a column list; packed keys, comparisons, row differences and empty
// key values.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_text.h"

namespace {

const char kFile[] = "dbs_ddlookup.cpp";

// Assembles four bytes, high byte first, so the result does not depend on the host's byte order.
// Each shifted byte is widened to unsigned first, because a top byte of 0x80 or more would not fit
// a signed int after the shift. FF FF FF FE gives -2.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}
int16_t be16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Yields -1, 0 or 1 without subtracting, so values at opposite ends of a range cannot overflow.
// Two values of which neither is less count as equal.
template <typename T>
int order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Leading positions at which an index's key columns and the list agree.
int leading_matches(dbs_column* const* keys, dbs_column* const* list, int n) {
  // Columns are matched by pointer, so both lists must point into the same column table. The null
  // that ends keys stops the loop, and n must not reach past the end of either list.
  int i = 0;
  while (i < n && keys[i] && keys[i] == list[i]) ++i;
  return i;
}

// A null list counts as an empty one.
int list_length(dbs_column* const* list) {
  int n = 0;
  while (list && list[n]) ++n;
  return n;
}

}  // namespace

// Fills in the company fields for a logical company number. A table without a mapping is its own
// physical company and has an empty list of logical ones.
void dbs_dict_set_companies(dbs_dd* dd, int company) {
  char name[9];
  // Copies nine bytes whatever the length of the name, so table_name must be at least that large.
  // Only the local copy gets the lower-case first letter used for the mapping lookup.
  std::memcpy(name, dd->table_name, sizeof name);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  const CompnrMapping* mapping = compnrGetCompnrData(name);
  dd->company = static_cast<int16_t>(company);
  dd->phys_company = static_cast<int16_t>(mapping ? compnrLogicToPhysic(mapping, company) : company);
  const int16_t* logicals = nullptr;
  dd->ncompanies = static_cast<int16_t>(mapping ? compnrGetLogicCompnrs(mapping, dd->phys_company, &logicals) : 0);
  // Keeps the pointer that the mapping handed out; the numbers themselves are not copied here.
  dd->companies = logicals;
}

// Makes a shallow copy: columns, indexes and the other pointed-to tables stay shared with the
// source unless the completion hook replaces them. A change made through one dictionary to such
// shared data therefore shows in the other. The copy enters the cache as the last step, so a
// failed one can't be found by key.
dbs_dd* dbs_dict_copy(dbs_dd* dd, int company) {
  auto* copy = static_cast<dbs_dd*>(dbs_dict_alloc(dd->pool, sizeof(dbs_dd)));
  if (!copy) {
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  *copy = *dd;
  // These links describe the source's place in its own chains; keeping them would tie the copy
  // into lists it was never added to.
  copy->cache_link = nullptr;
  copy->pending_next = nullptr;
  dbs_dict_set_companies(copy, company);
  dbs_log_printf(DBS_LOG_DEBUG, "\nDuplicating '%s' to compnr %03d.", dd->dd_key, company);
  std::snprintf(copy->dd_key, sizeof copy->dd_key, "%.8s%03d", copy->table_name, company);
  DbsSession* session = dbs_find_session(dbs_server->current_session);
  DbsCopyCompleteOp complete = dbs_server->dict_copy_complete;
  if (complete && complete(copy, session) != 0) {
    // An error number already set is kept, and the general one only fills the gap, so that the
    // caller does not see a failure with error zero.
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    dbs_log_printf(DBS_LOG_DEBUG, "\nDuplication error %d.", dbs_errno);
    return nullptr;
  }
  dbs_log_printf(DBS_LOG_DEBUG, "\nDuplication done.");
  // Cleared after the hook has run, so during the hook this field still holds the source's value.
  // From here on the copy starts with no open tables of its own.
  copy->open_tables = nullptr;
  dbs_dict_cache_link(copy);
  return copy;
}

// Makes sure the cache has a dictionary for the physical company of dd and for each logical
// company mapped to it. It stops at the first failed copy with -1; copies made before that stay in
// the cache.
int dbs_dict_company_numbers(dbs_dd* dd) {
  char key[16];
  auto ensure = [&](int company) -> int {
    // A number that does not fit the three digits of the key is skipped and counts as success.
    if (company < 0 || company > 999) return 0;
    std::snprintf(key, sizeof key, "%.8s%03d", dd->table_name, company);
    // Looking first keeps a second entry with the same key out of the cache, for instance when the
    // physical number also appears among the logical ones.
    if (dbs_dict_cache_find(key)) return 0;
    return dbs_dict_copy(dd, company) ? 0 : -1;
  };
  if (ensure(dd->phys_company) != 0) return -1;
  char name[9];
  std::memcpy(name, dd->table_name, sizeof name);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  const CompnrMapping* mapping = compnrGetCompnrData(name);
  const int16_t* logicals = nullptr;
  const int n = mapping ? compnrGetLogicCompnrs(mapping, dd->phys_company, &logicals) : 0;
  for (int i = n - 1; i >= 0; --i)
    if (ensure(logicals[i]) != 0) return -1;
  return 0;
}

// Searches from cheap to costly: the cache by exact key, then dbs_shm_dd_find, then a cached
// dictionary of the same table for another company, which is duplicated. Null means failure; when
// nothing matched at all, dbs_errno is DBS_E_NO_DD.
dbs_dd* dbs_dict_get_dd(DbsSession* session, const char* table, int company) {
  // These limits keep the key within its buffer: at most 8 characters, 3 digits and the
  // terminator, 12 of 16 bytes. They also keep the company part at exactly three digits, so 7
  // becomes 007.
  if (!table || std::strlen(table) > 8 || company < 0 || company > 999) {
    dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR, table ? table : "",
                  DBS_ARG_DEC, company);
    return nullptr;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%s%03d", table, company);
  if (dbs_dd* dd = dbs_dict_cache_find(key)) return dd;
  if (dbs_dd* dd = dbs_shm_dd_find(session, table, company)) {
    if (dbs_dict_company_numbers(dd) != 0) return nullptr;
    return dd;
  }
  dbs_log_printf(DBS_LOG_DEBUG, "\nSearching for DD with other compnr: ");
  for (dbs_dd* dd = dbs_dict_cache_next(nullptr); dd; dd = dbs_dict_cache_next(dd)) {
    if (std::strncmp(dd->table_name, table, 8) != 0) continue;
    dbs_log_printf(DBS_LOG_DEBUG, "found: '%s'; copying: ", dd->dd_key);
    // The first cached dictionary of the table serves as the source. If copying it fails the
    // search ends, and no other candidate is tried.
    dbs_dd* copy = dbs_dict_copy(dd, company);
    if (!copy) {
      dbs_log_printf(DBS_LOG_DEBUG, "Error during copy.");
      return nullptr;
    }
    dbs_log_printf(DBS_LOG_DEBUG, "dd '%s' created.", copy->dd_key);
    return copy;
  }
  dbs_log_printf(DBS_LOG_DEBUG, "not found");
  dbs_errno = DBS_E_NO_DD;
  return nullptr;
}

bool dbs_dict_client_word(const dbs_column* c) {
  return std::strcmp(c->name, "_dlock") == 0 || std::strcmp(c->name, "_compnr") == 0;
}

// Binary search over the nbase entries of sorted_columns, which must be in unsigned byte order.
// First bytes are compared inline, so strcmp runs only when they agree. Against 'a' (0x61), a name
// starting with 0xE9 first gives -1 as signed bytes, and the unsigned comparison then corrects
// that to 1.
dbs_column* dbs_dict_find_column(const dbs_dd* dd, const char* name) {
  if (!dd || !dd->sorted_columns) return nullptr;
  int low = 0, high = dd->nbase - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    dbs_column* c = dd->sorted_columns[mid];
    int d = order(static_cast<signed char>(name[0]), static_cast<signed char>(c->name[0]));
    // The list is sorted by unsigned bytes; a first byte above 0x7f falls
    // back to the unsigned order so that the search stays consistent.
    if (d != 0 && ((name[0] & 0x80) || (c->name[0] & 0x80)))
      d = order(static_cast<unsigned char>(name[0]), static_cast<unsigned char>(c->name[0]));
    // When both first bytes are the terminator the names are equal, and reading from name + 1
    // would go past the end.
    if (d == 0) d = name[0] ? std::strcmp(name + 1, c->name + 1) : 0;
    if (d == 0) return c;
    if (d < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

dbs_combined* dbs_dict_find_combined(const dbs_dd* dd, const char* name) {
  for (int i = 0; dd && i < dd->ncombined; ++i)
    if (std::strcmp(dd->combined[i].name, name) == 0) return dd->combined + i;
  return nullptr;
}

// Here n is the one-based position in the index table, not the index's own number;
// dbs_dict_index_by_number looks for that.
dbs_index* dbs_dict_get_index(const dbs_dd* dd, int n) {
  if (!dd || n < 1 || n > dd->nindexes) return nullptr;
  return dd->indexes + (n - 1);
}

// An index whose status is zero is passed over, so a number that exists in the table can still
// give null.
dbs_index* dbs_dict_index_by_number(const dbs_dd* dd, int number) {
  for (int i = 0; dd && i < dd->nindexes; ++i)
    if (dd->indexes[i].number == number && dd->indexes[i].status) return dd->indexes + i;
  return nullptr;
}

// Gives the bytes of one value, including continuation columns. These must directly follow their
// head in the column table, since the walk goes by n[1]. A 200-byte head flagged DBS_COL_MORE with
// a 50-byte last part gives 250.
int dbs_dict_value_size(const dbs_column* c) {
  // For a compressed array the element field holds the byte size of one value, not an element
  // number.
  if ((c->flags & DBS_COL_ARRAY) && (c->flags & DBS_COL_COMPRESSED)) return c->element;
  int size = c->size;
  if (c->flags & DBS_COL_ARRAY) {
    // An element: its parts follow while the element number stays.
    for (const dbs_column* n = c; (n->flags & DBS_COL_MORE) && n[1].element == c->element; ++n) size += n[1].size;
    return size;
  }
  for (const dbs_column* n = c; n->flags & DBS_COL_MORE; ++n) size += n[1].size;
  return size;
}

// For an array this covers the values of all elements, and a depth below 1 counts as 1. Packing,
// unpacking and key lengths all rest on this size, so they must change together.
int dbs_dict_column_size(const dbs_column* c) {
  const int v = dbs_dict_value_size(c);
  return (c->flags & DBS_COL_ARRAY) ? v * std::max<int>(c->depth, 1) : v;
}

// Element numbers start at 1 and the offset is relative to the start of the array: element 3 of
// 8-byte values lies at 16. Out of range gives -1 and leaves both outputs untouched.
int dbs_dict_array_element(const dbs_column* c, int n, int* offset, int* size) {
  if (n < 1 || n > c->depth) return -1;
  *size = dbs_dict_value_size(c);
  *offset = *size * (n - 1);
  return 0;
}

// Keeps the head columns in index order and ends the list with a null. The caller's array needs
// room for one pointer more than there are heads; no limit is checked here.
int dbs_dict_key_columns(dbs_column** out, dbs_column* const* parts, int nparts) {
  int n = 0;
  for (int i = 0; i < nparts; ++i)
    if (parts[i]->flags & DBS_COL_HEAD) out[n++] = parts[i];
  out[n] = nullptr;
  return n;
}

// Ranks each index by how its leading key columns meet the list, lower being better: 1 a unique
// index matched whole, 2 one with duplicates matched whole, 3 the list used up inside the key, 4
// agreement that ends before either does, 5 no match. For list (A,B,C), keys (A,B,D) give class 4
// with 2 matched, keys (A,B,C,D) then win with class 3 and 3 matched, and a unique index on (A)
// beats both.
void dbs_dict_best_index(const dbs_dd* dd, dbs_column* const* list, int* klass, int* matched, dbs_index** index) {
  const int n = list_length(list);
  *klass = 5;
  *matched = 0;
  *index = nullptr;
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  for (int r = 0; r < dd->nindexes; ++r) {
    dbs_index* x = dd->indexes + r;
    // Index number 1 is the fallback when nothing matches, as with an empty list. Once a real
    // match is found it no longer gets in this way.
    if (x->number == 1 && *klass == 5) *index = x;
    const int nkeys = dbs_dict_key_columns(keys, x->parts, x->nparts);
    const int i = leading_matches(keys, list, std::min(n, nkeys));
    if (i == 0) continue;
    const bool whole = i == nkeys;
    if (whole && !x->dupl) {
      *klass = 1;
      *matched = n;
      *index = x;
      // A later unique match replaces an earlier one, so the last of several in table order is
      // returned.
      continue;
    }
    int f, l;
    if (whole) {
      f = 2;
      l = n;
    } else {
      f = i == n ? 3 : 4;
      l = i;
    }
    // On equal class the index found first stays, except that a longer match wins in classes 3 and
    // 4.
    if (f < *klass) {
      *klass = f;
      *matched = l;
      *index = x;
    } else if (f == *klass && (f == 3 || f == 4) && l > *matched) {
      *matched = l;
      *index = x;
    }
  }
}

// Grades a single index with the same classes as dbs_dict_best_index; a change to the ranking has
// to be made in both.
int dbs_dict_index_match(const dbs_index* x, dbs_column* const* list, int n) {
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int nkeys = dbs_dict_key_columns(keys, x->parts, x->nparts);
  const int i = leading_matches(keys, list, std::min(n, nkeys));
  if (i == 0) return 5;
  if (i == nkeys) return x->dupl ? 2 : 1;
  return i == n ? 3 : 4;
}

// Packs the values back to back without padding and returns the position after the last byte, so
// calls can be chained. The list ends at n or at a null, whichever comes first, and key must have
// room for the sum of the column sizes.
unsigned char* dbs_dict_get_columns(unsigned char* key, const unsigned char* row, dbs_column* const* list, int n) {
  for (int i = 0; i < n && list[i]; ++i) {
    const int size = dbs_dict_column_size(list[i]);
    std::memcpy(key, row + list[i]->offset, static_cast<size_t>(size));
    key += size;
  }
  return key;
}

// The reverse of dbs_dict_get_columns: it needs the same list in the same order, as the packed
// form carries no names or lengths. Bytes of the row outside the listed columns stay as they were.
const unsigned char* dbs_dict_put_columns(unsigned char* row, const unsigned char* key, dbs_column* const* list,
                                          int n) {
  for (int i = 0; i < n && list[i]; ++i) {
    const int size = dbs_dict_column_size(list[i]);
    std::memcpy(row + list[i]->offset, key, static_cast<size_t>(size));
    key += size;
  }
  return key;
}

// An index key is the packed values of its key columns (head columns; a
// head column's size covers its continuations).
unsigned char* dbs_dict_get_key(unsigned char* key, const unsigned char* row, const dbs_index* x) {
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int n = dbs_dict_key_columns(keys, x->parts, x->nparts);
  return dbs_dict_get_columns(key, row, keys, n);
}

const unsigned char* dbs_dict_put_key(unsigned char* row, const unsigned char* key, const dbs_index* x) {
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int n = dbs_dict_key_columns(keys, x->parts, x->nparts);
  return dbs_dict_put_columns(row, key, keys, n);
}

// The number of bytes dbs_dict_get_key writes for this index, to be used for sizing its buffer.
int dbs_dict_key_length(const dbs_index* x) {
  int length = 0;
  for (int i = 0; i < x->nparts; ++i)
    if (x->parts[i]->flags & DBS_COL_HEAD) length += dbs_dict_column_size(x->parts[i]);
  return length;
}

// Walks two packed values side by side, and the first unequal column decides. Numbers are decoded
// before comparing, since the bytes of a negative number would sort above those of a positive one.
// String results are passed on as the text functions give them, so callers should test the sign
// and not for -1 or 1.
int dbs_dict_compare_cols(const unsigned char* a, const unsigned char* b, dbs_column* const* list, int n) {
  for (int i = 0; i < n && list[i]; ++i) {
    const dbs_column* c = list[i];
    int d = 0, size = 0;
    switch (c->type) {
      case DBS_T_CHAR: d = order(a[0], b[0]); size = 1; break;
      case DBS_T_SHORT: d = order(be16(a), be16(b)); size = 2; break;
      case DBS_T_LONG:
      case DBS_T_DATE:
      case DBS_T_TIME: d = order(be32(a), be32(b)); size = 4; break;
      case DBS_T_FLOAT: d = order(float_out(a), float_out(b)); size = 4; break;
      case DBS_T_DOUBLE: d = order(double_out(a), double_out(b)); size = 8; break;
      case DBS_T_STRING:
        size = dbs_dict_column_size(c);
        d = iso_strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), size);
        if (d != 0) return d;
        break;
      case DBS_T_TSTRING:
        size = dbs_dict_column_size(c);
        d = VSSmbs_strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), size);
        if (d != 0) return d;
        break;
      case DBS_T_RAW:
        // Raw bytes compare as unsigned bytes and take their storage size.
        size = dbs_dict_column_size(c);
        d = std::memcmp(a, b, static_cast<size_t>(size));
        // Reduces the memcmp result, whose size means nothing, to -1, 0 or 1.
        d = (d > 0) - (d < 0);
        break;
      default:
        log_mesg(kFile, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n", c->type);
        continue;
    }
    if (d != 0) return d;
    a += size;
    b += size;
  }
  return 0;
}

int dbs_dict_compare_key(const unsigned char* a, const unsigned char* b, const dbs_index* x) {
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int n = dbs_dict_key_columns(keys, x->parts, x->nparts);
  return dbs_dict_compare_cols(a, b, keys, n);
}

// Returns 1 at the first column that differs, else 0. Each side may be a packed key or a full row,
// as the mode bits tell, so a key can be checked against a row without unpacking it. The packed
// positions advance for both sides, but are used only where the matching bit is set.
int dbs_dict_columns_differ(int mode, const unsigned char* a, const unsigned char* b, dbs_column* const* list, int n) {
  const unsigned char* pa = a;
  const unsigned char* pb = b;
  for (int i = 0; i < n && list[i]; ++i) {
    const dbs_column* c = list[i];
    const unsigned char* va = (mode & DBS_DIFF_A_PACKED) ? pa : a + c->offset;
    const unsigned char* vb = (mode & DBS_DIFF_B_PACKED) ? pb : b + c->offset;
    // For a compressed array the type of its values is in element_type.
    const int type = (c->flags & DBS_COL_COMPRESSED) ? c->element_type : c->type;
    int consumed;
    if (type == DBS_T_FLOAT || type == DBS_T_DOUBLE) {
      // An array holds depth values; an element column counts from its own
      // element on, so that no value past the array is read.
      int count = (c->flags & DBS_COL_ARRAY) ? std::max<int>(c->depth, 1) : 1;
      // With depth 5 and element 3 the values 3, 4 and 5 remain, so count becomes 3.
      if ((c->flags & DBS_COL_ARRAY) && !(c->flags & DBS_COL_COMPRESSED) && c->element > 1)
        count = std::max(1, count - (c->element - 1));
      const int size = (c->flags & DBS_COL_COMPRESSED) ? c->element : c->size;
      for (int v = 0; v < count; ++v) {
        const unsigned char* x = va + v * size;
        const unsigned char* y = vb + v * size;
        if (std::memcmp(x, y, static_cast<size_t>(size)) == 0) continue;
        const double p = type == DBS_T_FLOAT ? float_out(x) : double_out(x);
        const double q = type == DBS_T_FLOAT ? float_out(y) : double_out(y);
        // Catches values that are equal in different bytes, such as 0.0 and -0.0, and keeps the
        // division below from dividing by zero.
        if (p == q) continue;
        const double limit = type == DBS_T_FLOAT ? 4e7 : 4e15;
        // The ratio of sum to difference grows as the values get closer, which makes the tolerance
        // relative to their size. For doubles near 1.0, a gap of about 4.4e-16 gives 4.5e15 and
        // passes as equal, while a gap of 1e-15 gives about 2e15 and counts as a difference.
        if (std::fabs((p + q) / (p - q)) < limit) return 1;
      }
      consumed = count * size;
    } else {
      consumed = c->size;
      for (const dbs_column* m = c; m->flags & DBS_COL_MORE; ++m) consumed += m[1].size;
      if (std::memcmp(va, vb, static_cast<size_t>(consumed)) != 0) return 1;
    }
    pa += consumed;
    pb += consumed;
  }
  return 0;
}

// Both buffers are rows, so the same offset serves for each. Continuations are taken to lie
// directly behind the head, and unlike dbs_dict_value_size the walk does not stop when the element
// number changes.
void dbs_dict_copy_column(unsigned char* to, const unsigned char* from, const dbs_column* c) {
  int size = c->size;
  for (const dbs_column* m = c; m->flags & DBS_COL_MORE; ++m) size += m[1].size;
  std::memcpy(to + c->offset, from + c->offset, static_cast<size_t>(size));
}

// Goes through every part with its own offset and size and no test for heads, so continuations
// listed as parts are copied by their own entries.
void dbs_dict_copy_key_columns(unsigned char* to, const unsigned char* from, const dbs_index* x) {
  for (int i = 0; i < x->nparts; ++i)
    std::memcpy(to + x->parts[i]->offset, from + x->parts[i]->offset, x->parts[i]->size);
}

// The two maxima may come from different indexes. The parts figure counts continuations too, so it
// can exceed the number of key columns; without indexes both are 0.
void dbs_dict_max_key(const dbs_dd* dd, int* max_length, int* max_parts) {
  *max_length = *max_parts = 0;
  for (int i = 0; i < dd->nindexes; ++i) {
    *max_length = std::max(*max_length, dbs_dict_key_length(dd->indexes + i));
    *max_parts = std::max<int>(*max_parts, dd->indexes[i].nparts);
  }
}

// Returns 0 as soon as one packed value is empty, which means zero for numbers, all blanks for
// strings and all zero bytes for raw data. A number that is really 0 therefore counts as not
// filled. An empty list gives 1.
int dbs_data_columns_filled(dbs_column* const* list, const unsigned char* key, int n) {
  for (int i = 0; i < n && list[i]; ++i) {
    const dbs_column* c = list[i];
    const int size = c->size;
    bool empty = false;
    switch (c->type) {
      case DBS_T_CHAR: empty = key[0] == 0; break;
      case DBS_T_SHORT: empty = be16(key) == 0; break;
      case DBS_T_LONG:
      case DBS_T_DATE:
      case DBS_T_TIME: empty = be32(key) == 0; break;
      case DBS_T_FLOAT: empty = float_out(key) == 0.0; break;
      case DBS_T_DOUBLE: empty = double_out(key) == 0.0; break;
      case DBS_T_STRING:
      case DBS_T_TSTRING: empty = std::all_of(key, key + size, [](unsigned char x) { return x == ' '; }); break;
      case DBS_T_RAW: empty = std::all_of(key, key + size, [](unsigned char x) { return x == 0; }); break;
      default: break;
    }
    if (empty) return 0;
    key += size;
  }
  return 1;
}

// One entry of the DICT section: the counts, the column table, the combined
// columns and the indexes; with DEBUG on also the parts that make the
// duplicates indexes unique.
void dbs_dict_dump(const dbs_dd* dd) {
  if (!(dbs_log_mode() & DBS_LOG_DICT)) return;
  // This call and the one with 0 at the end bracket the whole entry; a return added in between
  // must make the closing call as well.
  dbs_log_lock(2);
  dbs_printf("\n<%d> ----- Dictionary for %s compnr %03d -----\n", static_cast<int>(getpid()), dd->table_name,
             dd->company);
  dbs_printf("\nPhysical table name : '%s'", dd->phys_name ? dd->phys_name : "");
  dbs_printf("\nNumber of total columns : %d", dd->ntotal);
  dbs_printf("\nNumber of real columns : %d", dd->nreal);
  dbs_printf("\nNumber of hash columns : %d", dd->nhash);
  dbs_printf("\nNumber of pseudo columns : %d", dd->npseudo);
  dbs_printf("\nNumber of base columns : %d", dd->nbase);
  dbs_printf("\nNumber of combined columns : %d", dd->ncombined);
  dbs_printf("\nNumber of column relations : %d", dd->nrelations);
  dbs_printf("\nNumber of column conversions : %d", dd->nconversions);
  dbs_printf("\nNumber of indexes : %d", dd->nindexes);
  dbs_printf("\nRefresh Time: %d ", dd->refresh_time);
  dbs_printf("\nTable idxopt: 0%o ", static_cast<unsigned>(dd->idxopt));
  dbs_printf("\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName");
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column& c = dd->columns[i];
    dbs_printf("\n%-4d %-8s %4o %4d %4d %4d %5d %4d %4d %s", i, c.name, c.type, c.size, c.depth, c.element, c.flags,
               c.digits_before, c.digits_after, c.dbms_name ? c.dbms_name : "");
  }
  dbs_printf("\n\nCombined columns: ");
  dbs_printf("\nName     Parts");
  for (int i = 0; i < dd->ncombined; ++i) {
    const dbs_combined& k = dd->combined[i];
    dbs_printf("\n%-8s ", k.name);
    for (int p = 0; p < k.nparts; ++p)
      if (k.parts[p]) dbs_printf("%-8s ", k.parts[p]->name);
  }
  dbs_printf("\n\nIndexes: ");
  dbs_printf("\nI  Dupl Opt Status Parts");
  for (int i = 0; i < dd->nindexes; ++i) {
    const dbs_index& x = dd->indexes[i];
    dbs_printf("\n%-2d %4d %3o %6d ", x.number, x.dupl, static_cast<unsigned>(x.idxopt), x.status);
    for (int p = 0; p < x.nparts; ++p)
      if (x.parts[p]) dbs_printf("%-8s ", x.parts[p]->name);
  }
  if (dbs_log_mode() & DBS_LOG_DEBUG) {
    dbs_printf("\n\nUnique parts for Dupl. indexes: ");
    dbs_printf("\nI  Parts");
    for (int i = 0; i < dd->nindexes; ++i) {
      const dbs_index& x = dd->indexes[i];
      // Indexes without extra columns are left out of this list.
      if (!x.extra) continue;
      dbs_printf("\n%-2d ", x.number);
      for (int p = 0; p < x.extra->count; ++p)
        if (x.extra->columns[p]) dbs_printf("%-8s ", x.extra->columns[p]->name);
    }
  }
  dbs_printf("\n\t--------------------------------\n");
  dbs_log_lock(0);
}
