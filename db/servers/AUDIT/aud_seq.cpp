// Sequence management of a table's audit files.
//
// What a server killed in the middle of its work leaves behind is made
// whole by the next server that locks the table: a sequence header whose
// two copies differ takes the info file's copy (written first), a
// transaction count that lags the committed data is counted again from the
// data, a switch that stopped before its new sequence was written is done
// again, and a header move that stopped half way is applied again from the
// side file it left beside the info file.
#include "db/servers/AUDIT/aud_seq.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_io.h"
#include "db/servers/AUDIT/aud_seqnr.h"
#include "db/servers/AUDIT/aud_trans.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/stream/al_fcntl.h"

namespace {

const char kFile[] = "aud_seq.cpp";

int fail(int error) {
  dbs_errno = error;
  return 1;
}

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

std::string info_path(const AuditDD* dd) {
  char out[1024];
  return audit_info_path(dd->table, dd->company, out, sizeof out) == 1 ? out : "";
}

std::string seq_path(const AuditDD* dd, int n) {
  char out[1024];
  return mk_seq_filename(info_path(dd).c_str(), n, out, sizeof out) == 1 ? out : "";
}

bool file_present(const std::string& path) { return access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

void now_text(char* field15) {
  fill_commit_time_str(field15, al_time(nullptr));
  field15[14] = '\0';
}

// The sequence header at its slot in the info file; false when there is
// none or it cannot be read.
bool read_seq_hdr_from_info(AuditDD* dd, int n, AuditSeqHeader* out, int32_t* position = nullptr) {
  int32_t at = 0;
  if (audit_seek_mgmt(dd->handler->info_fd, n, &at) != 0) return false;
  unsigned char head[2];
  if (!read_exact(dd->handler->info_fd, at, head, 2)) return false;
  const size_t size = 2u + audit_get16(head);
  std::string bytes(size, '\0');
  if (!read_exact(dd->handler->info_fd, at, bytes.data(), size)) return false;
  if (get_seq_hdr(reinterpret_cast<const unsigned char*>(bytes.data()), size, out) != 0 || out->seqnr != n) return false;
  if (position != nullptr) *position = at;
  return true;
}

bool read_seq_hdr_from_seq(int fd, AuditSeqHeader* out) {
  unsigned char head[2];
  if (!read_exact(fd, AUD_SEQ_FILE_HEAD, head, 2)) return false;
  const size_t size = 2u + audit_get16(head);
  std::string bytes(size, '\0');
  if (!read_exact(fd, AUD_SEQ_FILE_HEAD, bytes.data(), size)) return false;
  return get_seq_hdr(reinterpret_cast<const unsigned char*>(bytes.data()), size, out) == 0;
}

bool same_header(const AuditSeqHeader& a, const AuditSeqHeader& b) {
  std::string x, y;
  put_seq_hdr(a, &x);
  put_seq_hdr(b, &y);
  return x == y;
}

void close_seq_fd(AuditDD* dd) {
  AuditHandler* h = dd->handler;
  if (h->seq_fd >= 0) win_close(h->seq_fd);
  h->seq_fd = -1;
  h->flags &= ~(AUD_H_SEQ_CREATED | AUD_H_SEQ_EXISTED | AUD_H_SEQ_CHANGED | AUD_H_SEQ_LOCKED);
}

std::string move_path(const AuditDD* dd) { return info_path(dd) + ".mov"; }

// Applies a header move left by a server that stopped during it: the side
// file holds the offset, the length and the bytes that belong there.
int apply_move(AuditDD* dd) {
  const std::string path = move_path(dd);
  // Looked for without a descriptor (there is mostly none, and descriptors
  // may be short); one that is there is opened as the table's files are,
  // giving up the least recently used table's when none is left.
  struct stat there {};
  if (lstat(path.c_str(), &there) != 0) return errno == ENOENT ? 0 : fail(errno);
  const int fd = aud_lru_open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return fail(errno);
  struct stat st {};
  std::string data;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 8;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    ok = read_exact(fd, 0, data.data(), data.size());
  }
  close(fd);
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  const uint32_t at = ok ? audit_get32(b) : 0, length = ok ? audit_get32(b + 4) : 0;
  if (!ok || length != data.size() - 8) {
    log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "Header move file %s is not whole; removed\n", path.c_str());
    unlink(path.c_str());
    return 0;
  }
  const int info = dd->handler->info_fd;
  if (aud_pwrite(info, b + 8, length, at) != 0 || aud_ftruncate(info, static_cast<off_t>(at) + length) != 0 ||
      aud_fsync(info) != 0)
    return fail(errno);
  unlink(path.c_str());
  log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "Header move of table %s%03d completed from %s\n", dd->table,
           dd->company, path.c_str());
  return 0;
}

