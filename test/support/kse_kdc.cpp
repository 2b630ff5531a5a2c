// The tests' Kerberos realm: database made with kdb5_util, principals and
// keytabs with kadmin.local, then krb5kdc in the foreground on a loopback
// port. Nothing outside the folder is read: the library's configuration,
// the KDC's profile, the ticket cache and the keytab are named by the
// variables of env(), and no name is looked up in DNS.
#include "test/support/kse_kdc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace ksetest {

namespace {

constexpr const char* kPrograms[] = {"/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/sbin/krb5kdc",
                                     "/usr/bin/kinit"};

// A loopback port nobody listens on at the moment.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

std::string current_user() {
  const passwd* p = getpwuid(geteuid());
  return p ? p->pw_name : std::to_string(geteuid());
}

}  // namespace

Kdc& Kdc::shared() {
  static Kdc realm;
  return realm;
}

Kdc::Kdc() {
  mapped_account_ = geteuid() == 0 ? "ksetest" : current_user();
  for (const char* program : kPrograms)
    if (access(program, X_OK) != 0) {
      error_ = std::string("no Kerberos KDC here (") + program +
               " missing; scripts/setup installs krb5-kdc, krb5-admin-server and krb5-user)";
      return;
    }
  for (const std::string& variable : env()) {
    size_t eq = variable.find('=');
    setenv(variable.substr(0, eq).c_str(), variable.substr(eq + 1).c_str(), 1);
  }
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    port_ = free_port();
    if (make()) start();
  }
}

Kdc::~Kdc() {
  if (child_ == nullptr) return;
  child_->signal(SIGTERM);
  child_->wait(20);
  child_.reset();
}

std::vector<std::string> Kdc::env() const {
  return {"KRB5_CONFIG=" + dir_.file("krb5.conf"), "KRB5_KDC_PROFILE=" + dir_.file("kdc.conf"),
          "KRB5CCNAME=FILE:" + ccache(), "KRB5_KTNAME=FILE:" + service_keytab(),
          // The services' replay caches too.
          "KRB5RCACHEDIR=" + dir_.path()};
}

bool Kdc::make() {
  const std::string d = dir_.path(), port = std::to_string(port_), realm = kRealm;
  remove_tree(d + "/db");
  make_dirs(d + "/db", 0700);
  write_file(d + "/kdc.conf",
             "[kdcdefaults]\n kdc_ports = " + port + "\n kdc_tcp_ports = " + port + "\n"
             "[realms]\n " + realm + " = {\n  database_name = " + d + "/db/principal\n"
             "  key_stash_file = " + d + "/db/stash\n  acl_file = " + d + "/db/kadm5.acl\n"
             "  kdc_listen = 127.0.0.1:" + port + "\n  kdc_tcp_listen = 127.0.0.1:" + port + "\n"
             "  max_life = 1h\n  supported_enctypes = aes256-cts-hmac-sha1-96:normal\n }\n"
             "[logging]\n kdc = FILE:" + d + "/kdc.log\n admin_server = FILE:" + d + "/kadmin.log\n"
             " default = FILE:" + d + "/krb5.log\n");
  // The realm's block is written over several lines: the library's parser
  // takes no other form. The test user maps to the local account by an
  // explicit rule.
  std::string escaped_realm = realm;
  escaped_realm.insert(escaped_realm.find('.'), "\\");
  write_file(d + "/krb5.conf",
             "[libdefaults]\n default_realm = " + realm + "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
             " dns_canonicalize_hostname = false\n rdns = false\n udp_preference_limit = 1\n"
             " forwardable = true\n"
             "[realms]\n " + realm + " = {\n  kdc = 127.0.0.1:" + port + "\n"
             "  auth_to_local = RULE:[1:$1@$0](" + std::string(kUser) + "@" + escaped_realm + ")s/.*/" +
                 mapped_account_ + "/\n  auth_to_local = DEFAULT\n }\n"
             "[domain_realm]\n localhost = " + realm + "\n");
  // A master key of this run only.
  std::random_device random;
  std::string master;
  for (int i = 0; i < 4; ++i) master += std::to_string(random());
  RunOptions options;
  options.env = env();
  RunResult r = run_program({"/usr/sbin/kdb5_util", "create", "-s", "-r", realm, "-P", master}, options);
  if (r.status != 0) {
    error_ = "kdb5_util create failed (" + std::to_string(r.status) + "): " + r.err;
    return false;
  }
  // The first keytab of the service gets a key that the second replaces.
  options.input = "addprinc -randkey " + std::string(kUser) + "\naddprinc -randkey " + kService + "\n" +
                  "ktadd -k " + stale_service_keytab() + " " + kService + "\n" + "ktadd -k " + service_keytab() +
                  " " + kService + "\n" + "ktadd -k " + user_keytab() + " " + kUser + "\n";
  r = run_program({"/usr/sbin/kadmin.local", "-r", realm}, options);
  if (r.status != 0 || !file_exists(user_keytab()) || !file_exists(stale_service_keytab())) {
    error_ = "kadmin.local failed (" + std::to_string(r.status) + "): " + r.err;
    return false;
  }
  return true;
}

bool Kdc::start() {
  RunOptions options;
  options.env = env();
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", kRealm, "-P", dir_.file("kdc.pid")}, options);
  if (!eventually([&] { return accepts(port_); }, 20)) {
    error_ = "krb5kdc did not listen on port " + std::to_string(port_) + ": " + child_->err() +
             read_file(dir_.file("kdc.log"));
    child_.reset();
    return false;
  }
  error_.clear();
  return true;
}

bool Kdc::kinit(int lifetime, std::string* error) const {
  std::vector<std::string> argv = {"/usr/bin/kinit"};
  if (lifetime > 0) argv.insert(argv.end(), {"-l", std::to_string(lifetime) + "s"});
  argv.insert(argv.end(), {"-k", "-t", user_keytab(), kUser});
  RunOptions options;
  options.env = env();
  RunResult r = run_program(argv, options);
  if (error) *error = r.err;
  return r.status == 0;
}

void Kdc::kdestroy() const { std::remove(ccache().c_str()); }

}  // namespace ksetest
