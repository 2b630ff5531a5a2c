// The audit server's DBMS layer. It has no DBMS: a table action or a row
// change of an audited table becomes an audit row of the session's
// transaction (aud_rows.cpp), and the commit writes the transaction of
// every table into its audit files (aud_write.cpp). The framework's records
// carry the layer's own: a dictionary its AuditDD, a session its
// AuditLayerSession (the transaction state and the session's audit tables),
// a cursor the AuditTable of its session and table.
#include "db/servers/AUDIT/aud_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_seq.h"
#include "db/servers/AUDIT/aud_seqnr.h"
#include "db/servers/AUDIT/aud_trans.h"
#include "db/servers/AUDIT/aud_write.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"

namespace {

constexpr const char* kFile = "aud_server.cpp";

// A session's transaction state and its audit tables, one per table of the
// session that a cursor reached (the framework's table records live until
// the session is closed, and so do these).
struct AuditLayerSession {
  AuditSessionRec rec;
  std::vector<std::pair<DbsTable*, std::unique_ptr<AuditTable>>> tables;
};

int32_t lock_retry_resource = 600;
// Descriptors opened on the null device under TAVEN_DUMMY_OPEN.
std::vector<int> dummy_fds;

AuditDD* audit_dd_of(const dbs_dd* dd) { return dd ? static_cast<AuditDD*>(dd->dbms_private) : nullptr; }
AuditLayerSession* layer_session(DbsSession* s) { return static_cast<AuditLayerSession*>(s->dbms_private); }

bool audited(const dbs_column& c) { return (c.flags & DBS_COL_HEAD) && (c.flags & DBS_COL_FLAG80); }

// Depth and whole size of an audited column: arrays are kept one DBMS
// column per element, whose head names the depth and the element size.
void column_shape(const dbs_column& c, int* depth, int* size) {
  const bool array = (c.flags & DBS_COL_ARRAY) && c.depth > 1;
  *depth = array ? c.depth : 1;
  const int element = (c.flags & DBS_COL_COMPRESSED) ? c.element : c.size;
  *size = element * *depth;
}

const dbs_index* primary_index(const dbs_dd* dd) {
  for (int i = 0; i < dd->nindexes; ++i)
    if (dd->indexes[i].status != 0 && dd->indexes[i].number == 1) return dd->indexes + i;
  return dd->nindexes > 0 ? dd->indexes : nullptr;
}

void append_column(AuditDD* a, const dbs_dd* dd, int index) {
  const dbs_column& c = dd->columns[index];
  int depth = 0, size = 0;
  column_shape(c, &depth, &size);
  audit_trace("In audit_handle_ddinfo column '%s' fl %#o sz %d el %d dep %d\n", c.name, static_cast<unsigned>(c.flags),
              c.size, c.element, c.depth);
  AuditColumn column{};
  std::memcpy(column.name, c.name, sizeof column.name);
  column.name[8] = '\0';
  column.type = c.dd_type;
  column.depth = static_cast<uint8_t>(depth);
  column.size = static_cast<uint16_t>(size);
  a->list.push_back(static_cast<int16_t>(index));
  a->columns.push_back(column);
  a->offsets.push_back(c.offset);
}

// ---- the server ------------------------------------------------------------

void open_dummy_files(int count) {
  int opened = 0, highest = -1;
  for (int i = 0; i < count; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    dummy_fds.push_back(fd);
    ++opened;
    highest = fd;
  }
  log_mesg(kFile, __LINE__, "open_dummy_files", LOG_INFO, "Tryed for %d files, opend %d files. Highest fd %d", count,
           opened, highest);
}

int attach_server(DbsServer* server) {
  if (getenv("ATTACH_AUDITOR")) {
    log_mesg(kFile, __LINE__, "ATTACH_AUDITOR", LOG_INFO, "Attach audit server; pid = %d", static_cast<int>(getpid()));
    // Held until a debugger clears the flag (set variable wait_for_debugger = 0).
    static volatile int wait_for_debugger = 1;
    while (wait_for_debugger) pause();
  }
  const char* dummy = getenv("TAVEN_DUMMY_OPEN");
  if (dummy && *dummy) open_dummy_files(std::atoi(dummy));
  audit_init_log(static_cast<int>(getpid()));
  // Audit files get explicit modes where they are made; the process's
  // file-creation mask stays as it is.
  if (audit_init_seqnr_shm() != 1) return -1;
  audit_read_auditset();
  audit_set_lock_retry(lock_retry_resource);
  audit_remove_dead_overflow_files();
  (void)server;
  return 0;
}

int detach_server(DbsServer*) {
  audit_close_log();
  for (int fd : dummy_fds) close(fd);
  dummy_fds.clear();
  return 0;
}

int exec_server(DbsServer* server, int32_t code, unsigned char** data, int32_t* length) {
  if (code == 4 || code == 7) {
    (*data)[0] = '\0';
    *length = 1;
    return 0;
  }
  return dbs_exec_server_common(server, code, data, length);
}

// ---- sessions --------------------------------------------------------------

int attach_session(DbsSession* s) {
  AuditLayerSession* ls = layer_session(s);
  if (!ls) {
    ls = new (std::nothrow) AuditLayerSession;
    if (!ls) {
      dbs_errno = AUD_E_MEMORY;
      log_mesg(kFile, __LINE__, "ATTACH_SESSION", 0, "CALLOC failed\n");
      return -1;
    }
    s->dbms_private = ls;
  }
  ls->rec.id = s->id;
  std::memcpy(ls->rec.name, s->name, sizeof ls->rec.name);
  ls->rec.name[sizeof ls->rec.name - 1] = '\0';
  return 0;
}

// Gives the pool segments of the session's tables back to the free list.
// Rows still pending (a table action with no transaction around it) go
// with them: a session taken from the pool starts with none.
int aud_detach_session(DbsSession* s) {
  AuditLayerSession* ls = layer_session(s);
  if (!ls) return 0;
  for (auto& entry : ls->tables) {
    cleanup_table(entry.second.get());
    audit_release_segments(entry.second.get());
  }
  ls->rec.ti_list.clear();
  audit_remove_overflow(&ls->rec);
  return 0;
}

int aud_close_session(DbsSession* s) {
  AuditLayerSession* ls = layer_session(s);
  if (!ls) return 0;
  for (auto& entry : ls->tables) {
    AuditTable* t = entry.second.get();
    cleanup_table(t);
    audit_release_segments(t);
    delete t->mem;
    t->mem = nullptr;
  }
  audit_remove_overflow(&ls->rec);
  delete ls;
  s->dbms_private = nullptr;
  return 0;
}

std::vector<AuditTable*> session_tables(DbsSession* s) {
  std::vector<AuditTable*> out;
  AuditLayerSession* ls = layer_session(s);
  if (!ls) return out;
  // In the session's table order (by name), which the reply keeps.
  for (DbsTable* t = s->tables; t; t = t->next)
    for (auto& entry : ls->tables)
      if (entry.first == t) out.push_back(entry.second.get());
  return out;
}

int simple_commit(DbsSession* s) {
  AuditLayerSession* ls = layer_session(s);
  if (!ls) return 0;
  AuditSessionRec& rec = ls->rec;
  // An identifier the client sent (drawn by the first audit server of its
  // transaction) is the one written.
  rec.tid[0] = s->audit_info[0];
  rec.tid[1] = s->audit_info[1];
  rec.commit_time = s->audit_info[2];
  std::vector<AuditTable*> tables = session_tables(s);
  const int result = audit_commit(&rec, tables);
  s->audit_info[0] = rec.tid[0];
  s->audit_info[1] = rec.tid[1];
  s->audit_info[2] = rec.commit_time;
  dbs_audit_entries_free(s);
  // The tables in the order of the session's list, whose head is the table
  // touched last.
  if (result == 0)
    for (auto n = rec.ti_list.rbegin(); n != rec.ti_list.rend(); ++n)
      dbs_audit_entry_add(s, n->table.c_str(), n->company, n->seqnr, n->offset);
  rec.ti_list.clear();
  rec.tid[0] = rec.tid[1] = rec.commit_time = 0;
  return result;
}

int exec_session(DbsSession* s, int32_t action) {
  const int code = action & 0xff;
  switch (code) {
    case DBS_D_COMMIT: return simple_commit(s);
    case DBS_D_ABORT:
      if (AuditLayerSession* ls = layer_session(s)) {
        std::vector<AuditTable*> tables = session_tables(s);
        audit_abort(&ls->rec, tables);
      }
      dbs_audit_entries_free(s);
      return 0;
    case DBS_D_PREPARE:
      log_mesg(kFile, __LINE__, "2PHASE_NOT_SUPPORTED", 0, "PREPARE_COMMIT Command is not supported\n");
      dbs_errno = AUD_E_COMMIT;
      return -1;
    case DBS_D_READONLY:
    case DBS_D_NOT_ACTIVE:
    case DBS_D_START: return 0;
    default:
      audit_trace("EXEC_DB: Wrong DB action for Audit. com_code = %#x -> %d\n", static_cast<unsigned>(action), code);
      return dbs_exception(kFile, __LINE__, DBS_EXC_UNEXPECTED, 2, DBS_ARG_STR, "DB action", DBS_ARG_DEC, code);
  }
}

// ---- cursors, tables and rows ----------------------------------------------

int audited_columns(const dbs_dd* dd) {
  int n = 0;
  for (int i = 0; i < dd->ntotal; ++i)
    if (audited(dd->columns[i])) ++n;
  return n;
}

int attach_cursor(DbsCursor* c) {
  DbsTable* table = c->table;
  const dbs_dd* dd = table->dd;
  AuditDD* a = audit_dd_of(dd);
  if (!a) {
    const int n = audited_columns(dd);
    if (n == 0) return 0;
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "ATTACH_CURSOR", 0,
             "Table %s%03d has %d audited columns but no audit DD !! Probably handle_ddinfo had failed\n",
             dd->table_name, dd->company, n);
    return -1;
  }
  AuditLayerSession* ls = layer_session(table->session);
  if (!ls) return 0;
  AuditTable* t = nullptr;
  for (auto& entry : ls->tables)
    if (entry.first == table) t = entry.second.get();
  if (!t) {
    auto made = std::unique_ptr<AuditTable>(new (std::nothrow) AuditTable);
    if (!made) {
      dbs_errno = AUD_E_MEMORY;
      log_mesg(kFile, __LINE__, "ATTACH_CURSOR", 0, "CALLOC failed, Table %s%03d\n", dd->table_name, dd->company);
      return -1;
    }
    made->dd = a;
    made->session = &ls->rec;
    t = made.get();
    ls->tables.emplace_back(table, std::move(made));
  }
  if (t->cursors == 0) ++a->sessions;
  ++t->cursors;
  c->dbms_private = t;
  return 0;
}

