// The SQL engine's trace logger: one process-wide object holding the trace
// flag bits (from the settings kelo_sql_trace and xq_sql_trace), an
// indentation level (3 blanks a level) and stream-style insertion of
// texts, numbers and types to standard error.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/sql_common.h"

enum SQLLogOutputFormat { SQLLogOutputText = 1 };

class SQLLogger {
 public:
  struct Tree {
    static constexpr int32_t Vt = 1;
    static constexpr int32_t Rs = 2;
  };
  struct Eval {
    static constexpr int32_t Rs = 4;
    static constexpr int32_t Sc = 8;
    static constexpr int32_t Pred = 16;
    static constexpr int32_t Expr = 32;
  };
  static constexpr int32_t StmtCacheStats = 64;
  static constexpr int32_t CommunicationPackets = 128;
  static constexpr int32_t Interface = 0xC00;
  static constexpr int32_t InterfaceDetailed = 0x800;
  static constexpr int32_t Always = -1;

  // The process-wide logger, made (and its flags read) on first use.
  static SQLLogger& Instance();

  // A logger of its own (the engine uses Instance); flags 0.
  SQLLogger();

  void InitLogFlags();
  Bool LogFlagIsSet(int32_t mask) const { return (_flags & mask) ? True : False; }
  int32_t LogFlags() const { return _flags; }
  SQLLogOutputFormat OutputFormat() const { return _format; }
  int IndentLevel() const { return _indent; }

  void IncIndent() { ++_indent; }
  void DecIndent() {
    if (_indent > 0) --_indent;
  }
  void ResetIndent() { _indent = 0; }

  void Log(const SQLString& text);
  void Log(const char* text);
  // The first n bytes of a text (up to an embedded NUL).
  void LogBytes(const char* bytes, int n);
  void Log(int32_t value);
  void Log(uint32_t value);
  void Log(double value);
  void Log(int64_t value);
  void Log(Bool value);
  void Log(const void* pointer);
  void LogEOL();

 private:
  void Indent();

  int32_t _flags = 0;
  SQLLogOutputFormat _format = SQLLogOutputText;
  int _indent = 0;
  Bool _atLineStart = False;
};

using SQLLoggerManip = SQLLogger& (*)(SQLLogger&);

SQLLogger& incind(SQLLogger& logger);
SQLLogger& decind(SQLLogger& logger);
SQLLogger& resetind(SQLLogger& logger);
SQLLogger& endl(SQLLogger& logger);

inline SQLLogger& operator<<(SQLLogger& logger, SQLLoggerManip manip) { return manip(logger); }
inline SQLLogger& operator<<(SQLLogger& logger, const SQLString& v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, const char* v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, int32_t v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, uint32_t v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, double v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, int64_t v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, Bool v) { logger.Log(v); return logger; }
inline SQLLogger& operator<<(SQLLogger& logger, const void* v) { logger.Log(v); return logger; }
// "SQL_UNDEFINED", "SQL_INTEGER", ...; nothing for a value that is no type.
SQLLogger& operator<<(SQLLogger& logger, SQLType type);

// Trace flags from the settings: kelo_sql_trace, plus the flags of the
// octal bits 020, 04000 and 040000 of a positive xq_sql_trace.
int32_t SQL_get_log_flags();
// The database client calls this at logon so that changed settings count.
int SQLLoggerInitLogFlags();

// Output of the trace: standard error, or the writer set (a driver sends
// it to its driver log); null sets standard error again.
void SQL_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SQL_set_log_writer(void (*writer)(const char* text));
// For a writer whose log may be closed: is_open tells whether it is open,
// open starts it. Reading the flags starts a closed log when they are not 0.
// Without them (standard error) the log counts as open.
void SQL_set_log_opener(Bool (*is_open)(), void (*open)());
Bool SQL_log_is_open();
void SQL_init_logging();
