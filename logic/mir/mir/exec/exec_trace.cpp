// Call-stack, flow and built-in call traces of the running process, the text
// of one symbol, and the loop's trace points at function entry, return and
// built-in calls (the debug loop prefixes them with milliseconds).
#include "logic/mir/mir/exec/exec_trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/hal/hal.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

// add_argument counts a comma and five spare bytes against this limit, so a finished list has at
// most 1018 bytes, or 1021 with the "..." of a cut one.
constexpr int kArgRoom = 1023;  // bytes of an argument list

// Results are cut to 1023 characters by the local buffer. Text that can grow longer, such as a
// line with an argument list, must be joined as std::string instead.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// adres_base is the slot below the first counted frame: with adres_sp equal to it no call is
// active and the depth is 0, with adres_sp at base + 3 it is 3.
int call_depth() { return cpu.adres_base != nullptr ? static_cast<int>(cpu.adres_sp - cpu.adres_base) : 0; }

// The argument mode of the traces: the trace level, 0 to 2.
int trace_mode() { return tracelevel < 0 ? 0 : tracelevel > 2 ? 2 : static_cast<int>(tracelevel); }

// True when `bytes` bytes from p lie inside the object's code. With 100 bytes of code and p at
// offset 95, 5 bytes pass and 7 do not. A count of 0 also accepts the address just behind the
// code.
bool in_code(const oip* o, const uint8_t* p, size_t bytes) {
  return o != nullptr && p != nullptr && p >= o->code && p + bytes <= o->code + o->code_size;
}

// The function whose code a frame runs: the entry its SUB_TEXT numbers, else
// the object's function that starts at the highest address not above it.
const FunctionEntry* frame_function(const AdresEntry* f) {
  const oip* o = f->object;
  if (!in_code(o, f->fstart, 1)) return nullptr;
  // The instruction needs 7 bytes: the opcode, four bytes that parameters() reads as the trailer's
  // offset, and the function number at offset 5.
  if (f->fstart[0] == OP_SUB_TEXT && in_code(o, f->fstart, 7)) {
    const uint32_t n = exi::u16(f->fstart + 5);
    // The number counts only if that table entry really starts at this address; otherwise the
    // search by address below decides.
    if (n < static_cast<uint32_t>(o->nfun) && o->funtab[n].code == f->fstart) return &o->funtab[n];
  }
  return find_function_symbol_with_adres(f->fstart, o);
}

// The parameter count and descriptors of the function entered at `at`.
int parameters(const oip* o, const uint8_t* at, const uint8_t** descriptors) {
  const uint8_t* trailer = at;
  if (at[0] == OP_SUB_TEXT) {
    if (!in_code(o, at, 7)) return 0;
    // The trailer's offset is relative to the SUB_TEXT instruction itself, not to the start of the
    // object's code.
    trailer = at + exi::u32(at + 1);
  }
  // The head must be inside the code before its count byte is read, and the count must be known
  // before the descriptors (two bytes each) can be checked. On a 0 return *descriptors stays
  // untouched, so callers may read it just for indexes below the count.
  if (!in_code(o, trailer, KOBJ_TRAILER_HEAD) || trailer[0] != OP_SUB_LINK) return 0;
  const int count = trailer[5];
  if (!in_code(o, trailer, KOBJ_TRAILER_HEAD + 2u * count)) return 0;
  *descriptors = trailer + KOBJ_TRAILER_HEAD;
  return count;
}

// The line of the last LINE instruction from `from` up to `to`, or -1.
int line_before(const oip* o, const uint8_t* from, const uint8_t* to) {
  int line = -1;
  const uint8_t* end = o->code + o->code_size;
  for (const uint8_t* p = from; p < to && p < end;) {
    const int64_t n = sizeof_instruction(p, static_cast<size_t>(end - p));
    // An instruction that cannot be sized ends the walk, and the last line found so far is still
    // returned.
    if (n <= 0) break;
    if (p[0] == OP_LINE) line = static_cast<int>(exi::u16(p + 1));
    p += n;
  }
  return line;
}

