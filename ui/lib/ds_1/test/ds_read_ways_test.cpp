// The readers take their fields in place from a memory stream or from a
// stream's read-ahead, and through reads otherwise. Random sequences of
// messages from the test display server, whole and mutated, are read from
// a memory stream, from an unbuffered stream and from buffered streams fed
// in random small pieces: every way gives the same values, reports, fatal
// errors and stream positions, message by message.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ds_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace ds_read_ways_test {

using namespace dstest;
using DsReadWays = DsTest;

// Clean messages of every class the readers take, events of every form.
const char* const kMessages =
    R"({"class": 4, "type": 4, "target": 3, "values": [11, 65, -2]})" "\n"
    R"({"class": 4, "type": 4, "target": 5, "values": [11, -1677721373, 8]})" "\n"
    R"({"class": 4, "type": 1, "target": 2, "values": [9, -3, 40000, 7, -8, -9, 10]})" "\n"
    R"({"class": 4, "type": 3, "target": 2, "values": [9, -3, 4, 7, -5, 6]})" "\n"
    R"({"class": 4, "type": 7, "target": 2, "values": [1, 65535]})" "\n"
    R"({"class": 4, "type": 9, "target": 2, "values": [1, 40000, -7]})" "\n"
    R"({"class": 4, "type": 17, "target": 2, "values": [1, 2, 65000, 4]})" "\n"
    R"({"class": 4, "type": 23, "target": 2, "values": [1, 2, 3, 65535]})" "\n"
    R"({"class": 4, "type": 28, "target": 5, "values": [1, 2, 3]})" "\n"
    R"({"class": 4, "type": 29, "target": 3, "values": [1, 2, 3, 4, 5, 6, 7, 8, 9, -10, 11]})" "\n"
    R"({"class": 4, "type": 19, "target": 3})" "\n"
    R"({"class": 3, "type": 25, "process": 5, "object": 9, "attrs": [["DsNx", -5], ["DsNtitle", "Gr\u00fc\u00dfe"], )"
    R"(["DsNdata", {"hex": "00ff10"}], ["DsNshortArray", [-1, 65]], ["DsNlongArray", [7, -8]]]})" "\n"
    R"({"class": 10, "type": 29, "target": 2, "object": 8, "attrs": [["DsNrow", 4], ["DsNrange", [1, 2, 3, 4]], )"
    R"(["DsNreason", 7]]})" "\n"
    R"({"class": 5, "type": 25, "process": 5})" "\n"
    R"({"class": 6, "kind": 4, "first": 1, "second": -2})" "\n"
    R"({"class": 8, "process": 5, "object": 1})" "\n"
    R"({"class": 9, "type": 40, "process": 5, "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "f"], )"
    R"(["DsNmode", 3]]})" "\n"
    R"({"class": 7})" "\n";

// The input of one way: the same bytes handed out by a read operation in
// pieces of random length.
struct Device {
  std::string bytes;
  size_t at = 0;
  std::mt19937 rng;
  int most = 1;  // the longest piece
};
int device_read(intptr_t handle, void* to, int count) {
  auto* d = reinterpret_cast<Device*>(handle);
  size_t n = std::uniform_int_distribution<int>(1, d->most)(d->rng);
  n = std::min({n, static_cast<size_t>(count), d->bytes.size() - d->at});
  std::memcpy(to, d->bytes.data() + d->at, n);
  d->at += n;
  return static_cast<int>(n);
}
// Only where the device is, for the stream's position.
int32_t device_seek(intptr_t handle, int32_t offset, int whence) {
  auto* d = reinterpret_cast<Device*>(handle);
  return whence == SEEK_CUR && offset == 0 ? static_cast<int32_t>(d->at) : -1;
}
int device_close(intptr_t) { return 0; }

std::string words_of(const DsEvent& e) {
  std::ostringstream o;
  o << e.type << " " << e.target;
  for (int32_t v : e.value) o << " " << v;
  o << " " << e.field[0] << " " << e.field[1];
  return o.str();
}
std::string slots_of(const DsTdata* slots, int32_t count) {
  std::ostringstream o;
  for (int k = 0; k < count && k < DS_MAX_ATTRIBUTES; ++k) {
    const DsTdata& a = slots[k];
    o << " [" << a.id << " " << a.size << " " << a.value;
    size_t bytes = 0;
    switch (ds_attribute_type(a.id)) {
      case DS_TYPE_STRING: bytes = a.data ? std::strlen(static_cast<const char*>(a.data)) : 0; break;
      case DS_TYPE_BLOCK: bytes = a.size > 0 ? static_cast<size_t>(a.size) : 0; break;
      case DS_TYPE_SHORTS: bytes = a.size > 0 ? 2 * static_cast<size_t>(a.size) : 0; break;
      case DS_TYPE_LONGS:
      case DS_TYPE_POINTS: bytes = a.size > 0 ? 4 * static_cast<size_t>(a.size) : 0; break;
      default: break;
    }
    if (a.data && bytes) o << " " << hex(std::string(static_cast<const char*>(a.data), bytes));
    o << "]";
  }
  return o.str();
}

