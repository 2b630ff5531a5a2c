// Out-of-memory paths of the streams, resources and log records: each case
// runs once for every count N of allocations allowed before the tracked
// pools refuse, from none up to the count the case needs, and must then
// either do its whole work or fail cleanly with a clear error, losing
// nothing it already had and leaving no stream open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_fail.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/al_1/test/stream_test_util.h"
#include "test/support/kse_test.h"

namespace {

// What one run of a case did: whole (every step succeeded and the result is
// right), or failed with the error it reported.
struct Outcome {
  bool whole = false;
  std::string error;  // empty when whole
};

struct Case {
  const char* name;
  // Failures that some count must have met: each branch is reached.
  std::vector<std::string> reaches;
  // Runs the case with N allocations allowed; files go to the folder, which
  // also holds the log.
  std::function<Outcome(const ksetest::TempDir& dir, int n)> run;
};

// The records written to the log file so far.
std::string log_text(const ksetest::TempDir& dir) { return ksetest::read_file(dir.file("al_1_test.log")); }

Outcome failed(const std::string& what) {
  Outcome o;
  o.error = what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
  return o;
}

Outcome whole() {
  Outcome o;
  o.whole = true;
  return o;
}

// Streams held open while the cases run, each with its buffer taken, so
// that the cases' own streams need records and buffers beyond the tables
// the stream layer keeps for the whole process.
struct StreamCrowd {
  std::vector<AlStream*> streams;
  StreamCrowd(const ksetest::TempDir& dir, int count) {
    for (int i = 0; i < count; ++i) {
      AlStream* s = kelo_sopen(dir.file("crowd" + std::to_string(i)).c_str(), "w");
      EXPECT_NE(s, nullptr);
      if (s == nullptr) break;
      sputc('c', s);
      streams.push_back(s);
    }
  }
  ~StreamCrowd() {
    for (AlStream* s : streams) sclose(s);
  }
};

// Files written through streams open at once (their records, their
// buffers, a text longer than the formatting buffer) and read back the
// same way. Every stream opened is closed on every path.
Outcome file_round_trip(const ksetest::TempDir& dir, int n) {
  constexpr int kFiles = 3;
  auto path = [&](int i) { return dir.file("data" + std::to_string(i)); };
  auto block = [&](int i) { return ksetest::random_bytes(3000, static_cast<uint32_t>(n * 100 + i)); };
  const std::string long_text(3000, 't');
  std::string error;
  std::vector<AlStream*> streams;
  errno = 0;
  al_alloc_fail_after(n);
  for (int i = 0; i < kFiles && error.empty(); ++i) {
    AlStream* s = kelo_sopen(path(i).c_str(), "w");
    if (s == nullptr)
      error = "open for writing";
    else
      streams.push_back(s);
  }
  for (size_t i = 0; i < streams.size() && error.empty(); ++i) {
    std::string data = block(static_cast<int>(i));
    if (swrite_blok(data.data(), static_cast<int>(data.size()), streams[i]) != static_cast<int>(data.size()))
      error = "write";
    else if (stream_printf(streams[i], "%s", long_text.c_str()) != static_cast<int>(long_text.size()))
      error = "print";
  }
  for (AlStream* s : streams) {
    if (sclose(s) != 0 && error.empty()) error = "close";
  }
  streams.clear();
  for (int i = 0; i < kFiles && error.empty(); ++i) {
    AlStream* s = kelo_sopen(path(i).c_str(), "r");
    if (s == nullptr)
      error = "open for reading";
    else
      streams.push_back(s);
  }
  for (size_t i = 0; i < streams.size() && error.empty(); ++i) {
    std::string expected = block(static_cast<int>(i)) + long_text;
    std::string back(expected.size() + 1, '\0');
    int got = sread_blok(back.data(), static_cast<int>(back.size()), streams[i]);
    // Like fread, a failure after some bytes gives the short count and marks
    // the stream.
    if (got < 0 || (streams[i]->flags & AL_S_ERROR)) {
      error = "read";
    } else {
      back.resize(static_cast<size_t>(got));
      size_t same = 0;
      while (same < back.size() && same < expected.size() && back[same] == expected[same]) ++same;
      EXPECT_TRUE(back == expected) << "N = " << n << ", file " << i << ": " << back.size() << " bytes read of "
                                    << expected.size() << ", first difference at " << same;
    }
  }
  for (AlStream* s : streams) sclose(s);
  al_alloc_fail_after(-1);
  return error.empty() ? whole() : failed(error);
}

// A stream over caller's operations with a buffer of an uncommon size
// (a single block of the default pool rather than a slot of the buffer
// table).
Outcome remote_odd_buffer(const ksetest::TempDir&, int n) {
  stream_test::Sink sink;
  const std::string data = ksetest::random_bytes(3000, 9);
  errno = 0;
  al_alloc_fail_after(n);
  AlStream* s = stream_test::open_sink(&sink, 1000);
  if (s == nullptr) {
    al_alloc_fail_after(-1);
    return failed("open");
  }
  bool ok = swrite_blok(data.data(), static_cast<int>(data.size()), s) == static_cast<int>(data.size());
  ok = sclose(s) == 0 && ok;
  al_alloc_fail_after(-1);
  EXPECT_EQ(sink.closed, 1) << "N = " << n;  // closed on every path
  if (!ok) return failed("write");
  EXPECT_EQ(sink.data, data) << "N = " << n;
  return whole();
}

// A growing memory stream: its record, its array and each growth.
Outcome memory_stream(const ksetest::TempDir&, int n) {
  const std::string data = ksetest::random_bytes(20000, 4);
  errno = 0;
  al_alloc_fail_after(n);
  AlStream* s = sopenVariableByteArray("w+", 1000, 0);
  if (s == nullptr) {
    al_alloc_fail_after(-1);
    return failed("open");
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    int piece = static_cast<int>(std::min<size_t>(3000, data.size() - done));
    int w = swrite_blok(data.data() + done, piece, s);
    if (w > 0) done += static_cast<size_t>(w);
    ok = w == piece;
    if (!ok) {  // not a full fixed array
      EXPECT_EQ(errno, ENOMEM) << "N = " << n;
    }
  }
  // What was written before the failure is still there, whole.
  void* bytes = nullptr;
  int32_t length = 0;
  if (getByteArrayProperties(s, &bytes, &length) == 0) {
    EXPECT_LE(static_cast<size_t>(length), data.size());
    EXPECT_EQ(std::string(static_cast<char*>(bytes), static_cast<size_t>(length)), data.substr(0, length))
        << "N = " << n;
    if (ok) {
      EXPECT_EQ(static_cast<size_t>(length), data.size());
    }
  } else {
    EXPECT_EQ(done, 0u);
  }
  sclose(s);
  al_alloc_fail_after(-1);
  return ok ? whole() : failed("write");
}

// A resource file: string values of a registered table and names no table
// defines (each kept in a table that grows by steps).
char* kept_value = nullptr;
AlResource oom_table[] = {
    {"oom_kept", &kept_value, AL_RES_STRING, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Records of the log while the resource case runs (through the hook, so
// that a hundred runs write no file).
std::string hooked_records;
void hook_record(const char* text) { hooked_records += std::string(text) + "\n"; }

Outcome resource_file(const ksetest::TempDir& dir, int n) {
  al_res_reset();
  kept_value = nullptr;
  oom_table[0].flags = AL_RES_STRING;
  al_add_resources(oom_table);
  std::string text = "oom_kept: value kept\n";
  const int kUndefined = 33;  // more than one step of the table of undefined names
  for (int i = 0; i < kUndefined; ++i) text += "oom_free" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  const std::string path = dir.file("res" + std::to_string(n));
  EXPECT_TRUE(ksetest::write_file(path, text));
  hooked_records.clear();
  log_set_hook(hook_record);
  int destinations = log_set_dest(LOG_HOOK);
  errno = 0;
  al_alloc_fail_after(n);
  int count = al_loadres(("@" + path).c_str());
  al_alloc_fail_after(-1);
  log_set_dest(destinations);
  log_set_hook(nullptr);
  const std::string records = hooked_records;
  if (count == 1 + kUndefined) {
    EXPECT_STREQ(kept_value, "value kept");
    char buffer[32];
    const std::string last = std::to_string(kUndefined - 1);
    EXPECT_EQ(al_getres_by_name(("oom_free" + last).c_str(), buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), "v" + last);
    EXPECT_EQ(records, "") << "N = " << n;
    return whole();
  }
  // A file that could not be opened is -1 (the stream layer set errno), and
  // so is one whose reading failed, with a record naming it; every resource
  // the file could not keep is a "No memory" record.
  if (count < 0) {
    if (records.find("Read error in resource file " + path) != std::string::npos) return failed("read");
    EXPECT_EQ(errno, ENOMEM) << "N = " << n << "\n" << records;
    return failed("open");
  }
  size_t records_of_no_memory = 0;
  for (size_t at = records.find("No memory"); at != std::string::npos; at = records.find("No memory", at + 1))
    ++records_of_no_memory;
  EXPECT_EQ(records_of_no_memory, static_cast<size_t>(1 + kUndefined - count)) << "N = " << n << "\n" << records;
  return failed("resources lost");
}

// A log record written while every allocation fails reaches the file whole:
// the record of the failure must not need memory itself.
Outcome log_record(const ksetest::TempDir& dir, int n) {
  size_t before = log_text(dir).size();
  al_alloc_fail_after(n);
  int r = log_mesg("oom", 7, "memory", 0, "record %d written at %s", n, std::string(3000, 'y').c_str());
  al_alloc_fail_after(-1);
  std::string added = log_text(dir).substr(before);
  EXPECT_GE(r, 0) << "N = " << n;
  EXPECT_NE(added.find("record " + std::to_string(n) + " written at " + std::string(3000, 'y')), std::string::npos)
      << "N = " << n << ": " << added;
  return whole();
}

const Case kCases[] = {
    {"FileRoundTrip", {"open for writing", "write", "print", "open for reading", "read"}, file_round_trip},
    {"RemoteOddBuffer", {"open", "write"}, remote_odd_buffer},
    {"MemoryStream", {"open", "write"}, memory_stream},
    {"ResourceFile", {"open", "read", "resources lost"}, resource_file},
    {"LogRecord", {}, log_record},
};

class OutOfMemory : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    unsetenv("KSE");
    setenv("KSE_LOG", dir.path().c_str(), 1);
    al_env_forget();
    log_reset();
    log_set_progname_ex("al_1_test", LOG_FILE, 1);
    crowd = std::make_unique<StreamCrowd>(dir, 16);  // the stream table's 16 records taken
  }
  void TearDown() override {
    al_alloc_fail_after(-1);
    crowd.reset();
    log_reset();
    al_res_reset();
    unsetenv("KSE_LOG");
  }
  ksetest::TempDir dir{"al_oom"};
  std::unique_ptr<StreamCrowd> crowd;
};

// Runs the case for N = 0, 1, 2, ... until it is whole without a refusal;
// every run before must have failed cleanly (or been whole), and at least
// the first must have met a refusal: the branch was reached.
TEST_P(OutOfMemory, EveryCountFailsCleanlyOrSucceeds) {
  const Case& c = GetParam();
  int refused_runs = 0;
  std::set<std::string> errors;
  int n = 0;
  for (;; ++n) {
    ASSERT_LT(n, 400) << c.name << " never ran without a refusal";
    Outcome o = c.run(dir, n);
    int refused = al_alloc_refused_count();
    if (refused > 0) ++refused_runs;
    if (!o.whole) {
      EXPECT_GT(refused, 0) << c.name << " failed without a refusal at N = " << n << ": " << o.error;
      EXPECT_FALSE(o.error.empty());
      errors.insert(o.error);
    }
    if (o.whole && refused == 0) break;
  }
  if (!c.reaches.empty()) {
    EXPECT_GT(refused_runs, 0) << c.name << " reached no allocation";
  }
  for (const std::string& r : c.reaches) {
    bool met = false;
    for (const std::string& e : errors) met = met || e.rfind(r + ":", 0) == 0 || e == r;
    EXPECT_TRUE(met) << c.name << " never failed at " << r;
  }
  RecordProperty("allocations", n);
}

INSTANTIATE_TEST_SUITE_P(Table, OutOfMemory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AllocFailHook, CountsAndSwitchesOff) {
  al_alloc_fail_after(2);
  void* a = al_malloc(8);
  void* b = al_malloc(8);
  void* c = al_malloc(8);
  char* d = new_char_string("text");
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(al_alloc_refused_count(), 2);
  // A refused reallocation leaves the block as it was.
  std::memcpy(a, "1234567", 8);
  EXPECT_EQ(al_realloc(a, 4096), nullptr);
  EXPECT_STREQ(static_cast<char*>(a), "1234567");
  al_alloc_fail_after(-1);
  void* e = al_malloc(8);
  EXPECT_NE(e, nullptr);
  for (void* p : {a, b, e}) al_free(p);
}

}  // namespace
