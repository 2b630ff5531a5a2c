// Displays and main windows of a process: the display-server name table,
// the start-up data, the display requests, the process's current display
// and main window, and the main-window and window built-ins over the
// window senders.
#include "logic/mir/ds_link/ds_display.h"

#include <cstring>

#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

namespace {

struct ServerName {
  const char* name;
  int server_type;
  int connection_type;
};
const ServerName kServers[] = {{"kx debug", 1, 0}, {"ka debug", 2, 0}};

const ServerName* find_server(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ServerName& s : kServers)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// get.display.data(array): the server type, the first seven short values
// of the start-up data and the server flags, as many as the array holds.
int bi_get_display_data(int argc) {
  int32_t size = 0;
  int32_t* out = longs(argc, 0, &size);
  int32_t values[9] = {};
  const int type = dslink::ds_get_server_data(values, 9);
  if (out != nullptr) std::memcpy(out, values, sizeof(int32_t) * static_cast<size_t>(size < 9 ? size : 9));
  return ret(type);
}

int bi_change_display(int argc) {
  cpu.proc->ds_display = arg(argc, 0);
  return kNone;
}
int bi_current_display(int) { return ret(cpu.proc->ds_display); }
int bi_change_mwindow(int argc) {
  cpu.proc->ds_mwindow = arg(argc, 0);
  return kNone;
}
int bi_current_mwindow(int) { return ret(cpu.proc->ds_mwindow); }

int bi_sync_display_server(int) {
  dslink::ds_flush();
  return kNone;
}

int bi_inherit_object(int argc) {
  ds_inherit_object(pid(), arg(argc, 0), arg(argc, 1));
  return kNone;
}

int bi_destroy_mwindow(int argc) {
  ds_destroy_window(pid(), arg(argc, 0));
  return kNone;
}

// create.mwindow(title, mode, flags [, display]): without a display the
// new main window goes into the current main window when flags has 0x400,
// else onto the current display.
int bi_create_mwindow(int argc) {
  char title[512];
  text(argc, 0, title, sizeof title);
  const int32_t flags = arg(argc, 2);
  DsMwindowOptions options{};
  options.display = argc > 3 ? arg(argc, 3) : (flags & 0x400) ? cpu.proc->ds_mwindow : cpu.proc->ds_display;
  return ret(ds_create_mwindow(pid(), cpu.proc->pgrp, title, arg(argc, 1), flags, &options));
}

// get.mwindow.size(flags [, width [, height]]): waits for the reply, which
// gives the flags back into the first argument and the sizes into the
// others; with more than three arguments nothing is stored.
int bi_get_mwindow_size(int argc) {
  int32_t flags = arg(argc, 0), width = 0, height = 0;
  const int state = ds_get_mwindow_size(pid(), cpu.proc->ds_mwindow, &flags, &width, &height);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  if (state == 1 && argc > 0 && argc <= 3) {
    put_lval(vm_arg(0), flags);
    if (argc > 1) put_lval(vm_arg(1), width);
    if (argc > 2) put_lval(vm_arg(2), height);
  }
  return ret(1);
}

int bi_set_mwindow_title(int argc) {
  char title[512];
  text(argc, 0, title, sizeof title);
  ds_change_mwindow_title(pid(), cpu.proc->ds_mwindow, title);
  return kNone;
}

// open.display(name): the new display, 0 on a reply error.
int bi_open_display(int argc) {
  char name[512];
  text(argc, 0, name, sizeof name);
  int32_t display = 0;
  const int state = ds_open_display(pid(), name, &display);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  return ret(state == 1 ? display : 0);
}

// link.display(display, other): 1 on a good reply, else 0.
int bi_link_display(int argc) {
  const int state = ds_link_display(pid(), arg(argc, 0), arg(argc, 1));
  if (state == 0) return sleep_for_reply();
  reply_taken();
  return ret(state == 1 ? 1 : 0);
}

int bi_close_display(int argc) {
  ds_close_display(pid(), arg(argc, 0));
  return kNone;
}

int bi_set_mwindow_mode(int argc) {
  ds_set_mwindow_mode(pid(), cpu.proc->ds_mwindow, arg(argc, 0), arg(argc, 1));
  return kNone;
}

// get.mwindow.mode(mode, flags): both variables from the reply; 1.
int bi_get_mwindow_mode(int argc) {
  int32_t mode = 0, flags = 0;
  const int state = ds_get_mwindow_mode(pid(), cpu.proc->ds_mwindow, &mode, &flags);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  if (state == 1) {
    put(argc, 0, mode);
    put(argc, 1, flags);
  }
  return ret(1);
}

int bi_set_mwindow_size(int argc) {
  ds_set_mwindow_size(pid(), cpu.proc->ds_mwindow, arg(argc, 0), arg(argc, 1), arg(argc, 2));
  return kNone;
}

// get.mwindow.attrs(array): the current main window's attributes, as many
// as the array holds; 1, or 0 on a reply error.
int bi_get_mwindow_attrs(int argc) {
  int32_t count = 0;
  const int32_t* values = nullptr;
  const int state = ds_get_mwindow_attributes(pid(), cpu.proc->ds_mwindow, &count, &values);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  if (state != 1) return ret(0);
  int32_t size = 0;
  int32_t* out = longs(argc, 0, &size);
  if (out != nullptr && values != nullptr)
    std::memcpy(out, values, sizeof(int32_t) * static_cast<size_t>(count < size ? count : size));
  return ret(1);
}

// get.window.attrs(window, array): 1 with the window's attributes; 0 when
// the array cannot hold them all (it is left as it was) or on a reply
// error; -1 when the object is no graphic or character window.
int bi_get_window_attrs(int argc) {
  int32_t count = 0;
  const int32_t* values = nullptr;
  const int state = ds_get_window_attributes(pid(), arg(argc, 0), &count, &values);
  if (state == 0) return sleep_for_reply();
  reply_taken();
  if (state == DS_NOT_A_WINDOW) return ret(-1);
  if (state != 1) return ret(0);
  int32_t size = 0;
  int32_t* out = longs(argc, 1, &size);
  if (out == nullptr || size < count) return ret(0);
  if (values != nullptr) std::memcpy(out, values, sizeof(int32_t) * static_cast<size_t>(count));
  return ret(1);
}

const ExecBuiltin kDisplayBuiltins[] = {
    {"get.display.data", bi_get_display_data},   {"change.display", bi_change_display},
    {"current.display", bi_current_display},     {"change.mwindow", bi_change_mwindow},
    {"current.mwindow", bi_current_mwindow},     {"sync.display.server", bi_sync_display_server},
    {"inherit.object", bi_inherit_object},       {"destroy.mwindow", bi_destroy_mwindow},
    {"set.mwindow.title", bi_set_mwindow_title}, {"create.mwindow", bi_create_mwindow},
    {"get.mwindow.size", bi_get_mwindow_size},   {"open.display", bi_open_display},
    {"link.display", bi_link_display},           {"close.display", bi_close_display},
    {"set.mwindow.mode", bi_set_mwindow_mode},   {"get.mwindow.mode", bi_get_mwindow_mode},
    {"set.mwindow.size", bi_set_mwindow_size},   {"get.mwindow.attrs", bi_get_mwindow_attrs},
    {"get.window.attrs", bi_get_window_attrs},
};

}  // namespace

