// Character windows on the display server: the senders of their requests
// (creation, clearing, colours, cursor, attributes, printing, boxes, the
// auxiliary printer, refresh), the cursor and size queries and the key
// input of a character window. Rows and columns are request values (from 0).
#pragma once

#include <cstdint>

int32_t ds_newwin(int32_t pid, int32_t mwindow, int32_t column, int32_t row, int32_t columns, int32_t rows,
                  int32_t foreground, int32_t background);
int32_t ds_subwin(int32_t pid, int32_t mwindow, int32_t context, int32_t column, int32_t row, int32_t columns,
                  int32_t rows);
int32_t ds_framewin(int32_t pid, int32_t mwindow, int32_t context, int32_t column, int32_t row, int32_t columns,
                    int32_t rows, int32_t x, int32_t y);
void ds_cl_screen(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns);
void ds_set_foreground(int32_t pid, int32_t window, int32_t colour);
void ds_set_background(int32_t pid, int32_t window, int32_t colour);
void ds_off_cursor(int32_t pid, int32_t window);
void ds_on_cursor(int32_t pid, int32_t window);
void ds_wmove(int32_t pid, int32_t window, int32_t row, int32_t column);
void ds_beep(int32_t pid, int32_t window);
void ds_wtab(int32_t pid, int32_t window, int32_t column);
void ds_wclrtoeol(int32_t pid, int32_t window);
void ds_wattron(int32_t pid, int32_t window, int32_t attribute);
void ds_wattroff(int32_t pid, int32_t window, int32_t attribute);
void ds_wattrset(int32_t pid, int32_t window, int32_t attribute);
void ds_cf_on(int32_t pid, int32_t window, int32_t attribute);
void ds_wclrtobot(int32_t pid, int32_t window);
void ds_cf_on_from_to(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns, int32_t attribute);
void ds_cf_off_from_to(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns, int32_t attribute);
void ds_switch_attribute(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                         int32_t attribute);
void ds_woverlay(int32_t pid, int32_t window, int32_t object);
void ds_move_window(int32_t pid, int32_t window, int32_t row, int32_t column);
void ds_resize_window(int32_t pid, int32_t window, int32_t rows, int32_t columns);
void ds_scroll_on(int32_t pid, int32_t window);
void ds_scroll_off(int32_t pid, int32_t window);
void ds_cursor_shape(int32_t pid, int32_t window, int32_t mode);

// The cursor, the whole machine waiting: 0, 0 on a reply error.
void ds_get_row_column(int32_t pid, int32_t window, int32_t* row, int32_t* column);
// Cooperative (its own request-sent mark): the reply state (0 not yet).
int ds_rget_row_column(int32_t pid, int32_t window, int32_t* row, int32_t* column);
int ds_get_window_size(int32_t pid, int32_t window, int32_t* rows, int32_t* columns);

void ds_print_primitive(int32_t pid, int32_t window, const char* data, int32_t length);
void ds_waddstr(int32_t pid, int32_t window, const char* text);
void ds_waddch(int32_t pid, int32_t window, char c);
// n copies of c (any n from 1).
void ds_wnaddch(int32_t pid, int32_t window, char c, int32_t n);
// A printf text of at most 5,120 bytes.
void ds_wprintw(int32_t pid, int32_t window, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ds_print_string(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t attribute, const char* text);
void ds_draw_line(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t attribute);
void ds_box(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t attribute);
void ds_runtime_box(int32_t pid, int32_t window, int32_t feature, int32_t attribute);
// The reply's DsNtype, -1 on a reply error.
int32_t ds_open_aux(int32_t pid, int32_t window);
void ds_print_aux(int32_t pid, int32_t window, const char* text, int32_t size, int32_t mode);
void ds_close_aux(int32_t pid, int32_t window);
// Kind 1 (the current window) or 37 (a window named).
void ds_wrefresh(int32_t pid, int32_t window, int32_t kind);
// The display server's flags (bit 0x10: a refresh of kind 1 also asks
// state 6); set from the handshake.
void ds_set_server_flags(int32_t flags);

// Key input: 1 with the key (0 with mode 99 when none is queued), or 0
// while the process waits (it runs again on an event).
int ds_keyin(int32_t window, int32_t* key, int32_t mode);
int32_t ds_transform_key(int32_t key);
