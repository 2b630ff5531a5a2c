// Stream core: modes against real files, names, buffering, block transfers
// checked with cmp, short writes and failures, seeks and positions against
// a model of the file, lines, reopen and close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/stream_test_util.h"

namespace stream_test {

using namespace stream_test;

namespace {

// ---------------------------------------------------------------- modes

struct ModeCase {
  const char* mode;
  // The library's own open flags, not the system's; sysflag() translates them. The value in the
  // "x" row, 0x711, comes out as O_WRONLY | O_CREAT | O_TRUNC | O_EXCL.
  int open_flags;
  // What s->flags holds after the open: 1 for reading, 2 for writing, 3 for both, with 0x100 added
  // by the modes that contain a "t". A "b" changes nothing, and the empty mode gives a stream with
  // neither direction.
  int stream_flags;
};

TEST(StreamMode, TableRowsAndUnknownModes) {
  const ModeCase rows[] = {
      {"r", 0x404, 0x001},   {"w", 0x701, 0x002},   {"x", 0x711, 0x002},   {"a", 0x509, 0x002},   {"r+", 0x402, 0x003},
      {"w+", 0x702, 0x003},  {"x+", 0x712, 0x003},  {"a+", 0x50a, 0x003},  {"rb", 0x404, 0x001},  {"wb", 0x701, 0x002},
      {"xb", 0x711, 0x002},  {"ab", 0x509, 0x002},  {"rt", 0x804, 0x101},  {"wt", 0xb01, 0x102},  {"xt", 0xb11, 0x102},
      {"at", 0x909, 0x102},  {"rt+", 0x802, 0x103}, {"wt+", 0xb02, 0x103}, {"xt+", 0xb12, 0x103}, {"at+", 0x90a, 0x103},
      {"rb+", 0x402, 0x003}, {"wb+", 0x702, 0x003}, {"xb+", 0x712, 0x003}, {"ab+", 0x50a, 0x003}, {"", 0, 0},
  };
  Source src;
  for (const ModeCase& row : rows) {
    SCOPED_TRACE(row.mode);
    // Starts at a value that no row expects, so a call that left it unset would fail even the row
    // that wants 0.
    int open_flags = -1;
    AlStream* s = screate_remote(reinterpret_cast<intptr_t>(&src), row.mode, 0, -1, source_read, nullptr, source_seek,
                                 nullptr, &open_flags);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, row.stream_flags);
    EXPECT_EQ(open_flags, row.open_flags);
    // The buffer argument of -1 asks for the default size.
    EXPECT_EQ(s->buffer_size, 4096);
    EXPECT_EQ(sclose(s), 0);
  }
  // The mode has to match as a whole: another case, a trailing blank or one character too many
  // gives no stream.
  for (const char* bad : {"rw", "R", "r ", "b", "wx", "rb+x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(screate_remote(0, bad, 0, -1, source_read, nullptr, nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(sdopen(0, nullptr), nullptr);
}

TEST(StreamMode, ExtraFlagsAndOpenFlagConversion) {
  int sys = 0;
  AlStream* s = screate_local(-1, "a+", AL_S_FLUSH_NL, 100, &sys);
  ASSERT_NE(s, nullptr);
  // Flags passed at the open are joined to those of the mode. The system's flags come back through
  // the last argument, where screate_remote hands out the library's own.
  EXPECT_EQ(s->flags, AL_S_READ | AL_S_WRITE | AL_S_FLUSH_NL);
  EXPECT_EQ(s->buffer_size, 100);
  EXPECT_EQ(sys, O_RDWR | O_APPEND | O_CREAT);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sysflag(0x711), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL);
  EXPECT_EQ(sysflag(0x404), O_RDONLY);
  EXPECT_EQ(sysflag(0x909), O_WRONLY | O_APPEND | O_CREAT);
}

// What each mode does to a real file: open or not, and the file afterwards
// when "XY" is written at the start.
struct FileModeCase {
  const char* mode;
  bool exists;
  bool opens;
  bool write_ok;
  const char* after;
};

class StreamFileMode : public ::testing::TestWithParam<FileModeCase> {};

// Two bytes are written straight after the open, so the file afterwards shows whether the mode
// truncated (XY), appended (abcXY) or wrote over the start (XYc).
TEST_P(StreamFileMode, OpensAndWritesLikeTheKernelSays) {
  const FileModeCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("f");
  if (c.exists) write_file(path, "abc");
  AlStream* s = kelo_sopen(path.c_str(), c.mode);
  if (!c.opens) {
    EXPECT_EQ(s, nullptr);
    // A refused open must leave an existing file untouched and create none. For a file that does
    // not exist the check counts on read_file giving an empty string.
    EXPECT_EQ(read_file(path), c.exists ? "abc" : "");
    return;
  }
  ASSERT_NE(s, nullptr) << strerror(errno);
  int w = swrite_blok("XY", 2, s);
  if (c.write_ok) {
    EXPECT_EQ(w, 2);
    EXPECT_EQ(sclose(s), 0);
  } else {
    // Writing to a stream opened for reading fails at once, not at some later flush. The close
    // still succeeds, as nothing is pending.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(s->flags & AL_S_ERROR);
    EXPECT_EQ(sclose(s), 0);
  }
  EXPECT_EQ(read_file(path), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StreamFileMode,
    ::testing::Values(FileModeCase{"r", true, true, false, "abc"}, FileModeCase{"r", false, false, false, ""},
                      FileModeCase{"w", true, true, true, "XY"}, FileModeCase{"w", false, true, true, "XY"},
                      FileModeCase{"a", true, true, true, "abcXY"}, FileModeCase{"r+", true, true, true, "XYc"},
                      FileModeCase{"r+", false, false, false, ""}, FileModeCase{"x", true, false, false, "abc"},
                      FileModeCase{"x", false, true, true, "XY"}, FileModeCase{"w+", true, true, true, "XY"},
                      FileModeCase{"a+", true, true, true, "abcXY"}, FileModeCase{"rb+", true, true, true, "XYc"},
                      FileModeCase{"xt+", false, true, true, "XY"}),
    [](const testing::TestParamInfo<FileModeCase>& info) {
      // Names of test cases may hold letters, digits and underscores, so a '+' has to be spelled
      // out: "rb+" on an existing file becomes rb_plus_existing. Without the suffix the two "r"
      // cases would have the same name.
      std::string name;
      for (const char* p = info.param.mode; *p; ++p) name += *p == '+' ? std::string("_plus") : std::string(1, *p);
      return name + (info.param.exists ? "_existing" : "_new");
    });

// ---------------------------------------------------------------- names

TEST(StreamOpen, NewFileModeFollowsUmaskAndDescriptorIsCloseOnExec) {
  TempDir dir;
  std::string path = dir.file("new");
  // 0666 less the mask 027 is 0640, the mode expected below. The mask belongs to the whole
  // process, so it is put back right after the open, before a check can end the test.
  mode_t old = umask(027);
  AlStream* s = kelo_sopen(path.c_str(), "w");
  umask(old);
  ASSERT_NE(s, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fcntl(sfileno(s), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamOpen, RemoteAndMalformedNamesFailAndNamesAreRecorded) {
  TempDir dir;
  std::string path = dir.file("there");
  write_file(path, "x");
  // The path behind the "!" exists, so the opens do not fail for want of a file. The order of the
  // list matters: the check after the loop expects the name of the second entry, which the
  // malformed third one does not replace.
  for (const std::string& name :
       {":user:passwd:kse@host!" + path, "host!" + path, std::string(":user:passwd:kse-no-at")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kelo_sopen(name.c_str(), "r"), nullptr);
  }
  EXPECT_STREQ(get_last_exploded_fname_ptr(), ("host!" + path).c_str());

  AlStream* s = kelo_sopen(path.c_str(), "r");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(get_last_exploded_fname_ptr(), path.c_str());
  EXPECT_EQ(sclose(s), 0);

  // Backslashes are turned into slashes in the recorded name, even though the open fails. The copy
  // is cut to the caller's 8 bytes: "no/such" is 7 characters and the terminator.
  EXPECT_EQ(kelo_sopen("no\\such\\dir\\file", "r"), nullptr);
  char out[8];
  EXPECT_STREQ(get_last_exploded_fname(out, sizeof out), "no/such");
  // The record keeps 255 characters of a longer name; the 400 used here are cut.
  std::string longname(400, 'n');
  EXPECT_EQ(kelo_sopen(longname.c_str(), "r"), nullptr);
  EXPECT_EQ(strlen(get_last_exploded_fname_ptr()), 255u);
}

// Two candidates for every name: a read-only file, then a writable one.
std::string candidate_dir;
// An expander is called with a rising index and writes one candidate name per call. It returns 1
// for a name and 0 when there are no more, which ends the search. Being a plain function it cannot
// capture the directory, hence the global candidate_dir.
int two_candidates(const char*, const char*, char* out, size_t size, int, int index) {
  if (index > 1) return 0;
  snprintf(out, size, "%s/%s", candidate_dir.c_str(), index == 0 ? "readonly" : "writable");
  return 1;
}

TEST(StreamOpen, RefusedWriteStopsTheCandidateSearch) {
  TempDir dir;
  // The child below gives up root before it opens the files, so the directory has to be open to
  // other users; otherwise both candidates would be refused and the test would say nothing about
  // the order.
  chmod(dir.path().c_str(), 0777);
  candidate_dir = dir.path();
  write_file(dir.file("readonly"), "old");
  write_file(dir.file("writable"), "ok");
  chmod(dir.file("readonly").c_str(), 0444);
  chmod(dir.file("writable").c_str(), 0666);
  // Permission refusals need an unprivileged user: run the checks in a
  // child that drops root.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        al_set_fname_expander(two_candidates);
        AlStream* w = kelo_sopen("anything", "w");
        bool stopped = w == nullptr && errno == EACCES &&
                       strcmp(get_last_exploded_fname_ptr(), (candidate_dir + "/readonly").c_str()) == 0;
        // Without "w" in the mode the search goes on to the next candidate.
        AlStream* r = kelo_sopen("anything", "r+");
        bool went_on = r != nullptr && sgetc(r) == 'o' &&
                       strcmp(get_last_exploded_fname_ptr(), (candidate_dir + "/writable").c_str()) == 0;
        _exit(stopped && went_on ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Had the "w" gone through, the file would have been truncated. The expander was installed in
  // the child process, so the later tests in this one still run without it.
  EXPECT_EQ(read_file(dir.file("readonly")), "old");
}

// ---------------------------------------------------------------- buffering

TEST(StreamBuffer, BlockReadGoesDirectForWholeBuffersAndBuffersTheRest) {
  // The 10,000 bytes split into two whole buffers, 8192, read straight into the caller's block
  // with one call, and 1808 more. For those the buffer is filled with 4096, and the 2288 not used
  // stay as read-ahead. src.asked records the count of each call and so shows the split.
  Source src;
  src.data = pattern_bytes(20000, 1);
  AlStream* s = open_source(&src, 4096);
  std::string got(10000, '\0');
  EXPECT_EQ(sread_blok(got.data(), 10000, s), 10000);
  EXPECT_EQ(got, src.data.substr(0, 10000));
  EXPECT_EQ(src.asked, (std::vector<int>{8192, 4096}));
  EXPECT_EQ(s->read_count, 4096 - 1808);
  // The next bytes come from the read-ahead.
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[10000]));
  // Still two calls: the byte came from the buffer without asking the source again.
  EXPECT_EQ(src.asked.size(), 2u);
  EXPECT_EQ(stream_stell(s, 0), 10001);
  EXPECT_EQ(sclose(s), 0);

  // After a read that went straight past the buffer, seeking back must not
  // find the old buffer's bytes.
  src.pos = 0;
  s = open_source(&src, 16);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[0]));
  char block[47];
  EXPECT_EQ(sread_blok(block, 47, s), 47);  // 15 of read-ahead, 32 direct
  // The position is now 48, while the buffer still holds bytes 0 to 15. If the buffer were taken
  // to end at the position, offset 40 would be found in it and give data[8].
  EXPECT_EQ(sseek(s, 40, SEEK_SET), 40);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[40]));
  EXPECT_EQ(sclose(s), 0);
}

