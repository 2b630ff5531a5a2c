// The bytes of requests as the display library writes them, for benchmarks
// whose peer copies the same bytes: `build` sends into a fresh memory
// stream, which is flushed and read back; the output stream is restored.
#pragma once

#include <cstdint>
#include <string>

#include "general/lib/al_1/stream/al_stream.h"
#include "ui/lib/ds_1/ds.h"

template <typename Fn>
std::string ds_bench_encoded(Fn build, int32_t initial_size = 8192) {
  AlStream* saved = ds_outstream;
  ds_outstream = sopenVariableByteArray("w", initial_size, 0);
  build();
  DsFlush();
  void* data = nullptr;
  int32_t length = 0;
  getByteArrayProperties(ds_outstream, &data, &length);
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
  sclose(ds_outstream);
  ds_outstream = saved;
  return bytes;
}
