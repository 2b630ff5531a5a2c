// Services that bind the base library to the host system: the per-process
// operator-command endpoint (the "message window"), window stations and
// security attributes of named objects, processor affinity, the
// command-line splitter, stack traces for the log and process times.
#pragma once

#include <cstddef>
#include <cstdint>

// Window stations: this system keeps no desktops of its own on this host, so
// the calls only remember which station the process asked for.
enum : int { WINSTA_OWN = 1, WINSTA_INTERACTIVE = 2 };
int CreateKeloWinStation();       // 1
int SwitchWinStation(int which);  // which when already there, else the previous; 0 for others

// Security attributes of named objects. Objects of this system are created
// owner-only (folder 0700, entries 0600), so the descriptor carries nothing.
struct WinSecurityDescriptor {
  int initialised;
};
struct WinSecurityAttributes {
  uint32_t length;  // 12, as the record's size on the original platform
  WinSecurityDescriptor* descriptor;
  int inherit;  // 0
};
int WinSecurityAllowAll(WinSecurityAttributes* attributes, WinSecurityDescriptor* descriptor);

// The owner-only folder below the temporary directory (get_kse_tmp) that
// holds this user's pipes and message windows:
// "<tmp>/kelo.<uid>", mode 0700. It is made when missing; one that is not a
// directory owned by the user or that others may enter is refused.
// Writes its path into out; 0, or -1 (logged) on failure.
int al_private_dir(char* out, size_t size);

// Operator commands. Each process may open one endpoint, a Unix datagram
// socket "<private dir>/KeloWnd<pid>" (mode 0600), through which processes
// of the same user deliver numbered messages; IpcWait dispatches them.
//
//   request datagram              reply datagram
//   offset size meaning           offset size meaning
//   0      4    code (big-endian) 0      4    handler result (big-endian)
//   4      n    data, n <= 65,536
//
// The sender's process id and user come from the kernel (SCM_CREDENTIALS);
// a message from another user, a short or an oversized message is refused,
// logged and answered with -1.
using KeloMsgHandler = int (*)(int32_t sender_pid, int32_t code, void* data, int32_t length);
enum : int32_t { KELO_MSG_MAX_DATA = 65536 };

// Opens the endpoint with its handler; the descriptor, or -1 when it cannot
// be made. A second call replaces the first endpoint.
int CreateKeloMsgWin(KeloMsgHandler handler);
// Closes the endpoint and removes its name.
void DestroyKeloMsgWin();
// Dispatches every queued message of the endpoint (called by IpcWait);
// returns the number handled.
int KeloMsgWinDispatch(int window);
// Delivers a message and waits for the receiver's handler result. -1 after
// logging "FindWindow() for process %d failed\n" when the process has no
// endpoint, or when it ends before answering. Messages to this process's
// own endpoint are dispatched while waiting.
int SendKeloMessageToPid(int32_t pid, int32_t code, const void* data, int32_t length);

// Processor affinity from the settings "ProcessAffinity\<program>" and
// "ProcessAffinity\default" (bit masks, 0 = not set). The settings are
// integer values below the environment's registry key (RegIntGet and
// RegIntSet) unless another provider is set; a null get goes back to them.
using WinAffinityGet = int (*)(const char* name, int32_t* value);  // 0 found, -1 missing
using WinAffinitySet = int (*)(const char* name, int32_t value);
void Win32ProcessAffinitySettings(WinAffinityGet get, WinAffinitySet set);
int Win32ProcessAffinity(const char* program);

// Splits a command line into 60-byte slots of buffer (59 characters each);
// vector[0] is the program's path. The vector ends with a null entry.
enum : int { UN_ARG_SLOT = 60 };
void un_FillArgcArgv(const char* command_line, int* count, char* buffer, char** vector);

// Numbered string resources. The strings of a module are the text file
// "<root>/lib/rc/<module>.rc" (a null module: the program's name), one
// string a line: its decimal id, blanks, then the text (at most 255 bytes;
// \n, \t and \\ stand for a newline, a tab and a backslash). Empty lines and
// lines beginning with '#' are skipped.
// LoadStringFormat formats the text of id into buffer: %1 .. %99 are
// replaced by the arguments, which are texts (const char*, null as empty),
// as many as the highest insert named; %% is one percent sign; any other
// '%' stays as it is. Returns the formatted length (cut to size - 1). An
// unknown id, or a module without a file, writes "RC string id %d not found"
// into the buffer and returns 0.
int LoadStringFormat(const char* module, int id, char* buffer, size_t size, ...);

// The stack trace of an exception as one log record "Stack trace".
struct AlExceptionInfo {
  uint32_t code;        // exception code (0xC0000005 access violation, ...)
  const void* context;  // signal context, may be null
};
int LogStackTrace(const AlExceptionInfo* info);
// The text of an exception code, or null when it is not in the table.
const char* al_exception_text(uint32_t code);

// Process times in milliseconds; children's counters are 0. Returns the
// milliseconds since system start (wrapping in 32 bits), -1 on failure.
struct UnTimes {
  int32_t user;
  int32_t system;
  int32_t children_user;
  int32_t children_system;
};
int32_t un_times(UnTimes* times);
