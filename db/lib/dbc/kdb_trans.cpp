// Table actions (EXE_TBL_CNTR on every driver of a table, lock first where
// a table has several drivers, a failed create undone on the earlier
// ones), transaction actions (EXE_DB_CNTR to every session of a
// transaction, audit servers first, buffered updates flushed before a
// commit) and the messages to every session or driver of a transaction.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_chkres.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/klat/klat.h"

// Carries table and transaction actions from a caller's cursor or transaction id to the drivers
// behind it, one filled request block per driver session. A table action passes from
// kdb_exec_table through the checks of kdb_exec_table_internal to kdb_do_exec_table, which walks
// the cursor set. kdb_exec_db ends or changes a transaction over its session list, and
// kdb_exec_table calls it for the table actions that also end their transaction. Failures travel
// as -1 with the code in the shared kdb_errno, so clean-up that sends further requests saves that
// code first and puts it back afterwards.
void kdb_discard_updates(kdb_trans* trans);
bool kdb_updates_pending(kdb_trans* trans);

namespace {

constexpr const char* kSource = "kdb_trans";

// Sets the error code and gives the -1 that callers return, so a refusal fits in one statement.
int fail(int code) {
  kdb_errno = code;
  return -1;
}

// The type is masked before the comparison because it holds other bits besides the special kind. A
// session without a server or current driver counts as not audit.
bool is_audit(const _kdb_session* s) {
  return s && s->server && s->server->current && (s->server->current->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_AUDIT;
}

// The low byte of word is the action, the bits above it the communication flags. argument goes
// both ways: the driver's value is copied back before the result is tested, so a caller sees it
// after a failure too.
int tbl_request(kdb_int_cursor* c, int32_t word, int32_t* argument, int32_t seqnr) {
  kdb_trace("-> EXE_TBL_CNTR on s_id %d cursor %p (%s%03d) action %s arg %d\n", c->session ? c->session->id : 0,
            static_cast<void*>(c), c->table->name, c->shared->logical, kdb_table_action(word & 0xff), *argument);
  if (!c->session) return fail(KDB_E_BAD_CURSOR);
  DbsRequest* r = kdb_request_block();
  r->type = EXE_TBL_CNTR;
  r->session = c->session;
  std::snprintf(r->table, sizeof r->table, "%s", c->table->name);
  r->compnr = c->shared->logical;
  r->code = word;
  r->argument = *argument;
  r->seqnr = seqnr;
  const int rc = kdb_request_with_dd(c->session->server);
  *argument = r->argument;
  if (rc != 0) {
    kdb_trace("<- EXE_TBL_CNTR failed errno %d, arg %d\n", kdb_errno, *argument);
    return -1;
  }
  kdb_trace("<- EXE_TBL_CNTR ok; arg = %d\n", *argument);
  return 0;
}

// The set's cursors on DBMS drivers in chain order.
std::vector<kdb_int_cursor*> chain_of(kdb_int_cursor* first) {
  std::vector<kdb_int_cursor*> out;
  // A vector instead of the bare chain lets the undo loops address the drivers before the failing
  // one by index.
  for (kdb_int_cursor* c = first; c; c = c->next_of_set) out.push_back(c);
  return out;
}

// Puts a table entry on the transaction's modified list at most once: KDB_ENTRY_MODIFIED marks an
// entry already listed. kdb_exec_db empties the list and clears the flag together at the end of
// the transaction; clearing one without the other would lose or double entries.
void register_entry(kdb_int_cursor* c) {
  kdb_table_entry* e = c->entry;
  if (!e || (e->row_flags & KDB_ENTRY_MODIFIED)) return;
  if (KdbTransRows* rows = kdb_trans_rows(c->shared->trans)) {
    rows->modified.push_back(e);
    e->row_flags |= KDB_ENTRY_MODIFIED;
  }
}

// Names a session for the commit message as server name, slash and session id, so session 7 ends
// in "/7".
std::string session_name(const _kdb_session* s) {
  return std::string(kdb_server_name(s->server)) + "/" + std::to_string(s->id);
}

}  // namespace

// Works in three stages: locks on a set of several drivers, then the audit cursors, then the set's
// own drivers. argument brings the caller's value in and takes a driver's value out, the failing
// driver's if one fails.
int kdb_do_exec_table(kdb_int_cursor* c, int32_t word, int32_t* argument) {
  const int code = word & 0xff;
  std::vector<kdb_int_cursor*> chain = chain_of(c);
  // Lock first on every driver of a table served by several.
  if ((code == TBL_CLEAR || code == TBL_DROP || code == TBL_LOCK || code == TBL_CLR_REF_CNT) && chain.size() > 1) {
    // The lock is a request of its own with its own flags; bit 0x2000 is taken out when it
    // precedes a drop or a TBL_CLR_REF_CNT.
    int32_t lock = TBL_LOCK | type_commu_table_action(TBL_LOCK);
    if (code == TBL_DROP || code == TBL_CLR_REF_CNT) lock &= ~0x2000;
    // The lock's argument depends on the action it prepares: 2 for TBL_CLEAR and TBL_CLR_REF_CNT,
    // 1 for TBL_DROP, 0 for a plain lock.
    const int32_t lock_argument = code == TBL_CLEAR || code == TBL_CLR_REF_CNT ? 2 : code == TBL_DROP ? 1 : 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      int32_t a = lock_argument;
      if (tbl_request(chain[i], lock, &a, 1) != 0) {
        // The aborts below send requests that can overwrite kdb_errno; the caller must get the
        // error of the failed lock. With three drivers and a failure at i = 2, the sessions at 0
        // and 1 are aborted.
        const int saved = kdb_errno;
        for (size_t k = 0; k < i; ++k) kdb_do_exec_db(chain[k]->session, TRANS_ABORT);
        kdb_errno = saved;
        return -1;
      }
    }
    // For a plain lock on several drivers the loop above was the whole action.
    if (code == TBL_LOCK) {
      *argument = 0;
      return 0;
    }
  }
  // A plain lock gets here only when the set has a single driver.
  if (code == TBL_LOCK && *argument == 1) word &= ~0x2000;
  int32_t seqnr = 1;
  // A clear with argument 0 on an audited table takes the next number of the transaction's update
  // counter, and the audit cursors and the drivers all get that same number. Other actions keep 1.
  if (code == TBL_CLEAR && *argument == 0 && c->shared->audit) {
    if (KdbTransRows* rows = kdb_trans_rows(c->shared->trans)) seqnr = rows->update_counter++;
  }
  // Kept apart because a request overwrites its argument; each driver must start from the caller's
  // value, not from the previous driver's answer.
  const int32_t asked = *argument;
  if (code >= TBL_CREATE && code <= TBL_DROP) {
    // The audit cursors go first, so a failure here returns before the action has reached the
    // table's own drivers.
    for (kdb_int_cursor* a = c->shared->audit; a; a = a->next_of_set) {
      int32_t value = asked;
      if (tbl_request(a, word, &value, seqnr) != 0) {
        *argument = value;
        return -1;
      }
    }
  }
  int32_t value = asked;
  for (size_t i = 0; i < chain.size(); ++i) {
    value = asked;
    if (tbl_request(chain[i], word, &value, seqnr) == 0) continue;
    const int saved = kdb_errno;
    *argument = value;
    // With i = 0 no driver of the set has done the action yet, so there is nothing to report or
    // undo.
    if (i > 0) {
      log_mesg(kSource, __LINE__, "mirror-table", 0, "error in copy db on '%s' error %d", c->table->name, saved);
      // A create that fails at i = 2 sends a drop to drivers 0 and 1, passing over cursors that
      // have an audit. A drop that fails too is logged and the loop goes on.
      if (code == TBL_CREATE) {
        for (size_t k = 0; k < i; ++k) {
          if (chain[k]->audit) continue;
          int32_t zero = 0;
          if (tbl_request(chain[k], TBL_DROP | type_commu_table_action(TBL_DROP), &zero, 1) != 0)
            log_mesg(kSource, __LINE__, "un-CRT", 0, "undo action %d fails on '%s' (error %d)", TBL_DROP,
                     c->table->name, kdb_errno);
        }
      }
    }
    kdb_errno = saved;
    return -1;
  }
  *argument = value;
  return 0;
}

