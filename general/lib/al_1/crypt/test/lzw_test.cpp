// LZW .Z files: the per-file procedure's results, and the format held
// against Debian's ncompress and gzip for every code width, with corrupt
// and truncated input under the sanitizers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_compress.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::read_file;
using ksetest::shell_output;
using ksetest::write_file;

// Checks the .Z compressor through its two entry points: parse_compress_arguments for the command
// line and process_compress_filelist for the work on files. The helpers parse() and process() turn
// C++ strings into the char* lists that both take. The file tests share a fixture with a temporary
// directory and judge a run by its result code, by which of the plain and .Z files exist
// afterwards, and by their bytes. One test exchanges files with ncompress and gzip in both
// directions, and the last one decompresses damaged copies of good files.
const char kNcompress[] = "/usr/bin/compress";
const char kNuncompress[] = "/usr/bin/uncompress.real";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The list holds pointers into `names` and ends with a null pointer. Mode 0 compresses;
// decompression needs COMPRESS_MODE_DECOMPRESS.
int process(const std::vector<std::string>& names, int flags, int mode = 0) {
  std::vector<char*> list;
  for (const auto& n : names) list.push_back(const_cast<char*>(n.c_str()));
  list.push_back(nullptr);
  return process_compress_filelist(list.data(), flags, mode, nullptr);
}

// Puts a program name in front, as in main(). Flags and mode are set anew on each call, so one
// parse cannot colour the next. Names are copied into `files` before `args`, which the list may
// point into, goes out of scope.
int parse(std::vector<std::string> args, int* flags, int* mode, std::vector<std::string>* files, std::string* msg) {
  args.insert(args.begin(), "compress");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // One slot for each argument and one for the closing null, on which the loop below relies.
  std::vector<char*> list(argv.size() + 1);
  char message[COMPRESS_MESSAGE_SIZE];
  *flags = COMPRESS_DEFAULT_FLAGS;
  *mode = 0;
  int r = parse_compress_arguments(static_cast<int>(argv.size()), argv.data(), list.data(), flags, mode, message);
  files->clear();
  for (char** p = list.data(); *p; ++p) files->push_back(*p);
  *msg = message;
  return r;
}

TEST(CompressOptions, Parsing) {
  int flags, mode;
  std::vector<std::string> files;
  std::string msg;
  // An option's value may be attached (-b12), letters may be bundled (-cd) and names may stand
  // between options; names keep their order.
  ASSERT_EQ(parse({"-b12", "a", "-cd", "b"}, &flags, &mode, &files, &msg), 0);
  EXPECT_EQ(flags & COMPRESS_MAXBITS_MASK, 12);
  EXPECT_TRUE(flags & COMPRESS_STDOUT);
  EXPECT_EQ(mode, COMPRESS_MODE_DECOMPRESS);
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b"}));
  // Widths outside 9 to 16 are brought to the nearer limit and not refused: 20 becomes 16, and 4
  // becomes 9.
  ASSERT_EQ(parse({"-b", "20"}, &flags, &mode, &files, &msg), 0);
  EXPECT_EQ(flags & COMPRESS_MAXBITS_MASK, 16);
  ASSERT_EQ(parse({"-b", "4"}, &flags, &mode, &files, &msg), 0);
  EXPECT_EQ(flags & COMPRESS_MAXBITS_MASK, 9);
  ASSERT_EQ(parse({"-Cnfq"}, &flags, &mode, &files, &msg), 0);
  // The mask includes the block and verbose bits, so the comparison also shows them clear after -C
  // and -q.
  EXPECT_EQ(flags & (COMPRESS_BLOCK | COMPRESS_NO_HEADER | COMPRESS_FORCE | COMPRESS_VERBOSE),
            COMPRESS_NO_HEADER | COMPRESS_FORCE);
  ASSERT_EQ(parse({"-D"}, &flags, &mode, &files, &msg), 0);
  EXPECT_EQ(flags & (COMPRESS_DEBUG | COMPRESS_VERBOSE), COMPRESS_DEBUG | COMPRESS_VERBOSE);
  EXPECT_EQ(parse({"-b"}, &flags, &mode, &files, &msg), 1);
  EXPECT_EQ(msg, "Missing maxbits\n");
  EXPECT_EQ(parse({"-cx", "f"}, &flags, &mode, &files, &msg), 1);
  EXPECT_EQ(msg, "Unknown flag: 'x'; ");
  // -h and -V stop the parsing.
  ASSERT_EQ(parse({"-h", "-x", "f"}, &flags, &mode, &files, &msg), 0);
  // The unknown -x behind -h would make the result 1 if it were read, and f would be in the list.
  EXPECT_EQ(mode, COMPRESS_MODE_HELP);
  EXPECT_TRUE(files.empty());
  ASSERT_EQ(parse({"a", "-V", "-x"}, &flags, &mode, &files, &msg), 0);
  EXPECT_EQ(mode, COMPRESS_MODE_VERSION);
}

