// Driver dictionary build: reads the client's DD_INFO_TABLE request, maps
// the dictionary columns onto DBMS columns (splitting long columns, one
// column per array element or a compressed array), builds the sorted column
// list, indexes, combined columns, relations and reference counters, and
// keeps the result in the process cache.
//
// DD_INFO_TABLE request (i16/i32 big-endian, str NUL-terminated):
//   OFFSET SIZE MEANING
//   0      4    session id
//   4      9    table name, 8 characters and NUL
//   13     16   eight i16: columns, combined, indexes, key-list words,
//               company, incoming references, outgoing references, mode
//   then   per column: str name, i16 size, i16 offset, 5 bytes type,
//               flags, depth, digits before, digits after
//          per combined column: str name, i16 n, n x i16 column numbers
//          per index: 3 bytes number, duplicates, present; i16 n, n x i16
//          key-list words (i16 each)
//          per incoming reference: str column, i16 flags
//          per outgoing reference: str column, str referenced, i16 flags
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Turns a client's description of a table into a dbs_dd that the rest of the driver can use.
// dbs_read_dd_request fills one static message and dbs_exec_dd_request builds from it, so they
// must run in that order. The build goes in stages that feed each other: storage words, DBMS
// columns, the list of heads, indexes, then the lists that rely on columns and key flags. Memory
// comes from one pool that dbs_dict_cache_destroy releases as a whole, so a failed build is merely
// taken out of reach. Failures travel as -1 or null with the reason in dbs_errno.
const char kFile[] = "dbs_ddbuild.cpp";
constexpr int kBuckets = 257;

struct Cache {
  dbs_dd* bucket[kBuckets];
};

int32_t dict_pool_id = 0;

bool stream_failed(AlStream* s) { return (s->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

// Multiplies by 31 and adds each byte, wrapping at 32 bits: "ab" gives 97 * 31 + 98 = 3105, and
// 3105 % 257 is bucket 21. Bytes are read unsigned so that the result does not depend on the sign
// of char.
uint32_t key_hash(const char* key) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h = h * 31 + *p;
  return h % kBuckets;
}

// Null before the server or its cache exists; the cache functions below take that as an empty
// cache.
Cache* cache() { return static_cast<Cache*>(dbs_server ? dbs_server->dict_cache : nullptr); }

// A text field of the request into a fixed field; longer texts are consumed
// and fail the request.
void read_field(AlStream* in, char* field, size_t size) {
  if (r_string(in, field, size) != 0 && dbs_errno == 0) dbs_errno = DBS_E_BADARG;
}

void read_parts(AlStream* in, std::vector<uint16_t>* parts) {
  // The count is taken as unsigned, up to 65535. When the stream fails midway the remaining
  // entries stay 0, and dbs_read_ddinfo reports the failure from the stream flags.
  const int n = static_cast<uint16_t>(r_short(in));
  parts->resize(static_cast<size_t>(n));
  for (int i = 0; i < n && !stream_failed(in); ++i) (*parts)[static_cast<size_t>(i)] = static_cast<uint16_t>(r_short(in));
}

// ---- the multibyte column list ----

struct MbStore {
  bool read = false;
  bool present = false;
  bool all = false;
  std::unordered_set<std::string> entries;
};
MbStore& mbstore() {
  static MbStore m;
  return m;
}

void mbstore_read() {
  MbStore& m = mbstore();
  // Set before the file is opened, so a missing file is not looked for again until
  // dbs_mbstore_forget.
  m.read = true;
  AlStream* f = open_kse_file("lib/vss_mbstore%s", get_release());
  if (!f) return;
  m.present = true;
  char line[512];
  while (sgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    if (n > 255) n = 255;
    line[n] = '\0';
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    n = std::strlen(p);
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r' || p[n - 1] == ' ' || p[n - 1] == '\t')) p[--n] = '\0';
    if (n == 0 || p[0] == '#') continue;
    // A line starting with an asterisk lists all columns, which makes the entries before and after
    // it irrelevant.
    if (p[0] == '*') {
      m.all = true;
      break;
    }
    m.entries.insert(p);
  }
  sclose(f);
}

// ---- building ----

const uint8_t kTypeMap[15] = {8, 1, 2, 3, 4, 5, 6, 7, 12, 3, 3, 1, 3, 8, 9};
// A type number outside the table gives 8 instead of a read past its end.
uint8_t mapped_type(int dd_type) { return dd_type >= 0 && dd_type < 15 ? kTypeMap[dd_type] : 8; }

// Rounds up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3. A divisor of 0 or less counts as one
// part.
int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : 1; }

// State shared by the build steps of one request. The message and session are borrowed; dd and the
// arrays hung on it lie in the pool and outlive this struct.
struct Build {
  DbsSession* session;
  const DbsDdMessage* m;
  dbs_dd* dd;
  int32_t pool;
  int32_t storage[DBS_STORAGE_WORDS];
  std::vector<uint8_t> compress;  // per dictionary column: marked for compression
};

// A depth of 0 is not an array even with the flag set, which keeps the size / depth computations
// behind this test from dividing by zero.
bool is_array(const DbsDdColumnEntry& c) { return (c.flags & 0x01) != 0 && c.depth > 0; }

// Asks for at least one element, so an empty list still gets real memory and callers can treat
// null as a failed allocation.
template <typename T>
T* pool_array(int32_t pool, size_t n) {
  return static_cast<T*>(dbs_dict_alloc(pool, sizeof(T) * (n ? n : 1)));
}

char* pool_text(int32_t pool, const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(dbs_dict_alloc(pool, n));
  if (p) std::memcpy(p, text, n);
  return p;
}

int fail(int32_t code) {
  // An earlier error is kept as the more exact cause, except that a bad dictionary or lack of
  // memory replaces it.
  if (dbs_errno == 0 || code == DBS_E_BAD_DD || code == DBS_E_NOMEM) dbs_errno = code;
  return -1;
}