// The source hands over at most 3 bytes per call. A short read is not the end of input, so the
// stream has to go on asking until the count is complete or a read gives 0.
TEST(StreamBuffer, ShortReadsOfTheOperationAreCollected) {
  Source src;
  src.data = pattern_bytes(10007, 2);
  src.max_read = 3;
  AlStream* s = open_source(&src, 64);
  std::string got(10007, '\0');
  EXPECT_EQ(sread_blok(got.data(), 5000, s), 5000);
  EXPECT_EQ(sread_blok(got.data() + 5000, 5007, s), 5007);
  EXPECT_EQ(got, src.data);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_TRUE(s->flags & AL_S_EOF);
  EXPECT_FALSE(s->flags & AL_S_ERROR);
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamBuffer, ReadErrorGivesTheBytesObtainedAndTheErrorFlag) {
  // A source that delivers 5,000 bytes and then fails.
  static Source src;
  // The object is static and keeps its state when the test is repeated in one process, so it
  // starts over here.
  src = Source{};
  src.data = pattern_bytes(5000, 8);
  // A lambda without captures converts to the plain function pointer that AlReadOp is. It turns
  // the end of the source into a failure with EIO, so the error comes after 5000 good bytes.
  AlReadOp failing = [](intptr_t h, void* d, int n) {
    int r = source_read(h, d, n);
    if (r == 0) {
      errno = EIO;
      return -1;
    }
    return r;
  };
  for (int buffer : {4096, 0}) {
    SCOPED_TRACE(buffer);
    src.pos = 0;
    AlStream* s =
        screate_remote(reinterpret_cast<intptr_t>(&src), "r", 0, buffer, failing, nullptr, nullptr, nullptr, nullptr);
    std::string got(10000, '\0');
    // The bytes obtained before the error are worth more than a -1: the count is short and
    // AL_S_ERROR tells why. A caller that looks at the count alone would take this for the end of
    // the file.
    EXPECT_EQ(sread_blok(got.data(), 10000, s), 5000);
    EXPECT_EQ(got.substr(0, 5000), src.data);
    EXPECT_TRUE(s->flags & AL_S_ERROR);
    char line[16];
    EXPECT_EQ(sgets(line, sizeof line, s), nullptr);
    EXPECT_EQ(sclose(s), 0);
  }
}

