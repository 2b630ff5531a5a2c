// Layout of label texts: their weight, their height and widest line, the
// cut of one line into an output field; and the switches of the label
// modules.
#include <cstring>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

AlLabelSwitches switches = {nullptr, nullptr};

// Walks a label text character by character: escape sequences have no
// width, a 4-byte character (0x9B and three non-zero bytes) is one
// character, a cut 4-byte character ends the text.
struct LabelWalk {
  const unsigned char* s;
  int32_t bytes;
  int32_t i = 0;
  int state = 0;
  int count = 0;

  enum Kind { kEnd, kEscape, kSpace, kNewline, kChar };
  // The next character: its kind, width and byte count.
  Kind next(int* width, int* size) {
    *width = 0;
    *size = 1;
    if (i >= bytes || s[i] == 0) return kEnd;
    unsigned c = s[i];
    if (al_esc_seq(static_cast<int>(c), &state, &count) != 0) return kEscape;
    if (c == ' ') {
      *width = 1;
      return kSpace;
    }
    if (c == '\n') return kNewline;
    if (c == 0x9B) {
      if (i + 3 >= bytes || s[i + 1] == 0 || s[i + 2] == 0 || s[i + 3] == 0) return kEnd;
      uint32_t wc = uint32_t{c} << 24 | uint32_t{s[i + 1]} << 16 | uint32_t{s[i + 2]} << 8 | s[i + 3];
      *width = al_wc_width(wc);
      *size = 4;
      return kChar;
    }
    *width = al_wc_width(c);
    return kChar;
  }
};

// Width of a single line without its trailing spaces.
int32_t line_width(const char* text, int32_t bytes) {
  LabelWalk walk{reinterpret_cast<const unsigned char*>(text), bytes};
  int32_t width = 0, trailing = 0;
  for (;;) {
    int w, size;
    LabelWalk::Kind kind = walk.next(&w, &size);
    if (kind == LabelWalk::kEnd || kind == LabelWalk::kNewline) break;
    width += w;
    trailing = kind == LabelWalk::kSpace ? trailing + 1 : 0;
    walk.i += size;
  }
  return width - trailing;
}

}  // namespace

void al_lts_set_switches(const AlLabelSwitches* s) { switches = s ? *s : AlLabelSwitches{nullptr, nullptr}; }
bool al_lts_debug() { return switches.label_debug && switches.label_debug(); }
bool al_lts_timers() { return switches.run_timers && switches.run_timers(); }

int32_t ComputeLabelWeight(const char* text, int32_t height, int32_t length) {
  if (height == 1) return length;
  return al_mbs_width_n(text, static_cast<int>(strlen(text)));
}

int ComputeLabelHeightAndLength(const char* text, int32_t bytes, int32_t* height, int32_t* length) {
  LabelWalk walk{reinterpret_cast<const unsigned char*>(text), bytes};
  int32_t lines = 1, widest = 0, width = 0, trailing = 0;
  for (;;) {
    int w, size;
    LabelWalk::Kind kind = walk.next(&w, &size);
    if (kind == LabelWalk::kEnd) break;
    switch (kind) {
      case LabelWalk::kNewline:
        ++lines;
        if (width > widest) widest = width;
        width = 0;
        trailing = 0;
        break;
      case LabelWalk::kSpace:
        width += 1;
        ++trailing;
        break;
      default:  // escape sequences have no width
        width += w;
        trailing = 0;
        break;
    }
    walk.i += size;
  }
  *height = lines;
  *length = widest > width - trailing ? widest : width - trailing;
  return 0;
}

void SelectLineFromLabel(const char* text, int32_t bytes, int32_t line, char* output, int32_t output_width,
                         int32_t lines, int32_t* width) {
  if (output_width > 0) memset(output, ' ', static_cast<size_t>(output_width));
  *width = 0;
  if (line < 1 || line > lines) return;
  LabelWalk walk{reinterpret_cast<const unsigned char*>(text), bytes};
  int32_t current = 1;
  while (current < line) {
    int w, size;
    LabelWalk::Kind kind = walk.next(&w, &size);
    if (kind == LabelWalk::kEnd) return;
    if (kind == LabelWalk::kNewline) ++current;
    walk.i += size;
  }
  // The wanted line, cut to the output width without splitting a character.
  const int32_t start = walk.i;
  int32_t end = start;
  for (;;) {
    int w, size;
    LabelWalk::Kind kind = walk.next(&w, &size);
    if (kind == LabelWalk::kEnd || kind == LabelWalk::kNewline) break;
    if (walk.i + size - start > output_width) break;
    walk.i += size;
    end = walk.i;
  }
  memcpy(output, text + start, static_cast<size_t>(end - start));
  *width = line_width(text + start, end - start);
}
