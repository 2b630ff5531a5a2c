// Referential integrity on the client against the fake driver keeping its
// tables in SQLite: existence checks and reference counters through row
// action 64 (kind-5 records), the reference errors and their texts, the
// cascade depth limit, and the key helpers.
//
// Tables of these tests (beside the fixture dictionary):
//   trfpa100 (id, name, Refcntu, Refcntd)        the referenced parent
//   trfch101 (id, par -> trfpa100.id "1rr", qty)  update r, delete r: both counters
//   trfch102 (id, par -> trfpa100.id "1cr", qty)  update c, delete r: Refcntd only
//   trfch103 (id, par -> trfpa100.id "1cc", qty)  check when filled, no counters
//   trfch105 (id, gone -> trfnone00.id "0rr")    a referenced table that does not exist
//   trfsl100 (id, par -> trfsl100.id "2cc")      a row may refer to itself (no check)
//   trfpb100 (id, Refcntu, Refcntd), restriction texts "trfpb100upd"/"trfpb100del"
//   trfcb101 (id, par -> trfpb100.id "1cr")       update c, delete r
//   trfpt100 (name, Refcntu, Refcntd)            a parent keyed by a 30-character text
//   trfct101 (id, name -> trfpt100.name "1rr")    a 16-character text refers to it
//   xqaud110                                      transaction notifications
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_chkres.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace {

using client_test::Client;

std::string pad(const std::string& name) { return name + std::string(17 - name.size(), ' '); }

std::string field(const std::string& name, const std::string& domain, const std::string& to = "",
                  const std::string& mode = "") {
  std::string s = "F\n:NAME " + name + "\n:DOMA " + domain + "\n";
  if (!to.empty()) s += ":REFR " + to + "\n:REFM " + mode + "\n";
  return s;
}

std::string key1(const std::string& column) { return "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF " + column + "\n"; }

std::string to_refs(const std::vector<std::pair<std::string, std::string>>& refs) {
  std::string s = "R\n";
  for (const auto& [name, mode] : refs) s += ":REFC " + pad(name) + mode + "\n";
  return s;
}

std::string child(const std::string& t, const std::string& mode) {
  return field(t + ".id", "tcqty") + field(t + ".par", "tcqty", "trfpa100.id", mode) + field(t + ".qty", "tcqty") +
         key1(t + ".id");
}

class Refs : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    const std::string root = inst_.root();
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfpa100",
        field("trfpa100.id", "tcqty") + field("trfpa100.name", "tcdesc") + field("trfpa100.Refcntu", "tcrefc") +
            field("trfpa100.Refcntd", "tcrefc") + key1("trfpa100.id") +
            to_refs({{"trfch101.par", "1rr"}, {"trfch102.par", "1cr"}, {"trfch103.par", "1cc"}})));
    for (const auto& [t, mode] : std::vector<std::pair<std::string, std::string>>{
             {"trfch101", "1rr"}, {"trfch102", "1cr"}, {"trfch103", "1cc"}})
      ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "d" + t, child(t, mode)));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfch105",
        field("trfch105.id", "tcqty") + field("trfch105.gone", "tcqty", "trfnone00.id", "0rr") + key1("trfch105.id")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfsl100",
        field("trfsl100.id", "tcqty") + field("trfsl100.par", "tcqty", "trfsl100.id", "2cc") + key1("trfsl100.id") +
            to_refs({{"trfsl100.par", "2cc"}})));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfpb100",
        ":RESU trfpb100upd\n:RESD trfpb100del\n" + field("trfpb100.id", "tcqty") +
            field("trfpb100.Refcntu", "tcrefc") + field("trfpb100.Refcntd", "tcrefc") + key1("trfpb100.id") +
            to_refs({{"trfcb101.par", "1cr"}})));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfcb101",
        field("trfcb101.id", "tcqty") + field("trfcb101.par", "tcqty", "trfpb100.id", "1cr") + key1("trfcb101.id")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfpt100",
        field("trfpt100.name", "tcdesc") + field("trfpt100.Refcntu", "tcrefc") + field("trfpt100.Refcntd", "tcrefc") +
            key1("trfpt100.name") + to_refs({{"trfct101.name", "1rr"}})));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfct101",
        field("trfct101.id", "tcqty") + field("trfct101.name", "tcitem", "trfpt100.name", "1rr") +
            key1("trfct101.id")));
    auto text_domain = [](const char* name, int length) {
      return std::string("D ") + name + "\n:NAME " + name + "\n:TYPE s\n:CLEN " + std::to_string(length) + "\n";
    };
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dxq.pd",
                                                   text_domain("xqtrid", 20) + text_domain("xqsess", 13) +
                                                       text_domain("xquser", 8) + text_domain("xqtabl", 8) +
                                                       "D xqcomt\n:NAME xqcomt\n:TYPE k\n"));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dxqaud110",
        field("xqaud110.trid", "xqtrid") +
            field("xqaud110.tsnr", "tccomp") + field("xqaud110.sess", "xqsess") + field("xqaud110.user", "xquser") +
            field("xqaud110.comt", "xqcomt") + field("xqaud110.tabl", "xqtabl") + field("xqaud110.comp", "tccomp") +
            field("xqaud110.seqn", "tccomp") + field("xqaud110.trof", "tcrefc") +
            "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF " + pad("xqaud110.trid") + "xqaud110.tsnr\n"));
    kdbchkres_forget();
    dd_forget();
    init_local_dd();
    db_ = inst_.path("drv.db");
    updates_ = inst_.path("updates");
    setenv("DBDRV_DB", db_.c_str(), 1);
    setenv("DBDRV_UPDATES", updates_.c_str(), 1);
    kdb_set_refs_off(0);
    ASSERT_EQ(kdb_logon("tester"), 0) << log();
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
  }
  // Logs on again with this tabledef, a database per driver (the tests
  // read db2drv's).
  void relogon(const std::string& drivers) {
    for (auto& [h, buffer] : handles_) kdb_close(h);
    handles_.clear();
    kdb_logoff();
    kdb_forget();
    compnr_forget();
    al_res_reset();
    tabledef(drivers);
    setenv("DBDRV_DB", inst_.path("drv-%n.db").c_str(), 1);
    db_ = inst_.path("drv-db2drv.db");
    kdb_set_refs_off(0);
    ASSERT_EQ(kdb_logon("tester"), 0) << log();
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
  }
  // An audit server on the self-referencing table, which must see every
  // change: the client walks the referring rows (a table that one driver
  // keeps otherwise leaves its cascades to that driver).
  void audit_self_reference() {
    const std::string driver = ksetest::peer_path("dbdrv_prog");
    ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + driver + "\nauditsrv P " + driver + "\n");
    ipc_info_forget();
    relogon("trfsl100:*:db2drv+&auditsrv\n*:*:db2drv\n");
  }
  void TearDown() override {
    for (auto& [h, row] : handles_) kdb_close(h);
    kdb_logoff();
    kdb_set_refer_runner(nullptr);
    unsetenv("DBDRV_DB");
    unsetenv("DBDRV_UPDATES");
    unsetenv("DBDRV_AUDIT");
    Client::TearDown();
  }
  // A handle on the table working on its own row buffer.
  kdb_cursor* open(const char* table) {
    dd_table* t = ddtable(table);
    EXPECT_NE(t, nullptr) << table;
    auto row = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(t->int_len) + 2, 0);
    std::memcpy(row->data(), t->default_row, static_cast<size_t>(t->int_len));
    kdb_cursor* h = nullptr;
    EXPECT_EQ(kdb_open_row(&h, table, 0, row->data(), trans_), 0) << log();
    handles_.push_back({h, std::move(row)});
    return h;
  }
  static void put(kdb_cursor* h, const char* column, int32_t v) {
    const dd_column* c = ddcolumn_by_ddtable(h->table, column);
    ASSERT_NE(c, nullptr) << column;
    for (int i = 0; i < 4; ++i) h->row[c->offset + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
  int row(kdb_cursor* h, int code, std::initializer_list<std::pair<const char*, int32_t>> values) {
    for (const auto& [c, v] : values) put(h, c, v);
    return kdb_exec_row(h, code, 0, 0);
  }
  // Commits; the driver's decoded updates of this commit alone.
  int commit() {
    ksetest::write_file(updates_, "");
    return kdb_exec_db(TRANS_COMMIT, trans_);
  }
  std::vector<std::string> query(const std::string& sql) { return dbc_fixture::sqlite_rows(db_, sql); }

  // Kind-5 records of the last EXE_UPDATE decoded by the driver: the
  // counter words (Refcntu, Refcntd) of each, as stored.
  std::vector<std::string> kind5() {
    std::vector<std::string> out;
    const std::string text = ksetest::file_exists(updates_) ? ksetest::read_file(updates_) : "";
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = text.substr(at, nl - at);
      const size_t blank = line.find(' ');
      if (line.rfind("update", 0) == 0 || blank == std::string::npos) continue;
      const std::string hex = line.substr(blank + 1);
      if (hex.substr(8, 8) != "00000005") continue;
      // Header 12 bytes, then the row.
      const size_t u = 12 + ddcolumn("trfpa100.Refcntu")->offset, d = 12 + ddcolumn("trfpa100.Refcntd")->offset;
      out.push_back(hex.substr(2 * u, 8) + " " + hex.substr(2 * d, 8));
    }
    return out;
  }
  std::string db_, updates_;
  int trans_ = 0;
  std::vector<std::pair<kdb_cursor*, std::unique_ptr<std::vector<unsigned char>>>> handles_;
};

