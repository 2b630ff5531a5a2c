// Main windows, windows and processes on the display server: one request
// per operation in the dialect of the server's type, the object ids, and
// the blocking and cooperative attribute queries.
#include "logic/mir/ds_link/ds_window.h"

#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Turns operations on windows and processes into display server requests: DsSetRequest opens one,
// DsSetAttribute fills it and DsSendRequest completes it. type2() picks between window requests
// with a DsNtype code and generic object requests. Many operations do not flush, so callers can
// batch them. Queries either block in ds_blocking_reply or go through ds_cooperative_reply, where
// a bit in the process's ds_flags remembers across time slices that the question was already sent.
// The attribute queries return pointers to static arrays shared by all processes.
const char kSource[] = "ds_window";
int32_t next_id = 11;

bool type2() { return ds_get_server_type() == 2; }

// Result arrays of the attribute queries (overwritten by the next one).
int32_t mwindow_values[17];
int32_t window_values[8];
int32_t window_class = 0;  // the class asked before a window-attribute query

}  // namespace

// ---- Object ids -----------------------------------------------------------

int32_t DsAllocID() { return next_id++; }

// A ds_next_id of 0 means that the process has no id yet: its first call returns 11 and leaves 12
// in the record. Pid 0 counts on the init process's record.
int32_t DsAllocPID(int32_t pid) {
  proces_header* p = ds_process_record(pid);
  if (!p) {
    log_mesg(kSource, __LINE__, "DsAllocPID", 0, "Unknown process %d\n", pid);
    return DsAllocID();
  }
  // The process's own ids start where the link's do.
  if (p->ds_next_id == 0) p->ds_next_id = 11;
  return p->ds_next_id++;
}

void ds_reset_ids() { next_id = 11; }

// Pid 0 stands for the init process, so the result is null for it as long as there is no init
// process; callers have to check.
proces_header* ds_process_record(int32_t pid) {
  proces_header* init = proc_init_process();
  if (pid == 0 || (init && init->pid == pid)) return init;
  return get_process(pid);
}

// ---- Replies ------------------------------------------------------------------

int ds_blocking_reply(int32_t pid) {
  // The request may still be buffered, and waiting for its reply before flushing could wait
  // forever.
  DsFlush();
  return DsWaitReply(pid);
}

// The first call finds the bit clear, sends and flushes. With no reply yet it sets the bit and
// ends the slice; the re-run then skips the send and just looks for the reply. A reply or an error
// clears the bit, ready for the next query. Several queries share one bit, so a process must
// finish one before starting another with the same bit, or the second would never be sent.
int ds_cooperative_reply(int32_t pid, uint32_t bit, const std::function<void()>& send) {
  proces_header* p = ds_process_record(pid);
  if (!p) return -1;
  if (!(p->ds_flags & bit)) {
    send();
    DsFlush();
  }
  const int state = DsNextReply(pid);
  if (state == 0) {
    p->ds_flags |= bit | DS_PROC_WAIT_INPUT;
    vm_end_slice();
    return 0;
  }
  p->ds_flags &= ~(bit | DS_PROC_WAIT_INPUT);
  return state;
}

int32_t ds_reply_long(int32_t pid, int id) {
  // Starting at 0 gives a defined result when DsGetAttribute does not fill the value in.
  int32_t value = 0;
  void* data = nullptr;
  DsGetAttribute(pid, id, &value, &data);
  return value;
}

// ---- Main windows -----------------------------------------------------------

int32_t ds_create_mwindow(int32_t pid, int32_t group, const char* title, int32_t mode, int32_t flags,
                          const DsMwindowOptions* options) {
  // The id is chosen on this side and sent along, so it can be returned without waiting for a
  // reply. The request is not flushed here.
  const int32_t id = DsAllocID();
  if (type2()) {
    DsSetRequest(CreateMainWindow, pid, id);
  } else {
    DsSetRequest(CreateObject, pid, id);
    DsSetAttribute(DsNobjectType, 2);
  }
  if (options && options->geometry) {
    DsSetAttribute(DsNx, options->x);
    DsSetAttribute(DsNy, options->y);
  }
  DsSetAttribute(DsNiconic, options && options->iconic ? 1 : 0);
  DsSetAttribute(DsNtitle, title ? title : "");
  DsSetAttribute(DsNmode, mode);
  DsSetAttribute(DsNflags, flags);
  DsSetAttribute(DsNdisplay, options ? options->display : 0);
  DsSetAttribute(DsNprocessGroup, group);
  DsSendRequest();
  return id;
}

