// A back end for the tests of the administration tool: it declares a few
// parameters of every kind and acts on the plan it finds in the document
// (the connect parameter "test.plan" of the active set) or, in discovery,
// on the free command-line argument. DBADM_TEST_FAULT names a fault that no
// document causes: "context", "reopen" or "write".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/adm/dbadm_main.h"
#include "db/lib/adm/dbadm_xml.h"

namespace {

// Supplies the db_ operations that the administration tool runs for discovery and for the actions
// of a document. Words in the plan choose where an operation fails or leaves out a required
// declaration; a plan that cannot be read counts as empty and selects no special behaviour. What
// an operation learns goes into private attributes, so the tests find it in the rewritten
// document. The main function sets the requested faults first and then hands control to dbadmMain.
std::string plan() {
  char v[DBADM_VALUE_SIZE] = "";
  if (dbadmConnectParamGet("test.plan", v) != 0) return "";
  return v;
}

// Matches anywhere in the text, so no plan word may be part of another one.
bool has(const std::string& p, const char* word) { return p.find(word) != std::string::npos; }

}  // namespace

// A nonzero result ends the tool with exit code 8.
int db_Initialize() { return std::getenv("DBADM_TEST_NO_INIT") ? 1 : 0; }

int db_Discovery(const char* argument) {
  std::string p = argument ? argument : "";
  if (has(p, "no_root")) {
    // Takes the document away, so the following create ends the process with 14 and the return is
    // not reached.
    dbadmSetDocument(dbadmContext(), nullptr, nullptr, nullptr);
    dbadmOptionSetCreate(DBADM_OS_LOCAL, nullptr);
    return 0;
  }
  if (has(p, "set_one")) {
    // every option set at once: no set of its own, but the duty is done
    dbadmOptionSetCreate(DBADM_ALL_OPTION_SETS, "all");
    dbadmHelpIdPutValue(DBADM_HELP_OPTION_SET, 1);
    return 0;
  }
  if (!has(p, "no_set")) {
    dbadmOptionSetCreate(DBADM_OS_LOCAL, nullptr);
    dbadmOptionSetCreate(DBADM_OS_REMOTE, nullptr);
    dbadmOptionSetCreate(101, "test.extra");
    // Neither call may add a set: 1 stands for every set, and 50 lies below the free ids, which
    // start above 100.
    dbadmOptionSetCreate(1, "refused");
    dbadmOptionSetCreate(50, "refused");
  }
  // Has to come before the password is added; with the default seed the scrambled text would
  // differ from run to run.
  dbadmSetScrambleSeed(7);
  dbadmConnectParamAdd(DBADM_ALL_OPTION_SETS, "test.plan", nullptr);
  dbadmConnectParamAdd(DBADM_OS_REMOTE, "test.node", "n1");
  dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, "test.user", "kelo", 1, "s3cret&<pw>", DBADM_AUTH_GROUP);
  dbadmConfigParamAdd(DBADM_ALL_OPTION_SETS, "test.one", "1", "1", "1", "1", DBADM_INT, 1);
  // Repeats a name with other values; the first declaration must win.
  dbadmConfigParamAdd(DBADM_ALL_OPTION_SETS, "test.one", "2", "2", "0", "9", DBADM_INT, 0);
  dbadmConfigParamAdd(DBADM_OS_LOCAL, "test.heap", "", "128", "16", "512", DBADM_UINT, 0);
  static const char* const choices[] = {"A", "B"};
  dbadmConfigParamAddDropdown(101, "test.kind", "B", "A", choices, 2, 0);
  dbadmStorageParamAdd(DBADM_ALL_OPTION_SETS, "test.data", 4, "", "/d/c1", 0, 10, 1, 2000, "FALSE");
  // Adds a second file to the local set only, and needs the parameter declared just before.
  dbadmStorageParamPut(DBADM_OS_LOCAL, "test.data", "/d/c2", 20, 1);
  if (!has(p, "no_help")) {
    dbadmHelpIdPutValue(DBADM_HELP_OPTION_SET, 9001);
    dbadmHelpIdPutValue(DBADM_HELP_STORAGE, 9005);
    // Outside the kinds 1 to 8, so it must leave nothing in the document.
    dbadmHelpIdPutValue(9, 1);
  }
  return 0;
}

