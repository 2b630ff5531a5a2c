// The shared-memory dictionary cache: in this process on an area made by the
// manager (a stored copy read back field for field, invalidation, user
// texts, the size limit, damaged and foreign data, a dead lock holder, the
// switch for all processes), and between memdrv programs over the wire (the
// second driver takes the first one's dictionary without asking its client,
// companies sharing one physical company share one copy, invalidation is
// seen by every driver).
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace {

// A fresh installation with a shared area served by the manager.
class Area {
 public:
  // Gives each fixture an area of its own. An ASSERT cannot be used in a constructor, so a failed
  // start is only recorded in created_, and the SetUp that makes the Area has to check created().
  Area() {
    installation_ = shm_test::free_area_installation();
    dbstest::serve_memdrv(*installation_);
    char name[600];
    // A name that cannot be made is kept as the empty string, which the destructor takes as
    // nothing to unlink.
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"});
    // Reading the manager's first line also makes the constructor wait until the manager has
    // reported, so the area is not used before it exists.
    created_ = manager_->read_line() == "created";
  }
  // The order matters: the manager goes first so that it no longer serves the names being
  // unlinked, and the installation goes after them. Left to member destruction, the manager would
  // outlive the unlinks.
  ~Area() {
    manager_.reset();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    installation_.reset();
    ipc_info_forget();
  }
  bool created() const { return created_; }
  const ksetest::Installation& installation() const { return *installation_; }

 private:
  std::unique_ptr<shm_test::FreshInstallation> installation_;
  std::unique_ptr<ksetest::Child> manager_;
  std::string area_, control_;
  bool created_ = false;
};

// Size and offset are cut to 16 bits, and type, flags and depth to 8, without a check, so a test
// value has to fit its field.
DbsDdColumnEntry column(const char* name, int size, int offset, int type, int flags = 0, int depth = 0) {
  DbsDdColumnEntry e{};
  std::snprintf(e.name, sizeof e.name, "%s", name);
  e.size = static_cast<uint16_t>(size);
  e.offset = static_cast<uint16_t>(offset);
  e.type = static_cast<uint8_t>(type);
  e.flags = static_cast<uint8_t>(flags);
  e.depth = static_cast<uint8_t>(depth);
  return e;
}

// The list holds positions in the message's columns, counted from 0 and in key order: {3, 0} in
// rich() is price followed by orno.
DbsDdPartsEntry parts(const char* name, int number, int dupl, std::vector<uint16_t> list) {
  DbsDdPartsEntry e{};
  std::snprintf(e.name, sizeof e.name, "%s", name);
  e.number = static_cast<uint8_t>(number);
  e.dupl = static_cast<uint8_t>(dupl);
  e.present = 1;
  e.parts = std::move(list);
  return e;
}

// A dictionary with every kind of part: a split text, an array, a float, a
// combined column, an index with duplicates (and so a uniqueness
// extension), a relation, the counters, and references in both directions
// (one of them to the table itself).
DbsDdMessage rich(const char* table, int company) {
  DbsDdMessage m{};
  std::snprintf(m.table, sizeof m.table, "%s", table);
  m.company = static_cast<uint16_t>(company);
  // The offsets leave no gaps: 0+4, 4+600, 604+12, 616+8, 624+4 and 628+4 make a row of 632 bytes.
  // Text desc is split because its 600 bytes exceed the column limit of 254 that SetUp sets. A new
  // column has to keep the offsets in step.
  m.columns = {column("orno", 4, 0, 3),    column("desc", 600, 4, 6),    column("amnt", 12, 604, 3, 1, 3),
               column("price", 8, 616, 5), column("Refcntd", 4, 624, 3), column("Refcntu", 4, 628, 3)};
  m.combined = {parts("x.okey", 0, 0, {0, 3})};
  // Index 2 is the one that allows duplicates and so gets the extension printed as "extra" by
  // describe(). Index 3 puts the float price into a key.
  m.indexes = {parts("", 1, 0, {0}), parts("", 2, 1, {1}), parts("", 3, 0, {3, 0})};
  m.keywords = {1, 2, 0, 3};
  // No test here supplies a dictionary for tdlin, so this reference stays unresolved and leaves
  // the table's ref_state pending. The outgoing one names the table itself and needs no second
  // dictionary.
  DbsDdRefEntry in{};
  std::snprintf(in.column, sizeof in.column, "tdlin.orno");
  in.flags = 4;
  DbsDdRefEntry out{};
  std::snprintf(out.column, sizeof out.column, "%s.orno", table);
  std::snprintf(out.target, sizeof out.target, "%s.orno", table);
  out.flags = 4;
  m.refs_in = {in};
  m.refs_out = {out};
  m.ref_mode = 3;
  return m;
}

// Every field of a dictionary that a copy must keep, with links given as
// positions, so that two dictionaries compare as texts.
std::string describe(const dbs_dd* dd) {
  std::ostringstream o;
  // Turns a column link into its index in this dictionary's own array, with -1 for a null link.
  // Raw addresses would differ between the original and its copy even when both are right.
  auto pos = [&](const dbs_column* c) -> long { return c ? static_cast<long>(c - dd->columns) : -1; };
  o << dd->table_name << " mode " << int(dd->ref_mode) << " row " << dd->row_length << " counts " << dd->ntotal << ' '
    << dd->ncombined << ' ' << dd->nindexes << ' ' << dd->nrelations << ' ' << dd->nconversions << ' ' << dd->nbase
    << ' ' << dd->nreal << ' ' << dd->nhash << ' ' << dd->npseudo << ' ' << dd->nrefs_in << ' ' << dd->nrefs_out
    << " idxopt " << dd->idxopt << " refresh " << dd->refresh_time << '\n';
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column& c = dd->columns[i];
    // A column without a dbms_name prints "-", because a null char pointer must not be streamed.
    o << "col " << c.name << ' ' << (c.dbms_name ? c.dbms_name : "-") << ' ' << int(c.type) << ' ' << int(c.dd_type)
      << ' ' << int(c.depth) << ' ' << int(c.digits_before) << ' ' << int(c.digits_after) << ' ' << int(c.element_type)
      << ' ' << c.size << ' ' << c.offset << ' ' << c.element << ' ' << c.flags << ' ' << c.dbms_length << ' '
      << c.dbms_sql_type << '\n';
  }
  for (int i = 0; i < dd->ncombined; ++i) {
    o << "combined " << dd->combined[i].name << ':';
    for (int k = 0; k < dd->combined[i].nparts; ++k) o << ' ' << pos(dd->combined[i].parts[k]);
    o << '\n';
  }
  o << "sorted:";
  for (int i = 0; i < dd->nbase; ++i) o << ' ' << pos(dd->sorted_columns[i]);
  o << "\ncounters " << pos(dd->refcntd_column) << ' ' << pos(dd->refcntu_column) << '\n';
  for (int i = 0; i < dd->nindexes; ++i) {
    const dbs_index& x = dd->indexes[i];
    o << "index " << int(x.number) << ' ' << int(x.dupl) << ' ' << int(x.status) << ' ' << x.idxopt << ':';
    for (int k = 0; k < x.nparts; ++k) o << ' ' << pos(x.parts[k]);
    if (x.extra) {
      o << " extra";
      for (int k = 0; k < x.extra->count; ++k) o << ' ' << pos(x.extra->columns[k]);
    }
    o << '\n';
  }
  for (int i = 0; i < dd->nrelations; ++i) {
    o << "relation:";
    for (int k = 0; k < dd->relations[i].count; ++k) o << ' ' << pos(dd->relations[i].columns[k]);
    o << '\n';
  }
  o << "conversions:";
  for (int i = 0; i < dd->nconversions; ++i) o << ' ' << pos(dd->conversions[i]);
  // These two lists carry no count: they end at -1, and a null list prints as an empty one.
  for (const int16_t* list : {dd->float_key_positions, dd->float_positions}) {
    o << "\nfloats:";
    for (int i = 0; list && list[i] != -1; ++i) o << ' ' << list[i];
  }
  o << "\nlayout:";
  // The layout holds four numbers for each update column, hence the factor 4.
  for (int i = 0; i < 4 * dd->nupdate_columns; ++i) o << ' ' << dd->update_layout[i];
  for (int d = 0; d < 2; ++d) {
    const dbs_ref* refs = d == 0 ? dd->refs_in : dd->refs_out;
    const int n = d == 0 ? dd->nrefs_in : dd->nrefs_out;
    for (int i = 0; i < n; ++i) {
      const dbs_ref& r = refs[i];
      // The other dictionary is given by name only. Describing it in full would not end for a
      // table that refers to itself.
      o << "\nref " << r.ref_flags << ' ' << r.referencing.text << ' ' << r.referenced.text << ' '
        << (r.other_dd ? r.other_dd->table_name : "-") << ' ' << r.referenced.kind;
      // Only the side lying in this table can be given as a position: the referenced column of an
      // incoming reference, the referencing column of an outgoing one. The other side may belong
      // to another dictionary's array, where the subtraction in pos() has no meaning.
      if (d == 0 && r.referenced.kind == 1) o << ' ' << pos(r.referenced.column);
      if (d == 1 && r.referencing.kind == 1) o << ' ' << pos(r.referencing.column);
    }
  }
  return o.str();
}

