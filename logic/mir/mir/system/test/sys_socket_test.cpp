// The socket built-ins over loopback: an echo through a listening, an
// accepted and a connected handle moves 10 MB intact, a peer that closes
// midway is a clear error, and wrong handles and sizes are refused. The
// calls go straight to the handlers; each read waits first until the
// socket has something, so that no call needs the scheduler.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/test/sys_test_util.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {


class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const ExecBuiltin& row : socket_builtins) {
      kvmtest::BuiltinRow r{row.name, row.handler};
      kvmtest::register_builtins(&r, 1);
    }
    sys_socket_install_closer();
    e_ = m_.long_var("e");
    link_quick_access("obj");
  }
  void TearDown() override { close_sio_tbl(m_.proc()); }

  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args) { return m_.lval(m_.call(name, args)); }
  int32_t e() { return m_.lval(e_); }

  int fd_of(int32_t handle) {
    SioEntry* entry = get_sio_entry(handle);
    if (entry == nullptr) return -1;
    if (entry->type == SIO_LISTEN) return static_cast<IpcListenSocket*>(entry->object)->socket;
    return ipc_fileno(ipc_connection_of(entry->stream));
  }
  // Waits until a read of the handle would not block.
  bool ready(int32_t handle) {
    SioEntry* entry = get_sio_entry(handle);
    if (entry == nullptr) return false;
    if (entry->stream != nullptr && entry->stream->read_count > 0) return true;
    IpcConnection* c = entry->stream != nullptr ? ipc_connection_of(entry->stream) : nullptr;
    if (c != nullptr && c->read_available != 0) return true;
    pollfd p{fd_of(handle), POLLIN, 0};
    return poll(&p, 1, 5000) > 0;
  }
  // Receives exactly n bytes into text.
  bool receive(int32_t handle, Symbol* buffer, int32_t n, std::string* text) {
    text->clear();
    while (static_cast<int32_t>(text->size()) < n) {
      if (!ready(handle)) {
        ADD_FAILURE() << "nothing to read after " << text->size();
        return false;
      }
      int32_t want = n - static_cast<int32_t>(text->size());
      int32_t got = call("sock.recv", {handle, buffer, want});
      if (got < 1) {
        ADD_FAILURE() << "recv gave " << got << ", e " << e() << " after " << text->size();
        return false;
      }
      char* data = nullptr;
      int32_t size = 0;
      get_adrs_and_size(buffer, &data, &size);
      text->append(data, static_cast<size_t>(got));
    }
    return true;
  }
  void fill(Symbol* buffer, const std::string& bytes) {
    char* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(get_adrs_and_size(buffer, &data, &size), 0);
    ASSERT_GE(size, static_cast<int32_t>(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
  }
  // A listening handle on a free loopback port, its port and a connected
  // pair: client, and the server side accepted from the listener.
  void connect_pair(int32_t* listener, int32_t* client, int32_t* server) {
    const std::string port = std::to_string(systest::free_port());
    *listener = call("sock.listen", {port});
    ASSERT_GT(*listener, 0) << e();
    *client = call("sock.connect", {"127.0.0.1", port, 5});
    ASSERT_GT(*client, 0) << e();
    ASSERT_TRUE(ready(*listener));
    *server = call("sock.accept", {*listener});
    ASSERT_GT(*server, 0) << e();
  }

  kvmtest::Machine m_;
  Symbol* e_ = nullptr;
};

TEST_F(Sockets, LoopbackEchoMovesTenMegabytesIntact) {
  int32_t listener, client, server;
  connect_pair(&listener, &client, &server);
  constexpr int32_t kChunk = 65536;
  const std::string data = ksetest::random_bytes(10 * 1024 * 1024, 33);
  Symbol* out = m_.string_var("out", kChunk);
  Symbol* echo = m_.string_var("echo", kChunk);
  Symbol* back = m_.string_var("back", kChunk);
  std::string received, chunk, echoed;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const std::string piece = data.substr(at, kChunk);
    const int32_t n = static_cast<int32_t>(piece.size());
    fill(out, piece);
    ASSERT_EQ(call("sock.send", {client, out, n}), n) << e();
    ASSERT_TRUE(receive(server, echo, n, &chunk)) << at;
    fill(echo, chunk);  // the reads came in pieces, each at the start of the buffer
    ASSERT_EQ(call("sock.send", {server, echo, n}), n) << e();
    ASSERT_TRUE(receive(client, back, n, &echoed)) << at;
    received += echoed;
  }
  EXPECT_TRUE(received == data) << "the echo differs from what was sent";
  EXPECT_EQ(call("sock.close", {client}), 0);
  EXPECT_EQ(call("sock.close", {server}), 0);
  EXPECT_EQ(call("sock.close", {listener}), 0);
}