// Runs the checks in a fixed order before a driver sees the action: cursor attached, code in 1 to
// 9, permission, company mapping, references. A TBL_CHANGE_ORDER ends here without a driver
// request.
int kdb_exec_table_internal(kdb_int_cursor* c, int code, int32_t* argument) {
  if (kdb_start() != 0 || kdb_cursor_check(c) != 0) return -1;
  if (!c->attached && kdb_attach_cursor(c) != 0) return -1;
  if (code < 1 || code > 9) {
    type_commu_table_action(code);
    return fail(KDB_E_ILLEGAL_STATE);
  }
  const char* name = kdb_table_action(code);
  // The permission check gets both the logical and the physical company number, and is passed over
  // for a super user and for codes outside TBL_CREATE to TBL_LOCK.
  if (code >= TBL_CREATE && code <= TBL_LOCK && !kdb_is_super_user() &&
      check_action_allowed(c->table->name, nullptr, code, c->shared->logical, c->shared->physical) != 0) {
    log_mesg(kSource, __LINE__, "check_perm", 0, "Unallowed operation (%s) on '%s'", name, c->table->name);
    return -1;
  }
  // A drop needs logical and physical company number to be equal: with 100 mapped to 200 it would
  // remove the table of 200.
  if (code == TBL_DROP && (c->shared->physical != c->shared->logical || c->shared->logical < 0)) {
    log_mesg(kSource, __LINE__, "compnr", 0, "Unallowed operation (%s) for mapped compnr (%03d mapped to %03d)", name,
             c->shared->logical, c->shared->physical);
    return fail(KDB_E_COMPANY_MAPPING);
  }
  if (code == TBL_CLEAR || code == TBL_DROP) {
    // The references of the rows go first; done there, the action is done
    // (a drop whose rows were deleted one by one still goes to the drivers).
    const int done = reference_for_table_oper(c->session, c, code, argument);
    // Below 0 is a failure, above 0 means the action is complete, and 0 lets it go on to the
    // drivers.
    if (done < 0) return -1;
    if (done > 0) return 0;
  }
  if (code == TBL_CHANGE_ORDER) {
    struct key_desc* key = key_desc(c->table, *argument);
    if (!key) {
      log_mesg(kSource, __LINE__, "Wrong order", 0, "Illegal key %d specified for table '%s'.", *argument,
               c->table->name);
      return fail(KDB_E_ILLEGAL_KEY);
    }
    // The selects of the old order go; the next read builds new ones.
    if (c->shared->selects) close_all_sql_handle(c);
    // The cursor state changes only after the key was found, so an illegal key leaves the old
    // order in force.
    c->shared->index = static_cast<int16_t>(*argument);
    c->shared->index_duplicates = key->duplicates;
    c->shared->row_state &= ~uint32_t{0x9};
    return 0;
  }
  if (kdb_do_exec_table(c, code | type_commu_table_action(code), argument) != 0) return -1;
  if (code == TBL_CLEAR) register_entry(c);
  if (code == TBL_LOCK) {
    c->shared->row_state |= 2;
    // The lock holds on every driver of the set, so each entry is marked; the modified list takes
    // the entry of the first cursor.
    for (kdb_int_cursor* x = c; x; x = x->next_of_set)
      if (x->entry) x->entry->row_flags |= KDB_ENTRY_LOCKED;
    register_entry(c);
  }
  return 0;
}

