// The driver query layer on the driver framework: the hooks through which
// the query layer reports, the table storage lookup as the framework's
// storage-parameter operation, and the completion of a dictionary copied for
// another company number.
#include "db/lib/qdb/drv/qdb_drv.h"

#include <algorithm>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_info.h"

namespace {

// Index numbers that have a word of their own in the storage-parameter
// record (words 2 to 65).
constexpr int kMaxRecordIndex = DBS_STORAGE_WORDS - 3;

void hook_mesg(const char* text) { dbs_mesg("%s", text); }
void hook_debug(const char* text) { dbs_log_printf(-1, "%s", text); }
bool hook_debug_on() { return dbs_log_mode() != 0; }

// A DBMS call of the layers counted in the framework's statistics (the
// layers report the event; its time is that of a timer started and stopped
// here, so the count is exact and the time only what the framework adds).
void hook_stat_event(int event) {
  if (!static_server.statistics_active) return;
  int timer = 0;
  dbs_timer_on(&timer);
  dbs_timer_off(timer);
  dbs_stat_event(event, timer);
}

// The highest index number of a dictionary, bounded by the record.
int highest_index(const dbs_dd* dd) {
  int n = 0;
  for (int i = 0; i < dd->nindexes; ++i) n = std::max(n, static_cast<int>(dd->indexes[i].number));
  return std::min(n, kMaxRecordIndex);
}

}  // namespace

void qdb_layer_init(DbsServer* server) {
  DriverHooks h;
  h.errno_var = &dbs_errno;
  h.new_message = dbs_new_message;
  h.mesg = hook_mesg;
  h.flush_message = dbs_flush_message;
  h.debug = hook_debug;
  h.debug_on = hook_debug_on;
  h.user_name = user_name;
  h.stat_event = hook_stat_event;
  driver_set_hooks(h);
  server->dict_copy_complete = qdb_dd_copy_complete;
  if (!server->slot.storage_params) server->slot.storage_params = qdb_storage_params;
  qdb_sql_layer_init();
}

int qdb_storage_params(DbsSession*, const DbsDdMessage* message, int32_t* record) {
  int indexes = message->nindexes;
  for (const DbsDdPartsEntry& e : message->indexes) indexes = std::max(indexes, static_cast<int>(e.number));
  indexes = std::min(indexes, kMaxRecordIndex);
  char table[sizeof message->table + 1] = {};
  std::memcpy(table, message->table, sizeof message->table);
  QdbStorageParams p;
  if (qdb_table_storage_params(table, message->company, indexes, &p) != 0) return -1;
  record[1] = p.table_idxopt;
  for (int i = 0; i < indexes; ++i) record[2 + i] = p.index_idxopt[static_cast<size_t>(i)];
  record[66] = p.refresh;
  return 0;
}

int32_t qdb_dd_extra_key_size(const dbs_dd* dd) {
  int32_t total = 0;
  for (int i = 0; i < dd->nindexes; ++i)
    if (dbms_idxopt(0, dd->indexes[i].idxopt)) total += dbms_idxopt(3, dd->indexes[i].idxopt);
  return total;
}

int qdb_dd_copy_complete(dbs_dd* dd, DbsSession* session) {
  // The copy still shares the index array of the dictionary it came from,
  // whose options give the total the new ones must match.
  const int32_t recorded = qdb_dd_extra_key_size(dd);
  auto* indexes = static_cast<dbs_index*>(dbs_dict_alloc(dd->pool, sizeof(dbs_index) * (dd->nindexes + 1u)));
  if (!indexes) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  std::copy(dd->indexes, dd->indexes + dd->nindexes, indexes);
  dd->indexes = indexes;

  int32_t record[DBS_STORAGE_WORDS] = {};
  if (DbsStorageOp op = dbs_server->slot.storage_params) {
    DbsDdMessage m{};
    std::memcpy(m.table, dd->table_name, sizeof m.table);
    m.company = static_cast<uint16_t>(dd->company);
    m.nindexes = static_cast<uint16_t>(highest_index(dd));
    if (op(session, &m, record) < 0) return -1;
  }
  // An audit-mode driver keeps no options, as when it builds a dictionary.
  if (!(dbs_level_word() & DBS_LEVEL_AUDIT)) {
    dd->idxopt = record[1];
    for (int i = 0; i < dd->nindexes; ++i) {
      const int n = indexes[i].number;
      indexes[i].idxopt = n >= 1 && n <= kMaxRecordIndex ? record[1 + n] : record[1];
    }
  }
  dd->refresh_time = record[66];
  if (qdb_dd_extra_key_size(dd) != recorded) {
    dbs_errno = DBS_E_BAD_DD;
    return -1;
  }
  if (DbsDictOp op = dbs_server->slot.dict_op) {
    if (op(session, dd, record) < 0) return -1;
  }
  return 0;
}
