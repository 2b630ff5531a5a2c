// Rows of the table tools' statements through the client SQL engine's flat
// interface: while an SqlRow lives, the engine's variable lookup puts each
// result column named after a column of the table into the row buffer at
// that column's offset in its storage form, input variables take the
// values given in order, and the engine's errors are printed as
// "[%d] %s\n" on standard error. The callbacks the program had come back
// at its end.
#pragma once

#include <string>
#include <vector>

#include "db/lib/sql/Legacy/sql_flat.h"

struct dd_table;

// An input value of a statement: type 3 integer, 5 real, 6 text.
struct SqlInput {
  int type = 3;
  long integer = 0;
  double real = 0;
  std::string text;
};

// The output variable of a row count ("count(*):sqlrow_count"), when an
// SqlRow is given where to put it.
inline constexpr const char* kSqlRowCount = "sqlrow_count";

// A column's name as statements name it: a dictionary name
// "<table>.<column>" without its table, a name without a dot as it is.
const char* column_part(const char* name);

// Makes "[%d] %s\n" on standard error the engine's error report for the
// rest of the run: the statements the client runs for the program outside
// an SqlRow (its reads along an index, its reference checks) then report
// their error as the program's own statements do.
void sql_errors_to_stderr();

// While it lives, the engine's error reports are kept instead of printed:
// a statement whose failure may be an answer (a table the company does not
// have) says its error only when the caller finds it one, by say().
class SqlErrorHeld {
 public:
  SqlErrorHeld();
  ~SqlErrorHeld();
  SqlErrorHeld(const SqlErrorHeld&) = delete;
  SqlErrorHeld& operator=(const SqlErrorHeld&) = delete;
  // Prints the reports kept so far as the engine's error report does.
  void say();

 private:
  static void keep(int line, const char* text);
  SQLCallback old_;
  SqlErrorHeld* outer_;
  std::string kept_;
};

class SqlRow {
 public:
  SqlRow(const dd_table* table, unsigned char* row, std::vector<SqlInput> inputs = {}, long* count = nullptr);
  ~SqlRow();
  SqlRow(const SqlRow&) = delete;
  SqlRow& operator=(const SqlRow&) = delete;

 private:
  SQLCallback lookup_old_, store_old_, get_old_, error_old_;
};