// Plays a driver process inside the test program: static_server is the server, session_ a
// hand-made attached session, and new_process() drops what the process knows while the shared area
// stays. What a test finds after new_process() therefore comes from shared memory.
class ShmDict : public testing::Test {
 protected:
  void SetUp() override {
    area_ = std::make_unique<Area>();
    ASSERT_TRUE(area_->created());
    ASSERT_EQ(link_shm(), 0);
    dbs_server = &static_server;
    // The layer is initialised once for the whole test program, while SetUp runs for each test.
    // The copy in saved_ is taken after it, so TearDown brings back values as the layer left them.
    static const bool layer = [] {
      dbs_layer_init(&static_server);
      return true;
    }();
    (void)layer;
    DbsServer* s = &static_server;
    saved_ = *s;
    s->max_columns = 500;
    s->max_column_length = s->max_raw_length = 254;
    s->data_format[0] = 1;
    s->dict_properties = 0x40;
    s->use_shm_info = 1;
    s->shm_max_dd_cache_size = 12582912;
    s->references_off = 0;
    user_ = "user A";
    // The server keeps a pointer into user_, and likewise into log_path_ below, not a string of
    // its own. After assigning to user_ a test has to set user_text again, because the buffer may
    // have moved.
    s->user_text = user_.data();
    log_path_ = dir_.file("dbs.log");
    s->dbslog_name = log_path_.data();
    s->dbslog = DBS_LOG_DEBUG;
    // Log name and mode have to be set before this call, since it opens the log with them.
    ASSERT_EQ(dbs_log_start(), 0);
    dbs_dict_cache_create(s);
    dbs_shm_dd_detach();
    dbs_errno = 0;
    session_ = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    session_->server = s;
    session_->id = dbs_id_alloc(session_);
    session_->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
  }
  // The session is freed only after its pending dictionaries and its id are released. The log is
  // closed before its name pointer is put back, and the area is unlinked from this process before
  // the manager and the installation go.
  void TearDown() override {
    dbs_shm_dd_detach();
    dbs_dict_pending_free(session_);
    dbs_id_release(session_->id);
    al_free(session_);
    static_server.slot.detach_server(&static_server);
    dbs_dict_cache_destroy(&static_server);
    dbs_log_close();
    DbsServer* s = &static_server;
    s->max_columns = saved_.max_columns;
    s->max_column_length = saved_.max_column_length;
    s->max_raw_length = saved_.max_raw_length;
    s->data_format[0] = saved_.data_format[0];
    s->dict_properties = saved_.dict_properties;
    s->use_shm_info = saved_.use_shm_info;
    s->shm_max_dd_cache_size = saved_.shm_max_dd_cache_size;
    s->user_text = saved_.user_text;
    s->dbslog_name = saved_.dbslog_name;
    s->dbslog = saved_.dbslog;
    unlink_shm();
    area_.reset();
  }
  // Forgets the process cache, as another driver process would start.
  void new_process() {
    // Dictionaries obtained earlier must not be used after this call, as their cache is destroyed.
    // That is why a test keeps the describe() text for a later comparison rather than the pointer.
    static_server.slot.detach_server(&static_server);
    dbs_dict_cache_destroy(&static_server);
    dbs_dict_pending_free(session_);
    dbs_dict_cache_create(&static_server);
    dbs_shm_dd_detach();
  }
  dbs_dd* build(const DbsDdMessage& m) {
    // The dictionary is returned even when the store fails. store_result_ belongs to the last
    // dictionary that was built and does not change when building gives null.
    dbs_dd* dd = dbs_handle_ddinfo(session_, &m);
    // As the request does: a store that fails (a full cache) is ignored.
    if (dd) store_result_ = dbs_shm_dd_store(dd);
    return dd;
  }
  std::string dbs_log() const { return ksetest::read_file(log_path_); }
  // Finds the driver dictionary's slot in the area's directory, which has 4 bytes a slot. The slot
  // holds the 32-bit address of the cache header, or a marker: -8 while a process creates the
  // cache, -16 when it is disabled for all processes.
  uint32_t* anchor() const {
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(ShmGetNode()) + SHM_H_DIRECTORY +
                                       4 * SHM_SLOT_DRIVER_DD);
  }
  // Only valid while the anchor holds an address, that is, after a build or a check has created
  // the cache. Tests that put -8 or -16 there look at anchor() alone.
  unsigned char* header() const { return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(*anchor())); }
  // Reads one word by byte offset. As the tests use them: 0 is the magic, 4 the pid of the lock
  // holder, 8 the address of the entry, 12 the dictionaries stored, 20 the tables invalidated, 24
  // hits, 28 lookups that met an invalidated table, 32 misses and 44 the size limit. Bytes 48 and
  // 49 are read singly through header().
  uint32_t header_word(int offset) const {
    uint32_t v;
    std::memcpy(&v, header() + offset, 4);
    return v;
  }

  std::unique_ptr<Area> area_;
  ksetest::TempDir dir_;
  std::string log_path_, user_;
  DbsServer saved_{};
  DbsSession* session_ = nullptr;
  int store_result_ = 0;
};

