// Duplicate-key stores of a query's tables: the keys of the rows already
// delivered, so that OR and UNION evaluation returns a row once. A key is
// the company number (two big-endian bytes, per-company stores only) and
// the bytes of every column of the table's first index, followed, for a
// split OR list read in a statement of several tables, by the company and
// first index key of each other table of the statement and the company of
// each table its branches switch; at most 256 bytes in at most 32 parts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/lib/qp/query/qp_query_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace {
constexpr int kMaxKey = 256;
constexpr int kMaxParts = 32;

qp_dup_store* choose(qs_table* table) {
  if (!(table->tflags & 0x4000u)) return table->dup_stores;
  uint16_t company = static_cast<uint16_t>(table->dd.lcompnr);
  for (qp_dup_store* s = table->dup_stores; s; s = s->next)
    if (s->company == company) return s;
  for (qp_dup_store* s = table->dup_stores; s; s = s->next)
    if (s->company & 0x8000) {
      s->company = company;
      return s;
    }
  return table->dup_stores;
}

// The key of the table's current row in a buffer of the store's row size.
int build_key(const qp_dup_store* dup, qs_table* table, unsigned char* key, int row_length) {
  memset(key, 0, static_cast<size_t>(row_length));
  int at = 0;
  if (dup->kind & 4) {
    qp_put_be16(key, table->dd.lcompnr);
    at = 2;
  }
  for (int i = 0; i < dup->part_count; ++i) {
    const qp_dup_part& part = dup->parts[i];
    if (!part.address) {
      qp_error("No value for part %d of the duplicate key of %s", i + 1, table->name);
      return -1;
    }
    memcpy(key + at, part.address, static_cast<size_t>(part.length));
    at += part.length;
  }
  return 0;
}

// The bound plain column of the table named as a dictionary column: the
// query's columns were taken from the dictionary of the company it was
// planned in, the index from the company it reads now.
qp_column* bound_by_name(qs_table* table, const dbs_column* column) {
  for (qp_column* c = table->used_cols; c; c = c->next)
    if (c->bind && c->column && !(c->code & QPC_FUNC_MASK) && strcmp(c->column->name, column->name) == 0) return c;
  return nullptr;
}

// The parts of a table's first index key: the values bound for its
// columns (by value) or the bytes of its row; false without a first index.
bool add_key_parts(qs_table* table, bool by_value, std::vector<qp_dup_part>* parts) {
  const dbs_column* const* index = qp_first_index(table);
  if (!index || !index[0]) {
    qp_error("No first index for the duplicate check of %s", table->name);
    return false;
  }
  for (int i = 0; index[i]; ++i) {
    qp_dup_part part{};
    if (by_value) {
      qp_column* column = qp_column_get(table, nullptr, 0, index[i]);
      if (!column || !column->bind) column = bound_by_name(table, index[i]);
      part.address = column && column->bind ? column->bind->value : nullptr;
    } else {
      part.address = table->row ? table->row + index[i]->offset : nullptr;
    }
    part.length = static_cast<int16_t>(qp_dd_size(index[i]));
    parts->push_back(part);
  }
  return true;
}

// A table's current company as a key part (the bytes of its number as the
// table holds it: compared, never read back).
qp_dup_part company_part(const qs_table* table) {
  return {reinterpret_cast<const unsigned char*>(&table->dd.lcompnr), static_cast<int16_t>(sizeof table->dd.lcompnr)};
}

qp_dup_store* create(qs_table* table) {
  bool per_company = (table->tflags & 0x4000u) != 0;
  bool by_value = qp_current_query && (qp_current_query->query_flags & 0x04);
  // statements of a split OR list may read the table in several companies:
  // the same key in two companies is two rows
  bool company_in_key = per_company || (by_value && table->n_or_srch >= 2);
  std::vector<qp_dup_part> list;
  if (!add_key_parts(table, by_value, &list)) return nullptr;
  // a row of a statement of several tables is the pair of rows, each of
  // its company; a table read later in the company a branch switched it
  // to meets other rows than in another company
  for (qs_table** t = table->dup_joined; t && *t; ++t) {
    list.push_back(company_part(*t));
    if (!add_key_parts(*t, by_value, &list)) return nullptr;
  }
  for (qs_table** t = table->dup_switched; t && *t; ++t) list.push_back(company_part(*t));
  const int parts = static_cast<int>(list.size());
  int bytes = company_in_key ? 2 : 0;
  for (const qp_dup_part& part : list) bytes += part.length;
  if (parts > kMaxParts || bytes > kMaxKey + (company_in_key ? 2 : 0)) {
    qp_error("The first index of %s%s (%d parts, %d bytes) passes the duplicate key limit of %d parts and %d bytes",
             table->name, table->dup_joined || table->dup_switched ? " with the tables of its OR branches" : "", parts,
             bytes, kMaxParts, kMaxKey);
    return nullptr;
  }
  auto* dup = static_cast<qp_dup_store*>(qp_alloc(sizeof(qp_dup_store)));
  auto* part_array = static_cast<qp_dup_part*>(qp_alloc(static_cast<int32_t>(sizeof(qp_dup_part)) * parts));
  if (!dup || !part_array) {
    qp_error("Out of memory for the duplicate check of %s", table->name);
    return nullptr;
  }
  std::copy(list.begin(), list.end(), part_array);
  // the key as 4-byte columns: stored and compared byte for byte
  int columns = (bytes + 3) / 4;
  std::vector<RdsColumn> layout(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i)
    layout[static_cast<size_t>(i)] = RdsColumn{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, static_cast<int16_t>(4 * i), 1};
  dup->store = qp_rds_open(columns * 4, columns * 4, columns, layout.data(), qp_pool(), RDS_ROWS | RDS_SORTED);
  if (!dup->store) return nullptr;
  dup->parts = part_array;
  dup->part_count = static_cast<uint8_t>(parts);
  dup->kind = static_cast<uint8_t>((by_value ? 2 : 1) | (company_in_key ? 4 : 0));
  dup->company = static_cast<uint16_t>(per_company ? table->dd.lcompnr : 0);
  dup->next = table->dup_stores;
  table->dup_stores = dup;
  return dup;
}
}  // namespace

int qp_dup_seen(qs_table* table) {
  if (!(table->tflags & 0x20u)) return 0;
  qp_dup_store* dup = choose(table);
  if (!dup && !(dup = create(table))) return -1;
  unsigned char key[kMaxKey + 8];
  int length = rds_row_length(dup->store);
  if (build_key(dup, table, key, length) != 0) return -1;
  return qp_rds_contains_row(dup->store, key);
}

int qp_dup_record(qs_table* table) {
  qp_dup_store* dup = choose(table);
  if (!dup) {
    qp_exception(__FILE__, __LINE__, "no duplicate store for %s company %d", table->name, table->dd.lcompnr);
    return -1;
  }
  unsigned char key[kMaxKey + 8];
  if (build_key(dup, table, key, rds_row_length(dup->store)) != 0) return -1;
  if (qp_rds_put_unique(dup->store, key) != 0) {
    qp_exception(__FILE__, __LINE__, "duplicate key of %s not recorded", table->name);
    return -1;
  }
  return 0;
}

void qp_dup_reset(qs_table* table) {
  for (qp_dup_store* s = table->dup_stores; s; s = s->next) {
    rds_reset(s->store, 1);
    if (s->kind & 4) s->company = 0xFFFF;
  }
}
