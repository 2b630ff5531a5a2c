// Graphic contexts and font sets: masked value arrays into requests and
// replies back into them, the senders and the built-ins create.gc,
// change.gc, get.gc, destroy.gc, load.font, query.font, free.font,
// text.extends, get.typeface and list.fonts.
#include <algorithm>

#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

namespace {

// Element k of a value array is bit 1 << k of its mask.
constexpr int kGcAttrs[DS_GC_VALUES] = {DsNgcFunction,  DsNgcForeground, DsNgcBackground, DsNgcFillColor,
                                        DsNgcLineWidth, DsNgcLineStyle,  DsNgcFillStyle,  DsNgcFontSet,
                                        DsNgcTextStyle, DsNgcCapStyle,   DsNgcJoinStyle};
// Element 0, the typeface, is a text: never sent or read through the array.
constexpr int kFsAttrs[DS_FS_VALUES] = {DsNfsTypeface, DsNfsWeight, DsNfsSlant,    DsNfsHeight, DsNfsPoints,
                                        DsNfsSpacing,  DsNfsWidth,  DsNfsBaseline, DsNfsMaWidth};

// Sends the elements whose mask bit is set, within both the attribute table and the caller's
// array. With mask 5 and n 2, element 0 is sent, element 1 has no bit, and element 2 is never
// reached because the array ends before it. A null array is allowed only with n of 0 or less,
// since then the loop body does not run. `first` is 1 for font sets, which keeps the typeface out.
void set_masked(const int* attrs, int table, int32_t mask, const int32_t* values, int32_t n, int first) {
  const int32_t count = std::min<int32_t>(table, std::max<int32_t>(n, 0));
  for (int k = first; k < count; ++k)
    if (mask & (1 << k)) DsSetAttribute(attrs[k], values[k]);
}

// Fills the caller's array from the reply and returns `mask` with a bit added for each attribute
// found. Bits already in `mask` stay set even when their attribute is absent. For a font set with
// n 3 and only the slant present, the array becomes 0, 0, slant and the mask 4.
int32_t from_reply(int32_t pid, const int* attrs, int table, int first, int32_t mask, int32_t* values, int32_t n) {
  // Elements of the caller's array beyond the table keep their old contents, and a negative n
  // writes nothing.
  const int32_t count = std::min<int32_t>(table, std::max<int32_t>(n, 0));
  for (int k = 0; k < count; ++k) {
    int32_t value = 0;
    if (k >= first && ds_reply_long(pid, attrs[k], &value))
      mask |= 1 << k;
    else
      value = 0;
    values[k] = value;
  }
  return mask;
}

// Names the numeric attributes that a get request wants back. The zeros are placeholders, and the
// loop starts at 1 because element 0 is the typeface text.
void numeric_font_attributes() {
  for (int k = 1; k < DS_FS_VALUES; ++k) DsSetAttribute(kFsAttrs[k], 0);
}

}  // namespace

// The id is chosen on this side before the request goes out, so the caller can use it at once
// without waiting for a reply.
int32_t ds_create_gc(int32_t pid, int32_t parent, int32_t mask, const int32_t* values, int32_t n) {
  const int32_t gc = ds_gfx_alloc_id(pid);
  DsSetRequest(CreateObject, pid, gc);
  DsSetAttribute(DsNobjectType, DsCgc);
  DsSetAttribute(DsNparent, parent);
  DsSetAttribute(DsNgcMask, mask);
  set_masked(kGcAttrs, DS_GC_VALUES, mask, values, n, 0);
  DsSendRequest();
  return gc;
}

void ds_change_gc(int32_t pid, int32_t gc, int32_t mask, const int32_t* values, int32_t n) {
  DsSetRequest(ChangeObject, pid, gc);
  DsSetAttribute(DsNgcMask, mask);
  set_masked(kGcAttrs, DS_GC_VALUES, mask, values, n, 0);
  DsSendRequest();
}