TEST_F(ShmDict, StoredCopyReadsBackFieldForField) {
  dbs_dd* dd = build(rich("tabshm", 5));
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(store_result_, 0);
  const std::string original = describe(dd);
  EXPECT_NE(original.find("extra"), std::string::npos) << original;
  EXPECT_NE(original.find("relation:"), std::string::npos) << original;
  // The table's reference to itself and the one to the missing tdlin add no dictionaries of their
  // own.
  EXPECT_EQ(header_word(12), 1u);  // one dictionary stored
  new_process();
  dbs_dd* copy = dbs_dict_get_dd(session_, "tabshm", 5);
  ASSERT_NE(copy, nullptr) << dbs_log();
  // The key is the table name followed by the company in three digits, so company 5 gives "005".
  EXPECT_STREQ(copy->dd_key, "tabshm005");
  EXPECT_EQ(describe(copy), original);
  EXPECT_EQ(copy->ref_state, DBS_REF_PENDING) << "tdlin is still missing";
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabshm", 5), copy) << "now in the process cache";
  const std::string log = dbs_log();
  EXPECT_NE(log.find("\nSearch DBS_DD in shared memory for 'tabshm005'  - Found "), std::string::npos) << log;
  EXPECT_NE(log.find("\nShare database driver cache:\n\tmax_cache_size   = 12582912"), std::string::npos) << log;
  // Still one hit after two lookups, since the second was answered by the process cache and did
  // not reach the shared area.
  EXPECT_EQ(header_word(24), 1u);  // a hit
  // A table nobody stored is a miss.
  const uint32_t misses = header_word(32);
  // The miss is counted against the value read just before, so the check does not depend on misses
  // left by the lookups above.
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabnone", 5), nullptr);
  EXPECT_EQ(dbs_errno, 513);
  EXPECT_EQ(header_word(32), misses + 1);
}

