// Driver dictionary inside one process with the memdbms layer's slots: the
// column mapping, bad dictionaries, index choice, company copies (also as
// the query layer completes them), packed keys and comparisons, reference
// links, key conversions (dates against Python's calendar), the id table,
// cursors, table, row and transaction actions, and permissions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "db/lib/dbs/test/dbs_link.h"
#include "db/lib/dbs/test/dbs_perm_request.h"
#include "test/support/kse_test.h"

namespace {

// The tests run the dictionary, cursor and permission code in this process against the one global
// static_server, so a fixture that changes a slot or a limit there has to put it back for the next
// test. Dict makes a session and an empty dictionary cache; DictCopy adds a driver-parameter file
// and a driver log, Tables a table with its cursors, and RowCache a counter in front of the row
// slot. A test typically describes a table with message(), hands it to build() and checks the
// result together with dbs_errno, which it clears first where an older value could mislead. The
// initialiser runs before any test, because the fixtures take positions in the log it names.
const bool initialised = [] {
  ksetest::shared_installation();
  log_set_progname("/bin/dbs_test", LOG_FILE);
  return true;
}();

// The numbers are size, offset, type, flags and depth. {"amount", 12, 10, 3, 0x01, 3} is an array
// of 12 bytes at offset 10 with three elements, so 4 bytes each. The name is a bare pointer, so
// its text must live until column() has copied it.
struct Col {
  const char* name;
  int size, offset, type, flags, depth;
};

// Narrows the plain ints to the widths of the message: size and offset to 16 bits, the rest to 8.
// An offset above 65535 would wrap without notice; the largest test row, 32 texts of 2000 bytes,
// ends at 64000 and still fits.
DbsDdColumnEntry column(const Col& c) {
  DbsDdColumnEntry e{};
  std::snprintf(e.name, sizeof e.name, "%s", c.name);
  e.size = static_cast<uint16_t>(c.size);
  e.offset = static_cast<uint16_t>(c.offset);
  e.type = static_cast<uint8_t>(c.type);
  e.flags = static_cast<uint8_t>(c.flags);
  e.depth = static_cast<uint8_t>(c.depth);
  return e;
}

// The parts are zero-based positions in the message's column list and are not checked here, so a
// test can pass a position that does not exist. The name stays empty; a combined column needs one
// and is therefore filled in by hand.
DbsDdPartsEntry index_entry(int number, int dupl, std::vector<uint16_t> parts) {
  DbsDdPartsEntry e{};
  e.number = static_cast<uint8_t>(number);
  e.dupl = static_cast<uint8_t>(dupl);
  e.present = 1;
  e.parts = std::move(parts);
  return e;
}

// A dictionary message; columns laid out one after the other.
DbsDdMessage message(const char* table, int company, const std::vector<Col>& cols,
                     std::vector<DbsDdPartsEntry> indexes = {}) {
  DbsDdMessage m{};
  std::snprintf(m.table, sizeof m.table, "%s", table);
  m.company = static_cast<uint16_t>(company);
  for (const Col& c : cols) m.columns.push_back(column(c));
  m.indexes = std::move(indexes);
  // A table given without indexes gets a unique index 1 on its first column. A message with
  // columns but no index therefore has to be made by clearing the list afterwards.
  if (m.indexes.empty() && !m.columns.empty()) m.indexes.push_back(index_entry(1, 0, {0}));
  return m;
}

std::string log_text() { return ksetest::read_file(log_get_filename()); }

// Base of the fixtures. It gives each test fresh sessions, limits and dictionary cache on the
// global server, and remembers how long the log was so that a test sees only its own messages.
class Dict : public testing::Test {
 protected:
  void SetUp() override {
    old_dest_ = log_set_dest(LOG_FILE);
    log_mark_ = log_text().size();
    dbs_server = &static_server;
    // The layer fills static_server once in the process; the static local keeps later tests from
    // doing it again over slots that are already set.
    static const bool layer = [] {
      dbs_layer_init(&static_server);
      return true;
    }();
    (void)layer;
    DbsServer* s = &static_server;
    // Set anew for each test, since several tests raise these limits and leave them raised. With
    // 254 bytes as the longest column a text of 600 bytes is split, which many expected numbers
    // below rest on.
    s->max_columns = 500;
    s->max_column_length = s->max_raw_length = 254;
    s->data_format[0] = 2;
    dbs_dict_cache_create(s);
    dbs_errno = 0;
    session_ = new_session();
  }
  // Sessions go first, while the server and the dictionary cache that their tables were made from
  // still exist; the cache is destroyed after the server is detached. The user type is
  // process-wide too and returns to 0, because the permission tests set it.
  void TearDown() override {
    for (DbsSession* s : sessions_) {
      dbs_free_session_tables(s);
      dbs_reference_list_free(s);
      // Walks the links rather than the sessions, so that the head of the list needs no case of
      // its own.
      for (DbsSession** at = &static_server.sessions; *at; at = &(*at)->next)
        if (*at == s) {
          *at = s->next;
          // Leaving the loop here is necessary: when the removed session was the last one, *at is
          // now null and the loop's step would read through it.
          break;
        }
      dbs_id_release(s->id);
      al_free(s);
    }
    static_server.slot.detach_server(&static_server);  // the layer's tables go too
    dbs_dict_cache_destroy(&static_server);
    dbs_set_user_type(0);
    log_set_dest(old_dest_);
  }
  // Builds by hand what an attached and opened session looks like, without a client. It goes to
  // the head of the server's list and into sessions_, from which TearDown unlinks and frees it, so
  // a test may ask for a second session and forget about it.
  DbsSession* new_session() {
    auto* s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    s->server = &static_server;
    // Requests name their session by this id, not by pointer, so it must be in the id table before
    // a request can run.
    s->id = dbs_id_alloc(s);
    s->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
    s->next = static_server.sessions;
    static_server.sessions = s;
    sessions_.push_back(s);
    return s;
  }
  // Null with dbs_errno on failure. A dictionary that was built stays in the cache under its table
  // name and three-digit company, such as tabcomp100, and goes with the cache in TearDown; the
  // tests do not free it.
  dbs_dd* build(const DbsDdMessage& m) { return dbs_handle_ddinfo(session_, &m); }
  // Returns the log from log_mark_ on and does not move the mark, so two calls return overlapping
  // text. A test that needs the messages of one step alone sets log_mark_ before that step. The
  // size check keeps substr from throwing when the log is shorter than the mark.
  std::string new_log() const {
    const std::string all = log_text();
    return all.size() > log_mark_ ? all.substr(log_mark_) : "";
  }

