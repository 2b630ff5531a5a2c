// The profiler's accounting: samples at every function entry and return,
// built-in and special wait of a profiled process, arcs per call site,
// recursion copies, the scheduler's switch hooks, the manual timers, closing
// a profile, and the built-ins exit, times.* and set.profprint.
#include "logic/mir/mir/prof/prof.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/prof/prof_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace prof {

Node* Table::add_node() {
  nodes.push_back(std::make_unique<Node>());
  return nodes.back().get();
}

Table* table_of(const proces_header* proc) {
  return proc != nullptr ? static_cast<Table*>(proc->profile) : nullptr;
}

}  // namespace prof

using namespace prof;

namespace {

constexpr int kNone = 5;
constexpr int kLong = 1;
constexpr int kSleeps = 4;

// One name serves all processes of the program: set.profprint in one process also changes what
// bi_exit starts for another. The 17 bytes hold 16 characters and the terminator.
char g_print_program[17] = "oxqstpprofprint";

// The table of a process, made on first use.
Table* table_for(proces_header* p) {
  if (p == nullptr) return nullptr;
  if (p->profile == nullptr) {
    auto* t = new Table;
    t->session = p->session_code;
    t->pid = p->pid;
    // The top node stands for code outside any counted call. It is never pushed, so an empty stack
    // means that current is top, and pop falls back to it as the parent.
    t->top = t->add_node();
    t->top->name = "top level " + t->session;
    t->top->kind = KIND_SPECIAL;
    t->current = t->top;
    // Arcs are linked and remembered by index and not by pointer, since growth past this reserve
    // moves them in memory.
    t->arcs.reserve(5000);
    p->profile = t;
  }
  return static_cast<Table*>(p->profile);
}

void free_table(proces_header* p) {
  // The table owns its nodes and object records, so they go with it. Deleting null does nothing,
  // so a process that was never profiled can come through here.
  delete static_cast<Table*>(p->profile);
  p->profile = nullptr;
}

int64_t ns_of(const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000000 + tv.tv_usec * 1000; }

Sample take_sample(proces_header* p) {
  Sample s;
  rusage ru{};
  timespec now{};
  // RUSAGE_THREAD counts the calling thread's CPU time alone, and the monotonic clock does not
  // jump when the date is set. If either call fails the sample stays invalid, and charge then adds
  // nothing for the intervals on both sides of it.
  if (getrusage(RUSAGE_THREAD, &ru) != 0 || clock_gettime(CLOCK_MONOTONIC, &now) != 0) return s;
  s.t.user = ns_of(ru.ru_utime);
  s.t.sys = ns_of(ru.ru_stime);
  s.t.real = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  s.memory = p->pool > 0 ? malloc_totals(p->pool) : 0;
  s.ticks = p->ticks_used - (p == cpu.proc ? cpu.slice : 0);
  s.invalid = false;
  return s;
}

// Adds what was used since the node's last sample; the sample becomes its last.
void charge(Node* n, const Sample& s, bool cpu_only = false) {
  // Both ends of the interval must be valid. A node whose last is still the default Sample, such
  // as the top node at the first event, is charged nothing and just gets its starting point.
  if (!s.invalid && !n->last.invalid) {
    n->cur_self.user += s.t.user - n->last.t.user;
    n->cur_self.sys += s.t.sys - n->last.t.sys;
    if (!cpu_only) n->cur_self.real += s.t.real - n->last.t.real;
    n->ticks += s.ticks - n->last.ticks;
    // Only the net change between two samples is seen: 500 bytes taken and 200 given back in
    // between count as 300 in alloc. A fall of 300 gives grown = -300, and subtracting that adds
    // 300 to freed.
    const int64_t grown = s.memory - n->last.memory;
    if (grown > 0)
      n->alloc += grown;
    else
      n->freed -= grown;
  }
  if (cpu_only && !s.invalid && !n->last.invalid) {
    const int64_t real = n->last.t.real;
    n->last = s;
    n->last.t.real = real;
  } else {
    n->last = s;
  }
}

uint64_t site_key(const Node* parent, const void* site, const std::string& label8) {
  // The hash leaves out the child, so arcs from one site to different functions land in one chain.
  // Different sites may share a key as well; find_arc compares the real fields, so a collision
  // only makes the chain longer.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(reinterpret_cast<uintptr_t>(parent));
  mix(reinterpret_cast<uintptr_t>(site));
  for (char c : label8) mix(static_cast<unsigned char>(c));
  return h;
}

// At debug level 4 and above the arc bookkeeping reports what does not
// match on the program's message output; the profile goes on.
constexpr int kArcTraceLevel = 4;

std::string depth_name(const Node* n) { return n->name.empty() ? (n->objname.empty() ? " no fun " : n->objname) : n->name; }

// The call site's offset in the running object's code (0 when it lies
// elsewhere).
int call_site_pc(const void* site) {
  const oip* o = kobj_current();
  const auto* at = static_cast<const uint8_t*>(site);
  if (o == nullptr || o->code == nullptr || at < o->code || at >= o->code + o->code_size) return 0;
  return static_cast<int>(at - o->code);
}

// The arc of a call site, added when new. An arc of the site's chain that
// leads to another node is a mismatch (one site calling more than one
// function: a dynamic call, or a deeper recursion copy).
int find_arc(Table* t, Node* parent, const void* site, Node* child, const std::string& label) {
  // Only eight characters take part in the key and the comparison, so the labels "      42 a" and
  // "      42 b" share one arc, which keeps the full label it was created with.
  const std::string label8 = label.substr(0, 8);
  const uint64_t key = site_key(parent, site, label8);
  auto it = t->first_arc.find(key);
  int last = -1;
  if (it != t->first_arc.end()) {
    for (int i = it->second; i >= 0; i = t->arcs[static_cast<size_t>(i)].next) {
      const Arc& a = t->arcs[static_cast<size_t>(i)];
      if (a.parent == parent && a.site == site && a.child == child && a.label.compare(0, 8, label8) == 0) return i;
      if (tracelevel >= kArcTraceLevel)
        kvs_mesg("Msr Arc for %50.50s at arc %5d for pc %5d in %20.20s count %5d\n", depth_name(child).c_str(), i,
                 call_site_pc(site), depth_name(parent).c_str(), static_cast<int>(a.count));
      last = i;
    }
  }
  Arc a;
  a.parent = parent;
  a.child = child;
  a.site = site;
  a.label = label;
  const int index = static_cast<int>(t->arcs.size());
  // The vector can move here, so an Arc reference held across find_arc may dangle; pop takes its
  // reference only after the call. Doubling needs a capacity above zero, which table_for's reserve
  // ensures.
  if (t->arcs.size() == t->arcs.capacity()) t->arcs.reserve(t->arcs.size() * 2);
  t->arcs.push_back(a);
  if (last >= 0)
    t->arcs[static_cast<size_t>(last)].next = index;
  else
    t->first_arc[key] = index;
  return index;
}

// Makes n current below the current node.
void push(Table* t, Node* n, int arc, const Sample& s, const AdresEntry* frame = nullptr) {
  // The caller is charged up to this moment before current moves on, and the same sample starts
  // the new node's time. Clearing cur_self and cur_desc relies on a node being on the stack once
  // at most, which node_for_call's copies and the running flag of the waits ensure.
  charge(t->current, s);
  t->stack.push_back({n, arc, frame});
  n->cur_self = Times{};
  n->cur_desc = Times{};
  n->last = s;
  t->current = n;
}

// Ends the top call: counts it, charges it, sums it into its parent.
void pop(Table* t, const Sample& s, const void* site, const std::string& label) {
  ActiveCall call = t->stack.back();
  t->stack.pop_back();
  Node* n = call.node;
  Node* parent = t->stack.empty() ? t->top : t->stack.back().node;
  ++n->count;
  charge(n, s);
  if (call.arc < 0) call.arc = find_arc(t, parent, site, n, label);
  Arc& a = t->arcs[static_cast<size_t>(call.arc)];
  if (tracelevel >= kArcTraceLevel && (a.parent != parent || a.child != n))
    kvs_mesg("sum_prof_parent: arc %s [depth %d] -> %s [depth %d]\n", depth_name(a.parent).c_str(),
             a.parent->depth + 1, depth_name(a.child).c_str(), a.child->depth + 1);
  ++a.count;
  // node_for_call raised active on the base node, whichever copy it handed out, so the count comes
  // down there: for a copy through base, for the base itself on the next line. Waits never raise
  // it, hence the test for above zero.
  if (n->base != nullptr) --n->base->active;
  if (n->depth == 0 && n->active > 0) --n->active;
  // The parent's clock restarts at this sample, so the time the callee used is not charged to it
  // as its own; it reaches the parent through cur_desc below.
  parent->last = s;
  t->current = parent;
  a.tot_self += n->cur_self;
  a.tot_desc += n->cur_desc;
  n->tot_self += n->cur_self;
  n->tot_desc += n->cur_desc;
  // For a callee with 3 ms of its own and 5 ms below it, the arc and node totals grow by 3 and 5,
  // and the parent's cur_desc by 8.
  parent->cur_desc += n->cur_self;
  parent->cur_desc += n->cur_desc;
}

ObjectNodes* nodes_of(Table* t, const oip* o) {
  const oic* object = o->object;
  auto it = t->by_object.find(object);
  if (it != t->by_object.end()) return it->second;
  auto on = std::make_unique<ObjectNodes>();
  on->name = o->name != nullptr ? o->name : "";
  on->object = t->add_node();
  on->object->name = on->name;
  on->object->kind = KIND_SPECIAL;
  on->functions.resize(static_cast<size_t>(o->nfun), nullptr);
  for (int32_t i = 0; i < o->nfun; ++i) {
    Node* n = t->add_node();
    const char* name = object != nullptr && object->function_names != nullptr ? object->function_names[i] : nullptr;
    if (name == nullptr) name = o->funtab[i].name;
    n->name = name != nullptr ? name : "";
    n->objname = on->name;
    n->kind = KIND_FUNCTION;
    on->functions[static_cast<size_t>(i)] = n;
  }
  ObjectNodes* raw = on.get();
  t->objects.push_back(std::move(on));
  t->by_object[object] = raw;
  return raw;
}

// The node for the next call of a function: itself, or its copy for the
// recursion depth reached.
Node* node_for_call(Table* t, Node* base) {
  // depth is the number of calls already open, taken before the increment. The first call gets the
  // base node, a call made while one is open gets copies[0], the next copies[1]. Copies are kept
  // and used again by later recursions.
  const int depth = base->active++;
  if (depth == 0) return base;
  while (static_cast<int>(base->copies.size()) < depth) {
    Node* c = t->add_node();
    c->name = base->name;
    c->objname = base->objname;
    c->kind = base->kind;
    c->base = base;
    c->depth = static_cast<int>(base->copies.size()) + 1;
    base->copies.push_back(c);
  }
  return base->copies[static_cast<size_t>(depth - 1)];
}

void hook_enter(oip* o, int32_t number, AdresEntry* frame) {
  proces_header* p = cpu.proc;
  Table* t = table_for(p);
  if (t == nullptr || t->closed || o == nullptr || number < 0 || number >= o->nfun) return;
  const Sample s = take_sample(p);
  ObjectNodes* on = nodes_of(t, o);
  Node* n = node_for_call(t, on->functions[static_cast<size_t>(number)]);
  // The parent is t->current, so the arc has to be found before push makes n current. The return
  // address serves as the call site, so calls from different places in one caller get separate
  // arcs.
  const int arc = find_arc(t, t->current, frame->ret, n, "");
  push(t, n, arc, s, frame);
  frame->profiled = 1;
}

// The end of a function's call: at its return, or when a jump to a retry
// point unwinds its frame. In the jump, the built-in that jumped (a
// database action) and any wait still open inside the frame never reach
// their own end: they end here, before the function's own call, so that
// what runs after the retry point is charged to its real callers.
void hook_leave(AdresEntry* frame) {
  frame->profiled = 0;
  proces_header* p = cpu.proc;
  Table* t = table_of(p);
  if (t == nullptr || t->closed) return;
  // The search runs from the innermost call outwards, and at ends as the entry's index plus one.
  // With three entries open and the frame at index 0, at is 1: the loop further down pops the two
  // inner calls and the last pop ends the function itself.
  size_t at = t->stack.size();
  while (at > 0 && t->stack[at - 1].frame != frame) --at;
  if (at == 0) return;  // not counted as open: nothing to end
  const Sample s = take_sample(p);
  while (t->stack.size() > at) {
    Node* inner = t->stack.back().node;
    // If running stayed set, sys_s_auto_on would take this wait as still open and refuse each
    // later start.
    if (inner->kind == KIND_SPECIAL) inner->running = false;
    // One sample serves all the calls ended here: the innermost is charged the time since its last
    // event, and pop sets its parent's last to the same sample, so nothing is counted twice.
    pop(t, s, nullptr, "");
  }
  pop(t, s, frame->ret, "");
}

// Switched out: the CPU times used so far go to the current node and every
// running timer; switched in: their last samples become now, so that what
// other processes used is not charged.
void hook_switch_out(proces_header* p) {
  Table* t = table_of(p);
  if (t == nullptr || t->closed) return;
  const Sample s = take_sample(p);
  // Callers further up the stack need nothing: they were charged when their callee was pushed, and
  // pop gives them a new last sample. Timers run across calls, so each running one is charged on
  // its own.
  charge(t->current, s);
  for (Node* n : t->timers)
    if (n != nullptr && n->running) charge(n, s);
}

void hook_switch_in(proces_header* p) {
  Table* t = table_of(p);
  if (t == nullptr || t->closed) return;
  const Sample s = take_sample(p);
  t->current->last = s;
  for (Node* n : t->timers)
    if (n != nullptr && n->running) n->last = s;
}

// The running built-in of the current object.
const char* running_builtin_name() {
  oip* o = kobj_current();
  if (o == nullptr || o->object == nullptr || o->object->builtins == nullptr) return nullptr;
  if (cpu.builtin_no < 0 || cpu.builtin_no >= o->nbuiltins) return nullptr;
  return o->object->builtins[cpu.builtin_no];
}

bool profiling(Table** t) {
  // The flag is tested first, so that table_for makes a table only for a process that runs
  // profiled. A closed profile gives false, and the built-in and wait hooks then do nothing.
  if (!(cpu.run_flags & PROFILED) || cpu.proc == nullptr) return false;
  *t = table_for(cpu.proc);
  return *t != nullptr && !(*t)->closed;
}

void flow_trace_close() {
  if (!(DEBUG_LEVEL & 0x2000000)) return;
  if (DEBUG_LEVEL & 0x4000) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The time is in milliseconds since midnight UTC: at most 86399999, which fits both the int
    // and the 8 columns.
    kvs_mesg("%8d: Flow:P<<-- ", static_cast<int>((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000));
  } else {
    kvs_mesg("Flow:P<<-- ");
  }
}

// Own user + system time, descending; ties by call count.
bool by_own_cpu(const Node* a, const Node* b) {
  const int64_t x = a->tot_self.user + a->tot_self.sys, y = b->tot_self.user + b->tot_self.sys;
  if (x != y) return x > y;
  return a->count > b->count;
}

void stop_timers(Table* t, proces_header* p) {
  const Sample s = take_sample(p);
  for (Node* n : t->timers) {
    if (n == nullptr || !n->running) continue;
    charge(n, s);
    ++n->count;
    n->running = false;
  }
}

// ---- Built-ins ------------------------------------------------------------

proces_header* process_arg(int argc, int k) {
  if (argc <= k) return cpu.proc;
  const int32_t pid = get_lval(vm_arg(k));
  if (pid == 0 || (cpu.proc != nullptr && pid == cpu.proc->pid)) return cpu.proc;
  return get_process(pid);
}

int ret_long(int32_t v) {
  ret_lval(v);
  return kLong;
}

int bi_times_on(int argc) {
  const int32_t slot = argc > 0 ? get_lval(vm_arg(0)) : -1;
  if (slot < 0 || slot >= TIMER_SLOTS || cpu.proc == nullptr) return kNone;
  char name[65] = "";
  if (argc > 1) _get_sval(vm_arg(1), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  Table* t = table_for(cpu.proc);
  // A reference to the slot, so that the node made below is stored in the table. A second times.on
  // for the slot finds that node, goes on adding to its cur_self and keeps the first label.
  Node*& n = t->timers[slot];
  if (n == nullptr) {
    n = t->add_node();
    char number[16];
    // bi_times_lines reads the slot back from this name with atoi, which skips the leading blanks,
    // so it must stay a number.
    std::snprintf(number, sizeof number, "%3d", static_cast<int>(slot));
    n->name = number;
    n->label = name;
    n->kind = KIND_SPECIAL;
  }
  n->running = true;
  n->last = take_sample(cpu.proc);
  return kNone;
}

int bi_times_off(int argc) {
  const int32_t slot = argc > 0 ? get_lval(vm_arg(0)) : -1;
  Table* t = table_of(cpu.proc);
  if (slot < 0 || slot >= TIMER_SLOTS || t == nullptr) return kNone;
  Node* n = t->timers[slot];
  if (n == nullptr || !n->running) return kNone;
  charge(n, take_sample(cpu.proc));
  ++n->count;
  n->running = false;
  return kNone;
}

int bi_times_close(int argc) {
  proces_header* p = process_arg(argc, 0);
  return ret_long(prof_close(p));
}

// The used timers in slot order.
std::vector<Node*> used_timers(Table* t) {
  std::vector<Node*> v;
  for (Node* n : t->timers)
    if (n != nullptr) v.push_back(n);
  return v;
}

int bi_times_total(int argc) {
  if (argc < 7) return ret_long(-1);
  const int32_t mode = get_lval(vm_arg(0));
  proces_header* p = process_arg(argc, 1);
  Table* t = table_of(p);
  if (p == nullptr || t == nullptr || (mode != 0 && !t->closed)) return ret_long(-1);
  Times sum;
  int32_t count = 0;
  // Mode 0 adds up the manual timers, running ones as far as they have been charged; another mode
  // gives the closed profile's totals and node count. Timers may overlap, so their sum can exceed
  // the time that passed.
  if (mode != 0) {
    sum = t->totals;
    count = static_cast<int32_t>(t->sorted.size());
  } else {
    for (Node* n : used_timers(t)) {
      sum += n->cur_self;
      ++count;
    }
  }
  put_sval(vm_arg(2), p->obj_name, -1);
  put_lval(vm_arg(3), count);
  put_dval(vm_arg(4), secs(sum.user));
  put_dval(vm_arg(5), secs(sum.sys));
  put_dval(vm_arg(6), secs(sum.real));
  return ret_long(0);
}

int bi_times_lines(int argc) {
  if (argc < 12) return ret_long(-1);
  const int32_t mode = get_lval(vm_arg(0));
  proces_header* p = process_arg(argc, 1);
  const int32_t line = get_lval(vm_arg(2));
  Table* t = table_of(p);
  if (t == nullptr || line < 1) return ret_long(-1);
  Node* n = nullptr;
  std::string name;
  char buf[128];
  Times times;
  if (mode != 0) {
    if (!t->closed || line > static_cast<int32_t>(t->sorted.size())) return ret_long(-1);
    n = t->sorted[static_cast<size_t>(line - 1)];
    name = n->objname.empty() ? n->name : n->objname + ":" + n->name;
    times = n->tot_self;
  } else {
    const std::vector<Node*> timers = used_timers(t);
    if (line > static_cast<int32_t>(timers.size())) return ret_long(-1);
    n = timers[static_cast<size_t>(line - 1)];
    const int slot = std::atoi(n->name.c_str());
    if (n->label.empty())
      std::snprintf(buf, sizeof buf, "%c%d", n->running ? '*' : ' ', slot);
    else
      std::snprintf(buf, sizeof buf, "%c%d (\"%s\")", n->running ? '*' : ' ', slot, n->label.c_str());
    name = buf;
    times = n->cur_self;
  }
  put_sval(vm_arg(3), name.c_str(), -1);
  put_lval(vm_arg(4), n->count);
  put_dval(vm_arg(5), secs(times.user));
  put_dval(vm_arg(6), secs(times.sys));
  put_dval(vm_arg(7), secs(times.real));
  put_lval(vm_arg(8), 0);
  put_lval(vm_arg(9), static_cast<int32_t>(n->ticks));
  put_lval(vm_arg(10), static_cast<int32_t>(n->alloc));
  put_lval(vm_arg(11), static_cast<int32_t>(n->freed));
  return ret_long(0);
}

int bi_set_profprint(int argc) {
  if (argc > 0) _get_sval(vm_arg(0), g_print_program, sizeof g_print_program, SVAL_STRIP | SVAL_NOWARN);
  return kNone;
}

int32_t setting_int(const char* resource, const char* env) {
  char value[64];
  if (al_getres_by_name(resource, value, sizeof value) == 1) return static_cast<int32_t>(std::atol(value));
  const char* e = std::getenv(env);
  return e != nullptr ? static_cast<int32_t>(std::atol(e)) : 0;
}

std::string setting_text(const char* resource, const char* env) {
  char value[1024];
  if (al_getres_by_name(resource, value, sizeof value) == 1) return value;
  const char* e = std::getenv(env);
  return e != nullptr ? e : "";
}

// The process's end without a report: the exit value, then termination.
int plain_exit(int argc) {
  // prof_builtins has an exit of its own, so the ordinary one is looked up by name in
  // proc_builtins and called directly.
  for (const ExecBuiltin& b : proc_builtins)
    if (std::strcmp(b.name, "exit") == 0) return b.handler(argc);
  return kNone;
}

bool skips_report(const proces_header* p, int32_t profile_all) {
  std::string object = p->obj_name;
  while (!object.empty() && object.back() == ' ') object.pop_back();
  // With profile_all 0 just oxqstpstdlib is skipped, with 1 it is reported but the objects listed
  // below are skipped, and with 2 or more both are.
  if (profile_all != 1 && object == "oxqstpstdlib") return true;
  if (profile_all >= 1) {
    static const char* const kSystemObjects[] = {"xqstpmsg",     "xqstpdisp",     "xqstppollmess", "xqdsk",
                                                 "xqstpcputime", "xqstpsplclose", "xqstpsplopen",  "xqstpoledae"};
    for (const char* s : kSystemObjects)
      if (object.find(s) != std::string::npos) return true;
  }
  return false;
}

int bi_exit(int argc) {
  proces_header* self = cpu.proc;
  Table* t = table_of(self);
  // Once report_done is set, a further exit of the same process goes straight to plain_exit, as
  // when exit runs again after the sleep at the end of this function.
  if (self == nullptr || !(cpu.run_flags & PROFILED) || (t != nullptr && t->report_done)) return plain_exit(argc);
  if (skips_report(self, setting_int("profile_all", "PROFILE_ALL"))) return plain_exit(argc);
  t = table_for(self);
  // prof_write_report returns -1 for a profile that is not closed, so closing comes first.
  // table_for is used above because a process may reach exit without having a table yet.
  prof_close(self);
  const std::string path = prof_report_path(self);
  t->report_done = true;
  // A report that cannot be opened is a run-time error that ends the
  // process, profile and all: nothing of it is touched afterwards.
  if (prof_write_report(self, path.c_str()) == -2) return kNone;
  const std::string client = setting_text("prof_client", "PROF_CLIENT");
  if (client.empty()) return plain_exit(argc);
  proces_header* printer = exec_process(g_print_program, PROC_RUNNING | PROC_NO_PROFILE);
  if (printer == nullptr) {
    mul_kvs_error("Cannot find 3GL profiler '%s'\n", g_print_program);
    return kNone;
  }
  const char* args[] = {path.c_str(), client.c_str(), nullptr};
  gen_arg_tbl_ptr(0, printer, args);
  proc_sleep_current(REPEAT);
  return kSleeps;
}

}  // namespace

void sys_b_auto_on() {
  Table* t;
  if (!profiling(&t)) return;
  const char* name = running_builtin_name();
  oip* o = kobj_current();
  if (name == nullptr || o == nullptr) return;
  ObjectNodes* on = nodes_of(t, o);
  Node*& n = on->builtins[name];
  if (n == nullptr) {
    n = t->add_node();
    n->name = name;
    n->objname = on->name;
    n->kind = KIND_BUILTIN;
  }
  push(t, node_for_call(t, n), -1, take_sample(cpu.proc));
}

void sys_b_auto_off(const char* format, ...) {
  Table* t;
  // When sys_b_auto_on pushed nothing, for want of a name, a function on top of the stack is left
  // open here.
  if (!profiling(&t) || t->stack.empty() || t->stack.back().node->kind != KIND_BUILTIN) return;
  char label[256] = "";
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(label, sizeof label, format, ap);
    va_end(ap);
  }
  pop(t, take_sample(cpu.proc), nullptr, label);
}

