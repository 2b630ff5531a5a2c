// The driver's own queries through their entry points, over memdbms rows:
// the cached key query and its reads (journal), take and release, the
// copy of fetched values by state, re-execution, the scratch layout of the
// bound key values, failures that must reach the caller, bad ids, and
// open-to-close cycles that leave nothing behind.
#include <cstring>

#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "db/lib/qp/query/qp_query_int.h"

namespace {

using qstest::Col;
using qstest::Idx;
using qstest::QsTest;

// tabk: (a, b, c, v); index 1 on v, index 2 on (a, b, c) with duplicates.
class Cached : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    dd_ = table("tabk", {{"a", 3, 4}, {"b", 3, 4}, {"c", 3, 4}, {"v", 6, 4}}, {{1, 0, {3}}, {2, 1, {0, 1, 2}}},
                {{1, 1, 1, "r1"}, {1, 2, 1, "r2"}, {1, 2, 2, "r3"}, {1, 2, 3, "r4"}, {1, 3, 0, "r5"}, {2, 2, 0, "r6"}});
    tab_ = session_table("tabk");
    keys_[0] = dbs_dict_find_column(dd_, "a");
    keys_[1] = dbs_dict_find_column(dd_, "b");
  }
  int32_t open(int mode = 0) {
    int32_t qid = 0;
    EXPECT_EQ(qs_open_cached_query(&qid, 77, dd_, keys_, nullptr, tab_, 0, &scratch_, mode), 0);
    return qid;
  }
  // Binds (a, b), executes and fetches every v.
  std::vector<std::string> rows(int32_t qid, int32_t a, int32_t b) {
    unsigned char values[8];
    qp_put_be32(values, a);
    qp_put_be32(values + 4, b);
    EXPECT_EQ(qs_bind_values(qid, keys_, values, 2, scratch_), 0);
    EXPECT_EQ(qs_exec_query(qid, 0), 0) << dbs_errno;
    std::vector<std::string> out;
    unsigned char dst[8];
    while (qs_fetch_row(qid, dst) == 0) out.emplace_back(reinterpret_cast<char*>(dst), 2);
    EXPECT_EQ(dbs_errno, 110);
    dbs_errno = 0;
    return out;
  }
  static void qp_put_be32(unsigned char* p, int32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * k));
  }

  dbs_dd* dd_ = nullptr;
  DbsTable* tab_ = nullptr;
  dbs_column* keys_[3] = {};
  void* scratch_ = nullptr;
};

TEST_F(Cached, KeyPrefixReadsGreaterEqualThenNextAndStopsAtTheFirstOtherRow) {
  const int32_t qid = open();
  ASSERT_GT(qid, 0);
  mark_journal();
  EXPECT_EQ(rows(qid, 1, 2), (std::vector<std::string>{"r2", "r3", "r4"}));
  // db_ge at (1, 2, smallest c), db_next while (a, b) holds, and the row
  // (1, 3) ends the search without another read
  EXPECT_EQ(reads(), (std::vector<int>{11, 5, 5, 5}));
  // the search runs on index 2
  bool ordered = false;
  for (const std::string& l : journal()) ordered = ordered || (l.find("exec_table") == 0 && l.substr(l.size() - 4) == " 3 2");
  EXPECT_TRUE(ordered);
  // again with other values: the query is reset, bound again and run
  ASSERT_EQ(qs_reset_query(qid), 0);
  EXPECT_EQ(rows(qid, 2, 2), (std::vector<std::string>{"r6"}));
  ASSERT_EQ(qs_reset_query(qid), 0);
  EXPECT_EQ(rows(qid, 3, 1), (std::vector<std::string>{}));
}

TEST_F(Cached, TakeAndReleaseOfTheCachedQuery) {
  const int32_t qid = open();
  void* scratch = nullptr;
  // the opening caller still holds it
  EXPECT_EQ(qs_cache_take(tab_, 77, &scratch), 0);
  qs_cache_release(tab_, qid);
  EXPECT_EQ(qs_cache_take(tab_, 77, &scratch), qid);
  EXPECT_EQ(scratch, scratch_);
  EXPECT_EQ(qs_cache_take(tab_, 77, &scratch), 0);
  EXPECT_EQ(qs_cache_take(tab_, 78, &scratch), 0);  // another key
  qs_cache_release(tab_, 999);                      // nothing matches: nothing happens
  EXPECT_EQ(qs_cache_take(tab_, 77, &scratch), 0);
}

