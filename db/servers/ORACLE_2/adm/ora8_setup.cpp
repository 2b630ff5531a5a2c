// ora8_setup: the administration tool for Oracle (the administration
// library with the Oracle back end).
#include "db/servers/ORACLE_2/adm/ora8_adm.h"

int main(int argc, char** argv) { return dbadmMain(argc, argv); }
