// udb5_care: the maintenance tool of DB2 installations.
#include "db/servers/DB6000/care/db2_maint.h"

int main(int argc, char** argv) { return dba_main(argc, argv, db2_maint_init); }
