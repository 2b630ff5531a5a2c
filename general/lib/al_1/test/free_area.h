// A test installation whose shared area has a name that no area in use has.
// An area's name is a 16-bit key of its installation's path and the random
// token in the installation's lib/shm_param; a test that makes an area
// (shmmgr create) or needs there to be none takes its installation from here.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "test/support/kse_test.h"

namespace shm_test {

// A fresh installation: KSE, KSE_TMP and KSE_LOG name it, and the base
// library reads them again, until it goes.
class FreshInstallation : public ksetest::Installation {
 public:
  FreshInstallation() { al_env_forget(); }
  ~FreshInstallation() { al_env_forget(); }
};

// True when no shared area has the name of the installation that KSE
// names (read afresh).
inline bool area_name_free() {
  al_env_forget();
  char name[64];
  shm_area_name(name, sizeof name);
  const int fd = shm_open(name, O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ENOENT;
}

// A fresh installation whose area name is free at the time of the call.
inline std::unique_ptr<FreshInstallation> free_area_installation() {
  std::unique_ptr<FreshInstallation> installation;
  for (int attempt = 0; attempt < 50; ++attempt) {
    installation.reset();
    installation = std::make_unique<FreshInstallation>();
    if (area_name_free()) break;
  }
  return installation;
}

}  // namespace shm_test