TEST(StreamBuffer, UngetcPutsBackOnlyWhatCameFromTheBuffer) {
  Source src;
  src.data = "abc";
  AlStream* s = open_source(&src, 16);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sungetc('a', s), 'a');
  EXPECT_EQ(sgetc(s), 'a');
  // The buffer's start has no room in front of it, so the put-back that worked after a sgetc is
  // refused here although the stream is buffered.
  EXPECT_EQ(sseek(s, 0, SEEK_SET), 0);  // inside the buffer: the position is its start
  EXPECT_EQ(sungetc('q', s), -1);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sungetc('z', s), 'z');  // any byte can go back
  EXPECT_EQ(sgetc(s), 'z');
  EXPECT_EQ(sungetc(-1, s), -1);
  EXPECT_EQ(sclose(s), 0);

  Source full;
  full.data = pattern_bytes(16, 3);
  s = open_source(&full, 16);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(full.data[0]));
  // One byte was taken from the full buffer, which leaves one free place in front of the rest. The
  // put-back fills it, read_count is 16 again, and a second one has nowhere to go.
  EXPECT_EQ(sungetc('x', s), 'x');
  EXPECT_EQ(s->read_count, 16);
  EXPECT_EQ(sungetc('y', s), -1);  // the buffer is full
  EXPECT_EQ(sclose(s), 0);

  Sink sink;
  s = open_sink(&sink, 16);
  EXPECT_EQ(sputc('a', s), 'a');
  // The return value looks like success, but the sink's data at the end is "a" alone: on a write
  // stream the result of sungetc proves nothing.
  EXPECT_EQ(sungetc('b', s), 'b');  // nothing happens on a write stream
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.data, "a");

  s = open_source(&src, 0);
  EXPECT_EQ(sungetc('a', s), -1);  // unbuffered
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamBuffer, IdleStreamsLendTheirBuffer) {
  TempDir dir;
  write_file(dir.file("in"), "input");
  AlStream* out = kelo_sopen(dir.file("out").c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(sputs("first ", out), 6);
  // The flush leaves nothing in the buffer and so makes the stream idle. That is the condition for
  // lending: a buffer with pending output could not be given away.
  EXPECT_EQ(sflush(out), 0);
  unsigned char* lent = out->buffer;
  AlStream* in = kelo_sopen(dir.file("in").c_str(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(sgetc(in), 'i');
  // The reader takes over the very buffer the idle writer had, and the writer is left with a null
  // pointer. Code that keeps s->buffer across calls on other streams would hold the wrong stream's
  // data.
  EXPECT_EQ(in->buffer, lent);
  EXPECT_EQ(out->buffer, nullptr);
  // The lender gets a buffer of its own again; the reader keeps its data.
  EXPECT_EQ(sputs("second", out), 6);
  char rest[8] = {};
  EXPECT_EQ(sread_blok(rest, 4, in), 4);
  EXPECT_STREQ(rest, "nput");
  EXPECT_EQ(sclose(out), 0);
  EXPECT_EQ(sclose(in), 0);
  EXPECT_EQ(read_file(dir.file("out")), "first second");
}

TEST(StreamBuffer, FlushAfterNewlineAndAfterEveryByte) {
  Sink sink;
  AlStream* s = screate_remote(reinterpret_cast<intptr_t>(&sink), "w", AL_S_FLUSH_NL, 64, nullptr, sink_write, nullptr,
                               nullptr, nullptr);
  // The newline sends out "ab\n" at once, while "cd" waits for the close.
  for (char c : std::string("ab\ncd")) sputc(c, s);
  EXPECT_EQ(sink.data, "ab\n");
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.data, "ab\ncd");

  Sink each;
  s = screate_remote(reinterpret_cast<intptr_t>(&each), "w", AL_S_FLUSH_EACH, 64, nullptr, sink_write, nullptr, nullptr,
                     nullptr);
  sputc('x', s);
  sputc('y', s);
  // Two writes of one byte: the second byte did not wait for the first to be joined by others,
  // although the buffer has room for 64.
  EXPECT_EQ(each.sizes, (std::vector<int>{1, 1}));
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamBuffer, WrongDirectionIsAnError) {
  Source src;
  src.data = "abc";
  AlStream* r = open_source(&src, 16);
  EXPECT_EQ(sputc('x', r), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(r->flags & AL_S_ERROR);
  EXPECT_EQ(sflush(r), -1);
  EXPECT_EQ(sclose(r), 0);

  Sink sink;
  AlStream* w = open_sink(&sink, 16);
  char buf[4];
  // Reading from a write stream gives -1 with EBADF, apart from the 0 that means the end of input.
  // sgetc returns -1 in both cases, so there errno or the flags have to tell them apart.
  EXPECT_EQ(sread_blok(buf, 4, w), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sgetc(w), -1);
  EXPECT_EQ(sskip(w, 1), -1);
  EXPECT_EQ(sclose(w), 0);
}

// ---------------------------------------------------------------- block copy

struct CopyCase {
  // The size of the transfers, chosen one below, one above and well above the default buffer, and
  // 1 for single bytes. For the two buffer sizes, -1 is the default and 0 means unbuffered.
  int block;
  int read_buffer;
  int write_buffer;
  size_t megabytes;
};

class StreamCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StreamCopy, CopyIsByteIdentical) {
  const CopyCase& c = GetParam();
  TempDir dir;
  std::string src = dir.file("random");
  // Random bytes, so a block that is lost, doubled or out of order shows up in cmp. The shift by
  // 20 turns megabytes into bytes: 50 becomes 52,428,800.
  ASSERT_EQ(
      ksetest::run_shell("head -c " + std::to_string(c.megabytes << 20) + " /dev/urandom > " + shell_quote(src)).status,
      0);
  std::string dst = dir.file("copy");
  AlStream* in = sopen_ex(src.c_str(), "rb", c.read_buffer);
  AlStream* out = sopen_ex(dst.c_str(), "wb", c.write_buffer);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  std::vector<char> block(static_cast<size_t>(c.block));
  int64_t total = 0;
  for (;;) {
    int n = sread_blok(block.data(), c.block, in);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    ASSERT_EQ(swrite_blok(block.data(), n, out), n);
    total += n;
    // A count below the block size means the end of the file, not a pause. Where the file is a
    // multiple of the block, as with blocks of 1, the loop ends one round later with a count of 0.
    if (n < c.block) break;
  }
  EXPECT_TRUE(in->flags & AL_S_EOF);
  EXPECT_FALSE(in->flags & AL_S_ERROR);
  EXPECT_EQ(total, static_cast<int64_t>(c.megabytes) << 20);
  EXPECT_EQ(sclose(in), 0);
  // The output's last bytes can still be in its buffer, so the copy has to be closed,
  // successfully, before cmp reads it.
  EXPECT_EQ(sclose(out), 0);
  EXPECT_EQ(ksetest::run_shell("cmp -s " + shell_quote(src) + " " + shell_quote(dst)).status, 0);
}

// Byte-at-a-time over 50 MB is too slow under the sanitizers; block size 1
// copies 4 MB.
INSTANTIATE_TEST_SUITE_P(BlockSizes, StreamCopy,
                         ::testing::Values(CopyCase{1, -1, -1, 4}, CopyCase{4095, -1, -1, 50},
                                           CopyCase{4097, -1, -1, 50}, CopyCase{10000, -1, -1, 50},
                                           CopyCase{4097, 1000, 3000, 8}, CopyCase{10000, 0, 0, 8},
                                           CopyCase{1, 7, 3000, 1}),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                           // A minus sign is not allowed in the name of a test case, so -1 is
                           // written as "default". A full name reads
                           // block4097_8MB_buffers_1000_3000.
                           auto buffer = [](int b) { return b < 0 ? std::string("default") : std::to_string(b); };
                           return "block" + std::to_string(info.param.block) + "_" +
                                  std::to_string(info.param.megabytes) + "MB_buffers_" +
                                  buffer(info.param.read_buffer) + "_" + buffer(info.param.write_buffer);
                         });

TEST(StreamPipe, CopyThroughDescriptor) {
  TempDir dir;
  std::string data = pattern_bytes(300000, 4);
  write_file(dir.file("src"), data);
  FILE* p = popen(("cat " + shell_quote(dir.file("src"))).c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The stream closes its descriptor, and pclose closes the one inside the FILE. The dup gives
  // each of them its own, so neither closes the other's.
  AlStream* s = sdopen(dup(fileno(p)), "r");
  // Ten bytes more than the file has: the read runs into the end of the pipe and must return the
  // number of bytes that came, not the number asked for.
  std::string got(data.size() + 10, '\0');
  EXPECT_EQ(sread_blok(got.data(), static_cast<int>(got.size()), s), static_cast<int>(data.size()));
  got.resize(data.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(sclose(s), 0);
  pclose(p);
}

// ---------------------------------------------------------------- short writes

struct ShortWriteCase {
  const char* name;
  int max_write;       // bytes the operation takes per call
  int64_t fail_after;  // -1 never
  bool no_progress;    // the failure is a write of 0 bytes instead of -1
  int block;           // bytes per swrite_blok; 0 writes with sputc, -4 with w_long
  int buffer;
};

class StreamShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

// Writes 100,000 bytes through an operation that takes them in pieces or fails at a set point.
// Without a failure the copy has to be identical; with one, some write or the close must say so,
// and the file must hold exactly the bytes accepted before it.
TEST_P(StreamShortWrite, NoByteIsLostAndFailuresAreReported) {
  const ShortWriteCase& c = GetParam();
  TempDir dir;
  std::string data = pattern_bytes(100000, 5);
  write_file(dir.file("src"), data);
  Sink sink;
  sink.fd = ::open(dir.file("dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(sink.fd, 0);
  sink.max_write = c.max_write;
  sink.fail_after = c.fail_after;
  sink.no_progress = c.no_progress;
  AlStream* s = open_sink(&sink, c.buffer);
  ASSERT_NE(s, nullptr);

  // Failed flushes report on the standard error output, so it is captured from before the first
  // write until after the close, where a flush can fail as well.
  testing::internal::CaptureStderr();
  bool failed = false;
  size_t at = 0;
  while (at < data.size() && !failed) {
    if (c.block > 0) {
      int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.block), data.size() - at));
      int r = swrite_blok(data.data() + at, n, s);
      failed = r != n;
      // A block that could not be written completely gives -1, not the number of bytes that did go
      // out.
      if (failed) {
        EXPECT_EQ(r, -1);
      }
      at += static_cast<size_t>(n);
    } else if (c.block == 0) {
      failed = sputc(data[at], s) < 0;
      ++at;
    } else {
      // The four bytes are put together with the first as the highest, and w_long writes the
      // highest first, so the file gets them in their old order. 100,000 is a multiple of 4, so
      // data[at + 3] stays inside the data.
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 24 |
                                       static_cast<unsigned char>(data[at + 1]) << 16 |
                                       static_cast<unsigned char>(data[at + 2]) << 8 |
                                       static_cast<unsigned char>(data[at + 3]));
      w_long(s, v);
      // The flag is asked after each field, since w_long is not used for a result here.
      failed = s->flags & AL_S_ERROR;
      at += 4;
    }
  }
  int closed = sclose(s);
  std::string log = testing::internal::GetCapturedStderr();
  std::string out = read_file(dir.file("dst"));
  // The sink's close operation must run exactly once, also when the writes or the final flush
  // failed.
  EXPECT_EQ(sink.closed, 1);
  if (c.fail_after < 0) {
    EXPECT_FALSE(failed);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(ksetest::run_shell("cmp -s " + shell_quote(dir.file("src")) + " " + shell_quote(dir.file("dst"))).status,
              0);
    EXPECT_EQ(log.find("sflush(): write error"), std::string::npos);
  } else {
    // Either a write or the close reports the failure, and what did reach
    // the file is exactly the start of the data.
    EXPECT_TRUE(failed || closed == -1);
    // Not a byte more and not one less than the sink took: bytes sent again after a partial write
    // would make the file longer or break the comparison with the start of the data.
    EXPECT_EQ(static_cast<int64_t>(out.size()), c.fail_after);
    EXPECT_EQ(out, data.substr(0, out.size()));
    // The log entry comes from the flush of a buffer, so it is expected of the buffered cases; an
    // unbuffered stream reports its failure through the result and the flag.
    if (c.buffer > 0) {
      EXPECT_NE(log.find("keyword: strm"), std::string::npos) << log;
      EXPECT_NE(log.find("sflush(): write error"), std::string::npos) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamShortWrite,
                         ::testing::Values(ShortWriteCase{"partial_blocks", 7, -1, false, 10000, 4096},
                                           ShortWriteCase{"one_byte_writes", 1, -1, false, 4097, 512},
                                           ShortWriteCase{"partial_sputc", 1000, -1, false, 0, 4096},
                                           ShortWriteCase{"partial_w_long", 13, -1, false, -4, 64},
                                           ShortWriteCase{"partial_unbuffered", 5, -1, false, 333, 0},
                                           ShortWriteCase{"fail_in_direct_write", 4096, 20000, false, 10000, 4096},
                                           ShortWriteCase{"fail_in_flush", 100, 5000, false, 100, 4096},
                                           ShortWriteCase{"fail_at_close", 1 << 30, 99000, false, 1000, 4096},
                                           ShortWriteCase{"no_progress", 64, 3000, true, 777, 1024},
                                           ShortWriteCase{"fail_sputc", 1 << 30, 8192, false, 0, 4096},
                                           ShortWriteCase{"fail_unbuffered", 10, 555, false, 100, 0}),
                         [](const testing::TestParamInfo<ShortWriteCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StreamFlushFailure, KeepsTheRestAndCloseReportsIt) {
  Sink sink;
  // The sink takes 3 bytes and then fails. Of "abcdef" the first half is written, and the rest
  // must move to the front of the buffer, so that a later flush starts with "def" and does not
  // send "abc" twice.
  sink.fail_after = 3;
  AlStream* s = open_sink(&sink, 16);
  EXPECT_EQ(swrite_blok("abcdef", 6, s), 6);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sflush(s), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s->flags & AL_S_ERROR);
  EXPECT_EQ(sink.data, "abc");
  EXPECT_EQ(s->position - s->buffer, 3);  // "def" is still pending
  EXPECT_EQ(memcmp(s->buffer, "def", 3), 0);
  sink.fail_after = -1;
  // The close flushes what was kept and returns 0 although AL_S_ERROR was set earlier: its result
  // speaks of its own work, not of failures already reported.
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.data, "abcdef");

  Sink dead;
  dead.fail_after = 0;
  s = open_sink(&dead, 16);
  // The byte just goes into the buffer, so the write succeeds on a sink that takes nothing. A
  // caller that ignores the result of sclose would not learn of the loss.
  EXPECT_EQ(sputc('x', s), 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(sclose(s), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dead.closed, 1);
}

// ---------------------------------------------------------------- positions

// A read-write stream driven by random operations next to a model of the
// file (bytes and position). The streams share one buffer size, so buffers
// are lent between them as they go idle.
struct ModelCase {
  const char* name;
  int buffer;
  bool memory;
};

class StreamModel : public ::testing::TestWithParam<ModelCase> {};

// The expected file. A write beyond the end first fills the gap with zeros, as a sparse file
// reads; a read at or beyond the end gives nothing and leaves the position where it is.
struct Model {
  std::string bytes;
  size_t pos = 0;
  void write(const std::string& d) {
    if (pos > bytes.size()) bytes.resize(pos, '\0');
    if (pos + d.size() > bytes.size()) bytes.resize(pos + d.size(), '\0');
    bytes.replace(pos, d.size(), d);
    pos += d.size();
  }
  std::string read(size_t n) {
    // Needed before substr, which throws when the start lies beyond the string's end, and a seek
    // can put pos there.
    if (pos >= bytes.size()) return "";
    std::string r = bytes.substr(pos, n);
    pos += r.size();
    return r;
  }
};

// The same random operation is applied to a stream and to its model, and results and positions are
// compared as they come. Three streams take turns, so a buffer lent to another stream with data
// still in it would show up as wrong bytes.
TEST_P(StreamModel, RandomOperationsMatchTheModel) {
  const ModelCase& c = GetParam();
  TempDir dir;
  constexpr int kStreams = 3;
  AlStream* s[kStreams];
  Model m[kStreams];
  for (int i = 0; i < kStreams; ++i) {
    if (c.memory) {
      s[i] = sopenVariableByteArray("w+", 0, 0);
    } else {
      s[i] = sopen_ex(dir.file("f" + std::to_string(i)).c_str(), "w+", c.buffer);
    }
    ASSERT_NE(s[i], nullptr);
  }
  // A fixed seed, so a failing step number comes up again on the next run.
  std::mt19937 rng(12345 + c.buffer);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 6000; ++step) {
    int i = pick(0, kStreams - 1);
    AlStream* st = s[i];
    Model& md = m[i];
    SCOPED_TRACE("step " + std::to_string(step) + " stream " + std::to_string(i));
    switch (pick(0, 9)) {
      case 0: {  // block write
        // Up to three buffers long, so blocks fall inside the buffer as well as across it: 1 to
        // 12,288 bytes for a buffer of 4096. Small or missing buffers count as 8 here, which gives
        // up to 24.
        std::string d =
            pattern_bytes(static_cast<size_t>(pick(1, 3 * std::max(c.buffer, 8))), static_cast<uint32_t>(step));
        ASSERT_EQ(swrite_blok(d.data(), static_cast<int>(d.size()), st), static_cast<int>(d.size()));
        md.write(d);
        break;
      }
      case 1: {  // bytes
        int n = pick(1, 20);
        for (int k = 0; k < n; ++k) {
          char ch = static_cast<char>('a' + (step + k) % 26);
          ASSERT_EQ(sputc(ch, st), static_cast<unsigned char>(ch));
          md.write(std::string(1, ch));
        }
        break;
      }
      case 2: {  // block read
        int n = pick(1, 3 * std::max(c.buffer, 8));
        std::string got(static_cast<size_t>(n), '\0');
        int r = sread_blok(got.data(), n, st);
        std::string want = md.read(static_cast<size_t>(n));
        ASSERT_EQ(r, static_cast<int>(want.size()));
        got.resize(static_cast<size_t>(r));
        ASSERT_EQ(got, want);
        break;
      }
      case 3: {  // getc, sometimes put back
        // The end is judged by the position alone: after a seek past the end there is nothing to
        // read either, and sgetc gives -1.
        int want = md.pos < md.bytes.size() ? static_cast<unsigned char>(md.bytes[md.pos]) : -1;
        ASSERT_EQ(sgetc(st), want);
        if (want >= 0) ++md.pos;
        // Put back right after a successful sgetc, when the buffer is sure to have a free place in
        // front. Unbuffered streams, the memory ones among them here, refuse it and are left out.
        if (want >= 0 && c.buffer > 0 && pick(0, 1)) {
          ASSERT_EQ(sungetc(want, st), want);
          --md.pos;
          ASSERT_EQ(sgetc(st), want);
          ++md.pos;
        }
        break;
      }
      case 4: {  // absolute seek, sometimes past the end
        // The target may lie up to 10 bytes past the end. The seek does not lengthen the file; the
        // model grows in write(), so a gap appears once something is written behind it.
        int target = pick(0, static_cast<int>(md.bytes.size()) + 10);
        ASSERT_EQ(sseek(st, target, SEEK_SET), target);
        md.pos = static_cast<size_t>(target);
        break;
      }
      case 5: {  // relative seek
        // The lower bound is the way back to the start, so the resulting position cannot be
        // negative and the seek has to succeed.
        int off = pick(-static_cast<int>(md.pos), 50);
        ASSERT_EQ(sseek(st, off, SEEK_CUR), static_cast<int32_t>(md.pos) + off);
        md.pos = static_cast<size_t>(static_cast<int>(md.pos) + off);
        break;
      }
      case 6: {  // end
        ASSERT_EQ(sseek(st, 0, SEEK_END), static_cast<int32_t>(md.bytes.size()));
        md.pos = md.bytes.size();
        break;
      }
      case 7: ASSERT_EQ(stream_stell(st, 0), static_cast<int32_t>(md.pos)); break;
      case 8: {  // skip inside the data
        // At or past the end there is nothing to skip, and pick() would get an upper bound below
        // its lower one. A skip beyond the data would fail, which another test covers.
        if (md.pos >= md.bytes.size()) break;
        int n = pick(1, static_cast<int>(md.bytes.size() - md.pos));
        ASSERT_EQ(sskip(st, n), 0);
        md.pos += static_cast<size_t>(n);
        break;
      }
      case 9: ASSERT_EQ(sflush(st), 0); break;
    }
    // AL_S_EOF may be set here, as reads do run into the end; an error may not.
    ASSERT_FALSE(st->flags & AL_S_ERROR);
  }
  for (int i = 0; i < kStreams; ++i) {
    if (c.memory) {
      void* data = nullptr;
      int32_t len = 0;
      // The array is looked at while its stream is open. A file is read after its close instead,
      // because the last writes may still be in the buffer.
      ASSERT_EQ(getByteArrayProperties(s[i], &data, &len), 0);
      EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), m[i].bytes);
      EXPECT_EQ(sclose(s[i]), 0);
    } else {
      EXPECT_EQ(sclose(s[i]), 0);
      EXPECT_EQ(read_file(dir.file("f" + std::to_string(i))), m[i].bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamModel,
                         ::testing::Values(ModelCase{"file_4096", 4096, false}, ModelCase{"file_64", 64, false},
                                           ModelCase{"file_7", 7, false}, ModelCase{"file_unbuffered", 0, false},
                                           ModelCase{"memory", 0, true}),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(StreamPosition, DirectionSwitchesKeepTheLogicalPosition) {
  TempDir dir;
  std::string path = dir.file("f");
  write_file(path, "abcdef");
  AlStream* s = kelo_sopen(path.c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sflush(s), 0);  // nothing pending: the read-ahead stays
  // Filling the buffer has carried the descriptor to the end of the file, 6, but the caller stands
  // at 1. The write has to go back there first: X replaces the b and is not appended.
  EXPECT_EQ(sputc('X', s), 'X');
  EXPECT_EQ(stream_stell(s, 0), 2);
  EXPECT_EQ(stream_stell(s, 1), 1);  // raw: the byte is not written yet
  EXPECT_EQ(sgetc(s), 'c');          // flushes, then reads on
  EXPECT_EQ(stream_stell(s, 0), 3);
  // Relative to the caller's position 3, not to the descriptor's, which the new read-ahead has
  // moved on. "YZ" therefore replaces "ef".
  EXPECT_EQ(sseek(s, 1, SEEK_CUR), 4);
  EXPECT_EQ(sputs("YZ", s), 2);
  EXPECT_EQ(sseek(s, 0, SEEK_SET), 0);
  // Filled with zeros, and one byte longer than the read below asks for, so the result is
  // terminated for the string comparison.
  char all[8] = {};
  EXPECT_EQ(sread_blok(all, 7, s), 6);
  EXPECT_STREQ(all, "aXcdYZ");
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(read_file(path), "aXcdYZ");
}

TEST(StreamPosition, DescriptorStartsWhereItStands) {
  TempDir dir;
  write_file(dir.file("f"), "0123456789");
  int fd = ::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
  // Moved before the stream exists. The stream has to ask the descriptor where it stands; counting
  // from 0 would make the position after the first byte 1 and not 6.
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  AlStream* s = sdopen(fd, "r");
  EXPECT_EQ(sgetc(s), '5');
  EXPECT_EQ(stream_stell(s, 0), 6);
  EXPECT_EQ(sseek(s, -2, SEEK_CUR), 4);
  EXPECT_EQ(sgetc(s), '4');
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamPosition, SeekInsideTheBufferDoesNotCallTheOperation) {
  Source src;
  src.data = pattern_bytes(100, 6);
  int seeks = 0;
  // The seek operation is a plain function pointer and its lambda cannot capture seeks, so it
  // reaches the counter through a static pointer, set anew on each run.
  static int* counter;
  counter = &seeks;
  AlStream* s = screate_remote(
      reinterpret_cast<intptr_t>(&src), "r", 0, 64, source_read, nullptr,
      [](intptr_t h, int32_t off, int whence) {
        ++*counter;
        return source_seek(h, off, whence);
      },
      nullptr, nullptr);
  // Fills the buffer with bytes 0 to 63, so the seeks to 60 and back to 50 just move inside it.
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[0]));
  EXPECT_EQ(sseek(s, 60, SEEK_SET), 60);
  EXPECT_EQ(sseek(s, -10, SEEK_CUR), 50);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[50]));
  EXPECT_EQ(seeks, 0);
  EXPECT_EQ(sseek(s, 70, SEEK_SET), 70);  // behind the buffer's data
  EXPECT_EQ(seeks, 1);
  // The fill from 70 asks for 64 bytes and gets 30. The buffer then covers 70 to 99, which is why
  // the end and the byte at 99 are both reached without a call.
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[70]));
  // The last read stopped short of the buffer's end, so the end is known.
  EXPECT_EQ(sseek(s, 0, SEEK_END), 100);
  EXPECT_EQ(seeks, 1);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sseek(s, -1, SEEK_CUR), 99);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[99]));
  EXPECT_EQ(sclose(s), 0);
}

