// parse_arguments: a program's leading options against its option table,
// then the built-in "set" option that puts VAR=VALUE into the environment;
// and the usage answer of every program (arg_help_asked, arg_usage).
#include "general/lib/al_1/env/al_arg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

// Walks a program's leading arguments, finds each by name in a table of rows, and stores its value
// through the row's target or calls the function held there. Numeric rows go through
// convert_number; the environment row goes through set_variable, which may use up further
// arguments by moving the caller's index. Options take effect as they are met, so targets set
// before a failing option keep their new values. The two help functions stand apart: one scans for
// a request, the other prints the text and picks the status.
const char kSource[] = "\\general\\lib\\al_1\\AL_ARG";
constexpr size_t kSetBuffer = 4096;

// Searched after the program's own table, so a program row named "set" takes precedence. The null
// row ends find_option's loop.
const ArgOption kBuiltIn[] = {
    {"set", ARG_SETENV, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

#define ARG_LOG(...) log_mesg(kSource, __LINE__, "arg", 2, __VA_ARGS__)

const ArgOption* find_option(const ArgOption* table, const char* name) {
  for (; table && table->name; ++table)
    if (std::strcmp(table->name, name) == 0) return table;
  return nullptr;
}

// ARG_SETENV counts as taking a value, so parse_arguments has already checked that argument when
// set_variable reads it.
bool takes_value(int type) { return type != ARG_FLAG && type != ARG_CALL; }
bool signed_type(int type) { return type == ARG_SHORT || type == ARG_INT || type == ARG_LONG; }

// Converts a number completely and checks that it fits the target.
bool convert_number(const ArgOption* o, const char* value, const char* option) {
  char* rest = nullptr;
  // strtoll and strtoull set errno on overflow but never clear it, so an old ERANGE would reject a
  // good value.
  errno = 0;
  long long n = 0;
  unsigned long long u = 0;
  if (signed_type(o->type))
    n = std::strtoll(value, &rest, 0);
  else
    u = std::strtoull(value, &rest, 0);
  // Text without digits leaves rest at the start, and trailing text leaves it at the first unread
  // character: "12x" fails and logs "x". Base 0 also takes prefixes, so "0x10" is 16 and "010" is
  // 8.
  if (rest == value || *rest != '\0') {
    ARG_LOG("Can't convert '%s' part of value after argument '%s'", rest, option);
    return false;
  }
  bool fits = errno != ERANGE;
  // strtoull accepts a sign; a negative unsigned value never fits.
  if (!signed_type(o->type) && std::strchr(value, '-')) fits = false;
  // The 64-bit result is held against the target's width before any cast: 40000 fits ARG_USHORT
  // but not ARG_SHORT.
  switch (o->type) {
    case ARG_SHORT: fits = fits && n >= INT16_MIN && n <= INT16_MAX; break;
    case ARG_USHORT: fits = fits && u <= UINT16_MAX; break;
    case ARG_INT:
    case ARG_LONG: fits = fits && n >= INT32_MIN && n <= INT32_MAX; break;
    default: fits = fits && u <= UINT32_MAX; break;
  }
  if (!fits) {
    ARG_LOG("Value '%s' out of range after argument '%s'", value, option);
    return false;
  }
  switch (o->type) {
    case ARG_SHORT: *static_cast<int16_t*>(o->target) = static_cast<int16_t>(n); break;
    case ARG_USHORT: *static_cast<uint16_t*>(o->target) = static_cast<uint16_t>(u); break;
    case ARG_INT:
    case ARG_LONG: *static_cast<int32_t*>(o->target) = static_cast<int32_t>(n); break;
    default: *static_cast<uint32_t*>(o->target) = static_cast<uint32_t>(u); break;
  }
  return true;
}

// Type 13: VAR=VALUE, a quoted value possibly continued over the following
// arguments. *index is the value's index and moves to the last one used.
bool set_variable(int argc, char** argv, int* index) {
  const char* value = argv[*index];
  const char* eq = std::strchr(value, '=');
  // An equals sign in first place would mean an empty variable name.
  if (!eq || eq == value) {
    ARG_LOG("'%s': VAR=VALUE expected", value);
    return false;
  }
  std::string name(value, eq - value);
  char quote = eq[1];
  if (quote != '\'' && quote != '"') {
    if (al_setenv(name.c_str(), eq + 1, 1) != 0) {
      ARG_LOG("'%s': VAR=VALUE expected", value);
      return false;
    }
    return true;
  }
  // name "=" and the text after the opening quote, then a blank and the next
  // argument while the closing quote is missing.
  std::string text = eq + 2;
  int i = *index;
  // The arguments X="a, b and c" are joined to a b c", then the quote is cut and *index has moved
  // on by two.
  while (text.find(quote) == std::string::npos) {
    if (++i >= argc) {
      ARG_LOG("Quoted argument not terminated properly: %s", value);
      return false;
    }
    text += ' ';
    text += argv[i];
    if (name.size() + 1 + text.size() >= kSetBuffer) {
      ARG_LOG("Quoted argument not terminated properly: %s", value);
      return false;
    }
  }
  // Repeats the limit for a value closed within its first argument, where the loop body never ran.
  if (name.size() + 1 + text.size() >= kSetBuffer) {
    ARG_LOG("Quoted argument not terminated properly: %s", value);
    return false;
  }
  text.erase(text.rfind(quote), 1);
  if (al_setenv(name.c_str(), text.c_str(), 1) != 0) {
    ARG_LOG("'%s': VAR=VALUE expected", value);
    return false;
  }
  *index = i;
  return true;
}

}  // namespace

int parse_arguments(int argc, char** argv, const ArgOption* options) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    // "--" and anything starting with it end the options, and their index is returned. A lone "-"
    // goes on to the lookup with an empty name.
    if (!arg || arg[0] != '-' || arg[1] == '-') break;
    const ArgOption* o = find_option(options, arg + 1);
    if (!o) o = find_option(kBuiltIn, arg + 1);
    if (!o) {
      ARG_LOG("Unknown argument: %s", arg);
      return -1;
    }
    const char* value = nullptr;
    if (takes_value(o->type)) {
      // A leading "-" is taken as a missing value except for signed types, so -5 works for ARG_INT
      // but not for ARG_UINT.
      if (i + 1 >= argc || !argv[i + 1] || (argv[i + 1][0] == '-' && !signed_type(o->type))) {
        ARG_LOG("Argument expected after '%s'", arg);
        return -1;
      }
      value = argv[++i];
    }
    switch (o->type) {
      case ARG_CHAR: *static_cast<char*>(o->target) = value[0]; break;
      case ARG_SHORT:
      case ARG_USHORT:
      case ARG_INT:
      case ARG_UINT:
      case ARG_LONG:
      case ARG_ULONG:
        if (!convert_number(o, value, arg)) return -1;
        break;
      case ARG_STRING: {
        size_t n = std::strlen(value);
        // The terminating NUL must fit too: with extra 8 the longest value is 7 characters.
        if (o->extra <= 0 || n >= static_cast<size_t>(o->extra)) {
          ARG_LOG("Value too long after argument '%s'", arg);
          return -1;
        }
        std::memcpy(o->target, value, n + 1);
        break;
      }
      // No copy is made; the target points into argv's own string.
      case ARG_POINTER: *static_cast<const char**>(o->target) = value; break;
      // Or-ing lets several flag rows share one word, each with its own bit.
      case ARG_FLAG: *static_cast<uint32_t*>(o->target) |= static_cast<uint32_t>(o->extra); break;
      case ARG_CALL:
        if (o->target) reinterpret_cast<void (*)()>(o->target)();
        if (o->extra) std::exit(0);
        break;
      case ARG_CALL_VALUE:
        if (o->target) reinterpret_cast<void (*)(const char*)>(o->target)(value);
        if (o->extra) std::exit(0);
        break;
      case ARG_SETENV:
        if (!set_variable(argc, argv, &i)) return -1;
        break;
      default: ARG_LOG("Unknown argument: %s", arg); return -1;
    }
  }
  return i;
}

bool arg_help_asked(int argc, char* const* argv, int flags) {
  auto asks = [flags](const char* arg) {
    return std::strcmp(arg, "--help") == 0 || ((flags & ARG_HELP_SHORT) && std::strcmp(arg, "-h") == 0);
  };
  // Any further argument makes this false, even when "--help" comes first.
  if (flags & ARG_HELP_ALONE) return argc == 2 && argv[1] && asks(argv[1]);
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (asks(argv[i])) return true;
  }
  return false;
}

int arg_usage(bool help, int status, const char* format, ...) {
  std::FILE* to = help ? stdout : stderr;
  va_list values;
  va_start(values, format);
  std::vfprintf(to, format, values);
  va_end(values);
  std::fflush(to);
  return help ? 0 : status;
}