TEST_F(Cached, ExecutingAfterTheEndStartsAgainFromTheFirstRow) {
  const int32_t qid = open();
  EXPECT_EQ(rows(qid, 1, 2).size(), 3u);
  ASSERT_EQ(qp_current_query->state, 6);
  // executing in state 6 resets and opens again: the same rows
  ASSERT_EQ(qs_exec_query(qid, 0), 0);
  unsigned char dst[8];
  ASSERT_EQ(qs_fetch_row(qid, dst), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 2), "r2");
  // the plan is not made again
  EXPECT_EQ(qp_current_query->state, 5);
}

// The fetch copies a value of state 3, zeroes states 1, 4 and 5, and leaves
// the caller's bytes for state 2.
TEST_F(Cached, FetchCopiesByValueState) {
  struct Case {
    int state;
    const char* expected;
  };
  const Case cases[] = {{3, "r2.."}, {2, "xxxx"}, {1, "@@@@"}, {4, "@@@@"}, {5, "@@@@"}};
  for (const Case& c : cases) {
    static int forced;
    forced = c.state;
    qp_replace_search_step_for_test([](void* s) {
      const int r = srch_next_row(static_cast<srch_oper*>(s));
      if (r == 0 && forced != 3) qp_current_query->main_block->out_cols[0]->bind->state = forced;
      return r;
    });
    const int32_t qid = open();
    unsigned char values[8];
    qp_put_be32(values, 1);
    qp_put_be32(values + 4, 2);
    ASSERT_EQ(qs_bind_values(qid, keys_, values, 2, scratch_), 0);
    ASSERT_EQ(qs_exec_query(qid, 0), 0);
    unsigned char dst[5] = "xxxx";
    ASSERT_EQ(qs_fetch_row(qid, dst), 0) << c.state;
    std::string got(reinterpret_cast<char*>(dst), 4);
    for (char& ch : got) ch = ch == '\0' ? '@' : (ch == ' ' ? '.' : ch);
    EXPECT_EQ(got, c.expected) << "state " << c.state;
    qp_replace_search_step_for_test(nullptr);
    EXPECT_EQ(qs_close_query(qid), 0);
    qs_close_table_queries(tab_);
  }
}

TEST_F(Cached, ModeOneDeliversTheFirstColumnOfIndexOne) {
  dbs_dd* two = table("tabm", {{"a", 3, 4}, {"b", 6, 3}}, {{1, 0, {0, 1}}}, {{5, "xyz"}, {6, "abc"}});
  DbsTable* tab = session_table("tabm");
  for (int mode : {0, 1}) {
    int32_t qid = 0;
    ASSERT_EQ(qs_open_query(&qid, tab, 0, mode), 0);
    ASSERT_EQ(qs_exec_query(qid, 0), 0);
    unsigned char dst[16];
    std::memset(dst, '#', sizeof dst);
    ASSERT_EQ(qs_fetch_row(qid, dst), 0);
    EXPECT_EQ(qstest::QsTest::get(dst, &two->columns[0]), "5");
    // mode 1: one column, the bytes after it untouched
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 4), 3), mode == 1 ? "###" : "xyz") << mode;
    EXPECT_EQ(qp_current_query->n_out, mode == 1 ? 1 : 2);
    EXPECT_EQ(qs_close_query(qid), 0);
  }
}

// Float and string key values in the scratch buffer: a real takes 16 bytes
// at a multiple of 8, a text its size and a NUL.
TEST_F(QsTest, ScratchLayoutOfBoundKeyValues) {
  dbs_dd* dd = table("tabf", {{"f", 5, 8}, {"s", 6, 6}, {"k", 3, 4}}, {{1, 0, {0, 1}}, {2, 0, {1, 0}}});
  DbsTable* tab = session_table("tabf");
  dbs_column* f = dbs_dict_find_column(dd, "f");
  dbs_column* s = dbs_dict_find_column(dd, "s");
  struct Case {
    std::vector<dbs_column*> keys;
    int float_at, text_at;
  };
  for (const Case& c : {Case{{f, s}, 0, 16}, Case{{s, f}, 8, 0}}) {
    std::vector<dbs_column*> keys = c.keys;
    keys.push_back(nullptr);
    int32_t qid = 0;
    void* scratch = nullptr;
    ASSERT_EQ(qs_open_cached_query(&qid, 1, dd, keys.data(), nullptr, tab, 0, &scratch, 0), 0);
    unsigned char values[14];
    unsigned char* at = values;
    for (dbs_column* k : c.keys) {
      if (k == f) {
        double_in(2.5, at);
        at += 8;
      } else {
        std::memcpy(at, "abcdef", 6);
        at += 6;
      }
    }
    ASSERT_EQ(qs_bind_values(qid, keys.data(), values, 2, scratch), 0);
    QsQuery* q = qp_current_query;
    auto* base = static_cast<unsigned char*>(scratch);
    for (int i = 0; i < 2; ++i) {
      _qp_operand* v = static_cast<qp_bindvar*>(q->binds[i]->value.ptr)->value;
      if (c.keys[i] == f) {
        ASSERT_EQ(v->kind, QpDouble);
        EXPECT_EQ(static_cast<unsigned char*>(v->value.ptr), base + c.float_at);
        EXPECT_EQ(static_cast<qp_real*>(v->value.ptr)->value, 2.5);
      } else {
        ASSERT_EQ(v->kind, QpString);
        EXPECT_EQ(static_cast<unsigned char*>(v->value.ptr), base + c.text_at);
        EXPECT_STREQ(static_cast<char*>(v->value.ptr), "abcdef");
      }
    }
    EXPECT_EQ(qs_close_query(qid), 0);
    qs_close_table_queries(tab);
  }
}

