// memdbms: an in-memory DBMS layer for the driver framework's tests. It
// fills the operation slots, records every slot call in a journal file and
// fails chosen slots on request. Linked with the framework as memdrv.
//
// Configuration: the environment variable MEMDBMS, items separated by ',':
//   set=db2 | set=sqs        property set (default db2)
//   level=<n>                level word (default 1; 2 = audit mode)
//   sessions=<n>             maximum sessions (default 64)
//   journal=<path>           append one line per slot call
//   fail=<slot>[:<code>]     the slot fails (-1) with dbs_errno <code> (default 999)
//   usertype=<c>             user type of the permission checks (default: the
//                            user's settings; S passes every check)
//   ddfetch=<table>:<compnr> every table action first fetches that dictionary
//                            in the middle of its request (journal line
//                            "ddfetch <table> <DBMS name | none>")
//   sql=1                    SQL mode: the query-layer cursor slots 16-20 run
//                            the framework's statements (below)
//   sql=qdb                  query-layer mode: slots 16-20 open the query
//                            layer's cursors (below)
//   served=<path>            query-layer mode: the rows served per text, a
//                            line "<rows>\t<end code>\t<text>" each
//   agent=1                  SQL_MESSAGE requests run in the server-side SQL
//                            engine (below)
//   seed=<path>              the first rows of tables: a line per row, tab
//                            separated: table, company, <column>=<value>...
//                            (numbers in decimal, dates as day numbers, an
//                            array's elements separated by ","); a table is
//                            made with them when its dictionary arrives
//
// Row engine: tables are created by table action 4 and live until the
// driver detaches (an audit-level update, level bit 2, brings the before
// image followed by the after image); rows are ordered by the primary key,
// row actions 1-24
// walk the cursor's index, locked reads and writes meet another session's
// row lock with 107 (locks end with the transaction). An abort does not
// undo changes. Each index's order of the rows is kept until the table
// changes, and a cursor remembers its place in it, so that reading along an
// index costs a step, and positioning a binary search.
//
// Journal lines: "<slot name>" and, for session slots, " <session id>";
// exec_server adds " <code>", exec_session " <session id> <action>";
// cursor slots " <cursor id>", exec_row " <cursor id> <action>",
// exec_table " <cursor id> <action> <argument>", dict " <key> <DBMS name>".
// SQL mode adds "open_cursor <kind> <DBMS name> keys <n> outputs|values <n>
// array <n>" (and " lock" for a locking select, " increment" for
// increments), "exec_cursor <kind> <DBMS name> <mode>", and "fetch_cursor",
// "break_cursor", "close_cursor" with kind and DBMS name (kind: select,
// insert, update, delete).
//
// SQL mode runs the open records of kinds 1-4 on the row engine: a select
// of one table whose key binds must equal the row's columns (none: every
// row), in primary-key order, locking each fetched row when its options
// word has 2; an insert of the value binds (exec mode 1 defers the row into
// an array insert, 4 flushes the deferred rows with this one (as does a
// row sent at once: it goes after them), 8 flushes
// only; deferred rows are inserted under the ignore-duplicates rule that
// allowed their deferral, so a flush passes over their duplicates, while a
// duplicate row sent at once fails with 100); updates (an increment
// bind adds to a long column) and deletes of the rows whose key binds
// match, with the number of rows processed. A select plan with a query
// tree, joins, conditions or hints is refused with 215 and a log message.
// EXE_SYSTEM code 100 is the layer's own: it answers "memdbms".
//
// The layer uses the driver query layer (qdb_layer_init): its messages reach
// the driver's error log and a dictionary copied for another company number
// is completed by it. Index options: bit 0x1000 says the option carries an
// extra key size, bits 16-23 hold that size (dbms_idxopt queries 0 and 3).
//
// Query-layer mode (sql=qdb) is the DB2 set as the query layer sees a DBMS:
// marker "?" (the server record's second operator), "||", first property
// word 0xa0740 (state bits 0xa0700 at attach), second 0x6c, values on 4
// bytes for types 1-5, 7 and 12 (slot 34 and the dialect), the value types
// 1-12 (slot 25), indicators 4 bytes wide, and the index-option answers
// below. Every open of slot 16 goes to the query layer's open of its kind,
// which generates the text: journal "open_cursor <kind> <text>" (or
// "open_cursor <kind> failed <code>"); then "exec_cursor <text> <mode>",
// "fetch_cursor <text> row" for each row served and "fetch_cursor <text>
// <code>" at its end, "break_cursor <text>", "close_cursor <text>". Nothing
// is computed: a text is served the rows given for it (none by default),
// then its end code (110 unless given); an insert, update or delete reports
// its rows as rows processed. An iterative select runs as the query layer's
// family: the parent, then each step's child, opened through slot 16 and
// closed with the parent.
//
// With agent=1 the driver's network agent answers SQL_MESSAGE: its table
// leaves are the executor's in-memory fetch (taking over filters and
// joins, as a DBMS would) over the row engine's tables, the rows read
// again at every execution; a delete or update changes the rows it hits by
// primary key (a new key moves the row; 100 when another row has it).
// Integer, real, string and date columns are served; a table with an
// array or timestamp column is refused (215). Rows are read without locks.
#pragma once

#include <cstdint>

// Query-layer mode: the rows served to `text` (an exact generated text),
// and the code its fetch ends with after them; the table is emptied by
// memdbms_serve_clear and at every start of the layer.
void memdbms_serve(const char* text, int32_t rows, int32_t end = 110);
void memdbms_serve_clear();
