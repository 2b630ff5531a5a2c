// ora8_setup run as a program on documents filled in as the installation
// program does, against the fake client library: what it prints, writes
// into the document and the driver files, and sends (the fake's
// transcript).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/servers/ORACLE_2/test/fakeoci_run.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "logic/lib/xml/xml.h"
#include "test/support/kse_test.h"

namespace ora8_setup_test {

// The document, edited through the XML library.
class Doc {
 public:
  // The text is parsed into a context of the object's own, and a parse error fails the test with
  // the library's message.
  explicit Doc(const std::string& text) : context_(xmlCreateContext(0)) {
    char error[XML_ERROR_TEXT_SIZE] = "";
    top_ = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), error, context_);
    EXPECT_NE(top_, nullptr) << error;
    // The parse may leave several nodes side by side at the top, so the siblings are searched in
    // turn until one holds the installation element. If none does, installation_ stays null and
    // set() and param() return null.
    for (XmlNode* n = top_; n && !installation_; n = xmlGetRSib(n))
      installation_ = xmlFindFirst(n, "RDBMS_INSTALLATION");
  }
  ~Doc() { xmlDeleteContext(context_); }
  // Looks at the direct children only and wants both the element name and the attribute value to
  // match exactly. A null parent gives null, so param() can pass on the result of set() unchecked
  // and a missing option set simply ends as "not found".
  XmlNode* find(XmlNode* parent, const char* element, const char* attribute, const std::string& value) {
    for (XmlNode* c = parent ? xmlGetFChild(parent) : nullptr; c; c = xmlGetRSib(c)) {
      const char* n = xmlGetNameValue(c);
      const char* v = xmlGetAttributeValue(c, attribute);
      if (n && v && std::string(n) == element && value == v) return c;
    }
    return nullptr;
  }
  XmlNode* set(int id) { return find(installation_, "OPTION_SET", "ID", std::to_string(id)); }
  XmlNode* param(int id, const char* element, const char* name) { return find(set(id), element, "NAME", name); }
  // The assertions leave only this function, not the test that called it: a missing node is
  // reported with the name and value meant for it, and the test runs on without that edit.
  void put(XmlNode* n, const char* name, const std::string& value) {
    ASSERT_NE(n, nullptr) << name << "=" << value;
    ASSERT_EQ(xmlSetAttribute(n, name, value.c_str(), context_), 0);
  }
  XmlNode* installation() { return installation_; }
  std::string attr(XmlNode* n, const char* name) {
    const char* v = n ? xmlGetAttributeValue(n, name) : nullptr;
    return v ? v : "<none>";
  }
  // An action is requested by an empty attribute of that name on the ACTION element. This only
  // adds names and takes none away.
  void actions(const std::vector<std::string>& names) {
    XmlNode* a = xmlFindFirst(installation_, "ACTION");
    ASSERT_NE(a, nullptr);
    for (const std::string& n : names) put(a, n.c_str(), "");
  }
  // A file of a storage parameter, as the installation program adds one.
  void file(int id, const char* param, const std::string& path, int size) {
    // The this-> is needed because the argument named param hides the method of the same name.
    XmlNode* p = this->param(id, "STORAGE_PARAMETER", param);
    ASSERT_NE(p, nullptr) << param;
    XmlNode* f = xmlNewElement("FILEINFO", p, context_);
    put(f, "VALID", "TRUE");
    put(f, "VALUE", path);
    put(f, "SIZE", std::to_string(size));
    // An unprotected entry is one the tool may act on; entries marked TRUE are reported as skipped
    // when tablespaces are added.
    put(f, "PROTECTED", "FALSE");
  }
  std::string text() {
    // The buffer of 1 MiB bounds the document size; a result of zero or less from the writer
    // becomes an empty string, which then fails to parse in the next Doc.
    std::vector<char> buf(1 << 20);
    const int32_t n = xmlWriteBuffer(buf.data(), static_cast<int32_t>(buf.size()), top_, nullptr, 1);
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
  }

 private:
  // Created in the constructor and deleted in the destructor, so a copied Doc would delete it
  // twice. Documents are therefore handed from step to step as text and parsed anew.
  XmlContext* context_;
  XmlNode* top_ = nullptr;
  XmlNode* installation_ = nullptr;
};

