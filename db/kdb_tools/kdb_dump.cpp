// Dump files: sequences, status bytes, timestamp lines, removal.
#include "db/kdb_tools/kdb_dump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"

namespace {

constexpr size_t kMaxName = 1024;
constexpr int kStampLength = 24;  // "0000-00-00 00:00:00.000\n"
const char kStampPattern[] = "0000-00-00 00:00:00.000";

void report_to_stderr(const char* text) { std::fputs(text, stderr); }

struct Dump {
  bool open = false;
  std::string name;
  std::string mode;
  int32_t max_size = DUMP_MAX_SIZE;
  int flags = 0;
  int sequence = 0;       // 0 for the plain name
  int64_t bytes = 0;      // in the current sequence
  int last_written = 0;   // the highest sequence written
  bool split = true;      // false for the standard streams
  bool records_in = false;  // the current sequence holds a record
  bool skipping = false;    // reading inside a dictionary block
  FILE* file = nullptr;
  char stamp[kStampLength + 1] = {};  // of the dump (line dumps)
  int sequences = 1;      // found when opened for reading
  int64_t total = 0;      // their bytes
  int64_t before = 0;     // bytes of the sequences before the current one
  DumpReport report = report_to_stderr;
  std::vector<char> buffer;  // of the current sequence's stream

