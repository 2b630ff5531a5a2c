// The fatal condition of the SQL engine where the engine runs inside the
// client's process (the in-process library build of a driver), and the
// statement entry that turns it into a failed statement and session.
//
// SQLAbort (sql_abort.h) logs and prints an internal error and then takes
// its last act, SQLAbortLastAct, whose definition the build chooses: a
// program links sql_abort_stop (abort(): the process ends without
// unwinding); a target with the property KSE_SQL_IN_PROCESS links
// sql_abort_fail, which throws SQLFatalCondition. That exception unwinds the
// engine's frames (their cleanup runs) up to the driver's statement entry,
// SQLSessionEntry::Run, which fails the statement and its session; the
// client's process goes on.
#pragma once

namespace sql_fatal_detail {
void copy_text(char* to, int size, const char* from);
}

// Not an SQLException, nor a std::exception: the handlers of statement
// errors let it pass; only a statement entry catches it.
class SQLFatalCondition {
 public:
  static constexpr int MessageSize = 1024;
  SQLFatalCondition() = default;
  SQLFatalCondition(const char* file, int line, const char* message) : _file(file), _line(line) {
    sql_fatal_detail::copy_text(_message, MessageSize, message);
  }
  // The engine's source file and line, and the message of the SQLAbort.
  const char* File() const { return _file; }
  int Line() const { return _line; }
  const char* Message() const { return _message; }

 private:
  const char* _file = "";  // __FILE__ of the caller: a static text
  int _line = 0;
  char _message[MessageSize] = {};
};

// The last act of SQLAbort (see above); never returns.
[[noreturn]] void SQLAbortLastAct(const char* file, int line, const char* message);

// The statement entry of one SQL session of a driver. A fatal condition met
// by a statement fails that statement and the session: the engine's state
// for the session can no longer be trusted, so every later statement of it
// fails at once, without running, until the session ends (the entry goes
// with it). Other sessions go on. In a program build the process has ended
// before Run could see the condition.
class SQLSessionEntry {
 public:
  // Runs one statement's work: 0 when it ran, -1 when it met a fatal
  // condition now or the session met one before. Any other exception of the
  // work (an SQLException: the statement's own error) passes on unchanged.
  template <class Work>
  int Run(Work&& work) {
    if (_failed) return -1;
    try {
      work();
    } catch (const SQLFatalCondition& condition) {
      _condition = condition;
      _failed = true;
      return -1;
    }
    return 0;
  }
  bool Failed() const { return _failed; }
  // The condition that failed the session (empty while it has not failed).
  const SQLFatalCondition& Condition() const { return _condition; }

 private:
  bool _failed = false;
  SQLFatalCondition _condition;
};