TEST(StreamPosition, SkipAcrossBuffersAndPastTheEnd) {
  Source src;
  src.data = pattern_bytes(50000, 7);
  AlStream* s = open_source(&src, 4096);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[0]));
  // One byte read and 20,000 skipped: the next is data[20001], and reading it makes the position
  // 20002. The skip runs over several buffers of 4096.
  EXPECT_EQ(sskip(s, 20000), 0);
  EXPECT_EQ(sgetc(s), static_cast<unsigned char>(src.data[20001]));
  EXPECT_EQ(stream_stell(s, 0), 20002);
  // Fewer than 30,000 bytes are left, so the skip runs into the end. It returns -1, as for an
  // error, and AL_S_EOF tells the difference.
  EXPECT_EQ(sskip(s, 40000), -1);
  EXPECT_TRUE(s->flags & AL_S_EOF);
  EXPECT_EQ(sclose(s), 0);
}

// Output pending behind a device position close to 2 GiB: the position it
// makes cannot be given in 32 bits.
TEST(StreamPosition, PendingOutputPastTwoGigabytesIsAnOverflow) {
  Sink sink;
  AlStream* s = screate_remote(
      reinterpret_cast<intptr_t>(&sink), "w", 0, 4096, nullptr, sink_write,
      [](intptr_t, int32_t, int) -> int32_t { return INT32_MAX - 10; }, nullptr, nullptr);
  std::string bytes = pattern_bytes(100, 8);
  // The seek operation claims a device position 10 short of INT32_MAX. The 100 bytes pending
  // behind it would make the position 90 too large, whereas the raw position, without them, can
  // still be given.
  ASSERT_EQ(swrite_blok(bytes.data(), 100, s), 100);
  EXPECT_EQ(stream_stell(s, 1), INT32_MAX - 10);
  // Cleared first, so an EOVERFLOW found below was set by this call.
  errno = 0;
  EXPECT_EQ(stream_stell(s, 0), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  // The overflow concerns the position alone: the pending bytes are still written.
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.data, bytes);
}

