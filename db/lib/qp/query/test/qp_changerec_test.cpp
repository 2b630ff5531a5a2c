// Packed change records of a buffered-update store against the peer
// test/peers/dbclient/changerec.py, written from the record table: the
// store's bytes decode in the peer into the rows put, the peer's bytes
// decode in the store into the same rows, and damaged records are refused.
#include "db/lib/qp/rds/qp_rds_query.h"
#include "db/lib/qp/query/test/qp_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"

using qptest::QpTest;

namespace {

// Columns: a long, a long text of 10 bytes, a text of 2 bytes.
const char* kColumns = "3:4,7:10,6:2";
const RdsColumn kRdsColumns[] = {{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1},
                                 {RDS_LONGTEXT, RDS_VALUE, RDS_VALUE, 10, 4, 1},
                                 {RDS_TEXT, RDS_VALUE, RDS_VALUE, 2, 14, 1}};
constexpr int kRowLength = 16;

// A cell: a value in hex (the column's whole bytes) or NULL, CLEAR, UNREF.
using Row = std::vector<std::string>;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}
std::string json(const std::vector<Row>& rows) {
  std::string out = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    out += r ? ", [" : "[";
    for (size_t c = 0; c < rows[r].size(); ++c) out += (c ? ", \"" : "\"") + rows[r][c] + "\"";
    out += "]";
  }
  return out + "]";
}

struct Case {
  const char* name;
  std::vector<Row> rows;
  const char* store_hex;  // expected bytes of the store (null: not checked)
};

const std::string kAb = hex("ab        ");
const std::string kLong1 = "00000001";

const Case kCases[] = {
    {"identical second row", {{kLong1, kAb, hex("xy")}, {kLong1, kAb, hex("xy")}},
     "00000001" "000101" "00000001" "000201" "00026162" "000311" "7879"
     "00000002" "000130"},
    {"NULL, CLEAR, UNREF", {{kLong1, "NULL", "CLEAR"}, {"UNREF", "NULL", hex("zz")}},
     "00000001" "000101" "00000001" "000204" "000312"
     "00000002" "000140" "000204" "000311" "7a7a"},
    {"unchanged columns", {{kLong1, kAb, hex("xy")}, {"00000002", kAb, hex("xy")}, {"00000002", kAb, hex("xz")}},
     nullptr},
    {"blanks only", {{"ffffffff", hex("          "), hex("  ")}}, "00000001" "000101" "ffffffff" "0002010000" "000311" "2020"},
};

class ChangeRecords : public QpTest {
 public:
  std::string peer() { return std::string(KSE_SOURCE_DIR) + "/test/peers/dbclient/changerec.py"; }

  // The store's bytes after putting the rows.
  std::string store_bytes(const std::vector<Row>& rows) {
    int count = 0;
    rds* store = rds_open(pool_, RDS_CHANGES, kRdsColumns, 3, kRowLength);
    RdsColumn* columns = rds_columns(store, &count);
    for (const Row& row : rows) {
      std::string bytes(kRowLength, '\0');
      for (int i = 0; i < 3; ++i) {
        const std::string& cell = row[static_cast<size_t>(i)];
        int state = cell == "NULL" ? RDS_NULL : cell == "CLEAR" ? RDS_CLEAR : cell == "UNREF" ? RDS_UNREF : RDS_VALUE;
        set_rdscol_state(&columns[i], state);
        if (state == RDS_VALUE) bytes.replace(static_cast<size_t>(columns[i].offset), cell.size() / 2, unhex(cell));
      }
      EXPECT_EQ(rds_put_seq(store, reinterpret_cast<const unsigned char*>(bytes.data())), 0);
    }
    std::string out(static_cast<size_t>(rds_total_bytes(store)), '\0');
    EXPECT_EQ(qp_rds_read(store, 0, out.data(), static_cast<int32_t>(out.size())), 0);
    rds_close(store);
    return out;
  }

