// The dictionary's process state: set-up and mode, the allocator and string
// pool, the two caches (tables and domain lists) and the lookups of tables,
// columns and domains by name.
#include "db/lib/dbc/kdb_dd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"

namespace kdb_dd {

// Returned as a shared constant for zero-length texts, so a result of pool_strsave does not always
// lie in the pool and must not be written to.
const char kEmpty[] = "";
const char kNoAttributes[5] = {};

State& state() {
  static State s;
  return s;
}

namespace {

// Entering the block in the owned set is what lets drop_load_blocks and dd_forget free it later.
void* local_block(int32_t size) {
  void* p = mal_allocater(size, MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr);
  if (p) state().owned.insert(p);
  return p;
}

// Calls the allocator directly instead of alloc(), so cache blocks stay out of a load's record and
// survive drop_load_blocks.
void* hash_block(int32_t size, void*) { return state().alloc ? state().alloc(size) : nullptr; }

const char* list_key(const void* record) { return static_cast<const dd_domain_list*>(record)->package; }

void make_caches(int table_buckets, int list_buckets) {
  State& s = state();
  // An existing cache is kept, so a second set-up changes neither its contents nor its bucket
  // count.
  if (!s.tables) {
    dd_table_slot sample{};
    s.tables = creat_hash_tbl(nullptr, &sample, &sample.next_in_bucket, sample.key, table_buckets,
                              HASH_KEY_INLINE | HASH_CALLER_ALLOC, hash_block);
  }
  if (!s.lists) {
    dd_domain_list sample{};
    s.lists =
        creat_hash_tbl(nullptr, &sample, &sample.next_in_bucket, list_key, list_buckets, HASH_CALLER_ALLOC, hash_block);
  }
}

// Entries cached under other visibility bits stay in the caches but are passed over by the lookups
// until the mode matches again.
bool visible(uint8_t mode) { return (mode & DD_MODE_VISIBLE) == (state().mode & DD_MODE_VISIBLE); }

}  // namespace

// A size of 0 is raised to 1, so null means failure, a negative size or no set-up. While a load is
// recording, local blocks are also noted in its list so that they can be dropped together.
void* alloc(int32_t size) {
  State& s = state();
  if (!s.alloc || size < 0) return nullptr;
  void* p = s.alloc(size > 0 ? size : 1);
  if (p && s.load_blocks && s.local_alloc) s.load_blocks->push_back(p);
  return p;
}

void drop_load_blocks(std::vector<void*>* blocks) {
  State& s = state();
  // Erasing from the owned set before freeing means a block listed twice, or already gone, is
  // freed just once. Blocks of a global allocator are left alone; the list is emptied either way.
  if (s.local_alloc)
    for (void* p : *blocks)
      if (s.owned.erase(p)) mal_free(p);
  blocks->clear();
}

// Cuts texts one after another from a block of at least 1024 bytes: "abc" in a new block takes 4
// bytes and leaves 1020. When the rest is too small, a new block replaces it and the remainder
// goes unused. The text need not be terminated, since the length decides.
const char* pool_strsave(const char* text, size_t length) {
  if (length == 0) return kEmpty;
  State& s = state();
  if (length + 1 > static_cast<size_t>(INT32_MAX / 2)) return nullptr;
  int32_t need = static_cast<int32_t>(length + 1);
  if (!s.pool || need > s.pool_left) {
    // The pool's blocks outlive every load: taken past the load's record.
    std::vector<void*>* saved = s.load_blocks;
    s.load_blocks = nullptr;
    int32_t size = std::max<int32_t>(need, 1024);
    char* block = static_cast<char*>(alloc(size));
    // Restored before the null test, so that a failed allocation does not stop the load from
    // recording its later blocks.
    s.load_blocks = saved;
    if (!block) return nullptr;
    s.pool = block;
    s.pool_left = size;
  }
  char* out = s.pool;
  std::memcpy(out, text, length);
  out[length] = '\0';
  s.pool += need;
  s.pool_left -= need;
  return out;
}

// The searched arrays must be sorted in exactly this order, by unsigned byte values. Two empty
// names return at the first test, which keeps strcmp from starting past their terminators.
int compare_names(const char* a, const char* b) {
  // The first character as a number, then the rest as a text.
  int d = static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
  if (d != 0 || !a[0]) return d;
  return std::strcmp(a + 1, b + 1);
}

namespace {

// Halving search of a name over a sorted array; the name of an element is
// given by the key function.
template <typename T, typename Key>
T* search_sorted(T* array, int count, const char* name, Key key) {
  // With 5 elements the first probe is index 2; a greater name moves low to 3 and probes (3 + 4) /
  // 2 = 3. A count of 0 makes high -1, so the array is not touched.
  int low = 0, high = count - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = compare_names(name, key(array[middle]));
    if (c == 0) return &array[middle];
    if (c < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

}  // namespace

dd_column* search_column(const dd_table* table, const char* part) {
  if (!table || !part) return nullptr;
  return search_sorted(table->columns, table->ncolumns, part, [](const dd_column& c) { return column_part(c.name); });
}

dd_ref_from* search_from_ref(const dd_table* table, const char* part) {
  if (!table || !part) return nullptr;
  return search_sorted(table->from_refs, table->nfrom, part,
                       [](const dd_ref_from& r) { return column_part(r.from_name); });
}

dd_domain* search_domain(const dd_domain_list* list, const char* name) {
  if (!list || !name) return nullptr;
  return search_sorted(list->domains, list->count, name, [](const dd_domain& d) { return d.name; });
}

// The key is cut to eight characters, so a longer name is looked up by its table part. Tables of
// the same name may be cached under different modes; the walk goes on until a visible one turns
// up.
dd_table_slot* find_slot(const char* name) {
  State& s = state();
  if (!s.tables) return nullptr;
  char key[9];
  std::snprintf(key, sizeof key, "%.8s", name);
  for (auto* slot = static_cast<dd_table_slot*>(hash_search(s.tables, key)); slot;
       slot = static_cast<dd_table_slot*>(hash_next(s.tables, slot)))
    if (slot->table && visible(slot->table->mode)) return slot;
  return nullptr;
}

// Does not look for an entry of the same name; a null result means that the table was not entered.
// The cache must exist already.
dd_table_slot* enter_table(dd_table* table) {
  State& s = state();
  auto* slot = static_cast<dd_table_slot*>(alloc(sizeof(dd_table_slot)));
  if (!slot) return nullptr;
  slot->table = table;
  // The key is stored inside the slot, so it has to be filled before hash_link files the slot
  // under it.
  std::snprintf(slot->key, sizeof slot->key, "%s", table->name);
  hash_link(s.tables, slot);
  return slot;
}

void remove_table(dd_table_slot* slot) {
  State& s = state();
  hash_unlink(s.tables, slot);
  // Without this, ddtable_local would go on returning the removed table from its shortcut. Neither
  // slot nor table is freed here.
  if (s.last_table == slot->table) s.last_table = nullptr;
}

dd_domain_list* find_list(const char* package) {
  State& s = state();
  if (!s.lists || !package) return nullptr;
  char key[3];
  std::snprintf(key, sizeof key, "%.2s", package);
  for (auto* list = static_cast<dd_domain_list*>(hash_search(s.lists, key)); list;
       list = static_cast<dd_domain_list*>(hash_next(s.lists, list)))
    if (visible(list->mode)) return list;
  return nullptr;
}

// The list carries its own bucket link, so unlike enter_table this needs no slot, and the list
// must stay in memory while it is linked.
void enter_list(dd_domain_list* list) { hash_link(state().lists, list); }

// Indexed by type code: 5 gives 8 bytes. Codes 0, 6 and 13 and those beyond the array give 0,
// meaning no default length.
int type_default_length(uint8_t type) {
  static const int8_t lengths[] = {0, 1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 4};
  return type < sizeof lengths ? lengths[type] : 0;
}

uint8_t type_of_letter(int letter) {
  static const char letters[] = "bilfdstkuvepcm";
  // The code is the letter's position plus one: 'd' is at index 4 and gives 5. A zero letter is
  // tested first because strchr would find the terminator and yield 15.
  const char* p = letter ? std::strchr(letters, letter) : nullptr;
  return p ? static_cast<uint8_t>(p - letters + 1) : static_cast<uint8_t>(DD_TYPE_NONE);
}

}  // namespace kdb_dd

using namespace kdb_dd;

namespace {

// The local or a global dictionary: its bit, allocator and caches, mode 1.
void set_up(uint32_t kind, DdAllocFunc allocator, bool local, int table_buckets, int list_buckets) {
  State& s = state();
  s.mode = (s.mode & ~(DD_LOCAL | DD_GLOBAL | DD_MODE3)) | kind | DD_MODE1;
  // Must be set before make_caches, whose hash tables draw their memory through hash_block from
  // this allocator.
  s.alloc = allocator;
  s.local_alloc = local;
  make_caches(table_buckets, list_buckets);
}

}  // namespace

void init_local_dd() { set_up(DD_LOCAL, local_block, true, 911, 19); }

// Blocks from this allocator are not entered in the owned set, so dd_forget drops the references
// to them without freeing them.
void init_global_dd(DdAllocFunc allocator) { set_up(DD_GLOBAL, allocator, false, 32, 8); }

// Modes 1 and 3 replace each other, while 4 is added to whichever is set. An illegal number is
// logged and leaves the bits as they were.
void init_dd_mode(int mode) {
  State& s = state();
  switch (mode) {
    case 1: s.mode = (s.mode & ~DD_MODE3) | DD_MODE1; break;
    case 3: s.mode = (s.mode & ~DD_MODE1) | DD_MODE3; break;
    case 4: s.mode |= DD_MODE4; break;
    default: log_mesg(kSource, __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", mode); break;
  }
  s.last_table = nullptr;
}

// Mode 4 is not reported here; dd_mode_bits shows it. The result is 0 before set-up and after
// dd_forget.
int get_dd_mode() {
  uint32_t m = state().mode;
  return (m & DD_MODE1) ? 1 : (m & DD_MODE3) ? 3 : 0;
}

uint32_t dd_mode_bits() { return state().mode; }

void dd_set_debug(int options) { state().debug = options; }

dd_table_slot* local_ddtable(const char* table_name) {
  // Refuses qualified column names, which find_slot would otherwise cut down to their table. The
  // bounded length test comes first, so name[8] is read only if the text reaches that far.
  if (!table_name || (strnlen(table_name, 9) > 8 && table_name[8] == '.')) return nullptr;
  return find_slot(table_name);
}

dd_table* ddtable_local(const char* table_name) {
  State& s = state();
  if (!table_name || (strnlen(table_name, 9) > 8 && table_name[8] == '.')) return nullptr;
  // Repeated lookups of one table skip the hash search. Visibility is tested again because set_up
  // changes the mode without clearing last_table.
  if (s.last_table && std::strncmp(s.last_table->name, table_name, 8) == 0 && visible(s.last_table->mode))
    return s.last_table;
  dd_table_slot* slot = find_slot(table_name);
  if (!slot) return nullptr;
  s.last_table = slot->table;
  return slot->table;
}

dd_table* ddtable_from_columnname(const char* name) {
  if (!name || strnlen(name, 8) < 8) return nullptr;
  char table[9];
  std::snprintf(table, sizeof table, "%.8s", name);
  return ddtable(table);
}

// Without a buffer the result lies in a static one that the next such call overwrites, including
// calls through ddtablename_from_column. A caller's buffer needs 9 bytes.
const char* ddtablename_from_columnname(const char* name, char* buffer) {
  static char own[9];
  char* out = buffer ? buffer : own;
  std::snprintf(out, 9, "%.8s", name ? name : "");
  return out;
}

const char* ddtablename_from_column(const dd_column* column, char* buffer) {
  return ddtablename_from_columnname(column ? column->name : "", buffer);
}

// Accepts five letters, three digits, a dot, a letter or underscore and then one to seven further
// characters: "ttabc001.item" passes with three, "ttabc001.i" fails with none. A short name fails
// at its terminator, so nothing behind it is read.
int check_syntax_column_name(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < 5; ++i)
    if (!std::isalpha(static_cast<unsigned char>(name[i]))) return 0;
  for (int i = 5; i < 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  if (name[8] != '.') return 0;
  if (!std::isalpha(static_cast<unsigned char>(name[9])) && name[9] != '_') return 0;
  int more = 0;
  for (const char* p = name + 10; *p; ++p, ++more) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '.' && c != '_') return 0;
    if (more >= 7) return 0;
  }
  return more >= 1 ? 1 : 0;
}

dd_column* ddcolumn_by_ddtable(const dd_table* table, const char* column_part) {
  return search_column(table, column_part);
}

// The table part goes through ddtable_from_columnname; name + 9 skips the eight table characters
// and the dot.
dd_column* ddcolumn(const char* name) {
  if (!name || strnlen(name, 9) <= 8 || name[8] != '.') return nullptr;
  if (!check_syntax_column_name(name)) return nullptr;
  dd_table* table = ddtable_from_columnname(name);
  return table ? search_column(table, name + 9) : nullptr;
}

// Stores the company high byte first, behind the four bytes that follow real_len: 300 becomes 1
// and 44, and -1 becomes 255 and 255. The row must have at least real_len + 6 bytes.
void put_compnr_in_row(const dd_table* table, unsigned char* row, int company) {
  if (!table || !row) return;
  row[table->real_len + 4] = static_cast<unsigned char>((company >> 8) & 0xFF);
  row[table->real_len + 5] = static_cast<unsigned char>(company & 0xFF);
}

// Looks at the first two characters only, so a full domain name serves as well as a package;
// dddomain relies on this.
dd_domain_list* dddomain_list(const char* package) {
  State& s = state();
  if (!package || strnlen(package, 2) < 2) return nullptr;
  if (s.last_list && std::strncmp(s.last_list->package, package, 2) == 0 && visible(s.last_list->mode))
    return s.last_list;
  dd_domain_list* list = find_list(package);
  if (list) s.last_list = list;
  return list;
}

// Removes the list visible in the current mode without freeing it. The shortcut is cleared too, or
// dddomain_list would still hand it out.
void unlink_domain_list(const char* package) {
  State& s = state();
  dd_domain_list* list = find_list(package);
  if (!list) return;
  hash_unlink(s.lists, list);
  if (s.last_list == list) s.last_list = nullptr;
}

// The first two characters choose the list and the rest is the name in it: "tcitem" is looked up
// as "item" in package "tc".
dd_domain* dddomain(const char* domain_name) {
  if (!domain_name || strnlen(domain_name, 3) < 3) return nullptr;
  return search_domain(dddomain_list(domain_name), domain_name + 2);
}

dd_domain* dddomain_with_read(const char* domain_name) {
  if (!domain_name || strnlen(domain_name, 3) < 3) return nullptr;
  dd_domain_list* list = read_domain_list(domain_name);
  return search_domain(list, domain_name + 2);
}

// Finds the owner by address, walking all the lists, so the pointer must point into a list's
// array; a copy of a domain gives null.
dd_domain_list* dddomain_list_from_domain(const dd_domain* domain) {
  State& s = state();
  if (!domain || !s.lists) return nullptr;
  int32_t bucket = 0;
  for (void* r = hash_seq(s.lists, nullptr, &bucket); r; r = hash_seq(s.lists, r, &bucket)) {
    auto* list = static_cast<dd_domain_list*>(r);
    if (list->count && domain >= list->domains && domain < list->domains + list->count) return list;
  }
  return nullptr;
}

const char* dddomainname_from_domain(const dd_domain* domain, char* buffer) {
  static char own[16];
  char* out = buffer ? buffer : own;
  dd_domain_list* list = dddomain_list_from_domain(domain);
  std::snprintf(out, 16, "%.2s%s", list ? list->package : "??", domain ? domain->name : "");
  return out;
}

// The attributes are five terminated texts in a row, handed out as pointers into the domain's own
// memory. With lengths 1, 0 and 3 the first four start at offsets 0, 2, 3 and 7. A null output is
// skipped but its text is still stepped over. Without attributes each output is the empty text.
const char* extract_dom_attributes(const dd_domain* domain, const char** lechar, const char** ilchar,
                                   const char** oformat, const char** iformat, const char** dom_err) {
  const char* p = domain && domain->attributes ? domain->attributes : kEmpty;
  const char** out[] = {lechar, ilchar, oformat, iformat, dom_err};
  for (const char** o : out) {
    if (o) *o = p;
    if (domain && domain->attributes) p += std::strlen(p) + 1;
  }
  return p;
}

// Returns the state to how it was before set-up. For a local dictionary this frees the caches,
// tables and pooled texts taken from local_block, so pointers from earlier lookups must no longer
// be used.
void dd_forget() {
  State& s = state();
  if (s.local_alloc)
    for (void* p : s.owned) mal_free(p);
  s.owned.clear();
  s.mode = 0;
  s.alloc = nullptr;
  s.local_alloc = false;
  // Set to null so that make_caches builds new caches at the next set-up instead of keeping freed
  // ones.
  s.tables = nullptr;
  s.lists = nullptr;
  s.last_table = nullptr;
  s.last_list = nullptr;
  s.debug = 0;
  s.spare = nullptr;
  s.pool = nullptr;
  s.pool_left = 0;
  s.load_blocks = nullptr;
  s.load_new = false;
  s.env_text.clear();
}
