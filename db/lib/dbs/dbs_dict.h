// Driver dictionary: the driver's own record of a table (`dbs_dd`) built
// from the client's DD_INFO_TABLE request, its DBMS columns, indexes and
// relations, the process cache, and the lookups, index choice and packed
// key operations every table request works through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/lib/dbs/dbs.h"

struct AlStream;

// DBMS-side column types (dbs_column::type).
enum : uint8_t {
  DBS_T_CHAR = 1,
  DBS_T_SHORT = 2,
  DBS_T_LONG = 3,
  DBS_T_FLOAT = 4,
  DBS_T_DOUBLE = 5,
  DBS_T_STRING = 6,
  DBS_T_DATE = 7,
  DBS_T_RAW = 8,
  DBS_T_TSTRING = 9,
  DBS_T_ROWID = 10,
  DBS_T_SEQ = 11,
  DBS_T_TIME = 12,
};

// dbs_column::flags.
enum : uint16_t {
  DBS_COL_ARRAY = 0x0001,
  DBS_COL_SPLIT = 0x0002,
  DBS_COL_COMPRESSED = 0x0004,
  DBS_COL_MORE = 0x0008,
  DBS_COL_HEAD = 0x0040,
  DBS_COL_KEY = 0x0100,
  DBS_COL_FLAG80 = 0x1000,
  DBS_COL_PRIMARY = 0x2000,
};

// Error codes of the dictionary.
enum : int32_t { DBS_E_BAD_DD = 512 };

// Limits of a dictionary.
enum : int {
  DBS_MAX_DD_COLUMNS = 1024,
  DBS_MAX_KEY_COLUMNS = 247,
  DBS_MAX_EXT_COLUMNS = 249,
  DBS_MAX_PARTS = 32,
  DBS_STORAGE_WORDS = 67,
};

struct dbs_dd;
struct DbsDdMessage;

// One DBMS column: the unit of row buffers and keys.
struct dbs_column {
  char name[9];
  uint8_t type;
  uint8_t dd_type;
  uint8_t depth;
  uint8_t digits_before, digits_after;
  uint8_t element_type;
  uint16_t size;
  uint16_t offset;
  uint16_t element;
  uint16_t flags;
  int16_t dbms_length, dbms_sql_type;
  const char* dbms_name;
};

struct dbs_combined {
  char name[9];
  int32_t nparts;
  dbs_column** parts;
};

struct dbs_unique_ext {
  dbs_column** columns;
  int32_t count;
};

struct dbs_index {
  dbs_unique_ext* extra;
  dbs_column** parts;  // head column of each key column, then its continuations
  int32_t idxopt;
  uint16_t nparts;
  uint8_t number;
  uint8_t dupl;
  uint8_t status;  // 0 absent, 1 present, 0x2 extended
};

struct dbs_relation {
  dbs_column** columns;
  int32_t count;
};

// One side of a reference link: text until resolved, then a column
// (kind 1) or a combined column (kind 2); kind 3 while it is text.
struct dbs_ref_side {
  int32_t kind;
  char text[18];  // "table.column"
  dbs_column* column;
  dbs_combined* combined;
};

// A reference link between a column of this table and one of another.
struct dbs_ref {
  dbs_ref_side referencing;
  dbs_ref_side referenced;
  dbs_dd* other_dd;
  uint16_t ref_flags;
};

// Reference state bits (dbs_dd::ref_state).
enum : uint16_t {
  DBS_REF_DONE = 0x0001,
  DBS_REF_PENDING = 0x0002,
  DBS_REF_REFERENCED = 0x0040,
  DBS_REF_REFERENCING_KEY = 0x0080,
  DBS_REF_REFERENCING = 0x0100,
};
// Reference flag bits.
enum : uint16_t { DBS_RF_OUTGOING = 0x0200, DBS_RF_CHECKED = 0x0400 };

