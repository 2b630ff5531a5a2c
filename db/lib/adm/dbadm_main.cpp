// The administration tool's main: options, the discovery and action modes,
// the dispatch of queued actions to the back end, the checks of what each
// back-end operation had to declare, and the rewrite of the document.
#include "db/lib/adm/dbadm_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/adm/dbadm_xml.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/lib/xml/xml.h"

namespace {

// Switches that make dbadmMain fail on purpose: no_context ends it with 9, no_reopen with 6 and
// no_write with 7.
DbadmFaults g_faults;

// Wrapper body: the trace lines and the 0/1 result.
template <typename Call>
int wrapped(const char* name, Call call) {
  std::printf(">>%s\n", name);
  // Any non-zero result becomes 1, so -1 from the back end reaches the callers as 1.
  int rc = call() != 0 ? 1 : 0;
  std::printf("<<%s\n", name);
  return rc;
}

void usage(const char* program, FILE* to) { std::fprintf(to, "Usage: %s < -C <inputfile> | -x <path> >\n", program); }

// The document is owner-only: it holds scrambled passwords. An existing
// file keeps a narrower mode; any other becomes 0600.
mode_t document_mode(const char* path) {
  struct stat st;
  // The mask can only take rights away: 0644 gives 0600, 0400 stays 0400.
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0600;
  return 0600;
}

// Opens the document for writing from its start ("wt+"), with the mode
// above; the process's umask is not touched.
AlStream* open_for_writing(const char* path) {
  mode_t mode = document_mode(path);
  // O_TRUNC empties an existing file at once, so an input document must have been read before this
  // is called.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  // The checks work on the opened descriptor, not the path, so they concern the very file that
  // will be written. A device or pipe is refused, and fchmod narrows an existing file, which
  // open's mode argument would not do.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, mode) != 0) {
    close(fd);
    return nullptr;
  }
  AlStream* s = sdopen(fd, "wt+");
  if (!s) close(fd);
  return s;
}

// The rows are also the list of known codes: run_action rejects a code without one. A new action
// needs a row here and a case there, or it would fall to the default, dbadmDatabaseLoadComplete.
struct Dispatch {
  int code;
  const char* line;
};
constexpr Dispatch kDispatch[] = {
    {DBADM_ACTION_CHECK, "\tDispatching ValidateConnect...\n"},
    {DBADM_ACTION_VALIDATE_CONF, "\tDispatching ValidateConf...\n"},
    {DBADM_ACTION_VALIDATE, "\tDispatching ValidateInput...\n"},
    {DBADM_ACTION_GENERATE_STORAGE, "\tDispatching GenerateStorage...\n"},
    {DBADM_ACTION_VALIDATE_STORAGE, "\tDispatching ValidateStorage...\n"},
    {DBADM_ACTION_ADD, "\tDispatching DatabaseAdd...\n"},
    {DBADM_ACTION_UNINSTALL, "\tDispatching DatabaseRemove...\n"},
    {DBADM_ACTION_LOAD_START, "\tDispatching DatabaseLoadStart...\n"},
    {DBADM_ACTION_COMPLETE, "\tDispatching DatabaseLoadComplete...\n"},
};

// Implementation errors of the back end end the tool with exit code 1.
[[noreturn]] void implementation_error(const char* action, const char* call) {
  std::printf("Implementation error for action '%s':\n\tNo call to %s()", action, call);
  // _exit neither flushes stdio nor runs destructors, so the message must be flushed first; the
  // document is not written back.
  std::fflush(stdout);
  _exit(1);
}

int generate_storage(int id) {
  // Clears the bits left by earlier steps, so that the check below sees just what this back-end
  // call declared.
  dbadmDutyReset();
  int rc = dbadmGenerateStorage(id);
  // The duty is checked on success alone; a failed step may have stopped before its call.
  if (rc == 0 && !(dbadmDutyBits() & DBADM_DUTY_STORAGE_FILE))
    implementation_error("GenerateStorage", "dbadmStorageFilePutValue");
  return rc;
}

