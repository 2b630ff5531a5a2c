// Character windows: one request per sender, the cursor and size queries
// and the key input of a character window.
#include "logic/mir/ds_link/ds_cwin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Turns each character-window operation into a display server request: DsSetRequest opens it,
// DsSetAttribute adds values, DsSendRequest ends it. The small helpers share this pattern, and
// some leave the request open so that their caller can add attributes before sending. Queries
// either block for the reply or work cooperatively with a mark per query. ds_keyin likewise keeps
// its waiting state in the process and is run again until a key arrives. The only state held here
// is the server's flags, which ds_wrefresh consults.
int32_t server_flags = 0;
// The pending mark of ds_rget_row_column, apart from the other queries'.
constexpr uint32_t kRowColumnSent = 0x40000000;
// A bit of its own, so that a size query and a cursor query pending in one process are not taken
// for each other.
constexpr uint32_t kSizeSent = 0x20000000;
// ds_keyin showed the cursor and waits.
constexpr uint32_t kKeyinWaiting = 0x10000000;

// Opens a ChangeCWindow request whose sub number selects the operation. The request stays open:
// the caller adds its attributes and must finish with send().
void change(int32_t pid, int32_t window, int32_t sub) {
  DsSetRequest(ChangeCWindow, pid, window);
  DsSetAttribute(DsNtype, sub);
}

// Flushing is left to the caller's choice. Cursor display and shape, overlay, move and resize ask
// for it; the other changes leave it to a later flush.
void send(bool flush = false) {
  DsSendRequest();
  if (flush) DsFlush();
}

// The id is allocated on this side, so a window can be used in further requests without waiting
// for a reply. The request is left open for the attributes that differ by window kind, and the
// caller sends it.
int32_t create(int32_t pid, int32_t sub, int32_t mwindow, int32_t context, int32_t column, int32_t row,
               int32_t columns, int32_t rows) {
  const int32_t id = DsAllocID();
  DsSetRequest(CreateCWindow, pid, id);
  DsSetAttribute(DsNtype, sub);
  DsSetAttribute(DsNparent, mwindow);
  // Sub 1 has no context; ds_newwin passes a 0 that is never sent.
  if (sub != 1) DsSetAttribute(DsNcontext, context);
  DsSetAttribute(DsNcolumn, column);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumns, columns);
  DsSetAttribute(DsNrows, rows);
  return id;
}

// Shared by the three range operations, which differ only in mode: 1 switches the attribute on, 2
// switches it off, 3 is used by ds_switch_attribute.
void from_to(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns, int32_t mode,
             int32_t attribute) {
  change(pid, window, 20);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumn, column);
  DsSetAttribute(DsNcolumns, columns);
  DsSetAttribute(DsNmode, mode);
  DsSetAttribute(DsNattribute, attribute);
  send();
}

void with_attribute(int32_t pid, int32_t window, int32_t sub, int32_t attribute) {
  change(pid, window, sub);
  DsSetAttribute(DsNattribute, attribute);
  send();
}

// Sends a complete DrawCPrim request with position and size; ds_draw_line uses sub 2 and ds_box
// sub 5.
void cprim(int32_t pid, int32_t window, int32_t sub, int32_t x, int32_t y, int32_t width, int32_t height,
           int32_t attribute) {
  DsSetRequest(DrawCPrim, pid, window);
  DsSetAttribute(DsNtype, sub);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNwidth, width);
  DsSetAttribute(DsNheight, height);
  DsSetAttribute(DsNattribute, attribute);
  send();
}

}  // namespace

// The creating functions take column before row and columns before rows, the reverse of
// ds_cl_screen, ds_wmove and ds_resize_window. All are plain integers, so the compiler does not
// notice a swap.
int32_t ds_newwin(int32_t pid, int32_t mwindow, int32_t column, int32_t row, int32_t columns, int32_t rows,
                  int32_t foreground, int32_t background) {
  const int32_t id = create(pid, 1, mwindow, 0, column, row, columns, rows);
  DsSetAttribute(DsNforeground, foreground);
  DsSetAttribute(DsNbackground, background);
  send();
  return id;
}

int32_t ds_subwin(int32_t pid, int32_t mwindow, int32_t context, int32_t column, int32_t row, int32_t columns,
                  int32_t rows) {
  const int32_t id = create(pid, 2, mwindow, context, column, row, columns, rows);
  DsSetAttribute(DsNborderWidth, 0);
  send();
  return id;
}

