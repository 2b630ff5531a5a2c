// Requests are encoded as their attributes are set and sent in one copy, or
// written from their slots: random requests built both ways must give the
// same bytes, the same reports and traces and the same attribute counts,
// wherever the request starts in the output buffer, and a request that ran
// past the buffer's end is flushed either way. The cases mix every
// data type in both text modes, texts too long for the encoded room,
// duplicates, forms an attribute does not take, a 33rd attribute, a text
// mode switch inside a request, tracing, conversions that are fatal, and
// long arrays past the encoded room or given as 16-bit values, sent after
// the encoded bytes with attributes set after them or not.
#include <unistd.h>

#include <deque>
#include <random>
#include <vector>

#include "ds_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace ds_encoded_test {
namespace {

using namespace dstest;
using DsEncodedTest = DsTest;

// One attribute call of a case: which form, the id and the value.
struct Call {
  enum Form { VALUE, TEXT, DATA, WIDENED, MODE_SWITCH } form;
  int id;
  int32_t value;
  const char* text;  // TEXT (may be null)
  const void* data;  // DATA, WIDENED (16-bit values)
  int32_t size;
};

struct Case {
  int type;
  bool utf8;
  bool trace;
  int filler;  // bytes of an earlier request in the buffer (pipe output only)
  std::vector<Call> calls;
};

// What one way of sending gave.
struct Outcome {
  std::string bytes;
  std::string flushed;  // what reached the pipe before the closing flush
  std::vector<std::string> reports;
  std::string messages;
  std::vector<int> counts;
  int fatals;
  bool operator==(const Outcome&) const = default;
};

class Cases {
 public:
  explicit Cases(uint32_t seed) : random_(seed) {}

  Case next() {
    Case c;
    c.type = pick({PrintString, PrintPrimitive, ChangeObject, CreateObject});
    c.utf8 = chance(2);
    c.trace = chance(12);
    c.filler = chance(3) ? 0 : below(4096);
    const int n = chance(10) ? 30 + below(6) : below(12);
    for (int k = 0; k < n; ++k) c.calls.push_back(call(c));
    return c;
  }

 private:
  bool chance(int one_in) { return below(one_in) == 0; }
  int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  int pick(std::initializer_list<int> ids) { return ids.begin()[below(static_cast<int>(ids.size()))]; }

  // Text of n bytes, now and then with Latin-1 letters.
  const char* text(int n) {
    std::string t;
    for (int k = 0; k < n; ++k) t += chance(8) ? '\xE4' : static_cast<char>('a' + below(26));
    return keep(t).c_str();
  }
  const std::string& keep(std::string s) {
    kept_.push_back(std::move(s));
    return kept_.back();
  }

  Call call(const Case& c) {
    if (chance(40)) return {Call::MODE_SWITCH, 0, 0, nullptr, nullptr, 0};
    const int length = chance(10) ? 900 + below(400) : below(40);
    switch (below(9)) {
      case 0:
      case 1:
        return {Call::VALUE, pick({DsNx, DsNy, DsNforeground, DsNwidth, DsNheight}), static_cast<int32_t>(random_()),
                nullptr, nullptr, 0};
      case 2:
      case 3:
        return {Call::TEXT, pick({DsNstring, DsNtitle, DsNname}), 0, chance(10) ? nullptr : text(length), nullptr, 0};
      case 4: {
        // Blocks: plain, UCS-2 in UTF-8 mode, string arrays; negative
        // sizes go as 0.
        const int id = pick({DsNdata, DsNnativeData, DsNfieldData, DsNlabelText});
        const std::string& b = keep(std::string(text(length), static_cast<size_t>(length)) + '\0' + "xy");
        return {Call::DATA, id, 0, nullptr, b.data(), chance(10) ? -3 : static_cast<int32_t>(b.size())};
      }
      case 5:
      case 6: {
        const int id = pick({DsNshortArray, DsNlongArray, DsNpointArray, DsNobjectClassList});
        const int count = chance(8) ? 200 + below(300) : below(12);
        std::string values(static_cast<size_t>(count) * 4, '\0');
        for (char& v : values) v = static_cast<char>(random_());
        if (chance(3))
          return {Call::WIDENED, id, 0, nullptr, chance(12) ? nullptr : keep(values).data(), chance(12) ? -1 : count};
        return {Call::DATA, id, 0, nullptr, keep(values).data(), chance(12) ? -1 : count};
      }
      case 7:  // menu data with a version that is refused in UTF-8 mode
        return {Call::DATA, DsNmenuData, 0, nullptr, keep(std::string(12, '\x07')).data(), 12};
      default:  // a form the id does not take, or an id set again
        if (chance(2) && !c.calls.empty()) return c.calls[static_cast<size_t>(below(static_cast<int>(c.calls.size())))];
        return {Call::VALUE, DsNstring, 5, nullptr, nullptr, 0};
    }
  }

