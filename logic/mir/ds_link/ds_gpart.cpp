// The request senders of graphic parts: sub-objects of a graphic window
// (kinds 1 to 9), kept by the display server in a stacking sequence.

#include "logic/mir/ds_link/ds_gfx.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Turns operations on the parts of a graphic window into display requests: create, change,
// restack, destroy and query. Each sender opens a request, adds its attributes and sends it, and
// most go through a shared helper that addresses the part and names its window as parent. Creators
// pick the part's id themselves and return it without waiting for an answer. Queries only ask:
// their attributes carry placeholder values, and the answer has to be read from the process's
// reply afterwards. Apart from image creation, flushing is left to the caller.
const char* const ds_source_file = "logic/mir/ds_link/ds_gpart.cpp";

// Translates the caller's position into DsNsequence: 0 stays 0, -1 becomes 1, and any other value
// becomes 2 with that value as the reference part. A sequence of 57 thus sends DsNsequence 2 and
// DsNrefSubObject 57. Part ids must never be 0 or -1, or they could not serve as a reference.
void set_sequence(int32_t sequence) {
  if (sequence == 0) {
    DsSetAttribute(DsNsequence, 0);
  } else if (sequence == -1) {
    DsSetAttribute(DsNsequence, 1);
  } else {
    DsSetAttribute(DsNsequence, 2);
    DsSetAttribute(DsNrefSubObject, sequence);
  }
}

// Sends every listed attribute, using 0 where the array is too short. With n 0 the array is never
// read, which lets query_geometry pass null to get pure placeholders.
void set_values(const int* ids, int count, const int16_t* values, int32_t n) {
  for (int k = 0; k < count; ++k) DsSetAttribute(ids[k], k < n ? values[k] : 0);
}

constexpr int kPosition[] = {DsNx, DsNy};
constexpr int kLine[] = {DsNxo, DsNyo, DsNxn, DsNyn};
// Shared by several kinds through its prefix: a rectangle uses the first four entries, an arc or
// pie all six. The order must match the order of the values in the caller's geometry array.
constexpr int kBox[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation};

// The geometry of a kind. Point and member arrays go widened from 16 to
// 32 bits as the request is sent.
void set_geometry(int kind, const int16_t* values, int32_t n) {
  switch (kind) {
    case DsCgpText:
    case DsCgpImage: set_values(kPosition, 2, values, n); return;
    case DsCgpLine: set_values(kLine, 4, values, n); return;
    case DsCgpPolyline:
    case DsCgpPolygon:
      // n counts single 16-bit values, not points, so a polyline of three points passes 6. A
      // negative n is sent as an empty array.
      DsSetWidenedAttribute(DsNpointArray, values, n > 0 ? n : 0);
      return;
    case DsCgpRectangle: set_values(kBox, 4, values, n); return;
    case DsCgpArc:
    case DsCgpPie: set_values(kBox, 6, values, n); return;
    case DsCgpComposite:
      // Member ids arrive here as 16-bit values; ds_create_composite takes them as 32-bit ids and
      // needs no widening.
      DsSetWidenedAttribute(DsNsubObjectArray, values, n > 0 ? n : 0);
      return;
    // An unknown kind is reported and adds no geometry attribute to the open request.
    default: DS_REPORT(DS_SEVERITY_ERROR, "unknown subobject type\n"); return;
  }
}

// Placeholders of a kind's geometry for a get.
void query_geometry(int kind) {
  // Gives the empty arrays a valid address. Being static, it outlives this function, which returns
  // before the caller sends the request.
  static const int32_t none[1] = {0};
  switch (kind) {
    case DsCgpText:
    // A get for text or image asks for width and height too, although set_geometry sends only x
    // and y for these kinds.
    case DsCgpImage: set_values(kBox, 4, nullptr, 0); return;
    case DsCgpLine: set_values(kLine, 4, nullptr, 0); return;
    case DsCgpPolyline:
    case DsCgpPolygon: DsSetAttribute(DsNpointArray, none, 0); return;
    case DsCgpRectangle: set_values(kBox, 4, nullptr, 0); return;
    case DsCgpArc:
    case DsCgpPie: set_values(kBox, 6, nullptr, 0); return;
    case DsCgpComposite: DsSetAttribute(DsNsubObjectArray, none, 0); return;
    default: DS_REPORT(DS_SEVERITY_ERROR, "unknown subobject type\n"); return;
  }
}

// Opens a request on a part and leaves it open: the caller adds its own attributes and must then
// call DsSendRequest. The part is the request's object, its window only an attribute.
void sub_request(int type, int32_t pid, int32_t window, int32_t part) {
  DsSetRequest(type, pid, part);
  DsSetAttribute(DsNparent, window);
}

}  // namespace

// Serves kinds described by numbers alone. Text and images need a string or a pixmap as well,
// which this request does not carry, so they have their own creators.
int32_t ds_create_gpart(int32_t pid, int32_t window, int kind, int32_t gc, int32_t sequence, const int16_t* geometry,
                        int32_t n) {
  const int32_t part = ds_gfx_alloc_id(pid);
  sub_request(CreateSubObject, pid, window, part);
  DsSetAttribute(DsNobjectType, kind);
  DsSetAttribute(DsNgc, gc);
  set_sequence(sequence);
  set_geometry(kind, geometry, n);
  DsSendRequest();
  return part;
}

