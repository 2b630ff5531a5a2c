// SQLLogger: trace flags, indentation and the insertion operators.
#include "db/lib/sql/Logger/sql_logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "db/lib/sql/Resource/sql_resource.h"

namespace {

// Combines two trace settings into one set of flags and writes indented trace text through a
// replaceable sink. An inserted value goes to a Log overload, which calls Indent and then SQL_log;
// that formats the text for the writer or for standard error. The flags are read when Instance
// first makes the logger and again on each SQLLoggerInitLogFlags, so a setting changed in between
// has no effect yet. Writer and opener are plain process-wide pointers without a lock, best set
// before Instance is first used, because reading the flags may already start the log.
struct XqBit {
  int32_t bit;
  int32_t flags;
};

// The tools' octal trace bits and the logger flags each adds; built once.
const XqBit* xq_table() {
  // The entry with bit 0 ends the loop in SQL_get_log_flags, so new entries go before it.
  static const XqBit table[] = {
      {020, SQLLogger::Eval::Rs | SQLLogger::Eval::Sc | SQLLogger::Eval::Pred | SQLLogger::Eval::Expr},
      {04000, SQLLogger::Tree::Vt | SQLLogger::Tree::Rs},
      {040000, SQLLogger::CommunicationPackets},
      {0, 0},
  };
  return table;
}

}  // namespace

namespace {
void (*g_writer)(const char*) = nullptr;
Bool (*g_is_open)() = nullptr;
void (*g_open)() = nullptr;
}  // namespace

void SQL_set_log_writer(void (*writer)(const char* text)) { g_writer = writer; }

void SQL_set_log_opener(Bool (*is_open)(), void (*open)()) {
  g_is_open = is_open;
  g_open = open;
}

void SQL_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!g_writer) {
    std::vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  char small[512];
  // The first vsnprintf uses up args, so a second pass needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // n leaves out the closing NUL: 511 characters still fit in small, 512 take the branch below.
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    g_writer(small);
  } else if (n > 0) {
    // One character more than n, because vsnprintf also writes the NUL; the resize drops it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    g_writer(text.c_str());
  }
  va_end(again);
}

// Standard error is always open; a writer's log answers for itself.
Bool SQL_log_is_open() { return g_is_open ? g_is_open() : True; }
void SQL_init_logging() {
  if (g_open) g_open();
}

int32_t SQL_get_log_flags() {
  int32_t result = SQLResource::kelo_sql_trace();
  int32_t xq = sql_resource_int("xq_sql_trace", 0);
  // A negative number has its high bits set, so without this test -1 would switch on the flags of
  // each table entry.
  if (xq > 0)
    for (const XqBit* b = xq_table(); b->bit; ++b)
      if (xq & b->bit) result |= b->flags;
  return result;
}

SQLLogger::SQLLogger() = default;

SQLLogger& SQLLogger::Instance() {
  // The initialiser runs once, even with several threads. It calls InitLogFlags on the new object,
  // since going through Instance here would re-enter the initialisation. The object is never
  // deleted and so stays usable during program exit.
  static SQLLogger* instance = [] {
    auto* logger = new SQLLogger;
    logger->InitLogFlags();
    return logger;
  }();
  return *instance;
}

// A trace switched on needs somewhere to go: a closed log is started.
void SQLLogger::InitLogFlags() {
  _flags = SQL_get_log_flags();
  if (_flags != 0 && !SQL_log_is_open()) SQL_init_logging();
}

int SQLLoggerInitLogFlags() {
  SQLLogger::Instance().InitLogFlags();
  return 0;
}

void SQLLogger::Indent() {
  // The width pads an empty text: level 2 gives 6 blanks.
  if (_atLineStart) SQL_log("%*s", _indent * 3, "");
  _atLineStart = False;
}

void SQLLogger::Log(const SQLString& text) { Log(text.GetString()); }

void SQLLogger::Log(const char* text) {
  Indent();
  SQL_log("%s", text ? text : "");
}

void SQLLogger::LogBytes(const char* bytes, int n) {
  Indent();
  // The precision lets bytes without a closing NUL be logged. A negative precision would count as
  // none at all, hence the 0.
  SQL_log("%.*s", n > 0 ? n : 0, bytes ? bytes : "");
}

void SQLLogger::Log(int32_t value) {
  Indent();
  SQL_log("%d", value);
}

void SQLLogger::Log(uint32_t value) {
  Indent();
  SQL_log("%d", static_cast<int>(value));
}

void SQLLogger::Log(double value) {
  Indent();
  SQL_log("%lf", value);
}

void SQLLogger::Log(int64_t value) { Log(bs8_to_ascii(value)); }

void SQLLogger::Log(Bool value) { Log(value == True ? "True" : "False"); }

void SQLLogger::Log(const void* pointer) {
  Indent();
  SQL_log("%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
}

void SQLLogger::LogEOL() {
  // Going through Log indents an empty line too. The flag is set afterwards because Indent clears
  // it.
  Log("\n");
  _atLineStart = True;
}

SQLLogger& incind(SQLLogger& logger) {
  logger.IncIndent();
  return logger;
}
SQLLogger& decind(SQLLogger& logger) {
  logger.DecIndent();
  return logger;
}
SQLLogger& resetind(SQLLogger& logger) {
  logger.ResetIndent();
  return logger;
}
SQLLogger& endl(SQLLogger& logger) {
  logger.LogEOL();
  return logger;
}

SQLLogger& operator<<(SQLLogger& logger, SQLType type) {
  const char* name = nullptr;
  // As an int, a value outside the enumerators reaches default and logs nothing, not even the
  // indentation.
  switch (static_cast<int>(type)) {
    case SQL_UNDEFINED: name = "SQL_UNDEFINED"; break;
    case SQL_INTEGER: name = "SQL_INTEGER"; break;
    case SQL_STRING: name = "SQL_STRING"; break;
    case SQL_REAL: name = "SQL_REAL"; break;
    case SQL_DATE: name = "SQL_DATE"; break;
    case SQL_TIMESTAMP: name = "SQL_TIMESTAMP"; break;
    case SQL_INTERVAL_DAYS: name = "SQL_INTERVAL_DAYS"; break;
    case SQL_INTERVAL_SECONDS: name = "SQL_INTERVAL_SECONDS"; break;
    case SQL_ARRAY: name = "SQL_ARRAY"; break;
    default: break;
  }
  if (name) logger.Log(name);
  return logger;
}
