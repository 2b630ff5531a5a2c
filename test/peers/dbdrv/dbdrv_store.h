// The fake driver's tables in SQLite: one database per driver ($DBDRV_DB, a
// file name, "%n" standing for the driver's name, or ":memory:"), a table "<table><ccc>" (table name and
// three-digit company) per table and company with a column per stored
// dictionary column (the added columns _dlock and _compnr left out), the
// primary key over the parts of key 1. Integers (1, 2 and 4 bytes) are
// INTEGER, single texts TEXT without trailing blanks, reals and arrays
// BLOB of their row bytes (integers high byte first, reals IEEE low byte
// first, texts blank-padded).
//
// The table "dbdrv_columns" lists the columns of every table whose
// dictionary a driver has (rows of driver, table, position, name, kind,
// size, count, kept, key part: 0, or the place in key 1 from 1), so that
// the statement-wire peer reads and changes the same tables.
//
// The reference work of the changes (dbdrv_refs.cpp) follows the mode
// words of the dictionaries' references, in the record's company: a
// complex delete (kind 6) first deletes (rule 2) or empties (rule 3) the
// referring rows, depth first, each with the same checks; a complex update
// (kind 7) that changes key 1 gives the referring rows the new key (rule 2)
// or empties them (rule 3, which also lowers the row's delete counter by
// the emptied rows that counted in it). A row the cascade reaches through
// a reference keeps that reference out of its own counter work. Cascades
// nest at most 32 deep (215); a referring row locked by another session
// stops the change (107). A record with such work applies whole or not at
// all (a savepoint each).
//
// Changes of a session are kept until its commit or abort. The changes of
// the session that sent the last ones stay applied in an open SQLite
// transaction (its commit is SQLite's); another session's access rolls
// them back first, and they are applied again when their session reads
// (inside a savepoint), changes or commits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dbdrv {

struct StoreColumn {
  std::string name;
  int size;    // bytes in the row (all elements)
  int offset;  // in the row
  int kind;    // 1 byte, 2 short, 3 long, 4 float, 5 double, 6/7 text
  int count;   // elements
  bool kept;   // stored in the database (not _dlock or _compnr)
};

// A reference between two tables, as the dictionary request names it:
// incoming (another table's column refers to this table's key 1) or
// outgoing (a column of this table refers to another table's column).
// Mode word: bits 0-1 check (3: not handled by the driver), bits 2-4 the
// update rule, bits 5-7 the delete rule (1 counted, 2 cascade, 3 nullify,
// 4 refused while referring rows exist), 0x100 handled only when the
// action's flags carry 0x10000.
struct StoreRef {
  std::string table;   // the other table
  std::string column;  // incoming: the referring column (of the other table); outgoing: this table's
  std::string target;  // outgoing: the referenced column of the other table
  int mode;
};

struct StoreTable {
  std::vector<StoreColumn> columns;  // in the order of the update records
  std::vector<int> key;              // positions of key 1's parts in columns
  std::vector<size_t> starts;        // each column's bytes in a record (set by define)
  // Combined columns: name -> positions of their parts in columns.
  std::map<std::string, std::vector<int>> combined;
  std::vector<StoreRef> in, out;
  int refflags = 0;  // 1 a referring table counts updates, 2 one counts deletes
};

// One change record: table, company and the packed record (12 header bytes:
// sequence, kind, flags; then every column's bytes in column order).
struct StoreRecord {
  std::string table;
  int compnr;
  std::string packed;
};

struct StoreError {
  int32_t code = 0;  // 100 duplicate, 111 missing, 201 changed after delayed lock
  std::string table;
  int compnr = 0;
  int32_t sequence = 0;
  std::string text;  // the reference's message (606), else empty
};