// Like ds_subwin, but with sub 3 and an additional x and y position next to the column and row.
int32_t ds_framewin(int32_t pid, int32_t mwindow, int32_t context, int32_t column, int32_t row, int32_t columns,
                    int32_t rows, int32_t x, int32_t y) {
  const int32_t id = create(pid, 3, mwindow, context, column, row, columns, rows);
  DsSetAttribute(DsNborderWidth, 0);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  send();
  return id;
}

void ds_cl_screen(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t rows, int32_t columns) {
  change(pid, window, 2);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumn, column);
  DsSetAttribute(DsNrows, rows);
  DsSetAttribute(DsNcolumns, columns);
  send();
}

void ds_set_foreground(int32_t pid, int32_t window, int32_t colour) {
  change(pid, window, 5);
  DsSetAttribute(DsNforeground, colour);
  send();
}

void ds_set_background(int32_t pid, int32_t window, int32_t colour) {
  change(pid, window, 6);
  DsSetAttribute(DsNbackground, colour);
  send();
}

void ds_off_cursor(int32_t pid, int32_t window) {
  change(pid, window, 7);
  // Flushed at once, so the change does not sit behind other output while the process waits for a
  // key.
  send(true);
}
void ds_on_cursor(int32_t pid, int32_t window) {
  change(pid, window, 8);
  send(true);
}

void ds_wmove(int32_t pid, int32_t window, int32_t row, int32_t column) {
  change(pid, window, 9);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumn, column);
  send();
}

void ds_beep(int32_t pid, int32_t window) {
  change(pid, window, 10);
  send();
}

void ds_wtab(int32_t pid, int32_t window, int32_t column) {
  change(pid, window, 12);
  DsSetAttribute(DsNcolumn, column);
  send();
}

void ds_wclrtoeol(int32_t pid, int32_t window) {
  change(pid, window, 13);
  send();
}
void ds_wattron(int32_t pid, int32_t window, int32_t attribute) { with_attribute(pid, window, 14, attribute); }
void ds_wattroff(int32_t pid, int32_t window, int32_t attribute) { with_attribute(pid, window, 15, attribute); }
void ds_wattrset(int32_t pid, int32_t window, int32_t attribute) { with_attribute(pid, window, 16, attribute); }
void ds_cf_on(int32_t pid, int32_t window, int32_t attribute) { with_attribute(pid, window, 17, attribute); }
void ds_wclrtobot(int32_t pid, int32_t window) {
  change(pid, window, 19);
  send();
}

void ds_cf_on_from_to(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns, int32_t attribute) {
  from_to(pid, window, row, column, columns, 1, attribute);
}
void ds_cf_off_from_to(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns, int32_t attribute) {
  from_to(pid, window, row, column, columns, 2, attribute);
}
void ds_switch_attribute(int32_t pid, int32_t window, int32_t row, int32_t column, int32_t columns,
                         int32_t attribute) {
  from_to(pid, window, row, column, columns, 3, attribute);
}

void ds_woverlay(int32_t pid, int32_t window, int32_t object) {
  change(pid, window, 22);
  DsSetAttribute(DsNobject, object);
  send(true);
}

// Takes row before column and flushes, as ds_resize_window does with rows and columns.
void ds_move_window(int32_t pid, int32_t window, int32_t row, int32_t column) {
  change(pid, window, 24);
  DsSetAttribute(DsNrow, row);
  DsSetAttribute(DsNcolumn, column);
  send(true);
}

void ds_resize_window(int32_t pid, int32_t window, int32_t rows, int32_t columns) {
  change(pid, window, 25);
  DsSetAttribute(DsNrows, rows);
  DsSetAttribute(DsNcolumns, columns);
  send(true);
}

void ds_scroll_on(int32_t pid, int32_t window) {
  change(pid, window, 26);
  send();
}
void ds_scroll_off(int32_t pid, int32_t window) {
  change(pid, window, 27);
  send();
}

void ds_cursor_shape(int32_t pid, int32_t window, int32_t mode) {
  change(pid, window, 47);
  DsSetAttribute(DsNmode, mode);
  send(true);
}

namespace {

// Sends the question only. The reply must be collected by the caller, either with
// ds_blocking_reply or through ds_cooperative_reply.
void ask_cwindow(int32_t pid, int32_t window, int32_t sub) {
  DsSetRequest(GetCWindow, pid, window);
  DsSetAttribute(DsNtype, sub);
  DsSendRequest();
}

}  // namespace

