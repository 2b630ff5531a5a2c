// Table cursors against the fake driver: opening with bound columns and its
// errors, internal cursor sets per company, parking a set while buffered
// updates are pending; the bind conversions as a case table, the company
// binding and the database layer message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

using client_test::Client;

// Fixture for the tests that need a logged-on client. SetUp logs on and starts one session, whose
// id every open in these tests passes along, so all handles hang on the same transaction.
class Cursors : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    ASSERT_EQ(kdb_logon("tester"), 0);
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
  }
  // Logs off before the base class takes its own environment down. A test that has already logged
  // off itself gets a second logoff here, and the result is not checked.
  void TearDown() override {
    kdb_logoff();
    Client::TearDown();
  }
  // Session id from kdb_start_session; a successful start gives a value above zero, so 0 means no
  // session yet.
  int trans_ = 0;
};

// Each case binds exactly one column and must fail with its own code. Code 504 covers four
// different refusals: a name the table lacks, a column qualified with another table, a type that
// does not fit, and a combined column. A null address is told apart from these by 503.
TEST_F(Cursors, OpenErrors) {
  int32_t orno = 0;
  char text[8];
  struct Case {
    const char* name;
    const char* table;
    KdbBindColumn column;
    int code;
    const char* log;
  } cases[] = {
      {"empty table name", "", {&orno, 4, 1, "tdsls400.orno", DD_TYPE_L}, 215, "No table-name specified"},
      {"no dictionary", "ttzzz999", {&orno, 4, 1, "ttzzz999.orno", DD_TYPE_L}, 513, "No DD found for ttzzz999"},
      {"unknown column", "tdsls400", {&orno, 4, 1, "tdsls400.nosuch", DD_TYPE_L}, 504,
       "Invalid column 'tdsls400.nosuch'"},
      {"column of another table", "tdsls400", {&orno, 4, 1, "tdsls401.orno", DD_TYPE_L}, 504,
       "Invalid column 'tdsls401.orno'"},
      {"text into a number", "tdsls400", {text, 8, 1, "tdsls400.orno", DD_TYPE_S}, 504,
       "Invalid column 'tdsls400.orno'"},
      {"combined column", "tdsls400", {text, 8, 1, "tdsls400.ordkey", DD_TYPE_S}, 504,
       "Invalid column 'tdsls400.ordkey'"},
      {"no address", "tdsls400", {nullptr, 4, 1, "tdsls400.orno", DD_TYPE_L}, 503, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dd_test::captured_log().clear();
    // The handle starts as a non-null dummy, so the null check below proves that a failed open
    // clears the caller's pointer instead of leaving it alone.
    kdb_cursor* c = reinterpret_cast<kdb_cursor*>(1);
    EXPECT_EQ(kdb_open(&c, k.table, 0, &k.column, 1, trans_), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(kdb_errno, k.code);
    // An empty expected text is found at position 0 of any log, so the "no address" case is in
    // effect checked by its code alone.
    EXPECT_NE(log().find(k.log), std::string::npos) << log();
  }
  EXPECT_EQ(kdb_get_trans_by_id(trans_)->cursors, nullptr) << "no handle left behind";
}

// The variable offers 40 bytes but the column holds 16, so the binding is cut to 16 at open time.
// The same handle then serves to check the two company numbers it knows: the one in the bound
// variable and the default given at open.
TEST_F(Cursors, BoundStringLongerThanItsColumnBindsTheColumnLength) {
  char item[40];
  memset(item, 'x', sizeof item);
  int16_t comp = 7;
  KdbBindColumn cols[] = {{item, 40, 1, "tdsls400.ofbp", DD_TYPE_S}, {&comp, 2, 1, "tdsls400._compnr", DD_TYPE_I}};
  kdb_cursor* c = nullptr;
  ASSERT_EQ(kdb_open(&c, "tdsls400", 100, cols, 2, trans_), 0) << log();
  EXPECT_EQ(c->bind[0].text_length, 16);
  std::vector<unsigned char> row(static_cast<size_t>(c->table->int_len) + 2, 0);
  kdb_bind_to_buf(c, row.data());
  // The column starts at byte 4 of the row. Comparing 17 bytes covers the 16 copied ones plus the
  // next, which must still be zero, so a copy of the full 40 bytes would show up here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row.data()) + 4, 17), std::string(16, 'x') + '\0');
  // The company slot's binding serves the company number.
  ASSERT_EQ(c->compnr_bind, &c->bind[1]);
  EXPECT_EQ(get_compnr_from_bind(c), 7);
  // Writing through the binding changes the caller's variable, not the handle's default: comp
  // becomes 321 while kdb_compnr_from_cursor still answers the 100 passed to kdb_open.
  put_compnr_in_bind(c, 321);
  EXPECT_EQ(comp, 321);
  EXPECT_EQ(kdb_compnr_from_cursor(c), 100);
  // The default company must lie in 0 to 999. Values just outside on both sides and a null handle
  // are refused with -1, and the default stays as it was.
  EXPECT_EQ(kdb_set_default_compnr(c, 1000), -1);
  EXPECT_EQ(kdb_set_default_compnr(c, -1), -1);
  EXPECT_EQ(kdb_set_default_compnr(nullptr, 5), -1);
  EXPECT_EQ(kdb_set_default_compnr(c, 999), 0);
  EXPECT_EQ(kdb_compnr_from_cursor(c), 999);
  EXPECT_STREQ(get_table_name_from_maincursor(c), "tdsls400");
  EXPECT_STREQ(get_table_name_from_maincursor(nullptr), "<Unknown table name>");
  EXPECT_EQ(kdb_close(c), 0);
}

// With no bound company column, the company number is kept in the row buffer given at open. It is
// stored high byte first: 0x1234 becomes 0x12 at byte 145 and 0x34 at byte 146, so the buffer must
// reach at least that far.
TEST_F(Cursors, UnboundHandleUsesTheRowBuffer) {
  std::vector<unsigned char> row(200, 0);
  kdb_cursor* c = nullptr;
  ASSERT_EQ(kdb_open_row(&c, "tdsls400", 0, row.data(), trans_), 0);
  put_compnr_in_bind(c, 0x1234);
  EXPECT_EQ(row[145], 0x12);
  EXPECT_EQ(row[146], 0x34);
  EXPECT_EQ(get_compnr_from_bind(c), 0x1234);
  kdb_close(c);
}

// One handle can own several internal cursor sets, one per company asked for. Asking again for a
// company returns the existing set, and closing the handle ends them together.
TEST_F(Cursors, TwoCompaniesMakeTwoSetsAndCloseClosesBoth) {
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans_), 0);
  kdb_int_cursor *a = nullptr, *b = nullptr, *again = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&a, h, 0), 0) << log();
  ASSERT_EQ(kdb_get_internal_cursor(&b, h, 100), 0) << log();
  ASSERT_EQ(kdb_get_internal_cursor(&again, h, 0), 0);
  EXPECT_EQ(again, a);
  EXPECT_NE(a, b);
  EXPECT_NE(a->shared, b->shared);
  EXPECT_EQ(kdb_cursor_logical_compnr(b), 100);
  EXPECT_EQ(a->shared->read_cursor, a);
  EXPECT_EQ(a->shared->index, 1);
  // Different companies keep different buffered-update stores.
  EXPECT_NE(kdb_cursor_update_store(a), kdb_cursor_update_store(b));
  EXPECT_EQ(kdb_cursor_check(a), 0);
  EXPECT_EQ(kdb_attach_cursor(a), 0);
  EXPECT_EQ(kdb_close(h), 0);
  // After the close, a and b are only handed to kdb_cursor_check and no longer read through, since
  // their sets are gone. The check reports such a pointer with -1 and error 509.
  EXPECT_EQ(kdb_cursor_check(a), -1);
  EXPECT_EQ(kdb_errno, 509);
  EXPECT_EQ(kdb_cursor_check(b), -1);
  EXPECT_EQ(kdb_get_trans_by_id(trans_)->cursors, nullptr);
}

