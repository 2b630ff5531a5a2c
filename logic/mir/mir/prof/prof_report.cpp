// The profile report: the closed profile of a process as one HTML file with
// a summary, a query summary and, per sort order and merge mode, an object
// summary, a call graph and a flat profile, plus the manual timers. Tables
// are preformatted text written with fixed format strings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/prof/prof_int.h"
#include "logic/mir/mir/vm/vm_error.h"

using namespace prof;

namespace {

const char kStyle[] =
    "<STYLE TYPE=\"text/css\">\n"
    "A:link {color: blue; text-decoration: none}\n"
    "A:visited {color: blue; text-decoration: none}\n"
    "A:hover {color: blue; font-weight: bold; text-decoration: underline}\n"
    "</STYLE>";

// One report variant: sort 0 by user + system time, 1 by real time; merge 1
// combines the arcs between the same parent and child.
struct Variant {
  int sort;
  int merge;
};

int64_t sort_time(const Times& t, int sort) { return sort == 0 ? t.user + t.sys : t.real; }
int64_t other_time(const Times& t, int sort) { return sort == 0 ? t.real : t.user + t.sys; }
const char* sort_name(int sort) { return sort == 0 ? "utime + stime" : "rtime"; }
const char* merge_name(int merge) { return merge != 0 ? "merged" : "non merged"; }
// A total of 0 gives 0 per cent, so an empty profile does not divide by zero.
double perc(double value, double total) { return total == 0 ? 0 : value / total * 100; }

// A function that has recursed shows its depth from 1: the base node becomes "f [depth 1]" and its
// first copy, with depth 1, "f [depth 2]"; one that never recursed keeps its bare name. A nameless
// special node in a slot becomes, for example, "special id 0".
std::string node_name(const Node* n, int special_index = -1) {
  if (n->name.empty()) {
    if (n->kind == KIND_SPECIAL && special_index >= 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "special id %d", special_index);
      return buf;
    }
    if (n->kind == KIND_SPECIAL && !n->objname.empty()) return n->objname;
    return " no fun ";
  }
  if (n->depth > 0 || !n->copies.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " [depth %d]", n->depth + 1);
    return n->name + buf;
  }
  return n->name;
}

// Writes the report in one pass to a stream that it neither opens nor closes. The sections depend
// on each other through Node::index, which sort_nodes sets for the current variant, and through
// tags that one section opens and a later one closes, so the order of calls in write has to be
// kept.
class Writer {
 public:
  Writer(FILE* f, Table* t) : f_(f), t_(t) {}
  void write();

 private:
  void out(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f_, format, ap);
    va_end(ap);
  }
  std::string name_of(const Node* n) {
    // Special nodes do not hold their slot number, so the slots are searched for it.
    for (int i = 0; i < SPECIAL_NODES; ++i)
      if (t_->special[i] == n) return node_name(n, i);
    return node_name(n);
  }
  void head();
  void summary();
  void index(const std::vector<Variant>& variants);
  void sort_nodes(const Variant& v);
  void query_summary();
  void object_summary(const Variant& v);
  void call_graph(const Variant& v);
  void flat_row(const Variant& v, const Node* n, const Times& times, int index);
  void flat_profile(const Variant& v);
  // The arc sections of debug level 4 and above.
  void arc_line(int index, const Arc& a);
  void arcs_per_object();
  void walk(const Node* n, int level, std::vector<const Node*>* path);
  void walk_function_tree();
  void dump_all_arcs();
  // The nodes whose times differ from the sums of the arcs into them.
  void check_arcs();

  FILE* f_;
  Table* t_;
  std::vector<Node*> order_;  // the current variant's order
};

