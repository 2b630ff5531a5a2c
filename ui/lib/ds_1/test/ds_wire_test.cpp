// Requests, syncs, markers, attribute encodings in both text modes, the
// string pool, events and replies, against the test display server's codec.
#include <unistd.h>

#include <utility>

#include "ds_fixture.h"

namespace dstest {
namespace {

// sent_request sends the pending request and returns the bytes sent so far. sent() does not empty
// that record, so a test that looks at one request among several calls clear_sent() first.
struct DsWireTest : DsTest {
  std::string sent_request() {
    DsSendRequest();
    return sent();
  }
};

// The bytes are one request of 32 attributes, without `refused`.
void expect_one_request_of_32(const std::string& bytes, const char* refused) {
  std::vector<std::string> records = peer_decode(bytes, false);
  // A fatal assertion leaves just this helper, and the calling test goes on. It is needed here
  // because the lines below index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"count\": 32"), std::string::npos);
  EXPECT_EQ(records[0].find(refused), std::string::npos);
}

TEST_F(DsWireTest, RequestAndSyncBytes) {
  DsSetRequest(CreateObject, 7, 11);
  EXPECT_EQ(DsSetAttribute(DsNx, 5), 1);
  DsSendRequest();
  // The header takes 18 bytes: marker 9aea, class 0001, request 0017 (23, CreateObject), process
  // 7, object 11 and the attribute count 1. Then comes the attribute, id 0003 and the 32-bit value
  // 5, which makes 24 bytes.
  EXPECT_EQ(hex(sent()), "9aea00010017000000070000000b00000001000300000005");
  // Sending ends the request, and -1 stands for no request pending. Attributes set from here on
  // are refused until the next DsSetRequest.
  EXPECT_EQ(DsGetRequestType(), -1);
  clear_sent();
  EXPECT_FALSE(DsSendSync(0));  // nothing pending: false at once
  EXPECT_EQ(hex(sent()), "9aea0007");
}

TEST_F(DsWireTest, TheThirtyThirdAttributeIsRefused) {
  DsSetRequest(PrintString, 1, 2);
  int32_t ids[33];
  int n = 0;
  // The ids must differ, or the duplicate warning would mix with the report under test. The loop
  // has no upper bound on id and relies on the table holding at least 33 attributes of the long
  // type.
  for (int id = 1; n < 33; ++id)
    if (ds_attribute_type(id) == DS_TYPE_LONG) ids[n++] = id;
  // DsSetAttribute returns the number of attributes now in the request, so the k-th call gives k +
  // 1, up to 32.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(DsSetAttribute(ids[k], k), k + 1);
  clear_reports();
  // The refused attribute leaves the count at 32. Its value 99 lies outside the 0 to 31 used
  // above, so finding 99 in the decoded request would prove that it had slipped in.
  EXPECT_EQ(DsSetAttribute(ids[32], 99), 32);
  EXPECT_TRUE(reported("Internal error\n"));
  expect_one_request_of_32(sent_request(), "\"value\": 99");

  clear_reports();
  // The request above has been sent, so this attribute has nothing to go into.
  DsSetAttribute(DsNx, 1);  // no request pending: nothing added
  EXPECT_TRUE(reported("Request type not set\n"));
  DsSetRequest(PrintString, 1, 2);
  DsSetAttribute(DsNx, 1);
  clear_reports();
  EXPECT_EQ(DsSetAttribute(DsNx, 2), 2);  // a duplicate is reported and kept
  // Exactly one report is expected: the duplicate gives its warning and no further error, and the
  // count of 2 shows that it took a slot of its own.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].text, "Attribute DsNx is already set\n");
  EXPECT_EQ(reports()[0].severity, DS_SEVERITY_WARNING);
  // An argument list has no wire form. The count stays at 2, and the report names the data type by
  // its number, 9.
  EXPECT_EQ(DsSetAttribute(DsNargList, nullptr, 0), 2);  // not transferable
  EXPECT_TRUE(reported("Unknown data type : 9\n"));
}

// The same rules with every id a constant in one straight line after
// DsSetRequest, as callers write them: the compiler then knows the fields
// the inline forms check, and the checks must still hold.
TEST_F(DsWireTest, ConstantIdsInAStraightLineKeepTheRules) {
  // 33 int and long attributes.
  static constexpr int kIds[33] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 16, 17, 18, 19, 20,
                                   21, 23, 24, 25, 26, 27, 29, 30, 31, 32, 34, 35, 36, 38, 39, 41};
  // The ids are written out by hand, so they are first checked against the table. Id 11 is missing
  // from the list because it is DsNstring, a text.
  for (int id : kIds) ASSERT_TRUE(ds_attribute_type(id) == DS_TYPE_INT || ds_attribute_type(id) == DS_TYPE_LONG);
  DsSetRequest(PrintString, 1, 2);
  // The counts are stored and checked afterwards, since a check between two calls would break up
  // the straight line under test.
  int counts[33];
  // The fold over the comma operator expands to 33 separate calls, run in order, each with its id
  // as a constant; a plain loop would pass a variable id. Values are 100 + k, so the last one
  // accepted is 131 (k = 31) and the refused one is 132 (k = 32).
  [&]<size_t... k>(std::index_sequence<k...>) {
    ((counts[k] = DsSetAttribute(kIds[k], static_cast<int32_t>(k) + 100)), ...);
  }(std::make_index_sequence<33>());
  for (int k = 0; k < 32; ++k) EXPECT_EQ(counts[k], k + 1);
  EXPECT_EQ(counts[32], 32);
  EXPECT_TRUE(reported("Internal error\n"));
  const std::string bytes = sent_request();
  expect_one_request_of_32(bytes, "\"value\": 132");
  // The 32nd attribute must be there, or a limit that came one too early would go unnoticed.
  EXPECT_NE(peer_decode(bytes, false).at(0).find("\"value\": 131"), std::string::npos);

