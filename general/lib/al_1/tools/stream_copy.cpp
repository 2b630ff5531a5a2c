// stream_copy: copies a file through the stream layer, writes it as a framed
// record file in the stream field forms, reads that back and checks both
// against the source, then prints a short report.
//
// Record file (all numbers big-endian):
//
//   offset  size  meaning
//   0       4     magic 0x4B535246 ("KSRF")
//   4       2     version, 1
//   6       n+1   base name of the source, NUL-terminated, n <= 255
//   7+n     4     data length in bytes
//   11+n    ...   blocks: a 2-byte length (1..4096), then that many bytes;
//                 a length of 0 ends the blocks
//   ...     4     CRC-32 (as zlib computes it) of the data
//
// Usage: stream_copy SOURCE WORKDIR
// Writes WORKDIR/<name>.copy and WORKDIR/<name>.rec. Exit code 0 when both
// are identical to the source, 1 when not, 2 on an error (a wrong command
// line among them: an option, or not two arguments). --help or -h prints
// the usage on standard output.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_crc32.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

constexpr int32_t kMagic = 0x4B535246;
constexpr int kVersion = 1;
constexpr int kMaxBlock = 4096;
constexpr size_t kMaxName = 255;
constexpr int kCopyBlock = 10000;

struct Failure {
  std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw Failure{text}; }

AlStream* open_or_fail(const std::string& path, const char* mode) {
  AlStream* s = kelo_sopen(path.c_str(), mode);
  if (!s) fail("cannot open " + path + ": " + strerror(errno));
  return s;
}

void close_or_fail(AlStream* s, const std::string& path) {
  if (sclose(s) != 0) fail("cannot write " + path + ": " + strerror(errno));
}

struct CopyResult {
  int64_t bytes = 0;
  uint32_t crc = 0;
};

// Copies source to target in blocks of an odd size, so that block
// boundaries and buffer boundaries do not meet.
CopyResult copy_file(const std::string& source, const std::string& target) {
  AlStream* in = open_or_fail(source, "rb");
  AlStream* out = open_or_fail(target, "wb");
  std::vector<unsigned char> block(kCopyBlock);
  CopyResult r;
  for (;;) {
    int n = sread_blok(block.data(), kCopyBlock, in);
    if (n < 0 || (in->flags & AL_S_ERROR)) fail("cannot read " + source);
    if (n == 0) break;
    if (swrite_blok(block.data(), n, out) != n) fail("cannot write " + target);
    r.bytes += n;
    r.crc = al_crc32(r.crc, block.data(), static_cast<size_t>(n));
    if (r.bytes > INT32_MAX) fail(source + " is larger than 2 GB");
  }
  sclose(in);
  close_or_fail(out, target);
  return r;
}

int32_t write_record(const std::string& source, const std::string& name, const std::string& target,
                     const CopyResult& expected) {
  AlStream* in = open_or_fail(source, "rb");
  AlStream* out = open_or_fail(target, "wb");
  w_long(out, kMagic);
  w_short(out, kVersion);
  swrite_blok(name.c_str(), static_cast<int>(name.size()) + 1, out);
  w_long(out, static_cast<int32_t>(expected.bytes));
  std::vector<unsigned char> block(kMaxBlock);
  int32_t blocks = 0;
  for (;;) {
    int n = sread_blok(block.data(), kMaxBlock, in);
    if (n < 0 || (in->flags & AL_S_ERROR)) fail("cannot read " + source);
    if (n == 0) break;
    w_short(out, n);
    swrite_blok(block.data(), n, out);
    ++blocks;
  }
  w_short(out, 0);
  w_long(out, static_cast<int32_t>(expected.crc));
  if (out->flags & AL_S_ERROR) fail("cannot write " + target);
  sclose(in);
  close_or_fail(out, target);
  return blocks;
}

