// Writing a committed transaction of one table into its current sequence.
//
// The info header's current offset is the commit point: the transaction
// header and rows go behind the old offset and are synced first, then the
// info header with the new offset is written and synced. The sequence
// header's count follows the commit point, so that a server stopped in
// between leaves the count behind the data (counted again by the next
// server that locks the table), never ahead of it.
#include "db/servers/AUDIT/aud_write.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_io.h"
#include "db/servers/AUDIT/aud_seq.h"
#include "db/servers/AUDIT/aud_seqnr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"

namespace {

const char kFile[] = "aud_write.cpp";

bool read_exact(int fd, off_t at, void* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, static_cast<char*>(out) + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

int failed(const char* format, const AuditTable* t) {
  if (dbs_errno == 0) dbs_errno = errno != 0 ? errno : EIO;
  log_mesg(kFile, __LINE__, "flush_to_file", 0, format, t->dd->table, t->dd->company, t->dd->seq.seqnr);
  return 1;
}

// The spilled chunks in the order they were spilled, then the rows still in
// memory, written at `at` of the sequence file.
int write_audit_data(AuditTable* t, off_t at) {
  AuditSessionRec* s = t->session;
  const int seq = t->dd->handler->seq_fd;
  if (t->mem == nullptr) return 0;
  std::vector<unsigned char> chunk(AUD_CHUNK);
  for (AuditDiskSeg* d = t->mem->disk; d != nullptr; d = d->next) {
    for (int i = 0; i < d->count; ++i) {
      if (!read_exact(s->overflow_fd, d->offsets[i], chunk.data(), chunk.size())) {
        dbs_errno = errno;
        log_mesg(kFile, __LINE__, "write_audit_data", 0, "read failed on oflow file. Sess %s Tbl %s%03d\n", s->name,
                 t->dd->table, t->dd->company);
        return 1;
      }
      if (aud_pwrite(seq, chunk.data(), chunk.size(), at) != 0) {
        dbs_errno = errno;
        log_mesg(kFile, __LINE__, "write_audit_data", 0, "write oflow to seq. failed. Sess. %s Tbl %s%03d Seq %03d\n",
                 s->name, t->dd->table, t->dd->company, t->dd->seq.seqnr);
        return 1;
      }
      at += AUD_CHUNK;
    }
  }
  int32_t left = t->mem->bytes;
  for (int i = 0; left > 0 && i < AUD_SEGMENTS; ++i) {
    const int32_t n = std::min<int32_t>(left, AUD_SEGMENT);
    if (aud_pwrite(seq, t->mem->segments[i], static_cast<size_t>(n), at) != 0) {
      dbs_errno = errno;
      log_mesg(kFile, __LINE__, "write_audit_data", 0, "write mem to seq. failed. Sess %s table %s%03d Seq %d\n",
               s->name, t->dd->table, t->dd->company, t->dd->seq.seqnr);
      return 1;
    }
    at += n;
    left -= n;
  }
  return 0;
}

}  // namespace

int flush_to_file(int status, AuditTable* t) {
  AuditDD* dd = t->dd;
  AuditSessionRec* s = t->session;
  dbs_errno = 0;
  if (attach_handler(dd) != 0) return 1;
  const int opened = open_files(t);
  if (opened < 0) {
    audit_trace("In flush_to_file open_files returned -1\n");
    return -1;
  }
  if (opened == 1) {
    const int cause = check_curr_seq(t);
    if (cause != 0 && open_next_seq(cause, dd) != 0) return -1;
  }
  AuditTranHeader& h = t->tran;
  h.status = static_cast<uint8_t>(h.status | status | AUD_TRAN_LONG);
  fill_commit_time_str(h.datetime, s->commit_time);
  fill_commit_time_str(h.commit_time, s->commit_time);
  h.datetime[14] = h.commit_time[14] = '\0';
  h.id1 = static_cast<uint32_t>(s->tid[0]);
  h.id2 = static_cast<uint32_t>(s->tid[1]);
  audit_dump_tran_hdr("flush_to_file", h);
  const uint32_t e = dd->info.current_offset;
  std::string header;
  put_tran_hdr(h, &header);
  AuditHandler* handler = dd->handler;
  if (aud_pwrite(handler->seq_fd, header.data(), header.size(), e) != 0)
    return failed("write tran hdr. failed. Table %s%03d, Seq %03d\n", t);
  if (write_audit_data(t, static_cast<off_t>(e) + AUD_TRAN_HDR_SIZE) != 0)
    return failed("write_audit_data() failed. Table %s%03d. Seq %03d\n", t);
  if (aud_fsync(handler->seq_fd) != 0) return failed("Sync of Seq file failed. Table %s%03d. Seq %03d\n", t);
  // The commit point.
  dd->info.current_offset = e + h.bytes + AUD_TRAN_HDR_SIZE;
  if (audit_write_info_hdr(dd, true) != 0) {
    dd->info.current_offset = e;
    return failed("Update curr_offset in Info file failed. Table %s%03d.\n", t);
  }
  ++dd->seq.transactions;
  // This commit's transaction is counted: the next check starts behind it.
  dd->counted.seqnr = dd->seq.seqnr;
  std::memcpy(dd->counted.start, dd->seq.start, sizeof dd->counted.start);
  dd->counted.offset = dd->info.current_offset;
  dd->counted.transactions = dd->seq.transactions;
  dd->counted.last = e;
  dd->counted.id1 = h.id1;
  dd->counted.id2 = h.id2;
  if (audit_write_seq_hdrs(dd) != 0) {
    // Committed already: the count is set right by the next server.
    log_mesg(kFile, __LINE__, "flush_to_file", 0, "Transaction count of %s%03d.%03d not written; errno %d\n",
             dd->table, dd->company, dd->seq.seqnr, dbs_errno);
  }
  if (t->node >= 0 && static_cast<size_t>(t->node) < s->ti_list.size()) {
    AuditTiNode& node = s->ti_list[static_cast<size_t>(t->node)];
    if (node.seqnr == 0 && node.offset == 0) {
      audit_trace("In flush_to_file; updating [%x] %s %03d %03d %d\n", 0, node.table.c_str(), node.company,
                  dd->info.current, static_cast<int>(e));
      node.seqnr = dd->info.current;
      node.offset = static_cast<int32_t>(e);
    }
  }
  s->two_phase.push_back(AuditTwoPhase{dd->table, dd->company, dd->info.current, e});
  audit_dump_2phase("aud_mk_2ph_tbl", dd->table, dd->info.current, e, nullptr);
  return 0;
}

int set_tbl_status(AuditTable* t, int status) {
  AuditDD* dd = t->dd;
  AuditSessionRec* s = t->session;
  audit_trace("In set_tbl_status Table %s%03d, Status %#x\n", dd->table, dd->company, status);
  const AuditTwoPhase* entry = nullptr;
  for (const AuditTwoPhase& e : s->two_phase)
    if (e.table == dd->table && e.company == dd->company) entry = &e;
  if (entry == nullptr) {
    audit_trace("Table %s%03d has no 2 phase entry!!!\n", dd->table, dd->company);
    return 0;
  }
  if (dd->handler == nullptr || dd->handler->seq_fd < 0 || dd->handler->info_fd < 0) {
    // The handler was given up for another open: reopen, lock and check
    // that the sequence is still the one written.
    const AuditSeqHeader before = dd->seq;
    if (attach_handler(dd) != 0) return 1;
    if ((dd->handler->info_fd < 0 && aud_open_file(-1, AUD_OPEN_RDWR, dd) != 0) ||
        (dd->handler->seq_fd < 0 && aud_open_file(entry->seqnr, AUD_OPEN_RDWR, dd) != 0))
      return 1;
    dd->info.current = entry->seqnr;
    if (lock_info_hdr(dd, AUD_LOCK) != 0 || lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_LOCK, dd) != 0 ||
        lock_seq_hdr(AUD_IN_INFO_FILE, AUD_LOCK, dd) != 0 || audit_read_info_hdr(dd) != 0)
      return 1;
    AuditSeqHeader now = before;
    int32_t at = 0;
    unsigned char head[2];
    std::string bytes;
    bool same = audit_seek_mgmt(dd->handler->info_fd, entry->seqnr, &at) == 0 &&
                read_exact(dd->handler->info_fd, at, head, 2);
    if (same) {
      bytes.resize(2u + audit_get16(head));
      same = read_exact(dd->handler->info_fd, at, bytes.data(), bytes.size()) &&
             get_seq_hdr(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &now) == 0 &&
             std::strcmp(now.start, before.start) == 0;
    }
    // Start times have whole seconds: a sequence the audit tools removed
    // and the numbers came round to again within the same second starts
    // alike. The transaction header at the offset must be the one this
    // commit wrote, or another server's transaction would be rewritten.
    if (same) {
      unsigned char raw[AUD_TRAN_HDR_SIZE];
      AuditTranHeader there{};
      same = read_exact(dd->handler->seq_fd, entry->offset, raw, sizeof raw) &&
             get_tran_hdr(raw, sizeof raw, &there) == 0 && there.id1 == t->tran.id1 && there.id2 == t->tran.id2 &&
             there.rows == t->tran.rows && there.bytes == t->tran.bytes;
    }
    if (!same) {
      dbs_errno = AUD_E_COMMIT;
      log_mesg(kFile, __LINE__, "SEQ_HDR_CHANGED", 0, "Seq header for %s%03d.%03d was changed after it was closed for LRU. ABORT\n",
               dd->table, dd->company, entry->seqnr);
      return 1;
    }
  }
  const int fd = dd->handler->seq_fd;
  unsigned char raw[AUD_TRAN_HDR_SIZE];
  AuditTranHeader h{};
  if (!read_exact(fd, entry->offset, raw, sizeof raw) || get_tran_hdr(raw, sizeof raw, &h) != 0) {
    dbs_errno = errno != 0 ? errno : EIO;
    log_mesg(kFile, __LINE__, "SET_TBL_STATUS", 0, "read failed for %s%03d.%03d\n", dd->table, dd->company,
             entry->seqnr);
    return 1;
  }
  h.status = static_cast<uint8_t>(status | AUD_TRAN_LONG);
  fill_commit_time_str(h.datetime, al_time(nullptr));
  h.datetime[14] = '\0';
  std::string bytes;
  put_tran_hdr(h, &bytes);
  if (aud_pwrite(fd, bytes.data(), bytes.size(), entry->offset) != 0) {
    dbs_errno = errno;
    log_mesg(kFile, __LINE__, "SET_TBL_STATUS", 0, "write failed on %s%03d.%03d\n", dd->table, dd->company,
             entry->seqnr);
    return 1;
  }
  return 0;
}

