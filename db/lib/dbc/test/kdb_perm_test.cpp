// Client permissions from role files: merging, key levels, conditions on
// the row, two companies, the action check, loading failures, and the
// PERMISSION request as the fake driver decodes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

using client_test::Client;

// Runs the client as a normal user whose rights come from role files that each test writes itself.
// The tests read the levels as numbers: 1 none, 2 for R, 4 for M, 8 for W, 16 for D, 32 when a
// condition cannot be decided without a row, and 64 when no column entry applies.
class Permissions : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    ASSERT_EQ(al_load_default_res(nullptr), 0);
    // Role files matter only to a user who is not a super user, so the type is set before any
    // logon.
    ASSERT_EQ(al_setres_by_name("usertype", "U", 1), 0);
  }
  void TearDown() override {
    kdb_logoff();
    // Back to a super user without roles, who can log on with no role file at all.
    al_setres_by_name("usertype", "S", 1);
    al_setres_by_name("roles", "", 1);
    Client::TearDown();
  }
  // Writes role files (name, text) and logs on with the role list.
  int logon(const std::vector<std::pair<std::string, std::string>>& roles, const std::string& list) {
    // Role files lie in a directory named after their first letter: "sales" goes to
    // lib/roles/db/s/sales.
    for (const auto& [name, text] : roles)
      ksetest::write_file(inst_.path("lib/roles/db/" + name.substr(0, 1) + "/" + name), text);
    // The list separates its names with colons, as in "bad:good", and must be in place before the
    // logon that loads the roles.
    al_setres_by_name("roles", list.c_str(), 1);
    return kdb_logon("tester");
  }
  // Takes the companies before the row so that the tests can leave out the row. Both companies
  // count, and the lower level of the two is the answer.
  int table_level(const char* table, int a = 0, int b = 0, const unsigned char* row = nullptr) {
    return kdb_table_permission(table, row, a, b);
  }
  // orno is the big-endian long at offset 0: order_row(10) starts with 00 00 00 0a. The remaining
  // bytes are zero, not the blanks of an empty text.
  std::vector<unsigned char> order_row(int32_t orno) {
    std::vector<unsigned char> row(200, 0);
    row[0] = static_cast<unsigned char>(orno >> 24);
    row[1] = static_cast<unsigned char>(orno >> 16);
    row[2] = static_cast<unsigned char>(orno >> 8);
    row[3] = static_cast<unsigned char>(orno);
    return row;
  }
};

// The same empty role list that fails a normal user's logon is accepted here, because a super user
// needs no roles.
TEST_F(Permissions, SuperUserHasEveryRight) {
  al_setres_by_name("usertype", "S", 1);
  ASSERT_EQ(logon({}, ""), 0) << log();
  EXPECT_EQ(kdb_is_super_user(), 1);
  EXPECT_EQ(check_action_allowed("tdsls400", nullptr, 101, 0, 0), 0);
  // 30 is 2 + 4 + 8 + 16, the levels of R, M, W and D together.
  EXPECT_EQ(srch_permission(), 30);
}

TEST_F(Permissions, AnEmptyRoleListFailsTheLogon) {
  EXPECT_EQ(logon({}, ""), -1);
  EXPECT_NE(log().find("Error: There are no roles specified in your userfile"), std::string::npos) << log();
}

// Both keys occur twice with R and W, in opposite orders, so the results depend on the rule for
// the key and not on which line comes last.
TEST_F(Permissions, Merging) {
  ASSERT_EQ(logon({{"r", "r:\n"
                         "tdsls400:000:R\n"
                         "tdsls400:000:W\n"
                         "tdsls400.orno:000:W\n"
                         "tdsls400.orno:000:R\n"}},
                  "r"),
            0)
      << log();
  EXPECT_EQ(table_level("tdsls400"), 8) << "a table key keeps the higher level";
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.orno"), nullptr, 0), 2) << "a column key keeps the lower";
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.ofbp"), nullptr, 0), 64) << "no column permission";
  EXPECT_EQ(table_level("tccom100"), 1) << "no key at all";
}

