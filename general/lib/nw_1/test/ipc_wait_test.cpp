// IpcWait over connections made on socket pairs, events and timers: the
// order of handlers, the wake on a timer, many waitables, table overflow
// and the ends of a program whose peer has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/test/nw_test_util.h"

namespace {

// A connection whose far end is a plain descriptor held by the test.
struct Pair {
  IpcConnection* connection;
  AlStream* input;
  AlStream* output;
  // A bare descriptor without a stream, so the tests control exactly which bytes arrive and when
  // the far end goes away.
  int peer;
};

// With the default flags of 0 the connection is neither client nor server, and losing its peer
// fails a read instead of ending the program.
Pair make_pair(int32_t flags = 0) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  IpcReadOp r;
  IpcWriteOp w;
  IpcCloseOp c;
  ipc_get_fd_functions(&r, &w, &c);
  IpcConnection* connection = creat_ipc_connect(flags, -1, r, w, c);
  // A socket pair carries data both ways, so one descriptor serves as both handles and must be
  // closed just once for the two streams.
  connection->read_handle = sv[0];
  connection->write_handle = sv[0];
  return {connection, connection->input, connection->output, sv[1]};
}

void close_pair(Pair& p) {
  sclose(p.input);
  sclose(p.output);
  close(p.peer);
}