class Store {
 public:
  ~Store();
  // Opens $DBDRV_DB ("%n" in it stands for the driver's name, so that
  // drivers of one table keep apart); false (no storage) when it is not set.
  bool open(const std::string& driver);
  bool active() const { return db_ != nullptr; }
  // The database's file name, as opened.
  const std::string& path() const { return path_; }
  void define(const std::string& table, const StoreTable& def);
  bool known(const std::string& table) const { return tables_.count(table) != 0; }
  // The tables that the references of these (followed from table to
  // table) reach and whose dictionaries are not here, each named once per
  // driver: the driver asks the client for them before it applies changes.
  std::vector<std::string> missing_related(const std::vector<std::string>& tables);
  // Checks a session's new records against the database and its earlier
  // ones; keeps those that apply. The first failing record (not accepted
  // by its flags) stops the check: its error comes back in `error`.
  void take(int32_t session, std::vector<StoreRecord> records, StoreError* error);
  bool pending(int32_t session) const;
  // 0, or an error code.
  int32_t commit(int32_t session);
  void abort(int32_t session);
  // The row for a packed key of table 1's parts: false when there is none.
  bool read(int32_t session, const std::string& table, int compnr, const std::string& key, std::string* row);
  // The value of a 4-byte column named "...<suffix>" in a row that read
  // gave (0 when the table has none).
  int32_t counter_value(const std::string& table, const std::string& row, const char* suffix) const;
  // Row locks between sessions: 107 when another session holds the row.
  int32_t lock(int32_t session, const std::string& table, int compnr, const std::string& key);
  int32_t table_action(int32_t session, const std::string& table, int compnr, int code, int32_t* argument);
  // Ends the open SQLite transaction of the applied session's changes
  // (they are kept and applied again when needed), so that another
  // connection to the database may write.
  void release() { unapply(); }
  // Every table as text lines "<sqltable> <column>=<value> ...".
  std::string dump();

 private:
  bool ensure(const std::string& table, int compnr);
  int32_t apply(const StoreRecord& r, std::string* old_image);
  // The reference work of the row changes (dbdrv_refs.cpp). Rows are
  // packed as the records are (12 header bytes, then every column);
  // `through` is the referring column a cascade came through, whose
  // parent's counters are the cascade's business.
  struct Change {
    int compnr;     // every table of a change is in the record's company
    int depth = 0;  // nesting of cascades
  };
  int32_t remove_row(Change& c, const std::string& table, const std::string& row, int32_t flags, bool cascade,
                     const std::string* through);
  int32_t change_row(Change& c, const std::string& table, const std::string& before, const std::string& after,
                     int32_t flags, int cascade, const std::string* through);
  int32_t insert_refs(Change& c, const std::string& table, const std::string& row, int32_t flags);
  int32_t parents(Change& c, const std::string& table, const std::string* removed, const std::string* added,
                  int32_t flags, const std::string* through);
  int32_t runtime_check(Change& c, const std::string& table, const std::string& row, const std::string* after,
                        int32_t flags);
  int32_t cascade(Change& c, const std::string& table, const std::string& row, const std::string* after,
                  int32_t flags);
  int32_t referring(Change& c, const std::string& parent, const StoreRef& ref, const std::string& row,
                    std::vector<std::string>* keys, std::string* child_table);
  int32_t add_counters(Change& c, const std::string& table, const std::string& key, int32_t delta_d,
                       int32_t delta_u, bool must_exist);
  int32_t plain_delete(Change& c, const std::string& table, const std::string& key);
  int32_t plain_update(Change& c, const std::string& table, const std::string& key, const std::string& after);
  bool table_exists(const std::string& table, int compnr);
  // The table of a row, its key and the row the database holds: 0, 111 (no
  // such row) or 215 (no dictionary).
  int32_t database_row(Change& c, const std::string& table, const std::string& row, const StoreTable** t,
                       std::string* key, std::string* stored);
  // A table cleared (9) or dropped (10) by one record: every row deleted
  // as a complex delete; the rows that count in each other go first.
  int32_t clear_rows(Change& c, const std::string& table, int32_t flags);
  bool exec(const char* sql);
  // Prepared statements kept by a key of kind and table (reset after use).
  sqlite3_stmt* statement(const std::string& key, const std::function<std::string()>& sql);
  void forget_statements();
  bool make_applied(int32_t session);
  void unapply();
  // "<table><ccc>", plain and quoted, kept per table and company.
  struct Names {
    std::string plain, quoted;
  };
  const Names& names(const std::string& table, int compnr);
  const std::string& sql_name(const std::string& table, int compnr) { return names(table, compnr).plain; }
  bool select_row(const std::string& table, int compnr, const std::string& key_packed, std::string* packed);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string driver_;
  std::map<std::string, StoreTable> tables_;
  std::set<std::string> created_;
  std::map<std::pair<std::string, int>, Names> names_;
  std::map<int32_t, std::vector<StoreRecord>> pending_;
  std::map<std::string, int32_t> locks_;  // table/company/key -> session
  std::set<std::string> asked_;           // tables whose dictionaries were asked for
  int32_t session_ = -1;                  // the session whose records apply
  std::string error_text_;                // the message of the last failing reference
  std::string clearing_;                  // the table a clear record empties
  std::map<std::string, sqlite3_stmt*> statements_;
  int32_t applied_ = -1;  // the session whose changes are applied, uncommitted
};

}  // namespace dbdrv
