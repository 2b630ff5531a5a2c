// Stand-in for the host's service-control service: "kseasm serve [port]"
// listens on the loopback address (port 0: any free one, printed on the
// first line) and keeps service instances in memory; "kseasm open <port>"
// opens a session and prints the result code (for tests run as another
// user). Only connections of the service's own user are served: the
// protocol carries no credentials, so the peer's user is taken from the
// kernel's table of loopback TCP connections (/proc/net/tcp). --help or -h
// prints the usage on standard output.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/asm_client.h"

namespace {

// Serves service-control requests from memory, one connection at a time. main picks a mode; serve
// accepts a connection, peer_uid decides whether it is the service's own user, and then each
// received request passes through answer, which reads or changes the globals below and fills the
// response that serve sends back. As no second connection is handled meanwhile, the globals need
// no lock, and their contents end with the process. The open mode is a plain client: it opens and
// closes a session and prints one number.
struct Instance {
  std::string text[4];
  // A start sets 2 and a stop sets 1; a new instance goes from 3 to 2 within the start request
  // that makes it.
  int status = 3;  // defined
};

std::vector<Instance> g_instances;
std::string g_files[2];
std::string g_reported_id;

std::string hex_address(const sockaddr_in& a) {
  char text[32];
  snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return text;
}

// The user owning the other end of a loopback connection, or -1.
long peer_uid(int fd) {
  sockaddr_in mine{}, peer{};
  socklen_t n = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n) != 0) return -1;
  n = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return -1;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
    // The peer's row has the peer as its local end. The server's own end has a row too, with the
    // two reversed, and matching that one would return the server's user for every caller.
    if (local == hex_address(peer) && remote == hex_address(mine)) return strtol(uid.c_str(), nullptr, 10);
  }
  return -1;
}

void answer(LoginChannel* channel, const AsmRequestBlock& request, AsmResponseBlock* response) {
  // A parameter the request did not send reads as empty, so params is not read past its count.
  auto text = [&](int i) { return i < request.count ? std::string(request.params[i]) : std::string(); };
  // Adds five messages per matching instance, its four texts and then the status as a decimal
  // number; an empty type matches all.
  auto list = [&](const std::string& type) {
    for (const Instance& i : g_instances) {
      if (!type.empty() && i.text[0] != type) continue;
      for (const std::string& t : i.text) AddMessageToASMResponseBlock(response, 0, t.c_str());
      AddMessageToASMResponseBlock(response, 0, std::to_string(i.status).c_str());
    }
  };
  switch (request.command) {
    case ASM_CMD_OPEN:
    case ASM_CMD_CLOSE: break;
    case ASM_CMD_GET_INSTANCES: list(""); break;
    case ASM_CMD_START_INSTANCE:
    case ASM_CMD_STOP_INSTANCE: {
      bool start = request.command == ASM_CMD_START_INSTANCE;
      if (text(0).empty()) {
        AddMessageToASMResponseBlock(response, ASM_INVALID_SERVICE, nullptr);
        break;
      }
      Instance* found = nullptr;
      for (Instance& i : g_instances)
        if (i.text[0] == text(0) && i.text[1] == text(1)) found = &i;
      // Only a start creates an instance, and only when the pair of type and name is new, so pairs
      // stay unique; a stop of an unknown pair is answered with ASM_INVALID_SERVICE.
      if (found == nullptr && start) {
        Instance made;
        made.text[0] = text(0);
        made.text[1] = text(1);
        made.text[2] = text(2);
        made.text[3] = text(0) + "." + text(1);
        g_instances.push_back(made);
        // Taken after push_back, which may move the elements and would leave an older pointer
        // dangling.
        found = &g_instances.back();
      }
      if (found == nullptr) {
        AddMessageToASMResponseBlock(response, ASM_INVALID_SERVICE, nullptr);
      } else if (start && found->status == 2) {
        AddMessageToASMResponseBlock(response, ASM_ALREADY_STARTED, nullptr);
      } else if (!start && found->status != 2) {
        AddMessageToASMResponseBlock(response, ASM_ALREADY_STOPPED, nullptr);
      } else {
        found->status = start ? 2 : 1;
        if (start) AddMessageToASMResponseBlock(response, 0, found->text[3].c_str());
      }
      break;
    }
    case ASM_CMD_START_ALL:
    case ASM_CMD_STOP_ALL:
      for (Instance& i : g_instances)
        if (i.text[0] == text(0)) i.status = request.command == ASM_CMD_START_ALL ? 2 : 1;
      list(text(0));
      break;
    case ASM_CMD_PUT_INSTANCE_ID: g_reported_id = text(0); break;
    case ASM_CMD_GET_FILES:
      AddMessageToASMResponseBlock(response, 0, g_files[0].c_str());
      AddMessageToASMResponseBlock(response, 0, g_files[1].c_str());
      break;
    case ASM_CMD_PUT_FILES:
      g_files[0] = text(0);
      g_files[1] = text(1);
      break;
    default: AddMessageToASMResponseBlock(response, ASM_INVALID_DATA, nullptr);
  }
  (void)channel;
}

