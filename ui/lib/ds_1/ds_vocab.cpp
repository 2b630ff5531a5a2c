// The vocabulary tables built from the lists of ds_vocab_rows.h, their
// checks and lookups, and the protocol texts.
#include "ui/lib/ds_1/ds_vocab.h"

#include <cstring>

#include "general/lib/al_1/stream/al_txtfile.h"
#include "ui/lib/ds_1/ds_error.h"

namespace {
// Turns the vocabulary lists into constant tables indexed by protocol number and answers lookups
// from them. The checks confirm that each row's number equals its index, which the lookups rely on
// when they index directly after a range test; the attribute check also clears the two shared bit
// sets. The protocol texts are separate: each keyword is a global pointer that starts at its
// default, and one array of rows ties keyword, pointer and default together for loading, dumping
// and reverse lookup. Two static variables remember whether the defaults are set and which
// language was loaded last.
const char* const ds_source_file = "ui/lib/ds_1/ds_vocab.cpp";

// Every list counts its rows, and each row's number is checked against its
// position here at compile time as well as by the checks at connection.
#define DS_COUNT_ROW(...) +1
// Each row expands to +1, so the sum is the row count. A row added without raising its DS_NUM_
// constant stops the build here.
static_assert(0 DS_MESSAGE_TYPES(DS_COUNT_ROW) == DS_NUM_MESSAGE_TYPES);
static_assert(0 DS_OBJECT_CLASSES(DS_COUNT_ROW) == DS_NUM_OBJECT_CLASSES);
static_assert(0 DS_GPART_KINDS(DS_COUNT_ROW) == DS_NUM_GPART_KINDS);
static_assert(0 DS_ATTRIBUTES(DS_COUNT_ROW) == DS_NUM_ATTRIBUTES);
// Starts at 1 because the event list begins at type 1 and ds_mask_table puts a filler row at index
// 0: 1 + 37 rows = 38.
static_assert(1 DS_EVENT_TYPES(DS_COUNT_ROW) == DS_NUM_EVENT_TYPES);
static_assert(0 DS_TEXTS(DS_COUNT_ROW) == DS_NUM_TEXTS);
#undef DS_COUNT_ROW
// The bit sets are exactly full: 46 bytes hold 368 bits for ids 0 to 367. One more attribute needs
// a 47th byte.
static_assert(ds_attr_mask_size * 8 >= DS_NUM_ATTRIBUTES);
}  // namespace

#define DS_NAMED_ROW(number, name) {number, #name},
// The name is stringized from the list, so the enumerator and its printed name cannot drift apart:
// X(7, DrawCPrim) becomes {7, "DrawCPrim"}.
const DsNamedRow ds_message_table[DS_NUM_MESSAGE_TYPES] = {DS_MESSAGE_TYPES(DS_NAMED_ROW)};
const DsNamedRow ds_object_table[DS_NUM_OBJECT_CLASSES] = {DS_OBJECT_CLASSES(DS_NAMED_ROW)};
const DsNamedRow ds_gpart_table[DS_NUM_GPART_KINDS] = {DS_GPART_KINDS(DS_NAMED_ROW)};
#undef DS_NAMED_ROW
#define DS_ATTRIBUTE_ROW(id, type, name) {id, type, #name},
const DsAttributeRow ds_attribute_table[DS_NUM_ATTRIBUTES] = {DS_ATTRIBUTES(DS_ATTRIBUTE_ROW)};
#undef DS_ATTRIBUTE_ROW
#define DS_EVENT_ROW(type, name, mask, mask_name) {type, #name, mask, #mask_name},
// The filler row for type 0 keeps index equal to type. Without it type 1 would sit at index 0 and
// ds_check_event_rows would fail at once.
const DsEventRow ds_mask_table[DS_NUM_EVENT_TYPES] = {
    {0, "unknown event type 0", 0, "DsNnoEventMask"}, DS_EVENT_TYPES(DS_EVENT_ROW)};
#undef DS_EVENT_ROW

// Id n is bit n & 7 of byte n >> 3, so id 43 is bit 3 of byte 5. There is one set for reading and
// one for writing in the whole program, so each can track only one message at a time.
uint8_t ds_attr_read_mask[ds_attr_mask_size];
uint8_t ds_attr_write_mask[ds_attr_mask_size];

