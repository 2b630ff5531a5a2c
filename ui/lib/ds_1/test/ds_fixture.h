// Test set-up of the display protocol library: an installation with the
// text layer's character sets (ISO-8859-1 selected), the link's streams
// (input on a pipe registered with the wait, output to memory), recorded
// error reports, fake process records, and the test display server peer.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

namespace dstest {

struct Report {
  int severity;
  std::string keyword, text;
};

// One fixture for every test: fresh streams, switches and reports.
class DsTest : public ::testing::Test {
 public:
  // Fake processes: pid -> fields (pid 0 exists from the start).
  struct Process {
    DsReply reply{};
    DsEvent event{};
    DsEventAttributes* attributes = nullptr;
    uint32_t flags = 0;
  };

 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh start inside one test (for tables of cases).
  void restart() {
    TearDown();
    SetUp();
  }
  // Bytes for the input pipe (the peer's output).
  void feed(const std::string& bytes);
  void close_input();
  // Everything written to the output so far (flushes first).
  std::string sent();
  void clear_sent();
  // The reports recorded since the last clear.
  const std::vector<Report>& reports() const;
  bool reported(const std::string& text) const;
  int fatal_count() const;
  std::string last_fatal() const;
  void clear_reports();

  Process& process(int32_t pid);
  void drop_process(int32_t pid);
  int read_input_calls() const;
  // The texts passed to the message handler (traces), joined.
  const std::string& messages() const;
  void clear_messages();
};

// The peer: its commands with the input given; standard output.
std::string peer(const std::string& command, const std::string& input, bool utf8);
std::string peer_encode(const std::string& json_lines, bool utf8);
// The peer's transcript records of some bytes, one JSON text per record.
std::vector<std::string> peer_decode(const std::string& bytes, bool utf8);

// The output moved to a fresh pipe (large, so that nothing blocks) through
// a buffered stream, as the link's is: the pipe's read end, non-blocking.
int output_to_pipe();
// What can be read from a non-blocking descriptor so far.
std::string readable(int fd);

std::string unhex(const std::string& hex);
std::string hex(const std::string& bytes);

}  // namespace dstest
