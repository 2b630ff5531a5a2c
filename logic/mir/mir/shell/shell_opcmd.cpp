// Operator commands: the command record, its byte form, and do_shm_command.
#include "logic/mir/mir/shell/shell_opcmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "db/lib/dbc/kdb.h"
#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/shell/shell_res.h"
#include "logic/mir/mir/vm/vm_cpu.h"

namespace {

// Turns operator commands between the ShmCommand struct and their fixed 340-byte form, and carries
// them out. A message reaching opcmd_message is decoded, stamped with the operating-system user's
// name and handed to do_shm_command, which works through the OpcmdActions table. The same record
// serves as request and answer: its argument is overwritten with the reply text, so a command must
// have used it by then. put32 and get32 build integers byte by byte, which keeps the layout
// independent of host byte order and struct padding.
void put32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

// Each byte is widened to uint32_t before its shift; left as a promoted int, a top byte of 0x80 or
// more would be shifted into the sign bit.
int32_t get32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void reply_text(ShmCommand* r, const OpcmdActions& actions) {
  if (r->command == 2)
    std::snprintf(r->argument, sizeof r->argument, "%s/log/m_help.log", get_kse());
  else
    std::snprintf(r->argument, sizeof r->argument, "%s", actions.logfile != nullptr ? actions.logfile() : "");
}

// A zero check_user lets the command through whatever the name. Otherwise r->user must equal the
// operating-system user exactly, case included.
bool permitted(const ShmCommand* r) {
  if (r->check_user == 0) return true;
  char me[67];
  std::snprintf(me, sizeof me, "%s", al_os_user_name());
  return std::strcmp(me, r->user) == 0;
}

}  // namespace

void shm_command_encode(const ShmCommand& r, unsigned char out[SHM_COMMAND_SIZE]) {
  std::memset(out, 0, SHM_COMMAND_SIZE);
  put32(out + 0, r.version);
  put32(out + 4, r.pending);
  std::memcpy(out + 8, r.user, sizeof r.user);
  // Byte 71, the last before check_user at 72, is forced to zero so that a user field filled to
  // the brim still ends inside its own 64 bytes.
  out[8 + 63] = '\0';
  put32(out + 72, r.check_user);
  put32(out + 76, r.command);
  std::memcpy(out + 80, r.argument, sizeof r.argument);
  out[80 + 255] = '\0';
  put32(out + 336, r.result);
}

int shm_command_decode(const unsigned char* data, int32_t length, ShmCommand* r) {
  // The exact length is checked before a byte is read, since the fixed offsets reach up to byte
  // 339. A refused record leaves *r untouched.
  if (data == nullptr || r == nullptr || length != SHM_COMMAND_SIZE) return -1;
  r->version = get32(data);
  r->pending = get32(data + 4);
  std::memcpy(r->user, data + 8, sizeof r->user);
  r->user[sizeof r->user - 1] = '\0';
  r->check_user = get32(data + 72);
  r->command = get32(data + 76);
  std::memcpy(r->argument, data + 80, sizeof r->argument);
  r->argument[sizeof r->argument - 1] = '\0';
  r->result = get32(data + 336);
  return 0;
}

namespace {

// The operator's message is shown by the message program (the resource
// 3gl_message_prog, "vuradudide" unless the installation names another),
// started in a window and process group of its own: 0 when it started.
int show_operator_message(const char* text) {
  const char* program = mir_res().message_prog_3gl;
  if (program == nullptr || *program == '\0') program = "vuradudide";
  // The text is passed as a value for "%s", so percent signs typed by the operator are not taken
  // as formats.
  return run_prg(program, "%s", text) != nullptr ? 0 : -1;
}

}  // namespace

// The entries are matched to the OpcmdActions members by position. shell_kill_all and
// shell_reread_keeplog have the same signature, so swapping them would still compile.
const OpcmdActions opcmd_machine_actions = {
    shell_process_list,  shell_kill_process,  shell_kill_all,     dbc_update_resources,
    shell_reread_keeplog, show_operator_message, shell_logfile_name,
};