TEST_F(ShmDict, InvalidatedTablesAreNeverFoundOrStoredAgain) {
  ASSERT_NE(build(rich("tabinv", 5)), nullptr);
  EXPECT_EQ(dbs_shm_dd_invalidate(0, "tabinv"), 0);
  // Repeating the invalidation succeeds too, but the table is counted once and the log says it was
  // invalidated before.
  EXPECT_EQ(dbs_shm_dd_invalidate(0, "tabinv"), 0);
  EXPECT_EQ(header_word(20), 1u);
  new_process();
  // Invalidation goes by table name without a company. Company 6 was never stored, yet its lookup
  // also ends as "Found but invalidated", which makes the count 2.
  for (int company : {5, 6}) EXPECT_EQ(dbs_dict_get_dd(session_, "tabinv", company), nullptr);
  EXPECT_EQ(header_word(28), 2u);
  // The process still gets a dictionary of its own from the message; only the store is refused, so
  // the stored count stays at 1.
  dbs_dd* again = build(rich("tabinv", 5));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(header_word(12), 1u) << "not stored again";
  const std::string log = dbs_log();
  EXPECT_NE(log.find("\nInvalidate DBS_DD in shared memory. tname = 'tabinv' - invalidated"), std::string::npos);
  EXPECT_NE(log.find(" - already invalidated before"), std::string::npos);
  EXPECT_NE(log.find("for 'tabinv006'  - Found but invalidated "), std::string::npos) << log;
}

