// The request protocol to the drivers: one encoder and one decoder per
// request type, the round trip, the dictionary exchange (DD_INFO_TABLE and
// the resend of the interrupted request) and the SQL packets.
//
// Every request is one type byte and big-endian fields (i32, i16, str: text
// and NUL, name8: 8 bytes); every reply but SQL_MESSAGE's ends with the i32
// return value.
//
//   TYPE  REQUEST                                   REPLY
//   0     i32 server nr, i16 2, i16 2, i32 3, str    i32 max sessions, i32 pid, i32 level,
//         client, str map env, ["NO REFS"], str      i32 SQL protocol, byte idle limit, i32 ret
//         "<dd env> <driver> <args>"
//   1     -                                         i32 ret
//   2     str session name                          i32 session id, i32 ret
//   3     i32 session id, byte 2                    i32 ret
//   4     i32 sid, str table, i16 compnr, i32        i32 argument, i32 ret [513: i32 n, n x 10]
//         action, i32 argument, i32 seqnr
//   5     i32 sid, i32 action, 3 x i32 audit        i32 ret; actions 1, 7: i32 a1 [!= -1: i32 a2,
//                                                   i32 a3, {str table, i16, i16, i32}..., str ""]
//   6     i32 sid, i32 code, i16 n, n bytes         i16 n, n bytes, i32 ret
//   7     i32 code, i16 n, n bytes                  i16 n, n bytes, i32 ret
//   8     i32 sid, 9 bytes name, 8 x i16, columns,   i32 ret
//         combined, keys, relations, references
//   9     roles ..., i16 1, str ""                  i32 ret
//   10    i32 n, n bytes                            i32 n, n bytes
//   11    i32 sid, i16 tables, per table: name8,     i32 ret [513: i32 n, n x 10;
//         i16 compnr, i32 size [, i32 nrec, data]   520: i32 code, name8, i16, i32 n, n bytes]
//   12    i32 sid, str table, i16 compnr, i32 arg,   i16 n, n bytes row, i32 ret [513: i32 n, n x 10]
//         i16 n, n bytes key
//   13    company map body (kdb_compnr.h)           i32 ret
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/ipc_dir.h"