// Both outputs are always written, so a caller cannot tell a failed query from a cursor at 0, 0.
// ds_rget_row_column reports the state instead.
void ds_get_row_column(int32_t pid, int32_t window, int32_t* row, int32_t* column) {
  ask_cwindow(pid, window, 11);
  const bool ok = ds_blocking_reply(pid) == 1;
  *row = ok ? ds_reply_long(pid, DsNrow) : 0;
  *column = ok ? ds_reply_long(pid, DsNcolumn) : 0;
}

// The question is passed as a function along with its mark, so ds_cooperative_reply decides when
// it is sent. Row and column are written only in state 1; in other states they keep their old
// contents, so test the result first.
int ds_rget_row_column(int32_t pid, int32_t window, int32_t* row, int32_t* column) {
  const int state = ds_cooperative_reply(pid, kRowColumnSent, [&] { ask_cwindow(pid, window, 11); });
  if (state == 1) {
    *row = ds_reply_long(pid, DsNrow);
    *column = ds_reply_long(pid, DsNcolumn);
  }
  return state;
}

// Works as ds_rget_row_column does, with sub 30 and its own mark; the outputs are again valid only
// in state 1.
int ds_get_window_size(int32_t pid, int32_t window, int32_t* rows, int32_t* columns) {
  const int state = ds_cooperative_reply(pid, kSizeSent, [&] { ask_cwindow(pid, window, 30); });
  if (state == 1) {
    *rows = ds_reply_long(pid, DsNrows);
    *columns = ds_reply_long(pid, DsNcolumns);
  }
  return state;
}

// Base of the text output functions. The length is passed explicitly, so the data needs no zero
// byte at the end and may contain one.
void ds_print_primitive(int32_t pid, int32_t window, const char* data, int32_t length) {
  DsSetRequest(PrintPrimitive, pid, window);
  DsSetAttribute(DsNdata, data, length);
  DsSendRequest();
}

void ds_waddstr(int32_t pid, int32_t window, const char* text) {
  // The text must not be null, unlike in ds_print_string, because its length is measured here.
  ds_print_primitive(pid, window, text, static_cast<int32_t>(std::strlen(text)));
}

void ds_waddch(int32_t pid, int32_t window, char c) { ds_print_primitive(pid, window, &c, 1); }

void ds_wnaddch(int32_t pid, int32_t window, char c, int32_t n) {
  if (n < 1) return;
  // Short runs on the stack, longer ones on the heap: any count.
  char small[512];
  std::vector<char> large;
  char* buffer = small;
  // 511 copies still use the stack buffer, 512 go to the heap. The vector is declared outside this
  // branch so that its memory lives until the request has been made.
  if (n >= 512) {
    large.assign(static_cast<size_t>(n), c);
    buffer = large.data();
  } else {
    std::memset(small, c, static_cast<size_t>(n));
  }
  ds_print_primitive(pid, window, buffer, n);
}

void ds_wprintw(int32_t pid, int32_t window, const char* format, ...) {
  char text[5120];
  va_list ap;
  va_start(ap, format);
  // Returns the length the whole text would have had, which may exceed the buffer.
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  // A text of 6000 characters is cut to 5119, since vsnprintf uses the last byte of the buffer for
  // the zero. A negative result, a formatting error, has already returned without output.
  ds_print_primitive(pid, window, text, n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1);
}

void ds_print_string(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t attribute, const char* text) {
  DsSetRequest(PrintString, pid, window);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSetAttribute(DsNattribute, attribute);
  // A null text is sent as an empty string, so the request keeps its full set of attributes.
  DsSetAttribute(DsNstring, text ? text : "");
  DsSendRequest();
}

void ds_draw_line(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t attribute) {
  cprim(pid, window, 2, x, y, width, height, attribute);
}

void ds_box(int32_t pid, int32_t window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t attribute) {
  cprim(pid, window, 5, x, y, width, height, attribute);
}

