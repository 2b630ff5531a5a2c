// Symbol flags: their trace text and the flags of data-dictionary types.
#include <cstdio>
#include <cstring>

#include "logic/lib/mb/vss_charset.h"
#include "logic/mir/mir/vm/vm_symbol.h"

using namespace symflags;

namespace {

struct FlagName {
  uint32_t bit;
  const char* name;
};

// The table's order is the order of the names in the text, whatever the bit values.
constexpr FlagName kFlagNames[] = {
    {LONG, "LONG"},       {DOUBLE, "DOUBLE"},       {STRING, "STRING"},         {POINTER, "POINTER"},
    {ARRAY, "ARRAY"},     {FIXED, "FIXED"},         {DD_NAME, "DD_NAME"},       {FUNCTION, "FUNCTION"},
    {EXTERN, "EXTERN"},   {BASED, "BASED"},         {COMMON, "COMMON"},         {COMBINED, "COMBINED"},
    {EXPR, "EXPR"},       {NOT_FIXED, "NOT_FIXED"}, {VSS_STRING, "VSS_STRING"}, {TABLE, "TABLE"},
    {EXT_SYM, "EXT_SYM"}, {STRIP_SYM, "STRIP_SYM"},
};

}  // namespace

// Each name is preceded by a bar, so LONG with ARRAY gives "|LONG|ARRAY". With `allocated` set,
// the TABLE bit reads ALLOCATED instead.
const char* sym_flag_text(uint32_t flags, char* buf, int size, bool allocated) {
  if (buf == nullptr || size <= 0) return "";
  buf[0] = '\0';
  size_t used = 0;
  for (const FlagName& f : kFlagNames) {
    if (!(flags & f.bit)) continue;
    const char* name = f.bit == TABLE && allocated ? "ALLOCATED" : f.name;
    int n = std::snprintf(buf + used, static_cast<size_t>(size) - used, "|%s", name);
    // snprintf returns the length it wanted, which reveals a cut. With size 8, "|LONG" uses 5 and
    // "|ARRAY" would reach 11, so the text is cut back to "|LONG".
    if (n < 0 || used + static_cast<size_t>(n) >= static_cast<size_t>(size)) {
      buf[used] = '\0';  // whole names only
      break;
    }
    used += static_cast<size_t>(n);
  }
  return buf;
}

uint32_t conv_to_symflag(int domain_type) {
  switch (domain_type) {
    case 4:
    case 5: return DOUBLE;
    case 6: return STRING;
    case 13: return COMBINED;
    // The result depends on the locale in force at the time of the call.
    case 14: return (VSSget_locale()->flags & VSS_LOC_SINGLEBYTE) ? STRING : (VSS_STRING | STRING);
    // The types from 1 to 14 without a case of their own are held as longs; 0 means no such type.
    default: return domain_type >= 1 && domain_type <= 14 ? LONG : 0;
  }
}

uint32_t symflag_of_column_type(int domain_type, bool array_column) {
  // DD_NAME is set even when the type is unknown and adds no kind bit.
  return conv_to_symflag(domain_type) | DD_NAME | (array_column ? ARRAY : 0);
}