namespace {

constexpr const char* kTypeNames[KDB_REQUEST_TYPES] = {
    "ATT_SERVER", "DET_SERVER",    "ATT_SESSION", "DET_SESSION", "EXE_TBL_CNTR", "EXE_DB_CNTR", "EXE_SESSION",
    "EXE_SYSTEM", "DD_INFO_TABLE", "PERMISSION",  "SQL_MESSAGE", "EXE_UPDATE",   "EXE_ROW_CNTR", "SEND_COMPNR"};
constexpr int kDdEntry = 10;

DbsRequest block;
// The answer buffer (EXE_SESSION, EXE_SYSTEM, dictionary lists of 4 and 12),
// the dictionary list of EXE_UPDATE, and the SQL reply buffer: each grows
// up to its cap and is never shrunk.
std::vector<unsigned char> answer_buffer(KDB_ANSWER_BUFFER);
std::vector<unsigned char> update_dd_buffer(KDB_UPDATE_DD_BUFFER);
std::vector<unsigned char> sql_buffer;

bool stream_ok(AlStream* s) { return !(s->flags & (AL_S_EOF | AL_S_ERROR)); }

void w_str(AlStream* out, const char* text) { swrite_blok(text, static_cast<int>(std::strlen(text)) + 1, out); }

// A reply the client cannot take: 215, a record naming the driver, and the
// link dropped when the rest of the reply cannot be found.
int reply_fault(DbsRequest* r, const char* what, bool out_of_step) {
  log_mesg(kKdbSource, __LINE__, "driver reply", 0, "reply of driver %s (pid %d) to %s: %s%s",
           kdb_server_name(r->server), r->server ? r->server->pid : 0, kTypeNames[r->type], what,
           out_of_step ? "; link dropped" : "");
  r->retval = KDB_E_ILLEGAL_STATE;
  kdb_errno = KDB_E_ILLEGAL_STATE;
  if (out_of_step && r->server) kdb_drop_link(r->server, what);
  return -1;
}

// Reads n bytes into a growing buffer of at most cap bytes.
int read_into(DbsRequest* r, AlStream* in, std::vector<unsigned char>& buffer, int64_t n, int64_t cap) {
  if (n < 0) return reply_fault(r, "negative length", true);
  if (n > cap) return reply_fault(r, "length past the limit", true);
  if (static_cast<size_t>(n) > buffer.size()) buffer.resize(static_cast<size_t>(n));
  if (n > 0 && sread_blok(buffer.data(), static_cast<int>(n), in) != n) return reply_fault(r, "reply cut", true);
  return 0;
}

int read_dd_list(DbsRequest* r, AlStream* in, std::vector<unsigned char>& buffer) {
  const int32_t n = r_long(in);
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  if (n < 0 || n > KDB_DD_LIST_CAP) return reply_fault(r, "bad number of dictionary requests", true);
  if (read_into(r, in, buffer, int64_t{n} * kDdEntry, int64_t{KDB_DD_LIST_CAP} * kDdEntry) != 0) return -1;
  r->nr_dd = n;
  r->dd_list = buffer.data();
  return 0;
}

int read_retval(DbsRequest* r, AlStream* in) {
  r->retval = r_long(in);
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  return 0;
}

// ---- Encoders ------------------------------------------------------------------

void start(AlStream* out, uint8_t type) { sputc(type, out); }

int enc_att_server(DbsRequest* r, AlStream* out) {
  _kdb_server* s = r->server;
  const kdb_spec* spec = s->current;
  start(out, ATT_SERVER);
  w_long(out, s->number);
  w_short(out, 2);
  w_short(out, 2);
  w_long(out, 3);
  w_str(out, kdb_state().client);
  w_str(out, compnrGetEnv());
  if (kdb_state().refs_off) w_str(out, "NO REFS");
  std::string text = std::string(qpdDDGetEnv()) + " " + spec->name + " " + (spec->args ? spec->args : "");
  w_str(out, text.c_str());
  return 0;
}

int enc_plain(DbsRequest* r, AlStream* out) {
  start(out, r->type);
  return 0;
}

int enc_att_session(DbsRequest* r, AlStream* out) {
  start(out, ATT_SESSION);
  // At most 14 characters of the transaction's name.
  const char* name = r->session->trans->name;
  swrite_blok(name, static_cast<int>(strnlen(name, 14)), out);
  sputc(0, out);
  return 0;
}

int enc_det_session(DbsRequest* r, AlStream* out) {
  start(out, DET_SESSION);
  w_long(out, r->session->id);
  sputc(2, out);
  return 0;
}

int enc_tbl_cntr(DbsRequest* r, AlStream* out) {
  start(out, EXE_TBL_CNTR);
  w_long(out, r->session->id);
  w_str(out, r->table);
  w_short(out, r->compnr);
  w_long(out, r->code);
  w_long(out, r->argument);
  w_long(out, r->seqnr);
  return 0;
}

int enc_db_cntr(DbsRequest* r, AlStream* out) {
  start(out, EXE_DB_CNTR);
  w_long(out, r->session->id);
  w_long(out, r->code);
  const kdb_trans* t = r->session->trans;
  const bool audit = t && t->audit_entries;
  for (int i = 0; i < 3; ++i) w_long(out, audit ? t->audit[i] : 0);
  return 0;
}

int enc_data(DbsRequest* r, AlStream* out) {
  if (r->length < 0 || r->length > 0x7fff) return -1;
  w_short(out, r->length);
  if (r->length > 0) swrite_blok(r->data, r->length, out);
  return 0;
}

int enc_session(DbsRequest* r, AlStream* out) {
  start(out, EXE_SESSION);
  w_long(out, r->session->id);
  w_long(out, r->code);
  return enc_data(r, out);
}

int enc_system(DbsRequest* r, AlStream* out) {
  start(out, EXE_SYSTEM);
  w_long(out, r->code);
  return enc_data(r, out);
}

int enc_permission(DbsRequest*, AlStream* out) {
  // The user's roles (none for the super user), then the end marker.
  start(out, PERMISSION);
  dbc_send_roles(out);
  return 0;
}

int enc_sql(DbsRequest* r, AlStream* out) {
  start(out, SQL_MESSAGE);
  w_long(out, r->length);
  if (r->length > 0) swrite_blok(r->data, r->length, out);
  return 0;
}

int enc_update(DbsRequest* r, AlStream* out) {
  start(out, EXE_UPDATE);
  w_long(out, r->session->id);
  if (r->session->flags & 1) {
    r->session->flags &= static_cast<uint8_t>(~1);
    kdb_trace("-> EXE_UPDATE2: session %p t_id %d name %s from server %p\n", static_cast<void*>(r->session),
              r->session->trans->id, r->session->trans->name, static_cast<void*>(r->server));
    w_short(out, 0);
    return 0;
  }
  w_short(out, r->ntables);
  for (int i = 0; i < r->ntables; ++i) {
    const DbsUpdateTable& t = r->updates[i];
    char name[8];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, t.table, strnlen(t.table, 8));
    swrite_blok(name, 8, out);
    w_short(out, t.compnr);
    if (t.store) {
      if (rds_write_to_sp(t.store, out) != 0) return -1;
      continue;
    }
    w_long(out, t.size);
    if (t.size == 0) continue;
    w_long(out, t.nrecords);
    for (int32_t at = 0; at < t.size; at += 3096) swrite_blok(t.data + at, std::min<int32_t>(3096, t.size - at), out);
  }
  return 0;
}

