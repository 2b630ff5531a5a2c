// Audit rows of a client transaction: built from the row and table actions,
// counted into the table's transaction header, buffered in pool segments
// and spilled to the session's overflow file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_handler.h"
#include "db/servers/AUDIT/aud_io.h"
#include "db/servers/AUDIT/aud_trans.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

// Turns row and table actions into audit rows and collects them per table. audit_exec_row and
// audit_exec_table check the row limit, build the row in one shared buffer and pass it to
// buffer_row, which counts it and hands it to flush_to_buffer. That fills the table's memory
// segments and, when they are full with bytes still left, writes them as one chunk to the
// session's overflow file. cleanup_table and audit_end_overflow reset this state but keep segments
// and file for reuse; audit_release_segments and audit_remove_overflow give them up.
const char kFile[] = "aud_rows.cpp";

// Segments given back are kept in free and handed out again, not returned to the heap; used counts
// those now held by tables.
struct Pool {
  std::vector<unsigned char*> free;
  int used = 0;
};

Pool& pool() {
  static Pool p;
  return p;
}

unsigned char* alloc_pool() {
  Pool& p = pool();
  unsigned char* s = nullptr;
  if (!p.free.empty()) {
    s = p.free.back();
    p.free.pop_back();
  } else {
    s = new (std::nothrow) unsigned char[AUD_SEGMENT];
    if (s == nullptr) {
      dbs_errno = AUD_E_MEMORY;
      log_mesg(kFile, __LINE__, "alloc_pool", 0, "CALLOC Failed\n");
      return nullptr;
    }
  }
  ++p.used;
  return s;
}

// Tested before a row is built, so a refused row is neither counted nor buffered.
bool limit_reached(const AuditTable* t) {
  if (t->tran.rows < AUD_MAX_ROWS) return false;
  dbs_errno = AUD_E_COMMIT;
  log_mesg(kFile, __LINE__, "AUDIT_MAX_ROWS", 0,
           "Reached maximum audit records/table per\ntransaction. Session %s, table %s%03d Limit = %d. ABORT !!!\n",
           t->session->name, t->dd->table, t->dd->company, AUD_MAX_ROWS);
  return true;
}

// Column values are mostly a few bytes: compared and copied inline.
inline bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  // Differences are gathered over the whole length without an early exit: diff stays 0 just when
  // all byte pairs are equal.
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

inline void copy_bytes(char* to, const unsigned char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<char>(from[i]);
}

// The row being built: its head held, its data appended behind it (one
// buffer for the process, which runs one request at a time).
std::string& row_buffer() {
  static std::string row;
  // Cuts the string back to a zeroed head but in practice keeps its capacity, so later rows seldom
  // allocate. The reference is to the shared buffer: a second call wipes the row built before.
  row.assign(AUD_ROW_HEAD, '\0');
  return row;
}

void account(AuditTable* t, const std::string& row) {
  AuditTranHeader& h = t->tran;
  // A byte count of 0 marks the first row of a transaction, which is why cleanup_table sets it to
  // 0. The header is then started afresh before the row is added.
  if (h.bytes == 0) {
    h = AuditTranHeader{};
    std::strcpy(h.user, "kelo");
    std::strncpy(h.session, t->session->name, 15);
    std::strcpy(h.reserved, "        ");
  }
  h.rows = static_cast<uint16_t>(h.rows + 1);
  h.bytes += static_cast<uint32_t>(row.size());
}

int buffer_row(AuditTable* t, const std::string& row, const char* builder) {
  AuditRow shown;
  size_t used = 0;
  if (audit_trace_bits() & AUD_TRACE_ROWS)
    if (get_audit_row(reinterpret_cast<const unsigned char*>(row.data()), row.size(), &shown, &used) == 0)
      audit_dump_row(builder, *t->dd, shown);
  // Counted before it is buffered. If buffering fails halfway, the byte count is already above 0,
  // so cleanup_table does not return early and discards the partial row.
  account(t, row);
  return flush_to_buffer(static_cast<int32_t>(row.size()), reinterpret_cast<const unsigned char*>(row.data()), t) == 0
             ? 0
             : -1;
}

// Copies bytes into the segments from the byte count on; the bytes not
// copied (the five segments are full), or -1 when no segment could be had.
int32_t fill_mem_buf(AuditMemBuf* m, const unsigned char* data, int32_t length) {
  // The byte count alone gives the write position: at AUD_SEGMENT + 10 the next byte goes to
  // segment 1, offset 10. A copy ends at the segment's edge and the loop goes on in the next one.
  // Segments are fetched when first reached and stay with the table, so a later fill finds them
  // there.
  while (length > 0 && m->bytes < AUD_CHUNK) {
    const int segment = m->bytes / AUD_SEGMENT;
    if (m->segments[segment] == nullptr && (m->segments[segment] = alloc_pool()) == nullptr) return -1;
    const int32_t at = m->bytes % AUD_SEGMENT;
    const int32_t n = std::min(length, AUD_SEGMENT - at);
    std::memcpy(m->segments[segment] + at, data, static_cast<size_t>(n));
    m->bytes += n;
    data += n;
    length -= n;
  }
  return length;
}

