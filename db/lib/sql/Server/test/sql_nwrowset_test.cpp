// The row set's encoding against the row rules applied value by value over
// whole stores: random rows of scalars and arrays, nulls and type changes,
// short and long strings; the sequences after a null; a refused row.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Server/sql_nwrowset.h"

namespace sql_nwrowset_test {

std::string Bytes(const SQLTokenString& t) {
  const char* p;
  int32_t n;
  t.GetString(&p, &n);
  return std::string(p, static_cast<size_t>(n));
}

// The rules value by value: a column's code is 1 for a null (an array
// whose first element is a null scalar), 3 when the client holds the same
// value (none after a null or at the start of a Fetch) as the column's
// store, which copies every value that is not repeated, else 2 with the
// value's items after the row's code item.
class ReferenceRows {
 public:
  explicit ReferenceRows(int columns)
      : _columns(columns), _held(static_cast<size_t>(columns)), _previous(new SQLValueStore[columns]) {}
  void Reset() {
    _out.Reset();
    std::fill(_held.begin(), _held.end(), false);
  }
  void AddRow(const SQLValueStore* const* values) {
    std::string codes(static_cast<size_t>((_columns + 3) / 4), '\0');
    SQLTokenString items(20);
    for (int c = 0; c < _columns; ++c) {
      const SQLValueStore* v = values[c];
      const bool null = v->GetType() != SQL_ARRAY
                            ? v->NullFlag() == True
                            : v->GetDimension() > 0 && v->GetElement(0)->GetType() != SQL_ARRAY &&
                                  v->GetElement(0)->NullFlag() == True;
      unsigned code = 2;
      if (null) code = 1;
      else if (_held[c] && SQLNetWorkRowSet::SameValue(v, &_previous[c])) code = 3;
      if (code == 2) SQLNetWorkRowSet::AppendValue(&items, v);
      if (code != 3) _previous[c].Copy(v);
      _held[c] = code != 1;
      codes[static_cast<size_t>(c / 4)] |= static_cast<char>(code << (6 - 2 * (c % 4)));
    }
    _out.AppendMemory(codes.data(), static_cast<int32_t>(codes.size()));
    _out.AppendTokenString(items);
  }
  const SQLTokenString& Rows() const { return _out; }