// Sends a feature code instead of a position and size, which is why it does not go through cprim.
void ds_runtime_box(int32_t pid, int32_t window, int32_t feature, int32_t attribute) {
  DsSetRequest(DrawCPrim, pid, window);
  DsSetAttribute(DsNtype, 20);
  DsSetAttribute(DsNcodeFeature, feature);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

// Waits for the reply, unlike ds_print_aux and ds_close_aux, which send without asking for a
// result. The three share the PrintAux request and differ by type 1, 2 and 3.
int32_t ds_open_aux(int32_t pid, int32_t window) {
  DsSetRequest(PrintAux, pid, window);
  DsSetAttribute(DsNtype, 1);
  DsSendRequest();
  if (ds_blocking_reply(pid) != 1) return -1;
  return ds_reply_long(pid, DsNtype);
}

void ds_print_aux(int32_t pid, int32_t window, const char* text, int32_t size, int32_t mode) {
  DsSetRequest(PrintAux, pid, window);
  DsSetAttribute(DsNtype, 2);
  DsSetAttribute(DsNstring, text ? text : "");
  DsSetAttribute(DsNsize, size);
  DsSetAttribute(DsNmode, mode);
  DsSendRequest();
}

void ds_close_aux(int32_t pid, int32_t window) {
  DsSetRequest(PrintAux, pid, window);
  DsSetAttribute(DsNtype, 3);
  DsSendRequest();
}

// Called by ds_init_server with the flags of the reply, or with 0 when the handshake is skipped.
void ds_set_server_flags(int32_t flags) { server_flags = flags; }

// Server type 2 receives the kind itself in a ChangeWindow request; other types receive a state in
// a ChangeObject request. For type 1, kind 1 and flags 0x10 the states sent are 11 and then 6,
// while kind 37 sends only state 3. One flush at the end covers both requests.
void ds_wrefresh(int32_t pid, int32_t window, int32_t kind) {
  if (ds_get_server_type() == 2) {
    DsSetRequest(ChangeWindow, pid, window);
    DsSetAttribute(DsNtype, kind);
    DsSendRequest();
  } else {
    DsSetRequest(ChangeObject, pid, window);
    DsSetAttribute(DsNsetState, kind == 37 ? 3 : 11);
    DsSendRequest();
  }
  if ((server_flags & 0x10) && kind == 1) {
    DsSetRequest(ChangeObject, pid, window);
    DsSetAttribute(DsNsetState, 6);
    DsSendRequest();
  }
  DsFlush();
}

// Maps five key codes to small control values and passes the rest through: 512 becomes 10, 600
// stays 600.
int32_t ds_transform_key(int32_t key) {
  switch (key) {
    case 512: return 10;
    case 513: return 11;
    case 514: return 8;
    case 515: return 12;
    case 554: return 25;
    default: return key;
  }
}

// Reads one key for the running process. A return of 1 means finished and 0 means no key was
// delivered, normally because the process now waits and the operation will run again. Mode 99 only
// polls: it leaves the cursor alone and does not wait.
int ds_keyin(int32_t window, int32_t* key, int32_t mode) {
  proces_header* self = cpu.proc;
  // Without a current process there is no event queue to read and nothing to put to sleep; the key
  // is left unwritten.
  if (!self) return 0;
  const bool rerun = (self->ds_flags & kKeyinWaiting) != 0;
  // The cursor is shown on the first pass only. A repeated run finds kKeyinWaiting set and does
  // not send the request again.
  if (!rerun && mode != 99) ds_on_cursor(self->pid, window);
  DsEvent event{};
  while (ds_next_event(self, &event)) {
    if (event.type != 4) continue;  // only key presses count
    // The waiting marks must go once a key is found; otherwise the next ds_keyin would take itself
    // for a repeated run and not show the cursor.
    self->ds_flags &= ~(kKeyinWaiting | DS_PROC_WAIT_EVENT);
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT);
    // Makes the key press the process's current event, so code that asks for the current event
    // sees the one just consumed.
    if (DsEvent* current = DsGetCurrentEvent(self->pid)) *current = event;
    *key = ds_transform_key(event.value[1]);  // word 3: the key code
    if (mode != 99) ds_off_cursor(self->pid, window);
    return 1;
  }
  // Nothing queued: polling still counts as finished, with key 0 as the sign for no key.
  if (mode == 99) {
    *key = 0;
    return 1;
  }
  // Records the wait in the process itself, because the local variables are gone when the
  // operation is repeated.
  self->ds_flags |= kKeyinWaiting | DS_PROC_WAIT_EVENT;
  vm_end_slice();
  // REPEAT makes the same operation run again after the wait, which is how the loop above gets to
  // see the new event.
  cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
  return 0;
}
