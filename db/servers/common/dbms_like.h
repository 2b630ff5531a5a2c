// The query language's LIKE patterns in the SQL form the DBMS layers send:
// ".*" and "." become "%" and "_", "%" and "_" are escaped with "\", and
// the pattern is padded to its column's width.
#pragma once

#include <cstddef>

// Maps `pattern` into `dest` and pads it to `length` bytes: with "%" when
// the pattern ends in a wildcard, else with zero bytes (an escaped "%" is a
// literal and stays exact). A "*" after anything but ".", a "[" or "]", or
// a result longer than `length` opens a "LIKE Expr" message and gives -1
// with the driver's error 215; nothing is written past `length`.
int dbms_map_like(const char* pattern, char* dest, size_t length);
