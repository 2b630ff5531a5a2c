// Text utilities shared by resource and text-file readers, key definitions,
// dumps and the built-ins: the escape notation for control characters, field
// justification that keeps 4-byte internal characters whole, substring
// positions, item splitting, integer text and a date-time stamp.
//
// Escape notation: \b \t \n \v \f \r \e \s (either case) for bytes 8 9 10 11
// 12 13 27 32; \\ and \^ for themselves; \0x plus up to 2 hexadecimal digits,
// \0 plus up to 3 more octal digits, \ plus up to 3 decimal digits for that
// byte; ^c for the control character c AND 31. A byte 0x9B starts a 4-byte
// internal character, which is never split or escaped.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the escape notation into dst (which needs strlen(src) + 1 bytes)
// and returns the length written. A backslash or circumflex at the very end
// ends the text. With keep, "\\" stays doubled and a decoded NUL is written as
// the two characters backslash and 0.
int make_string(const char* src, char* dst);
int make_string_filtered(const char* src, char* dst, int keep);

// Encodes into the escape notation. mode: 300+ keeps bytes 127 and 155-255,
// 200+ keeps 4-byte characters, 100+ keeps blanks (each step includes the
// lower ones); the rest chooses the numeric form of other bytes: 10 "\%d",
// 8 "\0%o", else "\0x%x". At most in_limit source bytes are read and
// out_limit bytes written, terminator included (-1: 8,192 each); the output
// ends early rather than splitting a letter or circumflex escape. Returns the
// length written.
int to_ascii_len(const char* src, char* dst, int mode, int in_limit, int out_limit);
int to_ascii(const char* src, char* dst, int mode);  // dst of 8,192 bytes
// The text encoded with mode 108, in one static buffer (overwritten by the
// next call).
char* unctrl_str(const char* text);

// The 16-bit key code of a key description: an escape, ^c, ~ (adds 2,048 to
// what follows), f0-f20 (1,023 + n), F0-F20 (1,043 + n), or a character.
uint16_t make_ascii16(const char* key);

// Decimal text of a 32-bit value into buf (12 bytes); returns buf.
char* ltos(int32_t value, char* buf);

// Case changes in place (at most 32,767 bytes) through the text layer;
// return the text.
char* str_toupper(char* text);
char* str_tolower(char* text);

// Justification of the first `length` bytes of a text, blanks counting as
// padding. With a null dst the text changes in place; otherwise the result
// goes to dst (at most size - 1 bytes and a terminator). A cut never splits a
// 4-byte character: the character gives way to blanks. Each returns the
// length of the result.
int str_lshift(char* text, int length, char* dst, int size);
int str_rshift(char* text, int length, char* dst, int size);
int str_cshift(char* text, int length, char* dst, int size);

// 1-based position of the first (pos) or last (rpos) occurrence of pattern;
// 0 when absent or when the pattern is empty. (In a namespace: `pos` is a
// common name.)
namespace al {
int pos(const char* text, const char* pattern);
int rpos(const char* text, const char* pattern);
}  // namespace al

// Copies the first item of text (up to a separator not escaped by an odd
// number of backslashes; 4-byte characters whole) into item (at most
// item_size - 1 bytes, terminated) and returns the position behind the
// separator, or that of the terminator when there is none; null for a null
// text.
char* get_item(char* text, char* item, size_t item_size, char separator);

// The current local date-time as "MMDDYYhhmmss" into buf (13 bytes).
char* dte(char* buf);

// Case mapping, display widths and the escape-sequence recogniser of the
// text layer, which installs them. Until then single bytes map by ISO
// 8859-1, 4-byte characters keep their case, every printable byte and every
// 4-byte character is one column wide (control bytes 0-31, 127 and format
// codes 139-159 none), and no byte starts an escape sequence.
struct AlTextFunctions {
  void (*str_toupper)(char* text, int n);
  void (*str_tolower)(char* text, int n);
  int (*mbs_width_n)(const char* text, int n);
  // Width of one character: a byte value, or a 4-byte character as its
  // four bytes taken big-endian.
  int (*wc_width)(uint32_t wc);
  // Escape-sequence recogniser: 0 an ordinary byte, else a byte of a
  // sequence; state and count start at 0.
  int (*esc_seq)(int byte, int* state, int* count);
};
void al_set_text_functions(const AlTextFunctions* functions);
// The installed functions as plain calls.
int al_mbs_width_n(const char* text, int n);
int al_wc_width(uint32_t wc);
int al_esc_seq(int byte, int* state, int* count);
