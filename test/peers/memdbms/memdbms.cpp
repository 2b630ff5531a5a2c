// memdbms: the in-memory DBMS layer of the tests (see memdbms.h).
#include "test/peers/memdbms/memdbms.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"

namespace {

struct Config {
  bool sqs = false;
  uint32_t level = 1;
  int32_t sessions = 64;
  std::string journal;
  std::string fail_slot;
  int32_t fail_code = 999;
};
Config config;

void journal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void journal(const char* format, ...) {
  if (config.journal.empty()) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  const int fd = open(config.journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, static_cast<size_t>(n));
  (void)ignored;
  close(fd);
}

// 0, or -1 with dbs_errno when the slot is to fail.
int outcome(const char* slot) {
  if (config.fail_slot != slot) return 0;
  dbs_errno = config.fail_code;
  return -1;
}

int attach_server(DbsServer* s) {
  journal("attach_server");
  if (config.sqs) {
    s->driver_properties |= 0xac;
    s->max_column_length = s->max_raw_length = 8000;
    s->tables_joined = s->max_tables_joined > 0 ? s->max_tables_joined : 256;
  } else {
    s->driver_properties |= 0x2c;
    s->tables_joined = s->max_tables_joined > 0 ? s->max_tables_joined : 999;
  }
  return outcome("attach_server");
}

int detach_server(DbsServer*) {
  journal("detach_server");
  return outcome("detach_server");
}

int exec_server(DbsServer* s, int32_t code, unsigned char** data, int32_t* length) {
  journal("exec_server %d", code);
  if (outcome("exec_server") != 0) return -1;
  if (code == 100) {
    std::memcpy(*data, "memdbms", 7);
    *length = 7;
    return 0;
  }
  return dbs_exec_server_common(s, code, data, length);
}

#define SESSION_SLOT(name)                     \
  int mem_##name(DbsSession* session) {       \
    journal(#name " %d", session->id);         \
    return outcome(#name);                     \
  }
SESSION_SLOT(open_session)
SESSION_SLOT(detach_session_hook)
SESSION_SLOT(attach_session_hook)
SESSION_SLOT(close_session)
SESSION_SLOT(create_single_row_table)
#undef SESSION_SLOT

int exec_session(DbsSession* session, int32_t action) {
  journal("exec_session %d %d", session->id, action);
  return outcome("exec_session");
}

void configure() {
  const char* text = std::getenv("MEMDBMS");
  if (!text) return;
  std::string all(text);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "set") config.sqs = value == "sqs";
    if (key == "level") config.level = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (key == "sessions") config.sessions = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0));
    if (key == "journal") config.journal = value;
    if (key == "fail") {
      const size_t colon = value.find(':');
      config.fail_slot = value.substr(0, colon);
      if (colon != std::string::npos) config.fail_code = static_cast<int32_t>(std::strtol(value.c_str() + colon + 1, nullptr, 0));
    }
    at = end + 1;
  }
}

}  // namespace

extern "C" uint32_t dbs_layer_init(DbsServer* s) {
  configure();
  journal("init");
  s->slot.attach_server = attach_server;
  s->slot.detach_server = detach_server;
  s->slot.exec_server = exec_server;
  s->slot.open_session = mem_open_session;
  s->slot.detach_session_hook = mem_detach_session_hook;
  s->slot.attach_session_hook = mem_attach_session_hook;
  s->slot.close_session = mem_close_session;
  s->slot.exec_session = exec_session;
  s->slot.create_single_row_table = mem_create_single_row_table;
  if (s->max_sessions == 0) s->max_sessions = config.sessions;
  s->array_mode = 2;
  s->name_bytes[0] = 0;
  s->name_bytes[1] = 1;
  s->elem_separator = s->dot_replacement = s->part_separator = '_';
  s->column_prefix = "t_";
  s->hash_prefix = "hash";
  s->dbms_properties = 6;
  s->dict_properties = 0x40;
  if (config.sqs) {
    s->max_columns = 1024;
    s->concat_operator = "+";
    s->profile_name = "msqlprof";
    s->statistics_name = "msqlstat";
  } else {
    s->max_columns = 500;
    s->max_column_length = s->max_raw_length = 254;
    s->concat_operator = "||";
    s->profile_name = "db2prof";
    s->statistics_name = "db2stat";
  }
  return config.level;
}
