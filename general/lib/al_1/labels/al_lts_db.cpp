// The label search in xqadv140: the exact search of most labels, the up to
// four ranged phases of context codes 1 and 10, the choice of a row by the
// request's VRC path, and the placing of the text found.
#include "general/lib/al_1/labels/al_lts_db.h"

#include <cstring>
#include <string>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_int.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/al_sql.h"

namespace {

// Names no height or length, so one execution returns the label in all its sizes; the size is
// checked after a row has been chosen.
const char kExact[] =
    "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, cust:cust, "
    "xqadv140.desc:desc, expi:expi from xqadv140 where xqadv140._index4 = {:clan, :cpac, :cont, :clab} ";
// The order by the index keeps rows of equal height and length next to each other. read_group
// relies on this, as it ends a group where the size changes.
const char kRanged[] =
    "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, cust:cust, "
    "xqadv140.desc:desc, expi:expi from xqadv140 where xqadv140._index4 inrange {:clan, :cpac, :cont, :clab, :minh, "
    ":minl} and {:clan, :cpac, :cont, :clab, :maxh, :maxl} order by xqadv140._index4 desc";

// The two limits are the upper bounds of the phases that look beyond the requested size, and the
// starting values a first find is compared with.
constexpr int kMaxLength = 70;  // the longest label
constexpr int kMaxHeight = 3;   // the highest label
constexpr int kTextSize = 2048;
constexpr int LABELCODE_BUFFER = 32;  // label code where-variable

// Receives every fetched row. The code fields have fixed widths without a terminator and must be
// compared by length; only the text has a spare byte for one.
struct Row {
  char language[1], package[2], code[32], version[4], release[2], customer[4];
  int32_t context, height, length, expiry;
  char text[kTextSize + 1];
};

// One static instance serves the three statements, which share its row and where-variables. A
// fetch on any of them overwrites the row, so a statement has to be finished before another is
// read.
struct Search {
  void* exact = nullptr;
  void* ranged[2] = {nullptr, nullptr};
  bool ready = false;
  // Where-variables.
  char language[2], package[3], code[LABELCODE_BUFFER];
  int32_t context, min_height, min_length, max_height, max_length;
  AlSqlWhere where[8];
  Row row;
  AlSqlValue values[11];
} search;

// The order of the entries must match kItems, as prepare pairs the two by index. The text is bound
// one byte short of its buffer, so the zero set by fetch ends even a full text.
void bind_values(Row& r, AlSqlValue* v) {
  v[0] = {r.language, 1, AL_SQL_TEXT, 1};
  v[1] = {r.package, 1, AL_SQL_TEXT, 2};
  v[2] = {&r.context, 1, AL_SQL_LONG, 4};
  v[3] = {r.code, 1, AL_SQL_TEXT, sizeof r.code};
  v[4] = {&r.height, 1, AL_SQL_LONG, 4};
  v[5] = {&r.length, 1, AL_SQL_LONG, 4};
  v[6] = {r.version, 1, AL_SQL_TEXT, 4};
  v[7] = {r.release, 1, AL_SQL_TEXT, 2};
  v[8] = {r.customer, 1, AL_SQL_TEXT, 4};
  v[9] = {r.text, 1, AL_SQL_TEXT, kTextSize};
  v[10] = {&r.expiry, 1, AL_SQL_LONG, 4};
}

const char* const kItems[11] = {"clan", "cpac", "cont", "clab", "lhgt", "leng",
                                "vers", "rele", "cust", "desc", "expi"};

// Stores the statement only when all items are bound; after a failure it is closed and *out keeps
// its old value, so a later call can try again.
bool prepare(const char* text, void** out) {
  void* s = al_sql_parse(text);
  if (!s) return false;
  bool ok = true;
  for (int i = 0; i < 11; ++i) ok = ok && al_sql_sel_bind_void(s, kItems[i], &search.values[i]) == 0;
  if (!ok) {
    al_sql_close(s);
    return false;
  }
  *out = s;
  return true;
}

// The engine takes a where-variable's value when it is bound: every
// execution binds them all.
bool bind_where(void* s, bool ranged, int code_width) {
  const AlSqlWhere* w = search.where;
  bool ok = al_sql_wh_bind(s, "clan", AL_SQL_TEXT, 1, &w[0]) == 0 && al_sql_wh_bind(s, "cpac", AL_SQL_TEXT, 2, &w[1]) == 0 &&
            al_sql_wh_bind(s, "cont", AL_SQL_LONG, 4, &w[2]) == 0 &&
            al_sql_wh_bind(s, "clab", AL_SQL_TEXT, code_width, &w[3]) == 0;
  if (ranged) {
    // The order follows where[4] to where[7] as al_lts_db_initialize sets them: both minima first,
    // then both maxima.
    const char* names[] = {"minh", "minl", "maxh", "maxl"};
    for (int i = 0; i < 4; ++i) ok = ok && al_sql_wh_bind(s, names[i], AL_SQL_LONG, 4, &w[4 + i]) == 0;
  }
  return ok;
}

// The position of a VRC in the path (0 first), or -1 when it is not on it.
int path_position(const VrcPathNode* path, const Row& r) {
  int k = 0;
  for (const VrcPathNode* n = path; n; n = n->next, ++k)
    if (memcmp(n->version, r.version, 4) == 0 && memcmp(n->release, r.release, 2) == 0 &&
        memcmp(n->customer, r.customer, 4) == 0)
      return k;
  return -1;
}

// "%%" is a percent sign, any other "%" a line feed; trailing spaces go.
std::string convert(const char* text) {
  // "a%b%%c  " becomes "a", a line feed, "b%c". A single "%" at the very end is a line feed too,
  // because the character after it is the terminator.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') {
      out += *p;
    } else if (p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += '\n';
    }
  }
  // For a text of nothing but spaces the search gives npos, and npos + 1 is 0, so the whole text
  // is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