// The current sequence header written in the info file in place of one of
// another length: the new header and the rest of the file go into a side
// file first (made whole under a temporary name, synced, renamed), then
// into the info file, which is cut to its new length.
int write_diff_size_dd(AuditDD* dd) {
  const int info = dd->handler->info_fd;
  int32_t p = 0;
  AuditSeqHeader old;
  if (!read_seq_hdr_from_info(dd, dd->seq.seqnr, &old, &p)) {
    log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "Seek hdr on original info. file failed. table %s%03d\n",
             dd->table, dd->company);
    return fail(errno != 0 ? errno : EIO);
  }
  struct stat st {};
  if (fstat(info, &st) != 0) return fail(errno);
  const off_t tail_at = p + 2 + old.length;
  std::string tail(static_cast<size_t>(st.st_size > tail_at ? st.st_size - tail_at : 0), '\0');
  if (!tail.empty() && !read_exact(info, tail_at, tail.data(), tail.size())) {
    log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "move TO temp. info. file failed. table %s%03d\n", dd->table,
             dd->company);
    return fail(errno);
  }
  std::string body;
  put_seq_hdr(dd->seq, &body);
  body += tail;
  std::string side;
  const uint32_t at = static_cast<uint32_t>(p), length = static_cast<uint32_t>(body.size());
  for (uint32_t word : {at, length}) {
    audit_put16(&side, word >> 16);
    audit_put16(&side, word & 0xffff);
  }
  side += body;
  const std::string path = move_path(dd), temporary = path + ".tmp";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "open on temporary info. failed for table %s%03d\n",
             dd->table, dd->company);
    return fail(errno);
  }
  const bool written = aud_pwrite(fd, side.data(), side.size(), 0) == 0 && aud_fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!written || aud_rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    log_mesg(kFile, __LINE__, "write_diff_size_dd", 0, "write new hdr failed on info file. table %s%03d\n",
             dd->table, dd->company);
    return fail(written ? errno : error);
  }
  return apply_move(dd);
}

// Whether what this process counted of a sequence is still true of the
// current one: the same number and start, an offset inside its data, and
// the last transaction counted still there (a sequence removed by the
// tools and made again under its number within the same second starts
// alike, and its transactions may end at the same offset).
bool counted_still_holds(AuditDD* dd, const AuditCounted& known, uint32_t start, uint32_t end) {
  if (known.seqnr != dd->seq.seqnr || std::strcmp(known.start, dd->seq.start) != 0 || known.offset < start ||
      known.offset > end)
    return false;
  if (known.transactions == 0) return known.offset == start;
  unsigned char raw[AUD_TRAN_HDR_SIZE];
  AuditTranHeader h{};
  return read_exact(dd->handler->seq_fd, known.last, raw, sizeof raw) && get_tran_hdr(raw, sizeof raw, &h) == 0 &&
         h.id1 == known.id1 && h.id2 == known.id2 && known.last + AUD_TRAN_HDR_SIZE + h.bytes == known.offset;
}

