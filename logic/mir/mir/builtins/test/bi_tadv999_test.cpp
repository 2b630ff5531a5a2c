// The development table reader against a small table behind its database
// seam: reads by key and next, the messages of its failures (a missing
// dictionary entry, a failed session, open or action, no row actions at
// all), the silent missing row, and the session started once.
#include "logic/mir/mir/builtins/bi_tadv999.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dberr.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

constexpr int kRowLength = 50;  // 30 key characters and 20 of text

// The table: rows by their 30-character key, read in key order; a row
// action that fails with error when set.
struct Table {
  bool dictionary = true;
  int session_error = 0, open_error = 0, action_error = 0;
  int sessions = 0, opens = 0, closes = 0;
  std::map<std::string, std::string> rows;
  std::string current;  // key of the last row read
  unsigned char* buffer = nullptr;
} table;

int fixture_row_length(const char* name) { return table.dictionary && std::strcmp(name, "xqadv999") == 0 ? kRowLength : -1; }
int fixture_start_session(const char* name) {
  ++table.sessions;
  EXPECT_STREQ(name, "kshell(main)");
  kdb_errno = table.session_error;
  return table.session_error != 0 ? 0 : 3;
}
void* fixture_open(const char*, unsigned char* row, int trans_id) {
  EXPECT_EQ(trans_id, 3);
  ++table.opens;
  kdb_errno = table.open_error;
  table.buffer = row;
  return table.open_error != 0 ? nullptr : &table;
}
int fixture_exec_row(void* handle, int code) {
  EXPECT_EQ(handle, &table);
  if (table.action_error != 0) {
    kdb_errno = table.action_error;
    return -1;
  }
  std::map<std::string, std::string>::iterator it;
  if (code == 13) {
    it = table.rows.find(std::string(reinterpret_cast<char*>(table.buffer), 30));
  } else {
    EXPECT_EQ(code, 5);
    it = table.rows.upper_bound(table.current);
  }
  if (it == table.rows.end()) {
    kdb_errno = 111;
    return -1;
  }
  table.current = it->first;
  std::memcpy(table.buffer, (it->first + it->second).data(), kRowLength);
  return 0;
}
void fixture_close(void* handle) {
  EXPECT_EQ(handle, &table);
  ++table.closes;
}

const Adv999Db kFixture{fixture_row_length, fixture_start_session, fixture_open, fixture_exec_row, fixture_close};

std::string key30(const std::string& k) { return k + std::string(30 - k.size(), ' '); }
std::string text20(const std::string& t) { return t + std::string(20 - t.size(), ' '); }

class Tadv999 : public ::testing::Test {
 protected:
  void SetUp() override {
    table = Table{};
    table.rows[key30("        modutdsls")] = text20("0module");
    table.rows[key30("        progtdsls4101m000   01")] = text20("1first line");
    table.rows[key30("        progtdsls4101m000   02")] = text20("0second line");
    saved = tadv999_set_db(kFixture);
  }
  void TearDown() override { tadv999_set_db(saved); }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const kvmtest::Message& msg : m.messages) out.push_back(std::to_string(msg.kind) + ":" + msg.text);
    m.clear_reports();
    return out;
  }

  kvmtest::Machine m;
  Adv999Db saved{};
};

TEST_F(Tadv999, ReadsByKeyAndNext) {
  char* data = reinterpret_cast<char*>(1);
  ASSERT_EQ(tadv999_io(&data, TADV999_READ_KEY, "%-8.8sprog%-13.13s   %02d", "", "tdsls4101m000", 1), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(tadv999_text_length())), text20("1first line"));
  ASSERT_EQ(tadv999_io(&data, TADV999_READ_NEXT, nullptr), 0);
  EXPECT_EQ(std::string(data, 20), text20("0second line"));
  // Past the last row: 111, silently, and no data.
  EXPECT_EQ(tadv999_io(&data, TADV999_READ_NEXT, nullptr), 111);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(tadv999_io(&data, TADV999_READ_KEY, "%s", "        modunosuch"), 111);
  // A key longer than 30 characters is cut.
  EXPECT_EQ(tadv999_io(&data, TADV999_READ_KEY, "%s%s", "        modutdsls", std::string(40, 'x').c_str()), 111);
  EXPECT_TRUE(messages().empty());
  // Other modes do nothing, not even open the table.
  EXPECT_EQ(tadv999_io(&data, 3, nullptr), 0);
  EXPECT_EQ(data, nullptr);
  // The record of a key for the permission check: the text after the key.
  std::string text;
  ASSERT_EQ(tadv999_record(key30("        modutdsls").c_str(), &text), 0);
  EXPECT_EQ(text, text20("0module"));
  EXPECT_EQ(tadv999_record("        modunosuch", &text), -1);
  // One session, one open, for all of these.
  EXPECT_EQ(table.sessions, 1);
  EXPECT_EQ(table.opens, 1);
  // Closed, the next read opens the table again in the same session.
  EXPECT_EQ(tadv999_io(nullptr, TADV999_CLOSE, nullptr), 0);
  EXPECT_EQ(table.closes, 1);
  ASSERT_EQ(tadv999_io(&data, TADV999_READ_KEY, "        modu%s", "tdsls"), 0);
  EXPECT_EQ(table.sessions, 1);
  EXPECT_EQ(table.opens, 2);
}

TEST_F(Tadv999, FailuresAndTheirMessages) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    int result;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"no dictionary entry", [] { table.dictionary = false; }, 513, {"3:Can't open dd_table of xqadv999\n\r"}},
      {"the session does not start", [] { table.session_error = 525; }, 525, {"3:kdb_errno 525 on xqadv999\n\r"}},
      {"the table does not open", [] { table.open_error = 509; }, 509, {"3:kdb_errno 509 on xqadv999\n\r"}},
      {"the row action fails", [] { table.action_error = 206; }, 206, {"3:kdb_errno 206 on xqadv999\n\r"}},
      {"no row", [] { table.action_error = 111; }, 111, {}},
      {"no row actions installed", [] { tadv999_set_row_action(nullptr); }, 505, {"3:kdb_errno 505 on xqadv999\n\r"}},
      {"no row actions and no dictionary entry",
       [] {
         tadv999_set_row_action(nullptr);
         table.dictionary = false;
       },
       513, {"3:Can't open dd_table of xqadv999\n\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tadv999_set_db(kFixture);
    table = Table{};
    table.rows[key30("        modutdsls")] = text20("0module");
    c.set_up();
    char* data = reinterpret_cast<char*>(1);
    EXPECT_EQ(tadv999_io(&data, TADV999_READ_KEY, "        modu%s", "tdsls"), c.result);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(messages(), c.messages);
  }
  // Without row actions no session is started, and the log says why.
  tadv999_set_db(kFixture);
  table = Table{};
  tadv999_set_row_action(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tadv999_io(nullptr, TADV999_READ_KEY, "%s", "        modutdsls"), 505);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("xqadv999: no database row actions (kdb_exec_row) installed; the row of key "
                     "'        modutdsls             ' is not read"),
            std::string::npos)
      << log;
  EXPECT_EQ(table.sessions, 0);
  EXPECT_EQ(table.opens, 0);
}

}  // namespace
