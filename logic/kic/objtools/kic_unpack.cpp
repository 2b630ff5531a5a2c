// The object path program: which file an application component's code
// (dictionary, form, include or program source, menu, object, report)
// resolves to, through the package search of the logical file names. The
// first candidate that opens for reading is printed; when none does, the
// first and the last candidate tried go to standard error. The status is 0
// for a file found, 2 when none was (so that a caller can tell), 1 for a
// command line the program cannot take or a failed redirection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/objtools/kic_objtools.h"

namespace {

constexpr size_t kMaxRedirectName = 255;
constexpr int kFoundPathSize = 512;
constexpr int kNotFound = 2;

// The usage line; on standard output when it answers --help or -h.
void usage(const char* program, bool help = false) {
  arg_usage(help, 1, "\nUsage: %s [-V ] [ -qo stdout-file ] [ -qe stderr-file ] object\n\n", program);
}

// Sends standard output (fd 1) or standard error (fd 2) to a file; 0, or -1
// with the message on standard error (left as it was).
int redirect_std_stream(int fd, const char* file) {
  int to = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    std::fprintf(stderr, "Cannot redirect %s: %s open failed errno %d\n", fd == 1 ? "stdout" : "stderr", file, errno);
    return -1;
  }
  std::fflush(fd == 1 ? stdout : stderr);
  int rc = dup2(to, fd);
  int e = errno;
  close(to);
  if (rc < 0) {
    std::fprintf(stderr, "Cannot redirect %s: %s open failed errno %d\n", fd == 1 ? "stdout" : "stderr", file, e);
    return -1;
  }
  return 0;
}

// The logical file name of an object code by its first letter.
std::string logical_name(const std::string& code) {
  char buffer[4 * AL_EXPLODE_PATH];
  const char* c = code.c_str();
  switch (code[0]) {
    case 'd': std::snprintf(buffer, sizeof buffer, "%s:%s", "F_BRDD", c); break;
    case 'f':
    case 'm': {
      const char* kind = code[0] == 'f' ? "F_FORM" : "F_MENU";
      if (code.size() <= 15)
        std::snprintf(buffer, sizeof buffer, "%s:%-*s0;%s:%s", kind, 15, c, kind, c);
      else
        std::snprintf(buffer, sizeof buffer, "%s:%s", kind, c);
      break;
    }
    case 'i':
    case 'p': std::snprintf(buffer, sizeof buffer, "%s:%s", "F_SRC", c); break;
    case 'o': std::snprintf(buffer, sizeof buffer, "%s:%s", "F_OBJ", c); break;
    case 'r': std::snprintf(buffer, sizeof buffer, "%s:%s;%s:%s0;%s:%s%c", "F_OBJ", c, "F_OBJ", c, "F_OBJ", c, '2'); break;
    default: return code;
  }
  return buffer;
}

// Looks the code up: the found path on standard output, or the first and
// last candidates with the error of the last attempt on standard error.
// Whether a file was found.
bool look_up(const std::string& code) {
  const std::string spec = logical_name(code);
  ExplodeState state{};
  char candidate[AL_EXPLODE_PATH];
  std::string first, last, found;
  int error = 0;
  bool any = false;
  while (_explode_fname("explode", spec.c_str(), candidate, sizeof candidate, 0, &state) == 1) {
    if (!any) first = candidate;
    any = true;
    last = candidate;
    errno = 0;
    AlStream* s = kelo_sopen(candidate, "r");
    error = errno;
    if (s) {
      char used[kFoundPathSize];
      found = get_last_exploded_fname(used, sizeof used) ? used : candidate;
      sclose(s);
      _explode_fname("explode", spec.c_str(), candidate, sizeof candidate, 1, &state);
      break;
    }
  }
  if (!found.empty()) {
    std::printf("%s\n", found.c_str());
    return true;
  }
  // Nothing opened: an expansion that gave no candidate at all reports its
  // own error, or "no such file".
  if (error == 0) error = state.error ? state.error : ENOENT;
  std::fprintf(stderr, "First exploded '%s' errno %d\n", first.c_str(), error);
  std::fprintf(stderr, "Last  exploded '%s' errno %d\n", last.c_str(), error);
  return false;
}

}  // namespace

int kic_unpack_main(int argc, char** argv) {
  const char* program = argv[0];
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) {
    usage(program, true);
    return 0;
  }
  BaseInit(argv[0]);
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-V") == 0 || std::strcmp(a, "-v") == 0) {
      print_version(1);
      return 0;
    }
    if (std::strncmp(a, "-qo", 3) == 0 || std::strncmp(a, "-qe", 3) == 0) {
      const char* file = a[3] ? a + 3 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!file || !*file || std::strlen(file) > kMaxRedirectName) {
        usage(program);
        return 1;
      }
      if (redirect_std_stream(a[2] == 'o' ? 1 : 2, file) != 0) return 1;
      continue;
    }
    usage(program);
    return 1;
  }
  if (i == argc) {
    std::fprintf(stderr, "No file specified\n");
    usage(program);
    return 1;
  }
  if (argc - i > 1) {
    usage(program);
    return 1;
  }
  const bool found = look_up(argv[i]);
  std::fflush(stdout);
  std::fflush(stderr);
  return found ? 0 : kNotFound;
}
