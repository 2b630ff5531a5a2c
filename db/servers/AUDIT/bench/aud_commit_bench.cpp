// The audit server's commit and row paths against writing the same bytes
// plainly:
// - 4 processes each committing 10,000 transactions of 20 inserted rows
//   into a table of its own (a commit syncs the rows, then the info
//   header), against 4 processes each appending the same bytes a
//   transaction to a file of its own with write and fdatasync (aim: at
//   least 0.4 times as fast, a time ratio of 2.5);
// - the same into one shared table, against 4 processes appending to one
//   file under an OFD lock (the ratio is printed);
// - 1,000,000 update rows buffered, spilling to the overflow file in
//   51200-byte chunks (aborted every 32,000 rows, the limit of a table's
//   transaction), against the same bytes written in 51200-byte chunks
//   (aim 2).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_seq.h"
#include "db/servers/AUDIT/aud_trans.h"
#include "db/servers/AUDIT/aud_write.h"
#include "db/servers/AUDIT/bench/aud_bench_area.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "test/bench/kse_bench.h"

namespace {

// Times the audit layer and a plain counterpart for each of its paths, then hands the pairs to
// run_pairs for comparison by name. The commit and append benchmarks fork four children through
// in_processes and report the wall time until the last one ends; the buffering and chunk
// benchmarks run in the calling process. Each child builds its own Table after the fork, fills it
// with audit_exec_row and commits through audit_commit. What they share is the installation behind
// the area pointer, which main sets before a benchmark runs.
constexpr int kProcesses = 4, kTransactions = 10000, kRows = 20, kRowLength = 10;
constexpr int kUpdates = 1000000, kPerTransaction = 32000;
audbench::Area* area = nullptr;

// A table of company 5: k1 (2 bytes) and k2 (4) of the primary index,
// then val (4), all audited.
struct Table {
  AuditDD dd;
  AuditTable table;
  AuditSessionRec session;
  // Describes the table by hand: lengths 2, 4 and 4 give the offsets 0, 2 and 6 and a row of 10
  // bytes, which must agree with row_image. The names used have exactly 8 characters, so the
  // process digit of tbown003 is still copied.
  explicit Table(const std::string& name) {
    std::strncpy(dd.table, name.c_str(), 8);
    dd.company = 5;
    dd.columns = {{"k1", 2, 1, 2}, {"k2", 6, 1, 4}, {"val", 3, 1, 4}};
    dd.offsets = {0, 2, 6};
    dd.primary = 2;
    dd.dd_row_length = kRowLength;
    dd.row_length = 10;
    check_audit_setup(&dd);
    // Taken from the process that builds the Table, so it has to be built after the fork; 15 bits
    // are kept, so process 40000 gives 7232.
    session.id = getpid() & 0x7fff;
    std::strcpy(session.name, "bench");
    table.dd = &dd;
    table.session = &session;
  }
  ~Table() {
    // The session's end.
    audit_remove_overflow(&session);
    audit_release_segments(&table);
    delete table.mem;
    audit_handlers_forget();
  }
  // audit_commit draws an identifier only when both tid words and commit_time are zero, and it
  // leaves them and ti_list filled for its caller. Without the reset here, each later transaction
  // would go out under the first one's identifier and ti_list would keep its old entries.
  int commit() {
    std::vector<AuditTable*> tables = {&table};
    const int result = audit_commit(&session, tables);
    session.ti_list.clear();
    session.tid[0] = session.tid[1] = session.commit_time = 0;
    return result;
  }
};

// Numbers are stored high byte first: k = 300 becomes 01 2C and value = 10003 becomes 00 00 27 13.
// The middle column is the same in every row.
void row_image(unsigned char* r, int k, int value) {
  r[0] = static_cast<unsigned char>(k >> 8);
  r[1] = static_cast<unsigned char>(k);
  std::memcpy(r + 2, "AB01", 4);
  for (int i = 0; i < 4; ++i) r[6 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The bytes a transaction of kRows rows takes in a sequence file: its
// header (78) and each row (11 + 10).
std::string transaction_bytes() { return std::string(78 + kRows * (11 + kRowLength), 'x'); }

// The clock covers the forks and the wait for the slowest child. What body returns becomes the
// child's exit status, and every child is waited for even after one has failed. A child leaves
// through _exit, so it never returns to main, where the destructor of Area would take down the
// installation the others still use.
template <typename Body>
double in_processes(Body body) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body(p));
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) std::fprintf(stderr, "aud_commit_bench: a process failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder must be the one main writes into auditdef6.2. It is emptied before the timed part, so
// each run starts without sequences left by an earlier one.
void clean_audit_folder() { std::system(("rm -rf '" + area->root() + "/audit'").c_str()); }

int commit_transactions(const std::string& name, int process) {
  Table t(name);
  unsigned char r[kRowLength];
  for (int n = 0; n < kTransactions; ++n) {
    for (int i = 0; i < kRows; ++i) {
      // The keys 0 to 19 repeat in every transaction, and the value tells them apart: process 3 in
      // its transaction 7 writes 30007.
      row_image(r, i, process * kTransactions + n);
      if (audit_exec_row(&t.table, 22, r, i + 1) != 0) return 1;
    }
    if (t.commit() != 0) return 1;
  }
  return 0;
}

void BM_commits_own_tables(benchmark::State& state) {
  for (auto _ : state) {
    clean_audit_folder();
    state.SetIterationTime(
        in_processes([](int p) { return commit_transactions("tbown00" + std::to_string(p), p); }));
  }
}

void BM_commits_shared_table(benchmark::State& state) {
  for (auto _ : state) {
    clean_audit_folder();
    state.SetIterationTime(in_processes([](int p) { return commit_transactions("tbshared", p); }));
  }
}

int append_transactions(const std::string& path, bool locked) {
  // Opened in the child, not before the fork: an OFD lock belongs to the open file description, so
  // children sharing an inherited one would not exclude each other.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  const std::string bytes = transaction_bytes();
  // The zeroed fields matter: l_len 0 locks to the end of the file however far it grows, and OFD
  // commands require l_pid to be 0.
  struct flock lock {};
  lock.l_whence = SEEK_SET;
  for (int n = 0; n < kTransactions; ++n) {
    if (locked) {
      lock.l_type = F_WRLCK;
      if (fcntl(fd, F_OFD_SETLKW, &lock) != 0) return 1;
    }
    // The sync happens with the lock still held, as audit_commit also unlocks its tables only
    // after their syncs.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fdatasync(fd) != 0) return 1;
    if (locked) {
      lock.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &lock);
    }
  }
  close(fd);
  return 0;
}

void BM_appends_own_files(benchmark::State& state) {
  for (auto _ : state) {
    clean_audit_folder();
    state.SetIterationTime(in_processes([](int p) {
      return append_transactions(area->root() + "/tmp/own" + std::to_string(p), false);
    }));
    for (int p = 0; p < kProcesses; ++p) unlink((area->root() + "/tmp/own" + std::to_string(p)).c_str());
  }
}

void BM_appends_shared_file(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(in_processes([](int) { return append_transactions(area->root() + "/tmp/shared", true); }));
    unlink((area->root() + "/tmp/shared").c_str());
  }
}