int kdb_exec_table(kdb_cursor* cursor, int code, int32_t* argument, int compnr) {
  reset_kdb_msg();
  if (kdb_start() != 0) return -1;
  if (!cursor) return fail(KDB_E_BAD_CURSOR);
  // -1 stands for the cursor's own company number, which then has to pass the same range check of
  // 0 to 999.
  if (compnr == -1) compnr = cursor->compnr;
  if (compnr < 0 || compnr > 999) {
    log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for %s on '%s'.", kdb_table_action(code),
             cursor->table->name);
    return fail(KDB_E_COMPNR);
  }
  int32_t local = 0;
  // Gives the code below a place to read and write when the caller passes no argument.
  if (!argument) argument = &local;
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  kdb_trans* t = c->shared->trans;
  int rc = kdb_exec_table_internal(c, code, argument);
  // A buffered update that failed reports a general code; the transaction's detail code, if set,
  // tells the caller the real cause.
  if (rc != 0 && kdb_errno == KDB_E_BUFFERED_UPDATE && t->detail_code) kdb_errno = t->detail_code;
  if ((code == TBL_CREATE || code == TBL_DROP) && c->shared->audit) {
    const int saved = kdb_errno;
    // Ends the whole transaction, not just the audit part: kdb_exec_db turns the two table
    // variants into a plain commit or abort for the other sessions.
    kdb_exec_db(rc == 0 ? TRANS_AUDIT_COMMIT_TABLE : TRANS_AUDIT_ABORT_TABLE, t->id);
    if (rc != 0) kdb_errno = saved;
  }
  if (code == TBL_CLR_REF_CNT || (code == TBL_CLEAR && *argument == 1)) {
    // kdb_exec_db sets kdb_errno itself, to 0 when it succeeds, so after a successful abort the
    // table action's error would be gone.
    const int saved = kdb_errno;
    const int end = kdb_exec_db(rc == 0 ? TRANS_COMMIT : TRANS_ABORT, t->id);
    if (rc != 0) {
      kdb_errno = saved;
    } else if (end != 0) {
      rc = -1;
    }
  }
  return rc;
}

