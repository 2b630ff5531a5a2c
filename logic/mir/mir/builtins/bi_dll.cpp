// DLL-object built-ins: the calling object's DLL search list, function
// numbers, and calls of DLL functions by name, by number and from a call
// text (compiled by the expression library into tokens: name, '(',
// arguments separated by ',', ')'). The handler lays the function's
// arguments into its own slots and pushes the call frame; the loop goes on
// in the function, and the function's return value becomes the built-in
// call's result. Objects of another host (host!name) are refused.
#include "logic/mir/mir/builtins/bi_dll.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

char g_error[512] = "";
int32_t g_error_code = 0;

constexpr uint32_t kTraceDll = 0x10;
constexpr uint32_t kTraceOutsideCalls = 0x400000;

// The outside-call process and the DLL calls it has in progress (0: the
// next one to start is outermost).
int32_t g_outside_pid = 0;
int g_nesting = 0;

bool tracing() { return tracelevel > 0 && (DEBUG_LEVEL & kTraceDll); }
bool tracing_outside() { return tracelevel > 0 && (DEBUG_LEVEL & kTraceOutsideCalls); }
int32_t pid_now() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }
bool outside_process() { return g_outside_pid != 0 && cpu.proc != nullptr && cpu.proc->pid == g_outside_pid; }

void report(const char* arguments, const char* result, int32_t code) {
  if (mir_hooks().dll_report) mir_hooks().dll_report(arguments, result, code);
}

// A failed call: the code as result, the text kept for the error report.
// The outside-call process reports it to the display server at once.
int fail(int32_t code, const char* text) {
  g_error_code = code;
  std::snprintf(g_error, sizeof g_error, "%s", text);
  if (outside_process()) {
    report("", g_error, g_error_code);
    g_error_code = 0;
  }
  if (tracing()) kvs_mesg("DLL ERROR: %s\n", g_error);
  ret_lval(code);
  return RET_LONG;
}

// The call has started: the handler's slots hold the function's arguments
// now, and its result comes back from the function.
int started(const char* who) {
  g_error_code = 0;
  g_error[0] = '\0';
  if (outside_process()) {
    ++g_nesting;
    if (tracing_outside()) kvs_mesg("%s() call nesting[%d] pid[%d]\n", who, g_nesting, pid_now());
  }
  return RET_LONG;
}

// The outermost call of the outside-call process returned: its result (a
// long as "%ld", a double with 15 digits after the point, a text as it
// is up to 131071 bytes) and its call text go to the display server with
// the last error code.
void check_outside_call(Symbol* result, const std::string& arguments) {
  std::string text;
  const uint32_t kind = result != nullptr ? sym_kind(result) & (LONG | DOUBLE | STRING) : 0;
  char number[64];
  if (kind == LONG) {
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(get_lval(result)));
    text = number;
  } else if (kind == DOUBLE) {
    std::snprintf(number, sizeof number, "%.*e", 15, get_dval(result));
    text = number;
  } else if (kind == STRING) {
    char* value = nullptr;
    int32_t n = 0;
    if (get_sval(result, &value, &n, 0) >= 0 && value != nullptr && n > 0)
      text.assign(value, strnlen(value, std::min<size_t>(static_cast<size_t>(n), 131071)));
  }
  if (tracing_outside()) kvs_mesg("check_ORB_call() return[%s] args[%s]\n", text.c_str(), arguments.c_str());
  report(arguments.c_str(), text.c_str(), g_error_code);
  g_error_code = 0;
}

// Every call's return in the outside-call process: one call fewer in
// progress, and the outermost one reported.
void returned(const char* who, Symbol* result, const std::string& arguments) {
  const bool outside = outside_process();
  if (outside && g_nesting > 0) --g_nesting;
  if (tracing()) kvs_mesg("%s() call nesting[%d] pid[%d]\n", who, g_nesting, pid_now());
  if (outside && g_nesting == 0) check_outside_call(result, arguments);
}

// At the return of a call by name or number.
void ret_arg(AdresEntry*, SymSlot*, Symbol* result) { returned("ret_arg", result, ""); }