void BM_buffered_updates(benchmark::State& state) {
  Table t("tbbuffer");
  std::vector<unsigned char> images(2 * kRowLength);
  for (auto _ : state) {
    for (int n = 0; n < kUpdates; ++n) {
      // The old image holds n and the new one n + 1, so only val changes. The mask keeps k1 within
      // 0 to 32767, and 32,000 rows in a row never repeat a key within one transaction.
      row_image(images.data(), n & 0x7fff, n);
      row_image(images.data() + kRowLength, n & 0x7fff, n + 1);
      if (audit_exec_row(&t.table, 23, images.data(), n + 1) != 0) state.SkipWithError("buffering failed");
      if ((n + 1) % kPerTransaction == 0) {
        std::vector<AuditTable*> tables = {&t.table};
        audit_abort(&t.session, tables);
      }
    }
    // 1,000,000 rows make 31 full transactions of 32,000; this abort drops the remaining 8,000, so
    // the next iteration starts with nothing pending.
    std::vector<AuditTable*> tables = {&t.table};
    audit_abort(&t.session, tables);
  }
}

// An update row of one changed column among three: 11 + (3 + 2) + (3 + 4)
// + (3 + 8) bytes.
constexpr int kUpdateRow = 11 + 5 + 7 + 11;

void BM_chunk_writes(benchmark::State& state) {
  const std::string path = area->root() + "/tmp/chunks";
  std::vector<char> chunk(AUD_CHUNK, 'x');
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // 34 bytes a row make 34,000,000 bytes: 664 full chunks and a last write of 3,200. Nothing is
    // synced here.
    int64_t left = static_cast<int64_t>(kUpdates) * kUpdateRow;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, AUD_CHUNK));
      if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
      left -= static_cast<int64_t>(n);
    }
    close(fd);
    unlink(path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  audbench::Area made("aud_commit_bench");
  area = &made;
  if (!made.ok()) {
    std::fprintf(stderr, "aud_commit_bench: no shared area\n");
    return 1;
  }
  {
    const std::string spec = made.root() + "/lib/auditdef6.2";
    FILE* f = std::fopen(spec.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "*:*:%s/audit\n", made.root().c_str());
    std::fclose(f);
  }
  al_env_forget();
  al_fname_forget();
  al_fname_install();
  audit_set_lock_retry(0);
  // A name matching none of the first three comparisons runs BM_appends_shared_file, so a name
  // added to the list needs a branch of its own.
  for (const char* name : {"BM_commits_own_tables", "BM_commits_shared_table", "BM_appends_own_files",
                           "BM_appends_shared_file"}) {
    auto* b = benchmark::RegisterBenchmark(
        name, name == std::string("BM_commits_own_tables")     ? BM_commits_own_tables
              : name == std::string("BM_commits_shared_table") ? BM_commits_shared_table
              : name == std::string("BM_appends_own_files")    ? BM_appends_own_files
                                                               : BM_appends_shared_file);
    // The work is done in children, so only the time they report by hand counts. Both settings add
    // to the registered name, and the strings given to run_pairs must carry the same
    // "/iterations:1/manual_time".
    b->UseManualTime()->Iterations(1);
  }
  benchmark::RegisterBenchmark("BM_buffered_updates", BM_buffered_updates)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_chunk_writes", BM_chunk_writes)->Unit(benchmark::kMillisecond);
  ksebench::run_pairs(
      argc, argv,
      {{"4 processes committing 10,000 transactions of 20 rows into own tables / appending the same bytes with "
        "write and fdatasync to own files",
        "BM_commits_own_tables/iterations:1/manual_time", "BM_appends_own_files/iterations:1/manual_time", 2.5},
       {"the same into one shared table / appending to one file under an OFD lock",
        "BM_commits_shared_table/iterations:1/manual_time", "BM_appends_shared_file/iterations:1/manual_time", 0},
       {"1,000,000 update rows buffered with spills / the same bytes written in 51200-byte chunks",
        "BM_buffered_updates", "BM_chunk_writes", 2}});
  return 0;
}