  // A dump still open when the program exits is closed while its buffer
  // lives: the C library's own flush at exit comes after this and would
  // write out the buffer's freed memory, the rows in it lost.
  ~Dump() {
    if (file && file != stdin && file != stdout) std::fclose(file);
  }
};

Dump& dump() {
  static Dump d;
  return d;
}

bool writing(const std::string& mode) { return mode[0] == 'w'; }
bool records(int flags) { return flags & DUMP_RECORDS; }
bool status_bytes(int flags) { return flags & DUMP_STATUS_BYTE; }

std::string sequence_name(const std::string& name, int n) {
  return n == 0 ? name : name + "." + std::to_string(n);
}

void say(const char* format, const std::string& name) {
  char text[1200];
  std::snprintf(text, sizeof text, format, name.c_str());
  dump().report(text);
}

// Opens a sequence file; new files are created owner-only.
FILE* open_file(const std::string& path, const char* mode) {
  int flags = 0;
  if (std::strcmp(mode, "w+") == 0) flags = O_RDWR | O_CREAT | O_TRUNC;
  else if (std::strcmp(mode, "w") == 0) flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (std::strcmp(mode, "r+") == 0) flags = O_RDWR;
  else flags = O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // A file left by an earlier run keeps no wider mode than a new one.
  if ((flags & O_CREAT) && fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

// Gives the current sequence's stream a buffer of a quarter megabyte: a
// dump of a million rows goes to and from the disk in about a thousand
// calls instead of fifty thousand. The sequence before it was closed (its
// bytes written out) before the buffer serves the next one.
FILE* buffered(Dump& d, FILE* f) {
  if (!f) return f;
  d.buffer.resize(256 * 1024);
  std::setvbuf(f, d.buffer.data(), _IOFBF, d.buffer.size());
  return f;
}

void make_stamp(char* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d\n", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  std::memcpy(out, text, kStampLength);
  out[kStampLength] = '\0';
}

bool stamp_valid(const char* line) {
  if (std::strlen(line) != kStampLength || line[kStampLength - 1] != '\n') return false;
  for (int i = 0; i < kStampLength - 1; ++i) {
    const char p = kStampPattern[i];
    if (p == '0' ? (line[i] < '0' || line[i] > '9') : line[i] != p) return false;
  }
  return true;
}

// Starts the current sequence for writing: its status byte or timestamp.
bool begin_sequence(Dump& d) {
  d.bytes = 0;
  d.records_in = false;
  if (status_bytes(d.flags)) {
    if (std::fputc(0, d.file) == EOF) return false;
    d.bytes = 1;
  }
  if (!records(d.flags)) {
    if (std::fputs(d.stamp, d.file) == EOF) return false;
    d.bytes += kStampLength;
  }
  if (d.sequence > d.last_written) d.last_written = d.sequence;
  return true;
}

// Opens sequence n for reading and checks its head; false at a missing
// sequence (errno ENOENT) or a bad head.
bool open_for_reading(Dump& d, int n, bool* bad_head) {
  *bad_head = false;
  FILE* f = open_file(sequence_name(d.name, n), d.mode.c_str());
  if (!f) return false;
  d.file = buffered(d, f);
  d.sequence = n;
  d.bytes = 0;
  if (status_bytes(d.flags)) {
    const int c = std::fgetc(f);
    d.bytes = 1;
    if (c != DUMP_COMPLETE) {
      *bad_head = true;
      return false;
    }
  }
  if (!records(d.flags)) {
    char line[kStampLength + 8] = {};
    if (!std::fgets(line, sizeof line, f) || !stamp_valid(line)) {
      *bad_head = true;
      return false;
    }
    d.bytes += kStampLength;
    if (n == 0) {
      std::memcpy(d.stamp, line, kStampLength);
    } else if (std::memcmp(d.stamp, line, kStampLength) != 0) {
      say("Timestamp incorrect for '%s' (end of dump assumed)", sequence_name(d.name, n));
      *bad_head = true;
      return false;
    }
  }
  return true;
}

// Writes out the stream's buffer and synchronises the file; a stream that
// cannot be synchronised (a pipe) only has its buffer written.
bool sync_file(FILE* f) {
  if (std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0 || errno == EINVAL || errno == EROFS;
}

void close_file(Dump& d) {
  if (d.file && d.file != stdin && d.file != stdout) std::fclose(d.file);
  d.file = nullptr;
}

// Goes on into the next sequence of a dump being read: 1 opened, 0 none
// left, -1 a bad sequence.
int next_sequence(Dump& d) {
  if (!d.split) return 0;
  long pos = std::ftell(d.file);
  d.before += pos > 0 ? pos : 0;
  close_file(d);
  bool bad = false;
  if (open_for_reading(d, d.sequence + 1, &bad)) return 1;
  if (d.file) close_file(d);
  if (bad && records(d.flags)) return -1;
  return 0;  // missing, or a line sequence of another dump: the end
}

}  // namespace

void dump_set_report(DumpReport report) { dump().report = report ? report : report_to_stderr; }

int dump_open(const char* name, const char* mode, int32_t max_size, int flags) {
  Dump& d = dump();
  if (!name || !mode || std::strlen(name) > kMaxName || max_size < 0 || flags < 1 || flags > 5 || d.open) {
    errno = EINVAL;
    return -1;
  }
  const std::string m = mode;
  if (m != "w+" && m != "w" && m != "r" && m != "r+") {
    errno = EINVAL;
    return -1;
  }
  Dump fresh;
  fresh.report = d.report;
  d = fresh;
  d.name = name;
  d.mode = m;
  d.max_size = max_size == 0 ? DUMP_MAX_SIZE : max_size;
  d.flags = flags;
  d.split = d.name != "standard output" && d.name != "standard input";
  if (writing(m)) {
    make_stamp(d.stamp);
    d.file = d.split ? buffered(d, open_file(d.name, mode)) : stdout;
    if (!d.file) return -1;
    if (!begin_sequence(d)) {
      const int e = errno;
      close_file(d);
      errno = e;
      return -1;
    }
  } else {
    if (!d.split) {
      d.file = stdin;
    } else {
      bool bad = false;
      if (!open_for_reading(d, 0, &bad)) {
        if (bad && !records(d.flags)) say("Timestamp incorrect or failing for '%s' (dump ignored)", d.name);
        const int e = bad ? EINVAL : errno;
        close_file(d);
        errno = e;
        return -1;
      }
      // The size of the whole dump, for the progress estimate.
      struct stat st;
      for (d.sequences = 0; stat(sequence_name(d.name, d.sequences).c_str(), &st) == 0; ++d.sequences)
        d.total += st.st_size;
    }
  }
  d.open = true;
  return 0;
}

int dump_close() {
  Dump& d = dump();
  if (!d.open) return -1;
  int rc = 0;
  if (d.file && d.file != stdin && d.file != stdout && std::fclose(d.file) != 0) rc = -1;
  if (d.file == stdout && std::fflush(stdout) != 0) rc = -1;
  d.file = nullptr;
  d.open = false;
  return rc;
}

int dump_write(const void* data, int length) {
  Dump& d = dump();
  if (!d.open || !writing(d.mode) || length < 0) {
    errno = EINVAL;
    return -1;
  }
  if (d.split && d.records_in && d.bytes + length > d.max_size) {
    // A full sequence is on disk before the next one begins.
    int e = sync_file(d.file) ? 0 : (errno ? errno : EIO);
    if (std::fclose(d.file) != 0 && e == 0) e = errno ? errno : EIO;
    d.file = nullptr;
    if (e != 0) {
      dump_close();
      errno = e;
      return -1;
    }
    d.file = buffered(d, open_file(sequence_name(d.name, d.sequence + 1), d.mode.c_str()));
    if (!d.file) {
      const int e = errno;
      dump_close();
      errno = e;
      return -1;
    }
    ++d.sequence;
    if (!begin_sequence(d)) {
      const int e = errno;
      dump_close();
      errno = e;
      return -1;
    }
  }
  if (length > 0 && std::fwrite(data, 1, static_cast<size_t>(length), d.file) != static_cast<size_t>(length)) {
    const int e = errno ? errno : EIO;
    dump_close();
    errno = e;
    return -1;
  }
  d.bytes += length;
  d.records_in = true;
  return 0;
}

int dump_flush() {
  Dump& d = dump();
  if (!d.open || !writing(d.mode) || !d.file) {
    errno = EINVAL;
    return -1;
  }
  if (sync_file(d.file)) return 0;
  const int e = errno ? errno : EIO;
  dump_close();
  errno = e;
  return -1;
}

int dump_mark_complete() {
  Dump& d = dump();
  if (!d.open) {
    errno = EINVAL;
    return -1;
  }
  if (!status_bytes(d.flags) || !d.split) return d.file && !sync_file(d.file) ? -1 : 0;
  // The records reach the disk before any status byte says they are there.
  if (d.file && !sync_file(d.file)) return -1;
  for (int n = 0; n <= d.last_written; ++n) {
    FILE* f = open_file(sequence_name(d.name, n), "r+");
    if (!f) return -1;
    int e = std::fputc(DUMP_COMPLETE, f) != EOF && sync_file(f) ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && e == 0) e = errno ? errno : EIO;
    if (e != 0) {
      errno = e;
      return -1;
    }
  }
  return 0;
}

int dump_read(void* buffer, int length) {
  Dump& d = dump();
  if (!d.open || writing(d.mode) || !buffer || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    if (!d.file) return 0;
    if (records(d.flags)) {
      const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), d.file);
      if (got == static_cast<size_t>(length)) return length;
      if (got != 0 || std::ferror(d.file)) {
        errno = EIO;
        return -1;
      }
    } else {
      char* line = static_cast<char*>(buffer);
      bool got = false;
      while (std::fgets(line, length, d.file)) {
        // A dictionary block is no data: it is skipped up to the next
        // marker, in whichever sequence that is.
        if (std::strncmp(line, "#$d", 3) == 0) d.skipping = true;
        else if (d.skipping && std::strncmp(line, "#$", 2) == 0) d.skipping = false;
        if (!d.skipping) {
          got = true;
          break;
        }
      }
      if (got) return static_cast<int>(std::strlen(line));
    }
    const int next = next_sequence(d);
    if (next < 0) {
      errno = EIO;
      return -1;
    }
    if (next == 0) return 0;
  }
}