// Closing a handle must not lose buffered updates. A set whose store still holds rows moves from
// the entry's cursors list to its parked list, and a later open for the same table and company
// takes it over with its store intact.
TEST_F(Cursors, ASetWithPendingUpdatesIsParkedAndComesBack) {
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans_), 0);
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, h, 0), 0) << log();
  rds* store = kdb_cursor_update_store(c);
  ASSERT_NE(store, nullptr);
  std::vector<unsigned char> packed(static_cast<size_t>(rds_row_length(store)), ' ');
  ASSERT_EQ(rds_put_seq(store, packed.data()), 0);  // a buffered insert
  // The entry is fetched while the set is open and outlives the handle, so the test can follow the
  // set from one list to the other.
  kdb_table_entry* entry = c->entry;
  EXPECT_EQ(entry->cursors, c);
  ASSERT_EQ(kdb_close(h), 0);
  EXPECT_EQ(entry->parked, c);
  EXPECT_EQ(entry->cursors, nullptr);
  EXPECT_EQ(kdb_cursor_check(c), 0) << "parked, not freed";
  // A re-open of the same table and company gets the parked set back.
  kdb_cursor* h2 = nullptr;
  ASSERT_EQ(kdb_open_row(&h2, "tdsls400", 0, nullptr, trans_), 0);
  kdb_int_cursor* back = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&back, h2, 0), 0);
  EXPECT_EQ(back, c);
  EXPECT_EQ(entry->parked, nullptr);
  EXPECT_EQ(kdb_cursor_update_store(back), store);
  EXPECT_EQ(rds_row_count(store), 1);
  // Parked again, then closed after the flush.
  ASSERT_EQ(kdb_close(h2), 0);
  ASSERT_EQ(entry->parked, c);
  // Unlike kdb_close, this call really ends the set, although the buffered row was never removed
  // from its store in this test.
  EXPECT_EQ(kdb_close_parked_cursors(entry), 0);
  EXPECT_EQ(entry->parked, nullptr);
  EXPECT_EQ(kdb_cursor_check(c), -1);
  EXPECT_EQ(entry->stores, nullptr) << "the last set freed the stores";
}

