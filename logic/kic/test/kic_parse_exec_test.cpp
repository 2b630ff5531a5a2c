// Sources compiled by the parser and run by the instruction loop: every
// test function of the program returns a value that is checked against the
// value computed independently here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logic/kic/test/kic_parse_util.h"
#include "logic/mir/mir/exec/test/exec_asm.h"

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

// The functions are independent of each other's order: and_or sets the shared g before reading it.
// Each aims at one rule of the language, such as "\" for the remainder, a case without break
// running on into the next, a step held in a variable, and a call to a function defined further
// down.
const char kSource[] = R"(| test program: each function returns one result
long g
function long wrap() {
  long a
  a = 2147483647
  return(a + 1)
}
function long precedence() {
  return(2 + 3 * 4 - 10 / 3)
}
function long sign() {
  long a
  a = 5
  return(-a * 3 + 20)
}
function long remainder() {
  long a
  a = 17
  return(a \ 5)
}
function long negative_fold() {
  return(3 - 5)
}
function long not_compare() {
  long a
  a = 3
  if not a = 4 then
    return(1)
  endif
  return(0)
}
function long and_or() {
  long a, b
  a = 1
  b = 0
  if a = 1 and b = 0 or a = 7 then
    g = 10
  else
    g = 20
  endif
  if a = 2 or b = 1 and a = 1 then
    g = g + 1000
  endif
  if not (a = 1 and b = 1) then
    g = g + 5
  endif
  return(g)
}
function long while_sum() {
  long i, s
  i = 0
  s = 0
  while i < 10
    i = i + 1
    s = s + i
  endwhile
  return(s)
}
function long repeat_sum() {
  long i, s
  i = 0
  s = 0
  repeat
    i = i + 1
    s = s + i
  until i >= 5
  return(s)
}
function long for_step2() {
  long i, s
  s = 0
  for i = 1 to 9 step 2
    s = s + i
  endfor
  return(s)
}
function long for_down() {
  long i, s
  s = 0
  for i = 5 to 1 step -1
    s = s * 10 + i
  endfor
  return(s)
}
function long for_variable_step() {
  long i, s, st
  s = 0
  st = 3
  for i = 0 to 10 step st
    s = s + 1
  endfor
  return(s)
}
function long case_table() {
  long i, s
  s = 0
  for i = 1 to 5
    on case i
    case 1:
      s = s + 1
      break
    case 3:
      s = s + 30
      break
    default:
      s = s + 100
    endcase
  endfor
  return(s)
}
function long case_fallthrough() {
  long x, s
  x = 1
  s = 0
  on case x
  case 1:
    s = 1
  case 2:
    s = s + 2
    break
  case 3:
    s = 99
  endcase
  return(s)
}
function long loop_jumps() {
  long i, s
  i = 0
  s = 0
  while i < 100
    i = i + 1
    if i \ 2 = 0 then
      continue
    endif
    if i > 9 then
      break
    endif
    s = s + i
  endwhile
  return(s)
}
function long fib(long n) {
  long a, b, t
  a = 0
  b = 1
  while n > 0
    t = a + b
    a = b
    b = t
    n = n - 1
  endwhile
  return(a)
}
function long fib15() {
  return(fib(15))
}
function add1(reference long x) {
  x = x + 1
}
function long by_reference() {
  long v
  v = 5
  add1(v)
  return(v)
}
function long conditional() {
  long a
  a = 7
  return(a > 5 ? a * 2 : a)
}
function long arrays() {
  long v(10), i
  for i = 1 to 9
    v(i) = i * i
  endfor
  return(v(2) + v(5))
}
function long jumps() {
  long i
  i = 0
again:
  i = i + 1
  if i < 5 then
    goto again
  endif
  return(i)
}
function string concat() {
  string s(20)
  s = "ab" & "cd"
  return(s & "e")
}
function long string_compare() {
  string s(10)
  s = "xy"
  if s = "xy" then
    return(1)
  endif
  return(0)
}
function long double_to_long() {
  double d
  d = 2.5
  d = d * 4
  return(d)
}
function double half() {
  double d
  long a
  a = 3
  d = a / 2.0
  return(d)
}
function long mx(long a, long b) {
  if a > b then
    return(a)
  endif
  return(b)
}
function long nested_calls() {
  return(mx(3, mx(9, 4)) + mx(2, 1))
}
function long constant_loop() {
  long i
  i = 0
  while 1
    i = i + 1
    if i = 7 then
      break
    endif
  endwhile
  return(i)
}
function long called_later() {
  return(defined_below(4) * 2)
}
function long defined_below(long x) {
  return(x + 1)
}
function main() {
}
)";

// One function without arguments and the long it must return.
struct Expected {
  const char* function;
  int32_t value;
};
// The values are worked out by hand. case_table adds 1 for i = 1, 30 for i = 3 and 100 for each of
// 2, 4 and 5, which makes 331. loop_jumps skips even numbers and stops above 9, so 1 + 3 + 5 + 7 +
// 9 = 25. and_or sets 10, skips the 1000 and adds 5.
const Expected kLongs[] = {
    {"wrap", INT32_MIN}, {"precedence", 11},       {"sign", 5},
    {"remainder", 2},    {"negative_fold", -2},    {"not_compare", 1},
    {"and_or", 15},      {"while_sum", 55},        {"repeat_sum", 15},
    {"for_step2", 25},   {"for_down", 54321},      {"for_variable_step", 4},
    {"case_table", 331}, {"case_fallthrough", 3},  {"loop_jumps", 25},
    {"fib15", 610},      {"by_reference", 6},      {"conditional", 14},
    {"arrays", 29},      {"jumps", 5},             {"string_compare", 1},
    {"double_to_long", 10}, {"nested_calls", 11},  {"constant_loop", 7},
    {"called_later", 10},
};

