// The stream_copy program: run on sample files, its report is checked
// against cmp and Python's zlib.crc32, and its record file against a
// reader written in Python from the record layout.
#include <gtest/gtest.h>

#include "general/lib/al_1/test/stream_test_util.h"

using namespace stream_test;

namespace {

std::string program() { return ksetest::bin_path("stream_copy"); }

// Runs a command line; its standard output and exit status.
std::pair<std::string, int> capture(const std::string& command) {
  ksetest::RunResult r = ksetest::run_shell(command);
  return {r.out, r.status};
}

// Reads the record file independently and prints "<name> <length> <crc>".
const char* kRecordReader =
    "import struct,sys,zlib\n"
    "d=open(sys.argv[1],'rb').read()\n"
    "magic,version=struct.unpack_from('>ih',d,0)\n"
    "assert magic==0x4B535246 and version==1\n"
    "end=d.index(b'\\0',6)\n"
    "name=d[6:end].decode()\n"
    "(length,)=struct.unpack_from('>i',d,end+1)\n"
    "at=end+5\n"
    "data=b''\n"
    "while True:\n"
    "  (n,)=struct.unpack_from('>H',d,at); at+=2\n"
    "  if n==0: break\n"
    "  data+=d[at:at+n]; at+=n\n"
    "(crc,)=struct.unpack_from('>I',d,at); at+=4\n"
    "assert at==len(d) and len(data)==length and crc==zlib.crc32(data)\n"
    "assert data==open(sys.argv[2],'rb').read()\n"
    "print(name,length,'0x%08x'%crc)\n";

TEST(StreamCopyProgram, ReportsIdenticalCopiesOfSamples) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{1234567}}) {
    SCOPED_TRACE(size);
    std::string name = "sample" + std::to_string(size) + ".bin";
    std::string data = pattern_bytes(size, static_cast<uint32_t>(size));
    write_file(dir.file(name), data);
    auto [report, status] =
        capture(shell_quote(program()) + " " + shell_quote(dir.file(name)) + " " + shell_quote(dir.path()));
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("  bytes    " + std::to_string(size) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  copy     identical"), std::string::npos) << report;
    EXPECT_NE(report.find("  record   identical"), std::string::npos) << report;
    EXPECT_EQ(ksetest::run_shell("cmp -s " + shell_quote(dir.file(name)) + " " + shell_quote(dir.file(name + ".copy")))
                  .status,
              0);
    auto [peer, peer_status] = capture("python3 -c " + shell_quote(kRecordReader) + " " +
                                       shell_quote(dir.file(name + ".rec")) + " " + shell_quote(dir.file(name)));
    ASSERT_EQ(peer_status, 0) << peer;
    // The peer's name, length and checksum agree with the report.
    char peer_name[256];
    long long length;
    char crc[16];
    ASSERT_EQ(sscanf(peer.c_str(), "%255s %lld %15s", peer_name, &length, crc), 3);
    EXPECT_EQ(peer_name, name);
    EXPECT_EQ(length, static_cast<long long>(size));
    EXPECT_NE(report.find(std::string("  crc32    ") + crc + "\n"), std::string::npos) << report;
  }
}

TEST(StreamCopyProgram, MissingSourceIsAnError) {
  TempDir dir;
  auto [out, status] =
      capture(shell_quote(program()) + " " + shell_quote(dir.file("absent")) + " " + shell_quote(dir.path()) + " 2>&1");
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("cannot open " + dir.file("absent")), std::string::npos) << out;
  EXPECT_EQ(capture(shell_quote(program()) + " 2>/dev/null").second, 2);
}

}  // namespace
