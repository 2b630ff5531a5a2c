// State of the code generator shared by its emission, jump optimisation and
// case-table sources.
#pragma once

#include <cstdint>
#include <vector>

#include "logic/kic/kic_codegen.h"

namespace kicgen {

inline constexpr int32_t kEmptySlot = -200;
inline constexpr int32_t kMaxFunction = 32 * 1024;

struct Slot {
  int32_t position = kEmptySlot;  // of the PUSH
  int number = 0;
  const kic_symbol* symbol = nullptr;
};

struct JumpNode {
  int32_t field = -1;  // -1: free
  int32_t next = -1;
};

struct CodeBuffer {
  std::vector<uint8_t> bytes;      // the whole code section; size() is the capacity
  std::vector<uint16_t> counters;  // jump targets per position of the section
  int32_t cursor = 0;
  int32_t length = 0;
  std::vector<JumpNode> jumps;
  int32_t free_jump = -1;
  Slot slots[2];
  int newest = 1;  // slot written last
  void (*label_check)() = nullptr;
};
CodeBuffer& buffer();

inline uint8_t* at(int32_t position) { return buffer().bytes.data() + buffer().cursor + position; }
inline uint32_t get_16(int32_t position) { return static_cast<uint32_t>(at(position)[0]) << 8 | at(position)[1]; }
inline uint16_t& counter(int32_t position) { return buffer().counters[buffer().cursor + position]; }
// Makes room for n more bytes of the current function.
void reserve(int32_t n);
// The name of the function being compiled, for messages.
const char* current_function_name();

}  // namespace kicgen