  // Duplicates of an int and of a text: reported, and each sent twice.
  clear_sent();
  clear_reports();
  DsSetRequest(PrintString, 7, 11);
  DsSetAttribute(DsNx, 12);
  DsSetAttribute(DsNstring, "ab");
  // The results are kept in variables for the same reason as above: the four calls follow each
  // other with no check in between.
  const int after_int = DsSetAttribute(DsNx, 13);
  const int after_text = DsSetAttribute(DsNstring, "cd");
  EXPECT_EQ(after_int, 3);
  EXPECT_EQ(after_text, 4);
  EXPECT_TRUE(reported("Attribute DsNx is already set\n"));
  EXPECT_TRUE(reported("Attribute DsNstring is already set\n"));
  DsSendRequest();
  // The count is 4 and the attributes go out in the order they were set, both values of each
  // duplicate included. In byte mode a text is its bytes and a zero, with no length before it:
  // 000b, then 61 62 00.
  EXPECT_EQ(hex(sent()),
            "9aea0001000d000000070000000b00000004"
            "00030000000c"
            "000b616200"
            "00030000000d"
            "000b636400");

  // Sent, the request is no longer pending: nothing is added, and the next
  // request has none of it.
  clear_sent();
  clear_reports();
  DsSetAttribute(DsNy, 1);
  DsSetAttribute(DsNstring, "x");
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[0].text, "Request type not set\n");
  EXPECT_EQ(reports()[1].text, "Request type not set\n");
  DsSetRequest(PrintString, 7, 11);
  DsSendRequest();
  // The new request carries the same process and object but a count of 0, so neither the four
  // attributes sent before nor the two refused ones were left behind in the slots.
  EXPECT_EQ(hex(sent()), "9aea0001000d000000070000000b00000000");
}

// A stray 9A or EA is no marker; the pair is.
TEST_F(DsWireTest, MarkerNeedsBothBytes) {
  // The hard input is "9a 9a ea": when the second byte is not EA it must be looked at again as a
  // possible first byte. A search that dropped both bytes would miss the marker that starts at the
  // second 9a.
  struct Case {
    const char* input;
    bool found;
    int message_class;
  } cases[] = {
      {"00 9a 11 00 07", false, 0},
      {"41 ea 00 07", false, 0},
      {"9a 00 07", false, 0},
      {"01 02 03 9a ea 00 07", true, 7},
      {"9a 9a ea 00 03", true, 3},
      {"ea 9a 41 9a ea 00 05", true, 5},
  };
  for (const Case& c : cases) {
    restart();
    feed(unhex(c.input));
    // Closing the input gives the search an end to run into in the cases that hold no marker.
    close_input();
    bool found = DsReadMessageNumber();
    EXPECT_EQ(found, c.found) << c.input;
    // The class is the 16-bit number right after the marker, so it can be read only once a marker
    // has been found.
    if (found) {
      EXPECT_EQ(DsReadMessageClass(), c.message_class) << c.input;
    }
  }
}

