// Echo client for the interprocess tests: attaches a server by name and
// runs one scenario.
//
//   nw_echo_client <server> echo <count>   round trips of varied sizes; "ok <count>"
//   nw_echo_client <server> wait           prints "server <pid>", then waits in IpcWait
//   nw_echo_client <server> garbage        sends an unknown request code, then waits
//   nw_echo_client <server> oversize       sends an echo request of 2 GiB, then waits
//   nw_echo_client <server> badreply       asks for a reply with an oversized length
//
// The termination callback prints "termination callback" (the program then
// ends with the connection's exit code, 1). A reply that breaks the protocol
// is logged and ends the client with 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"

namespace {

const char kSource[] = "\\general\\lib\\nw_1\\test\\echo_client";

AlStream* streams[2];

void on_termination(AlStream*, void*) {
  std::printf("termination callback\n");
  std::fflush(stdout);
}

void unexpected_input(AlStream* input, void*) {
  // The server sends nothing unasked: reading shows whether it has gone.
  int c = sgetc(input);
  log_mesg(kSource, __LINE__, "echo", 0, "unexpected byte %d from the server", c);
}

[[noreturn]] void wait_for_ever() {
  IpcAddInputStream(streams[0], unexpected_input, nullptr);
  for (;;) IpcWait(-1);
}

int32_t read_length() {
  int32_t length = r_long(streams[0]);
  if (length < 0 || length > ECHO_MAX_LENGTH) {
    log_mesg(kSource, __LINE__, "echo", 0, "reply length %d outside 0 to %d", length, ECHO_MAX_LENGTH);
    sclose(streams[0]);
    sclose(streams[1]);
    std::exit(3);
  }
  return length;
}

int round_trips(int count) {
  std::vector<unsigned char> out(ECHO_MAX_LENGTH), in(ECHO_MAX_LENGTH);
  for (int i = 0; i < count; ++i) {
    int32_t length = (i * 7919) % 2048;
    for (int32_t k = 0; k < length; ++k) out[k] = static_cast<unsigned char>(i + k);
    w_long(streams[1], ECHO_ECHO);
    w_long(streams[1], length);
    swrite_blok(out.data(), length, streams[1]);
    sflush(streams[1]);
    if (read_length() != length || sread_blok(in.data(), length, streams[0]) != length ||
        std::memcmp(in.data(), out.data(), static_cast<size_t>(length)) != 0) {
      log_mesg(kSource, __LINE__, "echo", 0, "round trip %d came back wrong", i);
      return 3;
    }
  }
  std::printf("ok %d\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nw_echo_client <server> echo <count> | wait | garbage | oversize | badreply\n");
    return 2;
  }
  if (attach_process(argv[1], streams, 1, 0, nullptr) != 0) return 2;
  IpcSetOnTermination(streams[0], on_termination, nullptr);
  const char* mode = argv[2];
  if (std::strcmp(mode, "echo") == 0) {
    int rc = round_trips(argc > 3 ? std::atoi(argv[3]) : 1);
    sclose(streams[0]);
    sclose(streams[1]);
    return rc;
  }
  if (std::strcmp(mode, "wait") == 0) {
    w_long(streams[1], ECHO_PID);
    sflush(streams[1]);
    std::printf("server %d\n", r_long(streams[0]));
    std::fflush(stdout);
    wait_for_ever();
  }
  if (std::strcmp(mode, "garbage") == 0) {
    w_long(streams[1], 0x47415242);  // "GARB"
    sflush(streams[1]);
    wait_for_ever();
  }
  if (std::strcmp(mode, "oversize") == 0) {
    w_long(streams[1], ECHO_ECHO);
    w_long(streams[1], 0x7fffffff);
    sflush(streams[1]);
    wait_for_ever();
  }
  if (std::strcmp(mode, "badreply") == 0) {
    w_long(streams[1], ECHO_BAD_REPLY);
    sflush(streams[1]);
    read_length();
    return 0;
  }
  std::fprintf(stderr, "nw_echo_client: unknown mode '%s'\n", mode);
  return 2;
}
