// What the fused-instruction tests share: the variables the program
// builders take, small statement builders, and one run of a program's
// function fused, unfused, in the debug loop or on the general call path,
// with what it showed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace exec_fuse_run {

using exectest::Asm;
using exectest::Machine;
using exectest::Program;
using exectest::u;
struct Vars {
  int s, i, j, r, t, x, z, d, text, arr, h;  // h: a variable number above 255
  int da;                                     // a 6 x 6 DOUBLE array
  int vec;                                    // a LONG array of 8
  int cube;                                   // a LONG array of 3 x 4 x 5
};


inline void set(Asm& a, int var, uint32_t value) { a.op(OP_PUSH_B, {u(var)}).op(OP_PUSHLONG, {value}).op(OP_MOVE); }
inline void set_w(Asm& a, int var, uint32_t value) { a.op(OP_PUSH, {u(var)}).op(OP_PUSHLONG, {value}).op(OP_MOVE); }
inline void loop_end(Asm& a, int var, uint8_t push, uint32_t limit, const char* body, const char* test) {
  a.op(OP_X_INCR, {u(var)}).label(test).op(OP_PUSH_B, {u(var)}).op(push, {limit}).br(OP_B_CBLE, body);
}

// A counting loop of var from first to last around body: the body at "jb",
// entered at the test "jt" as the compiler emits them.
inline void j_loop(Asm& a, int var, uint32_t first, uint32_t last, const std::function<void(Asm&)>& body) {
  static int count = 0;
  const std::string n = std::to_string(++count), b = "jb" + n, t = "jt" + n;
  set(a, var, first);
  a.br(OP_F_BRA, t);
  a.label(b);
  body(a);
  loop_end(a, var, OP_PUSHLONG, last, b.c_str(), t.c_str());
}

// A table of programs: each case one function of one program, built over
// the same variables (cases_program).
struct FuseCase {
  const char* name;
  void (*build)(Asm& a, const Vars& v);
};

inline Program cases_program(std::span<const FuseCase> cases) {
  Program p;
  Vars v{};
  v.s = p.long_var("s");
  v.i = p.long_var("i");
  v.j = p.long_var("j");
  v.r = p.long_var("r");
  v.t = p.long_var("t");
  v.x = p.long_var("x");
  v.z = p.long_var("z");
  v.d = p.double_var("d");
  v.text = p.string_var("text", 20);
  v.arr = p.long_array("arr", {6, 6});
  v.da = p.double_array("da", {6, 6});
  v.vec = p.long_array("vec", {8});
  v.cube = p.long_array("cube", {3, 4, 5});
  for (int k = 0; k < 250; ++k) p.long_var("pad" + std::to_string(k));
  v.h = p.long_var("h");
  for (const FuseCase& c : cases) {
    Asm a;
    c.build(a, v);
    p.function(c.name, a, {}, {v.s, v.i, v.j, v.r, v.t, v.x, v.z, v.d, v.text, v.arr, v.h, v.da, v.vec, v.cube});
  }
  return p;
}



// GENERAL: unfused, with the process marked as profiled (and no profiler
// hook), so that every entry and return takes the general path.
enum Mode { FUSED, UNFUSED, DEBUG_LOOP, GENERAL };

