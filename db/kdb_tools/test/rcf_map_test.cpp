// The column map, the index map and the mode of a table between its current
// and its new dictionary, and the bytes of converted rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_rcf.h"
#include "db/kdb_tools/test/rcf_dict.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

namespace rcf_map_test {

using rcf_dict::Col;
using rcf_dict::Dom;
using rcf_dict::Key;

// Apart from the number and date domains, these are rcstr with one property changed: rcstr8 and
// rcstr4 the length, rcstrr and rcstrc the alignment, rcstru the case conversion, rcstrle the
// allowed characters. Giving a column one of them therefore changes one thing at a time. Keep
// rclong first, because a case below alters it by its position.
const std::vector<Dom> kDomains = {
    {"rclong", 'l'},
    {"rcshort", 'i'},
    {"rcdate", 't'},
    {"rcutc", 'k'},
    {"rcstr", 's', 6, 'l'},
    {"rcstrr", 's', 6, 'r'},
    {"rcstrc", 's', 6, 'c'},
    {"rcstr8", 's', 8, 'l'},
    {"rcstr4", 's', 4, 'l'},
    {"rcstru", 's', 6, 'l', 'u'},
    {"rcstrle", 's', 6, 'l', 0, "ABCab"},
    {"rcamnt", 'd', 0, 0, 0, "", 9, 2},
    {"rcamnt3", 'd', 0, 0, 0, "", 9, 3},
};

// The columns take 4, 2, 6, 8 and 4 bytes in this order, so one that changes its size moves the
// columns behind it, and dropping the last one moves none.
const std::vector<Col> kBase = {
    {"id", "rclong"}, {"qty", "rcshort"}, {"name", "rcstr"}, {"amnt", "rcamnt"}, {"odat", "rcdate"}};
const std::vector<Key> kBaseKeys = {{1, {"id"}}, {2, {"name"}, 1}};

// The columns come in by value, so kBase stays as it is for the other cases. A name that no column
// has gives the list back unchanged.
std::vector<Col> with(std::vector<Col> cols, const std::string& name, const std::string& dom, int depth = 0) {
  for (Col& c : cols)
    if (c.name == name) c.dom = dom, c.depth = depth;
  return cols;
}

// The flags of the map entries as "name:flags" joined by blanks (the
// system columns behind the row left out).
std::string flags_of(const RcfTable& t) {
  std::string out;
  char buf[64];
  for (const RcfColumnMap& m : t.map) {
    // Column names have the form "<table>.<column>", and the system columns begin with an
    // underscore after the dot. A name without a dot would make strchr return null here.
    if (std::strchr(m.new_col->name, '.')[1] == '_') continue;
    std::snprintf(buf, sizeof buf, "%s%s:%x", out.empty() ? "" : " ", std::strchr(m.new_col->name, '.') + 1, m.flags);
    out += buf;
  }
  return out;
}

// Entries read "old>new:action", with 0 for an index that one side does not have. In the cases
// below "0>3:2" is index 3 added, "2>0:1" index 2 dropped and "2>2:3" index 2 with other columns.
std::string index_map_of(const RcfTable& t) {
  std::string out;
  for (const RcfIndexMap& m : t.index_map)
    out += (out.empty() ? "" : " ") + std::to_string(m.old_index) + ">" + std::to_string(m.new_index) + ":" +
           std::to_string(m.action);
  return out;
}

class ColumnMap : public rcf_dict::Dictionary {
 protected:
  // Builds the table from the two dictionaries in test mode or not; the
  // warnings printed land in *warnings.
  RcfTable build(const std::string& name, bool test_mode, std::string* warnings) {
    RcfTable t;
    std::snprintf(t.name, sizeof t.name, "%s", name.c_str());
    load(name, &t.old_dd, &t.new_dd);
    EXPECT_NE(t.old_dd, nullptr) << log_text();
    EXPECT_NE(t.new_dd, nullptr) << log_text();
    // ASSERT_NE cannot be used in a function that returns a value, so the checks above carry on
    // after a failure. This return keeps a null dictionary away from build_old_to_new.
    if (!t.old_dd || !t.new_dd) return t;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(build_old_to_new(&t, test_mode, out), 0);
    // A memory stream settles its text pointer and size when it is flushed or closed, so the close
    // must come before the text is read. The buffer then belongs to this function and is freed
    // once copied.
    std::fclose(out);
    *warnings = text ? text : "";
    std::free(text);
    return t;
  }
};

// Writes each case as a pair of dictionaries and builds the table from them twice, outside test
// mode and in it. Take qty widened from 2 to 4 bytes: id lies before it and keeps 0, qty gets 2,
// and name, amnt and odat get 8 because their offsets move.
TEST_F(ColumnMap, ModesFlagsAndWarningsOfDictionaryChanges) {
  const std::string loss = "WARNING: Possible loss of data\n";
  std::vector<Dom> long_adjusted = kDomains;
  // Alignment counts for string columns, so the case with this changed long domain expects mode 0
  // and no map.
  long_adjusted[0].adjust = 'r';
  struct Case {
    const char* what;
    std::vector<Col> cols;
    std::vector<Key> keys;
    uint32_t mode;       // outside test mode
    // The two modes differ in one case: name changes its alignment and the table's single index is
    // on name. No index free of changed columns is left to read by, so the mode goes from 2 to 4,
    // while test mode still gives 2.
    uint32_t test_mode;  // in test mode
    // The flags are bits printed in hex. Double to string gives amnt 3, which is 2 with the 1 that
    // comes with the loss warning, and odat stays 0 because the double and the new string both
    // take 8 bytes.
    const char* flags;   // outside test mode ("" without a map)
    std::string warnings;
    // Becomes 2 in the case where index 1 is on the realigned name and index 2 on the untouched
    // id; the other cases expect 1.
    int read_index;
    const char* index_map;
    std::vector<Col> base = kBase;
    std::vector<Key> base_keys = kBaseKeys;
    std::vector<Dom> new_domains = kDomains;
  } cases[] = {
      {"unchanged", kBase, kBaseKeys, 0, 0, "", "", 1, ""},
      {"long to date copies the bytes", with(kBase, "odat", "rclong"), kBaseKeys, 0, 0, "", "", 1, ""},
      {"short widened to long", with(kBase, "qty", "rclong"), kBaseKeys, 0x14, 0x14,
       "id:0 qty:2 name:8 amnt:8 odat:8", "", 1, ""},
      {"long narrowed to short", with(kBase, "id", "rcshort"), kBaseKeys, 0x14, 0x14,
       "id:3 qty:8 name:8 amnt:8 odat:8", loss, 1, ""},
      {"double to string", with(kBase, "amnt", "rcstr8"), kBaseKeys, 0x14, 0x14,
       "id:0 qty:0 name:0 amnt:3 odat:0", loss, 1, ""},
      {"new column",
       [] {
         auto c = kBase;
         c.push_back({"note", "rcstr", "hello"});
         return c;
       }(),
       kBaseKeys, 0x4, 0x4, "id:0 qty:0 name:0 amnt:0 odat:0 note:20", "", 1, ""},
      {"dropped column", std::vector<Col>(kBase.begin(), kBase.end() - 1), kBaseKeys, 0x4, 0x4,
       "id:0 qty:0 name:0 amnt:0", "", 1, ""},
      {"first index changed, domains too", with(kBase, "qty", "rclong"), {{1, {"id", "qty"}}, {2, {"name"}, 1}}, 0x5,
       0x5, "id:0 qty:2 name:8 amnt:8 odat:8", "", 1, ""},
      {"index added", kBase, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}}, 0x1, 0x1,
       "id:0 qty:0 name:0 amnt:0 odat:0", "", 1, "0>3:2"},
      {"second index changed", kBase, {{1, {"id"}}, {2, {"name", "id"}}}, 0x1, 0x1, "id:0 qty:0 name:0 amnt:0 odat:0",
       "", 1, "2>2:3"},
      {"index dropped", kBase, {{1, {"id"}}}, 0x1, 0x1, "id:0 qty:0 name:0 amnt:0 odat:0", "", 1, "2>0:1"},
      {"string alignment l to r", with(kBase, "name", "rcstrr"), kBaseKeys, 0x2, 0x2,
       "id:0 qty:0 name:4 amnt:0 odat:0", "", 1, ""},
      {"alignment of a long domain", kBase, kBaseKeys, 0, 0, "", "", 1, "", kBase, kBaseKeys, long_adjusted},
      {"allowed characters", with(kBase, "name", "rcstrle"), kBaseKeys, 0x2, 0x2, "id:0 qty:0 name:4 amnt:0 odat:0",
       "", 1, ""},
      {"case conversion", with(kBase, "name", "rcstru"), kBaseKeys, 0x2, 0x2, "id:0 qty:0 name:4 amnt:0 odat:0", "",
       1, ""},
      {"string length", with(kBase, "name", "rcstr8"), kBaseKeys, 0x14, 0x14, "id:0 qty:0 name:2 amnt:8 odat:8", "",
       1, ""},
      {"real precision", with(kBase, "amnt", "rcamnt3"), kBaseKeys, 0x20, 0x20, "id:0 qty:0 name:0 amnt:40 odat:0",
       "", 1, ""},
      {"element count", with(kBase, "name", "rcstr", 2), kBaseKeys, 0x4, 0x4, "id:0 qty:0 name:10 amnt:8 odat:8", "",
       1, ""},
      {"reading index without changed columns", with(kBase, "name", "rcstrr"), {{1, {"name"}}, {2, {"id"}}}, 0x2, 0x2,
       "id:0 qty:0 name:4 amnt:0 odat:0", "", 2, "", kBase, {{1, {"name"}}, {2, {"id"}}}},
      {"every index with a changed column", with(kBase, "name", "rcstrr"), {{1, {"name"}}}, 0x4, 0x2,
       "id:0 qty:0 name:4 amnt:0 odat:0", "", 1, "", kBase, {{1, {"name"}}}},
  };
  int n = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A table name of its own, from rctst101 upwards, keeps a case from meeting the dictionaries
    // of the one before.
    const std::string name = "rctst" + std::to_string(++n);
    domains(kDomains, c.new_domains);
    table(name, rcf_dict::table_text(name, c.base, c.base_keys), rcf_dict::table_text(name, c.cols, c.keys));
    std::string warnings;
    RcfTable t = build(name, false, &warnings);
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(flags_of(t), c.flags);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(t.read_index, c.read_index);
    EXPECT_EQ(index_map_of(t), c.index_map);
    // Test mode works out the mode but leaves the map empty, so only these two are checked. This
    // call also overwrites the warnings, which have been compared by now.
    RcfTable test = build(name, true, &warnings);
    EXPECT_EQ(test.mode, c.test_mode);
    EXPECT_TRUE(test.map.empty());
  }
}

