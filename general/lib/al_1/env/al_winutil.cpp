// Host bindings of the base library: window stations and security
// attributes (kept as state only), processor affinity, the command-line
// splitter, stack traces for the log and process times.
#include "general/lib/al_1/env/al_winutil.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_registry.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\al_winutil";

int current_station = 0;  // 0 not yet known, 1 own, 2 interactive

// The settings below the environment's key "ProcessAffinity". A value that
// is there but no number reads as missing and is left as it is.
constexpr char kAffinityKey[] = "ProcessAffinity";

// The text is read only to learn whether the setting exists. Reporting it as found with 0 keeps
// affinity_value from creating the setting anew and so overwriting the text.
int registry_affinity_get(const char* name, int32_t* value) {
  if (RegIntGet(kAffinityKey, name, value) == 1) return 0;
  char text[64];
  if (RegStringGet(kAffinityKey, name, text, sizeof text) == 1) {
    *value = 0;
    return 0;
  }
  return -1;
}

int registry_affinity_set(const char* name, int32_t value) {
  return RegIntSet(kAffinityKey, name, value) == 1 ? 0 : -1;
}

// The provider in use. Win32ProcessAffinitySettings replaces both pointers together, so reads and
// writes go to the same source.
WinAffinityGet affinity_get = registry_affinity_get;
WinAffinitySet affinity_set = registry_affinity_set;

// A setting that is missing is created with 0.
int32_t affinity_value(const char* name) {
  int32_t value = 0;
  if (!affinity_get) return 0;
  if (affinity_get(name, &value) != 0) {
    value = 0;
    // Creating the entry is optional: a provider without a set function just reads as 0, and the
    // result of the write is not looked at.
    if (affinity_set) affinity_set(name, 0);
  }
  return value;
}

struct ExceptionName {
  uint32_t code;
  const char* text;
};
const ExceptionName kExceptionNames[] = {
    {0xC0000005u, "Access violation"},
    {0x80000002u, "Datatype misalignment"},
    {0x80000003u, "Breakpoint"},
    {0x80000004u, "Single step"},
    {0xC000008Cu, "Array bounds exceeded"},
    {0xC000008Du, "Float denormal operand"},
    {0xC000008Eu, "Float divide by zero"},
    {0xC000008Fu, "Float inexact result"},
    {0xC0000090u, "Float invalid operation"},
    {0xC0000091u, "Float overflow"},
    {0xC0000092u, "Float stack check"},
    {0xC0000093u, "Float underflow"},
    {0xC0000094u, "Integer divide by zero"},
    {0xC0000095u, "Integer overflow"},
    {0xC0000096u, "Privileged instruction"},
    {0xC0000006u, "In page error"},
    {0xC000001Du, "Illegal instruction"},
    {0xC0000025u, "Noncontinuable exception"},
    {0xC00000FDu, "Stack overflow"},
    {0xC0000026u, "Invalid disposition"},
    {0x80000001u, "Guard page"},
    {0xC0000008u, "Invalid handle"},
};

// The loadable segment of a module that holds an address: its 1-based
// number among the module's segments and the offset within it.
struct SegmentHit {
  // The address is the input. Section and offset stay at their initial 0 when no module holds the
  // address.
  uintptr_t address;
  int section;
  uintptr_t offset;
};

// Callback of dl_iterate_phdr, called for one module after another; a nonzero result ends the
// walk, so the first hit is kept.
int find_segment(dl_phdr_info* info, size_t, void* data) {
  auto* hit = static_cast<SegmentHit*>(data);
  int number = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ++number;
    // Segment addresses in the program header are relative to the module's load address. The end
    // is exclusive, so an address just behind a segment does not count as inside.
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (hit->address >= start && hit->address < start + ph.p_memsz) {
      hit->section = number;
      hit->offset = hit->address - start;
      return 1;
    }
  }
  return 0;
}

