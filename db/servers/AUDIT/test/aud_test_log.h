// Test helpers of the audit library: the log records of a test (every
// record the base library's log writes while a capture lives, one per
// line) and the bytes of a text.
#pragma once

#include <string>

#include "general/lib/al_1/env/al_log.h"

namespace audtest {

// The bytes of a text, as the record decoders take them.
inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

inline std::string& logged() {
  static std::string text;
  return text;
}

class LogCapture {
 public:
  LogCapture() {
    logged().clear();
    log_set_hook([](const char* text) { logged() += std::string(text) + "\n"; });
    old_dest_ = log_set_dest(LOG_HOOK);
  }
  ~LogCapture() {
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  int old_dest_ = 0;
};

}  // namespace audtest