struct Group {
  int32_t height = 0, length = 0;
  // Stays false when no row of the group is on the path or the chosen row's expiry is not 2; text
  // and weight are then unset.
  bool counts = false;
  int32_t weight = 0;
  std::string text;
};

struct Best {
  bool found = false;
  int32_t height = 0, length = 0, weight = 0;
  std::string text;
};

// Fetches one row into the row buffer; false at the end.
bool fetch(void* s) {
  Row& r = search.row;
  // Clears what the previous row left, so that a shorter text or code does not keep its tail.
  memset(r.text, 0, sizeof r.text);
  memset(r.version, ' ', 4);
  memset(r.release, ' ', 2);
  memset(r.customer, ' ', 4);
  return al_sql_fetch(s) == 0;
}

// Reads one group from the current row on (with `whole`, every row that
// follows): the row of the earliest VRC of the path wins; a row of the
// first VRC ends the group's reading. *more tells whether a row after the
// group was fetched.
Group read_group(void* s, const VrcPathNode* path, bool whole, bool* more) {
  Row& r = search.row;
  Group g;
  // Copied because the fetches below overwrite the row they are compared with.
  const int32_t height = r.height, length = r.length;
  g.height = height;
  g.length = length;
  int best = -1;
  int32_t expiry = 0;
  std::string text;
  for (;;) {
    int k = path_position(path, r);
    if (k >= 0 && (best < 0 || k < best)) {
      best = k;
      expiry = r.expiry;
      text = r.text;
      // Matters with `whole`, where rows of different sizes compete and the size must be that of
      // the winning row.
      g.height = r.height;
      g.length = r.length;
    }
    *more = fetch(s);
    // Position 0 cannot be beaten, so reading stops there, possibly with rows of the same size
    // still to come; ranged_phase skips those.
    if (!*more || best == 0 || (!whole && (r.height != height || r.length != length))) break;
  }
  // Expiry is tested after the choice, not during it: if the row at position 0 has another expiry,
  // a row at position 2 with expiry 2 does not take its place and the group does not count.
  if (best >= 0 && expiry == 2) {
    g.counts = true;
    g.text = convert(text.c_str());
    g.weight = ComputeLabelWeight(g.text.c_str(), g.height, g.length);
  }
  return g;
}