// DBMS columns of one dictionary column (uncompressed).
int column_count(const DbsDdColumnEntry& c, int max_length) {
  const int depth = is_array(c) ? c.depth : 1;
  const int length = is_array(c) ? c.size / c.depth : c.size;
  // Type 14 gives up 3 bytes per part for a character cut at the boundary. With a limit of 255,
  // 760 bytes need 3 parts in another type but 4 in type 14, since 3 * 252 is 756. The total sizes
  // dd->columns, so a change to the split rule here concerns map_column as well.
  const int m = std::max(1, c.type == 14 ? max_length - 3 : max_length);
  const int parts = length <= max_length ? 1 : ceil_div(length, m);
  return parts * depth;
}

int count_columns(Build* b, int* total) {
  const DbsServer* s = dbs_server;
  // A limit of 0 or less is replaced by a wide default, so the arithmetic below needs no special
  // case for it.
  const int max_length = s->max_column_length > 0 ? s->max_column_length : 0x7fff;
  const int max_raw = s->max_raw_length > 0 ? s->max_raw_length : 0x7fff;
  int n = 0;
  for (const DbsDdColumnEntry& c : b->m->columns) n += column_count(c, max_length);
  dbs_log_printf(DBS_LOG_DEBUG, "\nNumber of columns : %d ", n);
  const int max_columns = s->max_columns > 0 ? s->max_columns : 0x7fffffff;
  if (n > max_columns) {
    dbs_log_printf(DBS_LOG_DEBUG, "\nChecking for array column compression.");
    struct Candidate {
      size_t column;
      int effect;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < b->m->columns.size(); ++i) {
      const DbsDdColumnEntry& c = b->m->columns[i];
      if (!is_array(c)) continue;
      // Columns saved by storing the array as one raw value: 10 elements of 20 bytes take 10
      // columns, but their 200 bytes take 1 when both limits are at least 200, so the effect is 9.
      const int effect = c.depth * ceil_div(c.size / c.depth, max_length) - ceil_div(c.size, max_raw);
      dbs_log_printf(DBS_LOG_DEBUG, "\nCol %s : compression effect %d.", c.name, effect);
      // Largest effect first; a later column before an earlier one of equal effect.
      auto at = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& x) { return x.effect <= effect; });
      // Effects 4, 9 and 9 of columns 0, 1 and 2 end up in the column order 2, 1, 0.
      candidates.insert(at, Candidate{i, effect});
    }
    if (candidates.empty()) {
      log_mesg(kFile, __LINE__, "array compression", 0, "Too many columns (%d) and no array compression possible.", n);
      return fail(DBS_E_BAD_DD);
    }
    dbs_log_printf(DBS_LOG_DEBUG, "\nNumber of array columns: %d, exp %d.", static_cast<int>(candidates.size()), 64);
    // Compresses no more than needed: 270 columns against a limit of 254, with effects 12, 9 and
    // 4, go to 258 and then 249, and the third array stays uncompressed.
    for (const Candidate& c : candidates) {
      if (n <= max_columns) break;
      b->compress[c.column] = 1;
      dbs_log_printf(DBS_LOG_DEBUG, "\nCol %s marked for compression.", b->m->columns[c.column].name);
      n -= c.effect;
    }
    if (n > max_columns) {
      log_mesg(kFile, __LINE__, "Array Compress", 0, "Too many columns (%d) after compressing table '%s'", n,
               b->m->table);
      dbs_log_printf(DBS_LOG_DEBUG, "\nError %d : cols %d > %d.", DBS_E_BAD_DD, n, max_columns);
      return fail(DBS_E_BAD_DD);
    }
    dbs_log_printf(DBS_LOG_DEBUG, "\nNew number of columns: %d ", n);
  }
  // dd->nreal and dd->ntotal are stored in 16 bits, so this bound applies even where the server
  // sets no column limit.
  if (n > 0xffff) {
    log_mesg(kFile, __LINE__, "array compression", 0, "Too many columns (%d) in table '%s'.", n, b->m->table);
    return fail(DBS_E_BAD_DD);
  }
  *total = n;
  return 0;
}

// Calls the DBMS column operation for a new column; a multibyte part is
// shown with the room for a character cut at the part boundary.
int column_op(const DbsDdColumnEntry& entry, dbs_column* c, int extra) {
  DbsColumnOp op = dbs_server->slot.column_op;
  dbs_log_printf(DBS_LOG_DEBUG, "\ndbs column : size %d, type 0%o, flag 0%o, dept %d, el_type 0%o, element %d", c->size,
                 c->type, c->flags, c->depth, c->element_type, c->element);
  if (!op) return 0;
  // The extra bytes are there just for the DBMS operation. They come off again afterwards because
  // the stored size describes bytes of the row, where the parts follow each other without gaps.
  c->size = static_cast<uint16_t>(c->size + extra);
  const int result = op(&entry, c);
  c->size = static_cast<uint16_t>(c->size - extra);
  if (result < 0) return fail(DBS_E_INTERNAL);
  return 0;
}

