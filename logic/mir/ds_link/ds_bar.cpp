// Button bars, menus, menu files, compressed form text and resize events:
// the senders of the bar, menu and form built-ins, and the bar built-ins.
#include "logic/mir/ds_link/ds_bar.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Turns bar, menu and form calls into display requests: a sender opens one with DsSetRequest, adds
// attributes and closes it with DsSendRequest, and some then flush. The bi_ handlers at the end
// read their arguments from the running process, call the senders with its pid, and tell the
// interpreter by a return code whether there is a result. The current bar, current menu and bar
// menu are kept in the process record, so earlier calls decide where later menus are attached.
// Only the cascade menu query waits for a reply, which it does by being run again.
const char ds_source_file[] = "ds_bar";

// Sent as DsNobjectType. 6 and 7 are also compared with the `kind` argument of ds_create_menu,
// where they do not map one to one: kind 7 is sent as class 8.
enum : int32_t {
  kBarMenu = 6,
  kPopupMenu = 7,
  kPulldownMenu = 8,
  kCascadeButton = 9,
  kMenuButton = 14,
  kSpeedBar = 25,
  kSpeedBarButton = 26,
};

// Shared by all processes; only the low byte is used, as a signed number.
int32_t menu_timeout = 1;

// A menu-reply wait is pending for the process.
constexpr uint32_t kCascadeSent = 0x04000000;

// Opens a request on an item inside a bar or menu, which takes both the item's id and its
// parent's. Nothing is sent yet: the caller adds its own attributes and must call DsSendRequest.
void sub_object(int type, int32_t pid, int32_t item, int32_t parent) {
  DsSetRequest(type, pid, item);
  DsSetAttribute(DsNparent, parent);
}

}  // namespace

// The id comes from DsAllocID before the request goes out, so it is returned without reading a
// reply.
int32_t ds_create_bar(int32_t pid, int32_t parent, int32_t attribute) {
  const int32_t id = DsAllocID();
  DsSetRequest(CreateObject, pid, id);
  DsSetAttribute(DsNobjectType, kSpeedBar);
  DsSetAttribute(DsNparent, parent);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
  return id;
}

void ds_destroy_bar(int32_t pid, int32_t bar) {
  DsSetRequest(DestroyObject, pid, bar);
  DsSendRequest();
}

