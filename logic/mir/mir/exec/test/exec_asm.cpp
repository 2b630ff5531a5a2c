// The test assembler, the programs written by the object writer peer and
// the test machine of the instruction loop.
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

// Operand widths of each operand format.
std::vector<int> widths(int format) {
  switch (format) {
    case 1: case 3: case 6: case 7: case 12: case 22: case 25: case 27: return {2};
    case 2: case 4: case 5: case 11: case 21: case 24: case 26: return {1};
    case 8: case 9: case 18: return {1, 2};
    case 13: case 16: return {1, 1};
    case 14: return {2, 1};
    case 15: return {2, 2};
    case 23: return {4};
    case 28: return {3};
    case 29: return {2, 3};
    default: return {};
  }
}

void put(std::vector<uint8_t>* code, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) code->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

template <class T>
std::string list(const std::vector<T>& values) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

// The hooks of the test machine: the process ends on a run-time error.
VmErrorHooks g_machine_hooks{};
void on_terminate(proces_header* proc) {
  if (g_machine_hooks.terminate != nullptr) g_machine_hooks.terminate(proc);
  proc->state = PS_TERM;
}

int g_serial = 0;

}  // namespace

std::vector<Program (*)()>& registered();

Asm& Asm::op(uint8_t opcode, std::initializer_list<uint32_t> operands) {
  code_.push_back(opcode);
  const std::vector<int> w = widths(kobj_itab[opcode].format);
  EXPECT_EQ(w.size(), operands.size()) << kobj_itab[opcode].mnemonic;
  size_t i = 0;
  for (uint32_t v : operands) put(&code_, v, i < w.size() ? w[i++] : 1);
  return *this;
}

Asm& Asm::raw(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes);
  return *this;
}

Asm& Asm::label(const std::string& name) {
  labels_[name] = code_.size();
  return *this;
}

Asm& Asm::br(uint8_t opcode, const std::string& target) {
  code_.push_back(opcode);
  fixups_.push_back({code_.size(), opcode, target});
  const int n = kobj_itab[opcode].format == 3 ? 2 : 1;
  for (int i = 0; i < n; ++i) code_.push_back(0);
  return *this;
}

Asm& Asm::call(uint8_t opcode, int argc, int function) {
  code_.push_back(opcode);
  const bool zero = kobj_itab[opcode].format == 6 || kobj_itab[opcode].format == 7;
  if (!zero) code_.push_back(static_cast<uint8_t>(argc));
  Fixup f{code_.size(), opcode, ""};
  f.function = function;
  fixups_.push_back(f);
  code_.push_back(0);
  code_.push_back(0);
  return *this;
}

int Program::symbol(uint32_t flags, const std::string& name, int length, std::vector<int> dims) {
  std::ostringstream s;
  s << "{\"flags\":" << flags << ",\"name\":" << quoted(name);
  if (flags & ARRAY) s << ",\"dims\":" << list(dims);
  else if (flags & STRING) s << ",\"strlen\":" << length;
  s << "}";
  symbols_.push_back(s.str());
  return static_cast<int>(symbols_.size()) - 1;
}
int Program::long_var(const std::string& name) { return symbol(LONG, name); }
int Program::double_var(const std::string& name) { return symbol(DOUBLE, name); }
int Program::string_var(const std::string& name, int length, uint32_t extra) {
  return symbol(STRING | extra, name, length);
}
int Program::long_array(const std::string& name, std::vector<int> dims) { return symbol(ARRAY | LONG, name, 0, dims); }
int Program::double_array(const std::string& name, std::vector<int> dims) {
  return symbol(ARRAY | DOUBLE, name, 0, dims);
}
int Program::string_array(const std::string& name, std::vector<int> dims, int length) {
  dims.push_back(length);
  return symbol(ARRAY | STRING, name, 0, dims);
}

uint32_t Program::str(const std::string& text) {
  const uint32_t at = pool_size_;
  strings_.push_back(text);
  pool_size_ += 2 + static_cast<uint32_t>(text.size()) + 1;
  return at;
}
int Program::dbl(const std::string& text) {
  doubles_.push_back(text);
  return static_cast<int>(doubles_.size()) - 1;
}
int Program::builtin(const std::string& name) {
  builtins_.push_back(name);
  return static_cast<int>(builtins_.size()) - 1;
}

