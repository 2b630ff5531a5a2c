// sqlrun's input, one line at a time. Standard input that is a terminal is
// read through the line editor (GNU readline: a prompt, line editing and
// the session's history); every other input is read as it comes, without
// a prompt. The only file that knows the line editor is sqlrun_input.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace sqlrun {

class LineReader {
 public:
  // Reads `file`; closes it at the end when `owned`. Standard input on a
  // terminal is read through the line editor with `prompt`.
  LineReader(FILE* file, bool owned, const char* prompt);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end; false at the end of the input or
  // after a read error (Error() then gives its errno).
  bool Next(std::string* line);
  bool Interactive() const { return _interactive; }
  int Error() const { return _error; }

 private:
  FILE* _file;
  bool _owned;
  bool _interactive;
  const char* _prompt;
  char* _buffer = nullptr;  // getline's buffer
  size_t _room = 0;
  int _error = 0;
};

}  // namespace sqlrun
