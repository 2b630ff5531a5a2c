// The test assembler and the descriptions of programs for the object
// writer peer.
#include "logic/mir/mir/exec/testkit/exec_asm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_symbol.h"

using namespace symflags;

namespace exectest {

namespace {

// Operand widths of each operand format.
std::vector<int> widths(int format) {
  // Each case gives the byte widths of the operands in the order they are emitted: format 14 is a
  // two-byte operand followed by a one-byte one. A format not listed yields an empty list, so op()
  // accepts such an opcode with no operands.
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

// Emits the most significant byte first: 300 at width 2 becomes 01 2c. Bits above the given width
// are dropped without an error.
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

// Makes a JSON string by escaping just the quote and the backslash; other characters are copied as
// they are.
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

}  // namespace

// The operand count must match the opcode's format exactly, otherwise this throws. The opcode byte
// is already in the code by then, so an Asm that threw should not be used further.
Asm& Asm::op(uint8_t opcode, std::initializer_list<uint32_t> operands) {
  code_.push_back(opcode);
  const std::vector<int> w = widths(kobj_itab[opcode].format);
  if (w.size() != operands.size())
    throw std::invalid_argument(std::string("operand count of ") + kobj_itab[opcode].mnemonic);
  size_t i = 0;
  for (uint32_t v : operands) put(&code_, v, i < w.size() ? w[i++] : 1);
  return *this;
}

Asm& Asm::raw(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes);
  return *this;
}

// A label marks the offset of the next byte to be emitted. Branches look it up only in
// spec_json(), so it may be defined after the branch; defining the same name again moves it.
Asm& Asm::label(const std::string& name) {
  labels_[name] = code_.size();
  return *this;
}

Asm& Asm::br(uint8_t opcode, const std::string& target) {
  code_.push_back(opcode);
  // The fixup records where the displacement starts, not where the opcode is, because spec_json()
  // measures the distance from that byte. The zero bytes that follow reserve its room, so later
  // offsets are already final.
  fixups_.push_back({code_.size(), opcode, target});
  const int n = kobj_itab[opcode].format == 3 ? 2 : 1;
  for (int i = 0; i < n; ++i) code_.push_back(0);
  return *this;
}

Asm& Asm::call(uint8_t opcode, int argc, int function) {
  code_.push_back(opcode);
  // Formats 6 and 7 have no argument count byte, so argc is ignored for them.
  const bool zero = kobj_itab[opcode].format == 6 || kobj_itab[opcode].format == 7;
  if (!zero) code_.push_back(static_cast<uint8_t>(argc));
  Fixup f{code_.size(), opcode, ""};
  // A position of 0 or more makes spec_json() resolve this fixup against a function's start
  // instead of a label. The function may be added to the program later, but must exist when the
  // spec is written.
  f.function = function;
  fixups_.push_back(f);
  code_.push_back(0);
  code_.push_back(0);
  return *this;
}

int Program::symbol(uint32_t flags, const std::string& name, int length, std::vector<int> dims) {
  std::ostringstream s;
  s << "{\"flags\":" << flags << ",\"name\":" << quoted(name);
  // ARRAY is tested first because an array of strings carries both flags; its string length
  // travels as the last dimension, and the length argument is then unused.
  if (flags & ARRAY) s << ",\"dims\":" << list(dims);
  else if (flags & STRING) s << ",\"strlen\":" << length;
  s << "}";
  symbols_.push_back(s.str());
  // The index returned is the operand by which instructions and function() name the symbol, so
  // symbols must keep their order.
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
  // Three strings of length 10 are thus described by the dims [3,10].
  dims.push_back(length);
  return symbol(ARRAY | STRING, name, 0, dims);
}

uint32_t Program::str(const std::string& text) {
  const uint32_t at = pool_size_;
  strings_.push_back(text);
  // Each entry takes three bytes more than its text, so after "abc" at offset 0 the next string
  // starts at 6. Equal texts are not merged. The result is a byte offset into the pool, unlike the
  // indexes that dbl() and builtin() return.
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
                      std::vector<bool> byref, std::vector<int> externals) {
  functions_.push_back({name, body, std::move(args), std::move(locals), std::move(byref), std::move(externals)});
  return static_cast<int>(functions_.size()) - 1;
}

uint32_t Program::function_offset(int position) const {
  uint32_t at = 0;
  for (int i = 0; i < position; ++i) {
    const Fn& f = functions_[i];
    // This sum must match the layout the object writer produces: 7 bytes before the body, the
    // body, 1 and 10 bytes after it, then 2 for each argument, local and external. A body of 8
    // bytes with one argument takes 28, so the next function starts 28 further on.
    at += 7 + static_cast<uint32_t>(f.body.size()) + 1 + 10 +
          2 * static_cast<uint32_t>(f.args.size() + f.locals.size() + f.externals.size());
  }
  return at;
}

void Program::prototype(const std::string& name, int position, uint32_t raw_flags, std::vector<ProtoArg> args,
                        const std::string& domain) {
  std::ostringstream s;
  s << "{\"name\":" << quoted(name) << ",\"position\":" << position << ",\"raw_flags\":" << raw_flags;
  if (!domain.empty()) s << ",\"domain\":" << quoted(domain);
  s << ",\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) {
    s << (i ? "," : "") << "{\"name\":" << quoted(args[i].name) << ",\"raw_flags\":" << args[i].raw_flags
      << ",\"dims\":" << list(args[i].dims);
    if (!args[i].domain.empty()) s << ",\"domain\":" << quoted(args[i].domain);
    s << "}";
  }
  s << "]}";
  // A second prototype of the same name replaces the first.
  prototypes_[name] = s.str();
}

