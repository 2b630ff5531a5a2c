// kperfdump: lists the performance data area (kperf_layout.h) as a plain
// table: every counter of object 0, and of object 1 every instance in use
// with its opens, closes and counters. -n N lists it again every N seconds.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_arg.h"
#include "platform/perfdata/layout/kperf_layout.h"

using namespace kperf;

namespace {

// Maps the shared area read-only and prints it as a table, finding everything through offsets and
// counts stored in the area itself. main checks the object's owner and mode, then the header,
// before dump walks the object definitions and passes each counter block to print_block. The chain
// lock is not taken, so programs may change values and chains during a listing; the walk is
// therefore bounded and its indexes are checked. A failed listing ends the program with 1, in
// repeat mode too.
int usage(bool help = false) {
  return arg_usage(help, 2,
                   "usage: kperfdump [-n seconds]\n"
                   "Lists the performance data area ($KSE_PERFDATA, else /KELO_PERFORMANCE_DATA.<uid>):\n"
                   "objects, instances and counters, one counter a line.\n"
                   "  -n seconds  list it again every that many seconds\n");
}

const char* kind_text(uint32_t kind) {
  switch (kind) {
    case kPerfPlain:
      return "plain";
    case kPerfDelta:
      return "delta";
    case kPerfTimeStamp:
      return "time";
    default:
      return "?";
  }
}

// The counters of one object's block (the instance name or "-").
void print_block(void* area, uint32_t size, uint32_t object, const char* instance, uint32_t block) {
  // The definitions are shared by both objects, so the whole table is scanned for each block. For
  // counter 12 in instance 2, the block is at 448 + 2 * 64 + 48 = 624 and the value at 624 + 4 =
  // 628.
  const uint32_t defs = load(area, H_COUNTER_DEFS), count = load(area, H_COUNTER_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t def = defs + i * kPerfCounterDefSize;
    // Kind 0 marks an unused slot; being zero-filled, it would otherwise pass for counter 0 of
    // object 0.
    if (load(area, def + C_OBJECT) != object || load(area, def + C_KIND) == 0) continue;
    const uint32_t at = block + load(area, def + C_OFFSET);
    // layout_sound checks the definition tables but not the offsets inside them, so the value's
    // four bytes are checked here.
    if (at + 4 > size) continue;
    printf("%-6u %-31s %-7u %-5s %u\n", object, instance, load(area, def + C_NUMBER),
           kind_text(load(area, def + C_KIND)), load(area, at));
  }
}

int dump(void* area, uint32_t size) {
  printf("%-6s %-31s %-7s %-5s %s\n", "object", "instance", "counter", "kind", "value");
  const uint32_t objects = load(area, H_OBJECT_DEFS), count = load(area, H_OBJECT_COUNT);
  for (uint32_t o = 0; o < count; ++o) {
    const uint32_t def = objects + o * kPerfObjectDefSize;
    const uint32_t number = load(area, def + O_NUMBER), max = load(area, def + O_MAX_INSTANCES);
    // Without instances, O_DATA is the counter block itself; with them, it is the start of
    // instance 0.
    if (max == 0) {
      print_block(area, size, number, "-", load(area, def + O_DATA));
      continue;
    }
    const uint32_t first = load(area, def + O_DATA), step = load(area, def + O_INSTANCE_SIZE);
    uint32_t index = load(area, def + O_USED_HEAD);
    // At most max steps, so that a chain that loops, or is relinked during the walk, still ends.
    for (uint32_t steps = 0; index != static_cast<uint32_t>(-1) && steps < max; ++steps) {
      const uint32_t at = first + index * step;
      if (index >= max || at + kPerfInstanceSize > size) {
        fprintf(stderr, "kperfdump: chain of in-use instances of object %u not correct\n", number);
        return 1;
      }
      // One zero byte more than the stored field, so the text ends even when all 32 bytes are
      // filled.
      char name[kPerfNameSize + 1] = {};
      memcpy(name, word(area, at + I_NAME), kPerfNameSize);
      print_block(area, size, number, name, at + I_COUNTERS);
      index = load(area, at + I_NEXT);
    }
    printf("# object %u: %u of %u instances in use, free chain head %d\n", number, load(area, def + O_IN_USE), max,
           static_cast<int32_t>(load(area, def + O_FREE_HEAD)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  long every = 0;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    // The number must be positive and use up the argument: "5x" stops at 'x' and gives the usage
    // text. As 0 is refused too, every == 0 later means a single listing.
    if (strcmp(argv[i], "-n") == 0 && i + 1 < argc && (every = strtol(argv[i + 1], &end, 10)) > 0 && *end == '\0') {
      ++i;
      continue;
    }
    return usage();
  }
  char name[256];
  area_name(name, sizeof name);
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "kperfdump: no performance data '%s' (error %d)\n", name, errno);
    return 1;
  }
  if (!access_sound(st)) {
    fprintf(stderr, "kperfdump: performance data '%s' is owned by uid %u with mode %04o: refused\n", name,
            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return 1;
  }
  void* area = st.st_size >= kPerfHeaderSize
                   ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  const auto size = static_cast<uint32_t>(st.st_size);
  if (area == MAP_FAILED || !layout_sound(area, size)) {
    fprintf(stderr, "kperfdump: '%s' is no performance data area\n", name);
    return 1;
  }
  for (;;) {
    if (dump(area, size) != 0) return 1;
    // Output to a pipe or file is buffered, so without this a reader would not see the listing
    // before the sleep.
    fflush(stdout);
    if (every == 0) return 0;
    sleep(static_cast<unsigned>(every));
    printf("\n");
  }
}