// Counters follow the referencing rows: +2 per insert in the kind-5
// records, -2 per delete; a reference counted only on deletes touches
// Refcntd alone; an update that leaves the referencing column as it was
// neither checks nor counts.
TEST_F(Refs, CountersFollowTheReferencingRows) {
  kdb_cursor* parent = open("trfpa100");
  ASSERT_EQ(row(parent, DB_INSERT_BUFFERED, {{"id", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  kdb_cursor* both = open("trfch101");
  kdb_cursor* deletes = open("trfch102");
  ASSERT_EQ(row(both, DB_INSERT_BUFFERED, {{"id", 10}, {"par", 1}}), 0) << log();
  ASSERT_EQ(row(deletes, DB_INSERT_BUFFERED, {{"id", 20}, {"par", 1}}), 0) << log();
  ASSERT_EQ(row(deletes, DB_INSERT_BUFFERED, {{"id", 21}, {"par", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  // One kind-5 record for the parent's key with the sums of the three
  // rows, ahead of the children's records.
  EXPECT_EQ(kind5(), std::vector<std::string>{"00000002 00000006"});
  EXPECT_EQ(query("SELECT Refcntu, Refcntd FROM trfpa100000"), std::vector<std::string>{"1 3"});

  ASSERT_EQ(row(both, 14, {{"id", 10}}), 0) << log();  // read locked
  ASSERT_EQ(kdb_exec_row(both, DB_DELETE_BUFFERED, 0, 0), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(kind5(), std::vector<std::string>{"fffffffe fffffffe"});
  EXPECT_EQ(query("SELECT Refcntu, Refcntd FROM trfpa100000"), std::vector<std::string>{"0 2"});

  ASSERT_EQ(row(deletes, 14, {{"id", 20}}), 0) << log();
  ASSERT_EQ(row(deletes, DB_UPDATE_BUFFERED, {{"qty", 5}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(kind5(), std::vector<std::string>{}) << "unchanged referencing column: no check, no counter";
  EXPECT_EQ(query("SELECT qty FROM trfch102000 WHERE id = 20"), std::vector<std::string>{"5"});
}

// With check code 2 an empty value (0) refers to no row: its insert, its
// delete and either side of an update leave every counter as it was, also
// those of a parent row whose key is the empty value (row 0, its counters
// 5, would gain or lose a count), and an insert works without such a row.
TEST_F(Refs, AnEmptyValueUnderCheckCode2CountsNothing) {
  kdb_cursor* parent = open("trfpa100");
  ASSERT_EQ(row(parent, DB_INSERT_BUFFERED, {{"id", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  kdb_cursor* both = open("trfch101");
  ASSERT_EQ(row(both, DB_INSERT, {{"id", 9}, {"par", 0}}), 0) << "without a parent row 0: " << log();
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(query("SELECT id, Refcntu, Refcntd FROM trfpa100000 ORDER BY id"), std::vector<std::string>{"1 0 0"});
  ASSERT_EQ(row(parent, DB_INSERT_BUFFERED, {{"id", 0}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  query("UPDATE trfpa100000 SET Refcntu = 5, Refcntd = 5 WHERE id = 0");
  struct Step {
    const char* what;
    int code;  // DB_INSERT, DB_UPDATE or DB_DELETE of row `id`
    int32_t id, par;
    const char* counters;  // Refcntu, Refcntd of parent 1 afterwards
  } steps[] = {
      {"insert empty", DB_INSERT, 10, 0, "0 0"},
      {"insert filled", DB_INSERT, 11, 1, "1 1"},
      {"update empty to filled", DB_UPDATE, 10, 1, "2 2"},
      {"update filled to empty", DB_UPDATE, 11, 0, "1 1"},
      {"delete empty", DB_DELETE, 11, 0, "1 1"},
      {"delete filled", DB_DELETE, 10, 1, "0 0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.code != DB_INSERT) {
      ASSERT_EQ(row(both, 14, {{"id", step.id}}), 0) << log();
    }
    const int rc = step.code == DB_DELETE ? kdb_exec_row(both, DB_DELETE, 0, 0)
                                          : row(both, step.code, {{"id", step.id}, {"par", step.par}});
    EXPECT_EQ(rc, 0) << log();
    ASSERT_EQ(commit(), 0) << log();
    EXPECT_EQ(query("SELECT id, Refcntu, Refcntd FROM trfpa100000 ORDER BY id"),
              (std::vector<std::string>{"0 5 5", std::string("1 ") + step.counters}));
  }
}

// A referring text shorter than the parent's key names the parent whose
// key is that text filled with blanks, as the drivers move it: its insert
// finds and counts that row whatever the reference cursor's buffer held
// before (a longer key of the row counted last, or zeros).
TEST_F(Refs, AShorterTextCountsInTheParentItNames) {
  auto text = [](kdb_cursor* h, const char* column, const std::string& value) {
    const dd_column* c = ddcolumn_by_ddtable(h->table, column);
    ASSERT_NE(c, nullptr) << column;
    std::memset(h->row + c->offset, ' ', c->size);
    std::memcpy(h->row + c->offset, value.data(), value.size());
  };
  kdb_cursor* parent = open("trfpt100");
  const std::string full = "ABCDEFGHIJKLMNOP";  // all 16 of the referring text
  for (const std::string& name : {std::string("ABC"), full, full + "QRSTUVWXYZ"}) {
    text(parent, "name", name);
    ASSERT_EQ(kdb_exec_row(parent, DB_INSERT_BUFFERED, 0, 0), 0) << log();
  }
  ASSERT_EQ(commit(), 0) << log();
  kdb_cursor* child = open("trfct101");
  int id = 0;
  for (const std::string& name : {std::string("ABC"), full, std::string("ABC")}) {
    SCOPED_TRACE(name);
    text(child, "name", name);
    EXPECT_EQ(row(child, DB_INSERT, {{"id", ++id}}), 0) << log();
  }
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(query("SELECT rtrim(name), Refcntu, Refcntd FROM trfpt100000 ORDER BY name"),
            (std::vector<std::string>{"ABC 2 2", full + " 1 1", full + "QRSTUVWXYZ 0 0"}));
}

// The referenced row must exist; with check code 2 only a filled value is
// checked.
TEST_F(Refs, MissingReferencedRow) {
  kdb_cursor* parent = open("trfpa100");
  ASSERT_EQ(row(parent, DB_INSERT_BUFFERED, {{"id", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  kdb_cursor* h = open("trfch103");
  ASSERT_EQ(row(h, DB_INSERT, {{"id", 1}, {"par", 0}}), 0) << "an empty value is not checked: " << log();
  ASSERT_EQ(row(h, DB_INSERT, {{"id", 2}, {"par", 1}}), 0) << log();
  EXPECT_EQ(row(h, DB_INSERT, {{"id", 3}, {"par", 7}}), -1);
  EXPECT_EQ(kdb_errno, 606);
  EXPECT_STREQ(get_kdb_msg(), "Reference does not exist: trfch103.par->trfpa100.id [7]");
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, h, 0), 0);
  EXPECT_STREQ(kdb_get_ref_error(c), "Reference does not exist: trfch103.par->trfpa100.id [7]");
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(query("SELECT id FROM trfch103000 ORDER BY id"), (std::vector<std::string>{"1", "2"}));
}

// A reference to a table the dictionary does not know gives 607 with both
// names (its text once took the second name as a field width).
TEST_F(Refs, ParentTableNotFoundNamesTheReference) {
  kdb_cursor* h = open("trfch105");
  EXPECT_EQ(row(h, DB_INSERT, {{"id", 1}, {"gone", 4}}), -1);
  EXPECT_EQ(kdb_errno, 607);
  EXPECT_STREQ(get_kdb_msg(), "Parent table not found for reference trfch105.gone->trfnone00.id");
}

// The reference error texts by code; 107 becomes 601.
TEST_F(Refs, ErrorTexts) {
  kdb_cursor* h = open("trfch101");
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, h, 0), 0);
  struct {
    int code, want_code;
    const char* text;
  } cases[] = {
      {600, 600, "Unmappable error for reference a->b"}, {602, 602, "Undefined reference for column a->b"},
      {605, 605, "There are still references for this table (a->b)"}, {606, 606, "Reference does not exist: a->b"},
      {607, 607, "Parent table not found for reference a->b"}, {608, 608, "No reference counter(s) in table a->b"},
      {609, 609, "Error in update reference counter a->b"},   {107, 601, "a->b"},
      {215, 215, "a->b"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    reset_kdb_msg();
    EXPECT_EQ(ref_error(c, k.code, "%s->%s", "a", "b"), -1);
    EXPECT_EQ(kdb_errno, k.want_code);
    EXPECT_STREQ(kdb_get_ref_error(c), k.text);
    EXPECT_STREQ(get_kdb_msg(), k.text);
  }
}

// A cascade through a row that refers to itself: every delete finds the
// row again. The nesting stops at a fixed depth with 215 naming the
// reference, instead of running the stack out.
int self_cascades = 0;
int cascade_to_self(const KdbReferCall& call) {
  ++self_cascades;
  kdb_int_cursor* c = nullptr;
  if (kdb_open_internal(&c, call.referencing, call.compnr, nullptr, 0, call.trans) != 0) return -1;
  unsigned char* row = c->shared->row;
  std::memcpy(row, call.referencing->default_row, static_cast<size_t>(call.referencing->int_len));
  for (const char* column : {"id", "par"})
    std::memcpy(row + ddcolumn_by_ddtable(call.referencing, column)->offset, call.old_key, 4);
  const int32_t id = put_dlock_row(c, row);
  put_dlock_in_row(call.referencing, row, id);
  const int rc = kdb_exec_row_internal(c, DB_DELETE_BUFFERED, call.flags);
  const int error = kdb_errno;
  kdb_close_internal(c);
  kdb_errno = error;
  return rc == 0 ? 1 : -1;
}

TEST_F(Refs, CascadeThroughACycleStopsAtAFixedDepth) {
  audit_self_reference();
  kdb_set_refer_runner(cascade_to_self);
  kdb_cursor* h = open("trfsl100");
  ASSERT_EQ(row(h, DB_INSERT_BUFFERED, {{"id", 1}, {"par", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << log();
  self_cascades = 0;
  EXPECT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 215);
  EXPECT_EQ(self_cascades, KDB_REF_MAX_DEPTH);
  EXPECT_NE(std::string(get_kdb_msg()).find("trfsl100.par->trfsl100.id"), std::string::npos) << get_kdb_msg();
  EXPECT_NE(log().find("Cascade through trfsl100 nests deeper than 32 references"), std::string::npos) << log();
  kdb_exec_db(TRANS_ABORT, trans_);
}

// Without the SQL statement interface installed the referencing side
// cannot be looked at: the delete fails (215) rather than leaving
// referencing rows behind.
TEST_F(Refs, NoStatementInterfaceRefusesTheCascade) {
  audit_self_reference();
  kdb_cursor* h = open("trfsl100");
  ASSERT_EQ(row(h, DB_INSERT_BUFFERED, {{"id", 1}, {"par", 1}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << log();
  EXPECT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 215);
  EXPECT_NE(log().find("No SQL statement interface for the references of trfsl100.par"), std::string::npos) << log();
}

// The -norefs switch: no checks and no counters from then on (attaches
// then carry "NO REFS": Client.NoRefsIsTheThirdString).
TEST_F(Refs, DisabledReferencesCheckNothing) {
  kdb_disable_references();
  EXPECT_EQ(kdb_get_refs_off(), 1);
  kdb_cursor* h = open("trfch101");
  EXPECT_EQ(row(h, DB_INSERT, {{"id", 1}, {"par", 7}}), 0) << log();
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(kind5(), std::vector<std::string>{});
  EXPECT_EQ(query("SELECT id, par FROM trfch101000"), std::vector<std::string>{"1 7"});
}

TEST_F(Refs, StatementTextsOfTheReferencingSide) {
  dd_table* t = ddtable("tdsls401");
  ASSERT_NE(t, nullptr);
  dd_column* cols[3] = {ddcolumn("tdsls401.orno"), ddcolumn("tdsls401.pono"), nullptr};
  EXPECT_EQ(refer_statement_text(t, cols, 1),
            "SELECT tdsls401.orno FROM tdsls401  WHERE { tdsls401.orno ,tdsls401.pono } = { :1 ,:2 } AS SET WITH 1 "
            "ROWS ");
  cols[1] = nullptr;
  EXPECT_EQ(refer_statement_text(t, cols, 2), "SELECT FOR UPDATE tdsls401.* FROM tdsls401  WHERE { tdsls401.orno } = { :1 }");
}

// Filled values, empty values and the keys that cover a column list.
TEST_F(Refs, KeyHelpers) {
  dd_table* orders = ddtable("tdsls400");
  dd_table* lines = ddtable("tdsls401");
  ASSERT_TRUE(orders && lines);
  dd_column* orno = ddcolumn("tdsls401.orno");
  dd_column* pono = ddcolumn("tdsls401.pono");
  dd_column* ofbp = ddcolumn("tdsls400.ofbp");
  dd_column* two[3] = {orno, pono, nullptr};
  // Two parts (long, long); one blank part: not filled.
  const unsigned char both[8] = {0, 0, 0, 7, 0, 0, 0, 1};
  const unsigned char half[8] = {0, 0, 0, 7, 0, 0, 0, 0};
  EXPECT_EQ(dbc_chk_key_filled(two, both), 1);
  EXPECT_EQ(dbc_chk_key_filled(two, half), 0);
  dd_column* text[2] = {ofbp, nullptr};
  std::vector<unsigned char> partner(ofbp->size, ' ');
  EXPECT_EQ(dbc_chk_key_filled(text, partner.data()), 0);
  partner[3] = 'X';
  EXPECT_EQ(dbc_chk_key_filled(text, partner.data()), 1);
  EXPECT_EQ(nullify_key(text, partner.data()), partner.data() + ofbp->size);
  EXPECT_EQ(partner, std::vector<unsigned char>(ofbp->size, ' '));
  unsigned char numbers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(nullify_key(two, numbers), numbers + 8);
  EXPECT_EQ(std::vector<unsigned char>(numbers, numbers + 8), std::vector<unsigned char>(8, 0));

  struct {
    dd_table* table;
    std::vector<dd_column*> columns;
    int kind, count, key;
  } cases[] = {
      {lines, {orno, pono}, 1, 2, 1},                         // exactly key 1
      {lines, {orno}, 3, 1, 1},                               // leading part of key 1
      {lines, {orno, ddcolumn("tdsls401.qty")}, 4, 1, 1},     // only the first matches
      {lines, {ddcolumn("tdsls401.qty")}, 5, 0, 0},           // no key
      {orders, {ofbp, ddcolumn("tdsls400.odat")}, 2, 2, 2},   // key 2 has duplicates
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.kind);
    k.columns.push_back(nullptr);
    int kind = 0, count = 0;
    struct key_desc* key = nullptr;
    EXPECT_EQ(key_for_cols(k.table, k.columns.data(), &kind, &count, &key), 0);
    EXPECT_EQ(kind, k.kind);
    EXPECT_EQ(count, k.count);
    EXPECT_EQ(key ? key->number : 0, k.key);
  }
}

// Whether a delete or an update sends some referencing table searching
// without a key: only references that cascade, nullify or query (rules 2
// to 4) for that action count, and only through a column no key covers.
TEST_F(Refs, ReferenceDuration) {
  struct {
    const char* table;
    int action, expected;
  } cases[] = {
      {"trfpa100", DB_DELETE, 1},  // trfch103.par cascades deletes, no key on par
      {"trfpa100", DB_UPDATE, 1},  // trfch102 and trfch103 cascade updates
      {"trfpb100", DB_DELETE, 0},  // its only reference restricts deletes
      {"trfpb100", DB_UPDATE, 1},
      {"trfsl100", DB_DELETE, 1},  // a row referring to its own table
      {"tdsls400", DB_DELETE, 0},  // tdsls401.orno leads tdsls401's key 1
      {"tdsls400", DB_UPDATE, 0},
      {"tcibd001", DB_DELETE, 0},  // restricting references only
      {"tdsls400", DB_INSERT, -1},
      {"trfnone00", DB_DELETE, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kdb_reference_duration(c.table, c.action), c.expected) << c.table << " " << c.action;
}

// ---- Restriction checks ----------------------------------------------------------

class Restrictions : public Refs {
 protected:
  // Parent 1 referenced by one trfcb101 row: its delete counter is 1, its
  // update counter 0 (the reference cascades updates). The handle on the
  // parent holds that row.
  kdb_cursor* parent_with_child() {
    kdb_cursor* parent = open("trfpb100");
    kdb_cursor* child = open("trfcb101");
    EXPECT_EQ(row(parent, DB_INSERT_BUFFERED, {{"id", 1}}), 0) << log();
    EXPECT_EQ(commit(), 0) << log();
    EXPECT_EQ(row(child, DB_INSERT_BUFFERED, {{"id", 5}, {"par", 1}}), 0) << log();
    EXPECT_EQ(commit(), 0) << log();
    EXPECT_EQ(query("SELECT Refcntu, Refcntd FROM trfpb100000"), std::vector<std::string>{"0 1"});
    EXPECT_EQ(row(parent, DB_EQ, {{"id", 1}}), 0) << log();
    return parent;
  }
  int requests() {
    int n = 0;
    for (const std::string& l : lines()) n += l.rfind("-> 0c", 0) == 0 ? 1 : 0;
    return n;
  }
  // A new logon with the child table on a second driver.
  void child_elsewhere() { relogon("trfcb101:*:db2lib\n*:*:db2drv\n"); }
};

// Every referencing table reads from the parent's driver: one request per
// check, which the driver answers from the row's counters; the second
// check of the table and company computes nothing.
TEST_F(Restrictions, DriverPathOneRequest) {
  kdb_cursor* parent = parent_with_child();
  const char* text = nullptr;
  const int before = requests();
  EXPECT_EQ(kdb_get_refcount(parent, 1, &text, 0), 1) << log();
  EXPECT_STREQ(text, "trfpb100del");
  EXPECT_EQ(kdb_errno, 0);
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(kdbchkres_computations(), 1);
  EXPECT_EQ(kdb_get_refcount(parent, 1, &text, 0), 1) << log();
  EXPECT_EQ(kdbchkres_computations(), 1) << "the second check computes nothing";
  EXPECT_EQ(kdb_get_refcount(parent, 2, &text, 0), 0) << log();
  EXPECT_STREQ(text, "");
  EXPECT_EQ(requests(), before + 3);
}

// Referencing tables on another driver: the client asks only where the
// reference restricts the action. The summary of one action must not
// answer for the other: (t, 2) first, then (t, 1), as well as the other
// way round.
TEST_F(Restrictions, ClientPathKeepsTheActionsApart) {
  child_elsewhere();
  kdb_cursor* parent = parent_with_child();
  const char* text = nullptr;
  for (int first : {2, 1}) {
    SCOPED_TRACE(first);
    kdbchkres_forget();
    for (int type : {first, 3 - first}) {
      const int before = requests();
      EXPECT_EQ(kdb_get_refcount(parent, type, &text, 0), type == 1 ? 1 : 0) << type << log();
      EXPECT_STREQ(text, type == 1 ? "trfpb100del" : "");
      EXPECT_EQ(requests(), before + (type == 1 ? 1 : 0)) << "a request only where the reference restricts";
    }
  }
}

// Ten summaries are kept; the eleventh table replaces the least recently
// used.
TEST_F(Restrictions, EleventhTableEvictsTheLeastRecentlyUsed) {
  const char* tables[] = {"tdsls400", "tdsls401", "tccom100", "tcibd001", "ttrow066", "ttkey247",
                          "trfpa100", "trfch101", "trfch102", "trfch103", "trfpb100"};
  auto check = [&](const char* table) {
    kdbchkres* k = kdbchkres_Construct();
    EXPECT_EQ(kdbchkres_Initialize(k, open(table), 1, 0, 2), 0) << table << log();
    kdbchkres_Destruct(k);
  };
  for (const char* t : tables) check(t);
  EXPECT_EQ(kdbchkres_computations(), 11);
  check("tdsls401");
  EXPECT_EQ(kdbchkres_computations(), 11);
  check("tdsls400");  // the first one went for the eleventh
  EXPECT_EQ(kdbchkres_computations(), 12);
}

TEST_F(Restrictions, BadArguments) {
  kdb_cursor* h = open("trfpb100");
  kdbchkres* k = kdbchkres_Construct();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(kdbchkres_Initialize(k, h, 3, 0, 2), 102);
  EXPECT_EQ(kdbchkres_Initialize(k, h, 1, 0, 0), 102);
  EXPECT_EQ(kdbchkres_Initialize(k, nullptr, 1, 0, 2), 102);
  EXPECT_EQ(kdbchkres_Initialize(nullptr, h, 1, 0, 2), 102);
  EXPECT_EQ(kdbchkres_Initialize(k, h, 1, 1000, 2), -1);
  EXPECT_EQ(kdb_errno, 519);
  const char* text = nullptr;
  EXPECT_EQ(kdbchkres_Execute(k, &text), -1) << "an unprepared check does not run";
  kdbchkres_Destruct(k);
}

// ---- Transaction notifications ------------------------------------------------------

class Notifications : public Refs {
 protected:
  kdb_trans* audited(std::initializer_list<kdb_audit_entry> entries) {
    kdb_trans* t = kdb_get_trans_by_id(trans_);
    EXPECT_NE(t, nullptr);
    kdb_audit_entry** tail = &t->audit_entries;
    for (const kdb_audit_entry& e : entries) {
      *tail = new kdb_audit_entry(e);
      (*tail)->next = nullptr;
      tail = &(*tail)->next;
    }
    t->audit[0] = 7;
    t->audit[1] = 9;
    t->audit[2] = 1234;
    return t;
  }
};

TEST_F(Notifications, OneRowPerAuditedEntry) {
  kdb_trans* t = audited({{nullptr, "Tdsls400", 5, 3, 100}, {nullptr, "tccom100", 6, 4, 200}});
  EXPECT_EQ(audit_write_tnr(t), 1) << log();
  EXPECT_EQ(t->audit_entries, nullptr);
  // Each row went out at once, its texts padded (the fake driver keeps
  // them trimmed).
  const std::string sent = ksetest::read_file(updates_);
  EXPECT_NE(sent.find(ksetest::hex("t1           ", 13)), std::string::npos) << sent;
  EXPECT_NE(sent.find(ksetest::hex("kelo    ", 8)), std::string::npos) << sent;
  ASSERT_EQ(commit(), 0) << log();
  // audit_per_compnr 0: every row in company 0.
  EXPECT_EQ(query("SELECT trid || '|' || tsnr || '|' || sess || '|' || user || '|' || comt || '|' || tabl || '|' || "
                  "comp || '|' || seqn || '|' || trof FROM xqaud110000 ORDER BY tsnr"),
            (std::vector<std::string>{"         70000000009|1|t1|kelo|1234|tdsls400|5|3|100",
                                      "         70000000009|2|t1|kelo|1234|tccom100|6|4|200"}));

  EXPECT_EQ(audit_write_tnr(t), 0) << "no entries left";
}

// A commit whose audit server answers with an audited entry writes the
// notification with it (the audit server's values) before the drivers
// commit.
TEST_F(Notifications, CommitWithAuditEntriesWritesTheRows) {
  const std::string driver = ksetest::peer_path("dbdrv_prog");
  ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + driver + "\nauditsrv P " + driver + "\n");
  ipc_info_forget();
  setenv("DBDRV_AUDIT", "tdsls400", 1);
  relogon("*:*:db2drv+&auditsrv\n");
  kdb_cursor* parent = open("trfpa100");
  ASSERT_EQ(row(parent, DB_INSERT, {{"id", 1}}), 0) << log();
  const int rc = commit();
  unsetenv("DBDRV_AUDIT");
  ASSERT_EQ(rc, 0) << log();
  EXPECT_EQ(query("SELECT trid || '|' || tsnr || '|' || comt || '|' || tabl || '|' || comp FROM xqaud110000"),
            std::vector<std::string>{"        110000000022|1|33|tdsls400|0"});
  EXPECT_EQ(query("SELECT id FROM trfpa100000"), std::vector<std::string>{"1"});
}

TEST_F(Notifications, OldToolsWriteNothing) {
  for (auto& [h, buffer] : handles_) kdb_close(h);
  handles_.clear();
  kdb_logoff();
  kdb_forget();
  ASSERT_TRUE(dbc_fixture::install_tools(inst_.root(), "XQB50"));
  ASSERT_EQ(kdb_logon("tester"), 0) << log();
  trans_ = kdb_start_session("t1");
  kdb_trans* t = audited({{nullptr, "tdsls400", 5, 3, 100}});
  EXPECT_EQ(audit_write_tnr(t), 1);
  EXPECT_EQ(t->audit_entries, nullptr);
  ASSERT_EQ(commit(), 0) << log();
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'xqaud110%'"), std::vector<std::string>{"0"});
}

TEST_F(Notifications, MissingDictionaryFailsTheCommit) {
  std::remove(dbc_fixture::dictionary_path(inst_.root(), "dxqaud110").c_str());
  dd_forget();
  init_local_dd();
  kdb_trans* t = audited({{nullptr, "tdsls400", 5, 3, 100}});
  EXPECT_EQ(audit_write_tnr(t), -1);
  EXPECT_EQ(kdb_errno, 254);
  EXPECT_NE(log().find("DD of xqaud110 not found;\nCan't create transaction notification; ABORT"), std::string::npos)
      << log();
  EXPECT_EQ(t->audit_entries, nullptr);
}

}  // namespace