// Counts the transactions of the current sequence again when its header's
// count disagrees with the data up to the info header's offset (a server
// stopped between the commit point and the count's update), writing both
// copies of the header.
int repair_count(AuditDD* dd) {
  const int fd = dd->handler->seq_fd;
  uint32_t at = audit_seq_data_start(dd->seq.columns.size());
  const uint32_t end = dd->info.current_offset;
  uint32_t count = 0;
  // The data is only ever appended to: what this process counted (or
  // wrote) of this sequence before stays counted, and only the
  // transactions behind it are walked.
  AuditCounted& known = dd->counted;
  AuditTranHeader last{};
  uint32_t last_at = 0;
  if (counted_still_holds(dd, known, at, end)) {
    at = known.offset;
    count = known.transactions;
    last_at = known.last;
    last.id1 = known.id1;
    last.id2 = known.id2;
  }
  while (at < end) {
    unsigned char raw[AUD_TRAN_HDR_SIZE];
    if (end - at < AUD_TRAN_HDR_SIZE || !read_exact(fd, at, raw, sizeof raw) ||
        get_tran_hdr(raw, sizeof raw, &last) != 0)
      return 0;  // left as it is
    if (last.bytes > end - at - AUD_TRAN_HDR_SIZE) return 0;
    last_at = at;
    at += AUD_TRAN_HDR_SIZE + last.bytes;
    ++count;
  }
  if (at != end) return 0;
  known.seqnr = dd->seq.seqnr;
  std::memcpy(known.start, dd->seq.start, sizeof known.start);
  known.offset = end;
  known.transactions = count;
  known.last = last_at;
  known.id1 = last.id1;
  known.id2 = last.id2;
  if (count == dd->seq.transactions) return 0;
  log_mesg(kFile, __LINE__, "REPAIR_COUNT", 0, "Transaction count of %s%03d.%03d set from %u to %u\n", dd->table,
           dd->company, dd->seq.seqnr, dd->seq.transactions, count);
  dd->seq.transactions = count;
  return audit_write_seq_hdrs(dd);
}

// Opens (making when missing) the info file under its header lock. A file
// shorter than its header is new and gets one: whoever made it, only the
// holder of the lock writes it, so two servers making it at once never
// reset each other's.
int open_info(AuditDD* dd) {
  if (aud_open_file(-1, AUD_OPEN_RDWR | AUD_OPEN_CREATE, dd) != 0) {
    log_mesg(kFile, __LINE__, "OPEN_INFO", 0, "Open info file for table '%s%03d' failed.\n", dd->table, dd->company);
    return 1;
  }
  if (lock_info_hdr(dd, AUD_LOCK) != 0) return 1;
  if (apply_move(dd) != 0) return 1;
  AuditHandler* h = dd->handler;
  struct stat st {};
  if (fstat(h->info_fd, &st) != 0) return fail(errno);
  h->flags &= ~(AUD_H_INFO_CREATED | AUD_H_INFO_EXISTED);
  if (st.st_size >= AUD_INFO_HDR_SIZE) {
    h->flags |= AUD_H_INFO_EXISTED;
    return audit_read_info_hdr(dd);
  }
  h->flags |= AUD_H_INFO_CREATED;
  if (mk_info_hdr(dd) != 0 || audit_write_info_hdr(dd, false) != 0) {
    // Left shorter than its header: the next server to lock it makes it.
    audit_close_tbl_files(dd);
    return 1;
  }
  dbs_errno = 0;
  audit_trace("OPEN_INFO: Info file 'a%s%03d.inf' CREATED.\n", dd->table, dd->company);
  return 0;
}