// Reads tracelevel directly because trace_mode() stops at 2. Below level 3 the type is left empty,
// so a variable argument is labelled "[VarArg ]".
const char* type_name(const Symbol* s) {
  if (tracelevel < 3) return "";
  if (s == nullptr) return "!!!unknown!!!";
  switch (s->flags & KIND_MASK) {
    case LONG:
      return "long";
    case DOUBLE:
      return "double";
    case STRING:
      return (s->flags & VSS_STRING) ? "mb string" : "string";
    default:
      return "!!!unknown!!!";
  }
}

// The part of a parameter's name behind the function's name and its dot.
const char* parameter_name(const Symbol* formal) {
  // An empty result makes frame_arguments fall back to the parameter's position.
  if (formal == nullptr || formal->name == nullptr) return "";
  const char* dot = std::strrchr(formal->name, '.');
  return dot != nullptr ? dot + 1 : formal->name;
}

// Adds one item of an argument list; false once the list is cut.
bool add_argument(std::string& list, const std::string& item) {
  // Tests the size before appending, so the "..." has room. With 1000 bytes in the list an item of
  // 17 still fits (1023), one of 18 does not. Callers must stop at false, or items would follow
  // the "...".
  if (list.size() + item.size() + 1 + 5 > static_cast<size_t>(kArgRoom)) {
    list += "...";
    return false;
  }
  if (!list.empty()) list += ",";
  list += item;
  return true;
}

// The arguments of a frame: mode 1 values, mode 2 name=value pairs.
std::string frame_arguments(const AdresEntry* f, int mode) {
  std::string list;
  if (mode <= 0 || f->sym_pos == nullptr) return list;
  const oip* o = f->object;
  const uint8_t* descriptors = nullptr;
  const int count = parameters(o, f->fstart, &descriptors);
  // sym_pos is the slot of the last argument and the arguments lie upward in order: with argc 3
  // the first is at sym_pos - 2.
  SymSlot* first = f->sym_pos - f->argc + 1;
  char value[300];
  for (int i = 0; i < f->argc; ++i) {
    Symbol* actual = first[i].sym;
    print_sym_contents(actual, nullptr, value);
    std::string item = value;
    if (mode >= 2) {
      std::string name;
      // argc is what the caller passed and may exceed the declared count; the surplus has no
      // descriptor and is shown as variable arguments.
      if (i < count) {
        // The low 15 bits are the index into the object's symbol table, so 0x8005 selects symbol
        // 5. The index is checked against nsym before use.
        const uint32_t index = exi::u16(descriptors + 2 * i) & 0x7FFF;
        const Symbol* formal = index < static_cast<uint32_t>(o->nsym) ? o->symtab[index] : nullptr;
        name = parameter_name(formal);
        if (name.empty()) name = format("[<%d> %s]", i, type_name(actual));
      } else {
        name = format("[VarArg %s]", type_name(actual));
      }
      item = name + "=" + item;
    }
    if (!add_argument(list, item)) break;
  }
  return list;
}

// One frame line of the stack and flow dumps. `at`: the address in the
// frame's function whose line is its location.
void frame_line(const std::string& prefix, const AdresEntry* f, const FunctionEntry* fe, int mode,
                const uint8_t* at) {
  const oip* o = f->object;
  const char* object = o != nullptr && o->name != nullptr ? o->name : "--unknown--";
  // fe must not be null here; dump_frames stops before it calls with an unnamed function.
  const char* name = fe->name != nullptr ? fe->name : "";
  if (mode <= 0) {
    kvs_mesg("%s %s() (object %s)\n", prefix.c_str(), name, object);
    return;
  }
  std::string location;
  // Line numbers are looked up just for objects flagged KOBJ_DEBUG. The zero byte count lets `at`
  // be the end of the code, since line_before reads nothing from `at` on.
  if (o != nullptr && o->object != nullptr && (o->object->header.object_flags & KOBJ_DEBUG) && in_code(o, at, 0)) {
    const int line = line_before(o, f->fstart, at);
    if (line >= 0) location = format("at %s:%d", object, line);
  }
  // Joined as std::string, because the arguments alone can take 1021 bytes and format() would cut
  // the line at 1023.
  const std::string call = prefix + " " + name + "(" + frame_arguments(f, mode) + ")";
  kvs_mesg("%s, %s (in object %s)\n", call.c_str(), location.c_str(), object);
}

