// Object reader of the compiler and the object tools: compiled objects and
// DLL objects read back into the compiler's symbol tables, with the running
// checksum of the object-reading primitives.
#pragma once

struct KicDll;

// Reads the prototypes of the next DLL of the DLL list not read yet; null
// when every DLL is read.
KicDll* load_next_dll();