// A table is looked up under several keys, from its own name through shorter prefixes down to *,
// and the first key with an entry decides even if a later one grants more: tdsls400 with R wins
// over tdsls with W. A given company likewise comes before *.
TEST_F(Permissions, KeyLevels) {
  struct Case {
    const char* lines;
    const char* table;
    int compnr;
    int level;
  } cases[] = {
      {"tdsls:*:W\n", "tdsls400", 0, 8},
      {"tdsls:*:W\n", "tdsls401", 5, 8},
      {"tdsls:*:W\n", "tccom100", 0, 1},
      {"tdsls:*:W\ntdsls400:*:R\n", "tdsls400", 0, 2},  // the table's own key first
      {"td:007:M\n", "tdsls400", 7, 4},
      {"td:007:M\n", "tdsls400", 8, 1},
      {"*:*:D\n", "tccom100", 3, 16},
      {"*:003:W\n*:*:R\n", "tccom100", 3, 8},
      {"tdsls400:*:-\n", "tdsls400", 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    // Drops the roles of the previous case, which would otherwise still answer for this one.
    kdb_forget();
    ASSERT_EQ(logon({{"k", std::string("k:\n") + k.lines}}, "k"), 0) << log();
    EXPECT_EQ(table_level(k.table, k.compnr, k.compnr), k.level) << k.table;
  }
  // The caller supplies the buffer for the key. The suffix c marks the key of an entry with a
  // condition. Level 15 is out of range: the bare table name comes back and the log reports it.
  char key[64];
  EXPECT_STREQ(convert_name_for_level("tdsls400", 7, 1, key), "tdsls400:007c");
  EXPECT_STREQ(convert_name_for_level("tdsls400", 7, 6, key), "tdsls400:*c");
  EXPECT_STREQ(convert_name_for_level("tdsls400", 7, 11, key), "td:007");
  EXPECT_STREQ(convert_name_for_level("tdsls400", 7, 15, key), "tdsls400");
  EXPECT_NE(log().find("Wrong level ('15') specified"), std::string::npos);
}

// The condition belongs to company 100 only, beside an unconditional R for all companies. The same
// table therefore gives 32, 8 or 2, depending on the row and the company.
TEST_F(Permissions, ConditionalEntryComesBeforeAllCompanies) {
  ASSERT_EQ(logon({{"c", "c:\n"
                         "tdsls400:*:R\n"
                         "tdsls400:100:W:orno > 5\n"}},
                  "c"),
            0)
      << log();
  EXPECT_EQ(table_level("tdsls400", 100, 100), 32) << "without a row it depends";
  // A table action without a row gets 1 from the conditional key.
  EXPECT_EQ(check_action_allowed("tdsls400", nullptr, 7, 100, 100), -1);
  EXPECT_EQ(kdb_errno, 208);
  // orno > 5 holds for 10 and not for 3.
  std::vector<unsigned char> big = order_row(10), small = order_row(3);
  EXPECT_EQ(table_level("tdsls400", 100, 100, big.data()), 8) << "the condition holds";
  EXPECT_EQ(table_level("tdsls400", 100, 100, small.data()), 2) << "it does not: the next key decides";
  EXPECT_EQ(table_level("tdsls400", 101, 101), 2) << "another company";
  // The same key through the accessor of the SQL engine.
  RplRole* role = rpl_get_role(ROLE_TYPE_DB, 1);
  // Argument 1 fetches the first loaded role and 2 the next one.
  ASSERT_NE(role, nullptr);
  perm_entry* e = dbc_get_perm_from_role(role, "tdsls400", 100, 5);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->key, "tdsls400:100c");
  EXPECT_STREQ(e->condition_text, "orno > 5");
}

TEST_F(Permissions, ConditionsSeeTheRow) {
  // A table entry names columns (texts without their trailing blanks); a
  // column entry gets the column's own value as $$ (texts at full length).
  ASSERT_EQ(logon({{"v", "v:\n"
                         "tdsls400:*:W:ofbp = \"ABC\" and comp = 7\n"
                         "tdsls400:*:R\n"
                         "tdsls400.orno:*:R:$$ < 0\n"
                         "tdsls400.ofbp:*:W:$$ = \"XY              \"\n"}},
                  "v"),
            0)
      << log();
  // orno is -1, which meets the condition $$ < 0 of its column entry.
  std::vector<unsigned char> row = order_row(-1);
  memcpy(row.data() + 4, "ABC             ", 16);
  // comp is the big-endian 16-bit number at offset 37, so these two bytes make it 7.
  row[37] = 0;
  row[38] = 7;
  EXPECT_EQ(table_level("tdsls400", 0, 0, row.data()), 8);
  // With comp 8 the second half of the condition fails, and the unconditional R entry decides.
  row[38] = 8;
  EXPECT_EQ(table_level("tdsls400", 0, 0, row.data()), 2);
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.orno"), row.data(), 0), 2);
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.ofbp"), row.data(), 0), 64) << "its condition does not hold";
  // Copies X, Y and the NUL over "ABC"; the next line turns that NUL into a blank. ofbp then holds
  // XY and 14 blanks, the full length that the column condition compares with.
  memcpy(row.data() + 4, "XY", 3);
  row[6] = ' ';
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.ofbp"), row.data(), 0), 8) << log();
  // Without a row the condition cannot be evaluated, so the answer is 32 and not 64.
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.ofbp"), nullptr, 0), 32);
  row = order_row(1);
  EXPECT_EQ(kdb_field_permission(ddcolumn("tdsls400.orno"), row.data(), 0), 64);
}