// Frames from the innermost out, numbered from 1; `line_prefix` makes the
// prefix of frame k. False when a frame could not be named.
template <typename Prefix>
bool dump_frames(int depth, int mode, const FunctionEntry* innermost, Prefix line_prefix) {
  // An absent stack counts as success, so stacktrace_dump still writes its end line.
  if (cpu.adres_base == nullptr) return true;
  int k = 1;
  for (AdresEntry* f = cpu.adres_sp; f > cpu.adres_base && (depth < 0 || k <= depth); --f, ++k) {
    // The given name replaces the lookup for frame 1 alone; the outer frames are looked up by
    // their own start address.
    const FunctionEntry* fe = k == 1 && innermost != nullptr ? innermost : frame_function(f);
    if (fe == nullptr) return false;
    // A frame does not hold its own position: the innermost one is at cpu.pc, each outer one is
    // where the call above it will return, which is stored in that next frame.
    const uint8_t* at = k == 1 ? cpu.pc : f[1].ret;
    frame_line(line_prefix(k), f, fe, mode, at);
  }
  return true;
}

const char* state_names(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kStates[] = {{0x1, "|CPU_ENTRY"}, {0x8, "|RE_ENTRY"}, {0x10, "|DS_RETRY"}, {0x20, "|AWAIT_EVENT"},
                 {0x800000, "|DS_RESTART"}};
  // The result points into this shared text and is valid until the next call, so callers copy it
  // or use it at once.
  static std::string text;
  text.clear();
  for (const auto& s : kStates)
    if (flags & s.bit) text += s.name;
  // Each name starts with a bar and the first bar is skipped: flags 0x28 give
  // "RE_ENTRY|AWAIT_EVENT".
  return text.empty() ? "" : text.c_str() + 1;
}

// The built-in call trace of the built-in `name` with its arguments from
// `first` up.
void builtin_trace(int argc, int mode, int after, int used, SymSlot* first, const char* name) {
  // Kept between calls: the trace before a built-in stores the start time, and the one after it
  // prints the milliseconds since the latest stored start. Both kshelltrace_dump and
  // exec_trace_builtin share it.
  static int32_t started = 0;
  int32_t t;
  if (!after) {
    started = HAL_mtime();
    t = started;
    // Cleared before the call so that the trace after it can tell whether e was written in
    // between, and does not report an older value.
    cpu.e_written = 0;
  } else {
    t = HAL_mtime() - started;
  }
  const char* phase = after ? "after  fun:" : "before fun:";
  const std::string blanks(static_cast<size_t>(call_depth() + 2), ' ');
  const std::string head = (DEBUG_LEVEL & DBG_FLOW) ? format("%8d: Flow:       %s %s %s %s", static_cast<int>(t),
                                                             phase, blanks.c_str(), name, "")
                                                    : format("%8d: %s %s %s %s", static_cast<int>(t), phase,
                                                             blanks.c_str(), name, "");
  char value[300];
  if (argc > 0) {
    std::string list;
    for (int i = 0; mode > 0 && i < argc; ++i) {
      // After a call whose result is used, the first slot is the one printed as the return value
      // below, so the list shows a placeholder there instead of presenting the result as an
      // argument.
      std::string item = after && used && i == 0 ? "[ tmp sym ]" : print_sym_contents(first[i].sym, nullptr, value);
      if (mode >= 2) item = format("[VarArg %s]", type_name(first[i].sym)) + "=" + item;
      if (!add_argument(list, item)) break;
    }
    const std::string call = head + "(" + list + ")";
    const std::string second = std::string(" kshell call ") + state_names(cpu.run_flags);
    kvs_mesg("%s, %s \n", call.c_str(), second.c_str());
  } else {
    kvs_mesg("%s()\n", head.c_str());
  }
  if (after) {
    // Reads the first slot even when argc is 0, so `first` must point at a valid slot. It also
    // reuses `value`, which is free once the list has been built.
    print_sym_contents(first->sym, nullptr, value);
    // The error variable e, when the call set it to a non-zero value.
    const int32_t e = cpu.e_written ? qget_lval(0) : 0;
    if (e != 0)
      kvs_mesg("returns   : (%s)%s\tE=%d\n", value, used ? "" : " NOT USED", static_cast<int>(e));
    else
      kvs_mesg("returns   : (%s)%s\n", value, used ? "" : " NOT USED");
  }
}

