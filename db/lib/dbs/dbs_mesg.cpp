// Messages of the driver: texts collected piece by piece and written as one
// log record, and the internal-exception report that sets 215.
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

// Gathers the text of one message in a fixed buffer and writes it to the log as a single record.
// dbs_new_message opens the message, dbs_mesg adds formatted pieces, and dbs_flush_message writes
// and closes it. dbs_exception builds a message of its own and, unless its kind asks for a flush,
// leaves it open so that the caller can add to it. All of them work on one shared object without a
// lock, and opening a message discards text not yet flushed.
const char kFile[] = "dbs_mesg.cpp";

// The message under construction (one per process). Text beyond the buffer
// is cut at its end.
struct Message {
  bool open = false;
  char keyword[64] = "";
  const char* file = "";
  int line = 0;
  int32_t saved_errno = 0;
  char text[2048] = "";
  size_t used = 0;
};
Message message;

void append_v(const char* format, va_list args) {
  if (message.used >= sizeof message.text - 1) return;
  const int n = std::vsnprintf(message.text + message.used, sizeof message.text - message.used, format, args);
  if (n < 0) return;
  // vsnprintf returns the length the whole piece needed, not what fitted, so the sum is capped.
  // With 2040 used and a piece of 20, seven characters fit, used becomes 2047 and later pieces are
  // dropped.
  message.used = std::min(sizeof message.text - 1, message.used + static_cast<size_t>(n));
}

void append(const char* format, ...) __attribute__((format(printf, 1, 2)));
void append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_v(format, args);
  va_end(args);
}

const char* kind_name(int kind) {
  switch (kind & 0x3f) {
    case DBS_EXC_ILLEGAL: return "Illegal condition";
    case DBS_EXC_UNEXPECTED: return "Unexpected condition";
    case DBS_EXC_NOT_IMPL: return "Not implemented";
    default: return "Unknown condition";
  }
}

}  // namespace

void dbs_new_message(const char* file, int line, const char* keyword) {
  message.open = true;
  message.file = file;
  message.line = line;
  std::snprintf(message.keyword, sizeof message.keyword, "%s", keyword);
  // The error number is kept as it was at opening, because dbs_errno may change before the flush;
  // the record shows both.
  message.saved_errno = dbs_errno;
  message.text[0] = '\0';
  message.used = 0;
}

bool dbs_message_open() { return message.open; }

void dbs_mesg(const char* format, ...) {
  if (!message.open) dbs_new_message(kFile, __LINE__, "Message");
  va_list args;
  va_start(args, format);
  append_v(format, args);
  va_end(args);
}

int dbs_flush_message(const char* file, int line) {
  if (!message.open) dbs_new_message(kFile, __LINE__, "Message");
  log_start_mesg(message.file, message.line, message.keyword, 0);
  log_printf("\ndbs_errno = %d", message.saved_errno);
  log_printf("Error %d occurred: %s", dbs_errno, message.text[0] == '\n' ? "" : "\n");
  log_printf("%s", message.text);
  log_printf("\nFlushed at %s : #%d.", file, line);
  log_stop_mesg();
  dbs_debug_printf("\nFATAL %s:#%d :\n%s", message.file, message.line, message.text);
  message.open = false;
  return -1;
}

int dbs_exception(const char* file, int line, int kind, int count, ...) {
  dbs_errno = DBS_E_INTERNAL;
  const char* name = kind_name(kind);
  dbs_new_message(file, line, name);
  append("\nInternal exception error :");
  append("\n%s, args [%d] : ", name, count);
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    // Arguments come in pairs of type code and value, and count is the number of pairs. Varargs
    // promotion is why a character is read as int and a float as double.
    const int type = va_arg(args, int);
    switch (type) {
      case DBS_ARG_OCT: append("[0%o] ", va_arg(args, unsigned)); break;
      case DBS_ARG_DEC: append("[%d] ", va_arg(args, int)); break;
      case DBS_ARG_HEX: append("[%#x] ", va_arg(args, unsigned)); break;
      case DBS_ARG_STR: {
        const char* text = va_arg(args, const char*);
        append("[%s] ", text ? text : "(null)");
        break;
      }
      case DBS_ARG_FLOAT: append("[%f] ", va_arg(args, double)); break;
      case DBS_ARG_PTR: append("[%p] ", va_arg(args, void*)); break;
      case DBS_ARG_CHAR: append("[%c] ", va_arg(args, int)); break;
      default:
        // An unknown type ends the list; the message stays open.
        va_end(args);
        // The size of a value of unknown type is not known, so nothing after it can be read; the
        // flush is skipped even when kind asks for it.
        return -1;
    }
  }
  va_end(args);
  if (kind & DBS_EXC_FLUSH) dbs_flush_message(file, line);
  return -1;
}