// Company 100 gives 8 and 200 gives 2, so the pair gives 2. A company without an entry counts as 1
// and pulls the pair down to that.
TEST_F(Permissions, TwoCompaniesGiveTheLowerLevel) {
  ASSERT_EQ(logon({{"t", "t:\ntdsls400:100:W\ntdsls400:200:R\n"}}, "t"), 0) << log();
  EXPECT_EQ(table_level("tdsls400", 100, 200), 2);
  EXPECT_EQ(table_level("tdsls400", 100, 300), 1) << "nothing for one company";
  EXPECT_EQ(check_action_allowed("tdsls400", nullptr, 101, 100, 200), -1) << "insert needs W for both";
  EXPECT_EQ(check_action_allowed("tdsls400", nullptr, 103, 100, 100), 0);
}

// The cases show 101 needing W, 103 needing M and 102 needing D. An unknown action such as 99 is
// refused even with D, and the log names it.
TEST_F(Permissions, ActionNeeds) {
  struct Case {
    const char* letter;
    int action;
    int allowed;
  } cases[] = {
      {"M", 101, -1}, {"M", 103, 0},  {"W", 101, 0},  {"R", 103, -1}, {"W", 102, -1},
      {"D", 102, 0},  {"W", 5, -1},   {"D", 6, 0},    {"D", 99, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.letter) + " " + std::to_string(k.action));
    kdb_forget();
    ASSERT_EQ(logon({{"a", std::string("a:\ntdsls400:000:") + k.letter + "\n"}}, "a"), 0) << log();
    // Reset because a 208 left by an earlier refusal would hide a missing one.
    kdb_errno = 0;
    EXPECT_EQ(check_action_allowed("tdsls400", nullptr, k.action, 0, 0), k.allowed);
    if (k.allowed != 0) {
      EXPECT_EQ(kdb_errno, 208);
    }
  }
  EXPECT_NE(log().find("Wrong com_code (99)"), std::string::npos);
  kdb_forget();
  ASSERT_EQ(logon({{"a", "a:\ntdsls400:000:M\n"}}, "a"), 0);
  // At this debug level a refusal is also written to stderr. The capture starts after the logon,
  // so it holds the output of the check alone.
  KDB_DEBUG = 2;
  testing::internal::CaptureStderr();
  check_action_allowed("tdsls400", nullptr, 101, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<-> PERM_READ no permission for (tdsls400000) action insert(bfrd)\n");
  // The level is global and would make later tests write traces as well.
  KDB_DEBUG = 0;
}

// The company must be three digits or *, the right a single known letter, the column known and the
// condition complete. One bad line discards its whole role, while the roles beside it in the list
// still load.
TEST_F(Permissions, BadLinesDropTheirRole) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"tdsls400:10:W", "Error in permission line\n'tdsls400:10:W'"},
      {"tdsls400:0100:W", "Error in permission line\n'tdsls400:0100:W'"},
      {"tdsls400:000:X", "Error in permission line\n'tdsls400:000:X'"},
      {"tdsls400:000:WW", "Error in permission line\n'tdsls400:000:WW'"},
      {"tdsls400.nosuch:000:R", "Permission for unknown column nosuch in table tdsls400"},
      {"tdsls400:000:W:orno >", "Syntax error in condition : tdsls400:000:W:orno >"},
      {"tdsls400:000:W:orno >", "Error in permission line\n'tdsls400:000:W:orno >'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    kdb_forget();
    dd_test::captured_log().clear();
    // The logon itself returns 0, so the error code is the caller's only sign of the dropped role
    // and must start from a known value.
    kdb_errno = 0;
    // The bad role is dropped; the good one still loads and the logon works.
    ASSERT_EQ(logon({{"bad", std::string("bad:\ntdsls400:000:D\n") + k.line + "\n"}, {"good", "good:\ntccom100:*:R\n"}},
                    "bad:good"),
              0);
    EXPECT_EQ(kdb_errno, 217);
    EXPECT_NE(log().find(k.message), std::string::npos) << log();
    EXPECT_NE(log().find("Corrupt rolefile 'bad'"), std::string::npos) << log();
    // The bad role also held a valid D line for this table; level 1 shows that it went with the
    // rest.
    EXPECT_EQ(table_level("tdsls400"), 1);
    EXPECT_EQ(table_level("tccom100"), 2);
  }
}