  DbsSession* session_ = nullptr;
  std::vector<DbsSession*> sessions_;
  int old_dest_ = 0;
  size_t log_mark_ = 0;
};

// One column as it is stored in the DBMS. The size counts row bytes and dbms_length the length of
// the DBMS column; they differ for multibyte text, where 251 row bytes go into a column of 254.
struct Expected {
  int size, offset, flags, element;
  const char* dbms_name;
  int dbms_length;
};

// A text of 600 bytes at offset 10 becomes 254 + 254 + 92 bytes at 10, 264 and 518. Listed
// multibyte text keeps 3 bytes per part free, so it splits into 251 + 251 + 98 with DBMS lengths
// 254, 254 and 101. In the flags, 0x40 marks the first part and 0x08 each part that another one
// follows: 0x4A, 0x0A, 0x02. The array elements show the same pattern over 0x01.
TEST_F(Dict, ColumnMapping) {
  // The file name carries the release, and a line with just a table name lists all its multibyte
  // columns. The list is remembered once read, so it has to be forgotten before the new file
  // counts.
  ksetest::shared_installation().write(std::string("lib/vss_mbstore") + get_release(), "# tables\n\ntabmb\n");
  dbs_mbstore_forget();
  struct Case {
    const char* what;
    bool sqs;
    Col col;
    std::vector<Expected> columns;
  } cases[] = {
      {"600-byte text, DB2 limits", false, {"desc", 600, 10, 6, 0, 0},
       {{254, 10, 0x4A, 0, "t_desc_1", 254}, {254, 264, 0x0A, 0, "t_desc_2", 254}, {92, 518, 0x02, 0, "t_desc_3", 92}}},
      {"600-byte text, SQL Server limits", true, {"desc", 600, 10, 6, 0, 0}, {{600, 10, 0x40, 0, "t_desc", 600}}},
      {"600-byte listed multibyte text", false, {"mbtext", 600, 10, 14, 0, 0},
       {{251, 10, 0x4A, 0, "t_mbtext_1", 254}, {251, 261, 0x0A, 0, "t_mbtext_2", 254},
        {98, 512, 0x02, 0, "t_mbtext_3", 101}}},
      {"array of three longs", false, {"amount", 12, 10, 3, 0x01, 3},
       {{4, 10, 0x49, 1, "t_amount_1", 4}, {4, 14, 0x09, 2, "t_amount_2", 4}, {4, 18, 0x01, 3, "t_amount_3", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limits must be in place before build(), which decides by them whether a column is split.
    static_server.max_columns = c.sqs ? 1024 : 500;
    static_server.max_column_length = static_server.max_raw_length = c.sqs ? 8000 : 254;
    const char* table = c.col.type == 14 ? "tabmb" : "tabcol";
    DbsDdMessage m = message(table, 0, {{"key", 10, 0, 6, 0, 0}, c.col});
    // The multibyte list is applied by the reader; a message built here
    // gets the same decision.
    for (DbsDdColumnEntry& e : m.columns)
      if (e.type == 14 && !dbs_mbstore_listed(m.table, e.name, 0)) e.type = 6;
    dbs_dd* dd = build(m);
    ASSERT_NE(dd, nullptr) << dbs_errno;
    // Column 0 is the "key" column that stands before the tested one. The assertion also keeps the
    // loop below inside the column array.
    ASSERT_EQ(dd->ntotal, 1 + c.columns.size());
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const dbs_column& got = dd->columns[1 + i];
      EXPECT_EQ(got.size, c.columns[i].size) << i;
      EXPECT_EQ(got.offset, c.columns[i].offset) << i;
      EXPECT_EQ(got.flags, c.columns[i].flags) << i;
      EXPECT_EQ(got.element, c.columns[i].element) << i;
      EXPECT_STREQ(got.dbms_name, c.columns[i].dbms_name) << i;
      EXPECT_EQ(got.dbms_length, c.columns[i].dbms_length) << i;
    }
    // Three of the cases build the table tabcol for company 0 and would share one cache key, so
    // each round starts with an empty cache.
    dbs_dict_cache_destroy(&static_server);
    dbs_dict_cache_create(&static_server);
  }
}

// Shows the forms of a line in the list: a column, a table with its three-digit company, or "*".
// "tab77005" is table tab77 in company 5, so company 6 is not listed; the line for one column of
// tabmb does not list mbtext.
TEST_F(Dict, UnlistedMultibyteColumnIsText) {
  ksetest::shared_installation().write(std::string("lib/vss_mbstore") + get_release(), "tabmb.other\ntab77005\n");
  dbs_mbstore_forget();
  EXPECT_EQ(dbs_mbstore_listed("tabmb", "mbtext", 0), 0);
  EXPECT_EQ(dbs_mbstore_listed("tabmb", "tabmb.other", 0), 1);
  EXPECT_EQ(dbs_mbstore_listed("tab77", "x", 5), 1);
  EXPECT_EQ(dbs_mbstore_listed("tab77", "x", 6), 0);
  // A "*" still counts behind a comment and a blank line and with another entry after it.
  ksetest::shared_installation().write(std::string("lib/vss_mbstore") + get_release(), "# all\n\n*\nnothing\n");
  dbs_mbstore_forget();
  EXPECT_EQ(dbs_mbstore_listed("any", "col", 1), 1);
}

TEST_F(Dict, TooManyColumns) {
  std::vector<Col> cols;
  static std::vector<std::string> names;
  names.clear();
  // All names are stored before the first c_str() is taken. Growth of the vector moves the
  // strings, and pointers into short ones taken earlier would dangle.
  for (int i = 0; i < 501; ++i) names.push_back("c" + std::to_string(i));
  for (int i = 0; i < 501; ++i) cols.push_back({names[static_cast<size_t>(i)].c_str(), 4, 4 * i, 3, 0, 0});
  EXPECT_EQ(build(message("tabmany", 0, cols)), nullptr);
  EXPECT_EQ(dbs_errno, 512);
  EXPECT_NE(new_log().find("Too many columns (501) and no array compression possible."), std::string::npos);

  // An array of 10 longs among them is stored as one raw column: 491 + 1.
  cols.resize(491);
  // Ten longs are 40 bytes, placed at 4 * 491 = 1964 behind the other columns. One column per
  // element would give 491 + 10 = 501, again over the limit of 500, so the array is kept whole and
  // the total is 492.
  cols.push_back({"arr", 40, 4 * 491, 3, 0x01, 10});
  dbs_errno = 0;
  dbs_dd* dd = build(message("tabarr", 0, cols));
  ASSERT_NE(dd, nullptr) << dbs_errno;
  EXPECT_EQ(dd->ntotal, 492);
  const dbs_column& arr = dd->columns[491];
  // The type turns from long into raw, while element keeps the 4 bytes of one array element and
  // the column size stays 40.
  EXPECT_EQ(arr.type, DBS_T_RAW);
  EXPECT_EQ(arr.flags, 0x45);
  EXPECT_EQ(arr.element, 4);
  EXPECT_EQ(dbs_dict_column_size(&arr), 40);
}

// A refused dictionary must leave nothing behind that a later request could find, neither under
// its own key nor as the source of a company copy.
TEST_F(Dict, BadDictionariesAnswer512AndStayUnreachable) {
  std::vector<Col> wide;
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 1025; ++i) names.push_back("w" + std::to_string(i));
  for (int i = 0; i < 1025; ++i) wide.push_back({names[static_cast<size_t>(i)].c_str(), 1, i, 1, 0, 0});
  std::vector<Col> long_texts;
  std::vector<uint16_t> all;
  // At 254 bytes per column a text of 2000 splits into 8 parts, seven full ones and one of 222.
  // The 32 texts make 256 key columns, over the 247 allowed, while the table stays well under 1024
  // columns and so fails on its key alone.
  for (int i = 0; i < 32; ++i) {
    long_texts.push_back({names[static_cast<size_t>(i)].c_str(), 2000, 2000 * i, 6, 0, 0});
    all.push_back(static_cast<uint16_t>(i));
  }
  DbsDdMessage combined_outside = message("tabbad3", 0, {{"a", 4, 0, 3, 0, 0}});
  DbsDdPartsEntry comb{};
  std::snprintf(comb.name, sizeof comb.name, "tabbad3.ab");
  // Position 7 does not exist in a table with one column; the combined column is checked like an
  // index.
  comb.parts = {0, 7};
  combined_outside.combined.push_back(comb);
  struct Case {
    const char* what;
    DbsDdMessage m;
    const char* text;
  } cases[] = {
      {"key column outside the list", message("tabbad1", 0, {{"a", 4, 0, 3, 0, 0}}, {index_entry(1, 0, {0, 5})}),
       "Column '' [5] in table 'tabbad1000' not found."},
      {"combined column outside the list", combined_outside, "Column '' [7] in table 'tabbad3000' not found."},
      {"over 1024 columns", message("tabbad2", 0, wide), "has more than 1024 columns"},
      {"over 247 key columns", message("tabbad4", 0, long_texts, {index_entry(1, 0, all)}),
       "More than 247 key columns"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Raised above 1024 so that the table of 1025 columns meets the fixed bound and not the
    // server's own limit.
    static_server.max_columns = 2000;
    dbs_errno = 0;
    // Moves the mark to the end of the log, so that each case is judged by its own message.
    log_mark_ = log_text().size();
    EXPECT_EQ(build(c.m), nullptr);
    EXPECT_EQ(dbs_errno, 512);
    EXPECT_NE(new_log().find(c.text), std::string::npos) << new_log();
    char key[16];
    std::snprintf(key, sizeof key, "%s000", c.m.table);
    EXPECT_EQ(dbs_dict_cache_find(key), nullptr);
    // 513 says that the dictionary is unknown, in contrast to the 512 of the failed build: no
    // half-built table is found here.
    EXPECT_EQ(dbs_dict_get_dd(session_, c.m.table, 0), nullptr);
    EXPECT_EQ(dbs_errno, 513);
  }
}

TEST_F(Dict, ReferenceCountersNeededOnlyWhenTheFlagsCount) {
  // 0x02 counts deleting references in Refcntd, 0x01 updating ones in
  // Refcntu: the bits the delete and update checks read.
  DbsDdMessage m = message("tabref", 0, {{"a", 4, 0, 3, 0, 0}, {"Refcntd", 4, 4, 3, 0, 0}});
  // The table has Refcntd only. Mode 2 needs just that column and builds; modes 1 and 3 both hold
  // bit 0x01 and are refused for want of Refcntu.
  m.ref_mode = 2;
  EXPECT_NE(build(m), nullptr) << dbs_errno;
  const struct {
    const char* table;
    int mode;
  } refused[] = {{"tabre1", 1}, {"tabre2", 3}};
  for (const auto& r : refused) {
    std::snprintf(m.table, sizeof m.table, "%s", r.table);
    m.ref_mode = r.mode;
    log_mark_ = log_text().size();
    EXPECT_EQ(build(m), nullptr) << r.table;
    EXPECT_EQ(dbs_errno, 512);
    char text[96];
    std::snprintf(text, sizeof text, "Reference column Refcntu not found table '%s', mode %d.", r.table, r.mode);
    EXPECT_NE(new_log().find(text), std::string::npos) << new_log();
  }
  std::snprintf(m.table, sizeof m.table, "tabre3");
  m.ref_mode = 0;
  // Takes Refcntd away as well: with mode 0 neither counter is required.
  m.columns.pop_back();
  EXPECT_NE(build(m), nullptr);
}

// Columns a, b, c, x (longs) and the index sets of the choice cases.
TEST_F(Dict, IndexChoice) {
  const std::vector<Col> cols = {{"a", 4, 0, 3, 0, 0}, {"b", 4, 4, 3, 0, 0}, {"c", 4, 8, 3, 0, 0}, {"x", 4, 12, 3, 0, 0}};
  struct Case {
    const char* what;
    std::vector<DbsDdPartsEntry> indexes;
    std::vector<const char*> list;
    // By these cases, class 1 means that the list covers the whole key of a unique index, 2 the
    // whole key of an index with duplicates, 3 that the list is the start of a longer key, 4 that
    // only some leading columns match, and 5 that none does. The matched count can exceed the
    // parts of the index: (a,b,c) against a unique (a,b) gives 3.
    int klass, matched, index_number;
  } cases[] = {
      {"(a,b): the duplicates index of its whole key",
       {index_entry(1, 0, {0, 1, 2}), index_entry(2, 1, {0, 1})}, {"a", "b"}, 2, 2, 2},
      {"(a,b,c): unique index 1 kept", {index_entry(1, 0, {0, 1, 2}), index_entry(2, 1, {0, 1})}, {"a", "b", "c"}, 1, 3, 1},
      {"(a,b,c): a later unique index wins", {index_entry(1, 0, {0, 1, 2}), index_entry(2, 0, {0, 1})}, {"a", "b", "c"},
       1, 3, 2},
      {"(x): nothing matches, index 1", {index_entry(1, 0, {0, 1, 2}), index_entry(2, 1, {0, 1})}, {"x"}, 5, 0, 1},
      {"(a,c) against (a,b)", {index_entry(1, 0, {0, 1})}, {"a", "c"}, 4, 1, 1},
      {"(a) against (a,b)", {index_entry(1, 0, {0, 1})}, {"a"}, 3, 1, 1},
      {"longer class 3 wins", {index_entry(1, 0, {3}), index_entry(2, 0, {0, 3}), index_entry(3, 0, {0, 1, 3})},
       {"a", "b"}, 3, 2, 3},
      {"equal class 3: the earlier", {index_entry(1, 0, {3}), index_entry(2, 0, {0, 1, 3}), index_entry(3, 0, {0, 1, 2})},
       {"a", "b"}, 3, 2, 2},
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    char table[24];
    // A new table name for each case, since dictionaries are cached by name and the cases differ
    // only in their indexes.
    std::snprintf(table, sizeof table, "tabix%03d", n++);
    dbs_dd* dd = build(message(table, 0, cols, c.indexes));
    ASSERT_NE(dd, nullptr) << dbs_errno;
    std::vector<dbs_column*> list;
    for (const char* name : c.list) list.push_back(dbs_dict_find_column(dd, name));
    // dbs_dict_best_index takes no count and stops at this null, while dbs_dict_index_match below
    // is given the length. Both must agree on the class of the chosen index.
    list.push_back(nullptr);
    int klass = 0, matched = 0;
    dbs_index* index = nullptr;
    dbs_dict_best_index(dd, list.data(), &klass, &matched, &index);
    EXPECT_EQ(klass, c.klass);
    EXPECT_EQ(matched, c.matched);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->number, c.index_number);
    EXPECT_EQ(dbs_dict_index_match(index, list.data(), static_cast<int>(c.list.size())), c.klass == 5 ? 5 : c.klass);
  }
}

TEST_F(Dict, SplitColumnInAKey) {
  dbs_dd* dd = build(message("tabsplit", 0, {{"a", 4, 0, 3, 0, 0}, {"desc", 600, 4, 6, 0, 0}, {"b", 2, 604, 2, 0, 0}},
                             {index_entry(1, 0, {0, 1, 2})}));
  ASSERT_NE(dd, nullptr);
  const dbs_index* x = dbs_dict_get_index(dd, 1);
  // The text of 600 bytes in the middle of the key is stored as three columns, so the index has 1
  // + 3 + 1 parts. As key columns they count as three again, and the key is 4 + 600 + 2 = 606
  // bytes long.
  EXPECT_EQ(x->nparts, 5);
  dbs_column* keys[8];
  ASSERT_EQ(dbs_dict_key_columns(keys, x->parts, x->nparts), 3);
  EXPECT_STREQ(keys[1]->name, "desc");
  // keys[1] is the first of the three stored parts, yet its size is asked for the whole column and
  // comes to 600.
  EXPECT_EQ(dbs_dict_column_size(keys[1]), 600);
  EXPECT_EQ(dbs_dict_key_length(x), 606);
  // Every part carries the key flags; index 1's also the primary flag.
  for (int i = 0; i < x->nparts; ++i) EXPECT_EQ(x->parts[i]->flags & 0x2100, 0x2100) << i;
  // A packed key goes out and back unchanged.
  unsigned char row[606], key[606], back[606] = {};
  for (int i = 0; i < 606; ++i) row[i] = static_cast<unsigned char>('A' + i % 26);
  // dbs_dict_get_key returns the position behind the last byte written, so the difference is the
  // packed length. Here the key columns fill the row in row order, so after dbs_dict_put_key the
  // two rows must be equal byte for byte.
  EXPECT_EQ(dbs_dict_get_key(key, row, x) - key, 606);
  dbs_dict_put_key(back, key, x);
  EXPECT_EQ(std::memcmp(row, back, 606), 0);
}

TEST_F(Dict, CompanyCopyHasItsOwnKeyAndIsCached) {
  dbs_dd* dd = build(message("tabcomp", 100, {{"a", 4, 0, 3, 0, 0}}));
  ASSERT_NE(dd, nullptr);
  EXPECT_STREQ(dd->dd_key, "tabcomp100");
  EXPECT_EQ(dd->idxopt, 100);
  // Company 200 was not described by any message: the copy is made on demand from the dictionary
  // of company 100. It shares the columns of its source but has an index array of its own, because
  // index options can differ by company.
  dbs_dd* copy = dbs_dict_get_dd(session_, "tabcomp", 200);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, dd);
  EXPECT_STREQ(copy->dd_key, "tabcomp200");
  EXPECT_EQ(copy->company, 200);
  EXPECT_EQ(copy->idxopt, 200);  // storage parameters of its own company
  EXPECT_STREQ(copy->phys_name, "tabcomp200");
  EXPECT_NE(copy->indexes, dd->indexes);
  EXPECT_EQ(copy->columns, dd->columns);
  // Asking again gives the same pointer, so the copy was cached and not made a second time.
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabcomp", 200), copy);
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabcomp", 100), dd);
  dbs_errno = 0;
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabnone", 1), nullptr);
  EXPECT_EQ(dbs_errno, 513);
  // Company 1000 is refused with 215, while a table without any dictionary answers 513.
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabcomp", 1000), nullptr);
  EXPECT_EQ(dbs_errno, 215);
}

// Company copies completed by the driver query layer, with the table storage
// lookup of a driver-parameter file as the storage-parameter operation:
//   tables:companies:objects:(unused):index option:refresh time
class DictCopy : public Dict {
 protected:
  // The base fixture runs first, because it prepares the server whose slots are then saved and
  // replaced. The parameter file has to exist before a dictionary is built, since building already
  // looks up the storage parameters.
  void SetUp() override {
    Dict::SetUp();
    params_ = dir_.file("mem_driver_param");
    ksetest::write_file(params_,
                        "# index options per company\n"
                        "tabqdb:100:T:-:0x10:10\n"
                        "tabqdb:200:T:-:0x20:20\n"
                        "tabqdb:200:I2:-:0x22\n"
                        "tabqdb:200:I12:-:0x99\n"
                        "tabkey:100:I1:-:0x51000\n"
                        "tabkey:200:I1:-:0x31000\n"
                        "tabkey:200:I2:-:0x21000\n"
                        "tabkey:300:I:-:0x31000\n"
                        "tabkey:500:I2:-:0x51000\n");
    info_.driver_param_path = params_;
    qdb_set_server_info(&info_);
    // Drops parameter files read by an earlier test, so that the next lookup reads this one.
    qdb_free_info_files();
    qdb_reset_format_modes();
    saved_storage_ = static_server.slot.storage_params;
    saved_dict_ = static_server.slot.dict_op;
    static_server.slot.storage_params = qdb_storage_params;
    dbs_log_path_ = dir_.file("dbs.log");
    // The server keeps a pointer into this string, so dbs_log_path_ must not change until TearDown
    // has set the name back to null. Debug level is needed for the duplication messages that the
    // tests look for.
    static_server.dbslog_name = dbs_log_path_.data();
    static_server.dbslog = DBS_LOG_DEBUG;
    ASSERT_EQ(dbs_log_start(), 0);
  }
  // Closes the log while its name is still valid and puts the saved slots back before the base
  // fixture detaches the server through them.
  void TearDown() override {
    dbs_log_close();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    static_server.slot.storage_params = saved_storage_;
    static_server.slot.dict_op = saved_dict_;
    qdb_set_server_info(nullptr);
    qdb_free_info_files();
    Dict::TearDown();
  }
  // A table of three columns with indexes 1 and 2.
  dbs_dd* build_two_indexes(const char* table, int company) {
    return build(message(table, company, {{"a", 4, 0, 3, 0, 0}, {"b", 4, 4, 3, 0, 0}, {"c", 4, 8, 3, 0, 0}},
                         {index_entry(1, 0, {0}), index_entry(2, 1, {1, 2})}));
  }
  std::string dbs_log() const { return ksetest::read_file(dbs_log_path_); }

