// The test driver as a program: its connection from the command line, one
// request served per wake of IpcWait; ends with its input.
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "test/peers/driver/driver_proto.h"

namespace {

AlStream* output = nullptr;

void serve(AlStream* input, void*) {
  if (test_driver_serve(input, output) < 0) server_exit();
}

}  // namespace

int main(int argc, char** argv) {
  AlStream* streams[2];
  if (init_server(argc, argv, nullptr, streams) != 0) return 2;
  output = streams[1];
  IpcAddInputStream(streams[0], serve, nullptr);
  for (;;) IpcWait(-1);
}
