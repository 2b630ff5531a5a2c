// ISO 8859 single-byte tables: case partners, collation weights, white space
// and digits of the 256 byte values, with the comparisons built on them.
// Built-in contents are ISO 8859-1; a locale may replace them from
// "lib/nlsinf" table files.
#pragma once

int iso_islower(int c);
int iso_isupper(int c);
int iso_isspace(int c);
int iso_isdigit(int c);
int iso_toupper(int c);
int iso_tolower(int c);
int iso_weight(int c);
int iso_charcmp(int a, int b);

void set_iso_weight(int c, int weight);
void set_iso_lower(int c, int value);
void set_iso_upper(int c, int value);
void set_iso_space(int c, int on);
void set_iso_digit(int c, int on);

// Results are weight differences: negative, 0 or positive.
int iso_strcmp(const char* a, const char* b);
int iso_stricmp(const char* a, const char* b);
int iso_strncmp(const char* a, const char* b, int n);
int iso_strcmp_len(const char* a, const char* b, int la, int lb);
int iso_Strcmp(const char* a, const char* b, int la, int lb);
// iso_Strcmp of the two texts each cut at its first NUL within its length,
// as iso_Strcmp(a, b, strnlen(a, la), strnlen(b, lb)) gives it, in one pass.
int iso_Strcmp_nul(const char* a, const char* b, int la, int lb);
int iso_strcmp_ignore_space(const char* a, const char* b);
int iso_strncmp_ignore_space(const char* a, const char* b, int n);

// Restores the built-in tables and the space and digit sets.
void init_iso_defaults();
// Loads the tables of a locale from "lib/nlsinf" (see iso8859_load.cpp).
void init_iso(const char* locale_name);
// Reads one table file; `section` preselects a section (0 none, 1 shift,
// 2 sort, 3 space, 4 digit). Returns 0, or -1 when the file cannot be opened.
int read_iso_tables(const char* path, int section);
// Prints the five tables to the error output.
void print_iso_tables();
