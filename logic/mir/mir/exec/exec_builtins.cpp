// The registry of built-in handlers by name.
#include "logic/mir/mir/exec/exec_builtins.h"

#include <cstdint>
#include <map>
#include <string>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_error.h"

namespace {

// A registered handler and when it was registered: the name of a handler
// registered under several names is the one registered first (the built-in
// table registers its rows in table order).
struct Row {
  BuiltinFn handler;
  uint64_t order;
};

// The table is made on the first call, so rows can be registered even while other files' static
// objects are still being initialised.
std::map<std::string, Row>& rows() {
  static std::map<std::string, Row> table;
  return table;
}
// Keeps rising across exec_clear_builtins, so a later registration always has the higher number.
uint64_t next_order = 0;

}  // namespace

const ExecBuiltin exec_own_builtins_rows[] = {{"kvs.mesg$", kvs_mesg_3gl}};
const ExecBuiltinTable exec_own_builtins = exec_own_builtins_rows;

void exec_register_builtins(const ExecBuiltin* list, int count) {
  // A repeated name takes a new order as well: if a and b share a handler with orders 0 and 1,
  // registering a again gives it 2, and exec_builtin_name then answers b.
  for (int i = 0; i < count; ++i)
    if (list[i].name != nullptr) rows()[list[i].name] = Row{list[i].handler, next_order++};
}

void exec_registered_names(void (*fn)(const char* name, BuiltinFn handler, void* arg), void* arg) {
  for (const auto& [name, row] : rows()) fn(name.c_str(), row.handler, arg);
}

// Names handed out by exec_builtin_name point into the map's keys and dangle after this.
void exec_clear_builtins() { rows().clear(); }

BuiltinFn exec_find_builtin(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = rows().find(name);
  // A row registered with a null handler looks the same as a missing name.
  return it == rows().end() ? nullptr : it->second.handler;
}

BuiltinFn exec_builtin_for_loader(const char* name) {
  BuiltinFn fn = exec_find_builtin(name);
  return fn != nullptr ? fn : undefined_kshell_function;
}

const char* exec_builtin_name(BuiltinFn handler) {
  if (handler == nullptr) return "";
  const std::string* first = nullptr;
  uint64_t order = 0;
  // Rows come in name order, so the whole map is searched for the lowest order.
  for (const auto& [name, row] : rows())
    if (row.handler == handler && (first == nullptr || row.order < order)) {
      first = &name;
      order = row.order;
    }
  return first != nullptr ? first->c_str() : "";
}

const char* exec_running_builtin_name() {
  oip* o = kobj_current();
  if (o == nullptr || o->object == nullptr || o->object->builtins == nullptr) return nullptr;
  if (cpu.builtin_no < 0 || cpu.builtin_no >= o->nbuiltins) return nullptr;
  return o->object->builtins[cpu.builtin_no];
}

int undefined_kshell_function(int /*argc*/) {
  // One handler serves every unknown name, so the name must come from the running call.
  if (const char* name = exec_running_builtin_name()) mul_kvs_error(MR_UNDEFLBL, name);
  return 5;
}

int exec_set_builtin(oip* object, int32_t number, BuiltinFn handler) {
  if (object == nullptr || number < 0 || number >= object->nbuiltins) return -1;
  // Changes this object's handler table only; the registry keeps its row.
  object->builtins[number] = handler;
  return 0;
}
