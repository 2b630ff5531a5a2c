// Random rows converted column by column for every pair of column types,
// against the independent conversion peer (test/peers/rcfconv).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_rcf.h"
#include "db/kdb_tools/test/rcf_dict.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

namespace rcf_random_test {

using rcf_dict::Col;
using rcf_dict::Dom;

// The source and target domains: one per storable type, and string targets
// with each alignment and case.
const std::vector<Dom> kDomains = {
    {"rcb", 'b'},           {"rci", 'i'},           {"rcl", 'l'},      {"rcf", 'f'},
    {"rcd", 'd'},           {"rcs", 's', 12, 'l'},  {"rct", 't'},      {"rck", 'k'},
    {"rcm", 'm', 12, 'l'},  {"rcsc", 's', 12, 'c', 'u'}, {"rcsr", 's', 12, 'r', 'l'}, {"rcsn", 's', 12},
    {"rcs5", 's', 5, 'l'},  {"rcmr", 'm', 10, 'r', 'u'},
};
// Each letter must have a domain named "rc" plus the letter in kDomains, since the source columns
// build their domain names that way. The order of the letters also fixes the order of the pairs
// and so of the columns.
const char kSources[] = "bilfdstkm";

// The new domain of a pair: string targets cycle through the variants.
std::string target_domain(char from, char to, int k) {
  if (to == 's') {
    static const char* const v[] = {"rcs", "rcsc", "rcsr", "rcsn", "rcs5"};
    // The counter k runs over the pairs, not over the string targets alone. From a byte the string
    // is pair 4 and gets rcs5, from a short it is pair 12 and gets rcsr, from a long pair 20 and
    // gets rcs.
    return v[k % 5];
  }
  if (to == 'm') return k % 2 ? "rcm" : "rcmr";
  (void)from;
  return std::string("rc") + to;
}

void put4(unsigned char* p, int32_t v) {
  // Stored numbers have the highest byte first, whatever the machine's own order; the unsigned
  // copy makes the shifts work for negative values.
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = u >> 24, p[1] = u >> 16, p[2] = u >> 8, p[3] = u;
}

// A random old value of a column of type `from` meant for type `to`.
void random_value(std::mt19937& g, char from, char to, const dd_column* c, unsigned char* p) {
  // Gives 0 to n - 1, so n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); };
  // Mixes magnitudes that a uniform draw would hardly ever hit: zero, small whole numbers, values
  // below a thousandth, powers of two far up and down, repeating fractions, and values up to about
  // 7.9e9 that no 32-bit integer holds.
  auto real = [&]() -> double {
    switch (pick(7)) {
      case 0: return 0;
      case 1: return static_cast<double>(pick(2001) - 1000);
      case 2: return (static_cast<double>(g()) / 4294967296.0 - 0.5) * 2e6;
      case 3: return (static_cast<double>(g()) / 4294967296.0) * 1e-3 * (pick(2) ? 1 : -1);
      case 4: return std::ldexp(static_cast<double>(g()), pick(200) - 100);
      case 5: return 1.0 / (pick(99) + 1);
      default: return (static_cast<double>(g()) - 2147483648.0) * 3.7;
    }
  };
  switch (from) {
    // A byte bound for a string is a printable character from 32 to 126, or zero about once in
    // ten; for the other targets it takes the full range of 0 to 255.
    case 'b': *p = to == 's' || to == 'm' ? (pick(10) ? static_cast<unsigned char>(32 + pick(95)) : 0) : g() & 0xff; break;
    case 'i': {
      // Half of the draws cover the whole 16-bit range and half stay within -100 to 100, so that
      // small values turn up often as well.
      const int v = pick(2) ? pick(65536) - 32768 : pick(201) - 100;
      p[0] = static_cast<unsigned char>(v >> 8), p[1] = static_cast<unsigned char>(v);
      break;
    }
    case 'l': {
      int32_t v = static_cast<int32_t>(g());
      if (pick(3) == 0) v = pick(2001) - 1000;
      put4(p, v);
      break;
    }
    case 't': {
      // The later draws replace the earlier ones: about a quarter of the dates fall around 19
      // January 2038, a quarter around 1 January 1970 and half anywhere. Those two windows
      // straddle the ends of what 32-bit seconds can hold.
      int32_t v = pick(AL_MAX_DAYNR + 1);
      if (pick(3) == 0) v = date_to_num(1969, 12, 25) + pick(30);
      if (pick(4) == 0) v = date_to_num(2038, 1, 10) + pick(20);
      put4(p, v);
      break;
    }
    case 'k': put4(p, static_cast<int32_t>(g() & 0x7fffffff)); break;
    case 'f': float_in(real(), p); break;
    case 'd': double_in(real(), p); break;
    default: {  // strings
      const int width = c->size;
      char text[64];
      // Days run from 0 to 32 and months from 0 to 13, so impossible dates occur just outside both
      // ends, next to texts that are no date at all.
      if (to == 't') {
        const char* junk[] = {"", "0", "abcdefgh", "1205x020"};
        if (pick(3))
          std::snprintf(text, sizeof text, "%02d%02d%04d", pick(33), pick(14), 1 + pick(9999));
        else
          std::snprintf(text, sizeof text, "%s", junk[pick(4)]);
      } else if (to == 'k') {
        if (pick(4))
          std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%04d", pick(25), pick(61), pick(63), pick(33),
                        pick(14), 1970 + pick(68));
        else
          std::snprintf(text, sizeof text, "%s", pick(2) ? "abc" : "12345");
      } else if (to == 's' || to == 'm') {
        // Leading, inner and trailing blanks and mixed case give the alignment and case rules
        // something to do, and the longer texts overrun the string target of 5 characters.
        static const char* const words[] = {"ab", "Cd e", "xyz", "Q", "hello", "a b c", "MiXeD", "12"};
        std::snprintf(text, sizeof text, "%*s%s%s", pick(3), "", words[pick(8)], pick(2) ? " z" : "");
      } else {
        // Besides plain numbers, the texts include a leading blank, a number too large for 32
        // bits, digits followed by letters, and no digits at all.
        switch (pick(6)) {
          case 0: std::snprintf(text, sizeof text, "%d", static_cast<int>(g())); break;
          case 1: std::snprintf(text, sizeof text, " %d", pick(2001) - 1000); break;
          case 2: std::snprintf(text, sizeof text, "%.4g", real()); break;
          case 3: std::snprintf(text, sizeof text, "99999999999"); break;
          case 4: std::snprintf(text, sizeof text, "12abc"); break;
          default: std::snprintf(text, sizeof text, "abc"); break;
        }
      }
      // String columns are filled with blanks and have no terminating zero, so the blanks go in
      // first and the text is laid over them.
      std::memset(p, ' ', static_cast<size_t>(width));
      // The longest text made above has 14 characters while the string sources are 12 wide, so the
      // minimum is what keeps the copy inside the column.
      std::memcpy(p, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(width)));
    }
  }
}