// Opens the current sequence: mode 1 an existing one, 0 a new one, 2 a new
// one whose header has another length than the one it replaces.
int open_sequence(int mode, AuditDD* dd) {
  AuditHandler* h = dd->handler;
  const int cur = dd->info.current;
  if (mode == 1) {
    if (aud_open_file(cur, AUD_OPEN_RDWR | AUD_OPEN_CREATE, dd) != 0) {
      log_mesg(kFile, __LINE__, "open_sequence", 0, "Open seq. file for table '%s%03d', seq '%03d' failed\n",
               dd->table, dd->company, cur);
      return 1;
    }
    // A sequence nothing was committed into yet (offset 0: a switch that
    // stopped before the new sequence was written) is made new again.
    AuditSeqHeader in_info;
    if (dd->info.current_offset != 0 && read_seq_hdr_from_info(dd, cur, &in_info)) {
      dd->seq = in_info;
      if (lock_seq_hdr(AUD_IN_INFO_FILE, AUD_LOCK, dd) != 0 || lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_LOCK, dd) != 0)
        return 1;
      AuditSeqHeader in_seq;
      if (!read_seq_hdr_from_seq(h->seq_fd, &in_seq) || !same_header(in_info, in_seq)) {
        // The info file's copy is written first: a server stopped between
        // the two writes leaves it the newer one.
        log_mesg(kFile, __LINE__, "CORRUPT_SEQUENCE", 0,
                 "Seq header for %s%03d.%03d mismatch in info and sequence file; the info file's copy is written to "
                 "the sequence file.\n",
                 dd->table, dd->company, cur);
        std::string bytes;
        put_seq_hdr(dd->seq, &bytes);
        if (aud_pwrite(h->seq_fd, bytes.data(), bytes.size(), AUD_SEQ_FILE_HEAD) != 0) return fail(errno);
      }
      return repair_count(dd);
    }
    mode = 0;
  }
  if (h->seq_fd >= 0 && (h->flags & AUD_H_SEQ_EXISTED)) close_seq_fd(dd);
  if (h->seq_fd < 0 && aud_open_file(cur, AUD_OPEN_RDWR | AUD_OPEN_CREATE | AUD_OPEN_TRUNCATE, dd) != 0) return 1;
  if (aud_ftruncate(h->seq_fd, 0) != 0) return fail(errno);
  char start[15];
  now_text(start);
  audit_new_seq_hdr(cur, start, dd->columns, dd->primary, &dd->seq);
  if (lock_seq_hdr(AUD_IN_INFO_FILE, AUD_LOCK, dd) != 0 || lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_LOCK, dd) != 0) return 1;
  std::string head;
  put_seq_file_head(dd->table, dd->company, &head);
  put_seq_hdr(dd->seq, &head);
  if (aud_pwrite(h->seq_fd, head.data(), head.size(), 0) != 0) {
    log_mesg(kFile, __LINE__, "SEQ_ID_WRITE", 0, "Write failed. Table %s%03d. Sequence %03d\n", dd->table, dd->company,
             cur);
    return fail(errno);
  }
  // A sequence made again in a slot of the info file whose header has
  // another length (a server stopped after the switch, before the first
  // commit into it) moves the rest of the info file as a switch does.
  AuditSeqHeader in_slot;
  if (mode == 0 && read_seq_hdr_from_info(dd, cur, &in_slot) && in_slot.length != dd->seq.length) mode = 2;
  if (mode == 2) {
    if (write_diff_size_dd(dd) != 0) return 1;
  } else {
    int32_t at = 0;
    std::string bytes;
    put_seq_hdr(dd->seq, &bytes);
    if (audit_seek_mgmt(h->info_fd, cur, &at) != 0 || aud_pwrite(h->info_fd, bytes.data(), bytes.size(), at) != 0) {
      log_mesg(kFile, __LINE__, "WRITE_SEQ_HDR", 0, "Error while writing seq. header to %s file\n", "info.");
      return fail(errno != 0 ? errno : EIO);
    }
  }
  dd->info.current_offset = audit_seq_data_start(dd->columns.size());
  if (dd->info.end < cur || cur == dd->info.to) {
    audit_trace("END_SEQ SET. Curr %d To %d Old_end %d\n", cur, dd->info.to, dd->info.end);
    dd->info.end = static_cast<int16_t>(cur);
  }
  if (audit_write_info_hdr(dd, true) != 0) return 1;
  dbs_errno = 0;
  audit_trace("OPEN_SEQ: Seq. file 'a%s%03d.%03d' %s\n", dd->table, dd->company, cur,
              (h->flags & AUD_H_SEQ_EXISTED) ? "REUSED" : "CREATED");
  audit_near_end_warning(*dd);
  return 0;
}

