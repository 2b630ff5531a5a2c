// Character menus: one item of a menu page (menu.control is registered
// with the forms' built-ins).
#pragma once

#include <cstdint>

struct proces_header;

struct menu_item {
  int32_t number = 0;
  int row = 0, number_col = 0, title_col = 0;
  int width = 0;   // the title's display width
  int length = 0;  // of its record in the file
  uint8_t flags = 0;  // 4: the last item of its page
  const char* title = "";
  char kind = 0;  // 'm' a menu, 'p' a program, 's' a session
  const char* name = "";  // program or session
  const char* menu = "";
  const char* text = "";
  uint8_t form_position = 0;
  uint8_t fg = 0, bg = 0;
};

// Frees the menus of a process (at its end, with its forms).
void frm_menu_process_end(proces_header* proc);
