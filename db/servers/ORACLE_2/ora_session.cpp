// Oracle sessions over OCI 8: environment, logon and logoff, cursors, the
// timed execute and fetch with their alarm thread, transactions, and the
// routines of the administration and maintenance tools.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"
#include "db/servers/ORACLE_2/ora_oci7.h"
#include "db/servers/ORACLE_2/ora_trace.h"

namespace {

const char kFile[] = "ora_session.cpp";
// Prepared once into dual_stmt and then executed after every OCI 8 session begin; a logon whose
// run of it fails is undone.
const char kWorkaround[] = "select /*+ Work around OCI 8.0.4 bug */ dummy from dual";

// The environment and the error handle are shared by the sessions of the process. ora_initialize
// makes them, ora_finalize frees them, and ora_logon answers 510 while either is null.
OCIEnv* env = nullptr;
OCIError* err = nullptr;
// Borrowed from the session that logged on first, which still owns it. It is cleared when that
// session logs off, so the next logon takes its place.
OCISvcCtx* first_svc = nullptr;
OCIStmt* dual_stmt = nullptr;
// The target of dual_stmt's define. It is static because the statement keeps this address from one
// logon to the next.
char dual_value[4];
// One buffer for the formatted statements of the tools: the next format_sql overwrites the text of
// the last.
std::vector<char> sql_buffer;

// The alarm: the thread waits on `wake` until its time is up or the main
// thread asks it to end; it is always joined.
struct Alarm {
  std::mutex lock;
  std::condition_variable wake;
  // Guarded by `lock` while the thread runs, and the condition of its wait, so a stop set before
  // the wait begins is still seen.
  bool stop = false;
  std::thread thread;
  OraSession* session = nullptr;
};
Alarm alarm_state;

// A success with information counts as success, but OCI_NO_DATA does not: the fetch and the cancel
// must test for that status before they call this.
bool ok(sword status) { return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO; }

const char* connect_string() {
  if (ora_res.oracle_service_name && *ora_res.oracle_service_name) {
    ora_trace("\nusing service name : '%s'", ora_res.oracle_service_name);
    return ora_res.oracle_service_name;
  }
  ora_trace("\nusing resource oracle_local_template");
  return ora_local_connect();
}

// Copes with a half-made logon, where one handle is still null. The server must be unlinked first,
// as that call needs s->svc; the nulls left here make a later ora_logoff return at once.
void free_logon_handles(OraSession* s) {
  if (s->session) OCIHandleFree(s->session, OCI_HTYPE_SESSION);
  if (s->svc) OCIHandleFree(s->svc, OCI_HTYPE_SVCCTX);
  s->session = nullptr;
  s->svc = nullptr;
}

// Called on the alarm thread while the main thread waits inside an execute or fetch. The broken
// call then fails there with ORA_USER_CANCEL, which the caller turns into its timeout error.
int ora_interrupt(OraSession* session) {
  const sword status = ora_oci7() ? ora7_interrupt(session) : OCIBreak(session->svc, err);
  ora_trace("\nora_interrupt done.");
  return ok(status) ? 0 : status;
}

void alarm_main(int seconds) {
  std::unique_lock<std::mutex> guard(alarm_state.lock);
  // wait_for answers the value of `stop`: true means the statement ended in time and nothing is
  // interrupted, false means the seconds ran out.
  if (alarm_state.wake.wait_for(guard, std::chrono::seconds(seconds), [] { return alarm_state.stop; })) return;
  OraSession* session = alarm_state.session;
  // Unlocked before the interrupt so that ora_stop_alarm can set `stop` meanwhile; it then waits
  // in its join, not on the lock.
  guard.unlock();
  const int ret = session ? ora_interrupt(session) : 0;
  if (ret != 0) {
    dbs_new_message(kFile, __LINE__, "Timeout interrupt");
    dbs_mesg("Interruption of statement failed : error %d.", ret);
    dbs_mesg("\nSignal alarm (%d), ora_session %#lx.", seconds, reinterpret_cast<unsigned long>(session));
    dbs_flush_message(kFile, __LINE__);
  }
  ora_trace("\nora_alarm_signal_handler called : ret %d.", ret);
}

}  // namespace