// ---- Transactions ------------------------------------------------------------------

int kdb_do_exec_db(_kdb_session* s, int32_t word) {
  const int code = word & 0xff;
  kdb_trace("-> EXE_DB_CNTR on srv %p s_id %d action (%d)%s\n", static_cast<void*>(s->server), s->id, code,
            kdb_db_action(code));
  const int32_t tid = s->trans ? s->trans->id : 0;
  const uint32_t host = static_cast<uint32_t>(s->server->host_id);
  // The commit or abort is counted before the request goes out, the threshold checked after it
  // succeeded.
  if (code == TRANS_COMMIT) klat_trans_kdb_commit(tid, host, s->server->pid, s->id);
  if (code == TRANS_ABORT) klat_trans_kdb_abort(tid, host, s->server->pid, s->id);
  DbsRequest* r = kdb_request_block();
  r->type = EXE_DB_CNTR;
  r->session = s;
  r->code = word;
  if (kdb_request(s->server) != 0) {
    kdb_trace("<- EXE_DB_CNTR failed errno %d\n", kdb_errno);
    return -1;
  }
  kdb_trace("<- EXE_DB_CNTR ok\n");
  if (code == TRANS_COMMIT) klat_threshold_check(KLAT_TRANS, KLAT_TRANS_KDB_COMMIT);
  if (code == TRANS_ABORT) klat_threshold_check(KLAT_TRANS, KLAT_TRANS_KDB_ABORT);
  return 0;
}

namespace {

// A commit whose notifications could not be written aborts.
void written_failed(kdb_trans* t, int& kept, int& sent) {
  if (!kept) kept = kdb_errno;
  sent = TRANS_ABORT;
  kdb_discard_updates(t);
}

}  // namespace

int kdb_do_audit_exec_db(kdb_trans* t, int action) {
  // The list is emptied before the requests, so what kdb_exec_db finds in it afterwards belongs to
  // this round.
  while (kdb_audit_entry* e = t->audit_entries) {
    t->audit_entries = e->next;
    delete e;
  }
  int rc = 0;
  for (_kdb_session* s = t->sessions; s; s = s->next_in_trans) {
    if (!is_audit(s)) continue;
    kdb_trace("-> EXE_DB_CNTR on (audit)srv %p s_id %d action (%d)%s\n", static_cast<void*>(s->server), s->id, action,
              kdb_db_action(action));
    DbsRequest* r = kdb_request_block();
    r->type = EXE_DB_CNTR;
    r->session = s;
    r->code = action | type_commu_db_action(action);
    if (kdb_request(s->server) != 0) {
      kdb_trace("<- EXE_DB_CNTR failed errno %d\n", kdb_errno);
      rc = -1;
      // Once an audit session fails, the later ones get an abort. If the second of three fails on
      // a commit, the third is sent TRANS_ABORT and the result is -1.
      action = action == TRANS_AUDIT_COMMIT_TABLE ? TRANS_AUDIT_ABORT_TABLE : TRANS_ABORT;
    }
  }
  return rc;
}

