// ifx_care: the maintenance tool for Informix (the maintenance driver with
// the Informix module and the operating-system account library).
#include "db/lib/dba/nt/nt_account.h"
#include "db/servers/INFORMIX_1/ifx_maint.h"

namespace {

void init(DbaRequest* req) {
  IfxAccounts a;
  a.server = nt_account_server;
  a.domain = nt_account_domain;
  a.user_exists = nt_user_exists;
  a.add_user = nt_add_user;
  a.change_password = nt_change_user_password;
  a.error_text = nt_error_text;
  ifx_maint_set_accounts(a);
  ifx_maint_init(req);
}

}  // namespace

int main(int argc, char** argv) { return dba_main(argc, argv, init); }