void Writer::head() {
  out("<HTML>\n<HEAD>%s\n<TITLE>\nCall Graph %s pid %d\n</TITLE></HEAD><BODY BGCOLOR=\"#DFDFDF\">", kStyle,
      t_->session.c_str(), static_cast<int>(t_->pid));
  out("<H2>Call Graph for session %s pid %d<BR></H2>\n", t_->session.c_str(), static_cast<int>(t_->pid));
  const char* host = std::getenv("KSE_HOSTNAME");
  if (host == nullptr || host[0] == '\0') host = getsyshostname();
  const time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  out("<pre>\n");
  out("hostname   : <B>%s</B>\n", host != nullptr ? host : "");
  out("user       : <B>%s</B>\n", "kelo");
  const char* set = log_get_process_set();
  out("ui user    : <B>%s</B>\n", set != nullptr ? set : "");
  const char* kse = get_kse();
  out("kse        : <B>%s</B>\n", kse != nullptr ? kse : "");
  const char* prog = log_get_progname();
  out("kshell     : <B>%s</B>\n", prog != nullptr ? prog : "");
  out("date/time  : <B>%04d %02d %02d %02d:%02d:%02d</B>\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
      lt.tm_hour, lt.tm_min, lt.tm_sec);
  out("</pre>\n");
}

void Writer::summary() {
  out("<H2>Summary:</H2>\n");
  out("<pre>cpu time   : <B>%7.3fs</B>\n", secs(t_->totals.user + t_->totals.sys));
  const Node* ui = t_->special[0];
  // The wait for user-interface events is part of totals.real, as special nodes are among the
  // sorted nodes, so it is shown beside the run time once it exceeds a millisecond.
  if (ui != nullptr && secs(ui->tot_self.real) > 0.001)
    out("run time   : <B>%7.3fs</B> (<I>including Kshell waiting for UI events</I> <B>%7.3fs</B>)\n",
        secs(t_->totals.real), secs(ui->tot_self.real));
  else
    out("run time   : <B>%7.3fs</B>\n", secs(t_->totals.real));
  out("</pre>");
}

void Writer::index(const std::vector<Variant>& variants) {
  out("<H3><A HREF=\"#query\"> Query Summary</a></H3>");
  for (const Variant& v : variants) {
    out("<DL>\n");
    out("<DT><H3>%s total sort %s</H3>\n", sort_name(v.sort), merge_name(v.merge));
    // The two numbers, sort and merge, must match the NAME anchors that object_summary, call_graph
    // and flat_profile write: object.0.1 for CPU time merged.
    out("<DD><A HREF=\"#object.%d.%d\"> Object Summary</a><BR>", v.sort, v.merge);
    out("<DD><A HREF=\"#profile.%d.%d\"> Call Graph</a><BR>", v.sort, v.merge);
    out("<DD><A HREF=\"#flatprofile.%d.%d\"> Flat Profile</a><BR>", v.sort, v.merge);
    out("</DL>\n");
  }
}

// Call-graph order: self + descendant time of the sort kind, descending;
// ties by call count. Every node gets its 1-based position.
void Writer::sort_nodes(const Variant& v) {
  order_ = t_->sorted;
  std::stable_sort(order_.begin(), order_.end(), [&v](const Node* a, const Node* b) {
    const int64_t x = sort_time(a->tot_self, v.sort) + sort_time(a->tot_desc, v.sort);
    const int64_t y = sort_time(b->tot_self, v.sort) + sort_time(b->tot_desc, v.sort);
    if (x != y) return x > y;
    return a->count > b->count;
  });
  // The index is stored in the shared nodes, so each variant overwrites the one before. Sections
  // that link by index must be written before the next sort_nodes call. The top node is not among
  // the sorted ones and keeps index 0.
  for (size_t i = 0; i < order_.size(); ++i) order_[i]->index = static_cast<int>(i) + 1;
}