// Failures reach the caller: a query that failed planning answers -1 again
// with its error; a company switch without a dictionary answers -1.
TEST_F(Cached, FailedQueriesReportTheirErrorOnEveryExecution) {
  const int32_t qid = open();
  // a sub-query block that is neither scalar, set nor EXISTS: an internal
  // error of the result setup
  qp_current_query->main_block->flags |= 0x02;
  EXPECT_EQ(qs_exec_query(qid, 0), -1);
  EXPECT_EQ(qp_current_query->state, 22);
  const int32_t first = dbs_errno;
  EXPECT_NE(first, 0);
  dbs_errno = 0;
  EXPECT_EQ(qs_exec_query(qid, 0), -1);  // not 0: a fetch would read "no rows"
  EXPECT_EQ(dbs_errno, first);
  unsigned char dst[8];
  EXPECT_EQ(qs_fetch_row(qid, dst), -1);
}

TEST_F(Cached, CompanySwitchWithoutDictionaryFails) {
  const int32_t qid = open();
  EXPECT_EQ(rows(qid, 1, 2).size(), 3u);
  dbs_errno = 0;
  // no dictionary of tabk for company 1000
  EXPECT_EQ(qs_exec_query(qid, 1000), -1);
  EXPECT_NE(dbs_errno, 0);
  EXPECT_EQ(qp_current_query->state, 20);
  EXPECT_NE(std::string(qp_current_query->q_errtext).find("No DD for 'tabk1000' found."), std::string::npos);
}

TEST_F(Cached, UnknownAndStaleIdsTouchNothing) {
  const int32_t qid = open();
  dbs_errno = 0;
  unsigned char dst[8];
  for (int32_t bad : {0, -3, 99999, session_->id}) {
    EXPECT_EQ(qs_exec_query(bad, 0), -1) << bad;
    EXPECT_EQ(qs_fetch_row(bad, dst), -1) << bad;
    EXPECT_EQ(qs_reset_query(bad), -1) << bad;
    EXPECT_EQ(qs_bind_values(bad, keys_, dst, 1, scratch_), -1) << bad;
    EXPECT_EQ(qs_close_query(bad), -1) << bad;
    EXPECT_EQ(dbs_errno, 0) << bad;
  }
  EXPECT_EQ(qs_close_query(qid), 0);
  EXPECT_EQ(qs_exec_query(qid, 0), -1);  // stale
  EXPECT_EQ(qs_close_query(qid), -1);
  EXPECT_EQ(dbs_errno, 0);
}

// An update query the DBMS does not carry out is freed by its close.
TEST_F(Cached, ClosingAnUpdateQueryFreesIt) {
  const int32_t qid = open();
  qp_current_query->main_block->flags |= 0x10000;
  qp_current_query->state = 5;
  EXPECT_EQ(qs_close_query(qid), 0);
  EXPECT_EQ(qs_exec_query(qid, 0), -1);  // gone
}

// Session close closes the cached queries of its tables.
TEST_F(Cached, SessionCloseClosesCachedQueries) {
  const int32_t qid = open();
  EXPECT_EQ(rows(qid, 1, 2).size(), 3u);
  dbs_free_session_tables(session_);
  EXPECT_EQ(qs_exec_query(qid, 0), -1);
}

TEST_F(Cached, ManyCyclesLeaveNothingBehind) {
  const int32_t first = open();
  qs_close_table_queries(tab_);
  for (int i = 0; i < 10000; ++i) {
    int32_t qid = 0;
    ASSERT_EQ(qs_open_query(&qid, tab_, 0, 0), 0);
    ASSERT_EQ(qid, first);  // the id comes back each time
    ASSERT_EQ(qs_exec_query(qid, 0), 0);
    unsigned char dst[8];
    ASSERT_EQ(qs_fetch_row(qid, dst), 0);
    ASSERT_EQ(qs_close_query(qid), 0);
  }
}

}  // namespace
