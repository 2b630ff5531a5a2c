// File-system built-ins held against coreutils on twin fixture trees: each
// operation is done by the built-in in one tree and by cp, mv, rm, mkdir or
// chmod in the other, and the trees are compared; status against stat(1);
// a copy onto itself and a failed copy lose nothing; pathname through the
// logical file names of a fixture installation.
#include "logic/mir/mir/builtins/bi_files.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/test/remote_fixture.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::shell_output;
using ksetest::shell_quote;

class BiFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : files_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    e = m.long_var("e", 0);
    link_quick_access("obj");
    for (const std::string& t : {ours(), theirs()}) {
      ksetest::make_dirs(t + "/sub/deeper");
      ksetest::write_file(t + "/a.txt", "alpha\n");
      ksetest::write_file(t + "/b.bin", ksetest::random_bytes(70000, 7));
      ksetest::write_file(t + "/sub/c.txt", "gamma\n");
    }
  }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  std::string ours() const { return dir.path() + "/ours"; }
  std::string theirs() const { return dir.path() + "/theirs"; }
  // A listing of a tree: every path with its kind, mode and content digest.
  std::string tree(const std::string& root) {
    return shell_output("cd " + shell_quote(root) +
                        " && find . -printf '%p %y %m\\n' | sort && find . -type f -exec md5sum {} + | sort");
  }

  kvmtest::Machine m;
  ksetest::TempDir dir;
  Symbol* e = nullptr;
};

TEST_F(BiFiles, OperationsAgreeWithCoreutils) {
  struct Step {
    const char* builtin;
    std::vector<std::string> args;  // paths relative to the tree; "#n" a number
    const char* command;
    bool ok;
  };
  const Step steps[] = {
      {"file.cp", {"a.txt", "copy.txt"}, "cp a.txt copy.txt", true},
      {"file.cp", {"b.bin", "sub/b2.bin"}, "cp b.bin sub/b2.bin", true},
      {"file.cp", {"a.txt", "sub/c.txt"}, "cp a.txt sub/c.txt", true},  // over an existing file
      {"file.cp", {"missing", "m2"}, "cp missing m2", false},
      {"file.cp", {"a.txt", "nodir/x"}, "cp a.txt nodir/x", false},
      {"file.mv", {"copy.txt", "moved.txt"}, "mv copy.txt moved.txt", true},
      {"file.mv", {"moved.txt", "sub/deeper/m.txt"}, "mv moved.txt sub/deeper/m.txt", true},
      {"file.mv", {"missing", "x"}, "mv missing x", false},
      {"file.rm", {"sub/b2.bin"}, "rm sub/b2.bin", true},
      {"file.rm", {"sub/b2.bin"}, "rm sub/b2.bin", false},
      {"mkdir", {"new/nested/dir"}, "mkdir -p new/nested/dir", true},
      {"mkdir", {"new"}, "mkdir -p new", true},
      {"mkdir", {"a.txt/x"}, "mkdir -p a.txt/x", false},
      {"rmdir", {"new/nested/dir"}, "rmdir new/nested/dir", true},
      {"rmdir", {"sub"}, "rmdir sub", false},  // not empty
      {"file.chmod", {"a.txt", "#384"}, "chmod 600 a.txt", true},
      {"file.chmod", {"missing", "#420"}, "chmod 644 missing", false},
  };
  // The commands run in one shell, each printing its exit status.
  std::string script = "cd " + shell_quote(theirs());
  for (const Step& s : steps) script += std::string(" ; ") + s.command + " 2>/dev/null; echo $?";
  std::istringstream statuses(shell_output(script));
  for (const Step& s : steps) {
    std::vector<kvmtest::Arg> args;
    for (const std::string& a : s.args)
      args.push_back(a[0] == '#' ? kvmtest::Arg(std::atoi(a.c_str() + 1)) : kvmtest::Arg(ours() + "/" + a));
    e->v.l = 0;
    Symbol* r = args.size() == 1 ? m.call(s.builtin, {args[0]}) : m.call(s.builtin, {args[0], args[1]});
    int32_t rc = m.lval(r);
    const bool builtin_ok = std::string(s.builtin) == "file.cp" ? rc == 1 : rc == 0;
    EXPECT_EQ(builtin_ok, s.ok) << s.builtin << " " << s.args[0] << " gives " << rc;
    int status = -1;
    statuses >> status;
    EXPECT_EQ(status == 0, s.ok) << s.command;
    if (!s.ok) {
      EXPECT_NE(e->v.l, 0) << s.builtin << " " << s.args[0];
    }
  }
  EXPECT_EQ(tree(ours()), tree(theirs()));
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiFiles, CopyOntoItselfLosesNothing) {
  const std::string before = ksetest::read_file(ours() + "/b.bin");
  EXPECT_EQ(num("file.cp", {ours() + "/b.bin", ours() + "/b.bin"}), 1);
  EXPECT_EQ(num("file.cp", {ours() + "/b.bin", ours() + "/sub/../b.bin"}), 1);
  ASSERT_EQ(::link((ours() + "/b.bin").c_str(), (ours() + "/hard.bin").c_str()), 0);
  EXPECT_EQ(num("file.cp", {ours() + "/b.bin", ours() + "/hard.bin"}), 1);
  EXPECT_EQ(ksetest::read_file(ours() + "/b.bin"), before);
}