// Filled while parsed() runs, as that returns only the program; read it after the call.
std::string g_diagnostics;

// The compiled program as the loop's test object: variables, strings,
// doubles, built-ins and functions in the compiler's own numbering.
EXEC_PROGRAM(parsed) {
  // The result gives only the diagnostics; everything else is read from the compiler's global
  // tables, so no other compilation may come between.
  kicparsetest::Compiled c = kicparsetest::compile(kSource);
  g_diagnostics = c.diagnostics;
  Program p;
  for (kic_symbol* v = kic_list(KIC_VARIABLES)->head; v; v = v->next_in_section) {
    // The number keeps names apart, since many functions have a local called a, i or s.
    const std::string name = v->name + std::to_string(v->number);
    // Strings are tested before arrays and arrays before doubles; what is left is a plain long.
    // Each variable is added in list order, because the compiled code refers to variables by
    // number.
    if (v->flags & KIC_STRING)
      p.string_var(name, v->dims[0]);
    else if (v->flags & KIC_ARRAY)
      p.long_array(name, std::vector<int>(v->dims, v->dims + v->dim_count));
    else if (v->flags & KIC_DOUBLE)
      p.double_var(name);
    else
      p.long_var(name);
  }
  // All constants go in, used or not, so that the references in the code still fit.
  for (kic_symbol* s = kic_list(KIC_STRINGS)->head; s; s = s->next_in_section) p.str(s->name);
  for (kic_symbol* d = kic_list(KIC_DOUBLES)->head; d; d = d->next_in_section) p.dbl(d->name);
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section) {
    Asm a;
    std::vector<int> args, locals;
    std::vector<bool> byref;
    KobjTrailer t{};
    // A function without code or with an unreadable trailer keeps an empty body but is still added
    // below, so the positions of the later functions do not shift.
    if (f->coded && kobj_read_trailer(code_section(), static_cast<size_t>(code_section_length()),
                                      static_cast<uint32_t>(f->offset), &t) == 0) {
      const uint8_t* body = code_section() + f->offset + 7;
      // Seven bytes at the start are skipped and eight in all are left out: a length of 20 copies
      // 12 bytes. Written as i + 8 because t.length - 8 could wrap around for a short function.
      for (uint32_t i = 0; i + 8 < t.length; ++i) a.raw({body[i]});
      // the referenced globals are made on first use like the locals
      for (int i = 0; i < t.arguments + t.locals + t.externals; ++i) {
        // References are two bytes, high byte first, in the order arguments, locals, externals.
        // For an argument the top bit is no part of the number: 0x80 0x03 gives 0x8003, and the
        // mask leaves variable 3.
        const uint16_t ref = static_cast<uint16_t>(t.refs[2 * i] << 8 | t.refs[2 * i + 1]);
        if (i < t.arguments) {
          args.push_back(ref & 0x7fff);
          byref.push_back((ref & KOBJ_REF_BY_REFERENCE) != 0);
        } else {
          locals.push_back(ref);
        }
      }
    }
    p.function(f->name, a, args, locals, byref);
  }
  return p;
}

int position_of(const char* name) {
  // Compiles the source again only to fill the symbol tables. The same text gets the same numbers,
  // so the position also holds for the program already loaded in the machine.
  kicparsetest::compile(kSource);
  kic_symbol* f = find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME);
  // -1 reports an unknown name, which the caller catches before it calls the machine.
  return f ? f->number : -1;
}

TEST(ParsedPrograms, CompileCleanly) {
  parsed();
  // Looks for errors only, so warnings do not fail the test.
  EXPECT_EQ(g_diagnostics.find("Error"), std::string::npos) << g_diagnostics;
}

TEST(ParsedPrograms, ResultsAgreeWithTheLoop) {
  // One machine runs all functions in turn, so variables keep their values between calls and each
  // function must set its own before reading them.
  Machine m;
  ASSERT_TRUE(m.load(parsed()));
  for (const Expected& e : kLongs) {
    const int position = position_of(e.function);
    ASSERT_GE(position, 0) << e.function;
    // A run-time error gives a non-zero result and stops the test here, before a stale value could
    // be compared.
    ASSERT_EQ(m.call(position), 0) << e.function << ": " << m.all_errors();
    EXPECT_EQ(m.lval(), e.value) << e.function;
  }
  // String and double results are read through their own accessors and so stand outside the table
  // of longs.
  ASSERT_EQ(m.call(position_of("concat")), 0) << m.all_errors();
  EXPECT_EQ(m.sval(), "abcde");
  ASSERT_EQ(m.call(position_of("half")), 0) << m.all_errors();
  // 3 / 2.0 is exactly 1.5 in binary; a division done in longs would give 1.
  EXPECT_DOUBLE_EQ(m.dval(), 1.5);
}

}  // namespace
