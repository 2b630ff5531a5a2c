// The auditor program as a client reaches it: the dbclient peer
// (test/peers/dbclient) speaks the requests over the DB_MANUAL FIFOs, the
// shared area comes from the manager stand-in, and the independent reader
// test/peers/auditread judges the files the commits wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/servers/AUDIT/aud_files.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace {

// Attach, the company map and `sessions` sessions; the reply of the attach
// shows the audit server: 128 sessions, level word 10 (and 519 until the
// company map is known: a server after the first finds it in the shared
// area).
std::string attach(int sessions) {
  std::string cases =
      "case attach\n"
      "send ATT_SERVER (1, 2, 2, 3, \"client\", \"env1\", \"user text\")\n"
      "expect 00000080 ???????? 0000000a 00000003 ?? 00000207 or 00000080 ???????? 0000000a 00000003 ?? 00000000\n"
      "send SEND_COMPNR (\"env1\", [])\nexpect 00000000\n";
  for (int i = 1; i <= sessions; ++i)
    cases += "send ATT_SESSION (\"s" + std::to_string(i) + "\",)\nexpect 0000000" + std::to_string(i) + " 00000000\n";
  return cases;
}

// The dictionary of table `name` in company 5: k, v and w, 4-byte longs;
// k and v audited (client flag 0x80) when `audited`, w too when `w_audited`;
// the primary index on k.
std::string dictionary(int session, const std::string& name, bool audited = true, bool w_audited = false) {
  const int flag = audited ? 0x80 : 0;
  return "send DD_INFO_TABLE (" + std::to_string(session) + ", \"" + name + "\", 5, [(\"k\", 4, 0, 3, " +
         std::to_string(flag) + ", 0, 9, 0), (\"v\", 4, 4, 3, " + std::to_string(flag) +
         ", 0, 9, 0), (\"w\", 4, 8, 3, " + std::to_string(w_audited ? 0x80 : 0) +
         ", 0, 9, 0)], [], [(1, 0, 1, [0])], [], [], [], 0)\nexpect 00000000\n";
}

std::string hex8(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// One EXE_UPDATE of table `name` with the rows given as (sequence, action,
// k, v, w): action 1 insert, 2 delete, 3 the current row, 4 update.
std::string update(int session, const std::string& name, const std::vector<std::vector<int>>& rows) {
  std::string list;
  for (const auto& r : rows) {
    if (!list.empty()) list += ", ";
    list += "[" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", 0, \"" + hex8(r[2]) + "\", \"" +
            hex8(r[3]) + "\", \"" + hex8(r[4]) + "\"]";
  }
  return "send EXE_UPDATE (" + std::to_string(session) + ", [(\"" + name + "\", 5, (\"3:4,3:4,3:4\", [" + list +
         "]))])\nexpect 00000000\n";
}

std::string name_hex(const std::string& name) {
  std::string out;
  char b[4];
  for (unsigned char c : name) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out + "00";
}

class AuditServer : public testing::Test {
 protected:
  void SetUp() override { SetUpInstallation(true); }
  void SetUpInstallation(bool with_area) {
    installation_ = shm_test::free_area_installation();
    std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", installation_->path("lib"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    ASSERT_TRUE(installation_->write("lib/auditdef6.2", "*:*:" + installation_->path("audit") + "\n"));
    ksetest::make_dirs(installation_->path("tmp"));
    if (!with_area) return;
    char name[600];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"});
    ASSERT_EQ(manager_->read_line(), "created");
  }
  void TearDown() override {
    manager_.reset();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    al_fname_forget();
    installation_.reset();
  }

  ksetest::RunResult run(const std::string& cases, std::vector<std::string> env = {}) {
    const std::string path = installation_->path("run.cases");
    EXPECT_TRUE(installation_->write("run.cases", cases));
    ksetest::RunOptions options;
    options.timeout_seconds = 120;
    options.env = std::move(env);
    return ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/dbclient/dbclient.py", "manual",
                                 ksetest::bin_path("auditor"), path},
                                options);
  }
  // The info file's path as the installation's table definitions give it.
  std::string info(const std::string& table) const {
    al_env_forget();
    al_fname_forget();
    al_fname_install();
    char out[1024];
    EXPECT_EQ(audit_info_path(table.c_str(), 5, out, sizeof out), 1);
    return out;
  }
  std::string read_back(const std::string& table, int* status = nullptr) const {
    const ksetest::RunResult r =
        ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/auditread/auditread.py", info(table)});
    if (status) *status = r.status;
    EXPECT_TRUE(status != nullptr || r.status == 0) << r.out << r.err;
    return r.out + r.err;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  }

  std::unique_ptr<shm_test::FreshInstallation> installation_;
  std::string area_, control_;
  std::unique_ptr<ksetest::Child> manager_;
};

