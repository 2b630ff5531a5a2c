// Company-number data in the driver: the SEND_COMPNR reader and the
// attach-time lookup of the client's company-number environment.
//
// SEND_COMPNR request: str environment (259), i32 maps; per map str key and
// i32 entries; per entry i16 physical number, i16 count, count x i16
// logical numbers.
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Whether mappings are in use in this process.
bool data_in_use = false;

}  // namespace

void dbs_read_compnr(DbsRequest* r, AlStream* in) {
  if (r_string(in, r->compnr_env, sizeof r->compnr_env) != 0) dbs_errno = DBS_E_BADARG;
  const int32_t maps = r_long(in);
  char key[260];
  for (int32_t m = 0; m < maps && !(in->flags & (AL_S_EOF | AL_S_ERROR)); ++m) {
    r_string(in, key, sizeof key);
    const int32_t entries = r_long(in);
    for (int32_t e = 0; e < entries && !(in->flags & (AL_S_EOF | AL_S_ERROR)); ++e) {
      r_short(in);
      sskip(in, 2 * r_short(in));
    }
  }
  if (maps < 0) in->flags |= AL_S_ERROR;
  if (dbs_errno != 0 || data_in_use) return;
  DbsServer* s = dbs_server;
  const size_t n = std::strlen(r->compnr_env) + 1;
  auto* copy = static_cast<char*>(al_malloc(n));
  if (!copy) {
    dbs_errno = DBS_E_NOMEM;
    return;
  }
  std::memcpy(copy, r->compnr_env, n);
  al_free(s->compnr_env);
  s->compnr_env = copy;
  data_in_use = true;
}

int dbs_compnr_lookup(const char*) { return data_in_use ? 0 : -1; }

void dbs_compnr_reset() { data_in_use = false; }