namespace {

// ChangeMainWindow with its sub-operation, or ChangeObject.
void change_mwindow(int32_t pid, int32_t window, int32_t sub) {
  // Only opens the request; the caller adds its attributes and sends it. The generic dialect drops
  // sub, as there the attributes themselves say what changes.
  if (type2()) {
    DsSetRequest(ChangeMainWindow, pid, window);
    DsSetAttribute(DsNtype, sub);
  } else {
    DsSetRequest(ChangeObject, pid, window);
  }
}

}  // namespace

void ds_rebuild(int32_t pid, int32_t window, int32_t attribute) {
  if (type2()) {
    DsSetRequest(ChangeMainWindow, pid, window);
    DsSetAttribute(DsNtype, 1);
    DsSetAttribute(DsNattribute, attribute);
  } else {
    DsSetRequest(ChangeObject, pid, window);
    // The generic dialect has no attribute value to pass on, just two states: any nonzero
    // attribute gives 13, zero gives 12.
    DsSetAttribute(DsNsetState, attribute ? 13 : 12);
  }
  DsSendRequest();
  DsFlush();
}

void ds_grab_mwindow(int32_t pid, int32_t window, int32_t group) {
  change_mwindow(pid, window, 43);
  DsSetAttribute(DsNprocessGroup, group);
  DsSendRequest();
}

void ds_set_mwindow_mode(int32_t pid, int32_t window, int32_t mode, int32_t flags) {
  change_mwindow(pid, window, 38);
  DsSetAttribute(DsNmode, mode);
  DsSetAttribute(DsNflags, flags);
  DsSendRequest();
  DsFlush();
}

void ds_change_mwindow_title(int32_t pid, int32_t window, const char* title) {
  change_mwindow(pid, window, 42);
  DsSetAttribute(DsNtitle, title ? title : "");
  DsSendRequest();
}

// Tests the flags in a fixed order and returns the first match, so the plain size wins over the
// maximum and that over the minimum. Mode 1 counts in cells: flags 0xA0 give DsNcolumns there and
// DsNwidth in other modes.
int ds_width_attribute(int32_t mode, int32_t flags) {
  const bool cells = mode == 1;
  if (flags & 0x80) return cells ? DsNcolumns : DsNwidth;
  if (flags & 0x20) return cells ? DsNmaxColumns : DsNmaxWidth;
  if (flags & 0x08) return cells ? DsNminColumns : DsNminWidth;
  return 0;
}

// Uses the flag next to each width flag, so one flags value can select both directions: 0x180 in
// mode 1 gives DsNcolumns from the width function and DsNrows here.
int ds_height_attribute(int32_t mode, int32_t flags) {
  const bool cells = mode == 1;
  if (flags & 0x100) return cells ? DsNrows : DsNheight;
  if (flags & 0x40) return cells ? DsNmaxRows : DsNmaxHeight;
  if (flags & 0x10) return cells ? DsNminRows : DsNminHeight;
  return 0;
}

void ds_set_mwindow_size(int32_t pid, int32_t window, int32_t flags, int32_t first, int32_t second) {
  if (type2()) {
    DsSetRequest(ChangeMainWindow, pid, window);
    DsSetAttribute(DsNtype, 25);
    DsSetAttribute(DsNflags, flags);
    DsSetAttribute(DsNwidth, first);
    DsSetAttribute(DsNheight, second);
    DsSendRequest();
    return;
  }
  // The generic dialect has separate attributes for cells and other units, so the window's mode is
  // asked first. This blocks, and on a reply error the size is left unchanged.
  const int32_t mode = ds_get_mwindow_unit(pid, window);
  if (mode < 0) return;
  DsSetRequest(ChangeObject, pid, window);
  // A direction whose flags match nothing gives 0 and is left out of the request, so its value is
  // ignored.
  if (int w = ds_width_attribute(mode, flags)) DsSetAttribute(w, first);
  if (int h = ds_height_attribute(mode, flags)) DsSetAttribute(h, second);
  DsSendRequest();
}