int aud_detach_cursor(DbsCursor* c) {
  auto* t = static_cast<AuditTable*>(c->dbms_private);
  c->dbms_private = nullptr;
  if (!t || !t->dd) return 0;
  if (t->cursors > 0 && --t->cursors == 0 && t->dd->sessions > 0 && --t->dd->sessions == 0 && t->dd->handler)
    audit_handler_to_lru(t->dd);
  return 0;
}

int exec_row(DbsCursor* c, int32_t action, int32_t) {
  auto* t = static_cast<AuditTable*>(c->dbms_private);
  if (!t) return 0;
  return audit_exec_row(t, action, c->row, c->snat) == 0 ? 0 : -1;
}

int exec_table(DbsCursor* c, int32_t action, int32_t*) {
  auto* t = static_cast<AuditTable*>(c->dbms_private);
  if (!t) return 0;
  t->session->snat = c->table->session->kept_value;
  return audit_exec_table(t, action) == 0 ? 0 : -1;
}

// ---- dictionaries ----------------------------------------------------------

int dict_op(DbsSession*, dbs_dd* dd, const int32_t*) { return audit_handle_ddinfo(dd); }

// A dictionary copied for another company number: its own audit record
// with the columns of the original and a file state of its own.
int dup_dd(dbs_dd* copy, DbsSession*) {
  const AuditDD* old = audit_dd_of(copy);
  copy->dbms_private = nullptr;
  if (!old) return 0;
  auto a = std::unique_ptr<AuditDD>(new (std::nothrow) AuditDD);
  if (!a) {
    dbs_errno = AUD_E_MEMORY;
    log_mesg(kFile, __LINE__, "DUP_DD", 0, "CALLOC failed\n");
    return -1;
  }
  a->dd = copy;
  std::memcpy(a->table, old->table, sizeof a->table);
  a->company = copy->company;
  a->primary = old->primary;
  a->row_length = old->row_length;
  a->list = old->list;
  a->columns = old->columns;
  a->offsets = old->offsets;
  a->dd_row_length = old->dd_row_length;
  if (check_audit_setup(a.get()) != 0) return -1;
  copy->dbms_private = a.release();
  return 0;
}

}  // namespace

