// The event-message library (libkelomsg.so): registers the event source
// "Kelo", maps a program name to its event category and writes events with
// the user's identity. The base library loads it by name when the first
// event is reported; the services library and the administration tools
// link it directly. C entry points, as the loaders look them up.
#pragma once

#include <cstdarg>

extern "C" {

// Event types.
enum {
  KELOMSG_ERROR = 1,
  KELOMSG_WARNING = 2,
  KELOMSG_INFORMATION = 4,
};
// Categories 1 to 81 name programs; 82 is "<Unknown>".
enum { KELOMSG_CATEGORY_COUNT = 82 };
// The event identifier of every event: its text is the one insertion string.
enum { KELOMSG_EVENT_ID = 1000 };

// Registers the source below the event log's key of the registry: 0 on
// success, else the registry's error.
int KeloMsgFillRegistry(void);
int KeloMsgRemoveRegistry(void);
// The category of a program name (case ignored), or 82.
int KeloMsgFindCategory(const char* program);
// The category's text (1 to 82), or null.
const char* KeloMsgCategoryText(int category);
// Non-zero when the event was written.
int KeloMsgReportEvent(int category, int type, const char* text);
int KeloMsgReportEventEx(const char* user_sid, int category, int type, const char* text);
// The text behind a block naming environment, program, source line,
// process, thread and the pending errors; environment from KSE_NAME and KSE.
int KeloMsgReportEventExtra(const char* program, const char* source, int line, int category, int type,
                            const char* format, ...) __attribute__((format(printf, 6, 7)));
int KeloMsgReportEventExtraWithEnv(const char* env_name, const char* env_root, const char* program,
                                   const char* source, int line, int category, int type, const char* format, ...)
    __attribute__((format(printf, 8, 9)));
// The security identifier of the process's user ("S-1-22-1-<uid>", the form
// of Unix users), or null.
const char* GetCurUserSid(void);
// A heap copy with CR LF after every line (the last one included), or null.
char* Lf2CrLfConvert(const char* text);
void CrLfFreeBuffer(char** copy);

}  // extern "C"