// Every data type in both modes: our request decoded by the server.
TEST_F(DsWireTest, RequestsDecodeAtTheServerInBothModes) {
  for (bool utf8 : {false, true}) {
    // Nothing is restarted between the two modes, so the bytes of the first round have to be
    // cleared by hand.
    clear_sent();
    DsSetUTF8Mode(utf8);
    // The zero in the middle shows that a block goes by its given count of 3 and does not end at
    // the first zero byte.
    const char block[] = {'a', 0, 'b'};
    int16_t shorts[] = {-2, 300};
    int32_t longs[] = {-70000, 5};
    int32_t points[] = {1, 2, 3, 4};
    // One buffer holds two texts, each ended by a zero. The size passed below is sizeof - 1, which
    // is 10: it leaves out the terminator added by the compiler but keeps the zero between the
    // texts.
    const char labels[] = "eins\0zwei\xe4";
    DsSetRequest(ChangeObject, 3, 4);
    DsSetAttribute(DsNx, -1);
    DsSetAttribute(DsNforeground, 0x12345678);
    // The literal is split because a hex escape takes every hex digit that follows, and the "e"
    // would become part of \xdf.
    DsSetAttribute(DsNtitle, "Gr\xfc\xdf" "e");
    DsSetAttribute(DsNname, nullptr);
    DsSetAttribute(DsNdata, block, 3);
    DsSetAttribute(DsNshortArray, shorts, 2);
    DsSetAttribute(DsNlongArray, longs, 2);
    DsSetAttribute(DsNpointArray, points, 4);
    DsSetAttribute(DsNlabelText, labels, sizeof labels - 1);
    DsSetAttribute(DsNfieldData, "\xe4", 1);
    // A negative count must be taken as zero before anything is written: turned into an unsigned
    // length, it would announce a huge array.
    DsSetAttribute(DsNgeometry, shorts, -3);
    DsSendRequest();
    std::string bytes = sent();
    std::vector<std::string> r = peer_decode(bytes, utf8);
    ASSERT_EQ(r.size(), 1u) << hex(bytes);
    const std::string& m = r[0];
    EXPECT_NE(m.find("\"type\": \"ChangeObject\""), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNx\", \"value\": -1"), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNforeground\", \"value\": 305419896"), std::string::npos) << m;
    // The internal text is one byte a character, while the server shows characters: fc and df come
    // back as u00fc and u00df in both modes.
    EXPECT_NE(m.find("\"name\": \"DsNtitle\", \"value\": \"Gr\\u00fc\\u00dfe\""), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNname\", \"value\": \"\""), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNdata\", \"value\": {\"hex\": \"610062\"}"), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNshortArray\", \"value\": [-2, 300]"), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNlongArray\", \"value\": [-70000, 5]"), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNpointArray\", \"value\": [1, 2, 3, 4]"), std::string::npos) << m;
    EXPECT_NE(m.find("\"name\": \"DsNgeometry\", \"value\": []"), std::string::npos) << m;
    if (utf8) {
      EXPECT_NE(m.find("\"name\": \"DsNlabelText\", \"value\": [\"eins\", \"zwei\\u00e4\"]"), std::string::npos) << m;
      EXPECT_NE(m.find("\"name\": \"DsNfieldData\", \"value\": \"\\u00e4\""), std::string::npos) << m;
      // A null text is a zero u16; the field data is UCS-2, low byte first.
      EXPECT_NE(hex(bytes).find("000e0000"), std::string::npos);
      // Id 0147, a length of 2 and then e4 00: the length counts the bytes after conversion, not
      // the one character that was passed in.
      EXPECT_NE(hex(bytes).find("014700000002e400"), std::string::npos);
    } else {
      EXPECT_NE(hex(bytes).find("000e00"), std::string::npos);
      // In byte mode the same character goes unconverted: id 0147, length 1, byte e4.
      EXPECT_NE(hex(bytes).find("01470000000" "1e4"), std::string::npos);
    }
    // A short array of count -3 goes as count 0 and no elements.
    EXPECT_NE(hex(bytes).find("002e00000000"), std::string::npos);
  }
}

// The request type decides the form of DsNdata. In the ChangeObject of the test above it goes out
// as raw bytes in both modes; in a PrintPrimitive in UTF-8 mode each character becomes two bytes.
TEST_F(DsWireTest, PrintPrimitiveDataIsUcs2OnlyInUtf8Mode) {
  for (bool utf8 : {false, true}) {
    clear_sent();
    DsSetUTF8Mode(utf8);
    DsSetRequest(PrintPrimitive, 1, 1);
    DsSetAttribute(DsNdata, "ab", 2);
    DsSendRequest();
    // 36 hex digits are the 18 header bytes. In UTF-8 mode "ab" follows as length 4 and 61 00 62
    // 00, in byte mode as length 2 and 61 62.
    EXPECT_EQ(hex(sent()).substr(36), utf8 ? "0021000000046100620" "0" : "002100000002" "6162") << utf8;
  }
}