// The return handler of a call by name or number: with arguments, and in
// the outside-call process always, so that its calls are counted down and
// reported.
DllReturnHook return_hook(int n) { return n > 0 || outside_process() ? ret_arg : nullptr; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Argument k as text cut to `limit` characters.
std::string text_arg(int k, size_t limit) {
  std::string s = bi_arg_text(k);
  if (s.size() > limit) s.resize(limit);
  return s;
}

// The element of the calling object's search list for a DLL object.
DllLink* find_link(oip* caller, const oip* dll) {
  for (DllLink* l = caller != nullptr ? caller->search : nullptr; l != nullptr; l = l->next)
    if (l->object == dll) return l;
  return nullptr;
}

DllLink* find_link_by_id(oip* caller, int32_t id) {
  for (DllLink* l = caller != nullptr ? caller->search : nullptr; l != nullptr; l = l->next)
    if (l->object != nullptr && l->object->id == id) return l;
  return nullptr;
}

// Finds or makes the element; with reorder set it goes to the front
// (priority) or the end of the list.
DllLink* attach(oip* caller, oip* dll, bool reorder, bool priority) {
  if (caller == nullptr || dll == nullptr) return nullptr;
  DllLink* l = find_link(caller, dll);
  if (l == nullptr) {
    l = static_cast<DllLink*>(mal_allocater(sizeof(DllLink), MAL_ID_POOL | MAL_ZERO,
                                            cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr));
    if (l == nullptr) return nullptr;
    l->object = dll;
    reorder = true;
  } else if (reorder) {
    for (DllLink** at = &caller->search; *at != nullptr; at = &(*at)->next)
      if (*at == l) {
        *at = l->next;
        break;
      }
  }
  if (!reorder) return l;
  l->priority = priority ? 1 : 0;
  l->next = nullptr;
  if (priority) {
    l->next = caller->search;
    caller->search = l;
  } else {
    DllLink** at = &caller->search;
    while (*at != nullptr) at = &(*at)->next;
    *at = l;
  }
  return l;
}

void trace_list(oip* caller) {
  if (!tracing() || caller == nullptr) return;
  kvs_mesg("DLL --------Overload List search-order:\n");
  for (DllLink* l = caller->search; l != nullptr; l = l->next)
    kvs_mesg("DLL    --------%d %s\n", l->priority, l->object != nullptr ? l->object->name : "");
}

// Loads a DLL object of the calling process (refusing remote names).
oip* load(const std::string& name, bool quiet) {
  if (name.empty() || kobj_refuse_remote(name.c_str())) return nullptr;
  if (quiet) al_disable_log_mesg();
  oip* dll = load_dll(name.c_str(), quiet ? 1 : 0);
  if (quiet) al_enable_log_mesg();
  if (dll != nullptr && tracing()) kvs_mesg("DLL    Load Dll %s refcount = %d\n", name.c_str(), dll->use_count);
  return dll;
}

// The function entry of a prototype of the DLL, when it has code.
FunctionEntry* entry_of(oip* dll, const std::string& function) {
  OicPrototype* proto = dll != nullptr ? bin_dll_srch(dll->object, function.c_str()) : nullptr;
  if (proto == nullptr || proto->position < 0 || proto->position >= dll->nfun) return nullptr;
  FunctionEntry* fe = &dll->funtab[proto->position];
  return fe->code != nullptr ? fe : nullptr;
}

// ---- The built-ins ----------------------------------------------------------------

int bi_load_dll(int argc) {
  const std::string name = text_arg(0, 255);
  const int32_t options = argc > 1 ? get_lval(vm_arg(1)) : 0;
  oip* dll = load(name, (options & 2) != 0);
  if (dll == nullptr) {
    ret_lval(0);
    return RET_LONG;
  }
  attach(kobj_current(), dll, true, (options & 1) != 0);
  if (options & 4) kobj_set_search_all(cpu.proc);
  trace_list(kobj_current());
  ret_lval(dll->id);
  return RET_LONG;
}

int bi_get_function(int) {
  DllLink* l = find_link_by_id(kobj_current(), get_lval(vm_arg(0)));
  const std::string function = lower(text_arg(1, 511));
  if (tracing() && l != nullptr) kvs_mesg("DLL get_function (%s) in dll (%s)\n", function.c_str(), l->object->name);
  OicPrototype* proto = l != nullptr ? bin_dll_srch(l->object->object, function.c_str()) : nullptr;
  ret_lval(proto != nullptr ? proto->position : 0);
  return RET_LONG;
}

int bi_exec_dll_function(int argc) {
  const std::string name = text_arg(0, 255);
  const std::string function = lower(text_arg(1, 511));
  oip* dll = load(name, false);
  if (dll == nullptr) return fail(-1, name.c_str());
  attach(kobj_current(), dll, false, false);
  if (tracing()) kvs_mesg("DLL exec_dll_function (%s) in dll (%s)\n", function.c_str(), name.c_str());
  FunctionEntry* fe = entry_of(dll, function);
  if (fe == nullptr) return fail(-2, "Function not found.");
  const int n = argc - 2;
  dll_shift_args(2, n);
  if (dll_prepare_call(dll, fe, n, return_hook(n), 0) < 0) return RET_LONG;
  return started("dll_exec_dll_function");
}

int bi_exec_function(int argc) {
  DllLink* l = find_link_by_id(kobj_current(), get_lval(vm_arg(0)));
  if (l == nullptr) return fail(-1, "DLL not loaded.");
  const int32_t number = get_lval(vm_arg(1));
  oip* dll = l->object;
  if (number <= 0 || number >= dll->nfun || dll->funtab[number].code == nullptr)
    return fail(-2, "Function not found.");
  FunctionEntry* fe = &dll->funtab[number];
  if (tracing()) kvs_mesg("DLL exec_function(%s) in dll (%s)\n", fe->name != nullptr ? fe->name : "", dll->name);
  const int n = argc - 2;
  dll_shift_args(2, n);
  if (dll_prepare_call(dll, fe, n, return_hook(n), 0) < 0) return RET_LONG;
  return started("dll_exec_function");
}

// ---- Call texts -------------------------------------------------------------------

// The tokens of a compiled call text.
struct Tokens {
  YyHandle handle = 0;
  const YyToken* at = nullptr;
  ~Tokens() {
    if (handle >= 16) yy_free_express(handle);
  }
  int32_t code() const { return at->code; }
  void next() {
    if (at->code != YY_TOK_END) ++at;
  }
};

// Pushes one argument of the call text into slot k (an error text, or null).
const char* push_argument(Tokens& t, int k) {
  SymSlot* slot = cpu.sym_sp + k;
  bool negative = false;
  if (t.code() == YY_TOK_MINUS) {
    negative = true;
    t.next();
  }
  const int32_t code = t.code();
  // A value: a temporary in the slot, made by the result helpers.
  SymSlot* saved = cpu.sym_sp;
  if (code == YY_TOK_INTEGER || code == YY_TOK_REAL || (code == YY_TOK_STRING && !negative)) {
    cpu.sym_sp = slot;
    if (code == YY_TOK_INTEGER)
      ret_lval(negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(t.at->value.integer)) : t.at->value.integer);
    else if (code == YY_TOK_REAL)
      ret_dval(negative ? -t.at->value.real : t.at->value.real);
    else
      s_assign_top(t.at->value.text, -1);
    cpu.sym_sp = saved;
    t.next();
    return nullptr;
  }
  if (code != YY_TOK_NAME || negative) return "Unexpected token, expected INT, REAL or STR.";
  Symbol* var = get_symbol(t.at->value.text);
  if (var == nullptr) return "Symbol is unknown or inaccessible";
  t.next();
  if (t.code() != YY_TOK_LPAREN || !(var->flags & ARRAY)) {
    slot->sym = var;  // by reference
    return nullptr;
  }
  // An array element: one 1-based subscript per dimension, for a string
  // array an optional length after the length separator.
  const uint32_t kind = var->flags & (LONG | DOUBLE | STRING);
  if (kind != LONG && kind != DOUBLE && kind != STRING) return "Expected a LONG, DOUBLE or STRING array";
  const int subscripts = kind == STRING ? var->ndims - 1 : var->ndims;
  if (subscripts < 1 || subscripts > 8) return "Expected a LONG, DOUBLE or STRING array";
  int32_t values[10] = {};
  t.next();
  const DimPair* pairs = sym_dims(var);
  for (int i = 0; i < subscripts; ++i) {
    if (i > 0) {
      if (t.code() != YY_TOK_COMMA) return "',' expected";
      t.next();
    }
    if (t.code() != YY_TOK_INTEGER) return "Subscript value expected";
    values[i] = t.at->value.integer;
    if (values[i] < 1 || values[i] > pairs[i].size) return "Subscript out of range";
    t.next();
  }
  int32_t length = -1;
  if (kind == STRING && t.code() == YY_TOK_SEMICOLON) {
    t.next();
    if (t.code() == YY_TOK_MINUS) {
      t.next();
      return t.code() == YY_TOK_INTEGER ? "Length value out of range" : "Length value expected";
    }
    if (t.code() != YY_TOK_INTEGER) return "Length value expected";
    length = t.at->value.integer;
    t.next();
  }
  if (t.code() != YY_TOK_RPAREN) return "')' expected";
  t.next();
  int32_t indices[10] = {};
  if (kind == STRING) {
    indices[0] = 1;
    for (int i = 0; i < subscripts; ++i) indices[i + 1] = values[i];
    indices[subscripts + 1] = length >= 0 ? length : var->length;
  } else {
    for (int i = 0; i < subscripts; ++i) indices[i] = values[i];
  }
  slot->tmp = Symbol{};
  slot->tmp.name = "";
  slot->tmp.qid = -1;
  if (set_point(&slot->tmp, var, indices) < 0) return "Subscript out of range";
  slot->sym = &slot->tmp;
  return nullptr;
}

