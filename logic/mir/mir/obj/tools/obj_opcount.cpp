// Counts instruction sequences in compiled objects, as the choice of fused
// instructions needs them: every run of 1 to 4 instructions that control
// goes through in order (no branch target inside it after its first
// instruction, no branch, SWITCH_T or RET before its last; calls come back
// and stay inside) is counted by its mnemonics, over all objects named, and the commonest of each length are
// printed with their share of all runs of that length.
//
//   obj_opcount [-n top] object-file...
//
// --help or -h prints the usage on standard output; an argument that begins
// with "-" and is no option is a wrong command line (status 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_format.h"

namespace {

constexpr int kLongest = 4;

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// Whether control may go elsewhere than to the next instruction: a branch,
// SWITCH_T, RET, or a byte from LAST up (the slice may end there). Calls
// come back behind themselves and stay in the run.
bool leaves(const uint8_t* insn) {
  const uint8_t op = insn[0];
  if (op == OP_RET || op == OP_SWITCH_T || op >= OP_LAST) return true;
  const uint8_t format = kobj_itab[op].format;
  return format == KOBJ_FMT_BRANCH || format == KOBJ_FMT_FORWARD || format == KOBJ_FMT_BACKWARD;
}

std::string mnemonic(uint8_t op) { return op < KOBJ_OPCODES ? kobj_itab[op].mnemonic : "?"; }

// Counts of one object's code into counts[length - 1]; false when the code
// does not decode.
bool count_object(const std::vector<uint8_t>& file, std::vector<std::map<std::string, long>>* counts) {
  if (file.size() < KOBJ_HEADER_SIZE) return false;
  ObjectHeader h;
  kobj_decode_header(file.data(), &h);
  if (!kobj_magic_ok(h) || kobj_read_extension(file.data(), file.size(), &h) < 0) return false;
  const KobjSection& s = h.sections[KOBJ_SEC_CODE];
  if (uint64_t{s.start} + s.size > file.size()) return false;
  const uint8_t* code = file.data() + s.start;
  const uint32_t size = s.size;
  // Instruction starts, then the branch targets among them.
  std::vector<uint32_t> starts;
  std::vector<uint8_t> target(size + 1, 0);
  for (uint32_t at = 0; at < size;) {
    const int64_t n = code[at] >= OP_LAST ? 1 : sizeof_instruction(code + at, size - at);
    if (n <= 0) return false;
    starts.push_back(at);
    if (code[at] == OP_SUB_TEXT) {
      at += kobj_fixed_size(OP_SUB_TEXT);  // into the body
      continue;
    }
    // Branch targets (a call's target is a SUB_TEXT, which ends runs anyway).
    for (uint32_t k = 0; code[at] < KOBJ_OPCODES && !(code[at] >= OP_F_JSR && code[at] <= OP_B_JSR_0P); ++k) {
      const int64_t d = kobj_branch_target(code + at, k);
      if (d == KOBJ_NO_TARGET) break;
      const int64_t t = int64_t{at} + d;
      if (t >= 0 && t < int64_t{size}) target[static_cast<size_t>(t)] = 1;
    }
    at += static_cast<uint32_t>(n);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    std::string key;
    for (size_t j = i; j < starts.size() && j - i < kLongest; ++j) {
      const uint8_t* insn = code + starts[j];
      if (j > i && target[starts[j]]) break;
      if (insn[0] == OP_SUB_TEXT || insn[0] == OP_SUB_LINK) break;
      key += (j > i ? " " : "") + mnemonic(insn[0]);
      ++(*counts)[j - i][key];
      if (leaves(insn)) break;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [](bool help) {
    return arg_usage(help, 2,
                     "usage: obj_opcount [-n top] object-file...\n"
                     "Counts the runs of 1 to 4 instructions that control goes through in order\n"
                     "in the compiled objects named, and prints the commonest of each length with\n"
                     "their share of all runs of that length.\n"
                     "  -n top  how many of each length to print (default 25)\n"
                     "Exit status: 0, 1 when no object's code decodes, 2 for bad usage.\n");
  };
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  int top = 25;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    char* end = nullptr;
    top = static_cast<int>(std::strtol(argv[2], &end, 10));
    if (end == argv[2] || *end || top < 0) return usage(false);
    first = 3;
  }
  if (first >= argc) return usage(false);
  for (int f = first; f < argc; ++f)
    if (argv[f][0] == '-') return usage(false);
  std::vector<std::map<std::string, long>> counts(kLongest);
  int objects = 0;
  for (int f = first; f < argc; ++f) {
    if (!count_object(read_all(argv[f]), &counts)) {
      std::fprintf(stderr, "obj_opcount: '%s' is no object whose code decodes\n", argv[f]);
      continue;
    }
    ++objects;
  }
  std::printf("%d objects\n", objects);
  for (int length = 1; length <= kLongest; ++length) {
    const auto& m = counts[length - 1];
    long total = 0;
    std::vector<std::pair<long, std::string>> rows;
    for (const auto& [key, n] : m) {
      total += n;
      rows.emplace_back(n, key);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::printf("\n%d instruction%s: %ld runs, %zu forms\n", length, length > 1 ? "s" : "", total, rows.size());
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(top); ++i)
      std::printf("%8ld %5.1f%%  %s\n", rows[i].first, total ? 100.0 * rows[i].first / total : 0.0,
                  rows[i].second.c_str());
  }
  return objects > 0 ? 0 : 1;
}