// Clears the full 46 bytes whatever the caller passes, so the array must be at least that long.
void ds_mask_clear(uint8_t* mask) { std::memset(mask, 0, ds_attr_mask_size); }

namespace {
// Returns false so that a check can report and fail in a single return statement.
bool table_corrupt() {
  DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
  return false;
}
}  // namespace

// Stops at the first row out of place, so a bad table gives one report. With rows 3 and 4 swapped
// it fails at k = 3, where the number is 4. A count of 0 passes.
bool ds_check_named_rows(const DsNamedRow* rows, int count) {
  for (int k = 0; k < count; ++k)
    if (rows[k].number != k) return table_corrupt();
  return true;
}

bool ds_check_attribute_rows(const DsAttributeRow* rows, int count) {
  for (int k = 0; k < count; ++k)
    if (rows[k].id != k) return table_corrupt();
  return true;
}

// Expects the filler row too: the rows must start at type 0, not at the list's first type, 1.
bool ds_check_event_rows(const DsEventRow* rows, int count) {
  for (int k = 0; k < count; ++k)
    if (rows[k].type != k) return table_corrupt();
  return true;
}

bool DsCheckMessageTypeTable() { return ds_check_named_rows(ds_message_table, DS_NUM_MESSAGE_TYPES); }
bool DsCheckObjectTypeTable() { return ds_check_named_rows(ds_object_table, DS_NUM_OBJECT_CLASSES); }
bool DsCheckEventTypeTable() { return ds_check_event_rows(ds_mask_table, DS_NUM_EVENT_TYPES); }
// The bit sets are cleared only after the table has passed; on a mismatch they keep their bits.
bool DsCheckAttributeTypeTable() {
  if (!ds_check_attribute_rows(ds_attribute_table, DS_NUM_ATTRIBUTES)) return false;
  ds_mask_clear(ds_attr_read_mask);
  ds_mask_clear(ds_attr_write_mask);
  return true;
}

// Type 0 is a real message, InitServer, so the range starts at 0 here, unlike the class and
// attribute lookups. The result is never null and need not be freed.
const char* DsMessageName(int type) {
  if (type >= 0 && type < DS_NUM_MESSAGE_TYPES) return ds_message_table[type].name;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNMESS, type);
  return "unknown message type";
}

// Class 0, DsCtypeless, is reported as unknown here although DsIsObject accepts it. Test with
// DsIsObject first only if 0 is handled separately.
const char* DsObjectTypeName(int object_class) {
  if (object_class >= 1 && object_class < DS_NUM_OBJECT_CLASSES) return ds_object_table[object_class].name;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNOBJ, object_class);
  return "unknown object type";
}

bool DsIsObject(int object_class) { return object_class >= 0 && object_class < DS_NUM_OBJECT_CLASSES; }

// What a kind means depends on the class that holds it: kind 1 is "DsCgpText" in a DsCgwindow,
// "DsCaccelerator" in a DsCacceleratorTable and "DsClistBoxItem" in a DsClistBox. An unmatched
// pair gives the fallback text without a report.
const char* DsSubObjectTypeName(int object_class, int kind) {
  switch (object_class) {
    case DsCgwindow:
      if (kind >= 0 && kind < DS_NUM_GPART_KINDS) return ds_gpart_table[kind].name;
      break;
    case DsCbarMenu:
    case DsCpopupMenu:
    case DsCpulldownMenu:
      // Menu items use object class numbers as their kinds (9, 14 and 36), so the name comes from
      // the object table.
      if (kind == DsCcascadeButton || kind == DsCmenuButton || kind == DsCmenuCheckBox)
        return ds_object_table[kind].name;
      break;
    case DsCacceleratorTable:
      if (kind == 1) return "DsCaccelerator";
      break;
    case DsCspeedBar:
      if (kind == DsCspeedBarButton) return "DsCspeedBarButton";
      break;
    case DsClistBox:
    case DsCcomBox:
    case DsCdDComBox:
    case DsCdDListBox:
      if (kind == 1) return "DsClistBoxItem";
      break;
    default:
      break;
  }
  return "unknown subobject type";
}

