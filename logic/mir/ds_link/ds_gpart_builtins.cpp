// The graphic-part built-ins: one family per kind (create, change, get)
// and the generic part operations (destroy, move, box, shift, context,
// attribute, sequence and hit queries). Program values are 16-bit.
#include <algorithm>
#include <new>

#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

namespace {

const char* const ds_source_file = "logic/mir/ds_link/ds_gpart_builtins.cpp";

// The cast keeps the low 16 bits, so a program value of 40000 arrives as -25536.
int16_t a16(int argc, int k) { return static_cast<int16_t>(arg(argc, k)); }

// A point buffer: on the stack for up to 512 points, allocated above.
struct PointBuffer {
  // The values are interleaved: point r takes data[2 * r] and data[2 * r + 1].
  int16_t stack[2 * DS_POINTS_ON_STACK];
  int16_t* heap = nullptr;
  // Points into this same object until read_points moves the data to the heap, so the buffer is
  // passed by address and not copied. The heap block likewise has one owner, the destructor.
  int16_t* data = stack;
  int32_t values = 0;  // 2 per point
  ~PointBuffer() { delete[] heap; }
};

// The count argument (capped at the array's rows) and the point array's
// pairs as 16-bit values; false when the buffer cannot be had.
bool read_points(int argc, int k, PointBuffer* b, const char* function) {
  int32_t rows = 0, cols = 0;
  const int32_t* base = table(argc, k + 1, &rows, &cols);
  // A count of 10 with a 4-row array gives 4. A missing array, fewer than two columns or a
  // negative count gives 0, which still counts as success with an empty buffer.
  int32_t n = std::min(arg(argc, k), rows);
  if (!base || cols < 2 || n < 0) n = 0;
  if (n > DS_POINTS_ON_STACK) {
    b->heap = new (std::nothrow) int16_t[static_cast<size_t>(n) * 2];
    if (!b->heap) {
      // Each point is two 16-bit values, 4 bytes, so 1000 points are reported as 4000 bytes.
      ds_report(ds_source_file, __LINE__, function, DS_SEVERITY_ERROR, "failed to allocate %d bytes\n", n * 4);
      return false;
    }
    b->data = b->heap;
  }
  for (int32_t r = 0; r < n; ++r) {
    // The rows lie cols values apart. With 3 columns, point 2 is read from base[6] and base[7] and
    // its third column is skipped.
    b->data[2 * r] = static_cast<int16_t>(base[r * cols]);
    b->data[2 * r + 1] = static_cast<int16_t>(base[r * cols + 1]);
  }
  b->values = 2 * n;
  return true;
}

// The geometry arguments from k on, as 16-bit values.
void read_values(int argc, int k, int n, int16_t* out) {
  for (int i = 0; i < n; ++i) out[i] = a16(argc, k + i);
}

int create_kind(int argc, int kind, int n) {
  // Six is the largest n passed in this table, for arcs and pies. A kind with more values needs a
  // larger array here and in change_kind.
  int16_t values[6];
  // A create has three leading arguments before the geometry and a change has two, hence 3 here
  // and 2 in change_kind.
  read_values(argc, 3, n, values);
  return ret(ds_create_gpart(pid(), arg(argc, 0), kind, arg(argc, 1), arg(argc, 2), values, n));
}
int change_kind(int argc, int kind, int n) {
  int16_t values[6];
  read_values(argc, 2, n, values);
  ds_change_gpart(pid(), arg(argc, 0), arg(argc, 1), kind, values, n);
  return kNone;
}

int create_points(int argc, int kind, const char* function) {
  PointBuffer b;
  // Only a failed allocation gives the program 0 at this point. An empty point list still goes on
  // to ds_create_gpart.
  if (!read_points(argc, 3, &b, function)) return ret(0);
  return ret(ds_create_gpart(pid(), arg(argc, 0), kind, arg(argc, 1), arg(argc, 2), b.data, b.values));
}
int change_points(int argc, int kind, const char* function) {
  PointBuffer b;
  // When the buffer cannot be had, no change is sent. The built-in has no result to show it, so
  // the report from read_points is the only sign.
  if (read_points(argc, 2, &b, function)) ds_change_gpart(pid(), arg(argc, 0), arg(argc, 1), kind, b.data, b.values);
  return kNone;
}

int gp_create_gtext(int argc) {
  char text[512];
  // The qualifier is needed because the local array hides the dsgfx function of the same name.
  dsgfx::text(argc, 5, text, sizeof text);
  return ret(ds_create_gtext(pid(), arg(argc, 0), arg(argc, 1), arg(argc, 2), a16(argc, 3), a16(argc, 4), text));
}
int gp_create_line(int argc) { return create_kind(argc, DsCgpLine, 4); }
int gp_create_polyline(int argc) { return create_points(argc, DsCgpPolyline, "gfx_create_polyline"); }
int gp_create_polygon(int argc) { return create_points(argc, DsCgpPolygon, "gfx_create_polygon"); }
int gp_create_rectangle(int argc) { return create_kind(argc, DsCgpRectangle, 4); }
int gp_create_arc(int argc) { return create_kind(argc, DsCgpArc, 6); }
int gp_create_pie(int argc) { return create_kind(argc, DsCgpPie, 6); }
int gp_create_image(int argc) {
  // The position starts at argument 2 here, not 3 as in create_kind, and the last argument keeps
  // its full 32 bits.
  return ret(ds_create_image(pid(), arg(argc, 0), arg(argc, 1), a16(argc, 2), a16(argc, 3), arg(argc, 4)));
}
int gp_create_composite(int argc) {
  int32_t size = 0;
  const int32_t* members = longs(argc, 3, &size);
  // The count is held between 0 and the array's size: 10 members asked from a 6-element array pass
  // 6, and -1 passes 0. Without an array the composite is requested with no members.
  const int32_t n = members ? std::clamp(arg(argc, 2), 0, size) : 0;
  return ret(ds_create_composite(pid(), arg(argc, 0), arg(argc, 1), members, n));
}

int gp_change_gtext(int argc) {
  char text[256];
  dsgfx::text(argc, 4, text, sizeof text);
  ds_change_gtext(pid(), arg(argc, 0), arg(argc, 1), a16(argc, 2), a16(argc, 3), text);
  return kNone;
}
int gp_change_gtext_label(int argc) {
  char text[256];
  dsgfx::text(argc, 2, text, sizeof text);
  ds_change_gtext_label(pid(), arg(argc, 0), arg(argc, 1), text);
  return kNone;
}
int gp_change_line(int argc) { return change_kind(argc, DsCgpLine, 4); }
int gp_change_rectangle(int argc) { return change_kind(argc, DsCgpRectangle, 4); }
int gp_change_arc(int argc) { return change_kind(argc, DsCgpArc, 6); }
int gp_change_pie(int argc) { return change_kind(argc, DsCgpPie, 6); }
int gp_change_polyline(int argc) { return change_points(argc, DsCgpPolyline, "gfx_change_polyline"); }
int gp_change_polygon(int argc) { return change_points(argc, DsCgpPolygon, "gfx_change_polygon"); }

// ---- Gets: the cooperative wait, then the reply into the variables --------

// Which get is running: the kind or mode the send uses.
int pending_kind = 0, pending_mode = 0, pending_sequence = 0;

void send_geometry(int argc) {
  // Runs as the send function of get_with and depends on the mode and kind stored there just
  // before.
  ds_get_gpart_geometry(pid(), arg(argc, 0), arg(argc, 1), pending_mode, pending_kind);
}

// Reply values into the variables from argument `first`: each attribute
// narrowed to 16 bits.
void values_to_args(int argc, int first, const int* ids, int n) {
  for (int k = 0; k < n; ++k) {
    // Starts again at 0 for each attribute, so one that ds_reply_long does not fill cannot repeat
    // the value of the attribute before it.
    int32_t v = 0;
    ds_reply_long(pid(), ids[k], &v);
    put(argc, first + k, static_cast<int16_t>(v));
  }
}

// The common front half of the gets: it stores what the send needs, steps the reply and turns
// state 0 into the wait. Callers hand kSleeps straight back, take a negative state as a failed
// reply and read reply attributes only after both tests.
int get_with(int argc, void (*send)(int), int kind, int mode) {
  pending_kind = kind;
  pending_mode = mode;
  const int state = ds_reply_step(send, argc);
  if (state == 0) return ds_wait_again();
  return state;
}

int get_values(int argc, int kind, const int* ids, int n) {
  const int state = get_with(argc, send_geometry, kind, DS_GEOM_KIND);
  // This test comes before the error test and before any ret: while the wait goes on there is no
  // reply to read and no result to give the program.
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  values_to_args(argc, 2, ids, n);
  return ret(1);
}

// The order is that of the program's variables. gp_get_gpart uses the first 2 entries, the text,
// image and rectangle gets the first 4, arcs and pies all 6, so a reordering changes several
// built-ins at once.
constexpr int kBoxIds[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation};
constexpr int kLineIds[] = {DsNxo, DsNyo, DsNxn, DsNyn};
constexpr int kBoxOfPart[] = {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight};

int gp_get_gtext(int argc) { return get_values(argc, DsCgpText, kBoxIds, 4); }
int gp_get_image(int argc) { return get_values(argc, DsCgpImage, kBoxIds, 4); }
int gp_get_line(int argc) { return get_values(argc, DsCgpLine, kLineIds, 4); }
int gp_get_rectangle(int argc) { return get_values(argc, DsCgpRectangle, kBoxIds, 4); }
int gp_get_arc(int argc) { return get_values(argc, DsCgpArc, kBoxIds, 6); }
int gp_get_pie(int argc) { return get_values(argc, DsCgpPie, kBoxIds, 6); }

int get_points(int argc, int kind) {
  const int state = get_with(argc, send_geometry, kind, DS_GEOM_KIND);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t size = 0;
  const auto* values = static_cast<const int32_t*>(ds_reply_data(pid(), DsNpointArray, &size));
  // The size is taken as a count of values, two to a point, so 10 values make 5 points. A reply
  // without the array makes 0 points.
  const int32_t points = values ? size / 2 : 0;
  int32_t rows = 0, cols = 0;
  int32_t* out = table(argc, 3, &rows, &cols);
  if (!out) return ret(0);
  // The copy below is one flat run of x and y, so the array must have exactly two columns, whereas
  // read_points accepts wider ones. Spare rows are allowed and keep their old contents.
  if (rows < points || cols != 2) {
    mul_kvs_error("array too small");
    return ret(0);
  }
  for (int32_t k = 0; k < 2 * points; ++k) out[k] = static_cast<int16_t>(values[k]);
  // Stored only after the copy, so a missing or too small array leaves the program's count
  // variable as it was.
  put(argc, 2, points);
  return ret(1);
}
int gp_get_polyline(int argc) { return get_points(argc, DsCgpPolyline); }
int gp_get_polygon(int argc) { return get_points(argc, DsCgpPolygon); }

void send_label(int argc) { ds_get_gtext_label(pid(), arg(argc, 0), arg(argc, 1)); }
int gp_get_gtext_label(int argc) {
  // The label request uses neither kind nor mode, so zeros are stored for them.
  const int state = get_with(argc, send_label, 0, 0);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t size = 0;
  const auto* text = static_cast<const char*>(ds_reply_data(pid(), DsNstring, &size));
  // A reply without a string stores an empty text and still returns 1. The argc test keeps vm_arg
  // from being asked for an argument the call did not give.
  if (argc > 2) put_sval(vm_arg(2), text ? text : "", text ? size : 0);
  return ret(1);
}

void send_composite(int argc) { ds_get_composite(pid(), arg(argc, 0), arg(argc, 1)); }
int gp_get_composite(int argc) {
  const int state = get_with(argc, send_composite, 0, 0);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t count = 0, size = 0;
  const auto* members = static_cast<const int32_t*>(ds_reply_data(pid(), DsNsubObjectArray, &count));
  int32_t* out = longs(argc, 3, &size);
  const int32_t n = out && members ? std::min(count, size) : 0;
  for (int32_t k = 0; k < n; ++k) out[k] = members[k];
  // The full count is stored even when fewer members fit. With 8 members and a 5-element array, 5
  // are copied and 8 is reported, so the program can tell that its array was too short.
  put(argc, 2, count);
  return ret(1);
}

void send_attr(int argc) { ds_get_gpart_attr(pid(), arg(argc, 0), arg(argc, 1)); }
int gp_get_gpart_attr(int argc) {
  const int state = get_with(argc, send_attr, 0, 0);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t v = 0;
  ds_reply_long(pid(), DsNattribute, &v);
  // The attribute keeps its full 32 bits, unlike the geometry, which values_to_args narrows to 16.
  put(argc, 2, v);
  return ret(1);
}

int gp_get_gpart(int argc) {
  // The kind is sent as 0 because here it is part of the answer: the reply's object type goes to
  // argument 2.
  const int state = get_with(argc, send_geometry, 0, DS_GEOM_POSITION);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t kind = 0;
  ds_reply_long(pid(), DsNobjectType, &kind);
  put(argc, 2, kind);
  // Only DsNx and DsNy are taken from the list, into arguments 3 and 4.
  values_to_args(argc, 3, kBoxIds, 2);
  return ret(1);
}

int gp_get_gpart_box(int argc) {
  const int state = get_with(argc, send_geometry, 0, DS_GEOM_BOX);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  values_to_args(argc, 2, kBoxOfPart, 4);
  return ret(1);
}

// Sequence queries: the part, 0 on a reply error.
void send_sequence(int argc) {
  // The second argument may be left out, and 0 is then sent in its place.
  ds_get_gpart_sequence(pid(), arg(argc, 0), argc > 1 ? arg(argc, 1) : 0, pending_sequence);
}
int sequence(int argc, int mode) {
  // Has to be set before get_with, since the reply step may call send_sequence at once.
  pending_sequence = mode;
  const int state = get_with(argc, send_sequence, 0, 0);
  if (state == kSleeps) return state;
  int32_t part = 0;
  // The attribute that carries the answer depends on the mode, so the same mode must be used for
  // sending and for reading.
  if (state > 0) ds_reply_long(pid(), ds_sequence_attribute(mode), &part);
  return ret(part);
}
int gp_first_gpart(int argc) { return sequence(argc, DS_SEQ_FIRST); }
int gp_last_gpart(int argc) { return sequence(argc, DS_SEQ_LAST); }
int gp_next_gpart(int argc) { return sequence(argc, DS_SEQ_NEXT); }
int gp_prev_gpart(int argc) { return sequence(argc, DS_SEQ_PREV); }

void send_which(int argc) { ds_which_gpart(pid(), arg(argc, 0), a16(argc, 1), a16(argc, 2)); }
int gp_which_gpart(int argc) {
  const int state = get_with(argc, send_which, 0, 0);
  if (state == kSleeps) return state;
  // Stays 0 when the reply is an error, so this built-in has no separate failure result.
  int32_t part = 0;
  if (state > 0) ds_reply_long(pid(), DsNsubObject, &part);
  return ret(part);
}

void send_which_many(int argc) {
  // The two longs calls are made only for the array sizes. The larger one is requested, so arrays
  // of 4 and 10 elements ask for up to 10 parts and the shorter array is cut when the reply is
  // copied.
  int32_t parts = 0, status = 0;
  longs(argc, 6, &parts);
  longs(argc, 7, &status);
  ds_which_gparts(pid(), arg(argc, 0), a16(argc, 1), a16(argc, 2), a16(argc, 3), a16(argc, 4),
                  std::max(parts, status));
}
int gp_which_gparts(int argc) {
  const int state = get_with(argc, send_which_many, 0, 0);
  if (state == kSleeps) return state;
  if (state < 0) return ret(0);
  int32_t count = 0;
  ds_reply_long(pid(), DsNsize, &count);
  // Stored as received, before any limit by array size, so it can exceed the number of elements
  // copied below.
  put(argc, 5, count);
  const int ids[2] = {DsNsubObjectArray, DsNstatusArray};
  // Round 0 fills argument 6 with the parts and round 1 fills argument 7 with their statuses. Each
  // has its own limit, so a short or missing array does not hold back the other.
  for (int k = 0; k < 2; ++k) {
    int32_t size = 0, got = 0;
    int32_t* out = longs(argc, 6 + k, &size);
    const auto* values = static_cast<const int32_t*>(ds_reply_data(pid(), ids[k], &got));
    // The smallest of array size, reported count and values received wins: 10, 7 and 5 copy 5. A
    // negative count copies nothing.
    const int32_t n = out && values ? std::min({size, std::max(count, 0), got}) : 0;
    for (int32_t i = 0; i < n; ++i) out[i] = values[i];
  }
  return ret(1);
}

// ---- Generic part operations ------------------------------------------------

int gp_destroy_gpart(int argc) {
  ds_destroy_gpart(pid(), arg(argc, 0), arg(argc, 1));
  return kNone;
}
int gp_destroy_composite(int argc) {
  ds_destroy_composite(pid(), arg(argc, 0), arg(argc, 1));
  return kNone;
}
// Serves three built-ins. The mode alone tells ds_change_gpart_geometry what the two 16-bit values
// set.
int move(int argc, int mode) {
  ds_change_gpart_geometry(pid(), arg(argc, 0), arg(argc, 1), mode, a16(argc, 2), a16(argc, 3));
  return kNone;
}
int gp_move_gpart(int argc) { return move(argc, DS_GEOM_POSITION); }
int gp_move_gpart_box(int argc) { return move(argc, DS_GEOM_BOX); }
int gp_resize_gpart_box(int argc) { return move(argc, DS_GEOM_BOX_SIZE); }
int gp_shift_gpart(int argc) {
  ds_shift_gpart(pid(), arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
int gp_change_gpart_gc(int argc) {
  ds_change_gpart_gc(pid(), arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
int gp_get_gpart_gc(int argc) {
  // Argument 2 is passed in as a value, as in the change above. No reply is awaited and no program
  // variable is written here.
  ds_get_gpart_gc(pid(), arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
int gp_change_gpart_attr(int argc) {
  ds_change_gpart_attr(pid(), arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}

// The functions above are local to this namespace and are reached by name through these rows, so a
// new built-in also needs a row here.
const ExecBuiltin rows[] = {
    {"create.gtext", gp_create_gtext},
    {"create.line", gp_create_line},
    {"create.polyline", gp_create_polyline},
    {"create.polygon", gp_create_polygon},
    {"create.rectangle", gp_create_rectangle},
    {"create.arc", gp_create_arc},
    {"create.pie", gp_create_pie},
    {"create.image", gp_create_image},
    {"create.composite", gp_create_composite},
    {"change.gtext", gp_change_gtext},
    {"change.gtext.label", gp_change_gtext_label},
    {"change.line", gp_change_line},
    {"change.rectangle", gp_change_rectangle},
    {"change.arc", gp_change_arc},
    {"change.pie", gp_change_pie},
    {"change.polyline", gp_change_polyline},
    {"change.polygon", gp_change_polygon},
    {"get.gtext", gp_get_gtext},
    {"get.image", gp_get_image},
    {"get.line", gp_get_line},
    {"get.rectangle", gp_get_rectangle},
    {"get.arc", gp_get_arc},
    {"get.pie", gp_get_pie},
    {"get.polyline", gp_get_polyline},
    {"get.polygon", gp_get_polygon},
    {"get.gtext.label", gp_get_gtext_label},
    {"get.composite", gp_get_composite},
    {"destroy.gpart", gp_destroy_gpart},
    {"destroy.composite", gp_destroy_composite},
    {"move.gpart", gp_move_gpart},
    {"move.gpart.box", gp_move_gpart_box},
    {"resize.gpart.box", gp_resize_gpart_box},
    {"shift.gpart", gp_shift_gpart},
    {"change.gpart.gc", gp_change_gpart_gc},
    {"get.gpart.gc", gp_get_gpart_gc},
    {"change.gpart.attr", gp_change_gpart_attr},
    {"get.gpart.attr", gp_get_gpart_attr},
    {"get.gpart", gp_get_gpart},
    {"get.gpart.box", gp_get_gpart_box},
    {"first.gpart", gp_first_gpart},
    {"last.gpart", gp_last_gpart},
    {"next.gpart", gp_next_gpart},
    {"prev.gpart", gp_prev_gpart},
    {"which.gpart", gp_which_gpart},
    {"which.gparts", gp_which_gparts},
};

}  // namespace

const ExecBuiltinTable ds_gpart_builtins = rows;
