// Graphic parts, graphic contexts and font sets, generic display objects
// with their argument lists, and the class queries: the request senders of
// the display link and what their built-ins share (the cooperative reply
// wait, reply readers, object ids).
#pragma once

#include <cstdint>

// ---- Shared by the senders and built-ins -----------------------------------

// A new object id of a process (DsAllocPID: its own counter, from 11).
int32_t ds_gfx_alloc_id(int32_t pid);
// Frees what a process held here (its argument lists).
void ds_gfx_forget_process(int32_t pid);

// The reply's value of a number attribute; false when absent.
bool ds_reply_long(int32_t pid, int id, int32_t* out);
// The reply's data of an array or text attribute and its size (elements or
// bytes); null when absent.
const void* ds_reply_data(int32_t pid, int id, int32_t* size);

// The cooperative reply wait of a built-in. `send` runs on the first call
// only. The result: 1 a good reply, -1 a reply error or a request that
// `send` left unsent (both end the wait),
// 0 still waiting: the built-in then returns ds_wait_again() and runs again
// when its process is woken.
int ds_reply_step(void (*send)(int argc), int argc);
int ds_wait_again();

// Pairs of DsNwindowName reach requests only with option -windownames.
void ds_set_window_names(bool on);

// Registers the built-ins of graphic parts, contexts, fonts and generic
// objects (called with the event built-ins).
void ds_register_gfx_builtins();

// ---- Graphic contexts and font sets ------------------------------------------

enum : int {
  DS_GC_VALUES = 11,  // elements of a context's value array; mask 0x7FF
  DS_FS_VALUES = 9,   // elements of a font set's value array; mask 0x1FF
};

int32_t ds_create_gc(int32_t pid, int32_t parent, int32_t mask, const int32_t* values, int32_t n);
void ds_change_gc(int32_t pid, int32_t gc, int32_t mask, const int32_t* values, int32_t n);
void ds_get_gc(int32_t pid, int32_t gc, const int32_t* values, int32_t n);
void ds_destroy_gc(int32_t pid, int32_t gc);
// Creates the font set and asks for its numeric attributes at once.
int32_t ds_load_font(int32_t pid, int32_t parent, int32_t mask, const int32_t* values, int32_t n);
void ds_query_font(int32_t pid, int32_t font);
void ds_free_font(int32_t pid, int32_t font);
void ds_get_text_extends(int32_t pid, int32_t object, const char* text);
// The reply of a get request into a value array: each attribute present in
// its element and its bit added to the mask that the reply gave
// (DsNgcMask), each absent one 0. The mask.
int32_t ds_gc_from_reply(int32_t pid, int32_t* values, int32_t n);
int32_t ds_fs_from_reply(int32_t pid, int32_t* values, int32_t n);
int32_t ds_list_fonts(int32_t* first, int32_t* second);
int32_t ds_get_typeface();

// ---- Graphic parts -------------------------------------------------------------

// Sequence of a new part: 0 first, -1 last, any other value after that part.
// Geometry modes of a change or a get.
enum : int {
  DS_GEOM_KIND = 0,      // the kind's own geometry (get only)
  DS_GEOM_POSITION = 1,  // DsNx, DsNy
  DS_GEOM_BOX = 2,       // DsNboxX, DsNboxY (a get also asks for the box size)
  DS_GEOM_BOX_SIZE = 3,  // DsNboxWidth, DsNboxHeight (change only)
  DS_SEQ_FIRST = 0,
  DS_SEQ_LAST = 1,
  DS_SEQ_NEXT = 2,
  DS_SEQ_PREV = 3,
  DS_POINTS_ON_STACK = 512,  // point buffers of up to this many points need no allocation
};

// Geometry values by kind: text and image x, y; line x0, y0, x1, y1;
// polyline and polygon 2n values (x, y pairs); rectangle x, y, width,
// height; arc and pie those and angle, rotation; composite the members
// (as 32-bit ids, `members`).
int32_t ds_create_gpart(int32_t pid, int32_t window, int kind, int32_t gc, int32_t sequence, const int16_t* geometry,
                        int32_t n);
int32_t ds_create_gtext(int32_t pid, int32_t window, int32_t gc, int32_t sequence, int16_t x, int16_t y,
                        const char* text);
int32_t ds_create_image(int32_t pid, int32_t window, int32_t sequence, int16_t x, int16_t y, int32_t pixmap);
int32_t ds_create_composite(int32_t pid, int32_t window, int32_t sequence, const int32_t* members, int32_t n);
void ds_change_gpart(int32_t pid, int32_t window, int32_t part, int kind, const int16_t* geometry, int32_t n);
void ds_change_gtext(int32_t pid, int32_t window, int32_t part, int16_t x, int16_t y, const char* text);
void ds_change_gtext_label(int32_t pid, int32_t window, int32_t part, const char* text);
void ds_change_gpart_geometry(int32_t pid, int32_t window, int32_t part, int mode, int16_t a, int16_t b);
void ds_change_gpart_gc(int32_t pid, int32_t window, int32_t part, int32_t gc);
void ds_change_gpart_attr(int32_t pid, int32_t window, int32_t part, int32_t attribute);
void ds_get_gpart_gc(int32_t pid, int32_t window, int32_t part, int32_t gc);
void ds_shift_gpart(int32_t pid, int32_t window, int32_t part, int32_t reference);
void ds_destroy_gpart(int32_t pid, int32_t window, int32_t part);
void ds_destroy_composite(int32_t pid, int32_t window, int32_t part);
void ds_get_gpart_sequence(int32_t pid, int32_t window, int32_t part, int mode);
void ds_which_gpart(int32_t pid, int32_t window, int16_t x, int16_t y);
void ds_which_gparts(int32_t pid, int32_t window, int16_t x, int16_t y, int16_t width, int16_t height, int32_t room);
void ds_get_gpart_geometry(int32_t pid, int32_t window, int32_t part, int mode, int kind);
void ds_get_composite(int32_t pid, int32_t window, int32_t part);
void ds_get_gtext_label(int32_t pid, int32_t window, int32_t part);
void ds_get_gpart_attr(int32_t pid, int32_t window, int32_t part);
// The attribute a sequence query's reply answers with.
int ds_sequence_attribute(int mode);
