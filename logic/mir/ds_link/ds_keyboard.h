// The keyboard of a display: linking it to another display's, and the
// keyboard language (direction) of a main window.
#pragma once

#include <cstdint>

struct proces_header;

// ChangeServer kind 8 (link: the display's keyboard follows the other
// display, DsNdisplay) or kind 9 (unlink; other is not sent); cooperative
// as the display requests (0 no reply yet, 1 the reply, -1 a reply error).
enum : int { DS_LINK_KEYBOARD = 8, DS_UNLINK_KEYBOARD = 9 };
int ds_link_keyboard(int32_t pid, int kind, int32_t display, int32_t other);
// ChangeServer kind 11: the keyboard language of the main window, 1 right
// to left, 0 left to right.
void ds_change_kb_lang(int32_t pid, int32_t window, int32_t language);
// The machine's kb_lang hook (mb.kb.lang): the language of the process's
// current main window.
void ds_kb_lang(proces_header* proc, int32_t language);