// ---------------------------------------------------------------- lines

struct LineCase {
  const char* name;
  std::string input;
  // The size counts the terminator. With 4, three characters fit, and "abcdefgh" comes in the
  // pieces "abc", "def" and "gh". A CR in the third place is kept in "ab\rcd" but dropped in
  // "ab\r\n", so sgets has to look at the byte behind it before it decides.
  int size;
  bool crlf;  // sgets rather than sbgets
  std::vector<std::string> lines;
};

class StreamLines : public ::testing::TestWithParam<LineCase> {};

// Runs the same input through a large buffer, one of 3 bytes and a memory stream. The small one
// puts line ends and CR LF pairs across two fills, where a decision based on the buffer's content
// alone would go wrong.
TEST_P(StreamLines, SplitsAsExpectedOnEveryKindOfStream) {
  const LineCase& c = GetParam();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "buffered" : kind == 1 ? "small buffer" : "memory");
    Source src;
    src.data = c.input;
    std::string copy = c.input;
    // The memory stream works on a copy of its own. For the empty input a string's data() is still
    // not null, and sopenFixedByteArray refuses a null array.
    AlStream* s = kind == 2 ? sopenFixedByteArray(copy.data(), static_cast<int32_t>(copy.size()), "r")
                            : open_source(&src, kind == 0 ? 4096 : 3);
    std::vector<std::string> got;
    std::vector<char> buf(static_cast<size_t>(c.size));
    while (char* line = c.crlf ? sgets(buf.data(), c.size, s) : sbgets(buf.data(), c.size, s)) {
      got.emplace_back(line);
      // A reader that kept returning lines at the end of the input would loop forever; this stops
      // it.
      ASSERT_LT(got.size(), 100u);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(sclose(s), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamLines,
                         ::testing::Values(LineCase{"plain", "one\ntwo\n", 80, true, {"one", "two"}},
                                           LineCase{"last_without_newline", "one\ntwo", 80, true, {"one", "two"}},
                                           LineCase{"empty_lines", "\n\nx\n", 80, true, {"", "", "x"}},
                                           LineCase{"crlf", "a\r\nb\r\n", 80, true, {"a", "b"}},
                                           LineCase{"crlf_kept_by_sbgets", "a\r\nb\r\n", 80, false, {"a\r", "b\r"}},
                                           LineCase{"lone_cr", "a\rb\r\rc\n", 80, true, {"a\rb\r\rc"}},
                                           LineCase{"cr_at_end", "a\r", 80, true, {"a\r"}},
                                           LineCase{"long_line_split", "abcdefgh\n", 4, true, {"abc", "def", "gh"}},
                                           LineCase{"cr_fills_line", "ab\rcd\n", 4, true, {"ab\r", "cd"}},
                                           LineCase{"crlf_at_line_limit", "ab\r\ncd\n", 4, true, {"ab", "cd"}},
                                           LineCase{"empty_input", "", 80, true, {}}),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(StreamLineSize, SizeOneGivesAnEmptyLineWithoutReading) {
  Source src;
  src.data = "abc\n";
  AlStream* s = open_source(&src, 16);
  char one[1] = {'x'};
  // A size of 1 has room for the terminator and no character, so the line is empty and the source
  // is not asked. With 0 not even the terminator fits, and the result is null.
  EXPECT_STREQ(sgets(one, 1, s), "");
  EXPECT_TRUE(src.asked.empty());
  EXPECT_EQ(sgets(one, 0, s), nullptr);
  EXPECT_EQ(sclose(s), 0);
}

// ---------------------------------------------------------------- text

TEST(StreamPrintf, LongTextsAreWrittenInFull) {
  Sink sink;
  AlStream* s = open_sink(&sink, 4096);
  std::string big(5000, 'q');
  // The text is longer than the stream's buffer. The count is 1 for "<", 5000 for the string, and
  // 4 for "|42>".
  EXPECT_EQ(stream_printf(s, "<%s|%d>", big.c_str(), 42), 5005);
  EXPECT_EQ(stream_printf(s, "%s", ""), 0);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.data, "<" + big + "|42>");
}

// ---------------------------------------------------------------- reopen, close

TEST(StreamReopen, MovesToTheNewFileWithoutOldData) {
  TempDir dir;
  write_file(dir.file("a"), "AAAAAAAA");
  write_file(dir.file("b"), "BBBB");
  AlStream* s = kelo_sopen(dir.file("a").c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'A');  // read-ahead of the old file
  EXPECT_EQ(sreopen(dir.file("b").c_str(), "r", s), s);
  // The flags come from the new mode alone: the stream was read-write and now just reads.
  EXPECT_EQ(s->flags, AL_S_READ);
  char buf[8] = {};
  // The seven bytes left of the old file's read-ahead must be gone. If they were kept, the block
  // would begin with A's.
  EXPECT_EQ(sread_blok(buf, 8, s), 4);
  EXPECT_STREQ(buf, "BBBB");

  // Output pending for the old file reaches it; a created file is read-only.
  EXPECT_EQ(sreopen(dir.file("c").c_str(), "w", s), s);
  EXPECT_EQ(sputs("pending", s), 7);
  EXPECT_EQ(sreopen(dir.file("d").c_str(), "w", s), s);
  // Read while s is already open on the next file: the reopen itself has to write the pending
  // bytes to the old one, no close follows for it.
  EXPECT_EQ(read_file(dir.file("c")), "pending");
  struct stat st;
  ASSERT_EQ(stat(dir.file("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // A reopen that fails returns null, for a missing file as for an unknown mode, and the stream
  // itself remains: it can still be passed to sclose, which succeeds.
  EXPECT_EQ(sreopen(dir.file("missing").c_str(), "r", s), nullptr);
  EXPECT_EQ(sreopen(dir.file("b").c_str(), "rw", s), nullptr);
  EXPECT_EQ(sclose(s), 0);

  AlStream* m = sopenVariableByteArray("w", 0, 0);
  // A memory stream cannot be turned into a file stream; it stays as it was and is closed as
  // usual.
  EXPECT_EQ(sreopen(dir.file("b").c_str(), "r", m), nullptr);
  EXPECT_EQ(sclose(m), 0);
}

TEST(StreamClose, UnknownStreamIsRefused) {
  // An object that no open call returned. The close recognizes it as unknown and answers -1, so a
  // pointer of this kind is reported and not worked on.
  AlStream not_open{};
  EXPECT_EQ(sclose(&not_open), -1);
  EXPECT_EQ(sclose(nullptr), -1);
}

TEST(StreamKinds, DescriptorAndBinaryMode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  AlStream* r = sdopen(fds[0], "r");
  AlStream* t = sdopen(fds[1], "wt");
  // Streams over a descriptor give it back. The memory stream below has none and gives -1.
  EXPECT_EQ(sfileno(r), fds[0]);
  EXPECT_EQ(stream_isBinModeCompatible(r), 1);
  EXPECT_EQ(stream_isBinModeCompatible(t), 0);
  AlStream* m = sopenVariableByteArray("r+", 0, 0);
  EXPECT_EQ(sfileno(m), -1);
  EXPECT_EQ(stream_isBinModeCompatible(m), 1);
  EXPECT_EQ(sputs("through the pipe\n", t), 17);
  // Closing the writing end sends the buffered line and gives the reader its end of input. Without
  // it the second sgets would wait for more and not return null.
  EXPECT_EQ(sclose(t), 0);
  char line[64];
  EXPECT_STREQ(sgets(line, sizeof line, r), "through the pipe");
  EXPECT_EQ(sgets(line, sizeof line, r), nullptr);
  // Position 100 lies outside the buffer, so the pipe itself is asked to move and refuses.
  EXPECT_EQ(sseek(r, 100, SEEK_SET), -1);  // a pipe cannot seek
  EXPECT_EQ(sclose(r), 0);
  EXPECT_EQ(sclose(m), 0);
}

}  // namespace

// A failed flush names the file it failed on and the system's reason.
TEST(StreamFlushError, NamesTheFile) {
  // A Linux device that can be opened for writing but fails each write with ENOSPC. The bytes fit
  // in the buffer, so the failure comes with the flush.
  AlStream* s = kelo_sopen("/dev/full", "w");
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStderr();
  for (char c : std::string("some bytes")) sputc(c, s);
  EXPECT_EQ(sflush(s), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("sflush(): write error"), std::string::npos) << log;
  EXPECT_NE(log.find("file /dev/full: " + std::string(strerror(ENOSPC))), std::string::npos) << log;
  // The bytes are still pending, so the close tries to write them once more; what it logs is kept
  // out of the test's output.
  testing::internal::CaptureStderr();
  sclose(s);
  testing::internal::GetCapturedStderr();
}

// A block larger than the write room goes out with the buffer in one call
// over a descriptor: on a full device that call fails like the flush (its
// record, -1, the bytes kept pending), and a later flush fails again.
TEST(StreamFlushError, BlockBehindTheBufferOnAFullDevice) {
  AlStream* s = kelo_sopen("/dev/full", "w");
  ASSERT_NE(s, nullptr);
  std::string data = pattern_bytes(10000, 9);
  testing::internal::CaptureStderr();
  // Fits in the buffer and succeeds, so the next block finds 100 bytes waiting in front of it.
  EXPECT_EQ(swrite_blok(data.data(), 100, s), 100);
  EXPECT_EQ(swrite_blok(data.data(), static_cast<int>(data.size()), s), -1);
  EXPECT_TRUE(s->flags & AL_S_ERROR);
  // The earlier bytes were not given up with the failed call. That is why the sflush below has
  // something to write and fails too, where a flush with nothing pending would return 0.
  EXPECT_TRUE(s->flags & AL_S_PENDING);
  EXPECT_EQ(sflush(s), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("file /dev/full: " + std::string(strerror(ENOSPC))), std::string::npos) << log;
  testing::internal::CaptureStderr();
  sclose(s);
  testing::internal::GetCapturedStderr();
}

// Blocks of every size around the buffer's through a socket whose peer
// takes or gives the bytes in small pieces: each block transfer's calls
// continue where the descriptor stopped, and every byte arrives once, in
// order, with the stream's position counting them.
TEST(StreamPipe, BlocksInPiecesThroughASocket) {
  const std::string data = pattern_bytes(200000, 6);
  // One below, equal to and one above the default buffer, just over two buffers, between two and
  // three, and exactly three.
  for (int block : {4095, 4096, 4097, 8193, 10000, 12288}) {
    SCOPED_TRACE("block " + std::to_string(block));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int size = 1024;  // the socket takes about this much at a time
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::string received;
    // The peer has to read while the stream writes: the socket holds far less than 200,000 bytes,
    // and without a reader swrite_blok would wait forever.
    std::thread reader([&] {
      char piece[700];
      ssize_t n;
      while ((n = ::read(sv[1], piece, sizeof piece)) > 0) received.append(piece, static_cast<size_t>(n));
    });
    AlStream* out = sdopen(sv[0], "w");
    ASSERT_NE(out, nullptr);
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(block)) {
      int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), data.size() - at));
      ASSERT_EQ(swrite_blok(data.data() + at, n, out), n);
    }
    // Closes sv[0] as well, which makes the reader's read return 0 and lets its thread end. A join
    // before this would wait for good.
    EXPECT_EQ(sclose(out), 0);
    reader.join();
    close(sv[1]);
    // Compared inside EXPECT_TRUE, so a failure prints the byte count and not both strings of
    // 200,000 bytes.
    EXPECT_TRUE(received == data) << received.size() << " bytes received";

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < data.size(); at += 333)
        if (::write(sv[1], data.data() + at, std::min<size_t>(333, data.size() - at)) < 0) break;
      // The stream meets its end of input when this side is closed.
      close(sv[1]);
    });
    AlStream* in = sdopen(sv[0], "r");
    ASSERT_NE(in, nullptr);
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(block));
    int n;
    while ((n = sread_blok(buffer.data(), block, in)) > 0) {
      got.append(buffer.data(), static_cast<size_t>(n));
      // A short block already means the end. With blocks of 10,000 the data comes out even, 20 of
      // them, and the loop ends with a read of 0.
      if (n < block) break;
    }
    writer.join();
    EXPECT_TRUE(in->flags & AL_S_EOF);
    EXPECT_FALSE(in->flags & AL_S_ERROR);
    EXPECT_TRUE(got == data) << got.size() << " bytes read";
    EXPECT_EQ(sclose(in), 0);
  }
}

