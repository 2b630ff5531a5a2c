// The display protocol's vocabulary: message types, object classes,
// graphic-part kinds, attributes, event types and masks by number and name,
// their checks and lookups, and the protocol texts with their keywords.
// Code names protocol things only through these enums and tables.
#pragma once

#include <cstdint>

#include "ui/lib/ds_1/ds_types.h"
#include "ui/lib/ds_1/ds_vocab_rows.h"

#define DS_ENUM_ROW(number, name) name = number,
#define DS_ENUM_ATTR(id, type, name) name = id,
#define DS_ENUM_EVENT(type, name, mask, mask_name) name = type,
enum DsMessageType : int { DS_MESSAGE_TYPES(DS_ENUM_ROW) };
enum DsObjectClass : int { DS_OBJECT_CLASSES(DS_ENUM_ROW) };
enum DsGpartKind : int { DS_GPART_KINDS(DS_ENUM_ROW) };
enum DsAttributeId : int { DS_ATTRIBUTES(DS_ENUM_ATTR) };
enum DsEventType : int { DS_EVENT_TYPES(DS_ENUM_EVENT) };
#undef DS_ENUM_ROW
#undef DS_ENUM_ATTR
#undef DS_ENUM_EVENT

enum : int {
  DS_NUM_MESSAGE_TYPES = 43,
  DS_NUM_OBJECT_CLASSES = 65,
  DS_NUM_GPART_KINDS = 13,
  DS_NUM_ATTRIBUTES = 368,
  DS_NUM_EVENT_TYPES = 38,
  DS_NUM_TEXTS = 65,
  ds_attr_mask_size = 46,  // bytes of an attribute bit set
};

// Table rows as the checks see them.
struct DsNamedRow {
  int number;
  const char* name;
};
struct DsAttributeRow {
  int id;
  int type;
  const char* name;
};
struct DsEventRow {
  int type;
  const char* name;
  uint32_t mask;
  const char* mask_name;
};
extern const DsNamedRow ds_message_table[DS_NUM_MESSAGE_TYPES];
extern const DsNamedRow ds_object_table[DS_NUM_OBJECT_CLASSES];
extern const DsNamedRow ds_gpart_table[DS_NUM_GPART_KINDS];
extern const DsAttributeRow ds_attribute_table[DS_NUM_ATTRIBUTES];
extern const DsEventRow ds_mask_table[DS_NUM_EVENT_TYPES];

// Checks that every row's number is its position; on a mismatch reports
// "Internal error\n" and returns false. The attribute check also sets up
// the two attribute bit sets, cleared.
bool DsCheckMessageTypeTable();
bool DsCheckAttributeTypeTable();
bool DsCheckObjectTypeTable();
bool DsCheckEventTypeTable();
// The same checks over any rows (the tests move a row).
bool ds_check_named_rows(const DsNamedRow* rows, int count);
bool ds_check_attribute_rows(const DsAttributeRow* rows, int count);
bool ds_check_event_rows(const DsEventRow* rows, int count);

// The attribute ids already read in the message being read, and those
// already set in the pending request: one bit per id.
extern uint8_t ds_attr_read_mask[ds_attr_mask_size];
extern uint8_t ds_attr_write_mask[ds_attr_mask_size];
inline bool ds_mask_test(const uint8_t* mask, int id) {
  return id >= 0 && id < DS_NUM_ATTRIBUTES && (mask[id >> 3] & (1u << (id & 7)));
}
inline void ds_mask_set(uint8_t* mask, int id) {
  if (id >= 0 && id < DS_NUM_ATTRIBUTES) mask[id >> 3] |= uint8_t(1u << (id & 7));
}
void ds_mask_clear(uint8_t* mask);

// Lookups. Out-of-range numbers are reported and give the fallback texts
// ("unknown message type", ...) or 0.
const char* DsMessageName(int type);
const char* DsObjectTypeName(int object_class);
const char* DsSubObjectTypeName(int object_class, int kind);
bool DsIsObject(int object_class);
const char* DsAttributeName(int id);
int DsDataTypeOfAttribute(int id);
const char* DsEventTypeName(int type);
const char* DsEventMaskName(int type);
uint32_t DsEventMask(int type);
int DsGetNumEventTypes();
// Position of the first of the first `count` slots that holds `id`; the
// search stops at an empty slot. -1 when absent.
int DsOffsetInMessage(const DsTdata* slots, int id, int count);
// The data type of an id without any report (0 for ids out of range).
inline int ds_attribute_type(int id);

// Protocol texts: one variable per keyword, holding the default text until
// a language's text set "ds" replaces it.
#define DS_DECLARE_TEXT(keyword, text) extern const char* keyword;
DS_TEXTS(DS_DECLARE_TEXT)
#undef DS_DECLARE_TEXT

// The keyword of a text held by one of the variables (compared by identity),
// or null.
const char* DsKeyword(const char* text);
void DsInitDefaultText();
// Loads the text set "ds" of a language, unless it was the one loaded last.
void DsInitText(int language);
void DsDumpDefaultText();

// The data types alone, known at compile time, so that a request built
// with a constant id needs no lookup.
#define DS_ATTRIBUTE_TYPE(id, type, name) type,
inline constexpr uint8_t ds_attribute_types[DS_NUM_ATTRIBUTES] = {DS_ATTRIBUTES(DS_ATTRIBUTE_TYPE)};
#undef DS_ATTRIBUTE_TYPE
inline int ds_attribute_type(int id) { return id > 0 && id < DS_NUM_ATTRIBUTES ? ds_attribute_types[id] : 0; }
