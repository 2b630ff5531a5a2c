// Driver resources (settings from the database resource files, changeable
// at run time) and the operator commands an administration program sends
// to the driver's operator-command endpoint.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {

// Binds resource names to fields of static_server, loads and changes their values through the base
// library, and answers operator commands that arrive as messages. Registration fills the spare
// rows and hands the table over; setting the resources then loads the default file and an optional
// user file into it, and later additions go into the same table. An operator message passes from
// operator_window to dbs_operator_command, whose command 7 ends in dbs_update_resources, and the
// record, changed in place, goes back to the sender.
const char kFile[] = "dbs_resource.cpp";

// The cs_owner row leaves this out and is mutable without the environment flag.
constexpr uint32_t kEnv = AL_RES_ENV | AL_RES_MUTABLE;
// Must equal the number of rows written out in the table: reserve_free_rows starts at this index,
// so a row added without raising it would be overwritten by a free one.
constexpr int kFixed = 18;
constexpr int kFree = 48;

DbsServer& S = static_server;

// 18 fixed rows, 48 free rows for resources added at attach, and the end.
AlResource table[kFixed + kFree + 1] = {
    {"lock_retry", &S.lock_retry, AL_RES_STRING | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"locale", &S.locale, AL_RES_STRING | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"kdb_max_session_schedule", &S.kdb_max_session_schedule, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"kdb_max_sessions", &S.kdb_max_sessions, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"rds_full", &S.rds_full, AL_RES_LONG | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"xq_sql_trace", &S.xq_sql_trace, AL_RES_LONG | AL_RES_OCTAL | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"dbslog", &S.dbslog, AL_RES_INT | AL_RES_OCTAL | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"dbslog_name", &S.dbslog_name, AL_RES_STRING | kEnv, 0, "dbs.log", nullptr, nullptr, nullptr},
    {"dbsinit", &S.dbsinit, AL_RES_LONG | AL_RES_OCTAL | kEnv, 0, "0", nullptr, nullptr, nullptr},
    {"max_tables_joined", &S.max_tables_joined, AL_RES_LONG | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"cs_owner", &S.cs_owner, AL_RES_INT | AL_RES_OCTAL | AL_RES_MUTABLE, 0, "0", nullptr, nullptr, nullptr},
    {"enable_refmsg", &S.enable_refmsg, AL_RES_INT | kEnv, 0, "0", nullptr, nullptr, nullptr},
    {"use_shm_info", &S.use_shm_info, AL_RES_INT | kEnv, 0, "1", nullptr, nullptr, nullptr},
    {"shm_max_dd_cache_size", &S.shm_max_dd_cache_size, AL_RES_LONG | kEnv, 0, "12582912", nullptr, nullptr, nullptr},
    {"concat_expr", &S.concat_expr, AL_RES_STRING | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"audit_mask", &S.audit_mask, AL_RES_INT | AL_RES_OCTAL | kEnv, 0, "0", nullptr, nullptr, nullptr},
    {"kelo_sql_trace", &S.kelo_sql_trace, AL_RES_INT | AL_RES_OCTAL | kEnv, 0, "0", nullptr, nullptr, nullptr},
    {"kelo_sql_cacherows", &S.kelo_sql_cacherows, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr, nullptr},
};

// A second registration would turn rows 18 to 65 back into free rows and lose the resources added
// since.
bool registered = false;