bool deleted_on_disk(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
}

}  // namespace

int audit_read_info_hdr(AuditDD* dd) {
  unsigned char bytes[AUD_INFO_HDR_SIZE];
  if (!read_exact(dd->handler->info_fd, 0, bytes, sizeof bytes) ||
      get_info_hdr(bytes, sizeof bytes, &dd->info) != 0) {
    log_mesg(kFile, __LINE__, "READ_INFO_HDR", 0, "Error reading info file header\n");
    return fail(errno != 0 ? errno : EIO);
  }
  audit_dump_info_hdr("audit_read_info_hdr", dd->info);
  return 0;
}

int audit_write_info_hdr(AuditDD* dd, bool sync) {
  std::string bytes;
  put_info_hdr(dd->info, &bytes);
  const int fd = dd->handler->info_fd;
  if (aud_pwrite(fd, bytes.data(), bytes.size(), 0) != 0 || (sync && aud_fsync(fd) != 0)) {
    log_mesg(kFile, __LINE__, "WRITE_INFO_HDR", 0, "Error writing info file header\n");
    return fail(errno);
  }
  audit_dump_info_hdr("audit_write_info_hdr", dd->info);
  return 0;
}

int audit_write_seq_hdrs(AuditDD* dd) {
  AuditHandler* h = dd->handler;
  std::string bytes;
  put_seq_hdr(dd->seq, &bytes);
  int32_t at = 0;
  if (aud_pwrite(h->seq_fd, bytes.data(), bytes.size(), AUD_SEQ_FILE_HEAD) != 0) {
    log_mesg(kFile, __LINE__, "flush_to_file", 0, "Write seq hdr to Seq file failed. Table %s%03d. Seq %03d\n",
             dd->table, dd->company, dd->seq.seqnr);
    return fail(errno);
  }
  if (audit_seek_mgmt(h->info_fd, dd->seq.seqnr, &at) != 0 || aud_pwrite(h->info_fd, bytes.data(), bytes.size(), at) != 0) {
    log_mesg(kFile, __LINE__, "flush_to_file", 0, "Write seq hdr to Info file failed. Table %s%03d.\n", dd->table,
             dd->company);
    return fail(errno != 0 ? errno : EIO);
  }
  audit_dump_seq_hdr("audit_write_seq_hdrs", dd->seq);
  return 0;
}

int check_audit_setup(AuditDD* dd) {
  const std::string path = info_path(dd);
  if (path.empty()) {
    log_mesg(kFile, __LINE__, "check_audit_setup", 0, "No path found for %s%03d\n", dd->table, dd->company);
    return fail(errno != 0 ? errno : ENOENT);
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    if (make_dir(folder.c_str()) < 0) {
      log_mesg(kFile, __LINE__, "check_audit_setup", 0, "make_dir failed for table %s%03d path %s\n", dd->table,
               dd->company, folder.c_str());
      return fail(errno);
    }
    audit_trace("In check_audit_setup, directory %s created\n", folder.c_str());
    return 0;
  }
  if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
    log_mesg(kFile, __LINE__, "check_audit_setup", 0, "Directory write access denied for table %s%03d path %s\n",
             dd->table, dd->company, folder.c_str());
    return fail(errno);
  }
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), R_OK | W_OK) != 0) {
    log_mesg(kFile, __LINE__, "check_audit_setup", 0, "Info file access denied for %s\n", path.c_str());
    return fail(errno);
  }
  return 0;
}

int tran_too_big(AuditTable* t) {
  AuditDD* dd = t->dd;
  const int64_t fixed = 153 + 12 * static_cast<int64_t>(dd->columns.size());
  audit_trace("tran_too_big(): Tran size %d, Fixed size %d Max seq size %d\n", static_cast<int>(t->tran.bytes),
              static_cast<int>(fixed), static_cast<int>(dd->info.max_seq_size));
  if (dd->info.max_seq_size < static_cast<int64_t>(t->tran.bytes) + fixed) {
    dbs_errno = AUD_E_COMMIT;
    log_mesg(kFile, __LINE__, "LONG_TRANSACTION", 0, "Long transaction in sess %s table %s%03d. ABORT !!!\n",
             t->session->name, dd->table, dd->company);
    return 1;
  }
  return 0;
}

