// The connection: the handshake with its start-up data and reply values,
// refusals, the close, the null device and the debug FIFOs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_keys.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

using namespace dltest;

namespace {

// One root for the test program: tmp/ for the private folder, and the
// start-up resource file.
const std::string& root() {
  static ksetest::TempDir dir("ds_link_root");
  static bool made = [] {
    ksetest::make_dirs(dir.path() + "/tmp");
    ksetest::make_dirs(dir.path() + "/lib/defaults");
    ksetest::write_file(dir.path() + "/lib/defaults/ui_resources",
                        "  colour: blue  \n# hidden: x\n! also: no\nnocolon\nempty:   \nfont:\tsans serif\n");
    set_kse(dir.path().c_str());
    return true;
  }();
  (void)made;
  return dir.path();
}

class DsConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    root();
    dslink::ds_reset_link();
    dslink::ds_set_link_waits(10, 0, 0);
  }
  void TearDown() override { dslink::ds_reset_link(); }
};

std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace

// Both forms of the start-up data: the fixed entries, then the resource
// file's entries ("a: b" lines; comments, lines without a colon and empty
// values left out).
TEST_F(DsConnect, StartupDataInBothForms) {
  const std::string bytes = dslink::ds_startup_data(false);
  EXPECT_EQ(bytes.rfind("lang,2,", 0), 0u) << bytes;
  EXPECT_NE(bytes.find(nul("locale,11,ISO-8859-1")), std::string::npos);
  EXPECT_NE(bytes.find("os_release,"), std::string::npos);
  EXPECT_NE(bytes.find(nul("colour,5,blue") + nul("font,11,sans serif") + "<END>,"), std::string::npos)
      << ksetest::hex(bytes.data(), bytes.size());
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);
  EXPECT_EQ(bytes.find("empty"), std::string::npos);
  const std::string utf8 = dslink::ds_startup_data(true);
  EXPECT_EQ(utf8.rfind("lang=", 0), 0u);
  EXPECT_NE(utf8.find(nul("locale=ISO-8859-1")), std::string::npos);
  EXPECT_NE(utf8.find(nul("colour=blue") + nul("font=sans serif")), std::string::npos);
  EXPECT_EQ(utf8.back(), '\0');
  EXPECT_EQ(utf8.find("<END>"), std::string::npos);
}

// The handshake: InitServer with the start-up data goes out, and the
// reply's values become the link's.
TEST_F(DsConnect, HandshakeTakesTheReplyValues) {
  World w;
  w.feed(R"({"raw": "4f2e4b2e00"})" "\n"
         R"j({"class": 3, "type": "InitServer", "process": 0, "attrs": [["DsNshortArray", [11, 12, 13, 14, 15, 16, 17, 18, 19]], ["DsNserverType", 3], ["DsNserverVersion", "9.1"], ["DsNflags", 6], ["DsNprogId", "prog-7"], ["DsNname", "10.0.0.9"]]})j" "\n");
  ASSERT_TRUE(dslink::ds_init_server(proc_init_process(), true, false));
  int32_t values[9];
  EXPECT_EQ(dslink::ds_get_server_data(values, 9), 3);
  EXPECT_EQ(std::vector<int32_t>(values, values + 9), (std::vector<int32_t>{3, 11, 12, 13, 14, 15, 16, 17, 6}));
  EXPECT_STREQ(dslink::ds_get_server_ip(), "10.0.0.9");
  EXPECT_STREQ(dslink::ds_get_prog_id(), "prog-7");
  EXPECT_EQ(ds_get_server_type(), 3);
  EXPECT_EQ(ds_server_is_running, 1);
  const std::string sent = w.sent();
  EXPECT_EQ(sent.substr(0, 6), std::string("\x9a\xea\x00\x01\x00\x00", 6));
  EXPECT_NE(sent.find("lang,2,"), std::string::npos);
  EXPECT_NE(sent.find("<END>,"), std::string::npos);
}

// The server's flags of the handshake reach the character screens: with
// flag 0x10 a refresh sends the window's extra state as a second request.
TEST_F(DsConnect, ServerFlagsOfTheHandshakeReachTheRefresh) {
  size_t refresh[2] = {0, 0};
  for (int with : {0, 1}) {
    World w;
    w.feed(std::string(R"({"raw": "4f2e4b2e00"})" "\n") +
           R"({"class": 3, "type": "InitServer", "process": 0, "attrs": [["DsNserverType", 3], ["DsNflags", )" +
           (with ? "16" : "0") + "]]}\n");
    ASSERT_TRUE(dslink::ds_init_server(proc_init_process(), true, false));
    const size_t before = w.sent().size();
    ds_wrefresh(proc_init_process()->pid, 11, 1);
    refresh[with] = w.sent().size() - before;
  }
  EXPECT_GT(refresh[0], 0u);
  EXPECT_GT(refresh[1], refresh[0]);
}