  ksetest::TempDir dir_;
  std::string params_, dbs_log_path_;
  QdbServerInfo info_;
  DbsStorageOp saved_storage_ = nullptr;
  DbsDictOp saved_dict_ = nullptr;
};

TEST_F(DictCopy, CopyTakesTheDriverParametersOfItsCompany) {
  dbs_dd* dd = build_two_indexes("tabqdb", 100);
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dd->idxopt, 0x10);
  EXPECT_EQ(dd->refresh_time, 10);
  dbs_dd* copy = dbs_dict_get_dd(session_, "tabqdb", 200);
  ASSERT_NE(copy, nullptr) << dbs_errno;
  EXPECT_EQ(copy->idxopt, 0x20);
  EXPECT_EQ(copy->refresh_time, 20);
  ASSERT_EQ(copy->nindexes, 2);
  // Index 1 has no line of its own and takes the 0x20 of the table; index 2 has the line I2 and
  // takes 0x22.
  EXPECT_EQ(dbs_dict_index_by_number(copy, 1)->idxopt, 0x20);  // the table's option
  EXPECT_EQ(dbs_dict_index_by_number(copy, 2)->idxopt, 0x22);  // "I12" is not index 2
  EXPECT_STREQ(copy->phys_name, "tabqdb200");                  // the layer's dictionary operation ran
  // The copy has its own index array; the source keeps its options.
  EXPECT_NE(copy->indexes, dd->indexes);
  // In company 100 index 2 has no line either and keeps the table's 0x10, which would read 0x22 if
  // the copy wrote into a shared index array.
  EXPECT_EQ(dbs_dict_index_by_number(dd, 2)->idxopt, 0x10);
  EXPECT_EQ(copy->columns, dd->columns);
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabqdb", 200), copy);
  const std::string log = dbs_log();
  EXPECT_NE(log.find("\nDuplicating 'tabqdb100' to compnr 200."), std::string::npos) << log;
  EXPECT_NE(log.find("\nDuplication done."), std::string::npos) << log;
}

