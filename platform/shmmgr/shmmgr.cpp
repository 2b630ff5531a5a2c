// Shared-memory manager stand-in: creates the installation's shared area and
// serves its command mailbox (keeping the count of attached processes),
// loads files into the shared object store, shows the area's status and
// removes it. The installation is the one of KSE.
//
//   shmmgr create [-f] [-s size] [-a address] [-g group]
//       creates the area, loads the installation's character sets, locales
//       and Unicode tables into it (when it has them) and serves it;
//       without -f in the background (the
//       command returns once the area exists, and the manager writes to
//       "$KSE/log/shmmgr.log"); with -f in the foreground, printing
//       "created" once the area exists and ending with its parent
//   shmmgr load [package=comb] file...
//       copies the files into the store that SHMTYPE chooses (each object
//       is a 32-bit length followed by the file's bytes)
//   shmmgr status
//       prints the header and the directory without attaching
//   shmmgr remove
//       removes the area when no other process is attached; the manager
//       then ends
//   shmmgr --help (or -h)
//       prints the usage on standard output
#include <fcntl.h>
#include <grp.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "logic/lib/mb/vss.h"

namespace {

constexpr int32_t kDefaultSize = 32 * 1024 * 1024;
constexpr uint32_t kDefaultAddress = 0x50000000;

volatile sig_atomic_t stop_signal = 0;

void on_stop(int) { stop_signal = 1; }

int usage(bool help = false) {
  return arg_usage(help, 2,
                   "usage: shmmgr create [-f] [-s size] [-a address] [-g group]\n"
                   "       shmmgr load [package=comb] file...\n"
                   "       shmmgr status\n"
                   "       shmmgr remove\n"
                   "The shared area of the installation $KSE:\n"
                   "  create  makes the area (default %d bytes at 0x%x), loads the installation's\n"
                   "          character sets, locales and Unicode tables into it and serves it in\n"
                   "          the background; -f: in the foreground; -g: the group that may attach\n"
                   "  load    copies the files into the area's object store\n"
                   "  status  prints the area's header and directory\n"
                   "  remove  removes the area when no other process is attached\n",
                   kDefaultSize, kDefaultAddress);
}

bool parse_number(const char* text, uint64_t limit, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > limit) return false;
  *out = v;
  return true;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Reads the command waiting in the mailbox and keeps the count.
void take_command(std::set<int32_t>& attached) {
  lock_shm();
  int32_t command = 0, argument = 0;
  if (MemwardenGetCmd(&command, &argument) == 0) {
    if (command == SHM_CMD_ATTACH && attached.insert(argument).second) MemwardenNattachInc();
    if (command == SHM_CMD_DETACH && attached.erase(argument)) MemwardenNattachDec();
    if (command == SHM_CMD_LOAD) std::fprintf(stderr, "shmmgr: %d objects loaded\n", argument);
  }
  unlock_shm();
}

// The manager's loop: one command per doorbell; between commands, processes
// that ended without detaching are taken out of the count.
void serve() {
  auto* doorbell = static_cast<sem_t*>(MemwardenGetIndSem());
  std::set<int32_t> attached;
  while (!stop_signal && !MemwardenStopRequested()) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100 * 1000 * 1000;
    if (until.tv_nsec >= 1000 * 1000 * 1000) {
      until.tv_nsec -= 1000 * 1000 * 1000;
      ++until.tv_sec;
    }
    if (sem_timedwait(doorbell, &until) == 0) {
      if (MemwardenStopRequested()) break;
      take_command(attached);
      continue;
    }
    for (auto it = attached.begin(); it != attached.end();) {
      if (alive(*it)) {
        ++it;
        continue;
      }
      lock_shm();
      MemwardenNattachDec();
      unlock_shm();
      it = attached.erase(it);
    }
  }
  if (stop_signal && !MemwardenStopRequested()) {
    // Ended by a signal: the commands sent so far count; the area goes only
    // when nobody uses it any more.
    while (sem_trywait(doorbell) == 0) take_command(attached);
    if (attached.empty())
      (void)clean_shm();
    else
      std::fprintf(stderr, "shmmgr: %zu processes still attached; the shared memory stays\n", attached.size());
  }
}

