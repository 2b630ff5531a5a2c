// The VSS text layer in one include: errors and allocation, ISO 8859
// tables, the text model, character sets and locales, conversions, display
// widths and bidirectional text.
#pragma once

#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_bidi.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_convert.h"
#include "logic/lib/mb/vss_error.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/lib/mb/vss_width.h"
