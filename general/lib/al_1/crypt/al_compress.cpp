// The .Z per-file procedure: options, names and suffixes, opening the
// streams, the header, running the coder, and handing the input's status
// to the output before the input is removed.
#include "general/lib/al_1/crypt/al_compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_compress_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\al_compress";
constexpr int kMaxBuffer = 32768;

// Output file names: the last one processed, and the one being written.
// The second is read by signal handlers: its text is complete before the
// flag is set and stays unchanged while the flag is set.
std::string last_ofile;
bool have_last_ofile = false;
char ofile_in_progress[4096];
volatile sig_atomic_t ofile_active = 0;

void set_in_progress(const std::string& name) {
  if (name.size() >= sizeof ofile_in_progress) return;  // too long to record: never removed by a handler
  std::memcpy(ofile_in_progress, name.c_str(), name.size() + 1);
  ofile_active = 1;
}
void clear_in_progress() { ofile_active = 0; }

// ${VAR} references in a file name: "KSE" is the installation root, other
// names come from the environment. False for an unknown variable or a
// missing "}".
bool expand_name(const std::string& name, std::string* out) {
  out->clear();
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '$' && i + 1 < name.size() && name[i + 1] == '{') {
      size_t close = name.find('}', i + 2);
      if (close == std::string::npos) return false;
      std::string var = name.substr(i + 2, close - i - 2);
      const char* value = var == "KSE" ? get_kse() : getvar(var.c_str());
      if (value == nullptr || (var == "KSE" && *value == '\0')) return false;
      *out += value;
      i = close + 1;
    } else {
      *out += name[i++];
    }
  }
  return true;
}

bool ends_with_z(const std::string& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, ".Z") == 0; }

// Stream buffer for a file of `size` bytes (-1: not a regular file).
int clamp_buffer(int64_t size) {
  if (size < 0) return kMaxBuffer;
  if (size < 1) return 1;
  return size > kMaxBuffer ? kMaxBuffer : static_cast<int>(size);
}

int clamp_maxbits(int bits) {
  if (bits == 0) return 16;
  if (bits <= 8) return 9;
  if (bits > 16) return 16;
  return bits;
}

// The files are opened here and handed to the stream layer as descriptors,
// so that the stream reads and writes exactly the file that the status copy
// and the removals below name: opened by name, the stream layer would take
// a name beginning with ":" or holding "!" for a remote file and open
// another local file, or none.
//
// `size` receives the input's size, or -1 when it is no regular file (a
// pipe, a device), whose size says nothing about what will be read.
AlStream* open_input(const std::string& name, int64_t* size) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  *size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  AlStream* s = screate_local(fd, "rb", 0, clamp_buffer(*size), nullptr);
  if (s == nullptr) close(fd);
  return s;
}

// The output is private (0600) until the input's permission bits are copied
// at the end. It is always a new file: an existing name (a file, or a
// symbolic link, dangling or not) that the caller chose to replace is
// removed first, and never followed, so that no file elsewhere is written
// through a link planted at the output's name.
AlStream* open_output(const std::string& name, int buffer_size) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(name.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST && unlink(name.c_str()) == 0) fd = open(name.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  AlStream* s = screate_local(fd, "wb", 0, buffer_size, nullptr);
  if (s == nullptr) close(fd);
  return s;
}

struct Options {
  int flags;
  bool decompress;
  bool verbose() const { return flags & COMPRESS_VERBOSE; }
  bool debug() const { return flags & COMPRESS_DEBUG; }
  bool to_stdout() const { return flags & COMPRESS_STDOUT; }
  bool force() const { return flags & COMPRESS_FORCE; }
  bool header() const { return !(flags & COMPRESS_NO_HEADER); }
  bool block() const { return flags & COMPRESS_BLOCK; }
  int maxbits() const { return clamp_maxbits(flags & COMPRESS_MAXBITS_MASK); }
};

// Reads and checks the 3 header bytes; sets block mode and width.
int read_header(AlStream* in, const char* name, LzwJob* job) {
  uint8_t head[3];
  int got = sread_blok(head, 3, in);
  if (in->flags & AL_S_ERROR) {
    int e = errno;
    log_mesg(kSource, __LINE__, "read_header", 0, "Error in reading %s. errno = %d (%s)\n", name, e, std::strerror(e));
    return COMPRESS_BAD_FORMAT;
  }
  if (got < 2 || head[0] != 0x1F || head[1] != 0x9D || got < 3) {
    log_mesg(kSource, __LINE__, "read_header", 0, "%s: not in compressed format\n", name);
    return COMPRESS_BAD_FORMAT;
  }
  job->block = (head[2] & 0x80) != 0;
  job->maxbits = head[2] & 0x1F;
  if (job->maxbits > LZW_MAX_BITS || job->maxbits < LZW_INIT_BITS) {
    // A width below 9 has no meaning in the format: refused like one above 16.
    std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n", name, job->maxbits, LZW_MAX_BITS);
    return COMPRESS_BAD_BITS;
  }
  return COMPRESS_OK;
}