int enc_row_cntr(DbsRequest* r, AlStream* out) {
  start(out, EXE_ROW_CNTR);
  w_long(out, r->session->id);
  w_str(out, r->table);
  w_short(out, r->compnr);
  w_long(out, r->argument);
  return enc_data(r, out);
}

int enc_send_compnr(DbsRequest*, AlStream* out) {
  start(out, SEND_COMPNR);
  return dbc_send_compnrs(out);
}

// ---- DD_INFO_TABLE ---------------------------------------------------------------

bool stored(const dd_column& c) { return c.type != DD_TYPE_C && !(c.flags & DD_COL_NOT_STORED); }

struct DdLists {
  std::vector<const dd_column*> stored;  // in offset order
  std::vector<const dd_column*> combined;
};

// Positions in the stored list of a column's parts (combined ones
// flattened); false when a part is missing.
bool positions(const DdLists& l, const dd_column* c, std::vector<int16_t>& out) {
  if (c->type == DD_TYPE_C) {
    for (dd_column** child = c->children; child && *child; ++child) {
      if (!positions(l, *child, out)) return false;
    }
    return true;
  }
  for (size_t i = 0; i < l.stored.size(); ++i) {
    if (l.stored[i] == c) {
      out.push_back(static_cast<int16_t>(i));
      return true;
    }
  }
  log_mesg(kKdbSource, __LINE__, "DD corrupt", 0, "Cannot find column with offset %d", c->offset);
  kdb_errno = KDB_E_CORRUPT_DD;
  return false;
}

bool shown_to_ref(uint16_t mode) {
  const int a = (mode >> 2) & 7, b = (mode >> 5) & 7;
  return (a >= 2 && a <= 4) || (b >= 2 && b <= 4);
}