// What the return of a call text needs: the text variable to receive the
// rebuilt call text.
struct ParsedCall {
  Symbol* text_var;
};

// Appends a value as the rebuilt call text shows it.
void append_value(std::string& out, Symbol* s) {
  const uint32_t kind = sym_kind(s) & (LONG | DOUBLE | STRING);
  char number[64];
  if (kind == LONG) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(get_lval(s)));
    out += number;
  } else if (kind == DOUBLE) {
    std::snprintf(number, sizeof number, "%.15g", get_dval(s));
    if (std::strpbrk(number, ".eE") == nullptr) std::strcat(number, ".0");
    out += number;
  } else {
    char* text = nullptr;
    int32_t n = 0;
    if (get_sval(s, &text, &n, 0) < 0 || text == nullptr) n = 0;
    n = n > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(n))) : 0;
    out += '"';
    for (int32_t i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(text[i]) == 155 && i + 3 < n) {
        out.append(text + i, 4);  // a multibyte character whole
        i += 3;
        continue;
      }
      if (text[i] == '"') out += '"';
      out += text[i];
    }
    out += '"';
  }
}

// At the return of a call from a call text: the call text rebuilt with the
// arguments' values after the call, into the built-in's text variable.
void ret_arg_parse(AdresEntry* frame, SymSlot* top, Symbol* result) {
  auto* call = reinterpret_cast<ParsedCall*>(frame->callback_data);
  if (call == nullptr) return;
  const uint8_t* at = frame->fstart;
  const uint32_t number = static_cast<uint32_t>(at[5]) << 8 | at[6];
  const FunctionEntry* fe =
      frame->object != nullptr && number < static_cast<uint32_t>(frame->object->nfun) ? &frame->object->funtab[number]
                                                                                      : nullptr;
  std::string text = fe != nullptr && fe->name != nullptr ? fe->name : "";
  text += '(';
  SymSlot* first = top - frame->argc + 1;
  for (int i = 0; i < frame->argc; ++i) {
    if (i > 0) text += ',';
    append_value(text, first[i].sym);
  }
  text += ')';
  if (call->text_var != nullptr) put_sval(call->text_var, text.c_str(), -1);
  mal_free(call);
  frame->callback_data = 0;
  returned("ret_arg_parse", result, text);
}