// Lays one dictionary column out in one of three ways: a DBMS column per array element, a single
// column, or numbered parts of a long value. They are written from out onwards, and used tells the
// caller how far to advance.
int map_column(Build* b, size_t index, dbs_column* out, int* used) {
  const DbsServer* s = dbs_server;
  const DbsDdColumnEntry& e = b->m->columns[index];
  const int max_length = s->max_column_length > 0 ? s->max_column_length : 0x7fff;
  const int max_raw = s->max_raw_length > 0 ? s->max_raw_length : 0x7fff;
  std::string base;
  // At most 2 characters of the prefix count. With prefix p_ and an underscore in place of dots,
  // a.b becomes p_a_b; elements and parts then add a separator and their number.
  if (s->column_prefix) base.append(s->column_prefix, strnlen(s->column_prefix, 2));
  for (const char* p = e.name; *p; ++p) base += *p == '.' ? s->dot_replacement : *p;
  const bool compressed = b->compress[index] != 0;
  const bool array = is_array(e);
  uint8_t type = mapped_type(e.type);
  int length = e.size;
  int max = max_length;
  if (compressed) {
    // A compressed array is handled as one raw value, so length stays the size of the whole array
    // and the raw limit applies.
    type = DBS_T_RAW;
    max = max_raw;
  } else {
    if (array) length = e.size / e.depth;
    if (type == DBS_T_RAW) max = max_raw;
  }
  dbs_log_printf(DBS_LOG_DEBUG, "\nmap column '%s': flag 0%o, compr %d, c_type 0%o, type 0%o, size %d.", e.name,
                 e.flags, compressed ? 1 : 0, e.type, type, length);
  const uint16_t flag80 = (e.flags & 0x80) ? DBS_COL_FLAG80 : 0;
  auto fill_common = [&](dbs_column* c) {
    std::memcpy(c->name, e.name, sizeof c->name);
    c->type = type;
    c->dd_type = e.type;
    c->digits_before = e.digits_before;
    c->digits_after = e.digits_after;
  };
  auto name_of = [&](char separator, int number) -> const char* {
    char text[64];
    std::snprintf(text, sizeof text, "%s%c%d", base.c_str(), separator, number);
    return pool_text(b->pool, text);
  };
  int n = 0;
  if (array && !compressed) {
    // Array elements are not split into parts, so an element longer than the limit is raised as an
    // exception.
    if (length > max) return dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 3, DBS_ARG_STR, e.name,
                                           DBS_ARG_DEC, length, DBS_ARG_DEC, max);
    for (int el = 1; el <= e.depth; ++el, ++n) {
      dbs_column* c = out + n;
      fill_common(c);
      c->dbms_name = name_of(s->elem_separator, el);
      if (!c->dbms_name) return fail(DBS_E_NOMEM);
      // For offset 20, size 12 and depth 3 the element length is 4, and the offsets are 20, 24 and
      // 28.
      c->offset = static_cast<uint16_t>(e.offset + (el - 1) * length);
      c->size = static_cast<uint16_t>(length);
      c->element_type = type;
      c->depth = e.depth;
      c->element = static_cast<uint16_t>(el);
      c->flags = DBS_COL_ARRAY | DBS_COL_MORE;
      if (el == 1) c->flags |= DBS_COL_HEAD | flag80;
    }
  } else if (length <= max) {
    dbs_column* c = out;
    fill_common(c);
    // An unaltered name is shared with c->name, which lies in the same pool, so fill_common must
    // have run before this comparison's result is used.
    c->dbms_name = base == e.name ? c->name : pool_text(b->pool, base.c_str());
    if (!c->dbms_name) return fail(DBS_E_NOMEM);
    c->size = static_cast<uint16_t>(length);
    c->offset = e.offset;
    c->flags = DBS_COL_HEAD | flag80;
    if (compressed) {
      c->flags |= DBS_COL_ARRAY | DBS_COL_COMPRESSED;
      c->depth = e.depth;
      c->element_type = mapped_type(e.type);
      // Here element holds the size of one element, whereas in an uncompressed array it is the
      // element's number from 1. Code that reads it must look at DBS_COL_COMPRESSED first.
      // element_type keeps the type that the raw column type hides.
      c->element = static_cast<uint16_t>(e.size / e.depth);
    }
    n = 1;
  } else {
    // With a limit of 255, 600 bytes become parts of 255, 255 and 90. A multibyte column steps by
    // 252 and gives 252, 252 and 96.
    const int step = std::max(1, type == DBS_T_TSTRING ? max - 3 : max);
    int remaining = length, offset = e.offset;
    for (int p = 1; remaining > 0; ++p, ++n) {
      dbs_column* c = out + n;
      fill_common(c);
      c->dbms_name = name_of(s->part_separator, p);
      if (!c->dbms_name) return fail(DBS_E_NOMEM);
      c->offset = static_cast<uint16_t>(offset);
      c->size = static_cast<uint16_t>(std::min(remaining, step));
      c->flags = DBS_COL_SPLIT | DBS_COL_MORE;
      // Just the first part is a head. The sorted list takes heads alone, so a split column
      // appears there once.
      if (p == 1) c->flags |= DBS_COL_HEAD | flag80;
      if (compressed) {
        c->flags |= DBS_COL_ARRAY | DBS_COL_COMPRESSED;
        c->depth = e.depth;
        c->element_type = mapped_type(e.type);
        c->element = static_cast<uint16_t>(e.size / e.depth);
      }
      offset += c->size;
      remaining -= step;
    }
  }
  // Elements and parts were each marked as having a successor; the last one loses the mark here.
  // key_parts follows it from column to column and would otherwise walk on into the next
  // dictionary column.
  out[n - 1].flags &= static_cast<uint16_t>(~DBS_COL_MORE);
  const int extra = type == DBS_T_TSTRING && n > 1 ? 3 : 0;
  for (int i = 0; i < n; ++i)
    if (column_op(e, out + i, extra) != 0) return -1;
  *used = n;
  return 0;
}

int name_order(const dbs_column* a, const dbs_column* b) {
  return std::strcmp(a->name, b->name);  // unsigned byte order
}

// The dictionary column named by a column number of the request, or null.
dbs_column* column_by_number(Build* b, int number) {
  // The number is a 0-based position among the request's columns. It comes from the client, so it
  // is checked before it is used as a subscript.
  if (number < 0 || number >= static_cast<int>(b->m->columns.size())) return nullptr;
  return dbs_dict_find_column(b->dd, b->m->columns[static_cast<size_t>(number)].name);
}

void log_missing(Build* b, int number) {
  const char* name =
      number >= 0 && number < static_cast<int>(b->m->columns.size()) ? b->m->columns[static_cast<size_t>(number)].name : "";
  // The message is left open so that the caller can add its own line; the caller must end it with
  // dbs_flush_message.
  dbs_new_message(kFile, __LINE__, "search_column");
  dbs_mesg("Column '%s' [%d] in table '%s' not found.", name, number, b->dd->dd_key);
  dbs_errno = DBS_E_BAD_DD;
}