int enc_dd_info(DbsRequest* r, AlStream* out) {
  const dd_table* t = r->dd;
  DdLists l;
  for (int i = 0; i < t->ncolumns; ++i) {
    const dd_column& c = t->columns[i];
    if (stored(c)) l.stored.push_back(&c);
    if (c.type == DD_TYPE_C && c.children) l.combined.push_back(&c);
  }
  std::stable_sort(l.stored.begin(), l.stored.end(),
                   [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  // Relations: the table's column indexes become stored-list positions.
  std::vector<int16_t> relations;
  if (t->relations) {
    const int n = t->relations[0];
    relations.push_back(static_cast<int16_t>(n));
    size_t at = 1;
    for (int k = 0; k < n; ++k) {
      const int m = t->relations[at++];
      relations.push_back(static_cast<int16_t>(m));
      for (int j = 0; j < m; ++j) {
        const int index = t->relations[at++];
        if (index < 0 || index >= t->ncolumns || !positions(l, &t->columns[index], relations)) return -1;
      }
    }
  }
  const bool refs = !kdb_state().refs_off;
  std::vector<const dd_ref_to*> to;
  int16_t flags = 0;
  if (refs) {
    for (int i = 0; i < t->nto; ++i) {
      if (shown_to_ref(t->to_refs[i].mode)) to.push_back(&t->to_refs[i]);
    }
    // The mode of a loaded referencing table's reference; of one not loaded
    // yet, the mode this table's dictionary records for it (the counted
    // references must not depend on which tables were used first: the
    // driver refuses deleting or re-keying a row they still count).
    dd_table_slot* slot = local_ddtable(t->name);
    for (int i = 0; i < t->nto; ++i) {
      const dd_ref_from* from = slot && slot->to_slots ? slot->to_slots[i] : nullptr;
      const uint16_t mode = from ? from->mode : t->to_refs[i].mode;
      if (((mode >> 2) & 7) == 1) flags |= 1;
      if (((mode >> 5) & 7) == 1) flags |= 2;
    }
  }
  std::vector<std::vector<int16_t>> combined_parts(l.combined.size()), key_parts(t->nkeys);
  for (size_t i = 0; i < l.combined.size(); ++i) {
    for (dd_column** child = l.combined[i]->children; *child; ++child) {
      if (!positions(l, *child, combined_parts[i])) return -1;
    }
  }
  for (int k = 0; k < t->nkeys; ++k) {
    for (dd_column** part = t->keys[k].parts; part && *part; ++part) {
      if (!positions(l, *part, key_parts[k])) return -1;
    }
  }
  start(out, DD_INFO_TABLE);
  w_long(out, r->session->id);
  char name[9] = {};
  std::memcpy(name, t->name, 8);
  if (get_dd_mode() == 3) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  swrite_blok(name, 9, out);
  w_short(out, static_cast<int>(l.stored.size()));
  w_short(out, static_cast<int>(l.combined.size()));
  w_short(out, t->nkeys);
  w_short(out, static_cast<int>(relations.size()));
  w_short(out, r->compnr);
  w_short(out, static_cast<int>(to.size()));
  w_short(out, refs ? t->nfrom : 0);
  w_short(out, flags);
  auto column_name = [](const dd_column* c) {
    const char* dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
  };
  for (const dd_column* c : l.stored) {
    w_str(out, column_name(c));
    w_short(out, c->size);
    w_short(out, c->offset);
    sputc(c->type, out);
    sputc(c->flags, out);
    sputc(c->depth, out);
    sputc(c->domain ? c->domain->digv : 0, out);
    sputc(c->domain ? c->domain->diga : 0, out);
  }
  for (size_t i = 0; i < l.combined.size(); ++i) {
    w_str(out, column_name(l.combined[i]));
    w_short(out, static_cast<int>(combined_parts[i].size()));
    for (int16_t p : combined_parts[i]) w_short(out, p);
  }
  for (int k = 0; k < t->nkeys; ++k) {
    sputc(static_cast<uint8_t>(t->keys[k].number), out);
    sputc(static_cast<uint8_t>(t->keys[k].duplicates), out);
    sputc(static_cast<uint8_t>(t->keys[k].active), out);
    w_short(out, static_cast<int>(key_parts[k].size()));
    for (int16_t p : key_parts[k]) w_short(out, p);
  }
  for (int16_t v : relations) w_short(out, v);
  for (const dd_ref_to* ref : to) {
    w_str(out, ref->name);
    w_short(out, ref->mode);
  }
  for (int i = 0; refs && i < t->nfrom; ++i) {
    w_str(out, t->from_refs[i].from_name);
    w_str(out, t->from_refs[i].to_name);
    w_short(out, t->from_refs[i].mode);
  }
  return 0;
}

// ---- Decoders ------------------------------------------------------------------

int dec_retval(DbsRequest* r, AlStream* in) { return read_retval(r, in); }

int dec_att_server(DbsRequest* r, AlStream* in) {
  r->max_sessions = r_long(in);
  r->pid = r_long(in);
  r->level = r_long(in);
  r->sql_protocol = r_long(in);
  r->session_idle_limit = static_cast<uint8_t>(sgetc(in));
  return read_retval(r, in);
}

int dec_att_session(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  return read_retval(r, in);
}

int dec_tbl_cntr(DbsRequest* r, AlStream* in) {
  r->argument = r_long(in);
  if (read_retval(r, in) != 0) return -1;
  r->nr_dd = 0;
  if (r->retval == KDB_E_NO_DD) return read_dd_list(r, in, answer_buffer);
  return 0;
}

int dec_db_cntr(DbsRequest* r, AlStream* in) {
  if (read_retval(r, in) != 0) return -1;
  const int action = r->code & 0xff;
  if (action != 1 && action != 7) return 0;
  kdb_trans* t = r->session->trans;
  const int32_t first = r_long(in);
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  if (first == -1) return 0;
  const int32_t second = r_long(in), third = r_long(in);
  for (;;) {
    char table[12];
    if (r_string(in, table, sizeof table) != 0) return reply_fault(r, "audit table name too long", true);
    if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
    if (!table[0]) break;
    auto* e = new kdb_audit_entry{};
    std::memcpy(e->table, table, sizeof table);
    e->compnr = static_cast<int16_t>(r_short(in));
    e->sequence = static_cast<int16_t>(r_short(in));
    e->offset = r_long(in);
    e->next = t->audit_entries;
    t->audit_entries = e;
  }
  t->audit[0] = first;
  t->audit[1] = second;
  t->audit[2] = third;
  return 0;
}

int dec_answer(DbsRequest* r, AlStream* in) {
  const int n = static_cast<int16_t>(r_short(in));
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  if (read_into(r, in, answer_buffer, n, 0x7fff) != 0) return -1;
  r->answer = answer_buffer.data();
  r->answer_length = n;
  return read_retval(r, in);
}

int dec_sql(DbsRequest* r, AlStream* in) {
  const int32_t n = r_long(in);
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  if (read_into(r, in, sql_buffer, n, KDB_SQL_REPLY_CAP) != 0) return -1;
  r->answer = sql_buffer.data();
  r->answer_length = n;
  KdbSqlPacketHandler handler = kdb_state().sql_handler;
  r->retval = handler && handler(sql_buffer.data(), n) < 0 ? KDB_E_ILLEGAL_STATE : 0;
  return 0;
}

int dec_update(DbsRequest* r, AlStream* in) {
  if (read_retval(r, in) != 0) return -1;
  r->nr_dd = 0;
  kdb_trans* t = r->session->trans;
  if (t) {
    delete[] t->detail_extra;
    t->detail_extra = nullptr;
  }
  if (r->retval == KDB_E_NO_DD) return read_dd_list(r, in, update_dd_buffer);
  if (r->retval != KDB_E_BUFFERED_UPDATE) return 0;
  const int32_t code = r_long(in);
  char name[9] = {};
  sread_blok(name, 8, in);
  const int16_t compnr = static_cast<int16_t>(r_short(in));
  const int32_t n = r_long(in);
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  std::vector<unsigned char> extra;
  if (read_into(r, in, extra, n, 0x7fff) != 0) return -1;
  if (t) {
    t->detail_code = code;
    std::memcpy(t->detail_table, name, sizeof name);
    t->detail_compnr = compnr;
    if (n > 0) {
      t->detail_extra = new char[static_cast<size_t>(n) + 1];
      std::memcpy(t->detail_extra, extra.data(), static_cast<size_t>(n));
      t->detail_extra[n] = '\0';
    }
  }
  // A reference restriction's text is the message for the user.
  if (code == KDB_E_REFERENCE_MISSING && t && t->detail_extra) set_kdb_msg("%s", t->detail_extra);
  kdb_trace("<- EXE_UPDATE: Error in BufUpd: err %d table %s%03d dub_id %d extra '%s'\n", code, name, compnr,
            r->session->id, t && t->detail_extra ? t->detail_extra : "<empty>");
  if (compnr == -1) r->retval = code;
  return 0;
}

int dec_row_cntr(DbsRequest* r, AlStream* in) {
  const int n = static_cast<int16_t>(r_short(in));
  if (!stream_ok(in)) return reply_fault(r, "reply cut", true);
  if (n < 0) return reply_fault(r, "negative row length", true);
  r->row_length = n;
  bool too_long = n > r->row_size;
  if (n > 0) {
    if (too_long) {
      if (sskip(in, n) != 0) return reply_fault(r, "reply cut", true);
    } else if (sread_blok(r->row, n, in) != n) {
      return reply_fault(r, "reply cut", true);
    }
  }
  if (read_retval(r, in) != 0) return -1;
  r->nr_dd = 0;
  if (r->retval == KDB_E_NO_DD && read_dd_list(r, in, answer_buffer) != 0) return -1;
  if (too_long) return reply_fault(r, "row longer than the caller's buffer", false);
  return 0;
}

constexpr DbsEncoder kEncoders[KDB_REQUEST_TYPES] = {
    enc_att_server, enc_plain,      enc_att_session, enc_det_session, enc_tbl_cntr, enc_db_cntr,  enc_session,
    enc_system,     enc_dd_info,    enc_permission,  enc_sql,         enc_update,   enc_row_cntr, enc_send_compnr};
constexpr DbsDecoder kDecoders[KDB_REQUEST_TYPES] = {
    dec_att_server, dec_retval, dec_att_session, dec_retval, dec_tbl_cntr, dec_db_cntr,  dec_answer,
    dec_answer,     dec_retval, dec_retval,      dec_sql,    dec_update,   dec_row_cntr, dec_retval};

void trace_dd_list(const char* who, int n, const unsigned char* list) {
  if (!kdb_trace_requests()) return;
  kdb_trace("%s: Some DD missing: %d:\n", who, n);
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = list + i * kDdEntry;
    kdb_trace("%.*s%03d %s", 8, reinterpret_cast<const char*>(e), static_cast<int16_t>((e[8] << 8) | e[9]),
              (i % 10 == 9 || i == n - 1) ? "\n" : "");
  }
}

}  // namespace

