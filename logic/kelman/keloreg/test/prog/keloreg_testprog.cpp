// A second process for the services tests: "keloreg_testprog <operation>
// <service id> <environment>" with operation start, stop, status or
// register; prints the result and the message text. "keloreg_testprog
// publish <host> <port> <protocol>" publishes every environment in a
// process of its own (which asks the cluster once) and prints the result
// and the cluster test's answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logic/kelman/keloreg/keloreg.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "publish") {
    const int result = keloreg::DirPublishAllEnvironments(argv[2], atoi(argv[3]), argv[4]);
    printf("%d %d\n", result, keloreg::IsCluster());
    return result == 0 ? 0 : 1;
  }
  if (argc != 4) return 2;
  std::string op = argv[1];
  if (op == "envreg") {  // envreg <name> <root>
    int type = 2;
    int result = RegisterKeloERPEnvEx(argv[2], argv[3], &type);
    printf("%d\n", result);
    return result == 0 ? 0 : 1;
  }
  int id = atoi(argv[2]);
  int result;
  if (op == "start")
    result = StartKeloERPService(id, argv[3]);
  else if (op == "stop")
    result = StopKeloERPService(id, argv[3]);
  else if (op == "status")
    result = StatusKeloERPService(id, argv[3]);
  else if (op == "register")
    result = RegisterKeloERPService(id, argv[3], 0);
  else
    return 2;
  char text[1024];
  GetErrorDesc(text);
  printf("%d %s\n", result, text);
  return 0;
}