void ds_set_status_bar(int32_t pid, int32_t window, int on) {
  if (!type2()) return;
  DsSetRequest(ChangeMainWindow, pid, window);
  DsSetAttribute(DsNtype, on ? 44 : 45);
  DsSendRequest();
  DsFlush();
}

void ds_status_field(int32_t pid, int32_t window, int32_t field, const char* text) {
  DsSetRequest(SetStatusField, pid, window);
  // In a bidirectional locale the fields run the other way: 0 becomes 4, 1 becomes 3 and 2 stays.
  // Callers pass 0 to 4.
  DsSetAttribute(DsNfieldNumber, VSSbidi_locale() ? 4 - field : field);
  DsSetAttribute(DsNstring, text ? text : "");
  // Not flushed, so that a restore can send several fields and flush once.
  DsSendRequest();
}

int ds_current_window(int32_t pid, int32_t window, int32_t* out) {
  const int state = ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    if (type2()) {
      DsSetRequest(GetMainWindow, pid, window);
      DsSetAttribute(DsNtype, 21);
    } else {
      DsSetRequest(GetObject, pid, window);
      DsSetAttribute(DsNwindow, 0);
    }
    DsSendRequest();
  });
  // The two dialects return the window under different attributes. The output is left untouched in
  // every state but 1.
  if (state == 1 && out) *out = ds_reply_long(pid, type2() ? DsNobject : DsNwindow);
  return state;
}

namespace {

// Shared by the cooperative and the blocking mode query. With type 2 the request is the same
// either way, so with_flags matters to the generic dialect alone.
void send_mode_query(int32_t pid, int32_t window, bool with_flags) {
  if (type2()) {
    DsSetRequest(GetMainWindow, pid, window);
    DsSetAttribute(DsNtype, 39);
  } else {
    DsSetRequest(GetObject, pid, window);
    DsSetAttribute(DsNmode, 0);
    if (with_flags) DsSetAttribute(DsNflags, 0);
  }
  DsSendRequest();
}

// The mode of the generic dialect's size query, asked when it was sent.
int32_t size_mode = 0;

// The size query: false when the generic dialect's mode could not be had.
bool send_size_query(int32_t pid, int32_t window, int32_t flags) {
  if (type2()) {
    DsSetRequest(GetMainWindow, pid, window);
    DsSetAttribute(DsNtype, 30);
    DsSetAttribute(DsNflags, flags);
    DsSendRequest();
    return true;
  }
  // Which attributes to ask for depends on the mode, so this blocks for one reply even when the
  // size query itself is cooperative. It runs just on the first call, before the sent bit is set.
  size_mode = ds_get_mwindow_unit(pid, window);
  if (size_mode < 0) return false;
  DsSetRequest(GetObject, pid, window);
  if (int w = ds_width_attribute(size_mode, flags)) DsSetAttribute(w, 0);
  if (int h = ds_height_attribute(size_mode, flags)) DsSetAttribute(h, 0);
  // Flags and mode are asked for as well, because read_size_reply needs the mode to find the width
  // and height in the reply.
  DsSetAttribute(DsNflags, 0);
  DsSetAttribute(DsNmode, 0);
  DsSendRequest();
  return true;
}

void read_size_reply(int32_t pid, int32_t* flags, int32_t* width, int32_t* height) {
  if (type2()) {
    *width = ds_reply_long(pid, DsNwidth);
    *height = ds_reply_long(pid, DsNheight);
  } else {
    const int32_t mode = ds_reply_long(pid, DsNmode);
    // The caller's flags must still be the ones the query was sent with, as they select the
    // attributes to read. That is why the reply's flags overwrite them last.
    const int w = ds_width_attribute(mode, *flags), h = ds_height_attribute(mode, *flags);
    *width = w ? ds_reply_long(pid, w) : 0;
    *height = h ? ds_reply_long(pid, h) : 0;
  }
  *flags = ds_reply_long(pid, DsNflags);
}

}  // namespace

int ds_get_mwindow_mode(int32_t pid, int32_t window, int32_t* mode, int32_t* flags) {
  const int state =
      ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_B, [&] { send_mode_query(pid, window, true); });
  if (state == 1) {
    if (mode) *mode = ds_reply_long(pid, DsNmode);
    if (flags) *flags = ds_reply_long(pid, DsNflags);
  }
  return state;
}

int32_t ds_get_mwindow_unit(int32_t pid, int32_t window) {
  send_mode_query(pid, window, false);
  if (ds_blocking_reply(pid) != 1) return -1;
  return ds_reply_long(pid, DsNmode);
}

