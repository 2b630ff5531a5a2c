// proflaunch: reads the profiler's command line from the control file,
// appends the launcher's arguments, splits the line into an argument vector
// and starts it detached with posix_spawn (never through a shell).
#include "general/misc/proflaunch_prog.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"

extern char** environ;

namespace proflaunch {

namespace {

constexpr size_t kLineMax = 1023;

// The help text: on standard output when asked for (0), else on standard
// error (-1).
int help(const std::string& control, bool asked = true) {
  return arg_usage(asked, -1,
                   "This program will open a file named '%s'.\n"
                   "This file must contain at least the following 2 fields on the first line:\n"
                   "(Path)Profiler (Path)ntkshell.exe\n\n"
                   "This program can be renamed to allow profiling other executables.\n"
                   "Please find more information in remaining lines of the file '%s'.\n",
                   control.c_str(), control.c_str());
}

// Starts the command in a session of its own; 0, or the error number.
int start_detached(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return errno;
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

std::string control_file(const std::string& self) {
  const size_t slash = self.rfind('/');
  const size_t dot = self.rfind('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? self.substr(0, dot) : self;
  return base + ".txt";
}

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        word.append(n, '\\');
        --i;
      }
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

int run(const std::string& self, const std::vector<std::string>& args, int pause_ms) {
  log_set_progname("Proflaunch", LOG_STDERR);
  const std::string control = control_file(self);
  if (args.empty()) return help(control);
  if (args.size() == 1 && (args[0][0] == '-' || args[0][0] == '/')) {
    const char second = args[0].size() > 1 ? args[0][1] : '\0';
    if (second == 'V' || second == 'v') {
      print_version(0);
      return 0;
    }
    // "-h", "-?" (or "/h", "/?") and "--help" ask for the help; any other
    // option is one the launcher does not know: the help goes to standard
    // error and the run fails, so that a caller sees it.
    return help(control, second == 'h' || second == 'H' || second == '?' || args[0] == "--help");
  }
  FILE* f = std::fopen(control.c_str(), "r");
  if (f == nullptr) {
    log_mesg(__FILE__, __LINE__, "Profiler", LOG_STDERR,
             "File '%s' not found.\nThis file must contain at least the 2 fields:\n(Path)Profiler (Path)ntkshell.exe\n\n",
             control.c_str());
    return -1;
  }
  char buf[kLineMax + 2];
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!read) {
    log_mesg(__FILE__, __LINE__, "Profiler", LOG_STDERR, "Cannot read \"%s\"", control.c_str());
    return -1;
  }
  std::string line = buf;
  // The line's last character is its newline.
  if (!line.empty()) line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  for (const std::string& a : args) line += " " + a;
  const std::vector<std::string> words = split_command_line(line);
  if (words.empty() || start_detached(words) != 0) {
    log_mesg(__FILE__, __LINE__, "Profiler", LOG_STDERR,
             "Could not start profiler with command line '%s' composed from file '%s'", line.c_str(),
             control.c_str());
    return -1;
  }
  if (pause_ms > 0) {
    const timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return 0;
}

}  // namespace proflaunch
