// DB2 SQL dialect pieces of generated statements: the LIKE pattern mapping
// (the query language's "." and ".*" become "_" and "%", with "\" as escape
// character), the type words of host-parameter casts, and the pieces the
// query layer asks of the DB2 dialect when it writes a statement (MOD,
// SUBSTR, casts, value types, array sizes).
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/servers/common/dbms_like.h"

namespace {

constexpr const char* kFile = "db2_dialect.cpp";

}  // namespace

int db2_map_like_expr(const char* src, char* dest, size_t dest_length) {
  db2::logf(DBS_LOG_DEBUG, "In db2_map_like_expr: src = '%s', dest = '%s'\n", src, "");
  if (dbms_map_like(src, dest, dest_length) != 0) return -1;
  db2::logf(DBS_LOG_DEBUG, "Out db2_map_like_expr: src = '%s', dest = '%.*s'\n", src,
            static_cast<int>(strnlen(dest, dest_length)), dest);
  return 0;
}

const char* db2_cast_type_word(int type) {
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT: return "SMALLINT";
    case DBS_T_LONG: return "INTEGER";
    case DBS_T_FLOAT: return "FLOAT";
    case DBS_T_DOUBLE: return "DOUBLE";
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING: return "CHAR";
    case DBS_T_DATE: return "DATE";
    case DBS_T_TIME: return "TIMESTAMP";
    default: return "";
  }
}

std::string db2_host_param_cast(int type, int dbms_length) {
  std::string text = std::string("CAST(? AS ") + db2_cast_type_word(type);
  const char* word = db2_cast_type_word(type);
  if (std::strcmp(word, "CHAR") == 0 && dbms_length > 1) text += '(' + std::to_string(dbms_length) + ')';
  return text + ") ";
}

// ---- pieces of generated statements (the query layer's dialect)

namespace {

int operand_error(const char* which, const char* oper) {
  db2::mesg("\nError in sub_expr operand%s: operator '%s'.", which, oper);
  db2::flush_message(kFile, __LINE__);
  return -1;
}

bool put(QdbSqlGen* gen, const char* text) { return qdb_put(gen, "%s", text); }

// MOD(a,b).
int db2_mod(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b) {
  if (!put(gen, "MOD(")) return -1;
  if (qdb_tree_gen_sql(gen, a) != 0) return gen->overflow ? -1 : operand_error("1", "MOD");
  if (!put(gen, ",")) return -1;
  if (qdb_tree_gen_sql(gen, b) != 0) return gen->overflow ? -1 : operand_error("2", "MOD");
  return put(gen, ")") ? 0 : -1;
}

// SUBSTR(string,position[,length]).
int db2_substr(QdbSqlGen* gen, qp_subexpr* s) {
  if (!s->operand2) {
    db2::set_errno(215);
    dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "Substring offset not set in operand.");
    return -1;
  }
  if (!put(gen, "SUBSTR(")) return -1;
  if (qdb_tree_gen_sql(gen, s->operand1) != 0) return gen->overflow ? -1 : operand_error("1", "SUBSTR");
  if (!put(gen, ",")) return -1;
  if (qdb_tree_gen_sql(gen, s->operand2) != 0) return gen->overflow ? -1 : operand_error("2[POS]", "SUBSTR");
  if (s->operand4) {
    if (!put(gen, ",")) return -1;
    if (qdb_tree_gen_sql(gen, s->operand4) != 0) return gen->overflow ? -1 : operand_error("2[SIZE]", "SUBSTR");
  }
  return put(gen, ")") ? 0 : -1;
}

// One part of a concatenation chain; `last` when nothing follows it. A
// fixed-length text column keeps its trailing blanks inside the result, as
// the engine's concatenation keeps them: PostgreSQL takes a char(n) value
// into || without them, so such a column is written RPAD(column, n). The
// blanks of the chain's last part are left to the DBMS: the engine's
// comparisons of texts do not see trailing blanks, and PostgreSQL compares
// the result as text, where they would count.
int concat_part(QdbSqlGen* gen, _qp_operand* o, bool last) {
  if (o && o->kind == QpSubexpr && !(o->flags & (QDB_OPND_WRAP | QDB_OPND_CAST))) {
    auto* s = static_cast<qp_subexpr*>(o->value.ptr);
    if (s && s->op == QP_CONCAT) {
      if (!put(gen, "(") || concat_part(gen, s->operand1, false) != 0 || !put(gen, " || ") ||
          concat_part(gen, s->operand2, last) != 0)
        return -1;
      return put(gen, ")") ? 0 : -1;
    }
  }
  const auto* c = o && o->kind == QpColumn ? static_cast<const qp_column*>(o->value.ptr) : nullptr;
  const dbs_column* column = c && !(c->code & QPC_FUNC_MASK) ? c->column : nullptr;
  if (last || !column || (column->type != DBS_T_STRING && column->type != DBS_T_TSTRING))
    return qdb_tree_gen_sql(gen, o);
  if (!put(gen, "RPAD(") || qdb_tree_gen_sql(gen, o) != 0) return -1;
  return qdb_put(gen, ",%d)", static_cast<int>(column->size)) ? 0 : -1;
}

