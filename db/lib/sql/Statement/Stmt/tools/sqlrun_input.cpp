// sqlrun's line reader over GNU readline for a terminal and getline for
// everything else.
#include "db/lib/sql/Statement/Stmt/tools/sqlrun_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// readline's headers use FILE without including <stdio.h> themselves.
#include <readline/history.h>
#include <readline/readline.h>

namespace sqlrun {

LineReader::LineReader(FILE* file, bool owned, const char* prompt)
    : _file(file), _owned(owned), _interactive(file == stdin && isatty(STDIN_FILENO)), _prompt(prompt) {
  if (!_interactive) return;
  rl_readline_name = "sqlrun";
  rl_instream = stdin;
  // The prompt and the echo of what is typed stay out of rows that go to a
  // file: they go to standard error when standard output is no terminal.
  rl_outstream = isatty(STDOUT_FILENO) ? stdout : stderr;
  // Tab is a blank in a statement, not a request to complete file names.
  rl_inhibit_completion = 1;
  using_history();
}

LineReader::~LineReader() {
  std::free(_buffer);
  if (_owned) std::fclose(_file);
}

bool LineReader::Next(std::string* line) {
  if (_interactive) {
    char* typed = readline(_prompt);
    if (typed == nullptr) {
      // End of input (^D): the caller's shell prompt starts on a line of its own.
      std::fputc('\n', rl_outstream);
      std::fflush(rl_outstream);
      return false;
    }
    if (typed[0] != '\0') add_history(typed);
    line->assign(typed);
    std::free(typed);
    return true;
  }
  errno = 0;
  const ssize_t n = getline(&_buffer, &_room, _file);
  if (n < 0) {
    if (std::ferror(_file)) _error = errno != 0 ? errno : EIO;
    return false;
  }
  line->assign(_buffer, static_cast<size_t>(n));
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

}  // namespace sqlrun
