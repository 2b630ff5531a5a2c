// What the failure messages of a connection name as its peer: a named pipe's
// path, the local client process, another host, else the descriptor.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace {

std::string describe(const IpcConnection& c) {
  char text[200];
  ipc_describe_peer(&c, text, sizeof text);
  return text;
}

TEST(IpcPeer, NamesWhatTheConnectionLeadsTo) {
  auto c = std::make_unique<IpcConnection>();

  // A connected named pipe: its path.
  ksetest::TempDir dir;
  const std::string path = dir.file("KeloXtest.001");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int client = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  c->read_handle = client;
  EXPECT_EQ(describe(*c), "pipe " + path);

  // The server's end of it: the client process.
  int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  c->read_handle = served;
  EXPECT_EQ(describe(*c), "process " + std::to_string(getpid()));

  // Another host, whatever the descriptor.
  char host[] = "far.example";
  c->peer_host = host;
  EXPECT_EQ(describe(*c), "host far.example");
  c->peer_host = nullptr;

  // Nothing to ask.
  c->read_handle = -1;
  EXPECT_EQ(describe(*c), "descriptor -1");

  close(served);
  close(client);
  close(listener);
}

}  // namespace