// Head columns and their continuations of an index's key.
int key_parts(Build* b, const DbsDdPartsEntry& entry, dbs_index* index) {
  dbs_column* parts[DBS_MAX_KEY_COLUMNS];
  int n = 0;
  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting keyparts index %d : ", entry.number);
  for (uint16_t number : entry.parts) {
    dbs_column* c = column_by_number(b, number);
    if (!c) {
      log_missing(b, number);
      dbs_flush_message(kFile, __LINE__);
      return -1;
    }
    dbs_log_printf(DBS_LOG_DEBUG, "%s ", c->name);
    // Continuations stand right behind their head in dd->columns, so stepping the pointer while
    // DBS_COL_MORE is set collects them. A key column split in 3 takes 3 of the
    // DBS_MAX_KEY_COLUMNS places.
    for (;; ++c) {
      if (n >= DBS_MAX_KEY_COLUMNS) {
        log_mesg(kFile, __LINE__, "Index", 0, "More than %d key columns in index %d of table '%s'.",
                 DBS_MAX_KEY_COLUMNS, entry.number, b->dd->dd_key);
        return fail(DBS_E_BAD_DD);
      }
      c->flags |= DBS_COL_KEY;
      if (entry.number == 1) c->flags |= DBS_COL_PRIMARY;
      parts[n++] = c;
      if (!(c->flags & DBS_COL_MORE)) break;
    }
  }
  index->parts = pool_array<dbs_column*>(b->pool, static_cast<size_t>(n));
  if (!index->parts) return fail(DBS_E_NOMEM);
  std::copy(parts, parts + n, index->parts);
  index->nparts = static_cast<uint16_t>(n);
  dbs_log_printf(DBS_LOG_DEBUG, "\nget_keyparts index %d done.", entry.number);
  return 0;
}

int build_indexes(Build* b) {
  dbs_dd* dd = b->dd;
  const bool audit = (dbs_level_word() & DBS_LEVEL_AUDIT) != 0;
  dd->nindexes = static_cast<uint16_t>(b->m->indexes.size());
  if (!audit) dd->idxopt = b->storage[1];
  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting index info (%d indexes).", dd->nindexes);
  dd->indexes = pool_array<dbs_index>(b->pool, dd->nindexes);
  if (!dd->indexes) return fail(DBS_E_NOMEM);
  for (size_t i = 0; i < b->m->indexes.size(); ++i) {
    const DbsDdPartsEntry& e = b->m->indexes[i];
    dbs_index* x = dd->indexes + i;
    x->number = e.number;
    x->dupl = e.dupl;
    // Index n has its options in storage word 1 + n, so index 1 reads word 2; word 1 went to the
    // table above. Numbers past the end of the array keep 0.
    if (!audit && 1 + e.number < DBS_STORAGE_WORDS) x->idxopt = b->storage[1 + e.number];
    // An absent index keeps its entry and number, with status 0 and no parts.
    if (!e.present) continue;
    x->status = 1;
    if (key_parts(b, e, x) != 0) return -1;
  }
  // Uniqueness extensions: the first index's parts this index lacks.
  if (!audit && (dbs_server->dict_properties & 0x40) && dd->nindexes > 0) {
    const dbs_index* first = dd->indexes;
    for (int i = 0; i < dd->nindexes; ++i) {
      dbs_index* x = dd->indexes + i;
      if (!x->status || !x->dupl) continue;
      auto* ext = static_cast<dbs_unique_ext*>(dbs_dict_alloc(b->pool, sizeof(dbs_unique_ext)));
      if (!ext) return fail(DBS_E_NOMEM);
      ext->columns = pool_array<dbs_column*>(b->pool, first->nparts);
      if (!ext->columns) return fail(DBS_E_NOMEM);
      for (int k = 0; k < first->nparts; ++k) {
        dbs_column* c = first->parts[k];
        // With a first index on a, b and a duplicate index on b, c the extension is just a.
        // Extension columns follow the order of the first index; that index itself, if it allows
        // duplicates, gets an empty extension.
        if (std::find(x->parts, x->parts + x->nparts, c) != x->parts + x->nparts) continue;
        if (ext->count >= DBS_MAX_EXT_COLUMNS) {
          log_mesg(kFile, __LINE__, "Index", 0, "More than %d columns extend index %d of table '%s'.",
                   DBS_MAX_EXT_COLUMNS, x->number, dd->dd_key);
          return fail(DBS_E_BAD_DD);
        }
        ext->columns[ext->count++] = c;
      }
      x->extra = ext;
      x->status |= 0x2;
    }
  }
  dbs_log_printf(DBS_LOG_DEBUG, "\nget_index_info done.");
  return 0;
}

// Head columns of a list of column numbers; 512 when one is not found.
int resolve_list(Build* b, const std::vector<uint16_t>& numbers, dbs_column*** out, int* missing_at) {
  *out = pool_array<dbs_column*>(b->pool, numbers.size());
  if (!*out) return fail(DBS_E_NOMEM);
  for (size_t i = 0; i < numbers.size(); ++i) {
    dbs_column* c = column_by_number(b, numbers[i]);
    if (!c) {
      log_missing(b, numbers[i]);
      *missing_at = static_cast<int>(i);
      return -1;
    }
    (*out)[i] = c;
  }
  return 0;
}

