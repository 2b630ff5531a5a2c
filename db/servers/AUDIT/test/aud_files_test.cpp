// The audit file records byte for byte, positioning in info and sequence
// files, and a small audit trail written with the encoders and read back by
// the independent reader test/peers/auditread, whole, cut and mutated.
#include "db/servers/AUDIT/aud_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "general/lib/al_1/env/al_log.h"
#include "db/servers/AUDIT/test/aud_test_log.h"
#include "test/support/kse_test.h"

namespace {

using audtest::bytes;

// The loop variable is unsigned on purpose: with a signed char, a byte from 0x80 up would give a
// negative index into the digits.
std::string hex(const std::string& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Three audited columns: two of the primary index, then a value.
std::vector<AuditColumn> three_columns() {
  // The numbers are type, depth and size. The sizes 2 + 4 + 4 make 10 bytes of row data, on which
  // the lengths and offsets in the tests below are built.
  return {{"k1", 2, 1, 2}, {"k2", 6, 1, 4}, {"val", 3, 1, 4}};
}

AuditInfoHeader info_header() {
  AuditInfoHeader h;
  audit_new_info_hdr("tcabc001", 5, &h);
  return h;
}

// The length is that of the encoded rows behind the header and does not include the header's own
// 78 bytes.
AuditTranHeader tran_header(uint16_t rows, uint32_t length) {
  AuditTranHeader t{};
  std::strcpy(t.user, "kelo");
  std::strcpy(t.datetime, "20261225120000");
  std::strcpy(t.session, "sess1");
  t.status = AUD_TRAN_COMMITTED;
  t.rows = rows;
  t.id1 = 0x67890abc;
  t.id2 = 0x00011234;
  std::strcpy(t.commit_time, "20261225120000");
  std::strcpy(t.reserved, "        ");
  t.bytes = length;
  return t;
}

// Each record is compared as hex first and then decoded again. Comparing only the round trip would
// miss an error made alike in the encoder and the decoder.
TEST(AuditRecords, EncodeByteForByteAndDecodeAlike) {
  AuditInfoHeader info = info_header();
  info.end = 0;
  info.current_offset = 111;
  std::string out;
  put_info_hdr(info, &out);
  // Numbers are written high byte first and without padding between fields: 999 is 03e7, the size
  // 2097152 is 00200000 and the offset 111 is 0000006f. The whole header takes 41 bytes.
  EXPECT_EQ(hex(out), "32202020" "7463616263303031" "0005" "00" "0000" "03e7" "0000" "00200000" "0004" "0000"
                      "0000006f" "2020202020202020");
  AuditInfoHeader back{};
  ASSERT_EQ(get_info_hdr(bytes(out), out.size(), &back), 0);
  EXPECT_STREQ(back.table, "tcabc001");
  EXPECT_EQ(back.to, 999);
  EXPECT_EQ(back.current_offset, 111u);
  EXPECT_EQ(get_info_hdr(bytes(out), out.size() - 1, &back), -1);

  AuditSeqHeader seq;
  audit_new_seq_hdr(7, "20261225120000", three_columns(), 2, &seq);
  seq.transactions = 1;
  std::string s;
  put_seq_hdr(seq, &s);
  ASSERT_EQ(s.size(), 101u);  // 2 + 63 + 12 x 3
  // The length field does not count its own two bytes: 0x63 is 99, and 99 + 2 is the 101 checked
  // above. The sequence number 7 follows.
  EXPECT_EQ(hex(s.substr(0, 4)), "00630007");
  // The start time takes 14 characters, and the end time is 14 blanks in a new header.
  EXPECT_EQ(s.substr(4, 28), "20261225120000              ");
  EXPECT_EQ(hex(s.substr(32, 6)), "004000000001");
  EXPECT_EQ(hex(s.substr(54, 3)), "000302");
  EXPECT_EQ(s.substr(57, 8), "5       ");
  // The column entries begin behind 2 + 63 bytes. Each has the name filled up with zero bytes to
  // 8, then type, depth and a two-byte size, 12 bytes in all.
  EXPECT_EQ(hex(s.substr(65, 12)), hex(std::string("k1\0\0\0\0\0\0", 8)) + "02010002");
  AuditSeqHeader seq_back;
  ASSERT_EQ(get_seq_hdr(bytes(s), s.size(), &seq_back), 0);
  ASSERT_EQ(seq_back.columns.size(), 3u);
  EXPECT_STREQ(seq_back.columns[2].name, "val");
  EXPECT_EQ(seq_back.primary, 2);
  EXPECT_STREQ(seq_back.end, "              ");
  // A length field that does not fit its columns, or columns cut off.
  std::string bad = s;
  // 0x64 claims 100 bytes where three columns make 99, so the length and the column count
  // contradict each other.
  bad[1] = 0x64;
  EXPECT_EQ(get_seq_hdr(bytes(bad), bad.size(), &seq_back), -1);
  EXPECT_EQ(get_seq_hdr(bytes(s), s.size() - 1, &seq_back), -1);

  std::string t;
  put_tran_hdr(tran_header(3, 90), &t);
  ASSERT_EQ(t.size(), 78u);
  EXPECT_EQ(hex(t.substr(0, 12)), "00000000" + hex(std::string("kelo\0\0\0\0", 8)));
  // The status goes out as 09, followed by the row count and the two ids.
  EXPECT_EQ(hex(t.substr(41, 11)), "09" "0003" "67890abc" "00011234");
  EXPECT_EQ(hex(t.substr(74)), "0000005a");
  AuditTranHeader t_back{};
  ASSERT_EQ(get_tran_hdr(bytes(t), t.size(), &t_back), 0);
  EXPECT_STREQ(t_back.session, "sess1");
  EXPECT_EQ(t_back.bytes, 90u);
  std::string short_form = t;
  // Putting the bare AUD_TRAN_COMMITTED in place of the 09 marks another form of the header. The
  // decoder answers it with -2, apart from the -1 for damaged or short input.
  short_form[41] = AUD_TRAN_COMMITTED;
  EXPECT_EQ(get_tran_hdr(bytes(short_form), short_form.size(), &t_back), -2);
}

// The rows of the trail: an insert, an update of val beside the two
// unchanged primary columns, a delete and a clear.
std::vector<AuditRow> sample_rows() {
  const std::string k1("\x00\x01", 2), k2("AB01", 4), v1("\x00\x00\x00\x05", 4), v2("\x00\x00\x00\x06", 4);
  std::string update;
  // For each column an update holds a two-byte field number, a flag and the value: once for N, the
  // old and then the new one for Y. The unchanged primary columns are included.
  update += std::string("\x00\x00N", 3) + k1;
  update += std::string("\x00\x01N", 3) + k2;
  update += std::string("\x00\x02Y", 3) + v1 + v2;
  // The length members stay 0, and the rows still read back whole, so put_audit_row must work the
  // length out from the data.
  return {{0, 1, 0, 'I', k1 + k2 + v1}, {0, 2, 0, 'U', update}, {0, 3, 0, 'D', k1 + k2 + v2}, {0, 4, 0, 'L', ""}};
}

TEST(AuditRecords, RowsHaveTheirLengths) {
  std::string out;
  const std::vector<AuditRow> rows = sample_rows();
  for (const AuditRow& r : rows) put_audit_row(r, &out);
  // The update: 11, plus 3 + size for each unchanged primary column, plus 3
  // and twice the changed column's size.
  const size_t update = 11 + (3 + 2) + (3 + 4) + 3 + 2 * 4;
  EXPECT_EQ(out.size(), (11 + 10) + update + (11 + 10) + 11);
  size_t at = 0;
  for (const AuditRow& want : rows) {
    AuditRow got;
    size_t used = 0;
    ASSERT_EQ(get_audit_row(bytes(out) + at, out.size() - at, &got, &used), 0);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.snat, want.snat);
    EXPECT_EQ(got.data, want.data);
    // Rows carry no index, so the number of bytes used by one is the only way to the start of the
    // next.
    at += used;
  }
  EXPECT_EQ(at, out.size());
  AuditRow got;
  size_t used = 0;
  // Ten bytes are fewer than the 11 that every row starts with, so the decoder must give up before
  // it has a length to trust.
  EXPECT_EQ(get_audit_row(bytes(out), 10, &got, &used), -1);
  EXPECT_EQ(get_audit_row(bytes(out), 20, &got, &used), -1);  // the insert needs 21
}

TEST(AuditRecords, SequenceFileNames) {
  char out[64];
  // The suffix .inf gives way to the sequence number in three digits. The refusals below are for
  // another suffix, for 1000, which needs four digits, and for a buffer of 10 where the name takes
  // 22 characters and its end.
  ASSERT_EQ(mk_seq_filename("/x/audit/abc001005.inf", 7, out, sizeof out), 1);
  EXPECT_STREQ(out, "/x/audit/abc001005.007");
  EXPECT_EQ(mk_seq_filename("/x/audit/abc001005.dat", 7, out, sizeof out), 0);
  EXPECT_EQ(mk_seq_filename("/x/audit/abc001005.inf", 1000, out, sizeof out), 0);
  EXPECT_EQ(mk_seq_filename("/x/audit/abc001005.inf", 7, out, 10), 0);
}

class AuditFiles : public testing::Test {
 protected:
  static std::string& logged() { return audtest::logged(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // The descriptor is recorded for the destructor, so tests must not close it themselves. A failed
  // open is recorded as -1, which the destructor passes over.
  int open_file(const std::string& name, const std::string& data) {
    EXPECT_TRUE(ksetest::write_file(path(name), data, 0600));
    const int fd = open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
    fds_.push_back(fd);
    return fd;
  }
  // The descriptors are closed in the body, which runs before dir_ is destroyed.
  ~AuditFiles() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // An info file whose sequence headers carry the numbers given.
  std::string info_file(const std::vector<int>& numbers) const {
    // The numbers are written in the order given, without a check, so that a test can build a
    // chain with a break in it.
    std::string out;
    put_info_hdr(info_header(), &out);
    for (int n : numbers) {
      AuditSeqHeader h;
      audit_new_seq_hdr(n, "20261225120000", three_columns(), 2, &h);
      put_seq_hdr(h, &out);
    }
    return out;
  }
  // The info file and sequence file 0 of a trail of two transactions.
  void write_trail(std::string* info, std::string* sequence) const {
    std::string rows;
    for (const AuditRow& r : sample_rows()) put_audit_row(r, &rows);
    AuditSeqHeader seq;
    audit_new_seq_hdr(0, "20261225120000", three_columns(), 2, &seq);
    seq.transactions = 2;
    sequence->clear();
    put_seq_file_head("tcabc001", 5, sequence);
    put_seq_hdr(seq, sequence);
    // The file head takes 10 bytes and the header with three columns 101, so the transactions
    // start at 111.
    EXPECT_EQ(sequence->size(), audit_seq_data_start(3));
    // The first transaction takes 78 + 87 = 165 bytes and the second, with one insert, 78 + 21 =
    // 99.
    put_tran_hdr(tran_header(4, static_cast<uint32_t>(rows.size())), sequence);
    *sequence += rows;
    std::string one;
    put_audit_row(sample_rows()[0], &one);
    put_tran_hdr(tran_header(1, static_cast<uint32_t>(one.size())), sequence);
    *sequence += one;
    AuditInfoHeader h = info_header();
    h.end = 0;
    // Must be taken after the last row is added: 111 + 165 + 99 = 375, the end of the data in the
    // sequence file.
    h.current_offset = static_cast<uint32_t>(sequence->size());
    info->clear();
    put_info_hdr(h, info);
    // The same header goes into both files. The reader compares the two copies, so a change to one
    // has to be made to the other.
    put_seq_hdr(seq, info);
  }
  int auditread(const std::string& info, std::string* out = nullptr) const {
    ksetest::RunResult r = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/test/peers/auditread/auditread.py", info});
    // Both output streams are joined, so that the faults the tests look for, and a Python
    // traceback, are found whichever stream they were written to.
    if (out != nullptr) *out = r.out + r.err;
    return r.status;
  }
  ksetest::TempDir dir_{"aud_files"};
  std::vector<int> fds_;
  audtest::LogCapture capture_;
};

TEST_F(AuditFiles, InfoFilePositionsFollowTheSequenceChain) {
  EXPECT_EQ(info_file({0}).size(), 142u);  // 41 + (2 + 99)
  // With 41 bytes in front and 101 for each header, the four start at 41, 142, 243 and 344. The
  // numbers run on from 3 to 4 and break at 0, which is what the message below reports.
  const int wrapped = open_file("wrapped.inf", info_file({3, 4, 0, 1}));
  struct Case {
    int seqnr;
    int result;
    int32_t position;
  } cases[] = {
      {3, 0, 41}, {4, 0, 142}, {0, 0, 243},
      {1, 0, 344},  // behind the break: the current sequence of such a file
      {5, 0, 243},  // the wrapped series: 5 takes the slot of 0
      {7, 1, 0},    {2, 1, 0},
  };
  for (const Case& c : cases) {
    dbs_errno = 0;
    // Starts at a value that is no position, so a call that reports success without storing
    // anything is noticed.
    int32_t position = -1;
    EXPECT_EQ(audit_seek_mgmt(wrapped, c.seqnr, &position), c.result) << c.seqnr;
    if (c.result == 0) {
      EXPECT_EQ(position, c.position) << c.seqnr;
    } else {
      EXPECT_EQ(dbs_errno, AUD_E_CORRUPT) << c.seqnr;
    }
  }
  EXPECT_NE(logged().find("Info. file is corrupted. Prev seq 4 Curr Seq 0. Mapped to error 252 !!!"),
            std::string::npos)
      << logged();
  // A new sequence goes behind the last header.
  const int straight = open_file("straight.inf", info_file({0, 1}));
  int32_t position = -1;
  EXPECT_EQ(audit_seek_mgmt(straight, 2, &position), 0);
  EXPECT_EQ(position, 41 + 2 * 101);
  // A length read with no sequence number behind it is a corrupt file.
  const int cut = open_file("cut.inf", info_file({0}).substr(0, 41 + 3));
  EXPECT_EQ(audit_seek_mgmt(cut, 1, &position), 1);
}

TEST_F(AuditFiles, TransactionsAndRowsAreFoundByWalking) {
  std::string info, sequence;
  write_trail(&info, &sequence);
  const int fd = open_file("abc001005.000", sequence);
  uint32_t first = 0, second = 0, row = 0;
  ASSERT_EQ(audit_seek_tran(fd, 1, &first), 0);
  EXPECT_EQ(first, audit_seq_data_start(3));
  ASSERT_EQ(audit_seek_tran(fd, 2, &second), 0);
  std::string rows;
  for (const AuditRow& r : sample_rows()) put_audit_row(r, &rows);
  // The second transaction starts at 111 + 78 + 87 = 276. The walk gets there by adding the byte
  // count kept in the first header.
  EXPECT_EQ(second, first + AUD_TRAN_HDR_SIZE + rows.size());
  ASSERT_EQ(audit_seek_row(fd, first, 3, &row), 0);
  // The action is the last of a row's 11 fixed bytes. The third row starts at 111 + 78 + 21 + 34 =
  // 244.
  EXPECT_EQ(sequence[row + 10], 'D');
  EXPECT_EQ(audit_seek_tran(fd, 4, &row), 1);  // past the end
}

TEST_F(AuditFiles, TheIndependentReaderReadsTheTrail) {
  std::string info, sequence;
  write_trail(&info, &sequence);
  ASSERT_TRUE(ksetest::write_file(path("abc001005.inf"), info, 0600));
  ASSERT_TRUE(ksetest::write_file(path("abc001005.000"), sequence, 0600));
  std::string out;
  ASSERT_EQ(auditread(path("abc001005.inf"), &out), 0) << out;
  EXPECT_NE(out.find("info tcabc001005"), std::string::npos) << out;
  EXPECT_NE(out.find("0N:0001 1N:41423031 2Y:0000000500000006"), std::string::npos) << out;
  // 0x67890abc printed in decimal, while the second id stays in hex.
  EXPECT_NE(out.find("id=(1737034428,0x00011234)"), std::string::npos) << out;

  // Each fault is named with its file and offset.
  struct Case {
    const char* what;
    std::string info, sequence;
    const char* fault;
  };
  std::string bad_offset = info;
  // Lowers the last byte of the four-byte current offset, so 375 becomes 374 and the last row ends
  // one byte behind the stated end.
  bad_offset[32] = static_cast<char>(bad_offset[32] - 1);
  std::string other_copy = info;
  // Hits the third of the count's four bytes, so 2 becomes 0x902, or 2306, while the sequence file
  // still says 2.
  other_copy[41 + 36] = 9;  // the transaction count of the info file's copy
  std::string bad_flag = sequence;
  // The update row lies behind the transaction header and the 21 bytes of the insert, at 111 + 78
  // + 21 = 210. Its first field begins 11 bytes further on, with the number in bytes 0 and 1 and
  // the flag in byte 2.
  const size_t update_at = audit_seq_data_start(3) + AUD_TRAN_HDR_SIZE + 21;
  bad_flag[update_at + 11 + 2] = 'X';
  std::string bad_field = sequence;
  // Changes field number 0 to 3, the first number that is out of range for three columns counted
  // from 0.
  bad_field[update_at + 11 + 1] = 3;
  const Case cases[] = {
      {"current offset off a boundary", bad_offset, sequence, "runs past the data end"},
      {"header copies differ", other_copy, sequence, "differs from its copy"},
      {"update flag", info, bad_flag, "update flag"},
      {"update field number", info, bad_field, "update field 3 of 3 columns"},
      {"cut sequence file", info, sequence.substr(0, sequence.size() - 5), "outside the sequence data"},
  };
  for (const Case& c : cases) {
    // Both files are written anew for each case, so no damage carries over from the case before.
    ASSERT_TRUE(ksetest::write_file(path("abc001005.inf"), c.info, 0600));
    ASSERT_TRUE(ksetest::write_file(path("abc001005.000"), c.sequence, 0600));
    EXPECT_EQ(auditread(path("abc001005.inf"), &out), 1) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.fault), std::string::npos) << c.what << "\n" << out;
    EXPECT_NE(out.find("offset "), std::string::npos) << c.what << "\n" << out;
  }
}

// Cut and mutated records: every decoder and walk either succeeds or fails
// cleanly, never reading past the bytes it was given (each input is a heap
// block of exactly its size, so the sanitizer sees an over-read); the
// reader ends with a verdict, never a Python error.
TEST_F(AuditFiles, CutAndMutatedFilesFailCleanly) {
  std::string info, sequence;
  write_trail(&info, &sequence);
  // The fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 random(2026);
  // Runs through every length from nothing to the whole file. The results are not looked at, as
  // only the reads themselves matter here.
  for (size_t n = 0; n <= sequence.size(); ++n) {
    std::vector<unsigned char> cut(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(n));
    AuditInfoHeader i;
    AuditSeqHeader s;
    AuditTranHeader t;
    AuditRow r;
    size_t used = 0;
    get_info_hdr(cut.data(), cut.size(), &i);
    // The sequence header sits behind the 10-byte file head. With fewer bytes the subtraction
    // would wrap round to a huge size.
    if (n >= 10) get_seq_hdr(cut.data() + 10, cut.size() - 10, &s);
    get_tran_hdr(cut.data(), cut.size(), &t);
    get_audit_row(cut.data(), cut.size(), &r, &used);
  }
  for (int round = 0; round < 12; ++round) {
    std::string mutated_info = info, mutated_sequence = sequence;
    for (int k = 0; k < 3; ++k) {
      std::string& target = random() % 2 ? mutated_info : mutated_sequence;
      target[random() % target.size()] = static_cast<char>(random());
    }
    // In rounds 0, 4 and 8 the sequence file is also cut, possibly to nothing. This comes after
    // the mutations, whose modulo needs a target that is not empty.
    if (round % 4 == 0) mutated_sequence.resize(random() % mutated_sequence.size());
    const int info_fd = open_file("m.inf", mutated_info), seq_fd = open_file("m.000", mutated_sequence);
    int32_t position = 0;
    uint32_t at = 0;
    audit_seek_mgmt(info_fd, 1, &position);
    // The trail has two transactions, so the third step also walks past the last one. A row is
    // looked for only where a transaction was found, since otherwise the offset means nothing.
    for (int k = 1; k <= 3; ++k)
      if (audit_seek_tran(seq_fd, k, &at) == 0) audit_seek_row(seq_fd, at, 2, &at);
    std::string out;
    const int status = auditread(path("m.inf"), &out);
    // Both verdicts are accepted, because a random byte may leave the trail readable. Any other
    // status means that the reader did not finish in an orderly way.
    EXPECT_TRUE(status == 0 || status == 1) << out;
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
  }
}

}  // namespace