TEST_F(BiFiles, FailedCopyLeavesNoTarget) {
  // A directory cannot be read as a file: nothing is created.
  EXPECT_LT(num("file.cp", {ours() + "/sub", ours() + "/target"}), 0);
  EXPECT_FALSE(ksetest::file_exists(ours() + "/target"));
  EXPECT_EQ(e->v.l, 21);  // EISDIR
  // A source that fails while it is read (a directory opened as a file on
  // the proc file system is not needed: /proc/self/mem fails on read).
  EXPECT_LT(num("file.cp", {"/proc/self/mem", ours() + "/target"}), 0);
  EXPECT_FALSE(ksetest::file_exists(ours() + "/target"));
}

TEST_F(BiFiles, StatusAgreesWithStat) {
  const std::string f = ours() + "/b.bin";
  Symbol* out[10];
  for (auto& s : out) s = m.long_var("", -1);
  EXPECT_EQ(num("stat.info", {f, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9]}), 0);
  std::string st = shell_output("stat -c '%s %f %i %u %g %h %Z %Y %X' " + shell_quote(f));
  unsigned long long v[9];
  ASSERT_EQ(std::sscanf(st.c_str(), "%llu %llx %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &v[8]),
            9);
  EXPECT_EQ(m.lval(out[0]), static_cast<int32_t>(v[0]));
  EXPECT_EQ(m.lval(out[1]), static_cast<int32_t>(v[1] & 0xFFFF));
  EXPECT_EQ(m.lval(out[2]), static_cast<int32_t>(v[2] & 0xFFFF));
  EXPECT_EQ(m.lval(out[6]), static_cast<int32_t>(v[5]));
  EXPECT_EQ(m.lval(out[8]), static_cast<int32_t>(v[7]));

  Symbol* size = m.long_var("size", -1);
  Symbol* mtime = m.long_var("mtime", -1);
  Symbol* ctime = m.long_var("ctime", -1);
  EXPECT_EQ(num("file.stat", {f, size, ctime, mtime}), 0);
  EXPECT_EQ(m.lval(size), 70000);
  EXPECT_EQ(m.lval(mtime), static_cast<int32_t>(v[7]));
  // A directory with a trailing slash.
  EXPECT_EQ(num("file.stat", {ours() + "/sub/"}), 0);
  // A missing file: 2, and the outputs stay as they were.
  size->v.l = 77;
  EXPECT_EQ(num("file.stat", {ours() + "/missing", size}), 2);
  EXPECT_EQ(m.lval(size), 77);
  EXPECT_EQ(e->v.l, 2);
}

TEST_F(BiFiles, DiskInfo) {
  EXPECT_EQ(num("disk.info", {ours()}), 0);
  Symbol* kind = m.long_var("kind", -1);
  Symbol* volume = m.string_var("volume", 32, "x");
  Symbol* serial = m.long_var("serial", -1);
  EXPECT_EQ(num("disk.info", {ours(), kind, volume, serial}), 0);
  EXPECT_GE(m.lval(kind), 2);
  EXPECT_LE(m.lval(kind), 6);
  EXPECT_EQ(num("disk.info", {ours() + "/missing/dir"}), 2);
}

