// The `compress` program: usage texts, the overwrite question, and the
// removal of a half-written output file on an interrupt or corrupt input.
#include "general/misc/compress_prog.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/crypt/al_compress.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

const char kSource[] = "\\general\\misc\\compress";
constexpr int kInterruptExit = 11;

const char kUsage[] = "Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n";

const char* const kLongUsage[] = {
    "\nInputs:\n",
    "-b:\t\tParameter limits the max number of bits/code.\n",
    "-c:\t\tWrite output on stdout, don't remove original.\n",
    "-C:\t\tTurn off block compress.\n",
    "-d:\t\tDecompress compressed input.\n",
    "-D:\t\tDebug (verbose) output. In case of decompress: only codes are shown.\n",
    "-f:\t\tForces output file to be generated, even if the file already\n",
    "\t\texists, and even if no space is saved by compressing.\n",
    "\t\tIf -f is not used, the user will be prompted for overwrite,\n",
    "\t\totherwise, the output file will not be overwritten.\n",
    "-h:\t\tAdditional usage information\n",
    "-n:\t\tNo header: useful to uncompress old files\n",
    "-q:\t\tQuiet. No compression statistics\n",
    "-u:\t\tUnquiet. Write compression statistics\n",
    "-vV:\t\tVersion information\n",
    "\nfile ...:\tFiles to be compressed. If none specified, stdin is used.\n",
    "\nOutputs:\n",
    "file.Z:\t\tCompressed form of file with same mode, owner, and utimes\n",
    "\t\tor stdout if stdin used as input or -c flag specified\n",
};

const char kVersion[] = "compress: LZW compression in the .Z format of compress 4.0, 9 to 16 bits\n";

volatile sig_atomic_t expanding = 0;
struct sigaction previous_interrupt;
struct sigaction previous_terminate;

// Signal-safe output of a few texts.
void say(const char* a, const char* b = nullptr, const char* c = nullptr) {
  for (const char* t : {a, b, c})
    if (t) {
      ssize_t r = write(2, t, strlen(t));
      (void)r;
    }
}

// Interrupt (and termination): the output being written is removed.
void on_interrupt(int) {
  if (const char* ofile = compress_ofile_in_progress()) {
    say("file ", ofile, " will be removed\n");
    unlink(ofile);
  }
  _exit(kInterruptExit);
}

// A fault while expanding can only come from the input: the output being
// written is removed.
void on_fault(int) {
  if (const char* ofile = compress_ofile_in_progress()) {
    if (expanding) say("uncompress: corrupt input, file ", ofile, " will be removed\n");
    unlink(ofile);
  }
  _exit(kInterruptExit);
}

void install(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, old);
}

}  // namespace

int ask_overwrite(const char* output_name) {
  // The name itself counts, not what it points to: a symbolic link, even a
  // dangling one, is an existing output.
  struct stat st;
  if (lstat(output_name, &st) != 0 && errno == ENOENT) return 'y';
  std::fprintf(stderr, "%s already exists;", output_name);
  char answer = 'n';
  if (isatty(0)) {
    std::fprintf(stderr, " do you wish to overwrite %s (y or n)? ", output_name);
    std::fflush(stderr);
    // The answer is read from the terminal behind standard error, as the
    // data may come through standard input.
    char c;
    bool first = true;
    for (;;) {
      ssize_t r = read(2, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r < 0) log_mesg(kSource, __LINE__, "FileDoExist", 0, "Failed to read user input from stderr.\n");
        break;
      }
      if (first) answer = c;
      first = false;
      if (c == '\n') break;
    }
  }
  if (answer != 'y') {
    std::fputs("\tnot overwritten\n", stderr);
    return 'n';
  }
  return 'y';
}

int compress_main(int argc, char** argv) {
  // --help: the short and the long usage, as -h gives them, but on standard
  // output; never a file to compress.
  if (arg_help_asked(argc, argv)) {
    std::fputs(kUsage, stdout);
    for (const char* line : kLongUsage) std::fputs(line, stdout);
    return 0;
  }
  std::vector<char*> files(static_cast<size_t>(argc) + 1, nullptr);
  int flags = COMPRESS_DEFAULT_FLAGS;
  int mode = 0;
  char message[COMPRESS_MESSAGE_SIZE];
  int r = parse_compress_arguments(argc, argv, files.data(), &flags, &mode, message);
  if (r != 0) {
    std::fprintf(stderr, "%s\n", message);
    std::fputs(kUsage, stderr);
    return r;
  }
  if (mode & COMPRESS_MODE_VERSION) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  if (mode & COMPRESS_MODE_HELP) {
    std::fputs(kUsage, stderr);
    for (const char* line : kLongUsage) std::fputs(line, stderr);
    return 0;
  }

  expanding = (mode & COMPRESS_MODE_DECOMPRESS) ? 1 : 0;
  install(SIGINT, on_interrupt, &previous_interrupt);
  install(SIGTERM, on_interrupt, &previous_terminate);
  struct sigaction old_segv, old_bus;
  install(SIGSEGV, on_fault, &old_segv);
  install(SIGBUS, on_fault, &old_bus);

  CompressConfirm confirm = (flags & (COMPRESS_FORCE | COMPRESS_STDOUT)) ? nullptr : ask_overwrite;
  r = process_compress_filelist(files[0] ? files.data() : nullptr, flags, mode, confirm);

  sigaction(SIGINT, &previous_interrupt, nullptr);
  sigaction(SIGTERM, &previous_terminate, nullptr);
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);

  if (r == COMPRESS_CORRUPT) {
    // The coder found the input corrupt and has removed its output already.
    if (const char* ofile = get_ofile())
      std::fprintf(stderr, "uncompress: corrupt input, file %s will be removed\n", ofile);
    else
      std::fputs("uncompress: corrupt input\n", stderr);
    return kInterruptExit;
  }
  return r;
}
