// Program entry of a driver built with the framework (cmake: dbs_driver):
// names the query processor to the framework, then runs the driver.
#include "db/lib/dbs/dbs.h"
#include "db/lib/qp/query/exec/qs_exec.h"

int main(int argc, char** argv, char** envp) {
  qs_register_with_framework();
  return dbs_main(argc, argv, envp);
}