// Without DsNname the address is the host name (a pipe has no peer
// address); a reply error or silence fail with the protocol text.
TEST_F(DsConnect, HandshakeFailuresAndAddressFallback) {
  {
    World w;
    w.feed(R"({"raw": "4f2e4b2e00"})" "\n" R"({"class": 3, "type": "InitServer", "process": 0, "attrs": [["DsNserverType", 2]]})" "\n");
    ASSERT_TRUE(dslink::ds_init_server(proc_init_process(), true, false));
    char host[64];
    int size = sizeof host;
    GetHostName(host, &size);
    EXPECT_STREQ(dslink::ds_get_server_ip(), host);
    EXPECT_EQ(dslink::ds_get_prog_id(), nullptr);
  }
  {
    World w;
    w.feed(R"({"raw": "4f2e4b2e00"})" "\n" R"({"class": 5, "type": "InitServer", "process": 0})" "\n");
    EXPECT_FALSE(dslink::ds_init_server(proc_init_process(), true, false));
    EXPECT_EQ(w.reports, (std::vector<std::string>{"No response of display server\n"}));
  }
  {
    World w;
    w.hang_up();
    EXPECT_FALSE(dslink::ds_init_server(proc_init_process(), true, false));
    EXPECT_EQ(w.reports, (std::vector<std::string>{"server died", "No response of display server\n"}));
    ds_server_is_running = 0;
  }
  // Without a user interface nothing is asked: server type 5.
  World w;
  w.feed(R"({"raw": "4f2e4b2e00"})" "\n");
  EXPECT_TRUE(dslink::ds_init_server(proc_init_process(), false, false));
  EXPECT_EQ(ds_get_server_type(), 5);
  EXPECT_EQ(w.sent(), "");
}

// The close sends CloseServer once; a dead link only logs; the refusal
// text goes out once with its newline and zero byte.
TEST_F(DsConnect, CloseAndRefusal) {
  {
    World w;
    ds_server_is_running = 1;
    w.hang_up();
    dslink::ds_close_server();
    EXPECT_EQ(ds_server_is_running, 0);
    EXPECT_EQ(ds_outstream, nullptr);
  }
  {
    World w;
    ds_server_is_running = -1;
    dslink::ds_close_server();
    EXPECT_EQ(w.sent(), "");
  }
  World w;
  dslink::ds_send_nack("no user %s", "x");
  dslink::ds_send_nack("again");
  dslink::ds_send_ack();
  EXPECT_EQ(w.sent(), nul("no user x\n") + nul("O.K."));
  dslink::ds_reset_link();
  w.sent();
  dslink::DsSendNAck("");
  EXPECT_EQ(w.sent(), nul("no user x\n") + nul("O.K.") + nul("ERROR (empty message)\n"));
}

// Connection kinds: the null device only for server type 5; kinds 1 and 3
// fail.
TEST_F(DsConnect, ConnectionKinds) {
  World w;
  DsCloseUiConnections();
  EXPECT_FALSE(dslink::DsConnectDs(0, nullptr, 3, dslink::DS_KIND_NULL_DEVICE, nullptr, false, nullptr));
  EXPECT_FALSE(dslink::DsConnectDs(0, nullptr, 3, 1, nullptr, false, nullptr));
  EXPECT_FALSE(dslink::DsConnectDs(0, nullptr, 3, 3, nullptr, false, nullptr));
  ASSERT_TRUE(dslink::DsConnectDs(0, nullptr, 5, dslink::DS_KIND_NULL_DEVICE, nullptr, false, nullptr));
  EXPECT_FALSE(DsSomeThingPending(0));
}

// Debug files: a link planted at a FIFO's name, or a FIFO others may use,
// is refused.
TEST_F(DsConnect, DebugFilesRefusePlantedNames) {
  World w;
  DsCloseUiConnections();
  char dir[512];
  ASSERT_EQ(al_private_dir(dir, sizeof dir), 0);
  const std::string in = std::string(dir) + "/kshell.to.ka", out = std::string(dir) + "/ka.to.kshell";
  unlink(in.c_str());
  unlink(out.c_str());
  ASSERT_EQ(symlink((root() + "/lib/defaults/ui_resources").c_str(), in.c_str()), 0);
  setenv("DS_SERVER", "kabc", 1);
  EXPECT_FALSE(dslink::DsConnectDs(0, nullptr, 1, dslink::DS_KIND_DEBUG_FILES, nullptr, false, nullptr));
  unlink(in.c_str());
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  chmod(in.c_str(), 0666);
  EXPECT_FALSE(dslink::DsConnectDs(0, nullptr, 1, dslink::DS_KIND_DEBUG_FILES, nullptr, false, nullptr));
  unlink(in.c_str());
  unsetenv("DS_SERVER");
}

// The handshake puts the key bindings in place before any key arrives: the
// built-in ones, and the user's key map file when the "keymap" resource
// names one, also without a user interface.
TEST_F(DsConnect, HandshakeReadsTheKeyMap) {
  ksetest::make_dirs(root() + "/lib/user");
  ksetest::write_file(root() + "/lib/user/kconnect", "q action kill\n");
  static const char* named = "";
  ds_set_session_settings({[](const char* name) { return std::string(name) == "keymap" ? named : ""; }, nullptr, nullptr});
  struct Case {
    const char* keymap;
    bool has_ui;
    const char* q;        // the binding of 'q' afterwards
    bool builtin_bound;   // 0x870, one of the built-in bindings
  };
  const Case cases[] = {
      {"kconnect", true, "4 1", false},  // the file replaces the built-in bindings
      {"kconnect", false, "4 1", false},
      {"", true, "none", true},
      {"knosuch", true, "none", true},  // a missing file changes nothing
  };
  for (const Case& c : cases) {
    ds_forget_actions();
    named = c.keymap;
    World w;
    w.feed(R"({"raw": "4f2e4b2e00"})" "\n" R"({"class": 3, "type": "InitServer", "process": 0, "attrs": [["DsNserverType", 3]]})" "\n");
    ASSERT_TRUE(dslink::ds_init_server(proc_init_process(), c.has_ui, false)) << c.keymap;
    const DsAction* q = ds_find_action('q');
    EXPECT_EQ(q ? std::to_string(q->kind) + " " + std::to_string(q->action) : "none", c.q) << c.keymap << c.has_ui;
    EXPECT_EQ(ds_find_action(0x870) != nullptr, c.builtin_bound) << c.keymap << c.has_ui;
  }
  ds_forget_actions();
  ds_set_session_settings({});
}