int build_combined(Build* b) {
  dbs_dd* dd = b->dd;
  dd->ncombined = static_cast<uint16_t>(b->m->combined.size());
  dd->combined = pool_array<dbs_combined>(b->pool, dd->ncombined);
  if (!dd->combined) return fail(DBS_E_NOMEM);
  for (size_t i = 0; i < b->m->combined.size(); ++i) {
    const DbsDdPartsEntry& e = b->m->combined[i];
    dbs_combined* c = dd->combined + i;
    // The name keeps what follows the first point, cut at 8 characters: abc.def becomes def.
    const char* point = std::strchr(e.name, '.');
    std::snprintf(c->name, sizeof c->name, "%.8s", point ? point + 1 : e.name);
    c->nparts = static_cast<int32_t>(e.parts.size());
    int at = 0;
    if (e.parts.size() > DBS_MAX_PARTS) {
      log_mesg(kFile, __LINE__, "search_column", 0, "Combined column %s of table '%s' has %d parts.", c->name,
               dd->dd_key, c->nparts);
      return fail(DBS_E_BAD_DD);
    }
    if (resolve_list(b, e.parts, &c->parts, &at) != 0) {
      // A missing column has left a message open that needs this line and the flush; a failed
      // allocation has opened none.
      if (dbs_errno == DBS_E_BAD_DD) {
        dbs_mesg("\nError %d in combined info : [%d, %d, %d] ", dbs_errno, dd->ncombined,
                 static_cast<int>(b->m->combined.size() - i - 1), c->nparts);
        dbs_flush_message(kFile, __LINE__);
      }
      return -1;
    }
  }
  return 0;
}

int build_relations(Build* b) {
  dbs_dd* dd = b->dd;
  const std::vector<uint16_t>& w = b->m->keywords;
  if (w.empty() || (dbs_level_word() & DBS_LEVEL_AUDIT)) {
    if (w.empty()) dbs_log_printf(DBS_LOG_DEBUG, "\nNo relations specified.");
    dd->nrelations = 0;
    return 0;
  }
  // Word 0 is the number of relations; each follows as a length and that many column numbers. The
  // words 2, 2, 0, 3, 1, 5 hold the relations (0, 3) and (5).
  const int count = w[0];
  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting column relation info (%d relations).", count);
  dd->relations = pool_array<dbs_relation>(b->pool, static_cast<size_t>(count));
  if (!dd->relations) return fail(DBS_E_NOMEM);
  size_t at = 1;
  for (int r = 0; r < count; ++r) {
    // Checks that the length word exists before reading it, then that its column numbers fit. In
    // the words 2, 2, 0, 3, 1, 5 the second relation starts at 4, and 4 + 1 + 1 = 6 equals the
    // size, which still fits.
    if (at >= w.size() || at + 1 + w[at] > w.size()) {
      log_mesg(kFile, __LINE__, "search_column", 0, "Relation %d of table '%s' runs past the key-list words.", r,
               dd->dd_key);
      return fail(DBS_E_BAD_DD);
    }
    const int n = w[at];
    std::vector<uint16_t> numbers(w.begin() + static_cast<long>(at) + 1, w.begin() + static_cast<long>(at) + 1 + n);
    at += 1 + static_cast<size_t>(n);
    int missing = 0;
    if (resolve_list(b, numbers, &dd->relations[r].columns, &missing) != 0) {
      if (dbs_errno == DBS_E_BAD_DD) {
        dbs_mesg("\nError %d in relation info : [%d, %d, %d] ", dbs_errno, count, count - r - 1, n);
        dbs_flush_message(kFile, __LINE__);
      }
      return -1;
    }
    dd->relations[r].count = n;
    dbs_log_printf(DBS_LOG_DEBUG, "{%d}", n);
  }
  dd->nrelations = static_cast<uint16_t>(count);
  dbs_log_printf(DBS_LOG_DEBUG, "\nRelations : %d ", count);
  return 0;
}

int build_conversions(Build* b) {
  dbs_dd* dd = b->dd;
  if ((dbs_level_word() & DBS_LEVEL_AUDIT) || dbs_server->data_format[0] == 2) return 0;
  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting float conversion candidates : ");
  dd->conversions = pool_array<dbs_column*>(b->pool, dd->nbase);
  if (!dd->conversions) return fail(DBS_E_NOMEM);
  for (int i = 0; i < dd->nbase; ++i) {
    dbs_column* c = dd->sorted_columns[i];
    // A compressed array is typed raw, so its element type decides whether it holds floating-point
    // values.
    const int t = (c->flags & DBS_COL_COMPRESSED) ? c->element_type : c->type;
    if (t != DBS_T_FLOAT && t != DBS_T_DOUBLE) continue;
    dbs_log_printf(DBS_LOG_DEBUG, "%s ", c->name);
    dd->conversions[dd->nconversions++] = c;
  }
  return 0;
}

// Float and double columns (array elements included), split into key and
// other columns; each list ends with -1.
int build_float_positions(Build* b) {
  dbs_dd* dd = b->dd;
  std::vector<int16_t> key, other;
  for (int i = 0; i < dd->nreal; ++i) {
    // Positions are subscripts of dd->columns, so each array element has its own entry, unlike the
    // conversion list with one entry per dictionary column. The split relies on the primary marks
    // that key_parts sets, so the indexes must be built first.
    const dbs_column* c = dd->columns + i;
    const int t = (c->flags & DBS_COL_COMPRESSED) ? c->element_type : c->type;
    if (t != DBS_T_FLOAT && t != DBS_T_DOUBLE) continue;
    ((c->flags & DBS_COL_PRIMARY) ? key : other).push_back(static_cast<int16_t>(i));
  }
  key.push_back(-1);
  other.push_back(-1);
  dd->float_key_positions = pool_array<int16_t>(b->pool, key.size());
  dd->float_positions = pool_array<int16_t>(b->pool, other.size());
  if (!dd->float_key_positions || !dd->float_positions) return fail(DBS_E_NOMEM);
  std::copy(key.begin(), key.end(), dd->float_key_positions);
  std::copy(other.begin(), other.end(), dd->float_positions);
  return 0;
}

