// Displays and main windows of a process: the display-server name table,
// the start-up data, the process's current display and main window, and
// the built-ins that only send through the window senders.
#include "logic/mir/ds_link/ds_display.h"

#include <cstring>

#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/ds_link/ds_window.h"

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
  if (state == 0) {
    cpu.run_flags |= REPEAT | REENTERED | WANTS_INPUT;
    return kSleeps;
  }
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WANTS_INPUT);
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

const ExecBuiltin kDisplayBuiltins[] = {
    {"get.display.data", bi_get_display_data},   {"change.display", bi_change_display},
    {"current.display", bi_current_display},     {"change.mwindow", bi_change_mwindow},
    {"current.mwindow", bi_current_mwindow},     {"sync.display.server", bi_sync_display_server},
    {"inherit.object", bi_inherit_object},       {"destroy.mwindow", bi_destroy_mwindow},
    {"set.mwindow.title", bi_set_mwindow_title}, {"create.mwindow", bi_create_mwindow},
    {"get.mwindow.size", bi_get_mwindow_size},
};

}  // namespace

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
}
