// Tests of the row data store: limits, pages and spill file, change records
// against the fake driver's own decoder, grouping, sorting, damaged records
// and the size limit.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/dd_test.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "db/lib/qp/rds/qp_rds_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"
#include "test/peers/dbdrv/dbdrv_codec.h"

namespace {

// The bytes rds_write_to_sp sends.
std::string sent_bytes(rds* store) {
  // The stream is flushed before its buffer is asked for, and the bytes are copied into a string
  // before sclose, so the result does not depend on the stream's memory.
  AlStream* s = sopenVariableByteArray("w", 4096, 0);
  EXPECT_EQ(rds_write_to_sp(store, s), 0);
  sflush(s);
  void* data = nullptr;
  int32_t length = 0;
  getByteArrayProperties(s, &data, &length);
  std::string out(static_cast<const char*>(data), static_cast<size_t>(length));
  sclose(s);
  return out;
}

// Gives bare file names, without the directory, of entries starting with "qp". A directory that
// cannot be opened gives an empty list, just like one without spill files.
std::vector<std::string> spill_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "qp", 2) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Base of the tests that need the installation's tmp directory, where spill files are made. The
// installation is shared between tests and only pointed to, so the fixture has nothing to tear
// down.
class RdsTest : public ::testing::Test {
 protected:
  void SetUp() override { inst_ = &ksetest::shared_installation(); }
  std::string tmp() const { return inst_->path("tmp"); }
  ksetest::Installation* inst_ = nullptr;
};

