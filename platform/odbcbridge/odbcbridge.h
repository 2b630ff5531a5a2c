// What the stand-ins over unixODBC share (platform/db2cli, platform/msqlodbc):
// the table of their small-number handles, the diagnostic records kept on a
// handle, the test hook that makes the next call fail, and the cleaning of
// the data source's message texts. Nothing of unixODBC is visible here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace odbcbridge {

// One diagnostic record as the stand-in reports it.
struct Diag {
  std::string sqlstate;  // 5 characters
  int32_t sqlcode = 0;   // the stand-in's own code: a DB2 SQLCODE, a SQL Server native error
  std::string text;      // the message, without the data source's bracketed heads
  // the parameter row (from 1) of a parameter set the record is about;
  // -1 none, -2 a row of the set that the data source does not name
  int64_t row = -1;
};

enum class HandleKind { Env, Conn, Stmt };

// The record behind a handle number; each stand-in derives its own records.
struct Handle {
  HandleKind kind;
  int32_t id = 0;
  std::deque<Diag> diags;
  explicit Handle(HandleKind k) : kind(k) {}
  virtual ~Handle() = default;
};

// The handle table. Numbers are never reused while the process runs, so a
// stale number stays invalid; 0 is no handle.
Handle* find(int32_t id, HandleKind kind);
int32_t add(Handle* h);
void remove(Handle* h);

// Appends a record to the handle (the SQLSTATE cut at 5 characters).
void post(Handle* h, const char* sqlstate, int32_t sqlcode, const std::string& text);

// The records that `post` leaves on a handle of its own: the diagnostics
// of a call, for the caller to decide on before any is posted.
std::vector<Diag> records_of(const std::function<void(Handle*)>& post);

// The first line of a driver message without the driver manager's and the
// driver's bracketed heads and the server's severity word.
std::string clean_text(const std::string& raw);

// Test hook: the next call that starts with begin_call returns `rc` without
// doing anything; for -1 and 1 it leaves one record with the SQLSTATE, code
// and text given on the handle that call names.
void inject_result(int16_t rc, const char* sqlstate, int32_t sqlcode, const char* text);

// Starts a call on `h` (null for none): the records of earlier calls are
// dropped; then the injected result, posted on `h`, when one is armed.
std::optional<int16_t> begin_call(Handle* h);

// Whether a failed execution's record says that a table of the prepared
// statement changed its columns since it was prepared (PostgreSQL keeps
// the prepared plan): the text is to be prepared again and run once more.
bool plan_changed(const Diag& d);

// Whether an integer read as 8 bytes fits the caller's C integer buffer of
// `bytes` bytes (1, 2 or 4; unsigned or signed): a value that does not is
// an overflow (22003), never a wrapped number.
bool fits_integer(int64_t v, int bytes, bool is_unsigned);

// A text argument with its length (a negative length, SQL_NTS: up to its zero byte).
std::string text_arg(const unsigned char* s, int64_t len);

}  // namespace odbcbridge