OCIEnv* ora_env() { return env; }
OCIError* ora_err() { return err; }

// Sets or replaces the buffer, filled with zeros, and drops any text in it. A size of zero or less
// is refused with 501 and leaves the old buffer as it was.
int ora_allocate_sql_buffer(int32_t size) {
  ora_trace("\nallocate_sql_buffer_area size %d.", size);
  if (size <= 0) {
    dbs_errno = 501;
    dbs_new_message(kFile, __LINE__, "Sql buffer");
    dbs_mesg("Error allocation %d bytes for sql buffer.", size);
    dbs_flush_message(kFile, __LINE__);
    return -1;
  }
  sql_buffer.assign(static_cast<size_t>(size), '\0');
  return 0;
}

int ora_initialize(void* /*context*/) {
  oci_set_use_oci7(ora_res.use_oci7_interface != 0);
  // OCI_THREADED is needed because the alarm thread calls OCIBreak while the main thread is inside
  // another OCI call.
  if (!ok(OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr))) return -1;
  if (!ok(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr))) return -1;
  return 0;
}

// Frees the statement and the error handle before the environment they were allocated from.
// Sessions should be logged off earlier, as ora_logoff still uses the error handle.
int ora_finalize(void* /*context*/) {
  if (dual_stmt) OCIHandleFree(dual_stmt, OCI_HTYPE_STMT);
  dual_stmt = nullptr;
  if (err) OCIHandleFree(err, OCI_HTYPE_ERROR);
  if (env) OCIHandleFree(env, OCI_HTYPE_ENV);
  err = nullptr;
  env = nullptr;
  first_svc = nullptr;
  OCITerminate(OCI_DEFAULT);
  return 0;
}