// The frame whose call point was traced (its entry time is the call's).
const AdresEntry* g_call_point = nullptr;

}  // namespace

// Scans the whole table, so the entries need not be sorted. With functions at offsets 0, 40 and
// 90, an address at 60 gives the one at 40. Entries outside the code are skipped, and of two with
// the same start the first in the table wins.
const FunctionEntry* find_function_symbol_with_adres(const uint8_t* address, const oip* object) {
  if (!in_code(object, address, 1)) return nullptr;
  const FunctionEntry* best = nullptr;
  for (int i = 0; i < object->nfun; ++i) {
    const FunctionEntry* fe = &object->funtab[i];
    if (in_code(object, fe->code, 1) && fe->code <= address && (best == nullptr || fe->code > best->code)) best = fe;
  }
  return best;
}

int exec_error_frame(proces_header* proc, char* function, int fsize, char* dll, int dsize) {
  // Works just for the process now loaded in cpu and inside a call. Otherwise it returns 0 and
  // leaves both buffers unwritten.
  if (proc == nullptr || proc != cpu.proc || cpu.adres_base == nullptr || cpu.adres_sp <= cpu.adres_base) return 0;
  // The return position lies in the caller's code: the object of the frame
  // below (frame 0 holds the process's main object).
  const AdresEntry* top = cpu.adres_sp;
  const FunctionEntry* fe = find_function_symbol_with_adres(top->ret, top[-1].object);
  std::snprintf(function, static_cast<size_t>(fsize), "%s",
                fe != nullptr && fe->name != nullptr ? fe->name : "unknown");
  const oip* running = kobj_current();
  const oip* main = kobj_process_objects(proc);
  // The object name stays empty while the process's main object is running; a name here means that
  // code of another object was current.
  std::snprintf(dll, static_cast<size_t>(dsize), "%s",
                running != nullptr && main != nullptr && running != main && running->name != nullptr ? running->name
                                                                                                      : "");
  return 1;
}

const FunctionEntry* exec_frame_function(const AdresEntry* frame) { return frame_function(frame); }
std::string exec_frame_arguments(const AdresEntry* frame, int mode) { return frame_arguments(frame, mode); }

void stacktrace_dump(int depth, int mode) {
  kvs_mesg("Stack trace:\n");
  const int total = call_depth();
  // Numbers count down from the depth: with three calls the innermost is #003 and the outermost
  // #001, so a frame keeps its number while calls above it come and go.
  if (dump_frames(depth, mode, nullptr, [total](int k) { return format("#%3.3d", total - k + 1); }))
    kvs_mesg("End Stack trace\n");
}

void flowtrace_dump(int depth, int mode, const char* text, const FunctionEntry* function) {
  const int d = call_depth();
  // Built once from the full call depth, so the lines of one dump share the same indentation,
  // while a deeper call prints further to the right.
  const std::string prefix =
      format("%s (depth %02d): %s", text != nullptr ? text : "", d, std::string(static_cast<size_t>(d + 1), ' ').c_str());
  dump_frames(depth, mode, function, [&prefix](int) { return prefix; });
}

void kshelltrace_dump(int argc, int mode, int after, int used) {
  const char* name = "";
  const oip* o = kobj_current();
  // builtin_no is checked against the current object, whose table supplies the name. A mismatch
  // leaves the name empty and the trace is still written.
  if (o != nullptr && cpu.builtin_no >= 0 && cpu.builtin_no < o->nbuiltins && o->object != nullptr)
    name = o->object->builtins[cpu.builtin_no];
  builtin_trace(argc, mode, after, used, cpu.sym_sp, name != nullptr ? name : "");
}