int build_reference_counters(Build* b) {
  dbs_dd* dd = b->dd;
  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting reference info.");
  dd->ref_mode = static_cast<uint8_t>(b->m->ref_mode);
  dd->refcntu_column = dbs_dict_find_column(dd, "Refcntu");
  dd->refcntd_column = dbs_dict_find_column(dd, "Refcntd");
  // A counter column is needed only by a table whose reference flags ask
  // for it: 0x02 counts deleting references (Refcntd), 0x01 updating ones
  // (Refcntu), the bits the delete and update checks read.
  const struct {
    const char* name;
    const dbs_column* column;
    int bit;
  } needed[] = {{"Refcntd", dd->refcntd_column, 0x02}, {"Refcntu", dd->refcntu_column, 0x01}};
  // Mode 1 needs Refcntu, mode 2 needs Refcntd and mode 3 needs both; with neither bit set,
  // missing counters are accepted.
  for (const auto& n : needed)
    if (!n.column && (dd->ref_mode & n.bit)) {
      log_mesg(kFile, __LINE__, "Reference", 0, "Reference column %s not found table '%s', mode %d.", n.name,
               dd->table_name, dd->ref_mode);
      return fail(DBS_E_BAD_DD);
    }
  dbs_log_printf(DBS_LOG_DEBUG, "\nget_reference_info done.");
  return 0;
}

int storage_parameters(Build* b) {
  // Cleared first, because without a storage operation the words stay as they are here: no index
  // options and a refresh time of 0.
  std::memset(b->storage, 0, sizeof b->storage);
  DbsStorageOp op = dbs_server->slot.storage_params;
  if (op && op(b->session, b->m, b->storage) < 0) return fail(DBS_E_INTERNAL);
  b->dd->refresh_time = b->storage[66];
  return 0;
}

// Rejects what the build could not hold, before pool memory is taken. The variable what keeps the
// last problem found, so one message is logged even when several apply.
int check_message(const DbsDdMessage* m) {
  const int ncolumns = static_cast<int>(m->columns.size());
  const char* what = nullptr;
  if (ncolumns > DBS_MAX_DD_COLUMNS) what = "more than 1024 columns";
  for (const DbsDdPartsEntry& e : m->indexes)
    if (e.parts.size() > DBS_MAX_PARTS) what = "an index of more than 32 parts";
  // The element length is size / depth, so a remainder would leave bytes that belong to no
  // element: 10 bytes with depth 3 are refused.
  for (const DbsDdColumnEntry& c : m->columns)
    if (c.type == 0 || c.type > 14 || (is_array(c) && c.size % c.depth != 0)) what = "a column of a bad type or size";
  // Offsets and the row length are stored in 16 bits; a column ending past 65535 would wrap.
  for (const DbsDdColumnEntry& c : m->columns)
    if (static_cast<int>(c.offset) + c.size > 0xffff) what = "a column beyond the row";
  if (!what) return 0;
  log_mesg(kFile, __LINE__, "DD corrupt", 0, "Dictionary of table '%s' has %s.", m->table, what);
  return fail(DBS_E_BAD_DD);
}

// Takes a failed build out of every place where it could be found.
void withdraw(dbs_dd* dd) {
  // Unlinks the dictionary without freeing it, since pool memory is released as a whole and not
  // piece by piece.
  dbs_dict_cache_unlink(dd);
  dbs_dict_pending_remove(dd);
}

}  // namespace

int32_t dbs_dict_pool() {
  if (dict_pool_id <= 0) dict_pool_id = mal_reserve_id(0, 64 * 1024);
  return dict_pool_id;
}

void* dbs_dict_alloc(int32_t pool, size_t size) {
  // The allocator is given a signed 32-bit size, so a larger request would no longer be
  // represented correctly.
  if (size > 0x7fffffff) return nullptr;
  // Zeroed memory matters: the builders count up nbase, nconversions and ext->count without
  // setting them first.
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_ZERO, pool, nullptr);
}

int dbs_dict_cache_create(DbsServer* server) {
  if (server->dict_cache) return 0;
  server->dict_cache = al_calloc(1, sizeof(Cache));
  if (!server->dict_cache) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  return 0;
}

void dbs_dict_cache_destroy(DbsServer* server) {
  al_free(server->dict_cache);
  server->dict_cache = nullptr;
  // The dictionaries built here go with the pool, so no table or cursor may still point at one of
  // them.
  if (dict_pool_id > 0) mal_free_id(dict_pool_id);
  dict_pool_id = 0;
}

dbs_dd* dbs_dict_cache_find(const char* key) {
  Cache* c = cache();
  if (!c) return nullptr;
  for (dbs_dd* dd = c->bucket[key_hash(key)]; dd; dd = dd->cache_link)
    if (std::strcmp(dd->dd_key, key) == 0) return dd;
  return nullptr;
}

void dbs_dict_cache_link(dbs_dd* dd) {
  Cache* c = cache();
  if (!c) return;
  dbs_dd** head = &c->bucket[key_hash(dd->dd_key)];
  // Inserted at the head, so after a rebuild the newer dictionary of a key is found before an
  // older one.
  dd->cache_link = *head;
  *head = dd;
}

void dbs_dict_cache_unlink(dbs_dd* dd) {
  Cache* c = cache();
  if (!c) return;
  // Compares addresses, not keys, so another dictionary with the same key stays linked.
  for (dbs_dd** at = &c->bucket[key_hash(dd->dd_key)]; *at; at = &(*at)->cache_link)
    if (*at == dd) {
      *at = dd->cache_link;
      dd->cache_link = nullptr;
      return;
    }
}

// Start with null and pass each result back in. Going on needs the link and key of the entry
// passed, so a caller that unlinks entries must fetch the successor first: unlinking clears
// cache_link, and the rest of the bucket would be skipped.
dbs_dd* dbs_dict_cache_next(dbs_dd* after) {
  Cache* c = cache();
  if (!c) return nullptr;
  uint32_t bucket = 0;
  if (after) {
    if (after->cache_link) return after->cache_link;
    bucket = key_hash(after->dd_key) + 1;
  }
  for (; bucket < kBuckets; ++bucket)
    if (c->bucket[bucket]) return c->bucket[bucket];
  return nullptr;
}