// Answers 0 or a driver error. The OCI 8 path allocates handles, links the server, checks its
// version, begins the session and runs the work-around statement; a failure undoes the steps
// already taken. The caller keeps ownership of s itself.
int ora_logon(const char* user, const char* password, OraSession* s) {
  ora_trace("\nora_logon : name = '%s', pwd = %#lx, ora_session %#lx ", user ? user : "",
            reinterpret_cast<unsigned long>(password), reinterpret_cast<unsigned long>(s));
  if (!env || !err) {
    dbs_errno = 510;
    return 510;
  }
  const char* dbase = connect_string();
  const bool external = is_ops_logon(user) != 0;
  std::snprintf(s->user, sizeof s->user, "%s", user ? user : "");
  int result = 0;
  // On this path s->lda is set, and a non-null lda is what later sends logoff, commit and rollback
  // to the OCI 7 calls.
  if (ora_oci7()) {
    if (ora7_logon(user, password, dbase, external, s) != 0) {
      result = ora_error(ORA_OP_LOGON, s, nullptr);
      delete s->lda;
      delete[] s->hda;
      s->lda = nullptr;
      s->hda = nullptr;
      ora_trace("\nora_logon error: ora_session %#lx err %d", reinterpret_cast<unsigned long>(s), result);
      return result;
    }
    ora_trace(" ok ");
    return 0;
  }
  if (!ok(OCIHandleAlloc(env, reinterpret_cast<void**>(&s->svc), OCI_HTYPE_SVCCTX, 0, nullptr)) ||
      !ok(OCIHandleAlloc(env, reinterpret_cast<void**>(&s->session), OCI_HTYPE_SESSION, 0, nullptr))) {
    free_logon_handles(s);
    dbs_errno = 501;
    return 501;
  }
  const std::string name = user ? user : "";
  // An external logon sends an empty password even if one was given; the credentials then come
  // from OCI_CRED_EXT below.
  const std::string pwd = password && !external ? password : "";
  OCIAttrSet(s->session, OCI_HTYPE_SESSION, const_cast<char*>(name.c_str()), static_cast<ub4>(name.size()),
             OCI_ATTR_USERNAME, err);
  OCIAttrSet(s->session, OCI_HTYPE_SESSION, const_cast<char*>(pwd.c_str()), static_cast<ub4>(pwd.size()),
             OCI_ATTR_PASSWORD, err);
  if (!ok(oci_link_server(s->svc, dbase, err))) {
    result = ora_error(ORA_OP_LOGON, s, nullptr);
    free_logon_handles(s);
    ora_trace("\nora_logon error: ora_session %#lx err %d", reinterpret_cast<unsigned long>(s), result);
    return result;
  }
  ora_trace("\nora_logon : OCISvcCtx  %#lx Allocated", reinterpret_cast<unsigned long>(s->svc));
  const char* version = oci_server_version(dbase);
  ora_trace("\noracle server version = %s\n", version);
  // A server of major version 7 or less is accepted only when ora_column_format is 7. For example,
  // a 7.3 server with the resource at 8 ends in 402. An empty version text skips the test.
  if (*version && oci_server_number(0) <= 7 && ora_res.ora_column_format != 7) {
    oci_unlink_server(s->svc, err);
    free_logon_handles(s);
    dbs_errno = 402;
    dbs_new_message(kFile, __LINE__, "Configuration");
    dbs_mesg("Connected to Oracle database with version: %s", version);
    dbs_mesg("\nDatabase driver is configured for Oracle8.");
    dbs_mesg("\nSet resource 'ora_column_format' to 7 for Oracle7 compatibility.");
    dbs_flush_message(kFile, __LINE__);
    return 402;
  }
  // The session begins on the process's first service context (this one
  // for the first logon); it is then put into this one.
  if (!ok(OCISessionBegin(first_svc ? first_svc : s->svc, err, s->session, external ? OCI_CRED_EXT : OCI_CRED_RDBMS,
                          OCI_DEFAULT))) {
    // The error is mapped before the clean-up, because the unlink uses the same error handle and
    // could replace what it holds.
    result = ora_error(ORA_OP_LOGON, s, nullptr);
    oci_unlink_server(s->svc, err);
    free_logon_handles(s);
    ora_trace("\nora_logon error: ora_session %#lx err %d", reinterpret_cast<unsigned long>(s), result);
    return result;
  }
  // Needed for a later logon in particular: its session began on first_svc, so its own context
  // does not know the session until this is set.
  OCIAttrSet(s->svc, OCI_HTYPE_SVCCTX, s->session, 0, OCI_ATTR_SESSION, err);
  // Recorded only after the session has begun, so that a failed begin cannot leave first_svc
  // pointing at a freed context.
  if (!first_svc) first_svc = s->svc;
  sword status = OCI_SUCCESS;
  // Allocated, prepared and defined at the first logon that gets here; later logons only execute
  // it on their own service context.
  if (!dual_stmt) {
    status = OCIHandleAlloc(env, reinterpret_cast<void**>(&dual_stmt), OCI_HTYPE_STMT, 0, nullptr);
    if (ok(status))
      status = OCIStmtPrepare(dual_stmt, err, reinterpret_cast<const OraText*>(kWorkaround),
                              static_cast<ub4>(std::strlen(kWorkaround)), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (ok(status))
      status =
          OCIDefineByPos(dual_stmt, nullptr, err, 1, dual_value, 3, SQLT_AFC, nullptr, nullptr, nullptr, OCI_DEFAULT);
  }
  // Zero iterations execute the select without fetching a row.
  if (ok(status)) status = OCIStmtExecute(s->svc, dual_stmt, err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
  if (!ok(status)) {
    result = ora_error(ORA_OP_LOGON, s, nullptr);
    OCISessionEnd(s->svc, err, s->session, OCI_DEFAULT);
    oci_unlink_server(s->svc, err);
    // Must come before the handles are freed, or the next logon would begin its session on a freed
    // context.
    if (first_svc == s->svc) first_svc = nullptr;
    free_logon_handles(s);
    ora_trace("\nora_logon error: ora_session %#lx err %d", reinterpret_cast<unsigned long>(s), result);
    return result;
  }
  ora_trace(" ok ");
  return 0;
}

// A null session or one already logged off answers 0, since the first call leaves both lda and svc
// null. The OraSession itself is not deleted here.
int ora_logoff(OraSession* s) {
  if (s && s->lda) {
    const int result = ora7_logoff(s) == 0 ? 0 : ora_error(ORA_OP_LOGOFF, s, nullptr);
    ora_trace("\nLogoff '%s' done.", s->user);
    delete s->lda;
    delete[] s->hda;
    s->lda = nullptr;
    s->hda = nullptr;
    return result;
  }
  if (!s || !s->svc) return 0;
  int result = 0;
  if (!ok(OCISessionEnd(s->svc, err, s->session, OCI_DEFAULT))) result = ora_error(ORA_OP_LOGOFF, s, nullptr);
  // The link and the handles are released even when ending the session failed; only the result
  // keeps the error.
  oci_unlink_server(s->svc, err);
  ora_trace("\nora_logoff: OCISvcCtx  %p Freed", static_cast<void*>(s->svc));
  if (first_svc == s->svc) first_svc = nullptr;
  free_logon_handles(s);
  return result;
}

// On success the caller owns the cursor and must give it to ora_close_cursor. On failure it gets a
// null cursor and the session's count stays unchanged.
int ora_open_cursor(OraSession* s, OraCursor** cursor) {
  OraCursor* c = new OraCursor;
  ora_trace("\nora_open_cursor %#lx", reinterpret_cast<unsigned long>(c));
  if (ora_oci7() ? ora7_open_cursor(s, c) != 0
                 : !ok(OCIHandleAlloc(env, reinterpret_cast<void**>(&c->stmt), OCI_HTYPE_STMT, 0, nullptr))) {
    const int e = ora_error(ORA_OP_OPEN_CURSOR, s, c);
    // The number of open cursors is added to the message, as it helps to tell a cursor leak from a
    // limit set too low.
    if (ora_last_oracle_error() == ORA_TOO_MANY_CURSORS)
      dbs_mesg("\nCurrent open cursors for this session: %d", s->open_cursors);
    if (c->cda) ora7_close_cursor(c);
    delete c;
    *cursor = nullptr;
    return e;
  }
  ++s->open_cursors;
  *cursor = c;
  return 0;
}

// A null cursor is accepted. The session may be null too, in which case no count is lowered; the
// count does not go below zero.
int ora_close_cursor(OraCursor* c, OraSession* s) {
  if (!c) return 0;
  if (c->cda) ora7_close_cursor(c);
  if (c->stmt) OCIHandleFree(c->stmt, OCI_HTYPE_STMT);
  if (s && s->open_cursors > 0) --s->open_cursors;
  delete c;
  return 0;
}

// OCI 7 cursors go to ora7_parse. For OCI 8 the text is only prepared on the client, so an error
// in the SQL itself shows up at the execute.
int ora_parse(OraCursor* c, OraSession* s, const char* text) {
  ora_trace("\nSQL> ora_parse( %#lx )", reinterpret_cast<unsigned long>(c));
  if (ora_tracing()) ora_trace("\n%s", ora_mask_secrets(text).c_str());
  ora_set_last_statement(text);
  if (c->cda) {
    if (ora7_parse(c, text) != 0) {
      const int e = ora_error(ORA_OP_PARSE, s, c);
      if (e >= 1000) dbs_mesg("\nParse error offset: %d ", c->cda->peo);
      return e;
    }
    ora_trace("\nora_parse( %#lx ) done", reinterpret_cast<unsigned long>(c));
    return 0;
  }
  // These older clients get a fresh statement handle for every parse. Binds and defines belong to
  // the handle, so they have to be made again after it.
  if (oci_version_word() < OCI_VERSION_81) {
    if (c->stmt) OCIHandleFree(c->stmt, OCI_HTYPE_STMT);
    c->stmt = nullptr;
    if (!ok(OCIHandleAlloc(env, reinterpret_cast<void**>(&c->stmt), OCI_HTYPE_STMT, 0, nullptr)))
      return ora_error(ORA_OP_PARSE, s, c);
  }
  if (!ok(OCIStmtPrepare(c->stmt, err, reinterpret_cast<const OraText*>(text), static_cast<ub4>(std::strlen(text)),
                         OCI_NTV_SYNTAX, OCI_DEFAULT)))
    return ora_error(ORA_OP_PARSE, s, c);
  // ora_cancel_cursor reads this type to tell a SELECT from other statements.
  OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &c->type, nullptr, OCI_ATTR_STMT_TYPE, err);
  ora_trace("\nora_parse( %#lx ) done", reinterpret_cast<unsigned long>(c));
  return 0;
}

// Positions count from 1. The client keeps the addresses of the buffer, the indicator and the
// return code, and fetches write to them, so they must outlive the fetches.
int ora_define(OraCursor* c, OraSession* s, int position, void* address, int32_t size, int type, sb2* indicator,
               ub2* rcode) {
  if (c->cda ? ora7_define(c, position, address, size, type, indicator, rcode) != 0
             : !ok(OCIDefineByPos(c->stmt, nullptr, err, static_cast<ub4>(position), address, size,
                                  static_cast<ub2>(type), indicator, nullptr, rcode, OCI_DEFAULT))) {
    const int e = ora_error(ORA_OP_DEFINE, s, c);
    dbs_mesg("\nCursor %#lx, nr %d, addr %#lx, size %d, ext_type %d, ind %#lx, rcode %#lx.",
             reinterpret_cast<unsigned long>(c), position, reinterpret_cast<unsigned long>(address), size, type,
             reinterpret_cast<unsigned long>(indicator), reinterpret_cast<unsigned long>(rcode));
    return e;
  }
  return 0;
}

int ora_bind(OraCursor* c, OraSession* s, int number, void* address, int32_t size, int type, int mode, sb2* indicator) {
  char name[32];
  // The placeholder must match the statement text: number 3 gives ":b3" in mode 1 and ":3" in any
  // other mode.
  if (mode == 1)
    std::snprintf(name, sizeof name, ":%c%d", 'b', number);
  else
    std::snprintf(name, sizeof name, ":%d", number);
  if (c->cda ? ora7_bind(c, name, address, size, type, indicator) != 0
             : !ok(OCIBindByName(c->stmt, nullptr, err, reinterpret_cast<const OraText*>(name),
                                 static_cast<sb4>(std::strlen(name)), address, size, static_cast<ub2>(type), indicator,
                                 nullptr, nullptr, 0, nullptr, OCI_DEFAULT))) {
    const int e = ora_error(ORA_OP_BIND, s, c);
    dbs_mesg("\nCursor %#lx, nr %d, addr %#lx, size %d, ext_type %d, mode %d ", reinterpret_cast<unsigned long>(c),
             number, reinterpret_cast<unsigned long>(address), size, type, mode);
    return e;
  }
  return 0;
}

int ora_start_alarm(OraSession* session, int seconds) {
  // Joins an earlier alarm first: assigning to a std::thread that is still joinable would end the
  // program. With no thread running, the fields below can be set without the lock.
  ora_stop_alarm();
  alarm_state.stop = false;
  alarm_state.session = session;
  alarm_state.thread = std::thread(alarm_main, seconds);
  return 0;
}

// Does nothing when no alarm was started, so callers need not remember whether they had a timeout.
void ora_stop_alarm() {
  if (!alarm_state.thread.joinable()) return;
  {
    // Setting the flag under the lock keeps the notify from falling between the thread's test of
    // `stop` and its sleep, where it would be lost.
    std::lock_guard<std::mutex> guard(alarm_state.lock);
    alarm_state.stop = true;
  }
  alarm_state.wake.notify_all();
  // If the interrupt is already under way the join waits for it, so this alarm cannot break a
  // later statement.
  alarm_state.thread.join();
  alarm_state.session = nullptr;
}

// Stays true after the thread has run out, until ora_stop_alarm joins it.
bool ora_alarm_running() { return alarm_state.thread.joinable(); }

// A timeout in seconds above zero arms the alarm around the call. A cancelled statement answers
// timeout_error, chosen by the caller (exec_sql passes 107), instead of the mapped Oracle error.
// `rows` may be null.
int ora_multi_execute(OraCursor* c, OraSession* s, int timeout, int timeout_error, int iterations, int offset,
                      int32_t* rows) {
  ora_trace("\nSQL> ora_multi_execute( %#lx ) do %d", reinterpret_cast<unsigned long>(c), iterations);
  if (offset) ora_trace(", offset %d", offset);
  if (timeout > 0) ora_trace(", timeout %d", timeout);
  if (c->cda) {
    if (timeout > 0) ora_start_alarm(s, timeout);
    const int failed = ora7_execute(c, iterations, offset, rows);
    ora_stop_alarm();
    if (failed) {
      int e = ora_error(ORA_OP_MULTI_EXECUTE, s, c);
      if (ora_last_oracle_error() == ORA_USER_CANCEL) dbs_errno = e = timeout_error;
      return e;
    }
    ora_trace("\nora_multi_execute( %#lx ) done - rows %d", reinterpret_cast<unsigned long>(c), rows ? *rows : 0);
    return 0;
  }
  // One row is the default prefetch of OCI, so the attribute is set only for another value.
  if (ora_res.kelo_oracle_prefetch != 1) {
    ora_trace(", prefetch %d", ora_res.kelo_oracle_prefetch);
    ub4 prefetch = static_cast<ub4>(ora_res.kelo_oracle_prefetch);
    OCIAttrSet(c->stmt, OCI_HTYPE_STMT, &prefetch, sizeof prefetch, OCI_ATTR_PREFETCH_ROWS, err);
  }
  if (timeout > 0) ora_start_alarm(s, timeout);
  const sword status = OCIStmtExecute(s->svc, c->stmt, err, static_cast<ub4>(iterations), static_cast<ub4>(offset),
                                      nullptr, nullptr, OCI_DEFAULT);
  // Stopped before the error is looked at, because the alarm thread's OCIBreak uses the same error
  // handle.
  ora_stop_alarm();
  // Read before the status is tested, so the caller gets the count of rows processed even when the
  // execute failed.
  ub4 count = 0;
  OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err);
  if (rows) *rows = static_cast<int32_t>(count);
  if (!ok(status)) {
    int e = ora_error(ORA_OP_MULTI_EXECUTE, s, c);
    if (ora_last_oracle_error() == ORA_USER_CANCEL) {
      e = timeout_error;
      dbs_errno = e;
    }
    return e;
  }
  ora_trace("\nora_multi_execute( %#lx ) done - rows %u", reinterpret_cast<unsigned long>(c), count);
  return 0;
}

