// The fake driver as a program: its connection from the command line, one
// request served per wake; ends with its input or after DET_SERVER.
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "test/peers/dbdrv/dbdrv.h"

namespace {

AlStream* output = nullptr;

void serve(AlStream* input, void*) {
  if (dbdrv_serve(input, output) < 0) server_exit();
}

}  // namespace

int main(int argc, char** argv) {
  AlStream* streams[2];
  if (init_server(argc, argv, nullptr, streams) != 0) return 2;
  output = streams[1];
  dbdrv_start();
  IpcAddInputStream(streams[0], serve, nullptr);
  for (;;) IpcWait(-1);
}