TEST_F(RdsTest, RowLengthLimit) {
  // The initializer's order is kind, state, a second state, width, offset, count. Here the column
  // is one byte wide although the row is declared far longer, as only the row length matters to
  // the limit.
  RdsColumn c{RDS_TEXT, RDS_VALUE, RDS_VALUE, 1, 0, 1};
  rds* ok = rds_open(0, RDS_ROWS, &c, 1, RDS_MAX_ROW);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(rds_close(ok), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rds_open(0, RDS_ROWS, &c, 1, RDS_MAX_ROW + 1), nullptr);
  // With a state vector the longer length counts too.
  EXPECT_EQ(rds_open(0, RDS_ROWS | RDS_STATES, &c, 1, RDS_MAX_ROW), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The first number is the row length, the second the length with its state vector. One column
  // needs one state byte, so a row of 30960 passes without states but counts as 30961 with them.
  EXPECT_NE(err.find("Rds size (30961,30961) exceeds internal limit (30960)"), std::string::npos) << err;
  EXPECT_NE(err.find("Rds size (30960,30961) exceeds internal limit (30960)"), std::string::npos) << err;
}

TEST_F(RdsTest, IllegalModeStillMakesTheStore) {
  RdsColumn c{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1};
  ::testing::internal::CaptureStderr();
  // RDS_SORTED without RDS_ROWS is the illegal mode. It is reported on stderr, yet the caller
  // still gets a store and has to close it.
  rds* s = rds_open(0, RDS_SORTED, &c, 1, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Illegal flag for RDS: 10 (10)\n");
  ASSERT_NE(s, nullptr);
  rds_close(s);
}

// A damaged index entry (a row number the store does not hold) is refused
// before its bytes are read, naming the side of the merge that met it: a
// row already in order, or one put since the last sort.
TEST_F(RdsTest, IndexEntryBeyondTheRowsIsRefused) {
  struct Case {
    bool pending;  // the damaged entry was put since the last sort
    const char* trace;
  } cases[] = {{false, "Arg1 (99) > rds->tot_idx (4)\n"}, {true, "Arg2 (99) > rds->tot_idx (4)\n"}};
  auto be32 = [](int32_t v, unsigned char* p) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    RdsColumn col{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1};
    rds* store = qp_rds_open(4, 4, 1, &col, 0, RDS_ROWS | RDS_SORTED);
    ASSERT_NE(store, nullptr);
    // Column 1 ascending; the 0 ends the list.
    const int16_t key[] = {1, 0};
    ASSERT_EQ(qp_rds_set_sort_key(store, key), 0);
    unsigned char row[8];
    for (int32_t v : {30, 10, 20}) {
      be32(v, row);
      ASSERT_EQ(qp_rds_put_sorted(store, row), 0);
    }
    // This read sorts the first three rows, so index places 0 to 2 are in order and the row put
    // next is the only pending one, at place 3. Without it all four would be pending and the first
    // case would not reach the ordered side. The read also overwrites the row buffer, which is why
    // it is filled again below.
    ASSERT_EQ(qp_rds_next_row(store, row), 0);  // sorted now
    be32(15, row);
    ASSERT_EQ(qp_rds_put_sorted(store, row), 0);  // sorted at the next read
    // 99 is far above the four stored rows. Place 3 damages the pending entry, place 0 one that is
    // already sorted.
    store->index[c.pending ? 3 : 0] = 99;
    // The rows must survive this reset: the next read is expected to merge, meet the damaged entry
    // and still report a total of 4.
    qp_rds_reset(store);
    // The report holds plain function pointers, so the lambda cannot capture anything; a static
    // string is reachable without a capture. It outlives the loop pass and is therefore cleared
    // for both cases.
    static std::string traced;
    traced.clear();
    RdsReport report;
    report.trace = [](const char* text) { traced += text; };
    rds_set_report(report);
    EXPECT_EQ(qp_rds_next_row(store, row), -1);
    // The empty report is put back before the checks, so later tests do not go on writing into
    // this string.
    rds_set_report(RdsReport{});
    EXPECT_EQ(traced, c.trace);
    rds_close(store);
  }
}

TEST_F(RdsTest, SpillFileTakesByte65537AndGoesAtReset) {
  const int row_length = 256;
  RdsColumn c{RDS_TEXT, RDS_VALUE, RDS_VALUE, row_length, 0, 1};
  rds* s = rds_open(0, RDS_ROWS, &c, 1, row_length);
  ASSERT_NE(s, nullptr);
  // 257 rows of 256 bytes: the first 256 rows make exactly 65536 bytes, and the last one is the
  // first to need the file. The fixed seed gives the same bytes in each run.
  std::string data = ksetest::random_bytes(65536 + row_length, 7);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(rds_put_seq(s, reinterpret_cast<const unsigned char*>(data.data()) + i * row_length), 0);
  EXPECT_EQ(rds_spill_name(s), nullptr) << "64 KB fit the pages";
  ASSERT_EQ(rds_put_seq(s, reinterpret_cast<const unsigned char*>(data.data()) + 65536), 0);
  ASSERT_NE(rds_spill_name(s), nullptr);
  std::string name = rds_spill_name(s);
  // "<KSE_TMP>/qp" + six-digit process id + "." + running counter.
  std::string prefix = tmp() + "/qp";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  std::string pid = name.substr(prefix.size(), 6);
  EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << name;
  // stoi drops the leading zeros of the padded field, so "001234" compares equal to process id
  // 1234.
  EXPECT_EQ(std::stoi(pid), getpid());
  EXPECT_EQ(name[prefix.size() + 6], '.');
  EXPECT_GT(name.size(), prefix.size() + 7);
  struct stat st{};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Row data may be read and written by the owner alone, with no rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Everything reads back, across the page/file boundary.
  rds_rewind(s);
  std::string back;
  unsigned char row[row_length];
  while (rds_get_seq(s, row) == 0) back.append(reinterpret_cast<char*>(row), row_length);
  EXPECT_EQ(back, data);
  // The file itself holds the bytes past 64 KB (once flushed for reading).
  EXPECT_EQ(ksetest::read_file(name), data.substr(65536));
  // An unforced reset is enough here, because the store was opened without RDS_KEEP.
  EXPECT_EQ(rds_reset(s, 0), 0);
  EXPECT_FALSE(ksetest::file_exists(name));
  EXPECT_EQ(rds_row_count(s), 0);
  // An emptied store answers 1, the normal end of data, and not -1, which means a failure.
  EXPECT_EQ(rds_get_seq(s, row), 1);
  rds_close(s);
}

TEST_F(RdsTest, SpillFileGoesAtCloseAndAtExit) {
  RdsColumn c{RDS_TEXT, RDS_VALUE, RDS_VALUE, 4096, 0, 1};
  std::string row(4096, 'x');
  rds* s = rds_open(0, RDS_ROWS, &c, 1, 4096);
  // 16 rows of 4096 bytes fill the 65536 bytes of pages; the 17th brings the total to 69632 and
  // forces the spill file.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(rds_put_seq(s, reinterpret_cast<const unsigned char*>(row.data())), 0);
  std::string name = rds_spill_name(s);
  EXPECT_TRUE(ksetest::file_exists(name));
  rds_close(s);
  EXPECT_FALSE(ksetest::file_exists(name));

  // The second half needs a process that ends with a store still open, so it runs in a child and
  // the test process lives on to look at the directory.
  pid_t child = fork();
  if (child == 0) {
    rds* t = rds_open(0, RDS_ROWS, &c, 1, 4096);
    for (int i = 0; i < 17; ++i) rds_put_seq(t, reinterpret_cast<const unsigned char*>(row.data()));
    // exit, unlike _exit, runs the handlers registered for process end, which is what this case
    // depends on. Status 3 tells the parent that no spill file was made, since a failed check in
    // the child would not reach the parent's results.
    exit(rds_spill_name(t) ? 0 : 3);  // the store stays open
  }
  int status = 0;
  // The directory may be listed only after the child has ended, otherwise its file could still be
  // there.
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& n : spill_files(tmp()))
    EXPECT_EQ(n.find("qp" + std::to_string(child)), std::string::npos) << n;
}