// sent is the action the drivers get and may turn from commit into abort on the way; action stays
// what the caller asked. kept holds the first error and decides the result. An id without a
// transaction to act on returns 0.
int kdb_exec_db(int action, int trans_id) {
  reset_kdb_msg();
  if (kdb_start() != 0) return -1;
  kdb_trans* t = nullptr;
  const int found = kdb_get_trans(trans_id, &t);
  if (found == 1) {
    log_mesg(kSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", trans_id);
    return fail(KDB_E_SESSION_CODE);
  }
  if (!t) return 0;
  if (action < 1 || action > 8) {
    type_commu_db_action(action);
    return fail(KDB_E_ILLEGAL_STATE);
  }
  int sent = action == TRANS_AUDIT_COMMIT_TABLE ? TRANS_COMMIT : action == TRANS_AUDIT_ABORT_TABLE ? TRANS_ABORT : action;
  int audit_action = action;
  int kept = 0;
  if (sent == TRANS_COMMIT) {
    t->updates_reset = 1;
    // Buffered updates must reach the drivers before any session commits; if they fail, the rest
    // are discarded and the commit goes on as an abort.
    if (t->sessions && flush_updates(t->sessions) != 0) {
      kept = kdb_errno;
      sent = TRANS_ABORT;
      audit_action = action == TRANS_AUDIT_COMMIT_TABLE ? TRANS_AUDIT_ABORT_TABLE : TRANS_ABORT;
      kdb_discard_updates(t);
    }
  } else if (sent == TRANS_ABORT) {
    t->updates_reset = 1;
    kdb_discard_updates(t);
  } else if (sent == TRANS_NOT_ACTIVE && kdb_updates_pending(t)) {
    return fail(KDB_E_IN_TRANSACTION);
  }
  if (kdb_do_audit_exec_db(t, audit_action) != 0) {
    if (!kept) kept = kdb_errno;
    if (sent == TRANS_COMMIT) {
      sent = TRANS_ABORT;
      kdb_discard_updates(t);
    }
  }
  // The audit servers' transaction numbers go into xqaud110 with the
  // commit; failing that, the commit becomes an abort.
  if (sent == TRANS_COMMIT && t->audit_entries) {
    const int written = audit_write_tnr(t);
    // 1 asks for another flush, so that what was written goes out before the sessions commit; a
    // negative result makes the commit an abort.
    if (written == 1) {
      t->updates_reset = 1;
      if (t->sessions && flush_updates(t->sessions) != 0) written_failed(t, kept, sent);
    } else if (written < 0) {
      written_failed(t, kept, sent);
    }
  }
  std::vector<std::string> committed, aborted;
  // Taken after the steps above, so the message below appears only for a commit that broke among
  // the drivers, not for one already turned into an abort.
  const bool asked_commit = sent == TRANS_COMMIT;
  for (_kdb_session* s = t->sessions; s; s = s->next_in_trans) {
    if (is_audit(s)) continue;
    // The flags are worked out anew for each session because sent can change inside the loop. With
    // three drivers and a failure on the second, the first is committed, the second is listed with
    // its error and the third gets an abort.
    if (kdb_do_exec_db(s, sent | type_commu_db_action(sent)) == 0) {
      if (sent == TRANS_COMMIT) committed.push_back(session_name(s));
      if (sent == TRANS_ABORT) aborted.push_back(session_name(s));
      continue;
    }
    // A driver that had nothing updated is no failure for this action.
    if (sent == TRANS_NOT_ACTIVE && kdb_errno == KDB_E_NOT_UPDATED) continue;
    if (!kept) kept = kdb_errno;
    if (sent == TRANS_COMMIT) {
      // The drivers before this one stay committed: say which did what.
      aborted.push_back(session_name(s) + " (error " + std::to_string(kdb_errno) + ")");
      sent = TRANS_ABORT;
      continue;
    }
    // A failed abort must not keep the remaining sessions from getting theirs; other actions stop
    // at the first failure.
    if (sent == TRANS_ABORT) continue;
    break;
  }
  if (asked_commit && kept && !committed.empty()) {
    std::string ok, ko;
    for (const std::string& n : committed) ok += (ok.empty() ? "" : ", ") + n;
    for (const std::string& n : aborted) ko += (ko.empty() ? "" : ", ") + n;
    log_mesg(kSource, __LINE__, "commit", 0, "Commit of transaction %d failed (error %d): committed on %s; aborted on %s",
             t->id, kept, ok.c_str(), ko.c_str());
  }
  if (sent == TRANS_COMMIT || sent == TRANS_ABORT) {
    // Uses the final action, so a commit that became an abort ends the delayed locks as an abort.
    dlock_on_transaction_end(t, sent);
    // The list is cleared through the live entries: an entry of a session
    // that ended since is gone and must not be touched.
    if (KdbTransRows* rows = t->rows) rows->modified.clear();
    for (_kdb_session* s = t->sessions; s; s = s->next_in_trans)
      for (kdb_table_entry* e = s->tables; e; e = e->next) e->row_flags &= ~(KDB_ENTRY_LOCKED | KDB_ENTRY_MODIFIED);
  }
  // The statistics follow the action asked for: a commit that ended as an abort counts as a failed
  // commit.
  if (action == TRANS_COMMIT) {
    if (kept) {
      klat_trans_commit_failed(t->id);
    } else {
      klat_trans_commit(t->id);
      klat_threshold_check(KLAT_TRANS, KLAT_TRANS_COMMIT);
    }
  } else if (action == TRANS_ABORT) {
    klat_trans_abort(t->id);
    if (!kept) klat_threshold_check(KLAT_TRANS, KLAT_TRANS_ABORT);
  }
  // Sets the first error, not that of a later clean-up step, and 0 on success.
  kdb_errno = kept;
  return kept ? -1 : 0;
}

// ---- Session and server messages ----------------------------------------------------

int kdb_do_exec_session(_kdb_session* s, int code, const unsigned char** data, int* length) {
  kdb_trace("-> EXE_SESSION on server %p s_id %d code %d msglen %d (%.*s)\n", static_cast<void*>(s->server), s->id,
            code, *length, *length, *data ? reinterpret_cast<const char*>(*data) : "");
  DbsRequest* r = kdb_request_block();
  r->type = EXE_SESSION;
  r->session = s;
  r->code = code;
  r->data = *data;
  r->length = *length;
  if (kdb_request(s->server) != 0) {
    kdb_trace("<- EXE_SESSION error %d\n", kdb_errno);
    return -1;
  }
  kdb_trace("<- EXE_SESSION answer len %d (%.*s)\n", r->answer_length, r->answer_length,
            r->answer ? reinterpret_cast<const char*>(r->answer) : "");
  // data and length stay the caller's own when the answer is empty. Otherwise data points at the
  // request's answer, which is not copied.
  if (r->answer_length > 0) {
    *data = r->answer;
    *length = r->answer_length;
  }
  return 0;
}

int kdb_exec_transaction_id(int code, const char* data, int length, int trans_id) {
  kdb_trans* t = nullptr;
  if (kdb_get_trans(trans_id, &t) == 1) {
    log_mesg(kSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", trans_id);
    return fail(KDB_E_SESSION_CODE);
  }
  // No transaction means no session to tell, which counts as success.
  if (!t) return 0;
  return kdb_exec_transaction(t, code, data, length);
}

int kdb_exec_server_reply(int code, const char** data, int* length, int trans_id) {
  kdb_trans* t = nullptr;
  if (kdb_get_trans(trans_id, &t) == 1) {
    log_mesg(kSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", trans_id);
    return fail(KDB_E_SESSION_CODE);
  }
  if (!t) return 0;
  // Every driver gets the caller's text; the last answer comes back.
  const char* sent = *data;
  const int sent_length = *length;
  // The outer loop runs over servers, not sessions, so a server with several sessions in the
  // transaction gets the message once.
  for (_kdb_server* server = kdb_server_list(); server; server = server->next) {
    bool used = false;
    for (_kdb_session* s = t->sessions; s && !used; s = s->next_in_trans) used = s->server == server;
    if (!used) continue;
    const char* text = sent;
    int n = sent_length;
    // A failure ends the loop at once; servers earlier in the list have already had the message.
    if (kdb_do_exec_server(server, code, &text, &n) != 0) return -1;
    // A changed pointer is the sign of an answer. For codes 4 and 7 the first answer that is not
    // empty ends the loop; for others a later one replaces it.
    if (text != sent) {
      *data = text;
      *length = n;
      if ((code == 4 || code == 7) && n > 0) break;
    }
  }
  return 0;
}

// For callers that need no answer: data and length are local copies here, so a reply is dropped on
// return.
int kdb_exec_server(int code, const char* data, int length, int trans_id) {
  return kdb_exec_server_reply(code, &data, &length, trans_id);
}