bool sys_s_auto_on(int index) {
  Table* t;
  if (index < 0 || index >= SPECIAL_NODES || !profiling(&t)) return false;
  Node*& n = t->special[index];
  if (n == nullptr) {
    n = t->add_node();
    n->kind = KIND_SPECIAL;
  }
  // A wait that is already open is not pushed a second time, so a slot has one node, no copies and
  // at most one stack entry.
  if (n->running) return false;
  n->running = true;
  push(t, n, -1, take_sample(cpu.proc));
  return true;
}

void sys_s_auto_off(int index, const char* name, const char* text, const char* text2) {
  Table* t;
  if (index < 0 || index >= SPECIAL_NODES || !profiling(&t)) return;
  Node* n = t->special[index];
  if (n == nullptr || !n->running || t->stack.empty() || t->stack.back().node != n) return;
  n->running = false;
  if (n->objname.empty() && name != nullptr) n->objname = name;
  char label[256];
  std::snprintf(label, sizeof label, "%-8.8s%s", text != nullptr ? text : "", text2 != nullptr ? text2 : "");
  pop(t, take_sample(cpu.proc), nullptr, label);
}

int prof_close(proces_header* p) {
  Table* t = table_of(p);
  if (p == nullptr || t == nullptr) return -1;
  if (!t->closed) {
    const Sample s = take_sample(p);
    while (!t->stack.empty()) {
      flow_trace_close();
      pop(t, s, nullptr, "");
    }
    // The frames still on the call stack are no longer counted.
    const CpuRegs& regs = p == cpu.proc ? cpu : p->regs;
    for (AdresEntry* f = regs.adres_base; f != nullptr && f <= regs.adres_sp; ++f) f->profiled = 0;
    charge(t->top, s);
    t->top->tot_self += t->top->cur_self;
    t->top->cur_self = Times{};
    t->sorted.clear();
    for (const auto& on : t->objects) {
      auto add = [t](Node* n) {
        t->sorted.push_back(n);
        for (Node* c : n->copies) t->sorted.push_back(c);
      };
      for (Node* n : on->functions) add(n);
      for (auto& [name, n] : on->builtins) add(n);
    }
    for (Node* n : t->special)
      if (n != nullptr) t->sorted.push_back(n);
    std::stable_sort(t->sorted.begin(), t->sorted.end(), by_own_cpu);
    // Own times do not overlap, so adding every sorted node's tot_self to the top node's counts
    // the whole run once. tot_desc is left out because that time is already some callee's
    // tot_self, and timers because they run alongside the calls.
    t->totals = t->top->tot_self;
    for (Node* n : t->sorted) t->totals += n->tot_self;
    t->closed = true;
  }
  // This stands outside the closed test, so a timer started after the profile was closed is still
  // stopped by a later call.
  stop_timers(t, p);
  return 0;
}

