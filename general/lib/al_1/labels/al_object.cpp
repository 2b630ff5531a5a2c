// The class system of structured files: class records with inherited
// operation slots, the built-in classes Object, SizedObject, Class,
// FileHeader and SectionHeader, section kinds and loaded sections.
#include <climits>
#include <cstddef>
#include <cstring>

#include "general/lib/al_1/labels/al_structfile.h"
#include "general/lib/al_1/mem/al_alloc.h"

// Keeps a small run-time class system: objects point at a class record, which holds a size, a base
// and function slots. Class_New copies the base's slots when the class is made, so a slot set on
// the base later does not reach classes made earlier. Object_Initialize must run before Class_New
// is used elsewhere, since new records point at ClassClass; StructFile_Initialize runs it and then
// adds the two header classes.
Class* ObjectClass = nullptr;
Class* SizedObjectClass = nullptr;
Class* ClassClass = nullptr;
Class* FileHeaderClass = nullptr;
Class* SectionHeaderClass = nullptr;

namespace {

constexpr int kZeroTracked = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;  // 0x32

// Record size of a class without the ReadFromStream slot, and with it.
constexpr int32_t kPlainRecord = static_cast<int32_t>(offsetof(Class, ReadFromStream));
constexpr int32_t kHeaderRecord = static_cast<int32_t>(sizeof(Class));

int32_t object_size(Object* instance) { return instance->cls->instance_size; }
int32_t sized_object_size(Object* instance) { return reinterpret_cast<SizedObject*>(instance)->size; }

void* zalloc(size_t size) { return mal_allocater(static_cast<int32_t>(size), kZeroTracked, 0, nullptr); }

// Instances are laid out at a stride that keeps every one aligned.
int32_t stride_of(Class* cls) {
  // Sizes are rounded up: at an alignment of 16, an instance_size of 100 gives a stride of 112,
  // provided SectionHeader is no larger than 100.
  constexpr int32_t align = alignof(std::max_align_t);
  int32_t size = cls->instance_size < static_cast<int32_t>(sizeof(SectionHeader))
                     ? static_cast<int32_t>(sizeof(SectionHeader))
                     : cls->instance_size;
  return (size + align - 1) / align * align;
}

}  // namespace

void Object_Initialize() {
  if (ObjectClass) return;
  // The metaclass's own record is made first so that every record, its own
  // included, can point at it.
  ClassClass = static_cast<Class*>(zalloc(sizeof(Class)));
  ObjectClass = static_cast<Class*>(zalloc(sizeof(Class)));
  *ObjectClass = {ClassClass, kPlainRecord, nullptr, "Object", static_cast<int32_t>(sizeof(Object)), object_size,
                  nullptr};
  // The records refer to each other: Class_New needs the address of ClassClass, and ClassClass
  // needs SizedObjectClass as its base, so the contents of ClassClass are filled in last.
  SizedObjectClass = Class_New(kPlainRecord, ObjectClass, "SizedObject", static_cast<int32_t>(sizeof(SizedObject)));
  // Set before other classes derive from it, so they inherit the size stored in the object instead
  // of the one in its class.
  SizedObjectClass->GetSize = sized_object_size;
  *ClassClass = {ClassClass, kPlainRecord, SizedObjectClass, "Class", static_cast<int32_t>(sizeof(Class)),
                 sized_object_size, nullptr};
}

void StructFile_Initialize() {
  Object_Initialize();
  if (FileHeaderClass) return;
  // The base has no ReadFromStream slot to inherit, so the header classes set theirs by hand, and
  // classes derived from them can inherit it.
  FileHeaderClass = Class_New(kHeaderRecord, SizedObjectClass, "FileHeader", static_cast<int32_t>(sizeof(FileHeader)));
  FileHeaderClass->ReadFromStream = FileHeader_ReadFromStream;
  SectionHeaderClass =
      Class_New(kHeaderRecord, SizedObjectClass, "SectionHeader", static_cast<int32_t>(sizeof(SectionHeader)));
  SectionHeaderClass->ReadFromStream = SectionHeader_ReadFromStream;
}

