// ifx_setup: the administration tool for Informix (the administration
// library with the Informix back end).
#include "db/servers/INFORMIX_1/ifx_adm.h"

int main(int argc, char** argv) { return dbadmMain(argc, argv); }
