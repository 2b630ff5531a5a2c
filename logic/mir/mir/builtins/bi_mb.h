// Multibyte text built-ins: display widths and positions, conversions of VSS
// text from and to external code pages, UCS-2 and UTF-8, cleaning, reversal
// for display, and the locales, character sets and characters of the text
// layer.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The built-ins by name: mb.width, mb.localename$, mb.vss.clean$,
// mb.ext.clean$, mb.import$, mb.export$, mb.import.raw, mb.export.raw,
// uni.import, uni.export, utf8.import, utf8.export, mb.strpos, mb.scrpos,
// mb.char, mb.type, mb.cast$, mb.cast.to.str$, mb.long.to.str$, mb.display,
// mb.isbidi, mb.isbidi.language, mb.rev$, mb.hasbidi, mb.kb.lang,
// mb.locale.info, mb.locale.enumerate, mb.nsets, mb.set.info and
// mb.char.info.
extern const ExecBuiltinTable mb_builtins;

// What the multibyte built-ins ask of the display layer is in the machine's
// hook record, filled by the display client when it is linked: kb_lang
// (mb.kb.lang; until then it does nothing) and islang_bidi
// (mb.isbidi.language; until then 0, no right-to-left language known).

// The resource switching the line-drawing conversion of mb.import$ and
// mb.export$: above 0 on, 0 off, -1 (the default) on unless the ISO 8859-1
// locale is in force.
inline constexpr const char* MB_LDC_RESOURCE = "cvt_ldc_cf";
// 1 when the line-drawing conversion applies now.
int mb_ldc_conversion();