// Company 0 gets a buffered row, so closing its handle parks the set; the handle for company 100
// stays open. That gives the logoff one set of each kind to clean up.
TEST_F(Cursors, LogoffClosesHandlesAndParkedSets) {
  kdb_cursor *h = nullptr, *open = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans_), 0);
  ASSERT_EQ(kdb_open_row(&open, "tdsls400", 100, nullptr, trans_), 0);
  kdb_int_cursor *parked = nullptr, *live = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&parked, h, 0), 0) << log();
  ASSERT_EQ(kdb_get_internal_cursor(&live, open, 100), 0) << log();
  rds* store = kdb_cursor_update_store(parked);
  std::vector<unsigned char> packed(static_cast<size_t>(rds_row_length(store)), ' ');
  ASSERT_EQ(rds_put_seq(store, packed.data()), 0);
  ASSERT_EQ(kdb_close(h), 0);
  ASSERT_EQ(kdb_cursor_check(parked), 0);
  // The handle still open and the parked set both go with the logoff.
  EXPECT_EQ(kdb_logoff(), 0);
  EXPECT_EQ(kdb_cursor_check(parked), -1);
  EXPECT_EQ(kdb_cursor_check(live), -1);
}

// The update store's records as EXE_UPDATE carries them, decoded by the
// fake driver with the columns of the dictionary it received.
TEST_F(Cursors, BufferedUpdatesReachTheDriverDecoded) {
  std::string updates = inst_.path("updates");
  ksetest::write_file(updates, "");
  // The fake driver writes the records it decodes to the file named by this variable, which is
  // read back and compared at the end.
  setenv("DBDRV_UPDATES", updates.c_str(), 1);
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans_), 0);
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, h, 0), 0) << log();
  rds* store = kdb_cursor_update_store(c);
  ASSERT_NE(store, nullptr);
  const dd_table* t = h->table;
  std::vector<std::string> expect;
  std::vector<unsigned char> packed(static_cast<size_t>(rds_row_length(store)));
  for (int i = 0; i < 3; ++i) {
    // The second argument comes out as 10, 11 and 10, so the first and third rows are requested
    // with identical arguments.
    std::string row = ksetest::random_bytes(static_cast<size_t>(t->int_len), 10 + (i == 2 ? 0 : i));
    memcpy(row.data() + 39, "note  ", 6);  // blanks at the end of a long text
    // Together with the six bytes above, this fills bytes 39 to 68, the 30 bytes of the first
    // element of the notes column.
    memset(row.data() + 45, ' ', 24);
    rds_pack_table_row(store, i + 1, 1, 0, reinterpret_cast<const unsigned char*>(row.data()), packed.data());
    ASSERT_EQ(rds_put_seq(store, packed.data()), 0);
    // The expected line is taken now because packed is overwritten on the next pass.
    expect.push_back(std::to_string(i + 1) + " " + ksetest::hex(packed.data(), packed.size()));
  }
  // The store's data as the request carries it.
  AlStream* mem = sopenVariableByteArray("w", 4096, 0);
  ASSERT_EQ(rds_write_to_sp(store, mem), 0);
  sflush(mem);
  void* bytes = nullptr;
  int32_t length = 0;
  getByteArrayProperties(mem, &bytes, &length);
  // Copied before the stream is closed, so the request does not depend on the stream's memory.
  // Both sent and table must stay alive until kdb_request returns, as the request only points to
  // them.
  std::string sent(static_cast<const char*>(bytes), static_cast<size_t>(length));
  sclose(mem);
  // The driver needs the table's dictionary before the update arrives, because it decodes the
  // records by those columns.
  ASSERT_EQ(kdb_exec_map_dd(c->session, t, 0), 0) << log();
  DbsUpdateTable table{};
  snprintf(table.table, sizeof table.table, "%s", t->name);
  table.nrecords = rds_row_count(store);
  // The data handed over starts 8 bytes into what rds_write_to_sp wrote, and its size comes from
  // rds_total_bytes, not from the length of the stream.
  table.data = reinterpret_cast<const unsigned char*>(sent.data()) + 8;
  table.size = static_cast<int32_t>(rds_total_bytes(store));
  dbc::DbsRequest* r = kdb_request_block();
  r->type = EXE_UPDATE;
  r->session = c->session;
  r->updates = &table;
  r->ntables = 1;
  ASSERT_EQ(kdb_request(c->session->server), 0) << log();
  unsetenv("DBDRV_UPDATES");
  std::string text = ksetest::read_file(updates);
  std::string want = "update tdsls400 0 3\n";
  for (const std::string& e : expect) want += e + "\n";
  EXPECT_EQ(text, want);
  // Reset before the close, since a set closed with rows in its store would be parked.
  rds_reset(store, 1);
  kdb_close(h);
}

