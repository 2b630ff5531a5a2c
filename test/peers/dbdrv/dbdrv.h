// The fake database driver: answers the requests of the client's protocol
// (type byte and big-endian fields), writes each request and reply as hex
// fields to the transcript ($DBDRV_TRANSCRIPT, one line each: "-> ..." and
// "<- ..."), the dictionaries it receives as text ($DBDRV_DD), the roles of
// PERMISSION as text ($DBDRV_PERM: "role <name>", "  <object> <bits> [if
// <condition>]", "  --" after each key group, "end" after the list), the
// buffered updates of EXE_UPDATE decoded with the columns of the
// dictionaries received ($DBDRV_UPDATES, dbdrv_codec.h), and injects
// the replies of a script ($DBDRV_SCRIPT), each line used once:
// <type> may be written <type>.<n>: the nth request of that type since the
// driver started (else the next one). The return value of a table request
// may go by its action: "4:<action>[.<n>] ret <n>" answers the next (or the
// nth) table request of that action (the low byte of its action field: 1
// create index, 2 drop index, 4 create, 6 drop, 7 lock, ...), counted in
// the driver process that serves it (a request that comes again after the
// dictionaries it asked for counts once).
//   <type> ret <n>        the return value of the next reply of that type
//   0 proto <n>           the SQL protocol of the next ATT_SERVER reply
//   <type> dd <t>[,<t>]   reply 513 asking for these tables (company 0); the
//                         driver then takes DD_INFO_TABLE requests and the
//                         same request again
//   <type> raw <hex>      these bytes instead of the next reply
//   <type> hangup         ends the driver at the next request of that type
//   <type> cut <hex>      sends these bytes as the next reply, then ends
//   4 arg <n>             the argument of the next EXE_TBL_CNTR reply
//   @<driver> <line>      the line only for the driver of that name (the
//                         name of its environment message, EXE_SYSTEM 6)
// SQL_MESSAGE goes to a pluggable handler (default: the packet echoed; the
// statement-wire peer when $DBDRV_SQLWIRE names its script, dbdrv_sqlwire.h).
//
// With $DBDRV_DB set (a file name, "%n" in it the driver's name, or
// ":memory:") the driver keeps its
// tables in SQLite (dbdrv_store.h): it asks for the dictionary of a table
// it does not know (513 to EXE_TBL_CNTR, EXE_ROW_CNTR and EXE_UPDATE),
// checks a session's change records at EXE_UPDATE (520 with the first
// failing record: 100, 111 or 201), applies them at commit and drops them
// at abort, reads rows by key (EXE_ROW_CNTR; argument 1 locks the row, 107
// to another session until the holder's commit or abort), runs the table
// actions (clear, drop, nr_rows), answers trans_not_active with 203 while
// changes are kept and 213 otherwise, and at DET_SERVER appends its tables
// to $DBDRV_DUMP. Without $DBDRV_DB it keeps no rows: a commit of a session
// that sent row changes since its last commit or abort is refused with 402
// (a scripted "5 ret" answers instead), the reason on standard error. It
// keeps the references of the dictionaries it receives
// and does the driver's reference work on the change records
// (dbdrv_refs.cpp): complex deletes and updates (kinds 6 and 7) cascade into
// the referring rows, rule-4 references refuse under flag 0x100000, rows
// still counted refuse a delete or key change (605), flag 0x200000 checks
// and counts the parents, a table cleared or dropped by one record (kinds 9
// and 10) loses its rows as complex deletes; before it applies such
// changes it asks once for
// the dictionaries of the tables the references reach (513, which the
// client may answer with fewer: those of other drivers). With $DBDRV_AUDIT set (a table name) a successful commit
// reply carries the audit values 11, 22, 33 and one entry for that table.
#pragma once

#include <string>

#include "general/lib/al_1/stream/al_stream.h"

// Starts a connection: forgets the previous one and reads the script.
void dbdrv_start();
// Serves one request; -1 at the end of input or after DET_SERVER.
int dbdrv_serve(AlStream* input, AlStream* output);
// The SQL_MESSAGE handler: the reply bytes for the request bytes.
using DbdrvSqlHandler = std::string (*)(const std::string& packet);
void dbdrv_set_sql_handler(DbdrvSqlHandler handler);