// Replies from the server read back into the process's slot, both modes.
TEST_F(DsWireTest, RepliesFromTheServerInBothModes) {
  for (bool utf8 : {false, true}) {
    restart();
    DsSetUTF8Mode(utf8);
    feed(peer_encode(
        R"({"class": 3, "type": "GetObject", "process": 0, "object": 9, "attrs": [["DsNx", -5], ["DsNflags", 2147483647], )"
        R"(["DsNtitle", "Gr\u00fc\u00dfe"], ["DsNdata", {"hex": "00ff10"}], ["DsNshortArray", [-1, 65]], )"
        R"(["DsNlongArray", [-2147483648]], ["DsNpointArray", [7, 8]], ["DsNstringArray", ["a\u00e4", "", "b"]], )"
        R"(["DsNfieldData", "x\u00e4"]]})"
        "\n",
        utf8));
    EXPECT_EQ(DsNextReply(0), 1);
    DsReply* r = DsGetReply(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, GetObject);
    EXPECT_EQ(r->object, 9);
    EXPECT_EQ(r->count, 9);
    int32_t v;
    void* d;
    EXPECT_EQ(DsGetAttribute(0, DsNx, &v, &d), 1);
    EXPECT_EQ(v, -5);
    DsGetAttribute(0, DsNflags, &v, &d);
    EXPECT_EQ(v, 2147483647);
    DsGetAttribute(0, DsNtitle, &v, &d);
    // The text is stored in the one-byte internal form whatever the wire carried, so both modes
    // expect the same bytes.
    EXPECT_STREQ(static_cast<char*>(d), "Gr\xfc\xdf" "e");
    DsGetAttribute(0, DsNdata, &v, &d);
    // The block begins with a zero byte, so it is compared by length; as a C string it would look
    // empty.
    EXPECT_EQ(std::string(static_cast<char*>(d), 3), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(DsGetAttributeSize(0, DsNdata), 3);
    DsGetAttribute(0, DsNshortArray, &v, &d);
    EXPECT_EQ(static_cast<int16_t*>(d)[0], -1);
    EXPECT_EQ(static_cast<int16_t*>(d)[1], 65);
    DsGetAttribute(0, DsNlongArray, &v, &d);
    EXPECT_EQ(static_cast<int32_t*>(d)[0], INT32_MIN);
    // The size of an array counts its elements, not its bytes: two numbers give 2, although they
    // take 8 bytes.
    EXPECT_EQ(DsGetAttributeSize(0, DsNpointArray), 2);
    DsGetAttribute(0, DsNstringArray, &v, &d);
    // The array is stored as its texts one after the other, each with its zero: 3 bytes for the
    // first, 1 for the empty one and 2 for "b", which makes 6. In UTF-8 mode the size is checked
    // as well, since it has to be the size after conversion and not that on the wire.
    if (utf8) {
      EXPECT_EQ(DsGetAttributeSize(0, DsNstringArray), 6);
      EXPECT_EQ(std::string(static_cast<char*>(d), 6), std::string("a\xe4\0\0b\0", 6));
    } else {
      EXPECT_EQ(std::string(static_cast<char*>(d), 6), std::string("a\xe4\0\0b\0", 6));
    }
    DsGetAttribute(0, DsNfieldData, &v, &d);
    EXPECT_STREQ(static_cast<char*>(d), "x\xe4");
    EXPECT_EQ(DsGetAttribute(0, DsNy, &v, &d), 0);  // absent: 0 and 0 stored
    EXPECT_EQ(v, 0);
    EXPECT_EQ(fatal_count(), 0);
  }
}

// Short texts share the two pool buffers; longer ones and a third get their
// own; a byte-mode text past 4095 bytes is cut and the stream stays in step.
TEST_F(DsWireTest, StringPoolAndLongTexts) {
  // 127 and 128 lie on either side of the longest text that a pool buffer takes.
  std::string t127(127, 'a'), t128(128, 'b'), t5000(5000, 'c');
  feed(peer_encode(std::string(R"({"class": 3, "type": 25, "attrs": [["DsNtitle", ")") + t127 +
                       R"("], ["DsNname", "x"], ["DsNstring", "y"], ["DsNmnemonic", ")" + t128 +
                       R"("], ["DsNdirectory", ")" + t5000 + R"("], ["DsNx", 77]]})" "\n",
                   false));
  ASSERT_EQ(DsNextReply(0), 1);
  DsReply* r = DsGetReply(0);
  ASSERT_EQ(r->count, 6);
  struct Row {
    int slot;
    int32_t size;
    int owned;
  } rows[] = {{0, 127, 0}, {1, 1, 0}, {2, 1, 1}, {3, 128, 1}, {4, 4095, 1}};
  // Slots 0 and 1 take the two pool buffers. Slot 2 is short enough but comes third, slot 3 is one
  // byte too long, and slot 4 is cut from 5000 to 4095, so these three own their memory.
  for (const Row& row : rows) {
    EXPECT_EQ(r->slots[row.slot].size, row.size) << row.slot;
    EXPECT_EQ(r->slots[row.slot].owned, row.owned) << row.slot;
  }
  EXPECT_EQ(r->slots[0].data, r->pool.buffers[0]);
  EXPECT_EQ(std::string(static_cast<char*>(r->slots[4].data)), std::string(4095, 'c'));
  // The 905 bytes cut from the text still have to be read off the stream. Left there, the first
  // two of them would be taken for the next attribute's id, and DsNx would not arrive.
  EXPECT_EQ(r->slots[5].id, DsNx);
  EXPECT_EQ(r->slots[5].value, 77);
}

