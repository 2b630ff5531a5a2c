// Date, time and time-zone built-ins: local times of random instants in
// three zones held against glibc's localtime_r with TZ set (the same system
// zone files), and the argument rules
// of the conversions.
#include "logic/mir/mir/builtins/bi_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/num/al_date.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "test/support/kse_test.h"

namespace {

class BiTime : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : time_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // The program's zone set to a system zone file by its absolute path: the
  // file glibc reads for TZ set to the same name.
  void set_zone(const std::string& name) {
    std::string path = "/usr/share/zoneinfo/" + name;
    ASSERT_FALSE(ksetest::read_file(path).empty()) << "no system zone file " << name;
    m.call("set.time.zone", {path});
    Symbol* got = m.string_var("got", 60);
    m.call("get.time.zone", {got});
    EXPECT_EQ(std::string(m.sval(got).c_str()), path);
  }
  kvmtest::Machine m;
};

TEST_F(BiTime, LocalTimeAgreesWithGlibc) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int32_t> instant(0, INT32_MAX);
  for (const char* zone : {"Europe/Amsterdam", "America/New_York", "Asia/Kolkata"}) {
    set_zone(zone);
    ksetest::ScopedEnv tz("TZ", zone);
    tzset();
    Symbol* date = m.long_var("date");
    Symbol* secs = m.long_var("secs");
    Symbol* utc = m.long_var("utc");
    for (int i = 0; i < 2000; ++i) {
      int32_t t = instant(rng);
      time_t tt = t;
      struct tm g {};
      ASSERT_NE(localtime_r(&tt, &g), nullptr);
      const int32_t want_date = date_to_num(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
      const int32_t want_secs = g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec;
      ASSERT_EQ(m.lval(m.call("utc.to.local", {m.long_var("t", t), date, secs})), 0) << zone << " " << t;
      ASSERT_EQ(m.lval(date), want_date) << zone << " " << t;
      ASSERT_EQ(m.lval(secs), want_secs) << zone << " " << t;
      // Back to UTC: the same instant unless the local time is repeated
      // (the end of daylight time), where either instant is right.
      ASSERT_EQ(m.lval(m.call("local.to.utc", {date, secs, utc})), 0) << zone << " " << t;
      int32_t back = m.lval(utc);
      if (back != t) {
        time_t bt = back;
        struct tm b {};
        localtime_r(&bt, &b);
        EXPECT_EQ(date_to_num(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday) * 86400LL + b.tm_hour * 3600 + b.tm_min * 60 +
                      b.tm_sec,
                  want_date * 86400LL + want_secs)
            << zone << " " << t;
      }
    }
  }
  tzset();
}

TEST_F(BiTime, ArgumentRules) {
  set_zone("Asia/Kolkata");
  Symbol* date = m.long_var("date", 7);
  Symbol* secs = m.long_var("secs", 7);
  Symbol* utc = m.long_var("utc", 7);
  // 1970-01-01 00:00 UTC is 05:30 in Kolkata.
  ASSERT_EQ(m.lval(m.call("utc.to.local", {m.long_var("zero", 0), date, secs})), 0);
  EXPECT_EQ(m.lval(date), date_to_num(1970, 1, 1));
  EXPECT_EQ(m.lval(secs), 5 * 3600 + 30 * 60);
  EXPECT_EQ(m.lval(m.call("utc.to.local", {m.long_var("neg", -1), date, secs})), -1);
  m.call("local.to.utc", {date, secs, utc});
  EXPECT_EQ(m.lval(utc), 0);
  EXPECT_EQ(m.lval(m.call("local.to.utc", {m.long_var("d0", 0), secs, utc})), -1);
  // A double variable, or another argument count: -1 and nothing stored.
  Symbol* dbl = m.double_var("dbl", 1.5);
  put_lval(utc, 7);
  EXPECT_EQ(m.lval(m.call("local.to.utc", {date, secs, dbl})), -1);
  EXPECT_EQ(m.lval(m.call("local.to.utc", {date, utc})), -1);
  EXPECT_EQ(m.lval(utc), 7);
  EXPECT_EQ(m.dval(dbl), 1.5);
  // Four arguments: UTC date and time of day from local ones, and back.
  Symbol* ud = m.long_var("ud");
  Symbol* us = m.long_var("us");
  Symbol* ld = m.long_var("ld", date_to_num(2024, 3, 5));
  Symbol* ls = m.long_var("ls", 3600);
  ASSERT_EQ(m.lval(m.call("local.to.utc", {ud, us, ld, ls})), 0);
  EXPECT_EQ(m.lval(ud), date_to_num(2024, 3, 4));
  EXPECT_EQ(m.lval(us), 86400 - 4 * 3600 - 30 * 60);
  ASSERT_EQ(m.lval(m.call("utc.to.local", {date, secs, ud, us})), 0);
  EXPECT_EQ(m.lval(date), date_to_num(2024, 3, 5));
  EXPECT_EQ(m.lval(secs), 3600);
}