TEST_F(DictCopy, ExtraKeySizesOfTheNewOptionsMustAddUpToTheSources) {
  // Index 1 of company 100 carries 5 bytes of extra key.
  dbs_dd* dd = build_two_indexes("tabkey", 100);
  ASSERT_NE(dd, nullptr);
  ASSERT_EQ(dbs_dict_index_by_number(dd, 1)->idxopt, 0x51000);
  // The extra key bytes stand above the low 16 bits of the option: 0x51000 gives 5, 0x31000 gives
  // 3 and 0x21000 gives 2. A copy is accepted only when the sum over its indexes equals the 5 of
  // its source.
  EXPECT_EQ(qdb_dd_extra_key_size(dd), 5);
  struct Case {
    int company;
    bool copied;  // else 512
  };
  const Case cases[] = {
      {200, true},   // 3 + 2
      {300, false},  // "I" gives both indexes 3: 6
      {400, false},  // no line: 0
      {500, true},   // index 2 carries the 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company);
    dbs_errno = 0;
    dbs_dd* copy = dbs_dict_get_dd(session_, "tabkey", c.company);
    char key[16];
    std::snprintf(key, sizeof key, "tabkey%03d", c.company);
    if (c.copied) {
      ASSERT_NE(copy, nullptr) << dbs_errno;
      EXPECT_EQ(qdb_dd_extra_key_size(copy), 5);
      EXPECT_EQ(dbs_dict_cache_find(key), copy);
    } else {
      // A copy that was refused must not be cached, or the next lookup would hand it out without
      // the check.
      EXPECT_EQ(copy, nullptr);
      EXPECT_EQ(dbs_errno, 512);
      EXPECT_EQ(dbs_dict_cache_find(key), nullptr);
    }
  }
  EXPECT_NE(dbs_log().find("\nDuplication error 512."), std::string::npos);
  EXPECT_EQ(qdb_dd_extra_key_size(dd), 5);  // the source is untouched
}

TEST_F(DictCopy, FailingDictionaryOperationLeavesNoCopy) {
  ASSERT_NE(build_two_indexes("tabqdb", 100), nullptr);
  // Replaced only after the source has been built, so the failure hits the copy alone. The error
  // code that the operation sets has to reach the caller unchanged.
  static_server.slot.dict_op = [](DbsSession*, dbs_dd*, const int32_t*) {
    dbs_errno = 523;
    return -1;
  };
  dbs_errno = 0;
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabqdb", 200), nullptr);
  EXPECT_EQ(dbs_errno, 523);
  EXPECT_EQ(dbs_dict_cache_find("tabqdb200"), nullptr);
  const std::string log = dbs_log();
  EXPECT_NE(log.find("\nDuplication error 523."), std::string::npos) << log;
  EXPECT_EQ(log.find("\nDuplication done."), std::string::npos) << log;
  // Once the operation works the copy is made.
  static_server.slot.dict_op = saved_dict_;
  // The same lookup succeeds now, so the failure before was not remembered.
  EXPECT_NE(dbs_dict_get_dd(session_, "tabqdb", 200), nullptr);
}

// The query layer reports through the framework: its error code is
// dbs_errno, its messages reach the driver's error log, its debug texts the
// driver log, and the client user is the framework's.
TEST_F(DictCopy, QueryLayerReportsReachTheDriver) {
  ASSERT_NE(build_two_indexes("tabqdb", 100), nullptr);
  EXPECT_STREQ(drvhook::user_name(), user_name());
  drvhook::set_errno(523);
  EXPECT_EQ(dbs_errno, 523);
  drvhook::debug("\nqdb step %d", 7);
  EXPECT_NE(dbs_log().find("\nqdb step 7"), std::string::npos);
  // The driver-parameter file is gone: the copy fails with the query
  // layer's 514 and its message is in the driver's error log.
  ASSERT_EQ(unlink(params_.c_str()), 0);
  // Without this the parameters already in memory would answer, and the missing file would go
  // unnoticed.
  qdb_free_info_files();
  dbs_errno = 0;
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabqdb", 200), nullptr);
  EXPECT_EQ(dbs_errno, 514);
  const std::string errors = new_log();
  EXPECT_NE(errors.find("Cannot read file '" + params_ + "': errno 2."), std::string::npos) << errors;
  EXPECT_NE(errors.find("dbs_errno = 514"), std::string::npos) << errors;
  EXPECT_NE(dbs_log().find("\nDuplication error 514."), std::string::npos);
}

// A layer's own storage-parameter operation stays; an empty slot gets the
// table storage lookup; the copy completion is always the query layer's.
TEST(QdbLayerInit, FillsOnlyWhatTheLayerLeftEmpty) {
  DbsServer own{};
  own.slot.storage_params = [](DbsSession*, const DbsDdMessage*, int32_t*) { return 0; };
  // Taken before the call, so that the comparison shows the slot was left alone. Both servers are
  // local; static_server plays no part in this test.
  const DbsStorageOp layers = own.slot.storage_params;
  DbsServer empty{};
  qdb_layer_init(&own);
  qdb_layer_init(&empty);
  EXPECT_EQ(own.slot.storage_params, layers);
  EXPECT_EQ(empty.slot.storage_params, qdb_storage_params);
  EXPECT_EQ(own.dict_copy_complete, qdb_dd_copy_complete);
  EXPECT_EQ(empty.dict_copy_complete, qdb_dd_copy_complete);
}

void put_double(unsigned char* p, double v) { double_in(v, p); }