// Built-in arcs whose label starts with an 8-digit query id, grouped by it;
// the phase comes from the built-in's name.
void Writer::query_summary() {
  out("<A NAME=\"#query\"> <H2>Query Summary</H2>");
  struct Query {
    Times time[3];  // fetch, execute, parse
    uint64_t count[3] = {};
    const Node* location = nullptr;
  };
  std::map<std::string, Query> queries;
  for (const Arc& a : t_->arcs) {
    if (a.child->kind != KIND_BUILTIN || a.label.size() < 8) continue;
    const std::string id = a.label.substr(0, 8);
    // Only blanks and digits, with at least one digit, count as a query id: "      42" passes,
    // "commit  " does not.
    if (id.find_first_not_of(" 0123456789") != std::string::npos || id.find_first_of("0123456789") == std::string::npos)
      continue;
    int phase = -1;
    if (a.child->name.find("fetch") != std::string::npos)
      phase = 0;
    else if (a.child->name.find("exec") != std::string::npos)
      phase = 1;
    else if (a.child->name.find("parse") != std::string::npos)
      phase = 2;
    if (phase < 0) continue;
    Query& q = queries[id];
    q.time[phase] += a.tot_self;
    q.time[phase] += a.tot_desc;
    q.count[phase] += static_cast<uint64_t>(a.count);
    // The first arc found gives the location; a query used from several callers shows just that
    // one.
    if (q.location == nullptr) q.location = a.parent;
  }
  if (queries.empty()) {
    out("<I>No queries found for session %s</I>", t_->session.c_str());
    return;
  }
  out("<TT>\n<pre>");
  out("%8.8s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s %s\n", "", "rtime", "", "", "", "count", "", "", "");
  out("%8.8s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s %s\n", "query id", "total", "fetch", "exec", "parse",
      "fetch", "exec", "parse", "location");
  out("<hr>");
  // The map goes through the ids as text. Right-aligned ids come out in numeric order, as a blank
  // sorts before a digit: "      42" before "     100".
  for (const auto& [id, q] : queries) {
    char link[128];
    std::snprintf(link, sizeof link, "<A HREF=\"#query id %8.8s\">%8.8s</a>", id.c_str(), id.c_str());
    char where[512] = "";
    // The link is fixed to variant 0.1 because write calls this once, right after sorting the
    // variant {0, 1}, while index still holds that order.
    if (q.location != nullptr)
      std::snprintf(where, sizeof where, "<A HREF=\"#0.1.%d\">%s</a>", q.location->index,
                    name_of(q.location).c_str());
    const double total = secs(q.time[0].real + q.time[1].real + q.time[2].real);
    out("%s  %7.3f  %7.3f  %7.3f  %7.3f  %7lu  %7lu  %7lu %s\n", link, total, secs(q.time[0].real),
        secs(q.time[1].real), secs(q.time[2].real), static_cast<unsigned long>(q.count[0]),
        static_cast<unsigned long>(q.count[1]), static_cast<unsigned long>(q.count[2]), where);
  }
  out("</pre></TT>");
}