// get.kw.username and get.kw.hostname answer only for a user-interface
// client (display-server kind 3), from the process-set information
// "user@host:rest"; otherwise they return 0 and leave the argument as it
// was (they ended the process as built-ins not built yet).
TEST_F(BiTime, UserAndHostOfAUserInterfaceClient) {
  struct Case {
    int server;       // display-server kind; 0: no display layer linked
    const char* set;  // process-set information
    int32_t user_result;
    const char* user;
    int32_t host_result;
    const char* host;
  };
  const std::string long_user(150, 'u'), long_host(80, 'h');
  const std::string long_set = "<" + long_user + "@" + long_host + ":1>";
  const Case cases[] = {
      {0, "<ann@desk7:1234>", 0, "before", 0, "before"},
      {5, "<ann@desk7:1234>", 0, "before", 0, "before"},
      {2, "<ann@desk7:1234>", 0, "before", 0, "before"},
      {3, "<ann@desk7:1234>", 1, "ann", 1, "desk7"},
      {3, "<ann@desk7>", 1, "ann", 0, "before"},       // no ":": no host
      {3, "<desk7:1234>", 0, "before", 0, "before"},   // no "@": neither
      {3, "<@desk7:1>", 1, "", 1, "desk7"},
      {3, long_set.c_str(), 1, "", 1, ""},  // cut to 127 and 63 characters (checked below)
  };
  static int server = 0;
  for (const Case& c : cases) {
    server = c.server;
    MirHooks hooks = mir_hooks();
    hooks.server_type = nullptr;
    if (c.server != 0) hooks.server_type = [] { return server; };
    const MirHooks old = mir_replace_hooks_for_test(hooks);
    BaseProcessSetSet(c.set);
    Symbol* user = m.string_var("user", 200);
    Symbol* host = m.string_var("host", 200);
    put_sval(user, "before", 6);
    put_sval(host, "before", 6);
    EXPECT_EQ(m.lval(m.call("get.kw.username", {user})), c.user_result) << c.server << " " << c.set;
    EXPECT_EQ(m.lval(m.call("get.kw.hostname", {host})), c.host_result) << c.server << " " << c.set;
    const std::string got_user = m.sval(user).c_str(), got_host = m.sval(host).c_str();
    if (c.set == long_set.c_str()) {
      EXPECT_EQ(got_user, long_user.substr(0, 127));
      EXPECT_EQ(got_host, long_host.substr(0, 63));
    } else {
      EXPECT_EQ(got_user, c.user) << c.server << " " << c.set;
      EXPECT_EQ(got_host, c.host) << c.server << " " << c.set;
    }
    mir_replace_hooks_for_test(old);
  }
  BaseProcessSetSet(nullptr);
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiTime, CurrentTimeAndElapsed) {
  set_zone("America/New_York");
  ksetest::ScopedEnv tz("TZ", "America/New_York");
  tzset();
  const std::string d = m.sval(m.call("dte$", {}));
  const time_t tt = std::time(nullptr);
  struct tm g {};
  localtime_r(&tt, &g);
  char want[16];
  strftime(want, sizeof want, "%m%d%y", &g);
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(d.substr(0, 6), want) << "month, day, year (a day boundary between the two reads aside)";
  EXPECT_EQ(m.lval(m.call("date.num", {})), date_to_num(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday));
  const int32_t now = m.lval(m.call("utc.num", {}));
  EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 2);
  Symbol* date = m.long_var("date");
  Symbol* secs = m.long_var("secs");
  EXPECT_EQ(m.lval(m.call("date.time.utc", {date, secs})), 0);
  EXPECT_LE(std::abs((m.lval(date) - date_to_num(1970, 1, 1)) * 86400LL + m.lval(secs) - now), 2);
  const int32_t t = m.lval(m.call("time.num", {}));
  EXPECT_TRUE(t >= 0 && t < 86400);
  EXPECT_GT(m.lval(m.call("date.num", {})), date_to_num(2020, 1, 1));
  const int32_t first = m.lval(m.call("mtime", {}));
  EXPECT_GE(m.lval(m.call("mtime", {})), first);
  tzset();
}

}  // namespace