 private:
  int _columns;
  std::vector<bool> _held;
  std::unique_ptr<SQLValueStore[]> _previous;
  SQLTokenString _out{20};
};

const SQLType kScalars[] = {SQL_INTEGER, SQL_DATE, SQL_INTERVAL_DAYS, SQL_REAL, SQL_TIMESTAMP, SQL_INTERVAL_SECONDS,
                            SQL_STRING};

// A scalar of the given type with one of a few values (so that repeats
// happen), a string of one of lengths around the item and word sizes.
void SetScalar(SQLValueStore* v, SQLType type, std::mt19937& random) {
  const int small = static_cast<int>(random() % 3);
  switch (type) {
    case SQL_INTEGER: v->SetInteger(small - 1); break;
    case SQL_DATE: v->SetDate(small); break;
    case SQL_INTERVAL_DAYS: v->SetIntervalDays(small); break;
    case SQL_REAL: v->SetReal(small == 2 ? -0.0 : small * 0.5); break;
    case SQL_TIMESTAMP: v->SetTimestamp(small * 4294967296LL + 1); break;
    case SQL_INTERVAL_SECONDS: v->SetIntervalSeconds(-small); break;
    default: {
      const size_t lengths[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 15, 16, 17, 40, 300, 5000};
      std::string text(lengths[random() % std::size(lengths)], 'x');
      if (!text.empty()) text[random() % text.size()] = static_cast<char>('a' + small);
      v->SetString(text.data(), static_cast<uint32_t>(text.size()));
    }
  }
}

// Columns that keep their value, change it within their type, change type,
// turn null, or become arrays (of one to three elements, nulls among them)
// and back, Fetches of a few rows to a few hundred: every row has the
// reference's bytes.
TEST(NetWorkRowSetRandom, RowsOfScalarsAndArraysGiveTheReferenceBytes) {
  std::mt19937 random(19122026);
  for (int columns : {1, 3, 4, 5, 8, 9, 13, 16, 17, 22}) {
    std::vector<SQLValueStore> v(static_cast<size_t>(columns));
    std::vector<const SQLValueStore*> row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) row[static_cast<size_t>(c)] = &v[static_cast<size_t>(c)];
    SQLNetWorkRowSet set(columns);
    ReferenceRows reference(columns);
    int fetchRows = 0;
    for (int r = 0; r < 1500; ++r) {
      if (fetchRows == 0) {
        set.Reset();
        reference.Reset();
        const int sizes[] = {1, 2, 7, 60, 400};
        fetchRows = sizes[random() % std::size(sizes)];
      }
      --fetchRows;
      for (int c = 0; c < columns; ++c) {
        SQLValueStore& s = v[static_cast<size_t>(c)];
        const unsigned pick = random() % 16;
        if (r > 0 && pick < 8) continue;  // the same value again
        if (s.GetType() == SQL_ARRAY && pick < 12) {
          // One element changes (a value, a null or its type).
          SQLValueStore* e = s.GetElement(static_cast<int32_t>(random() % static_cast<unsigned>(s.GetDimension())));
          if (random() % 4 == 0) e->SetNull();
          else SetScalar(e, random() % 3 ? e->GetType() : kScalars[random() % 7], random);
        } else if (pick == 15 || (r == 0 && c % 3 == 2)) {
          const SQLType type = kScalars[random() % 7];
          s.SetDimension(static_cast<int32_t>(1 + random() % 3));
          for (int32_t i = 0; i < s.GetDimension(); ++i) {
            SetScalar(s.GetElement(i), type, random);
            if (random() % 6 == 0) s.GetElement(i)->SetNull();
          }
        } else {
          const SQLType keep = s.GetType() == SQL_UNDEFINED || s.GetType() == SQL_ARRAY ? kScalars[c % 7] : s.GetType();
          SetScalar(&s, pick == 14 ? kScalars[random() % 7] : keep, random);
          if (random() % 6 == 0) s.SetNull();
        }
      }
      set.AddRow(row.data());
      reference.AddRow(row.data());
      const std::string got = Bytes(set.Rows()), want = Bytes(reference.Rows());
      size_t first = 0;
      while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
      ASSERT_EQ(got, want) << columns << " columns, row " << r << ", first difference at byte " << first << " of "
                           << want.size();
    }
  }
}

// Scalars whose value changes in single bits of every position, the high
// bits of the word that also holds a string's length among them, and
// strings that differ in one byte at every position of up to 40 bytes:
// every change is sent and every repeat is code 3, as the reference has it.
TEST(NetWorkRowSetRandom, ChangesInEveryBitAndByteAreSent) {
  constexpr int kColumns = 5;
  SQLValueStore v[kColumns];
  const SQLValueStore* row[kColumns] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
  SQLNetWorkRowSet set(kColumns);
  ReferenceRows reference(kColumns);
  auto add = [&] {
    set.AddRow(row);
    reference.AddRow(row);
  };
  v[4].SetString("", 0);
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t flipped = uint64_t{1} << bit;
    double real;
    std::memcpy(&real, &flipped, sizeof real);
    v[0].SetInteger(static_cast<int32_t>(static_cast<uint32_t>(flipped)));
    v[1].SetReal(real);
    v[2].SetTimestamp(static_cast<int64_t>(flipped));
    v[3].SetDate(0);
    add();
    v[0].SetInteger(0);
    v[1].SetReal(0.0);
    v[2].SetTimestamp(0);
    add();
    add();
  }
  for (int length = 1; length <= 40; ++length) {
    std::string text(static_cast<size_t>(length), 'p');
    for (int at = 0; at < length; ++at) {
      v[4].SetString(text.data(), static_cast<uint32_t>(length));
      add();
      text[static_cast<size_t>(at)] = 'q';
      v[4].SetString(text.data(), static_cast<uint32_t>(length));
      add();
      add();
      text[static_cast<size_t>(at)] = 'p';
    }
  }
  EXPECT_EQ(Bytes(set.Rows()), Bytes(reference.Rows()));
}