void remove_output(const std::string& ofile) {
  clear_in_progress();
  unlink(ofile.c_str());
}

// Whether the output replaces the input, from the input's status taken on
// its open descriptor: COMPRESS_OK, or the reason to keep the input (the
// caller then removes the output).
int replace_verdict(const struct stat* st, const std::string& ifile, int result, const Options& opt) {
  if (st == nullptr) {
    log_mesg(kSource, __LINE__, "copystat", 0, "Cannot get file statistics on: %s\n", ifile.c_str());
    return COMPRESS_NOT_REGULAR;
  }
  if (!S_ISREG(st->st_mode)) {
    if (opt.verbose()) std::fputs(" -- not a regular file: unchanged\n", stderr);
    return COMPRESS_NOT_REGULAR;
  }
  if (st->st_nlink > 1) {
    if (opt.verbose()) std::fprintf(stderr, " -- has %d other links: unchanged\n", static_cast<int>(st->st_nlink - 1));
    return COMPRESS_LINKED;
  }
  if (result == COMPRESS_NO_SAVING && !opt.force()) {
    if (opt.verbose()) std::fputs(" -- file unchanged\n", stderr);
    return COMPRESS_NO_SAVING;
  }
  return COMPRESS_OK;
}

// Gives the still open output the input's permission bits and times.
void copy_status(int fd, const struct stat& st, const std::string& ofile) {
  if (fchmod(fd, st.st_mode & 07777) != 0)
    log_mesg(kSource, __LINE__, "copystat", 0, "Changing file permssions failed on: %s\n", ofile.c_str());
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(fd, times) != 0)
    log_mesg(kSource, __LINE__, "copystat", 0, "Changing file permssions failed on: %s\n", ofile.c_str());
}

int write_failed(const std::string& ofile) {
  log_mesg(kSource, __LINE__, "logerr", 0, "An error occured when writing to output stream\n");
  if (!ofile.empty()) remove_output(ofile);
  return COMPRESS_WRITE_FAILED;
}

int run_coder(LzwJob& job, LzwTables& tables, const Options& opt) {
  if (!opt.decompress) return lzw_compress(job, tables);
  if (opt.debug()) return lzw_print_codes(job, tables);
  return lzw_decompress(job, tables);
}

// Closes the output and turns the coder's result into the file's result.
// `ofile` is empty for standard output.
// `input`, when given, is the status whose mode and times the output gets
// once all its bytes are written.
int finish_output(AlStream* out, const std::string& ofile, const std::string& iname, int result,
                  const struct stat* input = nullptr) {
  if (out == nullptr) return result;
  int fd = sfileno(out);
  bool ok = sflush(out) == 0 && !(out->flags & AL_S_ERROR);
  if (ok && input != nullptr && !ofile.empty()) copy_status(fd, *input, ofile);
  // The input is removed after this: the output must be on disk first.
  if (ok && !ofile.empty() && fsync(fd) != 0) ok = false;
  if (sclose(out) != 0) ok = false;
  if (result == COMPRESS_WRITE_FAILED || (!ok && (result == COMPRESS_OK || result == COMPRESS_NO_SAVING)))
    return write_failed(ofile);
  if (result == COMPRESS_BAD_FORMAT) {
    int e = errno;
    log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Error in reading %s. errno = %d (%s)\n", iname.c_str(),
             e, std::strerror(e));
  } else if (result == COMPRESS_CORRUPT) {
    log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "%s: corrupt input\n", iname.c_str());
  }
  if (result != COMPRESS_OK && result != COMPRESS_NO_SAVING && !ofile.empty()) remove_output(ofile);
  return result;
}