int chk_curr_cleanup(AuditDD* dd, int n) {
  const std::string path = seq_path(dd, n);
  const bool present = file_present(path);
  audit_trace("In chk_curr_cleanup Seq %s Infostatus %#x file_present %d\n", path.c_str(), dd->info.status, present);
  if (n > dd->info.end) {
    if (!present) return 0;
    // Nothing committed into it and no more than its head: a sequence a
    // server started and never finished, made again by the open.
    struct stat st {};
    if (dd->info.current_offset == 0 && stat(path.c_str(), &st) == 0 &&
        st.st_size <= static_cast<off_t>(audit_seq_data_start(dd->columns.size()))) {
      log_mesg(kFile, __LINE__, "CURR_SEQ_PRESENT", 0, "Sequence file %s was left half made; it is made again\n",
               path.c_str());
      return 0;
    }
    log_mesg(kFile, __LINE__, "CURR_SEQ_PRESENT", 0,
             "ERROR : File %s for seq. %d of %s%03d exists. Roll or Purge audit files using Audit 4GL\n", path.c_str(),
             n, dd->table, dd->company);
    return fail(AUD_E_SETUP);
  }
  if (dd->info.current_offset == 0 || present) return 0;
  AuditSeqHeader h;
  if (read_seq_hdr_from_info(dd, n, &h) && (h.status & AUD_SEQ_REMOVED)) return 0;
  log_mesg(kFile, __LINE__, "CURR_SEQ_MISSING", 0,
           "ERROR : File %s for seq. %d of %s%03d is missing. Terminate sequence using Audit 4GL\n", path.c_str(), n,
           dd->table, dd->company);
  return fail(AUD_E_SETUP);
}

int chk_next_cleanup(AuditDD* dd, int n) {
  const std::string path = seq_path(dd, n);
  const bool present = file_present(path);
  const bool header = n <= dd->info.end;
  AuditSeqHeader h;
  const bool removed = header && read_seq_hdr_from_info(dd, n, &h) && (h.status & AUD_SEQ_REMOVED);
  audit_trace("In chk_next_cleanup Seq %s Info stat %#x file_present %d seq_hdr_present %d seq_marked_removed %d\n",
              path.c_str(), dd->info.status, present, header, removed);
  if (!present && (!header || removed)) return 0;
  if (!present) {
    log_mesg(kFile, __LINE__, "NEXT_SEQ_MISSING", 0,
             "File %s does not exists. Mark the sequence as deleted using Audit 4GL\n", path.c_str());
  } else if (!header) {
    log_mesg(kFile, __LINE__, "NEXT_SEQ_FILE_PRESENT", 0,
             "ERROR : File %s for seq. %d of %s%03d exists. Delete it using unix command\n", path.c_str(), n, dd->table,
             dd->company);
  } else if (removed) {
    log_mesg(kFile, __LINE__, "DELETED_NEXT_SEQ_PRESENT", 0,
             "File %s for seq no %d of %s%03d exists although marked deleted. Delete it using unix command\n",
             path.c_str(), n, dd->table, dd->company);
  } else {
    log_mesg(kFile, __LINE__, "NEXT_SEQ_NOT_DELETED", 0, "Seq no %d of %s%03d exists. Delete it using Audit 4GL\n", n,
             dd->table, dd->company);
  }
  return fail(AUD_E_SETUP);
}