// The fixed seed makes the scrambled form repeatable: the same password gives the same text on
// each call, so a test can compare a driver file with stored(password) directly.
std::string stored(const std::string& password) {
  char out[KELO_SCRAMBLED_LENGTH + 1];
  EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, 7), 0);
  return out;
}

// Script lines for the fake client, each with its own newline so that scripts can be joined by
// plain concatenation. The release in the banner decides which version's path the tool takes, 9
// here and 8 in the next one.
const char kBanner9[] = "banner Oracle9i Enterprise Edition Release 9.2.0.1.0 - Production\n";
const char kBanner8[] = "banner Oracle8i Enterprise Edition Release 8.1.7.0.0 - Production\n";
// The three passwords must be strings that occur nowhere else in the output, because run()
// searches for them there. Several scripts spell out the owner's and the user's as literals, so a
// change here has to be made there too.
const char kDbaPassword[] = "Manager1";
const char kOwnerPassword[] = "Owner1pw";
const char kUserPassword[] = "User1pw";

// Each test gets a fresh directory that serves as the installation root, the working directory and
// the place of the script and transcript. The usual path is filled() for a discovered document,
// actions() to choose the work, run() to execute it, then a look at the returned document,
// last_out and statements(). Further runs within a test share the directory and so see the files
// of earlier ones.
class Ora8Setup : public ::testing::Test {
 public:
  // Must stay ahead of doc_path, whose initializer already calls root.file().
  ksetest::TempDir root{"ora8_setup"};
  std::string doc_path = root.file("doc.xml");
  std::string last_out;
  bool traced = false;

