// The field editor's local core: the options string of a field input, the
// state of one input (InputFieldState), editing key by key and the checks
// that finish an input. The display link feeds it key and button events and
// draws what it holds; nothing here talks to the display server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Option bits.
enum : uint32_t {
  FE_LEFT = 0x1,
  FE_RIGHT = 0x2,
  FE_CENTRE = 0x4,
  FE_NOT_EMPTY = 0x8,     // B
  FE_KEEP = 0x10,         // C
  FE_E = 0x20,            // E
  FE_NO_STOP = 0x40,      // F
  FE_NUMBER = 0x80,       // G
  FE_INTEGER = 0x100,     // N
  FE_LOWER = 0x200,       // K
  FE_UPPER = 0x400,       // U
  FE_MULTIBYTE = 0x800,   // MB, VSS
  FE_PRIVATE = 0x1000,    // P
  FE_AUTO_RETURN = 0x2000,  // R
  FE_DISPLAY_ONLY = 0x4000, // X
  FE_YES_NO = 0x8000,     // Y
  FE_BIDI = 0x10000,      // +BIDI
  FE_ABIDI = 0x20000,     // +ABIDI
  // State bits.
  FE_INSERT = 0x100000,
  FE_ERROR_PENDING = 0x200000,
};

// The texts are in the internal multibyte code (a byte, or 0x9B and three
// bytes); the cursor and the display start are byte offsets on character
// boundaries, and lengths on the screen are display columns.
struct InputFieldState {
  std::string text;     // the edit buffer
  std::string initial;  // the initial text
  size_t cursor = 0;
  std::string allowed, excluded, quick_exit;
  int32_t maxbytes = 0;
  int16_t minl = 0, maxl = 0, display_length = 0;
  uint16_t last_key = 0;
  int16_t row = 0, col = 0;
  int32_t window = 0;        // the character window (set by the display link)
  size_t display_start = 0;  // first character shown (the display link's)
  uint32_t flags = 0;
  char fill = ' ';
  bool first_pass = true;
  bool insert_resource = false;  // the insert_mode resource
  bool rtl_keyboard = false;     // the keyboard types right to left
};

// Parses an options string into the state's flags, sets and lengths (minl,
// maxl and maxbytes already set). Obsolete options send their warning
// through warn.
void fe_parse_options(InputFieldState* st, const char* options, const std::function<void(const std::string&)>& warn);

// Starts an input: the fill character (fill_resource: the input_ch
// resource; minl and maxl 0 give a 132-wide field with blank fill), the
// options, the initial text. insert_mode and append_mode as the resources.
// In a right-to-left locale "+ABIDI" makes the field right to left for a
// text that is not plain ASCII, or an empty one while the resource bidi is
// on; the keyboard starts in the field's direction.
void fe_start(InputFieldState* st, const char* initial, int minl, int maxl, int maxbytes, const char* options,
              const std::string& fill_resource, bool insert_mode, bool append_mode,
              const std::function<void(const std::string&)>& warn);

// Outcome of a key.
enum class FeStep { Continue, Beep, Finished };
// One key code (after the server's mapping of f2 with the state word);
// message receives the texts of failed checks and refused characters.
// The right-to-left functions (810, 811, 812) switch the keyboard's
// direction, and the field's while its text holds no right-to-left
// characters; without a right-to-left field they beep.
FeStep fe_key(InputFieldState* st, uint32_t key, uint32_t state, const std::function<void(const std::string&)>& message);
// A button press at a window column on the field's row: moves the cursor
// (to the end of the text past it); false when outside the field.
bool fe_click(InputFieldState* st, int row, int col);
// The finishing checks: true when the text may be returned (it is then
// aligned and upper-cased as the options ask).
bool fe_finish_check(InputFieldState* st, const std::function<void(const std::string&)>& message);
// The result text of a finished input: the text, or one byte of a quick
// exit or end key.
std::string fe_result(const InputFieldState* st);

// Characters of an editor text: the offset of the character after (before)
// the one at `at`, the display columns of the bytes [from, to), and the
// offset of the character covering `column` columns after `from` (the end
// of the text past it).
size_t fe_next(const std::string& text, size_t at);
size_t fe_prev(const std::string& text, size_t at);
int fe_columns(const std::string& text, size_t from, size_t to);
size_t fe_at_column(const std::string& text, size_t from, int column);

// The overflow markers of fields (the resources ghoststart and ghostend:
// "<" and ">" unless set; 171 and 187 when set empty).
char fe_ghost_start();
char fe_ghost_end();
