// The console layout of the table tools: texts placed at columns of
// standard error, blanks from the current column up to the wanted one
// (never back); a line end starts the next text at column 0, a backspace
// goes one column back. Nothing is written while quiet.
#pragma once

struct ColumnOut {
  int column = 0;
  bool quiet = false;
  void at(int wanted, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
