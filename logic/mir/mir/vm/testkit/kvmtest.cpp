// kvmtest: the test machine for built-in handlers.
#include "logic/mir/mir/vm/testkit/kvmtest.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "general/lib/al_1/mem/al_alloc.h"

using namespace symflags;

namespace kvmtest {

namespace {

// Runs a built-in handler against one hand-made process in place of the interpreter loop. The
// constructor fills the global cpu registers and replaces the hooks, make() gives a variable its
// storage, and call() lays out arguments on the symbol stack, runs the handler and returns
// whatever the first slot then points at. This pointer names the live Machine so that on_display,
// a plain function, can reach its message lists. The registers and hooks are shared by the whole
// program, so a second Machine alive at the same time would overwrite the first one's registers.
Machine* current = nullptr;

// The map is a function-local static, built on first use, so rows may be registered before any
// Machine exists and they stay for later Machines.
std::map<std::string, BuiltinFn>& registry() {
  static std::map<std::string, BuiltinFn> rows = {
      {"on.change.check", bi_on_change_check},
      {"off.change.check", bi_off_change_check},
      {"changed", bi_changed},
      {"not.curr", bi_not_curr},
  };
  return rows;
}

BuiltinFn (*external_lookup)(const char*) = nullptr;

void on_display(proces_header*, int kind, const char* text) {
  if (current == nullptr) return;
  current->messages.push_back({kind, text});
  // The second fatal message of a run-time error names the location.
  if (kind == 4 && std::strncmp(text, "Can not continue in ", 20) != 0) current->errors.push_back(text);
}

void* pool_allocate(void* context, int32_t size) {
  auto* proc = static_cast<proces_header*>(context);
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr);
}

}  // namespace

void register_builtins(const BuiltinRow* rows, int count) {
  // Assignment through [] means that a row with a name already present replaces the earlier
  // handler, including the four preset ones.
  for (int i = 0; i < count; ++i) registry()[rows[i].name] = rows[i].fn;
}

void set_builtin_lookup(BuiltinFn (*lookup)(const char*)) { external_lookup = lookup; }

BuiltinFn find_builtin(const char* name) {
  // The installed lookup wins over the registry; a null answer from it falls through to the rows
  // registered by name.
  if (external_lookup != nullptr)
    if (BuiltinFn fn = external_lookup(name)) return fn;
  auto it = registry().find(name);
  return it != registry().end() ? it->second : nullptr;
}

Machine::Machine() {
  current = this;
  proc_.pid = 2;
  proc_.pool = mal_reserve_id(0, 0);
  proc_.state = PS_RUN;
  std::strcpy(proc_.obj_name, "kvmtest");
  sym_hash_create(&proc_);
  cpu = CpuRegs{};
  cpu.proc = &proc_;
  cpu.symhash = proc_.symhash;
  cpu.slice = 1024;
  vm_alloc_stacks(&cpu, S_STACK_MIN, proc_.pool);
  MirHooks hooks{};
  hooks.display = on_display;
  saved_hooks_ = mir_replace_hooks_for_test(hooks);
}

Machine::~Machine() {
  // The hooks go back first so that no later message reaches this Machine, and the registers are
  // cleared before the pool is freed so that cpu keeps no pointer to this process.
  mir_replace_hooks_for_test(saved_hooks_);
  cpu = CpuRegs{};
  mal_free_id(proc_.pool);
  current = nullptr;
}

Symbol* Machine::make(const char* name, uint32_t flags, int32_t length, std::vector<int32_t> sizes) {
  Symbol* sym = new_symbol(nullptr, &proc_);
  if (sym == nullptr) return nullptr;
  sym->flags = flags;
  sym->length = length;
  if (name != nullptr && name[0] != '\0') {
    sym->name = mal_strsave(name, MAL_ID_POOL, proc_.pool);
    sym_hash_link(&proc_, sym);
  }
  // For an array the length passed in is overwritten: pre_load_array derives it from the sizes.
  if (flags & ARRAY) {
    sym->ndims = static_cast<int16_t>(sizes.size());
    if (pre_load_array(sym, sizes.data()) != 0) return nullptr;
  } else if (flags & STRING) {
    sym->ndims = 1;
  }
  // Each variable is allocated as an object of one symbol. The dimension pairs are copied into the
  // pool there, which is why the preload area can be reset straight afterwards.
  Symbol* list[1] = {sym};
  int rc = alloc_symbols(pool_allocate, &proc_, list, 1, proc_.obj_name);
  pre_load_reset();
  return rc == 0 ? sym : nullptr;
}