// Statements one after the other over the same stores, as the agent's
// output columns are: each gives every column a type of its own (a string
// column one length class: up to 7 bytes, 8 to 16, or longer) and keeps it
// over Fetches of many rows, with values from a few (so that most repeat),
// nulls, and now and then a value of another type or length class; the
// next statement gives the columns other types. Each row is handed over in
// one of two sets of stores (copies of the values), whose 4-byte values sit
// beside different high halves that 8-byte values left there. Every row
// has the reference's bytes.
TEST(NetWorkRowSetRandom, StatementsOfFixedColumnTypesGiveTheReferenceBytes) {
  std::mt19937 random(20122026);
  constexpr int kMaxColumns = 20;
  std::vector<SQLValueStore> v(kMaxColumns);
  std::vector<SQLValueStore> copies[2] = {std::vector<SQLValueStore>(kMaxColumns),
                                          std::vector<SQLValueStore>(kMaxColumns)};
  std::vector<const SQLValueStore*> row(kMaxColumns);
  // Strings of a length class: a few texts each, some differing only in
  // their last or first byte.
  auto text = [&](int lengthClass) {
    const size_t bounds[][2] = {{0, 7}, {8, 16}, {17, 200}};
    const size_t lo = bounds[lengthClass][0], hi = bounds[lengthClass][1];
    std::string s(lo + random() % (hi - lo + 1), 'k');
    if (!s.empty()) s[random() % 2 ? 0 : s.size() - 1] = static_cast<char>('a' + random() % 3);
    return s;
  };
  for (int statement = 0; statement < 60; ++statement) {
    const int widths[] = {1, 2, 4, 7, 8, 9, 12, 16, 17, 20};
    const int columns = widths[random() % std::size(widths)];
    std::vector<SQLType> types(static_cast<size_t>(columns));
    std::vector<int> lengthClass(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      types[static_cast<size_t>(c)] = kScalars[random() % std::size(kScalars)];
      lengthClass[static_cast<size_t>(c)] = static_cast<int>(random() % 3);
    }
    auto fill = [&](int c, SQLType type, int length) {
      SQLValueStore& s = v[static_cast<size_t>(c)];
      if (type != SQL_STRING) return SetScalar(&s, type, random);
      const std::string t = text(length);
      s.SetString(t.data(), static_cast<uint32_t>(t.size()));
    };
    for (auto& stores : copies)
      for (SQLValueStore& s : stores) s.SetTimestamp(static_cast<int64_t>(random()) << 32);
    SQLNetWorkRowSet set(columns);
    ReferenceRows reference(columns);
    for (int fetch = 0; fetch < 4; ++fetch) {
      set.Reset();
      reference.Reset();
      for (int r = 0; r < 150; ++r) {
        for (int c = 0; c < columns; ++c) {
          const unsigned pick = random() % 64;
          const SQLType type = types[static_cast<size_t>(c)];
          if (pick < 32 && r > 0) continue;  // the same value again
          if (pick < 38) {
            v[static_cast<size_t>(c)].SetNull();
          } else if (pick == 38) {
            fill(c, kScalars[random() % std::size(kScalars)], static_cast<int>(random() % 3));
          } else {
            fill(c, type, lengthClass[static_cast<size_t>(c)]);
          }
        }
        std::vector<SQLValueStore>& stores = copies[random() % 2];
        for (int c = 0; c < columns; ++c) {
          stores[static_cast<size_t>(c)].Copy(&v[static_cast<size_t>(c)]);
          row[static_cast<size_t>(c)] = &stores[static_cast<size_t>(c)];
        }
        set.AddRow(row.data());
        reference.AddRow(row.data());
        const std::string got = Bytes(set.Rows()), want = Bytes(reference.Rows());
        ASSERT_EQ(got, want) << "statement " << statement << ", " << columns << " columns, Fetch " << fetch
                             << ", row " << r;
      }
    }
  }
}

