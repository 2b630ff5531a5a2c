// The binding over the fake client's symbol sets. The library is bound once
// per process, so each case runs the probe below in a fresh process of
// this program with its library named in KSE_OCI_LIBRARY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/oci.h"
#include "db/servers/ORACLE_2/test/fakeoci_run.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

namespace oci_bind_test {

std::string fake(const std::string& variant) { return fakeoci::library(variant); }

// Runs the probe in a child process. The inherited variables are cleared first, so that only those
// named by the case decide which library is bound.
ksetest::RunResult probe(const std::vector<std::string>& env) {
  ksetest::RunOptions options;
  options.unset = {"KSE_OCI_LIBRARY", "FAKEOCI_SCRIPT", "FAKEOCI_TRANSCRIPT", "ORACLE_HOME"};
  options.env = env;
  options.env.push_back("ORA_BIND_PROBE=1");
  // The child is this same program, filtered to the one disabled test, which needs the extra flag
  // to run.
  return ksetest::run_program(
      {fakeoci::self(), "--gtest_also_run_disabled_tests", "--gtest_filter=OciProbe.DISABLED_Child"}, options);
}

// The probe: binds the library and prints "load <result> <version text>
// <word in hex> errno <dbs_errno>", and with a banner the server version
// and its numbers.
TEST(OciProbe, DISABLED_Child) {
  // Does nothing without the variable that probe() sets, so running the disabled tests by hand
  // does not bind a library.
  if (!std::getenv("ORA_BIND_PROBE")) return;
  dbs_errno = 0;
  OCIEnv* env = nullptr;
  const sword status = OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  std::printf("load %d %s %08x errno %d\n", status, oci_client_version(), oci_version_word(), dbs_errno);
  // After a failed load only the "load" line is printed; the failure cases look for no more than
  // that.
  if (status != OCI_SUCCESS) return;
  OCIError* err = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
  // Two contexts are linked to one connect string and both links are held before the first unlink,
  // which is what the sharing case needs.
  OCISvcCtx* svc[2] = {};
  for (OCISvcCtx*& s : svc) {
    OCIHandleAlloc(env, reinterpret_cast<void**>(&s), OCI_HTYPE_SVCCTX, 0, nullptr);
    std::printf("link %d\n", oci_link_server(s, "ORCL", err));
  }
  std::printf("server %s", oci_server_version("ORCL"));
  for (int i = 0; i < 5; ++i) std::printf(" %d", oci_server_number(i));
  std::printf("\n");
  for (OCISvcCtx* s : svc) std::printf("unlink %d\n", oci_unlink_server(s, err));
  std::fflush(stdout);
}

// A library variant with the version text and the version word expected from it. The word packs
// the numbers in hex digits: 8.1.7 gives 0x08107000.
struct VersionCase {
  const char* variant;
  const char* text;
  uint32_t word;
};

TEST(OciBind, TheSymbolSetGivesTheClientVersion) {
  const VersionCase cases[] = {
      {"fakeoci80", "8.0.0.0.0", 0x08000000},
      {"fakeoci81", "8.1.0.0.0", 0x08100000},
      // OCIConnectionPoolCreate without vsnnum and OCIEnvNlsCreate
      {"fakeoci90", "9.0.0.0.0", 0x09000000},
      {"fakeoci92", "9.2.0.0.0", 0x09200000},
      // vsnnum (8.1.7) wins over the 9.2 symbols
      {"fakeocivsn", "8.1.7.0.0", 0x08107000},
  };
  // Each variant has its own child, because a process keeps the first library it binds.
  for (const VersionCase& c : cases) {
    const ksetest::RunResult r = probe({std::string("KSE_OCI_LIBRARY=") + fake(c.variant)});
    char expected[128];
    std::snprintf(expected, sizeof expected, "load 0 %s %08x errno 0\n", c.text, c.word);
    EXPECT_NE(r.out.find(expected), std::string::npos) << c.variant << "\n" << r.out << r.err;
  }
}

// The load must fail as a whole with 510, and the message on standard error must name the absent
// function, here OCIStmtFetch.
TEST(OciBind, AMissingRequiredSymbolFailsWithItsName) {
  const ksetest::RunResult r = probe({std::string("KSE_OCI_LIBRARY=") + fake("fakeocinofetch")});
  EXPECT_NE(r.out.find("load -1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("errno 510"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Missing symbols in Shared Oracle library"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nMissing symbol: OCIStmtFetch"), std::string::npos) << r.err;
}

TEST(OciBind, AnUnloadableLibrarySaysSo) {
  ksetest::TempDir dir("oci_bind");
  // ORACLE_HOME points at the empty directory, so a search there finds no library either.
  const ksetest::RunResult r = probe({"KSE_OCI_LIBRARY=" + dir.file("none.so"), "ORACLE_HOME=" + dir.path()});
  EXPECT_NE(r.out.find("load -1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("errno 510"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Could not load shared Oracle library"), std::string::npos) << r.err;
  // The message shows the name with ".dll" added to the path that was given.
  EXPECT_NE(r.err.find("\nlibrary = " + dir.file("none.so") + ".dll"), std::string::npos) << r.err;
}

TEST(OciBind, TheLibraryIsFoundInTheOracleHome) {
  ksetest::TempDir dir("oci_bind");
  ASSERT_TRUE(ksetest::make_dirs(dir.file("lib")));
  // The link gives the fake library the name lib/oci.so under the home. KSE_OCI_LIBRARY stays
  // unset, so the bind has to find it there.
  ASSERT_EQ(symlink(fake("fakeoci81").c_str(), dir.file("lib/oci.so").c_str()), 0);
  const ksetest::RunResult r = probe({"ORACLE_HOME=" + dir.path()});
  EXPECT_NE(r.out.find("load 0 8.1.0.0.0 "), std::string::npos) << r.out << r.err;
}

// Checks the count of attaches in the transcript, which the probe's output alone would not show.
TEST(OciBind, SessionsOnOneConnectStringShareOneAttach) {
  ksetest::TempDir dir("oci_bind");
  // The banner is scripted as 8.1.7 while the client is the 9.2 variant, so the numbers printed
  // must come from the server and not from the client.
  ksetest::write_file(dir.file("script"), "banner Oracle8i Enterprise Edition Release 8.1.7.0.0 - Production\n");
  const ksetest::RunResult r =
      probe({std::string("KSE_OCI_LIBRARY=") + fake("fakeoci92"), "FAKEOCI_SCRIPT=" + dir.file("script"),
             "FAKEOCI_TRANSCRIPT=" + dir.file("transcript")});
  EXPECT_NE(r.out.find("link 0\nlink 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("server 8.1.7.0.0 8 1 7 0 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("unlink 0\nunlink 0\n"), std::string::npos) << r.out;
  // One attach for both links; the detach comes with the second unlink.
  EXPECT_EQ(ksetest::read_file(dir.file("transcript")), "env threaded\nattach ORCL\ndetach ORCL\n");
}

}  // namespace oci_bind_test