  std::mt19937 random_;
  std::deque<std::string> kept_;
};

class Runner : public DsEncodedTest {
 protected:
  // One case sent one way, into memory or (with a filler) through a pipe.
  Outcome run(const Case& c, bool encoding) {
    ds_set_request_encoding(encoding);
    ds_aborted = 0;
    ds_print_message = 0;
    DsSetUTF8Mode(c.utf8);
    clear_reports();
    clear_messages();
    const int fatals_before = fatal_count();
    int pipe_in = -1;
    if (c.filler > 0) {
      pipe_in = output_to_pipe();
      const std::string filler(static_cast<size_t>(c.filler), 'f');
      DsSetRequest(PrintString, 1, 2);
      DsSetAttribute(DsNstring, filler.c_str());
      DsSendRequest();
    } else {
      clear_sent();
    }
    ds_print_message = c.trace;
    Outcome o;
    DsSetRequest(c.type, 7, 40);
    bool utf8 = c.utf8;
    for (const Call& call : c.calls) {
      switch (call.form) {
        case Call::VALUE: o.counts.push_back(DsSetAttribute(call.id, call.value)); break;
        case Call::TEXT: o.counts.push_back(DsSetAttribute(call.id, call.text)); break;
        case Call::DATA: o.counts.push_back(DsSetAttribute(call.id, call.data, call.size)); break;
        case Call::WIDENED:
          o.counts.push_back(DsSetWidenedAttribute(call.id, static_cast<const int16_t*>(call.data), call.size));
          break;
        case Call::MODE_SWITCH: DsSetUTF8Mode(utf8 = !utf8); break;
      }
    }
    DsSendRequest();
    // A request already sent takes no attribute.
    o.counts.push_back(DsSetAttribute(DsNx, 1));
    ds_print_message = 0;
    if (pipe_in >= 0) {
      // A request that ran past the end of the buffer is flushed at once.
      o.flushed = readable(pipe_in);
      DsFlush();
      o.bytes = o.flushed + readable(pipe_in);
      close(pipe_in);
    } else {
      o.bytes = sent();
    }
    for (const Report& r : reports()) o.reports.push_back(r.keyword + ": " + r.text);
    o.messages = messages();
    o.fatals = fatal_count() - fatals_before;
    ds_set_request_encoding(true);
    return o;
  }
};

TEST_F(Runner, RandomRequestsGiveTheSameBytesEitherWay) {
  Cases cases(20261219);
  int encoded_whole = 0;
  for (int k = 0; k < 4000; ++k) {
    const Case c = cases.next();
    SCOPED_TRACE("case " + std::to_string(k));
    const Outcome encoded = run(c, true);
    // Went the encoded way (a traced request goes field by field however
    // it was built, and its bytes are then no longer the request's).
    const bool whole = ds_request.encoded >= 0 || ds_request.count == 0;
    const Outcome slots = run(c, false);
    ASSERT_EQ(hex(encoded.bytes), hex(slots.bytes));
    ASSERT_EQ(encoded.flushed.size(), slots.flushed.size());
    ASSERT_EQ(encoded.reports, slots.reports);
    ASSERT_EQ(encoded.messages, slots.messages);
    ASSERT_EQ(encoded.counts, slots.counts);
    ASSERT_EQ(encoded.fatals, slots.fatals);
    encoded_whole += whole;
  }
  // Enough of the cases went the encoded way for the comparison to mean
  // something.
  EXPECT_GT(encoded_whole, 300);
}

// The encoded way by hand: the head, then each attribute as the server
// reads it.
TEST_F(DsEncodedTest, EncodedRequestBytes) {
  const std::string expected = unhex(
      "9AEA 0001 000D 00000007 0000000B 00000004"
      "0003 0000000C  0004 00000003  000B 4F7264657234 00  0001 0000FF00");
  clear_sent();
  DsSetRequest(PrintString, 7, 11);
  DsSetAttribute(DsNx, 12);
  DsSetAttribute(DsNy, 3);
  DsSetAttribute(DsNstring, "Order4");
  DsSetAttribute(DsNforeground, 0x00FF00);
  EXPECT_EQ(ds_request.encoded, 6 + 6 + 9 + 6);
  DsSendRequest();
  EXPECT_EQ(hex(sent()), hex(expected));
}

}  // namespace
}  // namespace ds_encoded_test
