// The tests' directory server: it answers on its socket with the naming
// context in the root DSE and the base entries, binds its administrator
// only with the right password, and comes back with its data after a stop.
#include <gtest/gtest.h>

#include "test/support/kse_slapd.h"

namespace kse_slapd_test {

using ksetest::Slapd;

TEST(Slapd, AnswersWithRootDseAndBase) {
  Slapd& s = Slapd::shared();
  ASSERT_TRUE(s.running()) << s.error();
  int status = -1;
  EXPECT_EQ(s.search("-s base -b '' defaultNamingContext", &status), "dn:\ndefaultNamingContext: dc=kse,dc=test\n\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(s.search("-s one -b cn=Users,dc=kse,dc=test cn", &status),
            "dn: cn=u1,cn=Users,dc=kse,dc=test\ncn: u1\n\n"
            "dn: cn=u2,cn=Users,dc=kse,dc=test\ncn: u2\n\n"
            "dn: cn=u3,cn=Users,dc=kse,dc=test\ncn: u3\n\n");
  s.search("-s base -b cn=Services,cn=Configuration,dc=kse,dc=test", &status);
  EXPECT_EQ(status, 0);
}

TEST(Slapd, BindsTheAdministratorByPassword) {
  Slapd& s = Slapd::shared();
  ASSERT_TRUE(s.running()) << s.error();
  const struct {
    const char* password;
    int status;
  } cases[] = {{Slapd::kAdminPassword, 0}, {"wrong", 49}};
  for (const auto& c : cases) {
    int status = -1;
    s.search(std::string("-D ") + Slapd::kAdmin + " -w " + c.password + " -s base -b ''", &status);
    EXPECT_EQ(status, c.status) << c.password;
  }
}

TEST(Slapd, StopsAndStartsAgainWithItsData) {
  Slapd& s = Slapd::shared();
  ASSERT_TRUE(s.running()) << s.error();
  int status = -1;
  s.stop();
  s.search("-s base -b ''", &status);
  EXPECT_EQ(status, 255);  // cannot contact the server
  ASSERT_TRUE(s.start()) << s.error();
  EXPECT_EQ(s.search("-s base -b cn=u2,cn=Users,dc=kse,dc=test kseCount", &status),
            "dn: cn=u2,cn=Users,dc=kse,dc=test\nkseCount: 7\n\n");
}

}  // namespace kse_slapd_test