int audit_handle_ddinfo(dbs_dd* dd) {
  dd->dbms_private = nullptr;
  int n = 0, length = 0;
  for (int i = 0; i < dd->ntotal; ++i) {
    if (!audited(dd->columns[i])) continue;
    int depth = 0, size = 0;
    column_shape(dd->columns[i], &depth, &size);
    ++n;
    length += size;
  }
  audit_trace("In get_tbl_audit_info '%s%03d' no_cols %d -> %d len %d\n", dd->table_name, dd->company, dd->ntotal, n,
              length);
  if (n == 0) {
    log_mesg(kFile, __LINE__, "HANDLE_DDINFO", LOG_INFO, "No audited columns in table %s%03d\n", dd->table_name,
             dd->company);
    return 0;
  }
  // An audit row carries its length in 16 bits: an update that changes
  // every audited column (two values and three bytes each) must fit.
  if (9 + 3 * n + 2 * length > 0xffff) {
    dbs_errno = AUD_E_SETUP;
    log_mesg(kFile, __LINE__, "HANDLE_DDINFO", 0,
             "Table %s%03d: %d audited columns of %d bytes do not fit in an audit row\n", dd->table_name, dd->company,
             n, length);
    return -1;
  }
  auto a = std::unique_ptr<AuditDD>(new (std::nothrow) AuditDD);
  if (!a) {
    dbs_errno = AUD_E_MEMORY;
    log_mesg(kFile, __LINE__, "HANDLE_DDINFO", 0, "CALLOC failed\n");
    return -1;
  }
  a->dd = dd;
  std::strncpy(a->table, dd->table_name, 8);
  a->company = dd->company;
  a->row_length = static_cast<int16_t>(length);
  a->dd_row_length = dd->row_length;
  if (check_audit_setup(a.get()) != 0) return -1;
  std::vector<bool> listed(static_cast<size_t>(dd->ntotal), false);
  if (const dbs_index* primary = primary_index(dd)) {
    for (int k = 0; k < primary->nparts; ++k) {
      const dbs_column* c = primary->parts[k];
      const int index = static_cast<int>(c - dd->columns);
      if (index < 0 || index >= dd->ntotal || !audited(*c) || listed[static_cast<size_t>(index)]) continue;
      listed[static_cast<size_t>(index)] = true;
      append_column(a.get(), dd, index);
      ++a->primary;
    }
  }
  for (int i = 0; i < dd->ntotal; ++i)
    if (audited(dd->columns[i]) && !listed[static_cast<size_t>(i)]) append_column(a.get(), dd, i);
  audit_dump_dd("audit_handle_ddinfo", *a);
  dd->dbms_private = a.release();
  return 0;
}

