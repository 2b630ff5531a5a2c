// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the Base64
// built-ins and binary XML values.
#pragma once

#include <cstdint>

// Writes the Base64 text of `length` bytes into `buffer` (not terminated).
// Returns the text length, (length + 2) / 3 * 4; when `size` is smaller
// nothing is written.
int32_t Base64Encode(const void* data, int32_t length, char* buffer, int32_t size);

// Decodes groups of four alphabet characters, skipping every other
// character between them (line breaks, blanks). "=" in the third place
// ends a group with one byte, in the fourth with two. A last group of two
// or three characters without padding gives one or two bytes; one lone
// character or trailing non-alphabet characters give nothing. Returns the
// number of decoded bytes, counted in full even when it exceeds `size`;
// at most `size` bytes are written. `buffer` may be null when `size` is 0.
int32_t Base64Decode(const char* text, int32_t text_length, void* buffer, int32_t size);

// New NUL-terminated Base64 text of `count` bytes from the default pool
// (free with mal_free); null for null bytes or a negative count.
char* al_Base64StringFromByteArray(const void* bytes, int32_t count);

// Decodes a NUL-terminated Base64 text into a new tracked block of the
// default pool (free with mal_free). Returns 0 with the bytes and their
// length; -1 with null and 0 for a null text or a failed allocation.
int al_ByteArrayFromBase64String(const char* text, uint8_t** bytes, int32_t* length);
