// klat tracing: records of a program's database work (sessions, retries,
// transactions, SQL actions) and of its process, written to a binary trace
// file, switched per category by a template held in the resource "klat".
#pragma once

#include <cstdint>

#include "general/lib/hal/hal.h"

// Categories.
enum : int {
  KLAT_PROC = 0,
  KLAT_SESS = 1,
  KLAT_RETRY = 2,
  KLAT_TRANS = 3,
  KLAT_SQL = 4,
  KLAT_NCATEGORIES = 5,
};
inline constexpr int KLAT_ALL = -5;          // "all" in templates
inline constexpr int KLAT_MAX_BODY = 65533;  // longest record body
inline constexpr int KLAT_HEADER_SIZE = 12;
inline constexpr uint16_t KLAT_THRESHOLD_SUBTYPE = 0x7fff;

// Name of a category ("proc" .. "sql"), or null.
const char* klat_category_name(int category);

// Set-up. klat_initiate: 0 at the first call, the new nesting count later.
int klat_initiate();
int klat_initiate_readonly();

int32_t klat_set_state(int category, int32_t value);  // returns the old value
int32_t klat_get_state(int category);
int32_t klat_set_threshold(int category, int32_t microseconds);  // negative: off (-1)
int32_t klat_get_threshold(int category);

// The location callback gives recorders the application's current location;
// the default answers "-+-+-".
using KlatLocCallback = const char* (*)(int);
void klat_set_loc_callback(KlatLocCallback callback);
const char* klat_loc(int which);

// Hooks of the database client; each setter returns the previous hook.
using KlatHook = void (*)(const char* text);
KlatHook klat_set_open_hook(KlatHook hook);      // file name; before opening for writing, after reopen
KlatHook klat_set_settings_hook(KlatHook hook);  // settings description, when they changed
KlatHook klat_set_text_hook(KlatHook hook);      // text of every text record

// Records. klat_write converts the body to network order in place and
// writes the pending records and then it with one write: 12 + length, 0 for
// a null body or length 0, -1 for a length above 65,533, a file that is not
// open for writing or a failed write.
int klat_write(int category, void* body, int length);
// Keeps a copy to be written ahead of the next record; 0, or -1.
int klat_write_to_buf(int category, const void* body, int length);
// The next record of a category whose state is not 0, its body in host
// order (valid until the next call): 1, 0 at the end of the file, -1 on
// error (host id 0, process id -1, category 0xffff, length 0, body null).
int klat_read(uint32_t* host_id, int32_t* pid, uint16_t* category, const unsigned char** body, int* length);

// Slow calls: save a body with its start, then check when the call ends.
void klat_threshold_save(int category, int slot, const HalClock* start, const void* body, int length);
void klat_threshold_check(int category, int slot);

// Process records.
void klat_proc_start();
void klat_proc_exit();
void klat_proc_ppid(int32_t parent_pid, const char* parent_host);
void klat_proc_state();
void klat_proc_text(const char* text);

// Times. klat_time_str: at most 31 characters in a static buffer; a null
// clock means now, a null format "%Y/%m/%d %T.%s" ("%s" and "%<n>s" give
// the first 3 / n digits of the microseconds).
int32_t klat_time_diff(const HalClock* start, const HalClock* end);
double klat_time_to_secs(int32_t microseconds);
int32_t klat_secs_to_time(double seconds);
const char* klat_time_str(const HalClock* clock, const char* format);

// Host ids: IPv4 addresses in network order, as the network gives them.
uint32_t klat_get_hid();
uint32_t klat_get_hid_host(const char* name);
int klat_hid_to_hostname(uint32_t host_id, char* buffer, int size);

// Sets the resource "klatlog" (and reopens the file); the current name and
// settings description (null before klat_initiate).
void klat_file_name(const char* name);
const char* klat_get_file_name();
const char* klat_get_description();

// Byte order of bodies. Only the fields that lie wholly inside length are
// converted. The clock of a body (two 32-bit words), or null.
void klat_hton(int category, void* body, int length);
void klat_ntoh(int category, void* body, int length);
const unsigned char* klat_get_timestamp_from_buf(int category, const void* body, int length);

// Scans, parses and applies one template: 0, or 1 for a syntax error.
int klat_handle_template(const char* text);

// Hooks of the database client. Each writes its record only when the
// category is on (klat_category_on: its state word is not 0). The driver records carry the client transaction id, the
// driver's host id (network order, as klat_get_hid_host gives it), the
// driver's process id and the driver's session id. With a threshold on the
// transactions, their records are kept with klat_threshold_save under their
// event type, and the caller ends them with klat_threshold_check(KLAT_TRANS,
// type) when the action succeeded.
enum : int {
  KLAT_TRANS_COMMIT = 0,
  KLAT_TRANS_ABORT = 1,
  KLAT_TRANS_KDB_COMMIT = 3,
  KLAT_TRANS_KDB_ABORT = 4,
};
bool klat_category_on(int category);
void klat_sess_start(const char* name, int32_t id);
void klat_sess_rename(const char* name, int32_t id);
void klat_sess_stop(int32_t id);
void klat_sess_kdb_start(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id);
void klat_sess_kdb_stop(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id);
void klat_trans_commit(int32_t id);
void klat_trans_abort(int32_t id);
void klat_trans_commit_failed(int32_t id);
void klat_trans_kdb_commit(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id);
void klat_trans_kdb_abort(int32_t trans_id, uint32_t host_id, int32_t pid, int32_t session_id);
void klat_retry_point_set(int32_t pid, int32_t session, int32_t number);
void klat_retry_point_jump(int32_t pid, int32_t session);

// Hooks of the SQL engine (category 4). klat_sql_info from sql_parse gives
// the statement's caller value and SQL text; klat_sql_netFetchId names the
// fetch id of a network fetch of the current statement; action start and
// end frame sql_parse (1), sql_exec (2), sql_fetch (3), sql_break (4),
// sql_close (5) and sql_retry (9) (the type counts modulo 100). A statement's
// record lives from its first action to its close, whether or not the
// category is on.
enum : int {
  KLAT_SQL_PARSE = 1,
  KLAT_SQL_EXEC = 2,
  KLAT_SQL_FETCH = 3,
  KLAT_SQL_BREAK = 4,
  KLAT_SQL_CLOSE = 5,
  KLAT_SQL_RETRY = 9,
};
void klat_sql_info(void* context, int32_t statement, int32_t value, const char* sql_text);
void klat_sql_netFetchId(void* context, int32_t fetch_id);
void klat_sql_action_start(int32_t statement, int type);
void klat_sql_action_end(void* caller, int32_t statement, int type);
// For tests: statement records alive.
int klat_sql_statement_count();

// For tests: the clock the module reads, and a full reset (file closed,
// settings, hooks and resources forgotten).
void klat_set_clock(int (*clock)(HalClock*));
void klat_reset();