Symbol* Machine::long_var(const char* name, int32_t value) {
  Symbol* s = make(name, LONG, 0);
  s->v.l = value;
  return s;
}

Symbol* Machine::double_var(const char* name, double value) {
  Symbol* s = make(name, DOUBLE, 0);
  s->v.d = value;
  return s;
}

Symbol* Machine::string_var(const char* name, int32_t length, const char* text, uint32_t extra_flags) {
  Symbol* s = make(name, STRING | extra_flags, length);
  if (s != nullptr && text != nullptr && text[0] != '\0') _Strcpy(s, text, static_cast<int32_t>(std::strlen(text)));
  return s;
}

Symbol* Machine::long_array(const char* name, std::vector<int32_t> sizes) {
  return make(name, ARRAY | LONG, 0, std::move(sizes));
}

Symbol* Machine::double_array(const char* name, std::vector<int32_t> sizes) {
  return make(name, ARRAY | DOUBLE, 0, std::move(sizes));
}

Symbol* Machine::string_array(const char* name, std::vector<int32_t> sizes, uint32_t extra_flags) {
  return make(name, ARRAY | STRING | extra_flags, 0, std::move(sizes));
}

Symbol* Machine::call(const char* name, std::initializer_list<Arg> args) {
  BuiltinFn fn = find_builtin(name);
  if (fn == nullptr) return nullptr;
  return call(fn, args);
}

Symbol* Machine::call(BuiltinFn fn, std::initializer_list<Arg> args) {
  cpu.str_top = cpu.str_base;
  cpu.slice = 1024;
  // Arguments start one slot above the stack base, and the handler learns their number only from
  // its parameter.
  SymSlot* first = cpu.sym_base + 1;
  SymSlot* slot = first;
  for (const Arg& a : args) {
    Symbol& t = slot->tmp;
    t = Symbol{};
    t.name = "";
    t.qid = -1;
    slot->sym = &t;
    switch (a.kind_) {
      case Arg::Long:
        t.flags = LONG;
        t.v.l = a.l_;
        break;
      case Arg::Double:
        t.flags = DOUBLE;
        t.v.d = a.d_;
        break;
      case Arg::Text: {
        // A text constant: copied to the string stack, as a pushed constant.
        // Constants that do not fit are a fault of the test, not of the
        // built-in under test: stop before writing past the stack.
        if (static_cast<int64_t>(a.s_.size()) + 1 > vm_str_left()) {
          std::fprintf(stderr, "kvmtest: text arguments exceed the string stack (%zu bytes, %d left)\n",
                       a.s_.size() + 1, static_cast<int>(vm_str_left()));
          std::abort();
        }
        // The text takes its size plus one byte: "abc" moves str_top by 4, while end is p + 3 and
        // length is 3.
        char* p = cpu.str_top;
        std::memcpy(p, a.s_.data(), a.s_.size());
        p[a.s_.size()] = '\0';
        cpu.str_top = p + a.s_.size() + 1;
        t.flags = STRING;
        t.v.p = p;
        t.base = p;
        t.end = p + a.s_.size();
        t.length = static_cast<int32_t>(a.s_.size());
        t.ndims = 1;
        break;
      }
      case Arg::Var: slot->sym = a.sym_; break;
    }
    ++slot;
  }
  // Without arguments no slot was prepared, yet the result is read from the first one, so it gets
  // an empty temporary instead of what an earlier call left there.
  if (args.size() == 0) {
    first->tmp = Symbol{};
    first->tmp.name = "";
    first->tmp.qid = -1;
    first->sym = &first->tmp;
  }
  cpu.sym_sp = first;
  cpu.builtin_fn = fn;
  last_return_ = fn(static_cast<int>(args.size()));
  // REPEAT is dropped because nothing here would run the handler again; a test sees the handler's
  // own answer through last_return().
  cpu.run_flags &= ~static_cast<uint32_t>(REPEAT);
  return first->sym;
}

std::string Machine::sval(Symbol* sym) {
  char* text;
  int32_t length;
  if (get_sval(sym, &text, &length, 0) != 0) return "";
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace kvmtest