// One action; 0 for success.
int run_action(int code, int id) {
  const char* line = nullptr;
  for (const Dispatch& d : kDispatch)
    if (d.code == code) line = d.line;
  if (!line) {
    std::printf("Fatal error: Unknown action: '%d'\n", code);
    return 1;
  }
  std::fputs(line, stdout);
  switch (code) {
    case DBADM_ACTION_CHECK: return dbadmValidateConnect(id);
    case DBADM_ACTION_VALIDATE_CONF: return dbadmValidateConf(id);
    // Validating the input goes on to generate the storage in the same action. A failed validation
    // returns before the duty check and leaves the storage alone.
    case DBADM_ACTION_VALIDATE: {
      dbadmDutyReset();
      int rc = dbadmValidateInput(id);
      if (rc != 0) return rc;
      if (!(dbadmDutyBits() & DBADM_DUTY_DRIVER_STRING))
        implementation_error("ValidateInput", "dbadmDriverStringPutValue");
      std::fputs("\tDispatching GenerateStorage...\n", stdout);
      return generate_storage(id);
    }
    case DBADM_ACTION_GENERATE_STORAGE: return generate_storage(id);
    case DBADM_ACTION_VALIDATE_STORAGE: return dbadmValidateStorage(id);
    case DBADM_ACTION_ADD: return dbadmDatabaseAdd(id);
    case DBADM_ACTION_UNINSTALL: return dbadmDatabaseRemove(id);
    case DBADM_ACTION_LOAD_START: return dbadmDatabaseLoadStart(id);
    default: return dbadmDatabaseLoadComplete(id);
  }
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// What a run holds, given back on every way out.
struct Held {
  AlStream* file = nullptr;
  XmlContext* context = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (file) sclose(file);
    if (context) {
      // The shared document pointers are cleared before the context goes, so that none of them
      // outlives the nodes it points to.
      dbadmSetDocument(nullptr, nullptr, nullptr, nullptr);
      xmlDeleteContext(context);
    }
  }
};

}  // namespace

void dbadmSetFaults(const DbadmFaults& faults) { g_faults = faults; }

// Each wrapper runs the back end's db_ function of the matching name between its two trace lines.
int dbadmInitialize() { return wrapped("dbadmInitialize", [] { return db_Initialize(); }); }
int dbadmDiscovery(const char* a) { return wrapped("dbadmDiscovery", [a] { return db_Discovery(a); }); }
int dbadmValidateConnect(int id) { return wrapped("dbadmValidateConnect", [id] { return db_ValidateConnect(id); }); }
int dbadmValidateConf(int id) { return wrapped("dbadmValidateConf", [id] { return db_ValidateConf(id); }); }
int dbadmValidateInput(int id) { return wrapped("dbadmValidateInput", [id] { return db_ValidateInput(id); }); }
int dbadmGenerateStorage(int id) { return wrapped("dbadmGenerateStorage", [id] { return db_GenerateStorage(id); }); }
int dbadmValidateStorage(int id) { return wrapped("dbadmValidateStorage", [id] { return db_ValidateStorage(id); }); }
int dbadmDatabaseAdd(int id) { return wrapped("dbadmDatabaseAdd", [id] { return db_DatabaseAdd(id); }); }
int dbadmDatabaseRemove(int id) { return wrapped("dbadmDatabaseRemove", [id] { return db_DatabaseRemove(id); }); }
int dbadmDatabaseLoadStart(int id) {
  return wrapped("dbadmDatabaseLoadStart", [id] { return db_DatabaseLoadStart(id); });
}
int dbadmDatabaseLoadComplete(int id) {
  return wrapped("dbadmDatabaseLoadComplete", [id] { return db_DatabaseLoadComplete(id); });
}

