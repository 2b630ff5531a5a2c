// The recording stand-in framework of the driver layers' tests.
#include "db/lib/qdb/qdb_hooks_record.h"

namespace {
// Records what the driver layers send through the hooks, so that a test can read it back. The
// hooks are plain function pointers and their lambdas capture nothing, so they reach the recorder
// through this pointer. The constructor sets it before installing the hooks; a later recorder
// takes over from an earlier one.
DriverHooksRecord* g_current = nullptr;
}

DriverHooksRecord::DriverHooksRecord(const std::string& u) : user(u) {
  g_current = this;
  DriverHooks h;
  h.errno_var = &dbs_errno;
  h.new_message = [](const char*, int, const char* keyword) {
    g_current->messages.push_back(Message{keyword ? keyword : "", "", false});
  };
  h.mesg = [](const char* text) {
    auto& m = g_current->messages;
    // A text that arrives with no open message starts one with an empty keyword, so it never joins
    // a flushed message.
    if (m.empty() || m.back().flushed) m.push_back(Message{"", "", false});
    m.back().text += text;
  };
  h.flush_message = [](const char*, int) {
    if (!g_current->messages.empty()) g_current->messages.back().flushed = true;
    return -1;
  };
  h.debug = [](const char* text) { g_current->debug += text; };
  h.log = [](int32_t mask, const char* text) {
    if (mask & g_current->log_mask) g_current->log += text;
  };
  h.stat_event = [](int e) { g_current->events.push_back(e); };
  h.user_name = [] { return g_current->user.c_str(); };
  driver_set_hooks(h);
}

DriverHooksRecord::~DriverHooksRecord() {
  // Empty hooks go in before the pointer is cleared, because the lambdas dereference it unchecked.
  driver_set_hooks(DriverHooks{});
  g_current = nullptr;
}

std::string DriverHooksRecord::text() const {
  std::string s;
  for (const Message& m : messages) s += "[" + m.keyword + (m.flushed ? "!" : "") + "]" + m.text;
  return s;
}

bool DriverHooksRecord::flushed() const {
  for (const Message& m : messages)
    if (m.flushed) return true;
  return false;
}

void DriverHooksRecord::clear() {
  messages.clear();
  dbs_errno = 0;
}