int32_t Object_GetSize(Object* instance) { return instance->cls->GetSize(instance); }

Class* Class_New(int32_t record_size, Class* base, const char* name, int32_t instance_size) {
  if (record_size < kPlainRecord) record_size = kPlainRecord;
  // Records of derived kinds (section kinds) are larger than Class itself.
  auto* cls = static_cast<Class*>(zalloc(static_cast<size_t>(record_size) < sizeof(Class) ? sizeof(Class)
                                                                                            : static_cast<size_t>(record_size)));
  if (!cls) return nullptr;
  if (base) {
    // A new class inherits every operation slot its base has.
    cls->GetSize = base->GetSize;
    if (base->size >= kHeaderRecord && record_size >= kHeaderRecord) cls->ReadFromStream = base->ReadFromStream;
  }
  cls->cls = ClassClass;
  // Keeps the record size asked for, not the possibly larger allocation, since it also tells
  // whether the ReadFromStream slot counts. name is stored as a pointer and must outlive the
  // class.
  cls->size = record_size;
  cls->base = base;
  cls->name = name;
  cls->instance_size = instance_size;
  return cls;
}

FileHeader* DerivedFileHeader_New(Class* file_header_class) {
  auto* header = static_cast<FileHeader*>(zalloc(static_cast<size_t>(file_header_class->instance_size)));
  if (!header) return nullptr;
  header->cls = file_header_class;
  header->size = file_header_class->instance_size;
  return header;
}

SectionHeader* DerivedSectionHeader_NewArray(Class* section_header_class, int32_t count) {
  if (count <= 0) return nullptr;
  // Elements lie stride bytes apart, not sizeof(SectionHeader), so they must be reached through
  // SectionHeader_At and not by indexing the pointer.
  int32_t stride = stride_of(section_header_class);
  auto* bytes = static_cast<unsigned char*>(zalloc(static_cast<size_t>(stride) * static_cast<size_t>(count)));
  if (!bytes) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    auto* section = reinterpret_cast<SectionHeader*>(bytes + static_cast<size_t>(i) * static_cast<size_t>(stride));
    section->cls = section_header_class;
    section->size = section_header_class->instance_size;
  }
  return reinterpret_cast<SectionHeader*>(bytes);
}

SectionHeader* SectionHeader_At(FileHeader* header, int32_t index) {
  // The class of the first element gives the stride for the whole array; the caller keeps index
  // within it.
  Class* cls = header->sections ? header->sections->cls : SectionHeaderClass;
  auto* bytes = reinterpret_cast<unsigned char*>(header->sections);
  return reinterpret_cast<SectionHeader*>(bytes + static_cast<size_t>(index) * static_cast<size_t>(stride_of(cls)));
}

DataSectionClass* DataSectionClass_New(const char* name, const char* tag) {
  Object_Initialize();
  // ClassClass as base gives the kind sized_object_size, so its sections report their own length.
  // ClassClass has no ReadFromStream slot to pass on, so that one stays null.
  auto* kind = reinterpret_cast<DataSectionClass*>(
      Class_New(static_cast<int32_t>(sizeof(DataSectionClass)), ClassClass, name, 11));
  if (!kind) return nullptr;
  // tag must point at four readable bytes; no terminator is needed.
  memcpy(kind->tag, tag, 4);
  return kind;
}

DataSection* DataSection_New(DataSectionClass* kind) {
  uint32_t data = kind->section ? kind->section->data_size : 0;
  size_t total = offsetof(DataSection, bytes) + data;
  // total goes into a 32-bit size field and a 32-bit allocation size, so larger sections are
  // refused. A kind with no section header gets a section without data bytes.
  if (total > INT32_MAX) return nullptr;
  auto* section = static_cast<DataSection*>(zalloc(total));
  if (!section) return nullptr;
  section->cls = &kind->base;
  section->size = static_cast<int32_t>(total);
  return section;
}
