// A stand-in framework for tests of the driver layers: it takes the
// DriverHooks and records the error code, every message (keyword, text,
// whether it was flushed), the debug log and the statistics events.
#pragma once

#include <string>
#include <vector>

#include "db/lib/qdb/qdb_hooks.h"

class DriverHooksRecord {
 public:
  struct Message {
    std::string keyword;
    std::string text;
    bool flushed = false;
  };

  // Installs itself as the driver's hooks; the client user is `user`.
  explicit DriverHooksRecord(const std::string& user = "tester");
  ~DriverHooksRecord();  // the hooks go back to none
  DriverHooksRecord(const DriverHooksRecord&) = delete;
  DriverHooksRecord& operator=(const DriverHooksRecord&) = delete;

  int32_t dbs_errno = 0;
  std::vector<Message> messages;
  std::string debug;
  std::string log;           // driver log lines whose mask meets log_mask
  int32_t log_mask = -1;
  std::vector<int> events;
  std::string user;

  // Every message, each behind "[keyword]" ("[keyword!]" when flushed).
  std::string text() const;
  bool flushed() const;
  void clear();
};