// Which streams take the wide buffer for block transfers: regular files at
// the default size only, from their second block of at least a default
// buffer's size and less than the wide buffer's on (larger blocks go in one
// call each; a file moved in one block keeps the default buffer).
// A pipe keeps its buffer, so a whole-buffer block still reaches the reader
// before any flush.
TEST(StreamBlockBuffer, OnlyRegularFilesAtTheDefaultSizeWiden) {
  TempDir dir;
  // Enough for two transfers of the largest block in the table.
  const std::string data = pattern_bytes(2 * AL_STREAM_BLOCK_BUFSIZE, 11);
  const std::string file = dir.file("data");
  write_file(file, data);
  struct Case {
    const char* name;
    const char* mode;
    int buffer;  // asked for at the open
    int block;   // of the transfers
    int want;    // buffer size after the second
  };
  const Case cases[] = {
      {"read_10000", "r", -1, 10000, AL_STREAM_BLOCK_BUFSIZE},
      {"write_10000", "w", -1, 10000, AL_STREAM_BLOCK_BUFSIZE},
      {"read_4096", "r", -1, 4096, AL_STREAM_BLOCK_BUFSIZE},
      {"read_4095", "r", -1, 4095, AL_STREAM_BUFSIZE},
      {"write_4095", "w", -1, 4095, AL_STREAM_BUFSIZE},
      {"read_wide", "r", -1, AL_STREAM_BLOCK_BUFSIZE, AL_STREAM_BUFSIZE},
      {"write_wide", "w", -1, AL_STREAM_BLOCK_BUFSIZE, AL_STREAM_BUFSIZE},
      {"own_size", "r", 100, 10000, 100},
      {"unbuffered", "w", 0, 10000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The read cases share the prepared file; a write case gets a file of its own, so its content
    // can be checked.
    const std::string path = c.mode[0] == 'r' ? file : dir.file(std::string("out_") + c.name);
    AlStream* s = sopen_ex(path.c_str(), c.mode, c.buffer);
    ASSERT_NE(s, nullptr);
    const auto block = static_cast<size_t>(c.block);
    // The size is looked at after both transfers, since the change is due with the second one.
    // Streams opened with a size of their own must show it both times.
    for (int k = 0; k < 2; ++k) {
      const std::string want = data.substr(k * block, block);
      std::string got(block, '\0');
      if (c.mode[0] == 'r') {
        ASSERT_EQ(sread_blok(got.data(), c.block, s), c.block);
        EXPECT_EQ(got, want);
      } else {
        ASSERT_EQ(swrite_blok(want.data(), c.block, s), c.block);
      }
      // One block leaves the default buffer.
      EXPECT_EQ(s->buffer_size, k == 0 && c.buffer == -1 ? AL_STREAM_BUFSIZE : c.want);
    }
    // The position has to count both blocks, even though the buffer may have been exchanged
    // between them.
    EXPECT_EQ(stream_stell(s, 0), 2 * c.block);
    EXPECT_EQ(sclose(s), 0);
    if (c.mode[0] == 'w') {
      EXPECT_EQ(read_file(path), data.substr(0, 2 * block));
    }
  }

  for (const char* device : {"/dev/null", "pipe", "socket"}) {
    SCOPED_TRACE(device);
    // Stays at -1 for /dev/null, which is opened by name. The other two are written through
    // fds[1], with the reading end left to the test.
    int fds[2] = {-1, -1};
    AlStream* s = nullptr;
    if (std::string(device) == "pipe") {
      ASSERT_EQ(pipe(fds), 0);
    } else if (std::string(device) == "socket") {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    s = fds[1] >= 0 ? sdopen(fds[1], "w") : kelo_sopen(device, "w");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(swrite_blok(data.data(), 8192, s), 8192);
    // Two whole buffers, 8192 bytes, leave with this call, and 1808 stay behind. A wide buffer
    // would have held back the block, and the count below would be short.
    ASSERT_EQ(swrite_blok(data.data(), 10000, s), 10000);
    EXPECT_EQ(s->buffer_size, AL_STREAM_BUFSIZE);
    if (fds[0] >= 0) {
      // Both whole buffers went out at once; the last 1,808 bytes wait.
      std::string got(20000, '\0');
      // What the writes put in the pipe is there now: read without waiting.
      ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
      size_t have = 0;
      ssize_t r;
      while (have < got.size() && (r = ::read(fds[0], got.data() + have, got.size() - have)) > 0)
        have += static_cast<size_t>(r);
      ASSERT_EQ(have, 8192u + 8192u);
      EXPECT_EQ(got.substr(0, 8192), data.substr(0, 8192));
      EXPECT_EQ(got.substr(8192, 8192), data.substr(0, 8192));
    }
    // The close still writes the 1808 bytes, so the reading end stays open until after it; writing
    // to a pipe without a reader raises SIGPIPE.
    EXPECT_EQ(sclose(s), 0);
    if (fds[0] >= 0) close(fds[0]);
  }
}

// Every kind of transfer around the moment a stream takes the wide buffer:
// bytes and a field pending before the first block (the stream widens after
// the block's whole buffers went out), blocks of odd sizes, reads back in
// place, seeks inside and outside the read-ahead, a put-back byte, and a
// second read stream that widens after single bytes left read-ahead.
TEST(StreamBlockBuffer, TransfersAroundTheWideningKeepEveryByteAndPosition) {
  TempDir dir;
  const std::string path = dir.file("f");
  Model m;
  AlStream* s = kelo_sopen(path.c_str(), "w+");
  ASSERT_NE(s, nullptr);
  // Seven bytes, three characters and a four-byte field, wait in the buffer when the first block
  // comes, so the blocks do not start at a multiple of any buffer size.
  for (char c : std::string("abc")) ASSERT_EQ(sputc(c, s), c);
  w_long(s, 0x01020304);
  m.write(std::string("abc\x01\x02\x03\x04", 7));
  // Seventeen blocks of 10,000 and eight of 5000, with the seven bytes in front: the file ends up
  // with 210,007 bytes.
  for (int i = 0; i < 25; ++i) {
    const std::string block = pattern_bytes(i % 3 == 2 ? 5000 : 10000, static_cast<uint32_t>(i));
    ASSERT_EQ(swrite_blok(block.data(), static_cast<int>(block.size()), s), static_cast<int>(block.size()));
    m.write(block);
    if (i <= 1) {
      EXPECT_EQ(s->buffer_size, i == 0 ? AL_STREAM_BUFSIZE : AL_STREAM_BLOCK_BUFSIZE);
    }
    ASSERT_EQ(stream_stell(s, 0), static_cast<int32_t>(m.pos));
  }
  for (int32_t at : {5, 131000, 140000, 3}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(sseek(s, at, SEEK_SET), at);
    m.pos = static_cast<size_t>(at);
    std::string got(10000, '\0');
    ASSERT_EQ(sread_blok(got.data(), 10000, s), 10000);
    EXPECT_EQ(got, m.read(10000));
    // The sum is -9900: a read from 5 to 10005 is followed by a seek to 105, back into what has
    // just been read.
    ASSERT_EQ(sseek(s, -20000 + 10000 + 100, SEEK_CUR), static_cast<int32_t>(m.pos) - 9900);
    m.pos -= 9900;
    const int c = sgetc(s);
    ASSERT_EQ(c, static_cast<unsigned char>(m.bytes[m.pos]));
    // The byte is put back, so the stream stands where the model does, whose position was not
    // moved for it. The patch then starts at that very byte.
    ASSERT_EQ(sungetc(c, s), c);
    // Written over in place, then read on.
    const std::string patch = pattern_bytes(12000, static_cast<uint32_t>(at));
    ASSERT_EQ(swrite_blok(patch.data(), 12000, s), 12000);
    m.write(patch);
    ASSERT_EQ(stream_stell(s, 0), static_cast<int32_t>(m.pos));
  }
  // The patches lie inside the file, the furthest ending at 152,100, so the length is still
  // 210,007.
  ASSERT_EQ(sseek(s, 0, SEEK_END), static_cast<int32_t>(m.bytes.size()));
  EXPECT_FALSE(s->flags & AL_S_ERROR);
  EXPECT_EQ(sclose(s), 0);
  ASSERT_EQ(read_file(path), m.bytes);

  AlStream* in = kelo_sopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string back;
  // Three single bytes fill the buffer and leave the rest as read-ahead, which the first block has
  // to use up before it reads on.
  for (int i = 0; i < 3; ++i) back.push_back(static_cast<char>(sgetc(in)));
  std::string block(10000, '\0');
  int n;
  while ((n = sread_blok(block.data(), 10000, in)) > 0) {
    // The size before the block is added tells which one it was: with 3 bytes it is the first,
    // which leaves the default buffer, and the later ones run with the wide one.
    EXPECT_EQ(in->buffer_size, back.size() == 3 ? AL_STREAM_BUFSIZE : AL_STREAM_BLOCK_BUFSIZE);
    back.append(block.data(), static_cast<size_t>(n));
    // Reached once, after six blocks. A single byte read here shifts the later blocks by one, so
    // they do not keep the same place in the buffer, and it is added to back to keep the
    // comparison in step.
    if (back.size() == 60003) {
      ASSERT_EQ(stream_stell(in, 0), 60003);
      ASSERT_EQ(sgetc(in), static_cast<unsigned char>(m.bytes[60003]));
      back.push_back(m.bytes[60003]);
    }
  }
  EXPECT_TRUE(in->flags & AL_S_EOF);
  EXPECT_FALSE(in->flags & AL_S_ERROR);
  EXPECT_TRUE(back == m.bytes) << back.size() << " of " << m.bytes.size() << " bytes";
  EXPECT_EQ(sclose(in), 0);
}

}  // namespace stream_test