struct dbs_dd {
  dbs_dd* cache_link;
  char dd_key[12];
  char table_name[9];
  uint8_t ref_mode;
  uint16_t row_length;
  dbs_column* columns;
  dbs_combined* combined;
  dbs_column** sorted_columns;
  dbs_column* refcntd_column;
  dbs_column* refcntu_column;
  dbs_index* indexes;
  dbs_relation* relations;
  dbs_column** conversions;
  dbs_ref* refs_in;
  dbs_ref* refs_out;
  int16_t* float_key_positions;  // column positions ended by -1
  int16_t* float_positions;
  uint16_t ntotal, ncombined, nindexes, nrelations, nconversions, nbase, nreal, nhash, npseudo, nrefs_in, nrefs_out;
  DbsTable* open_tables;
  int32_t pool;
  uint16_t ref_state;
  void* dbms_owner;
  void* dbms_private;
  int16_t company;
  int16_t ncompanies;
  const int16_t* companies;
  int16_t phys_company;
  const char* phys_name;
  int32_t idxopt;
  int32_t refresh_time;
  dbs_dd* pending_next;  // the session's pending list (reference links)
  // The client's stored columns in row order, as its buffered-update
  // records carry them: per column kind (1 byte .. 7 long text), width of
  // one element, element count and offset in the row.
  int16_t* update_layout;
  uint16_t nupdate_columns;
};

// The decoded DD_INFO_TABLE request: what the builder reads.
struct DbsDdColumnEntry {
  uint16_t size, offset;
  uint8_t type, flags, depth, digits_before, digits_after;
  char name[9];
};
struct DbsDdPartsEntry {
  char name[32];          // combined columns: "table.name"
  uint8_t number, dupl, present;  // indexes
  std::vector<uint16_t> parts;
};
struct DbsDdRefEntry {
  char column[18];  // "table.column"
  char target[18];  // outgoing: the referenced column
  uint16_t flags;
};
struct DbsDdMessage {
  int32_t session_id;
  uint16_t ncolumns, ncombined, nindexes, nkeywords, company, nrefs_in, nrefs_out, ref_mode;
  char table[9];
  std::vector<DbsDdColumnEntry> columns;
  std::vector<DbsDdPartsEntry> combined;
  std::vector<DbsDdPartsEntry> indexes;
  std::vector<uint16_t> keywords;
  std::vector<DbsDdRefEntry> refs_in;
  std::vector<DbsDdRefEntry> refs_out;
};

// Reads the DD_INFO_TABLE request (the whole request is always consumed;
// a malformed one fails with 102 or 512).
int dbs_read_ddinfo(AlStream* input, DbsDdMessage* message);
// Builds, caches and returns the dictionary; null with dbs_errno.
dbs_dd* dbs_handle_ddinfo(DbsSession* session, const DbsDdMessage* message);
// The process cache (257 buckets).
int dbs_dict_cache_create(DbsServer* server);
void dbs_dict_cache_destroy(DbsServer* server);
dbs_dd* dbs_dict_cache_find(const char* key);
void dbs_dict_cache_link(dbs_dd* dd);
void dbs_dict_cache_unlink(dbs_dd* dd);
// Every dictionary of the cache in turn (null ends); for walks.
dbs_dd* dbs_dict_cache_next(dbs_dd* after);
// The dictionary pool: created on first use, freed by detach.
int32_t dbs_dict_pool();
void* dbs_dict_alloc(int32_t pool, size_t size);
// 1 when a multibyte column keeps its multibyte form ("lib/vss_mbstore").
int dbs_mbstore_listed(const char* table, const char* column, int company);
void dbs_mbstore_forget();  // tests: read the file again

// The company fields of a dictionary for a company number: physical
// company and the logical ones sharing it (mapping of the table's name with
// a lower-case first letter).
void dbs_dict_set_companies(dbs_dd* dd, int company);

// Lookups.
dbs_dd* dbs_dict_get_dd(DbsSession* session, const char* table, int company);
dbs_dd* dbs_dict_copy(dbs_dd* dd, int company);
int dbs_dict_company_numbers(dbs_dd* dd);
dbs_column* dbs_dict_find_column(const dbs_dd* dd, const char* name);
// One of the two words the client adds to every row of an SQL driver's
// table ("_dlock", the number of its delayed-lock image, and "_compnr", the
// company of its buffer): the client's bookkeeping, no column of the
// table's schema and never a change by another user.
bool dbs_dict_client_word(const dbs_column* c);
dbs_combined* dbs_dict_find_combined(const dbs_dd* dd, const char* name);
dbs_index* dbs_dict_get_index(const dbs_dd* dd, int n);
dbs_index* dbs_dict_index_by_number(const dbs_dd* dd, int number);
int dbs_dict_value_size(const dbs_column* column);
int dbs_dict_column_size(const dbs_column* column);
int dbs_dict_array_element(const dbs_column* column, int n, int* offset, int* size);
// Index choice.
int dbs_dict_key_columns(dbs_column** out, dbs_column* const* parts, int nparts);
void dbs_dict_best_index(const dbs_dd* dd, dbs_column* const* list, int* klass, int* matched, dbs_index** index);
int dbs_dict_index_match(const dbs_index* index, dbs_column* const* list, int n);
// Keys and rows.
unsigned char* dbs_dict_get_key(unsigned char* key, const unsigned char* row, const dbs_index* index);
unsigned char* dbs_dict_get_columns(unsigned char* key, const unsigned char* row, dbs_column* const* list, int n);
const unsigned char* dbs_dict_put_key(unsigned char* row, const unsigned char* key, const dbs_index* index);
const unsigned char* dbs_dict_put_columns(unsigned char* row, const unsigned char* key, dbs_column* const* list,
                                          int n);