TEST_F(RdsTest, ReadingPastTheHighestByteFails) {
  RdsColumn c{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1};
  rds* s = rds_open(0, RDS_ROWS, &c, 1, 4);
  unsigned char v[4] = {0, 0, 0, 1};
  rds_put_seq(s, v);
  unsigned char out[8];
  ::testing::internal::CaptureStderr();
  // One row of 4 bytes is stored, and a read of 4 bytes from offset 2 would end at 6. The whole
  // read is refused; the two bytes that exist are not returned as a short read.
  EXPECT_EQ(qprds::read_at(s, 2, out, 4), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Can't read from overflow-file"), std::string::npos);
  rds_close(s);
}

// Change records: a store of a short, a long text and a double.
struct Changes {
  // The columns lie at bytes 0-1, 2-13 and 14-21 of a 22-byte row. cols must stay declared before
  // s, because members are initialized in declaration order and rds_open reads the array.
  RdsColumn cols[3] = {{RDS_SHORT, RDS_VALUE, RDS_VALUE, 2, 0, 1},
                       {RDS_LONGTEXT, RDS_VALUE, RDS_VALUE, 12, 2, 1},
                       {RDS_DOUBLE, RDS_VALUE, RDS_VALUE, 8, 14, 1}};
  rds* s = rds_open(0, RDS_CHANGES, cols, 3, 22);
  ~Changes() { rds_close(s); }
};

TEST_F(RdsTest, ChangeRecordBytes) {
  Changes c;
  unsigned char row[22];
  memset(row, 0, sizeof row);
  // Numbers in a row are big-endian, so the low byte of the short is row[1] and its value is 5.
  row[1] = 5;
  memcpy(row + 2, "ab          ", 12);
  ASSERT_EQ(rds_put_seq(c.s, row), 0);
  ASSERT_EQ(rds_put_seq(c.s, row), 0);
  // A null, then the same null again, then a value again.
  RdsColumn* cols = rds_columns(c.s, nullptr);
  // States are set on the store's own column array, before the put that should record them.
  // Changing c.cols, the array given at opening, is not what the test relies on.
  set_rdscol_state(&cols[2], RDS_NULL);
  ASSERT_EQ(rds_put_seq(c.s, row), 0);
  ASSERT_EQ(rds_put_seq(c.s, row), 0);
  set_rdscol_state(&cols[2], RDS_VALUE);
  ASSERT_EQ(rds_put_seq(c.s, row), 0);
  std::string sent = sent_bytes(c.s);
  // An entry is a column number, a marker byte and, for a value, its bytes; bit 0x10 of the marker
  // ends the record. Text goes without its trailing blanks, after a 16-bit length. The total
  // counts the records but not the 8 header bytes: 27 + 7 + 7 + 7 + 15 = 63, or 0x3f. Row 2
  // repeats row 1 and shrinks to marker 0x30. A null is written again even when repeated, and the
  // double after it is sent in full though its bytes are the same.
  EXPECT_EQ(ksetest::hex(sent.data(), sent.size()),
            "0000003f"  // total size
            "00000005"  // rows
            "00000001" "0001" "01" "0005" "0002" "01" "0002" "6162" "0003" "11" "0000000000000000"
            "00000002" "0001" "30"
            "00000003" "0003" "14"
            "00000004" "0003" "14"
            "00000005" "0003" "11" "0000000000000000");
  // Decoding gives the rows back, padded with blanks, with their states.
  unsigned char out[22];
  // Sending the store leaves it readable from its first record. Each rds_get_seq also sets the
  // states in cols, which is how the null of rows 3 and 4 and the value of row 5 become visible.
  ASSERT_EQ(rds_get_seq(c.s, out), 0);
  EXPECT_EQ(memcmp(out, row, 22), 0);
  ASSERT_EQ(rds_get_seq(c.s, out), 0);
  ASSERT_EQ(rds_get_seq(c.s, out), 0);
  EXPECT_EQ(cols[2].state & RDS_STATE_BITS, RDS_NULL);
  ASSERT_EQ(rds_get_seq(c.s, out), 0);
  ASSERT_EQ(rds_get_seq(c.s, out), 0);
  EXPECT_EQ(cols[2].state & RDS_STATE_BITS, RDS_VALUE);
  EXPECT_EQ(rds_get_seq(c.s, out), 1);
  // Once rows have been read, expanding gives the full row length even after the end was reported;
  // the empty store in the next test gives 0.
  EXPECT_EQ(rds_get_expand_row(c.s, out), 22);
}

TEST_F(RdsTest, EmptyStoreSendsSizeOnlyAndExpandsToZeros) {
  Changes c;
  // Size 0 stands alone with no row count after it, matching the rule that nothing follows a zero
  // size in a stream.
  EXPECT_EQ(ksetest::hex(sent_bytes(c.s).data(), 4), "00000000");
  EXPECT_EQ(sent_bytes(c.s).size(), 4u);
  unsigned char out[22];
  // The filler makes sure that the zeros found later were really written by the call and were not
  // there before.
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(rds_get_expand_row(c.s, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 22), std::string(22, '\0'));
}

// Damaged change records end reading with an error, never an overrun.
TEST_F(RdsTest, DamagedChangeRecords) {
  // The bytes start with row number 1, then a column number and a marker. Column 2 holds 12
  // characters, so length 13 is too long; column 3 needs 8 bytes but finds 2. In the last case
  // marker 0x01 lacks the bit 0x10, so the reader looks for another entry where the data has
  // ended.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"column number past the columns", {0, 0, 0, 1, 0, 4, 0x11, 0, 0}, "column number 4"},
      {"column number 0", {0, 0, 0, 1, 0, 0, 0x11}, "column number 0"},
      {"text longer than the column", {0, 0, 0, 1, 0, 2, 0x11, 0, 13}, "text length 13"},
      {"text past the data", {0, 0, 0, 1, 0, 2, 0x11, 0, 5, 'a'}, "text past the data"},
      {"value past the data", {0, 0, 0, 1, 0, 3, 0x11, 1, 2}, "value past the data"},
      {"no last column", {0, 0, 0, 1, 0, 1, 0x01, 0, 1}, "column entry past the data"},
  };
  // The same three columns as kind, width and count, the form in which the fake driver's decoder
  // takes them.
  std::vector<dbdrv::CodecColumn> peer = {{2, 2, 1}, {7, 12, 1}, {5, 8, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Changes c;
    // The record bypasses rds_put_seq, which would never build it. Size and row count therefore
    // have to be set by hand, or the reader would see an empty store.
    ASSERT_EQ(qprds::write_at(c.s, 0, k.bytes.data(), static_cast<int32_t>(k.bytes.size())), 0);
    c.s->used = static_cast<int64_t>(k.bytes.size());
    c.s->nrows = 1;
    unsigned char out[22];
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rds_get_seq(c.s, out), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    std::string peer_error;
    // The peer must refuse the same bytes, with no rows and a reason, so that both decoders agree
    // on what is damaged.
    EXPECT_TRUE(dbdrv::decode_changes(peer, k.bytes.data(), k.bytes.size(), &peer_error).empty());
    EXPECT_FALSE(peer_error.empty());
  }
}

TEST_F(RdsTest, StorePastTwoGigabytesIsRefused) {
  Changes c;
  unsigned char row[22] = {};
  // Only the counters are moved; no data is written. Ten bytes are left, fewer than the record for
  // this row needs, so the put fails before the limit and the row is not counted.
  c.s->used = RDS_MAX_BYTES - 10;  // as if 2 GiB were written
  c.s->highest = c.s->used;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rds_put_seq(c.s, row), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Row data store full"), std::string::npos);
  EXPECT_EQ(rds_row_count(c.s), 0);
  // The counters go back to the true, empty state before the destructor closes the store.
  c.s->used = 0;
  c.s->highest = 0;
}

// Random rows through the client's store, decoded by the fake driver.
TEST_F(RdsTest, RandomRowsDecodedByThePeer) {
  // Counts above 1 make arrays: two shorts at bytes 1-4, and four texts of 3 characters at 21-32.
  // With the 30-character text at 33-62 the row has 63 bytes, and its numbers lie at unaligned
  // offsets on purpose of the test data.
  RdsColumn cols[] = {{RDS_BYTE, 0, 0, 1, 0, 1},      {RDS_SHORT, 0, 0, 2, 1, 2},   {RDS_LONG, 0, 0, 4, 5, 1},
                      {RDS_FLOAT, 0, 0, 4, 9, 1},     {RDS_DOUBLE, 0, 0, 8, 13, 1}, {RDS_TEXT, 0, 0, 3, 21, 4},
                      {RDS_LONGTEXT, 0, 0, 30, 33, 1}};
  const int row_length = 63;
  const int ncols = 7;
  rds* s = rds_open(0, RDS_CHANGES, cols, ncols, row_length);
  ASSERT_NE(s, nullptr);
  RdsColumn* sc = rds_columns(s, nullptr);
  // The fixed seed makes a failing row number reproducible.
  std::mt19937 rng(1234);
  std::vector<std::string> rows;
  std::vector<std::vector<uint8_t>> states;
  std::string row(row_length, ' ');
  const uint8_t state_of[4] = {RDS_VALUE, RDS_CLEAR, RDS_NULL, RDS_UNREF};
  for (int n = 0; n < 10000; ++n) {
    std::vector<uint8_t> st(ncols);
    for (int i = 0; i < ncols; ++i) {
      // Two columns out of three keep their old bytes on average, so runs of unchanged columns
      // occur as well as new values.
      if (rng() % 3 == 0) {  // a new value, else the previous one
        for (int b = 0; b < cols[i].width * cols[i].count; ++b) row[cols[i].offset + b] = static_cast<char>(rng());
        if (cols[i].kind == RDS_LONGTEXT) {
          // The length runs from 0 to 30 and the rest is blanked, because the change record drops
          // trailing blanks and the decoder pads with them again.
          int len = static_cast<int>(rng() % 31);
          for (int b = len; b < 30; ++b) row[cols[i].offset + b] = ' ';
        }
      }
      // About one column in five draws a state from the four, and one of those four is again
      // RDS_VALUE, so some 15 percent end up without a value.
      st[i] = rng() % 5 == 0 ? state_of[rng() % 4] : uint8_t{RDS_VALUE};
      set_rdscol_state(&sc[i], st[i]);
    }
    ASSERT_EQ(rds_put_seq(s, reinterpret_cast<const unsigned char*>(row.data())), 0);
    rows.push_back(row);
    states.push_back(st);
  }
  std::string sent = sent_bytes(s);
  ASSERT_GT(sent.size(), 65536u + 8) << "the store spilled";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sent.data());
  uint32_t total = qprds::get_u32(p), count = qprds::get_u32(p + 4);
  // The announced total leaves out the two 32-bit header fields, hence the 8.
  ASSERT_EQ(total, sent.size() - 8);
  ASSERT_EQ(count, 10000u);
  std::vector<dbdrv::CodecColumn> peer;
  for (const RdsColumn& c : cols) peer.push_back({c.kind, c.width, c.count});
  std::string error;
  std::vector<dbdrv::CodecRow> got = dbdrv::decode_changes(peer, p + 8, total, &error);
  ASSERT_EQ(got.size(), 10000u) << error;
  for (int n = 0; n < 10000; ++n) {
    // Rows are numbered from 1 in the records, while the vectors here count from 0.
    ASSERT_EQ(got[n].number, static_cast<uint32_t>(n + 1));
    ASSERT_EQ(got[n].states, states[n]) << "row " << n;
    // Only values are compared: a cleared or null column keeps no value.
    for (int i = 0; i < ncols; ++i) {
      if (states[n][i] != RDS_VALUE) continue;
      size_t w = static_cast<size_t>(cols[i].width * cols[i].count);
      ASSERT_EQ(got[n].data.substr(static_cast<size_t>(cols[i].offset), w),
                rows[n].substr(static_cast<size_t>(cols[i].offset), w))
          << "row " << n << " column " << i + 1;
    }
  }
  // The store's own reading agrees.
  unsigned char out[row_length];
  for (int n = 0; n < 10000; ++n) {
    ASSERT_EQ(rds_get_seq(s, out), 0);
    for (int i = 0; i < ncols; ++i) {
      ASSERT_EQ(sc[i].state & RDS_STATE_BITS, states[n][i]);
      if (states[n][i] != RDS_VALUE) continue;
      ASSERT_EQ(memcmp(out + cols[i].offset, rows[n].data() + cols[i].offset, cols[i].width * cols[i].count), 0);
    }
  }
  EXPECT_EQ(rds_get_seq(s, out), 1);
  rds_close(s);
}

