// The test driver's requests, shared by its library and its program.
#include <algorithm>
#include <vector>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "test/peers/driver/driver_proto.h"

namespace {

void reply_status(AlStream* out, int32_t status) { w_long(out, status); }

void serve_request(int type, AlStream* in, AlStream* out) {
  switch (type) {
    case DRV_ECHO: {
      const int32_t n = r_long(in);
      if (n < 0 || n > DRV_MAX_LENGTH) return reply_status(out, DRV_TOO_LONG);
      std::vector<unsigned char> data(static_cast<size_t>(n));
      if (sread_blok(data.data(), n, in) != n) return reply_status(out, DRV_TOO_LONG);
      std::reverse(data.begin(), data.end());
      reply_status(out, DRV_OK);
      w_long(out, n);
      swrite_blok(data.data(), n, out);
      return;
    }
    case DRV_SUM: {
      const int32_t n = r_long(in);
      if (n < 0 || n > DRV_MAX_LENGTH / 4) return reply_status(out, DRV_TOO_LONG);
      uint32_t sum = 0, exclusive = 0;
      for (int32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint32_t>(r_long(in));
        sum += v;
        exclusive ^= v;
      }
      reply_status(out, DRV_OK);
      w_long(out, static_cast<int32_t>(sum));
      w_long(out, static_cast<int32_t>(exclusive));
      return;
    }
    case DRV_BIG: {
      const int32_t n = r_long(in);
      if (n < 0 || n > DRV_MAX_LENGTH) return reply_status(out, DRV_TOO_LONG);
      reply_status(out, DRV_OK);
      w_long(out, n);
      for (int32_t k = 0; k < n; ++k) sputc((k * 7 + n) & 0xff, out);
      return;
    }
    case DRV_SHM: {
      // As a driver does when a client attaches it: link, use, unlink.
      if (link_shm() != 0) return reply_status(out, DRV_UNKNOWN);
      ShmDirectory* directory = ShmGetDirectory();
      reply_status(out, DRV_OK);
      w_long(out, shm_linked());
      w_long(out, static_cast<int32_t>(reinterpret_cast<uintptr_t>(ShmGetNode())));
      w_long(out, directory ? static_cast<int32_t>(directory->slot[SHM_SLOT_OBJECTS]) : -1);
      unlink_shm();
      return;
    }
    default: reply_status(out, DRV_UNKNOWN);
  }
}

}  // namespace

int test_driver_serve(AlStream* input, AlStream* output) {
  const int type = sgetc(input);
  // A request cut by the in-process chain is answered with an error; its
  // bytes are gone.
  if (dir_chain_overflowed(input)) {
    reply_status(output, DRV_CUT);
    sflush(output);
    return 0;
  }
  if (type < 0) return -1;
  serve_request(type, input, output);
  sflush(output);
  if (dir_chain_overflowed(input)) {
    // The reply did not fit: an error reply takes its place.
    reply_status(output, DRV_CUT);
    sflush(output);
  }
  return 0;
}