void Writer::object_summary(const Variant& v) {
  out("<A NAME=\"object.%d.%d\"></a>", v.sort, v.merge);
  if (t_->objects.empty()) {
    out("<H4> no object summary </H4>\n");
    return;
  }
  // Numbers the variants 0 to 3, for example 3 for real time merged, so that the per-object
  // anchors of different variants do not collide.
  const int vid = v.sort * 2 + v.merge;
  const char* sname = v.sort == 0 ? "utime+stime" : "rtime";
  const char* oname = v.sort == 0 ? "rtime" : "utime+stime";
  struct Obj {
    const ObjectNodes* nodes;
    int64_t sort = 0, other = 0;
    std::vector<Node*> functions;
  };
  std::vector<Obj> objs;
  const double total = secs(sort_time(t_->totals, v.sort));
  for (const auto& on : t_->objects) {
    Obj o{on.get()};
    auto add = [&o, &v](Node* n) {
      if (n->count == 0) return;
      o.sort += sort_time(n->tot_self, v.sort);
      o.other += other_time(n->tot_self, v.sort);
      o.functions.push_back(n);
    };
    for (Node* n : on->functions) add(n);
    for (auto& [name, n] : on->builtins) add(n);
    std::stable_sort(o.functions.begin(), o.functions.end(), [&v](const Node* a, const Node* b) {
      const int64_t x = sort_time(a->tot_self, v.sort), y = sort_time(b->tot_self, v.sort);
      if (x != y) return x > y;
      return a->count > b->count;
    });
    objs.push_back(std::move(o));
  }
  std::stable_sort(objs.begin(), objs.end(), [](const Obj& a, const Obj& b) { return a.sort > b.sort; });
  out("<H2>%s per object </H2><BR>", sort_name(v.sort));
  out("<TT><pre>\n%-30.30s %-11.11s %-11.11s  %-7.7s  %-7.7s\n<hr>", "object", sname, oname, "perc", "perc_t");
  double cumulative = 0;
  for (const Obj& o : objs) {
    const double p = perc(secs(o.sort), total);
    cumulative += p;
    // An object gets a link under the same condition that gives it a function list further down;
    // the others are plain text.
    if (o.sort > 0)
      out("<A HREF=\"#%s.%d\">%-30.30s</A> <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", o.nodes->name.c_str(), vid,
          o.nodes->name.c_str(), secs(o.sort), secs(o.other), p, cumulative);
    else
      out("%-30.30s <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", o.nodes->name.c_str(), secs(o.sort), secs(o.other), p,
          cumulative);
  }
  for (const Obj& o : objs) {
    if (o.sort <= 0) continue;
    out("<hr><A NAME=\"#%s.%d\"></A>functions for object <B>%s</B>  total <B>%7.3f</B> (%s %7.3f) perc %7.1f\n",
        o.nodes->name.c_str(), vid, o.nodes->name.c_str(), secs(o.sort), oname, secs(o.other),
        perc(secs(o.sort), total));
    out("%-11.11s   %-11.11s %-7.7s    %-7.7s %5s %s\n<hr>", sname, oname, "perc", "perc_t", "count", "function");
    double within = 0;
    for (const Node* n : o.functions) {
      // o.sort is above 0 here, as the loop skipped the other objects. The share is that of the
      // object's time, not of the whole run.
      const double p = perc(secs(sort_time(n->tot_self, v.sort)), secs(o.sort));
      within += p;
      char link[512];
      std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s</A>", v.sort, v.merge, n->index, name_of(n).c_str());
      out("<B>%7.3f</B>     %7.3f    %7.1f    %7.1f %8d %s\n", secs(sort_time(n->tot_self, v.sort)),
          secs(other_time(n->tot_self, v.sort)), p, within, static_cast<int>(n->count), link);
      for (const Node* c : n->copies)
        out("%7.7s     %7.7s     %7.7s   %7.7s <I>%8d %s</I>\n", "", "", "", "", static_cast<int>(c->count),
            name_of(c).c_str());
      // The list ends with the function that takes the sum past 90 per cent: with shares of 60,
      // 25, 10 and 5 the sums are 60, 85 and 95, and the fourth is not printed.
      if (within > 90) break;
    }
  }
  out("</pre></TT>\n");
}