std::string prof_report_path(proces_header* p) {
  std::string dir = setting_text("prof_dir", "PROF_DIR");
  if (dir.empty()) {
    dir = get_kse_tmp();  // never the system's shared folder itself
  } else if (dir[0] != '/') {
    const char* home = std::getenv("HOME");
    dir = std::string(home != nullptr ? home : "") + "/" + dir;
  }
  std::string object = p->obj_name;
  while (!object.empty() && object.back() == ' ') object.pop_back();
  char name[256];
  std::snprintf(name, sizeof name, "/profile.%d.%s.%d.html", static_cast<int>(getpid()), object.c_str(),
                static_cast<int>(p->pid));
  return dir + name;
}

const ExecBuiltin prof_builtins_rows[] = {
    {"exit", bi_exit},           {"times.on", bi_times_on},       {"times.off", bi_times_off},
    {"times.close", bi_times_close}, {"times.total", bi_times_total}, {"times.lines", bi_times_lines},
    {"set.profprint", bi_set_profprint},
};
const ExecBuiltinTable prof_builtins = prof_builtins_rows;

void prof_register_builtins() { exec_register_table(prof_builtins); }

void prof_install(MirHooks* hooks) {
  hooks->prof_enter = hook_enter;
  hooks->prof_leave = hook_leave;
  hooks->prof_switch_out = hook_switch_out;
  hooks->prof_switch_in = hook_switch_in;
  proc_add_end_hook(free_table);
}
