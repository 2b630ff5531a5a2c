// A response-measurement agent library for tests: the ARM 2.0 entry points,
// each appending one line to the file named by ARMPEER_LOG with its
// arguments and its data buffer in hex, and answering with fixed rules
// (arm_init 7; arm_getid the application id times 100 plus a counter;
// arm_start the class id times 10 plus a counter; arm_update and arm_stop
// the handle; arm_end 0).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int g_counter = 0;


void hex(FILE* f, const char* data, int32_t size) {
  std::fputc(' ', f);
  if (data == nullptr) {
    std::fputs("-", f);
    return;
  }
  for (int32_t i = 0; i < size; ++i) std::fprintf(f, "%02x", static_cast<unsigned char>(data[i]));
}

FILE* log_file() {
  const char* path = std::getenv("ARMPEER_LOG");
  return path != nullptr ? std::fopen(path, "a") : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t arm_init(char* app, char* user, int32_t flags, char* data,
                                                         int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "init %s %s %d %d", app, user, flags, size);
    hex(f, data, size);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return 7;
}

__attribute__((visibility("default"))) int32_t arm_getid(int32_t app, char* name, char* detail, int32_t flags,
                                                          char* data, int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "getid %d %s %s %d %d", app, name, detail, flags, size);
    hex(f, data, size);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return app * 100 + ++g_counter;
}

__attribute__((visibility("default"))) int32_t arm_start(int32_t cls, int32_t flags, char* data, int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "start %d %d %d", cls, flags, size);
    hex(f, data, size);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return cls * 10 + ++g_counter;
}

__attribute__((visibility("default"))) int32_t arm_update(int32_t handle, int32_t flags, char* data, int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "update %d %d %d", handle, flags, size);
    hex(f, data, size);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return handle;
}

__attribute__((visibility("default"))) int32_t arm_stop(int32_t handle, int32_t status, int32_t flags, char* data,
                                                         int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "stop %d %d %d %d", handle, status, flags, size);
    hex(f, data, size);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return handle;
}

__attribute__((visibility("default"))) int32_t arm_end(int32_t app, int32_t flags, char* data, int32_t size) {
  if (FILE* f = log_file()) {
    std::fprintf(f, "end %d %d %d\n", app, flags, size);
    std::fclose(f);
  }
  return 0;
}

__attribute__((visibility("default"))) const char* arm_get_version() { return "armpeer 2.0"; }
}