TEST_F(Cursors, WrongCompanyAtAttach) {
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, nullptr, trans_), 0);
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, h, 0), 0);
  // 1000 is just past the highest company number the handle functions accept. It is put straight
  // into the shared part, as kdb_set_default_compnr would refuse it, and restored before the
  // close.
  c->shared->logical = 1000;
  dd_test::captured_log().clear();
  EXPECT_EQ(kdb_attach_cursor(c), -1);
  EXPECT_EQ(kdb_errno, 519);
  EXPECT_NE(log().find("Wrong compnr 1000 for 'tdsls400'."), std::string::npos) << log();
  c->shared->logical = 0;
  kdb_close(h);
}

// The trace pads the company to three digits, so 7 appears as 007, while the close line leaves
// that field blank.
TEST_F(Cursors, OpenTrace) {
  KDB_DEBUG = 128;
  testing::internal::CaptureStderr();
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 7, nullptr, trans_), 0);
  kdb_close(h);
  std::string err = testing::internal::GetCapturedStderr();
  KDB_DEBUG = 0;
  EXPECT_NE(err.find("kdb_open       on tdsls400 company 007 (cursor "), std::string::npos) << err;
  EXPECT_NE(err.find("kdb_open on tdsls400 company 007\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kdb_close      on tdsls400             (cursor "), std::string::npos) << err;
}

// ---- Bind conversion ----------------------------------------------------------

std::string hexof(const unsigned char* p, size_t n) { return ksetest::hex(p, n); }

