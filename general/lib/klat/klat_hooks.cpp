// The database client's trace hooks: records of client sessions, driver
// sessions, transactions and retry points, built in the machine's byte
// order (klat_write turns them to the file's order) and written only when
// their category is on.
//
// Every body: OFFSET 0 SIZE 2 event type, OFFSET 2 SIZE 2 reserved (0),
// and, but for type 2 of transactions, OFFSET 4 SIZE 8 the clock (seconds,
// nanoseconds). Then:
//
//   category/type          OFFSET SIZE MEANING                           LENGTH
//   sess 0 start, 1 rename 12     4    client session (transaction) id   22 + both texts
//                          16     2    0
//                          18     2    name length + 1
//                          20     -    name, NUL; location text, NUL
//   sess 2 stop            12     4    session id                        16
//   sess 3/4 driver        12     4    transaction id                    28
//     session start/stop   16     4    host id (network order, as given)
//                          20     4    driver process id
//                          24     4    driver session id
//   trans 0 commit,        12     4    transaction id                    21 + text
//     1 abort              16     2    0 (18: 2 bytes padding)
//                          20     -    location text, NUL
//   trans 2 commit failed  4      4    transaction id (no clock)         8
//   trans 3/4 driver       12..24      as sess 3/4                       28
//     commit/abort
//   retry 0 set            12     4    process id                        29 + text
//                          16     4    database session
//                          20     2    0 (22: 2 bytes padding)
//                          24     4    retry point number
//                          28     -    location text, NUL
//   retry 1 jump           12     4    process id                        25 + text
//                          16     2    0 (18: 2 bytes padding)
//                          20     4    database session
//                          24     -    location text, NUL
//
// The field places are those the byte-order table of the trace file
// converts, so that a record reads back as it was built.
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/klat/klat.h"
#include "general/lib/klat/klat_int.h"

namespace {

// A body being built: fields in host order at fixed offsets.
class Body {
 public:
  Body(int type, size_t fixed) : bytes_(fixed, 0) {
    put16(0, static_cast<uint16_t>(type));
  }
  void put16(size_t at, uint16_t v) { std::memcpy(bytes_.data() + at, &v, 2); }
  void put32(size_t at, int32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  void put_host_id(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  void clock() {
    HalClock c{};
    klat_now(&c);
    put32(4, c.seconds);
    put32(8, c.nanoseconds);
  }
  // Appends a text and its NUL, cut so that the body stays within the
  // record limit; the length given back counts the NUL.
  uint16_t text(const char* s) {
    std::string t = s ? s : "";
    const size_t room = KLAT_MAX_BODY - bytes_.size() - 1;
    if (t.size() > room) t.resize(room);
    bytes_.insert(bytes_.end(), t.begin(), t.end());
    bytes_.push_back(0);
    return static_cast<uint16_t>(t.size() + 1);
  }
  void* data() { return bytes_.data(); }
  int size() const { return static_cast<int>(bytes_.size()); }

 private:
  std::vector<unsigned char> bytes_;
};

// Writes the body now, or, for transactions with a threshold set, keeps it
// with its start time until the caller reports the end.
void emit(int category, int type, Body& b) {
  if (category == KLAT_TRANS && klat_get_threshold(KLAT_TRANS) >= 0) {
    HalClock start{};
    std::memcpy(&start.seconds, static_cast<unsigned char*>(b.data()) + 4, 4);
    std::memcpy(&start.nanoseconds, static_cast<unsigned char*>(b.data()) + 8, 4);
    klat_threshold_save(category, type, &start, b.data(), b.size());
    return;
  }
  klat_write(category, b.data(), b.size());
}

void session_text(int type, const char* name, int32_t id) {
  if (!klat_category_on(KLAT_SESS)) return;
  Body b(type, 20);
  b.clock();
  b.put32(12, id);
  b.put16(18, b.text(name));
  b.text(klat_loc(0));
  klat_write(KLAT_SESS, b.data(), b.size());
}

void four_values(int category, int type, int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id) {
  if (!klat_category_on(category)) return;
  Body b(type, 28);
  b.clock();
  b.put32(12, trans_id);
  b.put_host_id(16, host_id);
  b.put32(20, pid);
  b.put32(24, session_id);
  emit(category, type, b);
}

void transaction(int type, int32_t id) {
  if (!klat_category_on(KLAT_TRANS)) return;
  Body b(type, 20);
  b.clock();
  b.put32(12, id);
  b.text(klat_loc(0));
  emit(KLAT_TRANS, type, b);
}

}  // namespace

// The state word alone switches a category on: thresholds start at 0, so a
// threshold counted as "on" would trace every program that never asked.
bool klat_category_on(int category) { return klat_get_state(category) != 0; }

void klat_sess_start(const char* name, int32_t id) { session_text(0, name, id); }
void klat_sess_rename(const char* name, int32_t id) { session_text(1, name, id); }

void klat_sess_stop(int32_t id) {
  if (!klat_category_on(KLAT_SESS)) return;
  Body b(2, 16);
  b.clock();
  b.put32(12, id);
  klat_write(KLAT_SESS, b.data(), b.size());
}

void klat_sess_kdb_start(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id) {
  four_values(KLAT_SESS, 3, trans_id, host_id, pid, session_id);
}
void klat_sess_kdb_stop(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id) {
  four_values(KLAT_SESS, 4, trans_id, host_id, pid, session_id);
}

void klat_trans_commit(int32_t id) { transaction(KLAT_TRANS_COMMIT, id); }
void klat_trans_abort(int32_t id) { transaction(KLAT_TRANS_ABORT, id); }

void klat_trans_commit_failed(int32_t id) {
  if (!klat_category_on(KLAT_TRANS)) return;
  Body b(2, 8);
  b.put32(4, id);
  klat_write(KLAT_TRANS, b.data(), b.size());
}

void klat_trans_kdb_commit(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id) {
  four_values(KLAT_TRANS, KLAT_TRANS_KDB_COMMIT, trans_id, host_id, pid, session_id);
}
void klat_trans_kdb_abort(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id) {
  four_values(KLAT_TRANS, KLAT_TRANS_KDB_ABORT, trans_id, host_id, pid, session_id);
}

void klat_retry_point_set(int32_t pid, int32_t session, int32_t number) {
  if (!klat_category_on(KLAT_RETRY)) return;
  Body b(0, 28);
  b.clock();
  b.put32(12, pid);
  b.put32(16, session);
  b.put32(24, number);
  b.text(klat_loc(0));
  klat_write(KLAT_RETRY, b.data(), b.size());
}

void klat_retry_point_jump(int32_t pid, int32_t session) {
  if (!klat_category_on(KLAT_RETRY)) return;
  Body b(1, 24);
  b.clock();
  b.put32(12, pid);
  b.put32(20, session);
  b.text(klat_loc(0));
  klat_write(KLAT_RETRY, b.data(), b.size());
}
