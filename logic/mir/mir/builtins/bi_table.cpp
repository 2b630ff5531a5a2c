// The built-in function table, its hash index and the reverse lookup; the
// handlers for undefined names and for families not built yet.
#include "logic/mir/mir/builtins/bi_table.h"

#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_hash.h"
#include "logic/mir/mir/builtins/bi_art.h"
#include "logic/mir/mir/builtins/bi_bytes.h"
#include "logic/mir/mir/builtins/bi_cipher.h"
#include "logic/mir/mir/builtins/bi_dates.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_dir.h"
#include "logic/mir/mir/builtins/bi_dll.h"
#include "logic/mir/mir/builtins/bi_escape.h"
#include "logic/mir/mir/builtins/bi_files.h"
#include "logic/mir/mir/builtins/bi_format.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "logic/mir/mir/builtins/bi_maths.h"
#include "logic/mir/mir/builtins/bi_mb.h"
#include "logic/mir/mir/builtins/bi_memory.h"
#include "logic/mir/mir/builtins/bi_sort.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_string.h"
#include "logic/mir/mir/builtins/bi_system.h"
#include "logic/mir/mir/builtins/bi_time.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_error.h"

namespace {

struct NameRow {
  const char* name;
  const char* family;
};

#define BI_ROW(name, family) {name, family},
const NameRow kNames[BI_TABLE_ROWS] = {
#include "logic/mir/mir/builtins/bi_table_names.inc"
};
#undef BI_ROW

const char kNotBuilt[] = "%s: built-in function not built yet (%s)";

BiTableRow first_table[BI_TABLE_ROWS + 1];
std::vector<BiTableRow> second_table;  // ends with a null row
std::vector<std::string> second_names;
HashTable* index_table = nullptr;

// The families of this folder, by name.
void add_family(std::map<std::string, BuiltinFn>& m, ExecBuiltinTable rows) {
  for (const ExecBuiltin& row : rows)
    if (row.name != nullptr) m.emplace(row.name, row.handler);
}

std::map<std::string, BuiltinFn> own_families() {
  std::map<std::string, BuiltinFn> m;
  add_family(m, art_builtins);
  add_family(m, bytes_builtins);
  add_family(m, cipher_builtins);
  add_family(m, dates_builtins);
  add_family(m, dir_builtins);
  add_family(m, dll_builtins);
  add_family(m, escape_builtins);
  add_family(m, files_builtins);
  add_family(m, format_builtins);
  add_family(m, maths_builtins);
  add_family(m, java_builtins);
  add_family(m, mb_builtins);
  add_family(m, memory_builtins);
  add_family(m, sort_builtins);
  add_family(m, string_builtins);
  add_family(m, expr_builtins);
  add_family(m, system_builtins);
  add_family(m, time_builtins);
  add_family(m, xml_builtins);
  add_family(m, xml_tree_builtins);
  add_family(m, xmldll_builtins);
  add_family(m, xmllog_builtins);
  add_family(m, stream_builtins);
  add_family(m, db_builtins);
  add_family(m, dbbuf_builtins);
  add_family(m, dbfield_builtins);
  add_family(m, rdi_builtins);
  add_family(m, dbproc_builtins);
  return m;
}

// Whether a name has a row of the first table, through the index (which
// holds only the first table while the second is being gathered).
bool exists_in_first(const char* name) {
  const auto* row = static_cast<const BiTableRow*>(hash_search(index_table, name));
  return row != nullptr && row >= first_table && row < first_table + BI_TABLE_ROWS;
}

}  // namespace