DbsRequest* kdb_request_block() { return &block; }
const DbsDecoder* client_get_commu_funcs() { return kDecoders; }
const DbsEncoder* client_send_commu_funcs() { return kEncoders; }

void kdb_init_commu() {
  kdb_state().encoders = kEncoders;
  kdb_state().decoders = kDecoders;
}

int kdb_request(_kdb_server* server) {
  KdbState& st = kdb_state();
  DbsRequest* r = &block;
  r->server = server;
  if (!st.encoders) kdb_init_commu();
  if (server->dropped || !server->output || !server->input) {
    log_mesg(kKdbSource, __LINE__, "kdb_request", 0, "%s to driver %s: the link was dropped", kTypeNames[r->type],
             kdb_server_name(server));
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  if (st.encoders[r->type](r, server->output) != 0) return -1;
  if (sflush(server->output) != 0) return -1;
  ChkpntRecord checkpoint;
  ChkpntStart(&checkpoint);
  if (dir_call_driver(server->output) < 0) return -1;
  if (st.decoders[r->type](r, server->input) != 0) return -1;
  static char tag[32];
  if (!tag[0]) std::snprintf(tag, sizeof tag, "db.%d", static_cast<int>(getpid()));
  ChkpntStop(&checkpoint, tag, "DBC request type %2d: retval = %d", r->type, r->retval);
  kdb_errno = r->retval;
  return r->retval == 0 ? 0 : -1;
}

int kdb_request_with_dd(_kdb_server* server) {
  DbsRequest* r = &block;
  // The request as the caller set it: the reply overwrites some fields.
  const DbsRequest saved = *r;
  for (;;) {
    const int rc = kdb_request(server);
    if (rc == 0 || r->retval != KDB_E_NO_DD || kdb_errno != KDB_E_NO_DD) return rc;
    std::vector<unsigned char> list(r->dd_list, r->dd_list + size_t(r->nr_dd) * kDdEntry);
    const char* who = r->type == EXE_TBL_CNTR ? "<- EXE_TBL_CNTR" : r->type == EXE_ROW_CNTR ? "<- EXE_ROW_CNTR"
                                                                                            : "<- EXE_UPDATE";
    trace_dd_list(who, r->nr_dd, list.data());
    if (r->nr_dd == 0) {
      log_mesg(kKdbSource, __LINE__, "NO_DD", 0, "No buff set after E_KDB_NO_DD");
      kdb_errno = KDB_E_ILLEGAL_STATE;
      return -1;
    }
    const int n = r->nr_dd;
    if (kdb_send_dd_to_server(saved.session, n, list.data(), -1) != 0) return -1;
    *r = saved;
    if (r->type == EXE_UPDATE) r->session->flags |= 1;
  }
}

int kdb_exec_map_dd(_kdb_session* session, const dd_table* table, int compnr) {
  DbsRequest* r = &block;
  _kdb_server* s = session->server;
  kdb_trace("-> DD_INFO_TABLE: send DD of %s compnr %03d to server %p level %#o\n", table->name, compnr,
            static_cast<void*>(s), s->level);
  r->type = DD_INFO_TABLE;
  r->session = session;
  r->dd = table;
  r->compnr = static_cast<int16_t>(compnr);
  return kdb_request(s);
}

int kdb_send_dd_to_server(_kdb_session* session, int n, const unsigned char* list, int compnr) {
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = list + i * kDdEntry;
    char name[9] = {};
    std::memcpy(name, e, 8);
    for (int k = 7; k >= 0 && (name[k] == ' ' || name[k] == '\0'); --k) name[k] = '\0';
    const int company = compnr < 0 ? static_cast<int16_t>((e[8] << 8) | e[9]) : compnr;
    const int previous = get_dd_mode();
    const bool upper = std::isupper(static_cast<unsigned char>(name[0])) != 0;
    if (upper) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    init_dd_mode(upper ? 3 : 1);
    const dd_table* t = ddtable(name);
    int rc = 0;
    if (!t) {
      kdb_errno = KDB_E_NO_DD;
      log_mesg(kKdbSource, __LINE__, "NO DD", 0, "Tname '%s' not found\n", name);
      rc = -1;
    } else if (table_in_driver(name, session->server->current)) {
      if (kdb_exec_map_dd(session, t, company) != 0) {
        log_mesg(kKdbSource, __LINE__, "Sending DD", 0, "Sending DD '%s' failed\n", name);
        rc = -1;
      }
    } else {
      kdb_trace("-- DD_INFO_TABLE: no send DD of %s to server %p level %#o\n", name,
                static_cast<void*>(session->server), session->server->level);
    }
    init_dd_mode(previous);
    if (rc != 0) return -1;
  }
  return 0;
}

