// The Oracle layer's configuration: resources, the driver record's fixed
// and variable properties, the Oracle environment, the time-out values and
// the local connect string.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"
#include "db/servers/ORACLE_2/ora_trace.h"
#include "general/lib/al_1/env/al_env.h"

namespace {

// Turns the Oracle driver's resources into working settings: environment variables, column
// lengths, array sizes, time-outs and the local connect string. initialize_driver_resources hands
// dbs_add_resource the addresses of the fields in ora_res; get_oracle_environment and
// initialize_driver_variable_properties then read those fields and correct them in place.
// get_oracle_environment also replaces an unset ora_init, so flag tests through check_init can
// answer differently before and after it. ora_local_connect builds its text once, so the homes
// must be settled before its first call.
const char kFile[] = "ora_config.cpp";

// The kinds and origins of the resource table: text that may come from the
// environment and is put into it, text, integer, integer in octal.
constexpr uint32_t kExportText = 143488;
constexpr uint32_t kText = 12416;
constexpr uint32_t kPlainText = 8320;
constexpr uint32_t kInt = 8196;
constexpr uint32_t kOctal = 9220;

const int32_t kTimeoutMinimum[5] = {0, 1, 1, 1, 0};

std::string local_connect;
bool local_built = false;
// The text_files entries are c_str pointers into these strings, so the strings must outlive them
// and must not change without the pointers being set again.
std::string paths[5];

bool is_empty(const char* text) { return !text || !*text; }

// An empty value is skipped, so an unset resource leaves the variable as the environment had it.
void put_env(const char* name, const char* value) {
  if (!is_empty(value)) al_setenv(name, value, 1);
}

}  // namespace

OraResources ora_res;
int32_t ora_timeouts[5];
OraProperties ora_props;

int initialize_driver_resources() {
  struct Row {
    const char* name;
    void* storage;
    uint32_t flags;
    const char* value;
  };
  OraResources& r = ora_res;
  const Row rows[] = {
      {"nls_lang", &r.nls_lang, kExportText, ""},
      {"nls_sort", &r.nls_sort, kExportText, ""},
      {"oracle_home", &r.oracle_home, kExportText, ""},
      {"oracle_service_name", &r.oracle_service_name, kText, ""},
      {"oracle_sid", &r.oracle_sid, kExportText, ""},
      {"two_task", &r.two_task, kText, ""},
      {"oracle_client_home", &r.oracle_client_home, kText, ""},
      {"oracle_server_home", &r.oracle_server_home, kText, ""},
      {"oracle_local_template", &r.oracle_local_template, kText, ""},
      {"ora_column_format", &r.ora_column_format, kInt, "8"},
      {"ora_sqlnet_compression", &r.ora_sqlnet_compression, kInt, "1"},
      {"epc_disabled", &r.epc_disabled, kExportText, "TRUE"},
      {"ora_max_array_fetch", &r.ora_max_array_fetch, kInt, "5"},
      {"ora_max_array_insert", &r.ora_max_array_insert, kInt, "5"},
      {"kelo_oracle_prefetch", &r.kelo_oracle_prefetch, kInt, "1"},
      {"ansi_outer_join", &r.ansi_outer_join, kInt, "0"},
      {"use_oci7_interface", &r.use_oci7_interface, kInt, "0"},
      {"max_free_cursors", &r.max_free_cursors, kInt, "32"},
      {"retained_cursors", &r.retained_cursors, kInt, "50"},
      {"max_sql_buffer", &r.max_sql_buffer, kInt, "16000"},
      {"sql_trace", &r.sql_trace, kPlainText, ""},
      {"ora_timeout", &r.ora_timeout, kPlainText, ""},
      {"optimizer_goal", &r.optimizer_goal, kPlainText, ""},
      {"ora_alter_session", &r.ora_alter_session, kText, ""},
      {"ora_default_tablespace", &r.ora_default_tablespace, kText, ""},
      {"ora_temporary_tablespace", &r.ora_temporary_tablespace, kText, ""},
      {"ora_init", &r.ora_init, kOctal, "-1"},
  };
  for (const Row& row : rows)
    if (dbs_add_resource(row.name, row.storage, row.flags, row.value, nullptr) != 0) return -1;
  return 0;
}

void initialize_driver_fixed_properties() {
  DbsServer& s = static_server;
  if (!dbs_server) dbs_server = &s;
  s.column_prefix = "t$";
  s.elem_separator = '$';
  s.dot_replacement = '#';
  s.part_separator = '$';
  s.concat_operator = "||";
  s.profile_name = "oraprof";
  s.statistics_name = "orastat";
  static const char* const kNames[5] = {"%s/lib/ora/ora_users", "%s/lib/ora/ora_groups", "%s/lib/ora/ora_storage",
                                        "%s/lib/ora/ora_storage_param", "%s/lib/ora/ora_driver_param"};
  const char* root = get_kse();
  for (int i = 0; i < 5; ++i) {
    char text[4096];
    // With the root /kse the first path is /kse/lib/ora/ora_users; a null root gives
    // /lib/ora/ora_users.
    std::snprintf(text, sizeof text, kNames[i], root ? root : "");
    paths[i] = text;
    s.text_files[i] = paths[i].c_str();
  }
}

