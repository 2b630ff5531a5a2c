// The tests' directory server: configuration made with slapadd in a
// temporary folder, then slapd in the foreground on an ldapi socket.
#include "test/support/kse_slapd.h"

#include <signal.h>

#include <cstdio>

namespace ksetest {

namespace {

// Percent-encodes every byte except letters, digits, '-', '_' and '.', so "/tmp/a" becomes
// "%2Ftmp%2Fa". The slashes must go because an ldapi URL carries the socket's path in its host
// part, which a plain '/' would end.
std::string url_escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminating NUL; the unsigned loop variable keeps
      // bytes from 0x80 up at two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The server's configuration: the modules, our schema, open access, the
// database of the naming context.
std::string config_ldif(const std::string& dir) {
  // The config database {0} gives nobody access, so make() changes it with offline tools. Only the
  // mdb database {1} and the frontend are open to writes.
  return "dn: cn=config\nobjectClass: olcGlobal\ncn: config\nolcAllows: bind_anon_dn update_anon\n\n"
         "dn: cn=module{0},cn=config\nobjectClass: olcModuleList\ncn: module{0}\n"
         "olcModulePath: /usr/lib/ldap\nolcModuleLoad: back_mdb\n\n"
         "dn: cn=schema,cn=config\nobjectClass: olcSchemaConfig\ncn: schema\n\n"
         "include: file://" + source_dir() + "/test/support/ldap/kse_schema.ldif\n\n"
         "dn: olcDatabase={-1}frontend,cn=config\nobjectClass: olcDatabaseConfig\nobjectClass: olcFrontendConfig\n"
         "olcDatabase: {-1}frontend\nolcAccess: {0}to * by * write\n\n"
         "dn: olcDatabase={0}config,cn=config\nobjectClass: olcDatabaseConfig\nolcDatabase: {0}config\n"
         "olcAccess: {0}to * by * none\n\n"
         "dn: olcDatabase={1}mdb,cn=config\nobjectClass: olcDatabaseConfig\nobjectClass: olcMdbConfig\n"
         "olcDatabase: {1}mdb\nolcSuffix: " + std::string(Slapd::kBase) + "\nolcRootDN: " + Slapd::kAdmin +
         "\nolcRootPW: " + Slapd::kAdminPassword + "\nolcDbDirectory: " + dir + "/db\nolcDbMaxSize: 10485760\n"
         "olcAccess: {0}to * by * write\n";
}

}  // namespace

Slapd& Slapd::shared() {
  static Slapd server;
  return server;
}

Slapd::Slapd() {
  // Set before make() and start(), since start() hands this URL to slapd and search() uses it for
  // the readiness probe.
  url_ = "ldapi://" + url_escape(dir_.file("ldapi"));
  if (make()) start();
}

Slapd::~Slapd() { stop(); }

bool Slapd::make() {
  const std::string d = dir_.path();
  make_dirs(d + "/conf", 0700);
  make_dirs(d + "/db", 0700);
  write_file(d + "/config.ldif", config_ldif(d));
  // The root DSE's file names an attribute of our schema, so it is added
  // once the schema and the base are in.
  write_file(d + "/rootdse.ldif", "dn:\ndefaultNamingContext: " + std::string(kBase) + "\n");
  write_file(d + "/rootdse-mod.ldif",
             "dn: cn=config\nchangetype: modify\nadd: olcRootDSE\nolcRootDSE: " + d + "/rootdse.ldif\n");
  // The order matters: -n0 fills the configuration first, the second slapadd finds the database in
  // it by its suffix kBase, and slapmodify then edits the configuration offline, before start()
  // runs slapd.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/sbin/slapadd", "-q", "-n0", "-F", d + "/conf", "-l", d + "/config.ldif"},
      {"/usr/sbin/slapadd", "-q", "-F", d + "/conf", "-b", kBase, "-l",
       source_dir() + "/test/support/ldap/kse_base.ldif"},
      {"/usr/sbin/slapmodify", "-n0", "-F", d + "/conf", "-l", d + "/rootdse-mod.ldif"},
  };
  for (const auto& argv : steps) {
    const RunResult r = run_program(argv);
    if (r.status != 0) {
      error_ = argv[0] + " failed (" + std::to_string(r.status) + "): " + r.err;
      return false;
    }
  }
  return true;
}

bool Slapd::start() {
  if (child_ != nullptr) return true;
  // When make() failed before a configuration was written there is nothing to run, and its error_
  // is kept. After a start that timed out the configuration exists, so a later call tries again.
  if (!error_.empty() && !file_exists(dir_.file("conf/cn=config.ldif"))) return false;
  child_ = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/slapd", "-d", "0", "-F", dir_.file("conf"),
                                                            "-h", url_});
  // Ready means that a root DSE query succeeds, not merely that the socket exists.
  const bool up = eventually(
      [&] {
        int status = -1;
        search("-s base -b '' defaultNamingContext", &status);
        return status == 0;
      },
      20);
  if (!up) {
    // The child's error output has to be copied before reset() destroys the child.
    error_ = "slapd did not answer on " + url_ + ": " + child_->err();
    child_.reset();
    return false;
  }
  error_.clear();
  return true;
}

// Asks slapd to end, with SIGKILL from wait() if it is still there after 20 seconds. Dropping
// child_ makes running() false, while dir_ stays for the next start().
void Slapd::stop() {
  if (child_ == nullptr) return;
  child_->signal(SIGTERM);
  child_->wait(20);
  child_.reset();
}

// The arguments reach the shell unchanged, so the caller quotes them; ldapsearch's messages are
// discarded and only the exit code tells of a failure.
std::string Slapd::search(const std::string& arguments, int* status) const {
  return shell_output("ldapsearch -x -LLL -o ldif-wrap=no -H " + shell_quote(url_) + " " + arguments + " 2>/dev/null",
                      status);
}

}  // namespace ksetest
