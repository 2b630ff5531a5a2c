// Argument lists, and the attribute value copy from a reply or the current
// event into variables and list entries. A process's lists are numbered
// from 1; each holds entries keyed by attribute id (23 buckets).
#pragma once

#include <cstdint>
#include <cstring>
#include <forward_list>
#include <string>
#include <vector>

#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_types.h"
#include "ui/lib/ds_1/ds_vocab.h"

struct Symbol;
struct DsEventAttributes;
struct DsHashTable;

// Kinds of an entry's value: the value variable's kind flags when added.
enum : int32_t {
  DS_ARG_LONG = 0x1,
  DS_ARG_DOUBLE = 0x2,
  DS_ARG_STRING = 0x4,
  DS_ARG_POINTER = 0x8,
  DS_ARG_ARRAY = 0x10,
  DS_ARG_INLINE = 32,  // room for text or array data in the entry itself, its zero byte included
};

struct AttributeArgEntry {
  int32_t attribute;
  int32_t kind;
  int32_t size;       // bytes of the stored value; -1 for a reference to a variable
  int32_t length;     // declared length of the variable (array: its columns in the high half)
  int32_t reference;  // 1 a variable (`value.symbol`), 2 an address (`value.address`)
  union {
    int32_t number;
    char bytes[DS_ARG_INLINE];
    char* data;  // size >= DS_ARG_INLINE: an allocated copy
    Symbol* symbol;
    int32_t* address;
  } value;
  AttributeArgEntry* next;
  AttributeArgEntry* prev;
};

struct AttributeArgList {
  int32_t number;
  DsHashTable* entries;
  // The entries in the order a walk over `entries` gives them, which is the
  // order they go into a request, with their attributes' data types: built
  // anew when the table has changed since (its `changes` count).
  struct Ordered {
    const AttributeArgEntry* entry;
    int type;
  };
  std::vector<Ordered> ordered;
  const DsHashTable* ordered_table = nullptr;
  uint32_t ordered_changes = 0;
  // The attributes a value request takes from the list, as slots and
  // encoded bytes, for a list whose entries hold their values (no
  // references, every type sendable, at most 10 texts): built anew when the
  // table, an entry's value or the text mode changed since. A copy (or a
  // move) is empty and is built anew when used: `prepared` points into the
  // cache it was built in.
  struct Cached {
    Cached() = default;
    Cached(const Cached&) {}
    // Empties it, whatever the other holds (every field below).
    Cached& operator=(const Cached&) {
      usable = utf8 = false;
      texts = 0;
      table = nullptr;
      changes = writes = filled = 0;
      slots.clear();
      std::memset(ids, 0, sizeof ids);
      bytes.clear();
      size = 0;
      prepared = {};
      return *this;
    }
    bool usable = false;
    bool utf8 = false;
    int32_t texts = 0;  // text attributes among the slots
    const DsHashTable* table = nullptr;
    uint32_t changes = 0;
    uint32_t writes = 0;  // ds_arglist_entry_writes when built
    std::vector<DsTdata> slots;
    uint32_t filled = 0;  // bit k: the bytes do not give slots[k] (a block or an array)
    uint8_t ids[ds_attr_mask_size] = {};  // the bit set of their ids
    // Encoded, zero bytes after them up to a multiple of 8 and to at least
    // DS_PREPARED_MIN_BYTES in all.
    std::vector<unsigned char> bytes;
    int32_t size = 0;  // the encoded bytes without those
    // The above as a request takes them (ds_request_append).
    DsPreparedAttributes prepared = {};
  } cached;
};
// Counts every change of an entry's stored value (the cached attributes of
// the lists are taken anew after one).
extern uint32_t ds_arglist_entry_writes;

// The list of a process, or null.
AttributeArgList* ds_find_arglist(int32_t pid, int32_t number);
// The stored bytes of an entry (text or array data).
const char* ds_entry_data(const AttributeArgEntry* entry);

// Where an attribute value copy reads from: the process's reply, or an
// event's attribute block when `block` is set.
struct DsAttrSource {
  int32_t pid;
  DsEventAttributes* block;
};

// The copy into a variable: 4 for numbers, 1 for texts, bytes for blocks,
// longs (6) or pairs (8) for arrays; -1 when the attribute is absent or the
// variable does not fit.
int32_t ds_copy_attribute(const DsAttrSource& source, int id, Symbol* target);
// The copy into a list entry (its storage, its variable or its address).
int32_t ds_copy_attribute_to_entry(const DsAttrSource& source, AttributeArgEntry* entry);

// The entries of a list as request attributes (values, or placeholders
// for a get request). Texts and widened data are kept in `keep` until the
// request is sent. False after a run-time error.
// Lists keep their elements in place and allocate nothing until used.
struct DsRequestKeep {
  std::forward_list<std::string> texts;            // text copies
  int32_t text_count = 0;  // text attributes set so far
};
bool ds_arglist_to_request(AttributeArgList* list, bool placeholders, DsRequestKeep* keep);
// The same by a walk over the hash table itself, without the kept order or
// the cached attributes: the reference both are checked against.
bool ds_arglist_to_request_walked(AttributeArgList* list, bool placeholders, DsRequestKeep* keep);