// `rows` holds the number wanted on entry and the number fetched on return; null asks for one row.
// End of data answers 110, possibly with rows: 10 wanted with 4 left gives 110 and 4, so use the
// rows before stopping.
int ora_multi_fetch(OraCursor* c, OraSession* s, int timeout, int32_t* rows) {
  const int32_t wanted = rows ? *rows : 1;
  ora_trace("\nSQL> ora_multi_fetch( %#lx ) no_rows %d", reinterpret_cast<unsigned long>(c), wanted);
  if (c->cda) {
    if (timeout > 0) ora_start_alarm(s, timeout);
    const int failed = ora7_fetch(c, wanted, rows);
    ora_stop_alarm();
    if (!failed) return 0;
    if (c->cda->rc == ORA_NO_DATA) {
      ora_trace("\nora_multi_fetch( %#lx ) done - rows fetched %d %s", reinterpret_cast<unsigned long>(c),
                rows ? *rows : 0, "- End of Fetch");
      dbs_errno = 110;
      return 110;
    }
    int e = ora_error(ORA_OP_MULTI_FETCH, s, c);
    if (ora_last_oracle_error() == ORA_USER_CANCEL) dbs_errno = e = 313;
    return e;
  }
  // OCI counts rows over the whole life of the execute, so this fetch's share is the difference:
  // 20 before and 24 after means 4 rows.
  ub4 before = 0, after = 0;
  OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &before, nullptr, OCI_ATTR_ROW_COUNT, err);
  if (timeout > 0) ora_start_alarm(s, timeout);
  const sword status = OCIStmtFetch(c->stmt, err, static_cast<ub4>(wanted), OCI_FETCH_NEXT, OCI_DEFAULT);
  ora_stop_alarm();
  OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
  if (rows) *rows = static_cast<int32_t>(after - before);
  // Tested before ok(), which would take the end of data for an error.
  if (status == OCI_NO_DATA) {
    ora_trace("\nora_multi_fetch( %#lx ) done - rows fetched %u %s", reinterpret_cast<unsigned long>(c), after - before,
              "- End of Fetch");
    dbs_errno = 110;
    return 110;
  }
  if (!ok(status)) {
    int e = ora_error(ORA_OP_MULTI_FETCH, s, c);
    if (ora_last_oracle_error() == ORA_USER_CANCEL) {
      e = 313;
      dbs_errno = e;
    }
    return e;
  }
  ora_trace("\nora_multi_fetch( %#lx ) done - rows fetched %u %s", reinterpret_cast<unsigned long>(c), after - before,
            "");
  return 0;
}