// Opens the session's overflow file: made exclusively, owner-only, never
// through a link (a file of that name left by a dead process was removed
// at attach). It stays open, and on disk, until the session ends: making
// and removing it with every transaction costs more than the spill itself
// when transactions spill a little each (the removal frees every page).
int open_overflow(AuditSessionRec* s) {
  if (s->overflow_fd >= 0) return 0;
  const std::string path = audit_overflow_path(*s);
  const int fd = aud_lru_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd < 0) {
    log_mesg(kFile, __LINE__, "OFLOW_OPEN", 0, "Session %s Overflow file %s open failed\n", s->name, path.c_str());
    return 1;
  }
  s->overflow_fd = fd;
  s->overflow_next = 0;
  s->overflow_size = 0;
  return 0;
}

// Expects all the segments to be full, as the whole chunk is written whatever m->bytes says.
// flush_to_buffer ensures this by calling it just when fill_mem_buf has bytes left over. The
// caller then sets m->bytes to 0.
int flush_to_oflow(AuditTable* t) {
  AuditMemBuf* m = t->mem;
  AuditSessionRec* s = t->session;
  if (m->disk == nullptr)
    log_mesg(kFile, __LINE__, "FLUSH_TO_OFLOW", 0, "Overflow file required. Sess %s Table %s%03d\n", s->name,
             t->dd->table, t->dd->company);
  AuditDiskSeg* last = m->disk;
  while (last != nullptr && last->next != nullptr) last = last->next;
  // The chunk offsets are kept in a list of nodes with up to AUD_SEGMENTS entries each; a full
  // last node gets a successor. The list keeps the order of the spills, which is the order of the
  // table's rows.
  if (last == nullptr || last->count == AUD_SEGMENTS) {
    auto* added = new (std::nothrow) AuditDiskSeg;
    if (added == nullptr) {
      dbs_errno = AUD_E_MEMORY;
      log_mesg(kFile, __LINE__, "FLUSH_TO_OFLOW", 0, "calloc failed. Sess %s Table %s%03d\n", s->name, t->dd->table,
               t->dd->company);
      return 1;
    }
    (last == nullptr ? m->disk : last->next) = added;
    last = added;
  }
  if (open_overflow(s) != 0) return 1;
  iovec parts[AUD_SEGMENTS];
  for (int i = 0; i < AUD_SEGMENTS; ++i) parts[i] = iovec{m->segments[i], AUD_SEGMENT};
  // The tables of a session share one file and one write position, so their chunks may lie mixed.
  // The offsets recorded per table tell them apart.
  if (aud_pwritev(s->overflow_fd, parts, AUD_SEGMENTS, s->overflow_next) != 0) {
    dbs_errno = errno;
    log_mesg(kFile, __LINE__, "FLUSH_TO_OFLOW", 0, "Write to oflow failed. Sess %s Table %s%03d\n", s->name,
             t->dd->table, t->dd->company);
    return 1;
  }
  // The offset is recorded and the position advanced after the write has succeeded. A failed write
  // thus leaves no entry for missing data, and the next spill would use the same place.
  last->offsets[last->count++] = s->overflow_next;
  s->overflow_next += AUD_CHUNK;
  s->overflow_size = std::max(s->overflow_size, s->overflow_next);
  return 0;
}

// Gives the table its index in the session's list, sharing an entry that has the same table and
// company. An index is kept instead of a pointer because push_back may move the nodes.
void insert_table_into_ti_list(AuditTable* t) {
  if (t->node >= 0) return;
  std::vector<AuditTiNode>& list = t->session->ti_list;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].table == t->dd->table && list[i].company == t->dd->company) {  // the same physical company
      t->node = static_cast<int>(i);
      return;
    }
  }
  list.push_back(AuditTiNode{t->dd->table, t->dd->company, 0, 0});
  t->node = static_cast<int>(list.size() - 1);
}

const char* action_name(int code) {
  switch (code) {
    case 21: return "R_DELETE";
    case 22: return "R_INSERT";
    case 23: return "R_UPDATE";
    case 4: return "T_CREATE";
    case 5: return "T_CLEAR";
    case 6: return "T_DROP";
    default: return "?";
  }
}

}  // namespace

