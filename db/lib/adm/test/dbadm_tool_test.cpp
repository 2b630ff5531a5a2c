// The administration tool as a program, on the tests' back end: documents in
// and out (compared in canonical form by xmllint), what it prints, and its
// exit codes; passwords kept only in their scrambled form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

// "s3cret&<pw>" scrambled with seed 7, as the test back end declares it.
const char* const kStored = "(k0-,!x#_T{r0V1@D^Qa&amp;e@^Kpf7/b,|";

// The parts of a document that the cases change.
struct Doc {
  // An action counts by its attribute's name: the cases pass both "" and "x" as the value with the
  // same effect.
  std::string actions;         // attributes of ACTION
  std::string plan;            // the back end's plan
  std::string installation;    // further attributes of RDBMS_INSTALLATION
  std::string error = "ERROR_CODE=\"\" ERROR_MESSAGE=\"\"";
  std::string error_log;       // ERROR_LOG_RECORD elements
  std::string privates;        // attributes of PRIVATE_ATTRIBUTES
  // VALID of the connect parameter; it turns FALSE when the back end reports test.plan through
  // dbadmValidationFailed.
  std::string plan_valid = "TRUE";
  std::string first_file_valid = "TRUE";
  std::string current = "TRUE";
  std::string id = "10";
  // DATABASE_EXISTS stays empty until a connect check runs and stores TRUE or FALSE.
  std::string exists;
};

// Builds both the input and the expected result, so a case states only what the run should change.
// The fields are inserted as they are and must already be escaped for XML, which is why kStored
// spells its ampersand as an entity.
std::string text_of(const Doc& d, const std::string& kse) {
  return "<?xml version=\"1.0\"?>\n<RDBMS_INSTALLATION KSE=\"" + kse +
         "\" MULTI_BYTE=\"TRUE\" DATABASE_EXISTS=\"" + d.exists + "\" " + d.installation + ">\n<ACTION " + d.actions +
         "/>\n<DB_ERROR " + d.error + ">" + d.error_log + "</DB_ERROR>\n<PRIVATE_ATTRIBUTES " + d.privates +
         "/>\n<OPTION_SET NAME=\"xqksi.dba.local\" ID=\"" + d.id + "\" CURRENT=\"" + d.current +
         "\">\n"
         "<CONNECT_PARAMETER VALID=\"" + d.plan_valid + "\" NAME=\"test.plan\" VALUE=\"" + d.plan +
         "\" FIXEDVALUE=\"FALSE\"/>\n"
         "<AUTHENTICATION_PARAMETER VALID=\"TRUE\" NAME=\"test.user\" TYPE=\"GROUP\" VALUE=\"kelo\" "
         "FIXEDVALUE=\"TRUE\" PASSWORD=\"" + kStored + "\"/>\n"
         "<CONFIGURATION_PARAMETER VALID=\"TRUE\" NAME=\"test.one\" VALUE=\"1\" FIXEDVALUE=\"TRUE\" "
         "CURRENTVALUE=\"1\" DEFAULTVALUE=\"1\" MINIMUM=\"1\" MAXIMUM=\"1\" TYPE=\"INT\" ADVANCED=\"TRUE\"/>\n"
         "<STORAGE_PARAMETER NAME=\"test.data\" RAWDEVICE=\"FALSE\">"
         "<FILEINFO VALID=\"" + d.first_file_valid + "\" VALUE=\"/d/c1\" SIZE=\"10\"/>"
         "<FILEINFO VALID=\"TRUE\" VALUE=\"/d/c2\" SIZE=\"20\" PROTECTED=\"TRUE\"/></STORAGE_PARAMETER>\n"
         "</OPTION_SET>\n<OPTION_SET NAME=\"xqksi.dba.remote\" ID=\"11\" CURRENT=\"FALSE\"/>\n"
         "</RDBMS_INSTALLATION>\n";
}

