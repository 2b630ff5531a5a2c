// Structured files: a small class system and a generic reader for binary
// files made of a file header, a table of section headers and the sections'
// data. The label index files are such files; the reader maps their sections
// to the section kinds the caller expects, loads the data of every expected
// section, or reads single items of a section straight from the file.
//
// File layout (numbers big-endian):
//   offset  size               field
//   0       2                  magic, checked by the derived header class
//   2       1                  file header size (at least what its class reads)
//   3       1                  number of sections
//   4       1                  section header size (at least 14)
//   5       header size - 5    fields of the derived header class, then skipped
// then one section header per section, each section-header-size bytes:
//   0       4                  tag, four characters
//   4       4                  item count
//   8       2                  item size in bytes
//   10      4                  data size in bytes
// then the data of every section in header order, each exactly its data
// size long; the file ends after the last section's data.
//
// Every size, count and offset read from a file is checked before use: a
// header smaller than its class reads, a section past the end of the file,
// or an item past its section is refused (null or -1), never read.
#pragma once

#include <cstdint>

struct AlStream;
struct Class;

// Operation slots of a class record.
struct Object;
using GetSizeOp = int32_t (*)(Object* instance);
using ReadFromStreamOp = int32_t (*)(Object* instance, AlStream* stream);  // bytes read or -1

struct Object {
  Class* cls;
};

struct SizedObject {
  Class* cls;
  int32_t size;  // the object's own size in bytes
};

// A class record; itself an instance of the metaclass Class. A class whose
// record size does not reach the ReadFromStream slot has no such operation.
struct Class {
  Class* cls;                       // the metaclass
  int32_t size;                     // size of the class record in bytes
  Class* base;                      // base class or null
  const char* name;                 // class name
  int32_t instance_size;            // size of an instance in bytes
  GetSizeOp GetSize;                // operation slots, copied from the base
  ReadFromStreamOp ReadFromStream;  // header classes only
};

struct SectionHeader;

// A section kind: a class whose instances are loaded sections. Behind the
// operation slots it holds the section's tag and the section header of the
// current file found for it.
struct DataSectionClass {
  Class base;
  char tag[4];
  SectionHeader* section;  // null until found
};

struct FileHeader {
  Class* cls;
  int32_t size;
  SectionHeader* sections;         // the section header array, file order
  SectionHeader** found_sections;  // per expected kind, in the kinds' order
  char magic[2];
  uint8_t header_size;          // file header size in bytes
  uint8_t section_count;        // number of sections
  uint8_t section_header_size;  // section header size in bytes
};

struct SectionHeader {
  Class* cls;
  int32_t size;
  char tag[4];
  uint32_t item_count;
  uint16_t item_size;
  uint32_t data_size;
  int64_t data_offset;      // of the section's data in the file (computed)
  DataSectionClass* kind;   // null for a section nobody expects
  struct DataSection* data; // loaded data or null
};

// A loaded section: its kind, its total size, then the section's bytes.
struct DataSection {
  Class* cls;
  int32_t size;
  unsigned char bytes[1];  // data size bytes
};

// What the reader is given.
struct StructuredFileDescription {
  Class* file_header_class;
  Class* section_header_class;
  uint8_t kind_count;
  DataSectionClass** kinds;
  AlStream* stream;
};

// The built-in classes, made once by Object_Initialize (or
// StructFile_Initialize, which calls it).
extern Class* ObjectClass;
extern Class* SizedObjectClass;
extern Class* ClassClass;
extern Class* FileHeaderClass;
extern Class* SectionHeaderClass;

void Object_Initialize();
void StructFile_Initialize();

// Instances and classes. All allocations are zero-filled tracked blocks of
// the default pool; free them with mal_free.
int32_t Object_GetSize(Object* instance);  // through the class's GetSize
Class* Class_New(int32_t record_size, Class* base, const char* name, int32_t instance_size);
FileHeader* DerivedFileHeader_New(Class* file_header_class);
SectionHeader* DerivedSectionHeader_NewArray(Class* section_header_class, int32_t count);
// The i-th header of an array made by DerivedSectionHeader_NewArray.
SectionHeader* SectionHeader_At(FileHeader* header, int32_t index);
DataSectionClass* DataSectionClass_New(const char* name, const char* tag);
DataSection* DataSection_New(DataSectionClass* kind);

int32_t DataSection_ReadFromStream(DataSection* section, AlStream* stream);
int32_t FileHeader_ReadFromStream(Object* header, AlStream* stream);     // 5 or -1
int32_t SectionHeader_ReadFromStream(Object* header, AlStream* stream);  // 14 or -1

// The file header with its section headers, or null. Faults go to the
// standard error:
//   "unexpected small file header size %d\n"
//   "unexpected small section header size %d\n"
//   "Section \"%4s\" (\"%s\") found twice\n"
//   "Section \"%.4s\" ends past the end of the file\n"
FileHeader* FileHeader_ReadHeadersFromStream(StructuredFileDescription* description);
// The same with the data of every expected section loaded; the stream must
// end after the last section's data.
FileHeader* FileHeader_ReadStructuredFileFromStream(StructuredFileDescription* description);
// Reads length bytes at offset inside the section, straight from the stream:
// the bytes read, or -1 when the bytes lie outside the section or the
// position cannot be reached.
int32_t SectionHeader_ReadItem(SectionHeader* section, void* destination, int64_t offset, int32_t length,
                               AlStream* stream);

// Frees every section's loaded data and section kind, the section header
// array and the found-section array; the header itself stays for the caller
// to free.
void FileHeader_Destructor(FileHeader* header);
void SectionHeader_Destructor(SectionHeader* section);
