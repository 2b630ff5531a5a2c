// The sync round trip with class-8 messages, the message trace, the block
// forms written in UTF-8 mode and the blocking reply wait.
#include <cstring>
#include <string>

#include "ds_fixture.h"

using namespace dstest;

namespace {

class DsSyncTest : public DsTest {};

std::string be32(int32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * k));
  return out;
}

std::string sent_after_header(const std::string& bytes) { return bytes.substr(18); }

}  // namespace

// A class-8 message inside the sync wait raises the run-time error in the
// current process and the wait goes on to the sync; with message printing
// on, the wait says that it saw one.
TEST_F(DsSyncTest, FatalMessageDuringSyncRaisesRunTimeError) {
  struct Case {
    const char* name;
    std::string input;
    int errors;
    const char* trace;
  } cases[] = {
      {"sync only", peer_encode(R"({"class": 7})" "\n", false), 0, "DsSendSync receives 0\n"},
      {"class 8 then sync",
       peer_encode(R"({"class": 8, "process": 3, "object": 9})" "\n" R"({"class": 7})" "\n", false), 1,
       "** DsReadMulFatalError received for process 3, object 9 **\n** Request Error **\nDsSendSync receives 1\n"},
      {"reply, class 8 twice, sync",
       peer_encode(R"({"class": 3, "type": 25, "process": 0, "attrs": [["DsNx", 1]]})" "\n"
                   R"({"class": 8, "process": 3})" "\n" R"({"class": 8, "process": 4})" "\n"
                   R"({"class": 7})" "\n",
                   false),
       2,
       "** Request GetObject received for process 0,object 0\n** reply type GetObject, object 0 **\n"
       "  attribute                 DsNx : (int)\t=1\n"
       "** DsReadMulFatalError received for process 3, object 0 **\n** Request Error **\n"
       "** DsReadMulFatalError received for process 4, object 0 **\n** Request Error **\nDsSendSync receives 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    ds_print_message = 1;
    feed(c.input);
    EXPECT_TRUE(DsSendSync(-1));
    int errors = 0;
    for (const Report& r : reports())
      if (r.keyword == "run_time_error" && r.text == "process terminated by display server") ++errors;
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(messages(), c.trace);
    EXPECT_EQ(hex(sent()), "9aea0007");
  }
  // A sync that never comes: the wait with a limit gives false.
  restart();
  feed(peer_encode(R"({"class": 8, "process": 3})" "\n", false));
  EXPECT_FALSE(DsSendSync(0));
  // The server hangs up during an unlimited wait: false, no endless loop.
  restart();
  feed(peer_encode(R"({"class": 8, "process": 3})" "\n", false));
  close_input();
  EXPECT_FALSE(DsSendSync(-1));
}

// Synchronised mode: every request is followed by a sync on the wire and
// waits for the answer.
TEST_F(DsSyncTest, SynchronisedModeSendsSyncAfterEachRequest) {
  feed(peer_encode(R"({"class": 7})" "\n", false));
  DsSynchronize(1);
  DsSetRequest(CreateObject, 7, 11);
  DsSetAttribute(DsNx, 5);
  DsSendRequest();
  EXPECT_EQ(hex(sent()), "9aea0001" "0017" "00000007" "0000000b" "00000001" "0003" "00000005" "9aea0007");
  EXPECT_FALSE(DsSomeThingInStreamBuffer());
}

TEST_F(DsSyncTest, MessageTraceOfRequestsAndAttributes) {
  ds_print_message = 1;
  DsSynchronize(1);
  DsSynchronize(0);
  EXPECT_EQ(messages(), "Synchronize on\nSynchronize off\n");
  clear_messages();
  const char block[] = {'a', 1, 'b'};
  int16_t shorts[] = {-2, 300};
  int32_t longs[] = {-7, 8};
  DsSetRequest(ChangeObject, 3, 4);
  DsSetAttribute(DsNx, -1);
  DsSetAttribute(DsNobjectType, DsCfield);
  DsSetAttribute(DsNtitle, "a\tb");
  DsSetAttribute(DsNdata, block, 3);
  DsSetAttribute(DsNshortArray, shorts, 2);
  DsSetAttribute(DsNlongArray, longs, 2);
  std::string big(200, 'x');
  DsSetAttribute(DsNdata, big.data(), 200);
  DsSendRequest();
  std::string expected = "** Request ChangeObject send to process 3,object 4\n";
  auto line = [](const char* name) {
    char head[64];
    snprintf(head, sizeof head, "  attribute %20s : ", name);
    return std::string(head);
  };
  expected += line("DsNx") + "(int)\t=-1\n";
  expected += line("DsNobjectType") + "(enum)\t=DsCfield\n";
  expected += line("DsNtitle") + "(char *)(3)=\"a<9>b\"\n";
  expected += line("DsNdata") + "(void *)(3)=\"a<1>b\"\n";
  expected += line("DsNshortArray") + "(short *)=\"<-2><300>\"\n";
  expected += line("DsNlongArray") + "(long *)=\"<-7><8>\"\n";
  expected += line("DsNdata") + "(void *) : size=200\n";
  EXPECT_EQ(messages(), expected);
}

// Menu data prints its items for versions 1 and 2; another version and an
// item past the block say so.
TEST_F(DsSyncTest, MenuDataTrace) {
  auto v1_item = [](int level, int id, const char* name, int flags) {
    return be32(level) + be32(id) + std::string(name) + std::string(1, '\0') + be32(flags);
  };
  std::string v1 = be32(1) + be32(2) + v1_item(1, 10, "Datei", 3) + v1_item(2, 11, "Ende", 0);
  std::string v2 = be32(2) + be32(1) + std::string("\x01\x00\x0c", 3) + "Neu" + std::string(1, '\0') + "\x05";
  std::string v9 = be32(9) + be32(0);
  std::string cut = be32(1) + be32(2) + v1_item(1, 10, "Datei", 3) + be32(1);
  auto head = std::string("  attribute ") + std::string(20 - strlen("DsNmenuData"), ' ') + "DsNmenuData : ";
  struct Case {
    std::string data, trace;
  } cases[] = {
      {v1, "\tVersion=1, Count=2\n\t\tLevel=01, Id=000010, Flags=03, Name=Datei\n"
           "\t\tLevel=02, Id=000011, Flags=00, Name=Ende\n"},
      {v2, "\tVersion=2, Count=1\n\t\tLevel=01, Id=000012, Flags=05, Name=Neu\n"},
      {v9, "\tVersion=9, Count=0\n\tUnsuported version\n"},
      {cut, "\tVersion=1, Count=2\n\t\tLevel=01, Id=000010, Flags=03, Name=Datei\n\n\tBuffer too small!\n"},
  };
  for (const Case& c : cases) {
    clear_messages();
    ds_print_message = 1;
    DsSetRequest(CreateObject, 1, 1);
    ds_print_message = 0;
    DsSetAttribute(DsNmenuData, c.data.data(), static_cast<int32_t>(c.data.size()));
    ds_print_message = 1;
    DsSendRequest();
    ds_print_message = 0;
    EXPECT_EQ(messages(), "** Request CreateObject send to process 1,object 1\n" + head + c.trace);
  }
}

// In UTF-8 mode menu data, command strings and tree data carry their texts
// as u16 length and UTF-8 bytes; the test server reads them back.
TEST_F(DsSyncTest, BlockFormsWrittenInUtf8Mode) {
  DsSetUTF8Mode(true);
  std::string menu = be32(1) + be32(2) + be32(1) + be32(10) + "D\xe4tei" + std::string(1, '\0') + be32(3) +
                     be32(2) + be32(11) + "Ende" + std::string(1, '\0') + be32(0);
  std::string menu3 = be32(3) + be32(1) + std::string("\x01\x00\x0c", 3) + "\xfc" + std::string(1, '\0') +
                      std::string("\x01\x02\x03\x04\x05", 5);
  std::string commands = be32(1) + be32(1) + std::string("\x00\x00\x00\x07", 4) + "\xf6" "ffnen" +
                         std::string(1, '\0') + "open" + std::string(1, '\0');
  std::string nodes(18, '\x11');
  std::string tree = be32(1) + be32(1) + be32(1) + nodes + "\x01" + "Gr\xfcn" + std::string(1, '\0') +
                     std::string("\x00\x00\x00\x02\x00\x03", 6);
  DsSetRequest(CreateObject, 1, 1);
  DsSetAttribute(DsNmenuData, menu.data(), static_cast<int32_t>(menu.size()));
  DsSetAttribute(DsNmenuData, menu3.data(), static_cast<int32_t>(menu3.size()));
  DsSetAttribute(DsNcommandStrings, commands.data(), static_cast<int32_t>(commands.size()));
  DsSetAttribute(DsNtreeData, tree.data(), static_cast<int32_t>(tree.size()));
  DsSendRequest();
  std::string bytes = sent();
  // The first item of the menu on the wire: prefix, u16 length 6, "Dätei" in UTF-8, suffix.
  EXPECT_NE(hex(bytes).find("000000010000000a0006" "44c3a4746569" "00000003"), std::string::npos) << hex(bytes);
  std::vector<std::string> r = peer_decode(bytes, true);
  ASSERT_EQ(r.size(), 1u);
  const std::string& m = r[0];
  EXPECT_NE(m.find(R"("name": "D\u00e4tei", "suffix": "00000003")"), std::string::npos) << m;
  EXPECT_NE(m.find(R"("name": "Ende")"), std::string::npos) << m;
  EXPECT_NE(m.find(R"("prefix": "01000c", "name": "\u00fc", "suffix": "0102030405")"), std::string::npos) << m;
  EXPECT_NE(m.find(R"("head": "00000007", "first": "\u00f6ffnen", "second": "open")"), std::string::npos) << m;
  EXPECT_NE(m.find(R"("nodes": ")" + hex(nodes) + "\""), std::string::npos) << m;
  EXPECT_NE(m.find(R"("flag": "01", "text": "Gr\u00fcn", "tail": "000000020003")"), std::string::npos) << m;
  EXPECT_EQ(fatal_count(), 0);
}