void Writer::call_graph(const Variant& v) {
  out("<A NAME=\"profile.%d.%d\"></a>", v.sort, v.merge);
  out("<H2>%s total sort %s</H2>\n", sort_name(v.sort), merge_name(v.merge));
  out("<TT>\n");
  // The pre and TT opened here are closed by flat_profile, so the two have to be called as a pair,
  // in this order.
  out("<pre>\n              <B>%-11.11s</B>      %-11.11s        called/total      parents\n"
      "index %5.5s   <B>self    desc</B>       self     desc    called+self   name          index\n"
      "                                                  called/total      children\n",
      v.sort == 0 ? "utime+stime" : "  rtime", v.sort == 0 ? "  rtime" : "utime+stime", "%time");
  const double total = secs(sort_time(t_->totals, v.sort));
  // The arcs of a node as lines: merged by the other end (and, for built-ins
  // and specials, by label), in the variant's order of that end.
  auto lines = [&](const Node* n, bool parents) {
    // The arcs are copied, so merging adds up in the copies and the table stays as it was for the
    // other variants.
    std::vector<Arc> result;
    for (const Arc& a : t_->arcs) {
      if ((parents ? a.child : a.parent) != n || a.count == 0) continue;
      // Calls from the top level get no parent line. A node called from there alone ends up with
      // an empty list, and the "top level session" line is printed instead.
      if (parents && a.parent == t_->top) continue;
      bool merged = false;
      if (v.merge != 0) {
        for (Arc& r : result) {
          // Functions merge on the two ends alone: two call sites with 3 and 4 calls become one
          // line with 7. Built-ins and waits must also agree in the label's first 8 characters, so
          // different queries stay apart. The merged line shows the first arc's label.
          if (r.parent == a.parent && r.child == a.child &&
              (a.child->kind == KIND_FUNCTION || r.label.compare(0, 8, a.label.substr(0, 8)) == 0)) {
            r.count += a.count;
            r.tot_self += a.tot_self;
            r.tot_desc += a.tot_desc;
            merged = true;
            break;
          }
        }
      }
      if (!merged) result.push_back(a);
    }
    std::stable_sort(result.begin(), result.end(), [parents](const Arc& a, const Arc& b) {
      return (parents ? a.parent : a.child)->index < (parents ? b.parent : b.child)->index;
    });
    return result;
  };
  auto arc_line = [&](const Arc& a, const Node* n, const Node* other) {
    char name[1024];
    std::snprintf(name, sizeof name,
                  "<A HREF=\"#%d.%d.%d\"><I>%-30s</I> [%d] </a><FONT COLOR=\"#008B00\"> <I> %s</I></FONT>", v.sort,
                  v.merge, other->index, name_of(other).c_str(), other->index, a.label.c_str());
    // The count reads calls over this arc out of all calls of the callee: 3/10 when 3 of a
    // function's 10 calls came this way. Therefore n must be the callee, which for child lines is
    // a.child and not the entry's node.
    out("%6.6s %5.5s <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu/%-6lu     %s\n", "", "",
        secs(sort_time(a.tot_self, v.sort)), secs(sort_time(a.tot_desc, v.sort)), secs(other_time(a.tot_self, v.sort)),
        secs(other_time(a.tot_desc, v.sort)), static_cast<unsigned long>(a.count),
        static_cast<unsigned long>(n->count), name);
  };
  for (const Node* n : order_) {
    if (n->count == 0) continue;
    out("<A NAME=\"%d.%d.%d\"></a><hr>\n", v.sort, v.merge, n->index);
    const std::vector<Arc> parents = lines(n, true);
    if (parents.empty()) out("%68stop level session %s\n", "", t_->session.c_str());
    for (const Arc& a : parents) arc_line(a, n, a.parent);
    char index[16], name[512];
    std::snprintf(index, sizeof index, "[%d]", n->index);
    // The entry's anchor is the one above: a second NAME of the same value
    // would make the document invalid, so the node's own name links to it.
    std::snprintf(name, sizeof name, "<A HREF=\"#%d.%d.%d\"><B>%s</B> [%d]</a>", v.sort, v.merge, n->index,
                  name_of(n).c_str(), n->index);
    // The percentage covers own and descendant time, so those of a caller and its callee overlap
    // and the column does not add up to 100.
    out("%-6.6s %5.1f <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu %6.6s %s\n", index,
        perc(secs(sort_time(n->tot_self, v.sort) + sort_time(n->tot_desc, v.sort)), total),
        secs(sort_time(n->tot_self, v.sort)), secs(sort_time(n->tot_desc, v.sort)),
        secs(other_time(n->tot_self, v.sort)), secs(other_time(n->tot_desc, v.sort)),
        static_cast<unsigned long>(n->count), "", name);
    for (const Arc& a : lines(n, false)) arc_line(a, a.child, a.child);
  }
}

void Writer::flat_row(const Variant& v, const Node* n, const Times& t, int index) {
  const Times& tot = t_->totals;
  // A count of 0, as for a timer that was started but not yet stopped, is taken as 1 so that the
  // averages do not divide by zero.
  const double calls = n->count > 0 ? n->count : 1;
  char name[512];
  std::snprintf(name, sizeof name, "<A HREF=\"#%d.%d.%d\">%s [%d]</a>", v.sort, v.merge, index, name_of(n).c_str(),
                index);
  const double u = secs(t.user), s = secs(t.sys), r = secs(t.real);
  // Both formats take the same 13 numbers and the name in the same order and differ in which
  // columns are bold. %7.0d prints blanks for a value of 0, so those columns stay empty.
  const char* format = v.sort == 0
                           ? "%8d <B>%7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f</B>  %7.3f %7.3f %7.3f %7.0d %7.0d %9.0d %s\n"
                           : "%8d %7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f  <B>%7.3f %7.3f %7.3f</B> %7.0d %7.0d %9.0d %s\n";
  out(format, static_cast<int>(n->count), u, u / calls, perc(u, secs(tot.user)), s, s / calls, perc(s, secs(tot.sys)),
      r, r / calls, perc(r, secs(tot.real)), static_cast<int>(n->alloc), static_cast<int>(n->freed),
      static_cast<int>(n->ticks), name);
}