TEST_F(RdsTest, StateVectorTravelsWithTheRow) {
  // Five columns at two bits need 10 bits, so the state vector takes two bytes after the five data
  // bytes and the buffers hold 7.
  RdsColumn cols[5] = {{RDS_BYTE, 0, 0, 1, 0, 1}, {RDS_BYTE, 0, 0, 1, 1, 1}, {RDS_BYTE, 0, 0, 1, 2, 1},
                       {RDS_BYTE, 0, 0, 1, 3, 1}, {RDS_BYTE, 0, 0, 1, 4, 1}};
  rds* s = rds_open(0, RDS_ROWS | RDS_STATES, cols, 5, 5);
  RdsColumn* sc = rds_columns(s, nullptr);
  set_rdscol_state(&sc[0], RDS_NULL);
  set_rdscol_state(&sc[1], RDS_UNREF);
  set_rdscol_state(&sc[2], RDS_CLEAR);
  set_rdscol_state(&sc[4], RDS_NULL);
  unsigned char row[7] = {1, 2, 3, 4, 5};
  ASSERT_EQ(rds_put_seq(s, row), 0);
  // All states are set back to RDS_VALUE first, so the ones checked below can only come from the
  // stored row.
  for (int i = 0; i < 5; ++i) set_rdscol_state(&sc[i], RDS_VALUE);
  unsigned char out[7] = {};
  ASSERT_EQ(rds_get_seq(s, out), 0);
  // Two bits a column, first column lowest: 3, 1, 2, 0 | 3.
  EXPECT_EQ(out[5], 0x27);
  EXPECT_EQ(out[6], 0x03);
  EXPECT_EQ(sc[0].state & RDS_STATE_BITS, RDS_NULL);
  EXPECT_EQ(sc[1].state & RDS_STATE_BITS, RDS_UNREF);
  EXPECT_EQ(sc[3].state & RDS_STATE_BITS, RDS_VALUE);
  rds_close(s);
}