// Reads the record file back and compares it, block by block, with the
// source. Every length is checked before it is used.
bool check_record(const std::string& source, const std::string& name, const std::string& record,
                  const CopyResult& expected, int32_t* blocks) {
  AlStream* rec = open_or_fail(record, "rb");
  AlStream* in = open_or_fail(source, "rb");
  bool same = true;
  char stored_name[kMaxName + 1];
  if (static_cast<uint32_t>(r_long(rec)) != static_cast<uint32_t>(kMagic)) fail(record + ": not a record file");
  if (r_short(rec) != kVersion) fail(record + ": unknown version");
  if (r_string(rec, stored_name, sizeof stored_name) != 0) fail(record + ": name too long");
  same = same && name == stored_name;
  int32_t length = r_long(rec);
  if (length < 0) fail(record + ": bad length");
  int64_t total = 0;
  uint32_t crc = 0;
  *blocks = 0;
  std::vector<unsigned char> a(kMaxBlock), b(kMaxBlock);
  for (;;) {
    int n = r_short(rec);
    if (rec->flags & AL_S_EOF) fail(record + ": cut short");
    if (n == 0) break;
    if (n > kMaxBlock || total + n > length) fail(record + ": bad block length");
    if (sread_blok(a.data(), n, rec) != n) fail(record + ": cut short");
    if (sread_blok(b.data(), n, in) != n || memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) same = false;
    crc = al_crc32(crc, a.data(), static_cast<size_t>(n));
    total += n;
    ++*blocks;
  }
  uint32_t stored_crc = static_cast<uint32_t>(r_long(rec));
  if (rec->flags & AL_S_EOF) fail(record + ": cut short");
  same = same && total == length && total == expected.bytes && crc == stored_crc && crc == expected.crc;
  same = same && sgetc(rec) == -1 && sgetc(in) == -1;
  sclose(rec);
  sclose(in);
  return same;
}

int usage(bool help) {
  return arg_usage(help, 2,
                   "usage: stream_copy SOURCE WORKDIR\n"
                   "Copies SOURCE through the stream layer to WORKDIR/<name>.copy, writes it as\n"
                   "the framed record file WORKDIR/<name>.rec, reads that back and reports\n"
                   "whether both are identical to the source.\n"
                   "Exit status: 0 identical, 1 not, 2 an error.\n");
}

bool same_files(const std::string& a_path, const std::string& b_path) {
  AlStream* a = open_or_fail(a_path, "rb");
  AlStream* b = open_or_fail(b_path, "rb");
  std::vector<unsigned char> x(kCopyBlock), y(kCopyBlock);
  bool same = true;
  for (;;) {
    int n = sread_blok(x.data(), kCopyBlock, a);
    int m = sread_blok(y.data(), kCopyBlock, b);
    if (n != m || n < 0 || memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) {
      same = false;
      break;
    }
    if (n == 0) break;
  }
  sclose(a);
  sclose(b);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') return usage(false);
  std::string source = argv[1];
  std::string dir = argv[2];
  size_t slash = source.find_last_of('/');
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  try {
    if (name.empty() || name.size() > kMaxName) fail("bad source name " + source);
    std::string copy = dir + "/" + name + ".copy";
    std::string record = dir + "/" + name + ".rec";
    CopyResult r = copy_file(source, copy);
    int32_t written_blocks = write_record(source, name, record, r);
    int32_t read_blocks = 0;
    bool record_ok = check_record(source, name, record, r, &read_blocks) && read_blocks == written_blocks;
    bool copy_ok = same_files(source, copy);
    struct stat st;
    long long record_size = stat(record.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    printf("stream_copy: %s\n", source.c_str());
    printf("  bytes    %" PRId64 "\n", r.bytes);
    printf("  blocks   %" PRId32 " of up to %d bytes\n", written_blocks, kMaxBlock);
    printf("  crc32    0x%08" PRIx32 "\n", r.crc);
    printf("  copy     %s\n", copy_ok ? "identical" : "DIFFERENT");
    printf("  record   %s (%lld bytes)\n", record_ok ? "identical" : "DIFFERENT", record_size);
    return copy_ok && record_ok ? 0 : 1;
  } catch (const Failure& f) {
    fprintf(stderr, "stream_copy: %s\n", f.text.c_str());
    return 2;
  }
}