int db_ValidateConnect(int set_id) {
  std::string p = plan();
  if (has(p, "no_active")) {
    // Clears the active set but keeps the installation element; the read below then ends the
    // process with 15.
    dbadmSetDocument(dbadmContext(), nullptr, dbadmInstallation(), nullptr);
    char v[DBADM_VALUE_SIZE];
    dbadmConnectParamGet("test.plan", v);
    return 0;
  }
  char user[DBADM_VALUE_SIZE], password[DBADM_VALUE_SIZE], stored[DBADM_VALUE_SIZE];
  if (dbadmAuthParamGet("test.user", user, password, stored) != 0) {
    dbadmMessagePut(0, 3, "5007", "Error in getting test.user");
    return 1;
  }
  // What a back end learns: the password as given, the set it runs for.
  dbadmPrivateAttributePut("password_ok", std::strcmp(password, "s3cret&<pw>") == 0 ? "1" : "0");
  dbadmPrivateAttributePut("set", std::to_string(set_id).c_str());
  dbadmDatabaseExists(has(p, "exists") ? 1 : 0);
  if (has(p, "fail_check")) {
    dbadmValidationFailed(DBADM_KIND_CONNECT, "test.plan", 0);
    // The number counts from 1, unlike the index of dbadmStorageParamGet, which starts at 0.
    dbadmValidationFailed(DBADM_KIND_STORAGE, "test.data", 1);
    dbadmMessageLog(0, 2, "first try");
    dbadmMessagePut(0, 3, "5400", "Cannot attach");
    return 1;
  }
  return 0;
}

int db_ValidateConf(int) {
  dbadmErrorCodePut(42);
  return 1;
}

int db_ValidateInput(int) {
  // Reports success without the declaration, which the tool must notice by itself.
  if (has(plan(), "no_driver")) return 0;
  return dbadmDriverStringPutValue("TEST=1");
}

int db_GenerateStorage(int) {
  if (has(plan(), "no_storage")) return 0;
  return dbadmStorageFilePutValue("test", "test_storage_param");
}

int db_ValidateStorage(int) {
  char value[DBADM_VALUE_SIZE], size[DBADM_SHORT_SIZE], raw[DBADM_SHORT_SIZE], prot[DBADM_SHORT_SIZE];
  std::string seen;
  // The first index without a FILEINFO fails the read and ends the loop.
  for (int i = 0; dbadmStorageParamGet("test.data", i, value, size, raw, prot) == 0; ++i)
    seen += std::string(value) + "," + size + "," + raw + "," + prot + ";";
  return dbadmPrivateAttributePut("storage", seen.c_str());
}

int db_DatabaseAdd(int) {
  char cur[DBADM_VALUE_SIZE];
  if (dbadmConfigParamGet("test.one", nullptr, cur, nullptr, nullptr, nullptr) != 0) return 1;
  return dbadmPrivateAttributePut("one", cur);
}

int db_DatabaseRemove(int) { return dbadmPrivateAttributeDelete("one"); }
// Succeeds only when MULTI_BYTE reads as true, so a wrong reading shows up as a failed action.
int db_DatabaseLoadStart(int) { return dbadmMultibyteInstall() ? 0 : 1; }
int db_DatabaseLoadComplete(int) { return dbadmRdbmsPutValue("TEST"); }

int main(int argc, char** argv) {
  const char* fault = std::getenv("DBADM_TEST_FAULT");
  DbadmFaults f;
  if (fault) {
    // A name that matches none of the three leaves every fault off.
    f.no_context = std::strcmp(fault, "context") == 0;
    f.no_reopen = std::strcmp(fault, "reopen") == 0;
    f.no_write = std::strcmp(fault, "write") == 0;
  }
  dbadmSetFaults(f);
  return dbadmMain(argc, argv);
}
