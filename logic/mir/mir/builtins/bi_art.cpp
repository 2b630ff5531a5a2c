// Response-measurement built-ins over the ARM 2.0 interface: binding the
// library or the tracing stubs, the metric definition and data buffers, the
// five built-ins and their traces.
//
// Metric definition buffer (format 101, 344 bytes, machine byte order):
//   OFFSET  SIZE  MEANING
//        0     4  format: 101
//        4     4  flags: byte 1 holds the presence bits of metric slots 1..7 (bit n-1)
//        8   336  7 slots of 48 bytes: 4 metric type, 44 name (at most 43 characters, NUL-terminated)
// Data buffer (format 1, 256 bytes):
//        0     4  format: 1
//        4     4  flags: byte 1 holds the presence bits of metric slots 1..7
//        8    48  slots 1..6 of 8 bytes: a long in the first 4, or an 8-character string
//       56    32  slot 7: a 32-character string
//       88   168  correlator (unused: zero)
// Slots 1..5 carry the program's metrics in order; slot 6 the company number
// (type 9, "Company number"), slot 7 the description (type 10, "KSE description").
#include "logic/mir/mir/builtins/bi_art.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using InitFn = int32_t (*)(char*, char*, int32_t, char*, int32_t);
using GetidFn = int32_t (*)(int32_t, char*, char*, int32_t, char*, int32_t);
using StartFn = int32_t (*)(int32_t, int32_t, char*, int32_t);
using UpdateFn = int32_t (*)(int32_t, int32_t, char*, int32_t);
using StopFn = int32_t (*)(int32_t, int32_t, int32_t, char*, int32_t);
using EndFn = int32_t (*)(int32_t, int32_t, char*, int32_t);
using VersionFn = const char* (*)();

// The 8-byte head plus 7 slots of 48 bytes: 8 + 336 = 344.
constexpr int32_t kDefineSize = 344;
constexpr int32_t kDataSize = 256;
// Slots 6 and 7 are filled by the code itself, so a program gets five of the seven.
constexpr int kMaxMetrics = 5;
// All are negative, so callers tell them from success with rc < 0; a program receives them in
// place of an id or handle.
constexpr int32_t E_NOT_ACTIVE = -1000, E_RANGE = -1001, E_TOO_MANY = -1002, E_MISSING = -1003;

// The process-wide binding and application state. The six entry points are set together by bind()
// and cleared together by art_reset(), and call sites rely on that.
struct Art {
  void* library = nullptr;
  InitFn init = nullptr;
  GetidFn getid = nullptr;
  StartFn start = nullptr;
  UpdateFn update = nullptr;
  StopFn stop = nullptr;
  EndFn end = nullptr;
  std::string version;
  int32_t app_id = -1;
  int32_t levels = 0;
  char description[32] = "";
  // Keeps the exit and emergency handlers to one registration, however often art.init binds again.
  bool end_registered = false;
  // Makes call_end() act once per art.init, which clears it again.
  bool ended = false;
  // Shared by stub_init, stub_getid and stub_start, so that each id they issue takes a new number.
  int32_t stub_counter = 0;
};
Art& art() {
  static Art a;
  return a;
}

// The resource wins over the environment variable, and the fallback counts only when both are
// absent. A value that is no number reads as 0, not as the fallback. Nothing is cached, so a
// changed setting takes effect at the next call.
int32_t setting(const char* resource, const char* env, int32_t fallback) {
  char value[64];
  if (al_getres_by_name(resource, value, sizeof value) == 1) return static_cast<int32_t>(std::atol(value));
  const char* e = std::getenv(env);
  return e != nullptr ? static_cast<int32_t>(std::atol(e)) : fallback;
}
bool enabled() { return setting("art_enable", "KELO_ART_ENABLE", 0) != 0; }
// Bits 1 and 2 both turn the trace on, 2 also adds the hex dump of buffers, and 4 makes bind()
// take the stubs without trying the library.
int32_t trace_bits() { return setting("art_trace", "KELO_ART_TRACE", 0); }
// The mask leaves out bit 4: a setting of 4 alone binds the stubs but traces nothing, and the
// stubs then return -1.
bool tracing() { return (trace_bits() & 3) != 0; }