// A version these forms do not know, or node records past the block, is
// fatal: nothing of that attribute is written and nothing follows.
TEST_F(DsSyncTest, BlockFormErrorsInUtf8ModeAreFatal) {
  struct Case {
    int id;
    std::string data;
    const char* fatal;
  } cases[] = {
      {DsNmenuData, be32(4) + be32(0), "DsWriteUTF8MenuData: Illegal DsNmenuData version"},
      {DsNmenuData, std::string("\0\0", 2), "DsWriteUTF8MenuData: Illegal DsNmenuData version"},
      {DsNcommandStrings, be32(2) + be32(0), "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version"},
      {DsNtreeData, be32(3) + be32(0) + be32(0), "DsWriteUTF8TreeData: Illegal DsNTreeData version"},
      {DsNtreeData, be32(2) + be32(2) + be32(0) + std::string(30, 'n'),
       "DsWriteUTF8TreeData: Illegal DsNTreeData size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatal);
    restart();
    DsSetUTF8Mode(true);
    DsSetRequest(CreateObject, 1, 1);
    DsSetAttribute(DsNx, 1);
    DsSetAttribute(c.id, c.data.data(), static_cast<int32_t>(c.data.size()));
    DsSetAttribute(DsNy, 2);
    DsSendRequest();
    EXPECT_EQ(fatal_count(), 1);
    EXPECT_EQ(last_fatal(), c.fatal);
    // The header and DsNx went out; the attribute and DsNy did not.
    std::string bytes = sent();
    EXPECT_EQ(hex(sent_after_header(bytes)).substr(0, 12), hex(std::string("\0\x03", 2) + be32(1)));
    EXPECT_LE(bytes.size(), 18u + 6u + 2u);
    DsSetRequest(PrintString, 1, 1);
    DsSendRequest();
    EXPECT_EQ(sent(), bytes);
  }
}

// The blocking wait reads until its process has a reply or a reply error;
// other messages on the way are handled as they come.
TEST_F(DsSyncTest, WaitReplyBlocksUntilItsAnswer) {
  process(5);
  feed(peer_encode(R"({"class": 4, "type": "DsNkeyPress", "target": 5, "values": [1, 65, 0]})" "\n"
                   R"({"class": 3, "type": 25, "process": 7, "attrs": [["DsNx", 1]]})" "\n"
                   R"({"class": 3, "type": 25, "process": 5, "attrs": [["DsNx", 9]]})" "\n",
                   false));
  EXPECT_EQ(DsWaitReply(5), 1);
  int32_t v = 0;
  EXPECT_EQ(DsGetAttribute(5, DsNx, &v, nullptr), 1);
  EXPECT_EQ(v, 9);
  feed(peer_encode(R"({"class": 7})" "\n" R"({"class": 5, "type": 25, "process": 5})" "\n", false));
  EXPECT_EQ(DsWaitReply(5), -1);
  // A reply that is already there is taken without reading.
  int before = read_input_calls();
  process(5).reply.state = DS_REPLY_ARRIVED;
  EXPECT_EQ(DsWaitReply(5), 1);
  EXPECT_EQ(read_input_calls(), before);
  // The server hangs up: the wait ends as a reply error instead of spinning.
  close_input();
  EXPECT_EQ(DsWaitReply(5), -1);
}