void take(Best& best, const Group& g) {
  best.found = true;
  best.height = g.height;
  best.length = g.length;
  best.weight = g.weight;
  best.text = g.text;
}

// Sets the bounds before binding, since binding takes their values. The exact search passes zeros,
// which are never bound.
bool run(void* s, bool ranged, int code_width, int32_t min_h, int32_t max_h, int32_t min_l, int32_t max_l) {
  search.min_height = min_h;
  search.max_height = max_h;
  search.min_length = min_l;
  search.max_length = max_l;
  return bind_where(s, ranged, code_width) && al_sql_exec(s) == 0;
}

// One ranged phase (1 to 4).
void ranged_phase(int phase, int code_width, int32_t h, int32_t w, const VrcPathNode* path, Best& best) {
  void* s = search.ranged[phase == 1 ? 0 : 1];
  // For a request of height 1 and length 20 the bounds are heights 1 to 1 and lengths 1 to 20 in
  // phase 1, lengths 21 to 70 in phase 2, heights 2 to 3 in phase 3, and both extensions in phase
  // 4.
  int32_t min_h = 1, max_h = h, min_l = 1, max_l = w;
  if (phase == 2 || phase == 4) min_l = w + 1, max_l = kMaxLength;
  if (phase == 3 || phase == 4) min_h = h + 1, max_h = kMaxHeight;
  if (phase == 2 || phase == 4) best.length = kMaxLength;
  if (phase == 3 || phase == 4) best.height = kMaxHeight;
  if (!run(s, true, code_width, min_h, max_h, min_l, max_l)) {
    al_sql_break(s);
    return;
  }
  // Refers to the shared row: after read_group it already shows the first row behind the part that
  // was read.
  const Row& r = search.row;
  bool more = fetch(s);
  while (more) {
    Group g = read_group(s, path, false, &more);
    if (g.counts) {
      bool accept = false;
      switch (phase) {
        // Phase 1 wants the heaviest label. Phase 2 prefers the shorter one and phase 3 the lower
        // one, with the weight deciding between equals; phase 4 takes the first that counts.
        case 1: accept = g.weight > best.weight; break;
        case 2: accept = g.length < best.length || g.weight >= best.weight; break;
        case 3: accept = g.height < best.height || g.weight >= best.weight; break;
        default: accept = true; break;
      }
      if (accept) take(best, g);
    }
    bool stop = false;
    while (more) {
      bool stop_rule = (phase == 2 && r.height == kMaxHeight && best.length < r.length) ||
                       (phase == 3 && best.height < r.height) || (phase == 4 && best.found);
      if (stop_rule) {
        stop = true;
        break;
      }
      // Passes over leftovers of the group just read and, in phase 2, rows longer than the best so
      // far: with a best length of 25, a row of length 40 is not even read as a group.
      bool skip = (r.height == g.height && r.length == g.length) || (phase == 2 && best.length < r.length);
      if (!skip) break;
      more = fetch(s);
    }
    if (stop) break;
  }
  al_sql_break(s);
}

void place(const LtsDbLabel* label, const Best& best) {
  const LabelRequest& q = *label->request;
  const int32_t i = label->label;
  char* out = lts_output(&q, i);
  // Label flags of 0x10 give 2 after mask and shift, which selects the second line.
  const int line_mode = (q.label_flags[i] & LTS_LINE_MODE) >> LTS_LINE_SHIFT;
  const int32_t n = static_cast<int32_t>(best.text.size());
  if (line_mode != 0) {
    q.output_heights[i] = 1;
    SelectLineFromLabel(best.text.c_str(), n, line_mode, out, q.output_width, best.height, &q.output_lengths[i]);
  } else {
    const int32_t take = n < q.output_width ? n : q.output_width;
    memcpy(out, best.text.data(), static_cast<size_t>(take));
    if (take < q.output_width) memset(out + take, ' ', static_cast<size_t>(q.output_width - take));
    // Height and length describe the label itself, even when the output field was too narrow for
    // all of its text.
    q.output_heights[i] = best.height;
    q.output_lengths[i] = best.length;
  }
  if (al_lts_debug() && n > 0 && q.output_width > 0) out[0] = 'B';
}

}  // namespace

