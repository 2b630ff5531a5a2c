// sqs7_adm: the administration tool for SQL Server (the administration
// library with the SQL Server back end).
#include "db/servers/MSQL/setup/msql_adm.h"

int main(int argc, char** argv) { return dbadmMain(argc, argv); }
