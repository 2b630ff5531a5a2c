// Two request paths of the display objects against copying the same
// pre-encoded bytes through the same stream: CreateSubObject of a
// 600-point polygon (the points widened from 16 to 32 bits), and
// ChangeObject of four pairs taken from an argument list. 100,000 of each
// per run; prints the ratios of the medians.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/ds_link/ds_arglist.h"
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/bench/kse_bench.h"
#include "ui/lib/ds_1/bench/ds_bench_bytes.h"
#include "ui/lib/ds_1/ds.h"

namespace {

constexpr int kCount = 100000;
constexpr int kPoints = 600;
// The process that sends: the init process, whose record keeps the ids of
// its parts (an unknown process would be logged at every request).
int32_t sender = 0;

std::vector<int16_t> polygon() {
  std::vector<int16_t> v;
  for (int k = 0; k < kPoints; ++k)
    v.push_back(static_cast<int16_t>(100 + k % 60)), v.push_back(static_cast<int16_t>(k));
  return v;
}

void send_polygon(const std::vector<int16_t>& points) {
  ds_create_gpart(sender, 11, DsCgpPolygon, 12, -1, points.data(), static_cast<int32_t>(points.size()));
}

// An argument list of four entries: two longs, a text and a long array.
AttributeArgList* four_pairs() {
  static AttributeArgList list{
      1, DsCreateHashTable(23, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                           offsetof(AttributeArgEntry, prev), DsNoDestroyHashElement)};
  static AttributeArgEntry entries[4] = {};
  if (list.entries->count == 0) {
    entries[0].attribute = DsNx, entries[0].kind = DS_ARG_LONG, entries[0].size = 4, entries[0].value.number = 12;
    entries[1].attribute = DsNy, entries[1].kind = DS_ARG_LONG, entries[1].size = 4, entries[1].value.number = 3;
    entries[2].attribute = DsNstring, entries[2].kind = DS_ARG_STRING, entries[2].size = 11;
    std::memcpy(entries[2].value.bytes, "Order total", 12);
    entries[3].attribute = DsNobjectClassList, entries[3].kind = DS_ARG_ARRAY, entries[3].size = 16;
    const int32_t values[4] = {1, 2, 3, 4};
    std::memcpy(entries[3].value.bytes, values, sizeof values);
    for (AttributeArgEntry& e : entries) _DsPutHashElement(list.entries, &e);
  }
  return &list;
}

void send_change(AttributeArgList* list) {
  DsRequestKeep keep;
  DsSetRequest(ChangeObject, sender, 40);
  ds_arglist_to_request(list, false, &keep);
  DsSendRequest();
}

void SendPolygon(benchmark::State& state) {
  const std::vector<int16_t> points = polygon();
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) send_polygon(points);
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

void CopyPolygon(benchmark::State& state) {
  const std::vector<int16_t> points = polygon();
  const std::string bytes = ds_bench_encoded([&] { send_polygon(points); });
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) swrite_blok(bytes.data(), static_cast<int>(bytes.size()), ds_outstream);
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

void SendChange(benchmark::State& state) {
  AttributeArgList* list = four_pairs();
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) send_change(list);
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

void CopyChange(benchmark::State& state) {
  AttributeArgList* list = four_pairs();
  const std::string bytes = ds_bench_encoded([&] { send_change(list); });
  ds_outstream = kelo_sopen("/dev/null", "w");
  for (auto _ : state) swrite_blok(bytes.data(), static_cast<int>(bytes.size()), ds_outstream);
  sclose(ds_outstream);
  ds_outstream = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  DsSetUTF8Mode(false);
  init_schedule();
  sender = init_process(0)->pid;
  benchmark::RegisterBenchmark("ds/Polygon600", SendPolygon)->Iterations(kCount);
  benchmark::RegisterBenchmark("copy/Polygon600", CopyPolygon)->Iterations(kCount);
  benchmark::RegisterBenchmark("ds/ChangeFourPairs", SendChange)->Iterations(kCount);
  benchmark::RegisterBenchmark("copy/ChangeFourPairs", CopyChange)->Iterations(kCount);
  ksebench::run_pairs(argc, argv,
                      {{"CreateSubObject of a 600-point polygon / the same bytes copied",
                        "ds/Polygon600/iterations:100000", "copy/Polygon600/iterations:100000", 3.0},
                       {"ChangeObject of four pairs from an argument list / the same bytes copied",
                        "ds/ChangeFourPairs/iterations:100000", "copy/ChangeFourPairs/iterations:100000", 3.0}});
  return 0;
}
