// System information texts: platform name and version, the host's IPv4
// address and the version texts of the installation.
#include "general/lib/al_1/env/al_sysinfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/hal/hal.h"

namespace {

// Copies text when it is not empty and shorter than size.
void copy_if_fits(const char* text, char* buffer, size_t size) {
  if (buffer == nullptr || text == nullptr || text[0] == '\0') return;
  size_t n = strlen(text);
  if (n < size) memcpy(buffer, text, n + 1);
}

}  // namespace

void SitGetOsName(char* buffer, size_t size) { copy_if_fits("Windows", buffer, size); }

void SitGetOsVersion(char* buffer, size_t size) {
  if (size < 16) return;
  switch (HAL_os()) {
    case HAL_OS_NT: copy_if_fits("Windows NT", buffer, size); break;
    case HAL_OS_WIN95: copy_if_fits("Windows 95", buffer, size); break;
    case HAL_OS_WIN32S: copy_if_fits("Windows 3.1", buffer, size); break;
    default: break;
  }
}

void SitGetIpAddress(char* buffer, size_t size) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(getsyshostname(), nullptr, &hints, &found) != 0 || found == nullptr) return;
  char text[INET_ADDRSTRLEN];
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) copy_if_fits(text, buffer, size);
  freeaddrinfo(found);
}

// No hardware name or type on this platform: the buffer stays as it is.
void SitGetHWName(char*, size_t) {}
void SitGetHWType(char*, size_t) {}

void SitGetTargetOsVersion(char* buffer, size_t size) { copy_if_fits(get_version(VERSION_OS), buffer, size); }
void SitGetDbmsVersion(char* buffer, size_t size) { copy_if_fits(get_version(7), buffer, size); }
void SitGetBaseKitVersion(char* buffer, size_t size) { copy_if_fits(get_version(VERSION_PRODUCT), buffer, size); }
void SitGetPortNumber(char* buffer, size_t size) { copy_if_fits(get_version(VERSION_PORT), buffer, size); }