TEST_F(DsWireTest, Utf8TextPastTheBufferIsCutAtAWholeCharacter) {
  DsSetUTF8Mode(true);
  // 4094 ASCII bytes and then characters of two internal bytes or more.
  std::string text(4094, 'q');
  // The double backslash leaves a JSON escape for the test server to decode; the characters do not
  // appear as bytes in this source.
  text += "\\u20ac\\u20ac";
  feed(peer_encode(R"({"class": 3, "type": 25, "attrs": [["DsNtitle", ")" + text + R"("], ["DsNx", 1]]})" "\n", true));
  ASSERT_EQ(DsNextReply(0), 1);
  DsReply* r = DsGetReply(0);
  ASSERT_EQ(r->count, 2);
  // After 4094 letters one byte is left below the limit of 4095. A character of two bytes does not
  // fit and is dropped whole, which leaves 4094; half of it must not be stored. The range also
  // admits 4095, for a character that takes a single byte.
  EXPECT_LE(r->slots[0].size, 4095);
  EXPECT_GE(r->slots[0].size, 4094);
  // The attribute after the cut text arrives, so the rest of that text was read off the stream.
  EXPECT_EQ(r->slots[1].value, 1);
}

TEST_F(DsWireTest, KeyPressEventsAndTheirWords) {
  struct Case {
    const char* what;
    std::string json;
    bool utf8;
    // Word 0 is the type, word 1 the target, and the values follow in the places that the event's
    // form gives them. A word expected as 99 is one that the reader must not touch, because the
    // event is filled with 99 beforehand.
    std::vector<std::pair<int, int32_t>> words;  // word, value
  } cases[] = {
      {"key press clears 4, 5, 7, 8", R"({"class": 4, "type": 4, "target": 3, "values": [11, 65, -2]})", false,
       {{0, 4}, {1, 3}, {2, 11}, {3, 65}, {4, 0}, {5, 0}, {6, -2}, {7, 0}, {8, 0}, {9, 99}}},
      {"key 0x9A0000E4 in UTF-8 mode", R"({"class": 4, "type": 4, "target": 3, "values": [1, -1711275804, 0]})", true,
       {{3, 0xE4}}},
      {"key 0x41 is left alone", R"({"class": 4, "type": 4, "target": 3, "values": [1, 65, 0]})", true, {{3, 65}}},
      {"enter notify keeps four 16-bit values", R"({"class": 4, "type": 10, "target": 1, "values": [5, -1, 2, -3, 4]})",
       false, {{2, 5}, {3, -1}, {4, 2}, {5, -3}, {6, 4}, {7, 99}}},
      {"menu select: u16 zero-extended", R"({"class": 4, "type": 7, "target": 1, "values": [5, 65535]})", false,
       {{3, 65535}, {4, 99}}},
      {"list box: 16-bit into the low half", R"({"class": 4, "type": 23, "target": 1, "values": [1, 2, 3, -1]})", false,
       {{4, 3}, {5, 0x0063FFFF}}},
  };
  for (const Case& c : cases) {
    restart();
    DsSetUTF8Mode(c.utf8);
    feed(peer_encode(c.json + "\n", false));
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), DS_CLASS_EVENT);
    DsEvent e;
    for (int w = 0; w < 11; ++w) ds_event_word(e, w) = 99;
    // The list box case is picked by the first letter of its name, so no other case may begin with
    // "l". Its word 5 starts as 0x00630000; the 16-bit value -1 fills the low half and leaves
    // 0x0063FFFF, which shows that the high half was not written.
    ds_event_word(e, 5) = c.what[0] == 'l' ? 0x00630000 : 99;
    ASSERT_TRUE(DsReadEvent(&e)) << c.what;
    // Only the listed words are compared, so a case may leave out those that it is not about.
    for (auto [word, value] : c.words) EXPECT_EQ(ds_event_word(e, word), value) << c.what << " word " << word;
  }
}