double dump_progress() {
  const Dump& d = dump();
  if (!d.open || !d.file || d.total <= 0 || writing(d.mode)) return 0;
  const long pos = std::ftell(d.file);
  const double average = static_cast<double>(d.total) / std::max(d.sequences, 1);
  const double done = d.sequence * average + (pos > 0 ? pos : 0);
  const double fraction = done / (average * std::max(d.sequences, 1));
  return fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

int dump_check(const char* name, int flags) {
  if (!name) return -1;
  for (int n = 0;; ++n) {
    FILE* f = open_file(sequence_name(name, n), "r");
    if (!f) return n == 0 ? -1 : 1;
    const int c = (flags & DUMP_STATUS_BYTE) ? std::fgetc(f) : DUMP_COMPLETE;
    std::fclose(f);
    if (c != DUMP_COMPLETE) return 0;
  }
}

std::string dump_file_present(const char* name) {
  if (!name) return "";
  const std::string path = name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  // A new dump writes its sequences over those of the same numbers and is
  // read on into the one after its last, whichever that is: every sequence
  // of the name counts, found in the dump's folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    // A folder that cannot be listed: the sequence a read goes on into.
    return stat(sequence_name(path, 1).c_str(), &st) == 0 ? sequence_name(path, 1) : "";
  }
  std::string lowest;  // the number of the lowest sequence found
  while (const dirent* e = readdir(dir)) {
    const char* entry = e->d_name;
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string number = entry + prefix.size();
    // Only the names the dump itself gives: 1, 2, ... without leading zeros.
    if (number.empty() || number[0] == '0' || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (lowest.empty() || number.size() < lowest.size() || (number.size() == lowest.size() && number < lowest))
      lowest = number;
  }
  closedir(dir);
  return lowest.empty() ? "" : path + "." + lowest;
}

int dump_remove(const char* name) {
  if (!name) return 0;
  int removed = std::remove(name) == 0 ? 1 : 0;
  for (int n = 1;; ++n) {
    if (std::remove(sequence_name(name, n).c_str()) != 0) break;
    ++removed;
  }
  return removed;
}

int32_t parse_dump_size(const char* text) {
  if (!text) return DUMP_MAX_SIZE;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return DUMP_MAX_SIZE;
  long long limit = DUMP_MAX_SIZE, unit = 1;
  switch (*end) {
    case '\0': break;
    case 'K': case 'k': unit = 1024, limit = 2097152; break;
    case 'M': unit = 1048576, limit = 2048; break;
    case 'G': unit = 1073741824, limit = 2; break;
    default: return DUMP_MAX_SIZE;
  }
  if (*end && end[1] != '\0') return DUMP_MAX_SIZE;
  if (n > limit) return DUMP_MAX_SIZE;
  const long long size = n * unit;
  if (size <= 0 || size > DUMP_MAX_SIZE) return DUMP_MAX_SIZE;
  return static_cast<int32_t>(size);
}

int dump_write_dictionary(const char* table) {
  char logical[64];
  std::snprintf(logical, sizeof logical, "F_BRDD:d%s", table ? table : "");
  AlStream* in = kelo_sopen(logical, "r");
  if (!in) {
    char text[160];
    std::snprintf(text, sizeof text, "Can't find datadefinition (%s) error %d\n", logical, errno);
    dump().report(text);
    return -1;
  }
  std::string head = std::string("#$d") + (table ? table : "") + "\n";
  int rc = dump_write(head.data(), static_cast<int>(head.size()));
  char line[1024];
  while (rc == 0 && sgets(line, sizeof line, in)) {
    std::string l = line;
    if (l.empty() || l.back() != '\n') l += '\n';
    rc = dump_write(l.data(), static_cast<int>(l.size()));
  }
  sclose(in);
  return rc;
}

int dump_write_predump_header(int number, int byte, char kind) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "#$!pre-dump!$#%04d%02x%c\n", number, byte & 0xff, kind);
  return dump_write(text, n);
}