TEST(RdsState, SetKeepsTheMarks) {
  // 0xB8 has only bits outside the state, which must survive when the state is replaced.
  RdsColumn c{RDS_LONG, 0xB8 | RDS_NULL, 0, 4, 0, 1};
  set_rdscol_state(&c, RDS_VALUE);
  EXPECT_EQ(c.state, 0xB8 | RDS_VALUE);
}

// Grouped store of two counters over a text key.
struct Groups {
  RdsColumn cols[3] = {{RDS_TEXT, 0, 0, 4, 0, 1}, {RDS_LONG, 0, 0, 4, 4, 1}, {RDS_LONG, 0, 0, 4, 8, 1}};
  // cols has to be initialized before this member, so the declaration order matters. Rows are 12
  // bytes: the 4-character key, then two 32-bit counters at 4 and 8.
  rds* s = rds_open(0, RDS_ROWS | RDS_SORTED, cols, 3, 12);
  Groups(int f1, int f2) {
    int16_t keys[] = {1, 0};
    // An aggregate pairs a 1-based column number with its function; column 1 is the group key.
    RdsAggregate a[] = {{2, static_cast<int16_t>(f1)}, {3, static_cast<int16_t>(f2)}};
    EXPECT_EQ(rds_set_group(s, keys, a, 2), 0);
  }
  ~Groups() { rds_close(s); }
  // Copies exactly four bytes of the key, so callers pad short keys with blanks. bits is handed on
  // as the action bits, which only the reference counters are seen to use here.
  int put(const char* key, int32_t v1, int32_t v2, int bits) {
    unsigned char row[12];
    memcpy(row, key, 4);
    qprds::put_u32(row + 4, static_cast<uint32_t>(v1));
    qprds::put_u32(row + 8, static_cast<uint32_t>(v2));
    return rds_put_group(s, row, bits);
  }
  // key=c1,c2 per group in key order
  std::string groups() {
    std::string out;
    // Rewinding first lets a test call this between puts and get all the groups each time.
    rds_rewind(s);
    unsigned char row[12];
    while (rds_get_seq(s, row) == 0)
      out += std::string(reinterpret_cast<char*>(row), 4) + "=" +
             std::to_string(static_cast<int32_t>(qprds::get_u32(row + 4))) + "," +
             std::to_string(static_cast<int32_t>(qprds::get_u32(row + 8))) + " ";
    return out;
  }
};