int db2_concatenate(QdbSqlGen* gen, qp_subexpr* s) {
  if (!put(gen, "(")) return -1;
  if (concat_part(gen, s->operand1, false) != 0) return gen->overflow ? -1 : operand_error("1", "||");
  if (!put(gen, " || ")) return -1;
  if (concat_part(gen, s->operand2, true) != 0) return gen->overflow ? -1 : operand_error("2", "||");
  return put(gen, ")") ? 0 : -1;
}

// A parameter DB2 cannot type by its place: "CAST(? AS <type>) ", typed by
// its dictionary column or by the value's type.
int db2_host_cast(QdbSqlGen* gen, _qp_operand*) {
  const QdbBind* e = gen->bind - 1;  // the entry the marker stands for
  int type = e->word4, length = e->word5;
  if (e->column) {
    type = e->column->type;
    length = e->column->dbms_length > 0 ? e->column->dbms_length : e->column->size;
  }
  return qdb_put(gen, "%s", db2_host_param_cast(type, length).c_str()) ? 0 : -1;
}

// CAST(operand AS DOUBLE): the operand written without its cast flag.
int db2_real_cast(QdbSqlGen* gen, _qp_operand* operand, QdbOperandWriter write) {
  if (!put(gen, "CAST(") || write(gen, operand) != 0) return -1;
  return put(gen, " AS DOUBLE)") ? 0 : -1;
}

// The value types of binds and select items without a dictionary column:
// their dictionary type must have a DB2 form.
int db2_in_value_type(QdbBind* entry, _qp_operand*) {
  int16_t sql_type = 0, length = 0;
  return db2_column_sql_type(entry->word4, entry->word5, &sql_type, &length) == 0 ? 0 : -1;
}
int db2_out_value_type(dbs_out_bind* entry) {
  int16_t sql_type = 0, length = 0;
  return db2_column_sql_type(entry->type, entry->size, &sql_type, &length) == 0 ? 0 : -1;
}

}  // namespace

uint32_t db2_second_property_word() {
  return 0x2cu | (db2_settings.oj_help_opt_choose_index ? 0x40u : 0u);
}

void db2_fill_dialect(QdbDialect* d) {
  d->marker = "?";
  d->concat = "||";
  d->prop1 = 0xa0700 | ((db2_settings.init & DB2_INIT_MVS) ? 0x200000u : 0u);
  // outer joins in ANSI form (DB2 has no "(+)")
  d->prop2 = db2_second_property_word();
  // the table a constant outer join starts from (an outer join on a value)
  d->single_row_table_name = db2_single_row_table_name;
  d->host_cast = db2_host_cast;
  d->real_cast = db2_real_cast;
  d->mod = db2_mod;
  d->substr = db2_substr;
  d->concatenate = db2_concatenate;
  d->align = db2_type_align;
  d->in_value_type = db2_in_value_type;
  d->out_value_type = db2_out_value_type;
  d->indicator_width = static_cast<int32_t>(sizeof(db2cli::SQLLEN));
  d->array_fetch = (db2_settings.init & DB2_INIT_ARRAY_FETCH) != 0;
  d->array_insert = (db2_settings.init & DB2_INIT_ARRAY_INSERT) != 0;
  d->default_array_size = d->max_array_size = db2_settings.max_array_size > 0 ? db2_settings.max_array_size : 1;
}

void db2_set_dialect_slots(DbsServer* server) {
  QdbDialect d;
  db2_fill_dialect(&d);
  qdb_set_dialect(d);
  DbsSlots& slot = server->slot;
  auto any = [](auto f) { return reinterpret_cast<DbsAnySlot>(f); };
  slot.slots25_34[25 - 25] = any(db2_out_value_type);
  slot.slots25_34[27 - 25] = any(db2_mod);
  slot.slots25_34[28 - 25] = any(db2_substr);
  slot.slots25_34[31 - 25] = any(db2_host_cast);
  slot.slots25_34[32 - 25] = any(db2_real_cast);
}