// Sends the characters without the terminating zero, so a handler that takes one byte per letter
// sees nothing extra.
void send_text(const Pair& p, const char* text) {
  ASSERT_EQ(write(p.peer, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
}

// Handlers are plain functions that cannot capture anything, so they record their label here. The
// label is the registered argument and must outlive its row in the table.
std::vector<std::string> calls;
// Leaves the input unread, so a test can still find the byte in the stream after the wait.
void note_stream(AlStream* s, void* argument) {
  calls.push_back(static_cast<const char*>(argument));
  (void)s;
}
// Takes one byte and records it after the label: "2" arriving on the stream labelled "a" gives
// "a:2". Consuming it keeps the same byte from waking a later wait.
void read_one(AlStream* s, void* argument) {
  calls.push_back(std::string(static_cast<const char*>(argument)) + ":" + static_cast<char>(sgetc(s)));
}
void note_object(IpcHandle, void* argument) { calls.push_back(static_cast<const char*>(argument)); }

class Wait : public ::testing::Test {
 protected:
  // The wait table and the timers belong to the whole process. They are emptied before and after
  // each test, or rows left by one test would wake the waits of the next.
  void SetUp() override {
    calls.clear();
    IpcDelAllInput();
    timers_destroy();
  }
  void TearDown() override {
    IpcDelAllInput();
    timers_destroy();
  }
};

TEST_F(Wait, BufferedInputOfTwoStreamsRunsBothHandlersWithoutWaiting) {
  Pair a = make_pair(), b = make_pair();
  send_text(a, "xy");
  send_text(b, "xy");
  ASSERT_EQ(sgetc(a.input), 'x');  // "y" stays in each stream's read-ahead
  ASSERT_EQ(sgetc(b.input), 'x');
  IpcAddInputStream(b.input, note_stream, const_cast<char*>("b"));
  IpcAddInputStream(a.input, note_stream, const_cast<char*>("a"));
  // The result counts the handlers that ran. -1 sets no time limit, yet the call returns because
  // both streams already hold a byte that no kernel wait would report.
  EXPECT_EQ(IpcWait(-1), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));  // table order
  // Stream a was registered second and so was handled last, which is the stream this query
  // reports.
  EXPECT_TRUE(IpcInputStreamIsset(a.input));
  close_pair(a);
  close_pair(b);
}

TEST_F(Wait, OneHandlerPerWakeLowestRowFirst) {
  Pair a = make_pair(), b = make_pair();
  IpcAddInputStream(a.input, read_one, const_cast<char*>("a"));
  IpcAddInputStream(b.input, read_one, const_cast<char*>("b"));
  EXPECT_EQ(IpcWait(0), 0);  // nothing yet: both reads are now outstanding
  send_text(b, "1");
  // Sent after b's byte, yet a is handled first: the row decides, not the order of arrival.
  send_text(a, "2");
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:2", "b:1"}));
  EXPECT_EQ(IpcWait(0), 0);
  close_pair(a);
  close_pair(b);
}

// Differs from the test above by the missing IpcWait(0) before the data is sent. With no read
// outstanding yet, the pass over ready streams finds both bytes and runs both handlers in one
// call, so the result is 2 and not 1.
TEST_F(Wait, DataAlreadyThereIsServedByTheReadyPass) {
  Pair a = make_pair(), b = make_pair();
  IpcAddInputStream(a.input, read_one, const_cast<char*>("a"));
  IpcAddInputStream(b.input, read_one, const_cast<char*>("b"));
  send_text(a, "1");
  send_text(b, "2");
  EXPECT_EQ(IpcWait(-1), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:2"}));
  close_pair(a);
  close_pair(b);
}

TEST_F(Wait, LastSignalledStreamIsSetOnceAndRegistrationReplacesTheHandler) {
  Pair a = make_pair();
  IpcAddInputStream(a.input, note_stream, const_cast<char*>("old"));
  // With no handler the row still counts as a wake: the wait returns 1, nothing is recorded and
  // the byte stays in the stream for the sgetc at the end.
  IpcAddInputStream(a.input, nullptr, nullptr);  // same stream: only the handler changes
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_FALSE(IpcInputStreamIsset(a.input));
  send_text(a, "z");
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(IpcInputStreamIsset(a.input));
  // The first query clears the mark, so a caller has to keep the answer if it needs it twice.
  EXPECT_FALSE(IpcInputStreamIsset(a.input));
  EXPECT_EQ(sgetc(a.input), 'z');
  close_pair(a);
}

TEST_F(Wait, NonConnectionStreamIsRefused) {
  AlStream plain{};
  ::testing::internal::CaptureStderr();
  IpcAddInputStream(&plain, note_stream, nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("IpcAddInputStream() called for non-ipc stream"),
            std::string::npos);
  // Shows that the refused stream did not add a row that would report something.
  EXPECT_EQ(IpcWait(0), 0);
}

TEST_F(Wait, EventsWakeTheWaitOnceAndTheLowerRowRunsFirst) {
  IpcHandle first = IpcCreateEvent(), second = IpcCreateEvent();
  ASSERT_GE(first, 0);
  IpcAddEvent(first, note_object, const_cast<char*>("first"));
  IpcAddEvent(second, note_object, const_cast<char*>("second"));
  EXPECT_EQ(IpcWait(0), 0);
  // Signalled before the first event, to show that the lower row wins over the earlier signal. The
  // second event keeps its signal until the next wait takes it.
  IpcSignalEvent(second);
  EXPECT_EQ(IpcSignalEvent(first), 1);
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_TRUE(IpcObjectIsset(first));
  EXPECT_FALSE(IpcObjectIsset(second));
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_TRUE(IpcObjectIsset(second));
  EXPECT_EQ(IpcWait(0), 0);  // each wake took its event's signal
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  // Another thread may signal; the main thread's handler does the work.
  std::thread signaller([&] {
    // The delay makes it likely that the main thread is already waiting. The result is the same if
    // it is not, because the signal stays until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    IpcSignalEvent(second);
  });
  EXPECT_EQ(IpcWait(-1), 1);
  signaller.join();
  EXPECT_EQ(calls.back(), "second");

  // The rows go before the handles are deleted, so the table does not hold a handle that no longer
  // exists.
  IpcRemoveEventFromList(first);
  IpcRemoveEventFromList(second);
  EXPECT_EQ(IpcDeleteEvent(first), 1);
  EXPECT_EQ(IpcDeleteEvent(second), 1);
  // A handle that is already gone gives 0 instead of 1.
  EXPECT_EQ(IpcDeleteEvent(second), 0);
}

int ready_answer = 0;
int ready_test(IpcHandle, void*) { return ready_answer; }

// The event is not signalled here, so the handler can run just because the ready test answers 1.
// While it answers 0 the same row stays quiet.
TEST_F(Wait, ObjectsWithAReadyTestRunWithoutWaiting) {
  IpcHandle event = IpcCreateEvent();
  IpcAddObjectEx(event, ready_test, note_object, const_cast<char*>("ready"));
  ready_answer = 0;
  EXPECT_EQ(IpcWait(0), 0);
  ready_answer = 1;
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(calls, std::vector<std::string>{"ready"});
  IpcDelObject(event);
  IpcDeleteEvent(event);
}

TEST_F(Wait, ManyMoreThan64WaitablesWork) {
  std::vector<IpcHandle> events;
  std::vector<std::string> names;
  // All names are stored before the first pointer into them is taken. Adding more later could move
  // the strings and leave registered arguments pointing at freed memory.
  for (int i = 0; i < 100; ++i) names.push_back(std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    events.push_back(IpcCreateEvent());
    IpcAddEvent(events.back(), note_object, names[i].data());
  }
  Pair p = make_pair();
  IpcAddInputStream(p.input, read_one, const_cast<char*>("stream"));
  // Leaves a read outstanding on the stream, so the data sent below is served one handler per
  // wake, as for the events.
  EXPECT_EQ(IpcWait(0), 0);
  IpcSignalEvent(events[90]);
  IpcSignalEvent(events[80]);
  send_text(p, "s");
  // The events fill rows 0 to 99 and the stream takes row 100, so the three wakes bring 80, 90 and
  // then the stream, although 90 was signalled first.
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"80", "90", "stream:s"}));
  for (IpcHandle e : events) {
    IpcDelObject(e);
    IpcDeleteEvent(e);
  }
  close_pair(p);
}

