// The event-message library: categories, line ends, the environment block
// of extra reports, source registration, and events read back from a test
// syslog socket and from the KSE_EVENTLOG file.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "logic/kelman/kelomsg/kelomsg.h"
#include "platform/registry/kreg.h"
#include "test/support/kse_datagram.h"
#include "test/support/kse_test.h"

namespace {

// Empty fields are kept, so n separators give n + 1 parts: "a,,b" at ',' gives "a", "" and "b",
// and an empty text gives one empty part. For the last part the count passed to substr runs past
// the end, and substr clips it.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t end = text.find(separator, at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Members are built in the order declared: the directory comes first because the other three take
// paths inside it, and it is destroyed last. Both variables are therefore set before a test body
// reports its first event.
class EventLog : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"kelomsg"};
  ksetest::ScopedEnv syslog_path{"KSE_SYSLOG_SOCKET", dir.file("log.sock")};
  ksetest::ScopedEnv events{"KSE_EVENTLOG", dir.file("events")};
  ksetest::DatagramSocket syslog{dir.file("log.sock")};
};

TEST(KeloMsg, CategoriesByProgramName) {
  EXPECT_EQ(KeloMsgFindCategory("ntkshell"), 1);
  EXPECT_EQ(KeloMsgFindCategory("NTKSHELL"), 1);
  EXPECT_EQ(KeloMsgFindCategory("shmmgr"), 12);
  EXPECT_EQ(KeloMsgFindCategory("no such program"), 82);
  EXPECT_EQ(KeloMsgFindCategory(nullptr), 82);
  EXPECT_STREQ(KeloMsgCategoryText(82), "<Unknown>");
  // The round trip also proves that no two of the 81 texts are the same, since a repeated name
  // could give back only one number.
  for (int c = 1; c <= 81; ++c) EXPECT_EQ(KeloMsgFindCategory(KeloMsgCategoryText(c)), c) << c;
}

// The end of the text counts as a line end even after a final line feed, so n line feeds give n +
// 1 pairs: "a\n" ends in two.
TEST(KeloMsg, LineEndsBecomeCrLf) {
  const struct {
    std::string in, out;
  } cases[] = {{"", "\r\n"},
               {"abc", "abc\r\n"},
               {"a\nb", "a\r\nb\r\n"},
               {"a\n", "a\r\n\r\n"},
               {"\n\n", "\r\n\r\n\r\n"},
               {std::string(1000, '\n'), [] {
                  // 1000 line feeds become 1001 pairs, 2002 bytes before the terminator, so a
                  // buffer of twice the input is too small.
                  std::string s;
                  for (int i = 0; i < 1001; ++i) s += "\r\n";
                  return s;
                }()}};
  for (const auto& c : cases) {
    char* copy = Lf2CrLfConvert(c.in.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), c.out) << ksetest::hex(c.in.data(), c.in.size());
    CrLfFreeBuffer(&copy);
    EXPECT_EQ(copy, nullptr);
  }
}

