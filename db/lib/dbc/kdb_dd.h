// The data dictionary: tables, columns, keys, references and domains of the
// installation, loaded on first use from the dictionary files (or found in
// the shared dictionary store) and cached for the life of the process, with
// the lookups, key, default and enumeration operations that the compiler,
// the object loader, the SQL engine and the database client call.
#pragma once

#include <cstdint>

#include "general/lib/yy_1/yy_expr.h"

struct AlStream;

// ---- Types ----------------------------------------------------------------

// Type codes of domains and columns, from the type letter of a domain.
enum : uint8_t {
  DD_TYPE_NONE = 0,  // unknown letter
  DD_TYPE_B = 1,     // b: unsigned byte
  DD_TYPE_I = 2,     // i: signed 16-bit integer, big-endian
  DD_TYPE_L = 3,     // l: signed 32-bit integer, big-endian
  DD_TYPE_F = 4,     // f: single real, little-endian
  DD_TYPE_D = 5,     // d: double real, little-endian
  DD_TYPE_S = 6,     // s: text, blank-padded
  DD_TYPE_T = 7,     // t: date, signed 32-bit big-endian
  DD_TYPE_K = 8,     // k: signed 32-bit big-endian
  DD_TYPE_U = 9,     // u: signed 32-bit big-endian
  DD_TYPE_V = 10,    // v: signed 32-bit big-endian
  DD_TYPE_E = 11,    // e: enumeration value, unsigned byte
  DD_TYPE_P = 12,    // p: set of enumeration bits, signed 32-bit big-endian
  DD_TYPE_C = 13,    // c: combined column, no storage of its own
  DD_TYPE_M = 14,    // m: multibyte text, blank-padded
};

// Column flags (dd_column::flags).
enum : uint8_t {
  DD_COL_ARRAY = 0x01,       // depth above 1
  DD_COL_MANDATORY = 0x02,   // the value must be filled
  DD_COL_CHILD = 0x04,       // part of a combined column
  DD_COL_FROMREF = 0x08,     // the column refers to another table
  DD_COL_REFCHILD = 0x10,    // part of a combined column that refers (with 0x04)
  DD_COL_NOT_STORED = 0x20,  // has an offset but is not part of the stored row
  DD_COL_INDEX = 0x40,       // index column "_index<n>"
  DD_COL_CHECKED = 0x80,     // named in the table's check list
};

// Dictionary mode bits (process-wide, and recorded per loaded table and list).
enum : uint32_t {
  DD_LOCAL = 0x1,
  DD_GLOBAL = 0x2,
  DD_MODE3 = 0x4,   // ".new" files first
  DD_MODE1 = 0x8,   // current files
  DD_MODE4 = 0x10,  // a table load also loads the tables that refer to it
  DD_MODE_VISIBLE = DD_MODE3 | DD_MODE1,
};

// Limits of a table row and a key.
inline constexpr int DD_MAX_ROWLENGTH = 3072;  // int length: real length + 6
inline constexpr int DD_MAX_REAL_ROWLENGTH = 3066;
inline constexpr int DD_MAX_KEYLENGTH = 247;
inline constexpr int DD_TABLE_NAME_LEN = 8;
inline constexpr int DD_COLUMN_NAME_LEN = 17;  // "tttttnnn.column"

