// Dictionary reference links: the incoming and outgoing references of a
// table, resolved against the dictionaries of the other tables as they are
// built in a session; dictionaries whose links still wait sit on the
// session's pending list.
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Links wait until the table they name has a dictionary, and the two directions of work meet in
// the middle. Building a dictionary creates its links and at once tries to resolve them against
// the other tables; if one is not found, the dictionary goes on the session's pending list.
// Marking works the other way: given a dictionary, it fills the links of the pending ones that
// name its table, then drops those that are complete. A null other_dd means a link is still open,
// and both paths rely on that test.
const char kFile[] = "dbs_ddref.cpp";

struct PendingNode {
  PendingNode* next;
  dbs_dd* dd;
};

// Shared by the whole process and nonzero while dbs_dict_resolve_references runs, so a dictionary
// lookup that leads back there does not recurse.
int resolve_nesting = 0;

// Returns a reference to the session's own field, so callers can assign a new head through it.
PendingNode*& pending_head(DbsSession* s) { return *reinterpret_cast<PendingNode**>(&s->pending_dds); }

// The table part of "table.column" (8 characters at most).
void table_of(const char* text, char* out) {
  // The out buffer needs 9 bytes. "orders.id" stops at the point with n = 6 and gives "orders";
  // text without a point is cut after 8 characters.
  size_t n = 0;
  while (text[n] && text[n] != '.' && n < 8) ++n;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool names_table(const char* text, const char* table) {
  char t[9];
  table_of(text, t);
  return std::strncmp(t, table, 8) == 0;
}

// Resolves one side of a link by its column name in dd.
int resolve_side(dbs_dd* dd, dbs_ref_side* side) {
  // Text without a point is taken whole as the column name.
  const char* point = std::strchr(side->text, '.');
  const char* name = point ? point + 1 : side->text;
  if (dbs_column* c = dbs_dict_find_column(dd, name)) {
    side->column = c;
    side->kind = 1;
    return 0;
  }
  if (dbs_combined* c = dbs_dict_find_combined(dd, name)) {
    // A combined column of one part is reduced to that plain column, so kind 2 implies that nparts
    // is not 1.
    if (c->nparts == 1) {
      side->column = c->parts[0];
      side->kind = 1;
    } else {
      side->combined = c;
      side->kind = 2;
    }
    return 0;
  }
  log_mesg(kFile, __LINE__, "Corrupt DD", 0, "Column %s not found for dd %s", name, dd->table_name);
  dbs_errno = DBS_E_BAD_DD;
  return -1;
}

// True as well for a dictionary without links.
bool all_linked(const dbs_dd* dd) {
  for (int i = 0; i < dd->nrefs_in; ++i)
    if (!dd->refs_in[i].other_dd) return false;
  for (int i = 0; i < dd->nrefs_out; ++i)
    if (!dd->refs_out[i].other_dd) return false;
  return true;
}

}  // namespace

// Returns 0 when added, 1 when already listed and -1 without memory. The list owns its nodes but
// not the dictionaries they point to.
int dbs_dict_pending_add(DbsSession* session, dbs_dd* dd) {
  for (PendingNode* n = pending_head(session); n; n = n->next)
    if (n->dd == dd) return 1;
  auto* node = static_cast<PendingNode*>(al_calloc(1, sizeof(PendingNode)));
  if (!node) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  node->dd = dd;
  node->next = pending_head(session);
  pending_head(session) = node;
  dd->ref_state |= DBS_REF_PENDING;
  return 0;
}

// Nodes hold bare pointers, so a dictionary must leave the lists of both active and free sessions
// before its memory goes away.
void dbs_dict_pending_remove(dbs_dd* dd) {
  if (!dbs_server) return;
  for (DbsSession* lists[2] = {dbs_server->sessions, dbs_server->free_sessions}; DbsSession* first : lists)
    for (DbsSession* s = first; s; s = first == dbs_server->sessions ? s->next : s->next_free)
      for (PendingNode** at = &pending_head(s); *at;) {
        if ((*at)->dd == dd) {
          PendingNode* gone = *at;
          *at = gone->next;
          al_free(gone);
        } else {
          at = &(*at)->next;
        }
      }
}

