// The echo protocol between the test client (or a test) and nw_echo_server.
// Every field is big-endian.
//
//   request                          reply
//   field    size meaning            field   size meaning
//   code     4    1 echo             length  4    n
//   length   4    n, 0..65,536       data    n    the request's bytes
//   data     n
//   code     4    2 process id       pid     4    the server's process id
//   code     4    3 quit             -            (the server ends with 0)
//   code     4    4 bad reply        length  4    0x7fffffff, no data
//   code     4    5 arguments        count   4    argc
//                                    text    ...  argv[i], NUL-terminated
//   code     4    6 pipe mode        mode    4    permission bits of the pipe
//                                                 name at start-up (-1 none)
//
// Any other code, or a length outside 0..65,536, is logged and the server
// ends (exit code 0).
#pragma once

#include <cstdint>

enum : int32_t {
  ECHO_ECHO = 1,
  ECHO_PID = 2,
  ECHO_QUIT = 3,
  ECHO_BAD_REPLY = 4,
  ECHO_ARGS = 5,
  ECHO_PIPE_MODE = 6,
  ECHO_MAX_LENGTH = 65536,
};
