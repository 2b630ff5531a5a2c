// Object entry coding of the compiler: the writing primitives that return
// the byte sum of what they wrote (the object's checksum is their total),
// the coding of a symbol's flag word and of one symbol-table or
// function-table entry. The flag table of relno-61 objects is the one of the
// object format (kic_flag_table, kobj_format.h).
#pragma once

#include <cstdint>

struct AlStream;
struct kic_symbol;

int32_t write_obj_char(AlStream* stream, int value);
int32_t write_obj_short(AlStream* stream, int value);
int32_t write_obj_long(AlStream* stream, uint32_t value);
int32_t write_obj_string(AlStream* stream, const char* text);
// As write_obj_string, the bytes summed as signed values (description texts).
int32_t write_obj_string_signed(AlStream* stream, const char* text);
int32_t write_obj_block(AlStream* stream, const void* block, int length);

// relno 72: 32 bits; relno 61: the byte of the flag table's first entry
// equal to the flags; none: "flag %011o\n" on standard error and -1.
int32_t write_obj_flags(AlStream* stream, uint32_t flags, int relno);
// 0 (all below 256), 0x800 (some 256 or more, none above 0xffff), 0x1000.
uint32_t dimension_width(const int32_t* values, int count);
// One entry of the symbol table or function table: the byte sum, or -1
// when the flag word cannot be coded.
int32_t write_symbol_entry(AlStream* stream, const kic_symbol* symbol, int relno);