TEST_F(Dict, ComparisonsAndRowDifference) {
  dbs_dd* dd = build(message("tabcmp", 0,
                             {{"d", 8, 0, 5, 0, 0}, {"raw", 3, 8, 13, 0, 0}, {"n", 4, 11, 3, 0, 0},
                              {"t", 4, 15, 6, 0, 0}},
                             {index_entry(1, 0, {1, 2})}));
  ASSERT_NE(dd, nullptr);
  dbs_column* d = dbs_dict_find_column(dd, "d");
  dbs_column* list[] = {d, nullptr};
  unsigned char a[19] = {}, b[19] = {};
  struct Case {
    double x, y;
    int differ;
  } cases[] = {{1.0, 1.0 + 1e-16, 0}, {1.0, 1.000001, 1}, {0.0, 0.0, 0}, {-2.5, 2.5, 1}};
  for (const Case& c : cases) {
    put_double(a, c.x);
    put_double(b, c.y);
    EXPECT_EQ(dbs_dict_columns_differ(0, a, b, list, 1), c.differ) << c.x << " " << c.y;
  }
  // A raw column in a key compares by its bytes and the next column after it.
  const dbs_index* x = dbs_dict_get_index(dd, 1);
  // The key is three raw bytes and a big-endian long. With equal raw bytes 5 against 9 decides and
  // gives -1; after k2[2] = 2 the raw column decides first and gives 1, although the long is still
  // smaller.
  unsigned char k1[7] = {1, 2, 3, 0, 0, 0, 5}, k2[7] = {1, 2, 3, 0, 0, 0, 9};
  EXPECT_EQ(dbs_dict_compare_key(k1, k2, x), -1);
  k2[2] = 2;
  EXPECT_EQ(dbs_dict_compare_key(k1, k2, x), 1);
  // Empty values: blanks in a text column, zeros in numbers.
  dbs_column* t = dbs_dict_find_column(dd, "t");
  dbs_column* n = dbs_dict_find_column(dd, "n");
  dbs_column* filled_list[] = {n, t, nullptr};
  // The packed values follow the list, n and then t, not the order of the row. The answer is 1
  // only when both columns hold something: 7 with blanks gives 0, 7 with an x gives 1, and 0 with
  // an x gives 0 again.
  unsigned char packed[8] = {0, 0, 0, 7, ' ', ' ', ' ', ' '};
  EXPECT_EQ(dbs_data_columns_filled(filled_list, packed, 2), 0);
  packed[5] = 'x';
  EXPECT_EQ(dbs_data_columns_filled(filled_list, packed, 2), 1);
  packed[3] = 0;
  EXPECT_EQ(dbs_data_columns_filled(filled_list, packed, 2), 0);
}

TEST_F(Dict, ReferenceLinks) {
  // tabself refers to itself.
  DbsDdMessage self = message("tabself", 0, {{"a", 4, 0, 3, 0, 0}, {"parent", 4, 4, 3, 0, 0}});
  // A reference of a table to itself is announced from both sides, once as incoming and once as
  // outgoing. Both ends are in the message, so the link is complete (state 0x0001) right after the
  // build.
  self.refs_in.push_back({"tabself.parent", "", 0x04});
  self.refs_out.push_back({"tabself.parent", "tabself.a", 0x04});
  dbs_dd* s = build(self);
  ASSERT_NE(s, nullptr) << dbs_errno;
  EXPECT_EQ(s->ref_state, 0x0001);
  EXPECT_EQ(s->refs_out[0].other_dd, s);
  EXPECT_EQ(s->refs_out[0].referenced.column, dbs_dict_find_column(s, "a"));

  // taba waits for tabb; building tabb completes it.
  DbsDdMessage a = message("taba", 0, {{"a", 4, 0, 3, 0, 0}, {"bref", 4, 4, 3, 0, 0}});
  a.refs_out.push_back({"taba.bref", "tabb.b", 0x04});
  dbs_dd* da = build(a);
  ASSERT_NE(da, nullptr);
  // State 0x0002 means that the other table is still unknown. This is no error: dbs_errno stays 0
  // and the dictionary can be used.
  EXPECT_EQ(da->ref_state, 0x0002);
  EXPECT_EQ(dbs_errno, 0);
  DbsDdMessage b = message("tabb", 0, {{"b", 4, 0, 3, 0, 0}});
  dbs_dd* db = build(b);
  ASSERT_NE(db, nullptr);
  // Building tabb has completed the waiting dictionary in place, so the pointer got earlier now
  // shows the finished link.
  EXPECT_EQ(da->ref_state, 0x0001);
  EXPECT_EQ(da->refs_out[0].other_dd, db);
  EXPECT_EQ(da->refs_out[0].referenced.column, dbs_dict_find_column(db, "b"));
  EXPECT_EQ(db->ref_state, 0x0001);

  // An unknown referencing table leaves the dictionary waiting, no error.
  DbsDdMessage c = message("tabc", 0, {{"c", 4, 0, 3, 0, 0}});
  c.refs_in.push_back({"tabunkn.cref", "", 0x04});
  dbs_dd* dc = build(c);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->ref_state, 0x0002);
  EXPECT_EQ(dbs_errno, 0);
}

TEST(KeyConversions, Table) {
  // The fill byte is global to the key conversions, so the test sets it before each group of
  // checks and leaves it at 0.
  dbs_data_set_fill(0);
  unsigned char out[16];
  struct Case {
    const char* what;
    int n;
    std::vector<int> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({".00042", dbs_key_number(out, ".00042"), {}});
  cases.back().bytes.assign(out, out + cases.back().n);
  EXPECT_EQ(cases.back().bytes, (std::vector<int>{0x80, 0x04, 0x02}));
  EXPECT_EQ(dbs_key_number(out, "-99957"), 3);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0x63, 0x5F, 0x07}));
  EXPECT_EQ(dbs_key_date(out, 731623), 4);  // 2004-02-12
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{20, 4, 2, 12}));
  dbs_data_set_fill(0x21);
  // Day 0 is the empty date and is written as four fill bytes.
  EXPECT_EQ(dbs_key_date(out, 0), 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0x21, 0x21, 0x21, 0x21}));
  const unsigned char in[3] = {0x00, 0x7F, 0xFF};
  EXPECT_EQ(dbs_key_complement(out, in, 3), 3);
  // The complement of 0x00, 0x7F and 0xFF is 0xFF, 0x80 and 0x00. The last lies below the fill
  // byte and is lifted to 0x21. dbs_key_byte adds the fill byte instead: 5 + 0x21 = 0x26.
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0xFF, 0x80, 0x21}));
  EXPECT_EQ(dbs_key_byte(out, 5), 1);
  EXPECT_EQ(out[0], 0x26);
  // The last argument chooses the filler: 4 writes the fill byte, the low end, and 1 writes 0xFF,
  // the high end.
  EXPECT_EQ(dbs_key_fill(out, 2, 4), 2);
  EXPECT_EQ(out[0], 0x21);
  EXPECT_EQ(dbs_key_fill(out, 2, 1), 2);
  EXPECT_EQ(out[1], 0xFF);
  dbs_data_set_fill(0);
  const size_t mark = ksetest::read_file(log_get_filename()).size();
  // A negative time cannot be unpacked: the key gets the start of 1970 and the log a message.
  EXPECT_EQ(dbs_key_time(out, -5), 7);
  EXPECT_EQ(std::vector<int>(out, out + 7), (std::vector<int>{19, 70, 1, 1, 0, 0, 0}));
  EXPECT_NE(ksetest::read_file(log_get_filename()).substr(mark).find("Unpacking UTC failed"), std::string::npos);
  // One day and 3661 seconds are 1970-01-02 01:01:01; the year is split into 19 and 70.
  EXPECT_EQ(dbs_key_time(out, 86400 + 3661), 7);
  EXPECT_EQ(std::vector<int>(out, out + 7), (std::vector<int>{19, 70, 1, 2, 1, 1, 1}));
}

// Day numbers against Python's calendar (date.fromordinal): every 997th
// day and the ends of the range.
TEST(KeyConversions, DatesAgreeWithPython) {
  // The added days sit at edges: 59 to 61 around the end of February of year 1, 366 the first day
  // of year 2, 730119 the last day of 1999, and 3652059 the last day of year 9999, where Python's
  // calendar ends.
  const std::string script =
      "import datetime\n"
      "days = list(range(1, 3652060, 997)) + [2, 59, 60, 61, 366, 730119, 3652058, 3652059]\n"
      "for n in days:\n"
      "    d = datetime.date.fromordinal(n)\n"
      "    print(n, d.year // 100, d.year % 100, d.month, d.day)\n";
  ksetest::RunOptions options;
  options.input = script;
  ksetest::RunResult r = ksetest::run_program({"python3", "-"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  dbs_data_set_fill(0);
  std::istringstream lines(r.out);
  int n = 0, checked = 0;
  int c, y, m, d;
  while (lines >> n >> c >> y >> m >> d) {
    unsigned char out[4];
    dbs_key_date(out, n);
    ASSERT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{c, y, m, d})) << "day " << n;
    ++checked;
  }
  // The script prints 3664 + 8 = 3672 days. The bound makes the test fail when the output is empty
  // or breaks off early, which the loop alone would accept.
  EXPECT_GT(checked, 3600);
}