// Names on another machine ("machine!path") go to that machine's remote
// file server, of which there is none here: every built-in fails with the
// error variable 2 and a log record naming the built-in and the name. The
// local file a careless reading would make of the name ("machine!path"
// relative to the current folder) is there, and stays untouched.
TEST_F(BiFiles, RemoteNamesNeverTouchLocalFiles) {
  // A root of this test's own, whose user has no remote information: "no
  // remote file server" holds whatever an earlier test of this process left
  // in KSE, read from it or wrote into its root (a loopback host's line).
  ksetest::make_dirs(dir.path() + "/root/lib/user");
  ksetest::ScopedEnv kse("KSE", dir.path() + "/root");
  al_env_forget();
  std::vector<kvmtest::BuiltinRow> rows;
  for (const ExecBuiltin& b : stream_builtins) rows.push_back({b.name, b.handler});
  kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  const std::string here = dir.path() + "/cwd";
  ksetest::make_dirs(here + "/localhost!d/inner");
  ksetest::write_file(here + "/localhost!a.txt", "alpha\n");
  ksetest::write_file(here + "/localhost!d/inner/f", "f\n");
  ASSERT_EQ(::chmod((here + "/localhost!a.txt").c_str(), 0640), 0);
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  const std::string before = tree(here);
  const std::string a = "localhost!a.txt", d = "localhost!d", local = ours() + "/a.txt";
  struct Case {
    const char* builtin;
    std::function<Symbol*(const char*)> call;
    int32_t result;  // the failure result
  };
  const Case cases[] = {
      {"file.cp", [&](const char* b) { return m.call(b, {a, "localhost!copy.txt"}); }, -1},
      {"file.cp", [&](const char* b) { return m.call(b, {a, here + "/local.txt"}); }, -1},  // never read locally
      {"file.cp", [&](const char* b) { return m.call(b, {local, a}); }, -1},                // nor written locally
      {"file.mv", [&](const char* b) { return m.call(b, {a, "localhost!moved.txt"}); }, -1},
      {"file.mv", [&](const char* b) { return m.call(b, {local, a}); }, -1},
      {"file.rm", [&](const char* b) { return m.call(b, {a}); }, -1},
      {"file.chmod", [&](const char* b) { return m.call(b, {a, 0600}); }, -1},
      {"file.chown", [&](const char* b) { return m.call(b, {a, "root", "root"}); }, -1},
      {"mkdir", [&](const char* b) { return m.call(b, {d + "/new"}); }, -1},
      {"rmdir", [&](const char* b) { return m.call(b, {d + "/inner"}); }, -1},
      {"file.stat", [&](const char* b) { return m.call(b, {a}); }, 2},
      {"stat.info", [&](const char* b) { return m.call(b, {a}); }, 2},
      {"disk.info", [&](const char* b) { return m.call(b, {a}); }, 2},
      {"seq.open", [&](const char* b) { return m.call(b, {a, "w"}); }, -2},
      {"seq.open", [&](const char* b) { return m.call(b, {a, "r"}); }, -2},
      {"seq.unlink", [&](const char* b) { return m.call(b, {a}); }, -2},
      {"dir.open", [&](const char* b) { return m.call(b, {d}); }, -2},
      {"dir.open.tree", [&](const char* b) { return m.call(b, {d, 3}); }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    e->v.l = 0;
    testing::internal::CaptureStderr();
    Symbol* r = c.call(c.builtin);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.lval(r), c.result);
    EXPECT_EQ(e->v.l, 2);
    EXPECT_NE(log.find(std::string(c.builtin) + ": remote file 'localhost!"), std::string::npos) << log;
  }
  // The source of the failed moves is still there.
  EXPECT_EQ(ksetest::read_file(ours() + "/a.txt"), "alpha\n");
  EXPECT_EQ(tree(here), before);
  EXPECT_TRUE(m.errors.empty());
  ASSERT_EQ(::chdir(saved), 0);
  al_env_forget();
}

// Copies and moves through the remote file server of "localhost" (the
// test login daemon starts it): a good copy leaves e at 0.
TEST_F(BiFiles, CopiesThroughTheRemoteFileServerLeaveNoError) {
  nwtest::RemoteHost host;
  const std::string local = ours() + "/b.bin", far = ours() + "/far.bin", back = ours() + "/back.bin";
  const std::string data = ksetest::read_file(local);
  struct Step {
    const char* builtin;
    std::string from, to;
    int32_t result;
    std::string file;  // holds the data afterwards
  } steps[] = {
      {"file.cp", local, "localhost!" + far, 1, far},
      {"file.cp", "localhost!" + far, back, 1, back},
      {"file.mv", back, "localhost!" + ours() + "/moved.bin", 0, ours() + "/moved.bin"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.builtin) + " " + s.from + " " + s.to);
    e->v.l = 99;
    EXPECT_EQ(num(s.builtin, {s.from, s.to}), s.result);
    EXPECT_EQ(e->v.l, std::string(s.builtin) == "file.cp" ? 0 : 99);
    EXPECT_TRUE(ksetest::read_file(s.file) == data);
  }
  EXPECT_FALSE(ksetest::file_exists(back));
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiFiles, PathnameThroughLogicalNames) {
  // A fixture installation with one definition file naming two folders.
  ksetest::TempDir root;
  ksetest::ScopedEnv kse("KSE", root.path());
  al_env_forget();
  al_fname_forget();
  static const AlFnameUser user = {
      [] { return "kelo"; },
      [] { return static_cast<int>('2'); },
      [] { return 5; },
      [] { return "std"; },
  };
  al_fname_set_user(&user);
  al_fname_install();  // named opens go through the logical names, as after base start-up
  const std::string d1 = root.path() + "/d1", d2 = root.path() + "/d2";
  ksetest::make_dirs(root.path() + "/lib");
  ksetest::write_file(root.path() + "/lib/fd6.2.std", "*:" + d1 + ":" + d2 + "\n");
  Symbol* path = m.string_var("path", 255, "");
  auto text = [&] { return std::string(path->v.p, strnlen(path->v.p, 255)); };

  // Not there: 2, the first candidate.
  EXPECT_EQ(num("pathname", {"pabxyz1100", "P", path}), 2);
  EXPECT_EQ(text(), d1 + "/pabxyz/pxyz1100");
  // In the second folder: found there.
  ksetest::write_file(d2 + "/pabxyz/pxyz1100", "source");
  EXPECT_EQ(num("pathname", {"pabxyz1100", "P", path}), 0);
  EXPECT_EQ(text(), d2 + "/pabxyz/pxyz1100");
  // An unknown kind echoes the name.
  EXPECT_EQ(num("pathname", {"anything", "Q", path}), -1);
  EXPECT_EQ(text(), "anything");
  al_fname_set_user(nullptr);
  al_fname_forget();
  al_env_forget();
}

}  // namespace