class Reader {
 public:
  explicit Reader(DsTest::Process& p) : p_(p) {}
  // What reading every message of the input gave, a line a message.
  std::vector<std::string> read_all(const std::vector<Report>& reports) {
    std::vector<std::string> lines;
    for (int n = 0; n < 1000 && !ds_aborted; ++n) {
      std::ostringstream o;
      const bool framed = DsReadMessageNumber();
      o << framed;
      if (framed) read_one(o);
      o << " @" << stream_stell(ds_instream, 0) << " failed " << ds_input_failed() << " aborted " << ds_aborted
        << " reports " << reports.size();
      if (!reports.empty()) o << " " << reports.back().text;
      lines.push_back(o.str());
      if (!framed) break;
    }
    return lines;
  }

 private:
  void read_one(std::ostringstream& o) {
    const int cls = DsReadMessageClass();
    o << " class " << cls << ":";
    DsEvent e{};
    switch (cls) {
      case DS_CLASS_REPLY:
      case DS_CLASS_DLL: {
        char text[64] = {};
        o << " " << (cls == DS_CLASS_REPLY ? DsReadReply() : DsReadDLL(text, sizeof text)) << " " << text;
        reply(o);
        break;
      }
      case DS_CLASS_REPLY_ERROR:
        o << " " << DsReadReplyError();
        reply(o);
        break;
      case DS_CLASS_EVENT:
        o << " " << DsReadEvent(&e) << " " << words_of(e);
        break;
      case DS_CLASS_EXT_EVENT: {
        DsEventAttributes block{};
        o << " " << DsReadExtEvent(&e, &block) << " " << words_of(e) << slots_of(block.slots, block.count);
        DsCleanMessage(block.slots);
        break;
      }
      case DS_CLASS_SIGNAL: {
        int kind = 0;
        int32_t first = 0, second = 0;
        DsReadSignal(&kind, &first, &second);
        o << " " << kind << " " << first << " " << second;
        break;
      }
      case DS_CLASS_FATAL:
        o << " " << DsReadMulFatalError();
        break;
      default:
        break;
    }
  }
  void reply(std::ostringstream& o) {
    const DsReply& r = p_.reply;
    o << " state " << r.state << " type " << r.type << " object " << r.object << " count " << r.count
      << slots_of(r.slots, r.count);
  }
  DsTest::Process& p_;
};

TEST_F(DsReadWays, RandomMessagesReadTheSameEveryWay) {
  for (bool utf8 : {false, true}) {
    const std::string clean = peer_encode(kMessages, utf8);
    std::istringstream variants(peer("mutate " + std::to_string(utf8 ? 31 : 37) + " 240", kMessages, utf8));
    std::vector<std::string> mutated;
    for (std::string line; std::getline(variants, line);) mutated.push_back(unhex(line));
    ASSERT_EQ(mutated.size(), 240u);
    std::mt19937 rng(utf8 ? 5 : 6);
    int cases = 0;
    for (size_t at = 0; at < mutated.size(); at += 3, ++cases) {
      // Mutated messages among clean ones, sometimes cut short at the end.
      std::string input = mutated[at] + clean.substr(0, rng() % clean.size()) + mutated[at + 1] + clean +
                          mutated[at + 2];
      if (rng() % 4 == 0) input.resize(rng() % input.size());
      std::vector<std::string> first;
      std::string first_fatal;
      for (int way = 0; way < 4; ++way) {
        restart();
        DsSetUTF8Mode(utf8);
        Process& p = process(5);
        AlStream* pipe_input = ds_instream;
        Device device{input, 0, std::mt19937(static_cast<uint32_t>(cases * 4 + way)), way == 3 ? 3 : 40};
        const intptr_t handle = reinterpret_cast<intptr_t>(&device);
        // A memory stream; an unbuffered stream; a buffered one of a
        // random size fed in long pieces, and one fed in short pieces.
        ds_instream = way == 0   ? sopenFixedByteArray(input.data(), static_cast<int32_t>(input.size()), "r")
                      : way == 1 ? screate_remote(handle, "r", 0, 0, device_read, nullptr, device_seek, device_close,
                                                  nullptr)
                                 : screate_remote(handle, "r", 0, 1 + static_cast<int>(rng() % 64), device_read,
                                                  nullptr, device_seek, device_close, nullptr);
        ASSERT_NE(ds_instream, nullptr);
        std::vector<std::string> lines = Reader(p).read_all(reports());
        sclose(ds_instream);
        ds_instream = pipe_input;
        if (way == 0) {
          first = lines;
          first_fatal = last_fatal();
          continue;
        }
        ASSERT_EQ(lines, first) << "way " << way << (utf8 ? " UTF-8" : " byte mode") << " input " << hex(input);
        EXPECT_EQ(last_fatal(), first_fatal);
      }
    }
    EXPECT_EQ(cases, 80);
  }
}

}  // namespace ds_read_ways_test