// Id 0 marks an empty slot, so it is treated as unknown although the table has a row for it.
const char* DsAttributeName(int id) {
  if (id >= 1 && id < DS_NUM_ATTRIBUTES) return ds_attribute_table[id].name;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNATTR, id);
  return "unknown attribute type";
}

int DsDataTypeOfAttribute(int id) {
  if (id >= 1 && id < DS_NUM_ATTRIBUTES) return ds_attribute_table[id].type;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNATTR, id);
  return 0;
}

namespace {
// Shared range test of the three event lookups. Type 0 passes and yields the filler row; anything
// outside 0 to 37 is reported and gives null, which each caller turns into its own fallback.
const DsEventRow* event_row(int type) {
  if (type >= 0 && type < DS_NUM_EVENT_TYPES) return &ds_mask_table[type];
  DS_REPORT(DS_SEVERITY_ERROR, DS_EVTTABLECORRUPT);
  return nullptr;
}
}  // namespace

const char* DsEventTypeName(int type) {
  const DsEventRow* row = event_row(type);
  return row ? row->name : "unknown event type";
}
const char* DsEventMaskName(int type) {
  const DsEventRow* row = event_row(type);
  return row ? row->mask_name : "unknown event mask";
}
// A result of 0 does not prove the type is unknown: valid types such as 13, DsNoptionSelect, have
// no mask bit either.
uint32_t DsEventMask(int type) {
  const DsEventRow* row = event_row(type);
  return row ? row->mask : 0;
}
// The count includes type 0, so the highest valid type is one less, 37.
int DsGetNumEventTypes() { return DS_NUM_EVENT_TYPES; }

// Slots must be filled from the front without gaps. With ids 3, 5, 0, 7 and a count of 4, looking
// for 5 gives 1, but looking for 7 gives -1 because the search ends at the empty third slot. A
// count above DS_MAX_ATTRIBUTES is cut to 32, so the array is not overrun.
int DsOffsetInMessage(const DsTdata* slots, int id, int count) {
  for (int k = 0; k < count && k < DS_MAX_ATTRIBUTES; ++k) {
    // This test comes before the match, so a search for id 0 returns -1 rather than the first
    // empty slot.
    if (slots[k].id == 0) break;
    if (slots[k].id == id) return k;
  }
  return -1;
}

// Protocol texts.
#define DS_DEFINE_TEXT(keyword, text) const char* keyword = text;
// The pointers are initialized with constants, so the texts can be used before any of the DsInit
// functions has run.
DS_TEXTS(DS_DEFINE_TEXT)
#undef DS_DEFINE_TEXT

namespace {
#define DS_TEXT_ROW(keyword, text) {#keyword, &keyword, text},
// Each row holds the address of its variable, so code that walks the array can replace the text
// that the rest of the program sees. The extra last row, all null, ends the walk in DsKeyword and
// must stay last.
AlTextRow text_rows[DS_NUM_TEXTS + 1] = {DS_TEXTS(DS_TEXT_ROW){nullptr, nullptr, nullptr}};
#undef DS_TEXT_ROW
bool defaults_loaded = false;
// Starts at -1 so that the first call with a language number of 0 or more is not taken for a
// repeat.
int language_loaded = -1;
}  // namespace

// Compares pointers, not characters, so pass the variable's current value: a copy of the text is
// not found, nor is a pointer kept from before the variable was given another text.
const char* DsKeyword(const char* text) {
  if (!text) return nullptr;
  for (const AlTextRow* row = text_rows; row->name; ++row)
    if (*row->var == text) return row->name;
  return nullptr;
}

// Does its work once. Later calls return at once, so they cannot put the defaults back over a
// language that was loaded in the meantime.
void DsInitDefaultText() {
  if (defaults_loaded) return;
  init_text_array(text_rows);
  defaults_loaded = true;
}

// The defaults are set before the language's file is read, since the file's texts are meant to
// replace them. When switching from one language to another, DsInitDefaultText does nothing and
// only the file is read.
void DsInitText(int language) {
  if (language == language_loaded) return;
  DsInitDefaultText();
  read_text_file(text_rows, "ds", language);
  language_loaded = language;
}

void DsDumpDefaultText() { dump_text(text_rows); }