int serve(int port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) {
    fprintf(stderr, "kseasm: cannot listen on port %d: %s\n", port, strerror(errno));
    return 1;
  }
  // With port 0 the kernel chose the port at bind, so it is read back before printing.
  socklen_t n = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &n);
  printf("%d\n", ntohs(address.sin_port));
  // Output to a pipe is buffered, and this process goes on serving, so without the flush a reader
  // waiting for the port would get nothing.
  fflush(stdout);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    LoginChannel channel{};
    channel.socket = fd;
    channel.timeout = 10;
    long uid = peer_uid(fd);
    // The sign is tested first: -1 means the user is unknown and is refused, instead of being cast
    // to a large uid.
    bool allowed = uid >= 0 && static_cast<uid_t>(uid) == geteuid();
    for (;;) {
      AsmRequestBlock request;
      InitASMRequestBlock(&request, 0);
      int rc = RecvASMRequestBlock(&channel, &request);
      AsmResponseBlock response;
      InitASMResponseBlock(&response);
      response.version = request.version;
      // A version mismatch still gets an answer; any other receive error ends the connection
      // without one.
      if (rc == ASM_VERSION_MISMATCH) {
        AddMessageToASMResponseBlock(&response, ASM_VERSION_MISMATCH, nullptr);
      } else if (rc != 0) {
        DeInitASMRequestBlock(&request);
        DeInitASMResponseBlock(&response);
        break;
      } else if (!allowed) {
        log_mesg("asm_standin", __LINE__, "kseasm", LOG_WARNING, "request refused: uid %ld is not the service's user",
                 uid);
        AddMessageToASMResponseBlock(&response, ASM_INVALID_DATA, "request refused: not the service's user");
      } else {
        answer(&channel, request, &response);
      }
      int command = request.command;
      SendASMResponseBlock(&channel, &response);
      DeInitASMRequestBlock(&request);
      DeInitASMResponseBlock(&response);
      if (!allowed || command == ASM_CMD_CLOSE) break;
    }
    close(fd);
  }
}

int usage(bool help) {
  return arg_usage(help, 2,
                   "usage: kseasm serve [port] | kseasm open <port>\n"
                   "  serve [port]  serve the service-control requests of this user on the\n"
                   "                loopback address (default port %d; 0: any free one, printed\n"
                   "                on the first line)\n"
                   "  open <port>   open a session with the service at port and print the result\n"
                   "                code\n",
                   ASM_DEFAULT_PORT);
}

}  // namespace

int main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  if (argc >= 2 && std::string(argv[1]) == "serve") return serve(argc >= 3 ? atoi(argv[2]) : ASM_DEFAULT_PORT);
  if (argc == 3 && std::string(argv[1]) == "open") {
    int fd = -1;
    int rc = ASM_OpenConnection("127.0.0.1", atoi(argv[2]), &fd);
    // The close runs only after a successful open and its result replaces rc, so 0 is printed only
    // when both succeeded; the exit status is 0 either way.
    if (rc == 0) rc = ASM_CloseConnection(fd, 5);
    printf("%d\n", rc);
    return 0;
  }
  return usage(false);
}
