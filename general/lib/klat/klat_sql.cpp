// The SQL engine's trace hooks: per-statement timing of parse, execute,
// fetch, break, close and retry, the statement's info record, the fetch ids
// of its network fetches, pending (slow-call) records and the statistics
// written when the statement closes.
//
// Category 4 state bits: 0x1 time the actions and keep statistics, 0x2
// write action records, 0x8 put the SQL text into the info record. A
// threshold (0 or more) keeps action records pending and writes only the
// slow ones.
//
// Bodies, built in host order (klat_write turns the listed fields to the
// file's order); the type is 16 bits followed by 2 reserved bytes:
//
//   record        OFFSET SIZE MEANING                              LENGTH
//   info (0)      4      4    statement                            16 + both texts
//                 8      4    caller's value
//                 12     2    0
//                 14     2    location length + 1
//                 16     -    location text, NUL; SQL text, NUL
//   action        4      8    clock (seconds, nanoseconds)         16
//   (1-5, 9)      12     4    statement
//   pending       0      2    0x7fff (2 reserved)                  24
//                 4      4    elapsed microseconds
//                 8      16   the action record, with its start clock
//   fetch id (10) 4      4    statement                            12
//                 8      4    fetch id
//   statistics(8) 4      4    statement                            64
//                 8      56   parse time; execute count, total,
//                             first, longest; the same for fetch
//                             and break; close time
//   slow          0      2    0x7fff (2 reserved)                  72
//   statistics    4      4    longest of the statement's actions
//                 8      64   the statistics record
#include <array>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "general/lib/klat/klat.h"
#include "general/lib/klat/klat_int.h"

