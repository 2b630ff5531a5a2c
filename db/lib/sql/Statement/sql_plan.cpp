// SQLHints: each hint sets its flag bit and value; a getter reports only
// what was set.
#include "db/lib/sql/Statement/sql_plan.h"


// Each setter stores its value and turns on its own flag bit, and the matching getter tests that
// bit before it writes through the out pointer. The bit, not the value, says that a hint was
// given, so a stored 0 or False still counts. No setter clears a bit; a second call replaces the
// value.
void SQLHints::SetArrayFetchingEnabled(Bool enabled) {
  _flags |= ArrayFetchingEnabledSet;
  _arrayFetchingEnabled = enabled;
}

void SQLHints::SetArrayFetchingSize(uint32_t size) {
  _flags |= ArrayFetchingSizeSet;
  _arrayFetchingSize = size;
}

void SQLHints::SetBufferSize(uint32_t rows) {
  _flags |= BufferSizeSet;
  _bufferSize = rows;
}

void SQLHints::SetString(const char* text) {
  // A null text is kept as an empty string and still counts as set.
  _string.assign(text ? text : "");
  _flags |= StringSet;
}

void SQLHints::SetRowMode(SQLHintsRowMode mode) {
  _flags |= RowModeSet;
  _rowMode = mode;
}

Bool SQLHints::GetArrayFetchingEnabled(Bool* enabled) const {
  if (!(_flags & ArrayFetchingEnabledSet)) return False;
  *enabled = _arrayFetchingEnabled;
  return True;
}

Bool SQLHints::GetArrayFetchingSize(uint32_t* size) const {
  if (!(_flags & ArrayFetchingSizeSet)) return False;
  *size = _arrayFetchingSize;
  return True;
}

Bool SQLHints::GetBufferSize(uint32_t* rows) const {
  if (!(_flags & BufferSizeSet)) return False;
  *rows = _bufferSize;
  return True;
}

// The pointer handed out leads into _string itself, so it holds only until the next SetString or
// the end of this object.
Bool SQLHints::GetString(const char** text) const {
  if (!(_flags & StringSet)) return False;
  *text = _string.c_str();
  return True;
}

Bool SQLHints::GetRowMode(SQLHintsRowMode* mode) const {
  if (!(_flags & RowModeSet)) return False;
  *mode = _rowMode;
  return True;
}