void append_format(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& text, const char* format, ...) {
  // A longer result is cut to 699 characters. The caller's limit of 512 for a symbol name leaves
  // room for the rest of its line.
  char line[700];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// The text of a numbered string of a module's resource file, escapes
// undone; false when the file or the id is missing.
bool rc_string(const char* module, int id, std::string& text) {
  if (module == nullptr) module = log_get_progname();
  // A name with a slash is refused, so that the file is looked up directly in lib/rc.
  if (module == nullptr || *module == '\0' || strchr(module, '/') != nullptr) return false;
  std::string path = std::string(get_kse()) + "/lib/rc/" + module + ".rc";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char line[1024];
  bool found = false;
  while (!found && fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#') continue;
    char* end = nullptr;
    long number = strtol(line, &end, 10);
    // The id must be followed by a blank: "12abc" does not match id 12. Empty lines drop out here
    // because strtol finds no number, and the first matching line wins.
    if (end == line || number != id || (*end != ' ' && *end != '\t')) continue;
    while (*end == ' ' || *end == '\t') ++end;
    text.clear();
    // The limit of 255 counts bytes after the escapes are undone, so "\n" in the file counts as
    // one.
    for (const char* p = end; *p != '\0' && *p != '\n' && *p != '\r' && text.size() < 255; ++p) {
      if (*p == '\\' && p[1] != '\0') {
        ++p;
        // A character without a special meaning stands for itself, which is how a double backslash
        // becomes a single one.
        text += *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
      } else {
        text += *p;
      }
    }
    found = true;
  }
  fclose(file);
  return found;
}

// A resource text cut into literal pieces (insert 0) and inserts 1 .. 99;
// "%%" becomes a literal percent sign.
struct RcPiece {
  int insert;
  std::string literal;
};
// "Hi %1%%" becomes the literal "Hi ", insert 1 and the literal "%". A percent sign before any
// other character, before 0 or at the end stays in the literal.
std::vector<RcPiece> rc_pieces(const std::string& text) {
  std::vector<RcPiece> pieces;
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] != '%' || (next != '%' && (next < '1' || next > '9'))) {
      literal += text[i];
    } else if (next == '%') {
      literal += '%';
      ++i;
    } else {
      pieces.push_back({0, literal});
      literal.clear();
      int n = next - '0';
      ++i;
      // A second digit is taken whenever there is one: "%12" is insert 12, and "%123" is insert 12
      // followed by the literal "3". Two digits at most keep the number within 99.
      if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') n = n * 10 + (text[++i] - '0');
      pieces.push_back({n, {}});
    }
  }
  pieces.push_back({0, literal});
  return pieces;
}

}  // namespace

int CreateKeloWinStation() {
  current_station = WINSTA_OWN;
  return 1;
}

int SwitchWinStation(int which) {
  if (which != WINSTA_OWN && which != WINSTA_INTERACTIVE) return 0;
  // Without an earlier call the process is taken to be on the interactive station, so a first
  // switch to WINSTA_OWN returns WINSTA_INTERACTIVE.
  if (current_station == 0) current_station = WINSTA_INTERACTIVE;
  if (current_station == which) return which;
  int previous = current_station;
  current_station = which;
  return previous;
}

int WinSecurityAllowAll(WinSecurityAttributes* attributes, WinSecurityDescriptor* descriptor) {
  descriptor->initialised = 1;
  attributes->length = 12;
  // Only the pointer is stored, so the descriptor must live as long as the attributes are used.
  attributes->descriptor = descriptor;
  attributes->inherit = 0;
  return 1;
}

void Win32ProcessAffinitySettings(WinAffinityGet get, WinAffinitySet set) {
  affinity_get = get ? get : registry_affinity_get;
  // The choice hangs on get, not on set: a null get restores both registry functions even if a set
  // is passed, while a get with a null set makes a read-only provider.
  affinity_set = get ? set : registry_affinity_set;
}

// Returns 1 when the affinity was applied or no mask is set, 0 when it could not be applied. Both
// settings are read in any case, so a missing "default" entry is created even when the program has
// its own mask.
int Win32ProcessAffinity(const char* program) {
  int32_t own = affinity_value(program ? program : "");
  int32_t fallback = affinity_value("default");
  uint32_t mask = static_cast<uint32_t>(own != 0 ? own : fallback);
  if (mask == 0) return 1;
  cpu_set_t system;
  CPU_ZERO(&system);
  // Only processors that are already allowed can be chosen. With mask 5 (processors 0 and 2) and
  // only 0 and 1 allowed, the result is processor 0 alone.
  if (sched_getaffinity(0, sizeof system, &system) != 0) return 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  bool any = false;
  // The mask has 32 bits, so processors from 32 upwards cannot be selected.
  for (int cpu = 0; cpu < 32; ++cpu) {
    if ((mask >> cpu & 1u) && CPU_ISSET(cpu, &system)) {
      CPU_SET(cpu, &wanted);
      any = true;
    }
  }
  // Without a common processor the present affinity is left unchanged.
  if (!any) return 0;
  return sched_setaffinity(0, sizeof wanted, &wanted) == 0 ? 1 : 0;
}

// The caller provides the room: buffer needs one slot for the program and one for each argument,
// vector the same number of entries plus one for the closing null. The count leaves that null out.
void un_FillArgcArgv(const char* command_line, int* count, char* buffer, char** vector) {
  int n = 0;
  auto slot = [&](int index) { return buffer + static_cast<size_t>(index) * UN_ARG_SLOT; };

  char module[4096];
  ssize_t len = readlink("/proc/self/exe", module, sizeof module - 1);
  // readlink does not terminate its result, hence the byte kept free above; on failure the path
  // becomes empty.
  module[len > 0 ? len : 0] = '\0';
  std::memcpy(slot(0), module, std::min<size_t>(std::strlen(module), UN_ARG_SLOT - 1));
  slot(0)[std::min<size_t>(std::strlen(module), UN_ARG_SLOT - 1)] = '\0';
  vector[n] = slot(n);
  ++n;

  const char* p = command_line ? command_line : "";
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* out = slot(n);
    int used = 0;
    char quote = 0;  // the quote that is open, if any
    // One argument. Quotes may open and close in its middle and are dropped, and the other kind of
    // quote is plain text inside them: x"a b"'c' gives the single argument xa bc. An empty pair
    // gives an empty argument, and an unclosed quote runs to the end of the line.
    while (*p && (quote || *p != ' ')) {
      if (!quote && (*p == '"' || *p == '\'')) {
        quote = *p++;
        continue;
      }
      if (quote && *p == quote) {
        quote = 0;
        ++p;
        continue;
      }
      // Characters beyond the slot are dropped but still consumed, so the tail of a long argument
      // does not turn into another one.
      if (used < UN_ARG_SLOT - 1) out[used++] = *p;
      ++p;
    }
    out[used] = '\0';
    vector[n] = out;
    ++n;
  }
  vector[n] = nullptr;
  *count = n;
}

