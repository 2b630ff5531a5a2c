// Registry environments: an installation registered as the key
// "SOFTWARE\Kelo\<environment>" of the local machine (registry stand-in,
// platform/registry) holding its root ("KSE") and, below "Environment", its
// environment variables. Reading and writing values below the environment's
// key, copying and deleting keys, and the environment block with which a
// program of an environment is started. Results: 1 success, 0 failure,
// unless stated otherwise; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

// The local machine's root key (the only one the stand-in holds).
inline constexpr uint32_t REG_HKEY_LOCAL_MACHINE = 0x80000002u;

const char* GetKse();
void SetKse(const char* path);
const char* GetKseName();
void SetKseName(const char* name);
// Root from the program's own path ("<root>/bin/<program>").
void EnableKseFromPath();
// Forgets the cached root and name (tests).
void al_registry_forget();
char* GetKseForKseName(const char* name, char* buffer, size_t size);
char* GetKseNameForKse(const char* root, char* buffer, size_t size);
// In place: every backslash to a slash / every slash to a backslash.
char* unixname(char* text);
char* windowsname(char* text);
char* win32name(char* text);

int RegStringGetEx(const char* key, const char* subkey, const char* name, char* buffer, size_t size);
int RegStringSetEx(const char* key, const char* subkey, const char* name, const char* text);
int RegStringSetExEx2(uint32_t root, const char* path, const char* name, const void* data, size_t length,
                      uint32_t type);
int RegStringSetExEx(uint32_t root, const char* path, const char* name, const char* text);
int RegIntSetEx(const char* key, const char* subkey, const char* name, int32_t number);
int RegIntGetEx(const char* key, const char* subkey, const char* name, int32_t* number);
int RegMultiStringSetEx(const char* key, const char* subkey, const char* name, int count, const char* const* texts);
int RegMultiStringGetEx(const char* key, const char* subkey, const char* name, int* count, char** texts,
                        char* buffer, size_t size);
int RegStringGet(const char* subkey, const char* name, char* buffer, size_t size);
int RegStringSet(const char* subkey, const char* name, const char* text);
int RegIntGet(const char* subkey, const char* name, int32_t* number);
int RegIntSet(const char* subkey, const char* name, int32_t number);
int RegMultiStringGet(const char* subkey, const char* name, int* count, char** texts, char* buffer, size_t size);
int RegMultiStringSet(const char* subkey, const char* name, int count, const char* const* texts);
int RegDelKeloKey(const char* subkey);

int RegDelKey(uint32_t root, const char* path);
int RegDelKeloKeyEx(const char* key, const char* subkey);
int RegCopyKey(uint32_t root, const char* source, uint32_t root2, const char* target);

// callback(user, name, value): non-zero stops. lookup(user, name): a value
// or null.
using KseEnvCallback = int (*)(void* user, const char* name, const char* value);
using KseEnvLookup = const char* (*)(void* user, const char* name);
// 0 done, 1 stopped by the callback, 2 key missing, 3 expansion or
// enumeration error.
int EnumKseEnvironment(int with_root, const char* name, const char* root, KseEnvCallback callback,
                       KseEnvLookup lookup, void* user);
// 0, or -1 when the output had to be cut.
int ExpandEnvString(const char* text, char* out, size_t size, int with_root, const char* name, const char* root,
                    KseEnvLookup lookup, void* user);
// Environment blocks: "name=value\0...\0\0", sorted by name (case ignored).
char* CreateKseEnvBlock(const char* name, const char* root);
char* AddVarToKseEnvBlock(char* block, const char* name, const char* value);
const char* GetVarFromKseEnvBlock(const char* block, const char* name);
void FreeKseEnvBlock(char* block);
int QuoteString(const char* text, char* out, size_t size);