// Success is 0 here, whereas the cooperative ds_get_mwindow_size returns 1 for a reply and 0 for
// not yet.
int ds_get_wait_mwindow_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height) {
  if (!send_size_query(pid, window, *flags)) return -1;
  if (ds_blocking_reply(pid) != 1) return -1;
  read_size_reply(pid, flags, width, height);
  return 0;
}

int ds_get_mwindow_size(int32_t pid, int32_t window, int32_t* flags, int32_t* width, int32_t* height) {
  // Starts as true because a re-run does not call the lambda, and the query was sent in an earlier
  // slice.
  bool sent = true;
  const int state =
      ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_B, [&] { sent = send_size_query(pid, window, *flags); });
  // ds_cooperative_reply cannot tell that the send failed and may have set both bits. Left set,
  // they would make the re-run skip the send and wait for nothing.
  if (!sent) {
    // Nothing was asked: no reply will come.
    if (proces_header* p = ds_process_record(pid)) p->ds_flags &= ~(DS_PROC_REPLY_SENT_B | DS_PROC_WAIT_INPUT);
    return -1;
  }
  if (state == 1) read_size_reply(pid, flags, width, height);
  return state;
}

namespace {

// For the generic dialect the position here is the index in the returned values: the mode is at 0,
// the rows at 4 and the display at 16. Reordering the table changes what callers read.
const int kMwindowAttributes[17] = {DsNmode,       DsNflags,      DsNbackground, DsNprocessGroup, DsNrows,
                                    DsNcolumns,    DsNminRows,    DsNminColumns, DsNmaxRows,      DsNmaxColumns,
                                    DsNwidth,      DsNheight,     DsNminWidth,   DsNminHeight,    DsNmaxWidth,
                                    DsNmaxHeight,  DsNdisplay};

// The long array of a type-2 reply into `values` (at most `room`): the count.
int32_t long_array(int32_t pid, int32_t* values, int32_t room) {
  int32_t value = 0;
  void* data = nullptr;
  if (!DsGetAttribute(pid, DsNlongArray, &value, &data) || !data) return 0;
  // The size counts longs here, not bytes, and is held between 0 and room: 20 longs for a room of
  // 17 copy 17. Elements past the count keep older values, so callers must respect it.
  int32_t n = DsGetAttributeSize(pid, DsNlongArray);
  if (n > room) n = room;
  if (n < 0) n = 0;
  std::memcpy(values, data, static_cast<size_t>(n) * sizeof(int32_t));
  return n;
}

}  // namespace

int ds_get_mwindow_attributes(int32_t pid, int32_t window, int32_t* count, const int32_t** values) {
  const int state = ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    if (type2()) {
      DsSetRequest(GetMainWindow, pid, window);
      DsSetAttribute(DsNtype, 46);
    } else {
      DsSetRequest(GetObject, pid, window);
      for (int id : kMwindowAttributes) DsSetAttribute(id, 0);
    }
    DsSendRequest();
  });
  // The outputs are set on state 1 alone. The values stay valid until the next such query, by
  // whichever process, overwrites the array.
  if (state != 1) return state;
  int32_t n = 17;
  if (type2()) {
    n = long_array(pid, mwindow_values, 17);
  } else {
    for (int k = 0; k < 17; ++k) mwindow_values[k] = ds_reply_long(pid, kMwindowAttributes[k]);
  }
  if (count) *count = n;
  if (values) *values = mwindow_values;
  return state;
}

bool ds_dump_window(int32_t pid, int32_t window, int32_t object, int32_t size, char** data, int32_t* rows,
                    int32_t* columns) {
  if (type2()) {
    DsSetRequest(GetMainWindow, pid, window);
    DsSetAttribute(DsNtype, 23);
    DsSetAttribute(DsNobject, object);
  } else {
    DsSetRequest(GetObject, pid, window);
    DsSetAttribute(DsNdata, "", 0);
    DsSetAttribute(DsNwindow, object);
  }
  DsSetAttribute(DsNsize, size);
  DsSendRequest();
  *data = nullptr;
  *rows = *columns = 0;
  // The outputs are already cleared, so a reply error leaves a null pointer and zero sizes.
  if (ds_blocking_reply(pid) != 1) return false;
  int32_t value = 0;
  void* bytes = nullptr;
  if (DsGetAttribute(pid, DsNdata, &value, &bytes) && bytes) {
    const int32_t n = DsGetAttributeSize(pid, DsNdata);
    // The size counts bytes here. The block is one byte longer for the closing NUL, so an empty
    // dump is still an allocated empty string and counts as success.
    if (n >= 0) {
      *data = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
      if (*data) {
        std::memcpy(*data, bytes, static_cast<size_t>(n));
        (*data)[n] = '\0';
      }
    }
  }
  *rows = ds_reply_long(pid, DsNrows);
  *columns = ds_reply_long(pid, DsNcolumns);
  // Rows and columns may be set even when this returns false, for instance when the allocation
  // failed.
  return *data != nullptr;
}