TEST_F(Sockets, APeerClosingMidwayIsAClearError) {
  int32_t listener, client, server;
  connect_pair(&listener, &client, &server);
  Symbol* buffer = m_.string_var("buffer", 4096);
  fill(buffer, std::string(1000, 'x'));
  ASSERT_EQ(call("sock.send", {client, buffer, 1000}), 1000);
  ASSERT_EQ(call("sock.close", {client}), 0);
  std::string got;
  ASSERT_TRUE(receive(server, buffer, 1000, &got));
  EXPECT_EQ(got, std::string(1000, 'x'));
  // The end: 0 bytes, then the socket is in its error state.
  ASSERT_TRUE(ready(server));
  EXPECT_EQ(call("sock.recv", {server, buffer, 100}), 0);
  EXPECT_EQ(call("sock.recv", {server, buffer, 100}), -1);
  EXPECT_EQ(e(), -1);
  // Sending to the peer that has gone fails with the system's error.
  int32_t sent = 0;
  for (int i = 0; i < 5 && sent >= 0; ++i) sent = call("sock.send", {server, buffer, 1000});
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(e() == EPIPE || e() == ECONNRESET) << e();
  EXPECT_EQ(call("sock.close", {server}), 0);
  EXPECT_EQ(call("sock.close", {listener}), 0);
}

TEST_F(Sockets, WrongHandlesAndSizesAreRefusedAtOnce) {
  int32_t listener, client, server;
  connect_pair(&listener, &client, &server);
  Symbol* buffer = m_.string_var("small", 10);
  struct Case {
    const char* name;
    int32_t handle;
    int32_t size;
  } cases[] = {
      {"sock.recv", client, 0},     // size below 1
      {"sock.recv", client, 11},    // larger than the variable
      {"sock.recv", listener, 5},   // not a connected socket
      {"sock.recv", 300, 5},        // not in use
      {"sock.send", listener, 5},
  };
  for (const Case& c : cases) {
    qput_lval(0, 0);
    EXPECT_EQ(call(c.name, {c.handle, buffer, c.size}), -1) << c.name << " " << c.handle << " " << c.size;
    EXPECT_EQ(e(), EINVAL) << c.name << " " << c.handle << " " << c.size;
  }
  EXPECT_EQ(call("sock.accept", {client}), -1);
  EXPECT_EQ(e(), EINVAL);
  // A send larger than the variable is cut to it.
  fill(buffer, "0123456789");
  EXPECT_EQ(call("sock.send", {client, buffer, 50}), 10);
  std::string got;
  ASSERT_TRUE(receive(server, buffer, 10, &got));
  EXPECT_EQ(got, "0123456789");
  // Nobody listens: the connect fails with the system's error.
  EXPECT_EQ(call("sock.connect", {"127.0.0.1", std::to_string(systest::free_port()), 2}), -1);
  EXPECT_EQ(e(), ECONNREFUSED);
  for (int32_t h : {client, server, listener}) call("sock.close", {h});
}

}  // namespace