int kdb_sql_commu_packets(_kdb_server* server, const unsigned char* buffer, int32_t length) {
  kdb_trace("-> SQL_MESSAGE\n");
  DbsRequest* r = &block;
  r->type = SQL_MESSAGE;
  r->data = buffer;
  r->length = length;
  return kdb_request(server);
}

void kdb_set_sql_packet_handler(KdbSqlPacketHandler handler) { kdb_state().sql_handler = handler; }

void kdb_set_sql_end_handlers(KdbSqlSessionEnd session_end, KdbSqlServerEnd server_end) {
  kdb_state().sql_session_end = session_end;
  kdb_state().sql_server_end = server_end;
}

void kdb_set_sql_statement_handlers(KdbSqlStmtSessionUsed used, KdbSqlStmtSessionClose close, KdbSqlStmtLogon logon) {
  kdb_state().sql_session_used = used;
  kdb_state().sql_session_close = close;
  kdb_state().sql_logon = logon;
}

int32_t kdb_sql_session_id(const _kdb_session* session) { return session->id; }
_kdb_server* kdb_sql_session_server(const _kdb_session* session) { return session->server; }
uint32_t kdb_sql_server_serial(const _kdb_server* server) { return static_cast<uint32_t>(server->number); }
void kdb_set_refs_off(int off) { kdb_state().refs_off = off; }
int kdb_get_refs_off() { return kdb_state().refs_off ? 1 : 0; }

void kdb_trace(const char* format, ...) {
  if (!kdb_trace_requests()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