int bi_parse_and_exec_function(int argc) {
  const std::string name = text_arg(0, 255);
  // The text variable (a variable, not a temporary of the slot) receives
  // the rebuilt call text.
  Symbol* text_var = argc > 1 && cpu.sym_sp[1].sym != &cpu.sym_sp[1].tmp ? cpu.sym_sp[1].sym : nullptr;
  const std::string call = argc > 1 ? bi_arg_text(1) : std::string();
  if (tracing()) kvs_mesg("DLL parse_and_exec_function: %s\n", call.c_str());
  Tokens t;
  t.handle = yy_expr_compile(call.c_str(), nullptr);
  if (t.handle < 16) {
    if (tracing()) kvs_mesg("DLL parse_and_exec_function: yy_expr_compile() returned %d\n", static_cast<int>(t.handle));
    return fail(-3, "General syntax error.");
  }
  t.at = reinterpret_cast<const YyToken*>(t.handle);
  if (t.code() != YY_TOK_NAME) return fail(-3, "General syntax error.");
  const std::string function = lower(t.at->value.text);
  oip* dll = load(name, false);
  if (dll == nullptr) return fail(-1, name.c_str());
  attach(kobj_current(), dll, false, false);
  if (tracing()) kvs_mesg("DLL parse_and_exec_function (%s) in dll (%s)\n", function.c_str(), name.c_str());
  FunctionEntry* fe = entry_of(dll, function);
  if (fe == nullptr) return fail(-2, "Function not found.");
  t.next();
  if (t.code() != YY_TOK_LPAREN) return fail(-3, "'(' not expected.");
  t.next();
  // The arguments go into the slots from the first on; the built-in's own
  // arguments have been read.
  SymSlot* const first = cpu.sym_sp;
  int n = 0;
  if (t.code() == YY_TOK_RPAREN) {
    t.next();
  } else {
    for (;;) {
      if (first + n + 1 >= cpu.sym_end) {
        mul_kvs_error("%d: Symbol stack overflow %d\n", cpu.proc != nullptr ? cpu.proc->pid : 0,
                      static_cast<int>(first + n - cpu.sym_base + 1));
        return RET_LONG;
      }
      if (const char* error = push_argument(t, n)) {
        cpu.sym_sp = first;
        return fail(-3, error);
      }
      ++n;
      if (t.code() == YY_TOK_RPAREN) {
        t.next();
        break;
      }
      if (t.code() != YY_TOK_COMMA) {
        cpu.sym_sp = first;
        return fail(-3, "Unexpected token, expected ','");
      }
      t.next();
    }
  }
  if (t.code() != YY_TOK_END) {
    cpu.sym_sp = first;
    return fail(-3, t.code() == YY_TOK_RPAREN ? "')' not expected, expected ','" : "Superfluous tokens.");
  }
  auto* parsed = static_cast<ParsedCall*>(mal_allocater(sizeof(ParsedCall), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                                        cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr));
  if (parsed != nullptr) parsed->text_var = text_var;
  if (dll_prepare_call(dll, fe, n, parsed != nullptr ? ret_arg_parse : nullptr,
                       reinterpret_cast<intptr_t>(parsed)) < 0) {
    mal_free(parsed);
    return RET_LONG;
  }
  return started("dll_parse_and_exec_function");
}

}  // namespace