int process_stdin(LzwTables& tables, const Options& opt) {
  int in_fd = dup(0), out_fd = dup(1);
  int open_flags = 0;
  AlStream* in = in_fd >= 0 ? screate_local(in_fd, "rb", 0, kMaxBuffer, &open_flags) : nullptr;
  AlStream* out = out_fd >= 0 ? screate_local(out_fd, "wb", 0, kMaxBuffer, &open_flags) : nullptr;
  if (in == nullptr || out == nullptr) {
    log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdin.\n");
    if (in)
      sclose(in);
    else if (in_fd >= 0)
      close(in_fd);
    if (out)
      sclose(out);
    else if (out_fd >= 0)
      close(out_fd);
    return COMPRESS_OPEN_FAILED;
  }
  LzwJob job{};
  job.in = in;
  job.out = out;
  job.maxbits = opt.maxbits();
  job.block = opt.block();
  job.header = opt.header();
  job.debug = opt.debug();
  job.report = false;  // the output is standard output
  job.hsize = lzw_hash_size(-1);
  int result = COMPRESS_OK;
  if (opt.decompress && opt.header()) {
    result = read_header(in, "stdin", &job);
  }
  if (result == COMPRESS_OK) result = run_coder(job, tables, opt);
  result = finish_output(out, "", "stdin", result);
  sclose(in);
  return result;
}

int process_file(const char* given, LzwTables& tables, const Options& opt, CompressConfirm confirm) {
  std::string name = given;
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  if (!name.empty() && name.back() == '"') name.pop_back();
  std::string expanded;
  if (!expand_name(name, &expanded)) {
    log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Unable to expand %s\n", name.c_str());
    return COMPRESS_OPEN_FAILED;
  }
  // Paths stay in the host's form here (no Windows separators).
  std::string iname = expanded, ofile;
  if (!opt.decompress) {
    if (ends_with_z(iname)) {
      log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "%s already has .Z suffix -- no change\n",
               iname.c_str());
      return COMPRESS_HAS_SUFFIX;
    }
    ofile = iname + ".Z";
  } else {
    if (!ends_with_z(iname)) iname += ".Z";
    if (!ends_with_z(iname)) {
      log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "%s has no .Z suffix -- no decompress\n",
               iname.c_str());
      return COMPRESS_NO_SUFFIX;
    }
    ofile = iname.substr(0, iname.size() - 2);
  }
  if (!opt.to_stdout()) {
    last_ofile = ofile;
    have_last_ofile = true;
  }

  int64_t size = -1;
  AlStream* in = open_input(iname, &size);
  if (in == nullptr) {
    log_mesg(kSource, __LINE__, "open_file", 0, "Could not open %s\n", iname.c_str());
    return COMPRESS_OPEN_FAILED;
  }
  LzwJob job{};
  job.in = in;
  job.maxbits = opt.maxbits();
  job.block = opt.block();
  job.header = opt.header();
  job.debug = opt.debug();
  job.report = opt.verbose() && !opt.to_stdout();
  job.hsize = lzw_hash_size(size);
  if (opt.decompress && opt.header()) {
    if (int r = read_header(in, iname.c_str(), &job)) {
      sclose(in);
      return r;
    }
  }
  if (confirm != nullptr) {
    int answer = confirm(opt.to_stdout() ? "stdout" : ofile.c_str());
    if (answer != 'y' && answer != 'Y') {
      sclose(in);
      return COMPRESS_NOT_CONFIRMED;
    }
  }

  // Listing the codes writes nothing: no output file is made then.
  bool listing = opt.decompress && opt.debug();
  AlStream* out = nullptr;
  std::string out_name;  // the file that is written, empty for standard output
  if (opt.to_stdout()) {
    int fd = dup(1);
    int open_flags = 0;
    out = fd >= 0 ? screate_local(fd, "wb", 0, kMaxBuffer, &open_flags) : nullptr;
    if (out == nullptr) {
      if (fd >= 0) close(fd);
      log_mesg(kSource, __LINE__, "open_file", 0, "Failed to open input stream stdout.\n");
      sclose(in);
      return COMPRESS_OPEN_FAILED;
    }
  } else if (!listing) {
    set_in_progress(ofile);
    out = open_output(ofile, clamp_buffer(size));
    if (out == nullptr) {
      clear_in_progress();
      log_mesg(kSource, __LINE__, "open_file", 0, "Could not open %s. Skipping file\n", ofile.c_str());
      sclose(in);
      return COMPRESS_WRITE_FAILED;
    }
    out_name = ofile;
  }
  if (opt.verbose()) std::fprintf(stderr, "%s: ", iname.c_str());
  job.out = out;

  int result = run_coder(job, tables, opt);
  struct stat ist;
  const bool have_status = fstat(sfileno(in), &ist) == 0;
  sclose(in);
  if (out_name.empty()) return finish_output(out, out_name, iname, result);
  const bool coded = result == COMPRESS_OK || result == COMPRESS_NO_SAVING;
  const int verdict = coded ? replace_verdict(have_status ? &ist : nullptr, iname, result, opt) : result;
  result = finish_output(out, out_name, iname, result, verdict == COMPRESS_OK ? &ist : nullptr);
  if (result != COMPRESS_OK && result != COMPRESS_NO_SAVING) {
    clear_in_progress();
    return result;
  }
  if (verdict != COMPRESS_OK) {
    remove_output(out_name);
    return verdict;
  }
  // The output is complete and on disk: from here an interrupt must not
  // remove it, since the input goes next.
  clear_in_progress();
  if (unlink(iname.c_str()) != 0)
    log_mesg(kSource, __LINE__, "copystat", 0, "Failed to remove file: %s\n", iname.c_str());
  if (opt.verbose()) std::fprintf(stderr, " -- replaced with %s\n", out_name.c_str());
  return COMPRESS_OK;
}

}  // namespace

