// The programs' objects written by the object writer peer and kept per
// build, and the test machine of the instruction loop.
#include "logic/mir/mir/exec/test/exec_asm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "test/support/kse_test.h"

using namespace symflags;

namespace exectest {

namespace {

// Appended to "exectest" by refusal() and load_bytes(), so the first object is exectest1. Loading
// the same bytes twice gives two names and so two records.
int g_serial = 0;

}  // namespace

std::vector<Program (*)()>& registered();

// The list is a local static because EXEC_PROGRAM registers from the static initialisers of other
// source files, which may run before this file's globals exist.
std::vector<Program (*)()>& registered() {
  static std::vector<Program (*)()> builders;
  return builders;
}

// Only stores the builder. The returned count gives the macro's static constant an initialiser,
// which is what makes the registration run.
int register_program(Program (*builder)()) {
  registered().push_back(builder);
  return static_cast<int>(registered().size());
}

namespace {

std::string object_path(const std::string& spec) {
  return ksetest::binary_dir() + "/exec_objects/" + object_file_name(spec);
}

// Writes the objects of the specs (and of every registered program) that
// are missing, in one run of the peer.
void write_missing(const std::string& wanted) {
  // The wanted program is usually registered too, so its spec can occur twice. Each occurrence
  // gets its own output, named by index, and the later rename replaces the earlier file.
  std::vector<std::string> specs{wanted};
  for (auto builder : registered()) specs.push_back(builder().spec_json());
  ksetest::TempDir dir("exec_obj");
  std::vector<std::pair<std::string, std::string>> pending, moves;
  for (size_t i = 0; i < specs.size(); ++i) {
    const std::string final_path = object_path(specs[i]);
    if (ksetest::file_exists(final_path)) continue;
    const std::string out = dir.path() + "/" + std::to_string(i) + ".obj";
    pending.emplace_back(specs[i], out);
    moves.emplace_back(out, final_path);
  }
  // Another test process may have written the objects since the caller looked.
  if (moves.empty()) return;
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const auto& [spec, out] : pending) jobs.emplace_back(spec, out);
  EXPECT_EQ(exectest::write_objects(ksetest::source_dir(), jobs), 0);
  ksetest::make_dirs(ksetest::binary_dir() + "/exec_objects");
  for (const auto& [from, to] : moves) {
    // Copied beside the target first, then renamed: a rename within one folder is atomic, so a
    // parallel test process finds either no object or a whole one. The process id keeps two
    // writers out of each other's part file.
    const std::string part = to + "." + std::to_string(getpid());
    bool ok = false;
    const std::string data = ksetest::read_file(from, &ok);
    if (ok && ksetest::write_file(part, data)) std::rename(part.c_str(), to.c_str());
  }
}

}  // namespace

std::string object_bytes(const Program& program) {
  const std::string spec = program.spec_json();
  const std::string path = object_path(spec);
  if (!ksetest::file_exists(path)) write_missing(spec);
  bool ok = false;
  std::string data = ksetest::read_file(path, &ok);
  EXPECT_TRUE(ok) << "no object written for " << spec;
  return ok ? data : std::string();
}

Machine::Machine() {
  EXPECT_EQ(exec_alloc_stacks(&cpu, vm_.proc()->pool), 0);
  init_dll__hash_tables();
}

// Runs before the member vm_ is destroyed, so the process is still there for the clean-up.
Machine::~Machine() {
  update_oics(vm_.proc());
  kobj_forget_all();
}

bool Machine::load(const Program& program) { return load_bytes(object_bytes(program), "/x/exectest"); }

bool Machine::load_file(const std::string& path) {
  bool ok = false;
  const std::string bytes = ksetest::read_file(path, &ok);
  return ok && load_bytes(bytes, path.c_str());
}

std::string Machine::refusal(const Program& program) {
  std::string error;
  oip* o = load_object(vm_.proc(), object_bytes(program), "exectest" + std::to_string(++g_serial), &error);
  if (o == nullptr) return error;
  object_ = o;
  return "";
}

bool Machine::load_bytes(const std::string& bytes, const char* path) {
  if (bytes.empty()) return false;
  std::string error;
  // object_ is replaced even when loading fails; it is null then, and var() must not be used.
  object_ = load_object(vm_.proc(), bytes, "exectest" + std::to_string(++g_serial), &error, path);
  EXPECT_NE(object_, nullptr) << error;
  if (object_ == nullptr) return false;
  std::snprintf(vm_.proc()->obj_name, sizeof vm_.proc()->obj_name, "%s", "exectest");
  return true;
}

// Resets the global stacks to their bases first, which drops whatever a failed call left and also
// the previous result: read that before calling again.
int Machine::call(int position, std::initializer_list<kvmtest::Arg> args, int32_t* slices) {
  cpu.str_top = cpu.str_base;
  cpu.sym_sp = cpu.sym_base;
  cpu.adres_sp = cpu.adres_base;
  for (const kvmtest::Arg& a : args) {
    // The base slot stays unused: two arguments fill base + 1 and base + 2.
    SymSlot* slot = ++cpu.sym_sp;
    slot->sym = &slot->tmp;
    switch (a.kind_) {
      case kvmtest::Arg::Long:
        slot->tmp.flags = LONG;
        slot->tmp.v.l = a.l_;
        break;
      case kvmtest::Arg::Double:
        slot->tmp.flags = DOUBLE;
        slot->tmp.v.d = a.d_;
        break;
      case kvmtest::Arg::Text: {
        char* p = cpu.str_top;
        // The terminating NUL is copied but not counted: "abc" moves str_top by 4 and has length
        // 3.
        std::memcpy(p, a.s_.c_str(), a.s_.size() + 1);
        cpu.str_top += a.s_.size() + 1;
        slot->tmp.flags = STRING;
        slot->tmp.v.p = p;
        slot->tmp.base = p;
        slot->tmp.end = p + a.s_.size();
        slot->tmp.length = static_cast<int32_t>(a.s_.size());
        slot->tmp.ndims = 1;
        break;
      }
      // Passes the variable's own symbol instead of a value in the slot.
      case kvmtest::Arg::Var: slot->sym = a.sym_; break;
    }
  }
  // Set after the pushes, so that argument texts lie below the base frame's mark.
  cpu.adres_base[0].str_mark = cpu.str_top;
  return exec_call(position, static_cast<int>(args.size()), 0, slices);
}

int Machine::call_unused(int position) {
  cpu.str_top = cpu.str_base;
  cpu.sym_sp = cpu.sym_base;
  cpu.adres_sp = cpu.adres_base;
  cpu.adres_base[0].str_mark = cpu.str_top;
  return exec_call(position, 0, 1);
}

std::string Machine::sval() {
  char buf[8192];
  _get_sval(result(), buf, sizeof buf, SVAL_NOWARN);
  return buf;
}

std::string Machine::all_errors() const {
  std::string out;
  for (const std::string& e : vm_.errors) out += e + "|";
  return out;
}

StderrCapture::StderrCapture() {
  char name[] = "/tmp/exec_stderr_XXXXXX";
  const int fd = mkstemp(name);
  path_ = name;
  // Text buffered earlier must still reach the old standard error.
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Flushed while descriptor 2 still is the file, or the remaining text would land on the restored
  // standard error.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  unlink(path_.c_str());
}

// Reads the file from its start, so each call returns everything captured so far, and capturing
// goes on.
std::string StderrCapture::text() {
  std::fflush(stderr);
  bool ok = false;
  return ksetest::read_file(path_, &ok);
}

}  // namespace exectest