void dbs_dict_pending_free(DbsSession* session) {
  while (PendingNode* n = pending_head(session)) {
    pending_head(session) = n->next;
    al_free(n);
  }
}

// With kind still 3 the column is resolved but other_dd stays null, so a caller that wants the
// link closed must change kind first, as dbs_dict_mark_references does.
int dbs_dict_resolve_column(dbs_dd* dd, dbs_ref* link) {
  if (link->referencing.kind != 3) link->other_dd = dd;
  return resolve_side(dd, &link->referencing);
}

int dbs_dict_resolve_referenced(dbs_dd* dd, dbs_ref* link) {
  link->other_dd = dd;
  return resolve_side(dd, &link->referenced);
}

// Columns, combined columns and indexes must already be in dd, because the links are resolved
// against them here.
int dbs_dict_build_references(DbsSession* session, dbs_dd* dd, const DbsDdMessage* m) {
  dd->nrefs_in = static_cast<uint16_t>(m->refs_in.size());
  dd->nrefs_out = static_cast<uint16_t>(m->refs_out.size());
  // The extra element keeps the request above zero bytes when there are no references.
  dd->refs_in = static_cast<dbs_ref*>(dbs_dict_alloc(dd->pool, sizeof(dbs_ref) * (dd->nrefs_in + 1u)));
  dd->refs_out = static_cast<dbs_ref*>(dbs_dict_alloc(dd->pool, sizeof(dbs_ref) * (dd->nrefs_out + 1u)));
  if (!dd->refs_in || !dd->refs_out) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  for (size_t i = 0; i < m->refs_in.size(); ++i) {
    const DbsDdRefEntry& e = m->refs_in[i];
    dbs_ref* link = dd->refs_in + i;
    link->ref_flags = e.flags;
    // Two 3-bit fields, bits 2-4 and 5-7. Flags 0x24 give low 1 and high 1, so the link is marked
    // checked; 0x0C gives low 3, so it is not.
    const int low = (e.flags >> 2) & 7, high = (e.flags >> 5) & 7;
    if (!(high == 2 || high == 3 || low == 2 || low == 3)) link->ref_flags |= DBS_RF_CHECKED;
    link->referencing.kind = 3;
    std::snprintf(link->referencing.text, sizeof link->referencing.text, "%s", e.column);
    // An incoming link points at this table's index 1: its single head column, or the combined
    // column "_index1" when the key has several.
    const dbs_index* key = dbs_dict_index_by_number(dd, 1);
    if (!key) {
      log_mesg(kFile, __LINE__, "Corrupt DD", 0, "Index 1 not found table '%s'.", dd->table_name);
      dbs_errno = DBS_E_BAD_DD;
      return -1;
    }
    dbs_column* heads[DBS_MAX_KEY_COLUMNS + 1];
    if (dbs_dict_key_columns(heads, key->parts, key->nparts) == 1) {
      link->referenced.kind = 1;
      link->referenced.column = heads[0];
    } else {
      link->referenced.combined = dbs_dict_find_combined(dd, "_index1");
      link->referenced.kind = 2;
      if (!link->referenced.combined) {
        log_mesg(kFile, __LINE__, "Corrupt DD", 0, "Column %s not found for dd %s", "_index1", dd->table_name);
        dbs_errno = DBS_E_BAD_DD;
        return -1;
      }
    }
  }
  for (size_t i = 0; i < m->refs_out.size(); ++i) {
    const DbsDdRefEntry& e = m->refs_out[i];
    dbs_ref* link = dd->refs_out + i;
    link->referencing.kind = link->referenced.kind = 3;
    std::snprintf(link->referencing.text, sizeof link->referencing.text, "%s", e.column);
    std::snprintf(link->referenced.text, sizeof link->referenced.text, "%s", e.target);
    link->ref_flags = static_cast<uint16_t>(e.flags | DBS_RF_OUTGOING);
    // This table's own column: resolved at once (the link keeps no other_dd).
    if (resolve_side(dd, &link->referencing) != 0) return -1;
  }
  return dbs_dict_resolve_references(session, dd);
}

