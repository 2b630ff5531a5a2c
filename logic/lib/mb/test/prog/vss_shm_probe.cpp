// A process of its own for the shared-area tests of the text layer: with
// -link it attaches the installation's shared area first (as ntkshell
// does), then selects each locale named and prints what the tables say:
// every set's ranges, the locale's limits, and for sample codes of every
// range of the current set the VSS value, the external code back, the
// Unicode value and the VSS value of that. The line "shared N" gives
// VSSis_shared; everything else must be the same with and without an area.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "logic/lib/mb/vss.h"

namespace {

int report(int level, const char* text) {
  std::fprintf(stderr, "vss error %d: %s\n", level, text);
  return 0;
}

void show_locale(const char* name) {
  const int r = VSSsetlocale(name, report);
  const VssLocale* l = VSSget_locale();
  std::printf("locale %s: %d -> %s set %d flags %d factors %d %d limits", name, r, l->name, l->set_number, l->flags,
              l->internal_factor, l->database_factor);
  for (int k = 0; k < 8; ++k) std::printf(" %x/%x", l->vss_limits[k], l->ext_limits[k]);
  std::printf("\n");
  const VssCharSet* set = VSSget_setinfo(l->set_number);
  if (!set) return;
  for (uint16_t j = 0; j < set->nranges; ++j) {
    const VssRange& range = set->ranges[j];
    const uint32_t span = range.ext_high - range.ext_low;
    for (uint32_t ext : {range.ext_low, range.ext_low + span / 3, range.ext_low + span / 2, range.ext_high}) {
      const uint32_t v = VSSextwc2vsswc(ext);
      const uint16_t u = VSSvsswc2ucs2(v);
      std::printf("  %x -> %x -> %x u %04x -> %x\n", ext, v, VSSvsswc2extwc(v), u, VSSucs22vsswc(u));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  BaseInit(argv[0]);
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-link") == 0) {
    std::printf("link %d\n", link_shm());
    first = 2;
  }
  for (int k = first; k < argc; ++k) show_locale(argv[k]);
  std::printf("sets %d\n", VSSget_nsets());
  for (int k = 0; k < VSSget_nsets(); ++k) {
    const VssCharSet* s = VSSget_setinfo(k);
    std::printf("set %d %s (%s) win %d bidi %d ranges %d max %d\n", k, s->name, s->description, s->win_charset,
                s->bidi, s->nranges, s->max_ext_bytes);
    for (uint16_t j = 0; j < s->nranges; ++j) {
      const VssRange& r = s->ranges[j];
      std::printf("  %x-%x %x-%x %x-%x bytes %d font %d base %x kinds %d %d operands %x %x '%s' '%s'\n", r.ext_low,
                  r.ext_high, r.vss_low, r.vss_high, r.intr_low, r.intr_high, r.ext_bytes, r.font, r.base, r.in_kind,
                  r.out_kind, r.in_operand, r.out_operand, r.in_formula, r.out_formula);
    }
  }
  std::printf("shared %d\n", VSSis_shared());
  if (first == 2) unlink_shm();
  return 0;
}
