// udb5_setup: the administration tool for DB2 (the administration library
// with the DB2 back end).
#include "db/servers/DB6000/adm/udb5_adm.h"

int main(int argc, char** argv) { return dbadmMain(argc, argv); }
