// Referential integrity on the client: existence checks of referenced rows
// and the reference counters of referenced rows (row action 64 on a
// reference cursor), rule-4 checks and cascades on the referencing side,
// table operations, the reference errors 600-609, and the process switch
// that turns reference checking off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"

// Row actions of the hooks.
enum : int { KDB_REF_INSERT = 101, KDB_REF_DELETE = 102, KDB_REF_UPDATE = 103 };

// Reference mode word: check code (bits 0-1), update rule (2-4), delete
// rule (5-7), handled only with action flag 0x10000 (0x100), physical
// company of the referenced table (0x1000).
inline int ref_check_code(uint16_t mode) { return mode & 3; }
inline int ref_update_rule(uint16_t mode) { return (mode >> 2) & 7; }
inline int ref_delete_rule(uint16_t mode) { return (mode >> 5) & 7; }

// Writes a reference counter column's value or code, big-endian as the
// row holds it.
inline void kdb_put_counter(unsigned char* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

// The stored columns of a column: itself, or the parts of a combined one
// (an index column: its key's parts), in the order they are stored.
std::vector<const dd_column*> kdb_ref_parts(const dd_column* column);

// Moves the value of the referring column `from` of `row` into the
// referenced columns `to` of the parent's row `parent`, as the drivers
// move a key into the parent's row: part by part, as much as both parts
// hold, the rest of a longer text part blanks and of another part zeros.
// Columns whose numbers of parts differ have their bytes copied as far as
// both reach; -1 then, else 0.
int kdb_ref_move_value(const dd_column* from, const unsigned char* row, const dd_column* to, unsigned char* parent);

// A hook flag, never sent: the driver cascades the delete or key change
// into the referring rows itself (a kind-6 or kind-7 record), so the after
// hook keeps only the counters.
inline constexpr int32_t KDB_REF_DRIVER_CASCADES = 0x40000000;

// Around a row action of the client (insert: no previous row, the new row;
// update: the row as read, the new row; delete: no previous row, the row;
// after a delete the previous row is the deleted row as read). 0, or -1
// with kdb_errno and the cursor's reference error text.
int kdb_reference_before(kdb_int_cursor* cursor, const unsigned char* previous, const unsigned char* row, int action,
                         int32_t flags);
int kdb_reference_after(kdb_int_cursor* cursor, const unsigned char* previous, const unsigned char* row, int action,
                        int32_t flags);

// clear_table (5) and drop_table (6): 0 the drivers carry out the action
// (a table to drop is emptied first where its rows' references need it),
// 1 the action is done, -1.
int reference_for_table_oper(_kdb_session* session, kdb_int_cursor* cursor, int action, int32_t* flags);

// The last reference error text of a cursor ("" when none).
const char* kdb_get_ref_error(kdb_int_cursor* cursor);
// Reference handling off for one cursor (for the whole process:
// kdb_disable_references, kdb.h).
void disable_all_references(kdb_int_cursor* cursor);

// 1 when every part of the packed value is filled, 0 when one is empty, -1
// (215) for an unknown type.
int dbc_chk_key_filled(dd_column* const* parts, const unsigned char* value);
// Writes the empty value of each part; the end, or null (215).
unsigned char* nullify_key(dd_column* const* parts, unsigned char* buffer);
// How a key of the table covers the null-terminated column list: 1 unique
// key of exactly these columns, 2 such a key with duplicates, 3 leading part
// of a longer key, 4 only some leading columns match, 5 no key. 0 or -1.
int key_for_cols(const dd_table* table, dd_column* const* columns, int* kind, int* count, struct key_desc** key);

// Whether a delete (21) or an update (23) of the table's rows makes the
// referencing side slow: 1 when a referencing table whose rule for that
// action is 2, 3 or 4 (cascade, nullify, query) refers through a column
// that no key of its own covers (key_for_cols gives 5), else 0; -1 for
// another action or a table without dictionary.
int kdb_reference_duration(const char* table, int action);

// Formats and reports a reference error: text wrapped by code, kept in the
// cursor, set as the database layer message, kdb_errno set. Always -1.
int ref_error(kdb_int_cursor* cursor, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The statement refer_func runs on the referencing table (kind 1 check, 2
// cascade delete, 3 cascade update or nullify) for n referencing columns.
std::string refer_statement_text(const dd_table* referencing, dd_column* const* columns, int kind);

// One look at the referencing side of a reference: kind 1 looks for a row
// referring to old_key (605 when one exists), kind 2 deletes the rows
// referring to it, kind 3 sets their referencing columns to new_key (the
// empty value for a nullify). The result: -1, else the number of rows
// changed. The statement goes through the SQL engine's flat interface,
// which a program installs with kdb_set_refer_runner; without it
// refer_func fails with 215.
struct KdbReferCall {
  const dd_ref_from* reference;  // the referencing table's from-reference
  dd_table* referencing;
  int compnr;
  int kind;
  int32_t flags;
  kdb_trans* trans;
  const unsigned char* old_key;  // packed key 1 of the referenced row
  const unsigned char* new_key;  // packed new key 1 (kind 3), or null
};
using KdbReferRunner = int (*)(const KdbReferCall& call);
KdbReferRunner kdb_set_refer_runner(KdbReferRunner runner);
int refer_func(const KdbReferCall& call);

// Marks the reference a cascade runs through on the referencing table's
// cursor: that cursor's own checks and counters leave it out.
void kdb_ref_set_working(kdb_int_cursor* cursor, const dd_ref_from* reference);

// Closes the transaction's reference cursors (at the end of its session).
void kdb_release_ref_cursors(kdb_trans* trans);
// Frees a set's reference state.
void kdb_free_ref_state(struct KdbRefState* state);

// Cascades nest at most this deep (a cycle of references would not end).
inline constexpr int KDB_REF_MAX_DEPTH = 32;
