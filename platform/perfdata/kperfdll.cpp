// The performance library stand-in: CreateKeloPerformanceData makes the
// performance data area (kperf_layout.h) that the programs' counters are
// written into. Loaded by the base library when a program finds no area;
// it depends on the C library only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/perfdata/layout/kperf_layout.h"

using namespace kperf;

namespace {

void write_layout(void* area) {
  memset(area, 0, kAreaSize);
  store(area, H_VERSION, kPerfLayoutVersion);
  store(area, H_SIZE, kAreaSize);
  store(area, H_HEADER_SIZE, kPerfHeaderSize);
  store(area, H_COUNTER_DEFS, kCounterDefsAt);
  store(area, H_COUNTER_COUNT, kCounterCount);
  store(area, H_OBJECT_DEFS, kObjectDefsAt);
  store(area, H_OBJECT_COUNT, 2);
  for (uint32_t i = 0; i < kCounterCount; ++i) {
    const uint32_t at = kCounterDefsAt + i * kPerfCounterDefSize;
    store(area, at + C_NUMBER, kCounters[i].number);
    store(area, at + C_OBJECT, kCounters[i].object);
    store(area, at + C_KIND, kCounters[i].kind);
    store(area, at + C_OFFSET, kCounters[i].offset);
  }
  const uint32_t none = static_cast<uint32_t>(-1);
  const uint32_t object0 = kObjectDefsAt, object1 = kObjectDefsAt + kPerfObjectDefSize;
  store(area, object0 + O_NUMBER, 0);
  store(area, object0 + O_COUNTERS, kObject0Counters);
  store(area, object0 + O_BLOCK_SIZE, 4 * kObject0Counters);
  store(area, object0 + O_USED_HEAD, none);
  store(area, object0 + O_FREE_HEAD, none);
  store(area, object0 + O_DATA, kObject0BlockAt);
  store(area, object1 + O_NUMBER, 1);
  store(area, object1 + O_COUNTERS, kObject1Counters);
  store(area, object1 + O_BLOCK_SIZE, 4 * kObject1Counters);
  store(area, object1 + O_MAX_INSTANCES, kObject1Instances);
  store(area, object1 + O_USED_HEAD, none);
  store(area, object1 + O_FREE_HEAD, 0);
  store(area, object1 + O_DATA, kInstancesAt);
  store(area, object1 + O_INSTANCE_SIZE, kPerfInstanceSize);
  // All instances free, chained in index order.
  for (uint32_t i = 0; i < kObject1Instances; ++i)
    store(area, kInstancesAt + i * kPerfInstanceSize + I_NEXT, i + 1 < kObject1Instances ? i + 1 : none);
  // The magic last: a writer that opens the area before it is complete
  // waits for it.
  store(area, H_MAGIC, kPerfMagic);
}

}  // namespace

// 1 when the area exists afterwards (made now, or by another process
// meanwhile; the caller checks whose it is when it opens it), else 0.
extern "C" __attribute__((visibility("default"))) int CreateKeloPerformanceData() {
  char name[256];
  area_name(name, sizeof name);
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 1 : 0;
  void* area = MAP_FAILED;
  if (fchmod(fd, 0600) == 0 && ftruncate(fd, kAreaSize) == 0)
    area = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (area == MAP_FAILED) {
    shm_unlink(name);
    return 0;
  }
  write_layout(area);
  munmap(area, kAreaSize);
  return 1;
}