std::string Program::spec_json() const {
  std::ostringstream s;
  s << "{\"relno\":72,\"object_flags\":" << object_flags_ << ",\"path\":\"/x/exectest\",";
  if (dll_) {
    // Prototypes in name order: the loader searches them by halving.
    s << "\"dll\":true,\"prototypes\":[";
    bool first = true;
    for (const auto& [name, json] : prototypes_) {
      s << (first ? "" : ",") << json;
      first = false;
    }
    s << "],";
  }
  s << "\"functions\":[";
  for (size_t i = 0; i < functions_.size(); ++i) {
    const Fn& f = functions_[i];
    // The fixups are patched into a copy, so the stored body keeps its zero placeholders and the
    // spec can be written again after more functions are added.
    std::vector<uint8_t> code = f.body.code_;
    // The 7 bytes ahead of the body are skipped, which makes start + x.at a position in the same
    // count that function_offset() uses.
    const uint32_t start = function_offset(static_cast<int>(i)) + 7;
    for (const Asm::Fixup& x : f.body.fixups_) {
      const int format = kobj_itab[x.opcode].format;
      int64_t distance;
      if (x.function >= 0) {
        const int64_t target = function_offset(x.function);
        // Formats 6 and 8 count forwards and the other call formats backwards, so the distance is
        // positive when the opcode suits the direction. With a body starting at 35 and its
        // displacement at 10, a backward call to the function at 0 stores 45, as 00 2d.
        distance = (format == 6 || format == 8) ? target - (start + x.at) : (start + x.at) - target;
        code[x.at] = static_cast<uint8_t>(distance >> 8);
        code[x.at + 1] = static_cast<uint8_t>(distance);
        continue;
      }
      auto it = f.body.labels_.find(x.label);
      if (it == f.body.labels_.end()) throw std::invalid_argument("no label " + x.label);
      const int64_t target = it == f.body.labels_.end() ? 0 : static_cast<int64_t>(it->second);
      // Format 3 holds a signed 16-bit distance and reaches both ways: from a displacement at 20
      // to a label at 4 it is -16, stored as ff f0.
      if (format == 3) {
        distance = target - static_cast<int64_t>(x.at);
        code[x.at] = static_cast<uint8_t>(distance >> 8);
        code[x.at + 1] = static_cast<uint8_t>(distance);
      } else {
        // One-byte branches have their direction in the opcode: format 4 goes forwards, the others
        // backwards. A label on the wrong side gives a negative distance and is refused just like
        // one more than 255 bytes away.
        distance = format == 4 ? target - static_cast<int64_t>(x.at) : static_cast<int64_t>(x.at) - target;
        if (distance < 0 || distance > 255) throw std::invalid_argument("label too far: " + x.label);
        code[x.at] = static_cast<uint8_t>(distance);
      }
    }
    std::vector<int> byref;
    for (bool b : f.byref) byref.push_back(b ? 1 : 0);
    s << (i ? "," : "") << "{\"number\":" << i << ",\"body\":\"" << hex_of(code) << "\",\"args\":" << list(f.args)
      << ",\"byref\":" << list(byref) << ",\"locals\":" << list(f.locals) << ",\"externals\":" << list(f.externals)
      << "}";
  }
  s << "],\"code_tail\":\"" << hex_of(tail_) << "\",\"funtab\":[";
  for (size_t i = 0; i < functions_.size(); ++i)
    s << (i ? "," : "") << "{\"function\":" << i << ",\"name\":" << quoted(functions_[i].name) << "}";
  s << "],\"symbols\":[";
  // Symbols are already JSON objects and go out unquoted. This and the lists below keep insertion
  // order, since the code refers to their entries by index or, for strings, by offset.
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

oip* load_object(proces_header* proc, const std::string& bytes, const std::string& name, std::string* error,
                 const char* path) {
  KobjError e{};
  oic* o = object_from_bytes(name.c_str(), path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             &e, 0, 0);
  if (o == nullptr) {
    *error = std::string(e.text) + " " + e.detail;
    return nullptr;
  }
  oip* record = object_in_process(proc, o);
  if (record == nullptr || read_object_from_core(o, record) < 0) {
    *error = "the object could not be instantiated";
    return nullptr;
  }
  // The record becomes current only after both steps succeeded; the failure paths above return
  // before this call.
  kobj_set_current(record);
  return record;
}

std::string object_file_name(const std::string& spec) {
  // The name is a 64-bit hash of the spec, so an equal spec gives an equal file name. The unsigned
  // product wraps on overflow, which the hash relies on.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : spec) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.obj", static_cast<unsigned long long>(h));
  return name;
}

int write_objects(const std::string& source_dir, const std::vector<std::pair<std::string, std::string>>& batch) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/exec_batch_XXXXXX";
  if (mkdtemp(dir) == nullptr) return -1;
  const std::string list = std::string(dir) + "/batch.json";
  {
    // The inner block closes the stream, and so flushes the batch file, before the writer process
    // opens it. Each entry pairs a spec, inserted as raw JSON, with its quoted output path.
    std::ofstream out(list);
    out << "[";
    for (size_t i = 0; i < batch.size(); ++i)
      out << (i ? "," : "") << "[" << batch[i].first << "," << quoted(batch[i].second) << "]";
    out << "]";
  }
  const std::string command =
      "python3 '" + source_dir + "/test/peers/objwriter/kobjwriter.py' --batch '" + list + "'";
  const int status = std::system(command.c_str());
  // The file must go first, because rmdir removes only an empty folder.
  unlink(list.c_str());
  rmdir(dir);
  return status == 0 ? 0 : -1;
}

oip* write_and_load(const std::string& source_dir, proces_header* proc, const Program& program, const std::string& name,
                    std::string* error) {
  char dir[] = "/tmp/exec_one_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *error = "no temporary folder";
    return nullptr;
  }
  const std::string out = std::string(dir) + "/" + name + ".obj";
  const int written = write_objects(source_dir, {{program.spec_json(), out}});
  std::string bytes;
  if (written == 0) {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The bytes are in memory by now, so file and folder can go before the outcome is checked; a
  // failed write is cleaned up the same way.
  unlink(out.c_str());
  rmdir(dir);
  if (written != 0) {
    *error = "the object writer failed";
    return nullptr;
  }
  return load_object(proc, bytes, name, error);
}

}  // namespace exectest
