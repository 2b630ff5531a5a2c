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

// Appends one line: the call's text, then its data buffer in hex.
void record(const char* text, const char* data, int32_t size) {
  const char* path = std::getenv("ARMPEER_LOG");
  FILE* f = path != nullptr ? std::fopen(path, "a") : nullptr;
  if (f == nullptr) return;
  std::fprintf(f, "%s", text);
  if (data != nullptr || size >= 0) {
    std::fputc(' ', f);
    if (data == nullptr) std::fputs("-", f);
    for (int32_t i = 0; data != nullptr && i < size; ++i) std::fprintf(f, "%02x", static_cast<unsigned char>(data[i]));
  }
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace

#define ARMPEER_API extern "C" __attribute__((visibility("default")))

ARMPEER_API int32_t arm_init(char* app, char* user, int32_t flags, char* data, int32_t size) {
  char text[512];
  std::snprintf(text, sizeof text, "init %s %s %d %d", app, user, flags, size);
  record(text, data, size);
  return 7;
}

ARMPEER_API int32_t arm_getid(int32_t app, char* name, char* detail, int32_t flags, char* data, int32_t size) {
  char text[512];
  std::snprintf(text, sizeof text, "getid %d %s %s %d %d", app, name, detail, flags, size);
  record(text, data, size);
  return app * 100 + ++g_counter;
}

ARMPEER_API int32_t arm_start(int32_t cls, int32_t flags, char* data, int32_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "start %d %d %d", cls, flags, size);
  record(text, data, size);
  return cls * 10 + ++g_counter;
}

ARMPEER_API int32_t arm_update(int32_t handle, int32_t flags, char* data, int32_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "update %d %d %d", handle, flags, size);
  record(text, data, size);
  return handle;
}

ARMPEER_API int32_t arm_stop(int32_t handle, int32_t status, int32_t flags, char* data, int32_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "stop %d %d %d %d", handle, status, flags, size);
  record(text, data, size);
  return handle;
}

ARMPEER_API int32_t arm_end(int32_t app, int32_t flags, char* data, int32_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "end %d %d %d", app, flags, size);
  record(text, nullptr, -1);
  (void)data;
  return 0;
}

ARMPEER_API const char* arm_get_version() { return "armpeer 2.0"; }