// Nonzero when at least one bit of the mask is set in ora_init. While ora_init is still -1 all its
// bits are set, so every nonzero mask matches.
int check_init(int32_t mask) { return ora_res.ora_init & mask; }

void initialize_driver_variable_properties() {
  OraProperties& p = ora_props;
  int format = ora_res.ora_column_format;
  if (format != 7 && format != 8) {
    dbs_new_message(kFile, __LINE__, "Configuration");
    dbs_mesg("resource 'ora_column_format' should be set to 7 or 8");
    dbs_mesg("\nDefault value for Oracle8 will be taken.");
    dbs_flush_message(kFile, __LINE__);
    format = 8;
    ora_res.ora_column_format = 8;
  }
  if (format == 7) {
    p.column_length[0] = 255;
    p.column_length[1] = 254;
    p.column_length[2] = check_init(0x200) ? 255 : 2000;
  } else {
    p.column_length[0] = 2000;
    p.column_length[1] = 1000;
    // With the ora_init value 4608, which is 0x1200, bit 0x200 is set and this length is 2000;
    // without the bit it is 4000.
    p.column_length[2] = check_init(0x200) ? 2000 : 4000;
  }
  if (ora_res.ora_max_array_fetch > 1000) ora_res.ora_max_array_fetch = 1000;
  // Without bit 0x8000 both arrays hold one row whatever the resources ask for; 4608 (0x1200)
  // lacks the bit.
  if (check_init(0x8000)) {
    p.fetch_array = ora_res.ora_max_array_fetch;
    p.insert_array = ora_res.ora_max_array_insert;
  } else {
    p.fetch_array = 1;
    p.insert_array = 1;
  }
  if (ora_res.kelo_oracle_prefetch < 0) ora_res.kelo_oracle_prefetch = 0;
  if (ora_res.kelo_oracle_prefetch > 1000) ora_res.kelo_oracle_prefetch = 1000;
  if (ora_res.retained_cursors < 0) ora_res.retained_cursors = 0;
  if (ora_res.max_free_cursors < 0) ora_res.max_free_cursors = 0;
}

// Reads up to five comma-separated numbers in braces and writes to ora_timeouts only after the
// syntax has been accepted, so an illegal text changes none of them. A slot left blank keeps its
// present value: {30,,60} sets entries 0 and 2 to 30 and 60. Text that is empty or does not start
// with a brace returns 0 without a message.
int ora_parse_timeout(const char* text) {
  if (is_empty(text) || text[0] != '{') return 0;
  int32_t values[5] = {};
  bool given[5] = {};
  int index = 0;
  bool closed = false, bad = false;
  for (const char* p = text + 1; *p && !closed && !bad; ++p) {
    if (*p >= '0' && *p <= '9') {
      // The 64-bit product cannot overflow, and a value that is too large is held at INT32_MAX,
      // also when more digits follow. Blanks are skipped even between digits, so '1 0' reads as
      // 10.
      const int64_t v = static_cast<int64_t>(values[index]) * 10 + (*p - '0');
      values[index] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
      given[index] = true;
    } else if (*p == ' ' || *p == '\t') {
    } else if (*p == ',') {
      // The fifth comma makes index 5, and bad ends the loop before that index can reach values or
      // given.
      if (++index >= 5) bad = true;
    } else if (*p == '}') {
      closed = true;
    } else {
      bad = true;
    }
  }
  if (bad || !closed) {
    dbs_new_message(kFile, __LINE__, "Timeout Warning");
    dbs_mesg("Warning: illegal timeout string specified: '%s'.", text);
    dbs_mesg("\nDefault values taken.");
    dbs_flush_message(kFile, __LINE__);
    return -1;
  }
  bool reported = false;
  for (int i = 0; i < 5; ++i) {
    if (!given[i]) continue;
    // A value below its minimum is dropped by itself: {5,0,10} reports entry 1, whose minimum is
    // 1, and still takes 5 and 10. The message is opened once and flushed after the loop.
    if (values[i] < kTimeoutMinimum[i]) {
      if (!reported) {
        dbs_new_message(kFile, __LINE__, "Timeout Warning");
        dbs_mesg("Illegal value in %s: '%s'.", "timeout string", text);
        reported = true;
      }
      dbs_mesg("Timeout [%d] (%d) should be >= %d.", i, values[i], kTimeoutMinimum[i]);
      continue;
    }
    ora_timeouts[i] = values[i];
  }
  if (reported) {
    dbs_mesg("\nDefault values taken.");
    dbs_flush_message(kFile, __LINE__);
  }
  ora_trace("\nTimeout values : [%d] [%d] [%d] [%d] [%d]", ora_timeouts[0], ora_timeouts[1], ora_timeouts[2],
            ora_timeouts[3], ora_timeouts[4]);
  return 0;
}

