// The session calls over the OCI 7 interface: a logon data area with its
// host area per session, a cursor data area per cursor.
#include "db/servers/ORACLE_2/ora_oci7.h"

#include <cstring>

namespace {

// Carries out logon, cursor and transaction calls through the OCI 7 functions, the interface
// ora_oci7 reports as chosen when use_oci7_interface is not 0. A session starts with ora7_logon; a
// cursor is then opened, parsed, bound or defined, executed and fetched, with its state in c->cda.
// The calls answer 0 or -1, and ora7_error then takes the Oracle code from the cursor or logon
// area.
constexpr int kHostAreaSize = 256;
constexpr sb4 kNtsLength = -1;  // a NUL-terminated text

OraText* text(const char* t) { return reinterpret_cast<OraText*>(const_cast<char*>(t ? t : "")); }

}  // namespace

bool ora_oci7() { return ora_res.use_oci7_interface != 0; }

int ora7_logon(const char* user, const char* password, const char* dbase, bool external, OraSession* s) {
  // Both areas stay with the session even when olog fails, because ora7_error reads the failure
  // code from s->lda.
  s->lda = new Cda_Def{};
  s->hda = new ub1[kHostAreaSize]{};
  const char* name = external ? "" : user;
  const sword status = olog(s->lda, s->hda, text(name), kNtsLength, text(external ? "" : password), kNtsLength,
                            text(dbase), kNtsLength, 0);
  return status == 0 ? 0 : -1;
}

int ora7_logoff(OraSession* s) {
  const sword status = s->lda ? ologof(s->lda) : 0;
  return status == 0 ? 0 : -1;
}

int ora7_open_cursor(OraSession* s, OraCursor* c) {
  c->cda = new Cda_Def{};
  return oopen(c->cda, s->lda, nullptr, -1, -1, nullptr, -1) == 0 ? 0 : -1;
}

int ora7_close_cursor(OraCursor* c) {
  const sword status = c->cda ? oclose(c->cda) : 0;
  delete c->cda;
  // Cleared so that a second close finds no area and returns 0.
  c->cda = nullptr;
  return status == 0 ? 0 : -1;
}

int ora7_parse(OraCursor* c, const char* t) {
  // Deferred parse in version 7 mode.
  const sword status = oparse(c->cda, text(t), kNtsLength, 1, 2);
  c->type = c->cda->ft == 4 ? OCI_STMT_SELECT : OCI_STMT_OTHER;
  return status == 0 ? 0 : -1;
}

int ora7_define(OraCursor* c, int position, void* address, int32_t size, int type, sb2* indicator, ub2* rcode) {
  return odefin(c->cda, position, static_cast<ub1*>(address), size, type, -1, indicator, nullptr, -1, -1, nullptr,
                rcode) == 0
             ? 0
             : -1;
}

int ora7_bind(OraCursor* c, const char* name, void* address, int32_t size, int type, sb2* indicator) {
  return obndrv(c->cda, text(name), kNtsLength, static_cast<ub1*>(address), size, type, -1, indicator, nullptr, -1,
                -1) == 0
             ? 0
             : -1;
}

int ora7_execute(OraCursor* c, int iterations, int offset, int32_t* rows) {
  // A SELECT with zero iterations is executed once instead; the type is set by ora7_parse, so the
  // parse must come first.
  if (iterations == 0 && c->type == OCI_STMT_SELECT) iterations = 1;
  const sword status = oexn(c->cda, iterations, offset);
  if (rows) *rows = static_cast<int32_t>(c->cda->rpc);
  return status == 0 ? 0 : -1;
}

int ora7_fetch(OraCursor* c, int32_t wanted, int32_t* rows) {
  // rpc is a running count for the cursor, so the rows of this fetch are the difference: 100
  // before and 130 after give 30. The count is stored on failure too, since a last, partly filled
  // array comes with an end-of-data error.
  const ub4 before = c->cda->rpc;
  const sword status = ofen(c->cda, wanted);
  if (rows) *rows = static_cast<int32_t>(c->cda->rpc - before);
  return status == 0 ? 0 : -1;
}

int ora7_cancel(OraCursor* c) { return ocan(c->cda) == 0 ? 0 : -1; }
int ora7_commit(OraSession* s) { return ocom(s->lda) == 0 ? 0 : -1; }
int ora7_rollback(OraSession* s) { return orol(s->lda) == 0 ? 0 : -1; }
int ora7_interrupt(OraSession* s) { return obreak(s->lda) == 0 ? 0 : -1; }

int32_t ora7_error(OraSession* s, OraCursor* c, char* out, size_t size) {
  // Without a cursor area the logon area is read, and with neither the code is 0. The zeroed area
  // gives oerhms something to work on when there is no logon area.
  const Cda_Def* area = c && c->cda ? c->cda : (s ? s->lda : nullptr);
  const int32_t code = area ? area->rc : 0;
  Cda_Def zeroed{};
  oerhms(s && s->lda ? s->lda : &zeroed, static_cast<sb2>(code), reinterpret_cast<OraText*>(out),
         static_cast<sword>(size));
  return code;
}