TEST_F(DsWireTest, GridCopyAndExtendedEvents) {
  feed(peer_encode(
      R"({"class": 10, "type": 29, "target": 2, "object": 8, "attrs": [["DsNrow", 4], ["DsNcolumn", 5], )"
      R"(["DsNcolWidth", [60, 1]], ["DsNrowHeight", [12]], ["DsNrange", [1, 2, 3, 4]], ["DsNselected", 1], ["DsNreason", 7]]})"
      "\n"
      R"({"class": 10, "type": 29, "target": 2, "object": 8, "attrs": [["DsNreason", 9]]})" "\n"
      R"({"class": 10, "type": 35, "target": 2, "object": 8, "count": 33, "attrs": [["DsNx", 1])"
      R"(, ["DsNy", 2], ["DsNwidth", 3], ["DsNheight", 4], ["DsNmapped", 5], ["DsNrow", 6], ["DsNcolumn", 7], ["DsNrows", 8], )"
      R"(["DsNcolumns", 9], ["DsNtype", 10], ["DsNmode", 11], ["DsNsize", 12], ["DsNiconic", 13], ["DsNdevice", 14], )"
      R"(["DsNxo", 15], ["DsNyo", 16], ["DsNxn", 17], ["DsNyn", 18], ["DsNboxX", 19], ["DsNboxY", 20], ["DsNangle", 21], )"
      R"(["DsNminl", 22], ["DsNmaxl", 23], ["DsNmaxbytes", 24], ["DsNsequence", 25], ["DsNcursorRow", 26], )"
      R"(["DsNcursorColumn", 27], ["DsNmarginLeft", 28], ["DsNmarginTop", 29], ["DsNmarginRight", 30], )"
      R"(["DsNmarginBottom", 31], ["DsNtopItem", 32], ["DsNtitle", "drop me"]]})" "\n"
      R"({"class": 7})" "\n",
      false));
  DsEvent e{};
  DsEventAttributes block{};
  ASSERT_TRUE(DsReadMessageNumber());
  ASSERT_EQ(DsReadMessageClass(), DS_CLASS_EXT_EVENT);
  ASSERT_TRUE(DsReadExtEvent(&e, &block));
  EXPECT_EQ(e.type, 29);
  EXPECT_EQ(e.target, 2);
  EXPECT_EQ(ds_event_word(e, 2), 8);
  // After type, target and object come row 4 and column 5, then the first element of each size
  // array, 60 and 12. The range 1, 2, 3, 4 lands with each pair swapped, as 2, 1, 4, 3.
  // DsNselected and DsNreason go to the two 16-bit fields.
  int32_t expect[11] = {29, 2, 8, 4, 5, 60, 12, 2, 1, 4, 3};
  for (int w = 0; w < 11; ++w) EXPECT_EQ(ds_event_word(e, w), expect[w]) << w;
  EXPECT_EQ(e.field[0], 1);
  EXPECT_EQ(e.field[1], 7);
  // Only the reason: only the second 16-bit field changes.
  ASSERT_TRUE(DsReadMessageNumber());
  ASSERT_EQ(DsReadMessageClass(), DS_CLASS_EXT_EVENT);
  // The event is passed in again without being cleared, as attributes that are missing from the
  // message leave their words as they were. A caller that wants zeros has to clear the event
  // first.
  ASSERT_TRUE(DsReadExtEvent(&e, &block));
  for (int w = 3; w < 11; ++w) EXPECT_EQ(ds_event_word(e, w), expect[w]) << w;
  EXPECT_EQ(e.field[0], 1);
  EXPECT_EQ(e.field[1], 9);
  // 33 attributes: type, target and object, an empty block, and the
  // stream in step for the sync after it.
  clear_reports();
  ASSERT_TRUE(DsReadMessageNumber());
  ASSERT_EQ(DsReadMessageClass(), DS_CLASS_EXT_EVENT);
  // The result is not looked at; the test is about what the event and the block hold afterwards.
  // The last attribute is a text, so getting past it means reading a value of variable length as
  // well.
  DsReadExtEvent(&e, &block);
  EXPECT_EQ(e.type, 35);
  EXPECT_EQ(block.count, 0);
  EXPECT_TRUE(reported("Too many attributes received "));
  ASSERT_TRUE(DsReadMessageNumber());
  EXPECT_EQ(DsReadMessageClass(), DS_CLASS_SYNC);
  DsCleanMessage(block.slots);
}