void ds_get_gc(int32_t pid, int32_t gc, const int32_t* values, int32_t n) {
  DsSetRequest(GetObject, pid, gc);
  // All attributes go out whatever the caller has; the test against n supplies 0 for missing
  // elements and keeps a null array with n 0 from being read.
  for (int k = 0; k < DS_GC_VALUES; ++k) DsSetAttribute(kGcAttrs[k], k < n ? values[k] : 0);
  DsSendRequest();
}

void ds_destroy_gc(int32_t pid, int32_t gc) {
  DsSetRequest(DestroyObject, pid, gc);
  DsSendRequest();
}

// Sends two requests for one font set: a create, then a get on the same new id. Only the get asks
// for values back, so the reply read later by gfx_load_font holds the font's numeric attributes.
int32_t ds_load_font(int32_t pid, int32_t parent, int32_t mask, const int32_t* values, int32_t n) {
  const int32_t font = ds_gfx_alloc_id(pid);
  DsSetRequest(CreateObject, pid, font);
  DsSetAttribute(DsNobjectType, DsCfontSet);
  DsSetAttribute(DsNparent, parent);
  set_masked(kFsAttrs, DS_FS_VALUES, mask, values, n, 1);
  DsSendRequest();
  DsSetRequest(GetObject, pid, font);
  DsSetAttribute(DsNobjectType, DsCfontSet);
  numeric_font_attributes();
  DsSendRequest();
  DsFlush();
  return font;
}

// Leaves the flush to its caller; on the built-in's path ds_reply_step does it right after
// sending.
void ds_query_font(int32_t pid, int32_t font) {
  DsSetRequest(GetObject, pid, font);
  numeric_font_attributes();
  DsSendRequest();
}

// A font set is destroyed by its id alone, with the same request as a context.
void ds_free_font(int32_t pid, int32_t font) { ds_destroy_gc(pid, font); }

void ds_get_text_extends(int32_t pid, int32_t object, const char* text) {
  DsSetRequest(QueryObject, pid, object);
  DsSetAttribute(DsNstring, text);
  DsSendRequest();
}

// The mask starts at 0 and keeps that value if the reply has no DsNgcMask, because ds_reply_long
// leaves its output alone on failure.
int32_t ds_gc_from_reply(int32_t pid, int32_t* values, int32_t n) {
  int32_t mask = 0;
  ds_reply_long(pid, DsNgcMask, &mask);
  return from_reply(pid, kGcAttrs, DS_GC_VALUES, 0, mask, values, n);
}

// No mask is read for font sets: it is built from 0, one bit for each attribute found. Element 0
// is always set to 0 and never gets a bit.
int32_t ds_fs_from_reply(int32_t pid, int32_t* values, int32_t n) {
  return from_reply(pid, kFsAttrs, DS_FS_VALUES, 1, 0, values, n);
}

int32_t ds_list_fonts(int32_t* first, int32_t* second) {
  *first = *second = 0;
  return -1;
}

int32_t ds_get_typeface() { return 0; }