TEST_F(RdsTest, ReferenceCountersByActionBits) {
  Groups g(RDS_AGG_REFCNT1, RDS_AGG_REFCNT2);
  ASSERT_EQ(g.put("k001", 1, 1, 1), 0);
  // Action 1 adds twice the row's value, 0 + 2 * 1 = 2. The bits of the second counter are 0, so
  // it stays 0 although the row carries a 1.
  EXPECT_EQ(g.groups(), "k001=2,0 ");
  // Action 2 takes twice the value away again: 2 - 2 * 1 = 0. The group stays stored with both
  // counters at 0.
  ASSERT_EQ(g.put("k001", 1, 1, 2), 0);
  EXPECT_EQ(g.groups(), "k001=0,0 ");
  // Bits 3-5 drive the second counter; 3 sets 1.
  ASSERT_EQ(g.put("k000", 5, 5, 2 | 3 << 3), 0);
  ASSERT_EQ(g.put("k001", 1, 1, 3 | 1 << 3), 0);
  // k000 was new: action 2 gives -2 * 5 = -10 and action 3 gives 2 * 5 + 1 = 11. For k001, action
  // 3 turns the stored 0 into 1 and action 1 in the upper bits gives 0 + 2 * 1 = 2.
  EXPECT_EQ(g.groups(), "k000=-10,11 k001=1,2 ");
}

