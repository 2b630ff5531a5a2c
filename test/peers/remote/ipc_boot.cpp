// Test boot program, written from the boot handshake table: started by the
// login daemon with the connection as standard input and output, it reads
// "debug" (optional), the entry count and the entries (last first),
// answers "ipc_boot oke" and runs the named server from <root>/bin with the
// connection as descriptor 3 (server arguments: display, client pid,
// flags, 3, 3, start arguments). KSE_TEST_BOOT_ANSWER replaces the answer
// (the program then ends); KSE_TEST_BOOT_RECORD names a file that receives
// every text as it arrived, one a line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire.h"

int main() {
  std::vector<std::string> wire;
  std::string text;
  if (!peer::get_text(0, &text, 4096)) return 2;
  wire.push_back(text);
  if (text == "debug") {
    if (!peer::get_text(0, &text, 4096)) return 2;
    wire.push_back(text);
  }
  char* end = nullptr;
  long count = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || count < 9 || count > 256) {
    std::fprintf(stderr, "ipc_boot: bad entry count '%s'\n", text.c_str());
    return 2;
  }
  std::vector<std::string> entries(static_cast<size_t>(count));
  for (long i = count - 1; i >= 0; --i) {
    if (!peer::get_text(0, &entries[static_cast<size_t>(i)], 4096)) return 2;
    wire.push_back(entries[static_cast<size_t>(i)]);
  }
  if (const char* record = std::getenv("KSE_TEST_BOOT_RECORD")) {
    if (FILE* f = std::fopen(record, "w")) {
      for (const std::string& w : wire) std::fprintf(f, "%s\n", w.c_str());
      std::fclose(f);
    }
  }
  const char* answer = std::getenv("KSE_TEST_BOOT_ANSWER");
  std::string reply = answer ? answer : "ipc_boot oke";
  peer::write_all(1, reply.c_str(), reply.size() + 1);
  if (answer) return 0;
  const std::string& server = entries[0];
  if (server.empty() || server.find('/') != std::string::npos || server == "..") {
    std::fprintf(stderr, "ipc_boot: bad server name '%s'\n", server.c_str());
    return 2;
  }
  std::string path = entries[3] + "/bin/" + server;
  dup2(0, 3);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (null > 3) close(null);
  std::vector<std::string> args = {entries[8], entries[1], entries[2], "3", "3"};
  for (size_t i = 9; i < entries.size(); ++i) args.push_back(entries[i]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  std::perror(path.c_str());
  return 127;
}
