// Numbers: the portable stored form of floats and doubles, conversion between
// the floating formats of peers, decimal parsing, rounding with tolerances,
// comparison and the text forms of doubles.
#pragma once

#include <cstddef>
#include <cstdint>

// Floating format codes, as carried in SQL token strings.
enum : int {
  AL_FLT_IEEE_BE = 1,  // IEEE 754, big-endian
  AL_FLT_IEEE_LE = 2,  // IEEE 754, little-endian: the native and portable form
  AL_FLT_NSK = 3,      // NSK (Tandem), big-endian
  AL_FLT_OS390 = 4,    // OS/390 hexadecimal floating point, big-endian
};

// Portable stored form: IEEE 754 bits, least significant byte first, 4 bytes
// for a float and 8 for a double; the bytes need not be aligned.
void float_in(double value, unsigned char out[4]);
double float_out(const unsigned char in[4]);
void double_in(double value, unsigned char out[8]);
double double_out(const unsigned char in[8]);

// Convert a stored double (8 bytes) or float (4 bytes) in place from one
// format code to another. Returns 0, or -1 with errno set when a code is
// unknown (EINVAL) or the value cannot be represented in the target format
// (ERANGE: exponent out of range, infinity or NaN); the failure is logged
// with keyword "FPE" and the buffer is left as it was.
int al_convert_double(unsigned char buf[8], int from, int to);
int al_convert_float(unsigned char buf[4], int from, int to);

// The value of a decimal text: blanks, an optional sign, digits with "." or
// "," as decimal separator, an optional exponent, trailing blanks. Any other
// text gives 0. The result is the correctly rounded double.
double kelo_atof(const char* text);

// Rounding to d decimals. Modes: 0 truncate toward zero, 1 half away from
// zero, 2 away from zero; each with the tolerance of the room the double has
// left. d_p_round and f_p_round return 0, or -1 without an out pointer or
// when the value cannot hold d decimals; b_round and f_round then return the
// value unchanged. The f_ forms work at single precision.
int d_p_round(double* out, double x, int d, int mode);
double b_round(double x, int d, int mode);
double halfadj(double x, int d);
int f_p_round(double* out, double x, int d, int mode);
double f_round(double x, int d, int mode);

// Comparisons: -1, 0 or 1. double_cmp takes an explicit tolerance;
// al_double_cmp one that follows the precision left at the values' size.
int double_cmp(double a, double b, double tolerance);
int al_double_cmp(double a, double b);

// base to the power exp in 32-bit integers (wrapping); -1 for exp < 0.
int32_t lpow(int32_t base, int32_t exp);

// Text forms. Each writes at most size - 1 characters and a terminator and
// returns the length of the full text (as snprintf does); decimals or digits
// of -1 mean 6. The prt_ forms do not write the sign: *sign receives 1 for a
// negative nonzero value. AL_NUMTEXT_SIZE always suffices for f_format and
// prt_f.
enum : size_t { AL_NUMTEXT_SIZE = 352 };
int f_format(double x, char* buf, size_t size, int decimals);
int prt_f(double x, char* buf, size_t size, int decimals, int* sign);
int prt_e(double x, char* buf, size_t size, int decimals, char letter, int* sign);
int prt_g(double x, char* buf, size_t size, int digits, char letter, int* sign);