TEST_F(DsWireTest, NextReplyTakesTheStateAndReadsOnce) {
  // The state is set by hand, as if an earlier read had brought the reply. The first call takes it
  // without touching the input and resets it, so the second call has to read.
  process(0).reply.state = DS_REPLY_ARRIVED;
  EXPECT_EQ(DsNextReply(0), 1);
  EXPECT_EQ(read_input_calls(), 0);
  // With nothing there the answer is 0 after a single read: this call polls, whereas DsWaitReply
  // goes on reading.
  EXPECT_EQ(DsNextReply(0), 0);
  EXPECT_EQ(read_input_calls(), 1);
  // A reply error and a DLL message for a process that waits.
  process(6).flags = DS_PROC_WAIT_EVENT;
  feed(peer_encode(R"({"class": 5, "type": 25, "process": 6})" "\n", false));
  // A reply error also ends the waiting: the flag has to go, or the process would still count as
  // waiting after its answer had come.
  EXPECT_EQ(DsNextReply(6), -1);
  EXPECT_EQ(process(6).flags & DS_PROC_WAIT_EVENT, 0u);
  // The raw string has the delimiter j because the function call's closing parenthesis is followed
  // by a quote, which would end a plain raw string.
  feed(peer_encode(R"j({"class": 9, "type": 40, "process": 6, "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "f(1)"], ["DsNmode", 3]]})j" "\n", false));
  EXPECT_EQ(DsNextReply(6), 1);
  clear_reports();
  // A result of -1 can mean a reply error or an unknown process; the report tells the two apart.
  EXPECT_EQ(DsNextReply(12), -1);
  EXPECT_TRUE(reported("Unknown process 12\n"));
  // A reply for a process that is gone is read through and dropped.
  feed(peer_encode(R"({"class": 3, "type": 25, "process": 12, "attrs": [["DsNtitle", "t"]]})" "\n"
                   R"({"class": 3, "type": 25, "process": 6, "attrs": [["DsNx", 4]]})" "\n", false));
  // A single call gets past the message for process 12 and still finds the reply for process 6
  // behind it.
  EXPECT_EQ(DsNextReply(6), 1);
  int32_t v;
  EXPECT_EQ(DsGetAttribute(6, DsNx, &v, nullptr), 1);
  EXPECT_EQ(v, 4);
}

TEST_F(DsWireTest, DllMessageText) {
  feed(peer_encode(R"j({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "f(1)"], ["DsNmode", 3]]})j" "\n"
                   R"({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"]]})" "\n", false));
  char text[64] = "unchanged";
  ASSERT_TRUE(DsReadMessageNumber());
  ASSERT_EQ(DsReadMessageClass(), DS_CLASS_DLL);
  // The result is the value of DsNmode, and the text is the library name and the call joined by a
  // blank.
  EXPECT_EQ(DsReadDLL(text, sizeof text), 3);
  EXPECT_STREQ(text, "lib f(1)");
  ASSERT_TRUE(DsReadMessageNumber());
  ASSERT_EQ(DsReadMessageClass(), DS_CLASS_DLL);
  // The first message has overwritten the buffer, so it is filled again to show that the second
  // leaves it alone.
  strcpy(text, "unchanged");
  // Without DsNfunctionCall the message is incomplete: the result is 0, and the library name that
  // did arrive is not copied either.
  EXPECT_EQ(DsReadDLL(text, sizeof text), 0);
  EXPECT_STREQ(text, "unchanged");
}

