// Graphic parts, graphic contexts and font sets, generic display objects
// with their argument lists, and the class queries: the request senders of
// the display link and what their built-ins share (the cooperative reply
// wait, reply readers, object ids).
#pragma once

#include <cstdint>

// ---- Shared by the senders and built-ins -----------------------------------

// A new object id of a process (its own counter, from 11).
int32_t ds_gfx_alloc_id(int32_t pid);
// Frees what a process held here (its id counter, its argument lists).
void ds_gfx_forget_process(int32_t pid);

// The reply's value of a number attribute; false when absent.
bool ds_reply_long(int32_t pid, int id, int32_t* out);
// The reply's data of an array or text attribute and its size (elements or
// bytes); null when absent.
const void* ds_reply_data(int32_t pid, int id, int32_t* size);

// The cooperative reply wait of a built-in. `send` runs on the first call
// only. The result: 1 a good reply, -1 a reply error (both end the wait),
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