const char* al_exception_text(uint32_t code) {
  for (const ExceptionName& e : kExceptionNames)
    if (e.code == code) return e.text;
  return nullptr;
}

int LogStackTrace(const AlExceptionInfo* info) {
  std::string text;
  text.reserve(1024);
  // A null info is logged as code 0, which is not in the table and so appears as "Unknown error".
  uint32_t code = info ? info->code : 0;
  const char* name = al_exception_text(code);
  append_format(text, "Exception %08X (%s)\n", code, name ? name : "Unknown error");

  void* frames[100];
  int n = backtrace(frames, 100);
  if (n <= 0) {
    text += "\t Can't generate stacktrace: unable to initialize symbol table";
  }
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    if (!frames[i]) break;
    SegmentHit hit{reinterpret_cast<uintptr_t>(frames[i]), 0, 0};
    dl_iterate_phdr(find_segment, &hit);
    Dl_info symbol{};
    // dladdr can succeed without finding a symbol name, so both are tested; otherwise only segment
    // number and offset are written.
    if (dladdr(frames[i], &symbol) && symbol.dli_sname) {
      uintptr_t displacement = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(symbol.dli_saddr);
      append_format(text, "\t %.512s+%X (%x:%08x)\n", symbol.dli_sname, static_cast<unsigned>(displacement),
                    static_cast<unsigned>(hit.section), static_cast<unsigned>(hit.offset));
    } else {
      append_format(text, "\t %x:%08x\n", static_cast<unsigned>(hit.section), static_cast<unsigned>(hit.offset));
    }
  }
  // The text goes through "%s" so that a percent sign in a symbol name is not read as a format.
  log_mesg(kSource, __LINE__, "Stack trace", LOG_FILE, "%s", text.c_str());
  return 0;
}

int32_t un_times(UnTimes* times) {
  rusage usage;
  timespec since_boot;
  // Both clocks are read before times is touched, so a failure leaves the caller's record
  // unchanged. CLOCK_BOOTTIME also counts time spent suspended.
  if (getrusage(RUSAGE_SELF, &usage) != 0 || clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return -1;
  auto ms = [](const timeval& tv) {
    // Fractions of a millisecond are dropped: 2 s and 345678 microseconds give 2345.
    return static_cast<int32_t>(static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000));
  };
  times->user = ms(usage.ru_utime);
  times->system = ms(usage.ru_stime);
  times->children_user = 0;
  times->children_system = 0;
  // Computed in 64 bits and masked afterwards; the result starts again at 0 after 2147483648 ms,
  // about 24.8 days, so differences must allow for the wrap.
  uint64_t total =
      static_cast<uint64_t>(since_boot.tv_sec) * 1000u + static_cast<uint64_t>(since_boot.tv_nsec) / 1000000u;
  // Kept to 31 bits like a wrapping tick count, so that it never reads as -1.
  int32_t result = static_cast<int32_t>(static_cast<uint32_t>(total) & 0x7fffffffu);
  return result;
}

int LoadStringFormat(const char* module, int id, char* buffer, size_t size, ...) {
  if (buffer == nullptr || size == 0) return 0;
  std::string text;
  if (!rc_string(module, id, text)) {
    snprintf(buffer, size, "RC string id %d not found", id);
    return 0;
  }
  std::vector<RcPiece> pieces = rc_pieces(text);
  int inserts = 0;
  // The highest insert decides how many arguments are read, not the number of inserts: a text with
  // only %3 still takes three, and the caller must pass them all as const char*.
  for (const RcPiece& piece : pieces) inserts = std::max(inserts, piece.insert);
  const char* values[99] = {};
  va_list args;
  va_start(args, size);
  for (int n = 0; n < inserts; ++n) values[n] = va_arg(args, const char*);
  va_end(args);
  std::string out;
  // Arguments are appended as they are and not scanned again, so "%1" inside an argument stays
  // plain text. Insert n is values[n - 1], and a repeated insert uses the same argument again.
  for (const RcPiece& piece : pieces) {
    if (piece.insert == 0) {
      out += piece.literal;
    } else if (values[piece.insert - 1] != nullptr) {
      out += values[piece.insert - 1];
    }
  }
  // The size of 0 was turned away at the top, so size - 1 cannot wrap and there is room for the
  // terminating null.
  size_t copied = std::min(out.size(), size - 1);
  memcpy(buffer, out.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}