class CompressFiles : public ::testing::Test {
 protected:
  ksetest::TempDir dir;
  std::string path(const std::string& name) { return dir.file(name); }
};

TEST_F(CompressFiles, NoSavingLeavesTheFileUnlessForced) {
  ASSERT_TRUE(write_file(path("three"), "abc"));
  chmod(path("three").c_str(), 0640);
  EXPECT_EQ(process({path("three")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_NO_SAVING);
  EXPECT_TRUE(exists(path("three")));
  EXPECT_FALSE(exists(path("three.Z")));
  EXPECT_EQ(get_ofile(), path("three.Z"));

  EXPECT_EQ(process({path("three")}, COMPRESS_DEFAULT_FLAGS | COMPRESS_FORCE), COMPRESS_OK);
  EXPECT_FALSE(exists(path("three")));
  std::string z = read_file(path("three.Z"));
  // 3 bytes of header, then 3 * 9 = 27 bits, which fill 4 bytes. This is more than the 3 bytes of
  // input, hence the refusal without COMPRESS_FORCE.
  EXPECT_EQ(z.size(), 7u);  // header and three 9-bit codes
  struct stat st;
  ASSERT_EQ(stat(path("three.Z").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_TRUE(write_file(path("equal"), std::string(100, 'e')));
  // Each code covers one byte more than the last (1 + 2 + ... + 13 = 91, then the remaining 9), so
  // 14 codes of 9 bits take 16 bytes after the header.
  EXPECT_EQ(process({path("equal")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OK);
  EXPECT_LT(read_file(path("equal.Z")).size(), 100u);
  // Decompressing by the name without the suffix finds the .Z file.
  EXPECT_EQ(process({path("equal")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_OK);
  EXPECT_EQ(read_file(path("equal")), std::string(100, 'e'));
  EXPECT_FALSE(exists(path("equal.Z")));
}

TEST_F(CompressFiles, NameAndHeaderErrors) {
  ASSERT_TRUE(write_file(path("a.Z"), "whatever"));
  EXPECT_EQ(process({path("a.Z")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_HAS_SUFFIX);
  EXPECT_EQ(process({path("missing")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OPEN_FAILED);
  // Decompressing "a" finds a.Z, whose first bytes are not the 1f 9d mark.
  EXPECT_EQ(process({path("a")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_BAD_FORMAT);
  ASSERT_TRUE(write_file(path("b.Z"), "\x1f\x9d"));
  EXPECT_EQ(process({path("b.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_BAD_FORMAT);
  // 0x91 is 0x80 for block mode plus a width of 17 in the low bits. The explicit length 5 keeps
  // the zero byte, which would otherwise end the string.
  ASSERT_TRUE(write_file(path("c.Z"), std::string("\x1f\x9d\x91\x61\x00", 5)));  // 17 bits
  EXPECT_EQ(process({path("c.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_BAD_BITS);
  ASSERT_TRUE(write_file(path("d.Z"), std::string("\x1f\x9d\x88\x61\x00", 5)));  // 8 bits
  EXPECT_EQ(process({path("d.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_BAD_BITS);
  EXPECT_FALSE(exists(path("c")));
  EXPECT_FALSE(exists(path("d")));
  // ${VAR} references in names.
  setenv("LZW_TEST_DIR", dir.path().c_str(), 1);
  ASSERT_TRUE(write_file(path("v"), std::string(5000, 'v')));
  // The double quotes are part of the name passed in; they are dropped and the variable is
  // replaced, so v.Z appears in the test directory.
  EXPECT_EQ(process({"\"${LZW_TEST_DIR}/v\""}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OK);
  EXPECT_TRUE(exists(path("v.Z")));
  EXPECT_EQ(process({"${LZW_NO_SUCH_VARIABLE}/v"}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OPEN_FAILED);
}

// Regression: names that the stream layer reads as remote paths. Opened by
// name, ":x@y" read the local file "y" (and the status copy then removed
// ":x@y" unread), and "a!b" did not open at all.
TEST_F(CompressFiles, NamesLikeRemotePathsAreTheLocalFiles) {
  std::string data = ksetest::text_bytes(20000, 31);
  ASSERT_TRUE(write_file(path(":x@y"), data));
  ASSERT_TRUE(write_file(path("y"), "another file"));
  ASSERT_TRUE(write_file(path("a!b"), data));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The name has to begin with ':', which path() would hide behind a directory, so the test works
  // from inside it. The working directory belongs to the whole process and is restored before the
  // results are judged.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int compressed = process({":x@y"}, COMPRESS_DEFAULT_FLAGS);
  int expanded = process({":x@y.Z"}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(compressed, COMPRESS_OK);
  EXPECT_EQ(expanded, COMPRESS_OK);
  EXPECT_EQ(read_file(path(":x@y")), data);
  EXPECT_FALSE(exists(path(":x@y.Z")));
  EXPECT_EQ(read_file(path("y")), "another file");
  EXPECT_FALSE(exists(path("y.Z")));

  EXPECT_EQ(process({path("a!b")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OK);
  EXPECT_FALSE(exists(path("a!b")));
  EXPECT_EQ(process({path("a!b.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_OK);
  EXPECT_EQ(read_file(path("a!b")), data);
}

TEST_F(CompressFiles, WidthLimitAndNoHeader) {
  std::string data = ksetest::text_bytes(400000, 5);
  ASSERT_TRUE(write_file(path("t"), data));
  // The default width bits are cleared first, since OR alone would mix the two numbers.
  EXPECT_EQ(process({path("t")}, (COMPRESS_DEFAULT_FLAGS & ~COMPRESS_MAXBITS_MASK) | 12), COMPRESS_OK);
  std::string z = read_file(path("t.Z"));
  ASSERT_GT(z.size(), 3u);
  // 0x8C: the high bit marks block mode, the low bits hold the width 12.
  EXPECT_EQ(static_cast<uint8_t>(z[2]), 0x80 | 12);
  // The decoder takes the width from the header, not from the options.
  EXPECT_EQ(process({path("t.Z")}, COMPRESS_DEFAULT_FLAGS | 9, COMPRESS_MODE_DECOMPRESS), COMPRESS_OK);
  EXPECT_EQ(read_file(path("t")), data);
  // Without the header on both sides.
  ASSERT_TRUE(write_file(path("t2"), data));
  // Without a header nothing in the file tells the width or block mode, so both runs get the same
  // flags.
  ASSERT_EQ(process({path("t2")}, COMPRESS_DEFAULT_FLAGS | COMPRESS_NO_HEADER), COMPRESS_OK);
  // Read now, because a successful decompression removes the .Z file.
  std::string raw = read_file(path("t2.Z"));
  EXPECT_EQ(process({path("t2.Z")}, COMPRESS_DEFAULT_FLAGS | COMPRESS_NO_HEADER, COMPRESS_MODE_DECOMPRESS),
            COMPRESS_OK);
  EXPECT_EQ(read_file(path("t2")), data);
  // The raw stream is the headed one without its 3 bytes.
  ASSERT_TRUE(write_file(path("t3"), data));
  ASSERT_EQ(process({path("t3")}, COMPRESS_DEFAULT_FLAGS), COMPRESS_OK);
  EXPECT_EQ(read_file(path("t3.Z")).substr(3), raw);
}

// Inputs of the interchange matrix: empty, tiny, incompressible, text.
struct Input {
  const char* name;
  std::string data;
};

std::vector<Input> inputs() {
  return {{"empty", ""},
          {"tiny", "ab"},
          {"random", ksetest::random_bytes(300000, 11)},
          {"text", ksetest::text_bytes(2000000, 12)}};
}

TEST_F(CompressFiles, InterchangeWithNcompressAndGzip) {
  ASSERT_TRUE(exists(kNcompress) && exists(kNuncompress)) << "package ncompress is needed";
  for (const Input& in : inputs()) {
    ASSERT_TRUE(write_file(path("orig"), in.data));
    for (int bits = 9; bits <= 16; ++bits) {
      SCOPED_TRACE(std::string(in.name) + " -b " + std::to_string(bits));
      // Ours, read by ncompress and gzip.
      ASSERT_TRUE(write_file(path("ours"), in.data));
      // Forced, since the empty, tiny and random inputs save nothing and would otherwise stay
      // uncompressed.
      int r = process({path("ours")}, (COMPRESS_DEFAULT_FLAGS & ~COMPRESS_MAXBITS_MASK) | bits | COMPRESS_FORCE);
      ASSERT_EQ(r, COMPRESS_OK);
      int st;
      EXPECT_EQ(shell_output(std::string(kNuncompress) + " -c < '" + path("ours.Z") + "'", &st), in.data);
      EXPECT_EQ(st, 0);
      EXPECT_EQ(shell_output("gzip -dc < '" + path("ours.Z") + "'", &st), in.data);
      EXPECT_EQ(st, 0);
      // ncompress's, read by ours. ncompress cannot read back its own -b 9
      // output once the table fills; only what it reads itself counts.
      shell_output(std::string(kNcompress) + " -b " + std::to_string(bits) + " -c < '" + path("orig") + "' > '" +
                   path("theirs.Z") + "'");
      // The exit status of compress above is not looked at; whether uncompress restores the input
      // decides if the file is a fair sample.
      std::string self = shell_output(std::string(kNuncompress) + " -c < '" + path("theirs.Z") + "' 2>/dev/null", &st);
      if (st != 0 || self != in.data) {
        EXPECT_EQ(bits, 9) << "ncompress failed to read its own file";
        continue;
      }
      ASSERT_EQ(process({path("theirs.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_OK);
      EXPECT_EQ(read_file(path("theirs")), in.data);
      unlink(path("theirs").c_str());
      unlink(path("ours.Z").c_str());
    }
  }
}

TEST_F(CompressFiles, CorruptOrTruncatedInputIsRefusedSafely) {
  std::string data = ksetest::text_bytes(60000, 21) + ksetest::random_bytes(20000, 22);
  ASSERT_TRUE(write_file(path("src"), data));
  std::vector<std::string> valid;
  for (int bits : {9, 12, 16}) {
    // Each round removes src and gets it back by decompressing, so the next width finds its input
    // again.
    ASSERT_EQ(process({path("src")}, (COMPRESS_DEFAULT_FLAGS & ~COMPRESS_MAXBITS_MASK) | bits | COMPRESS_FORCE), 0);
    valid.push_back(read_file(path("src.Z")));
    ASSERT_EQ(process({path("src.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), 0);
  }
  // A code far beyond the table: the first code after the header is 511.
  ASSERT_TRUE(write_file(path("far.Z"), std::string("\x1f\x9d\x90\x61\xfe\x03\x00\x00", 8)));
  // Codes are packed from the low bit up: 61 fe 03 hold 0x61 = 97 and then 127 + 3 * 128 = 511. In
  // block mode 257 is the first code the table can gain, so 511 cannot be defined after a single
  // code.
  EXPECT_EQ(process({path("far.Z")}, COMPRESS_DEFAULT_FLAGS, COMPRESS_MODE_DECOMPRESS), COMPRESS_CORRUPT);
  EXPECT_FALSE(exists(path("far")));
  EXPECT_TRUE(exists(path("far.Z")));

  std::mt19937 gen(99);
  auto start = std::chrono::steady_clock::now();
  int rounds = 0, refused = 0;
  // At least 1.5 s and at least 30 rounds, whatever the load of the machine.
  while (rounds < 30 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    const std::string& good = valid[static_cast<size_t>(rounds) % valid.size()];
    std::string bad = good;
    bool truncating = gen() % 3 == 0;
    if (truncating) {
      // The new length is from 3 to size - 1: the header stays whole and at least one byte is
      // lost.
      bad.resize(3 + gen() % (bad.size() - 3));
    } else {
      // One to four hits, none in the header. XOR with 1 to 255 changes the byte each time, though
      // two hits on the same byte may cancel out.
      for (int k = 1 + static_cast<int>(gen() % 4); k > 0; --k)
        bad[3 + gen() % (bad.size() - 3)] ^= static_cast<char>(1 + gen() % 255);
    }
    ASSERT_TRUE(write_file(path("x.Z"), bad));
    int r = process({path("x.Z")}, COMPRESS_DEFAULT_FLAGS | COMPRESS_FORCE, COMPRESS_MODE_DECOMPRESS);
    ASSERT_TRUE(r == COMPRESS_OK || r == COMPRESS_CORRUPT) << r;
    if (r == COMPRESS_CORRUPT) {
      ++refused;
      EXPECT_FALSE(exists(path("x"))) << "partial output left behind";
      EXPECT_TRUE(exists(path("x.Z"))) << "input removed";
    } else {
      // A damaged stream may still decode, to other bytes, so the content is checked only for cut
      // files, where the codes that are left are good.
      std::string out = read_file(path("x"));
      if (truncating) {
        EXPECT_EQ(out, data.substr(0, out.size())) << "a cut file gives a prefix";
      }
      // x must be gone before the next round, whose check for partial output would otherwise find
      // this one.
      unlink(path("x").c_str());
    }
    ++rounds;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