// ---- Windows ------------------------------------------------------------------

namespace {

// Callers give both codes: sub goes to a type-2 server, state to the others.
void change_window(int32_t pid, int32_t window, int32_t sub, int32_t state) {
  if (type2()) {
    DsSetRequest(ChangeWindow, pid, window);
    DsSetAttribute(DsNtype, sub);
  } else {
    DsSetRequest(ChangeObject, pid, window);
    DsSetAttribute(DsNsetState, state);
  }
  DsSendRequest();
}

}  // namespace

// Mapping is 33 in one dialect and 1 in the other. The code pairs do not run in parallel: first is
// 36 and 4, last is 35 and 5. Of these operations only ds_refresh flushes.
void ds_map_window(int32_t pid, int32_t window) { change_window(pid, window, 33, 1); }
void ds_unmap_window(int32_t pid, int32_t window) { change_window(pid, window, 34, 2); }
void ds_make_first_window(int32_t pid, int32_t window) { change_window(pid, window, 36, 4); }
void ds_make_last_window(int32_t pid, int32_t window) { change_window(pid, window, 35, 5); }
void ds_refresh(int32_t pid, int32_t window) {
  change_window(pid, window, 1, 11);
  DsFlush();
}

// The mask travels as DsNinputMask to a type-2 server and as DsNeventMask to the others.
void ds_set_wevent_mask(int32_t pid, int32_t window, int32_t mask) {
  if (type2()) {
    DsSetRequest(ChangeWindow, pid, window);
    DsSetAttribute(DsNtype, 32);
    DsSetAttribute(DsNinputMask, mask);
  } else {
    DsSetRequest(ChangeObject, pid, window);
    DsSetAttribute(DsNeventMask, mask);
  }
  DsSendRequest();
}

// Serves main windows too, as ds_take_over_init_window shows. The request is not flushed.
void ds_destroy_window(int32_t pid, int32_t window) {
  DsSetRequest(type2() ? DestroyWindow : DestroyObject, pid, window);
  DsSendRequest();
}

// The object is the target of the request, sent under pid, and the other process goes along as an
// attribute.
void ds_inherit_object(int32_t pid, int32_t other, int32_t object) {
  DsSetRequest(LinkObject, pid, object);
  DsSetAttribute(DsNprocess, other);
  DsSendRequest();
}

