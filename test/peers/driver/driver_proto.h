// Request protocol of the test driver, the smallest driver the in-process
// link and the driver processes can carry. A request is one type byte and
// big-endian fields; every reply begins with a 4-byte status.
//
//   request                                  reply
//   type  fields                             status  fields
//   1     length n (4), data (n)             0       length n (4), the data reversed
//   2     count n (4), n values (4 each)     0       sum (4, wrapping), exclusive or (4)
//   3     length n (4)                       0       length n (4), n bytes (k * 7 + n) & 0xff
//   4     -                                  0       link count (4), header address (4),
//                                                    directory slot 4 (4) of the shared area
//                                                    while the driver is linked to it
//   other -                                  -2      -
//   a length above 16 MiB                    -3      - (the rest of the request is not read)
//   request or reply cut by the block        -1      -
//   chain of the in-process link
#pragma once

#include <cstdint>

#include "general/lib/al_1/stream/al_stream.h"

enum : int32_t {
  DRV_ECHO = 1,
  DRV_SUM = 2,
  DRV_BIG = 3,
  DRV_SHM = 4,
  DRV_OK = 0,
  DRV_CUT = -1,
  DRV_UNKNOWN = -2,
  DRV_TOO_LONG = -3,
  DRV_MAX_LENGTH = 16 * 1024 * 1024,
};

// Serves one request from input, replies on output and flushes it. -1 at
// the end of input, else 0.
int test_driver_serve(AlStream* input, AlStream* output);
