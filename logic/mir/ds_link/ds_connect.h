// The connection to the display server: opening the link by connection
// kind (0 debug files, 2 the start arguments' connection, 4 the null
// device), the acknowledgement and refusal, the InitServer handshake with
// the start-up data, the close, and what the handshake tells. Names of the
// shell's stand-ins are the same, so these live in namespace dslink; the
// shell reaches them through what ds_link_install sets.
#pragma once

#include <cstdint>
#include <string>

#include "ui/lib/ds_1/ds_error.h"

struct proces_header;

namespace dslink {

enum : int {
  DS_KIND_DEBUG_FILES = 0,
  DS_KIND_ARGUMENTS = 2,
  DS_KIND_NULL_DEVICE = 4,
  DS_STARTUP_BUFFER = 6000,  // the start-up data's first buffer; it grows past it
};

using DeathCallback = void (*)();

// The UTF-8 switch (option -dsunicode) that ds_connect_server passes on.
void ds_set_unicode(bool on);
// server type below 1: 0 with kind 2. True on success.
bool ds_connect_server(int argc, char** argv, int type, int kind, DsFatalErrorHandler fatal);
bool DsConnectDs(int argc, char** argv, int type, int kind, DsFatalErrorHandler fatal, bool utf8,
                 DeathCallback death);
void ds_send_ack();
void ds_send_nack(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DsSendNAck(const char* text);
bool DsRecAck(char* buffer, size_t size);
bool ds_rec_ack();
// The handshake; `embedded` or no user interface skip the InitServer.
bool ds_init_server(proces_header* proc, bool has_ui, bool embedded);
void ds_close_server();
int ds_get_server_data(int32_t* values, int n);
const char* ds_get_server_ip();
// The eighth short value of the start-up reply: non-zero when the display
// server edits fields itself (FieldInput).
int ds_field_input_capability();
const char* ds_get_prog_id();
void ds_flush();

// The start-up data of the handshake, in the form of the UTF-8 switch.
std::string ds_startup_data(bool utf8);
// Waits of the handshake and the close, in milliseconds (tests shorten them).
void ds_set_link_waits(int32_t try_wait_ms, int32_t young_pause_ms, int32_t close_wait_ms);
// The server type and connection kind: ds_get_server_type and
// ds_get_server_protocol of ds_link.h.
// Test access: forget the link's state.
void ds_reset_link();

}  // namespace dslink