int ora_cancel_cursor(OraCursor* c, OraSession* s) {
  ora_trace("\nSQL> ora_cancel_cursor( %#lx )", reinterpret_cast<unsigned long>(c));
  if (c->cda) {
    // For OCI 7 the cancel is made only when this check passes; otherwise the call reports success
    // and leaves the cursor alone.
    if (!check_init(0x400)) {
      ora_trace(" - disabled");
      return 0;
    }
    return ora7_cancel(c) == 0 ? 0 : ora_error(ORA_OP_CANCEL, s, c);
  }
  if (c->type != OCI_STMT_SELECT) {
    ora_trace(" - not done (no SELECT)");
    return 0;
  }
  // A fetch of zero rows is OCI's way to cancel a cursor. Unlike the other outcomes, end of data
  // is passed on as 110.
  const sword status = OCIStmtFetch(c->stmt, err, 0, OCI_FETCH_NEXT, OCI_DEFAULT);
  if (status == OCI_NO_DATA) return 110;
  return ok(status) ? 0 : ora_error(ORA_OP_CANCEL, s, c);
}

int ora_commit(OraSession* s) {
  if (s->lda) return ora7_commit(s) == 0 ? 0 : ora_error(ORA_OP_COMMIT, s, nullptr);
  return ok(OCITransCommit(s->svc, err, OCI_DEFAULT)) ? 0 : ora_error(ORA_OP_COMMIT, s, nullptr);
}