TEST_F(ShmDict, OtherUserTextsDoNotShare) {
  ASSERT_NE(build(rich("tabusr", 5)), nullptr);
  new_process();
  // Table and company stay the same, so only the user text can keep the copy from being found.
  // Going back to "user A" at the end shows that the copy was still there.
  user_ = "user B";
  static_server.user_text = user_.data();
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabusr", 5), nullptr);
  EXPECT_NE(dbs_log().find("for 'tabusr005'  - Not found "), std::string::npos);
  new_process();
  user_ = "user A";
  static_server.user_text = user_.data();
  EXPECT_NE(dbs_dict_get_dd(session_, "tabusr", 5), nullptr);
}

// A full cache fails nothing: dictionaries are then built per process. The
// first failed allocation is reported once.
TEST_F(ShmDict, FullCacheFailsNoRequest) {
  // Has to be set before the first build, because the header takes the limit over when the cache
  // is created, as word 44 shows below.
  static_server.shm_max_dd_cache_size = 20000;
  char name[9];
  int built = 0;
  for (int i = 0; i < 20; ++i) {
    // Five letters and three digits make 8 characters, which with the closing zero just fill name.
    // The check on the length catches a cut name, which could make two tables share a key.
    ASSERT_EQ(std::snprintf(name, sizeof name, "tfull%03d", i), 8);
    built += build(rich(name, 5)) != nullptr;
  }
  EXPECT_EQ(built, 20);
  EXPECT_EQ(header_word(44), 20000u);
  EXPECT_NE(header()[48], 0);
  EXPECT_GE(header()[49], 1);
  EXPECT_LE(header_word(40), 20000u);
  // Some of the 20 dictionaries must fit and some must not. If rich() grows or shrinks much, the
  // limit of 20000 has to follow or the test no longer fills the cache halfway.
  EXPECT_GT(header_word(12), 0u);
  EXPECT_LT(header_word(12), 20u);
  const std::string log = ksetest::read_file(log_get_filename());
  EXPECT_NE(log.find("Cache size limit reached. (resource shm_max_dd_cache_size)"), std::string::npos);
  new_process();
  // The first table was stored before the cache filled up, and a full cache still serves what it
  // holds.
  EXPECT_NE(dbs_dict_get_dd(session_, "tfull000", 5), nullptr);
}

TEST_F(ShmDict, SingleRequestLimitWithoutTotalLimit) {
  // A limit of 0 means no total limit, so what refuses the request below is the bound on a single
  // one: 104857601 is one byte more than 100 MiB.
  static_server.shm_max_dd_cache_size = 0;
  ASSERT_EQ(dbs_shm_dd_unusable(), 0);
  EXPECT_EQ(dbs_shm_alloc(104857601), nullptr);
  EXPECT_NE(header()[48], 0);
  EXPECT_EQ(dbs_shm_alloc(8), nullptr) << "once full, it stays full";
}