int check_curr_seq(AuditTable* t) {
  AuditDD* dd = t->dd;
  const AuditSeqHeader& s = dd->seq;
  if (s.status & AUD_SEQ_TERMINATED) return AUD_CAUSE_TERMINATED;
  // Already closed (a server stopped before its switch was complete): the
  // switch is done again for the same causes.
  if (const int closed = s.status & (AUD_CAUSE_SIZE | AUD_CAUSE_DD | AUD_CAUSE_VERSION)) return closed;
  int cause = 0;
  if (s.columns.size() != dd->columns.size() || s.primary != dd->primary) {
    audit_trace("In check_curr_seq no_cols changed %d %d !! DD_CHANGE+NR_COLS_CHANGE\n",
                static_cast<int>(s.columns.size()), static_cast<int>(dd->columns.size()));
    cause |= AUD_CAUSE_DD;
  } else {
    for (size_t i = 0; i < s.columns.size(); ++i) {
      const AuditColumn& a = s.columns[i];
      const AuditColumn& b = dd->columns[i];
      if (std::strcmp(a.name, b.name) != 0 || a.size != b.size || a.type != b.type) {
        audit_trace("In check_curr_seq Col %d different %s %s !! DD_CHANGE\n", static_cast<int>(i), a.name, b.name);
        cause |= AUD_CAUSE_DD;
        break;
      }
    }
  }
  if (static_cast<int64_t>(dd->info.max_seq_size) <
      static_cast<int64_t>(dd->info.current_offset) + t->tran.bytes + AUD_TRAN_HDR_SIZE) {
    audit_trace("In check_curr_seq TERMINATE_SIZE curr_off %ld tran %d Max %ld\n",
                static_cast<long>(dd->info.current_offset), static_cast<int>(t->tran.bytes),
                static_cast<long>(dd->info.max_seq_size));
    cause |= AUD_CAUSE_SIZE;
  }
  if (!(s.status & AUD_SEQ_HAS_VERSION) || std::strcmp(s.version, "5   ") != 0) {
    audit_trace("In check_curr_seq TERMINATE_VERSION  Sequence Version = %s, Server SEQ Version = %s\n", s.version,
                "5   ");
    cause |= AUD_CAUSE_VERSION;
  }
  return cause;
}

int close_sequence(AuditDD* dd) {
  AuditHandler* h = dd->handler;
  if (!(dd->seq.status & AUD_SEQ_TERMINATED)) now_text(dd->seq.end);
  // The info file's copy first: a server stopped between the two writes
  // leaves the copy the next server takes.
  std::string bytes;
  put_seq_hdr(dd->seq, &bytes);
  int32_t at = 0;
  if (audit_seek_mgmt(h->info_fd, dd->seq.seqnr, &at) != 0 || aud_pwrite(h->info_fd, bytes.data(), bytes.size(), at) != 0 ||
      aud_pwrite(h->seq_fd, bytes.data(), bytes.size(), AUD_SEQ_FILE_HEAD) != 0) {
    dbs_errno = errno != 0 ? errno : EIO;
    return -1;
  }
  struct stat st {};
  if (fstat(h->seq_fd, &st) == 0 && st.st_size < dd->info.max_seq_size) {
    const char zero = 0;
    if (aud_pwrite(h->seq_fd, &zero, 1, dd->info.max_seq_size - 1) != 0) {
      dbs_errno = errno;
      return -1;
    }
  }
  close_seq_fd(dd);
  lock_seq_hdr(AUD_IN_INFO_FILE, AUD_UNLOCK, dd);
  return 0;
}

int open_next_seq(int cause, AuditDD* dd) {
  const int next = dd->info.current < dd->info.to ? dd->info.current + 1 : dd->info.from;
  if (chk_next_cleanup(dd, next) != 0) return -1;
  dd->seq.status = static_cast<uint16_t>(dd->seq.status | cause);
  if (close_sequence(dd) != 0) return -1;
  dd->info.current = static_cast<int16_t>(next);
  dd->info.current_offset = 0;
  if (audit_write_info_hdr(dd, true) != 0) {
    log_mesg(kFile, __LINE__, "open_next_seq", 0, "write info_hdr failed Table %s%03d\n", dd->table, dd->company);
    return -1;
  }
  // A stored header of another length is replaced by moving what follows
  // it; that includes the last header, so that no bytes of a longer old
  // one stay behind the file's end.
  int mode = 0;
  if (next <= dd->info.end) {
    AuditSeqHeader stored;
    if (!read_seq_hdr_from_info(dd, next, &stored) ||
        stored.length != AUD_SEQ_HDR_FIXED - 2 + AUD_COLUMN_SIZE * dd->columns.size())
      mode = 2;
    dd->seq.seqnr = static_cast<int16_t>(next);
  }
  return open_sequence(mode, dd) == 0 ? 0 : -1;
}

