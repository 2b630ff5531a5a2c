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
#include "logic/mir/mir/builtins/bi_digest.h"
#include "logic/mir/mir/builtins/bi_keys.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_sql.h"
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
#include "logic/mir/mir/builtins/bi_xmlsql.h"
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

// The row of the first table with a name, through the index (which holds
// only the first table while the second is being gathered), or null.
BiTableRow* row_in_first(const char* name) {
  auto* row = static_cast<BiTableRow*>(hash_search(index_table, name));
  return row != nullptr && row >= first_table && row < first_table + BI_TABLE_ROWS ? row : nullptr;
}

}  // namespace

int init_fhash() {
  // The index over the first table comes first: the families' rows and the
  // registrations of other modules find their rows through it.
  for (int i = 0; i < BI_TABLE_ROWS; ++i) first_table[i] = BiTableRow{kNames[i].name, bi_not_built, nullptr, nullptr};
  first_table[BI_TABLE_ROWS] = BiTableRow{nullptr, nullptr, nullptr, nullptr};
  if (index_table != nullptr) clean_hash(index_table);
  BiTableRow sample{};
  index_table = creat_hash_tbl(nullptr, &sample, &sample.link, &sample.name, BI_HASH_BUCKETS, HASH_KEY_POINTER, nullptr);
  if (index_table == nullptr) return -1;
  for (int i = 0; i < BI_TABLE_ROWS; ++i) hash_link(index_table, &first_table[i]);

  // The families of this folder, in the order in which they take precedence:
  // of rows of the same name, the first family's row gives the handler.
  static const ExecBuiltinTable kOwnFamilies[] = {
      art_builtins,   bytes_builtins,    cipher_builtins,  dates_builtins,  dir_builtins,    dll_builtins,
      escape_builtins, files_builtins,   format_builtins,  maths_builtins,  java_builtins,   mb_builtins,
      memory_builtins, sort_builtins,    string_builtins,  expr_builtins,   system_builtins, time_builtins,
      xml_builtins,    xml_tree_builtins, xmldll_builtins, xmllog_builtins, xmlsql_builtins, stream_builtins, db_builtins,
      dbbuf_builtins,  dbfield_builtins, rdi_builtins,     dbproc_builtins, sql_builtins, digest_builtins, keys_builtins, labels_builtins};
  // A row takes its family's handler, else the handler another module
  // registered under its name, else bi_not_built. Family rows outside the
  // first table form the second (the first of a name wins).
  bool own[BI_TABLE_ROWS] = {};
  std::map<std::string, BuiltinFn> extra;
  for (const ExecBuiltinTable& family : kOwnFamilies)
    for (const ExecBuiltin& r : family) {
      if (r.name == nullptr) continue;
      if (BiTableRow* row = row_in_first(r.name)) {
        if (!own[row - first_table]) row->handler = r.handler;
        own[row - first_table] = true;
      } else {
        extra.emplace(r.name, r.handler);
      }
    }
  // Registrations of other modules, before this table's rows replace them;
  // names outside the first table join the second.
  struct Gather {
    const bool* own;
    std::map<std::string, BuiltinFn>* extra;
  } gather{own, &extra};
  exec_registered_names([](const char* name, BuiltinFn fn, void* arg) {
    auto* g = static_cast<Gather*>(arg);
    if (BiTableRow* row = row_in_first(name)) {
      if (!g->own[row - first_table] && fn != nullptr && fn != bi_not_built) row->handler = fn;
    } else {
      g->extra->emplace(name, fn);
    }
  }, &gather);

  second_names.clear();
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