// A copy that cannot be converted is invalidated; the lookup goes on to the
// client and keeps the error code of before.
TEST_F(ShmDict, DamagedCopyIsInvalidated) {
  ASSERT_NE(build(rich("tabbad", 5)), nullptr);
  new_process();
  ASSERT_EQ(dbs_shm_dd_unusable(), 0);
  // Entry -> dictionary table -> the one node -> the copy: its column link
  // is moved outside the copy.
  const uint32_t entry = header_word(8);
  uint32_t table;
  std::memcpy(&table, reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(entry)) + 8, 4);
  // Word 0 of the table is the number of buckets and the buckets follow from 1, with 0 for an
  // empty one. Only one dictionary is stored, so the first bucket in use leads to it.
  auto* buckets = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(table));
  unsigned char* copy = nullptr;
  for (uint32_t i = 1; i <= buckets[0] && !copy; ++i)
    if (buckets[i]) {
      uint32_t c;
      std::memcpy(&c, reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(buckets[i])) + 8, 4);
      copy = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(c));
    }
  ASSERT_NE(copy, nullptr);
  // An address this low cannot lie within the copy, so the conversion has to notice it by its
  // range instead of following it.
  const uint32_t outside = 0x10;
  std::memcpy(copy + 28, &outside, 4);
  // Cleared so that the check after the lookup shows that the failed conversion leaves no error
  // code behind.
  dbs_errno = 0;
  EXPECT_EQ(dbs_shm_dd_find(session_, "tabbad", 5), nullptr);
  EXPECT_EQ(dbs_errno, 0);
  EXPECT_NE(dbs_log().find(" - Converting failed \nInvalidate DBS_DD in shared memory. tname = 'tabbad'"),
            std::string::npos)
      << dbs_log();
  EXPECT_EQ(dbs_dict_get_dd(session_, "tabbad", 5), nullptr);
  EXPECT_EQ(dbs_errno, 513);
  EXPECT_NE(dbs_log().find("for 'tabbad005'  - Found but invalidated "), std::string::npos);
}

TEST_F(ShmDict, WrongMagicLeavesTheCacheUnusable) {
  // The block stands in for a header but does not get the magic word. The anchor is set before the
  // first check, so this process meets it as a cache that is already made.
  auto* fake = static_cast<unsigned char*>(shm_brk(56));
  ASSERT_NE(fake, nullptr);
  *anchor() = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fake));
  EXPECT_EQ(dbs_shm_dd_unusable(), 1);
  dbs_dd* dd = build(rich("tabmag", 5));
  EXPECT_NE(dd, nullptr);
  EXPECT_EQ(dbs_shm_dd_find(session_, "tabmag", 5), nullptr);
  EXPECT_NE(dbs_log().find("\nShared DBS_DD's: Shared memory can not be used : resource disabled"), std::string::npos)
      << dbs_log();
}

TEST_F(ShmDict, DisabledForAllProcessesUntilReset) {
  // The value -1 is a request to switch off for everybody: the first check writes -16 to the
  // anchor and sets this server's own setting to 0.
  static_server.use_shm_info = -1;
  EXPECT_EQ(dbs_shm_dd_unusable(), 1);
  EXPECT_EQ(*anchor(), static_cast<uint32_t>(-16));
  EXPECT_EQ(static_server.use_shm_info, 0);
  new_process();
  // A later process that has the cache enabled still finds it disabled, because the marker is in
  // the shared area and not in the process.
  static_server.use_shm_info = 1;
  EXPECT_EQ(dbs_shm_dd_unusable(), 1);
  EXPECT_NE(dbs_log().find(" : disabled for all processes"), std::string::npos);
  new_process();
  // With this variable set the check replaces the marker by a new cache. new_process() has to come
  // first so that the state is looked at again.
  ksetest::ScopedEnv reset("DBS_DD_RESET", "1");
  EXPECT_EQ(dbs_shm_dd_unusable(), 0);
  EXPECT_EQ(header_word(0), 0x07030106u);
}

// A creator that died while creating the cache (the anchor stays -8) makes
// it unusable after a bounded wait instead of a hang.
TEST_F(ShmDict, AbandonedCreationLeavesTheCacheUnusable) {
  *anchor() = static_cast<uint32_t>(-8);
  EXPECT_EQ(dbs_shm_dd_unusable(), 1);
  EXPECT_NE(build(rich("tabcre", 5)), nullptr);
  // The waiting process gives up without taking over the creation, so the marker stays as it was.
  EXPECT_EQ(*anchor(), static_cast<uint32_t>(-8));
}

