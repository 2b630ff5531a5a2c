// Command-line option scanner: scans options one at a time, in the order
// given, and stops at the first argument that is not an option.
#include "logic/kic/kic_getopt.h"

#include <cstring>
#include <string>

#include <unistd.h>

namespace kic {

int optind = 1;
const char* optarg = nullptr;
int opterr = 1;
int optopt = 0;

namespace {

int position = 1;  // next character within argv[optind]

// Writes "<argv[0]><text><c>\n" unbuffered to descriptor 2, in one write.
void complain(char* const argv[], const char* text, int c) {
  if (!opterr) return;
  std::string line = argv[0] ? argv[0] : "";
  line += text;
  line += static_cast<char>(c);
  line += '\n';
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

// Steps to the next character, or to the next argument when this one ends.
void advance(char* const argv[]) {
  if (argv[optind][++position] == '\0') {
    ++optind;
    position = 1;
  }
}

}  // namespace

void getopt_reset() {
  optind = 1;
  optarg = nullptr;
  opterr = 1;
  optopt = 0;
  position = 1;
}

int getopt(int argc, char* const argv[], const char* options) {
  if (position == 1) {
    if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-' || argv[optind][1] == '\0') return -1;
    if (std::strcmp(argv[optind], "--") == 0) {
      ++optind;
      return -1;
    }
  }
  int c = static_cast<unsigned char>(argv[optind][position]);
  optopt = c;
  const char* at = c == ':' ? nullptr : std::strchr(options, c);
  if (at == nullptr || c == '\0') {
    complain(argv, ": illegal option -- ", c);
    advance(argv);
    return '?';
  }
  if (at[1] == ':') {
    if (argv[optind][position + 1] != '\0') {
      optarg = &argv[optind][position + 1];
      ++optind;
    } else if (optind + 1 >= argc) {
      complain(argv, ": option requires an argument -- ", c);
      position = 1;
      ++optind;  // the option itself is used up
      return '?';
    } else {
      optarg = argv[optind + 1];
      optind += 2;
    }
    position = 1;
    return c;
  }
  optarg = nullptr;
  advance(argv);
  return c;
}

}  // namespace kic