TEST_F(RdsTest, OtherAggregates) {
  struct Case {
    int f;
    const char* expect;
  } cases[] = {{RDS_AGG_MIN, "a   =3,0 "},
               {RDS_AGG_MAX, "a   =9,0 "},
               {RDS_AGG_COUNT, "a   =3,0 "},
               {RDS_AGG_SUM_INT, "a   =19,0 "}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.f);
    Groups g(k.f, RDS_AGG_MIN);
    // The values 7, 3 and 9 have their minimum in the middle and their maximum last, so keeping
    // just the first row would fail. COUNT ignores the values and gives 3; the sum is 19.
    g.put("a   ", 7, 0, 0);
    g.put("a   ", 3, 0, 0);
    g.put("a   ", 9, 0, 0);
    EXPECT_EQ(g.groups(), k.expect);
  }
  // A sum of text is refused with a message; the group keeps its text.
  RdsColumn cols[2] = {{RDS_LONG, 0, 0, 4, 0, 1}, {RDS_TEXT, 0, 0, 2, 4, 1}};
  rds* s = rds_open(0, RDS_ROWS | RDS_SORTED, cols, 2, 6);
  int16_t keys[] = {1, 0};
  RdsAggregate a[] = {{2, RDS_AGG_SUM_INT}};
  rds_set_group(s, keys, a, 1);
  unsigned char row[6] = {0, 0, 0, 1, 'x', 'y'};
  // This put only makes the group. The next one finds a stored value to combine with, and that is
  // where the text sum is refused.
  rds_put_group(s, row, 0);
  ::testing::internal::CaptureStderr();
  rds_put_group(s, row, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Illegal function for strings\n");
  rds_close(s);
}

TEST_F(RdsTest, SortedIndexSearchAndDelete) {
  Groups g(RDS_AGG_COUNT, RDS_AGG_COUNT);
  // Enough groups to grow the index past 256 entries and spill.
  std::mt19937 rng(5);
  // 6000 rows of 12 bytes are 72000 bytes, above the 65536 of the pages. Shuffled keys make the
  // index insert at random places and not just at its end.
  std::vector<int> keys(6000);
  for (int i = 0; i < 6000; ++i) keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), rng);
  char key[8];
  for (int k : keys) {
    snprintf(key, sizeof key, "%04d", k);
    ASSERT_EQ(g.put(key, 0, 0, 0), 0);
  }
  snprintf(key, sizeof key, "%04d", 4321);
  // A second put of an existing key adds no row but raises its count to 2.
  ASSERT_EQ(g.put(key, 0, 0, 0), 0);
  EXPECT_NE(rds_spill_name(g.s), nullptr);
  unsigned char probe[12] = {'4', '3', '2', '1'};
  int32_t pos = -1;
  const int16_t key_only[] = {1, 0};
  EXPECT_EQ(rds_srch(g.s, probe, &pos, nullptr, key_only), 1);
  // Four-digit keys with leading zeros sort as text in number order, so key 4321 stands at index
  // position 4321, counted from 0.
  EXPECT_EQ(pos, 4321);
  unsigned char row[12];
  rds_rewind(g.s);
  int n = 0;
  // The empty string sorts before any key, so the first comparison needs no special case.
  std::string previous;
  while (rds_get_seq(g.s, row) == 0) {
    std::string k(reinterpret_cast<char*>(row), 4);
    EXPECT_LT(previous, k);
    previous = k;
    EXPECT_EQ(qprds::get_u32(row + 4), k == "4321" ? 2u : 1u);
    ++n;
  }
  EXPECT_EQ(n, 6000);
  ASSERT_EQ(rds_del_idx(g.s, pos), 0);
  EXPECT_EQ(rds_srch(g.s, probe, &pos, nullptr, key_only), 0);
  // After the deletion the search answers 0, and the position tells where the key would belong,
  // now the place of key 4322.
  EXPECT_EQ(pos, 4321);
  EXPECT_EQ(rds_put_seq(g.s, row), -1) << "a sorted store takes no sequential rows";
}

TEST(RdsText, WeightCompare) {
  // The shorter text counts as padded with blanks, so "ab" equals "ab  ". The length cuts both
  // sides: "abc" and "abd" are equal over 2 characters. The result is exactly -1, 0 or 1.
  struct Case {
    const char* a;
    const char* b;
    int length;
    int expect;
  } cases[] = {
      {"ab  ", "ab", 4, 0}, {"ab", "ab  ", 4, 0}, {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
      {"abc", "abd", 2, 0}, {"ab x", "ab", 4, 1}, {"", "", 4, 0},       {"b", "a ", 2, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.a) + "|" + k.b);
    EXPECT_EQ(qp_strcmp_len(k.a, k.b, k.length), k.expect);
  }
}