namespace {

enum : int {
  kInfo = 0,
  kParse = 1,
  kExecute = 2,
  kFetch = 3,
  kBreak = 4,
  kClose = 5,
  kStatistics = 8,
  kRetry = 9,
  kFetchId = 10,
  kTypes = 10,
};

enum : int32_t {
  kStateStatistics = 0x1,
  kStateActions = 0x2,
  kStateText = 0x8,
};

// Statistics words.
enum : int {
  kParseTime = 0,
  kExecCount = 1,  // then total, first, longest
  kFetchCount = 5,
  kBreakCount = 9,
  kCloseTime = 13,
  kStatWords = 14,
};

struct Statement {
  int32_t id = 0;
  bool info_written = false;
  int32_t value = 0;
  std::string sql;
  std::string location;
  std::array<HalClock, kTypes> start{};
  std::array<HalClock, kTypes> end{};
  std::array<int32_t, kStatWords> stats{};
  std::array<std::vector<unsigned char>, kTypes> pending;  // 24-byte bodies
  std::vector<int32_t> fetch_ids;                          // kept until the info record
};

// Newest first; the current statement lies between an action's start and end.
std::list<Statement> statements;
Statement* current = nullptr;

void put16(std::vector<unsigned char>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

bool timed() { return (klat_get_state(KLAT_SQL) & kStateStatistics) || klat_get_threshold(KLAT_SQL) >= 0; }

Statement& statement_record(int32_t id) {
  for (Statement& s : statements)
    if (s.id == id) return s;
  statements.emplace_front();
  statements.front().id = id;
  return statements.front();
}

void write(std::vector<unsigned char>& b) { klat_write(KLAT_SQL, b.data(), static_cast<int>(b.size())); }

void write_fetch_id(const Statement& s, int32_t fetch_id) {
  std::vector<unsigned char> b(12, 0);
  put16(b, 0, kFetchId);
  put32(b, 4, s.id);
  put32(b, 8, fetch_id);
  write(b);
}

// The info record, then the fetch ids kept until now (last first).
void write_info(Statement& s) {
  std::string sql = (klat_get_state(KLAT_SQL) & kStateText) ? s.sql : std::string();
  std::string loc = s.location;
  const size_t room = KLAT_MAX_BODY - 16 - 2;
  if (loc.size() > room) loc.resize(room);
  if (sql.size() > room - loc.size()) sql.resize(room - loc.size());
  std::vector<unsigned char> b(16, 0);
  put16(b, 0, kInfo);
  put32(b, 4, s.id);
  put32(b, 8, s.value);
  put16(b, 14, static_cast<uint16_t>(loc.size() + 1));
  b.insert(b.end(), loc.begin(), loc.end());
  b.push_back(0);
  b.insert(b.end(), sql.begin(), sql.end());
  b.push_back(0);
  write(b);
  s.info_written = true;
  for (auto it = s.fetch_ids.rbegin(); it != s.fetch_ids.rend(); ++it) write_fetch_id(s, *it);
  s.fetch_ids.clear();
}

void action_record(std::vector<unsigned char>& b, size_t at, int type, const HalClock& clock, int32_t id) {
  put16(b, at, static_cast<uint16_t>(type));
  put32(b, at + 4, clock.seconds);
  put32(b, at + 8, clock.nanoseconds);
  put32(b, at + 12, id);
}

void start_handler(Statement& s, int type) {
  const int32_t state = klat_get_state(KLAT_SQL);
  if (!(state & kStateActions)) return;
  if (klat_get_threshold(KLAT_SQL) < 0) {
    HalClock now{};
    klat_now(&now);
    std::vector<unsigned char> b(16, 0);
    action_record(b, 0, type, now, s.id);
    write(b);
    return;
  }
  std::vector<unsigned char>& p = s.pending[static_cast<size_t>(type)];
  p.assign(24, 0);
  action_record(p, 8, type, s.start[static_cast<size_t>(type)], s.id);
}

void end_handler(Statement& s, int type, int32_t elapsed) {
  if (!(klat_get_state(KLAT_SQL) & kStateActions)) return;
  const int32_t threshold = klat_get_threshold(KLAT_SQL);
  if (threshold < 0) {
    if (type == kParse && !s.info_written) write_info(s);
    return;
  }
  std::vector<unsigned char>& p = s.pending[static_cast<size_t>(type)];
  if (p.empty()) return;
  if (elapsed >= threshold) {
    if (type != kClose && !s.info_written) write_info(s);
    put16(p, 0, KLAT_THRESHOLD_SUBTYPE);
    put32(p, 4, elapsed);
    write(p);
  }
  p.clear();
  p.shrink_to_fit();
}

void count(Statement& s, int first_word, int32_t elapsed) {
  int32_t* w = s.stats.data() + first_word;  // count, total, first, longest
  if (w[0] == 0) w[2] = elapsed;
  ++w[0];
  w[1] += elapsed;
  if (elapsed > w[3]) w[3] = elapsed;
}

void statistics(Statement& s, int type, int32_t elapsed) {
  switch (type) {
    case kParse: s.stats[kParseTime] = elapsed; break;
    case kExecute:
    case kRetry: count(s, kExecCount, elapsed); break;
    case kFetch: count(s, kFetchCount, elapsed); break;
    case kBreak: count(s, kBreakCount, elapsed); break;
    case kClose: s.stats[kCloseTime] = elapsed; break;
    default: break;
  }
}

void close_statistics(Statement& s) {
  int32_t longest = s.stats[kParseTime];
  for (int w : {kExecCount + 3, kFetchCount + 3, kBreakCount + 3, static_cast<int>(kCloseTime)})
    if (s.stats[static_cast<size_t>(w)] > longest) longest = s.stats[static_cast<size_t>(w)];
  const int32_t threshold = klat_get_threshold(KLAT_SQL);
  if (threshold > 0 && longest < threshold) return;
  if (!s.info_written) write_info(s);
  const size_t head = threshold > 0 ? 8 : 0;
  std::vector<unsigned char> b(head + 64, 0);
  if (head) {
    put16(b, 0, KLAT_THRESHOLD_SUBTYPE);
    put32(b, 4, longest);
  }
  put16(b, head, kStatistics);
  put32(b, head + 4, s.id);
  for (int k = 0; k < kStatWords; ++k) put32(b, head + 8 + 4 * static_cast<size_t>(k), s.stats[static_cast<size_t>(k)]);
  write(b);
}

int action_type(int type) {
  int t = type % 100;
  return t > 0 && t < kTypes ? t : -1;
}

}  // namespace

void klat_sql_info(void* /*context*/, int32_t statement, int32_t value, const char* sql_text) {
  Statement& s = statement_record(statement);
  s.value = value;
  s.sql = sql_text ? sql_text : "";
  s.location = klat_loc(0);
}

void klat_sql_netFetchId(void* /*context*/, int32_t fetch_id) {
  if (!current) return;
  if (current->info_written) {
    if (klat_get_state(KLAT_SQL) != 0) write_fetch_id(*current, fetch_id);
  } else {
    current->fetch_ids.push_back(fetch_id);
  }
}

void klat_sql_action_start(int32_t statement, int type) {
  Statement& s = statement_record(statement);
  current = &s;
  const int t = action_type(type);
  if (t < 0) return;
  if (timed()) klat_now(&s.start[static_cast<size_t>(t)]);
  start_handler(s, t);
}

void klat_sql_action_end(void* /*caller*/, int32_t statement, int type) {
  current = nullptr;
  const int t = action_type(type);
  auto it = statements.begin();
  while (it != statements.end() && it->id != statement) ++it;
  if (it == statements.end() || t < 0) return;
  Statement& s = *it;
  int32_t elapsed = 0;
  const int32_t state = klat_get_state(KLAT_SQL);
  if (timed()) {
    klat_now(&s.end[static_cast<size_t>(t)]);
    elapsed = klat_time_diff(&s.start[static_cast<size_t>(t)], &s.end[static_cast<size_t>(t)]);
    if (state & kStateStatistics) statistics(s, t, elapsed);
  }
  end_handler(s, t, elapsed);
  if (t != kClose) return;
  if (state & kStateStatistics) close_statistics(s);
  statements.erase(it);
}

int klat_sql_statement_count() { return static_cast<int>(statements.size()); }

void klat_sql_reset() {
  statements.clear();
  current = nullptr;
}
