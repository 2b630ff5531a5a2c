// The parallel import: the tables of tables.txt are shared out over the
// work files of several importer processes, each of which reports on a
// named pipe of its own to a thread of this library: "START", one message
// per table loaded, "DONE". The main thread asks for the progress until
// the import is done or has failed, then ends it.
//
// An importer that ends without "DONE" (before it connected, or on its
// way), or whose pipe could not be made, counts as finished and failed:
// the import then ends in "ERROR" instead of staying "PENDING".
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logic/kelman/kelomsg/kelomsg.h"
#include "platform/npipe/npipe.h"
#include "db/servers/MSQL/adm/sqs7adm_bulk.h"
#include "db/servers/MSQL/adm/sqs7adm.h"

namespace {

constexpr int kPipeInstances = 100;
constexpr size_t kDatabaseLimit = 31;  // the state's database text holds 31 characters
constexpr char kPipePrefix[] = "\\\\.\\PIPE\\";

// One importer: its pipe, the thread that serves it and its process.
struct ImportSlot {
  std::string pipe_name;  // "import<n>"
  std::string pipe_path;  // "\\.\PIPE\import<n>"
  std::thread thread;
  int listener = -1;               // the pipe, made and removed by the main thread
  int wake = -1;                   // eventfd: the importer was started (or not), or the import ends
  std::atomic<int> process{-1};    // pidfd of the importer; -1 before its start
  std::atomic<bool> start_tried{false};
  std::string failure;  // under finish_lock: what ended the thread, until reported
};

struct ImportState {
  uint32_t start_time = 0;  // tick count when the importers were started
  int32_t tables_listed = 0;
  int32_t tables_reported = 0;  // under table_lock
  char status[16] = "PENDING";
  std::vector<std::unique_ptr<ImportSlot>> slots;
  char database[kDatabaseLimit + 1] = "";
  std::mutex table_lock;
  std::mutex finish_lock;
  int32_t importers = 0;
  int32_t importers_finished = 0;  // under finish_lock; failed ones included
  int32_t importers_failed = 0;    // under finish_lock: ended without "DONE"
  std::atomic<bool> ending{false};
  bool error_reported = false;
};

ImportState& import_state() {
  static ImportState state;
  return state;
}

// A descriptor that becomes readable when the process ends (the system
// call: the C library's wrapper is not in every one).
int process_watch(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

uint32_t tick_count() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Reaps an importer, ending it first when it still runs (the import is
// over: nothing reads its pipe any more). A process that had gone before it
// could be watched has nothing to reap.
void end_process(int process) {
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(process), &info, WEXITED | WNOHANG) != 0 || info.si_pid != 0) return;
  syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0);
  pollfd p = {process, POLLIN, 0};
  // (a second for it to go, then it is killed)
  if (poll(&p, 1, 1000) <= 0) syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
  while (waitid(P_PIDFD, static_cast<id_t>(process), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

void wake(ImportSlot& slot) {
  uint64_t one = 1;
  if (slot.wake >= 0) (void)!write(slot.wake, &one, sizeof one);
}

void drain(int fd) {
  uint64_t count;
  (void)!read(fd, &count, sizeof count);
}

void finish(ImportState& s, bool done) {
  std::lock_guard<std::mutex> lock(s.finish_lock);
  ++s.importers_finished;
  if (!done) ++s.importers_failed;
}

// An importer's failure: kept for the main thread, which reports it (the
// last error and the event reports are the main thread's alone).
void fail(ImportState& s, ImportSlot& slot, const char* format, int error) {
  char text[256];
  std::snprintf(text, sizeof text, format, error);
  std::lock_guard<std::mutex> lock(s.finish_lock);
  slot.failure = text;
  ++s.importers_finished;
  ++s.importers_failed;
}

// Reports the failures the threads have kept (main thread).
void report_failures(ImportState& s) {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(s.finish_lock);
    for (auto& slot : s.slots)
      if (!slot->failure.empty()) texts.push_back(std::exchange(slot->failure, std::string()));
  }
  for (const std::string& t : texts) AdmReportError("%s", t.c_str());
}

// Waits until fd (or, with watch_process, the importer's end) or the wake
// event is ready. 1: fd is ready; 0: the importer has ended (or was never
// started); -1: the import ends.
int wait_for(ImportState& s, ImportSlot& slot, int fd, bool watch_process) {
  for (;;) {
    if (s.ending.load()) return -1;
    pollfd p[3] = {{fd, POLLIN, 0}, {slot.wake, POLLIN, 0}, {-1, POLLIN, 0}};
    // (the start is marked after the process is stored: read in that order)
    const bool tried = slot.start_tried.load();
    int process = slot.process.load();
    if (watch_process) {
      if (tried && process < 0) return 0;  // never started
      p[2].fd = process;
    }
    int n = poll(p, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;  // the read or accept that follows reports it
    }
    if (p[0].revents) return 1;
    if (p[1].revents) drain(slot.wake);
    if (watch_process && p[2].revents) return 0;
  }
}

void ImportPipeThread(ImportSlot* slot) {
  ImportState& s = import_state();
  const int listener = slot->listener;
  int pipe = -1;
  for (;;) {
    int w = wait_for(s, *slot, listener, true);
    if (w < 0) break;
    pipe = npipe::accept_client(listener, 0);
    if (pipe >= 0 || w == 0 || errno != ETIMEDOUT) break;
  }
  int error = errno;
  if (pipe < 0) {
    if (s.ending.load()) return;
    fail(s, *slot, "ConnectNamedPipe failed (error %d).", error == ETIMEDOUT ? EPIPE : error);
    return;
  }

  std::string text;
  if (wait_for(s, *slot, pipe, false) < 0) {
    close(pipe);
    return;
  }
  if (ReadPipe(pipe, &text) != 0) {
    fail(s, *slot, "Initial ReadPipe for \"START\" failed (error %d).", errno);
    close(pipe);
    return;
  }
  for (;;) {
    if (wait_for(s, *slot, pipe, false) < 0) break;
    if (ReadPipe(pipe, &text) != 0) {
      fail(s, *slot, "ReadPipe failed (error %d).", errno);
      close(pipe);
      return;
    }
    if (text == "DONE") {
      close(pipe);
      finish(s, true);
      return;
    }
    std::lock_guard<std::mutex> lock(s.table_lock);
    ++s.tables_reported;
  }
  close(pipe);
}

// Stops and joins the threads of an import and frees its slots.
void end_threads(ImportState& s) {
  s.ending.store(true);
  for (auto& slot : s.slots) wake(*slot);
  for (auto& slot : s.slots) {
    if (slot->thread.joinable()) slot->thread.join();
    if (slot->listener >= 0) npipe::remove(slot->pipe_path, slot->listener);
    if (slot->wake >= 0) close(slot->wake);
    int process = slot->process.exchange(-1);
    if (process >= 0) {
      end_process(process);
      close(process);
    }
  }
  report_failures(s);
  s.slots.clear();
  s.ending.store(false);
}

}  // namespace

int ReadPipe(int pipe, std::string* text) {
  return npipe::read_message(pipe, text, -1, npipe::kMaxMessage) == 0 ? 0 : 1;
}

int WritePipe(int pipe, const std::string& text) { return npipe::write_message(pipe, text) == 0 ? 0 : 1; }

int KeloImport(const char* database, const char* data_directory, int importers, const char* program_directory) {
  ImportState& s = import_state();
  end_threads(s);  // what an import left that was never ended
  if (importers < 1) {
    AdmReportError("KeloImport: the number of importers must be at least 1 (%d)", importers);
    return 1;
  }
  // the importers give the name to psql, which would take a text with "="
  // for a connection string: only a plain identifier goes
  if (!sqldmo::is_identifier(database)) {
    AdmReportError("KeloImport: the database name %s is not a plain identifier", sqldmo::shown_name(database).c_str());
    return 1;
  }
  if (std::strlen(database) > kDatabaseLimit) {
    AdmReportError("KeloImport: the database name %s is longer than %d characters", database,
                   static_cast<int>(kDatabaseLimit));
    return 1;
  }
  // 1. The state.
  s.tables_listed = 0;
  s.tables_reported = 0;
  s.start_time = 0;
  std::snprintf(s.status, sizeof s.status, "PENDING");
  std::snprintf(s.database, sizeof s.database, "%s", database);
  s.importers = 0;
  s.importers_finished = 0;
  s.importers_failed = 0;
  s.error_reported = false;

  // 2. The slots and the work files.
  std::vector<std::ofstream> work(static_cast<size_t>(importers));
  for (int n = 1; n <= importers; ++n) {
    auto slot = std::make_unique<ImportSlot>();
    slot->pipe_name = "import" + std::to_string(n);
    slot->pipe_path = kPipePrefix + slot->pipe_name;
    const std::string file = std::string(data_directory) + "/" + slot->pipe_name;
    work[static_cast<size_t>(n - 1)].open(file, std::ios::out | std::ios::trunc);
    if (!work[static_cast<size_t>(n - 1)]) {
      AdmReportError("Could not create the work file %s in import", file.c_str());
      s.slots.clear();
      return 1;
    }
    s.slots.push_back(std::move(slot));
  }

  // 3, 4. tables.txt shared out line by line.
  std::ifstream tables(std::string(data_directory) + "/tables.txt");
  if (!tables) {
    AdmReportError("Could not open tables.txt file in import");
    s.slots.clear();
    return 1;
  }
  std::string line;
  int32_t k = 0;
  while (std::getline(tables, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // an importer loads "<data directory>/<table>.dat": a name that is no
    // plain identifier could make that a path outside the directory
    if (!sqldmo::is_identifier(line)) {
      AdmReportError("The table name %s in tables.txt is not a plain identifier in import",
                     sqldmo::shown_name(line).c_str());
      s.slots.clear();
      return 1;
    }
    work[static_cast<size_t>(k % importers)] << line << '\n';
    ++k;
  }
  s.tables_listed = k;
  bool written = true;
  for (auto& w : work) {
    w.close();
    written = written && !w.fail();
  }
  if (!written) {
    AdmReportError("Could not write the work files in %s in import", data_directory);
    s.slots.clear();
    return 1;
  }

  // 5. One thread per importer, each with its pipe made before any
  // importer starts.
  s.importers = importers;
  for (auto& slot : s.slots) {
    slot->listener = npipe::create(slot->pipe_path, kPipeInstances);
    if (slot->listener < 0) {
      // its importer can never report: it counts as failed
      AdmReportError("Error return code from CreateNamedPipe = %d.", errno);
      finish(s, false);
      continue;
    }
    slot->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    slot->thread = std::thread(ImportPipeThread, slot.get());
  }

  // 6, 7.
  SetDBLibAutoAnsiToOem(DBLIB_SAVE | DBLIB_SET_OFF);
  SetSelectIntoBulkCopy(database, true);
  sqs7adm::AdmState& adm = sqs7adm::adm_state();
  const std::string login = sqldmo::narrow(adm.login);
  const std::string password = sqldmo::narrow(adm.password);
  const std::string password_argument = password.empty() ? "none" : password;

  // 8. The importers.
  int result = 0;
  for (auto& slot : s.slots) {
    if (result == 0) {
      std::wstring command = sqldmo::widen(
          (adm_command_word(std::string(program_directory) + "/import.exe") + " (local) " +
           adm_command_word(database) + " " + adm_command_word(login) + " " + adm_command_word(password_argument) +
           " " + adm_command_word(data_directory) + " " + slot->pipe_path + " " + slot->pipe_name)
      );
      if (RunProcess(command.c_str(), true, true) != 0) {
        result = 1;
      } else {
        // The importer's process is the slot's from here on.
        const pid_t pid = adm.process;
        adm.process = 0;
        int fd = process_watch(pid);
        // A process gone before it could be watched has ended.
        slot->process.store(fd >= 0 ? fd : (errno == ESRCH ? eventfd(1, EFD_CLOEXEC) : -1));
      }
      std::fill(command.begin(), command.end(), L'\0');
    }
    slot->start_tried.store(true);
    wake(*slot);
  }

  // 9.
  s.start_time = tick_count();
  return result;
}

int KeloImportStatus(char* tables_listed, char* tables_reported, char* seconds, char* space, char* status) {
  ImportState& s = import_state();
  report_failures(s);
  int result = 0;
  int32_t reported;
  {
    std::lock_guard<std::mutex> lock(s.table_lock);
    reported = s.tables_reported;
  }
  int32_t finished, failed;
  {
    std::lock_guard<std::mutex> lock(s.finish_lock);
    finished = s.importers_finished;
    failed = s.importers_failed;
  }
  if (s.importers > 0 && finished == s.importers) {
    if (failed == 0 && reported == s.tables_listed) {
      std::snprintf(s.status, sizeof s.status, "DONE");
    } else {
      if (!s.error_reported)
        KeloMsgReportEventExtra(sqs7adm::kModule, __FILE__, __LINE__, sqs7adm::kCategory, KELOMSG_ERROR,
                                "KeloImport error: Tables %d, count %d", s.tables_listed, reported);
      s.error_reported = true;
      std::snprintf(s.status, sizeof s.status, "ERROR");
      result = 1;
    }
  }
  std::snprintf(status, 16, "%s", s.status);
  std::snprintf(tables_listed, 32, "%d", s.tables_listed);
  std::snprintf(tables_reported, 32, "%d", reported);
  std::snprintf(seconds, 32, "%u", s.start_time ? (tick_count() - s.start_time) / 1000u : 0u);
  space[0] = 0;
  if (s.database[0]) GetDatabaseDataSpaceUsage(s.database, space, 32);
  return result;
}

int KeloImportEnd() {
  ImportState& s = import_state();
  if (s.importers > 0) {
    end_threads(s);
    SetSelectIntoBulkCopy(s.database, false);
    SetDBLibAutoAnsiToOem(DBLIB_RESTORE | DBLIB_CLOSE);
    s.importers = 0;
  }
  return 0;
}
