// Echo server for the interprocess tests: takes its connection from its
// command line and answers the echo protocol from inside IpcWait.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"

namespace {

// Serves one client connection from a single-threaded loop. main keeps the command line and the
// pipe's mode, lets init_server turn the command line into two streams, and registers serve, which
// IpcWait runs on the input stream. serve reads a request code and its fields and writes the
// answer to the output stream held at file level, so main sets that stream before the first wait.
const char kSource[] = "\\general\\lib\\nw_1\\test\\echo_server";

std::vector<std::string> arguments;
int32_t pipe_mode = -1;
AlStream* output = nullptr;
std::vector<unsigned char> data(ECHO_MAX_LENGTH);

// The permission bits of this server's pipe before the client removes it.
int32_t mode_of_pipe(int argc, char** argv) {
  if (argc < 5) return -1;
  long long flags = std::strtoll(argv[2], nullptr, 10);
  if ((flags & IPC_KIND_MASK) != IPC_PIPE) return -1;
  char dir[108];
  if (al_private_dir(dir, sizeof dir) != 0) return -1;
  std::string path = std::string(dir) + "/KeloX";
  char tail[64];
  // The file name is the first argument in hexadecimal and the third in decimal with at least
  // three digits: 4660 and 7 give KeloX1234.007.
  std::snprintf(tail, sizeof tail, "%llx.%03lld", std::strtoll(argv[1], nullptr, 10),
                std::strtoll(argv[3], nullptr, 10));
  path += tail;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int32_t>(st.st_mode & 07777);
}

// One request per call; IpcWait calls again while input is buffered.
void serve(AlStream* input, void*) {
  int32_t code = r_long(input);
  switch (code) {
    case ECHO_ECHO: {
      int32_t length = r_long(input);
      // Checked before the read because the buffer holds 65,536 bytes: that length still fits,
      // 65,537 would run past the end.
      if (length < 0 || length > ECHO_MAX_LENGTH) {
        log_mesg(kSource, __LINE__, "echo", 0, "request length %d outside 0 to %d", length, ECHO_MAX_LENGTH);
        server_exit();
      }
      if (sread_blok(data.data(), length, input) != length) server_exit();
      w_long(output, length);
      swrite_blok(data.data(), length, output);
      break;
    }
    case ECHO_PID: w_long(output, static_cast<int32_t>(getpid())); break;
    // No break follows, so this relies on server_exit ending the process; a return would fall into
    // the bad reply.
    case ECHO_QUIT: server_exit();
    case ECHO_BAD_REPLY: w_long(output, 0x7fffffff); break;
    case ECHO_ARGS:
      w_long(output, static_cast<int32_t>(arguments.size()));
      for (const std::string& a : arguments) swrite_blok(a.c_str(), static_cast<int>(a.size()) + 1, output);
      break;
    case ECHO_PIPE_MODE: w_long(output, pipe_mode); break;
    default: log_mesg(kSource, __LINE__, "echo", 0, "unknown request code %d", code); server_exit();
  }
  sflush(output);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Looked up before init_server takes the connection, while the pipe's name can still exist.
  pipe_mode = mode_of_pipe(argc, argv);
  AlStream* streams[2];
  if (init_server(argc, argv, nullptr, streams) != 0) return 2;
  output = streams[1];
  IpcAddInputStream(streams[0], serve, nullptr);
  for (;;) IpcWait(-1);
}
