// Helpers of the expression tests: captured messages, a small variable table
// behind the evaluator's callbacks, and one-call evaluation of a text.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"

namespace yytest {

// Messages of the library while an instance lives.
class Messages {
 public:
  Messages() : previous_(yy_set_message_func(&Messages::collect)) { texts().clear(); }
  ~Messages() { yy_set_message_func(previous_); }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  std::string first() const { return texts().empty() ? std::string() : texts().front(); }

 private:
  static void collect(const char* text) { texts().push_back(text); }
  YyMessageFunc previous_;
};

// A variable of the table: its value, and the record of the last name that
// reached a callback (subscripts included).
struct Var {
  int type = YY_INTEGER;
  int32_t l = 0;
  double d = 0;
  std::string s;
};

inline std::map<std::string, Var>& vars() {
  static std::map<std::string, Var> v;
  return v;
}
inline YyValue& last_name() {
  static YyValue n{};
  return n;
}

inline void get_var(YyValue* result, const YyValue* name) {
  last_name() = *name;
  auto it = vars().find(name->string);
  if (it == vars().end()) {
    yy_message("Unknown symbol '%s' in expression: value 0 assumed", name->string);
    expr_err = -1;
    result->type = YY_INTEGER;
    result->integer = 0;
    return;
  }
  result->type = it->second.type;
  result->integer = it->second.l;
  result->real = it->second.d;
  result->string = it->second.s.data();
}

inline void assign_var(const YyValue* target, const YyValue* value) {
  last_name() = *target;
  Var& v = vars()[target->string];
  v.type = value->type;
  v.l = value->integer;
  v.d = value->real;
  v.s = value->type == YY_STRING ? value->string : "";
}

// fmin/fmax: -n and +n for a variable holding the integer n.
inline void fmin_var(YyValue* result, const YyValue* name) {
  auto it = vars().find(name->string);
  result->type = YY_INTEGER;
  result->integer = it == vars().end() ? 0 : -it->second.l;
}
inline void fmax_var(YyValue* result, const YyValue* name) {
  auto it = vars().find(name->string);
  result->type = YY_INTEGER;
  result->integer = it == vars().end() ? 0 : it->second.l;
}

inline void install_table() {
  yy_set_setid_getid(assign_var, get_var, fmin_var, fmax_var);
  vars().clear();
  vars()["x"] = Var{YY_INTEGER, 5, 0, ""};
  vars()["r"] = Var{YY_REAL, 0, 2.5, ""};
  vars()["s"] = Var{YY_STRING, 0, 0, "hello  "};
  vars()["abc"] = Var{YY_INTEGER, 77, 0, ""};
  vars()["tab.field"] = Var{YY_INTEGER, 3, 0, ""};
}

// The outcome of one evaluation through yy_s_express.
struct Outcome {
  int type = 0;
  std::string text;
  int err = 0;
  std::vector<std::string> messages;
};

// Compiles and evaluates text ($$ of the given kind), collecting messages.
inline Outcome eval(const char* text, int kind = 0, ...) {
  Messages capture;
  expr_err = 0;
  YyHandle h = yy_expr_compile(text, nullptr);
  char buf[4096];
  Outcome o;
  va_list args;
  va_start(args, kind);
  switch (kind) {
    case YY_INTEGER: o.type = yy_s_express(h, buf, sizeof buf, kind, va_arg(args, int32_t)); break;
    case YY_REAL: o.type = yy_s_express(h, buf, sizeof buf, kind, va_arg(args, double)); break;
    case YY_STRING: o.type = yy_s_express(h, buf, sizeof buf, kind, va_arg(args, const char*)); break;
    default: o.type = yy_s_express(h, buf, sizeof buf, kind); break;
  }
  va_end(args);
  yy_free_express(h);
  o.text = buf;
  o.err = expr_err;
  o.messages = Messages::texts();
  return o;
}

}  // namespace yytest
