// Conversions of VSS text at the borders of the system: to and from the
// user's external code page (by the current or a given character set), the
// 16-bit external codes, UCS-2 (through the set's Unicode tables) and UTF-8.
//
// Naming: extmbs external multibyte text, extwcs 16-bit external codes,
// vssmbs VSS multibyte text, vsswcs VSS wide values, unicode UCS-2 code units
// (char16_t), utf8 UTF-8. _n before the 2 limits the source, after it the
// target; _id takes a set number; _nonull writes a fixed-length field padded
// with blanks and without terminator. Limits of 0x7FFF on the source mean
// "no limit".
//
// Results: bytes or characters written, or -1 (target too small, text that
// cannot be converted), -2 (incomplete four-byte character), -3
// (unconvertible character without the continue flag), each after a report
// through vss_error.
//
// UCS-2 byte order arguments: 0 native, 1 high byte first, 2 low byte first;
// a code unit is swapped when the argument is not 0 and differs from the
// machine's order.
#pragma once

#include <cstdint>

enum : int {
  VSS_ORDER_NATIVE = 0,
  VSS_ORDER_HIGH_FIRST = 1,
  VSS_ORDER_LOW_FIRST = 2,
};

// External to VSS.
int VSSextmbs_n2vssmbs_n(char* dst, const char* src, int nbytes, int size, int cont);
int VSSextmbs_n2vssmbs_n_id(char* dst, const char* src, int nbytes, int size, int cont, int set);
int VSSextmbs_n2vssmbs_n_nonull(char* dst, const char* src, int nbytes, int field, int cont);
int VSSextmbs_n2vssmbs(char* dst, const char* src, int nbytes);
int VSSextmbs2vssmbs(char* dst, const char* src);
int VSSextmbs2vssmbs_n(char* dst, const char* src, int size, int nchars);
int VSSextmbs2vsswcs_n(uint32_t* dst, const char* src, int n);
int VSSextmbs2vsswcs(uint32_t* dst, const char* src);
int VSSextmbs2extwcs_n(uint16_t* dst, const char* src, int n);
int VSSextmbs2extwcs(uint16_t* dst, const char* src);
int VSSis_extmbs_leadbyte(int byte);
int VSSextmbs_clean(char* text, int len);

// VSS to external (VSSvssmbs2extmbs, VSSvssmbs_n2extmbs_n[_id],
// VSSvsswcs2extmbs, VSSvsswc2extmbs[_id] and VSSvsswc2extwc are declared
// with the character sets).
int VSSvssmbs_nb2extmbs_nb(char* dst, const char* src, int* nbytes, int size);
int VSSvssmbs_nb2extmbs_nb_id(char* dst, const char* src, int* nbytes, int size, int set);
int VSSvssmbs_n2extmbs_n_nonull(char* dst, const char* src, int nbytes, int field, int cont);
int VSSvssmbs2extmbs_n(char* dst, const char* src, int size);
int VSSvssmbs_clean(char* text, int len);
int VSSvsswcs2extmbs_n(char* dst, const uint32_t* src, int n);
int VSSvsswcs2extwcs(uint16_t* dst, const uint32_t* src);
int VSSvsswcs2extwcs_n(uint16_t* dst, const uint32_t* src, int n);
int VSSextwcs2extmbs_n(char* dst, const uint16_t* src, int size);
int VSSextwcs2extmbs(char* dst, const uint16_t* src);
int VSSextwc2extmbs(char* buffer, uint16_t code);

// External text and UCS-2, through the current set's Unicode tables. Sizes
// are in bytes; no terminator is written.
int VSSextmbs_n2unicode_n(char16_t* dst, const char* src, int tbytes, int sbytes, int order);
int VSSunicode_n2extmbs_n(char* dst, const char16_t* src, int tbytes, int sbytes, int order);

// UTF-8 of one UCS-2 value: 1 to 3 bytes (0 as 0xC0 0x80 when `nul` is
// set); the value is swapped first when `order` asks for it.
int VSSutf8_encode_char(char* dst, char16_t value, int nul, int order);
// Decodes one UTF-8 character of at most `nbytes` bytes (never reading
// further): its byte count, or -1 for an invalid, overlong, truncated or
// surrogate sequence and for characters beyond UCS-2. 0xC0 0x80 is 0.
int VSSutf8_decode_char(const char* src, int nbytes, char16_t* value, int order);

// VSS and UTF-8.
int VSSvssmbs_n2utf8_n(char* dst, const char* src, int size, int nbytes, int nul);
int VSSutf8_n2vssmbs_n(char* dst, const char* src, int size, int nbytes, int nul);
int VSSutf82vssmbs_n(char* dst, const char* src, int size, int nul);
int VSSutf8_n2vssmbs(char* dst, const char* src, int nbytes, int nul);
int VSSutf82vssmbs(char* dst, const char* src, int nul);

// UCS-2 and UTF-8 (source sizes of UCS-2 in bytes).
int VSSunicode_n2utf8_n(char* dst, const char16_t* src, int size, int sbytes, int nul, int order);
int VSSunicode_n2utf8(char* dst, const char16_t* src, int sbytes, int nul, int order);
int VSSunicode2utf8_n(char* dst, const char16_t* src, int size, int nul, int order);
int VSSunicode2utf8(char* dst, const char16_t* src, int nul, int order);
int VSSutf8_n2unicode_n_utf8count(char16_t* dst, const char* src, int tbytes, int sbytes, int order, int* consumed);
int VSSutf8_n2unicode_n(char16_t* dst, const char* src, int tbytes, int sbytes, int order);
int VSSutf82unicode_n(char16_t* dst, const char* src, int tbytes, int order);
int VSSutf8_n2unicode(char16_t* dst, const char* src, int sbytes, int order);
int VSSutf82unicode(char16_t* dst, const char* src, int order);

// VSS and UCS-2 through UTF-8; a temporary buffer above 8192 bytes comes
// from the allocator pool `pool` and is freed before returning.
int VSSvssmbs_n2unicode_n(int32_t pool, char16_t* dst, const char* src, int tbytes, int sbytes, int order);
int VSSunicode_n2vssmbs_n(int32_t pool, char* dst, const char16_t* src, int size, int sbytes, int order);
