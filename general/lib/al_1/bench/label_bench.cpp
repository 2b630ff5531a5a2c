// Labels resolved from index files the labels peer writes (batches of 100
// random keys over two VRCs) against point lookups of the same keys in
// SQLite (a prepared statement on an indexed table holding the texts).
// Prints the median ratio (ours / SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "test/bench/kse_bench.h"

namespace {

// Times resolving batches of label keys through resolve_labels and through a prepared SQLite
// select. Setup generates the labels once, has the peer script write them as index files in a
// temporary tree, and loads the same key fields and texts into an in-memory table. Batches then
// picks the keys for each timed pass, and both sides write texts into blank-padded slots or
// request them at that width. Setup must finish before either loop starts, which the
// function-local static in setup() ensures.
constexpr int kLabels = 3000;  // per VRC
constexpr int kBatch = 100;
constexpr int kWidth = 40;

void write_file(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size()) std::exit(1);
  fclose(f);
}

// Two lower-case digits for each byte, so "b0" becomes "6230"; the unsigned loop variable keeps
// the table index within 0 to 15 for bytes above 127.
std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) o += d[c >> 4], o += d[c & 15];
  return o;
}

struct Setup {
  std::string root;
  std::vector<std::string> keys[2];  // per VRC, 30-byte key fields
  std::vector<std::string> texts[2];
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;

