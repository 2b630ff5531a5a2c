// A throwaway directory server for the tests of the directory service: an
// OpenLDAP slapd on an ldapi socket in a temporary folder, with the schema
// and base entries of test/support/ldap, started once per test program and
// stopped when the program ends. Writes are open to every bind; the root
// DSE gives defaultNamingContext.
#pragma once

#include <memory>
#include <string>

#include "test/support/kse_test.h"

namespace ksetest {

class Slapd {
 public:
  // The program's server, started at the first call; its error() says why
  // when it could not be started.
  static Slapd& shared();

  bool running() const { return child_ != nullptr; }
  const std::string& error() const { return error_; }
  // "ldapi://" and the socket's path, escaped.
  const std::string& url() const { return url_; }
  // The naming context of the base entries.
  static constexpr const char* kBase = "dc=kse,dc=test";
  // The bind name and password of the server's administrator.
  static constexpr const char* kAdmin = "cn=admin,dc=kse,dc=test";
  static constexpr const char* kAdminPassword = "secret";

  // Stops the server (its data stays) and starts it again.
  void stop();
  bool start();

  // ldapsearch -x -LLL -o ldif-wrap=no against the server with the
  // arguments given (already quoted for the shell); its exit code in
  // *status.
  std::string search(const std::string& arguments, int* status = nullptr) const;

  ~Slapd();

 private:
  Slapd();
  bool make();
  TempDir dir_{"kse_slapd"};
  std::string url_, error_;
  std::unique_ptr<Child> child_;
};

}  // namespace ksetest