// The codes of one column over a few rows.
std::string Codes(const std::vector<std::function<void(SQLValueStore*)>>& values) {
  SQLValueStore v;
  const SQLValueStore* row[1] = {&v};
  SQLNetWorkRowSet set(1);
  std::string codes;
  for (const auto& set_value : values) {
    set_value(&v);
    const int32_t at = set.Rows().Length();
    set.AddRow(row);
    set.Rows().SetReadOffset(at);
    const char* p;
    int16_t n;
    set.Rows().GetMemory(&p, &n);
    codes += static_cast<char>('0' + (static_cast<unsigned char>(p[0]) >> 6));
  }
  return codes;
}

// After a null the client holds a null, so the value that follows is sent
// even when it equals the one sent before the null.
TEST(NetWorkRowSetRandom, AValueAfterANullIsSentAgain) {
  auto integer = [](int32_t x) { return [x](SQLValueStore* v) { v->SetInteger(x); }; };
  auto text = [](const char* s) { return [s](SQLValueStore* v) { v->SetString(s, static_cast<uint32_t>(strlen(s))); }; };
  auto array = [](int32_t first) {
    return [first](SQLValueStore* v) {
      v->SetDimension(2);
      v->GetElement(0)->SetInteger(first);
      v->GetElement(1)->SetInteger(7);
    };
  };
  auto firstNull = [](SQLValueStore* v) {
    v->SetDimension(2);
    v->GetElement(0)->SetNull();
    v->GetElement(1)->SetInteger(7);
  };
  // A null scalar (an array's own null flag counts for nothing).
  auto null = [](SQLValueStore* v) {
    v->SetInteger(0);
    v->SetNull();
  };
  struct Case {
    const char* what;
    std::vector<std::function<void(SQLValueStore*)>> values;
    const char* codes;
  };
  const Case cases[] = {
      {"integer", {integer(5), null, integer(5), integer(5)}, "2123"},
      {"string", {text("abc"), null, null, text("abc")}, "2112"},
      {"array", {array(1), array(1), null, array(1), array(1)}, "23123"},
      {"array with a null first element", {firstNull, firstNull, array(1), firstNull}, "1121"},
      {"array, then a scalar of the same bytes", {array(5), integer(5), integer(5), array(5)}, "2232"},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(c.values), c.codes) << c.what;
}

// A row that cannot be encoded (a string too long for a memory item)
// leaves the rows as they were, and the next row sends every value again:
// the long string in a column that held a real and in one that held a
// string.
TEST(NetWorkRowSetRandom, ARefusedRowLeavesNoPartAndTheNextSendsAll) {
  for (int refused : {2, 1}) {
    SQLValueStore v[3];
    const SQLValueStore* row[3] = {&v[0], &v[1], &v[2]};
    SQLNetWorkRowSet set(3);
    v[0].SetInteger(1);
    v[1].SetString("kept", 4);
    v[2].SetReal(2.5);
    set.AddRow(row);
    const std::string before = Bytes(set.Rows());
    v[0].SetInteger(2);
    const std::string huge(SQLTokenString::MaxMemoryLength + 1, 'y');
    v[refused].SetString(huge.data(), static_cast<uint32_t>(huge.size()));
    EXPECT_THROW(set.AddRow(row), SQLException) << refused;
    EXPECT_EQ(Bytes(set.Rows()), before) << refused;
    v[1].SetString("kept", 4);
    v[2].SetReal(2.5);
    set.AddRow(row);
    ReferenceRows reference(3);
    v[0].SetInteger(1);
    reference.AddRow(row);
    v[0].SetInteger(2);
    reference.Reset();
    reference.AddRow(row);  // the first row of a Fetch sends every value
    EXPECT_EQ(Bytes(set.Rows()), before + Bytes(reference.Rows())) << refused;
  }
}

}  // namespace sql_nwrowset_test