// One column of an old type converted into a column of a new type.
class Conversion : public rcf_dict::Dictionary {
 protected:
  // Old and new domains are the same here, so whatever differs in a conversion comes from the
  // table dictionaries that convert writes.
  void SetUp() override {
    Dictionary::SetUp();
    std::vector<Dom> d = kDomains;
    d.push_back({"rcflt", 'f'});
    d.push_back({"rcbyte", 'b'});
    domains(d, d);
  }
  // Converts one old value (its stored bytes) from a column of domain
  // `from` to one of domain `to`; the stored bytes of the new value.
  std::string convert(const std::string& from, const std::string& to, const std::string& old_value, int* failed,
                      const std::string& defa = "") {
    // The extra new column n makes sure that there is a map to convert by. Without it a change
    // such as rclong to rcdate, or a column kept in its type, would give mode 0 and an empty map.
    table("rcval100", rcf_dict::table_text("rcval100", {{"k", "rclong"}, {"v", from}}, {{1, {"k"}}}),
          rcf_dict::table_text("rcval100", {{"k", "rclong"}, {"v", to}, {"n", "rclong", defa}}, {{1, {"k"}}}));
    RcfTable t;
    load("rcval100", &t.old_dd, &t.new_dd);
    if (!t.old_dd || !t.new_dd) return "no dictionary";
    EXPECT_EQ(build_old_to_new(&t, false, nullptr), 0);
    std::vector<unsigned char> old_row(static_cast<size_t>(t.old_dd->int_len));
    // The value must have the stored width of column v, for example 8 characters with their blanks
    // for rcstr8. A shorter one would leave zero bytes behind it, a longer one would run past the
    // column.
    std::memcpy(old_row.data() + ddcolumn_by_ddtable(t.old_dd, "v")->offset, old_value.data(), old_value.size());
    std::vector<unsigned char> new_row(static_cast<size_t>(t.new_dd->int_len));
    *failed = convert_row(&t, old_row.data(), new_row.data());
    const dd_column* v = ddcolumn_by_ddtable(t.new_dd, "v");
    const dd_column* n = ddcolumn_by_ddtable(t.new_dd, "n");
    new_default_ = dd_stored_int(new_row.data() + n->offset, 4);
    // The length is passed because stored numbers contain zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char*>(new_row.data()) + v->offset, v->size);
  }
  static std::string be4(int32_t v) {
    // Shifting the unsigned value gives the two's complement bytes of negative numbers too: -1234
    // becomes ff ff fb 2e.
    const uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
  }
  static std::string dbl(double v) {
    unsigned char b[8];
    double_in(v, b);
    return std::string(reinterpret_cast<char*>(b), 8);
  }
  int32_t new_default_ = 0;
};