// Variables hold integers in machine order, low byte first here, and rows hold them high byte
// first: 78 56 34 12 becomes 12345678. A byte widens without sign (0x80 gives 00000080), a 16-bit
// value with it (-2 gives fffffffe). Floats keep machine order, so 1.5 stays 0000c03f.
TEST(Bind, VariableToRowAndBack) {
  struct Case {
    const char* name;
    int kind, var_type;
    std::vector<unsigned char> var;  // the variable's bytes (machine order)
    const char* row;                 // the row bytes in hex
  } cases[] = {
      {"byte into byte", 1, 1, {0x9c}, "9c"},
      {"16-bit into byte keeps the low byte", 1, 2, {0x34, 0x12}, "34"},
      {"32-bit into byte keeps the low byte", 1, 3, {0x78, 0x56, 0x34, 0x12}, "78"},
      {"byte into 16-bit", 2, 1, {0xff}, "00ff"},
      {"16-bit into 16-bit", 2, 2, {0xfe, 0xff}, "fffe"},
      {"32-bit into 16-bit keeps the low bits", 2, 3, {0x78, 0x56, 0x34, 0x12}, "5678"},
      {"byte into 32-bit", 3, 1, {0x80}, "00000080"},
      {"16-bit -2 into 32-bit", 3, 2, {0xfe, 0xff}, "fffffffe"},
      {"32-bit into 32-bit", 3, 3, {0x78, 0x56, 0x34, 0x12}, "12345678"},
      {"float into float", 4, 4, {0x00, 0x00, 0xc0, 0x3f}, "0000c03f"},
      {"float into text copies nothing", 6, 4, {1, 2, 3, 4}, "2e2e2e2e"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> var = k.var;
    BindEntry b{};
    b.address = var.data();
    b.kind = static_cast<uint8_t>(k.kind);
    b.var_type = static_cast<uint8_t>(k.var_type);
    b.count = 1;
    b.text_length = 4;
    b.offset = 1;
    unsigned char row[16];
    // The row is filled with dots and the column placed at offset 1, so a write before or past the
    // column shows. A dot is 0x2e, which is why the case that copies nothing expects 2e2e2e2e.
    memset(row, '.', sizeof row);
    bind_to_buf(&b, 1, row);
    size_t n = strlen(k.row) / 2;
    EXPECT_EQ(hexof(row + 1, n), k.row);
    EXPECT_EQ(row[0], '.');
    EXPECT_EQ(row[1 + n], '.');
  }
  // Back: 16-bit values widen with their sign, bytes without.
  struct Back {
    int kind, var_type;
    std::vector<unsigned char> row;
    // The narrowing case keeps the low half: row bytes 00 01 80 01 leave 0x8001 in the 16-bit
    // variable, which is -32767.
    int32_t expect;
  } backs[] = {{2, 3, {0xff, 0xfe}, -2}, {1, 3, {0xfe}, 254}, {3, 2, {0x00, 0x01, 0x80, 0x01}, -32767},
               {3, 3, {0x80, 0, 0, 0}, INT32_MIN}};
  for (const Back& k : backs) {
    // The preset pattern matches none of the expected values, so a conversion that writes nothing
    // or only part of the variable fails.
    int32_t v32 = 0x55555555;
    int16_t v16 = 0x5555;
    BindEntry b{};
    b.address = k.var_type == 2 ? static_cast<void*>(&v16) : &v32;
    b.kind = static_cast<uint8_t>(k.kind);
    b.var_type = static_cast<uint8_t>(k.var_type);
    b.count = 1;
    buf_to_bind(&b, 1, k.row.data());
    EXPECT_EQ(k.var_type == 2 ? v16 : v32, k.expect) << k.kind << "/" << k.var_type;
  }
}

// The float nearest to 2.345 lies slightly above it, so rounding to two decimals gives 2.35 and
// truncation 2.34. The results are compared exactly, which means the stored double must be the one
// nearest to the decimal value.
TEST(Bind, RealsAreRoundedWithTheTwoParameters) {
  BindEntry b{};
  float f = 2.345f;  // 2.34500002861...
  b.address = &f;
  b.kind = 5;
  b.var_type = 4;
  b.count = 1;
  b.round_decimals = 2;
  b.round_mode = 1;
  unsigned char row[8];
  bind_to_buf(&b, 1, row);
  double d;
  memcpy(&d, row, 8);
  EXPECT_EQ(d, 2.35);
  b.round_mode = 0;  // truncation
  bind_to_buf(&b, 1, row);
  memcpy(&d, row, 8);
  EXPECT_EQ(d, 2.34);
  // A double into a single column, and back into a double variable.
  double dv = 3.14159;
  b.address = &dv;
  b.kind = 4;
  b.var_type = 5;
  b.round_decimals = 1;
  b.round_mode = 1;
  bind_to_buf(&b, 1, row);
  float stored;
  memcpy(&stored, row, 4);
  EXPECT_EQ(stored, 3.1f);
  dv = 0;
  // The way back rounds too. The stored 3.1f widens to about 3.0999999, too far from 3.1 for the
  // comparison below, so the variable only matches if the one-decimal rounding is applied again.
  buf_to_bind(&b, 1, row);
  EXPECT_DOUBLE_EQ(dv, 3.1);
}

// Elements are 40 bytes apart in the variable but 30 apart in the row, so each side must step by
// its own length.
TEST_F(Cursors, ABoundArrayOfDepthThreeConvertsThreeElements) {
  char notes[3][40];
  for (int i = 0; i < 3; ++i) memset(notes[i], 'a' + i, 40);
  int16_t odd[3] = {-1, 2, 3};
  KdbBindColumn cols[] = {{notes, 40, 3, "tdsls400.notes", DD_TYPE_S}};
  kdb_cursor* c = nullptr;
  ASSERT_EQ(kdb_open(&c, "tdsls400", 0, cols, 1, trans_), 0) << log();
  EXPECT_EQ(c->bind[0].count, 3);
  std::vector<unsigned char> row(static_cast<size_t>(c->table->int_len) + 2, '.');
  kdb_bind_to_buf(c, row.data());
  std::string r(reinterpret_cast<char*>(row.data()), row.size());
  // The column's 90 bytes begin at 39. Taking 92 bytes from 38 includes one untouched dot on each
  // side.
  EXPECT_EQ(r.substr(38, 92), "." + std::string(30, 'a') + std::string(30, 'b') + std::string(30, 'c') + ".");
  // Back into the variables: each element from its own position.
  memset(notes, 0, sizeof notes);
  // Byte 69 is the first of the second element, so the change must turn up in notes[1] and nowhere
  // earlier.
  row[39 + 30] = 'Z';
  kdb_buf_to_bind(c, row.data());
  EXPECT_EQ(std::string(notes[1], 30), "Z" + std::string(29, 'b'));
  EXPECT_EQ(notes[1][30], 0) << "only the column's length is copied";
  kdb_close(c);
  // An array bound with fewer elements than the column converts fewer.
  KdbBindColumn two[] = {{odd, 2, 2, "tdsls400.notes", DD_TYPE_S}};
  ASSERT_EQ(kdb_open(&c, "tdsls400", 0, two, 1, trans_), 0);
  EXPECT_EQ(c->bind[0].count, 2);
  kdb_close(c);
}

// The row bytes are read as signed numbers, high byte first: ff ff ff fe is -2 and sorts before 3.
// A plain byte comparison would give the opposite order.
TEST_F(Cursors, ColumnCompare) {
  dd_column* orno = ddcolumn("tdsls400.orno");
  ASSERT_NE(orno, nullptr);
  const unsigned char minus[4] = {0xff, 0xff, 0xff, 0xfe}, plus[4] = {0, 0, 0, 3};
  EXPECT_EQ(col_compare(minus, plus, orno), -1);
  EXPECT_EQ(col_compare(plus, minus, orno), 1);
  EXPECT_EQ(col_compare(plus, plus, orno), 0);
}

// Messages are appended to one shared text until it is reset, so the test resets it first to drop
// leftovers and again at the end for whatever runs next.
TEST(KdbMessage, TwoMessagesWithoutAResetGiveBothTexts) {
  reset_kdb_msg();
  set_kdb_msg("first %d;", 1);
  set_kdb_msg("second %s", "two");
  EXPECT_STREQ(get_kdb_msg(), "first 1;second two");
  reset_kdb_msg();
  EXPECT_STREQ(get_kdb_msg(), "");
  std::string long_text(5000, 'x');
  set_kdb_msg("%s", long_text.c_str());
  // The 5000-byte text is cut to 3072 rather than refused.
  EXPECT_EQ(strlen(get_kdb_msg()), 3072u) << "one message is at most 3072 bytes";
  reset_kdb_msg();
}

}  // namespace