// main names sub, sub names main back, and the list names sub once more. Loading each role once
// ends that circle, and the missing file costs only a log entry.
TEST_F(Permissions, SubRolesLoadOnceAndMissingFilesAreSkipped) {
  ASSERT_EQ(logon({{"main", "main:sub:missing\ntdsls400:*:R\n"}, {"sub", "sub:main\ntdsls401:*:W\n"}}, "main:sub"), 0)
      << log();
  EXPECT_EQ(table_level("tdsls400"), 2);
  EXPECT_EQ(table_level("tdsls401"), 8);
  EXPECT_NE(log().find("Error in opening rolefile 'missing'"), std::string::npos) << log();
  int n = 0;
  // Walks the loaded roles until null: main and sub make two, and the missing one leaves no entry.
  for (RplRole* r = rpl_get_role(ROLE_TYPE_DB, 1); r; r = rpl_get_role(ROLE_TYPE_DB, 2)) ++n;
  EXPECT_EQ(n, 2);
}

TEST_F(Permissions, PermissionRequestBytes) {
  ksetest::write_file(inst_.path("perm"), "");
  // Names the file into which the fake driver writes the permissions it decoded. It is set before
  // attach(), which starts the driver with this environment.
  setenv("DBDRV_PERM", inst_.path("perm").c_str(), 1);
  ASSERT_EQ(logon({{"sales", "sales:\n"
                             "tdsls400:000:W\n"
                             "tdsls400.orno:000:R\n"
                             "tdsls401:*:R:orno > 5\n"}},
                  "sales"),
            0)
      << log();
  ASSERT_GT(attach(), 0) << log();
  unsetenv("DBDRV_PERM");
  std::string request;
  // Keeps the last request of this kind from the transcript.
  for (const std::string& l : lines())
    if (l.compare(0, 6, "-> 09 ") == 0) request = l;
  // The blanks between the hex groups are dropped, so the comparison covers the bytes and not
  // their grouping.
  std::string joined;
  for (char c : request.substr(6))
    if (c != ' ') joined += c;
  // Written by hand from the request layout.
  const std::string golden =
      "0006" "73616c657300"                          // role "sales" (length 6 with its NUL)
      "7464736c733430303a30303000" "0008" "0000"   // "tdsls400:000", W, no condition
      "00"                                           // end of the key group
      "7464736c733430313a2a6300" "0002" "0009"     // "tdsls401:*c", R, condition of 8 + 1
      "6f726e6f203e203500"                           // "orno > 5"
      "00"                                           // end of the key group
      "00"                                           // end of the role
      "0001" "00";                                   // end of the list
  // The column entry for tdsls400.orno is in the role file but not in these bytes: the request
  // carries the table keys only.
  EXPECT_EQ(joined, golden) << request;
  // The receiving side of the same request, as the driver understood it.
  EXPECT_EQ(ksetest::read_file(inst_.path("perm")),
            "role sales\n"
            "  tdsls400:000 8\n"
            "  --\n"
            "  tdsls401:*c 2 if orno > 5\n"
            "  --\n"
            "end\n");
}

// The same rights asked through an open handle, which supplies the table: M gives level 4, enough
// for action 103 and too little for 101.
TEST_F(Permissions, ThroughACursor) {
  ASSERT_EQ(logon({{"p", "p:\ntdsls400:000:M\n"}}, "p"), 0) << log();
  int trans = kdb_start_session("t1");
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans), 0);
  EXPECT_EQ(kdb_permission(h, -1, nullptr, nullptr), 4);
  EXPECT_EQ(kdb_action_allowed(h, 103, nullptr), 0);
  EXPECT_EQ(kdb_action_allowed(h, 101, nullptr), -1);
  EXPECT_EQ(kdb_errno, 208);
  testing::internal::CaptureStderr();
  dump_kdb_permission(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Permissions for table: tdsls400\n");
  kdb_close(h);
}

}  // namespace
