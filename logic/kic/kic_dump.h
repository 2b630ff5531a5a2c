// Readable views of compiled code: the object dump (header, flags, DLL
// prototypes, used DLLs, symbol and function tables, constants, identifiers,
// domains and code, chosen by the dump options word) and the instruction
// listing, one line per instruction with the mnemonics of the opcode list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct KicObject;

// Parts of the dump options word (kic_state.dump_options); all bits set
// (0xffffffff, -1) selects every part, the domains included.
enum : uint32_t {
  KIC_DUMP_CODE = 0x1,
  KIC_DUMP_USED_DLLS = 0x2,
  KIC_DUMP_PROTOTYPES = 0x4,
  KIC_DUMP_TABLES = 0x8,
  KIC_DUMP_HEADER = 0x10,
  KIC_DUMP_IDENTS = 0x20,
  KIC_DUMP_QUIET_CHECKSUM = 0x40,  // a wrong checksum ends with status 1, silently
  KIC_DUMP_FLAGS = 0x100,
  KIC_DUMP_DESCRIPTIONS = 0x200,
  KIC_DUMP_ALL = 0xffffffffu,
};

// The flag test of the flags-alone mode: when set non-zero, the dump ends
// the program with status 0 when every bit of it is set in the object flags,
// else 1.
void kic_set_dump_flag_test(uint32_t flags);

// Prints the parts of an object read by load_object_for_dump that the dump
// options select, to standard output (the hook load_object_for_dump calls).
void dump_object(KicObject* object, const std::vector<uint8_t>& domains);

// Opens the listing file of a compilation (the object name, mode "w") and
// writes its head with the source path; fatal when it cannot be opened.
FILE* open_listing(const char* object_name, const char* source_path);

// Lists the code from its start to `length`, one line per instruction.
void list_code(FILE* out, const uint8_t* code, size_t length);
// Lists the instruction at `position` and returns the position behind it;
// fatal "ERROR IN OBJECT CODE" for an opcode it cannot list or an
// instruction that does not fit in the code.
size_t list_instruction(FILE* out, const uint8_t* code, size_t length, size_t position);