int dbs_dict_compare_key(const unsigned char* a, const unsigned char* b, const dbs_index* index);
int dbs_dict_compare_cols(const unsigned char* a, const unsigned char* b, dbs_column* const* list, int n);
enum : int { DBS_DIFF_A_PACKED = 0x2, DBS_DIFF_B_PACKED = 0x8 };
int dbs_dict_columns_differ(int mode, const unsigned char* a, const unsigned char* b, dbs_column* const* list, int n);
void dbs_dict_copy_column(unsigned char* to, const unsigned char* from, const dbs_column* column);
void dbs_dict_copy_key_columns(unsigned char* to, const unsigned char* from, const dbs_index* index);
void dbs_dict_max_key(const dbs_dd* dd, int* max_length, int* max_parts);
int dbs_data_columns_filled(dbs_column* const* list, const unsigned char* key, int n);
// The length of an index key (sum of column sizes).
int dbs_dict_key_length(const dbs_index* index);

// Key value conversions (slots 40-49 defaults).
void dbs_data_set_fill(uint8_t fill);
int dbs_key_fill(unsigned char* out, int n, int mode);
int dbs_key_bytes(unsigned char* out, const unsigned char* in, int n);
int dbs_key_byte(unsigned char* out, unsigned char in);
int dbs_key_date(unsigned char* out, int32_t day);
int dbs_key_time(unsigned char* out, int32_t utc);
int dbs_key_number(unsigned char* out, const char* text);
int dbs_key_complement(unsigned char* out, const unsigned char* in, int n);
// Installs the defaults into slots 40-49 (slot 46, column fill, stays empty).
void dbs_install_key_conversions(DbsServer* server);

// Reference links.
int dbs_dict_mark_references(DbsSession* session, dbs_dd* dd);
int dbs_dict_resolve_references(DbsSession* session, dbs_dd* dd);
int dbs_dict_resolve_column(dbs_dd* dd, dbs_ref* link);
int dbs_dict_resolve_referenced(dbs_dd* dd, dbs_ref* link);
int dbs_dict_pending_add(DbsSession* session, dbs_dd* dd);
void dbs_dict_pending_remove(dbs_dd* dd);
void dbs_dict_pending_free(DbsSession* session);
// Builds the links of a new dictionary from the request (build step 15).
int dbs_dict_build_references(DbsSession* session, dbs_dd* dd, const DbsDdMessage* message);

// The shared-memory dictionary cache (dbs_shmdd.cpp): dictionaries built
// by any driver process of the installation, per connection (the client's
// user text), table and physical company.
// 0 when this process can use the cache (attaching it at first use), 1 not.
int dbs_shm_dd_unusable();
// The process copy of a stored dictionary (in the process cache, its
// references resolved), or null.
dbs_dd* dbs_shm_dd_find(DbsSession* session, const char* table, int company);
// Offers a dictionary built from DD_INFO_TABLE: 0 stored or skipped, -1.
int dbs_shm_dd_store(const dbs_dd* dd);
// Marks a table whose definition changed: never stored or found again.
int dbs_shm_dd_invalidate(int bucket_hint, const char* table);
void* dbs_shm_alloc(int32_t size);
char* dbs_shm_strdup(const char* text);
void dbs_shm_lock();
void dbs_shm_unlock();
// At detach: the process attaches again (perhaps for another user text).
void dbs_shm_dd_detach();

// The dictionary dump (log section DICT).
void dbs_dict_dump(const dbs_dd* dd);
