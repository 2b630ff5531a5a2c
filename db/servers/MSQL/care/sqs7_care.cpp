// sqs7_care: the maintenance tool of SQL Server installations.
#include "db/servers/MSQL/care/msql_maint.h"

int main(int argc, char** argv) { return dba_main(argc, argv, msql_dba_module_init); }