// A nested call returns 0 and leaves the links untouched.
int dbs_dict_resolve_references(DbsSession* session, dbs_dd* dd) {
  if (resolve_nesting > 0) return 0;
  ++resolve_nesting;
  bool pending = false;
  int result = 0;
  // Lists dd at most once per call. Without a session nothing is listed, but pending still keeps
  // dd from being marked done.
  auto wait = [&]() {
    if (!pending && session && dbs_dict_pending_add(session, dd) < 0) result = -1;
    pending = true;
  };
  for (int pass = 0; pass < 2 && result == 0; ++pass) {
    const bool incoming = pass == 0;
    dbs_ref* links = incoming ? dd->refs_in : dd->refs_out;
    const int n = incoming ? dd->nrefs_in : dd->nrefs_out;
    for (int i = 0; i < n && result == 0; ++i) {
      dbs_ref* link = links + i;
      if (link->other_dd) continue;
      char table[9];
      table_of(incoming ? link->referencing.text : link->referenced.text, table);
      // A table that is not found is a normal wait, so the error number from the failed lookup is
      // put back.
      const int32_t saved = dbs_errno;
      const int saved_immediate = dbs_immediate_dd_off;
      dbs_immediate_dd_off = 1;
      // A table that refers to itself uses dd directly, without a lookup.
      dbs_dd* other = std::strncmp(table, dd->table_name, 8) == 0 ? dd : dbs_dict_get_dd(session, table, dd->company);
      dbs_immediate_dd_off = saved_immediate;
      // Looked at again because the link may have been filled while the lookup ran.
      if (link->other_dd) continue;
      if (!other) {
        dbs_errno = saved;
        wait();
        continue;
      }
      if (incoming) {
        link->referencing.kind = 1;  // resolved against the other table below
        if (resolve_side(other, &link->referencing) != 0) {
          result = -1;
          break;
        }
        link->other_dd = other;
        if (other != dd && (other->ref_state & DBS_REF_PENDING) && !(link->ref_flags & DBS_RF_CHECKED)) {
          other->ref_state |= DBS_REF_REFERENCING;
          if (session && dbs_dict_pending_add(session, other) < 0) result = -1;
        }
      } else {
        if (dbs_dict_resolve_referenced(other, link) != 0) result = -1;
      }
    }
  }
  // Plain assignment, which also clears the pending and referencing bits.
  if (result == 0 && !pending) dd->ref_state = DBS_REF_DONE;
  --resolve_nesting;
  return result;
}

// Returns -1 at the first column that cannot be resolved, before the sweep, so the list then stays
// as it was.
int dbs_dict_mark_references(DbsSession* session, dbs_dd* dd) {
  if (!session) return 0;
  for (PendingNode* node = pending_head(session); node; node = node->next) {
    dbs_dd* p = node->dd;
    // The dictionary's own links are left to dbs_dict_resolve_references.
    if (p == dd) continue;
    for (int i = 0; i < p->nrefs_in; ++i) {
      dbs_ref* link = p->refs_in + i;
      if (link->other_dd || !names_table(link->referencing.text, dd->table_name)) continue;
      dd->ref_state |= (link->ref_flags & DBS_RF_CHECKED) ? DBS_REF_REFERENCING_KEY : DBS_REF_REFERENCING;
      // Moves kind off 3 so that the next call also sets other_dd.
      link->referencing.kind = 1;
      if (dbs_dict_resolve_column(dd, link) != 0) return -1;
    }
    for (int i = 0; i < p->nrefs_out; ++i) {
      dbs_ref* link = p->refs_out + i;
      if (link->other_dd || !names_table(link->referenced.text, dd->table_name)) continue;
      dd->ref_state |= DBS_REF_REFERENCED;
      if (dbs_dict_resolve_referenced(dd, link) != 0) return -1;
    }
  }
  // The sweep: dictionaries whose links are all known leave the list.
  for (PendingNode** at = &pending_head(session); *at;) {
    dbs_dd* p = (*at)->dd;
    // Checks the whole list, dd included, so entries completed elsewhere leave here too.
    if (all_linked(p)) {
      p->ref_state = DBS_REF_DONE;
      PendingNode* gone = *at;
      *at = gone->next;
      al_free(gone);
    } else {
      at = &(*at)->next;
    }
  }
  return 0;
}
