// The 16-bit checksum of file names and the object part of object paths.
#pragma once

#include <cstdint>

// Fletcher's 16-bit checksum.
uint16_t fsum16(const void* bytes, int32_t length);
// fsum16 of the object part of the name, or of the whole name without one.
uint16_t fname_sum(const char* name);
// The object part of a path: its start and length; false when there is none.
bool fname_objectpart(const char* name, const char** part, int32_t* length);

struct FnameObject {
  char code[5];   // characters 2 to 5 of the object part (4 bytes, terminated)
  char kind;      // its 6th character
  char name[45];  // the file part from its 5th character on, at most 44
};

// A static record (overwritten by the next call), or null when the path is
// not an object path.
const FnameObject* fname_getobjectname(const char* path);