void Writer::flat_profile(const Variant& v) {
  out("\n\n");
  out("<A NAME=\"flatprofile.%d.%d\"></a>", v.sort, v.merge);
  out("DUMP Flat Profile\n\n");
  out("Totals: utime %7.3f stime %7.3f rtime %7.3f\n", secs(t_->totals.user), secs(t_->totals.sys),
      secs(t_->totals.real));
  // 13 labels over the 13 values of flat_row; each percentage's "%" stands
  // over the end of its value.
  const char* header = "%8s %7s %7s %5s %%  %7s %7s %5s %%  %7s %7s %5s %% %7s %7s %9s function\n";
  out(header, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free",
      "ticks");
  std::vector<Node*> flat;
  // Built-ins and special waits are left out; recursion copies are among the sorted nodes with
  // their base's kind and get rows of their own.
  for (Node* n : t_->sorted)
    if (n->kind == KIND_FUNCTION && n->count > 0) flat.push_back(n);
  std::stable_sort(flat.begin(), flat.end(), [&v](const Node* a, const Node* b) {
    const int64_t x = sort_time(a->tot_self, v.sort), y = sort_time(b->tot_self, v.sort);
    if (x != y) return x > y;
    return a->count > b->count;
  });
  // n->index still holds this variant's call-graph position, so the link leads to the entry there
  // although the rows are in a different order.
  for (const Node* n : flat) flat_row(v, n, n->tot_self, n->index);
  out("\nDUMP TMS Profile\n\n");
  out(header, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free",
      "ticks");
  // Timers never go through pop, so their time is in cur_self and tot_self stays zero. The slot
  // number takes the place of the index.
  for (int slot = 0; slot < TIMER_SLOTS; ++slot)
    if (const Node* n = t_->timers[slot]) flat_row(v, n, n->cur_self, slot);
  out("</pre></TT>\n");
}

// ---- Arc sections (debug level 4 and above) ------------------------------------

constexpr int kArcDumpLevel = 4;

void Writer::arc_line(int index, const Arc& a) {
  // The index is the arc's position in the table, the same number that find_arc's trace messages
  // give. Times are user plus system; real time is not shown.
  out("arc %5d %-30.30s -> %-30.30s count %6d self %7.3f desc %7.3f %s\n", index, name_of(a.parent).c_str(),
      name_of(a.child).c_str(), static_cast<int>(a.count), secs(a.tot_self.user + a.tot_self.sys),
      secs(a.tot_desc.user + a.tot_desc.sys), a.label.c_str());
}

// The arcs into each object's functions, object by object.
void Writer::arcs_per_object() {
  out("<pre>Profile ARC's for process %s\n", t_->session.c_str());
  for (const auto& on : t_->objects) {
    out("object %s\n", on->name.c_str());
    for (size_t i = 0; i < t_->arcs.size(); ++i) {
      const Arc& a = t_->arcs[i];
      if (a.child != nullptr && a.child->kind == KIND_FUNCTION && a.child->objname == on->name)
        arc_line(static_cast<int>(i), a);
    }
  }
  out("</pre>\n");
}

// The calls below a node, one level of indentation per call level; a node
// already on the path is shown but not entered again.
void Writer::walk(const Node* n, int level, std::vector<const Node*>* path) {
  // path holds the nodes from the top down to the caller. Without the check two functions that
  // call each other, A to B to A, would recurse without end. Recursion copies are separate nodes
  // and are therefore entered.
  const bool repeated = std::find(path->begin(), path->end(), n) != path->end();
  out("%*s%s [%d calls]%s\n", level * 2, "", name_of(n).c_str(), static_cast<int>(n->count), repeated ? " ..." : "");
  if (repeated) return;
  path->push_back(n);
  // Each arc is followed, so a function called from two sites in n is shown twice, with its total
  // call count each time and not the arc's.
  for (const Arc& a : t_->arcs)
    if (a.parent == n && a.child != nullptr) walk(a.child, level + 1, path);
  path->pop_back();
}

void Writer::walk_function_tree() {
  out("<H1>\nWalk function tree\n</H1>\n>");
  out("<pre>\n");
  std::vector<const Node*> path;
  walk(t_->top, 0, &path);
  out("</pre>\n");
}

