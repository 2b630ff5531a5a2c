// Expression built-ins: expressions compiled at run time into the process's
// pool, known to the application by object ids, evaluated as long, double
// or string with an optional parameter, and freed.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_system.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

constexpr int32_t MAX_STRING_RESULT = 8191;
constexpr uint32_t EXPR_MAGIC = 0x4b455850;  // marks a live record

// What an expression id stands for. Ids of type 4 also name dictionary
// domains, and two compilations may give the same constant handle: each
// compilation gets a record of its own, known by its mark and kept in the
// set of live records, so that an id of anything else is never evaluated
// or freed as an expression.
struct CompiledExpr {
  uint32_t magic;
  YyHandle handle;
};
std::unordered_set<const CompiledExpr*>& live_records() {
  static std::unordered_set<const CompiledExpr*> records;
  return records;
}

int32_t pool_id() { return cpu.proc != nullptr ? cpu.proc->pool : 0; }

void* pool_alloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED, pool_id(), nullptr);
}
void pool_free(void* block) { mal_free(block); }

void free_handle(YyHandle handle) {
  YyFreeFunc previous = yy_set_free_func(pool_free);
  yy_free_express(handle);
  yy_set_free_func(previous);
}

CompiledExpr* record_of(int32_t id) {
  auto* r = static_cast<CompiledExpr*>(id_to_pointer(OBJID_EXPRESSION, id));
  if (r == nullptr || live_records().count(r) == 0 || r->magic != EXPR_MAGIC) return nullptr;
  return r;
}

void default_messages(const char* text) { vm_display(3, "%s", text); }
void no_messages(const char*) {}

void ensure_started() {
  static bool started = false;
  if (!started) expr_builtins_start();
  started = true;
}

// The expression of argument 0 for an evaluation, with the message output
// switched off for a quiet call; null after the not-found message.
struct Evaluation {
  explicit Evaluation(int argc) {
    ensure_started();
    if (argc == 3 && get_lval(vm_arg(2)) != 0) {
      yy_set_message_func(no_messages);
      quiet = true;
    }
    expr_err = 0;
    const int32_t id = get_lval(vm_arg(0));
    record = record_of(id);
    if (record == nullptr) {
      expr_err = -1;
      yy_message("expression %d not found\n", id);
    }
    with_parameter = argc == 2;
  }
  ~Evaluation() {
    if (quiet) yy_set_message_func(default_messages);
    qput_lval(0, expr_err);
  }
  CompiledExpr* record = nullptr;
  bool quiet = false;
  bool with_parameter = false;
};

// The parameter (argument 1) by its type: the kind and its value.
struct Parameter {
  int kind = 0;
  int32_t l = 0;
  double d = 0;
  std::string s;
};
Parameter parameter_of(bool given) {
  Parameter p;
  if (!given) return p;
  Symbol* sym = vm_arg(1);
  switch (sym_kind(sym) & ~POINTER) {
    case LONG:
      p.kind = YY_INTEGER;
      p.l = get_lval(sym);
      break;
    case DOUBLE:
      p.kind = YY_REAL;
      p.d = get_dval(sym);
      break;
    default:
      p.kind = YY_STRING;
      p.s = bi_arg_text(1);
      if (p.s.size() > MAX_STRING_RESULT) p.s.resize(MAX_STRING_RESULT);
      break;
  }
  return p;
}

int kis_exp_comp(int) {
  ensure_started();
  expr_err = 0;
  const std::string text = bi_arg_text(0);
  YyHandle handle = yy_expr_compile(text.c_str(), pool_alloc);
  if (handle != YY_NO_EXPRESSION && expr_err != 0) {
    free_handle(handle);
    handle = YY_NO_EXPRESSION;
  }
  int32_t id = 0;
  if (handle != YY_NO_EXPRESSION) {
    auto* r = static_cast<CompiledExpr*>(pool_alloc(sizeof(CompiledExpr)));
    if (r != nullptr) {
      r->magic = EXPR_MAGIC;
      r->handle = handle;
      id = pointer_to_id(OBJID_EXPRESSION, r);
      if (id != 0) {
        live_records().insert(r);
      } else {
        mal_free(r);
      }
    }
    if (id == 0) free_handle(handle);
  }
  qput_lval(0, expr_err);
  ret_lval(id);
  return RET_LONG;
}

// Calls fn(handle, kind[, value]) with the parameter by its type, or
// without one.
template <class Fn>
auto evaluate(const CompiledExpr* r, const Parameter& p, Fn fn) {
  switch (p.kind) {
    case YY_INTEGER: return fn(r->handle, YY_INTEGER, p.l);
    case YY_REAL: return fn(r->handle, YY_REAL, p.d);
    case YY_STRING: return fn(r->handle, YY_STRING, p.s.c_str());
    default: return fn(r->handle, 0);
  }
}

int kis_l_exp(int argc) {
  int32_t value = 0;
  {
    Evaluation e(argc);
    if (e.record != nullptr)
      value = evaluate(e.record, parameter_of(e.with_parameter),
                       [](YyHandle h, auto... a) { return yy_l_express(h, a...); });
  }
  ret_lval(value);
  return RET_LONG;
}

int kis_d_exp(int argc) {
  double value = 0;
  {
    Evaluation e(argc);
    if (e.record != nullptr)
      value = evaluate(e.record, parameter_of(e.with_parameter),
                       [](YyHandle h, auto... a) { return yy_d_express(h, a...); });
  }
  ret_dval(value);
  return RET_LONG;
}

int kis_s_exp(int argc) {
  char buffer[MAX_STRING_RESULT + 1] = "";
  {
    Evaluation e(argc);
    if (e.record != nullptr)
      evaluate(e.record, parameter_of(e.with_parameter),
               [&buffer](YyHandle h, auto... a) { return yy_s_express(h, buffer, sizeof buffer, a...); });
  }
  return bi_text_result(buffer, static_cast<int32_t>(strnlen(buffer, MAX_STRING_RESULT)), "s.expr$");
}

int kis_f_exp(int) {
  const int32_t id = get_lval(vm_arg(0));
  if (CompiledExpr* r = record_of(id)) {
    free_handle(r->handle);
    live_records().erase(r);
    r->magic = 0;
    mal_free(r);
    free_object_id(OBJID_EXPRESSION, id);
  }
  return RET_NONE;
}

}  // namespace

void expr_builtins_start() {
  expr_links_install();
  yy_set_message_func(default_messages);
}

const ExecBuiltin expr_builtins_rows[] = {
    {"expr.compile", kis_exp_comp}, {"l.expr", kis_l_exp},   {"d.expr", kis_d_exp},
    {"s.expr$", kis_s_exp},         {"expr.free", kis_f_exp},
};
const ExecBuiltinTable expr_builtins = expr_builtins_rows;
