// The base library's SQL access, the VRC paths and package combinations,
// and the label search, against a small SQL engine behind the function
// table: it keeps its tables in memory, answers exactly the statements of
// the label modules, delivers values through the installed value copy and
// records what it executes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_db.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/al_sql.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/labels/test/labels_peer.h"
#include "test/peers/labels/labels_db_draw.h"

namespace lts_db_test {

namespace {

// One cell of a result row. The flag text tells fetch which member counts: s goes out as
// characters with type code 6, n as four big-endian bytes with type code 3. The other member stays
// empty or 0.
struct Value {
  bool text;
  std::string s;
  int32_t n;
};
using Row = std::map<std::string, Value>;
Value T(const std::string& s) { return {true, s, 0}; }
Value N(int32_t n) { return {false, "", n}; }

// One row of the label table. The search compares clab with the bound code after trimming the
// latter, so clab is stored without trailing blanks. vers, rele and cust are stored trimmed too
// and padded to 4, 2 and 4 characters when a row is built.
struct Label140 {
  std::string clan, cpac;
  int32_t cont;
  std::string clab;
  int32_t lhgt, leng;
  std::string vers, rele, cust, desc;
  int32_t expi;
};

// Fills with blanks up to n characters, but also cuts a longer string to n, so that the result has
// exactly the column width: pad("6.1", 4) gives "6.1 ".
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string trim(std::string s) {
  // For a string of blanks alone find_last_not_of gives npos; npos + 1 wraps to 0 and the whole
  // string is erased, which is the wanted empty result.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The engine's whole state: the tables a test fills, the parsed statements, the installed
// callbacks and the trace. The function table holds plain function pointers that cannot carry an
// object, so its functions find the engine through current.
struct FakeSql {
  struct Statement {
    std::string text;
    // Points at descriptors that belong to the module under test. They must still exist at each
    // fetch, which writes through them.
    std::map<std::string, AlSqlValue*> sel;
    // A where-variable's value as it was bound (the engine takes it then).
    struct Where {
      int type, length;
      std::string text;
      int32_t number;
    };
    std::map<std::string, Where> wh;
    // The result of the latest exec. next is the index of the row to deliver; once it reaches the
    // size, fetch reports the end.
    std::vector<Row> rows;
    size_t next = 0;
  };
  // Held by pointer because parse hands out the address of a Statement as its handle, and that
  // address must stay valid while the vector grows.
  std::vector<std::unique_ptr<Statement>> statements;
  // The installed function by kind. Reading a kind that was not installed yields null, which is
  // what the tests expect after the layer has put its callbacks back.
  std::map<int, AlSqlCallback> callbacks;
  std::vector<std::string> trace;  // tables of the statements executed
  // Counts the calls of start_session, so a test can tell a kept session from a new one.
  int sessions = 0;

  // Tables.
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> xqaad121;
  // Either empty, which makes the query give no row, or exactly three entries, since exec reads
  // indexes 0 to 2.
  std::vector<std::string> xqadv002;  // vers, rele, cust
  // (cpac, vers, rele, cust) -> path of (vers, rele, cust), itself first
  std::map<std::string, std::vector<std::string>> xqadv111;
  int32_t tdep_extra = 0;  // added to tdep (a depth above the arrays)
  std::vector<Label140> xqadv140;

  static FakeSql* current;

  std::string where_text(Statement& s, const std::string& name) {
    // at() throws when the variable was not bound, so a statement executed with a missing binding
    // fails the test instead of matching nothing.
    return s.wh.at(name).text;
  }
  int32_t where_long(Statement& s, const std::string& name) {
    return s.wh.at(name).number;
  }
  // Builds the 12 character key of the path table from widths 2, 4, 2 and 4: ("tt", "6.1", "a",
  // "") gives "tt6.1 a     ". exec joins the bound values without padding them, so a path is found
  // when the module binds them in these full widths.
  static std::string key111(const std::string& p, const std::string& v, const std::string& r, const std::string& c) {
    return pad(p, 2) + pad(v, 4) + pad(r, 2) + pad(c, 4);
  }

  // Runs a statement by the table named in its text and rebuilds its rows from the start, so one
  // parsed statement can be bound and executed again. The text is matched only in part here;
  // TearDown compares it in full. Finding no row is still success, 0.
  int exec(Statement& s) {
    s.rows.clear();
    s.next = 0;
    const std::string& t = s.text;
    if (t.find("from xqaad121") != std::string::npos) {
      trace.push_back("xqaad121");
      // The bound value may carry trailing blanks, while the table holds the bare name.
      std::string pacc = trim(where_text(s, "pacc"));
      for (auto& [pa, cp, v, r, c] : xqaad121)
        if (pa == pacc) s.rows.push_back({{"cpac", T(cp)}, {"vers", T(v)}, {"rele", T(r)}, {"cust", T(c)}});
    } else if (t.find("from xqadv002") != std::string::npos) {
      trace.push_back("xqadv002");
      if (!xqadv002.empty())
        s.rows.push_back({{"vers", T(xqadv002[0])}, {"rele", T(xqadv002[1])}, {"cust", T(xqadv002[2])}});
    } else if (t.find("from xqadv111") != std::string::npos) {
      trace.push_back("xqadv111");
      std::string key = where_text(s, "cpac") + where_text(s, "vers") + where_text(s, "rele") + where_text(s, "cust");
      auto it = xqadv111.find(key);
      if (it != xqadv111.end()) {
        std::string v, r, c;
        // Turns the list of 10 character VRCs into three parallel column strings, one slice per
        // level. The path "6.1 a     ", "6.0 a     " gives tver "6.1 6.0 ", trel "a a " and tcus
        // of eight blanks, with a depth of 2.
        for (const std::string& e : it->second) v += e.substr(0, 4), r += e.substr(4, 2), c += e.substr(6, 4);
        // The depth is the number of levels plus tdep_extra, so a test can announce more levels
        // than the three strings hold.
        s.rows.push_back({{"tdep", N(static_cast<int32_t>(it->second.size()) + tdep_extra)},
                          {"tver", T(v)},
                          {"trel", T(r)},
                          {"tcus", T(c)}});
      }
    } else if (t.find("from xqadv140") != std::string::npos) {
      bool ranged = t.find("inrange") != std::string::npos;
      trace.push_back(ranged ? "xqadv140 ranged" : "xqadv140 exact");
      // The language and package are compared exactly as bound, blanks included; the code is
      // compared without its trailing blanks.
      std::string clan = where_text(s, "clan"), cpac = where_text(s, "cpac"), clab = trim(where_text(s, "clab"));
      int32_t cont = where_long(s, "cont");
      std::vector<const Label140*> hits;
      for (const Label140& l : xqadv140) {
        if (l.clan != clan || l.cpac != cpac || l.cont != cont || l.clab != clab) continue;
        // With heights 1 to 2 and lengths 1 to 20, a row of height 1 and length 25 is dropped,
        // although the pair (1, 25) sorts between (1, 1) and (2, 20).
        if (ranged) {
          // INRANGE bounds each element on its own: heights and lengths.
          if (l.lhgt < where_long(s, "minh") || l.lhgt > where_long(s, "maxh") || l.leng < where_long(s, "minl") ||
              l.leng > where_long(s, "maxl"))
            continue;
        }
        hits.push_back(&l);
      }
      // Carries out the descending order that the ranged statement asks for. The sort is stable,
      // so rows of equal height and length keep the order in which the test added them. The exact
      // statement names no order and its hits stay in table order.
      if (ranged)
        std::stable_sort(hits.begin(), hits.end(), [](const Label140* a, const Label140* b) {
          return std::make_pair(a->lhgt, a->leng) > std::make_pair(b->lhgt, b->leng);
        });
      for (const Label140* l : hits)
        s.rows.push_back({{"clan", T(l->clan)},
                          {"cpac", T(l->cpac)},
                          {"cont", N(l->cont)},
                          {"clab", T(l->clab)},
                          {"lhgt", N(l->lhgt)},
                          {"leng", N(l->leng)},
                          {"vers", T(pad(l->vers, 4))},
                          {"rele", T(pad(l->rele, 2))},
                          {"cust", T(pad(l->cust, 4))},
                          {"desc", T(l->desc)},
                          {"expi", N(l->expi)}});
    } else {
      // A statement on another table is an error and leaves no entry in the trace.
      return -1;
    }
    return 0;
  }

  // Delivers the next row into the bound variables, or gives 100 when no row is left. The values
  // go through the callback the layer installed, so its conversion is tested along with the
  // search.
  int fetch(Statement& s) {
    if (s.next >= s.rows.size()) return 100;
    const Row& row = s.rows[s.next++];
    // Looked up at each fetch, since the layer installs its callbacks on opening and puts the
    // earlier ones back on closing.
    auto copy = reinterpret_cast<AlSqlValueCopy>(callbacks[AL_SQL_FUNC_VALUE_COPY]);
    int counts[3] = {1, 0, 0};
    for (auto& [name, d] : s.sel) {
      auto it = row.find(name);
      // A bound item without a column in the row leaves its variable as it was. Without an
      // installed copy function the row is used up and nothing is written.
      if (it == row.end() || !copy) continue;
      if (it->second.text) {
        copy(d, const_cast<char*>(it->second.s.data()), 6, static_cast<int>(it->second.s.size()), counts);
      } else {
        unsigned char b[4];
        // Shifting an unsigned value gives the same bytes on any machine and for negative numbers:
        // 258 becomes 00 00 01 02 and -2 becomes FF FF FF FE.
        uint32_t v = static_cast<uint32_t>(it->second.n);
        b[0] = static_cast<unsigned char>(v >> 24), b[1] = static_cast<unsigned char>(v >> 16);
        b[2] = static_cast<unsigned char>(v >> 8), b[3] = static_cast<unsigned char>(v);
        copy(d, b, 3, 4, counts);
      }
    }
    return 0;
  }

  static AlSqlFunctions table() {
    AlSqlFunctions f;
    f.start_session = [](int32_t, const char* name) -> void* {
      ++current->sessions;
      // The session is given for this one name; another name gets null, though its call is counted
      // all the same.
      return std::strcmp(name, "main(al_sql)") == 0 ? current : nullptr;
    };
    f.parse = [](const char* text, void*, int) -> void* {
      // Each parse makes a new statement, kept until the fixture ends so that TearDown can look at
      // its text.
      current->statements.push_back(std::make_unique<Statement>());
      current->statements.back()->text = text;
      return current->statements.back().get();
    };
    f.sel_bind = [](void* s, const char* item, void* d) {
      // Stores the descriptor's address, not its content; binding the same item again replaces it.
      static_cast<Statement*>(s)->sel[item] = static_cast<AlSqlValue*>(d);
      return 0;
    };
    f.wh_bind = [](void* s, const char* name, int type, int length, const void* value) {
      Statement::Where w{type, length, "", 0};
      // Text comes as a pointer to a character pointer with an explicit length, so no terminator
      // is needed and blanks are kept; other types come as a pointer to a long. The value is read
      // now, so a module that changes its variable later must bind again before the next exec.
      if (type == AL_SQL_TEXT)
        w.text.assign(*static_cast<const char* const*>(value), static_cast<size_t>(length));
      else
        w.number = static_cast<int32_t>(*static_cast<const long*>(value));
      static_cast<Statement*>(s)->wh[name] = w;
      return 0;
    };
    f.exec = [](void* s) { return current->exec(*static_cast<Statement*>(s)); };
    f.fetch = [](void* s) { return current->fetch(*static_cast<Statement*>(s)); };
    f.brk = [](void* s) {
      // Moves past the last row, so the next fetch gives 100 until the statement is executed
      // again.
      static_cast<Statement*>(s)->next = static_cast<Statement*>(s)->rows.size();
      return 0;
    };
    // Does not drop the statement, whose text is still compared in TearDown.
    f.close = [](void*) { return 0; };
    f.init_func = [](int kind, AlSqlCallback fn) {
      // The earlier callback is returned because the layer needs it to put things back at its last
      // close.
      AlSqlCallback before = current->callbacks[kind];
      current->callbacks[kind] = fn;
      return before;
    };
    return f;
  }
};
FakeSql* FakeSql::current = nullptr;

// Runs the modules against a fresh engine for each test. The modules keep state for the whole
// process, so it is dropped before and after a test; otherwise a kept path or session would change
// the number of statements and sessions that the tests count.
class LabelDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSql::current = &sql;
    AlSqlFunctions f = FakeSql::table();
    al_sql_set_functions(&f);
    al_sql_forget();
    unsetenv("PACKAGE_COMB");
    al_pvrc_forget();
    al_lts_db_forget();
  }
  void TearDown() override {
    // Every statement the modules parsed is one of theirs, byte for byte.
    const std::string known[] = {
        "select cpac:cpac, vers:vers, rele:rele, cust:cust from xqaad121 where xqaad121.pacc = :pacc ",
        "select vers:vers, rele:rele, cust:cust from xqadv002 as set with 1 rows ",
        "select tdep:tdep, tver:tver, trel:trel, tcus:tcus from xqadv111 where xqadv111._index1 = {:cpac, :vers, "
        ":rele, :cust} ",
        "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, cust:cust, "
        "xqadv140.desc:desc, expi:expi from xqadv140 where xqadv140._index4 = {:clan, :cpac, :cont, :clab} ",
        "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, cust:cust, "
        "xqadv140.desc:desc, expi:expi from xqadv140 where xqadv140._index4 inrange {:clan, :cpac, :cont, :clab, "
        ":minh, :minl} and {:clan, :cpac, :cont, :clab, :maxh, :maxl} order by xqadv140._index4 desc",
    };
    // This is where a wrong column list, order or blank in a statement shows, since exec looks for
    // the table name and the word inrange alone.
    for (const auto& st : sql.statements)
      EXPECT_NE(std::find(std::begin(known), std::end(known), st->text), std::end(known)) << st->text;
    al_pvrc_forget();
    al_lts_db_forget();
    // The engine is a member of the fixture and ends with it, so the modules must not keep a
    // function table that leads to it.
    al_sql_set_functions(nullptr);
    unsetenv("PACKAGE_COMB");
  }
  // The names are those exec puts in the trace, so the two label searches are counted apart, as
  // "xqadv140 ranged" and "xqadv140 exact".
  int count(const std::string& table) const {
    return static_cast<int>(std::count(sql.trace.begin(), sql.trace.end(), table));
  }
  FakeSql sql;
};

std::string node_text(const VrcPathNode* n) {
  // The parts are taken by width with their blanks, which gives the same 10 character form as the
  // entries of the path table.
  return std::string(n->version, 4) + std::string(n->release, 2) + std::string(n->customer, 4);
}

TEST_F(LabelDatabase, PathsShareTheirAncestorsAndAreAskedOnce) {
  sql.xqadv111[FakeSql::key111("tt", "6.2", "a", "")] = {"6.2 a     ", "6.0 a     ", "5.0 a     "};
  sql.xqadv111[FakeSql::key111("tt", "6.1", "a", "")] = {"6.1 a     ", "6.0 a     ", "5.0 a     "};
  VrcPathNode* a = GetVRCPath("tt", "6.2", "a", "");
  VrcPathNode* b = GetVRCPath("tt", "6.1", "a", "");
  EXPECT_EQ(count("xqadv111"), 2);
  ASSERT_TRUE(a->next && b->next);
  // One node can serve both paths because levels count from the far end: 6.0 has level 2 and 5.0
  // level 1, whichever path leads there.
  EXPECT_EQ(a->next, b->next);  // the common ancestor is one node
  EXPECT_EQ(node_text(a->next), "6.0 a     ");
  EXPECT_EQ(GetVRCPath("tt", "6.0", "a", ""), a->next);  // cached: no query
  EXPECT_EQ(GetVRCPath("tt", "6.2", "a", ""), a);
  EXPECT_EQ(count("xqadv111"), 2);
  // A level counts the nodes to the end of the path.
  for (VrcPathNode* n : {a, b})
    for (int level = 3; n; n = n->next, --level) EXPECT_EQ(n->level, level);
  // A VRC the database does not know is a path of itself alone.
  VrcPathNode* alone = GetVRCPath("tt", "9.9", "z", "cust");
  EXPECT_EQ(alone->next, nullptr);
  EXPECT_EQ(alone->level, 1);
  EXPECT_EQ(node_text(alone), "9.9 z cust");
}

TEST_F(LabelDatabase, APathDeeperThanItsArraysIsCut) {
  std::vector<std::string> path;
  for (int i = 0; i < VRC_PATH_MAX; ++i) path.push_back(pad(std::to_string(i), 4) + "r cccc");
  // A path begins with the VRC that was asked for, so entry 0 must match the key below; the others
  // are a number padded to 4 plus "r cccc", 10 characters each.
  path[0] = "deepr cccc";
  sql.xqadv111[FakeSql::key111("tt", "deep", "r", "cccc")] = path;
  // The row now announces 1000 levels more than its strings hold. Following that depth would read
  // past the arrays, so the path has to end at VRC_PATH_MAX.
  sql.tdep_extra = 1000;
  VrcPathNode* n = GetVRCPath("tt", "deep", "r", "cccc");
  int length = 0;
  for (; n; n = n->next) ++length;
  EXPECT_EQ(length, VRC_PATH_MAX);
}

TEST_F(LabelDatabase, PackageCombinations) {
  // Without PACKAGE_COMB no statement runs and every package gives null.
  EXPECT_EQ(get_vrc_path("tt"), nullptr);
  EXPECT_TRUE(sql.trace.empty());
  EXPECT_EQ(sql.sessions, 0);
  // Drops what the module kept from the call without PACKAGE_COMB, so the next call starts from
  // the new environment.
  al_pvrc_forget();
  setenv("PACKAGE_COMB", "comb1", 1);
  sql.xqaad121 = {{"comb1", "tt", "6.1", "a", ""}, {"comb1", "uu", "2.0", "b", "KK"}, {"comb2", "vv", "1.0", "c", ""}};
  sql.xqadv111[FakeSql::key111("tt", "6.1", "a", "")] = {"6.1 a     ", "6.0 a     "};
  sql.xqadv002 = {"7.0", "x", ""};
  // The text form joins the VRCs with colons, nearest first, and leaves out padding and an empty
  // customer. The package uu below has no row in the path table, so its path is its own VRC alone.
  EXPECT_STREQ(get_vrc_path("tt"), "6.1 a:6.0 a");
  EXPECT_STREQ(get_vrc_path("uu"), "2.0 b KK");
  EXPECT_STREQ(get_vrc_path("xq"), "7.0 x");  // the tools package's own VRC
  EXPECT_EQ(get_vrc_path("vv"), nullptr);
  EXPECT_EQ(count("xqaad121"), 1);  // built once
  EXPECT_EQ(count("xqadv002"), 1);
  // The layer's callbacks were put back.
  for (int kind : {1, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(sql.callbacks[kind], nullptr) << kind;
}

TEST_F(LabelDatabase, NestedOpeningsInstallTheCallbacksOnce) {
  // A marker whose address tells the test's own callback from the layer's. It is installed before
  // the first opening, so it is the one the layer has to keep.
  AlSqlCallback mine = reinterpret_cast<AlSqlCallback>(+[] {});
  sql.callbacks[7] = mine;
  ASSERT_EQ(al_sql_open_database(0), 0);
  AlSqlCallback layer = sql.callbacks[7];
  EXPECT_NE(layer, mine);
  // If the second opening installed the callbacks again, it would get the layer's own function as
  // the earlier one, and the marker would be lost at the last close.
  ASSERT_EQ(al_sql_open_database(0), 0);
  EXPECT_EQ(sql.callbacks[7], layer);
  al_sql_close_database();
  EXPECT_EQ(sql.callbacks[7], layer);  // still in use
  al_sql_close_database();
  EXPECT_EQ(sql.callbacks[7], mine);  // the last close puts back the kept one
  EXPECT_EQ(sql.sessions, 1);
  ASSERT_EQ(al_sql_open_database(0), 0);
  al_sql_close_database();
  EXPECT_EQ(sql.sessions, 1);  // the session is kept
  // The unsupported callbacks say so.
  ASSERT_EQ(al_sql_open_database(0), 0);
  testing::internal::CaptureStderr();
  int type = 0, length = 0;
  int r = reinterpret_cast<int (*)(void*, void*, int*, int*)>(sql.callbacks[6])(nullptr, nullptr, &type, &length);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Function FUNC_SQL_GET_EXTVAR not implemented for AL_SQL\n");
  EXPECT_EQ(r, -1);
  al_sql_close_database();
}

TEST_F(LabelDatabase, ValueCopyNeverWritesPastTheVariable) {
  char text[6];
  // The buffer is two bytes longer than the variable, so a write past its 4 bytes would overwrite
  // a '#'. The eight characters offered are cut to "abcd", without a terminator.
  memset(text, '#', sizeof text);
  AlSqlValue t{text, 1, AL_SQL_TEXT, 4};
  al_sql_copy_value(&t, "abcdefgh", 6, 8);
  EXPECT_EQ(std::string(text, 6), "abcd##");
  // The third element lies outside the 4 bytes of the variable and holds a mark that must survive,
  // although the descriptor announces four elements.
  int16_t shorts[3] = {0, 0, 0x7777};
  AlSqlValue s{shorts, 4, AL_SQL_SHORT, 4};  // four elements said, room for two
  // Four big-endian 32 bit values: 258, -2, 3 and 4. As shorts, 00 00 01 02 keeps 0x0102 and FF FF
  // FF FE keeps FFFE, again -2.
  const unsigned char longs[16] = {0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 0, 0, 0, 4};
  al_sql_copy_value(&s, longs, 3, 16);
  EXPECT_EQ(shorts[0], 0x0102);  // the low 16 bits of each value
  EXPECT_EQ(shorts[1], -2);
  EXPECT_EQ(shorts[2], 0x7777);
  int32_t longs_out[2] = {0, 0};
  AlSqlValue l{longs_out, 2, AL_SQL_LONG, 8};
  al_sql_copy_value(&l, longs, 3, 8);
  EXPECT_EQ(longs_out[0], 0x0102);
  EXPECT_EQ(longs_out[1], -2);
  unsigned char d[8];
  unsigned char portable[8];
  double_in(2.5, portable);
  AlSqlValue dv{d, 1, AL_SQL_DOUBLE, 8};
  al_sql_copy_value(&dv, portable, 5, 8);
  EXPECT_EQ(double_out(d), 2.5);
  // The lookup goes by the address of the variable: the descriptor's own buffer finds it, the
  // address of another buffer gives null.
  EXPECT_EQ(_al_sql_get_bind_instance(&dv, 1, d), &dv);
  EXPECT_EQ(_al_sql_get_bind_instance(&dv, 1, text), nullptr);
}

// One label searched in the database.
struct DbLabel {
  std::string code = "lab";
  int context = 5;
  int h = 1, w = 20, flags = 0;
  // The size of this string is the output width of the request, and the '~' filling shows which
  // bytes the search wrote.
  std::string out = std::string(30, '~');
  int32_t height = -1, length = -1;
};

// Adds a path from 6.1 a to its ancestor 6.0 a, a short way to add rows, and a search for one
// label below the level of resolve_labels.
class LabelSearch : public LabelDatabase {
 protected:
  void SetUp() override {
    LabelDatabase::SetUp();
    sql.xqadv111[FakeSql::key111("tt", "6.1", "a", "")] = {"6.1 a     ", "6.0 a     "};
  }
  // vrc must be in the 10 character form, as it is cut at positions 4 and 6. The language "2" and
  // package "tt" are those search() asks for. An expiry of 2 lets a row count, 1 does not.
  void add(int h, int l, const std::string& vrc, const std::string& desc, int expi = 2, int cont = 5,
           const std::string& code = "lab") {
    sql.xqadv140.push_back({"2", "tt", cont, code, h, l, trim(vrc.substr(0, 4)), trim(vrc.substr(4, 2)),
                            trim(vrc.substr(6)), desc, expi});
  }
  bool search(DbLabel& l) {
    LabelRequest r{};
    memcpy(r.language, "2", 2);
    memcpy(r.package, "tt", 3);
    r.count = 1;
    // The request points straight into l, so the caller reads the results there after the search.
    r.output_width = static_cast<int32_t>(l.out.size());
    r.output_texts = l.out.data();
    r.output_heights = &l.height;
    r.output_lengths = &l.length;
    r.requested_heights = &l.h;
    r.requested_lengths = &l.w;
    r.label_flags = &l.flags;
    // The database must be open before the statements are initialized and the path is looked up,
    // and it is closed again on both outcomes, so each search leaves the openings balanced.
    EXPECT_EQ(al_sql_open_database(0), 0);
    EXPECT_TRUE(al_lts_db_initialize());
    LtsDbLabel label{&r, 0, l.code.c_str(), static_cast<int32_t>(l.code.size()), l.context,
                     GetVRCPath("tt", "6.1", "a", "")};
    bool found = al_lts_db_search_label(&label);
    al_sql_close_database();
    return found;
  }
};

TEST_F(LabelSearch, RowsAreChosenByThePathAndTheirExpiry) {
  add(1, 10, "6.0 a     ", "ancestor");
  add(1, 10, "7.7 q     ", "outsider");
  DbLabel l;
  ASSERT_TRUE(search(l));
  EXPECT_EQ(l.out.substr(0, 10), "ancestor  ");
  // The nearer VRC wins.
  add(1, 10, "6.1 a     ", "own");
  ASSERT_TRUE(search(l));
  EXPECT_EQ(l.out.substr(0, 5), "own  ");
  EXPECT_EQ(l.height, 1);
  // The length is the row's own 10, not the three characters of "own"; the text is padded with
  // blanks up to it.
  EXPECT_EQ(l.length, 10);
  // A row outside the path is never used, even alone.
  sql.xqadv140.clear();
  add(1, 10, "7.7 q     ", "outsider");
  EXPECT_FALSE(search(l));
  // Expiry 1 makes its group not count.
  sql.xqadv140.clear();
  add(1, 10, "6.1 a     ", "expired", 1);
  EXPECT_FALSE(search(l));
}

TEST_F(LabelSearch, LongerRowsOnlyWithAllowLongerInTheRangedPhases) {
  add(1, 30, "6.1 a     ", "thirty", 2, 1);
  DbLabel l;
  l.context = 1;
  // The row is 30 long and the space 20, so it is refused until the flag allows it; the output has
  // room for 30.
  EXPECT_FALSE(search(l));
  l.flags = LTS_ALLOW_LONGER;
  ASSERT_TRUE(search(l));
  EXPECT_EQ(l.out.substr(0, 6), "thirty");
  EXPECT_EQ(l.length, 30);
  // The exact search applies the same rule to its one group.
  sql.xqadv140.clear();
  add(1, 30, "6.1 a     ", "thirty");
  l.context = 5;
  l.flags = 0;
  EXPECT_FALSE(search(l));
  l.flags = LTS_ALLOW_LONGER;
  EXPECT_TRUE(search(l));
}

TEST_F(LabelSearch, PercentSignsBecomeLinesAndTheTextIsPlaced) {
  add(2, 3, "6.1 a     ", "A%B%%C   ");
  DbLabel l;
  l.h = 2;
  ASSERT_TRUE(search(l));
  // A single percent sign ends a line and a doubled one stands for itself, so the text has the
  // lines "A" and "B%C", which agrees with the row's height 2 and length 3.
  EXPECT_EQ(l.out.substr(0, 6), "A\nB%C ");
  EXPECT_EQ(l.height, 2);
  // One line of it.
  l.flags = 2 << LTS_LINE_SHIFT;
  ASSERT_TRUE(search(l));
  EXPECT_EQ(l.out.substr(0, 4), "B%C ");
  EXPECT_EQ(l.height, 1);
  EXPECT_EQ(l.length, 3);
}

TEST_F(LabelSearch, PhaseOnePrefersTheHeaviestGroup) {
  // Context 1: descending (height, length); the widest fitting group wins.
  add(1, 5, "6.1 a     ", "five ", 2, 1);
  add(1, 12, "6.1 a     ", "twelve chars", 2, 1);
  add(1, 25, "6.1 a     ", "too long", 2, 1);
  DbLabel l;
  l.context = 1;
  ASSERT_TRUE(search(l));
  // In a space of 20 the row of 25 is too long, and of 12 and 5 the longer wins. One ranged
  // statement is enough, as the first phase already finds a row.
  EXPECT_EQ(l.out.substr(0, 12), "twelve chars");
  EXPECT_EQ(count("xqadv140 ranged"), 1);
}

TEST_F(LabelSearch, ResolutionFromTheDatabase) {
  add(1, 10, "6.0 a     ", "from db");
  std::string out(20, '~'), defs = "default     ";
  int32_t heights = -1, lengths = -1, req_h = 1, req_w = 20, flags = 0, context = 5;
  char codes[8] = "lab    ";
  LabelRequest r{};
  memcpy(r.language, "2", 2);
  memcpy(r.package, "tt", 3);
  memcpy(r.version, "6.1", 4);
  memcpy(r.release, "a", 2);
  r.flags = LTS_SOURCE_DATABASE;
  r.count = 1;
  r.output_width = 20;
  r.output_texts = out.data();
  r.output_heights = &heights;
  r.output_lengths = &lengths;
  r.default_width = 12;
  r.default_texts = defs.data();
  r.requested_heights = &req_h;
  r.requested_lengths = &req_w;
  r.label_flags = &flags;
  r.code_width = 7;
  r.codes = codes;
  r.context_codes = &context;
  // Unlike search(), the test opens no database itself; the request goes through the public entry
  // point, as a program would send it.
  EXPECT_EQ(resolve_labels(&r), 0);
  EXPECT_EQ(out.substr(0, 8), "from db ");
  // By key: decoded, then searched.
  char key[30];
  memset(key, ' ', sizeof key);
  ASSERT_EQ(lookupkey_hash("lab", 5, key), 0);
  // The key is written with a terminator, which is turned back into a blank so that the field is
  // blank padded over its full width of 30.
  key[strlen(key)] = ' ';
  // The codes pointer is still set; the widths tell the request to go by key instead of by code.
  r.code_width = 0;
  r.key_width = 30;
  r.keys = key;
  out.assign(20, '~');
  EXPECT_EQ(resolve_labels(&r), 0);
  EXPECT_EQ(out.substr(0, 8), "from db ");
  // An unknown label gets its default.
  sql.xqadv140.clear();
  EXPECT_EQ(resolve_labels(&r), 0);
  EXPECT_EQ(out.substr(0, 12), "default     ");
}

TEST_F(LabelSearch, ThousandRandomRequestsPlaceThePeersRow) {
  // A generated label table; the peer's phase table picks the row of each
  // request from the same rows.
  sql.xqadv111[FakeSql::key111("tt", "6.1", "a", "")] = {"6.1 a     ", "6.0 a     ", "5.0 a     "};
  al_pvrc_forget();
  // The seed is fixed, so a failing request number means the same request on each run.
  const ltsdraw::Draw d = ltsdraw::draw(31337, LTS_LINE_SHIFT);
  ASSERT_EQ(d.error, "");
  for (const ltsdraw::Row& r : d.rows)
    add(r.height, r.length, r.vrc, r.text, r.expiry, r.context, r.code);
  int found = 0, phases = 0;
  for (size_t i = 0; i < d.requests.size(); ++i) {
    const ltsdraw::Request& q = d.requests[i];
    const ltsdraw::Choice& want = d.choices[i];
    DbLabel l;
    l.code = q.code;
    l.context = q.context;
    l.h = q.h;
    l.w = q.w;
    l.flags = q.flags;
    l.out = std::string(ltsdraw::kOutputWidth, '~');
    // The growth of the trace during one search is the number of statements it ran; more than one
    // counts the request in phases.
    const size_t before = sql.trace.size();
    const bool got = search(l);
    // The peer writes "-" when no row serves the request. A difference stops the test here, since
    // the comparisons below need a found row.
    ASSERT_EQ(got, want.text_hex != "-") << "request " << i << " label " << l.code << " h " << q.h << " w " << q.w
                                         << " flags " << q.flags;
    if (got) {
      ++found;
      EXPECT_EQ(ltstest::hex(l.out), want.text_hex) << "request " << i;
      EXPECT_EQ(l.height, want.height) << "request " << i;
      EXPECT_EQ(l.length, want.length) << "request " << i;
    }
    phases += static_cast<int>(sql.trace.size() - before) > 1;
  }
  // Lower bounds against an empty success: without them a draw whose requests all miss, or all end
  // in the first phase, would pass as well.
  EXPECT_GT(found, 200);
  EXPECT_GT(phases, 50);  // later phases ran
}

}  // namespace

}  // namespace lts_db_test