int open_files(AuditTable* t) {
  AuditDD* dd = t->dd;
  AuditHandler* h = dd->handler;
  audit_trace("In open_file start Info %d Seq %d\n", h->info_fd, h->seq_fd);
  if (deleted_on_disk(h->info_fd) || deleted_on_disk(h->seq_fd)) {
    log_mesg(kFile, __LINE__, deleted_on_disk(h->info_fd) ? "INFO_FILE_DELETED" : "SEQ_FILE_DELETED", 0,
             deleted_on_disk(h->info_fd) ? "Open Info file %s%03d.inf found deleted\n"
                                         : "Open Sequence file %s%03d.%03d found deleted\n",
             dd->table, dd->company, dd->seq.seqnr);
    errno = 0;
    audit_close_tbl_files(dd);
  }
  if (h->info_fd >= 0 && h->seq_fd >= 0) {
    if (lock_info_hdr(dd, AUD_LOCK) != 0 || apply_move(dd) != 0 || audit_read_info_hdr(dd) != 0 || tran_too_big(t) != 0)
      return -1;
    if (dd->info.current != dd->seq.seqnr) {
      audit_trace("Curr changed: Old %d, New %d\n", dd->seq.seqnr, dd->info.current);
      close_seq_fd(dd);
      return open_sequence(1, dd) == 0 ? 1 : -1;
    }
    if (lock_seq_hdr(AUD_IN_INFO_FILE, AUD_LOCK, dd) != 0 || lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_LOCK, dd) != 0 ||
        !read_seq_hdr_from_info(dd, dd->info.current, &dd->seq))
      return -1;
    return repair_count(dd) == 0 ? 1 : -1;
  }
  if (h->info_fd < 0 && !file_present(info_path(dd))) {
    // The table's first commit: its limits are known before any file is
    // made, so limits out of range or a transaction too big for them make
    // none (an info file, once made, is never removed again: another server
    // may have opened it already).
    if (mk_info_hdr(dd) != 0 || tran_too_big(t) != 0) return -1;
  }
  if (h->info_fd < 0 && open_info(dd) != 0) return -1;
  const bool created = (h->flags & AUD_H_INFO_CREATED) != 0;
  audit_trace("In open_files Info %s opened -> %d\n", created ? "created &" : "", h->info_fd);
  if (!created && std::strcmp(dd->info.version, "2   ") != 0) {
    log_mesg(kFile, __LINE__, "VERSION_CHANGED", 0,
             "Current audit structure version is %s. Audit files for table %s company %03d have structure version "
             "%.*s, which can not be used. Move or delete audit files of this table. Error %d set.\n",
             "2   ", dd->table, dd->company, 4, dd->info.version, AUD_E_COMMIT);
    dbs_errno = AUD_E_COMMIT;
    return -1;
  }
  if (tran_too_big(t) != 0) return -1;
  if (chk_curr_cleanup(dd, dd->info.current) != 0) return -1;
  if (created || h->seq_fd < 0) {
    if (open_sequence(created ? 0 : 1, dd) != 0) return -1;
    const bool existed = (h->flags & AUD_H_SEQ_EXISTED) && !created && dd->info.current_offset != 0;
    audit_trace(existed ? "In open_files Existing Seq opened -> %d\n" : "In open_files Seq created & opened -> %d\n",
                h->seq_fd);
    return existed ? 1 : 0;
  }
  return 1;
}
