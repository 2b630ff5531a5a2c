// Private records of the profiler: time samples and triples, nodes, arcs
// and the per-process table, shared by the hooks and the report writer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/mir/mir/vm/vm_process.h"

struct AdresEntry;
struct oic;

namespace prof {

// User, system and real time in nanoseconds.
struct Times {
  int64_t user = 0, sys = 0, real = 0;
  Times& operator+=(const Times& o) {
    user += o.user;
    sys += o.sys;
    real += o.real;
    return *this;
  }
};
inline double secs(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// A sample taken at every event; an invalid one (a failed clock read)
// charges nothing.
struct Sample {
  Times t;
  int64_t memory = 0;  // bytes in use in the process's pool
  int64_t ticks = 0;   // ticks consumed
  bool invalid = true;
};

enum Kind : int { KIND_FUNCTION = 0, KIND_BUILTIN = 1, KIND_SPECIAL = 2 };

struct Node {
  int32_t count = 0;  // completed calls
  Times tot_self, tot_desc, cur_self, cur_desc;
  Sample last;
  int64_t alloc = 0, freed = 0, ticks = 0;
  std::string name;     // function, built-in or special name
  std::string objname;  // its object's name
  std::string label;    // a timer's given name
  int kind = KIND_FUNCTION;
  bool running = false;  // timers
  int depth = 0;         // 0 the node itself, n >= 1 its copy for recursion depth n + 1
  int active = 0;        // calls of the function running now (base node)
  Node* base = nullptr;  // the node a copy belongs to
  std::vector<Node*> copies;
  int index = 0;  // position in the report's current sort (1-based)
};

// One per (caller, call site, callee) or, for built-ins and specials, per
// (caller, first 8 characters of the label).
struct Arc {
  Node* parent = nullptr;
  Node* child = nullptr;
  const void* site = nullptr;
  int32_t count = 0;
  Times tot_self, tot_desc;
  std::string label;
  int next = -1;  // next arc of the same call site
};

// The nodes of one object in a process.
struct ObjectNodes {
  std::string name;
  Node* object = nullptr;
  std::vector<Node*> functions;
  std::map<std::string, Node*> builtins;
};

struct ActiveCall {
  Node* node;
  int arc;  // -1 until chosen (built-ins and specials choose it at the end)
  // The call frame of an application function's call (null for built-ins
  // and specials): its end ends every call made inside it that is still
  // open, as after a jump to a retry point.
  const AdresEntry* frame = nullptr;
};

constexpr int TIMER_SLOTS = 200;
constexpr int SPECIAL_NODES = 5;

struct Table {
  std::vector<ActiveCall> stack;
  Node* current = nullptr;
  Node* top = nullptr;
  Node* timers[TIMER_SLOTS] = {};
  Node* special[SPECIAL_NODES] = {};
  std::vector<Arc> arcs;
  std::unordered_map<uint64_t, int> first_arc;  // call site key -> first arc of its chain
  std::deque<std::unique_ptr<Node>> nodes;      // owner of every node
  std::vector<std::unique_ptr<ObjectNodes>> objects;
  std::map<const oic*, ObjectNodes*> by_object;
  std::vector<Node*> sorted;  // the closed profile's nodes
  Times totals;
  bool closed = false;
  bool report_done = false;
  std::string session;
  int32_t pid = 0;

  Node* add_node();
};

Table* table_of(const proces_header* proc);

}  // namespace prof