void reserve_free_rows() {
  for (int i = kFixed; i < kFixed + kFree; ++i) {
    // The name is "-" and not empty because the walks over the table stop at a null or empty name;
    // they have to pass free rows to reach the end.
    table[i] = AlResource{"-", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};
  }
  table[kFixed + kFree] = AlResource{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
}

void resource_exception(const char* name) {
  dbs_exception(kFile, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR, name);
}

// Operator-command endpoint.
void reply_line(int32_t sender, const char* text) {
  char line[256];
  std::snprintf(line, sizeof line, "%s", text);
  // The length counts the terminating zero. Code 2 marks a text line, code 1 the finished record.
  SendKeloMessageToPid(sender, 2, line, static_cast<int32_t>(std::strlen(line) + 1));
}

int operator_window(int32_t sender, int32_t code, void* data, int32_t length) {
  // Other codes and lengths are dropped without a reply. The copy below takes a fixed size, so the
  // length has to match exactly.
  if (code != 1 || length != DBS_CMD_RECORD) return 0;
  unsigned char record[DBS_CMD_RECORD];
  std::memcpy(record, data, DBS_CMD_RECORD);
  dbs_operator_command(record, reply_line, sender);
  // Sent after the command has run, so text lines go out before the record that holds the result.
  SendKeloMessageToPid(sender, 1, record, DBS_CMD_RECORD);
  return 0;
}

// Reads the lowest byte first whatever the host's byte order: 07 00 00 00 gives 7. The casts keep
// a high byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t get_le32(const unsigned char* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void dbs_register_resources() {
  if (registered) return;
  registered = true;
  // Comes before the table is handed over: until then row 18 has a null name, which reads as the
  // end of the table.
  reserve_free_rows();
  al_add_resources(table);
}

int dbs_set_resources() {
  al_load_specified_res("lib/defaults/db_resource", table);
  const char* user_file = getvar("USR_DBS_RES");
  if (user_file && *user_file) al_load_specified_res(user_file, table);
  const char* user = dbs_server && dbs_server->user_text ? dbs_server->user_text : "";
  // Runs after both files are loaded, so a match anywhere in the user text overrides the
  // use_shm_info they set.
  for (const char* fragment : {"/tmp/erp", "/temp/erp", "/tmp/qnv", "/temp/qnv"})
    if (std::strstr(user, fragment)) static_server.use_shm_info = 0;
  return 0;
}

int dbs_add_resource(const char* name, void* storage, uint32_t flags, const char* default_text, int (*on_change)()) {
  AlResource row{name, storage, flags, 0, default_text, nullptr, nullptr, on_change};
  if (al_addres_reserved(&row, table) != 0) {
    resource_exception(name);
    return -1;
  }
  // The default goes to the row in the table, since the local row is gone after the return. A null
  // default leaves the storage as it was.
  for (AlResource* r = table; r->name && r->name[0]; ++r)
    if (std::strcmp(r->name, name) == 0 && default_text) al_setres(r, default_text, 1);
  return 0;
}

int dbs_set_resource_mutfun(const char* name, int (*on_change)()) {
  if (al_setres_mutfun(name, on_change, table) != 0) {
    resource_exception(name);
    return -1;
  }
  return 0;
}

// The driver's resource text is "name:value,name:value"; the base library
// takes "NAME=value" items (environment names) separated by blanks, a value
// in quotes when it holds a blank. An item without ':' fails the update.
int dbs_update_resources(const char* text) {
  if (!text) return -1;
  std::string command;
  bool malformed = false;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    const std::string item(p, static_cast<size_t>(end - p));
    p = *end ? end + 1 : end;
    // Blank items are no error, so "a:1,,b:2" and a trailing comma pass.
    if (item.find_first_not_of(" \t") == std::string::npos) continue;
    const size_t colon = item.find(':');
    // An empty name counts as malformed too. The loop goes on: the well-formed items are still
    // applied, although the caller gets -1.
    if (colon == std::string::npos || colon == 0) {
      malformed = true;
      continue;
    }
    // Only the first colon splits: "dbslog_name:a:b" gives the value "a:b".
    const std::string value = item.substr(colon + 1);
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    // The base library names a resource by its environment name.
    std::string name = item.substr(0, colon);
    const AlResource* r = al_findres(name.c_str());
    // Without a known environment name the name is upper-cased, so "dbslog:20" becomes
    // DBSLOG="20".
    if (r && r->env_name)
      name = r->env_name;
    else
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    command += name + "=" + quote + value + quote + " ";
  }
  if (malformed) log_mesg(kFile, __LINE__, "resource update", 0, "Resource text \"%s\" not correct", text);
  // Text with no usable item never reaches the base library.
  const int result = command.empty() ? 0 : al_updreses_by_comstring(command.c_str(), nullptr);
  return malformed ? -1 : result;
}