TEST(IdTable, BlocksOf128AndLowestFree) {
  // The id table belongs to the whole process, and the numbers expected below hold only when it is
  // empty at the start.
  if (dbs_id_to_ptr(1) != nullptr) GTEST_SKIP() << "ids in use by another test";
  static int owners[200];
  std::vector<int32_t> ids;
  // 129 ids are one more than a block holds, so the last one must come from a second block and
  // still be numbered on without a gap.
  for (int i = 0; i < 129; ++i) ids.push_back(dbs_id_alloc(&owners[i]));
  for (int i = 0; i < 129; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(dbs_id_to_ptr(129), &owners[128]);
  EXPECT_EQ(dbs_id_release(5), 0);
  EXPECT_EQ(dbs_id_to_ptr(5), nullptr);
  EXPECT_EQ(dbs_id_alloc(&owners[150]), 5);
  EXPECT_EQ(dbs_id_release(100000), 1);
  // Id 5 is in the list as well, so its second owner is released along with the others.
  for (int32_t id : ids) dbs_id_release(id);
  EXPECT_EQ(dbs_id_to_ptr(129), nullptr);
}

// Adds a table of 20-byte rows (key, name, two counters) with a unique index on the key and one
// with duplicates on the name. It counts the session actions that reach the layer.
class Tables : public Dict {
 protected:
  void SetUp() override {
    Dict::SetUp();
    dd_ = build(message("tabrow", 0,
                        {{"k", 4, 0, 3, 0, 0}, {"name", 8, 4, 6, 0, 0}, {"Refcntd", 4, 12, 3, 0, 0},
                         {"Refcntu", 4, 16, 3, 0, 0}},
                        {index_entry(1, 0, {0}), index_entry(2, 1, {1})}));
    ASSERT_NE(dd_, nullptr);
    calls_ = 0;
    // The original operation is saved before the slot is replaced, since the replacement calls it.
    // It and the counter are static because a lambda used as a plain function pointer cannot
    // capture the fixture.
    saved_exec_session_ = static_server.slot.exec_session;
    static_server.slot.exec_session = [](DbsSession* s, int32_t action) {
      ++calls_;
      return saved_exec_session_(s, action);
    };
  }
  void TearDown() override {
    static_server.slot.exec_session = saved_exec_session_;
    Dict::TearDown();
  }
  DbsCursor* cursor(int mode = 1) { return dbs_get_cursor(session_, "tabrow", 0, mode); }
  int table_action(DbsCursor* c, int32_t action, int32_t argument = 0) {
    return dbs_exec_table_cursor(c, action, &argument);
  }
  // Builds the row in the cursor's own buffer, so whatever a read left there is lost. The key is
  // stored big-endian and the name padded with blanks, at most 8 characters. The count goes into
  // the lowest byte of both counters and so must stay below 256.
  int insert(DbsCursor* c, int32_t k, const char* name, int32_t refcount = 0) {
    std::memset(c->row, 0, dd_->row_length);
    for (int i = 0; i < 4; ++i) c->row[i] = static_cast<unsigned char>(k >> (24 - 8 * i));
    std::memset(c->row + 4, ' ', 8);
    std::memcpy(c->row + 4, name, std::strlen(name));
    c->row[15] = static_cast<unsigned char>(refcount);
    c->row[19] = static_cast<unsigned char>(refcount);
    // The cursor is prepared with a transaction before the row is written, so after an insert the
    // session is in a transaction until a commit.
    if (dbs_cursor_prepare(c, 1) != 0) return -1;
    return dbms_exec_row(c, 22, 0);
  }
  // The request points at the fixture's single key buffer: preparing another request changes the
  // key of the one before, so each must run before the next is made. After a successful read data
  // and length describe the row instead.
  DbsRequest read_request(int32_t k, int argument = 0) {
    DbsRequest r{};
    r.session_id = session_->id;
    std::snprintf(r.table, sizeof r.table, "tabrow");
    r.argument = argument;
    key_[0] = static_cast<unsigned char>(k >> 24);
    key_[1] = static_cast<unsigned char>(k >> 16);
    key_[2] = static_cast<unsigned char>(k >> 8);
    key_[3] = static_cast<unsigned char>(k);
    r.data = key_;
    r.length = 4;
    return r;
  }

  dbs_dd* dd_ = nullptr;
  unsigned char key_[8] = {};
  static inline int calls_ = 0;
  static inline DbsExecSessionOp saved_exec_session_ = nullptr;
};

TEST_F(Tables, CreateAfterA506OpenAndRowsAlongAnIndex) {
  DbsCursor* c = cursor();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_action(c, DBS_T_NR_ROWS), -1);
  EXPECT_EQ(dbs_errno, DBS_E_NO_TABLE);
  ASSERT_EQ(table_action(c, DBS_T_CREATE_TABLE), 0) << dbs_errno;
  ASSERT_EQ(insert(c, 3, "carol"), 0);
  ASSERT_EQ(insert(c, 1, "bob"), 0);
  ASSERT_EQ(insert(c, 2, "alice"), 0);
  // Key 2 exists already and index 1 is unique, so the insert fails with 100 and the count below
  // stays at 3.
  EXPECT_EQ(insert(c, 2, "again"), -1);
  EXPECT_EQ(dbs_errno, 100);
  int32_t count = 0;
  EXPECT_EQ(dbs_exec_table_cursor(c, DBS_T_NR_ROWS, &count), 0);
  EXPECT_EQ(count, 3);
  // Along the name index: alice, bob, carol; then the end.
  ASSERT_EQ(table_action(c, DBS_T_CHANGE_ORDER, 2), 0);
  // The cursor's current index is now the name index; the reads that follow run along it and
  // compare by name.
  EXPECT_EQ(c->index->number, 2);
  std::string names;
  for (int action = 1; dbms_exec_row(c, action, 0) == 0; action = 5) names += std::string(reinterpret_cast<char*>(c->row + 4), 5);
  EXPECT_EQ(names, "alicebob  carol");
  EXPECT_EQ(dbs_errno, 110);
  // Greater-or-equal "b" finds bob; less than "b" finds alice.
  std::memcpy(c->row + 4, "b       ", 8);
  ASSERT_EQ(dbms_exec_row(c, 11, 0), 0);
  EXPECT_EQ(c->row[3], 1);
  // The read before has overwritten the row with the one it found, so the search value has to be
  // put in again.
  std::memcpy(c->row + 4, "b       ", 8);
  ASSERT_EQ(dbms_exec_row(c, 17, 0), 0);
  EXPECT_EQ(c->row[3], 2);
  EXPECT_EQ(dbs_id_to_ptr(c->id), c);
}

// The row read cache: reads (bit 0x100) of a table with a refresh time are
// answered again within it without the DBMS; the calls reaching the layer
// are counted.
class RowCache : public Tables {
 protected:
  // The wrapper sits in the layer's row slot, behind the cache, so it counts just the actions that
  // the cache did not answer. The refresh time is set after the inserts, on the dictionary that
  // the open cursor uses.
  void SetUp() override {
    Tables::SetUp();
    saved_exec_row_ = static_server.slot.exec_row;
    static_server.slot.exec_row = [](DbsCursor* c, int32_t action, int32_t argument) {
      ++row_calls_;
      if (force_locked_) {
        dbs_errno = 107;
        return -1;
      }
      return saved_exec_row_(c, action, argument);
    };
    c_ = cursor();
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(table_action(c_, DBS_T_CREATE_TABLE), 0);
    ASSERT_EQ(insert(c_, 1, "bob"), 0);
    ASSERT_EQ(insert(c_, 2, "alice"), 0);
    ASSERT_EQ(insert(c_, 3, "carol"), 0);
    dd_->refresh_time = 60;
  }
  void TearDown() override {
    static_server.slot.exec_row = saved_exec_row_;
    // A static flag outlives the test; left on, it would lock the rows of the next one.
    force_locked_ = false;
    dd_->refresh_time = 0;
    Tables::TearDown();
  }
  // The action with the key k in the row (0: the row as it is); the DBMS
  // calls it took, and the name read.
  int read(int32_t action, int32_t k, std::string* name = nullptr) {
    // With k = 0 the row stays as the last action left it, which the first and next reads rely on.
    if (k) {
      std::memset(c_->row, 0, dd_->row_length);
      for (int i = 0; i < 4; ++i) c_->row[i] = static_cast<unsigned char>(k >> (24 - 8 * i));
    }
    // Reset before the action, so the returned count leaves out inserts and other work done in
    // between.
    row_calls_ = 0;
    result_ = dbms_exec_row(c_, action, 0) == 0 ? 0 : dbs_errno;
    if (name) *name = std::string(reinterpret_cast<char*>(c_->row + 4), 5);
    return row_calls_;
  }
  DbsCursor* c_ = nullptr;
  int result_ = 0;
  static inline int row_calls_ = 0;
  static inline bool force_locked_ = false;
  static inline DbsExecRowOp saved_exec_row_ = nullptr;
};

TEST_F(RowCache, RepeatedEqualReadsWithinTheRefreshTime) {
  std::string name;
  EXPECT_EQ(read(0x10d, 2, &name), 1);
  EXPECT_EQ(name, "alice");
  // the same key again: from the cache, with the first read's row
  EXPECT_EQ(read(0x10d, 2, &name), 0);
  EXPECT_EQ(name, "alice");
  EXPECT_EQ(result_, 0);
  // another key, another action word, a read without bit 0x100: the DBMS
  EXPECT_EQ(read(0x10d, 3, &name), 1);
  EXPECT_EQ(name, "carol");
  // The action word is part of what must match: 0x10e asks for the same key with another action
  // and goes to the DBMS.
  EXPECT_EQ(read(0x10e, 3), 1);
  EXPECT_EQ(read(0x0d, 3), 1);
  // a missing row: its error is the cached answer
  EXPECT_EQ(read(0x10d, 9), 1);
  EXPECT_EQ(result_, 111);
  EXPECT_EQ(read(0x10d, 9), 0);
  EXPECT_EQ(result_, 111);
  // a write of the session empties the caches of its tables
  EXPECT_EQ(read(0x10d, 2), 1);
  ASSERT_EQ(insert(c_, 4, "dave"), 0);
  EXPECT_EQ(read(0x10d, 2), 1);
  // and so does a change of order
  EXPECT_EQ(read(0x10d, 2), 0);
  ASSERT_EQ(table_action(c_, DBS_T_CHANGE_ORDER, 2), 0);
  // The cursor is back in its first order, but the change itself has emptied the cache, so the
  // next read costs a call.
  ASSERT_EQ(table_action(c_, DBS_T_CHANGE_ORDER, 1), 0);
  EXPECT_EQ(read(0x10d, 2), 1);
}