  // The rows a store decodes from bytes poured in as one table's stream.
  int store_rows(const std::string& data, int32_t count, std::vector<Row>* rows) {
    std::string stream;
    for (int32_t v : {static_cast<int32_t>(data.size()), count})
      for (int shift : {24, 16, 8, 0}) stream += static_cast<char>(static_cast<uint32_t>(v) >> shift);
    stream += data;
    rds* store = rds_open(pool_, RDS_CHANGES, kRdsColumns, 3, kRowLength);
    AlStream* s = sopenFixedByteArray(stream.data(), static_cast<int32_t>(stream.size()), "r");
    int r = qp_rds_read_stream(store, s);
    sclose(s);
    unsigned char row[kRowLength + 8];
    int count_out = 0;
    RdsColumn* columns = rds_columns(store, &count_out);
    while (r == 0 && (r = qp_rds_next_row(store, row)) == 0) {
      Row cells;
      for (int i = 0; i < 3; ++i) {
        int state = columns[i].state & RDS_STATE_BITS;
        cells.push_back(state == RDS_NULL    ? "NULL"
                        : state == RDS_CLEAR ? "CLEAR"
                        : state == RDS_UNREF ? "UNREF"
                                             : hex(std::string(reinterpret_cast<char*>(row) + columns[i].offset,
                                                               static_cast<size_t>(columns[i].width))));
      }
      rows->push_back(cells);
    }
    rds_close(store);
    return r == 1 ? 0 : r;
  }
};

// Every job of the tests in one run of the peer (its start-up is slow on a
// loaded machine): one result line a job, "ok ..." or "error ...".
std::vector<std::string> run_peer(const std::string& peer, const std::vector<std::string>& jobs) {
  ksetest::RunOptions options;
  for (const std::string& job : jobs) options.input += job + "\n";
  ksetest::RunResult run = ksetest::run_program({"python3", peer, "batch"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(run.out.substr(start, end - start));
  EXPECT_EQ(lines.size(), jobs.size());
  lines.resize(jobs.size());
  return lines;
}

TEST_F(ChangeRecords, BothWaysAndDamagedRecords) {
  struct Bad {
    const char* name;
    const char* hex;
  } bad[] = {
      {"column beyond the store", "00000001" "000911" "00000001"},
      {"text longer than its column", "00000001" "000211" "000b" "6161616161616161616161"},
      {"record past the data end", "00000001" "000111" "0000"},
      {"entry past the data end", "00000001" "0001"},
  };
  std::vector<std::string> jobs;
  std::vector<std::string> bytes_of;
  for (const Case& c : kCases) {
    bytes_of.push_back(store_bytes(c.rows));
    if (c.store_hex) {
      EXPECT_EQ(hex(bytes_of.back()), c.store_hex) << c.name;
    }
    jobs.push_back(std::string("decode ") + kColumns + " " + hex(bytes_of.back()));
    jobs.push_back(std::string("encode ") + kColumns + " " + json(c.rows));
  }
  for (const Bad& b : bad) jobs.push_back(std::string("decode ") + kColumns + " " + b.hex);
  std::vector<std::string> results = run_peer(peer(), jobs);
  size_t at = 0;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // the store's bytes decode in the peer into the rows put
    EXPECT_EQ(results[at++], "ok " + json(c.rows)) << c.name;
    // the peer's bytes are the store's, and decode in the store into the rows
    const std::string& encoded = results[at++];
    ASSERT_EQ(encoded.substr(0, 3), "ok ") << c.name << ": " << encoded;
    std::string bytes = unhex(encoded.substr(3));
    EXPECT_EQ(bytes, bytes_of[i]) << c.name;
    std::vector<Row> rows;
    ASSERT_EQ(store_rows(bytes, static_cast<int32_t>(c.rows.size()), &rows), 0) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  // damaged records: refused by both, nothing delivered
  for (const Bad& b : bad) {
    EXPECT_EQ(results[at++].substr(0, 6), "error ") << b.name;
    std::vector<Row> rows;
    EXPECT_EQ(store_rows(unhex(b.hex), 1, &rows), -1) << b.name;
    EXPECT_TRUE(rows.empty()) << b.name;
  }
}

}  // namespace