  // Writes the script afresh before each start, so the answers of an earlier run can't leak into
  // this one. The result is returned unchecked; the callers judge the exit status.
  ksetest::RunResult tool(const std::vector<std::string>& args, const std::string& script) {
    ksetest::write_file(root.file("script"), script);
    std::vector<std::string> argv{ksetest::bin_path("ora8_setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // KSE points the tool at the temporary root, and KSE_OCI_LIBRARY makes it load the fake
    // library in place of a real Oracle client.
    o.env = {"KSE=" + root.path(), "KSE_OCI_LIBRARY=" + fakeoci::library("fakeoci92"),
             "FAKEOCI_SCRIPT=" + root.file("script"), "FAKEOCI_TRANSCRIPT=" + root.file("transcript")};
    // Oracle settings of the machine running the tests would otherwise reach the tool and could
    // change the connection it picks.
    o.unset = {"ORACLE_HOME", "ORACLE_SID", "ORACLE_SERVICE_NAME", "LOCAL", "ORA_DUMP_SQL", "DBSLOG"};
    // The layer's traces (the debug bit of the driver log mask) on request.
    if (traced) o.env.push_back("DBSLOG=01000");
    o.cwd = root.path();
    return ksetest::run_program(argv, o);
  }
  // A discovery document filled in for the service set with the accounts
  // given.
  std::string filled(const std::string& owner = "kelo", const std::string& user = "inst") {
    // Discovery runs with an empty script, so no account or query result is available to it. The
    // document it writes is the base for all the edits that follow.
    ksetest::RunResult r = tool({"-x", doc_path}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Doc d(ksetest::read_file(doc_path));
    d.put(d.installation(), "KSE", root.path());
    // Exactly one option set is made current: 102, which connects by service name, rather than 101
    // for a local instance.
    d.put(d.set(101), "CURRENT", "FALSE");
    d.put(d.set(102), "CURRENT", "TRUE");
    d.put(d.param(102, "CONNECT_PARAMETER", "Oracle Service Name"), "VALUE", "ORCL");
    // Only the password is filled in for the administrator, as discovery has already fixed the
    // name to system. The passwords go in scrambled, the form the tool expects in a document.
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Oracle DBA"), "PASSWORD", stored(kDbaPassword));
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Kelo Group (Data owner)"), "VALUE", owner);
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Kelo Group (Data owner)"), "PASSWORD", stored(kOwnerPassword));
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Installation user"), "VALUE", user);
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Installation user"), "PASSWORD", stored(kUserPassword));
    return d.text();
  }
  // Runs the document's actions; the rewritten document.
  std::string run(const std::string& text, const std::string& script, int expected_status = 0) {
    // The document carries passwords, hence the mode that lets only its owner read it.
    EXPECT_TRUE(ksetest::write_file(doc_path, text, 0600));
    // The discovery run or an earlier action may have left a transcript; without the removal,
    // statements() could mix its lines with those of this run.
    std::remove(root.file("transcript").c_str());
    ksetest::RunResult r = tool({"-C", doc_path}, script);
    // On a mismatch only the last 4000 characters of the output are shown: with 10000 characters
    // the text starts at 6000, with 300 it starts at 0.
    EXPECT_EQ(r.status, expected_status) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err;
    last_out = r.out + r.err;
    // No clear password in what the tool printed or logged.
    for (const char* p : {kDbaPassword, kOwnerPassword, kUserPassword}) {
      EXPECT_EQ(last_out.find(p), std::string::npos) << p;
      // The SQL log lies under the same root and outlives a single run, so it is searched as well
      // as the program's output.
      EXPECT_EQ(ksetest::read_file(root.file("log/log.ora.sql")).find(p), std::string::npos) << p;
    }
    return ksetest::read_file(doc_path);
  }
  std::string transcript() { return ksetest::read_file(root.file("transcript")); }
  // The statements sent, one a line, without the logon's own.
  std::string statements() { return fakeoci::sent(transcript(), false); }
  // Puts the administrator's account before the given ones, since the runs log on as system first.
  // With "" only system can log on, so the owner and the installation user count as accounts that
  // do not work yet. It is static and public because checked() calls it from outside the fixture.
  static std::string users(const std::string& accounts) {
    return std::string("user system ") + kDbaPassword + "\n" + accounts;
  }
};

// The two option sets differ in how they connect: the SID belongs to 101 alone, the service name
// to 102. The administrator's name is fixed, while the owner is marked as a group account.
TEST_F(Ora8Setup, DiscoveryDeclaresTheOracleParameters) {
  ksetest::RunResult r = tool({"-x", doc_path}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Doc d(ksetest::read_file(doc_path));
  EXPECT_EQ(d.attr(d.set(101), "NAME"), "Local Oracle instance");
  EXPECT_EQ(d.attr(d.set(102), "NAME"), "Oracle Service Name");
  EXPECT_NE(d.param(101, "CONNECT_PARAMETER", "Oracle SID"), nullptr);
  EXPECT_EQ(d.param(102, "CONNECT_PARAMETER", "Oracle SID"), nullptr);
  EXPECT_NE(d.param(102, "CONNECT_PARAMETER", "Oracle Service Name"), nullptr);
  EXPECT_EQ(d.attr(d.param(101, "AUTHENTICATION_PARAMETER", "Oracle DBA"), "VALUE"), "system");
  EXPECT_EQ(d.attr(d.param(101, "AUTHENTICATION_PARAMETER", "Oracle DBA"), "FIXEDVALUE"), "TRUE");
  EXPECT_EQ(d.attr(d.param(102, "AUTHENTICATION_PARAMETER", "Kelo Group (Data owner)"), "TYPE"), "GROUP");
  EXPECT_EQ(d.attr(d.installation(), "DATABASE_VALIDATE_CONF"), "TRUE");
  EXPECT_EQ(d.attr(d.set(102), "PARAM_FILE_HELP_ID"), "5308");
  EXPECT_NE(r.out.find("Ora Help ID: Driver param file\n"), std::string::npos);
  EXPECT_NE(ksetest::read_file(doc_path).find("DiscoveryDone=\"OK\""), std::string::npos);
}

TEST_F(Ora8Setup, TheCheckTestsTheAccountsInOrder) {
  struct Case {
    const char* name;
    std::string script;
    bool uninstall;
    // The expected ERROR_CODE; an empty one stands for success and also decides the exit status
    // the run must have.
    const char* code;
    const char* not_sent;  // a transcript line that must not appear
  };
  // A script answer is a statement pattern with * as wildcard, followed by the rows to return. A
  // query that no pattern matches yields no rows, which the tool reads as "does not exist".
  const std::string owner_exists = "sql SELECT*all_users*'kelo'*\nrow KELO\n";
  const std::string owns_tables = "sql SELECT*all_tables*'kelo'*\nrow T1\n";
  const std::string user_exists = "sql SELECT*all_users*'inst'*\nrow INST\n";
  // Together the cases pin the order. A wrong administrator password ends the run before all_users
  // is queried. An existing owner is tested for tables, then for its password, and the
  // installation user comes after that. For an uninstall the same owner with tables is no error,
  // and the account queries are not sent at all.
  const Case cases[] = {
      // An owner with tables fails before any password of it is tried.
      {"owns tables", users("user kelo Owner1pw\n") + owner_exists + owns_tables, false, "5303", "logon kelo"},
      {"owner password", users("user kelo other\n") + owner_exists, false, "5304", nullptr},
      {"user password", users("user inst other\n") + user_exists, false, "5305", nullptr},
      {"uninstall", users("") + owner_exists + owns_tables, true, "", "all_users"},
      {"dba password", "user system other\n", false, "5012", "all_users"},
      {"fine", users("user kelo Owner1pw\nuser inst User1pw\n") + owner_exists + user_exists, false, "", nullptr},
  };
  for (const Case& c : cases) {
    Doc d(filled());
    d.actions({"DBADM_DATABASE_CHECK"});
    if (c.uninstall) d.put(d.installation(), "DATABASE_UNINSTALL", "TRUE");
    // A code such as "5304" asks for exit status 1, the empty code for 0.
    Doc out(run(d.text(), std::string(kBanner9) + c.script, *c.code ? 1 : 0));
    EXPECT_EQ(out.attr(xmlFindFirst(out.installation(), "DB_ERROR"), "ERROR_CODE"), c.code) << c.name;
    if (c.not_sent) {
      EXPECT_EQ(transcript().find(c.not_sent), std::string::npos) << c.name << "\n" << transcript();
    }
  }
}

TEST_F(Ora8Setup, TheTablespaceChoicesFollowTheServerVersion) {
  // The pattern stops right after the column name, so it answers the filtered queries of version 9
  // as well as the unfiltered one of version 8.
  const std::string ts = "sql SELECT distinct tablespace_name*\nrow SYSTEM\nrow USERS\n";
  {
    // From version 9 on the tablespaces are queried by contents, once each for permanent,
    // temporary and undo, and the undo choice takes the place of the rollback one.
    Doc d(filled());
    d.actions({"DBADM_DATABASE_CHECK"});
    Doc out(run(d.text(), std::string(kBanner9) + users("") + ts));
    EXPECT_NE(out.param(102, "CONFIGURATION_PARAMETER", "Undo Tablespace"), nullptr);
    EXPECT_EQ(out.param(102, "CONFIGURATION_PARAMETER", "Rollback Tablespace"), nullptr);
    for (const char* contents : {"PERMANENT", "TEMPORARY", "UNDO"})
      EXPECT_NE(statements().find(std::string("WHERE  upper( contents ) = upper( '") + contents + "' ) ORDER BY 1"),
                std::string::npos)
          << contents;
  }
  {
    Doc d(filled());
    d.actions({"DBADM_DATABASE_CHECK"});
    Doc out(run(d.text(), std::string(kBanner8) + users("") + ts));
    EXPECT_NE(out.param(102, "CONFIGURATION_PARAMETER", "Rollback Tablespace"), nullptr);
    EXPECT_EQ(out.param(102, "CONFIGURATION_PARAMETER", "Undo Tablespace"), nullptr);
    // The complete list is compared here, which shows that version 8 gets one query without a
    // condition on contents, after the two account lookups.
    EXPECT_EQ(statements(),
              "SELECT\t\tusername FROM\t\tall_users WHERE\t\tupper( username ) = upper( 'kelo' ) \n"
              "SELECT\t\tusername FROM\t\tall_users WHERE\t\tupper( username ) = upper( 'inst' ) \n"
              "SELECT distinct tablespace_name FROM   dba_tablespaces ORDER BY 1\n");
  }
}

TEST_F(Ora8Setup, NamesThatAreNoIdentifiersNeverReachAStatement) {
  // One name each with a blank, a single quote, the comment mark -- and a double quote, the
  // characters that could end a name inside a statement and start something else.
  for (const char* owner : {"kelo x", "ke'lo", "ke--lo", "k\"elo"}) {
    Doc d(filled(owner));
    d.actions({"DBADM_DATABASE_CHECK"});
    Doc out(run(d.text(), std::string(kBanner9) + users(""), 1));
    EXPECT_EQ(out.attr(xmlFindFirst(out.installation(), "DB_ERROR"), "ERROR_CODE"), "5303") << owner;
    // The logon as system can succeed, yet nothing follows it: the name is refused before the
    // first query, even the harmless lookup in all_users.
    EXPECT_EQ(statements(), "") << owner;
  }
}

// A document through CHECK with the configuration answered.
std::string checked(Ora8Setup* t, const std::string& banner,
                    const std::vector<std::pair<std::string, std::string>>& answers) {
  // The configuration parameters depend on the server version and are there only after the check
  // has run, so the answers go into its result and not into the filled document.
  Doc d(t->filled());
  d.actions({"DBADM_DATABASE_CHECK"});
  Doc out(t->run(d.text(), banner + Ora8Setup::users("")));
  // An answer whose parameter the check did not offer fails in put(), for example an undo
  // tablespace on version 8. When a name occurs twice the later value wins, as both are set on the
  // same node.
  for (const auto& [name, value] : answers)
    out.put(out.param(102, "CONFIGURATION_PARAMETER", name.c_str()), "VALUE", value);
  return out.text();
}

// The order matters: the version 8 test removes the undo tablespace by its position, index 3.
const std::vector<std::pair<std::string, std::string>> kAnswers9 = {
    {"Table Tablespace", "DATSPACE"},           {"Index Tablespace", "IDXSPACE"},
    {"Temporary Tablespace", "TEMP"},           {"Undo Tablespace", "UNDOTBS"},
    {"Use optimistic reference check", "TRUE"}, {"Set explicit lock on inserts", "TRUE"},
    {"Set explicit lock on update", "FALSE"},   {"Set explicit lock on delete", "FALSE"},
    {"Use array interface", "FALSE"},           {"Array size during Fetch", "5"},
    {"Array size during Insert", "7"}};

TEST_F(Ora8Setup, ValidationWritesTheDriverFilesAndResources) {
  // The three answers are joined into one resource: american, america and we8iso8859p1 become
  // american_america.we8iso8859p1.
  const std::string nls =
      "sql SELECT lower(value)*'NLS_CHARACTERSET'*\nrow we8iso8859p1\n"
      "sql SELECT lower(value)*'NLS_LANGUAGE'*\nrow american\n"
      "sql SELECT lower(value)*'NLS_TERRITORY'*\nrow america\n";
  // Both passes write under the same root. The pass without the array interface comes first, so no
  // ora_init line can be left over when its absence is tested, and the exact comparisons in the
  // second pass show that the driver files are replaced, not appended to.
  for (const bool array : {false, true}) {
    std::vector<std::pair<std::string, std::string>> answers = kAnswers9;
    // Appended after the FALSE already in the list, this TRUE is set last and so takes effect.
    if (array) answers.push_back({"Use array interface", "TRUE"});
    Doc d(checked(this, kBanner9, answers));
    d.actions({"DBADM_DATABASE_VALIDATE"});
    Doc out(run(d.text(), std::string(kBanner9) + users("") + nls));
    const std::string resources = ksetest::read_file(root.file("lib/defaults/db_resource"));
    if (array) {
      EXPECT_NE(resources.find("ora_init:0111000"), std::string::npos) << resources;
    } else {
      EXPECT_EQ(resources.find("ora_init"), std::string::npos) << resources;
    }
    EXPECT_NE(resources.find("nls_lang:american_america.we8iso8859p1"), std::string::npos) << resources;
    EXPECT_NE(resources.find("ora_max_array_insert:7"), std::string::npos) << resources;
    EXPECT_NE(resources.find("ora_default_tablespace:DATSPACE"), std::string::npos) << resources;
    EXPECT_EQ(ksetest::read_file(root.file("lib/ora/ora_storage_param")),
              "*:*:T:TABLESPACE DATSPACE PCTFREE 5 INITRANS 3\n*:*:I:TABLESPACE IDXSPACE PCTFREE 5 INITRANS 3\n");
    EXPECT_EQ(ksetest::read_file(root.file("lib/ora/ora_driver_param")), "*:*:T:group:014:0:\n*:*:I:group:014:0:\n");
    // The scrambled password must arrive exactly as it stood in the document. Scrambling it anew
    // with another seed would break the comparison, even for the same password.
    EXPECT_EQ(ksetest::read_file(root.file("lib/ora/ora_groups")), "kelo:" + stored(kOwnerPassword) + "\n");
    EXPECT_EQ(ksetest::read_file(root.file("lib/ora/ora_users")), "inst:inst:" + stored(kUserPassword) + ":kelo\n");
    // run() searches the output and the SQL log only, so the two files that hold passwords are
    // searched here for the clear ones.
    for (const char* f : {"lib/ora/ora_groups", "lib/ora/ora_users"})
      for (const char* p : {kOwnerPassword, kUserPassword})
        EXPECT_EQ(ksetest::read_file(root.file(f)).find(p), std::string::npos) << f;
  }
}

// The tablespace plan: protected files (found in the dictionary) and files
// that exist are skipped, a missing tablespace is created with its first
// file and grows by ALTER with the next; then the owner, whose login works,
// gets no CREATE USER but its role and grant, and the installation user is
// created and granted the role.
TEST_F(Ora8Setup, AddCreatesTheMissingTablespacesAndTheAccounts) {
  // The columns of a row are separated by |. SYSTEM and DATSPACE exist and one data file of each
  // is known; lookups for other tablespaces and files find nothing and are therefore taken as
  // missing.
  const std::string dictionary =
      "sql SELECT*file_name, bytes*dba_data_files*'SYSTEM'*\nrow /u01/system01.dbf|300\n"
      "sql SELECT*tablespace_name, contents*'SYSTEM'*\nrow SYSTEM|PERMANENT\n"
      "sql SELECT*tablespace_name, contents*'DATSPACE'*\nrow DATSPACE|PERMANENT\n"
      "sql SELECT*file_name FROM*'/u02/dat00.dbf'*\nrow /u02/dat00.dbf\n";
  // Three runs feed one another: the check offers the configuration, its validation adds the
  // storage parameters with the files found, and the add action then works on the files entered
  // there.
  Doc conf(checked(this, kBanner9, kAnswers9));
  conf.actions({"DBADM_DATABASE_VALIDATE_CONF"});
  Doc d(run(conf.text(), std::string(kBanner9) + users("") + dictionary));
  XmlNode* system = d.param(102, "STORAGE_PARAMETER", "xqksi.dba.system");
  ASSERT_NE(system, nullptr);
  // The row "/u01/system01.dbf|300" has become the first file entry, protected because it came
  // from the dictionary.
  EXPECT_EQ(d.attr(xmlGetFChild(system), "VALUE"), "/u01/system01.dbf");
  EXPECT_EQ(d.attr(xmlGetFChild(system), "PROTECTED"), "TRUE");
  // SYSTEM exists, so this new file is added by ALTER; the tablespaces that are missing get CREATE
  // with their first file instead.
  d.file(102, "xqksi.dba.system", "/u01/system02.dbf", 200);
  d.file(102, "xqksi.dba.rollback", "/u03/undo01.dbf", 150);
  d.file(102, "xqksi.dba.temporary", "/u03/temp01.dbf", 120);
  // The second temporary file shows the growth of a tablespace just created: ALTER with ADD
  // TEMPFILE, after a lookup in dba_temp_files and not in dba_data_files.
  d.file(102, "xqksi.dba.temporary", "/u03/temp02.dbf", 130);
  d.file(102, "xqksi.dba.data", "/u02/dat00.dbf", 1024);
  // The quote in the name has to be doubled in the SQL literal, so it's.dbf is sent as 'it''s.dbf'
  // in the lookup and in the ALTER.
  d.file(102, "xqksi.dba.data", "/u02/it's.dbf", 1024);
  d.file(102, "xqksi.dba.index", "/u04/idx01.dbf", 1024);
  d.actions({"DBADM_DATABASE_ADD"});
  // The owner can log on and the installation user cannot, which is why the list below creates
  // inst but not kelo.
  run(d.text(), std::string(kBanner9) + users("user kelo Owner1pw\n") + dictionary);
  // For each tablespace there is one lookup, then for each unprotected file a lookup followed by
  // the statement that adds it, if it is missing. The accounts come last because their ALTER USER
  // statements name the new tablespaces.
  EXPECT_EQ(
      statements(),
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'SYSTEM' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u01/system02.dbf' ) \n"
      "ALTER TABLESPACE\tSYSTEM ADD DATAFILE\t\t'/u01/system02.dbf' SIZE 200M \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'UNDOTBS' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u03/undo01.dbf' ) \n"
      "CREATE UNDO TABLESPACE\tUNDOTBS DATAFILE\t\t'/u03/undo01.dbf' SIZE 150M DEFAULT STORAGE \t( maxextents "
      "unlimited ) \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'TEMP' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u03/temp01.dbf' ) \n"
      "CREATE TEMPORARY TABLESPACE\tTEMP TEMPFILE\t\t'/u03/temp01.dbf' SIZE 120M \n"
      "SELECT\t\tfile_name FROM\t\tdba_temp_files WHERE\t\tupper(file_name) = upper( '/u03/temp02.dbf' ) \n"
      "ALTER TABLESPACE\tTEMP ADD TEMPFILE\t\t'/u03/temp02.dbf' SIZE 130M \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'DATSPACE' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u02/dat00.dbf' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u02/it''s.dbf' ) \n"
      "ALTER TABLESPACE\tDATSPACE ADD DATAFILE\t\t'/u02/it''s.dbf' SIZE 1024M \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'IDXSPACE' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u04/idx01.dbf' ) \n"
      "CREATE TABLESPACE\tIDXSPACE DATAFILE\t\t'/u04/idx01.dbf' SIZE 1024M DEFAULT STORAGE \t( maxextents "
      "unlimited ) \n"
      "ALTER USER kelo DEFAULT TABLESPACE DATSPACE\n"
      "ALTER USER kelo TEMPORARY TABLESPACE TEMP\n"
      "CREATE ROLE R_kelo\n"
      "GRANT connect, resource, R_kelo TO kelo\n"
      "CREATE USER inst IDENTIFIED BY \"User1pw\"\n"
      "GRANT connect, R_kelo TO inst\n"
      "ALTER USER inst DEFAULT TABLESPACE DATSPACE\n"
      "ALTER USER inst TEMPORARY TABLESPACE TEMP\n");
  EXPECT_NE(last_out.find("Skipped fixed entry file /u01/system01.dbf size 300\n"), std::string::npos);
  EXPECT_NE(last_out.find("Data file /u02/dat00.dbf exists\n"), std::string::npos);
  EXPECT_NE(last_out.find("; oracle version > 8\n"), std::string::npos);
}

TEST_F(Ora8Setup, OnVersion8TheRollbackTablespaceIsAPlainOne) {
  std::vector<std::pair<std::string, std::string>> answers = kAnswers9;
  // Takes out the undo tablespace at index 3, which the version 8 check does not offer, so that
  // the rollback answer can replace it.
  answers.erase(answers.begin() + 3);
  answers.push_back({"Rollback Tablespace", "RBS"});
  Doc conf(checked(this, kBanner8, answers));
  conf.actions({"DBADM_DATABASE_VALIDATE_CONF"});
  Doc d(run(conf.text(), std::string(kBanner8) + users("")));
  // Only these two tablespaces get files. SYSTEM, DATSPACE and IDXSPACE have none in the document,
  // so they are looked up but neither created nor altered.
  d.file(102, "xqksi.dba.rollback", "/u03/rbs01.dbf", 150);
  d.file(102, "xqksi.dba.temporary", "/u03/temp01.dbf", 120);
  d.actions({"DBADM_DATABASE_ADD"});
  // With the layer's traces on: no password reaches them either (run).
  traced = true;
  run(d.text(), std::string(kBanner8) + users("user kelo Owner1pw\n"));
  // Unlike version 9, the temporary tablespace is created here with DATAFILE and a storage clause,
  // the same form as the rollback one.
  EXPECT_EQ(
      statements(),
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'SYSTEM' ) \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'RBS' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u03/rbs01.dbf' ) \n"
      "CREATE TABLESPACE\tRBS DATAFILE\t\t'/u03/rbs01.dbf' SIZE 150M DEFAULT STORAGE \t( maxextents unlimited ) \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'TEMP' ) \n"
      "SELECT\t\tfile_name FROM\t\tdba_data_files WHERE\t\tupper(file_name) = upper( '/u03/temp01.dbf' ) \n"
      "CREATE TABLESPACE\tTEMP DATAFILE\t\t'/u03/temp01.dbf' SIZE 120M DEFAULT STORAGE \t( maxextents unlimited ) \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'DATSPACE' ) \n"
      "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( 'IDXSPACE' ) \n"
      "ALTER USER kelo DEFAULT TABLESPACE DATSPACE\n"
      "ALTER USER kelo TEMPORARY TABLESPACE TEMP\n"
      "CREATE ROLE R_kelo\n"
      "GRANT connect, resource, R_kelo TO kelo\n"
      "CREATE USER inst IDENTIFIED BY \"User1pw\"\n"
      "GRANT connect, R_kelo TO inst\n"
      "ALTER USER inst DEFAULT TABLESPACE DATSPACE\n"
      "ALTER USER inst TEMPORARY TABLESPACE TEMP\n");
  EXPECT_NE(last_out.find("oracle version < 9\n"), std::string::npos);
  // The traces show the statements, the password masked.
  EXPECT_NE(last_out.find("CREATE USER inst IDENTIFIED BY *****"), std::string::npos);
}

TEST_F(Ora8Setup, AnUnsafePasswordNeverReachesAStatement) {
  for (const char* password : {"a b", "a\"b", "a'b", "a--b"}) {
    Doc d(filled());
    // Replaces the good password from filled(); it is scrambled like the others, so the tool meets
    // the bad characters only after unscrambling it.
    d.put(d.param(102, "AUTHENTICATION_PARAMETER", "Installation user"), "PASSWORD", stored(password));
    d.actions({"DBADM_DATABASE_ADD"});
    // The owner's login works, so the run gets past the owner and fails on the installation user.
    Doc out(run(d.text(), std::string(kBanner9) + users("user kelo Owner1pw\n"), 1));
    EXPECT_EQ(out.attr(xmlFindFirst(out.installation(), "DB_ERROR"), "ERROR_CODE"), "5301") << password;
    EXPECT_EQ(statements().find("CREATE USER"), std::string::npos) << password;
  }
}

TEST_F(Ora8Setup, UninstallDropsTheOwnerAndItsRole) {
  Doc d(filled());
  d.actions({"DBADM_DATABASE_UNINSTALL"});
  // A role that is already gone, Oracle's error 1919, is no failure: the run still has to end with
  // status 0.
  run(d.text(),
      std::string(kBanner9) + users("") + "sql DROP ROLE*\nerror 1919 ORA-01919: role 'R_KELO' does not exist\n");
  // The user is dropped with CASCADE, which takes its tables along, and no lookup comes first.
  EXPECT_EQ(statements(), "DROP USER kelo CASCADE\nDROP ROLE R_kelo \n");
  // Any other failure is reported with severity 2.
  Doc again(filled());
  // A new document is needed because the first run has rewritten the file.
  again.actions({"DBADM_DATABASE_UNINSTALL"});
  Doc out(run(again.text(),
              std::string(kBanner9) + users("") + "sql DROP USER*\nerror 1031 ORA-01031: insufficient privileges\n",
              1));
  // Server errors appear in dbs_errno raised by 1000, so ORA-01031 is reported as 2031.
  EXPECT_EQ(out.attr(xmlFindFirst(out.installation(), "DB_ERROR"), "ERROR_MESSAGE"),
            "Drop Kelo group 'kelo' failed, dbs_errno = 2031\n");
  EXPECT_NE(last_out.find("Severity: 2\n"), std::string::npos);
  // The layer's own message of the failed statement reaches the log.
  EXPECT_NE(last_out.find("Error ORA-1031 occurred during multi_execute."), std::string::npos);
}

}  // namespace ora8_setup_test
