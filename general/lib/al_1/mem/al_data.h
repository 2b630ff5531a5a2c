// Tagged data buffers: records of a name, ",", the length in decimal, ","
// and that many bytes, ended by the record "<END>,".
#pragma once

#include <cstdint>

// Writes one record at dest (a null name writes the end record) and returns
// the position behind it.
char* add_data(const char* name, const void* source, char* dest, int32_t length);
// add_data of the text with its NUL; a null text is one NUL byte.
char* add_string(const char* name, const char* text, char* dest);
// Copies (when dest is given) the bytes of the first record of that name,
// sets *length and returns the address of the record's bytes in buffer.
// Null and length 0 when the end record comes first, the record is empty
// or the buffer is malformed.
char* get_data(const char* name, const char* buffer, void* dest, int32_t* length);
// Makes buffer the current one of get_next.
void set_data_buf(const char* buffer);
// Reads the record at the current position into name (at most name_size - 1
// bytes, terminated) and dest, sets *length and advances. 0 at the end
// record (or a malformed one), else the address of the bytes.
const char* get_next(char* name, int32_t name_size, void* dest, int32_t* length);
// Clears the current buffer of get_next.
void get_string();