// The SQL text buffer (max_sql_buffer bytes), kept by ora_session.cpp.
int ora_allocate_sql_buffer(int32_t size);

int get_oracle_environment() {
  OraResources& r = ora_res;
  // Without a service name the local connection names its service by the
  // environment's LOCAL, else by the resource two_task.
  if (is_empty(r.oracle_service_name)) {
    const char* service = getvar("LOCAL");
    if (is_empty(service)) service = r.two_task;
    if (!is_empty(service)) put_env("LOCAL", service);
  }
  if (r.ora_sqlnet_compression == 0) {
    al_setenv("ORA_OCI_NO_OPTIMIZED_FETCH", "1", 1);
    ora_trace("\nDisabled SQL*Net data compression");
  }
  // The homes the resources leave empty point at copies kept here.
  static std::string server_home, client_home;
  if (is_empty(r.oracle_server_home)) {
    server_home = r.oracle_home ? r.oracle_home : "";
    r.oracle_server_home = server_home.data();
  }
  if (!is_empty(r.oracle_client_home)) {
    struct stat st {};
    if (stat(r.oracle_client_home, &st) != 0) {
      dbs_new_message(kFile, __LINE__, "Configuration");
      dbs_mesg("Oracle_home (client side) '%s' does not exist.\n", r.oracle_client_home);
      dbs_mesg("check the oracle_client_home resource.\n");
      dbs_flush_message(kFile, __LINE__);
      // A client home that stat cannot find is replaced by oracle_home, and ORACLE_HOME in the
      // environment is then left alone; only one that was found is exported.
      client_home = r.oracle_home ? r.oracle_home : "";
      r.oracle_client_home = client_home.data();
    } else {
      put_env("ORACLE_HOME", r.oracle_client_home);
    }
  } else {
    client_home = r.oracle_home ? r.oracle_home : "";
    r.oracle_client_home = client_home.data();
  }
  // -1 is the registered default and stands for unset; left in place it would make check_init
  // match every flag.
  if (r.ora_init == -1) r.ora_init = 4608;
  // Cleared before parsing, so entries that are blank, too small or part of an illegal text end as
  // 0.
  for (int32_t& t : ora_timeouts) t = 0;
  // The result is ignored: an illegal time-out text is reported but does not make this function
  // fail.
  ora_parse_timeout(r.ora_timeout);
  return ora_allocate_sql_buffer(r.max_sql_buffer);
}

const char* ora_local_connect() {
  if (local_built) return local_connect.c_str();
  std::string text;
  if (!is_empty(ora_res.oracle_local_template)) {
    text = ora_res.oracle_local_template;
  } else {
    const bool v80 = oci_version_word() < OCI_VERSION_81;
    const char* program = v80 ? "oracle80" : "oracle";
    text =
        std::string("(DESCRIPTION =\n  (SDU=8192)(TDU=8192)\n  (ADDRESS =\n    (PROTOCOL = beq) \n    (PROGRAM  = ") +
        program + " )\n    (ARGV0    = " + program +
        "@ )\n    (ARGS='(DESCRIPTION=(LOCAL=YES)(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)))')\n    "
        "(ENVS='ORACLE_HOME=?,ORACLE_SID=@')\n  )\n  (CONNECT_DATA = (SID = @))\n)";
  }
  const char* home = ora_res.oracle_server_home ? ora_res.oracle_server_home : "";
  const char* sid = ora_res.oracle_sid ? ora_res.oracle_sid : "";
  std::string out;
  // Only the template's own characters are tested, so blanks inside the inserted home or SID
  // survive while those of the template are dropped. With the SID PRD, '(ARGV0 = oracle@ )'
  // becomes '(ARGV0=oraclePRD)'.
  for (char c : text) {
    if (c == '?')
      out += home;
    else if (c == '@')
      out += sid;
    else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      out += c;
  }
  local_connect = out;
  local_built = true;
  return local_connect.c_str();
}

// The prefix is read once per process and compared without regard to case, so with the default
// ops$ the name OPS$SMITH matches. An empty prefix matches every name, even a null one.
int is_ops_logon(const char* user) {
  static std::string prefix;
  static bool read = false;
  if (!read) {
    const char* value = getvar("OS_AUTHENT_PREFIX");
    prefix = value ? value : "ops$";
    read = true;
  }
  if (prefix.empty()) return 1;
  return user && strncasecmp(user, prefix.c_str(), prefix.size()) == 0;
}

// The framework's layer entry: the Oracle layer's fixed properties.
extern "C" uint32_t dbs_layer_init(DbsServer* /*server*/) {
  initialize_driver_fixed_properties();
  return 0;
}
