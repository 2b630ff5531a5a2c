// Shared libraries: loading optional code (the in-process database driver,
// the Java bridge, the response-measurement library) by a name that an
// environment variable may override, along the program's search path;
// looking up symbols and unloading. ".dll" names of the settings become
// ".so" here.
//
// Search path, in this order: the first directory (sli_1st_libpath),
// "/usr/lib", the directories of PATH, of KSE_LIB_PATH, "$KSE/shlib", and
// the added directories (sli_addlibpath). The current directory is never
// searched: neither "." nor an empty or relative entry of a variable.
#pragma once

#include <cstdint>

// The library's handle, or null after logging "Load of shared library
// failed".
void* sli_open(const char* path, const char* variable);
// sli_open with logging switched off.
void* sli_access(const char* path, const char* variable);
void* sli_sym(void* handle, const char* name);
void* sli_trysym(void* handle, const char* name);
// dlclose's answer; 0 for a null handle.
int sli_close(void* handle);
void sli_1st_libpath(const char* directory);
void sli_addlibpath(const char* directory);
// PATH becomes the directory, ':' and the old value (the directory alone
// when PATH is empty).
void sli_addenvpath(const char* directory);
// The search path as text, entries separated by ';'.
const char* sli_search_path();
// The virtual machine's run-time debug word: 0x400 traces each candidate
// to standard error, 0x80000 each successful load.
void sli_set_debug(int32_t bits);