int ora_rollback(OraSession* s) {
  if (s->lda) return ora7_rollback(s) == 0 ? 0 : ora_error(ORA_OP_ROLLBACK, s, nullptr);
  return ok(OCITransRollback(s->svc, err, OCI_DEFAULT)) ? 0 : ora_error(ORA_OP_ROLLBACK, s, nullptr);
}

int ora_trans_readonly(OraSession* s) {
  // An OCI 7 session sets this with an ordinary statement, so an error comes from the open, parse
  // or execute and not from ORA_OP_SET_TRANS_READONLY.
  if (s->lda) return ora_exec_sql(s, "SET TRANSACTION READ ONLY");
  return ok(OCITransStart(s->svc, err, 0, OCI_TRANS_READONLY)) ? 0 : ora_error(ORA_OP_SET_TRANS_READONLY, s, nullptr);
}

namespace {

// Formats into the SQL buffer; false when the text does not fit.
bool format_sql(const char* format, va_list args) {
  // Allocated at the first use if no one has done so, with 16000 bytes when the resource is not
  // positive.
  if (sql_buffer.empty()) ora_allocate_sql_buffer(ora_res.max_sql_buffer > 0 ? ora_res.max_sql_buffer : 16000);
  const int n = std::vsnprintf(sql_buffer.data(), sql_buffer.size(), format, args);
  // n leaves out the closing zero, so a buffer of 16000 bytes takes at most 15999 characters; a
  // cut statement is refused, not run.
  if (n < 0 || static_cast<size_t>(n) >= sql_buffer.size()) {
    dbs_errno = 501;
    dbs_new_message(kFile, __LINE__, "Sql buffer");
    dbs_mesg("Error allocation %d bytes for sql buffer.", n);
    dbs_flush_message(kFile, __LINE__);
    return false;
  }
  return true;
}

// The tools have no request loop that reports a pending driver message:
// a failed statement or logon writes its message to the log at once.
void flush_pending() {
  if (dbs_message_open()) dbs_flush_message(kFile, __LINE__);
}

// Opens a cursor, parses, executes once and closes the cursor again, even after a failed parse or
// execute.
int exec_sql(OraSession* s, int timeout, const char* format, va_list args) {
  if (!format_sql(format, args)) return dbs_errno;
  OraCursor* c = nullptr;
  int e = ora_open_cursor(s, &c);
  if (e == 0) {
    e = ora_parse(c, s, sql_buffer.data());
    int32_t rows = 0;
    if (e == 0) e = ora_multi_execute(c, s, timeout, 107, 1, 0, &rows);
    ora_close_cursor(c, s);
  }
  if (e != 0) flush_pending();
  // Set last, so that the statement's own result stands whatever the close and the flush did to
  // it; success resets it to 0.
  dbs_errno = e;
  return e;
}

}  // namespace

