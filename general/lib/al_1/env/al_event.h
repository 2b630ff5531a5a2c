// Event reporting: events built in memory from typed parameters, turned
// into one text through message templates ("EV_<category>" text files) and
// handed to the event-message library (libkelomsg.so, loaded by name along
// the shared-library search path), which writes them to the event log.
// All storage is static: 16 events, 256 parameters, a 4,096-byte text area.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct EvParam;
// An event; its state tells free (0), in use (9) or the no-free-event
// marker (10).
struct EvEvent;

// Parameter types.
enum : int {
  EV_PT_FREE = 0,
  EV_PT_POINTER = 1,
  EV_PT_DOUBLE = 2,
  EV_PT_LONG = 3,
  EV_PT_ULONG = 4,
  EV_PT_INT = 5,
  EV_PT_UINT = 6,
  EV_PT_STRING = 7,
  EV_PT_DATA = 8,
  EV_PT_EVENT = 9,
  EV_PT_EVENT2 = 10,
};

// Levels.
enum : int { EV_DEBUG = 0, EV_INFO = 1, EV_WARNING = 2, EV_ERROR = 3, EV_FATAL = 4 };

inline constexpr int EV_MAX_EVENTS = 16;
inline constexpr int EV_MAX_PARAMS = 16;
inline constexpr int EV_MAX_PARAM_TABLE = 256;
inline constexpr int EV_TEXT_AREA = 4096;

// A parameter value of any type (the variadic forms take the same).
union EvValue {
  const void* pointer;
  double real;
  int32_t long_value;
  uint32_t ulong_value;
  int int_value;
  unsigned uint_value;
  const char* text;
  struct {
    const void* address;
    uint16_t length;
  } data;
  EvEvent* event;
};

void EvInitDefaults(const char* program, int destinations);
void EvInitFinal();
void EvExit();
int EvState();
void EvEmergencyEnable(int flag);

EvEvent* EvEventNew(int32_t identifier);
EvParam* EvParamNew(int type, EvValue value);
EvParam* EvParamString(const char* text);
EvParam* EvParamSprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
EvParam* EvParamVsprintf(const char* format, va_list args);
EvEvent* EvEventParamAdd(EvEvent* event, EvParam* param);
// A new event with the parameters listed up to a null.
EvEvent* EvEventWith(int32_t identifier, ...);
void EvParamFree(EvParam* param);
void EvEventFree(EvEvent* event);
int EvEventState(const EvEvent* event);

// Formats the event (template, then unused parameters), frees it and its
// parameters, copies at most size - 1 characters; the length copied.
int EvEventFormat(char* buffer, size_t size, EvEvent* event);
// Hands the event to the event log (levels 0-1 information, 2 warning,
// others error); the library's result, 0 when it cannot be loaded. The
// event is freed on every path.
int EvLogEvent(int level, EvEvent* event);

// Identifier texts: category letters, "%04d" number, both.
void EvFmtCategory(char* out, int32_t identifier);
void EvFmtNumber(char* out, int32_t identifier);
void EvFmtEvId(char* out, int32_t identifier);
// The level as a name, its first letter (format ending in 'c') or number
// ('d').
void EvFmtLevel(char* out, size_t size, int level, const char* format);
// A level from text: a number (clamped to 0..4) or a name (case ignored,
// over the shorter length); the default otherwise.
int EvLevelFromText(const char* text, int default_level);

void EvFmtEventSetup(const char* source, int line, int level, int32_t identifier, const char* keyword, int extra);
// Expands one message variable ("name" or "name:format") of scope 0 or 1.
void EvFmtMsgVar(char* out, size_t size, const char* variable);
void EvSessionCallbackSet(const char* (*callback)());
void EvDefaultDestSet(int destinations);
int EvDefaultDest();
void EvScreenHookSet(int value);

// A log record as an event (identifier 0, the header and the message text
// as two text parameters), sent at once.
int EvLogRecord(int level, const char* header, const char* text);

// Event filters (optional): read from the profile file "evconf.ini" below
// the root's lib directory. Section "defaults" gives the level of the
// DEFAULT filter; section "OUTPUT" names filter sections ("filter01" to
// "filter99"), each with the keys prog, user, level, event, dest and
// record1 to record9. Messages about the file and, with verbose output on,
// the steps of a check go to the output stream (standard output unless set).
// Destination numbers; a filter keeps its destinations as bits (1 << number).
enum : int {
  EV_DEST_NULL = 0,
  EV_DEST_DEFAULT = 1,
  EV_DEST_DEFSCREEN = 2,
  EV_DEST_DEFLOG = 3,
  EV_DEST_LOG = 4,
  EV_DEST_SCREEN = 5,
  EV_DEST_FILE = 6,
  EV_DEST_COMMAND = 7,
};
inline constexpr int EV_CNF_MAX_RECORDS = 9;

// Forgets all filters and sets the DEFAULT filter to the default level.
void EvCnfInitDefaults();
// Reads the file: the default level and the filters that apply to this
// program (BasePrognameGet) and application user (al_user_name).
void EvCnfInitFinal();
void EvCnfVerboseSet(int flag);
void EvCnfOutputSet(FILE* stream);  // null: standard output
// Selects the filters that take an event of this level and identifier; the
// number selected (0 when none, or when a selected filter sends to "null"
// only). The selection stays until the next check.
int EvCnfCheck(int level, int32_t identifier);
// Names, destination bits and output texts of the selection's filters
// (index 0 to count - 1; null / 0 outside).
const char* EvCnfSelectedName(int index);
unsigned EvCnfSelectedDest(int index);
const char* EvCnfSelectedRecord(int index, int record);
// Checks the event and prints one line per selected filter: "[<filter>]
// <identifier> <level>: <message>".
int EvCnfLog(int level, int32_t identifier, const char* message);
// The level of the DEFAULT filter.
int EvCnfDefaultLevel();
