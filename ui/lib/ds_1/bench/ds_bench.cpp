// The display protocol's two hot paths against copying the same bytes
// through the same stream: building and sending a PrintString request of
// four attributes, against writing its pre-encoded bytes; and reading a
// key-press event, against reading its bytes into a buffer, from a memory
// stream (unbuffered) and from a buffered stream like the link's. A million
// of each per run; prints the ratios of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "general/lib/al_1/stream/al_stream.h"
#include "test/bench/kse_bench.h"
#include "ui/lib/ds_1/bench/ds_bench_bytes.h"
#include "ui/lib/ds_1/ds.h"

namespace {

constexpr int kCount = 1000000;
const char kText[] = "Order 4711 printed";

// One request as the library builds it.
void build_request() {
  DsSetRequest(PrintString, 7, 11);
  DsSetAttribute(DsNx, 12);
  DsSetAttribute(DsNy, 3);
  DsSetAttribute(DsNstring, kText);
  DsSetAttribute(DsNforeground, 0x00FF00);
  DsSendRequest();
}

void SendPrintString(benchmark::State& state) {
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) build_request();
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

void CopyPrintString(benchmark::State& state) {
  const std::string bytes = ds_bench_encoded(build_request, 256);
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) swrite_blok(bytes.data(), static_cast<int>(bytes.size()), ds_outstream);
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

// kCount key presses: marker, class 4, type 4, target, window, key, state.
std::string key_presses() {
  const unsigned char one[] = {0x9A, 0xEA, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
                               0x00, 0x07, 0x00, 0x00, 0x00, 0x41, 0x08, 0x00};
  std::string all;
  all.reserve(sizeof one * kCount);
  for (int k = 0; k < kCount; ++k) all.append(reinterpret_cast<const char*>(one), sizeof one);
  return all;
}
const std::string& input() {
  static const std::string bytes = key_presses();
  return bytes;
}
constexpr int kEventBytes = 20;

// The input of one pass over the key presses: a memory stream over them,
// or a buffered stream over the same bytes, read in 4,096-byte refills as
// the link's socket and pipe streams are (a memory stream has no buffer and
// gives every read of the stream to its read operation).
AlStream* memory_input() {
  const std::string& bytes = input();
  return sopenFixedByteArray(const_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()), "r");
}
size_t device_at = 0;
int device_read(intptr_t, void* destination, int count) {
  const std::string& bytes = input();
  size_t n = std::min(static_cast<size_t>(count), bytes.size() - device_at);
  std::memcpy(destination, bytes.data() + device_at, n);
  device_at += n;
  return static_cast<int>(n);
}
int device_close(intptr_t) { return 0; }
AlStream* buffered_input() {
  device_at = 0;
  return screate_remote(0, "r", 0, AL_STREAM_BUFSIZE, device_read, nullptr, nullptr, device_close, nullptr);
}

template <AlStream* (*open)()>
void ReadKeyPress(benchmark::State& state) {
  ds_instream = open();
  int left = kCount;
  DsEvent event{};
  for (auto _ : state) {
    if (left-- == 0) {
      sclose(ds_instream);
      ds_instream = open();
      left = kCount - 1;
    }
    DsReadMessageNumber();
    DsReadMessageClass();
    DsReadEvent(&event);
    benchmark::DoNotOptimize(event.value[1]);
  }
  sclose(ds_instream);
  ds_instream = nullptr;
}

template <AlStream* (*open)()>
void CopyKeyPress(benchmark::State& state) {
  AlStream* in = open();
  int left = kCount;
  char buffer[kEventBytes];
  for (auto _ : state) {
    if (left-- == 0) {
      sclose(in);
      in = open();
      left = kCount - 1;
    }
    sread_blok(buffer, kEventBytes, in);
    benchmark::DoNotOptimize(buffer[17]);
  }
  sclose(in);
}

}  // namespace

int main(int argc, char** argv) {
  DsSetUTF8Mode(false);
  benchmark::RegisterBenchmark("ds/PrintString", SendPrintString)->Iterations(kCount);
  benchmark::RegisterBenchmark("copy/PrintString", CopyPrintString)->Iterations(kCount);
  benchmark::RegisterBenchmark("ds/KeyPress", ReadKeyPress<memory_input>)->Iterations(kCount);
  benchmark::RegisterBenchmark("copy/KeyPress", CopyKeyPress<memory_input>)->Iterations(kCount);
  benchmark::RegisterBenchmark("ds/KeyPressBuffered", ReadKeyPress<buffered_input>)->Iterations(kCount);
  benchmark::RegisterBenchmark("copy/KeyPressBuffered", CopyKeyPress<buffered_input>)->Iterations(kCount);
  ksebench::run_pairs(argc, argv,
                      {{"PrintString of four attributes / the same bytes copied", "ds/PrintString/iterations:1000000",
                        "copy/PrintString/iterations:1000000", 2.0},
                       {"key-press event read / the same bytes copied (memory stream, unbuffered)",
                        "ds/KeyPress/iterations:1000000", "copy/KeyPress/iterations:1000000", 2.0},
                       {"key-press event read / the same bytes copied (buffered stream, as the link's)",
                        "ds/KeyPressBuffered/iterations:1000000", "copy/KeyPressBuffered/iterations:1000000", 2.0}});
  return 0;
}