std::string art_user() {
  char value[256];
  if (al_getres_by_name("art_user", value, sizeof value) == 1) return value;
  const char* e = std::getenv("KELO_ART_USER");
  return e != nullptr ? e : "KELO";
}

// Milliseconds since midnight UTC, for the trace only. The highest value is 86,399,999, which fits
// in 32 bits; the count starts again at 0 each day.
int32_t msecs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec % 86400) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000));
}

// ---- The tracing stubs ------------------------------------------------------

int32_t stub_init(char*, char*, int32_t, char*, int32_t) {
  // Each stub id carries the one it came from. In a fresh process the first init gives 0x10000000,
  // a class defined next 0x10020000, and a transaction begun on it 0x10020003. Without tracing the
  // result is -1, which art.init reports as 0.
  return tracing() ? static_cast<int32_t>(static_cast<uint32_t>(++art().stub_counter) << 28) : -1;
}
int32_t stub_getid(int32_t app, char*, char*, int32_t, char*, int32_t) {
  return tracing() ? static_cast<int32_t>(static_cast<uint32_t>(app) | (static_cast<uint32_t>(++art().stub_counter) << 16))
                   : -1;
}
int32_t stub_start(int32_t cls, int32_t, char*, int32_t) {
  return tracing() ? static_cast<int32_t>(static_cast<uint32_t>(cls) | static_cast<uint32_t>(++art().stub_counter)) : -1;
}
// Update and stop have no id to issue, so they hand the caller's handle back as the result.
int32_t stub_update(int32_t handle, int32_t, char*, int32_t) { return tracing() ? handle : -1; }
int32_t stub_stop(int32_t handle, int32_t, int32_t, char*, int32_t) { return tracing() ? handle : -1; }
int32_t stub_end(int32_t app, int32_t, char*, int32_t) { return tracing() ? (app >= 0 ? 0 : -1) : -1; }

// Replaces all six pointers, including any that a library with missing entry points has already
// set.
void bind_stubs() {
  Art& a = art();
  a.init = stub_init;
  a.getid = stub_getid;
  a.start = stub_start;
  a.update = stub_update;
  a.stop = stub_stop;
  a.end = stub_end;
  a.version = "Kelo internal ARM tracing stubs binded";
}

// Prints rows of 16 bytes: offset, hex, then the printable characters with a dot for the others.
// The 344-byte definition buffer gives 22 rows, the last at 0150 with 8 bytes.
void dump(const char* data, int32_t size) {
  if (!(trace_bits() & 2)) return;
  for (int32_t at = 0; at < size; at += 16) {
    std::string line;
    char buf[16];
    std::snprintf(buf, sizeof buf, "\t%04X ", static_cast<unsigned>(at));
    line += buf;
    for (int32_t i = at; i < at + 16; ++i) {
      if (i < size) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(data[i]));
        line += buf;
      } else {
        // Pads a short last row so that its character column lines up with the rows above.
        line += "   ";
      }
    }
    for (int32_t i = at; i < at + 16 && i < size; ++i)
      line += std::isprint(static_cast<unsigned char>(data[i])) ? data[i] : '.';
    // The line goes through %s because the dumped data may itself contain percent signs.
    kvs_mesg("%s\n", line.c_str());
  }
}