int init_fhash() {
  static const std::map<std::string, BuiltinFn> own = own_families();
  // Registrations of other modules, before this table's rows replace them.
  std::map<std::string, BuiltinFn> registered;
  for (const NameRow& r : kNames)
    if (BuiltinFn fn = exec_find_builtin(r.name); fn != nullptr && fn != bi_not_built) registered[r.name] = fn;

  for (int i = 0; i < BI_TABLE_ROWS; ++i) {
    BiTableRow& row = first_table[i];
    row.name = kNames[i].name;
    row.link = nullptr;
    row.name_fn = nullptr;
    auto it = own.find(row.name);
    if (it != own.end()) {
      row.handler = it->second;
    } else if (auto r = registered.find(row.name); r != registered.end()) {
      row.handler = r->second;
    } else {
      row.handler = bi_not_built;
    }
  }
  first_table[BI_TABLE_ROWS] = BiTableRow{nullptr, nullptr, nullptr, nullptr};

  // The index over the first table; the second table's names are checked
  // against it, and its rows join it below.
  if (index_table != nullptr) clean_hash(index_table);
  BiTableRow sample{};
  index_table = creat_hash_tbl(nullptr, &sample, &sample.link, &sample.name, BI_HASH_BUCKETS, HASH_KEY_POINTER, nullptr);
  if (index_table == nullptr) return -1;
  for (int i = 0; i < BI_TABLE_ROWS; ++i) hash_link(index_table, &first_table[i]);

  // The second table: registered names the first does not hold, and family
  // rows of this folder outside it.
  second_names.clear();
  std::map<std::string, BuiltinFn> extra;
  for (const auto& [name, fn] : own)
    if (!exists_in_first(name.c_str())) extra.emplace(name, fn);
  exec_registered_names([](const char* name, BuiltinFn fn, void* arg) {
    auto* m = static_cast<std::map<std::string, BuiltinFn>*>(arg);
    if (!exists_in_first(name)) m->emplace(name, fn);
  }, &extra);
  second_table.clear();
  second_names.reserve(extra.size());
  for (const auto& [name, fn] : extra) {
    second_names.push_back(name);
    second_table.push_back(BiTableRow{nullptr, fn, nullptr, nullptr});
  }
  for (size_t i = 0; i < second_table.size(); ++i) second_table[i].name = second_names[i].c_str();
  second_table.push_back(BiTableRow{nullptr, nullptr, nullptr, nullptr});

  for (BiTableRow& row : second_table)
    if (row.name != nullptr && hash_search(index_table, row.name) == nullptr) hash_link(index_table, &row);

  // The loop's registry answers every row from now on (the loader and the
  // run-time errors ask it), in table order: a handler's name is its first
  // row's.
  for (int i = 0; i < BI_TABLE_ROWS; ++i) {
    const ExecBuiltin r{first_table[i].name, first_table[i].handler};
    exec_register_builtins(&r, 1);
  }
  for (const BiTableRow& row : second_table) {
    if (row.name == nullptr) continue;
    const ExecBuiltin r{row.name, row.handler};
    exec_register_builtins(&r, 1);
  }
  return 0;
}

const BiTableRow* bi_find_row(const char* name) {
  if (name == nullptr || index_table == nullptr) return nullptr;
  return static_cast<const BiTableRow*>(hash_search(index_table, name));
}

BuiltinFn bi_lookup(const char* name) {
  const BiTableRow* row = bi_find_row(name);
  return row != nullptr ? row->handler : undefined_kshell_function;
}

const char* get_fun_name(BuiltinFn handler) { return exec_builtin_name(handler); }

const char* bi_family(const char* name) {
  const BiTableRow* row = bi_find_row(name);
  if (row == nullptr || row < first_table || row >= first_table + BI_TABLE_ROWS) return "";
  return kNames[row - first_table].family;
}

bool bi_is_built(const char* name) {
  const BiTableRow* row = bi_find_row(name);
  return row != nullptr && row->handler != bi_not_built;
}

const BiTableRow* bi_table_rows() { return first_table; }

const BiTableRow* bi_extra_rows(int* count) {
  if (count != nullptr) *count = second_table.empty() ? 0 : static_cast<int>(second_table.size()) - 1;
  return second_table.data();
}

int bi_not_built(int /*argc*/) {
  const char* name = exec_running_builtin_name();
  if (name == nullptr) name = "?";
  mul_kvs_error(kNotBuilt, name, bi_family(name));
  return 5;
}
