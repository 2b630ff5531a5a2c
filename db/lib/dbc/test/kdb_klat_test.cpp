// The client's database call trace against the fake driver: session and
// driver-session records at session start, rename, stop, attach and detach;
// a new driver gets the trace settings, and later trace texts reach every
// driver; nothing of it while tracing is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "general/lib/klat/klat.h"

namespace {

struct Traced {
  uint16_t type;
  std::vector<unsigned char> body;
  int32_t at(size_t offset) const {
    int32_t v = 0;
    std::memcpy(&v, body.data() + offset, 4);
    return v;
  }
  std::string text(size_t offset) const { return reinterpret_cast<const char*>(body.data() + offset); }
};

class ClientTrace : public client_test::Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    klat_reset();
    trace_ = inst_.path("tmp/client.trace");
    ASSERT_EQ(klat_initiate(), 0);
    klat_file_name(trace_.c_str());
  }
  void TearDown() override {
    klat_reset();
    Client::TearDown();
  }
  // The session records of the trace file, in host order.
  std::vector<Traced> session_records() {
    klat_reset();
    klat_initiate_readonly();
    klat_file_name(trace_.c_str());
    klat_set_state(KLAT_SESS, 1);
    std::vector<Traced> out;
    const unsigned char* body = nullptr;
    int length = 0;
    uint16_t category = 0;
    while (klat_read(nullptr, nullptr, &category, &body, &length) == 1) {
      Traced t;
      std::memcpy(&t.type, body, 2);
      t.body.assign(body, body + length);
      out.push_back(t);
    }
    return out;
  }
  // Transcript lines of EXE_SYSTEM code 1 requests.
  std::vector<std::string> settings_sent() {
    std::vector<std::string> out;
    for (const std::string& line : lines())
      if (line.rfind("-> 07 00000001 ", 0) == 0) out.push_back(line);
    return out;
  }
  std::string trace_;
};

TEST_F(ClientTrace, SessionsAndDriverSessions) {
  klat_set_state(KLAT_PROC, 1);
  klat_set_state(KLAT_SESS, 1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_GT(id, 0);
  _kdb_server* server = kdb_server_list();
  ASSERT_NE(server, nullptr);
  const int32_t pid = server->pid;
  const int32_t session_id = server->sessions->id;
  ASSERT_EQ(kdb_stop_session(id), 0);
  ASSERT_EQ(kdb_start_session("other"), id);
  ASSERT_EQ(kdb_logoff(), 0);

  // The new driver got the trace file and settings, with the NUL.
  std::vector<std::string> sent = settings_sent();
  ASSERT_EQ(sent.size(), 1u) << ksetest::read_file(transcript_);
  const std::string head = "KLAT='log \"" + trace_ + "\" ";
  EXPECT_NE(sent[0].find(ksetest::hex(head.data(), head.size())), std::string::npos) << sent[0];
  EXPECT_EQ(sent[0].substr(sent[0].size() - 4), "2700");  // "'" and the NUL

  std::vector<Traced> got = session_records();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].type, 0);  // start, a new transaction record
  EXPECT_EQ(got[0].at(12), id);
  EXPECT_EQ(got[0].text(20), "t1");
  EXPECT_EQ(got[1].type, 3);  // driver session attached
  EXPECT_EQ(got[2].type, 2);  // stop
  EXPECT_EQ(got[2].at(12), id);
  EXPECT_EQ(got[3].type, 1);  // the record had a name: rename
  EXPECT_EQ(got[3].text(20), "other");
  EXPECT_EQ(got[4].type, 4);  // driver session detached at logoff
  for (int i : {1, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].body.size(), 28u);
    EXPECT_EQ(got[i].at(12), id);
    EXPECT_EQ(static_cast<uint32_t>(got[i].at(16)), klat_get_hid());  // a local driver
    EXPECT_EQ(got[i].at(20), pid);
    EXPECT_EQ(got[i].at(24), session_id);
  }
}

TEST_F(ClientTrace, TraceTextsReachEveryDriver) {
  klat_set_state(KLAT_PROC, 1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0);
  // The text record is the first one written: the file opens first.
  klat_proc_text("hello");
  std::vector<std::string> sent = settings_sent();
  ASSERT_EQ(sent.size(), 3u) << ksetest::read_file(transcript_);
  auto request = [](const std::string& text) {
    char length[8];
    std::snprintf(length, sizeof length, "%04zx", text.size() + 1);
    return "-> 07 00000001 " + std::string(length) + " " + ksetest::hex(text.c_str(), text.size() + 1);
  };
  EXPECT_EQ(sent[1], request("KLATLOG='" + trace_ + "'"));
  EXPECT_EQ(sent[2], request("KLAT='\"hello\"'"));
  ASSERT_EQ(kdb_logoff(), 0);
}

TEST_F(ClientTrace, NothingWhileTracingIsOff) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_GT(id, 0);
  ASSERT_EQ(kdb_stop_session(id), 0);
  klat_proc_text("hello");
  ASSERT_EQ(kdb_logoff(), 0);
  EXPECT_TRUE(settings_sent().empty());
  EXPECT_TRUE(session_records().empty());
}

}  // namespace