bool al_lts_db_initialize() {
  if (search.ready) return true;
  Search& s = search;
  // The addresses stay the same from here on; a search only changes the values behind them.
  s.where[0].address = s.language;
  s.where[1].address = s.package;
  s.where[2].address = &s.context;
  s.where[3].address = s.code;
  s.where[4].address = &s.min_height;
  s.where[5].address = &s.min_length;
  s.where[6].address = &s.max_height;
  s.where[7].address = &s.max_length;
  bind_values(s.row, s.values);
  // Statements left from an earlier attempt that failed halfway are kept, so a repeated call
  // parses just the missing ones.
  if (!s.exact && !prepare(kExact, &s.exact)) return false;
  for (void*& ranged : s.ranged)
    if (!ranged && !prepare(kRanged, &ranged)) return false;
  s.ready = true;
  return true;
}

bool al_lts_db_search_label(const LtsDbLabel* label) {
  if (!search.ready) return false;
  const LabelRequest& q = *label->request;
  const int32_t i = label->label;
  Search& s = search;
  s.language[0] = q.language[0];
  s.language[1] = '\0';
  memcpy(s.package, q.package, 2);
  s.package[2] = '\0';
  s.context = label->context;
  // Limits the code to 31 bytes so that the terminator fits; a width of 40 becomes 31, a negative
  // one 0.
  int width = label->code_width < LABELCODE_BUFFER - 1 ? label->code_width : LABELCODE_BUFFER - 1;
  if (width < 0) width = 0;
  memcpy(s.code, label->code, static_cast<size_t>(width));
  s.code[width] = '\0';
  const int32_t h = q.requested_heights[i];
  const int32_t w = q.requested_lengths[i];
  const int32_t flags = q.label_flags[i];
  Best best;
  if (label->context == 1 || label->context == 10) {
    // Each further phase runs only if nothing was found before it and the flags permit the larger
    // size, so a label within the request is preferred to a longer one, and that to a higher one.
    ranged_phase(1, width, h, w, label->path, best);
    if (!best.found && (flags & LTS_ALLOW_LONGER)) ranged_phase(2, width, h, w, label->path, best);
    if (!best.found && (flags & LTS_ALLOW_HIGHER)) ranged_phase(3, width, h, w, label->path, best);
    if (!best.found && (flags & LTS_ALLOW_LONGER) && (flags & LTS_ALLOW_HIGHER))
      ranged_phase(4, width, h, w, label->path, best);
  } else {
    if (run(s.exact, false, width, 0, 0, 0, 0) && fetch(s.exact)) {
      bool more = false;
      Group g = read_group(s.exact, label->path, true, &more);
      // The size is checked on the winning row alone: if it is 30 long, 20 was requested and
      // longer is not allowed, the search fails without trying another row.
      if (g.counts && (g.length <= w || (flags & LTS_ALLOW_LONGER)) && (g.height <= h || (flags & LTS_ALLOW_HIGHER)))
        take(best, g);
    }
    al_sql_break(s.exact);
  }
  // Returns before place, so the output fields are unchanged when nothing was found.
  if (!best.found) return false;
  place(label, best);
  return true;
}

// Nulls the handles so that al_lts_db_initialize parses them anew; until then searches return
// false.
void al_lts_db_forget() {
  for (void** st : {&search.exact, &search.ranged[0], &search.ranged[1]}) {
    if (*st) al_sql_close(*st);
    *st = nullptr;
  }
  search.ready = false;
}
