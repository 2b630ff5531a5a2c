// The OCI 7 forms of the session calls (resource use_oci7_interface):
// each answers 0, or -1 with the Oracle error in the data area's return
// code, for ora_error to map. Private to the session layer.
#pragma once

#include "db/servers/ORACLE_2/ora_drv.h"

bool ora_oci7();
int ora7_logon(const char* user, const char* password, const char* dbase, bool external, OraSession* s);
int ora7_logoff(OraSession* s);
int ora7_open_cursor(OraSession* s, OraCursor* c);
int ora7_close_cursor(OraCursor* c);
int ora7_parse(OraCursor* c, const char* text);
int ora7_define(OraCursor* c, int position, void* address, int32_t size, int type, sb2* indicator, ub2* rcode);
int ora7_bind(OraCursor* c, const char* name, void* address, int32_t size, int type, sb2* indicator);
int ora7_execute(OraCursor* c, int iterations, int offset, int32_t* rows);
int ora7_fetch(OraCursor* c, int32_t wanted, int32_t* rows);
int ora7_cancel(OraCursor* c);
int ora7_commit(OraSession* s);
int ora7_rollback(OraSession* s);
int ora7_interrupt(OraSession* s);
// The Oracle number and text of the failed call on the cursor's or the
// session's data area.
int32_t ora7_error(OraSession* s, OraCursor* c, char* text, size_t size);