// Runs at normal exit and as the emergency handler, whose signature explains the unused parameter.
// It does nothing after art_reset(), after an earlier run, or when measurement has been switched
// off meanwhile.
void call_end(int) {
  Art& a = art();
  if (a.ended || a.end == nullptr || !enabled()) return;
  // Set before the library is called, so that a second entry while arm_end is still running
  // returns at once.
  a.ended = true;
  if (tracing()) {
    kvs_mesg("arm_end called (time stamp %ld ms)\n", static_cast<long>(msecs()));
    kvs_mesg("\tapplication id     = %08x (%d)\n", static_cast<unsigned>(a.app_id), static_cast<int>(a.app_id));
    kvs_mesg("\tflags              = %08x\n", 0u);
  }
  const int32_t rc = a.end(a.app_id, 0, nullptr, 0);
  if (tracing()) kvs_mesg("\treturned           = %08x\n\n", static_cast<unsigned>(rc));
}
// std::atexit takes a function without parameters, hence this wrapper.
void call_end_at_exit() { call_end(0); }

// Binds the library's entry points, or the stubs when one is missing.
void bind() {
  Art& a = art();
  if (trace_bits() & 4) {
    bind_stubs();
    return;
  }
  // The handle is kept for the life of the process, so a later art.init looks the symbols up again
  // without opening the library again.
  if (a.library == nullptr) a.library = sli_open("LIBARM32", "KELO_ARM_LIB");
  if (a.library != nullptr) {
    auto sym = [&a](const char* name) { return sli_trysym(a.library, name); };
    a.init = reinterpret_cast<InitFn>(sym("arm_init"));
    a.getid = reinterpret_cast<GetidFn>(sym("arm_getid"));
    a.start = reinterpret_cast<StartFn>(sym("arm_start"));
    a.update = reinterpret_cast<UpdateFn>(sym("arm_update"));
    a.stop = reinterpret_cast<StopFn>(sym("arm_stop"));
    a.end = reinterpret_cast<EndFn>(sym("arm_end"));
    // All six or none: a library that lacks one falls through to the stubs, so library and stub
    // functions are never mixed.
    if (a.init && a.getid && a.start && a.update && a.stop && a.end) {
      a.version = "ARM shared library loaded, but no version function";
      // The version text is used only in the trace line of art.init, so the library is asked for
      // it only when tracing. The function is optional and may also return null.
      if (tracing())
        if (auto v = reinterpret_cast<VersionFn>(sym("arm_get_version")); v != nullptr && v() != nullptr)
          a.version = v();
      if (!a.end_registered) {
        a.end_registered = true;
        // art() has already built its static object here, so this handler runs before that object
        // is destroyed at exit.
        std::atexit(call_end_at_exit);
        add_emergency(call_end, 0);
      }
      return;
    }
  }
  bind_stubs();
}

// ---- Metric arguments ---------------------------------------------------------

void put32(char* p, int32_t v) { std::memcpy(p, &v, 4); }