const char* print_sym(int selector, Symbol* sym) {
  static char buffers[3][1400];
  // Each selector owns one static buffer, so a returned text lasts until the next call with the
  // same selector.
  if (selector < 1 || selector > 3) return "Don't mess with print_sym i must be 1, 2 or 3!";
  char* out = buffers[selector - 1];
  char flags[512] = "", value[300];
  const char* name = "<no name>";
  const char* text = "<no value>";
  if (sym != nullptr) {
    if (sym->name != nullptr && sym->name[0] != '\0') name = sym->name;
    sym_flag_text(sym->flags, flags, sizeof flags);
    // The value is fetched just for symbols that have a type, pointer or array flag; others keep
    // "<no value>".
    if (sym->flags & (LONG | DOUBLE | STRING | POINTER | ARRAY)) text = print_sym_contents(sym, nullptr, value);
  }
  if (std::snprintf(out, sizeof buffers[0], "0x%" PRIxPTR " name '%s' flags %s value: %s",
                    reinterpret_cast<uintptr_t>(sym), name, flags, text) < 0)
    return "error in sprintf()??";
  return out;
}

char* print_sym_contents(Symbol* sym, const char*, char* buf) {
  constexpr size_t kSize = 260;
  if (sym == nullptr) {
    std::snprintf(buf, kSize, "[null sym]");
    return buf;
  }
  // Has to come before the branches below, which read the symbol's storage.
  if (sym_zero_pointer(sym)) {
    std::snprintf(buf, kSize, "[based and null]");
    return buf;
  }
  // Tested ahead of the kind, so an array of strings prints its address rather than its contents.
  // The cast keeps the low 32 bits of that address.
  if (sym->flags & ARRAY) {
    std::snprintf(buf, kSize, "^%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(sym->v.p)));
    return buf;
  }
  if ((sym->flags & KIND_MASK) == STRING) {
    // The stored length limits the scan, as the text may fill it without a NUL. A length of 10
    // holding "abc" and a NUL gives 3.
    int32_t length = sym->length > 0 ? static_cast<int32_t>(strnlen(sym->v.p, static_cast<size_t>(sym->length))) : 0;
    char escaped[251];
    // strconvert takes length 0 as "up to the NUL", so an empty value is passed as "" to keep it
    // from reading the symbol's storage.
    strconvert(length > 0 ? sym->v.p : "", escaped, sizeof escaped, STRCONV_HEX, length);
    // Measured after escaping, so the cut can fall inside an escape. 200 plain letters print as
    // the first 127 in quotes followed by ">".
    if (std::strlen(escaped) > 127)
      std::snprintf(buf, kSize, "\"%.127s\">", escaped);
    else
      std::snprintf(buf, kSize, "\"%s\"", escaped);
    return buf;
  }
  // Symbols with none of the flags below yield an empty text.
  buf[0] = '\0';
  if (sym->flags & (LONG | DOUBLE | POINTER)) _get_sval(sym, buf, 256, SVAL_NOWARN);
  return buf;
}

int get_curr_3gl_func_name(char* buf, size_t size) {
  if (size == 0) return -1;
  if (cpu.adres_base == nullptr || cpu.adres_sp <= cpu.adres_base) {
    std::snprintf(buf, size, "%s", " No Function ");
    return -1;
  }
  const FunctionEntry* fe = frame_function(cpu.adres_sp);
  // A frame whose function cannot be named still counts as a call: the name is empty and the
  // result is 0.
  std::snprintf(buf, size, "%s", fe != nullptr && fe->name != nullptr ? fe->name : "");
  return 0;
}

void get_curr_3gl_location(char* buf, size_t size) {
  const oip* o = kobj_current();
  if (size == 0 || o == nullptr) return;
  char function[256];
  // Outside a call (a process's start or end) no 3GL code runs.
  if (get_curr_3gl_func_name(function, sizeof function) != 0) return;
  const size_t used = std::strlen(buf);
  // Without room for at least one more character the text in buf stays as it is.
  if (used + 1 >= size) return;
  std::snprintf(buf + used, size - used, " (%s() in object %s)", function, o->name != nullptr ? o->name : "");
}

// ---- The loop's trace points ------------------------------------------------

void exec_trace_call_point(AdresEntry* frame, uint32_t function) {
  // All bits of the mask must be set, hence the comparison with the mask itself; DBG_FLOW alone
  // does not switch this on.
  if ((DEBUG_LEVEL & DBG_BUILD_STACK) != DBG_BUILD_STACK) return;
  frame->mtime = HAL_mtime();
  // Remembered so that exec_trace_entry, on reaching the same frame, keeps the time of the call
  // instead of stamping it anew.
  g_call_point = frame;
  const char* name = "";
  const oip* o = kobj_current();
  if (o != nullptr && function < static_cast<uint32_t>(o->nfun) && o->funtab[function].name != nullptr)
    name = o->funtab[function].name;
  kvs_mesg("%8d: Call Point for %s\n", static_cast<int>(frame->mtime), name);
}

void exec_trace_entry(const uint8_t* at, int phase, int timed) {
  AdresEntry* f = cpu.adres_sp;
  if (cpu.adres_base == nullptr || f <= cpu.adres_base) return;
  if (phase == 0) {
    if ((DEBUG_LEVEL & DBG_BUILD_STACK) != DBG_BUILD_STACK) return;
    const FunctionEntry* fe = nullptr;
    const oip* o = kobj_current();
    // The function's number is read from the instruction at `at`, 7 bytes in all. If it is out of
    // range, fe stays null and the dump looks the frame up itself.
    if (in_code(o, at, 7)) {
      const uint32_t n = exi::u16(at + 5);
      if (n < static_cast<uint32_t>(o->nfun)) fe = &o->funtab[n];
    }
    std::string text = "Build Stack";
    if (timed) {
      if (f != g_call_point) f->mtime = HAL_mtime();
      text = format("%8d: Build Stack", static_cast<int>(f->mtime));
    }
    // Stack slots are reused, so the mark is dropped here; a later call in the same slot would
    // otherwise pass for the one traced at its call point.
    g_call_point = nullptr;
    flowtrace_dump(1, trace_mode(), text.c_str(), fe);
    return;
  }
  if (timed && (DEBUG_LEVEL & DBG_STACK)) stacktrace_dump(-1, 0);
  if (!(DEBUG_LEVEL & DBG_FLOW)) return;
  std::string text = "Flow: -->> ";
  if (timed) {
    // exec_trace_return subtracts this time to get the call's duration, so timed returns depend on
    // a timed entry of the same frame.
    f->mtime = HAL_mtime();
    text = format("%8d: Flow: -->> ", static_cast<int>(f->mtime));
  }
  flowtrace_dump(1, trace_mode(), text.c_str(), nullptr);
}

void exec_trace_return(int phase, int timed, Symbol* result) {
  if (!(DEBUG_LEVEL & DBG_FLOW) || cpu.adres_base == nullptr) return;
  // Phase 0 must run while the frame is still on the stack: it needs the frame's entry time and
  // prints the frame. Entered at 1000 and left at 1025, it shows 25.
  if (phase == 0) {
    AdresEntry* f = cpu.adres_sp;
    if (f <= cpu.adres_base) return;
    const std::string text =
        timed ? format("%8d: Flow: <<-- ", static_cast<int>(HAL_mtime() - f->mtime)) : std::string("Flow: <<-- ");
    flowtrace_dump(1, trace_mode(), text.c_str(), nullptr);
    return;
  }
  // In the other phase the frame has already been popped, and its slot just above adres_sp is
  // still read. This must happen before another call overwrites the slot.
  const AdresEntry* popped = cpu.adres_sp + 1;
  if (popped->unused != 0 || tracelevel < 1 || result == nullptr) return;
  char value[300];
  print_sym_contents(result, nullptr, value);
  kvs_mesg(timed ? "        : Flow:3gl call returned: ( %s )\n" : "Flow:3gl call returned: ( %s )\n", value);
}

void exec_trace_builtin(int phase, uint32_t index, int argc, int used, SymSlot* first) {
  const char* name = "";
  const oip* o = kobj_current();
  if (o != nullptr && index < static_cast<uint32_t>(o->nbuiltins) && o->object != nullptr &&
      o->object->builtins[index] != nullptr)
    name = o->object->builtins[index];
  // The phase is passed on as `after`: 0 stores the start time, any other value prints the elapsed
  // time and the result.
  builtin_trace(argc, trace_mode(), phase, used, first, name);
}

void exec_trace_line(int32_t line, const char* pool, uint32_t offset) {
  if (tracelevel < 3) return;
  const char* text = "";
  // The text starts two bytes behind the offset and is used if that start lies before the end of
  // the string pool; otherwise the line number is printed alone.
  if (pool != nullptr && pool + offset + 2 < cpu.string_pool_end) text = pool + offset + 2;
  kvs_mesg("        : #%5.5d %s\n", static_cast<int>(line), text);
}

namespace {

// One escape of byte c in the radix of the mode's low bits.
int escape_in_radix(unsigned char c, int radix, char* out, size_t room) {
  // Any radix but 8 and 10 gives hexadecimal. The letter A becomes "\0101", "\65" or "\0x41".
  const char* format = radix == 8 ? "\\0%o" : radix == 10 ? "\\%d" : "\\0x%x";
  return std::snprintf(out, room, format, c);
}

}  // namespace

int strconvert(const char* text, char* buffer, int size, int mode, int length) {
  if (buffer == nullptr || size <= 0) return 0;
  const size_t n_in = text == nullptr ? 0 : length > 0 ? static_cast<size_t>(length) : std::strlen(text);
  const int radix = mode & 0x1F;
  // Output stops 12 bytes before the end: room for the longest escape.
  const size_t stop = size > 12 ? static_cast<size_t>(size) - 12 : 0;
  const size_t room = static_cast<size_t>(size);
  size_t n = 0;
  for (size_t i = 0; i < n_in && n < stop; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up go on to the normal rules below. STRCONV_ALL has no effect when this bit
    // is set too.
    if (mode & STRCONV_CONTROLS) {
      if (c < 0x20) {
        n += static_cast<size_t>(std::snprintf(buffer + n, room - n, "\\0x0%x", c));
        continue;
      }
    } else if (mode & STRCONV_ALL) {
      n += static_cast<size_t>(escape_in_radix(c, radix, buffer + n, room - n));
      continue;
    }
    // All four bytes must be within the input and the last three non-zero. A 0x9B that fails this
    // falls through and is escaped as a single byte.
    if (c == 0x9B && i + 3 < n_in && text[i + 1] != 0 && text[i + 2] != 0 && text[i + 3] != 0) {
      std::memcpy(buffer + n, text + i, 4);
      n += 4;
      // Skips the three copied bytes; the loop's own increment passes the 0x9B.
      i += 3;
      continue;
    }
    const char* named = nullptr;
    switch (c) {
      case '\b': named = "\\b"; break;
      case '\n': named = "\\n"; break;
      case '\v': named = "\\v"; break;
      case '\f': named = "\\f"; break;
      case '\r': named = "\\r"; break;
      case 0x1B: named = "\\e"; break;
      case '\\': named = "\\\\"; break;
      // A literal caret is escaped because a bare one introduces a control byte in this output.
      case '^': named = "\\^"; break;
      default: break;
    }
    if (named != nullptr) {
      std::memcpy(buffer + n, named, 2);
      n += 2;
    } else if ((c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0x8A) || c >= 0xA0) {
      buffer[n++] = static_cast<char>(c);
    } else if (c >= 0x20) {
      // Reached by 0x7F and by 0x8B to 0x9F, so 0x7F in radix 16 becomes "\0x7f".
      n += static_cast<size_t>(escape_in_radix(c, radix, buffer + n, room - n));
    } else {
      // Control bytes without a named escape: 0x01 becomes "^A", a tab "^I" and a zero byte "^@".
      buffer[n++] = '^';
      buffer[n++] = static_cast<char>(c + 64);
    }
  }
  if (n >= room) n = room - 1;
  buffer[n] = '\0';
  return static_cast<int>(n);
}