void dbs_log_resources() {
  if (!(dbs_log_mode() & DBS_LOG_DEBUG)) return;
  // Taken after the early return; a return added further down would have to release it first.
  dbs_log_lock(2);
  dbs_printf("\nResources:\t(E = env, P = putenv, D = default )");
  for (AlResource* r = table; r->name && r->name[0]; ++r) {
    if (r->flags & AL_RES_RESERVED) continue;
    dbs_printf("\n    %-25s ", r->name);
    dbs_printf("%c%c%c   ", (r->flags & AL_RES_ENV) ? 'E' : ' ', (r->flags & AL_RES_EXPORT) ? 'P' : ' ',
               (r->flags & AL_RES_SET) ? ' ' : 'D');
    const uint32_t type = r->flags & AL_RES_TYPE_MASK;
    const bool octal = r->flags & AL_RES_OCTAL, hex = r->flags & AL_RES_HEX;
    if (type == AL_RES_INT || type == AL_RES_LONG) {
      // Both integer types are read as 32 bits, so the storage of a LONG resource must be an
      // int32_t as well.
      const int32_t v = *static_cast<int32_t*>(r->value);
      // Octal wins when both flags are set. Going through uint32_t keeps a negative value at 32
      // bits: -1 prints as 037777777777.
      if (octal)
        type == AL_RES_INT ? dbs_printf("%#o (oct)", static_cast<unsigned>(v))
                           : dbs_printf("%#lo (oct)", static_cast<unsigned long>(static_cast<uint32_t>(v)));
      else if (hex)
        type == AL_RES_INT ? dbs_printf("%#x (hex)", static_cast<unsigned>(v))
                           : dbs_printf("%#lx (hex)", static_cast<unsigned long>(static_cast<uint32_t>(v)));
      else
        dbs_printf("%d", v);
    } else if (type == AL_RES_FLOAT) {
      dbs_printf("<%8.6f>", static_cast<double>(*static_cast<float*>(r->value)));
    } else if (type == AL_RES_DOUBLE) {
      dbs_printf("<%17.8f>", *static_cast<double*>(r->value));
    } else if (type == AL_RES_STRING) {
      const char* v = *static_cast<char**>(r->value);
      dbs_printf("\"%s\"", v ? v : "");
    }
  }
  dbs_printf("\n");
  dbs_log_lock(0);
}

int dbs_open_operator_window() {
  const int window = CreateKeloMsgWin(operator_window);
  if (window < 0) return -1;
  IpcSetMsgWindow(1, window);
  return 0;
}

// Returns 0 whatever happens; the outcome is in the record's result field. The argument field is
// input first and is then overwritten with a file name for the sender.
int dbs_operator_command(unsigned char* record, DbsReplyLine reply, int32_t sender) {
  // The user field ends where the command number starts and may lack a terminator, hence the extra
  // byte.
  char user[DBS_CMD_NUMBER - DBS_CMD_USER + 1];
  std::memcpy(user, record + DBS_CMD_USER, sizeof user - 1);
  user[sizeof user - 1] = '\0';
  char* argument = reinterpret_cast<char*>(record + DBS_CMD_ARG);
  argument[255] = '\0';
  const int32_t command = static_cast<int32_t>(get_le32(record + DBS_CMD_NUMBER));
  dbs_debug_printf("Command %d (arg '%s') issued by user %s\n", command, argument, user);
  // Only a failed resource update changes this to 0; an unsupported command still reports 1.
  uint32_t result = 1;
  switch (command) {
    case 2:
      m_help(15);
      std::snprintf(argument, 256, "%s/log/m_help.log", get_kse());
      break;
    // The argument is octal: "20" sets level 16, and text that does not start with a number sets
    // 0.
    case 3: al_set_debug_level(static_cast<int32_t>(std::strtoul(argument, nullptr, 8))); break;
    case 7:
      if (dbs_update_resources(argument) != 0) result = 0;
      break;
    default:
      if (reply) reply(sender, "Unsupported command (ignored).\n");
      break;
  }
  // Waits until the switch is done because commands 3 and 7 read the argument; command 2 has
  // already put its own path there.
  if (command != 2) std::snprintf(argument, 256, "%s", dbs_error_file());
  put_le32(record + DBS_CMD_RESULT, result);
  put_le32(record + 4, 0);
  return 0;
}
