// Texts at columns of standard error.
#include "db/kdb_tools/kdb_column.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void ColumnOut::at(int wanted, const char* format, ...) {
  if (quiet) return;
  while (column < wanted) {
    std::fputc(' ', stderr);
    ++column;
  }
  // Text beyond 2047 bytes is cut off, and the column follows what was really written.
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fputs(text, stderr);
  // Counts bytes of the formatted text: "abc\b" from column 5 ends at 7, and a backspace at column
  // 0 stays there.
  for (const char* p = text; *p; ++p) column = *p == '\n' ? 0 : *p == '\b' ? std::max(column - 1, 0) : column + 1;
}
