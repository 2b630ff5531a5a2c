/*
 * Searches the table's indexes for one without duplicates whose parts are each bound by a key
 * entry with range 0; missing input gives false.
 */
#include "db/servers/common/dbms_keys.h"

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"

bool dbms_unique_key_select(const dbs_dd* dd, const dbs_bind_list* keys) {
  if (!dd || !dd->indexes || !keys || keys->count <= 0 || !keys->entries) return false;
  const auto* e = static_cast<const dbs_in_bind*>(keys->entries);
  auto bound = [&](const dbs_column* column) {
    for (int i = 0; i < keys->count; ++i)
      if (e[i].column == column && e[i].range == 0) return true;
    return false;
  };
  for (int x = 0; x < dd->nindexes; ++x) {
    const dbs_index& ix = dd->indexes[x];
    // An index without parts must be skipped, or all would stay true with no column checked.
    if (ix.dupl || !(ix.status & 1) || ix.nparts == 0 || !ix.parts) continue;
    bool all = true;
    for (int p = 0; p < ix.nparts && all; ++p) all = ix.parts[p] && bound(ix.parts[p]);
    if (all) return true;
  }
  return false;
}