// The text is a printf format, so a literal percent sign, as in a LIKE pattern, must be doubled.
int ora_exec_sql(OraSession* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int e = exec_sql(s, 0, format, args);
  va_end(args);
  return e;
}

int ora_exec_sql_timeout(OraSession* s, int timeout, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int e = exec_sql(s, timeout, format, args);
  va_end(args);
  return e;
}

// On success the caller owns the session and releases it with OraLogoff; a failed logon deletes it
// and sets *out to null.
int OraLogon(int /*pool*/, OraSession** out, const char* user, const char* password) {
  OraSession* s = new (std::nothrow) OraSession;
  if (!s) {
    dbs_errno = 501;
    return 501;
  }
  const int e = ora_logon(user, password, s);
  if (e != 0) {
    flush_pending();
    delete s;
    *out = nullptr;
    return e;
  }
  *out = s;
  return 0;
}

// Accepts a null holder or an empty one, and empties it afterwards, so a second call is harmless.
void OraLogoff(OraSession** holder) {
  if (!holder || !*holder) return;
  ora_logoff(*holder);
  delete *holder;
  *holder = nullptr;
}

// Tries a real logon on a scratch session and ends it at once. Answers 1 or 0, with the reason for
// a refusal in dbs_errno.
int OraLoginIsValid(const char* user, const char* password) {
  OraSession scratch;
  const int e = ora_logon(user, password, &scratch);
  dbs_errno = e;
  if (e != 0) return 0;
  ora_logoff(&scratch);
  return 1;
}