TEST_F(EventLog, EventReachesSyslogAndTheEventFile) {
  ASSERT_NE(KeloMsgReportEvent(12, KELOMSG_WARNING, "first line\nsecond\tline"), 0);
  std::string datagram = syslog.next();
  // Facility user (1), priority warning (4).
  EXPECT_EQ(datagram.substr(0, 4), "<12>") << datagram;
  // The text gets its CR LF pairs first and is then escaped, so the control characters arrive as
  // visible backslash sequences and the event stays on one line.
  EXPECT_NE(datagram.find(" Kelo[" + std::to_string(getpid()) + "]: Warning 12/1000: first line\\r\\nsecond\\tline\\r\\n"),
            std::string::npos)
      << datagram;
  std::string file = ksetest::read_file(dir.file("events"));
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(file.back(), '\n');
  // The final newline is dropped so that it does not stick to the last field. Tabs inside the text
  // are escaped, so real tabs only separate fields.
  std::vector<std::string> fields = split(file.substr(0, file.size() - 1), '\t');
  ASSERT_EQ(fields.size(), 8u) << file;
  EXPECT_EQ(fields[0].size(), 20u) << fields[0];  // 2026-12-17T05:30:00Z
  EXPECT_EQ(fields[1], "Kelo");
  EXPECT_EQ(fields[2], "Warning");
  EXPECT_EQ(fields[3], "12");
  EXPECT_EQ(fields[4], "1000");
  EXPECT_EQ(fields[5], "S-1-22-1-" + std::to_string(geteuid()));
  EXPECT_EQ(fields[6], std::to_string(getpid()));
  EXPECT_EQ(fields[7], "first line\\r\\nsecond\\tline\\r\\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("events").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The number in brackets is facility * 8 + severity: 1 * 8 + 3 = 11 for an error, 1 * 8 + 6 = 14
  // for information.
  const struct {
    int type;
    const char* pri;
    const char* name;
  } types[] = {{KELOMSG_ERROR, "<11>", "Error"}, {KELOMSG_INFORMATION, "<14>", "Information"}};
  for (const auto& t : types) {
    ASSERT_NE(KeloMsgReportEvent(1, t.type, "x"), 0);
    datagram = syslog.next();
    EXPECT_EQ(datagram.substr(0, 4), t.pri);
    EXPECT_NE(datagram.find(std::string("]: ") + t.name + " 1/1000: x\\r\\n"), std::string::npos) << datagram;
  }
}

TEST_F(EventLog, ExtraReportCarriesTheEnvironmentBlock) {
  ksetest::ScopedEnv name("KSE_NAME", "prod");
  ksetest::ScopedEnv root("KSE", "/opt/kse");
  // The report prints the pending errno, so it is cleared after the setup and directly before the
  // call; the block must then show 0.
  errno = 0;
  ASSERT_NE(KeloMsgReportEventExtra("keloreg", "svc.cpp", 42, 18, KELOMSG_ERROR, "failed: %s", "disk"), 0);
  std::string file = ksetest::read_file(dir.file("events"));
  std::vector<std::string> fields = split(file.substr(0, file.size() - 1), '\t');
  ASSERT_GE(fields.size(), 8u);
  std::string text;  // the text field holds escaped tabs; join what the split cut
  for (size_t i = 7; i < fields.size(); ++i) text += (i > 7 ? "\t" : "") + fields[i];
  EXPECT_EQ(text.find("Env\\t prod (/opt/kse)\\r\\nProg\\t keloreg file svc.cpp # 42\\r\\nProcess\\t 0x"), 0u)
      << text;
  EXPECT_NE(text.find("\\r\\nLasterror\\t 0\\r\\nErrno\\t 0\\r\\nMessage\\tfailed: disk\\r\\n"), std::string::npos)
      << text;

  // A pending error number shows its text; a long message is cut at 1024.
  ASSERT_EQ(unlink(dir.file("events").c_str()), 0);
  // Set after unlink, which could change errno itself. The old file is removed first so that the
  // searches below see only the second event.
  errno = ENOENT;
  std::string big(3000, 'm');
  ASSERT_NE(KeloMsgReportEventExtraWithEnv("e", "/r", "p", "f", 1, 1, KELOMSG_ERROR, "%s", big.c_str()), 0);
  file = ksetest::read_file(dir.file("events"));
  EXPECT_NE(file.find("Errno\\t " + std::to_string(ENOENT) + " (" + strerror(ENOENT) + ")"), std::string::npos);
  // The set is m, backslash, r, n and newline, so the backward scan passes the escaped line end
  // and the run of m, and stops at the t of the escaped tab after "Message". Only the message's
  // own letters are counted from there.
  size_t ms = file.find_last_not_of("m\\rn\n");
  size_t count = 0;
  for (char c : file.substr(ms)) count += c == 'm';
  EXPECT_LT(count, 1024u);
  EXPECT_GT(count, 800u);
}

TEST(KeloMsg, SourceRegistration) {
  ksetest::TempDir dir{"kelomsg_reg"};
  ksetest::ScopedEnv registry("KSE_REGISTRY", dir.file("reg"));
  ASSERT_EQ(KeloMsgFillRegistry(), 0);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kelo";
  kreg::Value v;
  ASSERT_EQ(kreg::get_value(key, "EventMessageFile", &v), 0);
  EXPECT_EQ(v.type, kreg::REG_EXPAND_SZ);
  EXPECT_NE(kreg::value_text(v).find("libkelomsg.so"), std::string::npos) << kreg::value_text(v);
  ASSERT_EQ(kreg::get_value(key, "CategoryCount", &v), 0);
  // The count includes "<Unknown>", the last category.
  EXPECT_EQ(kreg::value_dword(v), 82u);
  ASSERT_EQ(kreg::get_value(key, "TypesSupported", &v), 0);
  // The three event types are bits: 1 + 2 + 4 = 7.
  EXPECT_EQ(kreg::value_dword(v), 7u);
  EXPECT_EQ(KeloMsgRemoveRegistry(), 0);
  // The key itself must be gone, not just its values.
  EXPECT_EQ(kreg::key_exists(key), kreg::ERROR_FILE_NOT_FOUND);
}

}  // namespace