int audit_commit(AuditSessionRec* s, std::vector<AuditTable*>& tables) {
  if (s->tid[0] == 0 && s->tid[1] == 0 && s->commit_time == 0) {
    if (audit_get_transaction_id(s->tid) != 1) {
      dbs_errno = AUD_E_COMMIT;
      return -1;
    }
    s->commit_time = s->tid[0];
  }
  // Tables are written in the order of their names and companies, whatever
  // the session's order, so that two servers committing the same tables
  // never wait for each other's locks.
  std::vector<AuditTable*> order;
  for (AuditTable* t : tables)
    if (t->dd != nullptr && t->tran.bytes != 0) order.push_back(t);
  std::stable_sort(order.begin(), order.end(), [](const AuditTable* a, const AuditTable* b) {
    const int c = std::strcmp(a->dd->table, b->dd->table);
    return c != 0 ? c < 0 : a->dd->company < b->dd->company;
  });
  int result = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (flush_to_file(AUD_TRAN_COMMITTED, order[i]) == 0) continue;
    for (size_t k = 0; k < i; ++k) set_tbl_status(order[k], AUD_TRAN_ROLLED_BACK);
    log_mesg(kFile, __LINE__, "Simple Commit", 0, "Sess %s : flush_to_file failed for table %s%03d. ABORT !!!\n",
             s->name, order[i]->dd->table, order[i]->dd->company);
    dbs_errno = AUD_E_COMMIT;
    result = -1;
    break;
  }
  s->two_phase.clear();
  for (AuditTable* t : tables)
    if (t->dd != nullptr) unlock_tbl_files(t->dd);
  for (AuditTable* t : tables) cleanup_table(t);
  audit_end_overflow(s);
  return result;
}

void audit_abort(AuditSessionRec* s, std::vector<AuditTable*>& tables) {
  for (AuditTable* t : tables) cleanup_table(t);
  audit_end_overflow(s);
  s->ti_list.clear();
}