// Pairs (type, name) from argument `first`: the definition buffer.
int32_t definitions(int argc, int first, char* buf) {
  // Zeroing clears the presence bits and leaves unused slots empty. The result is 0, or a negative
  // code at the first bad pair.
  std::memset(buf, 0, kDefineSize);
  put32(buf, 101);
  int slot = 0;
  for (int k = first; k < argc; k += 2) {
    const int32_t type = get_lval(vm_arg(k));
    // A skip makes sense only among values; data() accepts it, a definition refuses it.
    if (type == 0) {
      if (tracing()) kvs_mesg("ART Error: %s() ART.SKIP is no definition type for metric %d.\n", "art_define_transaction_class", slot + 1);
      return E_RANGE;
    }
    // Tested before the type's range, so a sixth pair reports too many metrics even if its type is
    // also invalid.
    if (slot == kMaxMetrics) {
      if (tracing()) kvs_mesg("ART Error: %s() maximumof %d metrics exceeded\n", "art_define_transaction_class", kMaxMetrics);
      return E_TOO_MANY;
    }
    if (type < 0 || type > 4) {
      if (tracing()) kvs_mesg("ART Error: %s() metric type %d out of range\n", "art_define_transaction_class", static_cast<int>(type));
      return E_RANGE;
    }
    // A type as the last argument has no partner, which happens when the pair arguments are odd in
    // number.
    if (k + 1 >= argc) {
      if (tracing()) kvs_mesg("ART Error: %s() no name supplied for metric %d.\n", "art_define_transaction_class", slot + 1);
      return E_MISSING;
    }
    // Maps the program's types 1, 2, 3, 4 to ARM types 1, 4, 7, 9. Entry 0 only keeps the index
    // direct, as type 0 has already been refused.
    static const int32_t kArmType[] = {0, 1, 4, 7, 9};
    char* meta = buf + 8 + 48 * slot;
    put32(meta, kArmType[type]);
    char name[44] = "";
    _get_sval(vm_arg(k + 1), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
    std::memcpy(meta + 4, name, sizeof name);
    // The slot counts from 0 here, so three metrics set 0x07; with the two fixed slots the byte
    // ends as 0x67.
    buf[5] = static_cast<char>(buf[5] | (1 << slot));
    ++slot;
  }
  // Slot 6 starts at 8 + 48 * 5 = 248 and slot 7 at 296, wherever the program's own metrics
  // stopped.
  put32(buf + 8 + 48 * 5, 9);
  std::snprintf(buf + 8 + 48 * 5 + 4, 44, "%s", "Company number");
  put32(buf + 8 + 48 * 6, 10);
  std::snprintf(buf + 8 + 48 * 6 + 4, 44, "%s", "KSE description");
  buf[5] = static_cast<char>(buf[5] | 0x60);
  return 0;
}

// Pairs (type, value) from argument `first`: the data buffer.
int32_t data(int argc, int first, const char* builtin, char* buf) {
  std::memset(buf, 0, kDataSize);
  put32(buf, 1);
  int slot = 0;
  // No step in the loop head: a skip is a lone argument and advances by one, a metric with its
  // value by two.
  for (int k = first; k < argc;) {
    const int32_t type = get_lval(vm_arg(k));
    if (type == 0) {
      ++k;
      continue;
    }
    if (slot == kMaxMetrics) {
      if (tracing()) kvs_mesg("ART Error: %s() maximum of %d metrics exceeded\n", builtin, kMaxMetrics);
      return E_TOO_MANY;
    }
    if (type < 0 || type > 4) {
      if (tracing()) kvs_mesg("ART Error: %s() metric type %d out of range\n", builtin, static_cast<int>(type));
      return E_RANGE;
    }
    if (k + 1 >= argc) {
      if (tracing()) kvs_mesg("ART Error: %s() no value supplied for metric %d\n", builtin, slot + 1);
      return E_MISSING;
    }
    char* value = buf + 8 + 8 * slot;
    // Text is cut or blank-padded to exactly 8 characters, so "ab" is followed by six blanks.
    // Other types fill the first 4 bytes and leave the rest zero.
    if (type == 4) {
      char text[9] = "", padded[9];
      _get_sval(vm_arg(k + 1), text, sizeof text, SVAL_NOWARN);
      std::snprintf(padded, sizeof padded, "%-8.8s", text);
      std::memcpy(value, padded, 8);  // 8 characters, no terminator
    } else {
      put32(value, get_lval(vm_arg(k + 1)));
    }
    buf[5] = static_cast<char>(buf[5] | (1 << slot));
    ++slot;
    k += 2;
  }
  char company[16];
  // Company 7 becomes "007" and five blanks; without a current process the number is 000.
  std::snprintf(company, sizeof company, "%03d", cpu.proc != nullptr ? static_cast<int>(cpu.proc->company) : 0);
  char slot6[9];
  std::snprintf(slot6, sizeof slot6, "%-8.8s", company);
  std::memcpy(buf + 8 + 8 * 5, slot6, 8);
  char slot7[33];
  std::snprintf(slot7, sizeof slot7, "%-32.32s", art().description);
  // Offset 56 is 8 + 8 * 6, right behind the six short slots; the text is the one given to the
  // last successful argument check in art.init.
  std::memcpy(buf + 56, slot7, 32);
  buf[5] = static_cast<char>(buf[5] | 0x60);
  return 0;
}

// The value goes to the machine through ret_lval, while the handler's own return value only names
// its kind.
int ret(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}

void trace_head(const char* call) {
  if (tracing()) kvs_mesg("%s called (time stamp %ld ms)\n", call, static_cast<long>(msecs()));
}
// Flags print as 0 because each traced call passes 0 for them. The dump has its own test and
// appears only with trace bit 2.
void trace_data(const char* buf, int32_t size) {
  if (!tracing()) return;
  kvs_mesg("\tflags              = %08x\n", 0u);
  kvs_mesg("\tdata pointer       = %p\n", static_cast<const void*>(buf));
  kvs_mesg("\tdata size          = %d\n", static_cast<int>(size));
  dump(buf, size);
}

// One pointer is enough to test, since the six are set and cleared together.
bool bound() { return art().start != nullptr; }

// Gives the program 1 when the agent accepted the application and 0 when it refused or measurement
// is off; the id itself stays in app_id for the later calls.
int bi_art_init(int argc) {
  if (!enabled()) return ret(0);
  Art& a = art();
  const std::string name = argc > 0 ? bi_arg_text(0) : "";
  char description[32] = "";
  if (argc > 1) _get_sval(vm_arg(1), description, sizeof description, SVAL_STRIP | SVAL_NOWARN);
  const int32_t levels = argc > 2 ? get_lval(vm_arg(2)) : 0;
  // Levels are a mask of two bits, so 0 to 3 are valid. The check comes before any state changes,
  // so a bad value leaves the earlier binding and description in force.
  if (levels < 0 || levels > 3) {
    if (tracing()) kvs_mesg("ART Error: art.init()enabled.levels out of range (%d)\n", static_cast<int>(levels));
    return ret(E_RANGE);
  }
  std::memcpy(a.description, description, sizeof description);
  a.levels = levels;
  bind();
  if (tracing()) kvs_mesg("arm loaded: %s\n", a.version.c_str());
  std::string user = art_user();
  trace_head("arm_init");
  if (tracing()) {
    kvs_mesg("\tapplication name   = %s\n", name.c_str());
    kvs_mesg("\tuser name          = %s\n", user.c_str());
    kvs_mesg("\tflags              = %08x\n", 0u);
  }
  a.app_id = a.init(const_cast<char*>(name.c_str()), user.data(), 0, nullptr, 0);
  // Arms call_end() again after an art_reset() or an earlier end.
  a.ended = false;
  if (tracing()) kvs_mesg("\treturned global id = %08x\n\n", static_cast<unsigned>(a.app_id));
  return ret(a.app_id >= 0 ? 1 : 0);
}

int bi_art_define(int argc) {
  if (!enabled()) return ret(E_NOT_ACTIVE);
  Art& a = art();
  const std::string name = argc > 0 ? bi_arg_text(0) : "";
  const std::string detail = argc > 1 ? bi_arg_text(1) : "";
  const int32_t levels = argc > 2 ? get_lval(vm_arg(2)) : 0;
  if (levels < 0 || levels > 3) {
    if (tracing())
      kvs_mesg("ART Error: art_define_transaction_class()enabled.levels out of range (%d)\n", static_cast<int>(levels));
    return ret(E_RANGE);
  }
  char buf[kDefineSize];
  // The pairs are checked before the level, so mistakes in them are reported even for a class that
  // would be ignored.
  if (const int32_t rc = definitions(argc, 3, buf); rc < 0) return ret(rc);
  // The class needs a level bit in common with art.init: 3 against 1 is active, 2 against 1 is
  // ignored, and 0 on either side ignores it.
  if (!(levels & a.levels) || !bound()) {
    if (tracing())
      kvs_mesg("ART Warning: art_define_transaction_class() transaction '%s' ignored (Trans.level not active)\n",
               name.c_str());
    return ret(E_NOT_ACTIVE);
  }
  trace_head("arm_getid");
  if (tracing()) {
    kvs_mesg("\tapplication id     = %08x (%d)\n", static_cast<unsigned>(a.app_id), static_cast<int>(a.app_id));
    kvs_mesg("\ttransaction name   = %s\n", name.c_str());
    kvs_mesg("\ttransaction detail = %s\n", detail.c_str());
  }
  trace_data(buf, kDefineSize);
  const int32_t id =
      a.getid(a.app_id, const_cast<char*>(name.c_str()), const_cast<char*>(detail.c_str()), 0, buf, kDefineSize);
  if (tracing()) kvs_mesg("\treturned class id  = %08x\n\n", static_cast<unsigned>(id));
  return ret(id);
}

// A transaction call: the metric pairs from argument `first` into the data
// buffer, the traces around the ARM call, and its result.
template <class Call>
int transaction(int argc, int first, const char* builtin, const char* arm_name, int32_t id, const char* returned,
                Call call) {
  // Callers have already tested bound(), as the call below goes through a bound pointer. A bad
  // pair returns before anything is traced or sent.
  char buf[kDataSize];
  if (const int32_t rc = data(argc, first, builtin, buf); rc < 0) return ret(rc);
  trace_head(arm_name);
  if (tracing()) kvs_mesg("\tclass id           = %08x (%d)\n", static_cast<unsigned>(id), static_cast<int>(id));
  trace_data(buf, kDataSize);
  const int32_t rc = call(buf);
  // The caller's text is the format itself, so it must hold exactly one conversion for an unsigned
  // value.
  if (tracing()) kvs_mesg(returned, static_cast<unsigned>(rc));
  return ret(rc);
}

// The result is the handle that the program passes to the update and end built-ins.
int bi_art_begin(int argc) {
  if (!enabled() || !bound()) return ret(E_NOT_ACTIVE);
  const int32_t cls = argc > 0 ? get_lval(vm_arg(0)) : 0;
  return transaction(argc, 1, "art.begin.transaction", "arm_start", cls, "\treturned trans id  = %08x\n\n",
                     [cls](char* buf) { return art().start(cls, 0, buf, kDataSize); });
}

int bi_art_update(int argc) {
  if (!enabled() || !bound()) return ret(E_NOT_ACTIVE);
  const int32_t handle = argc > 0 ? get_lval(vm_arg(0)) : 0;
  return transaction(argc, 1, "art.update.transaction", "arm_update", handle, "\treturned           = %08x\n\n",
                     [handle](char* buf) { return art().update(handle, 0, buf, kDataSize); });
}

int bi_art_end(int argc) {
  if (!enabled() || !bound()) return ret(E_NOT_ACTIVE);
  const int32_t handle = argc > 0 ? get_lval(vm_arg(0)) : 0;
  const int32_t status = argc > 1 ? get_lval(vm_arg(1)) : 0;
  // Checked before the metric pairs, which start at argument 2 here because the status takes
  // argument 1.
  if (status < 0 || status > 2) {
    if (tracing()) kvs_mesg("ART Error: art.end.transaction()trans.status out of range (%d)\n", static_cast<int>(status));
    return ret(E_RANGE);
  }
  return transaction(argc, 2, "art.end.transaction", "arm_stop", handle, "\treturned           = %08x\n\n",
                     [handle, status](char* buf) { return art().stop(handle, status, 0, buf, kDataSize); });
}

}  // namespace

// Until the next art.init, the other built-ins return E_NOT_ACTIVE. The handler registration and
// the stub counter are kept, and ended is set so that a handler already registered sends nothing.
void art_reset() {
  Art& a = art();
  a.init = nullptr;
  a.getid = nullptr;
  a.start = nullptr;
  a.update = nullptr;
  a.stop = nullptr;
  a.end = nullptr;
  a.app_id = -1;
  a.levels = 0;
  a.ended = true;
}

const ExecBuiltin art_builtins_rows[] = {
    {"art.init", bi_art_init},
    {"art.define.transaction.class", bi_art_define},
    {"art.begin.transaction", bi_art_begin},
    {"art.update.transaction", bi_art_update},
    {"art.end.transaction", bi_art_end},
};
const ExecBuiltinTable art_builtins = art_builtins_rows;