// Takes the lock and makes this process the loader of the store that
// SHMTYPE chooses (room for `expected` objects in the static one).
bool open_store(int expected) {
  ShmDirectory* directory = ShmGetDirectory();
  lock_shm();
  const bool is_static = shmGetShmType() == SHM_STORE_STATIC;
  if (is_static) {
    shmInitGlobals(shm_brk, &directory->slot[SHM_SLOT_OBJECTS]);
    srddInitNodeArrays(expected < 300 ? 300 : expected);
  } else {
    sds_set_alloc(shm_brk);
    sds_set_base(directory->slot[SHM_SLOT_OBJECTS]);
  }
  return is_static;
}

// Publishes the dynamic store's root and releases the lock.
void close_store(bool is_static) {
  if (!is_static) sds_get_base(&ShmGetDirectory()->slot[SHM_SLOT_OBJECTS]);
  unlock_shm();
}

int report_vss(int level, const char* text) {
  std::fprintf(stderr, "shmmgr: %s%s", text, level == VSS_FATAL ? " (character sets not loaded)\n" : "");
  return 0;
}
int area_full() { return 1; }

// The installation's character sets, locales and their Unicode tables go
// into the new area, when the installation has them; an area too small
// for some of them keeps what fits.
void load_text_tables() {
  struct stat st;
  const std::string sets = std::string(get_kse()) + "/" + GetVssOFilename();
  if (stat(sets.c_str(), &st) != 0) return;
  vss_set_error_handler(report_vss);
  SetShmBrkErrHandler(area_full);
  const bool is_static = open_store(0);
  (void)VSSload_in_shared_memory(0);
  close_store(is_static);
  SetShmBrkErrHandler(nullptr);
}

int create(int argc, char** argv) {
  bool foreground = false;
  uint64_t size = kDefaultSize, address = kDefaultAddress;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-f") {
      foreground = true;
    } else if (a == "-s" && i + 1 < argc) {
      if (!parse_number(argv[++i], INT32_MAX, &size)) return usage();
    } else if (a == "-a" && i + 1 < argc) {
      if (!parse_number(argv[++i], UINT32_MAX, &address)) return usage();
    } else if (a == "-g" && i + 1 < argc) {
      const char* name = argv[++i];
      uint64_t gid;
      if (parse_number(name, UINT32_MAX - 1, &gid)) {
        ShmSetAccessGroup(static_cast<gid_t>(gid));
      } else if (struct group* g = getgrnam(name)) {
        ShmSetAccessGroup(g->gr_gid);
      } else {
        std::fprintf(stderr, "shmmgr: unknown group '%s'\n", name);
        return 1;
      }
    } else {
      return usage();
    }
  }
  int ready[2] = {-1, -1};
  if (!foreground) {
    // The child creates and serves; the parent returns the outcome.
    if (pipe(ready) != 0) return 1;
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      close(ready[1]);
      char result = 1;
      if (read(ready[0], &result, 1) != 1) result = 1;
      if (result != 0) waitpid(child, nullptr, 0);
      return result;
    }
    close(ready[0]);
    setsid();
  }
  if (foreground) prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The manager publishes the area's size, use and attaches (performance
  // object 1, this environment's instance) while it serves.
  ShmInitPerfCounters();
  char result = alloc_m_seg(static_cast<int32_t>(size), 1, static_cast<uint32_t>(address), 0) == 1 ? 0 : 1;
  if (result == 0 && !foreground) {
    // Detached from the caller's terminal and pipes.
    int null = open("/dev/null", O_RDWR);
    std::string log = std::string(get_kse()) + "/log/shmmgr.log";
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(err >= 0 ? err : null, 2);
      close(null);
    }
    if (err >= 0) close(err);
  }
  if (result == 0) load_text_tables();
  if (!foreground) {
    (void)!write(ready[1], &result, 1);
    close(ready[1]);
  }
  if (result != 0) {
    ShmClosePerfCounters();
    return 1;
  }
  if (foreground) {
    std::printf("created\n");
    std::fflush(stdout);
  }
  signal(SIGTERM, on_stop);
  signal(SIGINT, on_stop);
  serve();
  ShmClosePerfCounters();
  return 0;
}