int32_t ds_create_gtext(int32_t pid, int32_t window, int32_t gc, int32_t sequence, int16_t x, int16_t y,
                        const char* text) {
  const int32_t part = ds_gfx_alloc_id(pid);
  sub_request(CreateSubObject, pid, window, part);
  DsSetAttribute(DsNobjectType, DsCgpText);
  DsSetAttribute(DsNgc, gc);
  set_sequence(sequence);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNstring, text);
  DsSendRequest();
  return part;
}

int32_t ds_create_image(int32_t pid, int32_t window, int32_t sequence, int16_t x, int16_t y, int32_t pixmap) {
  const int32_t part = ds_gfx_alloc_id(pid);
  sub_request(CreateSubObject, pid, window, part);
  DsSetAttribute(DsNobjectType, DsCgpImage);
  // No graphic context is sent for an image, unlike the text and general creators.
  set_sequence(sequence);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNpixmap, pixmap);
  DsSendRequest();
  // Pushes the request out at once; no other sender in this file flushes.
  DsFlush();
  return part;
}

int32_t ds_create_composite(int32_t pid, int32_t window, int32_t sequence, const int32_t* members, int32_t n) {
  const int32_t part = ds_gfx_alloc_id(pid);
  static const int32_t none[1] = {0};
  sub_request(CreateSubObject, pid, window, part);
  DsSetAttribute(DsNobjectType, DsCgpComposite);
  set_sequence(sequence);
  // The ids are already 32 bits wide and go as they are, without the widening that set_geometry
  // applies.
  DsSetAttribute(DsNsubObjectArray, members ? members : none, n > 0 ? n : 0);
  DsSendRequest();
  return part;
}

// The kind is not sent; it only selects which attributes the values go into, so it has to be the
// kind the part was created with.
void ds_change_gpart(int32_t pid, int32_t window, int32_t part, int kind, const int16_t* geometry, int32_t n) {
  sub_request(ChangeSubObject, pid, window, part);
  set_geometry(kind, geometry, n);
  DsSendRequest();
}

void ds_change_gtext(int32_t pid, int32_t window, int32_t part, int16_t x, int16_t y, const char* text) {
  sub_request(ChangeSubObject, pid, window, part);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNstring, text);
  DsSendRequest();
}

// Changes only the text, leaving out the position that ds_change_gtext always sends. The window
// goes twice, as DsNparent and as DsNwindow.
void ds_change_gtext_label(int32_t pid, int32_t window, int32_t part, const char* text) {
  sub_request(ChangeSubObject, pid, window, part);
  DsSetAttribute(DsNwindow, window);
  DsSetAttribute(DsNstring, text);
  DsSendRequest();
}

// The mode decides what a and b mean: a position, a box origin or a box size. DS_GEOM_KIND has no
// case here, so it is reported like any unknown mode.
void ds_change_gpart_geometry(int32_t pid, int32_t window, int32_t part, int mode, int16_t a, int16_t b) {
  sub_request(ChangeSubObject, pid, window, part);
  switch (mode) {
    case DS_GEOM_POSITION: DsSetAttribute(DsNx, a), DsSetAttribute(DsNy, b); break;
    case DS_GEOM_BOX: DsSetAttribute(DsNboxX, a), DsSetAttribute(DsNboxY, b); break;
    case DS_GEOM_BOX_SIZE: DsSetAttribute(DsNboxWidth, a), DsSetAttribute(DsNboxHeight, b); break;
    default: DS_REPORT(DS_SEVERITY_ERROR, "unknown switch\n"); break;
  }
  DsSendRequest();
}

void ds_change_gpart_gc(int32_t pid, int32_t window, int32_t part, int32_t gc) {
  sub_request(ChangeSubObject, pid, window, part);
  DsSetAttribute(DsNgc, gc);
  DsSendRequest();
}