void Writer::dump_all_arcs() {
  out("<H1>\nDump of all arcs\n</H1>\n<pre>");
  for (size_t i = 0; i < t_->arcs.size(); ++i) arc_line(static_cast<int>(i), t_->arcs[i]);
  out("</pre>\n");
}

void Writer::check_arcs() {
  struct Sums {
    Times self, desc;
  };
  std::map<const Node*, Sums> into;
  // pop adds the same own and descendant times to the arc as to the node, which is what makes a
  // node's totals comparable with the sums over its incoming arcs.
  for (const Arc& a : t_->arcs) {
    if (a.child == nullptr) continue;
    Sums& s = into[a.child];
    s.self += a.tot_self;
    s.desc += a.tot_desc;
  }
  bool any = false;
  for (const Node* n : t_->sorted) {
    auto it = into.find(n);
    if (it == into.end()) continue;
    const Sums& arcs = it->second;
    const struct {
      const char* sum;
      const char* kind;
      int64_t node, arc;
    } rows[] = {{"curr", "utime", n->tot_self.user, arcs.self.user}, {"curr", "stime", n->tot_self.sys, arcs.self.sys},
                {"curr", "rtime", n->tot_self.real, arcs.self.real}, {"desc_p", "utime", n->tot_desc.user, arcs.desc.user},
                {"desc_p", "stime", n->tot_desc.sys, arcs.desc.sys}, {"desc_p", "rtime", n->tot_desc.real, arcs.desc.real}};
    bool named = false;
    for (const auto& r : rows) {
      // The comparison is exact, in nanoseconds, while the line prints three decimals of a second:
      // 1000200 against 1000100 is reported although both show as 0.001.
      if (r.node == r.arc) continue;
      // The heading and its pre are written at the first difference and closed below under the
      // same flag, so a profile whose sums match adds nothing to the report.
      if (!any) out("<H1> SOMETHING ROTTEN IN MY KINGDOM? </H1><pre>");
      any = true;
      if (!named) out("PROF function %s\n", name_of(n).c_str());
      named = true;
      out("%-6s prof %s %7.3f vs arc %7.3f\n", r.sum, r.kind, secs(r.node), secs(r.arc));
    }
  }
  if (any) out("</pre>\n");
}

void Writer::write() {
  std::vector<Variant> variants = {{0, 1}};
  // The variables count as set whatever their value, even when empty. With both, the order is CPU
  // merged, real merged, CPU non merged, real non merged. {0, 1} must stay first, as query_summary
  // links to it.
  const bool rtime = std::getenv("PROF_RTIME") != nullptr;
  const bool non_merged = std::getenv("PROF_NON_MERGED") != nullptr;
  if (rtime) variants.push_back({1, 1});
  if (non_merged) variants.push_back({0, 0});
  if (rtime && non_merged) variants.push_back({1, 0});
  head();
  const bool arcs = tracelevel >= kArcDumpLevel;
  if (arcs) arcs_per_object();
  summary();
  index(variants);
  // These sections print names and table positions, not Node::index, so they may come before the
  // first sort_nodes.
  if (arcs) {
    walk_function_tree();
    dump_all_arcs();
  }
  check_arcs();
  bool first = true;
  for (const Variant& v : variants) {
    sort_nodes(v);
    if (first) query_summary();
    first = false;
    object_summary(v);
    call_graph(v);
    flat_profile(v);
  }
  out("</BODY>\n</HTML>\n");
}

}  // namespace

int prof_write_report(proces_header* p, const char* path) {
  Table* t = table_of(p);
  if (t == nullptr || !t->closed) return -1;
  // The report's name can be foreseen and its folder may be shared: the
  // file is made owner-only, or must already be our own.
  const int fd = al_open_private_file(path, O_WRONLY | O_TRUNC);
  // Once fdopen succeeds the stream owns fd and fclose closes it; if fdopen fails, fd is still
  // open and is closed below.
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    mul_kvs_error("Cannot open file '%s' for profile\n", path);
    return -2;
  }
  Writer(f, t).write();
  // ferror has to be read before fclose, after which the stream is gone. fclose comes first in the
  // condition, so it runs either way, and its result counts because buffered text may be written
  // only then.
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) return -1;
  return 0;
}