class DbadmTool : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"dbadm_tool"};
  // The initializer uses dir, so dir has to stay declared before this member.
  std::string doc_path = dir.file("doc.xml");

  // Runs the tool as a process of its own, with the temporary directory as working directory, so
  // "doc.xml" and doc_path name the same file. With with_kse false, KSE is actively removed,
  // because a value inherited from the caller's environment would otherwise hide the error under
  // test.
  ksetest::RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                         bool with_kse = true) {
    std::vector<std::string> argv{ksetest::peer_path("dbadm_test_tool")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.cwd = dir.path();
    o.env = std::move(env);
    if (with_kse)
      o.env.push_back("KSE=" + dir.path());
    else
      o.unset.push_back("KSE");
    return ksetest::run_program(argv, o);
  }

  // The canonical form of a document text.
  std::string c14n(const std::string& text) {
    // Gives each call its own file, so comparing two documents in one expression never overwrites
    // one with the other.
    static int n = 0;
    std::string p = dir.file("c14n" + std::to_string(n++) + ".xml");
    ksetest::write_file(p, text);
    int status = -1;
    // Canonical form sorts attributes and unifies quoting and empty elements, so the order in
    // which the tool writes attributes does not matter. Text that is not well-formed makes xmllint
    // fail, and the check below then shows the text.
    std::string out = ksetest::shell_output("xmllint --noblanks --c14n " + ksetest::shell_quote(p), &status);
    EXPECT_EQ(status, 0) << text;
    return out;
  }
  std::string c14n_of(const Doc& d) { return c14n(text_of(d, dir.path())); }
  std::string document() { return ksetest::read_file(doc_path); }
};

// Lines of `expected` must appear in `out`, in this order.
void expect_in_order(const std::string& out, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& e : expected) {
    size_t f = out.find(e, at);
    ASSERT_NE(f, std::string::npos) << "missing or out of order: " << e << "\n--- output:\n" << out;
    // Continues behind the match, so two expected pieces cannot share output, and a repeated piece
    // must really occur twice. Output between the pieces is ignored.
    at = f + e.size();
  }
}

// One run of the tool: the document before, the document after, the exit code and pieces of the
// trace.
struct ActionCase {
  const char* name;
  Doc in;
  Doc out;
  int status;
  std::vector<std::string> lines;  // expected in this order on standard output
};