// The cases fix how values that do not fit are treated. The last day whose start fits into 32-bit
// seconds is 19 January 2038, so the 20th gives 0x7fffffff, and a day before 1970 gives 0. The
// real -7.9 is cut to -7, and 300.5 into a byte keeps 300 - 256 = 44. Centring "abc" in 6 places
// leaves 3 blanks, 1 before and 2 after.
TEST_F(Conversion, ValuesOfOneColumn) {
  // This day begins at second 1589241600, which is 18394 * 86400. Adding 3723 seconds gives
  // 01:02:03, hence the "010203" that fits into six characters.
  const int32_t day = date_to_num(2020, 5, 12);
  struct Case {
    const char* from;
    const char* to;
    std::string old_value;
    std::string new_value;
    // Set for the number that has no room and becomes asterisks. A text cut to the column's length
    // or an impossible date such as 31022020 does not count as failed.
    int failed;
  } cases[] = {
      {"rcdate", "rcutc", be4(day), be4(1589241600), 0},
      {"rcdate", "rcutc", be4(date_to_num(2038, 1, 19)), be4(2147472000), 0},
      {"rcdate", "rcutc", be4(date_to_num(2038, 1, 20)), be4(0x7fffffff), 0},
      {"rcdate", "rcutc", be4(date_to_num(1969, 12, 31)), be4(0), 0},
      {"rcutc", "rcdate", be4(1589241600 + 3600), be4(day), 0},
      {"rclong", "rcdate", be4(day), be4(day), 0},
      {"rcstr8", "rcstrc", "ab      ", "  ab  ", 0},
      {"rcstr8", "rcstrc", "  abc   ", " abc  ", 0},
      {"rcstr8", "rcstrr", "ab      ", "    ab", 0},
      {"rcstr8", "rcstru", " ab     ", "AB    ", 0},
      {"rcstr8", "rcstr", "abcdefgh", "abcdef", 0},
      {"rcstr8", "rcdate", "12052020", be4(day), 0},
      {"rcstr8", "rcdate", "31022020", be4(0), 0},
      {"rcstr8", "rclong", "-1234   ", be4(-1234), 0},
      {"rcamnt", "rcstr4", dbl(123456.789), "****", 1},
      {"rcamnt", "rcstr8", dbl(123456.789), "123456.8", 0},
      {"rcamnt", "rcstr8", dbl(0.000123), "0.000123", 0},
      {"rcamnt", "rcstr8", dbl(-2.5), "-2.5    ", 0},
      {"rcamnt", "rcshort", dbl(-7.9), std::string("\xff\xf9", 2), 0},
      {"rcamnt", "rcbyte", dbl(300.5), std::string("\x2c", 1), 0},
      {"rcshort", "rcstrr", std::string("\xff\xfe", 2), "    -2", 0},
      {"rcdate", "rcstr8", be4(day), "12052020", 0},
      {"rcutc", "rcstr", be4(1589241600 + 3723), "010203", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    int failed = -1;
    EXPECT_EQ(convert(c.from, c.to, c.old_value, &failed), c.new_value);
    EXPECT_EQ(failed, c.failed);
  }
  // A new column takes the new dictionary's default.
  int failed = -1;
  // Both sides have the same type, so n is the only change, and its value can only come from the
  // new dictionary.
  convert("rclong", "rclong", be4(1), &failed, "42");
  EXPECT_EQ(new_default_, 42);
  // The date fallbacks are logged.
  EXPECT_EQ(convert("rcstr8", "rcutc", "junk    ", &failed), be4(-1));
  // The text that is no time was converted just above to -1, and this message is its trace in the
  // log.
  EXPECT_NE(log_text().find("UTC Conversion Error"), std::string::npos) << log_text();
}

}  // namespace rcf_map_test
