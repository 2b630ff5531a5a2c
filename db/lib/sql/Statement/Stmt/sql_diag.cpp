/*
 * Keeps the diagnostic records of a statement and hands them out by number. CreateDiagRec appends
 * at the back of the vector, and GetDiagRec turns a record number into an index counted from that
 * end. Clear drops both the vector and the reserve, after which recording starts again.
 */
#include "db/lib/sql/Statement/Stmt/sql_diag.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

void SetState(char* out, const char* state) {
  std::strncpy(out, state ? state : "", 5);
  // strncpy writes no terminator when the state has five or more characters, as "HY010" has, so
  // the sixth byte is set here.
  out[5] = '\0';
}

}  // namespace

void SQLDiagArea::CreateDiagRec(const char* sqlstate, long native, const char* message, int line) {
  if (_reserveInUse) return;
  try {
    auto rec = std::make_unique<SQLDiagRec>();
    SetState(rec->sqlstate, sqlstate);
    rec->native = native;
    rec->line = line;
    rec->message = SQLString(message ? message : "");
    _records.push_back(std::move(rec));
  } catch (const std::bad_alloc&) {
    // Nothing in this handler allocates, so it works while memory is short.
    SetState(_reserve.sqlstate, sqlstate);
    _reserve.native = native;
    _reserve.line = line;
    _reserveInUse = True;
  }
}

short SQLDiagArea::GetDiagRec(short r, char* sqlstate, long* native, char* buffer, short n, short* length,
                              int* line) const {
  auto nothing = [&](const char* state) {
    if (sqlstate) SetState(sqlstate, state);
    if (native) *native = 0;
    if (length) *length = 0;
    if (line) *line = 0;
  };
  if (r < 1 || r > Count()) {
    nothing(r < 1 ? "35000" : "00000");
    if (buffer && n > 0) buffer[0] = '\0';
    return r < 1 ? -1 : 100;
  }
  if (n < 1) {
    nothing("HY090");
    return -1;
  }
  const SQLDiagRec* rec;
  // With three records, r = 1 gives index 3 - 1 = 2, the back. With the reserve in use as record
  // 1, r = 2 gives 3 - (2 - 1) = 2.
  if (_reserveInUse && r == 1) rec = &_reserve;
  else rec = _records[_records.size() - static_cast<size_t>(r - (_reserveInUse ? 1 : 0))].get();
  if (sqlstate) SetState(sqlstate, rec->sqlstate);
  if (native) *native = rec->native;
  if (line) *line = rec->line;
  const int full = rec->message.Length();
  if (length) *length = static_cast<short>(full > 32767 ? 32767 : full);
  if (buffer) {
    const int copy = full < n - 1 ? full : n - 1;
    std::memcpy(buffer, rec->message.GetString(), static_cast<size_t>(copy));
    buffer[copy] = '\0';
  }
  return 0;
}

// Empty's work when the area holds a record.
void SQLDiagArea::Clear() {
  _records.clear();
  if (!_reserveInUse) return;
  _reserve = SQLDiagRec{};
  _reserveInUse = False;
}