// A stored integer of a row: 1 byte (unsigned), 2 or 4 bytes (signed,
// big-endian).
inline int32_t dd_stored_int(const unsigned char* p, int width) {
  if (width == 1) return p[0];
  if (width == 2) return static_cast<int16_t>(p[0] << 8 | p[1]);
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

// A zero-filled block that lives as long as the dictionary, or null.
using DdAllocFunc = void* (*)(int32_t size);

// ---- Records --------------------------------------------------------------

// One constant of an enumerated or set domain in one language.
struct dd_enum_const {
  const char* keyword;      // shared by every language
  const char* description;  // in this language
  uint32_t value;           // for a set: 1 << (number - 1)
};

// The constants of a domain in one language; chained in the order of the
// language letters of the domain's type.
struct dd_enum_lang {
  dd_enum_lang* next;
  dd_enum_const* constants;  // ascending by value
  uint8_t longest;           // longest description
  uint8_t count;
  char language;
};

struct dd_domain {
  char convert;            // text types: 'l', 'u' or 0 (CONV)
  dd_enum_lang* enums;     // types 11 and 12: one element per language
  int32_t div;             // other types: value of the DIV attribute
  YyHandle range;          // compiled range, YY_NO_EXPRESSION without one
  const char* range_text;  // its source text ("" without one)
  const char* attributes;  // lechar, ilchar, oformat, iformat, dom_err: five NUL-ended texts
  int16_t length;          // bytes of one value
  char adjust;             // adjust letter, 0 for none
  char name[13];           // without the package code
  uint8_t type;
  uint8_t digv;
  uint8_t diga;
  uint8_t rn;  // value of the RN attribute (domain checks)
  int16_t p;   // value of the P attribute (domain checks)
};

// The domains of one package.
struct dd_domain_list {
  char package[3];
  dd_domain* domains;  // sorted by name
  uint16_t count;
  uint8_t mode;   // DD_MODE3 / DD_MODE1 at load time
  bool from_new;  // read from a ".new" file
  dd_domain_list* next_in_bucket;
};

struct dd_column {
  dd_domain* domain;     // null for combined and index columns
  dd_column** children;  // combined and index columns: null-terminated
  uint16_t offset;
  uint16_t size;  // depth x length; combined: sum of the children
  uint8_t depth;
  uint8_t type;
  uint8_t flags;
  char name[21];  // "tttttnnn.column", at most 17 characters
};

// One key. (The lookup function of the same name is declared below; write
// `struct key_desc` where the function would hide the type.)
struct key_desc {
  dd_column** parts;  // null-terminated; a part may be combined
  int8_t number;
  int8_t active;
  int8_t duplicates;
};

struct dd_table;

// A reference from a column of this table to another table.
struct dd_ref_from {
  dd_column* column;  // the referencing column
  dd_table* table;    // the owning table
  char from_name[18];
  char to_name[18];  // a column of the referenced table
  char error_text[14];
  uint16_t mode;  // reference mode word (dd_ref_mode)
};

// A reference that another table makes to this one.
struct dd_ref_to {
  char name[18];  // qualified name of the referencing column
  uint16_t mode;
};

struct dd_table {
  dd_column* columns;  // sorted by the column part of the name
  dd_column* primary;  // primary key column
  key_desc* keys;
  uint16_t* relations;     // count, then per relation: n, n column indexes
  dd_column* refcntu;      // "<table>.Refcntu" or null
  dd_column* refcntd;      // "<table>.Refcntd" or null
  uint16_t* check_ranges;  // (offset, length) pairs ending with length 0; or null
  char update_restriction[14];
  char delete_restriction[14];
  unsigned char* default_row;  // int_len bytes
  dd_ref_from* from_refs;      // sorted by the column part of from_name
  dd_ref_to* to_refs;
  char name[9];
  int16_t real_len;
  int16_t int_len;  // real_len + 6
  int16_t ncolumns;
  int16_t nfrom;
  int16_t nto;
  uint8_t nkeys;
  uint8_t mode;       // DD_MODE3 / DD_MODE1 at load time
  dd_column** extra;  // section S, null-terminated, or null
  bool from_new;      // read from a ".new" file
};

// A table's entry in the cache: the table and one slot per to-reference,
// filled with the referencing table's dd_ref_from once that table is loaded.
struct dd_table_slot {
  dd_table* table;
  void* spare;
  dd_ref_from** to_slots;  // nto entries
  dd_table_slot* next_in_bucket;
  char key[9];
};

// An object of the shared dictionary store for a table: the table and the
// domain lists it was built with; objects of one file are chained.
struct dd_shared_table {
  dd_table* table;
  dd_domain_list** lists;  // nlists entries
  int32_t nlists;
  dd_shared_table* next;
};

// The request of ref_route.
struct dd_route_request {
  dd_table* start;
  dd_column* goal;    // replaced by its table's primary key column
  dd_column** pass;   // null-terminated columns the route must pass, or null
  dd_ref_from** out;  // the steps found (room for the caller's maximum)
  int out_size;       // entries of out
  int shortest_only;
  int max_levels;  // 0 gives 3; at most 20
};

// ---- Set-up and mode -------------------------------------------------------

void init_local_dd();
void init_global_dd(DdAllocFunc allocator);
// mode 1, 3 or 4; any other value is logged.
void init_dd_mode(int mode);
int get_dd_mode();
uint32_t dd_mode_bits();

// Trace options of the loader (debug options of the virtual machine).
enum : int {
  DD_DBG_SRDDUSE = 0x1,  // "Table dump %s load from %s"
  DD_DBG_ENUMS = 0x2,    // print every enumeration read
};
void dd_set_debug(int options);

// ---- Tables and columns ---------------------------------------------------

dd_table_slot* local_ddtable(const char* table_name);
dd_table* ddtable_local(const char* table_name);
// Loads the table when needed; null with kdb_errno 513 (no file) or 512
// (row length, key length, unknown key column, missing child column).
dd_table* ddtable(const char* table_name);
dd_table* ddtable_from_columnname(const char* name);
const char* ddtablename_from_column(const dd_column* column, char* buffer);
const char* ddtablename_from_columnname(const char* name, char* buffer);
dd_column* ddcolumn(const char* name);
dd_column* ddcolumn_by_ddtable(const dd_table* table, const char* column_part);
int check_syntax_column_name(const char* name);
// Writes the company number big-endian at real length + 4.
void put_compnr_in_row(const dd_table* table, unsigned char* row, int company);

// ---- Domains --------------------------------------------------------------

dd_domain_list* dddomain_list(const char* package);
void unlink_domain_list(const char* package);
dd_domain* dddomain(const char* domain_name);
dd_domain* dddomain_with_read(const char* domain_name);
dd_domain_list* dddomain_list_from_domain(const dd_domain* domain);
const char* dddomainname_from_domain(const dd_domain* domain, char* buffer);
const char* extract_dom_attributes(const dd_domain* domain, const char** lechar, const char** ilchar,
                                   const char** oformat, const char** iformat, const char** dom_err);
// The list of the package named by the first two characters; null when the
// name is shorter or the list cannot be read.
dd_domain_list* read_domain_list(const char* name);

// ---- Keys and columns of a row --------------------------------------------

struct key_desc* key_desc(const dd_table* table, int key_number);
dd_column** search_key_parts(const dd_table* table, int key_number);
int is_key_part(dd_column* const* parts, const dd_column* column);
int _kdb_key_size(dd_column* const* parts);
int kdb_max_key_size_of_table(const dd_table* table);
unsigned char* kdb_extract_key(unsigned char* destination, const unsigned char* row, const struct key_desc* key);
unsigned char* kdb_extract_cols(unsigned char* destination, const unsigned char* row, dd_column* const* parts);
unsigned char* kdb_extract_n_cols(unsigned char* destination, const unsigned char* row, dd_column* const* parts, int n);
const unsigned char* kdb_fill_key(unsigned char* row, const unsigned char* source, const struct key_desc* key);
const unsigned char* kdb_fill_cols(unsigned char* row, const unsigned char* source, dd_column* const* parts);
const unsigned char* kdb_fill_n_cols(unsigned char* row, const unsigned char* source, dd_column* const* parts, int n);
int kdb_compare_key(const unsigned char* a, const unsigned char* b, const struct key_desc* key);
int kdb_compare_cols(const unsigned char* a, const unsigned char* b, dd_column* const* parts);
int kdb_compare_key_in_row(const unsigned char* a, const unsigned char* b, const struct key_desc* key);

// Defaults: the column's default from the table's default row as text;
// a default text stored into a row buffer.
void defa_domain(const dd_table* table, const dd_column* column, char* text);
void fill_default(const dd_column* column, unsigned char* row, const char* text);

// Column lists, null-terminated, into the caller's list (up to 1026 entries)
// or a new one from the allocator.
dd_column** sort_columns_by_offset(DdAllocFunc allocator, const dd_table* table, dd_column** list);
dd_column** list_index_columns(const dd_table* table, int key_number, dd_column** list);
dd_column** list_column_columns(const dd_column* column, dd_column** list);
dd_column** list_all_columns(dd_column* const* parts, dd_column** list);
inline constexpr int DD_MAX_COLUMN_LIST = 1026;

// ---- References -----------------------------------------------------------

dd_ref_from* ddfrom_ref(const dd_ref_to* to_reference);
dd_ref_from** ddto_ref_list(const char* name, int* count);
int ref_route(dd_route_request* request);
// The mode word of a five-character mode text.
uint16_t dd_ref_mode(const char* text);

// ---- Enumerations ---------------------------------------------------------

// Room a caller's text buffer of get_enum_descr needs (a set joins up to 32
// descriptions of 256 characters with '/').
inline constexpr int DD_MAX_ENUM_TEXT = 8448;
dd_enum_lang* get_enum_def(const dd_domain* domain, int language);
int get_enum_descr(const dd_domain* domain, uint32_t value, char* text, int language);
uint32_t get_enum_const(const dd_domain* domain, const char* input, const char* allowed);
uint32_t enum_keyw_const(const dd_domain* domain, const char* keyword);
dd_domain* dddomain_from_enum_keyw(const char* text, uint32_t* value);
void get_enum_minmax(const dd_domain* domain, uint32_t* minimum, uint32_t* maximum);

// ---- Files ----------------------------------------------------------------

// Counts lines ahead of the stream's position and returns to it: "F;I" the
// following F record lines and then I record lines (their sum); "F,REFR" the
// ':' lines of key REFR up to the first record that is not F; "REFC" the ':'
// lines of key REFC to the end; "D" the D records up to another record.
int count_items(AlStream* stream, const char* pattern);
// The text that names this dictionary environment to the drivers.
const char* qpdDDGetEnv();
// Forgets the current block of the string pool.
void qpdNullifyStatics();

// For the process that fills the shared dictionary store.
int read_dd_domain_list_in_sds(const char* package, const char* file_name);
int read_dd_table_in_sds(const char* package, const char* file_name);
int qpdrLoadPDomainList(const char* package, const char* domain_package);

// ---- Dump -----------------------------------------------------------------

using DictPrintFunc = void (*)(const char* text);
void dict_debug(DictPrintFunc print);
void print_rela(const dd_table* table);

// ---- Tests ----------------------------------------------------------------

// Forgets every cache, the mode and the allocator, as before init_local_dd.
void dd_forget();
