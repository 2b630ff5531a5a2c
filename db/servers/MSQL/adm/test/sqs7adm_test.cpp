// The SQL-DMO operations library on the test cluster: the edge cases of its
// steps as one table, a reported failure as one event record with the last
// error behind it, the service "MSSQLServer" missing, stopped and started,
// and child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "db/servers/MSQL/adm/sqs7adm.h"
#include "platform/win/kscm.h"
#include "test/support/kse_test.h"

namespace {

// The process id keeps two test programs on one cluster apart (stem "admdb" in process 4711 gives
// "admdb4711"). Within one process the name is the same for each test, so what a test creates has
// to be dropped before the next one.
std::string unique_name(const std::string& stem) { return stem + std::to_string(getpid()); }

// The psql status is dropped here, so a statement that fails shows up only as text that differs
// from what the caller expects. A "\c" line in front of the SQL picks the database.
std::string pg_admin(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The members are public because the case table's lambdas reach them through a plain Sqs7Adm
// pointer, which C++ refuses for protected members even inside a test derived from this class.
class Sqs7Adm : public ::testing::Test {
 public:
  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    // Each test logs into its own folder, so event counts start from zero.
    events_ = std::make_unique<ksetest::ScopedEnv>("KSE_EVENTLOG", dir_.file("events"));
  }
  void TearDown() override {
    // Dropping needs a connection, so a test that ends disconnected skips it. The database goes
    // before the login: the login may hold rights on its tables, and PostgreSQL will not drop a
    // role that still has such rights.
    if (sqs7adm::adm_state().server) {
      DropDatabase(db_.c_str());
      DropLogin(login_.c_str());
    }
    DisconnectServer();
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then runs on and fails in
  // its later checks.
  void connect() {
    SetAdmDataRoot(nullptr);
    ASSERT_EQ(ConnectServer("(local)", "sa", ksetest::pg_cluster().password.c_str()), 0) << last();
  }
  void make_database() {
    ASSERT_EQ(CreateDatabase(db_.c_str(), "d", "C:\\d.mdf", 10, "l", "C:\\l.ldf", 5, false), 0) << last();
  }
  // Gives source|number|message, so one comparison covers all three. GetLastAdmError is told no
  // sizes, so the buffers have to be big enough by themselves. The error can still be read after
  // DisconnectServer.
  std::string last() {
    char message[1025], source[256], number[16];
    GetLastAdmError(message, source, number);
    return std::string(source) + "|" + number + "|" + message;
  }
  std::string events() { return ksetest::read_file(dir_.file("events")); }
  ksetest::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the variable stops naming the folder before
  // the folder object goes.
  std::unique_ptr<ksetest::ScopedEnv> events_;
  std::string db_ = unique_name("admdb"), login_ = unique_name("admlogin");
};

TEST_F(Sqs7Adm, EdgeCasesOfTheSteps) {
  // Each case folds its return codes and values into one string, such as "0:623" for result 0 and
  // build 623, so a single comparison judges it. A null version leaves the variable as it is.
  struct Case {
    const char* what;
    const char* version;  // KSE_SQLDMO_VERSION for the connection
    std::function<std::string(Sqs7Adm*)> run;
    std::string expect;
  };
  const Case cases[] = {
      {"a 7.00 version text gives its build", "7.00.623",
       [](Sqs7Adm*) {
         // Room for three digits and the terminating null.
         char build[4] = {0};
         int r = GetServerVersionBuild(build);
         return std::to_string(r) + ":" + build;
       },
       "0:623"},
      {"6.50 has no build of 7 or 8", "6.50.201",
       [](Sqs7Adm*) {
         char build[4] = {0};
         int32_t major = 0;
         GetServerVersionMajor(&major);
         return std::to_string(GetServerVersionBuild(build)) + ":" + std::to_string(major);
       },
       "1:6"},
      {"the default version is 8.0", nullptr,
       [](Sqs7Adm*) {
         int32_t major = 0, minor = 0;
         GetServerVersionMajor(&major);
         GetServerVersionMinor(&minor);
         return std::to_string(major) + "." + std::to_string(minor) + ":" + std::to_string(ServerHasBinarySortOrder());
       },
       "8.0:0"},
      {"a login without default database gets the server's", nullptr,
       [](Sqs7Adm* t) {
         AddLogin(t->login_.c_str(), "pw", nullptr);
         // Reads the stored row instead of trusting AddLogin's result, which is ignored here.
         return pg_admin("\\c master\nSELECT default_db FROM sqldmo.logins WHERE name = '" + t->login_ + "'");
       },
       "master\n"},
      {"a login with a default database keeps it", nullptr,
       [](Sqs7Adm* t) {
         t->make_database();
         AddLogin(t->login_.c_str(), "pw", t->db_.c_str());
         return pg_admin("\\c master\nSELECT default_db FROM sqldmo.logins WHERE name = '" + t->login_ + "'");
       },
       "admdb" + std::to_string(getpid()) + "\n"},
      {"a user without a name is named after its login", nullptr,
       [](Sqs7Adm* t) {
         t->make_database();
         std::string group = t->db_ + "g";
         AddGroup(group.c_str(), t->db_.c_str());
         AddLogin(t->login_.c_str(), "pw", nullptr);
         // The null name is the point of the case. UserDoesExist answers 0 for found, so "0:0"
         // means the user was added and is known under the login's name.
         int r = AddUser(nullptr, t->login_.c_str(), group.c_str(), t->db_.c_str());
         return std::to_string(r) + ":" + std::to_string(UserDoesExist(t->login_.c_str(), t->db_.c_str()));
       },
       "0:0"},
      {"no log to dump in a missing database", nullptr,
       [](Sqs7Adm*) { return std::to_string(DumpTransactionLog("nosuchdb")) + std::to_string(DumpDatabaseToNull("nosuchdb")); },
       "01"},
      {"mode 1 with a lower value changes nothing", nullptr,
       [](Sqs7Adm*) {
         // Mode 0 stores 4, mode 1 is asked for 2 and mode 2 for 1. Both later calls return 0 and
         // the row ends at 1, as mode 2 may lower a value.
         SetServerConfigValue(1539, 4, 0);
         int r = SetServerConfigValue(1539, 2, 1);
         int r2 = SetServerConfigValue(1539, 1, 2);  // lowers
         std::string v = pg_admin("\\c master\nSELECT value FROM sqldmo.config WHERE number = 1539");
         // The setting belongs to the shared cluster and would outlast this connection, so it is
         // put to 0 again.
         SetServerConfigValue(1539, 0, 0);
         return std::to_string(r) + std::to_string(r2) + ":" + v;
       },
       "00:1\n"},
      {"values out of range are refused", nullptr,
       [](Sqs7Adm* t) {
         int r = SetServerConfigValue(1539, 99, 0);
         return std::to_string(r) + ":" + t->last();
       },
       "1:Sqs7Adm.dll|0|New Configuration Value is greater than allowed maximum value"},
      {"104 is never changed", nullptr, [](Sqs7Adm*) { return std::to_string(SetServerConfigValue(104, -5, 0)); }, "0"},
      {"a small database's space figures read 0", nullptr,
       [](Sqs7Adm* t) {
         t->make_database();
         char used[32] = {0}, free_mb[32] = {0};
         int r = GetDatabaseDataSpaceUsage(t->db_.c_str(), used, sizeof used);
         int r2 = GetDatabaseSpaceAvailable(t->db_.c_str(), free_mb, sizeof free_mb);
         // The free space has no fixed value, so any figure from 0 up counts as "ok"; a negative
         // one is put into the result, where a failure shows it.
         return std::to_string(r) + std::to_string(r2) + ":" + used + ":" + (atoi(free_mb) >= 0 ? "ok" : free_mb);
       },
       "00:0:ok"},
      {"the data directory is the root path's Data", nullptr,
       [](Sqs7Adm*) {
         char dir[256];
         GetServerDataDirectory(dir, sizeof dir);
         return std::string(dir);
       },
       "C:\\MSSQL\\Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ksetest::ScopedEnv> version;
    // Has to be set before connect(), and lasts until the end of the iteration, after the
    // disconnect.
    if (c.version) version = std::make_unique<ksetest::ScopedEnv>("KSE_SQLDMO_VERSION", c.version);
    connect();
    EXPECT_EQ(c.run(this), c.expect);
    // The cases share one database name and one login name, so both go after each case. Cases that
    // made neither simply have the drop fail, which is ignored.
    DropDatabase(db_.c_str());
    DropLogin(login_.c_str());
    DisconnectServer();
  }
}

TEST_F(Sqs7Adm, TableRightsGoToTheGranteeTableByTable) {
  connect();
  make_database();
  ASSERT_EQ(AddLogin(login_.c_str(), "pw", nullptr), 0) << last();
  // GetDatabase hands out a reference that the test itself must give back with Release().
  sqldmo::Database* db = nullptr;
  ASSERT_EQ(GetDatabase(db_.c_str(), &db, true), 0);
  for (const wchar_t* sql : {L"CREATE TABLE dbo.ta (a integer)", L"CREATE TABLE dbo.tb (a integer)"})
    ASSERT_EQ(db->ExecuteImmediate(sql), sqldmo::S_OK);
  db->Release();
  // Asks PostgreSQL itself, in a session connected to the test database, where the table name can
  // be resolved. The four answers are joined as text in the order SELECT, INSERT, UPDATE, DELETE,
  // so full rights read "truetruetruetrue".
  auto rights = [&](const std::string& table) {
    return pg_admin("\\c " + db_ + "\nSELECT " + [&] {
      std::string cols;
      for (const char* p : {"SELECT", "INSERT", "UPDATE", "DELETE"})
        cols += std::string(cols.empty() ? "" : " || ") + "has_table_privilege('" + login_ + "', 'dbo." + table +
                "', '" + p + "')::text";
      return cols;
    }());
  };
  EXPECT_EQ(GrantTableRights(db_.c_str(), "ta", login_.c_str()), 0) << last();
  EXPECT_EQ(rights("ta"), "truetruetruetrue\n");
  // The grant on ta must not spill over to tb.
  EXPECT_EQ(rights("tb"), "falsefalsefalsefalse\n");
  // every table of the database that is not the system's
  EXPECT_EQ(GrantAllTableRights(db_.c_str(), login_.c_str()), 0) << last();
  EXPECT_EQ(rights("tb"), "truetruetruetrue\n");
  // a table that is not there is reported
  EXPECT_EQ(GrantTableRights(db_.c_str(), "nosuch", login_.c_str()), 1);
  EXPECT_NE(last().find("Table 'nosuch' does not exist"), std::string::npos) << last();
}

TEST_F(Sqs7Adm, SortOrderIdsOfVersion7) {
  ksetest::ScopedEnv version("KSE_SQLDMO_VERSION", "7.00.623");
  struct Case {
    const char* id;
    // A result of 0 means the server has the binary order. 52 stands last because the check after
    // the loop reads the error it leaves, which another connect() could replace.
    int expect;
  } cases[] = {{"50", 0}, {"198", 0}, {"52", 1}};
  for (const Case& c : cases) {
    ksetest::ScopedEnv id("KSE_SQLDMO_SORT_ID", c.id);
    connect();
    EXPECT_EQ(ServerHasBinarySortOrder(), c.expect) << c.id;
    DisconnectServer();
  }
  EXPECT_NE(last().find("Unsupported Sort order ID (52)"), std::string::npos) << last();
  // version 8 asks for the sort order's text
  ksetest::ScopedEnv v8("KSE_SQLDMO_VERSION", "8.00.100");
  ksetest::ScopedEnv text("KSE_SQLDMO_SORT_ORDER", "dictionary order");
  connect();
  EXPECT_EQ(ServerHasBinarySortOrder(), 1);
  char sort[64];
  EXPECT_EQ(GetServerSortOrder(sort, sizeof sort), 0);
  EXPECT_STREQ(sort, "dictionary order");
}

TEST_F(Sqs7Adm, AReportedFailureIsOneEventWithTheLastError) {
  connect();
  // Connecting writes no event, so the counts below start at 0.
  ASSERT_EQ(events(), "");
  EXPECT_EQ(DropLogin("nosuchlogin"), 1);
  std::string log = events();
  ASSERT_EQ(count_lines(log), 1) << log;
  EXPECT_NE(log.find("\t68\t"), std::string::npos) << log;
  EXPECT_NE(log.find("sqldmo returned error 6001: Login 'nosuchlogin' does not exist"), std::string::npos) << log;
  EXPECT_EQ(last(), "sqldmo|6001|Login 'nosuchlogin' does not exist on server '(local)'.");
  // a lookup without report leaves the last error and writes nothing
  EXPECT_EQ(LoginDoesExist("nosuchlogin"), 1);
  EXPECT_EQ(DatabaseDoesExist("nosuchdb"), 1);
  // Still 1: both lookups answered "not there" without adding a record.
  EXPECT_EQ(count_lines(events()), 1);
  // a wrong password: the log-on's number, and the password nowhere
  DisconnectServer();
  EXPECT_EQ(ConnectServer("(local)", "sa", "Secret-Wrong-1"), 1);
  // Only the first 13 characters are compared, as the source text goes on after them.
  EXPECT_EQ(last().substr(0, 13), "sqldmo (SQLST");
  EXPECT_NE(last().find("|18456|"), std::string::npos) << last();
  EXPECT_EQ(events().find("Secret-Wrong-1"), std::string::npos);
  EXPECT_EQ(count_lines(events()), 2);
  // an object without error information: the number alone, the last error kept
  std::string before = last();
  EXPECT_EQ(DMOErrorHandler(sqldmo::dmo_error(77), nullptr), 1);
  EXPECT_EQ(count_lines(events()), 3);
  EXPECT_NE(events().find("DMOErrorHandler(): Error 77"), std::string::npos);
  EXPECT_EQ(last(), before);
  // the work directory is set and the last error cleared
  SetAdmDataRoot("");
  EXPECT_EQ(sqs7adm::adm_state().work_directory, "c:");
  // Empty source, number 0, empty message.
  EXPECT_EQ(last(), "|0|");
}

TEST_F(Sqs7Adm, TheServiceMissingStoppedAndStarted) {
  // A registry of the test's own, so the service is missing at first whatever the machine has. The
  // query functions answer 0 for yes and 1 for no.
  ksetest::ScopedEnv registry("KSE_REGISTRY", dir_.file("registry"));
  EXPECT_EQ(MSSQLServerDoesExist(), 1);
  EXPECT_EQ(last(), "Sqs7Adm.dll|0|MSSQLServerDoesExist OpenService failed");
  EXPECT_EQ(MSSQLServerIsRunning(), 1);
  EXPECT_EQ(MSSQLServerStart(), 1);
  EXPECT_EQ(last(), "Sqs7Adm.dll|0|MSSQLServerStart OpenService failed");
  kscm::ServiceConfig config;
  config.name = "MSSQLServer";
  // A program that stays up long enough to be seen running, and ends by itself if it is left
  // behind.
  config.path = "/bin/sleep 30";
  ASSERT_EQ(kscm::create_service("", config), kscm::ERROR_SUCCESS);
  EXPECT_EQ(MSSQLServerDoesExist(), 0);
  // Creating the service does not start it.
  EXPECT_EQ(MSSQLServerIsRunning(), 1);
  EXPECT_EQ(MSSQLServerStart(), 0) << last();
  EXPECT_EQ(MSSQLServerIsRunning(), 0);
  // a second start is refused by the controller
  EXPECT_EQ(MSSQLServerStart(), 1);
  EXPECT_EQ(last(), "Sqs7Adm.dll|0|MSSQLServerStart StartService failed");
  kscm::stop_service("", "MSSQLServer");
  EXPECT_EQ(MSSQLServerIsRunning(), 1);
}

TEST_F(Sqs7Adm, ProcessesKeptWaitedAndRefused) {
  std::string out = dir_.file("out");
  // The inner quotes keep the shell script one argument. Exit code 3 cannot be mistaken for the 0
  // or 1 that these functions return.
  std::wstring cmd = L"/bin/sh -c \"echo one > " + std::wstring(out.begin(), out.end()) + L"; exit 3\"";
  // Returns 0 although the program exits with 3: the result tells that it ran, and
  // LastProcessExitCode() how it ended.
  ASSERT_EQ(RunProcess(cmd.c_str(), true, false), 0);
  EXPECT_EQ(ksetest::read_file(out), "one\n");
  EXPECT_EQ(LastProcessExitCode(), 3);
  // With the last argument true the call returns while the program runs and keeps its process for
  // WaitForProcess, which answers 0 while it is still running and 1 once it is not.
  ASSERT_EQ(RunProcess(L"/bin/sleep 5", true, true), 0);
  EXPECT_EQ(WaitForProcess(20), 0);
  // Ends the sleep early, so the unlimited wait below returns at once instead of after the full
  // five seconds.
  kill(sqs7adm::adm_state().process, SIGTERM);
  EXPECT_EQ(WaitForProcess(-1), 1);
  EXPECT_EQ(WaitForProcess(0), 1);  // none kept
  EXPECT_EQ(RunProcess(L"/no/such/program -P secret", true, false), 1);
  // The message names the program without its arguments, since a command line may carry a
  // password; the event log is checked for the same below.
  EXPECT_EQ(last(), "Sqs7Adm.dll|0|Process /no/such/program could not be started.");
  EXPECT_EQ(events().find("secret"), std::string::npos);
}

}  // namespace