int dbadmMain(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "dbadm";
  // Two characters are compared, so -Version counts too, but just as the sole argument; followed
  // by more, -V is an unknown option and ends with 3.
  if (argc == 2 && (std::strncmp(argv[1], "-V", 2) == 0 || std::strncmp(argv[1], "-v", 2) == 0)) {
    print_version(1);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    usage(program, stdout);
    return 0;
  }
  // The options first: a wrong command line gets the usage on standard
  // error and nothing else.
  const char* input = nullptr;
  const char* discovery = nullptr;
  const char* free_argument = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // The first argument without a dash becomes the argument of the discovery and ends the scan;
    // what follows it is not looked at.
    if (a[0] != '-') {
      free_argument = a;
      break;
    }
    if ((a[1] == 'C' || a[1] == 'x')) {
      // The value may be attached or follow: "-Cfile" and "-C file" give the same. A following
      // argument is taken even if it starts with a dash, and ++i keeps the loop from reading it as
      // an option.
      const char* value = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!value) {
        usage(program, stderr);
        return 4;
      }
      (a[1] == 'C' ? input : discovery) = value;
      continue;
    }
    usage(program, stderr);
    return 3;
  }
  if (!input && !discovery) {
    usage(program, stderr);
    return 4;
  }
  std::printf(">>dbadm main\n");
  const char* kse = std::getenv("KSE");
  if (!kse) {
    std::printf("Error: KSE not set\n");
    return 2;
  }
  mal_reserve_id(0, 0);
  log_set_progname(base_name(program), LOG_STDERR);

  const char* path = input ? input : discovery;

  Held held;
  std::printf("\tOpen file\n");
  // A reference into held, so that each return below gives back what was opened by then.
  AlStream*& file = held.file;
  // An input document is opened just for reading, so a failure while parsing leaves it as it was;
  // discovery starts with an emptied or new file.
  file = input ? kelo_sopen(path, "rt") : open_for_writing(path);
  if (!file) {
    std::printf("Cannot open XML file: %s\n", path);
    return 5;
  }
  XmlContext*& context = held.context;
  context = g_faults.no_context ? nullptr : xmlCreateContext(0);
  if (!context) {
    std::printf("xmlCreateContext failed\n");
    return 9;
  }
  std::printf("\tMain processing\n");

  int result = 0;
  XmlNode* top = nullptr;
  if (discovery) {
    if (dbadmXmlCreateRoot(context, base_name(program), &top) != 0 || dbadmInitialize() != 0) {
      std::printf("dbadmInitialize failed\n");
      return 8;
    }
    dbadmDutyReset();
    result = dbadmDiscovery(free_argument);
    // Checked whatever dbadmDiscovery returned, unlike the duties of the actions.
    if (!(dbadmDutyBits() & DBADM_DUTY_OPTION_SET)) implementation_error("Discovery", "dbadmOptionSetCreate");
    if (!(dbadmDutyBits() & DBADM_DUTY_HELP_ID)) implementation_error("Discovery", "dbadmHelpIdPutValue");
  } else {
    char error[XML_ERROR_TEXT_SIZE] = "";
    top = xmlRead(file, error, context);
    if (!top) {
      std::printf("Parsing of input file '%s' failed with error '%s'\n", path, error);
      return 10;
    }
    XmlNode* installation = nullptr;
    for (XmlNode* n = top; n && !installation; n = xmlGetRSib(n)) installation = xmlFindFirst(n, "RDBMS_INSTALLATION");
    if (!installation) {
      std::printf("Fatal error: Find on node '%s' failed\n", "RDBMS_INSTALLATION");
      return 11;
    }
    std::printf("\tFound node '%s'\n", "RDBMS_INSTALLATION");
    // Set once without an active option set and again when it is known, so that the back end runs
    // with it.
    dbadmSetDocument(context, top, installation, nullptr);
    XmlNode* active = dbadmOptionSetGetActive(installation);
    if (!active) {
      std::printf("Failed to get active Option Set\n");
      return 12;
    }
    char id_text[9];
    const char* idv = xmlGetAttributeValue(active, "ID");
    // id_text holds eight characters and the terminator, so a longer ID is refused and the strcpy
    // fits.
    if (!idv || std::strlen(idv) >= sizeof id_text) {
      std::printf("Failed to get active Option Set ID\n");
      return 13;
    }
    std::strcpy(id_text, idv);
    int id = std::atoi(id_text);
    dbadmSetDocument(context, top, installation, active);
    if (dbadmInitialize() != 0) {
      std::printf("dbadmInitialize failed\n");
      return 8;
    }
    std::printf("\tRetrieve and dispatch actions\n");
    for (;;) {
      // The loop ends at code 0 or at the first action that fails; later ones are not fetched
      // then.
      int code = dbadmActionGet(installation);
      if (code == 0) break;
      result = run_action(code, id);
      if (result != 0) break;
    }
    // The rewrite follows even after a failed action, so that changes made in memory reach the
    // file. Clearing file keeps Held from closing it twice when the reopening fails.
    sclose(file);
    file = nullptr;
    file = g_faults.no_reopen ? nullptr : open_for_writing(path);
    if (!file) {
      std::printf("Cannot re-open XML file: %s\n", path);
      return 6;
    }
  }
  // A write or close error replaces the result of the actions with 7.
  if (g_faults.no_write || dbadmXmlFlushToFile(file, top) != 0) result = 7;
  if (sclose(file) != 0) result = 7;
  file = nullptr;
  std::printf("<<dbadm main\n");
  return result;
}