// Tries four spellings in turn. For table tabc, column x.y and company 7 they are tabc, tabc.y,
// tabc007 and tabc007.y. The comparison is exact, which is why dbs_read_ddinfo lowers the first
// letter of the table name beforehand.
int dbs_mbstore_listed(const char* table, const char* column, int company) {
  MbStore& m = mbstore();
  if (!m.read) mbstore_read();
  if (!m.present) return 0;
  if (m.all) return 1;
  const char* point = std::strchr(column, '.');
  if (point) column = point + 1;
  char key[64];
  if (m.entries.count(table)) return 1;
  std::snprintf(key, sizeof key, "%s.%s", table, column);
  if (m.entries.count(key)) return 1;
  std::snprintf(key, sizeof key, "%s%.03d", table, company);
  if (m.entries.count(key)) return 1;
  std::snprintf(key, sizeof key, "%s%.03d.%s", table, company, column);
  return m.entries.count(key) ? 1 : 0;
}

// This resets the read mark too, so the next lookup reads the file again.
void dbs_mbstore_forget() { mbstore() = MbStore{}; }

int dbs_read_ddinfo(AlStream* in, DbsDdMessage* m) {
  m->session_id = r_long(in);
  sread_blok(m->table, 9, in);
  m->table[8] = '\0';
  uint16_t* counts[] = {&m->ncolumns, &m->ncombined, &m->nindexes, &m->nkeywords,
                        &m->company,  &m->nrefs_in,  &m->nrefs_out, &m->ref_mode};
  for (uint16_t* c : counts) *c = static_cast<uint16_t>(r_short(in));
  // The message object is reused between requests; assigning blank entries keeps data of an
  // earlier request from showing through when this one breaks off.
  m->columns.assign(m->ncolumns, DbsDdColumnEntry{});
  for (DbsDdColumnEntry& c : m->columns) {
    if (stream_failed(in)) break;
    read_field(in, c.name, sizeof c.name);
    c.size = static_cast<uint16_t>(r_short(in));
    c.offset = static_cast<uint16_t>(r_short(in));
    unsigned char five[5] = {};
    sread_blok(five, 5, in);
    c.type = five[0];
    c.flags = five[1];
    c.depth = five[2];
    c.digits_before = five[3];
    c.digits_after = five[4];
  }
  m->combined.assign(m->ncombined, DbsDdPartsEntry{});
  for (DbsDdPartsEntry& c : m->combined) {
    if (stream_failed(in)) break;
    read_field(in, c.name, sizeof c.name);
    read_parts(in, &c.parts);
  }
  m->indexes.assign(m->nindexes, DbsDdPartsEntry{});
  for (DbsDdPartsEntry& x : m->indexes) {
    if (stream_failed(in)) break;
    unsigned char three[3] = {};
    sread_blok(three, 3, in);
    x.number = three[0];
    x.dupl = three[1];
    x.present = three[2];
    read_parts(in, &x.parts);
  }
  m->keywords.assign(m->nkeywords, 0);
  for (uint16_t& w : m->keywords) w = static_cast<uint16_t>(r_short(in));
  m->refs_in.assign(m->nrefs_in, DbsDdRefEntry{});
  for (DbsDdRefEntry& r : m->refs_in) {
    if (stream_failed(in)) break;
    read_field(in, r.column, sizeof r.column);
    r.flags = static_cast<uint16_t>(r_short(in));
  }
  m->refs_out.assign(m->nrefs_out, DbsDdRefEntry{});
  for (DbsDdRefEntry& r : m->refs_out) {
    if (stream_failed(in)) break;
    read_field(in, r.column, sizeof r.column);
    read_field(in, r.target, sizeof r.target);
    r.flags = static_cast<uint16_t>(r_short(in));
  }
  // Multibyte columns keep their form only where the installation lists them.
  char lower[9];
  // Works on a copy: m->table keeps its first letter as sent, because dbs_exec_dd_request later
  // decides by its case.
  std::memcpy(lower, m->table, sizeof lower);
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  for (DbsDdColumnEntry& c : m->columns)
    if (c.type == 14 && !dbs_mbstore_listed(lower, c.name, m->company)) c.type = 6;
  return stream_failed(in) ? -1 : 0;
}

// The client's stored columns in offset order with the kind its row store
// gives each (combined columns have no storage of their own).
static int build_update_layout(Build* b) {
  std::vector<const DbsDdColumnEntry*> list;
  for (const DbsDdColumnEntry& e : b->m->columns)
    if (e.type != 13 && e.size > 0) list.push_back(&e);
  std::stable_sort(list.begin(), list.end(), [](const auto* x, const auto* y) { return x->offset < y->offset; });
  int16_t* layout = pool_array<int16_t>(b->pool, 4 * list.size());
  if (!layout) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const DbsDdColumnEntry& e = *list[i];
    const int depth = is_array(e) ? e.depth : 1;
    int kind = 3;
    switch (e.type) {
      case 1: case 11: kind = 1; break;
      case 2: kind = 2; break;
      case 4: kind = 4; break;
      case 5: kind = 5; break;
      case 6: case 14: kind = depth <= 1 && e.size > 8 ? 7 : 6; break;
      default: break;
    }
    // Four words per column: kind, element size, depth and offset. Type 6 with 30 bytes and depth
    // 3 at offset 8 gives 6, 10, 3, 8; as a single value it is longer than 8 bytes and gives 7,
    // 30, 1, 8.
    layout[4 * i] = static_cast<int16_t>(kind);
    layout[4 * i + 1] = static_cast<int16_t>(e.size / depth);
    layout[4 * i + 2] = static_cast<int16_t>(depth);
    layout[4 * i + 3] = static_cast<int16_t>(e.offset);
  }
  b->dd->update_layout = layout;
  b->dd->nupdate_columns = static_cast<uint16_t>(list.size());
  return 0;
}

