// Emergency handlers and fatal signals. Processor exceptions run the
// emergency path once and end the program with exit code 255 (-1); other
// fatal signals run it, log "core_dumped()" and abort.
#include "general/lib/al_1/env/al_emergency.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_perf.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_EMERG";

struct Slot {
  EmergencyHandler handler;
  int argument;
};

Slot slots[AL_EMERGENCY_SLOTS];

// The processor exceptions of this platform, and what they were before.
const int kExceptionSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous[4];
struct sigaction previous_abort;
bool installed = false;
// Cleared by the first fatal signal or exception: the emergency path runs
// once, whatever arrives while it runs goes to the default handling.
volatile sig_atomic_t once = 1;

alignas(16) char alternate_stack[256 * 1024];

// Counter 9 of performance object 0 counts emergencies. Its reference is
// made when the handlers are installed, while the program may still map
// the area and allocate, so that the emergency path, which may run inside
// a signal handler, only adds to it. Counter 8 (the time of the emergency)
// is a time stamp that closing sets back to 0, so it is never written.
// Without an area at that time emergencies are not counted.
PerfCounterRef* emergency_count = nullptr;

void prepare_emergency_count() {
  if (emergency_count == nullptr && perf_area_present()) emergency_count = InitPerformanceCounter(0, 9);
}

void ensure_alternate_stack() {
  static bool done = false;
  if (done) return;
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) == 0) done = true;
}

// The exception code and name the stack-trace record gives for a signal.
void exception_of(int sig, const siginfo_t* info, uint32_t* code, const char** name) {
  int c = info ? info->si_code : 0;
  switch (sig) {
    case SIGSEGV:
      *code = 0xC0000005u;
      *name = "ACCESS_VIOLATION";
      return;
    case SIGILL:
      *code = 0xC000001Du;
      *name = "ILLEGAL_INSTRUCTION";
      return;
    case SIGBUS:
      if (c == BUS_ADRALN) {
        *code = 0x80000002u;
        *name = "DATATYPE_MISALIGNMENT";
      } else {
        *code = 0xC0000006u;
        *name = "IN_PAGE_ERROR";
      }
      return;
    case SIGFPE:
      switch (c) {
        case FPE_INTOVF:
          *code = 0xC0000095u;
          *name = "INT_OVERFLOW";
          return;
        case FPE_FLTDIV:
          *code = 0xC000008Eu;
          *name = "FLT_DIVIDE_BY_ZERO";
          return;
        case FPE_FLTOVF:
          *code = 0xC0000091u;
          *name = "FLT_OVERFLOW";
          return;
        case FPE_FLTUND:
          *code = 0xC0000093u;
          *name = "FLT_UNDERFLOW";
          return;
        case FPE_FLTRES:
          *code = 0xC000008Fu;
          *name = "FLT_INEXACT_RESULT";
          return;
        case FPE_FLTINV:
          *code = 0xC0000090u;
          *name = "FLT_INVALID_OPERATION";
          return;
        default:
          *code = 0xC0000094u;
          *name = "INT_DIVIDE_BY_ZERO";
          return;
      }
    default:
      *code = 0;
      *name = "UNKNOWN";
      return;
  }
}

int index_of(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kExceptionSignals[i] == sig) return i;
  return -1;
}

// The unhandled-exception path: once only; a second exception goes to the
// action that was in force before (by default the end of the process).
void exception_filter(int sig, siginfo_t* info, void*) {
  int i = index_of(sig);
  if (!once) {
    if (i >= 0)
      sigaction(sig, &previous[i], nullptr);
    else
      signal(sig, SIG_DFL);
    return;  // the fault repeats and reaches the previous handling
  }
  once = 0;
  do_emergency();
  uint32_t code;
  const char* name;
  exception_of(sig, info, &code, &name);
  al_enable_log_mesg();
  log_start_mesg(kSource, __LINE__, "Stack trace", LOG_FILE);
  log_printf("Exception %08X (%s)\n", code, name);
  void* frames[64];
  int n = backtrace(frames, 64);
  for (int k = 0; k < n; ++k) log_printf("  #%d %p\n", k, frames[k]);
  log_stop_mesg();
  _exit(255);
}

void fatal_signal(int sig) {
  al_enable_log_mesg();
  signal(sig, SIG_DFL);
  if (!once) {
    raise(sig);
    return;
  }
  once = 0;
  do_emergency();
  char cwd[256];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  log_mesg(kSource, __LINE__, "CORE DUMPED", 0, "core_dumped() signal %d cwd: '%s'", sig, cwd);
  signal(SIGABRT, SIG_DFL);
  abort();
}

}  // namespace

int add_emergency(EmergencyHandler handler, int argument) {
  for (Slot& s : slots) {
    if (s.handler) continue;
    s.handler = handler;
    if (argument != 0) s.argument = argument;
    return 0;
  }
  return 1;
}

int del_emergency(EmergencyHandler handler) {
  for (Slot& s : slots) {
    if (s.handler != handler) continue;
    s.handler = nullptr;
    s.argument = 0;
    return 0;
  }
  return 1;
}

void do_emergency() {
  WritePerfCounterData(emergency_count, 1);  // one atomic addition
  for (const Slot& s : slots)
    if (s.handler) s.handler(s.argument);
}

void init_emergency() {
  if (installed) return;
  prepare_emergency_count();
  ensure_alternate_stack();
  struct sigaction sa {};
  sa.sa_sigaction = exception_filter;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kExceptionSignals[i], &sa, &previous[i]);
  sigaction(SIGABRT, nullptr, &previous_abort);
  add_init_emergency(SIGABRT);
  once = 1;
  installed = true;
}

void reset_emergency() {
  if (!installed) return;
  for (int i = 0; i < 4; ++i) sigaction(kExceptionSignals[i], &previous[i], nullptr);
  sigaction(SIGABRT, &previous_abort, nullptr);
  installed = false;
}

void add_init_emergency(int sig) {
  ensure_alternate_stack();
  prepare_emergency_count();
  struct sigaction sa {};
  sa.sa_handler = fatal_signal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}