// ---- Display requests ---------------------------------------------------------

namespace {

void change_server(int32_t pid, int32_t object, int32_t kind) {
  DsSetRequest(ChangeServer, pid, object);
  DsSetAttribute(DsNtype, kind);
}

}  // namespace

int ds_open_display(int32_t pid, const char* name, int32_t* display) {
  const int state = ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    change_server(pid, 0, 5);
    DsSetAttribute(DsNname, name != nullptr ? name : "");
    DsSendRequest();
  });
  if (display != nullptr) *display = state == 1 ? ds_reply_long(pid, DsNdisplay) : 0;
  return state;
}

void ds_close_display(int32_t pid, int32_t display) {
  change_server(pid, display, 6);
  DsSendRequest();
}

int ds_link_display(int32_t pid, int32_t display, int32_t other) {
  return ds_cooperative_reply(pid, DS_PROC_REPLY_SENT_A, [&] {
    change_server(pid, display, 7);
    DsSetAttribute(DsNdisplay, other);
    DsSendRequest();
  });
}

void ds_reset_tty(int32_t pid, int32_t mode, int32_t columns) {
  change_server(pid, 0, 1);
  DsSetAttribute(DsNmode, mode);
  DsSetAttribute(DsNcolumns, columns);
  DsSendRequest();
  DsSendSync(-1);
}

void ds_set_tty(int32_t pid, int32_t mode) {
  change_server(pid, 0, 2);
  DsSetAttribute(DsNmode, mode);
  DsSendRequest();
  DsSendSync(-1);
}

void ds_lock_server(int32_t pid) {
  change_server(pid, 0, 3);
  DsSendRequest();
  DsFlush();
}

void ds_unlock_server(int32_t pid) {
  change_server(pid, 0, 4);
  DsSendRequest();
  DsFlush();
}

int ds_server_type_of(const char* name) {
  const ServerName* s = find_server(name);
  return s != nullptr ? s->server_type : 0;
}

int ds_connection_type_of(const char* name) {
  const ServerName* s = find_server(name);
  return s != nullptr ? s->connection_type : 0;
}

void ds_register_display_builtins() {
  exec_register_builtins(kDisplayBuiltins, sizeof kDisplayBuiltins / sizeof kDisplayBuiltins[0]);
  exec_register_table(ds_keyboard_builtins);
  exec_register_table(ds_dialog_builtins);
  exec_register_table(ds_pixmap_builtins);
}
