// Object reader of the compiler and the object tools: compiled objects and
// DLL objects read back into the compiler's symbol tables through the
// checksummed reads of the object format (kobj_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/kobj_format.h"

struct AlStream;
struct KicDll;
struct KicDomain;
struct kic_symbol;

// One object being read.
struct KicObject {
  ObjectHeader header{};
  uint32_t expected = 0;  // stored sum plus its own four bytes
  std::string name;       // as given
  std::string path;       // as the stream layer resolved it
  AlStream* stream = nullptr;
};

// 0 valid; -1 short read, wrong magic, relno or bytesheader; -2 path sum.
int check_object_header(KicObject* object, AlStream* stream, const char* name, const char* path);

// Callbacks of read_prototypes.
using KicFunctionCallback = kic_symbol* (*)(KicObject* object, KicDll* dll, const char* name, const KicDomain* domain,
                                            uint32_t flags, int min, int max, int number);
using KicArgumentCallback = kic_symbol* (*)(KicObject* object, kic_symbol* previous, const char* name,
                                            const KicDomain* domain, uint32_t flags, const char* text, int where_used,
                                            int ndims, const uint32_t* dims);
using KicAfterCallback = void (*)(kic_symbol* function);

// Reads section 0. 0, or -1 when its records are malformed (reported).
int read_prototypes(KicObject* object, KicDll* dll, KicFunctionCallback function, KicArgumentCallback argument,
                    KicAfterCallback after, KicAfterCallback each);
kic_symbol* prototype_function_symbol(KicObject* object, KicDll* dll, const char* name, const KicDomain* domain,
                                      uint32_t flags, int min, int max, int number);
kic_symbol* prototype_argument_symbol(KicObject* object, kic_symbol* previous, const char* name,
                                      const KicDomain* domain, uint32_t flags, const char* text, int where_used,
                                      int ndims, const uint32_t* dims);
void after_dll_prototype(kic_symbol* function);
// The checks a call list moved aside is run against when its prototype
// arrives from a DLL (installed by the type checks).
void kic_set_postponed_call_check(void (*check)(kic_symbol* function, struct KicCall* calls));

// Section readers (each reads its section whole).
void read_used_dlls(KicObject* object);
void read_object_code(KicObject* object);
void read_symtab(KicObject* object);
void read_funtab(KicObject* object);
void read_global_functions(KicObject* object);
void read_strings(KicObject* object);
void read_doubles(KicObject* object);
void read_domains(KicObject* object, std::vector<uint8_t>* raw = nullptr);
void read_idents(KicObject* object);
void read_descriptions(KicObject* object);
// The global description text of the object read last by read_descriptions
// (empty when it has none).
const std::string& kic_object_description();
void verify_object_checksum(KicObject* object, uint32_t running);

// The code section of the object read last.
const std::vector<uint8_t>& kic_object_code();

// The object named, read whole for the dump; the dump runs between the
// readers and the checksum test (a hook the dump installs).
void load_object_for_dump(const char* name);
void kic_set_dump_hook(void (*dump)(KicObject* object, const std::vector<uint8_t>& domains));

// Reads the prototypes of the next DLL of the DLL list not read yet and
// returns it; null when every DLL is read.
KicDll* load_next_dll();
