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
//
// Journal lines: "<slot name>" and, for session slots, " <session id>";
// exec_server adds " <code>", exec_session " <session id> <action>".
// EXE_SYSTEM code 100 is the layer's own: it answers "memdbms".
#pragma once