void dll_set_outside_process(int32_t pid) {
  g_outside_pid = pid;
  g_nesting = 0;
}
int32_t dll_outside_process() { return g_outside_pid; }

const char* dll_last_error() { return g_error; }
int32_t dll_last_error_code() { return g_error_code; }

void dll_shift_args(int from, int n) {
  if (from <= 0) return;
  SymSlot* first = cpu.sym_sp;
  for (int i = 0; i < n; ++i) {
    SymSlot& source = first[from + i];
    SymSlot& target = first[i];
    if (source.sym == &source.tmp) {
      target.tmp = source.tmp;
      target.sym = &target.tmp;
    } else {
      target.sym = source.sym;
    }
  }
}

oip* dll_load_attached(const char* name, int quiet) {
  oip* dll = load(name != nullptr ? name : "", quiet != 0);
  if (dll != nullptr) attach(kobj_current(), dll, false, false);
  return dll;
}

int dll_prepare_call(oip* dll, FunctionEntry* entry, int n, DllReturnHook hook, intptr_t hook_data) {
  if (n < 0 || n > 255) {
    mul_kvs_error("DLL call of '%s' with %d arguments: at most 255 are passed", entry->name != nullptr ? entry->name : "",
                  n);
    return -1;
  }
  AdresEntry* f = cpu.adres_sp + 1;
  if (f >= cpu.adres_end) {
    mul_kvs_error("adres_stack overflow entries > %d\n", static_cast<int>(cpu.adres_end - cpu.adres_base));
    return -1;
  }
  SymSlot* first = cpu.sym_sp;
  f->argc = static_cast<uint8_t>(n);
  f->unused = 0;
  f->ret = nullptr;  // set at the end of the slice: behind the built-in's call
  f->fstart = entry->code;
  f->object = dll;
  f->sym_pos = first + n - 1;
  f->str_mark = cpu.str_top;
  f->callback = hook;
  f->callback_data = hook_data;
  f->result_override = nullptr;
  f->entry = nullptr;
  f->mtime = 0;
  cpu.adres_sp = f;
  kobj_set_current(dll);
  cpu.pc = entry->code;
  cpu.run_flags |= CALL_PREPARED;
  vm_end_slice();
  return 0;
}

const ExecBuiltin dll_builtins_rows[] = {
    {"load_dll", bi_load_dll},
    {"get_function", bi_get_function},
    {"exec_dll_function", bi_exec_dll_function},
    {"exec_function", bi_exec_function},
    {"parse_and_exec_function", bi_parse_and_exec_function},
};
const ExecBuiltinTable dll_builtins = dll_builtins_rows;