// Leaves an executed cursor in *out, which the caller reads with OraFetch and ends with OraClose.
// On failure it answers -1 with *out null and the cursor closed.
int OraParseExecSql(OraCursor** out, OraSession* s, const OraDefine* defines, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool formatted = format_sql(format, args);
  va_end(args);
  *out = nullptr;
  if (!formatted) return -1;
  OraCursor* c = nullptr;
  if (ora_open_cursor(s, &c) != 0) return -1;
  int e = ora_parse(c, s, sql_buffer.data());
  // The array ends at the first entry with a null address, and entry i describes column i + 1; a
  // null array defines nothing.
  for (int i = 0; e == 0 && defines && defines[i].address; ++i)
    e = ora_define(c, s, i + 1, defines[i].address, defines[i].size, defines[i].type, nullptr, nullptr);
  int32_t rows = 0;
  // Zero iterations run the query without fetching, so the first row is left for OraFetch.
  if (e == 0) e = ora_multi_execute(c, s, 0, 215, 0, 0, &rows);
  if (e != 0) {
    ora_close_cursor(c, s);
    flush_pending();
    return -1;
  }
  *out = c;
  return 0;
}

// Answers 0 when a row is in the defined buffers and 110 when there are no more.
int OraFetch(OraCursor* c, OraSession* s) {
  int32_t rows = 1;
  return ora_multi_fetch(c, s, 0, &rows);
}

int OraClose(OraCursor* c, OraSession* s) { return ora_close_cursor(c, s); }
