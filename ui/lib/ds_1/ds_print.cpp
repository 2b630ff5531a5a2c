// The trace form of one attribute, written through DsMessage.
#include <cstdint>
#include <string>

#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {

// Characters as they are, control characters and 127 as "<%d>".
std::string shown(const unsigned char* p, int32_t n) {
  std::string out;
  // A count of 0 never reads p, so null data gives an empty text. A tab becomes <9>, a zero byte
  // <0>, and bytes from 128 up pass unchanged.
  for (int32_t k = 0; k < n; ++k) {
    if (p[k] < 32 || p[k] == 127)
      out += '<' + std::to_string(p[k]) + '>';
    else
      out += static_cast<char>(p[k]);
  }
  return out;
}

// DsMessage formats into 256 bytes: long values go out in pieces.
void message_text(const std::string& text) {
  // A text of 450 characters goes out as 200, 200 and 50; an empty one makes no call.
  for (size_t at = 0; at < text.size(); at += 200) DsMessage("%s", text.substr(at, 200).c_str());
}

int32_t be32(const unsigned char* p) {
  // Unsigned shifts keep a high first byte from overflowing: FF FF FF FE gives -2.
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// Menu data is a big-endian version and count, then the entries. Version 1 has a 4-byte level, a
// 4-byte id, a zero-terminated name and 4-byte flags; version 2 has 1 and 2 bytes, the name and 1
// byte. A version 2 entry 01 00 05 'A' 00 02 reads as level 1, id 5, name A, flags 2.
void print_menu_data(const unsigned char* p, int32_t n) {
  if (!p || n < 8) {
    DsMessage("\n\tBuffer too small!\n");
    return;
  }
  int32_t version = be32(p), count = be32(p + 4);
  DsMessage("\tVersion=%d, Count=%d\n", version, count);
  if (version != 1 && version != 2) {
    DsMessage("\tUnsuported version\n");
    return;
  }
  const unsigned char* at = p + 8;
  const unsigned char* end = p + n;
  int prefix = version == 1 ? 8 : 3, suffix = version == 1 ? 4 : 1;
  // The length checks in the loop stop a count larger than the data; a count of 0 or less prints
  // no entry.
  for (int32_t k = 0; k < count; ++k) {
    if (end - at < prefix) {
      DsMessage("\n\tBuffer too small!\n");
      return;
    }
    int32_t level = version == 1 ? be32(at) : at[0];
    int32_t id = version == 1 ? be32(at + 4) : ((at[1] << 8) | at[2]);
    const unsigned char* name = at + prefix;
    const unsigned char* z = name;
    while (z < end && *z) ++z;
    // The terminator test comes first, since z + 1 is a valid position only when one was found.
    if (z >= end || end - (z + 1) < suffix) {
      DsMessage("\n\tBuffer too small!\n");
      return;
    }
    int32_t flags = version == 1 ? be32(z + 1) : z[1];
    DsMessage("\t\tLevel=%02d, Id=%06d, Flags=%02d, Name=%s\n", level, id, flags,
              std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(z - name)).c_str());
    at = z + 1 + suffix;
  }
}

}  // namespace

void DsPrintSelectorArgument(const DsTdata* slot) {
  DsMessage(DS_ATTR, DsAttributeName(slot->id));
  const unsigned char* p = static_cast<const unsigned char*>(slot->data);
  // Null data counts as length 0 whatever the slot's size, so no case below reads through p.
  int32_t n = p ? slot->size : 0;
  switch (ds_attribute_type(slot->id)) {
    case DS_TYPE_INT:
      if (slot->id == DsNobjectType)
        DsMessage("(enum)\t=%s\n", DsObjectTypeName(slot->value));
      else
        DsMessage("(int)\t=%ld\n", static_cast<long>(slot->value));
      return;
    case DS_TYPE_LONG:
      DsMessage("(long)\t=%ld\n", static_cast<long>(slot->value));
      return;
    case DS_TYPE_STRING:
      DsMessage("(char *)(%d)=\"", n);
      message_text(shown(p, n));
      DsMessage("\"\n");
      return;
    case DS_TYPE_BLOCK:
      if (slot->id == DsNmenuData) {
        print_menu_data(p, n);
      } else if (n < 128) {
        DsMessage("(void *)(%d)=\"", n);
        message_text(shown(p, n));
        DsMessage("\"\n");
      } else {
        DsMessage("(void *) : size=%d\n", n);
      }
      return;
    case DS_TYPE_SHORTS: {
      std::string out = "(short *)=\"";
      // For the array types n counts elements, not bytes as for texts and blocks.
      for (int32_t k = 0; k < n; ++k) out += '<' + std::to_string(reinterpret_cast<const int16_t*>(p)[k]) + '>';
      message_text(out + "\"\n");
      return;
    }
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      std::string out = "(long *)=\"";
      for (int32_t k = 0; k < n; ++k) out += '<' + std::to_string(reinterpret_cast<const int32_t*>(p)[k]) + '>';
      message_text(out + "\"\n");
      return;
    }
    default:
      DsMessage("(void)\n");
      return;
  }
}