// Reading what the Part makes fatal stops with the fatal handler; after
// it nothing more is sent.
TEST_F(DsWireTest, FatalReadsAndNothingSentAfter) {
  struct Case {
    std::string json;
    const char* fatal;
  } cases[] = {
      {R"({"class": 3, "type": 25, "attrs": [["DsNmenuData", {"hex": "0000000100000000"}]]})",
       "DsReadAttribute: no get on DsNmenuData supported"},
      {R"({"class": 3, "type": 25, "attrs": [["DsNcommandStrings", {"hex": "00"}]]})",
       "DsReadAttribute: no get on DsNcommandStrings supported"},
      {R"({"class": 3, "type": 25, "attrs": [["DsNtreeData", {"hex": ""}]]})",
       "DsReadAttribute: no get on DsNtreeData supported"},
      {R"({"class": 3, "type": 25, "attrs": [["DsNstringArray", {"hex": "00"}]]})",
       "DsReadUTF8StringArray: illegal data length"},
      {R"({"class": 3, "type": 25, "attrs": [["DsNtitle", {"raw": "0002c328"}]]})",
       "DsReadUTF8Text: VSSutf82vssmbs_n failed"},
  };
  for (const Case& c : cases) {
    // The abort flag outlasts the message that set it, so each case needs a fresh start to reach
    // its own fatal error with a count of 1.
    restart();
    // The last two cases need this mode, since their errors come from the UTF-8 readers. The raw
    // title there has length 2 and the bytes c3 28: c3 opens a two-byte character, but 28 cannot
    // continue one, so the conversion fails.
    DsSetUTF8Mode(true);
    feed(peer_encode(c.json + "\n", true));
    DsNextReply(0);
    EXPECT_EQ(fatal_count(), 1) << c.fatal;
    EXPECT_EQ(last_fatal(), c.fatal);
    EXPECT_EQ(ds_aborted, 1);
    DsSetRequest(CloseServer, 0, 0);
    DsSendRequest();
    // The request is accepted without a crash but leaves no bytes at all, not even a header.
    EXPECT_EQ(sent(), "");
  }
}

// The start-up data's password never shows in the transcript.
TEST_F(DsWireTest, TranscriptMasksThePassword) {
  // The length is given because the data holds zeros, at the first of which a plain string would
  // end. The number in each entry counts the value with its zero: "e" has 2. The 44 bytes include
  // the literal's own terminator.
  std::string byte_data = std::string("lang,2,e\0user,5,kelo\0passwd,7,s3cr3t\0<END>,", 44);
  DsSetRequest(InitServer, 0, 0);
  DsSetAttribute(DsNdata, byte_data.data(), static_cast<int32_t>(byte_data.size()));
  DsSendRequest();
  std::vector<std::string> r = peer_decode(sent(), false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].find("s3cr3t"), std::string::npos) << r[0];
  // The transcript shows blocks as hex elsewhere, so the password must be missing in that form
  // too.
  EXPECT_EQ(r[0].find(hex("s3cr3t")), std::string::npos) << r[0];
  // The user entry must be readable; otherwise a transcript that left out the whole block would
  // pass the two checks above.
  EXPECT_NE(r[0].find("[\"user\", \"kelo\"]"), std::string::npos) << r[0];

  clear_sent();
  DsSetUTF8Mode(true);
  std::string utf8_data = std::string("lang=e\0passwd=s3cr3t\0", 21);
  DsSetRequest(InitServer, 0, 0);
  // In UTF-8 mode the start-up data travels as a string array of key=value texts, so the masking
  // has to work on this second form as well.
  DsSetAttribute(DsNstringArray, utf8_data.data(), static_cast<int32_t>(utf8_data.size()));
  DsSendRequest();
  r = peer_decode(sent(), true);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].find("s3cr3t"), std::string::npos) << r[0];
  EXPECT_EQ(r[0].find(hex("s3cr3t")), std::string::npos) << r[0];
  EXPECT_NE(r[0].find("passwd=******"), std::string::npos) << r[0];
}

TEST_F(DsWireTest, AutoFlushAndOutputRunningShort) {
  const int in = output_to_pipe();
  ASSERT_GE(in, 0);
  DsSetRequest(PrintString, 1, 1);
  DsSetAttribute(DsNx, 1);
  DsSendRequest();
  // The request stays in the output buffer, and its 24 bytes come out together with the next one
  // below.
  EXPECT_EQ(readable(in), "");  // fits: stays in the buffer
  std::string big(10000, 'z');
  DsSetRequest(PrintString, 1, 1);
  DsSetAttribute(DsNstring, big.c_str());
  DsSendRequest();
  EXPECT_FALSE(DsWriteHasFlushed());
  // The sum is the waiting request of 24 bytes, then a header of 18, an id of 2 and the text of
  // 10000 with its zero. Getting the full 10045 shows that the tail of the large request was
  // flushed too, not just the part that overflowed the buffer.
  EXPECT_EQ(readable(in).size(), 24u + 18u + 2u + 10001u);  // with the first one  // ran short: flushed at its end
  // The call flips the setting and takes no value. From here a request goes out as soon as it is
  // complete, even one that would fit in the buffer.
  DsAutoFlushSwitch();
  DsSetRequest(PrintString, 1, 1);
  DsSetAttribute(DsNx, 1);
  DsSendRequest();
  EXPECT_EQ(readable(in).size(), 24u);
  // The second flip turns the setting off again, so it does not carry over into whatever runs
  // next.
  DsAutoFlushSwitch();
  close(in);
}

}  // namespace
}  // namespace dstest
