// A second process for the shared-memory tests: attaches to the area of the
// installation in KSE and does one thing there.
//
//   shm_testprog write TEXT       copies TEXT into the area, prints its address
//   shm_testprog read ADDRESS     prints the text at ADDRESS
//   shm_testprog hold             attached until standard input ends
//   shm_testprog lockdie          takes the lock and is killed holding it
//   shm_testprog link_as UID GID  link_shm under another user; prints the result
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/shm/al_shm.h"

int main(int argc, char** argv) {
  setenv("CORE", "1", 0);
  BaseInit(argv[0]);
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "link_as" && argc == 4) {
    const gid_t gid = static_cast<gid_t>(std::atoi(argv[3]));
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) {
      std::perror("shm_testprog: cannot change user");
      return 3;
    }
    std::printf("%d\n", link_shm());
    return 0;
  }
  if (link_shm() != 0) return 1;
  if (command == "write" && argc == 3) {
    char* copy = shm_strsave(argv[2]);
    if (!copy) return 1;
    std::printf("%p\n", static_cast<void*>(copy));
  } else if (command == "read" && argc == 3) {
    auto* text = reinterpret_cast<const char*>(std::strtoull(argv[2], nullptr, 16));
    std::printf("%s\n", text);
  } else if (command == "hold") {
    std::printf("attached\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
  } else if (command == "lockdie") {
    lock_shm();
    std::printf("locked\n");
    std::fflush(stdout);
    kill(getpid(), SIGKILL);
  } else {
    return 2;
  }
  std::fflush(stdout);
  return unlink_shm() == 0 ? 0 : 1;
}
