// Test login daemon (loopback only), written from the login block tables:
// reads the tag and request block, checks the user's password against a
// file of salted SHA-1 digests ("user salt hexdigest" lines, digest of the
// salt followed by the password), answers with a response block and, for
// action 1, runs the command (an absolute path, no shell) with the
// connection as its input and output. The rexec protocol is served only
// with --rexec-port-file. Passwords are never logged.
//
// The tag "KelOSSPI" starts an integrated-security login instead: security
// tokens are exchanged through the login's security library until the
// client is known, and the command runs as the local account the client
// maps to. With --sspi-package the daemon takes only that package and
// names it (status 1) when the client offers another one. Tokens are never
// logged; the package and the account are.
//
//   kse_klogind --port-file F --passwords F [--version N] [--rexec-port-file F]
//               [--sspi-package NAME]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_sha.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/sspilogin.h"
#include "wire.h"

namespace {

std::string password_file;
int answer_version = 1;
std::string sspi_package;  // the only package taken; empty: any

int listen_loopback(const std::string& port_file) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    perror("klogind: listen");
    exit(2);
  }
  std::string tmp = port_file + ".tmp";
  std::ofstream(tmp) << ntohs(a.sin_port) << "\n";
  rename(tmp.c_str(), port_file.c_str());
  return s;
}

std::string sha1_hex(const std::string& data) {
  SecureHashContext context;
  SecureHash_Initialize(&context);
  SecureHash_AddData(&context, data.data(), static_cast<uint32_t>(data.size()));
  const uint8_t* digest = SecureHash_ComputeOutput(&context);
  char hex[41];
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

bool password_matches(const std::string& user, const std::string& password) {
  std::ifstream in(password_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, salt, digest;
    if (!(fields >> name >> salt >> digest) || name != user) continue;
    return sha1_hex(salt + password) == digest;
  }
  return false;
}

// The command runs as the daemon's effective user and group; after an
// impersonation those become its real and saved ones too, so that the
// command cannot take the daemon's account back.
void run_command(int socket, const std::string& command) {
  pid_t child = fork();
  if (child == 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    dup2(socket, 0);
    dup2(socket, 1);
    char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
    execv(command.c_str(), argv);
    _exit(127);
  }
}

bool runnable(const std::string& command) {
  return command.size() > 1 && command[0] == '/' && euidaccess(command.c_str(), X_OK) == 0;
}

std::string decrypt(int method, const std::string& text, bool* ok) {
  *ok = true;
  if (method == 1) {
    if (text.size() != 32) {
      *ok = false;
      return "";
    }
    char out[33] = {};
    descramble_info_text(text.c_str(), out);
    return out;
  }
  if (method == 2) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) - 1);
    return out;
  }
  *ok = false;
  return "";
}

void respond(int s, int status, const std::string& message) {
  std::string block;
  peer::put_short(block, answer_version);
  peer::put_short(block, static_cast<int>(message.size()) + 3);
  peer::put_short(block, status);
  peer::put_text(block, message);
  peer::write_all(s, block.data(), block.size());
}

void sspi_respond(LoginChannel* channel, int status, const std::string& text) {
  SendSSPIResponse(channel, status, text.c_str(), static_cast<int>(text.size()) + 1);
}

// The exchange of security tokens; the context record of the known client,
// or null after answering a failure.
SecurityContextRecord* sspi_exchange(LoginChannel* channel) {
  SecurityContextRecord* record = nullptr;
  for (bool first = true, complete = false; !complete;) {
    char package[64];
    int length = 0;
    void* token = nullptr;
    if (RecvSSPIRequest(channel, package, sizeof package, &length, &token) != 0) {
      std::fprintf(stderr, "klogind: security request cut short\n");
      CloseSecurityPackage(&record);
      return nullptr;
    }
    std::fprintf(stderr, "klogind: security request for package '%s'\n", package);
    char message[512] = "", other[64] = "";
    void* out = nullptr;
    int out_length = 0, done = 0, ok;
    if (record == nullptr && !sspi_package.empty() && strcasecmp(package, sspi_package.c_str()) != 0) {
      ok = 0;
      std::snprintf(other, sizeof other, "%s", sspi_package.c_str());
    } else if (record == nullptr) {
      ok = InitSSPIServer(&record, package, other, sizeof other, token, length, &out, &out_length, &done, message,
                          sizeof message);
    } else {
      out = AllocateTokenBuffer(record);
      out_length = TokenBufferSize(record);
      ok = out != nullptr && ProcessSecurityContext(record, token, length, out, &out_length, &done, message,
                                                    sizeof message);
    }
    FreeTokenBuffer(token);
    if (!ok) {
      FreeTokenBuffer(out);
      if (record == nullptr && other[0] != '\0') {
        std::fprintf(stderr, "klogind: answers with package '%s'\n", other);
        sspi_respond(channel, 1, other);
        continue;
      }
      std::fprintf(stderr, "klogind: security exchange failed: %s\n", message);
      sspi_respond(channel, 0, message[0] ? message : "Could not initialize SSPI");
      CloseSecurityPackage(&record);
      return nullptr;
    }
    // The client waits for an answer after each step of its own that did
    // not complete: always after its first one, later whenever this step
    // has a token for it or is not the last.
    if (first || out_length > 0 || !done) SendSSPIResponse(channel, 2, out, out_length);
    FreeTokenBuffer(out);
    first = false;
    complete = done != 0;
  }
  return record;
}

const char* effective_account() {
  const passwd* p = getpwuid(geteuid());
  return p ? p->pw_name : "?";
}