// A table without a dictionary entry is not audited, and that counts as success. For an update,
// row holds the old image followed by the new one, dd_row_length bytes further on.
int audit_exec_row(AuditTable* t, int32_t action, const unsigned char* row, int32_t snat) {
  if (t == nullptr || t->dd == nullptr) return 0;
  if (limit_reached(t)) return -1;
  // The action is in the low byte: 0x117 gives 0x17, which is 23, an update.
  const int code = action & 0xff;
  AuditDD* dd = t->dd;
  audit_trace("\n\t----- Session %s : %s ON %s%03d -----\n\n", t->session->name, action_name(code), dd->table,
              dd->company);
  std::string& data = row_buffer();
  switch (code) {
    case 21:
    case 22:
      // Columns are appended one after the other from their offsets, so gaps between them in the
      // client's row are not stored.
      for (size_t i = 0; i < dd->columns.size(); ++i)
        data.append(reinterpret_cast<const char*>(row) + dd->offsets[i], dd->columns[i].size);
      audit_set_row_head(&data, 0, static_cast<uint32_t>(snat), code == 21 ? 'D' : 'I');
      return buffer_row(t, data, "mk_entire_row");
    case 23: {
      // Written in place: at most a field number, a flag and two values a
      // column behind the head.
      const unsigned char* after = row + dd->dd_row_length;
      // Room for the largest case, in which all columns changed. With three columns and a
      // row_length of 14 that is 9 + 28 = 37 bytes behind the head. The bound needs row_length to
      // be at least the sum of the column sizes, because the writes below are not checked.
      data.resize(AUD_ROW_HEAD + 3 * dd->columns.size() + 2 * static_cast<size_t>(dd->row_length));
      char* p = data.data() + AUD_ROW_HEAD;
      auto entry = [&p](size_t field, char flag) {
        // The field number is stored high byte first: column 258 becomes the bytes 1 and 2, then
        // the flag.
        p[0] = static_cast<char>((field >> 8) & 0xff);
        p[1] = static_cast<char>(field & 0xff);
        p[2] = flag;
        p += 3;
      };
      bool changed = false;
      for (size_t i = 0; i < dd->columns.size(); ++i) {
        const unsigned char* old_value = row + dd->offsets[i];
        const unsigned char* new_value = after + dd->offsets[i];
        const size_t size = dd->columns[i].size;
        if (!same_bytes(old_value, new_value, size)) {
          changed = true;
          // A changed 4-byte column takes 3 + 4 + 4 = 11 bytes, old value before new; an unchanged
          // one that is logged takes 3 + 4 = 7. The flag tells a reader whether one value or two
          // follow.
          entry(i, 'Y');
          copy_bytes(p, old_value, size);
          copy_bytes(p + size, new_value, size);
          p += 2 * size;
        } else if (i < dd->primary || audit_is_column_always_logged(dd, static_cast<int>(i))) {
          entry(i, 'N');
          copy_bytes(p, old_value, size);
          p += size;
        }
      }
      // Columns logged with 'N' do not count as a change, so an update that altered nothing leaves
      // no audit row and no trace in the header.
      if (!changed) return 0;
      // Cuts off the unused room, since buffer_row counts and stores the full size of the string.
      data.resize(static_cast<size_t>(p - data.data()));
      audit_set_row_head(&data, 0, static_cast<uint32_t>(snat), 'U');
      return buffer_row(t, data, "mk_update_row");
    }
    default:
      log_mesg(kFile, __LINE__, "EXEC_ROW", 0, "Wrong Row action for Audit. com_code = %#x -> %d\n", action, code);
      return -1;
  }
}

// Such a row consists of the head alone: the letter tells create (C), clear (L) and drop (R)
// apart, and the number comes from the session instead of a parameter.
int audit_exec_table(AuditTable* t, int32_t action) {
  if (t == nullptr || t->dd == nullptr) return 0;
  if (limit_reached(t)) return -1;
  const int code = action & 0xff;
  AuditSessionRec* s = t->session;
  log_mesg(kFile, __LINE__, "EXEC_TABLE", LOG_INFO, "audit_exec_table [%s] snat( %d ), gati( %d, %d )\n",
           action_name(code), s->snat, s->tid[0], s->tid[1]);
  char letter;
  switch (code) {
    case 4: letter = 'C'; break;
    case 6: letter = 'R'; break;
    case 5: letter = 'L'; break;
    default:
      log_mesg(kFile, __LINE__, "EXEC_TABLE", 0, "Wrong Tbl action for Audit. com_code = %#x -> %d\n", action, code);
      return -1;
  }
  audit_trace("\n\t----- Session %s : %s ON %s%03d -----\n\n", s->name, action_name(code), t->dd->table,
              t->dd->company);
  std::string& data = row_buffer();
  audit_set_row_head(&data, 0, static_cast<uint32_t>(s->snat), letter);
  return buffer_row(t, data, "mk_table_action");
}