int Program::function(const std::string& name, const Asm& body, std::vector<int> args, std::vector<int> locals,
                      std::vector<bool> byref) {
  functions_.push_back({name, body, std::move(args), std::move(locals), std::move(byref)});
  return static_cast<int>(functions_.size()) - 1;
}

uint32_t Program::function_offset(int position) const {
  uint32_t at = 0;
  for (int i = 0; i < position; ++i) {
    const Fn& f = functions_[i];
    at += 7 + static_cast<uint32_t>(f.body.size()) + 1 + 10 + 2 * static_cast<uint32_t>(f.args.size() + f.locals.size());
  }
  return at;
}

std::string Program::spec_json() const {
  std::ostringstream s;
  s << "{\"relno\":72,\"object_flags\":2,\"path\":\"/x/exectest\",\"functions\":[";
  for (size_t i = 0; i < functions_.size(); ++i) {
    const Fn& f = functions_[i];
    std::vector<uint8_t> code = f.body.code_;
    const uint32_t start = function_offset(static_cast<int>(i)) + 7;
    for (const Asm::Fixup& x : f.body.fixups_) {
      const int format = kobj_itab[x.opcode].format;
      int64_t distance;
      if (x.function >= 0) {
        const int64_t target = function_offset(x.function);
        distance = (format == 6 || format == 8) ? target - (start + x.at) : (start + x.at) - target;
        code[x.at] = static_cast<uint8_t>(distance >> 8);
        code[x.at + 1] = static_cast<uint8_t>(distance);
        continue;
      }
      auto it = f.body.labels_.find(x.label);
      EXPECT_NE(it, f.body.labels_.end()) << x.label;
      const int64_t target = it == f.body.labels_.end() ? 0 : static_cast<int64_t>(it->second);
      if (format == 3) {
        distance = target - static_cast<int64_t>(x.at);
        code[x.at] = static_cast<uint8_t>(distance >> 8);
        code[x.at + 1] = static_cast<uint8_t>(distance);
      } else {
        distance = format == 4 ? target - static_cast<int64_t>(x.at) : static_cast<int64_t>(x.at) - target;
        EXPECT_TRUE(distance >= 0 && distance < 256) << x.label;
        code[x.at] = static_cast<uint8_t>(distance);
      }
    }
    std::vector<int> byref;
    for (bool b : f.byref) byref.push_back(b ? 1 : 0);
    s << (i ? "," : "") << "{\"number\":" << i << ",\"body\":\"" << hex_of(code) << "\",\"args\":" << list(f.args)
      << ",\"byref\":" << list(byref) << ",\"locals\":" << list(f.locals) << "}";
  }
  s << "],\"code_tail\":\"" << hex_of(tail_) << "\",\"funtab\":[";
  for (size_t i = 0; i < functions_.size(); ++i)
    s << (i ? "," : "") << "{\"function\":" << i << ",\"name\":" << quoted(functions_[i].name) << "}";
  s << "],\"symbols\":[";
  for (size_t i = 0; i < symbols_.size(); ++i) s << (i ? "," : "") << symbols_[i];
  s << "],\"globfun\":[";
  for (size_t i = 0; i < builtins_.size(); ++i) s << (i ? "," : "") << quoted(builtins_[i]);
  s << "],\"strings\":[";
  for (size_t i = 0; i < strings_.size(); ++i) s << (i ? "," : "") << quoted(strings_[i]);
  s << "],\"doubles\":[";
  for (size_t i = 0; i < doubles_.size(); ++i) s << (i ? "," : "") << quoted(doubles_[i]);
  s << "]}";
  return s.str();
}

std::vector<Program (*)()>& registered() {
  static std::vector<Program (*)()> builders;
  return builders;
}

int register_program(Program (*builder)()) {
  registered().push_back(builder);
  return static_cast<int>(registered().size());
}

namespace {

std::string object_path(const std::string& spec) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : spec) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.obj", static_cast<unsigned long long>(h));
  return ksetest::binary_dir() + "/exec_objects/" + name;
}

