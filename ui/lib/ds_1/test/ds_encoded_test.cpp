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

// Requests begun with the output buffer nearly full: encoded in place
// while the buffer has room for 128 bytes of attributes and up to that
// room, else apart; one longer than the room left goes from its slots or
// through the stream. The same bytes every way.
TEST_F(Runner, RequestsBegunAtTheEndOfTheBufferGiveTheSameBytes) {
  // A filler request of n text bytes takes 21 + n of the 4,096 bytes; the
  // head and 15 bytes more are not room for attributes.
  const int edge = 4096 - 21 - (DS_REQUEST_HEAD_BYTES + 15) - DS_REQUEST_PLACE_MIN;
  const std::string short_text(60, 's'), long_text(400, 'l');
  for (int filler : {edge - 300, edge - 1, edge, edge + 1, edge + 90})
    for (const std::string* text : {&short_text, &long_text}) {
      SCOPED_TRACE("filler " + std::to_string(filler) + ", text " + std::to_string(text->size()));
      Case c{PrintString, false, false, filler, {}};
      c.calls.push_back({Call::VALUE, DsNx, 12, nullptr, nullptr, 0});
      c.calls.push_back({Call::TEXT, DsNstring, 0, text->c_str(), nullptr, 0});
      c.calls.push_back({Call::VALUE, DsNforeground, 0x00FF00, nullptr, nullptr, 0});
      const Outcome encoded = run(c, true);
      const Outcome slots = run(c, false);
      EXPECT_EQ(hex(encoded.bytes), hex(slots.bytes));
      EXPECT_EQ(encoded.flushed.size(), slots.flushed.size());
      EXPECT_EQ(encoded.reports, slots.reports);
    }
}

// A pipe's output, as the link's, with its buffer in hand (a stream makes
// it at its first write): a request without attributes has gone into it.
int output_in_hand() {
  const int pipe_in = output_to_pipe();
  DsSetRequest(CloseServer, 0, 0);
  DsSendRequest();
  return pipe_in;
}

// What may come between the attributes of a request placed in the output
// buffer (a pipe's, as the link's): the request still goes out whole, after
// whatever was written in between, with the same bytes as written from its
// slots.
TEST_F(DsEncodedTest, APlacedRequestSurvivesWhatComesBetweenItsAttributes) {
  const struct {
    const char* name;
    void (*between)();
  } cases[] = {
      {"nothing", [] {}},
      {"a flush", [] { DsFlush(); }},
      {"a sync", [] { DsSendSync(0); }},
      {"a text mode switch", [] {
         DsSetUTF8Mode(true);
         DsSetUTF8Mode(false);
       }},
      {"a duplicate", [] { DsSetAttribute(DsNx, 13); }},
      {"a data block", [] { DsSetAttribute(DsNdata, "block", 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes[2];
    for (bool encoding : {true, false}) {
      ds_set_request_encoding(encoding);
      const int pipe_in = output_in_hand();
      clear_reports();
      DsSetRequest(PrintString, 7, 11);
      EXPECT_NE(ds_request_attribute_bytes(), ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT);
      DsSetAttribute(DsNx, 12);
      DsSetAttribute(DsNstring, "Order 4711");
      c.between();
      DsSetAttribute(DsNforeground, 0x00FF00);
      DsSendRequest();
      DsFlush();
      bytes[encoding] = readable(pipe_in);
      close(pipe_in);
      EXPECT_TRUE(reports().empty() || std::string(c.name) == "a duplicate");
    }
    ds_set_request_encoding(true);
    EXPECT_EQ(hex(bytes[true]), hex(bytes[false]));
    const std::string request = unhex("9AEA 0001 000D 00000007 0000000B");
    EXPECT_NE(bytes[true].find(request), std::string::npos);
  }
}

// A request goes out once: a second send has nothing pending to send.
TEST_F(DsEncodedTest, ASecondSendSendsNothing) {
  clear_sent();
  DsSetRequest(PrintString, 7, 11);
  DsSetAttribute(DsNx, 12);
  DsSendRequest();
  const std::string once = sent();
  clear_reports();
  DsSendRequest();
  EXPECT_EQ(hex(sent()), hex(once));
  EXPECT_TRUE(reported("Request type not set\n"));
}

// Output written to the stream around this library while a request placed
// in its buffer is pending may have gone over the request's bytes: the
// request is dropped and reported, never sent with those bytes.
TEST_F(DsEncodedTest, OutputWrittenAroundTheLibraryDropsAPlacedRequest) {
  const int pipe_in = output_in_hand();
  DsSetRequest(PrintString, 7, 11);
  DsSetAttribute(DsNx, 12);
  DsSetAttribute(DsNstring, "Order 4711");
  swrite_blok("other bytes, longer than a head", 31, ds_outstream);
  clear_reports();
  DsSetAttribute(DsNforeground, 0x00FF00);
  DsSendRequest();
  DsFlush();
  EXPECT_EQ(readable(pipe_in), unhex("9AEA 0001 000A 00000000 00000000 00000000") + "other bytes, longer than a head");
  close(pipe_in);
  EXPECT_TRUE(reported("Internal error\n"));
  EXPECT_EQ(DsGetRequestType(), -1);
}

}  // namespace
}  // namespace ds_encoded_test
