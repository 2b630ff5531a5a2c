// SQL Server pieces of generated query texts: pushable conditions, the
// hint record of a select, MOD, SUBSTR and real-division forms, LIKE
// patterns, index names, a table's options and the query layer's dialect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct _qp_operand;
struct qp_subexpr;
struct qp_db_plan;
struct dbs_dd;
struct QdbSqlGen;
struct QdbDialect;
struct QdbDbmsHints;
using QdbOperandWriter = int (*)(QdbSqlGen* gen, _qp_operand* operand);

// Slot 21: 0 when SQL Server evaluates the condition, 1 when the query
// processor must, 2 for operator 26; negative on an error.
int msql_check_condition(int32_t oper, _qp_operand* left, _qp_operand* right);

// "a% b", "substring(s,p,n) " (n 8000 when the node has no size),
// "CAST(b AS FLOAT)".
int msql_gen_mod(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b);
int msql_gen_substr(QdbSqlGen* gen, qp_subexpr* node);
int msql_gen_real_cast(QdbSqlGen* gen, _qp_operand* operand, QdbOperandWriter write);

// A LIKE pattern in SQL Server's form, padded to `length` bytes; 0 or -1.
int msql_map_like(const char* pattern, char* dest, size_t length);
// Whether the pattern can be mapped (length 0 or less: its string length).
int msql_like_pattern(const char* pattern, int length);

// "I<table>_<number>a" ("d" with MSQL_INDEX_DESCENDING) of the table's DBMS
// name after its owner; none (215, "Table name format <owner>.<table>")
// for a name without a ".".
inline constexpr int32_t MSQL_INDEX_DESCENDING = 0x400;
const char* msql_index_name(const dbs_dd* dd, int number, int32_t flags);

// A table's options from its storage text.
struct MsqlTableOptions {
  int32_t row_goal = 0;
  bool index_creation = true;
  bool index_hints = true;
  int32_t clustered_index = 1;
};
MsqlTableOptions msql_parse_table_options(const char* text);
// The options of the table's storage text (object "T").
MsqlTableOptions msql_table_options(const dbs_dd* dd);

// Working bits of a select's hints.
enum : int32_t { MSQL_HINT_UPDLOCK = 0x1, MSQL_HINT_INDEX = 0x2, MSQL_HINT_FIRST_ROW = 0x4, MSQL_HINT_FORCE_ORDER = 0x20 };
struct MsqlHintTable {
  int32_t number = 0;             // the table's number in the query
  const dbs_dd* dd = nullptr;
  MsqlTableOptions options;
  std::vector<int> indexes;       // the index attribute's indexes of this table
};
// What the hint record of a select is made of: the working bits, the
// tables in the query's order and the index the hint names.
struct MsqlHintRequest {
  int32_t pool = 0;
  int32_t bits = MSQL_HINT_FIRST_ROW;
  bool index_hint = false;        // an index hint applies
  bool named_indexes = false;     // the index attribute names the indexes
  const dbs_dd* key_dd = nullptr; // the table of the key's index
  int key_index = 0;
  bool key_descending = false;
  std::vector<MsqlHintTable> tables;
};
// The hint record (from the pool): trailing OPTION text, join word and the
// per-table texts, each at most 120 bytes. 0, or -1 (501).
int msql_hint_record(const MsqlHintRequest& request, QdbDbmsHints** out);
// The hint record of a select (kind 1) into the plan; other kinds get none.
int msql_setup_hints(qp_db_plan* plan, int kind);

// The single-row table of constant outer joins.
const char* msql_dual_table_text();
// The query layer's dialect of this layer (at start and at each attach).
void msql_fill_dialect(QdbDialect* dialect);
