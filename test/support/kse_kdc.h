// A throwaway Kerberos realm for the tests of the integrated-security
// login: an MIT krb5kdc on a free loopback port with its database,
// configuration, keytabs and ticket cache in a temporary folder, started
// once per test program and stopped when the program ends. The realm has a
// test user and the host service of "localhost"; the user maps (an
// auth_to_local rule) to a local account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace ksetest {

class Kdc {
 public:
  // The program's realm, made and started at the first call, which also
  // puts the realm's variables (env()) into this process's environment;
  // error() says why when it could not be (one line, for a skip: the
  // Kerberos programs are missing, or the server did not start).
  static Kdc& shared();

  bool running() const { return child_ != nullptr; }
  const std::string& error() const { return error_; }

  static constexpr const char* kRealm = "KSE.TEST";
  static constexpr const char* kUser = "ksetest";  // the test user's principal, in kRealm
  static constexpr const char* kService = "host/localhost";
  // The local account the test user maps to: "ksetest" for root, which
  // can act as another account, else the account running the test.
  const std::string& mapped_account() const { return mapped_account_; }

  // KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME, KRB5_KTNAME and
  // KRB5RCACHEDIR, all inside the folder ("NAME=value"); the keytab is the
  // service's.
  std::vector<std::string> env() const;
  std::string user_keytab() const { return dir_.file("user.keytab"); }
  std::string service_keytab() const { return dir_.file("service.keytab"); }
  // The service's principal with an older key, which its tickets are no
  // longer made with.
  std::string stale_service_keytab() const { return dir_.file("stale.keytab"); }
  std::string ccache() const { return dir_.file("ccache"); }

  // A ticket for the test user in the ticket cache (kinit -k -t with the
  // user's keytab), lasting `lifetime` seconds (0: the realm's hour); false
  // with kinit's message in *error.
  bool kinit(int lifetime = 0, std::string* error = nullptr) const;
  // Empties the ticket cache.
  void kdestroy() const;

  ~Kdc();

 private:
  Kdc();
  bool make();
  bool start();
  TempDir dir_{"kse_kdc"};
  std::string error_, mapped_account_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace ksetest
