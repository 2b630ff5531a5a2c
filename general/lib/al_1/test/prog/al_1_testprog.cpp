// Test program of the base library for what needs a process of its own:
//   al_1_testprog log <tag> <count>      writes <count> records to writer.log
//   al_1_testprog crash <mode> <signal> [again]
//       mode "filter": the exception handling of base initialisation;
//       mode "signal": add_init_emergency(<signal>) on top of it;
//       signal: segv, bus, ill, fpe or abrt, raised by a real fault;
//       "again": the first emergency handler faults once more.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_sysinfo.h"

namespace {

bool fault_again = false;
// Addresses that are never mapped, read through a volatile pointer so that
// the compiler keeps the faulting accesses.
int* volatile unmapped_a = reinterpret_cast<int*>(static_cast<uintptr_t>(8));
int* volatile unmapped_b = reinterpret_cast<int*>(static_cast<uintptr_t>(16));

void say(const char* text) { (void)!write(1, text, strlen(text)); }

void handler_a(int argument) {
  char text[64];
  snprintf(text, sizeof text, "emergency A %d\n", argument);
  say(text);
  if (fault_again) {
    fault_again = false;
    *unmapped_b = 1;
  }
}

void handler_b(int argument) {
  char text[64];
  snprintf(text, sizeof text, "emergency B %d\n", argument);
  say(text);
}

// Integer division by zero in the processor, out of the compiler's sight.
int divide(int a, int b) {
  int quotient = a;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(b) : "edx", "cc");
  return quotient;
}

int signal_number(const std::string& name) {
  if (name == "segv") return SIGSEGV;
  if (name == "bus") return SIGBUS;
  if (name == "ill") return SIGILL;
  if (name == "fpe") return SIGFPE;
  if (name == "abrt") return SIGABRT;
  return 0;
}

void raise_fault(int sig) {
  switch (sig) {
    case SIGSEGV: *unmapped_a = 1; break;
    case SIGBUS: {
      // Touching a mapped page beyond the end of an empty file.
      char path[] = "/tmp/al_1_busXXXXXX";
      int fd = mkstemp(path);
      unlink(path);
      auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
      (void)p[0];
      break;
    }
    case SIGILL: __builtin_trap();
    case SIGFPE: printf("%d\n", divide(1, 0)); break;
    case SIGABRT: abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "log") {
    log_set_progname("writer", LOG_FILE);
    int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i)
      log_mesg("\\test\\AL_1_TESTPROG", i, "writer", 0, "tag=%s seq=%d\nsecond line of %s %d", argv[2], i, argv[2], i);
    return 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "mslot-send") {
    // mslot-send <box id> <type> <text>...: one message per text.
    for (int i = 4; i < argc; ++i)
      if (!MSltSend(atoi(argv[2]), atoi(argv[3]), argv[i], static_cast<int32_t>(strlen(argv[i])))) {
        printf("errno %d\n", errno);
        return 1;
      }
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "crash") {
    int sig = signal_number(argv[3]);
    if (!sig) return 2;
    fault_again = argc >= 5 && std::string(argv[4]) == "again";
    log_set_progname("crashprog", LOG_FILE);
    add_emergency(handler_a, 7);
    add_emergency(handler_b, 0);
    if (std::string(argv[2]) == "signal") add_init_emergency(sig);
    raise_fault(sig);
    return 3;
  }
  return 2;
}
