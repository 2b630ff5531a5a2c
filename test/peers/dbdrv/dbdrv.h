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
// driver started (else the next one).
//   <type> ret <n>        the return value of the next reply of that type
//   0 proto <n>           the SQL protocol of the next ATT_SERVER reply
//   <type> dd <t>[,<t>]   reply 513 asking for these tables (company 0); the
//                         driver then takes DD_INFO_TABLE requests and the
//                         same request again
//   <type> raw <hex>      these bytes instead of the next reply
//   <type> hangup         ends the driver at the next request of that type
// SQL_MESSAGE goes to a pluggable handler (default: the packet echoed; the
// statement-wire peer when $DBDRV_SQLWIRE names its script, dbdrv_sqlwire.h).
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