TEST_F(DbadmTool, ActionDocuments) {
  const std::string kse = dir.path();
  std::vector<ActionCase> cases;
  {
    ActionCase c{"check, validate, add", {}, {}, 0, {}};
    // All three actions succeed and each is taken out of ACTION as it is fetched, so the expected
    // document keeps the default empty actions.
    c.in.actions = "DBADM_DATABASE_CHECK=\"\" DBADM_DATABASE_VALIDATE=\"x\" DBADM_DATABASE_ADD=\"\"";
    c.in.plan = c.out.plan = "exists";
    // The plan contains the word "exists", so the back end calls dbadmDatabaseExists(1).
    c.out.exists = "TRUE";
    // The single action DBADM_DATABASE_VALIDATE runs two operations: ValidateInput supplies
    // TABLE_DEF and GenerateStorage supplies the file name. Directory "test" and file
    // "test_storage_param" become a path below lib of the KSE root.
    c.out.installation = "TABLE_DEF=\"TEST=1\" STORAGE_FILE_NAME=\"" + kse + "/lib/test/test_storage_param\"";
    // The first two values come from the connect check, which saw the unscrambled password and set
    // id 10; "one" is the CURRENTVALUE of test.one, stored by the add operation.
    c.out.privates = "password_ok=\"1\" set=\"10\" one=\"1\"";
    c.lines = {">>dbadm main\n\tOpen file\n\tMain processing\n\tFound node 'RDBMS_INSTALLATION'\n",
               "\tValue of 'NAME' is 'xqksi.dba.local'\n\tValue of 'ID' is '10'\n\tValue of 'CURRENT' is 'TRUE'\n",
               ">>dbadmInitialize\n<<dbadmInitialize\n\tRetrieve and dispatch actions\n",
               "\tAction 'DBADM_DATABASE_CHECK' found\n<<dbadmActionGet\n\tDispatching ValidateConnect...\n"
               ">>dbadmValidateConnect\n",
               "\tValue of 'PASSWORD' is '<<HIDDEN>>'\n",
               "<<dbadmValidateConnect\n",
               "\tDispatching ValidateInput...\n>>dbadmValidateInput\n",
               "<<dbadmValidateInput\n\tDispatching GenerateStorage...\n>>dbadmGenerateStorage\n",
               "\tDispatching DatabaseAdd...\n>>dbadmDatabaseAdd\n",
               "\tFind attribute in node ACTION failed\n<<dbadmActionGet\n>>dbadmXmlFlushToFile\n"
               "<<dbadmXmlFlushToFile\n<<dbadm main\n"};
    c.out.installation = "TABLE_DEF=\"TEST=1\" STORAGE_FILE_NAME=\"" + kse + "/lib/test/test_storage_param\"";
    cases.push_back(c);
  }
  {
    // Finding no attribute in ACTION is the normal end of the dispatch loop, so the message goes
    // with status 0 and the document keeps its content.
    ActionCase c{"empty ACTION", {}, {}, 0, {"\tFind attribute in node ACTION failed\n", "<<dbadm main\n"}};
    cases.push_back(c);
  }
  {
    ActionCase c{"unknown attribute stops and stays", {}, {}, 0,
                 {"ACTION attribute 'DBADM_FOO' does not match any known actions\n", "<<dbadm main\n"}};
    // The unknown name comes first and ends the dispatching, so the known action behind it neither
    // runs nor disappears, and the status is still 0.
    c.in.actions = c.out.actions = "DBADM_FOO=\"\" DBADM_DATABASE_CHECK=\"\"";
    cases.push_back(c);
  }
  {
    ActionCase c{"second action stays after a failing first", {}, {}, 1,
                 {"Severity: 2\nError log: first try\n", "Severity: 3\nError code: 5400\nError message: Cannot attach\n",
                  "<<dbadmValidateConnect\n>>dbadmXmlFlushToFile\n", "<<dbadm main\n"}};
    c.in.actions = "DBADM_DATABASE_CHECK=\"\" DBADM_DATABASE_VALIDATE_STORAGE=\"\"";
    // The failed action was already removed when it was fetched; only the one that never started
    // remains. The document is written in spite of the failure, so the caller can read the error
    // from it.
    c.out.actions = "DBADM_DATABASE_VALIDATE_STORAGE=\"\"";
    c.in.plan = c.out.plan = "fail_check";
    // "fail_check" does not contain "exists", so the back end reports the database as absent
    // before it fails.
    c.out.exists = "FALSE";
    c.out.installation = "";
    c.out.error = "ERROR_CODE=\"5400\" ERROR_MESSAGE=\"Cannot attach\"";
    c.out.error_log = "<ERROR_LOG_RECORD>first try</ERROR_LOG_RECORD>";
    c.out.privates = "password_ok=\"1\" set=\"10\"";
    // The back end marks test.plan and number 1 of test.data. Storage numbers count from 1 here,
    // so number 1 is /d/c1 and the second FILEINFO stays valid.
    c.out.plan_valid = c.out.first_file_valid = "FALSE";
    cases.push_back(c);
  }
  {
    ActionCase c{"validate conf", {}, {}, 1, {"Severity: 3\nError code: 1300\nError message: 42\n"}};
    c.in.actions = "DBADM_DATABASE_VALIDATE_CONF=\"\"";
    // The back end passes only the number 42 to dbadmErrorCodePut; it arrives as the message text,
    // under the fixed code 1300.
    c.out.error = "ERROR_CODE=\"1300\" ERROR_MESSAGE=\"42\"";
    cases.push_back(c);
  }
  {
    // The back end reads FILEINFO 0 and 1 and stops when index 2 is missing, which is what the
    // expected trace line shows.
    ActionCase c{"storage read back, remove, load, complete", {}, {}, 0, {"\t2 FILEINFO node not found\n"}};
    c.in.actions = "DBADM_DATABASE_VALIDATE_STORAGE=\"\" DBADM_DATABASE_UNINSTALL=\"\" "
                   "DBADM_DATABASE_LOAD_START=\"\" DBADM_DATABASE_COMPLETE=\"\"";
    c.in.privates = "one=\"1\"";
    // Each file gives value, size, raw device and protection, closed by a semicolon. /d/c1 has no
    // PROTECTED attribute, so its last part is empty: "/d/c1,10,FALSE,;". The "one" of the input
    // is gone because the uninstall action deletes it.
    c.out.privates = "storage=\"/d/c1,10,FALSE,;/d/c2,20,FALSE,TRUE;\"";
    c.out.installation = "RDBMS=\"TEST\"";
    cases.push_back(c);
  }
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written readable for everyone on purpose: the 0600 found after the run then proves that the
    // tool narrowed the mode.
    ASSERT_TRUE(ksetest::write_file(doc_path, text_of(c.in, kse), 0644));
    ksetest::RunResult r = run({"-C", doc_path});
    EXPECT_EQ(r.status, c.status) << r.out;
    expect_in_order(r.out, c.lines);
    EXPECT_EQ(c14n(document()), c14n_of(c.out));
    // The rewritten document holds scrambled passwords: owner-only.
    struct stat st;
    ASSERT_EQ(stat(doc_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(document().find("s3cret"), std::string::npos);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    // Searched with a plain ampersand, since a traced attribute value would appear as parsed and
    // not in the escaped spelling of the file.
    EXPECT_EQ(r.out.find("(k0-,!x#_T{r0V1@D^Qa&e@^Kpf7/b,|"), std::string::npos);  // nor its stored form
  }
}

TEST_F(DbadmTool, NarrowerModeOfTheDocumentIsKept) {
  Doc d;
  // 0400 is already tighter than the 0600 a rewritten document otherwise gets, so the rewrite must
  // not add the write permission.
  ASSERT_TRUE(ksetest::write_file(doc_path, text_of(d, dir.path()), 0400));
  ksetest::RunResult r = run({"-C" + doc_path});  // the value attached to the option
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st;
  ASSERT_EQ(stat(doc_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// Exit codes of the tool itself, each with its whole output.
TEST_F(DbadmTool, ExitCodes) {
  const std::string usage = "Usage: " + ksetest::peer_path("dbadm_test_tool") + " < -C <inputfile> | -x <path> >\n";
  // These texts build on each other: start, opened and found are the traces up to three successive
  // points of a run, and a case appends what follows the last point it reaches.
  const std::string start = ">>dbadm main\n";
  const std::string opened = start + "\tOpen file\n\tMain processing\n";
  const std::string found = opened + "\tFound node 'RDBMS_INSTALLATION'\n>>dbadmOptionSetGetActive\n";
  Doc good;
  Doc no_current;
  // The second option set is FALSE in every document, so this leaves no active set at all.
  no_current.current = "FALSE";
  Doc long_id;
  // Nine characters are already too many for an option set id. The value is still traced before
  // the run ends with 13.
  long_id.id = "123456789";
  struct Case {
    const char* name;
    std::string document;  // written to doc.xml first when not empty
    std::vector<std::string> args;
    // A single "-" is a mark, not a variable: it makes the loop run the tool without KSE.
    std::vector<std::string> env;
    int status;
    std::string out;  // the whole standard output, or its start when `prefix`
    bool prefix = false;
    std::string err = "";  // the whole standard error, when given
  };
  const std::string active =
      "\tValue of 'NAME' is 'xqksi.dba.local'\n\tValue of 'ID' is '10'\n\tValue of 'CURRENT' is 'TRUE'\n"
      "<<dbadmOptionSetGetActive\n";
  // Ordered by exit code up to 14, then two discovery runs that end with 1; code 15 has its own
  // check in the next test. The command line is examined before KSE: an unknown option gives 3
  // even with KSE unset. "malformed" compares only the start because the parser's own message
  // follows. The last two have an empty prefix, which matches anything, so only their status
  // counts here and their texts are checked after the loop.
  const std::vector<Case> cases = {
      {"KSE not set", "", {"-C", "doc.xml"}, {"-"}, 2, start + "Error: KSE not set\n"},
      // a wrong command line: the usage on standard error, nothing else
      {"unknown option", "", {"-q"}, {"-"}, 3, "", false, usage},
      {"no option", "", {}, {}, 4, "", false, usage},
      {"-C without value", "", {"-C"}, {}, 4, "", false, usage},
      {"-x without value", "", {"-x"}, {}, 4, "", false, usage},
      {"missing file", "", {"-C", "missing.xml"}, {}, 5, start + "\tOpen file\nCannot open XML file: missing.xml\n"},
      {"re-open fails", text_of(good, dir.path()), {"-C", "doc.xml"}, {"DBADM_TEST_FAULT=reopen"}, 6,
       found + active + ">>dbadmInitialize\n<<dbadmInitialize\n\tRetrieve and dispatch actions\n>>dbadmActionGet\n"
                        "\tFind attribute in node ACTION failed\n<<dbadmActionGet\nCannot re-open XML file: doc.xml\n"},
      {"write fails", text_of(good, dir.path()), {"-C", "doc.xml"}, {"DBADM_TEST_FAULT=write"}, 7,
       found + active + ">>dbadmInitialize\n<<dbadmInitialize\n\tRetrieve and dispatch actions\n>>dbadmActionGet\n"
                        "\tFind attribute in node ACTION failed\n<<dbadmActionGet\n<<dbadm main\n"},
      {"initialise fails", text_of(good, dir.path()), {"-C", "doc.xml"}, {"DBADM_TEST_NO_INIT=1"}, 8,
       found + active + ">>dbadmInitialize\n<<dbadmInitialize\ndbadmInitialize failed\n"},
      {"no context", text_of(good, dir.path()), {"-C", "doc.xml"}, {"DBADM_TEST_FAULT=context"}, 9,
       start + "\tOpen file\nxmlCreateContext failed\n"},
      {"malformed", "<RDBMS_INSTALLATION>", {"-C", "doc.xml"}, {}, 10,
       opened + "Parsing of input file 'doc.xml' failed with error '", true},
      {"no installation element", "<OTHER/>", {"-C", "doc.xml"}, {}, 11,
       opened + "Fatal error: Find on node 'RDBMS_INSTALLATION' failed\n"},
      {"no active set", text_of(no_current, dir.path()), {"-C", "doc.xml"}, {}, 12,
       found + "<<dbadmOptionSetGetActive\nFailed to get active Option Set\n"},
      {"id too long", text_of(long_id, dir.path()), {"-C", "doc.xml"}, {}, 13,
       found + "\tValue of 'NAME' is 'xqksi.dba.local'\n\tValue of 'ID' is '123456789'\n"
               "\tValue of 'CURRENT' is 'TRUE'\n<<dbadmOptionSetGetActive\nFailed to get active Option Set ID\n"},
      {"option set before the root", "", {"-x", "doc.xml", "no_root"}, {}, 14,
       opened + ">>dbadmXmlCreateRoot\n<<dbadmXmlCreateRoot\n>>dbadmInitialize\n<<dbadmInitialize\n"
                ">>dbadmDiscovery\n>>dbadmOptionSetCreate\n\tFatal: Value of xmlIdRoot not set!\n"},
      {"no option set created", "", {"-x", "doc.xml", "no_set"}, {}, 1, "", true},
      {"no help id", "", {"-x", "doc.xml", "no_help"}, {}, 1, "", true},
  };
  ksetest::RunResult r0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the document of the previous case, so a case without one really starts with no file.
    ksetest::remove_tree(doc_path);
    if (!c.document.empty()) {
      ASSERT_TRUE(ksetest::write_file(doc_path, c.document));
    }
    std::vector<std::string> env;
    bool kse = !(c.env.size() == 1 && c.env[0] == "-");
    if (kse) env = c.env;
    ksetest::RunResult r = run(c.args, env, kse);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.prefix)
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    else
      EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Option set id 1 creates nothing but counts as the call.
  r0 = run({"-x", "doc.xml", "set_one"});
  EXPECT_EQ(r0.status, 0) << r0.out;
  // The blank after the name matters: without it the search would also hit the attribute
  // OPTION_SET_HELP_ID, which must be present.
  EXPECT_EQ(document().find("OPTION_SET "), std::string::npos);
  EXPECT_NE(document().find("OPTION_SET_HELP_ID=\"1\""), std::string::npos);
  // Implementation errors end with their own text.
  ksetest::RunResult r = run({"-x", "doc.xml", "no_set"});
  // Runs the plan again because the table above compared nothing but its status.
  EXPECT_NE(r.out.find("Implementation error for action 'Discovery':\n\tNo call to dbadmOptionSetCreate()"),
            std::string::npos)
      << r.out;
  r = run({"-x", "doc.xml", "no_help"});
  EXPECT_NE(r.out.find("Implementation error for action 'Discovery':\n\tNo call to dbadmHelpIdPutValue()"),
            std::string::npos)
      << r.out;
}

// An operation that returns 0 without making its required declaration is an error of the back end,
// not of the input. The run then ends with 1 and writes nothing.
TEST_F(DbadmTool, ImplementationErrorsOfActionsLeaveTheDocument) {
  for (const auto& [plan, text] : std::vector<std::pair<std::string, std::string>>{
           {"no_driver", "Implementation error for action 'ValidateInput':\n\tNo call to dbadmDriverStringPutValue()"},
           {"no_storage",
            "Implementation error for action 'GenerateStorage':\n\tNo call to dbadmStorageFilePutValue()"}}) {
    SCOPED_TRACE(plan);
    Doc d;
    // One action is enough for both plans: "no_driver" stops in ValidateInput, while "no_storage"
    // passes it and stops in GenerateStorage.
    d.actions = "DBADM_DATABASE_VALIDATE=\"\"";
    d.plan = plan;
    const std::string in = text_of(d, dir.path());
    ASSERT_TRUE(ksetest::write_file(doc_path, in));
    ksetest::RunResult r = run({"-C", doc_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    // Compared byte for byte rather than in canonical form, since the file must not be rewritten
    // at all. With "no_storage" a driver string was already declared, and even that must not reach
    // the file.
    EXPECT_EQ(document(), in);
  }
  // Reading without an active option set ends the tool.
  Doc d;
  d.actions = "DBADM_DATABASE_CHECK=\"\"";
  // This plan makes the back end drop the active set itself and then read a parameter, which ends
  // the process inside that read.
  d.plan = "no_active";
  ASSERT_TRUE(ksetest::write_file(doc_path, text_of(d, dir.path())));
  ksetest::RunResult r = run({"-C", doc_path});
  EXPECT_EQ(r.status, 15);
  EXPECT_NE(r.out.find(">>dbadmConnectParamGet\n\tFatal: Value of xmlIdOsActive not set!\n"), std::string::npos)
      << r.out;
}

TEST_F(DbadmTool, DiscoveryOverwritesAnExistingFile) {
  // Anything left of the old content would stand outside the root element and make xmllint reject
  // the document.
  ASSERT_TRUE(ksetest::write_file(doc_path, std::string(10000, 'x'), 0644));
  ksetest::RunResult r = run({"-x", doc_path});
  ASSERT_EQ(r.status, 0) << r.out;
  // What the back end's discovery must produce. Parameters added for every set appear in all
  // three, test.heap only in 10, test.node only in 11 and test.kind only in 101. The second
  // declaration of test.one, with value 2, leaves no trace. test.heap has no current value, so
  // VALUE takes the default 128; test.kind has one, so VALUE is B although the default is A. A
  // fixed size of 0 is written as empty, and the default file /d/c1 becomes the first FILEINFO.
  // Help kind 9 appears nowhere.
  const std::string expected = R"(<?xml version="1.0"?>
<!-- Kelo Software Installer DBADM Input file for 'dbadm_test_tool'-->
<RDBMS_INSTALLATION KSE="" RDBMS="" LOCALE="" MULTI_BYTE="" DATABASE_EXISTS="" DATABASE_VALIDATE_CONF=""
  TABLE_DEF="" STORAGE_FILE_NAME="" OPTION_SET_HELP_ID="9001">
 <ACTION/><DB_ERROR ERROR_CODE="" ERROR_MESSAGE=""/><PRIVATE_ATTRIBUTES/>
 <OPTION_SET NAME="xqksi.dba.local" ID="10" CURRENT="FALSE" AUTHENTICATION_HELP_ID="" CONNECT_HELP_ID=""
   CONFIGURATION_HELP_ID="" STORAGE_HELP_ID="9005" RESOURCE_HELP_ID="" STORAGE_FILE_HELP_ID="" PARAM_FILE_HELP_ID="">
  <CONNECT_PARAMETER VALID="TRUE" NAME="test.plan" VALUE="" FIXEDVALUE="FALSE"/>
  <AUTHENTICATION_PARAMETER VALID="TRUE" NAME="test.user" TYPE="GROUP" VALUE="kelo" FIXEDVALUE="TRUE"
    PASSWORD="@PW@"/>
  <CONFIGURATION_PARAMETER VALID="TRUE" NAME="test.one" VALUE="1" FIXEDVALUE="TRUE" CURRENTVALUE="1"
    DEFAULTVALUE="1" MINIMUM="1" MAXIMUM="1" TYPE="INT" ADVANCED="TRUE"/>
  <CONFIGURATION_PARAMETER VALID="TRUE" NAME="test.heap" VALUE="128" FIXEDVALUE="FALSE" CURRENTVALUE=""
    DEFAULTVALUE="128" MINIMUM="16" MAXIMUM="512" TYPE="UINT" ADVANCED="FALSE"/>
  <STORAGE_PARAMETER NAME="test.data" DEFAULTVALUE="/d/c1" FIXEDVALUE="" DEFAULTSIZE="10" FIXEDSIZE=""
    MINIMUMSIZE="1" MAXIMUMSIZE="2000" MAXNAMES="4" RAWDEVICE="FALSE">
   <FILEINFO VALID="TRUE" VALUE="/d/c1" SIZE="10"/>
   <FILEINFO VALID="TRUE" VALUE="/d/c2" SIZE="20" PROTECTED="TRUE"/>
  </STORAGE_PARAMETER>
 </OPTION_SET>
 <OPTION_SET NAME="xqksi.dba.remote" ID="11" CURRENT="FALSE" AUTHENTICATION_HELP_ID="" CONNECT_HELP_ID=""
   CONFIGURATION_HELP_ID="" STORAGE_HELP_ID="9005" RESOURCE_HELP_ID="" STORAGE_FILE_HELP_ID="" PARAM_FILE_HELP_ID="">
  <CONNECT_PARAMETER VALID="TRUE" NAME="test.plan" VALUE="" FIXEDVALUE="FALSE"/>
  <CONNECT_PARAMETER VALID="TRUE" NAME="test.node" VALUE="n1" FIXEDVALUE="FALSE"/>
  <AUTHENTICATION_PARAMETER VALID="TRUE" NAME="test.user" TYPE="GROUP" VALUE="kelo" FIXEDVALUE="TRUE"
    PASSWORD="@PW@"/>
  <CONFIGURATION_PARAMETER VALID="TRUE" NAME="test.one" VALUE="1" FIXEDVALUE="TRUE" CURRENTVALUE="1"
    DEFAULTVALUE="1" MINIMUM="1" MAXIMUM="1" TYPE="INT" ADVANCED="TRUE"/>
  <STORAGE_PARAMETER NAME="test.data" DEFAULTVALUE="/d/c1" FIXEDVALUE="" DEFAULTSIZE="10" FIXEDSIZE=""
    MINIMUMSIZE="1" MAXIMUMSIZE="2000" MAXNAMES="4" RAWDEVICE="FALSE">
   <FILEINFO VALID="TRUE" VALUE="/d/c1" SIZE="10"/>
  </STORAGE_PARAMETER>
 </OPTION_SET>
 <OPTION_SET NAME="test.extra" ID="101" CURRENT="FALSE" AUTHENTICATION_HELP_ID="" CONNECT_HELP_ID=""
   CONFIGURATION_HELP_ID="" STORAGE_HELP_ID="9005" RESOURCE_HELP_ID="" STORAGE_FILE_HELP_ID="" PARAM_FILE_HELP_ID="">
  <CONNECT_PARAMETER VALID="TRUE" NAME="test.plan" VALUE="" FIXEDVALUE="FALSE"/>
  <AUTHENTICATION_PARAMETER VALID="TRUE" NAME="test.user" TYPE="GROUP" VALUE="kelo" FIXEDVALUE="TRUE"
    PASSWORD="@PW@"/>
  <CONFIGURATION_PARAMETER VALID="TRUE" NAME="test.one" VALUE="1" FIXEDVALUE="TRUE" CURRENTVALUE="1"
    DEFAULTVALUE="1" MINIMUM="1" MAXIMUM="1" TYPE="INT" ADVANCED="TRUE"/>
  <CONFIGURATION_PARAMETER VALID="TRUE" NAME="test.kind" VALUE="B" FIXEDVALUE="FALSE" CURRENTVALUE="B"
    DEFAULTVALUE="A" MINIMUM="" MAXIMUM="" TYPE="DROPDOWN" ADVANCED="FALSE"><DROPDOWN VALUE="A"/><DROPDOWN
    VALUE="B"/></CONFIGURATION_PARAMETER>
  <STORAGE_PARAMETER NAME="test.data" DEFAULTVALUE="/d/c1" FIXEDVALUE="" DEFAULTSIZE="10" FIXEDSIZE=""
    MINIMUMSIZE="1" MAXIMUMSIZE="2000" MAXNAMES="4" RAWDEVICE="FALSE">
   <FILEINFO VALID="TRUE" VALUE="/d/c1" SIZE="10"/>
  </STORAGE_PARAMETER>
 </OPTION_SET>
</RDBMS_INSTALLATION>
)";
  std::string e = expected;
  // Replaces one placeholder per option set. The loop ends because the stored password does not
  // itself contain the placeholder. One constant fits all three sets since the back end fixes the
  // scrambler's seed.
  for (size_t at; (at = e.find("@PW@")) != std::string::npos;) e.replace(at, 4, kStored);
  // The whitespace between elements is the writer's; compare without it.
  auto squeeze = [](std::string s) {
    std::string o;
    bool gap = false;
    for (char ch : s) {
      if (ch == '\n' || ch == '\t' || ch == ' ') {
        gap = true;
        continue;
      }
      // Writes a run of whitespace as one blank, but drops it after '>' and before '>' or '/'. So
      // the indentation between two elements vanishes, while the blank between two attributes
      // stays. Whitespace at the end is dropped too, as a gap is written only together with the
      // next character.
      if (gap && !o.empty() && o.back() != '>' && ch != '>' && ch != '/') o += ' ';
      gap = false;
      o += ch;
    }
    return o;
  };
  EXPECT_EQ(squeeze(c14n(document())), squeeze(c14n(e)));
  // Five option sets asked for: 1 and 50 are refused, the others made.
  expect_in_order(r.out, {">>dbadmOptionSetCreate\n<<dbadmOptionSetCreate\n", "\tAdd to all '3' Option Sets\n"});
}

TEST_F(DbadmTool, VersionAndHelpExitZero) {
  // Run without KSE, which shows that both options are answered before the KSE check that would
  // end with 2.
  ksetest::RunResult r = run({"-V"}, {}, false);
  EXPECT_EQ(r.status, 0);
  r = run({"--help"}, {}, false);
  EXPECT_EQ(r.status, 0);
  // Help that was asked for goes to standard output; the same text after a wrong command line goes
  // to standard error.
  EXPECT_EQ(r.out, "Usage: " + ksetest::peer_path("dbadm_test_tool") + " < -C <inputfile> | -x <path> >\n");
}

}  // namespace
