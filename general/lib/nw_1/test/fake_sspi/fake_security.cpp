// A security library for the login's tests (security.so in a folder of its
// own): every exchange step answers the status that KSE_FAKE_SSPI gives
// its package ("negotiate=90312,kerberos=0", statuses in hexadecimal) with
// the token "fake"; a package not named there does not exist. It never
// asks for a completion of the token.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sspi/sspi.h"

namespace {

using sspi::Status;

// The package's status, or false when the variable does not name it.
bool status_of(const char* package, Status* status) {
  const char* setting = std::getenv("KSE_FAKE_SSPI");
  if (!setting || !package) return false;
  std::string text = setting;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string::npos && strcasecmp(item.substr(0, eq).c_str(), package) == 0) {
      *status = static_cast<Status>(std::strtoul(item.c_str() + eq + 1, nullptr, 16));
      return true;
    }
    start = end + 1;
  }
  return false;
}

struct Credentials {
  std::string package;
};

Status query(const char* package, sspi::PackageInfo** info) {
  Status ignored;
  if (!status_of(package, &ignored)) return sspi::SEC_E_SECPKG_NOT_FOUND;
  auto* out = static_cast<sspi::PackageInfo*>(std::calloc(1, sizeof(sspi::PackageInfo)));
  out->max_token = 64;
  *info = out;
  return sspi::SEC_E_OK;
}

Status free_buffer(void* buffer) {
  std::free(buffer);
  return sspi::SEC_E_OK;
}

Status acquire(const char* package, bool, sspi::Handle* handle) {
  handle->lower = reinterpret_cast<uintptr_t>(new Credentials{package});
  return sspi::SEC_E_OK;
}

Status free_credentials(sspi::Handle* handle) {
  delete reinterpret_cast<Credentials*>(handle->lower);
  return sspi::SEC_E_OK;
}

Status step(sspi::Handle* credentials, sspi::Handle* context_out, void* output, uint32_t* output_length) {
  Status status = sspi::SEC_E_INTERNAL_ERROR;
  status_of(reinterpret_cast<Credentials*>(credentials->lower)->package.c_str(), &status);
  if (!sspi::failed(status)) {
    std::memcpy(output, "fake", 4);
    *output_length = 4;
    context_out->lower = 1;
  }
  return status;
}

Status initialize(sspi::Handle* credentials, sspi::Handle*, const char*, uint32_t, const void*, uint32_t,
                  sspi::Handle* context_out, void* output, uint32_t* output_length) {
  return step(credentials, context_out, output, output_length);
}

Status accept(sspi::Handle* credentials, sspi::Handle*, const void*, uint32_t, uint32_t, sspi::Handle* context_out,
              void* output, uint32_t* output_length) {
  return step(credentials, context_out, output, output_length);
}

Status done(sspi::Handle*) { return sspi::SEC_E_OK; }

const sspi::FunctionTable table = {query, free_buffer, done, free_credentials, acquire, accept, initialize,
                                   nullptr, done, done};

}  // namespace

extern "C" __attribute__((visibility("default"))) const sspi::FunctionTable* InitSecurityInterfaceA() {
  return &table;
}
