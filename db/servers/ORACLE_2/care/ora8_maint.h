// The Oracle module of the maintenance tool: fills the module slots of the
// maintenance driver (db/lib/dba) with the Oracle operations.
#pragma once

#include "db/lib/dba/dba_comm.h"

void ora_maint_init(DbaRequest* req);