TEST_F(RowCache, FirstNextLockedAndNoRefreshTime) {
  std::string name;
  // first: cached until the deadline passes
  EXPECT_EQ(read(0x101, 0, &name), 1);
  EXPECT_EQ(name, "bob  ");
  EXPECT_EQ(read(0x101, 0, &name), 0);
  EXPECT_EQ(name, "bob  ");
  // Moves the deadline into the past, so the test need not wait out the 60 seconds.
  c_->cache_expiry = 0;
  EXPECT_EQ(read(0x101, 0), 1);
  // next: a successful one is never answered again, the end is
  EXPECT_EQ(read(0x105, 0, &name), 1);
  // The cursor stands on key 1 after the first read, so the two next reads give keys 2 and 3. They
  // must not be answered from the cache, because each moves the cursor on; the end does not move
  // it and may be repeated.
  EXPECT_EQ(name, "alice");
  EXPECT_EQ(read(0x105, 0, &name), 1);
  EXPECT_EQ(name, "carol");
  EXPECT_EQ(read(0x105, 0), 1);
  EXPECT_EQ(result_, 110);
  EXPECT_EQ(read(0x105, 0), 0);
  EXPECT_EQ(result_, 110);
  // a locked row (107) is asked again every time
  force_locked_ = true;
  // A lock can go at any moment, so its error is not kept as an answer: both reads reach the DBMS.
  EXPECT_EQ(read(0x10d, 1), 1);
  EXPECT_EQ(result_, 107);
  EXPECT_EQ(read(0x10d, 1), 1);
  force_locked_ = false;
  // no refresh time: no cache
  dd_->refresh_time = 0;
  EXPECT_EQ(read(0x10d, 1), 1);
  EXPECT_EQ(read(0x10d, 1), 1);
}

TEST_F(Tables, LockedRowsBetweenSessions) {
  DbsCursor* c = cursor();
  ASSERT_EQ(table_action(c, DBS_T_CREATE_TABLE), 0);
  ASSERT_EQ(insert(c, 1, "one"), 0);
  std::memset(c->row, 0, 4);
  c->row[3] = 1;
  // Locks the row for the first session until its transaction ends. The second session gets 107
  // for a locking read and for action 23, while a plain read passes.
  ASSERT_EQ(dbms_exec_row(c, 14, 0), 0);  // equal, locked
  DbsSession* other = new_session();
  DbsCursor* o = dbs_get_cursor(other, "tabrow", 0, 1);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(dbs_cursor_prepare(o, 1), 0);
  std::memset(o->row, 0, 4);
  o->row[3] = 1;
  EXPECT_EQ(dbms_exec_row(o, 14, 0), -1);
  EXPECT_EQ(dbs_errno, 107);
  EXPECT_EQ(dbms_exec_row(o, 13, 0), 0);  // an unlocked read passes
  EXPECT_EQ(dbms_exec_row(o, 23, 0), -1);
  EXPECT_EQ(dbs_errno, 107);
  DbsRequest commit{};
  commit.session_id = session_->id;
  commit.action = DBS_D_COMMIT;
  // The commit ends the transaction of the first session and with it the lock, so the locking read
  // that failed before now succeeds.
  EXPECT_EQ(dbs_exec_db(&commit), 0);
  EXPECT_EQ(dbms_exec_row(o, 14, 0), 0);
}

TEST_F(Tables, TransactionRules) {
  DbsRequest r{};
  r.session_id = session_->id;
  // Commit without a transaction: 0 and no slot call.
  r.action = DBS_D_COMMIT;
  EXPECT_EQ(dbs_exec_db(&r), 0);
  EXPECT_EQ(calls_, 0);
  struct Case {
    int32_t state;
    int32_t errno_expected;
  } cases[] = {{0, 0}, {DBS_SES_TRANS, 213}, {DBS_SES_TRANS | DBS_SES_UPDATES, 203}};
  for (const Case& c : cases) {
    // Replaces only the two transaction bits, since the session must stay attached and open for a
    // request to be accepted.
    session_->state = (session_->state & ~(DBS_SES_TRANS | DBS_SES_UPDATES)) | c.state;
    r.action = DBS_D_NOT_ACTIVE | DBS_A_NOT_IN_TRANS;
    dbs_errno = 0;
    EXPECT_EQ(dbs_exec_db(&r), c.errno_expected ? -1 : 0);
    EXPECT_EQ(dbs_errno, c.errno_expected) << c.state;
  }
  // The rules were decided from the session's state alone, without a call to the layer.
  EXPECT_EQ(calls_, 0);
  // A transaction that is active: commit calls the slot and ends it.
  r.action = DBS_D_COMMIT;
  // The last case left both bits set, so this time there is a transaction to end and the layer is
  // called once.
  EXPECT_EQ(dbs_exec_db(&r), 0);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(session_->state & (DBS_SES_TRANS | DBS_SES_UPDATES), 0);
  // Read only: a table action that must not run in it answers 204.
  r.action = DBS_D_READONLY;
  EXPECT_EQ(dbs_exec_db(&r), 0);
  DbsCursor* c = cursor();
  EXPECT_EQ(table_action(c, DBS_T_CREATE_TABLE | DBS_A_NOT_READONLY), -1);
  EXPECT_EQ(dbs_errno, 204);
  EXPECT_EQ(table_action(c, DBS_T_CLEAR_TABLE, 1), -1);
  EXPECT_EQ(dbs_errno, 203);
}

TEST_F(Tables, DetachedInATransactionComesBackWithItsId) {
  DbsCursor* c = cursor();
  ASSERT_EQ(table_action(c, DBS_T_CREATE_TABLE), 0);
  ASSERT_EQ(dbs_cursor_prepare(c, 1), 0);
  const int32_t id = c->id;
  ASSERT_EQ(dbs_detach_cursor(id), 0);
  // In a transaction a detached cursor is only parked: it stays attached, and the next request for
  // the table gets it back with the same id instead of a new one.
  EXPECT_TRUE(c->status & DBS_CUR_PARKED);
  EXPECT_TRUE(c->status & DBS_CUR_ATTACHED);
  DbsCursor* again = cursor();
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->id, id);
  EXPECT_FALSE(again->status & DBS_CUR_PARKED);
  // Outside a transaction a detached cursor goes to the free list.
  DbsRequest commit{};
  commit.session_id = session_->id;
  commit.action = DBS_D_COMMIT;
  ASSERT_EQ(dbs_exec_db(&commit), 0);
  ASSERT_EQ(dbs_detach_cursor(id), 0);
  EXPECT_FALSE(c->status & DBS_CUR_ATTACHED);
  EXPECT_EQ(dbs_detach_cursor(999999), -1);
  // Mode 2 twice: the same update cursor.
  DbsCursor* u = cursor(2);
  EXPECT_EQ(cursor(2), u);
}

