// Private state of the data dictionary shared by its source files: the
// process-wide mode and caches, the allocator and string pool, and the name
// searches over the sorted arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"

struct HashTable;

namespace kdb_dd {

inline constexpr const char* kSource = "kdb_dd";

struct State {
  uint32_t mode = 0;            // DD_LOCAL / DD_GLOBAL and the mode bits
  DdAllocFunc alloc = nullptr;  // zero-filled blocks
  bool local_alloc = false;     // blocks come from the tracked pool and may be freed
  HashTable* tables = nullptr;  // dd_table_slot by table name
  HashTable* lists = nullptr;   // dd_domain_list by package code
  dd_table* last_table = nullptr;
  dd_domain_list* last_list = nullptr;
  int debug = 0;
  dd_table* spare = nullptr;  // a discarded table record, reused by the next load
  char* pool = nullptr;       // string pool: current block
  int32_t pool_left = 0;
  std::unordered_set<void*> owned;            // every local block, freed by dd_forget
  std::vector<void*>* load_blocks = nullptr;  // blocks of the load in progress
  bool load_new = false;                      // the load in progress met a ".new" file
  std::string env_text;                       // qpdDDGetEnv
};
State& state();

// A zero-filled block from the dictionary's allocator (recorded for the load
// in progress, so that a failed load can give it back); null when out of memory.
void* alloc(int32_t size);
template <typename T>
T* alloc_array(int32_t count) {
  if (count < 0 || count > INT32_MAX / static_cast<int32_t>(sizeof(T))) return nullptr;
  return static_cast<T*>(alloc(count * static_cast<int32_t>(sizeof(T))));
}
// Small texts from the 1024-byte string pool; "" for empty texts.
const char* pool_strsave(const char* text, size_t length);
inline const char* pool_strsave(const char* text) { return pool_strsave(text, std::strlen(text)); }
extern const char kEmpty[];
// The attribute block of a domain whose five texts are all empty.
extern const char kNoAttributes[5];
// Gives back the blocks of a failed load (local dictionary only).
void drop_load_blocks(std::vector<void*>* blocks);

// The column part of a qualified name (after "tttttnnn."); "" when short.
inline const char* column_part(const char* name) { return std::strlen(name) > 9 ? name + 9 : ""; }
int compare_names(const char* a, const char* b);

// Binary searches over the sorted arrays.
dd_column* search_column(const dd_table* table, const char* column_part);
dd_ref_from* search_from_ref(const dd_table* table, const char* column_part);
dd_domain* search_domain(const dd_domain_list* list, const char* name);

// Cache entries.
dd_table_slot* find_slot(const char* name);
dd_table_slot* enter_table(dd_table* table);
void remove_table(dd_table_slot* slot);
dd_domain_list* find_list(const char* package);
void enter_list(dd_domain_list* list);

// Stored size of a value of the type (default length of the letter).
int type_default_length(uint8_t type);
uint8_t type_of_letter(int letter);

// Links the references of a newly loaded table with the loaded tables.
void link_references(dd_table_slot* slot);

// Reads a table file's lines into a new table record; 0, or -1 with the
// message logged (and kdb_errno set where the failure has a code).
int read_table_file(dd_table* table, const char* file_name, const std::string& text);
// Reads a domain list file into a new list; null with the message logged.
dd_domain_list* read_domain_file(const char* package, const char* file_name, const std::string& text);

// The whole content of a stream from its position.
bool read_stream(AlStream* stream, std::string* text);

// Whole-text lines of a file, each without its line end.
struct Lines {
  std::vector<std::string> lines;
  size_t max_length = 0;  // the longest line allowed
  bool too_long = false;
  size_t too_long_line = 0;
};
void split_lines(const std::string& text, size_t max_length, Lines* out);
// Values of attribute lines: the text from a 1-based position, without
// trailing blanks, and a leading decimal number (saturated).
std::string value_of(const std::string& line, size_t position);
std::string rstrip(std::string text);
int32_t number_of(const std::string& value);

// The counts of count_items over lines [from, end).
int count_lines(const std::vector<std::string>& lines, size_t from, const char* pattern);

}  // namespace kdb_dd
