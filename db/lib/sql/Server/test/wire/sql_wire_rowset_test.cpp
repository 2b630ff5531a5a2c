// Result rows both ways: random rows encoded by the driver's row set and
// read back by the client's row extractor give the values sent, for scalar
// columns of every type and array columns, nulls among them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Server/sql_nwrowset.h"

namespace sql_wire_rowset_test {

// A value as text: what the client should hold of it (an array: its
// elements, all null when the first is).
std::string Text(const SQLValueStore* v) {
  if (v->GetType() == SQL_ARRAY) {
    // The first element alone decides whether an array counts as null. With it null, three
    // elements give [null,null,null,] whatever the other two hold.
    const bool null = v->GetElement(0)->NullFlag() == True;
    std::string out = "[";
    for (int32_t i = 0; i < v->GetDimension(); ++i) out += (null ? "null" : Text(v->GetElement(i))) + ",";
    return out + "]";
  }
  if (v->NullFlag() == True) return "null";
  switch (v->GetType()) {
    // Built from pointer and length, so an empty string gives '' and stays distinct from null.
    case SQL_STRING: return "'" + std::string(v->GetString(), static_cast<size_t>(v->GetLength())) + "'";
    case SQL_REAL: return std::to_string(v->GetReal());
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return std::to_string(v->GetTimestamp());
    // The type number is appended so that an integer and a date with the same number do not
    // compare as equal.
    default: return std::to_string(v->GetInteger()) + "/" + std::to_string(static_cast<int>(v->GetType()));
  }
}

// Draws from four small values per type, so repeats in successive rows are common. The multiples
// of 0.25 print exactly with the six decimals of to_string, and the timestamps go beyond 32 bits
// from the second value on, 4294967303.
void SetRandom(SQLValueStore* v, SQLType type, std::mt19937& random) {
  const int small = static_cast<int>(random() % 4);
  switch (type) {
    case SQL_INTEGER: v->SetInteger(small * 1000003 - 2); break;
    case SQL_DATE: v->SetDate(730000 + small); break;
    case SQL_INTERVAL_DAYS: v->SetIntervalDays(-small); break;
    case SQL_REAL: v->SetReal(small * 0.25); break;
    case SQL_TIMESTAMP: v->SetTimestamp(small * 4294967296LL + 7); break;
    case SQL_INTERVAL_SECONDS: v->SetIntervalSeconds(small - 1); break;
    default: {
      // Runs from the empty string to 200 characters, well past the 20 given to the column
      // descriptors below.
      const size_t lengths[] = {0, 1, 5, 8, 12, 17, 200};
      std::string text(lengths[random() % std::size(lengths)], static_cast<char>('a' + small));
      v->SetString(text.data(), static_cast<uint32_t>(text.size()));
    }
  }
}

TEST(WireRowSet, RandomRowsComeBackAsSent) {
  const SQLType types[] = {SQL_INTEGER, SQL_STRING, SQL_REAL, SQL_DATE, SQL_TIMESTAMP, SQL_INTERVAL_DAYS,
                           SQL_INTERVAL_SECONDS};
  // The fixed seed gives the same rows in each run, so a failure can be repeated.
  std::mt19937 random(7190);
  // Scalar columns only (every type), then with two array columns of
  // three elements.
  for (bool arrays : {false, true}) {
    std::vector<std::unique_ptr<SQLColumnDescriptor>> owned;
    std::vector<const SQLColumnDescriptor*> descriptors;
    const int columns = arrays ? 9 : 7;
    for (int c = 0; c < columns; ++c) {
      // Columns 7 and 8 are the arrays; c % 7 gives them the first two types, integer and string.
      const int depth = arrays && c >= 7 ? 3 : 1;
      owned.push_back(std::make_unique<SQLColumnDescriptor>("c", types[c % 7], 20, depth));
      descriptors.push_back(owned.back().get());
    }
    std::vector<SQLValueStore> sent(static_cast<size_t>(columns)), got(static_cast<size_t>(columns));
    std::vector<const SQLValueStore*> row;
    std::vector<SQLValueStore*> into;
    for (int c = 0; c < columns; ++c) {
      // row and into keep addresses of elements of sent and got, so neither vector may grow after
      // this.
      row.push_back(&sent[static_cast<size_t>(c)]);
      into.push_back(&got[static_cast<size_t>(c)]);
      SQLValueStore& v = sent[static_cast<size_t>(c)];
      const SQLType type = descriptors[static_cast<size_t>(c)]->GetType();
      if (descriptors[static_cast<size_t>(c)]->GetDepth() > 1) {
        // Turns the value into an array of as many elements as the descriptor's depth; the loop
        // below recognises it by its type.
        v.SetDimension(3);
        for (int32_t e = 0; e < 3; ++e) SetRandom(v.GetElement(e), type, random);
      } else {
        SetRandom(&v, type, random);
      }
    }
    SQLNetWorkRowSet set(columns);
    SQLNetWorkRowSetRowExtractor extractor(columns, into.data(), descriptors.data());
    for (int fetch = 0; fetch < 40; ++fetch) {
      set.Reset();
      const int rows = static_cast<int>(1 + random() % 50);
      std::vector<std::string> expected;
      for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < columns; ++c) {
          SQLValueStore& v = sent[static_cast<size_t>(c)];
          const SQLType type = descriptors[static_cast<size_t>(c)]->GetType();
          // A column changes in about one row of three and otherwise repeats the value of the row
          // before. The type comes from the descriptor, because the value may be null at this
          // point.
          if (random() % 3 == 0) {
            if (v.GetType() == SQL_ARRAY) {
              for (int32_t e = 0; e < 3; ++e) SetRandom(v.GetElement(e), type, random);
              // Nulling the first element makes the whole array null for the reader, although the
              // others still hold values.
              if (random() % 5 == 0) v.GetElement(0)->SetNull();
            } else {
              SetRandom(&v, type, random);
              if (random() % 5 == 0) v.SetNull();
            }
          }
          // The text must be taken now, since the next row overwrites the same values.
          line += Text(&v) + " ";
        }
        expected.push_back(line);
        set.AddRow(row.data());
      }
      SQLTokenString packet(20);
      // The packet is put together by hand as the extractor expects it: the result set token, two
      // numbers, the second being the row count, and then the encoded rows.
      packet.AppendToken(SQLNWTResultSet);
      packet.AppendBs4(1);
      packet.AppendBs4(rows);
      packet.AppendTokenString(set.Rows());
      ASSERT_EQ(extractor.DefineRowSet(packet), rows);
      for (int r = 0; r < rows; ++r) {
        ASSERT_TRUE(extractor.Fetch());
        std::string line;
        for (int c = 0; c < columns; ++c) line += Text(&got[static_cast<size_t>(c)]) + " ";
        ASSERT_EQ(line, expected[static_cast<size_t>(r)]) << "fetch " << fetch << ", row " << r;
      }
      // Past the last row the extractor reports the end. The same extractor and row set then serve
      // the next of the 40 rounds, so nothing may linger from this one.
      EXPECT_FALSE(extractor.Fetch());
    }
  }
}

}  // namespace sql_wire_rowset_test