  Setup() {
    char folder[] = "/tmp/label_bench.XXXXXX";
    if (!mkdtemp(folder)) std::exit(1);
    root = folder;
    // The root must point at the temporary tree before any label is resolved, so it is set both in
    // the environment and through set_kse.
    setenv("KSE", root.c_str(), 1);
    unsetenv("KSE_REM");
    set_kse(root.c_str());
    const std::string dir = root + "/lib/labels/bb/2.2.1";
    if (std::system(("mkdir -p " + dir).c_str()) != 0) std::exit(1);
    write_file(root + "/lib/labels/bb/versions", std::string(62, '\x01'));
    std::mt19937 rng(180);
    std::uniform_int_distribution<int> ch(0, 25), len(4, 16), tl(5, 35);
    std::string batch = "{\"batch\":[";
    const char* names[2] = {"6.1_a", "6.2_a"};
    for (int v = 0; v < 2; ++v) {
      std::string labels;
      for (int i = 0; i < kLabels; ++i) {
        std::string code = "b" + std::to_string(v) + "_" + std::to_string(i);
        // The label number makes each code unique within its VRC, since only letters follow the
        // digits. The random tail stops at 17 characters: "b0_2999" has 7 and takes at most 10
        // more.
        for (int n = len(rng); n > 0 && code.size() < 17; --n) code += static_cast<char>('a' + ch(rng));
        std::string text;
        // Texts have 5 to 35 letters, so they fit the output width of 40 without being cut.
        for (int n = tl(rng); n > 0; --n) text += static_cast<char>('a' + ch(rng));
        char key[LOOKUPKEY_SIZE];
        // The context 5 hashed into the key must match the "context" value given to the peer
        // below, or the lookup would not find the label.
        lookupkey_hash(code.c_str(), 5, key);
        // The key is blank-padded to 30 bytes, the key_width of the request, so that fields can be
        // joined without separators. SQLite stores the same padded form.
        std::string field(key);
        field.resize(30, ' ');
        keys[v].push_back(field);
        texts[v].push_back(text);
        // The text goes to the peer as hexadecimal digits, while "l" holds its length in bytes
        // before that conversion.
        labels += (i ? "," : "") + std::string("{\"code\":\"") + hex(code) + "\",\"context\":5,\"kind\":\"one\"," +
                  "\"variants\":[{\"l\":" + std::to_string(text.size()) + ",\"vrc\":0,\"text\":\"" + hex(text) + "\"}]}";
      }
      batch += (v ? "," : "") + std::string("{\"labeldir\":\"") + dir + "\",\"index_name\":\"" + names[v] +
               "\",\"vrcs\":[\"" + names[v] + "\"],\"out_width\":40,\"labels\":[" + labels + "],\"cases\":[]}";
    }
    batch += "]}";
    write_file(root + "/peer.json", batch);
    std::string peer = std::string(KSE_SOURCE_DIR) + "/test/peers/labels/labels_peer.py";
    if (std::system(("python3 " + peer + " write < " + root + "/peer.json > /dev/null").c_str()) != 0) {
      fprintf(stderr, "labels peer failed\n");
      std::exit(1);
    }
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "create table labels(vrc integer, key text, text text, primary key(vrc, key))", nullptr, nullptr,
                 nullptr);
    // One transaction around all the inserts avoids a commit for each row.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(db, "insert into labels values(?, ?, ?)", -1, &insert, nullptr);
    for (int v = 0; v < 2; ++v)
      for (int i = 0; i < kLabels; ++i) {
        sqlite3_bind_int(insert, 1, v);
        // SQLITE_STATIC makes SQLite use the string without copying it; keys and texts are not
        // changed while the statement runs.
        sqlite3_bind_text(insert, 2, keys[v][i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, texts[v][i].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "select text from labels where vrc = ? and key = ?", -1, &select, nullptr);
  }
  // The statement is finalized first, because sqlite3_close refuses to close a connection that
  // still has one.
  ~Setup() {
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (std::system(("rm -rf " + root).c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The keys of one batch: 100 random labels of one VRC, alternating VRCs.
struct Batches {
  // The fixed seed gives both benchmarks the same sequence of batches, as each creates its own
  // Batches.
  std::mt19937 rng{7};
  int vrc = 0;
  std::string fields;
  void next(const Setup& s) {
    // Starting from 0, the first batch uses VRC 1, the second VRC 0, and so on.
    vrc = 1 - vrc;
    std::uniform_int_distribution<int> pick(0, kLabels - 1);
    fields.clear();
    // Keys are drawn with replacement, so a batch may hold a label twice. The result is 100 fields
    // of 30 bytes, 3000 bytes in a row.
    for (int i = 0; i < kBatch; ++i) fields += s.keys[vrc][static_cast<size_t>(pick(rng))];
  }
};

void BM_resolve_labels(benchmark::State& state) {
  Setup& s = setup();
  Batches b;
  std::vector<char> out(kBatch * kWidth), defs(kBatch * 12, ' ');
  std::vector<int32_t> heights(kBatch), lengths(kBatch), req_h(kBatch, 1), req_w(kBatch, kWidth), flags(kBatch, 0);
  for (auto _ : state) {
    b.next(s);
    LabelRequest r{};
    memcpy(r.language, "2", 2);
    memcpy(r.package, "bb", 3);
    // The copied sizes include the terminator. Version and release together select the index
    // written in Setup: VRC 0 is "6.1" with "a", for "6.1_a".
    memcpy(r.version, b.vrc ? "6.2" : "6.1", 4);
    memcpy(r.release, "a", 2);
    r.count = kBatch;
    r.output_width = kWidth;
    r.output_texts = out.data();
    r.output_heights = heights.data();
    r.output_lengths = lengths.data();
    r.default_width = 12;
    r.default_texts = defs.data();
    r.requested_heights = req_h.data();
    r.requested_lengths = req_w.data();
    r.label_flags = flags.data();
    r.key_width = 30;
    // Taken after next(), which refills the string and may move its storage.
    r.keys = b.fields.data();
    if (resolve_labels(&r) != 0) state.SkipWithError("resolve_labels failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_resolve_labels);

void BM_sqlite_point_lookups(benchmark::State& state) {
  Setup& s = setup();
  Batches b;
  std::vector<char> out(kBatch * kWidth);
  for (auto _ : state) {
    b.next(s);
    for (int i = 0; i < kBatch; ++i) {
      sqlite3_bind_int(s.select, 1, b.vrc);
      // The length is passed explicitly because no terminator separates the fields; key 2 starts
      // at byte 60.
      sqlite3_bind_text(s.select, 2, b.fields.data() + i * 30, 30, SQLITE_STATIC);
      char* o = &out[static_cast<size_t>(i) * kWidth];
      if (sqlite3_step(s.select) == SQLITE_ROW) {
        int n = sqlite3_column_bytes(s.select, 0);
        // Cut or blank-pad to the slot width, as a fixed-width output needs: a 12-byte text is
        // followed by 28 blanks.
        if (n > kWidth) n = kWidth;
        memcpy(o, sqlite3_column_text(s.select, 0), static_cast<size_t>(n));
        memset(o + n, ' ', static_cast<size_t>(kWidth - n));
      }
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(s.select);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_sqlite_point_lookups);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv,
                      {{"resolve_labels / SQLite point lookups", "BM_resolve_labels", "BM_sqlite_point_lookups", 2.0}});
  return 0;
}
