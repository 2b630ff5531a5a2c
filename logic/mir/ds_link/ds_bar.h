// Button bars, menus and menu items, menu files, the compressed text of
// forms and the size of a resized window: the senders the bar, menu and
// form built-ins use.
#pragma once

#include <cstdint>

struct AlStream;

int32_t ds_create_bar(int32_t pid, int32_t parent, int32_t attribute);
void ds_destroy_bar(int32_t pid, int32_t bar);
void ds_change_bar_attr(int32_t pid, int32_t bar, int32_t attribute);
void ds_create_bar_button(int32_t pid, int32_t bar, int32_t item, const char* label, int32_t attribute);
void ds_change_bar_item_attr(int32_t pid, int32_t bar, int32_t item, int32_t attribute);
void ds_destroy_bar_item(int32_t pid, int32_t bar, int32_t item);

// Kind 6 a bar menu under `parent` (remembered as the process's bar menu),
// 7 a pull-down under the bar menu (or the current menu id), others a
// pop-up menu under the current main window.
int32_t ds_create_menu(int32_t pid, int32_t parent, int32_t kind);
void ds_change_menu_attribute(int32_t pid, int32_t menu, int32_t attribute);
void ds_set_menu(int32_t pid, int32_t mwindow, int32_t menu);
void ds_popup_menu(int32_t pid, int32_t menu, int32_t window, int32_t x, int32_t y);
void ds_destroy_menu(int32_t pid, int32_t menu);
int32_t ds_create_menu_button(int32_t pid, int32_t menu, int32_t value, int32_t predecessor, const char* label,
                              const char* mnemonic, int32_t attribute);
int32_t ds_create_cascade_button(int32_t pid, int32_t menu, int32_t value, int32_t predecessor, const char* label,
                                 int32_t sub_menu, const char* mnemonic, int32_t attribute);
void ds_change_menu_item_name(int32_t pid, int32_t menu, int32_t item, const char* label);
void ds_change_menu_item_menu(int32_t pid, int32_t menu, int32_t item, int32_t sub_menu);
void ds_change_menu_item_attribute(int32_t pid, int32_t menu, int32_t item, int32_t attribute);
void ds_destroy_menu_item(int32_t pid, int32_t menu, int32_t item);
// 1 with the sub-menu on a good reply, 0 otherwise (also while waiting:
// the process's wait mark then tells).
int ds_get_cascade_menu(int32_t pid, int32_t menu, int32_t item, int32_t* sub_menu);
// The low byte of the resource `timeout` (polls before giving up the slice).
void ds_set_menu_timeout(int32_t timeout);

// Builds a menu from the menu file "lib/<name><language>": the bar menu, 0
// when the file cannot be opened.
int32_t ds_load_menu(int32_t pid, int32_t parent, const char* name);

// Prints the compressed text records of a form with PrintString.
void ds_decompress(AlStream* stream, int32_t pid, int32_t window);
// Reads past a text block of the older layout.
void ds_decompress_skip(AlStream* stream);

// The width or height of the current DsNresizeWindow event of the window;
// 0 and a report otherwise.
int32_t ds_get_width(int32_t pid, int32_t window);
int32_t ds_get_height(int32_t pid, int32_t window);

// Registers the bar built-ins and the graphical-menu built-ins (create.menu
// ... destroy.menu.item).
void ds_register_bar_builtins();