// Inserts, an update and a delete of one transaction: the commit answers
// the identifier and the table written, with the sequence and offset that
// the reader finds the transaction at; its rows are the client's actions in
// its order, the update naming only the changed column and the primary one.
TEST_F(AuditServer, CommitWritesTheTransactionAndAnswersWhereItLies) {
  const std::string cases = attach(1) + "case one transaction\n" + dictionary(1, "taudt001") +
                            update(1, "taudt001", {{1, 1, 1, 10, 100}, {2, 1, 2, 20, 200}}) +
                            update(1, "taudt001", {{3, 3, 1, 10, 100}, {4, 4, 1, 11, 101}, {5, 2, 2, 20, 200}}) +
                            // an update of the column that is not audited writes nothing
                            update(1, "taudt001", {{6, 3, 1, 11, 101}, {7, 4, 1, 11, 999}}) +
                            "send EXE_DB_CNTR (1, 1, 0, 0, 0)\n"
                            "expect 00000000 ???????? ???????? ???????? " +
                            name_hex("taudt001") + " 0005 0000 00000063 00\n";
  const ksetest::RunResult r = run(cases);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string listing = read_back("taudt001");
  EXPECT_NE(listing.find("tran @99 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("rows=4 "), std::string::npos) << listing;
  for (const char* row : {"row @177 snat=1 appl=0 I 000000010000000a", "snat=2 appl=0 I", "snat=4 appl=0 U", "snat=5 appl=0 D"})
    EXPECT_NE(listing.find(row), std::string::npos) << row << "\n" << listing;
  // Column w is not audited: the update of v and w names v (changed) and
  // k (primary, unchanged).
  EXPECT_NE(listing.find("U 0N:00000001 1Y:0000000a0000000b"), std::string::npos) << listing;
}

// The transaction actions the audit server answers itself, a table without
// audited columns, and the system requests 4 and 7.
TEST_F(AuditServer, TransactionActionsAndTablesWithoutAuditedColumns) {
  const std::string cases =
      attach(1) + "case actions\n" + dictionary(1, "tplain01", false) + update(1, "tplain01", {{1, 1, 1, 10, 100}}) +
      // prepare commit is refused (254)
      "send EXE_DB_CNTR (1, 4, 0, 0, 0)\nexpect 000000fe\n"
      // the commit writes nothing: no table in the reply
      "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? 00\n"
      "send EXE_DB_CNTR (1, 6, 0, 0, 0)\nexpect 00000000\n"
      // no transaction action 0: an internal exception (215)
      "send EXE_DB_CNTR (1, 0, 0, 0, 0)\nexpect 000000d7\n"
      "send EXE_DB_CNTR (1, 5, 0, 0, 0)\nexpect 00000000\n"
      "send EXE_SYSTEM (4, b\"\")\nexpect 0001 00 00000000\n"
      "send EXE_SYSTEM (7, b\"\")\nexpect 0001 00 00000000\n";
  const ksetest::RunResult r = run(cases);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(info("tplain01")));
}

// Two transactions of a session get two identifiers; an identifier the
// client sends (drawn by another audit server of its transaction) is the
// one written; an aborted transaction writes nothing.
TEST_F(AuditServer, IdentifiersDrawnOrSentByTheClient) {
  const std::string cases = attach(1) + "case ids\n" + dictionary(1, "taudt002") +
                            update(1, "taudt002", {{1, 1, 1, 10, 100}}) +
                            "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " +
                            name_hex("taudt002") + " 0005 0000 ???????? 00\n" +
                            update(1, "taudt002", {{1, 1, 2, 20, 200}}) +
                            "send EXE_DB_CNTR (1, 3, 0, 0, 0)\nexpect 00000000\n" +
                            update(1, "taudt002", {{1, 1, 3, 30, 300}}) +
                            "send EXE_DB_CNTR (1, 1, 1766664000, 12345, 1766664001)\n"
                            "expect 00000000 694d2740 00003039 694d2741 " +
                            name_hex("taudt002") + " 0005 0000 ???????? 00\n" +
                            update(1, "taudt002", {{1, 1, 4, 40, 400}}) +
                            "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " +
                            name_hex("taudt002") + " 0005 0000 ???????? 00\n";
  const ksetest::RunResult r = run(cases);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string listing = read_back("taudt002");
  EXPECT_EQ(count(listing, "  tran @"), 3u) << listing;
  EXPECT_NE(listing.find("id=(1766664000,0x00003039)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("I 0000000200000014"), std::string::npos) << listing;
}

}  // namespace

namespace {

// A table whose audited columns could not fit in one audit row (its length
// field has 16 bits) is refused when its dictionary comes (251), rather
// than written with a wrong length; a narrower one is taken.
TEST_F(AuditServer, ATableTooWideForAnAuditRowIsRefused) {
  auto wide = [](const std::string& name, int columns) {
    std::string list;
    for (int i = 0; i < columns; ++i)
      list += std::string(i ? ", " : "") + "(\"c" + std::to_string(i) + "\", 9999, " + std::to_string(i * 9999) +
              ", 1, 128, 0, 0, 0)";
    return "send DD_INFO_TABLE (1, \"" + name + "\", 5, [" + list + "], [], [(1, 0, 1, [0])], [], [], [], 0)\n";
  };
  const std::string cases = attach(1) + "case wide\n" + wide("twide001", 4) + "expect 000000fb\n" +
                            wide("twide002", 3) + "expect 00000000\n";
  const ksetest::RunResult r = run(cases);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

// Several audit servers at once (aud_lock_retry 0: header locks wait
// without limit): four servers of two sessions each commit transactions
// into the same three tables, sent in different orders; every transaction
// is in each table once, with an identifier of its own. Eight servers
// making the same new table at once leave one info file holding every
// one of their transactions.
TEST_F(AuditServer, ServersCommittingTogetherKeepEveryTransaction) {
  constexpr int kServers = 4, kTransactions = 100;
  const std::vector<std::string> names = {"tshar001", "tshar002", "tshar003"};
  std::string entries;
  // The reply lists the tables from the one touched last.
  for (auto name = names.rbegin(); name != names.rend(); ++name) entries += name_hex(*name) + " 0005 ???? ???????? ";
  std::vector<std::unique_ptr<ksetest::Child>> clients;
  for (int server = 0; server < kServers; ++server) {
    std::string cases = attach(2) + "case commits\n";
    for (const std::string& name : names) cases += dictionary(1, name);
    for (int i = 0; i < kTransactions; ++i)
      for (int session = 1; session <= 2; ++session) {
        // Each server sends the tables in an order of its own.
        std::string tables;
        for (size_t k = 0; k < names.size(); ++k) {
          const std::string& name = names[(k + server) % names.size()];
          const int key = server * 100000 + session * 10000 + i;
          tables += std::string(tables.empty() ? "" : ", ") + "(\"" + name + "\", 5, (\"3:4,3:4,3:4\", [[1, 1, 0, \"" +
                    hex8(key) + "\", \"" + hex8(i) + "\", \"00000000\"]]))";
        }
        cases += "send EXE_UPDATE (" + std::to_string(session) + ", [" + tables + "])\nexpect 00000000\n";
        cases += "send EXE_DB_CNTR (" + std::to_string(session) +
                 ", 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " + entries + "00\n";
      }
    const std::string path = installation_->path("server" + std::to_string(server) + ".cases");
    ASSERT_TRUE(ksetest::write_file(path, cases));
    ksetest::RunOptions options;
    options.timeout_seconds = 240;
    // Each client its own FIFOs: a temporary folder of its own.
    const std::string tmp = installation_->path("tmp" + std::to_string(server));
    ksetest::make_dirs(tmp);
    options.env = {"AUD_LOCK_RETRY=0", "KSE_TMP=" + tmp};
    clients.push_back(std::make_unique<ksetest::Child>(
        std::vector<std::string>{"python3", ksetest::source_dir() + "/test/peers/dbclient/dbclient.py", "manual",
                                 ksetest::bin_path("auditor"), path},
        options));
  }
  for (auto& c : clients) EXPECT_EQ(c->wait(240), 0) << c->out() << c->err();
  for (const std::string& name : names) {
    const std::string listing = read_back(name);
    EXPECT_EQ(count(listing, "  tran @"), static_cast<size_t>(kServers * 2 * kTransactions)) << name;
    // Identifiers: each transaction's own, the same in every table.
    std::set<std::string> ids;
    for (size_t at = 0; (at = listing.find(" id=(", at)) != std::string::npos; ++at)
      ids.insert(listing.substr(at, listing.find(')', at) - at));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kServers * 2 * kTransactions)) << name;
  }

  // Eight servers' first commits into one new table, started together.
  clients.clear();
  for (int server = 0; server < 8; ++server) {
    const std::string cases = attach(1) + "case first\n" + dictionary(1, "tnew0001") +
                              update(1, "tnew0001", {{1, 1, server, server, 0}}) +
                              "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " +
                              name_hex("tnew0001") + " 0005 0000 ???????? 00\n";
    const std::string path = installation_->path("first" + std::to_string(server) + ".cases");
    ASSERT_TRUE(ksetest::write_file(path, cases));
    ksetest::RunOptions options;
    const std::string tmp = installation_->path("first_tmp" + std::to_string(server));
    ksetest::make_dirs(tmp);
    options.env = {"AUD_LOCK_RETRY=0", "KSE_TMP=" + tmp};
    clients.push_back(std::make_unique<ksetest::Child>(
        std::vector<std::string>{"python3", ksetest::source_dir() + "/test/peers/dbclient/dbclient.py", "manual",
                                 ksetest::bin_path("auditor"), path},
        options));
  }
  for (auto& c : clients) EXPECT_EQ(c->wait(120), 0) << c->out() << c->err();
  const std::string listing = read_back("tnew0001");
  EXPECT_EQ(count(listing, "seq "), 1u) << listing;
  EXPECT_EQ(count(listing, "  tran @"), 8u) << listing;
}

}  // namespace

namespace {

class AuditServerWithoutArea : public AuditServer {
 protected:
  void SetUp() override { SetUpInstallation(false); }
};

// Transaction identifiers come from the shared area: without one the
// attach fails with 521.
TEST_F(AuditServerWithoutArea, AttachFailsWith521) {
  const ksetest::RunResult r = run(
      "case attach\nsend ATT_SERVER (1, 2, 2, 3, \"client\", \"env1\", \"user text\")\n"
      "expect ???????? ???????? ???????? 00000003 ?? 00000209\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

// An auditor killed at each write, truncate, sync and rename of its first
// commit into a new table: the next auditor commits once more, and the
// reader finds the killed transaction whole or absent (whole when it was
// answered) and the next one once.
TEST_F(AuditServer, AnAuditorKilledInItsFirstCommitLosesNoAnsweredTransaction) {
  auto commit_case = [&](int value) {
    return attach(1) + "case commit\n" + dictionary(1, "tkill001") +
           update(1, "tkill001", {{1, 1, value, value, 0}, {2, 1, value + 1, value, 0}}) +
           "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " + name_hex("tkill001") +
           " 0005 0000 ???????? 00\n";
  };
  for (int n = 1;; ++n) {
    ksetest::remove_tree(installation_->path("audit"));
    const ksetest::RunResult killed = run(commit_case(1000), {"KSE_AUDIT_IO_FAULT=" + std::to_string(n) + ":kill"});
    const bool answered = killed.status == 0;
    const ksetest::RunResult next = run(commit_case(2000));
    ASSERT_EQ(next.status, 0) << "killed at call " << n << "\n" << next.out << next.err;
    int verdict = 0;
    const std::string listing = read_back("tkill001", &verdict);
    ASSERT_EQ(verdict, 0) << "killed at call " << n << "\n" << listing;
    const size_t killed_rows = count(listing, " I 000003e8") + count(listing, " I 000003e9");
    EXPECT_TRUE(killed_rows == 0 || killed_rows == 2) << n << "\n" << listing;
    if (answered) {
      EXPECT_EQ(killed_rows, 2u) << n << "\n" << listing;
    }
    EXPECT_EQ(count(listing, " I 000007d0") + count(listing, " I 000007d1"), 2u) << n << "\n" << listing;
    EXPECT_EQ(count(listing, "  tran @"), killed_rows ? 2u : 1u) << n << "\n" << listing;
    if (answered) break;  // the commit made fewer calls than n
  }
}

}  // namespace

namespace {

// The end of a table action when the client's table action failed (8):
// the action's row is dropped, not left for the next commit; and a session
// given back to the pool with a table action pending starts again with
// nothing pending.
TEST_F(AuditServer, AFailedTableActionAndAPooledSessionLeaveNothingPending) {
  const std::string cases =
      attach(2) + "case table actions\n" + dictionary(1, "taudt009") +
      // a drop whose driver failed: audit_abort_table_action
      "send EXE_TBL_CNTR (1, \"taudt009\", 5, 0xc006, 0, 7)\nexpect 00000000 00000000\n"
      "send EXE_DB_CNTR (1, 8, 0, 0, 0)\nexpect 00000000\n" +
      update(1, "taudt009", {{8, 1, 1, 10, 0}}) +
      "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " + name_hex("taudt009") +
      " 0005 0000 00000063 00\n"
      // a clear left pending when session 2 goes back to the pool
      "send EXE_TBL_CNTR (2, \"taudt009\", 5, 0x6005, 0, 9)\nexpect 00000000 00000000\n"
      "send DET_SESSION (2, 0)\nexpect 00000000\n"
      "send ATT_SESSION (\"s2\",)\nexpect 00000002 00000000\n" +
      update(2, "taudt009", {{10, 1, 2, 20, 0}}) +
      "send EXE_DB_CNTR (2, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " + name_hex("taudt009") +
      " 0005 0000 ???????? 00\n";
  const ksetest::RunResult r = run(cases);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string listing = read_back("taudt009");
  EXPECT_EQ(count(listing, "  tran @"), 2u) << listing;
  EXPECT_EQ(listing.find(" R "), std::string::npos) << listing;
  EXPECT_EQ(listing.find(" L "), std::string::npos) << listing;
  EXPECT_NE(listing.find("snat=8 appl=0 I 000000010000000a"), std::string::npos) << listing;
  EXPECT_NE(listing.find("snat=10 appl=0 I 0000000200000014"), std::string::npos) << listing;
}

// A row longer than the five pool segments together (an update of three
// audited 9,000-byte texts) spills as often as it needs, behind rows
// already spilled.
TEST_F(AuditServer, ARowLongerThanTheBufferSpillsAsOftenAsItNeeds) {
  std::string dd = "send DD_INFO_TABLE (1, \"tlong001\", 5, [(\"k\", 4, 0, 3, 128, 0, 9, 0)";
  for (int i = 0; i < 3; ++i)
    dd += ", (\"t" + std::to_string(i) + "\", 9000, " + std::to_string(4 + 9000 * i) + ", 6, 128, 0, 0, 0)";
  dd += "], [], [(1, 0, 1, [0])], [], [], [], 0)\nexpect 00000000\n";
  auto image = [](int key, const char* fill) {
    return "\"" + hex8(key) + "\", \"" + fill + "\" * 9000, \"" + fill + "\" * 9000, \"" + fill + "\" * 9000";
  };
  std::string rows;
  for (int i = 1; i <= 17; ++i)
    rows += std::string(i > 1 ? ", " : "") + "[" + std::to_string(i) + ", 1, 0, " + image(i, "41") + "]";
  rows += ", [18, 3, 0, " + image(1, "41") + "], [19, 4, 0, " + image(1, "42") + "]";
  const std::string cases = attach(1) + "case long rows\n" + dd + "send EXE_UPDATE (1, [(\"tlong001\", 5, (\"3:4,7:9000,7:9000,7:9000\", [" +
                            rows + "]))])\nexpect 00000000\n" +
                            "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " +
                            name_hex("tlong001") + " 0005 0000 ???????? 00\n";
  const ksetest::RunResult r = run(cases);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string listing = read_back("tlong001");
  EXPECT_NE(listing.find("rows=18 "), std::string::npos) << listing.substr(0, 2000);
  EXPECT_NE(listing.find("snat=19 appl=0 U 0N:00000001 1Y:"), std::string::npos) << listing.substr(0, 2000);
  // The session's overflow file went with the session, at the server's end.
  for (const auto& e : std::filesystem::directory_iterator(installation_->path("tmp")))
    EXPECT_NE(e.path().filename().string().rfind("ao", 0), 0u) << e.path();
}

}  // namespace

namespace {

// One transaction of `count` inserts into `name` with k from `first_k` on;
// the reply names the table in whichever sequence it went.
std::string commit_rows(const std::string& name, int first_k, int count) {
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < count; ++i) rows.push_back({i + 1, 1, first_k + i, first_k, 0});
  return update(1, name, rows) + "send EXE_DB_CNTR (1, 1, 0, 0, 0)\nexpect 00000000 ???????? ???????? ???????? " +
         name_hex(name) + " 0005 ???? ???????? 00\n";
}

class AuditServerKilled : public AuditServer {
 protected:
  // Sequences of 1K (two audited columns: a header of 99 bytes and three
  // transactions of ten rows, 268 bytes each).
  void SetUp() override {
    AuditServer::SetUp();
    ASSERT_TRUE(installation_->write("lib/audit_spec", "tk:*:MAXSEQSIZE 1K TOSEQ 2\n"));
  }
  // Kills an auditor at each write, truncate, sync and rename of its one
  // commit of ten rows (k from 1000) into the audit files as `base` holds
  // them; the next auditor commits ten more (k from 2000). The reader must
  // find the `answered` transactions of `base`, the killed one whole or
  // absent (whole when answered) and the next one once. The last listing.
  std::string kill_each_call(const std::string& table, const std::string& base, size_t answered, bool w_audited) {
    auto one_commit = [&](int first_k) {
      return attach(1) + "case commit\n" + dictionary(1, table, true, w_audited) + commit_rows(table, first_k, 10);
    };
    const std::string audit = installation_->path("audit");
    std::string listing;
    for (int n = 1;; ++n) {
      ksetest::remove_tree(audit);
      std::filesystem::copy(base, audit, std::filesystem::copy_options::recursive);
      const ksetest::RunResult killed =
          run(one_commit(1000), {"AUD_NO_MINSEQSIZE=1", "KSE_AUDIT_IO_FAULT=" + std::to_string(n) + ":kill"});
      const bool was_answered = killed.status == 0;
      const ksetest::RunResult next = run(one_commit(2000), {"AUD_NO_MINSEQSIZE=1"});
      EXPECT_EQ(next.status, 0) << "killed at call " << n << "\n" << next.out << next.err;
      if (next.status != 0) return listing;
      int verdict = 0;
      listing = read_back(table, &verdict);
      EXPECT_EQ(verdict, 0) << "killed at call " << n << "\n" << listing;
      if (verdict != 0) return listing;
      const size_t killed_rows = count(listing, " I 000003");  // k 1000 to 1009
      EXPECT_TRUE(killed_rows == 0 || killed_rows == 10) << n << "\n" << listing;
      if (was_answered) {
        EXPECT_EQ(killed_rows, 10u) << n << "\n" << listing;
      }
      EXPECT_EQ(count(listing, " I 000007"), 10u) << n << "\n" << listing;  // k 2000 to 2009, once
      EXPECT_EQ(count(listing, "  tran @"), answered + 1 + (killed_rows ? 1 : 0)) << n << "\n" << listing;
      if (was_answered) break;  // the commit made fewer calls than n
    }
    return listing;
  }
  // The audit files after `commits` transactions of ten rows (k below 256).
  std::string base_after(const std::string& table, int commits) {
    std::string cases = attach(1) + "case before\n" + dictionary(1, table);
    for (int c = 0; c < commits; ++c) cases += commit_rows(table, c * 10, 10);
    const ksetest::RunResult r = run(cases, {"AUD_NO_MINSEQSIZE=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string base = installation_->path("audit.base");
    std::filesystem::rename(installation_->path("audit"), base);
    return base;
  }
};

// The killed commit is the one that closes the full sequence 0 (padded to
// its size) and makes sequence 1.
TEST_F(AuditServerKilled, AnAuditorKilledInASizeSwitchLosesNoAnsweredTransaction) {
  const std::string base = base_after("tkill002", 3);
  const std::string listing = kill_each_call("tkill002", base, 3, false);
  EXPECT_NE(listing.find("status=0x41 transactions=3"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seq 1 "), std::string::npos) << listing;
}

// The killed commit adds an audited column when the numbers come round to
// sequence 0, which the tools removed: its longer header replaces the old
// one inside the info file, whose tail moves through a side file.
TEST_F(AuditServerKilled, AnAuditorKilledInAHeaderMoveLosesNoAnsweredTransaction) {
  std::string base = base_after("tkill003", 9);
  char info_file[1024];
  {
    al_env_forget();
    al_fname_forget();
    al_fname_install();
    ASSERT_EQ(audit_info_path("tkill003", 5, info_file, sizeof info_file), 1);
  }
  // The info file's place below the base copy.
  const std::string audit = installation_->path("audit");
  const std::string moved = base + std::string(info_file).substr(audit.size());
  ASSERT_EQ(ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/auditread/auditread.py", "remove",
                                  moved, "0"})
                .status,
            0);
  // Sequences 1 and 2 are left of the nine.
  const std::string listing = kill_each_call("tkill003", base, 6, true);
  EXPECT_NE(listing.find("columns=3 primary=1 k/3/1/4 v/3/1/4 w/3/1/4"), std::string::npos) << listing;
  EXPECT_FALSE(std::filesystem::exists(std::string(info_file) + ".mov"));
}

}  // namespace