namespace {

int gfx_create_gc(int argc) {
  int32_t n = 0;
  const int32_t* values = longs(argc, 2, &n);
  return ret(ds_create_gc(pid(), arg(argc, 0), arg(argc, 1), values, values ? n : 0));
}

// Sends and returns at once: no reply is awaited, so the built-in never sleeps.
int gfx_change_gc(int argc) {
  int32_t n = 0;
  const int32_t* values = longs(argc, 2, &n);
  ds_change_gc(pid(), arg(argc, 0), arg(argc, 1), values, values ? n : 0);
  return kNone;
}

void send_get_gc(int argc) {
  int32_t n = 0;
  const int32_t* values = longs(argc, 2, &n);
  ds_get_gc(pid(), arg(argc, 0), values, values ? n : 0);
}
// May run several times for one call. ds_reply_step sends on the first run only; while no reply is
// there the process gives up its slice and the built-in starts again from the top. The result is 1
// on success and 0 on a failed request.
int gfx_get_gc(int argc) {
  const int state = ds_reply_step(send_get_gc, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  int32_t n = 0;
  // The array is looked up again because locals do not survive from the run that sent the request.
  int32_t* values = longs(argc, 2, &n);
  const int32_t mask = ds_gc_from_reply(pid(), values, values ? n : 0);
  // Argument 1 receives the resulting mask, while the values themselves were written straight into
  // the array of argument 2.
  put(argc, 1, mask);
  return ret(1);
}

int gfx_destroy_gc(int argc) {
  ds_destroy_gc(pid(), arg(argc, 0));
  return kNone;
}

void send_load_font(int argc) {
  int32_t n = 0;
  const int32_t* values = longs(argc, 2, &n);
  // The new id is dropped here, as a send callback returns nothing; gfx_load_font takes it from
  // the reply instead.
  ds_load_font(pid(), arg(argc, 0), arg(argc, 1), values, values ? n : 0);
}
int gfx_load_font(int argc) {
  const int state = ds_reply_step(send_load_font, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  int32_t n = 0;
  int32_t* out = longs(argc, 3, &n);
  // The output array is optional for the result: without it the font id is still returned. The
  // mask of the attributes found is not passed on.
  if (out) ds_fs_from_reply(pid(), out, n);
  const DsReply* reply = DsGetReply(pid());
  return ret(reply ? reply->object : 0);
}

// The font is argument 1 here and in free.font, while destroy.gc takes its object from argument 0.
void send_query_font(int argc) { ds_query_font(pid(), arg(argc, 1)); }
int gfx_query_font(int argc) {
  const int state = ds_reply_step(send_query_font, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  int32_t n = 0;
  int32_t* out = longs(argc, 2, &n);
  if (out) ds_fs_from_reply(pid(), out, n);
  return ret(1);
}

int gfx_free_font(int argc) {
  ds_free_font(pid(), arg(argc, 1));
  return kNone;
}

void send_text_extends(int argc) {
  // The text is cut to 511 bytes plus the terminator.
  char buf[512];
  text(argc, 2, buf, sizeof buf);
  ds_get_text_extends(pid(), arg(argc, 1), buf);
}
int gfx_text_extends(int argc) {
  const int state = ds_reply_step(send_text_extends, argc);
  if (state == 0) return ds_wait_again();
  if (state < 0) return ret(0);
  // Both sizes start at 0, so a reply lacking one of them stores 0 in that argument.
  int32_t width = 0, height = 0;
  ds_reply_long(pid(), DsNwidth, &width);
  ds_reply_long(pid(), DsNheight, &height);
  put(argc, 3, width);
  put(argc, 4, height);
  return ret(1);
}

int gfx_get_typeface(int) { return ret(ds_get_typeface()); }

int gfx_list_fonts(int argc) {
  int32_t first = 0, second = 0;
  const int32_t result = ds_list_fonts(&first, &second);
  put(argc, 3, second);
  return ret(result);
}

}  // namespace

namespace {
const ExecBuiltin rows[] = {
    {"create.gc", gfx_create_gc},       {"change.gc", gfx_change_gc},       {"get.gc", gfx_get_gc},
    {"destroy.gc", gfx_destroy_gc},     {"load.font", gfx_load_font},       {"query.font", gfx_query_font},
    {"free.font", gfx_free_font},       {"text.extends", gfx_text_extends}, {"get.typeface", gfx_get_typeface},
    {"list.fonts", gfx_list_fonts},
};
}  // namespace
// The extern declaration in ds_gfx_int.h gives this constant external linkage; without it a
// namespace-scope const would be local to this file and ds_register_gfx_builtins could not link to
// it.
const ExecBuiltinTable ds_gc_builtins = rows;