int parse_compress_arguments(int argc, char** argv, char** files, int* flags, int* mode, char* message) {
  int nfiles = 0;
  message[0] = '\0';
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      files[nfiles++] = argv[i];
      continue;
    }
    for (const char* p = arg + 1; *p; ++p) {
      switch (*p) {
        case 'b': {
          const char* value = p[1] ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
          if (value == nullptr) {
            std::snprintf(message, COMPRESS_MESSAGE_SIZE, "Missing maxbits\n");
            files[nfiles] = nullptr;
            return 1;
          }
          int bits = std::atoi(value);
          bits = bits <= 8 ? 9 : bits > 16 ? 16 : bits;
          *flags = (*flags & ~COMPRESS_MAXBITS_MASK) | bits;
          goto next_argument;  // the rest of this argument was the value
        }
        case 'c': *flags |= COMPRESS_STDOUT; break;
        case 'C': *flags &= ~COMPRESS_BLOCK; break;
        case 'd': *mode |= COMPRESS_MODE_DECOMPRESS; break;
        case 'D': *flags |= COMPRESS_DEBUG | COMPRESS_VERBOSE; break;
        case 'f':
        case 'F': *flags |= COMPRESS_FORCE; break;
        case 'h':
          *mode |= COMPRESS_MODE_HELP;
          files[nfiles] = nullptr;
          return 0;
        case 'n': *flags |= COMPRESS_NO_HEADER; break;
        case 'q': *flags &= ~COMPRESS_VERBOSE; break;
        case 'u': *flags |= COMPRESS_VERBOSE; break;
        case 'v':
        case 'V':
          *mode |= COMPRESS_MODE_VERSION;
          files[nfiles] = nullptr;
          return 0;
        default:
          std::snprintf(message, COMPRESS_MESSAGE_SIZE, "Unknown flag: '%c'; ", *p);
          files[nfiles] = nullptr;
          return 1;
      }
    }
  next_argument:;
  }
  files[nfiles] = nullptr;
  return 0;
}

int process_compress_filelist(char** files, int flags, int mode, CompressConfirm confirm) {
  Options opt{flags, (mode & COMPRESS_MODE_DECOMPRESS) != 0};
  have_last_ofile = false;
  LzwTables tables{};
  tables.htab = static_cast<int32_t*>(
      mal_allocater(LZW_HSIZE * static_cast<int32_t>(sizeof(int32_t)), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
  tables.codetab = static_cast<uint16_t*>(
      mal_allocater(LZW_HSIZE * static_cast<int32_t>(sizeof(uint16_t)), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
  if (opt.debug())
    tables.reverse = static_cast<int32_t*>(
        mal_allocater(65536 * static_cast<int32_t>(sizeof(int32_t)), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
  int result = COMPRESS_OK;
  if (tables.htab == nullptr || tables.codetab == nullptr || (opt.debug() && tables.reverse == nullptr)) {
    log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Out of memory for the compression tables\n");
    result = COMPRESS_OPEN_FAILED;
  } else if (files == nullptr || files[0] == nullptr) {
    result = process_stdin(tables, opt);
  } else {
    for (char** f = files; *f && result == COMPRESS_OK; ++f) result = process_file(*f, tables, opt, confirm);
  }
  mal_free(tables.htab);
  mal_free(tables.codetab);
  mal_free(tables.reverse);
  return result;
}

const char* get_ofile() { return have_last_ofile ? last_ofile.c_str() : nullptr; }

const char* compress_ofile_in_progress() { return ofile_active ? ofile_in_progress : nullptr; }