// What a run shows: status, result, messages, the failing instruction's
// offset and the slices it took.
struct Outcome {
  int rc = 0;
  std::string result;
  std::string errors;
  long failed_at = -1;
  int32_t slices = 0;
  bool operator==(const Outcome& o) const {
    return rc == o.rc && result == o.result && errors == o.errors && failed_at == o.failed_at && slices == o.slices;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "rc " << o.rc << " result [" << o.result << "] errors [" << o.errors << "] failed at " << o.failed_at
             << " slices " << o.slices;
}

// `line`, when given, is the line hook (the debugger's) for the run;
// `field_link`, the dictionary's link of the object's fields at its load.
inline Outcome run(const Program& program, int position, Mode mode, int32_t slice,
                   void (*line)(int32_t, const char*) = nullptr,
                   Symbol* (*field_link)(proces_header*, Symbol*, const char*) = nullptr) {
  Machine m;
  Outcome o;
  if (field_link != nullptr) {  // the machine's hooks, restored when it ends
    MirHooks hooks = mir_hooks();
    hooks.file_field_link = field_link;
    mir_replace_hooks_for_test(hooks);
  }
  if (!m.load(program)) {
    o.errors = "load failed";
    return o;
  }
  if (line != nullptr) {  // the machine's hooks, restored when it ends
    MirHooks hooks = mir_hooks();
    hooks.line = line;
    mir_replace_hooks_for_test(hooks);
  }
  const int32_t saved_slice = timeslice;
  const uint32_t saved_debug = DEBUG_LEVEL;
  timeslice = slice;
  exec_set_fusing(mode == FUSED);
  if (mode == DEBUG_LOOP) DEBUG_LEVEL |= DBG_CPU;
  if (mode == GENERAL) cpu.run_flags |= PROFILED;
  o.rc = m.call(position, {}, &o.slices);
  cpu.run_flags &= ~static_cast<uint32_t>(PROFILED);
  DEBUG_LEVEL = saved_debug;
  exec_set_fusing(1);
  timeslice = saved_slice;
  if (o.rc == 0) o.result = m.sval();
  o.errors = m.all_errors();
  const oip* obj = m.object();
  if (o.rc != 0 && cpu.pc >= obj->code && cpu.pc < obj->code + obj->code_size) o.failed_at = cpu.pc - obj->code;
  return o;
}


// A function of a program with its known result (or, when result is null,
// a part of the error it raises) fused, and the same outcome unfused,
// through the general entry and return and (at slices 1024 and 3) in the
// debug loop.
inline void expect_known(Program (*program)(), int position, int32_t slice, const char* result, const char* error) {
  const Outcome fused = run(program(), position, FUSED, slice);
  if (result != nullptr) {
    EXPECT_EQ(fused.rc, 0) << fused.errors;
    EXPECT_EQ(fused.result, result);
  } else {
    EXPECT_NE(fused.rc, 0);
    EXPECT_NE(fused.errors.find(error), std::string::npos) << fused.errors;
  }
  EXPECT_EQ(fused, run(program(), position, UNFUSED, slice));
  EXPECT_EQ(fused, run(program(), position, GENERAL, slice));
  if (slice == 1024 || slice == 3) {
    EXPECT_EQ(fused, run(program(), position, DEBUG_LOOP, slice));
  }
}

// Every case of a table fused, unfused and (at two slice lengths) in the
// debug loop, with the slice lengths given.
inline void same_outcome(Program (*program)(), std::span<const FuseCase> cases,
                         std::initializer_list<int32_t> slices) {
  for (int32_t slice : slices) {
    for (int position = 0; position < static_cast<int>(cases.size()); ++position) {
      SCOPED_TRACE(std::string(cases[position].name) + " slice " + std::to_string(slice));
      const Outcome fused = run(program(), position, FUSED, slice);
      const Outcome unfused = run(program(), position, UNFUSED, slice);
      EXPECT_EQ(fused, unfused);
      if (slice == 1024 || slice == 4) {
        EXPECT_EQ(fused, run(program(), position, DEBUG_LOOP, slice));
      }
    }
  }
}

// A table of cases the loader takes and one of cases it refuses (loaded
// without the depth check, UncheckedStackDepths), each one program.
struct CaseTables {
  Program (*program)();
  std::span<const FuseCase> cases;
  Program (*unchecked_program)();
  std::span<const FuseCase> unchecked;
};

// The outcome of the case of that name in either table, fused, in the
// first slice.
inline Outcome table_result(const CaseTables& t, const char* name) {
  for (int position = 0; position < static_cast<int>(t.cases.size()); ++position)
    if (std::string(t.cases[position].name) == name) return run(t.program(), position, FUSED, 1024);
  exectest::UncheckedStackDepths unchecked;
  for (int position = 0; position < static_cast<int>(t.unchecked.size()); ++position)
    if (std::string(t.unchecked[position].name) == name) return run(t.unchecked_program(), position, FUSED, 1024);
  return Outcome{};
}

// same_outcome over both tables.
inline void same_outcomes(const CaseTables& t, std::initializer_list<int32_t> slices) {
  same_outcome(t.program, t.cases, slices);
  exectest::UncheckedStackDepths unchecked;
  same_outcome(t.unchecked_program, t.unchecked, slices);
}

}  // namespace exec_fuse_run