void ds_change_bar_attr(int32_t pid, int32_t bar, int32_t attribute) {
  DsSetRequest(ChangeObject, pid, bar);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

// `item` is both the button's id within the bar and its DsNreturnValue. A null label is sent as an
// empty name.
void ds_create_bar_button(int32_t pid, int32_t bar, int32_t item, const char* label, int32_t attribute) {
  sub_object(CreateSubObject, pid, item, bar);
  DsSetAttribute(DsNobjectType, kSpeedBarButton);
  DsSetAttribute(DsNname, label ? label : "");
  DsSetAttribute(DsNattribute, attribute);
  DsSetAttribute(DsNreturnValue, item);
  DsSendRequest();
}

void ds_change_bar_item_attr(int32_t pid, int32_t bar, int32_t item, int32_t attribute) {
  sub_object(ChangeSubObject, pid, item, bar);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

void ds_destroy_bar_item(int32_t pid, int32_t bar, int32_t item) {
  sub_object(DestroySubObject, pid, item, bar);
  DsSendRequest();
}

// Kind 6 gives class 6 under `parent`, kind 7 gives class 8 under the bar menu, and any other
// kind, 8 included, gives class 7 under the process's main window. `parent` counts for kind 6
// only.
int32_t ds_create_menu(int32_t pid, int32_t parent, int32_t kind) {
  proces_header* p = ds_process_record(pid);
  int32_t cls = kPopupMenu, under = p ? p->ds_mwindow : 0;
  if (kind == kBarMenu) {
    cls = kBarMenu;
    under = parent;
  } else if (kind == kPopupMenu) {
    // A pull-down: under the bar menu, else under the current menu.
    cls = kPulldownMenu;
    // The bar menu wins over the current menu: with ds_bar_menu 0 and ds_menu 12 the parent is 12,
    // with ds_bar_menu 9 it is 9.
    under = p ? (p->ds_bar_menu ? p->ds_bar_menu : p->ds_menu) : 0;
  }
  const int32_t id = DsAllocID();
  DsSetRequest(CreateObject, pid, id);
  DsSetAttribute(DsNobjectType, cls);
  DsSetAttribute(DsNparent, under);
  DsSendRequest();
  DsFlush();
  // Later kind 7 menus of this process hang under this id; a second bar menu replaces it.
  if (kind == kBarMenu && p) p->ds_bar_menu = id;
  return id;
}

void ds_change_menu_attribute(int32_t pid, int32_t menu, int32_t attribute) {
  DsSetRequest(ChangeObject, pid, menu);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

void ds_set_menu(int32_t pid, int32_t mwindow, int32_t menu) {
  DsSetRequest(ChangeObject, pid, mwindow);
  DsSetAttribute(DsNbarMenu, menu);
  DsSendRequest();
}

// Three requests to the same menu, in order: its window, its position, and last the state change,
// so window and place are already given when the state is set. The flush pushes them out together.
void ds_popup_menu(int32_t pid, int32_t menu, int32_t window, int32_t x, int32_t y) {
  DsSetRequest(ChangeObject, pid, menu);
  DsSetAttribute(DsNwindow, window);
  DsSendRequest();
  DsSetRequest(ChangeObject, pid, menu);
  DsSetAttribute(DsNx, x);
  DsSetAttribute(DsNy, y);
  DsSendRequest();
  DsSetRequest(ChangeObject, pid, menu);
  DsSetAttribute(DsNsetState, 1);
  DsSendRequest();
  DsFlush();
}

void ds_destroy_menu(int32_t pid, int32_t menu) {
  DsSetRequest(DestroyObject, pid, menu);
  DsSendRequest();
}

// `value` is the button's id in the menu, its DsNreturnValue and the result of the call.
int32_t ds_create_menu_button(int32_t pid, int32_t menu, int32_t value, int32_t, const char* label,
                              const char* mnemonic, int32_t attribute) {
  sub_object(CreateSubObject, pid, value, menu);
  DsSetAttribute(DsNobjectType, kMenuButton);
  DsSetAttribute(DsNreturnValue, value);
  DsSetAttribute(DsNname, label ? label : "");
  DsSetAttribute(DsNattribute, attribute);
  DsSetAttribute(DsNmnemonic, mnemonic ? mnemonic : "");
  DsSendRequest();
  DsFlush();
  return value;
}

// Links the button to `sub_menu` by id, so that menu has to be created first, as ds_load_menu
// does. Unlike a plain menu button, no DsNreturnValue is sent.
int32_t ds_create_cascade_button(int32_t pid, int32_t menu, int32_t value, int32_t, const char* label,
                                 int32_t sub_menu, const char* mnemonic, int32_t attribute) {
  sub_object(CreateSubObject, pid, value, menu);
  DsSetAttribute(DsNobjectType, kCascadeButton);
  DsSetAttribute(DsNname, label ? label : "");
  DsSetAttribute(DsNattribute, attribute);
  DsSetAttribute(DsNsubMenu, sub_menu);
  DsSetAttribute(DsNmnemonic, mnemonic ? mnemonic : "");
  DsSendRequest();
  DsFlush();
  return value;
}

void ds_change_menu_item_name(int32_t pid, int32_t menu, int32_t item, const char* label) {
  sub_object(ChangeSubObject, pid, item, menu);
  DsSetAttribute(DsNname, label ? label : "");
  DsSendRequest();
}

void ds_change_menu_item_menu(int32_t pid, int32_t menu, int32_t item, int32_t sub_menu) {
  sub_object(ChangeSubObject, pid, item, menu);
  DsSetAttribute(DsNsubMenu, sub_menu);
  DsSendRequest();
}

void ds_change_menu_item_attribute(int32_t pid, int32_t menu, int32_t item, int32_t attribute) {
  sub_object(ChangeSubObject, pid, item, menu);
  DsSetAttribute(DsNattribute, attribute);
  DsSendRequest();
}

void ds_destroy_menu_item(int32_t pid, int32_t menu, int32_t item) {
  sub_object(DestroySubObject, pid, item, menu);
  DsSendRequest();
}

// 257 acts like 1, and 255 is read as -1, which gives up the slice on the very first unanswered
// poll.
void ds_set_menu_timeout(int32_t timeout) { menu_timeout = timeout; }

// Made to be called repeatedly until the reply is in. The first call sends the query and sets
// kCascadeSent; later calls see the mark and only poll. A result of 0 therefore means either
// failure or still waiting, and the mark in ds_flags tells which.
int ds_get_cascade_menu(int32_t pid, int32_t menu, int32_t item, int32_t* sub_menu) {
  proces_header* p = ds_process_record(pid);
  if (!p) return 0;
  // The mark belongs to the process, not to an item: while it is set, `menu` and `item` are not
  // looked at. Without this test every poll would send the query again.
  if (!(p->ds_flags & kCascadeSent)) {
    sub_object(GetSubObject, pid, item, menu);
    // The 0 is a placeholder that names the attribute wanted; the value is read from the reply
    // below.
    DsSetAttribute(DsNsubMenu, 0);
    DsSendRequest();
    DsFlush();
    p->ds_menu_retries = 0;
  }
  const int state = DsNextReply(pid);
  if (state == 0) {
    // No reply yet. With a timeout of 1 the first two polls find 0 and 1 retries and return at
    // once, and the third finds 2 and ends the slice. The count is then no longer raised, so each
    // further poll ends the slice too, until a new query resets it.
    p->ds_flags |= kCascadeSent | DS_PROC_WAIT_INPUT;
    // Polled at once a few times (the low byte of `timeout`), then the
    // slice is given up.
    if (p->ds_menu_retries > static_cast<int8_t>(menu_timeout & 0xFF))
      vm_end_slice();
    else
      ++p->ds_menu_retries;
    return 0;
  }
  // Cleared for a good and a bad reply alike, before the state is judged; otherwise a failed query
  // would look as if it were still pending and the built-in would keep repeating.
  p->ds_flags &= ~(kCascadeSent | DS_PROC_WAIT_INPUT);
  if (state != 1) return 0;
  if (sub_menu) *sub_menu = ds_reply_long(pid, DsNsubMenu);
  return 1;
}

namespace {

// One line of a menu file: keyword, label, value and mnemonic.
struct MenuLine {
  std::string keyword, label, mnemonic;
  int32_t value = 0;
};

// Splits "keyword label,value,mnemonic". "MenuItem Open,101,O" gives the keyword "menuitem", the
// raw label "Open", value 101 and mnemonic "O". Without a comma the value is 0. False only when
// the line has no keyword.
bool parse_menu_line(const char* line, MenuLine* out) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  const char* k = p;
  while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  out->keyword.assign(k, static_cast<size_t>(p - k));
  for (char& c : out->keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (*p == ' ' || *p == '\t') ++p;
  // The first comma ends the label, so a label cannot contain one.
  const char* comma = std::strchr(p, ',');
  const std::string raw = comma ? std::string(p, static_cast<size_t>(comma - p)) : std::string(p);
  // Room for the raw text and its zero byte: make_string must not write more than it is given.
  // Assigning through c_str() then drops the unused tail.
  std::string label(raw.size() + 1, '\0');
  make_string(raw.c_str(), label.data());
  out->label = label.c_str();
  out->value = 0;
  out->mnemonic.clear();
  if (comma) {
    char* end = nullptr;
    // Without digits strtol gives 0 and leaves `end` just after the comma, so "Exit,X" still
    // yields the mnemonic "X" with value 0. Only one character is kept.
    out->value = static_cast<int32_t>(std::strtol(comma + 1, &end, 10));
    while (end && (*end == ' ' || *end == '\t' || *end == ',')) ++end;
    if (end && *end && *end != '\n' && *end != '\r') out->mnemonic.assign(1, *end);
  }
  // No mnemonic given: the label's first character stands in.
  if (out->mnemonic.empty() && !out->label.empty()) out->mnemonic.assign(1, out->label[0]);
  return !out->keyword.empty();
}

}  // namespace

int32_t ds_load_menu(int32_t pid, int32_t parent, const char* name) {
  char file[300];
  // The language is a single character added to the name: "main" with language 'E' opens
  // "lib/mainE".
  std::snprintf(file, sizeof file, "lib/%s%c", name ? name : "", al_base_res().language);
  AlStream* s = open_kse_file("%s", file);
  if (!s) {
    ds_send_message(pid, 3, "Open on %s/%s failed\n", get_kse(), file);
    return 0;
  }
  int32_t bar = 0, pulldown = 0, last_cascade = 0, last_item = 0;
  bool started = false;
  char line[256];
  while (sgets(line, sizeof line, s)) {
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    MenuLine m;
    if (!parse_menu_line(line, &m)) continue;
    // Everything before the "menu" line is passed over, and of that line only the keyword counts.
    // A file without one yields 0.
    if (!started) {
      if (m.keyword != "menu") continue;
      started = true;
      bar = ds_create_menu(pid, parent, kBarMenu);
      continue;
    }
    // The pull-down comes first because the cascade button needs its id. Kind 7 attaches it to the
    // bar menu that the "menu" line has just recorded in the process. The "menuitem" lines that
    // follow go into this pull-down until the next "popup".
    if (m.keyword == "popup") {
      pulldown = ds_create_menu(pid, 0, kPopupMenu);
      last_cascade = ds_create_cascade_button(pid, bar, m.value, last_cascade, m.label.c_str(), pulldown,
                                              m.mnemonic.c_str(), 0);
      last_item = 0;
    } else if (m.keyword == "menuitem") {
      last_item =
          ds_create_menu_button(pid, pulldown, m.value, last_item, m.label.c_str(), m.mnemonic.c_str(), 0);
    }
  }
  sclose(s);
  DsFlush();
  return bar;
}

// Each record is four bytes, x, y, attribute and text length, followed by the text without a zero
// byte. A zero length or a short read ends the loop. The bytes 5, 2, 1, 3 and "abc" print "abc" at
// x 5, y 2.
void ds_decompress(AlStream* stream, int32_t pid, int32_t window) {
  for (;;) {
    unsigned char head[4];
    if (sread_blok(head, 4, stream) != 4 || head[3] == 0) break;
    char text[256];
    // At most 255, as it comes from one byte, so `text` has room for the zero byte added below.
    const int n = head[3];
    if (sread_blok(text, n, stream) != n) break;
    text[n] = '\0';
    DsSetRequest(PrintString, pid, window);
    DsSetAttribute(DsNx, head[0]);
    DsSetAttribute(DsNy, head[1]);
    // The stored byte goes into bits 8 to 15: 0x07 is sent as 0x0700.
    DsSetAttribute(DsNattribute, static_cast<int32_t>(head[2]) << 8);
    DsSetAttribute(DsNstring, text);
    DsSendRequest();
  }
  DsFlush();
}

// Here a record has a fifth header byte before its text, while the length is still in the fourth.
void ds_decompress_skip(AlStream* stream) {
  for (;;) {
    unsigned char head[5];
    if (sread_blok(head, 4, stream) != 4 || head[3] == 0) return;
    // Read only after the length test: the closing record is four bytes long, and taking five at
    // once would swallow the first byte of whatever follows it.
    if (sread_blok(head + 4, 1, stream) != 1) return;
    char text[256];
    if (sread_blok(text, head[3], stream) != head[3]) return;
  }
}

namespace {

// Slot 0 of the event's values is the window, and `k` picks the width (1) or the height (2). The
// report carries the caller's name because the source line is the same for both.
int32_t resize_value(int32_t pid, int32_t window, int k, const char* function) {
  DsEvent* e = DsGetCurrentEvent(pid);
  if (e && e->type == 6 && e->value[0] == window) return e->value[k];
  ds_report(ds_source_file, __LINE__, function, 3, "wrong event type or window\n");
  return 0;
}

}  // namespace

int32_t ds_get_width(int32_t pid, int32_t window) { return resize_value(pid, window, 1, "ds_get_width"); }
int32_t ds_get_height(int32_t pid, int32_t window) { return resize_value(pid, window, 2, "ds_get_height"); }

// ---- The bar built-ins ------------------------------------------------------

namespace {

// What a handler returns: a long was set as the result, the call is to be run again, or there is
// no result.
constexpr int kLong = 1, kSleeps = 4, kNone = 5;

int ret(int32_t v) {
  ret_lval(v);
  return kLong;
}
// A missing argument reads as 0, so the handlers accept short calls.
int32_t arg(int argc, int k) { return k < argc ? get_lval(vm_arg(k)) : 0; }

int bi_create_bar(int argc) { return ret(ds_create_bar(cpu.proc->pid, arg(argc, 0), arg(argc, 1))); }
int bi_current_bar(int) { return ret(cpu.proc->ds_bar); }
// Changes only the process record; no request is sent.
int bi_change_bar(int argc) {
  cpu.proc->ds_bar = arg(argc, 0);
  return kNone;
}
int bi_change_bar_attr(int argc) {
  ds_change_bar_attr(cpu.proc->pid, arg(argc, 0), arg(argc, 1));
  return kNone;
}
int bi_destroy_bar(int argc) {
  ds_destroy_bar(cpu.proc->pid, arg(argc, 0));
  return kNone;
}
// The label starts empty, so a call with three arguments or fewer creates a button with an empty
// name. The result is the item id passed in.
int bi_create_bar_button(int argc) {
  char label[512] = "";
  if (argc > 3) _get_sval(vm_arg(3), label, sizeof label, SVAL_NOWARN);
  const int32_t item = arg(argc, 1);
  ds_create_bar_button(cpu.proc->pid, arg(argc, 0), item, label, arg(argc, 4));
  return ret(item);
}
int bi_change_bar_item_attr(int argc) {
  ds_change_bar_item_attr(cpu.proc->pid, arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
int bi_destroy_bar_item(int argc) {
  ds_destroy_bar_item(cpu.proc->pid, arg(argc, 0), arg(argc, 1));
  return kNone;
}

// ---- The graphical-menu built-ins -------------------------------------------

// A text argument, cut to `max` bytes ("" when absent).
std::string text_arg(int argc, int k, size_t max) {
  // One byte more than `max` for the terminator. The zero fill keeps the strlen below valid when
  // the argument is absent.
  std::string buf(max + 1, '\0');
  if (k < argc) _get_sval(vm_arg(k), buf.data(), buf.size(), SVAL_NOWARN);
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

int32_t main_window() { return cpu.proc->ds_mwindow; }

int bi_create_menu(int argc) {
  // The second argument is read and not used.
  const int32_t kind = arg(argc, 0);
  // Without a main window nothing is sent and the result is 0.
  if (main_window() == 0) return ret(0);
  return ret(ds_create_menu(cpu.proc->pid, main_window(), kind));
}
int bi_load_menu(int argc) {
  const std::string name = text_arg(argc, 0, 128);
  if (main_window() == 0) return ret(0);
  return ret(ds_load_menu(cpu.proc->pid, main_window(), name.c_str()));
}
int bi_current_menu(int) { return ret(cpu.proc->ds_menu); }
// Sends nothing, but a later kind 7 menu hangs under this id when the process has no bar menu.
int bi_change_menu(int argc) {
  cpu.proc->ds_menu = arg(argc, 0);
  return kNone;
}
int bi_popup_menu(int argc) {
  const int32_t menu = arg(argc, 0);
  ds_popup_menu(cpu.proc->pid, menu, arg(argc, 1), arg(argc, 2), arg(argc, 3));
  return ret(menu);
}
// set.menu and refresh.bar.menu.
int bi_set_menu(int argc) {
  if (main_window() != 0) ds_set_menu(cpu.proc->pid, main_window(), arg(argc, 0));
  return kNone;
}
int bi_change_menu_attr(int argc) {
  ds_change_menu_attribute(cpu.proc->pid, arg(argc, 0), arg(argc, 1));
  return kNone;
}
int bi_destroy_menu(int argc) {
  ds_destroy_menu(cpu.proc->pid, arg(argc, 0));
  return kNone;
}
// The mnemonic at `k` when the call has `full` arguments, else the label's
// first character; the attribute is the last argument.
std::string mnemonic_arg(int argc, int k, int full, const std::string& label) {
  // An empty label gives an empty mnemonic.
  if (argc >= full) return text_arg(argc, k, 10);
  return label.substr(0, 1);
}
int bi_create_menu_button(int argc) {
  const std::string label = text_arg(argc, 3, 256);
  const std::string mnemonic = mnemonic_arg(argc, 4, 6, label);
  // The mnemonic is optional and sits before the attribute, so the attribute moves: with six
  // arguments 4 is the mnemonic and 5 the attribute, with five the attribute is 4.
  const int32_t attribute = arg(argc, argc >= 6 ? 5 : 4);
  return ret(ds_create_menu_button(cpu.proc->pid, arg(argc, 0), arg(argc, 1), arg(argc, 2), label.c_str(),
                                   mnemonic.c_str(), attribute));
}
int bi_create_cascade_button(int argc) {
  const std::string label = text_arg(argc, 3, 256);
  const std::string mnemonic = mnemonic_arg(argc, 5, 7, label);
  // Argument 4 is the sub-menu, so everything is one place later than for a plain button: with
  // seven arguments 5 is the mnemonic and 6 the attribute, with six the attribute is 5.
  const int32_t attribute = arg(argc, argc >= 7 ? 6 : 5);
  return ret(ds_create_cascade_button(cpu.proc->pid, arg(argc, 0), arg(argc, 1), arg(argc, 2), label.c_str(),
                                      arg(argc, 4), mnemonic.c_str(), attribute));
}
int bi_change_menu_item_name(int argc) {
  const std::string label = text_arg(argc, 2, 256);
  ds_change_menu_item_name(cpu.proc->pid, arg(argc, 0), arg(argc, 1), label.c_str());
  return kNone;
}
int bi_change_cascade_menu(int argc) {
  ds_change_menu_item_menu(cpu.proc->pid, arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
int bi_change_menu_item_attr(int argc) {
  ds_change_menu_item_attribute(cpu.proc->pid, arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}
// Waits for the reply by running again: the sender polls a few times and
// then gives up the slice itself.
int bi_get_cascade_menu(int argc) {
  int32_t sub_menu = 0;
  if (ds_get_cascade_menu(cpu.proc->pid, arg(argc, 0), arg(argc, 1), &sub_menu) == 1) return ret(sub_menu);
  // The sender returned 0; the mark still being set means the reply is outstanding, so the call is
  // repeated instead of giving a result. Once it is clear, 0 is the final answer.
  if (cpu.proc->ds_flags & kCascadeSent) {
    cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
    return kSleeps;
  }
  return ret(0);
}
int bi_destroy_menu_item(int argc) {
  ds_destroy_menu_item(cpu.proc->pid, arg(argc, 0), arg(argc, 1));
  return kNone;
}

// The handlers are local to this source, so one without a row here cannot be reached by name.
const ExecBuiltin rows[] = {
    {"create.bar", bi_create_bar},           {"current.bar", bi_current_bar},
    {"change.bar", bi_change_bar},           {"change.bar.attr", bi_change_bar_attr},
    {"destroy.bar", bi_destroy_bar},         {"create.bar.button", bi_create_bar_button},
    {"change.bar.item.attr", bi_change_bar_item_attr}, {"destroy.bar.item", bi_destroy_bar_item},
    {"create.menu", bi_create_menu},         {"load.menu", bi_load_menu},
    {"current.menu", bi_current_menu},       {"change.menu", bi_change_menu},
    {"popup.menu", bi_popup_menu},           {"set.menu", bi_set_menu},
    {"refresh.bar.menu", bi_set_menu},       {"change.menu.attr", bi_change_menu_attr},
    {"destroy.menu", bi_destroy_menu},       {"create.menu.button", bi_create_menu_button},
    {"create.cascade.button", bi_create_cascade_button},
    {"change.menu.item.name", bi_change_menu_item_name},
    {"change.cascade.menu", bi_change_cascade_menu},
    {"change.menu.item.attr", bi_change_menu_item_attr},
    {"get.cascade.menu", bi_get_cascade_menu},
    {"destroy.menu.item", bi_destroy_menu_item},
};

}  // namespace

void ds_register_bar_builtins() { exec_register_table(rows); }
