// The row arrays of the unixODBC stand-ins (platform/db2cli,
// platform/msqlodbc): a caller's bound columns fetched in blocks through
// ODBC row arrays and handed out a column at a time, integers checked
// against the caller's width, reals read from their text; and parameter
// arrays loaded into ODBC arrays and run as multi-row statements, a block
// that fails on a row's data done again in halves so that each failing row
// is found and every other one goes in.
//
// This header sees unixODBC: a stand-in's sources include it after their
// own interface header (whose names unixODBC's macros would replace).
#pragma once

#include "platform/odbcbridge/odbcbridge.h"

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

namespace odbcbridge {

struct PgReads;

// How character columns reach the caller's buffer.
enum class TextForm {
  Exact,       // the value's bytes, no terminating zero; cut to the buffer's length
  Terminated,  // ODBC's: written by the driver straight into the caller's buffer
};

// One bound column or parameter as the caller gave it, and the ODBC array
// that carries it.
struct Binding {
  bool bound = false;
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN precision = 0;
  SQLSMALLINT scale = 0;
  char* value = nullptr;
  SQLLEN value_max = 0;
  SQLLEN* indicator = nullptr;
  // what is bound to the ODBC driver: one element per row of the array
  SQLSMALLINT odbc_c_type = 0;
  SQLLEN odbc_width = 0;
  // the driver writes into the caller's own buffer (and indicator, when
  // given): nothing to hand out
  bool direct = false;
  // a real column of a floating type comes as its text, read here: the ODBC
  // driver's own conversion of a real costs several times more
  bool float_text = false;
  std::vector<char> buffer;
  std::vector<SQLLEN> odbc_ind;
};

// The width of one element of a fixed-size C type; 0 for a type of the
// caller's buffer length (texts, bytes) or an unknown one.
SQLLEN c_width(SQLSMALLINT c_type);
bool known_c_type(SQLSMALLINT c_type);
bool is_integer(SQLSMALLINT c_type);
// The distance of two elements of the caller's array (bound by column).
SQLLEN stride(const Binding& b);

// The ODBC element of a parameter, of a column.
void plan_param(Binding& b);
void plan_column(Binding& b, TextForm form);

// ---- parameter arrays

// Copies rows [0, rows) of every bound parameter into its ODBC array. A
// text given as SQL_NTS ends at its first zero byte; one given with its
// length too when `text_ends_at_zero` (DB2's rule).
void load_params(std::vector<Binding>& params, SQLULEN rows, bool text_ends_at_zero);

// A multi-row statement of one prepared insert: an ODBC statement
// prepared with the text of `rows` rows.
struct MultiRow {
  SQLULEN rows = 0;    // 0: the form of any number of rows, one array a parameter
  std::string source;  // the one-row text it was made from
  SQLHSTMT odbc = nullptr;
  bool refused = false;  // the data source refused the form's text: the rows go as VALUES
  // of the form of any number of rows: the parameters' SQL types as the
  // data source describes them in the one-row text `described_for`
  std::string described_for;
  std::vector<SQLSMALLINT> described;
  // of the form of any number of rows through PostgreSQL's driver: the
  // name it is prepared by on the server, `odbc` running "EXECUTE name(?,
  // ...)" with its arrays in the text
  std::string server_name;
};
// Frees the forms' statements; those prepared on the server by name are
// dropped at the next such prepare on the connection of `reads` (none: the
// connection is gone).
void free_multi_rows(std::vector<MultiRow>& forms, PgReads* reads = nullptr);

// The text of an INSERT ... VALUES (...) for `rows` rows: the parenthesised
// list after its last VALUES written `rows` times; empty when the text is
// not of that form (the list must close the text).
std::string multi_row_text(const std::string& text, SQLULEN rows);

// The text of a prepared INSERT ... VALUES (?, ..., ?) whose values are its
// markers alone, of parameters whose types are written as array elements
// (each only where its declared SQL type is of the array's kind: a text a
// character type, an integer a number or a text, a date a date; a double a
// DOUBLE or FLOAT, a time stamp a time stamp, either only where the data
// source describes its parameter (`described`, by parameter) as a column
// of its own type),
// as one statement of any number of rows: "INSERT INTO t (a, b) SELECT
// unnest(CAST(? AS int4[])), unnest(CAST(? AS text[]))", each parameter an
// array of its rows. Empty when the text or a type is not of that form.
std::string unnest_text(const std::string& text, const std::vector<Binding>& params,
                        const std::vector<SQLSMALLINT>& described = {});

// The array of rows [first, first + rows) of a loaded parameter in
// PostgreSQL's array form ("{1,NULL,3}", texts quoted) into *out; false
// when a value cannot be an element (a text with a zero byte).
bool array_literal(const Binding& b, SQLULEN first, SQLULEN rows, std::string* out);

// A parameter row that failed on its data, with its first record.
struct RowFailure {
  SQLULEN row;
  Diag diag;
};

// A parameter array's execution on one ODBC statement, and what the
// stand-in decides in it.
struct ParamArray {
  ParamArray(SQLHSTMT o, SQLHDBC d, std::vector<Binding>& p, std::vector<MultiRow>& f, const std::string& t)
      : odbc(o), dbc(d), params(&p), forms(&f), text(&t) {}
  SQLHSTMT odbc;                  // prepared with the one-row text (or run direct)
  SQLHDBC dbc;                    // for the multi-row statements
  std::vector<Binding>* params;
  std::vector<MultiRow>* forms;   // kept between executions (at most two)
  const std::string* text;        // the prepared one-row text
  SQLULEN timeout = 0;                     // the query timeout of the multi-row statements
  // the stand-in's records of a failed call on an ODBC handle
  std::function<std::vector<Diag>(SQLSMALLINT type, SQLHANDLE handle)> diags;
  // whether a failure belongs to its row (the others may go in) or ends the array
  std::function<bool(const Diag&)> row_error;
  // the multi-row text of rows [first, first + rows); empty: those rows go one by one
  std::function<std::string(SQLULEN first, SQLULEN rows)> block_text;
  // the record of a parameter the driver refuses to bind (none: the driver's records)
  Diag bind_failed;
  // told of an execution of rows [first, first + rows) that succeeded with
  // information, on the ODBC statement that ran them (none: it is not kept)
  std::function<void(SQLHSTMT, SQLULEN first, SQLULEN rows)> on_info;
  // where a failure that is no row's ended the array: rows [first, first +
  // rows) went with it, no row after them ran (none: not asked)
  struct Stop {
    bool stopped = false;
    SQLULEN first = 0, rows = 0;
  };
  Stop* stop = nullptr;
  // the data source takes a block of rows as one array a parameter
  // (unnest_text); where it refuses the text, the rows go as VALUES
  bool arrays = false;
  // the settings of PostgreSQL's driver on the connection (none: another
  // driver): a block as one array a parameter runs a statement prepared on
  // the server by name, its arrays written into the text of its EXECUTE,
  // so that the driver sends the statement's savepoint in the same
  // exchange instead of alone before it, and the server plans it once
  PgReads* reads = nullptr;
};

// Parameters of one multi-row insert: PostgreSQL takes up to 65,535, but
// PostgreSQL's ODBC driver loses its way on a long parameter description
// (4 bytes a parameter: "lost synchronization with server" with 8,000,
// none with 4,000); blocks of at most 2,000 stay well below.
inline constexpr size_t kMaxStatementParams = 2000;

// One ODBC execution of `rows` parameter rows from `first` (the text
// `direct` sent, else the prepared one); the records of a failure are
// returned, not posted. The count adds up every row's result.
bool run_rows(const ParamArray& a, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* count,
              std::vector<Diag>* diags);

// Runs rows [first, first + rows): the whole range at once, and on a row
// error both halves again, so that the failing rows are found and every
// other row is done (a failed execution leaves nothing behind). False,
// with the records in *fatal, at a failure that is no row's.
bool run_range(const ParamArray& a, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* done,
               std::vector<RowFailure>* failures, std::vector<Diag>* fatal);

// Runs rows [first, first + rows) of the prepared insert as the one
// multi-row statement `text`: every row goes in, or the statement fails
// with its records in *diags and leaves nothing.
bool run_multi_row(const ParamArray& a, const std::string& text, SQLULEN first, SQLULEN rows, SQLLEN* count,
                   std::vector<Diag>* diags);

// Runs rows [first, first + rows) of the prepared insert as one statement:
// as one array a parameter where `a.arrays` asks for it and the data
// source takes the unnest form, else as the multi-row VALUES `text`. Every
// row goes in, or the statement fails with its records in *diags and
// leaves nothing.
bool run_one_statement(const ParamArray& a, const std::string& text, SQLULEN first, SQLULEN rows, SQLLEN* count,
                       std::vector<Diag>* diags);

// Runs rows [first, first + rows) of the prepared text in blocks of up to
// kMaxStatementParams parameters, each as one multi-row statement where
// block_text gives one (its unnest form where `arrays` allows it); a block
// that fails on a row's data goes again through run_range, so each row
// keeps its own failure as row by row gives.
bool run_blocks(const ParamArray& a, SQLULEN first, SQLULEN rows, SQLLEN* done, std::vector<RowFailure>* failures,
                std::vector<Diag>* fatal);

// ---- column arrays

// Binds the caller's columns to ODBC row arrays of `rowset` rows (by
// column), the rows fetched counted into *fetched, each row's status into
// *status.
bool bind_columns(SQLHSTMT odbc, std::vector<Binding>& cols, SQLULEN rowset, SQLULEN* fetched,
                  std::vector<SQLUSMALLINT>* status);

// The way each real buffer of the caller comes from the result now open
// on PostgreSQL: a float4 or float8 column as its text, any other (a
// decimal, an integer) converted by the ODBC driver. True when a way
// changed: the columns are to be bound again.
bool choose_real_forms(SQLHSTMT odbc, std::vector<Binding>& cols, TextForm form);

// A real's text as the ODBC driver reads it (the shortest text that reads
// back as the same number, "Infinity", "-Infinity", "NaN"), never read past
// its element of `len` bytes.
double real_of_text(const char* text, SQLLEN len);

// A fetched value that cannot be handed out.
struct BadValue {
  enum Kind { None, NullWithoutIndicator, Overflow, CutReal } kind = None;
  SQLULEN row = 0;    // counted from the first row looked at
  size_t column = 0;  // index 0 = column 1
  int64_t value = 0;  // the integer of an overflow
  int width = 0;      // the caller's width of an overflow
};

// The first of `count` fetched rows from row `src` that cannot be handed
// out (a null without an indicator, an integer too large for its buffer, a
// real whose text came cut), the first such column of it; kind None when
// every row can.
BadValue first_bad_row(const std::vector<Binding>& cols, SQLULEN src, SQLULEN count);

// Copies `count` fetched rows from row `src` into the caller's buffers from
// element `dst`, a column at a time (first_bad_row passed them), texts and
// bytes unterminated; *truncated is set when one was cut to its buffer.
// Columns the driver writes itself (direct) are passed over.
void deliver(std::vector<Binding>& cols, SQLULEN src, SQLULEN dst, SQLULEN count, bool* truncated);

}  // namespace odbcbridge