void serve_sspi(int s) {
  LoginChannel channel{};
  channel.socket = s;
  if (!LoadSSPI()) {
    sspi_respond(&channel, 0, "SSPI not supported on server");
    return;
  }
  SecurityContextRecord* record = sspi_exchange(&channel);
  char command[4096];
  if (record != nullptr && RecvString(&channel, command, sizeof command) == 0) {
    const char* package = SelectedSecurityPackage(record);
    if (!ImpersonateContext(record)) {
      std::fprintf(stderr, "klogind: the client of package %s maps to no local account\n", package);
      sspi_respond(&channel, 0, "Could not impersonate the client");
    } else {
      std::fprintf(stderr, "klogind: '%s' logged in by %s (uid %d gid %d), runs '%s'\n", effective_account(), package,
                   static_cast<int>(geteuid()), static_cast<int>(getegid()), command);
      if (!runnable(command)) {
        sspi_respond(&channel, 0, std::string("command not found: ") + command);
      } else {
        sspi_respond(&channel, 0, "");
        run_command(s, command);
      }
      if (!RevertContext(record)) std::fprintf(stderr, "klogind: could not revert the impersonation\n");
      std::fprintf(stderr, "klogind: reverted to uid %d gid %d\n", static_cast<int>(geteuid()),
                   static_cast<int>(getegid()));
    }
  }
  CloseSecurityPackage(&record);
  UnloadSSPI();
}

void serve_login(int s) {
  std::string tag, user_c, password_c, command, release;
  int version, length, method, action;
  if (!peer::get_text(s, &tag, 64)) {
    std::fprintf(stderr, "klogind: bad request start\n");
    return;
  }
  if (tag == "KelOSSPI") {
    serve_sspi(s);
    return;
  }
  if (tag != "KelOLogin" || !peer::get_short(s, &version) || !peer::get_short(s, &length)) {
    std::fprintf(stderr, "klogind: bad request start\n");
    return;
  }
  if (version != 1) {
    respond(s, 5, "protocol version");
    return;
  }
  if (!peer::get_short(s, &method) || !peer::get_text(s, &user_c, 2047) || !peer::get_text(s, &password_c, 2047) ||
      !peer::get_short(s, &action) || !peer::get_text(s, &command, 4095) || !peer::get_text(s, &release, 255)) {
    std::fprintf(stderr, "klogind: truncated request block\n");
    return;
  }
  size_t expected = user_c.size() + password_c.size() + command.size() + release.size() + 8;
  if (static_cast<size_t>(length) != expected) {
    std::fprintf(stderr, "klogind: length %d, block holds %zu\n", length, expected);
    respond(s, 5, "bad request length");
    return;
  }
  bool ok_user, ok_password;
  std::string user = decrypt(method, user_c, &ok_user), password = decrypt(method, password_c, &ok_password);
  if (!ok_user || !ok_password) {
    respond(s, 5, "unknown crypt method");
    return;
  }
  if (!password_matches(user, password)) {
    std::fprintf(stderr, "klogind: login of '%s' refused\n", user.c_str());
    respond(s, 3, "Login incorrect");
    return;
  }
  if (action == 0) {
    respond(s, 0, "");
    return;
  }
  if (!runnable(command)) {
    respond(s, 5, "command not found: " + command);
    return;
  }
  std::fprintf(stderr, "klogind: '%s' runs '%s' (release %s)\n", user.c_str(), command.c_str(), release.c_str());
  respond(s, 0, "");
  run_command(s, command);
}

void serve_rexec(int s) {
  std::string port, user, password, command;
  if (!peer::get_text(s, &port, 8)) return;
  int error_connection = -1;
  if (!port.empty()) {
    // The error connection back to the client's port, before the rest.
    error_connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    connect(error_connection, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool complete = peer::get_text(s, &user, 255) && peer::get_text(s, &password, 255) && peer::get_text(s, &command, 4095);
  if (error_connection >= 0) close(error_connection);
  if (!complete) return;
  if (!password_matches(user, password)) {
    std::fprintf(stderr, "klogind: rexec of '%s' refused\n", user.c_str());
    const char refusal[] = "\001Permission denied.\nrest";
    peer::write_all(s, refusal, sizeof refusal - 1);
    return;
  }
  if (!runnable(command)) {
    const char refusal[] = "\001command not found\n";
    peer::write_all(s, refusal, sizeof refusal - 1);
    return;
  }
  peer::write_all(s, "", 1);
  run_command(s, command);
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file, rexec_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--port-file") port_file = argv[i + 1];
    else if (option == "--passwords") password_file = argv[i + 1];
    else if (option == "--version") answer_version = std::atoi(argv[i + 1]);
    else if (option == "--rexec-port-file") rexec_file = argv[i + 1];
    else if (option == "--sspi-package") sspi_package = argv[i + 1];
  }
  if (port_file.empty() || password_file.empty()) {
    std::fprintf(stderr,
                 "usage: kse_klogind --port-file F --passwords F [--version N] [--rexec-port-file F] "
                 "[--sspi-package NAME]\n");
    return 2;
  }
  signal(SIGCHLD, SIG_IGN);  // commands are reaped by the system
  signal(SIGPIPE, SIG_IGN);
  pollfd listeners[2] = {{listen_loopback(port_file), POLLIN, 0}, {-1, POLLIN, 0}};
  if (!rexec_file.empty()) listeners[1].fd = listen_loopback(rexec_file);
  for (;;) {
    if (poll(listeners, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (listeners[i].fd < 0 || !(listeners[i].revents & POLLIN)) continue;
      int s = accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) continue;
      if (i == 0) serve_login(s);
      else serve_rexec(s);
      close(s);
    }
  }
}