int load(int argc, char** argv) {
  if (link_shm() != 0) return 1;
  const bool is_static = open_store(argc);
  int loaded = 0, failed = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "package=", 8) == 0) {
      char combination[12];
      if (shmNewPackage(argv[i], combination, sizeof combination) < 0) {
        std::fprintf(stderr, "shmmgr: package combination '%s' too long\n", argv[i] + 8);
        ++failed;
      }
      continue;
    }
    char* full = realpath(argv[i], nullptr);
    struct stat st;
    FILE* f = full ? std::fopen(full, "rb") : nullptr;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX - 8) {
      std::fprintf(stderr, "shmmgr: cannot load '%s'\n", argv[i]);
      if (f) std::fclose(f);
      std::free(full);
      ++failed;
      continue;
    }
    const auto length = static_cast<uint32_t>(st.st_size);
    auto* block = static_cast<unsigned char*>(shm_brk(static_cast<int32_t>(length + 4)));
    bool ok = block && std::fread(block + 4, 1, length, f) == length;
    std::fclose(f);
    if (ok) {
      std::memcpy(block, &length, 4);
      if (is_static) {
        const char* base = std::strrchr(full, '/') + 1;
        int type = shmDetermineObjectType(base);
        if (type <= 0 || type == SHM_OBJ_PACKAGE) type = SHM_OBJ_CHARSET;
        ok = shmAddObjectToShm(shmGetPacComb(), base, full, type, block) >= 0;
      } else {
        int r = sds_add(full, &st, block);
        if (r == -1) r = sds_change(full, &st, block) == 0 ? 1 : 0;
        ok = r == 1;
      }
    }
    if (ok) {
      ++loaded;
    } else {
      std::fprintf(stderr, "shmmgr: cannot store '%s'\n", argv[i]);
      ++failed;
    }
    std::free(full);
  }
  close_store(is_static);
  (void)MemwardenDoLoad(loaded);
  unlink_shm();
  std::printf("%d loaded\n", loaded);
  return failed ? 1 : 0;
}

int status() {
  char area[64], path[1024];
  shm_area_name(area, sizeof area);
  shm_path(path, sizeof path);
  int fd = shm_open(area, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(stderr, "shmmgr: no shared memory for '%s' (%s)\n", path, std::strerror(errno));
    return 1;
  }
  // A read-only view anywhere: looking does not count as attaching.
  void* view = mmap(nullptr, SHM_HEADER_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) {
    std::fprintf(stderr, "shmmgr: cannot read shared memory '%s' (%s)\n", area, std::strerror(errno));
    return 1;
  }
  auto word = [view](uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(view) + offset, 4);
    return v;
  };
  const uint32_t segsize = word(SHM_H_SEGSIZE), left = word(SHM_H_LEFT);
  std::printf("shared memory %s for %s\n", area, path);
  std::printf("address 0x%08x size %u used %u left %u segments %u\n", word(SHM_H_ADDRESS), segsize, segsize - left,
              left, word(SHM_H_NSEGS));
  std::printf("attached %u\n", word(SHM_H_NATTACH));
  std::printf("command %u argument %u\n", word(SHM_H_COMMAND), word(SHM_H_ARGUMENT));
  for (int slot = 0; slot < SHM_SLOTS; ++slot)
    std::printf("%2d  %s\t%08x\n", slot, shm_slot_label(slot), word(SHM_H_DIRECTORY + 4 * slot));
  munmap(view, SHM_HEADER_SIZE);
  return 0;
}

int remove_area() {
  if (link_shm() != 0) return 1;
  // Wait until the manager has counted this process (it reads a command
  // and counts it under the lock), so that the count is exact.
  for (int i = 0; i < 500 && !MemwardenIdle(); ++i) usleep(10 * 1000);
  lock_shm();
  unlock_shm();
  if (clean_shm() != 0) {
    std::fprintf(stderr, "shmmgr: shared memory in use (%d processes attached)\n", MemwardenNattach() - 1);
    unlink_shm();
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  BaseInit(argv[0]);
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "create") return create(argc - 2, argv + 2);
  if (command == "load") return argc > 2 ? load(argc - 2, argv + 2) : usage();
  if (command == "status") return status();
  if (command == "remove") return remove_area();
  return usage();
}