TEST_F(Tables, ReadByPrimaryKey) {
  DbsCursor* c = cursor();
  ASSERT_EQ(table_action(c, DBS_T_CREATE_TABLE), 0);
  // The count of 3 is there for the questions further down; the plain read must show it as zeros.
  ASSERT_EQ(insert(c, 7, "seven", 3), 0);
  ASSERT_EQ(dbs_detach_cursor(c->id), 0);
  DbsRequest r = read_request(7);
  ASSERT_EQ(dbs_exec_read_eq(&r), 0) << dbs_errno;
  ASSERT_EQ(r.length, 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data) + 4, 8), "seven   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data) + 12, 8), std::string(8, '\0'));  // counters zeroed
  DbsRequest missing = read_request(8);
  EXPECT_EQ(dbs_exec_read_eq(&missing), -1);
  EXPECT_EQ(dbs_errno, 111);
  DbsRequest short_key = read_request(7);
  short_key.length = 3;
  // The key of the table is 4 bytes long, and a request with 3 is refused with 102 before it could
  // count as a missing row.
  EXPECT_EQ(dbs_exec_read_eq(&short_key), -1);
  EXPECT_EQ(dbs_errno, 102);
  // No reference refers to the table: the run-time questions find nothing.
  for (int32_t argument : {3, 4, 7, 8}) {
    DbsRequest refs = read_request(7, argument);
    EXPECT_EQ(dbs_exec_read_eq(&refs), 0) << argument << " " << dbs_errno;
  }
  // A delete question on a row whose counter is set: 605 when the table
  // flags count deletes (0x02), as the delete itself checks; flag 0x01
  // counts updates only.
  struct Question {
    uint8_t mode;
    int32_t argument;
    int expected;
  };
  // Arguments 3 and 5 ask about a delete and look at bit 0x02; 6 and 8 ask about an update and
  // look at bit 0x01. Both counters hold 3, so the answer turns on the table's flags alone:
  // argument 5 gives 605 with mode 2 and 0 with mode 1.
  for (const Question& q : {Question{2, 5, 605}, Question{1, 5, 0}, Question{2, 3, 605}, Question{1, 6, 605},
                            Question{2, 6, 0}, Question{1, 8, 605}}) {
    dd_->ref_mode = q.mode;
    DbsRequest question = read_request(7, q.argument);
    const int result = dbs_exec_read_eq(&question);
    EXPECT_EQ(result == 0 ? 0 : dbs_errno, q.expected) << int{q.mode} << " " << q.argument;
  }
  // With enable_refmsg the refusal names the counter, the table and the key.
  static_server.enable_refmsg = 1;
  dd_->ref_mode = 2;
  new_log();
  DbsRequest logged = read_request(7, 5);
  EXPECT_EQ(dbs_exec_read_eq(&logged), -1);
  EXPECT_NE(new_log().find("Refcntd = 3 for tabrow000 ( key `7` ) => can't delete"), std::string::npos);
  static_server.enable_refmsg = 0;
  dd_->ref_mode = 0;
  // No roles and a user of another type: the row is refused like a missing one.
  dbs_set_user_type('U');
  DbsRequest refused = read_request(7);
  // A row the user may not read answers 111, the same as a row that does not exist.
  EXPECT_EQ(dbs_exec_read_eq(&refused), -1);
  EXPECT_EQ(dbs_errno, 111);
}

// The PERMISSION request's bytes.
using dbsperm::Group;
using dbsperm::permission;
using dbsperm::Role;

// The stream works on the copied bytes, so the copy must outlive it. Each call replaces the roles
// read before. The check for the end catches a reader that stops early, since over a connection
// the rest would be taken for the next request.
void read_roles(const std::string& bytes) {
  std::string copy = bytes;
  AlStream* in = sopenFixedByteArray(copy.data(), static_cast<int32_t>(copy.size()), "r");
  ASSERT_NE(in, nullptr);
  dbs_read_roles(in);
  EXPECT_EQ(sgetc(in), -1) << "request read to its end";
  sclose(in);
}

TEST_F(Tables, Permissions) {
  dbs_set_user_type('U');
  read_roles(permission({}));
  EXPECT_EQ(dbs_action_allowed("tabrow", nullptr, 21, 0, 0), -1);
  EXPECT_EQ(dbs_errno, 208);
  struct Case {
    const char* what;
    std::vector<Role> roles;
    const char* table;
    // The level needed depends on the code: in these cases 16 allows 21, 8 allows 22 and 2 is
    // enough for 25 but not for 21. When the logical and the physical company differ, both need a
    // grant, though two roles may share the task.
    int code, logical, physical;
    bool row;
    int allowed;
  } cases[] = {
      {"roles are tried in turn", {{"r1", {{{"tabrow:*", 16, ""}}}}, {"r2", {{{"tabrow:000", 2, ""}}}}}, "tabrow", 21, 0, 0,
       false, 0},
      {"the more specific key decides a role", {{"r1", {{{"tabrow:000", 2, ""}}, {{"tabrow:*", 16, ""}}}}}, "tabrow", 21,
       0, 0, false, -1},
      {"two-character key", {{"r1", {{{"ta:*", 8, ""}}}}}, "tabzzz", 22, 0, 0, false, 0},
      {"two-character key, other table", {{"r1", {{{"ta:*", 8, ""}}}}}, "tbzzz", 22, 0, 0, false, -1},
      {"conditional entry without a row", {{"r1", {{{"tabrow:*c", 16, "k > 0"}}}}}, "tabrow", 5, 0, 0, false, -1},
      {"both companies must be granted", {{"r1", {{{"tabrow:001", 16, ""}}}}}, "tabrow", 21, 1, 2, false, -1},
      {"both companies, by two roles", {{"r1", {{{"tabrow:001", 16, ""}}}}, {"r2", {{{"*:002", 16, ""}}}}}, "tabrow", 21,
       1, 2, false, 0},
      {"read needs level 2", {{"r1", {{{"*:*", 2, ""}}}}}, "tabrow", 25, 0, 0, false, 0},
      {"unknown code", {{"r1", {{{"*:*", 16, ""}}}}}, "tabrow", 30, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    read_roles(permission(c.roles));
    EXPECT_EQ(dbs_action_allowed(c.table, nullptr, c.code, c.logical, c.physical), c.allowed);
  }
  dbs_set_user_type('S');
  read_roles(permission({}));
  DbsCursor* cur = cursor();
  // A user of type S passes without any role, where type U was refused with 208 above.
  EXPECT_EQ(dbs_check_permission(cur, 21, nullptr), 0);
}

TEST_F(Tables, PermissionConditionsOnTheRow) {
  dbs_set_user_type('U');
  read_roles(permission({{"r1",
                          {{{"tabrow:*c", 16, "K > 5 AND name = \"seven\""}, {"tabrow:*c", 2, "k > 0 or Name = \"x\""}}}},
                         {"broken", {{{"tabrow:*", 16, "k > > ("}}}}}));
  // The bad condition is reported when the roles are read, and its entry grants nothing
  // afterwards: the last check below would pass if it did.
  EXPECT_NE(new_log().find("Syntax error Role : tabrow:* : [k > > (]"), std::string::npos) << new_log();
  DbsCursor* c = cursor();
  unsigned char row[20] = {0, 0, 0, 7, 's', 'e', 'v', 'e', 'n', ' ', ' ', ' '};
  // The key is 7 and the name "seven", so the first condition holds and gives level 16. Column
  // names in conditions match in either case, as K and Name show.
  EXPECT_EQ(dbs_check_permission(c, 21, row), 0);
  row[3] = 3;
  EXPECT_EQ(dbs_check_permission(c, 21, row), -1);  // only level 2 now
  EXPECT_EQ(dbs_check_permission(c, 25, row), 0);
  // With key 0 neither condition holds, so even reading is refused.
  row[3] = 0;
  EXPECT_EQ(dbs_check_permission(c, 25, row), -1);
}

// The dictionary case table over a named pipe to the memdrv program.
TEST(DictWire, CaseTable) {
  dbstest::Link link("mem_p");
  ASSERT_TRUE(link.ok());
  // The table runs in a separate program with its own server, so nothing set up in this process
  // counts. The result lists the mismatches; an empty text means there were none.
  EXPECT_EQ(dbstest::run_table(link, dbstest::encode("dict")), "");
}

// Roles over the wire: the memdrv program checks permissions for a user
// of type U.
TEST(DictWire, Permissions) {
  // Set before the link is opened, because the child process takes its environment when it starts.
  ksetest::ScopedEnv env("MEMDBMS", "usertype=U");
  dbstest::Link link("mem_p");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, dbstest::encode("perm")), "");
}

// Mutated DD_INFO_TABLE requests (bytes flipped, inserted, dropped) are read
// and built in this process: a bad one fails with a code, none crashes or
// leaves the sanitizers anything to report. DBS_FUZZ_SECONDS stretches the
// run (a manual minute).
TEST_F(Dict, MutatedDictionariesNeverCrash) {
  std::vector<std::string> requests;
  for (const dbstest::Exchange& e : dbstest::encode("dict"))
    if (!e.request.empty() && e.request[0] == DD_INFO_TABLE) requests.push_back(e.request.substr(1));
  ASSERT_FALSE(requests.empty());
  const char* setting = std::getenv("DBS_FUZZ_SECONDS");
  const double seconds = setting ? std::atof(setting) : 1.0;
  // The fixed seed makes the sequence of mutations the same in each run; only how far it gets
  // depends on the time.
  std::mt19937 random(38);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int runs = 0, built = 0;
  // The first condition grants one round even when the time is set to 0.
  while (runs == 0 || std::chrono::steady_clock::now() < end) {
    std::string request = requests[random() % requests.size()];
    dbstest::mutate(request, random, 4);
    // The session id stays valid so that the build runs.
    const std::string id = dbstest::be32(session_->id);
    // A request cut down to under 4 bytes has no complete id and is read as it is.
    if (request.size() >= 4) request.replace(0, 4, id);
    AlStream* in = sopenFixedByteArray(request.data(), static_cast<int32_t>(request.size()), "r");
    ASSERT_NE(in, nullptr);
    DbsDdMessage m{};
    dbs_errno = 0;
    if (dbs_read_ddinfo(in, &m) == 0 && dbs_errno == 0) {
      static_server.max_columns = 500;
      // A null result is as good as a dictionary here: the test asks only that reading and
      // building return. What was built stays in the cache until TearDown, so later mutants meet
      // the tables of earlier ones.
      if (build(m)) ++built;
    }
    sclose(in);
    ++runs;
  }
  std::printf("%d mutated dictionaries, %d built\n", runs, built);
}

}  // namespace