TEST(RdsDump, RowsAndReducedRecords) {
  RdsColumn cols[3] = {{RDS_LONG, 0, 0, 4, 0, 1}, {RDS_LONGTEXT, 0, 0, 10, 4, 1}, {RDS_DOUBLE, 0, 0, 8, 14, 1}};
  rds* s = rds_open(0, RDS_CHANGES, cols, 3, 22);
  unsigned char row[22] = {0, 0, 0, 7};
  memcpy(row + 4, "hi        ", 10);
  double d = 1.5;
  // The double is copied in the machine's own byte order, unlike the big-endian long at the start
  // of the row.
  memcpy(row + 14, &d, 8);
  rds_put_seq(s, row);
  set_rdscol_state(&rds_columns(s, nullptr)[2], RDS_NULL);
  rds_put_seq(s, row);
  ::testing::internal::CaptureStderr();
  dump_rds_rows(s);
  dump_rds_row(s, row);
  qpdump(2, "x%d\n", 1);
  // The second record shows a dash for each of the two unchanged columns and then the null. The
  // single row is printed by the columns' present states, so the double appears as <null> though
  // its bytes still hold 1.5.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[1]1:7 2:2:hi3:1.500000 \n"
            "[2]--3:NULL\n"
            "End of RDS\n"
            "7 hi         <null> \n"
            "      x1\n");
  rds_close(s);
}

// The stores of a table's buffered updates, on the fixture dictionary.
class RdsTableTest : public dd_test::Dictionary {};

TEST_F(RdsTableTest, UpdateAndRefcountStores) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr);
  RdsColumn* cols = nullptr;
  int n = 0;
  rds* u = rds_open_update_actions(0, t, &cols, &n);
  ASSERT_NE(u, nullptr);
  dd_column* list[DD_MAX_COLUMN_LIST];
  sort_columns_by_offset(nullptr, t, list);
  int stored = 0;
  while (list[stored]) ++stored;
  // The store puts three 32-bit columns before the table's own, which is why the first table
  // column, cols[3], starts at byte 12.
  ASSERT_EQ(n, stored + 3);
  EXPECT_EQ(cols[3].offset, 12);
  int expect_len = 12;
  for (int i = 0; i < stored; ++i) expect_len += list[i]->size;
  EXPECT_EQ(rds_row_length(u), expect_len);
  // Packing a table row and unpacking it gives the stored columns back.
  std::string trow = ksetest::random_bytes(static_cast<size_t>(t->int_len), 3);
  std::vector<unsigned char> packed(static_cast<size_t>(expect_len));
  rds_pack_table_row(u, 1, 2, 3, reinterpret_cast<const unsigned char*>(trow.data()), packed.data());
  // The numbers 1, 2 and 3 fill the three leading columns in order, so the second is found at byte
  // 4.
  EXPECT_EQ(qprds::get_u32(packed.data() + 4), 2u);
  std::string back(trow.size(), '\0');
  rds_unpack_table_row(u, packed.data(), reinterpret_cast<unsigned char*>(back.data()));
  // Only the stored columns are compared, as bytes of the table row outside them are not packed.
  for (int i = 0; i < stored; ++i)
    EXPECT_EQ(back.substr(list[i]->offset, list[i]->size), trow.substr(list[i]->offset, list[i]->size)) << list[i]->name;
  rds_close(u);

  rds* r = rds_open_refcount_actions(0, t);
  ASSERT_NE(r, nullptr);
  int rn = 0;
  rds_columns(r, &rn);
  int key_len = _kdb_key_size(search_key_parts(t, 1));
  // The row is the table's search key followed by two 32-bit counters.
  EXPECT_EQ(rds_row_length(r), key_len + 8);
  std::vector<unsigned char> key(static_cast<size_t>(key_len + 8), 'k');
  qprds::put_u32(key.data() + key_len, 1);
  qprds::put_u32(key.data() + key_len + 4, 1);
  // Both puts share the key. The first counter gets action 1 twice, 2 + 2 = 4; the second gets
  // action 2 once, giving -2, and is left alone by the second put.
  ASSERT_EQ(rds_put_group(r, key.data(), 1 | 2 << 3), 0);
  ASSERT_EQ(rds_put_group(r, key.data(), 1), 0);
  std::vector<unsigned char> out(key.size());
  ASSERT_EQ(rds_get_seq(r, out.data()), 0);
  EXPECT_EQ(static_cast<int32_t>(qprds::get_u32(out.data() + key_len)), 4);
  EXPECT_EQ(static_cast<int32_t>(qprds::get_u32(out.data() + key_len + 4)), -2);
  rds_close(r);
}

TEST_F(RdsTest, KeptStoreNeedsForceToReset) {
  RdsColumn c{RDS_LONG, 0, 0, 4, 0, 1};
  rds* s = rds_open(0, RDS_ROWS | RDS_KEEP, &c, 1, 4);
  unsigned char v[4] = {};
  rds_put_seq(s, v);
  // On a store opened with RDS_KEEP this call leaves the row in place; only the forced reset below
  // removes it.
  rds_reset(s, 0);
  EXPECT_EQ(rds_row_count(s), 1);
  rds_reset(s, 1);
  EXPECT_EQ(rds_row_count(s), 0);
  rds_close(s);
}

}  // namespace
