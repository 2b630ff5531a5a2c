// The fake driver as a shared library: the entry points of the in-process
// link; driver_main_loop serves exactly one request.
#include "general/lib/nw_1/nw_ipc.h"
#include "test/peers/dbdrv/dbdrv.h"

namespace {

AlStream* input = nullptr;
AlStream* output = nullptr;

}  // namespace

extern "C" int driver_init(int argc, char** argv, void*, void*) {
  AlStream* streams[2] = {nullptr, nullptr};
  if (init_server(argc, argv, nullptr, streams) != 0) return -1;
  input = streams[0];
  output = streams[1];
  dbdrv_start();
  return 0;
}

extern "C" void driver_main_loop() {
  if (input && output) (void)dbdrv_serve(input, output);
}