// The loop makes one registration more than the table has rows, with a different handle each time
// so that every call needs a row of its own. EXPECT_EXIT runs it in a child process, so this
// program's table stays empty. Code 3 would mean that the overflow did not end the program.
TEST_F(Wait, FullTableEndsTheProgramWithCodeZero) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < IPC_WAIT_ROWS + 1; ++i) IpcAddObject(100000 + i, note_object, nullptr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "IpcAddObject\\(\\) - IO table overflow, abort");
}

TEST_F(Wait, TimeoutZeroReturnsAtOnceAndATimerBoundsAnIdleWait) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  // Static, because the timer handlers are lambdas converted to plain function pointers and may
  // not capture locals. The count is reset below since statics keep their value when the test is
  // repeated.
  static std::chrono::steady_clock::time_point fired_at;
  static int fired_count;
  fired_count = 0;
  // Needed here because SetUp has destroyed the timers.
  timers_create();
  timers_add_timer(1, 40, AL_TIMER_ALARM, [](AlTimer*) {
    fired_at = std::chrono::steady_clock::now();
    ++fired_count;
    return 0;
  });
  // Taken after the timer was added, so it lies slightly behind the true expiry; the lower bound
  // below therefore allows some slack.
  const auto expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  // Nothing registered at all, and then a registered idle event.
  EXPECT_EQ(IpcWait(-1), 0);
  ASSERT_EQ(fired_count, 1);
  EXPECT_GE(fired_at, expiry - std::chrono::milliseconds(2));    // millisecond clock
  EXPECT_LT(fired_at - expiry, std::chrono::milliseconds(100));  // a generous bound for loaded machines

  IpcHandle idle = IpcCreateEvent();
  IpcAddEvent(idle, note_object, nullptr);
  timers_add_timer(1, 30, AL_TIMER_ALARM, [](AlTimer*) {
    fired_at = std::chrono::steady_clock::now();
    ++fired_count;
    return 0;
  });
  const auto second_expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  // A timer ends the wait but is not counted as a handler run, so the result is 0 even though the
  // timer's function was called.
  EXPECT_EQ(IpcWait(-1), 0);
  ASSERT_EQ(fired_count, 2);
  EXPECT_LT(fired_at - second_expiry, std::chrono::milliseconds(100));
  // A positive timeout shorter than the timer is kept.
  timers_add_timer(1, 5000, AL_TIMER_ALARM, nullptr);
  t0 = std::chrono::steady_clock::now();
  // Must return within 1000 ms, so 20000 cannot be a number of milliseconds, and the timer of 5000
  // ms cannot be what ended the wait.
  EXPECT_EQ(IpcWait(20000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  IpcDelObject(idle);
  IpcDeleteEvent(idle);
}

// Writes to stderr because EXPECT_EXIT compares the child's stderr; an entry in the recorded calls
// would be lost with the child process.
void say_callback(AlStream*, void* argument) { fprintf(stderr, "callback %s\n", static_cast<char*>(argument)); }

TEST_F(Wait, PeerGoneEndsAClientWithOneAndAServerWithZeroAfterTheCallback) {
  struct Case {
    int32_t flags;
    int code;
  } cases[] = {{IPC_CLIENT | IPC_PIPE, 1}, {IPC_SERVER | IPC_PIPE, 0}};
  for (const Case& c : cases) {
    // Each case runs in a child process. The callback is set before the far end closes, and the
    // row without a handler is enough for the wait to notice the end. Code 7 would show that the
    // wait returned instead of ending the program; the text proves that the callback ran first.
    EXPECT_EXIT(
        {
          Pair p = make_pair(c.flags);
          IpcSetOnTermination(p.input, say_callback, const_cast<char*>("ran"));
          IpcAddInputStream(p.input, nullptr, nullptr);
          close(p.peer);
          IpcWait(-1);
          std::exit(7);
        },
        ::testing::ExitedWithCode(c.code), "callback ran");
  }
}

TEST_F(Wait, FailedReadOnAnUnattachedConnectionOnlyFailsTheRead) {
  Pair p = make_pair();
  close(p.peer);
  // The far end is closed already, so the test closes the two streams itself instead of using
  // close_pair, which would close the descriptor again.
  p.peer = -1;
  EXPECT_EQ(sgetc(p.input), -1);
  sclose(p.input);
  sclose(p.output);
}

// True when the thread sleeps in the kernel (waiting in a receive).
bool thread_sleeps(pid_t tid) {
  const std::string stat = ksetest::read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  // The program name stands in parentheses and may itself contain spaces or a closing one, so the
  // search runs from the end. In "1234 (nw_test) S 1" the last parenthesis is at index 13 and the
  // state letter at 15. An empty or short text, as for a thread that has ended, counts as not
  // sleeping.
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// A reader with nothing buffered waits in one blocking receive. A value or
// block whose bytes come in two sends, the second after the reader sleeps,
// is read whole; a peer that ends in the middle of one fails the read and
// every read after it at once.
TEST_F(Wait, SplitRepliesAreReadWholeAndAPeerEndingMidwayFailsTheRead) {
  struct Case {
    const char* what;
    int size;   // bytes the reader takes in one sread_blok
    int first;  // bytes sent before the reader sleeps
    bool ends;  // the peer ends after the first part
  } cases[] = {
      {"a long split 1 + 3", 4, 1, false},
      {"a block past the read buffer, split", 10000, 3000, false},
      {"a block inside the read buffer, split", 300, 299, false},
      {"a long cut after 2 bytes", 4, 2, true},
      {"a block past the read buffer, cut", 10000, 5000, true},
  };
  for (const Case& c : cases) {
    Pair p = make_pair();
    std::string sent(static_cast<size_t>(c.size), '\0');
    // A repeating alphabet makes lost, doubled or swapped parts visible in the comparison: the
    // case 1 + 3 sends "a" and then "bcd".
    for (int i = 0; i < c.size; ++i) sent[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    // Taken before the thread starts, because inside the lambda gettid would give the sender's own
    // number.
    const pid_t reader = static_cast<pid_t>(gettid());
    std::thread peer([&] {
      ASSERT_EQ(write(p.peer, sent.data(), static_cast<size_t>(c.first)), c.first);
      // Holds the rest back until the reader sleeps. Without this both parts could be there at the
      // first receive and the split would not be tested.
      ASSERT_TRUE(nwtest::eventually([&] { return thread_sleeps(reader); }));
      if (c.ends) {
        // Ends the data in one direction but keeps the descriptor open, so close_pair can still
        // close it once.
        shutdown(p.peer, SHUT_WR);
        return;
      }
      ASSERT_EQ(write(p.peer, sent.data() + c.first, static_cast<size_t>(c.size - c.first)), c.size - c.first);
    });
    std::string got(static_cast<size_t>(c.size), '\0');
    const int n = sread_blok(got.data(), c.size, p.input);
    // Joined before the checks and before the pair is closed, as the thread uses the pair and the
    // text by reference.
    peer.join();
    if (c.ends) {
      // How much a cut read reports is left open; it just may not claim the full size. Either the
      // end or the error flag may be set.
      EXPECT_NE(n, c.size) << c.what;
      EXPECT_TRUE(p.input->flags & (AL_S_EOF | AL_S_ERROR)) << c.what;
      EXPECT_EQ(sgetc(p.input), -1) << c.what;
    } else {
      EXPECT_EQ(n, c.size) << c.what;
      EXPECT_EQ(got, sent) << c.what;
      // The link goes on: the next value comes through.
      send_text(p, "z");
      EXPECT_EQ(sgetc(p.input), 'z') << c.what;
    }
    close_pair(p);
  }
}

TEST_F(Wait, FirstCloseKeepsTheOtherStreamWorking) {
  Pair p = make_pair();
  sclose(p.input);
  EXPECT_TRUE(p.connection->flags & IPC_CLOSING);
  // The value goes out high byte first, so the far end reads 1, 2, 3, 4 whatever the byte order of
  // the machine.
  w_long(p.output, 0x01020304);
  ASSERT_EQ(sflush(p.output), 0);
  unsigned char bytes[4];
  ASSERT_EQ(read(p.peer, bytes, 4), 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  // Fetched before the second close, after which the connection must not be used. F_GETFD then
  // gives -1 because the descriptor is no longer open.
  int fd = p.connection->read_handle;
  sclose(p.output);  // the second close releases the descriptor
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  close(p.peer);
}

// In the select mode every ready row's handler runs, in row order.
void select_mode_scenario() {
  // Changes the mode of the whole process, so this function runs in the child of an EXPECT_EXIT
  // and reports through its exit code.
  EnableSelect();
  IpcAddObject(5, note_object, nullptr);  // refused in the select mode
  Pair a = make_pair(IPC_PIPE), b = make_pair(IPC_PIPE);
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  IpcAddInputStream(a.input, read_one, const_cast<char*>("a"));
  IpcAddInputFd(sv[0], note_object, const_cast<char*>("fd"));
  IpcAddInputStream(b.input, read_one, const_cast<char*>("b"));
  send_text(a, "1");
  send_text(b, "2");
  (void)!write(sv[1], "x", 1);
  // All three rows are ready, so one call gives 3, unlike the one handler per wake of the normal
  // mode. The bare descriptor was written last but runs second, after its row. Events cannot be
  // created in this mode, hence the -1 expected below.
  int n = IpcWait(-1);
  bool ok = n == 3 && calls == std::vector<std::string>{"a:1", "fd", "b:2"} && IpcInputFdIsset(sv[0]) &&
            IpcCreateEvent() == -1;
  std::exit(ok ? 0 : 1);
}

TEST_F(Wait, WrongModeRegistrationsAreLoggedAndSelectModeRunsEveryReadyHandler) {
  ::testing::internal::CaptureStderr();
  IpcAddInputFd(0, note_object, nullptr);
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("Invalid to use IpcAddInputFd() without calling EnableSelect()"),
      std::string::npos);
  EXPECT_EXIT(select_mode_scenario(), ::testing::ExitedWithCode(0),
              "Invalid to use IpcAddObject\\(\\) after calling EnableSelect\\(\\)");
}

}  // namespace

namespace {

TEST(ConnectionControl, CallbackPeerHostLocalHostAndRemoteRoot) {
  nwtest::root();
  Pair p = make_pair(IPC_PIPE);
  EXPECT_EQ(ipc_control(p.input, 1, reinterpret_cast<void*>(&say_callback)), 0);
  EXPECT_EQ(p.connection->on_termination, &say_callback);
  EXPECT_EQ(ipc_control(p.input, 4711, nullptr), 0);  // unknown codes do nothing

  // Starts with text in it, so the empty string expected below proves that the call wrote its
  // answer.
  char buffer[256] = "junk";
  EXPECT_EQ(ipc_control(p.input, 16, buffer), 0);
  EXPECT_STREQ(buffer, "");  // a local connection
  const char far[] = "far.example";
  p.connection->peer_host = static_cast<char*>(al_malloc(sizeof far));
  std::memcpy(p.connection->peer_host, far, sizeof far);
  EXPECT_EQ(ipc_control(p.input, 16, buffer), 0);
  EXPECT_STREQ(buffer, "far.example");
  // The local host name is cut at its first dot; a peer of that name is local.
  EXPECT_EQ(ipc_control(p.output, 128, const_cast<char*>("far.example.com")), 0);
  EXPECT_STREQ(get_hostname(), "far");
  // Copies the three letters and the zero byte into the 12 bytes allocated above. The peer now has
  // the name of the local host, so the query answers with an empty string again.
  std::memcpy(p.connection->peer_host, "far", 4);
  EXPECT_EQ(ipc_control(p.input, 16, buffer), 0);
  EXPECT_STREQ(buffer, "");

  nwtest::write_file(nwtest::root() + "/lib/user/rtester",
                     "far.example KELO!/remote/kse " + std::string(32, 'Q') + "\n");
  // The buffer carries the host name in and the remote root out. Capitals match the lower-case
  // entry in the file, and the answer is the part after the "!" of its second column.
  std::strcpy(buffer, "FAR.example");
  EXPECT_EQ(ipc_control(p.input, 256, buffer), 0);
  EXPECT_STREQ(buffer, "/remote/kse");
  std::strcpy(buffer, "elsewhere");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_control(p.input, 256, buffer), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ipc_client_pid(p.input), 0);
  EXPECT_EQ(ipc_fileno(p.connection), p.connection->read_handle);
  close_pair(p);
}

TEST(ConnectionControl, HostNameAgreesWithTheKernel) {
  char name[256];
  // Goes in as the room in the buffer and comes back as the length of the name without its zero
  // byte, so the host "abc" gives 3.
  int size = sizeof name;
  ASSERT_EQ(GetHostName(name, &size), 0);
  std::string kernel = nwtest::read_file("/proc/sys/kernel/hostname");
  while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();
  EXPECT_EQ(name, kernel);
  EXPECT_EQ(size, static_cast<int>(kernel.size()));
}

}  // namespace