class RandomRows : public rcf_dict::Dictionary {};

TEST_F(RandomRows, EveryTypePairConvertsAsThePeerDoes) {
  // The peer is started with the same zone; conversions between times and dates would differ if
  // the two sides used different ones.
  setenv("TZ", "UTC", 1);
  std::vector<Col> old_cols{{"k", "rcl"}}, new_cols{{"k", "rcl"}};
  std::vector<std::pair<char, char>> pairs;
  int k = 0;
  for (char from : std::string(kSources))
    for (char to : std::string(kSources)) {
      // String to string stays in because the target has another length, 12 characters cut to 5.
      // For the other types the pair would be a plain copy.
      if (from == to && from != 's') continue;
      const std::string name = std::string("p") + from + to;
      old_cols.push_back({name, std::string("rc") + from});
      new_cols.push_back({name, from == 's' && to == 's' ? "rcs5" : target_domain(from, to, k++)});
      // Entry i of pairs belongs to column i + 1 of the table, because k comes first.
      pairs.push_back({from, to});
    }
  domains(kDomains, kDomains);
  table("rcrnd100", rcf_dict::table_text("rcrnd100", old_cols, {{1, {"k"}}}),
        rcf_dict::table_text("rcrnd100", new_cols, {{1, {"k"}}}));
  RcfTable t;
  load("rcrnd100", &t.old_dd, &t.new_dd);
  ASSERT_NE(t.old_dd, nullptr) << log_text();
  ASSERT_NE(t.new_dd, nullptr) << log_text();
  ASSERT_EQ(build_old_to_new(&t, false, nullptr), 0);
  // A mode of 0 would come with an empty map and leave nothing to compare.
  ASSERT_NE(t.mode, 0u);

  // The layout for the peer: the map's user columns in order.
  std::vector<const RcfColumnMap*> cols;
  std::string layout;
  for (const RcfColumnMap& m : t.map) {
    if (!m.old_col || std::strchr(m.new_col->name, '.')[1] == '_') continue;
    cols.push_back(&m);
    const dd_column* o = m.old_col;
    const dd_column* n = m.new_col;
    auto letter = [](char c) { return c ? std::string(1, static_cast<char>(std::tolower(c))) : std::string("-"); };
    // One line per column: type, offset, element size and depth of the old column, then type,
    // element size, depth, alignment and case conversion of the new one, with "-" for a rule that
    // is not set. The peer learns the row layout from these lines alone.
    layout += std::to_string(o->type) + " " + std::to_string(o->offset) + " " + std::to_string(o->size / o->depth) +
              " " + std::to_string(o->depth) + " " + std::to_string(n->type) + " " +
              std::to_string(n->size / n->depth) + " " + std::to_string(n->depth) + " " +
              letter(n->domain->adjust) + " " + letter(n->domain->convert) + "\n";
  }
  // The extra one is k. The check also guards the loop below, which pairs the columns with their
  // types by position.
  ASSERT_EQ(cols.size(), pairs.size() + 1);

  // The fixed seed makes every run draw from the same sequence, so that a mismatch can be
  // repeated.
  std::mt19937 g(20261225);
  const int kRows = 10000;
  std::string rows, expected;
  std::vector<unsigned char> old_row(static_cast<size_t>(t.old_dd->int_len));
  // One buffer serves all rows and is not cleared in between, so a column that convert_row failed
  // to write would show the previous row's bytes and be reported.
  std::vector<unsigned char> new_row(static_cast<size_t>(t.new_dd->int_len));
  for (int r = 0; r < kRows; ++r) {
    std::fill(old_row.begin(), old_row.end(), 0);
    // Starts behind k, which stays zero in every row.
    for (size_t i = 1; i < cols.size(); ++i)
      random_value(g, pairs[i - 1].first, pairs[i - 1].second, cols[i]->old_col, old_row.data() + cols[i]->old_col->offset);
    rows += ksetest::hex(old_row.data(), old_row.size()) + "\n";
    const int failed = convert_row(&t, old_row.data(), new_row.data());
    std::string line;
    for (const RcfColumnMap* m : cols) line += ksetest::hex(new_row.data() + m->new_col->offset, m->new_col->size);
    // A row whose conversion reports a failure ends in " F", so the comparison covers the result
    // flag as well as the bytes.
    expected += line + (failed ? " F" : "") + "\n";
  }
  ksetest::TempDir dir;
  ASSERT_TRUE(ksetest::write_file(dir.file("layout"), layout));
  ASSERT_TRUE(ksetest::write_file(dir.file("rows"), rows));
  ksetest::RunResult peer = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/test/peers/rcfconv/rcf_convert.py", dir.file("layout"), dir.file("rows")},
      {.env = {"TZ=UTC"}});
  ASSERT_EQ(peer.status, 0) << peer.err;
  // Compare row by row, naming the first differing column of a row.
  size_t a = 0, b = 0;
  int mismatches = 0;
  for (int r = 0; r < kRows && mismatches < 5; ++r) {
    const size_t ea = expected.find('\n', a), eb = peer.out.find('\n', b);
    // A peer that stops early must end the test here, before the missing position is used to cut
    // out a line.
    ASSERT_NE(eb, std::string::npos) << "the peer gave " << r << " rows";
    const std::string mine = expected.substr(a, ea - a), theirs = peer.out.substr(b, eb - b);
    if (mine != theirs) {
      ++mismatches;
      size_t at = 0, i = 0;
      while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
      // Turns the first differing character into a column by adding up two hex digits per byte.
      // With k taking 8 digits and the short behind it 4, position 9 lies in column 1. A position
      // behind the last column means that only the flag differs.
      size_t pos = 0;
      for (; i < cols.size(); ++i) {
        pos += 2 * cols[i]->new_col->size;
        if (pos > at) break;
      }
      // Every line of rows has two digits per byte and a line end, so row r is found by
      // multiplication.
      ADD_FAILURE() << "row " << r << " column " << (i < cols.size() ? cols[i]->new_col->name : "(flag)") << "\nold "
                    << rows.substr(static_cast<size_t>(r) * (old_row.size() * 2 + 1), old_row.size() * 2)
                    << "\nmine   " << mine << "\ntheirs " << theirs;
    }
    a = ea + 1, b = eb + 1;
  }
}

}  // namespace rcf_random_test