void ds_change_gpart_attr(int32_t pid, int32_t window, int32_t part, int32_t attribute) {
  sub_request(ChangeSubObject, pid, window, part);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

// The request's object is the context gc, not the part, and its type is ChangeObject. The part is
// named by DsNwindow and DsNsubObject, which is why sub_request is not used.
void ds_get_gpart_gc(int32_t pid, int32_t window, int32_t part, int32_t gc) {
  DsSetRequest(ChangeObject, pid, gc);
  DsSetAttribute(DsNwindow, window);
  DsSetAttribute(DsNsubObject, part);
  DsSendRequest();
}

// Restacking is a change of the window, not of the part. The reference follows the convention of
// set_sequence: 0 for first, -1 for last, otherwise the part to follow. Moving part 20 behind part
// 15 sends DsNrefSubObject 15 and then DsNnextSubObject 20.
void ds_shift_gpart(int32_t pid, int32_t window, int32_t part, int32_t reference) {
  DsSetRequest(ChangeObject, pid, window);
  if (reference == 0) {
    DsSetAttribute(DsNfirstSubObject, part);
  } else if (reference == -1) {
    DsSetAttribute(DsNlastSubObject, part);
  } else {
    DsSetAttribute(DsNrefSubObject, reference);
    DsSetAttribute(DsNnextSubObject, part);
  }
  DsSendRequest();
}

void ds_destroy_gpart(int32_t pid, int32_t window, int32_t part) {
  sub_request(DestroySubObject, pid, window, part);
  DsSetAttribute(DsNtype, 0);
  DsSendRequest();
}

// Differs from ds_destroy_gpart only in DsNtype, 1 instead of 0.
void ds_destroy_composite(int32_t pid, int32_t window, int32_t part) {
  sub_request(DestroySubObject, pid, window, part);
  DsSetAttribute(DsNtype, 1);
  DsSendRequest();
}

// Kept as one function so that the query and the code reading its reply agree on the attribute. An
// unknown mode gives 0.
int ds_sequence_attribute(int mode) {
  switch (mode) {
    case DS_SEQ_FIRST: return DsNfirstSubObject;
    case DS_SEQ_LAST: return DsNlastSubObject;
    case DS_SEQ_NEXT: return DsNnextSubObject;
    case DS_SEQ_PREV: return DsNprevSubObject;
    default: return 0;
  }
}

void ds_get_gpart_sequence(int32_t pid, int32_t window, int32_t part, int mode) {
  DsSetRequest(QueryObject, pid, window);
  switch (mode) {
    case DS_SEQ_FIRST:
    // First and last depend on the window alone, so `part` is ignored; the 0 is a placeholder for
    // the answer.
    case DS_SEQ_LAST: DsSetAttribute(ds_sequence_attribute(mode), 0); break;
    case DS_SEQ_NEXT:
    case DS_SEQ_PREV:
      // For a neighbour the part is sent twice, as the reference and as DsNsubObject, with the
      // placeholder for the answer between them.
      DsSetAttribute(DsNrefSubObject, part);
      DsSetAttribute(ds_sequence_attribute(mode), 0);
      DsSetAttribute(DsNsubObject, part);
      break;
    default: DS_REPORT(DS_SEVERITY_ERROR, "unknown switch\n"); break;
  }
  DsSendRequest();
}

void ds_which_gpart(int32_t pid, int32_t window, int16_t x, int16_t y) {
  DsSetRequest(QueryObject, pid, window);
  // The 0 stands in for the part being asked for; the point that follows selects it.
  DsSetAttribute(DsNsubObject, 0);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSendRequest();
}

void ds_which_gparts(int32_t pid, int32_t window, int16_t x, int16_t y, int16_t width, int16_t height, int32_t room) {
  static const int32_t empty[1] = {0};
  DsSetRequest(QueryObject, pid, window);
  // Passes one zero element, unlike the other array queries here, which pass a count of 0.
  DsSetAttribute(DsNsubObjectArray, empty, 1);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNparent, window);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNwidth, width);
  DsSetAttribute(DsNheight, height);
  DsSetAttribute(DsNsize, room);
  DsSendRequest();
}

// `kind` matters only with DS_GEOM_KIND; the other modes ignore it.
void ds_get_gpart_geometry(int32_t pid, int32_t window, int32_t part, int mode, int kind) {
  sub_request(GetSubObject, pid, window, part);
  switch (mode) {
    case DS_GEOM_KIND: query_geometry(kind); break;
    case DS_GEOM_POSITION: DsSetAttribute(DsNx, 0), DsSetAttribute(DsNy, 0); break;
    // One mode asks for origin and size together, so DS_GEOM_BOX_SIZE has no case of its own in a
    // get and is reported as unknown.
    case DS_GEOM_BOX:
      DsSetAttribute(DsNboxX, 0), DsSetAttribute(DsNboxY, 0);
      DsSetAttribute(DsNboxWidth, 0), DsSetAttribute(DsNboxHeight, 0);
      break;
    default: DS_REPORT(DS_SEVERITY_ERROR, "unknown switch\n"); break;
  }
  // Asked for in every mode, in addition to the geometry.
  DsSetAttribute(DsNobjectType, 0);
  DsSendRequest();
}

// Asks for the member array alone, without the object type that ds_get_gpart_geometry adds for a
// composite.
void ds_get_composite(int32_t pid, int32_t window, int32_t part) {
  static const int32_t none[1] = {0};
  sub_request(GetSubObject, pid, window, part);
  DsSetAttribute(DsNsubObjectArray, none, 0);
  DsSendRequest();
}

void ds_get_gtext_label(int32_t pid, int32_t window, int32_t part) {
  sub_request(GetSubObject, pid, window, part);
  DsSetAttribute(DsNstring, "");
  DsSendRequest();
}

void ds_get_gpart_attr(int32_t pid, int32_t window, int32_t part) {
  sub_request(GetSubObject, pid, window, part);
  DsSetAttribute(DsNattribute, 0);
  DsSendRequest();
}
