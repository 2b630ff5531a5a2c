// ora8_care: the maintenance tool for Oracle (the maintenance driver with
// the Oracle module).
#include "db/servers/ORACLE_2/care/ora8_maint.h"

int main(int argc, char** argv) { return dba_main(argc, argv, ora_maint_init); }
