// Program entry of a driver built with the framework (cmake: dbs_driver).
#include "db/lib/dbs/dbs.h"

int main(int argc, char** argv, char** envp) { return dbs_main(argc, argv, envp); }