int audit_remove_dead_overflow_files() {
  const char* tmp = get_kse_tmp();
  DIR* dir = tmp ? opendir(tmp) : nullptr;
  if (!dir) return 0;
  const pid_t self = getpid();
  int removed = 0;
  while (const dirent* e = readdir(dir)) {
    // "ao<session>.<pid>"
    int session = 0, pid = 0, used = 0;
    if (std::sscanf(e->d_name, "ao%d.%d%n", &session, &pid, &used) != 2 || e->d_name[used] != '\0' || pid <= 0)
      continue;
    // A file of this process's id is a dead process's too: this one has
    // made none yet.
    if (pid != self && (kill(pid, 0) == 0 || errno != ESRCH)) continue;
    const std::string path = std::string(tmp) + "/" + e->d_name;
    if (unlink(path.c_str()) == 0) {
      ++removed;
      log_mesg(kFile, __LINE__, "OFLOW_CLEANUP", LOG_INFO, "Overflow file %s of a process no longer alive removed\n",
               path.c_str());
    }
  }
  closedir(dir);
  return removed;
}

uint32_t audit_driver_init(DbsServer* s) {
  s->slot.attach_server = attach_server;
  s->slot.detach_server = detach_server;
  s->slot.exec_server = exec_server;
  s->slot.attach_session_hook = attach_session;
  s->slot.detach_session_hook = aud_detach_session;
  s->slot.close_session = aud_close_session;
  s->slot.exec_session = exec_session;
  s->slot.exec_table = exec_table;
  s->slot.attach_cursor_hook = attach_cursor;
  s->slot.detach_cursor_hook = aud_detach_cursor;
  s->slot.exec_row = exec_row;
  s->slot.dict_op = dict_op;
  s->dict_copy_complete = dup_dd;
  s->max_column_length = 9999;
  s->max_raw_length = 9999;
  s->array_mode = 2;
  s->dot_replacement = '.';
  s->max_sessions = 128;
  dbs_add_resource("aud_lock_retry", &lock_retry_resource, AL_RES_INT | AL_RES_ENV, "600", nullptr);
  return AUD_DRIVER_KIND;
}
