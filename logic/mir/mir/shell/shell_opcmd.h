// Operator commands: a fixed command record asks the running virtual
// machine for its process list, an allocator report, new trace bits, the
// end of one or all processes, a message to the user, or new database
// resources. Records arrive through the process's operator-command endpoint
// (the base library's message window, which accepts only senders of this
// operating-system user) or from toggle.cpu inside the machine.
//
// Command record (340 bytes; integers little-endian, as the administration
// programs write them):
//   OFFSET SIZE MEANING
//   0      4    version, 10
//   4      4    pending: set by the sender, cleared when done
//   8      64   user who issued the command, NUL-terminated; empty: internal
//   72     4    check user: non-zero, commands 4 and 5 need that user
//   76     4    command 1..7
//   80     256  argument, NUL-terminated; replaced by the reply text
//   336    4    result: 1 success, 0 failure
#pragma once

#include <cstdint>

struct ShmCommand {
  int32_t version = 10;
  int32_t pending = 0;
  char user[64] = {};
  int32_t check_user = 0;
  int32_t command = 0;
  char argument[256] = {};
  int32_t result = 0;
};
inline constexpr int SHM_COMMAND_SIZE = 340;
inline constexpr int32_t SHM_COMMAND_VERSION = 10;
// The message code of a command record at the endpoint.
inline constexpr int32_t KELO_MSG_SHM_COMMAND = 1;

void shm_command_encode(const ShmCommand& record, unsigned char out[SHM_COMMAND_SIZE]);
// 0, or -1 when the data is not SHM_COMMAND_SIZE bytes. Texts are cut at
// their last byte, so they are always terminated.
int shm_command_decode(const unsigned char* data, int32_t length, ShmCommand* record);

// The output function: context, printf format, values.
using ShmPrintFn = int (*)(void* context, const char* format, ...);

// What carrying out a command does to the machine. The machine's own
// (opcmd_machine_actions) are its process layer (the process list, the end
// of one or all processes), the database client's resources, the keep-log
// setting and the log file's name; there is no message program, so a
// message goes into the report. Tests carry commands out with their own.
// A null member: nothing of that kind exists (no processes, no database).
struct OpcmdActions {
  // Writes the process list rows (the header is written here).
  void (*process_list)(ShmPrintFn out, void* context);
  // Ends a process; 0, or -1 when there is no such process.
  int (*kill_process)(int32_t pid);
  void (*kill_all)();
  // Updates the database resources with a command text; < 0 on failure.
  int (*update_db_resources)(const char* text);
  // Reads the keep-log setting again.
  void (*reread_keeplog)();
  // Shows a message to the user (the message program); 0 or -1.
  int (*show_message)(const char* text);
  // The log file's name ("" when none).
  const char* (*logfile)();
};
extern const OpcmdActions opcmd_machine_actions;

// Carries out a record: writes the report through out, fills the reply
// fields (argument, result) and clears pending.
void do_shm_command(ShmCommand* record, ShmPrintFn out, void* context,
                    const OpcmdActions& actions = opcmd_machine_actions);

// Opens this process's endpoint; operator commands then arrive while the
// machine waits (IpcWait), are checked, carried out with their report in
// the log, and answered with the result. The user field of a record that
// came through the endpoint is replaced by the operating-system user the
// endpoint verified. The machine's wait (IpcWait) dispatches its
// messages. The descriptor, or -1.
int opcmd_open_endpoint();
void opcmd_close_endpoint();
// The endpoint's handler (for tests).
int opcmd_message(int32_t sender_pid, int32_t code, void* data, int32_t length);