// Writes the objects of the specs (and of every registered program) that
// are missing, in one run of the peer.
void write_objects(const std::string& wanted) {
  std::vector<std::string> specs{wanted};
  for (auto builder : registered()) specs.push_back(builder().spec_json());
  ksetest::TempDir dir("exec_obj");
  std::string batch = "[";
  std::vector<std::pair<std::string, std::string>> moves;
  for (size_t i = 0; i < specs.size(); ++i) {
    const std::string final_path = object_path(specs[i]);
    if (ksetest::file_exists(final_path)) continue;
    const std::string out = dir.path() + "/" + std::to_string(i) + ".obj";
    batch += std::string(batch.size() > 1 ? "," : "") + "[" + specs[i] + "," + quoted(out) + "]";
    moves.emplace_back(out, final_path);
  }
  batch += "]";
  if (moves.empty()) return;
  ksetest::write_file(dir.path() + "/batch.json", batch);
  const std::string peer = ksetest::source_dir() + "/test/peers/objwriter/kobjwriter.py";
  ksetest::RunResult r = ksetest::run_program({"python3", peer, "--batch", dir.path() + "/batch.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  ksetest::make_dirs(ksetest::binary_dir() + "/exec_objects");
  for (const auto& [from, to] : moves) {
    const std::string part = to + "." + std::to_string(getpid());
    bool ok = false;
    const std::string data = ksetest::read_file(from, &ok);
    if (ok && ksetest::write_file(part, data)) std::rename(part.c_str(), to.c_str());
  }
}

}  // namespace

std::string Program::object_bytes() const {
  const std::string spec = spec_json();
  const std::string path = object_path(spec);
  if (!ksetest::file_exists(path)) write_objects(spec);
  bool ok = false;
  std::string data = ksetest::read_file(path, &ok);
  EXPECT_TRUE(ok) << "no object written for " << spec;
  return ok ? data : std::string();
}

Machine::Machine() {
  EXPECT_EQ(exec_alloc_stacks(&cpu, vm_.proc()->pool), 0);
  g_machine_hooks = vm_set_error_hooks(VmErrorHooks{});
  VmErrorHooks hooks = g_machine_hooks;
  hooks.terminate = on_terminate;
  hooks.builtin_name = exec_builtin_name;
  vm_set_error_hooks(hooks);
  KobjProcessHooks ph{};
  ph.builtin = exec_find_builtin;
  kobj_set_process_hooks(ph);
  init_dll__hash_tables();
}

Machine::~Machine() {
  update_oics(vm_.proc());
  kobj_forget_all();
  kobj_set_process_hooks(KobjProcessHooks{});
  vm_set_error_hooks(g_machine_hooks);
  exec_set_hooks(ExecHooks{});
}

bool Machine::load(const Program& program) {
  const std::string bytes = program.object_bytes();
  if (bytes.empty()) return false;
  KobjError error{};
  const std::string name = "exectest" + std::to_string(++g_serial);
  oic* o = object_from_bytes(name.c_str(), "/x/exectest", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             &error, 0, 0);
  EXPECT_NE(o, nullptr) << error.text << " " << error.detail;
  if (o == nullptr) return false;
  object_ = object_in_process(vm_.proc(), o);
  if (object_ == nullptr || read_object_from_core(o, object_) < 0) return false;
  kobj_set_current(object_);
  std::snprintf(vm_.proc()->obj_name, sizeof vm_.proc()->obj_name, "%s", "exectest");
  return true;
}

int Machine::call(int position, std::initializer_list<kvmtest::Arg> args, int32_t* slices) {
  cpu.str_top = cpu.str_base;
  cpu.sym_sp = cpu.sym_base;
  cpu.adres_sp = cpu.adres_base;
  for (const kvmtest::Arg& a : args) {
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
      case kvmtest::Arg::Var: slot->sym = a.sym_; break;
    }
  }
  cpu.adres_base[0].str_mark = cpu.str_top;
  return exec_call(position, static_cast<int>(args.size()), 0, slices);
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
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  unlink(path_.c_str());
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  bool ok = false;
  return ksetest::read_file(path_, &ok);
}

}  // namespace exectest