int ds_get_window_attributes(int32_t pid, int32_t window, int32_t* count, const int32_t** values) {
  int failed = 0;  // a reply error, or DS_NOT_A_WINDOW, before the second request
  const int state = ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    if (type2()) {
      DsSetRequest(GetWindow, pid, window);
      DsSetAttribute(DsNtype, 46);
      DsSendRequest();
      return;
    }
    DsSetRequest(GetObject, pid, window);
    DsSetAttribute(DsNobjectType, 0);
    DsSendRequest();
    // The class decides which attributes may be asked for, so the generic dialect blocks for it
    // before the real query goes out.
    if (ds_blocking_reply(pid) != 1) {
      failed = -1;
      return;
    }
    window_class = ds_reply_long(pid, DsNobjectType);
    if (window_class != 4 && window_class != 3) {
      failed = DS_NOT_A_WINDOW;
      return;
    }
    DsSetRequest(GetObject, pid, window);
    DsSetAttribute(DsNparent, 0);
    // The class is asked again so that it arrives with the values: the code after the wait reads
    // it from the reply, not from window_class, which another process may have changed meanwhile.
    DsSetAttribute(DsNobjectType, 0);
    if (window_class == 4) {
      for (int id : {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth}) DsSetAttribute(id, 0);
    } else {
      for (int id : {DsNrow, DsNcolumn, DsNrows, DsNcolumns}) DsSetAttribute(id, 0);
    }
    DsSetAttribute(DsNbackground, 0);
    DsSetAttribute(DsNeventMask, 0);
    DsSendRequest();
  });
  // No second request went out, so the bits must be cleared, or a re-run would wait for a reply to
  // it.
  if (failed != 0) {
    if (proces_header* p = ds_process_record(pid)) p->ds_flags &= ~(DS_PROC_REPLY_SENT_A | DS_PROC_WAIT_INPUT);
    return failed;
  }
  if (state != 1) return state;
  int32_t n = 8;
  if (type2()) {
    n = long_array(pid, window_values, 8);
  } else {
    const int32_t cls = ds_reply_long(pid, DsNobjectType);
    if (cls != 4 && cls != 3) return DS_NOT_A_WINDOW;
    const bool box = cls == 4;
    window_values[0] = ds_reply_long(pid, DsNparent);
    // Both classes share one layout, horizontal before vertical: a graphic window gives x, y,
    // width, height, a character window column, row, columns, rows. The latter has no border
    // width, so element 5 is 0.
    window_values[1] = ds_reply_long(pid, box ? DsNx : DsNcolumn);
    window_values[2] = ds_reply_long(pid, box ? DsNy : DsNrow);
    window_values[3] = ds_reply_long(pid, box ? DsNwidth : DsNcolumns);
    window_values[4] = ds_reply_long(pid, box ? DsNheight : DsNrows);
    window_values[5] = box ? ds_reply_long(pid, DsNborderWidth) : 0;
    window_values[6] = ds_reply_long(pid, DsNbackground);
    window_values[7] = ds_reply_long(pid, DsNeventMask);
  }
  if (count) *count = n;
  if (values) *values = window_values;
  return state;
}

// ---- Processes ------------------------------------------------------------------

void ds_create_process(proces_header* proc, const char* name) {
  if (!proc) return;
  DsSetRequest(CreateProcess, proc->pid, 0);
  DsSetAttribute(DsNname, name ? name : "");
  // -1 sets every bit of the mask.
  DsSetAttribute(DsNinputMask, -1);
  DsSendRequest();
}

void ds_destroy_process(int32_t pid) {
  // Without a running server there is nobody to tell, so the call does nothing.
  if (ds_server_is_running != 1) return;
  DsSetRequest(DestroyProcess, pid, 0);
  DsSendRequest();
  DsFlush();
}

void ds_link_cwindows(int32_t pid, int32_t other) {
  DsSetRequest(ChangeProcess, pid, 0);
  DsSetAttribute(DsNtype, 3);
  DsSetAttribute(DsNprocess, other);
  DsSendRequest();
}

// Does nothing; the parameters are unnamed because they are not used.
void ds_set_option_mask(int32_t, int32_t) {}

void ds_init_process_window(proces_header* init) {
  if (!init || ds_server_is_running != 1) return;
  init->ds_mwindow = ds_create_mwindow(init->pid, init->pgrp, "init process", 1, 1, nullptr);
  // The timer counts in milliseconds: 1800000 / 60000 = 30 minutes.
  ds_set_signal_timer(init->pid, 1800000);
}

void ds_take_over_init_window(proces_header* first) {
  proces_header* init = proc_init_process();
  // Needs an init process that still holds a window. Since that field is zeroed below, a second
  // call returns here.
  if (!first || !init || !init->ds_mwindow || ds_server_is_running != 1) return;
  const int32_t window = init->ds_mwindow;
  ds_change_mwindow_title(first->pid, window, first->session_code);
  ds_destroy_window(init->pid, window);
  // The id was copied beforehand, as the field is cleared so that just one of the two records
  // holds the window.
  init->ds_mwindow = 0;
  first->ds_mwindow = window;
  // The old group must be unlinked before pgrp is overwritten, since its number is read from
  // there. A process 7 in group 1 unlinks group 1, links itself to group 7 and then grabs the
  // window for group 7.
  ds_unlink_process_group(first->pgrp);
  ds_link_process_group(first->pid, first->pid);
  first->pgrp = first->pid;
  ds_grab_mwindow(first->pid, window, first->pid);
}
void ds_clear_option_mask(int32_t, int32_t) {}
