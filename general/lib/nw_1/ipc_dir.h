// In-process driver link: a driver loaded into the client's process as a
// shared library. Client and driver still talk through a pair of streams,
// but the bytes go through a chain of memory blocks inside the driver
// library, and the client runs the driver's main loop on its own thread
// after each request: flush the request, call driver_main_loop (which
// serves exactly that request and returns), then read the reply.
//
// A driver library exports driver_init, driver_main_loop, dir_fd_read,
// dir_fd_write and AlSetCombo, and nothing else.
#pragma once

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_ipc.h"

enum : int {
  DIR_BLOCKS = 1024,
  DIR_BLOCK_SIZE = 4096,
  // The chain never holds more: the byte that would fill its last block
  // overflows it.
  DIR_CAPACITY = DIR_BLOCKS * DIR_BLOCK_SIZE - 1,
};

// Entry points of a driver library.
using DirDriverInit = int (*)(int argc, char** argv, void* reserved1, void* reserved2);
using DirDriverMainLoop = void (*)();

// Client side (attach_process for kind D): loads the library at the
// record's program path, hands it this process's shared-memory operations,
// initialises it and makes the client connection. 0, or -1 after logging.
int d_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv);
// Server side (init_server in the library): the server connection over
// this copy's block chain.
int d_main(int argc, char** argv, IpcServerInfo* info, AlStream* streams[2]);

// The chain's transfer operations (exported by name from driver
// libraries) and the close operation of both sides.
extern "C" int dir_fd_read(IpcConnection* connection, void* destination, int count);
extern "C" int dir_fd_write(IpcConnection* connection, const void* source, int count);
int dir_close(IpcConnection* connection);

// The client's side of the turn: for a stream of an in-process connection,
// flushes the request and runs the driver's main loop; 1 when the driver
// ran, 0 for a stream of any other connection, -1 when the flush failed.
int dir_call_driver(AlStream* output);

// The driver's side of an overflow. A request or reply that does not fit
// the chain is not kept: the bytes beyond its capacity are dropped and the
// chain remembers the overflow. The driver's main loop asks after reading
// a request's type byte and after flushing its reply; 1 means the request
// or reply was cut: the chain and the input stream's read-ahead are then
// emptied, and the driver answers with an error reply instead.
int dir_chain_overflowed(AlStream* input);