void do_shm_command(ShmCommand* r, ShmPrintFn out, void* context, const OpcmdActions& actions) {
  if (r->user[0] != '\0')
    out(context, "\nCommand %d (arg '%s') issued by user %s\n", r->command, r->argument, r->user);
  else
    out(context, "\nCommand %d (arg '%s') issued internally\n", r->command, r->argument);
  if (r->version != SHM_COMMAND_VERSION) {
    out(context, "Incompatible command version: %d\n", r->version);
    // reply_text writes into argument, which the switch below still needs, so the record is copied
    // first and the argument put back afterwards.
    const ShmCommand saved = *r;
    reply_text(r, actions);
    r->result = 0;
    r->pending = 0;
    // The command is carried out all the same, with its own argument.
    std::memcpy(r->argument, saved.argument, sizeof r->argument);
  }
  // Cases clear this only on failure; a number outside 1..7 does nothing and leaves 1.
  int result = 1;
  switch (r->command) {
    case 1:
      out(context, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n");
      if (actions.process_list != nullptr) actions.process_list(out, context);
      break;
    case 2: m_help(15); break;
    // The argument is read as octal: "20" sets the value 16, and text without octal digits sets 0.
    case 3: DEBUG_LEVEL = static_cast<uint32_t>(std::strtoul(r->argument, nullptr, 8)); break;
    case 4: {
      if (!permitted(r)) {
        out(context, "No permission\n");
        result = 0;
        break;
      }
      const auto pid = static_cast<int32_t>(std::strtol(r->argument, nullptr, 10));
      // A null kill_process is answered like an unknown process id.
      if (actions.kill_process == nullptr || actions.kill_process(pid) != 0) {
        out(context, "%d: No such process\n", pid);
        result = 0;
      }
      break;
    }
    case 5:
      if (!permitted(r)) {
        out(context, "No permission\n");
        result = 0;
        break;
      }
      if (actions.kill_all != nullptr) actions.kill_all();
      break;
    case 6: {
      // The longest text is 13 + 63 + 3 + 255 + 1 = 335 characters, which fits with its
      // terminator.
      char text[400];
      std::snprintf(text, sizeof text, "Message from %s: '%s'", r->user, r->argument);
      // When the message cannot be shown it goes into the report instead, and the result stays 1.
      if (actions.show_message == nullptr || actions.show_message(text) != 0) {
        out(context, "%s\n", text);
      }
      break;
    }
    case 7:
      result = actions.update_db_resources != nullptr && actions.update_db_resources(r->argument) >= 0 ? 1 : 0;
      // The keep-log setting is read again even when the resource update failed.
      if (actions.reread_keeplog != nullptr) actions.reread_keeplog();
      break;
    default: break;
  }
  // The command is done with its argument here, so the reply may replace it. pending is cleared
  // last, once reply and result are in place.
  reply_text(r, actions);
  r->result = result;
  r->pending = 0;
}

int opcmd_message(int32_t /*sender_pid*/, int32_t code, void* data, int32_t length) {
  if (code != KELO_MSG_SHM_COMMAND) return -1;
  ShmCommand r;
  if (shm_command_decode(static_cast<const unsigned char*>(data), length, &r) != 0) {
    kvs_mesg("operator command refused: record of %d bytes, not %d\n", length, SHM_COMMAND_SIZE);
    return -1;
  }
  // The endpoint accepts only this user's processes: the sender is this
  // operating-system user, whatever the record claims.
  std::snprintf(r.user, sizeof r.user, "%s", al_os_user_name());
  do_shm_command(&r, kvs_mesg_ctx, nullptr);
  return r.result;
}

// The machine's wait serves the endpoint: commands are carried out while
// the processes wait for input or a timer.
int opcmd_open_endpoint() {
  const int window = CreateKeloMsgWin(opcmd_message);
  // Only a valid descriptor is handed to the wait; a failed open leaves the wait as it was.
  if (window >= 0) IpcSetMsgWindow(1, window);
  return window;
}

void opcmd_close_endpoint() {
  // The wait is told to drop the window before it is destroyed, so it is not left holding a closed
  // descriptor.
  IpcSetMsgWindow(0, -1);
  DestroyKeloMsgWin();
}