dbs_dd* dbs_handle_ddinfo(DbsSession* session, const DbsDdMessage* m) {
  dbs_log_printf(DBS_LOG_DEBUG, "\nHandle DD of '%s' compnr %03d.", m->table, m->company);
  // A company number over 999 would not fit the three digits of the key, where table abcde123 in
  // company 7 becomes abcde123007.
  if (m->company > 999 || check_message(m) != 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_BAD_DD;
    return nullptr;
  }
  Build b{};
  b.session = session;
  b.m = m;
  b.pool = dbs_dict_pool();
  b.compress.assign(m->columns.size(), 0);
  auto* dd = static_cast<dbs_dd*>(dbs_dict_alloc(b.pool, sizeof(dbs_dd)));
  if (!dd) {
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  b.dd = dd;
  dd->pool = b.pool;
  std::snprintf(dd->dd_key, sizeof dd->dd_key, "%.8s%03d", m->table, m->company % 1000);
  std::memcpy(dd->table_name, m->table, sizeof dd->table_name);
  // From here the unfinished dictionary can be found in the cache, so each later error has to
  // leave through failed(), which unlinks it and makes sure that dbs_errno is set.
  dbs_dict_cache_link(dd);
  dbs_dict_set_companies(dd, m->company);

  int total = 0;
  auto failed = [&]() -> dbs_dd* {
    withdraw(dd);
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    return nullptr;
  };
  if (storage_parameters(&b) != 0 || count_columns(&b, &total) != 0) return failed();

  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting real column info (%d columns).", total);
  dd->columns = pool_array<dbs_column>(b.pool, static_cast<size_t>(total));
  if (!dd->columns) {
    dbs_errno = DBS_E_NOMEM;
    return failed();
  }
  int at = 0;
  for (size_t i = 0; i < m->columns.size(); ++i) {
    int used = 0;
    // Columns are written straight into the array at the running position, so dd->columns keeps
    // the request's order, with continuations right behind their heads.
    if (map_column(&b, i, dd->columns + at, &used) != 0) return failed();
    at += used;
  }
  dd->ntotal = dd->nreal = static_cast<uint16_t>(at);
  dbs_log_printf(DBS_LOG_DEBUG, "\nget_real_column_info done.");

  dbs_log_printf(DBS_LOG_DEBUG, "\nGetting sorted column list ");
  dd->sorted_columns = pool_array<dbs_column*>(b.pool, m->columns.size());
  if (!dd->sorted_columns) {
    dbs_errno = DBS_E_NOMEM;
    return failed();
  }
  // There is one head per dictionary column, so nbase stays within the allocation made for the
  // request's columns.
  for (int i = 0; i < dd->nreal; ++i)
    if (dd->columns[i].flags & DBS_COL_HEAD) dd->sorted_columns[dd->nbase++] = dd->columns + i;
  std::stable_sort(dd->sorted_columns, dd->sorted_columns + dd->nbase,
                   [](const dbs_column* a, const dbs_column* c) { return name_order(a, c) < 0; });
  dbs_log_printf(DBS_LOG_DEBUG, "\nget_sorted_column_list done.");

  if (build_indexes(&b) != 0) return failed();
  if (dd->nreal > 0) {
    const dbs_column& last = dd->columns[dd->nreal - 1];
    // Taken from the last mapped column, not from the largest end: offset 96 and size 4 give 100.
    // The cursors size their row buffers by this value.
    dd->row_length = static_cast<uint16_t>(last.offset + last.size);
  }
  if (build_update_layout(&b) != 0) return failed();
  if (build_combined(&b) != 0 || build_relations(&b) != 0 || build_conversions(&b) != 0 ||
      build_reference_counters(&b) != 0)
    return failed();
  if (dbs_dict_mark_references(session, dd) != 0) return failed();
  if (dbs_dict_build_references(session, dd, m) != 0) return failed();
  if (dbs_server->data_format[0] != 2 && build_float_positions(&b) != 0) return failed();
  DbsDictOp dict_op = dbs_server->slot.dict_op;
  // The DBMS layer sees the dictionary after the lists above are filled, together with the storage
  // words, and can still refuse it.
  if (dict_op && dict_op(session, dd, b.storage) < 0) return failed();
  if (dbs_log_mode() & DBS_LOG_DICT) dbs_dict_dump(dd);
  dbs_log_printf(DBS_LOG_DEBUG, "\ndbs_handle_ddinfo done.");
  if (dbs_dict_company_numbers(dd) != 0) return failed();
  return dd;
}

namespace {
// One message for the process, kept between reading and executing. A second read before the
// execution would replace the first request.
DbsDdMessage& request_message() {
  static DbsDdMessage m;
  return m;
}
}  // namespace

void dbs_read_dd_request(DbsRequest* r, AlStream* in) {
  DbsDdMessage& m = request_message();
  dbs_read_ddinfo(in, &m);
  r->session_id = m.session_id;
  dbs_server->current_session = r->session_id;
  // The session is checked only when reading set no error, so the first cause is the one reported.
  if (dbs_errno == 0 && !dbs_find_session(r->session_id)) {
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", r->session_id);
    dbs_errno = DBS_E_SESSION;
  }
}

int dbs_exec_dd_request(DbsRequest* r) {
  DbsSession* s = dbs_find_session(r->session_id);
  const dbs_dd* dd = dbs_handle_ddinfo(s, &request_message());
  if (!dd) return -1;
  // A lower-case name is offered to the shared cache; an upper-case one is
  // a dictionary the client sent in place of the cached one.
  const int32_t saved = dbs_errno;
  if (std::islower(static_cast<unsigned char>(dd->table_name[0]))) {
    dbs_shm_dd_store(dd);
  } else {
    char name[9];
    std::memcpy(name, dd->table_name, sizeof name);
    // The name is lowered first so that a dictionary sent as Abc invalidates the shared entry
    // stored as abc.
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    dbs_shm_dd_invalidate(0, name);
  }
  // Whatever the shared cache calls leave in dbs_errno must not become the result of a request
  // whose build succeeded.
  dbs_errno = saved;
  return 0;
}
