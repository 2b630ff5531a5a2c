// The registry of built-in handlers by name.
#include "logic/mir/mir/exec/exec_builtins.h"

#include <map>
#include <string>

#include "logic/mir/mir/exec/exec_diag.h"

namespace {

std::map<std::string, BuiltinFn>& rows() {
  static std::map<std::string, BuiltinFn> table;
  return table;
}

}  // namespace

const ExecBuiltin exec_own_builtins_rows[] = {{"kvs.mesg$", kvs_mesg_3gl}};
const ExecBuiltinTable exec_own_builtins = exec_own_builtins_rows;

void exec_register_builtins(const ExecBuiltin* list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i].name != nullptr) rows()[list[i].name] = list[i].handler;
}

void exec_registered_names(void (*fn)(const char* name, BuiltinFn handler, void* arg), void* arg) {
  for (const auto& [name, handler] : rows()) fn(name.c_str(), handler, arg);
}

void exec_clear_builtins() { rows().clear(); }

BuiltinFn exec_find_builtin(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = rows().find(name);
  return it == rows().end() ? nullptr : it->second;
}

const char* exec_builtin_name(BuiltinFn handler) {
  for (const auto& [name, fn] : rows())
    if (fn == handler) return name.c_str();
  return "";
}

int exec_set_builtin(oip* object, int32_t number, BuiltinFn handler) {
  if (object == nullptr || number < 0 || number >= object->nbuiltins) return -1;
  object->builtins[number] = handler;
  return 0;
}