// An empty row returns before the table is entered in the session's list. On failure, part of the
// row may already be in the segments or the overflow file.
int flush_to_buffer(int32_t length, const unsigned char* row, AuditTable* t) {
  if (length == 0) return 0;
  insert_table_into_ti_list(t);
  if (t->mem == nullptr) {
    t->mem = new (std::nothrow) AuditMemBuf;
    if (t->mem == nullptr) {
      dbs_errno = AUD_E_MEMORY;
      log_mesg(kFile, __LINE__, "FLUSH_TO_BUFFER", 0, "CALLOC failed. Sess %s Table %s%03d\n", t->session->name,
               t->dd->table, t->dd->company);
      return 1;
    }
  }
  // A row longer than the five segments spills more than once.
  for (int32_t left = fill_mem_buf(t->mem, row, length); left != 0;) {
    if (left < 0) {
      log_mesg(kFile, __LINE__, "FLUSH_TO_BUFFER", 0, "Final fill_mem_buf failed. Sess %s Table %s%03d\n",
               t->session->name, t->dd->table, t->dd->company);
      if (dbs_errno == 0) dbs_errno = AUD_E_MEMORY;
      return 1;
    }
    if (flush_to_oflow(t) != 0) return 1;
    t->mem->bytes = 0;
    // Continues behind what is already stored: of 100 bytes with 30 copied, left is 70 and the
    // copy resumes at row + 30.
    left = fill_mem_buf(t->mem, row + (length - left), left);
  }
  return 0;
}

std::string audit_overflow_path(const AuditSessionRec& s) {
  // Session id and process id together keep names apart between sessions and between processes:
  // session 7 in process 1234 uses "ao7.1234".
  return std::string(get_kse_tmp()) + "/ao" + std::to_string(s.id) + "." + std::to_string(getpid());
}

// Forgets the transaction's rows but keeps the memory segments. The node goes back to -1 so that
// the next row enters the table in the session's list again.
void cleanup_table(AuditTable* t) {
  if (t == nullptr || t->dd == nullptr || t->tran.bytes == 0) return;
  t->tran.rows = 0;
  t->tran.status = 0;
  t->tran.bytes = 0;
  t->node = -1;
  if (t->mem != nullptr) {
    t->mem->bytes = 0;
    for (AuditDiskSeg* d = t->mem->disk; d != nullptr;) {
      AuditDiskSeg* next = d->next;
      delete d;
      d = next;
    }
    t->mem->disk = nullptr;
  }
}

// Call this once the spilled chunks are no longer needed: writing starts again at 0 and overwrites
// them. The file is cut just when it has grown beyond AUD_OVERFLOW_KEPT, so small spills cost no
// system call here.
void audit_end_overflow(AuditSessionRec* s) {
  if (s->overflow_fd < 0) return;
  s->overflow_next = 0;
  if (s->overflow_size <= AUD_OVERFLOW_KEPT) return;
  // A file that cannot be cut goes: the next spill makes a new one.
  if (aud_ftruncate(s->overflow_fd, AUD_OVERFLOW_KEPT) != 0) {
    audit_remove_overflow(s);
    return;
  }
  s->overflow_size = AUD_OVERFLOW_KEPT;
}

void audit_remove_overflow(AuditSessionRec* s) {
  if (s->overflow_fd < 0) return;
  // Only the file the session made goes: one put at its name after a
  // cleaner of the temporary folder removed it stays.
  const std::string path = audit_overflow_path(*s);
  struct stat own {}, there {};
  // Device and inode together identify a file. The comparison has to come before the close, as
  // fstat needs the descriptor, and lstat looks at a link itself instead of its target.
  const bool same = fstat(s->overflow_fd, &own) == 0 && lstat(path.c_str(), &there) == 0 &&
                    own.st_dev == there.st_dev && own.st_ino == there.st_ino;
  close(s->overflow_fd);
  s->overflow_fd = -1;
  s->overflow_next = 0;
  s->overflow_size = 0;
  if (same) unlink(path.c_str());
}

// Does not touch the byte count, so the table's rows should be written or discarded first. The
// loop takes references so that the table's own pointers become null and a later fill fetches new
// segments.
void audit_release_segments(AuditTable* t) {
  if (t == nullptr || t->mem == nullptr) return;
  Pool& p = pool();
  for (unsigned char*& s : t->mem->segments) {
    if (s == nullptr) continue;
    p.free.push_back(s);
    --p.used;
    s = nullptr;
  }
}

void audit_pool_counts(int* free_segments, int* used_segments) {
  *free_segments = static_cast<int>(pool().free.size());
  *used_segments = pool().used;
}