// A holder that was killed while holding the lock is found dead after ten
// polls and the lock is taken.
TEST_F(ShmDict, LockOfADeadHolderIsTaken) {
  // The cache is created before the fork so that parent and child work on the same header and the
  // same lock word.
  ASSERT_EQ(dbs_shm_dd_unusable(), 0);
  const pid_t child = fork();
  if (child == 0) {
    dbs_shm_lock();
    // SIGKILL cannot be caught, so the child has no chance to release the lock. The _exit is
    // reached only if raise fails, and then WIFSIGNALED fails the test.
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  // The child is reaped before the lock is tried, since an unreaped child still counts as an
  // existing process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(header_word(4), static_cast<uint32_t>(child));
  dbs_shm_lock();
  EXPECT_EQ(header_word(4), static_cast<uint32_t>(getpid()));
  dbs_shm_unlock();
  EXPECT_EQ(header_word(4), 0u);
}

// memdrv programs, one after the other, on one shared area; each writes its
// driver log to a file of its own.
class ShmDrivers : public testing::Test {
 protected:
  void SetUp() override {
    dbstest::root();
    area_ = std::make_unique<Area>();
    ASSERT_TRUE(area_->created());
  }
  void TearDown() override { area_.reset(); }
  // Runs a case table on a new driver program; the mismatches.
  std::string run(const char* table, std::string* log) {
    // The run number keeps a second run of the same table from sharing a log: the first run of
    // shm_store writes shm_store1.log.
    const std::string path = dir_.file(std::string(table) + std::to_string(++runs_) + ".log");
    ksetest::ScopedEnv mode("DBSLOG", "01001");
    ksetest::ScopedEnv name("DBSLOG_NAME", path);
    std::string failures;
    {
      // The link lives in a block of its own so that it is closed before the log is read, which
      // lets the driver end and write its last lines.
      dbstest::Link link("mem_p");
      if (!link.ok()) return "no link";
      failures = dbstest::run_table(link, dbstest::encode(table));
    }
    // The driver ends on its own time, so its detach line is awaited. If it does not come, the log
    // is taken as it is and the expectations of the test decide.
    ksetest::eventually([&] { return ksetest::read_file(path).find("In detach server") != std::string::npos; });
    *log = ksetest::read_file(path);
    return failures;
  }

  std::unique_ptr<Area> area_;
  ksetest::TempDir dir_;
  int runs_ = 0;
};

// The runs build on each other and their order matters: each one is a new driver, so only the
// shared area carries anything from one to the next.
TEST_F(ShmDrivers, SecondDriverTakesTheDictionaryFromTheSharedArea) {
  std::string log;
  EXPECT_EQ(run("shm_store", &log), "");
  // The copy is stored under the physical company 300, while the lookups in the later logs name
  // the company asked for, 200 or 100.
  EXPECT_NE(log.find("\nStore dbs_dd in shared memory, key = 'tdshr300' - hash created"), std::string::npos) << log;
  EXPECT_EQ(run("shm_found", &log), "");
  // Both companies of physical company 300 read the one stored copy.
  EXPECT_NE(log.find("\nSearch DBS_DD in shared memory for 'tdshr200'  - Found "), std::string::npos) << log;
  EXPECT_EQ(log.find("for 'tdshr100' "), std::string::npos) << "made as a company copy of 200";
  EXPECT_EQ(run("shm_other", &log), "");
  EXPECT_NE(log.find("for 'tdshr200'  - Not found "), std::string::npos) << log;
  EXPECT_EQ(run("shm_invalidate", &log), "");
  EXPECT_NE(log.find("tname = 'tdshr' - invalidated"), std::string::npos) << log;
  EXPECT_EQ(run("shm_missing", &log), "");
  EXPECT_NE(log.find("for 'tdshr200'  - Found but invalidated "), std::string::npos) << log;
  // Company 100 does reach the shared area this time: with 200 invalidated there is no dictionary
  // from which its company copy could be made.
  EXPECT_NE(log.find("for 'tdshr100'  - Found but invalidated "), std::string::npos) << log;
}

}  // namespace
